// Server-side clones and the production staff's marks against the real data server.

#include "DMAServerSupport.h"

#include "TovrinUtils/Components/kvtClient/kvtClient.Polling.h"

using namespace ModelTest;
using ThreadingTest::PumpMainUntil;

namespace {

struct TCloneResult {
    bool Done = false;
    bool Success = false;
    QString Error;
    // Starts at -1 because a refused clone reports 0, so the two can be told apart.
    qint64 NewID = -1;
};

// Starts each test with polling on, so that the save guard's switching off and on again can be
// seen around a clone.
class DMAClones : public TDMAPollingTest {
protected:
    void SetUp() override
    {
        TDMAPollingTest::SetUp();
        // A skip or a fatal failure in the base SetUp only leaves that function. Without this
        // check the next line would run on an unfinished fixture.
        if (IsSkipped() || HasFatalFailure())
            return;
        FDMA->FPolling()->SetEnabled(true);
    }
    TDMA::TCloneTemplateProc Into(TCloneResult &AResult)
    {
        // Holds AResult by reference, so the result must live until the answer has come; the tests
        // keep it on their stack and wait for Done.
        return [&AResult](bool ASuccess, const QString &AError, qint64 ANewID) {
            AResult = {true, ASuccess, AError, ANewID};
        };
    }
    // The outcome of a mark, waited for.
    std::pair<bool, QString> Mark(const std::function<void(TDMA::TResultProc)> &AStart)
    {
        // Turns a call with a callback into one that returns its outcome. If no answer comes, the
        // expectation fails and the caller gets false with an empty text, the pair's default
        // values.
        bool done = false;
        std::pair<bool, QString> outcome;
        AStart([&](bool ASuccess, const QString &AError) {
            done = true;
            outcome = {ASuccess, AError};
        });
        EXPECT_TRUE(PumpMainUntil([&] { return done; }));
        return outcome;
    }
};

// The refusal comes through the callback before the clone call returns, so Done is checked without
// pumping the main thread. Neither a busy level nor a save guard may be left behind.
TEST_F(DMAClones, Clone_RefusesBadArgumentsBeforeAnyRequest)
{
    struct TCase {
        const char *Name;
        bool Template;
        qint64 Source;
        qint64 Folder;
        const char *Error;
    };
    // Zero and negative ids are refused alike. The text for a bad source depends on what is
    // cloned, the one for a bad folder does not.
    const std::vector<TCase> cases = {
        {"TemplateIntoFolderZero", true, 5, 0, "Не указана папка-назначение"},
        {"TemplateWithoutSource", true, 0, 5, "Некорректный ID шаблона"},
        {"AddWorkWithoutSource", false, -1, 5, "Некорректный ID работы"},
        {"AddWorkIntoNoFolder", false, 5, -3, "Не указана папка-назначение"},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        TCloneResult result;
        if (c.Template)
            FDMA->CloneTemplate(c.Source, c.Folder, Into(result));
        else
            FDMA->CloneAddWork(c.Source, c.Folder, Into(result));
        ASSERT_TRUE(result.Done);
        EXPECT_FALSE(result.Success);
        EXPECT_EQ(result.Error, QString::fromUtf8(c.Error));
        EXPECT_EQ(result.NewID, 0);
        EXPECT_EQ(FDMA->BusyCount(), 0);
        EXPECT_FALSE(FDMA->SaveGuardActive());
    }
}

TEST_F(DMAClones, CloneTemplate_ReadsTheCopyBackUntracked)
{
    // Picks a template with at least one component that has materials, so each of the three lists
    // has something to receive.
    const Json::Value source = Rows(QStringLiteral(
        "SELECT FIRST 1 p.ID, p.PARENT_ID FROM HB_PRODUCTION p WHERE EXISTS (SELECT 1 FROM HB_PRODUCTION_COMP c "
        "JOIN HB_PRODUCTION_COMP_MAT m ON m.PARENT_ID = c.ID WHERE c.PARENT_ID = p.ID) ORDER BY p.ID"));
    ASSERT_EQ(source.Count(), 1);
    TCloneResult result;
    // The copy goes into the source's own folder, which is why its PARENT_ID is compared with the
    // source's below.
    FDMA->CloneTemplate(source[0][0].AsInt64(), source[0][1].AsInt64(), Into(result));
    // Checked before the main thread is pumped: the guard is taken, and polling stopped, within
    // the call itself and not when the answer arrives.
    EXPECT_TRUE(FDMA->SaveGuardActive());
    EXPECT_FALSE(FDMA->FPolling()->Enabled());
    ASSERT_TRUE(PumpMainUntil([&] { return result.Done; }));
    ASSERT_TRUE(result.Success) << result.Error.toStdString();
    ASSERT_GT(result.NewID, 0);

    // The test reloads nothing, so finding the row here shows that the clone brought the copy into
    // the local list before reporting success.
    const TkvtDataRecord *copy = DMM->kvtHB_PRODUCTION->FindByField(QStringLiteral("ID"), TFieldValue(result.NewID));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->GetInt64(QStringLiteral("PARENT_ID")), source[0][1].AsInt64());
    const auto comps = DMM->kvtHB_PROD_COMP->Filter(QStringLiteral("PARENT_ID = %1").arg(result.NewID));
    // The server's count is the measure, so a copy read back with only some of its components
    // fails here.
    EXPECT_EQ(qint64(comps.size()),
              Scalar(QStringLiteral("SELECT COUNT(*) FROM HB_PRODUCTION_COMP WHERE PARENT_ID = ?"), {Rtl::TVariant(result.NewID)}));
    EXPECT_GT(DMM->kvtHB_PROD_COMP_MAT->Count(), 0);
    // The rows already exist on the server, so they must not count as local edits waiting to be
    // saved.
    for (TkvtDataList *list : {DMM->kvtHB_PRODUCTION, DMM->kvtHB_PROD_COMP, DMM->kvtHB_PROD_COMP_MAT})
        EXPECT_FALSE(list->HasChanges());
    EXPECT_FALSE(FDMA->SaveGuardActive());
    EXPECT_TRUE(FDMA->FPolling()->Enabled());
    EXPECT_EQ(FDMA->BusyCount(), 0);
}

TEST_F(DMAClones, CloneAddWork_BringsItsPrices)
{
    // Only a work in a folder above 0 will do, because the clone refuses a folder of 0 or less; it
    // also needs a price, or the comparison of prices would be 0 with 0.
    const Json::Value source = Rows(QStringLiteral(
        "SELECT FIRST 1 w.ID, w.PARENT_ID FROM HB_ADDWORKS w WHERE w.PARENT_ID > 0 AND EXISTS (SELECT 1 FROM HB_ADDWORKS_PRICE p "
        "WHERE p.PARENT_ID = w.ID) ORDER BY w.ID"));
    ASSERT_EQ(source.Count(), 1);
    TCloneResult result;
    FDMA->CloneAddWork(source[0][0].AsInt64(), source[0][1].AsInt64(), Into(result));
    ASSERT_TRUE(PumpMainUntil([&] { return result.Done; }));
    ASSERT_TRUE(result.Success) << result.Error.toStdString();
    EXPECT_NE(DMM->kvtHB_ADDWORKS->FindByField(QStringLiteral("ID"), TFieldValue(result.NewID)), nullptr);
    EXPECT_EQ(qint64(DMM->kvtHB_ADDWORKS_PRICE->Filter(QStringLiteral("PARENT_ID = %1").arg(result.NewID)).size()),
              Scalar(QStringLiteral("SELECT COUNT(*) FROM HB_ADDWORKS_PRICE WHERE PARENT_ID = ?"), {Rtl::TVariant(result.NewID)}));
    EXPECT_FALSE(DMM->kvtHB_ADDWORKS_PRICE->HasChanges());
}

TEST_F(DMAClones, PerfPriority_ZeroDeletesAndAPositiveOneInsertsOrUpdates)
{
    const qint64 item = Scalar(QStringLiteral("SELECT FIRST 1 ID FROM WO_PRODUCTION ORDER BY ID"));
    ASSERT_GT(item, 0);
    // MAX over no rows is NULL, which COALESCE turns into -1, so a deleted mark reads as -1 and
    // differs from every value saved here.
    auto priority = [&] {
        return Scalar(QStringLiteral("SELECT COALESCE(MAX(PERF_PRIORITY_ID), -1) FROM WO_PRODUCTION_PRIORITY WHERE PARENT_ID = ? "
                                     "AND PERFORMER_ID = 1"),
                      {Rtl::TVariant(item)});
    };
    // The order matters: 3 makes sure a row exists, 2 has to change that row, and 0 removes it.
    // The reads after each step give 3, 2 and -1.
    for (const int value : {3, 2, 0}) {
        SCOPED_TRACE(value);
        const auto outcome = Mark([&](TDMA::TResultProc AOnComplete) { FDMA->SavePerfPriority(item, value, AOnComplete); });
        EXPECT_TRUE(outcome.first) << outcome.second.toStdString();
        EXPECT_EQ(priority(), value == 0 ? -1 : value);
    }
    // An item id of 0 is refused through the same callback, with a text of its own.
    const auto refused = Mark([&](TDMA::TResultProc AOnComplete) { FDMA->SavePerfPriority(0, 3, AOnComplete); });
    EXPECT_EQ(refused, std::make_pair(false, QStringLiteral("Некорректный ID изделия")));
}

TEST_F(DMAClones, MarkProductionRead_TwiceSucceedsTwice)
{
    const qint64 item = Scalar(QStringLiteral("SELECT FIRST 1 ID FROM WO_PRODUCTION ORDER BY ID"));
    // The second run meets the mark left by the first and must succeed all the same.
    for (int run = 0; run < 2; ++run) {
        const auto outcome = Mark([&](TDMA::TResultProc AOnComplete) { FDMA->MarkProductionRead(item, AOnComplete); });
        EXPECT_TRUE(outcome.first) << outcome.second.toStdString();
    }
}

// A failed clone has to undo what the call set up: the save guard closes, polling resumes and the
// paste flag falls, while the tab keeps its rows.
TEST_F(DMAClones, CloneOrderItems_AFailingServerCallLeavesTheTabAndPollingAsTheyWere)
{
    TTestOrderTab tab;
    AddRow(tab.kvtWO_PROD(), {{"ID", 5}, {"PARENT_ID", 1}, {"NAME", "Визитки"}});
    // Taken with a row already in the list, so both a lost row and an added one would show.
    const QStringList before = Snapshot(tab.kvtWO_PROD());
    // Raised by the caller before the clone; the clone lowers it, on failure as well as on
    // success.
    gPasteInProgress = true;
    QString error;
    bool completed = false;
    FDMA->CloneOrderItems(&tab, 987654321, QStringLiteral("5,6"), 2, {}, [&] { completed = true; },
                          [&](const QString &AError) { error = AError; });
    EXPECT_FALSE(FDMA->FPolling()->Enabled());
    // Waits for the error callback; the check of completed then shows that the success callback
    // did not run as well.
    ASSERT_TRUE(PumpMainUntil([&] { return !error.isEmpty(); }));
    EXPECT_EQ(error, u"Сервер вернул ошибку клонирования");
    EXPECT_FALSE(completed);
    EXPECT_EQ(Snapshot(tab.kvtWO_PROD()), before);
    EXPECT_FALSE(gPasteInProgress);
    EXPECT_FALSE(FDMA->SaveGuardActive());
    EXPECT_TRUE(FDMA->FPolling()->Enabled());
}

TEST_F(DMAClones, CloneOrderItems_CopiesIntoTheOrderAndReloadsIt)
{
    // Leaves out deleted items and orders with BLOCK_RECALC_FL set. The item's own order serves as
    // the target, so one copy makes its count grow by one.
    const Json::Value source = Rows(QStringLiteral(
        "SELECT FIRST 1 p.PARENT_ID, p.ID FROM WO_PRODUCTION p JOIN WO_ORDERS o ON o.ID = p.PARENT_ID "
        "WHERE p.DELETED = FALSE AND o.BLOCK_RECALC_FL = FALSE ORDER BY p.ID"));
    ASSERT_EQ(source.Count(), 1);
    const qint64 orderId = source[0][0].AsInt64();
    // Counts deleted items too, which does no harm as long as both readings are taken the same
    // way.
    auto items = [&] {
        return Scalar(QStringLiteral("SELECT COUNT(*) FROM WO_PRODUCTION WHERE PARENT_ID = ?"), {Rtl::TVariant(orderId)});
    };
    const qint64 before = items();
    TTestOrderTab tab;
    tab.OrderID = orderId;
    TTestOrders orders;
    orders.Current = &tab;
    gOrders.FrORDERS = &orders;
    gPasteInProgress = true;
    bool completed = false;
    QString error;
    FDMA->CloneOrderItems(&tab, int(orderId), QString::number(source[0][1].AsInt64()), 1, {}, [&] { completed = true; },
                          [&](const QString &AError) { error = AError; });
    // Either callback ends the wait, so a server error is reported at once with its text instead
    // of as a time-out.
    ASSERT_TRUE(PumpMainUntil([&] { return completed || !error.isEmpty(); }));
    ASSERT_TRUE(completed) << error.toStdString();
    EXPECT_EQ(items(), before + 1);
    // The test put no rows into the tab. Adding just the copy would give 1, while a full reload
    // gives before + 1, which is at least 2 as the source item is in this order.
    EXPECT_EQ(qint64(tab.kvtWO_PROD()->Filter(QStringLiteral("PARENT_ID = %1").arg(orderId)).size()), before + 1);
    EXPECT_FALSE(gPasteInProgress);
    EXPECT_FALSE(FDMA->SaveGuardActive());
}

} // namespace
