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

bool SameValue(double a, double b, double epsilon = 0.0);
bool IsZero(double value, double epsilon = 0.0);
bool IsNan(double value);
bool IsInfinite(double value);

} // namespace Rtl
