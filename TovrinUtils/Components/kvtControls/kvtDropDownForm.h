#pragma once

#include "TovrinUtils/Components/kvtControls/kvtCore.h"

#include "Platform/Widgets/Widgets.Component.h"

#include <QObject>
#include <QPointer>
#include <QRect>

#include <functional>
#include <vector>

class QWidget;
class TkvtDataRecord;

namespace Html {
class THtmlElement;
class THtmlPanel;
} // namespace Html

// Any form of the application shown as a drop-down under (or above) an anchor, a control or an
// element of an HTML panel. The form becomes a floating window of its own while it is open and
// is given back exactly as it was when it closes. A press anywhere outside it, Escape, or the
// content calling AcceptAndClose closes it. At most one drop-down is open in the process.
// Main thread only.

enum class TkvtDropDownDirection : quint8 { kddBelow, kddAbove, kddAuto };
enum class TkvtDropDownAlign : quint8 { kdaLeft, kdaRight, kdaCenter };

struct TkvtDropDownOptions {
    TkvtDropDownDirection Direction = TkvtDropDownDirection::kddAuto;
    TkvtDropDownAlign Align = TkvtDropDownAlign::kdaLeft;
    // 0 or less: the anchor's width.
    int Width = 0;
    // 0 or less: the content's height (kDefaultDropDownHeight without content).
    int Height = 0;
    int OffsetX = 0;
    // Gap between the anchor and the drop-down.
    int OffsetY = 0;
    // Kept only: frameless windows get no shadow of the window manager here.
    bool Shadow = true;
    // Kept only.
    int AnimationDuration = 0;
    bool CloseOnEscape = true;
    // AcceptAndClose keeps the drop-down open.
    bool MultiSelect = false;

    static TkvtDropDownOptions Default() { return {}; }
};

inline constexpr int kDefaultDropDownHeight = 200;
inline constexpr int kMinDropDownHeight = 20;
// A click on the anchor that closed its drop-down comes back as a request to open it; within
// this many milliseconds of a close by a press it is ignored. A pick or Escape arms nothing.
inline constexpr qint64 kDropDownReopenGuardMs = 200;

using TkvtDropDownSelectProc = std::function<void(TkvtDataRecord *ARecord)>;
using TkvtDropDownCloseEvent = std::function<void(QObject *Sender, bool &ACanClose)>;
using TkvtDropDownClosedEvent = Widgets::TNotifyEvent;

// A press that closes an open drop-down or lookup list when it lands outside: the left, right or
// middle button, in a window or on its frame.
bool IsDropDownPress(const QEvent *AEvent);

// While it lives, an application event filter that hands every such press on a widget, by its
// screen position, to AOnPress (a lookup list or the date drop-down watching for presses outside).
class TkvtPressHook final : public QObject {
public:
    TkvtPressHook(QObject *AParent, std::function<void(const QPoint &AGlobalPos)> AOnPress);

protected:
    bool eventFilter(QObject *AWatched, QEvent *AEvent) override;

private:
    std::function<void(const QPoint &)> FOnPress;
};

// Where a drop-down of the options goes for an anchor rectangle, both in screen coordinates,
// within the work area of the anchor's screen. A content that cannot be smaller than
// AContentMinSize gets at least that size and is moved, not cut, to stay in the work area.
QRect CalcDropDownRect(const QRect &AAnchor, const TkvtDropDownOptions &AOptions, int AContentHeight,
                       const QRect &AWorkArea, const QSize &AContentMinSize = QSize());

class TkvtDropDownForm final : public QObject, public IkvtKeyTarget {
    Q_OBJECT

public:
    ~TkvtDropDownForm() override;

    // Opens ADropForm under the screen rectangle. A second request for the anchor of the open
    // drop-down closes it; one for the anchor that closed it a moment ago does nothing; any other
    // open drop-down closes first. Returns the controller of the open drop-down, or nullptr.
    static TkvtDropDownForm *ShowAtRect(const QRect &AScreenRect, QWidget *ADropForm, TkvtDropDownSelectProc AOnSelect,
                                        quintptr AAnchorTag, const TkvtDropDownOptions &AOptions);
    // Under the control's client area; nothing without a control.
    static TkvtDropDownForm *Show(QWidget *AAnchorControl, QWidget *ADropForm, TkvtDropDownSelectProc AOnSelect,
                                  const TkvtDropDownOptions &AOptions);
    static TkvtDropDownForm *Show(QWidget *AAnchorControl, QWidget *ADropForm);
    // Under the element of the panel; nothing unless both are given.
    static TkvtDropDownForm *ShowAt(Html::THtmlPanel *APanel, const Html::THtmlElement &AElement,
                                    TkvtDropDownSelectProc AOnSelect, const TkvtDropDownOptions &AOptions,
                                    QWidget *ADropForm);
    static TkvtDropDownForm *ShowAt(Html::THtmlPanel *APanel, const Html::THtmlElement &AElement, QWidget *ADropForm);
    static QRect GetElementScreenRect(Html::THtmlPanel *APanel, const Html::THtmlElement &AElement);
    // The identity of an anchor: the control, or the panel xor the hash of the element's id.
    static quintptr AnchorTagOf(const QWidget *AControl);
    static quintptr AnchorTagOf(const Html::THtmlPanel *APanel, const Html::THtmlElement &AElement);

    // The content picked ARecord. Multi-select: OnSelect gets it and the drop-down stays open.
    // Otherwise the drop-down closes and then the callback it held gets the record, so the
    // callback runs after the content has been given back. Nothing without an open drop-down.
    static void AcceptAndClose(TkvtDataRecord *ARecord);
    static void CloseActive();
    static bool IsActive();
    static TkvtDropDownForm *Active();
    // 0 when none is open or it is closing.
    static quintptr ActiveAnchorTag();

    // Windows that count as inside the open drop-down (a lookup list opened from it); no
    // duplicates.
    static void RegisterInsideWindow(QWidget *AWindow);
    static void UnregisterInsideWindow(QWidget *AWindow);

    QWidget *DropForm() const { return FDropForm; }
    quintptr AnchorTag() const { return FAnchorTag; }
    bool MultiSelect() const { return FMultiSelect; }
    const QRect &DropRect() const { return FDropRect; }
    bool IsClosing() const { return FIsClosing; }
    bool IsReady() const { return FReady; }

    // Asked before closing; a refusal keeps the drop-down open.
    TkvtDropDownCloseEvent OnClosing;
    TkvtDropDownClosedEvent OnClosed;
    TkvtDropDownSelectProc OnSelect;

    // IkvtKeyTarget: Escape closes with CloseOnEscape; other keys go to the content.
    QWidget *KeyTargetWindow() const override { return FDropForm; }
    bool KeyTargetKeyDown(QObject *AReceiver, QKeyEvent *AEvent) override;

private:
    class TOutsidePressFilter;

    TkvtDropDownForm(QWidget *ADropForm, TkvtDropDownSelectProc AOnSelect, quintptr AAnchorTag, const QRect &AAnchor,
                     const TkvtDropDownOptions &AOptions);
    void Embed();
    void GiveBack();
    // The close after the current event, as an outside press or Escape asks for it.
    void PostClose();
    void CloseProcedure();
    void Activate();
    void Deactivate();
    bool IsInside(const QWidget *AWidget) const;
    void OutsidePress();

    QPointer<QWidget> FDropForm;
    struct TSavedForm {
        QPointer<QWidget> Parent;
        Qt::WindowFlags Flags;
        QRect Geometry;
        bool Hidden = true;
        bool ShowWithoutActivating = false;
    } FSaved;
    bool FEmbedded = false;
    bool FMultiSelect = false;
    quintptr FAnchorTag = 0;
    QRect FAnchorScreenRect;
    QRect FDropRect;
    TkvtDropDownOptions FOptions;
    bool FIsClosing = false;
    bool FReady = false;
    // Closed by a press (outside, or on its anchor): that click must not open it again.
    bool FClosedByPress = false;
};

// Detach procedures of the bindings a popup host made: DetachAll runs them in the order they were
// added and forgets them; destruction does the same.
class TkvtBindingTracker {
public:
    TkvtBindingTracker() = default;
    TkvtBindingTracker(const TkvtBindingTracker &) = delete;
    TkvtBindingTracker &operator=(const TkvtBindingTracker &) = delete;
    ~TkvtBindingTracker();

    void TrackSource(std::function<void()> ADetach);
    void DetachAll();
    void Clear() { FDetachers.clear(); }
    int Count() const { return int(FDetachers.size()); }

private:
    std::vector<std::function<void()>> FDetachers;
};

// Default options with the size and multi-select given, under the control or the element.
TkvtDropDownForm *ShowDropDown(QWidget *AAnchor, QWidget *ADropForm, int AWidth, int AHeight,
                               TkvtDropDownSelectProc AOnSelect, bool AMultiSelect);
TkvtDropDownForm *ShowDropDownAt(Html::THtmlPanel *APanel, const Html::THtmlElement &AElement, QWidget *ADropForm,
                                 int AWidth, int AHeight, TkvtDropDownSelectProc AOnSelect, bool AMultiSelect);
