/*
 * Turns doubles into text, either in one of the fixed layouts of FloatToStrF or after a picture
 * such as "#,##0.00" in FormatFloat. Both first reduce the value to rounded decimal digits
 * (TDecimal) and then lay out those digits, so no layout step does floating-point arithmetic.
 * FormatFloat picks a section of the picture by sign, Analyze counts its placeholders, Digitize
 * rounds the value to fit them, and Render walks the section again to place the digits. Analyze
 * and Render must read a section alike, which is why they share the helpers for quotes and
 * exponents.
 */
#include "Platform/Rtl/Rtl.FloatFormat.h"

#include "Platform/Rtl/Rtl.DecimalDigits_p.h"
#include "Platform/Rtl/Rtl.Exceptions.h"

#include <QStringView>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace Rtl {

namespace {

using Detail::TDecimal;

// The general layout switches to scientific below 0.0001, i.e. below 0.1E-3.
constexpr int kGeneralMinExponent = -3;
// Highest valid layout numbers; they also size the tables in CurrencyText.
constexpr int kMaxCurrencyFormat = 3;
constexpr int kMaxNegCurrFormat = 15;

QString NonFiniteText(double value)
{
    // NaN has to be tested first: it compares false with 0 and would come out as INF.
    if (std::isnan(value))
        return QStringLiteral("NAN");
    return value < 0 ? QStringLiteral("-INF") : QStringLiteral("INF");
}

void AppendDigits(QString &out, const std::string &digits)
{
    for (char c : digits) {
        Q_ASSERT(c >= '0' && c <= '9');
        out += QChar(char16_t(c));
    }
}

// Pads with zeros to minDigits: 7 with three digits and plusSign gives "+007". A minus is written
// whatever plusSign says.
void AppendExponent(QString &out, int exponent, int minDigits, bool plusSign)
{
    if (exponent < 0)
        out += u'-';
    else if (plusSign)
        out += u'+';
    const QString digits = QString::number(std::abs(exponent));
    if (digits.size() < minDigits)
        out += QString(minDigits - digits.size(), u'0');
    out += digits;
}

// Digits without sign, in scientific layout: "1,5E-7", or with plusSign "1,50E+003".
void AppendScientific(QString &out, const TDecimal &d, int mantissaDigits, int minExponentDigits,
                      bool plusSign, const TFormatSettings &settings)
{
    // Zero has no stored digits, so a "0" stands in to give the mantissa its first digit.
    std::string digits = d.IsZero() ? std::string("0") : d.Digits;
    // mantissaDigits counts the digit before the separator too, and 0 keeps the digits as they
    // are. The caller has already rounded to that many digits, so this pads and does not cut.
    if (mantissaDigits > 0)
        digits.resize(size_t(mantissaDigits), '0');
    out += QChar(char16_t(digits[0]));
    if (digits.size() > 1) {
        out += settings.DecimalSeparator;
        AppendDigits(out, digits.substr(1));
    }
    out += u'E';
    // TDecimal puts the point before the first digit and this layout after it, hence one less:
    // 1500 has Exponent 4 and prints as E+003.
    AppendExponent(out, d.IsZero() ? 0 : d.Exponent - 1, minExponentDigits, plusSign);
}

QString GeneralText(const TDecimal &d, int precision, int minExponentDigits,
                    const TFormatSettings &settings)
{
    if (d.IsZero())
        return QStringLiteral("0");
    QString out;
    if (d.Negative)
        out += u'-';
    // Scientific takes over when the integer part needs more digits than precision, or for very
    // small values: 0.0001 has Exponent -3 and stays plain, 0.00001 has -4 and becomes 1E-5.
    if (d.Exponent > precision || d.Exponent < kGeneralMinExponent) {
        AppendScientific(out, d, 0, minExponentDigits, false, settings);
        return out;
    }
    const std::string integer = Detail::IntegerDigits(d);
    if (integer.empty())
        out += u'0';
    AppendDigits(out, integer);
    // Digits left after the point: 12.5 gives 3 - 2 = 1, and 0.05 gives 1 + 1 = 2, printed as
    // "05". For 1500 the result is negative and no separator is written.
    const int fraction = int(d.Digits.size()) - d.Exponent;
    if (fraction > 0) {
        out += settings.DecimalSeparator;
        AppendDigits(out, Detail::FractionDigits(d, fraction));
    }
    return out;
}

void AppendGrouped(QString &out, const std::string &digits, QChar separator)
{
    for (size_t i = 0; i < digits.size(); ++i) {
        out += QChar(char16_t(digits[i]));
        // Groups are counted from the right: in 1234567 six digits remain after the 1 and three
        // after the 4, so separators follow those two. A null separator turns grouping off.
        const size_t remaining = digits.size() - 1 - i;
        if (!separator.isNull() && remaining > 0 && remaining % 3 == 0)
            out += separator;
    }
}

// Lays out the number without its sign, which the caller adds. Expects d already rounded to
// decimals, because FractionDigits just cuts.
QString FixedBody(const TDecimal &d, int decimals, bool grouping, const TFormatSettings &settings)
{
    QString out;
    std::string integer = Detail::IntegerDigits(d);
    if (integer.empty())
        integer.push_back('0');
    AppendGrouped(out, integer, grouping ? settings.ThousandSeparator : QChar());
    if (decimals > 0) {
        out += settings.DecimalSeparator;
        AppendDigits(out, Detail::FractionDigits(d, decimals));
    }
    return out;
}

// The classic currency layouts: 'C' stands for the currency string, 'N' for the number.
QString CurrencyText(const QString &number, bool negative, const TFormatSettings &settings)
{
    static constexpr const char16_t *kPositive[kMaxCurrencyFormat + 1] = {u"CN", u"NC", u"C N",
                                                                          u"N C"};
    static constexpr const char16_t *kNegative[kMaxNegCurrFormat + 1] = {
        u"(CN)", u"-CN",  u"C-N",  u"CN-",  u"(NC)", u"-NC",  u"N-C",   u"NC-",
        u"-N C", u"-C N", u"N C-", u"C N-", u"C -N", u"N- C", u"(C N)", u"(N C)"};
    const int layout = negative ? settings.NegCurrFormat : settings.CurrencyFormat;
    const int maxLayout = negative ? kMaxNegCurrFormat : kMaxCurrencyFormat;
    // The layout number comes from the settings and indexes the tables below, so it is checked
    // first.
    if (layout < 0 || layout > maxLayout)
        throw EArgumentOutOfRangeException(
            QStringLiteral("Currency layout %1 is out of range 0..%2").arg(layout).arg(maxLayout));
    QString out;
    // Symbols other than C and N are copied as they stand: with "$" as the currency string, layout
    // 1 turns a negative 5.00 into "-$5.00".
    for (const char16_t *p = negative ? kNegative[layout] : kPositive[layout]; *p; ++p) {
        if (*p == u'C')
            out += settings.CurrencyString;
        else if (*p == u'N')
            out += number;
        else
            out += QChar(*p);
    }
    return out;
}

// ---- picture formats ----

struct TPicture {
    // Counts both '0' and '#' placeholders before the first point.
    int IntPlaceholders = 0;
    int FracPlaceholders = 0;
    int MinInt = 0; // placeholders from the first integer "0" to the decimal point
    int MinFrac = 0; // placeholders up to the last fraction "0"
    // Set by a comma anywhere before the point; its exact position does not matter.
    bool Grouping = false;
    bool Scientific = false;
    // Zeros written after "E+" or "E-", capped at kMaxExponentDigits: the least number of exponent
    // digits.
    int ExponentDigits = 0;
};

// The digits as they will be printed, with optional zeros already removed and required ones added.
// Exponent matters for scientific pictures only.
struct TPictureDigits {
    std::string Integer;
    std::string Fraction;
    int Exponent = 0;
    bool IsZero = true;
};

bool IsQuote(QChar c) { return c == u'\'' || c == u'"'; }

// An E counts as an exponent only with a sign right after it; otherwise it is ordinary text.
bool IsExponentAt(QStringView section, qsizetype i)
{
    return (section[i] == u'E' || section[i] == u'e') && i + 1 < section.size() &&
           (section[i + 1] == u'+' || section[i + 1] == u'-');
}

struct TLiteral {
    // A view into the format text, without the quotes.
    QStringView Text;
    qsizetype Next; // just past the closing quote, or the end of an unclosed literal
};

// Expects a quote at start. The literal ends at the same kind of quote, so an apostrophe may stand
// inside double quotes.
TLiteral ReadLiteral(QStringView section, qsizetype start)
{
    const QChar quote = section[start];
    for (qsizetype i = start + 1; i < section.size(); ++i) {
        if (section[i] == quote)
            return {section.mid(start + 1, i - start - 1), i + 1};
    }
    return {section.mid(start + 1), section.size()};
}

qsizetype CountZeros(QStringView section, qsizetype i)
{
    qsizetype n = 0;
    while (i + n < section.size() && section[i + n] == u'0')
        ++n;
    return n;
}

// Splits at semicolons outside quotes. The result has at least one section, possibly empty, and
// its views point into format, which must outlive them.
std::vector<QStringView> SplitSections(QStringView format)
{
    std::vector<QStringView> sections;
    qsizetype start = 0;
    qsizetype i = 0;
    while (i < format.size()) {
        if (IsQuote(format[i])) {
            i = ReadLiteral(format, i).Next;
            continue;
        }
        if (format[i] == u';') {
            sections.push_back(format.mid(start, i - start));
            // Text after the last allowed section is ignored.
            if (int(sections.size()) == kMaxFormatFloatSections)
                return sections;
            start = i + 1;
        }
        ++i;
    }
    sections.push_back(format.mid(start));
    return sections;
}

// Measures a section without printing anything. "#,##0.00" gives four integer placeholders with
// the first '0' at index 3, so MinInt is 4 - 3 = 1, and MinFrac is 2.
TPicture Analyze(QStringView section)
{
    TPicture pic;
    bool point = false;
    int firstIntZero = -1;
    qsizetype i = 0;
    while (i < section.size()) {
        const QChar c = section[i];
        if (IsQuote(c)) {
            i = ReadLiteral(section, i).Next;
            continue;
        }
        if (c == u'0' || c == u'#') {
            if (!point) {
                if (c == u'0' && firstIntZero < 0)
                    firstIntZero = pic.IntPlaceholders;
                ++pic.IntPlaceholders;
            } else {
                ++pic.FracPlaceholders;
                // The last '0' wins, so a '#' before it is required as well: "0.0#0" always prints
                // three decimals.
                if (c == u'0')
                    pic.MinFrac = pic.FracPlaceholders;
            }
        } else if (c == u'.') {
            point = true;
        } else if (c == u',') {
            pic.Grouping = pic.Grouping || !point;
        } else if (IsExponentAt(section, i)) {
            pic.Scientific = true;
            pic.ExponentDigits =
                int(std::min<qsizetype>(CountZeros(section, i + 2), kMaxExponentDigits));
            // What follows the exponent is literal text, so a '0' there must not count as a
            // placeholder.
            break;
        }
        ++i;
    }
    pic.MinInt = firstIntZero >= 0 ? pic.IntPlaceholders - firstIntZero : 0;
    return pic;
}

// Rounds the magnitude to what the picture can show, then trims or pads to its required digits.
// The sign is handled by FormatFloat.
TPictureDigits Digitize(const TPicture &pic, double magnitude)
{
    Q_ASSERT(magnitude >= 0.0);
    TPictureDigits out;
    if (!pic.Scientific) {
        TDecimal d = Detail::DecimalOf(magnitude, kFloatPrecision);
        Detail::RoundToDecimals(d, pic.FracPlaceholders);
        out.IsZero = d.IsZero();
        out.Integer = Detail::IntegerDigits(d);
        out.Fraction = Detail::FractionDigits(d, pic.FracPlaceholders);
    } else {
        // At least one digit is kept, so a scientific picture without placeholders still gets a
        // proper exponent and zero test.
        const int count = std::max(1, pic.IntPlaceholders + pic.FracPlaceholders);
        const TDecimal d = Detail::DecimalOf(magnitude, std::min(count, kFloatPrecision));
        std::string mantissa = d.Digits;
        mantissa.resize(size_t(count), '0');
        out.IsZero = d.IsZero();
        // Shifts the exponent by the digits shown before the point. 1234 in "00.0E+0" rounds to
        // "123" with Exponent 4, so it prints 12 and 3 with exponent 4 - 2 = 2: 12.3E+2.
        out.Exponent = d.IsZero() ? 0 : d.Exponent - pic.IntPlaceholders;
        out.Integer = mantissa.substr(0, size_t(pic.IntPlaceholders));
        out.Fraction = mantissa.substr(size_t(pic.IntPlaceholders), size_t(pic.FracPlaceholders));
    }
    // An all-zero integer part becomes empty, since a missing non-zero digit yields the string's
    // size. MinInt then puts back the required zeros: 5 in "000" becomes "005".
    const size_t firstNonZero = std::min(out.Integer.find_first_not_of('0'), out.Integer.size());
    out.Integer.erase(0, firstNonZero);
    if (int(out.Integer.size()) < pic.MinInt)
        out.Integer.insert(0, size_t(pic.MinInt) - out.Integer.size(), '0');
    // Drops zeros that fall on trailing '#' places: 1.5 in "0.0##" goes from "500" to "5".
    while (int(out.Fraction.size()) > pic.MinFrac && out.Fraction.back() == '0')
        out.Fraction.pop_back();
    return out;
}

QString Render(QStringView section, const TPicture &pic, const TPictureDigits &digits, bool minus,
               const TFormatSettings &settings)
{
    QString out;
    if (minus)
        out += u'-';
    const int integerCount = int(digits.Integer.size());
    // Integer digits beyond the placeholders all go out at the first placeholder.
    const int lead = integerCount - pic.IntPlaceholders;
    const QChar separator = pic.Grouping ? settings.ThousandSeparator : QChar();
    // Writes the integer digits from..to-1. Separators follow the count of digits still to come,
    // not the placeholders, so surplus digits are grouped too.
    auto emitInteger = [&](int from, int to) {
        for (int k = from; k < to; ++k) {
            Q_ASSERT(k >= 0 && k < integerCount);
            out += QChar(char16_t(digits.Integer[size_t(k)]));
            const int remaining = integerCount - 1 - k;
            if (!separator.isNull() && remaining > 0 && remaining % 3 == 0)
                out += separator;
        }
    };
    int intSeen = 0;
    int fracSeen = 0;
    bool point = false;
    bool exponentDone = false;
    qsizetype i = 0;
    while (i < section.size()) {
        const QChar c = section[i];
        if (IsQuote(c)) {
            const TLiteral literal = ReadLiteral(section, i);
            out += literal.Text;
            i = literal.Next;
            continue;
        }
        if (exponentDone) {
            out += c;
        } else if (c == u'0' || c == u'#') {
            if (!point) {
                const int index = intSeen++;
                // Aligns the digits to the right. 1234 in "0" has lead 3, so the first placeholder
                // prints digits 0 to 3; 12 in "####" has lead -2, so the first two placeholders
                // print nothing.
                const int last = lead + index;
                if (last >= 0)
                    emitInteger(index == 0 ? 0 : last, last + 1);
            } else if (fracSeen < int(digits.Fraction.size())) {
                out += QChar(char16_t(digits.Fraction[size_t(fracSeen++)]));
            }
        } else if (c == u'.') {
            // Later points print nothing.
            if (!point) {
                point = true;
                // Without an integer placeholder the integer digits go out at the point, so 12.5
                // in ".00" still shows its 12.
                if (pic.IntPlaceholders == 0)
                    emitInteger(0, integerCount);
                // When every decimal was optional and got trimmed, the separator goes too: 5 in
                // "0.##" prints "5".
                if (!digits.Fraction.empty())
                    out += settings.DecimalSeparator;
            }
        } else if (c == u',') {
            // Grouping was decided by Analyze; the comma itself prints nothing.
        } else if (pic.Scientific && IsExponentAt(section, i)) {
            // Everything after the exponent is literal text.
            out += c;
            AppendExponent(out, digits.Exponent, pic.ExponentDigits, section[i + 1] == u'+');
            // Skips the E, its sign and all the zeros after it, including those beyond the cap on
            // ExponentDigits.
            i += 2 + CountZeros(section, i + 2);
            exponentDone = true;
            continue;
        } else {
            out += c;
        }
        ++i;
    }
    return out;
}

} // namespace

QString FloatToStr(double value, const TFormatSettings &settings)
{
    return FloatToStrF(value, TFloatFormat::ffGeneral, kFloatPrecision, 0, settings);
}

QString FloatToStr(double value) { return FloatToStr(value, FormatSettings()); }

// Rounds to precision significant digits first, then lays out the result. For the fixed, number
// and currency layouts digits is the number of decimals; for the other two it is the least number
// of exponent digits.
QString FloatToStrF(double value, TFloatFormat format, int precision, int digits,
                    const TFormatSettings &settings)
{
    if (!std::isfinite(value))
        return NonFiniteText(value);
    precision = std::clamp(precision, 1, kMaxFloatPrecision);
    TDecimal d = Detail::DecimalOf(value, precision);
    switch (format) {
    case TFloatFormat::ffGeneral:
        return GeneralText(d, precision, std::clamp(digits, 0, kMaxExponentDigits), settings);
    case TFloatFormat::ffExponent: {
        QString out = d.Negative ? QStringLiteral("-") : QString();
        AppendScientific(out, d, precision, std::clamp(digits, 0, kMaxExponentDigits), true,
                         settings);
        return out;
    }
    case TFloatFormat::ffFixed:
    case TFloatFormat::ffNumber:
    case TFloatFormat::ffCurrency: break;
    }
    // An integer part longer than precision would need made-up zeros, so the general layout is
    // used instead, which is scientific here and carries no currency string.
    if (d.Exponent > precision)
        return GeneralText(d, precision, 0, settings);
    const int decimals = std::clamp(digits, 0, kMaxFloatDecimals);
    // Rounding comes before the sign is read: -0.001 with two decimals becomes zero, loses its
    // sign and prints as 0.00.
    Detail::RoundToDecimals(d, decimals);
    const QString body = FixedBody(d, decimals, format != TFloatFormat::ffFixed, settings);
    if (format == TFloatFormat::ffCurrency)
        return CurrencyText(body, d.Negative, settings);
    return d.Negative ? u'-' + body : body;
}

QString FloatToStrF(double value, TFloatFormat format, int precision, int digits)
{
    return FloatToStrF(value, format, precision, digits, FormatSettings());
}

// Sections stand for positive, negative and zero values, in that order. An empty format means the
// general layout, and infinities and NaN bypass the picture.
QString FormatFloat(const QString &format, double value, const TFormatSettings &settings)
{
    if (format.isEmpty())
        return FloatToStr(value, settings);
    if (!std::isfinite(value))
        return NonFiniteText(value);
    const std::vector<QStringView> sections = SplitSections(format);
    // A missing or empty section does not count, and the first one is used in its place.
    auto usable = [&](size_t index) {
        return index < sections.size() && !sections[index].isEmpty();
    };
    constexpr size_t kPositive = 0, kNegative = 1, kZero = 2;

    size_t index = value > 0 ? kPositive : (value < 0 ? kNegative : kZero);
    if (!usable(index))
        index = kPositive;
    double magnitude = std::fabs(value);
    TPicture pic = Analyze(sections[index]);
    TPictureDigits digits = Digitize(pic, magnitude);
    // Can be known only after rounding: -0.001 in "0.00;(0.00);zero" first selects the negative
    // section, rounds to zero there and prints "zero". The new section has its own placeholders,
    // so it is analyzed and digitized afresh.
    if (digits.IsZero && magnitude != 0.0) {
        // A value that rounds to zero prints as zero: the zero section if there is one,
        // otherwise the positive one.
        index = usable(kZero) ? kZero : kPositive;
        magnitude = 0.0;
        pic = Analyze(sections[index]);
        digits = Digitize(pic, magnitude);
    }
    // The negative section supplies its own sign, so a minus is added only when a negative value
    // uses the first one: -5 gives "(5.00)" with "0.00;(0.00)" but "-5.00" with "0.00".
    const bool minus = value < 0 && index == kPositive && !digits.IsZero;
    return Render(sections[index], pic, digits, minus, settings);
}

QString FormatFloat(const QString &format, double value)
{
    return FormatFloat(format, value, FormatSettings());
}

} // namespace Rtl
