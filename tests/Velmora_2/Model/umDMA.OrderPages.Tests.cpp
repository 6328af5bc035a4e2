// Order pages, their details and the reload of one order against the real data server.

#include "DMAServerSupport.h"

#include "Velmora_2/Model/uaOrdersServices.h"

#include <QSet>

#include <atomic>
#include <memory>

using namespace ModelTest;
using ThreadingTest::PumpMainUntil;

namespace {

// Gives LoadOrdersPage and ReloadCurrentOrderDetails one test tab to fill, with a period and
// status filter that match more than a page of orders. The expected numbers come from the server
// itself through Scalar, not from fixed values.
class DMAOrderPages : public TDMAServerTest {
protected:
    void SetUp() override
    {
        TDMAServerTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        gPrimary.P = 2;
        gPrimary.DeliveryTypeID = -2;
        FTab.AttachGrid({QStringLiteral("ID"), QStringLiteral("CUSTOMER")});
        // MatchingOrders repeats this date and the end date below in its query, so they must be
        // changed together.
        FTab.PeriodStart = Rtl::TDateTime::FromQDateTime(QDateTime(QDate(2000, 1, 1), QTime(0, 0)));
        FTab.PeriodEnd = Rtl::TDateTime::FromQDateTime(QDateTime(QDate::currentDate().addDays(1), QTime(0, 0)));
        FTab.StatusFilter = kAnyActiveStatus;
        FOrders.Current = &FTab;
        gOrders.FrORDERS = &FOrders;
    }
    void TearDown() override
    {
        // The order services point to FOrders, a member of this fixture, so they are emptied
        // before it goes.
        gOrders = TOrdersServices();
        TDMAServerTest::TearDown();
    }

    // The orders of the tab's filter, as the server counts them.
    qint64 MatchingOrders()
    {
        // Status and search text are read from the tab at the time of the call, so a test that
        // changes them gets the new count. The six -2 arguments are the same for each test.
        return Scalar(QStringLiteral("SELECT COUNT(*) FROM PRC_ORDERS_MATCHING(?, ?, ?, -2, -2, -2, -2, -2, -2, ?)"),
                      {Rtl::TVariant(QStringLiteral("2000-01-01")),
                       Rtl::TVariant(QDate::currentDate().addDays(1).toString(Qt::ISODate)),
                       Rtl::TVariant(FTab.StatusFilter), Rtl::TVariant(FTab.SearchText)});
    }
    // Null stands for the current tab, which is FTab here. True says that the load has ended, and
    // not that it brought any rows.
    bool LoadPage(int APage = 1)
    {
        FDMA->LoadOrdersPage(nullptr, APage, true);
        return PumpMainUntil([&] { return !FDMA->FServerLoadingInProgress(); });
    }
    // Keeps the order of the list, which the sorting check and the comparisons of first and last
    // ids depend on.
    QList<qint64> IDs(const TkvtDataList *AList, const char *AField = "ID") const
    {
        QList<qint64> ids;
        for (const TkvtDataRecord *row : AList->GetAll())
            ids << row->GetField(QString::fromLatin1(AField)).AsInt64();
        return ids;
    }

    // The order statuses in work (2 to 4) of the journal's filter.
    static constexpr int kAnyActiveStatus = -2;
    TTestOrderTab FTab;
    TTestOrders FOrders;
};

TEST_F(DMAOrderPages, Page_FillsTheTabsListsAndGridAndEndsTheLoad)
{
    const qint64 matching = MatchingOrders();
    // With 50 orders or fewer, the first page would not have to be full and there would be no
    // second one.
    ASSERT_GT(matching, 50) << "the demo shop has more than one page of orders in work";
    ASSERT_TRUE(LoadPage());

    TkvtVTAdapter *grid = FTab.vtaWO_ORDERS();
    const QList<qint64> orders = IDs(FTab.kvtWO_ORDERS());
    EXPECT_EQ(orders.size(), 50);
    EXPECT_EQ(grid->ServerTotalRecords(), matching);
    // Rounds up: 51 orders give 100 / 50 = 2 pages, 100 orders give 149 / 50 = 2, and 101 give 3.
    EXPECT_EQ(grid->ServerTotalPages(), (matching + 49) / 50);
    EXPECT_EQ(grid->ServerCurrentPage(), 1);
    // Reading the ids from the back must give an ascending row, which is the same as descending
    // from the front.
    EXPECT_TRUE(std::is_sorted(orders.rbegin(), orders.rend())) << "ID descending without a sort of the grid";
    // Every item of the page's orders, and only theirs.
    const QSet<qint64> pageOrders(orders.begin(), orders.end());
    const QList<qint64> itemParents = IDs(FTab.kvtWO_PROD(), "PARENT_ID");
    // Without any items the loop below would pass without having checked a thing.
    ASSERT_FALSE(itemParents.isEmpty());
    for (qint64 parent : itemParents)
        EXPECT_TRUE(pageOrders.contains(parent)) << parent;
    QStringList idTexts;
    for (qint64 id : orders)
        idTexts << QString::number(id);
    // Deleted items are counted here as well, so the page has to bring them along.
    EXPECT_EQ(FTab.kvtWO_PROD()->Count(),
              Scalar(QStringLiteral("SELECT COUNT(*) FROM WO_PRODUCTION WHERE PARENT_ID IN (%1)").arg(idTexts.join(u','))));
    EXPECT_GT(FTab.kvtWO_PROD_COMP()->Count(), 0);

    EXPECT_TRUE(FTab.FDataLoaded());
    // The clean-up work after the details is done once, in this order.
    EXPECT_EQ(FTab.Calls, (QStringList{"bindings", "drop-downs"}));
    ASSERT_NE(grid->CurrentRecord(), nullptr);
    EXPECT_EQ(grid->GetRecordKey(grid->CurrentRecord()), orders.first()) << "the first row is selected";
    EXPECT_EQ(FDMA->BusyCount(), 0);
    // An armed watchdog would later end a load that had already finished.
    EXPECT_FALSE(FDMA->WatchdogArmed());
    // The load has two stages, the page and then the details. The second changes the caption of
    // the open overlay instead of opening another.
    EXPECT_EQ(FOrders.Calls, (QStringList{"spinner on", "overlay Загрузка списка заказов...",
                                          "overlay caption Загрузка данных заказов...", "spinner off", "hide overlay"}));
    EXPECT_TRUE(ToastTexts().isEmpty());

    // The second page: other orders, the page remembered.
    ASSERT_TRUE(LoadPage(2));
    const QList<qint64> second = IDs(FTab.kvtWO_ORDERS());
    EXPECT_EQ(grid->ServerCurrentPage(), 2);
    ASSERT_FALSE(second.isEmpty());
    // Both pages run in descending order, so a first id below the last one of page 1 means that
    // they share no order.
    EXPECT_LT(second.first(), orders.last());
}

// While one load is running, a second request is dropped rather than queued.
TEST_F(DMAOrderPages, Page_RequestedDuringALoadDoesNothing)
{
    FDMA->LoadOrdersPage(nullptr, 1, true);
    FDMA->LoadOrdersPage(nullptr, 2, true);
    // Still 1 after two calls: the second returned before it began a busy state of its own, which
    // nothing would have ended.
    EXPECT_EQ(FDMA->BusyCount(), 1);
    ASSERT_TRUE(PumpMainUntil([&] { return !FDMA->FServerLoadingInProgress(); }));
    // Had the second request been kept for later, the grid would be on page 2.
    EXPECT_EQ(FTab.vtaWO_ORDERS()->ServerCurrentPage(), 1);
    EXPECT_EQ(FDMA->BusyCount(), 0);
    EXPECT_TRUE(ToastTexts().isEmpty());
}

TEST_F(DMAOrderPages, Page_SearchTextWithAQuoteFindsItsOrder)
{
    // The item must belong to an undeleted order with status 2 to 4, or the tab's own filter would
    // hide the order from the search.
    const qint64 item = Scalar(QStringLiteral("SELECT FIRST 1 p.ID FROM WO_PRODUCTION p JOIN WO_ORDERS o ON o.ID = "
                                              "p.PARENT_ID WHERE o.STATUS_ID BETWEEN 2 AND 4 AND o.DELETED = FALSE "
                                              "ORDER BY p.ID"));
    const qint64 order = Scalar(QStringLiteral("SELECT PARENT_ID FROM WO_PRODUCTION WHERE ID = ?"), {Rtl::TVariant(item)});
    // Pasted into the SQL text, the quote and bracket would end the string early and the dashes
    // would cut off the rest. As a parameter they are ordinary characters of the name.
    FDMA->FRestClient()->ExecuteSQL(QStringLiteral("UPDATE WO_PRODUCTION SET NAME = ? WHERE ID = ?"),
                                    {Rtl::TVariant(QStringLiteral("Визитки O'Hara'); --")), Rtl::TVariant(item)});
    // In lower case, while the stored name has capitals, so the search has to ignore case as well.
    FTab.SearchText = QStringLiteral("o'hara'); --");
    // Makes sure that the server finds exactly one order, so that a wrong page below can only come
    // from the load.
    ASSERT_EQ(MatchingOrders(), 1);

    ASSERT_TRUE(LoadPage());
    EXPECT_EQ(IDs(FTab.kvtWO_ORDERS()), QList<qint64>{order});
    EXPECT_EQ(FTab.vtaWO_ORDERS()->ServerTotalRecords(), 1);
    EXPECT_TRUE(ToastTexts().isEmpty());
}

TEST_F(DMAOrderPages, Page_WithoutAMatchShowsAnEmptyGridOfOnePage)
{
    // A full page comes first, so that the empty result has rows and tree nodes to remove.
    ASSERT_TRUE(LoadPage());
    ASSERT_GT(FTab.kvtWO_ORDERS()->Count(), 0);
    FTab.SearchText = QStringLiteral("такого текста нет ни в одном заказе");
    // The first load has left its own entries, and the check below needs those of the second
    // alone.
    FTab.Calls.clear();

    ASSERT_TRUE(LoadPage());
    EXPECT_EQ(FTab.kvtWO_ORDERS()->Count(), 0);
    TkvtVTAdapter *grid = FTab.vtaWO_ORDERS();
    // With no records the grid stays on page 1 and does not go to page 0.
    EXPECT_EQ(grid->ServerCurrentPage(), 1);
    EXPECT_EQ(grid->ServerTotalRecords(), 0);
    EXPECT_EQ(FTab.Tree()->RootNodeCount(), 0u);
    EXPECT_TRUE(FTab.Calls.isEmpty()) << "no details are asked for";
    EXPECT_EQ(FDMA->BusyCount(), 0);
    EXPECT_TRUE(ToastTexts().isEmpty());
}

// Cancels between the start of the load and its reply, and checks that the load still ends in an
// orderly way, without details or a toast.
TEST_F(DMAOrderPages, Page_CancelledEndsBeforeTheDetailsAndLoadsNothing)
{
    FOrders.OnCancel = [&] { FDMA->SetLoadCancelRequested(true); };
    FDMA->LoadOrdersPage(nullptr, 1, true);
    // Called before the main thread is pumped, so the reply cannot have been taken in yet.
    FOrders.HandleLoadCancel();
    ASSERT_TRUE(PumpMainUntil([&] { return !FDMA->FServerLoadingInProgress(); }));

    EXPECT_EQ(FTab.kvtWO_ORDERS()->Count(), 0);
    EXPECT_EQ(FTab.kvtWO_PROD()->Count(), 0);
    EXPECT_FALSE(FTab.FDataLoaded());
    // The request is used up by the load it ended. If it stayed set, it would still be standing
    // when the next load starts.
    EXPECT_FALSE(FDMA->FLoadCancelRequested());
    EXPECT_EQ(FDMA->BusyCount(), 0);
    EXPECT_FALSE(FOrders.Calls.contains(QStringLiteral("overlay caption Загрузка данных заказов...")));
    EXPECT_TRUE(FOrders.Calls.endsWith(QStringLiteral("hide overlay")));
    EXPECT_TRUE(ToastTexts().isEmpty());
}

// The reply of the first load reaches the main thread only after the watchdog ended it and a
// newer load began, as from a peer slower than the watchdog.
TEST_F(DMAOrderPages, Page_LateReplyAfterTheWatchdogAndANewerLoadChangesNothing)
{
    FDMA->LoadOrdersPage(nullptr, 1, true);
    // Ends the load by hand while its reply is still on the way, so the test need not wait for the
    // watchdog's time to pass.
    FDMA->ForceReleaseLoading(QStringLiteral("Сервер не отвечает — операция прервана по таймауту"));
    EXPECT_FALSE(FDMA->FServerLoadingInProgress());
    EXPECT_EQ(FDMA->BusyCount(), 0);
    // The reply does arrive. Waiting until it is counted as dropped makes sure that the checks
    // below come after it and not before.
    ASSERT_TRUE(PumpMainUntil([&] { return FDMA->StaleRepliesDropped() == 1; }));
    EXPECT_EQ(FTab.kvtWO_ORDERS()->Count(), 0);
    EXPECT_FALSE(FTab.FDataLoaded());
    EXPECT_EQ(FDMA->BusyCount(), 0);

    // Page 2 is asked for so that this late reply can be told from the newer load's page 1.
    FDMA->LoadOrdersPage(nullptr, 2, false);
    // An empty text releases the load without a toast, which is why just one is expected at the
    // end.
    FDMA->ForceReleaseLoading(QString());
    FDMA->LoadOrdersPage(nullptr, 1, true);
    ASSERT_TRUE(PumpMainUntil([&] { return !FDMA->FServerLoadingInProgress(); }));
    // The dropped reply may come before or after the newer one. The count runs on from the first
    // part, so 2 means that both late replies have been seen.
    ASSERT_TRUE(PumpMainUntil([&] { return FDMA->StaleRepliesDropped() == 2; }));
    EXPECT_EQ(FTab.vtaWO_ORDERS()->ServerCurrentPage(), 1) << "the newer load's page, not the late one's";
    EXPECT_EQ(FTab.kvtWO_ORDERS()->Count(), 50);
    EXPECT_EQ(FDMA->BusyCount(), 0);
    EXPECT_EQ(ToastTexts(), QStringList{"Сервер не отвечает — операция прервана по таймауту"});
}

// The tab disappears while its page is being fetched. Its lists must stay empty, and the loading
// state still has to end, or no other page could be loaded.
TEST_F(DMAOrderPages, Page_OfATabClosedMeanwhileEndsTheLoad)
{
    FDMA->LoadOrdersPage(nullptr, 1, true);
    FOrders.Current = nullptr;
    ASSERT_TRUE(PumpMainUntil([&] { return !FDMA->FServerLoadingInProgress(); }));
    EXPECT_EQ(FTab.kvtWO_ORDERS()->Count(), 0);
    EXPECT_EQ(FDMA->BusyCount(), 0);
}

TEST_F(DMAOrderPages, Reload_ReadsTheOrderRowByRowWithItsProgress)
{
    ASSERT_TRUE(LoadPage());
    const qint64 order = FTab.kvtWO_ORDERS()->GetItem(0)->GetField(QStringLiteral("ID")).AsInt64();
    // The reload takes the order from the tab, so this must be set before the call.
    FTab.OrderID = order;
    const int items = FTab.kvtWO_PROD()->Count();
    // Changed on the server behind the tab's back.
    FDMA->FRestClient()->ExecuteSQL(QStringLiteral("UPDATE WO_ORDERS SET COMMENT = ? WHERE ID = ?"),
                                    {Rtl::TVariant(QStringLiteral("перечитано")), Rtl::TVariant(order)});

    QStringList progress;
    bool done = false;
    // The second argument runs once at the very end and the third at each step. That makes the
    // completion flag, and not the last fraction of 0.95, the sign to wait for.
    FDMA->ReloadCurrentOrderDetails(
        &FTab, [&] { done = true; },
        [&](const QString &ACaption, double AFraction) { progress << ACaption + u' ' + QString::number(AFraction); });
    ASSERT_TRUE(PumpMainUntil([&] { return done; }));

    EXPECT_EQ(progress, (QStringList{"Загрузка заказа... 0.1", "Загрузка изделий... 0.2", "Загрузка форм... 0.3",
                                     "Загрузка компонентов... 0.45", "Загрузка материалов... 0.55",
                                     "Загрузка субподряда... 0.65", "Загрузка препресса... 0.75",
                                     "Загрузка постпресса... 0.85", "Загрузка сообщений... 0.9",
                                     "Загрузка оплат... 0.95"}));
    TkvtDataRecord *row = FTab.kvtWO_ORDERS()->FindByField(QStringLiteral("ID"), order);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->GetField(QStringLiteral("COMMENT")).AsString(), u"перечитано");
    EXPECT_FALSE(FTab.kvtWO_ORDERS()->ChangeTracker().HasChanges()) << "the server's state is not a local edit";
    // The items are read again as well, so the same count shows that the new rows replaced the old
    // ones instead of being added to them.
    EXPECT_EQ(FTab.kvtWO_PROD()->Count(), items);
}

TEST_F(DMAOrderPages, Reload_WithoutACurrentOrderCompletesAtOnce)
{
    bool done = false;
    FDMA->ReloadCurrentOrderDetails(&FTab, [&] { done = true; });
    // Checked without pumping: with no order set, the callback runs before the call returns, so a
    // caller must be ready for that. The progress callback may be left out.
    EXPECT_TRUE(done);
}

// Must stay last of the suite's tests that use the server: the server is killed and restarted.
TEST_F(DMAOrderPages, Reload_WhoseStepsFailLeavesTheListsAndStillCompletes)
{
    ASSERT_TRUE(LoadPage());
    FTab.OrderID = FTab.kvtWO_ORDERS()->GetItem(0)->GetField(QStringLiteral("ID")).AsInt64();
    // Taken before the server goes down, to show later that failed steps did not empty the list.
    const QStringList before = Snapshot(FTab.kvtWO_PROD());
    ASSERT_TRUE(FServer->Kill());
    // The refused connections are tried again after back-off waits; those pass at once here.
    const auto waits = std::make_shared<std::atomic<int>>(0);
    TTransportHooks hooks;
    // The client keeps this hook, so the counter is shared with it instead of being a local held
    // by reference. It is atomic because the waits need not happen on the main thread.
    hooks.Sleep = [waits](int) { ++*waits; };
    FDMA->FRestClient()->Client()->SetHooks(hooks);

    int steps = 0;
    bool done = false;
    FDMA->ReloadCurrentOrderDetails(&FTab, [&] { done = true; }, [&](const QString &, double) { ++steps; });
    // Stored instead of asserted at once: a failing assertion would leave the test here, before
    // the server has been started again.
    const bool completed = PumpMainUntil([&] { return done; });
    ASSERT_TRUE(FServer->Restart());
    ASSERT_TRUE(completed);
    // The same ten steps as in a good reload: a failing step does not stop the ones after it.
    EXPECT_EQ(steps, 10);
    EXPECT_GT(waits->load(), 0);
    EXPECT_EQ(Snapshot(FTab.kvtWO_PROD()), before);
}

} // namespace
