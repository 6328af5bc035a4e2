// service_show: the service section shown with the demo shop's lists loaded from the data server
// started here: every show rebuilds the grids of accounts, algorithms, mail templates and legal
// entities, the two hierarchies and the work prices, and resets both type views.

#include "Velmora_2/Model/umDMA.h"
#include "Velmora_2/Model/umDMM.h"
#include "Velmora_2/Orders/uSERVICE.h"

#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "support/BenchReport.h"
#include "support/SharedFixture.h"
#include "bench/TovrinUtils/Components/kvtClient/kvtClient.BenchServer.h"
#include "tests/TovrinUtils/Components/kvtClient/kvtClient.IndyHttp.TestServer.h"

#include "Platform/Threading/Threading.MainQueue.h"
#include "Platform/TreeGrid/TreeGrid.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <benchmark/benchmark.h>

#include <functional>
#include <memory>

namespace {

constexpr int kLoadLimitMs = 60000;

// Runs Qt events and the queued main-thread calls by turns until ADone holds. ADone is tested
// before the deadline, so a condition already met returns true at once, and false comes only once
// kLoadLimitMs has run out.
bool PumpUntil(const std::function<bool()> &ADone)
{
    QDeadlineTimer deadline(kLoadLimitMs);
    while (!ADone()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        Threading::ProcessPendingCalls();
    }
    return true;
}

// Members are destroyed in reverse order, so Access goes before Module and the server process goes
// last.
struct TServiceBench {
    bool Start()
    {
        Error = BenchServer::StartServer(Server);
        if (!Error.isEmpty())
            return false;
        std::unique_ptr<TSQLRestClient> client = BenchServer::LoginAdministrator(Server);
        if (!client) {
            Error = QStringLiteral("the administrator's login failed");
            return false;
        }
        // The frame is built without arguments, so the globals have to point to these members
        // before it is made.
        DMM = &Module;
        DMA = &Access;
        Access.SetRestClient(std::move(client));
        Module.USER_ID = 1;
        Module.USER_ROLE_ID = 0;
        Access.InitPolling();
        Module.LoadBaseHandbooks();
        // One busy level is raised by hand for the second load; the loop after the wait lowers the
        // count to zero, however many levels are left by then.
        Access.BeginBusy();
        Module.LoadSpecialHandbooks();
        if (!PumpUntil([this] { return gPrimary.BaseHandbooksLoaded && Module.FDataReady; })) {
            Error = QStringLiteral("the demo shop's lists did not load");
            return false;
        }
        // The start-up's busy level ends with the main form's final initialisation.
        while (Access.BusyCount() > 0)
            Access.EndBusy();
        gPrimary.P = kSectionService;
        Frame = std::make_unique<TFrSERVICE>();
        Frame->resize(1400, 800);
        Frame->show();
        Frame->FrSHOW();
        return true;
    }
    ~TServiceBench()
    {
        // The frame goes first, while DMM and DMA still point to live objects. The queue is then
        // drained until a pass finds nothing to run, and only after that are the globals cleared.
        Frame.reset();
        while (Threading::ProcessPendingCalls()) {
        }
        DMA = nullptr;
        DMM = nullptr;
    }

    IndyHttpTest::TDataServerProcess Server;
    QString Error;
    TDMM Module;
    TDMA Access;
    std::unique_ptr<TFrSERVICE> Frame;
};

void BM_ServiceShow(benchmark::State &AState)
{
    TServiceBench *bench = BenchSupport::SharedFixture<TServiceBench>(AState);
    if (!bench)
        return;
    // Without this check an empty grid would give a fast but meaningless time.
    if (bench->Frame->vtaACCOUNTS->Tree()->RootNodeCount() == 0) {
        AState.SkipWithError("the accounts grid shows no rows");
        return;
    }
    // Start has already shown the section once, so the cost of the very first show is not in the
    // figure.
    for (auto _ : AState)
        bench->Frame->FrSHOW();
    // The list sizes are reported beside the time, so a change of the demo data can be told from a
    // change of speed.
    AState.counters["templates"] = double(bench->Module.kvtHB_PRODUCTION->Count());
    AState.counters["works"] = double(bench->Module.kvtHB_ADDWORKS->Count());
}
BENCHMARK(BM_ServiceShow)->Unit(benchmark::kMillisecond);

VELMORA_BENCH_COMPARE("service_show", "BM_ServiceShow", "", "");

} // namespace
