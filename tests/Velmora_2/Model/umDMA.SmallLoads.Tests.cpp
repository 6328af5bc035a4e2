// Handbook lists, task lists and the user's labels against the real data server.

#include "DMAServerSupport.h"

#include "Velmora_2/Model/uaSectionsServices.h"
#include "Velmora_2/Model/umDMM.h"

#include "TovrinUtils/Components/kvtClient/kvtExceptionHandler.h"

#include <QFile>

using namespace ModelTest;
using ThreadingTest::PumpMainUntil;

namespace {

// Runs the data module's small loads against the real server: handbook lists, task lists with
// their orders, and the user's labels. The tests start a load, pump the main thread until a flag,
// a row count or a callback shows that it has ended, and then look at the lists, the busy count
// and the log. Failing queries and a missing client go through the same calls, to show that
// waiters are released and that earlier rows stay. The fixture supplies user 1 and a task section
// whose lists receive the loaded rows.
class DMASmallLoads : public TDMAModuleTest {
protected:
    void SetUp() override
    {
        TDMAModuleTest::SetUp();
        // A skip or a fatal failure inside the base SetUp returns only from that function, so it
        // has to be checked here before the modules are touched.
        if (IsSkipped() || HasFatalFailure())
            return;
        DMM->USER_ID = 1;
        gSections.FrTASKS = &FTasks;
    }

    TTestTasks FTasks;
};

TEST_F(DMASmallLoads, SmallList_IsFilledAndMarkedLoaded)
{
    TkvtDataList *units = DMM->kvtHB_ST_UNITS;
    // Set beforehand so that the false value seen below can only come from the load itself, which
    // clears the flag until the reply is in.
    units->SetIsLoaded(true);
    FDMA->LoadSmallDatalist(units, QStringLiteral("SELECT * FROM HB_ST_UNITS ORDER BY ID"));
    EXPECT_FALSE(units->IsLoaded()) << "not loaded while the query runs";
    ASSERT_TRUE(PumpMainUntil([&] { return units->IsLoaded(); }));
    EXPECT_EQ(units->Count(), Scalar(QStringLiteral("SELECT COUNT(*) FROM HB_ST_UNITS")));
    // Without this an empty handbook would pass the comparison above with 0 == 0.
    EXPECT_GT(units->Count(), 0);
    EXPECT_TRUE(DMM->FConnected);
}

TEST_F(DMASmallLoads, SmallList_ThatFailsIsMarkedLoadedKeepsItsRowsAndGoesToTheErrorLog)
{
    // Installed before the load so that the failure is written to the temporary log, and removed
    // again before the assertions: an ASSERT that returned early would leave the handler in place
    // for later tests.
    TExceptionHandler::Install();
    QTemporaryDir logDir;
    const QString logFile = logDir.filePath(QStringLiteral("errors.log"));
    TExceptionHandler::Instance()->SetLogPath(logFile);
    TkvtDataList *units = DMM->kvtHB_ST_UNITS;
    // A row is put in first, so that keeping the old rows can be told apart from simply ending up
    // empty.
    Load(units, R"([{"ID": 1, "NAME": "шт"}])");
    const QStringList before = Snapshot(units);

    FDMA->LoadSmallDatalist(units, QStringLiteral("SELECT * FROM NO_SUCH_HANDBOOK"));
    // The outcome is kept in a variable and asserted later, because the log must be read and the
    // handler removed even when the wait times out.
    const bool loaded = PumpMainUntil([&] { return units->IsLoaded(); });
    QFile log(logFile);
    const bool opened = log.open(QIODevice::ReadOnly);
    const QString text = QString::fromUtf8(log.readAll());
    TExceptionHandler::Uninstall();

    ASSERT_TRUE(loaded) << "a wait for the list ends";
    EXPECT_EQ(Snapshot(units), before);
    EXPECT_FALSE(DMM->FConnected);
    ASSERT_TRUE(opened);
    EXPECT_TRUE(text.contains(QStringLiteral("List kvtHB_ST_UNITS was not loaded"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("NO_SUCH_HANDBOOK"))) << text.toStdString();
    EXPECT_TRUE(ToastTexts().isEmpty()) << "the user is not told";
}

TEST_F(DMASmallLoads, Tasks_LoadEachOrderOnceAndEndTheBusyState)
{
    // Both orders have production rows, and they come in ascending ID order, which lets the sorted
    // result below be compared with {first, second}.
    const Json::Value orders = Rows(QStringLiteral("SELECT FIRST 2 o.ID FROM WO_ORDERS o WHERE EXISTS (SELECT 1 FROM "
                                                   "WO_PRODUCTION p WHERE p.PARENT_ID = o.ID) ORDER BY o.ID"));
    ASSERT_EQ(orders.Count(), 2);
    const qint64 first = orders.At(0).At(0).AsInt64();
    const qint64 second = orders.At(1).At(0).AsInt64();
    // Three tasks of the two orders and one without an order.
    FDMA->LoadTasks(&FTasks.Tasks,
                    QStringLiteral("SELECT p.ID, p.PARENT_ID AS ORDER_ID FROM WO_PRODUCTION p WHERE p.PARENT_ID IN "
                                   "(%1, %2) UNION ALL SELECT -1, CAST(NULL AS INTEGER) FROM RDB$DATABASE")
                        .arg(first)
                        .arg(second));
    // The busy level is opened inside the call, before any reply can have been handled.
    EXPECT_EQ(FDMA->BusyCount(), 1);
    ASSERT_TRUE(PumpMainUntil([&] { return FDMA->BusyCount() == 0; }));
    // The production rows are waited for separately; the end of the busy state is not taken as
    // proof that they have arrived.
    ASSERT_TRUE(PumpMainUntil([&] { return FTasks.FLists.kvtWO_PROD()->Count() > 0; }));
    // Each order has at least one production row and the UNION adds a row with a null order, so 1
    // + 1 + 1 = 3 is the smallest possible count.
    EXPECT_GE(FTasks.Tasks.Count(), 3);
    QList<qint64> loaded;
    for (const TkvtDataRecord *row : FTasks.FLists.kvtWO_ORDERS()->GetAll())
        loaded << row->GetField(QStringLiteral("ID")).AsInt64();
    // The orders may arrive in either sequence. Sorting removes that difference but keeps
    // duplicates, so an order loaded twice would make the list longer than two and fail.
    std::sort(loaded.begin(), loaded.end());
    EXPECT_EQ(loaded, (QList<qint64>{first, second}));
    EXPECT_FALSE(FDMA->FServerLoadingInProgress());
}

TEST_F(DMASmallLoads, Tasks_WithoutOrdersEndTheBusyStateAndLoadNoOrders)
{
    // Every row has a null ORDER_ID, so there is no order to fetch and the busy state has to end
    // without a second request.
    FDMA->LoadTasks(&FTasks.Tasks, QStringLiteral("SELECT FIRST 3 ID, CAST(NULL AS INTEGER) AS ORDER_ID FROM WO_PRODUCTION"));
    ASSERT_TRUE(PumpMainUntil([&] { return FTasks.Tasks.Count() == 3; }));
    EXPECT_EQ(FDMA->BusyCount(), 0);
    EXPECT_EQ(FTasks.FLists.kvtWO_ORDERS()->Count(), 0);

    // A failing query ends it too, once the current message is handled.
    FDMA->LoadTasks(&FTasks.Tasks, QStringLiteral("SELECT * FROM NO_SUCH_TASKS"));
    ASSERT_TRUE(PumpMainUntil([&] { return FDMA->BusyCount() == 0; }));
    // The three rows of the previous load are still there: the failed query did not clear the
    // list.
    EXPECT_EQ(FTasks.Tasks.Count(), 3);
}

TEST_F(DMASmallLoads, UserLabels_AreTheUsersAndFailWithoutAConnection)
{
    bool answered = false;
    bool outcome = true;
    const qint64 labels = Scalar(QStringLiteral("SELECT COUNT(*) FROM WO_LABELS WHERE PARENT_USER_ID = 1"));
    // A row with an ID the server is not expected to return. Its absence after the reload shows
    // that the list was replaced and not merely added to.
    Load(DMM->kvtWO_LABELS, R"([{"ID": -5, "PARENT_USER_ID": 1}])");
    FDMA->ReloadUserLabels([&](bool ASuccess) {
        answered = true;
        outcome = ASuccess;
    });
    ASSERT_TRUE(PumpMainUntil([&] { return answered; }));
    EXPECT_TRUE(outcome);
    EXPECT_EQ(DMM->kvtWO_LABELS->Count(), labels);
    EXPECT_EQ(DMM->kvtWO_LABELS->FindByField(QStringLiteral("ID"), -5), nullptr);

    // With no client the callback runs inside the call, so nothing is pumped. The outcome is still
    // true from the first reload, which means the false below must come from this one.
    FDMA->SetRestClient(nullptr);
    answered = false;
    FDMA->ReloadUserLabels([&](bool ASuccess) {
        answered = true;
        outcome = ASuccess;
    });
    EXPECT_TRUE(answered) << "at once";
    EXPECT_FALSE(outcome);
}

} // namespace
