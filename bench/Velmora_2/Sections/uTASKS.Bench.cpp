// The tasks section's task list reload: 500 task rows over 200 orders from the data server, the
// orders and their bundle loaded into the frame's lists and shown in its grid. The benchmark
// starts the data server with the demo shop and gives a performer of its own one task on each of
// 500 items of the 200 orders with the most items, every order's first item among them; an issued
// one of them is put back into production, as the task list leaves issued orders out.

#include "Velmora_2/Model/uaTypesAndConsts.h"
#include "Velmora_2/Model/umDMA.h"
#include "Velmora_2/Model/umDMM.h"
#include "Velmora_2/Sections/uTASKS.h"
#include "Velmora_2/Sections/ucTASKS.h"

#include "TovrinUtils/Components/kvtClient/kvtClient.Rest.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "support/BenchReport.h"
#include "support/SharedFixture.h"
#include "bench/TovrinUtils/Components/kvtClient/kvtClient.BenchServer.h"
#include "tests/TovrinUtils/Components/kvtClient/kvtClient.IndyHttp.TestServer.h"

#include "Platform/Json/Json.Value.h"
#include "Platform/Rtl/Rtl.DateTime.h"
#include "Platform/Threading/Threading.MainQueue.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QSet>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

namespace {

constexpr int kTasks = 500;
constexpr int kOrders = 200;
constexpr int kPerformer = 900;
constexpr int kLoadLimitMs = 30000;

struct TTasksBench {
    ~TTasksBench()
    {
        Frame.reset();
        while (Threading::ProcessPendingCalls()) {
        }
        DMA = nullptr;
        DMM = nullptr;
        Access.reset();
    }

    static qint64 Scalar(TSQLRestClient &AClient, const QString &ASQL)
    {
        const Json::Value reply = AClient.ExecuteSQL(ASQL);
        const Json::Value *data = reply.Find("data");
        return data && data->Count() == 1 ? data->At(0).At(0).AsInt64() : -1;
    }
    bool Run(TSQLRestClient &AClient, const QString &ASQL)
    {
        const Json::Value reply = AClient.ExecuteSQL(ASQL);
        const Json::Value *success = reply.Find("success");
        if (success && success->AsBool())
            return true;
        const Json::Value *error = reply.Find("error");
        Why = error ? error->AsString() : QStringLiteral("no reply");
        return false;
    }

    bool Start()
    {
        auto client = BenchServer::StartWithAdministrator(Server, Error);
        if (!client)
            return false;
        // One component task per item of the orders with the most items, started.
        const QString items = QStringLiteral(
            "SELECT FIRST %1 p.ID FROM WO_PRODUCTION p JOIN (SELECT FIRST %2 i.PARENT_ID FROM WO_PRODUCTION i JOIN "
            "WO_ORDERS o ON o.ID = i.PARENT_ID WHERE i.DELETED = FALSE AND o.DELETED = FALSE AND EXISTS (SELECT 1 FROM "
            "WO_PRODUCTION_COMP c WHERE c.PARENT_ID = i.ID AND c.DELETED = FALSE) GROUP BY i.PARENT_ID ORDER BY COUNT(*) "
            "DESC, i.PARENT_ID) t ON t.PARENT_ID = p.PARENT_ID WHERE p.DELETED = FALSE AND EXISTS (SELECT 1 FROM "
            "WO_PRODUCTION_COMP c WHERE c.PARENT_ID = p.ID AND c.DELETED = FALSE) ORDER BY (SELECT COUNT(*) FROM WO_PRODUCTION q "
            "WHERE q.PARENT_ID = p.PARENT_ID AND q.ID < p.ID), p.ID")
                                  .arg(kTasks)
                                  .arg(kOrders);
        // Read once: as a subquery of the insert it is evaluated per component and outlasts the run limit.
        QStringList ids;
        {
            const Json::Value reply = client->ExecuteSQL(items);
            if (const Json::Value *data = reply.Find("data"))
                for (int row = 0; row < data->Count(); ++row)
                    ids << QString::number(data->At(row).At(0).AsInt64());
        }
        if (ids.size() != kTasks) {
            Error = QStringLiteral("the demo shop has %1 items with components, %2 wanted").arg(ids.size()).arg(kTasks);
            return false;
        }
        const qint64 base = Scalar(*client, QStringLiteral("SELECT COALESCE(MAX(ID), 0) FROM WO_PRODUCTION_COMP_PERFO"));
        const bool prepared =
            Run(*client, QStringLiteral("INSERT INTO HB_USERS (ID, NAME, ROLE_ID, ROLE_USER, SEX) VALUES (%1, 'Стендов "
                                        "Пётр', 2, 'Печатник', 1)")
                             .arg(kPerformer))
            && Run(*client, QStringLiteral("INSERT INTO WO_PRODUCTION_COMP_PERFO (ID, TABLE_ID, PARENT_ID_COMP, PERFORMER_ID) "
                                           "SELECT %1 + c.PARENT_ID, 2, MIN(c.ID), %2 FROM WO_PRODUCTION_COMP c WHERE "
                                           "c.DELETED = FALSE AND c.PARENT_ID IN (%3) GROUP BY c.PARENT_ID")
                                .arg(base)
                                .arg(kPerformer)
                                .arg(ids.join(QLatin1Char(','))))
            && Run(*client, QStringLiteral("UPDATE WO_ORDERS SET STATUS_ID = 7 WHERE STATUS_ID = 10 AND ID IN "
                                           "(SELECT PARENT_ID FROM WO_PRODUCTION WHERE ID IN (%1))")
                                .arg(ids.join(QLatin1Char(','))))
            && Run(*client, QStringLiteral("UPDATE WO_PRODUCTION_COMP SET STATUS_ID = 1 WHERE ID IN (SELECT PARENT_ID_COMP "
                                           "FROM WO_PRODUCTION_COMP_PERFO WHERE PERFORMER_ID = %1)")
                                .arg(kPerformer));
        if (!prepared) {
            Error = QStringLiteral("the bench performer's tasks could not be written: ") + Why;
            return false;
        }
        Module = std::make_unique<TDMM>();
        DMM = Module.get();
        DMM->USER_ID = kPerformer;
        Access = std::make_unique<TDMA>();
        Access->SetRestClient(std::move(client));
        DMA = Access.get();
        gPrimary.P = kSectionTasks;
        gPrimary.CurTasksFilterId = -2;
        Tasks();
        Frame = std::make_unique<TFrTASKS>();
        Frame->resize(1400, 900);
        Frame->show();
        return true;
    }

    bool LoadOnce()
    {
        Frame->ReloadTasks();
        QDeadlineTimer deadline(kLoadLimitMs);
        while ((Access->BusyCount() > 0 || Access->FServerLoadingInProgress()) && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
        return Access->BusyCount() == 0 && Frame->kvtTASKS()->Count() == kTasks && Frame->kvtWO_ORDERS()->Count() == kOrders;
    }

    // The order a row of the list AList belongs to, through its parents; messages are never
    // locked with their order, so they answer 0.
    qint64 OrderOf(int AList, const TkvtDataRecord *ARow) const
    {
        const auto parentOf = [this](int AParentList, qint64 AId) {
            const TkvtDataRecord *parent = Frame->GetWOList(AParentList)->FindByField(QStringLiteral("ID"), AId);
            return parent ? parent->GetInt64(QStringLiteral("PARENT_ID")) : -1;
        };
        const qint64 parent = ARow->GetInt64(QStringLiteral("PARENT_ID"));
        switch (AList) {
        case 0: return ARow->GetInt64(QStringLiteral("ID"));
        case 1: return parent;
        case 2:
        case 3: return parentOf(1, parent);
        case 8: return 0;
        default: return parentOf(1, parentOf(3, parent));
        }
    }

    // Moves ADDED of 500 rows on by ARound seconds, taking the lists the reload filled in turn
    // and leaving out the rows of blocked orders (the server refuses their changes), then saves
    // them in one batch through the data server and waits for its answer.
    bool SaveOnce(benchmark::State &AState, int ARound)
    {
        AState.PauseTiming();
        QSet<qint64> blocked;
        for (const TkvtDataRecord *order : Frame->kvtWO_ORDERS()->GetAll())
            if (order->GetField(QStringLiteral("BLOCK_RECALC_FL")).AsBoolean())
                blocked.insert(order->GetInt64(QStringLiteral("ID")));
        std::vector<std::pair<int, std::vector<TkvtDataRecord *>>> lists;
        for (int i = 0; i < TFrTASKS::kListCount; ++i) {
            TkvtDataList *list = Frame->GetWOList(i);
            if (!list)
                continue;
            std::vector<TkvtDataRecord *> open;
            for (TkvtDataRecord *row : list->GetAll())
                if (const qint64 order = OrderOf(i, row); order >= 0 && !blocked.contains(order))
                    open.push_back(row);
            if (!open.empty())
                lists.emplace_back(i, std::move(open));
        }
        const Rtl::TDateTime added(46000.0 + ARound * double(Rtl::kMSecsPerSec) / double(Rtl::kMSecsPerDay));
        int changed = 0;
        for (size_t row = 0; changed < kTasks; ++row) {
            bool any = false;
            for (auto &[index, rows] : lists)
                if (row < rows.size() && changed < kTasks) {
                    rows[row]->SetField(QStringLiteral("ADDED"), TFieldValue(added));
                    ++changed;
                    any = true;
                }
            if (!any)
                break;
        }
        Changed = changed;
        // Every changed row goes out as one update line.
        const QString text = Frame->BuildBatchText().Text();
        Sent = int(text.count(QStringLiteral("\r\nU|")) + (text.startsWith(QStringLiteral("U|")) ? 1 : 0));
        AState.ResumeTiming();
        bool done = false;
        bool saved = false;
        Frame->SaveWO_Start([&](bool ASuccess, const QString &AError) {
            done = true;
            saved = ASuccess;
            if (!ASuccess)
                Error = AError;
        });
        QDeadlineTimer deadline(kLoadLimitMs);
        while (!done && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
        if (!done)
            Error = QStringLiteral("no answer in time");
        else if (Sent != kTasks)
            Error = QStringLiteral("%1 update lines sent").arg(Sent);
        return done && saved && changed == kTasks && Sent == kTasks;
    }

    int Changed = 0;
    int Sent = 0;
    IndyHttpTest::TDataServerProcess Server;
    std::unique_ptr<TDMM> Module;
    std::unique_ptr<TDMA> Access;
    std::unique_ptr<TFrTASKS> Frame;
    QString Error;
    QString Why;
};

void BM_TasksReload500(benchmark::State &AState)
{
    TTasksBench *bench = BenchSupport::SharedFixture<TTasksBench>(AState);
    if (!bench)
        return;
    for (auto _ : AState) {
        if (!bench->LoadOnce()) {
            AState.SkipWithError(QStringLiteral("the task list did not load: %1 tasks, %2 orders")
                                     .arg(bench->Frame->kvtTASKS()->Count())
                                     .arg(bench->Frame->kvtWO_ORDERS()->Count())
                                     .toStdString()
                                     .c_str());
            return;
        }
    }
    AState.counters["detail_rows"] = double(bench->Frame->kvtWO_PROD()->Count() + bench->Frame->kvtWO_PROD_COMP()->Count());
}
BENCHMARK(BM_TasksReload500)->Unit(benchmark::kMillisecond);

// The tasks section's save of 500 changed rows across its lists: the batch text and its round trip
// to the data server (budget 500 ms).
void BM_TasksSave500(benchmark::State &AState)
{
    TTasksBench *bench = BenchSupport::SharedFixture<TTasksBench>(AState);
    if (!bench)
        return;
    if (bench->Frame->kvtTASKS()->Count() != kTasks && !bench->LoadOnce()) {
        AState.SkipWithError("the task list did not load");
        return;
    }
    int round = 0;
    for (auto _ : AState) {
        if (!bench->SaveOnce(AState, ++round)) {
            AState.SkipWithError(QStringLiteral("the save did not end well: %1 rows changed, %2")
                                     .arg(bench->Changed)
                                     .arg(bench->Error)
                                     .toStdString()
                                     .c_str());
            return;
        }
    }
}
// One save: after a save the frame's lists still report changes, and the next batch is empty.
BENCHMARK(BM_TasksSave500)->Iterations(3)->Unit(benchmark::kMillisecond);

VELMORA_BENCH_COMPARE("tasks_reload_500", "BM_TasksReload500", "", "");
VELMORA_BENCH_COMPARE("tasks_save_500", "BM_TasksSave500/iterations:3", "", "");

} // namespace
