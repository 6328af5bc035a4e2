/*
 * Checks conversion of doubles to qint64, money rounding, cutting to whole numbers, counting
 * decimals and comparing with a tolerance. The common thread is binary noise: several functions
 * judge a value by its rounded decimal form, so that products such as 0.29 * 100 behave as they
 * would on paper. Tables use exact equality, so each expected literal must be the very double
 * returned. NaN, infinities and out-of-range input have tests of their own.
 */
#include "Platform/Rtl/Rtl.Exceptions.h"
#include "Platform/Rtl/Rtl.Math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <vector>

using namespace Rtl;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// The doubles next to the ends of qint64.
constexpr double kTwoPow63 = 9223372036854775808.0;
// Doubles just below 2^63 lie 1024 apart, so this is the largest one that fits.
constexpr double kBelowTwoPow63 = 9223372036854774784.0;
// Beyond -2^63 the spacing is 2048, which makes this the first double too small to fit; -2^63
// itself is still valid.
constexpr double kBelowMinusTwoPow63 = -9223372036854777856.0;

struct TRoundCase {
    const char *Name;
    double Value;
    qint64 Rounded, Truncated;
};

// Round sends ties to the even neighbour, so 2.5 gives 2 and 3.5 gives 4, while Trunc just drops
// the fraction. 4503599627370495.5 is the largest double that has a fraction at all, and it still
// has to round correctly.
TEST(Math, RoundTiesToEvenTruncTowardZero)
{
    const std::vector<TRoundCase> cases = {
        {"HalfToZero", 0.5, 0, 0},
        {"OneAndHalfUp", 1.5, 2, 1},
        {"TwoAndHalfDown", 2.5, 2, 2},
        {"ThreeAndHalfUp", 3.5, 4, 3},
        {"NegativeHalf", -0.5, 0, 0},
        {"NegativeTwoAndHalf", -2.5, -2, -2},
        {"NegativeThreeAndHalf", -3.5, -4, -3},
        {"JustBelowHalf", 2.4999999999999996, 2, 2},
        {"JustAboveHalf", 2.5000000000000004, 3, 2},
        {"NegativeFraction", -2.7, -3, -2},
        {"LargeTieToEven", 4503599627370495.5, 4503599627370496, 4503599627370495},
        {"Integral", 4503599627370497.0, 4503599627370497, 4503599627370497},
        {"LargestBelowLimit", kBelowTwoPow63, 9223372036854774784LL, 9223372036854774784LL},
        {"Minimum", -kTwoPow63, std::numeric_limits<qint64>::min(),
         std::numeric_limits<qint64>::min()},
    };
    for (const TRoundCase &c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(Round(c.Value), c.Rounded);
        EXPECT_EQ(Trunc(c.Value), c.Truncated);
    }
}

// The range is lopsided: 2^63 is refused although -2^63 converts. The Try variants report failure
// through their return value, and what they leave in result is not fixed here.
TEST(Math, RoundAndTrunc_RaiseInvalidOpOutsideInt64)
{
    for (double value : {kNaN, kInf, -kInf, kTwoPow63, kBelowMinusTwoPow63, 1e300}) {
        SCOPED_TRACE(value);
        qint64 result = 7;
        EXPECT_FALSE(TryRound(value, result));
        EXPECT_FALSE(TryTrunc(value, result));
        EXPECT_THROW(Trunc(value), EInvalidOp);
        try {
            Round(value);
            FAIL() << "no exception";
        } catch (const EInvalidOp &e) {
            EXPECT_EQ(e.Message(), "Invalid floating point operation");
        }
    }
}

TEST(Math, TryRound_SucceedsInsideInt64)
{
    qint64 result = 0;
    EXPECT_TRUE(TryRound(-2.5, result));
    EXPECT_EQ(result, -2);
    EXPECT_TRUE(TryTrunc(-2.9, result));
    EXPECT_EQ(result, -2);
}

struct TMoneyCase {
    const char *Name;
    double Value;
    int Decimals;
    double Expected;
};

// Unlike Round, RoundMoney moves ties away from zero, so 2.5 becomes 3. It decides on the decimal
// form: 1.005 is stored as roughly 1.00499999999999989, but its fifteen-digit form is 1.005, a tie
// that goes up to 1.01.
TEST(Math, RoundMoney_HalfAwayFromZeroOnTheDecimalForm)
{
    const std::vector<TMoneyCase> cases = {
        {"BinaryBelowHalf", 2.675, 2, 2.68},
        {"OnePointOhOhFive", 1.005, 2, 1.01},
        {"NegativeTie", -0.125, 2, -0.13},
        {"PositiveTie", 0.125, 2, 0.13},
        {"OneOneOneFive", 1.115, 2, 1.12},
        {"WholeUnitsTie", 2.5, 0, 3.0},
        {"NegativeWholeUnitsTie", -2.5, 0, -3.0},
        {"PrintsAsTie", 1.0049999999999999, 2, 1.01},
        {"SumNoise", 0.1 + 0.2, 2, 0.3},
        {"BelowTie", 1.0044, 2, 1.0},
        {"Large", 123456789.125, 2, 123456789.13},
        {"CarryAcrossDigits", 9.995, 2, 10.0},
        {"FourDecimals", 1.23455, 4, 1.2346},
        {"MaximumDecimals", 0.1234567890123456, kMaxRoundMoneyDecimals, 0.123456789012346},
    };
    for (const TMoneyCase &c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(RoundMoney(c.Value, c.Decimals), c.Expected);
    }
}

TEST(Math, RoundMoney_KeepsValuesThatAreAlreadyRounded)
{
    // Values with nothing to round come back unchanged. Passing 12345678901234567 through a
    // fifteen-digit form would alter its last digits, so large whole numbers must not take that
    // route.
    for (double value : {1.23, 1e20, 12345678901234567.0, 0.5, -7.25}) {
        SCOPED_TRACE(value);
        EXPECT_EQ(RoundMoney(value), value);
    }
    // The sign bit is checked because -0.0 equals 0.0 and EXPECT_EQ would not notice a negative
    // zero.
    EXPECT_FALSE(std::signbit(RoundMoney(-0.001)));
    EXPECT_FALSE(std::signbit(RoundMoney(-0.0)));
}

// Both ends of the decimals range are accepted and one step beyond raises. NaN and infinity raise
// a different exception, EInvalidOp.
TEST(Math, RoundMoney_RejectsDecimalsOutsideRangeAndNonFiniteValues)
{
    EXPECT_NO_THROW(RoundMoney(1.5, kMaxRoundMoneyDecimals));
    EXPECT_NO_THROW(RoundMoney(1.5, 0));
    EXPECT_THROW(RoundMoney(1.5, kMaxRoundMoneyDecimals + 1), EArgumentOutOfRangeException);
    EXPECT_THROW(RoundMoney(1.5, -1), EArgumentOutOfRangeException);
    EXPECT_THROW(RoundMoney(kNaN), EInvalidOp);
    EXPECT_THROW(RoundMoney(-kInf), EInvalidOp);
}

struct TCutCase {
    const char *Name;
    double Value;
    double Ceiled, Truncated;
};

// Both functions round to twelve significant digits before cutting. 0.29 * 100 is stored as
// 28.999999999999996, which plain truncation would turn into 28; rounded first, it is 29.
TEST(Math, CeilAndTruncDecimal_CutTheValueRoundedToTwelveDigits)
{
    // Twelve digits count from the first nonzero one, so the size of the whole part decides how
    // much fraction survives: 1000.00000001 uses exactly twelve and is raised to 1001, while
    // 1000.0000000001 rounds to 1000. Whole numbers are affected too: 1234567890123 has thirteen
    // digits and becomes 1234567890120.
    const std::vector<TCutCase> cases = {
        {"ProductJustAboveInteger", 2.007 * 1000, 2007, 2007},
        {"ProductJustBelowInteger", 0.29 * 100, 29, 29},
        {"SumJustAboveInteger", (0.1 + 0.2) * 10, 3, 3},
        {"PriceTimesHundred", 12.341 * 100, 1235, 1234},
        {"RealFraction", 10.5, 11, 10},
        {"ThirteenthDigitIgnored", 1000.0000000001, 1000, 1000},
        {"TwelfthDigitCounts", 1000.00000001, 1001, 1000},
        {"NegativeTowardZero", -2.5, -2, -2},
        {"NegativeBelowInteger", -1.0000000000001, -1, -1},
        {"NegativeFractionToZero", -0.3, 0, 0},
        {"BeyondInt64", 1e30, 1e30, 1e30},
        {"WholeOfTwelveDigits", 999999999999.0, 999999999999.0, 999999999999.0},
        {"WholeOfThirteenDigitsRounded", 1234567890123.0, 1234567890120.0, 1234567890120.0},
        {"FractionOutsideTheRounding", 100.00000001, 101, 100},
        {"FractionInsideTheRounding", 100.0000000001, 100, 100},
    };
    for (const TCutCase &c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(CeilDecimal(c.Value), c.Ceiled);
        EXPECT_EQ(TruncDecimal(c.Value), c.Truncated);
    }
    // std::ceil would return -0.0 here; the result must be a plain zero.
    EXPECT_FALSE(std::signbit(CeilDecimal(-0.3)));
    for (double value : {kNaN, kInf, -kInf}) {
        EXPECT_THROW(CeilDecimal(value), EInvalidOp);
        EXPECT_THROW(TruncDecimal(value), EInvalidOp);
    }
}

// Against the value rounded to twelve significant digits through its decimal text, for values
// on, next to and between whole numbers below 1e12 (where the text's rounding has no exact ties
// to break differently).
TEST(Math, CeilAndTruncDecimal_AgreeWithTheTwelveDigitText)
{
    // The fixed seed makes each run draw the same sequence, so a failure can be reproduced.
    std::mt19937_64 random(38);
    std::uniform_int_distribution<int> magnitude(0, 11);
    std::uniform_int_distribution<int> offsetDigits(1, 17);
    std::uniform_real_distribution<double> unit(0, 1);
    for (int i = 0; i < 20000; ++i) {
        const double whole = std::floor(unit(random) * std::pow(10.0, magnitude(random)));
        const double offset = (unit(random) < 0.5 ? -1 : 1) * unit(random) * std::pow(10.0, -offsetDigits(random));
        // Every seventh value is an exact whole number. The others lie off one by an offset that
        // ranges from a visible fraction down to less than the double can hold.
        const double value = i % 7 == 0 ? whole : whole + offset;
        char text[64];
        // One digit before the point and eleven after it make the twelve significant digits.
        std::snprintf(text, sizeof text, "%.11e", value);
        const double twelveDigits = std::strtod(text, nullptr);
        SCOPED_TRACE(text);
        // Adding 0.0 turns a negative zero from std::ceil into a positive one.
        EXPECT_EQ(CeilDecimal(value), std::ceil(twelveDigits) + 0.0);
        EXPECT_EQ(TruncDecimal(value), std::trunc(twelveDigits) + 0.0);
    }
}

TEST(Math, DecimalPlaces_CountTheFifteenDigitForm)
{
    const std::vector<std::pair<double, int>> cases = {
        {2.20428, 5}, {12.341, 3}, {12.34, 2}, {12.0, 0}, {0.0, 0}, {-0.25, 2}, {1e-5, 5},
        {1.5e-7, 8}, {1e20, 0}, {1.25e16, 0}, {0.1 + 0.2, 1}, {1.0 / 3.0, 15}, {kNaN, 0}, {kInf, 0},
    };
    for (const auto &[value, places] : cases) {
        SCOPED_TRACE(value);
        EXPECT_EQ(DecimalPlaces(value), places);
    }
}

struct TSameCase {
    const char *Name;
    double A, B, Epsilon;
    bool Same;
};

// An Epsilon of 0 selects the default tolerance. That grows with the values, so at 1e10 a gap of
// 1e-3 is still equal and 1e-1 is not, but it does not shrink to nothing near zero, where 1e-13
// equals 0. NaN is not the same as anything, itself included.
TEST(Math, SameValue_DefaultToleranceScalesWithTheSmallerMagnitude)
{
    const std::vector<TSameCase> cases = {
        {"Equal", 1.0, 1.0, 0.0, true},
        {"WithinResolution", 1.0, 1.0 + 1e-13, 0.0, true},
        {"BeyondResolution", 1.0, 1.0 + 1e-11, 0.0, false},
        {"RelativeForLargeValues", 1e10, 1e10 + 1e-3, 0.0, true},
        {"RelativeLimitForLargeValues", 1e10, 1e10 + 1e-1, 0.0, false},
        {"AbsoluteNearZero", 0.0, 1e-13, 0.0, true},
        {"Symmetric", 1.0 + 1e-11, 1.0, 0.0, false},
        {"ExplicitEpsilon", 1.0, 1.05, 0.1, true},
        {"ExplicitEpsilonExceeded", 1.0, 1.2, 0.1, false},
        {"NaN", kNaN, kNaN, 0.0, false},
    };
    for (const TSameCase &c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(SameValue(c.A, c.B, c.Epsilon), c.Same);
    }
}

TEST(Math, IsZeroIsNanIsInfinite)
{
    EXPECT_TRUE(IsZero(1e-13));
    // The default limit is inclusive: a magnitude of exactly 1e-12 still counts as zero. A second
    // argument replaces that limit.
    EXPECT_TRUE(IsZero(-1e-12));
    EXPECT_FALSE(IsZero(1e-11));
    EXPECT_TRUE(IsZero(0.05, 0.1));
    EXPECT_TRUE(IsNan(kNaN));
    EXPECT_FALSE(IsNan(kInf));
    EXPECT_TRUE(IsInfinite(-kInf));
    EXPECT_FALSE(IsInfinite(kNaN));
    EXPECT_FALSE(IsInfinite(1e308));
}

} // namespace
