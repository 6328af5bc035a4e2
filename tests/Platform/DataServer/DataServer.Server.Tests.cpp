/*
 * Exercises the HTTP server from the outside: logins and tokens, queries, batches and pages,
 * compression, malformed or oversized requests, and the presence calls. Most tests share one
 * running server and its demo data, with tokens fetched once per suite. Rows that a test inserts
 * may stay, so tests use ids of their own and rely on row 1 of DEMO_VALUES being there. Statement
 * and login failures arrive as HTTP 200 with an error in the body, while faults of the HTTP
 * request itself have their own status codes.
 */
#include "TestServer.h"

#include "Platform/DataServer/DataServer.Accounts.h"
#include "Platform/DataServer/DataServer.Api.h"
#include "Platform/DataServer/DataServer.Database.h"
#include "Platform/DataServer/DataServer.Http.h"
#include "Platform/Json/Json.Writer.h"

#include <QDir>

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace DataServerTests {
namespace {

using DataServer::kMaxPageSize;
using DataServer::kMaxReplyRows;
using DataServer::kMaxRequestBodyBytes;
using DataServer::kMaxRequestHeaderBytes;

const QString kFirm = QStringLiteral("0001");
// The login name of a database is "db" followed by its code, as in dbCOMM, and the code is also
// what a request gives as "db".
const QString kSystem = QStringLiteral("COMM");

// Builds the parameter and statement lists of the tests. The items convert to JSON values one by
// one, so a single list may mix numbers, texts, booleans and nullptr; an empty list gives an empty
// array.
Json::Value Array(std::initializer_list<Json::Value> items)
{
    Json::Value array = Json::Value::Array();
    for (const Json::Value &item : items)
        array.Add(item);
    return array;
}

// Rows 1 to count of one INTEGER column N, produced by the engine itself.
QString CountingQuery(qint64 count)
{
    // N is raised before SUSPEND hands out the row, so the rows run from 1 to the count, and a
    // count of 0 gives none. No table is read, so other tests' inserts cannot change the result.
    return QStringLiteral("EXECUTE BLOCK RETURNS (N INTEGER) AS BEGIN N = 0; "
                          "WHILE (N < %1) DO BEGIN N = N + 1; SUSPEND; END END")
        .arg(count);
}

// Every case talks to the shared server, as the firm's and the system's login.
class ServerTest : public ::testing::Test {
protected:
    // Runs once for each suite that uses this fixture or one derived from it. The tokens are
    // static because a new fixture object is made for every test. The firm token comes from a
    // login with a user, the system token from a login to the database alone.
    static void SetUpTestSuite()
    {
        const THttpClient client(SharedServer().Port());
        FirmToken = UserToken(client, kFirm);
        SystemToken = LoginToken(client, kSystem);
    }

    // An assertion that fails here keeps the test's body from running, so a failed login shows up
    // as such and not as a series of refused queries.
    void SetUp() override
    {
        ASSERT_FALSE(FirmToken.isEmpty());
        ASSERT_FALSE(SystemToken.isEmpty());
    }

    // Sends a statement to the firm database and returns the reply unjudged, so it serves the
    // tests that expect a refusal as well as those that expect rows.
    TResponse Query(const QString &sql, std::optional<Json::Value> params = std::nullopt) const
    {
        return Client.PostJson("/api/query", QueryBody(kFirm, sql, std::move(params)), FirmToken);
    }

    // The rows of a query that must succeed.
    Json::Value Rows(const QString &sql) const
    {
        const TResponse response = Query(sql);
        EXPECT_TRUE(response.Success()) << sql.toStdString() << ": " << response.Error().toStdString();
        const Json::Value body = response.Json();
        const Json::Value *data = body.IsObject() ? body.Find("data") : nullptr;
        // A reply without data becomes an empty array. The failure is already recorded above, and
        // callers can go on to check the count without meeting a null pointer.
        return data ? *data : Json::Value::Array();
    }

    // Counts rows in a request of its own, so it sees only what earlier requests have committed.
    // It gives -1 when the query failed; a test that expects 0 rows therefore does not pass on a
    // broken query.
    qint64 Count(const QString &where) const
    {
        const Json::Value rows = Rows(QStringLiteral("SELECT COUNT(*) AS C FROM DEMO_VALUES WHERE ") + where);
        return rows.Count() == 1 ? rows[0].Find("C")->AsInt64() : -1;
    }

    static inline QByteArray FirmToken;
    static inline QByteArray SystemToken;
    THttpClient Client{SharedServer().Port()};
};

// Sent without a token: this call must answer before anyone has logged in.
TEST_F(ServerTest, HealthAnswersOk)
{
    const TResponse response = Client.Get("/api/health");
    EXPECT_EQ(response.Status, 200);
    EXPECT_TRUE(response.Success());
}

// Many workstations connecting at one moment, while the server's thread is busy, are all
// connected by the system at once: none has its opening dropped and sent again a second later.
TEST(ServerConnections, ABurstOfConnectionsWaitsInTheQueueWhileTheServerIsBusy)
{
    // A server of its own, because its thread is held up for the length of the burst and the
    // shared one would stall with it.
    TOwnServer server;
    ASSERT_TRUE(server.Started);
    constexpr int kBurst = 300;
    // The burst has to fit in the listen queue. Lowering the backlog below it stops the build here
    // instead of producing a failure that depends on timing.
    static_assert(kBurst < DataServer::kListenBacklog);
    std::vector<int> sockets;
    int connected = 0;
    // The lambda occupies the server's thread, so no connection is accepted until it returns. What
    // completes meanwhile was completed by the system's own queue.
    server.Server.Run([&](DataServer::TServer &) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(server.Port());
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        for (int i = 0; i < kBurst; ++i) {
            // Non-blocking, so connect returns at once and all the openings are under way
            // together. Its result is not looked at; poll shows later which of them went through.
            const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            // A failed assertion leaves only the lambda. The sockets opened so far are in the
            // outer vector and are still closed below.
            ASSERT_GE(s, 0);
            sockets.push_back(s);
            ::connect(s, reinterpret_cast<const sockaddr *>(&to), sizeof to);
        }
        // Well below the second after which a dropped opening is sent again.
        std::vector<pollfd> waits;
        // A socket becomes writable once its connection is established, which is what POLLOUT
        // waits for.
        for (const int s : sockets)
            waits.push_back({s, POLLOUT, 0});
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(400);
        while (std::chrono::steady_clock::now() < deadline) {
            ::poll(waits.data(), nfds_t(waits.size()), 50);
            // poll fills in revents anew for each socket on every call, so the count is taken
            // afresh and not added up over the rounds.
            connected = int(std::count_if(waits.begin(), waits.end(), [](const pollfd &w) { return (w.revents & POLLOUT) != 0; }));
            if (connected == kBurst)
                break;
        }
    });
    for (const int s : sockets)
        ::close(s);
    EXPECT_EQ(connected, kBurst);
}

// An unknown path gives 404 even without a token. A known path with the wrong method gives 405 and
// still carries a body that reports failure.
TEST_F(ServerTest, UnknownEndpointAndWrongMethodAreRefused)
{
    EXPECT_EQ(Client.Get("/api/nothing").Status, 404);
    const TResponse wrongMethod = Client.Get("/api/query", FirmToken);
    EXPECT_EQ(wrongMethod.Status, 405);
    EXPECT_FALSE(wrongMethod.Success());
}

// ErrorPart is read only when Success is false, so the successful cases leave it empty.
struct TLoginCase {
    const char *Name;
    QString Login;
    QString Password;
    bool Success;
    const char *ErrorPart;
};

// ServerTest already derives from the framework's Test class. Taking the parameter through
// WithParamInterface, and not through TestWithParam, avoids having that base twice. The other
// parameterised suites here do the same.
class LoginTest : public ServerTest, public ::testing::WithParamInterface<TLoginCase> {};

TEST_P(LoginTest, AnswersTokenOrReason)
{
    Json::Value body = Json::Value::Object();
    body.Add("login", GetParam().Login);
    body.Add("password", GetParam().Password);
    const TResponse response = Client.PostJson("/api/auth/login", body);
    ASSERT_EQ(response.Status, 200);
    EXPECT_EQ(response.Success(), GetParam().Success) << response.Text().toStdString();
    const Json::Value reply = response.Json();
    if (GetParam().Success) {
        // The token is 64 characters long; the forged tokens in later tests have the same length.
        EXPECT_EQ(reply.Find("token")->AsString().size(), 64);
        EXPECT_EQ(reply.Find("user")->Find("login")->AsString(), GetParam().Login);
        // Tokens do not expire while the server runs.
        EXPECT_FALSE(reply.Contains("expiresAt"));
    } else {
        EXPECT_TRUE(response.Error().contains(QLatin1String(GetParam().ErrorPart))) << response.Error().toStdString();
        EXPECT_FALSE(reply.Contains("token"));
    }
}

// Names and passwords are compared with their case. UnknownDatabase sends the password that fits
// its code, so it gets as far as the missing database. PathAsCode also sends a fitting password,
// yet gets the same answer as a wrong one, so a code with a path in it never reaches the files.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoginTest,
    ::testing::Values(TLoginCase{"FirmDatabase", "db0001", PasswordOf("0001"), true, ""},
                      TLoginCase{"SystemDatabase", "dbCOMM", PasswordOf("COMM"), true, ""},
                      TLoginCase{"WrongPassword", "db0001", PasswordOf("COMM"), false, "invalid login or password"},
                      TLoginCase{"PasswordInOtherCase", "dbCOMM", PasswordOf("COMM").toLower(), false,
                                 "invalid login or password"},
                      TLoginCase{"LoginInOtherCase", "dbcomm", PasswordOf("COMM"), false, "invalid login or password"},
                      TLoginCase{"UnknownDatabase", "db0002", PasswordOf("0002"), false, "does not exist"},
                      TLoginCase{"PathAsCode", "db../COMM", PasswordOf("../COMM"), false, "invalid login or password"}),
    [](const auto &info) { return info.param.Name; });

// Firm and System are real tokens of two databases. Missing sends no token, and Forged sends one
// of the right length that was never issued.
enum class TTokenKind { Firm, System, Missing, Forged };

struct TTokenCase {
    const char *Name;
    TTokenKind Token;
    QString Db;
    bool Success;
    const char *ErrorPart;
};

class TokenBindingTest : public ServerTest, public ::testing::WithParamInterface<TTokenCase> {};

TEST_P(TokenBindingTest, QueryRunsOnlyWithATokenOfItsDatabase)
{
    // Stays empty for Missing, which has nothing to assign in the switch.
    QByteArray token;
    switch (GetParam().Token) {
    case TTokenKind::Firm: token = FirmToken; break;
    case TTokenKind::System: token = SystemToken; break;
    case TTokenKind::Missing: break;
    case TTokenKind::Forged: token = QByteArray(64, 'a'); break;
    }
    const TResponse response = Client.PostJson(
        "/api/query", QueryBody(GetParam().Db, QStringLiteral("SELECT 1 AS ONE FROM RDB$DATABASE")), token);
    ASSERT_EQ(response.Status, 200);
    EXPECT_EQ(response.Success(), GetParam().Success) << response.Text().toStdString();
    if (!GetParam().Success) {
        EXPECT_TRUE(response.Error().contains(QLatin1String(GetParam().ErrorPart))) << response.Error().toStdString();
    }
}

// The statement is the same harmless select throughout, so the outcome depends only on the pair of
// token and database. A token is refused on the other database in both directions, and the three
// kinds of refusal have different texts.
INSTANTIATE_TEST_SUITE_P(
    Cases, TokenBindingTest,
    ::testing::Values(TTokenCase{"FirmTokenOnFirm", TTokenKind::Firm, "0001", true, ""},
                      TTokenCase{"SystemTokenOnSystem", TTokenKind::System, "COMM", true, ""},
                      TTokenCase{"SystemTokenOnFirm", TTokenKind::System, "0001", false, "another database"},
                      TTokenCase{"FirmTokenOnSystem", TTokenKind::Firm, "COMM", false, "another database"},
                      TTokenCase{"MissingToken", TTokenKind::Missing, "0001", false, "authentication required"},
                      TTokenCase{"ForgedToken", TTokenKind::Forged, "0001", false, "invalid token"}),
    [](const auto &info) { return info.param.Name; });

// Two refreshes start from the same token, as when two requests of one client overlap. Each gets a
// token of its own and none of the three cancels another. A client that loses one of the replies
// can therefore go on with the token it has.
TEST_F(ServerTest, OverlappingRefreshesKeepEveryTokenUntilLogout)
{
    const QByteArray first = LoginToken(Client, kFirm);
    const Json::Value a = Client.Post("/api/auth/refresh", "{}", first).Json();
    const Json::Value b = Client.Post("/api/auth/refresh", "{}", first).Json();
    const QByteArray second = a.Find("token")->AsString().toLatin1();
    const QByteArray third = b.Find("token")->AsString().toLatin1();
    EXPECT_NE(second, third);
    EXPECT_EQ(a.Find("user")->Find("login")->AsString(), QStringLiteral("db0001"));
    const Json::Value body = QueryBody(kFirm, QStringLiteral("SELECT ID FROM HB_USERS WHERE ID = 1"));
    for (const QByteArray &token : {first, second, third})
        EXPECT_TRUE(Client.PostJson("/api/query", body, token).Success());

    // Logging out with one token ends the session behind it, so the two others stop working as
    // well.
    EXPECT_TRUE(Client.Post("/api/auth/logout", "{}", third).Success());
    for (const QByteArray &token : {first, second, third}) {
        const TResponse refused = Client.PostJson("/api/query", body, token);
        EXPECT_EQ(refused.Error(), QStringLiteral("invalid token"));
    }
    // A token from an ended session cannot be exchanged for a new one either.
    EXPECT_FALSE(Client.Post("/api/auth/refresh", "{}", first).Success());
}

// Row 1 has a value in every column and row 2 has null in all but the key. The raw text is
// compared because parsing could hide a loss: 9007199254740993 is 2^53 + 1, which a double cannot
// hold, and 1234.50 must keep its last zero.
TEST_F(ServerTest, RowsKeepEveryValueKindExactly)
{
    const TResponse response = Query(QStringLiteral("SELECT * FROM DEMO_VALUES WHERE ID IN (1, 2) ORDER BY ID"));
    ASSERT_TRUE(response.Success()) << response.Error().toStdString();
    EXPECT_EQ(DataText(response.Text()),
              QByteArray("[{\"ID\":1,\"V_SMALLINT\":-12,\"V_INTEGER\":123456,\"V_BIGINT\":9007199254740993,"
                         "\"V_NUMERIC\":1234.50,\"V_DOUBLE\":0.1,\"V_DATE\":\"2024-03-05\","
                         "\"V_TIMESTAMP\":\"2024-03-05T14:30:15\",\"V_BOOLEAN\":true,"
                         "\"V_VARCHAR\":\"Привет, \\\"мир\\\"\",\"V_TEXT\":\"Строка 1\\nСтрока 2\"},"
                         "{\"ID\":2,\"V_SMALLINT\":null,\"V_INTEGER\":null,\"V_BIGINT\":null,\"V_NUMERIC\":null,"
                         "\"V_DOUBLE\":null,\"V_DATE\":null,\"V_TIMESTAMP\":null,\"V_BOOLEAN\":null,"
                         "\"V_VARCHAR\":null,\"V_TEXT\":null}]"));
}

// Covers kinds the demo table lacks. A whole double keeps its decimal as 3.0, CHAR(4) keeps its
// padding blanks, a time loses its fraction, and the two bytes 01 02 become the Base64 text AQI=.
// The value -0.05 must keep its sign although its whole part is 0, and the unnamed count gets the
// engine's column name.
TEST_F(ServerTest, ExpressionsKeepTheirAliasesAndKinds)
{
    const TResponse response = Query(QStringLiteral(
        "SELECT CAST(1.5 AS FLOAT) AS F, CAST(3 AS DOUBLE PRECISION) AS D, CAST(-0.05 AS NUMERIC(9, 2)) AS N, "
        "CAST('ab' AS CHAR(4)) AS C, TIME '14:30:15.5' AS T, X'0102' AS B, CAST(NULL AS INTEGER) AS Z, "
        "COUNT(*) FROM RDB$DATABASE"));
    ASSERT_TRUE(response.Success()) << response.Error().toStdString();
    EXPECT_EQ(DataText(response.Text()), QByteArray("[{\"F\":1.5,\"D\":3.0,\"N\":-0.05,\"C\":\"ab  \","
                                                    "\"T\":\"14:30:15\",\"B\":\"AQI=\",\"Z\":null,\"COUNT\":1}]"));
}

TEST_F(ServerTest, TextIsEscapedAsJsonWrites)
{
    const TResponse response = Query(QStringLiteral(
        "SELECT CAST('a\\b \"q\" ' || ASCII_CHAR(9) || ASCII_CHAR(10) || ASCII_CHAR(1) || 'ё' AS VARCHAR(20)) AS S "
        "FROM RDB$DATABASE"));
    ASSERT_TRUE(response.Success()) << response.Error().toStdString();
    EXPECT_EQ(DataText(response.Text()), QByteArray("[{\"S\":\"a\\\\b \\\"q\\\" \\t\\n\\u0001ё\"}]"));
}

// Each CAST gives its marker a type, and the values must arrive in the order of the markers: 41
// becomes 42, and null becomes -1 through COALESCE. The timestamp is sent as text with dots, which
// the engine reads as day, month, year.
TEST_F(ServerTest, ParametersBindInOrderToTheMarkers)
{
    const TResponse response = Query(
        QStringLiteral("SELECT CAST(? AS INTEGER) + 1 AS A, CAST(? AS VARCHAR(20)) AS S, CAST(? AS BOOLEAN) AS B, "
                       "CAST(? AS DATE) AS D, CAST(? AS DOUBLE PRECISION) AS F, COALESCE(CAST(? AS INTEGER), -1) AS N, "
                       "CAST(? AS TIMESTAMP) AS T FROM RDB$DATABASE"),
        Array({41, QStringLiteral("привет"), true, "2024-03-05", 2.5, nullptr, "05.03.2024 14:30:00"}));
    ASSERT_TRUE(response.Success()) << response.Error().toStdString();
    EXPECT_EQ(DataText(response.Text()), QByteArray("[{\"A\":42,\"S\":\"привет\",\"B\":true,\"D\":\"2024-03-05\","
                                                    "\"F\":2.5,\"N\":-1,\"T\":\"2024-03-05T14:30:00\"}]"));
}

TEST_F(ServerTest, TextParameterFillsATextBlob)
{
    // Each of these letters takes two bytes in UTF-8, so the text is 80000 bytes long. That is
    // more than a VARCHAR can hold, so it can arrive whole only by way of the blob.
    const QString text = QString(40000, u'ж');
    ASSERT_TRUE(Query(QStringLiteral("INSERT INTO DEMO_VALUES (ID, V_TEXT) VALUES (10, ?)"), Array({text})).Success());
    const Json::Value rows = Rows(QStringLiteral("SELECT V_TEXT FROM DEMO_VALUES WHERE ID = 10"));
    ASSERT_EQ(rows.Count(), 1);
    EXPECT_EQ(rows[0].Find("V_TEXT")->AsString(), text);
}

// The limit is in bytes. The letter a is one byte in UTF-8, so the text's length equals its size,
// and the engine reports exactly the limit back.
TEST_F(ServerTest, TextParameterUpToTheVarcharLimitBindsAndLongerIsRefused)
{
    const QString sql = QStringLiteral("SELECT OCTET_LENGTH(CAST(? AS VARCHAR(32765) CHARACTER SET OCTETS)) AS L FROM RDB$DATABASE");
    const TResponse atLimit = Query(sql, Array({QString(DataServer::kMaxTextParameterBytes, u'a')}));
    ASSERT_TRUE(atLimit.Success()) << atLimit.Error().toStdString();
    EXPECT_EQ(DataText(atLimit.Text()), "[{\"L\":" + QByteArray::number(DataServer::kMaxTextParameterBytes) + "}]");

    // One byte more is refused by the server with a reason, because the marker here is a VARCHAR
    // and not a blob.
    const TResponse pastLimit = Query(sql, Array({QString(DataServer::kMaxTextParameterBytes + 1, u'a')}));
    EXPECT_FALSE(pastLimit.Success());
    EXPECT_TRUE(pastLimit.Error().contains(u"fit only blob columns")) << pastLimit.Error().toStdString();
}

struct TParameterErrorCase {
    const char *Name;
    QString Sql;
    Json::Value Params;
    const char *ErrorPart;
};

class ParameterErrorTest : public ServerTest, public ::testing::WithParamInterface<TParameterErrorCase> {};

TEST_P(ParameterErrorTest, IsRefusedWithAReason)
{
    const TResponse response = Query(GetParam().Sql, GetParam().Params);
    ASSERT_EQ(response.Status, 200);
    EXPECT_FALSE(response.Success());
    EXPECT_TRUE(response.Error().contains(QLatin1String(GetParam().ErrorPart))) << response.Error().toStdString();
}

// The number of values has to match the number of markers in both directions, so a surplus value
// is an error too and is not dropped. TextForInteger passes that count and fails later, when the
// engine converts the text.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParameterErrorTest,
    ::testing::Values(
        TParameterErrorCase{"TooFew", "SELECT CAST(? AS INTEGER) AS A FROM RDB$DATABASE", Json::Value::Array(),
                            "1 parameter markers but 0 values"},
        TParameterErrorCase{"TooMany", "SELECT 1 AS A FROM RDB$DATABASE", Array({1}), "0 parameter markers but 1 values"},
        TParameterErrorCase{"Object", "SELECT CAST(? AS INTEGER) AS A FROM RDB$DATABASE", Array({Json::Value::Object()}),
                            "cannot be bound"},
        TParameterErrorCase{"TextForInteger", "SELECT CAST(? AS INTEGER) AS A FROM RDB$DATABASE", Array({"many"}),
                            "conversion error"}),
    [](const auto &info) { return info.param.Name; });

TEST_F(ServerTest, FailingStatementReportsTheEngineErrorAndChangesNothing)
{
    // The first row goes in, the second violates the key: the statement as a whole fails.
    const TResponse response = Query(QStringLiteral(
        "INSERT INTO DEMO_VALUES (ID) SELECT 100 FROM RDB$DATABASE UNION ALL SELECT 1 FROM RDB$DATABASE"));
    ASSERT_EQ(response.Status, 200);
    EXPECT_FALSE(response.Success());
    EXPECT_TRUE(response.Error().contains(u"PRIMARY or UNIQUE KEY")) << response.Error().toStdString();
    // Row 100 was valid by itself, so its absence shows that the whole statement was undone.
    EXPECT_EQ(Count(QStringLiteral("ID = 100")), 0);
}

TEST_F(ServerTest, SucceedingStatementIsCommitted)
{
    const TResponse response = Query(QStringLiteral("INSERT INTO DEMO_VALUES (ID, V_INTEGER) VALUES (101, 7) RETURNING ID"));
    ASSERT_TRUE(response.Success()) << response.Error().toStdString();
    // An insert with RETURNING reports the affected row and also delivers it as data, so both are
    // checked.
    EXPECT_EQ(response.Json().Find("rowsAffected")->AsInt64(), 1);
    EXPECT_EQ(DataText(response.Text()), QByteArray("[{\"ID\":101}]"));
    // Read by a second request, which sees the row only if the first one has committed it.
    EXPECT_EQ(Count(QStringLiteral("ID = 101 AND V_INTEGER = 7")), 1);
}

TEST_F(ServerTest, BatchCommitsAllStatementsTogether)
{
    Json::Value body = Json::Value::Object();
    body.Add("db", kFirm);
    body.Add("user", "tester");
    body.Add("userId", 0);
    // The statements run in this order and see one another's changes: the insert writes 1, the
    // update makes it 2, and the select reads 2 before the batch has ended.
    body.Add("statements", Array({"INSERT INTO DEMO_VALUES (ID, V_INTEGER) VALUES (300, 1)",
                                  "UPDATE DEMO_VALUES SET V_INTEGER = V_INTEGER + 1 WHERE ID = 300",
                                  "SELECT V_INTEGER FROM DEMO_VALUES WHERE ID = 300"}));
    const TResponse response = Client.PostJson("/api/batch", body, FirmToken);
    ASSERT_TRUE(response.Success()) << response.Error().toStdString();
    const Json::Value reply = response.Json();
    EXPECT_EQ(reply.Find("totalStatements")->AsInt64(), 3);
    const Json::Value &results = *reply.Find("results");
    ASSERT_EQ(results.Count(), 3);
    // The index counts from 0, so the update, sent second, is number 1.
    EXPECT_EQ(results[1].Find("index")->AsInt64(), 1);
    EXPECT_EQ(results[1].Find("rowsAffected")->AsInt64(), 1);
    EXPECT_EQ(Json::Write(*results[2].Find("data")), QByteArray("[{\"V_INTEGER\":2}]"));
    // Checks from a separate request that the batch as a whole was committed.
    EXPECT_EQ(Count(QStringLiteral("ID = 300 AND V_INTEGER = 2")), 1);
    // The reply tells what one batch may hold.
    EXPECT_EQ(reply.Find("maxStatements")->AsInt64(), DataServer::kMaxBatchStatements);
    EXPECT_EQ(reply.Find("maxBodyBytes")->AsInt64(), DataServer::kMaxRequestBodyBytes);
}

TEST_F(ServerTest, BatchWithAFailingStatementRollsBackEveryStatement)
{
    Json::Value body = Json::Value::Object();
    body.Add("db", kFirm);
    body.Add("user", "tester");
    body.Add("userId", 0);
    // Two inserts that would succeed alone, followed by one that cannot. The final count of rows
    // 200 and 201 must be 0.
    body.Add("statements", Array({"INSERT INTO DEMO_VALUES (ID) VALUES (200)", "INSERT INTO DEMO_VALUES (ID) VALUES (201)",
                                  "INSERT INTO NO_SUCH_TABLE (ID) VALUES (1)"}));
    const TResponse response = Client.PostJson("/api/batch", body, FirmToken);
    ASSERT_EQ(response.Status, 200);
    EXPECT_FALSE(response.Success());
    // The number in brackets is the failing statement's place counted from 0, so [2] is the third.
    EXPECT_TRUE(response.Error().startsWith(u"[2] ")) << response.Error().toStdString();
    EXPECT_TRUE(response.Error().contains(u"NO_SUCH_TABLE"));
    const Json::Value reply = response.Json();
    const Json::Value &results = *reply.Find("results");
    // Only the failed statement is reported. The two inserts before it are left out, since nothing
    // of them remains.
    ASSERT_EQ(results.Count(), 1);
    EXPECT_EQ(results[0].Find("index")->AsInt64(), 2);
    EXPECT_FALSE(results[0].Find("success")->AsBool());
    // The engine refused the statement itself, not for want of its files or its connection.
    EXPECT_EQ(results[0].Find("fault")->AsString(), u"statement");
    EXPECT_EQ(reply.Find("maxStatements")->AsInt64(), DataServer::kMaxBatchStatements);
    EXPECT_EQ(Count(QStringLiteral("ID IN (200, 201)")), 0);
}

struct TRefusedStatementCase {
    const char *Name;
    QString Sql;
    const char *ErrorPart;
};

class RefusedStatementTest : public ServerTest, public ::testing::WithParamInterface<TRefusedStatementCase> {};

// Whatever the text tries, the schema and the other databases stay as they were.
TEST_P(RefusedStatementTest, IsRefusedAndChangesNothing)
{
    const TResponse response = Query(GetParam().Sql);
    ASSERT_EQ(response.Status, 200);
    EXPECT_FALSE(response.Success());
    EXPECT_TRUE(response.Error().contains(QLatin1String(GetParam().ErrorPart))) << response.Error().toStdString();
    // Row 1 still being there shows that DEMO_VALUES was neither dropped nor emptied.
    // DynamicDelete and OwnTransaction would remove it if any part of them took effect.
    EXPECT_EQ(Count(QStringLiteral("ID = 1")), 1);
    EXPECT_TRUE(Rows(QStringLiteral("SELECT RDB$RELATION_NAME FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = 'X_NEW'")).Count() == 0);
}

// A statement given as a string inside a block is refused whatever the string says, even the plain
// select of OtherDatabase. Putting a function's name in double quotes does not get it past the
// check. TwoStatements is turned down by the engine's parser, which takes one statement at a time,
// hence its different text.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedStatementTest,
    ::testing::Values(
        TRefusedStatementCase{"CreateTable", "CREATE TABLE X_NEW (A INTEGER)", "DDL statements are not accepted"},
        TRefusedStatementCase{"DropTable", "DROP TABLE DEMO_VALUES", "DDL statements are not accepted"},
        TRefusedStatementCase{"Grant", "GRANT ALL ON DEMO_VALUES TO PUBLIC", "DDL statements are not accepted"},
        TRefusedStatementCase{"AlterSequence", "ALTER SEQUENCE GEN_LOG_SQL_ID RESTART WITH 0", "not accepted"},
        TRefusedStatementCase{"Commit", "COMMIT", "transaction control statements are not accepted"},
        TRefusedStatementCase{"SetTransaction", "SET TRANSACTION READ ONLY", "transaction control"},
        TRefusedStatementCase{"DynamicDdl",
                              "EXECUTE BLOCK AS BEGIN EXECUTE STATEMENT 'CREATE TABLE X_NEW (A INTEGER)'; END",
                              "EXECUTE STATEMENT is not accepted"},
        TRefusedStatementCase{"DynamicDelete",
                              "EXECUTE BLOCK AS BEGIN DELETE FROM DEMO_VALUES; EXECUTE STATEMENT 'DROP TABLE DEMO_VALUES'; END",
                              "EXECUTE STATEMENT is not accepted"},
        TRefusedStatementCase{"OtherDatabase",
                              "EXECUTE BLOCK RETURNS (N INTEGER) AS BEGIN EXECUTE STATEMENT 'SELECT 1 FROM RDB$DATABASE' "
                              "ON EXTERNAL DATA SOURCE 'COMM.fdb' INTO :N; SUSPEND; END",
                              "EXECUTE STATEMENT is not accepted"},
        TRefusedStatementCase{"ActAsAdministrator",
                              "SELECT RDB$SET_CONTEXT('USER_TRANSACTION', 'VELMORA_ROLE_ID', '0') FROM RDB$DATABASE",
                              "RDB$SET_CONTEXT is not accepted"},
        TRefusedStatementCase{"DatabasePath", "SELECT RDB$GET_CONTEXT('SYSTEM', 'DB_NAME') FROM RDB$DATABASE",
                              "RDB$GET_CONTEXT is not accepted"},
        TRefusedStatementCase{"ServerProgram", "SELECT \"RDB$GET_CONTEXT\"('SYSTEM', 'CLIENT_PROCESS') FROM RDB$DATABASE",
                              "RDB$GET_CONTEXT is not accepted"},
        TRefusedStatementCase{"OwnTransaction",
                              "EXECUTE BLOCK AS BEGIN IN AUTONOMOUS TRANSACTION DO DELETE FROM DEMO_VALUES; END",
                              "autonomous transactions are not accepted"},
        TRefusedStatementCase{"TwoStatements", "SELECT 1 FROM RDB$DATABASE; DELETE FROM DEMO_VALUES", "Token unknown"}),
    [](const auto &info) { return info.param.Name; });

// A column's default may be set on the column itself or on its domain, and COALESCE prefers the
// column's own. The system tables give it as source text, so the expected value includes the word
// DEFAULT.
TEST_F(ServerTest, SystemTablesOfTheOwnDatabaseAreReadable)
{
    const Json::Value rows = Rows(QStringLiteral(
        "SELECT TRIM(rf.RDB$FIELD_NAME) AS FIELD_NAME, COALESCE(rf.RDB$DEFAULT_SOURCE, f.RDB$DEFAULT_SOURCE) AS DEFAULT_SOURCE "
        "FROM RDB$RELATION_FIELDS rf JOIN RDB$FIELDS f ON rf.RDB$FIELD_SOURCE = f.RDB$FIELD_NAME "
        "WHERE rf.RDB$RELATION_NAME = 'HB_USERS' AND rf.RDB$FIELD_NAME = 'ROLE_ID'"));
    ASSERT_EQ(rows.Count(), 1);
    EXPECT_EQ(rows[0].Find("DEFAULT_SOURCE")->AsString(), QStringLiteral("DEFAULT 1"));
}

TEST_F(ServerTest, LoginProceduresAnswerForTheDemoData)
{
    // The lookup gets the salted hash of the code, not the code itself, and runs with the system
    // database's token.
    const TResponse firm = Client.PostJson(
        "/api/query", QueryBody(kSystem, QStringLiteral("SELECT * FROM PRC_GET_FIRM_INFO_2('%1')").arg(
                                             DataServer::SaltedMd5(QStringLiteral("11112222"), TestCredentials().LoginSalt))),
        SystemToken);
    ASSERT_TRUE(firm.Success()) << firm.Error().toStdString();
    EXPECT_EQ(DataText(firm.Text()), QByteArray("[{\"ACCOUNT_ID\":1,\"ACCOUNT_FIRMNAME\":\"Демо-типография\",\"RESULT\":\"OK\"}]"));

    const QString hash = DataServer::SaltedMd5(QStringLiteral("admin"), TestCredentials().LoginSalt);
    // The same hash is right for user 1 and gives no row for user 2, so a password counts only
    // together with its own user.
    EXPECT_EQ(DataText(Query(QStringLiteral("SELECT RESULT FROM PRC_GET_ACC_INFO_2('%1', 1)").arg(hash)).Text()),
              QByteArray("[{\"RESULT\":\"OK\"}]"));
    EXPECT_EQ(DataText(Query(QStringLiteral("SELECT RESULT FROM PRC_GET_ACC_INFO_2('%1', 2)").arg(hash)).Text()),
              QByteArray("[]"));
}

// An insert leaves one log entry with the table's name, the row's key and the kind I. The table's
// version is the id of its newest entry, so a client can see from one number whether a table has
// changed. The comparison holds because the insert above is the last write to DEMO_VALUES.
TEST_F(ServerTest, ChangeLogMovesTheTableVersion)
{
    ASSERT_TRUE(Query(QStringLiteral("INSERT INTO DEMO_VALUES (ID) VALUES (410)")).Success());
    const Json::Value logged = Rows(QStringLiteral(
        "SELECT ID FROM LOG_SQL WHERE TABLEID = 'DEMO_VALUES' AND FINDEX = 410 AND FTYPE = 'I'"));
    ASSERT_EQ(logged.Count(), 1);
    const Json::Value versions = Rows(QStringLiteral("SELECT LAST_VERSION FROM LOG_TABLE_VERSION WHERE TABLE_NAME = 'DEMO_VALUES'"));
    ASSERT_EQ(versions.Count(), 1);
    EXPECT_EQ(versions[0].Find("LAST_VERSION")->AsInt64(), logged[0].Find("ID")->AsInt64());
}

TEST_F(ServerTest, RowLimitIsReachedAndNotPassed)
{
    const TResponse atLimit = Query(CountingQuery(kMaxReplyRows));
    ASSERT_TRUE(atLimit.Success()) << atLimit.Error().toStdString();
    EXPECT_EQ(atLimit.Json().Find("data")->Count(), kMaxReplyRows);

    // One row too many fails the whole query instead of cutting the result short, so a client
    // never takes a part for the whole. The error names the limit.
    const TResponse pastLimit = Query(CountingQuery(kMaxReplyRows + 1));
    EXPECT_FALSE(pastLimit.Success());
    EXPECT_TRUE(pastLimit.Error().contains(QString::number(kMaxReplyRows))) << pastLimit.Error().toStdString();
}

// Seven rows in pages of three make the pages 1 to 3, 4 to 6 and 7. Page 3 therefore holds a
// single row, and the totals describe the whole result and not just this page.
TEST_F(ServerTest, PagedQueryGivesOnePageAndTheTotals)
{
    Json::Value body = QueryBody(kFirm, CountingQuery(7));
    body.Add("page", 3);
    body.Add("pageSize", 3);
    const TResponse response = Client.PostJson("/api/query/paged", body, FirmToken);
    ASSERT_TRUE(response.Success()) << response.Error().toStdString();
    const Json::Value reply = response.Json();
    EXPECT_EQ(Json::Write(*reply.Find("data")), QByteArray("[{\"N\":7}]"));
    EXPECT_EQ(Json::Write(*reply.Find("pagination")),
              QByteArray("{\"page\":3,\"pageSize\":3,\"totalRows\":7,\"totalPages\":3,\"hasNext\":false,\"hasPrev\":true}"));
}

struct TPageCase {
    const char *Name;
    qint64 Page;
    qint64 PageSize;
    bool Success;
};

class PageBoundsTest : public ServerTest, public ::testing::WithParamInterface<TPageCase> {};

TEST_P(PageBoundsTest, PageAndSizeStayInBounds)
{
    Json::Value body = QueryBody(kFirm, CountingQuery(2));
    body.Add("page", GetParam().Page);
    body.Add("pageSize", GetParam().PageSize);
    EXPECT_EQ(Client.PostJson("/api/query/paged", body, FirmToken).Success(), GetParam().Success);
}

// Pages count from 1 and a page holds from 1 row up to the limit. A page beyond the end is a
// success and not an error: with two rows, page 5 of size 10 would begin at row 41.
INSTANTIATE_TEST_SUITE_P(Cases, PageBoundsTest,
                         ::testing::Values(TPageCase{"LargestPage", 1, kMaxPageSize, true},
                                           TPageCase{"PageTooLarge", 1, kMaxPageSize + 1, false},
                                           TPageCase{"EmptyPage", 1, 0, false},
                                           TPageCase{"PageZero", 0, 10, false},
                                           TPageCase{"PastTheEnd", 5, 10, true}),
                         [](const auto &info) { return info.param.Name; });

TEST_F(ServerTest, PagedQueryMustBeASelect)
{
    Json::Value body = QueryBody(kFirm, QStringLiteral("DELETE FROM DEMO_VALUES WHERE ID = 1"));
    body.Add("page", 1);
    body.Add("pageSize", 10);
    const TResponse response = Client.PostJson("/api/query/paged", body, FirmToken);
    EXPECT_FALSE(response.Success());
    // The row is still there, so the delete was refused and not merely left without a page to
    // show.
    EXPECT_EQ(Count(QStringLiteral("ID = 1")), 1);
}

TEST_F(ServerTest, LargeReplyIsCompressedWhenDeflateIsAccepted)
{
    // Rows just past the threshold, and rows read in several pieces.
    for (const qint64 rows : {qint64(500), qint64(60000)}) {
        const QByteArray body = Json::Write(QueryBody(kFirm, CountingQuery(rows)));
        const TResponse compressed = Client.Post("/api/query", body, FirmToken, {{{"Accept-Encoding", "deflate, identity"}}});
        ASSERT_EQ(compressed.Status, 200) << rows;
        EXPECT_EQ(compressed.Header("content-encoding"), "deflate") << rows;
        ASSERT_GE(compressed.Body.size(), 2) << rows;
        // 0x78 is the first byte of a zlib stream with the usual window size. It shows that
        // "deflate" here means data with the zlib wrapper and not a bare deflate stream.
        EXPECT_EQ(static_cast<unsigned char>(compressed.Body[0]), 0x78) << rows;
        EXPECT_TRUE(compressed.Success()) << rows;
        EXPECT_LT(compressed.Body.size(), compressed.Text().size()) << rows;

        // The same request without Accept-Encoding must come back uncompressed, as a client that
        // does not offer deflate may be unable to read it.
        const TResponse plain = Client.Post("/api/query", body, FirmToken);
        EXPECT_TRUE(plain.Header("content-encoding").isEmpty()) << rows;
        // Only the rows are compared, because the statement's time may differ between the two
        // replies.
        EXPECT_EQ(DataText(plain.Text()), DataText(compressed.Text())) << rows;
    }
}

// The reply with its one varying member, the statement's time, set to 0.
QByteArray WithoutTiming(QByteArray reply)
{
    const qsizetype at = reply.indexOf("\"executionTimeMs\":");
    // A reply without the member, such as an error, is returned as it came.
    if (at < 0)
        return reply;
    // sizeof also counts the literal's closing zero byte, so 1 is taken off to land on the first
    // digit.
    const qsizetype digits = at + qsizetype(sizeof "\"executionTimeMs\":") - 1;
    qsizetype end = digits;
    // Finds the end of the number, so times of different length come out equal: 7 and 128 both
    // become 0.
    while (end < reply.size() && reply[end] >= '0' && reply[end] <= '9')
        ++end;
    return reply.replace(digits, end - digits, "0");
}

// Compressed replies of every size, from below the compression threshold to many pieces, inflate
// with plain zlib to exactly the bytes of the reply sent uncompressed: Cyrillic, quotes, nulls and
// blobs, through the rows written in batches and through the value path that blobs take.
TEST_F(ServerTest, CompressedRepliesOfEverySizeInflateToThePlainReply)
{
    // Every third S is null, and the others hold quotes to be escaped and Cyrillic letters of two
    // bytes. A fault at the border between two pieces would show up in such text.
    const QString plainColumns = QStringLiteral(
        "EXECUTE BLOCK RETURNS (N INTEGER, S VARCHAR(40) CHARACTER SET UTF8, P NUMERIC(15,2), D DOUBLE PRECISION) AS "
        "BEGIN N = 0; WHILE (N < %1) DO BEGIN N = N + 1; "
        "S = CASE WHEN MOD(N, 3) = 0 THEN NULL ELSE 'Заказ \"' || N || '\" ё' END; P = N * 1.25; D = N / 7.0; "
        "SUSPEND; END END");
    // T is null in every fourth row and B in every second, so rows come with both blobs, with one
    // of them and with none.
    const QString blobColumns = QStringLiteral(
        "EXECUTE BLOCK RETURNS (N INTEGER, T BLOB SUB_TYPE TEXT CHARACTER SET UTF8, B BLOB SUB_TYPE BINARY) AS "
        "BEGIN N = 0; WHILE (N < %1) DO BEGIN N = N + 1; "
        "T = CASE WHEN MOD(N, 4) = 0 THEN NULL ELSE 'примечание ' || N END; "
        "B = CASE WHEN MOD(N, 2) = 0 THEN NULL ELSE x'00FF7F10' END; SUSPEND; END END");
    std::vector<qint64> counts{0, 1, 2, 5};
    // Going up row by row from 8 to 40 moves the reply's size in small steps, so replies fall
    // shortly before and shortly after the point where compression begins.
    for (qint64 rows = 8; rows <= 40; ++rows)
        counts.push_back(rows);
    counts.insert(counts.end(), {500, 3000});
    int compressedReplies = 0;
    int plainReplies = 0;
    for (const QString *columns : {&plainColumns, &blobColumns}) {
        std::vector<qint64> sizes = counts;
        // Several pieces deflated on other threads.
        if (columns == &plainColumns)
            sizes.push_back(40000);
        for (const qint64 rows : sizes) {
            SCOPED_TRACE(rows);
            const QByteArray body = Json::Write(QueryBody(kFirm, columns->arg(rows)));
            // The uncompressed reply is the reference. The same body is then sent again with
            // Accept-Encoding, so encoding and timing are the only expected differences.
            const TResponse plain = Client.Post("/api/query", body, FirmToken);
            ASSERT_EQ(plain.Status, 200);
            ASSERT_TRUE(plain.Success()) << plain.Error().toStdString();
            ASSERT_TRUE(plain.Header("content-encoding").isEmpty());
            const TResponse reply = Client.Post("/api/query", body, FirmToken, {{{"Accept-Encoding", "deflate, identity"}}});
            ASSERT_EQ(reply.Status, 200);
            QByteArray received = reply.Body;
            if (reply.Header("content-encoding") == "deflate") {
                ++compressedReplies;
                // Slightly larger than the plain reply, because the time in the compressed one may
                // have more digits. uncompress fails if the result does not fit.
                QByteArray inflated(plain.Body.size() + 64, Qt::Uninitialized);
                // Holds the buffer's size on the way in and the inflated length on the way out,
                // which is why the result is cut to it afterwards.
                uLongf length = static_cast<uLongf>(inflated.size());
                ASSERT_EQ(uncompress(reinterpret_cast<Bytef *>(inflated.data()), &length,
                                     reinterpret_cast<const Bytef *>(reply.Body.constData()), static_cast<uLong>(reply.Body.size())),
                          Z_OK);
                received = inflated.left(static_cast<qsizetype>(length));
            } else {
                ++plainReplies;
                // A reply may stay plain although deflate was offered, but only near or below the
                // threshold; the check allows 200 bytes above it.
                EXPECT_LE(reply.Body.size(), DataServer::kCompressionThresholdBytes + 200);
            }
            EXPECT_EQ(WithoutTiming(received), WithoutTiming(plain.Body));
        }
    }
    // Without these two counts the test would also pass if no reply had been compressed, or if
    // every one had been.
    EXPECT_GT(compressedReplies, 10);
    EXPECT_GT(plainReplies, 10);
}

TEST_F(ServerTest, SmallReplyStaysPlainWhenDeflateIsAccepted)
{
    const TResponse response = Client.Post("/api/query", Json::Write(QueryBody(kFirm, QStringLiteral("SELECT 1 AS A FROM RDB$DATABASE"))),
                                           FirmToken, {{{"Accept-Encoding", "deflate"}}});
    EXPECT_TRUE(response.Header("content-encoding").isEmpty());
    EXPECT_TRUE(response.Success());
}

struct TMalformedBodyCase {
    const char *Name;
    QByteArray Body;
    const char *ErrorPart;
};

class MalformedBodyTest : public ServerTest, public ::testing::WithParamInterface<TMalformedBodyCase> {};

TEST_P(MalformedBodyTest, GetsAClearErrorAndChangesNothing)
{
    const TResponse response = Client.Post("/api/query", GetParam().Body, FirmToken);
    // Even a body that is not JSON is answered with 200 and an error text. Other status codes are
    // left to faults of the HTTP request.
    ASSERT_EQ(response.Status, 200) << Client.LastError().toStdString();
    EXPECT_FALSE(response.Success());
    EXPECT_TRUE(response.Error().contains(QLatin1String(GetParam().ErrorPart))) << response.Error().toStdString();
    // Most of the bodies carry a DELETE without a condition. Had one of them run despite its
    // fault, row 1 would be gone.
    EXPECT_EQ(Count(QStringLiteral("ID = 1")), 1);
}

// InvalidUtf8 has the byte C3, which must be followed by a continuation byte, and 28 is none.
// TrailingGarbage is a complete object with one more letter after it, so reading must not stop at
// the closing brace. SqlEmpty sends a single blank, which counts as empty. TooDeep nests 600
// arrays to pass the parser's limit on depth.
INSTANTIATE_TEST_SUITE_P(
    Cases, MalformedBodyTest,
    ::testing::Values(
        TMalformedBodyCase{"Empty", "", "malformed JSON"},
        TMalformedBodyCase{"Truncated", "{\"sql\": \"DELETE FROM DEMO_VALUES", "malformed JSON"},
        TMalformedBodyCase{"TrailingGarbage", "{\"sql\": \"DELETE FROM DEMO_VALUES\", \"db\": \"0001\"} x", "malformed JSON"},
        TMalformedBodyCase{"InvalidUtf8", "{\"sql\": \"DELETE FROM DEMO_VALUES \xC3\x28\", \"db\": \"0001\"}", "malformed JSON"},
        TMalformedBodyCase{"TooDeep", "{\"sql\": \"x\", \"db\": \"0001\", \"params\": " + QByteArray(600, '[') + QByteArray(600, ']') + "}",
                           "malformed JSON"},
        TMalformedBodyCase{"NotAnObject", "[\"DELETE FROM DEMO_VALUES\"]", "must be a JSON object"},
        TMalformedBodyCase{"SqlNotAString", "{\"sql\": 1, \"db\": \"0001\"}", "member \"sql\" must be a string"},
        TMalformedBodyCase{"SqlMissing", "{\"db\": \"0001\"}", "member \"sql\" is missing"},
        TMalformedBodyCase{"SqlEmpty", "{\"sql\": \" \", \"db\": \"0001\"}", "member \"sql\" is empty"},
        TMalformedBodyCase{"DbMissing", "{\"sql\": \"DELETE FROM DEMO_VALUES\"}", "member \"db\" is missing"},
        TMalformedBodyCase{"DbNotAString", "{\"sql\": \"DELETE FROM DEMO_VALUES\", \"db\": 1}", "member \"db\" must be a string"},
        TMalformedBodyCase{"ParamsNotAnArray", "{\"sql\": \"DELETE FROM DEMO_VALUES\", \"db\": \"0001\", \"params\": {}}",
                           "member \"params\" must be an array"},
        TMalformedBodyCase{"UserIdNotAnInteger", "{\"sql\": \"DELETE FROM DEMO_VALUES\", \"db\": \"0001\", \"userId\": 1.5}",
                           "member \"userId\" must be an integer"}),
    [](const auto &info) { return info.param.Name; });

TEST_F(ServerTest, BodyAtTheLimitIsReadAndOnePastIsRefused)
{
    const QByteArray head = "{\"sql\":\"SELECT 1 AS A FROM RDB$DATABASE\",\"db\":\"0001\",\"params\":[\"";
    const QByteArray tail = "\"]}";
    // The padding sits inside one parameter's text, so the body stays valid JSON at the exact
    // size: the limit less the head and the tail.
    const QByteArray atLimit = head + QByteArray(kMaxRequestBodyBytes - head.size() - tail.size(), 'x') + tail;
    ASSERT_EQ(atLimit.size(), kMaxRequestBodyBytes);
    const TResponse read = Client.Post("/api/query", atLimit, FirmToken);
    ASSERT_EQ(read.Status, 200) << Client.LastError().toStdString();
    // The statement has no marker, so the complaint about one value proves that the whole body was
    // read and parsed. Running out of room would have given 413.
    EXPECT_TRUE(read.Error().contains(u"0 parameter markers but 1 values")) << read.Error().toStdString();

    const QByteArray pastLimit = head + QByteArray(kMaxRequestBodyBytes - head.size() - tail.size() + 1, 'x') + tail;
    const TResponse refused = Client.Post("/api/query", pastLimit, FirmToken);
    ASSERT_EQ(refused.Status, 413) << Client.LastError().toStdString();
    EXPECT_TRUE(refused.Error().contains(QString::number(kMaxRequestBodyBytes)));
}

// Announces 2^40 bytes, waits for permission to send and sends none. The refusal must come from
// the Content-Length alone, without waiting for the body.
TEST_F(ServerTest, OversizedBodyIsRefusedBeforeItIsSent)
{
    const TResponse refused = Client.Raw("POST /api/query HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: " +
                                         QByteArray::number(qint64(1) << 40) + "\r\n\r\n");
    EXPECT_EQ(refused.Status, 413);
}

// The limit covers the head without the blank line that ends it: the padded head is exactly at the
// limit, and the four closing bytes are added on top. One more p makes it 431.
TEST_F(ServerTest, HeadAtTheLimitIsReadAndOnePastIsRefused)
{
    const QByteArray start = "GET /api/health HTTP/1.1\r\nConnection: close\r\nX-Padding: ";
    const QByteArray atLimit = start + QByteArray(kMaxRequestHeaderBytes - start.size(), 'p');
    ASSERT_EQ(atLimit.size(), kMaxRequestHeaderBytes);
    EXPECT_EQ(Client.Raw(atLimit + "\r\n\r\n").Status, 200) << Client.LastError().toStdString();
    EXPECT_EQ(Client.Raw(atLimit + "p\r\n\r\n").Status, 431);
}

struct TMalformedRequestCase {
    const char *Name;
    QByteArray Request;
    int Status;
};

class MalformedRequestTest : public ServerTest, public ::testing::WithParamInterface<TMalformedRequestCase> {};

TEST_P(MalformedRequestTest, IsAnsweredWithItsStatus)
{
    const TResponse response = Client.Raw(GetParam().Request);
    EXPECT_EQ(response.Status, GetParam().Status) << Client.LastError().toStdString();
    EXPECT_FALSE(response.Success());
}

// A request that breaks the syntax gets 400. The two others are well formed but not served:
// HTTP/2.0 on the request line gives 505, and a chunked body gives 501. RelativeTarget differs
// from a good request only by the missing slash at the start of its path.
INSTANTIATE_TEST_SUITE_P(
    Cases, MalformedRequestTest,
    ::testing::Values(
        TMalformedRequestCase{"NoTarget", "GET\r\n\r\n", 400},
        TMalformedRequestCase{"RelativeTarget", "GET api/health HTTP/1.1\r\n\r\n", 400},
        TMalformedRequestCase{"UnknownVersion", "GET /api/health HTTP/2.0\r\n\r\n", 505},
        TMalformedRequestCase{"HeaderWithoutColon", "GET /api/health HTTP/1.1\r\nbroken\r\n\r\n", 400},
        TMalformedRequestCase{"NegativeLength", "POST /api/query HTTP/1.1\r\nContent-Length: -1\r\n\r\n", 400},
        TMalformedRequestCase{"TextLength", "POST /api/query HTTP/1.1\r\nContent-Length: ten\r\n\r\n", 400},
        TMalformedRequestCase{"ChunkedBody", "POST /api/query HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 501}),
    [](const auto &info) { return info.param.Name; });

// Three requests go out in a single write, and only the last asks for the connection to be closed.
// The server has to keep what it has read past the first request and answer the rest from it.
TEST_F(ServerTest, KeptAliveConnectionAnswersRequestsInTurn)
{
    const QByteArray health = "GET /api/health HTTP/1.1\r\nHost: x\r\n\r\n";
    const TResponse last = Client.Raw(health + health + "GET /api/health HTTP/1.1\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(last.Status, 200);
}

// The server sends each piece of a reply at once: none waits for the peer to acknowledge the
// one before (which a peer delays by tens of milliseconds).
TEST_F(ServerTest, RepliesLeaveWithoutWaitingForThePeersAcknowledgement)
{
    const std::unique_ptr<QTcpSocket> socket = OpenConnection(SharedServer().Port());
    ASSERT_TRUE(socket);
    ASSERT_TRUE(WriteAll(*socket, KeptAlive("GET /api/health HTTP/1.1\r\nHost: x\r\n\r\n")));
    QString error;
    // Once the reply has been read, the server must have accepted the connection, so its end
    // exists when the descriptors are searched. The socket stays open for the same reason.
    ASSERT_EQ(ReadResponse(*socket, error).Status, 200) << error.toStdString();
    // The server runs in this process: its end of the connection is the socket whose peer is ours.
    std::vector<int> noDelay;
    // Each entry is named after a descriptor's number. QDir::System is needed because links to
    // sockets do not lead to ordinary files and would otherwise be left out.
    for (const QString &entry : QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        const int fd = entry.toInt();
        sockaddr_in local{}, peer{};
        socklen_t localSize = sizeof local, peerSize = sizeof peer;
        // A descriptor passes only if it is an IPv4 socket on the server's port whose peer has the
        // client's port. Files fail the first call, the listening socket has no peer, and the
        // client's own end has the two ports the other way round.
        if (::getsockname(fd, reinterpret_cast<sockaddr *>(&local), &localSize) != 0 || local.sin_family != AF_INET
            || ntohs(local.sin_port) != SharedServer().Port()
            || ::getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &peerSize) != 0
            || ntohs(peer.sin_port) != socket->localPort())
            continue;
        int value = 0;
        socklen_t valueSize = sizeof value;
        ASSERT_EQ(::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &value, &valueSize), 0);
        noDelay.push_back(value);
    }
    // Exactly one descriptor has to match, with the option switched on. An empty list fails as
    // well, so the test cannot pass by finding nothing.
    EXPECT_EQ(noDelay, std::vector<int>{1});
}

// Presence through the manager's and the administrator's sessions (each speaks for its own user
// only) and through a session without a logged-in user (online as nobody).
class PresenceServerTest : public ServerTest {
protected:
    // Hides the function of the same name in the base class, so that one has to be called here.
    // Without the call the firm and system tokens would stay empty and every test would stop in
    // SetUp. The guest token comes from a login to the database without a user.
    static void SetUpTestSuite()
    {
        ServerTest::SetUpTestSuite();
        GuestToken = LoginToken(THttpClient(SharedServer().Port()), kFirm);
        ManagerToken = UserToken(THttpClient(SharedServer().Port()), kFirm, kManager);
    }

    // A complete heartbeat that the server accepts from a session entitled to the name. Tests
    // change one thing at a time, so a refusal can be put down to that change.
    Json::Value Beat(const QString &user, const QString &db = QStringLiteral("0001")) const
    {
        Json::Value body = Json::Value::Object();
        body.Add("user", user);
        body.Add("db", db);
        body.Add("workstation", "WS-TEST");
        body.Add("appVersion", "2.0.1");
        return body;
    }

    // The pointer leads into the reply, which must outlive it. Called on a temporary, the result
    // may be used only within the same expression, as the tests below do. A reply without a list
    // gives nullptr, just as a user who is not online does.
    static const Json::Value *FindUser(const Json::Value &reply, const QString &user)
    {
        const Json::Value *list = reply.IsObject() ? reply.Find("onlineUsers") : nullptr;
        for (qsizetype i = 0; list && i < list->Count(); ++i) {
            if ((*list)[i].Find("userName")->AsString() == user)
                return &(*list)[i];
        }
        return nullptr;
    }

    static inline QByteArray GuestToken;
    static inline QByteArray ManagerToken;
    // Heartbeats give this longer form of the name, while a row in SERVER_MESSAGES names its user
    // by the part before the bracket.
    static inline const QString kManagerName = QStringLiteral("Менеджер (Менеджер)");
};

TEST_F(PresenceServerTest, HeartbeatWithTokenShowsTheUserOnline)
{
    const TResponse response = Client.PostJson("/api/heartbeat", Beat(kManagerName), ManagerToken);
    ASSERT_TRUE(response.Success()) << response.Error().toStdString();
    const Json::Value reply = response.Json();
    EXPECT_FALSE(reply.Find("serverShuttingDown")->AsBool());
    // Lower bounds, because sessions of other tests on the shared server may still count as
    // online.
    EXPECT_GE(reply.Find("onlineCount")->AsInt64(), 1);
    EXPECT_GE(reply.Find("totalOnline")->AsInt64(), reply.Find("onlineCount")->AsInt64());
    const Json::Value *user = FindUser(reply, kManagerName);
    ASSERT_TRUE(user);
    EXPECT_EQ(user->Find("ipAddress")->AsString(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(user->Find("appVersion")->AsString(), QStringLiteral("2.0.1"));
    // Nineteen characters is the length of a date and time down to the second, as in
    // 2024-03-05T14:30:15.
    EXPECT_EQ(user->Find("lastSeen")->AsString().size(), 19);
}

TEST_F(PresenceServerTest, HeartbeatWithoutValidTokenIsRefusedAndShowsNobody)
{
    struct TCase {
        const char *Name;
        QByteArray Token;
        QString Db;
    };
    // All three send the same heartbeat and differ in the token. The last token is genuine but
    // belongs to the other database.
    for (const TCase &c : {TCase{"Missing", {}, "0001"}, TCase{"Forged", QByteArray(64, 'f'), "0001"},
                           TCase{"OtherDatabase", SystemToken, "0001"}}) {
        const TResponse response = Client.PostJson("/api/heartbeat", Beat(QStringLiteral("Призрак"), c.Db), c.Token);
        EXPECT_FALSE(response.Success()) << c.Name;
    }
    // Asked with a good token, since the refused heartbeats themselves return no list that could
    // be searched.
    const Json::Value online = Client.Get("/api/online?db=0001", FirmToken).Json();
    EXPECT_FALSE(FindUser(online, QStringLiteral("Призрак")));
}

// The online list is for the logged-in users of its database; a session without a user is online
// under no name.
TEST_F(PresenceServerTest, OnlineListNeedsALoggedInUsersToken)
{
    const TResponse guest = Client.PostJson("/api/heartbeat", Beat(QStringLiteral("Борис")), GuestToken);
    ASSERT_TRUE(guest.Success()) << guest.Error().toStdString();
    // The guest's heartbeat is accepted but brings back an empty list, so it does not reveal who
    // is online.
    EXPECT_EQ(guest.Json().Find("onlineUsers")->Count(), 0);
    ASSERT_TRUE(Client.PostJson("/api/heartbeat", Beat(kManagerName), ManagerToken).Success());

    const Json::Value holder = Client.Get("/api/online?db=0001", FirmToken).Json();
    EXPECT_FALSE(FindUser(holder, QStringLiteral("Борис")));
    ASSERT_TRUE(FindUser(holder, kManagerName));
    EXPECT_TRUE(FindUser(holder, kManagerName)->Contains("ipAddress"));

    // Refused in turn: no token, a database login without a user, a token of the other database,
    // and a path in place of a database code.
    EXPECT_FALSE(Client.Get("/api/online?db=0001").Success());
    EXPECT_FALSE(Client.Get("/api/online?db=0001", GuestToken).Success());
    EXPECT_FALSE(Client.Get("/api/online?db=0001", SystemToken).Success());
    EXPECT_FALSE(Client.Get("/api/online?db=../COMM", FirmToken).Success());
}

TEST_F(PresenceServerTest, DisconnectTakesOnlyTheSessionsOwnWorkstationOffline)
{
    ASSERT_TRUE(Client.PostJson("/api/heartbeat", Beat(kManagerName), ManagerToken).Success());
    Json::Value leave = Json::Value::Object();
    leave.Add("user", kManagerName);
    leave.Add("db", kFirm);
    leave.Add("workstation", "WS-TEST");
    EXPECT_FALSE(Client.PostJson("/api/disconnect", leave).Success());
    // Another session, even of the same user, cannot take it offline.
    EXPECT_FALSE(Client.PostJson("/api/disconnect", leave, UserToken(Client, kFirm, kManager)).Success());
    // Checked between the refusals and the accepted call, so it is clear which of them took the
    // user offline.
    EXPECT_TRUE(FindUser(Client.Get("/api/online?db=0001", FirmToken).Json(), kManagerName));
    EXPECT_TRUE(Client.PostJson("/api/disconnect", leave, ManagerToken).Success());
    EXPECT_FALSE(FindUser(Client.Get("/api/online?db=0001", FirmToken).Json(), kManagerName));
}

TEST_F(PresenceServerTest, LoggedInSessionSpeaksOnlyForItsUser)
{
    const TResponse own = Client.PostJson("/api/heartbeat", Beat(QStringLiteral("Администратор (Администратор)")), FirmToken);
    EXPECT_TRUE(own.Success()) << own.Error().toStdString();
    // Another user's full name, the same name without the bracket, and a text that is no user at
    // all. The error tells whom the session may speak for.
    for (const char *other : {"Менеджер (Менеджер)", "Менеджер", "Connecting..."}) {
        const TResponse response = Client.PostJson("/api/heartbeat", Beat(QString::fromUtf8(other)), FirmToken);
        EXPECT_FALSE(response.Success()) << other;
        EXPECT_TRUE(response.Error().contains(u"speaks for Администратор only")) << response.Error().toStdString();
    }
    EXPECT_FALSE(FindUser(Client.Get("/api/online?db=0001", FirmToken).Json(), QStringLiteral("Connecting...")));
}

TEST_F(PresenceServerTest, HeartbeatFieldsUpToTheLimitAreTakenAndLongerOnesRefused)
{
    for (const char *member : {"user", "workstation", "appVersion", "customData"}) {
        SCOPED_TRACE(member);
        // Sent with the guest's token: a logged-in session may give only its own user's name, so
        // an overlong "user" would be refused there for another reason.
        Json::Value atLimit = Beat(QStringLiteral("Поля"));
        Json::Value pastLimit = Beat(QStringLiteral("Поля"));
        const QString name = QString::fromLatin1(member);
        // The limit counts characters and not bytes, since this letter takes two bytes in UTF-8
        // and the full number of them is accepted. "customData" is not in the basic heartbeat and
        // is added by Set.
        atLimit.Set(name, QString(DataServer::kMaxHeartbeatFieldLength, u'ж'));
        pastLimit.Set(name, QString(DataServer::kMaxHeartbeatFieldLength + 1, u'ж'));
        EXPECT_TRUE(Client.PostJson("/api/heartbeat", atLimit, GuestToken).Success());
        const TResponse refused = Client.PostJson("/api/heartbeat", pastLimit, GuestToken);
        EXPECT_FALSE(refused.Success());
        EXPECT_TRUE(refused.Error().contains(QString::number(DataServer::kMaxHeartbeatFieldLength))) << refused.Error().toStdString();
    }
}

TEST_F(PresenceServerTest, BroadcastComesWithEveryHeartbeatUntilAnotherReplacesIt)
{
    // Any heartbeat brings the broadcast, so the guest's session is enough to watch it.
    const auto broadcast = [&] {
        return Client.PostJson("/api/heartbeat", Beat(QStringLiteral("Глеб")), GuestToken).Json().Find("broadcastMessage")->AsString();
    };
    // The table is on the shared server and may hold rows from elsewhere, so the test begins with
    // none. It clears the table again at the end, or later heartbeats would keep carrying the
    // text.
    ASSERT_TRUE(Query(QStringLiteral("DELETE FROM SERVER_BROADCASTS")).Success());
    EXPECT_EQ(broadcast(), QString());
    ASSERT_TRUE(Query(QStringLiteral("INSERT INTO SERVER_BROADCASTS (MESSAGE_TEXT) VALUES (?)"),
                      Array({"Сервер будет перезапущен"})).Success());
    EXPECT_EQ(broadcast(), QStringLiteral("Сервер будет перезапущен"));
    // The second heartbeat gets the same text: reading a broadcast does not use it up, unlike a
    // personal message.
    EXPECT_EQ(broadcast(), QStringLiteral("Сервер будет перезапущен"));
    ASSERT_TRUE(Query(QStringLiteral("INSERT INTO SERVER_BROADCASTS (MESSAGE_TEXT) VALUES ('later')")).Success());
    // The newer row wins although the older one is still in the table.
    EXPECT_EQ(broadcast(), QStringLiteral("later"));
    ASSERT_TRUE(Query(QStringLiteral("DELETE FROM SERVER_BROADCASTS")).Success());
    EXPECT_EQ(broadcast(), QString());
}

TEST_F(PresenceServerTest, PersonalMessageGoesOnceToItsLoggedInUserOnly)
{
    // Two messages wait for the same user before the first heartbeat, so their order of delivery
    // can be seen.
    for (const char *text : {"first", "second"}) {
        ASSERT_TRUE(Query(QStringLiteral("INSERT INTO SERVER_MESSAGES (USER_NAME, MESSAGE_TEXT) VALUES (?, ?)"),
                          Array({"Администратор", text})).Success());
    }
    const auto personal = [&](const QByteArray &token, const QString &user) {
        return Client.PostJson("/api/heartbeat", Beat(user), token).Json().Find("personalMessage")->AsString();
    };
    // A session without a logged-in user cannot take another user's message by naming that user.
    EXPECT_EQ(personal(GuestToken, QStringLiteral("Администратор")), QString());
    const QString self = QStringLiteral("Администратор (Администратор)");
    // One heartbeat takes one message, the oldest first, and the third finds nothing left. That
    // the first one is still here also shows that the guest's attempt did not use it up.
    EXPECT_EQ(personal(FirmToken, self), QStringLiteral("first"));
    EXPECT_EQ(personal(FirmToken, self), QStringLiteral("second"));
    EXPECT_EQ(personal(FirmToken, self), QString());
    // Delivered messages stay in the table with the time of delivery. The count of 2 shows that
    // each was marked, which is what keeps it from being sent again.
    const Json::Value rows = Rows(QStringLiteral(
        "SELECT COUNT(*) AS C FROM SERVER_MESSAGES WHERE USER_NAME = 'Администратор' AND DELIVERED_AT IS NOT NULL"));
    EXPECT_EQ(rows[0].Find("C")->AsInt64(), 2);
}

} // namespace
} // namespace DataServerTests
