// Round trips of api/query over loopback against a data server that the benchmark starts.

#include "TovrinUtils/Components/kvtClient/kvtClient.IndyHttp.h"

#include "support/BenchReport.h"
#include "tests/TovrinUtils/Components/kvtClient/kvtClient.IndyHttp.TestServer.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

constexpr int kRoundTrips = 1000;

const QString kTenRows = QStringLiteral(
    "WITH RECURSIVE R (N) AS (SELECT 1 FROM RDB$DATABASE UNION ALL SELECT N + 1 FROM R WHERE N < 10) "
    "SELECT N, 'name ' || N AS NAME, N * 1.5 AS PRICE FROM R");

void BM_QueryRoundtrip_Ours(benchmark::State &state)
{
    if (IndyHttpTest::DataServerPath().isEmpty()) {
        state.SkipWithError("the dataserver program is not built");
        return;
    }
    IndyHttpTest::TDataServerProcess server;
    if (!server.Start()) {
        state.SkipWithError(server.Error().toStdString().c_str());
        return;
    }
    const QString firm = QStringLiteral("0001");
    TIndySQLClient client(server.Url(), QString(), firm);
    const TAuthResult login = client.Login(QStringLiteral("db0001"), server.Password(firm));
    if (!login.Success) {
        state.SkipWithError(login.ErrorMessage.toStdString().c_str());
        return;
    }
    for (auto _ : state) {
        TSQLClientResult result = client.ExecuteSQL(kTenRows);
        if (!result.Success || !result.Data || result.Data->Count() != 10) {
            state.SkipWithError(result.ErrorMessage.toStdString().c_str());
            break;
        }
        benchmark::DoNotOptimize(result);
    }
}

} // namespace

// A fixed iteration count names the run "<benchmark>/iterations:<count>".
BENCHMARK(BM_QueryRoundtrip_Ours)->Iterations(kRoundTrips)->Unit(benchmark::kMicrosecond);
VELMORA_BENCH_COMPARE("query_roundtrip", "BM_QueryRoundtrip_Ours/iterations:" + std::to_string(kRoundTrips), "", "",
                      bench::Unit::Microseconds);
