// One page of the order journal into an order tab: the page's ids, its 50 orders and about 1,000
// detail rows in one bundle, loaded into the tab's lists and shown in its grid, against a data
// server that the benchmark starts with the demo shop, topped up with payments to that size.

#include "Velmora_2/Model/uaOrdersServices.h"
#include "Velmora_2/Model/uaTypesAndConsts.h"
#include "Velmora_2/Model/umDMA.h"

#include "TovrinUtils/Components/kvtClient/kvtClient.Rest.h"

#include "support/BenchReport.h"
#include "support/SharedFixture.h"
#include "bench/TovrinUtils/Components/kvtClient/kvtClient.BenchServer.h"
#include "tests/TovrinUtils/Components/kvtClient/kvtClient.IndyHttp.TestServer.h"
#include "tests/Velmora_2/Model/TestOrderTab.h"

#include "Platform/Json/Json.Value.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

// A floor for the top-up in Start, not an exact size: a page that already has more rows keeps
// them, and the rounding there can add up to 49.
constexpr int kDetailRows = 1000;
constexpr int kLoadLimitMs = 30000;

// Start prepares the fixture once and has to succeed before LoadOnce, which uses the DMA that
// Start creates last. Server is declared first and therefore destroyed last, after the DMA that
// holds a connection to it.
struct TPageBench {
    // The body runs before the members are destroyed, so the global lets go of the address of
    // Orders while Orders still exists.
    ~TPageBench() { gOrders = TOrdersServices(); }

    IndyHttpTest::TDataServerProcess Server;
    std::unique_ptr<TDMA> DMA;
    ModelTest::TTestOrderTab Tab;
    ModelTest::TTestOrders Orders;
    QString Error;

    // The detail rows below the orders of a page, as the bundle reads them.
    static qint64 DetailRows(TSQLRestClient &AClient, const QString &AIds)
    {
        // These three tables refer to an order directly by PARENT_ID; the others hang one or two
        // levels deeper and need the nested selects below.
        static const char *const tables[] = {"WO_PRODUCTION", "WO_MESSAGES", "WO_PAYMENTS"};
        qint64 rows = 0;
        for (const char *table : tables)
            rows += Count(AClient, QStringLiteral("SELECT COUNT(*) FROM %1 WHERE PARENT_ID IN (%2)").arg(QLatin1String(table), AIds));
        const QString items = QStringLiteral("SELECT ID FROM WO_PRODUCTION WHERE PARENT_ID IN (%1)").arg(AIds);
        // Built around the text of the items select, so the server resolves order, item and
        // component in one statement and no ids travel back in between.
        const QString comps = QStringLiteral("SELECT ID FROM WO_PRODUCTION_COMP WHERE PARENT_ID IN (%1)").arg(items);
        rows += Count(AClient, QStringLiteral("SELECT COUNT(*) FROM WO_PRODUCTION_COMP WHERE PARENT_ID IN (%1)").arg(items));
        rows += Count(AClient, QStringLiteral("SELECT COUNT(*) FROM WO_PRODUCTION_FORM WHERE PARENT_ID IN (%1)").arg(items));
        for (const char *table : {"WO_PRODUCTION_COMP_MAT", "WO_PRODUCTION_COMP_SUBCO", "WO_PRODUCTION_COMP_PREPR",
                                  "WO_PRODUCTION_COMP_POSTP"})
            rows += Count(AClient, QStringLiteral("SELECT COUNT(*) FROM %1 WHERE PARENT_ID IN (%2)").arg(QLatin1String(table), comps));
        return rows;
    }
    // A reply without data, or with other than one row, counts as 0; Start then takes those rows
    // as missing and inserts more payments.
    static qint64 Count(TSQLRestClient &AClient, const QString &ASQL)
    {
        const Json::Value reply = AClient.ExecuteSQL(ASQL);
        const Json::Value *data = reply.Find("data");
        return data && data->Count() == 1 ? data->At(0).At(0).AsInt64() : 0;
    }

    bool Start()
    {
        auto client = BenchServer::StartWithAdministrator(Server, Error);
        if (!client)
            return false;
        gPrimary.P = 2;
        gPrimary.DeliveryTypeID = -2;
        Tab.AttachGrid({QStringLiteral("ID"), QStringLiteral("CUSTOMER"), QStringLiteral("STATUS"),
                        QStringLiteral("RETAIL_SUM")});
        // The period has to stay in step with the dates given to the procedure below, otherwise
        // the payments go to other orders than those the tab loads.
        Tab.PeriodStart = Rtl::TDateTime::FromQDateTime(QDateTime(QDate(2000, 1, 1), QTime(0, 0)));
        Tab.PeriodEnd = Rtl::TDateTime::FromQDateTime(QDateTime(QDate::currentDate().addDays(1), QTime(0, 0)));
        Tab.StatusFilter = -2;
        // The global reaches the tab through the addresses of Orders and Tab, so the fixture must
        // stay where it is once this has run.
        Orders.Current = &Tab;
        gOrders.FrORDERS = &Orders;

        // The page's orders, topped up with payments to about kDetailRows rows below them.
        const Json::Value page = client->ExecuteSQL(
            QStringLiteral("SELECT RORDER_ID FROM PRC_GET_ORDER_IDS_PAGED('2000-01-01', ?, -2, -2, -2, -2, -2, -2, -2, "
                           "1, 50, '', 'ID', 'DESC')"),
            {Rtl::TVariant(QDate::currentDate().addDays(1).toString(Qt::ISODate))});
        QStringList ids;
        const Json::Value *rows = page.Find("data");
        for (qsizetype i = 0; rows && i < rows->Count(); ++i)
            ids << QString::number(rows->At(i).At(0).AsInt64());
        // Exactly 50, because the top-up divides by 50 and LoadOnce accepts no other count. A
        // reply without data leaves the list empty and ends here too.
        if (ids.size() != 50) {
            Error = QStringLiteral("the demo shop has no full page of orders in work");
            return false;
        }
        const QString idList = ids.join(u',');
        const qint64 missing = kDetailRows - DetailRows(*client, idList);
        if (missing > 0) {
            // The cross join repeats each order once per row of the inner select, whose values are
            // not used. With 640 rows present, 360 are missing, (360 + 49) / 50 gives 8 payments
            // per order, and 400 new rows make 1,040. WO_PRODUCTION must hold at least that many
            // rows per order, or fewer are added.
            client->ExecuteSQL(QStringLiteral("INSERT INTO WO_PAYMENTS (ID, PARENT_ID, PAYMENT_SUM, PAYMENT_COMMENT) "
                                              "SELECT -1, o.ID, 100, 'оплата' FROM WO_ORDERS o CROSS JOIN "
                                              "(SELECT FIRST %1 ID FROM WO_PRODUCTION) WHERE o.ID IN (%2)")
                                   .arg((missing + 49) / 50)
                                   .arg(idList));
        }
        DMA = std::make_unique<TDMA>();
        // The client is given away here, so every setup query has to come before this.
        DMA->SetRestClient(std::move(client));
        return true;
    }

    bool LoadOnce()
    {
        DMA->LoadOrdersPage(nullptr, 1, true);
        QDeadlineTimer deadline(kLoadLimitMs);
        // The load may still be running when the call returns, so events are processed until it
        // ends or the limit passes.
        while (DMA->FServerLoadingInProgress() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
        return !DMA->FServerLoadingInProgress() && Tab.kvtWO_ORDERS()->Count() == 50;
    }
};

void BM_OrderPage50(benchmark::State &AState)
{
    TPageBench *bench = BenchSupport::SharedFixture<TPageBench>(AState);
    if (!bench)
        return;
    qint64 details = 0;
    for (auto _ : AState) {
        if (!bench->LoadOnce()) {
            AState.SkipWithError("the page did not load");
            return;
        }
        // Counting the rows stays out of the measured time.
        AState.PauseTiming();
        // Reset on each pass, so the counter shows the last load and not a sum over all of them.
        details = 0;
        // The lists match the nine tables that DetailRows counts, without the orders themselves,
        // so the counter can be compared with kDetailRows.
        for (TkvtDataList *list : {bench->Tab.kvtWO_PROD(), bench->Tab.kvtWO_PROD_FORM(), bench->Tab.kvtWO_PROD_COMP(),
                                   bench->Tab.kvtWO_PROD_COMP_MAT(), bench->Tab.kvtWO_PROD_COMP_PREPR(),
                                   bench->Tab.kvtWO_PROD_COMP_POSTP(), bench->Tab.kvtWO_PROD_COMP_SUBCO(),
                                   bench->Tab.kvtWO_MESSAGES(), bench->Tab.kvtWO_PAYMENTS()})
            details += list->Count();
        AState.ResumeTiming();
    }
    AState.counters["detail_rows"] = double(details);
}
BENCHMARK(BM_OrderPage50)->Unit(benchmark::kMillisecond);

VELMORA_BENCH_COMPARE("order_page_50", "BM_OrderPage50", "", "");

} // namespace
