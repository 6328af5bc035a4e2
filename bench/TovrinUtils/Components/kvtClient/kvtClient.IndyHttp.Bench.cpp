// Round trips of api/query over loopback against a data server that the benchmark starts, and a
// 50,000-row page from the server into a table against the same rows read from SQLite.

#include "TovrinUtils/Components/kvtClient/kvtClient.IndyHttp.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "support/BenchReport.h"
#include "kvtClient.BenchServer.h"
#include "kvtClient.PageQuery.h"
#include "tests/TovrinUtils/Components/kvtClient/kvtClient.IndyHttp.TestServer.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

// Also part of the run's name in the comparison at the end, which is built from this constant.
constexpr int kRoundTrips = 1000;

// The recursion counts N from 1 to 10, so the reply has exactly the ten rows that
// BM_QueryRoundtrip_Ours checks for; the last is 10, 'name 10' and 15.
const QString kTenRows = QStringLiteral(
    "WITH RECURSIVE R (N) AS (SELECT 1 FROM RDB$DATABASE UNION ALL SELECT N + 1 FROM R WHERE N < 10) "
    "SELECT N, 'name ' || N AS NAME, N * 1.5 AS PRICE FROM R");

// A logged-in client of firm 0001 on a data server of its own; null after SkipWithError.
struct TBenchSession {
    // Declared before Client so that it is destroyed after it: the client goes while its server
    // still exists.
    IndyHttpTest::TDataServerProcess Server;
    std::unique_ptr<TIndySQLClient> Client;
};

std::unique_ptr<TBenchSession> StartSession(benchmark::State &state)
{
    auto session = std::make_unique<TBenchSession>();
    if (!BenchServer::StartAsAdministrator(state, session->Server, session->Client))
        return nullptr;
    return session;
}

// Times one ExecuteSQL call per iteration, from sending the statement to holding the parsed rows.
// Server start and login happen once, before the loop.
void BM_QueryRoundtrip_Ours(benchmark::State &state)
{
    const std::unique_ptr<TBenchSession> session = StartSession(state);
    if (!session)
        return;
    TIndySQLClient &client = *session->Client;
    for (auto _ : state) {
        TSQLClientResult result = client.ExecuteSQL(kTenRows);
        // The order of the tests matters: Data is dereferenced only once it is known to be
        // present.
        if (!result.Success || !result.Data || result.Data->Count() != 10) {
            state.SkipWithError(result.ErrorMessage.toStdString().c_str());
            break;
        }
        benchmark::DoNotOptimize(result);
    }
}

// ---- A 50,000-row page of 16 columns ----

void BM_Page50k_Ours(benchmark::State &state)
{
    const std::unique_ptr<TBenchSession> session = StartSession(state);
    if (!session)
        return;
    for (auto _ : state) {
        // The query and the load into the table are timed together, so the figure covers the
        // server's work, the transfer, the parsing and the filling of the records.
        TSQLClientResult result = session->Client->ExecuteSQL(kPageQuery);
        if (!result.Success || !result.Data || result.Data->Count() != kPageRows) {
            state.SkipWithError(result.Success ? "wrong row count" : result.ErrorMessage.toStdString().c_str());
            break;
        }
        TkvtDataList table;
        // The table is given a pointer into result, which stays alive until the end of the
        // iteration.
        table.LoadFromJSONArray(&*result.Data);
        // The reply's row count was checked above; this checks what reached the table, including
        // that none of the 16 columns was lost.
        if (table.Count() != kPageRows || table.FieldCount() != 16) {
            state.SkipWithError("the page did not load");
            break;
        }
        benchmark::DoNotOptimize(table.Count());
    }
}

// Lets the three codes that mean success pass and ends the whole process on any other. It guards
// the setup of the SQLite run, where a failure leaves nothing to measure.
void CheckSqlite(int AResult, sqlite3 *ADb)
{
    if (AResult != SQLITE_OK && AResult != SQLITE_DONE && AResult != SQLITE_ROW) {
        std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(ADb));
        std::abort();
    }
}

// The same rows from an in-memory SQLite table, read with one statement into a table by column
// index (dates as text, as the server sends them).
void BM_Page50k_Sqlite(benchmark::State &state)
{
    sqlite3 *db = nullptr;
    CheckSqlite(sqlite3_open(":memory:", &db), db);
    // Mirrors kPageQuery and must change with it. n runs from 0 to 249 and m from 0 to 199, which
    // gives 250 * 200 = 50,000 rows. For n = 2 and m = 5 the ID is 406, CODE is 405 * 1000003 =
    // 405001215, PRICE is 506.25 and NOTE is filled, as 5 is not divisible by 3.
    CheckSqlite(sqlite3_exec(db,
                             "CREATE TABLE page (ID INTEGER, GROUP_ID INTEGER, ITEM_NO INTEGER, CODE INTEGER, "
                             "NAME TEXT, CUSTOMER TEXT, NOTE TEXT, PRICE REAL, QTY REAL, RATE REAL, CREATED TEXT, "
                             "UPDATED TEXT, PAID INTEGER, ADDRESS TEXT, STATUS INTEGER, DISCOUNT REAL);"
                             "WITH RECURSIVE a(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM a WHERE n < 249), "
                             "b(m) AS (SELECT 0 UNION ALL SELECT m + 1 FROM b WHERE m < 199) "
                             "INSERT INTO page SELECT n * 200 + m + 1, n, m, (n * 200 + m) * 1000003, "
                             "'Заказ ' || (n * 200 + m), 'Клиент ' || n, "
                             "CASE WHEN m % 3 = 0 THEN NULL ELSE 'примечание ' || m END, "
                             "round((n * 200 + m) * 1.25, 2), m / 7.0, n / 3.0, date('2024-01-01', '+' || m || ' days'), "
                             "strftime('%Y-%m-%dT%H:%M:%S', '2024-01-01 08:00:00', '+' || (n * 200 + m) || ' seconds'), "
                             "m % 2 = 0, 'ул. Ленина, ' || m, n % 7, m * 0.5 FROM a, b",
                             nullptr, nullptr, nullptr),
                db);
    sqlite3_stmt *statement = nullptr;
    // Prepared once and reused by each iteration; the length -1 means that the text is read up to
    // its terminating zero.
    CheckSqlite(sqlite3_prepare_v2(db, "SELECT * FROM page", -1, &statement, nullptr), db);
    const int columns = sqlite3_column_count(statement);
    for (auto _ : state) {
        TkvtDataList table;
        // Fields are added in the statement's column order to a table that starts empty, so c
        // serves below both as SQLite's column number and as the field index.
        for (int c = 0; c < columns; ++c)
            table.EnsureField(QString::fromUtf8(sqlite3_column_name(statement, c)));
        table.BeginBatchInsert();
        while (sqlite3_step(statement) == SQLITE_ROW) {
            TkvtDataRecord *record = table.AddFast();
            for (int c = 0; c < columns; ++c) {
                // The type is that of the value in the current row, not the declared one. A null
                // NOTE therefore reaches the default branch and its field stays unset.
                switch (sqlite3_column_type(statement, c)) {
                case SQLITE_INTEGER:
                    record->SetFieldByIndex(c, TFieldValue(qint64(sqlite3_column_int64(statement, c))));
                    break;
                case SQLITE_FLOAT:
                    record->SetFieldByIndex(c, TFieldValue(sqlite3_column_double(statement, c)));
                    break;
                case SQLITE_TEXT:
                    // SQLite owns the text and may drop it at the next step, so it is decoded into
                    // a QString at once. The length is in bytes, as fromUtf8 expects.
                    record->SetFieldByIndex(
                        c, TFieldValue(QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(statement, c)),
                                                         sqlite3_column_bytes(statement, c))));
                    break;
                default:
                    break;
                }
            }
        }
        table.EndBatchInsert();
        // Rewinds the statement so that the next iteration reads from the first row again.
        sqlite3_reset(statement);
        // The fetch loop ends on an error just as it does at the end of the data; the row count
        // tells the two apart.
        if (table.Count() != kPageRows) {
            state.SkipWithError("sqlite rows missing");
            break;
        }
        benchmark::DoNotOptimize(table.Count());
    }
    // The statement has to go first, because sqlite3_close refuses to close a connection that
    // still has unfinalized statements.
    sqlite3_finalize(statement);
    sqlite3_close(db);
}

} // namespace

BENCHMARK(BM_Page50k_Ours)->MinWarmUpTime(kPageWarmUpSeconds)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Page50k_Sqlite)->MinWarmUpTime(kPageWarmUpSeconds)->Unit(benchmark::kMillisecond);
VELMORA_BENCH_COMPARE("page_50k", PageRunName("BM_Page50k_Ours"), "sqlite", PageRunName("BM_Page50k_Sqlite"));

// A fixed iteration count names the run "<benchmark>/iterations:<count>".
BENCHMARK(BM_QueryRoundtrip_Ours)->Iterations(kRoundTrips)->Unit(benchmark::kMicrosecond);
// Building the name from kRoundTrips keeps it equal to the reported one,
// "BM_QueryRoundtrip_Ours/iterations:1000", when the count changes. The unit matches the one the
// benchmark is registered with.
VELMORA_BENCH_COMPARE("query_roundtrip", "BM_QueryRoundtrip_Ours/iterations:" + std::to_string(kRoundTrips), "", "",
                      bench::Unit::Microseconds);
