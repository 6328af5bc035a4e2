/*
 * Checks the rounding rules behind scaling, and the conversion between font points and pixels. The
 * scale factor is shared by the whole process, so each test that changes it puts back the value
 * SetScaleFactor returned; otherwise later tests would compute with a wrong factor.
 */
#include "Platform/Widgets/Widgets.Fonts.h"
#include "Platform/Widgets/Widgets.Scale.h"

#include <gtest/gtest.h>

#include <utility>

namespace {

using namespace Widgets;

TEST(WidgetsScale, ScaleInt_RoundsHalvesToEvenWhereMulDivRoundsThemAway)
{
    struct TCase {
        int Value;
        double Factor;
        int Expected;
    };
    // 5 x 1.5 = 7.5 goes to 8 but 3 x 1.5 = 4.5 goes to 4, the even neighbour each time.
    const TCase scaled[] = {{5, 1.5, 8}, {3, 1.5, 4}, {1, 1.5, 2}, {-5, 1.5, -8}, {-3, 1.5, -4},
                            {10, 1.0, 10}, {7, 1.25, 9}, {2, 1.25, 2}};
    for (const TCase &c : scaled)
        EXPECT_EQ(ScaleInt(c.Value, c.Factor), c.Expected) << c.Value << " x " << c.Factor;

    struct TMulDiv {
        int Value, Numerator, Denominator, Expected;
    };
    // Here 3 x 3 / 2 = 4.5 goes to 5, and to -5 when the sign is negative. A zero denominator
    // gives -1.
    const TMulDiv muldiv[] = {{3, 3, 2, 5},  {-3, 3, 2, -5}, {3, -3, 2, -5}, {3, 3, -2, -5},
                              {5, 1, 3, 2},  {4, 1, 3, 1},   {10, 96, 72, 13}, {9, 96, 72, 12},
                              {7, 0, 5, 0},  {1, 1, 0, -1}};
    for (const TMulDiv &c : muldiv)
        EXPECT_EQ(MulDiv(c.Value, c.Numerator, c.Denominator), c.Expected)
            << c.Value << " x " << c.Numerator << " / " << c.Denominator;
}

TEST(WidgetsScale, ScaleFactor_IsOneUntilSetAndScalesByDefault)
{
    EXPECT_EQ(ScaleFactor(), 1.0);
    const double previous = SetScaleFactor(1.5);
    EXPECT_EQ(ScaleInt(5), 8);
    EXPECT_DOUBLE_EQ(ScaleValue(2.0), 3.0);
    EXPECT_EQ(SetScaleFactor(previous), 1.5);
}

TEST(WidgetsScale, PixelsPerInch_FollowsTheFactor)
{
    // 96 x 1.15 = 110.4 shows that the result is rounded to a whole number.
    const std::pair<double, int> cases[] = {{1.0, 96}, {1.25, 120}, {1.5, 144}, {1.75, 168}, {2.0, 192}, {1.15, 110}};
    for (const auto &[factor, ppi] : cases) {
        const double previous = SetScaleFactor(factor);
        EXPECT_EQ(PixelsPerInch(), ppi) << factor;
        SetScaleFactor(previous);
    }
}

TEST(WidgetsFonts, PointsAndPixels_ConvertAtNinetySixDotsPerInch)
{
    // 10 x 96 / 72 = 13.33 gives 13, and back 13 x 72 / 96 = 9.75 gives 10.
    EXPECT_EQ(PointsToPixels(10), 13);
    EXPECT_EQ(PointsToPixels(12), 16);
    EXPECT_EQ(PixelsToPoints(13), 10);
    TFont font;
    EXPECT_EQ(font.Name(), QStringLiteral("Segoe UI"));
    EXPECT_EQ(font.Height(), -13);
    int changes = 0;
    font.OnChange = [&] { ++changes; };
    font.SetHeight(-16);
    EXPECT_EQ(font.Size(), 12);
    font.SetSize(12);
    font.SetStyle(TFontStyle::fsBold | TFontStyle::fsItalic);
    // Height -16 already means size 12, so SetSize(12) changes nothing and isn't reported; only
    // the height and the style count.
    EXPECT_EQ(changes, 2);
    const QFont q = font.ToQFont();
    EXPECT_EQ(q.pixelSize(), 16);
    EXPECT_TRUE(q.bold());
    EXPECT_TRUE(q.italic());
    EXPECT_FALSE(q.underline());
}

} // namespace
