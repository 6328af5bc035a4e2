/*
 * Draws single menu items into an image and reads the pixels back, to hold colours, positions and
 * sizes to fixed values. An action with a caption, a tag and a state goes through MenuItemDraw or
 * MenuItemMeasure, and the result is compared with font metrics or set offsets. The last test
 * takes a real QMenu through the installed style instead and looks for the same height and colours
 * there. The scale factor outlasts the call that sets it, so expected fonts are built after it.
 */
#include "Velmora_2/Shell/ucMENUS.h"

#include "Velmora_2/Model/uaShellServices.h"

#include "TovrinUtils/Components/kvtControls/kvtEdit.h"

#include "Platform/Widgets/Widgets.ActionTag.h"

#include "support/WidgetTest.h"

#include <QAction>
#include <QApplication>
#include <QActionGroup>
#include <QImage>
#include <QMenu>
#include <QPainter>

#include <gtest/gtest.h>

namespace {

const QColor kBack(38, 48, 66);
const QRect kItem(0, 0, 260, 27);

// Compares each channel, the limit included: with 12, a red of 243 still passes for 255.
// Antialiased glyph edges blend the text into the background, so exact matching would miss much of
// a caption.
bool Near(const QColor &A, const QColor &B, int ATolerance = 12)
{
    return std::abs(A.red() - B.red()) <= ATolerance && std::abs(A.green() - B.green()) <= ATolerance &&
           std::abs(A.blue() - B.blue()) <= ATolerance;
}

class MenusTest : public TestSupport::TWidgetTest {
protected:
    QImage Draw(QAction *AItem, bool ASelected = false)
    {
        QImage image(kItem.size(), QImage::Format_RGB32);
        // Black is not an expected background, so a pixel equal to kBack proves that the drawing
        // itself filled the item.
        image.fill(Qt::black);
        QPainter painter(&image);
        MenuItemDraw(AItem, painter, kItem, ASelected);
        return image;
    }
    // Pixels of the caption area (right of the mark) that are near AColour.
    static int CountNear(const QImage &AImage, const QColor &AColor, int AFromX = 24)
    {
        int count = 0;
        for (int y = 0; y < AImage.height(); ++y)
            for (int x = AFromX; x < AImage.width(); ++x)
                count += Near(AImage.pixelColor(x, y), AColor) ? 1 : 0;
        return count;
    }
    // Gives -1 for an item with nothing on it. The tolerance of 30 leaves out faint glyph edges,
    // while the separator's (80, 90, 110), at least 42 away from kBack, would count. Only for
    // unselected items: a selected background is ink everywhere.
    static int RightmostInk(const QImage &AImage)
    {
        int right = -1;
        for (int y = 0; y < AImage.height(); ++y)
            for (int x = 0; x < AImage.width(); ++x)
                if (!Near(AImage.pixelColor(x, y), kBack, 30))
                    right = std::max(right, x);
        return right;
    }
    static QFont Font(int APoints) { return Widgets::MakeFont(QStringLiteral("Fira Sans"), Widgets::PointsToPixels(APoints)); }
    QAction *Item(const QString &AText, int ATag = 0)
    {
        auto *action = new QAction(AText, &FOwner);
        Widgets::SetActionTag(action, ATag);
        return action;
    }
    QObject FOwner;
};

TEST_F(MenusTest, TagColoursWinOverTheDisabledGrey)
{
    // Tags 49, 51 and 54 are tried disabled and still expect their own colour, not the 128 grey.
    // Tag 48 lies just below the range and falls back to that grey.
    const struct {
        int Tag;
        bool Enabled;
        QColor Expected;
    } cases[] = {
        {49, false, QColor(255, 0, 0)},     {50, true, QColor(255, 165, 0)}, {51, false, QColor(0, 128, 0)},
        {52, true, QColor(108, 217, 232)},  {53, true, QColor(201, 109, 205)}, {54, false, QColor(81, 226, 141)},
        {0, true, QColor(255, 255, 255)},   {0, false, QColor(128, 128, 128)}, {48, false, QColor(128, 128, 128)},
    };
    for (const auto &c : cases) {
        QAction *item = Item(QStringLiteral("Удалить запись"), c.Tag);
        item->setEnabled(c.Enabled);
        const QImage image = Draw(item);
        EXPECT_EQ(image.pixelColor(2, 2), kBack);
        EXPECT_GT(CountNear(image, c.Expected), 10) << "tag " << c.Tag << " enabled " << c.Enabled;
    }
    EXPECT_EQ(Draw(Item(QStringLiteral("x")), true).pixelColor(2, 2), QColor(100, 149, 237)) << "selected";
}

TEST_F(MenusTest, CheckedItems_RadioCircleInTheTextColour_OthersABlueBoxWithAWhiteTick)
{
    // The group is a local that also has a parent. It is destroyed before FOwner and takes itself
    // off the parent's children, so it is not deleted twice.
    QActionGroup group(&FOwner);
    group.setExclusive(true);
    QAction *radio = Item(QStringLiteral("Приоритет"), 51);
    radio->setCheckable(true);
    radio->setActionGroup(&group);
    radio->setChecked(true);
    const QImage round = Draw(radio);
    // The mark's box is 14 × 14 at (4, 6).
    EXPECT_EQ(round.pixelColor(4 + 7, 6 + 7), QColor(0, 128, 0)) << "filled centre";
    // (5, 7) is inside the mark's box but about 8.5 pixels from its centre (11, 13), so outside a
    // circle of radius 7.
    EXPECT_EQ(round.pixelColor(4 + 1, 6 + 1), kBack) << "a circle, not a box";

    QAction *box = Item(QStringLiteral("Показать"));
    box->setCheckable(true);
    box->setChecked(true);
    const QImage square = Draw(box);
    EXPECT_EQ(square.pixelColor(4 + 1, 6 + 1), QColor(100, 149, 237));
    EXPECT_EQ(square.pixelColor(4 + 7, 6 + 10), QColor(Qt::white)) << "on the tick";

    box->setChecked(false);
    EXPECT_EQ(Draw(box).pixelColor(4 + 1, 6 + 1), kBack) << "unchecked: no mark";
}

TEST_F(MenusTest, Separator_OneLineIgnoringTagAndCheck)
{
    QAction *dash = Item(QStringLiteral("-"), 49);
    dash->setCheckable(true);
    dash->setChecked(true);
    QAction *separator = Item(QString(), 51);
    separator->setSeparator(true);
    for (QAction *item : {dash, separator}) {
        const QImage image = Draw(item);
        for (int x = 0; x < kItem.width(); ++x)
            for (int y = 0; y < kItem.height(); ++y) {
                // kItem.right() is 259, since QRect counts the last pixel itself, so the line runs
                // from x 4 to x 255 on row 27 / 2 = 13.
                const bool onLine = y == 13 && x >= 4 && x <= kItem.right() - 4;
                ASSERT_EQ(image.pixelColor(x, y), onLine ? QColor(80, 90, 110) : kBack) << x << "," << y;
            }
    }
}

TEST_F(MenusTest, Caption_WithItsShortcutInBrackets_FromTheLeftAfterTheMark)
{
    QAction *plain = Item(QStringLiteral("Копировать"));
    QAction *withKey = Item(QStringLiteral("Копировать"));
    withKey->setShortcut(QKeySequence(QStringLiteral("Ctrl+C")));
    QAction *libraryStyle = Item(QStringLiteral("Копировать\tCtrl+C"));
    const QFontMetrics metrics(Font(13));
    const int plainRight = RightmostInk(Draw(plain));
    // The advance includes the blank edge after the last glyph, which is not ink, so the two agree
    // only within a few pixels.
    EXPECT_NEAR(plainRight, 24 + metrics.horizontalAdvance(QStringLiteral("Копировать")), 3);
    const int keyRight = RightmostInk(Draw(withKey));
    EXPECT_NEAR(keyRight, 24 + metrics.horizontalAdvance(QStringLiteral("Копировать  [Ctrl+C]")), 3);
    // A shortcut after a tab in the text and one set on the action must give the same caption,
    // brackets included.
    EXPECT_EQ(RightmostInk(Draw(libraryStyle)), keyRight);

    // A submenu's item ends in a white arrow 12 pixels from the right.
    QMenu submenu;
    QAction *opens = Item(QStringLiteral("Особые пометки"));
    opens->setMenu(&submenu);
    const QImage arrow = Draw(opens);
    EXPECT_EQ(arrow.pixelColor(kItem.right() - 8, kItem.height() / 2), QColor(Qt::white));
    EXPECT_EQ(RightmostInk(arrow), kItem.right() - 8);
    EXPECT_LT(RightmostInk(Draw(plain)), kItem.right() - 40) << "no arrow without a submenu";
}

TEST_F(MenusTest, Measure_CaptionWidthPlus88_Height27_AndTheOtherDensities)
{
    QAction *item = Item(QStringLiteral("Вставить\tCtrl+V"));
    // The height goes in as well as out: 5 must be replaced at this density.
    int width = 0, height = 5;
    MenuItemMeasure(item, width, height);
    // Only the text before the tab is measured; the shortcut after it adds nothing.
    EXPECT_EQ(width, QFontMetrics(Font(13)).horizontalAdvance(QStringLiteral("Вставить")) + 88);
    EXPECT_EQ(height, 27);

    Widgets::SetScaleFactor(1.25);
    ASSERT_EQ(Widgets::PixelsPerInch(), 120);
    MenuItemMeasure(item, width, height);
    EXPECT_EQ(width, QFontMetrics(Font(12)).horizontalAdvance(QStringLiteral("Вставить")) + 70);
    EXPECT_EQ(height, 26);
    // Drawn in size 10 though measured for 12: the caption ends further left.
    const int right120 = RightmostInk(Draw(Item(QStringLiteral("Вставить"))));
    EXPECT_NEAR(right120, 24 + QFontMetrics(Font(10)).horizontalAdvance(QStringLiteral("Вставить")), 3);

    Widgets::SetScaleFactor(1.1);
    height = 31;
    MenuItemMeasure(item, width, height);
    EXPECT_EQ(height, 31) << "another density keeps the caller's height";
    Widgets::SetScaleFactor(1.0);
}

TEST_F(MenusTest, Style_DrawsAndSizesEveryItemOfAMenu_InstallSetsTheLibraryHooks)
{
    QMenu menu;
    menu.setStyle(MenuStyle());
    QAction *first = menu.addAction(QStringLiteral("Восстановить запись"));
    Widgets::SetActionTag(first, 49);
    menu.addSeparator();
    menu.addAction(QStringLiteral("Переименовать папку"));
    // Lays the menu out without showing it, so that actionGeometry has rectangles to give.
    menu.adjustSize();
    EXPECT_EQ(menu.actionGeometry(first).height(), 27);
    // At least, not exactly: a menu's rows all take the width of the widest one.
    EXPECT_GE(menu.actionGeometry(first).width(),
              QFontMetrics(Font(13)).horizontalAdvance(QStringLiteral("Восстановить запись")) + 88);
    const QImage shot = menu.grab().toImage();
    const QRect r = menu.actionGeometry(first);
    EXPECT_EQ(shot.pixelColor(r.left() + 2, r.center().y()), kBack);
    int red = 0;
    for (int x = r.left() + 24; x < r.right(); ++x)
        for (int y = r.top(); y <= r.bottom(); ++y)
            red += Near(shot.pixelColor(x, y), QColor(255, 0, 0)) ? 1 : 0;
    EXPECT_GT(red, 10);

    // Switched on first, so that finding it off afterwards proves that InstallMenuStyle did it.
    QApplication::setEffectEnabled(Qt::UI_AnimateMenu, true);
    InstallMenuStyle();
    EXPECT_FALSE(QApplication::isEffectEnabled(Qt::UI_AnimateMenu)) << "no opening animation";
    EXPECT_TRUE(MenuDrawHook);
    EXPECT_TRUE(MenuMeasureHook);
    EXPECT_NE(gShell.MenuPainter, nullptr);
    // Made after the install and given no style by hand. Pointers are compared, so MenuStyle() has
    // to return the same object at each call.
    QMenu later;
    later.addAction(QStringLiteral("Вырезать"));
    later.ensurePolished();
    EXPECT_EQ(later.style(), MenuStyle()) << "every menu gets the style";
}

} // namespace
