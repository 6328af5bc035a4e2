#pragma once

// The data server a benchmark of the server client starts, and a client of firm 0001 logged in
// to it.

#include "TovrinUtils/Components/kvtClient/kvtClient.Rest.h"
#include "tests/TovrinUtils/Components/kvtClient/kvtClient.IndyHttp.TestServer.h"

#include <benchmark/benchmark.h>

#include <QString>

#include <memory>

namespace BenchServer {

inline const QString kFirm = QStringLiteral("0001");

// Starts AServer and makes AClient (a TIndySQLClient or a TSQLRestClient) logged in to it; false
// after SkipWithError when either fails.
template <typename TClient>
bool StartLoggedIn(benchmark::State &AState, IndyHttpTest::TDataServerProcess &AServer, std::unique_ptr<TClient> &AClient)
{
    if (IndyHttpTest::DataServerPath().isEmpty()) {
        AState.SkipWithError("the dataserver program is not built");
        return false;
    }
    if (!AServer.Start()) {
        AState.SkipWithError(AServer.Error().toStdString().c_str());
        return false;
    }
    AClient = std::make_unique<TClient>(AServer.Url(), QString(), kFirm);
    const auto login = AClient->Login(QStringLiteral("db0001"), AServer.Password(kFirm));
    if (!login.Success) {
        AState.SkipWithError(login.ErrorMessage.toStdString().c_str());
        return false;
    }
    return true;
}

// The same, then the demo administrator's password check on the session, which every write needs
// (new HB_USERS rows the administrator's).
inline bool StartAsAdministrator(benchmark::State &AState, IndyHttpTest::TDataServerProcess &AServer,
                                 std::unique_ptr<TSQLRestClient> &AClient)
{
    if (!StartLoggedIn(AState, AServer, AClient))
        return false;
    const QString check = IndyHttpTest::UserCheckResult(AClient->ExecuteSQL(AServer.UserCheckSql()));
    if (check != u"OK") {
        AState.SkipWithError(check.toStdString().c_str());
        return false;
    }
    return true;
}

} // namespace BenchServer
