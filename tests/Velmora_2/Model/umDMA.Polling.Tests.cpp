// Polling registration and table-change handling with two clients of the real data server: one
// writes, the other polls.

#include "DMAServerSupport.h"

#include "Velmora_2/Model/uaSectionsServices.h"
#include "Velmora_2/Model/umDMM.h"

#include "TovrinUtils/Components/kvtClient/kvtClient.Polling.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.EntityBus.h"
#include "TovrinUtils/Components/kvtControls/kvtSpeedButton.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.SQL.h"

using namespace ModelTest;
using ThreadingTest::PumpMainUntil;

namespace {

// What the entity bus delivered: "TABLE id action", the source list, and how many rows the
// source held at that moment.
class TBusRecorder : public QObject {
public:
    void OnChange(const TkvtEntityChangeInfo &AInfo)
    {
        // Indexed by the numeric value of the action, so the order must follow that of the
        // enumeration.
        static const char *const actions[] = {"insert", "update", "delete"};
        Lines << QStringLiteral("%1 %2 %3").arg(AInfo.TableName).arg(AInfo.RecordID).arg(QLatin1String(actions[int(AInfo.Action)]));
        Sources << AInfo.SourceDataList;
        // Counted during the delivery, since the proxy lists are empty again once the change has
        // been handled. A change without a source list gives -1.
        SourceRows << (AInfo.SourceDataList ? AInfo.SourceDataList->Count() : -1);
    }
    // The three lists grow together, so one index gives the line, source and row count of the same
    // delivery.
    QStringList Lines;
    QList<TkvtDataList *> Sources;
    QList<int> SourceRows;
};

// Joins two clients: Write changes the server through FWriter, and CatchUp lets the module's
// polling take the change in, which then shows in FBus or in the order tabs. Polling stays
// disabled, so changes arrive just when a test asks for them.
class DMAPolling : public TDMAModuleTest {
protected:
    void SetUp() override
    {
        TDMAModuleTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // Subscribed after the base SetUp, because the bus belongs to the module.
        DMM->EntityBus()->Subscribe(TkvtEntityChangeHandler(&FBus, &TBusRecorder::OnChange));
        FWriter = Connect();
        gPrimary.P = 2;
        gOrders.FrORDERS = &FOrders;
    }
    void TearDown() override
    {
        // The second client is dropped first, before the base fixture takes its own parts down.
        FWriter.reset();
        TDMAModuleTest::TearDown();
    }

    // The polling client brought up to the server's state of every registered table.
    bool CatchUp()
    {
        bool done = false;
        // Returns before the server has answered, and the callback tells when the tables are up to
        // date. Only the tables of FTables are asked for.
        FDMA->FPolling()->AdvanceVersions(FTables, [&] { done = true; });
        return PumpMainUntil([&] { return done; });
    }
    // An assertion may only stand in a void function, and a failing one ends Write and not the
    // test that called it. A reply without a "success" field counts as a failure too.
    void Write(const QString &ASQL, const TSQLParams &AParams = {})
    {
        const Json::Value reply = FWriter->ExecuteSQL(ASQL, AParams);
        const Json::Value *success = reply.Find("success");
        ASSERT_TRUE(success && success->AsBool()) << ASQL.toStdString();
    }
    // The order matters: the tables are registered, then brought up to date, and then the recorder
    // is cleared. After that, FBus holds just what the test itself writes.
    void StartPolling()
    {
        FDMA->InitPolling();
        ASSERT_NE(FDMA->FPolling(), nullptr);
        ASSERT_TRUE(CatchUp());
        FBus.Lines.clear();
        FBus.Sources.clear();
        FBus.SourceRows.clear();
    }

    // A test that writes to some other table must add it here, or CatchUp will not bring the
    // change in.
    const QStringList FTables{"BK_DOCS_1_SCH", "BK_DOCS_1_SCH_ITEMS", "WO_ORDERS", "WO_MESSAGES", "WO_LABELS",
                              "WO_PRODUCTION_COMP_PERFO"};
    std::unique_ptr<TSQLRestClient> FWriter;
    TBusRecorder FBus;
    TTestOrders FOrders;
};

TEST_F(DMAPolling, Init_RegistersTheTablesDisabledWithTheirPrioritiesAndOptions)
{
    FDMA->InitPolling();
    TkvtPolling *polling = FDMA->FPolling();
    ASSERT_NE(polling, nullptr);
    // Registering does not start the cycles, so the tests can advance the versions themselves at a
    // known moment.
    EXPECT_FALSE(polling->Enabled());
    // Has to be changed along with the registration whenever a table is added or removed.
    EXPECT_EQ(polling->SubscriptionCount(), 59);
    EXPECT_EQ(polling->BaseInterval(), 6000);
    EXPECT_EQ(polling->MaxInterval(), 60000);
    struct TCase {
        const char *Table;
        TkvtDataList *List;
        int Priority;
    };
    // The first name is in lower case, which shows that bindings are found whatever the case.
    // WO_ORDERS is bound to its proxy list, and some lists have shorter names than their tables,
    // so each pair is checked by pointer.
    for (const TCase &c : {TCase{"bk_docs_1_sch", DMM->kvtBK_DOCS_1_SCH, 10}, TCase{"WO_ORDERS", DMM->kvtWO_ORDERS_Proxy, 0},
                           TCase{"WO_PRODUCTION_COMP_PERFO", DMM->kvtWO_PROD_COMP_PERFO, 10},
                           TCase{"HB_COMMON_BIND", DMM->kvtHB_COMMON_BIND, 30},
                           TCase{"HB_PRODUCTION_FOLDERS", DMM->kvtHB_PRODUCTION_FO, 10},
                           TCase{"HB_PRICE_14_TPRESS", DMM->kvtHB_PRICE_14_TPRESS, 10}}) {
        const TkvtTableBinding *binding = polling->FindBinding(QString::fromLatin1(c.Table));
        ASSERT_NE(binding, nullptr) << c.Table;
        EXPECT_EQ(binding->DataList, c.List) << c.Table;
        EXPECT_EQ(binding->SavePriority, c.Priority) << c.Table;
        EXPECT_EQ(binding->KeyFieldName, u"ID");
    }
    // These two tables are not registered, and the lookup answers null for them instead of
    // failing.
    EXPECT_EQ(polling->FindBinding(QStringLiteral("HB_PRICE_5")), nullptr);
    EXPECT_EQ(polling->FindBinding(QStringLiteral("WO_PRODUCTION_PRIORITY")), nullptr);
    EXPECT_EQ(GetDataListSQL(DMM->kvtHB_OUR_COMPANIES)->GetBlobFieldNames(),
              (QStringList{"firm_logo", "firm_stamp", "director_sign"}));
}

TEST_F(DMAPolling, Init_AnEditOfASavedListShowsOnTheSaveButtonAtOnce)
{
    FDMA->InitPolling();
    TkvtSpeedButton save;
    // Disabled by hand, so that it can only be enabled by the edit below.
    save.setEnabled(false);
    DMM->FActPOST_TOOL = &save;
    DMM->kvtHB_PROD_COMP->Add();
    EXPECT_TRUE(save.isEnabled()) << "not only at the end of the next polling cycle";
    // The button is a local of this test, so the module must let go of it before it is destroyed.
    DMM->FActPOST_TOOL = nullptr;
}

// A table first seen by a cycle would take what others saved before it as known: the versions
// are read at once, and an order saved before polling is on comes as an insert.
TEST_F(DMAPolling, Init_ReadsTheVersionsAtOnceSoAnOrderSavedBeforeTheFirstCycleComesAsAnInsert)
{
    FDMA->InitPolling();
    TkvtPolling *polling = FDMA->FPolling();
    ASSERT_NE(polling, nullptr);
    EXPECT_FALSE(polling->Enabled());
    // The version must be known before the order is inserted. If it were read afterwards, the
    // insert would already be part of it and would not be reported.
    EXPECT_TRUE(PumpMainUntil([&] { return polling->GetCurrentVersion(QStringLiteral("WO_ORDERS")) > 0; }))
        << "the version the lists load at, known before any cycle";
    Write(QStringLiteral("INSERT INTO WO_ORDERS (STATUS_ID) VALUES (5)"));
    // The order just inserted has the highest id, as ids are given in ascending order.
    const qint64 order = Scalar(QStringLiteral("SELECT MAX(ID) FROM WO_ORDERS"));
    ASSERT_TRUE(CatchUp());
    // Asks whether the line is among those delivered, so other changes in the same round do no
    // harm.
    EXPECT_TRUE(FBus.Lines.contains(QStringLiteral("WO_ORDERS %1 insert").arg(order))) << FBus.Lines.join(u',').toStdString();
}

// The scope mark is the client's on all four kinds: new documents of each kind save.
TEST_F(DMAPolling, Save_NewDocumentsOfEveryKindLeaveTheScopeMarkOut)
{
    StartPolling();
    TkvtDataList *const headers[] = {DMM->kvtBK_DOCS_1_SCH, DMM->kvtBK_DOCS_2_ACT, DMM->kvtBK_DOCS_3_NAK,
                                     DMM->kvtBK_DOCS_4_FAC};
    // Counts down across the four lists: the bill gets -1, the act -2, the waybill -3 and the last
    // kind -4, so no two new documents share an id.
    qint64 temporary = -1;
    for (TkvtDataList *list : headers) {
        list->Add({QStringLiteral("ID"), QStringLiteral("STATUS_ID"), QStringLiteral("OUR_COMPANY_ID")},
                  {temporary--, 1, 1});
        // Marked after being added and before the save, so each new row carries the client's own
        // field when it is sent.
        FDMA->MarkScope(list, TDMA::TScopeParams());
    }
    bool done = false;
    bool ok = false;
    QString error;
    // The callback comes once for the whole save, so a failure in any of the four tables shows in
    // this one flag and error text.
    FDMA->FPolling()->SaveAll([&](bool ASuccess, const QString &AError) {
        done = true;
        ok = ASuccess;
        error = AError;
    });
    ASSERT_TRUE(PumpMainUntil([&] { return done; }));
    EXPECT_TRUE(ok) << error.toStdString();
    for (TkvtDataList *list : headers) {
        SCOPED_TRACE(list->TableName().toStdString());
        // The saved document must still be the same single row, with its temporary id replaced and
        // not a second copy beside it.
        ASSERT_EQ(list->Count(), 1);
        const TkvtDataRecord *row = list->GetItem(0);
        const qint64 id = row->GetField(QStringLiteral("ID")).AsInt64();
        EXPECT_GT(id, 0);
        // The mark is not sent to the server, but it has to survive the save on the client, or the
        // new document would drop out of its grid.
        EXPECT_TRUE(row->GetField(QStringLiteral("IN_SCOPE")).AsBoolean());
        EXPECT_EQ(Scalar(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE ID = ?").arg(list->TableName()), {Rtl::TVariant(id)}), 1);
    }
}

TEST_F(DMAPolling, Changes_ReachTheBusWithTheProxyAsSourceThenTheProxyIsEmpty)
{
    StartPolling();
    const qint64 order = Scalar(QStringLiteral("SELECT FIRST 1 ID FROM WO_ORDERS WHERE BLOCK_RECALC_FL = FALSE ORDER BY ID"));
    const qint64 message = Scalar(QStringLiteral("SELECT FIRST 1 ID FROM WO_MESSAGES ORDER BY ID"));
    const qint64 label = Scalar(QStringLiteral("SELECT FIRST 1 ID FROM WO_LABELS ORDER BY ID"));
    ASSERT_GT(message, 0) << "the demo shop has order messages";
    ASSERT_GT(label, 0) << "the demo shop has labels";
    Write(QStringLiteral("UPDATE WO_ORDERS SET COMMENT = ? WHERE ID = ?"), {Rtl::TVariant(QStringLiteral("от другого")), Rtl::TVariant(order)});
    Write(QStringLiteral("DELETE FROM WO_MESSAGES WHERE ID = ?"), {Rtl::TVariant(message)});
    // Writes the label with its own id, so no value changes. It is there to show that a write to
    // this table gives no line on the bus.
    Write(QStringLiteral("UPDATE WO_LABELS SET ID = ID WHERE ID = ?"), {Rtl::TVariant(label)});
    ASSERT_TRUE(CatchUp());

    QStringList lines = FBus.Lines;
    // The tables may be delivered in either order, so a sorted copy is compared.
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (QStringList{QStringLiteral("WO_MESSAGES %1 delete").arg(message),
                                  QStringLiteral("WO_ORDERS %1 update").arg(order)}))
        << "labels are not published";
    // Goes through the recorder's own list and not the sorted copy, whose positions no longer fit
    // Sources and SourceRows.
    for (qsizetype i = 0; i < FBus.Lines.size(); ++i) {
        const bool orders = FBus.Lines[i].startsWith(u"WO_ORDERS");
        EXPECT_EQ(FBus.Sources[i], orders ? DMM->kvtWO_ORDERS_Proxy : DMM->kvtWO_MESSAGES_Proxy);
        if (orders) {
            EXPECT_EQ(FBus.SourceRows[i], 1) << "the subscribers read the polled row from the proxy";
        }
    }
    // The proxies carry the polled rows just for the time of the delivery. Rows left behind would
    // mix with those of the next change.
    EXPECT_EQ(DMM->kvtWO_ORDERS_Proxy->Count(), 0);
    EXPECT_EQ(DMM->kvtWO_MESSAGES_Proxy->Count(), 0);
}

TEST_F(DMAPolling, Bills_RepaintTheirOrdersTabAndADeletedOneEveryTab)
{
    // Both bills need an order: the first to find its tab, the second to be deleted later on.
    const Json::Value bills = Rows(QStringLiteral("SELECT FIRST 2 ID, ORDER_ID FROM BK_DOCS_1_SCH WHERE ORDER_ID > 0 ORDER BY ID"));
    ASSERT_EQ(bills.Count(), 2);
    const qint64 changed = bills.At(0).At(0).AsInt64();
    const qint64 changedOrder = bills.At(0).At(1).AsInt64();
    const qint64 deleted = bills.At(1).At(0).AsInt64();
    // Two open tabs with a current row: one shows the changed bill's order, the other some other.
    TTestOrderTab first;
    TTestOrderTab second;
    for (TTestOrderTab *tab : {&first, &second}) {
        tab->AttachGrid();
        // Adding 100000 gives the second tab an order id other than the changed bill's, so it must
        // stay untouched by the first change.
        AddRow(tab->kvtWO_ORDERS(), {{"ID", TFieldValue(qint64(tab == &first ? changedOrder : changedOrder + 100000))}});
        tab->vtaWO_ORDERS()->RefreshFromList();
        tab->vtaWO_ORDERS()->SelectByID(tab == &first ? changedOrder : changedOrder + 100000);
        ASSERT_NE(tab->vtaWO_ORDERS()->CurrentRecord(), nullptr);
    }
    first.OrderID = changedOrder;
    second.OrderID = changedOrder + 100000;
    FOrders.Current = &first;
    FOrders.Others = {&second};
    StartPolling();
    // The rows hold just the id and the order. That is enough to match a bill to a tab and to have
    // the second bill in the list before it is deleted.
    DMM->kvtBK_DOCS_1_SCH->LoadFromJSONArray(&bills);

    Write(QStringLiteral("UPDATE BK_DOCS_1_SCH SET RETAIL_SUM = RETAIL_SUM + 1 WHERE ID = ?"), {Rtl::TVariant(changed)});
    ASSERT_TRUE(CatchUp());
    EXPECT_EQ(first.Calls, QStringList{"order card"});
    // The second tab is open and has a current row too, so it is the order that keeps it from
    // being repainted.
    EXPECT_TRUE(second.Calls.isEmpty());

    first.Calls.clear();
    // The positions point to the bill, so they are deleted before it.
    Write(QStringLiteral("DELETE FROM BK_DOCS_1_SCH_ITEMS WHERE PARENT_ID = ?"), {Rtl::TVariant(deleted)});
    Write(QStringLiteral("DELETE FROM BK_DOCS_1_SCH WHERE ID = ?"), {Rtl::TVariant(deleted)});
    ASSERT_TRUE(CatchUp());
    EXPECT_EQ(DMM->kvtBK_DOCS_1_SCH->FindByField(QStringLiteral("ID"), deleted), nullptr);
    EXPECT_EQ(first.Calls, QStringList{"order card"});
    // A deletion is not narrowed down to the bill's order: the tab with the made-up order id is
    // repainted as well.
    EXPECT_EQ(second.Calls, QStringList{"order card"});
}

} // namespace

namespace {

// The storage section on one of its cards, recording the device selections.
class TTestStorage final : public IFrSTORAGE {
public:
    int PageControl1ActivePageIndex() const override { return Page; }
    TkvtVTAdapter *vtaHB_STORAGE() const override { return nullptr; }
    TkvtVTAdapter *vtaHB_STORAGE_FO() const override { return nullptr; }
    qint64 FPendingFolderID() const override { return 0; }
    void SetFPendingFolderID(qint64) override {}
    void SelectDevices(TkvtDataRecord *) override { ++Selections; }
    void InitDevicesTree() override {}
    void InitStorageGrid() override {}
    // The devices card is number 1, so a test starts away from it and has to switch.
    int Page = 0;
    int Selections = 0;
};

// Hands made-up changes straight to the module's handlers, without a server or a running polling.
// One tab showing order 7 and a storage section that counts its calls are enough to see who is
// told about a change.
class DMATableChanges : public TModelFixture {
protected:
    void SetUp() override
    {
        TModelFixture::SetUp();
        FModule = std::make_unique<TDMM>();
        DMM = FModule.get();
        gSections.FrSTORAGE = &FStorage;
        gOrders.FrORDERS = &FOrders;
        FTab.AttachGrid();
        AddRow(FTab.kvtWO_ORDERS(), {{"ID", TFieldValue(qint64(7))}});
        FTab.vtaWO_ORDERS()->RefreshFromList();
        FTab.vtaWO_ORDERS()->SelectByID(7);
        // The tab's own order id is set along with the selected row, so both name order 7.
        FTab.OrderID = 7;
        FOrders.Current = &FTab;
    }
    void TearDown() override
    {
        gOrders = TOrdersServices();
        gSections = TSectionsServices();
        // The global is cleared before the module is destroyed, so that it never points to a dead
        // one.
        DMM = nullptr;
        FModule.reset();
        TModelFixture::TearDown();
    }
    // A change of a single row, an update unless said otherwise. The table name is taken as
    // written, so a case can pass it in lower case.
    static TkvtChangeDelta Delta(const char *ATable, qint64 AID, TkvtChangeType AType = TkvtChangeType::dctUpdate)
    {
        TkvtChangeDelta delta;
        delta.TableName = QString::fromLatin1(ATable);
        delta.Items << TkvtChangeItem{AID, AType, {}};
        return delta;
    }

    std::unique_ptr<TDMM> FModule;
    TDMA FDMA;
    TTestStorage FStorage;
    TTestOrders FOrders;
    TTestOrderTab FTab;
};

TEST_F(DMATableChanges, OnlyTheBillTableRepaintsOrderTabs)
{
    gPrimary.P = 2;
    // Three bills: one of the tab's order 7, one with order 0 and one without the field. The last
    // two belong to no order and must not repaint a tab.
    Load(DMM->kvtBK_DOCS_1_SCH, R"([{"ID": 1, "ORDER_ID": 7}, {"ID": 2, "ORDER_ID": 0}, {"ID": 3}])");
    // This position belongs to bill 1 and so to order 7, yet a change to it alone must not repaint
    // the tab.
    Load(DMM->kvtBK_DOCS_1_SCH_ITEMS, R"([{"ID": 1, "PARENT_ID": 1}])");
    struct TCase {
        const char *Name;
        TkvtChangeDelta Delta;
        int Cards;
    };
    // Bill 99 is not in the list, so a deletion repaints the tab even when its order cannot be
    // looked up.
    const std::vector<TCase> cases = {
        {"ABillOfTheTabsOrder", Delta("bk_docs_1_sch", 1), 1},
        {"ABillPosition", Delta("BK_DOCS_1_SCH_ITEMS", 1), 0},
        {"ABillWithOrderZero", Delta("BK_DOCS_1_SCH", 2), 0},
        {"ABillWithoutAnOrder", Delta("BK_DOCS_1_SCH", 3), 0},
        {"ADeletedBill", Delta("BK_DOCS_1_SCH", 99, TkvtChangeType::dctDelete), 1},
    };
    for (const TCase &c : cases) {
        // The tab is shared by the cases, so the entries of the one before have to go first.
        FTab.Calls.clear();
        FDMA.HandleTableChanged(nullptr, c.Delta.TableName, c.Delta);
        EXPECT_EQ(FTab.Calls.count(QStringLiteral("order card")), c.Cards) << c.Name;
    }
    gPrimary.P = 4;
    FTab.Calls.clear();
    FDMA.HandleTableChanged(nullptr, QStringLiteral("BK_DOCS_1_SCH"), Delta("BK_DOCS_1_SCH", 1));
    EXPECT_TRUE(FTab.Calls.isEmpty()) << "only while the orders section is on screen";
}

TEST_F(DMATableChanges, BindingsReselectDevicesOnlyOnTheDevicesCard)
{
    FDMA.HandleTableChanged(nullptr, QStringLiteral("HB_COMMON_BIND"), Delta("HB_COMMON_BIND", 1));
    // The section is on card 0 here, so the change of bindings has nothing to select again.
    EXPECT_EQ(FStorage.Selections, 0);
    FStorage.Page = 1;
    FDMA.HandleTableChanged(nullptr, QStringLiteral("HB_COMMON_BIND"), Delta("HB_COMMON_BIND", 1));
    FDMA.HandleTableChanged(nullptr, QStringLiteral("HB_STORAGE"), Delta("HB_STORAGE", 1));
    // Of the three changes just the second counts: the first came on the wrong card and the third
    // is of another table.
    EXPECT_EQ(FStorage.Selections, 1);
}

TEST_F(DMATableChanges, CycleEndOutsideTheOrdersRefreshesTheSaveButtonOnly)
{
    TkvtSpeedButton save;
    DMM->FActPOST_TOOL = &save;
    gPrimary.P = 4;
    // InitPolling was not called in this fixture, so the handler has to manage without a polling
    // object.
    FDMA.HandlePollingCycleComplete(nullptr);
    EXPECT_FALSE(save.isEnabled()) << "nothing to save without polling";
    EXPECT_TRUE(FTab.Calls.isEmpty());
}

} // namespace
