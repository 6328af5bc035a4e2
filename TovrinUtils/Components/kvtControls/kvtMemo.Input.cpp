// The memo's input: keys and typed characters, word bounds, the clipboard, the context menu, and
// entering and leaving the field.

#include "TovrinUtils/Components/kvtControls/kvtMemo.h"

#include "Platform/Widgets/Widgets.Timers.h"

#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QMenu>

namespace {

bool IsBlank(QChar AChar) { return AChar == u' ' || AChar == u'\t'; }

} // namespace

// Runs AEdit as one undoable step. The snapshot comes first because the first line change after it
// settles what the undo record keeps, and the selection goes before AEdit so that the edit works
// at the caret left in its place.
template <class F>
void TkvtMemo::UserEdit(F AEdit)
{
    SaveUndoState();
    if (HasSelection())
        DeleteSelection();
    AEdit();
    ScrollToCaret();
    DoChange();
    update();
}

// Columns count within the display line, so a word split by wrapping ends at the edge of that
// line. In "foo bar" column 5 gives 4 and 7; a column with blanks on both sides gives an empty
// range at that column.
std::pair<int, int> TkvtMemo::GetWordBounds(TkvtMemoPos APos) const
{
    const QString text = VisualLineText(APos.Line);
    int start = qBound(0, APos.Col, int(text.size()));
    int end = start;
    while (start > 0 && !IsBlank(text[start - 1]))
        --start;
    while (end < text.size() && !IsBlank(text[end]))
        ++end;
    return {start, end};
}

void TkvtMemo::MoveCaretTo(TkvtMemoPos APos, bool AExtend)
{
    FCaret = APos;
    // Without AExtend the anchor follows the caret, which drops the selection; with it the anchor
    // stays and the selection grows or shrinks from there.
    if (!AExtend)
        FAnchor = APos;
    // Shown at once, so that a move in the dark half of the blink can still be seen.
    FCaretVisible = true;
    ScrollToCaret();
    update();
}

void TkvtMemo::HandleKeyDown(TkvtKey &Key, Qt::KeyboardModifiers Shift)
{
    // The handler gets Key by reference and can set it to None to keep the memo from acting on it.
    if (OnKeyDown)
        OnKeyDown(this, Key, Shift);
    if (Key == TkvtKey::None)
        return;
    const bool ctrl = Shift.testFlag(Qt::ControlModifier);
    const bool extend = Shift.testFlag(Qt::ShiftModifier);
    const int last = VisualLineCount() - 1;
    const auto lengthOf = [this](int ALine) { return VisualLine(ALine).Length; };
    // A shorter line cuts the column: going from column 10 to a line of 4 characters lands at 4,
    // and the next move starts from 4, as the old column is not kept.
    const auto toLine = [&](int ALine) { return TkvtMemoPos{ALine, qMin(FCaret.Col, lengthOf(ALine))}; };
    bool consumed = true;
    switch (Key) {
    case TkvtKey::Back:
    case TkvtKey::Delete:
        // Not consumed when read-only, so the caller gets Key back unchanged.
        if (FReadOnly) {
            consumed = false;
            break;
        }
        // hadSelection is captured before UserEdit starts. When the lambda runs, the selection is
        // already deleted, and asking then would remove one character too many.
        UserEdit([&, hadSelection = HasSelection()] {
            if (hadSelection)
                return;
            if (Key == TkvtKey::Back)
                DeleteCharBackward();
            else
                DeleteCharForward();
        });
        break;
    case TkvtKey::Tab:
        // A read-only memo gives Tab up to focus movement even with FWantTabs set; Shift turns the
        // direction round.
        if (FWantTabs && !FReadOnly)
            UserEdit([this] { InsertText(QString(FTabSize, u' ')); });
        else
            FocusNextControl(!extend);
        break;
    case TkvtKey::Return:
        // A read-only memo that wants returns uses the key up without doing anything.
        if (!FWantReturns)
            FocusNextControl(true);
        else if (!FReadOnly)
            UserEdit([this] { InsertText(QStringLiteral("\r\n")); });
        break;
    case TkvtKey::Prior: MoveCaretTo(toLine(qMax(0, FCaret.Line - PageLines())), extend); break;
    case TkvtKey::Next: MoveCaretTo(toLine(qMin(last, FCaret.Line + PageLines())), extend); break;
    case TkvtKey::Home: MoveCaretTo({ctrl ? 0 : FCaret.Line, 0}, extend); break;
    case TkvtKey::End:
        MoveCaretTo(ctrl ? TkvtMemoPos{last, lengthOf(last)} : TkvtMemoPos{FCaret.Line, lengthOf(FCaret.Line)}, extend);
        break;
    case TkvtKey::Left:
        // Ctrl stays within the display line. At the very start of the text the caret cannot move,
        // but MoveCaretTo still runs, so that the key drops a selection when Shift is not held.
        if (ctrl)
            MoveCaretTo({FCaret.Line, GetWordBounds(FCaret).first}, extend);
        else if (FCaret.Col > 0)
            MoveCaretTo({FCaret.Line, FCaret.Col - 1}, extend);
        else if (FCaret.Line > 0)
            MoveCaretTo({FCaret.Line - 1, lengthOf(FCaret.Line - 1)}, extend);
        else
            MoveCaretTo(FCaret, extend);
        break;
    case TkvtKey::Right:
        if (ctrl)
            MoveCaretTo({FCaret.Line, GetWordBounds(FCaret).second}, extend);
        else if (FCaret.Col < lengthOf(FCaret.Line))
            MoveCaretTo({FCaret.Line, FCaret.Col + 1}, extend);
        else if (FCaret.Line < last)
            MoveCaretTo({FCaret.Line + 1, 0}, extend);
        else
            MoveCaretTo(FCaret, extend);
        break;
    case TkvtKey::Up: MoveCaretTo(FCaret.Line > 0 ? toLine(FCaret.Line - 1) : FCaret, extend); break;
    case TkvtKey::Down: MoveCaretTo(FCaret.Line < last ? toLine(FCaret.Line + 1) : FCaret, extend); break;
    case TkvtKey::A:
    case TkvtKey::C:
    case TkvtKey::V:
    case TkvtKey::X:
    case TkvtKey::Y:
    case TkvtKey::Z:
        // Without Ctrl these are plain letters, so Key is left for the caller. With Ctrl, Shift
        // matters only for Z, where it turns undo into redo.
        if (!ctrl) {
            consumed = false;
            break;
        }
        if (Key == TkvtKey::A)
            SelectAll();
        else if (Key == TkvtKey::C)
            CopyToClipboard();
        else if (Key == TkvtKey::V)
            PasteFromClipboard();
        else if (Key == TkvtKey::X)
            CutToClipboard();
        else if (Key == TkvtKey::Y || extend)
            Redo();
        else
            Undo();
        break;
    default: consumed = false; break;
    }
    if (consumed)
        Key = TkvtKey::None;
}

void TkvtMemo::HandleKeyPress(QChar Key)
{
    QChar key = Key;
    if (OnKeyPress)
        OnKeyPress(this, key);
    // OnKeyPress may have replaced the character or set it to null to swallow it. Codes below 32
    // are control characters, whose keys HandleKeyDown deals with.
    if (key.isNull() || FReadOnly || key.unicode() < 32)
        return;
    SaveUndoState();
    if (HasSelection())
        DeleteSelection();
    // Checked after the selection is gone, so typing over a selection works in a full memo: with a
    // limit of 10, 10 characters and 3 of them selected, 7 are left and the new one fits. A limit
    // of 0 means none.
    if (FMaxLength > 0 && GetTotalLength() >= FMaxLength)
        return;
    InsertText(QString(key));
    DoChange();
    update();
}

// ---------------------------------------------------------------------------------------------
// Clipboard

void TkvtMemo::CopyToClipboard()
{
    const QString text = SelectedText();
    if (text.isEmpty())
        return;
    // Linux programs expect LF line breaks on the clipboard.
    QString plain = text;
    QGuiApplication::clipboard()->setText(plain.replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
}

void TkvtMemo::CutToClipboard()
{
    if (FReadOnly || !HasSelection())
        return;
    SaveUndoState();
    // The copy must come before the deletion, since it reads the selected text from the lines.
    CopyToClipboard();
    DeleteSelection();
    ScrollToCaret();
    DoChange();
    update();
}

void TkvtMemo::PasteFromClipboard()
{
    if (FReadOnly || !ClipboardHasText())
        return;
    SaveUndoState();
    // Line breaks need no conversion here: InsertText splits at CR LF, CR and LF alike.
    const QString text = QGuiApplication::clipboard()->text();
    if (HasSelection())
        DeleteSelection();
    InsertText(text);
    DoChange();
    update();
}

// ---------------------------------------------------------------------------------------------
// Context menu

void TkvtMemo::BuildMenu()
{
    TkvtEditMenuActions actions;
    actions.Undo = [this] { Undo(); };
    actions.Redo = [this] { Redo(); };
    actions.Cut = [this] { CutToClipboard(); };
    actions.Copy = [this] { CopyToClipboard(); };
    actions.Paste = [this] { PasteFromClipboard(); };
    // Repeats the guard, as the action itself does not depend on UpdateMenuItems having run.
    actions.Delete = [this] {
        if (!HasSelection() || FReadOnly)
            return;
        SaveUndoState();
        DeleteSelection();
        ScrollToCaret();
        DoChange();
        update();
    };
    actions.SelectAll = [this] { SelectAll(); };
    FInternalPopupMenu = CreateEditMenu(this, actions, FMenuItems);
}

void TkvtMemo::UpdateMenuItems()
{
    // The conditions follow the guards in the actions, so an enabled item has something to do.
    // They hold only for the moment of the call, hence the call just before the menu pops up.
    const bool selection = HasSelection();
    FMenuItems.Undo->setEnabled(CanUndo() && !FReadOnly);
    FMenuItems.Redo->setEnabled(CanRedo() && !FReadOnly);
    FMenuItems.Cut->setEnabled(selection && !FReadOnly);
    FMenuItems.Copy->setEnabled(selection);
    FMenuItems.Paste->setEnabled(ClipboardHasText() && !FReadOnly);
    FMenuItems.Delete->setEnabled(selection && !FReadOnly);
    FMenuItems.SelectAll->setEnabled(FLines.Count() > 0);
}

void TkvtMemo::contextMenuEvent(QContextMenuEvent *AEvent)
{
    // A menu set from outside replaces the built-in one entirely: no focus change and no item
    // update.
    if (FPopupMenu) {
        FPopupMenu->popup(AEvent->globalPos());
        return;
    }
    SetFocus();
    UpdateMenuItems();
    // A menu opened by key has no meaningful mouse position, so it appears at the middle of the
    // memo.
    const bool fromKeyboard = AEvent->reason() == QContextMenuEvent::Keyboard;
    FInternalPopupMenu->popup(fromKeyboard ? mapToGlobal(rect().center()) : AEvent->globalPos());
}

// ---------------------------------------------------------------------------------------------
// Focus

void TkvtMemo::DoEnter()
{
    if (FFocused)
        return;
    FFocused = true;
    FCaretVisible = true;
    const int interval = CaretBlinkInterval();
    // An interval of 0 or less starts no timer, and the caret then stays lit without blinking.
    if (!FCaretTimer->IsActive() && interval > 0)
        FCaretTimer->Start(interval, &CaretTimerProc);
    if (OnEnter)
        OnEnter(this);
    update();
}

void TkvtMemo::DoExit()
{
    if (!FFocused)
        return;
    FFocused = false;
    FCaretTimer->Stop();
    FCaretVisible = false;
    // Leaving the field drops the selection but keeps the caret where it was.
    FAnchor = FCaret;
    if (OnExit)
        OnExit(this);
    update();
}
