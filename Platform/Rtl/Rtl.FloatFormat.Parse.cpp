// Text to floating-point numbers: TryStrToFloat, StrToFloat and StrToFloatDef with the settings'
// decimal separator.

#include "Platform/Rtl/Rtl.FloatFormat.h"

#include "Platform/Rtl/Rtl.Exceptions.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <system_error>

namespace Rtl {

namespace {

// Exponent digits beyond this saturate: the value has long over- or underflowed by then.
constexpr int kExponentSaturation = 1'000'000;

// Accepts ASCII digits alone, which is what makes the casts to char in TryStrToFloat exact.
bool IsDigit(QChar c) { return c >= u'0' && c <= u'9'; }

bool MatchesWord(const QString &s, qsizetype i, QLatin1StringView word)
{
    return QStringView(s).mid(i, word.size()).compare(word, Qt::CaseInsensitive) == 0;
}

} // namespace

// Rewrites the input as plain ASCII with a '.' for the decimal separator, checking the syntax on
// the way, and lets from_chars do the numeric work. Only spaces are trimmed at the ends. On
// failure value is left untouched.
bool TryStrToFloat(const QString &s, double &value, const TFormatSettings &settings)
{
    const qsizetype n = s.size();
    qsizetype i = 0;
    while (i < n && s[i] == u' ')
        ++i;
    qsizetype end = n;
    while (end > i && s[end - 1] == u' ')
        --end;

    std::string text;
    const bool hasSign = i < end && (s[i] == u'+' || s[i] == u'-');
    // A '+' is accepted but not copied, because from_chars rejects it.
    if (hasSign) {
        if (s[i] == u'-')
            text += '-';
        ++i;
    }
    if (end - i == 3 && MatchesWord(s, i, QLatin1StringView("INF"))) {
        // At this point text holds at most a '-', so an empty text means positive; "+INF" is
        // accepted too.
        value = text.empty() ? HUGE_VAL : -HUGE_VAL;
        return true;
    }
    // A signed NAN is not matched here and fails below for lack of digits.
    if (end - i == 3 && !hasSign && MatchesWord(s, i, QLatin1StringView("NAN"))) {
        value = std::numeric_limits<double>::quiet_NaN();
        return true;
    }

    // Decimal magnitude of the first significant digit, to tell overflow from underflow.
    qint64 magnitude = 0;
    // Leading zeros do not count as significant. "250" gives magnitude 3, and "0.004" gives -2,
    // one step down for each zero after the separator.
    bool significant = false;
    int digits = 0;
    for (; i < end && IsDigit(s[i]); ++i, ++digits) {
        text += char(s[i].unicode());
        significant = significant || s[i] != u'0';
        if (significant)
            ++magnitude;
    }
    if (i < end && s[i] == settings.DecimalSeparator) {
        text += '.';
        for (++i; i < end && IsDigit(s[i]); ++i, ++digits) {
            text += char(s[i].unicode());
            if (!significant && s[i] == u'0')
                --magnitude;
            significant = significant || s[i] != u'0';
        }
    }
    // One digit on either side of the separator is enough: "5." and ".5" pass with a '.'
    // separator, a bare "." does not.
    if (digits == 0)
        return false;
    if (i < end && (s[i] == u'E' || s[i] == u'e')) {
        ++i;
        bool negativeExponent = false;
        if (i < end && (s[i] == u'+' || s[i] == u'-')) {
            negativeExponent = s[i] == u'-';
            ++i;
        }
        if (i >= end || !IsDigit(s[i]))
            return false;
        // Saturating keeps the sum from overflowing however many exponent digits the text has.
        qint64 exponent = 0;
        for (; i < end && IsDigit(s[i]); ++i)
            exponent =
                std::min<qint64>(exponent * 10 + (s[i].unicode() - u'0'), kExponentSaturation);
        if (negativeExponent)
            exponent = -exponent;
        magnitude += exponent;
        text += 'e';
        text += std::to_string(exponent);
    }
    // Leftover characters, as in "12x", make the whole text invalid.
    if (i != end)
        return false;

    double parsed = 0.0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    Q_ASSERT(ptr == text.data() + text.size());
    // from_chars uses one code for both ends of the range. "1e400" has magnitude 401 and is
    // refused, while "1e-400" has -399 and becomes zero with its sign kept.
    if (ec == std::errc::result_out_of_range) {
        if (magnitude > 0)
            return false;
        parsed = text.front() == '-' ? -0.0 : 0.0;
    } else if (ec != std::errc()) {
        return false;
    }
    value = parsed;
    return true;
}

bool TryStrToFloat(const QString &s, double &value)
{
    return TryStrToFloat(s, value, FormatSettings());
}

double StrToFloat(const QString &s, const TFormatSettings &settings)
{
    double value = 0.0;
    if (!TryStrToFloat(s, value, settings))
        throw EConvertError(u'\'' + s + QStringLiteral("' is not a valid floating point value"));
    return value;
}

double StrToFloat(const QString &s) { return StrToFloat(s, FormatSettings()); }

// The default also stands in for numbers too large for a double, since TryStrToFloat refuses them.
double StrToFloatDef(const QString &s, double defaultValue, const TFormatSettings &settings)
{
    double value = 0.0;
    return TryStrToFloat(s, value, settings) ? value : defaultValue;
}

double StrToFloatDef(const QString &s, double defaultValue)
{
    return StrToFloatDef(s, defaultValue, FormatSettings());
}

} // namespace Rtl
