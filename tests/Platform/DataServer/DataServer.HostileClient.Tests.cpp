// A hostile client against the real server, second round: the throttled and the server's own
// procedures under other spellings, sessions without a logged-in user, heartbeats behind row locks,
// read marks and presence of other sessions, client-chosen authors, and peers that trickle bytes.
#include "TestServer.h"

#include "Platform/DataServer/DataServer.BatchReplies.h"
#include "Platform/DataServer/DataServer.Http.h"
#include "Platform/DataServer/DataServer.LoginThrottle.h"
#include "Platform/DataServer/DataServer.Sessions.h"
#include "Platform/Json/Json.Parser.h"
#include "Platform/Json/Json.Writer.h"
#include "Platform/Threading/Threading.Stopwatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace DataServerTests {
namespace {

const QString kFirm = QStringLiteral("0001");
const QString kSystem = QStringLiteral("COMM");

Json::Value Body(const QString &dbCode, std::initializer_list<std::pair<const char *, Json::Value>> members)
{
    Json::Value body = Json::Value::Object();
    body.Add("db", dbCode);
    for (const auto &[name, value] : members)
        body.Add(name, value);
    return body;
}

Json::Value Statements(const QStringList &statements)
{
    Json::Value list = Json::Value::Array();
    for (const QString &statement : statements)
        list.Add(statement);
    return list;
}

// ---- The throttled procedures, however they are written ----

// The throttle's first delay, shortened: the cases check that the delay applies, not its length.
constexpr qint64 kThrottleDelayMs = 250;

// The cases count the log's lines, so none is held back.
void ShortenThrottle(DataServer::TServerOptions &options)
{
    options.LoginLimits.FirstDelayMs = kThrottleDelayMs;
    options.LogLimits.LinesPerWindow = 1000;
}

struct TSpellingCase {
    const char *Name;
    // The request body's "sql" member as JSON text, %1 the hash and %2 the user id.
    const char *SqlJson;
};

// Every spelling the engine runs is recognised as the password check: slowed after a few failures
// on one connection and logged, as the plain one is.
TEST(ThrottledProcedures, EverySpellingOfThePasswordCheckIsSlowedAndLogged)
{
    const TSpellingCase cases[] = {
        {"LowerCase", R"x("select * from prc_get_acc_info_2('%1', %2)")x"},
        {"Quoted", R"x("SELECT * FROM \"PRC_GET_ACC_INFO_2\"('%1', %2)")x"},
        {"QuotedWithBlanks", R"x("SELECT * FROM \"PRC_GET_ACC_INFO_2  \"('%1', %2)")x"},
        {"JsonEscaped", R"x("SELECT * FROM \u0050RC_GET_\u0061CC_INFO_2('%1', %2)")x"},
        {"Commented", R"x("SELECT /* x */ * FROM Prc_Get_Acc_Info_2 /* y */ ('%1', %2) -- z")x"},
    };
    TLogCapture log;
    TOwnServer server(ShortenThrottle);
    ASSERT_TRUE(server.Started);
    const THttpClient client(server.Port());
    const QByteArray token = LoginToken(client, kFirm);
    ASSERT_FALSE(token.isEmpty());
    const QString wrong = PasswordHash(QStringLiteral("wrong guess"));
    // One user per spelling, so each starts with its free failures; the address's stay below its own.
    qint64 user = 1;
    for (const TSpellingCase &spelling : cases) {
        SCOPED_TRACE(spelling.Name);
        const QByteArray body = "{\"db\":\"0001\",\"sql\":" + QString::fromLatin1(spelling.SqlJson).arg(wrong).arg(user).toUtf8() + "}";
        TKeptConnection connection(server.Port());
        ASSERT_TRUE(connection.IsOpen());
        qint64 lastMs = 0;
        for (int i = 0; i <= DataServer::kFreeLoginFailures; ++i) {
            const auto stopwatch = Threading::TStopwatch::StartNew();
            const TResponse response = connection.Post("/api/query", body, token);
            lastMs = stopwatch.ElapsedMilliseconds();
            ASSERT_TRUE(response.Success()) << response.Error().toStdString();
            EXPECT_EQ(response.Json().Find("data")->Count(), 0);
        }
        EXPECT_GE(lastMs, kThrottleDelayMs - 50);
        EXPECT_EQ(log.Lines().filter(QStringLiteral("failed password check of user %1 of database 0001").arg(user)).size(),
                  DataServer::kFreeLoginFailures + 1);
        ++user;
    }
}

// Inside a batch or another statement the check does not run at all, however it is written, and
// the refusal is logged.
TEST(ThrottledProcedures, ABatchOfPasswordChecksIsRefusedWhole)
{
    TLogCapture log;
    TOwnServer server;
    ASSERT_TRUE(server.Started);
    const THttpClient client(server.Port());
    const QByteArray token = UserToken(client, kFirm);
    ASSERT_FALSE(token.isEmpty());
    QStringList guesses;
    for (int i = 0; i < 50; ++i)
        guesses << QStringLiteral("SELECT * FROM \"PRC_GET_ACC_INFO_2\"('%1', 2)").arg(PasswordHash(QString::number(1000 + i)));
    const TResponse batch = client.PostJson("/api/batch", Body(kFirm, {{"statements", Statements(guesses)}}), token);
    EXPECT_FALSE(batch.Success());
    EXPECT_TRUE(batch.Error().contains(u"is called only as")) << batch.Error().toStdString();
    const TResponse nested = client.PostJson(
        "/api/query",
        QueryBody(kFirm, QStringLiteral("SELECT RESULT FROM RDB$DATABASE CROSS JOIN \"prc_get_acc_info_2\"('%1', 2)")
                             .arg(PasswordHash(QStringLiteral("1234")))),
        token);
    EXPECT_FALSE(nested.Success());
    EXPECT_GE(log.Lines().filter(QStringLiteral("refused a statement naming PRC_GET_ACC_INFO_2")).size(), 2);
}

// The authorization code lookup of the system database is throttled and logged like a login.
TEST(ThrottledProcedures, AuthorizationCodeGuessesAreSlowedAndLogged)
{
    TLogCapture log;
    TOwnServer server(ShortenThrottle);
    ASSERT_TRUE(server.Started);
    const THttpClient client(server.Port());
    const QByteArray token = LoginToken(client, kSystem);
    ASSERT_FALSE(token.isEmpty());
    qint64 lastMs = 0;
    for (int i = 0; i <= DataServer::kFreeLoginFailures; ++i) {
        const QString sql = QStringLiteral("SELECT * FROM \"PRC_GET_FIRM_INFO_2\"('%1')").arg(PasswordHash(QString::number(5000 + i)));
        const auto stopwatch = Threading::TStopwatch::StartNew();
        const TResponse response = client.PostJson("/api/query", QueryBody(kSystem, sql), token);
        lastMs = stopwatch.ElapsedMilliseconds();
        ASSERT_TRUE(response.Success()) << response.Error().toStdString();
        EXPECT_EQ(response.Json().Find("data")->Count(), 0);
    }
    EXPECT_GE(lastMs, kThrottleDelayMs - 50);
    EXPECT_EQ(log.Lines().filter(QStringLiteral("failed authorization code lookup from 127.0.0.1")).size(),
              DataServer::kFreeLoginFailures + 1);
    // The demo account's code is still found, in the client's own form.
    const TResponse found = client.PostJson(
        "/api/query", QueryBody(kSystem, QStringLiteral("SELECT * FROM PRC_GET_FIRM_INFO_2(?)"), JsonArray({PasswordHash(QStringLiteral("11112222"))})),
        token);
    ASSERT_TRUE(found.Success()) << found.Error().toStdString();
    ASSERT_EQ(found.Json().Find("data")->Count(), 1);
    EXPECT_EQ(found.Json().Find("data")->At(0).Find("RESULT")->AsString(), QStringLiteral("OK"));
    const TResponse batch = client.PostJson(
        "/api/batch", Body(kSystem, {{"statements", Statements({QStringLiteral("SELECT * FROM prc_get_firm_info_2('x')")})}}), token);
    EXPECT_FALSE(batch.Success());
}

// ---- The server's own procedures ----

class ServerProcedureTest : public ::testing::TestWithParam<const char *> {};

// A client cannot plant or read a kept reply under any spelling of their names.
TEST_P(ServerProcedureTest, IsRefusedHoweverItIsNamed)
{
    const TFirmSession admin;
    ASSERT_TRUE(admin.IsOpen());
    const QString sql = QString::fromUtf8(GetParam()).arg(QString(64, u'a'));
    const TResponse query = admin.Query(sql);
    EXPECT_FALSE(query.Success());
    EXPECT_TRUE(query.Error().contains(u"is the server's own")) << query.Error().toStdString();
    const TResponse batch = admin.Post("/api/batch", Body(kFirm, {{"statements", Statements({sql})}}));
    EXPECT_FALSE(batch.Success());
    EXPECT_TRUE(batch.Error().contains(u"is the server's own")) << batch.Error().toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ServerProcedureTest,
    ::testing::Values("EXECUTE PROCEDURE \"BATCH_REPLY_KEEP\"('%1', 'me', '%1', 'eA==', 1000)",
                      "EXECUTE PROCEDURE \"BATCH_REPLY_KEEP \"('%1', 'me', '%1', 'eA==', 1000)",
                      "execute procedure batch_reply_keep('%1', 'me', '%1', 'eA==', 1000)",
                      "SELECT * FROM \"BATCH_REPLY_FIND\"('%1')",
                      "INSERT INTO \"batch_reply_inbox\" (BATCH_KEY, OWNER_KEY, FINGERPRINT, KEEP_COUNT) VALUES ('%1', 'me', '%1', 1)",
                      "SELECT 1 FROM RDB$DATABASE WHERE EXISTS (SELECT * FROM \"batch_reply_find\"('%1'))"));

// The lookup of kept replies is the administrator's: the account has no right to run it.
TEST(ServerProcedures, TheAccountMayNotRunTheLookupOfKeptReplies)
{
    const TFirmSession admin;
    EXPECT_EQ(admin.Number(QStringLiteral("SELECT COUNT(*) FROM RDB$USER_PRIVILEGES "
                                          "WHERE RDB$RELATION_NAME = 'BATCH_REPLY_FIND' AND RDB$USER = 'DB0001'")),
              0);
}

// ---- Sessions without a logged-in user ----

struct TBeforeLoginCase {
    const char *Name;
    const char *Path;
    // The request's own members; "db" is added.
    const char *BodyJson;
};

class BeforeLoginTest : public ::testing::TestWithParam<TBeforeLoginCase> {};

// A firm session with only the database login changes nothing: no sequence moves, no document
// number goes, no reply is kept, no row is locked, and only the login's handbooks are read.
TEST_P(BeforeLoginTest, IsRefused)
{
    const TFirmSession anonymous(std::nullopt);
    const TFirmSession admin;
    ASSERT_TRUE(anonymous.IsOpen() && admin.IsOpen());
    const QString sequences = QStringLiteral("SELECT GEN_ID(GEN_WO_ORDERS_ID, 0) AS N FROM RDB$DATABASE");
    const qint64 before = admin.Number(sequences);
    Json::Value body;
    ASSERT_FALSE(Json::TryParse(QByteArray(GetParam().BodyJson), body).has_value());
    const TResponse response = anonymous.Post(GetParam().Path, body);
    EXPECT_FALSE(response.Success()) << response.Text().toStdString();
    EXPECT_TRUE(response.Error().contains(u"logged in") || response.Error().contains(u"must log in"))
        << response.Error().toStdString();
    EXPECT_EQ(admin.Number(sequences), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BeforeLoginTest,
    ::testing::Values(
        TBeforeLoginCase{"MoveASequence", "/api/query", R"x({"sql":"SELECT GEN_ID(GEN_WO_ORDERS_ID, -100) FROM RDB$DATABASE"})x"},
        TBeforeLoginCase{"NextValue", "/api/query", R"x({"sql":"SELECT NEXT VALUE FOR GEN_WO_ORDERS_ID FROM HB_USERS"})x"},
        TBeforeLoginCase{"TakeDocumentNumbers", "/api/query", R"x({"sql":"SELECT * FROM PRC_NEXT_DOC_NUM(1, 1)"})x"},
        TBeforeLoginCase{"LockRows", "/api/query", R"x({"sql":"SELECT * FROM HB_USERS WITH LOCK"})x"},
        TBeforeLoginCase{"LockForUpdate", "/api/query", R"x({"sql":"SELECT * FROM HB_USERS FOR UPDATE"})x"},
        TBeforeLoginCase{"ReadCustomers", "/api/query", R"x({"sql":"SELECT * FROM HB_CUSTOMERS"})x"},
        TBeforeLoginCase{"JoinCustomers", "/api/query", R"x({"sql":"SELECT * FROM HB_USERS, HB_CUSTOMERS"})x"},
        TBeforeLoginCase{"SubQuery", "/api/query", R"x({"sql":"SELECT * FROM HB_USERS WHERE ID IN (SELECT ID FROM HB_CUSTOMERS)"})x"},
        TBeforeLoginCase{"Union", "/api/query", R"x({"sql":"SELECT ID FROM HB_USERS UNION SELECT ID FROM HB_CUSTOMERS"})x"},
        TBeforeLoginCase{"Insert", "/api/query", R"x({"sql":"INSERT INTO SERVER_BROADCASTS (MESSAGE_TEXT) VALUES ('x')"})x"},
        TBeforeLoginCase{"ReadMark", "/api/query", R"x({"sql":"SELECT * FROM LOG_READ_MARK('r', 'HB_USERS', 999999)"})x"},
        TBeforeLoginCase{"Paged", "/api/query/paged", R"x({"sql":"SELECT * FROM HB_CUSTOMERS","page":1,"pageSize":10})x"},
        TBeforeLoginCase{"KeptBatch", "/api/batch", R"x({"statements":["SELECT 1 FROM RDB$DATABASE"],"batchId":"b-1"})x"},
        TBeforeLoginCase{"BatchSave", "/api/query", R"x({"sql":"SELECT O_RESULT FROM SP_WO_BATCH_SAVE('B|x')"})x"},
        TBeforeLoginCase{"OrderBundle", "/api/order-bundle", R"x({"orderIds":"1"})x"}),
    [](const auto &info) { return info.param.Name; });

// What the client reads before its user logs in still comes, and the password check binds the user.
TEST(BeforeLogin, TheLoginsReadsAndThePasswordCheckRun)
{
    const TFirmSession anonymous(std::nullopt);
    ASSERT_TRUE(anonymous.IsOpen());
    EXPECT_GT(anonymous.Rows(QStringLiteral("SELECT * FROM HB_USERS ORDER BY NAME")).Count(), 2);
    EXPECT_EQ(anonymous.Rows(QStringLiteral("SELECT * FROM HB_PRODUCTION_FOLDERS WHERE ID>0 AND DELETED=FALSE AND TYPE_ID=1")).IsArray(), true);
    EXPECT_EQ(anonymous.Rows(QStringLiteral("SELECT FIRST 1 APP_MAJOR, APP_MINOR, APP_RELEASE FROM DB_VERSION")).IsArray(), true);
    const TResponse check = anonymous.Query(QStringLiteral("SELECT * FROM PRC_GET_ACC_INFO_2(?, ?)"),
                                            JsonArray({PasswordHash(kManager.Password), kManager.Id}));
    ASSERT_TRUE(check.Success()) << check.Error().toStdString();
    EXPECT_GT(anonymous.Number(QStringLiteral("SELECT COUNT(*) FROM HB_CUSTOMERS")), 0);
}

// The reads the client's login makes before its user logs in (its first wave of handbooks and the
// database's version) all run on a session without a user.
TEST(BeforeLogin, TheClientsReadsBeforeItsLoginAllRun)
{
    const TFirmSession anonymous(std::nullopt);
    ASSERT_TRUE(anonymous.IsOpen());
    for (const char *sql : {
        "SELECT * FROM HB_ST_ALGORITHMS",
        "SELECT * FROM HB_ST_USERS_ROLES ORDER BY NAME",
        "SELECT * FROM HB_ST_UNITS",
        "SELECT * FROM HB_ST_ORDERS_STATUSES",
        "SELECT * FROM HB_ST_VAT_VALUES",
        "SELECT * FROM HB_ST_WORK_TYPES",
        "SELECT * FROM HB_ST_COMPONENT_TYPES",
        "SELECT * FROM HB_ST_ICONS ORDER BY NAME",
        // The settings but the mailbox's login and password (the client names all other columns).
        "SELECT ID, ORDERS_PATH, ROUND_ORDER_ID, MAIL_FROM, MAIL_SMTP_HOST, ADDED FROM HB_COMMON_SETTINGS",
        "SELECT * FROM HB_MAIL_HTML_TEMPL",
        "SELECT * FROM HB_ST_CURRENCIES",
        "SELECT * FROM HB_DELIVERY ORDER BY ID",
        "SELECT * FROM HB_PRINTAREA",
        "SELECT * FROM HB_LAYOUTS ORDER BY NAME",
        "SELECT * FROM HB_ST_DEVICE_TYPES WHERE ID>0 ORDER BY ID",
        "SELECT * FROM HB_ST_COLORS WHERE ID>0 ORDER BY ID",
        "SELECT * FROM HB_STORAGE_FOLDERS WHERE ID>0 ORDER BY NAME",
        "SELECT * FROM HB_STORAGE WHERE ID>0 ORDER BY NAME",
        "SELECT * FROM HB_PRODUCTION_FOLDERS WHERE ID>0 AND DELETED=FALSE AND TYPE_ID=1",
        "SELECT * FROM HB_PRODUCTION_FOLDERS WHERE ID>0 ORDER BY NAME",
        "SELECT * FROM HB_PRODUCTION WHERE ID>0 ORDER BY NAME",
        "SELECT * FROM HB_PRODUCTION_FORM ORDER BY ID",
        "SELECT * FROM HB_PRODUCTION_COMP ORDER BY ID",
        "SELECT * FROM HB_PRODUCTION_COMP_MAT ORDER BY ID",
        "SELECT * FROM HB_PRODUCTION_COMP_PREPR ORDER BY ID",
        "SELECT * FROM HB_PRODUCTION_COMP_POSTP ORDER BY ID",
        "SELECT * FROM HB_PRODUCTION_COMP_SUBCO ORDER BY ID",
        "SELECT * FROM HB_FORMATS ORDER BY NAME",
        "SELECT * FROM HB_DEVICES WHERE DELETED=FALSE ORDER BY NAME",
        "SELECT * FROM HB_ADDWORKS_FOLDERS",
        "SELECT * FROM HB_ADDWORKS",
        "SELECT * FROM HB_COMMON_BIND",
        "SELECT * FROM HB_USERS ORDER BY NAME",
        "SELECT * FROM HB_WAREHOUSES ORDER BY NAME",
        "SELECT * FROM HB_TAGS WHERE TABLE_ID=3 ORDER BY NAME",
        "SELECT * FROM HB_DISCOUNTS ORDER BY NAME",
        "SELECT FIRST 1 APP_MAJOR, APP_MINOR, APP_RELEASE FROM DB_VERSION",
        "SELECT 1 FROM RDB$DATABASE"}) {
        const TResponse response = anonymous.Query(QString::fromUtf8(sql));
        EXPECT_TRUE(response.Success()) << sql << ": " << response.Error().toStdString();
    }
}

// A user's batches, however many, push no other user's kept reply out: after a restart (whose
// upkeep prunes) a resent batch of the first user is still answered from its reply.
TEST(KeptReplies, AnotherUsersBatchesPushNoReplyOut)
{
    // A smaller budget per user than a real server's, so that a flood past it is quick.
    constexpr int kKeptPerUser = 20;
    const auto keepFew = [](DataServer::TServerOptions &options) { options.BatchRepliesKeptPerUser = kKeptPerUser; };
    const QString text = QStringLiteral("kept-%1").arg(QDateTime::currentMSecsSinceEpoch());
    const Json::Value body = Body(kFirm, {{"statements", Statements({QStringLiteral(
                                             "INSERT INTO DEMO_VALUES (ID, V_VARCHAR) VALUES (-1, '%1')").arg(text)})},
                                          {"batchId", text}});
    QByteArray firstReply;
    {
        TOwnServer server(keepFew);
        ASSERT_TRUE(server.Started);
        const TFirmSession admin(kAdministrator, server.Port());
        const TResponse first = admin.Post("/api/batch", body);
        ASSERT_TRUE(first.Success()) << first.Error().toStdString();
        firstReply = first.Text();
        // One more than a user's budget, from a few sessions of the manager at once.
        constexpr int kSenders = 4;
        std::atomic<int> next{0};
        std::atomic<int> failed{0};
        std::vector<std::thread> senders;
        for (int s = 0; s < kSenders; ++s) {
            senders.emplace_back([&] {
                const TFirmSession manager(kManager, server.Port());
                for (int i = next++; i <= kKeptPerUser; i = next++) {
                    const TResponse flood = manager.Post(
                        "/api/batch", Body(kFirm, {{"statements", Statements({QStringLiteral("SELECT 1 FROM RDB$DATABASE")})},
                                                   {"batchId", QStringLiteral("%1-flood-%2").arg(text).arg(i)}}));
                    if (!flood.Success())
                        ++failed;
                }
            });
        }
        for (std::thread &sender : senders)
            sender.join();
        ASSERT_EQ(failed, 0);
    }
    TOwnServer again(keepFew);
    ASSERT_TRUE(again.Started);
    // The upkeep of the start runs on a worker of its own.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const TFirmSession admin(kAdministrator, again.Port());
    EXPECT_EQ(admin.Post("/api/batch", body).Text(), firstReply);
    EXPECT_EQ(admin.Number(QStringLiteral("SELECT COUNT(*) FROM DEMO_VALUES WHERE V_VARCHAR = '%1'").arg(text)), 1);
}

// ---- Heartbeats behind row locks ----

QString UserName(const TFirmSession &session, qint64 id)
{
    const Json::Value rows = session.Rows(QStringLiteral("SELECT NAME FROM HB_USERS WHERE ID = %1").arg(id));
    return rows.Count() > 0 ? rows[0].Find("NAME")->AsString() : QString();
}

TResponse Beat(const TFirmSession &session, const QString &user, const QString &workstation = QStringLiteral("WS-1"))
{
    return session.Post("/api/heartbeat", Body(session.DbCode, {{"user", user}, {"workstation", workstation}}));
}

// A user's statement that holds the recipient's message row makes the heartbeat wait for nothing:
// it answers at once and delivers the message once the row is free.
TEST(HeartbeatLocks, AHeartbeatDoesNotWaitForAnotherTransactionsLock)
{
    // The lock outlasts the three heartbeats by far, so one that waited for it takes seconds more
    // than one that did not, on a loaded machine too.
    constexpr int kRunTimeMs = 15000;
    constexpr int kAnswerMs = 3000;
    TOwnServer server([](DataServer::TServerOptions &options) { options.MaxRunTimeMs = kRunTimeMs; });
    ASSERT_TRUE(server.Started);
    const TFirmSession admin(kAdministrator, server.Port());
    const TFirmSession manager(kManager, server.Port());
    const QString name = UserName(admin, kManager.Id);
    ASSERT_FALSE(name.isEmpty());
    const QString text = QStringLiteral("Зайдите в бухгалтерию %1").arg(QDateTime::currentMSecsSinceEpoch());
    ASSERT_TRUE(admin.Query(QStringLiteral("INSERT INTO SERVER_MESSAGES (USER_NAME, MESSAGE_TEXT) VALUES (?, ?)"),
                            JsonArray({name, text})).Success());
    // Holds the row until the run-time limit cancels it.
    std::unique_ptr<QTcpSocket> holder = OpenConnection(server.Port());
    ASSERT_NE(holder, nullptr);
    const QByteArray hold = Json::Write(QueryBody(kFirm, QStringLiteral(
        "EXECUTE BLOCK AS DECLARE N BIGINT = 0; BEGIN UPDATE SERVER_MESSAGES SET MESSAGE_TEXT = MESSAGE_TEXT "
        "WHERE DELIVERED_AT IS NULL; WHILE (N >= 0) DO N = N + 1; END")));
    const auto held = Threading::TStopwatch::StartNew();
    ASSERT_TRUE(WriteAll(*holder, PostRequest("/api/query", hold, admin.Token)));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    for (int i = 0; i < 3; ++i) {
        const auto stopwatch = Threading::TStopwatch::StartNew();
        const TResponse reply = Beat(manager, name);
        ASSERT_TRUE(reply.Success()) << reply.Error().toStdString();
        EXPECT_LT(stopwatch.ElapsedMilliseconds(), kAnswerMs) << "the heartbeat waited for the lock";
        EXPECT_EQ(reply.Json().Find("personalMessage")->AsString(), QString());
    }
    EXPECT_LT(held.ElapsedMilliseconds(), kRunTimeMs) << "the lock was gone before the heartbeats were checked";
    QString error;
    ReadResponse(*holder, error);
    // Older messages of the user, left by other cases, come first.
    QStringList delivered;
    for (int i = 0; i < 10 && !delivered.contains(text); ++i)
        delivered << Beat(manager, name).Json().Find("personalMessage")->AsString();
    EXPECT_TRUE(delivered.contains(text));
}

// ---- Read marks and the monitoring tables ----

class MonitoringTest : public ::testing::TestWithParam<const char *> {};

TEST_P(MonitoringTest, IsRefused)
{
    const TFirmSession admin;
    EXPECT_TRUE(admin.Refusal(QString::fromUtf8(GetParam())).contains(u"monitoring tables"));
    const TResponse batch = admin.Post("/api/batch", Body(kFirm, {{"statements", Statements({QString::fromUtf8(GetParam())})}}));
    EXPECT_TRUE(batch.Error().contains(u"monitoring tables")) << batch.Error().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Cases, MonitoringTest,
                         ::testing::Values("SELECT MON$SQL_TEXT FROM MON$STATEMENTS",
                                           "select * from \"MON$ATTACHMENTS\"",
                                           "SELECT MON$DATABASE_NAME FROM mon$database",
                                           "SELECT * FROM MON$CONTEXT_VARIABLES"));

// A reader id is its user's: another user reporting the same id moves a reader of their own.
TEST(ReadMarks, AnotherUsersMarkLeavesTheReaderAlone)
{
    const TFirmSession admin;
    const TFirmSession manager(kManager);
    const QString reader = QStringLiteral("reader-%1").arg(QDateTime::currentMSecsSinceEpoch());
    const QString mark = QStringLiteral("SELECT WAS_KNOWN FROM LOG_READ_MARK('%1', 'HB_USERS', %2)");
    auto known = [&](const TFirmSession &session, qint64 version) {
        const Json::Value rows = session.Rows(mark.arg(reader).arg(version));
        return rows.Count() == 1 && rows[0].Find("WAS_KNOWN")->AsBool();
    };
    EXPECT_FALSE(known(admin, 1));
    EXPECT_FALSE(known(manager, 999999)) << "the manager moved the administrator's reader";
    EXPECT_TRUE(known(admin, 2));
    EXPECT_TRUE(known(manager, 999999));
}

// A reader's mark is its session's: a second session of the same user reporting the same id moves
// a mark of its own, and a session logging in again finds the reader known.
TEST(ReadMarks, EachSessionOfAUserMovesItsOwnMark)
{
    const TFirmSession first;
    const QString reader = QStringLiteral("session-reader-%1").arg(QDateTime::currentMSecsSinceEpoch());
    const QString mark = QStringLiteral("SELECT WAS_KNOWN FROM LOG_READ_MARK('%1', 'HB_USERS', %2)");
    auto known = [&](const TFirmSession &session, qint64 version) {
        const Json::Value rows = session.Rows(mark.arg(reader).arg(version));
        return rows.Count() == 1 && rows[0].Find("WAS_KNOWN")->AsBool();
    };
    EXPECT_FALSE(known(first, 1));
    const TFirmSession second;
    EXPECT_TRUE(known(second, 999999));
    EXPECT_TRUE(known(first, 2));
    // No mark holds the log below the first session's: a session that read less was not held for.
    const TFirmSession third;
    EXPECT_FALSE(known(third, 1));
}

// ---- Presence ----

// A session without a logged-in user is not online under any name, and the online list is for
// the logged-in users of the database.
TEST(Presence, OnlyLoggedInUsersAreOnline)
{
    TOwnServer server;
    ASSERT_TRUE(server.Started);
    const TFirmSession anonymous(std::nullopt, server.Port());
    const TFirmSession admin(kAdministrator, server.Port());
    const QString name = UserName(admin, kAdministrator.Id);
    const TResponse fake = Beat(anonymous, QStringLiteral("Кто угодно"));
    ASSERT_TRUE(fake.Success()) << fake.Error().toStdString();
    EXPECT_EQ(fake.Json().Find("onlineUsers")->Count(), 0);
    ASSERT_TRUE(Beat(admin, name).Success());

    const THttpClient client(server.Port());
    EXPECT_FALSE(client.Get("/api/online?db=0001").Success());
    EXPECT_FALSE(client.Get("/api/online?db=0001", anonymous.Token).Success());
    const TResponse online = client.Get("/api/online?db=0001", admin.Token);
    ASSERT_TRUE(online.Success()) << online.Error().toStdString();
    const Json::Value users = *online.Json().Find("onlineUsers");
    ASSERT_EQ(users.Count(), 1);
    // With the role in brackets, as the server names it.
    EXPECT_TRUE(users[0].Find("userName")->AsString().startsWith(name.trimmed() + QStringLiteral(" (")))
        << users[0].Find("userName")->AsString().toStdString();
}

// ---- Authors ----

// A row's author is the session's user, whatever the client names.
TEST(Authors, TheServerSetsTheAuthorOfAMessage)
{
    const TFirmSession manager(kManager);
    const qint64 order = manager.Number(QStringLiteral("SELECT FIRST 1 ID FROM WO_ORDERS ORDER BY ID"));
    ASSERT_GT(order, 0);
    const Json::Value inserted = manager.Rows(QStringLiteral(
        "INSERT INTO WO_MESSAGES (ID, PARENT_ID, AUTHOR_ID, STR_MESSAGE) VALUES (-1, %1, %2, 'от чужого имени') "
        "RETURNING ID, AUTHOR_ID").arg(order).arg(kAdministrator.Id));
    ASSERT_EQ(inserted.Count(), 1);
    EXPECT_EQ(inserted[0].Find("AUTHOR_ID")->AsInt64(), kManager.Id);
    const qint64 id = inserted[0].Find("ID")->AsInt64();
    manager.Rows(QStringLiteral("UPDATE WO_MESSAGES SET AUTHOR_ID = %1 WHERE ID = %2").arg(kAdministrator.Id).arg(id));
    EXPECT_EQ(manager.Number(QStringLiteral("SELECT AUTHOR_ID FROM WO_MESSAGES WHERE ID = %1").arg(id)), kManager.Id);
}

// ---- The system database's batches ----

// A COMM batch with a batch id runs once and a repeat gets its reply.
TEST(SystemBatches, ABatchIdIsAnsweredOnTheSystemDatabase)
{
    const THttpClient client(SharedServer().Port());
    const QByteArray token = LoginToken(client, kSystem);
    ASSERT_FALSE(token.isEmpty());
    const QString workstation = QStringLiteral("WS-%1").arg(QDateTime::currentMSecsSinceEpoch());
    const Json::Value body = Body(kSystem, {{"statements", Statements({QStringLiteral(
                                               "INSERT INTO USER_LOGIN_LOG (DB_CODE, USER_ID, USER_NAME, LOGIN_TIME, WORKSTATION) "
                                               "VALUES ('0001', 1, 'a', CURRENT_TIMESTAMP, '%1')").arg(workstation)})},
                                            {"batchId", QStringLiteral("comm-%1").arg(workstation)}});
    const TResponse first = client.PostJson("/api/batch", body, token);
    ASSERT_EQ(first.Status, 200);
    ASSERT_TRUE(first.Success()) << first.Error().toStdString();
    const TResponse again = client.PostJson("/api/batch", body, token);
    EXPECT_EQ(again.Text(), first.Text());
    const TResponse count = client.PostJson(
        "/api/query", QueryBody(kSystem, QStringLiteral("SELECT COUNT(*) AS N FROM USER_LOGIN_LOG WHERE WORKSTATION = '%1'").arg(workstation)),
        token);
    EXPECT_EQ(count.Json().Find("data")->At(0).Find("N")->AsInt64(), 1);
}

// ---- Peers that trickle bytes ----

// Heads that announce the largest body and then trickle hold no room for it: logins, queries and
// heartbeats go on.
TEST(TrickledBodies, AnnouncedBodiesDoNotTakeTheBudget)
{
    TOwnServer server;
    ASSERT_TRUE(server.Started);
    const QByteArray head = "POST /api/query HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: "
                            + QByteArray::number(DataServer::kMaxRequestBodyBytes) + "\r\n\r\n{";
    std::vector<std::unique_ptr<QTcpSocket>> trickling;
    const qsizetype count = kTestAddressBodyBytes / DataServer::kMaxRequestBodyBytes + 4;
    for (qsizetype i = 0; i < count && i < DataServer::kMaxConnectionsPerAddress - 4; ++i) {
        trickling.push_back(OpenConnection(server.Port()));
        ASSERT_NE(trickling.back(), nullptr);
        ASSERT_TRUE(WriteAll(*trickling.back(), head));
    }
    for (auto &socket : trickling)
        ASSERT_TRUE(WriteAll(*socket, " "));
    const TFirmSession admin(kAdministrator, server.Port());
    ASSERT_TRUE(admin.IsOpen());
    EXPECT_EQ(admin.Number(QStringLiteral("SELECT 7 FROM RDB$DATABASE")), 7);
    EXPECT_TRUE(Beat(admin, UserName(admin, kAdministrator.Id)).Success());
}

// A refused request's drain ends by its deadline however the peer keeps sending.
TEST(TrickledBodies, TheDrainOfARefusedRequestHasADeadline)
{
    // A deadline shorter than a real server's, and far shorter than the peer keeps sending.
    constexpr int kDrainMs = 1000;
    TOwnServer server([](DataServer::TServerOptions &options) { options.RefusalDrainMs = kDrainMs; });
    ASSERT_TRUE(server.Started);
    std::unique_ptr<QTcpSocket> socket = OpenConnection(server.Port());
    ASSERT_NE(socket, nullptr);
    // Refused (413) from its length; the server then reads what the peer said it would send.
    ASSERT_TRUE(WriteAll(*socket, "POST /api/query HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: "
                                      + QByteArray::number(DataServer::kMaxRequestBodyBytes + 1) + "\r\n\r\n"));
    QString error;
    EXPECT_EQ(ReadResponse(*socket, error).Status, 413) << error.toStdString();
    const auto stopwatch = Threading::TStopwatch::StartNew();
    constexpr qint64 kLimitMs = 16000;
    while (socket->state() == QAbstractSocket::ConnectedState && stopwatch.ElapsedMilliseconds() < kLimitMs) {
        socket->write("x");
        socket->waitForBytesWritten(100);
        socket->waitForDisconnected(900);
    }
    EXPECT_NE(socket->state(), QAbstractSocket::ConnectedState) << "the drain went on while bytes came";
}

// Slow sockets that fill an address's places give them up to newcomers: health, logins and a
// logged-in user get through.
TEST(SlowSockets, TheyGiveTheirPlacesUpToNewcomers)
{
    TOwnServer server;
    ASSERT_TRUE(server.Started);
    std::vector<std::unique_ptr<QTcpSocket>> slow;
    for (int i = 0; i < DataServer::kMaxConnectionsPerAddress; ++i) {
        slow.push_back(OpenConnection(server.Port()));
        ASSERT_NE(slow.back(), nullptr);
        ASSERT_TRUE(WriteAll(*slow.back(), "P"));
    }
    // Until then their requests might still be on their way.
    std::this_thread::sleep_for(std::chrono::milliseconds(DataServer::kSlowPeerMs + 100));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(THttpClient(server.Port()).Get("/api/health").Status, 200) << i;
    const TFirmSession admin(kAdministrator, server.Port());
    ASSERT_TRUE(admin.IsOpen());
    EXPECT_EQ(admin.Number(QStringLiteral("SELECT 3 FROM RDB$DATABASE")), 3);
    int closed = 0;
    for (auto &socket : slow) {
        if (socket->state() != QAbstractSocket::ConnectedState || socket->waitForDisconnected(50))
            ++closed;
    }
    EXPECT_GT(closed, 0);
}

} // namespace
} // namespace DataServerTests
