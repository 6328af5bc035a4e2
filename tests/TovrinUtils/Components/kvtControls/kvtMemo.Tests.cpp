/*
 * Checks a memo that holds logical lines and shows them wrapped into display lines. Most tests
 * build one through the fixture with a fixed measurer, so expected columns, pixels and scroll
 * positions can be worked out by hand. Caret and selection are given in display positions, which
 * LogicalToVisual and VisualToLogical translate. Tests on keys, undo, the scroll bar, the wheel,
 * the mouse and painting then drive the memo as a user would. Where layout is updated piecemeal
 * after edits, the result is compared with a second memo that is given the whole text at once.
 */
#include "TovrinUtils/Components/kvtControls/kvtMemo.h"

#include "kvtControlsTestSupport.h"

#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>
#include <QWheelEvent>

#include <cmath>
#include <memory>

namespace {

using namespace ControlsTest;

// A memo measured with 10 pixels per character and lines 16 + 2 high, without a caption: its
// text area starts at x 7 and is 100 pixels (10 characters) wide.
class Memo : public TControlsTest {
protected:
    // The window is shown and made active because the focus tests need a window that can hold the
    // focus.
    void SetUp() override
    {
        TControlsTest::SetUp();
        Window = std::make_unique<QWidget>();
        Window->resize(600, 500);
        Window->show();
        Window->activateWindow();
        QApplication::setActiveWindow(Window.get());
    }
    // Resetting the window deletes the memos still parented to it, and this happens before the
    // base class takes down what it set up.
    void TearDown() override
    {
        Window.reset();
        TControlsTest::TearDown();
    }
    // The measurer is set before the text, so the lines are wrapped with the fixed widths.
    // OnChange is attached last, so Changes counts only what a test does after Make. The default
    // width of 114 leaves 100 pixels for text.
    TkvtMemo *Make(const QString &AText = QString(), int AWidth = 114, int AHeight = 400)
    {
        auto *memo = new TkvtMemo(Window.get(), &Owner);
        memo->SetTextMeasurer(std::make_unique<TFixedMeasurer>(10, 16));
        memo->Label().SetCaption(QString());
        memo->setGeometry(10, 10, AWidth, AHeight);
        memo->show();
        // Null and empty differ here: a null string leaves the memo as constructed, without lines,
        // while QString("") goes through SetText and gives one empty line.
        if (!AText.isNull())
            memo->SetText(AText);
        memo->OnChange = [this](QObject *) { ++Changes; };
        return memo;
    }
    static QStringList Pieces(const TkvtMemo *AMemo)
    {
        QStringList pieces;
        for (int i = 0; i < AMemo->VisualLineCount(); ++i)
            pieces << AMemo->VisualLineText(i);
        return pieces;
    }
    // The caret at a logical position.
    static void PutCaret(TkvtMemo *AMemo, int ALine, int ACol)
    {
        // SetCaret expects a display position, so the logical one is converted first. The false
        // means that no selection is extended.
        AMemo->SetCaret(AMemo->LogicalToVisual(ALine, ACol), false);
    }

    Widgets::TComponent Owner;
    std::unique_ptr<QWidget> Window;
    int Changes = 0;
};

TEST_F(Memo, WrapMemoLine_KeepsBlanksAndBreaksOnlyTheFirstOverWideWord)
{
    const TFixedMeasurer measurer(10);
    // At 100 pixels a display line holds 10 characters. "aaaa bbbb " is exactly 10 with its last
    // blank, so "cccc" starts at 10. The 21 Cyrillic letters are cut into 10, 10 and 1, while the
    // 15 letters after "ab " stay whole although they need 150 pixels.
    struct TCase {
        const char *Name;
        QString Line;
        bool WordWrap;
        QStringList Expected;
    } cases[] = {
        {"blank fits at the end", QStringLiteral("aaaa bbbb cccc"), true,
         {QStringLiteral("aaaa bbbb "), QStringLiteral("cccc")}},
        {"blanks that do not fit start the next line", QStringLiteral("aaaaaaaaaa  bb"), true,
         {QStringLiteral("aaaaaaaaaa"), QStringLiteral("  bb")}},
        {"first over-wide word broken between characters", QStringLiteral("абвгдежзийклмнопрстуф"), true,
         {QStringLiteral("абвгдежзий"), QStringLiteral("клмнопрсту"), QStringLiteral("ф")}},
        {"a later over-wide word alone and whole", QStringLiteral("ab abcdefghijklmno cd"), true,
         {QStringLiteral("ab "), QStringLiteral("abcdefghijklmno"), QStringLiteral(" cd")}},
        {"WordWrap off", QStringLiteral("aaaa bbbb cccc"), false, {QStringLiteral("aaaa bbbb cccc")}},
        {"empty line", QString(), true, {QString()}},
    };
    for (const TCase &c : cases) {
        // The result holds the start of each display line, not its length: a piece runs up to the
        // next start, and the last one, with -1, to the end of the line. An empty line still has
        // one start.
        const std::vector<int> starts = WrapMemoLine(c.Line, 100, c.WordWrap, measurer);
        QStringList pieces;
        for (size_t i = 0; i < starts.size(); ++i)
            pieces << c.Line.mid(starts[i], i + 1 < starts.size() ? starts[i + 1] - starts[i] : -1);
        EXPECT_EQ(pieces, c.Expected) << c.Name;
    }
}

// 2.5 pixels per character: rounded widths of the pieces of a line add up to more than the line's.
class TQuarterMeasurer final : public Widgets::TTextMeasurer {
public:
    // Rounds up, so a single character counts as 3 pixels while four together are 10. Code that
    // adds up TextWidth piece by piece gets 12 for those four.
    int TextWidth(QStringView AText) const override { return int(std::ceil(TextAdvance(AText))); }
    qreal TextAdvance(QStringView AText) const override { return 2.5 * qreal(AText.size()); }
    int LineHeight() const override { return 16; }
};

TEST_F(Memo, WrapMemoLine_MeasuresTheLineSoFarUnrounded)
{
    const TQuarterMeasurer measurer;
    const QString line = QStringLiteral("a a a a");
    // Four characters are 4 * 2.5 = 10 and just fit. Summing rounded widths would pass 10 earlier
    // and break before the fourth.
    EXPECT_EQ(WrapMemoLine(line, 10, true, measurer), (std::vector<int>{0, 4})) << "\"a a \" is 10 pixels wide";
    // The same limit holds inside a word that is broken between characters: four fit, the other
    // three go to the next line.
    EXPECT_EQ(WrapMemoLine(QStringLiteral("aaaaaaa"), 10, true, measurer), (std::vector<int>{0, 4}));
}

TEST_F(Memo, DisplayLines_FollowTheTextAreaAndWordWrap)
{
    TkvtMemo *memo = Make(QStringLiteral("aaaa bbbb cccc\r\n\r\nzz"));
    EXPECT_EQ(Pieces(memo), (QStringList{"aaaa bbbb ", "cccc", "", "zz"}));
    EXPECT_EQ(memo->VisualLine(1).LogicalLine, 0);
    // StartChar counts within the logical line: "cccc" begins after the 10 characters of "aaaa
    // bbbb ".
    EXPECT_EQ(memo->VisualLine(1).StartChar, 10);
    memo->SetWordWrap(false);
    EXPECT_EQ(Pieces(memo), (QStringList{"aaaa bbbb cccc", "", "zz"}));
    memo->SetWordWrap(true);
    // 214 leaves 200 pixels, or 20 characters, so the line of 14 fits again. Resizing alone must
    // wrap the text anew.
    memo->resize(214, 400);
    EXPECT_EQ(Pieces(memo), (QStringList{"aaaa bbbb cccc", "", "zz"})) << "a wider area";
}

TEST_F(Memo, NewMemo_HasNoLinesAndTheFirstCharacterMakesOne)
{
    TkvtMemo *memo = Make();
    EXPECT_EQ(memo->Lines().Count(), 0);
    EXPECT_EQ(memo->Text(), QString());
    // The count of logical lines and that of display lines differ here: none are stored, yet one
    // is shown, which gives the caret a place to stand.
    EXPECT_EQ(memo->VisualLineCount(), 1) << "wrapped as one empty line";
    memo->HandleKeyPress(u'Ж');
    EXPECT_EQ(memo->Lines().Count(), 1);
    EXPECT_EQ(memo->Text(), QStringLiteral("Ж"));
    EXPECT_EQ(memo->Caret(), (TkvtMemoPos{0, 1}));
}

TEST_F(Memo, Text_SplitsAtEveryBreakAndReadsBackWithCrLf)
{
    // CR LF, CR and LF all split, and reading back joins with CR LF whichever was given. A break
    // at the end makes a last empty line, so it survives the round trip. The empty case passes a
    // non-null string and therefore yields one line instead of none.
    struct TCase {
        const char *Name;
        QString Value;
        QStringList Lines;
        QString ReadBack;
    } cases[] = {
        {"CR LF", QStringLiteral("a\r\nb"), {"a", "b"}, QStringLiteral("a\r\nb")},
        {"trailing CR LF", QStringLiteral("a\r\nb\r\n"), {"a", "b", ""}, QStringLiteral("a\r\nb\r\n")},
        {"CR only", QStringLiteral("a\rb"), {"a", "b"}, QStringLiteral("a\r\nb")},
        {"LF only", QStringLiteral("a\nb\n\nc"), {"a", "b", "", "c"}, QStringLiteral("a\r\nb\r\n\r\nc")},
        {"empty", QString(""), {""}, QString()},
    };
    for (const TCase &c : cases) {
        TkvtMemo *memo = Make(c.Value);
        EXPECT_EQ(memo->Lines().Strings(), c.Lines) << c.Name;
        EXPECT_EQ(memo->Text(), c.ReadBack) << c.Name;
        EXPECT_EQ(memo->Caret(), TkvtMemoPos{}) << c.Name;
        delete memo;
    }
}

TEST_F(Memo, SettingFiveLines_RaisesOnChangeSixTimes)
{
    TkvtMemo *memo = Make();
    memo->SetText(QStringLiteral("1\r\n2\r\n3\r\n4\r\n5"));
    // Make attached the handler to a memo without text, so all six calls come from this one
    // SetText: one more than there are lines.
    EXPECT_EQ(Changes, 6);
}

TEST_F(Memo, Conversions_BorderColumnBelongsToTheUpperLine_AndClicksLandBeforeTheNearerHalf)
{
    TkvtMemo *memo = Make(QStringLiteral("aaaa bbbb cccc\r\nzz"));
    // Column 10 is both the end of "aaaa bbbb " and the start of "cccc"; the conversion picks the
    // upper line.
    EXPECT_EQ(memo->LogicalToVisual(0, 10), (TkvtMemoPos{0, 10})) << "end of the upper line";
    EXPECT_EQ(memo->LogicalToVisual(0, 11), (TkvtMemoPos{1, 1}));
    EXPECT_EQ(memo->LogicalToVisual(5, 0), (TkvtMemoPos{2, 2})) << "beyond the text: its end";
    int line = -1, col = -1;
    // The way back accepts the start of the lower line as well, so {1, 0} and {0, 10} name the
    // same logical place and converting there and back can change the position.
    EXPECT_TRUE(memo->VisualToLogical({1, 0}, line, col));
    EXPECT_EQ(std::pair(line, col), std::pair(0, 10));
    EXPECT_FALSE(memo->VisualToLogical({9, 0}, line, col));
    // 14 characters and the 2 of the CR LF put "zz" at offset 16; its own 2 make the total 18.
    EXPECT_EQ(memo->OffsetToVisual(16), (TkvtMemoPos{2, 0})) << "after the CR LF";
    EXPECT_EQ(memo->GetTotalLength(), 18);

    const int top = memo->GetTextRect().top();
    // The third character covers 20 to 30 pixels from the text's left edge. At 24 the caret goes
    // before it, at 26 after it.
    EXPECT_EQ(memo->PointToVisual(7 + 20 + 4, top + 1), (TkvtMemoPos{0, 2})) << "left half of the third";
    EXPECT_EQ(memo->PointToVisual(7 + 20 + 6, top + 1), (TkvtMemoPos{0, 3})) << "right half";
    // Far right of the text gives the line's end, and 19 pixels down is already the second line,
    // as each is 18 high.
    EXPECT_EQ(memo->PointToVisual(500, top + 18 + 1), (TkvtMemoPos{1, 4}));
    EXPECT_EQ(memo->PointToVisual(0, 1000), (TkvtMemoPos{2, 0})) << "below the text: the last line";
}

TEST_F(Memo, SelectedText_JoinsAWrappedLineAndBreaksBetweenLogicalLines)
{
    TkvtMemo *memo = Make(QStringLiteral("aaaa bbbb cccc\r\nzz"));
    memo->SetCaret({0, 2}, false);
    memo->SetCaret({2, 1}, true);
    EXPECT_EQ(memo->SelectedText(), QStringLiteral("aa bbbb cccc\r\nz"));
    memo->SelectAll();
    EXPECT_EQ(memo->SelectedText(), memo->Text());
}

TEST_F(Memo, InsertText_EndingInABreak_SplitsTheLine)
{
    TkvtMemo *memo = Make(QStringLiteral("abcd"));
    PutCaret(memo, 0, 2);
    // The caret follows the inserted break to the start of the rest, "cd".
    memo->InsertText(QStringLiteral("X\r\n"));
    EXPECT_EQ(memo->Lines().Strings(), (QStringList{"abX", "cd"}));
    EXPECT_EQ(memo->Caret(), (TkvtMemoPos{1, 0}));
    // Mixed LF and CR count as breaks here too. What stood after the caret ends up behind the last
    // inserted piece, and the caret stands between them: after the 3, before "cd".
    memo->InsertText(QStringLiteral("1\n2\r3"));
    EXPECT_EQ(memo->Lines().Strings(), (QStringList{"abX", "1", "2", "3cd"}));
    EXPECT_EQ(memo->Caret(), (TkvtMemoPos{3, 1}));
}

TEST_F(Memo, Keys_ActByWantTabsWantReturnsAndReadOnly)
{
    // Consumed tells whether the memo cleared the key, FocusMoves whether the second memo has the
    // focus afterwards. Both are needed: Enter on a read-only memo is consumed without moving the
    // focus, while Backspace there is not consumed at all.
    struct TCase {
        const char *Name;
        QString Text;
        int Line, Col;
        bool WantTabs, WantReturns, ReadOnly;
        TkvtKey Key;
        Qt::KeyboardModifiers Shift;
        QString ExpectedText;
        TkvtMemoPos ExpectedCaret;
        bool Consumed;
        bool FocusMoves;
    } cases[] = {
        {"Tab inserts TabSize blanks", "ab", 0, 1, true, true, false, TkvtKey::Tab, {}, "a    b", {0, 5}, true, false},
        {"Tab moves the focus", "ab", 0, 1, false, true, false, TkvtKey::Tab, {}, "ab", {0, 1}, true, true},
        {"Tab on read-only moves the focus", "ab", 0, 1, true, true, true, TkvtKey::Tab, {}, "ab", {0, 1}, true, true},
        {"Enter inserts CR LF", "ab", 0, 1, false, true, false, TkvtKey::Return, {}, "a\r\nb", {1, 0}, true, false},
        {"Enter moves the focus", "ab", 0, 1, false, false, false, TkvtKey::Return, {}, "ab", {0, 1}, true, true},
        {"Enter on read-only is swallowed", "ab", 0, 1, false, true, true, TkvtKey::Return, {}, "ab", {0, 1}, true, false},
        {"Backspace joins lines", "ab\r\ncd", 1, 0, false, true, false, TkvtKey::Back, {}, "abcd", {0, 2}, true, false},
        {"Delete joins lines", "ab\r\ncd", 0, 2, false, true, false, TkvtKey::Delete, {}, "abcd", {0, 2}, true, false},
        {"Backspace on read-only goes on", "ab", 0, 1, false, true, true, TkvtKey::Back, {}, "ab", {0, 1}, false, false},
        {"Ctrl+Left right after a blank stays", "ab cd", 0, 3, false, true, false, TkvtKey::Left,
         Qt::ControlModifier, "ab cd", {0, 3}, true, false},
        {"Ctrl+Right to the word's end", "ab cd", 0, 0, false, true, false, TkvtKey::Right, Qt::ControlModifier,
         "ab cd", {0, 2}, true, false},
        {"Right at a line's end goes down", "ab\r\ncd", 0, 2, false, true, false, TkvtKey::Right, {}, "ab\r\ncd",
         {1, 0}, true, false},
        {"Ctrl+End", "ab\r\ncd", 0, 0, false, true, false, TkvtKey::End, Qt::ControlModifier, "ab\r\ncd", {1, 2},
         true, false},
        {"a letter without Ctrl goes on", "ab", 0, 0, false, true, false, TkvtKey::A, {}, "ab", {0, 0}, false, false},
    };
    for (const TCase &c : cases) {
        TkvtMemo *memo = Make(c.Text);
        // Somewhere for the focus to go: without a second input in the window, a moved focus could
        // not be told from one that stayed.
        TkvtMemo *next = Make();
        next->move(200, 10);
        memo->SetWantTabs(c.WantTabs);
        memo->SetWantReturns(c.WantReturns);
        memo->SetReadOnly(c.ReadOnly);
        memo->SetFocus();
        PutCaret(memo, c.Line, c.Col);
        // HandleKeyDown takes the key by reference and sets it to None when it has dealt with it,
        // so each case works on a copy.
        TkvtKey key = c.Key;
        memo->HandleKeyDown(key, c.Shift);
        EXPECT_EQ(memo->Text(), c.ExpectedText) << c.Name;
        EXPECT_EQ(memo->Caret(), c.ExpectedCaret) << c.Name;
        EXPECT_EQ(key == TkvtKey::None, c.Consumed) << c.Name;
        EXPECT_EQ(FocusedInput() == next, c.FocusMoves) << c.Name;
        // Both memos go before the next case, so that a leftover input cannot receive the focus in
        // their place.
        delete next;
        delete memo;
    }
}

TEST_F(Memo, UpAndDown_KeepTheShortColumn)
{
    TkvtMemo *memo = Make(QStringLiteral("abcdef\r\nab\r\nabcdef"));
    memo->SetCaret({0, 5}, false);
    // Going down from column 5 the caret is cut to 2 by the short line, and it stays at 2 in the
    // long line after it: the earlier column is not remembered.
    for (const TkvtMemoPos expected : {TkvtMemoPos{1, 2}, TkvtMemoPos{2, 2}}) {
        TkvtKey key = TkvtKey::Down;
        memo->HandleKeyDown(key, {});
        EXPECT_EQ(memo->Caret(), expected);
    }
    TkvtKey up = TkvtKey::Up;
    memo->HandleKeyDown(up, Qt::ShiftModifier);
    EXPECT_EQ(memo->Caret(), (TkvtMemoPos{1, 2}));
    EXPECT_EQ(memo->Anchor(), (TkvtMemoPos{2, 2})) << "Shift extends";
}

TEST_F(Memo, MaxLength_DropsTypedCharactersWhilePasteInserts)
{
    TkvtMemo *memo = Make(QStringLiteral("abcd\r\nefgh"));
    // The limit counts the break too: 4 + 2 + 4 is exactly 10, so the memo is full and the typed x
    // is dropped. The paste below takes the text to 12.
    memo->SetMaxLength(10);
    memo->SetCaret({1, 4}, false);
    memo->HandleKeyPress(u'x');
    EXPECT_EQ(memo->Text(), QStringLiteral("abcd\r\nefgh"));
    QGuiApplication::clipboard()->setText(QStringLiteral("yz"));
    memo->PasteFromClipboard();
    EXPECT_EQ(memo->Text(), QStringLiteral("abcd\r\nefghyz"));
}

TEST_F(Memo, Undo_RestoresTextAndCaretWithoutSelection_RedoRepeats)
{
    TkvtMemo *memo = Make(QStringLiteral("abc\r\ndef"));
    memo->SetFocus();
    memo->SetCaret({1, 1}, false);
    memo->HandleKeyPress(u'X');
    memo->SetCaret({0, 0}, false);
    // The selection covers the whole text and ends with the caret at {1, 4}. That is where undoing
    // the delete must put the caret, without the selection.
    memo->SetCaret({1, 4}, true);
    TkvtKey del = TkvtKey::Delete;
    memo->HandleKeyDown(del, {});
    EXPECT_EQ(memo->Text(), QString());

    memo->Undo();
    EXPECT_EQ(memo->Text(), QStringLiteral("abc\r\ndXef"));
    EXPECT_EQ(memo->Caret(), (TkvtMemoPos{1, 4})) << "where the caret stood before the edit";
    EXPECT_FALSE(memo->HasSelection());
    memo->Undo();
    EXPECT_EQ(memo->Text(), QStringLiteral("abc\r\ndef"));
    EXPECT_EQ(memo->Caret(), (TkvtMemoPos{1, 1}));
    memo->Redo();
    EXPECT_EQ(memo->Text(), QStringLiteral("abc\r\ndXef"));
    // Two undos and one redo leave the delete still to be redone, so CanRedo would be true without
    // this new edit.
    memo->HandleKeyPress(u'Y');
    EXPECT_FALSE(memo->CanRedo()) << "a new edit forgets what could be redone";

    // The count is kept within 1 and 1000, so undo cannot be switched off with 0.
    const std::pair<int, int> limits[] = {{0, 1}, {1, 1}, {50, 50}, {1000, 1000}, {2000, 1000}};
    for (const auto &[given, stored] : limits) {
        memo->SetMaxUndoCount(given);
        EXPECT_EQ(memo->MaxUndoCount(), stored) << given;
    }
}

// Typed characters keep only the line they changed; every mix of edits, line breaks, whole
// replacements and changes of the lines from outside still undoes and redoes step by step.
TEST_F(Memo, UndoRedo_WalkBackAndForthThroughMixedEdits)
{
    TkvtMemo *memo = Make(QStringLiteral("ab\r\ncd\r\nef"));
    memo->SetFocus();
    // states[0] is the text before any edit, and each edit appends the text it leaves, so undo and
    // redo can be checked by index.
    QStringList states{memo->Text()};
    const auto edit = [&](auto AStep) {
        AStep();
        states << memo->Text();
    };
    memo->SetCaret({1, 1}, false);
    edit([&] { memo->HandleKeyPress(u'x'); });
    edit([&] { memo->HandleKeyPress(u'y'); });
    edit([&] {
        TkvtKey enter = TkvtKey::Return;
        memo->HandleKeyDown(enter, {});
    });
    edit([&] { memo->HandleKeyPress(u'z'); });
    // A change from outside that saves no undo state, after which typing goes on.
    memo->Lines().Put(0, QStringLiteral("AB"));
    // The change from outside is no undo step of its own, so it is folded into the last state.
    // Undoing the w must come back to a text with "AB", and undoing the z before it to one with
    // "ab" again.
    states.last() = memo->Text();
    edit([&] { memo->HandleKeyPress(u'w'); });
    // Replaces "AB", "cxy" and the "z" of "zwd" with one typed q, which leaves "qwd" and "ef": an
    // edit across several lines among those that touch only one.
    memo->SetCaret({0, 0}, false);
    memo->SetCaret({2, 1}, true);
    edit([&] { memo->HandleKeyPress(u'q'); });
    edit([&] { memo->HandleKeyPress(u'r'); });
    ASSERT_EQ(memo->Text(), QStringLiteral("qrwd\r\nef"));

    // The last state is the current text, so the first undo has to give the one before it.
    for (qsizetype i = states.size() - 2; i >= 0; --i) {
        memo->Undo();
        EXPECT_EQ(memo->Text(), states[i]) << "undo to state " << i;
    }
    EXPECT_FALSE(memo->CanUndo());
    for (qsizetype i = 1; i < states.size(); ++i) {
        memo->Redo();
        EXPECT_EQ(memo->Text(), states[i]) << "redo to state " << i;
    }
    memo->Undo();
    memo->Undo();
    edit([&] { memo->HandleKeyPress(u's'); });
    memo->Undo();
    // Two undos lead from state 7 to state 5. The edit then appends a ninth entry, and undoing it
    // returns to index 9 - 4 = 5.
    EXPECT_EQ(memo->Text(), states[states.size() - 4]) << "the state before the last edit";
}

TEST_F(Memo, ThroughTheFilter_EnterReachesTheMemoAndCtrlAFiresNoShortcut)
{
    TkvtMemo *memo = Make(QStringLiteral("ab"));
    int shortcuts = 0;
    auto *action = new QAction(Window.get());
    // Both keys are also shortcuts of the window. Had the memo not claimed them first, the action
    // would fire and the counter would show it.
    action->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_A), QKeySequence(Qt::Key_Return)});
    Window->addAction(action);
    QObject::connect(action, &QAction::triggered, [&] { ++shortcuts; });
    memo->SetFocus();
    memo->SetCaret({0, 1}, false);

    // The key goes to the window and carries its character, as a real one does. If both the key
    // and the "\r" were acted on, there would be two breaks.
    PlatformKey(Window.get(), Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    EXPECT_EQ(memo->Text(), QStringLiteral("a\r\nb")) << "one break, its character swallowed";
    PlatformKey(Window.get(), Qt::Key_A, Qt::ControlModifier, QStringLiteral("\x01"));
    EXPECT_EQ(memo->SelectedText(), QStringLiteral("a\r\nb"));
    EXPECT_EQ(shortcuts, 0);

    PlatformKey(Window.get(), Qt::Key_C, Qt::ControlModifier, QStringLiteral("\x03"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("a\nb")) << "LF on the clipboard";
    // Ctrl+A left everything selected, and copying kept it so: the first letter replaces the text
    // and the second is added to it.
    PlatformType(Window.get(), QStringLiteral("яz"));
    EXPECT_EQ(memo->Text(), QStringLiteral("яz"));
}

TEST_F(Memo, ReadOnlyMenu_OffersOnlyCopyAndSelectAll)
{
    TkvtMemo *memo = Make(QStringLiteral("abc def"));
    memo->SetReadOnly(true);
    memo->SelectAll();
    memo->Undo();
    // With text on the clipboard and a selection in the memo, Paste and Cut can be disabled only
    // because the memo is read-only.
    QGuiApplication::clipboard()->setText(QStringLiteral("x"));
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(20, 20), memo->mapToGlobal(QPoint(20, 20)));
    QApplication::sendEvent(memo, &event);
    QStringList enabled;
    // An item's text may carry its shortcut after a tab, so only the part before the tab is
    // compared.
    for (QAction *item : memo->InternalPopupMenu()->actions())
        if (!item->isSeparator() && item->isEnabled())
            enabled << item->text().section(u'\t', 0, 0);
    memo->InternalPopupMenu()->hide();
    EXPECT_EQ(enabled, (QStringList{QStringLiteral("Копировать"), QStringLiteral("Выделить всё")}));
}

TEST_F(Memo, DoubleClick_SelectsAWordAndASecondWithin500msSelectsAll)
{
    TkvtMemo *memo = Make(QStringLiteral("abc def\r\nzz"));
    const int top = memo->GetTextRect().top() + 2;
    // 55 pixels into the text is the "e" of "def", at 10 pixels per character.
    DoubleClick(memo, QPoint(7 + 55, top));
    EXPECT_EQ(memo->SelectedText(), QStringLiteral("def"));
    EXPECT_TRUE(memo->Focused());
    Clock.Advance(499);
    // 15 pixels in is another word, "abc", but on the same display line. Within the time limit
    // that is enough to select everything.
    DoubleClick(memo, QPoint(7 + 15, top));
    EXPECT_EQ(memo->SelectedText(), memo->Text()) << "same display line within 500 ms";

    // Moves the test clock well past the limit, so the next double click starts anew instead of
    // continuing the pair above.
    Clock.Advance(1000);
    DoubleClick(memo, QPoint(7 + 15, top));
    Clock.Advance(600);
    DoubleClick(memo, QPoint(7 + 15, top));
    EXPECT_EQ(memo->SelectedText(), QStringLiteral("abc")) << "too late: a word again";
}

// Three lines fit in a memo 62 high (text area 52, 18 per line).
TEST_F(Memo, ScrollBar_ShowsForOneLineTooManyAndNarrowsTheTextArea)
{
    // Three lines are 3 * 16 pixels with two gaps of 2 between them, together 52, so they need no
    // bar. The fourth line below brings it.
    TkvtMemo *memo = Make(QStringLiteral("1\r\n2\r\n3"), 114, 62);
    EXPECT_FALSE(memo->ScrollBarShown());
    EXPECT_EQ(memo->GetTextRect().width(), 100);
    memo->SetText(QStringLiteral("1\r\n2\r\n3\r\n4"));
    EXPECT_TRUE(memo->ScrollBarShown());
    // The bar takes 12 of the 100 pixels, which leaves room for 8 characters instead of 10 and can
    // wrap lines differently.
    EXPECT_EQ(memo->GetTextRect().width(), 88);
    // Hiding the bar wins over the need for it: there are still four lines.
    memo->ScrollBar().SetVisible(false);
    EXPECT_FALSE(memo->ScrollBarShown());
}

// The bar is decided from as few full-width lines as overflow the box; lines the full width
// never wrapped still wrap there once edits take the bar away, as in a memo given the text anew.
TEST_F(Memo, ScrollBar_ComesAndGoesWithEditsAsForTheSameTextSetAnew)
{
    QStringList lines;
    for (int i = 0; i < 10; ++i)
        lines << QString::number(i);
    lines << QStringLiteral("aaaa bbbbb"); // one line at 100 pixels, two at 88
    TkvtMemo *memo = Make(lines.join(QStringLiteral("\r\n")), 114, 62);
    TkvtMemo *fresh = Make(QString(), 114, 62);
    // The second memo has the same size and is laid out from scratch, so a difference means that
    // the edits left stale display lines, bar state or scroll range behind.
    const auto sameAsFresh = [&](const char *AStep) {
        fresh->SetText(memo->Text());
        EXPECT_EQ(Pieces(memo), Pieces(fresh)) << AStep;
        EXPECT_EQ(memo->ScrollBarShown(), fresh->ScrollBarShown()) << AStep;
        EXPECT_EQ(memo->MaxScroll(), fresh->MaxScroll()) << AStep;
    };
    ASSERT_TRUE(memo->ScrollBarShown());
    // Ten short lines and one of 10 characters. The bar leaves room for 8, so that last line
    // becomes "aaaa " and "bbbbb", 12 in all.
    EXPECT_EQ(memo->VisualLineCount(), 12);
    memo->SetFocus();
    TkvtKey key = TkvtKey::End;
    memo->HandleKeyDown(key, Qt::ControlModifier);
    EXPECT_EQ(memo->Caret(), (TkvtMemoPos{11, 5}));
    EXPECT_EQ(memo->ScrollPos(), 12 * 18 - 52);
    EXPECT_EQ(memo->ScrollPos(), memo->MaxScroll());
    sameAsFresh("bar shown");

    // Removes the ten digits from the top. One line is left, the bar goes, and the text must be
    // joined again at the full 100 pixels.
    for (int i = 0; i < 10; ++i)
        memo->Lines().Delete(0);
    EXPECT_FALSE(memo->ScrollBarShown());
    EXPECT_EQ(Pieces(memo), QStringList{QStringLiteral("aaaa bbbbb")});
    sameAsFresh("bar gone");

    memo->Lines().Insert(0, QStringLiteral("x"));
    memo->Lines().Insert(0, QStringLiteral("y"));
    // After the two inserts three lines still fit. This longer text takes two display lines, the
    // fourth brings the bar back, and the wrapping is then the one for 88 pixels.
    memo->Lines().Put(2, QStringLiteral("aaaa bbbbb c"));
    EXPECT_TRUE(memo->ScrollBarShown());
    EXPECT_EQ(Pieces(memo), (QStringList{"y", "x", "aaaa ", "bbbbb c"}));
    sameAsFresh("bar back");
}

// Typing wraps only the line typed in again; what it shows must be what the same text set anew
// shows, as the line grows and shrinks across display lines, with the bar shown, without a bar
// and where the bar comes and goes.
TEST_F(Memo, TypingInOneLine_ShowsWhatTheSameTextSetAnewShows)
{
    // Bar is the Visible setting given to both memos, not whether the bar shows: "bar comes"
    // starts with two lines that fit and gets its bar only through typing.
    struct TCase {
        const char *Name;
        int Lines;
        bool Bar;
    };
    for (const TCase &c : {TCase{"bar shown", 20, true}, TCase{"no bar", 20, false}, TCase{"bar comes", 2, true}}) {
        SCOPED_TRACE(c.Name);
        QStringList lines;
        for (int i = 0; i < c.Lines; ++i)
            lines << QStringLiteral("line %1").arg(i);
        TkvtMemo *memo = Make(lines.join(QStringLiteral("\r\n")), 114, 62);
        TkvtMemo *fresh = Make(QString(), 114, 62);
        memo->ScrollBar().SetVisible(c.Bar);
        fresh->ScrollBar().SetVisible(c.Bar);
        memo->SetFocus();
        PutCaret(memo, c.Lines / 2, 2);
        const auto sameAsFresh = [&](int AStep) {
            fresh->SetText(memo->Text());
            // An ASSERT in a lambda leaves only the lambda, so the loop around it goes on after a
            // failure; the step number tells where it began.
            ASSERT_EQ(Pieces(memo), Pieces(fresh)) << AStep;
            EXPECT_EQ(memo->ScrollBarShown(), fresh->ScrollBarShown()) << AStep;
            EXPECT_EQ(memo->MaxScroll(), fresh->MaxScroll()) << AStep;
            // The caret has to survive the way to a logical position and back. At a wrap this
            // means it stands at the end of the upper line, not at the start of the lower one.
            int line = 0, col = 0;
            ASSERT_TRUE(memo->VisualToLogical(memo->Caret(), line, col)) << AStep;
            EXPECT_EQ(memo->LogicalToVisual(line, col), memo->Caret()) << AStep;
        };
        for (int i = 0; i < 25; ++i) {
            // Each sixth character is a blank, so the growing line is broken both at blanks and
            // within its first word.
            memo->HandleKeyPress(i % 6 == 5 ? QChar(u' ') : QChar(u'w'));
            sameAsFresh(i);
        }
        for (int i = 0; i < 25; ++i) {
            // Declared inside the loop because a consumed key comes back as None and could not be
            // sent again.
            TkvtKey key = TkvtKey::Back;
            memo->HandleKeyDown(key, Qt::NoModifier);
            sameAsFresh(100 + i);
        }
        // 25 characters typed and 25 removed must give back the text the case began with.
        EXPECT_EQ(memo->Text(), lines.join(QStringLiteral("\r\n")));
    }
}

// Tabs are drawn as the blanks they are measured as, not moved to the painter's tab stops.
TEST_F(Memo, Painting_DrawsATabAsABlank)
{
    // Both memos have the same size and character count, so the images can be equal only if the b
    // is drawn at the same x.
    TkvtMemo *tab = Make(QStringLiteral("a\tb"), 114, 62);
    TkvtMemo *blank = Make(QStringLiteral("a b"), 114, 62);
    EXPECT_EQ(tab->grab().toImage(), blank->grab().toImage());
}

TEST_F(Memo, Thumb_HasAMinimumAndDraggingItDownShowsTheLastLine)
{
    QStringList lines;
    for (int i = 0; i < 100; ++i)
        lines << QString::number(i);
    TkvtMemo *memo = Make(lines.join(QStringLiteral("\r\n")), 114, 62);
    const QRect thumb = memo->GetScrollThumbRect();
    // Only 52 of 1800 pixels are visible. In proportion the thumb would be under 2 pixels high,
    // too small to grab, so 20 is the floor.
    EXPECT_EQ(thumb.height(), 20);
    const QRect track = memo->GetScrollTrackRect();
    Press(memo, thumb.center());
    EXPECT_TRUE(memo->ScrollBarPressed());
    // Drags 30 pixels beyond the track's end: the position must stop at MaxScroll instead of
    // following the mouse.
    Move(memo, QPoint(thumb.center().x(), track.bottom() + 30), Qt::LeftButton);
    Release(memo, QPoint(thumb.center().x(), track.bottom() + 30));
    EXPECT_EQ(memo->ScrollPos(), memo->MaxScroll());
    const QRect area = memo->GetTextRect();
    // With 100 lines the furthest scroll is 1800 - 52 = 1748. The last line then starts at 1782 -
    // 1748 = 34 in the area and ends at 52, its lower edge.
    EXPECT_EQ(99 * 18 - memo->ScrollPos() + area.top() + 18, area.top() + area.height()) << "the last line at the bottom";
    EXPECT_EQ(memo->Caret(), TkvtMemoPos{}) << "scrolling moves no caret";
}

TEST_F(Memo, TrackPress_PagesByWholeLinesAndStopsAtMaxScroll)
{
    QStringList lines;
    for (int i = 0; i < 10; ++i)
        lines << QString::number(i);
    TkvtMemo *memo = Make(lines.join(QStringLiteral("\r\n")), 114, 62);
    ASSERT_EQ(memo->PageLines(), 2);
    // Just inside the lower end of the track, below the thumb while the text is at its top.
    const QPoint below(memo->GetScrollTrackRect().center().x(), memo->GetScrollTrackRect().bottom() - 1);
    Click(memo, below);
    // Two whole lines fit in 52 pixels, so one page is 2 * 18 = 36.
    EXPECT_EQ(memo->ScrollPos(), 36);
    // Further pages would lead to 72, 108 and 144, but the last of these is cut to 180 - 52 = 128.
    for (int i = 0; i < 5; ++i)
        Click(memo, below);
    EXPECT_EQ(memo->ScrollPos(), memo->MaxScroll());
    EXPECT_EQ(memo->MaxScroll(), 10 * 18 - 52);
}

TEST_F(Memo, Wheel_ScrollsThreeLinesPerWholeNotchAndKeepsTheRest)
{
    QStringList lines;
    for (int i = 0; i < 40; ++i)
        lines << QString::number(i);
    TkvtMemo *memo = Make(lines.join(QStringLiteral("\r\n")), 114, 62);
    // Qt gives 120 for one notch of the wheel, negative when turned towards the user, which
    // scrolls down.
    const auto wheel = [&](int ADelta) {
        QWheelEvent event(QPointF(20, 20), memo->mapToGlobal(QPointF(20, 20)), QPoint(), QPoint(0, ADelta),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(memo, &event);
    };
    // A notch is three lines, 3 * 18 = 54, and half a notch moves nothing until its other half
    // arrives. The cases share one memo and only the position is reset between them; the expected
    // values hold whether or not a half is carried over from the case before.
    struct TCase {
        const char *Name;
        std::vector<int> Deltas;
        int Expected;
    } cases[] = {
        {"one notch down", {-120}, 54},
        {"half a notch", {-60}, 0},
        {"two halves", {-60, -60}, 54},
        {"a notch up at the top", {120}, 0},
    };
    for (const TCase &c : cases) {
        memo->SetScrollPos(0);
        for (int delta : c.Deltas)
            wheel(delta);
        EXPECT_EQ(memo->ScrollPos(), c.Expected) << c.Name;
    }
}

TEST_F(Memo, Painting_CentredSelectionStartsAtEachLinesOwnStart_AndZeroSizePaintsNothing)
{
    TkvtMemo *memo = Make(QStringLiteral("aaaa\r\naa\r\naaaaaa"), 114, 100);
    memo->SetAlignment(TkvtTextAlignment::dtaCenter);
    memo->SelectAll();
    const QImage image = memo->grab().toImage();
    const QRect area = memo->GetTextRect();
    const QColor highlight(0x0078D7);
    for (int line = 0; line < 3; ++line) {
        // A line is 18 high and its glyphs 16, so this row shows the selection's background
        // without any text in the way.
        const int y = area.top() + line * 18 + 16; // below the glyphs
        const int start = memo->LineStartX(line);
        // One pixel inside and two pixels outside the line's start show that the highlight begins
        // with the centred text and not at the edge of the area.
        EXPECT_TRUE(Near(QColor(image.pixel(start + 1, y)), highlight)) << line;
        EXPECT_FALSE(Near(QColor(image.pixel(start - 2, y)), highlight)) << line;
    }
    // "aa" is 20 pixels wide, so 80 are left over and the line starts 40 from the area's left
    // edge.
    EXPECT_EQ(memo->LineStartX(1), area.left() + (100 - 20) / 2);
    // Nothing is compared after this; the step passes if painting at zero size comes through.
    memo->resize(0, 0);
    memo->repaint();
    memo->resize(114, 100);
}

} // namespace
