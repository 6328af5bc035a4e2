// A hostile client against the real server, third round: the throttles and budgets hold for every
// spelling of a statement and every peer, and no stranger uses them up for the others.
#include "TestServer.h"

#include "Platform/DataServer/DataServer.Database.h"
#include "Platform/DataServer/DataServer.Http.h"
#include "Platform/DataServer/DataServer.LogFile.h"
#include "Platform/DataServer/DataServer.LogLimits.h"
#include "Platform/DataServer/DataServer.LoginThrottle.h"
#include "Platform/DataServer/DataServer.Server.h"
#include "Platform/DataServer/DataServer.Sessions.h"
#include "Platform/Json/Json.Writer.h"
#include "Platform/Threading/Threading.Stopwatch.h"
#include "support/ChildProcess.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QSslCipher>
#include <QSslConfiguration>
#include <QSslSocket>

#include <atomic>
#include <functional>
#include <thread>

namespace DataServerTests {
namespace {

const QString kFirm = QStringLiteral("0001");
const QString kSystem = QStringLiteral("COMM");

// The throttle's first delay, shortened: the cases check that the delay applies, not its length.
constexpr qint64 kThrottleDelayMs = 250;

// A password check of the manager as the request's whole body, the user id written as given.
QByteArray PasswordCheckBody(const QString &password, QByteArrayView userIdJson)
{
    return "{\"db\":\"0001\",\"sql\":\"SELECT * FROM PRC_GET_ACC_INFO_2(?, ?)\",\"params\":[\""
        + PasswordHash(password).toUtf8() + "\"," + userIdJson.toByteArray() + "]}";
}

// ---- One reading of a statement ----

// Names that read as the throttled procedures only under Unicode case rules run nothing: the right
// password under such a name binds no user, and the demo account's code finds no account.
TEST(OneReading, NamesThatFoldOnlyUnderUnicodeRulesRunNothing)
{
    TOwnServer server;
    ASSERT_TRUE(server.Started);
    const TFirmSession anonymous(std::nullopt, server.Port());
    ASSERT_TRUE(anonymous.IsOpen());
    const TResponse check = anonymous.Query(QString::fromUtf8("SELECT * FROM \"PRC_GET_ACC_\u0131NFO_2\"(?, ?)"),
                                            JsonArray({PasswordHash(kManager.Password), kManager.Id}));
    EXPECT_FALSE(check.Success()) << check.Text().toStdString();
    EXPECT_FALSE(anonymous.Query(QStringLiteral("SELECT COUNT(*) FROM HB_CUSTOMERS")).Success()) << "the session was bound";

    const TFirmSession admin(kAdministrator, server.Port());
    const TResponse bound = admin.Query(QString::fromUtf8("SELECT * FROM \"PRC_GET_ACC_\u0131NFO_2\"(?, ?)"),
                                        JsonArray({PasswordHash(QStringLiteral("wrong")), kManager.Id}));
    EXPECT_FALSE(bound.Success());
    EXPECT_TRUE(bound.Error().contains(u"Unicode case rules")) << bound.Error().toStdString();

    const THttpClient client(server.Port());
    const QByteArray token = LoginToken(client, kSystem);
    ASSERT_FALSE(token.isEmpty());
    const TResponse lookup = client.PostJson(
        "/api/query", QueryBody(kSystem, QString::fromUtf8("SELECT * FROM \"PRC_GET_\uFB01RM_INFO_2\"(?)"),
                                JsonArray({PasswordHash(QStringLiteral("11112222"))})),
        token);
    EXPECT_FALSE(lookup.Success()) << lookup.Text().toStdString();
    EXPECT_TRUE(lookup.Error().contains(u"Unicode case rules")) << lookup.Error().toStdString();
}

// The user id of a password check is the value the engine checks: written other than as an
// integer it is refused, so it opens no free failures of its own.
TEST(OneReading, AUserIdWrittenOtherwiseGetsNoFreeFailures)
{
    TOwnServer server([](DataServer::TServerOptions &options) {
        options.LoginLimits.FirstDelayMs = kThrottleDelayMs;
        options.LoginLimits.FreeAddressFailures = 100;
    });
    ASSERT_TRUE(server.Started);
    const THttpClient client(server.Port());
    const QByteArray token = LoginToken(client, kFirm);
    ASSERT_FALSE(token.isEmpty());
    for (int i = 0; i < DataServer::kFreeLoginFailures; ++i)
        ASSERT_TRUE(client.Post("/api/query", PasswordCheckBody(QStringLiteral("wrong"), "2"), token).Success());
    for (const char *spelling : {"2.0", "2e0", "20e-1", "1.6"}) {
        SCOPED_TRACE(spelling);
        const auto stopwatch = Threading::TStopwatch::StartNew();
        const TResponse guess = client.Post("/api/query", PasswordCheckBody(QStringLiteral("wrong"), spelling), token);
        EXPECT_TRUE(!guess.Success() || stopwatch.ElapsedMilliseconds() >= kThrottleDelayMs - 50)
            << "a free guess: " << guess.Text().toStdString();
    }
    // The right password, as the client writes it, still logs the manager in.
    const TResponse right = client.Post("/api/query", PasswordCheckBody(kManager.Password, "2"), token);
    ASSERT_TRUE(right.Success()) << right.Error().toStdString();
    EXPECT_EQ(right.Json().Find("data")->At(0).Find("RESULT")->AsString(), QStringLiteral("OK"));
}


// ---- Wrong guesses slow their own source ----

const QHostAddress kStranger(QStringLiteral("127.0.0.2"));

// Threads that each do one round again and again until they are stopped; a round sees the stop.
class TRepeating {
public:
    using TRound = std::function<void(const std::atomic<bool> &stop)>;
    TRepeating(int count, const TRound &round)
    {
        for (int i = 0; i < count; ++i) {
            FThreads.emplace_back([this, round] {
                while (!FStop)
                    round(FStop);
            });
        }
    }
    ~TRepeating()
    {
        FStop = true;
        for (std::thread &thread : FThreads)
            thread.join();
    }

private:
    std::atomic<bool> FStop{false};
    std::vector<std::thread> FThreads;
};

// A round of a stranger: the request from the stranger's address on a connection of its own,
// waiting a moment for the reply.
TRepeating::TRound SendFromStranger(quint16 port, const QByteArray &request)
{
    return [port, request](const std::atomic<bool> &) {
        const std::unique_ptr<QTcpSocket> socket = OpenConnection(port, kStranger);
        if (socket && WriteAll(*socket, request))
            socket->waitForReadyRead(300);
    };
}

// The real server's free failures of an address (the tests' servers allow more, as all their
// clients share one address), a shorter delay and a shorter log window.
void QuickThrottle(DataServer::TServerOptions &options)
{
    options.LoginLimits.FirstDelayMs = kThrottleDelayMs;
    options.LoginLimits.FreeAddressFailures = DataServer::kFreeAddressLoginFailures;
    options.LogLimits.WindowMs = 1000;
}

// Ten strangers sending wrong passwords for the firm's database login, with no secret, keep no
// client of the firm out: every right login from another machine gets its token at once, and the
// log tells of the strangers' failures in a few lines with their count.
TEST(OwnSource, WrongDatabaseLoginsKeepNoOtherClientOut)
{
    TLogCapture log;
    TOwnServer server(QuickThrottle);
    ASSERT_TRUE(server.Started);
    Json::Value wrong = Json::Value::Object();
    wrong.Add("login", "db0001");
    wrong.Add("password", "not the password");
    int refused = 0;
    qint64 slowestMs = 0;
    {
        const TRepeating strangers(10, SendFromStranger(server.Port(), PostRequest("/api/auth/login", Json::Write(wrong))));
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        const THttpClient firm(server.Port());
        for (int i = 0; i < 10; ++i) {
            const auto stopwatch = Threading::TStopwatch::StartNew();
            if (LoginToken(firm, kFirm).isEmpty())
                ++refused;
            slowestMs = std::max(slowestMs, stopwatch.ElapsedMilliseconds());
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    }
    EXPECT_EQ(refused, 0);
    EXPECT_LT(slowestMs, kThrottleDelayMs);
    const QStringList failures = log.Lines().filter(u"db0001 from 127.0.0.2");
    EXPECT_LT(failures.size(), 60) << "the log grows with every refusal";
    EXPECT_FALSE(log.Lines().filter(QRegularExpression(QStringLiteral("\\d+ more lines like"))).isEmpty());
}

// A stranger's wrong guesses at one staff member's password, from the firm's database login, leave
// that member's right password working from another machine.
TEST(OwnSource, WrongPasswordChecksLockNoStaffMemberOut)
{
    TOwnServer server(QuickThrottle);
    ASSERT_TRUE(server.Started);
    int passed = 0;
    {
        THttpClient stranger(server.Port());
        stranger.ComeFrom(kStranger);
        const QByteArray strangerToken = LoginToken(stranger, kFirm);
        ASSERT_FALSE(strangerToken.isEmpty());
        const TRepeating strangers(
            6, SendFromStranger(server.Port(), PostRequest("/api/query", PasswordCheckBody(QStringLiteral("0000"), "2"), strangerToken)));
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        const THttpClient firm(server.Port());
        const QByteArray token = LoginToken(firm, kFirm);
        ASSERT_FALSE(token.isEmpty());
        for (int i = 0; i < 10; ++i) {
            const auto stopwatch = Threading::TStopwatch::StartNew();
            const TResponse right = firm.Post("/api/query", PasswordCheckBody(kManager.Password, "2"), token);
            if (right.Success() && right.Json().Find("data")->Count() == 1 && stopwatch.ElapsedMilliseconds() < kThrottleDelayMs)
                ++passed;
        }
    }
    EXPECT_EQ(passed, 10);
}


// ---- The log's growth ----

// The server's info lines, which the tests' servers leave out, while it lives (made after the
// shared server, which turns them off).
class TInfoLines {
public:
    TInfoLines() { QLoggingCategory::setFilterRules(QStringLiteral("velmora.dataserver*.info=true")); }
    ~TInfoLines() { QLoggingCategory::setFilterRules(QStringLiteral("velmora.dataserver*.info=false")); }
};

qint64 Utf8Bytes(const QStringList &lines)
{
    qint64 bytes = 0;
    for (const QString &line : lines)
        bytes += line.toUtf8().size() + 1;
    return bytes;
}

// A peer without credentials asking for unknown paths of 15 KB for two seconds writes a few short
// lines: each quotes a bounded prefix of the path, and the repeats are told by their count.
TEST(LogGrowth, LongUnknownPathsWriteAFewShortLines)
{
    TOwnServer server([](DataServer::TServerOptions &options) { options.LogLimits.WindowMs = 1000; });
    ASSERT_TRUE(server.Started);
    const TInfoLines info;
    TLogCapture log;
    const QByteArray path = '/' + QByteArray(15 * 1024, 'x');
    TKeptConnection connection(server.Port(), kStranger);
    int answered = 0;
    const auto stopwatch = Threading::TStopwatch::StartNew();
    while (stopwatch.ElapsedMilliseconds() < 2000 && connection.Post(path, "{}").Status == 404)
        ++answered;
    ASSERT_GT(answered, 100);
    // The count of the last window's repeats comes when the window ends.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    const QStringList lines = log.Lines();
    EXPECT_LT(Utf8Bytes(lines), 16 * 1024) << answered << " requests";
    qsizetype longest = 0;
    for (const QString &line : lines)
        longest = std::max(longest, line.size());
    EXPECT_LT(longest, 2 * DataServer::kMaxLoggedPeerChars + 100);
    EXPECT_FALSE(lines.filter(QRegularExpression(QStringLiteral("\\d+ more lines like"))).isEmpty());
}

// The real program writes its log into a file of its own that rotates by size while it runs: no
// file grows past its bound, and the older ones are kept up to their count.
TEST(LogGrowth, TheLogFileRotatesBySizeWhileTheServerRuns)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString data = folder.filePath(QStringLiteral("data"));
    QString error;
    ASSERT_TRUE(QDir().mkpath(data) && FillFromTemplate(data, error)) << error.toStdString();
    const DataServer::TCredentials credentials = TestCredentials();
    qputenv("VELMORA_CREDENTIALS_SECRET", credentials.CredentialsSecret.toUtf8());
    qputenv("VELMORA_LOGIN_SALT", credentials.LoginSalt.toUtf8());
    const QString logFile = folder.filePath(QStringLiteral("dataserver.log"));
    constexpr qint64 kMaxBytes = DataServer::kMinLogMaxBytes;
    TestSupport::TChildProcess program;
    ASSERT_TRUE(program.Start(QStringLiteral(VELMORA_DATASERVER_PROGRAM),
                              {QStringLiteral("--data"), data, QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"),
                               QStringLiteral("--log"), logFile, QStringLiteral("--log-max-bytes"), QString::number(kMaxBytes)}))
        << program.Error().toStdString();
    QByteArray listening;
    ASSERT_TRUE(program.WaitForLine("dataserver: listening on ", kWaitMs, &listening)) << program.Output().toStdString();
    const quint16 port = listening.mid(listening.lastIndexOf(':') + 1).trimmed().toUShort();
    ASSERT_GT(port, 0);
    // Requests from many addresses, each writing its few lines.
    for (int i = 0; i < 200; ++i) {
        THttpClient client(port);
        client.ComeFrom(QHostAddress(QStringLiteral("127.0.1.%1").arg(1 + i % 250)));
        ASSERT_EQ(client.Get("/api/health").Status, 200) << client.LastError().toStdString();
    }
    program.Stop(5000);
    QStringList kept;
    for (const QString &name : QDir(folder.path()).entryList({QStringLiteral("dataserver.log*")}, QDir::Files)) {
        kept << name;
        EXPECT_LE(QFileInfo(folder.filePath(name)).size(), kMaxBytes) << name.toStdString();
    }
    EXPECT_TRUE(kept.contains(QStringLiteral("dataserver.log.1"))) << kept.join(u' ').toStdString();
    EXPECT_LE(kept.size(), DataServer::kLogFilesKept + 1) << kept.join(u' ').toStdString();
    QFile newest(logFile);
    ASSERT_TRUE(newest.open(QIODevice::ReadOnly));
    EXPECT_TRUE(newest.readAll().contains("GET /api/health 200"));
}


// ---- The body budget ----

// Bodies and budgets far below a real server's, so that filling them takes a few megabytes: the
// server's budget holds four bodies but for their last byte, and a few bytes more.
constexpr qsizetype kHeldBody = 1024 * 1024;
constexpr qsizetype kServerBudget = 4 * (kHeldBody - 1) + 16;
constexpr qsizetype kAddressBudget = 2 * kHeldBody;

// A round of a stranger that sends all of a body but its last byte and holds it until its
// connection is closed.
TRepeating::TRound HoldBodyFromStranger(quint16 port)
{
    const QByteArray request = "POST /api/query HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                               "Content-Length: " + QByteArray::number(kHeldBody) + "\r\n\r\n{" + QByteArray(kHeldBody - 2, ' ');
    return [port, request](const std::atomic<bool> &stop) {
        const std::unique_ptr<QTcpSocket> socket = OpenConnection(port, kStranger);
        if (!socket)
            return;
        socket->write(request);
        while (!stop && socket->state() == QAbstractSocket::ConnectedState)
            socket->waitForDisconnected(100);
    };
}

// Connections of a stranger holding bodies, refilled when closed, use up their own address's budget
// only: logins (the stranger's own too) and another address's queries go on.
TEST(BodyBudgets, AStrangersBodiesCountAgainstItsOwnAddress)
{
    TOwnServer server([](DataServer::TServerOptions &options) {
        options.MemoryBudgetBytes = kServerBudget * DataServer::kMemoryBudgetPartyShareDivisor;
        options.MaxBufferedRequestBytesPerAddress = kAddressBudget;
    });
    ASSERT_TRUE(server.Started);
    const TRepeating holders(6, HoldBodyFromStranger(server.Port()));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    THttpClient stranger(server.Port());
    stranger.ComeFrom(kStranger);
    const THttpClient firm(server.Port());
    int refused = 0;
    for (int i = 0; i < 10; ++i) {
        if (LoginToken(firm, kFirm).isEmpty() || LoginToken(stranger, kFirm).isEmpty())
            ++refused;
        const TFirmSession admin(kAdministrator, server.Port());
        if (admin.Query(QStringLiteral("SELECT 1 FROM RDB$DATABASE")).Status != 200)
            ++refused;
    }
    EXPECT_EQ(refused, 0);
}


// ---- Connections of a logged-in user ----

struct THeldConnectionCase {
    const char *Name;
    // What each connection sends with the user's token and then holds: a whole request, after whose
    // reply it stays idle, or a request whose body is still on its way.
    bool Idle;
};

// A server of the case's own and the manager logged in from the stranger's address.
class LoggedInConnections : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.Started);
        stranger.ComeFrom(kStranger);
        token = UserToken(stranger, kFirm, kManager);
        ASSERT_FALSE(token.isEmpty());
    }

    TOwnServer server;
    THttpClient stranger{server.Port()};
    QByteArray token;
};

class LoggedInConnectionsTest : public LoggedInConnections, public ::testing::WithParamInterface<THeldConnectionCase> {};

// A staff member's token on every place of an address earns no more places than a working client
// opens: once they have waited, the others of that address get in (health, a login, a query).
TEST_P(LoggedInConnectionsTest, GiveWayToTheAddresssOtherClients)
{
    const QByteArray query = Json::Write(QueryBody(kFirm, QStringLiteral("SELECT 1 FROM RDB$DATABASE")));
    const QByteArray request = GetParam().Idle ? KeptAlive(PostRequest("/api/query", query, token))
                                               : PostRequest("/api/query", query, token).chopped(query.size() / 2);
    std::vector<std::unique_ptr<QTcpSocket>> held;
    for (int i = 0; i < DataServer::kMaxConnectionsPerAddress; ++i) {
        held.push_back(OpenConnection(server.Port(), kStranger));
        ASSERT_NE(held.back(), nullptr);
        ASSERT_TRUE(WriteAll(*held.back(), request));
        if (GetParam().Idle) {
            QString error;
            ASSERT_EQ(ReadResponse(*held.back(), error).Status, 200) << error.toStdString();
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(DataServer::kSlowPeerMs + 200));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(stranger.Get("/api/health").Status, 200) << i;
    EXPECT_FALSE(LoginToken(stranger, kFirm).isEmpty());
    const TResponse other = stranger.Post("/api/query", query, token);
    EXPECT_EQ(other.Status, 200) << other.Text().toStdString();
}

// As many requests of a logged-in user as a working client has on their way keep their places
// while slow peers fill the address: newcomers take the slow peers' places, and those requests
// are answered once they have arrived.
TEST_F(LoggedInConnections, AWorkingClientsRequestsOnTheirWayKeepTheirPlaces)
{
    const QByteArray request = PostRequest("/api/query", Json::Write(QueryBody(kFirm, QStringLiteral("SELECT 1 FROM RDB$DATABASE"))), token);
    const qsizetype half = request.size() - 10;
    std::vector<std::unique_ptr<QTcpSocket>> working;
    for (int i = 0; i < DataServer::kMaxTrustedConnectionsPerSession; ++i) {
        working.push_back(OpenConnection(server.Port(), kStranger));
        ASSERT_NE(working.back(), nullptr);
        ASSERT_TRUE(WriteAll(*working.back(), request.left(half)));
    }
    std::vector<std::unique_ptr<QTcpSocket>> slow;
    for (int i = DataServer::kMaxTrustedConnectionsPerSession; i < DataServer::kMaxConnectionsPerAddress; ++i) {
        slow.push_back(OpenConnection(server.Port(), kStranger));
        ASSERT_NE(slow.back(), nullptr);
        ASSERT_TRUE(WriteAll(*slow.back(), "P"));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(DataServer::kSlowPeerMs + 200));
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(stranger.Get("/api/health").Status, 200) << i;
    for (auto &socket : working) {
        ASSERT_TRUE(WriteAll(*socket, request.mid(half)));
        QString error;
        EXPECT_EQ(ReadResponse(*socket, error).Status, 200) << error.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, LoggedInConnectionsTest,
                         ::testing::Values(THeldConnectionCase{"Idle", true}, THeldConnectionCase{"HalfSent", false}),
                         [](const auto &info) { return info.param.Name; });


// ---- The memory of a batch ----

struct TBatchBoundCase {
    const char *Name;
    // The statements after the one that writes, and how many.
    const char *Statement;
    int Count;
    const char *ErrorPart;
};

class BatchBoundsTest : public ::testing::TestWithParam<TBatchBoundCase> {};

// A batch past its bounds (too many statements, or results that together are too long) is refused
// whole with a clear error, and nothing of it stays.
TEST_P(BatchBoundsTest, IsRefusedWholeAndLeavesNothing)
{
    const TFirmSession admin;
    ASSERT_TRUE(admin.IsOpen());
    const QString marker = QStringLiteral("bound-%1-%2").arg(QLatin1String(GetParam().Name)).arg(QDateTime::currentMSecsSinceEpoch());
    Json::Value statements = Json::Value::Array();
    statements.Add(QStringLiteral("INSERT INTO DEMO_VALUES (ID, V_VARCHAR) VALUES (-1, '%1')").arg(marker));
    for (int i = 0; i < GetParam().Count; ++i)
        statements.Add(QString::fromLatin1(GetParam().Statement));
    Json::Value body = Json::Value::Object();
    body.Add("statements", std::move(statements));
    const TResponse batch = admin.Post("/api/batch", std::move(body));
    EXPECT_FALSE(batch.Success());
    EXPECT_TRUE(batch.Error().contains(QLatin1String(GetParam().ErrorPart))) << batch.Error().left(300).toStdString();
    // The refusal tells the bound, so that the client sends the statements in smaller batches.
    const Json::Value reply = batch.Json();
    ASSERT_NE(reply.Find("maxStatements"), nullptr);
    EXPECT_EQ(reply.Find("maxStatements")->AsInt64(), DataServer::kMaxBatchStatements);
    EXPECT_EQ(admin.Number(QStringLiteral("SELECT COUNT(*) FROM DEMO_VALUES WHERE V_VARCHAR = '%1'").arg(marker)), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BatchBoundsTest,
    ::testing::Values(TBatchBoundCase{"TooManyStatements", "SELECT 1 FROM RDB$DATABASE", DataServer::kMaxBatchStatements,
                                      "statements"},
                      // Rows of about 8 KB each, past the batch's reply budget together.
                      TBatchBoundCase{"ResultsTooLong", "SELECT LPAD('x', 8000, 'x') AS T FROM RDB$DATABASE",
                                      int(DataServer::kMaxBatchReplyBytes / 8000) + 2, "send fewer statements at once"}),
    [](const auto &info) { return info.param.Name; });


// ---- Smaller residuals ----

// Two Content-Length headers that differ leave the request's end in doubt: it is refused (400)
// and its connection closed; the same length twice is one length.
TEST(RequestHeads, DifferingContentLengthsAreRefused)
{
    const QByteArray body = R"({"db":"0001","sql":"SELECT 1 FROM RDB$DATABASE"})";
    const auto head = [&](const QByteArray &lengths) {
        return "POST /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + lengths + "\r\n" + body;
    };
    const THttpClient client(SharedServer().Port());
    const QByteArray length = QByteArray::number(body.size());
    const TResponse differing = client.Raw(head("Content-Length: " + length + "\r\nContent-Length: 5\r\n"));
    EXPECT_EQ(differing.Status, 400) << differing.Text().toStdString();
    EXPECT_TRUE(differing.Error().contains(u"Content-Length")) << differing.Error().toStdString();
    const TResponse same = client.Raw(head("Content-Length: " + length + "\r\ncontent-length: " + length + "\r\n"));
    EXPECT_EQ(same.Status, 405) << same.Text().toStdString();
}


// TLS keeps forward secrecy: a client offering only static-RSA key exchange gets no session, and a
// client's session uses an ephemeral key exchange.
TEST(TlsSuites, OnlyEphemeralKeyExchangesAreOffered)
{
    QTemporaryDir folder;
    const TTestCertificates certificates = CreateTestCertificates(folder.path());
    TOwnServer server([&](DataServer::TServerOptions &options) {
        options.TlsCertFile = certificates.CertificateFile;
        options.TlsKeyFile = certificates.KeyFile;
    });
    ASSERT_TRUE(server.Started);
    const auto handshake = [&](const QList<QSslCipher> &ciphers) {
        auto socket = std::make_unique<QSslSocket>();
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setCaCertificates(QSslCertificate::fromPath(certificates.CaFile));
        configuration.setProtocol(QSsl::TlsV1_2);
        if (!ciphers.isEmpty())
            configuration.setCiphers(ciphers);
        socket->setSslConfiguration(configuration);
        socket->connectToHostEncrypted(QStringLiteral("127.0.0.1"), server.Port());
        socket->waitForEncrypted(kWaitMs);
        return socket;
    };
    QList<QSslCipher> staticRsa;
    for (const QSslCipher &cipher : QSslConfiguration::supportedCiphers()) {
        if (cipher.keyExchangeMethod() == u"RSA" && cipher.protocol() == QSsl::TlsV1_2)
            staticRsa << cipher;
    }
    ASSERT_FALSE(staticRsa.isEmpty());
    EXPECT_FALSE(handshake(staticRsa)->isEncrypted()) << "a static-RSA session was accepted";
    const auto usual = handshake({});
    ASSERT_TRUE(usual->isEncrypted()) << usual->errorString().toStdString();
    const QString exchange = usual->sessionCipher().keyExchangeMethod();
    EXPECT_TRUE(exchange.startsWith(u"ECDH") || exchange.startsWith(u"DH")) << exchange.toStdString();
}


// One user's sessions, however many workstations and suffixes they send, keep a few entries in
// the online list, each under the user's name and role as the server knows them.
TEST(OnlineList, OneUserKeepsAFewEntriesUnderTheServersName)
{
    TOwnServer server;
    ASSERT_TRUE(server.Started);
    const TFirmSession admin(kAdministrator, server.Port());
    const Json::Value user = admin.Rows(QStringLiteral(
        "SELECT U.NAME AS NAME, R.NAME AS ROLE_NAME FROM HB_USERS U JOIN HB_ST_USERS_ROLES R ON R.ID = U.ROLE_ID WHERE U.ID = %1")
                                            .arg(kManager.Id));
    ASSERT_EQ(user.Count(), 1);
    const QString expected = QStringLiteral("%1 (%2)").arg(user[0].Find("NAME")->AsString().trimmed(),
                                                            user[0].Find("ROLE_NAME")->AsString().trimmed());
    for (int i = 0; i < 12; ++i) {
        const TFirmSession manager(kManager, server.Port());
        for (int w = 0; w < DataServer::kMaxPresencePerSession; ++w) {
            Json::Value beat = Json::Value::Object();
            beat.Add("db", kFirm);
            beat.Add("user", QStringLiteral("%1 (роль %2-%3)").arg(user[0].Find("NAME")->AsString()).arg(i).arg(w));
            beat.Add("workstation", QStringLiteral("WS-%1-%2").arg(i).arg(w));
            ASSERT_TRUE(manager.Post("/api/heartbeat", beat).Success());
        }
    }
    const TResponse online = admin.Client.Get("/api/online?db=0001", admin.Token);
    ASSERT_TRUE(online.Success()) << online.Error().toStdString();
    const Json::Value users = *online.Json().Find("onlineUsers");
    EXPECT_LE(users.Count(), DataServer::kMaxPresencePerUser);
    for (qsizetype i = 0; i < users.Count(); ++i)
        EXPECT_EQ(users[i].Find("userName")->AsString(), expected);
}


// Sessions flooding the cap end no other database's sessions, and among their own database's end
// the ones without a logged-in user first: a logged-in administrator's idle session lives on.
TEST(SessionCaps, AFloodOfLoginsEndsNoLoggedInSession)
{
    constexpr int kCap = 20;
    TOwnServer server([](DataServer::TServerOptions &options) {
        options.SessionLimits.MaxSessions = 3 * kCap;
        options.SessionLimits.MaxSessionsPerDatabase = kCap;
    });
    ASSERT_TRUE(server.Started);
    const TFirmSession admin(kAdministrator, server.Port());
    ASSERT_TRUE(admin.IsOpen());
    const THttpClient client(server.Port());
    for (const QString &code : {kSystem, kFirm}) {
        for (int i = 0; i < 4 * kCap; ++i)
            ASSERT_FALSE(LoginToken(client, code).isEmpty()) << code.toStdString() << " " << i;
        EXPECT_EQ(admin.Number(QStringLiteral("SELECT 5 FROM RDB$DATABASE")), 5) << "after logins to " << code.toStdString();
    }
}


// One session's slow statements, as many as there are workers, hold no more than its share: another
// user's plain query is answered at once, and the slow ones all end in their turn.
TEST(WorkerShares, ASessionsSlowStatementsKeepNoOtherUserWaiting)
{
    constexpr int kRunTimeMs = 2500;
    TOwnServer server([](DataServer::TServerOptions &options) {
        options.MaxRunTimeMs = kRunTimeMs;
        // Every worker's connection, and the other user's, from this one address.
        options.ConnectionsPerAddress = DataServer::kWorkerThreads + 8;
    });
    ASSERT_TRUE(server.Started);
    const TFirmSession admin(kAdministrator, server.Port());
    const TFirmSession manager(kManager, server.Port());
    ASSERT_TRUE(admin.IsOpen() && manager.IsOpen());
    const QByteArray slow = PostRequest("/api/query", Json::Write(QueryBody(kFirm, QStringLiteral(
        "EXECUTE BLOCK AS DECLARE N BIGINT = 0; BEGIN WHILE (N >= 0) DO N = N + 1; END"))), admin.Token);
    std::vector<std::unique_ptr<QTcpSocket>> running;
    for (int i = 0; i < DataServer::kWorkerThreads; ++i) {
        running.push_back(OpenConnection(server.Port()));
        ASSERT_NE(running.back(), nullptr);
        ASSERT_TRUE(WriteAll(*running.back(), slow));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto stopwatch = Threading::TStopwatch::StartNew();
    EXPECT_EQ(manager.Number(QStringLiteral("SELECT 11 FROM RDB$DATABASE")), 11);
    EXPECT_LT(stopwatch.ElapsedMilliseconds(), kRunTimeMs / 2) << "the query waited for another session's statements";
    for (auto &socket : running) {
        QString error;
        const TResponse reply = ReadResponse(*socket, error);
        EXPECT_EQ(reply.Status, 200) << error.toStdString();
        EXPECT_FALSE(reply.Success());
    }
}

} // namespace
} // namespace DataServerTests
