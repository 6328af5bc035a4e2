/*
 * Drives the speed button from outside and checks what it reports and paints: initial values,
 * state priority, limits, groups, toggling, themes, animation, ripple, shapes and icons. The
 * fixture holds a visible 400 x 200 parent widget for each test, and Make() puts buttons on it.
 * Mouse input comes from helpers such as Enter, Press, Release and Click, and the animation tests
 * advance by calling Tick and counting the steps. Tests that look at hover colours in a painted
 * image switch the animation off first.
 */
#include "TovrinUtils/Components/kvtControls/kvtSpeedButton.h"

#include "kvtControlsTestSupport.h"

#include <QLineEdit>

#include <memory>

namespace {

using namespace ControlsTest;
using Widgets::RGBColor;
using TButtonStyle = kvtSpeedButton::TButtonStyle;

class SpeedButton : public TControlsTest {
protected:
    void SetUp() override
    {
        // The base fixture is set up before the parent widget is made, and TearDown goes the other
        // way round, so the parent and its buttons live wholly inside what the base sets up.
        TControlsTest::SetUp();
        Parent = std::make_unique<QWidget>();
        Parent->resize(400, 200);
        Parent->show();
    }
    void TearDown() override
    {
        Parent.reset();
        TControlsTest::TearDown();
    }
    // The parent widget owns the button, so tests keep a plain pointer and need not delete it. The
    // explicit show() matters: Qt leaves a child hidden when it is added to a parent that is
    // already visible.
    TkvtSpeedButton *Make()
    {
        auto *button = new TkvtSpeedButton(Parent.get());
        button->show();
        return button;
    }
    std::unique_ptr<QWidget> Parent;
};

TEST_F(SpeedButton, NewButton_HasThePartsInitialValues)
{
    TkvtSpeedButton *button = Make();
    EXPECT_EQ(button->size(), QSize(160, 40));
    EXPECT_EQ(button->BorderRadius(), 10);
    EXPECT_EQ(button->Theme(), TSpeedButtonTheme::sbtLight);
    EXPECT_EQ(button->NormalColors().TextColor(), RGBColor(0x333333));
    EXPECT_EQ(button->CheckedColors().StartColor(), RGBColor(0xB0E0FF));
    EXPECT_EQ(button->focusPolicy(), Qt::NoFocus);
    // These 150 ms are what the transition test counts as ten ticks.
    EXPECT_EQ(button->Animation().Duration(), 150);
    EXPECT_TRUE(button->UseGlobalSettings());
}

TEST_F(SpeedButton, State_FollowsItsPriority)
{
    // Several inputs are true at once in a row, and Expected names the one that must win. The
    // order is Disabled, Checked (only in toggle mode), Pressed (by the mouse or by Down), Hover,
    // Normal.
    struct TCase {
        const char *Name;
        bool Enabled, Toggle, Checked, Pressed, Down, Hovered;
        TSpeedButtonState Expected;
    };
    const TCase cases[] = {
        {"disabled beats everything", false, true, true, true, true, true, TSpeedButtonState::Disabled},
        {"checked toggle beats pressed", true, true, true, true, true, true, TSpeedButtonState::Checked},
        {"checked without toggle mode is not shown", true, false, true, false, false, false, TSpeedButtonState::Normal},
        {"down shows pressed", true, false, false, false, true, true, TSpeedButtonState::Pressed},
        {"pressed beats hovered", true, false, false, true, false, true, TSpeedButtonState::Pressed},
        {"hovered", true, false, false, false, false, true, TSpeedButtonState::Hover},
        {"idle", true, false, false, false, false, false, TSpeedButtonState::Normal},
    };
    for (const TCase &c : cases) {
        TkvtSpeedButton *button = Make();
        button->Animation().SetEnabled(false);
        button->SetButtonMode(c.Toggle ? TButtonMode::bmToggle : TButtonMode::bmNormal);
        // The mode is set before Checked because switching to bmNormal clears Checked. The third
        // row needs Checked set in normal mode to show that the state ignores it there.
        button->SetChecked(c.Checked);
        button->SetDown(c.Down);
        if (c.Hovered)
            Enter(button);
        if (c.Pressed)
            Press(button, QPoint(10, 10));
        // Disabling comes last because a disabled Qt widget takes no mouse presses. The first row
        // is therefore already hovered, pressed, down and checked when it is disabled.
        button->setEnabled(c.Enabled);
        EXPECT_EQ(button->State(), c.Expected) << c.Name;
        // Deleting a child also takes it off its parent's list, so each row starts without the
        // previous button and the parent does not delete it again.
        delete button;
    }
}

TEST_F(SpeedButton, Badge_ShowsItsValueOrTextWithinItsLimits)
{
    TBadgeSettings badge;
    // Above 99 the badge shows "99+", so 100 is the first value to be shortened. Zero and negative
    // values show nothing.
    const std::pair<int, const char *> values[] = {{150, "99+"}, {100, "99+"}, {99, "99"}, {1, "1"}, {0, ""}, {-3, ""}};
    for (auto [value, text] : values) {
        badge.SetValue(value);
        EXPECT_EQ(badge.DisplayText(), QString::fromLatin1(text)) << value;
    }
    // The last value set was -3, so a negative value is stored as 0 and not only hidden.
    EXPECT_EQ(badge.Value(), 0);
    // The value is still 0 here, which alone would show nothing, so the text takes precedence over
    // the number.
    badge.SetText(QStringLiteral("new"));
    EXPECT_EQ(badge.DisplayText(), QStringLiteral("new"));
    // The size is held between 12 and 32: 40 becomes 32 and 5 becomes 12.
    badge.SetSize(40);
    EXPECT_EQ(badge.Size(), 32);
    badge.SetSize(5);
    EXPECT_EQ(badge.Size(), 12);

    TButtonAnimationSettings animation;
    // The duration is held between 50 and 1000 ms. A value outside is moved to the nearer limit,
    // not rejected.
    animation.SetDuration(10);
    EXPECT_EQ(animation.Duration(), 50);
    animation.SetDuration(5000);
    EXPECT_EQ(animation.Duration(), 1000);
    TkvtSpeedButton *button = Make();
    // Each setter gets a value outside its range and must store the nearest limit: 100 becomes 32,
    // a width of 0 becomes 1, -1 and -4 become 0, and a blur of 20 becomes 10.
    button->SetCheckMarkSize(100);
    button->SetCheckMarkWidth(0);
    button->SetCheckMarkMargin(-1);
    button->SetBorderRadius(-4);
    button->SetRippleBlurAmount(20);
    EXPECT_EQ(button->CheckMarkSize(), 32);
    EXPECT_EQ(button->CheckMarkWidth(), 1);
    EXPECT_EQ(button->CheckMarkMargin(), 0);
    EXPECT_EQ(button->BorderRadius(), 0);
    EXPECT_FLOAT_EQ(button->RippleBlurAmount(), 10);
}

TEST_F(SpeedButton, Group_ADownButtonReleasesTheOthersOfItsParent)
{
    TkvtSpeedButton *a = Make(), *b = Make(), *c = Make();
    for (TkvtSpeedButton *button : {a, b, c})
        button->SetGroupIndex(1);
    auto other = std::make_unique<QWidget>();
    auto *elsewhere = new TkvtSpeedButton(other.get());
    elsewhere->SetGroupIndex(1);
    // This button has the same group index but another parent. It goes down before a does, so both
    // a's SetDown and the later click on b have the chance to release it wrongly.
    elsewhere->SetDown(true);
    a->SetDown(true);
    int clicks = 0;
    b->OnClick = [&](QObject *ASender) {
        EXPECT_EQ(ASender, b);
        ++clicks;
    };

    // The button a is down at this point, so the click must both press b and release a.
    Click(b, QPoint(20, 20));
    EXPECT_EQ(clicks, 1);
    EXPECT_FALSE(a->Down());
    EXPECT_TRUE(b->Down());
    EXPECT_FALSE(c->Down());
    EXPECT_TRUE(elsewhere->Down()) << "another parent's group is its own";
    Click(b, QPoint(20, 20));
    EXPECT_TRUE(b->Down()) << "a second click keeps it down";
    // With AllowAllUp the click that would otherwise leave b down lets it up, and the group has no
    // button down.
    b->SetAllowAllUp(true);
    Click(b, QPoint(20, 20));
    EXPECT_FALSE(b->Down());

    Press(c, QPoint(20, 20));
    // The press lands on the button, but x = 500 is far beyond its width of 160.
    Release(c, QPoint(500, 20));
    EXPECT_FALSE(c->Down()) << "a release outside the button is no click";
}

TEST_F(SpeedButton, ToggleMode_FlipsCheckedAndNormalModeClearsIt)
{
    TkvtSpeedButton *button = Make();
    button->SetButtonMode(TButtonMode::bmToggle);
    int clicks = 0;
    button->OnClick = [&](QObject *) { ++clicks; };
    // Click() flips Checked and raises OnClick, while Toggle() only flips Checked. The counter
    // tells the two apart.
    button->Click();
    EXPECT_TRUE(button->Checked());
    button->Toggle();
    EXPECT_FALSE(button->Checked());
    EXPECT_EQ(clicks, 1) << "Toggle raises no click";
    // Checked is turned on again so that the change to normal mode has something to clear.
    button->Toggle();
    button->SetButtonMode(TButtonMode::bmNormal);
    EXPECT_FALSE(button->Checked());
}

TEST_F(SpeedButton, Themes_AColourChangeMakesItCustomAndAPresetRestoresAllSix)
{
    TkvtSpeedButton *button = Make();
    // Changing one colour in one of the sets is enough to turn the theme into sbtCustom.
    button->HoverColors().SetStartColor(Widgets::clRed);
    EXPECT_EQ(button->Theme(), TSpeedButtonTheme::sbtCustom);
    button->ApplyPresetTheme(TSpeedButtonTheme::sbtBlue);
    EXPECT_EQ(button->Theme(), TSpeedButtonTheme::sbtBlue);
    EXPECT_EQ(button->HoverColors().StartColor(), RGBColor(0x4DA8FF));
    EXPECT_EQ(button->NormalColors().BorderColor(), RGBColor(0x0070E0));
    EXPECT_EQ(button->DisabledColors().TextColor(), RGBColor(0xD0E0F0));
    EXPECT_EQ(button->DisabledColors().IconColor(), RGBColor(0xD0E0F0));
    EXPECT_EQ(button->FocusedColors().BorderColor(), RGBColor(0x00B0FF));
    EXPECT_EQ(button->CheckedColors().EndColor(), RGBColor(0x2090FF));
    // The colour expected next is the one left by the blue preset, so choosing sbtCustom changes
    // the theme's name alone.
    button->SetTheme(TSpeedButtonTheme::sbtCustom);
    EXPECT_EQ(button->NormalColors().StartColor(), RGBColor(0x3399FF)) << "custom changes no colour";

    // This button lives on the stack and is destroyed at the end of the test, before the parent,
    // so the parent never tries to delete it. It stays in the loading state throughout, and its
    // white start colour is not replaced by the dark preset.
    TkvtSpeedButton loading(Parent.get());
    loading.BeginLoading();
    loading.SetTheme(TSpeedButtonTheme::sbtDark);
    EXPECT_EQ(loading.Theme(), TSpeedButtonTheme::sbtDark);
    EXPECT_EQ(loading.NormalColors().StartColor(), RGBColor(0xFFFFFF)) << "while loading the theme is only stored";
}

TEST_F(SpeedButton, Transition_TakesTenTicksAtTheDefaultDuration)
{
    TkvtSpeedButton *button = Make();
    Enter(button);
    EXPECT_EQ(button->AnimationProgress(), 0);
    int ticks = 0;
    // The limit of 100 ends the loop with a failed count if the progress never reaches 1.
    while (button->AnimationProgress() < 1 && ticks < 100) {
        Tick();
        ++ticks;
    }
    EXPECT_EQ(ticks, 10);
    EXPECT_TRUE(button->DisplayColors().SameColors(button->HoverColors()));
    // The transition stops its timer by itself, so an idle button costs no ticks.
    EXPECT_EQ(Timers.Active(), 0);

    Leave(button);
    // Five of the ten ticks bring the fade back to normal half way. Its red must lie strictly
    // between both ends, which a jump to either colour would fail.
    Ticks(5);
    const QColor halfway = Widgets::ColorToQColor(button->DisplayColors().EndColor());
    const QColor hover = Widgets::ColorToQColor(button->HoverColors().EndColor());
    const QColor normal = Widgets::ColorToQColor(button->NormalColors().EndColor());
    EXPECT_GT(halfway.red(), hover.red());
    EXPECT_LT(halfway.red(), normal.red());
}

TEST_F(SpeedButton, Ripple_GrowsAndFadesFromThePressUntilItEnds)
{
    TkvtSpeedButton *button = Make();
    Press(button, QPoint(30, 20));
    EXPECT_TRUE(button->IsRippleActive());
    EXPECT_FLOAT_EQ(button->RippleAlpha(), 80);
    Tick();
    EXPECT_FLOAT_EQ(button->RippleRadius(), 12);
    EXPECT_FLOAT_EQ(button->RippleAlpha(), 78);
    // The count starts at 1 for the tick made above. The diagonal is sqrt(160² + 40²), about
    // 164.9: 13 ticks give a radius of 156, still inside, and the 14th gives 168 and ends the
    // ripple.
    int ticks = 1;
    while (button->IsRippleActive() && ticks < 100) {
        Tick();
        ++ticks;
    }
    EXPECT_EQ(ticks, 14) << "12 px a tick until past the diagonal of 160 x 40 (165)";
    button->SetRippleEnabled(false);
    Press(button, QPoint(30, 20));
    EXPECT_FALSE(button->IsRippleActive());
}

TEST_F(SpeedButton, Flat_ShowsNeitherFillNorBorderUntilHovered)
{
    QPalette palette = Parent->palette();
    // The parent's window colour is the same green that is given to Render, so a pixel the button
    // leaves unpainted reads exactly (10, 200, 10).
    palette.setColor(QPalette::Window, QColor(10, 200, 10));
    Parent->setPalette(palette);
    TkvtSpeedButton *button = Make();
    button->SetButtonStyle(TButtonStyle::bsRect);
    button->SetFlat(true);
    // Without the animation the hover colours are there right after Enter, and the second image
    // needs no ticks.
    button->Animation().SetEnabled(false);
    const QImage idle = Render(*button, QColor(10, 200, 10));
    // The point (80, 35) lies in the fill near the bottom, and (0, 20) on the left edge, where the
    // border is drawn.
    EXPECT_EQ(QColor(idle.pixel(80, 35)), QColor(10, 200, 10));
    EXPECT_EQ(QColor(idle.pixel(0, 20)), QColor(10, 200, 10));
    Enter(button);
    const QImage hovered = Render(*button, QColor(10, 200, 10));
    EXPECT_TRUE(Near(QColor(hovered.pixel(80, 35)), QColor(0xE8E8E8), 12));
    EXPECT_TRUE(Near(QColor(hovered.pixel(0, 20)), QColor(0xA0A0A0), 40));
}

TEST_F(SpeedButton, Circle_TakesItsWidthAsHeight)
{
    TkvtSpeedButton *button = Make();
    button->SetButtonStyle(TButtonStyle::bsCircle);
    // The requested height of 30 is replaced by the width of 80 for a circle. The pill below keeps
    // the 30.
    button->SetBounds(10, 10, 80, 30);
    EXPECT_EQ(button->geometry(), QRect(10, 10, 80, 80));
    button->SetButtonStyle(TButtonStyle::bsPill);
    button->SetBounds(10, 10, 80, 30);
    EXPECT_EQ(button->geometry(), QRect(10, 10, 80, 30));
}

TEST_F(SpeedButton, Click_LeavesTheFocusWhereItIs)
{
    auto *edit = new QLineEdit(Parent.get());
    edit->show();
    Parent->activateWindow();
    edit->setFocus();
    QCoreApplication::processEvents();
    // The focus must really be on the edit before the click, or the last check would prove
    // nothing. processEvents lets the window activation take effect first.
    ASSERT_EQ(QApplication::focusWidget(), edit);
    TkvtSpeedButton *button = Make();
    Click(button, QPoint(20, 20));
    EXPECT_EQ(QApplication::focusWidget(), edit);
}

TEST_F(SpeedButton, Icon_DrawsFromItsListAndForgetsADestroyedList)
{
    auto list = std::make_unique<Widgets::TImageList>(16, 16);
    list->AddSvg(R"(<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16"><rect width="16" height="16" fill="#0000ff"/></svg>)");
    TkvtSpeedButton *button = Make();
    button->Icon().SetImageList(list.get());
    button->Icon().SetImageIndex(0);
    const QImage image = Render(*button);
    // The offsets 4 + 1 + 4 put the icon's left edge at x = 9, and 8 more reach the middle of its
    // 16 px width. The row 20 is half the button's height.
    EXPECT_EQ(QColor(image.pixel(4 + 1 + 4 + 8, 20)), QColor(Qt::blue)) << "left, after the content margin and spacing";
    // The list dies before the button. The icon must then read null, and the last Render shows
    // that painting copes with the missing list.
    list.reset();
    EXPECT_EQ(button->Icon().ImageList(), nullptr);
    Render(*button);
}

TEST_F(SpeedButton, Loaded_TakesTheManagersRippleChoice)
{
    Manager().Animation().SetRippleEnabled(false);
    TkvtSpeedButton *button = Make();
    // The manager's choice was made before the button existed, yet the button keeps its own value
    // until Loaded() is called. Calling Loaded() again picks up the new scale factor.
    EXPECT_TRUE(button->RippleEnabled());
    button->Loaded();
    EXPECT_FALSE(button->RippleEnabled());
    Widgets::SetScaleFactor(1.5);
    button->Loaded();
    EXPECT_FLOAT_EQ(button->ScaleFactor(), 1.5f);
}

} // namespace
