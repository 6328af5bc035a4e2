/*
 * Drives in-place editing of grid cells through simulated keys and direct calls, and checks what
 * is committed, when the edit ends and who has the focus. The fixture supplies cell texts through
 * one callback and records commits through another, without writing them back. Several tests
 * replace these callbacks to refuse an edit or to destroy nodes in the middle of a commit, when
 * the grid must not go on using them.
 */
#include "TreeGridTestSupport.h"

#include <QAction>
#include <QLineEdit>

#include <memory>

using namespace TreeGridTest;
using TestSupport::PlatformKey;
using TestSupport::PlatformType;

namespace {

// Three rows of two columns whose texts live in Texts; the grid is active, so keys travel the
// platform's way: shortcut override, shortcut map, then the focus widget.
class TreeGridEditor : public TGridFixture {
protected:
    void SetUp() override
    {
        TGridFixture::SetUp();
        for (int c = 0; c < 2; ++c)
            Grid.Header().Columns().Add().SetWidth(150);
        Grid.SetMiscOptions(Grid.MiscOptions() | TMiscOption::Editable);
        // The node's index picks the row, so Texts must have at least as many rows as the grid.
        Grid.OnGetText = [this](TTreeNode *node, int column, QString &text) {
            text = Texts[Grid.NodeIndex(node)][size_t(column)];
        };
        // Only records the commit: Texts stays as it is, so a reopened cell shows its old text.
        Grid.OnNewText = [this](TTreeNode *node, int column, const QString &text) {
            Commits.push_back({int(Grid.NodeIndex(node)), column, text});
        };
        Grid.SetRootNodeCount(3);
        Grid.activateWindow();
        // The window has to be active, with its events processed, before setFocus can give the
        // grid real keyboard focus.
        QApplication::setActiveWindow(&Grid);
        QApplication::processEvents();
        Grid.setFocus();
        // Tests that press F2 without choosing a cell therefore edit row 1, column 1, whose text
        // is "b1".
        Grid.SetFocusedNode(RootAt(1));
        Grid.SetFocusedColumn(1);
    }

    struct TCommit {
        int Row;
        int Column;
        QString Text;
        // Compares field by field, which lets a test check the whole commit list at once.
        bool operator==(const TCommit &) const = default;
    };
    std::vector<std::vector<QString>> Texts{{"a0", "b0"}, {"a1", "b1"}, {"a2", "b2"}};
    std::vector<TCommit> Commits;
};

TEST_F(TreeGridEditor, F2OpensTheFocusedCell_EnterCommitsWhatWasTyped)
{
    PlatformKey(&Grid, Qt::Key_F2);
    ASSERT_TRUE(Grid.IsEditing());
    QLineEdit *editor = Grid.Editor();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->text(), QStringLiteral("b1"));
    EXPECT_TRUE(editor->hasFocus());
    // Over the cell, inside the viewport.
    const QRect cell = Grid.GetDisplayRect(RootAt(1), 1);
    EXPECT_EQ(editor->parentWidget(), Viewport());
    EXPECT_TRUE(cell.contains(editor->geometry())) << "editor outside its cell";
    // The left edge may be inset within the cell, so only containment and the right edge are
    // checked.
    EXPECT_EQ(editor->geometry().right(), cell.right());

    PlatformType(&Grid, QStringLiteral("нов"));
    EXPECT_EQ(editor->text(), QStringLiteral("нов")) << "the typing replaces the selected text";
    PlatformKey(&Grid, Qt::Key_Return);
    EXPECT_FALSE(Grid.IsEditing());
    // The pointer saved earlier is used after the edit has ended, so this relies on the editor
    // being hidden and not deleted during the key press.
    EXPECT_FALSE(editor->isVisible());
    EXPECT_TRUE(Grid.hasFocus()) << "the grid takes the focus back";
    EXPECT_EQ(Commits, (std::vector<TCommit>{{1, 1, QStringLiteral("нов")}}));
}

TEST_F(TreeGridEditor, EscapeCancels_AndAnUnchangedTextCommitsNothing)
{
    PlatformKey(&Grid, Qt::Key_F2);
    PlatformType(&Grid, QStringLiteral("x"));
    PlatformKey(&Grid, Qt::Key_Escape);
    EXPECT_FALSE(Grid.IsEditing());
    // Opens the cell again and confirms it untouched; neither this nor the cancelled "x" may reach
    // Commits.
    PlatformKey(&Grid, Qt::Key_F2);
    PlatformKey(&Grid, Qt::Key_Enter);
    EXPECT_FALSE(Grid.IsEditing());
    EXPECT_TRUE(Commits.empty());
}

TEST_F(TreeGridEditor, EnterAndEscapeBelongToTheEditorOverWindowShortcuts)
{
    int fired = 0;
    auto *action = new QAction(&Grid);
    // The same keys the editor uses, placed on the grid itself, so they fire unless the open
    // editor claims them first.
    action->setShortcuts({QKeySequence(Qt::Key_Escape), QKeySequence(Qt::Key_Return)});
    QObject::connect(action, &QAction::triggered, [&] { ++fired; });
    Grid.addAction(action);
    PlatformKey(&Grid, Qt::Key_F2);
    PlatformKey(&Grid, Qt::Key_Escape);
    EXPECT_FALSE(Grid.IsEditing());
    PlatformKey(&Grid, Qt::Key_F2);
    PlatformType(&Grid, QStringLiteral("y"));
    PlatformKey(&Grid, Qt::Key_Return);
    EXPECT_EQ(fired, 0);
    EXPECT_EQ(Commits.size(), 1u);
    PlatformKey(&Grid, Qt::Key_Escape); // the editor is closed: the window's shortcut again
    EXPECT_EQ(fired, 1);
}

TEST_F(TreeGridEditor, LosingTheFocusCommits)
{
    QLineEdit other(&Grid);
    other.setGeometry(0, 0, 10, 10);
    other.show();
    Grid.EditNode(RootAt(0), 0);
    Grid.Editor()->setText(QStringLiteral("left"));
    // Moving the focus delivers the focus-out event within the call, so the commit can be checked
    // right away.
    other.setFocus(Qt::TabFocusReason);
    EXPECT_FALSE(Grid.IsEditing());
    EXPECT_EQ(Commits, (std::vector<TCommit>{{0, 0, QStringLiteral("left")}}));
}

TEST_F(TreeGridEditor, ACommitThatRebuildsTheTreeIsSafe_AndAnEditedNodeGoingAwayEndsTheEdit)
{
    // Destroys the node being committed while the grid is still inside the commit. The -1 values
    // fill the row and column, which this test does not compare.
    Grid.OnNewText = [this](TTreeNode *, int, const QString &text) {
        Commits.push_back({-1, -1, text});
        Grid.Clear();
        Grid.SetRootNodeCount(3);
    };
    ASSERT_TRUE(Grid.EditNode(RootAt(2), 0));
    Grid.Editor()->setText(QStringLiteral("z"));
    PlatformKey(&Grid, Qt::Key_Return);
    EXPECT_EQ(Commits.size(), 1u);
    EXPECT_EQ(Grid.RootNodeCount(), 3u);

    ASSERT_TRUE(Grid.EditNode(RootAt(2), 0));
    Grid.Editor()->setText(QStringLiteral("lost"));
    // Unlike a loss of focus, deleting the node must drop the typed text, so the commit count
    // stays at 1.
    Grid.DeleteNode(RootAt(2));
    EXPECT_FALSE(Grid.IsEditing());
    EXPECT_EQ(Grid.Editor(), nullptr);
    EXPECT_EQ(Commits.size(), 1u) << "a vanished node takes no text";
}

TEST_F(TreeGridEditor, EditingAnotherCellCommitsTheOpenOneFirst)
{
    Grid.OnNewText = [this](TTreeNode *, int, const QString &) { Grid.Clear(); }; // the node asked for goes
    ASSERT_TRUE(Grid.EditNode(RootAt(0), 0));
    TTreeNode *other = RootAt(1);
    Grid.Editor()->setText(QStringLiteral("changed"));
    // The open edit is committed first, and that clears the tree, so the requested node is gone by
    // the time its own edit would start. The call must notice this and return false; other must
    // not be used afterwards.
    EXPECT_FALSE(Grid.EditNode(other, 0));
    EXPECT_FALSE(Grid.IsEditing());
    // Zero rows prove that the commit callback did run.
    EXPECT_EQ(Grid.RootNodeCount(), 0u);
}

TEST_F(TreeGridEditor, RefusedOrNotEditable_NothingOpens)
{
    // Refuses column 1 only, so the same row still opens in column 0 below.
    Grid.OnEditing = [](TTreeNode *, int column, bool &allowed) { allowed = column != 1; };
    PlatformKey(&Grid, Qt::Key_F2);
    EXPECT_FALSE(Grid.IsEditing());
    EXPECT_TRUE(Grid.EditNode(RootAt(1), 0));
    Grid.CancelEditNode();
    Grid.SetMiscOptions(Without(Grid.MiscOptions(), TMiscOption::Editable));
    // Column 0 is one the callback allows, so only the missing option can keep the editor shut.
    Grid.SetFocusedColumn(0);
    PlatformKey(&Grid, Qt::Key_F2);
    EXPECT_FALSE(Grid.IsEditing());
}

TEST_F(TreeGridEditor, TheEditorFollowsScrollingAndColumnWidths)
{
    // Grows before the row count does, because the text callback indexes Texts by row.
    Texts.resize(60, {"x", "y"});
    Grid.SetRootNodeCount(60);
    TTreeNode *node = RootAt(30);
    ASSERT_TRUE(Grid.EditNode(node, 1));
    const QRect before = Grid.Editor()->geometry();
    // Moves the cell's left edge to the editor's own, so in effect only top, right and bottom are
    // compared.
    EXPECT_EQ(before, Grid.GetDisplayRect(node, 1).adjusted(before.left() - Grid.GetDisplayRect(node, 1).left(), 0, 0, 0));
    // Scrolling down by one row must carry the editor up by the same height.
    Grid.SetOffsetY(Grid.OffsetY() + RowHeight());
    EXPECT_EQ(Grid.Editor()->geometry(), before.translated(0, -RowHeight()));
    Grid.Header().Columns()[0].SetWidth(100);
    // Column 0 shrinks from 150 to 100, so column 1 and its editor move 50 to the left.
    EXPECT_EQ(Grid.Editor()->geometry().left(), before.left() - 50);
    EXPECT_TRUE(Grid.IsEditing());
}

} // namespace
