// The journal's first load after another user's client has saved 3,000 new orders, each with an
// item, on a data server that the benchmark starts with the demo shop: the polling cycle of this
// client that takes the new rows of WO_ORDERS and WO_PRODUCTION while its journal tab is open,
// then the journal's first page loaded again, and a new tab opened on it.

#include "Velmora_2/Model/uaTypesAndConsts.h"
#include "Velmora_2/Model/umDMA.h"
#include "Velmora_2/Model/umDMM.h"
#include "Velmora_2/Orders/uORDER.h"
#include "Velmora_2/Orders/uORDERS.h"

#include "TovrinUtils/Components/kvtClient/kvtClient.Polling.h"
#include "TovrinUtils/Components/kvtClient/kvtClient.Rest.h"
#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "support/BenchReport.h"
#include "support/SharedFixture.h"
#include "bench/TovrinUtils/Components/kvtClient/kvtClient.BenchServer.h"
#include "tests/TovrinUtils/Components/kvtClient/kvtClient.IndyHttp.TestServer.h"

#include "Platform/Json/Json.Value.h"
#include "Platform/Threading/Threading.MainQueue.h"
#include "Platform/Widgets/Widgets.ChromeTabs.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMouseEvent>
#include <QToolButton>

#include <algorithm>

#include <benchmark/benchmark.h>

#include <functional>
#include <memory>

namespace {

constexpr int kNewOrders = 3000;
constexpr int kWaitLimitMs = 120000;

bool WaitFor(const std::function<bool()> &ADone)
{
    QDeadlineTimer deadline(kWaitLimitMs);
    while (!ADone()) {
        if (deadline.hasExpired())
            return false;
        while (Threading::ProcessPendingCalls()) {
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
}

struct TNewOrdersBench {
    ~TNewOrdersBench()
    {
        Workspace.reset();
        DMA = nullptr;
        DMM = nullptr;
    }

    IndyHttpTest::TDataServerProcess Server;
    // The other user's client, which saves the new orders.
    std::unique_ptr<TSQLRestClient> Other;
    std::unique_ptr<TDMM> Module;
    std::unique_ptr<TDMA> Access;
    std::unique_ptr<TFrORDERS> Workspace;
    QString Error;
    // Polling cycles ended, and the rows of WO_ORDERS polling has brought so far.
    int Cycles = 0;
    qint64 PolledOrders = 0;

    bool Exec(TSQLRestClient &AClient, const QString &ASQL, Json::Value *ARows = nullptr)
    {
        const Json::Value reply = AClient.ExecuteSQL(ASQL);
        const Json::Value *success = reply.Find("success");
        if (!success || !success->IsBool() || !success->AsBool()) {
            const Json::Value *error = reply.Find("error");
            Error = ASQL.left(60) + QStringLiteral(": ") + (error && error->IsString() ? error->AsString() : QString());
            return false;
        }
        if (ARows)
            if (const Json::Value *data = reply.Find("data"))
                *ARows = *data;
        return true;
    }

    qint64 MaxId(const QString &ATable)
    {
        Json::Value rows;
        if (!Exec(*Other, QStringLiteral("SELECT COALESCE(MAX(ID), 0) AS M FROM %1").arg(ATable), &rows) || !rows.IsArray() ||
            rows.Count() != 1)
            return -1;
        const Json::Value *value = rows.At(0).Find("M");
        std::int64_t id = -1;
        return value && value->TryGetInt64(id) ? qint64(id) : -1;
    }

    // The other client saves ACount orders in work of the shop's customers, an item each, a few
    // hundred a statement as saves of several clients would come.
    bool AddOrders(int ACount)
    {
        constexpr int kChunk = 250;
        for (int done = 0; done < ACount; done += kChunk) {
            const qint64 orders = MaxId(QStringLiteral("WO_ORDERS"));
            const qint64 items = MaxId(QStringLiteral("WO_PRODUCTION"));
            if (orders < 0 || items < 0)
                return false;
            if (!Exec(*Other, QStringLiteral("INSERT INTO WO_ORDERS (ID, STATUS_ID, MANAGER_ID, CUSTOMER_ID, CONTACT_ID, "
                                             "RETAIL_SUM, BALANCE_SUM, PROD_COUNTER, PROD_COUNTER_REAL) "
                                             "SELECT FIRST %2 %1 + ROW_NUMBER() OVER (), 5, a.MANAGER_ID, a.CUSTOMER_ID, "
                                             "a.CONTACT_ID, 1200, 1200, 1, 1 FROM (SELECT FIRST 50 * FROM WO_ORDERS) a "
                                             "CROSS JOIN (SELECT FIRST 50 ID FROM WO_ORDERS) b")
                                  .arg(orders)
                                  .arg(std::min(kChunk, ACount - done)))
                || !Exec(*Other, QStringLiteral("INSERT INTO WO_PRODUCTION (ID, PARENT_ID, NAME, QUANTITY, RET_TOTAL_COST) "
                                                "SELECT %2 + ROW_NUMBER() OVER (), o.ID, 'Листовки A5', 500, 1200 "
                                                "FROM WO_ORDERS o WHERE o.ID > %1")
                                     .arg(orders)
                                     .arg(items)))
                return false;
        }
        return true;
    }

    bool Start()
    {
        Error = BenchServer::StartServer(Server);
        if (!Error.isEmpty())
            return false;
        auto client = BenchServer::LoginAdministrator(Server);
        Other = std::make_unique<TSQLRestClient>(Server.Url(), QString(), BenchServer::kFirm);
        if (!client || !BenchServer::LogIn(*Other, Server, IndyHttpTest::kDemoManager).isEmpty()) {
            Error = QStringLiteral("login failed");
            return false;
        }
        Module = std::make_unique<TDMM>();
        DMM = Module.get();
        Access = std::make_unique<TDMA>();
        Access->SetRestClient(std::move(client));
        Access->SetStartupPhase(false);
        DMA = Access.get();
        gPrimary.P = 2;
        gPrimary.DeliveryTypeID = -2;
        gPrimary.AllDataLoaded = true;
        Access->InitPolling();
        TkvtPolling *polling = Access->FPolling();
        if (!polling) {
            Error = QStringLiteral("no polling");
            return false;
        }
        // Cycles close together: the wait for the next one is no part of what is measured.
        polling->SetBaseInterval(50);
        polling->SetMaxInterval(50);
        const TkvtTableChangedEvent changed = polling->OnTableChanged();
        polling->SetOnTableChanged([this, changed](QObject *ASender, const QString &ATable, const TkvtChangeDelta &ADelta) {
            if (ATable.compare(u"WO_ORDERS", Qt::CaseInsensitive) == 0)
                PolledOrders += ADelta.Items.size();
            changed(ASender, ATable, ADelta);
        });
        const TkvtNotifyEvent complete = polling->OnPollingCycleComplete();
        polling->SetOnPollingCycleComplete([this, complete](QObject *ASender) {
            complete(ASender);
            ++Cycles;
        });
        Workspace = std::make_unique<TFrORDERS>();
        Workspace->resize(1600, 900);
        Workspace->show();
        ClickAdd();
        if (!Settled())
            return false;
        polling->SetEnabled(true);
        return true;
    }

    void ClickAdd()
    {
        QToolButton *add = Workspace->ChromeTabs1->AddButton();
        const QPointF at = QRectF(add->rect()).center();
        QMouseEvent press(QEvent::MouseButtonPress, at, add->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, {});
        QApplication::sendEvent(add, &press);
        QMouseEvent release(QEvent::MouseButtonRelease, at, add->mapToGlobal(at), Qt::LeftButton, Qt::NoButton, {});
        QApplication::sendEvent(add, &release);
    }

    TFrORDER *Current() const { return dynamic_cast<TFrORDER *>(Workspace->GetCurrentFrame()); }

    // The tab on screen has its page and a spare is ready.
    bool Settled()
    {
        if (!WaitFor([this] {
                const TFrORDER *frame = Current();
                return frame && frame->FDataLoaded() && !DMA->FServerLoadingInProgress() && Workspace->FPreCreatedFrame();
            })) {
            Error = QStringLiteral("the tab did not get its page");
            return false;
        }
        return true;
    }

    // Polling has brought the new orders and ended its cycle.
    bool Polled(qint64 AOrders)
    {
        const int cycles = Cycles;
        if (!WaitFor([&] { return PolledOrders >= AOrders && Cycles > cycles; })) {
            Error = QStringLiteral("polling brought %1 of %2 new orders").arg(PolledOrders).arg(AOrders);
            return false;
        }
        return true;
    }

    // The journal's first page loaded again into the tab on screen, its grid painted.
    bool FirstPage()
    {
        TFrORDER *frame = Current();
        frame->SetFDataLoaded(false);
        DMA->LoadOrdersPage(frame->vtaWO_ORDERS(), 1, true);
        if (!WaitFor([&] { return frame->FDataLoaded() && !DMA->FServerLoadingInProgress(); })) {
            Error = QStringLiteral("the first page did not load");
            return false;
        }
        frame->vtWO_ORDERS()->repaint();
        return frame->kvtWO_ORDERS()->Count() == TDMA::kOrdersPageSize;
    }

    // A new journal tab: the click, its page, its grid painted; then closed again.
    bool NewTab()
    {
        ClickAdd();
        Widgets::TChromeTab *tab = Workspace->ChromeTabs1->ActiveTab();
        TFrORDER *frame = nullptr;
        if (!WaitFor([&] {
                IOrdersTabFrame *attached = Workspace->FrameOfTab(tab);
                frame = attached ? dynamic_cast<TFrORDER *>(&attached->Order()) : nullptr;
                return frame && frame->FDataLoaded() && !DMA->FServerLoadingInProgress();
            }))
            return false;
        frame->vtWO_ORDERS()->repaint();
        const bool full = frame->kvtWO_ORDERS()->Count() == TDMA::kOrdersPageSize;
        bool close = false;
        Workspace->DoCloseTab(nullptr, tab, close);
        if (close)
            Workspace->ChromeTabs1->DeleteTab(tab);
        return full && Settled();
    }
};

void BM_JournalAfterNewOrders(benchmark::State &AState)
{
    TNewOrdersBench *bench = BenchSupport::SharedFixture<TNewOrdersBench>(AState);
    if (!bench)
        return;
    double pollMs = 0, pageMs = 0, tabMs = 0;
    qint64 tabRows = 0;
    for (auto _ : AState) {
        AState.PauseTiming();
        const qint64 before = bench->PolledOrders;
        if (!bench->AddOrders(kNewOrders)) {
            AState.SkipWithError(bench->Error.toStdString().c_str());
            return;
        }
        AState.ResumeTiming();
        QElapsedTimer step;
        step.start();
        const bool polled = bench->Polled(before + kNewOrders);
        pollMs = double(step.restart());
        tabRows = bench->Current()->kvtWO_ORDERS()->Count();
        step.restart();
        const bool page = polled && bench->FirstPage();
        pageMs = double(step.restart());
        AState.PauseTiming();
        if (!polled || !page) {
            AState.SkipWithError(bench->Error.toStdString().c_str());
            return;
        }
        step.restart();
        if (!bench->NewTab()) {
            AState.SkipWithError("the new tab did not get its page");
            return;
        }
        tabMs = double(step.elapsed());
        AState.ResumeTiming();
    }
    bench::ReportFigures("journal_after_3000_new_orders_steps",
                         {{"poll_ms", pollMs}, {"first_page_ms", pageMs}, {"new_tab_ms", tabMs}, {"tab_rows", double(tabRows)}});
}
BENCHMARK(BM_JournalAfterNewOrders)->Iterations(2)->Unit(benchmark::kMillisecond);

VELMORA_BENCH_COMPARE("journal_after_3000_new_orders", "BM_JournalAfterNewOrders/iterations:2", "", "");
VELMORA_BENCH_FIGURES("journal_after_3000_new_orders_steps", "BM_JournalAfterNewOrders/iterations:2");

} // namespace
