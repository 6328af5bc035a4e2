#include "TovrinUtils/Components/kvtDataList/kvtDataList.JSON.h"
#include "kvtDataList.BenchSupport.h"
#include "support/BenchReport.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

// A table of 200,000 rows of ten columns (integers, floats, Cyrillic texts with quotes, a third of
// the notes null, a timestamp, a flag) written as a JSON records array and read back into a new
// table; throughput in megabytes of UTF-8 JSON text per second.
namespace {

constexpr int kRows = 200'000;

void Expect(bool ACondition, const char *AWhat)
{
    if (!ACondition) {
        std::fprintf(stderr, "json_export: %s\n", AWhat);
        std::abort();
    }
}

TkvtDataList &Table()
{
    static const std::unique_ptr<TkvtDataList> table = kvtDataListBench::MakeOrderTable(kRows);
    return *table;
}

const QString &Text()
{
    static const QString text = GetDataListJSON(&Table())->ToJSON();
    return text;
}

void BM_JsonExport(benchmark::State &AState)
{
    TkvtDataListJSON json(&Table());
    qint64 bytes = 0;
    for (auto _ : AState) {
        const QString text = json.ToJSON();
        AState.PauseTiming();
        bytes += text.toUtf8().size();
        AState.ResumeTiming();
    }
    AState.SetBytesProcessed(bytes);
}
BENCHMARK(BM_JsonExport)->Unit(benchmark::kMillisecond);

void BM_JsonImport(benchmark::State &AState)
{
    const QString &text = Text();
    const qint64 size = text.toUtf8().size();
    for (auto _ : AState) {
        auto table = std::make_unique<TkvtDataList>();
        GetDataListJSON(table.get())->FromJSON(text, {TJSONImportOption::jioDisableTracking});
        AState.PauseTiming();
        Expect(table->Count() == kRows, "rows missing");
        Expect(table->GetItem(kRows - 1)->GetField(QStringLiteral("CREATED")).FieldType() ==
                   TThSafeFieldType::tftDateTime,
               "timestamp not recognised");
        table.reset();
        AState.ResumeTiming();
    }
    AState.SetBytesProcessed(size * AState.iterations());
}
BENCHMARK(BM_JsonImport)->Unit(benchmark::kMillisecond);

} // namespace

VELMORA_BENCH_COMPARE("json_export", "BM_JsonExport", "", "", bench::Unit::MegabytesPerSecond);
VELMORA_BENCH_COMPARE("json_import", "BM_JsonImport", "", "", bench::Unit::MegabytesPerSecond);
