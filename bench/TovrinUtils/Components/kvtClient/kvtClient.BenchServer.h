#pragma once

// The data server a benchmark of the server client starts, and a client of firm 0001 logged in
// to it.

#include "TovrinUtils/Components/kvtClient/kvtClient.IndyHttp.h"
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

// "OK" when the password check AResult (of TIndySQLClient::ExecuteSQL) bound the user, else what
// it says.
inline QString UserCheckResult(const TSQLClientResult &AResult)
{
    if (!AResult.Success)
        return AResult.ErrorMessage;
    const Json::Value *result = AResult.Data && AResult.Data->Count() == 1 ? AResult.Data->At(0).Find("RESULT") : nullptr;
    return result ? result->AsString() : QStringLiteral("the password check gave no result");
}
inline QString UserCheckResult(const Json::Value &AReply) { return IndyHttpTest::UserCheckResult(AReply); }

// Logs AClient (a TIndySQLClient or a TSQLRestClient of firm 0001) in to AServer as the client
// logs in: the firm login, then AUser's password check, which every statement but the login's own
// needs. An empty text, or what failed.
template <typename TClient>
QString LogIn(TClient &AClient, const QString &AFirmPassword, const QString &AUserCheckSql)
{
    const auto login = AClient.Login(QStringLiteral("db") + kFirm, AFirmPassword);
    if (!login.Success)
        return QStringLiteral("login failed: ") + login.ErrorMessage;
    const QString check = UserCheckResult(AClient.ExecuteSQL(AUserCheckSql));
    return check == u"OK" ? QString() : QStringLiteral("password check failed: ") + check;
}
template <typename TClient>
QString LogIn(TClient &AClient, const IndyHttpTest::TDataServerProcess &AServer,
              const IndyHttpTest::TDemoUser &AUser = IndyHttpTest::kDemoAdministrator)
{
    return LogIn(AClient, AServer.Password(kFirm), AServer.UserCheckSql(AUser));
}

// A client of firm 0001 logged in to AServer as the demo administrator; nullptr when that fails.
inline std::unique_ptr<TSQLRestClient> LoginAdministrator(IndyHttpTest::TDataServerProcess &AServer)
{
    auto client = std::make_unique<TSQLRestClient>(AServer.Url(), QString(), kFirm);
    return LogIn(*client, AServer).isEmpty() ? std::move(client) : nullptr;
}

// Starts AServer and gives a client of firm 0001 logged in to it as the demo administrator;
// nullptr, with AError saying what failed, when either fails.
inline std::unique_ptr<TSQLRestClient> StartWithAdministrator(IndyHttpTest::TDataServerProcess &AServer, QString &AError)
{
    AError = StartServer(AServer);
    if (!AError.isEmpty())
        return nullptr;
    auto client = LoginAdministrator(AServer);
    if (!client)
        AError = QStringLiteral("login failed");
    return client;
}

// Starts AServer and makes AClient (a TIndySQLClient or a TSQLRestClient) logged in to it as the
// demo administrator. False after SkipWithError when any of it fails.
template <typename TClient>
bool StartAsAdministrator(benchmark::State &AState, IndyHttpTest::TDataServerProcess &AServer,
                          std::unique_ptr<TClient> &AClient)
{
    QString error = StartServer(AServer);
    if (error.isEmpty()) {
        AClient = std::make_unique<TClient>(AServer.Url(), QString(), kFirm);
        error = LogIn(*AClient, AServer);
    }
    if (!error.isEmpty()) {
        AState.SkipWithError(error.toStdString().c_str());
        return false;
    }
    return true;
}

} // namespace BenchServer
