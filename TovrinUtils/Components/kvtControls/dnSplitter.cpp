/*
 * Implements a bar that resizes the control beside it by dragging, or collapses it to zero and
 * reopens it. A press records the starting size, position and limits, moves turn the pointer's
 * travel into a size through CalcSplitSize, and release, Escape or an action toggle ends the drag.
 * ResizeControl sets the control's geometry, while SetSnappedState keeps the collapsed flag, the
 * remembered size, the snap notice and the linked action in step. During a drag SetSnappedState
 * changes no sizes, so callers resize first, or end the drag first when they need it to do the
 * resizing.
 */
#include "TovrinUtils/Components/kvtControls/dnSplitter.h"

#include "Platform/Widgets/Widgets.Updates.h"

#include <QAction>
#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

#include <cmath>

using Widgets::TAlign;

namespace {

// The drag line of rsLine and rsPattern, drawn on a child of the parent above the others.
class TDragLine final : public QWidget {
public:
    TDragLine(QWidget *AParent, bool APattern) : QWidget(AParent), FPattern(APattern)
    {
        // The line lies over its siblings near the pointer, so mouse events pass through it to
        // what is beneath.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), FPattern ? QBrush(Qt::darkGray, Qt::Dense4Pattern) : QBrush(Qt::darkGray));
    }

private:
    bool FPattern;
};

// The test rectangle spans x - 2 to x + 1, as QRect's right edge is inclusive. After a press at
// 100 the pointer may be at 99 to 102 and still click; 98 or 103 starts the drag.
constexpr int kClickSlop = 2;
constexpr int kArrowInset = 4;

// Moves each channel 180/255 of the way from the caption colour to the face colour: caption 0 and
// face 240 give 169.
QColor HighlightBetween(const QColor &ACaption, const QColor &AFace)
{
    const auto mix = [](int caption, int face) { return int(std::lround(caption + (face - caption) * 180.0 / 255.0)); };
    return QColor(mix(ACaption.red(), AFace.red()), mix(ACaption.green(), AFace.green()),
                  mix(ACaption.blue(), AFace.blue()));
}

} // namespace

// The colour list must follow the order of TButtonColorIndex, because painting and the setters
// index into it. The width is set directly, since ApplyThickness does nothing while the alignment
// is still alNone.
TdnSplitter::TdnSplitter(QWidget *AParent, Widgets::TComponent *AOwner)
    : QWidget(AParent), Widgets::TComponent(AOwner),
      FButtonColors{Widgets::RGBColor(0x000080), Widgets::clBtnFace, Widgets::RGBColor(0xCFCFFF),
                    Widgets::clBtnHighlight, Widgets::clBtnShadow}
{
    // Qt does not clear the background for an opaque widget, so paintEvent has to fill the whole
    // bar.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Moves must arrive with no button held, or the snap button would not light up under the
    // pointer.
    setMouseTracking(true);
    setCursor(Qt::SplitHCursor);
    resize(FSize, height());
}

TdnSplitter::~TdnSplitter()
{
    // A bar destroyed in mid-drag is still installed as a filter on the application.
    if (FDraging)
        qApp->removeEventFilter(this);
    ReleaseAction();
}

bool TdnSplitter::IsSideAlign(TAlign AAlign)
{
    return AAlign == TAlign::alTop || AAlign == TAlign::alBottom || AAlign == TAlign::alLeft ||
           AAlign == TAlign::alRight;
}

Qt::CursorShape TdnSplitter::AutomaticCursor() const
{
    if (!FAllowDrag)
        return Qt::ArrowCursor;
    return IsVertical() ? Qt::SplitVCursor : Qt::SplitHCursor;
}

// A cursor the caller chose is kept. It is replaced only if it equals the former automatic shape
// or is an arrow or split shape. While the button is highlighted the visible cursor is the
// button's, so the saved one is tested and changed instead, and SetHighlighted puts it back later.
void TdnSplitter::ApplyAutomaticCursor(Qt::CursorShape AOldAutomatic)
{
    const Qt::CursorShape current = FIsHighlighted ? FSaveCursor.shape() : cursor().shape();
    if (current != AOldAutomatic && current != Qt::ArrowCursor && current != Qt::SplitHCursor &&
        current != Qt::SplitVCursor)
        return;
    if (FIsHighlighted)
        FSaveCursor = QCursor(AutomaticCursor());
    else
        setCursor(AutomaticCursor());
}

// Only the dimension across the bar is touched; the length is left alone. Alignments other than
// the four sides keep their present size.
void TdnSplitter::ApplyThickness()
{
    if (IsVertical())
        resize(width(), FSize);
    else if (FAlign == TAlign::alLeft || FAlign == TAlign::alRight)
        resize(FSize, height());
}

// Probes the pixel just outside the bar on its aligned side and takes the first enabled, unhidden
// sibling containing it. The result depends on pos(), so the layout must have placed the bar
// beforehand.
QWidget *TdnSplitter::FindNeighbour() const
{
    QWidget *parent = parentWidget();
    if (!parent || !IsSideAlign(FAlign))
        return nullptr;
    QPoint point = pos();
    switch (FAlign) {
    case TAlign::alTop: point.ry() -= 1; break;
    case TAlign::alBottom: point.ry() += height(); break;
    case TAlign::alLeft: point.rx() -= 1; break;
    case TAlign::alRight: point.rx() += width(); break;
    default: break;
    }
    const bool towardsOrigin = FAlign == TAlign::alTop || FAlign == TAlign::alLeft;
    for (QObject *child : parent->children()) {
        auto *control = qobject_cast<QWidget *>(child);
        if (!control || control == this || control == FLine || control->isWindow() || control->isHidden() ||
            !control->isEnabled())
            continue;
        // QRect's right and bottom are inclusive; a zero-thick control counts one pixel wider.
        int left = control->x(), top = control->y();
        // A collapsed control has no area to hit, so it is widened towards the probe. For a left
        // bar at x = 0 the probe is x = -1, and a control at x = 0 with width 0 becomes the range
        // -1 to 0, which contains it.
        int right = left + control->width(), bottom = top + control->height();
        if (right == left)
            towardsOrigin ? --left : ++right;
        if (bottom == top)
            towardsOrigin ? --top : ++bottom;
        if (point.x() >= left && point.x() < right && point.y() >= top && point.y() < bottom)
            return control;
    }
    return nullptr;
}

// The bar takes over the control's own alignment, which may differ from the one it had. A control
// not aligned to a side is ignored and the former attachment stays.
void TdnSplitter::AttachTo(QWidget *AControl)
{
    const TAlign align = Widgets::AlignOf(AControl);
    if (!IsSideAlign(align))
        return;
    const Qt::CursorShape oldAutomatic = AutomaticCursor();
    FAlignControl = AControl;
    FAlign = align;
    Widgets::SetAlign(this, align);
    ApplyThickness();
    ApplyAutomaticCursor(oldAutomatic);
    // While snapped the current size is zero, and storing it would lose the size to reopen at.
    if (!FSnapped)
        FSavedSize = CurrentControlSize();
}

// During loading the value is only stored and DoLoaded does the attaching. Afterwards the old
// control is dropped before the search, so the bar has no control if nothing lies on the new side.
void TdnSplitter::SetAlign(TAlign AValue)
{
    if (IsLoading()) {
        FAlign = AValue;
        ApplyThickness();
        return;
    }
    if (AValue == TAlign::alClient)
        return;
    const Qt::CursorShape oldAutomatic = AutomaticCursor();
    FAlignControl = nullptr;
    FAlign = AValue;
    if (parentWidget())
        Widgets::SetAlign(this, AValue);
    ApplyThickness();
    ApplyAutomaticCursor(oldAutomatic);
    if (!IsSideAlign(AValue) || !parentWidget())
        return;
    // The neighbour is found where the layout puts the bar.
    if (Widgets::TDockLayout *dock = Widgets::DockLayoutOf(parentWidget()))
        dock->Realign();
    if (QWidget *neighbour = FindNeighbour())
        AttachTo(neighbour);
}

// Passing the control already attached changes nothing, but null always starts a new search, even
// when one is attached.
void TdnSplitter::SetAlignControl(QWidget *AValue)
{
    if (AValue == this || (AValue && AValue == FAlignControl))
        return;
    if (AValue && !IsSideAlign(Widgets::AlignOf(AValue)))
        return;
    // The old control is reopened while it is still attached; once FAlignControl is cleared,
    // SetSnappedState could no longer resize it.
    if (FAlignControl && FSnapped)
        SetIsSnapped(false);
    FAlignControl = nullptr;
    if (!AValue)
        AValue = FindNeighbour();
    if (AValue)
        AttachTo(AValue);
}

// Settings stored during loading take effect here in order: alignment, thickness, layout,
// neighbour, then the snapped state.
void TdnSplitter::DoLoaded()
{
    const bool snapped = FSnapped;
    // Held false until a control is known, so a bar that ends up without one is not left snapped.
    FSnapped = false;
    if (parentWidget() && IsSideAlign(FAlign)) {
        Widgets::SetAlign(this, FAlign);
        ApplyThickness();
        if (Widgets::TDockLayout *dock = Widgets::DockLayoutOf(parentWidget()))
            dock->Realign();
        const int saved = FSavedSize;
        if (QWidget *neighbour = FindNeighbour())
            AttachTo(neighbour);
        // Attaching just overwrote FSavedSize with the present size; a snapped bar needs the
        // stored one to reopen.
        if (snapped)
            FSavedSize = saved;
    }
    setCursor(AutomaticCursor());
    if (snapped && FAlignControl) {
        // ResizeControl skips a size equal to FOldSize, and -1 makes sure the collapse is carried
        // out. FSnapped is then set directly, so no snap notice is raised.
        FOldSize = -1;
        ResizeControl(0);
        FSnapped = true;
        SyncAction();
    } else if (FAlignControl && FSavedSize >= 0) {
        SetControlSize(FSavedSize);
    }
}

int TdnSplitter::CurrentControlSize() const
{
    if (!FAlignControl)
        return 0;
    return IsVertical() ? FAlignControl->height() : FAlignControl->width();
}

// Unsnapped, this reads the live size and remembers it. Snapped, it gives the size the control
// will reopen at, not zero.
int TdnSplitter::ControlSize()
{
    if (!FSnapped && FAlignControl)
        FSavedSize = CurrentControlSize();
    return FSavedSize;
}

// While snapped or loading the value is only remembered, and a snapped control takes it when it
// reopens.
void TdnSplitter::SetControlSize(int AValue)
{
    FSavedSize = AValue;
    if (!FSnapped && FAlignControl && !IsLoading()) {
        FOldSize = -1;
        ResizeControl(AValue);
    }
}

void TdnSplitter::SetSize(int AValue)
{
    if (AValue < kMinThickness || AValue > kMaxThickness || AValue == FSize)
        return;
    FSize = AValue;
    ApplyThickness();
}

void TdnSplitter::SetBeveled(bool AValue)
{
    FBeveled = AValue;
    update();
}

void TdnSplitter::SetColor(Widgets::TColor AValue)
{
    FColor = AValue;
    update();
}

// The old automatic cursor is read before the flag changes, because AutomaticCursor depends on the
// flag and ApplyAutomaticCursor compares against the old shape.
void TdnSplitter::SetAllowDrag(bool AValue)
{
    if (FAllowDrag == AValue)
        return;
    const Qt::CursorShape oldAutomatic = AutomaticCursor();
    FAllowDrag = AValue;
    ApplyAutomaticCursor(oldAutomatic);
}

void TdnSplitter::SetButtonVisible(bool AValue)
{
    FButtonVisible = AValue;
    update();
}

void TdnSplitter::SetButtonAlign(TdnButtonAlign AValue)
{
    FButtonAlign = AValue;
    update();
}

void TdnSplitter::SetButtonPosition(int AValue)
{
    FButtonPosition = AValue;
    update();
}

// The number is kept when the unit changes, so 250 pixels becomes 100 percent and 80 pixels
// becomes 80 percent.
void TdnSplitter::SetButtonWidthType(TdnButtonWidthType AValue)
{
    FButtonWidthType = AValue;
    if (AValue == TdnButtonWidthType::btwPercentage)
        FButtonWidth = qMin(FButtonWidth, 100);
    update();
}

void TdnSplitter::SetButtonWidth(int AValue)
{
    AValue = qMax(0, AValue);
    if (FButtonWidthType == TdnButtonWidthType::btwPercentage)
        AValue = qMin(AValue, 100);
    FButtonWidth = AValue;
    update();
}

// While this is on, PaintButton overwrites the highlight entry. Turning it off therefore puts back
// the constructor's colour, not one the caller had set earlier.
void TdnSplitter::SetAutoHighlightColor(bool AValue)
{
    FAutoHighlightColor = AValue;
    if (!AValue)
        FButtonColors[ciHighlight] = Widgets::RGBColor(0xCFCFFF);
    update();
}

// AIndex must lie in 0 to 4, the range of TButtonColorIndex.
void TdnSplitter::SetButtonColorAt(int AIndex, Widgets::TColor AValue)
{
    if (FButtonColors[AIndex] == AValue)
        return;
    FButtonColors[AIndex] = AValue;
    if (FButtonVisible)
        update();
}

// Measures along the bar and spans its full thickness. On a bar 400 long, a width of 100 pixels or
// 25 percent gives w = 100; centred at position 0 it starts at 150, and aligned right or bottom at
// position 10 it starts at 290. A width that rounds below 1 gives an empty rectangle, which is
// neither painted nor hit.
QRect TdnSplitter::ButtonRect() const
{
    const int length = IsVertical() ? width() : height();
    const int w = FButtonWidthType == TdnButtonWidthType::btwPercentage
                      ? int(std::lround(length * FButtonWidth / 100.0))
                      : FButtonWidth;
    if (w < 1)
        return QRect();
    int start = FButtonPosition;
    if (FButtonAlign == TdnButtonAlign::baCenter)
        start = FButtonPosition + (length - w) / 2;
    else if (FButtonAlign == TdnButtonAlign::baRightBottom)
        start = length - w - FButtonPosition;
    return IsVertical() ? QRect(start, 0, w, height()) : QRect(0, start, width(), w);
}

// --- Resizing and snapping ---

void TdnSplitter::ResizeControl(int ANewSize)
{
    QWidget *control = FAlignControl;
    // FOldSize is the last size applied, so repeated drag steps to the same size cause no resize
    // and no OnMoved. Callers that can't rely on it set it to -1 first.
    if (!control || ANewSize == FOldSize)
        return;
    // An OnCanResize handler or a caller may pass a negative size.
    ANewSize = qMax(0, ANewSize);
    // Redrawing of the parent waits until the control has its new size.
    Widgets::TUpdatesSuspended suspended(parentWidget());
    // The dock layout re-places the bar and the rest once the event loop comes round.
    switch (Widgets::AlignOf(control)) {
    case TAlign::alTop: control->resize(control->width(), ANewSize); break;
    case TAlign::alBottom:
        // The far edge stays put and the near edge moves. In the same way a right control at x =
        // 300, width 100, resized to 150 moves to x = 250 and still ends at 400.
        control->setGeometry(control->x(), control->y() + control->height() - ANewSize, control->width(), ANewSize);
        break;
    case TAlign::alLeft: control->resize(ANewSize, control->height()); break;
    case TAlign::alRight:
        control->setGeometry(control->x() + control->width() - ANewSize, control->y(), ANewSize, control->height());
        break;
    default: break;
    }
    FOldSize = ANewSize;
    if (OnMoved)
        OnMoved(this);
}

// During loading just the flag is stored, for DoLoaded to apply once the control is known.
void TdnSplitter::SetIsSnapped(bool AValue)
{
    if (IsLoading()) {
        FSnapped = AValue;
        return;
    }
    SetSnappedState(AValue, true);
}

void TdnSplitter::SetSnappedState(bool AValue, bool ARaiseEvent)
{
    // Without a control there is nothing to collapse, so the bar can't be snapped.
    if (!FAlignControl) {
        FSnapped = false;
        return;
    }
    if (AValue == FSnapped)
        return;
    // In a drag the mouse handlers or CancelDrag have already set the size, so only the state
    // changes. Outside one, the size is remembered before collapsing and applied again on
    // reopening; a negative FSavedSize means none was ever recorded.
    if (!FDraging) {
        FOldSize = -1;
        if (AValue) {
            if (!IsSideAlign(Widgets::AlignOf(FAlignControl)))
                return;
            FSavedSize = CurrentControlSize();
            ResizeControl(0);
        } else if (FSavedSize >= 0) {
            ResizeControl(FSavedSize);
        }
    }
    FSnapped = AValue;
    if (ARaiseEvent && !FClicksDisabled)
        RaiseSnap();
    // The action is brought into line after the notice, whatever the handler or the trigger did to
    // its checked state.
    SyncAction();
    update();
}

void TdnSplitter::RaiseSnap()
{
    // OnSnap takes precedence, and the action is triggered only when no handler is set. Triggering
    // toggles a checkable action, so the flag stops ActionToggled from feeding that back into the
    // snap state.
    if (OnSnap) {
        OnSnap(this);
    } else if (FAction) {
        FSyncingAction = true;
        FAction->trigger();
        FSyncingAction = false;
    }
}

// --- The action ---

void TdnSplitter::ReleaseAction()
{
    // Disconnected first, so a toggled signal caused by changing checkable can't reach the bar.
    QObject::disconnect(FActionConnection);
    if (FAction)
        FAction->setCheckable(FActionWasCheckable);
    FAction = nullptr;
}

// The action's own checkable setting is noted before being forced on, so ReleaseAction can put it
// back. No snap notice is raised for the first synchronisation.
void TdnSplitter::SetAction(QAction *AAction)
{
    if (AAction == FAction)
        return;
    ReleaseAction();
    if (!AAction)
        return;
    FAction = AAction;
    FActionWasCheckable = AAction->isCheckable();
    AAction->setCheckable(true);
    FActionConnection = connect(AAction, &QAction::toggled, this, [this](bool checked) { ActionToggled(checked); });
    // The action drives the state.
    SetSnappedState(!AAction->isChecked(), false);
    // If the bar could not follow, for instance an unchecked action on a bar without a control,
    // the action is set to match the bar instead.
    SyncAction();
}

void TdnSplitter::ActionToggled(bool AChecked)
{
    if (FSyncingAction)
        return;
    // A running drag has to end first, because SetSnappedState would otherwise change the flag
    // without resizing the control.
    CancelDrag();
    SetSnappedState(!AChecked, false);
}

void TdnSplitter::SyncAction()
{
    if (!FAction)
        return;
    FSyncingAction = true;
    FAction->setChecked(!FSnapped);
    FSyncingAction = false;
}

// --- Dragging ---

void TdnSplitter::CalcSplitSize(const QPoint &AGlobalPos, int &ANewSize, int &ASplit) const
{
    // Pointer travel adds to the size for top and left bars and subtracts from it for bottom and
    // right ones. From 200 on a left bar, a travel of +50 gives 250.
    ASplit = IsVertical() ? AGlobalPos.y() - FDownPos.y() : AGlobalPos.x() - FDownPos.x();
    const bool grows = FAlign == TAlign::alTop || FAlign == TAlign::alLeft;
    const int size = FDownSize + (grows ? ASplit : -ASplit);
    // With a minimum of 30, sizes up to 15 collapse the control and 16 to 29 are raised to 30.
    // ASplit is left uncorrected here, so a drag line stays with the pointer.
    if (FAutoSnap && size <= FMinSize / 2) {
        ANewSize = 0;
        return;
    }
    // When the parent has too little room FMaxSize can fall below FMinSize; the qMax keeps the
    // range valid and the minimum wins.
    ANewSize = qBound(FMinSize, size, qMax(FMinSize, FMaxSize));
    // Takes the clamped part out of the travel so the line stops where the bar will. From 200 on a
    // left bar, a travel of -180 gives 20, raised to 30, and the travel becomes -170.
    if (ANewSize != size)
        ASplit += grows ? ANewSize - size : size - ANewSize;
}

void TdnSplitter::ShowLine()
{
    if (FResizeStyle != TResizeStyle::rsLine && FResizeStyle != TResizeStyle::rsPattern)
        return;
    if (!FLine)
        FLine = new TDragLine(parentWidget(), FResizeStyle == TResizeStyle::rsPattern);
    // Measured from the bar's position at the press plus the total travel, so steps don't
    // accumulate errors.
    const QPoint at = IsVertical() ? QPoint(FDownBarPos.x(), FDownBarPos.y() + FSplit)
                                   : QPoint(FDownBarPos.x() + FSplit, FDownBarPos.y());
    FLine->setGeometry(QRect(at, size()));
    FLine->raise();
    FLine->show();
}

void TdnSplitter::HideLine()
{
    if (FLine) {
        FLine->hide();
        FLine->deleteLater();
        // Cleared at once although deletion is deferred, so the next drag creates a line in the
        // style then set.
        FLine = nullptr;
    }
}

void TdnSplitter::EndDrag()
{
    if (!FDraging)
        return;
    // Cleared before UpdateHighlight, which does nothing during a drag. The pointer may have left
    // the bar meanwhile, so the highlight is worked out anew.
    FDraging = false;
    FPressOnButton = false;
    qApp->removeEventFilter(this);
    UpdateHighlight(mapFromGlobal(QCursor::pos()));
}

void TdnSplitter::CancelDrag()
{
    if (!FDraging)
        return;
    HideLine();
    // The size goes back while FDraging is still set, so the state change after it only updates
    // the flag and raises the notice if the flag differs.
    ResizeControl(FDownSize);
    SetSnappedState(FDownSize == 0, true);
    EndDrag();
}

void TdnSplitter::mousePressEvent(QMouseEvent *AEvent)
{
    QWidget::mousePressEvent(AEvent);
    if (AEvent->button() != Qt::LeftButton || !isEnabled() || !FAlignControl)
        return;
    UpdateHighlight(AEvent->position().toPoint());
    FDownSize = FSnapped ? 0 : CurrentControlSize();
    // With dragging off, the button acts on the press. Otherwise the press may become a drag, and
    // the toggle waits for the release.
    if (!FAllowDrag) {
        if (FIsHighlighted)
            SetIsSnapped(!FSnapped);
        return;
    }
    // Taken before the drag begins; it marks a press that is still a possible click.
    FPressOnButton = FIsHighlighted;
    FDownPos = AEvent->globalPosition().toPoint();
    FDownBarPos = pos();
    QWidget *parent = parentWidget();
    Widgets::TDockLayout *dock = parent ? qobject_cast<Widgets::TDockLayout *>(parent->layout()) : nullptr;
    int taken = 0;
    if (dock && IsVertical()) {
        for (TAlign align : {TAlign::alTop, TAlign::alBottom})
            for (QWidget *widget : dock->AlignedWidgets(align, false))
                taken += widget->height();
        // The limit is the free space less FMinSize, plus the control's present size added below.
        // With a parent of 800, a minimum of 30, 208 taken and a control of 200, it is 800 - 30 -
        // 208 + 200 = 762.
        FMaxSize = parent->height() - FMinSize - taken;
    } else if (dock) {
        for (TAlign align : {TAlign::alLeft, TAlign::alRight})
            for (QWidget *widget : dock->AlignedWidgets(align, true))
                taken += widget->width();
        FMaxSize = parent->width() - FMinSize - taken;
    }
    FMaxSize += CurrentControlSize();
    FDraging = true;
    FOldSize = CurrentControlSize();
    // A release without any move then keeps the size from the press.
    FNewSize = FDownSize;
    FSplit = 0;
    // Escape goes to whichever widget has the focus, so the filter sits on the application.
    // EndDrag removes it.
    qApp->installEventFilter(this);
    ShowLine();
}

void TdnSplitter::mouseMoveEvent(QMouseEvent *AEvent)
{
    QWidget::mouseMoveEvent(AEvent);
    if (!FDraging) {
        UpdateHighlight(AEvent->position().toPoint());
        return;
    }
    const QPoint global = AEvent->globalPosition().toPoint();
    if (FPressOnButton) {
        // Inside the slop the press may still become a click.
        if (QRect(global.x() - kClickSlop, global.y() - kClickSlop, 2 * kClickSlop, 2 * kClickSlop).contains(FDownPos))
            return;
        // Once the pointer leaves the slop the press is a drag for good; coming back does not make
        // it a click again.
        FPressOnButton = false;
        SetHighlighted(false);
    }
    int newSize = 0, split = 0;
    CalcSplitSize(global, newSize, split);
    bool accept = true;
    if (OnCanResize)
        OnCanResize(this, newSize, accept);
    // A refused step keeps FNewSize and FSplit from the last accepted one, and the release uses
    // those.
    if (!accept)
        return;
    FNewSize = newSize;
    FSplit = split;
    if (FResizeStyle == TResizeStyle::rsUpdate) {
        ResizeControl(newSize);
        // Follows the resize because during a drag this updates only the state; the control may
        // snap and reopen several times in one drag.
        SetSnappedState(newSize == 0, true);
    } else {
        ShowLine();
    }
}

void TdnSplitter::mouseReleaseEvent(QMouseEvent *AEvent)
{
    QWidget::mouseReleaseEvent(AEvent);
    if (AEvent->button() != Qt::LeftButton || !FDraging)
        return;
    HideLine();
    if (FPressOnButton) {
        // The drag ends before toggling so that SetSnappedState resizes the control itself.
        EndDrag();
        SetIsSnapped(!FSnapped);
        return;
    }
    ResizeControl(FNewSize);
    SetSnappedState(FNewSize == 0, true);
    // A control dragged shut opens again at the size it had before the drag.
    if (FNewSize == 0 && FDownSize > 0)
        FSavedSize = FDownSize;
    EndDrag();
    // Raised once more after the drag has ended, even if the size did not change, so a handler can
    // tell the final call by Draging being false.
    if (OnMoved)
        OnMoved(this);
}

bool TdnSplitter::eventFilter(QObject *AWatched, QEvent *AEvent)
{
    // Accepting ShortcutOverride makes Qt deliver Escape as a key press instead of firing a
    // shortcut bound to it. The drag is cancelled on that key press, and both events are kept from
    // the focused widget.
    if (FDraging && (AEvent->type() == QEvent::KeyPress || AEvent->type() == QEvent::ShortcutOverride) &&
        static_cast<QKeyEvent *>(AEvent)->key() == Qt::Key_Escape) {
        AEvent->accept();
        if (AEvent->type() == QEvent::KeyPress)
            CancelDrag();
        return true;
    }
    return QWidget::eventFilter(AWatched, AEvent);
}

// --- Highlight ---

void TdnSplitter::SetHighlighted(bool AValue)
{
    if (FIsHighlighted == AValue)
        return;
    FIsHighlighted = AValue;
    if (AValue) {
        // The cursor must be saved before the button's replaces it; ApplyAutomaticCursor may alter
        // the saved copy while the highlight lasts.
        FSaveCursor = cursor();
        setCursor(FButtonCursor);
    } else {
        QToolTip::hideText();
        setCursor(FSaveCursor);
    }
    update();
}

void TdnSplitter::UpdateHighlight(const QPoint &APos)
{
    if (FDraging)
        return;
    SetHighlighted(FButtonVisible && ButtonRect().contains(APos));
}

void TdnSplitter::enterEvent(QEnterEvent *AEvent)
{
    QWidget::enterEvent(AEvent);
    UpdateHighlight(AEvent->position().toPoint());
}

void TdnSplitter::leaveEvent(QEvent *AEvent)
{
    QWidget::leaveEvent(AEvent);
    // The pointer often leaves the bar during a drag; EndDrag settles the highlight then.
    if (!FDraging)
        SetHighlighted(false);
}

void TdnSplitter::changeEvent(QEvent *AEvent)
{
    QWidget::changeEvent(AEvent);
    // The button is not drawn on a disabled bar, so the change has to be repainted.
    if (AEvent->type() == QEvent::EnabledChange)
        update();
}

// With the button hidden the hint may show anywhere on the bar; during a drag it does not show at
// all.
bool TdnSplitter::event(QEvent *AEvent)
{
    // Hints show over the button only.
    if (AEvent->type() == QEvent::ToolTip && (FDraging || (FButtonVisible && !FIsHighlighted))) {
        QToolTip::hideText();
        AEvent->ignore();
        return true;
    }
    return QWidget::event(AEvent);
}

// --- Painting ---

void TdnSplitter::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    QRect bar = rect();
    if (FBeveled) {
        const QColor light = palette().color(QPalette::Light), dark = palette().color(QPalette::Dark);
        if (IsVertical()) {
            painter.fillRect(QRect(bar.left(), bar.top(), bar.width(), 1), light);
            painter.fillRect(QRect(bar.left(), bar.bottom(), bar.width(), 1), dark);
            // The bevel lines take one pixel on each long side, so a bar 8 thick has 6 left for
            // the fill.
            bar.adjust(0, 1, 0, -1);
        } else {
            painter.fillRect(QRect(bar.left(), bar.top(), 1, bar.height()), light);
            painter.fillRect(QRect(bar.right(), bar.top(), 1, bar.height()), dark);
            bar.adjust(1, 0, -1, 0);
        }
    }
    painter.fillRect(bar, Widgets::ColorToQColor(FColor, palette()));
    if (FButtonVisible && isEnabled())
        PaintButton(painter, ButtonRect());
    if (OnPaint)
        OnPaint(this);
}

void TdnSplitter::PaintButton(QPainter &APainter, const QRect &AButton)
{
    if (AButton.width() < 1 || AButton.height() < 1)
        return;
    // Worked out at each paint so that the highlight follows palette changes.
    if (FAutoHighlightColor)
        FButtonColors[ciHighlight] = Widgets::QColorToColor(
            HighlightBetween(Widgets::ColorToQColor(Widgets::clActiveCaption, palette()),
                             Widgets::ColorToQColor(Widgets::clBtnFace, palette())));
    QImage image(AButton.size(), QImage::Format_ARGB32_Premultiplied);
    const QColor fill = Widgets::ColorToQColor(FButtonColors[FIsHighlighted ? ciHighlight : ciButton], palette());
    image.fill(fill);
    const int w = image.width(), h = image.height();
    {
        QPainter p(&image);
        p.setPen(Qt::gray);
        // A one-pixel outline reaches one pixel beyond the given size, so w - 1 and h - 1 put it
        // on the last column and row.
        p.drawRect(0, 0, w - 1, h - 1);
        p.setPen(Qt::white);
        p.drawLine(1, 1, 1, h - 2);
        p.drawLine(1, 1, w - 2, 1);
    }
    // Along the bar runs "length", across it "thickness"; pixels are set in those terms.
    const bool vertical = IsVertical();
    const int length = vertical ? w : h;
    const int thickness = vertical ? h : w;
    const auto setPixel = [&](int along, int across, const QColor &color) {
        const int x = vertical ? along : across, y = vertical ? across : along;
        if (x >= 0 && y >= 0 && x < w && y < h)
            image.setPixelColor(x, y, color);
    };
    // The arrow height is kept odd and at least 1: a thickness of 8 gives 4, then 3, and a
    // thickness of 4 gives 0, then -1, then 1.
    int n = thickness - 4;
    if (n % 2 == 0)
        --n;
    n = qMax(1, n);
    // Towards the control: up or left for top and left bars.
    bool towardsOrigin = FAlign == TAlign::alTop || FAlign == TAlign::alLeft;
    // The arrows show where the next click moves the bar, so they turn round once the control is
    // collapsed.
    if (FSnapped)
        towardsOrigin = !towardsOrigin;
    const QColor arrow = Widgets::ColorToQColor(FButtonColors[ciArrow], palette());
    const int across0 = (thickness - n) / 2;
    const auto drawArrow = [&](int alongStart) {
        // A base of 2n - 1 along the bar, n high across it, its tip pointing across.
        for (int row = 0; row < n; ++row) {
            // For n = 3 pointing to the origin, row 0 has depth 2 and fills one pixel, row 1 fills
            // three and row 2 the whole base of five.
            const int depth = towardsOrigin ? n - 1 - row : row;
            for (int a = depth; a < 2 * n - 1 - depth; ++a)
                setPixel(alongStart + a, across0 + row, arrow);
        }
    };
    const int arrowLength = 2 * n - 1;
    drawArrow(kArrowInset);
    drawArrow(length - kArrowInset - arrowLength);
    // The texture fills what lies between the arrows. With n = 3 and a length of 100 it runs from
    // 4 + 5 + 4 = 13 to 87.
    const int textureStart = kArrowInset + arrowLength + kArrowInset;
    const int textureEnd = length - kArrowInset - arrowLength - kArrowInset;
    if (textureEnd - textureStart > 2 && thickness - 4 > 2) {
        const QColor t1 = Widgets::ColorToQColor(FButtonColors[ciTexture1], palette());
        const QColor t2 = Widgets::ColorToQColor(FButtonColors[ciTexture2], palette());
        for (int along = textureStart; along + 2 < textureEnd; along += 3)
            for (int across = 2; across + 2 < thickness - 2; across += 3) {
                setPixel(along + 1, across + 1, t1);
                setPixel(along + 2, across + 2, t2);
            }
    }
    APainter.drawImage(AButton.topLeft(), image);
}
