/*
 * Checks how the adapter shows rows as a tree in two forms: rows nested under each other through
 * GROUP_ID, and rows placed under the records of a separate group list. Each tree fixture fills
 * its data, names the linking fields and binds, and its tests then change settings, filters,
 * searches or data and read the result back from the nodes. Quick searches are followed by
 * Timers.FireAll() before the tree is inspected. One flat test compares the search's lower-casing
 * with Qt's.
 */
#include "kvtVTAdapterTestSupport.h"

#include "TovrinUtils/Components/kvtDataList/kvtDataList.Filter.h"

namespace {

using namespace VTAdapterTest;

// Folders through GROUP_ID: 1 "Folder A" > 2 "Sub A1" > 3 "Deep paper"; 4 "Orphan" under a missing
// 99; 5 "Folder B" with 6 "Leaf B1".
class VTAdapterParentID : public TAdapterTest {
protected:
    void SetUp() override
    {
        TAdapterTest::SetUp();
        AddRow(1, QStringLiteral("Folder A"), 0, 0);
        AddRow(2, QStringLiteral("Sub A1"), 0, 1);
        AddRow(3, QStringLiteral("Deep paper"), 0, 2);
        AddRow(4, QStringLiteral("Orphan"), 0, 99);
        AddRow(5, QStringLiteral("Folder B"), 0, 0);
        AddRow(6, QStringLiteral("Leaf B1"), 0, 5);
        Adapter->SetParentIDFieldName(QStringLiteral("GROUP_ID"));
        Bind();
        Adapter->SetUseTreeMode(true);
        Adapter->RefreshTree();
    }
    // Gives -1 for a node without a data record, a value no fixture row uses as its ID.
    qint64 IDOf(TTreeNode *ANode) const
    {
        const TkvtDataRecord *record = Adapter->GetRecordFromNode(ANode);
        return record ? record->GetInt64(QStringLiteral("ID")) : -1;
    }
    // The node of a row by its ID among the nodes that exist.
    TTreeNode *NodeOfID(qint64 AID) const
    {
        // A row below a folder that was never opened has no node yet, so nullptr can mean "not
        // made" as well as "hidden". Tests that need to tell these apart expand the tree first.
        for (TTreeNode *node = Tree->GetFirst(); node; node = Tree->GetNext(node))
            if (IDOf(node) == AID)
                return node;
        return nullptr;
    }
    // Lists one level only, and nullptr stands for the invisible root, so ChildIDs(nullptr) gives
    // the top-level rows.
    QList<qint64> ChildIDs(TTreeNode *AParent) const
    {
        QList<qint64> ids;
        for (TTreeNode *node = Tree->GetFirstChild(AParent); node; node = Tree->GetNextSibling(node))
            ids.append(IDOf(node));
        return ids;
    }
};

TEST_F(VTAdapterParentID, TreeModeShowsOneHeaderlessColumnAndTheHeaderComesBack)
{
    // A column added in tree mode does not reach the header: the count stays 1 and column 1 has no
    // text. It is seen only in the count of 3 at the end.
    Adapter->AddColumn(QStringLiteral("Group"), QStringLiteral("GROUP_ID"));
    EXPECT_FALSE(Tree->Header().Options().testFlag(TreeGrid::THeaderOption::Visible));
    ASSERT_EQ(Tree->Header().Columns().Count(), 1);
    EXPECT_TRUE(Tree->Header().Options().testFlag(TreeGrid::THeaderOption::AutoResize));
    EXPECT_EQ(Tree->Header().AutoSizeIndex(), 0);
    EXPECT_EQ(Tree->Indent(), 20);
    EXPECT_EQ(CellOf(NodeOfID(1), 0), QStringLiteral("Folder A")) << "the first column's texts";
    EXPECT_EQ(CellOf(NodeOfID(1), 1), QString());

    Adapter->SetUseTreeMode(false);
    EXPECT_TRUE(Tree->Header().Options().testFlag(TreeGrid::THeaderOption::Visible));
    EXPECT_EQ(Tree->Header().Columns().Count(), 1) << "until the header is rebuilt";
    EXPECT_EQ(Tree->Indent(), 0);
    // Leaving tree mode brings back the header and the indent of 0 at once, but the columns return
    // only with this call, taking the count from 1 to 3.
    Adapter->RebuildTreeColumns();
    EXPECT_EQ(Tree->Header().Columns().Count(), 3);
}

TEST_F(VTAdapterParentID, ChildrenAreMadeOnExpansionAndOrphansStayHidden)
{
    EXPECT_EQ(ChildIDs(nullptr), (QList<qint64>{1, 5})) << "parent 0 at the top, the orphan nowhere";
    TTreeNode *folderA = NodeOfID(1);
    // The folder already reports children although none has a node, so the answer has to come from
    // the data, where row 2 names 1 as its parent.
    EXPECT_TRUE(Tree->HasChildren(folderA));
    EXPECT_EQ(Tree->ExistingChild(folderA, 0), nullptr) << "no child before the expansion";
    Tree->SetExpanded(folderA, true);
    EXPECT_EQ(ChildIDs(folderA), (QList<qint64>{2}));
    EXPECT_TRUE(Tree->HasChildren(NodeOfID(2)));
    Tree->SetExpanded(NodeOfID(5), true);
    EXPECT_EQ(ChildIDs(NodeOfID(5)), (QList<qint64>{6}));
    EXPECT_FALSE(Tree->HasChildren(NodeOfID(6)));
    // After a full expansion every reachable row has a node, so a missing node 4 means the orphan
    // is really left out and not merely waiting for its folder to open.
    Tree->FullExpand();
    EXPECT_EQ(NodeOfID(4), nullptr);
}

TEST_F(VTAdapterParentID, ARowUnderAFilteredOutParentIsNotShown)
{
    // Record number 1 is Folder A, the first row added. Rows 2 and 3 are not marked themselves;
    // they vanish because the chain 3 > 2 > 1 is broken at its top.
    List.FindByRecNo(1)->SetField(QStringLiteral("DELETED"), TFieldValue(true));
    Adapter->SetBaseFilter(QStringLiteral("DELETED = False"));
    Tree->FullExpand();
    EXPECT_EQ(ChildIDs(nullptr), (QList<qint64>{5}));
    EXPECT_EQ(NodeOfID(2), nullptr);
    EXPECT_EQ(NodeOfID(3), nullptr);
}

TEST_F(VTAdapterParentID, SearchFindsARowUnderANeverExpandedFolder)
{
    // Only the top-level folders have been opened to view so far, so the search must look at rows
    // without nodes and then make the path 1 > 2 > 3. The upper-case text also shows that case is
    // ignored, as the row reads "Deep paper".
    Adapter->QuickSearch(QStringLiteral("NAME"), QStringLiteral("PAPER"));
    Timers.FireAll();
    TTreeNode *folderA = NodeOfID(1);
    ASSERT_NE(folderA, nullptr);
    EXPECT_TRUE(Tree->IsVisible(folderA));
    EXPECT_TRUE(Tree->Expanded(folderA));
    TTreeNode *sub = NodeOfID(2);
    ASSERT_NE(sub, nullptr);
    EXPECT_TRUE(Tree->Expanded(sub));
    ASSERT_NE(NodeOfID(3), nullptr);
    EXPECT_TRUE(Tree->FullyVisible(NodeOfID(3)));
    EXPECT_FALSE(Tree->IsVisible(NodeOfID(5))) << "nothing below Folder B matches";

    // A new search replaces the one before: only row 6 matches now, so Folder B comes back into
    // sight and Folder A is hidden.
    Adapter->QuickSearch(QStringLiteral("NAME"), QStringLiteral("leaf"));
    Timers.FireAll();
    EXPECT_TRUE(Tree->IsVisible(NodeOfID(5)));
    EXPECT_TRUE(Tree->FullyVisible(NodeOfID(6)));
    EXPECT_FALSE(Tree->IsVisible(NodeOfID(1)));

    Adapter->ClearSearch();
    // Expanding first gives the nested rows nodes too, so the loop checks them and not just the
    // folders.
    Tree->FullExpand();
    for (TTreeNode *node = Tree->GetFirst(); node; node = Tree->GetNext(node))
        EXPECT_TRUE(Tree->IsVisible(node));
}

TEST_F(VTAdapterParentID, ExpandedStateSurvivesARebuildWithNestedLevels)
{
    // The outer folder must be opened first, because the node of row 2 does not exist until then.
    Tree->SetExpanded(NodeOfID(1), true);
    Tree->SetExpanded(NodeOfID(2), true);
    Adapter->SaveExpandedState();
    // The rebuild closes all folders, so what is open afterwards can only come from the saved
    // state. Nodes are looked up again by ID, since pointers from before a rebuild must not be
    // relied on.
    Adapter->RefreshTree();
    EXPECT_FALSE(Tree->Expanded(NodeOfID(1)));
    Adapter->RestoreExpandedState();
    EXPECT_TRUE(Tree->Expanded(NodeOfID(1)));
    EXPECT_TRUE(Tree->Expanded(NodeOfID(2)));
    EXPECT_FALSE(Tree->Expanded(NodeOfID(5)));
}

TEST_F(VTAdapterParentID, SelectingARowOfADeeperLevelByID)
{
    // Row 3 lies two levels down and needs its node before the test selects it.
    Tree->FullExpand();
    Adapter->SelectByID(3);
    EXPECT_EQ(CurrentID(), 3);
    // A rebuild keeps the current row where the tree shows it.
    Adapter->SetAutoExpandAll(true);
    // Automatic expansion is switched on beforehand because a plain rebuild leaves the folders
    // closed, and row 3 would then have no node to be current.
    Adapter->RefreshTree();
    EXPECT_EQ(CurrentID(), 3);
}

// Groups 10 "Paper", 20 "Ink", 30 "Empty", 40 "Retired" (deleted), 50 "O'Neil"; rows 1 "A4"
// (10), 2 "Cyan" (20), 3 "Loose" (no group), 4 "Lost" (group 99), 5 "A3" (10).
class VTAdapterMatch : public TAdapterTest {};

// The caller passes the search text already in lower case, and the adapter lower-cases the row's
// text to match. The names include letters outside ASCII, one outside the 16-bit range and one
// that grows when lower-cased.
TEST_F(VTAdapterMatch, MatchesSearchLowerCasesTheTextAsQtDoes)
{
    const QString names[] = {
        QStringLiteral("Plain ASCII"), QStringLiteral("ЁЛКА и ЩИТ"), QStringLiteral("ΣΟΦΙΑ"),
        QStringLiteral("STRAẞE"), QStringLiteral("İstanbul"), QString::fromUtf8("Deseret \xF0\x90\x90\x80"),
    };
    qint64 id = 0;
    for (const QString &name : names)
        AddRow(++id, name);
    Bind();
    for (int row = 0; row < int(std::size(names)); ++row) {
        const TkvtDataRecord *record = Adapter->GetRecordFromNode(NodeOfRow(row));
        const QString lower = names[row].toLower();
        EXPECT_TRUE(Adapter->MatchesSearch(record, lower)) << lower.toStdString();
        // A tail checks a match that does not start at the beginning: "plain ascii" gives "cii".
        // For the Deseret name the three units are a space and a whole surrogate pair.
        EXPECT_TRUE(Adapter->MatchesSearch(record, lower.right(3))) << lower.toStdString();
        // The extra letter occurs in no name, so this must fail. For "İstanbul" the length alone
        // cannot decide it: 8 units plus the x make 9, and the lower-cased name also has 9.
        EXPECT_FALSE(Adapter->MatchesSearch(record, names[row] + u'x')) << "row " << row;
    }
    EXPECT_EQ(QStringLiteral("İ").toLower().size(), 2) << "its lower case is i and a combining dot";
}

class VTAdapterParentList : public TAdapterTest {
protected:
    void SetUp() override
    {
        TAdapterTest::SetUp();
        AddGroup(10, QStringLiteral("Paper"));
        AddGroup(20, QStringLiteral("Ink"));
        AddGroup(30, QStringLiteral("Empty"));
        AddGroup(40, QStringLiteral("Retired"), true);
        AddGroup(50, QStringLiteral("O'Neil"));
        AddRow(1, QStringLiteral("A4"), 0, 10);
        AddRow(2, QStringLiteral("Cyan"), 0, 20);
        // Added without GROUP_ID, so its parent is null and not 0. Such a row is shown at the top
        // level, after the groups.
        List.Add({QStringLiteral("ID"), QStringLiteral("NAME")}, {qint64(3), QStringLiteral("Loose")});
        // No group has ID 99, so this row appears in none of the outlines.
        AddRow(4, QStringLiteral("Lost"), 0, 99);
        AddRow(5, QStringLiteral("A3"), 0, 10);
        Adapter->SetParentIDFieldName(QStringLiteral("GROUP_ID"));
        Adapter->SetParentKeyFieldName(QStringLiteral("ID"));
        Adapter->SetParentDisplayFieldName(QStringLiteral("NAME"));
        Adapter->SetParentDataList(&Groups);
        // Tree mode is on before Bind(), so the first build is already grouped and no
        // RefreshTree() is needed here.
        Adapter->SetUseTreeMode(true);
        Bind();
    }
    void AddGroup(qint64 AID, const QString &AName, bool ADeleted = false)
    {
        Groups.Add({QStringLiteral("ID"), QStringLiteral("NAME"), QStringLiteral("DELETED")}, {AID, AName, ADeleted});
    }
    // Top-level texts, children in brackets.
    QString Outline() const
    {
        QStringList parts;
        // Walks the nodes whether or not they are visible or expanded, so the text shows which
        // nodes exist, not what a search leaves in sight.
        for (TTreeNode *node = Tree->GetFirstChild(nullptr); node; node = Tree->GetNextSibling(node)) {
            QString part = CellOf(node, 0);
            QStringList children;
            for (TTreeNode *child = Tree->GetFirstChild(node); child; child = Tree->GetNextSibling(child))
                children.append(CellOf(child, 0));
            // A group without rows gets no brackets and so reads just like a top-level row:
            // "Empty" is a group, "Loose" is a row.
            if (!children.isEmpty())
                part += u'[' + children.join(u',') + u']';
            parts.append(part);
        }
        return parts.join(u' ');
    }

    TkvtDataList Groups;
};

TEST_F(VTAdapterParentList, GroupsInTheParentListsOrderWithNullParentRowsAtTheTop)
{
    ASSERT_TRUE(Adapter->IsParentListMode());
    EXPECT_EQ(Outline(), QStringLiteral("Paper[A4,A3] Ink[Cyan] Empty Retired O'Neil Loose"));
    // Empty, Retired and O'Neil have no rows and drop out. Loose stays because it is a row and not
    // an empty group.
    Adapter->SetShowEmptyParents(false);
    Adapter->RefreshTree();
    EXPECT_EQ(Outline(), QStringLiteral("Paper[A4,A3] Ink[Cyan] Loose"));
}

TEST_F(VTAdapterParentList, BaseParentFilterHidesDeletedGroupsAndAMalformedOneHidesNothing)
{
    // Setting this filter rebuilds the tree by itself, so the outline is read without a
    // RefreshTree().
    Adapter->SetBaseParentFilter(QStringLiteral("DELETED = False"));
    EXPECT_EQ(Outline(), QStringLiteral("Paper[A4,A3] Ink[Cyan] Empty O'Neil Loose"));
    Adapter->SetBaseParentFilter(QStringLiteral("DELETED = = ("));
    EXPECT_EQ(Outline(), QStringLiteral("Paper[A4,A3] Ink[Cyan] Empty Retired O'Neil Loose"));

    // The application's own answer stands.
    Adapter->OnParentPassesBaseFilter = [](TkvtVTAdapter *, TkvtDataRecord *AGroup, const QString &, bool &APasses,
                                           bool &AHandled) {
        // With AHandled set, APasses alone decides, so only group 20 is kept. The rows of Paper go
        // with their group instead of moving to the top, while Loose has no group to be judged by.
        APasses = AGroup->GetInt64(QStringLiteral("ID")) == 20;
        AHandled = true;
    };
    Adapter->RefreshTree();
    EXPECT_EQ(Outline(), QStringLiteral("Ink[Cyan] Loose"));
}

TEST_F(VTAdapterParentList, AGroupNameSearchShowsTheGroupWithAllItsRows)
{
    Adapter->SetShowEmptyParents(false);
    // The group search text is taken out of the row filter expression. Loose disappears because
    // its own name does not match and it has no group that could.
    Adapter->ApplyFilter(QStringLiteral("NAME contains 'paper'"));
    EXPECT_EQ(Adapter->ParentSearchText(), QStringLiteral("paper"));
    EXPECT_EQ(Outline(), QStringLiteral("Paper[A4,A3]")) << "no row matches, the group does";

    // The quoting of a search text is undone before groups are matched.
    Adapter->ApplyFilter(QStringLiteral("NAME contains ") + QuoteFilterValue(QStringLiteral("o'ne")));
    EXPECT_EQ(Adapter->ParentSearchText(), QStringLiteral("o'ne"));
    // O'Neil has no rows and empty groups are switched off, yet it is shown: a match on the
    // group's name is enough.
    EXPECT_EQ(Outline(), QStringLiteral("O'Neil"));
}

TEST_F(VTAdapterParentList, GroupNodesGiveTheirGroupRecordAndNoDataRecord)
{
    TTreeNode *ink = Tree->GetChild(nullptr, 1);
    // A node answers only one of the two calls: a group node has a parent record and no data
    // record, and a row's node the reverse. Callers must therefore be ready for nullptr.
    EXPECT_EQ(Adapter->GetRecordFromNode(ink), nullptr);
    ASSERT_NE(Adapter->GetParentRecordFromNode(ink), nullptr);
    EXPECT_EQ(Adapter->GetParentRecordFromNode(ink)->GetInt64(QStringLiteral("ID")), 20);
    EXPECT_EQ(Adapter->GetParentRecordFromNode(Tree->GetChild(ink, 0)), nullptr);

    // With a group current, CurrentRecord() is null and only CurrentNodeRecord() gives a record.
    // On a data row both return the same one.
    Adapter->SelectParentByID(20);
    ASSERT_NE(Adapter->CurrentNodeRecord(), nullptr);
    EXPECT_EQ(Adapter->CurrentNodeRecord()->GetStr(QStringLiteral("NAME")), QStringLiteral("Ink"));
    EXPECT_EQ(Adapter->CurrentRecord(), nullptr);

    // The first node in the tree is the group Paper; the selection passes over it to its first
    // row, A4 with ID 1.
    EXPECT_TRUE(Adapter->SelectFirstDataRecord());
    EXPECT_EQ(CurrentID(), 1);
    EXPECT_EQ(Adapter->CurrentNodeRecord(), Adapter->CurrentRecord());
}

TEST_F(VTAdapterParentList, TreeSearchShowsGroupsThroughTheirRows)
{
    Adapter->QuickSearch(QStringLiteral("NAME"), QStringLiteral("cy"));
    Timers.FireAll();
    TTreeNode *paper = Tree->GetChild(nullptr, 0);
    TTreeNode *ink = Tree->GetChild(nullptr, 1);
    // A quick search hides the group but keeps its node, so index 1 is still Ink. ApplyFilter
    // differs in that it leaves such groups out of the tree.
    EXPECT_FALSE(Tree->IsVisible(paper));
    EXPECT_TRUE(Tree->IsVisible(ink));
    EXPECT_TRUE(Tree->Expanded(ink));
    EXPECT_TRUE(Tree->FullyVisible(Tree->GetChild(ink, 0)));
}

TEST_F(VTAdapterParentList, ASearchOverTheSameRowsKeepsTheNodes_AChangedListIsBuiltAgain)
{
    // The rows a search leaves in sight, as "group[rows]" in row order.
    const auto shown = [this] {
        QStringList parts;
        for (TTreeNode *node = Tree->GetFirstChild(nullptr); node; node = Tree->GetNextSibling(node)) {
            if (!Tree->FullyVisible(node))
                continue;
            QStringList children;
            for (TTreeNode *child = Tree->GetFirstChild(node); child; child = Tree->GetNextSibling(child))
                if (Tree->FullyVisible(child))
                    children.append(CellOf(child, 0));
            parts.append(children.isEmpty() ? CellOf(node, 0) : CellOf(node, 0) + u'[' + children.join(u',') + u']');
        }
        return parts.join(u' ').toStdString();
    };
    const auto search = [this](const QString &AText) {
        Adapter->QuickSearch(QStringLiteral("NAME"), AText);
        Timers.FireAll();
    };
    // Row 5 (A3) matches neither "cy" nor "a4", but must be the current row when the search for
    // "a" shows it again.
    Adapter->SelectByID(5);
    TTreeNode *paper = Tree->GetChild(nullptr, 0);
    search(QStringLiteral("cy"));
    EXPECT_EQ(shown(), "Ink[Cyan]");
    TTreeNode *ink = Tree->GetChild(nullptr, 1);
    Tree->SetCheckState(ink, TreeGrid::TCheckState::CheckedNormal);
    // A mark only the node itself carries: a new node would not have it.
    Tree->SetCheckType(paper, TreeGrid::TCheckType::CheckBox);
    // The rows are unchanged since the last search, so the pointers paper and ink stay valid,
    // while the expansion and check state of ink must still be reset.
    search(QStringLiteral("a4"));
    EXPECT_EQ(Tree->CheckType(Tree->GetChild(nullptr, 0)), TreeGrid::TCheckType::CheckBox) << "the same rows: the nodes stay";
    EXPECT_EQ(shown(), "Paper[A4]");
    EXPECT_FALSE(Tree->Expanded(ink)) << "nothing stays open from the search before";
    EXPECT_EQ(Tree->CheckState(ink), TreeGrid::TCheckState::UncheckedNormal) << "as a rebuild leaves it";
    search(QStringLiteral("a"));
    EXPECT_EQ(shown(), "Paper[A4,A3] Ink[Cyan]");
    EXPECT_EQ(CurrentID(), 5);

    // A change the grid held back (a bound edit has the focus) is not missed by the next search.
    Adapter->SetFocusedBoundControls(1);
    // Cyan moves from Ink to Paper while the count of focused bound controls is 1.
    List.FindByField(QStringLiteral("ID"), TFieldValue(qint64(2)))->SetField(QStringLiteral("GROUP_ID"), TFieldValue(qint64(10)));
    Adapter->SetFocusedBoundControls(0);
    search(QStringLiteral("cy"));
    // Had the old nodes been reused, this would still read "Ink[Cyan]".
    EXPECT_EQ(shown(), "Paper[Cyan]");
}

TEST_F(VTAdapterParentList, ChangesOfTheParentListRebuildTheGroups)
{
    // The group is added blank and filled field by field, with no refresh call, so the tree has to
    // follow the list's own changes. Film lands after O'Neil but before Loose, since rows without
    // a group come last.
    TkvtDataRecord *film = Groups.Add();
    film->SetField(QStringLiteral("ID"), TFieldValue(qint64(60)));
    film->SetField(QStringLiteral("NAME"), TFieldValue(QStringLiteral("Film")));
    EXPECT_EQ(Outline().toStdString(), "Paper[A4,A3] Ink[Cyan] Empty Retired O'Neil Film Loose");
    // Delete() takes a record number, not an ID, hence the lookup. A4 and A3 then point to a
    // missing group and disappear, just as Lost does.
    Groups.Delete(Groups.FindByField(QStringLiteral("ID"), TFieldValue(qint64(10)))->RecNo());
    EXPECT_EQ(Outline().toStdString(), "Ink[Cyan] Empty Retired O'Neil Film Loose");
}

} // namespace
