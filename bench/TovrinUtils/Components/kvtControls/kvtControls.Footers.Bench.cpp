/*
 * Computes the same three aggregates in two ways over rows generated by PriceAt and QtyAt. On one
 * side TBenchProvider hands a filled list to the footer manager, which recalculates when the grid
 * is painted after Invalidate; on the other a prepared SQLite statement is stepped and reset.
 * Filling the data and preparing the statement are not timed. Both sides check the row count
 * afterwards, so a run that computed nothing is reported as an error.
 */
#include "support/BenchReport.h"
#include "support/WidgetBench.h"

#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.Footers.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.BenchSupport.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/TreeGrid/TreeGrid.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <memory>

// A sum, a count and an average footer over 100,000 rows, recomputed by one paint of the dirty
// strip (the provider hands over the scope's records each time, as the grid adapter does),
// against SQLite's in-memory database answering SUM, COUNT and AVG over the same rows in one
// statement.
namespace {

using bench::HasWidgets;
using bench::ShowExposed;
using kvtDataListBench::CheckSqlite;

constexpr int kRows = 100'000;

// Row 300 gives 11100 % 10000 + 0.25 = 1100.25. The fraction 0.25 is exact in binary, so the
// values themselves carry no rounding error.
double PriceAt(int ARow) { return (ARow * 37 % 10'000) + 0.25; }
qint64 QtyAt(int ARow) { return ARow * 7 % 1000; }

// Holds plain pointers and owns nothing. They are filled in before CreateManager receives the
// provider, and the objects behind them must outlive its use.
class TBenchProvider : public IkvtFooterDataProvider {
public:
    TkvtDataList *GetDataList() const override { return List; }
    TreeGrid::TVirtualTreeGrid *GetTree() const override { return Tree; }
    Widgets::TComponent *GetOwnerComponent() const override { return Owner; }
    // Ignores the scope and returns the whole list, so a recalculation covers all kRows records.
    TkvtFooterRecords GetRecordsForScope(TkvtFooterScope) override { return List->GetAll(); }

    TkvtDataList *List = nullptr;
    TreeGrid::TVirtualTreeGrid *Tree = nullptr;
    Widgets::TComponent *Owner = nullptr;
};

void BM_FooterRecalc(benchmark::State &state)
{
    if (!HasWidgets(state))
        return;
    TkvtDataList list;
    // The field indexes are looked up once here, so filling the rows does not search by name.
    const int price = list.EnsureField(QStringLiteral("PRICE"));
    const int qty = list.EnsureField(QStringLiteral("QTY"));
    list.BeginBatchInsert();
    for (int i = 0; i < kRows; ++i) {
        TkvtDataRecord *record = list.AddFast();
        record->SetFieldByIndex(price, PriceAt(i));
        record->SetFieldByIndex(qty, QtyAt(i));
    }
    list.EndBatchInsert();

    // The grid gets columns but no rows of its own; the footer values come from the provider's
    // records.
    TreeGrid::TVirtualTreeGrid grid;
    grid.resize(600, 300);
    for (int c = 0; c < 3; ++c)
        grid.Header().Columns().Add().SetWidth(180);
    Widgets::TComponent owner;
    TBenchProvider provider;
    provider.List = &list;
    provider.Tree = &grid;
    provider.Owner = &owner;
    TkvtFooterSettings settings(&owner);
    settings.CreateManager(&provider);
    settings.SetEnabled(true);
    // The position in this table is also the column index. Entry 1 must stay the count, because
    // the check after the loop reads Items(1).
    const struct {
        const char *Field;
        TAggregateFunction Function;
    } footers[] = {{"PRICE", TAggregateFunction::afSum}, {"QTY", TAggregateFunction::afCount},
                   {"PRICE", TAggregateFunction::afAvg}};
    for (int c = 0; c < 3; ++c) {
        TkvtColumnFooter &footer = settings.Columns().Add();
        footer.SetColumnIndex(c);
        footer.SetFieldName(QString::fromLatin1(footers[c].Field));
        footer.SetAggregateType(footers[c].Function);
        footer.SetFormat(QStringLiteral("#,##0.00"));
    }
    settings.Manager()->Attach();
    if (!ShowExposed(grid)) {
        state.SkipWithError("the grid's window was never exposed");
        return;
    }
    int recalcs = 0;
    // Connected only after the window has been shown, so recalculations during the first paints
    // are not counted.
    settings.OnRecalc = [&recalcs](TkvtFooterSettings *) { ++recalcs; };
    for (auto _ : state) {
        settings.Manager()->Invalidate();
        // repaint paints before it returns, which keeps the recalculation inside the timed
        // iteration.
        grid.repaint();
    }
    // Requires exactly one recalculation per iteration: fewer would mean that some paints used
    // cached values, more that work was repeated.
    if (recalcs != int(state.iterations()) || settings.Columns().Items(1).CachedValue().AsInteger() != kRows)
        state.SkipWithError("the paints did not recompute the footers");
}

void BM_SqliteAggregates(benchmark::State &state)
{
    sqlite3 *db = kvtDataListBench::MemoryDb(
        "CREATE TABLE t (PRICE REAL, QTY INTEGER)", "INSERT INTO t VALUES (?, ?)", kRows,
        [](sqlite3_stmt *AInsert, int ARow) {
            // SQLite numbers bound parameters from 1, but the result columns read below from 0.
            sqlite3_bind_double(AInsert, 1, PriceAt(ARow));
            sqlite3_bind_int64(AInsert, 2, QtyAt(ARow));
        });
    sqlite3_stmt *query = nullptr;
    CheckSqlite(sqlite3_prepare_v2(db, "SELECT SUM(PRICE), COUNT(QTY), AVG(PRICE) FROM t", -1, &query, nullptr), db);
    qint64 count = 0;
    for (auto _ : state) {
        // An aggregate query without GROUP BY yields exactly one row, so one step does all the
        // work.
        CheckSqlite(sqlite3_step(query), db, SQLITE_ROW);
        benchmark::DoNotOptimize(sqlite3_column_double(query, 0));
        count = sqlite3_column_int64(query, 1);
        benchmark::DoNotOptimize(sqlite3_column_double(query, 2));
        // Rewinds the statement so that the next step computes the aggregates again. The column
        // values have to be read before this.
        sqlite3_reset(query);
    }
    // Finalized first, because sqlite3_close refuses to close a connection that still has open
    // statements.
    sqlite3_finalize(query);
    sqlite3_close(db);
    if (count != kRows)
        state.SkipWithError("SQLite counted another number of rows");
}

VELMORA_BENCH_COMPARE("footer_recalc", "BM_FooterRecalc", "sqlite", "BM_SqliteAggregates", bench::Unit::Milliseconds);

} // namespace

BENCHMARK(BM_FooterRecalc)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteAggregates)->Unit(benchmark::kMillisecond);
