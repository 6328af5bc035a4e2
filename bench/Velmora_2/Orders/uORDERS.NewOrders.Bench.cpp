// The journal's first load after another user's client has saved 3,000 new orders, each with an
// item, on a data server that the benchmark starts with the demo shop: the polling cycle of this
// client that takes the new rows of WO_ORDERS and WO_PRODUCTION while its journal tab is open,
// then the journal's first page loaded again, and a new tab opened on it.

#include "support/BenchReport.h"
#include "support/OrdersWorkspace.h"
#include "support/SharedFixture.h"

#include "TovrinUtils/Components/kvtClient/kvtClient.Polling.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <algorithm>

namespace {

constexpr int kNewOrders = 3000;

struct TNewOrdersBench : bench::TOrdersWorkspace {
    // The other user's client, which saves the new orders.
    std::unique_ptr<TSQLRestClient> Other;
    // Polling cycles ended, and the rows of WO_ORDERS polling has brought so far.
    int Cycles = 0;
    qint64 PolledOrders = 0;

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
        WaitLimitMs = 120000;
        if (!StartWorkspace([this](TDMA &AAccess) { return WatchPolling(AAccess); }))
            return false;
        Other = std::make_unique<TSQLRestClient>(Server.Url(), QString(), BenchServer::kFirm);
        Error = BenchServer::LogIn(*Other, Server, IndyHttpTest::kDemoManager);
        if (!Error.isEmpty())
            return false;
        Access->FPolling()->SetEnabled(true);
        return true;
    }

    // Polling as the program sets it up, its cycles counted and close together: the wait for the
    // next one is no part of what is measured.
    bool WatchPolling(TDMA &AAccess)
    {
        AAccess.InitPolling();
        TkvtPolling *polling = AAccess.FPolling();
        if (!polling) {
            Error = QStringLiteral("no polling");
            return false;
        }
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
        return true;
    }

    // Polling has brought the new orders and ended its cycle.
    bool Polled(qint64 AOrders)
    {
        const int cycles = Cycles;
        if (!bench::WaitOnMainThread([&] { return PolledOrders >= AOrders && Cycles > cycles; }, WaitLimitMs)) {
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
        if (!bench::WaitOnMainThread([&] { return frame->FDataLoaded() && !DMA->FServerLoadingInProgress(); },
                                      WaitLimitMs)) {
            Error = QStringLiteral("the first page did not load");
            return false;
        }
        frame->vtWO_ORDERS()->repaint();
        return frame->kvtWO_ORDERS()->Count() == TDMA::kOrdersPageSize;
    }

};

void BM_JournalAfterNewOrders(benchmark::State &AState)
{
    TNewOrdersBench *fixture = BenchSupport::SharedFixture<TNewOrdersBench>(AState);
    if (!fixture)
        return;
    double pollMs = 0, pageMs = 0, tabMs = 0;
    qint64 tabRows = 0;
    for (auto _ : AState) {
        AState.PauseTiming();
        const qint64 before = fixture->PolledOrders;
        if (!fixture->AddOrders(kNewOrders)) {
            AState.SkipWithError(fixture->Error.toStdString().c_str());
            return;
        }
        AState.ResumeTiming();
        QElapsedTimer step;
        step.start();
        const bool polled = fixture->Polled(before + kNewOrders);
        pollMs = double(step.restart());
        tabRows = fixture->Current()->kvtWO_ORDERS()->Count();
        step.restart();
        const bool page = polled && fixture->FirstPage();
        pageMs = double(step.restart());
        AState.PauseTiming();
        if (!polled || !page) {
            AState.SkipWithError(fixture->Error.toStdString().c_str());
            return;
        }
        step.restart();
        if (!fixture->OpenTab() || !fixture->CloseTab()) {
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
