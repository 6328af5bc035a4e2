// The grid's input: mouse and keys on the rows, resizing, moving and clicking header columns,
// dragging rows within or between grids, and the widget events that lead there.

#include "Platform/TreeGrid/TreeGrid_p.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QResizeEvent>

#include <algorithm>
#include <cstdlib>

namespace TreeGrid::Detail {

namespace {
constexpr int DividerGrip = 3; // pixels either side of a column border that grab it
}

// --- Rows ---

void TGridPrivate::MousePress(QMouseEvent *event)
{
    // A second button pressed during a row drag must not disturb the recorded press or the
    // selection.
    if (Drag)
        return;
    const QPoint pos = event->position().toPoint();
    const THitInfo hit = HitTest(pos);
    TTreeNode *node = hit.HitNode;
    PressPos = pos;
    PressNode = node;
    PressColumn = hit.HitColumn;
    PressOnRows = event->button() == Qt::LeftButton;
    DeferredSelectOnly = false;
    DragCandidate = false;
    if (!node)
        return;

    if (event->button() == Qt::RightButton) {
        // The context menu acts on the selection; a row outside it becomes the selection.
        if (!node->Has(TTreeNode::SelectedFlag) && ChangeFocus(node, hit.HitColumn) && PressNode == node) {
            SelectOnly(node);
            AnchorNode = node;
        }
        return;
    }
    if (event->button() != Qt::LeftButton)
        return;
    // The button and the check box act on the press and return before focus and selection are
    // touched. DragCandidate is still false here, so such a press cannot start a row drag.
    if (hit.HitPositions.testFlag(THitPosition::OnItemButton)) {
        q.SetExpanded(node, !node->Has(TTreeNode::ExpandedFlag));
        return;
    }
    if (hit.HitPositions.testFlag(THitPosition::OnItemCheckbox)) {
        ToggleCheck(node);
        return;
    }
    const bool multi = IsMultiSelect();
    const bool ctrl = event->modifiers().testFlag(Qt::ControlModifier);
    const bool shift = event->modifiers().testFlag(Qt::ShiftModifier);
    // Taken before ChangeFocus moves FocusedNode. Read afterwards, a Shift click without an anchor
    // would span only from the clicked row to itself.
    TTreeNode *anchor = AnchorNode ? AnchorNode : FocusedNode;
    // The focus handlers may rebuild the tree; PressNode is cleared when node goes away.
    if (!ChangeFocus(node, hit.HitColumn) || PressNode != node)
        return;
    // Ctrl alone toggles the row and makes it the new anchor. The Shift branch does not set
    // AnchorNode, so that a further Shift click can measure its range from the same row.
    if (multi && ctrl && !shift) {
        Select(node, !node->Has(TTreeNode::SelectedFlag));
        AnchorNode = node;
    } else if (multi && shift) {
        SelectRange(anchor ? anchor : node, node, ctrl);
    } else if (multi && node->Has(TTreeNode::SelectedFlag) && Selection.size() > 1) {
        // Keep the selection until the release: pressing it may start dragging all of it.
        DeferredSelectOnly = true;
        AnchorNode = node;
    } else {
        SelectOnly(node);
        AnchorNode = node;
    }
    DragCandidate = DragMode == TDragMode::Automatic;
}

void TGridPrivate::MouseMove(QMouseEvent *event)
{
    if (Drag) {
        DragMove(event->globalPosition().toPoint(), event->modifiers());
        return;
    }
    const QPoint pos = event->position().toPoint();
    // While a button is held, Qt also delivers moves from outside the viewport; those clear the
    // hot row.
    SetHotNode(q.viewport()->rect().contains(pos) ? Initialised(NodeAtY(pos.y())) : nullptr);
    // The pointer has to travel startDragDistance() from the press first, so a slightly shaky
    // click stays a click.
    if (DragCandidate && PressNode && event->buttons().testFlag(Qt::LeftButton)
        && (pos - PressPos).manhattanLength() >= QApplication::startDragDistance())
        BeginDrag();
}

void TGridPrivate::MouseRelease(QMouseEvent *event)
{
    const QPoint pos = event->position().toPoint();
    const Qt::MouseButton button = event->button();
    if (Drag && button == Qt::LeftButton) {
        // Where and how the button goes up decides the drop.
        DragMove(event->globalPosition().toPoint(), event->modifiers());
        // A handler called by DragMove may have ended the session, and EndDrag asserts that there
        // is one.
        if (Drag)
            EndDrag(true, event->modifiers(), event->globalPosition().toPoint());
    } else {
        // MousePress put this off in case the press became a drag. BeginDrag clears the flag, so
        // it is still set only when no drag began.
        if (button == Qt::LeftButton && DeferredSelectOnly && PressNode)
            SelectOnly(PressNode);
        // The hit test uses the release point, so the click reports what lies under the pointer
        // now, which may differ from what was pressed.
        if (button == Qt::LeftButton && PressOnRows && q.OnClick)
            q.OnClick(HitTest(pos));
    }
    // Cleared before OnMouseUp, so whatever the handler sets off starts with no press pending.
    DeferredSelectOnly = false;
    DragCandidate = false;
    PressOnRows = false;
    PressNode = nullptr;
    if (q.OnMouseUp)
        q.OnMouseUp(button, event->modifiers(), pos);
}

void TGridPrivate::MouseDoubleClick(QMouseEvent *event)
{
    if (Drag || event->button() != Qt::LeftButton)
        return;
    const QPoint pos = event->position().toPoint();
    const THitInfo hit = HitTest(pos);
    // The release that follows belongs to the double click, not to a click of its own.
    PressOnRows = false;
    // The first press already toggled the node in MousePress. Toggling again here makes two quick
    // clicks on the button count as two.
    if (hit.HitNode && hit.HitPositions.testFlag(THitPosition::OnItemButton)) {
        q.SetExpanded(hit.HitNode, !hit.HitNode->Has(TTreeNode::ExpandedFlag));
        return;
    }
    if (hit.HitNode && hit.HitPositions.testFlag(THitPosition::OnItemCheckbox)) {
        ToggleCheck(hit.HitNode);
        return;
    }
    // The second press is a press too: a row that lost the focus between the two (the tree was
    // rebuilt meanwhile) is focused and selected before its double click is reported.
    if (hit.HitNode && hit.HitNode != FocusedNode) {
        TTreeNode *node = hit.HitNode;
        PressNode = node;
        // The focus handlers may rebuild the tree; PressNode is cleared when node goes away.
        if (!ChangeFocus(node, hit.HitColumn) || PressNode != node)
            return;
        SelectOnly(node);
        AnchorNode = node;
    }
    if (hit.HitNode && MiscOptions.testFlag(TMiscOption::ToggleOnDblClick) && q.HasChildren(hit.HitNode))
        q.SetExpanded(hit.HitNode, !hit.HitNode->Has(TTreeNode::ExpandedFlag));
    // Tested afresh, because the toggle above or a focus handler may have moved the rows since the
    // first hit test.
    if (q.OnDblClick)
        q.OnDblClick(HitTest(pos));
}

// Steps through the visible columns in display order, starting from the main column when column is
// NoColumn. With 2, 0, 3 visible, column 0 gives 3 for step 1 and 2 for step -1. There is no
// wrapping: a step past either end gives NoColumn, as does a column that is hidden.
int TGridPrivate::NextVisibleColumn(int column, int step) const
{
    const auto &visible = Header.FColumns.VisibleColumns();
    if (visible.empty())
        return NoColumn;
    const int from = column == NoColumn ? MainColumn() : column;
    const auto it = std::find(visible.begin(), visible.end(), from);
    if (it == visible.end())
        return NoColumn;
    const auto index = (it - visible.begin()) + step;
    return index >= 0 && index < qsizetype(visible.size()) ? visible[size_t(index)] : NoColumn;
}

// Applies the keyboard's selection rules after a focus move. With multiple selection, Shift
// extends from the anchor, even when Ctrl is held too, and Ctrl alone moves the focus but keeps
// the selection. In the other cases the node is selected alone. If the focus change is refused or
// the focus ends up elsewhere, nothing is selected or scrolled.
void TGridPrivate::MoveFocusTo(TTreeNode *node, Qt::KeyboardModifiers modifiers)
{
    const bool multi = IsMultiSelect();
    TTreeNode *anchor = AnchorNode ? AnchorNode : FocusedNode;
    if (!ChangeFocus(node, FocusedColumn) || FocusedNode != node)
        return;
    if (multi && modifiers.testFlag(Qt::ShiftModifier)) {
        SelectRange(anchor ? anchor : node, node, false);
    } else if (!(multi && modifiers.testFlag(Qt::ControlModifier))) {
        SelectOnly(node);
        AnchorNode = node;
    }
    ScrollIntoView(node, false);
}

// Returns true when the key is used up, even if it had no effect. The navigation keys only compute
// a target row, which is checked and focused at the end; the other keys act in their own case and
// return.
bool TGridPrivate::KeyPress(QKeyEvent *event)
{
    if (Drag) {
        // Escape cancels the drag and other keys are swallowed. EndDrag reads the position only
        // for a real drop, so an empty point will do.
        if (event->key() == Qt::Key_Escape)
            EndDrag(false, event->modifiers(), QPoint());
        return true;
    }
    const int rows = TotalRows();
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    TTreeNode *focused = FocusedNode;
    const int row = RowOf(focused);
    // Whole rows that fit the viewport: 205 pixels with rows of 20 give 10. At least 1, so that
    // paging still moves in a very low window.
    const int page = std::max(1, q.viewport()->height() / RowHeight);
    int target = -1;
    // With no current row the arrow and page keys go to row 0. Up on the first row gives -1 and
    // Down on the last gives rows, which the range test at the end drops; the page keys stop at
    // the first and last row instead.
    switch (event->key()) {
    case Qt::Key_Up: target = row < 0 ? 0 : row - 1; break;
    case Qt::Key_Down: target = row < 0 ? 0 : row + 1; break;
    case Qt::Key_PageUp: target = row < 0 ? 0 : std::max(0, row - page); break;
    case Qt::Key_PageDown: target = row < 0 ? 0 : std::min(rows - 1, row + page); break;
    case Qt::Key_Home: target = 0; break;
    case Qt::Key_End: target = rows - 1; break;
    // Right first expands a collapsed node that has children; only when there is nothing to expand
    // does it move the focus one column on.
    case Qt::Key_Right:
        if (focused) {
            const int next = NextVisibleColumn(FocusedColumn, 1);
            if (q.HasChildren(focused) && !focused->Has(TTreeNode::ExpandedFlag))
                Expand(focused);
            else if (next != NoColumn && ChangeFocus(focused, next))
                ScrollColumnIntoView(next);
        }
        return true;
    // Left tries three steps in order: collapse the node, move one column back, go to the parent.
    // The parent is reached without modifiers and so is selected alone; a node directly under Root
    // has no such step.
    case Qt::Key_Left:
        if (focused) {
            const int previous = NextVisibleColumn(FocusedColumn, -1);
            if (focused->Has(TTreeNode::ExpandedFlag))
                Collapse(focused);
            else if (previous != NoColumn && ChangeFocus(focused, previous))
                ScrollColumnIntoView(previous);
            else if (focused->Parent != Root)
                MoveFocusTo(focused->Parent, Qt::NoModifier);
        }
        return true;
    case Qt::Key_Space:
        // A check box has first call on Space, so Ctrl+Space toggles the selection only where the
        // node offers none.
        if (focused && MiscOptions.testFlag(TMiscOption::CheckSupport) && focused->CheckKind == TCheckType::CheckBox)
            ToggleCheck(focused);
        else if (focused && IsMultiSelect() && modifiers.testFlag(Qt::ControlModifier))
            Select(focused, !focused->Has(TTreeNode::SelectedFlag));
        return true;
    case Qt::Key_F2:
        if (focused && MiscOptions.testFlag(TMiscOption::Editable))
            BeginEdit(focused, FocusedColumn);
        return true;
    case Qt::Key_A:
        if (!modifiers.testFlag(Qt::ControlModifier))
            return false;
        q.SelectAll();
        return true;
    default: return false;
    }
    // Also covers the empty grid, where Home gives 0 and End gives -1: neither passes.
    if (target >= 0 && target < rows)
        MoveFocusTo(Initialised(NodeAtRow(target)), modifiers);
    return true;
}

// --- Header ---

int TGridPrivate::DividerAt(int headerX) const
{
    if (!Header.FOptions.testFlag(THeaderOption::ColumnResize))
        return NoColumn;
    const int x = headerX + q.OffsetX();
    // Looks for the nearest resizable border. The distance starts at 4, so gaps of 0 to 3 pixels
    // count, and the strict comparison gives a tie to the column further left: between borders at
    // 100 and 104, x 102 grabs the one at 100.
    int found = NoColumn;
    int distance = DividerGrip + 1;
    for (int index : Header.FColumns.VisibleColumns()) {
        const TTreeColumn &column = Header.FColumns[index];
        const int gap = std::abs(x - (column.Left() + column.Width()));
        if (column.Options().testFlag(TColumnOption::Resizable) && gap < distance) {
            found = index;
            distance = gap;
        }
    }
    return found;
}

// Returns an insertion point that still counts the dragged column: the position of the first
// visible column whose middle lies right of the pointer, or Count() beyond the last middle. For
// columns starting at 0 and 100, both 100 wide, x 40 gives the first one's position, x 60 the
// second's and x 160 Count().
int TGridPrivate::HeaderDropPositionAt(int headerX) const
{
    const int x = headerX + q.OffsetX();
    for (int index : Header.FColumns.VisibleColumns()) {
        const TTreeColumn &column = Header.FColumns[index];
        if (x < column.Left() + column.Width() / 2)
            return column.Position();
    }
    return Header.FColumns.Count();
}

// A left press near a divider starts width tracking and nothing else. Any other press remembers
// the column, possibly NoColumn, and leaves it to HeaderMove and HeaderRelease to tell a click
// from a drag.
void TGridPrivate::HeaderPress(QMouseEvent *event)
{
    const QPoint pos = event->position().toPoint();
    if (event->button() == Qt::LeftButton) {
        const int divider = DividerAt(pos.x());
        if (divider != NoColumn) {
            TrackColumn = divider;
            TrackStartX = pos.x();
            TrackStartWidth = Header.FColumns[divider].Width();
            return;
        }
    }
    HeaderDownColumn = Header.FColumns.ColumnAt(pos.x() + q.OffsetX());
    HeaderDownButton = event->button();
    HeaderDownPos = pos;
    HeaderDragging = false;
    HeaderArea->update();
}

void TGridPrivate::HeaderMove(QMouseEvent *event)
{
    const QPoint pos = event->position().toPoint();
    if (TrackColumn != NoColumn) {
        TTreeColumn &column = Header.FColumns[TrackColumn];
        const int before = column.Width();
        // Measured from the press, not from the previous move, so clamping leaves no error behind.
        // From width 100 with minimum 10, a pointer 120 pixels to the left gives 10, and one that
        // comes back to 30 pixels left gives 70.
        column.SetWidth(TrackStartWidth + pos.x() - TrackStartX);
        if (column.Width() != before && q.OnColumnWidthTracking)
            q.OnColumnWidthTracking(TrackColumn);
        return;
    }
    // A held left press on a column belongs to a click or a column drag, so the hover mark and the
    // divider cursor stay as they are until the release.
    if (HeaderDownColumn != NoColumn && HeaderDownButton == Qt::LeftButton
        && event->buttons().testFlag(Qt::LeftButton)) {
        const TTreeColumn &column = Header.FColumns[HeaderDownColumn];
        if (!HeaderDragging && Header.FOptions.testFlag(THeaderOption::Drag)
            && column.Options().testFlag(TColumnOption::Draggable)
            && (pos - HeaderDownPos).manhattanLength() >= QApplication::startDragDistance())
            HeaderDragging = true;
        if (HeaderDragging) {
            HeaderDropPosition = HeaderDropPositionAt(pos.x());
            HeaderArea->update();
        }
        return;
    }
    if (DividerAt(pos.x()) != NoColumn)
        HeaderArea->setCursor(Qt::SplitHCursor);
    else
        HeaderArea->unsetCursor();
    const int hover = Header.FColumns.ColumnAt(pos.x() + q.OffsetX());
    if (hover != HeaderHoverColumn) {
        HeaderHoverColumn = hover;
        HeaderArea->update();
    }
}

void TGridPrivate::HeaderRelease(QMouseEvent *event)
{
    const QPoint pos = event->position().toPoint();
    if (TrackColumn != NoColumn) {
        const int column = TrackColumn;
        // Tracking ends before the events go out, so a handler that opens a dialog does not leave
        // the header following the mouse.
        TrackColumn = NoColumn;
        // OnColumnResize compares with the width at the press, so it reports the whole drag once
        // and stays silent if the width came back. OnAfterColumnWidthTracking follows either way.
        if (Header.FColumns[column].Width() != TrackStartWidth && q.OnColumnResize)
            q.OnColumnResize(column);
        if (q.OnAfterColumnWidthTracking)
            q.OnAfterColumnWidthTracking(column);
        return;
    }
    // Copied because the fields are reset before the column is moved or a handler runs.
    const int down = HeaderDownColumn;
    const Qt::MouseButton button = HeaderDownButton;
    const bool dragged = HeaderDragging;
    HeaderDownColumn = NoColumn;
    HeaderDownButton = Qt::NoButton;
    HeaderDragging = false;
    HeaderArea->update();
    if (dragged) {
        TTreeColumn &column = Header.FColumns[down];
        const int old = column.Position();
        // The drop position counts the dragged column itself, so a move to the right loses one. A
        // column at position 1 dropped at 3 lands at 2; dropped at 1 or 2 it stays put and nothing
        // is reported.
        const int target = HeaderDropPosition > old ? HeaderDropPosition - 1 : HeaderDropPosition;
        HeaderDropPosition = -1;
        if (target != old) {
            column.SetPosition(target);
            if (q.OnHeaderDragged)
                q.OnHeaderDragged(down, old);
        }
        return;
    }
    // A click needs the same button and the same column at both ends. The empty part of the header
    // qualifies too and is reported as Nowhere. The release after a double click on a divider
    // finds NoButton recorded and stops here.
    const int up = Header.FColumns.ColumnAt(pos.x() + q.OffsetX());
    if (button != event->button() || up != down)
        return;
    if (up != NoColumn && !Header.FColumns[up].Options().testFlag(TColumnOption::AllowClick))
        return;
    THeaderHitInfo hit;
    hit.Column = up;
    hit.Button = button;
    hit.Shift = event->modifiers();
    hit.Pos = pos;
    hit.HitPosition = up != NoColumn ? THeaderHitPosition::OnColumn : THeaderHitPosition::Nowhere;
    if (q.OnHeaderClick)
        q.OnHeaderClick(hit);
}

void TGridPrivate::HeaderDoubleClick(QMouseEvent *event)
{
    const int divider = event->button() == Qt::LeftButton ? DividerAt(event->position().toPoint().x()) : NoColumn;
    if (divider == NoColumn) {
        HeaderPress(event); // the second press of a double click is a press like the first
        return;
    }
    // Fitting goes ahead unless the handler clears the flag. The content width passes through
    // SetWidth, so a column with little or no content keeps its minimum.
    bool allowed = true;
    if (q.OnColumnWidthDblClickResize)
        q.OnColumnWidthDblClickResize(divider, allowed);
    if (!allowed)
        return;
    TTreeColumn &column = Header.FColumns[divider];
    const int before = column.Width();
    column.SetWidth(MaxContentWidth(divider));
    if (column.Width() != before && q.OnColumnResize)
        q.OnColumnResize(divider);
}

// No move event follows once the pointer has left, so the divider cursor and the hover mark are
// taken back here.
void TGridPrivate::HeaderLeave()
{
    HeaderArea->unsetCursor();
    if (HeaderHoverColumn != NoColumn) {
        HeaderHoverColumn = NoColumn;
        HeaderArea->update();
    }
}

void THeaderArea::mousePressEvent(QMouseEvent *event) { FGrid.HeaderPress(event); }
void THeaderArea::mouseMoveEvent(QMouseEvent *event) { FGrid.HeaderMove(event); }
void THeaderArea::mouseReleaseEvent(QMouseEvent *event) { FGrid.HeaderRelease(event); }
void THeaderArea::mouseDoubleClickEvent(QMouseEvent *event) { FGrid.HeaderDoubleClick(event); }
void THeaderArea::leaveEvent(QEvent *) { FGrid.HeaderLeave(); }

// --- Dragging rows ---

TVirtualTreeGrid *TGridPrivate::DropGridAt(const QPoint &globalPos)
{
    // Walks up from the widget under the pointer to the nearest grid, and that grid alone decides:
    // if it does not accept drops, no grid around it is tried. The viewport test rules out the
    // parts beside the rows, such as the scroll bars.
    for (QWidget *widget = QApplication::widgetAt(globalPos); widget; widget = widget->parentWidget()) {
        auto *grid = qobject_cast<TVirtualTreeGrid *>(widget);
        if (!grid)
            continue;
        if (!grid->d->MiscOptions.testFlag(TMiscOption::AcceptDrop))
            return nullptr;
        return grid->viewport()->rect().contains(grid->viewport()->mapFromGlobal(globalPos)) ? grid : nullptr;
    }
    return nullptr;
}

void TGridPrivate::BeginDrag()
{
    DragCandidate = false;
    TTreeNode *node = PressNode;
    bool allowed = true;
    if (q.OnDragAllowed)
        q.OnDragAllowed(node, PressColumn, allowed);
    // A handler that removes the pressed row clears PressNode, and then there is nothing left to
    // drag.
    if (!allowed || PressNode != node)
        return;
    // The selection is what gets dragged, so the pressed row must be in it. A Ctrl press that has
    // just deselected the row ends up here and selects it alone.
    if (!node->Has(TTreeNode::SelectedFlag))
        SelectOnly(node);
    DeferredSelectOnly = false;
    Drag = std::make_unique<TDragSession>();
    Drag->Nodes = SortedSelected();
    q.viewport()->setCursor(Qt::ForbiddenCursor);
}

// Tells the previous target that the pointer left, then the current one that it entered or moved.
// Each of these calls can run a handler that ends the drag, so Drag is tested again after both
// before it is touched.
void TGridPrivate::DragMove(const QPoint &globalPos, Qt::KeyboardModifiers modifiers)
{
    Q_ASSERT(Drag);
    TVirtualTreeGrid *target = DropGridAt(globalPos);
    TVirtualTreeGrid *previous = Drag->Target;
    if (previous && previous != target)
        previous->d->DragLeave(&q, modifiers);
    if (!Drag)
        return; // the leave handler ended the drag
    const TDragState state = previous == target ? TDragState::Move : TDragState::Enter;
    Drag->Target = target;
    // Refused until the new target answers, so the previous grid's consent does not carry over.
    Drag->Accepted = false;
    // Ctrl proposes a copy, otherwise a move. The target's handler may change the effect, and the
    // cursor and the drop then use its choice.
    TDropEffect effect = modifiers.testFlag(Qt::ControlModifier) ? TDropEffect::Copy : TDropEffect::Move;
    if (target) {
        const bool accepted =
            target->d->DragOver(&q, modifiers, state, target->viewport()->mapFromGlobal(globalPos), effect);
        if (!Drag)
            return;
        Drag->Accepted = accepted;
        Drag->Effect = effect;
    }
    if (!Drag->Accepted)
        q.viewport()->setCursor(Qt::ForbiddenCursor);
    else
        q.viewport()->setCursor(effect == TDropEffect::Copy ? Qt::DragCopyCursor : Qt::DragMoveCursor);
}

void TGridPrivate::EndDrag(bool drop, Qt::KeyboardModifiers modifiers, const QPoint &globalPos)
{
    Q_ASSERT(Drag);
    if (!Destroying)
        q.viewport()->unsetCursor();
    // The drop handler may destroy the target grid. The QPointer is then null, and the cleanup at
    // the end, which works on the target's private part, is skipped.
    QPointer<TVirtualTreeGrid> target = Drag->Target;
    if (!target) {
        Drag.reset();
        return;
    }
    // A cancelled or refused drop ends as a leave, so the target clears its drop marks. The
    // session is closed first, so the handler finds the drag already over.
    if (!drop || !Drag->Accepted) {
        Drag.reset();
        target->d->DragLeave(&q, modifiers);
        return;
    }
    // The session stays open during the drop, so deleting dragged nodes keeps DraggedNodes() valid.
    const std::vector<TTreeNode *> nodes = Drag->Nodes;
    const TDropEffect effect = Drag->Effect;
    TGridPrivate &t = *target->d;
    const QPoint pos = target->viewport()->mapFromGlobal(globalPos);
    if (target->OnDragDrop)
        target->OnDragDrop(&q, nodes, modifiers, pos, t.DropMode, effect);
    Drag.reset();
    if (target) {
        t.DragOverSource = nullptr;
        t.DropTarget = nullptr;
        t.DropMode = TDropMode::Nowhere;
        t.DropAccepted = false;
        target->viewport()->update();
    }
}

// Runs in the target grid on behalf of the source's DragMove. It works out the row and the part of
// it under the pointer, stores them as the current drop mark and lets OnDragOver decide.
bool TGridPrivate::DragOver(TVirtualTreeGrid *source, Qt::KeyboardModifiers modifiers, TDragState state,
                            const QPoint &pos, TDropEffect &effect)
{
    TTreeNode *node = Initialised(NodeAtY(pos.y()));
    TDropMode mode = TDropMode::Nowhere;
    if (node) {
        const QRect row = q.GetDisplayRect(node, NoColumn);
        // The outer quarters of a row mean above and below, the middle means on the node. A row
        // covering y 0 to 19 has a band of 5: 0 to 4 is above, 5 to 14 on the node, 15 to 19
        // below.
        const int band = std::max(1, RowHeight / 4);
        if (pos.y() < row.top() + band)
            mode = TDropMode::Above;
        else if (pos.y() > row.bottom() - band)
            mode = TDropMode::Below;
        else
            mode = TDropMode::OnNode;
    }
    DragOverSource = source;
    DropTarget = node;
    DropMode = mode;
    // Without a handler, or with one that leaves the flag alone, the drop is refused.
    bool accept = false;
    if (q.OnDragOver)
        q.OnDragOver(source, modifiers, state, pos, mode, effect, accept);
    DropAccepted = accept;
    q.viewport()->update();
    return accept;
}

// Reports the leave and wipes the drop mark. The accept flag and the effect only fill the
// handler's signature; what it writes to them is dropped.
void TGridPrivate::DragLeave(TVirtualTreeGrid *source, Qt::KeyboardModifiers modifiers)
{
    bool accept = false;
    TDropEffect effect = TDropEffect::Move;
    if (q.OnDragOver)
        q.OnDragOver(source, modifiers, TDragState::Leave, QPoint(), TDropMode::Nowhere, effect, accept);
    DragOverSource = nullptr;
    DropTarget = nullptr;
    DropMode = TDropMode::Nowhere;
    DropAccepted = false;
    q.viewport()->update();
}

} // namespace TreeGrid::Detail

namespace TreeGrid {

void TVirtualTreeGrid::changeEvent(QEvent *event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::PaletteChange) {
        d->ColumnsChanged();
        d->StructureChanged();
    }
}

bool TVirtualTreeGrid::viewportEvent(QEvent *event)
{
    // After the pointer leaves, no move arrives to clear the hot row.
    if (event->type() == QEvent::Leave)
        d->SetHotNode(nullptr);
    return QAbstractScrollArea::viewportEvent(event);
}

void TVirtualTreeGrid::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    // The strips and the columns are brought up to the new size before OnResize, so the handler
    // runs last.
    d->PlaceStrips();
    d->ColumnsChanged();
    if (OnResize)
        OnResize();
}

void TVirtualTreeGrid::scrollContentsBy(int dx, int)
{
    viewport()->update();
    // An open editor has to be placed again to stay with its cell. The header and the footer
    // follow horizontal scrolling only, so a vertical scroll does not repaint them.
    d->PlaceEditor();
    if (dx != 0) {
        d->HeaderArea->update();
        d->FooterArea->update();
    }
}

void TVirtualTreeGrid::mousePressEvent(QMouseEvent *event) { d->MousePress(event); }
void TVirtualTreeGrid::mouseMoveEvent(QMouseEvent *event) { d->MouseMove(event); }
void TVirtualTreeGrid::mouseReleaseEvent(QMouseEvent *event) { d->MouseRelease(event); }
void TVirtualTreeGrid::mouseDoubleClickEvent(QMouseEvent *event) { d->MouseDoubleClick(event); }

void TVirtualTreeGrid::keyPressEvent(QKeyEvent *event)
{
    // Qt passes an ignored key on to the parent widget, which can then use it for its own
    // shortcuts.
    if (!d->KeyPress(event))
        event->ignore();
}

void TVirtualTreeGrid::contextMenuEvent(QContextMenuEvent *event)
{
    QPoint pos = event->pos();
    if (event->reason() == QContextMenuEvent::Keyboard) {
        // Asked from the keyboard: at the focused cell when it is in sight.
        const QRect cell = GetDisplayRect(d->FocusedNode, d->FocusedColumn);
        // When the focused cell is scrolled out of sight, the middle of the viewport serves
        // instead, so the menu still opens over the grid.
        pos = cell.intersects(viewport()->rect()) ? cell.center() : viewport()->rect().center();
    }
    bool handled = false;
    if (OnContextPopup)
        OnContextPopup(pos, handled);
    // A request that no handler took is ignored, so Qt offers it to the parent widget.
    event->setAccepted(handled);
}

void TVirtualTreeGrid::focusInEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusInEvent(event);
    viewport()->update();
}

void TVirtualTreeGrid::focusOutEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusOutEvent(event);
    viewport()->update();
}

} // namespace TreeGrid
