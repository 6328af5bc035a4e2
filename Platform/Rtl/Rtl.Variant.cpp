/*
 * Implements a tagged value: FType names the kind and decides which of FInt, FUInt, FSingle,
 * FDouble or FText is read. Constructors and factories set the tag and its field together; the To
 * functions switch on the tag, read text by the given format settings and end in RaiseCast when no
 * conversion fits. Currency is a scaled integer in FInt, a date a double in FDouble. Equality
 * works across numeric kinds and qHash has to group values the same way, so the two change
 * together.
 */
#include "Platform/Rtl/Rtl.Variant.h"

#include "Platform/Rtl/Rtl.Exceptions.h"
#include "Platform/Rtl/Rtl.FloatFormat.h"
#include "Platform/Rtl/Rtl.Math.h"
#include "Platform/Rtl/Rtl.Strings.h"

#include <QHashFunctions>

#include <cmath>
#include <limits>

namespace Rtl {

namespace {

// A single prints with the digits it actually carries.
constexpr int kSinglePrecision = 7;
// Has to agree with kCurrencyScale: it is the width to which the remainder of a division by the
// scale is padded.
constexpr int kCurrencyDecimals = 4;

QString CurrencyToString(qint64 scaled, const TFormatSettings &settings)
{
    const bool negative = scaled < 0;
    // Negated as unsigned, because the lowest qint64 has no positive counterpart in its own type.
    const quint64 magnitude = negative ? quint64(0) - quint64(scaled) : quint64(scaled);
    QString text = negative ? QStringLiteral("-") : QString();
    text += UIntToStr(magnitude / quint64(kCurrencyScale));
    // The padding restores the zeros a plain number loses: a remainder of 50 becomes "0050" and,
    // once the trailing zero is dropped, prints as 005 after the separator. A remainder of 0 loses
    // all its digits, and the separator is left out with them.
    QString fraction = QString::number(magnitude % quint64(kCurrencyScale))
                           .rightJustified(kCurrencyDecimals, u'0');
    while (fraction.endsWith(u'0'))
        fraction.chop(1);
    if (!fraction.isEmpty())
        text += settings.DecimalSeparator + fraction;
    return text;
}

// Ties to even on the scaled integer, as Round does on a double.
qint64 RoundCurrency(qint64 scaled)
{
    // Division cuts towards zero and the remainder keeps the sign of scaled, so the correction
    // below moves away from zero in either direction.
    qint64 quotient = scaled / kCurrencyScale;
    const qint64 remainder = scaled % kCurrencyScale;
    const qint64 twice = 2 * (remainder < 0 ? -remainder : remainder);
    // Comparing twice the remainder with the scale finds the half without fractions. At a scale of
    // 10000, 25000 is a tie on the even 2 and stays, 35000 goes from 3 to 4, and -15000 from -1 to
    // -2.
    if (twice > kCurrencyScale || (twice == kCurrencyScale && quotient % 2 != 0))
        quotient += remainder < 0 ? -1 : 1;
    return quotient;
}

} // namespace

QString VarTypeAsText(TVarType type)
{
    // There is no default, so a compiler can warn when a new kind lacks its name here; a tag
    // outside the list would reach Q_UNREACHABLE, which is undefined behaviour.
    switch (type) {
    case TVarType::varEmpty: return QStringLiteral("Empty");
    case TVarType::varNull: return QStringLiteral("Null");
    case TVarType::varSmallint: return QStringLiteral("Smallint");
    case TVarType::varInteger: return QStringLiteral("Integer");
    case TVarType::varSingle: return QStringLiteral("Single");
    case TVarType::varDouble: return QStringLiteral("Double");
    case TVarType::varCurrency: return QStringLiteral("Currency");
    case TVarType::varDate: return QStringLiteral("Date");
    case TVarType::varUString: return QStringLiteral("UnicodeString");
    case TVarType::varBoolean: return QStringLiteral("Boolean");
    case TVarType::varShortInt: return QStringLiteral("ShortInt");
    case TVarType::varByte: return QStringLiteral("Byte");
    case TVarType::varWord: return QStringLiteral("Word");
    case TVarType::varLongWord: return QStringLiteral("LongWord");
    case TVarType::varInt64: return QStringLiteral("Int64");
    case TVarType::varUInt64: return QStringLiteral("UInt64");
    }
    Q_UNREACHABLE();
}

TVariant::TVariant(int value) : FType(TVarType::varInteger), FInt(value) {}
// Tagged varInt64 whatever the width of long on the platform, so the kind does not vary between
// builds.
TVariant::TVariant(long value) : FType(TVarType::varInt64), FInt(value) {}
TVariant::TVariant(qint64 value) : FType(TVarType::varInt64), FInt(value) {}
TVariant::TVariant(double value) : FType(TVarType::varDouble), FDouble(value) {}
TVariant::TVariant(bool value) : FType(TVarType::varBoolean), FInt(value ? -1 : 0) {}
TVariant::TVariant(const QString &value) : FType(TVarType::varUString), FText(value) {}
TVariant::TVariant(const char *utf8) : FType(TVarType::varUString), FText(QString::fromUtf8(utf8))
{
}
TVariant::TVariant(TDateTime value) : FType(TVarType::varDate), FDouble(value.Value()) {}

TVariant TVariant::Null()
{
    TVariant v;
    v.FType = TVarType::varNull;
    return v;
}

TVariant TVariant::Empty() { return TVariant(); }

// Widens the value into FInt under the given tag. It fits only kinds that are read back from FInt;
// varUInt64, varSingle and varDouble have fields of their own.
TVariant TVariant::OfInteger(TVarType type, qint64 value)
{
    TVariant v;
    v.FType = type;
    v.FInt = value;
    return v;
}

TVariant TVariant::Smallint(qint16 value) { return OfInteger(TVarType::varSmallint, value); }
TVariant TVariant::ShortInt(qint8 value) { return OfInteger(TVarType::varShortInt, value); }
TVariant TVariant::Byte(quint8 value) { return OfInteger(TVarType::varByte, value); }
TVariant TVariant::Word(quint16 value) { return OfInteger(TVarType::varWord, value); }
TVariant TVariant::LongWord(quint32 value) { return OfInteger(TVarType::varLongWord, value); }

TVariant TVariant::UInt64(quint64 value)
{
    TVariant v;
    v.FType = TVarType::varUInt64;
    v.FUInt = value;
    return v;
}

TVariant TVariant::Single(float value)
{
    TVariant v;
    v.FType = TVarType::varSingle;
    v.FSingle = value;
    return v;
}

// Takes the amount already multiplied by kCurrencyScale; nothing is scaled here.
TVariant TVariant::Currency(qint64 scaledValue)
{
    return OfInteger(TVarType::varCurrency, scaledValue);
}

// Tells which kinds hold a whole number that can be compared and hashed without going through a
// double. Boolean belongs to them; Currency does not, though it sits in FInt, because that integer
// is scaled. The default branches of the converters assert this.
bool TVariant::IsExactInteger() const
{
    switch (FType) {
    case TVarType::varSmallint:
    case TVarType::varInteger:
    case TVarType::varBoolean:
    case TVarType::varShortInt:
    case TVarType::varByte:
    case TVarType::varWord:
    case TVarType::varLongWord:
    case TVarType::varInt64:
    case TVarType::varUInt64: return true;
    default: return false;
    }
}

bool TVariant::IsNumeric() const
{
    switch (FType) {
    case TVarType::varSingle:
    case TVarType::varDouble:
    case TVarType::varCurrency: return true;
    case TVarType::varBoolean: return false;
    default: return IsExactInteger();
    }
}

// Narrower than IsExactInteger: true means that ToInt64 succeeds without rounding. A UInt64
// therefore counts only up to 9223372036854775807, and Boolean not at all.
bool TVariant::IsInteger() const
{
    switch (FType) {
    case TVarType::varBoolean: return false;
    case TVarType::varUInt64: return FUInt <= quint64(std::numeric_limits<qint64>::max());
    default: return IsExactInteger();
    }
}

void TVariant::RaiseCast(TVarType target) const
{
    // Must not return: the converters end with this call and have no value to give after it.
    throw EVariantTypeCastError(QStringLiteral("Could not convert variant of type (") +
                                VarTypeAsText(FType) + QStringLiteral(") into type (") +
                                VarTypeAsText(target) + u')');
}

QString TVariant::ToString(const TFormatSettings &settings) const
{
    switch (FType) {
    case TVarType::varEmpty:
    // Null gives an empty text here, while the other conversions raise on it; a caller who must
    // tell Null from an empty string has to ask before converting.
    case TVarType::varNull: return QString();
    case TVarType::varUString: return FText;
    case TVarType::varBoolean: return BoolToStr(FInt != 0, true);
    case TVarType::varUInt64: return UIntToStr(FUInt);
    case TVarType::varSingle:
        // Seven digits hide what widening adds: 0.1 held as a float is about 0.10000000149 as a
        // double.
        return FloatToStrF(double(FSingle), TFloatFormat::ffGeneral, kSinglePrecision, 0, settings);
    case TVarType::varDouble: return FloatToStr(FDouble, settings);
    case TVarType::varCurrency: return CurrencyToString(FInt, settings);
    case TVarType::varDate: return DateTimeToStr(TDateTime(FDouble), settings);
    default: Q_ASSERT(IsExactInteger()); return IntToStr(FInt);
    }
}

qint64 TVariant::ToInt64(const TFormatSettings &settings) const
{
    qint64 result = 0;
    switch (FType) {
    case TVarType::varEmpty: return 0;
    case TVarType::varNull: break;
    case TVarType::varUInt64:
        // A value above the qint64 range raises instead of wrapping to a negative number.
        if (FUInt <= quint64(std::numeric_limits<qint64>::max()))
            return qint64(FUInt);
        break;
    case TVarType::varSingle:
    case TVarType::varDouble:
    case TVarType::varDate:
        // The double is rounded, not cut; when TryRound refuses it, the cast error follows.
        if (TryRound(ToDouble(settings), result))
            return result;
        break;
    case TVarType::varCurrency: return RoundCurrency(FInt);
    case TVarType::varUString: {
        double number = 0.0;
        // The integer parser goes first because it is exact and knows the hex prefixes.
        // "9007199254740993" read through a double would come out as 9007199254740992. Only text
        // it refuses, such as a fraction, is read as a float and rounded.
        if (TryStrToInt64(FText, result))
            return result;
        if (TryStrToFloat(FText, number, settings) && TryRound(number, result))
            return result;
        break;
    }
    default: Q_ASSERT(IsExactInteger()); return FInt;
    }
    RaiseCast(TVarType::varInt64);
}

double TVariant::ToDouble(const TFormatSettings &settings) const
{
    switch (FType) {
    case TVarType::varEmpty: return 0.0;
    case TVarType::varNull: break;
    case TVarType::varUInt64: return double(FUInt);
    case TVarType::varSingle: return double(FSingle);
    case TVarType::varDouble:
    case TVarType::varDate: return FDouble;
    // Undoes the scale, so the result is the nearest double and may not equal the decimal amount
    // exactly.
    case TVarType::varCurrency: return double(FInt) / double(kCurrencyScale);
    case TVarType::varUString: {
        double number = 0.0;
        if (TryStrToFloat(FText, number, settings))
            return number;
        break;
    }
    default: Q_ASSERT(IsExactInteger()); return double(FInt);
    }
    RaiseCast(TVarType::varDouble);
}

bool TVariant::ToBool(const TFormatSettings &settings) const
{
    switch (FType) {
    case TVarType::varEmpty: return false;
    case TVarType::varNull: break;
    case TVarType::varUString: {
        bool value = false;
        if (TryStrToBool(FText, value, settings))
            return value;
        break;
    }
    case TVarType::varUInt64: return FUInt != 0;
    case TVarType::varSingle:
    case TVarType::varDouble:
    case TVarType::varDate: return ToDouble(settings) != 0.0;
    // Serves currency as well: a scaled amount is zero exactly when the amount is, so there is no
    // need to divide.
    default: return FInt != 0;
    }
    RaiseCast(TVarType::varBoolean);
}

TDateTime TVariant::ToDateTime(const TFormatSettings &settings) const
{
    switch (FType) {
    case TVarType::varNull:
    case TVarType::varBoolean: break;
    case TVarType::varUString: {
        TDateTime value;
        if (TryStrToDateTime(FText, value, settings))
            return value;
        break;
    }
    default: return TDateTime(ToDouble(settings));
    }
    RaiseCast(TVarType::varDate);
}

QString TVariant::ToString() const { return ToString(FormatSettings()); }
qint64 TVariant::ToInt64() const { return ToInt64(FormatSettings()); }
double TVariant::ToDouble() const { return ToDouble(FormatSettings()); }
bool TVariant::ToBool() const { return ToBool(FormatSettings()); }
TDateTime TVariant::ToDateTime() const { return ToDateTime(FormatSettings()); }

bool operator==(const TVariant &a, const TVariant &b)
{
    // The order of these tests matters: Empty equals only Empty, Null only Null, and text only the
    // same text, so the numeric comparisons below never meet those kinds. The string "1" is thus
    // not equal to the integer 1.
    if (a.IsEmpty() || b.IsEmpty())
        return a.IsEmpty() && b.IsEmpty();
    if (a.IsNull() || b.IsNull())
        return a.IsNull() && b.IsNull();
    if (a.IsText() || b.IsText())
        return a.IsText() && b.IsText() && a.FText == b.FText;
    using enum TVarType;
    // Compared as scaled integers, since two large amounts that differ in the last decimal could
    // meet in one double.
    if (a.FType == varCurrency && b.FType == varCurrency)
        return a.FInt == b.FInt;
    if (a.IsExactInteger() && b.IsExactInteger()) {
        if (a.FType == varUInt64 || b.FType == varUInt64) {
            const TVariant &u = a.FType == varUInt64 ? a : b;
            const TVariant &other = a.FType == varUInt64 ? b : a;
            // The sign is tested before the cast: -1 cast to quint64 is 18446744073709551615 and
            // would otherwise equal that UInt64.
            return other.FType == varUInt64 ? u.FUInt == other.FUInt
                                            : other.FInt >= 0 && quint64(other.FInt) == u.FUInt;
        }
        return a.FInt == b.FInt;
    }
    // long double holds every qint64 and double exactly, so mixed kinds compare without loss;
    // currency compares as the double it prints as.
    auto wide = [](const TVariant &v) -> long double {
        switch (v.FType) {
        case varUInt64: return static_cast<long double>(v.FUInt);
        // Widening keeps the float's binary value, so a Single of 0.1 is not equal to a Double of
        // 0.1, while 0.5, exact in both, is.
        case varSingle: return static_cast<long double>(v.FSingle);
        case varDouble:
        case varDate: return static_cast<long double>(v.FDouble);
        // The division is done in double before widening. In long double the quotient could carry
        // more bits, and a currency of 0.1 would then differ from the double 0.1.
        case varCurrency: return static_cast<long double>(double(v.FInt) / double(kCurrencyScale));
        default: return static_cast<long double>(v.FInt);
        }
    };
    return wide(a) == wide(b);
}

// Hashed containers need values that operator== finds equal to have the same hash, whatever their
// kinds. Integers therefore hash by value and not by tag: Integer 2, Int64 2, UInt64 2 and Double
// 2.0 all hash as qint64 2.
size_t qHash(const TVariant &value, size_t seed)
{
    using enum TVarType;
    switch (value.FType) {
    case varEmpty: return ::qHash(quint8(1), seed);
    case varNull: return ::qHash(quint8(2), seed);
    case varUString: return ::qHash(value.FText, seed);
    case varUInt64:
        // Up to the qint64 maximum the value can equal a signed kind, so it is hashed as one;
        // above that only the unsigned form is left.
        return value.FUInt <= quint64(std::numeric_limits<qint64>::max()) ? ::qHash(qint64(value.FUInt), seed)
                                                                         : ::qHash(value.FUInt, seed);
    default:
        if (value.IsExactInteger())
            return ::qHash(value.FInt, seed);
        break;
    }
    // A float that holds an integer hashes as that integer; currency hashes as the double it compares as.
    const double number = value.FType == varSingle     ? double(value.FSingle)
                          : value.FType == varCurrency ? double(value.FInt) / double(kCurrencyScale)
                                                       : value.FDouble;
    // These are 2^63 and 2^64, the first values past each integer type. Both are exact doubles,
    // unlike the types' maxima, hence the strict comparisons below.
    constexpr double kInt64End = 9223372036854775808.0, kUInt64End = 18446744073709551616.0;
    // The range test has to come before the casts, which are undefined for values that do not fit.
    // NaN fails the trunc comparison and infinities fail the range, so both are hashed as doubles,
    // as are fractions. Negative zero becomes the integer 0 and shares its hash.
    if (std::trunc(number) == number && number >= -kInt64End && number < kUInt64End)
        return number < kInt64End ? ::qHash(qint64(number), seed) : ::qHash(quint64(number), seed);
    return ::qHash(number, seed);
}

} // namespace Rtl
