/*
 * Checks that FloatToInvariantStr writes a decimal point, up to fifteen significant digits, no
 * grouping and an exponent without plus sign or padding.
 */
#include "Platform/Rtl/Rtl.InvariantFloat.h"
#include "RtlTestSupport.h"

#include <limits>
#include <vector>

using namespace Rtl;

namespace {

struct TInvariantCase {
    const char *Name;
    double Value;
    const char *Expected;
};

// The text is the same under either process-wide decimal separator.
class FloatToInvariantStrTest : public RtlTest::DecimalSeparatorTest {};

// Fixed notation covers 0.0001 up to fifteen integer digits; 1e15 has sixteen and switches to
// 1E15. Negative zero prints without its sign.
TEST_P(FloatToInvariantStrTest, FloatToInvariantStr_PointAndBareExponent)
{
    const std::vector<TInvariantCase> cases = {
        {"Zero", 0.0, "0"},
        {"Integer", 1234.0, "1234"},
        {"TwelveAndAHalf", 12.5, "12.5"},
        {"NegativeFraction", -0.25, "-0.25"},
        {"NoGrouping", 1234567.5, "1234567.5"},
        {"FifteenDigits", 1.0 / 3.0, "0.333333333333333"},
        {"SumNoiseHidden", 0.1 + 0.2, "0.3"},
        {"SmallExponent", 1e-5, "1E-5"},
        {"LargeExponent", 1.5e20, "1.5E20"},
        {"NegativeLargeExponent", -2.5e-7, "-2.5E-7"},
        {"FifteenIntegerDigits", 999999999999999.0, "999999999999999"},
        {"SixteenIntegerDigits", 1e15, "1E15"},
        {"SmallestFixed", 0.0001, "0.0001"},
        {"ThreeDigitExponent", -1.25e-300, "-1.25E-300"},
        {"Maximum", std::numeric_limits<double>::max(), "1.79769313486232E308"},
        {"NegativeZero", -0.0, "0"},
        {"NaN", std::numeric_limits<double>::quiet_NaN(), "NAN"},
        {"Infinity", -std::numeric_limits<double>::infinity(), "-INF"},
    };
    for (const TInvariantCase &c : cases) {
        SCOPED_TRACE(c.Name);
        // The expected text is compared exactly as written, with no separator substituted. If the
        // process-wide setting leaked into the result, the run under the comma would fail.
        EXPECT_EQ(FloatToInvariantStr(c.Value), QString::fromUtf8(c.Expected));
    }
}

RTL_INSTANTIATE_FOR_BOTH_SEPARATORS(FloatToInvariantStrTest);

} // namespace
