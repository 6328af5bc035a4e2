// A new journal tab with a spare frame ready: the click on the strip's add button, the page of 50
// orders (the newest holding 50 items of 3 components with 2 works each) from a data server that
// the benchmark starts with the demo shop, into the tab's lists, and the order grid painted.

#include "Velmora_2/Model/uaTypesAndConsts.h"
#include "Velmora_2/Model/umDMA.h"
#include "Velmora_2/Model/umDMM.h"
#include "Velmora_2/Orders/uORDER.h"
#include "Velmora_2/Orders/uORDERS.h"

#include "TovrinUtils/Components/kvtClient/kvtClient.Rest.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "support/BenchReport.h"
#include "support/SharedFixture.h"
#include "bench/TovrinUtils/Components/kvtClient/kvtClient.BenchServer.h"
#include "tests/TovrinUtils/Components/kvtClient/kvtClient.IndyHttp.TestServer.h"

#include "Platform/Json/Json.Value.h"
#include "Platform/Threading/Threading.MainQueue.h"
#include "Platform/TreeGrid/TreeGrid.h"
#include "Platform/Widgets/Widgets.ChromeTabs.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QMouseEvent>
#include <QToolButton>

#include <benchmark/benchmark.h>

#include <functional>
#include <memory>

namespace {

constexpr int kWaitLimitMs = 30000;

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

struct TTabBench {
    // The workspace goes first, then the data modules stop being the program's.
    ~TTabBench()
    {
        Workspace.reset();
        DMA = nullptr;
        DMM = nullptr;
    }

    IndyHttpTest::TDataServerProcess Server;
    std::unique_ptr<TDMM> Module;
    std::unique_ptr<TDMA> Access;
    std::unique_ptr<TFrORDERS> Workspace;
    QString Error;

    bool Exec(TSQLRestClient &AClient, const QString &ASQL)
    {
        const Json::Value reply = AClient.ExecuteSQL(ASQL);
        const Json::Value *success = reply.Find("success");
        if (!success || !success->IsBool() || !success->AsBool()) {
            const Json::Value *error = reply.Find("error");
            Error = ASQL.left(60) + QStringLiteral(": ") + (error && error->IsString() ? error->AsString() : QString());
            return false;
        }
        return true;
    }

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
        Error = BenchServer::StartServer(Server);
        if (!Error.isEmpty())
            return false;
        auto client = BenchServer::LoginAdministrator(Server);
        if (!client) {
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
        Workspace = std::make_unique<TFrORDERS>();
        Workspace->resize(1600, 900);
        Workspace->show();
        // The first tab, its page and the spare that the measured tab takes.
        ClickAdd();
        if (!Settled())
            return false;
        const std::vector<TkvtDataRecord *> orders = Current()->kvtWO_ORDERS()->GetAll();
        if (int(orders.size()) != TDMA::kOrdersPageSize) {
            Error = QStringLiteral("the demo shop has no full page of orders this year");
            return false;
        }
        return AddLargeOrder(*DMA->FRestClient(), orders.front()->GetField(QStringLiteral("ID")).AsInt64());    }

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
            const TFrORDER *frame = Current();
            Error = QStringLiteral("the tab did not get its page (frame %1, loaded %2, loading %3, spare %4)")
                        .arg(frame != nullptr)
                        .arg(frame && frame->FDataLoaded())
                        .arg(DMA->FServerLoadingInProgress())
                        .arg(Workspace->FPreCreatedFrame() != nullptr);
            return false;
        }
        return true;
    }

    // The new tab: the click, its page, its grid painted.
    bool OpenTab()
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
        return frame->kvtWO_ORDERS()->Count() == TDMA::kOrdersPageSize;
    }

    // Closes the measured tab and waits for the next spare.
    bool CloseTab()
    {
        Widgets::TChromeTab *tab = Workspace->ChromeTabs1->ActiveTab();
        bool close = false;
        Workspace->DoCloseTab(nullptr, tab, close);
        if (close)
            Workspace->ChromeTabs1->DeleteTab(tab);
        return Settled();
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
