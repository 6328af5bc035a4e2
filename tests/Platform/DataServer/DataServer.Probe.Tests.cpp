// A hostile client against the real server, fourth round: log lines keep their fields whatever a
// peer sends, guessing is limited per account, and a shop behind one address keeps working.
#include "TestServer.h"

#include "Platform/DataServer/DataServer.LogLimits.h"
#include "Platform/DataServer/DataServer.LoginThrottle.h"
#include "Platform/DataServer/DataServer.Server.h"
#include "Platform/Json/Json.Writer.h"
#include "Platform/Threading/Threading.Stopwatch.h"

#include <gtest/gtest.h>

#include <QLoggingCategory>
#include <QRegularExpression>

#include <atomic>
#include <thread>

namespace DataServerTests::Probe {
namespace {

using namespace Qt::StringLiterals;

const QString kFirm = QStringLiteral("0001");

// The server's info lines, which the tests' servers leave out, while it lives.
class TInfoLines {
public:
    TInfoLines() { QLoggingCategory::setFilterRules(QStringLiteral("velmora.dataserver*.info=true")); }
    ~TInfoLines() { QLoggingCategory::setFilterRules(QStringLiteral("velmora.dataserver*.info=false")); }
};

// ---- Log lines ----

struct TLogProbe {
    const char *Name;
    // The request as sent, from its own address.
    QByteArray Request;
    // What the request line quotes as the path.
    QByteArray Path;
    // A line that must be written as it stands, when not empty.
    QString Line;
};

QByteArray LoginRequest(const QByteArray &login)
{
    return PostRequest("/api/auth/login", "{\"login\":\"" + login + "\",\"password\":\"x\"}");
}

// Markers and control characters in a path, a login name or a header change no field of a line:
// the request line keeps its method, path, status, time and address, and the failed login names
// the login as sent.
TEST(LogLines, APeersTextLeavesEveryFieldInPlace)
{
    const TLogProbe probes[] = {
        {"path with escapes", "GET /api/x%01%02%03 HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n", "/api/x%01%02%03", {}},
        {"path with markers", "GET /api/%1%2%3%4%5%6%7%8%9 HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n",
         "/api/%1%2%3%4%5%6%7%8%9", {}},
        {"login name with markers", LoginRequest("%1%2\\u0001db0001%9"), "/api/auth/login",
         QStringLiteral("failed login %1%2?db0001%9 from ")},
        {"header with markers",
         PostRequest("/api/query", "{\"db\":\"0001\",\"sql\":\"SELECT 1 FROM RDB$DATABASE\"}", "%1%2%3%4%5",
                     THttpHeaders{{{"X-Note", "%1\x01%9"}}}),
         "/api/query", {}},
    };
    TOwnServer server;
    ASSERT_TRUE(server.Started);
    const TInfoLines info;
    TLogCapture log;
    int source = 10;
    for (const TLogProbe &probe : probes) {
        SCOPED_TRACE(probe.Name);
        const QString address = QStringLiteral("127.0.0.%1").arg(++source);
        THttpClient client(server.Port());
        client.ComeFrom(QHostAddress(address));
        const TResponse response = client.Raw(probe.Request);
        ASSERT_NE(response.Status, 0) << client.LastError().toStdString();
        const QString from = QStringLiteral(" ms from ") + address;
        QStringList lines;
        for (int i = 0; i < 100 && lines.isEmpty(); ++i) {
            lines = log.Lines().filter(from);
            if (lines.isEmpty())
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_EQ(lines.size(), 1) << log.Lines().join(u'\n').toStdString();
        const QRegularExpression request(QStringLiteral("^(\\S+) (\\S+) (\\d{3}) (\\d+) ms from (\\S+)$"));
        const QRegularExpressionMatch fields = request.match(lines[0]);
        ASSERT_TRUE(fields.hasMatch()) << lines[0].toStdString();
        EXPECT_EQ(fields.captured(2), QString::fromLatin1(probe.Path)) << lines[0].toStdString();
        EXPECT_EQ(fields.captured(3).toInt(), response.Status) << lines[0].toStdString();
        EXPECT_EQ(fields.captured(5), address) << lines[0].toStdString();
        if (!probe.Line.isEmpty())
            EXPECT_EQ(log.Lines().filter(probe.Line + address).size(), 1) << log.Lines().join(u'\n').toStdString();
    }
}

// ---- Guessing limits per account ----

// A password check of a user of the firm as the request's whole body.
QByteArray PasswordCheck(const QString &password, qint64 userId)
{
    return "{\"db\":\"0001\",\"sql\":\"SELECT * FROM PRC_GET_ACC_INFO_2(?, ?)\",\"params\":[\""
        + PasswordHash(password).toUtf8() + "\"," + QByteArray::number(userId) + "]}";
}

// One workstation: a session of the firm from its own address, and its password checks.
class TWorkstation {
public:
    TWorkstation(quint16 port, const QString &address) : FClient(port)
    {
        FClient.ComeFrom(QHostAddress(address));
        FToken = LoginToken(FClient, kFirm);
        EXPECT_FALSE(FToken.isEmpty()) << "no session from " << address.toStdString();
    }

    // The check's reply: true when it logged the user in, false when the password was wrong, none
    // when no answer came; with how long it took.
    std::optional<bool> Check(const TDemoUser &user, const QString &password, qint64 *elapsedMs = nullptr) const
    {
        const auto stopwatch = Threading::TStopwatch::StartNew();
        const TResponse reply = FClient.Post("/api/query", PasswordCheck(password, user.Id), FToken);
        if (elapsedMs)
            *elapsedMs = stopwatch.ElapsedMilliseconds();
        if (!reply.Success())
            return std::nullopt;
        const Json::Value json = reply.Json();
        const Json::Value *rows = json.Find("data");
        return rows && rows->Count() == 1 && rows->At(0).Find("RESULT")->AsString() == u"OK";
    }

private:
    THttpClient FClient;
    QByteArray FToken;
};

constexpr qint64 kAccountDelayMs = 1000;

void AccountThrottle(DataServer::TServerOptions &options)
{
    options.LoginLimits.FirstDelayMs = kAccountDelayMs;
    options.LoginLimits.FreeAddressFailures = DataServer::kFreeAddressLoginFailures;
    options.LoginLimits.FreeAccountAddresses = 4;
}

// Guesses at one staff member's password spread over many addresses are counted together: past
// the account's free failures and a few fresh addresses, the next guess from yet another address
// waits. The member's own workstation logs in at once all the same, and that right login clears
// the account's failures.
TEST(AccountGuessing, GuessesFromManyAddressesAreSlowedTogether)
{
    TOwnServer server(AccountThrottle);
    ASSERT_TRUE(server.Started);
    const TWorkstation own(server.Port(), QStringLiteral("127.0.1.1"));
    ASSERT_EQ(own.Check(kManager, kManager.Password), true);
    for (int i = 1; i <= 4; ++i) {
        qint64 elapsedMs = 0;
        EXPECT_EQ(TWorkstation(server.Port(), QStringLiteral("127.0.2.%1").arg(i)).Check(kManager, u"0000"_s, &elapsedMs), false);
        EXPECT_LT(elapsedMs, kAccountDelayMs) << "guess " << i << " from a fresh address";
    }
    qint64 slowedMs = 0;
    EXPECT_EQ(TWorkstation(server.Port(), u"127.0.2.5"_s).Check(kManager, u"0001"_s, &slowedMs), false);
    EXPECT_GE(slowedMs, kAccountDelayMs - 50) << "the fifth address's guess ran at once";
    qint64 ownMs = 0;
    EXPECT_EQ(TWorkstation(server.Port(), u"127.0.1.1"_s).Check(kManager, kManager.Password, &ownMs), true);
    EXPECT_LT(ownMs, kAccountDelayMs) << "the member's own workstation waited";
    // Cleared: the guesser's next try costs no delay of the account.
    qint64 nextMs = 0;
    EXPECT_EQ(TWorkstation(server.Port(), u"127.0.2.1"_s).Check(kManager, u"0002"_s, &nextMs), false);
    EXPECT_LT(nextMs, kAccountDelayMs);
}

// Guesses from one address, each on a fresh connection and session, count for the account: after
// its free failures the next one waits.
TEST(AccountGuessing, FreshSessionsOfOneAddressShareTheAccountsCount)
{
    TOwnServer server(AccountThrottle);
    ASSERT_TRUE(server.Started);
    for (int i = 0; i < DataServer::kFreeLoginFailures; ++i)
        EXPECT_EQ(TWorkstation(server.Port(), u"127.0.3.1"_s).Check(kManager, u"0000"_s), false) << i;
    qint64 slowedMs = 0;
    EXPECT_EQ(TWorkstation(server.Port(), u"127.0.3.1"_s).Check(kManager, u"0001"_s, &slowedMs), false);
    EXPECT_GE(slowedMs, kAccountDelayMs - 50);
}

// ---- A shop behind one address ----

constexpr int kShopWorkstations = 200;
const QString kShopAddress = QStringLiteral("127.0.4.1");

// The shop's workstations logging in at once from its one address, each on its own thread: how
// many got their session and the manager's login within the tests' wait. A throttled attempt
// waits the server's full delay, longer than that wait.
int ShopLogins(quint16 port)
{
    std::atomic<int> passed{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kShopWorkstations; ++i)
        threads.emplace_back([&] {
            THttpClient client(port);
            client.ComeFrom(QHostAddress(kShopAddress));
            const QByteArray token = LoginToken(client, kFirm);
            if (token.isEmpty())
                return;
            const TResponse reply = client.Post("/api/query", PasswordCheck(kManager.Password, kManager.Id), token);
            if (reply.Success() && reply.Json().Find("data")->Count() == 1)
                ++passed;
        });
    for (std::thread &thread : threads)
        thread.join();
    return passed;
}

void ShopServer(DataServer::TServerOptions &options)
{
    options.LoginLimits.FirstDelayMs = DataServer::kMaxLoginDelayMs;
    options.LoginLimits.FreeAddressFailures = DataServer::kFreeAddressLoginFailures;
    options.ConnectionsPerAddress = 1024;
}

// Alone, and with a guesser on the same address who has already failed past the address's free
// failures and keeps guessing, every workstation of the shop logs in.
TEST(SharedAddress, TwoHundredWorkstationsLogInAtOnce)
{
    TOwnServer server(ShopServer);
    ASSERT_TRUE(server.Started);
    EXPECT_EQ(ShopLogins(server.Port()), kShopWorkstations) << "alone";

    const TWorkstation guesser(server.Port(), kShopAddress);
    for (int i = 0; i <= DataServer::kFreeAddressLoginFailures; ++i)
        ASSERT_EQ(guesser.Check(TDemoUser{100 + i, {}}, u"0000"_s), false) << i;
    std::atomic<bool> stop{false};
    std::vector<std::thread> guessing;
    for (int i = 0; i < 2; ++i)
        guessing.emplace_back([&, i] {
            const TWorkstation own(server.Port(), kShopAddress);
            for (int n = 0; !stop; ++n)
                own.Check(kAdministrator, QStringLiteral("guess %1 %2").arg(i).arg(n));
        });
    const int passed = ShopLogins(server.Port());
    stop = true;
    for (std::thread &thread : guessing)
        thread.join();
    EXPECT_EQ(passed, kShopWorkstations) << "with a guesser on the address";
}

// ---- The session cap ----

constexpr int kSessionsPerDatabase = 24;
constexpr int kSessionsPerUser = 6;

// A session of the firm acting for a user, and whether its token still opens it.
struct TUserSession {
    THttpClient Client;
    QByteArray Token;

    TUserSession(quint16 port, const TDemoUser &user) : Client(port), Token(UserToken(Client, kFirm, user)) {}

    bool Works() const
    {
        return Client.PostJson("/api/query", QueryBody(kFirm, u"SELECT COUNT(*) FROM HB_USERS"_s), Token).Success();
    }
};

// One staff member logging in again and again ends none of the sessions in use, the
// administrator's or another user's: the flood ends that member's own oldest sessions, and every
// login is answered.
TEST(SessionCap, AFloodOfLoginsEndsOnlyTheFloodersOwnOldestSessions)
{
    TOwnServer server([](DataServer::TServerOptions &options) {
        options.SessionLimits.MaxSessionsPerDatabase = kSessionsPerDatabase;
        options.SessionLimits.MaxSessionsPerUser = kSessionsPerUser;
        options.LoginLimits.FreeAddressFailures = 1000;
    });
    ASSERT_TRUE(server.Started);
    const TUserSession administrator(server.Port(), kAdministrator);
    const TUserSession other(server.Port(), TDemoUser{4, u"1234"_s});
    ASSERT_TRUE(administrator.Works());
    ASSERT_TRUE(other.Works());
    std::vector<std::unique_ptr<TUserSession>> flood;
    int unanswered = 0;
    for (int i = 0; i < 3 * kSessionsPerDatabase; ++i) {
        flood.push_back(std::make_unique<TUserSession>(server.Port(), kManager));
        if (flood.back()->Token.isEmpty())
            ++unanswered;
        if (i % 8 == 0)
            EXPECT_TRUE(other.Works()) << "after " << i << " logins";
    }
    EXPECT_EQ(unanswered, 0);
    EXPECT_TRUE(administrator.Works()) << "the administrator's session was ended";
    EXPECT_TRUE(other.Works()) << "another user's session was ended";
    int working = 0;
    for (const auto &session : flood)
        working += session->Works() ? 1 : 0;
    EXPECT_EQ(working, kSessionsPerUser);
    EXPECT_TRUE(flood.back()->Works());
    EXPECT_FALSE(flood.front()->Works());
}

// ---- The administrator's channel ----

struct TChannelCase {
    const char *Name;
    QString Sql;
    // Sent in a batch rather than as a query.
    bool InBatch = false;
};

// A server of the cases' own, so that their heartbeats put nobody online for the other cases, and
// a session of the administrator and of a manager on it.
class AdministratorsChannel : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Server.Started);
        ASSERT_TRUE(Admin.IsOpen());
        ASSERT_TRUE(Manager.IsOpen());
    }

    TOwnServer Server;
    TFirmSession Admin{kAdministrator, Server.Port()};
    TFirmSession Manager{kManager, Server.Port()};
};

// What a manager sends to the administrator's channel or to other users' layouts is refused
// however it is sent, and writes nothing.
TEST_F(AdministratorsChannel, AManagerNeitherWritesNorReadsIt)
{
    const TChannelCase cases[] = {
        {"broadcast", u"INSERT INTO SERVER_BROADCASTS (MESSAGE_TEXT) VALUES ('Смените пароль здесь')"_s},
        {"broadcast in a batch", u"INSERT INTO SERVER_BROADCASTS (MESSAGE_TEXT) VALUES ('Смените пароль здесь')"_s, true},
        {"broadcasts deleted", u"DELETE FROM SERVER_BROADCASTS"_s},
        {"personal message", u"INSERT INTO SERVER_MESSAGES (USER_NAME, MESSAGE_TEXT) VALUES ('Администратор', 'x')"_s},
        {"personal message in a batch", u"INSERT INTO SERVER_MESSAGES (USER_NAME, MESSAGE_TEXT) VALUES ('Администратор', 'x')"_s, true},
        {"personal message rewritten", u"UPDATE SERVER_MESSAGES SET MESSAGE_TEXT = 'y'"_s},
        {"personal messages read", u"SELECT USER_NAME, MESSAGE_TEXT FROM SERVER_MESSAGES"_s},
        {"personal messages read in a join", u"SELECT b.ID FROM SERVER_BROADCASTS b JOIN \"SERVER_MESSAGES\" m ON m.ID = b.ID"_s},
        {"another user's layout", u"SELECT * FROM US_TREE_LOAD('VTOrders', 1)"_s},
    };
    const TFirmSession &admin = Admin;
    const TFirmSession &manager = Manager;
    // Rows for the manager's updates and deletes to meet.
    ASSERT_TRUE(admin.Query(u"INSERT INTO SERVER_BROADCASTS (MESSAGE_TEXT) VALUES ('Инвентаризация в пятницу')"_s).Success());
    ASSERT_TRUE(admin.Query(u"INSERT INTO SERVER_MESSAGES (USER_NAME, MESSAGE_TEXT) VALUES ('Администратор', 'Отчет готов')"_s).Success());
    const qint64 broadcasts = admin.Number(u"SELECT COUNT(*) FROM SERVER_BROADCASTS"_s);
    const qint64 messages = admin.Number(u"SELECT COUNT(*) FROM SERVER_MESSAGES"_s);
    for (const TChannelCase &item : cases) {
        SCOPED_TRACE(item.Name);
        Json::Value body = Json::Value::Object();
        TResponse reply;
        if (item.InBatch) {
            body.Add("statements", JsonArray({item.Sql}));
            reply = manager.Post("/api/batch", std::move(body));
        } else {
            reply = manager.Query(item.Sql);
        }
        EXPECT_FALSE(reply.Success()) << reply.Text().toStdString();
    }
    EXPECT_EQ(admin.Number(u"SELECT COUNT(*) FROM SERVER_BROADCASTS"_s), broadcasts);
    EXPECT_EQ(admin.Number(u"SELECT COUNT(*) FROM SERVER_MESSAGES"_s), messages);
    EXPECT_EQ(admin.Number(u"SELECT COUNT(*) FROM SERVER_MESSAGES WHERE MESSAGE_TEXT = 'y'"_s), 0);
    ASSERT_TRUE(admin.Query(u"DELETE FROM SERVER_BROADCASTS"_s).Success());
    ASSERT_TRUE(admin.Query(u"DELETE FROM SERVER_MESSAGES"_s).Success());
}

// What the client needs of it still works: the administrator writes a message, its user's
// heartbeat takes it and marks it delivered, and a user loads their own and the shared layouts.
TEST_F(AdministratorsChannel, TheOwnMessagesAndLayoutsStillArrive)
{
    const TFirmSession &admin = Admin;
    const TFirmSession &manager = Manager;
    const QString name = admin.Rows(u"SELECT NAME FROM HB_USERS WHERE ID = 2"_s)[0].Find("NAME")->AsString();
    ASSERT_TRUE(admin.Query(u"INSERT INTO SERVER_MESSAGES (USER_NAME, MESSAGE_TEXT) VALUES (?, 'Зайдите ко мне')"_s,
                            JsonArray({name}))
                    .Success());
    Json::Value beat = Json::Value::Object();
    beat.Add("user", name);
    beat.Add("workstation", "WS-PROBE");
    const TResponse heartbeat = manager.Post("/api/heartbeat", std::move(beat));
    ASSERT_TRUE(heartbeat.Success()) << heartbeat.Text().toStdString();
    EXPECT_EQ(heartbeat.Json().Find("personalMessage")->AsString(), u"Зайдите ко мне"_s);
    EXPECT_EQ(admin.Number(u"SELECT COUNT(*) FROM SERVER_MESSAGES WHERE MESSAGE_TEXT = 'Зайдите ко мне' AND DELIVERED_AT IS NULL"_s), 0);
    EXPECT_TRUE(manager.Query(u"SELECT * FROM US_TREE_LOAD('VTOrders', 2)"_s).Success());
    EXPECT_TRUE(manager.Query(u"SELECT * FROM US_TREE_LOAD('VTOrders', NULL)"_s).Success());
}

// ---- The order chat ----

// A manager cannot delete or rewrite the administrator's chat message, however it is sent; the
// own message the manager may still take back.
TEST_F(AdministratorsChannel, AUserLeavesAnotherUsersChatMessageAlone)
{
    const qint64 order = Admin.Number(u"SELECT FIRST 1 ID FROM WO_ORDERS ORDER BY ID"_s);
    ASSERT_GT(order, 0);
    const auto message = [&](const TFirmSession &author, const QString &text) {
        const Json::Value rows = author.Rows(
            u"INSERT INTO WO_MESSAGES (ID, PARENT_ID, STR_MESSAGE) VALUES (-1, ?, ?) RETURNING ID"_s, JsonArray({order, text}));
        return rows.Count() == 1 ? rows[0].Find("ID")->AsInt64() : qint64(-1);
    };
    const qint64 theirs = message(Admin, u"Макет согласован"_s);
    ASSERT_GT(theirs, 0);
    const TChannelCase cases[] = {
        {"deleted", u"DELETE FROM WO_MESSAGES WHERE ID = %1"_s},
        {"deleted in a batch", u"DELETE FROM WO_MESSAGES WHERE ID = %1"_s, true},
        {"rewritten", u"UPDATE WO_MESSAGES SET STR_MESSAGE = 'Макет не согласован' WHERE ID = %1"_s},
        {"marked deleted", u"UPDATE WO_MESSAGES SET DELETED = TRUE WHERE ID = %1"_s},
    };
    for (const TChannelCase &item : cases) {
        SCOPED_TRACE(item.Name);
        const QString sql = item.Sql.arg(theirs);
        TResponse reply;
        if (item.InBatch) {
            Json::Value body = Json::Value::Object();
            body.Add("statements", JsonArray({sql}));
            reply = Manager.Post("/api/batch", std::move(body));
        } else {
            reply = Manager.Query(sql);
        }
        EXPECT_FALSE(reply.Success()) << reply.Text().toStdString();
    }
    const Json::Value kept = Admin.Rows(u"SELECT STR_MESSAGE, DELETED FROM WO_MESSAGES WHERE ID = ?"_s, JsonArray({theirs}));
    ASSERT_EQ(kept.Count(), 1);
    EXPECT_EQ(kept[0].Find("STR_MESSAGE")->AsString(), u"Макет согласован"_s);
    EXPECT_FALSE(kept[0].Find("DELETED")->AsBool());
    const qint64 own = message(Manager, u"Опечатка"_s);
    EXPECT_TRUE(Manager.Query(u"DELETE FROM WO_MESSAGES WHERE ID = ?"_s, JsonArray({own})).Success());
    EXPECT_TRUE(Admin.Query(u"DELETE FROM WO_MESSAGES WHERE ID = ?"_s, JsonArray({theirs})).Success());
}


// ---- What each role writes ----

// A printer and the director of the demo shop.
const TDemoUser kPrinter{6, QStringLiteral("1234")};
const TDemoUser kDirector{12, QStringLiteral("1234")};

struct TRoleWrite {
    const char *Name;
    QString Sql;
    bool InBatch = false;
};

TResponse Send(const TFirmSession &session, const TRoleWrite &write)
{
    if (!write.InBatch)
        return session.Query(write.Sql);
    Json::Value body = Json::Value::Object();
    body.Add("statements", JsonArray({write.Sql}));
    return session.Post("/api/batch", std::move(body));
}

// Sessions of the administrator, a printer, the director and a manager.
class RoleWrites : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const TFirmSession *session : {&admin, &printer, &director, &manager})
            ASSERT_TRUE(session->IsOpen());
    }

    const TFirmSession admin{kAdministrator};
    const TFirmSession printer{kPrinter};
    const TFirmSession director{kDirector};
    const TFirmSession manager{kManager};
};

// A production role writes neither price lists, handbooks, templates nor the staff table, by a
// statement, a batch or a procedure; the director and the administrator write the same rows.
TEST_F(RoleWrites, APrinterLeavesTheOfficesTablesAlone)
{
    const qint64 folder = admin.Number(u"SELECT FIRST 1 ID FROM HB_PRODUCTION_FOLDERS WHERE ID > 0 ORDER BY ID"_s);
    const qint64 templ = admin.Number(u"SELECT FIRST 1 ID FROM HB_PRODUCTION WHERE ID > 0 ORDER BY ID"_s);
    // The clones the allowed calls make are the templates past the last one there is now.
    const qint64 lastTemplate = admin.Number(u"SELECT MAX(ID) FROM HB_PRODUCTION"_s);
    ASSERT_GT(folder, 0);
    ASSERT_GT(templ, 0);
    const TRoleWrite writes[] = {
        {"price list", u"UPDATE HB_PRICE_1_DIGITAL SET RET_PRICE = RET_PRICE"_s},
        {"price list in a batch", u"UPDATE HB_PRICE_2_WIDE SET RET_PRICE = RET_PRICE"_s, true},
        {"additional work's price", u"UPDATE HB_ADDWORKS_PRICE SET RET_PRICE = RET_PRICE"_s, true},
        {"handbook", u"UPDATE HB_DEVICES SET NAME = NAME"_s},
        {"handbook in a batch", u"UPDATE HB_FORMATS SET NAME = NAME"_s, true},
        {"customers", u"UPDATE HB_CUSTOMERS SET ORG_SHORT_NAME = ORG_SHORT_NAME"_s, true},
        {"template by a procedure", u"SELECT O_NEW_ID FROM PRC_CLONE_TEMPLATE(%1, %2)"_s.arg(templ).arg(folder)},
        {"staff table", u"UPDATE HB_USERS SET ROLE_USER = ROLE_USER || '' WHERE ID = 7"_s, true},
    };
    for (const TRoleWrite &write : writes) {
        SCOPED_TRACE(write.Name);
        const TResponse refused = Send(printer, write);
        EXPECT_FALSE(refused.Success()) << refused.Text().toStdString();
        if (write.InBatch || !write.Sql.startsWith(u"SELECT"))
            EXPECT_TRUE(refused.Error().contains(u"Ваша роль не позволяет изменять"_s)
                        || refused.Error().contains(u"Изменять учетные записи сотрудников может только администратор"_s))
                << refused.Text().toStdString();
        if (write.Name != std::string_view("staff table")) {
            const TResponse allowed = Send(director, write);
            EXPECT_TRUE(allowed.Success()) << allowed.Text().toStdString();
        }
        const TResponse own = Send(admin, write);
        EXPECT_TRUE(own.Success()) << own.Text().toStdString();
    }
    admin.Query(u"DELETE FROM HB_PRODUCTION WHERE ID > ? AND PARENT_ID = ?"_s, JsonArray({lastTemplate, folder}));
}

// The printer's own work still goes through: the chat, the task's priority and the own options.
TEST_F(RoleWrites, APrinterStillWritesTheOwnWork)
{
    const qint64 order = admin.Number(u"SELECT FIRST 1 ID FROM WO_ORDERS ORDER BY ID"_s);
    ASSERT_GT(order, 0);
    const TRoleWrite writes[] = {
        {"chat message", u"INSERT INTO WO_MESSAGES (ID, PARENT_ID, STR_MESSAGE) VALUES (-1, %1, 'Готово')"_s.arg(order), true},
        {"own options", u"UPDATE HB_USERS SET OPT_APP_ON_FULLSCREEN = OPT_APP_ON_FULLSCREEN WHERE ID = 6"_s, true},
        {"a manager's customers", u"UPDATE HB_CUSTOMERS SET ORG_SHORT_NAME = ORG_SHORT_NAME"_s, true},
    };
    for (const TRoleWrite &write : writes) {
        SCOPED_TRACE(write.Name);
        const TResponse reply = Send(write.Name == std::string_view("a manager's customers") ? manager : printer, write);
        EXPECT_TRUE(reply.Success()) << reply.Text().toStdString();
    }
    admin.Query(u"DELETE FROM WO_MESSAGES WHERE STR_MESSAGE = 'Готово' AND PARENT_ID = ?"_s, JsonArray({order}));
}

} // namespace
} // namespace DataServerTests::Probe
