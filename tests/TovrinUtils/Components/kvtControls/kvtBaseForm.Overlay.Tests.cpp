/*
 * Checks an overlay that dims a widget, shows a card with a spinner or a percentage, and swallows
 * clicks until it is hidden. Time is driven by hand: Tick and Ticks advance the fixture's timers,
 * so fades and progress are checked at exact steps without waiting. A test shows the overlay over
 * a widget, ticks it to the wanted moment, then reads its state or the rendered pixels. The form
 * is the overlay's parent, so resetting Form in TearDown also deletes Over.
 */
#include "TovrinUtils/Components/kvtControls/kvtBaseForm.Overlay.h"

#include "kvtControlsTestSupport.h"

#include <memory>

namespace {

using namespace ControlsTest;

// A form of plain white content under a 40 px caption bar, with an overlay owned by the form.
class Overlay : public TControlsTest {
protected:
    void SetUp() override
    {
        TControlsTest::SetUp();
        Form = std::make_unique<QWidget>();
        Form->resize(600, 400);
        Form->setAutoFillBackground(true);
        QPalette palette = Form->palette();
        palette.setColor(QPalette::Window, Qt::white);
        Form->setPalette(palette);
        Caption = new QWidget(Form.get());
        Caption->setGeometry(0, 0, 600, 40);
        Caption->setAutoFillBackground(true);
        palette.setColor(QPalette::Window, QColor(40, 80, 160));
        Caption->setPalette(palette);
        Form->show();
        Over = new TkvtFormOverlay(Form.get());
    }
    void TearDown() override
    {
        Form.reset();
        TControlsTest::TearDown();
    }

    // Ten steps of 15 ms take the alpha from hidden to the full 255, so pixel checks have to come
    // after this.
    void FadeIn() { Ticks(10, 15); }

    std::unique_ptr<QWidget> Form;
    QWidget *Caption = nullptr;
    TkvtFormOverlay *Over = nullptr;
};

// With no caption exclusion the overlay fills the 600 x 400 form, which puts the card's centre at
// (300, 200). Without text the spinner alone sets the size: twice 48 is 96.
TEST_F(Overlay, Card_IsSquareForOneLineAndTallerForThree)
{
    Over->ShowOverlay(Form.get(), QStringLiteral("Загрузка"));
    const QRectF one = Over->CardRect();
    EXPECT_DOUBLE_EQ(one.width(), one.height());
    EXPECT_EQ(one.center(), QPointF(300, 200));

    Over->SetCaption(QStringLiteral("Загрузка заказов, изделий, материалов, операций и платежей выбранной страницы "
                                    "занимает некоторое время, подождите немного"));
    const QRectF three = Over->CardRect();
    EXPECT_GT(three.height(), one.height() + 20);
    EXPECT_GT(three.width(), three.height()) << "a long caption widens the card, not into a square";

    Over->SetCaption(QString());
    Over->ShowOverlay(Form.get());
    EXPECT_TRUE(Over->Caption().isEmpty());
    EXPECT_DOUBLE_EQ(Over->CardRect().width(), 2 * 48.0) << "the card is at least 96 px";
}

// The duration is in seconds and the ticks in milliseconds: 5000 ms of 10 s gives 50% and a sweep
// of 180 degrees. Past the end the value stays at 100%, and the sweep stops just short of a full
// 360.
TEST_F(Overlay, Progress_FillsTo359Point999DegreesAndOneHundredPercentAfterItsTime)
{
    Over->ShowOverlayProgress(Form.get(), 10, QStringLiteral("Выгрузка"));
    EXPECT_EQ(Over->PercentText(), QStringLiteral("0%"));
    EXPECT_DOUBLE_EQ(Over->SpinnerSweep(), 0);
    Tick(5000);
    EXPECT_EQ(Over->PercentText(), QStringLiteral("50%"));
    EXPECT_DOUBLE_EQ(Over->SpinnerSweep(), 180);
    Tick(5000);
    EXPECT_EQ(Over->PercentText(), QStringLiteral("100%"));
    EXPECT_DOUBLE_EQ(Over->SpinnerSweep(), 359.999);
    Tick(20000);
    EXPECT_EQ(Over->PercentText(), QStringLiteral("100%"));

    // Without a duration the arc keeps a fixed sweep of 290 and turns by 9 degrees a tick. This
    // local overlay is destroyed before its parent form, so the form does not delete it again.
    TkvtFormOverlay spinner(Form.get());
    spinner.ShowOverlay(Form.get(), QStringLiteral("Поиск"));
    EXPECT_TRUE(spinner.PercentText().isEmpty());
    EXPECT_DOUBLE_EQ(spinner.SpinnerSweep(), 290);
    const double angle = spinner.SpinnerAngle();
    Tick();
    EXPECT_DOUBLE_EQ(spinner.SpinnerAngle(), angle + 9);
}

// An unset name and sizes of zero or less leave the font and the radius at their defaults, while
// the colours are taken. The percent size is the font size plus 2: 13 gives 15 and 16 gives 18.
TEST_F(Overlay, Configure_TakesWhatIsGivenAndDerivesThePercentSize)
{
    Over->Configure(QString(), 0, Widgets::clRed, Widgets::clBlue, 0, 0, -1);
    EXPECT_EQ(Over->FontName, QStringLiteral("Segoe UI"));
    EXPECT_EQ(Over->FontSize, 13);
    EXPECT_EQ(Over->PercentFontSize, 15);
    EXPECT_EQ(Over->SpinnerColor, Widgets::clRed);
    EXPECT_EQ(Over->SpinnerBackColor, Widgets::clBlue);
    EXPECT_DOUBLE_EQ(Over->SpinnerRadius, 24);
    Over->Configure(QStringLiteral("Fira Sans"), 16, Widgets::clRed, Widgets::clBlue, 0, 30, 6);
    EXPECT_EQ(Over->PercentFontSize, 18);
    EXPECT_DOUBLE_EQ(Over->SpinnerDiameter(), 60);
    EXPECT_DOUBLE_EQ(Over->SpinnerThickness, 6);
}

// The 40 px caption is cut from the top, leaving 400 - 40 = 360 px covered. Clicks are swallowed
// in any case; OnCancelClick needs SetCancelEnabled and the left button.
TEST_F(Overlay, Covers_BelowTheCaptionSwallowingClicksThatCancelOnlyWhenEnabled)
{
    auto *button = new QWidget(Form.get());
    button->setGeometry(100, 100, 80, 30);
    button->show();
    Over->SetCaptionExclusion(Caption);
    Over->ShowOverlay(Form.get(), QStringLiteral("Загрузка"));
    EXPECT_EQ(Over->CoveredRect(), QRect(0, 40, 600, 360));
    EXPECT_EQ(Form->childAt(120, 110), Over->OverlayWidget()) << "presses over the content reach the overlay";
    EXPECT_EQ(Form->childAt(100, 20), Caption) << "the caption stays uncovered";

    int cancels = 0;
    Over->OnCancelClick = [&](QObject *ASender) {
        EXPECT_EQ(ASender, Over);
        ++cancels;
    };
    Click(Over->OverlayWidget(), QPoint(10, 10));
    EXPECT_EQ(cancels, 0);
    Over->SetCancelEnabled(true);
    Click(Over->OverlayWidget(), QPoint(10, 10));
    Click(Over->OverlayWidget(), QPoint(10, 10), Qt::RightButton);
    EXPECT_EQ(cancels, 1);

    // Qt stacks a new child above its siblings, so the overlay has to come to the front again or
    // this widget would take the presses.
    auto *later = new QWidget(Form.get());
    later->setGeometry(300, 300, 50, 50);
    later->show();
    EXPECT_EQ(Form->childAt(320, 320), Over->OverlayWidget()) << "a child made later stays covered";

    Form->resize(800, 500);
    EXPECT_EQ(Over->OverlayWidget()->geometry(), QRect(0, 40, 800, 460)) << "it follows its widget";
}

TEST_F(Overlay, Paint_DimsBelowTheCaptionOnlyAndDrawsTheCard)
{
    Over->SetCaptionExclusion(Caption);
    Over->ShowOverlay(Form.get(), QStringLiteral("Загрузка"));
    FadeIn();
    EXPECT_EQ(Over->Alpha(), 255);
    const QImage image = Render(*Form);
    EXPECT_EQ(QColor(image.pixel(300, 20)), QColor(40, 80, 160)) << "the caption is not dimmed";
    EXPECT_TRUE(Near(QColor(image.pixel(20, 380)), QColor(140, 140, 140))) << qPrintable(QColor(image.pixel(20, 380)).name());
    // CardRect is relative to the overlay, whose top lies 40 px down the form, so it is shifted
    // before reading a pixel of the form's image.
    const QRectF card = Over->CardRect().translated(0, 40);
    EXPECT_EQ(QColor(image.pixel(int(card.left()) + 8, int(card.bottom()) - 14)), QColor(Qt::white));
}

// The overlay counts as showing through nine fade-out ticks; the tenth hides it, drops the covered
// widget and stops the timer. Hiding it again, or showing it over a null widget, leaves it hidden.
TEST_F(Overlay, Hide_FadesOutInTenStepsThenForgetsTheWidget)
{
    Over->ShowOverlay(Form.get(), QStringLiteral("Загрузка"));
    FadeIn();
    Over->HideOverlay();
    for (int step = 1; step < 10; ++step) {
        Tick(15);
        EXPECT_TRUE(Over->IsShowing()) << step;
    }
    Tick(15);
    EXPECT_FALSE(Over->IsShowing());
    EXPECT_EQ(Over->CoveredWidget(), nullptr);
    EXPECT_FALSE(Over->OverlayWidget()->isVisible());
    EXPECT_EQ(Timers.Active(), 0) << "no timer runs for a hidden overlay";

    Over->HideOverlay();
    Over->ShowOverlay(nullptr, QStringLiteral("ничего"));
    EXPECT_FALSE(Over->IsShowing());
    Over->ShowOverlay(Form.get());
    Tick(15);
    // No tick passes between hiding and showing, so the fade-out must be turned round here;
    // otherwise its last step would hide the overlay that was just asked for.
    Over->HideOverlay();
    Over->ShowOverlay(Form.get());
    Ticks(10, 15);
    EXPECT_TRUE(Over->IsShowing()) << "showing again during the fade-out cancels the hide";
    EXPECT_EQ(Over->Alpha(), 255);
}

// The panel dies in the middle of the fade-in. CoveredWidget must be null at once, the overlay
// must end by itself within the next ticks, and later calls must neither reach the dead panel nor
// start a timer.
TEST_F(Overlay, CoveredWidgetDestroyedWhileShownIsNeverTouchedAgain)
{
    auto *panel = new QWidget(Form.get());
    panel->setGeometry(0, 0, 300, 300);
    panel->show();
    auto *overlay = new TkvtFormOverlay(Form.get());
    overlay->SetCaptionExclusion(Caption);
    overlay->ShowOverlay(panel, QStringLiteral("Загрузка"));
    Tick(15);
    delete panel;
    EXPECT_EQ(overlay->CoveredWidget(), nullptr);
    Ticks(20, 15);
    EXPECT_FALSE(overlay->IsShowing());
    overlay->SetCaption(QStringLiteral("после"));
    overlay->HideOverlay();
    overlay->Configure(QString(), 14, 0, 0, 0, 0, 0);
    EXPECT_EQ(Timers.Active(), 0);
    delete overlay;
}

TEST_F(Overlay, ShowOn_MakesAnOverlayOwnedByItsWidget)
{
    QPointer<TkvtFormOverlay> overlay = TkvtFormOverlay::ShowOn(Form.get(), QStringLiteral("Сохранение"));
    ASSERT_TRUE(overlay);
    EXPECT_TRUE(overlay->IsShowing());
    EXPECT_EQ(overlay->parent(), Form.get());
    // The caller never deletes the overlay: it goes with its parent form, and the QPointer then
    // turns null.
    Form.reset();
    EXPECT_FALSE(overlay);
}

} // namespace
