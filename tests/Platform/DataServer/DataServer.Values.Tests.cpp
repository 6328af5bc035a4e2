/*
 * Pins down the exact text that database values are turned into: scaled integers, doubles, floats,
 * dates and times. The two numeric tables feed parameterised tests that compare the whole text, so
 * a lost trailing zero or a missing decimal point fails a case. Values without a numeric text,
 * such as NaN, have to give an empty result.
 */
#include "Platform/DataServer/DataServer.Values.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace DataServer {
namespace {

struct TScaledCase {
    const char *Name;
    std::int64_t Value;
    // The power of ten the value is multiplied by, zero or negative here: 123450 with scale -2
    // stands for 1234.50.
    int Scale;
    QByteArray Text;
};

class ScaledIntegerTextTest : public ::testing::TestWithParam<TScaledCase> {};

TEST_P(ScaledIntegerTextTest, WritesTheDeclaredDecimals)
{
    EXPECT_EQ(ScaledIntegerText(GetParam().Value, GetParam().Scale), GetParam().Text);
}

// The number of decimals follows from the scale alone, so zeros at the end stay. Values below one
// are padded and keep their sign: -5 with scale -2 is -0.05. The minimum of int64 is listed
// because its magnitude doesn't fit into int64, so simply negating the value would overflow.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScaledIntegerTextTest,
    ::testing::Values(TScaledCase{"TrailingZeroKept", 123450, -2, "1234.50"},
                      TScaledCase{"WholeNumberGetsDecimals", 1200, -2, "12.00"},
                      TScaledCase{"Zero", 0, -2, "0.00"},
                      TScaledCase{"SmallNegative", -5, -2, "-0.05"},
                      TScaledCase{"NegativeBelowOne", -50, -3, "-0.050"},
                      TScaledCase{"ScaleZeroIsInteger", 42, 0, "42"},
                      TScaledCase{"Int64Minimum", std::numeric_limits<std::int64_t>::min(), -4,
                                  "-922337203685477.5808"},
                      TScaledCase{"Int64Maximum", std::numeric_limits<std::int64_t>::max(), -18,
                                  "9.223372036854775807"}),
    [](const auto &info) { return info.param.Name; });

struct TDoubleCase {
    const char *Name;
    double Value;
    QByteArray Text;
};

class DoubleTextTest : public ::testing::TestWithParam<TDoubleCase> {};

TEST_P(DoubleTextTest, ShortestTextWithPoint)
{
    EXPECT_EQ(DoubleText(GetParam().Value), GetParam().Text);
}

// Every text has a decimal point, even for whole numbers. With an exponent the point belongs in
// front of it: 1e300 becomes 1.0e+300, while 1.5e-10 already has one and stays as it is.
INSTANTIATE_TEST_SUITE_P(Cases, DoubleTextTest,
                         ::testing::Values(TDoubleCase{"Fraction", 0.1, "0.1"},
                                           TDoubleCase{"WholeNumberGetsPoint", 3.0, "3.0"},
                                           TDoubleCase{"Negative", -2.5, "-2.5"},
                                           TDoubleCase{"Zero", 0.0, "0.0"},
                                           TDoubleCase{"ExponentGetsPoint", 1e300, "1.0e+300"},
                                           TDoubleCase{"SmallExponent", 1.5e-10, "1.5e-10"}),
                         [](const auto &info) { return info.param.Name; });

// An empty text tells the caller that there is no number to write.
TEST(DoubleText, NotANumberHasNoText)
{
    EXPECT_TRUE(DoubleText(std::nan("")).isEmpty());
    EXPECT_TRUE(DoubleText(std::numeric_limits<double>::infinity()).isEmpty());
}

TEST(FloatText, ShortestSinglePrecisionText)
{
    // Widened to double, 1.1f is about 1.10000002, so the shortest text has to be found in single
    // precision to give 1.1.
    EXPECT_EQ(FloatText(1.1f), "1.1");
    EXPECT_EQ(FloatText(2.0f), "2.0");
}

// Each part is padded with zeros to a fixed width, the year to four digits, so year 1 reads 0001.
TEST(DateTimeText, IsoFormsWithoutFraction)
{
    EXPECT_EQ(DateText(2024, 3, 5), QStringLiteral("2024-03-05"));
    EXPECT_EQ(DateText(1, 1, 1), QStringLiteral("0001-01-01"));
    EXPECT_EQ(TimeText(7, 5, 9), QStringLiteral("07:05:09"));
    EXPECT_EQ(TimestampText(2024, 12, 31, 23, 59, 58), QStringLiteral("2024-12-31T23:59:58"));
}

} // namespace
} // namespace DataServer
