/*
 * Links four in-memory lists through TkvtFRAdapter and reads them back only through the report's
 * datasets M and D, so the linking and the lookups are part of the measured work. Each iteration
 * prepares the report again and then runs a nested loop in which D is restarted for each row of M.
 * The lists and the links are set up once, before timing.
 */
#include "support/BenchReport.h"

#include "TovrinUtils/Components/kvtControls/kvtFRAdapter.h"

#include <benchmark/benchmark.h>

// 1,000 masters with 20,000 details and two lookups each, walked through the adapter as a report
// walks them: every master, its details and their values, the looked-up ones included.
namespace {

constexpr int MasterCount = 1000;
constexpr int DetailCount = 20000;
constexpr int HandbookCount = 500;

void BM_FRAdapterWalk(benchmark::State &state)
{
    TkvtDataList masters, details, customers, materials;
    // Customer keys run from 1 to 500 and then repeat, so each one exists in the customers list.
    for (int i = 0; i < MasterCount; ++i)
        masters.Add({QStringLiteral("ID"), QStringLiteral("CUSTOMER_ID")}, {i + 1, i % HandbookCount + 1});
    // As 7 and 1000 share no factor, each master gets exactly 20 details, scattered through the
    // list: details 0, 1 and 2 belong to orders 1, 8 and 15. MATERIAL_ID is stored as text while
    // the materials list has integer IDs, so that lookup has to match across types.
    for (int i = 0; i < DetailCount; ++i)
        details.Add({QStringLiteral("ID"), QStringLiteral("ORDER_ID"), QStringLiteral("MATERIAL_ID"), QStringLiteral("QTY")},
                    {i + 1, (i * 7) % MasterCount + 1, QString::number(i % HandbookCount + 1), i % 10});
    for (int i = 0; i < HandbookCount; ++i) {
        customers.Add({QStringLiteral("ID"), QStringLiteral("NAME")}, {i + 1, QStringLiteral("Клиент %1").arg(i)});
        materials.Add({QStringLiteral("ID"), QStringLiteral("NAME")}, {i + 1, QStringLiteral("Материал %1").arg(i)});
    }
    Report::TReport report;
    // The names must equal those given to From below, and their order decides the indexes 0 and 1
    // used in the loop.
    report.LoadFromXml(R"(<report><datasets><dataset name="M"/><dataset name="D"/></datasets><page/></report>)",
                       QStringLiteral("bench.xml"));
    TkvtFRAdapter adapter;
    adapter.SetReport(&report);
    adapter.From(&masters, QStringLiteral("M"))
        .From(&details, QStringLiteral("D"))
        .MasterDetail(QStringLiteral("D"), QStringLiteral("M"), QStringLiteral("ID"), QStringLiteral("ORDER_ID"))
        .Lookup(QStringLiteral("M"), QStringLiteral("CUSTOMER"), QStringLiteral("CUSTOMER_ID"), &customers, QStringLiteral("ID"),
                QStringLiteral("NAME"))
        .Lookup(QStringLiteral("D"), QStringLiteral("MATERIAL"), QStringLiteral("MATERIAL_ID"), &materials, QStringLiteral("ID"),
                QStringLiteral("NAME"));
    for (auto _ : state) {
        adapter.PrepareReport();
        Report::TReportDataSet *m = report.EnabledDataSets.at(0);
        Report::TReportDataSet *d = report.EnabledDataSets.at(1);
        qint64 seen = 0;
        for (m->First(); !m->Eof(); m->Next()) {
            seen += m->GetValue(QStringLiteral("CUSTOMER")).ToString().size();
            // First comes after the master has moved, so D starts over for the current master.
            for (d->First(); !d->Eof(); d->Next())
                seen += d->GetValue(QStringLiteral("MATERIAL")).ToString().size() + d->GetValue(QStringLiteral("QTY")).ToInt64();
        }
        // Keeps the compiler from dropping the reads whose only result is this sum.
        benchmark::DoNotOptimize(seen);
    }
}

} // namespace

BENCHMARK(BM_FRAdapterWalk)->Unit(benchmark::kMillisecond);

VELMORA_BENCH_COMPARE("report_adapter_walk", "BM_FRAdapterWalk", "", "");
