#include "Velmora_2/Model/umDMM.h"
#include "Velmora_2/Orders/uORDER.h"

#include "TovrinUtils/Components/kvtControls/kvtEdit.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"
#include "support/BenchReport.h"
#include "support/DataListFill.h"
#include "support/WidgetBench.h"

#include "Platform/Html/Html.Panel.h"

#include <benchmark/benchmark.h>

#include <memory>

// One keystroke in the template selection's search over 2,000 production templates: the search
// text changes, the template buttons are made again for the matching templates and the panel is
// laid out. The keystrokes alternate between a text that keeps a tenth of the templates and one
// character more.
namespace {

constexpr int kTemplates = 2000;

using bench::Fill;
using bench::Set;

void BM_TemplateSearch(benchmark::State &state)
{
    if (!bench::HasWidgets(state))
        return;
    auto dmm = std::make_unique<TDMM>();
    DMM = dmm.get();
    Fill(DMM->kvtHB_PRODUCTION, kTemplates, [](TkvtDataRecord *ARow, int i) {
        Set(ARow, "ID", i + 1);
        Set(ARow, "PARENT_ID", 1 + i % 40);
        Set(ARow, "TYPE_ID", 1);
        Set(ARow, "DELETED", false);
        Set(ARow, "ICON_ID", 1 + i % 30);
        Set(ARow, "NAME", QStringLiteral("%1 %2 А%3").arg(i % 10 == 0 ? QStringLiteral("Визитки") : QStringLiteral("Листовки"))
                              .arg(i)
                              .arg(i % 6));
    });
    {
        TFrORDER frame;
        frame.resize(1600, 1000);
        frame.show();
        TkvtEdit *search = frame.edtSEARCH_SELECTION();
        Html::THtmlPanel *panel = frame.paBASE_TEMPLATES();
        frame.FillBaseTemplates(panel);
        int keystroke = 0;
        for (auto _ : state) {
            search->SetText(keystroke++ % 2 == 0 ? QStringLiteral("визит") : QStringLiteral("визитк"));
            // The search edit's own change handler refills the panel where the editor wires one.
            if (!search->OnChange)
                frame.FillBaseTemplates(panel);
            benchmark::DoNotOptimize(panel->DocumentSize());
        }
        state.counters["buttons"] = double(panel->SelectAll(QStringLiteral(".btn_mode")).size());
    }
    DMM = nullptr;
    dmm.reset();
}

} // namespace

BENCHMARK(BM_TemplateSearch)->Unit(benchmark::kMillisecond);

VELMORA_BENCH_COMPARE("template_search_2000", "BM_TemplateSearch", "", "", bench::Unit::Milliseconds);
