/*
 * Runs servers with changed settings and checks starting, the statement time limit, shutdown and
 * TLS. Each test takes TestOptions, alters a few fields and hands them to TServerThread::Start,
 * which returns false and fills the error text when the server cannot run. Requests then go
 * through THttpClient, with a token from UserToken where a query needs one. Apart from the broken
 * script test, which has a data folder of its own, the servers work on the shared folder, so rows
 * written here stay visible to other servers over it.
 */
#include "TestServer.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// Servers of their own over the shared data folder: other settings, TLS, stopping.
namespace DataServerTests {
namespace {

const QString kFirm = QStringLiteral("0001");

TEST(ServerStart, RefusesPlainHttpOnAnAddressOtherThanLoopback)
{
    DataServer::TServerOptions options = TestOptions(SharedDataDir());
    options.ListenAddress = QHostAddress::AnyIPv4;
    TServerThread server;
    QString error;
    EXPECT_FALSE(server.Start(options, error));
    // Looking for the word keeps a start that failed for some other reason from passing as this
    // refusal.
    EXPECT_TRUE(error.contains(u"loopback")) << error.toStdString();
}

TEST(ServerStart, BrokenScriptLeavesNoDatabaseBehind)
{
    QTemporaryDir scripts;
    QTemporaryDir data;
    // QFile creates the file but not a missing directory, so comm has to exist before the script
    // is opened.
    ASSERT_TRUE(QDir(scripts.path()).mkpath(QStringLiteral("comm")));
    QFile script(scripts.filePath(QStringLiteral("comm/01-schema.sql")));
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write("CREATE TABLE ACCOUNTS (ID INTEGER NOT NULL PRIMARY KEY);\n\nCREATE TABLE BROKEN (;\n");
    // Closing flushes the text to disk before the server reads it.
    script.close();

    DataServer::TServerOptions options = TestOptions(data.path());
    options.SqlDir = scripts.path();
    TServerThread server;
    QString error;
    EXPECT_FALSE(server.Start(options, error));
    EXPECT_TRUE(error.contains(u"01-schema.sql, line 3")) << error.toStdString();
    EXPECT_TRUE(QDir(data.path()).entryList(QDir::Files).isEmpty());
}

TEST(ServerRunTime, StatementPastTheLimitIsCancelledAndTheServerGoesOn)
{
    DataServer::TServerOptions options = TestOptions(SharedDataDir());
    options.MaxRunTimeMs = 300;
    TServerThread server;
    QString error;
    ASSERT_TRUE(server.Start(options, error)) << error.toStdString();
    const THttpClient client(server.Port());
    const QByteArray token = UserToken(client, kFirm);

    // N only grows from 0, so the loop would end no sooner than the BIGINT range runs out, far
    // beyond 300 ms, and SUSPEND is not reached in that time. Only the time limit can end this
    // request early.
    const TResponse endless = client.PostJson(
        "/api/query",
        QueryBody(kFirm, QStringLiteral("EXECUTE BLOCK RETURNS (N BIGINT) AS BEGIN N = 0; "
                                        "WHILE (N >= 0) DO N = N + 1; SUSPEND; END")),
        token);
    // A cancelled statement is still a 200 reply; the failure is carried in the body, so both have
    // to be checked.
    ASSERT_EQ(endless.Status, 200) << client.LastError().toStdString();
    EXPECT_FALSE(endless.Success());
    EXPECT_TRUE(endless.Error().contains(u"longer than 300 ms")) << endless.Error().toStdString();

    // Uses the same server and token, so it also shows that the cancelled statement did not cost
    // the user the session.
    const TResponse next = client.PostJson("/api/query", QueryBody(kFirm, QStringLiteral("SELECT 1 AS A FROM RDB$DATABASE")), token);
    EXPECT_TRUE(next.Success()) << next.Error().toStdString();
}

TEST(ServerShutdown, StoppingServerTellsClientsAndKeepsWhatWasCommitted)
{
    DataServer::TServerOptions options = TestOptions(SharedDataDir());
    // Long enough that the server is still stopping when the checks below run; Stop ends it.
    options.ShutdownGraceMs = 10 * kWaitMs;
    TServerThread server;
    QString error;
    ASSERT_TRUE(server.Start(options, error)) << error.toStdString();
    const THttpClient client(server.Port());
    const QByteArray token = UserToken(client, kFirm);
    // The insert has to succeed before the shutdown begins, as the last check looks for this row.
    ASSERT_TRUE(client.PostJson("/api/query", QueryBody(kFirm, QStringLiteral("INSERT INTO DEMO_VALUES (ID) VALUES (400)")), token)
                    .Success());

    server.Run([](DataServer::TServer &s) { s.BeginShutdown(); });
    const TResponse health = client.Get("/api/health");
    EXPECT_EQ(health.Status, 503);
    EXPECT_FALSE(health.Success());

    Json::Value beat = Json::Value::Object();
    beat.Add("user", "Администратор (Администратор)");
    beat.Add("db", kFirm);
    beat.Add("workstation", "WS");
    // While stopping, the server refuses health checks and queries with 503 but still answers
    // heartbeats with success, which is how a client learns of the shutdown.
    const TResponse heartbeat = client.PostJson("/api/heartbeat", beat, token);
    ASSERT_TRUE(heartbeat.Success()) << heartbeat.Error().toStdString();
    EXPECT_TRUE(heartbeat.Json().Find("serverShuttingDown")->AsBool());

    const TResponse query = client.PostJson("/api/query", QueryBody(kFirm, QStringLiteral("SELECT 1 AS A FROM RDB$DATABASE")), token);
    EXPECT_EQ(query.Status, 503);
    EXPECT_FALSE(query.Success());

    // Cuts the long grace period short, so the row is read back only after this server has ended.
    server.Stop();
    // Reads through a different server over the same folder, so the row must come from the
    // database and not from anything the stopped server held.
    const THttpClient shared(SharedServer().Port());
    const TResponse kept = shared.PostJson(
        "/api/query", QueryBody(kFirm, QStringLiteral("SELECT ID FROM DEMO_VALUES WHERE ID = 400")), UserToken(shared, kFirm));
    EXPECT_EQ(DataText(kept.Text()), QByteArray("[{\"ID\":400}]"));
}

class ServerTlsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Certificates = CreateTestCertificates(Folder.path());
        DataServer::TServerOptions options = TestOptions(SharedDataDir());
        options.TlsCertFile = Certificates.CertificateFile;
        options.TlsKeyFile = Certificates.KeyFile;
        QString error;
        // A fatal failure in SetUp makes gtest skip the test body, so the tests below can count on
        // a running server.
        ASSERT_TRUE(Server.Start(options, error)) << error.toStdString();
    }

    // Members are destroyed in reverse order, so Server goes first and the certificate files
    // outlast it.
    QTemporaryDir Folder;
    TTestCertificates Certificates;
    TServerThread Server;
};

TEST_F(ServerTlsTest, ServesHttpsWithTheConfiguredCertificate)
{
    THttpClient client(Server.Port());
    // The client is given the test's own CA, as the server's certificate comes from the set made
    // in SetUp.
    client.UseTls(QSslCertificate::fromPath(Certificates.CaFile));
    const TResponse health = client.Get("/api/health");
    EXPECT_EQ(health.Status, 200) << client.LastError().toStdString();
    const QByteArray token = UserToken(client, kFirm);
    EXPECT_FALSE(token.isEmpty());
    EXPECT_TRUE(client.PostJson("/api/query", QueryBody(kFirm, QStringLiteral("SELECT 1 AS A FROM RDB$DATABASE")), token).Success());
}

TEST_F(ServerTlsTest, PlainHttpOnTheTlsPortGetsNoReply)
{
    const THttpClient plain(Server.Port());
    // Status 0 stands for no HTTP reply at all, as opposed to an error status sent by the server.
    EXPECT_EQ(plain.Get("/api/health").Status, 0);
}

} // namespace
} // namespace DataServerTests
