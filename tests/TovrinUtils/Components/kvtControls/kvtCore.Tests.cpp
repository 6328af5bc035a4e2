/*
 * Exercises keyboard focus for inputs that take no Qt focus of their own: SetFocusedInput names
 * the current one, and keys arriving at the window are offered to it before normal Qt dispatch.
 * The fixture shows an active window with a real QLineEdit as rival for the typing, and the window
 * logs the keys that get past the input. Edits check what a user would see, while TProbeInput logs
 * the raw calls. Keys come through the platform helpers or as events sent straight to a widget,
 * and both ways must give one key down per press. The key code mapping is tested last, without the
 * fixture.
 */
#include "TovrinUtils/Components/kvtControls/kvtCore.h"
#include "TovrinUtils/Components/kvtControls/kvtEdit.h"

#include "kvtControlsTestSupport.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QScrollArea>

#include <algorithm>
#include <map>
#include <memory>
#include <set>

namespace {

using namespace ControlsTest;

// A window that records the keys that reach it by normal dispatch.
class TKeyWindow : public QWidget {
public:
    // An entry here means that neither the focused input nor a child widget kept the key. Tests
    // therefore read an empty list as "the key stopped earlier".
    std::vector<int> Pressed, Released;

protected:
    // The base handler would ignore the event. Leaving it accepted ends the key's way here, after
    // it has been logged.
    void keyPressEvent(QKeyEvent *AEvent) override { Pressed.push_back(AEvent->key()); }
    void keyReleaseEvent(QKeyEvent *AEvent) override { Released.push_back(AEvent->key()); }
};

// A windowless input that records what the focus manager hands it.
class TProbeInput : public QWidget, public Widgets::TComponent, public IkvtFocusableInput {
public:
    TProbeInput(QWidget *AParent, Widgets::TComponent *AOwner) : QWidget(AParent), Widgets::TComponent(AOwner)
    {
        // Neither a click nor Qt's Tab chain can make the probe the focus widget, so what it logs
        // comes from the focus manager.
        setFocusPolicy(Qt::NoFocus);
        RegisterFocusableControl(this);
    }
    // Undoes the registration and gives up the focus before the members go. The table test below
    // relies on this, since it destroys a focused probe at the end of each case.
    ~TProbeInput() override
    {
        UnregisterFocusableControl(this);
        ReleaseFocusedInput(this);
    }

    std::vector<TkvtKey> Downs, Ups;
    QString Typed;
    int Enters = 0, Exits = 0;
    // Keys in this set are reported as consumed by HandleKeyDown; with the default empty set the
    // probe leaves its keys alone.
    std::set<TkvtKey> Consumes;
    bool WantReturns = false, WantTabs = false;

    bool IsInputEnabled() const override { return isEnabled(); }
    bool IsInputDesigning() const override { return false; }
    bool GetWantReturns() const override { return WantReturns; }
    bool GetWantTabs() const override { return WantTabs; }
    void HandleKeyDown(TkvtKey &Key, Qt::KeyboardModifiers) override
    {
        // Logged before the key may be cleared, so Downs holds the original code of a consumed key
        // as well.
        Downs.push_back(Key);
        // An input reports a key as used by setting the reference to None. With Consumes = {A}, A
        // is logged in Downs but no "a" may follow in Typed.
        if (Consumes.count(Key))
            Key = TkvtKey::None;
    }
    void HandleKeyUp(TkvtKey &Key, Qt::KeyboardModifiers) override { Ups.push_back(Key); }
    void HandleKeyPress(QChar Key) override { Typed += Key; }
    void DoInputExit() override { ++Exits; }
    void DoInputEnter() override { ++Enters; }
    void BlinkCaret() override {}
    QWidget *GetInputControl() const override { return const_cast<TProbeInput *>(this); }
    int GetInputTabOrder() const override { return 0; }
    bool GetInputTabStop() const override { return true; }
    Widgets::TComponent *GetInputOwner() const override { return Owner(); }
    // Stays true for a disabled probe too, so the refusal tested in DisabledInput_TakesNoFocus has
    // to come from the enabled state.
    bool CanAcceptFocus() const override { return true; }

    // Counts the key downs of one key. Two for a single press would mean that the shortcut
    // override and the key press had both run the handler.
    int DownsOf(TkvtKey AKey) const { return int(std::count(Downs.begin(), Downs.end(), AKey)); }
};

class Focus : public TControlsTest {
protected:
    void SetUp() override
    {
        TControlsTest::SetUp();
        Window = std::make_unique<TKeyWindow>();
        Window->resize(400, 300);
        LineEdit = new QLineEdit(Window.get());
        LineEdit->setGeometry(10, 250, 200, 24);
        Window->show();
        Window->activateWindow();
        // activateWindow is only a request to the window system. This call makes the window active
        // for Qt at once.
        QApplication::setActiveWindow(Window.get());
        // Qt gives widgets the focus only in the active window. A fatal failure in SetUp skips the
        // test body, so no test runs on an inactive window.
        ASSERT_TRUE(Window->isActiveWindow());
    }
    void TearDown() override
    {
        // Deletes the child inputs with the window. Owner, which they name as component owner, is
        // a fixture member and outlives this step.
        Window.reset();
        TControlsTest::TearDown();
    }

    // Null arguments fall back to the fixture's Owner and Window. Tests pass another owner to take
    // an edit out of the Tab round, or another parent to control where it shows.
    TkvtEdit *MakeEdit(int ATop, int ATabOrder = 0, Widgets::TComponent *AOwner = nullptr, QWidget *AParent = nullptr)
    {
        auto *edit = new TkvtEdit(AParent ? AParent : Window.get(), AOwner ? AOwner : &Owner);
        edit->SetBounds(10, ATop, 200, 30);
        edit->SetTabOrder(ATabOrder);
        // A child added to a window that is already shown stays hidden until it is shown itself,
        // and a hidden input is left out by Tab.
        edit->show();
        return edit;
    }
    TProbeInput *MakeProbe()
    {
        auto *probe = new TProbeInput(Window.get(), &Owner);
        probe->setGeometry(250, 10, 100, 30);
        probe->show();
        return probe;
    }
    void ClickInto(QWidget *AControl) { Click(AControl, QPoint(20, AControl->height() / 2)); }

    Widgets::TComponent Owner;
    std::unique_ptr<TKeyWindow> Window;
    // A child of Window and deleted with it, so the pointer must not be used after TearDown has
    // reset the window.
    QLineEdit *LineEdit = nullptr;
};

TEST_F(Focus, ClickIntoEdit_TakesTheTypingFromAFocusedLineEdit)
{
    TkvtEdit *edit = MakeEdit(10);
    LineEdit->setFocus();
    ASSERT_TRUE(LineEdit->hasFocus());

    ClickInto(edit);
    EXPECT_EQ(FocusedInput(), edit);
    EXPECT_TRUE(edit->Focused());
    // Without a focus widget Qt delivers keys to the window itself, from where they reach the
    // windowless input instead of the line edit.
    EXPECT_EQ(QApplication::focusWidget(), nullptr) << "the window's focus widget lets go";
    EXPECT_TRUE(Window->isActiveWindow());

    PlatformType(Window.get(), QStringLiteral("abc Я"));
    EXPECT_EQ(edit->Text(), QStringLiteral("abc Я"));
    EXPECT_TRUE(LineEdit->text().isEmpty());
    EXPECT_TRUE(Window->Pressed.empty()) << "typed keys stop at the edit";
}

// The opposite direction of the previous test: Qt focus going to a real widget must clear the
// windowless focus, or both controls would claim the next key.
TEST_F(Focus, WindowedControlTakingTheFocus_EndsTheWindowlessFocusWithExit)
{
    TkvtEdit *edit = MakeEdit(10);
    int exits = 0;
    edit->OnExit = [&](QObject *) { ++exits; };
    ClickInto(edit);
    ASSERT_TRUE(edit->Focused());

    LineEdit->setFocus(Qt::MouseFocusReason);
    EXPECT_EQ(exits, 1);
    EXPECT_FALSE(edit->Focused());
    EXPECT_EQ(FocusedInput(), nullptr);
    PlatformType(Window.get(), QStringLiteral("x"));
    EXPECT_EQ(LineEdit->text(), QStringLiteral("x"));
    EXPECT_TRUE(edit->Text().isEmpty());
}

TEST_F(Focus, ApplicationDeactivation_EndsTheWindowlessFocusWithExit)
{
    TkvtEdit *edit = MakeEdit(10);
    int exits = 0;
    edit->OnExit = [&](QObject *) { ++exits; };
    ClickInto(edit);
    ASSERT_TRUE(edit->Focused());

    // What the platform sends when another program takes the activation.
    QApplicationStateChangeEvent inactive(Qt::ApplicationInactive);
    // sendEvent delivers synchronously, so the exit has already run when the expectations are
    // checked.
    QApplication::sendEvent(qApp, &inactive);
    EXPECT_EQ(exits, 1);
    EXPECT_EQ(FocusedInput(), nullptr);
}

// Qt offers a key as a ShortcutOverride before it looks for shortcuts, and an accepted override
// suppresses the shortcut. The test checks that an edit claims just the keys it can use in its
// present state.
TEST_F(Focus, ConsumedKeysFireNoShortcut_KeysLeftAloneDo)
{
    // A focused line edit would take these keys for itself.
    LineEdit->clearFocus();
    LineEdit->hide();
    TkvtEdit *edit = MakeEdit(10);
    edit->SetText(QStringLiteral("abcdef"));
    std::map<QString, int> fired;
    for (const QKeySequence &keys : {QKeySequence(Qt::CTRL | Qt::Key_Z), QKeySequence(Qt::CTRL | Qt::Key_C),
                                     QKeySequence(Qt::Key_Delete)}) {
        auto *action = new QAction(Window.get());
        action->setShortcut(keys);
        Window->addAction(action);
        // The sequence is captured by value because the list it refers to ends with the loop.
        // toString gives the portable form by default, hence the fixed names "Del" and "Ctrl+Z" in
        // any locale.
        QObject::connect(action, &QAction::triggered, [&fired, keys] { ++fired[keys.toString()]; });
    }
    const auto press = [&](Qt::Key AKey, Qt::KeyboardModifiers AModifiers = Qt::NoModifier) {
        PlatformKey(Window.get(), AKey, AModifiers);
    };

    // Sets the baseline. The counts below are cumulative, so a later 1 for Del or Ctrl+Z means
    // that the shortcut did not fire again.
    press(Qt::Key_Delete);
    press(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(fired["Del"], 1) << "nobody holds the focus: the shortcuts fire";
    EXPECT_EQ(fired["Ctrl+Z"], 1);

    ClickInto(edit);
    // Selects "abc". Ctrl+C copies it, Delete leaves "def", and Ctrl+Z restores the full text, so
    // the three keys prove that the edit acted and did not merely block the shortcuts.
    edit->SetSelection(0, 3);
    press(Qt::Key_C, Qt::ControlModifier);
    press(Qt::Key_Delete);
    press(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(fired["Ctrl+C"], 0);
    EXPECT_EQ(fired["Del"], 1);
    EXPECT_EQ(fired["Ctrl+Z"], 1);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("abc"));
    EXPECT_EQ(edit->Text(), QStringLiteral("abcdef")) << "Delete removed the selection, Ctrl+Z brought it back";

    edit->SetReadOnly(true);
    press(Qt::Key_Delete);
    press(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(fired["Del"], 2) << "a read-only edit leaves Delete to the form";
    EXPECT_EQ(fired["Ctrl+Z"], 1) << "Ctrl+Z stays with the edit";
}

// The platform path shows a key to the input twice, first as override and then as press. The key
// down must run on one of them only, and its result must still decide whether the character
// follows.
TEST_F(Focus, KeyDownRunsOncePerKey_AndAConsumedKeyGivesNoCharacter)
{
    TProbeInput *probe = MakeProbe();
    probe->Consumes = {TkvtKey::A};
    SetFocusedInput(probe);

    PlatformKey(Window.get(), Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    PlatformKey(Window.get(), Qt::Key_B, Qt::NoModifier, QStringLiteral("b"));
    EXPECT_EQ(probe->DownsOf(TkvtKey::A), 1) << "the platform path: override, then the key press";
    EXPECT_EQ(probe->DownsOf(TkvtKey::B), 1);
    EXPECT_EQ(probe->Typed, QStringLiteral("b"));

    // A key press sent straight to a child widget, offered up the parent chain.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_B, Qt::NoModifier, QStringLiteral("b"));
    // No override precedes an event sent this way, so the key down has to run from the press
    // itself: B goes from 1 to 2 and Typed from "b" to "bb".
    QApplication::sendEvent(LineEdit, &press);
    EXPECT_EQ(probe->DownsOf(TkvtKey::B), 2);
    EXPECT_EQ(probe->Typed, QStringLiteral("bb"));
    // Two, not three: the PlatformKey calls release A and B, while the event sent by hand is a
    // press alone. The release of A arrives although its key down was consumed.
    EXPECT_EQ(probe->Ups.size(), 2u) << "releases reach the input too";
    EXPECT_EQ(Window->Released.size(), 2u) << "and go on to the window";
}

TEST_F(Focus, TextOfKeysLeftAlone_FollowsTheControlCharacterRules)
{
    // WantReturns and WantTabs are set on the probe. Typed and ReachesWindow are the expected
    // outcome: the characters handed to HandleKeyPress, and whether the window's own handler saw
    // the key.
    struct TCase {
        const char *Name;
        Qt::Key Key;
        Qt::KeyboardModifiers Modifiers;
        QString Text;
        bool WantReturns, WantTabs;
        QString Typed;
        bool ReachesWindow;
    };
    // A character is typed if it is printable or a backspace and neither Ctrl nor Alt is held. A
    // wanted Enter or Tab gives no character yet still stops at the input; the remaining cases go
    // on to the window.
    const TCase cases[] = {
        {"printable", Qt::Key_X, Qt::NoModifier, QStringLiteral("x"), false, false, QStringLiteral("x"), false},
        {"backspace", Qt::Key_Backspace, Qt::NoModifier, QStringLiteral("\b"), false, false, QStringLiteral("\b"), false},
        {"enter, wanted", Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"), true, false, QString(), false},
        {"enter, not wanted", Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"), false, false, QString(), true},
        {"tab, wanted", Qt::Key_Tab, Qt::NoModifier, QStringLiteral("\t"), false, true, QString(), false},
        {"escape", Qt::Key_Escape, Qt::NoModifier, QStringLiteral("\x1b"), true, true, QString(), true},
        {"delete character", Qt::Key_Delete, Qt::NoModifier, QStringLiteral("\x7f"), false, false, QString(), true},
        {"with ctrl", Qt::Key_B, Qt::ControlModifier, QStringLiteral("\x02"), false, false, QString(), true},
        {"with alt", Qt::Key_B, Qt::AltModifier, QStringLiteral("b"), false, false, QString(), true},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        // A fresh probe for each case starts with an empty Typed, and its destructor frees the
        // focus for the next one.
        auto probe = std::make_unique<TProbeInput>(Window.get(), &Owner);
        probe->show();
        probe->WantReturns = c.WantReturns;
        probe->WantTabs = c.WantTabs;
        SetFocusedInput(probe.get());
        Window->Pressed.clear();
        QKeyEvent press(QEvent::KeyPress, c.Key, c.Modifiers, c.Text);
        QApplication::sendEvent(Window.get(), &press);
        EXPECT_EQ(probe->Typed, c.Typed);
        EXPECT_EQ(!Window->Pressed.empty(), c.ReachesWindow);
    }
}

// The four edits that must be skipped all have tab order 1, the same as middle. If one were let
// in, it would turn up beside middle in the recorded order.
TEST_F(Focus, Tab_GoesByTabOrderAmongTheOwnersShowingInputs)
{
    LineEdit->clearFocus();
    LineEdit->hide();
    Widgets::TComponent otherOwner;
    auto *hiddenParent = new QWidget(Window.get());
    hiddenParent->setGeometry(220, 0, 150, 200);
    hiddenParent->hide();
    TkvtEdit *second = MakeEdit(10, 2);
    TkvtEdit *first = MakeEdit(50, 0);
    MakeEdit(90, 1, &otherOwner);
    TkvtEdit *middle = MakeEdit(130, 1);
    // The edit is shown, but its parent is hidden, so it is not visible on screen and must not be
    // reached.
    MakeEdit(10, 1, nullptr, hiddenParent);
    TkvtEdit *disabled = MakeEdit(170, 1);
    disabled->setEnabled(false);
    TkvtEdit *noTabStop = MakeEdit(210, 1);
    noTabStop->SetTabStop(false);

    first->SetFocus();
    std::vector<QWidget *> forward, backward;
    for (int i = 0; i < 3; ++i) {
        PlatformKey(Window.get(), Qt::Key_Tab);
        forward.push_back(FocusedInput()->GetInputControl());
    }
    for (int i = 0; i < 3; ++i) {
        PlatformKey(Window.get(), Qt::Key_Tab, Qt::ShiftModifier);
        backward.push_back(FocusedInput()->GetInputControl());
    }
    // Tab orders 0, 1 and 2 belong to first, middle and second, whatever the order of creation.
    // Three steps from first wrap round to it again, in both directions.
    EXPECT_EQ(forward, (std::vector<QWidget *>{middle, second, first}));
    EXPECT_EQ(backward, (std::vector<QWidget *>{second, middle, first}));
    EXPECT_EQ(QApplication::focusWidget(), nullptr) << "Qt's own Tab chain never sees the key";

    // An input that is no tab stop can still get the focus by a direct call.
    noTabStop->SetFocus();
    PlatformKey(Window.get(), Qt::Key_Tab);
    EXPECT_EQ(FocusedInput(), noTabStop) << "Tab from an input that is no tab stop goes nowhere";
}

TEST_F(Focus, Tab_ScrollsTheInputItReachesIntoView_BothWays)
{
    LineEdit->hide();
    auto *scroll = new QScrollArea(Window.get());
    scroll->setGeometry(0, 0, 300, 100);
    // Made without a parent; setWidget below hands it to the scroll area, which then owns it.
    auto *card = new QWidget;
    card->resize(280, 400);
    TkvtEdit *top = MakeEdit(10, 0, nullptr, card);
    TkvtEdit *bottom = MakeEdit(350, 1, nullptr, card);
    scroll->setWidget(card);
    scroll->show();
    // Maps the edit into viewport coordinates and asks for its whole rectangle, so a partly
    // visible edit counts as out of view.
    const auto inView = [scroll](QWidget *AEdit) {
        const QRect shown(AEdit->mapTo(scroll->viewport(), QPoint(0, 0)), AEdit->size());
        return scroll->viewport()->rect().contains(shown);
    };
    // The edit starts at 350 on a card seen through an area 100 high. Were it visible already, the
    // check after Tab would prove nothing.
    ASSERT_FALSE(inView(bottom));

    top->SetFocus();
    PlatformKey(Window.get(), Qt::Key_Tab);
    EXPECT_EQ(FocusedInput(), bottom);
    EXPECT_TRUE(inView(bottom)) << "Tab forward";
    PlatformKey(Window.get(), Qt::Key_Tab, Qt::ShiftModifier);
    EXPECT_EQ(FocusedInput(), top);
    EXPECT_TRUE(inView(top)) << "Shift+Tab back";
}

// The second edit belongs to the fixture's Owner and so is no candidate. The round has one member
// and wraps to itself.
TEST_F(Focus, TabOnTheOnlyInputOfItsOwner_StaysThere)
{
    Widgets::TComponent otherOwner;
    TkvtEdit *alone = MakeEdit(10, 0, &otherOwner);
    MakeEdit(50, 1);
    alone->SetFocus();
    PlatformKey(Window.get(), Qt::Key_Tab);
    EXPECT_EQ(FocusedInput(), alone);
}

TEST_F(Focus, FocusingTheFocusedInputAgain_EntersOnce_AndDestroyingItRunsNoExit)
{
    TProbeInput *probe = MakeProbe();
    SetFocusedInput(probe);
    SetFocusedInput(probe);
    EXPECT_EQ(probe->Enters, 1);

    int exits = 0;
    auto *edit = MakeEdit(10);
    edit->OnExit = [&](QObject *) { ++exits; };
    edit->SetFocus();
    EXPECT_EQ(probe->Exits, 1) << "the previous input runs its exit";
    // Deleting the focused edit must clear the focus without calling OnExit, so no handler runs
    // for a control that is being destroyed.
    delete edit;
    EXPECT_EQ(exits, 0);
    EXPECT_EQ(FocusedInput(), nullptr);
    PlatformKey(Window.get(), Qt::Key_Q, Qt::NoModifier, QStringLiteral("q"));
    EXPECT_EQ(Window->Pressed, std::vector<int>{Qt::Key_Q}) << "the next key goes to normal dispatch";
}

TEST_F(Focus, DisabledInput_TakesNoFocus)
{
    TProbeInput *probe = MakeProbe();
    probe->setEnabled(false);
    SetFocusedInput(probe);
    EXPECT_EQ(FocusedInput(), nullptr);
    EXPECT_EQ(probe->Enters, 0);
}

// Some names shift between the two sets: Qt's Alt is Menu here and Qt's Menu is Apps. Backtab,
// which Qt reports for Shift+Tab, folds into Tab, keypad Enter into Return, and keys without a
// counterpart give None.
TEST(FocusKeys, QtKeysMapOntoTheFormsKeyCodes)
{
    struct TCase {
        int QtKey;
        TkvtKey Expected;
    };
    const TCase cases[] = {
        {Qt::Key_A, TkvtKey::A},          {Qt::Key_Z, TkvtKey::Z},         {Qt::Key_0, TkvtKey::Key0},
        {Qt::Key_F12, TkvtKey::F12},      {Qt::Key_Backtab, TkvtKey::Tab}, {Qt::Key_Enter, TkvtKey::Return},
        {Qt::Key_PageDown, TkvtKey::Next}, {Qt::Key_Menu, TkvtKey::Apps},  {Qt::Key_Alt, TkvtKey::Menu},
        {Qt::Key_unknown, TkvtKey::None}, {Qt::Key_Adiaeresis, TkvtKey::None},
    };
    for (const TCase &c : cases)
        EXPECT_EQ(KeyFromQt(c.QtKey), c.Expected) << c.QtKey;
    // Pins the numeric values, which equal the Windows virtual-key codes, so that reordering the
    // enum cannot change them unnoticed.
    EXPECT_EQ(quint16(TkvtKey::Delete), 0x2E);
    EXPECT_EQ(quint16(TkvtKey::F1), 0x70);
}

} // namespace
