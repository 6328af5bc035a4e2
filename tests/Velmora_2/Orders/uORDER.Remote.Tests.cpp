// Changes of other users and other tabs in an order tab: over the entity bus alone, and with a
// second session of the real data server writing while the tab's client polls.

#include "OrdersTestSupport.h"

#include "tests/Velmora_2/Model/DMAServerSupport.h"

#include "Velmora_2/Orders/uORDER.h"

#include "TovrinUtils/Components/kvtClient/kvtClient.Polling.h"
#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.EntityBus.h"

#include "Platform/Threading/Threading.MainQueue.h"

namespace {

using namespace OrdersTest;

// Empties the main queue, including calls that are queued while it is being emptied.
void Pump()
{
    while (Threading::ProcessPendingCalls()) {
    }
}

// Two tabs over one data module; messages come from a proxy list as polling fills it.
class RemoteChanges : public ::testing::Test {
protected:
    // Both tabs get equal rows and the same period, so any difference between them after a message
    // comes from which one is shown, edited or the sender.
    void SetUp() override
    {
        gPrimary = TgPrimary();
        FDMM = std::make_unique<TDMM>();
        // The global is set before the tabs are made, and TearDown clears it after they are gone,
        // so a tab never outlives the data module it works with.
        DMM = FDMM.get();
        FVisible = std::make_unique<TFrORDER>();
        FHidden = std::make_unique<TFrORDER>();
        FOrders.Current = FVisible.get();
        FOrders.Others = {FHidden.get()};
        gOrders.FrORDERS = &FOrders;
        for (TFrORDER *tab : {FVisible.get(), FHidden.get()}) {
            // The period covers 2026 from first to last day; the insert cases are placed inside it
            // and one day before it.
            tab->SetStartPeriod(Rtl::EncodeDate(2026, 1, 1));
            tab->SetEndPeriod(Rtl::EncodeDate(2026, 12, 31));
            // Status 5 and a date in March put order 17 inside the tab's filter from the start.
            // The old comment and the sum are there to be compared after remote updates.
            LoadRow(tab->kvtWO_ORDERS(), {{"ID", 17}, {"STATUS_ID", 5}, {"ADDED", Rtl::EncodeDate(2026, 3, 1)},
                                       {"DELETED", false}, {"COMMENT", "старое"}, {"RETAIL_SUM", 1000.0}});
            LoadRow(tab->kvtWO_PROD(), {{"ID", 100}, {"PARENT_ID", 17}, {"NAME", "Визитки"}});
        }
        FProxy.SetTableName(QStringLiteral("WO_ORDERS"));
    }
    void TearDown() override
    {
        // Queued calls are run while the tabs they may concern still exist; the tabs then go
        // before the data module whose bus they follow.
        Pump();
        gOrders = TOrdersServices();
        FVisible.reset();
        FHidden.reset();
        DMM = nullptr;
        FDMM.reset();
        gPrimary = TgPrimary();
    }
    // What polling publishes: the row in a proxy list, then the message.
    void Publish(const char *ATable, TkvtChangeAction AAction, const TCells &ARow, QObject *AOwner = nullptr,
                 TkvtDataList *ASource = nullptr)
    {
        // With no source given, the row is placed in the proxy list. With one, the row must
        // already be in that list and ARow serves just to supply the id.
        TkvtDataList *source = ASource ? ASource : &FProxy;
        if (!ASource) {
            // Clearing first leaves the proxy with the published row alone.
            FProxy.Clear();
            AddRow(&FProxy, ARow);
        }
        // The id is taken from the cell named ID; a row without that cell would be announced as 0.
        qint64 id = 0;
        for (const auto &[name, value] : ARow)
            if (QLatin1String(name) == u"ID")
                id = value.AsInt64();
        // A null owner means the change comes from no tab in this program, so each tab treats it
        // as foreign.
        DMM->EntityBus()->Notify(QLatin1String(ATable), id, AAction, AOwner, source);
    }
    static TkvtDataRecord *Row(TkvtDataList *AList, qint64 AID) { return AList->FindByField(QStringLiteral("ID"), AID); }

    // Declared before the tabs, so in the reverse order of destruction it outlives them as well.
    std::unique_ptr<TDMM> FDMM;
    std::unique_ptr<TFrORDER> FVisible;
    std::unique_ptr<TFrORDER> FHidden;
    ModelTest::TTestOrders FOrders;
    TkvtDataList FProxy;
};

// An insert is copied when the order passes the tab's period and status and isn't held yet. A
// missing date doesn't shut an order out. Cases run against one tab, so rows copied earlier stay
// in it.
TEST_F(RemoteChanges, OrderInsertsFollowTheJournalFilter)
{
    struct TCase {
        const char *What;
        TCells Row;
        bool Copied;
    } const cases[] = {
        {"inside the period", {{"ID", 20}, {"STATUS_ID", 6}, {"ADDED", Rtl::EncodeDate(2026, 5, 1)}}, true},
        {"outside the period", {{"ID", 21}, {"STATUS_ID", 6}, {"ADDED", Rtl::EncodeDate(2025, 12, 31)}}, false},
        {"a draft", {{"ID", 22}, {"STATUS_ID", 3}, {"ADDED", Rtl::EncodeDate(2026, 5, 1)}}, false},
        {"without a date", {{"ID", 23}, {"STATUS_ID", 10}}, true},
        {"already held", {{"ID", 17}, {"STATUS_ID", 6}}, false},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.What);
        Publish("WO_ORDERS", TkvtChangeAction::caInsert, c.Row);
        // Relies on ID being the first cell of each case's row.
        const qint64 id = c.Row.front().second.AsInt64();
        // Order 17 is there before and after its case, so its presence says nothing about copying;
        // its unchanged status is checked after the loop.
        EXPECT_EQ(Row(FVisible->kvtWO_ORDERS(), id) != nullptr, c.Copied || id == 17);
        EXPECT_FALSE(FVisible->HasWOChanges()) << "a copy is no change of the tab";
    }
    // Two orders were copied, but the table is named once.
    EXPECT_EQ(FVisible->FDirtyTables(), QStringList{"WO_ORDERS"});
    // The insert for a row already held carried status 6. It must not overwrite the row, so 5
    // remains.
    EXPECT_EQ(Row(FVisible->kvtWO_ORDERS(), 17)->GetInt(QStringLiteral("STATUS_ID")), 5);
}

// Each detail is judged by its own parent: a component by the item it names, a payment by the
// order. Item 100 and order 17 are held; 999 and 18 are not.
TEST_F(RemoteChanges, DetailInsertsOnlyUnderAParentTheTabHolds)
{
    Publish("WO_PRODUCTION_COMP", TkvtChangeAction::caInsert, {{"ID", 200}, {"PARENT_ID", 100}});
    Publish("WO_PRODUCTION_COMP", TkvtChangeAction::caInsert, {{"ID", 201}, {"PARENT_ID", 999}});
    Publish("WO_PAYMENTS", TkvtChangeAction::caInsert, {{"ID", 300}, {"PARENT_ID", 17}, {"PAYMENT_SUM", 10.0}});
    Publish("WO_PAYMENTS", TkvtChangeAction::caInsert, {{"ID", 301}, {"PARENT_ID", 18}, {"PAYMENT_SUM", 10.0}});
    EXPECT_NE(Row(FVisible->kvtWO_PROD_COMP(), 200), nullptr);
    EXPECT_EQ(Row(FVisible->kvtWO_PROD_COMP(), 201), nullptr);
    EXPECT_NE(Row(FVisible->kvtWO_PAYMENTS(), 300), nullptr);
    EXPECT_EQ(Row(FVisible->kvtWO_PAYMENTS(), 301), nullptr);
    // The refused component left nothing behind in the list, not even a row under some other id.
    EXPECT_EQ(FVisible->kvtWO_PROD_COMP()->Count(), 1);
}

// Status 3 lies outside the filter. The tab without edits drops the order, while the edited one
// keeps its row and notes the id to be read later.
TEST_F(RemoteChanges, StatusLeavingTheFilterRemovesTheOrderUnlessEdited)
{
    // The hidden tab's user edits the order: there it stays and the change waits.
    Row(FHidden->kvtWO_ORDERS(), 17)->SetField(QStringLiteral("COMMENT"), QStringLiteral("моё"));
    Publish("WO_ORDERS", TkvtChangeAction::caUpdate, {{"ID", 17}, {"STATUS_ID", 3}, {"COMMENT", "новое"}});
    EXPECT_EQ(Row(FVisible->kvtWO_ORDERS(), 17), nullptr);
    // Taking the row out on a remote message must not look like a deletion made by this user,
    // which would be saved back.
    EXPECT_FALSE(FVisible->HasWOChanges());
    ASSERT_NE(Row(FHidden->kvtWO_ORDERS(), 17), nullptr);
    EXPECT_EQ(Row(FHidden->kvtWO_ORDERS(), 17)->GetStr(QStringLiteral("COMMENT")), u"моё");
    // The table is marked even though nothing was copied, and the id is recorded separately among
    // the skipped changes.
    EXPECT_EQ(FHidden->FDirtyTables(), QStringList{"WO_ORDERS"});
    EXPECT_TRUE(FHidden->SkippedChanges().value(QStringLiteral("WO_ORDERS")).contains(17));
}

TEST_F(RemoteChanges, UpdateCopiesFieldsButNotTheTabsComputedTexts)
{
    Publish("WO_ORDERS", TkvtChangeAction::caUpdate,
            {{"ID", 17}, {"STATUS_ID", 7}, {"COMMENT", "новое"}, {"ORDER_SHORT", "чужое"}, {"NEW_FIELD", 5}});
    const TkvtDataRecord *order = Row(FVisible->kvtWO_ORDERS(), 17);
    EXPECT_EQ(order->GetStr(QStringLiteral("COMMENT")), u"новое");
    EXPECT_EQ(order->GetInt(QStringLiteral("STATUS_ID")), 7);
    // The field wasn't in the tab's row before, so an update has to add unknown fields and not
    // just fill known ones.
    EXPECT_EQ(order->GetInt(QStringLiteral("NEW_FIELD")), 5);
    // ORDER_SHORT is a text the tab computes for itself; it keeps the tab's value and not the one
    // in the message.
    EXPECT_EQ(order->GetStr(QStringLiteral("ORDER_SHORT")), u"17");
    EXPECT_FALSE(FVisible->HasWOChanges());
    // An update does not create a row.
    Publish("WO_ORDERS", TkvtChangeAction::caUpdate, {{"ID", 55}, {"STATUS_ID", 7}});
    EXPECT_EQ(Row(FVisible->kvtWO_ORDERS(), 55), nullptr);
    Publish("WO_PRODUCTION", TkvtChangeAction::caDelete, {{"ID", 100}});
    // A delete takes the row out by its id; the message carries no parent.
    EXPECT_EQ(Row(FVisible->kvtWO_PROD(), 100), nullptr);
    // The tables are listed in the order they were first touched, and the list is compared in that
    // order.
    EXPECT_EQ(FVisible->FDirtyTables(), (QStringList{"WO_ORDERS", "WO_PRODUCTION"}));
}

TEST_F(RemoteChanges, OwnMessagesIgnoredAnotherTabFollows)
{
    // The visible tab saved an item: it announces it from its own list.
    TkvtDataRecord *item = LoadRow(FVisible->kvtWO_PROD(), {{"ID", 101}, {"PARENT_ID", 17}, {"NAME", "Буклет"}});
    // The visible tab is given as owner and its own list as source. It must ignore the message,
    // and the hidden tab must copy the row from that list.
    Publish("WO_PRODUCTION", TkvtChangeAction::caInsert, {{"ID", 101}}, FVisible.get(), FVisible->kvtWO_PROD());
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(FVisible->FDirtyTables().isEmpty());
    ASSERT_NE(Row(FHidden->kvtWO_PROD(), 101), nullptr);
    // The message's cells held just the ID, so this name can only have come from the source list.
    EXPECT_EQ(Row(FHidden->kvtWO_PROD(), 101)->GetStr(QStringLiteral("NAME")), u"Буклет");
    // Tables outside the ten and names not of work orders are nobody's.
    Publish("WO_LABELS", TkvtChangeAction::caInsert, {{"ID", 1}});
    Publish("HB_USERS", TkvtChangeAction::caInsert, {{"ID", 1}});
    // The two foreign table names left no mark on a tab that had followed the message before them.
    EXPECT_EQ(FHidden->FDirtyTables(), QStringList{"WO_PRODUCTION"});
}

// Copying happens at once in both tabs, but refreshing what is shown waits: the visible tab does
// it at the end of the cycle, the hidden one when it is flushed.
TEST_F(RemoteChanges, VisibleTabRefreshesAtTheCycleEndAHiddenOneWhenShown)
{
    Publish("WO_ORDERS", TkvtChangeAction::caUpdate, {{"ID", 17}, {"STATUS_ID", 6}});
    Publish("WO_ORDERS", TkvtChangeAction::caUpdate, {{"ID", 17}, {"STATUS_ID", 7}});
    Publish("WO_PRODUCTION", TkvtChangeAction::caUpdate, {{"ID", 100}, {"NAME", "Листовки"}});
    // Many changes, one name per table.
    EXPECT_EQ(FVisible->FDirtyTables(), (QStringList{"WO_ORDERS", "WO_PRODUCTION"}));
    TDMA dma;
    gPrimary.P = 2;
    // The end of the cycle reaches the tab through the global orders service, where the visible
    // tab is set as the current one.
    dma.HandlePollingCycleComplete(nullptr);
    EXPECT_TRUE(FVisible->FDirtyTables().isEmpty());
    EXPECT_EQ(FHidden->FDirtyTables(), (QStringList{"WO_ORDERS", "WO_PRODUCTION"}));
    EXPECT_EQ(Row(FHidden->kvtWO_ORDERS(), 17)->GetInt(QStringLiteral("STATUS_ID")), 7) << "copied, not shown yet";
    // Called directly here in place of showing the tab.
    FHidden->FlushDirtyTables();
    EXPECT_TRUE(FHidden->FDirtyTables().isEmpty());
}

// The order card lists the open order's items: one changed elsewhere shows its new cost there at
// the cycle's end, beside the journal and behind the item's page alike.
TEST_F(RemoteChanges, AnItemChangedElsewhereShowsItsNewCostOnTheOrderCard)
{
    // Brings order 17 and item 100 up as the current ones, since the card lists the items of the
    // open order.
    TFrORDER &tab = *FVisible;
    tab.vtaWO_ORDERS()->ReloadFromList();
    tab.vtaWO_ORDERS()->SelectByID(17);
    tab.SetCurOrderID(17);
    tab.SetCurItemID(100);
    // The element is looked up on each call, because a refresh may rebuild the card and an element
    // kept from before would be stale.
    const auto cost = [&tab] { return tab.paORDER_CARD()->ElementById(QStringLiteral("cost_item_100")).Text().simplified(); };
    // The total grows with each pass, to 2500 at level 0 and 4000 at level 2, so a text left from
    // the first pass can't satisfy the second.
    double total = 1000;
    for (const int level : {0, 2}) {
        SCOPED_TRACE(level);
        tab.SetNavLevel(level);
        // The card is drawn with the old cost first, so the check afterwards shows that the flush
        // itself redrew it.
        tab.UpdateOrderItemsAndCard();
        const QString before = cost();
        total += 1500;
        Publish("WO_PRODUCTION", TkvtChangeAction::caUpdate, {{"ID", 100}, {"PARENT_ID", 17}, {"NAME", "Визитки"}, {"RET_TOTAL_COST", total}});
        // The order's sum changes together with its item's cost, so both messages are sent before
        // the single flush.
        Publish("WO_ORDERS", TkvtChangeAction::caUpdate,
                {{"ID", 17}, {"STATUS_ID", 5}, {"ADDED", Rtl::EncodeDate(2026, 3, 1)}, {"DELETED", false}, {"RETAIL_SUM", total}});
        tab.FlushDirtyTables();
        // Only the start is compared, as the element's text may go on after the number.
        EXPECT_TRUE(cost().startsWith(QString::number(total))) << before.toStdString() << " -> " << cost().toStdString();
    }
}

// Polling hands a cycle's new orders to the bus one message each: every tab takes them all, and
// the views over its list hear of them once, not once a row.
TEST_F(RemoteChanges, ManyRowsOfOneCycleWakeTheTabsViewsOnce)
{
    // The module is a local object behind a global pointer. The guard below is destroyed before it
    // and clears the pointer, even when the test is left early.
    TDMA dma;
    DMA = &dma;
    const struct TForget {
        ~TForget() { DMA = nullptr; }
    } forget;
    TkvtChangeDelta delta;
    // The delta holds ids and change types but no fields, so the rows must be in the proxy list
    // before it is handled.
    for (int id = 40; id < 70; ++id) {
        AddRow(DMM->kvtWO_ORDERS_Proxy, {{"ID", id}, {"STATUS_ID", 5}, {"ADDED", Rtl::EncodeDate(2026, 5, 1)}});
        delta.Items.push_back({id, TkvtChangeType::dctInsert, {}});
    }
    int visible = 0, hidden = 0;
    // The counters start after the tabs are filled, so they count notifications from this delta
    // alone.
    FVisible->kvtWO_ORDERS()->SetOnDataChanged([&](QObject *) { ++visible; });
    FHidden->kvtWO_ORDERS()->SetOnDataChanged([&](QObject *) { ++hidden; });
    dma.HandleTableChanged(nullptr, QStringLiteral("WO_ORDERS"), delta);
    // Thirty new orders, 40 to 69, and order 17 that was there before.
    EXPECT_EQ(FVisible->kvtWO_ORDERS()->Count(), 31);
    EXPECT_EQ(FHidden->kvtWO_ORDERS()->Count(), 31);
    EXPECT_EQ(visible, 1);
    EXPECT_EQ(hidden, 1);
    // A single notification comes from holding events back during the copying; they must be
    // released afterwards or later changes would go unseen.
    EXPECT_FALSE(FVisible->kvtWO_ORDERS()->EventsSuspended());
    EXPECT_FALSE(FVisible->HasWOChanges()) << "a copy is no change of the tab";
}

// While a save runs the tab's rows must not change under it, so messages are noted by table and id
// and nothing is copied.
TEST_F(RemoteChanges, SavingTabMarksWithoutCopying)
{
    FVisible->SetFSaveInProgress(true);
    Publish("WO_ORDERS", TkvtChangeAction::caUpdate, {{"ID", 17}, {"COMMENT", "новое"}});
    Publish("WO_PRODUCTION", TkvtChangeAction::caInsert, {{"ID", 102}, {"PARENT_ID", 17}});
    EXPECT_EQ(Row(FVisible->kvtWO_ORDERS(), 17)->GetStr(QStringLiteral("COMMENT")), u"старое");
    EXPECT_EQ(Row(FVisible->kvtWO_PROD(), 102), nullptr);
    EXPECT_EQ(FVisible->FDirtyTables(), (QStringList{"WO_ORDERS", "WO_PRODUCTION"}));
    // An insert is noted by its id even though the tab has no such row yet; that id is all a later
    // read needs.
    EXPECT_EQ(FVisible->SkippedChanges().value(QStringLiteral("WO_PRODUCTION")), QSet<qint64>{102});
    // A later change of the row that is copied makes the skipped one moot.
    FVisible->SetFSaveInProgress(false);
    Publish("WO_ORDERS", TkvtChangeAction::caUpdate, {{"ID", 17}, {"COMMENT", "новее"}});
    // The newer copy brings the row up to date, so its id is dropped, and the table's entry
    // disappears once no ids are left in it.
    EXPECT_FALSE(FVisible->SkippedChanges().contains(QStringLiteral("WO_ORDERS")));
}

// With the real server: a second session writes, polling publishes, the tab copies.
class RemoteChangesServer : public ModelTest::TDMATwoSessionsTest {
protected:
    void SetUp() override
    {
        TDMATwoSessionsTest::SetUp();
        // A skip or a fatal failure in the base setup leaves just that function, so it has to be
        // asked for here before the server is used.
        if (IsSkipped() || HasFatalFailure())
            return;
        gPrimary.P = 2;
        // The order must pass the tab's own filter on status, or remote changes to it would remove
        // it; FIRST 1 with ORDER BY makes the choice repeatable.
        FOrder = Scalar(QStringLiteral("SELECT FIRST 1 ID FROM WO_ORDERS WHERE STATUS_ID BETWEEN 5 AND 10 "
                                       "AND BLOCK_RECALC_FL = FALSE AND DELETED = FALSE ORDER BY ID"));
        ASSERT_GT(FOrder, 0) << "the demo shop has an order in work";
        FFrame = std::make_unique<TFrORDER>();
        FOrders.Current = FFrame.get();
        gOrders.FrORDERS = &FOrders;
        // The period is wide enough that the date of the order found doesn't matter.
        FFrame->SetStartPeriod(Rtl::EncodeDate(2000, 1, 1));
        FFrame->SetEndPeriod(Rtl::EncodeDate(2100, 1, 1));
        LoadRows(FFrame->kvtWO_ORDERS(), QStringLiteral("SELECT * FROM WO_ORDERS WHERE ID = ?"));
        LoadRows(FFrame->kvtWO_PAYMENTS(), QStringLiteral("SELECT * FROM WO_PAYMENTS WHERE PARENT_ID = ?"));
        FFrame->vtaWO_ORDERS()->RefreshFromList();
        Pump();
        FFrame->vtaWO_ORDERS()->SelectByID(FOrder);
        ASSERT_NE(FFrame->GetCurrentOrderRecord(), nullptr);
        FFrame->SetCurOrderID(FOrder);
    }
    void TearDown() override
    {
        Pump();
        gOrders = TOrdersServices();
        // The tab goes before the base takes down the sessions and the data module it uses.
        FFrame.reset();
        TDMATwoSessionsTest::TearDown();
    }
    void LoadRows(TkvtDataList *AList, const QString &ASQL)
    {
        // The one parameter is always the chosen order's id, so each statement passed in must have
        // exactly one placeholder.
        const Json::Value rows = Rows(ASQL, {Rtl::TVariant(FOrder)});
        AList->LoadFromJSONArray(&rows);
    }
    TkvtDataRecord *Order() const { return FFrame->kvtWO_ORDERS()->FindByField(QStringLiteral("ID"), FOrder); }
    // Lies above every id in the table, so an insert can't collide, and COALESCE covers a table
    // without payments.
    qint64 NewPaymentID() { return Scalar(QStringLiteral("SELECT COALESCE(MAX(ID), 0) + 1000 FROM WO_PAYMENTS")); }

    qint64 FOrder = 0;
    std::unique_ptr<TFrORDER> FFrame;
    ModelTest::TTestOrders FOrders;
};

TEST_F(RemoteChangesServer, PaymentsFromElsewhereUpdateTheSums)
{
    // A fixed sum makes the expected balance known. Set silently and then accepted, it leaves the
    // tab with no changes, which the last check depends on.
    Order()->SetFieldSilent(QStringLiteral("RETAIL_SUM"), TFieldValue(500.0));
    FFrame->kvtWO_ORDERS()->AcceptAllChanges();
    // Scalar() gives a whole number, so the sum is fetched in hundredths and divided: 650.5 would
    // come as 65050.
    const double before = Scalar(QStringLiteral("SELECT CAST(COALESCE(SUM(PAYMENT_SUM), 0) * 100 AS BIGINT) "
                                                "FROM WO_PAYMENTS WHERE PARENT_ID = ?"),
                                 {Rtl::TVariant(FOrder)}) / 100.0;
    Write(QStringLiteral("INSERT INTO WO_PAYMENTS (ID, PARENT_ID, PAYMENT_SUM) VALUES (?, ?, ?)"),
          {Rtl::TVariant(NewPaymentID()), Rtl::TVariant(FOrder), Rtl::TVariant(650.0)});
    // The write was made in the other session; the tab's client has to pick it up by polling
    // before the sums can follow.
    ASSERT_TRUE(CatchUp());
    FDMA->HandlePollingCycleComplete(nullptr);
    EXPECT_DOUBLE_EQ(Order()->GetFloat(QStringLiteral("PAYMENT_SUM")), before + 650.0);
    // Overpaid: the balance goes below zero.
    EXPECT_DOUBLE_EQ(Order()->GetFloat(QStringLiteral("BALANCE_SUM")), 500.0 - before - 650.0);
    EXPECT_FALSE(FFrame->HasWOChanges()) << "the sums follow the server, they are not this tab's edit";
}

TEST_F(RemoteChangesServer, LocalEditWinsAndTheOtherFieldsArriveAfterTheSave)
{
    // SetField, unlike the silent variant, marks the row as edited, and that makes the tab hold
    // back the remote change.
    Order()->SetField(QStringLiteral("DELIVERY_ADDRESS"), QStringLiteral("наш адрес"));
    // The other session changes a different column, so both values can survive in the end.
    Write(QStringLiteral("UPDATE WO_ORDERS SET COMMENT = ? WHERE ID = ?"),
          {Rtl::TVariant(QStringLiteral("от другого")), Rtl::TVariant(FOrder)});
    ASSERT_TRUE(CatchUp());
    // Marked and refreshed at the cycle's end, the change itself waits for the save.
    EXPECT_NE(Order()->GetStr(QStringLiteral("COMMENT")), u"от другого");
    EXPECT_TRUE(FFrame->FDirtyTables().isEmpty());
    ASSERT_TRUE(FFrame->SkippedChanges().value(QStringLiteral("WO_ORDERS")).contains(FOrder));

    // The tab's save: its edit reaches the server and its lists are accepted.
    FFrame->SetFSaveInProgress(true);
    // This write plays the part of the tab's save. The address has to be on the server before the
    // row is read again, or the re-read would bring back the old one.
    Write(QStringLiteral("UPDATE WO_ORDERS SET DELIVERY_ADDRESS = ? WHERE ID = ?"),
          {Rtl::TVariant(QStringLiteral("наш адрес")), Rtl::TVariant(FOrder)});
    // Accepting comes before SaveEnded(): a row still marked as edited would make the tab hold the
    // change back once more.
    FFrame->kvtWO_ORDERS()->AcceptAllChanges();
    FFrame->SaveEnded(true, QString());
    // The re-read is answered asynchronously, so the main queue is pumped until no skipped ids are
    // left.
    ASSERT_TRUE(ThreadingTest::PumpMainUntil([&] { return FFrame->SkippedChanges().isEmpty(); }));
    EXPECT_EQ(Order()->GetStr(QStringLiteral("COMMENT")), u"от другого");
    EXPECT_EQ(Order()->GetStr(QStringLiteral("DELIVERY_ADDRESS")), u"наш адрес");
    EXPECT_FALSE(FFrame->HasWOChanges());
}

// Read in lists of up to 1000 ids, 2500 skipped rows need three requests: 1000, 1000 and 500. The
// skipped set must be empty only after the answers, also for ids that return no row.
TEST_F(RemoteChangesServer, SkippedRowsAreReadAgainInListsOfAThousand)
{
    // A save ran while 2,500 rows changed elsewhere: one of them is a new payment of this order,
    // the others are gone.
    const qint64 payment = NewPaymentID();
    Write(QStringLiteral("INSERT INTO WO_PAYMENTS (ID, PARENT_ID, PAYMENT_SUM) VALUES (?, ?, ?)"),
          {Rtl::TVariant(payment), Rtl::TVariant(FOrder), Rtl::TVariant(5.0)});
    FFrame->SetFSaveInProgress(true);
    // The list stays empty on purpose: during a save the tab notes the id and doesn't take a row
    // from the source.
    TkvtDataList source;
    // Both ends are included, so the loop gives exactly 2500 ids, the new payment being the last.
    for (qint64 id = payment - 2499; id <= payment; ++id)
        DMM->EntityBus()->Notify(QStringLiteral("WO_PAYMENTS"), id, TkvtChangeAction::caInsert, nullptr, &source);
    ASSERT_EQ(FFrame->SkippedChanges().value(QStringLiteral("WO_PAYMENTS")).size(), 2500);
    FFrame->SaveEnded(true, QString());
    ASSERT_TRUE(ThreadingTest::PumpMainUntil([&] { return FFrame->SkippedChanges().isEmpty(); }))
        << "every part of the re-read was answered";
    // An ASSERT, because the row is used in the next check.
    ASSERT_NE(FFrame->kvtWO_PAYMENTS()->FindByField(QStringLiteral("ID"), payment), nullptr);
    EXPECT_DOUBLE_EQ(FFrame->kvtWO_PAYMENTS()->FindByField(QStringLiteral("ID"), payment)->GetFloat(
                         QStringLiteral("PAYMENT_SUM")),
                     5.0);
    EXPECT_FALSE(FFrame->HasWOChanges());
}

// Another user's new order and its item come in the wrong order (the item first, under a parent
// the tab does not hold yet): once the order is copied the item is read again and shown.
TEST_F(RemoteChangesServer, AnItemThatCameBeforeItsOrderIsShownOnceTheOrderComes)
{
    // The chosen order is excluded so that the tab holds neither the order found nor its item; the
    // status range keeps that order within the tab's filter.
    const Json::Value found = Rows(QStringLiteral(
        "SELECT FIRST 1 p.ID, p.PARENT_ID FROM WO_PRODUCTION p JOIN WO_ORDERS o ON o.ID = p.PARENT_ID "
        "WHERE p.DELETED = FALSE AND o.DELETED = FALSE AND o.STATUS_ID BETWEEN 5 AND 10 AND o.ID <> ? ORDER BY p.ID"),
                                   {Rtl::TVariant(FOrder)});
    ASSERT_TRUE(found.IsArray() && found.Count() == 1) << "the demo shop has a second order in work with an item";
    const qint64 item = found.At(0).At(0).AsInt64();
    const qint64 order = found.At(0).At(1).AsInt64();
    TkvtDataList items;
    // The tab's schema is copied before loading, so the source lists have the same fields as the
    // lists the rows are copied into.
    items.CopySchemaFrom(FFrame->kvtWO_PROD());
    const Json::Value itemRows = Rows(QStringLiteral("SELECT * FROM WO_PRODUCTION WHERE ID = ?"), {Rtl::TVariant(item)});
    items.LoadFromJSONArray(&itemRows);
    TkvtDataList orders;
    orders.CopySchemaFrom(FFrame->kvtWO_ORDERS());
    const Json::Value orderRows = Rows(QStringLiteral("SELECT * FROM WO_ORDERS WHERE ID = ?"), {Rtl::TVariant(order)});
    orders.LoadFromJSONArray(&orderRows);

    // The item is announced first and finds no parent in the tab, so it can't be copied now and
    // must not be lost either.
    DMM->EntityBus()->Notify(QStringLiteral("WO_PRODUCTION"), item, TkvtChangeAction::caInsert, nullptr, &items);
    ASSERT_EQ(FFrame->kvtWO_PROD()->FindByField(QStringLiteral("ID"), item), nullptr) << "no parent yet";
    DMM->EntityBus()->Notify(QStringLiteral("WO_ORDERS"), order, TkvtChangeAction::caInsert, nullptr, &orders);
    ASSERT_NE(FFrame->kvtWO_ORDERS()->FindByField(QStringLiteral("ID"), order), nullptr);
    // Copying the order doesn't bring the item by itself; the end of the cycle lets the tab ask
    // for it again.
    FDMA->HandlePollingCycleComplete(nullptr);
    // The item comes back from the server in a later main-queue call, so the test waits for the
    // row and not for a fixed time.
    EXPECT_TRUE(ThreadingTest::PumpMainUntil(
        [&] { return FFrame->kvtWO_PROD()->FindByField(QStringLiteral("ID"), item) != nullptr; }))
        << "the item is read again once its order is there";
    EXPECT_FALSE(FFrame->HasWOChanges());
}

} // namespace
