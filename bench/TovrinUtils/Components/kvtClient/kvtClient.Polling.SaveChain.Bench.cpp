// One save of 10,000 changed rows across five tables against a data server the benchmark starts:
// per table 1,200 inserts under temporary ids, 600 updates and 200 deletes, with the id mapping
// and the read-back of a server-filled column. The line is the whole save, from SaveAll to its
// completion; the main thread's time in each step and the batch's size go to standard error.

#include "TovrinUtils/Components/kvtClient/kvtClient.Polling.h"
#include "TovrinUtils/Components/kvtClient/kvtClient.Rest.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.SQL.h"

#include "support/BenchReport.h"
#include "tests/Platform/Threading/Threading.TestSupport.h"
#include "kvtClient.BenchServer.h"
#include "tests/TovrinUtils/Components/kvtClient/kvtClient.IndyHttp.TestServer.h"

#include "Platform/Json/Json.Value.h"
#include "Platform/Json/Json.Writer.h"
#include "Platform/Threading/Threading.Stopwatch.h"

#include <benchmark/benchmark.h>

#include <QElapsedTimer>

#include <cstdio>
#include <map>
#include <memory>
#include <optional>

namespace {

// Per table 1200 + 600 + 200 = 2,000 changes, times five tables gives 10,000. BM_Save10k_Ours
// checks that total, so changing one of these numbers means adjusting the others or the check.
constexpr int kInsertsPerTable = 1200;
constexpr int kUpdatesPerTable = 600;
constexpr int kDeletesPerTable = 200;
// The order counts: Start treats the first three entries alike by their index.
const QStringList kTables{QStringLiteral("DEMO_ITEMS_1"), QStringLiteral("DEMO_ITEMS_2"), QStringLiteral("DEMO_ITEMS_3"),
                          QStringLiteral("DEMO_VALUES"), QStringLiteral("HB_USERS")};

// Forwards to the client and adds up the main thread's time in each reply, by step.
class TTimingTransport final : public IkvtSQLTransport, public IkvtSQLBatchTransport {
public:
    explicit TTimingTransport(std::shared_ptr<TkvtSQLTransportAdapter> AInner) : FInner(std::move(AInner)) {}

    void ExecuteSQLAsync(const QString &ASQL, TkvtSQLResultProc ACallback) override
    {
        // The step is recognized by the query's text: one that mentions OLD_FINDEX belongs to the
        // id mapping, any other is counted as the read-back of server-filled columns.
        const char *step = ASQL.contains(QStringLiteral("OLD_FINDEX")) ? "map ids" : "returned fields";
        FInner->ExecuteSQLAsync(ASQL, Timed(step, std::move(ACallback)));
    }
    void ExecuteSQLParamsAsync(const QString &ASQL, const std::vector<Rtl::TVariant> &AParams,
                               TkvtSQLResultProc ACallback) override
    {
        FInner->ExecuteSQLParamsAsync(ASQL, AParams, Timed("blobs", std::move(ACallback)));
    }
    void ExecuteSQLAsyncBatch(const QStringList &AStatements, const QString &ABatchId, TkvtSQLResultProc ACallback) override
    {
        // Adds up the UTF-8 size of the statements plus three bytes for each, so two statements of
        // 10 and 20 bytes count as 36.
        qint64 bytes = 0;
        for (const QString &statement : AStatements)
            bytes += statement.toUtf8().size() + 3;
        BatchBytes = bytes;
        FInner->ExecuteSQLAsyncBatch(AStatements, ABatchId, Timed("batch reply", std::move(ACallback)));
    }

    // Sums up over all saves until it is cleared, whereas BatchBytes below holds the latest batch
    // only.
    std::map<std::string, double> StepMs;
    qint64 BatchBytes = 0;

private:
    // Wraps a reply callback so that its running time is added to the given step. The wait for the
    // server is not included, but a follow-up request that the callback sends counts towards the
    // step whose reply triggered it. The wrapper keeps a plain pointer to this object, which must
    // live until the last reply.
    TkvtSQLResultProc Timed(const char *AStep, TkvtSQLResultProc ACallback)
    {
        return [this, AStep, ACallback](const Json::Value *AResult, const QString &AError) {
            QElapsedTimer timer;
            timer.start();
            ACallback(AResult, AError);
            StepMs[AStep] += timer.nsecsElapsed() / 1e6;
        };
    }

    std::shared_ptr<TkvtSQLTransportAdapter> FInner;
};

// Server and Rest come first so that they are destroyed after the transport and the engine built
// on them.
struct TSession {
    IndyHttpTest::TDataServerProcess Server;
    std::unique_ptr<TSQLRestClient> Rest;
    std::shared_ptr<TTimingTransport> Transport;
    std::unique_ptr<TkvtPolling> Engine;
    std::vector<std::unique_ptr<TkvtDataList>> Tables;
    // Counts down across all five tables, so a temporary id is never used twice in a session.
    qint64 NextTempId = -1;
};

// Runs one save to its end and returns true on success; otherwise the benchmark is marked as
// skipped. SaveAll returns before the save is complete, and its callback fills result while the
// main thread's queue is pumped.
bool Save(TSession &ASession, benchmark::State &AState, double *ACollectMs = nullptr)
{
    std::optional<std::pair<bool, QString>> result;
    QElapsedTimer collect;
    collect.start();
    ASession.Engine->SaveAll([&](bool AOk, const QString &AError) { result = std::make_pair(AOk, AError); });
    // Taken right after SaveAll returns, so it covers the main thread's share in collecting and
    // sending the changes, not the wait that follows.
    if (ACollectMs)
        *ACollectMs += collect.nsecsElapsed() / 1e6;
    if (!ThreadingTest::PumpMainUntil([&] { return result.has_value(); }, 600000) || !result->first) {
        AState.SkipWithError(result ? result->second.toStdString().c_str() : "the save did not complete");
        return false;
    }
    return true;
}

// Adds one row under the next temporary id with the columns its table has. DEMO_VALUES gets its
// own two columns, the others a NAME, and all of those but HB_USERS also QTY and PRICE. The choice
// goes by objectName, which Start must have set.
void AddRow(TSession &ASession, TkvtDataList &ATable, int ANumber)
{
    TkvtDataRecord *record = ATable.Add();
    record->SetField(QStringLiteral("ID"), TFieldValue(ASession.NextTempId--));
    if (ATable.objectName() == u"DEMO_VALUES") {
        record->SetField(QStringLiteral("V_INTEGER"), TFieldValue(ANumber));
        record->SetField(QStringLiteral("V_VARCHAR"), TFieldValue(QStringLiteral("строка %1").arg(ANumber)));
    } else {
        record->SetField(QStringLiteral("NAME"), TFieldValue(QStringLiteral("Изделие %1").arg(ANumber)));
        if (ATable.objectName() != u"HB_USERS") {
            record->SetField(QStringLiteral("QTY"), TFieldValue(ANumber % 100));
            record->SetField(QStringLiteral("PRICE"), TFieldValue(ANumber * 1.25));
        }
    }
}

// Loads the five tables, registers them with the engine, then adds 800 rows to each and saves
// them, so that the first iteration has saved rows to update and delete.
std::unique_ptr<TSession> Start(benchmark::State &AState)
{
    auto session = std::make_unique<TSession>();
    if (!BenchServer::StartAsAdministrator(AState, session->Server, session->Rest))
        return nullptr;
    session->Transport = std::make_shared<TTimingTransport>(std::make_shared<TkvtSQLTransportAdapter>(session->Rest.get()));
    session->Engine = std::make_unique<TkvtPolling>();
    session->Engine->SetupProvider(session->Transport);
    for (int i = 0; i < kTables.size(); ++i) {
        const Json::Value reply = session->Rest->ExecuteSQL(QStringLiteral("SELECT * FROM %1").arg(kTables[i]));
        auto table = std::make_unique<TkvtDataList>();
        table->setObjectName(kTables[i]);
        table->LoadFromJSONArray(reply.Find(u"data"));
        table->CreateIndex(QStringLiteral("ID"));
        // Names the column that the server fills and the save reads back: V_DATE for DEMO_VALUES,
        // ADDED for the other four.
        GetDataListSQL(table.get())->AddReturningField(i < 3 || kTables[i] == u"HB_USERS" ? QStringLiteral("ADDED")
                                                                                         : QStringLiteral("V_DATE"));
        // The engine gets a plain pointer. It stays valid when the unique_ptr moves into Tables,
        // as the list itself does not move.
        session->Engine->RegisterTable(kTables[i], kTables[i], QStringLiteral("ID"), table.get(), 10 * (i + 1));
        session->Tables.push_back(std::move(table));
    }
    // Rows to update and delete.
    for (auto &table : session->Tables) {
        for (int n = 0; n < kUpdatesPerTable + kDeletesPerTable; ++n)
            AddRow(*session, *table, n);
    }
    // This save is part of the setup: it exchanges the temporary ids of the new rows for real
    // ones.
    if (!Save(*session, AState))
        return nullptr;
    return session;
}

void BM_Save10k_Ours(benchmark::State &AState)
{
    const std::unique_ptr<TSession> session = Start(AState);
    if (!session)
        return;
    // Drops the step times of the setup save, which went through the same transport.
    session->Transport->StepMs.clear();
    double collectMs = 0;
    qint64 bytes = 0;
    int iterations = 0;
    for (auto _ : AState) {
        AState.PauseTiming();
        int changed = 0;
        for (auto &table : session->Tables) {
            // The candidates are gathered before anything is changed, so deleting and inserting
            // below do not disturb the walk over the table.
            std::vector<TkvtDataRecord *> rows;
            for (TkvtDataRecord *record : table->GetAll()) {
                // A positive id marks a row that the server knows; temporary ids are negative.
                if (record->GetInt64(QStringLiteral("ID")) > 0)
                    rows.push_back(record);
            }
            // Enough rows remain from one iteration to the next: 800 - 200 deleted + 1,200
            // inserted leaves at least 1,800.
            if (rows.size() < size_t(kUpdatesPerTable + kDeletesPerTable)) {
                AState.SkipWithError(QStringLiteral("%1 has %2 saved rows").arg(table->objectName()).arg(rows.size()).toStdString().c_str());
                return;
            }
            for (int n = 0; n < kUpdatesPerTable; ++n) {
                const bool values = table->objectName() == u"DEMO_VALUES";
                // The iteration number in the text makes the value differ from the one written
                // last time, so the row really changes.
                rows[n]->SetField(values ? QStringLiteral("V_VARCHAR") : QStringLiteral("NAME"),
                                  TFieldValue(QStringLiteral("правка %1 %2").arg(iterations).arg(n)));
            }
            // Takes rows 600 to 799 of the list, after the 600 updated ones, so no row is both
            // updated and deleted and the counts add up.
            for (int n = 0; n < kDeletesPerTable; ++n)
                table->Delete(rows[kUpdatesPerTable + n]->RecNo());
            for (int n = 0; n < kInsertsPerTable; ++n)
                AddRow(*session, *table, n);
            changed += kUpdatesPerTable + kDeletesPerTable + kInsertsPerTable;
        }
        if (changed != 10000) {
            AState.SkipWithError("not 10,000 changed rows");
            break;
        }
        // Only the save is timed; the clock was stopped while the changes were made.
        AState.ResumeTiming();
        if (!Save(*session, AState, &collectMs))
            break;
        bytes = session->Transport->BatchBytes;
        ++iterations;
    }
    // The averages divide by the number of completed saves, so nothing is printed when there were
    // none.
    if (iterations > 0) {
        std::fprintf(stderr, "save_10k: main thread per save: collect and send %.1f ms", collectMs / iterations);
        for (const auto &[step, ms] : session->Transport->StepMs)
            std::fprintf(stderr, ", %s %.1f ms", step.c_str(), ms / iterations);
        std::fprintf(stderr, "; batch statements %lld bytes\n", static_cast<long long>(bytes));
    }
}
// The save mostly waits for another process, so elapsed time is measured instead of this thread's
// processor time.
BENCHMARK(BM_Save10k_Ours)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
VELMORA_BENCH_COMPARE("save_10k", "BM_Save10k_Ours/iterations:3/real_time", "", "");

} // namespace
