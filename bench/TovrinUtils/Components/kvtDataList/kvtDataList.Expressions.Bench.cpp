/*
 * Times two pairs of benchmarks: evaluating one compiled expression for each record, and summing
 * one column, each done by the engine and by SQLite. Small functions derive a row's cells from its
 * index alone, so the table and the database receive equal values. Data() fills both on its first
 * call, and the benchmarks share them afterwards. The engine benchmarks first compare their result
 * with SQLite's and abort on a mismatch; the SQLite ones just make sure the data exists before the
 * clock starts.
 */
#include "TovrinUtils/Components/kvtDataList/kvtDataList.Expressions.Engine.h"

#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"
#include "kvtDataList.BenchSupport.h"
#include "support/BenchReport.h"

#include "Platform/Threading/Threading.RWLock.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

// The expression engine against SQLite's in-memory database on the same million rows: a compiled
// ten-node arithmetic and comparison expression evaluated per record against SQLite computing the
// same expression inside sum(), and the engine's SUM of a column against SQLite's sum().
namespace {

constexpr int kRows = 1'000'000;

// Ten nodes: four fields, a literal, -, *, >, NOT and AND.
const char *const kExpression = "[PRICE] * [QTY] - [DISCOUNT] > 5000 AND NOT [PAID]";
// The condition yields 1 or 0 per row, so the sum counts the rows that satisfy it. Row 499 gives
// 194.63 * 49 - 28.5 = 9508.37 and is not paid (499 % 3 = 1), so it adds 1; row 0 has quantity 0
// and adds nothing.
const char *const kSqliteExpression = "SELECT sum(PRICE * QTY - DISCOUNT > 5000 AND NOT PAID) FROM t";

double Price(int i) { return 10.0 + (i % 500) * 0.37; }
qint64 Qty(int i) { return i % 50; }
double Discount(int i) { return (i % 20) * 1.5; }
bool Paid(int i) { return i % 3 == 0; }
double Amount(int i) { return i * 0.25; }

using kvtDataListBench::CheckSqlite;

// Both sides, filled once for every benchmark of this file.
struct TData {
    TkvtDataList Table;
    sqlite3 *Db = nullptr;

    TData()
    {
        Table.BeginBatchInsert();
        const int price = Table.EnsureField(QStringLiteral("PRICE"));
        const int qty = Table.EnsureField(QStringLiteral("QTY"));
        const int discount = Table.EnsureField(QStringLiteral("DISCOUNT"));
        const int paid = Table.EnsureField(QStringLiteral("PAID"));
        const int amount = Table.EnsureField(QStringLiteral("AMOUNT"));
        for (int i = 0; i < kRows; ++i) {
            TkvtDataRecord *record = Table.AddFast();
            record->SetFieldByIndex(price, Price(i));
            record->SetFieldByIndex(qty, Qty(i));
            record->SetFieldByIndex(discount, Discount(i));
            record->SetFieldByIndex(paid, Paid(i));
            record->SetFieldByIndex(amount, Amount(i));
        }
        Table.EndBatchInsert();

        CheckSqlite(sqlite3_open(":memory:", &Db), Db);
        CheckSqlite(sqlite3_exec(Db,
                                 "CREATE TABLE t(PRICE REAL, QTY INTEGER, DISCOUNT REAL, PAID INTEGER, AMOUNT REAL)",
                                 nullptr, nullptr, nullptr),
                    Db);
        // One transaction spans the million inserts; without it SQLite would commit after each
        // row.
        CheckSqlite(sqlite3_exec(Db, "BEGIN", nullptr, nullptr, nullptr), Db);
        sqlite3_stmt *insert = nullptr;
        CheckSqlite(sqlite3_prepare_v2(Db, "INSERT INTO t VALUES (?, ?, ?, ?, ?)", -1, &insert, nullptr), Db);
        for (int i = 0; i < kRows; ++i) {
            sqlite3_bind_double(insert, 1, Price(i));
            sqlite3_bind_int64(insert, 2, Qty(i));
            sqlite3_bind_double(insert, 3, Discount(i));
            sqlite3_bind_int(insert, 4, Paid(i) ? 1 : 0);
            sqlite3_bind_double(insert, 5, Amount(i));
            // A finished INSERT reports SQLITE_DONE rather than SQLITE_OK, and the statement must
            // be reset before new values can be bound to it.
            CheckSqlite(sqlite3_step(insert), Db, SQLITE_DONE);
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        CheckSqlite(sqlite3_exec(Db, "COMMIT", nullptr, nullptr, nullptr), Db);
    }
    // sqlite3_close refuses to close while a prepared statement is open, so whatever prepares one
    // on this connection has to finalize it, as the constructor and SqliteSum do.
    ~TData() { sqlite3_close(Db); }
    TData(const TData &) = delete;
    TData &operator=(const TData &) = delete;
};

TData &Data()
{
    static TData data;
    return data;
}

// Reads the first column of the first row as a double, which suits both the row count and the
// AMOUNT total. The statement is prepared on each call, so that cost is part of the measured time.
double SqliteSum(const char *ASql)
{
    sqlite3 *db = Data().Db;
    sqlite3_stmt *select = nullptr;
    CheckSqlite(sqlite3_prepare_v2(db, ASql, -1, &select, nullptr), db);
    CheckSqlite(sqlite3_step(select), db, SQLITE_ROW);
    const double sum = sqlite3_column_double(select, 0);
    sqlite3_finalize(select);
    return sum;
}

// One compiled expression and one context whose record moves, as the facade's loops do.
double EngineEvaluateAll()
{
    TkvtDataList &table = Data().Table;
    TkvtExpressionEngine *engine = GetExpressionEngine(&table);
    const std::unique_ptr<TCompiledExpression> compiled = engine->Compile(QString::fromLatin1(kExpression));
    const std::unique_ptr<TExpressionContext> context = engine->CreateContext();
    double sum = 0.0;
    // Held across the whole walk, so a writer taking the same lock waits until the sum is
    // complete.
    const Threading::TReadGuard read(table.Lock());
    for (TkvtDataRecord *record : table.GetAll()) {
        context->SetCurrentRecord(record);
        sum += compiled->Evaluate(context.get()).AsFloat();
    }
    return sum;
}

double EngineSum()
{
    TkvtDataList &table = Data().Table;
    return GetExpressionEngine(&table)->Evaluate(QStringLiteral("SUM('AMOUNT')")).AsFloat();
}

// Both sides must compute the same before either is timed.
void CheckAgreement(double AOurs, double APeer, const char *AWhat)
{
    // The tolerance is relative, to absorb floating-point rounding. The expression counts fewer
    // than a million rows, so its tolerance stays below 1 and a single differing row aborts; for
    // the AMOUNT total of 124,999,875,000 it is about 125,000.
    if (std::fabs(AOurs - APeer) > 1e-6 * std::fabs(APeer)) {
        std::fprintf(stderr, "%s: engine %.17g, sqlite %.17g\n", AWhat, AOurs, APeer);
        std::abort();
    }
}

void BM_Expr_Eval(benchmark::State &state)
{
    CheckAgreement(EngineEvaluateAll(), SqliteSum(kSqliteExpression), "expr_eval");
    for (auto _ : state)
        benchmark::DoNotOptimize(EngineEvaluateAll());
}
BENCHMARK(BM_Expr_Eval)->Unit(benchmark::kMillisecond);

void BM_Expr_Sqlite_Eval(benchmark::State &state)
{
    // Builds the data outside the loop, or the first iteration would be charged for it.
    Data();
    for (auto _ : state)
        benchmark::DoNotOptimize(SqliteSum(kSqliteExpression));
}
BENCHMARK(BM_Expr_Sqlite_Eval)->Unit(benchmark::kMillisecond);

void BM_Expr_Sum(benchmark::State &state)
{
    CheckAgreement(EngineSum(), SqliteSum("SELECT sum(AMOUNT) FROM t"), "expr_sum");
    for (auto _ : state)
        benchmark::DoNotOptimize(EngineSum());
}
BENCHMARK(BM_Expr_Sum)->Unit(benchmark::kMillisecond);

void BM_Expr_Sqlite_Sum(benchmark::State &state)
{
    Data();
    for (auto _ : state)
        benchmark::DoNotOptimize(SqliteSum("SELECT sum(AMOUNT) FROM t"));
}
BENCHMARK(BM_Expr_Sqlite_Sum)->Unit(benchmark::kMillisecond);

} // namespace

// The benchmark names here must match the registered functions, so renaming one means changing it
// in both places.
VELMORA_BENCH_COMPARE("expr_eval", "BM_Expr_Eval", "sqlite", "BM_Expr_Sqlite_Eval", bench::Unit::Milliseconds);
VELMORA_BENCH_COMPARE("expr_sum", "BM_Expr_Sum", "sqlite", "BM_Expr_Sqlite_Sum", bench::Unit::Milliseconds);
