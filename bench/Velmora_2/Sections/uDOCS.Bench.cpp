// The documents section's filter over 50,000 documents: the scope marks of the four kinds and the
// refresh of the four grids, on a shown frame.

#include "Velmora_2/Model/uaSectionsServices.h"
#include "Velmora_2/Model/uaTypesAndConsts.h"
#include "Velmora_2/Model/umDMA.h"
#include "Velmora_2/Model/umDMM.h"
#include "Velmora_2/Sections/uDOCS.h"

#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/Rtl/Rtl.DateTime.h"
#include "Platform/Threading/Threading.MainQueue.h"
#include "Platform/TreeGrid/TreeGrid.h"

#include "support/BenchReport.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

constexpr int kDocuments = 50'000;

// Unlike a plain data fixture, this one shows the frame before the rows are added. The grids are
// therefore set up, marked and refreshed explicitly once all the lists are full.
struct TDocsBench {
    TDocsBench()
    {
        DMM = &Module;
        DMA = &Access;
        gPrimary.P = kSectionDocs;
        gPrimary.Ch = 1;
        Frame = std::make_unique<TFrDOCS>();
        Frame->resize(1400, 800);
        Frame->show();
        // Documents are dealt out in this order by i modulo 4, which puts 12,500 into each list.
        TkvtDataList *const lists[] = {Module.kvtBK_DOCS_1_SCH, Module.kvtBK_DOCS_2_ACT, Module.kvtBK_DOCS_3_NAK,
                                       Module.kvtBK_DOCS_4_FAC};
        const int year = QDate::currentDate().year();
        const QStringList fields = {QStringLiteral("ID"), QStringLiteral("NUM"), QStringLiteral("STATUS_ID"),
                                    QStringLiteral("OUR_COMPANY_ID"), QStringLiteral("CREATED"),
                                    QStringLiteral("RETAIL_SUM"), QStringLiteral("CONTRACTOR_F1_NAME")};
        for (int i = 0; i < kDocuments; ++i) {
            TkvtDataList *list = lists[i % 4];
            // Every third document is dated last year, the others this year. Days stop at 28, so
            // each month accepts them: i = 13 gives 14 February of this year.
            const Rtl::TDateTime created = Rtl::EncodeDate(year - (i % 3 == 0 ? 1 : 0), 1 + i % 12, 1 + i % 28);
            // IDs are unique across the four lists, while numbers run from 1 to 12,500 within
            // each. The company follows the parity of i and so does the list, so every list holds
            // documents of a single company.
            list->Add(fields, {i + 1, i / 4 + 1, 1 + i % 5, 1 + i % 2, created, double(i % 997) * 10.5,
                               QStringLiteral("ООО Заказчик %1").arg(i % 500)});
        }
        for (TkvtDataList *list : lists)
            list->ChangeTracker().AcceptChanges();
        Frame->InitDocsGrid();
        // The scope is marked before the refresh, the same order the timed loop uses, so the grids
        // already have content when the benchmark checks them.
        Access.MarkAllDocsScope();
        Frame->RefreshAllGrids();
    }
    ~TDocsBench()
    {
        // The frame is released and the pending calls are drained while both modules can still be
        // reached through the globals.
        Frame.reset();
        while (Threading::ProcessPendingCalls()) {
        }
        DMA = nullptr;
        DMM = nullptr;
    }

    TDMM Module;
    TDMA Access;
    std::unique_ptr<TFrDOCS> Frame;
};

void BM_DocsScope50k(benchmark::State &AState)
{
    TDocsBench bench;
    // Only the first of the four grids is checked, as a sign that the fixture's rows reached the
    // screen.
    if (bench.Frame->vtaBK_DOCS_1_SCH()->Tree()->RootNodeCount() == 0) {
        AState.SkipWithError("the bills grid shows no rows");
        return;
    }
    // Even passes set the filter to -1 and odd passes to 0, so the counter after the loop reflects
    // whichever came last.
    int status = 0;
    for (auto _ : AState) {
        // Alternate filters, so every pass changes what the grids show.
        bench.Frame->FCurDocsStatusFilterID = status++ % 2 == 0 ? -1 : 0;
        bench.Access.MarkAllDocsScope();
        bench.Frame->RefreshAllGrids();
    }
    AState.counters["bills_shown"] = double(bench.Frame->vtaBK_DOCS_1_SCH()->Tree()->RootNodeCount());
}
BENCHMARK(BM_DocsScope50k)->Unit(benchmark::kMillisecond);

VELMORA_BENCH_COMPARE("docs_scope_50k", "BM_DocsScope50k", "", "");

} // namespace
