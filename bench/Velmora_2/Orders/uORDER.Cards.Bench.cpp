/*
 * Sets up one order with its items and components in memory and times a repeated edit-and-rebuild
 * step. Each step changes a quantity, lets the tab rebuild its item list and card from the data
 * lists, then refreshes both views. The lookup lists of the data module are filled before the tab
 * exists, and their ids match the ones that items and components refer to. One step runs untimed
 * before the measured ones.
 */
#include "Velmora_2/Model/umDMM.h"
#include "Velmora_2/Orders/uORDER.h"

#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"
#include "support/BenchReport.h"
#include "support/DataListFill.h"
#include "support/WidgetBench.h"

#include "Platform/Html/Html.Panel.h"

#include <benchmark/benchmark.h>

#include <memory>

// One rebuild of an order tab's item list and order card after an edit: 100 items of 5
// components each, one item's run size changed (another item each time), the list view and the
// card laid out again afterwards.
namespace {

constexpr int kItems = 100;
constexpr int kCompsPerItem = 5;

using bench::Fill;
using bench::Set;

void BM_OrderCards(benchmark::State &state)
{
    if (!bench::HasWidgets(state))
        return;
    auto dmm = std::make_unique<TDMM>();
    DMM = dmm.get();
    Fill(DMM->kvtHB_ST_COLORS, 4, [](TkvtDataRecord *ARow, int i) {
        Set(ARow, "ID", i + 1);
        // Gives the names "1+0", "2+4", "3+0" and "4+4" for ids 1 to 4.
        Set(ARow, "NAME", QStringLiteral("%1+%2").arg(i + 1).arg(i % 2 ? 4 : 0));
    });
    Fill(DMM->kvtHB_STORAGE, 20, [](TkvtDataRecord *ARow, int i) {
        // Ids start at 100 because the components below take MATERIAL_ID from 100 to 119.
        Set(ARow, "ID", 100 + i);
        Set(ARow, "NAME", QStringLiteral("Мелованная %1 г/м² SRA3").arg(100 + 10 * i));
    });
    Fill(DMM->kvtHB_LAYOUTS, 10, [](TkvtDataRecord *ARow, int i) {
        Set(ARow, "ID", i + 1);
        Set(ARow, "NAME", QStringLiteral("Формат %1").arg(i + 1));
    });
    {
        TFrORDER frame;
        frame.resize(1400, 900);
        Fill(frame.kvtWO_ORDERS(), 1, [](TkvtDataRecord *ARow, int) {
            Set(ARow, "ID", 1);
            Set(ARow, "STATUS_ID", 6);
            Set(ARow, "RETAIL_SUM", 123456.5);
            Set(ARow, "DELETED", false);
        });
        Fill(frame.kvtWO_PROD(), kItems, [](TkvtDataRecord *ARow, int i) {
            Set(ARow, "ID", 1000 + i);
            Set(ARow, "PARENT_ID", 1);
            Set(ARow, "INTERNAL_INDEX", i + 1);
            // The angle brackets and the ampersand have a meaning in HTML, so these names exercise
            // escaping on their way into the views.
            Set(ARow, "NAME", QStringLiteral("Изделие <%1> & Ко").arg(i));
            Set(ARow, "QUANTITY", 100 * (i % 9 + 1));
            Set(ARow, "FORMAT_ID", i % 10 + 1);
            Set(ARow, "BAD_QUALITY_FL", i % 17 == 0);
            Set(ARow, "COMMENT", QStringLiteral("Комментарий %1").arg(i));
            Set(ARow, "RET_TOTAL_COST", 1234.5 + i);
        });
        // Indexed by a component's position in its item, so it needs at least kCompsPerItem
        // entries. Being static, it can be read by the lambda below without a capture.
        static constexpr int kWorkTypes[] = {1, 2, 8, 11, 12};
        Fill(frame.kvtWO_PROD_COMP(), kItems * kCompsPerItem, [](TkvtDataRecord *ARow, int i) {
            Set(ARow, "ID", 10000 + i);
            // Component i = 7 belongs to item 1001 as its third component, with work type 8.
            Set(ARow, "PARENT_ID", 1000 + i / kCompsPerItem);
            Set(ARow, "INTERNAL_INDEX", i % kCompsPerItem + 1);
            Set(ARow, "ACTIVE_FL", true);
            Set(ARow, "NAME", QStringLiteral("Компонент %1").arg(i % kCompsPerItem));
            Set(ARow, "WORK_TYPE_ID", kWorkTypes[i % kCompsPerItem]);
            Set(ARow, "COLOR_ID", i % 4 + 1);
            Set(ARow, "MATERIAL_ID", 100 + i % 20);
            Set(ARow, "IMPOS_PAGE_CNT", 8);
            Set(ARow, "SALES_QUANTITY", 2.5);
            Set(ARow, "SUBCO_COMMENT", QStringLiteral("Подрядчик \"%1\"").arg(i));
        });
        // The current order must be the id that the only order row and the items' PARENT_ID carry.
        frame.SetCurOrderID(1);
        frame.SetNavLevel(1);
        frame.vtaWO_ORDERS()->ReloadFromList();
        if (!bench::ShowExposed(frame)) {
            state.SkipWithError("the frame's window was never exposed");
            DMM = nullptr;
            return;
        }
        int edit = 0;
        const auto rebuild = [&frame, &edit] {
            TkvtDataRecord *item = frame.kvtWO_PROD()->GetItem(edit % kItems);
            // Adding one to the stored value makes each step a real change even after the index
            // wraps: item 1000 goes from 100 to 101 in the untimed step and to 102 a hundred steps
            // later.
            Set(item, "QUANTITY", item->GetInt64(QStringLiteral("QUANTITY"), 0) + 1);
            ++edit;
            frame.UpdateOrderItemsAndCard();
            // The views are refreshed only after the tab has rebuilt their content; the other way
            // round they would show the state before the edit.
            frame.hlvORD_ITEMS()->Refresh();
            frame.paORDER_CARD()->Refresh();
        };
        rebuild();
        for (auto _ : state)
            rebuild();
        // Counts the rows of the built list, not the input, so the report shows what the rebuild
        // produced.
        state.counters["items"] = frame.kvtVIRT_HT_LIST_ITEMS()->Count();
    }
    DMM = nullptr;
}

BENCHMARK(BM_OrderCards)->Unit(benchmark::kMillisecond);

VELMORA_BENCH_COMPARE("order_cards_100", "BM_OrderCards", "", "");

} // namespace
