// Against the real data server, started as a child process for each suite.

#include "TovrinUtils/Components/kvtClient/kvtClient.IndyHttp.h"

#include "kvtClient.IndyHttp.TestCa.h"
#include "kvtClient.IndyHttp.TestPeer.h"
#include "kvtClient.DataServerSuite.h"
#include "kvtClient.IndyHttp.TestServer.h"

#include "Platform/Json/Json.Writer.h"

#include <QDeadlineTimer>

#include <gtest/gtest.h>

#include <algorithm>

using namespace IndyHttpTest;

namespace {

// The same firm code is used twice: as the client's constructor argument and as the key under
// which the server object hands out the password. A test that changes one has to change the other,
// or the login gets the password of another firm.
const QString kFirm = QStringLiteral("0001");
const QString kFirmLogin = QStringLiteral("db0001");

// Two hundred rows of generated text: enough for the server to compress the reply.
const QString kManyRows = QStringLiteral(
    "WITH RECURSIVE R (N) AS (SELECT 1 FROM RDB$DATABASE UNION ALL SELECT N + 1 FROM R WHERE N < 200) "
    "SELECT N, 'row text that repeats' AS T FROM R");

// Shown as the skip reason by both fixtures below that start their own server.
const char kNotBuilt[] = "the dataserver program is not built yet (expected in this build's Platform/DataServer; "
                        "build the target dataserver)";

// Tests of this fixture talk to the one server held in FServer, so rows, sessions and workstations
// that a test leaves behind stay visible to the tests after it. Each test takes a fresh client
// from LoggedIn and has to undo its own changes to the data.
class DataServer : public IndyHttpTest::TDataServerSuite {
protected:
    // A transport logged in to the demo firm, acting for its administrator.
    static std::unique_ptr<TIndySQLClient> LoggedIn()
    {
        // The user name is left empty here; after Login the client reports the login name as its
        // own, which LoginRefreshAndLogout checks.
        auto client = std::make_unique<TIndySQLClient>(FServer->Url(), QString(), kFirm);
        const TAuthResult result = client->Login(kFirmLogin, FServer->Password(kFirm));
        // EXPECT rather than ASSERT, because googletest's fatal assertions work only in functions
        // that return void. After a failed login the helper therefore still returns a client, and
        // the test goes on with the failure already recorded.
        EXPECT_TRUE(result.Success) << result.ErrorMessage.toStdString();
        EXPECT_EQ(IndyHttpTest::UserCheckResult(client->ExecuteSQLAsJSON(FServer->UserCheckSql())), u"OK");
        return client;
    }

};

TEST_F(DataServer, LoginRefreshAndLogout)
{
    std::unique_ptr<TIndySQLClient> client = LoggedIn();
    ASSERT_TRUE(client->IsAuthenticated());
    EXPECT_EQ(client->UserName(), kFirmLogin);
    EXPECT_TRUE(client->IsTokenValid());

    // RefreshToken has to store the new token in the client as well as return it. The statement
    // that follows then runs on the new token and shows that the server accepts it.
    const TAuthResult refreshed = client->RefreshToken();
    ASSERT_TRUE(refreshed.Success) << refreshed.ErrorMessage.toStdString();
    EXPECT_EQ(client->AuthToken(), refreshed.Token);
    EXPECT_TRUE(client->ExecuteTestSQL());

    // Copied before Logout, because the client is no longer authenticated afterwards and the test
    // still needs the old token.
    const QString token = client->AuthToken();
    client->Logout();
    EXPECT_FALSE(client->IsAuthenticated());
    // The server forgot the session: the old token no longer opens it.
    TIndySQLClient stale(FServer->Url(), kFirmLogin, kFirm);
    // This client never logs in and never gets a password: the token is put in by hand, with a
    // default date as its expiry. It therefore has nothing but the old token to offer when the
    // query runs.
    stale.SetAuthToken(token, Rtl::TDateTime());
    const TSQLClientResult result = stale.ExecuteSQL(QStringLiteral("SELECT 1 FROM RDB$DATABASE"));
    EXPECT_FALSE(result.Success);
}

TEST_F(DataServer, WrongPasswordIsRefused)
{
    TIndySQLClient client(FServer->Url(), QString(), kFirm);
    const TAuthResult result = client.Login(kFirmLogin, QStringLiteral("not-the-password"));
    EXPECT_FALSE(result.Success);
    // The refusal must come with a text, and that text must not repeat the password that was
    // tried.
    EXPECT_FALSE(result.ErrorMessage.isEmpty());
    EXPECT_FALSE(result.ErrorMessage.contains(QStringLiteral("not-the-password")));
    EXPECT_FALSE(client.IsAuthenticated());
}

TEST_F(DataServer, QueryReturnsEveryValueKind)
{
    std::unique_ptr<TIndySQLClient> client = LoggedIn();
    // Row 1 has values in the columns read below and row 2 has NULLs. ORDER BY ties At(0) to ID 1
    // and At(1) to ID 2; without it the server may return them in either order.
    const TSQLClientResult result = client->ExecuteSQL(QStringLiteral("SELECT * FROM DEMO_VALUES WHERE ID IN (1, 2) ORDER BY ID"));
    ASSERT_TRUE(result.Success) << result.ErrorMessage.toStdString();
    ASSERT_TRUE(result.Data.has_value());
    ASSERT_EQ(result.Data->Count(), 2);
    const Json::Value &row = result.Data->At(0);
    EXPECT_EQ(row.Find("V_SMALLINT")->AsInt64(), -12);
    EXPECT_EQ(row.Find("V_INTEGER")->AsInt64(), 123456);
    // This is 2^53 + 1, the first whole number a double cannot hold. If the value passed through a
    // double anywhere on its way, it would arrive as 9007199254740992.
    EXPECT_EQ(row.Find("V_BIGINT")->AsInt64(), 9007199254740993);
    EXPECT_EQ(row.Find("V_NUMERIC")->AsDouble(), 1234.5);
    EXPECT_EQ(row.Find("V_DOUBLE")->AsDouble(), 0.1);
    // Just the ten characters of the date are compared, so the test does not depend on whether a
    // time part follows them.
    EXPECT_EQ(row.Find("V_DATE")->AsString().left(10), QStringLiteral("2024-03-05"));
    EXPECT_EQ(row.Find("V_TIMESTAMP")->AsString(), QStringLiteral("2024-03-05T14:30:15"));
    EXPECT_TRUE(row.Find("V_BOOLEAN")->AsBool());
    // Cyrillic, double quotes and a line break check that escaping in the JSON reply is undone
    // without loss.
    EXPECT_EQ(row.Find("V_VARCHAR")->AsString(), QStringLiteral("Привет, \"мир\""));
    EXPECT_EQ(row.Find("V_TEXT")->AsString(), QStringLiteral("Строка 1\nСтрока 2"));
    const Json::Value &empty = result.Data->At(1);
    // Find's result is dereferenced without a check, so a NULL column has to arrive as a member
    // holding null and not be left out of the row.
    EXPECT_TRUE(empty.Find("V_INTEGER")->IsNull());
    EXPECT_TRUE(empty.Find("V_TEXT")->IsNull());
}

TEST_F(DataServer, ParametersAreBoundInOrder)
{
    std::unique_ptr<TIndySQLClient> client = LoggedIn();
    // The values differ in type and the date parts differ from one another, so a swapped
    // parameter, or a swapped month and day, shows up in the result.
    const TSQLParams params{Rtl::TVariant(41), Rtl::TVariant(QStringLiteral("Привет")),
                            Rtl::TVariant(Rtl::EncodeDate(2024, 3, 5) + Rtl::EncodeTime(14, 7, 9, 0).Value()),
                            Rtl::TVariant(2.5), Rtl::TVariant(true), Rtl::TVariant::Null()};
    // A bare ? in a select list has no type for Firebird to infer, hence the CAST around each one.
    // The first adds 1, so 41 has to come back as 42: the server calculated with the value and did
    // not merely echo it.
    const TSQLClientResult result = client->ExecuteSQL(
        QStringLiteral("SELECT CAST(? AS INTEGER) + 1 AS N, CAST(? AS VARCHAR(20)) AS S, CAST(? AS TIMESTAMP) AS T, "
                       "CAST(? AS DOUBLE PRECISION) AS D, CAST(? AS BOOLEAN) AS B, CAST(? AS INTEGER) AS Z FROM RDB$DATABASE"),
        params);
    ASSERT_TRUE(result.Success) << result.ErrorMessage.toStdString();
    const Json::Value &row = result.Data->At(0);
    EXPECT_EQ(row.Find("N")->AsInt64(), 42);
    EXPECT_EQ(row.Find("S")->AsString(), QStringLiteral("Привет"));
    EXPECT_EQ(row.Find("T")->AsString(), QStringLiteral("2024-03-05T14:07:09"));
    EXPECT_EQ(row.Find("D")->AsDouble(), 2.5);
    EXPECT_TRUE(row.Find("B")->AsBool());
    EXPECT_TRUE(row.Find("Z")->IsNull());
}

TEST_F(DataServer, FailingStatementReportsTheServersText)
{
    std::unique_ptr<TIndySQLClient> client = LoggedIn();
    const TSQLClientResult result = client->ExecuteSQL(QStringLiteral("SELECT * FROM NO_SUCH_TABLE"));
    EXPECT_FALSE(result.Success);
    EXPECT_FALSE(result.ErrorMessage.isEmpty());
    // The "HTTP Error: " prefix marks failures of the transport, as in the TLS and shutdown tests
    // below. Its absence shows that the text about the statement itself came through.
    EXPECT_FALSE(result.ErrorMessage.startsWith(QStringLiteral("HTTP Error: "))) << result.ErrorMessage.toStdString();
    const Json::Value reply = client->ExecuteSQLAsJSON(QStringLiteral("SELECT * FROM NO_SUCH_TABLE"));
    EXPECT_FALSE(reply.Find("success")->AsBool());
}

TEST_F(DataServer, BatchIsAllOrNothing)
{
    std::unique_ptr<TIndySQLClient> client = LoggedIn();
    // The first insert is valid by itself; the second repeats ID 1, which a demo row already has.
    // The batch must therefore fail at its second statement and take the first one back.
    const TSQLClientResult failed = client->ExecuteBatch(
        {QStringLiteral("INSERT INTO DEMO_VALUES (ID) VALUES (100)"), QStringLiteral("INSERT INTO DEMO_VALUES (ID) VALUES (1)")});
    EXPECT_FALSE(failed.Success);
    EXPECT_FALSE(failed.ErrorMessage.isEmpty());
    // The reply says which statement failed.
    EXPECT_EQ(failed.RowsAffected, 2);
    // RowsAffected above counts the statements of the batch, not changed rows. Data holds one
    // entry, for the failed statement, and its index counts from zero: 1 is the second insert.
    ASSERT_TRUE(failed.Data.has_value());
    ASSERT_EQ(failed.Data->Count(), 1);
    EXPECT_EQ(failed.Data->At(0).Find("index")->AsInt64(), 1);
    // Gives -1 when the query itself fails, so that a broken query cannot pass for "no such row"
    // in the check for 0.
    const auto count = [&](int AId) {
        const TSQLClientResult r = client->ExecuteSQL(QStringLiteral("SELECT COUNT(*) AS C FROM DEMO_VALUES WHERE ID = ?"),
                                                      {Rtl::TVariant(AId)});
        return r.Success ? r.Data->At(0).Find("C")->AsInt64() : -1;
    };
    EXPECT_EQ(count(100), 0);

    // The update needs the row that the insert before it creates, so the batch succeeds in full
    // only if the statements run in the order given.
    const TSQLClientResult applied = client->ExecuteBatch(
        {QStringLiteral("INSERT INTO DEMO_VALUES (ID) VALUES (101)"), QStringLiteral("UPDATE DEMO_VALUES SET V_INTEGER = 5 WHERE ID = 101")});
    ASSERT_TRUE(applied.Success) << applied.ErrorMessage.toStdString();
    EXPECT_EQ(applied.RowsAffected, 2);
    ASSERT_TRUE(applied.Data.has_value());
    EXPECT_EQ(applied.Data->Count(), 2);
    EXPECT_EQ(count(101), 1);
    // Row 101 was really committed. Removing it returns the shared table to its former content for
    // later tests.
    EXPECT_TRUE(client->ExecuteSQL(QStringLiteral("DELETE FROM DEMO_VALUES WHERE ID = 101")).Success);
}

TEST_F(DataServer, LargeReplyArrivesCompressed)
{
    std::unique_ptr<TIndySQLClient> client = LoggedIn();
    const TSQLClientResult packed = client->ExecuteSQL(kManyRows);
    ASSERT_TRUE(packed.Success) << packed.ErrorMessage.toStdString();
    EXPECT_TRUE(packed.WasCompressed);
    EXPECT_LT(packed.CompressedSize, packed.OriginalSize);
    EXPECT_EQ(packed.Data->Count(), 200);

    // The same client repeats the same query with compression off, so the setting is the one thing
    // that differs. An uncompressed reply reports equal sizes, not a zero compressed size.
    client->SetUseCompression(false);
    const TSQLClientResult plain = client->ExecuteSQL(kManyRows);
    ASSERT_TRUE(plain.Success);
    EXPECT_FALSE(plain.WasCompressed);
    EXPECT_EQ(plain.CompressedSize, plain.OriginalSize);
    // The sizes differ by the digits of "executionTimeMs"; the rows are the same.
    EXPECT_TRUE(*plain.Data == *packed.Data);
}

TEST_F(DataServer, PagedQueryReadsPagination)
{
    std::unique_ptr<TIndySQLClient> client = LoggedIn();
    // 200 rows at 50 a page make 4 pages. Page 2 is neither the first nor the last, so both
    // HasNext and HasPrev have to be true.
    const TPagedQueryResult page = client->ExecutePagedSQL(kManyRows, 2, 50);
    ASSERT_TRUE(page.Success) << page.ErrorMessage.toStdString();
    EXPECT_EQ(page.Page, 2);
    EXPECT_EQ(page.PageSize, 50);
    EXPECT_EQ(page.TotalRows, 200);
    EXPECT_EQ(page.TotalPages, 4);
    EXPECT_TRUE(page.HasNext);
    EXPECT_TRUE(page.HasPrev);
    EXPECT_EQ(page.Data->Count(), 50);
}

TEST_F(DataServer, HeartbeatShowsThisWorkstationOnline)
{
    std::unique_ptr<TIndySQLClient> client = LoggedIn();
    // A session acting for a user speaks for that user only.
    client->SetUserName(IndyHttpTest::kDemoAdministrator.Name);
    // The workstation name is what the search below recognises this client by, so it has to be set
    // before the heartbeat that reports it.
    client->SetWorkstation(QStringLiteral("WS-INTEGRATION"));
    const THeartbeatResult beat = client->SendHeartbeat(QString());
    ASSERT_TRUE(beat.Success) << beat.ErrorMessage.toStdString();
    EXPECT_FALSE(beat.ServerShuttingDown);
    const THeartbeatResult online = client->GetOnlineUsers(kFirm);
    ASSERT_TRUE(online.Success) << online.ErrorMessage.toStdString();
    const auto here = std::find_if(online.OnlineUsers.begin(), online.OnlineUsers.end(),
                                   [](const TOnlineUserInfo &u) { return u.Workstation == u"WS-INTEGRATION"; });
    EXPECT_NE(here, online.OnlineUsers.end());
    EXPECT_TRUE(client->SendDisconnect());
}

// Not built on DataServer, because the test needs a server started with its own certificate. A
// skip in SetUp keeps googletest from running the test body, so a missing server program is
// reported as skipped and not as failed.
class DataServerTls : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (DataServerPath().isEmpty())
            GTEST_SKIP() << kNotBuilt;
    }
};

TEST_F(DataServerTls, TrustedCertificateConnectsAndStrangerIsRefused)
{
    // Declared before the server, so it is destroyed after it, and the certificate files exist for
    // as long as the process may read them.
    QTemporaryDir dir;
    const TTestCertificates trusted = MakeTestCertificates(dir.path(), QStringLiteral("server"), {QStringLiteral("IP:127.0.0.1")});
    // Both certificates are made for the same address. The stranger's CA can therefore be refused
    // only over who signed the certificate, not over a host name that does not match.
    const TTestCertificates stranger = MakeTestCertificates(dir.path(), QStringLiteral("stranger"), {QStringLiteral("IP:127.0.0.1")});
    TDataServerProcess server;
    ASSERT_TRUE(server.Start({trusted.ServerCertFile, trusted.ServerKeyFile})) << server.Error().toStdString();
    ASSERT_TRUE(server.Url().startsWith(QStringLiteral("https://"))) << server.Url().toStdString();

    TIndySQLClient client(server.Url(), QString(), kFirm);
    client.SetCAFile(trusted.CAFile);
    const TAuthResult login = client.Login(kFirmLogin, server.Password(kFirm));
    ASSERT_TRUE(login.Success) << login.ErrorMessage.toStdString();
    EXPECT_TRUE(client.ExecuteTestSQL());

    // Same address, login and password as the client above; the CA file alone differs. The message
    // is compared up to "TLS error: ", and the detail after it is left open.
    TIndySQLClient refused(server.Url(), QString(), kFirm);
    refused.SetCAFile(stranger.CAFile);
    const QString error = refused.Login(kFirmLogin, server.Password(kFirm)).ErrorMessage;
    EXPECT_TRUE(error.startsWith(QStringLiteral("HTTP Error: Server is not available: TLS error: "))) << error.toStdString();
}

// The test shuts its server down, so it starts one of its own and does not end a server that other
// tests use.
class DataServerShutdown : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (DataServerPath().isEmpty())
            GTEST_SKIP() << kNotBuilt;
    }
};

TEST_F(DataServerShutdown, HealthAndHeartbeatAnnounceTheShutdown)
{
    TDataServerProcess server;
    ASSERT_TRUE(server.Start({QString(), QString(), 20000})) << server.Error().toStdString();
    TIndySQLClient client(server.Url(), QString(), kFirm);
    TTransportHooks hooks;
    // Any pause the client takes through this hook returns at once, so waiting between attempts
    // does not slow the test.
    hooks.Sleep = [](int) {};
    client.SetHooks(hooks);
    ASSERT_TRUE(client.Login(kFirmLogin, server.Password(kFirm)).Success);
    // Shows that the server answers normally before the shutdown begins; otherwise the exception
    // awaited below could have another cause.
    EXPECT_TRUE(client.CheckServerAvailable(5000));

    server.BeginShutdown();
    // The signal is handled by the server's event loop; ask until it answers differently.
    QString probe;
    // CheckServerAvailable reports trouble by throwing, so the loop runs until the first
    // exception. If the time runs out, probe stays empty and the comparison below fails instead of
    // the test hanging.
    QDeadlineTimer deadline(kServerStopLimitMs);
    while (probe.isEmpty() && !deadline.hasExpired()) {
        try {
            client.CheckServerAvailable(5000);
        } catch (const EServerNotAvailable &e) {
            probe = e.Message();
        }
    }
    EXPECT_EQ(probe, QStringLiteral("Server cannot take the request now: the server is shutting down"));
    // While it shuts down, the server still answers heartbeats, with success and the shutdown flag
    // set, but refuses statements with 503. A client can so learn the reason from its heartbeat.
    const THeartbeatResult beat = client.SendHeartbeat(QString());
    ASSERT_TRUE(beat.Success) << beat.ErrorMessage.toStdString();
    EXPECT_TRUE(beat.ServerShuttingDown);
    const TSQLClientResult refused = client.ExecuteSQL(QStringLiteral("SELECT 1 FROM RDB$DATABASE"));
    EXPECT_TRUE(refused.ErrorMessage.startsWith(QStringLiteral("HTTP Error: HTTP/1.1 503"))) << refused.ErrorMessage.toStdString();
    server.Stop();
}

} // namespace
