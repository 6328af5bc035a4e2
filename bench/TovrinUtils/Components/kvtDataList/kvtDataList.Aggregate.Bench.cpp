/*
 * Compares conditional sums, conditional counts and grouped sums of TkvtDataListAggregate with the
 * same queries in SQLite. RowAt computes every row from its index, and both OrdersTable and
 * OrdersDb are filled from it on first use and then kept for the whole process. Each benchmark
 * calls CheckSameAnswers first, which builds both data sets outside the timed loop and aborts the
 * process if the two sides disagree. The macros at the end pair each of our benchmarks with its
 * SQLite counterpart.
 */
#include "TovrinUtils/Components/kvtDataList/kvtDataList.Aggregate.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"
#include "kvtDataList.BenchSupport.h"
#include "support/BenchReport.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

// Footer totals over a million order rows: a conditional sum and count with two conditions, and a
// sum per group over 1,000 groups, against SQLite's in-memory database answering the same queries
// over the same rows without an index.
namespace {

constexpr int kRows = 1'000'000;
constexpr int kGroups = 1'000;

using kvtDataListBench::kCities;

// Has to express the same condition as the two SQL texts below. It spells the fields in lower case
// while the table creates CITY and QTY, so the names must be matched regardless of case.
const QString kFilter = QStringLiteral("city = 'Тверь' and qty >= 500");
const char *const kSumSql = "SELECT SUM(AMOUNT) FROM t WHERE CITY = 'Тверь' AND QTY >= 500";
const char *const kCountSql = "SELECT COUNT(*) FROM t WHERE CITY = 'Тверь' AND QTY >= 500";
const char *const kGroupSql = "SELECT GRP, SUM(AMOUNT) FROM t GROUP BY GRP";

// City is a position in kCities, not a name; each side turns it into its own kind of string while
// filling.
struct TRow {
    qint64 Id;
    int City;
    double Amount;
    qint64 Qty;
    qint64 Group;
};

// Index 123 gives Id 124, City 3, Amount 4551.25, Qty 861 and Group 599. For one city the
// quantities run through 100 evenly spaced values, half of them at least 500, so 50,000 rows per
// city pass the quantity condition. As 13 and 1,000 share no factor, each group gets exactly 1,000
// rows. The fraction 0.25 is exact in binary, so the order of adding does not disturb the sums.
TRow RowAt(int AIndex)
{
    return TRow{AIndex + 1, AIndex % 10, (AIndex * 37 % 10'000) + 0.25, AIndex * 7 % 1000, AIndex * 13 % kGroups};
}

TkvtDataList &OrdersTable()
{
    // Built by the first caller and left allocated until the process ends, so no benchmark pays
    // for it twice.
    static TkvtDataList *table = [] {
        auto *t = new TkvtDataList;
        // Resolving each column once lets the million rows be filled by index, with no lookup by
        // name for each cell.
        const int id = t->EnsureField(QStringLiteral("ID"));
        const int city = t->EnsureField(QStringLiteral("CITY"));
        const int amount = t->EnsureField(QStringLiteral("AMOUNT"));
        const int qty = t->EnsureField(QStringLiteral("QTY"));
        const int group = t->EnsureField(QStringLiteral("GRP"));
        t->BeginBatchInsert();
        for (int i = 0; i < kRows; ++i) {
            const TRow row = RowAt(i);
            TkvtDataRecord *record = t->AddFast();
            record->SetFieldByIndex(id, row.Id);
            // Each cell its own string, as text parsed from the server would be.
            const QString &name = kCities[size_t(row.City)];
            record->SetFieldByIndex(city, QString(name.constData(), name.size()));
            record->SetFieldByIndex(amount, row.Amount);
            record->SetFieldByIndex(qty, row.Qty);
            record->SetFieldByIndex(group, row.Group);
        }
        t->EndBatchInsert();
        return t;
    }();
    return *table;
}

using kvtDataListBench::CheckSqlite;

sqlite3 *OrdersDb()
{
    static sqlite3 *db = [] {
        // The UTF-8 names are made once and bound with SQLITE_STATIC, which tells SQLite not to
        // copy them. They must therefore stay in place while MemoryDb runs the inserts.
        std::array<std::string, 10> cities;
        for (size_t c = 0; c < cities.size(); ++c)
            cities[c] = kCities[c].toStdString();
        return kvtDataListBench::MemoryDb(
            "CREATE TABLE t(ID INTEGER, CITY TEXT, AMOUNT REAL, QTY INTEGER, GRP INTEGER)",
            "INSERT INTO t VALUES (?, ?, ?, ?, ?)", kRows, [&cities](sqlite3_stmt *insert, int i) {
                const TRow row = RowAt(i);
                const std::string &city = cities[size_t(row.City)];
                // SQLite numbers its parameters from 1, in the order of the columns in CREATE
                // TABLE.
                sqlite3_bind_int64(insert, 1, row.Id);
                sqlite3_bind_text(insert, 2, city.data(), int(city.size()), SQLITE_STATIC);
                sqlite3_bind_double(insert, 3, row.Amount);
                sqlite3_bind_int64(insert, 4, row.Qty);
                sqlite3_bind_int64(insert, 5, row.Group);
            });
    }();
    return db;
}

// The first column of the single row a query returns.
double SqliteScalar(sqlite3 *ADb, const char *ASql)
{
    sqlite3_stmt *select = nullptr;
    // The statement is prepared on each call, so the timed loops include SQLite's parsing of the
    // query as well as its run.
    CheckSqlite(sqlite3_prepare_v2(ADb, ASql, -1, &select, nullptr), ADb);
    CheckSqlite(sqlite3_step(select), ADb, SQLITE_ROW);
    // Serves the count too, since a double holds whole numbers of this size exactly. A SUM over no
    // rows is NULL and reads as 0.0.
    const double result = sqlite3_column_double(select, 0);
    sqlite3_finalize(select);
    return result;
}

// Group value and sum of every group.
std::vector<std::pair<qint64, double>> SqliteGroups(sqlite3 *ADb)
{
    sqlite3_stmt *select = nullptr;
    CheckSqlite(sqlite3_prepare_v2(ADb, kGroupSql, -1, &select, nullptr), ADb);
    std::vector<std::pair<qint64, double>> result;
    while (sqlite3_step(select) == SQLITE_ROW)
        result.emplace_back(sqlite3_column_int64(select, 0), sqlite3_column_double(select, 1));
    sqlite3_finalize(select);
    return result;
}

// The tolerance is relative, with a floor of 1: around 5,000,000 a difference of 0.005 passes,
// while for values below 1 the limit is 1e-9.
bool Near(double A, double B) { return std::fabs(A - B) <= 1e-9 * std::max(1.0, std::fabs(B)); }

// Both sides must give the same answers, or the comparison means nothing.
void CheckSameAnswers()
{
    // The static makes the comparison run once; later calls only read the stored result.
    static const bool checked = [] {
        TkvtDataListAggregate aggregate(&OrdersTable());
        sqlite3 *db = OrdersDb();
        const double sum = aggregate.SumWhere(QStringLiteral("AMOUNT"), kFilter);
        const int count = aggregate.CountWhere(kFilter);
        const QList<TGroupAggregateResult> groups =
            aggregate.GroupBy(QStringLiteral("GRP"), QStringLiteral("AMOUNT"), TAggregateFunction::afSum);
        const std::vector<std::pair<qint64, double>> theirGroups = SqliteGroups(db);
        // A count above zero is required, because two empty answers would agree without proving
        // anything. The size checks also guard the indexing in the loop.
        bool same = count > 0 && Near(sum, SqliteScalar(db, kSumSql)) && count == int(SqliteScalar(db, kCountSql)) &&
                    groups.size() == kGroups && theirGroups.size() == size_t(kGroups);
        for (const TGroupAggregateResult &group : groups) {
            const qint64 key = group.GroupValue.AsInt64();
            // Uses the group value as a position in SQLite's result, so that result has to list
            // groups 0 to 999 in ascending order. The range test comes first, and once same is
            // false the chain stops before it indexes anything.
            same = same && key >= 0 && key < kGroups && theirGroups[size_t(key)].first == key &&
                   Near(group.GetValue(QStringLiteral("AMOUNT"), TAggregateFunction::afSum).AsFloat(),
                        theirGroups[size_t(key)].second);
        }
        if (!same) {
            std::fprintf(stderr, "aggregate: answers differ from SQLite's\n");
            std::abort();
        }
        return true;
    }();
    benchmark::DoNotOptimize(checked);
}

void BM_SumWhere_Ours(benchmark::State &state)
{
    CheckSameAnswers();
    TkvtDataListAggregate aggregate(&OrdersTable());
    // DoNotOptimize keeps the compiler from dropping a call whose result is otherwise unused.
    for (auto _ : state)
        benchmark::DoNotOptimize(aggregate.SumWhere(QStringLiteral("AMOUNT"), kFilter));
}
BENCHMARK(BM_SumWhere_Ours)->Unit(benchmark::kMillisecond);

void BM_SumWhere_Sqlite(benchmark::State &state)
{
    CheckSameAnswers();
    // OrdersDb() costs only a check here, because CheckSameAnswers has already built the database.
    for (auto _ : state)
        benchmark::DoNotOptimize(SqliteScalar(OrdersDb(), kSumSql));
}
BENCHMARK(BM_SumWhere_Sqlite)->Unit(benchmark::kMillisecond);

void BM_CountWhere_Ours(benchmark::State &state)
{
    CheckSameAnswers();
    TkvtDataListAggregate aggregate(&OrdersTable());
    for (auto _ : state)
        benchmark::DoNotOptimize(aggregate.CountWhere(kFilter));
}
BENCHMARK(BM_CountWhere_Ours)->Unit(benchmark::kMillisecond);

void BM_CountWhere_Sqlite(benchmark::State &state)
{
    CheckSameAnswers();
    for (auto _ : state)
        benchmark::DoNotOptimize(SqliteScalar(OrdersDb(), kCountSql));
}
BENCHMARK(BM_CountWhere_Sqlite)->Unit(benchmark::kMillisecond);

void BM_GroupBy_Ours(benchmark::State &state)
{
    CheckSameAnswers();
    TkvtDataListAggregate aggregate(&OrdersTable());
    for (auto _ : state) {
        // The result is created and destroyed within each round, so freeing it is timed, just as
        // in the SQLite version below.
        QList<TGroupAggregateResult> groups =
            aggregate.GroupBy(QStringLiteral("GRP"), QStringLiteral("AMOUNT"), TAggregateFunction::afSum);
        benchmark::DoNotOptimize(groups.data());
    }
}
BENCHMARK(BM_GroupBy_Ours)->Unit(benchmark::kMillisecond);

void BM_GroupBy_Sqlite(benchmark::State &state)
{
    CheckSameAnswers();
    for (auto _ : state) {
        std::vector<std::pair<qint64, double>> groups = SqliteGroups(OrdersDb());
        benchmark::DoNotOptimize(groups.data());
    }
}
BENCHMARK(BM_GroupBy_Sqlite)->Unit(benchmark::kMillisecond);

} // namespace

// The second and fourth strings must be the exact names of the registered benchmarks.
VELMORA_BENCH_COMPARE("aggregate_sumwhere", "BM_SumWhere_Ours", "sqlite", "BM_SumWhere_Sqlite",
                      bench::Unit::Milliseconds);
VELMORA_BENCH_COMPARE("aggregate_countwhere", "BM_CountWhere_Ours", "sqlite", "BM_CountWhere_Sqlite",
                      bench::Unit::Milliseconds);
VELMORA_BENCH_COMPARE("aggregate_groupby", "BM_GroupBy_Ours", "sqlite", "BM_GroupBy_Sqlite",
                      bench::Unit::Milliseconds);
