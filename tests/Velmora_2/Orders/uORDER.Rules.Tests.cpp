// The order tab's field rules and grid events on a real frame: which edits a blocked order
// refuses (one toast) or undoes, the modification stamp, one recalculation and one save per edit,
// delivery costs by type, the order grid's painting, and customers and contacts made from the
// drop-downs.

#include "CountingOrderTab.h"
#include "OrderModulesTest.h"
#include "OrdersTestSupport.h"

#include "Velmora_2/Model/umBlockedOrder.h"
#include "Velmora_2/Model/umDMA.h"
#include "Velmora_2/Orders/uORDER.h"

#include "TovrinUtils/Components/kvtControls/kvtDataNavigator.h"
#include "TovrinUtils/Components/kvtControls/kvtLookupComboBox.h"
#include "TovrinUtils/Components/kvtControls/kvtToast.h"
#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"

#include "Platform/Threading/Threading.Clock.h"
#include "Platform/Threading/Threading.MainQueue.h"
#include "Platform/TreeGrid/TreeGrid.h"

#include <QImage>
#include <QStackedWidget>

namespace {

using namespace OrdersTest;

// Fixture that runs a real TFrORDER frame against in-memory rows. SetUp puts a counting tab into
// gOrders as the current one, Orders() loads and selects a small order, and the tests then edit
// fields, call grid or navigator handlers, and read back rows, toasts and the tab's Recalcs and
// Saves counters. Work may be left in the main queue by an edit, so a test that depends on it
// calls Pump() before checking.
class OrderRules : public TOrderModulesTest {
protected:
    void SetUp() override
    {
        // The modules come up before the frame and go down after it in TearDown, because the frame
        // and the tests work on the data lists behind DMM.
        StartModules();
        FFrame = std::make_unique<TFrORDER>();
        FTab = std::make_unique<TCountingTab>(*FFrame);
        FOrders.Current = FTab.get();
        gOrders.FrORDERS = &FOrders;
        // The tests fill the lists by hand, so the frame is told that its data is loaded without
        // any load having run.
        FFrame->SetFDataLoaded(true);
    }
    void TearDown() override
    {
        // Queued calls may still refer to the frame or the tab, so they are run while both exist.
        // The loop repeats because a call that runs can queue another one.
        while (Threading::ProcessPendingCalls()) {
        }
        ToastEngine().CloseAll();
        // gOrders holds a plain pointer to FOrders, which points to the tab. It is emptied before
        // the tab goes, so that the global does not lead to a destroyed object while the frame is
        // being taken down.
        gOrders = TOrdersServices();
        // The tab was built on a reference to the frame and therefore has to go first.
        FTab.reset();
        FFrame.reset();
        StopModules();
    }

    // Order 17 (current, blocked or not) with item 100, component 200, its pre-press work 300 and
    // material 400, and order 18 beside it.
    void Orders(bool ABlocked, qint64 AOrderID = 17)
    {
        // The old stamp of 1 January 2026 makes a new stamp visible: a test that finds Now() in
        // DATI_MODIFIED knows that an edit wrote it.
        LoadRow(FFrame->kvtWO_ORDERS(), {{"ID", AOrderID}, {"DELETED", false}, {"STATUS_ID", 5}, {"BLOCK_RECALC_FL", ABlocked},
                                      {"RETAIL_SUM", 1000.0}, {"DATI_MODIFIED", Rtl::EncodeDate(2026, 1, 1)}});
        // Order 18 is not blocked whatever ABlocked says, so a test can show that a block on the
        // current order does not spread to its neighbour.
        LoadRow(FFrame->kvtWO_ORDERS(), {{"ID", 18}, {"DELETED", false}, {"STATUS_ID", 5}, {"BLOCK_RECALC_FL", false}, {"RETAIL_SUM", 5.0}});
        LoadRow(FFrame->kvtWO_PROD(), {{"ID", 100}, {"PARENT_ID", AOrderID}, {"NAME", "Визитки"}, {"COMMENT", ""}});
        LoadRow(FFrame->kvtWO_PROD_COMP(), {{"ID", 200}, {"PARENT_ID", 100}, {"LAY_WIDTH", 90.0}, {"STATUS_ID", 1}});
        LoadRow(FFrame->kvtWO_PROD_COMP_PREPR(), {{"ID", 300}, {"PARENT_ID", 200}, {"RET_PRICE", 10.0}});
        LoadRow(FFrame->kvtWO_PROD_COMP_MAT(), {{"ID", 400}, {"PARENT_ID", 200}, {"QUANTITY", 1.0}});
        // The grid has to take over the new rows, and the queue has to run dry, before a row can
        // be selected by its ID.
        TkvtVTAdapter *grid = FFrame->vtaWO_ORDERS();
        grid->RefreshFromList();
        Pump();
        grid->SelectByID(AOrderID);
        // A failed ASSERT leaves just this helper, not the test that called it, so the test body
        // would go on without the order selected.
        ASSERT_NE(FFrame->GetCurrentOrderRecord(), nullptr);
        ASSERT_EQ(FFrame->GetCurrentOrderRecord()->GetInt64(QStringLiteral("ID")), AOrderID);
        FFrame->SetCurOrderID(AOrderID);
        // Zeroed last, so that recalculations or saves caused by loading and selecting do not
        // count towards the edit under test.
        FTab->Recalcs = 0;
        FTab->Saves = 0;
    }
    // A row the user adds: announced first, filled afterwards.
    static TkvtDataRecord *UserAdd(TkvtDataList *AList, const TCells &ACells)
    {
        // The list already holds the row when its cells arrive through SetField, one by one in the
        // order of ACells. A rule that needs PARENT_ID to find the order therefore cannot rely on
        // it at the moment of Add().
        TkvtDataRecord *row = AList->Add();
        for (const auto &[name, value] : ACells)
            row->SetField(QString::fromLatin1(name), value);
        return row;
    }
    // Gives nullptr when the list has no such ID; the tests use that to prove that a row was
    // removed or kept.
    TkvtDataRecord *Row(TkvtDataList *AList, qint64 AID) const { return AList->FindByField(QStringLiteral("ID"), AID); }
    TkvtDataRecord *Order(qint64 AID = 17) const { return Row(FFrame->kvtWO_ORDERS(), AID); }
    static void Pump()
    {
        while (Threading::ProcessPendingCalls()) {
        }
    }
    static int Toasts() { return int(ToastEngine().Toasts().size()); }
    // Time comes from the fixture's FClock. Stamps are compared for exact equality, which needs a
    // clock that does not move on between the edit and the check.
    Rtl::TDateTime Now() const { return Rtl::TDateTime::FromQDateTime(FClock.Now()); }
    // The order must be in the list, as the result of Order() is used without a null check.
    Rtl::TDateTime Stamp(qint64 AOrderID = 17) const
    {
        return Order(AOrderID)->GetField(QStringLiteral("DATI_MODIFIED")).AsDateTime();
    }

    // Declared ahead of FTab, so that even without TearDown the tab would be destroyed before the
    // frame it refers to.
    std::unique_ptr<TFrORDER> FFrame;
    std::unique_ptr<TCountingTab> FTab;
    ModelTest::TTestOrders FOrders;
};

// Asks the rule functions directly, with no rows loaded. The answer depends on table, field and
// role together: BALANCE_SUM passes in WO_ORDERS but not in WO_PRODUCTION, and BLOCK_RECALC_FL
// passes for roles 0 and 10 but not for 1 or 2. The lower-case entry shows that the case of the
// field name does not matter, and NAME with role 0 shows that this role does not open other
// fields.
TEST_F(OrderRules, AllowedFields_PerTableAndRole)
{
    struct TCase {
        const char *Table;
        const char *Field;
        int Role;
        bool Allowed;
    } const cases[] = {
        {"WO_ORDERS", "BLOCK_RECALC_FL", 0, true},   {"WO_ORDERS", "block_recalc_fl", 10, true},
        {"WO_ORDERS", "BLOCK_RECALC_FL", 1, false},  {"WO_PRODUCTION", "BLOCK_RECALC_FL", 2, false},
        {"WO_ORDERS", "STATUS_ID", 1, true},         {"WO_PRODUCTION_COMP", "STATUS_ID", 1, true},
        {"WO_ORDERS", "PAYMENT_TYPE_ID", 1, true},   {"WO_ORDERS", "POSTPAY_FL", 1, true},
        {"WO_PRODUCTION_COMP_PREPR", "CONTACT_ID", 1, true},
        {"WO_ORDERS", "MAIL_NOTIF_ST_7_FL", 1, true}, {"WO_ORDERS", "BALANCE_SUM", 1, true},
        {"WO_ORDERS", "DELIVERY_DATI", 1, true},     {"WO_ORDERS", "RETAIL_SUM", 1, false},
        {"WO_ORDERS", "DELIVERY_ADDRESS", 1, false}, {"WO_PRODUCTION", "COMMENT", 1, true},
        {"WO_PRODUCTION", "URGENCY_ID", 1, true},    {"WO_PRODUCTION", "BALANCE_SUM", 1, false},
        {"WO_PRODUCTION", "NAME", 0, false},         {"WO_PRODUCTION_COMP", "COMMENT", 1, false},
        {"WO_PAYMENTS", "PAYMENT_SUM", 1, true},     {"WO_MESSAGES", "MESSAGE", 1, true},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(std::string(c.Table) + "." + c.Field + " role " + std::to_string(c.Role));
        EXPECT_EQ(BlockedOrder::IsAllowedField(QString::fromLatin1(c.Table), QString::fromLatin1(c.Field), c.Role), c.Allowed);
    }
    // The address follows a new customer: the server lets it pass, users may not edit it.
    EXPECT_TRUE(BlockedOrder::IsAllowedOnServer(u"WO_ORDERS", u"DELIVERY_ADDRESS", 1));
    // The server's exception is tied to WO_ORDERS; the same field name under another table stays
    // refused.
    EXPECT_FALSE(BlockedOrder::IsAllowedOnServer(u"WO_PRODUCTION", u"DELIVERY_ADDRESS", 1));
}

// Makes one edit per case on freshly loaded rows and checks the value and the number of toasts.
// The block belongs to a single order: with 17 blocked and current, RETAIL_SUM of order 18 may
// still be changed by role 1.
TEST_F(OrderRules, BlockedOrder_EditsAcceptedOrRefusedWithOneToast)
{
    struct TCase {
        const char *What;
        // Index into the list names further down: 0 orders, 1 items, 3 components, 5 pre-press
        // works. Positions 2 and 4 are empty fillers and must not be used by a case.
        int List;
        qint64 Row;
        const char *Field;
        TFieldValue Value;
        int Role;
        bool Blocked;
        bool Accepted;
    } const cases[] = {
        {"unlock by an administrator", 0, 17, "BLOCK_RECALC_FL", TFieldValue(false), 0, true, true},
        {"unlock by role 10", 0, 17, "BLOCK_RECALC_FL", TFieldValue(false), 10, true, true},
        {"unlock by a manager", 0, 17, "BLOCK_RECALC_FL", TFieldValue(false), 1, true, false},
        {"status", 0, 17, "STATUS_ID", TFieldValue(7), 1, true, true},
        {"balance", 0, 17, "BALANCE_SUM", TFieldValue(-50.0), 1, true, true},
        {"retail sum", 0, 17, "RETAIL_SUM", TFieldValue(1.0), 1, true, false},
        {"another order of the page", 0, 18, "RETAIL_SUM", TFieldValue(1.0), 1, true, true},
        {"item comment", 1, 100, "COMMENT", TFieldValue(QStringLiteral("срочно")), 1, true, true},
        {"item name", 1, 100, "NAME", TFieldValue(QStringLiteral("Буклет")), 1, true, false},
        {"component status", 3, 200, "STATUS_ID", TFieldValue(3), 1, true, true},
        {"component width", 3, 200, "LAY_WIDTH", TFieldValue(100.0), 1, true, false},
        {"work price", 5, 300, "RET_PRICE", TFieldValue(99.0), 1, true, false},
        {"not blocked: component width", 3, 200, "LAY_WIDTH", TFieldValue(100.0), 1, false, true},
        {"not blocked: retail sum", 0, 17, "RETAIL_SUM", TFieldValue(1.0), 1, false, true},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.What);
        // Orders() loads the same IDs for each case, so the rows of the previous case have to go
        // first or 17, 100, 200 and the rest would be there twice.
        for (TkvtDataList *list : {FFrame->kvtWO_ORDERS(), FFrame->kvtWO_PROD(), FFrame->kvtWO_PROD_COMP(),
                                   FFrame->kvtWO_PROD_COMP_PREPR(), FFrame->kvtWO_PROD_COMP_MAT()})
            list->Clear();
        DMM->USER_ROLE_ID = c.Role;
        Orders(c.Blocked);
        TkvtDataList *list = FFrame->FindList(QStringList{"kvtWO_ORDERS", "kvtWO_PROD", "", "kvtWO_PROD_COMP", "",
                                                          "kvtWO_PROD_COMP_PREPR"}[c.List]);
        TkvtDataRecord *row = Row(list, c.Row);
        // Taken before the edit, because a refused edit must bring back exactly this value. For
        // the blocked component width that is 90, although 100 was written.
        const TFieldValue before = row->GetField(QLatin1String(c.Field));
        row->SetField(QLatin1String(c.Field), c.Value);
        // A refusal may be completed by a queued call, so value and toasts are read after the
        // queue has run.
        Pump();
        // Compared as text, so a value stored under another numeric type than the case's own still
        // matches.
        EXPECT_EQ(row->GetField(QLatin1String(c.Field)).AsString(), (c.Accepted ? c.Value : before).AsString());
        EXPECT_EQ(Toasts(), c.Accepted ? 0 : 1);
        if (!c.Accepted) {
            EXPECT_EQ(ToastEngine().Toasts().front()->Message(),
                      u"Заказ заблокирован на изменения !\r\nОбратитесь к администратору...");
            // A second refusal while the toast is on screen queues no other.
            row->SetField(QLatin1String(c.Field), c.Value);
            Pump();
            EXPECT_EQ(Toasts(), 1);
        }
        // Toasts outlive the case; one left open would be counted in the next case and hide a
        // missing or extra refusal there.
        ToastEngine().CloseAll();
    }
}

// An order with a negative ID is not held by its block flag: changing its sum, renaming an item
// and adding another item go through without a toast, although role 1 would be refused all three
// on order 17.
TEST_F(OrderRules, BlockedOrder_TemporaryIdsStayFree)
{
    DMM->USER_ROLE_ID = 1;
    Orders(true, -5);
    LoadRow(FFrame->kvtWO_PROD(), {{"ID", -6}, {"PARENT_ID", -5}, {"NAME", "новое"}});
    Order(-5)->SetField(QStringLiteral("RETAIL_SUM"), 3.0);
    Row(FFrame->kvtWO_PROD(), -6)->SetField(QStringLiteral("NAME"), QStringLiteral("Листовки"));
    UserAdd(FFrame->kvtWO_PROD(), {{"ID", -7}, {"PARENT_ID", -5}});
    Pump();
    EXPECT_EQ(Order(-5)->GetFloat(QStringLiteral("RETAIL_SUM")), 3.0);
    EXPECT_EQ(Row(FFrame->kvtWO_PROD(), -6)->GetStr(QStringLiteral("NAME")), u"Листовки");
    EXPECT_NE(Row(FFrame->kvtWO_PROD(), -7), nullptr);
    EXPECT_EQ(Toasts(), 0);
}

TEST_F(OrderRules, BlockedOrder_AllowedChangesStampWithoutRecalculating)
{
    DMM->USER_ROLE_ID = 1;
    Orders(true);
    // The edit is made on the component, yet the stamp is expected on the order: 200 leads by
    // PARENT_ID to item 100, and that one to order 17.
    Row(FFrame->kvtWO_PROD_COMP(), 200)->SetField(QStringLiteral("STATUS_ID"), 4);
    EXPECT_EQ(Stamp(), Now());
    EXPECT_EQ(FTab->Recalcs, 0);
    EXPECT_EQ(FTab->Saves, 0) << "the navigator's post saves a component";
    // The post of an allowed field saves, of another one does nothing.
    FFrame->HandleNavFieldPost(FFrame->dnavWO_PROD(), Row(FFrame->kvtWO_PROD(), 100), TFieldValue(QStringLiteral("x")),
                               QStringLiteral("COMMENT"));
    FFrame->HandleNavFieldPost(FFrame->dnavWO_PROD(), Row(FFrame->kvtWO_PROD(), 100), TFieldValue(QStringLiteral("x")),
                               QStringLiteral("NAME"));
    EXPECT_EQ(FTab->Saves, 1);
    EXPECT_EQ(FTab->Recalcs, 0);
    // The sum loaded by Orders() is untouched, which is what a blocked order is meant to keep
    // while its allowed fields change.
    EXPECT_EQ(Order()->GetFloat(QStringLiteral("RETAIL_SUM")), 1000.0);
}

// Three structural changes are made before the queue runs: an added item, a component added under
// an existing item, and a deleted material. After Pump() the new rows are gone and the deleted one
// is back under its old ID.
TEST_F(OrderRules, BlockedOrder_AddedAndDeletedRowsAreUndone)
{
    DMM->USER_ROLE_ID = 1;
    Orders(true);
    UserAdd(FFrame->kvtWO_PROD(), {{"ID", -7}, {"PARENT_ID", 17}, {"NAME", "лишнее"}});
    UserAdd(FFrame->kvtWO_PROD_COMP(), {{"ID", -8}, {"PARENT_ID", 100}});
    // Delete() takes the record's position in the list, not its ID, hence the lookup through
    // RecNo().
    FFrame->kvtWO_PROD_COMP_MAT()->Delete(Row(FFrame->kvtWO_PROD_COMP_MAT(), 400)->RecNo());
    Pump();
    EXPECT_EQ(Row(FFrame->kvtWO_PROD(), -7), nullptr);
    EXPECT_EQ(Row(FFrame->kvtWO_PROD_COMP(), -8), nullptr);
    ASSERT_NE(Row(FFrame->kvtWO_PROD_COMP_MAT(), 400), nullptr);
    // Restoring the rows is not enough. An undo that left a list marked as changed would leave a
    // refused edit looking like pending work.
    for (int i = 0; i < 10; ++i)
        EXPECT_FALSE(FFrame->FindList(QStringList{"kvtWO_ORDERS", "kvtWO_PROD", "kvtWO_PROD_FORM", "kvtWO_PROD_COMP",
                                                  "kvtWO_PROD_COMP_MAT", "kvtWO_PROD_COMP_PREPR", "kvtWO_PROD_COMP_POSTP",
                                                  "kvtWO_PROD_COMP_SUBCO", "kvtWO_MESSAGES", "kvtWO_PAYMENTS"}[i])
                         ->HasChanges())
            << "list " << i;
    // The three refusals share a single toast.
    EXPECT_EQ(Toasts(), 1);
    EXPECT_EQ(FTab->Saves, 0);
    // The order's chat and payments stay free.
    ToastEngine().CloseAll();
    UserAdd(FFrame->kvtWO_MESSAGES(), {{"ID", -9}, {"PARENT_ID", 17}, {"MESSAGE", "готово?"}});
    Pump();
    EXPECT_NE(Row(FFrame->kvtWO_MESSAGES(), -9), nullptr);
    EXPECT_EQ(Toasts(), 0);
    // The counter was still 0 after the refused changes, so this one save belongs to the chat
    // message.
    EXPECT_EQ(FTab->Saves, 1);
}

// Each case is a stored lambda, run after the counters and the stamp have been reset, so the edits
// do not influence one another's counts.
TEST_F(OrderRules, NotBlocked_OneRecalculationAndOneSavePerEdit)
{
    Orders(false);
    struct TCase {
        const char *What;
        std::function<void()> Edit;
        // False means that the stamp is not checked for the case, not that it has to stay
        // unchanged.
        bool Stamps;
    } const cases[] = {
        {"an item's name posted by its navigator",
         [this] {
             // The same edit is reported twice here, by the field change and by the navigator's
             // post. It must still end in one recalculation and one save.
             TkvtDataRecord *item = Row(FFrame->kvtWO_PROD(), 100);
             item->SetField(QStringLiteral("NAME"), QStringLiteral("Листовки"));
             FFrame->HandleNavFieldPost(FFrame->dnavWO_PROD(), item, TFieldValue(QStringLiteral("Листовки")),
                                        QStringLiteral("NAME"));
         },
         true},
        {"a material's quantity", [this] { Row(FFrame->kvtWO_PROD_COMP_MAT(), 400)->SetField(QStringLiteral("QUANTITY"), 3.0); },
         true},
        {"an added work", [this] { UserAdd(FFrame->kvtWO_PROD_COMP_PREPR(), {{"ID", -20}, {"PARENT_ID", 200}}); }, false},
        {"a delivery cost typed in",
         [this] { FFrame->vtaWO_ORDERS()->FieldPostValue(Order(), QStringLiteral("DELIVERY_COST"), TFieldValue(120.0)); },
         true},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.What);
        FTab->Recalcs = 0;
        FTab->Saves = 0;
        // Putting the old stamp back is itself a field change on the order. With events suspended
        // it does not reach the rules, and so cannot add to the counts of the edit that follows.
        FFrame->kvtWO_ORDERS()->SuspendEvents();
        Order()->SetField(QStringLiteral("DATI_MODIFIED"), Rtl::EncodeDate(2026, 1, 1));
        FFrame->kvtWO_ORDERS()->ResumeEvents();
        c.Edit();
        // Counting before the queue is empty could miss a recalculation or save that was put off,
        // or a second one that should not be there.
        Pump();
        EXPECT_EQ(FTab->Recalcs, 1);
        EXPECT_EQ(FTab->Saves, 1);
        if (c.Stamps)
            EXPECT_EQ(Stamp(), Now());
    }
}

// Posts a chain of delivery types on one order, each step starting from the cost the last one
// left. From 77, type 2 sets the default 350 and type 1 sets 0. Later type 0 gives 0 and type 3
// keeps it at 0, so that step saves without recalculating. The final type 5 leaves 350 standing,
// again with a save alone.
TEST_F(OrderRules, DeliveryType_SetsTheCostOnce)
{
    LoadRow(DMM->kvtHB_COMMON_SETTINGS, {{"ID", 1}, {"DEF_DELIVERY_COST", 350.0}});
    Orders(false);
    Order()->SetField(QStringLiteral("DELIVERY_COST"), 77.0);
    struct TCase {
        int Type;
        double Cost;
    } const cases[] = {{2, 350}, {1, 0}, {2, 350}, {0, 0}, {3, 0}, {2, 350}, {5, 350}};
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Type);
        FTab->Recalcs = 0;
        FTab->Saves = 0;
        // Read before the post, since a recalculation is expected just when the cost really
        // changes.
        const double before = Order()->GetFloat(QStringLiteral("DELIVERY_COST"));
        FFrame->vtaWO_ORDERS()->FieldPostValue(Order(), QStringLiteral("DELIVERY_TYPE_ID"), TFieldValue(c.Type));
        // There is no Pump() in this loop: cost, save and recalculation have to be finished when
        // FieldPostValue returns.
        EXPECT_EQ(Order()->GetFloat(QStringLiteral("DELIVERY_COST")), c.Cost);
        EXPECT_EQ(FTab->Saves, 1);
        EXPECT_EQ(FTab->Recalcs, before != c.Cost ? 1 : 0);
    }
}

TEST_F(OrderRules, CustomerChange_BringsItsDeliveryAddressAlsoOnABlockedOrder)
{
    DMM->USER_ROLE_ID = 1;
    LoadRow(DMM->kvtHB_CUSTOMERS, {{"ID", 5}, {"DELIVERY_ADDRESS", "ул. Ленина, 1"}});
    // This customer has no address on purpose, for the step that must clear the old one.
    LoadRow(DMM->kvtHB_CUSTOMERS, {{"ID", 6}});
    Orders(true);
    Order()->SetField(QStringLiteral("CUSTOMER_ID"), 5);
    EXPECT_EQ(Order()->GetStr(QStringLiteral("DELIVERY_ADDRESS")), u"ул. Ленина, 1");
    // The address of customer 5 must not survive the switch: with none to copy, the field becomes
    // empty.
    Order()->SetField(QStringLiteral("CUSTOMER_ID"), 6);
    EXPECT_EQ(Order()->GetStr(QStringLiteral("DELIVERY_ADDRESS")), u"");
    EXPECT_EQ(Toasts(), 0);
}

// Calls the grid's handlers directly instead of sending mouse or focus events, then follows one
// customer number from the order's row into gOrders and on into the contact filter.
TEST_F(OrderRules, GridFocusAndDoubleClick)
{
    Orders(false);
    Order(18)->SetFieldSilent(QStringLiteral("CUSTOMER_ID"), TFieldValue(42));
    // Starts away from 0, so that the return to level 0 on a focus change can be seen.
    FFrame->SetNavLevel(2);
    FFrame->VTAdapterAfterFocusChanged(Order(18));
    EXPECT_EQ(FFrame->NavLevel(), 0);
    EXPECT_EQ(FFrame->CurOrderID(), 18);
    EXPECT_EQ(gOrders.CurrentCustomerID, 42);
    FFrame->VTAdapterDoubleClick(Order(18));
    EXPECT_EQ(FFrame->NavLevel(), 1);
    EXPECT_EQ(FFrame->ItemCards()->currentWidget(), FFrame->crd_1_CONTENT());
    EXPECT_EQ(FFrame->cbbCONTACT()->Lookup().Filter(), u"DELETED=FALSE AND PARENT_ID=42");
    // The post goes to order 17 while 18 is the current ID; the contact filter takes the posted
    // customer, 7.
    FFrame->vtaWO_ORDERS()->FieldPostValue(Order(), QStringLiteral("CUSTOMER_ID"), TFieldValue(7));
    EXPECT_EQ(FFrame->cbbCONTACT()->Lookup().Filter(), u"DELETED=FALSE AND PARENT_ID=7");
}

TEST_F(OrderRules, NoMatch_CreatesTheCustomerAndTheContact)
{
    Orders(false);
    // New rows take their temporary IDs from this counter, which counts down and is shared by
    // customers and contacts: from -30 the customer gets -31 and the contact -32.
    gPrimary.NegID = -30;
    FFrame->cbbCUSTOMERNoMatchClick(QStringLiteral("Рога & Копыта"));
    const TkvtDataRecord *customer = Row(DMM->kvtHB_CUSTOMERS, -31);
    ASSERT_NE(customer, nullptr);
    EXPECT_EQ(customer->GetStr(QStringLiteral("ORG_SHORT_NAME")), u"Рога & Копыта");
    EXPECT_EQ(customer->GetStr(QStringLiteral("ORG_NAME")), u"Рога & Копыта");
    EXPECT_EQ(customer->GetStr(QStringLiteral("UID")), u"0000000000000");
    EXPECT_EQ(customer->GetInt(QStringLiteral("CUSTOMER_TYPE_ID")), 1);
    EXPECT_EQ(customer->GetInt(QStringLiteral("DIRECTOR_FUNC_ID")), 1);
    EXPECT_FALSE(customer->GetBool(QStringLiteral("DELETED"), true));
    EXPECT_EQ(customer->GetDateTime(QStringLiteral("ADDED")), Now());
    EXPECT_EQ(FFrame->FPendingCustomerNegID(), -31);
    // The contact filter does not carry the new customer's ID, -31, but the fixed parent -1.
    EXPECT_EQ(FFrame->cbbCONTACT()->Lookup().Filter(), u"PARENT_ID = -1");

    // A contact needs a customer first.
    FFrame->cbbCONTACTNoMatchClick(QStringLiteral("Иван"));
    ASSERT_EQ(Toasts(), 1);
    EXPECT_EQ(ToastEngine().Toasts().front()->Message(), u"Сначала выберите заказчика");
    // The refused attempt uses up no temporary ID either, which is why the contact made later is
    // -32 and not -33.
    EXPECT_EQ(FFrame->FPendingContactNegID(), 0);
    LoadRow(DMM->kvtHB_CUSTOMERS, {{"ID", 12}, {"ORG_SHORT_NAME", "Альфа"}, {"DELETED", false}});
    // The drop-down is connected to the customer list by hand, with key and display fields, before
    // the key is set, so that 12 can be found among the loaded rows.
    FFrame->cbbCUSTOMER()->Lookup().SetDataList(DMM->kvtHB_CUSTOMERS);
    FFrame->cbbCUSTOMER()->Lookup().SetKeyFieldName(QStringLiteral("ID"));
    FFrame->cbbCUSTOMER()->Lookup().SetDisplayFieldName(QStringLiteral("ORG_SHORT_NAME"));
    FFrame->cbbCUSTOMER()->SetKeyValue(TFieldValue(12));
    FFrame->cbbCONTACTNoMatchClick(QStringLiteral("Иван"));
    const TkvtDataRecord *contact = Row(DMM->kvtHB_CONTACTS, -32);
    ASSERT_NE(contact, nullptr);
    EXPECT_EQ(contact->GetInt64(QStringLiteral("PARENT_ID")), 12);
    EXPECT_EQ(contact->GetStr(QStringLiteral("FULLNAME")), u"Иван");
    EXPECT_EQ(FFrame->FPendingContactNegID(), -32);
}

// The order grid painted into an image: balances in red and the status badges.
class OrderGridPaint : public OrderRules {
protected:
    void SetUp() override
    {
        // The base comes first, because it starts the modules that the status list in DMM belongs
        // to.
        OrderRules::SetUp();
        for (const auto &[id, name] : {std::pair{5, "Принят"}, std::pair{6, "Оплата"}, std::pair{7, "В работе"},
                                       std::pair{8, "Готов"}, std::pair{3, "Расчет"}})
            LoadRow(DMM->kvtHB_ST_ORDERS_STATUSES, {{"ID", id}, {"NAME", name}});
    }
    // The grid with one order, painted; the count of pixels of AColor.
    int Pixels(const TCells &AOrder, const QColor &AColor, int AFuzz = 0)
    {
        FFrame->kvtWO_ORDERS()->Clear();
        // Callers pass just the cells that matter for the painting; DELETED is filled in here for
        // all of them.
        LoadRow(FFrame->kvtWO_ORDERS(), AOrder)->SetFieldSilent(QStringLiteral("DELETED"), TFieldValue(false));
        TreeGrid::TVirtualTreeGrid *tree = FFrame->vtWO_ORDERS();
        // The picture is as large as the widget, so the tree is made wide enough for the money and
        // status columns to fall inside it.
        FFrame->resize(2200, 400);
        tree->resize(2000, 200);
        FFrame->vtaWO_ORDERS()->RefreshFromList();
        // Nothing selected: the colours of an unselected row.
        tree->SetFocusedNode(nullptr);
        tree->ClearSelection();
        const QImage image = tree->grab().toImage();
        int count = 0;
        // Below the header, whose sort glyph has a colour of its own.
        for (int y = 31; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                // Each colour channel is compared on its own. With red (255, 0, 0) and a tolerance
                // of 40, a pixel of (230, 30, 30) counts and (230, 50, 50) does not; with 0 the
                // colour must match exactly.
                if (std::abs(c.red() - AColor.red()) <= AFuzz && std::abs(c.green() - AColor.green()) <= AFuzz &&
                    std::abs(c.blue() - AColor.blue()) <= AFuzz)
                    ++count;
            }
        return count;
    }
};

// Starts from an order that shows red and changes one condition at a time: post-payment, a status
// before 7, a negative balance. Each of them alone must remove the red.
TEST_F(OrderGridPaint, OpenBalanceOfAnOrderInWorkIsRed)
{
    const QColor red(255, 0, 0);
    const auto order = [](int AStatus, bool APostpay, double ABalance) {
        // The payment is derived from the balance so that the three sums agree: 1234.5 open of
        // 1500 means 265.5 paid, and -1234.5 means 2734.5 paid.
        return TCells{{"ID", 17}, {"STATUS_ID", AStatus}, {"POSTPAY_FL", APostpay}, {"BALANCE_SUM", ABalance},
                      {"RETAIL_SUM", 1500.0}, {"PAYMENT_SUM", 1500.0 - ABalance}};
    };
    // Text edges are blended with the background, so near-reds count too, and a low minimum is
    // used because the exact number of pixels depends on the font.
    EXPECT_GT(Pixels(order(7, false, 1234.5), red, 40), 20);
    EXPECT_EQ(Pixels(order(7, true, 1234.5), red, 40), 0) << "post-payment";
    EXPECT_EQ(Pixels(order(6, false, 1234.5), red, 40), 0) << "not in work yet";
    EXPECT_EQ(Pixels(order(7, false, -1234.5), red, 40), 0) << "overpaid";
    // The sums' cells are filled light blue.
    EXPECT_GT(Pixels(order(7, true, 1234.5), QColor(231, 244, 255)), 1000);
}

// Badges are flat areas, so their colours are matched exactly. Each status must show its own
// colour and neither of the other two.
TEST_F(OrderGridPaint, StatusBadges)
{
    struct TCase {
        int Status;
        QColor Badge;
    } const cases[] = {{6, QColor(251, 165, 0)}, {7, QColor(100, 149, 237)}, {8, QColor(133, 186, 56)}};
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Status);
        EXPECT_GT(Pixels({{"ID", 17}, {"STATUS_ID", c.Status}}, c.Badge), 200);
        for (const TCase &other : cases)
            if (other.Status != c.Status)
                EXPECT_EQ(Pixels({{"ID", 17}, {"STATUS_ID", c.Status}}, other.Badge), 0);
    }
    // Status 3 is loaded with a name like the others, and the check looks for the colour that
    // status 7 uses.
    EXPECT_EQ(Pixels({{"ID", 17}, {"STATUS_ID", 3}}, QColor(100, 149, 237)), 0) << "a draft has no badge";
}

} // namespace
