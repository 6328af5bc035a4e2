/*
 * Exercises an adapter that shows a data list in a tree grid: edits, deletions, undo, searches,
 * polled changes, cell editing and drag and drop. Tests change the list or the adapter, then
 * compare what the grid shows with what the list holds. Rows are addressed by ID, since sorting,
 * filtering and deleting shift their positions. The cell-editing fixture adds an active window and
 * sends real key events, and the drag fixture adds a second grid with its own adapter and list.
 * Some work waits for a later step, such as the end of an edit or the event loop, so the order of
 * calls within a test matters.
 */
#include "kvtVTAdapterTestSupport.h"

#include "TovrinUtils/Components/kvtControls/kvtCore.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.View.h"

#include <algorithm>

namespace {

using namespace VTAdapterTest;

class VTAdapterEditing : public TAdapterTest {
protected:
    // Sorted so that expectations name the selected rows without depending on the order in which
    // the adapter reports them.
    QList<qint64> SelectedIDs() const
    {
        QList<qint64> ids = Adapter->GetSelectedIDs();
        std::sort(ids.begin(), ids.end());
        return ids;
    }
    // Returns 0 when no record belongs to the focused node, so test rows need nonzero IDs for the
    // result to be unambiguous.
    qint64 FocusedID() const
    {
        const TkvtDataRecord *record = Adapter->GetRecordFromNode(Tree->FocusedNode());
        return record ? record->GetInt64(QStringLiteral("ID")) : 0;
    }
    // Looks the record up afresh on each call, so no pointer is held across a deletion. Most
    // callers dereference the result directly and therefore need the ID to be present.
    TkvtDataRecord *RowOf(qint64 AID) const { return List.FindByField(QStringLiteral("ID"), TFieldValue(AID)); }
};

TEST_F(VTAdapterEditing, AListChangeKeepsSelectionFocusAndScroll)
{
    AddRows(100);
    Adapter->SetMultiSelect(true);
    Bind();
    // Node positions count from 0 and IDs from 1, so row 19 is ID 20 and row 9 is ID 10. Focus is
    // put on ID 20 first, and yet 10 is expected below: after a list change the focus follows the
    // current row, not the node focused here.
    Tree->SetFocusedNode(NodeOfRow(19));
    Tree->SetSelected(NodeOfRow(9), true);
    Tree->SetSelected(NodeOfRow(19), true);
    Tree->SetOffsetY(300);

    RowOf(50)->SetField(QStringLiteral("NAME"), TFieldValue(QStringLiteral("changed")));
    EXPECT_EQ(Cell(49, 0), QStringLiteral("changed"));
    EXPECT_EQ(SelectedIDs(), (QList<qint64>{10, 20}));
    EXPECT_EQ(FocusedID(), 10) << "the current row, the first selected, has the focus";
    EXPECT_EQ(Tree->OffsetY(), 300);

    // Delete wants a record number rather than an ID, hence the lookup. Of the selected IDs 10 and
    // 20 only 20 remains, and 99 rows are left.
    List.Delete(RowOf(10)->RecNo());
    EXPECT_EQ(SelectedIDs(), (QList<qint64>{20})) << "a deleted row is simply no longer selected";
    EXPECT_EQ(Rows(), 99);
}

TEST_F(VTAdapterEditing, ChangesWhileABoundControlHasFocusWaitForItsExit)
{
    AddRow(1, QStringLiteral("b"));
    AddRow(2, QStringLiteral("c"));
    AddRow(3, QStringLiteral("d"));
    Bind();
    Adapter->SetSort(QStringLiteral("NAME"), TSortDirection::asdAscending);
    Adapter->SelectByID(3);
    // A nonzero count of focused bound controls holds the sort back. Set before the edits below,
    // it makes them leave a pending sort instead of moving rows.
    Adapter->SetFocusedBoundControls(1);
    // The names go from b, c, d for IDs 1, 2, 3 to e, c, a. Ascending order is then 3, 2, 1, the
    // full reverse, so a row that moved too early would show.
    RowOf(3)->SetField(QStringLiteral("NAME"), TFieldValue(QStringLiteral("a")));
    RowOf(1)->SetField(QStringLiteral("NAME"), TFieldValue(QStringLiteral("e")));
    EXPECT_EQ(ShownIDs(), (QList<qint64>{1, 2, 3})) << "no row moves while the user types";
    EXPECT_TRUE(Adapter->SortPendingAfterEdit());

    Adapter->SetFocusedBoundControls(0);
    // The count is back at 0 before the postponed sort is asked for. The sort must also clear the
    // pending flag and keep ID 3 current, though it travels from last place to first.
    Adapter->FinishEditSort();
    EXPECT_EQ(ShownIDs(), (QList<qint64>{3, 2, 1}));
    EXPECT_EQ(CurrentID(), 3) << "the edited row stays selected";
    EXPECT_FALSE(Adapter->SortPendingAfterEdit());
    Tree->SetOffsetY(0);
    // The selection moves to ID 2 so that a second FinishEditSort has something to disturb. With
    // nothing pending it must not bring back ID 3, the row of the finished edit.
    Adapter->SelectByID(2);
    Adapter->FinishEditSort();
    EXPECT_EQ(CurrentID(), 2) << "a second exit has nothing to refresh";
}

TEST_F(VTAdapterEditing, RevertingANewRowWaitsForTheEventLoopAndASavedOneUndoes)
{
    // Tracking is on before the rows are added, and AcceptAllChanges then makes their present
    // values the baseline that a revert returns to.
    List.EnableChangeTracking();
    AddRow(4, QStringLiteral("saved"));
    // Both rows are added and accepted alike, so the negative ID is what sets this one apart as
    // new: reverting it removes the row, while reverting ID 4 restores its values.
    AddRow(-5, QStringLiteral("new"));
    List.AcceptAllChanges();
    Bind();
    // Kept in a variable because the row is still there when the pending number is compared, but
    // gone once events have run.
    const qint32 newRecNo = RowOf(-5)->RecNo();
    Adapter->RevertRecord(newRecNo);
    EXPECT_EQ(ShownIDs(), (QList<qint64>{4, -5})) << "not during the call";
    EXPECT_EQ(Adapter->PendingDeleteRecNo(), newRecNo);
    // Runs the postponed deletion. Afterwards the row has left both the grid and the list, and a
    // pending number of 0 means that nothing waits.
    QCoreApplication::processEvents();
    EXPECT_EQ(ShownIDs(), (QList<qint64>{4}));
    EXPECT_EQ(List.Count(), 1);
    EXPECT_EQ(Adapter->PendingDeleteRecNo(), 0);

    RowOf(4)->SetField(QStringLiteral("NAME"), TFieldValue(QStringLiteral("edited")));
    // For a saved row the revert takes effect within the call, so no event processing is needed
    // before the check.
    Adapter->RevertRecord(RowOf(4)->RecNo());
    EXPECT_EQ(RowOf(4)->GetStr(QStringLiteral("NAME")), QStringLiteral("saved"));
}

TEST_F(VTAdapterEditing, ANewRowPendingDeletionIsForgottenWithItsGrid)
{
    AddRow(-5, QStringLiteral("new"));
    Bind();
    Adapter->RevertRecord(RowOf(-5)->RecNo());
    // The grid is taken away between the request and the event loop. The deletion must lapse with
    // it: the list keeps its one row even after events are processed, and the pending number
    // returns to 0.
    Adapter->SetTree(nullptr);
    QCoreApplication::processEvents();
    EXPECT_EQ(List.Count(), 1);
    EXPECT_EQ(Adapter->PendingDeleteRecNo(), 0);
}

TEST_F(VTAdapterEditing, UndoKeepsAFilteredGridFiltered)
{
    List.EnableChangeTracking();
    AddRows(5);
    List.AcceptAllChanges();
    Bind();
    // Of the five rows, IDs 3, 4 and 5 pass. The row edited below is one of them, so the undo
    // touches a visible row and must bring back neither 1 nor 2.
    Adapter->ApplyFilter(QStringLiteral("PRICE > 2"));
    RowOf(4)->SetField(QStringLiteral("NAME"), TFieldValue(QStringLiteral("edited")));
    Adapter->UndoLastChange();
    EXPECT_EQ(ShownIDs(), (QList<qint64>{3, 4, 5}));
    EXPECT_EQ(RowOf(4)->GetStr(QStringLiteral("NAME")), QStringLiteral("row 4"));
}

TEST_F(VTAdapterEditing, DeleteSelectedTakesAFolderWithEverythingBelowIt)
{
    // The last two arguments are the price and GROUP_ID, which serves as the parent's ID, with 0
    // for a top row. Row 3 lies under 2, and 2 under 1, so deleting 1 has to reach two levels
    // down; row 4 stands apart and must survive.
    AddRow(1, QStringLiteral("folder"), 0, 0);
    AddRow(2, QStringLiteral("sub"), 0, 1);
    AddRow(3, QStringLiteral("deep"), 0, 2);
    AddRow(4, QStringLiteral("other"), 0, 0);
    Adapter->SetParentIDFieldName(QStringLiteral("GROUP_ID"));
    Adapter->SetUseTreeMode(true);
    Bind();
    Adapter->SelectByID(1);
    Adapter->DeleteSelected();
    EXPECT_EQ(List.Count(), 1);
    EXPECT_NE(RowOf(4), nullptr);
    EXPECT_EQ(ShownIDs(), (QList<qint64>{4}));
}

TEST_F(VTAdapterEditing, LocateByKeyFieldAndFields)
{
    AddRow(1, QStringLiteral("one"), 10);
    AddRow(2, QStringLiteral("two"), 20);
    // This row has no NAME and shares its price of 20 with row 2. It gives the null search below a
    // row that could wrongly match, and makes the price alone too weak to identify a row.
    List.Add({QStringLiteral("ID"), QStringLiteral("PRICE")}, {qint64(3), 20.0});
    Bind();
    EXPECT_TRUE(Adapter->Locate(qint64(2)));
    EXPECT_EQ(CurrentID(), 2);
    EXPECT_FALSE(Adapter->Locate(qint64(99)));
    EXPECT_TRUE(Adapter->Locate(QStringLiteral("NAME"), TFieldValue(QStringLiteral("one"))));
    EXPECT_EQ(CurrentID(), 1);
    EXPECT_FALSE(Adapter->Locate(QStringLiteral("NAME"), TFieldValue())) << "a null never matches";
    // Rows 2 and 3 both have the price 20, so the search reaches 3 only if all the given fields
    // must agree, not just the first.
    EXPECT_TRUE(Adapter->Locate(QStringList{QStringLiteral("PRICE"), QStringLiteral("ID")},
                                QList<TFieldValue>{TFieldValue(20.0), TFieldValue(qint64(3))}));
    EXPECT_EQ(CurrentID(), 3);
    // Two fields with one value cannot be paired, and the search reports failure even though the
    // value it was given does occur.
    EXPECT_FALSE(Adapter->Locate(QStringList{QStringLiteral("PRICE"), QStringLiteral("ID")},
                                 QList<TFieldValue>{TFieldValue(20.0)}));
}

TEST_F(VTAdapterEditing, ADeltaFromPollingReachesTheGrid)
{
    AddRows(3);
    // Saved rows: unsaved ones would keep their local values.
    List.AcceptAllChanges();
    Bind();
    // Plays the part of the server's data. The delta carries only IDs, kinds of change and field
    // names, so the values must come from these records.
    TkvtDataList server;
    server.Add({QStringLiteral("ID"), QStringLiteral("NAME"), QStringLiteral("PRICE")},
               {qint64(2), QStringLiteral("renamed"), 2.0});
    server.Add({QStringLiteral("ID"), QStringLiteral("NAME"), QStringLiteral("PRICE")},
               {qint64(9), QStringLiteral("inserted"), 9.0});
    TkvtChangeDelta delta;
    // The update names the one field that changed, while the insert has an empty field list and
    // takes its row from the server record.
    delta.Items = {TkvtChangeItem{2, TkvtChangeType::dctUpdate, {QStringLiteral("NAME")}},
                   TkvtChangeItem{9, TkvtChangeType::dctInsert, {}}};
    // ID 3 is not mentioned in the delta, so it must still be current after row 2 changes and row
    // 9 arrives.
    Adapter->SelectByID(3);
    // Looks up server records by the ID from the delta. The returned pointer belongs to the server
    // list, which outlives this call.
    Adapter->ApplyDelta(delta, [&](qint64 AID) -> const TkvtDataRecord * {
        return server.FindByField(QStringLiteral("ID"), TFieldValue(AID));
    });
    EXPECT_EQ(ShownIDs(), (QList<qint64>{1, 2, 3, 9}));
    EXPECT_EQ(Cell(1, 0), QStringLiteral("renamed"));
    EXPECT_EQ(CurrentID(), 3);
}

// Cell editing with the window active and a library edit beside the grid: keys travel the
// platform's way through the application's input filter.
class VTAdapterCellEdit : public VTAdapterEditing {
protected:
    void SetUp() override
    {
        VTAdapterEditing::SetUp();
        Edit = ActivateWithEdit(Owner);
        AddRows(5);
        Bind();
        Adapter->SetEditable(true);
        // Notes each question as ID, column, field and text, and answers with FullRefresh. A test
        // thus chooses between repainting one row and refreshing the whole grid, and can count how
        // often the adapter asked.
        Adapter->OnNeedsFullRefresh = [this](TkvtVTAdapter *, TkvtDataRecord *ARecord, int AColumn,
                                             const QString &AFieldName, const QString &ANewText, bool &AFull) {
            Asked.append(QStringLiteral("%1:%2:%3:%4").arg(ARecord->GetInt64(QStringLiteral("ID"))).arg(AColumn).arg(AFieldName, ANewText));
            AFull = FullRefresh;
        };
        // The user was typing in the edit, then went to the grid.
        Click(Edit, QPoint(20, Edit->height() / 2));
        // Proves that the edit really had the input focus before the grid takes it. Without this,
        // a later check that no input is focused could pass for the wrong reason.
        EXPECT_NE(FocusedInput(), nullptr);
        Tree->setFocus(Qt::MouseFocusReason);
    }
    // F2 on the row of AID in ATreeColumn, the text typed, then AFinish.
    void EditCell(qint64 AID, int ATreeColumn, const QString &AText, Qt::Key AFinish = Qt::Key_Return)
    {
        // F2 acts on the focused cell, so both the row and the column are set before the key is
        // sent.
        Adapter->SelectByID(AID);
        Tree->SetFocusedColumn(ATreeColumn);
        PlatformKey(Window.get(), Qt::Key_F2);
        // When no editor opens, nothing is typed, so the letters cannot reach the grid as ordinary
        // keys. Tests of cells that refuse editing rely on this early return.
        if (!Tree->IsEditing())
            return;
        PlatformType(Window.get(), AText);
        PlatformKey(Window.get(), AFinish);
    }

    Widgets::TComponent Owner;
    TkvtEdit *Edit = nullptr;
    QStringList Asked;
    // False by default, so an edit repaints its row and leaves the filter and sort alone unless a
    // test sets this first.
    bool FullRefresh = false;
};

TEST_F(VTAdapterCellEdit, TypedTextIsStoredAsText_AndOnlyTheRowRepaints)
{
    EXPECT_EQ(FocusedInput(), nullptr) << "the grid took the focus from the library edit";
    // Kept to compare addresses after the edit: the same node at the same place shows that the
    // tree was not rebuilt.
    TTreeNode *node = NodeOfRow(1);
    EditCell(2, 0, QStringLiteral("Новое имя"));
    EXPECT_FALSE(Tree->IsEditing());
    EXPECT_EQ(RowOf(2)->GetField(QStringLiteral("NAME")).FieldType(), TThSafeFieldType::tftString);
    EXPECT_EQ(RowOf(2)->GetStr(QStringLiteral("NAME")), QStringLiteral("Новое имя"));
    EXPECT_EQ(Asked, QStringList{QStringLiteral("2:0:NAME:Новое имя")});
    EXPECT_EQ(NodeOfRow(1), node) << "no rebuild without a full refresh";
    EXPECT_EQ(Cell(1, 0), QStringLiteral("Новое имя"));
    EXPECT_TRUE(Edit->Text().isEmpty()) << "the library edit got none of the typing";

    // The comma text must stay a string even in the price column; turning it into the number 7.5
    // would change both the field type and the text.
    EditCell(3, 1, QStringLiteral("7,5"));
    EXPECT_EQ(RowOf(3)->GetField(QStringLiteral("PRICE")).FieldType(), TThSafeFieldType::tftString) << "stored as typed";
    EXPECT_EQ(RowOf(3)->GetStr(QStringLiteral("PRICE")), QStringLiteral("7,5"));
    EditCell(4, 0, QStringLiteral("dropped"), Qt::Key_Escape);
    EXPECT_EQ(RowOf(4)->GetStr(QStringLiteral("NAME")), QStringLiteral("row 4"));
    // Two entries stand for the edits of rows 2 and 3. Escape on row 4 neither stored a value nor
    // raised the question.
    EXPECT_EQ(Asked.size(), 2);
}

TEST_F(VTAdapterCellEdit, AFullRefreshFiltersAndSortsAgain)
{
    Adapter->ApplyFilter(QStringLiteral("PRICE > 1"));
    Adapter->SetSort(QStringLiteral("NAME"), TSortDirection::asdAscending);
    ASSERT_EQ(ShownIDs(), (QList<qint64>{2, 3, 4, 5}));
    FullRefresh = true;
    // The new name sorts after "row 3" to "row 5", and the price still passes the filter, so row 2
    // moves from first to last rather than disappearing.
    EditCell(2, 0, QStringLiteral("zz"));
    EXPECT_EQ(ShownIDs(), (QList<qint64>{3, 4, 5, 2}));
    EXPECT_EQ(CurrentID(), 2) << "the edited row stays current";
}

TEST_F(VTAdapterCellEdit, AHandledSetCellTextStoresNothing)
{
    QStringList told;
    Adapter->OnSetCellText = [&](TkvtVTAdapter *, TkvtDataRecord *ARecord, TTreeNode *, int AColumn,
                                 const QString &ANewText, bool &AHandled) {
        told.append(QStringLiteral("%1:%2:%3").arg(ARecord->GetInt64(QStringLiteral("ID"))).arg(AColumn).arg(ANewText));
        // Marking the text as handled ends the matter for the adapter: the record keeps its old
        // name and the refresh question is not asked.
        AHandled = true;
    };
    EditCell(1, 0, QStringLiteral("x"));
    EXPECT_EQ(told, QStringList{QStringLiteral("1:0:x")});
    EXPECT_EQ(RowOf(1)->GetStr(QStringLiteral("NAME")), QStringLiteral("row 1"));
    EXPECT_TRUE(Asked.isEmpty());
}

TEST_F(VTAdapterCellEdit, NotEditableLookupAndCheckColumnsOpenNoEditor)
{
    TkvtDataList groups;
    groups.Add({QStringLiteral("ID"), QStringLiteral("NAME")}, {qint64(0), QStringLiteral("none")});
    // The fixture's grid already has the name and price columns at 0 and 1, so the lookup column
    // becomes 2 and the check column 3, the pair tried in the loop.
    Adapter->AddColumn(QStringLiteral("Group"), QStringLiteral("GROUP_ID")).SetLookup(&groups, QStringLiteral("ID"), QStringLiteral("NAME"));
    Adapter->AddColumn(QStringLiteral("Deleted"), QStringLiteral("DELETED")).SetCheckBox();
    for (const int column : {2, 3}) {
        EditCell(1, column, QStringLiteral("x"));
        EXPECT_FALSE(Tree->IsEditing()) << "column " << column;
    }
    Adapter->SetEditable(false);
    EditCell(1, 0, QStringLiteral("x"));
    EXPECT_FALSE(Tree->IsEditing());
    Adapter->SetEditable(true);
    // Opens the editor directly, because EditCell would also type and finish, and the next step
    // needs an editor that is still open.
    Tree->EditNode(NodeOfRow(0), 0);
    ASSERT_TRUE(Tree->IsEditing());
    Adapter->SetEditable(false);
    EXPECT_FALSE(Tree->IsEditing()) << "switching editing off closes the editor unsaved";
    EXPECT_EQ(RowOf(1)->GetStr(QStringLiteral("NAME")), QStringLiteral("row 1"));
    EXPECT_TRUE(Asked.isEmpty());
}

// Sets up a source grid with IDs 1 and 3 selected out of three, and an empty target grid with its
// own adapter. Tests call the target tree's drag handlers directly, so no mouse movement is
// simulated and each argument is under the test's control.
class VTAdapterDrag : public TAdapterTest {
protected:
    void SetUp() override
    {
        TAdapterTest::SetUp();
        AddRows(3);
        Adapter->SetMultiSelect(true);
        Bind();
        // The window is the Qt parent and owns this widget, which is why a plain pointer is enough
        // and nothing deletes it here.
        TargetTree = new TVirtualTreeGrid(Window.get());
        TargetTree->setGeometry(0, 440, 600, 40);
        Target = std::make_unique<TkvtVTAdapter>();
        Target->SetTree(TargetTree);
        Target->AddColumn(QStringLiteral("Name"), QStringLiteral("NAME"));
        Target->SetDataList(&TargetList);
        Target->SetDropEnabled(true);
        Tree->SetSelected(NodeOfRow(0), true);
        Tree->SetSelected(NodeOfRow(2), true);
    }
    void TearDown() override
    {
        // The target adapter goes first, while the window and the tree it is bound to still exist.
        Target.reset();
        TAdapterTest::TearDown();
    }
    // The effect passed in is Move whatever the modifiers are, so only the modifiers can make the
    // adapter copy instead.
    void Drop(Qt::KeyboardModifiers AShift)
    {
        TargetTree->OnDragDrop(Tree, {}, AShift, QPoint(5, 5), TreeGrid::TDropMode::OnNode,
                               TreeGrid::TDropEffect::Move);
    }
    // Reads the list itself in its own order and keeps duplicates, so a repeated drop is visible.
    QList<qint64> TargetIDs() const
    {
        QList<qint64> ids;
        for (const TkvtDataRecord *record : TargetList.GetAll())
            ids.append(record->GetInt64(QStringLiteral("ID")));
        return ids;
    }

    TkvtDataList TargetList;
    TVirtualTreeGrid *TargetTree = nullptr;
    std::unique_ptr<TkvtVTAdapter> Target;
};

TEST_F(VTAdapterDrag, CtrlDropCopiesWithKeysAndAMoveTakesTheRowsAway)
{
    bool accept = false;
    // Starts as Move, so a result of Copy can only have been written by the handler in answer to
    // Ctrl.
    TreeGrid::TDropEffect effect = TreeGrid::TDropEffect::Move;
    TargetTree->OnDragOver(Tree, Qt::ControlModifier, TreeGrid::TDragState::Move, QPoint(5, 5),
                           TreeGrid::TDropMode::OnNode, effect, accept);
    EXPECT_TRUE(accept);
    EXPECT_EQ(effect, TreeGrid::TDropEffect::Copy);

    Drop(Qt::ControlModifier);
    EXPECT_EQ(TargetIDs(), (QList<qint64>{1, 3}));
    EXPECT_EQ(List.Count(), 3) << "a copy leaves the source alone";
    EXPECT_EQ(TargetTree->RootNodeCount(), 2u);

    // The same two rows go over a second time. Their keys are kept, so the target lists 1 and 3
    // twice, while the source, now losing them, shows only ID 2.
    Drop(Qt::NoModifier);
    EXPECT_EQ(TargetIDs(), (QList<qint64>{1, 3, 1, 3}));
    EXPECT_EQ(ShownIDs(), (QList<qint64>{2}));
}

TEST_F(VTAdapterDrag, AnUnregisteredSourceOrADisabledDropIsRefused)
{
    // A tree that no adapter is bound to. The accept flag starts as true, so the refusal has to be
    // written by the handler and is not just the starting value.
    TVirtualTreeGrid stranger(Window.get());
    bool accept = true;
    TreeGrid::TDropEffect effect = TreeGrid::TDropEffect::Move;
    TargetTree->OnDragOver(&stranger, Qt::NoModifier, TreeGrid::TDragState::Move, QPoint(5, 5),
                           TreeGrid::TDropMode::OnNode, effect, accept);
    EXPECT_FALSE(accept);
    Target->SetDropEnabled(false);
    accept = true;
    TargetTree->OnDragOver(Tree, Qt::NoModifier, TreeGrid::TDragState::Move, QPoint(5, 5),
                           TreeGrid::TDropMode::OnNode, effect, accept);
    EXPECT_FALSE(accept);

    // The application may take the drop over.
    Target->OnDragDrop = [](TkvtVTAdapter *, const TkvtDragInfo &AInfo, bool &AHandled) {
        EXPECT_EQ(AInfo.SourceRecords.size(), 2u);
        EXPECT_EQ(AInfo.DragMode, TkvtDragDropMode::ddmCopy);
        AHandled = true;
    };
    Drop(Qt::ControlModifier);
    EXPECT_TRUE(TargetIDs().isEmpty());
}

} // namespace
