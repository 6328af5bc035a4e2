// What a hostile client tried against the server, each against the real server: switching
// identity or database through dynamic statements, statements that crash or swamp the engine's
// parser, replies, bodies and connections that pin memory, heartbeats starved by slow queries,
// password guessing and error texts that show the server's files.
#include "TestServer.h"

#include "Platform/DataServer/DataServer.Database.h"
#include "Platform/DataServer/DataServer.Database_p.h"
#include "Platform/DataServer/DataServer.Http.h"
#include "Platform/DataServer/DataServer.SqlText.h"
#include "Platform/Json/Json.Writer.h"
#include "Platform/Threading/Threading.Stopwatch.h"

#include <QMutex>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <thread>

namespace DataServerTests {
namespace {

using DataServer::kMaxStatementNesting;
using DataServer::kMaxStatementTokens;

const QString kFirm = QStringLiteral("0001");

TFirmSession &Admin()
{
    static TFirmSession session;
    return session;
}

QString Repeated(const QString &text, int count)
{
    QString result;
    result.reserve(text.size() * count);
    for (int i = 0; i < count; ++i)
        result += text;
    return result;
}

// "1+1+...+1" of count terms: 2 * count - 1 tokens.
QString Chain(int count)
{
    return QStringList(count, QStringLiteral("1")).join(u'+');
}

struct TLimitCase {
    const char *Name;
    QString Sql;
    // The N the statement gives, or the refusal's text.
    qint64 N;
    const char *ErrorPart = "";
};

class StatementLimitTest : public ::testing::TestWithParam<TLimitCase> {};

// Statements up to the limits reach the engine and run on a worker; one token or one level more
// is refused before the engine sees it.
TEST_P(StatementLimitTest, RunsUpToTheLimitAndIsRefusedPastIt)
{
    ASSERT_TRUE(Admin().IsOpen());
    const TResponse response = Admin().Query(GetParam().Sql);
    ASSERT_EQ(response.Status, 200);
    if (*GetParam().ErrorPart != 0) {
        EXPECT_FALSE(response.Success());
        EXPECT_TRUE(response.Error().contains(QLatin1String(GetParam().ErrorPart))) << response.Error().toStdString();
    } else {
        ASSERT_TRUE(response.Success()) << response.Error().toStdString();
        const Json::Value rows = *response.Json().Find("data");
        ASSERT_EQ(rows.Count(), 1);
        EXPECT_EQ(rows[0].Find("N")->AsInt64(), GetParam().N);
    }
    EXPECT_EQ(THttpClient(SharedServer().Port()).Get("/api/health").Status, 200);
}

// Token counts: "SELECT", the expression, "AS", "N", "FROM", "RDB$DATABASE".
constexpr int kFrameTokens = 5;
const QString kTail = QStringLiteral(" AS N FROM RDB$DATABASE");

INSTANTIATE_TEST_SUITE_P(
    Cases, StatementLimitTest,
    ::testing::Values(
        TLimitCase{"ChainAtTheTokenLimit", "SELECT " + Chain((kMaxStatementTokens - kFrameTokens + 1) / 2) + kTail,
                   (kMaxStatementTokens - kFrameTokens + 1) / 2},
        TLimitCase{"ChainPastTheTokenLimit", "SELECT " + Chain((kMaxStatementTokens - kFrameTokens + 1) / 2 + 1) + kTail, 0,
                   "more than 20000 tokens"},
        // "NOT" nests without brackets: WHERE, "1", "=", "1" and the NOTs.
        TLimitCase{"NotsAtTheTokenLimit",
                   "SELECT 1" + kTail + " WHERE " + Repeated(QStringLiteral("NOT "), kMaxStatementTokens - kFrameTokens - 5) + "1 = 1",
                   1},
        TLimitCase{"UnaryMinusesAtTheTokenLimit",
                   "SELECT " + Repeated(QStringLiteral("- "), (kMaxStatementTokens - kFrameTokens - 1) / 2 * 2) + "1" + kTail, 1},
        TLimitCase{"BracketsAtTheNestingLimit",
                   "SELECT " + QString(kMaxStatementNesting, u'(') + "1" + QString(kMaxStatementNesting, u')') + kTail, 1},
        TLimitCase{"BracketsPastTheNestingLimit",
                   "SELECT " + QString(kMaxStatementNesting + 1, u'(') + "1" + QString(kMaxStatementNesting + 1, u')') + kTail, 0,
                   "deeper than 64"},
        TLimitCase{"CoalescesAtTheNestingLimit",
                   "SELECT " + Repeated(QStringLiteral("COALESCE("), kMaxStatementNesting) + "1" +
                       Repeated(QStringLiteral(", 2)"), kMaxStatementNesting) + kTail,
                   1},
        TLimitCase{"SubselectsAtTheNestingLimit",
                   "SELECT " + Repeated(QStringLiteral("(SELECT "), kMaxStatementNesting) + "1" +
                       Repeated(QStringLiteral(" FROM RDB$DATABASE)"), kMaxStatementNesting) + kTail,
                   1}),
    [](const auto &info) { return info.param.Name; });

qint64 DemoValues()
{
    return Admin().Number(QStringLiteral("SELECT COUNT(*) FROM DEMO_VALUES"));
}

struct TDynamicCase {
    const char *Name;
    QString Sql;
};

class DynamicStatementTest : public ::testing::TestWithParam<TDynamicCase> {};

// However it is spelled or built, a statement that would run text at run time, switch the user,
// reach another database or commit apart is refused on every endpoint, and nothing happens.
TEST_P(DynamicStatementTest, IsRefusedOnEveryEndpoint)
{
    ASSERT_TRUE(Admin().IsOpen());
    const qint64 before = DemoValues();
    Json::Value paged = QueryBody(kFirm, GetParam().Sql);
    paged.Add("page", 1);
    paged.Add("pageSize", 10);
    Json::Value batch = Json::Value::Object();
    batch.Add("db", kFirm);
    batch.Add("statements", JsonArray({"INSERT INTO DEMO_VALUES (ID, V_INTEGER) VALUES (-1, 77)", GetParam().Sql}));
    const TResponse replies[] = {Admin().Query(GetParam().Sql), Admin().Client.PostJson("/api/query/paged", paged, Admin().Token),
                                 Admin().Client.PostJson("/api/batch", batch, Admin().Token)};
    for (const TResponse &response : replies) {
        EXPECT_EQ(response.Status, 200);
        EXPECT_FALSE(response.Success());
        EXPECT_TRUE(response.Error().contains(u"not accepted") || response.Error().contains(u"(EXTERNAL)"))
            << response.Error().toStdString();
    }
    EXPECT_EQ(DemoValues(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DynamicStatementTest,
    ::testing::Values(
        TDynamicCase{"AsAnotherUser", "EXECUTE BLOCK AS BEGIN EXECUTE STATEMENT 'DELETE FROM DEMO_VALUES' "
                                      "AS USER 'SYSDBA' PASSWORD 'wrong'; END"},
        TDynamicCase{"LowerCase", "execute block as begin execute statement 'delete from demo_values'; end"},
        TDynamicCase{"CommentBetween", "EXECUTE BLOCK AS BEGIN EXECUTE/**/STATEMENT 'DELETE FROM DEMO_VALUES'; END"},
        TDynamicCase{"LineCommentBetween", "EXECUTE BLOCK AS BEGIN EXECUTE -- a\rSTATEMENT 'DELETE FROM DEMO_VALUES'; END"},
        TDynamicCase{"BuiltAtRunTime", "EXECUTE BLOCK AS DECLARE S VARCHAR(100); BEGIN S = 'DELETE ' || 'FROM DEMO_VALUES'; "
                                       "EXECUTE STATEMENT :S; END"},
        TDynamicCase{"OtherDatabaseInsideALiteral",
                     "EXECUTE BLOCK AS BEGIN EXECUTE STATEMENT 'EXECUTE BLOCK AS BEGIN EXECUTE STATEMENT ''SELECT 1 FROM "
                     "RDB$DATABASE'' ON EXTERNAL ''COMM.fdb''; END'; END"},
        TDynamicCase{"OwnTransaction",
                     "EXECUTE BLOCK AS BEGIN IN AUTONOMOUS TRANSACTION DO INSERT INTO DEMO_VALUES (ID) VALUES (-1); END"},
        TDynamicCase{"SetTheUser", "SELECT RDB$SET_CONTEXT('USER_TRANSACTION', 'VELMORA_USER_ID', '1') FROM RDB$DATABASE"}),
    [](const auto &info) { return info.param.Name; });

// A reply past the byte limit is refused with its reason, like one past the row limit.
TEST(ReplyLimit, AReplyPastTheByteLimitIsRefused)
{
    ASSERT_TRUE(Admin().IsOpen());
    constexpr int kRowBytes = 8000;
    const qint64 rows = DataServer::kMaxReplyBytes / kRowBytes + 100;
    const TResponse response = Admin().Query(QStringLiteral(
        "EXECUTE BLOCK RETURNS (T VARCHAR(%1)) AS DECLARE N INTEGER = 0; BEGIN T = LPAD('', %1, 'x'); "
        "WHILE (N < %2) DO BEGIN N = N + 1; SUSPEND; END END").arg(kRowBytes).arg(rows));
    ASSERT_EQ(response.Status, 200);
    EXPECT_FALSE(response.Success());
    EXPECT_TRUE(response.Error().contains(QStringLiteral("longer than %1 bytes").arg(DataServer::kMaxReplyBytes)))
        << response.Error().toStdString();
    EXPECT_EQ(Admin().Number(QStringLiteral("SELECT 1 FROM RDB$DATABASE")), 1);
}

// A peer that does not read its large reply holds up nobody else; it gets the whole reply when it
// reads at last.
TEST(SlowReader, OthersAreAnsweredWhileItsReplyWaits)
{
    ASSERT_TRUE(Admin().IsOpen());
    constexpr int kRows = 5000;
    const QByteArray body = Json::Write(QueryBody(kFirm, QStringLiteral(
        "EXECUTE BLOCK RETURNS (T VARCHAR(8000)) AS DECLARE N INTEGER = 0; BEGIN T = LPAD('', 8000, 'x'); "
        "WHILE (N < %1) DO BEGIN N = N + 1; SUSPEND; END END").arg(kRows)));
    std::unique_ptr<QTcpSocket> slow = OpenConnection(SharedServer().Port());
    ASSERT_NE(slow, nullptr);
    slow->setReadBufferSize(64 * 1024);
    ASSERT_TRUE(WriteAll(*slow, PostRequest("/api/query", body, Admin().Token)));
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(THttpClient(SharedServer().Port()).Get("/api/health").Status, 200);
    EXPECT_EQ(Admin().Number(QStringLiteral("SELECT 2 FROM RDB$DATABASE")), 2);
    slow->setReadBufferSize(0);
    QString error;
    const TResponse response = ReadResponse(*slow, error);
    ASSERT_TRUE(response.Success()) << error.toStdString();
    EXPECT_EQ(response.Json().Find("data")->Count(), kRows);
}

// The cap of an address: the default, and one a deployment sets (--connections-per-address).
struct TAddressCapCase {
    const char *Name;
    int Setting;   // 0 keeps the default
    int Cap;
};

class ConnectionCapTest : public ::testing::TestWithParam<TAddressCapCase> {};

// Connections beyond the cap of an address are answered 503 and closed when the address's
// connections are all a logged-in user's (slow strangers give their places up instead); the cap
// frees up as connections close. A server of its own, so that connections other cases leave
// behind do not count.
TEST_P(ConnectionCapTest, TheConnectionPastTheCapOfAnAddressIsRefused)
{
    TServerThread server;
    QString error;
    DataServer::TServerOptions options = TestOptions(SharedDataDir());
    if (GetParam().Setting > 0)
        options.ConnectionsPerAddress = GetParam().Setting;
    ASSERT_TRUE(server.Start(options, error)) << error.toStdString();
    const QByteArray token = UserToken(THttpClient(server.Port()), kFirm);
    ASSERT_FALSE(token.isEmpty());
    std::vector<std::unique_ptr<QTcpSocket>> held;
    for (int i = 0; i < GetParam().Cap; ++i) {
        held.push_back(OpenConnection(server.Port()));
        ASSERT_NE(held.back(), nullptr);
    }
    // A reply on each shows that the server has counted every one of them.
    for (auto &socket : held) {
        ASSERT_TRUE(WriteAll(*socket, "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Auth-Token: " + token + "\r\n\r\n"));
        ASSERT_EQ(ReadResponse(*socket, error).Status, 200) << error.toStdString();
    }
    const TResponse refused = THttpClient(server.Port()).Get("/api/health");
    EXPECT_EQ(refused.Status, 503);
    EXPECT_TRUE(refused.Error().contains(u"too many connections")) << refused.Error().toStdString();

    // The server closes this one itself and forgets it before it serves anything else, so the
    // end of the stream means the place is free.
    QTcpSocket &closing = *held.front();
    ASSERT_TRUE(WriteAll(closing, "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Auth-Token: " + token
                                      + "\r\nConnection: close\r\n\r\n"));
    ASSERT_EQ(ReadResponse(closing, error).Status, 200) << error.toStdString();
    ASSERT_TRUE(closing.state() == QAbstractSocket::UnconnectedState || closing.waitForDisconnected(kWaitMs));
    EXPECT_EQ(THttpClient(server.Port()).Get("/api/health").Status, 200);
    EXPECT_EQ(THttpClient(server.Port()).Get("/api/health").Status, 200) << "a refused connection took a place";
}

INSTANTIATE_TEST_SUITE_P(Caps, ConnectionCapTest,
                         ::testing::Values(TAddressCapCase{"Default", 0, DataServer::kMaxConnectionsPerAddress},
                                           TAddressCapCase{"Set", 40, 40}),
                         [](const auto &info) { return std::string(info.param.Name); });

// Connections that have just connected are a client's requests on their way, not slow peers: a
// newcomer past the cap of their address is refused (503, read in full, not a reset) and every one
// of them is answered once its request comes.
TEST(ConnectionCap, ConnectionsJustOpenedKeepTheirPlacesAndTheNewcomerReadsItsRefusal)
{
    TServerThread server;
    QString error;
    ASSERT_TRUE(server.Start(TestOptions(SharedDataDir()), error)) << error.toStdString();
    std::vector<std::unique_ptr<QTcpSocket>> opened;
    for (int i = 0; i < DataServer::kMaxConnectionsPerAddress; ++i) {
        opened.push_back(OpenConnection(server.Port()));
        ASSERT_NE(opened.back(), nullptr);
    }
    for (int attempt = 0; attempt < 3; ++attempt) {
        const TResponse refused = THttpClient(server.Port()).Get("/api/health");
        EXPECT_EQ(refused.Status, 503) << attempt;
        EXPECT_TRUE(refused.Error().contains(u"too many connections")) << refused.Error().toStdString();
    }
    for (auto &socket : opened) {
        ASSERT_TRUE(WriteAll(*socket, "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
        EXPECT_EQ(ReadResponse(*socket, error).Status, 200) << error.toStdString();
    }
}

// Bodies beyond the address's budget are refused and their connections closed; a body counts with
// what has arrived of it, and one that has been answered gives its room back.
TEST(BodyBudget, ABodyPastTheBudgetIsRefusedAndTheBudgetFreesUp)
{
    TServerThread server;
    QString error;
    ASSERT_TRUE(server.Start(TestOptions(SharedDataDir()), error)) << error.toStdString();
    const qsizetype bodies = kTestAddressBodyBytes / DataServer::kMaxRequestBodyBytes;
    ASSERT_LT(bodies, DataServer::kMaxConnectionsPerAddress);
    const QByteArray head = "POST /api/query HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: "
                            + QByteArray::number(DataServer::kMaxRequestBodyBytes) + "\r\n\r\n";
    // Each body all but its last byte, so that each is held and none is answered yet. One buffer
    // for them all, written apart from the head, so that no body is copied on the way.
    const QByteArray almost(DataServer::kMaxRequestBodyBytes - 1, ' ');
    std::vector<std::unique_ptr<QTcpSocket>> held;
    for (qsizetype i = 0; i < bodies; ++i) {
        held.push_back(OpenConnection(server.Port()));
        ASSERT_NE(held.back(), nullptr);
        ASSERT_TRUE(WriteAll(*held.back(), head) && WriteAll(*held.back(), almost)) << "body " << i << " was not taken";
    }
    // A request past the budget is refused as soon as its first bytes would not fit, once the
    // server has read what the held ones sent.
    TResponse refused;
    for (int i = 0; i < 100 && refused.Status != 503; ++i) {
        if (i > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        refused = THttpClient(server.Port()).Post("/api/health", QByteArray(1024, ' '));
    }
    EXPECT_EQ(refused.Status, 503);
    EXPECT_TRUE(refused.Error().contains(u"too many request bodies")) << refused.Error().toStdString();

    // Its room is given back before its reply is written.
    QTcpSocket &finished = *held.front();
    ASSERT_TRUE(WriteAll(finished, " "));
    const TResponse answered = ReadResponse(finished, error);
    ASSERT_NE(answered.Status, 0) << error.toStdString();
    EXPECT_FALSE(answered.Success());
    // Refused for its method, no longer for its body.
    EXPECT_EQ(THttpClient(server.Port()).Post("/api/health", QByteArray(1024, ' ')).Status, 405);
}

// Heartbeats have workers of their own: with every statement worker busy they are answered at
// once.
TEST(HeartbeatWorkers, AnswerWhileEveryStatementWorkerIsBusy)
{
    DataServer::TServerOptions options = TestOptions(SharedDataDir());
    constexpr int kRunTimeMs = 6000;
    options.MaxRunTimeMs = kRunTimeMs;
    // Every worker's connection and the heartbeat's come from this one address.
    options.ConnectionsPerAddress = DataServer::kWorkerThreads + 1;
    TServerThread server;
    QString error;
    ASSERT_TRUE(server.Start(options, error)) << error.toStdString();
    const THttpClient client(server.Port());
    const QByteArray token = UserToken(client, kFirm);
    ASSERT_FALSE(token.isEmpty());
    const QByteArray endless = Json::Write(QueryBody(kFirm, QStringLiteral(
        "EXECUTE BLOCK RETURNS (N BIGINT) AS BEGIN N = 0; WHILE (N >= 0) DO N = N + 1; SUSPEND; END")));
    std::vector<std::unique_ptr<QTcpSocket>> busy;
    for (int i = 0; i < DataServer::kWorkerThreads; ++i) {
        busy.push_back(OpenConnection(server.Port()));
        ASSERT_NE(busy.back(), nullptr);
        ASSERT_TRUE(WriteAll(*busy.back(), PostRequest("/api/query", endless, token)));
    }
    Json::Value beat = Json::Value::Object();
    beat.Add("user", "Администратор");
    beat.Add("db", kFirm);
    beat.Add("workstation", "WS-BUSY");
    const TResponse reply = client.PostJson("/api/heartbeat", beat, token);
    EXPECT_TRUE(reply.Success()) << reply.Error().toStdString();
    // The statements end only when the run-time limit cancels them: none may have been answered
    // before the heartbeat was.
    for (auto &socket : busy)
        EXPECT_FALSE(socket->waitForReadyRead(0)) << "the heartbeat waited for the statements";
    for (auto &socket : busy) {
        const TResponse cancelled = ReadResponse(*socket, error);
        EXPECT_TRUE(cancelled.Error().contains(u"longer than")) << cancelled.Error().toStdString();
    }
}

TResponse LoginAs(const THttpClient &client, const QString &login, const QString &password)
{
    Json::Value body = Json::Value::Object();
    body.Add("login", login);
    body.Add("password", password);
    return client.PostJson("/api/auth/login", body);
}

// After a few failures on a connection a login waits before it is checked; every failure is logged
// without its password; a wrong login and a wrong password read alike.
TEST(PasswordGuessing, FailuresAreSlowedLoggedAndAlike)
{
    TLogCapture log;
    DataServer::TServerOptions options = TestOptions(SharedDataDir());
    options.LoginLimits = {};
    TServerThread server;
    QString error;
    ASSERT_TRUE(server.Start(options, error)) << error.toStdString();
    const THttpClient client(server.Port());
    TKeptConnection connection(server.Port());
    const QString guess = QStringLiteral("Guess-12345");
    QList<qint64> durations;
    QStringList texts;
    Json::Value wrong = Json::Value::Object();
    wrong.Add("login", "db0001");
    wrong.Add("password", guess);
    for (int i = 0; i <= DataServer::kFreeLoginFailures; ++i) {
        const Threading::TStopwatch stopwatch = Threading::TStopwatch::StartNew();
        const TResponse response = connection.PostJson("/api/auth/login", wrong);
        durations << stopwatch.ElapsedMilliseconds();
        texts << QString::fromUtf8(response.Body);
        EXPECT_FALSE(response.Success());
    }
    for (int i = 0; i < DataServer::kFreeLoginFailures; ++i)
        EXPECT_LT(durations[i], DataServer::kFirstLoginDelayMs) << i;
    EXPECT_GE(durations.last(), DataServer::kFirstLoginDelayMs - 100);
    const TResponse unknown = LoginAs(client, QStringLiteral("db4242"), guess);
    EXPECT_EQ(QString::fromUtf8(unknown.Body), texts.first());
    EXPECT_EQ(texts.last(), texts.first());

    // The password check of a firm's user is slowed the same way.
    const QByteArray token = LoginToken(client, kFirm);
    ASSERT_FALSE(token.isEmpty());
    const QString check = QStringLiteral("SELECT * FROM PRC_GET_ACC_INFO_2('%1', 2)").arg(PasswordHash(guess));
    qint64 lastCheckMs = 0;
    for (int i = 0; i <= DataServer::kFreeLoginFailures; ++i) {
        const Threading::TStopwatch stopwatch = Threading::TStopwatch::StartNew();
        const TResponse response = connection.PostJson("/api/query", QueryBody(kFirm, check), token);
        lastCheckMs = stopwatch.ElapsedMilliseconds();
        EXPECT_EQ(response.Json().Find("data")->Count(), 0);
    }
    EXPECT_GE(lastCheckMs, DataServer::kFirstLoginDelayMs - 100);

    const QStringList lines = log.Lines();
    EXPECT_EQ(lines.filter(QStringLiteral("failed login db0001 from 127.0.0.1")).size(), DataServer::kFreeLoginFailures + 1);
    EXPECT_EQ(lines.filter(QStringLiteral("failed password check of user 2 of database 0001 from 127.0.0.1")).size(),
              DataServer::kFreeLoginFailures + 1);
    EXPECT_TRUE(lines.filter(guess).isEmpty());
    EXPECT_TRUE(lines.filter(PasswordHash(guess)).isEmpty());
}

struct TErrorTextCase {
    const char *Name;
    QString EngineText;
    bool Neutral;
};

class ClientErrorTextTest : public ::testing::TestWithParam<TErrorTextCase> {};

TEST_P(ClientErrorTextTest, HidesTheServersFiles)
{
    const QString text = DataServer::Detail::ClientErrorText(GetParam().EngineText);
    if (GetParam().Neutral) {
        EXPECT_NE(text, GetParam().EngineText);
        EXPECT_FALSE(text.contains(u'/'));
    } else {
        EXPECT_EQ(text, GetParam().EngineText);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ClientErrorTextTest,
    ::testing::Values(
        TErrorTextCase{"DatabaseFile", "I/O error during \"open\" operation for file \"/srv/data/0002.fdb\"", true},
        TErrorTextCase{"SecurityDatabase", "Install incomplete, please read the Compatibility chapter in the release notes "
                                           "for this version; cannot attach to security database", true},
        TErrorTextCase{"SecurityFile", "Error while trying to open file; /opt/firebird/security3.fdb", true},
        TErrorTextCase{"SortFile", "Error while trying to create file \"/tmp/firebird/fb_sort_a1b2\"", true},
        TErrorTextCase{"WindowsPath", "cannot open C:\\Data\\COMM", true},
        TErrorTextCase{"UnknownColumn", "Dynamic SQL Error; Column unknown; NO_SUCH", false},
        TErrorTextCase{"ValueWithSlashes", "violation of PRIMARY KEY constraint \"PK\" on table \"T\"; key value is (\"ID\" = 'a/b/c')", false},
        TErrorTextCase{"Refusal", "Изменения не приняты: пользователь не вошел в систему", false}),
    [](const auto &info) { return info.param.Name; });

TEST(DescriptorLimit, IsRaisedToTheHardLimit)
{
    const quint64 soft = DataServer::RaiseDescriptorLimit();
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    EXPECT_EQ(soft, limit.rlim_cur);
    EXPECT_EQ(limit.rlim_cur, limit.rlim_max);
    EXPECT_GT(soft, quint64(DataServer::kMaxConnections));
}

} // namespace
} // namespace DataServerTests
