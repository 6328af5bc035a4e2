#include "TovrinUtils/Components/kvtDataList/kvtDataList.Diff.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"
#include "support/BenchReport.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

// Compare of two million-row tables by an integer key, the second a copy of the first with every
// hundredth record edited in one field.
namespace {

constexpr int kDiffRows = 1'000'000;
constexpr int kEditEvery = 100;

std::unique_ptr<TkvtDataList> MakeOrders(bool AEdited)
{
    auto table = std::make_unique<TkvtDataList>();
    const int id = table->EnsureField(QStringLiteral("ID"));
    const int name = table->EnsureField(QStringLiteral("NAME"));
    const int qty = table->EnsureField(QStringLiteral("QTY"));
    const int amount = table->EnsureField(QStringLiteral("AMOUNT"));
    const int status = table->EnsureField(QStringLiteral("STATUS"));
    table->BeginBatchInsert();
    for (int i = 0; i < kDiffRows; ++i) {
        TkvtDataRecord *r = table->AddFast();
        r->SetFieldByIndex(id, i + 1);
        r->SetFieldByIndex(name, QStringLiteral("Заказ №%1").arg(i + 1));
        r->SetFieldByIndex(qty, i % 1000 + (AEdited && i % kEditEvery == 0 ? 1 : 0));
        r->SetFieldByIndex(amount, i * 1.25);
        r->SetFieldByIndex(status, QStringLiteral("открыт"));
    }
    table->EndBatchInsert();
    return table;
}

void BM_DiffCompare(benchmark::State &state)
{
    static const std::unique_ptr<TkvtDataList> source = MakeOrders(false);
    static const std::unique_ptr<TkvtDataList> target = MakeOrders(true);
    const TkvtDataListDiff diff;
    for (auto _ : state) {
        TDiffResult result = diff.Compare(source.get(), target.get(), QStringLiteral("ID"));
        if (result.Modified.size() != kDiffRows / kEditEvery) {
            std::fprintf(stderr, "diff_compare: %s\n", qPrintable(result.Summary()));
            std::abort();
        }
        state.PauseTiming();
        result = {};
        state.ResumeTiming();
    }
}
// One compare takes about half a second: a single sample swings with the machine, five are averaged.
BENCHMARK(BM_DiffCompare)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

VELMORA_BENCH_COMPARE("diff_compare", "BM_DiffCompare/iterations:5", "", "", bench::Unit::Milliseconds);
