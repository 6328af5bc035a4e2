/*
 * Exercises the general behaviour of the edit: keys, selection, undo, clipboard, mouse, caret,
 * scrolling, the clear button and the context menu. Input goes either straight to the handlers
 * through Down and Type or as mouse events at points that AtChar works out from the edit's own hit
 * testing. Time is under the control of the tests: Clock is moved forward by hand and Timers fires
 * on request, so nothing waits for real milliseconds. The clipboard is shared by the application,
 * so the fixture empties it after each test.
 */
#include "TovrinUtils/Components/kvtControls/kvtEdit.h"

#include "kvtControlsTestSupport.h"

#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QMenu>

#include <memory>

namespace {

using namespace ControlsTest;

class Edit : public TControlsTest {
protected:
    void SetUp() override
    {
        TControlsTest::SetUp();
        Window = std::make_unique<QWidget>();
        Window->resize(400, 200);
        Window->show();
    }
    void TearDown() override
    {
        // The edits go with the window before the clipboard is emptied, so none of them is left
        // when the next test begins.
        Window.reset();
        QGuiApplication::clipboard()->clear();
        TControlsTest::TearDown();
    }

    TkvtEdit *Make(const QString &AText = QString())
    {
        auto *edit = new TkvtEdit(Window.get(), &Owner);
        edit->SetBounds(10, 10, 200, 30);
        edit->show();
        edit->SetText(AText);
        return edit;
    }
    // Returns whether the edit consumed the key. The handler reports that by setting the key it
    // got by reference to None.
    static bool Down(TkvtEdit *AEdit, TkvtKey AKey, Qt::KeyboardModifiers AShift = Qt::NoModifier)
    {
        TkvtKey key = AKey;
        AEdit->HandleKeyDown(key, AShift);
        return key == TkvtKey::None;
    }
    static void Type(TkvtEdit *AEdit, const QString &AText)
    {
        for (const QChar ch : AText)
            AEdit->HandleKeyPress(ch);
    }
    // An x inside the character AIndex of the display text.
    static int XOfChar(TkvtEdit *AEdit, int AIndex)
    {
        // Looks for two neighbouring pixels that hit the same index and takes the second, so the
        // point does not sit on the first pixel of a character. The result holds only for the
        // current text and scroll offset.
        for (int x = 0; x < AEdit->width(); ++x)
            if (AEdit->CharIndexAt(x) == AIndex && AEdit->CharIndexAt(x + 1) == AIndex)
                return x + 1;
        // ADD_FAILURE marks the test as failed but does not leave the function, so some value
        // still has to be returned.
        ADD_FAILURE() << "no x for character " << AIndex;
        return 0;
    }
    static QPoint AtChar(TkvtEdit *AEdit, int AIndex) { return QPoint(XOfChar(AEdit, AIndex), AEdit->height() / 2); }

    Widgets::TComponent Owner;
    std::unique_ptr<QWidget> Window;
};

TEST_F(Edit, NewEdit_HasThePartsInitialValues)
{
    // Built without a window or owner and left unconfigured, so the values checked are those of
    // the constructor alone.
    TkvtEdit edit;
    EXPECT_EQ(edit.size(), QSize(150, 44));
    // Qt's focus policy and the edit's TabStop are separate settings: the policy is NoFocus while
    // TabStop is on.
    EXPECT_EQ(edit.focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(edit.Alignment(), TkvtTextAlignment::dtaLeft);
    EXPECT_EQ(edit.BorderColor(), Widgets::RGBColor(0xE1E1E1));
    EXPECT_EQ(edit.BorderKind(), TkvtBorderKind::bkRect);
    EXPECT_EQ(edit.PaddingH(), 6);
    EXPECT_EQ(edit.PaddingV(), 4);
    EXPECT_EQ(edit.MaxUndoCount(), 50);
    EXPECT_EQ(edit.EnterKeyAction(), TkvtEnterKeyAction::ekaDefault);
    EXPECT_EQ(edit.Font().Name(), QStringLiteral("Segoe UI"));
    EXPECT_EQ(edit.Font().Size(), 11);
    EXPECT_TRUE(edit.TabStop());
    EXPECT_FALSE(edit.RightButton().Visible());
    EXPECT_EQ(edit.RightButton().Size(), 8);
    EXPECT_EQ(edit.RightButton().Margin(), 6);
}

TEST_F(Edit, KeyTable)
{
    struct TCase {
        const char *Name;
        QString Text;
        // SelStart is the anchor and SelLength is signed: a negative length reaches to the left of
        // the anchor. In abcdef an anchor of 4 with length -3 covers bcd, so deleting it leaves
        // aef with the caret at 1.
        int Caret, SelStart, SelLength;
        bool ReadOnly;
        TkvtKey Key;
        Qt::KeyboardModifiers Shift;
        QString ExpectedText;
        int ExpectedCaret, ExpectedSelStart, ExpectedSelLength;
        // Consumed says whether the edit took the key, not whether it changed anything. Backspace
        // at the start is consumed without effect, while a read-only edit passes Backspace on but
        // still takes Ctrl+X.
        bool Consumed;
    };
    const Qt::KeyboardModifiers none = Qt::NoModifier, shift = Qt::ShiftModifier, ctrl = Qt::ControlModifier;
    const QString abc = QStringLiteral("abc"), abcdef = QStringLiteral("abcdef"), words = QStringLiteral("one two");
    // With Shift the anchor stays and the caret moves, so the caret equals SelStart plus
    // SelLength: Shift+Home from anchor 2 gives caret 0 and length -2. Ctrl+Left goes to the start
    // of the word before the caret, from 6 to 4 in "one two", but does not cross a blank.
    // Ctrl+Right goes from 1 to the end of the word at 3.
    const TCase cases[] = {
        {"backspace deletes before the caret", abc, 2, 2, 0, false, TkvtKey::Back, none, QStringLiteral("ac"), 1, 1, 0, true},
        {"backspace at the start", abc, 0, 0, 0, false, TkvtKey::Back, none, abc, 0, 0, 0, true},
        {"backspace deletes the selection", abcdef, 4, 1, 3, false, TkvtKey::Back, none, QStringLiteral("aef"), 1, 1, 0, true},
        {"backspace read-only", abc, 2, 2, 0, true, TkvtKey::Back, none, abc, 2, 2, 0, false},
        {"delete at the caret", abc, 1, 1, 0, false, TkvtKey::Delete, none, QStringLiteral("ac"), 1, 1, 0, true},
        {"delete at the end", abc, 3, 3, 0, false, TkvtKey::Delete, none, abc, 3, 3, 0, true},
        {"delete a leftward selection", abcdef, 1, 4, -3, false, TkvtKey::Delete, none, QStringLiteral("aef"), 1, 1, 0, true},
        {"delete read-only", abc, 1, 1, 0, true, TkvtKey::Delete, none, abc, 1, 1, 0, false},
        {"end", abc, 1, 1, 0, false, TkvtKey::End, none, abc, 3, 3, 0, true},
        {"shift+end", abcdef, 2, 2, 0, false, TkvtKey::End, shift, abcdef, 6, 2, 4, true},
        {"home drops the selection", abcdef, 6, 2, 4, false, TkvtKey::Home, none, abcdef, 0, 0, 0, true},
        {"shift+home keeps the anchor", abcdef, 6, 2, 4, false, TkvtKey::Home, shift, abcdef, 0, 2, -2, true},
        {"left", abc, 2, 2, 0, false, TkvtKey::Left, none, abc, 1, 1, 0, true},
        {"left at the start", abc, 0, 0, 0, false, TkvtKey::Left, none, abc, 0, 0, 0, true},
        {"shift+left", abc, 2, 2, 0, false, TkvtKey::Left, shift, abc, 1, 2, -1, true},
        {"right at the end", abc, 3, 3, 0, false, TkvtKey::Right, none, abc, 3, 3, 0, true},
        {"ctrl+left to the word start", words, 6, 6, 0, false, TkvtKey::Left, ctrl, words, 4, 4, 0, true},
        {"ctrl+left after a blank stays", words, 4, 4, 0, false, TkvtKey::Left, ctrl, words, 4, 4, 0, true},
        {"ctrl+right to the word end", words, 1, 1, 0, false, TkvtKey::Right, ctrl, words, 3, 3, 0, true},
        {"ctrl+a", words, 2, 2, 0, false, TkvtKey::A, ctrl, words, 7, 0, 7, true},
        {"a without ctrl is typing", words, 2, 2, 0, false, TkvtKey::A, none, words, 2, 2, 0, false},
        {"ctrl+x cuts", abcdef, 3, 1, 2, false, TkvtKey::X, ctrl, QStringLiteral("adef"), 1, 1, 0, true},
        {"ctrl+x read-only", abcdef, 3, 1, 2, true, TkvtKey::X, ctrl, abcdef, 3, 1, 2, true},
        {"enter does nothing by default", abc, 1, 1, 0, false, TkvtKey::Return, none, abc, 1, 1, 0, true},
        {"tab", abc, 1, 1, 0, false, TkvtKey::Tab, none, abc, 1, 1, 0, true},
        {"up is left alone", abc, 1, 1, 0, false, TkvtKey::Up, none, abc, 1, 1, 0, false},
        {"escape is left alone", abc, 1, 1, 0, false, TkvtKey::Escape, none, abc, 1, 1, 0, false},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        auto edit = std::make_unique<TkvtEdit>(Window.get(), &Owner);
        edit->SetText(c.Text);
        // Caret and selection are set separately because the rows need signed lengths and a caret
        // at either end of the selection.
        edit->SetCaretPos(c.Caret);
        edit->SetSelStart(c.SelStart);
        edit->SetSelLength(c.SelLength);
        edit->SetReadOnly(c.ReadOnly);
        EXPECT_EQ(Down(edit.get(), c.Key, c.Shift), c.Consumed);
        EXPECT_EQ(edit->Text(), c.ExpectedText);
        EXPECT_EQ(edit->CaretPos(), c.ExpectedCaret);
        EXPECT_EQ(edit->SelStart(), c.ExpectedSelStart);
        EXPECT_EQ(edit->SelLength(), c.ExpectedSelLength);
    }
}

TEST_F(Edit, OnKeyDownMayTakeTheKey)
{
    TkvtEdit *edit = Make(QStringLiteral("abc"));
    edit->SetCaretPos(3);
    // The handler runs before the edit acts and may swap the key. Backspace would have left ab; as
    // Delete with the caret at the end it removes nothing, and the key still counts as consumed.
    edit->OnKeyDown = [](QObject *, TkvtKey &AKey, Qt::KeyboardModifiers) {
        if (AKey == TkvtKey::Back)
            AKey = TkvtKey::Delete;
    };
    EXPECT_TRUE(Down(edit, TkvtKey::Back));
    EXPECT_EQ(edit->Text(), QStringLiteral("abc")) << "Delete at the end removes nothing";
}

TEST_F(Edit, ShiftEndThenShiftHome_SelectsFromTheStartToTheAnchor)
{
    TkvtEdit *edit = Make(QStringLiteral("abcdef"));
    edit->SetCaretPos(3);
    // The anchor is set explicitly, because both Shift keys below extend the selection from it.
    edit->SetSelStart(3);
    Down(edit, TkvtKey::End, Qt::ShiftModifier);
    // After Shift+End the selection runs from 3 to 6. Shift+Home moves only the caret, so the
    // selection flips to the other side of the anchor and does not grow to the whole text.
    Down(edit, TkvtKey::Home, Qt::ShiftModifier);
    EXPECT_EQ(edit->SelectedText(), QStringLiteral("abc"));
    EXPECT_EQ(edit->SelStart(), 3);
    EXPECT_EQ(edit->CaretPos(), 0);
}

TEST_F(Edit, EnterWithNextControl_MovesToTheNextInputOfTheOwner)
{
    TkvtEdit *first = Make();
    TkvtEdit *second = Make();
    // Both edits share the owner and the window, and the tab order decides which input comes next.
    second->SetTabOrder(1);
    first->SetEnterKeyAction(TkvtEnterKeyAction::ekaNextControl);
    first->SetFocus();
    EXPECT_TRUE(Down(first, TkvtKey::Return));
    EXPECT_EQ(FocusedInput(), second);
}

TEST_F(Edit, TypingOverASelection_IsOneUndoStep)
{
    TkvtEdit *edit = Make(QStringLiteral("hello"));
    // Selects ell and puts the caret behind it at 4. One typed character removes three and inserts
    // one, and both belong to a single undo step.
    edit->SetSelection(1, 3);
    Type(edit, QStringLiteral("a"));
    EXPECT_EQ(edit->Text(), QStringLiteral("hao"));

    edit->Undo();
    EXPECT_EQ(edit->Text(), QStringLiteral("hello"));
    // An undo step holds caret and selection besides the text, so the state before the keystroke
    // comes back whole.
    EXPECT_EQ(edit->CaretPos(), 4);
    EXPECT_EQ(edit->SelStart(), 1);
    EXPECT_EQ(edit->SelLength(), 3);
    EXPECT_FALSE(edit->CanUndo());

    edit->Redo();
    EXPECT_EQ(edit->Text(), QStringLiteral("hao"));
    // This undo fills the redo side again; without it the check after the next keystroke would
    // prove nothing.
    edit->Undo();
    Type(edit, QStringLiteral("x"));
    EXPECT_FALSE(edit->CanRedo()) << "a new edit forgets what could be redone";
}

TEST_F(Edit, UndoHistory_KeepsTheNewestFiftyStates)
{
    TkvtEdit *edit = Make();
    // Each keystroke records the state before it. 51 keystrokes record the lengths 0 to 50, one
    // more than the limit, so the empty text is dropped and 50 undos end at a single x.
    Type(edit, QString(51, u'x'));
    int undone = 0;
    while (edit->CanUndo()) {
        edit->Undo();
        ++undone;
    }
    EXPECT_EQ(undone, 50);
    EXPECT_EQ(edit->Text(), QStringLiteral("x")) << "the state before the first keystroke is gone";

    // The limit is held between 1 and kMaxUndoLimit, so undo cannot be switched off by setting 0.
    edit->SetMaxUndoCount(0);
    EXPECT_EQ(edit->MaxUndoCount(), 1);
    edit->SetMaxUndoCount(5000);
    EXPECT_EQ(edit->MaxUndoCount(), TkvtEdit::kMaxUndoLimit);
}

TEST_F(Edit, LoweredUndoLimit_KeepsWhatIsHeldAndStopsGrowing)
{
    TkvtUndoStack stack(10);
    for (int i = 0; i < 8; ++i)
        stack.Push({QString::number(i), i, i, 0});
    // Lowering the limit throws nothing away. The next push finds the stack above its limit and
    // drops one old record for the new one, so the count stays at 8 and does not shrink to 3.
    stack.SetMaxCount(3);
    stack.Push({QStringLiteral("8"), 8, 8, 0});
    EXPECT_EQ(stack.Count(), 8);
    TkvtUndoRecord newest;
    ASSERT_TRUE(stack.Pop(newest));
    EXPECT_EQ(newest.Text, QStringLiteral("8"));
}

TEST_F(Edit, ReadOnly_AllowsSelectionAndCopyOnly)
{
    TkvtEdit *edit = Make(QStringLiteral("abc"));
    edit->SetFocus();
    edit->SetCaretPos(3);
    // Typed while the edit is still writable, so that there is an undo step. The Undo further down
    // has something to restore and must refuse because of the read-only state.
    Type(edit, QStringLiteral("x"));
    edit->SetReadOnly(true);
    // The clipboard gets text that differs from the field, so a paste that went through would be
    // visible.
    QGuiApplication::clipboard()->setText(QStringLiteral("zz"));
    Type(edit, QStringLiteral("y"));
    edit->PasteFromClipboard();
    edit->SelectAll();
    edit->CutToClipboard();
    edit->Clear();
    edit->Undo();
    EXPECT_EQ(edit->Text(), QStringLiteral("abcx"));
    EXPECT_EQ(edit->SelectedText(), QStringLiteral("abcx"));
    edit->CopyToClipboard();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("abcx"));
    // The edit still has the focus; the read-only state alone keeps the caret hidden.
    EXPECT_FALSE(edit->CanShowCaret());
}

TEST_F(Edit, MaxLength_LimitsTypingAndPaste)
{
    TkvtEdit *edit = Make(QStringLiteral("abcd"));
    edit->SetMaxLength(5);
    edit->SetCaretPos(4);
    // With a limit of 5 the e still fits behind abcd and the f is refused.
    Type(edit, QStringLiteral("ef"));
    EXPECT_EQ(edit->Text(), QStringLiteral("abcde"));

    edit->SetText(QStringLiteral("abc"));
    edit->SetCaretPos(3);
    QGuiApplication::clipboard()->setText(QStringLiteral("xyz"));
    edit->PasteFromClipboard();
    // Three characters leave room for two, so the paste is cut to xy and not refused as a whole.
    // The caret ends behind what was really inserted.
    EXPECT_EQ(edit->Text(), QStringLiteral("abcxy"));
    EXPECT_EQ(edit->CaretPos(), 5);
}

TEST_F(Edit, Paste_DropsLineBreaks)
{
    TkvtEdit *edit = Make();
    // The sample has all three kinds of line break, CR LF, a lone CR and a lone LF. They are
    // removed with nothing in their place, while the blank between 1 and 2 stays.
    QGuiApplication::clipboard()->setText(QStringLiteral("1 2\r\n3\r4\n5"));
    edit->PasteFromClipboard();
    EXPECT_EQ(edit->Text(), QStringLiteral("1 2345"));

    QGuiApplication::clipboard()->clear();
    edit->PasteFromClipboard();
    EXPECT_EQ(edit->Text(), QStringLiteral("1 2345")) << "an empty clipboard pastes nothing";
    // A single undo takes back the first paste. Had the empty one recorded a step, this undo would
    // still show 1 2345.
    edit->Undo();
    EXPECT_TRUE(edit->Text().isEmpty()) << "the paste without text left no undo step";
}

TEST_F(Edit, SettingText_RaisesOnChangeOnlyForAnotherValue)
{
    TkvtEdit *edit = Make(QStringLiteral("abcdef"));
    int changes = 0;
    // The first text was set by Make before the handler was attached, so it is not counted.
    edit->OnChange = [&](QObject *) { ++changes; };
    edit->SetCaretPos(6);
    edit->SetText(QStringLiteral("abcdef"));
    EXPECT_EQ(changes, 0);
    edit->SetText(QStringLiteral("ab"));
    EXPECT_EQ(changes, 1);
    // The caret stood at 6, beyond the new length of 2, and is pulled back to the end.
    EXPECT_EQ(edit->CaretPos(), 2) << "the caret comes back inside the text";
    EXPECT_FALSE(edit->CanUndo()) << "programmatic changes are no user edits";
}

TEST_F(Edit, SelectedText_ReplacesTheSelectionWithoutChecks)
{
    TkvtEdit *edit = Make(QStringLiteral("abcdef"));
    edit->SetMaxLength(6);
    edit->SetSelection(1, 2);
    // Typing and pasting respect MaxLength, but this setter does not: the text becomes 7
    // characters long under a limit of 6. The caret goes behind the inserted part, 1 + 3 = 4.
    edit->SetSelectedText(QStringLiteral("XYZ"));
    EXPECT_EQ(edit->Text(), QStringLiteral("aXYZdef"));
    EXPECT_EQ(edit->CaretPos(), 4);
}

TEST_F(Edit, ClickPlacesTheCaret_AndADragSelects)
{
    TkvtEdit *edit = Make(QStringLiteral("abcdefgh"));
    Press(edit, AtChar(edit, 1));
    EXPECT_TRUE(edit->Focused());
    EXPECT_EQ(edit->CaretPos(), 1);
    // The press at 1 gives the anchor and the move gives the other end. The range from 1 to 5
    // covers the characters 1 to 4, bcde. The left button is passed as held, since a move without
    // it is no drag.
    Move(edit, AtChar(edit, 5), Qt::LeftButton);
    Release(edit, AtChar(edit, 5));
    EXPECT_EQ(edit->SelectedText(), QStringLiteral("bcde"));
    EXPECT_EQ(edit->CaretPos(), 5);
}

TEST_F(Edit, DoubleClicks_SelectTheWord_AndAQuickSecondOneEverything)
{
    TkvtEdit *edit = Make(QStringLiteral("one two three"));
    DoubleClick(edit, AtChar(edit, 5));
    EXPECT_EQ(edit->SelectedText(), QStringLiteral("two"));

    // The clock counts the time between double clicks. A second one after 300 ms is soon enough to
    // select everything, even though it hits another character of the word.
    Clock.Advance(300);
    DoubleClick(edit, AtChar(edit, 6));
    EXPECT_EQ(edit->SelectedText(), QStringLiteral("one two three"));

    // Only 100 ms have passed, yet this one selects a word: selecting everything ends the series,
    // and the next double click counts as a first one again.
    Clock.Advance(100);
    DoubleClick(edit, AtChar(edit, 9));
    EXPECT_EQ(edit->SelectedText(), QStringLiteral("three"));
    // Exactly the limit is already too late, so the interval has to be strictly shorter.
    Clock.Advance(TkvtEdit::kSelectAllDoubleClickMs);
    DoubleClick(edit, AtChar(edit, 9));
    EXPECT_EQ(edit->SelectedText(), QStringLiteral("three")) << "too late for everything";
}

TEST_F(Edit, SelectAllOnEnter_SurvivesTheFocusingClick)
{
    TkvtEdit *edit = Make(QStringLiteral("abcdef"));
    edit->SetSelectAllOnEnter(true);
    // The same click gives the focus, which selects all, and would then place the caret. The
    // selection has to win on this first click only.
    Click(edit, AtChar(edit, 2));
    EXPECT_EQ(edit->SelectedText(), QStringLiteral("abcdef"));
    Click(edit, AtChar(edit, 2));
    EXPECT_TRUE(edit->SelectedText().isEmpty()) << "a second click places the caret";
    EXPECT_EQ(edit->CaretPos(), 2);
}

TEST_F(Edit, Caret_BlinksWhileFocused)
{
    TkvtEdit *edit = Make(QStringLiteral("abc"));
    edit->SetFocus();
    // The rest of the test rests on this one timer, so a wrong count stops it here.
    ASSERT_EQ(Timers.Active(), 1);
    EXPECT_EQ(Timers.LastIntervalMs(), CaretBlinkInterval());
    EXPECT_TRUE(edit->CanShowCaret());
    // Firing the timer stands for one blink interval, and each firing turns the caret off or on.
    Timers.FireAll();
    EXPECT_FALSE(edit->CanShowCaret());
    Timers.FireAll();
    EXPECT_TRUE(edit->CanShowCaret());

    edit->SetSelection(0, 2);
    edit->DoExit();
    // Leaving must stop the timer as well as hide the caret, or the edit would go on blinking
    // without the focus.
    EXPECT_EQ(Timers.Active(), 0);
    EXPECT_FALSE(edit->CanShowCaret());
    EXPECT_EQ(edit->SelLength(), 0) << "leaving drops the selection";
}

TEST_F(Edit, LongText_ScrollsToKeepTheCaretInTheBox)
{
    TkvtEdit *edit = Make();
    edit->SetFocus();
    Type(edit, QString(60, u'w'));
    const int available = edit->GetTextRightEdge() - (edit->GetEditRect().left() + edit->PaddingH());
    // Index 59 is the last of the 60 characters, right next to the caret. Its x already includes
    // the scroll offset, because CharIndexAt works on visible positions.
    const int caretX = XOfChar(edit, 59);
    EXPECT_GT(edit->TextOffset(), 0);
    EXPECT_LE(caretX, edit->GetTextRightEdge());
    // Having the caret merely visible is not enough: the last character must lie in the right
    // quarter of the box, so that the scrolled text fills it.
    EXPECT_GE(caretX, edit->GetTextRightEdge() - available / 4) << "typing at the end keeps the caret at the right";

    Down(edit, TkvtKey::Home);
    // Going home undoes the scrolling completely, so the first character stands right behind the
    // padding again.
    EXPECT_EQ(edit->TextOffset(), 0);
    EXPECT_EQ(edit->CharIndexAt(edit->PaddingH() + 1), 0);
}

TEST_F(Edit, RightButton_ShowsOverTextAndClears)
{
    TkvtEdit *edit = Make();
    edit->RightButton().SetVisible(true);
    EXPECT_FALSE(edit->IsRightButtonShown()) << "nothing to clear";
    edit->SetText(QStringLiteral("abc"));
    ASSERT_TRUE(edit->IsRightButtonShown());
    const QRect square = edit->RightButtonRect();
    EXPECT_EQ(square.size(), QSize(8, 8));
    // In an edit 200 wide the button covers the pixels 186 to 193, leaving a margin of 6.
    // QRect::right() is the last pixel inside, hence the added 1. The text ends 4 pixels before
    // the button, at 182.
    EXPECT_EQ(square.right() + 1, edit->width() - 6);
    EXPECT_EQ(edit->GetTextRightEdge(), square.left() - 4);

    Click(edit, square.center());
    EXPECT_TRUE(edit->Text().isEmpty());
    // Clearing by the button is a user edit and can be undone, unlike a change through SetText.
    edit->Undo();
    EXPECT_EQ(edit->Text(), QStringLiteral("abc"));
    edit->SetReadOnly(true);
    EXPECT_FALSE(edit->IsRightButtonShown());
}

TEST_F(Edit, Paint_ShowsTheSelectionInHighlightColours)
{
    TkvtEdit *edit = Make(QStringLiteral("WWWW"));
    const QColor highlight = QApplication::palette().color(QPalette::Highlight);
    // Counts pixels close to the highlight colour. The tolerance allows for slight differences in
    // the rendered colour, and glyph pixels over the selection simply do not count.
    const auto highlighted = [&] {
        const QImage image = Render(*edit);
        int count = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                count += Near(QColor(image.pixel(x, y)), highlight, 10) ? 1 : 0;
        return count;
    };
    edit->SetFocus();
    edit->SetSelection(0, 4);
    EXPECT_GT(highlighted(), 100);
    edit->DoExit();
    EXPECT_EQ(highlighted(), 0) << "an unfocused edit shows no selection";
}

TEST_F(Edit, ContextMenu_ItemsFollowTheState_AndTheHooksDrawThem)
{
    std::vector<QString> drawn;
    int measured = 0;
    // The hooks note which items are drawn and measured. They are installed before the menu opens,
    // so that its layout already uses them.
    MenuDrawHook = [&](QAction *AItem, QPainter &, const QRect &, bool) { drawn.push_back(AItem->text()); };
    MenuMeasureHook = [&](QAction *, const QFontMetrics &, int &, int &AHeight) {
        ++measured;
        AHeight = 30;
    };
    TkvtEdit *edit = Make(QStringLiteral("abc"));
    edit->SetSelection(0, 2);

    // The event carries the same point twice, in the coordinates of the edit and of the screen.
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), edit->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(edit, &event);
    auto *menu = edit->findChild<QMenu *>();
    ASSERT_TRUE(menu);
    EXPECT_TRUE(menu->isVisible());
    EXPECT_TRUE(edit->Focused()) << "the menu focuses the edit";
    std::map<QString, bool> enabled;
    for (QAction *item : menu->actions())
        if (!item->isSeparator())
            enabled[item->text().section(u'\t', 0, 0)] = item->isEnabled();
    // The size is checked before the lookups, because operator[] would add a missing name as a
    // disabled item.
    EXPECT_EQ(enabled.size(), 7u);
    // The text came from SetText, which leaves no undo step, so there is nothing to take back. The
    // selection is what enables cutting and deleting.
    EXPECT_FALSE(enabled[QStringLiteral("Отменить")]);
    EXPECT_TRUE(enabled[QStringLiteral("Вырезать")]);
    EXPECT_TRUE(enabled[QStringLiteral("Удалить")]);
    EXPECT_TRUE(enabled[QStringLiteral("Выделить всё")]);

    // Forgets what was drawn while the menu opened, so the check sees the items painted by grab,
    // which renders the menu into a pixmap.
    drawn.clear();
    menu->grab();
    EXPECT_NE(std::find(drawn.begin(), drawn.end(), QStringLiteral("Вставить\tCtrl+V")), drawn.end());
    EXPECT_GT(measured, 0);
    // Index 6 counts separators too, so adding or moving an entry in the menu shifts which action
    // is triggered here.
    menu->actions().at(6)->trigger();
    EXPECT_EQ(edit->Text(), QStringLiteral("c")) << "Удалить removes the selection";
    menu->hide();
    // Both hooks refer to local variables of this test, so they have to be removed before those go
    // out of scope.
    MenuDrawHook = nullptr;
    MenuMeasureHook = nullptr;
}

} // namespace
