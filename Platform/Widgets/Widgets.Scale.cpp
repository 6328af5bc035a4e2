/*
 * Holds the process-wide scale factor and the integer rounding shared by size calculations.
 */
#include "Platform/Widgets/Widgets.Scale.h"

#include <cmath>
#include <cstdlib>
#include <limits>

namespace Widgets {

namespace {
double GScaleFactor = 1.0;
}

double ScaleFactor() { return GScaleFactor; }

double SetScaleFactor(double factor)
{
    const double previous = GScaleFactor;
    GScaleFactor = factor;
    return previous;
}

int ScaleInt(int value, double factor)
{
    // nearbyint rounds in the current mode, which is to nearest with ties to even.
    return int(std::nearbyint(double(value) * factor));
}

double ScaleValue(double value, double factor) { return value * factor; }

int PixelsPerInch() { return int(std::lround(96.0 * GScaleFactor)); }

int MulDiv(int value, int numerator, int denominator)
{
    if (denominator == 0)
        return -1;
    const long long product = static_cast<long long>(value) * numerator;
    const bool negative = (product < 0) != (denominator < 0);
    // Rounding works on magnitudes and the sign is put back after: for -9 / 2, (9 + 1) / 2 = 5
    // gives -5.
    const long long a = std::llabs(product);
    const long long d = std::llabs(static_cast<long long>(denominator));
    const long long q = (a + d / 2) / d;
    const long long result = negative ? -q : q;
    // A result too large for int also answers -1, so callers cannot tell it from a true -1.
    if (result > std::numeric_limits<int>::max() || result < std::numeric_limits<int>::min())
        return -1;
    return int(result);
}

} // namespace Widgets
