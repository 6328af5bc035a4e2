/*
 * Measures the same pass of field edits on two equal tables, one with a history attached and one
 * without. Rounds() builds both tables once and registers a timed pass for each under "on" and
 * "off". The two benchmarks do no editing loop of their own; each reports its series from that
 * shared object.
 */
#include "TovrinUtils/Components/kvtDataList/kvtDataList.History.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"
#include "support/BenchReport.h"
#include "support/PairedRounds.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

// What the change history costs an edit: 100,000 SetField calls, one per record, on a table whose
// history records them (default options: grouping, the 1000-entry limit) against the same edits
// on a table without a history.
namespace {

constexpr int kEditRows = 100'000;

struct TEditTable {
    std::unique_ptr<TkvtDataList> Table = std::make_unique<TkvtDataList>();
    // Declared after Table so that it is destroyed first: it is constructed with a raw pointer to
    // that table.
    std::unique_ptr<TkvtDataListHistory> History;
    std::vector<TkvtDataRecord *> Records;
    qint64 Round = 0;

    explicit TEditTable(bool AWithHistory)
    {
        const int id = Table->EnsureField(QStringLiteral("ID"));
        const int name = Table->EnsureField(QStringLiteral("NAME"));
        const int qty = Table->EnsureField(QStringLiteral("QTY"));
        Table->BeginBatchInsert();
        for (int i = 0; i < kEditRows; ++i) {
            TkvtDataRecord *record = Table->AddFast();
            record->SetFieldByIndex(id, i + 1);
            record->SetFieldByIndex(name, QStringLiteral("Заказ №%1").arg(i + 1));
            record->SetFieldByIndex(qty, 0);
        }
        Table->EndBatchInsert();
        Table->DisableChangeTracking();
        // Attached after the rows are filled, so the history sees the edits but not the inserts.
        if (AWithHistory)
            History = std::make_unique<TkvtDataListHistory>(Table.get());
        Records = Table->GetAll();
    }

    void EditAll()
    {
        // The rows start at 0 and each pass writes the next number, so an edit always changes the
        // stored value.
        ++Round;
        const QString field = QStringLiteral("QTY");
        for (TkvtDataRecord *record : Records)
            record->SetField(field, Round);
    }
};

// Both tables are edited in turns, so the ratio compares edits made under the same conditions.
bench::TPairedRounds &Rounds()
{
    static bench::TPairedRounds rounds = [] {
        bench::TPairedRounds paired(20, 2.0);
        for (const bool withHistory : {true, false}) {
            auto table = std::make_shared<TEditTable>(withHistory);
            // The shared pointer keeps the table alive as long as the closure and lets the closure
            // be copied, which a captured unique_ptr would not.
            paired.Add(withHistory ? "on" : "off", [table] {
                const double seconds = bench::TPairedRounds::Time([&] { table->EditAll(); });
                // A pass makes 100,000 edits, far beyond the limit, so a recording history must
                // end at exactly 1000 entries. The test runs after the time is taken.
                if (table->History && table->History->EntryCount() != 1000) {
                    std::fprintf(stderr, "history_overhead: the history did not record the edits\n");
                    std::abort();
                }
                return seconds;
            });
        }
        return paired;
    }();
    return rounds;
}

void BM_HistoryOverhead_On(benchmark::State &state) { Rounds().Report(state, "on"); }
// With manual time the library uses the duration handed to the state instead of its own clock.
// Both settings add to the benchmark's name, hence the suffixes in the comparison below.
BENCHMARK(BM_HistoryOverhead_On)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_HistoryOverhead_Off(benchmark::State &state) { Rounds().Report(state, "off"); }
BENCHMARK(BM_HistoryOverhead_Off)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

VELMORA_BENCH_COMPARE("history_overhead", "BM_HistoryOverhead_On/iterations:1/manual_time", "off",
                      "BM_HistoryOverhead_Off/iterations:1/manual_time", bench::Unit::Milliseconds);
