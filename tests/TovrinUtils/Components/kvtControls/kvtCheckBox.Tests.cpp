/*
 * Checks the check box, and for focus the radio button as well: state changes, keys, caption
 * wrapping, the place of the mark and its painting. Make creates boxes whose OnChange adds to the
 * shared Changes counter, so a test that prepares a state first has to reset the counter before
 * the step it measures. Clicks and keys go through the event helpers, while layout is checked
 * through the rectangles the box reports and painting through pixels of a grabbed image.
 */
#include "TovrinUtils/Components/kvtControls/kvtCheckBox.h"
#include "TovrinUtils/Components/kvtControls/kvtRadioButton.h"

#include "kvtControlsTestSupport.h"

#include <QAction>

#include <functional>
#include <memory>

namespace {

using namespace ControlsTest;

class CheckBox : public TControlsTest {
protected:
    void SetUp() override
    {
        TControlsTest::SetUp();
        Window = std::make_unique<QWidget>();
        Window->resize(400, 300);
        Window->show();
        // Keyboard focus needs an active window, so the focus and key tests depend on this and on
        // the window being shown first.
        Window->activateWindow();
        QApplication::setActiveWindow(Window.get());
    }
    void TearDown() override
    {
        Window.reset();
        TControlsTest::TearDown();
    }
    TkvtCheckBox *Make(int ATop = 10)
    {
        auto *box = new TkvtCheckBox(Window.get(), &Owner);
        box->setGeometry(10, ATop, 200, 24);
        box->OnChange = [this](QObject *) { ++Changes; };
        box->show();
        return box;
    }
    // x 5 at half height lies on the mark, which is 16 px wide and starts at x 0 by default.
    void ClickBox(QWidget *AControl) { Click(AControl, QPoint(5, AControl->height() / 2)); }

    Widgets::TComponent Owner;
    std::unique_ptr<QWidget> Window;
    int Changes = 0;
};

TEST_F(CheckBox, Click_CyclesThroughGrayedWithAllowGrayed_RaisingOnChangeEachStep)
{
    TkvtCheckBox *box = Make();
    box->SetAllowGrayed(true);
    const TkvtCheckState expected[] = {TkvtCheckState::kcsChecked, TkvtCheckState::kcsGrayed,
                                       TkvtCheckState::kcsUnchecked};
    for (int i = 0; i < 3; ++i) {
        ClickBox(box);
        EXPECT_EQ(box->CheckState(), expected[i]) << "click " << i + 1;
        EXPECT_EQ(Changes, i + 1);
    }
    EXPECT_TRUE(box->Focused()) << "a click takes the focus";
}

// A change is counted when the state differs afterwards, whatever setter or click was used. Grayed
// is a valid state to set even with AllowGrayed off, but a click then leads to checked, and
// turning AllowGrayed off unchecks a grayed box.
TEST_F(CheckBox, StateChanges_RaiseOnChangeOnlyWhenTheStateMoves)
{
    struct TCase {
        const char *Name;
        TkvtCheckState Start;
        bool AllowGrayed;
        std::function<void(TkvtCheckBox *)> Act;
        TkvtCheckState Expected;
        int ExpectedChanges;
    } cases[] = {
        {"equal Checked", TkvtCheckState::kcsChecked, true, [](TkvtCheckBox *b) { b->SetChecked(true); },
         TkvtCheckState::kcsChecked, 0},
        {"Checked off on grayed", TkvtCheckState::kcsGrayed, true, [](TkvtCheckBox *b) { b->SetChecked(false); },
         TkvtCheckState::kcsUnchecked, 1},
        {"AllowGrayed off on grayed", TkvtCheckState::kcsGrayed, true, [](TkvtCheckBox *b) { b->SetAllowGrayed(false); },
         TkvtCheckState::kcsUnchecked, 1},
        {"AllowGrayed off on checked", TkvtCheckState::kcsChecked, true, [](TkvtCheckBox *b) { b->SetAllowGrayed(false); },
         TkvtCheckState::kcsChecked, 0},
        {"click on grayed without AllowGrayed", TkvtCheckState::kcsGrayed, false,
         [](TkvtCheckBox *b) { Click(b, QPoint(5, 12)); }, TkvtCheckState::kcsChecked, 1},
        {"click on read-only", TkvtCheckState::kcsUnchecked, false,
         [](TkvtCheckBox *b) {
             b->SetReadOnly(true);
             Click(b, QPoint(5, 12));
         },
         TkvtCheckState::kcsUnchecked, 0},
    };
    for (const TCase &c : cases) {
        TkvtCheckBox *box = Make();
        box->SetAllowGrayed(c.AllowGrayed);
        box->SetCheckState(c.Start);
        // Setting the start state may already have raised OnChange; from here on the changes made
        // by Act are counted.
        Changes = 0;
        c.Act(box);
        EXPECT_EQ(box->CheckState(), c.Expected) << c.Name;
        EXPECT_EQ(Changes, c.ExpectedChanges) << c.Name;
        // Each case makes its box at the same place, so the old one has to go first or it would
        // still lie there.
        delete box;
    }
}

// Values outside a range move to its nearest end instead of being refused: a box size of 4 becomes
// 8 and 100 becomes 64, while negative radius, width and spacing become 0.
TEST_F(CheckBox, Setters_ClampToTheirRanges)
{
    TkvtCheckBox *box = Make();
    const std::pair<int, int> boxSizes[] = {{4, 8}, {8, 8}, {40, 40}, {64, 64}, {100, 64}};
    for (const auto &[given, stored] : boxSizes) {
        box->SetBoxSize(given);
        EXPECT_EQ(box->BoxSize(), stored) << given;
    }
    box->SetBoxRoundRadius(-3);
    EXPECT_EQ(box->BoxRoundRadius(), 0);
    box->Label().SetFixedWidth(-5);
    EXPECT_EQ(box->Label().FixedWidth(), 0);
    box->Label().SetLineSpacing(-1);
    EXPECT_EQ(box->Label().LineSpacing(), 0);
}

// The window's action claims Space and Return as shortcuts, so the box must take the keys before
// the shortcut system does. Space checks the box and Return unchecks it, which makes two changes;
// the third key meets a read-only box and changes nothing, but is still consumed and does not fall
// through to the action.
TEST_F(CheckBox, KeysThroughTheFilter_ToggleAndAreConsumed_EvenWhenReadOnly)
{
    TkvtCheckBox *first = Make(10);
    TkvtCheckBox *second = Make(40);
    int shortcuts = 0;
    auto *action = new QAction(Window.get());
    action->setShortcuts({QKeySequence(Qt::Key_Space), QKeySequence(Qt::Key_Return)});
    Window->addAction(action);
    QObject::connect(action, &QAction::triggered, [&] { ++shortcuts; });
    first->SetFocus();

    PlatformKey(Window.get(), Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    EXPECT_TRUE(first->Checked());
    PlatformKey(Window.get(), Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    EXPECT_FALSE(first->Checked());
    first->SetReadOnly(true);
    PlatformKey(Window.get(), Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    EXPECT_FALSE(first->Checked());
    EXPECT_EQ(Changes, 2);
    EXPECT_EQ(shortcuts, 0) << "the box's keys never fire a shortcut";

    PlatformKey(Window.get(), Qt::Key_Tab);
    EXPECT_EQ(FocusedInput(), second);
    PlatformKey(Window.get(), Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    EXPECT_FALSE(second->Checked());
}

// The measurer counts 1 for a character, so the limit of 5 just holds "aa bb", and " cc" would
// make it 8. "verylong" has 8 characters and is left whole on a line of its own, over the limit.
// An empty paragraph still gives one empty line, which keeps blank lines in a caption.
TEST_F(CheckBox, WrapCaption_FillsGreedilyAndKeepsOverWideWordsWhole)
{
    const TFixedMeasurer measurer(1);
    struct TCase {
        const char *Name;
        QString Paragraph;
        int Limit;
        QStringList Expected;
    } cases[] = {
        {"fits", QStringLiteral("aa bb"), 5, {QStringLiteral("aa bb")}},
        {"breaks before the word that overflows", QStringLiteral("aa bb cc"), 5,
         {QStringLiteral("aa bb"), QStringLiteral("cc")}},
        {"over-wide word alone", QStringLiteral("a verylong b"), 5,
         {QStringLiteral("a"), QStringLiteral("verylong"), QStringLiteral("b")}},
        {"empty paragraph", QString(), 5, {QString()}},
    };
    for (const TCase &c : cases)
        EXPECT_EQ(WrapCaption(c.Paragraph, c.Limit, measurer), c.Expected) << c.Name;
}

// A carriage return with its line feed counts as one break and gives one blank, not two. An empty
// caption gives no lines at all, unlike an empty paragraph in WrapCaption.
TEST_F(CheckBox, CaptionLines_BreaksBecomeBlanksWithoutWordWrap)
{
    TkvtCheckBox *box = Make();
    box->Label().SetCaption(QStringLiteral("Логотип\r\nи реквизиты\nпечать"));
    EXPECT_EQ(box->GetCaptionLines(), QStringList{QStringLiteral("Логотип и реквизиты печать")});
    box->Label().SetWordWrap(true);
    EXPECT_EQ(box->GetCaptionLines().size(), 3);
    box->Label().SetCaption(QString());
    EXPECT_TRUE(box->GetCaptionLines().isEmpty());
    EXPECT_EQ(box->GetCaptionWidth(), 0);
}

// The text block is centred in the 80 px height and the 16 px mark is placed against it. With a
// line height of 20 the block is 2 * 20 + 2 = 42 high and starts at 19, so the mark's top is 21
// for vaTop, 32 for vaCenter and 43 for vaBottom.
TEST_F(CheckBox, TwoLineCaption_PutsTheBoxBesideTheFirstOrTheLastLine)
{
    TkvtCheckBox *box = Make();
    box->resize(200, 80);
    box->Label().SetWordWrap(true);
    box->Label().SetCaption(QStringLiteral("Печать\nПодпись"));
    const int lh = box->CaptionLineHeight();
    const int e = box->GetCaptionHeight();
    ASSERT_EQ(e, 2 * lh + 2);
    const int top = (80 - e) / 2;
    const int m = 16;
    const struct {
        TkvtVerticalAlign Align;
        int Expected;
    } cases[] = {
        {TkvtVerticalAlign::vaTop, top + (lh - m) / 2},
        {TkvtVerticalAlign::vaCenter, top + (e - m) / 2},
        {TkvtVerticalAlign::vaBottom, top + e - lh + (lh - m) / 2},
    };
    for (const auto &c : cases) {
        box->SetBoxVerticalAlign(c.Align);
        EXPECT_EQ(box->GetMarkRect(), QRect(0, c.Expected, m, m)) << int(c.Align);
    }

    // With the caption on the left the mark goes to the far end: the wrap width is 200 - 16 - 6 =
    // 178, the mark starts at 184 and ends at the control's width of 200.
    box->Label().SetPosition(TkvtLabelPosition::lpLeft);
    box->SetBoxVerticalAlign(TkvtVerticalAlign::vaTop);
    EXPECT_EQ(box->GetMarkRect().left(), box->GetWrapWidth() + 6) << "a left caption keeps its wrap width";
    EXPECT_EQ(box->GetWrapWidth(), 200 - 16 - 6);
}

TEST_F(CheckBox, Validation_RequiredAndUnchecked_ShowsTheErrorOutline)
{
    TkvtCheckBox *box = Make();
    box->SetValidationRequired(true);
    const QRect mark = box->GetMarkRect();
    // Grabs a new image on each call and reads the mark's left border at half height, so the same
    // pixel can be compared before and after validation.
    const auto outline = [&] { return QColor(box->grab().toImage().pixel(mark.left(), mark.center().y())); };
    const QColor normal = outline();

    EXPECT_FALSE(box->Validate());
    EXPECT_EQ(box->ValidationState(), TkvtValidationState::vsInvalid);
    EXPECT_TRUE(Near(outline(), Qt::red));
    box->ResetValidation();
    EXPECT_EQ(box->ValidationState(), TkvtValidationState::vsNone);
    EXPECT_TRUE(Near(outline(), normal));
    box->SetChecked(true);
    EXPECT_TRUE(box->Validate());
    EXPECT_EQ(box->ValidationState(), TkvtValidationState::vsValid);
}

TEST_F(CheckBox, Marks_TickAndGrayedSquareAreDrawnInTheBox)
{
    TkvtCheckBox *box = Make();
    const QRect mark = box->GetMarkRect();
    const auto centre = [&] { return QColor(box->grab().toImage().pixel(mark.center())); };
    EXPECT_TRUE(Near(centre(), Qt::white)) << "clWindow fill";
    box->SetCheckState(TkvtCheckState::kcsGrayed);
    EXPECT_TRUE(Near(centre(), QColor(0x808080)));
    box->SetChecked(true);
    const QImage checked = box->grab().toImage();
    // The copy leaves out 2 px on every side, so the outline is not taken for ink and whatever
    // differs from white is the tick.
    EXPECT_TRUE(InkBounds(checked.copy(mark.adjusted(2, 2, -2, -2)), Qt::white).isValid()) << "a tick";
}

// Disabling a focused control leaves the focus manager too, so that after re-enabling a click
// gives it the focus back.
TEST_F(CheckBox, DisablingWhileFocused_DropsTheFocus_SoAClickShowsItAgain)
{
    // Both controls are held through their common base class, so the same steps run for each of
    // them.
    std::unique_ptr<TkvtMarkControl> controls[] = {std::make_unique<TkvtCheckBox>(Window.get(), &Owner),
                                                   std::make_unique<TkvtRadioButton>(Window.get(), &Owner)};
    for (auto &control : controls) {
        int enters = 0, exits = 0;
        control->OnEnter = [&](QObject *) { ++enters; };
        control->OnExit = [&](QObject *) { ++exits; };
        control->setGeometry(10, 100, 200, 24);
        control->show();
        control->SetFocus();
        ASSERT_EQ(FocusedInput(), control.get());

        control->setEnabled(false);
        EXPECT_FALSE(control->Focused());
        EXPECT_EQ(exits, 1);
        EXPECT_EQ(FocusedInput(), nullptr) << control->metaObject()->className();

        control->setEnabled(true);
        ClickBox(control.get());
        EXPECT_TRUE(control->Focused()) << control->metaObject()->className();
        EXPECT_EQ(FocusedInput(), control.get());
        // One enter comes from SetFocus and one from the click. If the disabled control had stayed
        // in the focus manager, the click would have found it focused already and raised no second
        // enter.
        EXPECT_EQ(enters, 2);
        EXPECT_EQ(exits, 1);
        // Destroyed while the counters its handlers refer to still exist, and before the next
        // control is shown at the same place.
        control.reset();
    }
}

} // namespace
