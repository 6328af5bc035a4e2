/*
 * Measures how long Tasks().UpdateTasks takes to bring the task cards of one order into an HTML
 * panel. The runner fills in-memory lists, exposes them through a host object and connects that
 * host and a data module to the globals the task code reads. Those globals must be set before the
 * first update and cleared before the local objects behind them are destroyed. Three benchmarks
 * share the runner and differ only in what happens before each timed update.
 */
#include "Velmora_2/Sections/ucTASKS.h"

#include "Velmora_2/Model/uaTypesAndConsts.h"
#include "Velmora_2/Model/umDMM.h"

#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/Html/Html.Panel.h"

#include "support/BenchReport.h"

#include <benchmark/benchmark.h>

#include <QWidget>

#include <array>
#include <memory>
#include <vector>

// The task cards of an order of 50 items with 500 cards (five components of one pre-press work
// each per item, two performers per card) rendered into a real panel and laid out.
namespace {

constexpr int kItems = 50;
constexpr int kComponentsPerItem = 5;
constexpr int kUsers = 20;

// Adds one record inside a batch and loads its cells by field name. The caller may keep the
// returned pointer, as the component list below does to change statuses later.
TkvtDataRecord *Row(TkvtDataList *AList, std::initializer_list<std::pair<const char *, TFieldValue>> ACells)
{
    AList->BeginBatchInsert();
    TkvtDataRecord *row = AList->AddFast();
    for (const auto &[name, value] : ACells)
        row->LoadField(QString::fromLatin1(name), value);
    AList->EndBatchInsert();
    return row;
}

class TBenchHost final : public ITasksHost {
public:
    TBenchHost()
    {
        for (auto &list : Lists)
            list = std::make_unique<TkvtDataList>();
        Window.resize(400, 800);
        // The window is the panel's parent and deletes it, hence the raw pointer. Window is
        // declared after Lists and so destroyed first, which means the panel goes before the
        // records shown in it.
        Panel = new Html::THtmlPanel(&Window);
        Panel->setGeometry(0, 0, 400, 800);
        Window.show();
    }
    void GetTasksContext(TTasksHostContext &Ctx) override
    {
        // Lists 0 to 3 hold the order, its items, their components and the works; lists 4 and 5
        // are passed on without rows.
        Ctx = TTasksHostContext{Lists[0].get(), Lists[1].get(), Lists[2].get(), Lists[3].get(), Lists[4].get(), Lists[5].get(),
                                nullptr, Panel, nullptr, nullptr, 1, -1};
    }
    void WO_SuspendEvents() override {}
    void WO_ResumeEvents() override {}

    std::array<std::unique_ptr<TkvtDataList>, 6> Lists;
    QWidget Window;
    Html::THtmlPanel *Panel = nullptr;
};

// Each iteration renders the cards again: unchanged (Same), after one component's status changed
// (OneChanged), or into a panel another document was loaded into meanwhile (Fresh, all cards
// parsed and styled anew).
enum class TCardsRun { Same, OneChanged, Fresh };

void RunTasksCards500(benchmark::State &AState, TCardsRun ARun)
{
    gPrimary = TgPrimary();
    gPrimary.P = 2;
    gPrimary.CurPerformerID = -1;
    auto dmm = std::make_unique<TDMM>();
    // DMM only borrows the module; the local unique_ptr owns it.
    DMM = dmm.get();
    TBenchHost host;
    gTasksRegistry.OrdersHost = [&host] { return static_cast<ITasksHost *>(&host); };
    for (int user = 1; user <= kUsers; ++user)
        Row(DMM->kvtHB_USERS, {{"ID", user}, {"NAME", QStringLiteral("Исполнитель %1").arg(user)}, {"SEX", user % 2 + 1}});
    Row(host.Lists[0].get(), {{"ID", 1}});
    // Components and works draw from one counter, so their IDs never coincide: the first component
    // gets 1001, its work 1002, and the last work 1500.
    qint64 id = 1000;
    qint64 performerRow = 0;
    std::vector<TkvtDataRecord *> components;
    for (int item = 1; item <= kItems; ++item) {
        Row(host.Lists[1].get(), {{"ID", item}, {"PARENT_ID", 1}, {"INTERNAL_INDEX", item}, {"NAME", QStringLiteral("Изделие %1").arg(item)},
                                  {"QUANTITY", 100}, {"COMPLETION_PERCENTAGE", 50}});
        for (int comp = 0; comp < kComponentsPerItem; ++comp) {
            const qint64 compID = ++id;
            components.push_back(Row(host.Lists[2].get(), {{"ID", compID}, {"PARENT_ID", item}, {"COMP_TYPE_ID", comp % 4 + 1},
                                                           {"STATUS_ID", comp % 6 + 1}, {"ACTIVE_FL", true}, {"INTERNAL_INDEX", comp},
                                                           {"NAME", QStringLiteral("Компонент %1").arg(comp)}, {"COLOR_ID", -1},
                                                           {"MATERIAL_ID", -1}, {"MILEST_QUANTITY", 10}}));
            const qint64 workID = ++id;
            Row(host.Lists[3].get(), {{"ID", workID}, {"PARENT_ID", compID}, {"STATUS_ID", 1}, {"NAME", QStringLiteral("Спуск полос")},
                                      {"COMMENT", QStringLiteral("по макету")}});
            // Consecutive values modulo 20 give two different users, wrapping from 20 to 1.
            // Component 1001 gets users 2 and 3, component 1019 gets 20 and 1.
            for (int p = 0; p < 2; ++p) {
                Row(DMM->kvtWO_PROD_COMP_PERFO, {{"ID", ++performerRow}, {"PARENT_ID_COMP", compID}, {"TABLE_ID", 2},
                                                 {"PERFORMER_ID", int((compID + p) % kUsers + 1)}});
                Row(DMM->kvtWO_PROD_COMP_PERFO, {{"ID", ++performerRow}, {"PARENT_ID_PREPR", workID}, {"TABLE_ID", 1},
                                                 {"PERFORMER_ID", int((workID + p) % kUsers + 1)}});
            }
        }
    }
    // The first rendering happens before the timed loop, so the Same run measures only repeated
    // updates.
    Tasks().UpdateTasks(QStringLiteral("PARENT_ID = 1"));
    size_t turn = 0;
    for (auto _ : AState) {
        if (ARun == TCardsRun::OneChanged) {
            // Steps through the components 37 apart: 0, 37, 74 and so on to 222, then 9. As 37 and
            // 250 share no factor, all 250 get a turn before one repeats.
            TkvtDataRecord *component = components[turn++ * 37 % components.size()];
            // Moves the status on within 1 to 5, with 5 going back to 1, so the new value always
            // differs from the old one.
            component->SetField(QStringLiteral("STATUS_ID"), TFieldValue(component->GetField(QStringLiteral("STATUS_ID")).AsInteger() % 5 + 1));
        } else if (ARun == TCardsRun::Fresh) {
            // Loading the other document is preparation and is kept out of the measured time.
            AState.PauseTiming();
            host.Panel->SetHtml(QStringLiteral("<body></body>"));
            AState.ResumeTiming();
        }
        Tasks().UpdateTasks(QStringLiteral("PARENT_ID = 1"));
        benchmark::DoNotOptimize(host.Panel->DocumentSize());
    }
    // 50 items × 5 components × 2 cards, one for the component and one for its work, make 500.
    // Checking after the loop keeps the query out of the timing.
    if (host.Panel->SelectAll(QStringLiteral(".content")).size() != kItems * kComponentsPerItem * 2)
        AState.SkipWithError("not every card was rendered");
    // The lambda refers to the local host and DMM to the local module, so both globals are cleared
    // before those objects go out of scope.
    gTasksRegistry.OrdersHost = nullptr;
    DMM = nullptr;
}

void BM_TasksCards500(benchmark::State &AState) { RunTasksCards500(AState, TCardsRun::Same); }
void BM_TasksCards500OneChanged(benchmark::State &AState) { RunTasksCards500(AState, TCardsRun::OneChanged); }
void BM_TasksCards500Fresh(benchmark::State &AState) { RunTasksCards500(AState, TCardsRun::Fresh); }
BENCHMARK(BM_TasksCards500)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TasksCards500OneChanged)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TasksCards500Fresh)->Unit(benchmark::kMillisecond);

VELMORA_BENCH_COMPARE("tasks_cards_500", "BM_TasksCards500", "", "", bench::Unit::Milliseconds);
VELMORA_BENCH_COMPARE("tasks_cards_500_one_changed", "BM_TasksCards500OneChanged", "", "", bench::Unit::Milliseconds);
VELMORA_BENCH_COMPARE("tasks_cards_500_fresh", "BM_TasksCards500Fresh", "", "", bench::Unit::Milliseconds);

} // namespace
