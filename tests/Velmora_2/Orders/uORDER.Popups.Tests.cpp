// The order tab as host of the shared popup window: which card, list and size each pick list of
// the parameter page opens with, what each choice adds, writes and saves, the lock, the order's
// discount spread to its items, payments and the tasks they start, and task performers.

#include "CountingOrderTab.h"
#include "OrderModulesTest.h"
#include "OrdersTestSupport.h"

#include "Velmora_2/Model/uaTasksHost.h"
#include "Velmora_2/Model/umDMA.h"
#include "Velmora_2/Orders/uORDER.h"
#include "Velmora_2/Shell/uPopups.h"
#include "Velmora_2/Shell/ucHtTEMPL_ENGINE.h"

#include "TovrinUtils/Components/kvtControls/kvtDataNavigator.h"
#include "TovrinUtils/Components/kvtControls/kvtDropDownForm.h"
#include "TovrinUtils/Components/kvtControls/kvtToast.h"
#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"

#include "Platform/Html/Html.Element.h"
#include "Platform/Html/Html.Panel.h"
#include "Platform/Threading/Threading.Clock.h"
#include "Platform/Threading/Threading.MainQueue.h"
#include "Platform/TreeGrid/TreeGrid.h"

#include "support/WidgetInput.h"

#include <QStackedWidget>

namespace {

using namespace OrdersTest;
using enum THtElements;

// The tasks manager as a recorder of what the tab asks of it.
class TRecordingTasks final : public ITasksService {
public:
    // Calls the popup tests don't measure are empty overrides; the two below count theirs, so a
    // test can tell one call from several.
    void UpdateTasks(const QString &) override {}
    void UpdateTasksChat() override {}
    void InitChatProducer(QTextEdit *) override {}
    TChatProducer *ChatProducer() const override { return nullptr; }
    void PerformersListRefresh() override { ++Refreshes; }
    void SetAllTasksStatusStart() override {}
    void ExtendTasksAfterPayment() override { ++Extends; }
    void SetTaskStatus(int) override {}
    void DeleteSelTaskPerformers() override {}
    bool TaskCardChosen(Html::THtmlPanel *, const QString &) override { return true; }
    int Refreshes = 0;
    int Extends = 0;
};

// Fixture that wires one visible order tab, the shared popup window and recording services into
// the global service pointers. Tests act either through the window itself or through Choose(),
// then read the tab's lists and the counters.
class OrderPopups : public TOrderModulesTest {
protected:
    void SetUp() override
    {
        StartModules();
        // The global is a plain owning pointer here; TearDown deletes it after the tab is gone.
        frmPopups = new TfrmPopups;
        FFrame = std::make_unique<TFrORDER>();
        // The tab gets a size and is shown because one test clicks at the position an element
        // takes in the laid-out page.
        FFrame->resize(1200, 800);
        FFrame->show();
        FTab = std::make_unique<TCountingTab>(*FFrame);
        // The globals are given addresses of fixture members, so they must be cleared before those
        // members go away.
        FOrders.Current = FTab.get();
        gOrders.FrORDERS = &FOrders;
        gTasksRegistry.Manager = &FTasks;
        // Set by hand, since the tests put rows straight into the lists instead of running a load.
        FFrame->SetFDataLoaded(true);
    }
    void TearDown() override
    {
        // The popup is closed and its queued calls are run while the tab and the popup window
        // still exist; the steps below then take the objects apart.
        TkvtDropDownForm::CloseActive();
        Pump();
        ToastEngine().CloseAll();
        gTasksRegistry.Manager = nullptr;
        // Both service globals are reset before the tab is destroyed, so nothing reached through
        // them can find a dead tab.
        gOrders = TOrdersServices();
        // FTab was built on a reference to *FFrame and therefore goes first.
        FTab.reset();
        FFrame.reset();
        // The exchange nulls the global before the destructor runs, so code called during
        // destruction sees no popup window.
        delete std::exchange(frmPopups, nullptr);
        StopModules();
    }

    // Order 17 (current; blocked or not, of a status) with item 100 and its component 200, both
    // current, and order 18 with item 101.
    void Orders(bool ABlocked, int AStatus = 5)
    {
        // RETAIL_SUM of 1000 is the base of the balances in the payment test: with 500 paid, 500
        // is left.
        LoadRow(FFrame->kvtWO_ORDERS(), {{"ID", 17}, {"DELETED", false}, {"STATUS_ID", AStatus},
                                         {"BLOCK_RECALC_FL", ABlocked}, {"RETAIL_SUM", 1000.0}});
        LoadRow(FFrame->kvtWO_ORDERS(), {{"ID", 18}, {"DELETED", false}, {"STATUS_ID", 5}, {"BLOCK_RECALC_FL", false}});
        // Item 100 starts with integer zeros as its discount, so a changed value or a changed
        // field type shows up after the spread.
        LoadRow(FFrame->kvtWO_PROD(), {{"ID", 100}, {"PARENT_ID", 17}, {"NAME", "Визитки"}, {"DISC_MARKUP_TYPE_ID", 0},
                                       {"DISC_MARKUP_PERCENT", 0}});
        // Items 100 and 101 both belong to order 17. This one has no discount fields at first, so
        // the spread also has to fill fields that were not loaded.
        LoadRow(FFrame->kvtWO_PROD(), {{"ID", 101}, {"PARENT_ID", 17}, {"NAME", "Листовки"}});
        // Item 102 under order 18 is the control row: an action on order 17 must leave it as it
        // is.
        LoadRow(FFrame->kvtWO_PROD(), {{"ID", 102}, {"PARENT_ID", 18}, {"NAME", "Буклеты"}, {"DISC_MARKUP_TYPE_ID", 0},
                                       {"DISC_MARKUP_PERCENT", 0}});
        LoadRow(FFrame->kvtWO_PROD_COMP(), {{"ID", 200}, {"PARENT_ID", 100}, {"ACTIVE_FL", true}, {"STATUS_ID", 1}});
        TkvtVTAdapter *grid = FFrame->vtaWO_ORDERS();
        // The grid takes its nodes from the list first and queued calls are run; selecting by id
        // needs the node of order 17 to be there.
        grid->RefreshFromList();
        Pump();
        grid->SelectByID(17);
        // A failed ASSERT in this helper leaves the helper alone; the calling test goes on with
        // whatever has been set up so far.
        ASSERT_NE(FFrame->GetCurrentOrderRecord(), nullptr);
        // The current order, item and component ids are set explicitly, besides the positions of
        // the grid and navigators, because choices are written to the rows these name.
        FFrame->SetCurOrderID(17);
        FFrame->SetupDropDownBindings();
        ASSERT_TRUE(FFrame->dnavWO_PROD()->Locate(100));
        ASSERT_TRUE(FFrame->dnavWO_PROD_COMP()->Locate(200));
        FFrame->SetCurItemID(100);
        FFrame->SetCurCompID(200);
        // The counters are cleared last, so saves and recalculations caused by this setup don't
        // count in the test's own expectations.
        FTab->Recalcs = 0;
        FTab->Saves = 0;
    }
    // The choice of a popup opened for AElement.
    void Choose(THtElements AElement, TkvtDataRecord *ARecord)
    {
        // The callback is given just the record, so the element that says what was chosen has to
        // be set before it. No window is opened on this path, and a null record stands for a card
        // that answers without a row.
        FFrame->SetActiveFilterElement(AElement);
        FFrame->ProcessPopupMenuCallback(ARecord);
    }
    // Most callers use the result without a null check, so the id must be one the test has loaded.
    TkvtDataRecord *Row(TkvtDataList *AList, qint64 AID) const { return AList->FindByField(QStringLiteral("ID"), AID); }
    static std::vector<TkvtDataRecord *> Rows(TkvtDataList *AList, const QString &AFilter) { return AList->Filter(AFilter); }
    static void Pump()
    {
        // Runs until the queue reports nothing left, which includes calls queued by the calls
        // being run.
        while (Threading::ProcessPendingCalls()) {
        }
    }
    static int Toasts() { return int(ToastEngine().Toasts().size()); }
    // The ids of the rows a list of the popup window shows.
    static std::vector<qint64> ShownIDs(TkvtVTAdapter *AGrid)
    {
        std::vector<qint64> ids;
        // Walks the nodes in tree order, so the result reflects the filters applied to the grid
        // and not the whole list behind it. Nodes without a record are passed over.
        for (TreeGrid::TTreeNode *node = AGrid->Tree()->GetFirst(); node; node = AGrid->Tree()->GetNext(node))
            if (const TkvtDataRecord *row = AGrid->GetRecordFromNode(node))
                ids.push_back(row->GetInt64(QStringLiteral("ID")));
        return ids;
    }
    // An element of the parameter page to open popups under.
    Html::THtmlElement Anchor(const QString &AId)
    {
        Html::THtmlPanel *panel = FFrame->paITEM_PARAMS_Panel();
        // This replaces the panel's whole content, so an element from an earlier call must not be
        // used again. Refresh() comes before the lookup so the new content is in place.
        panel->SetHtml(QStringLiteral("<div id=\"%1\" style=\"width:60px;height:20px\">+</div>").arg(AId));
        panel->Refresh();
        return panel->ElementById(AId);
    }

    // FFrame is declared before FTab: members are destroyed in reverse order, so even without
    // TearDown the tab wrapper would go before the frame it refers to.
    std::unique_ptr<TFrORDER> FFrame;
    std::unique_ptr<TCountingTab> FTab;
    ModelTest::TTestOrders FOrders;
    TRecordingTasks FTasks;
};

// Runs one table through DoPopupRequest and checks what the shared window ends up showing. A null
// Grid marks a card for which no list is checked.
TEST_F(OrderPopups, PickLists_CardListParameterSizeAndMultiSelect)
{
    Orders(false);
    // One contractor and one customer of another type; for this picker the table compares the
    // filter text, which names type 3.
    AddRow(DMM->kvtHB_CUSTOMERS, {{"ID", 1}, {"ORG_SHORT_NAME", "Бумага"}, {"CUSTOMER_TYPE_ID", 3}, {"DELETED", false}});
    AddRow(DMM->kvtHB_CUSTOMERS, {{"ID", 2}, {"ORG_SHORT_NAME", "Клиент"}, {"CUSTOMER_TYPE_ID", 1}, {"DELETED", false}});
    TkvtDataRecord *work = LoadRow(FFrame->kvtWO_PROD_COMP_PREPR(), {{"ID", 300}, {"PARENT_ID", 200}});
    // The works pickers show the works of their type only.
    AddRow(DMM->kvtHB_ADDWORKS, {{"ID", 41}, {"NAME", "Препресс"}, {"TYPE_ID", 1}, {"PARENT_ID", 0}, {"DELETED", false}});
    // Both works pickers have the same base filter text, so the filter can't tell them apart. One
    // work of each type is added to make the difference visible in the rows shown.
    AddRow(DMM->kvtHB_ADDWORKS, {{"ID", 42}, {"NAME", "Постпресс"}, {"TYPE_ID", 2}, {"PARENT_ID", 0}, {"DELETED", false}});
    TfrmPopups &p = *frmPopups;
    struct TCase {
        TPopupRequestType Request;
        THtElements Element;
        QWidget *Card;
        TkvtVTAdapter *Grid;
        TkvtDataList *List;
        QString BaseFilter;
        int Width, Height;
        bool Multi;
    } const cases[] = {
        {TPopupRequestType::prAddFormat, hteADD_FORMAT, p.crdSIMPLE_LISTBOX, p.vtaSIM_LISTBOX, DMM->kvtHB_LAYOUTS,
         QStringLiteral("DELETED = FALSE"), 250, 400, true},
        {TPopupRequestType::prAddMaterial, hteADD_MATERIAL, p.crdTREE_AND_LISTBOX, p.vtaCENTER_LISTBOX,
         DMM->kvtHB_STORAGE, QStringLiteral("DELETED = FALSE AND FSHOW = TRUE"), 750, 450, true},
        {TPopupRequestType::prAddPrepress, hteAPPEND_PREPRESS, p.crdTREE_AND_LISTBOX, p.vtaCENTER_LISTBOX,
         DMM->kvtHB_ADDWORKS, QStringLiteral("DELETED = FALSE"), 750, 450, true},
        {TPopupRequestType::prAddPostpress, hteAPPEND_POSTPRESS, p.crdTREE_AND_LISTBOX, p.vtaCENTER_LISTBOX,
         DMM->kvtHB_ADDWORKS, QStringLiteral("DELETED = FALSE"), 750, 450, true},
        {TPopupRequestType::prAddContractor, hteADD_CONTRACTOR, p.crdSIMPLE_LISTBOX, p.vtaSIM_LISTBOX,
         DMM->kvtHB_CUSTOMERS, QStringLiteral("DELETED = FALSE AND CUSTOMER_TYPE_ID = 3"), 350, 450, false},
        {TPopupRequestType::prShowPrepress, hteSHOW_PREPRESS, p.crdADDWORKS, nullptr, nullptr, QString(), 750, 305, false},
        {TPopupRequestType::prShowPostpress, hteSHOW_POSTPRESS, p.crdADDWORKS, nullptr, nullptr, QString(), 750, 305,
         false},
        {TPopupRequestType::prChangeIcon, hteCHANGE_ICON, p.crdTEMPL_ICONS, nullptr, nullptr, QString(), 505, 605, false},
    };
    int n = 0;
    for (const TCase &c : cases) {
        // The trace number starts at 1 and matches the anchor's suffix, because n is raised in the
        // next statement: the first case is traced as 1 and uses anchor_1.
        SCOPED_TRACE(n + 1);
        const Html::THtmlElement anchor = Anchor(QStringLiteral("anchor_%1").arg(++n));
        FFrame->DoPopupRequest(c.Request, anchor, work);
        // The request has to be turned into its element here, since the later choice is handled by
        // that element.
        EXPECT_EQ(FFrame->GetActiveFilterElement(), c.Element);
        EXPECT_EQ(p.ActiveCard(), c.Card);
        TkvtDropDownForm *drop = TkvtDropDownForm::Active();
        // An ASSERT, because the pointer is used in the checks that follow.
        ASSERT_NE(drop, nullptr);
        // Every request reuses the one popup window; what differs is the card, the list and the
        // size.
        EXPECT_EQ(drop->DropForm(), frmPopups);
        EXPECT_EQ(drop->MultiSelect(), c.Multi);
        EXPECT_EQ(drop->DropRect().width(), c.Width);
        EXPECT_EQ(drop->DropRect().height(), c.Height);
        if (c.Grid) {
            EXPECT_EQ(c.Grid->DataList(), c.List);
            EXPECT_EQ(c.Grid->BaseFilter(), c.BaseFilter);
        }
        // Pre-press must list work 41 alone and post-press work 42 alone, although both grids are
        // the same control over the same list.
        if (c.Element == hteAPPEND_PREPRESS || c.Element == hteAPPEND_POSTPRESS)
            EXPECT_EQ(ShownIDs(c.Grid), (std::vector<qint64>{c.Element == hteAPPEND_PREPRESS ? 41 : 42}));
        // The window is closed and the queue emptied before the next case, so Active() can't
        // return the popup of the previous one.
        TkvtDropDownForm::CloseActive();
        Pump();
    }
}

// Goes the whole way from a mouse click on the page to the saved row, where most other tests here
// start at the callback.
TEST_F(OrderPopups, AddFormat_ThroughThePage_OnceOnlyAndOneSavePerRow)
{
    Orders(false);
    TkvtDataRecord *layout = AddRow(DMM->kvtHB_LAYOUTS, {{"ID", 5}, {"NAME", "90x50"}, {"DELETED", false}});
    TkvtDataRecord *other = AddRow(DMM->kvtHB_LAYOUTS, {{"ID", 6}, {"NAME", "А4"}, {"DELETED", false}});
    // New rows take the next lower number from this counter, so starting at -40 makes the first
    // added row -41.
    gPrimary.NegID = -40;
    FFrame->SetNavLevel(2);
    // The page is built for item 100 and component 200, then refreshed, so the add element has a
    // rectangle to click.
    FFrame->FTemplateEngine()->BuildTemplate(Row(FFrame->kvtWO_PROD(), 100), 200);
    Html::THtmlPanel *page = FFrame->paITEM_PARAMS_Panel();
    page->Refresh();
    const QRect add = page->ViewRect(page->ElementById(QStringLiteral("hteADD_FORMAT")));
    // With an empty rectangle the click would miss the element, so the test stops here instead of
    // failing later for an unclear reason.
    ASSERT_FALSE(add.isEmpty());
    TestSupport::Click(page->viewport(), add.center());
    ASSERT_TRUE(TkvtDropDownForm::IsActive());
    EXPECT_EQ(FFrame->GetActiveFilterElement(), hteADD_FORMAT);
    EXPECT_EQ(frmPopups->ActiveCard(), frmPopups->crdSIMPLE_LISTBOX);

    // Hands the chosen row to the tab as the open window would. In spite of the name, a
    // multi-select window isn't closed by it.
    TkvtDropDownForm::AcceptAndClose(layout);
    const auto forms = Rows(FFrame->kvtWO_PROD_FORM(), QStringLiteral("PARENT_ID = 100"));
    ASSERT_EQ(forms.size(), 1u);
    EXPECT_EQ(forms[0]->GetInt64(QStringLiteral("ID")), -41);
    EXPECT_EQ(forms[0]->GetInt64(QStringLiteral("FORMAT_ID")), 5);
    // The time is compared exactly with the fixture's clock, so the tab must stamp the row from
    // that clock.
    EXPECT_EQ(forms[0]->GetField(QStringLiteral("ADDED")).AsDateTime(), Rtl::TDateTime::FromQDateTime(FClock.Now()));
    EXPECT_EQ(FTab->Saves, 1);
    // Multi-select: the window stays open for the next choice.
    EXPECT_TRUE(TkvtDropDownForm::IsActive());

    // A format the item has already: nothing added, nothing saved.
    TkvtDropDownForm::AcceptAndClose(layout);
    EXPECT_EQ(Rows(FFrame->kvtWO_PROD_FORM(), QStringLiteral("PARENT_ID = 100")).size(), 1u);
    EXPECT_EQ(FTab->Saves, 1);

    TkvtDropDownForm::AcceptAndClose(other);
    EXPECT_EQ(Rows(FFrame->kvtWO_PROD_FORM(), QStringLiteral("PARENT_ID = 100")).size(), 2u);
    // The count is cumulative: one save for each of the two formats added and none for the
    // repeated choice between them.
    EXPECT_EQ(FTab->Saves, 2);
    // The page shows the formats added.
    EXPECT_TRUE(page->ElementById(QStringLiteral("format_6")));
}

// Several choices from one opening of the window must each make a row and a save of their own, not
// be gathered into one.
TEST_F(OrderPopups, ThreeMaterials_ThreeRowsAndThreeSaves)
{
    Orders(false);
    AddRow(DMM->kvtHB_STORAGE, {{"ID", 7}, {"NAME", "Бумага 300"}, {"DELETED", false}});
    const Html::THtmlElement anchor = Anchor(QStringLiteral("hteADD_MATERIAL"));
    FFrame->DoPopupRequest(TPopupRequestType::prAddMaterial, anchor, Row(FFrame->kvtWO_PROD_COMP(), 200));
    ASSERT_TRUE(TkvtDropDownForm::IsActive());
    // The window isn't opened again inside the loop; each choice relies on the multi-select window
    // having stayed open after the last.
    for (qint64 id : {501, 502, 503}) {
        TkvtDataRecord *material = AddRow(DMM->kvtHB_STORAGE, {{"ID", id}, {"NAME", "Материал"}, {"DELETED", false}});
        TkvtDropDownForm::AcceptAndClose(material);
    }
    const auto rows = Rows(FFrame->kvtWO_PROD_COMP_MAT(), QStringLiteral("PARENT_ID = 200"));
    ASSERT_EQ(rows.size(), 3u);
    for (const TkvtDataRecord *row : rows) {
        EXPECT_EQ(row->GetInt(QStringLiteral("SOURCE_ID")), -1);
        // Negative ids mark rows numbered by the tab itself, as with the formats above.
        EXPECT_LT(row->GetInt64(QStringLiteral("ID")), 0);
    }
    EXPECT_EQ(FTab->Saves, 3);
    // The same material once more adds nothing.
    Choose(hteADD_MATERIAL, Row(DMM->kvtHB_STORAGE, 502));
    // The repeat came through the callback without the window, so the check for duplicates has to
    // sit in the tab's handling of the choice.
    EXPECT_EQ(Rows(FFrame->kvtWO_PROD_COMP_MAT(), QStringLiteral("PARENT_ID = 200")).size(), 3u);
    EXPECT_EQ(FTab->Saves, 3);
}

TEST_F(OrderPopups, BlockedOrder_RefusesStructureButNotTheContractor)
{
    Orders(true);
    TkvtDataRecord *choice = AddRow(DMM->kvtHB_ADDWORKS, {{"ID", 9}, {"NAME", "Ламинация"}, {"COMMENT", "глянец"}});
    // One row serves as the choice for all four elements, since the refusal must not depend on
    // what was picked.
    for (THtElements element : {hteADD_FORMAT, hteADD_MATERIAL, hteAPPEND_PREPRESS, hteAPPEND_POSTPRESS}) {
        SCOPED_TRACE(int(element));
        // Earlier messages are cleared so that the count of 1 below belongs to this element.
        ToastEngine().CloseAll();
        Choose(element, choice);
        // An ASSERT, because front() on an empty collection is undefined.
        ASSERT_EQ(Toasts(), 1);
        EXPECT_EQ(ToastEngine().Toasts().front()->Message(),
                  u"Заказ заблокирован на изменения !\r\nОбратитесь к администратору...");
    }
    for (TkvtDataList *list : {FFrame->kvtWO_PROD_FORM(), FFrame->kvtWO_PROD_COMP_MAT(), FFrame->kvtWO_PROD_COMP_PREPR(),
                               FFrame->kvtWO_PROD_COMP_POSTP()})
        EXPECT_EQ(list->Count(), 0);
    EXPECT_EQ(FTab->Saves, 0);
    // Holds only because the rows loaded by the setup don't count as changes; a refused choice
    // must not mark the order as edited.
    EXPECT_FALSE(FFrame->HasWOChanges());
}

TEST_F(OrderPopups, Contractor_WrittenToTheComponentAndSaved)
{
    Orders(false);
    TkvtDataRecord *contractor = AddRow(DMM->kvtHB_CUSTOMERS, {{"ID", 33}, {"ORG_SHORT_NAME", "Печатник"}});
    Choose(hteADD_CONTRACTOR, contractor);
    // No row is added for this choice: the id goes into the current component, which Orders() set
    // to 200.
    EXPECT_EQ(Row(FFrame->kvtWO_PROD_COMP(), 200)->GetInt64(QStringLiteral("CONTRACTOR_ID")), 33);
    EXPECT_EQ(FTab->Saves, 1);
}

TEST_F(OrderPopups, OrderDetails_SpreadToItsItemsAsIntegers)
{
    Orders(false);
    TkvtDataRecord *order = Row(FFrame->kvtWO_ORDERS(), 17);
    // The values are put in as floating point on purpose. The items must receive 2 and 13: 12.6 is
    // rounded, where cutting it off would give 12.
    order->SetFieldSilent(QStringLiteral("ORD_DISC_MARKUP_TYPE_ID"), TFieldValue(2.0));
    order->SetFieldSilent(QStringLiteral("ORD_DISC_MARKUP_PERCENT"), TFieldValue(12.6));
    Choose(hteSHOW_ORDER_DETAILS, order);
    for (qint64 id : {100, 101}) {
        SCOPED_TRACE(id);
        const TkvtDataRecord *item = Row(FFrame->kvtWO_PROD(), id);
        const TFieldValue type = item->GetField(QStringLiteral("DISC_MARKUP_TYPE_ID"));
        const TFieldValue percent = item->GetField(QStringLiteral("DISC_MARKUP_PERCENT"));
        // The type is checked apart from the value, because AsInt64() alone could hide a number
        // stored as floating point.
        EXPECT_EQ(type.FieldType(), TThSafeFieldType::tftInteger);
        EXPECT_EQ(percent.FieldType(), TThSafeFieldType::tftInteger);
        EXPECT_EQ(type.AsInt64(), 2);
        EXPECT_EQ(percent.AsInt64(), 13);
    }
    // Another order's item keeps its own.
    EXPECT_EQ(Row(FFrame->kvtWO_PROD(), 102)->GetInt(QStringLiteral("DISC_MARKUP_PERCENT")), 0);
    // Two items were changed, yet the order is saved once, after the spread.
    EXPECT_EQ(FTab->Saves, 1);
    EXPECT_GE(FTab->Recalcs, 1);
}

// The balance is RETAIL_SUM less the payments: 1000 - 500 = 500, and 1000 - 1200 = -200 with no
// floor at zero. Tasks are extended when the status is 7 and something has been paid; the zero
// payment and status 5 each miss one condition.
TEST_F(OrderPopups, PaymentEdit_SumsBalanceAndTasksOfAnOrderInWork)
{
    struct TCase {
        const char *Name;
        int Status;
        bool Blocked;
        std::vector<double> Payments;
        double Paid, Balance;
        int Extends;
    } const cases[] = {
        {"in work, paid in part", 7, false, {300.0, 200.0}, 500.0, 500.0, 1},
        {"in work, overpaid: the balance goes below 0", 7, false, {1200.0}, 1200.0, -200.0, 1},
        {"in work, nothing paid", 7, false, {0.0}, 0.0, 1000.0, 0},
        {"not in work", 5, false, {300.0}, 300.0, 700.0, 0},
        {"blocked: payments still count", 7, true, {400.0}, 400.0, 600.0, 1},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        // Each case needs a fresh tab. The first TearDown undoes the SetUp run by the framework,
        // and the framework's own TearDown at the end matches the last SetUp here.
        TearDown();
        SetUp();
        // The recorder is a fixture member that SetUp doesn't renew, so without this the counts
        // would carry over between cases.
        FTasks = TRecordingTasks();
        Orders(c.Blocked, c.Status);
        qint64 id = 900;
        // Payments are numbered from 901 upwards, clear of the 990 used for the other order.
        for (double sum : c.Payments)
            LoadRow(FFrame->kvtWO_PAYMENTS(), {{"ID", ++id}, {"PARENT_ID", 17}, {"PAYMENT_SUM", sum}});
        // A large payment of order 18: if the sum weren't limited to the current order, the first
        // case would give 5500 instead of 500.
        LoadRow(FFrame->kvtWO_PAYMENTS(), {{"ID", 990}, {"PARENT_ID", 18}, {"PAYMENT_SUM", 5000.0}});
        // The payments card answers with no row.
        Choose(hteEDIT_PAYMENT, nullptr);
        const TkvtDataRecord *order = Row(FFrame->kvtWO_ORDERS(), 17);
        EXPECT_DOUBLE_EQ(order->GetFloat(QStringLiteral("PAYMENT_SUM")), c.Paid);
        EXPECT_DOUBLE_EQ(order->GetFloat(QStringLiteral("BALANCE_SUM")), c.Balance);
        // Two payments in the first case still extend the tasks once, as this follows the edit and
        // not the number of payments.
        EXPECT_EQ(FTasks.Extends, c.Extends);
        EXPECT_EQ(FTab->Saves, 1);
    }
}

TEST_F(OrderPopups, DetailCards_RecalculateAndSave)
{
    Orders(false);
    for (THtElements element : {hteSHOW_ITEM_DETAILS, hteSHOW_COMP_DETAILS, hteSHOW_PREPRESS, hteSHOW_POSTPRESS}) {
        SCOPED_TRACE(int(element));
        // Reset for each element, so the exact count of one save can be checked every time round.
        FTab->Saves = 0;
        FTab->Recalcs = 0;
        Choose(element, nullptr);
        EXPECT_EQ(FTab->Saves, 1);
        EXPECT_GE(FTab->Recalcs, 1);
    }
    // The icon card applies its choice itself; others do nothing.
    FTab->Saves = 0;
    FTab->Recalcs = 0;
    const QStringList before = Snapshot(FFrame->kvtWO_PROD());
    Choose(hteCHANGE_ICON, Row(FFrame->kvtWO_PROD(), 100));
    Choose(hteNone, Row(FFrame->kvtWO_PROD(), 100));
    EXPECT_EQ(FTab->Saves, 0);
    EXPECT_EQ(FTab->Recalcs, 0);
    // The whole content of the item list is compared, so a change to any field the snapshot covers
    // would show, not just the icon.
    EXPECT_EQ(Snapshot(FFrame->kvtWO_PROD()), before);
}

// The tasks panel as the tasks manager draws it: cards of class "content", checked ones also
// "checked", each with its performers' text in "author_" + the task id.
class TaskPerformers : public OrderPopups {
protected:
    void SetUp() override
    {
        // The base setup comes first: it starts the modules that own the DMM lists filled below.
        OrderPopups::SetUp();
        LoadRow(DMM->kvtHB_USERS, {{"ID", 5}, {"NAME", "Иванов"}});
        // This name is the beginning of the other user's name. A plain substring search would find
        // him in a task where only the longer name stands.
        LoadRow(DMM->kvtHB_USERS, {{"ID", 6}, {"NAME", "Иван"}});
        // Иванов works on component 12 already, Иван on post-press work 13.
        LoadRow(DMM->kvtWO_PROD_COMP_PERFO, {{"ID", 1}, {"TABLE_ID", 2}, {"PERFORMER_ID", 5}, {"PARENT_ID_COMP", 12}});
        LoadRow(DMM->kvtWO_PROD_COMP_PERFO, {{"ID", 2}, {"TABLE_ID", 3}, {"PERFORMER_ID", 6}, {"PARENT_ID_POSTP", 13}});
        QString html;
        const auto card = [&](const char *AId, const char *AType, bool AChecked, const char *AAuthors) {
            // A null AAuthors leaves out the author element altogether, which differs from an
            // element holding "...".
            html += QStringLiteral("<div class=\"content%1\" id=\"task_%2\" type=\"%3\">")
                        .arg(AChecked ? QStringLiteral(" checked") : QString(), QLatin1String(AId), QLatin1String(AType));
            if (AAuthors)
                html += QStringLiteral("<div class=\"author\" id=\"author_%1\">%2</div>")
                            .arg(QLatin1String(AId), QString::fromUtf8(AAuthors));
            html += QStringLiteral("</div>");
        };
        // Tasks 11 to 13 are checked and of the three known types. The rest are to be left out: 14
        // is not checked, 15 has no author element, x6 has no numeric id and 17 has an unknown
        // type.
        card("11", "sect_1", true, "...");
        card("12", "sect_2", true, "Иванов");
        card("13", "sect_3", true, "Петров, Иван");
        card("14", "sect_1", false, "...");
        card("15", "sect_2", true, nullptr);
        card("x6", "sect_2", true, "...");
        card("17", "sect_z", true, "...");
        FFrame->paTASKS()->SetHtml(QStringLiteral("<body>") + html + QStringLiteral("</body>"));
    }
    QString Authors(const char *AId) const
    {
        return FFrame->paTASKS()->ElementById(QStringLiteral("author_") + QLatin1String(AId)).Text();
    }
    std::vector<TkvtDataRecord *> PerformerRows(const QString &AFilter) const
    {
        return DMM->kvtWO_PROD_COMP_PERFO->Filter(AFilter);
    }
};

TEST_F(TaskPerformers, ChosenUser_NamedOnEveryCheckedTaskNotHavingHim)
{
    Orders(false);
    gPrimary.NegID = -60;
    Choose(hteSET_TASK_PERFORMER, Row(DMM->kvtHB_USERS, 6));
    // "..." becomes the name; "Иванов" is somebody else; task 13 has Иван already.
    EXPECT_EQ(Authors("11"), u"Иван");
    EXPECT_EQ(Authors("12"), u"Иванов, Иван");
    EXPECT_EQ(Authors("13"), u"Петров, Иван");
    EXPECT_EQ(Authors("14"), u"...");
    EXPECT_EQ(Authors("x6"), u"...");
    EXPECT_EQ(Authors("17"), u"...");

    const auto added = PerformerRows(QStringLiteral("ID < 0"));
    // Two rows, for tasks 11 and 12; task 13 has its row already and the other cards give none.
    ASSERT_EQ(added.size(), 2u);
    // The type of the card decides both TABLE_ID and the parent field: 1 with PARENT_ID_PREPR, 2
    // with PARENT_ID_COMP, 3 with PARENT_ID_POSTP. at() throws if the row is missing, which fails
    // the test cleanly.
    const TkvtDataRecord *pre = PerformerRows(QStringLiteral("PARENT_ID_PREPR = 11")).at(0);
    EXPECT_EQ(pre->GetInt(QStringLiteral("TABLE_ID")), 1);
    EXPECT_EQ(pre->GetInt64(QStringLiteral("PERFORMER_ID")), 6);
    EXPECT_EQ(pre->GetField(QStringLiteral("ADDED")).AsDateTime(), Rtl::TDateTime::FromQDateTime(FClock.Now()));
    const auto comp = PerformerRows(QStringLiteral("PARENT_ID_COMP = 12 AND PERFORMER_ID = 6"));
    ASSERT_EQ(comp.size(), 1u);
    EXPECT_EQ(comp[0]->GetInt(QStringLiteral("TABLE_ID")), 2);
    EXPECT_EQ(PerformerRows(QStringLiteral("PARENT_ID_POSTP = 13")).size(), 1u);
    // One refresh for the whole choice, though two tasks were given a row.
    EXPECT_EQ(FTasks.Refreshes, 1);

    // Once more: every checked task names him now, by its rows.
    Choose(hteSET_TASK_PERFORMER, Row(DMM->kvtHB_USERS, 6));
    EXPECT_EQ(PerformerRows(QStringLiteral("ID < 0")).size(), 2u);
    EXPECT_EQ(Authors("12"), u"Иванов, Иван");
}

// The reverse of the case above: the longer name is chosen while the shorter one stands on task
// 13, so neither may be taken for the other.
TEST_F(TaskPerformers, AlreadyNamedByHisRow_NotAddedAgain)
{
    Orders(false);
    Choose(hteSET_TASK_PERFORMER, Row(DMM->kvtHB_USERS, 5));
    EXPECT_EQ(Authors("12"), u"Иванов");
    // Task 12 keeps the single row it was loaded with, while tasks 11 and 13 still receive him in
    // the same choice.
    EXPECT_EQ(PerformerRows(QStringLiteral("PARENT_ID_COMP = 12")).size(), 1u);
    EXPECT_EQ(Authors("13"), u"Петров, Иван, Иванов");
    EXPECT_EQ(Authors("11"), u"Иванов");
}

} // namespace
