/*
 * Checks how the grid answers mouse, keyboard and context menu input, and how rows are dragged
 * from one grid to another. The single-grid tests send events to the viewport, record what the
 * owner's handlers hear, and compare state and order. The drag tests use two shown grids: the
 * source receives every mouse event, while the target's handlers log the drag states, drop modes
 * and drops. A drag needs a press and a move beyond the start distance before any step over the
 * target, and ends with a release or Escape.
 */
#include "TreeGridTestSupport.h"

#include <QContextMenuEvent>

#include <memory>

using namespace TreeGridTest;

namespace {

class TreeGridInput : public TGridFixture {};

TEST_F(TreeGridInput, ButtonClickTogglesAFolderWithoutMovingTheFocus)
{
    Grid.OnInitNode = [](TTreeNode *, TTreeNode *, TInitialStates &states) { states |= TInitialState::HasChildren; };
    Grid.OnInitChildren = [](TTreeNode *, quint32 &count) { count = 2; };
    Grid.SetRootNodeCount(2);
    TTreeNode *folder = RootAt(0);
    // Half an indent past the margin is the middle of a root row's expand button. The hit test
    // below confirms this, so a layout change fails there and not in the clicks that follow.
    const int buttonX = Grid.Margin() + Grid.Indent() / 2;
    ASSERT_TRUE(Grid.GetHitTestInfoAt(RowPoint(0, buttonX)).HitPositions.testFlag(THitPosition::OnItemButton));
    Click(Viewport(), RowPoint(0, buttonX));
    EXPECT_TRUE(Grid.Expanded(folder));
    // The click landed on the button, so the folder opened but no row took the focus.
    EXPECT_EQ(Grid.FocusedNode(), nullptr);
    Click(Viewport(), RowPoint(0, buttonX));
    EXPECT_FALSE(Grid.Expanded(folder));
}

TEST_F(TreeGridInput, CheckBoxToggledByClickOrSpaceUnlessRefused)
{
    Grid.SetMiscOptions(TMiscOption::CheckSupport);
    // The check type is given while a node is being initialised, so every row has a check box by
    // the time it is first reached.
    Grid.OnInitNode = [&](TTreeNode *, TTreeNode *node, TInitialStates &) { Grid.SetCheckType(node, TCheckType::CheckBox); };
    Grid.SetRootNodeCount(2);
    bool allow = true;
    std::vector<TCheckState> checked;
    Grid.OnChecking = [&](TTreeNode *, TCheckState &state, bool &allowed) {
        EXPECT_NE(state, TCheckState::MixedNormal);
        // The owner's answer is read from allow at each attempt, which lets the test switch
        // between refusing and permitting without replacing the handler.
        allowed = allow;
    };
    Grid.OnChecked = [&](TTreeNode *node) { checked.push_back(Grid.CheckState(node)); };
    const QRect box = Grid.GetDisplayRect(RootAt(1), NoColumn);
    // For a root row the check box follows the margin and one indent, and half the image width
    // reaches its centre. The row's rectangle supplies only the vertical position.
    const QPoint boxPoint(Grid.Margin() + Grid.Indent() + Grid.CheckImageSize().width() / 2, box.center().y());
    ASSERT_TRUE(Grid.GetHitTestInfoAt(boxPoint).HitPositions.testFlag(THitPosition::OnItemCheckbox));

    Click(Viewport(), boxPoint);
    EXPECT_EQ(Grid.CheckState(RootAt(1)), TCheckState::CheckedNormal);
    // A refused toggle must leave the state alone and must not reach OnChecked. That is why three
    // attempts by the user give only two entries in checked.
    allow = false;
    Click(Viewport(), boxPoint);
    EXPECT_EQ(Grid.CheckState(RootAt(1)), TCheckState::CheckedNormal);
    allow = true;
    // This click lands on the row outside its check box. It gives row 1 the focus, so that Space
    // has a node to act on, and does not toggle anything.
    Click(Viewport(), RowPoint(1));
    Key(&Grid, Qt::Key_Space);
    EXPECT_EQ(Grid.CheckState(RootAt(1)), TCheckState::UncheckedNormal);
    EXPECT_EQ(checked, (std::vector<TCheckState>{TCheckState::CheckedNormal, TCheckState::UncheckedNormal}));
    Grid.SetCheckState(RootAt(0), TCheckState::MixedNormal); // by code: no events
    EXPECT_EQ(checked.size(), 2u);
}

TEST_F(TreeGridInput, ClicksAndDoubleClicksReportWhatWasHit)
{
    Grid.OnInitNode = [&](TTreeNode *, TTreeNode *node, TInitialStates &states) {
        if (Grid.NodeLevel(node) == 0)
            states |= TInitialState::HasChildren;
    };
    Grid.OnInitChildren = [](TTreeNode *, quint32 &count) { count = 3; };
    Grid.SetRootNodeCount(4);
    std::vector<std::string> events;
    Grid.OnClick = [&](const THitInfo &hit) { events.push_back("click " + std::to_string(Grid.NodeIndex(hit.HitNode))); };
    Grid.OnDblClick = [&](const THitInfo &hit) {
        // Whether the node is already open is read inside the handler. The expected "double 1
        // open" therefore proves that the folder is expanded before the double click is reported.
        events.push_back("double " + std::to_string(Grid.NodeIndex(hit.HitNode)) + (Grid.Expanded(hit.HitNode) ? " open" : " shut"));
    };
    Grid.OnMouseUp = [&](Qt::MouseButton button, Qt::KeyboardModifiers, const QPoint &) {
        events.push_back(button == Qt::LeftButton ? "up left" : "up other");
    };
    Click(Viewport(), RowPoint(2));
    DoubleClick(Viewport(), RowPoint(1));
    EXPECT_EQ(events, (std::vector<std::string>{"click 2", "up left", "click 1", "up left", "double 1 open", "up left"}));
    // Four root rows plus the three children of row 1 make 7. In the list above, the second press
    // of the double click gives "double" and no further "click".
    EXPECT_EQ(Grid.VisibleCount(), 7);

    // With the options cleared, a double click no longer toggles the folder, so row 1 stays as
    // open as it was.
    Grid.SetMiscOptions({});
    DoubleClick(Viewport(), RowPoint(1));
    EXPECT_TRUE(Grid.Expanded(RootAt(1)));
}

// The tree rebuilt between the two clicks of a double click: the row double-clicked is the one
// focused when the double click is reported.
TEST_F(TreeGridInput, ADoubleClickedRowIsFocusedEvenWhenTheTreeWasRebuiltBetweenItsClicks)
{
    Grid.SetRootNodeCount(5);
    Click(Viewport(), RowPoint(3));
    ASSERT_EQ(Grid.FocusedNode(), RootAt(3));
    // Setting the count to 0 deletes the nodes the first click referred to. Focus is then put on
    // row 0, so the double click has to move it and cannot succeed by finding row 3 already
    // focused.
    Grid.SetRootNodeCount(0);
    Grid.SetRootNodeCount(5);
    Grid.SetFocusedNode(RootAt(0));
    int focusedWhenReported = -1;
    std::vector<int> focusChanges;
    // Installed after the setup above, so only focus changes caused by the double click are
    // recorded. The value -1 stands for no node.
    Grid.OnFocusChanged = [&](TTreeNode *node, int) { focusChanges.push_back(node ? int(Grid.NodeIndex(node)) : -1); };
    Grid.OnDblClick = [&](const THitInfo &) { focusedWhenReported = Grid.FocusedNode() ? int(Grid.NodeIndex(Grid.FocusedNode())) : -1; };
    // Only the double click event is sent, because its first click already took place before the
    // rebuild. Sending a full double click would focus row 3 by an ordinary press and hide what is
    // being tested.
    QMouseEvent press(QEvent::MouseButtonDblClick, RowPoint(3), Viewport()->mapToGlobal(RowPoint(3)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(Viewport(), &press);
    EXPECT_EQ(focusedWhenReported, 3);
    EXPECT_EQ(focusChanges, std::vector<int>{3});
    // The selection follows the focus: row 3 is selected and row 0 no longer is.
    EXPECT_TRUE(Grid.Selected(RootAt(3)));
    EXPECT_FALSE(Grid.Selected(RootAt(0)));
}

TEST_F(TreeGridInput, ContextMenuRequestGoesToTheOwnerAtTheViewportPoint)
{
    Grid.Header().Columns().Add().SetWidth(100);
    Grid.Header().Columns().Add().SetWidth(100);
    Grid.SetRootNodeCount(5);
    bool handle = false;
    std::vector<QPoint> requests;
    Grid.OnContextPopup = [&](const QPoint &pos, bool &handled) {
        requests.push_back(pos);
        handled = handle;
    };
    // With two columns of 100 pixels, x 150 lies in column 1.
    const QPoint point = RowPoint(3, 150);
    QContextMenuEvent unhandled(QContextMenuEvent::Mouse, point, Viewport()->mapToGlobal(point));
    QApplication::sendEvent(Viewport(), &unhandled);
    // The owner's handled flag decides whether the Qt event ends up accepted. The same request is
    // sent once with each answer.
    EXPECT_FALSE(unhandled.isAccepted());
    handle = true;
    QContextMenuEvent handled(QContextMenuEvent::Mouse, point, Viewport()->mapToGlobal(point));
    QApplication::sendEvent(Viewport(), &handled);
    EXPECT_TRUE(handled.isAccepted());

    Click(Viewport(), RowPoint(2, 150));
    // A request from the keyboard has no meaningful mouse position. The point 1, 1 is ignored, and
    // the owner gets the centre of the focused cell instead: row 2, column 1, as set by the click
    // before.
    QContextMenuEvent keyboard(QContextMenuEvent::Keyboard, QPoint(1, 1), Grid.mapToGlobal(QPoint(1, 1)));
    QApplication::sendEvent(&Grid, &keyboard);
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0], point);
    EXPECT_EQ(requests[2], Grid.GetDisplayRect(RootAt(2), 1).center());
}

TEST_F(TreeGridInput, PostedCallRunsAfterTheCurrentEventAndNotAfterTheGrid)
{
    bool ran = false;
    // The call is queued and not run on the spot, so ran changes only once events are processed.
    Grid.PostCall([&] { ran = true; });
    EXPECT_FALSE(ran);
    QCoreApplication::processEvents();
    EXPECT_TRUE(ran);

    bool orphanRan = false;
    auto doomed = std::make_unique<TVirtualTreeGrid>();
    doomed->PostCall([&] { orphanRan = true; });
    // The grid is destroyed while its call is still queued. Processing events afterwards must not
    // run the call, since it could otherwise reach an object that no longer exists.
    doomed.reset();
    QCoreApplication::processEvents();
    EXPECT_FALSE(orphanRan);
}

// --- Dragging rows between two grids ---

struct TDropRecord {
    TVirtualTreeGrid *Source = nullptr;
    // A copy of the list handed to the drop handler, so it stays valid after the source has
    // emptied its own list of dragged nodes.
    std::vector<TTreeNode *> Nodes;
    TDropMode Mode = TDropMode::Nowhere;
    TDropEffect Effect = TDropEffect::Move;
    // Has to be read during the drop, because the target's DropTargetNode is null again once the
    // drag has ended.
    TTreeNode *TargetNode = nullptr;
};

// Sets up a source that starts drags by itself and a target that accepts drops. States, Modes and
// Drops add up over a whole test, so a test with several drags either clears them in between or
// counts entries from earlier drags.
class TreeGridDrag : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (TVirtualTreeGrid *grid : {&Source, &Target}) {
            grid->resize(300, 200);
            grid->SetRootNodeCount(8);
        }
        // The grids are 300 wide and placed 400 apart, so they do not overlap and a global point
        // belongs to one of them at most.
        Source.move(0, 0);
        Target.move(400, 0);
        Source.show();
        Target.show();
        Source.SetDragMode(TDragMode::Automatic);
        Source.SetSelectionOptions(TSelectionOption::MultiSelect);
        Target.SetMiscOptions(TMiscOption::AcceptDrop);
        Target.OnDragOver = [this](TVirtualTreeGrid *source, Qt::KeyboardModifiers, TDragState state, const QPoint &,
                                   TDropMode mode, TDropEffect &, bool &accept) {
            EXPECT_EQ(source, &Source);
            States.push_back(state);
            Modes.push_back(mode);
            // Tests change Accept to make the target refuse. The drop effect is left as the grid
            // proposes it, which lets a test see the effect of the Ctrl key.
            accept = Accept;
        };
        Target.OnDragDrop = [this](TVirtualTreeGrid *source, const std::vector<TTreeNode *> &nodes,
                                   Qt::KeyboardModifiers, const QPoint &, TDropMode mode, TDropEffect effect) {
            Drops.push_back({source, nodes, mode, effect, Target.DropTargetNode()});
        };
    }

    // Gives the middle of a row, moved down by dy. It holds as long as every row has the default
    // height and the grid is not scrolled.
    QPoint RowPoint(TVirtualTreeGrid &grid, int row, int dy = 0) const
    {
        const int h = grid.DefaultNodeHeight();
        return QPoint(100, row * h + h / 2 + dy);
    }
    TTreeNode *Row(TVirtualTreeGrid &grid, int row) { return grid.GetNodeAt(RowPoint(grid, row)); }

    // Press on a source row, leave the start distance, then move over the target at these points.
    void StartDrag(int sourceRow, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        const QPoint start = RowPoint(Source, sourceRow);
        Press(Source.viewport(), start, Qt::LeftButton, modifiers);
        // Twice the start distance makes sure that the move counts as a drag. It goes straight
        // down and is sent to the source, so the target has not been entered yet.
        Move(Source.viewport(), start + QPoint(0, 2 * QApplication::startDragDistance()), Qt::LeftButton, modifiers);
    }
    void MoveOverTarget(const QPoint &targetPos, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        // During a drag the widget that was pressed keeps receiving the mouse, so the event goes
        // to the source's viewport. The target point is converted through global coordinates, and
        // the global position is passed along for finding the grid under the mouse.
        const QPoint global = Target.viewport()->mapToGlobal(targetPos);
        SendMouse(Source.viewport(), QEvent::MouseMove, Source.viewport()->mapFromGlobal(global), Qt::NoButton,
                  Qt::LeftButton, modifiers, &global);
    }
    void ReleaseOverTarget(const QPoint &targetPos, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        const QPoint global = Target.viewport()->mapToGlobal(targetPos);
        // As Qt does for a release, the button that changed is the left one, while no button is
        // held any more.
        SendMouse(Source.viewport(), QEvent::MouseButtonRelease, Source.viewport()->mapFromGlobal(global),
                  Qt::LeftButton, Qt::NoButton, modifiers, &global);
    }

    TVirtualTreeGrid Source;
    TVirtualTreeGrid Target;
    bool Accept = true;
    std::vector<TDragState> States;
    std::vector<TDropMode> Modes;
    std::vector<TDropRecord> Drops;
};

TEST_F(TreeGridDrag, SelectedRowsAreDroppedOnTheRowUnderTheMouse)
{
    Click(Source.viewport(), RowPoint(Source, 1));
    Click(Source.viewport(), RowPoint(Source, 4), Qt::LeftButton, Qt::ControlModifier);
    // Row 4 is already selected, so pressing it must not reduce the selection to that row. Both
    // rows are dragged, listed from top to bottom.
    StartDrag(4);
    ASSERT_TRUE(Source.IsDragging());
    const std::vector<TTreeNode *> dragged{Row(Source, 1), Row(Source, 4)};
    EXPECT_EQ(Source.DraggedNodes(), dragged);
    EXPECT_EQ(Source.SelectedNodes(), dragged); // pressing the selection kept it whole

    MoveOverTarget(RowPoint(Target, 3));
    // One pixel lower is still the same row. The first step over the target was Enter, this one is
    // Move, and the release adds another Move.
    MoveOverTarget(RowPoint(Target, 3, 1));
    ReleaseOverTarget(RowPoint(Target, 3, 1));
    EXPECT_FALSE(Source.IsDragging());
    EXPECT_TRUE(Source.DraggedNodes().empty());
    // The release is one more step over the target.
    EXPECT_EQ(States, (std::vector<TDragState>{TDragState::Enter, TDragState::Move, TDragState::Move}));
    ASSERT_EQ(Drops.size(), 1u);
    EXPECT_EQ(Drops[0].Source, &Source);
    EXPECT_EQ(Drops[0].Nodes, dragged);
    EXPECT_EQ(Drops[0].Mode, TDropMode::OnNode);
    EXPECT_EQ(Drops[0].Effect, TDropEffect::Move);
    EXPECT_EQ(Drops[0].TargetNode, Row(Target, 3));
    EXPECT_EQ(Target.DropTargetNode(), nullptr);

    // The release decides: over row 0, with Ctrl held by then.
    Click(Source.viewport(), RowPoint(Source, 6));
    StartDrag(6);
    // There is no move over the target beforehand, so the release alone has to enter it, find row
    // 0 and pick the effect. Ctrl turns the Move seen in the first drop into Copy.
    ReleaseOverTarget(RowPoint(Target, 0), Qt::ControlModifier);
    ASSERT_EQ(Drops.size(), 2u);
    EXPECT_EQ(Drops[1].Nodes, std::vector<TTreeNode *>{Row(Source, 6)});
    EXPECT_EQ(Drops[1].Effect, TDropEffect::Copy);
    EXPECT_EQ(Drops[1].TargetNode, Row(Target, 0));
}

TEST_F(TreeGridDrag, DropModeFollowsThePointWithinTheRow)
{
    const int h = Target.DefaultNodeHeight();
    StartDrag(0);
    // Row 2 covers 2h to 3h - 1. A point just below its top means Above, its middle means OnNode,
    // and one just before its end means Below.
    MoveOverTarget(QPoint(100, 2 * h + 1));
    MoveOverTarget(QPoint(100, 2 * h + h / 2));
    MoveOverTarget(QPoint(100, 3 * h - 2));
    // The eight rows end at 8h, so this point is under the last one. The drop still takes place,
    // with mode Nowhere and no target node.
    ReleaseOverTarget(QPoint(100, 8 * h + 5));
    EXPECT_EQ(Modes, (std::vector<TDropMode>{TDropMode::Above, TDropMode::OnNode, TDropMode::Below, TDropMode::Nowhere}));
    ASSERT_EQ(Drops.size(), 1u);
    EXPECT_EQ(Drops[0].Mode, TDropMode::Nowhere);
    EXPECT_EQ(Drops[0].TargetNode, nullptr);
}

TEST_F(TreeGridDrag, RefusedOrAbandonedDragsDropNothing)
{
    // The source refuses to start.
    Source.OnDragAllowed = [this](TTreeNode *node, int, bool &allowed) { allowed = node != Row(Source, 2); };
    StartDrag(2);
    EXPECT_FALSE(Source.IsDragging());
    // Ends the press that was refused as a drag, so the next attempt starts with no button down.
    Release(Source.viewport(), RowPoint(Source, 2));

    // The target refuses the rows: it hears them leave, nothing is dropped.
    Accept = false;
    StartDrag(3);
    MoveOverTarget(RowPoint(Target, 1));
    ReleaseOverTarget(RowPoint(Target, 1));
    // Even when refusing, the target is asked again at the release, which gives the Move. Leave
    // then takes the place of a drop.
    EXPECT_EQ(States, (std::vector<TDragState>{TDragState::Enter, TDragState::Move, TDragState::Leave}));

    // Escape abandons an accepted drag.
    Accept = true;
    States.clear();
    StartDrag(3);
    MoveOverTarget(RowPoint(Target, 1));
    Key(&Source, Qt::Key_Escape);
    EXPECT_FALSE(Source.IsDragging());
    // The button comes up after Escape has already ended the drag, so this release must add
    // neither a state nor a drop.
    ReleaseOverTarget(RowPoint(Target, 1));
    EXPECT_EQ(States, (std::vector<TDragState>{TDragState::Enter, TDragState::Leave}));

    // A grid that does not accept drops is never asked.
    Target.SetMiscOptions({});
    States.clear();
    StartDrag(3);
    MoveOverTarget(RowPoint(Target, 1));
    ReleaseOverTarget(RowPoint(Target, 1));
    EXPECT_TRUE(States.empty());
    // Drops is not cleared anywhere in this test, so this one check covers all four cases above.
    EXPECT_TRUE(Drops.empty());
}

TEST_F(TreeGridDrag, DeletedDraggedNodesLeaveTheDrag)
{
    Click(Source.viewport(), RowPoint(Source, 1));
    Click(Source.viewport(), RowPoint(Source, 2), Qt::LeftButton, Qt::ControlModifier);
    StartDrag(2);
    // Taken before the deletion, because rows move up afterwards: once row 1 is gone, row 2 would
    // be the node that used to be row 3.
    TTreeNode *kept = Row(Source, 2);
    // Deletes a node while it is being dragged. It has to vanish from the drag list at once, or
    // the drop would hand the target a pointer to a deleted node.
    Source.DeleteNode(Row(Source, 1));
    EXPECT_EQ(Source.DraggedNodes(), std::vector<TTreeNode *>{kept});
    MoveOverTarget(RowPoint(Target, 0));
    ReleaseOverTarget(RowPoint(Target, 0));
    ASSERT_EQ(Drops.size(), 1u);
    EXPECT_EQ(Drops[0].Nodes, std::vector<TTreeNode *>{kept});
}

} // namespace
