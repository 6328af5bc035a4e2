/*
 * Times a filter and a sum over one shared table, once with the default parallel options and once
 * with the single-thread ones, and registers each pair as a speed-up. The table is built on first
 * use and only read afterwards. RunFilter and RunSum first go through CheckSameResults, which does
 * its work once per process, and then select the options to be timed.
 */
#include "TovrinUtils/Components/kvtDataList/kvtDataList.Parallel.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"
#include "support/BenchReport.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

// Parallel operations over a million records against the same operations in one range (the
// single-thread preset), so the ratio is the speed-up of the split alone. The closures read
// cells by name, as callers write them.
namespace {

constexpr int kParallelRows = 1'000'000;

TkvtDataList &ParallelTable()
{
    static TkvtDataList *table = [] {
        auto *t = new TkvtDataList;
        const int id = t->EnsureField(QStringLiteral("ID"));
        const int amount = t->EnsureField(QStringLiteral("AMOUNT"));
        const int qty = t->EnsureField(QStringLiteral("QTY"));
        t->BeginBatchInsert();
        for (int i = 0; i < kParallelRows; ++i) {
            TkvtDataRecord *record = t->AddFast();
            record->SetFieldByIndex(id, qint64(i + 1));
            // 37 has no common factor with 10,000, so each run of 10,000 rows takes every amount
            // from 0.5 to 9999.5 once. The product stays below 37 million and fits an int.
            record->SetFieldByIndex(amount, (i * 37 % 10'000) + 0.5);
            record->SetFieldByIndex(qty, qint64(i % 1000));
        }
        t->EndBatchInsert();
        return t;
    }();
    return *table;
}

bool IsLargeOrder(TkvtDataRecord *ARecord)
{
    // The fields were created in upper case, so these reads depend on name lookup ignoring case.
    // Row i = 200 has amount 7400.5 and quantity 200 and matches; i = 100 has 3700.5 and does not.
    return ARecord->GetFloat(QStringLiteral("amount")) >= 5000.0 && ARecord->GetInt64(QStringLiteral("qty")) < 500;
}

double Amount(TkvtDataRecord *ARecord) { return ARecord->GetFloat(QStringLiteral("amount")); }

TkvtDataListParallel &Parallel(const TParallelOptions &AOptions)
{
    TkvtDataListParallel &parallel = *GetDataListParallel(&ParallelTable());
    parallel.SetOptions(AOptions);
    return parallel;
}

// Both runs must give the same answer, or the comparison means nothing.
void CheckSameResults()
{
    static const bool checked = [] {
        const size_t parallel = Parallel(TParallelOptions::Default()).Filter(IsLargeOrder).size();
        const size_t single = Parallel(TParallelOptions::SingleThread()).Filter(IsLargeOrder).size();
        const double parallelSum = Parallel(TParallelOptions::Default()).Sum(Amount);
        const double singleSum = Parallel(TParallelOptions::SingleThread()).Sum(Amount);
        // Zero matches would agree trivially, so that fails too. Adding doubles in another order
        // rounds differently, so the sums get a relative tolerance: they are about 5,000,000,000,
        // which allows a difference of about 5,000.
        if (parallel != single || parallel == 0 || std::abs(parallelSum - singleSum) > 1e-6 * singleSum) {
            std::fprintf(stderr, "parallel: %zu matches against %zu, sum %f against %f\n", parallel, single,
                         parallelSum, singleSum);
            std::abort();
        }
        return true;
    }();
    benchmark::DoNotOptimize(checked);
}

void RunFilter(benchmark::State &state, const TParallelOptions &AOptions)
{
    CheckSameResults();
    // Options are set after the check, because the check sets its own options for the same table.
    TkvtDataListParallel &parallel = Parallel(AOptions);
    for (auto _ : state) {
        std::vector<TkvtDataRecord *> matches = parallel.Filter(IsLargeOrder);
        // The result vector is freed within the iteration, so its allocation and release are timed
        // in both variants.
        benchmark::DoNotOptimize(matches.data());
    }
}

void RunSum(benchmark::State &state, const TParallelOptions &AOptions)
{
    CheckSameResults();
    TkvtDataListParallel &parallel = Parallel(AOptions);
    for (auto _ : state) {
        double sum = parallel.Sum(Amount);
        benchmark::DoNotOptimize(sum);
    }
}

void BM_ParallelFilter_Ours(benchmark::State &state) { RunFilter(state, TParallelOptions::Default()); }
BENCHMARK(BM_ParallelFilter_Ours)->Unit(benchmark::kMillisecond);

void BM_ParallelFilter_Single(benchmark::State &state) { RunFilter(state, TParallelOptions::SingleThread()); }
BENCHMARK(BM_ParallelFilter_Single)->Unit(benchmark::kMillisecond);

void BM_ParallelSum_Ours(benchmark::State &state) { RunSum(state, TParallelOptions::Default()); }
BENCHMARK(BM_ParallelSum_Ours)->Unit(benchmark::kMillisecond);

void BM_ParallelSum_Single(benchmark::State &state) { RunSum(state, TParallelOptions::SingleThread()); }
BENCHMARK(BM_ParallelSum_Single)->Unit(benchmark::kMillisecond);

} // namespace

VELMORA_BENCH_SPEEDUP("parallel_filter", "BM_ParallelFilter_Ours", "single", "BM_ParallelFilter_Single",
                      bench::Unit::Milliseconds);
VELMORA_BENCH_SPEEDUP("parallel_sum", "BM_ParallelSum_Ours", "single", "BM_ParallelSum_Single",
                      bench::Unit::Milliseconds);
