/*
 * Fills a data module and one order tab with generated rows in memory, then times synchronous
 * repaints of the order grid's viewport. The tab reads the module through the global DMM, which is
 * set before the tab is built. Rows go into the lists first, the grid's adapter loads them next,
 * and the window must be on screen before anything is timed.
 */
#include "Velmora_2/Model/umDMM.h"
#include "Velmora_2/Orders/uORDER.h"

#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"
#include "support/BenchReport.h"
#include "support/DataListFill.h"
#include "support/WidgetBench.h"
#include "tests/Velmora_2/Model/TestOrderTab.h"

#include "Platform/TreeGrid/TreeGrid.h"

#include <benchmark/benchmark.h>

#include <memory>

// One repaint of an order tab's journal grid: a page of 50 orders in 13 columns, whose computed
// columns read 500 items of the tab and 5,000 bills of the data module on every paint.
namespace {

constexpr int kOrders = 50;
constexpr int kItemsPerOrder = 10;
constexpr int kBills = 5000;
constexpr int kStatuses = 12;

using bench::Fill;
using bench::Set;

void BM_OrderGridPaint(benchmark::State &state)
{
    if (!bench::HasWidgets(state))
        return;
    auto dmm = std::make_unique<TDMM>();
    DMM = dmm.get();
    Fill(DMM->kvtHB_ST_ORDERS_STATUSES, kStatuses, [](TkvtDataRecord *ARow, int i) {
        Set(ARow, "ID", i + 1);
        Set(ARow, "NAME", QStringLiteral("Статус %1").arg(i + 1));
    });
    // Bills of orders far and near: every second order of the page has one.
    Fill(DMM->kvtBK_DOCS_1_SCH, kBills, [](TkvtDataRecord *ARow, int i) {
        Set(ARow, "ID", i + 1);
        // The first 25 bills get the even order ids 2 to 50; the rest start at 1025, past the
        // page's last id, so they add search load without a match.
        Set(ARow, "ORDER_ID", i < kOrders / 2 ? 2 * (i + 1) : 1000 + i);
        Set(ARow, "NUM", 300 + i);
    });
    {
        TFrORDER frame;
        frame.resize(2200, 1800);
        Fill(frame.kvtWO_ORDERS(), kOrders, [](TkvtDataRecord *ARow, int i) {
            Set(ARow, "ID", i + 1);
            Set(ARow, "STATUS_ID", i % kStatuses + 1);
            Set(ARow, "PROD_COUNTER_REAL", i % 4);
            Set(ARow, "POSTPAY_FL", i % 3 == 0);
            Set(ARow, "DELETED", false);
            Set(ARow, "RETAIL_SUM", 1234.5 * (i + 1));
            Set(ARow, "BALANCE_SUM", 100.25 * i);
            Set(ARow, "PAYMENT_SUM", 50.0 * i);
            // The day stays within 1 to 28, so it is valid in every month: i = 49 gives 22
            // February.
            Set(ARow, "DATI_MODIFIED", Rtl::EncodeDate(2026, 1 + i % 12, 1 + i % 28));
        });
        Fill(frame.kvtWO_PROD(), kOrders * kItemsPerOrder, [](TkvtDataRecord *ARow, int i) {
            Set(ARow, "ID", 1000 + i);
            Set(ARow, "PARENT_ID", i / kItemsPerOrder + 1);
            Set(ARow, "NAME", QStringLiteral(" Изделие %1 ").arg(i % 7));
        });
        frame.vtaWO_ORDERS()->ReloadFromList();
        // Qt's repaint() does nothing on a widget that is not visible, so without this check the
        // loop would time empty calls.
        if (!bench::ShowExposed(frame)) {
            state.SkipWithError("the frame's window was never exposed");
            DMM = nullptr;
            return;
        }
        QWidget *viewport = frame.vtWO_ORDERS()->viewport();
        // This paint stays outside the loop to keep first-paint costs out of the figure.
        viewport->repaint();
        for (auto _ : state)
            viewport->repaint();
        state.counters["rows"] = frame.kvtWO_ORDERS()->Count();
    }
    DMM = nullptr;
}

BENCHMARK(BM_OrderGridPaint)->Unit(benchmark::kMillisecond);

VELMORA_BENCH_COMPARE("order_grid_paint", "BM_OrderGridPaint", "", "");

} // namespace
