/*
 * Writes a double as locale-independent text by letting std::to_chars produce the digits and then
 * rewriting its exponent. NaN, infinities and zero are handled first, so the digit loop sees only
 * finite, non-zero values.
 */
#include "Platform/Rtl/Rtl.InvariantFloat.h"

#include <charconv>
#include <cmath>

namespace Rtl {

QString FloatToInvariantStr(double value)
{
    QString text;
    AppendInvariantFloat(text, value);
    return text;
}

void AppendInvariantFloat(QString &text, double value)
{
    if (std::isnan(value)) {
        text += u"NAN";
        return;
    }
    if (std::isinf(value)) {
        text += value > 0 ? u"INF" : u"-INF";
        return;
    }
    // Also true for negative zero, which to_chars would write as "-0".
    if (value == 0) {
        text += u'0';
        return;
    }
    // to_chars ignores the C locale, which Qt sets from the environment.
    char digits[40];
    // Fifteen digits hide representation error: 0.1 + 0.2 comes out as "0.3".
    const auto result = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::general, 15);
    const char *end = result.ptr;
    for (const char *p = digits; p < end; ++p) {
        if (*p != 'e') {
            text += QLatin1Char(*p);
            continue;
        }
        // "e+05" becomes "E5", "e-07" becomes "E-7".
        text += u'E';
        ++p;
        if (*p == '-')
            text += u'-';
        if (*p == '-' || *p == '+')
            ++p;
        // Stops before the last digit, so the exponent never ends up empty.
        while (p + 1 < end && *p == '0')
            ++p;
        for (; p < end; ++p)
            text += QLatin1Char(*p);
        break;
    }
}

} // namespace Rtl
