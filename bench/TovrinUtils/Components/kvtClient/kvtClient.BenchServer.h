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

// Starts AServer for a fixture started once; an empty text, or what failed.
inline QString StartServer(IndyHttpTest::TDataServerProcess &AServer)
{
    if (IndyHttpTest::DataServerPath().isEmpty())
        return QStringLiteral("the dataserver program is not built");
    return AServer.Start() ? QString() : AServer.Error();
}

// A client of firm 0001 logged in to AServer with the demo administrator's password check done;
// nullptr when either fails.
inline std::unique_ptr<TSQLRestClient> LoginAdministrator(IndyHttpTest::TDataServerProcess &AServer)
{
    auto client = std::make_unique<TSQLRestClient>(AServer.Url(), QString(), kFirm);
    if (!client->Login(QStringLiteral("db") + kFirm, AServer.Password(kFirm)).Success
        || IndyHttpTest::UserCheckResult(client->ExecuteSQL(AServer.UserCheckSql())) != u"OK")
        return nullptr;
    return client;
}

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
