// Polling and the save chain against the real data server: two clients on one firm database.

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

using namespace IndyHttpTest;
using namespace Qt::StringLiterals;
using ThreadingTest::PumpMainUntil;

namespace {

const QString kFirm = QStringLiteral("0001");
// Passes every call to the client's adapter; a gated kind of query waits until released, and
// the reply of one batch can be lost on its way back after the server committed it.
class TGateTransport final : public IkvtSQLTransport, public IkvtSQLBatchTransport {
public:
    explicit TGateTransport(std::shared_ptr<TkvtSQLTransportAdapter> AInner) : FInner(std::move(AInner)) {}

    void ExecuteSQLAsync(const QString &ASQL, TkvtSQLResultProc ACallback) override
    {
        if (!GatePrefix.isEmpty() && ASQL.contains(GatePrefix)) {
            Held.push_back([this, ASQL, ACallback] { FInner->ExecuteSQLAsync(ASQL, ACallback); });
            return;
        }
        FInner->ExecuteSQLAsync(ASQL, std::move(ACallback));
    }
    void ExecuteSQLParamsAsync(const QString &ASQL, const std::vector<Rtl::TVariant> &AParams,
                               TkvtSQLResultProc ACallback) override
    {
        FInner->ExecuteSQLParamsAsync(ASQL, AParams, std::move(ACallback));
    }
    void ExecuteSQLAsyncBatch(const QStringList &AStatements, const QString &ABatchId, TkvtSQLResultProc ACallback) override
    {
        BatchIds << ABatchId;
        if (LoseNextBatchReply) {
            LoseNextBatchReply = false;
            FInner->ExecuteSQLAsyncBatch(AStatements, ABatchId, [ACallback](const Json::Value *, const QString &) {
                ACallback(nullptr, u"HTTP Error: Operation timed out"_s);
            });
            return;
        }
        FInner->ExecuteSQLAsyncBatch(AStatements, ABatchId, std::move(ACallback));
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
    QStringList BatchIds;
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
};

class PollingDataServer : public IndyHttpTest::TDataServerSuite {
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

    static std::unique_ptr<TClient> Connect()
    {
        auto client = std::make_unique<TClient>();
        client->Rest = std::make_unique<TSQLRestClient>(FServer->Url(), QString(), kFirm);
        const TAuthResult login = client->Rest->Login(u"db0001"_s, FServer->Password(kFirm));
        EXPECT_TRUE(login.Success) << login.ErrorMessage.toStdString();
        EXPECT_EQ(IndyHttpTest::UserCheckResult(client->Rest->ExecuteSQL(FServer->UserCheckSql())), u"OK");
        client->Transport = std::make_shared<TGateTransport>(std::make_shared<TkvtSQLTransportAdapter>(client->Rest.get()));
        client->Engine = std::make_unique<TkvtPolling>(nullptr, std::make_unique<PollingTest::TFakeTimer>());
        client->Engine->SetupProvider(client->Transport);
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

};

TEST_F(PollingDataServer, AnotherClientSeesInsertsEditsAndDeletesButKeepsItsLocalEdits)
{
    std::unique_ptr<TClient> a = Connect();
    std::unique_ptr<TClient> b = Connect();

    AddUser(*a, -1, u"Поляков"_s);
    ASSERT_EQ(Save(*a), std::make_pair(true, QString()));
    const qint64 id = a->Engine->GetNewID(-1);
    ASSERT_GT(id, 0);
    ASSERT_NE(Row(*a->Users, id), nullptr);

    Catchup(*b);
    ASSERT_NE(Row(*b->Users, id), nullptr);
    EXPECT_EQ(Row(*b->Users, id)->GetStr(u"NAME"_s), u"Поляков"_s);
    EXPECT_FALSE(b->Users->HasChanges());

    Row(*a->Users, id)->SetField(u"NAME"_s, TFieldValue(u"Поляков А."_s));
    Row(*a->Users, 2)->SetField(u"ROLE_USER"_s, TFieldValue(u"Старший менеджер"_s));
    // B has an unsaved edit of row 2: polling must not overwrite it.
    Row(*b->Users, 2)->SetField(u"ROLE_USER"_s, TFieldValue(u"мой текст"_s));
    ASSERT_TRUE(Save(*a).first);
    Catchup(*b);
    EXPECT_EQ(Row(*b->Users, id)->GetStr(u"NAME"_s), u"Поляков А."_s);
    EXPECT_EQ(Row(*b->Users, 2)->GetStr(u"ROLE_USER"_s), u"мой текст"_s);
    EXPECT_EQ(b->Users->GetRecordStatus(Row(*b->Users, 2)->RecNo()), TRecordStatus::rsModified);

    a->Users->Delete(Row(*a->Users, id)->RecNo());
    ASSERT_TRUE(Save(*a).first);
    Catchup(*b);
    EXPECT_EQ(Row(*b->Users, id), nullptr);
    // One's own rows come back too; merging them changes nothing.
    Catchup(*a);
    EXPECT_EQ(Row(*a->Users, id), nullptr);
    EXPECT_FALSE(a->Users->HasChanges());
}

TEST_F(PollingDataServer, ASaveAcrossTablesGivesServerIdsReturnedFieldsAndBlobs)
{
    std::unique_ptr<TClient> a = Connect();
    GetDataListSQL(a->Users.get())->AddReturningField(u"ADDED"_s);
    GetDataListSQL(a->Values.get())->AddBlobField(u"V_TEXT"_s);

    AddUser(*a, -11, u"Иванов"_s);
    AddUser(*a, -12, u"Петров"_s);
    TkvtDataRecord *value = a->Values->Add();
    value->SetField(u"ID"_s, TFieldValue(-13));
    value->SetField(u"V_INTEGER"_s, TFieldValue(77));
    value->SetField(u"V_TEXT"_s, TFieldValue(u"0J/RgNC40LLQtdGC"_s));
    Row(*a->Values, 2)->SetField(u"V_VARCHAR"_s, TFieldValue(u"обновлено"_s));
    ASSERT_EQ(Save(*a), std::make_pair(true, QString()));

    const qint64 ivanov = a->Engine->GetNewID(-11);
    const qint64 petrov = a->Engine->GetNewID(-12);
    const qint64 valueId = a->Engine->GetNewID(-13);
    ASSERT_GT(ivanov, 0);
    ASSERT_GT(petrov, 0);
    ASSERT_GT(valueId, 0);
    EXPECT_NE(ivanov, petrov);
    EXPECT_FALSE(a->Users->HasChanges());
    EXPECT_FALSE(a->Values->HasChanges());
    EXPECT_FALSE(Row(*a->Users, ivanov)->GetField(u"ADDED"_s).IsNull());

    const Json::Value users = ServerRows(*a, QStringLiteral("SELECT ID, NAME FROM HB_USERS WHERE ID IN (%1, %2) ORDER BY ID").arg(ivanov).arg(petrov));
    ASSERT_EQ(users.Count(), 2);
    EXPECT_EQ(users[ivanov < petrov ? 0 : 1].Find(u"NAME")->AsString(), u"Иванов"_s);
    const Json::Value values = ServerRows(*a, QStringLiteral("SELECT ID, V_INTEGER, V_TEXT FROM DEMO_VALUES WHERE ID = %1").arg(valueId));
    ASSERT_EQ(values.Count(), 1);
    EXPECT_EQ(values[0].Find(u"V_INTEGER")->AsInt64(), 77);
    EXPECT_EQ(values[0].Find(u"V_TEXT")->AsString(), u"0J/RgNC40LLQtdGC"_s);
    EXPECT_EQ(ServerRows(*a, u"SELECT V_VARCHAR FROM DEMO_VALUES WHERE ID = 2"_s)[0].Find(u"V_VARCHAR")->AsString(), u"обновлено"_s);

    // Deletes go through the same chain.
    a->Users->Delete(Row(*a->Users, petrov)->RecNo());
    ASSERT_TRUE(Save(*a).first);
    EXPECT_EQ(ServerRows(*a, QStringLiteral("SELECT ID FROM HB_USERS WHERE ID = %1").arg(petrov)).Count(), 0);
}

TEST_F(PollingDataServer, AFailingStatementLeavesEverythingTracked)
{
    std::unique_ptr<TClient> a = Connect();
    Row(*a->Values, 2)->SetField(u"V_INTEGER"_s, TFieldValue(4242));
    // NAME is required: the insert fails, and the whole batch with it.
    TkvtDataRecord *user = a->Users->Add();
    user->SetField(u"ID"_s, TFieldValue(-21));
    user->SetField(u"ROLE_ID"_s, TFieldValue(1));
    const auto [ok, error] = Save(*a);
    EXPECT_FALSE(ok);
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(a->Users->GetRecordStatus(user->RecNo()), TRecordStatus::rsInserted);
    EXPECT_EQ(a->Values->GetRecordStatus(Row(*a->Values, 2)->RecNo()), TRecordStatus::rsModified);
    const Json::Value value = ServerRows(*a, u"SELECT V_INTEGER FROM DEMO_VALUES WHERE ID = 2"_s);
    EXPECT_NE(value[0].Find(u"V_INTEGER")->IsNull() ? 0 : value[0].Find(u"V_INTEGER")->AsInt64(), 4242);
    EXPECT_TRUE(a->Engine->HasUnsavedChanges());
}

TEST_F(PollingDataServer, ConcurrentSavesUnderTheSameTemporaryIdCannotCrossMap)
{
    std::unique_ptr<TClient> a = Connect();
    std::unique_ptr<TClient> b = Connect();
    AddUser(*a, -1, u"от клиента A"_s);
    AddUser(*b, -1, u"от клиента B"_s);
    // A's batch commits, then B saves the same temporary id completely, then A maps its ids: the
    // newest log row of -1 is B's.
    a->Transport->GatePrefix = u"OLD_FINDEX"_s;
    std::optional<std::pair<bool, QString>> resultA;
    a->Engine->SaveAll([&](bool AOk, const QString &AError) { resultA = std::make_pair(AOk, AError); });
    ASSERT_TRUE(PumpMainUntil([&] { return !a->Transport->Held.empty(); }));
    ASSERT_EQ(Save(*b), std::make_pair(true, QString()));
    a->Transport->Release();
    ASSERT_TRUE(PumpMainUntil([&] { return resultA.has_value(); }));
    ASSERT_TRUE(resultA->first) << resultA->second.toStdString();

    const qint64 idA = a->Engine->GetNewID(-1);
    const qint64 idB = b->Engine->GetNewID(-1);
    ASSERT_GT(idA, 0);
    ASSERT_GT(idB, 0);
    EXPECT_NE(idA, idB);
    const Json::Value rowA = ServerRows(*a, QStringLiteral("SELECT NAME FROM HB_USERS WHERE ID = %1").arg(idA));
    ASSERT_EQ(rowA.Count(), 1);
    EXPECT_EQ(rowA[0].Find(u"NAME")->AsString(), u"от клиента A"_s);
    EXPECT_EQ(Row(*a->Users, idA)->GetStr(u"NAME"_s), u"от клиента A"_s);
}

TEST_F(PollingDataServer, ABatchWhoseReplyWasLostIsNotWrittenTwice)
{
    std::unique_ptr<TClient> a = Connect();
    AddUser(*a, -31, u"Единственный"_s);
    a->Transport->LoseNextBatchReply = true;
    EXPECT_FALSE(Save(*a).first);
    EXPECT_TRUE(a->Engine->HasUnsavedChanges());
    ASSERT_EQ(Save(*a), std::make_pair(true, QString()));
    ASSERT_EQ(a->Transport->BatchIds.size(), 2);
    EXPECT_EQ(a->Transport->BatchIds[0], a->Transport->BatchIds[1]);
    EXPECT_EQ(ServerRows(*a, u"SELECT ID FROM HB_USERS WHERE NAME = 'Единственный'"_s).Count(), 1);
    EXPECT_GT(a->Engine->GetNewID(-31), 0);
    EXPECT_FALSE(a->Engine->HasUnsavedChanges());
}

} // namespace
