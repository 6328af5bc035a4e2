// A new journal tab with a spare frame ready: the click on the strip's add button, the page of 50
// orders (the newest holding 50 items of 3 components with 2 works each) from a data server that
// the benchmark starts with the demo shop, into the tab's lists, and the order grid painted.

#include "support/BenchReport.h"
#include "support/OrdersWorkspace.h"
#include "support/SharedFixture.h"

#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include <benchmark/benchmark.h>

namespace {

struct TTabBench : bench::TOrdersWorkspace {
    // The first order of the journal's page gets 50 items, each with 3 components with a
    // pre-press and a post-press work; a blocked one is unlocked first (the client is the
    // administrator).
    bool AddLargeOrder(TSQLRestClient &AClient, qint64 AOrderID)
    {
        const QString order = QString::number(AOrderID);
        const QString work = QStringLiteral("(SELECT FIRST 1 ID FROM HB_ADDWORKS ORDER BY ID)");
        return Exec(AClient, QStringLiteral("UPDATE WO_ORDERS SET BLOCK_RECALC_FL = FALSE WHERE ID = %1").arg(order))
               && Exec(AClient, QStringLiteral("INSERT INTO WO_PRODUCTION (ID, PARENT_ID, NAME) SELECT FIRST 50 "
                                            "(SELECT MAX(ID) FROM WO_PRODUCTION) + ROW_NUMBER() OVER (), %1, "
                                            "'Листовка' FROM WO_ORDERS")
                                 .arg(order))
               && Exec(AClient, QStringLiteral("INSERT INTO WO_PRODUCTION_COMP (ID, PARENT_ID) SELECT "
                                               "(SELECT MAX(ID) FROM WO_PRODUCTION_COMP) + ROW_NUMBER() OVER (), p.ID "
                                               "FROM WO_PRODUCTION p CROSS JOIN (SELECT FIRST 3 ID FROM WO_ORDERS) "
                                               "WHERE p.PARENT_ID = %1 AND p.NAME = 'Листовка'")
                                    .arg(order))
               && Exec(AClient, QStringLiteral("INSERT INTO WO_PRODUCTION_COMP_PREPR (ID, PARENT_ID, ADDWORK_ID) SELECT "
                                               "COALESCE((SELECT MAX(ID) FROM WO_PRODUCTION_COMP_PREPR), 0) + ROW_NUMBER() "
                                               "OVER (), c.ID, %2 FROM WO_PRODUCTION_COMP c JOIN WO_PRODUCTION p ON "
                                               "p.ID = c.PARENT_ID WHERE p.PARENT_ID = %1 AND p.NAME = 'Листовка'")
                                    .arg(order, work))
               && Exec(AClient, QStringLiteral("INSERT INTO WO_PRODUCTION_COMP_POSTP (ID, PARENT_ID, ADDWORK_ID) SELECT "
                                               "COALESCE((SELECT MAX(ID) FROM WO_PRODUCTION_COMP_POSTP), 0) + ROW_NUMBER() "
                                               "OVER (), c.ID, %2 FROM WO_PRODUCTION_COMP c JOIN WO_PRODUCTION p ON "
                                               "p.ID = c.PARENT_ID WHERE p.PARENT_ID = %1 AND p.NAME = 'Листовка'")
                                    .arg(order, work));
    }

    bool Start()
    {
        // The first tab, its page and the spare that the measured tab takes.
        if (!StartWorkspace())
            return false;
        const std::vector<TkvtDataRecord *> orders = Current()->kvtWO_ORDERS()->GetAll();
        if (int(orders.size()) != TDMA::kOrdersPageSize) {
            Error = QStringLiteral("the demo shop has no full page of orders this year");
            return false;
        }
        return AddLargeOrder(*DMA->FRestClient(), orders.front()->GetField(QStringLiteral("ID")).AsInt64());
    }
};

void BM_OrderTabOpen(benchmark::State &AState)
{
    TTabBench *bench = BenchSupport::SharedFixture<TTabBench>(AState);
    if (!bench)
        return;
    qint64 components = 0;
    for (auto _ : AState) {
        if (!bench->OpenTab()) {
            AState.SkipWithError("the new tab did not get its page");
            return;
        }
        AState.PauseTiming();
        components = bench->Current()->kvtWO_PROD_COMP()->Count();
        if (!bench->CloseTab()) {
            AState.SkipWithError(bench->Error.toStdString().c_str());
            return;
        }
        AState.ResumeTiming();
    }
    AState.counters["components"] = double(components);
}
BENCHMARK(BM_OrderTabOpen)->Unit(benchmark::kMillisecond);

VELMORA_BENCH_COMPARE("order_tab_open", "BM_OrderTabOpen", "", "");

} // namespace
