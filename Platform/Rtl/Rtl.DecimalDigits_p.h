#pragma once

#include <string>

// Decimal digits of a double as the user reads it: the shortest text that round-trips, then
// rounded half away from zero. Shared by the float formatters and money rounding so a price
// rounds the way it prints.
namespace Rtl::Detail {

struct TDecimal {
    bool Negative = false;
    int Exponent = 0; // value = 0.D1D2D3... * 10^Exponent
    std::string Digits; // ASCII digits without leading or trailing zeros; empty means zero

    bool IsZero() const { return Digits.empty(); }
};

// The shortest round-trip digits of a finite value.
TDecimal ShortestDecimal(double value);
// Keeps at most `significant` digits, rounding half away from zero; a zero result loses its sign.
void RoundToSignificant(TDecimal &d, int significant);
// Keeps at most `decimals` digits after the decimal point.
void RoundToDecimals(TDecimal &d, int decimals);
// Shortest digits rounded to `precision` significant digits.
TDecimal DecimalOf(double value, int precision);
// The double nearest to the decimal.
double ToDouble(const TDecimal &d);

// The integer part's digits ("" for values below one) and exactly `count` fraction digits.
std::string IntegerDigits(const TDecimal &d);
std::string FractionDigits(const TDecimal &d, int count);

} // namespace Rtl::Detail
