/*
 * Times how change messages travel from the data module's entity bus to several open order tabs
 * that hold the same rows. The changed rows are placed in the proxy lists once, and each iteration
 * only publishes ids and actions that point to them. The cycle ends with a flush of the visible
 * tab and a drain of the main queue, so deferred work counts towards the figure. The tabs are
 * found through the global gOrders, which has to be set before the first message and reset before
 * the objects behind it go away.
 */
#include "Velmora_2/Model/umDMM.h"
#include "Velmora_2/Orders/uORDER.h"

#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.EntityBus.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"
#include "support/BenchReport.h"
#include "support/DataListFill.h"
#include "support/WidgetBench.h"
#include "tests/Velmora_2/Model/TestOrderTab.h"

#include "Platform/Threading/Threading.MainQueue.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

// One polling cycle that brings 1,000 changes of other users to five open order tabs: each tab
// holds a page of 50 orders with 10 items and 20 components each. The polled rows sit in the
// data module's proxy lists as polling leaves them; the visible tab repaints at the cycle's end.
namespace {

constexpr int kTabs = 5;
constexpr int kOrders = 50;
constexpr int kItemsPerOrder = 10;
constexpr int kCompsPerItem = 2;
// Only reported, not used by the loops: it has to equal their sum, 200 + 300 + 200 + 200 + 100.
constexpr int kMessages = 1000;

using bench::Fill;
using bench::Set;

void FillTab(TFrORDER &ATab)
{
    Fill(ATab.kvtWO_ORDERS(), kOrders, [](TkvtDataRecord *ARow, int i) {
        Set(ARow, "ID", i + 1);
        Set(ARow, "STATUS_ID", 5 + i % 6);
        Set(ARow, "DELETED", false);
        Set(ARow, "RETAIL_SUM", 1000.0 + i);
    });
    Fill(ATab.kvtWO_PROD(), kOrders * kItemsPerOrder, [](TkvtDataRecord *ARow, int i) {
        Set(ARow, "ID", 1000 + i);
        Set(ARow, "PARENT_ID", i / kItemsPerOrder + 1);
        Set(ARow, "NAME", QStringLiteral("Изделие %1").arg(i % 7));
    });
    Fill(ATab.kvtWO_PROD_COMP(), kOrders * kItemsPerOrder * kCompsPerItem, [](TkvtDataRecord *ARow, int i) {
        Set(ARow, "ID", 10000 + i);
        // Components 0 and 1 go to item 1000, 2 and 3 to item 1001, and so on up to item 1499.
        Set(ARow, "PARENT_ID", 1000 + i / kCompsPerItem);
        Set(ARow, "LAY_WIDTH", 90.0);
    });
    ATab.vtaWO_ORDERS()->ReloadFromList();
}

void BM_RemoteChanges1k(benchmark::State &state)
{
    if (!bench::HasWidgets(state))
        return;
    // Puts the global state back to its defaults, so that nothing set earlier in the process
    // carries over.
    gPrimary = TgPrimary();
    auto dmm = std::make_unique<TDMM>();
    DMM = dmm.get();
    {
        std::vector<std::unique_ptr<TFrORDER>> tabs;
        // Declared after the tabs and therefore destroyed before them, as it holds plain pointers
        // to them.
        ModelTest::TTestOrders orders;
        for (int i = 0; i < kTabs; ++i) {
            tabs.push_back(std::make_unique<TFrORDER>());
            tabs.back()->SetStartPeriod(Rtl::EncodeDate(2000, 1, 1));
            tabs.back()->SetEndPeriod(Rtl::EncodeDate(2100, 1, 1));
            FillTab(*tabs.back());
            // The first tab plays the current one and is also the one flushed in the loop; the
            // other four are only listed as open.
            if (i == 0)
                orders.Current = tabs.back().get();
            else
                orders.Others << tabs.back().get();
        }
        gOrders.FrORDERS = &orders;
        // The polled rows: orders and items changed, components added and removed again, payments.
        TkvtDataList *orderRows = DMM->kvtWO_ORDERS_Proxy;
        TkvtDataList *itemRows = DMM->kvtWO_PROD_Proxy;
        TkvtDataList *compRows = DMM->kvtWO_PROD_COMP_Proxy;
        TkvtDataList *paymentRows = DMM->kvtWO_PAYMENTS_Proxy;
        Fill(orderRows, kOrders, [](TkvtDataRecord *ARow, int i) {
            Set(ARow, "ID", i + 1);
            // One step ahead of the status in FillTab, so every order differs from what the tabs
            // hold at first: order 1 goes from 5 to 6, order 6 from 10 back to 5.
            Set(ARow, "STATUS_ID", 5 + (i + 1) % 6);
            Set(ARow, "DELETED", false);
            Set(ARow, "COMMENT", QStringLiteral("от другого"));
        });
        // Ids 1000 to 1299 exist in every tab and belong to orders 1 to 30, so these updates meet
        // rows that are already there.
        Fill(itemRows, 300, [](TkvtDataRecord *ARow, int i) {
            Set(ARow, "ID", 1000 + i);
            Set(ARow, "PARENT_ID", i / kItemsPerOrder + 1);
            Set(ARow, "NAME", QStringLiteral("Новое %1").arg(i));
        });
        Fill(compRows, 200, [](TkvtDataRecord *ARow, int i) {
            // Ids from 50000 lie beyond the tabs' own components, 10000 to 10999, so the inserts
            // bring new rows, while their parents 1000 to 1199 exist.
            Set(ARow, "ID", 50000 + i);
            Set(ARow, "PARENT_ID", 1000 + i);
        });
        Fill(paymentRows, 100, [](TkvtDataRecord *ARow, int i) {
            Set(ARow, "ID", 70000 + i);
            Set(ARow, "PARENT_ID", i % kOrders + 1);
            Set(ARow, "PAYMENT_SUM", 10.0);
        });
        TkvtEntityBus *bus = DMM->EntityBus();
        const auto publish = [bus](const char *ATable, qint64 AID, TkvtChangeAction AAction, TkvtDataList *ASource) {
            bus->Notify(QLatin1String(ATable), AID, AAction, nullptr, ASource);
        };
        TFrORDER *visible = tabs.front().get();
        // The 200 order messages cover 50 orders, so each order is reported four times within one
        // cycle.
        for (auto _ : state) {
            // 200 order updates, 300 item updates, 200 component inserts and their 200 deletes,
            // 100 payments inserted.
            for (int i = 0; i < 200; ++i)
                publish("WO_ORDERS", i % kOrders + 1, TkvtChangeAction::caUpdate, orderRows);
            for (int i = 0; i < 300; ++i)
                publish("WO_PRODUCTION", 1000 + i, TkvtChangeAction::caUpdate, itemRows);
            for (int i = 0; i < 200; ++i)
                publish("WO_PRODUCTION_COMP", 50000 + i, TkvtChangeAction::caInsert, compRows);
            // Deletes the ids just inserted and so has to come after the inserts.
            for (int i = 0; i < 200; ++i)
                publish("WO_PRODUCTION_COMP", 50000 + i, TkvtChangeAction::caDelete, compRows);
            for (int i = 0; i < 100; ++i)
                publish("WO_PAYMENTS", 70000 + i, TkvtChangeAction::caInsert, paymentRows);
            visible->FlushDirtyTables();
            // Repeats until no call is pending, since a call that runs may queue another;
            // leftovers would be charged to the next iteration.
            while (Threading::ProcessPendingCalls()) {
            }
            state.PauseTiming();
            // Payments are inserted but not deleted by the messages. Clearing them in every tab,
            // with the clock stopped, lets the next iteration insert the same ids into empty lists
            // again.
            for (const auto &tab : tabs)
                tab->kvtWO_PAYMENTS()->Clear();
            state.ResumeTiming();
        }
        state.counters["messages"] = kMessages;
        // Drops the pointer to the local orders object before the block ends and destroys it.
        gOrders = TOrdersServices();
    }
    DMM = nullptr;
}

BENCHMARK(BM_RemoteChanges1k)->Unit(benchmark::kMillisecond);

VELMORA_BENCH_COMPARE("remote_changes_1k", "BM_RemoteChanges1k", "", "");

} // namespace
