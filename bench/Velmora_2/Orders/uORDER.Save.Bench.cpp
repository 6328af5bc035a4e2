// order_save_200: an order tab saves a new order of 200 items with a format each, three
// components per item and a pre-press and a post-press work per component (2,201 rows): the
// batch text, the round trip of SP_WO_BATCH_SAVE, the server ids, the acceptance and the polling
// versions; against the polling save chain saving the same rows through api/batch. Both against
// the data server started here with the demo shop. The tab is not the one that made the order,
// so its save ends with these steps: the selection of the saved order in the tab's journal and
// the rebuild of its item list and card (the chain draws nothing) are not part of the figure.

#include "Velmora_2/Model/umDMA.h"
#include "Velmora_2/Model/umDMM.h"
#include "Velmora_2/Orders/uORDER.h"

#include "TovrinUtils/Components/kvtClient/kvtClient.Polling.h"
#include "TovrinUtils/Components/kvtClient/kvtClient.Rest.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.FieldDefs.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "support/BenchReport.h"
#include "support/SharedFixture.h"
#include "bench/TovrinUtils/Components/kvtClient/kvtClient.BenchServer.h"
#include "tests/TovrinUtils/Components/kvtClient/kvtClient.IndyHttp.TestServer.h"

#include "Platform/Threading/Threading.MainQueue.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>

#include <benchmark/benchmark.h>

#include <array>
#include <memory>

namespace {

constexpr int kItems = 200;
constexpr int kComponentsPerItem = 3;
constexpr int kSaveLimitMs = 60000;

// Lists by batch index: order, items, formats, components, pre-press, post-press.
constexpr int kListIndexes[] = {0, 1, 2, 3, 5, 6};
const char *const kTables[] = {"WO_ORDERS", "WO_PRODUCTION", "WO_PRODUCTION_FORM", "WO_PRODUCTION_COMP",
                               "WO_PRODUCTION_COMP_PREPR", "WO_PRODUCTION_COMP_POSTP"};

TkvtDataRecord *NewRow(TkvtDataList *AList, qint64 &AID, qint64 AParentID)
{
    TkvtDataRecord *row = AList->Add();
    row->SetField(QStringLiteral("ID"), TFieldValue(--AID));
    row->SetField(QStringLiteral("PARENT_ID"), TFieldValue(AParentID));
    return row;
}

std::array<TkvtDataList *, 10> ListsOf(const TFrORDER &AFrame)
{
    return {AFrame.kvtWO_ORDERS(),          AFrame.kvtWO_PROD(),            AFrame.kvtWO_PROD_FORM(),
            AFrame.kvtWO_PROD_COMP(),       AFrame.kvtWO_PROD_COMP_MAT(),   AFrame.kvtWO_PROD_COMP_PREPR(),
            AFrame.kvtWO_PROD_COMP_POSTP(), AFrame.kvtWO_PROD_COMP_SUBCO(), AFrame.kvtWO_MESSAGES(),
            AFrame.kvtWO_PAYMENTS()};
}

// The new order's rows in lists given by batch index; the number of rows.
int FillOrder(const std::array<TkvtDataList *, 10> &ALists, qint64 AWork)
{
    qint64 id = 0;
    int rows = 0;
    TkvtDataRecord *order = ALists[0]->Add();
    order->SetField(QStringLiteral("ID"), TFieldValue(--id));
    order->SetField(QStringLiteral("COMMENT"), TFieldValue(QStringLiteral("Замер сохранения; 200 изделий")));
    order->SetField(QStringLiteral("STATUS_ID"), TFieldValue(2));
    ++rows;
    const qint64 orderId = id;
    for (int i = 0; i < kItems; ++i) {
        TkvtDataRecord *item = NewRow(ALists[1], id, orderId);
        item->SetField(QStringLiteral("NAME"), TFieldValue(QStringLiteral("Буклет А4 | 4+4 №%1").arg(i)));
        item->SetField(QStringLiteral("QUANTITY"), TFieldValue(100 + i));
        item->SetField(QStringLiteral("RET_TOTAL_COST"), TFieldValue(1250.75 + i));
        item->SetField(QStringLiteral("COMMENT"), TFieldValue(QStringLiteral("Согласовать\r\nмакет")));
        const qint64 itemId = id;
        NewRow(ALists[2], id, itemId)->SetField(QStringLiteral("FORMAT_ID"), TFieldValue(1));
        rows += 2;
        for (int c = 0; c < kComponentsPerItem; ++c) {
            TkvtDataRecord *comp = NewRow(ALists[3], id, itemId);
            comp->SetField(QStringLiteral("NAME"), TFieldValue(QStringLiteral("Блок %1").arg(c)));
            comp->SetField(QStringLiteral("INTERNAL_INDEX"), TFieldValue(c + 1));
            comp->SetField(QStringLiteral("LAY_WIDTH"), TFieldValue(90.5));
            comp->SetField(QStringLiteral("ACTIVE_FL"), TFieldValue(true));
            const qint64 compId = id;
            for (const int works : {5, 6}) {
                TkvtDataRecord *work = NewRow(ALists[works], id, compId);
                work->SetField(QStringLiteral("ADDWORK_ID"), TFieldValue(AWork));
                work->SetField(QStringLiteral("QUANTITY"), TFieldValue(2));
                work->SetField(QStringLiteral("RET_COST"), TFieldValue(15.5));
            }
            rows += 3;
        }
    }
    return rows;
}

// The cells the tab's batch writes for a null of a required field, written into the rows, so that
// the chain saves the same values.
void FillFallbacks(TkvtDataList *AList)
{
    const QStringList names = AList->GetAllFieldNames();
    std::vector<TFieldValue> fallbacks;
    for (const QString &name : names)
        fallbacks.push_back(GetRequiredFieldFallback(AList, name));
    for (TkvtDataRecord *row : AList->GetAll())
        for (int i = 0; i < names.size(); ++i)
            if (row->GetField(names[i]).IsNull() && !fallbacks[size_t(i)].IsNull())
                row->SetField(names[i], fallbacks[size_t(i)]);
}

bool Wait(const std::function<bool()> &ADone)
{
    QDeadlineTimer deadline(kSaveLimitMs);
    while (!ADone() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
        while (Threading::ProcessPendingCalls()) {
        }
    }
    return ADone();
}

// The data server with the demo shop, a data module logged in as the demo administrator with its
// polling engine, and a second connection for the chain.
struct TOrderSaveBench {
    IndyHttpTest::TDataServerProcess Server;
    std::unique_ptr<TSQLRestClient> Client;
    std::unique_ptr<TDMM> Dmm;
    std::unique_ptr<TDMA> Dma;
    qint64 Work = 0;
    QString Error;

    bool Start()
    {
        Error = BenchServer::StartServer(Server);
        if (!Error.isEmpty())
            return false;
        Client = BenchServer::LoginAdministrator(Server);
        std::unique_ptr<TSQLRestClient> own = BenchServer::LoginAdministrator(Server);
        if (!Client || !own) {
            Error = QStringLiteral("login failed");
            return false;
        }
        const Json::Value reply = Client->ExecuteSQL(QStringLiteral("SELECT MIN(ID) FROM HB_ADDWORKS"));
        const Json::Value *data = reply.Find("data");
        Work = data && data->Count() == 1 ? data->At(0).At(0).AsInt64() : 0;
        Dmm = std::make_unique<TDMM>();
        DMM = Dmm.get();
        DMM->USER_ID = 1;
        Dma = std::make_unique<TDMA>();
        DMA = Dma.get();
        Dma->SetRestClient(std::move(own));
        Dma->InitPolling();
        qAddPostRoutine([] {
            DMA = nullptr;
            DMM = nullptr;
        });
        return true;
    }
};

void BM_OrderSave200_Ours(benchmark::State &AState)
{
    TOrderSaveBench *bench = BenchSupport::SharedFixture<TOrderSaveBench>(AState);
    if (!bench)
        return;
    for (auto _ : AState) {
        AState.PauseTiming();
        auto frame = std::make_unique<TFrORDER>();
        const std::array<TkvtDataList *, 10> lists = ListsOf(*frame);
        const int rows = FillOrder(lists, bench->Work);
        const qint64 order = frame->kvtWO_ORDERS()->GetItem(0)->GetInt64(QStringLiteral("ID"), 0);
        // Marked as the tab's own new order, the save would go on to select it and draw its 200
        // items and card.
        frame->SetCurOrderID(order);
        bool done = false;
        bool success = false;
        QString error;
        AState.ResumeTiming();
        frame->SaveWO_Start([&](bool ASuccess, const QString &AError) {
            done = true;
            success = ASuccess;
            error = AError;
            DMA->EndBusy();
        });
        if (!Wait([&] { return done && !DMA->SaveGuardActive(); }) || !success || frame->HasWOChanges() ||
            frame->CurOrderID() <= 0) {
            AState.SkipWithError(("the tab did not save: " + error.toStdString()).c_str());
            return;
        }
        AState.PauseTiming();
        frame.reset();
        AState.counters["rows"] = rows;
        AState.ResumeTiming();
    }
}
BENCHMARK(BM_OrderSave200_Ours)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_OrderSave200_Chain(benchmark::State &AState)
{
    TOrderSaveBench *bench = BenchSupport::SharedFixture<TOrderSaveBench>(AState);
    if (!bench)
        return;
    for (auto _ : AState) {
        AState.PauseTiming();
        // Lists of a tab, with the tab's columns, filled as the tab's batch would write them.
        auto frame = std::make_unique<TFrORDER>();
        const std::array<TkvtDataList *, 10> lists = ListsOf(*frame);
        FillOrder(lists, bench->Work);
        frame->WO_SuspendEvents();
        for (const int index : kListIndexes)
            FillFallbacks(lists[index]);
        TkvtPolling polling;
        polling.SetupProvider(std::make_shared<TkvtSQLTransportAdapter>(bench->Client.get()));
        for (size_t t = 0; t < std::size(kListIndexes); ++t)
            polling.RegisterTable(QLatin1String(kTables[t]), QLatin1String(kTables[t]), QStringLiteral("ID"),
                                  lists[kListIndexes[t]], int(10 * (t + 1)));
        polling.SetEnabled(false);
        bool done = false;
        bool success = false;
        QString error;
        AState.ResumeTiming();
        polling.SaveAll([&](bool ASuccess, const QString &AError) {
            done = true;
            success = ASuccess;
            error = AError;
        });
        if (!Wait([&] { return done; }) || !success || lists[6]->HasChanges()) {
            AState.SkipWithError(("the chain did not save: " + error.toStdString()).c_str());
            return;
        }
        AState.PauseTiming();
        polling.UnregisterAll();
        frame.reset();
        AState.ResumeTiming();
    }
}
BENCHMARK(BM_OrderSave200_Chain)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

VELMORA_BENCH_COMPARE("order_save_200", "BM_OrderSave200_Ours/iterations:5", "savechain",
                      "BM_OrderSave200_Chain/iterations:5");
