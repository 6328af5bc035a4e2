// The Save command's routing over recording frames, the real save chain and the real batch save.

#include "DMAServerSupport.h"

#include "Velmora_2/Model/uaShellServices.h"

#include "TovrinUtils/Components/kvtClient/kvtClient.Polling.h"
#include "TovrinUtils/Components/kvtControls/kvtCore.h"
#include "TovrinUtils/Components/kvtControls/kvtEdit.h"
#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"

#include "Platform/TreeGrid/TreeGrid.h"

using namespace ModelTest;
using ThreadingTest::PumpMainUntil;

namespace {

// Records each BuildTemplate call as text, for example "build 12 34" for template 12 and component
// 34. The template's ID is read at the time of the call, so the text shows whether the build ran
// before or after the temporary id was replaced.
class TTestEngine final : public ITemplateEngine {
public:
    void BuildTemplate(TkvtDataRecord *ATemplate, qint64 ACompID) override
    {
        Calls << QStringLiteral("build %1 %2").arg(ATemplate->GetInt64(QStringLiteral("ID"))).arg(ACompID);
    }
    qint64 CurrentCompID() const override { return Current; }
    qint64 Current = 0;
    QStringList Calls;
};

// The service section: real grids over the module's lists and a recording template view.
class TTestService final : public IFrSERVICE {
public:
    // The grids are built straight over the lists of DMM, so the module must exist before this
    // object is made.
    TTestService() : AddWorks(DMM->kvtHB_ADDWORKS), Prices(DMM->kvtHB_ADDWORKS_PRICE), Templates(DMM->kvtHB_PRODUCTION) {}
    TkvtVTAdapter *vtaHB_ADDWORKS() const override { return &AddWorks.Adapter; }
    TkvtVTAdapter *vtaHB_ADDWORKS_PRICE() const override { return &Prices.Adapter; }
    TkvtVTAdapter *vtaHB_PRODUCTION() const override { return &Templates.Adapter; }
    qint64 FPendingFolderID() const override { return Pending; }
    void SetFPendingFolderID(qint64 AValue) override { Pending = AValue; }
    bool FPendingIsFolder() const override { return PendingIsFolder; }
    void SetFPendingIsFolder(bool AValue) override { PendingIsFolder = AValue; }
    qint64 CurCompID() const override { return CompID; }
    void SetCurCompID(qint64 AValue) override { CompID = AValue; }
    ITemplateEngine *FTemplateEngine() const override { return &Engine; }
    TkvtDataNavigator *dnavTEMPL_COMP() const override { return nullptr; }

    // The grids and the engine are mutable because the interface's getters are const yet hand out
    // non-const pointers to them.
    mutable TTestGrid AddWorks;
    mutable TTestGrid Prices;
    mutable TTestGrid Templates;
    mutable TTestEngine Engine;
    qint64 Pending = 0;
    bool PendingIsFolder = false;
    // Starts at a value that is neither 0 nor a server id, so a test that expects 0 or a positive
    // id passes only if SetCurCompID was really called.
    qint64 CompID = -100;
};

// Runs DoSaveAll with the section chosen through gPrimary.P and, for the service section, the
// sub-page through gPrimary.Ch. Negative ids mark rows not yet saved and positive ids those the
// server has numbered, so the sign of a row's ID tells whether its save went through.
class DMASaveRouting : public TDMAPollingTest {
protected:
    void SetUp() override
    {
        TDMAPollingTest::SetUp();
        // The base SetUp can skip or fail without leaving this function, so its outcome is checked
        // before anything is built on it.
        if (IsSkipped() || HasFatalFailure())
            return;
        gOrders.FrORDERS = &FOrders;
        FOrders.Current = &FTab;
    }
    void TearDown() override
    {
        // The service's grids sit on the module's lists, so they are destroyed before the base
        // class tears down its part.
        FService.reset();
        TDMAPollingTest::TearDown();
    }
    // A new row of a list with the next temporary id.
    TkvtDataRecord *NewRow(TkvtDataList *AList, const QString &AName)
    {
        // The counter is lowered before use, so each new row gets its own id: with NegID at -5 the
        // next two rows get -6 and -7.
        gPrimary.NegID -= 1;
        TkvtDataRecord *row = AList->Add();
        row->SetField(QStringLiteral("ID"), TFieldValue(qint64(gPrimary.NegID)));
        row->SetField(QStringLiteral("NAME"), TFieldValue(AName));
        return row;
    }
    // AParentID may be the temporary id of a parent that is itself unsaved, or 0 for a row without
    // a parent. With a folder at -6, its child is -7 with PARENT_ID -6, and the save has to
    // replace both numbers together.
    TkvtDataRecord *NewChild(TkvtDataList *AList, const QString &AName, qint64 AParentID)
    {
        TkvtDataRecord *row = NewRow(AList, AName);
        row->SetField(QStringLiteral("PARENT_ID"), TFieldValue(AParentID));
        return row;
    }
    // A handbook change that only the save chain sends.
    TkvtDataRecord *NewDelivery(const QString &AName) { return NewRow(DMM->kvtHB_DELIVERY, AName); }
    // Also true when no chain was started, so it proves a save only together with a check of the
    // row's id or of the table.
    bool ChainDone() { return PumpMainUntil([&] { return !FDMA->FPolling()->SaveInProgress(); }); }
    // Asks the database, not the lists in memory. The table name goes into the text because SQL
    // takes no parameter there, while the name is bound. A result of 1 shows that the row arrived
    // and was not inserted twice.
    qint64 Count(const QString &ATable, const QString &AName) const
    {
        return Scalar(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE NAME = ?").arg(ATable), {Rtl::TVariant(AName)});
    }
    // Sub-page 5 is used with the add-works lists and 6 with the templates. The service is created
    // here and not in SetUp, so tests of the other sections run with FService empty.
    void ShowService(int ASubPage)
    {
        FService = std::make_unique<TTestService>();
        gOrders.FrSERVICE = FService.get();
        gPrimary.P = 11;
        gPrimary.Ch = ASubPage;
    }

    TTestOrders FOrders;
    TTestOrderTab FTab;
    std::unique_ptr<TTestService> FService;
};

TEST_F(DMASaveRouting, Orders_WorkOrderChangesGoByTheTabAloneAndTheChainFollowsNextTime)
{
    gPrimary.P = 2;
    // With this flag set, Save goes to the tab and stops there: the only recorded call is "save
    // wo", and the chain stays idle although a delivery row is waiting.
    FTab.WOChanges = true;
    TkvtDataRecord *delivery = NewDelivery(QStringLiteral("Доставка маршрута 1"));
    FDMA->DoSaveAll();
    EXPECT_EQ(FTab.Calls, QStringList{QStringLiteral("save wo")});
    EXPECT_FALSE(FDMA->FPolling()->SaveInProgress());
    // The tab keeps the completion callback instead of calling it, so the test plays the answer
    // itself. A false result with a text must show that text as a warning.
    ASSERT_TRUE(FTab.WOSaveComplete);
    FTab.WOSaveComplete(false, QStringLiteral("заказ занят"));
    EXPECT_EQ(ToastTexts(), QStringList{QStringLiteral("Предупреждение: заказ занят")});

    // The delivery row left over from the first Save is now the only change, so this Save has to
    // reach the chain. The pending customer gets a nonzero id so that its clearing can be seen.
    FTab.WOChanges = false;
    FTab.PendingCustomer = delivery->GetInt64(QStringLiteral("ID"));
    FDMA->DoSaveAll();
    EXPECT_TRUE(FDMA->FPolling()->SaveInProgress());
    // A second Save while the chain runs does nothing.
    FDMA->DoSaveAll();
    ASSERT_TRUE(ChainDone());
    EXPECT_GT(delivery->GetInt64(QStringLiteral("ID")), 0);
    // One row, although Save was called twice while this change was pending.
    EXPECT_EQ(Count(QStringLiteral("HB_DELIVERY"), QStringLiteral("Доставка маршрута 1")), 1);
    // The pending customer was cleared and the order card renewed.
    EXPECT_EQ(FTab.PendingCustomer, 0);
    EXPECT_TRUE(FTab.Calls.contains(QStringLiteral("order card")));
}

// An order tab that saved its own batch asks for the chain while the chain still runs: that save
// goes after the running one, and the user is told of no failure.
TEST_F(DMASaveRouting, Orders_TheChainAskedForWhileItRunsGoesAfterItWithoutAnError)
{
    gPrimary.P = 2;
    TkvtDataRecord *before = NewDelivery(QStringLiteral("Доставка до вкладки"));
    FDMA->DoSaveAll();
    // The chain must still be running at this point, otherwise the next request would merely start
    // an ordinary save and the test would prove nothing.
    ASSERT_TRUE(FDMA->FPolling()->SaveInProgress());
    TkvtDataRecord *meanwhile = NewDelivery(QStringLiteral("Доставка во время цепочки"));
    // Unlike DoSaveAll, which drops a request made during a running chain, a direct DoSavePolling
    // has to be kept and carried out afterwards.
    FDMA->DoSavePolling(0);
    EXPECT_TRUE(ToastTexts().isEmpty()) << ToastTexts().join(u'\n').toStdString();
    // The chain can be idle for a moment between the two runs, so waiting for SaveInProgress alone
    // could stop too early. Both rows must have server ids as well.
    EXPECT_TRUE(PumpMainUntil([&] {
        return !FDMA->FPolling()->SaveInProgress() && before->GetInt64(QStringLiteral("ID")) > 0 &&
               meanwhile->GetInt64(QStringLiteral("ID")) > 0;
    }));
    EXPECT_TRUE(ToastTexts().isEmpty()) << ToastTexts().join(u'\n').toStdString();
    EXPECT_EQ(Count(QStringLiteral("HB_DELIVERY"), QStringLiteral("Доставка до вкладки")), 1);
    EXPECT_EQ(Count(QStringLiteral("HB_DELIVERY"), QStringLiteral("Доставка во время цепочки")), 1);
    EXPECT_FALSE(FDMA->FPolling()->HasUnsavedChanges());
}

TEST_F(DMASaveRouting, Tasks_WithoutTheirFrameTheChainSavesTheHandbooks)
{
    gPrimary.P = 3;
    bool after = false;
    // The callback writes to a local variable, so the chain has to finish before the test returns;
    // ASSERT_TRUE(ChainDone()) waits for that.
    FDMA->FAfterPollingSaved = [&] { after = true; };
    TkvtDataRecord *delivery = NewDelivery(QStringLiteral("Доставка маршрута 2"));
    FDMA->DoSaveAll();
    ASSERT_TRUE(ChainDone());
    EXPECT_GT(delivery->GetInt64(QStringLiteral("ID")), 0);
    EXPECT_TRUE(after);
}

TEST_F(DMASaveRouting, Service_AddWorksGoAsOneBatchOnceAndSelectTheNewRow)
{
    ShowService(5);
    TkvtDataRecord *folder = NewChild(DMM->kvtHB_ADDWORKS_FOLDERS, QStringLiteral("Папка маршрута"), 0);
    TkvtDataRecord *work = NewChild(DMM->kvtHB_ADDWORKS, QStringLiteral("Работа маршрута"), folder->GetInt64(QStringLiteral("ID")));
    TkvtDataRecord *delivery = NewDelivery(QStringLiteral("Доставка маршрута 3"));
    // The row to select is named by its temporary id. The batch replaces that id, so the selection
    // must be carried over to the new one.
    FService->Pending = work->GetInt64(QStringLiteral("ID"));
    FDMA->DoSaveAll();
    // The batch is tracked under the folders' table name, though it carries the works as well.
    EXPECT_TRUE(FDMA->HierarchyBatchInFlight(QStringLiteral("HB_ADDWORKS_FOLDERS")));
    EXPECT_EQ(FDMA->BusyCount(), 1);
    // Key repeat: the second Save sends nothing.
    FDMA->DoSaveAll();
    // A Save during the batch must not fall through to the chain either, which would send the
    // delivery row.
    EXPECT_FALSE(FDMA->FPolling()->SaveInProgress());
    ASSERT_TRUE(PumpMainUntil([&] { return !FDMA->HierarchyBatchInFlight(QStringLiteral("HB_ADDWORKS_FOLDERS")); }));

    // Read again after the batch, since the record now holds the server's id in place of the
    // temporary one.
    const qint64 workId = work->GetInt64(QStringLiteral("ID"));
    EXPECT_GT(workId, 0);
    // The link was made with the folder's temporary id and must now hold its server id, or the
    // work would point to a folder that does not exist.
    EXPECT_EQ(work->GetInt64(QStringLiteral("PARENT_ID")), folder->GetInt64(QStringLiteral("ID")));
    EXPECT_EQ(Count(QStringLiteral("HB_ADDWORKS"), QStringLiteral("Работа маршрута")), 1);
    EXPECT_EQ(Count(QStringLiteral("HB_ADDWORKS_FOLDERS"), QStringLiteral("Папка маршрута")), 1);
    EXPECT_EQ(FDMA->BusyCount(), 0);
    EXPECT_EQ(FService->Pending, 0);
    ASSERT_NE(FService->AddWorks.Adapter.CurrentRecord(), nullptr);
    EXPECT_EQ(FService->AddWorks.Adapter.CurrentRecord()->GetInt64(QStringLiteral("ID")), workId);
    // The price grid follows the selected work, so its filter must name the new id and not the
    // negative one.
    EXPECT_EQ(FService->Prices.Adapter.BaseFilter(), QStringLiteral("PARENT_ID = %1").arg(workId));
    // The handbook change waits for the chain.
    EXPECT_LT(delivery->GetInt64(QStringLiteral("ID")), 0);
}

// The same sub-page as in the batch test, but with its own lists unchanged: only then does Save go
// on to the chain.
TEST_F(DMASaveRouting, Service_SubPageWithoutHierarchyChangesRunsTheChain)
{
    ShowService(5);
    TkvtDataRecord *delivery = NewDelivery(QStringLiteral("Доставка маршрута 4"));
    FDMA->DoSaveAll();
    EXPECT_FALSE(FDMA->HierarchyBatchInFlight(QStringLiteral("HB_ADDWORKS_FOLDERS")));
    ASSERT_TRUE(ChainDone());
    EXPECT_GT(delivery->GetInt64(QStringLiteral("ID")), 0);
}

TEST_F(DMASaveRouting, Service_TemplatesShowTheNewComponentUnderItsServerId)
{
    ShowService(6);
    // Takes a folder already in the database, so the product and its component are the only new
    // rows in the batch.
    const qint64 folderId = Scalar(QStringLiteral("SELECT FIRST 1 ID FROM HB_PRODUCTION_FOLDERS ORDER BY ID"));
    ASSERT_GT(folderId, 0);
    TkvtDataRecord *product = NewChild(DMM->kvtHB_PRODUCTION, QStringLiteral("Шаблон маршрута"), folderId);
    TkvtDataRecord *comp = NewChild(DMM->kvtHB_PROD_COMP, QStringLiteral("Компонент маршрута"), product->GetInt64(QStringLiteral("ID")));
    FService->Engine.Current = comp->GetInt64(QStringLiteral("ID"));
    // The product was added to the list after the grid was built, so the tree is refreshed before
    // the row is selected.
    FService->Templates.Adapter.RefreshTree();
    FService->Templates.Adapter.SelectByID(product->GetInt64(QStringLiteral("ID")));
    FDMA->DoSaveAll();
    ASSERT_TRUE(PumpMainUntil([&] { return !FDMA->HierarchyBatchInFlight(QStringLiteral("HB_PRODUCTION_FOLDERS")); }));

    const qint64 compId = comp->GetInt64(QStringLiteral("ID"));
    EXPECT_GT(compId, 0);
    EXPECT_EQ(FService->CompID, compId);
    // Exactly one build is expected, and with server ids on both sides. A build made before the
    // ids were replaced would show negative numbers.
    EXPECT_EQ(FService->Engine.Calls,
              QStringList{QStringLiteral("build %1 %2").arg(product->GetInt64(QStringLiteral("ID"))).arg(compId)});

    // A current component that is no longer there is shown as none.
    FService->Engine.Current = 987654321;
    // Renaming the product gives the batch something to send; without a change the sub-page would
    // hand the Save to the chain.
    product->SetField(QStringLiteral("NAME"), TFieldValue("Шаблон маршрута 2"));
    FDMA->DoSaveAll();
    ASSERT_TRUE(PumpMainUntil([&] { return !FDMA->HierarchyBatchInFlight(QStringLiteral("HB_PRODUCTION_FOLDERS")); }));
    // CompID held the component's server id until now, so 0 can only come from this second save.
    EXPECT_EQ(FService->CompID, 0);
}

TEST_F(DMASaveRouting, Service_ARefusedBatchKeepsTheChangesAndSaysWhy)
{
    ShowService(5);
    TkvtDataRecord *work = NewChild(DMM->kvtHB_ADDWORKS, QStringLiteral("Работа отказа"), 0);
    // A field the table does not have makes the server refuse the batch.
    work->SetField(QStringLiteral("NO_SUCH_COLUMN"), TFieldValue(1));
    FDMA->DoSaveAll();
    ASSERT_TRUE(PumpMainUntil([&] { return !FDMA->HierarchyBatchInFlight(QStringLiteral("HB_ADDWORKS_FOLDERS")); }));
    ASSERT_EQ(ToastTexts().size(), 1);
    // Only the fixed beginning is compared, because the reason that follows is not part of what
    // this test fixes.
    EXPECT_TRUE(ToastTexts().first().startsWith(u"Ошибка сохранения работ: ")) << ToastTexts().first().toStdString();
    // After a refusal the row keeps its temporary id and the list still counts as changed, so the
    // work is not lost. The busy count must drop to 0 on this path too.
    EXPECT_LT(work->GetInt64(QStringLiteral("ID")), 0);
    EXPECT_TRUE(DMM->kvtHB_ADDWORKS->HasChanges());
    EXPECT_EQ(FDMA->BusyCount(), 0);
}

TEST_F(DMASaveRouting, Customers_AGridThatFailsItsCheckSavesNothing)
{
    gPrimary.P = 4;
    TkvtDataList companies;
    companies.FieldDefs().Add(QStringLiteral("INN")).AsString(12).SetRequired(true);
    // The required INN is left empty, so the grid's check fails on the selected record.
    companies.Add({QStringLiteral("ID"), QStringLiteral("INN")}, {qint64(7), QString()});
    TTestGrid grid(&companies);
    grid.Adapter.SelectByID(7);
    struct TCustomers final : IFrCUSTOMERS {
        TkvtVTAdapter *Grid = nullptr;
        TkvtVTAdapter *vtaContragents() const override { return Grid; }
        TkvtVTAdapter *vtaContacts() const override { return nullptr; }
        void UpdateNewContactButton(TkvtDataRecord *) override {}
        void RefilterContacts() override {}
        void InitCustomers() override {}
    } customers;
    customers.Grid = &grid.Adapter;
    gSections.FrCUSTOMERS = &customers;
    TkvtDataRecord *delivery = NewDelivery(QStringLiteral("Доставка маршрута 5"));
    FDMA->DoSaveAll();
    // The failed check stops the whole Save, not just the customers' part: the chain does not
    // start and the unrelated delivery row keeps its negative id.
    EXPECT_FALSE(FDMA->FPolling()->SaveInProgress());
    EXPECT_EQ(ToastTexts(), QStringList{QStringLiteral("INN: Поле обязательно для заполнения")});
    EXPECT_LT(delivery->GetInt64(QStringLiteral("ID")), 0);
}

TEST_F(DMASaveRouting, Storage_TheValueStillBeingTypedRunsItsFieldsRuleAndIsSaved)
{
    gPrimary.P = 6;
    gSections.FrSTORAGE = nullptr;
    // A card edit bound to a saved handbook row, with a rule on its field.
    TkvtDataList *prices = DMM->kvtHB_DELIVERY;
    TkvtDataRecord *row = NewDelivery(QStringLiteral("Курьер по городу"));
    // Saved once beforehand so that the row has a server id, which makes the later edit a change
    // to an existing row and not an insert.
    FDMA->DoSaveAll();
    ASSERT_TRUE(ChainDone());
    const qint64 id = row->GetInt64(QStringLiteral("ID"));
    ASSERT_GT(id, 0);
    QWidget frame;
    auto *grid = new TkvtVTAdapter(&frame);
    auto *tree = new TreeGrid::TVirtualTreeGrid(&frame);
    grid->SetTree(tree);
    grid->AddColumn(QStringLiteral("NAME"), QStringLiteral("NAME"));
    grid->SetDataList(prices);
    grid->ReloadFromList();
    grid->SelectByID(id);
    ASSERT_EQ(grid->CurrentRecord(), row);
    auto *card = new QWidget(&frame);
    auto *edit = new TkvtEdit(card);
    grid->AddBinding(edit, QStringLiteral("NAME"));
    QStringList posted;
    // Notes each post as "FIELD=new value", which shows both what was posted and how often.
    grid->OnFieldPost = [&](QObject *, TkvtDataRecord *, const QString &AField, const TFieldValue &, const TFieldValue &ANew) {
        posted << AField + u'=' + ANew.AsString();
    };
    frame.show();
    // Setting the text alone posts nothing. The edit is made the focused input so that it stands
    // for a field the user has not left yet.
    SetFocusedInput(edit);
    edit->SetText(QStringLiteral("Курьер за город"));
    ASSERT_TRUE(posted.isEmpty()) << "the rule runs when the edit is left";
    FDMA->DoSaveAll();
    // Save must post the focused edit before it collects the changes, otherwise the old name would
    // stay in the record and the typed one would be missed.
    EXPECT_EQ(posted, QStringList{QStringLiteral("NAME=Курьер за город")});
    ASSERT_TRUE(ChainDone());
    EXPECT_EQ(Count(QStringLiteral("HB_DELIVERY"), QStringLiteral("Курьер за город")), 1);
    // Left afterwards, the edit does not run the rule again.
    SetFocusedInput(nullptr);
    // Still one entry: leaving an edit whose value was already posted must not post it a second
    // time.
    EXPECT_EQ(posted.size(), 1);
    // The grid is destroyed with the frame while the module's list lives on, so the two are parted
    // first.
    grid->SetDataList(nullptr);
}

} // namespace
