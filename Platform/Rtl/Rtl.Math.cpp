#include "Platform/Rtl/Rtl.Math.h"

#include "Platform/Rtl/Rtl.DecimalDigits_p.h"
#include "Platform/Rtl/Rtl.Exceptions.h"
#include "Platform/Rtl/Rtl.FloatFormat.h"

#include <algorithm>
#include <cmath>

namespace Rtl {

namespace {

// qint64 holds [-2^63, 2^63); both bounds are exact doubles.
constexpr double kInt64LowerBound = -9223372036854775808.0;
constexpr double kInt64UpperBound = 9223372036854775808.0;

bool FitsInt64(double integral)
{
    return integral >= kInt64LowerBound && integral < kInt64UpperBound;
}

double RoundHalfEven(double value)
{
    const double floor = std::floor(value);
    const double diff = value - floor; // exact: a double minus its floor is representable
    if (diff > 0.5)
        return floor + 1.0;
    if (diff < 0.5)
        return floor;
    return std::fmod(floor, 2.0) == 0.0 ? floor : floor + 1.0;
}

[[noreturn]] void RaiseInvalidOp()
{
    throw EInvalidOp(QStringLiteral("Invalid floating point operation"));
}

} // namespace

bool TryRound(double value, qint64 &result)
{
    if (!std::isfinite(value))
        return false;
    const double rounded = RoundHalfEven(value);
    if (!FitsInt64(rounded))
        return false;
    result = static_cast<qint64>(rounded);
    return true;
}

bool TryTrunc(double value, qint64 &result)
{
    if (!std::isfinite(value))
        return false;
    const double truncated = std::trunc(value);
    if (!FitsInt64(truncated))
        return false;
    result = static_cast<qint64>(truncated);
    return true;
}

qint64 Round(double value)
{
    qint64 result = 0;
    if (!TryRound(value, result))
        RaiseInvalidOp();
    return result;
}

qint64 Trunc(double value)
{
    qint64 result = 0;
    if (!TryTrunc(value, result))
        RaiseInvalidOp();
    return result;
}

double RoundMoney(double value, int decimals)
{
    if (decimals < 0 || decimals > kMaxRoundMoneyDecimals)
        throw EArgumentOutOfRangeException(QStringLiteral("Decimals %1 are out of range 0..%2")
                                               .arg(decimals)
                                               .arg(kMaxRoundMoneyDecimals));
    if (!std::isfinite(value))
        RaiseInvalidOp();
    Detail::TDecimal d = Detail::ShortestDecimal(value);
    // A value already within the decimals stays bit-for-bit as it is (zero loses its sign).
    if (int(d.Digits.size()) - d.Exponent <= decimals)
        return d.IsZero() ? 0.0 : value;
    Detail::RoundToSignificant(d, kFloatPrecision);
    Detail::RoundToDecimals(d, decimals);
    return Detail::ToDouble(d);
}

namespace {

double CutReady(double value)
{
    if (!std::isfinite(value))
        RaiseInvalidOp();
    Detail::TDecimal d = Detail::ShortestDecimal(value);
    Detail::RoundToSignificant(d, kCutSignificantDigits);
    return Detail::ToDouble(d);
}

// Rounding to kCutSignificantDigits moves a value by less than half its magnitude times 1e-11, so a
// value farther than that from every whole number keeps its Ceil and Trunc, and a whole number of
// at most that many digits stays as it is: both skip the decimal rounding.
bool CutChangesNothing(double value)
{
    constexpr double kWholeDigitsLimit = 1e12;
    constexpr double kMoveBound = 1e-11;
    if (!std::isfinite(value))
        return false;
    const double distance = std::fabs(value - std::round(value));
    return distance == 0.0 ? std::fabs(value) < kWholeDigitsLimit : distance > std::fabs(value) * kMoveBound;
}

} // namespace

double CeilDecimal(double value)
{
    return std::ceil(CutChangesNothing(value) ? value : CutReady(value)) + 0.0;
}

double TruncDecimal(double value)
{
    return std::trunc(CutChangesNothing(value) ? value : CutReady(value)) + 0.0;
}

int DecimalPlaces(double value)
{
    if (!std::isfinite(value))
        return 0;
    const Detail::TDecimal d = Detail::DecimalOf(value, kFloatPrecision);
    return std::max(0, int(d.Digits.size()) - d.Exponent);
}

bool SameValue(double a, double b, double epsilon)
{
    if (epsilon == 0.0)
        epsilon =
            std::max(std::min(std::fabs(a), std::fabs(b)) * kDoubleResolution, kDoubleResolution);
    return a > b ? (a - b) <= epsilon : (b - a) <= epsilon;
}

bool IsZero(double value, double epsilon)
{
    if (epsilon == 0.0)
        epsilon = kDoubleResolution;
    return std::fabs(value) <= epsilon;
}

bool IsNan(double value) { return std::isnan(value); }
bool IsInfinite(double value) { return std::isinf(value); }

} // namespace Rtl
