// The service section: the top items by role, the page switch, the delete tools, the soft delete
// of a flat grid and of a hierarchy, the popup answers of the templates page and a non-admin's
// save of the company settings, the lists loaded from and saved to the real data server.

#include "ServiceTestSupport.h"
#include "tests/Velmora_2/Model/DMAServerSupport.h"
#include "tests/Velmora_2/Model/TestOrderTab.h"

#include "Velmora_2/Orders/uSERVICE.h"
#include "Velmora_2/Shell/ucHtPANELS.h"

#include "TovrinUtils/Components/kvtClient/kvtClient.Polling.h"
#include "TovrinUtils/Components/kvtControls/kvtBaseForm.h"
#include "TovrinUtils/Components/kvtControls/kvtDataNavigator.h"
#include "TovrinUtils/Components/kvtControls/kvtDropDownForm.h"
#include "TovrinUtils/Components/kvtControls/kvtManager.h"
#include "TovrinUtils/Components/kvtControls/kvtSpeedButton.h"
#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/Html/Html.Panel.h"
#include "Platform/TreeGrid/TreeGrid.h"

#include "support/WidgetInput.h"

#include <QFile>
#include <QStackedWidget>
#include <QTemporaryDir>

using namespace ModelTest;
using ThreadingTest::PumpMainUntil;

namespace {

// The six items of the top panel, in page order from 1 to 6. ShownTopItems counts over this list.
const char *const kTopIds[] = {"hteMY_SETTINGS", "hteACCOUNTS", "hteCOMMON_SETTINGS",
                               "hteHANDBOOKS", "hteADD_WORKS", "hteTEMPLATES"};

// The rectangle is taken after a refresh because roles and page switches change what the panel
// shows. An element without a visible rectangle fails here, so a click in this suite also proves
// that the item was on screen.
void ClickElement(Html::THtmlPanel *APanel, const QString &AId)
{
    APanel->Refresh();
    const QRect rect = APanel->ViewRect(APanel->ElementById(AId));
    ASSERT_FALSE(rect.isEmpty()) << AId.toStdString();
    TestSupport::Click(APanel->viewport(), rect.center());
}

// The global key handler as a recorder of the keys it is given.
class TRecordingKeys final : public IHotKeyHandler {
public:
    // Notes the key and runs nothing, so a test can see which command a tool asked for without the
    // command taking effect.
    void gmKEYB_HANDLER(QObject *, const QKeySequence &AShortCut) override { Keys << AShortCut; }
    QList<QKeySequence> Keys;
};

// The frame over empty lists: what the page switch and the roles do, no server needed.
class ServiceFrame : public ::testing::Test {
protected:
    // Builds and shows the frame but leaves FrSHOW to the test, which can first set a role or add
    // rows. DMM must be in place before the frame is created.
    void SetUp() override
    {
        gPrimary = TgPrimary();
        gPrimary.P = kSectionService;
        DMM = &Module;
        Frame = std::make_unique<TFrSERVICE>();
        Frame->resize(1400, 800);
        Frame->show();
    }
    // The frame is destroyed while DMM is still set. After it come the globals a test may have
    // pointed at its own objects, such as gShell, and last the shared manager and form helper, so
    // the next test starts with new ones.
    void TearDown() override
    {
        Frame.reset();
        DMM = nullptr;
        gShell = TShellServices();
        gPrimary = TgPrimary();
        delete &TkvtManager::Default();
        TFormHelper::ReleaseInstance();
    }
    // Asks each element whether it is shown instead of trusting the role, so the count reflects
    // what the panel really displays.
    int ShownTopItems() const
    {
        int shown = 0;
        for (const char *id : kTopIds)
            shown += Frame->paTOP->ElementById(QLatin1String(id)).IsShown() ? 1 : 0;
        return shown;
    }

    // Comes before Frame so that the frame is destroyed first.
    TDMM Module;
    std::unique_ptr<TFrSERVICE> Frame;
};

TEST_F(ServiceFrame, TopItemsByRole)
{
    struct TCase {
        const char *Name;
        int Role;
        int Shown;
        bool Accounts;
        bool Handbooks;
    };
    // The administrator sees all six items, role 10 loses the accounts and one more, and the
    // production and manager roles keep just their own settings.
    const TCase cases[] = {
        {"administrator", 0, 6, true, true},
        {"management", 10, 4, false, true},
        {"production", 3, 1, false, false},
        {"manager", 1, 1, false, false},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        // One frame serves the four roles. FrSHOW has to work out the items again on each show, or
        // the six of the administrator would remain for the roles that follow.
        Module.USER_ROLE_ID = c.Role;
        Frame->FrSHOW();
        EXPECT_EQ(ShownTopItems(), c.Shown);
        EXPECT_TRUE(Frame->paTOP->ElementById(QStringLiteral("hteMY_SETTINGS")).IsShown());
        EXPECT_EQ(Frame->paTOP->ElementById(QStringLiteral("hteACCOUNTS")).IsShown(), c.Accounts);
        EXPECT_EQ(Frame->paTOP->ElementById(QStringLiteral("hteHANDBOOKS")).IsShown(), c.Handbooks);
    }
}

TEST_F(ServiceFrame, FirstShowOpensPersonalSettingsAndRegistersSave)
{
    Frame->FrSHOW();
    // The page number is held in two places, the frame and gPrimary, and both must agree from the
    // first show on.
    EXPECT_EQ(Frame->ShownPage(), 1);
    EXPECT_EQ(gPrimary.Ch, 1);
    EXPECT_EQ(Frame->ShownLeftCard()->objectName(), u"crd1L_PERS_SETT");
    EXPECT_EQ(Frame->ShownCenterCard()->objectName(), u"crd1C_PERS_SETT");
    EXPECT_EQ(Frame->ShownRightCard()->objectName(), u"crd_DUMMY");
    EXPECT_EQ(Frame->ShownPersonalCard()->objectName(), u"crdPS_1");
    EXPECT_TRUE(Frame->paTOP->ElementById(QStringLiteral("hteMY_SETTINGS")).HasClass(QStringLiteral("checked")));
    // The module holds a pointer to the frame's Save button, and it is FrSHOW that sets it.
    EXPECT_EQ(Module.FActPOST_TOOL, Frame->btnSave);
    // A later show keeps the page the user is on.
    ClickElement(Frame->paTOP, QStringLiteral("hteHANDBOOKS"));
    Frame->FrSHOW();
    // The page stays at 4: opening page 1 belongs to the first show and is not repeated.
    EXPECT_EQ(Frame->ShownPage(), 4);
}

TEST_F(ServiceFrame, PageSwitchShowsThePagesCardsAndRecordsThePage)
{
    Frame->FrSHOW();
    struct TCase {
        const char *Id;
        int Page;
        const char16_t *Left;
        const char16_t *Center;
        const char16_t *Right;
    };
    // hteMY_SETTINGS comes last because its page is already open at the start. After five other
    // pages the click on it is a real switch.
    const TCase cases[] = {
        {"hteACCOUNTS", 2, u"crd2L_ACCOUNTS", u"crd2C_ACCOUNTS", u"crd_ACCOUNTS"},
        {"hteCOMMON_SETTINGS", 3, u"crd3L_COMM_SETT", u"crd3C_COMM_SETT", u"crd_DUMMY"},
        {"hteHANDBOOKS", 4, u"crd4L_HANDBOOKS", u"crd4C_HANDBOOKS", u"crd_HB_DEVICES"},
        {"hteADD_WORKS", 5, u"crd5L_ADD_WORKS", u"crd5C_ADDWORKS", u"crdHB_ADDWORKS"},
        {"hteTEMPLATES", 6, u"crd6L_TEMPLATES", u"crd6C_TEMPLATES", u"crdHB_TEMPLATES"},
        {"hteMY_SETTINGS", 1, u"crd1L_PERS_SETT", u"crd1C_PERS_SETT", u"crd_DUMMY"},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Id);
        ClickElement(Frame->paTOP, QLatin1String(c.Id));
        EXPECT_EQ(gPrimary.Ch, c.Page);
        // The page is recorded for the section as well as in gPrimary.
        EXPECT_EQ(gSectionPages[kSectionService][0], c.Page);
        EXPECT_EQ(Frame->ShownLeftCard()->objectName(), QStringView(c.Left));
        EXPECT_EQ(Frame->ShownCenterCard()->objectName(), QStringView(c.Center));
        EXPECT_EQ(Frame->ShownRightCard()->objectName(), QStringView(c.Right));
    }
    // The common settings' cards with an editor of their own on the right.
    ClickElement(Frame->paTOP, QStringLiteral("hteCOMMON_SETTINGS"));
    // Cards 4, 5 and 6 bring an editor of their own to the right side, while card 7 falls back to
    // the empty one. Going from 6 to 7 shows that the earlier editor is taken away.
    const std::pair<const char *, const char16_t *> common[] = {
        {"hteCOMM_SETT_4", u"crdREQUIS"}, {"hteCOMM_SETT_5", u"crdALGORITHMS"},
        {"hteCOMM_SETT_6", u"crdMAIL_TEMPL"}, {"hteCOMM_SETT_7", u"crd_DUMMY"}};
    for (const auto &[id, right] : common) {
        SCOPED_TRACE(id);
        ClickElement(Frame->paCOMM_SETT, QLatin1String(id));
        // The prefix hteCOMM_SETT_ is 13 characters long, so id[13] is the digit after it:
        // hteCOMM_SETT_4 must show crdCS_4.
        EXPECT_EQ(Frame->ShownCommonCard()->objectName(), QStringLiteral("crdCS_") + QLatin1Char(id[13]));
        EXPECT_EQ(Frame->ShownRightCard()->objectName(), QStringView(right));
    }
    // The disabled handbook item does nothing.
    ClickElement(Frame->paTOP, QStringLiteral("hteHANDBOOKS"));
    ClickElement(Frame->paHANDBOOKS, QStringLiteral("hteHANDBOOK_2"));
    // Formats are opened first, so the next click has a known list to leave unchanged.
    EXPECT_EQ(Frame->vtaHANDBOOKS->DataList(), Module.kvtHB_FORMATS);
    ClickElement(Frame->paHANDBOOKS, QStringLiteral("hteHANDBOOK_8"));
    EXPECT_EQ(Frame->vtaHANDBOOKS->DataList(), Module.kvtHB_FORMATS);
}

TEST_F(ServiceFrame, DeleteToolsWaitForTheGlobalKeys)
{
    // gShell has no key handler yet, so this first show must leave the delete tools disabled.
    Frame->FrSHOW();
    ClickElement(Frame->paTOP, QStringLiteral("hteHANDBOOKS"));
    Html::THtmlPanel *tools = Frame->findChild<Html::THtmlPanel *>(QStringLiteral("paTOOLS_crd_HB_DEVICES"));
    ASSERT_NE(tools, nullptr);
    EXPECT_TRUE(tools->ElementById(QStringLiteral("hteDELETE_RECORD")).HasClass(QStringLiteral("disabled")));
    EXPECT_TRUE(Frame->paADDW_TYPE_SELECTOR->ElementById(QStringLiteral("hteDELETE_FOLDER")).HasClass(QStringLiteral("disabled")));

    // gShell takes the address of this local recorder, and TearDown puts an empty gShell back.
    TRecordingKeys keys;
    gShell.HotKeys = &keys;
    // Showing the frame again is what enables the tools, since the handler was registered after
    // the first show.
    Frame->FrSHOW();
    EXPECT_FALSE(tools->ElementById(QStringLiteral("hteDELETE_RECORD")).HasClass(QStringLiteral("disabled")));
    ClickElement(tools, QStringLiteral("hteDELETE_RECORD"));
    // The icon deletes nothing by itself. It hands the Delete key to the global handler, and
    // GridOfShownPage tells which grid that key is meant for.
    ASSERT_EQ(keys.Keys.size(), 1);
    EXPECT_EQ(keys.Keys[0], QKeySequence(Qt::Key_Delete));
    EXPECT_EQ(Frame->GridOfShownPage(), Frame->vtaHANDBOOKS);
    // The clone icon has no command here.
    ClickElement(tools, QStringLiteral("clone_records"));
    // Still the one key from before, so the click on the clone icon passed nothing on.
    EXPECT_EQ(keys.Keys.size(), 1);
}

TEST_F(ServiceFrame, RightClickOpensTheRestoreMenuOnDeletedRowsOnly)
{
    ModelTest::AddRow(Module.kvtHB_USERS, {{"ID", 1}, {"NAME", "Администратор"}, {"ROLE_ID", 0}, {"DELETED", false}});
    ModelTest::AddRow(Module.kvtHB_USERS, {{"ID", 2}, {"NAME", "Уволенный"}, {"ROLE_ID", 2}, {"DELETED", true}});
    Frame->FrSHOW();
    ClickElement(Frame->paTOP, QStringLiteral("hteACCOUNTS"));
    TkvtVTAdapter *grid = Frame->vtaACCOUNTS;
    // Deleted rows are hidden by default. The flag alone does not change the grid, so the filter
    // is applied again, and both rows have to be there before the menu is tried on them.
    gPrimary.DelShowing = true;
    Frame->ApplyShowDeleted();
    ASSERT_EQ(grid->Tree()->RootNodeCount(), 2u);
    for (const auto &[id, opens] : {std::pair{1, false}, std::pair{2, true}}) {
        SCOPED_TRACE(id);
        grid->SelectByID(id);
        // The menu is requested at the focused row's own position, so the row under the point and
        // the selected row are the same.
        const QRect row = grid->Tree()->GetDisplayRect(grid->Tree()->FocusedNode(), 0);
        bool handled = false;
        // The handler is called directly and reports through handled whether it opened a menu:
        // false for account 1, true for the deleted account 2.
        grid->Tree()->OnContextPopup(row.center(), handled);
        EXPECT_EQ(handled, opens);
        // An open popup would otherwise stay on screen after the test.
        if (handled)
            Module.Menus().pmRestore->hide();
    }
}

TEST_F(ServiceFrame, DeletingTheLastFolderLeavesNoSelection)
{
    ModelTest::AddRow(Module.kvtHB_ADDWORKS_FOLDERS, {{"ID", 7}, {"NAME", "Препресс"}, {"TYPE_ID", 1}, {"DELETED", false}});
    Frame->FrSHOW();
    ClickElement(Frame->paTOP, QStringLiteral("hteADD_WORKS"));
    TkvtVTAdapter *tree = Frame->vtaHB_ADDWORKS();
    // Selects the folder's own node, which SelectFirstDataRecord would not do, as it looks for a
    // data row.
    tree->SelectParentByID(7);
    // Set by hand so the test can see that the deletion clears it.
    Frame->FLastFolderID = 7;
    Frame->SoftDeleteSelected(tree);
    // The row stays in the list with its flag set and merely drops out of the tree. As there is no
    // neighbour to move to, the selection ends empty and the remembered folder returns to 0.
    EXPECT_TRUE(Module.kvtHB_ADDWORKS_FOLDERS->FindByField(QStringLiteral("ID"), TFieldValue(7))->GetBool(QStringLiteral("DELETED")));
    EXPECT_EQ(tree->Tree()->SelectedCount(), 0);
    EXPECT_EQ(tree->Tree()->RootNodeCount(), 0u);
    EXPECT_EQ(Frame->FLastFolderID, 0);
}

TEST_F(ServiceFrame, FormatChosenInThePopupTwiceAddsOneRow)
{
    // The smallest data for the page: one folder, one template inside it and one layout the
    // template does not have yet.
    ModelTest::AddRow(Module.kvtHB_PRODUCTION_FO, {{"ID", 1}, {"NAME", "Визитки"}, {"TYPE_ID", 1}, {"DELETED", false}});
    ModelTest::AddRow(Module.kvtHB_PRODUCTION, {{"ID", 10}, {"PARENT_ID", 1}, {"NAME", "Визитка"}, {"DELETED", false}});
    TkvtDataRecord *layout =
        ModelTest::AddRow(Module.kvtHB_LAYOUTS, {{"ID", 5}, {"NAME", "90x50"}, {"WIDTH", 90}, {"HEIGHT", 50}, {"DELETED", false}});
    // The global popup form must exist before the button is clicked, since the drop-down shows one
    // of its cards.
    frmPopups = new TfrmPopups;
    Frame->FrSHOW();
    ClickElement(Frame->paTOP, QStringLiteral("hteTEMPLATES"));
    ASSERT_TRUE(Frame->vtaHB_PRODUCTION()->SelectFirstDataRecord());
    ClickElement(Frame->paITEM_PARAMS, QStringLiteral("hteADD_FORMAT"));
    // The frame remembers which element opened the popup. ProcessPopupMenuCallback later reads
    // this to know what the chosen record is for.
    EXPECT_EQ(Frame->GetActiveFilterElement(), THtElements::hteADD_FORMAT);
    EXPECT_EQ(frmPopups->ActiveCard(), frmPopups->crdSIMPLE_LISTBOX);
    ASSERT_TRUE(TkvtDropDownForm::IsActive());
    // Accepting passes the layout on to the frame, which adds the first row, and closes the
    // drop-down.
    TkvtDropDownForm::AcceptAndClose(layout);
    EXPECT_FALSE(TkvtDropDownForm::IsActive());
    // The same format again (the drop-down refuses to reopen at once at the anchor it closed at).
    Frame->ProcessPopupMenuCallback(layout);
    // Filters by template and format together. The second answer found this pair present and added
    // nothing, so one row remains.
    const std::vector<TkvtDataRecord *> forms = Module.kvtHB_PROD_FORM->Filter(QStringLiteral("PARENT_ID = 10 AND FORMAT_ID = 5"));
    EXPECT_EQ(forms.size(), 1u);
    TkvtDropDownForm::CloseActive();
    // The global is set to null before the form is destroyed, so nothing can reach the form
    // through it in the meantime.
    delete std::exchange(frmPopups, nullptr);
}

// The message boxes as a recorder of what they were asked to show.
class TRecordingDialogs final : public IMessageDialogs {
public:
    // The separator records the kind of box: a bar for information and an exclamation mark for a
    // warning. A test can thus tell the two apart even when the captions are the same.
    void ShowInfoMessage(const QString &ACaption, const QString &AText) override { Shown << ACaption + u'|' + AText; }
    void ShowWarningMessage(const QString &ACaption, const QString &AText) override { Shown << ACaption + u'!' + AText; }
    // Both questions are answered with 1 at once, so no test stops at a dialog.
    int ShowConfirmMessage(const QString &, const QString &) override { return 1; }
    int ShowUpdateConfirmMessage(const QString &, const QString &) override { return 1; }
    QStringList Shown;
};

TEST_F(ServiceFrame, RegisterButtonsCallTheRoutinesByTag)
{
    Frame->FrSHOW();
    QStringList called;
    // The routines are static and outlive the frame, and these lambdas refer to local variables,
    // which is why each test clears them at its end. The last two, which give the settings text
    // and the file name, are left empty here.
    TFrSERVICE::SetFiscalRoutines({[&] { called << QStringLiteral("properties"); return 0; },
                                   [&] { called << QStringLiteral("open"); }, [&] { called << QStringLiteral("x"); },
                                   [&] { called << QStringLiteral("z"); }, {}, {}});
    for (int tag : {1, 2, 3})
        Frame->FRActionClick(tag);
    // Tags 1, 2 and 3 call open, x and z in that order. The properties routine belongs to tag 0
    // and must not appear.
    EXPECT_EQ(called, (QStringList{QStringLiteral("open"), QStringLiteral("x"), QStringLiteral("z")}));
    // Without the settings routines the options button says the register is not there.
    Frame->FRActionClick(0);
    // Still three calls: with the settings routines missing, not even the properties dialog is
    // opened.
    EXPECT_EQ(called.size(), 3);
    TFrSERVICE::SetFiscalRoutines({});
}

TEST_F(ServiceFrame, DriverOptionsExportTheSettingsOverAnOldFile)
{
    QTemporaryDir dir;
    const QString fileName = dir.filePath(QStringLiteral("FRDriverSettings.json"));
    {
        QFile old(fileName);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        // The old content is longer than the new. If the file were overwritten without being cut
        // to length, its tail would follow the new text and the comparison below would fail.
        old.write("{\"old\": true, \"longer\": \"than the new settings\"}\n");
    }
    TRecordingDialogs dialogs;
    gShell.Dialogs = &dialogs;
    int answer = 0;
    // answer is captured by reference and is what the properties dialog returns: 0 means it was
    // closed with OK, and another value means it was not.
    TFrSERVICE::SetFiscalRoutines({[&] { return answer; }, {}, {}, {}, [] { return QStringLiteral("{\"Port\": 5}"); },
                                   [&] { return fileName; }});
    Frame->FRActionClick(0);
    QFile written(fileName);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    // The settings are written as given, with one line break added.
    EXPECT_EQ(written.readAll(), QByteArray("{\"Port\": 5}\n"));
    EXPECT_EQ(dialogs.Shown, QStringList{QStringLiteral("Уведомление|Настройки ФР экспортированы успешно!")});

    // The dialog closed without OK: nothing is written.
    written.close();
    QFile::remove(fileName);
    answer = 1;
    Frame->FRActionClick(0);
    EXPECT_FALSE(QFile::exists(fileName));
    // A folder that is not there: the warning.
    answer = 0;
    // The path leads into a folder that does not exist, so opening the file for writing fails
    // while the dialog itself was accepted.
    TFrSERVICE::SetFiscalRoutines({[&] { return answer; }, {}, {}, {}, [] { return QStringLiteral("{}"); },
                                   [&] { return dir.filePath(QStringLiteral("missing/FRDriverSettings.json")); }});
    Frame->FRActionClick(0);
    EXPECT_EQ(dialogs.Shown.last(), QStringLiteral("Уведомление!Не удалось экспортировать настройки!"));
    TFrSERVICE::SetFiscalRoutines({});
}

// The frame over the demo shop's lists, acting for the demo administrator.
class ServiceSection : public ServiceTest::TServiceServerTest {
protected:
    // Asks the server rather than the client's list, which tells a saved deletion from one that is
    // still waiting. A row that is missing altogether gives false, so a hard delete would not pass
    // for a soft one.
    bool ServerDeleted(const QString &ATable, qint64 AID) const
    {
        const Json::Value rows = Rows(QStringLiteral("SELECT DELETED FROM %1 WHERE ID = %2").arg(ATable).arg(AID));
        return rows.Count() == 1 && rows.At(0).At(0).AsBool();
    }
    // A hierarchy is saved as a batch with its own flag, so the two folder tables are waited for
    // besides the ordinary save. Otherwise the checks could run while a batch is still under way.
    void WaitIdle()
    {
        ASSERT_TRUE(PumpMainUntil([&] {
            return !FDMA->FPolling()->SaveInProgress() && !FDMA->HierarchyBatchInFlight(QStringLiteral("HB_ADDWORKS_FOLDERS")) &&
                   !FDMA->HierarchyBatchInFlight(QStringLiteral("HB_PRODUCTION_FOLDERS")) && FDMA->BusyCount() == 0;
        }));
    }
    // Selects the first template row of the base templates.
    TkvtDataRecord *SelectFirstTemplate()
    {
        // The page has to be opened before its tree can have a selection. A failed selection is
        // recorded here, and the caller still has to check the result for null.
        ClickElement(Frame->paTOP, QStringLiteral("hteTEMPLATES"));
        EXPECT_TRUE(Frame->vtaHB_PRODUCTION()->SelectFirstDataRecord());
        return Frame->vtaHB_PRODUCTION()->CurrentRecord();
    }
};

TEST_F(ServiceSection, FlatDeleteWaitsForSave)
{
    ClickElement(Frame->paTOP, QStringLiteral("hteHANDBOOKS"));
    TkvtVTAdapter *grid = Frame->vtaHANDBOOKS;
    // The handbooks page opens with the devices, and the table name used below relies on that.
    ASSERT_EQ(grid->DataList(), DMM->kvtHB_DEVICES);
    const quint32 shown = grid->Tree()->RootNodeCount();
    TkvtDataRecord *device = grid->CurrentRecord();
    ASSERT_NE(device, nullptr);
    const qint64 id = device->GetInt64(QStringLiteral("ID"));

    // The row disappears from the grid at once, but nothing is sent: the server still has it as
    // not deleted until Save is pressed.
    Frame->SoftDeleteSelected(grid);
    EXPECT_TRUE(device->GetBool(QStringLiteral("DELETED")));
    EXPECT_EQ(grid->Tree()->RootNodeCount(), shown - 1);
    EXPECT_FALSE(FDMA->FPolling()->SaveInProgress());
    EXPECT_TRUE(FDMA->FPolling()->HasUnsavedChanges());
    EXPECT_TRUE(Frame->btnSave->isEnabled());
    EXPECT_FALSE(ServerDeleted(QStringLiteral("HB_DEVICES"), id));

    // Save now carries the waiting flag, and afterwards no edit is left.
    Frame->btnSaveClick();
    WaitIdle();
    EXPECT_TRUE(ServerDeleted(QStringLiteral("HB_DEVICES"), id));
    EXPECT_FALSE(FDMA->FPolling()->HasUnsavedChanges());
}

TEST_F(ServiceSection, HierarchyDeleteSavesAtOnce)
{
    ClickElement(Frame->paTOP, QStringLiteral("hteADD_WORKS"));
    TkvtVTAdapter *tree = Frame->vtaHB_ADDWORKS();
    ASSERT_TRUE(tree->SelectFirstDataRecord());
    TkvtDataRecord *work = tree->CurrentRecord();
    ASSERT_NE(work, nullptr);
    const qint64 id = work->GetInt64(QStringLiteral("ID"));
    // Read before the deletion, because the folder is needed both for the remembered id and for
    // the second half of the test.
    const qint64 folder = work->GetInt64(QStringLiteral("PARENT_ID"));

    // No Save follows. In a tree the deletion starts its own save, so waiting for it is enough.
    Frame->SoftDeleteSelected(tree);
    WaitIdle();
    EXPECT_TRUE(ServerDeleted(QStringLiteral("HB_ADDWORKS"), id));
    // The selection moved to a neighbour in the folder, or to the folder itself.
    const TkvtDataRecord *now = tree->CurrentNodeRecord();
    // CurrentNodeRecord is used because the new selection may be a folder, which is not a data
    // row.
    ASSERT_NE(now, nullptr);
    EXPECT_NE(now->GetInt64(QStringLiteral("ID")), id);
    EXPECT_EQ(Frame->FLastFolderID, folder);

    // A folder: saved at once, and the remembered folder no longer names it.
    tree->SelectParentByID(folder);
    // The remembered folder is set to the one about to be deleted, so that the last check has
    // something to see change.
    Frame->FLastFolderID = folder;
    Frame->SoftDeleteSelected(tree);
    WaitIdle();
    EXPECT_TRUE(ServerDeleted(QStringLiteral("HB_ADDWORKS_FOLDERS"), folder));
    EXPECT_NE(Frame->FLastFolderID, folder);
}

TEST_F(ServiceSection, NewFolderGetsTheTypeAndATemporaryIdThenTheServers)
{
    ClickElement(Frame->paTOP, QStringLiteral("hteADD_WORKS"));
    // The new folder takes its type from this selector, so the type is switched to 2 first to
    // differ from the one the page opens with.
    ClickElement(Frame->paADDW_TYPE_SELECTOR, QStringLiteral("htePOSTPRESS"));
    EXPECT_EQ(Frame->FAddwTypeID, 2);
    // Temporary ids come from this counter. Started from 0, the next one is -2, which lets the
    // test find the folder by a known id.
    gPrimary.NegID = 0;
    ClickElement(Frame->paADDW_TYPE_SELECTOR, QStringLiteral("hteNEW_FOLDER"));
    const TkvtDataRecord *folder = DMM->kvtHB_ADDWORKS_FOLDERS->FindByField(QStringLiteral("ID"), TFieldValue(-2));
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(folder->GetInt(QStringLiteral("TYPE_ID")), 2);
    EXPECT_EQ(folder->GetStr(QStringLiteral("NAME")), u"Новая папка");
    // The frame keeps the temporary id so it can find the folder again once the server has given
    // it a real one. After the save the pending id is 0 and the selection is on the row with the
    // positive id.
    EXPECT_EQ(Frame->FPendingFolderID(), -2);
    EXPECT_TRUE(Frame->FPendingIsFolder());

    Frame->btnSaveClick();
    WaitIdle();
    EXPECT_EQ(Frame->FPendingFolderID(), 0);
    const TkvtDataRecord *saved = Frame->vtaHB_ADDWORKS()->CurrentNodeRecord();
    ASSERT_NE(saved, nullptr);
    EXPECT_GT(saved->GetInt64(QStringLiteral("ID")), 0);
    EXPECT_EQ(Scalar(QStringLiteral("SELECT TYPE_ID FROM HB_ADDWORKS_FOLDERS WHERE ID = %1").arg(saved->GetInt64(QStringLiteral("ID")))), 2);
}

TEST_F(ServiceSection, RenameSavesTheTrimmedNameAndRefusesAnEmptyOne)
{
    ClickElement(Frame->paTOP, QStringLiteral("hteTEMPLATES"));
    TkvtVTAdapter *tree = Frame->vtaHB_PRODUCTION();
    ASSERT_TRUE(tree->SelectFirstDataRecord());
    const qint64 folder = tree->CurrentRecord()->GetInt64(QStringLiteral("PARENT_ID"));
    int asked = 0;
    QString typed = QStringLiteral("  Буклеты и каталоги  ");
    int answer = 1;
    // Replaces the input dialog. It hands back typed through AValue and returns answer, where 1
    // accepts and 2 cancels, and asked counts how often the question was put.
    Frame->FAskInput = [&](const QString &ACaption, const QString &APrompt, QString &AValue) {
        ++asked;
        EXPECT_EQ(ACaption, u"Переименование папки");
        EXPECT_EQ(APrompt, u"Новое имя:");
        AValue = typed;
        return answer;
    };
    // A row's folder is renamed and saved at once.
    Frame->RenameFolder(tree);
    WaitIdle();
    EXPECT_EQ(asked, 1);
    // The blanks around the typed name are gone in the server's row. No Save was pressed, as
    // renaming saves by itself.
    EXPECT_EQ(Rows(QStringLiteral("SELECT NAME FROM HB_PRODUCTION_FOLDERS WHERE ID = %1").arg(folder)).At(0).At(0).AsString(),
              u"Буклеты и каталоги");
    EXPECT_EQ(Frame->FLastFolderID, folder);
    // Blanks only, or a cancelled question, change nothing.
    typed = QStringLiteral("   ");
    Frame->RenameFolder(tree);
    // The text is valid this time, so only the cancelled answer can keep the name from changing.
    answer = 2;
    typed = QStringLiteral("Другое");
    Frame->RenameFolder(tree);
    EXPECT_EQ(DMM->kvtHB_PRODUCTION_FO->FindByField(QStringLiteral("ID"), TFieldValue(folder))->GetStr(QStringLiteral("NAME")),
              u"Буклеты и каталоги");
    EXPECT_TRUE(ToastTexts().contains(QStringLiteral("Имя не может быть пустым!"))) << ToastTexts().join(u'\n').toStdString();
    // No folder selected and none remembered: said so, nothing asked.
    tree->Tree()->ClearSelection();
    // The remembered folder serves as a substitute for a selection, so both have to be cleared to
    // reach the message.
    Frame->FLastFolderID = 0;
    Frame->RenameFolder(tree);
    // Three questions were put: the accepted one, the blank one and the cancelled one. The fourth
    // call stopped before asking.
    EXPECT_EQ(asked, 3);
    EXPECT_TRUE(ToastTexts().contains(QStringLiteral("Папка не выбрана!")));
}

TEST_F(ServiceSection, PopupAnswersAddOnceAndSaveWithTheTemplates)
{
    TkvtDataRecord *templ = SelectFirstTemplate();
    ASSERT_NE(templ, nullptr);
    const qint64 templId = templ->GetInt64(QStringLiteral("ID"));
    // A layout the template does not have yet.
    TkvtDataRecord *layout = nullptr;
    // Takes the first layout not yet linked to the template, because an existing pair would be
    // refused and the count below would prove nothing.
    for (TkvtDataRecord *row : DMM->kvtHB_LAYOUTS->GetAll())
        if (DMM->kvtHB_PROD_FORM->Filter(QStringLiteral("PARENT_ID = %1 AND FORMAT_ID = %2").arg(templId).arg(row->GetInt64(QStringLiteral("ID")))).empty()) {
            layout = row;
            break;
        }
    ASSERT_NE(layout, nullptr);
    const qint64 layoutId = layout->GetInt64(QStringLiteral("ID"));
    // The same condition works for the client's Filter and for the server's query at the end of
    // the test.
    const QString formFilter = QStringLiteral("PARENT_ID = %1 AND FORMAT_ID = %2").arg(templId).arg(layoutId);

    // The element is set directly in place of opening the popup. The callback depends on this
    // value and on the selected template.
    Frame->SetActiveFilterElement(THtElements::hteADD_FORMAT);
    Frame->ProcessPopupMenuCallback(layout);
    Frame->ProcessPopupMenuCallback(layout);
    const std::vector<TkvtDataRecord *> added = DMM->kvtHB_PROD_FORM->Filter(formFilter);
    ASSERT_EQ(added.size(), 1u);
    // A negative id marks a row that has not been saved.
    EXPECT_LT(added[0]->GetInt64(QStringLiteral("ID")), 0);

    // A new component of a type: the template's counter goes up and the component is current.
    TkvtDataRecord *type = DMM->kvtHB_ST_COMP_TYPES->GetAll().front();
    // Read before the answer, since both the new counter and the component's index are measured
    // from it. With a counter of 3, the template goes to 4 and the new component gets index 4.
    const int counter = templ->GetInt(QStringLiteral("COMP_COUNTER"));
    Frame->SetActiveFilterElement(THtElements::hteADD_NEW_COMP);
    Frame->ProcessPopupMenuCallback(type);
    EXPECT_EQ(templ->GetInt(QStringLiteral("COMP_COUNTER")), counter + 1);
    const TkvtDataRecord *component =
        DMM->kvtHB_PROD_COMP->FindByField(QStringLiteral("ID"), TFieldValue(Frame->CurCompID()));
    ASSERT_NE(component, nullptr);
    EXPECT_EQ(component->GetInt64(QStringLiteral("PARENT_ID")), templId);
    EXPECT_EQ(component->GetInt(QStringLiteral("INTERNAL_INDEX")), counter + 1);
    EXPECT_EQ(component->GetInt64(QStringLiteral("COMP_TYPE_ID")), type->GetInt64(QStringLiteral("ID")));
    // A type without a name still gives the component one, through the fixed default text.
    EXPECT_EQ(component->GetStr(QStringLiteral("NAME")),
              type->GetStr(QStringLiteral("NAME")).isEmpty() ? QStringLiteral("Компонент") : type->GetStr(QStringLiteral("NAME")));
    EXPECT_TRUE(Frame->btnSave->isEnabled()) << "the new rows wait for Save";

    // Nothing without an answer, nothing for an element this frame did not ask.
    const int forms = DMM->kvtHB_PROD_FORM->Count();
    Frame->ProcessPopupMenuCallback(nullptr);
    // The layout would be a valid answer for hteADD_FORMAT. What makes the frame ignore it is the
    // element, which is not one it handles.
    Frame->SetActiveFilterElement(THtElements::hteADD_CONTRACTOR);
    Frame->ProcessPopupMenuCallback(layout);
    EXPECT_EQ(DMM->kvtHB_PROD_FORM->Count(), forms);

    // The new rows go with the hierarchy's save.
    Frame->btnSaveClick();
    WaitIdle();
    EXPECT_EQ(Scalar(QStringLiteral("SELECT COUNT(*) FROM HB_PRODUCTION_FORM WHERE ") + formFilter), 1);
    EXPECT_EQ(Scalar(QStringLiteral("SELECT COMP_COUNTER FROM HB_PRODUCTION WHERE ID = %1").arg(templId)), counter + 1);
    // The type and the index are part of the condition, so the components the template already had
    // are not counted.
    EXPECT_EQ(Scalar(QStringLiteral("SELECT COUNT(*) FROM HB_PRODUCTION_COMP WHERE PARENT_ID = %1 AND COMP_TYPE_ID = %2 "
                                    "AND INTERNAL_INDEX = %3")
                         .arg(templId)
                         .arg(type->GetInt64(QStringLiteral("ID")))
                         .arg(counter + 1)),
              1);
    EXPECT_FALSE(Frame->btnSave->isEnabled()) << "nothing left to save";
}

TEST_F(ServiceSection, PopupAnswerForAFolderAddsNothing)
{
    SelectFirstTemplate();
    TkvtVTAdapter *tree = Frame->vtaHB_PRODUCTION();
    const TkvtDataRecord *row = tree->CurrentRecord();
    ASSERT_NE(row, nullptr);
    // Moves the selection from the template to its folder. A format needs a template as its
    // parent, so the answer has nothing to attach to.
    tree->SelectParentByID(row->GetInt64(QStringLiteral("PARENT_ID")));
    const int forms = DMM->kvtHB_PROD_FORM->Count();
    Frame->SetActiveFilterElement(THtElements::hteADD_FORMAT);
    Frame->ProcessPopupMenuCallback(DMM->kvtHB_LAYOUTS->GetAll().back());
    EXPECT_EQ(DMM->kvtHB_PROD_FORM->Count(), forms);
}

TEST_F(ServiceSection, NonAdminSaveOfCommonSettingsIsRefusedAndKept)
{
    TkvtDataRecord *settings = DMM->kvtHB_COMMON_SETTINGS->FindByField(QStringLiteral("ID"), TFieldValue(1));
    ASSERT_NE(settings, nullptr);
    // Cast to an integer so that the value can be compared with the typed number without regard to
    // decimals.
    const qint64 before = Scalar(QStringLiteral("SELECT CAST(DEF_DELIVERY_COST AS INTEGER) FROM HB_COMMON_SETTINGS WHERE ID = 1"));
    // Derived from the stored value, so it is certain to differ and to count as an edit.
    const int typed = int(before) + 111;

    // The session acts for the manager from now on.
    ASSERT_EQ(IndyHttpTest::UserCheckResult(FDMA->FRestClient()->ExecuteSQL(FServer->UserCheckSql(IndyHttpTest::kDemoManager))), u"OK");
    DMM->USER_ID = int(IndyHttpTest::kDemoManager.Id);
    DMM->USER_ROLE_ID = 1;
    settings->SetField(QStringLiteral("DEF_DELIVERY_COST"), TFieldValue(typed));
    Frame->btnSaveClick();
    WaitIdle();
    EXPECT_TRUE(ToastTexts().join(u'\n').contains(QStringLiteral("Изменять общие настройки может только администратор")))
        << ToastTexts().join(u'\n').toStdString();
    // The refusal must not cost the user the input: the typed value stays in the row, is still
    // unsaved, and Save remains available for another try.
    EXPECT_EQ(settings->GetInt(QStringLiteral("DEF_DELIVERY_COST")), typed);
    EXPECT_TRUE(FDMA->FPolling()->HasUnsavedChanges());
    EXPECT_TRUE(Frame->btnSave->isEnabled());
    EXPECT_EQ(Scalar(QStringLiteral("SELECT CAST(DEF_DELIVERY_COST AS INTEGER) FROM HB_COMMON_SETTINGS WHERE ID = 1")), before);

    // The administrator's save of the same edit goes through.
    ASSERT_EQ(IndyHttpTest::UserCheckResult(FDMA->FRestClient()->ExecuteSQL(FServer->UserCheckSql())), u"OK");
    // The same edit goes out again without being typed anew. The client's role is still 1 at this
    // point and just the server session has changed, so it is the session that decides whether the
    // save is accepted.
    Frame->btnSaveClick();
    WaitIdle();
    EXPECT_EQ(Scalar(QStringLiteral("SELECT CAST(DEF_DELIVERY_COST AS INTEGER) FROM HB_COMMON_SETTINGS WHERE ID = 1")), typed);
}

} // namespace
