/*
 * Times a uniqueness check over one shared table. CodeTable fills it and attaches the rule on the
 * first call, before the timed loop; each pass then validates the whole table again and aborts if
 * the number of failed records is wrong.
 */
#include "TovrinUtils/Components/kvtDataList/kvtDataList.Validation.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"
#include "support/BenchReport.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

// ValidateAll with one uniqueness rule over 100,000 article codes, one in a thousand repeated.
namespace {

constexpr int kValidateRows = 100'000;
constexpr int kRepeatEvery = 1000;

TkvtDataList &CodeTable()
{
    static TkvtDataList *table = [] {
        auto *t = new TkvtDataList;
        const int code = t->EnsureField(QStringLiteral("CODE"));
        t->BeginBatchInsert();
        for (int i = 0; i < kValidateRows; ++i) {
            // The last row of each thousand takes the code of the row before it: row 999 gets n =
            // 998, the code of row 998.
            const int n = i % kRepeatEvery == kRepeatEvery - 1 ? i - 1 : i;
            t->AddFast()->SetFieldByIndex(code, QStringLiteral("АРТ-%1").arg(n, 6, 10, QLatin1Char('0')));
        }
        t->EndBatchInsert();
        GetDataListValidation(t)->AddUniqueRule(QStringLiteral("CODE"));
        return t;
    }();
    return *table;
}

void BM_ValidateUnique_Ours(benchmark::State &state)
{
    const TkvtDataListValidation &validation = *GetDataListValidation(&CodeTable());
    for (auto _ : state) {
        const std::unique_ptr<TValidationResultMap> failed = validation.ValidateAll();
        // Both records of a repeated pair fail, not only the later one: 100,000 / 1000 = 100
        // pairs, so 200 records.
        if (failed->size() != size_t(2 * (kValidateRows / kRepeatEvery))) {
            std::fprintf(stderr, "validate_unique: %zu failed records\n", failed->size());
            std::abort();
        }
        benchmark::DoNotOptimize(failed.get());
    }
}
BENCHMARK(BM_ValidateUnique_Ours)->Unit(benchmark::kMillisecond);

} // namespace

VELMORA_BENCH_COMPARE("validate_unique", "BM_ValidateUnique_Ours", "", "", bench::Unit::Milliseconds);
