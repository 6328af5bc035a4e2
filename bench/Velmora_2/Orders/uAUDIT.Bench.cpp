// The audit journal's reply of 10,000 orders to its display: the data server's reply loaded into
// kvtAU_ORDERS and painted in the journal's grid with its totals. The benchmark starts the data
// server with the demo shop, adds 10,000 orders of this year in the status the default filter
// shows, and asks for the journal once; each iteration hands that reply to the frame.

#include "Velmora_2/Model/uaTypesAndConsts.h"
#include "Velmora_2/Model/umDMA.h"
#include "Velmora_2/Model/umDMM.h"
#include "Velmora_2/Orders/uAUDIT.h"

#include "TovrinUtils/Components/kvtClient/kvtClient.Rest.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "support/BenchReport.h"
#include "support/SharedFixture.h"
#include "bench/TovrinUtils/Components/kvtClient/kvtClient.BenchServer.h"
#include "tests/TovrinUtils/Components/kvtClient/kvtClient.IndyHttp.TestServer.h"

#include "Platform/Json/Json.Value.h"
#include "Platform/Threading/Threading.MainQueue.h"
#include "Platform/TreeGrid/TreeGrid.h"

#include <QDate>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

// Tied to the frame's own limit, so the journal is measured as full as it can get.
constexpr int kRows = TFrAUDIT::kMaxJournalRows;

struct TAuditBench {
    // The frame goes first, and calls still queued are run while DMA and DMM remain valid. Only
    // then are the globals cleared and the access module destroyed.
    ~TAuditBench()
    {
        Frame.reset();
        while (Threading::ProcessPendingCalls()) {
        }
        DMA = nullptr;
        DMM = nullptr;
        Access.reset();
    }

    // A reply without a "success" member counts as a failure, the same as a false one.
    static bool Run(TSQLRestClient &AClient, const QString &ASQL)
    {
        const Json::Value reply = AClient.ExecuteSQL(ASQL);
        const Json::Value *success = reply.Find("success");
        return success && success->AsBool();
    }

    bool Start()
    {
        auto client = BenchServer::StartWithAdministrator(Server, Error);
        if (!client)
            return false;
        // Copies of the demo orders, spread over this year's first days, status "in work".
        const int year = QDate::currentDate().year();
        // Each demo order is paired with up to 200 system rows, so at least 50 demo orders are
        // needed to reach 10,000. New ids start at 1,000,001, clear of lower ones. MOD(ID, 28)
        // adds 0 to 27 days to January 1: order 30 lands on January 3.
        const bool prepared = Run(
            *client, QStringLiteral("INSERT INTO WO_ORDERS (ID, STATUS_ID, MANAGER_ID, CUSTOMER_ID, CONTACT_ID, "
                                    "OUR_COMPANY_ID, STORAGE_ID, RETAIL_SUM, PAYMENT_SUM, BALANCE_SUM, INCOME_SUM, ADDED, "
                                    "DATE_ACCEPTED) "
                                    "SELECT FIRST %1 1000000 + ROW_NUMBER() OVER (ORDER BY o.ID, t.RDB$TYPE), 7, "
                                    "o.MANAGER_ID, o.CUSTOMER_ID, o.CONTACT_ID, o.OUR_COMPANY_ID, o.STORAGE_ID, o.RETAIL_SUM, "
                                    "o.PAYMENT_SUM, o.BALANCE_SUM, o.INCOME_SUM, "
                                    "DATEADD(MOD(o.ID, 28) DAY TO CAST('%2-01-01 10:00:00' AS TIMESTAMP)), "
                                    "DATEADD(MOD(o.ID, 28) DAY TO CAST('%2-01-01 10:00:00' AS TIMESTAMP)) "
                                    "FROM WO_ORDERS o CROSS JOIN (SELECT FIRST 200 RDB$TYPE FROM RDB$TYPES) t")
                          .arg(kRows)
                          .arg(year));
        if (!prepared) {
            Error = QStringLiteral("the bench orders could not be written");
            return false;
        }
        // The globals only point to what Module and Access own. The client is moved into Access,
        // so the inserts had to be done before this.
        Module = std::make_unique<TDMM>();
        DMM = Module.get();
        DMM->USER_ID = 1;
        Access = std::make_unique<TDMA>();
        Access->SetRestClient(std::move(client));
        DMA = Access.get();
        gPrimary.P = kSectionAudit;
        Frame = std::make_unique<TFrAUDIT>();
        Frame->resize(1400, 900);
        // The frame must be visible, since Qt skips repaint() on a hidden widget.
        Frame->show();
        Frame->FrInit();
        // Asked with the frame's own query and parameters, so the reply has the shape the frame
        // expects. The row count is checked here, with -1 reported when there is no "data" at all.
        Reply = Access->FRestClient()->ExecuteSQL(TFrAUDIT::kJournalSQL, TFrAUDIT::JournalParams());
        const Json::Value *data = Reply.Find("data");
        if (!data || data->Count() != kRows) {
            Error = QStringLiteral("the journal has %1 rows").arg(data ? data->Count() : -1);
            return false;
        }
        // Replaces the query only after FrInit and the real request. It ignores its arguments and
        // answers at once with the stored reply, so network and database time stay out of the
        // figure. It captures this, so the fixture must stay where it is.
        Frame->FRunQuery = [this](const QString &, const TSQLParams &, TOnSQLResult AOnResult) {
            AOnResult(&Reply, QString());
        };
        return true;
    }

    bool LoadOnce()
    {
        Frame->LoadAuditOrders();
        // repaint() draws before it returns, while update() would only queue the painting and
        // leave it out of the measured time.
        Frame->vtCTR_JOURNALS->viewport()->repaint();
        return Access->BusyCount() == 0 && DMM->kvtAU_ORDERS->IsLoaded() && DMM->kvtAU_ORDERS->Count() == kRows;
    }

    // Declared first and so destroyed last: the server process outlives the client held by Access.
    IndyHttpTest::TDataServerProcess Server;
    std::unique_ptr<TDMM> Module;
    std::unique_ptr<TDMA> Access;
    std::unique_ptr<TFrAUDIT> Frame;
    Json::Value Reply;
    QString Error;
};

void BM_AuditLoad10k(benchmark::State &AState)
{
    // Setup happens before the timed loop; without a fixture the benchmark ends here.
    TAuditBench *bench = BenchSupport::SharedFixture<TAuditBench>(AState);
    if (!bench)
        return;
    for (auto _ : AState) {
        // A load that left requests pending or the wrong number of rows stops the run, so its time
        // is not reported as a result.
        if (!bench->LoadOnce()) {
            AState.SkipWithError(QStringLiteral("the journal did not load: %1 rows").arg(DMM->kvtAU_ORDERS->Count())
                                     .toStdString()
                                     .c_str());
            return;
        }
    }
}
BENCHMARK(BM_AuditLoad10k)->Unit(benchmark::kMillisecond);

VELMORA_BENCH_COMPARE("audit_load_10k", "BM_AuditLoad10k", "", "");

} // namespace
