// The storage section against the real data server: the folder and device filters of the
// materials grid, the retail price rule, device buttons, drag and drop, renaming and new folders,
// with the trees and panels clicked through their viewports.

#include "tests/Velmora_2/Sections/SectionsTestSupport.h"

#include "Velmora_2/Sections/uSTORAGE.h"

#include "TovrinUtils/Components/kvtClient/kvtClient.Polling.h"
#include "TovrinUtils/Components/kvtControls/kvtBaseForm.h"
#include "TovrinUtils/Components/kvtControls/kvtEdit.h"
#include "TovrinUtils/Components/kvtControls/kvtManager.h"
#include "TovrinUtils/Components/kvtControls/kvtSmartPanel.h"
#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/Html/Html.Panel.h"
#include "Platform/Rtl/Rtl.FormatSettings.h"
#include "Platform/TreeGrid/TreeGrid.h"

#include "support/WidgetInput.h"
#include "support/WidgetTest.h"

#include <QStackedWidget>

#include <set>

using namespace ModelTest;
using ThreadingTest::PumpMainUntil;

namespace {

using TIDs = std::set<qint64>;

// The retail price is the cost raised by the margin in percent and rounded half up to two
// decimals. By hand, 0.1 with 5 % is 0.105 and gives 0.11, and 1.01 with 50 % is 1.515 and gives
// 1.52. A zero margin returns the cost, and a zero cost stays zero.
TEST(StoragePrice, RetailPriceFollowsCostAndMargin)
{
    struct TCase {
        double First;
        double Margin;
        double Retail;
    };
    // 9.99 × 1.25 is 12.4875 in decimals and 12.487499… as a double: the decimal value rounds up.
    for (const TCase &c : {TCase{10.00, 25, 12.50}, TCase{9.99, 25, 12.49}, TCase{100, 0, 100},
                           TCase{0.1, 5, 0.11}, TCase{1.01, 50, 1.52}, TCase{0, 40, 0}}) {
        EXPECT_DOUBLE_EQ(TFrSTORAGE::RetailPrice(c.First, c.Margin), c.Retail) << c.First << " " << c.Margin;
    }
}

// The second argument is the folder looked for among the ancestors and the third is where the
// climb starts: 9 has parent 5, and 5 has parent 1, so 9 is inside 1 but 1 is not inside 9.
TEST(StorageFolders, IsFolderInsideFollowsTheParentsAndStopsOnACycle)
{
    TkvtDataList folders;
    const QStringList fields{QStringLiteral("ID"), QStringLiteral("PARENT_ID")};
    // Each pair is an id and its parent, with 0 for a top-level folder. 20 and 21 name each other
    // as parent, so a climb from either never reaches 0.
    for (const auto &[id, parent] : std::initializer_list<std::pair<int, int>>{{1, 0}, {5, 1}, {9, 5}, {20, 21}, {21, 20}})
        folders.Add(fields, {id, parent});
    EXPECT_TRUE(TFrSTORAGE::IsFolderInside(&folders, 1, 9));
    // A folder counts as inside itself, before any parent is looked at.
    EXPECT_TRUE(TFrSTORAGE::IsFolderInside(&folders, 5, 5));
    EXPECT_FALSE(TFrSTORAGE::IsFolderInside(&folders, 9, 1));
    EXPECT_FALSE(TFrSTORAGE::IsFolderInside(&folders, 1, 20)) << "a cycle ends";
    EXPECT_FALSE(TFrSTORAGE::IsFolderInside(&folders, 1, 77)) << "an unknown target";
}

// Runs the section's frame against the server and keeps the hooks for its dialogs. A test first
// writes the extra rows it needs, then calls Open, which loads the client lists and creates Frame;
// the click and grid helpers use Frame's widgets or the loaded lists, so they come after Open.
// Expected sets are read from the server by SQL and compared with what the grid holds.
class StorageSection : public TSectionFrameTest<TFrSTORAGE> {
protected:
    void SetUp() override
    {
        TSectionFrameTest::SetUp();
        // A skip or a fatal failure in the base SetUp only leaves that function, so it has to be
        // checked here before going on.
        if (IsSkipped() || HasFatalFailure())
            return;
        gPrimary.P = kSectionStorage;
    }

    // The lists from the server, then the frame as the start-up makes and shows it.
    void Open()
    {
        // HB_STORAGE is loaded with its deleted rows, while kLive leaves them out, so hiding them
        // is up to the grid and not to this query.
        const std::pair<TkvtDataList *, const char *> loads[] = {
            {DMM->kvtHB_DEVICES_FO, "SELECT * FROM HB_ST_DEVICE_TYPES WHERE ID>0 ORDER BY ID"},
            {DMM->kvtHB_DEVICES, "SELECT * FROM HB_DEVICES WHERE DELETED=FALSE ORDER BY NAME"},
            {DMM->kvtHB_STORAGE_FO, "SELECT * FROM HB_STORAGE_FOLDERS WHERE ID>0 ORDER BY NAME"},
            {DMM->kvtHB_STORAGE, "SELECT * FROM HB_STORAGE WHERE ID>0 ORDER BY NAME"},
            {DMM->kvtHB_COMMON_BIND, "SELECT * FROM HB_COMMON_BIND"},
            {DMM->kvtHB_ST_UNITS, "SELECT * FROM HB_ST_UNITS"},
            {DMM->kvtHB_ST_CURRENCIES, "SELECT * FROM HB_ST_CURRENCIES"},
            {DMM->kvtHB_FORMATS, "SELECT * FROM HB_FORMATS ORDER BY NAME"},
        };
        for (const auto &[list, sql] : loads)
            FDMA->LoadSmallDatalist(list, QString::fromUtf8(sql));
        // A failed assertion returns from Open alone, which is why the tests call it through
        // ASSERT_NO_FATAL_FAILURE. Without that they would go on with a null Frame.
        ASSERT_TRUE(PumpMainUntil([&] {
            return std::all_of(std::begin(loads), std::end(loads), [](const auto &ALoad) { return ALoad.first->IsLoaded(); });
        }));
        // Loading the lists is not enough: the frame is made only after the callback for these
        // three tables, the ones the tests save to, has run.
        bool done = false;
        FDMA->FPolling()->AdvanceVersions(
            {QStringLiteral("HB_STORAGE"), QStringLiteral("HB_STORAGE_FOLDERS"), QStringLiteral("HB_COMMON_BIND")},
            [&] { done = true; });
        ASSERT_TRUE(PumpMainUntil([&] { return done; }));
        Frame = std::make_unique<TFrSTORAGE>();
        // The tests click at points computed from the layout, so the frame needs a real size and
        // has to be shown before the first click.
        Frame->resize(1500, 900);
        Frame->show();
        // Replaces the message box, which would otherwise wait for a user, and keeps the text for
        // the test to compare.
        Frame->FShowPlainMessage = [this](const QString &AText) { Messages << AText; };
        // AValue goes both ways: it arrives with the preset text, kept in Asked, and leaves with
        // Answer. It is overwritten even when Confirm is false, so a caller that ignored the
        // returned flag would take the text of a cancelled dialog.
        Frame->FAskInput = [this](const QString &, const QString &, QString &AValue) {
            Asked = AValue;
            AValue = Answer;
            return Confirm;
        };
        // The tree and the grid are built before AllDataLoaded is raised, and the flag is up by
        // the time FrSHOW runs.
        Frame->FrINIT();
        Frame->InitDevicesTree();
        Frame->InitStorageGrid();
        gPrimary.AllDataLoaded = true;
        Frame->FrSHOW();
    }
    // Executes SQL on the server past the client lists. Rows written this way are seen by the
    // frame because the tests call this before Open loads the lists.
    void Write(const QString &ASQL)
    {
        const Json::Value reply = Connect()->ExecuteSQL(ASQL);
        // A reply without a "success" field fails like one where it is false, and the statement is
        // printed with the failure.
        const Json::Value *success = reply.Find("success");
        ASSERT_TRUE(success && success->AsBool()) << ASQL.toStdString();
    }
    // Clicks an element of an HTML panel by its id, with a mouse event at the centre of its
    // rectangle in the viewport. The panel is refreshed first so that the rectangle belongs to its
    // current content, and an empty rectangle fails the test instead of clicking at a meaningless
    // point.
    void Click(Html::THtmlPanel *APanel, const QString &AId)
    {
        APanel->Refresh();
        const QRect rect = APanel->ViewRect(APanel->ElementById(AId));
        ASSERT_FALSE(rect.isEmpty()) << AId.toStdString();
        TestSupport::Click(APanel->viewport(), rect.center());
    }
    // A click on a tree's node: a fixed root entry by its index, else a row by its id.
    void ClickNode(TkvtVTAdapter *ATree, qint64 AID, int ARootIndex = -1)
    {
        // A root index of 0 or more wins and AID is then used just in the failure text, so
        // ClickNode(tree, 0, 0) means the first root entry and not a row with id 0. An id without
        // a row leaves the node null and fails below.
        TreeGrid::TTreeNode *node = nullptr;
        if (ARootIndex >= 0) {
            node = ATree->RootNodes().Items(ARootIndex).Node();
        } else if (const TkvtDataRecord *row = ATree->DataList()->FindByFieldFast(QStringLiteral("ID"), TFieldValue(AID))) {
            node = ATree->GetNodeFromRecord(row);
        }
        ASSERT_NE(node, nullptr) << AID;
        // The click goes to a point of the viewport, so a node scrolled out of sight has to be
        // brought in first.
        ATree->Tree()->ScrollIntoView(node, false);
        TestSupport::Click(ATree->Tree()->viewport(), ATree->Tree()->GetDisplayRect(node, 0).center());
        // Shows that the click landed on the wanted node; otherwise later checks would run against
        // another filter.
        ASSERT_EQ(ATree->Tree()->FocusedNode(), node) << AID;
    }
    // Collects the ids of the grid's rows by walking its nodes, skipping nodes without a record.
    // The result is a set, so the order of the rows plays no part in comparisons.
    TIDs Shown() const
    {
        TIDs ids;
        TkvtVTAdapter *grid = Frame->vtaHB_STORAGE();
        for (TreeGrid::TTreeNode *node = grid->Tree()->GetFirst(); node; node = grid->Tree()->GetNext(node))
            if (const TkvtDataRecord *row = grid->GetRecordFromNode(node))
                ids.insert(row->GetInt64(QStringLiteral("ID")));
        return ids;
    }
    // Takes the id from the first column of the result, so the query has to select ID first.
    TIDs Ids(const QString &ASQL) const
    {
        TIDs ids;
        const Json::Value rows = Rows(ASQL);
        for (int i = 0; i < rows.Count(); ++i)
            ids.insert(rows.At(i).At(0).AsInt64());
        return ids;
    }
    // Returns at once when no save is running, so the save must have been started before the call.
    // It says nothing about success: callers check the unsaved changes or read the server
    // afterwards.
    void WaitForSave()
    {
        ASSERT_TRUE(PumpMainUntil([&] { return !FDMA->FPolling()->SaveInProgress(); }));
    }
    // Starts a save of the pending changes and waits for it. If something is left unsaved, the
    // toasts on screen are printed as the likely reason.
    void Save()
    {
        FDMA->DoSaveAll();
        WaitForSave();
        EXPECT_FALSE(FDMA->FPolling()->HasUnsavedChanges()) << ToastTexts().join(u'|').toStdString();
    }
    // Reads the client's list and not the server, so an edit is visible through the returned
    // record before it is saved.
    TkvtDataRecord *Material(qint64 AID) const
    {
        return DMM->kvtHB_STORAGE->FindByFieldFast(QStringLiteral("ID"), TFieldValue(AID));
    }
    TkvtDataRecord *Folder(qint64 AID) const
    {
        return DMM->kvtHB_STORAGE_FO->FindByFieldFast(QStringLiteral("ID"), TFieldValue(AID));
    }
    // Counts the logged statements for one table. The tests compare the count before and after an
    // action to see how many writes it caused. Only the column is upper-cased, so ATable has to be
    // given in capitals.
    qint64 LogCount(const char *ATable) const
    {
        return Scalar(QStringLiteral("SELECT COUNT(*) FROM LOG_SQL WHERE UPPER(TABLEID) = '%1'").arg(QLatin1String(ATable)));
    }

    // Grows with every message shown; a test that compares it again has to clear it first.
    QStringList Messages;
    // Stays null until the input dialog is asked for, which lets a test tell "not asked" from any
    // preset text.
    QString Asked;
    QString Answer;
    // The dialog's result, accepted unless a test sets it to false.
    bool Confirm = true;
};

// The cases append their own " AND ..." to this query, so it has to end inside the WHERE clause.
const QString kLive = QStringLiteral("SELECT ID FROM HB_STORAGE WHERE DELETED = FALSE AND ID > 0");

// A top-level folder shows the materials of its direct subfolders and a second-level folder shows
// its own. The expected ids come from the server for each case, so the test does not depend on
// fixed lists of materials.
TEST_F(StorageSection, FolderTree_FiltersByTheFoldersMaterials)
{
    ASSERT_NO_FATAL_FAILURE(Open());
    ClickNode(Frame->vtaHB_STORAGE_FO(), 0, 0);
    EXPECT_EQ(Shown(), Ids(kLive)) << "all positions";
    struct TCase {
        const char *Name;
        qint64 Folder;
        QString Expected;
    };
    const TCase cases[] = {
        {"TopLevelShowsItsSubfolders", 1,
         kLive + QStringLiteral(" AND PARENT_ID IN (SELECT ID FROM HB_STORAGE_FOLDERS WHERE PARENT_ID = 1)")},
        {"SecondLevel", 6, kLive + QStringLiteral(" AND PARENT_ID = 6")},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        ClickNode(Frame->vtaHB_STORAGE_FO(), c.Folder);
        const TIDs expected = Ids(c.Expected);
        // Two empty sets would compare equal, so a case without materials would prove nothing.
        EXPECT_FALSE(expected.empty());
        EXPECT_EQ(Shown(), expected);
    }
    // Filtering must leave no change on the materials, or the next save would write rows that
    // nobody edited.
    EXPECT_FALSE(DMM->kvtHB_STORAGE->ChangeTracker().HasChanges());
}

// A new folder first gets a temporary negative id, and its save starts with the click. When the
// save ends, the server's id takes over and the selection has to follow it.
TEST_F(StorageSection, NewFolders_AreSavedAtOnceAndSelectedByTheirServerIds)
{
    ASSERT_NO_FATAL_FAILURE(Open());
    // Folder 2 is top-level, so it becomes the parent of the folder made by the first button.
    ClickNode(Frame->vtaHB_STORAGE_FO(), 2);
    // The second-level button under a top-level folder, then the top-level button.
    for (const char *button : {"new_folder_2", "new_folder"}) {
        SCOPED_TRACE(button);
        const qint64 before = Scalar(QStringLiteral("SELECT MAX(ID) FROM HB_STORAGE_FOLDERS"));
        Click(Frame->paTreeSelector, QLatin1String(button));
        // Checked before WaitForSave lets the save finish, while the id is still the temporary
        // one.
        EXPECT_LT(Frame->FLastFolderID, 0);
        WaitForSave();
        // Zero means that no new folder is waiting for its server id any more.
        EXPECT_EQ(Frame->FPendingFolderID(), 0);
        const qint64 id = Scalar(QStringLiteral("SELECT MAX(ID) FROM HB_STORAGE_FOLDERS"));
        ASSERT_GT(id, before);
        const TkvtDataRecord *current = Frame->vtaHB_STORAGE_FO()->CurrentRecord();
        ASSERT_NE(current, nullptr);
        EXPECT_EQ(current->GetInt64(QStringLiteral("ID")), id);
        const qint64 parent = Scalar(QStringLiteral("SELECT PARENT_ID FROM HB_STORAGE_FOLDERS WHERE ID = %1").arg(id));
        // The second round starts with the new subfolder selected, so a parent of 0 also shows
        // that the top-level button does not take its parent from the selection.
        EXPECT_EQ(parent, QLatin1String(button) == QLatin1String("new_folder") ? 0 : 2);
    }
    // A top-level folder without subfolders shows nothing.
    EXPECT_TRUE(Shown().empty());
}

// A binding belongs to a device only when its TABLE_ID is 2; with another value, EXTERNAL_PAR_ID
// is not a device id even if the number matches. The material added here has one binding with
// TABLE_ID 3 and external id 1, so a filter that ignored TABLE_ID would show it under device 1 and
// drop it from the unbound ones.
TEST_F(StorageSection, DeviceTree_CountsOnlyDeviceBindings)
{
    // A material no device uses, named by a binding of another table.
    Write(QStringLiteral("INSERT INTO HB_STORAGE (ID, PARENT_ID, NAME) "
                         "VALUES ((SELECT MAX(ID) + 1000 FROM HB_STORAGE), 5, 'Без устройств')"));
    // The insert took the highest id plus 1000, so the maximum is now the new material.
    const qint64 lonely = Scalar(QStringLiteral("SELECT MAX(ID) FROM HB_STORAGE"));
    Write(QStringLiteral("INSERT INTO HB_COMMON_BIND (ID, TABLE_ID, ST_ITEM_PAR_ID, EXTERNAL_PAR_ID) "
                         "VALUES ((SELECT MAX(ID) + 1000 FROM HB_COMMON_BIND), 3, %1, 1)").arg(lonely));
    ASSERT_NO_FATAL_FAILURE(Open());
    // A device type without devices.
    DMM->kvtHB_DEVICES_FO->Add({QStringLiteral("ID"), QStringLiteral("NAME")}, {999, QStringLiteral("Без устройств")});
    // Open has already built the tree, so it is built again to take in the type just added to the
    // list.
    Frame->InitDevicesTree();
    Click(Frame->paTreeSelector, QStringLiteral("page2"));
    // The one button switches both page controls, the tree's and the one beside it.
    EXPECT_EQ(Frame->PageControl1ActivePageIndex(), 1);
    EXPECT_EQ(Frame->PageControl2->currentIndex(), 1);

    // The two queries differ in the TABLE_ID condition alone. The innermost text is filled in
    // first: the type goes into ofType, and the result goes into bound or anyTable.
    const QString bound = QStringLiteral(" AND ID IN (SELECT ST_ITEM_PAR_ID FROM HB_COMMON_BIND WHERE TABLE_ID = 2 AND %1)");
    const QString anyTable = QStringLiteral(" AND ID IN (SELECT ST_ITEM_PAR_ID FROM HB_COMMON_BIND WHERE %1)");
    const QString ofType = QStringLiteral("EXTERNAL_PAR_ID IN (SELECT ID FROM HB_DEVICES WHERE PARENT_ID = %1)");
    const qint64 type = Scalar(QStringLiteral("SELECT PARENT_ID FROM HB_DEVICES WHERE ID = 1"));
    // A check on the data: if both queries gave the same ids, the device type case below would
    // pass even with TABLE_ID ignored.
    ASSERT_NE(Ids(kLive + bound.arg(ofType.arg(type))), Ids(kLive + anyTable.arg(ofType.arg(type))))
        << "the demo shop has bindings of another table on the devices of this type";
    struct TCase {
        const char *Name;
        qint64 Node;
        int Root;
        QString Expected;
    };
    // Types and devices share one tree, so a type's node id is its own id plus kDeviceTypeOffset,
    // which keeps type 1 apart from device 1. The type without devices expects nothing: ID < 0
    // contradicts the ID > 0 in kLive.
    const TCase cases[] = {
        {"Device", 1, -1, kLive + bound.arg(QStringLiteral("EXTERNAL_PAR_ID = 1"))},
        {"DeviceType", type + TFrSTORAGE::kDeviceTypeOffset, -1, kLive + bound.arg(ofType.arg(type))},
        {"TypeWithoutDevices", 999 + TFrSTORAGE::kDeviceTypeOffset, -1, kLive + QStringLiteral(" AND ID < 0")},
        {"Unbound", 0, 1, kLive + QStringLiteral(" AND ID NOT IN (SELECT ST_ITEM_PAR_ID FROM HB_COMMON_BIND WHERE TABLE_ID = 2)")},
        {"AllPositions", 0, 0, kLive},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        ClickNode(Frame->vtaHB_DEVICES_FO(), c.Node, c.Root);
        EXPECT_EQ(Shown(), Ids(c.Expected));
    }
    // The loop ended on all positions, where the added material shows in any case, so the unbound
    // entry is clicked again before looking for it.
    ClickNode(Frame->vtaHB_DEVICES_FO(), 0, 1);
    EXPECT_TRUE(Shown().count(lonely));
    // The marks are a display flag: no material became dirty.
    EXPECT_FALSE(DMM->kvtHB_STORAGE->ChangeTracker().HasChanges());
    EXPECT_FALSE(FDMA->FPolling()->HasUnsavedChanges());
}

// The button flips the binding for each selected material on its own: with material 1 bound and
// material 4 not, one click leaves 4 bound and 1 unbound, instead of giving both the same state.
TEST_F(StorageSection, DeviceButton_SwapsTheBindingsOfTheSelectedMaterials_InOneSave)
{
    // Material 4 is not bound to device 1, but a row of another table names the same pair.
    Write(QStringLiteral("INSERT INTO HB_COMMON_BIND (ID, TABLE_ID, ST_ITEM_PAR_ID, EXTERNAL_PAR_ID) "
                         "VALUES ((SELECT MAX(ID) + 1000 FROM HB_COMMON_BIND), 3, 4, 1)"));
    ASSERT_NO_FATAL_FAILURE(Open());
    const QString pair = QStringLiteral("SELECT COUNT(*) FROM HB_COMMON_BIND WHERE TABLE_ID = %1 AND ST_ITEM_PAR_ID = %2 "
                                        "AND EXTERNAL_PAR_ID = 1");
    // The starting state the swap relies on; with other data the counts after the click would mean
    // nothing.
    ASSERT_EQ(Scalar(pair.arg(2).arg(1)), 1);
    ASSERT_EQ(Scalar(pair.arg(2).arg(4)), 0);
    Click(Frame->paTreeSelector, QStringLiteral("page2"));
    // All positions are shown so that both materials have a node in the grid to select.
    ClickNode(Frame->vtaHB_DEVICES_FO(), 0, 0);
    TkvtVTAdapter *grid = Frame->vtaHB_STORAGE();
    grid->SelectRecord(Material(1));
    EXPECT_TRUE(Frame->paST_DEVICES->ElementById(QStringLiteral("1")).HasClass(QStringLiteral("checked")));
    grid->SelectRecord(Material(4));
    EXPECT_FALSE(Frame->paST_DEVICES->ElementById(QStringLiteral("1")).HasClass(QStringLiteral("checked")))
        << "only device bindings mark a device";
    // Adds material 1 to the selection that already holds material 4, where SelectRecord would be
    // the way to select a single one.
    grid->Tree()->SetSelected(grid->GetNodeFromRecord(Material(1)), true);
    ASSERT_EQ(grid->CurrentRecords().size(), size_t(2));

    // Taken just before the click, so that the differences below count its writes and nothing
    // earlier.
    const qint64 logged = LogCount("HB_COMMON_BIND");
    const qint64 materialsLogged = LogCount("HB_STORAGE");
    Click(Frame->paST_DEVICES, QStringLiteral("1"));
    WaitForSave();
    EXPECT_FALSE(FDMA->FPolling()->HasUnsavedChanges());
    EXPECT_EQ(Scalar(pair.arg(2).arg(1)), 0) << "the bound one is unbound";
    EXPECT_EQ(Scalar(pair.arg(2).arg(4)), 1) << "the other one is bound";
    EXPECT_EQ(Scalar(pair.arg(3).arg(4)), 1) << "another table's row stays";
    // Removing the TABLE_ID 3 row as well, or writing a binding twice, would raise the count by
    // more than two.
    EXPECT_EQ(LogCount("HB_COMMON_BIND"), logged + 2) << "one delete and one insert";
    // Binding is stored in its own table, so the materials themselves must not be written.
    EXPECT_EQ(LogCount("HB_STORAGE"), materialsLogged);
    grid->SelectRecord(Material(4));
    EXPECT_TRUE(Frame->paST_DEVICES->ElementById(QStringLiteral("1")).HasClass(QStringLiteral("checked")));
}

// The first click on a device is refused with a toast while the material has a negative id, and
// the second one, after the save, binds it. The binding then works in the device filter before it
// has reached the server.
TEST_F(StorageSection, AMaterialMadeHere_IsBoundOnlyOnceSaved_ThenShownUnderItsDevice)
{
    ASSERT_NO_FATAL_FAILURE(Open());
    ClickNode(Frame->vtaHB_STORAGE_FO(), 8);
    Click(Frame->paTOP_ITEM_TOOLS, QStringLiteral("new_item"));
    TkvtDataRecord *added = Frame->vtaHB_STORAGE()->CurrentRecord();
    ASSERT_NE(added, nullptr);
    ASSERT_LT(added->GetInt64(QStringLiteral("ID")), 0);
    Click(Frame->paTreeSelector, QStringLiteral("page2"));
    ClickNode(Frame->vtaHB_DEVICES_FO(), 0, 0);
    // Going to another tree and filter may change the selection, so the new material is selected
    // again before the click.
    Frame->vtaHB_STORAGE()->SelectRecord(added);
    // The toasts are compared as a whole list below, so older ones have to go first.
    ToastEngine().CloseAll();
    const int bindings = DMM->kvtHB_COMMON_BIND->Count();
    // A binding would be saved with the temporary id: the material is saved first.
    Click(Frame->paST_DEVICES, QStringLiteral("3"));
    EXPECT_EQ(ToastTexts(), QStringList{QStringLiteral("Сначала сохраните новые материалы")});
    EXPECT_EQ(DMM->kvtHB_COMMON_BIND->Count(), bindings);
    EXPECT_FALSE(Frame->paST_DEVICES->ElementById(QStringLiteral("3")).HasClass(QStringLiteral("checked")));
    // The test does not ask for a save itself. When it ends, the same record carries the server's
    // positive id, so the pointer taken earlier is still the way to reach it.
    WaitForSave();
    const qint64 id = added->GetInt64(QStringLiteral("ID"));
    ASSERT_GT(id, 0);
    Frame->vtaHB_STORAGE()->SelectRecord(added);
    Click(Frame->paST_DEVICES, QStringLiteral("3"));
    // The device filter shows the new material at once.
    ClickNode(Frame->vtaHB_DEVICES_FO(), 3);
    // Looked at before waiting for the save, so the filter has to work from the client's list of
    // bindings.
    EXPECT_TRUE(Shown().count(id));
    WaitForSave();
    EXPECT_FALSE(FDMA->FPolling()->HasUnsavedChanges()) << ToastTexts().join(u'|').toStdString();
    EXPECT_EQ(Scalar(QStringLiteral("SELECT COUNT(*) FROM HB_COMMON_BIND WHERE TABLE_ID = 2 AND ST_ITEM_PAR_ID = %1 "
                                    "AND EXTERNAL_PAR_ID = 3").arg(id)),
              1);
    // No binding with a temporary material id may reach the server, where it would point to no
    // material.
    EXPECT_EQ(Scalar(QStringLiteral("SELECT COUNT(*) FROM HB_COMMON_BIND WHERE ST_ITEM_PAR_ID < 0")), 0);
}

// Materials may go into second-level folders only, and a second-level folder may move to another
// top-level one. Other drops are taken as handled but change nothing, and just the one of
// materials onto a top-level folder shows a message.
TEST_F(StorageSection, Drops_MoveMaterialsAndFoldersAsTheTargetAllows)
{
    ASSERT_NO_FATAL_FAILURE(Open());
    TkvtVTAdapter *folders = Frame->vtaHB_STORAGE_FO();
    TkvtVTAdapter *grid = Frame->vtaHB_STORAGE();
    // Calls the folder tree's drop handler directly with a filled-in drag, without mouse events.
    // The handler must report the drop as handled even when it refuses to move anything.
    const auto drop = [&](TkvtVTAdapter *ASource, std::vector<TkvtDataRecord *> ARecords, qint64 ATarget) {
        TkvtDragInfo info;
        info.SourceAdapter = ASource;
        info.SourceRecords = std::move(ARecords);
        info.TargetAdapter = folders;
        info.TargetRecord = Folder(ATarget);
        bool handled = false;
        folders->OnDragDrop(folders, info, handled);
        EXPECT_TRUE(handled);
    };
    struct TCase {
        const char *Name;
        bool FromGrid;
        std::vector<qint64> Dragged;
        qint64 Target;
        std::vector<qint64> Parents;  // afterwards, per dragged row
        const char *Message;
    };
    // The cases run in this order on the same lists, and each parent is the one expected right
    // after its own drop: a refused row keeps what it had, such as 5 for material 2 and 0 for
    // top-level folder 1.
    const TCase cases[] = {
        {"MaterialsOntoASecondLevelFolder", true, {1, 4}, 7, {7, 7}, nullptr},
        {"MaterialsOntoATopLevelFolder", true, {2}, 1, {5}, "Выберите папку 2-го уровня"},
        {"ATopLevelFolderStays", false, {1}, 2, {0}, nullptr},
        {"ASecondLevelFolderOntoAnotherTopLevel", false, {5}, 3, {3}, nullptr},
        {"OntoASecondLevelFolderNothing", false, {6}, 7, {2}, nullptr},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        Messages.clear();
        std::vector<TkvtDataRecord *> rows;
        for (const qint64 id : c.Dragged)
            rows.push_back(c.FromGrid ? Material(id) : Folder(id));
        drop(c.FromGrid ? grid : folders, rows, c.Target);
        for (size_t i = 0; i < rows.size(); ++i)
            EXPECT_EQ(rows[i]->GetInt64(QStringLiteral("PARENT_ID")), c.Parents[i]) << c.Dragged[i];
        EXPECT_EQ(Messages, c.Message ? QStringList{QString::fromUtf8(c.Message)} : QStringList());
    }
    // The last case dragged folder 6 and was refused, so the selection is still the one left by
    // the move of folder 5.
    EXPECT_EQ(folders->CurrentRecord(), Folder(5)) << "the moved folder is selected";
    // The moves are saved with the next save.
    EXPECT_EQ(Scalar(QStringLiteral("SELECT PARENT_ID FROM HB_STORAGE WHERE ID = 4")), 6);
    Save();
    EXPECT_EQ(Scalar(QStringLiteral("SELECT PARENT_ID FROM HB_STORAGE WHERE ID = 4")), 7);
    EXPECT_EQ(Scalar(QStringLiteral("SELECT PARENT_ID FROM HB_STORAGE_FOLDERS WHERE ID = 5")), 3);
}

// The name is trimmed before it is checked and stored, so "   " is refused as empty and "
// Фотобумага " is stored without its spaces. A good name is saved by the rename itself, with no
// separate save.
TEST_F(StorageSection, Rename_RefusesAnEmptyNameAndSavesAGoodOne)
{
    ASSERT_NO_FATAL_FAILURE(Open());
    ToastEngine().CloseAll();
    // The root entry for all positions has no folder behind it, so the rename has to stop before
    // the dialog.
    ClickNode(Frame->vtaHB_STORAGE_FO(), 0, 0);
    Frame->RenameFolder();
    EXPECT_EQ(ToastTexts(), QStringList{QStringLiteral("Папка не выбрана!")});
    EXPECT_TRUE(Asked.isNull()) << "nothing was asked";

    ClickNode(Frame->vtaHB_STORAGE_FO(), 6);
    const QString old = Folder(6)->GetField(QStringLiteral("NAME")).AsString();
    struct TCase {
        const char *Name;
        const char *Answer;
        bool Confirm;
        const char *Toast;
        QString Stored;
    };
    // Just the last case changes the name, so every case can expect the dialog to be preset with
    // the old one. The cancelled case has a usable answer, which leaves the dialog's result as the
    // sole reason to store nothing.
    const TCase cases[] = {
        {"Cancelled", "Другое", false, nullptr, old},
        {"Blank", "   ", true, "Имя не может быть пустым!", old},
        {"Named", "  Фотобумага ", true, "Папка переименована", QStringLiteral("Фотобумага")},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        ToastEngine().CloseAll();
        Answer = QString::fromUtf8(c.Answer);
        Confirm = c.Confirm;
        Frame->RenameFolder();
        EXPECT_EQ(Asked, old) << "preset with the current name";
        EXPECT_EQ(ToastTexts(), c.Toast ? QStringList{QString::fromUtf8(c.Toast)} : QStringList());
        // Returns at once for the refused names, which start no save, and the server is then read
        // to show the old name.
        WaitForSave();
        EXPECT_EQ(Rows(QStringLiteral("SELECT NAME FROM HB_STORAGE_FOLDERS WHERE ID = 6")).At(0).At(0).AsString(), c.Stored);
    }
    // The second-level folder itself was renamed, and stays selected.
    EXPECT_EQ(Folder(6)->GetField(QStringLiteral("NAME")).AsString(), QStringLiteral("Фотобумага"));
    EXPECT_EQ(Frame->vtaHB_STORAGE_FO()->CurrentRecord(), Folder(6));
    EXPECT_EQ(Frame->FLastFolderID, 6);
    EXPECT_EQ(Rows(QStringLiteral("SELECT NAME FROM HB_STORAGE_FOLDERS WHERE ID = 2")).At(0).At(0).AsString(),
              Folder(2)->GetField(QStringLiteral("NAME")).AsString())
        << "its parent kept its name";
}

// Follows a material from creation through pricing, cloning and saving to deletion. New and cloned
// rows live under negative ids until the save gives them the server's.
TEST_F(StorageSection, NewAndClonedMaterials_TakeTheFolderAndAreSaved_PriceFollows)
{
    ASSERT_NO_FATAL_FAILURE(Open());
    // Folder 1 is top-level and cannot hold materials, so the button gives a message instead of a
    // new row.
    ClickNode(Frame->vtaHB_STORAGE_FO(), 1);
    Click(Frame->paTOP_ITEM_TOOLS, QStringLiteral("new_item"));
    EXPECT_EQ(Messages, QStringList{QStringLiteral("Выберите папку 2-го уровня")});
    ClickNode(Frame->vtaHB_STORAGE_FO(), 8);
    Click(Frame->paTOP_ITEM_TOOLS, QStringLiteral("new_item"));
    TkvtVTAdapter *grid = Frame->vtaHB_STORAGE();
    TkvtDataRecord *added = grid->CurrentRecord();
    ASSERT_NE(added, nullptr);
    EXPECT_LT(added->GetInt64(QStringLiteral("ID")), 0);
    EXPECT_EQ(added->GetField(QStringLiteral("NAME")).AsString(), QStringLiteral("Новая запись"));
    EXPECT_EQ(added->GetInt64(QStringLiteral("PARENT_ID")), 8);

    // The card's price rule: the posted value in place of the stored one.
    grid->FieldPostValue(added, QStringLiteral("FIRST_PRICE"), TFieldValue(10.0));
    grid->FieldPostValue(added, QStringLiteral("RETAIL_MARGIN"), TFieldValue(25.0));
    // 10.00 with 25 % gives 12.50. Posting the margin is enough to compute it from the cost posted
    // before.
    EXPECT_DOUBLE_EQ(added->GetFloat(QStringLiteral("RET_PRICE")), 12.5);
    // Now the cost is posted and the margin of 25 comes from the record: 9.99 × 1.25 = 12.4875,
    // rounded to 12.49.
    grid->FieldPostValue(added, QStringLiteral("FIRST_PRICE"), TFieldValue(9.99));
    EXPECT_DOUBLE_EQ(added->GetFloat(QStringLiteral("RET_PRICE")), 12.49);
    const auto *retail = Frame->smpSTORAGE->findChild<TkvtEdit *>(QStringLiteral("edtRET_PRICE"));
    ASSERT_NE(retail, nullptr);
    // The edit shows a decimal comma while the record holds a number, so this also covers the
    // formatting.
    EXPECT_EQ(retail->Text(), QStringLiteral("12,49")) << "the bound edit shows it";

    Click(Frame->paTOP_ITEM_TOOLS, QStringLiteral("clone_records"));
    TkvtDataRecord *copy = grid->CurrentRecord();
    ASSERT_NE(copy, nullptr);
    // Without this check the comparisons below could be reading the original again.
    ASSERT_NE(copy, added);
    EXPECT_EQ(copy->GetField(QStringLiteral("NAME")).AsString(), QStringLiteral("Новая запись_копия"));
    EXPECT_DOUBLE_EQ(copy->GetFloat(QStringLiteral("RET_PRICE")), 12.49);
    EXPECT_EQ(copy->GetInt64(QStringLiteral("PARENT_ID")), 8);
    Save();
    // Both records are still valid after the save and now hold their server ids, which are used to
    // read the stored rows back.
    for (TkvtDataRecord *row : {added, copy}) {
        const qint64 id = row->GetInt64(QStringLiteral("ID"));
        ASSERT_GT(id, 0);
        const Json::Value stored =
            Rows(QStringLiteral("SELECT NAME, PARENT_ID, RET_PRICE FROM HB_STORAGE WHERE ID = %1").arg(id));
        ASSERT_EQ(stored.Count(), 1);
        EXPECT_EQ(stored.At(0).At(1).AsInt64(), 8);
        EXPECT_DOUBLE_EQ(stored.At(0).At(2).AsDouble(), 12.49);
    }
    // Deleting is soft: the row goes from the grid and DELETED reaches the server.
    grid->SelectRecord(copy);
    const qint64 copyID = copy->GetInt64(QStringLiteral("ID"));
    Click(Frame->paTOP_ITEM_TOOLS, QStringLiteral("delete_records"));
    // The row leaves the grid as soon as it is deleted, before the save below writes the flag.
    EXPECT_FALSE(Shown().count(copyID));
    Save();
    EXPECT_EQ(Scalar(QStringLiteral("SELECT COUNT(*) FROM HB_STORAGE WHERE ID = %1 AND DELETED = TRUE").arg(copyID)), 1);
}

} // namespace
