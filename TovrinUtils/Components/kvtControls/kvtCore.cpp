/*
 * Runs one keyboard focus, shared by the whole process, for inputs that do not take Qt's focus. A
 * single state object holds the focused input, the open drop-down's target, the registered
 * controls and the event filter, which is made when an input is first focused or a target first
 * set. A key goes from the filter to the focused input's key-down, then to the target if the input
 * left it alone, and its text is delivered at the key press. Moving the focus runs the old input's
 * exit and then the new one's enter, with a flag raised so that Qt focus changes on the way do not
 * end it.
 */
#include "TovrinUtils/Components/kvtControls/kvtCore.h"

#include <QApplication>
#include <QKeyEvent>
#include <QScrollArea>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace {

// Focused, Target and Controls are plain pointers that own nothing, so whatever they point at has
// to be taken out before it is destroyed. Handler is a QPointer because the application, its
// parent, deletes it.
struct TFocusState {
    IkvtFocusableInput *Focused = nullptr;
    IkvtKeyTarget *Target = nullptr;
    std::vector<QWidget *> Controls;
    QPointer<TkvtInputHandler> Handler;
};

TFocusState &State()
{
    static TFocusState state;
    return state;
}

// Lowers the flag on leaving the scope, also when an exit or enter handler raises. The handler is
// null when there is no application, and the QPointer covers its deletion in between.
class TSettingFocusGuard {
public:
    explicit TSettingFocusGuard(TkvtInputHandler *AHandler) : FHandler(AHandler)
    {
        if (FHandler)
            FHandler->SetSettingFocus(true);
    }
    ~TSettingFocusGuard()
    {
        if (FHandler)
            FHandler->SetSettingFocus(false);
    }

private:
    QPointer<TkvtInputHandler> FHandler;
};

// Clears the focus first, so an exit handler that raises leaves no stale focus behind.
void DropFocusWithExit()
{
    IkvtFocusableInput *input = State().Focused;
    if (!input)
        return;
    State().Focused = nullptr;
    input->DoInputExit();
}

// The key event is addressed to the window that holds the focused control.
bool IsForWindowOf(QObject *AReceiver, const QWidget *AControl)
{
    const QWidget *window = AControl->window();
    if (auto *widget = qobject_cast<QWidget *>(AReceiver))
        return widget->window() == window;
    if (auto *handle = qobject_cast<QWindow *>(AReceiver))
        return handle == window->windowHandle();
    return false;
}

// Drops the other modifiers, such as the keypad one, so a numeric pad key reports the same shift
// state as its twin on the main keyboard.
Qt::KeyboardModifiers ShiftState(const QKeyEvent *AEvent)
{
    return AEvent->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
}

// True when the text holds something DeliverText would pass to HandleKeyPress: "a" or Backspace
// (8) count, while Escape (27), Enter (13) and Tab (9) do not, which leaves those to the key
// target.
bool IsTypedText(const QKeyEvent *AEvent)
{
    if (AEvent->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return false;
    for (const QChar ch : AEvent->text())
        if ((ch.unicode() >= 32 && ch.unicode() != 0x7F) || ch.unicode() == 8)
            return true;
    return false;
}

// Hands the text of a key nobody consumed to the input; true when it was taken.
bool DeliverText(IkvtFocusableInput *AInput, const QKeyEvent *AEvent)
{
    if (AEvent->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return false;
    bool handled = false;
    const QString text = AEvent->text();
    for (const QChar ch : text) {
        const char16_t code = ch.unicode();
        if ((code >= 32 && code != 0x7F) || code == 8) {
            // HandleKeyPress can move the focus; the remaining characters must not reach an input
            // that has lost it.
            if (FocusedInput() != AInput)
                break;
            AInput->HandleKeyPress(ch);
            handled = true;
        } else if (code == 13 && AInput->GetWantReturns()) {
            handled = true;
        } else if (code == 9 && AInput->GetWantTabs()) {
            handled = true;
        }
    }
    return handled;
}

// A control the keyboard moved to is scrolled into view in every scroll area that holds it,
// innermost first.
void ScrollIntoView(QWidget *AControl)
{
    // Going outwards matters: an outer area has to work with the position the control gets from
    // the inner scrolling. The ancestor test leaves out areas that hold the control outside their
    // scrolled content.
    for (QWidget *parent = AControl->parentWidget(); parent; parent = parent->parentWidget())
        if (auto *scroll = qobject_cast<QScrollArea *>(parent))
            if (scroll->widget() && scroll->widget()->isAncestorOf(AControl))
                scroll->ensureWidgetVisible(AControl);
}

} // namespace

TkvtKey KeyFromQt(int AQtKey)
{
    // Qt's codes for letters and digits equal ours (A is 0x41, 0 is 0x30), so a cast is enough.
    if ((AQtKey >= Qt::Key_A && AQtKey <= Qt::Key_Z) || (AQtKey >= Qt::Key_0 && AQtKey <= Qt::Key_9))
        return TkvtKey(AQtKey);
    // F5 gives 0x70 + 4 = 0x74; keys above F12 end up as None.
    if (AQtKey >= Qt::Key_F1 && AQtKey <= Qt::Key_F12)
        return TkvtKey(int(TkvtKey::F1) + AQtKey - Qt::Key_F1);
    switch (AQtKey) {
    case Qt::Key_Backspace: return TkvtKey::Back;
    case Qt::Key_Tab:
    // Qt reports Shift+Tab as Backtab. Handlers see Tab for both and tell the direction by the
    // Shift modifier.
    case Qt::Key_Backtab: return TkvtKey::Tab;
    case Qt::Key_Return:
    case Qt::Key_Enter: return TkvtKey::Return;
    case Qt::Key_Shift: return TkvtKey::Shift;
    case Qt::Key_Control: return TkvtKey::Control;
    case Qt::Key_Alt: return TkvtKey::Menu;
    case Qt::Key_Pause: return TkvtKey::Pause;
    case Qt::Key_CapsLock: return TkvtKey::Capital;
    case Qt::Key_Escape: return TkvtKey::Escape;
    case Qt::Key_Space: return TkvtKey::Space;
    case Qt::Key_PageUp: return TkvtKey::Prior;
    case Qt::Key_PageDown: return TkvtKey::Next;
    case Qt::Key_End: return TkvtKey::End;
    case Qt::Key_Home: return TkvtKey::Home;
    case Qt::Key_Left: return TkvtKey::Left;
    case Qt::Key_Up: return TkvtKey::Up;
    case Qt::Key_Right: return TkvtKey::Right;
    case Qt::Key_Down: return TkvtKey::Down;
    case Qt::Key_Insert: return TkvtKey::Insert;
    case Qt::Key_Delete: return TkvtKey::Delete;
    // The names cross over: Qt's Key_Menu is Apps here, while Menu stands for Alt.
    case Qt::Key_Menu: return TkvtKey::Apps;
    default: return TkvtKey::None;
    }
}

IkvtFocusableInput *FocusedInput() { return State().Focused; }

IkvtKeyTarget *KeyTarget() { return State().Target; }

void SetKeyTarget(IkvtKeyTarget *ATarget)
{
    // A target needs the filter even if no input has had the focus yet.
    if (ATarget)
        EnsureInputHandler();
    State().Target = ATarget;
}

const std::vector<QWidget *> &FocusableControls() { return State().Controls; }

void EnsureInputHandler()
{
    TFocusState &state = State();
    // Without an application nothing is made, and a later call tries again. A handler that was
    // uninstalled is put back rather than replaced.
    if (!state.Handler && QCoreApplication::instance())
        state.Handler = new TkvtInputHandler;
    if (state.Handler && !state.Handler->IsInstalled())
        state.Handler->Install();
}

void RegisterFocusableControl(QWidget *AControl)
{
    std::vector<QWidget *> &controls = State().Controls;
    if (AControl && std::find(controls.begin(), controls.end(), AControl) == controls.end())
        controls.push_back(AControl);
}

// Keeps the order of the others, which breaks ties in FocusNextInput. It does not drop the focus;
// ReleaseFocusedInput does that.
void UnregisterFocusableControl(QWidget *AControl)
{
    std::vector<QWidget *> &controls = State().Controls;
    const auto found = std::find(controls.begin(), controls.end(), AControl);
    if (found != controls.end())
        controls.erase(found);
}

void SetFocusedInput(IkvtFocusableInput *AInput)
{
    if (!AInput || !AInput->IsInputEnabled() || AInput->IsInputDesigning())
        return;
    EnsureInputHandler();
    TFocusState &state = State();
    if (state.Focused && state.Focused->GetInputControl() == AInput->GetInputControl())
        return;
    const TSettingFocusGuard guard(state.Handler);
    IkvtFocusableInput *old = state.Focused;
    // Set before the old input's exit runs, so code called from that exit already finds AInput
    // focused.
    state.Focused = AInput;
    if (old)
        old->DoInputExit();
    if (QWidget *control = AInput->GetInputControl())
        if (QWidget *active = control->window()->focusWidget())
            active->clearFocus();
    AInput->DoInputEnter();
}

void ReleaseFocusedInput(IkvtFocusableInput *AInput)
{
    if (AInput && State().Focused == AInput)
        State().Focused = nullptr;
}

void FocusNextInput(IkvtFocusableInput *ACurrent, bool AForward)
{
    const std::vector<QWidget *> &controls = State().Controls;
    if (controls.size() < 2 || !ACurrent)
        return;
    Widgets::TComponent *owner = ACurrent->GetInputOwner();
    QWidget *me = ACurrent->GetInputControl();
    std::vector<IkvtFocusableInput *> candidates;
    for (QWidget *control : controls) {
        // The list holds widgets, so the interface is reached by a cross cast; a widget that does
        // not implement it is skipped.
        auto *input = dynamic_cast<IkvtFocusableInput *>(control);
        if (input && input->IsInputEnabled() && input->GetInputTabStop() && input->CanAcceptFocus() &&
            input->GetInputOwner() == owner && IsControlShowing(control))
            candidates.push_back(input);
    }
    if (candidates.size() <= 1)
        return;
    std::stable_sort(candidates.begin(), candidates.end(), [](IkvtFocusableInput *a, IkvtFocusableInput *b) {
        return a->GetInputTabOrder() < b->GetInputTabOrder();
    });
    const auto found = std::find_if(candidates.begin(), candidates.end(),
                                    [me](IkvtFocusableInput *input) { return input->GetInputControl() == me; });
    // A current input that is itself no candidate, for instance because it is no tab stop, has no
    // place to move from.
    if (found == candidates.end())
        return;
    const int count = int(candidates.size());
    const int index = int(found - candidates.begin());
    // Adding count - 1 steps back without going negative: with three candidates, back from 0 is (0
    // + 2) % 3 = 2, and forward from 2 is (2 + 1) % 3 = 0.
    IkvtFocusableInput *next = candidates[size_t((index + (AForward ? 1 : count - 1)) % count)];
    SetFocusedInput(next);
    // An exit or enter handler may have sent the focus elsewhere; then nothing scrolls.
    if (FocusedInput() == next)
        ScrollIntoView(next->GetInputControl());
}

bool IsControlVisible(const QWidget *AControl)
{
    if (AControl->isWindow())
        return AControl->isVisible();
    // Qt marks a new child as hidden until it is shown, so being hidden counts only after an
    // explicit hide. isVisible would not do here, as it also depends on the parents.
    return !(AControl->isHidden() && AControl->testAttribute(Qt::WA_WState_ExplicitShowHide));
}

bool IsControlShowing(const QWidget *AControl)
{
    for (const QWidget *widget = AControl; widget; widget = widget->parentWidget())
        if (!IsControlVisible(widget))
            return false;
    return true;
}

int CaretBlinkInterval()
{
    const int flash = QApplication::cursorFlashTime();
    // A flash time of 1000 gives 500. A time of 1 would halve to 0, which means no blinking, hence
    // the minimum of 1.
    return flash > 0 ? qMax(1, flash / 2) : 0;
}

void CaretTimerProc()
{
    if (IkvtFocusableInput *input = FocusedInput())
        input->BlinkCaret();
}

// ---------------------------------------------------------------------------------------------
// TkvtInputHandler

TkvtInputHandler::TkvtInputHandler() : QObject(QCoreApplication::instance()) {}

TkvtInputHandler::~TkvtInputHandler()
{
    Uninstall();
    // No exit runs here, since the handler normally goes together with the application.
    State().Focused = nullptr;
}

void TkvtInputHandler::Install()
{
    QCoreApplication *app = QCoreApplication::instance();
    if (FInstalled || !app)
        return;
    app->installEventFilter(this);
    if (auto *gui = qobject_cast<QApplication *>(app))
        FFocusConnection = connect(gui, &QApplication::focusChanged, this, &TkvtInputHandler::HandleFocusChanged);
    FInstalled = true;
}

void TkvtInputHandler::Uninstall()
{
    if (!FInstalled)
        return;
    // When the application deletes the handler as its child, instance() is already null and there
    // is no filter to remove.
    if (QCoreApplication *app = QCoreApplication::instance())
        app->removeEventFilter(this);
    disconnect(FFocusConnection);
    FInstalled = false;
}

bool TkvtInputHandler::eventFilter(QObject *AWatched, QEvent *AEvent)
{
    switch (AEvent->type()) {
    case QEvent::ShortcutOverride:
    case QEvent::KeyPress:
    case QEvent::KeyRelease: return HandleKey(AWatched, static_cast<QKeyEvent *>(AEvent));
    case QEvent::ApplicationStateChange:
        if (AWatched == QCoreApplication::instance() &&
            static_cast<QApplicationStateChangeEvent *>(AEvent)->applicationState() != Qt::ApplicationActive)
            DropFocusWithExit();
        return false;
    default: return false;
    }
}

bool TkvtInputHandler::SeenBefore(QObject *AWatched, QEvent *AEvent)
{
    // The address alone does not identify an event, because a later one can occupy the same
    // memory. It counts as the same only if the type matches and the receiver lies further up the
    // chain: a widget in the window seen before, or an ancestor of the widget seen before.
    if (AEvent == FSeen.Event && AEvent->type() == FSeen.Type && FSeen.Receiver) {
        if (auto *widget = qobject_cast<QWidget *>(AWatched)) {
            QObject *previous = FSeen.Receiver;
            bool follows = false;
            if (auto *window = qobject_cast<QWindow *>(previous))
                follows = widget->window()->windowHandle() == window;
            else if (auto *child = qobject_cast<QWidget *>(previous))
                follows = widget->isAncestorOf(child);
            if (follows) {
                // Moves up with the event, so that the next parent is compared with this widget.
                FSeen.Receiver = AWatched;
                return true;
            }
        }
    }
    FSeen.Event = AEvent;
    FSeen.Type = AEvent->type();
    FSeen.Receiver = AWatched;
    return false;
}

bool TkvtInputHandler::HandleKey(QObject *AWatched, QKeyEvent *AEvent)
{
    // FInTarget is tested first, so keys the target passes on do not overwrite the remembered
    // sighting. While a Qt popup is open, keys are left to it.
    if (FInTarget || SeenBefore(AWatched, AEvent) || QApplication::activePopupWidget())
        return false;
    IkvtFocusableInput *input = FocusedInput();
    IkvtKeyTarget *target = KeyTarget();
    bool forInput = input && input->IsInputEnabled() && !input->IsInputDesigning();
    if (forInput) {
        QWidget *control = input->GetInputControl();
        forInput = IsForWindowOf(AWatched, control) || (target && control->window() == target->KeyTargetWindow());
    }
    if (!forInput && !target)
        return false;
    const bool takesText = forInput && IsTypedText(AEvent);
    const Qt::KeyboardModifiers shift = ShiftState(AEvent);
    TkvtKey key = KeyFromQt(AEvent->key());
    switch (AEvent->type()) {
    case QEvent::ShortcutOverride:
        // Stored before the handlers run, and replaces an answer that no key press picked up.
        FPending = {true, AEvent->key(), AEvent->modifiers(), false};
        if (forInput && key != TkvtKey::None) {
            input->HandleKeyDown(key, shift);
            if (key == TkvtKey::None) {
                FPending.Consumed = true;
                AEvent->accept();
                return true;
            }
        }
        if (OfferToTarget(AWatched, AEvent, takesText)) {
            FPending.Consumed = true;
            AEvent->accept();
            return true;
        }
        return false;
    case QEvent::KeyPress: {
        // The answer serves one key press with the same key and modifiers. If it was "not
        // consumed", the handlers are not asked again and only the text is delivered.
        const bool answered = FPending.Valid && FPending.QtKey == AEvent->key() && FPending.Modifiers == AEvent->modifiers();
        const bool consumedBefore = answered && FPending.Consumed;
        FPending.Valid = false;
        if (consumedBefore)
            return true;
        if (!answered) {
            if (forInput && key != TkvtKey::None) {
                input->HandleKeyDown(key, shift);
                if (key == TkvtKey::None)
                    return true;
            }
            if (OfferToTarget(AWatched, AEvent, takesText))
                return true;
        }
        // The handlers above may have moved the focus; the text then goes on to normal dispatch.
        return forInput && FocusedInput() == input && DeliverText(input, AEvent);
    }
    default:
        // An override may have no key press after it, as when a shortcut fires. Its answer must
        // not be taken for a later press of the same key.
        if (FPending.Valid && FPending.QtKey == AEvent->key())
            FPending.Valid = false;
        if (forInput && key != TkvtKey::None)
            input->HandleKeyUp(key, shift);
        return false;
    }
}

bool TkvtInputHandler::OfferToTarget(QObject *AWatched, QKeyEvent *AEvent, bool AInputTakesText)
{
    IkvtKeyTarget *target = KeyTarget();
    if (!target || AInputTakesText)
        return false;
    // Lowered on both ways out; if it stayed up after an exception, HandleKey would ignore all
    // further keys.
    FInTarget = true;
    try {
        const bool taken = target->KeyTargetKeyDown(AWatched, AEvent);
        FInTarget = false;
        return taken;
    } catch (...) {
        FInTarget = false;
        throw;
    }
}

void TkvtInputHandler::HandleFocusChanged(QWidget *, QWidget *ANow)
{
    // A null ANow, as when SetFocusedInput clears Qt's focus, or a window taking the focus itself
    // leaves our input focused; leaving the application is handled in eventFilter.
    if (!FSettingFocus && ANow && !ANow->isWindow())
        DropFocusWithExit();
}
