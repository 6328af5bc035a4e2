/*
 * Runs the editing side of a one-line text field: keys, mouse, clipboard, undo and the context
 * menu all work on the same text, caret and selection fields. FText holds the raw value; with a
 * mask, FMaskText holds what is shown and has to be rebuilt when FText is replaced. The selection
 * is an anchor plus a signed length, so it can run backwards from the anchor. A user edit normally
 * calls PushUndo first, then changes the text, then calls TextChanged to scroll, raise OnChange
 * and repaint. Undo and Redo exchange whole states between two stacks and go through RestoreState.
 */
#include "TovrinUtils/Components/kvtControls/kvtEdit.h"

#include "TovrinUtils/Components/kvtControls/kvtMenuStyle.h"

#include "Platform/Threading/Threading.Clock.h"
#include "Platform/Widgets/Widgets.Scale.h"
#include "Platform/Widgets/Widgets.Timers.h"

#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>

#include <cmath>

using Widgets::ColorToQColor;
using Widgets::ScaleInt;

namespace {

// One style object serves all hooked menus. QMenu::setStyle does not take ownership, so the
// application object is made its parent; the QPointer turns null when the style is destroyed, and
// a later call then builds a new one.
QStyle *MenuHookStyle()
{
    static QPointer<TkvtMenuStyle> style;
    if (!style) {
        style = new TkvtMenuStyle(MenuDrawHook, MenuMeasureHook);
        style->setParent(QCoreApplication::instance());
    }
    return style;
}

bool IsBlank(QChar AChar) { return AChar == u' ' || AChar == u'\t'; }

} // namespace

bool ClipboardHasText()
{
    // Qt owns the returned object and may invalidate it when the clipboard changes, so it is
    // fetched on each call and not kept.
    const QMimeData *data = QGuiApplication::clipboard()->mimeData();
    return data && data->hasText();
}

// The connections hold their own copies of the callbacks, so AActions may be a local of the
// caller. Each callback must be set, because triggering an empty std::function throws. The
// pointers put into AItems belong to the menu and die with it.
QMenu *CreateEditMenu(QWidget *AParent, const TkvtEditMenuActions &AActions, TkvtEditMenuItems &AItems)
{
    QMenu *menu = CreateHookedMenu(AParent);
    const auto add = [menu](const QString &ACaption, const std::function<void()> &AAction) {
        QAction *item = menu->addAction(ACaption);
        QObject::connect(item, &QAction::triggered, menu, AAction);
        return item;
    };
    // QMenu shows the part after the tab in its shortcut column, but this registers no shortcut:
    // the key combinations themselves are handled in HandleKeyDown, and the two have to be kept in
    // step by hand.
    AItems.Undo = add(QStringLiteral("Отменить\tCtrl+Z"), AActions.Undo);
    AItems.Redo = add(QStringLiteral("Повторить\tCtrl+Y"), AActions.Redo);
    menu->addSeparator();
    AItems.Cut = add(QStringLiteral("Вырезать\tCtrl+X"), AActions.Cut);
    AItems.Copy = add(QStringLiteral("Копировать\tCtrl+C"), AActions.Copy);
    AItems.Paste = add(QStringLiteral("Вставить\tCtrl+V"), AActions.Paste);
    AItems.Delete = add(QStringLiteral("Удалить"), AActions.Delete);
    menu->addSeparator();
    AItems.SelectAll = add(QStringLiteral("Выделить всё\tCtrl+A"), AActions.SelectAll);
    return menu;
}

QMenu *CreateHookedMenu(QWidget *AParent)
{
    auto *menu = new QMenu(AParent);
    if (MenuDrawHook)
        menu->setStyle(MenuHookStyle());
    return menu;
}

KVT_ASSIGN_VALUES(TkvtRightButton)

// ---------------------------------------------------------------------------------------------
// TkvtUndoStack

void TkvtUndoStack::Push(const TkvtUndoRecord &ARecord)
{
    // With a limit of 3, pushing d onto a, b, c leaves b, c, d. The empty test matters for a limit
    // of 0, where Count() >= FMaxCount already holds with nothing to erase. After the limit is
    // lowered, a push drops one record and adds one, so the count does not grow but shrinks only
    // through Pop or Clear.
    if (Count() >= FMaxCount && !FItems.empty())
        FItems.erase(FItems.begin());
    FItems.push_back(ARecord);
}

bool TkvtUndoStack::Pop(TkvtUndoRecord &ARecord)
{
    // ARecord is left untouched when there is nothing to pop.
    if (FItems.empty())
        return false;
    ARecord = std::move(FItems.back());
    FItems.pop_back();
    return true;
}

// ---------------------------------------------------------------------------------------------
// TkvtEdit: construction and properties

TkvtEdit::TkvtEdit(QWidget *AParent, Widgets::TComponent *AOwner)
    : QWidget(AParent), Widgets::TComponent(AOwner), FCaretTimer(Widgets::CreateTimer())
{
    // Qt's own focus is refused because the keys come through HandleKeyDown and HandleKeyPress,
    // called by the library's focus manager.
    setFocusPolicy(Qt::NoFocus);
    // Without tracking, move events would arrive only while a button is held, and the cursor shape
    // and the hot state of the right button would not follow the mouse.
    setMouseTracking(true);
    // Qt no longer clears the background before painting, so the paint code must cover the whole
    // widget itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    resize(FEditWidth, FEditHeight);
    FRightButton.OnChange = [this](TkvtSettings *) { update(); };
    // The default caption and colour are set before OnChange is attached, so they do not run the
    // relayout handler on a half-built control.
    FLabel.SetCaption(QStringLiteral("Label:"));
    FLabel.SetFontColorFocused(TColor(0x8A4A35));
    FLabel.OnChange = [this](TkvtSettings *) {
        FLayoutValid = false;
        UpdateTextOffset();
        update();
    };
    FEditMask.OnChange = [this](TkvtSettings *) { EditMaskChanged(); };
    FNumberSettings.OnChange = [this](TkvtSettings *) { update(); };
    FValidation.OnChange = [this](TkvtSettings *) { update(); };
    FFont.OnChange = [this] {
        // The cached font and the shaped layout both derive from FFont. They are dropped before
        // UpdateTextOffset, which would otherwise measure with the old font.
        FDrawFont.reset();
        FLayoutValid = false;
        UpdateTextOffset();
        update();
    };
    RegisterFocusableControl(this);
    BuildMenu();
}

TkvtEdit::~TkvtEdit()
{
    // Pairs with the registration in the constructor. Virtual calls made from here on reach
    // TkvtEdit's own versions, since a descendant's part is already destroyed.
    UnregisterFocusableControl(this);
    FCaretTimer->Stop();
    ReleaseFocusedInput(this);
}

void TkvtEdit::SetText(const QString &AValue)
{
    if (AValue == FText)
        return;
    FText = AValue;
    // The masked text is rebuilt before the caret is clamped, because the clamp measures the
    // display text, which with a mask differs in length from FText.
    if (HasMask())
        FMaskText = FEditMask.ApplyMask(FText);
    FCaretPos = qMin(FCaretPos, int(GetDisplayText().size()));
    TextChanged();
}

void TkvtEdit::SetAlignment(TkvtTextAlignment AValue) { Store(FAlignment, AValue); }
void TkvtEdit::SetColor(TColor AValue) { Store(FColor, AValue); }
void TkvtEdit::SetColorDisabled(TColor AValue) { Store(FColorDisabled, AValue); }
void TkvtEdit::SetBorderColor(TColor AValue) { Store(FBorderColor, AValue); }
void TkvtEdit::SetBorderColorFocused(TColor AValue) { Store(FBorderColorFocused, AValue); }
void TkvtEdit::SetBorderColorError(TColor AValue) { Store(FBorderColorError, AValue); }
void TkvtEdit::SetBorderColorDisabled(TColor AValue) { Store(FBorderColorDisabled, AValue); }
void TkvtEdit::SetBorderWidth(int AValue) { Store(FBorderWidth, AValue); }
void TkvtEdit::SetBorderKind(TkvtBorderKind AValue) { Store(FBorderKind, AValue); }
void TkvtEdit::SetReadOnly(bool AValue) { Store(FReadOnly, AValue); }
void TkvtEdit::SetPaddingH(int AValue) { Store(FPaddingH, AValue); }
void TkvtEdit::SetPaddingV(int AValue) { Store(FPaddingV, AValue); }
void TkvtEdit::SetInnerShadow(bool AValue) { Store(FInnerShadow, AValue); }
void TkvtEdit::SetInnerShadowColor(TColor AValue) { Store(FInnerShadowColor, AValue); }
void TkvtEdit::SetInnerShadowSize(int AValue) { Store(FInnerShadowSize, AValue); }

void TkvtEdit::SetMaxUndoCount(int AValue)
{
    FMaxUndoCount = qBound(1, AValue, kMaxUndoLimit);
    FUndoStack.SetMaxCount(FMaxUndoCount);
    FRedoStack.SetMaxCount(FMaxUndoCount);
}

QString TkvtEdit::SelectedText() const
{
    const auto [from, to] = SelectionRange();
    return GetDisplayText().mid(from, to - from);
}

void TkvtEdit::SetSelectedText(const QString &AValue)
{
    if (HasSelection())
        DeleteSelection();
    InsertAtCaret(AValue);
    if (HasMask())
        FMaskText = FEditMask.ApplyMask(FText);
    TextChanged();
}

void TkvtEdit::SetCaretPos(int AValue)
{
    FCaretPos = qBound(0, AValue, int(GetDisplayText().size()));
    UpdateTextOffset();
    update();
}

void TkvtEdit::SetEditWidth(int AValue)
{
    // The comparison is with the last stored width, not with the widget's live one; a resize done
    // by a layout leaves FEditWidth as it was.
    if (AValue == FEditWidth)
        return;
    FEditWidth = AValue;
    resize(AValue, height());
}

void TkvtEdit::SetEditHeight(int AValue)
{
    if (AValue == FEditHeight)
        return;
    FEditHeight = AValue;
    resize(width(), AValue);
}

void TkvtEdit::SetBounds(int ALeft, int ATop, int AWidth, int AHeight)
{
    FEditWidth = AWidth;
    FEditHeight = AHeight;
    setGeometry(ALeft, ATop, AWidth, AHeight);
}

// ---------------------------------------------------------------------------------------------
// Focus, selection and text operations

void TkvtEdit::SetFocus()
{
    // Asks the library's focus manager, not QWidget::setFocus; the two differ only in the case of
    // the first letter.
    if (isEnabled() && IsControlVisible(this))
        SetFocusedInput(this);
}

void TkvtEdit::SelectAll()
{
    const int length = int(GetDisplayText().size());
    if (length == 0)
        return;
    FSelStart = 0;
    FSelLength = length;
    FCaretPos = length;
    update();
}

void TkvtEdit::ClearSelection()
{
    FSelLength = 0;
    // The anchor moves to the caret so that a stale one is not picked up by the next drag or
    // extension.
    FSelStart = FCaretPos;
    update();
}

void TkvtEdit::SetSelection(int AStart, int ALength)
{
    const int length = int(FText.size());
    // The start is clamped first, since the room left for the length depends on it: with 10
    // characters, start 8 and length 5 give length 2 and caret 10. A negative length becomes 0, so
    // a backward selection cannot be made here.
    FSelStart = qBound(0, AStart, length);
    FSelLength = qBound(0, ALength, length - FSelStart);
    FCaretPos = FSelStart + FSelLength;
    update();
}

void TkvtEdit::CopyToClipboard()
{
    const QString selected = SelectedText();
    // With nothing selected the clipboard keeps its present content.
    if (!selected.isEmpty())
        QGuiApplication::clipboard()->setText(selected);
}

void TkvtEdit::CutToClipboard()
{
    if (FReadOnly || !HasSelection())
        return;
    // The state is recorded while the text is still whole, and the copy has to come before the
    // removal, which loses the selection.
    PushUndo();
    CopyToClipboard();
    RemoveSelection();
    TextChanged();
}

void TkvtEdit::PasteFromClipboard()
{
    if (FReadOnly || !ClipboardHasText())
        return;
    PushUndo();
    QString text = QGuiApplication::clipboard()->text();
    text.remove(QStringLiteral("\r\n"));
    text.remove(u'\r');
    text.remove(u'\n');
    if (FNumberSettings.InputMode() != TkvtInputMode::imText)
        text = FilterNumberPaste(text);
    // A masked paste goes character by character into the slots and does not look at FMaxLength,
    // as the mask itself fixes the length.
    if (HasMask()) {
        ClearMaskedSelection();
        for (const QChar ch : text)
            InsertMaskedChar(ch);
        TextChanged();
        return;
    }
    if (HasSelection())
        DeleteSelection();
    // Measured after the selection is gone, so the freed room counts. With a limit of 10 and 8
    // characters left, a paste of 5 is cut to 2; a text already over the limit gives a negative
    // room, which qMax turns into 0.
    if (FMaxLength > 0 && FText.size() + text.size() > FMaxLength)
        text.truncate(qMax(0, FMaxLength - int(FText.size())));
    InsertAtCaret(text);
    TextChanged();
}

void TkvtEdit::Clear()
{
    if (FReadOnly)
        return;
    PushUndo();
    FText.clear();
    if (HasMask())
        FMaskText = FEditMask.ApplyMask(FText);
    FCaretPos = FSelStart = FSelLength = FTextOffset = 0;
    DoChange();
    update();
}

void TkvtEdit::Undo()
{
    TkvtUndoRecord record;
    if (FReadOnly || FUndoStack.IsEmpty())
        return;
    // The present state goes straight to the redo stack. PushUndo would not do here, as it clears
    // that stack.
    FRedoStack.Push(CurrentState());
    FUndoStack.Pop(record);
    RestoreState(record);
}

void TkvtEdit::Redo()
{
    TkvtUndoRecord record;
    if (FReadOnly || FRedoStack.IsEmpty())
        return;
    FUndoStack.Push(CurrentState());
    FRedoStack.Pop(record);
    RestoreState(record);
}

void TkvtEdit::ClearUndoHistory()
{
    FUndoStack.Clear();
    FRedoStack.Clear();
}

// Fills the first four members by position, so their order in TkvtUndoRecord matters; the memo's
// members keep their defaults.
TkvtUndoRecord TkvtEdit::CurrentState() const { return {FText, FCaretPos, FSelStart, FSelLength}; }

void TkvtEdit::RestoreState(const TkvtUndoRecord &ARecord)
{
    // Records hold the raw text, so the masked text is derived again. Caret and selection were
    // recorded together with this text and are taken unclamped, before TextChanged scrolls to the
    // caret.
    FText = ARecord.Text;
    if (HasMask())
        FMaskText = FEditMask.ApplyMask(FText);
    FCaretPos = ARecord.CaretPos;
    FSelStart = ARecord.SelStart;
    FSelLength = ARecord.SelLength;
    TextChanged();
}

void TkvtEdit::PushUndo()
{
    // Must run before the edit changes anything. A new edit starts a new branch, so the states
    // that could be redone no longer follow from the text.
    FUndoStack.Push(CurrentState());
    FRedoStack.Clear();
}

std::pair<int, int> TkvtEdit::SelectionRange() const
{
    // The selection survives a shorter Text being set: only its part inside the text counts.
    const int length = int(GetDisplayText().size());
    // Both ends are clamped, then ordered. Anchor 5 with length -3 gives 2 to 5; anchor 5 with
    // length 3 in a text cut down to 6 characters gives 5 to 6.
    const int a = qBound(0, FSelStart, length), b = qBound(0, FSelStart + FSelLength, length);
    return {qMin(a, b), qMax(a, b)};
}

void TkvtEdit::DeleteSelection()
{
    const auto [from, to] = SelectionRange();
    FText.remove(from, to - from);
    // The caret goes to the lower end whichever way the selection was made.
    FCaretPos = FSelStart = from;
    FSelLength = 0;
}

void TkvtEdit::InsertAtCaret(const QString &AText)
{
    // The caret may lie beyond FText, and the insertion point has to be within it; QString::insert
    // would pad the gap with spaces.
    FCaretPos = qBound(0, FCaretPos, int(FText.size()));
    FText.insert(FCaretPos, AText);
    FCaretPos += int(AText.size());
    FSelStart = FCaretPos;
    FSelLength = 0;
}

void TkvtEdit::TextChanged()
{
    // Scrolling comes before OnChange so that a handler reading TextOffset sees the value for the
    // new text.
    UpdateTextOffset();
    DoChange();
    update();
}

void TkvtEdit::MoveCaret(int APos, bool AExtend)
{
    if (!AExtend) {
        FSelStart = APos;
        FSelLength = 0;
    } else {
        // The first extending step fixes the anchor at the old caret. From caret 5, moving to 4
        // gives anchor 5 and length -1, and moving on to 3 keeps the anchor and gives -2.
        if (FSelLength == 0)
            FSelStart = FCaretPos;
        FSelLength = APos - FSelStart;
    }
    FCaretPos = APos;
    // Shows the caret at once after a move, even if the blink had just hidden it.
    FCaretVisible = true;
    UpdateTextOffset();
    update();
}

int TkvtEdit::WordStart(int APos) const
{
    const QString text = GetDisplayText();
    int pos = qBound(0, APos, int(text.size()));
    // Only spaces and tabs end a word, so punctuation belongs to it. In "foo bar" position 6 gives
    // 4, and position 4 stays 4 because a blank stands right before it.
    while (pos > 0 && !IsBlank(text[pos - 1]))
        --pos;
    return pos;
}

int TkvtEdit::WordEnd(int APos) const
{
    const QString text = GetDisplayText();
    int pos = qBound(0, APos, int(text.size()));
    while (pos < text.size() && !IsBlank(text[pos]))
        ++pos;
    return pos;
}

// ---------------------------------------------------------------------------------------------
// Keys

void TkvtEdit::HandleKeyDown(TkvtKey &Key, Qt::KeyboardModifiers Shift)
{
    // The handler runs first and can swallow the key by setting it to None. The same value is used
    // at the end to tell the caller that the edit has consumed the key.
    if (OnKeyDown)
        OnKeyDown(this, Key, Shift);
    if (Key == TkvtKey::None)
        return;
    const bool ctrl = Shift.testFlag(Qt::ControlModifier);
    const bool shift = Shift.testFlag(Qt::ShiftModifier);
    const int length = int(GetDisplayText().size());
    bool consumed = true;
    switch (Key) {
    case TkvtKey::Back:
        if (FReadOnly) {
            consumed = false;
            break;
        }
        PushUndo();
        if (HasSelection()) {
            RemoveSelection();
        } else if (HasMask()) {
            MaskedBackspace();
        } else if (FCaretPos > 0) {
            // The caret steps back before the removal: in "abc" with the caret at 2, index 1 is
            // removed, leaving "ac" and the caret at 1.
            FText.remove(--FCaretPos, 1);
            FSelStart = FCaretPos;
        }
        TextChanged();
        break;
    case TkvtKey::Delete:
        if (FReadOnly) {
            consumed = false;
            break;
        }
        PushUndo();
        if (HasSelection())
            RemoveSelection();
        else if (HasMask())
            MaskedDelete();
        else if (FCaretPos < FText.size())
            FText.remove(FCaretPos, 1);
        TextChanged();
        break;
    case TkvtKey::Tab: FocusNextInput(this, !shift); break;
    // Enter is consumed in either case; with ekaDefault it just does not move the focus.
    case TkvtKey::Return:
        if (FEnterKeyAction != TkvtEnterKeyAction::ekaDefault)
            FocusNextInput(this, true);
        break;
    case TkvtKey::End: MoveCaret(length, shift); break;
    // With a mask the caret goes to the first slot rather than to a leading literal: for "(##)"
    // that is 1.
    case TkvtKey::Home: MoveCaret(HasMask() ? FEditMask.NextEditable(0) : 0, shift); break;
    case TkvtKey::Left:
        if (ctrl)
            MoveCaret(WordStart(FCaretPos), shift);
        else if (FCaretPos > 0)
            MoveCaret(HasMask() ? FEditMask.PrevEditable(FCaretPos) : FCaretPos - 1, shift);
        break;
    // With a mask the step skips literals. For "##.##", Right from 1 asks for the slot at or after
    // 2, which is the dot, and lands on 3; Left from 3 goes back to 1.
    case TkvtKey::Right:
        if (ctrl)
            MoveCaret(WordEnd(FCaretPos), shift);
        else if (FCaretPos < length)
            MoveCaret(HasMask() ? FEditMask.NextEditable(FCaretPos + 1) : FCaretPos + 1, shift);
        break;
    case TkvtKey::A:
    case TkvtKey::C:
    case TkvtKey::V:
    case TkvtKey::X:
    case TkvtKey::Y:
    case TkvtKey::Z:
        // Without Ctrl these letters are ordinary typing, so the key is handed back unconsumed.
        consumed = ctrl;
        if (!ctrl)
            break;
        if (Key == TkvtKey::A)
            SelectAll();
        else if (Key == TkvtKey::C)
            CopyToClipboard();
        else if (Key == TkvtKey::V)
            PasteFromClipboard();
        else if (Key == TkvtKey::X)
            CutToClipboard();
        else if (Key == TkvtKey::Y || shift)
            Redo();
        else
            Undo();
        break;
    default: consumed = false; break;
    }
    if (consumed)
        Key = TkvtKey::None;
}

void TkvtEdit::HandleKeyPress(QChar Key)
{
    QChar key = Key;
    if (OnKeyPress)
        OnKeyPress(this, key);
    // A handler drops the character by leaving a null one. Codes below 32 are control characters
    // such as Backspace (8) and Enter (13), whose work is done in HandleKeyDown.
    if (key.isNull() || FReadOnly || key.unicode() < 32)
        return;
    if (FNumberSettings.InputMode() != TkvtInputMode::imText && !AcceptNumberChar(key))
        return;
    PushUndo();
    if (HasMask()) {
        ClearMaskedSelection();
        InsertMaskedChar(key);
        return;
    }
    const bool hadSelection = HasSelection();
    if (hadSelection)
        DeleteSelection();
    // Removing the selection may not free enough room when the text was already over the limit.
    // With a limit of 5 and 8 characters, deleting 1 leaves 7, so the character is refused, but
    // the deletion still has to be announced.
    if (FMaxLength > 0 && FText.size() >= FMaxLength) {
        if (hadSelection)
            TextChanged();
        return;
    }
    InsertAtCaret(QString(key));
    TextChanged();
}

void TkvtEdit::HandleKeyUp(TkvtKey &Key, Qt::KeyboardModifiers Shift)
{
    if (OnKeyUp)
        OnKeyUp(this, Key, Shift);
}

// ---------------------------------------------------------------------------------------------
// Focus entry and exit, caret

void TkvtEdit::DoEnter()
{
    if (FFocused)
        return;
    FFocused = true;
    FCaretVisible = true;
    // An interval of 0 or less starts no timer, and the caret then stays steadily visible.
    const int interval = CaretBlinkInterval();
    if (!FCaretTimer->IsActive() && interval > 0)
        FCaretTimer->Start(interval, &CaretTimerProc);
    if (FSelectAllOnEnter) {
        SelectAll();
        // Tells the mouse press that brought the focus to keep this selection instead of placing
        // the caret.
        FSelectAllPending = true;
    }
    if (OnEnter)
        OnEnter(this);
    update();
}

void TkvtEdit::DoExit()
{
    if (!FFocused)
        return;
    FFocused = false;
    FCaretTimer->Stop();
    FCaretVisible = false;
    FSelLength = 0;
    // Normalising comes before the check, so Validate judges the corrected number, and OnExit
    // comes last and sees the results of both.
    NormalizeNumber();
    if (FValidation.AutoValidate() && FValidation.Kind() != TkvtValidationKind::vkNone)
        Validate();
    if (OnExit)
        OnExit(this);
    update();
}

void TkvtEdit::DoChange()
{
    if (OnChange)
        OnChange(this);
}

void TkvtEdit::BlinkCaret()
{
    FCaretVisible = !FCaretVisible;
    update();
}

bool TkvtEdit::CanShowCaret() const { return FFocused && FCaretVisible && !FReadOnly && isEnabled(); }

QString TkvtEdit::GetDisplayText() const
{
    if (!HasMask())
        return FText;
    // Filled on first use, hence the mutable field: with nothing entered, the mask "##.##" shows
    // as "__.__" with the default placeholder.
    if (FMaskText.isEmpty())
        FMaskText = FEditMask.ApplyMask(QString());
    return FMaskText;
}

// ---------------------------------------------------------------------------------------------
// Mouse

void TkvtEdit::mousePressEvent(QMouseEvent *AEvent)
{
    const QPoint pos = AEvent->position().toPoint();
    if (OnMouseDown)
        OnMouseDown(this, AEvent->button(), AEvent->modifiers(), pos.x(), pos.y());
    if (AEvent->button() != Qt::LeftButton || !isEnabled())
        return;
    // Set by DoubleClickAt, whose event is passed on to this method; placing the caret here would
    // undo the word selection just made.
    if (FIgnoreNextMouseDown) {
        FIgnoreNextMouseDown = false;
        return;
    }
    // Cleared before SetFocus so that a flag left from entering by keyboard does not swallow this
    // click. It is true again below only if the focus arrived during the call with
    // SelectAllOnEnter on.
    FSelectAllPending = false;
    SetFocus();
    if (RightButtonRect().contains(pos)) {
        RightButtonPress();
    } else if (InTextArea(pos)) {
        if (FSelectAllPending) {
            FSelectAllPending = false;
        } else {
            FCaretPos = CharIndexAt(pos.x());
            FSelStart = FCaretPos;
            FSelLength = 0;
            FCaretVisible = true;
            update();
        }
        FMouseDown = true;
    }
}

void TkvtEdit::mouseMoveEvent(QMouseEvent *AEvent)
{
    const QPoint pos = AEvent->position().toPoint();
    if (OnMouseMove)
        OnMouseMove(this, AEvent->modifiers(), pos.x(), pos.y());
    const bool hot = RightButtonRect().contains(pos);
    if (hot)
        setCursor(Qt::PointingHandCursor);
    else if (InTextArea(pos))
        setCursor(Qt::IBeamCursor);
    else
        unsetCursor();
    // Repaints on a change of the hot state, not on each move.
    if (hot != FRightButtonHot) {
        FRightButtonHot = hot;
        update();
    }
    if (FMouseDown && AEvent->buttons().testFlag(Qt::LeftButton)) {
        FCaretPos = CharIndexAt(pos.x());
        // The anchor stays where the press put it, so dragging left of it gives a negative length.
        FSelLength = FCaretPos - FSelStart;
        UpdateTextOffset();
        update();
    }
}

void TkvtEdit::mouseReleaseEvent(QMouseEvent *AEvent)
{
    const QPoint pos = AEvent->position().toPoint();
    FMouseDown = false;
    if (AEvent->button() == Qt::LeftButton) {
        RightButtonRelease();
        // A release outside the control, after dragging off it, is not a click.
        if (OnClick && rect().contains(pos))
            OnClick(this);
    }
    if (OnMouseUp)
        OnMouseUp(this, AEvent->button(), AEvent->modifiers(), pos.x(), pos.y());
}

void TkvtEdit::mouseDoubleClickEvent(QMouseEvent *AEvent)
{
    if (AEvent->button() == Qt::LeftButton && isEnabled()) {
        if (OnDblClick)
            OnDblClick(this);
        DoubleClickAt(AEvent->position().toPoint());
    }
    // Qt sends a double click in place of the second press, so the press handling is run from here
    // to raise OnMouseDown as well.
    mousePressEvent(AEvent);
}

void TkvtEdit::DoubleClickAt(const QPoint &APos)
{
    const int pos = CharIndexAt(APos.x());
    const qint64 now = Threading::DefaultClock().MonotonicMs();
    FIgnoreNextMouseDown = true;
    // A double click at 1000 ms on position 4 selects a word; another at 1400 ms on position 5 is
    // within 500 ms and one character, so everything is selected. The reset makes the next double
    // click start with a word again.
    if (FLastDblClickTime && now - *FLastDblClickTime < kSelectAllDoubleClickMs && qAbs(pos - FLastDblClickPos) <= 1) {
        SelectAll();
        FLastDblClickTime.reset();
        return;
    }
    FLastDblClickTime = now;
    FLastDblClickPos = pos;
    FSelStart = WordStart(pos);
    FCaretPos = WordEnd(pos);
    FSelLength = FCaretPos - FSelStart;
    update();
}

void TkvtEdit::leaveEvent(QEvent *AEvent)
{
    QWidget::leaveEvent(AEvent);
    // Move events stop once the mouse is outside, so the hot state has to be dropped here.
    if (FRightButtonHot) {
        FRightButtonHot = false;
        update();
    }
}

void TkvtEdit::changeEvent(QEvent *AEvent)
{
    QWidget::changeEvent(AEvent);
    if (AEvent->type() == QEvent::EnabledChange)
        update();
}

// ---------------------------------------------------------------------------------------------
// Context menu

void TkvtEdit::BuildMenu()
{
    TkvtEditMenuActions actions;
    actions.Undo = [this] { Undo(); };
    actions.Redo = [this] { Redo(); };
    actions.Cut = [this] { CutToClipboard(); };
    actions.Copy = [this] { CopyToClipboard(); };
    actions.Paste = [this] { PasteFromClipboard(); };
    // Tests neither read-only nor the selection itself; it relies on UpdateMenuStates having
    // disabled the item in those cases.
    actions.Delete = [this] {
        PushUndo();
        RemoveSelection();
        TextChanged();
    };
    actions.SelectAll = [this] { SelectAll(); };
    FInternalPopupMenu = CreateEditMenu(this, actions, FMenuItems);
}

void TkvtEdit::UpdateMenuStates()
{
    const bool selection = HasSelection();
    FMenuItems.Undo->setEnabled(CanUndo() && !FReadOnly);
    FMenuItems.Redo->setEnabled(CanRedo() && !FReadOnly);
    FMenuItems.Cut->setEnabled(selection && !FReadOnly);
    FMenuItems.Copy->setEnabled(selection);
    FMenuItems.Paste->setEnabled(ClipboardHasText() && !FReadOnly);
    FMenuItems.Delete->setEnabled(selection && !FReadOnly);
    FMenuItems.SelectAll->setEnabled(!GetDisplayText().isEmpty());
}

void TkvtEdit::contextMenuEvent(QContextMenuEvent *AEvent)
{
    // FPopupMenu is a QPointer, so once the application deletes its menu the edit falls back to
    // its own.
    if (FPopupMenu) {
        FPopupMenu->popup(AEvent->globalPos());
        return;
    }
    SetFocus();
    // The states are refreshed for each opening, because selection, history and clipboard change
    // without touching the menu.
    UpdateMenuStates();
    // A menu opened by key has no meaningful mouse position, so it appears at the middle of the
    // control.
    const bool fromKeyboard = AEvent->reason() == QContextMenuEvent::Keyboard;
    FInternalPopupMenu->popup(fromKeyboard ? mapToGlobal(rect().center()) : AEvent->globalPos());
}
