// Format, the run-time library's printf: argument indexes, left alignment, widths and precisions
// (also from "*"), and the d, u, x, e, f, g, n, m, p and s conversions.

#include "Platform/Rtl/Rtl.FloatFormat.h"

#include "Platform/Rtl/Rtl.Exceptions.h"
#include "Platform/Rtl/Rtl.Strings.h"

#include <cstdint>

namespace Rtl {

namespace {

// Two hex digits per byte, so 16 where pointers have 8 bytes.
constexpr int kPointerHexDigits = int(sizeof(void *) * 2);
constexpr int kDefaultFixedDecimals = 2;
// Least number of exponent digits for "e" and "g", so 0.0000001 prints as 1E-007 with "%g".
constexpr int kFormatExponentDigits = 3;

// One pass over the format text; arguments are consumed left to right unless an index moves
// the cursor, as the classic Format does.
class TFormatter {
public:
    TFormatter(const QString &format, std::span<const FormatArg> args,
               const TFormatSettings &settings)
        : FFormat(format), FArgs(args), FSettings(settings)
    {
    }

    // Copies plain text and hands over to Conversion with FPos just past the '%'. "%%" prints one
    // percent sign and consumes no argument; a lone '%' at the end throws.
    QString Run()
    {
        QString out;
        out.reserve(FFormat.size());
        while (FPos < FFormat.size()) {
            const QChar c = FFormat[FPos++];
            if (c != u'%') {
                out += c;
                continue;
            }
            if (AtEnd())
                Fail();
            if (FFormat[FPos] == u'%') {
                out += u'%';
                ++FPos;
                continue;
            }
            out += Conversion();
        }
        return out;
    }

private:
    [[noreturn]] void Fail() const
    {
        throw EConvertError(QStringLiteral("Format '") + FFormat +
                            QStringLiteral("' invalid or incompatible with argument"));
    }

    bool AtEnd() const { return FPos >= FFormat.size(); }

    // Takes the argument under the cursor and moves on, so after an explicit index the following
    // conversions continue from there: "%1:s %s" reads arguments 1 and 2, counted from 0. An index
    // past the end is caught here, when the argument is needed.
    const FormatArg &NextArg()
    {
        if (FArgIndex >= FArgs.size())
            Fail();
        return FArgs[FArgIndex++];
    }

    // Digits or "*" (an integer argument); false when neither is there.
    bool ReadNumber(int &value)
    {
        // A type letter must still follow wherever a number may stand, so the end of the text is
        // an error here.
        if (AtEnd())
            Fail();
        if (FFormat[FPos] == u'*') {
            ++FPos;
            const FormatArg &arg = NextArg();
            if (arg.Kind() != FormatArg::TKind::Int32 && arg.Kind() != FormatArg::TKind::Int64)
                Fail();
            // Unlike digits in the text, a "*" argument may be negative. The range check comes
            // before the narrowing to int.
            if (arg.Int() < -kMaxFormatFieldSize || arg.Int() > kMaxFormatFieldSize)
                Fail();
            value = int(arg.Int());
            return true;
        }
        if (!(FFormat[FPos] >= u'0' && FFormat[FPos] <= u'9'))
            return false;
        int number = 0;
        while (!AtEnd() && FFormat[FPos] >= u'0' && FFormat[FPos] <= u'9') {
            number = number * 10 + (FFormat[FPos++].unicode() - u'0');
            // Checked after each digit, so a long run of digits stops at the limit instead of
            // growing on.
            if (number > kMaxFormatFieldSize)
                Fail();
        }
        value = number;
        return true;
    }

    // Parses [index:][-][width][.precision]type. Arguments for "*" are taken as they are met,
    // before the value itself: "%*.*f" reads width, precision, then the number.
    QString Conversion()
    {
        int first = 0;
        // A leading number can be an index or a width, and only the ':' after it decides. In
        // "%2:8d" the 2 moves the cursor and 8 is read below as the width; in "%8d" the 8 is the
        // width.
        bool hasFirst = ReadNumber(first);
        if (hasFirst && !AtEnd() && FFormat[FPos] == u':') {
            if (first < 0)
                Fail();
            FArgIndex = size_t(first);
            ++FPos;
            hasFirst = false;
        }
        bool left = false;
        int width = 0;
        if (hasFirst) {
            width = first;
        } else {
            if (!AtEnd() && FFormat[FPos] == u'-') {
                left = true;
                ++FPos;
            }
            ReadNumber(width);
        }
        // Reached with a negative "*" argument: -8 means left-aligned in 8 columns.
        if (width < 0) {
            left = true;
            width = -width;
        }
        // -1 stands for "not given". A '.' without digits means 0, and a negative "*" value again
        // counts as not given.
        int precision = -1;
        if (!AtEnd() && FFormat[FPos] == u'.') {
            ++FPos;
            precision = 0;
            ReadNumber(precision);
        }
        if (AtEnd())
            Fail();
        const QString text = Convert(FFormat[FPos++].toLower().unicode(), precision);
        // The width is a minimum; longer text is not cut.
        if (text.size() >= width)
            return text;
        const QString padding(width - text.size(), u' ');
        return left ? text + padding : padding + text;
    }

    // For integers the precision is the least number of digits. The caller adds the sign
    // afterwards, so "%.5d" of -42 gives "-00042". A precision of -1 pads nothing.
    static QString ZeroPadded(QString digits, int precision)
    {
        if (digits.size() < precision)
            digits.prepend(QString(precision - digits.size(), u'0'));
        return digits;
    }

    // The integer's bits at its own width, for "u" and "x".
    static quint64 UnsignedBits(const FormatArg &arg)
    {
        switch (arg.Kind()) {
        // Narrowing to 32 bits first prevents sign extension: an Int32 of -1 gives 4294967295, not
        // the 64-bit maximum.
        case FormatArg::TKind::Int32: return quint32(qint32(arg.Int()));
        case FormatArg::TKind::Int64: return quint64(arg.Int());
        default: return arg.UInt();
        }
    }

    QString Convert(char16_t type, int precision)
    {
        const bool hasPrecision = precision >= 0;
        switch (type) {
        case u'd': {
            const FormatArg &arg = IntegerArg();
            const bool isSigned =
                arg.Kind() == FormatArg::TKind::Int32 || arg.Kind() == FormatArg::TKind::Int64;
            const bool negative = isSigned && arg.Int() < 0;
            // Negating in unsigned arithmetic also works for the smallest Int64, whose magnitude
            // does not fit a signed 64-bit integer.
            const quint64 magnitude = !isSigned  ? arg.UInt()
                                      : negative ? quint64(0) - quint64(arg.Int())
                                                 : quint64(arg.Int());
            const QString digits = ZeroPadded(UIntToStr(magnitude), precision);
            return negative ? u'-' + digits : digits;
        }
        case u'u': return ZeroPadded(UIntToStr(UnsignedBits(IntegerArg())), precision);
        case u'x': return ZeroPadded(Detail::HexDigits(UnsignedBits(IntegerArg()), 0), precision);
        // For "e" and "g" the precision counts significant digits: "%.3e" of 1500 gives three
        // mantissa digits, 1.50E+003 with a '.' separator.
        case u'e':
            return FloatToStrF(DoubleArg(), TFloatFormat::ffExponent,
                               hasPrecision ? precision : kFloatPrecision, kFormatExponentDigits,
                               FSettings);
        // For "f", "n" and "m" the precision counts decimals instead, and the significant digits
        // stay at kFloatPrecision.
        case u'f':
            return FloatToStrF(DoubleArg(), TFloatFormat::ffFixed, kFloatPrecision,
                               hasPrecision ? precision : kDefaultFixedDecimals, FSettings);
        case u'g':
            return FloatToStrF(DoubleArg(), TFloatFormat::ffGeneral,
                               hasPrecision ? precision : kFloatPrecision, kFormatExponentDigits,
                               FSettings);
        case u'n':
            return FloatToStrF(DoubleArg(), TFloatFormat::ffNumber, kFloatPrecision,
                               hasPrecision ? precision : kDefaultFixedDecimals, FSettings);
        case u'm':
            return FloatToStrF(DoubleArg(), TFloatFormat::ffCurrency, kFloatPrecision,
                               hasPrecision ? precision : FSettings.CurrencyDecimals, FSettings);
        // Printed at the full pointer width; a precision is accepted but has no effect.
        case u'p': {
            const FormatArg &arg = NextArg();
            if (arg.Kind() != FormatArg::TKind::Pointer)
                Fail();
            return Detail::HexDigits(quint64(reinterpret_cast<std::uintptr_t>(arg.Pointer())),
                                     kPointerHexDigits);
        }
        // For text the precision is a maximum length: "%.3s" of "abcdef" gives "abc".
        case u's': {
            const FormatArg &arg = NextArg();
            if (arg.Kind() != FormatArg::TKind::Text)
                Fail();
            return hasPrecision ? arg.Text().left(precision) : arg.Text();
        }
        default: Fail();
        }
    }

    const FormatArg &IntegerArg()
    {
        const FormatArg &arg = NextArg();
        if (!arg.IsInteger())
            Fail();
        return arg;
    }

    // There is no conversion between kinds: an integer argument given to a floating-point
    // conversion throws.
    double DoubleArg()
    {
        const FormatArg &arg = NextArg();
        if (arg.Kind() != FormatArg::TKind::Double)
            Fail();
        return arg.Double();
    }

    // The format, arguments and settings are borrowed, so they must outlive the formatter. Format
    // runs it as a temporary within a single call.
    const QString &FFormat;
    std::span<const FormatArg> FArgs;
    const TFormatSettings &FSettings;
    // Index of the next unread character; each parsing step leaves it just past what it consumed.
    qsizetype FPos = 0;
    size_t FArgIndex = 0;
};

} // namespace

bool FormatArg::IsInteger() const
{
    return FKind == TKind::Int32 || FKind == TKind::UInt32 || FKind == TKind::Int64 ||
           FKind == TKind::UInt64;
}

QString Format(const QString &format, std::span<const FormatArg> args,
               const TFormatSettings &settings)
{
    return TFormatter(format, args, settings).Run();
}

QString Format(const QString &format, std::span<const FormatArg> args)
{
    return Format(format, args, FormatSettings());
}

QString Format(const QString &format, std::initializer_list<FormatArg> args,
               const TFormatSettings &settings)
{
    // The span views the list's own array, which lives until the call is over.
    return Format(format, std::span<const FormatArg>(args.begin(), args.size()), settings);
}

QString Format(const QString &format, std::initializer_list<FormatArg> args)
{
    return Format(format, args, FormatSettings());
}

} // namespace Rtl
