/*
 * Checks TkvtLabel: its drawing, the limits of its settings, its marquee styles, its automatic
 * size and the style it takes from the manager. Drawing is checked by rendering the label over a
 * known parent colour and looking for pixels that differ. Animation is driven by hand with Tick,
 * so each test advances in exact timer steps and reads the state after them. In the marquee tests
 * caption, style and speed are set before StartMarquee.
 */
#include "TovrinUtils/Components/kvtControls/kvtLabel.h"

#include "kvtControlsTestSupport.h"

#include <QFontMetricsF>

#include <memory>

namespace {

using namespace ControlsTest;

// Close to none of the colours the tests draw with, so a pixel of this colour means that the label
// left it untouched.
const QColor kParentColor(200, 220, 240);

class Label : public TControlsTest {
protected:
    void SetUp() override
    {
        TControlsTest::SetUp();
        Parent = std::make_unique<QWidget>();
        Parent->resize(500, 200);
        // Without this the parent would not paint its palette colour as its background.
        Parent->setAutoFillBackground(true);
        QPalette palette = Parent->palette();
        palette.setColor(QPalette::Window, kParentColor);
        Parent->setPalette(palette);
        Parent->show();
        L = new TkvtLabel(Parent.get());
        // The parent is already visible, and Qt does not show a child added later by itself.
        L->show();
    }
    void TearDown() override
    {
        Parent.reset();
        TControlsTest::TearDown();
    }
    // The label as it shows over its parent.
    QImage Picture() const
    {
        QImage image(L->size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(kParentColor);
        // DrawChildren alone leaves out the window background, so the parent colour filled in
        // above stays wherever the label draws nothing.
        L->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        return image;
    }
    void Typewriter(const QString &ACaption)
    {
        L->SetCaption(ACaption);
        L->Marquee().SetStyle(TMarqueeStyle::msTypewriter);
        L->StartMarquee();
    }

    std::unique_ptr<QWidget> Parent;
    TkvtLabel *L = nullptr;
};

TEST_F(Label, NewLabel_ShowsItsNameAtTheLeftVerticallyCentredOnTheParent)
{
    EXPECT_EQ(L->Caption(), QStringLiteral("TkvtLabel"));
    EXPECT_EQ(L->size(), QSize(200, 24));
    EXPECT_EQ(L->focusPolicy(), Qt::NoFocus);
    const QImage image = Picture();
    // The top right corner is far from the left-aligned text, so it shows the background alone.
    EXPECT_EQ(QColor(image.pixel(199, 0)), kParentColor) << "transparent: the parent shows";
    const QRect ink = InkBounds(image, kParentColor);
    ASSERT_FALSE(ink.isEmpty());
    // The text starts 2 pixels in, and the glyph's own side bearing may add a little. Vertically
    // the ink must be centred near 12, half of the height of 24.
    EXPECT_GE(ink.left(), 2);
    EXPECT_LE(ink.left(), 4);
    EXPECT_LE(qAbs((ink.top() + ink.bottom()) / 2 - 12), 2);
}

TEST_F(Label, Settings_ClampAsTheirSettersSay)
{
    // Values out of range are moved to the nearest limit, not refused: a width of 0 becomes 1, a
    // blur of 25 becomes 20 and a gap of 900 becomes 500.
    L->Border().SetWidth(0);
    L->Border().SetCornerRadius(-2);
    L->Shadow().SetBlur(25);
    L->Marquee().SetSpeed(0);
    L->Marquee().SetGap(900);
    L->Marquee().SetDelay(-5);
    L->SetPaddingH(-1);
    EXPECT_EQ(L->Border().Width(), 1);
    EXPECT_EQ(L->Border().CornerRadius(), 0);
    EXPECT_EQ(L->Shadow().Blur(), 20);
    EXPECT_EQ(L->Marquee().Speed(), 1);
    EXPECT_EQ(L->Marquee().Gap(), 500);
    EXPECT_EQ(L->Marquee().Delay(), 0);
    EXPECT_EQ(L->PaddingH(), 0);
    L->Marquee().SetSpeed(200);
    // A higher speed means a shorter timer interval: in these tests speeds of 50, 100 and 200 give
    // 75, 50 and 10 ms.
    EXPECT_EQ(L->AnimationInterval(), 10);
    L->Marquee().SetSpeed(50);
    EXPECT_EQ(L->AnimationInterval(), 75);
}

TEST_F(Label, Typewriter_WaitsTypesShowsTheWholeTextOneTickAndStartsAgain)
{
    Typewriter(QStringLiteral("Чек"));
    EXPECT_EQ(Timers.LastIntervalMs(), 75);
    int empty = 0;
    // The count stops the loop if no letter ever comes, so a fault fails the test and does not
    // hang it.
    while (L->VisibleText().isEmpty() && empty < 100) {
        Tick(75);
        ++empty;
    }
    // 13 ticks make 975 ms, still short of 1000, so the 14th completes the delay and the 15th
    // types the first letter.
    EXPECT_EQ(empty, 15) << "1000 ms of delay in 75 ms ticks, then the first letter";
    EXPECT_EQ(L->VisibleText(), QStringLiteral("Ч"));
    Tick(75);
    EXPECT_EQ(L->VisibleText(), QStringLiteral("Че"));
    Tick(75);
    EXPECT_EQ(L->VisibleText(), QStringLiteral("Чек"));
    Tick(75);
    EXPECT_TRUE(L->VisibleText().isEmpty()) << "complete for one tick only";
    // The tick that emptied the text is not part of the new delay. 13 + 1 ticks stay empty and the
    // 15th types again, as in the first cycle.
    Ticks(13, 75);
    EXPECT_TRUE(L->VisibleText().isEmpty());
    Tick(75);
    EXPECT_TRUE(L->VisibleText().isEmpty());
    Tick(75);
    EXPECT_EQ(L->VisibleText(), QStringLiteral("Ч")) << "the next cycle";

    L->StopMarquee();
    EXPECT_FALSE(L->IsAnimating());
    // Stopping in the middle of typing brings the whole caption back.
    EXPECT_EQ(L->VisibleText(), QStringLiteral("Чек"));
}

TEST_F(Label, Continuous_MovesBySpeedOverFiftyAndWrapsAfterTheGap)
{
    L->SetCaption(QStringLiteral("Бегущая строка"));
    L->Marquee().SetDelay(0);
    L->Marquee().SetSpeed(200);
    L->Marquee().SetStyle(TMarqueeStyle::msContinuous);
    L->StartMarquee();
    // The text enters from the right edge, at the label's width of 200, and moves by speed / 50 =
    // 4 pixels a tick.
    EXPECT_FLOAT_EQ(L->MarqueeOffset(), 200);
    Tick(10);
    EXPECT_FLOAT_EQ(L->MarqueeOffset(), 196);
    const int wrapAt = L->TextWidth() + L->Marquee().Gap();
    int ticks = 0;
    // Runs until the offset has passed the text width plus the gap on the left and jumps back to
    // 200; the upper bound ends the loop on that jump.
    while (L->MarqueeOffset() >= -float(wrapAt) && L->MarqueeOffset() < 200 && ticks < 1000) {
        Tick(10);
        ++ticks;
    }
    EXPECT_FLOAT_EQ(L->MarqueeOffset(), 200) << "back at the right edge";

    Enter(L);
    EXPECT_TRUE(L->IsPaused());
    // The pointer over the label freezes the offset, and after it leaves the text goes on from the
    // same place, without a restart or a new delay.
    const float paused = L->MarqueeOffset();
    Ticks(5, 10);
    EXPECT_FLOAT_EQ(L->MarqueeOffset(), paused);
    Leave(L);
    Tick(10);
    EXPECT_FLOAT_EQ(L->MarqueeOffset(), paused - 4);
}

TEST_F(Label, Bounce_WaitsTheDelayAtEachEnd)
{
    L->SetCaption(QStringLiteral("Отскок"));
    L->Marquee().SetDelay(150);
    L->Marquee().SetSpeed(100);
    L->Marquee().SetStyle(TMarqueeStyle::msBounce);
    L->StartMarquee();
    const int interval = L->AnimationInterval();
    EXPECT_EQ(interval, 50);
    // Both ends keep a margin of 2 pixels, so the text travels from 2 to the width less the text
    // and 2. A delay of 150 ms is three ticks of 50, and speed 100 moves 2 pixels a tick.
    const float upper = float(200 - L->TextWidth() - 2);
    Ticks(3, interval);
    EXPECT_FLOAT_EQ(L->MarqueeOffset(), 2) << "waiting at the start";
    Tick(interval);
    EXPECT_FLOAT_EQ(L->MarqueeOffset(), 4);
    int ticks = 0;
    while (L->MarqueeOffset() < upper && ticks < 1000) {
        Tick(interval);
        ++ticks;
    }
    // The offset stops exactly at the end even when the distance is not a multiple of the step,
    // and the delay counter starts from zero there.
    EXPECT_FLOAT_EQ(L->MarqueeOffset(), upper);
    EXPECT_EQ(L->DelayCounter(), 0);
    Ticks(3, interval);
    EXPECT_FLOAT_EQ(L->MarqueeOffset(), upper) << "waiting at the far end";
    Tick(interval);
    EXPECT_FLOAT_EQ(L->MarqueeOffset(), upper - 2);
}

TEST_F(Label, Fade_TakesThirtyTicksAtTheDefaultSpeed)
{
    L->Marquee().SetDelay(0);
    L->Marquee().SetStyle(TMarqueeStyle::msFadeInOut);
    L->StartMarquee();
    EXPECT_FLOAT_EQ(L->FadeAlpha(), 0);
    int ticks = 0;
    while (L->FadeAlpha() < 1 && ticks < 100) {
        Tick(75);
        ++ticks;
    }
    // About 1/30 of the opacity is added per tick; one tick of slack allows for the rounding of
    // the summed fractions.
    EXPECT_NEAR(ticks, 30, 1);
    Tick(75);
    EXPECT_LT(L->FadeAlpha(), 1) << "and back";
}

TEST_F(Label, Shadow_DrawsUnderTheTextButNotForBlanks)
{
    L->Font().SetSize(16);
    L->resize(300, 40);
    const QImage plain = Picture();
    L->Shadow().SetEnabled(true);
    L->Shadow().SetColor(Widgets::clRed);
    L->Shadow().SetOpacity(255);
    L->Shadow().SetBlur(2);
    L->Shadow().SetOffsetX(3);
    L->Shadow().SetOffsetY(3);
    const QImage shadowed = Picture();
    EXPECT_NE(shadowed, plain);
    int reddish = 0;
    for (int y = 0; y < shadowed.height(); ++y)
        for (int x = 0; x < shadowed.width(); ++x) {
            const QColor c(shadowed.pixel(x, y));
            // Adds one for each pixel whose red clearly exceeds its blue. The parent colour has
            // less red than blue, so the background never counts.
            reddish += c.red() > c.blue() + 60;
        }
    EXPECT_GT(reddish, 20);

    L->SetCaption(QStringLiteral("     "));
    const QImage blanks = Picture();
    L->Shadow().SetEnabled(false);
    // A caption of blanks must give the same image with the shadow on and off.
    EXPECT_EQ(blanks, Picture());
}

TEST_F(Label, BorderAndFill_FollowTheirSettings)
{
    // With no text, what is drawn can only be the fill and the border.
    L->SetCaption(QString());
    L->SetTransparent(false);
    L->SetColor(Widgets::clWhite);
    L->Border().SetEnabled(true);
    L->Border().SetColor(Widgets::clBlue);
    L->Border().SetCornerRadius(8);
    const QImage image = Picture();
    EXPECT_EQ(QColor(image.pixel(100, 12)), QColor(Qt::white));
    // The edge pixel may be blended with its neighbours by antialiasing, hence the wide tolerance.
    EXPECT_TRUE(Near(QColor(image.pixel(100, 0)), QColor(Qt::blue), 130));
    EXPECT_EQ(QColor(image.pixel(0, 0)), kParentColor) << "the rounded corner shows the parent";
}

TEST_F(Label, AutoSize_FitsTheTextAndKeepsTheWidthWhenWrapping)
{
    L->SetCaption(QStringLiteral("Короткий"));
    L->SetAutoSize(true);
    // The 4 is a margin of 2 pixels on each side, in width and in height.
    EXPECT_EQ(L->width(), L->TextWidth() + 4);
    EXPECT_EQ(L->height(), L->TextHeight() + 4);

    L->resize(120, L->height());
    L->SetWordWrap(true);
    L->SetCaption(QStringLiteral("Номер заказа на чеке занимает несколько строк"));
    const int line = int(std::ceil(QFontMetricsF(L->Font().ToQFont()).height()));
    EXPECT_EQ(L->width(), 120);
    // More than two line heights means that the caption was broken into at least three lines at
    // the fixed width of 120.
    EXPECT_GT(L->TextHeight(), 2 * line);
    EXPECT_EQ(L->height(), L->TextHeight() + 4);
}

TEST_F(Label, Caption_IsPlainText)
{
    L->SetCaption(QStringLiteral("<b>Ошибка</b>"));
    // The width is that of the string with its tags; read as rich text, it would measure only the
    // word between them.
    EXPECT_EQ(L->TextWidth(), int(std::ceil(QFontMetricsF(L->Font().ToQFont()).horizontalAdvance(L->Caption()))));
}

TEST_F(Label, ManagerStyle_RegistersTakesTheStyleAndFollowsItsChanges)
{
    // A reference to the manager's own style, so the edits below reach registered labels without
    // being assigned again.
    TkvtLabelSettings &style = Manager().LabelStyle();
    style.Font().SetSize(14);
    style.Font().SetColor(Widgets::clRed);
    style.Shadow().SetEnabled(true);
    style.Shadow().SetBlur(5);
    L->SetUseManagerStyle(true);
    EXPECT_TRUE(Manager().IsRegistered(L));
    EXPECT_EQ(L->Font().Size(), 14);
    EXPECT_EQ(L->Font().Color(), Widgets::clRed);
    EXPECT_TRUE(L->Shadow().Enabled());
    EXPECT_EQ(L->Shadow().Blur(), 5);

    style.Font().SetSize(18);
    EXPECT_EQ(L->Font().Size(), 18);
    style.Font().SetName(QString());
    EXPECT_EQ(L->Font().Name(), QStringLiteral("Segoe UI")) << "an empty name is not taken";

    L->SetUseManagerStyle(false);
    EXPECT_FALSE(Manager().IsRegistered(L));
    style.Font().SetSize(22);
    // Leaving the manager stops the updates but does not undo them: the size stays at the last one
    // taken, 18, and not 22.
    EXPECT_EQ(L->Font().Size(), 18);

    auto *loaded = new TkvtLabel(Parent.get());
    loaded->BeginLoading();
    loaded->SetUseManagerStyle(true);
    EXPECT_FALSE(Manager().IsRegistered(loaded)) << "registers after loading";
    loaded->Loaded();
    EXPECT_TRUE(Manager().IsRegistered(loaded));
    delete loaded;
    // L left the manager above, so a count of zero shows that destroying a registered label
    // removes it.
    EXPECT_EQ(Manager().RegisteredCount(), 0);
}

} // namespace
