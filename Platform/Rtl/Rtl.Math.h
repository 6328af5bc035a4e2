#pragma once

#include <QtGlobal>

// Rounding and comparison of doubles. Round is the statistical rounding (ties to even) that the
// run-time library uses everywhere; money is rounded with RoundMoney instead.
namespace Rtl {

// Decimals RoundMoney accepts: past 15 a double carries no further decimal digit.
inline constexpr int kMaxRoundMoneyDecimals = 15;
// The relative tolerance SameValue and IsZero use when given an epsilon of 0.
inline constexpr double kDoubleResolution = 1e-12;

// Ties to even: 2.5 -> 2, 3.5 -> 4, -2.5 -> -2. EInvalidOp for NaN, infinities and results
// outside qint64.
qint64 Round(double value);
qint64 Trunc(double value);
bool TryRound(double value, qint64 &result);
bool TryTrunc(double value, qint64 &result);

// Half away from zero on the value's decimal form (its 15 significant digits), so 2.675 -> 2.68
// and 1.005 -> 1.01. decimals is 0..kMaxRoundMoneyDecimals (EArgumentOutOfRangeException);
// NaN and infinities raise EInvalidOp.
double RoundMoney(double value, int decimals = 2);

// Significant digits a value keeps before CeilDecimal and TruncDecimal cut it, so that a
// representation error never moves a cut by a whole step: 2.007 x 1000 is 2006.9999999999998 as
// a double and 2007 for them.
inline constexpr int kCutSignificantDigits = 12;

// Ceil and Trunc of the value first rounded half away from zero to kCutSignificantDigits
// significant digits. The result stays a double, so any magnitude cuts; NaN and infinities raise
// EInvalidOp.
double CeilDecimal(double value);
double TruncDecimal(double value);

// Digits after the decimal point of the value's decimal form of 15 significant digits, an
// exponent counted out: 2.20428 has 5, 1E-5 has 5, 1.5E-7 has 8, 1E20 and 0 have none. NaN and
// infinities have none.
int DecimalPlaces(double value);

bool SameValue(double a, double b, double epsilon = 0.0);
bool IsZero(double value, double epsilon = 0.0);
bool IsNan(double value);
bool IsInfinite(double value);

// splitmix64: the same numbers from a seed on every machine and library, unlike the standard
// distributions.
class TSplitMix64 {
public:
    explicit TSplitMix64(quint64 seed) : FState(seed) {}

    quint64 Next()
    {
        quint64 z = (FState += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }

private:
    quint64 FState;
};

} // namespace Rtl
