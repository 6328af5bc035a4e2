#pragma once

#include "Platform/Widgets/Widgets.Component.h"

#include <QChar>
#include <QObject>
#include <QPointer>
#include <QtGlobal>

#include <functional>
#include <vector>

class QKeyEvent;
class QWidget;

// The keyboard focus of the library's input controls. They never take Qt's focus: one input at a
// time holds a focus of our own, and an application event filter hands it the keys of its
// window. A widget that takes the real focus, or the application losing activation, ends that
// focus. Tab moves among the inputs of one owner and scrolls the one it reaches into
// view in the scroll areas that hold it. Main thread only.
//
// Per key the control sees HandleKeyDown once: when the shortcut override comes (the platform
// asks it before any menu shortcut); a key the control consumes then fires no shortcut and its
// key press is swallowed. A key press without an override before it (sent straight to a widget)
// runs HandleKeyDown itself. A key left alone gives its text to HandleKeyPress, character by
// character: printable characters and Backspace (8); Enter (13) and Tab (9) are swallowed for an
// input that wants them; any other control character, and text typed with Ctrl, Alt or Meta held,
// goes on to normal dispatch. Key releases run HandleKeyUp and always go on (hot keys use them).
// Input methods do not reach the controls.

// Key codes of the controls' key events, numbered as the forms' key handlers know them.
enum class TkvtKey : quint16 {
    None = 0x00,
    Back = 0x08, Tab = 0x09, Return = 0x0D,
    Shift = 0x10, Control = 0x11, Menu = 0x12, Pause = 0x13, Capital = 0x14, Escape = 0x1B,
    Space = 0x20, Prior = 0x21, Next = 0x22, End = 0x23, Home = 0x24,
    Left = 0x25, Up = 0x26, Right = 0x27, Down = 0x28, Insert = 0x2D, Delete = 0x2E,
    Key0 = 0x30, Key1, Key2, Key3, Key4, Key5, Key6, Key7, Key8, Key9,
    A = 0x41, B, C, D, E, F, G, H, I, J, K, L, M, N, O, P, Q, R, S, T, U, V, W, X, Y, Z,
    Apps = 0x5D,
    F1 = 0x70, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
};

// Qt's key -> ours; None for a key that has no code here (it reaches no key handler).
TkvtKey KeyFromQt(int AQtKey);

// OnKeyDown, OnKeyUp: the handler may change the key or set it to None (consumed).
using TkvtKeyEvent = std::function<void(QObject *Sender, TkvtKey &Key, Qt::KeyboardModifiers Shift)>;
// OnKeyPress: the handler may change the character or set it to the null character.
using TkvtKeyPressEvent = std::function<void(QObject *Sender, QChar &Key)>;

// What a windowless input offers the focus manager. Controls implement it as components: the
// focus manager never frees one.
class IkvtFocusableInput {
public:
    virtual bool IsInputEnabled() const = 0;
    // Forms are built in code: there is no design mode, the controls answer false.
    virtual bool IsInputDesigning() const = 0;
    virtual bool GetWantReturns() const = 0;
    virtual bool GetWantTabs() const = 0;
    // Setting Key to None consumes the key.
    virtual void HandleKeyDown(TkvtKey &Key, Qt::KeyboardModifiers Shift) = 0;
    virtual void HandleKeyUp(TkvtKey &Key, Qt::KeyboardModifiers Shift) = 0;
    virtual void HandleKeyPress(QChar Key) = 0;
    virtual void DoInputExit() = 0;
    virtual void DoInputEnter() = 0;
    virtual void BlinkCaret() = 0;
    virtual QWidget *GetInputControl() const = 0;
    // The control's own TabOrder, not Qt's focus chain.
    virtual int GetInputTabOrder() const = 0;
    virtual bool GetInputTabStop() const = 0;
    virtual Widgets::TComponent *GetInputOwner() const = 0;
    virtual bool CanAcceptFocus() const = 0;

protected:
    ~IkvtFocusableInput() = default;
};

// An open drop-down. It shows without taking the activation, so the keys of the active window
// stay with the focus manager: it hands the target every key down that the focused input leaves
// alone (all of them while no input has the focus), but not the text an input will type; an
// input inside the target's window gets the keys as if that window were active. While the target
// handles a key, the keys it passes on are not seen again.
class IkvtKeyTarget {
public:
    virtual QWidget *KeyTargetWindow() const = 0;
    // AReceiver is where the platform sent the key. True when the target took it.
    virtual bool KeyTargetKeyDown(QObject *AReceiver, QKeyEvent *AEvent) = 0;

protected:
    ~IkvtKeyTarget() = default;
};

IkvtKeyTarget *KeyTarget();
// Nothing (nullptr) ends the redirection; a target going away clears itself.
void SetKeyTarget(IkvtKeyTarget *ATarget);

// The input that holds the focus, or nullptr.
IkvtFocusableInput *FocusedInput();
// Every registered control, in registration order.
const std::vector<QWidget *> &FocusableControls();

// Makes the input handler and installs it on the application (once; nothing without one).
void EnsureInputHandler();
void RegisterFocusableControl(QWidget *AControl);
void UnregisterFocusableControl(QWidget *AControl);

// Gives AInput the focus: nothing for nullptr, a disabled input or one that already has it.
// The previous input runs its exit first; the window's focus widget loses Qt's focus (the window
// keeps the keyboard); then AInput runs its enter. Exceptions of either pass to the caller.
void SetFocusedInput(IkvtFocusableInput *AInput);
// Drops AInput's focus without running its exit (a control going away). Nothing when another
// input has the focus.
void ReleaseFocusedInput(IkvtFocusableInput *AInput);
// Tab from ACurrent among the inputs of its owner that are enabled, tab stops, accept the focus
// and are showing, by tab order (ties in registration order), wrapping around.
void FocusNextInput(IkvtFocusableInput *ACurrent, bool AForward);

// The control's own Visible: not hidden by hide() (a top-level window: shown).
bool IsControlVisible(const QWidget *AControl);
// The control and every parent up the chain are Visible.
bool IsControlShowing(const QWidget *AControl);

// Half the platform's cursor flash time in milliseconds; 0 when the caret does not blink.
int CaretBlinkInterval();
// The tick of every caret timer: the focused input blinks.
void CaretTimerProc();

// The application event filter behind the focus; made and installed by EnsureInputHandler and
// living as long as the application.
class TkvtInputHandler final : public QObject {
    Q_OBJECT

public:
    TkvtInputHandler();
    ~TkvtInputHandler() override;

    void Install();
    void Uninstall();
    bool IsInstalled() const { return FInstalled; }

    // Raised while SetFocusedInput runs, so the focus change it causes ends no focus.
    bool SettingFocus() const { return FSettingFocus; }
    void SetSettingFocus(bool AValue) { FSettingFocus = AValue; }

protected:
    bool eventFilter(QObject *AWatched, QEvent *AEvent) override;

private:
    bool HandleKey(QObject *AWatched, QKeyEvent *AEvent);
    // Asks the key target, unless the focused input will take the key's text.
    bool OfferToTarget(QObject *AWatched, QKeyEvent *AEvent, bool AInputTakesText);
    bool SeenBefore(QObject *AWatched, QEvent *AEvent);
    void HandleFocusChanged(QWidget *AOld, QWidget *ANow);

    bool FInstalled = false;
    bool FSettingFocus = false;
    bool FInTarget = false;
    QMetaObject::Connection FFocusConnection;
    // Qt offers one key event to every widget up the parent chain, after the window: the first
    // offer decides.
    struct TSighting {
        const QEvent *Event = nullptr;
        int Type = 0;
        QPointer<QObject> Receiver;
    } FSeen;
    // The key-down answer given at the shortcut override, for the key press that follows.
    struct TPendingKey {
        bool Valid = false;
        int QtKey = 0;
        Qt::KeyboardModifiers Modifiers;
        bool Consumed = false;
    } FPending;
};
