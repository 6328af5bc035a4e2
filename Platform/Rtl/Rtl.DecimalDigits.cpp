// The decimal digits of a double: the shortest digits that round-trip, rounding to significant
// digits or to decimals half away from zero, and the integer and fraction digit texts.

#include "Platform/Rtl/Rtl.DecimalDigits_p.h"

#include <QtGlobal>

#include <charconv>
#include <cmath>
#include <system_error>

namespace Rtl::Detail {

namespace {

// "d.ddde+XX" for the largest double, with room to spare.
constexpr int kScientificBufferSize = 64;

void MakeZero(TDecimal &d)
{
    d.Digits.clear();
    d.Exponent = 0;
    d.Negative = false;
}

// Keeps the rule that Digits has no trailing zeros. When nothing is left it goes through MakeZero,
// so a zero also drops its sign and exponent: -0.0 ends up as plain zero.
void StripTrailingZeros(TDecimal &d)
{
    while (!d.Digits.empty() && d.Digits.back() == '0')
        d.Digits.pop_back();
    if (d.Digits.empty())
        MakeZero(d);
}

} // namespace

TDecimal ShortestDecimal(double value)
{
    Q_ASSERT(std::isfinite(value));
    TDecimal d;
    d.Negative = std::signbit(value);
    char buffer[kScientificBufferSize];
    // Without a precision argument, to_chars writes the shortest text that round-trips. The sign
    // is already stored, hence the absolute value.
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value),
                                         std::chars_format::scientific);
    Q_ASSERT(ec == std::errc());
    const char *p = buffer;
    for (; p < end && *p != 'e'; ++p) {
        if (*p != '.')
            d.Digits += *p;
    }
    Q_ASSERT(p < end);
    int exponent = 0;
    // from_chars rejects a leading '+', so "e+" is skipped whole, while for "e-" the minus stays
    // in the parsed text.
    std::from_chars(p + (p[1] == '+' ? 2 : 1), end, exponent);
    // The text has one digit before the point and TDecimal has none, hence the extra one: 150 is
    // "1.5e+02" and becomes Digits "15", Exponent 3.
    d.Exponent = exponent + 1;
    StripTrailingZeros(d);
    return d;
}

void RoundToSignificant(TDecimal &d, int significant)
{
    if (significant >= int(d.Digits.size()))
        return;
    // A negative count means the rounding place lies above the leading digit's left neighbour, so
    // the value is under a tenth of a unit there and becomes zero. A count of 0 goes on, since the
    // first digit may still round up: 0.06 to one decimal gives 0.1.
    if (significant < 0) {
        MakeZero(d);
        return;
    }
    const bool up = d.Digits[size_t(significant)] >= '5';
    d.Digits.resize(size_t(significant));
    if (up) {
        // A carry turns trailing nines into zeros, which are not stored, so they are dropped. 9.96
        // to two digits leaves "99", then nothing, and becomes "1" with the exponent raised from 1
        // to 2, which is 10.
        while (!d.Digits.empty() && d.Digits.back() == '9')
            d.Digits.pop_back();
        if (d.Digits.empty()) {
            d.Digits = "1";
            ++d.Exponent;
        } else {
            ++d.Digits.back();
        }
    }
    StripTrailingZeros(d);
}

void RoundToDecimals(TDecimal &d, int decimals)
{
    // Exponent counts the digits before the point, so the sum is the number of digits to keep.
    // 1.005 to two decimals keeps 1 + 2 = 3 of "1005" and gives 1.01.
    if (!d.IsZero())
        RoundToSignificant(d, d.Exponent + decimals);
}

TDecimal DecimalOf(double value, int precision)
{
    TDecimal d = ShortestDecimal(value);
    RoundToSignificant(d, precision);
    return d;
}

double ToDouble(const TDecimal &d)
{
    if (d.IsZero())
        return 0.0;
    std::string text = "0." + d.Digits + 'e' + std::to_string(d.Exponent);
    double value = 0.0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    Q_ASSERT(end == text.data() + text.size());
    // from_chars reports overflow and underflow with the same code; the exponent's sign tells them
    // apart.
    if (ec == std::errc::result_out_of_range)
        value = d.Exponent > 0 ? HUGE_VAL : 0.0;
    return d.Negative ? -value : value;
}

std::string IntegerDigits(const TDecimal &d)
{
    if (d.Exponent <= 0)
        return std::string();
    std::string digits = d.Digits.substr(0, size_t(d.Exponent));
    // Restores the zeros that TDecimal does not store: "15" with Exponent 4 becomes "1500".
    digits.resize(size_t(d.Exponent), '0');
    return digits;
}

std::string FractionDigits(const TDecimal &d, int count)
{
    std::string digits;
    digits.reserve(size_t(std::max(count, 0)));
    for (int i = 0; i < count; ++i) {
        // A negative index is a zero between the point and the first digit: 0.05 has Digits "5"
        // and Exponent -1, so two places read "05". Digits past count are cut, not rounded, so
        // round first.
        const int index = d.Exponent + i;
        digits += (index >= 0 && index < int(d.Digits.size())) ? d.Digits[size_t(index)] : '0';
    }
    return digits;
}

} // namespace Rtl::Detail
