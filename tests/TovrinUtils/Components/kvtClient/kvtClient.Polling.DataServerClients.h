#pragma once

// Clients of one firm database for the polling and save-chain tests against the real data
// server: each with its connection, its polling engine over a transport the test can gate, and
// its copies of two tables.

#include "TovrinUtils/Components/kvtClient/kvtClient.Polling.h"
#include "TovrinUtils/Components/kvtClient/kvtClient.Rest.h"

#include "kvtClient.DataServerSuite.h"
#include "kvtClient.IndyHttp.TestServer.h"
#include "kvtClient.Polling.TestTransport.h"

#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.SQL.h"

#include "Platform/Threading/Threading.MainQueue.h"
#include "Platform/Threading/Threading.TestSupport.h"

#include <gtest/gtest.h>

#include <optional>
#include <utility>

namespace PollingDataServerTest {

using namespace Qt::StringLiterals;
using ThreadingTest::PumpMainUntil;

inline const QString kFirm = QStringLiteral("0001");

// Passes every call to the client's adapter; a gated kind of query waits until released, the
// reply of one batch can be lost on its way back after the server committed it, and a hook runs
// as each batch leaves.
class TGateTransport final : public IkvtSQLTransport, public IkvtSQLBatchTransport {
public:
    explicit TGateTransport(std::shared_ptr<TkvtSQLTransportAdapter> AInner) : FInner(std::move(AInner)) {}

    void ExecuteSQLAsync(const QString &ASQL, TkvtSQLResultProc ACallback) override
    {
        ++Calls;
        if (!GatePrefix.isEmpty() && ASQL.contains(GatePrefix)) {
            Held.push_back([this, ASQL, ACallback] { FInner->ExecuteSQLAsync(ASQL, ACallback); });
            return;
        }
        FInner->ExecuteSQLAsync(ASQL, std::move(ACallback));
    }
    void ExecuteSQLParamsAsync(const QString &ASQL, const std::vector<Rtl::TVariant> &AParams,
                               TkvtSQLResultProc ACallback) override
    {
        ++Calls;
        FInner->ExecuteSQLParamsAsync(ASQL, AParams, std::move(ACallback));
    }
    void ExecuteSQLAsyncBatch(const QStringList &AStatements, const QString &ABatchId, TkvtSQLResultProc ACallback) override
    {
        ++Calls;
        BatchIds << ABatchId;
        if (!AppendToNextBatch.isEmpty()) {
            QStringList statements = AStatements;
            statements << std::exchange(AppendToNextBatch, QString());
            FInner->ExecuteSQLAsyncBatch(statements, ABatchId, std::move(ACallback));
            if (AfterBatchSent)
                AfterBatchSent();
            return;
        }
        if (LoseNextBatchReply) {
            LoseNextBatchReply = false;
            FInner->ExecuteSQLAsyncBatch(AStatements, ABatchId, [this, ACallback](const Json::Value *, const QString &) {
                if (OnBatchReplyLost)
                    OnBatchReplyLost();
                ACallback(nullptr, u"HTTP Error: Operation timed out"_s);
            });
        } else {
            FInner->ExecuteSQLAsyncBatch(AStatements, ABatchId, std::move(ACallback));
        }
        if (AfterBatchSent)
            AfterBatchSent();
    }

    void Release()
    {
        const auto held = std::move(Held);
        Held.clear();
        for (const auto &call : held)
            call();
    }

    QString GatePrefix;
    bool LoseNextBatchReply = false;
    // A statement the next batch runs last, after the engine's own.
    QString AppendToNextBatch;
    // Runs once the lost reply has come, before the engine hears of the loss.
    std::function<void()> OnBatchReplyLost;
    std::function<void()> AfterBatchSent;
    QStringList BatchIds;
    int Calls = 0;
    std::vector<std::function<void()>> Held;

private:
    std::shared_ptr<TkvtSQLTransportAdapter> FInner;
};

// One user of the firm: a connection, its polling engine and its copies of the tables.
struct TClient {
    std::unique_ptr<TSQLRestClient> Rest;
    std::shared_ptr<TGateTransport> Transport;
    std::unique_ptr<TkvtPolling> Engine;
    std::unique_ptr<TkvtDataList> Users;
    std::unique_ptr<TkvtDataList> Values;
    int SessionsLost = 0;
};

class TPollingSuite : public IndyHttpTest::TDataServerSuite {
protected:
    void TearDown() override
    {
        while (Threading::ProcessPendingCalls()) {
        }
    }

    static std::unique_ptr<TkvtDataList> Load(TSQLRestClient &ARest, const QString &ASQL)
    {
        const Json::Value reply = ARest.ExecuteSQL(ASQL);
        EXPECT_TRUE(reply.Find(u"success")->AsBool()) << ASQL.toStdString();
        auto table = std::make_unique<TkvtDataList>();
        table->LoadFromJSONArray(reply.Find(u"data"));
        return table;
    }

    // The firm's login, then a user's password check, which every write needs; the engine then
    // acts for that user, as the application tells it.
    static void Login(TClient &AClient, const IndyHttpTest::TDemoUser &AUser = IndyHttpTest::kDemoAdministrator)
    {
        DatabaseLogin(AClient);
        EXPECT_EQ(IndyHttpTest::UserCheckResult(AClient.Rest->ExecuteSQL(FServer->UserCheckSql(AUser))), u"OK");
        if (AClient.Engine)
            AClient.Engine->SetSessionUser(AUser.Id, AUser.Name);
    }

    // The firm's login alone: a session without a user.
    static void DatabaseLogin(TClient &AClient)
    {
        const TAuthResult login = AClient.Rest->Login(u"db0001"_s, FServer->Password(kFirm));
        EXPECT_TRUE(login.Success) << login.ErrorMessage.toStdString();
    }

    static std::unique_ptr<TClient> Connect()
    {
        auto client = std::make_unique<TClient>();
        client->Rest = std::make_unique<TSQLRestClient>(FServer->Url(), QString(), kFirm);
        Login(*client);
        client->Transport = std::make_shared<TGateTransport>(std::make_shared<TkvtSQLTransportAdapter>(client->Rest.get()));
        client->Engine = std::make_unique<TkvtPolling>(nullptr, std::make_unique<PollingTest::TFakeTimer>());
        client->Engine->SetupProvider(client->Transport);
        client->Engine->SetSessionUser(IndyHttpTest::kDemoAdministrator.Id, IndyHttpTest::kDemoAdministrator.Name);
        TClient *raw = client.get();
        client->Engine->SetOnSessionLost([raw](QObject *) { ++raw->SessionsLost; });
        client->Users = Load(*client->Rest, u"SELECT * FROM HB_USERS"_s);
        client->Values = Load(*client->Rest, u"SELECT * FROM DEMO_VALUES"_s);
        client->Engine->RegisterTable(u"HB_USERS"_s, u"HB_USERS"_s, u"ID"_s, client->Users.get(), 30);
        client->Engine->RegisterTable(u"DEMO_VALUES"_s, u"DEMO_VALUES"_s, u"ID"_s, client->Values.get(), 10);
        // The first cycle takes the server's versions as known.
        Catchup(*client);
        return client;
    }

    // One polling cycle, waited for until its rows are merged.
    static void Catchup(TClient &AClient)
    {
        bool done = false;
        AClient.Engine->AdvanceVersions({u"HB_USERS"_s, u"DEMO_VALUES"_s}, [&] { done = true; });
        ASSERT_TRUE(PumpMainUntil([&] { return done; }));
    }

    static std::pair<bool, QString> Save(TClient &AClient)
    {
        std::optional<std::pair<bool, QString>> result;
        AClient.Engine->SaveAll([&](bool AOk, const QString &AError) { result = std::make_pair(AOk, AError); });
        EXPECT_TRUE(PumpMainUntil([&] { return result.has_value(); }));
        return result.value_or(std::make_pair(false, u"no completion"_s));
    }

    // Logs in again and resumes the engine, waiting until what was pending is settled.
    static std::pair<bool, QString> LoginAndResume(TClient &AClient,
                                                   const IndyHttpTest::TDemoUser &AUser = IndyHttpTest::kDemoAdministrator)
    {
        Login(AClient, AUser);
        return Resume(AClient);
    }

    static std::pair<bool, QString> Resume(TClient &AClient)
    {
        std::optional<std::pair<bool, QString>> result;
        AClient.Engine->ResumeAfterLogin([&](bool AOk, const QString &AError) { result = std::make_pair(AOk, AError); });
        EXPECT_TRUE(PumpMainUntil([&] { return result.has_value(); }));
        return result.value_or(std::make_pair(false, u"no completion"_s));
    }

    static TkvtDataRecord *Row(TkvtDataList &ATable, qint64 AId) { return ATable.FindByField(u"ID"_s, TFieldValue(AId)); }

    static TkvtDataRecord *AddUser(TClient &AClient, qint64 ATempId, const QString &AName)
    {
        TkvtDataRecord *record = AClient.Users->Add();
        record->SetField(u"ID"_s, TFieldValue(ATempId));
        record->SetField(u"NAME"_s, TFieldValue(AName));
        return record;
    }

    static Json::Value ServerRows(TClient &AClient, const QString &ASQL)
    {
        const Json::Value reply = AClient.Rest->ExecuteSQL(ASQL);
        EXPECT_TRUE(reply.Find(u"success")->AsBool()) << ASQL.toStdString();
        const Json::Value *data = reply.Find(u"data");
        return data && data->IsArray() ? *data : Json::Value::Array();
    }

    // The users as "ID NAME ROLE_USER" lines in ID order, from the server and from a copy.
    static QStringList ServerUsers(TClient &AClient)
    {
        QStringList lines;
        const Json::Value rows = ServerRows(AClient, u"SELECT ID, NAME, ROLE_USER FROM HB_USERS ORDER BY ID"_s);
        for (qsizetype i = 0; i < rows.Count(); ++i) {
            const Json::Value *role = rows[i].Find(u"ROLE_USER");
            lines << QStringLiteral("%1 %2 %3").arg(rows[i].Find(u"ID")->AsInt64()).arg(rows[i].Find(u"NAME")->AsString(),
                                                                                     role->IsNull() ? u"-"_s : role->AsString());
        }
        return lines;
    }
    static QStringList CopiedUsers(TClient &AClient)
    {
        std::vector<std::pair<qint64, QString>> rows;
        for (const TkvtDataRecord *record : AClient.Users->GetAll()) {
            const TFieldValue role = record->GetField(u"ROLE_USER"_s);
            rows.emplace_back(record->GetInt64(u"ID"_s, 0), QStringLiteral("%1 %2 %3")
                                                                .arg(record->GetInt64(u"ID"_s, 0))
                                                                .arg(record->GetStr(u"NAME"_s), role.IsNull() ? u"-"_s : role.AsString()));
        }
        std::sort(rows.begin(), rows.end());
        QStringList lines;
        for (const auto &[id, line] : rows)
            lines << line;
        return lines;
    }
};

} // namespace PollingDataServerTest
