// Mapping the temporary ids of a 10,000-row save when the change log already holds 100,000 rows
// of the same table under the same temporary ids (as many clients' saves leave it). The line is
// the mapping alone: the queries of ApplyNewIDsAsync filtered on the save's own transaction, and
// the new keys written into the table.

#include "TovrinUtils/Components/kvtClient/kvtClient.Polling.h"
#include "TovrinUtils/Components/kvtClient/kvtClient.Rest.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "support/BenchReport.h"
#include "tests/Platform/Threading/Threading.TestSupport.h"
#include "kvtClient.BenchServer.h"
#include "tests/TovrinUtils/Components/kvtClient/kvtClient.IndyHttp.TestServer.h"

#include "Platform/Json/Json.Value.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <optional>

namespace {

constexpr int kLogRows = 100000;
constexpr int kMappedRows = 10000;
// The log is filled in 100,000 / 5,000 = 20 batches.
constexpr int kStatementsPerBatch = 5000;
const QString kTable = QStringLiteral("DEMO_ITEMS_1");

// Members are destroyed in reverse order, so Engine goes before Rest, to which its transport
// adapter holds a plain pointer, and the server process goes last.
struct TSession {
    IndyHttpTest::TDataServerProcess Server;
    std::unique_ptr<TSQLRestClient> Rest;
    std::unique_ptr<TkvtPolling> Engine;
    std::unique_ptr<TkvtDataList> Table;
};

// Inserts rows under temporary ids -1, -2, ... in one batch; returns the writer transaction, or
// 0 with the failure in AError.
qint64 InsertBatch(TSQLRestClient &ARest, int ARows, QString &AError)
{
    QStringList statements;
    for (int i = 1; i <= ARows; ++i)
        statements << QStringLiteral("INSERT INTO %1 (ID, NAME) VALUES (%2, 'строка %3')").arg(kTable).arg(-i).arg(i);
    // Placed last so that its reply is the last result. The number it returns identifies the
    // transaction that wrote this batch.
    statements << QStringLiteral("SELECT CURRENT_TRANSACTION AS T FROM RDB$DATABASE");
    std::optional<qint64> transaction;
    // The callback writes to local variables by reference. The function therefore waits below
    // until transaction has a value, which both the failure and the success path set.
    ARest.ExecuteSQLAsyncBatch(statements, [&](const Json::Value *AResult, const QString &AErrorText) {
        const Json::Value *results = AResult && AResult->IsObject() ? AResult->Find(u"data") : nullptr;
        // A usable reply has one result per statement, so ARows inserts must bring ARows + 1
        // results.
        if (!AErrorText.isEmpty() || !results || !results->IsArray() || results->Count() != statements.size()) {
            AError = AErrorText.isEmpty() ? QStringLiteral("the batch failed") : AErrorText;
            transaction = 0;
            return;
        }
        // Takes the last statement's result, its first row and that row's T.
        transaction = (*(*results)[results->Count() - 1].Find(u"data"))[0].Find(u"T")->AsInt64();
    });
    if (!ThreadingTest::PumpMainUntil([&] { return transaction.has_value(); }, 600000)) {
        AError = QStringLiteral("the batch did not answer");
        return 0;
    }
    return *transaction;
}

// Starts the server, fills the change log and only then sets up the engine with its one registered
// table. Returns null once the run has been marked as skipped.
std::unique_ptr<TSession> Start(benchmark::State &AState)
{
    auto session = std::make_unique<TSession>();
    if (!BenchServer::StartAsAdministrator(AState, session->Server, session->Rest))
        return nullptr;
    QString error;
    // The smoke run's log holds only the mapped rows' own.
    const int logRows = bench::SmokeRun() ? 0 : kLogRows;
    for (int done = 0; done < logRows; done += kStatementsPerBatch) {
        if (InsertBatch(*session->Rest, kStatementsPerBatch, error) == 0) {
            AState.SkipWithError(error.toStdString().c_str());
            return nullptr;
        }
    }
    session->Engine = std::make_unique<TkvtPolling>();
    session->Engine->SetReportReadMarks(false);
    // The adapter uses the session's own client, so the engine's queries and InsertBatch go over
    // the same login.
    session->Engine->SetupProvider(std::make_shared<TkvtSQLTransportAdapter>(session->Rest.get()));
    session->Table = std::make_unique<TkvtDataList>();
    session->Engine->RegisterTable(kTable, kTable, QStringLiteral("ID"), session->Table.get(), 10);
    return session;
}

// Each iteration saves a new batch of 10,000 rows and builds the matching local table off the
// clock, then times the mapping from the call to its completion callback. The batches stay on the
// server, so each iteration meets 10,000 more rows than the one before.
void BM_IdMap10kOn100kLog_Ours(benchmark::State &AState)
{
    const std::unique_ptr<TSession> session = Start(AState);
    if (!session)
        return;
    for (auto _ : AState) {
        AState.PauseTiming();
        QString error;
        const qint64 transaction = InsertBatch(*session->Rest, kMappedRows, error);
        if (transaction == 0) {
            AState.SkipWithError(error.toStdString().c_str());
            break;
        }
        TkvtDataList &table = *session->Table;
        // Removes the rows that the previous iteration left under their new keys.
        table.Clear();
        QList<qint64> ids;
        // The ids must be the same -1 to -10,000 that InsertBatch has just used, or the mapping
        // would find no counterpart for them.
        for (int i = 1; i <= kMappedRows; ++i) {
            TkvtDataRecord *record = table.Add();
            record->SetField(QStringLiteral("ID"), TFieldValue(qint64(-i)));
            ids << -i;
        }
        table.CreateIndex(QStringLiteral("ID"));
        table.AcceptAllChanges();
        AState.ResumeTiming();

        std::optional<std::pair<bool, QString>> result;
        // Each batch so far has used the id -1; the transaction tells this batch's rows from the
        // earlier ones.
        session->Engine->ApplyNewIDsAsync(kTable, ids, [&](bool AOk, const QString &AText) { result = std::make_pair(AOk, AText); },
                                          transaction);
        // The result is read only if the wait succeeded. In the branch below an empty result means
        // that no answer came, a filled one that the mapping reported an error.
        if (!ThreadingTest::PumpMainUntil([&] { return result.has_value(); }, 600000) || !result->first) {
            AState.SkipWithError(result ? result->second.toStdString().c_str() : "the mapping did not complete");
            break;
        }
        // Id -1 stands as a sample for the whole list: it must no longer be found once the new
        // keys are written.
        if (table.FindByField(QStringLiteral("ID"), TFieldValue(qint64(-1))) != nullptr) {
            AState.SkipWithError("a temporary id stayed unmapped");
            break;
        }
    }
}
// Real time is used because the work is done largely in the server process while this thread
// waits. Both settings become part of the run's name in the next line.
BENCHMARK(BM_IdMap10kOn100kLog_Ours)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
VELMORA_BENCH_COMPARE("id_map_10k_on_100k_log", "BM_IdMap10kOn100kLog_Ours/iterations:3/real_time", "", "");

} // namespace
