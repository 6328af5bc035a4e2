/*
 * Checks radio buttons that exclude each other when they share both an owner and a group name,
 * compared without case. The fixture stacks buttons in one active window, which the keyboard tests
 * need for focus, and counts OnChange per button. Tests set up a checked state, clear the counts
 * and then act, so the counts show what the action alone raised.
 */
#include "TovrinUtils/Components/kvtControls/kvtRadioButton.h"

#include "kvtControlsTestSupport.h"

#include <QAction>

#include <map>
#include <memory>

namespace {

using namespace ControlsTest;

class RadioButton : public TControlsTest {
protected:
    void SetUp() override
    {
        TControlsTest::SetUp();
        Window = std::make_unique<QWidget>();
        Window->resize(400, 400);
        Window->show();
        Window->activateWindow();
        QApplication::setActiveWindow(Window.get());
    }
    void TearDown() override
    {
        Window.reset();
        TControlsTest::TearDown();
    }
    // The Qt parent is the same window for every button; AOwner changes just the component owner,
    // which is what separates groups of equal name. Count moves each button 30 down, so the 24
    // high buttons never overlap.
    TkvtRadioButton *Make(const QString &AGroup, Widgets::TComponent *AOwner = nullptr)
    {
        auto *button = new TkvtRadioButton(Window.get(), AOwner ? AOwner : &Owner);
        button->setGeometry(10, 10 + 30 * Count++, 200, 24);
        button->SetGroupName(AGroup);
        button->OnChange = [this](QObject *ASender) { ++Changes[ASender]; };
        button->show();
        return button;
    }

    Widgets::TComponent Owner;
    std::unique_ptr<QWidget> Window;
    // Reading Changes[x] inserts a zero for x, so a test that ends with Changes.empty() must not
    // index the map after clearing it.
    std::map<QObject *, int> Changes;
    int Count = 0;
};

// The button that loses its check raises no OnChange, so a handler that must react to a new choice
// has to listen on the button gaining it.
TEST_F(RadioButton, ClickOnTheSecond_ClearsTheFirstWithoutItsOnChange)
{
    TkvtRadioButton *a = Make("discount");
    TkvtRadioButton *b = Make("discount");
    TkvtRadioButton *c = Make("discount");
    a->SetChecked(true);
    Changes.clear();

    Click(b, QPoint(5, 12));
    EXPECT_FALSE(a->Checked());
    EXPECT_TRUE(b->Checked());
    EXPECT_FALSE(c->Checked());
    EXPECT_EQ(Changes[a], 0);
    EXPECT_EQ(Changes[b], 1);
    EXPECT_EQ(FocusedInput(), b);

    Click(b, QPoint(5, 12));
    EXPECT_TRUE(b->Checked()) << "a radio button is never unchecked by the user";
    EXPECT_EQ(Changes[b], 1);
}

// Three buttons are checked at once before b joins in, which is possible because they belong to
// different groups or to none. Checking b may clear just a.
TEST_F(RadioButton, Groups_IgnoreCase_AndStayWithinTheirOwner)
{
    Widgets::TComponent otherFrame;
    TkvtRadioButton *a = Make("Markup");
    TkvtRadioButton *b = Make("MARKUP");
    TkvtRadioButton *foreign = Make("markup", &otherFrame);
    TkvtRadioButton *ungrouped = Make("");
    a->SetChecked(true);
    foreign->SetChecked(true);
    ungrouped->SetChecked(true);

    b->SetChecked(true);
    EXPECT_FALSE(a->Checked());
    EXPECT_TRUE(foreign->Checked()) << "another owner's group";
    EXPECT_TRUE(ungrouped->Checked()) << "no group name, no group";
}

// The silent setter skips the group as well as the event, leaving two checked buttons in one
// group. Code that calls it has to keep the group to a single choice itself.
TEST_F(RadioButton, SetCheckedSilent_RaisesNothingAndLeavesTheGroup)
{
    TkvtRadioButton *a = Make("g");
    TkvtRadioButton *b = Make("g");
    a->SetChecked(true);
    Changes.clear();
    b->SetCheckedSilent(true);
    EXPECT_TRUE(a->Checked());
    EXPECT_TRUE(b->Checked());
    EXPECT_TRUE(Changes.empty());
}

// The button that moves in keeps its check and the one already there loses it. No event is raised
// for either, and the new name matches although its case differs.
TEST_F(RadioButton, RenamingACheckedButtonsGroup_ClearsTheNewGroup)
{
    TkvtRadioButton *a = Make("one");
    TkvtRadioButton *b = Make("two");
    a->SetChecked(true);
    b->SetChecked(true);
    Changes.clear();
    a->SetGroupName("TWO");
    EXPECT_TRUE(a->Checked());
    EXPECT_FALSE(b->Checked());
    EXPECT_TRUE(Changes.empty());
}

// With 1 disabled and 3 hidden the arrows walk over 0, 2 and 4. Right and Down step forward, Left
// and Up back, so Right on 4 comes round to 0. The target takes both the focus and the check.
TEST_F(RadioButton, Arrows_WrapAroundAndSkipDisabledAndHiddenButtons)
{
    TkvtRadioButton *buttons[] = {Make("g"), Make("g"), Make("g"), Make("g"), Make("g")};
    buttons[1]->setEnabled(false);
    buttons[3]->hide();
    struct TCase {
        const char *Name;
        int From;
        Qt::Key Key;
        int To;
    } cases[] = {
        {"Right skips the disabled", 0, Qt::Key_Right, 2},
        {"Down skips the hidden", 2, Qt::Key_Down, 4},
        {"Right on the last wraps to the first", 4, Qt::Key_Right, 0},
        {"Left on the first wraps to the last", 0, Qt::Key_Left, 4},
        {"Up skips the hidden", 4, Qt::Key_Up, 2},
    };
    for (const TCase &c : cases) {
        buttons[c.From]->SetChecked(true);
        buttons[c.From]->SetFocus();
        // Checking the starting button may itself raise OnChange; clearing here leaves just the
        // key's own effect to be counted.
        Changes.clear();
        PlatformKey(Window.get(), c.Key);
        EXPECT_TRUE(buttons[c.To]->Checked()) << c.Name;
        EXPECT_FALSE(buttons[c.From]->Checked()) << c.Name;
        EXPECT_EQ(FocusedInput(), buttons[c.To]) << c.Name;
        EXPECT_EQ(Changes[buttons[c.To]], 1) << c.Name;
    }
}

TEST_F(RadioButton, ArrowsOnALoneOrReadOnlyButton_AreConsumedAndChangeNothing)
{
    TkvtRadioButton *lone = Make("alone");
    TkvtRadioButton *a = Make("g");
    TkvtRadioButton *b = Make("g");
    int shortcuts = 0;
    auto *action = new QAction(Window.get());
    // The window's action is bound to the same keys and would fire if a button let one through, so
    // a count of 0 proves that the button consumed them.
    action->setShortcuts({QKeySequence(Qt::Key_Right), QKeySequence(Qt::Key_Space)});
    Window->addAction(action);
    QObject::connect(action, &QAction::triggered, [&] { ++shortcuts; });

    lone->SetFocus();
    PlatformKey(Window.get(), Qt::Key_Right);
    EXPECT_EQ(FocusedInput(), lone);
    EXPECT_FALSE(lone->Checked());
    PlatformKey(Window.get(), Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    EXPECT_TRUE(lone->Checked());

    a->SetReadOnly(true);
    a->SetFocus();
    PlatformKey(Window.get(), Qt::Key_Right);
    PlatformKey(Window.get(), Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    EXPECT_FALSE(a->Checked());
    EXPECT_FALSE(b->Checked());
    EXPECT_EQ(FocusedInput(), a);
    EXPECT_EQ(shortcuts, 0);

    // Read-only does not trap the focus: Tab still moves on to the next button.
    PlatformKey(Window.get(), Qt::Key_Tab);
    EXPECT_EQ(FocusedInput(), b);
}

TEST_F(RadioButton, DotSize_ClampedAndHalfTheCircleByDefault)
{
    TkvtRadioButton *button = Make("g");
    // The default dot is half the circle: 16 x 50% = 8 across, so the radius is 4.
    EXPECT_DOUBLE_EQ(button->DotRadius(), 4.0) << "diameter 8 in a circle of 16";
    // The percentage is kept between 20 and 90; both bounds and a value between them must pass
    // unchanged.
    const std::pair<int, int> cases[] = {{10, 20}, {20, 20}, {50, 50}, {90, 90}, {95, 90}};
    for (const auto &[given, stored] : cases) {
        button->SetDotSizePercent(given);
        EXPECT_EQ(button->DotSizePercent(), stored) << given;
    }
    button->SetCircleSize(2);
    EXPECT_EQ(button->CircleSize(), 8);
    button->SetCircleSize(80);
    EXPECT_EQ(button->CircleSize(), 64);
}

TEST_F(RadioButton, Dot_IsDrawnOnlyWhenChecked)
{
    TkvtRadioButton *button = Make("g");
    const QPoint centre = button->GetMarkRect().center();
    EXPECT_TRUE(Near(QColor(button->grab().toImage().pixel(centre)), Qt::white));
    button->SetChecked(true);
    EXPECT_TRUE(Near(QColor(button->grab().toImage().pixel(centre)), QColor(0x0078D7)));
}

} // namespace
