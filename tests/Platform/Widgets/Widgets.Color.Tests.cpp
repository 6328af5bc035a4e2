/*
 * Checks the conversions between TColor numbers and QColor in both directions, and the lookup of
 * the colour behind a widget. Plain values are taken apart byte by byte with red in the low byte,
 * while system colours are resolved through the palette, so those expectations depend on the
 * palette in force during the run. The sentinels clNone and clDefault stand for no colour and for
 * the window background.
 */
#include "Platform/Widgets/Widgets.Color.h"

#include "support/WidgetTest.h"

#include <QWidget>

#include <gtest/gtest.h>

namespace {

using namespace Widgets;

class WidgetsColor : public TestSupport::TWidgetTest {};

struct TColorCase {
    const char *Name;
    TColor Color;
    QColor Expected;
};

TEST_F(WidgetsColor, ColorToQColor_ResolvesValuesSystemColoursAndSentinels)
{
    // In 0x3498DB the low byte DB gives red 219, 98 gives green 152 and the high byte 34 gives
    // blue 52.
    const TColorCase cases[] = {
        {"toast error background is red-low", 0x4F4FFF, QColor(255, 79, 79)},
        {"toast info background", 0x3498DB, QColor(219, 152, 52)},
        {"blue lives in the high byte", clBlue, QColor(0, 0, 255)},
        {"red lives in the low byte", clRed, QColor(255, 0, 0)},
        {"window text through the palette", clWindowText, QColor(QRgb(0x000000))},
        {"button face through the palette", clBtnFace, QColor(QRgb(0xF0F0F0))},
        {"highlight through the palette", clHighlight, QColor(QRgb(0x0078D7))},
        {"window is the base colour", clWindow, QColor(QRgb(0xFFFFFF))},
        {"grey text is the disabled text", clGrayText, QColor(QRgb(0x6D6D6D))},
        {"default is the window background", clDefault, QColor(QRgb(0xF0F0F0))},
    };
    // rgba() compares the packed 8-bit channels, alpha included.
    for (const TColorCase &c : cases)
        EXPECT_EQ(ColorToQColor(c.Color).rgba(), c.Expected.rgba()) << c.Name;
    EXPECT_EQ(ColorToQColor(clNone).alpha(), 0);
    EXPECT_EQ(ColorToQColor(clRed, 80), QColor(255, 0, 0, 80));
}

TEST_F(WidgetsColor, RGBColor_TurnsTableHexIntoStoredValue)
{
    // The outer bytes change places: 33 99 FF becomes FF 99 33.
    EXPECT_EQ(RGBColor(0x3399FF), TColor(0xFF9933));
    EXPECT_EQ(ColorToQColor(RGBColor(0x3399FF)), QColor(0x33, 0x99, 0xFF));
    EXPECT_EQ(RGB(1, 2, 3), TColor(0x030201));
    EXPECT_EQ(GetRValue(0x030201), 1);
    EXPECT_EQ(GetBValue(0x030201), 3);
    EXPECT_TRUE(IsSystemColor(clBtnFace));
    EXPECT_FALSE(IsSystemColor(clNone));
    EXPECT_EQ(QColorToColor(QColor(255, 79, 79)), TColor(0x4F4FFF));
    // Zero alpha must come back as clNone, not as the number for black.
    EXPECT_EQ(QColorToColor(QColor(Qt::transparent)), clNone);
}

TEST_F(WidgetsColor, ParentColor_ReadsColorPropertyElsePaletteElseFallback)
{
    QWidget plain;
    QPalette palette = plain.palette();
    palette.setColor(QPalette::Window, QColor(10, 20, 30));
    plain.setPalette(palette);
    QWidget childOfPlain(&plain);
    EXPECT_EQ(ParentColor(&childOfPlain), QColor(10, 20, 30));

    QWidget withProperty;
    withProperty.setProperty("Color", QVariant::fromValue<TColor>(0x4F4FFF));
    QWidget childOfProperty(&withProperty);
    EXPECT_EQ(ParentColor(&childOfProperty), QColor(255, 79, 79));

    QWidget orphan;
    // Without a parent the fallback decides, and its default gives the same grey as clDefault.
    EXPECT_EQ(ParentColor(&orphan), QColor(QRgb(0xF0F0F0)));
    EXPECT_EQ(ParentColor(&orphan, clRed), QColor(255, 0, 0));
}

} // namespace
