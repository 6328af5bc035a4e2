/*
 * Takes a caller's widget, floats it as a top-level window beside an anchor rectangle without
 * activating it, and gives it back to its old parent on closing. The Show variants reduce their
 * anchor to a screen rectangle and a tag and end in ShowAtRect, which places the content, embeds
 * it and activates the drop-down. Shared static state holds the active drop-down, the last close
 * and the extra windows that count as inside. An application-wide filter turns outside presses
 * into a queued close, while keys arrive through the key target. Closing runs through
 * CloseProcedure, where OnClosing can refuse; otherwise the content goes back and the object
 * deletes itself later.
 */
#include "TovrinUtils/Components/kvtControls/kvtDropDownForm.h"

#include "Platform/Html/Html.Element.h"
#include "Platform/Html/Html.Panel.h"
#include "Platform/Threading/Threading.Clock.h"
#include "Platform/Threading/Threading.MainQueue.h"
#include "Platform/Widgets/Widgets.Application.h"

#include <QApplication>
#include <QHash>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace {

struct TDropDownState {
    QPointer<TkvtDropDownForm> Active;
    // Non-zero only after a close caused by a press; the reopen guard in ShowAtRect compares it
    // with the new anchor's tag.
    quintptr LastClosedTag = 0;
    qint64 LastClosedMs = 0;
    std::vector<QPointer<QWidget>> InsideWindows;
    QObject *PressFilter = nullptr;
    bool Finalized = false;

    ~TDropDownState() { Finalized = true; }
};

TDropDownState &State()
{
    static TDropDownState state;
    return state;
}

qint64 NowMs() { return Threading::DefaultClock().MonotonicMs(); }

bool WithinWindow(const QWidget *AWindow, const QWidget *AWidget)
{
    // A null on either side gives false. Qt's isAncestorOf stops at window boundaries, so a
    // separate top-level window owned by the content is not within it and has to be registered as
    // an inside window.
    return AWindow && AWidget && (AWindow == AWidget || AWindow->isAncestorOf(AWidget));
}

} // namespace

bool IsDropDownPress(const QEvent *AEvent)
{
    // Qt reports the second press of a quick pair as a double click, so that type counts as a
    // press too. This type test must come first, because the cast below is valid only for mouse
    // events.
    if (AEvent->type() != QEvent::MouseButtonPress && AEvent->type() != QEvent::MouseButtonDblClick &&
        AEvent->type() != QEvent::NonClientAreaMouseButtonPress)
        return false;
    const Qt::MouseButton button = static_cast<const QMouseEvent *>(AEvent)->button();
    return button == Qt::LeftButton || button == Qt::RightButton || button == Qt::MiddleButton;
}

TkvtPressHook::TkvtPressHook(QObject *AParent, std::function<void(const QPoint &)> AOnPress)
    : QObject(AParent), FOnPress(std::move(AOnPress))
{
    // A filter on the application object sees the events of the widgets in the main thread; Qt
    // drops it when the hook is destroyed.
    QCoreApplication::instance()->installEventFilter(this);
}

bool TkvtPressHook::eventFilter(QObject *AWatched, QEvent *AEvent)
{
    // Qt hands a press to the native window object before the widget, and the widget test skips
    // that first delivery. A press that a widget ignores travels on to its parent, so the callback
    // may run more than once for one press.
    if (IsDropDownPress(AEvent) && AWatched->isWidgetType())
        FOnPress(static_cast<QMouseEvent *>(AEvent)->globalPosition().toPoint());
    // The press is only observed and still reaches its target.
    return false;
}

// Presses anywhere in the application while a drop-down is open: one outside it closes it.
class TkvtDropDownForm::TOutsidePressFilter final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *AWatched, QEvent *AEvent) override
    {
        if (!IsDropDownPress(AEvent))
            return false;
        auto *widget = qobject_cast<QWidget *>(AWatched);
        TkvtDropDownForm *active = State().Active;
        // OutsidePress clears FReady, so the same press passing on to parent widgets, or another
        // press before the queued close runs, does not request a second close.
        if (widget && active && active->FReady && !active->FIsClosing && !active->IsInside(widget))
            active->OutsidePress();
        return false;
    }
};

// Computes the screen rectangle: size first, then the horizontal place, then the vertical place,
// then the cuts to the work area. The right and bottom edges are built from left plus width and
// top plus height, because QRect's own right() and bottom() lie one pixel short of that.
QRect CalcDropDownRect(const QRect &AAnchor, const TkvtDropDownOptions &AOptions, int AContentHeight,
                       const QRect &AWorkArea, const QSize &AContentMinSize)
{
    // The content's minimum wins over both the option and the anchor: with option 0, an anchor 180
    // wide and a minimum of 220 the width is 220.
    const int width = qMax(AOptions.Width > 0 ? AOptions.Width : AAnchor.width(), AContentMinSize.width());
    const int leastHeight = qMax(AContentMinSize.height(), 0);
    int height = qMax(AOptions.Height > 0 ? AOptions.Height : AContentHeight > 0 ? AContentHeight : kDefaultDropDownHeight,
                      leastHeight);
    const int anchorLeft = AAnchor.left(), anchorTop = AAnchor.top();
    const int anchorRight = anchorLeft + AAnchor.width(), anchorBottom = anchorTop + AAnchor.height();
    const int areaLeft = AWorkArea.left(), areaTop = AWorkArea.top();
    const int areaRight = areaLeft + AWorkArea.width(), areaBottom = areaTop + AWorkArea.height();

    int x = anchorLeft;
    if (AOptions.Align == TkvtDropDownAlign::kdaRight)
        x = anchorRight - width;
    else if (AOptions.Align == TkvtDropDownAlign::kdaCenter)
        x = anchorLeft + (AAnchor.width() - width) / 2;
    x += AOptions.OffsetX;
    // For example, x 1800 and width 300 in an area ending at 1920 moves x to 1620.
    if (x + width > areaRight)
        x = areaRight - width;
    // Tested after the right edge, so a window wider than the work area keeps its left edge
    // visible.
    if (x < areaLeft)
        x = areaLeft;

    int y = anchorBottom + AOptions.OffsetY;
    if (AOptions.Direction == TkvtDropDownDirection::kddAbove) {
        y = anchorTop - height;
    } else if (AOptions.Direction == TkvtDropDownDirection::kddAuto) {
        // Auto flips above only if the window does not fit below and does fit above. With an
        // anchor at top 900, 30 high, a height of 200, no offset and an area from 0 to 1040, below
        // would end at 1130, so y becomes 700.
        const int above = anchorTop - AOptions.OffsetY - height;
        if (anchorBottom + AOptions.OffsetY + height > areaBottom && above >= areaTop)
            y = above;
    }
    // What sticks out at the top is cut off and the bottom edge stays where it was: y -50 and
    // height 200 become y 0 and height 150.
    if (y < areaTop) {
        height -= areaTop - y;
        y = areaTop;
    }
    if (y + height > areaBottom)
        height = areaBottom - y;
    // The cuts may have gone below the content's minimum, or below zero. The minimum is restored
    // and the window moves up instead: y 1000 cut to height 40 in an area ending at 1040, with a
    // minimum of 120, gives height 120 and y 920.
    if (height < leastHeight) {
        height = leastHeight;
        y = qMax(areaTop, qMin(y, areaBottom - height));
    }
    return QRect(x, y, width, qMax(height, kMinDropDownHeight));
}

// ---------------------------------------------------------------------------------------------
// Opening

TkvtDropDownForm::TkvtDropDownForm(QWidget *ADropForm, TkvtDropDownSelectProc AOnSelect, quintptr AAnchorTag,
                                   const QRect &AAnchor, const TkvtDropDownOptions &AOptions)
    : QObject(QCoreApplication::instance()), OnSelect(std::move(AOnSelect)), FDropForm(ADropForm),
      FAnchorTag(AAnchorTag), FAnchorScreenRect(AAnchor), FOptions(AOptions)
{
}

// Also the clean-up path when opening fails. After a normal close both steps are already done and
// GiveBack returns at once.
TkvtDropDownForm::~TkvtDropDownForm()
{
    if (State().Active == this)
        Deactivate();
    GiveBack();
}

// Returns nullptr when the call closed the drop-down of the same anchor, was swallowed by the
// reopen guard or got no content. The returned object is not the caller's to delete: it schedules
// its own deletion when it closes.
TkvtDropDownForm *TkvtDropDownForm::ShowAtRect(const QRect &AScreenRect, QWidget *ADropForm,
                                               TkvtDropDownSelectProc AOnSelect, quintptr AAnchorTag,
                                               const TkvtDropDownOptions &AOptions)
{
    TDropDownState &state = State();
    TkvtDropDownForm *active = state.Active;
    // A second request from the same anchor works as a toggle. Tag 0 means no identity, so it
    // takes part neither here nor in the guard below.
    if (active && !active->FIsClosing && AAnchorTag != 0 && active->FAnchorTag == AAnchorTag) {
        active->FClosedByPress = true;
        active->CloseProcedure();
        return nullptr;
    }
    const qint64 sinceClose = NowMs() - state.LastClosedMs;
    // When the anchor reacts on release, its press has already closed the drop-down as an outside
    // press, and the request that follows would open it again. It is swallowed once: the tag is
    // zeroed, so the next request opens even within the guard time.
    if (AAnchorTag != 0 && AAnchorTag == state.LastClosedTag && sinceClose >= 0 && sinceClose < kDropDownReopenGuardMs) {
        state.LastClosedTag = 0;
        return nullptr;
    }
    if (active && !active->FIsClosing)
        active->CloseProcedure();
    // Checked after the close above, so a call without content still closes what is open.
    if (!ADropForm)
        return nullptr;
    auto *form = new TkvtDropDownForm(ADropForm, std::move(AOnSelect), AAnchorTag, AScreenRect, AOptions);
    try {
        const QRect area = Widgets::WorkAreaAt(AScreenRect.topLeft());
        form->FDropRect = CalcDropDownRect(AScreenRect, AOptions, ADropForm->height(), area);
        form->Embed();
        // A content that cannot be as small as asked took its own minimum when it was shown: it is
        // placed again at that size, so it stays on the screen.
        if (ADropForm->size() != form->FDropRect.size()) {
            form->FDropRect = CalcDropDownRect(AScreenRect, AOptions, ADropForm->height(), area, ADropForm->minimumSize());
            ADropForm->setGeometry(form->FDropRect);
        }
        form->FMultiSelect = AOptions.MultiSelect;
        form->Activate();
    } catch (...) {
        // The destructor returns the content to its old parent before the error goes on.
        delete form;
        throw;
    }
    return form;
}

TkvtDropDownForm *TkvtDropDownForm::Show(QWidget *AAnchorControl, QWidget *ADropForm, TkvtDropDownSelectProc AOnSelect,
                                         const TkvtDropDownOptions &AOptions)
{
    if (!AAnchorControl)
        return nullptr;
    const QRect anchor(AAnchorControl->mapToGlobal(QPoint(0, 0)), AAnchorControl->size());
    return ShowAtRect(anchor, ADropForm, std::move(AOnSelect), AnchorTagOf(AAnchorControl), AOptions);
}

TkvtDropDownForm *TkvtDropDownForm::Show(QWidget *AAnchorControl, QWidget *ADropForm)
{
    return Show(AAnchorControl, ADropForm, nullptr, TkvtDropDownOptions::Default());
}

TkvtDropDownForm *TkvtDropDownForm::ShowAt(Html::THtmlPanel *APanel, const Html::THtmlElement &AElement,
                                           TkvtDropDownSelectProc AOnSelect, const TkvtDropDownOptions &AOptions,
                                           QWidget *ADropForm)
{
    if (!APanel || !AElement)
        return nullptr;
    return ShowAtRect(GetElementScreenRect(APanel, AElement), ADropForm, std::move(AOnSelect),
                      AnchorTagOf(APanel, AElement), AOptions);
}

TkvtDropDownForm *TkvtDropDownForm::ShowAt(Html::THtmlPanel *APanel, const Html::THtmlElement &AElement,
                                           QWidget *ADropForm)
{
    return ShowAt(APanel, AElement, nullptr, TkvtDropDownOptions::Default(), ADropForm);
}

QRect TkvtDropDownForm::GetElementScreenRect(Html::THtmlPanel *APanel, const Html::THtmlElement &AElement)
{
    return APanel && AElement ? APanel->ScreenRect(AElement) : QRect();
}

quintptr TkvtDropDownForm::AnchorTagOf(const QWidget *AControl) { return reinterpret_cast<quintptr>(AControl); }

// Mixes the panel's address with the element's id, so separate handles to one element give the
// same tag and the toggle in ShowAtRect recognises it.
quintptr TkvtDropDownForm::AnchorTagOf(const Html::THtmlPanel *APanel, const Html::THtmlElement &AElement)
{
    return reinterpret_cast<quintptr>(APanel) ^ quintptr(qHash(AElement.Id()));
}

void TkvtDropDownForm::Embed()
{
    QWidget *form = FDropForm;
    // Taken before anything changes. isHidden tells an explicit hide from a widget that is
    // invisible only because its parent is, so GiveBack does not leave the latter hidden.
    FSaved = {form->parentWidget(), form->windowFlags(), form->geometry(), form->isHidden(),
              form->testAttribute(Qt::WA_ShowWithoutActivating)};
    // Set ahead of the first change, so GiveBack restores the content even if a later step throws.
    FEmbedded = true;
    form->hide();
    // Reparenting hides the widget and resets its position, so the geometry and show() have to
    // follow it.
    form->setParent(nullptr, Widgets::kFloatingWindowFlags);
    form->setAttribute(Qt::WA_ShowWithoutActivating);
    form->setGeometry(FDropRect);
    form->show();
    form->raise();
}

void TkvtDropDownForm::GiveBack()
{
    QWidget *form = FDropForm;
    if (!FEmbedded || !form)
        return;
    // Cleared first, which makes a repeated call do nothing.
    FEmbedded = false;
    form->hide();
    form->setAttribute(Qt::WA_ShowWithoutActivating, FSaved.ShowWithoutActivating);
    // The parent comes back before the geometry, since the saved geometry is relative to that
    // parent.
    form->setParent(FSaved.Parent, FSaved.Flags);
    form->setGeometry(FSaved.Geometry);
    form->setVisible(!FSaved.Hidden);
    FDropForm = nullptr;
}

// Runs at the end of opening and again when OnClosing refuses a close, to undo Deactivate. FReady
// becomes true only here, so presses during embedding are ignored.
void TkvtDropDownForm::Activate()
{
    TDropDownState &state = State();
    state.Active = this;
    FReady = true;
    // Installed once: it looks at presses only while a drop-down is open.
    if (!state.PressFilter) {
        state.PressFilter = new TOutsidePressFilter(QCoreApplication::instance());
        QCoreApplication::instance()->installEventFilter(state.PressFilter);
    }
    // The floating window is shown without activation, so key presses must be passed to it by way
    // of KeyTargetKeyDown.
    SetKeyTarget(this);
}

void TkvtDropDownForm::Deactivate()
{
    TDropDownState &state = State();
    if (state.Active == this)
        state.Active = nullptr;
    // Only its own registration is withdrawn; a key target set by someone else stays.
    if (KeyTarget() == this)
        SetKeyTarget(nullptr);
}

// ---------------------------------------------------------------------------------------------
// Closing

void TkvtDropDownForm::OutsidePress()
{
    FReady = false;
    // Makes CloseProcedure remember the anchor tag, in case the press landed on the anchor itself.
    FClosedByPress = true;
    PostClose();
}

void TkvtDropDownForm::PostClose()
{
    // Queued so that the press or key now being delivered finishes before the content is
    // reparented. Another close may run before the queued one, hence the test inside.
    Threading::ForceQueue(this, [this] {
        if (!FIsClosing)
            CloseProcedure();
    });
}

// Deactivates, records the close, asks OnClosing and then either finishes or returns to the open
// state. FIsClosing is set before the handlers run, so a close requested from inside them is
// ignored.
void TkvtDropDownForm::CloseProcedure()
{
    if (FIsClosing)
        return;
    FIsClosing = true;
    FReady = false;
    TDropDownState &state = State();
    if (state.Active == this)
        Deactivate();
    state.LastClosedTag = FClosedByPress ? FAnchorTag : 0;
    state.LastClosedMs = NowMs();
    // The content is back with its owner before OnClosed runs, so the handler finds it in its
    // original place. Errors from that handler are swallowed so that the deletion is still
    // scheduled, and the deletion is deferred because callers still have this object on the stack.
    const auto finish = [this] {
        GiveBack();
        OnSelect = nullptr;
        try {
            if (OnClosed)
                OnClosed(this);
        } catch (...) {
        }
        deleteLater();
    };
    bool canClose = true;
    try {
        if (OnClosing)
            OnClosing(this, canClose);
    } catch (...) {
        // The content still goes back to its owner before the error reaches the caller.
        finish();
        throw;
    }
    if (canClose) {
        finish();
        return;
    }
    // The close was refused. The press mark and the stored tag are cleared too, or a later close
    // by Escape would count as a press and the guard could swallow a request.
    FIsClosing = false;
    FClosedByPress = false;
    state.LastClosedTag = 0;
    Activate();
}

void TkvtDropDownForm::AcceptAndClose(TkvtDataRecord *ARecord)
{
    TkvtDropDownForm *active = State().Active;
    if (!active)
        return;
    // With multiple selection each accepted record is reported and the drop-down stays open.
    if (active->FMultiSelect) {
        if (active->OnSelect)
            active->OnSelect(ARecord);
        return;
    }
    // Taken out before closing, because CloseProcedure clears OnSelect. The local copy runs after
    // the close, when the content has normally been given back, so the callback may open another
    // drop-down.
    const TkvtDropDownSelectProc callback = std::move(active->OnSelect);
    active->OnSelect = nullptr;
    active->CloseProcedure();
    if (callback)
        callback(ARecord);
}

void TkvtDropDownForm::CloseActive()
{
    TkvtDropDownForm *active = State().Active;
    if (active && !active->FIsClosing)
        active->CloseProcedure();
}

// Already false between an outside press and its queued close, while Active and ActiveAnchorTag
// still report the drop-down.
bool TkvtDropDownForm::IsActive()
{
    const TkvtDropDownForm *active = State().Active;
    return active && !active->FIsClosing && active->FReady;
}

TkvtDropDownForm *TkvtDropDownForm::Active() { return State().Active; }

quintptr TkvtDropDownForm::ActiveAnchorTag()
{
    const TkvtDropDownForm *active = State().Active;
    return active && !active->FIsClosing ? active->FAnchorTag : 0;
}

// ---------------------------------------------------------------------------------------------
// Inside windows and keys

void TkvtDropDownForm::RegisterInsideWindow(QWidget *AWindow)
{
    TDropDownState &state = State();
    if (state.Finalized || !AWindow)
        return;
    // Entries of destroyed windows are dropped on each registration, so the list does not grow
    // with dead pointers; a window already listed is not added twice.
    std::erase_if(state.InsideWindows, [](const QPointer<QWidget> &AEntry) { return AEntry.isNull(); });
    if (std::find(state.InsideWindows.begin(), state.InsideWindows.end(), AWindow) == state.InsideWindows.end())
        state.InsideWindows.emplace_back(AWindow);
}

void TkvtDropDownForm::UnregisterInsideWindow(QWidget *AWindow)
{
    TDropDownState &state = State();
    if (state.Finalized)
        return;
    std::erase_if(state.InsideWindows,
                  [AWindow](const QPointer<QWidget> &AEntry) { return AEntry.isNull() || AEntry == AWindow; });
}

bool TkvtDropDownForm::IsInside(const QWidget *AWidget) const
{
    if (WithinWindow(FDropForm, AWidget))
        return true;
    // The registered windows are shared by all drop-downs, so an entry counts as inside until it
    // is unregistered or destroyed.
    return std::any_of(State().InsideWindows.begin(), State().InsideWindows.end(),
                       [AWidget](const QPointer<QWidget> &AWindow) { return WithinWindow(AWindow, AWidget); });
}

// Returns true when the key is consumed and false when it should take its usual route.
bool TkvtDropDownForm::KeyTargetKeyDown(QObject *AReceiver, QKeyEvent *AEvent)
{
    QWidget *form = FDropForm;
    if (!form || FIsClosing)
        return false;
    // Tested before the receiver, so with CloseOnEscape the content does not get Escape even when
    // the key was sent to it.
    if (AEvent->key() == Qt::Key_Escape && FOptions.CloseOnEscape) {
        PostClose();
        return true;
    }
    // A key the platform sends to the content itself reaches it without help.
    if (auto *widget = qobject_cast<QWidget *>(AReceiver); widget && WithinWindow(form, widget))
        return false;
    // Qt delivers a key to the native window first and then to its focus widget; forwarding it
    // here as well would make the content handle it twice.
    if (auto *window = qobject_cast<QWindow *>(AReceiver); window && window == form->windowHandle())
        return false;
    // focusWidget() remembers the child that last asked for focus even while the window is
    // inactive. Without such a child the content itself gets the key.
    QWidget *receiver = form->focusWidget();
    if (!WithinWindow(form, receiver))
        receiver = form;
    // The original event belongs to another receiver, so a copy is sent. It starts as accepted and
    // QWidget's default handler ignores it, so isAccepted() tells whether the content used the
    // key.
    QKeyEvent copy(QEvent::KeyPress, AEvent->key(), AEvent->modifiers(), AEvent->text(), AEvent->isAutoRepeat(),
                   ushort(AEvent->count()));
    QApplication::sendEvent(receiver, &copy);
    return copy.isAccepted();
}

// ---------------------------------------------------------------------------------------------
// TkvtBindingTracker and the unit's routines

TkvtBindingTracker::~TkvtBindingTracker() { DetachAll(); }

void TkvtBindingTracker::TrackSource(std::function<void()> ADetach) { FDetachers.push_back(std::move(ADetach)); }

void TkvtBindingTracker::DetachAll()
{
    // The list is moved out first, so a detacher that tracks a new source or calls DetachAll again
    // cannot disturb the loop. Each detacher runs once, in the order of tracking, and sources
    // added meanwhile wait for the next call.
    std::vector<std::function<void()>> detachers = std::move(FDetachers);
    FDetachers.clear();
    for (const auto &detach : detachers)
        if (detach)
            detach();
}

namespace {

// A width of 0 falls back to the anchor's width and a height of 0 to the content's own height in
// CalcDropDownRect.
TkvtDropDownOptions SizedOptions(int AWidth, int AHeight, bool AMultiSelect)
{
    TkvtDropDownOptions options;
    options.Width = AWidth;
    options.Height = AHeight;
    options.MultiSelect = AMultiSelect;
    return options;
}

} // namespace

TkvtDropDownForm *ShowDropDown(QWidget *AAnchor, QWidget *ADropForm, int AWidth, int AHeight,
                               TkvtDropDownSelectProc AOnSelect, bool AMultiSelect)
{
    return TkvtDropDownForm::Show(AAnchor, ADropForm, std::move(AOnSelect), SizedOptions(AWidth, AHeight, AMultiSelect));
}

TkvtDropDownForm *ShowDropDownAt(Html::THtmlPanel *APanel, const Html::THtmlElement &AElement, QWidget *ADropForm,
                                 int AWidth, int AHeight, TkvtDropDownSelectProc AOnSelect, bool AMultiSelect)
{
    return TkvtDropDownForm::ShowAt(APanel, AElement, std::move(AOnSelect), SizedOptions(AWidth, AHeight, AMultiSelect),
                                    ADropForm);
}
