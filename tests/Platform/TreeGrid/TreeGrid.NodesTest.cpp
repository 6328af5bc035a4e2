/*
 * Checks the grid's tree of nodes: creation and initialisation on demand, expansion, deletion,
 * node data, and the row positions that follow from them. Handlers count how often nodes are
 * initialised, freed or asked for children, which shows work being put off until a node is
 * reached. Walking with the ordinary functions initialises nodes, whereas the NoInit functions
 * look only at what exists, so the choice of walk matters to each count. A long randomised test
 * compares the row lookups with a plain walk of the tree.
 */
#include "TreeGridTestSupport.h"

#include "Platform/Rtl/Rtl.Exceptions.h"

#include <QScrollBar>

#include <random>

using namespace TreeGridTest;

namespace {

class TreeGridNodes : public TGridFixture {};

TEST_F(TreeGridNodes, HundredThousandRootNodesAreInitialisedOnlyWhenReached)
{
    int initialised = 0;
    Grid.OnInitNode = [&](TTreeNode *, TTreeNode *node, TInitialStates &) {
        ++initialised;
        *Grid.GetNodeData<int>(node) = int(Grid.NodeIndex(node));
    };
    Grid.SetRootNodeCount(100000);
    // Setting the count makes all rows count as visible without initialising a single node.
    EXPECT_EQ(initialised, 0);
    EXPECT_EQ(Grid.VisibleCount(), 100000);

    RenderViewport(Grid);
    // Whole rows that fit, plus one for a row that is only partly shown. Painting must not
    // initialise more nodes than that.
    const int rowsInView = Grid.viewport()->height() / RowHeight() + 1;
    EXPECT_GT(initialised, 0);
    EXPECT_LE(initialised, rowsInView);

    Grid.SetOffsetY(Grid.verticalScrollBar()->maximum());
    EXPECT_EQ(Grid.OffsetY(), 100000 * RowHeight() - Grid.viewport()->height());
    RenderViewport(Grid);
    // Jumping to the end may add one more screenful, but nothing for the rows that were skipped.
    EXPECT_LE(initialised, 2 * rowsInView);
    EXPECT_EQ(*Grid.GetNodeData<int>(Grid.GetLastVisible()), 99999);

    int walked = 0;
    // Once inOrder turns false, the && below no longer evaluates walked++, so the counter stops as
    // well. A wrong index at node 5 would leave walked at 6, and both checks after the loop would
    // fail.
    bool inOrder = true;
    for (TTreeNode *node = Grid.GetFirst(); node; node = Grid.GetNext(node))
        inOrder = inOrder && *Grid.GetNodeData<int>(node) == walked++;
    EXPECT_EQ(walked, 100000);
    EXPECT_TRUE(inOrder);
    // The walk reaches every node, and those painted earlier are not initialised again, so the
    // total equals the number of nodes.
    EXPECT_EQ(initialised, 100000);
}

TEST_F(TreeGridNodes, OneChildIsReachedByIndexWithoutCreatingItsSiblings)
{
    int initialised = 0;
    Grid.OnInitNode = [&](TTreeNode *, TTreeNode *node, TInitialStates &) {
        ++initialised;
        *Grid.GetNodeData<int>(node) = int(Grid.NodeIndex(node));
    };
    Grid.SetRootNodeCount(1000);
    EXPECT_EQ(Grid.ExistingChild(nullptr, 700), nullptr);

    // GetChild creates and initialises the node at that index alone, while ExistingChild only
    // reports what is already there. One call therefore raises the count to 1 and leaves slot 699
    // empty.
    TTreeNode *node = Grid.GetChild(nullptr, 700);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(*Grid.GetNodeData<int>(node), 700);
    EXPECT_EQ(initialised, 1);
    EXPECT_EQ(Grid.ExistingChild(nullptr, 700), node);
    EXPECT_EQ(Grid.ExistingChild(nullptr, 699), nullptr) << "its siblings stay empty slots";
    // Valid indexes run from 0 to 999. Asking for 1000 gives null and creates nothing.
    EXPECT_EQ(Grid.GetChild(nullptr, 1000), nullptr);
    EXPECT_EQ(Grid.ExistingChild(nullptr, 1000), nullptr);
    EXPECT_EQ(Grid.GetChild(node, 0), nullptr) << "a node without children";
}

TEST_F(TreeGridNodes, ChildrenAreAskedForOnceOnFirstExpansion)
{
    int childRequests = 0, expanded = 0, collapsed = 0;
    Grid.OnInitNode = [&](TTreeNode *, TTreeNode *node, TInitialStates &states) {
        if (Grid.NodeLevel(node) == 0 && Grid.NodeIndex(node) == 1)
            states |= TInitialState::HasChildren;
    };
    Grid.OnInitChildren = [&](TTreeNode *, quint32 &count) {
        ++childRequests;
        count = 4;
    };
    Grid.OnExpanded = [&](TTreeNode *) { ++expanded; };
    Grid.OnCollapsed = [&](TTreeNode *) { ++collapsed; };
    Grid.SetRootNodeCount(3);
    TTreeNode *folder = RootAt(1);
    // The node is known to have children before anyone has asked how many, so HasChildren is true
    // while ChildCount is still 0.
    ASSERT_TRUE(Grid.HasChildren(folder));
    EXPECT_EQ(Grid.ChildCount(folder), 0u);
    EXPECT_EQ(childRequests, 0);

    Grid.SetExpanded(folder, true);
    EXPECT_EQ(childRequests, 1);
    // Three root nodes plus the four children that were just requested.
    EXPECT_EQ(Grid.VisibleCount(), 7);
    std::vector<std::pair<int, int>> order; // level, index
    for (TTreeNode *node = Grid.GetFirstVisible(); node; node = Grid.GetNextVisible(node))
        order.emplace_back(Grid.NodeLevel(node), int(Grid.NodeIndex(node)));
    const std::vector<std::pair<int, int>> expected{{0, 0}, {0, 1}, {1, 0}, {1, 1}, {1, 2}, {1, 3}, {0, 2}};
    EXPECT_EQ(order, expected);

    Grid.SetExpanded(folder, false);
    EXPECT_EQ(Grid.VisibleCount(), 3);
    // Collapsing keeps the children, so opening again raises a second OnExpanded but no second
    // request for a count.
    Grid.SetExpanded(folder, true);
    EXPECT_EQ(childRequests, 1);
    EXPECT_EQ(expanded, 2);
    EXPECT_EQ(collapsed, 1);
}

TEST_F(TreeGridNodes, ExpansionIsRefusedByTheOwnerOrByAnEmptyChildList)
{
    Grid.OnInitNode = [](TTreeNode *, TTreeNode *, TInitialStates &states) { states |= TInitialState::HasChildren; };
    // Node 0 claims to have children and then reports none. The others report two.
    Grid.OnInitChildren = [&](TTreeNode *node, quint32 &count) { count = Grid.NodeIndex(node) == 0 ? 0 : 2; };
    Grid.OnExpanding = [&](TTreeNode *node, bool &allowed) { allowed = Grid.NodeIndex(node) != 2; };
    Grid.SetRootNodeCount(3);

    Grid.SetExpanded(RootAt(0), true); // no children after all
    EXPECT_FALSE(Grid.Expanded(RootAt(0)));
    // An empty answer takes the claim back, so the node stops being a folder and does not open.
    EXPECT_FALSE(Grid.HasChildren(RootAt(0)));
    Grid.SetExpanded(RootAt(2), true); // refused
    EXPECT_FALSE(Grid.Expanded(RootAt(2)));
    // The refusal comes before the children are requested, so the count is still 0.
    EXPECT_EQ(Grid.ChildCount(RootAt(2)), 0u);
    Grid.SetExpanded(RootAt(1), true);
    EXPECT_TRUE(Grid.Expanded(RootAt(1)));
    // Only node 1 opened: 3 root nodes + 2 children = 5 rows.
    EXPECT_EQ(Grid.VisibleCount(), 5);
}

TEST_F(TreeGridNodes, FullExpandOpensEveryLevel)
{
    Grid.OnInitNode = [&](TTreeNode *, TTreeNode *node, TInitialStates &states) {
        if (Grid.NodeLevel(node) < 2)
            states |= TInitialState::HasChildren;
    };
    Grid.OnInitChildren = [](TTreeNode *, quint32 &count) { count = 3; };
    Grid.SetRootNodeCount(2);
    Grid.FullExpand();
    // Levels 0 and 1 have three children per node and level 2 has none: 2 + 6 + 18 = 26 rows.
    EXPECT_EQ(Grid.VisibleCount(), 2 + 2 * 3 + 2 * 3 * 3);
}

// The rows are kept as counts per subtree. After random changes, the visible order found by
// walking the nodes must agree with the row-based walk, display rectangles and hit tests.
TEST_F(TreeGridNodes, RowsAgreeWithTheTreeAfterRandomChanges)
{
    Grid.OnInitNode = [&](TTreeNode *, TTreeNode *node, TInitialStates &states) {
        // Nodes with index 2, 5, 8 and so on are leaves, as is everything on level 3. With 1 to 5
        // children per folder, this gives an uneven tree of limited depth.
        if (Grid.NodeLevel(node) < 3 && Grid.NodeIndex(node) % 3 != 2)
            states |= TInitialState::HasChildren;
    };
    Grid.OnInitChildren = [&](TTreeNode *node, quint32 &count) { count = 1 + Grid.NodeIndex(node) % 5; };
    Grid.SetRootNodeCount(40);

    // Visible rows and hidden nodes, found by walking the existing nodes only.
    std::function<void(TTreeNode *, std::vector<TTreeNode *> &, std::vector<TTreeNode *> &, bool)> collect =
        [&](TTreeNode *parent, std::vector<TTreeNode *> &rows, std::vector<TTreeNode *> &hidden, bool shown) {
            // The NoInit functions keep the check from creating or initialising nodes itself,
            // which would change the tree being tested.
            for (TTreeNode *child = Grid.GetFirstChildNoInit(parent); child;
                 child = Grid.GetNextSiblingNoInit(child)) {
                // IsVisible tells only about the node's own state. Whether it makes a row also
                // depends on all its ancestors, which the shown argument carries down: each must
                // be visible and expanded.
                const bool visible = Grid.IsVisible(child);
                if (!visible)
                    hidden.push_back(child);
                if (shown && visible)
                    rows.push_back(child);
                collect(child, rows, hidden, shown && visible && Grid.Expanded(child));
            }
        };

    // The fixed seed gives the same sequence on every run, so the step number in a failure message
    // can be reproduced.
    std::mt19937 random(20240611);
    for (int step = 0; step < 400; ++step) {
        // Both lists are built anew in each step, because the previous step may have deleted nodes
        // that the old lists pointed to.
        std::vector<TTreeNode *> rows, hidden;
        collect(Grid.RootNode(), rows, hidden, true);
        ASSERT_EQ(Grid.VisibleCount(), int(rows.size())) << "step " << step;
        std::vector<TTreeNode *> walked;
        for (TTreeNode *node = Grid.GetFirstVisible(); node; node = Grid.GetNextVisible(node))
            walked.push_back(node);
        ASSERT_EQ(walked, rows) << "step " << step;
        for (size_t row = 0; row < rows.size(); ++row) {
            // All rows have the same height, so row n starts at n * RowHeight() less the scroll
            // offset. The hit test aims one pixel lower, just inside the row.
            ASSERT_EQ(Grid.GetDisplayRect(rows[row], NoColumn).top(), int(row) * RowHeight() - Grid.OffsetY());
            ASSERT_EQ(Grid.GetNodeAt(QPoint(5, int(row) * RowHeight() + 1 - Grid.OffsetY())), rows[row]);
        }
        // With no rows left there is nothing to pick from, and the modulo below would divide by
        // zero. Showing every hidden node again lets the run go on.
        if (rows.empty()) {
            for (TTreeNode *node : hidden)
                Grid.SetVisible(node, true);
            continue;
        }

        TTreeNode *node = rows[random() % rows.size()];
        switch (random() % 7) {
        case 0:
        // Two of the seven cases toggle expansion, so it happens twice as often as each of the
        // other changes.
        case 1: Grid.SetExpanded(node, !Grid.Expanded(node)); break;
        case 2: Grid.SetVisible(node, false); break;
        case 3:
            if (!hidden.empty())
                Grid.SetVisible(hidden[random() % hidden.size()], true);
            break;
        case 4:
            // Deeper nodes may always be deleted, but root nodes only while more than five remain,
            // which keeps the tree from running empty.
            if (Grid.NodeLevel(node) > 0 || Grid.RootNodeCount() > 5)
                Grid.DeleteNode(node);
            break;
        case 5: Grid.AddChild(node); break;
        // Sets 0 to 3 children, so the call may add nodes, remove whole subtrees or leave the
        // count as it is.
        case 6: Grid.SetChildCount(node, random() % 4); break;
        }
    }
}

TEST_F(TreeGridNodes, DeletingANodeRenumbersItsSiblingsAndDropsItsFocusAndSelection)
{
    Grid.OnInitNode = [&](TTreeNode *, TTreeNode *node, TInitialStates &) {
        *Grid.GetNodeData<int>(node) = int(Grid.NodeIndex(node));
    };
    int freed = 0;
    std::vector<TTreeNode *> focusReports;
    Grid.OnFreeNode = [&](TTreeNode *) { ++freed; };
    Grid.OnFocusChanged = [&](TTreeNode *node, int) { focusReports.push_back(node); };
    Grid.SetRootNodeCount(5);
    int reached = 0; // walking initialises every node
    for (TTreeNode *node = Grid.GetFirst(); node; node = Grid.GetNext(node))
        ++reached;
    ASSERT_EQ(reached, 5);
    TTreeNode *victim = RootAt(2);
    Grid.SetSelected(victim, true);
    ASSERT_TRUE(Grid.SetFocusedNode(victim));
    // Drops the report made by focusing the victim, so what follows is caused by the deletion
    // alone: a single report with a null node.
    focusReports.clear();

    Grid.DeleteNode(victim);
    EXPECT_EQ(Grid.RootNodeCount(), 4u);
    EXPECT_EQ(Grid.SelectedCount(), 0);
    EXPECT_EQ(Grid.FocusedNode(), nullptr);
    EXPECT_EQ(focusReports, std::vector<TTreeNode *>{nullptr});
    EXPECT_EQ(freed, 1);
    TTreeNode *moved = RootAt(2);
    // The data still holds the index from initialisation. The node that was number 3 now has index
    // 2, so it has moved up and was not initialised again.
    EXPECT_EQ(*Grid.GetNodeData<int>(moved), 3);
    EXPECT_EQ(Grid.NodeIndex(moved), 2u);

    // Nodes that were never reached were never initialised, so they are not reported freed.
    Grid.SetRootNodeCount(1000);
    // Four of the five initialised nodes are left at this point. The other 996 were only added as
    // a count.
    freed = 0;
    Grid.Clear();
    EXPECT_EQ(freed, 4);
    EXPECT_EQ(Grid.VisibleCount(), 0);
    EXPECT_EQ(Grid.OffsetY(), 0);
}

TEST_F(TreeGridNodes, NodeDataAreaStartsZeroedAndItsSizeIsFixedWhileNodesExist)
{
    // A separate grid is used so that its data size can be set while it has no nodes yet.
    TVirtualTreeGrid grid;
    grid.SetNodeDataSize(8);
    grid.SetRootNodeCount(2);
    TTreeNode *node = grid.GetFirst();
    const auto *bytes = static_cast<const unsigned char *>(grid.NodeData(node));
    EXPECT_EQ(std::count(bytes, bytes + 8, 0), 8);
    *grid.GetNodeData<qint64>(node) = -7;
    EXPECT_EQ(*grid.GetNodeData<qint64>(grid.GetFirst()), -7);
    // The value written to the first node must not show up in the second, whose area still reads
    // as zero.
    EXPECT_EQ(*grid.GetNodeData<qint64>(grid.GetNext(node)), 0);

    // Setting the current size again is allowed while nodes exist. A different size is refused
    // with an exception until Clear has removed them.
    EXPECT_NO_THROW(grid.SetNodeDataSize(8));
    EXPECT_THROW(grid.SetNodeDataSize(16), Rtl::EInvalidOperation);
    grid.Clear();
    EXPECT_NO_THROW(grid.SetNodeDataSize(16));
}

TEST_F(TreeGridNodes, AddedChildIsInitialisedAndMakesItsParentAFolder)
{
    int initialised = 0;
    Grid.OnInitNode = [&](TTreeNode *, TTreeNode *, TInitialStates &) { ++initialised; };
    TTreeNode *group = Grid.AddChild(nullptr);
    TTreeNode *row = Grid.AddChild(group);
    // AddChild marks the new node as initialised without calling OnInitNode, so callers have to
    // fill in its data themselves.
    EXPECT_EQ(initialised, 0);
    EXPECT_TRUE(Grid.IsInitialized(row));
    EXPECT_TRUE(Grid.HasChildren(group));
    EXPECT_EQ(Grid.NodeParent(row), group);
    EXPECT_EQ(Grid.NodeParent(group), Grid.RootNode());
    // The group starts out collapsed, so its child adds no row until the group is expanded.
    EXPECT_EQ(Grid.VisibleCount(), 1);
    Grid.SetExpanded(group, true);
    EXPECT_EQ(Grid.VisibleCount(), 2);
}

TEST_F(TreeGridNodes, UpdateBlockDefersLayoutUntilItsEnd)
{
    Grid.BeginUpdate();
    Grid.BeginUpdate();
    Grid.SetRootNodeCount(1000);
    // Update blocks nest. The first EndUpdate closes only the inner one, so the scroll range still
    // has its old maximum of 0.
    Grid.EndUpdate();
    EXPECT_TRUE(Grid.IsUpdating());
    EXPECT_EQ(Grid.verticalScrollBar()->maximum(), 0);
    Grid.EndUpdate();
    EXPECT_FALSE(Grid.IsUpdating());
    // Ending the outer block brings the range up to date: the height of all 1000 rows less the
    // part that is in view.
    EXPECT_EQ(Grid.verticalScrollBar()->maximum(), 1000 * RowHeight() - Grid.viewport()->height());
}

} // namespace
