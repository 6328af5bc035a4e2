// The asynchronous client, the loader and the heartbeat against the real data server.

#include "TovrinUtils/Components/kvtClient/kvtClient.Rest.h"
#include "TovrinUtils/Components/kvtClient/kvtClient.Rest_p.h"

#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "kvtClient.IndyHttp.TestPeer.h"
#include "kvtClient.DataServerSuite.h"
#include "kvtClient.IndyHttp.TestServer.h"

#include "Platform/Json/Json.Writer.h"
#include "Platform/Threading/Threading.MainQueue.h"
#include "Platform/Threading/Threading.TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace IndyHttpTest;
using ThreadingTest::PumpMainUntil;

namespace {

// Long enough that no second timed beat can fall inside the heartbeat test, so the tick count of 1
// there stays exact.
constexpr int kHourMs = 3600 * 1000;

const QString kFirm = QStringLiteral("0001");
const QString kFirmLogin = QStringLiteral("db0001");

class RestDataServer : public IndyHttpTest::TDataServerSuite {
protected:
    // Runs after a test's own clients and lists are gone. The queue is drained until nothing is
    // pending, because queued callbacks can still hold replies; after that, a count above 0 means
    // that the test leaked a reply.
    void TearDown() override
    {
        while (Threading::ProcessPendingCalls()) {
        }
        EXPECT_EQ(kvtClient::Rest::Detail::LiveReplyCount(), 0);
    }

    // Logged in to the firm and acting for the demo user, whose name the heartbeats carry.
    static std::unique_ptr<TSQLRestClient> LoggedIn(const IndyHttpTest::TDemoUser &AUser = IndyHttpTest::kDemoAdministrator,
                                                    const QString &AWorkstation = QString())
    {
        // The client is built with the user's name, but Login below signs in with the firm's
        // account and password. The user is checked afterwards by a statement of its own.
        auto rest = std::make_unique<TSQLRestClient>(FServer->Url(), AUser.Name, kFirm);
        if (!AWorkstation.isEmpty())
            rest->SetWorkstation(AWorkstation);
        // EXPECT is used here because ASSERT only works in functions returning void. After a
        // failed login the client is still returned, and the test goes on with it.
        const TAuthResult result = rest->Login(kFirmLogin, FServer->Password(kFirm));
        EXPECT_TRUE(result.Success) << result.ErrorMessage.toStdString();
        EXPECT_EQ(IndyHttpTest::UserCheckResult(rest->ExecuteSQL(FServer->UserCheckSql(AUser))), u"OK");
        return rest;
    }

};

// Starts five calls without waiting for any of them and turns each reply into one line of text:
// name, outcome, row count and thread. One comparison at the end then covers them all.
TEST_F(RestDataServer, AsynchronousCallsDeliverTheServersRowsOnTheMainThread)
{
    std::unique_ptr<TSQLRestClient> rest = LoggedIn();
    QStringList seen;
    const auto note = [&](const char *AName) {
        // AName is captured by value because the callback runs after note has returned, when a
        // reference to its parameter would dangle. The list is captured by reference so that all
        // five callbacks fill the same one.
        return [&, AName](const Json::Value *AReply, const QString &AError) {
            const Json::Value *success = AReply ? AReply->Find("success") : nullptr;
            const Json::Value *data = AReply ? AReply->Find("data") : nullptr;
            // A count of -1 stands for a reply without a data array, which keeps it apart from an
            // empty result, counted as 0. The last word becomes "?" if the callback came on
            // another thread or with an error text.
            seen << QStringLiteral("%1 %2 %3 %4")
                        .arg(QLatin1String(AName))
                        .arg(success && success->AsBool() ? u"ok" : u"failed")
                        .arg(data && data->IsArray() ? data->Count() : -1)
                        .arg(Threading::IsMainThread() && AError.isEmpty() ? u"main" : u"?");
        };
    };
    // Both halves of the OR have to match to give the 2 in "query ok 2 main", so the text
    // parameter must reach the server with its Cyrillic letters and quotes intact.
    rest->ExecuteSQLAsync(QStringLiteral("SELECT ID, V_VARCHAR FROM DEMO_VALUES WHERE ID = ? OR V_VARCHAR = ?"),
                          {Rtl::TVariant(2), Rtl::TVariant(QStringLiteral("Привет, \"мир\""))}, note("query"));
    rest->ExecuteSQLSilentAsync(QStringLiteral("SELECT ID FROM DEMO_VALUES WHERE ID < 0"), note("silent"));
    // The second statement removes the row that the first one adds, so the table is left as it
    // was. The reply's data holds one entry for each statement, hence "batch ok 2 main".
    rest->ExecuteSQLAsyncBatch({QStringLiteral("INSERT INTO DEMO_VALUES (ID) VALUES (300)"),
                                QStringLiteral("DELETE FROM DEMO_VALUES WHERE ID = 300")},
                               note("batch"));
    rest->ExecutePagedSQLAsync(QStringLiteral("SELECT ID FROM DEMO_VALUES ORDER BY ID"), 1, 1, note("paged"));
    // A statement the server rejects still yields a reply: success is false and there is no data
    // array, but AError is empty. That is why the expected line is "broken failed -1 main" and
    // does not end in "?".
    rest->ExecuteSQLAsync(QStringLiteral("SELECT * FROM NO_SUCH_TABLE"), note("broken"));
    ASSERT_TRUE(PumpMainUntil([&] { return seen.size() == 5; }));
    // The calls may finish in any order, so the lines are sorted before they are compared with a
    // list in alphabetical order.
    seen.sort();
    EXPECT_EQ(seen, (QStringList{"batch ok 2 main", "broken failed -1 main", "paged ok 1 main", "query ok 2 main",
                                 "silent ok 0 main"}));
}

TEST_F(RestDataServer, FieldTypesAndDefaultsComeFromTheSystemTables)
{
    std::unique_ptr<TSQLRestClient> rest = LoggedIn();
    TkvtDataList values;
    values.SetTableName(QStringLiteral("DEMO_VALUES"));
    TkvtDataList defaults;
    defaults.SetTableName(QStringLiteral("demo_defaults"));
    // Declared in code before the load: keeps its type, takes the server's flag and default.
    defaults.FieldDefs().Add(QStringLiteral("D_CODE")).AsInteger();
    // One call fills both lists, and each is matched to its table by the name set above, one given
    // in upper case and the other in lower case.
    rest->LoadFieldDefaults({&values, &defaults});

    struct TColumn {
        const char *Name;
        TThSafeFieldType Type;
    };
    // The server's column types collapse into fewer field types: three integer widths become
    // tftInteger, NUMERIC and DOUBLE become tftFloat, and DATE and TIMESTAMP both become
    // tftDateTime.
    for (const TColumn &c : {TColumn{"ID", TThSafeFieldType::tftInteger}, TColumn{"V_SMALLINT", TThSafeFieldType::tftInteger},
                             TColumn{"V_INTEGER", TThSafeFieldType::tftInteger}, TColumn{"V_BIGINT", TThSafeFieldType::tftInteger},
                             TColumn{"V_NUMERIC", TThSafeFieldType::tftFloat}, TColumn{"V_DOUBLE", TThSafeFieldType::tftFloat},
                             TColumn{"V_DATE", TThSafeFieldType::tftDateTime}, TColumn{"V_TIMESTAMP", TThSafeFieldType::tftDateTime},
                             TColumn{"V_BOOLEAN", TThSafeFieldType::tftBoolean}, TColumn{"V_VARCHAR", TThSafeFieldType::tftString},
                             TColumn{"V_TEXT", TThSafeFieldType::tftString}}) {
        const TkvtFieldDef *def = values.FieldDefs().FindField(QString::fromLatin1(c.Name));
        ASSERT_TRUE(def) << c.Name;
        EXPECT_EQ(def->FieldType(), c.Type) << c.Name;
        EXPECT_FALSE(def->HasDefault()) << c.Name;
    }
    // Equals the number of columns listed above, so an extra or duplicated definition fails here
    // even though every lookup by name succeeded.
    EXPECT_EQ(values.FieldDefs().Count(), 11);
    EXPECT_TRUE(values.FieldDefs().FindField(QStringLiteral("ID"))->Required());
    EXPECT_FALSE(values.FieldDefs().FindField(QStringLiteral("V_TEXT"))->Required());
    // Columns come first in declaration order, then in the table's column order.
    EXPECT_EQ(values.FieldDefs().Items(0).FieldName(), QStringLiteral("ID"));
    EXPECT_EQ(values.FieldDefs().Items(10).FieldName(), QStringLiteral("V_TEXT"));

    // The expected default of one column. A fixed default is given in Value; one that the server
    // works out at insert time is given in Dynamic, and Value is then left null and not compared.
    struct TDefault {
        const char *Name;
        TFieldValue Value;
        TDynamicDefault Dynamic;
        bool Required;
    };
    const TDynamicDefault none = TDynamicDefault::ddNone;
    // The D_BIGINT value is 2^53 + 1, the first whole number a double cannot hold; read through a
    // double it would turn into 9007199254740992. D_TEXT expects a single apostrophe, which an SQL
    // literal writes doubled. A null Value together with none means that no default is reported
    // for the column.
    for (const TDefault &d : {TDefault{"D_SMALLINT", TFieldValue(-3), none, false},
                              TDefault{"D_INTEGER", TFieldValue(0), none, true},
                              TDefault{"D_BIGINT", TFieldValue(qint64(9007199254740993)), none, false},
                              TDefault{"D_NUMERIC", TFieldValue(1.5), none, false},
                              TDefault{"D_DOUBLE", TFieldValue(2.5), none, false},
                              TDefault{"D_DATE", TFieldValue(), TDynamicDefault::ddCurrentDate, false},
                              TDefault{"D_TIME", TFieldValue(), TDynamicDefault::ddCurrentTime, false},
                              TDefault{"D_NOW", TFieldValue(), TDynamicDefault::ddCurrentTimestamp, false},
                              TDefault{"D_STAMP", TFieldValue(), TDynamicDefault::ddCurrentTimestamp, true},
                              TDefault{"D_BOOLEAN", TFieldValue(true), none, false},
                              TDefault{"D_TEXT", TFieldValue(QStringLiteral("it's")), none, false},
                              TDefault{"D_UTF8", TFieldValue(QStringLiteral("Привет")), none, false},
                              TDefault{"D_NULL", TFieldValue(), none, false},
                              TDefault{"D_CODE", TFieldValue(42), none, true},
                              TDefault{"D_USER", TFieldValue(), none, false},
                              TDefault{"D_FLAG", TFieldValue(1), none, true},
                              TDefault{"D_MEMO", TFieldValue(), none, false}}) {
        const TkvtFieldDef *def = defaults.FieldDefs().FindField(QString::fromLatin1(d.Name));
        ASSERT_TRUE(def) << d.Name;
        EXPECT_EQ(def->DynamicDefault(), d.Dynamic) << d.Name;
        EXPECT_EQ(def->Required(), d.Required) << d.Name;
        if (d.Dynamic == none) {
            const TFieldValue value = def->GetDefaultValue();
            // The type is compared as well as the value, so that an integer 1, as in D_FLAG,
            // cannot pass for a boolean true, as in D_BOOLEAN.
            EXPECT_EQ(value.FieldType(), d.Value.FieldType()) << d.Name;
            // A null default must be matched by an expected null; CompareTo is called only when
            // the loaded value is not null.
            EXPECT_TRUE(value.IsNull() ? d.Value.IsNull() : value.CompareTo(d.Value) == 0)
                << d.Name << ": " << value.AsString().toStdString();
        }
    }
    EXPECT_EQ(defaults.FieldDefs().FindField(QStringLiteral("D_CODE"))->FieldType(), TThSafeFieldType::tftInteger);
    EXPECT_EQ(defaults.FieldDefs().FindField(QStringLiteral("D_MEMO"))->FieldType(), TThSafeFieldType::tftString);
}

TEST_F(RestDataServer, PagedLoadFillsTheTable)
{
    std::unique_ptr<TSQLRestClient> rest = LoggedIn();
    TkvtDataList table;
    int rows = 0;
    int pages = 0;
    // Asks for page 2 with one row per page. The condition matches two rows, so rows and pages
    // both come back as 2, while the table receives just the one row of that page.
    TkvtDataListLoader::LoadPagedFromServer(&table, rest->Client(),
                                            QStringLiteral("SELECT ID, V_INTEGER FROM DEMO_VALUES WHERE ID <= ? ORDER BY ID"),
                                            {Rtl::TVariant(2)}, 2, 1, rows, pages);
    EXPECT_EQ(rows, 2);
    EXPECT_EQ(pages, 2);
    ASSERT_EQ(table.Count(), 1);
    EXPECT_TRUE(table.IsLoaded());
    // Here a rejected statement surfaces as an exception, unlike the asynchronous calls, which
    // report it inside the reply.
    EXPECT_THROW(TkvtDataListLoader::LoadPagedFromServer(&table, rest->Client(), QStringLiteral("SELECT * FROM NOPE"), 1,
                                                         10, rows, pages),
                 Rtl::Exception);
}

// Broadcast and personal messages from the firm's tables reach the client's events once each;
// stopping takes the workstation off the online list.
TEST_F(RestDataServer, HeartbeatBringsMessagesAndStopTakesTheWorkstationOffline)
{
    // A second session prepares the messages and later looks at the online list from outside the
    // client under test.
    std::unique_ptr<TSQLRestClient> admin = LoggedIn();
    // A failed ASSERT leaves only this lambda, so the test body carries on with its next step.
    const auto run = [&](const QString &ASQL, const TSQLParams &AParams) {
        const Json::Value reply = admin->ExecuteSQL(ASQL, AParams);
        ASSERT_TRUE(reply.Find("success")->AsBool()) << Json::Write(reply).toStdString();
    };
    // Broadcasts left over from earlier runs would also be delivered and would spoil the exact log
    // compared below.
    run(QStringLiteral("DELETE FROM SERVER_BROADCASTS"), {});
    run(QStringLiteral("INSERT INTO SERVER_BROADCASTS (MESSAGE_TEXT) VALUES (?)"), {Rtl::TVariant(QStringLiteral("Обновление в 18:00"))});
    run(QStringLiteral("INSERT INTO SERVER_MESSAGES (USER_NAME, MESSAGE_TEXT) VALUES (?, ?)"),
        {Rtl::TVariant(IndyHttpTest::kDemoManager.Name), Rtl::TVariant(QStringLiteral("Зайдите ко мне"))});

    std::unique_ptr<TSQLRestClient> rest = LoggedIn(IndyHttpTest::kDemoManager, QStringLiteral("WS-HEARTBEAT"));
    // With an hour between beats, both messages have to arrive with the beat that StartHeartbeat
    // brings at once.
    rest->SetHeartbeatInterval(kHourMs);
    QStringList log;
    int ticks = 0;
    // The handlers are set before StartHeartbeat so that the first beat already finds them.
    rest->SetOnBroadcastMessage([&](QObject *, const QString &t) { log << "broadcast " + t; });
    rest->SetOnPersonalMessage([&](QObject *, const QString &t) { log << "personal " + t; });
    rest->SetOnHeartbeatTick([&](QObject *) { ++ticks; });
    rest->StartHeartbeat();
    ASSERT_TRUE(PumpMainUntil([&] { return log.size() == 2; }));
    EXPECT_EQ(ticks, 1);
    EXPECT_EQ(log, (QStringList{"broadcast Обновление в 18:00", "personal Зайдите ко мне"}));
    // The server names the user as it knows them, with their role in brackets.
    const TOnlineUserList users = rest->GetOnlineUsers();
    // The opening bracket is part of the prefix, so a user whose name merely begins with the
    // manager's is not taken for the manager.
    const auto manager = std::find_if(users.begin(), users.end(), [](const TOnlineUserInfo &u) {
        return u.UserName.startsWith(IndyHttpTest::kDemoManager.Name + QStringLiteral(" ("));
    });
    ASSERT_NE(manager, users.end());
    EXPECT_TRUE(rest->IsUserOnline(manager->UserName));
    EXPECT_EQ(rest->GetUserInfo(manager->UserName).Workstation, QStringLiteral("WS-HEARTBEAT"));

    rest->StopHeartbeat();
    // The question goes to the server through the other session, so the answer does not rest on a
    // list kept by the stopped client.
    const THeartbeatResult online = admin->FetchOnlineUsers(kFirm);
    ASSERT_TRUE(online.Success) << online.ErrorMessage.toStdString();
    EXPECT_TRUE(std::none_of(online.OnlineUsers.begin(), online.OnlineUsers.end(),
                             [](const TOnlineUserInfo &u) { return u.Workstation == u"WS-HEARTBEAT"; }));
    run(QStringLiteral("DELETE FROM SERVER_BROADCASTS"), {});
}

// Keeps the token of a client that has been destroyed and tries it again from a fresh one; the
// server must refuse it.
TEST_F(RestDataServer, DestroyingTheClientLogsOut)
{
    QString token;
    {
        std::unique_ptr<TSQLRestClient> rest = LoggedIn();
        token = rest->AuthToken();
        // With an empty token the refusal at the end would prove nothing about logging out.
        ASSERT_FALSE(token.isEmpty());
    }
    TIndySQLClient stale(FServer->Url(), kFirmLogin, kFirm);
    // The token takes the place of a login, so the only session this client can use is the one
    // that ended with the scope above.
    stale.SetAuthToken(token, Rtl::TDateTime());
    EXPECT_FALSE(stale.ExecuteTestSQL());
}

} // namespace
