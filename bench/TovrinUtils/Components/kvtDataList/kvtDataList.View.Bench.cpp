/*
 * Times the same filtered, sorted and paged query in TkvtDataListView and in SQLite. RowAt
 * computes each row from its index alone, so OrdersTable and OrdersDb hold equal data without
 * sharing any; both are built once, on first use. PageOurs and PageSqlite each return the sort
 * keys of the page, and CheckSamePage compares the two results before either benchmark starts its
 * clock.
 */
#include "TovrinUtils/Components/kvtDataList/kvtDataList.View.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"
#include "kvtDataList.BenchSupport.h"
#include "support/BenchReport.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

// A grid page over a million order rows: the view filters by a string, sorts the matches by two
// keys and shows page 50 of 100 rows, against SQLite's in-memory database answering the same
// SELECT with WHERE, ORDER BY, LIMIT and OFFSET over the same rows without an index.
namespace {

constexpr int kRows = 1'000'000;
constexpr int kPage = 50;
constexpr int kPageSize = 100;

using kvtDataListBench::kCities;

// The filter, the sort, the page and the SELECT below state one query twice; a change to one side
// needs the same change on the other, or CheckSamePage aborts.
const QString kFilter = QStringLiteral("city = 'Тверь' and amount >= 2000");
const QList<TSortCondition> kSort = {TSortCondition::Create(QStringLiteral("QTY"), TSortDirection::asdDescending),
                                     TSortCondition::Create(QStringLiteral("AMOUNT"), TSortDirection::asdAscending)};
// OFFSET 4900 is the 49 pages before page 50, at 100 rows each.
const char *const kSql = "SELECT ID, QTY, AMOUNT FROM t WHERE CITY = 'Тверь' AND AMOUNT >= 2000 "
                         "ORDER BY QTY DESC, AMOUNT LIMIT 100 OFFSET 4900";

struct TRow {
    qint64 Id;
    int City;
    double Amount;
    qint64 Qty;
};

TRow RowAt(int AIndex)
{
    // Row 12 is {13, 2, 444.5, 84}. City, amount and quantity all repeat after 10,000 rows, which
    // gives the ties on both keys. A city number has 100,000 rows, and 800 of every 1,000 reach
    // the amount of 2000, so 80,000 match and page 50 is full.
    return TRow{AIndex + 1, AIndex % 10, (AIndex * 37 % 10'000) + 0.5, AIndex * 7 % 1000};
}

TkvtDataList &OrdersTable()
{
    static TkvtDataList *table = [] {
        auto *t = new TkvtDataList;
        const int id = t->EnsureField(QStringLiteral("ID"));
        const int city = t->EnsureField(QStringLiteral("CITY"));
        const int amount = t->EnsureField(QStringLiteral("AMOUNT"));
        const int qty = t->EnsureField(QStringLiteral("QTY"));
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
        // Converted to UTF-8 once here, not again for each of the million rows.
        std::array<std::string, 10> cities;
        for (size_t c = 0; c < cities.size(); ++c)
            cities[c] = kCities[c].toStdString();
        return kvtDataListBench::MemoryDb(
            "CREATE TABLE t(ID INTEGER, CITY TEXT, AMOUNT REAL, QTY INTEGER)", "INSERT INTO t VALUES (?, ?, ?, ?)", kRows,
            [&cities](sqlite3_stmt *insert, int i) {
                const TRow row = RowAt(i);
                const std::string &city = cities[size_t(row.City)];
                sqlite3_bind_int64(insert, 1, row.Id);
                // SQLITE_STATIC makes SQLite keep the pointer without copying the text, so the
                // strings in cities must stay alive and unchanged while the rows are inserted.
                sqlite3_bind_text(insert, 2, city.data(), int(city.size()), SQLITE_STATIC);
                sqlite3_bind_double(insert, 3, row.Amount);
                sqlite3_bind_int64(insert, 4, row.Qty);
            });
    }();
    return db;
}

// The page's sort keys, (qty, amount) per row: rows tied on both keys may come in any order.
using TPageKeys = std::vector<std::pair<qint64, double>>;

TPageKeys PageOurs(TkvtDataListView &AView)
{
    // The page is cut last, from rows already filtered and sorted; after that Count and GetRecord
    // cover the page only.
    AView.ApplyFilter(kFilter);
    AView.Sort(kSort);
    AView.ApplyPage(kPage, kPageSize);
    TPageKeys keys;
    for (int i = 0; i < AView.Count(); ++i) {
        const TkvtDataRecord *record = AView.GetRecord(i);
        keys.emplace_back(record->GetInt64(QStringLiteral("QTY")), record->GetFloat(QStringLiteral("AMOUNT")));
    }
    return keys;
}

TPageKeys PageSqlite(sqlite3 *ADb)
{
    sqlite3_stmt *select = nullptr;
    // The statement is prepared anew on each call, so SQLite's time includes parsing and planning
    // the query.
    CheckSqlite(sqlite3_prepare_v2(ADb, kSql, -1, &select, nullptr), ADb);
    TPageKeys keys;
    while (sqlite3_step(select) == SQLITE_ROW)
        keys.emplace_back(sqlite3_column_int64(select, 1), sqlite3_column_double(select, 2));
    sqlite3_finalize(select);
    return keys;
}

// Both sides must show the same page, or the comparison means nothing.
void CheckSamePage()
{
    // Runs once, whichever benchmark comes first, and builds both data sets on the way, so neither
    // build falls into a timed loop.
    static const bool checked = [] {
        TkvtDataListView view(&OrdersTable());
        const TPageKeys ours = PageOurs(view);
        const TPageKeys theirs = PageSqlite(OrdersDb());
        // The amounts are compared exactly, which works because a whole number plus 0.5 has an
        // exact binary form.
        if (ours.size() != size_t(kPageSize) || ours != theirs) {
            std::fprintf(stderr, "view_filter_sort_page: %zu rows against SQLite's %zu, or other rows\n", ours.size(),
                         theirs.size());
            std::abort();
        }
        return true;
    }();
    benchmark::DoNotOptimize(checked);
}

void BM_ViewFilterSortPage_Ours(benchmark::State &state)
{
    CheckSamePage();
    TkvtDataListView view(&OrdersTable());
    for (auto _ : state) {
        TPageKeys keys = PageOurs(view);
        benchmark::DoNotOptimize(keys.data());
    }
}
BENCHMARK(BM_ViewFilterSortPage_Ours)->Unit(benchmark::kMillisecond);

void BM_ViewFilterSortPage_Sqlite(benchmark::State &state)
{
    CheckSamePage();
    for (auto _ : state) {
        TPageKeys keys = PageSqlite(OrdersDb());
        benchmark::DoNotOptimize(keys.data());
    }
}
BENCHMARK(BM_ViewFilterSortPage_Sqlite)->Unit(benchmark::kMillisecond);

} // namespace

VELMORA_BENCH_COMPARE("view_filter_sort_page", "BM_ViewFilterSortPage_Ours", "sqlite", "BM_ViewFilterSortPage_Sqlite",
                      bench::Unit::Milliseconds);
