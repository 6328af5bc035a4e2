/*
 * Sends clicks and keys to a tree grid and checks which rows end up selected, focused or hot. A
 * table of short input sequences covers the selection rules, and one parameterised test plays each
 * sequence on a fresh grid. The separate tests below it cover what the table can't express:
 * refused or reported focus changes, collapsing, the order of the selected nodes, a change of
 * mode, the right button and the mouse leaving. Rows are identified by their index among the root
 * nodes, except where a test needs child nodes and compares pointers.
 */
#include "TreeGridTestSupport.h"

using namespace TreeGridTest;

namespace {

class TreeGridSelection : public TGridFixture {
protected:
    void SetUp() override
    {
        TGridFixture::SetUp();
        // Ten rows, so valid indexes are 0 to 9; the table's cases for End and select-all depend
        // on this number.
        Grid.SetRootNodeCount(10);
    }
};

enum class TAction { Click, Press, Release, Key };

// One input event of a sequence.
struct TStep {
    TAction Action;
    // A row index for the mouse actions, a Qt key code for Key.
    int RowOrKey;
    Qt::KeyboardModifiers Modifiers = Qt::NoModifier;
};

// A sequence of input with the selection and focus it must leave behind.
struct TSelectionCase {
    const char *Name;
    // False leaves the grid in its default selection mode.
    bool MultiSelect;
    std::vector<TStep> Steps;
    // In ascending order, because the grid returns selected nodes in tree order and the vectors
    // are compared element by element.
    std::vector<int> Selected;
    int Focused;
};

constexpr auto Ctrl = Qt::ControlModifier;
constexpr auto Shift = Qt::ShiftModifier;

// In MultiCtrlClickToggles the selection goes {2}, {2, 5}, {5}: the last click removes row 2 but
// still focuses it. In MultiCtrlShiftClickAddsARange the Ctrl click on 8 moves the anchor there,
// so Ctrl+Shift on 6 adds 6 to 8 and keeps row 1. The pair with Press and Release shows that
// pressing on a selected row moves the focus at once, while the selection shrinks only on release.
const TSelectionCase SelectionCases[] = {
    {"SingleClickReplacesTheSelection", false, {{TAction::Click, 2}, {TAction::Click, 5}}, {5}, 5},
    {"SingleCtrlClickStillReplaces", false, {{TAction::Click, 2}, {TAction::Click, 5, Ctrl}}, {5}, 5},
    {"MultiCtrlClickToggles", true, {{TAction::Click, 2}, {TAction::Click, 5, Ctrl}, {TAction::Click, 2, Ctrl}}, {5}, 2},
    {"MultiShiftClickSelectsFromTheAnchor", true, {{TAction::Click, 2}, {TAction::Click, 5, Shift}}, {2, 3, 4, 5}, 5},
    {"MultiShiftClickKeepsItsAnchor",
     true,
     {{TAction::Click, 2}, {TAction::Click, 5, Shift}, {TAction::Click, 0, Shift}},
     {0, 1, 2},
     0},
    {"MultiCtrlShiftClickAddsARange",
     true,
     {{TAction::Click, 1}, {TAction::Click, 8, Ctrl}, {TAction::Click, 6, Ctrl | Shift}},
     {1, 6, 7, 8},
     6},
    {"MultiPressOnTheSelectionKeepsItUntilRelease",
     true,
     {{TAction::Click, 2}, {TAction::Click, 4, Shift}, {TAction::Press, 3}},
     {2, 3, 4},
     3},
    {"MultiReleaseAfterPressOnTheSelectionSelectsOnlyThatRow",
     true,
     {{TAction::Click, 2}, {TAction::Click, 4, Shift}, {TAction::Press, 3}, {TAction::Release, 3}},
     {3},
     3},
    {"KeyDownMovesFocusAndSelection", false, {{TAction::Click, 2}, {TAction::Key, Qt::Key_Down}}, {3}, 3},
    {"KeyUpStopsAtTheFirstRow", false, {{TAction::Click, 0}, {TAction::Key, Qt::Key_Up}}, {0}, 0},
    {"KeyShiftDownExtends",
     true,
     {{TAction::Click, 2}, {TAction::Key, Qt::Key_Down, Shift}, {TAction::Key, Qt::Key_Down, Shift}},
     {2, 3, 4},
     4},
    {"KeyCtrlDownMovesOnlyTheFocus", true, {{TAction::Click, 2}, {TAction::Key, Qt::Key_Down, Ctrl}}, {2}, 3},
    {"KeyCtrlSpaceTogglesTheFocusedRow",
     true,
     {{TAction::Click, 2}, {TAction::Key, Qt::Key_Down, Ctrl}, {TAction::Key, Qt::Key_Space, Ctrl}},
     {2, 3},
     3},
    {"KeyEndGoesToTheLastRow", false, {{TAction::Click, 4}, {TAction::Key, Qt::Key_End}}, {9}, 9},
    {"KeyHomeGoesToTheFirstRow", false, {{TAction::Click, 4}, {TAction::Key, Qt::Key_Home}}, {0}, 0},
    {"KeyCtrlASelectsAll", true, {{TAction::Click, 4}, {TAction::Key, Qt::Key_A, Ctrl}}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 4},
    {"KeyCtrlAWithoutMultiSelectKeepsOne", false, {{TAction::Click, 4}, {TAction::Key, Qt::Key_A, Ctrl}}, {4}, 4},
};

class TreeGridSelectionRules : public TreeGridSelection, public ::testing::WithParamInterface<TSelectionCase> {};

TEST_P(TreeGridSelectionRules, LeavesTheExpectedSelectionAndFocus)
{
    const TSelectionCase &c = GetParam();
    if (c.MultiSelect)
        Grid.SetSelectionOptions(TSelectionOption::MultiSelect);
    for (const TStep &step : c.Steps) {
        switch (step.Action) {
        // Mouse events go to the viewport, whose coordinates RowPoint uses; keys go to the grid
        // itself.
        case TAction::Click: Click(Viewport(), RowPoint(step.RowOrKey), Qt::LeftButton, step.Modifiers); break;
        case TAction::Press: Press(Viewport(), RowPoint(step.RowOrKey), Qt::LeftButton, step.Modifiers); break;
        case TAction::Release: Release(Viewport(), RowPoint(step.RowOrKey), Qt::LeftButton, step.Modifiers); break;
        case TAction::Key: Key(&Grid, step.RowOrKey, step.Modifiers); break;
        }
    }
    // Checked once after the last step, so a case that cares about an intermediate state has to
    // end there.
    EXPECT_EQ(SelectedIndexes(), c.Selected);
    EXPECT_EQ(FocusedIndex(), c.Focused);
}

// Turns the case name into the test name, so names must be unique and consist of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, TreeGridSelectionRules, ::testing::ValuesIn(SelectionCases),
                         [](const auto &info) { return std::string(info.param.Name); });

TEST_F(TreeGridSelection, RefusedFocusChangeKeepsFocusAndSelection)
{
    Click(Viewport(), RowPoint(2));
    int changes = 0;
    // Installed after the first click, so that only the moves away from row 2 are examined.
    Grid.OnFocusChanging = [&](TTreeNode *oldNode, TTreeNode *newNode, int, int, bool &allowed) {
        // Holds for both attempts: the refused click on row 5 leaves the focus on row 2, and the
        // Down key starts from there again.
        EXPECT_EQ(oldNode, RootAt(2));
        allowed = Grid.NodeIndex(newNode) != 5;
    };
    Grid.OnFocusChanged = [&](TTreeNode *, int) { ++changes; };
    Click(Viewport(), RowPoint(5));
    EXPECT_EQ(FocusedIndex(), 2);
    EXPECT_EQ(SelectedIndexes(), std::vector<int>{2});
    EXPECT_EQ(changes, 0);
    // Shows that the refusal leaves no trace: the key moves from 2 to 3, and this is the first
    // change reported.
    Key(&Grid, Qt::Key_Down);
    EXPECT_EQ(FocusedIndex(), 3);
    EXPECT_EQ(changes, 1);
}

TEST_F(TreeGridSelection, FocusChangeReportsTheClickedColumn)
{
    for (int i = 0; i < 3; ++i)
        Grid.Header().Columns().Add().SetWidth(100);
    std::vector<int> columns;
    Grid.OnFocusChanged = [&](TTreeNode *, int column) { columns.push_back(column); };
    // With columns 100 wide, x 150 lies in column 1 and x 250 in column 2. The second click stays
    // in the same row, so a change of column alone must be reported too.
    Click(Viewport(), RowPoint(1, 150));
    Click(Viewport(), RowPoint(1, 250));
    Key(&Grid, Qt::Key_Left);
    EXPECT_EQ(columns, (std::vector<int>{1, 2, 1}));
    EXPECT_EQ(Grid.FocusedColumn(), 1);
}

TEST_F(TreeGridSelection, CollapsingMovesFocusUpAndDropsHiddenRowsFromTheSelection)
{
    // Discards the rows made in SetUp, so that the new ones are initialised by the handler below.
    Grid.Clear();
    Grid.SetSelectionOptions(TSelectionOption::MultiSelect);
    Grid.OnInitNode = [&](TTreeNode *, TTreeNode *node, TInitialStates &states) {
        if (Grid.NodeLevel(node) == 0)
            states |= TInitialState::HasChildren;
    };
    Grid.OnInitChildren = [](TTreeNode *, quint32 &count) { count = 3; };
    Grid.SetRootNodeCount(2);
    TTreeNode *folder = RootAt(0);
    Grid.SetExpanded(folder, true);
    TTreeNode *child = Grid.GetFirstChild(folder);
    Grid.SetSelected(child, true);
    Grid.SetSelected(RootAt(1), true);
    // The focus is put on a child that is about to be hidden, and the selection covers one row
    // that will be hidden and one that won't.
    Grid.SetFocusedNode(child);

    Grid.SetExpanded(folder, false);
    // The folder receives the focus but isn't selected in the child's place.
    EXPECT_EQ(Grid.FocusedNode(), folder);
    EXPECT_EQ(Grid.SelectedNodes(), std::vector<TTreeNode *>{RootAt(1)});
}

// Selected nodes come back in tree order however they were selected; two sizes cover both ways
// the order is established.
TEST_F(TreeGridSelection, SelectedNodesComeInTreeOrder)
{
    for (int count : {5, 300}) {
        Grid.Clear();
        Grid.SetSelectionOptions(TSelectionOption::MultiSelect);
        Grid.SetRootNodeCount(quint32(count));
        std::vector<TTreeNode *> nodes;
        for (TTreeNode *node = Grid.GetFirst(); node; node = Grid.GetNext(node))
            nodes.push_back(node);
        // Selects from the last node to the first, so a list kept in order of selection would come
        // out reversed.
        for (auto it = nodes.rbegin(); it != nodes.rend(); ++it)
            Grid.SetSelected(*it, true);
        EXPECT_EQ(Grid.SelectedNodes(), nodes) << count;
        EXPECT_EQ(Grid.GetFirstSelected(), nodes.front()) << count;
        // Selecting nodes from code must not move the focus.
        EXPECT_EQ(Grid.FocusedNode(), nullptr) << count;
    }
}

TEST_F(TreeGridSelection, LeavingMultiSelectKeepsTheFirstSelectedNode)
{
    Grid.SetSelectionOptions(TSelectionOption::MultiSelect);
    // Row 7 is selected before row 3, which tells first in the tree from first selected: row 3 has
    // to survive.
    Grid.SetSelected(RootAt(7), true);
    Grid.SetSelected(RootAt(3), true);
    Grid.SetSelectionOptions({});
    EXPECT_EQ(SelectedIndexes(), std::vector<int>{3});
    // Back in single selection, a newly selected row replaces the old one, and SelectAll changes
    // nothing.
    Grid.SetSelected(RootAt(5), true);
    EXPECT_EQ(SelectedIndexes(), std::vector<int>{5});
    Grid.SelectAll();
    EXPECT_EQ(SelectedIndexes(), std::vector<int>{5});
}

TEST_F(TreeGridSelection, RightClickSelectsTheRowUnlessItIsSelectedAlready)
{
    Grid.SetSelectionOptions(TSelectionOption::MultiSelect);
    Click(Viewport(), RowPoint(1));
    Click(Viewport(), RowPoint(2), Qt::LeftButton, Ctrl);
    // A right click inside the selection keeps both rows; the one on row 6, outside it, replaces
    // them and takes the focus.
    Click(Viewport(), RowPoint(1), Qt::RightButton);
    EXPECT_EQ(SelectedIndexes(), (std::vector<int>{1, 2}));
    Click(Viewport(), RowPoint(6), Qt::RightButton);
    EXPECT_EQ(SelectedIndexes(), std::vector<int>{6});
    EXPECT_EQ(FocusedIndex(), 6);
}

TEST_F(TreeGridSelection, HotNodeFollowsTheMouse)
{
    Move(Viewport(), RowPoint(4));
    EXPECT_EQ(Grid.HotNode(), RootAt(4));
    // The ten rows end at 10 * RowHeight(), so this point is in the empty space below them.
    Move(Viewport(), QPoint(10, 11 * RowHeight()));
    EXPECT_EQ(Grid.HotNode(), nullptr);
    Move(Viewport(), RowPoint(1));
    // Sent directly, since synthetic mouse moves don't make the window system report that the
    // pointer left.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(Viewport(), &leave);
    EXPECT_EQ(Grid.HotNode(), nullptr);
}

} // namespace
