#pragma once

#include "Platform/DataServer/DataServer.Database.h"
#include "Platform/DataServer/DataServer.Server.h"
#include "Platform/DataServer/DataServer.Settings.h"
#include "Platform/Json/Json.Value.h"
#include "Platform/Threading/Threading.LoopThread.h"

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QSslCertificate>
#include <QTcpSocket>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

// What the data server tests share: a server running on a thread of its own (so the tests can
// talk to it with blocking sockets from the main thread), a small HTTP client, and throw-away
// TLS certificates.
namespace DataServerTests {

// Every blocking wait of the tests gives up after this long.
inline constexpr int kWaitMs = 20000;

DataServer::TCredentials TestCredentials();
// The password the server expects for a database code under TestCredentials().
QString PasswordOf(const QString &dbCode);

// Options for a server on a free loopback port over dataDir.
DataServer::TServerOptions TestOptions(const QString &dataDir);

// A TServer living on a thread of its own with its own event loop.
class TServerThread {
public:
    ~TServerThread();

    bool Start(const DataServer::TServerOptions &options, QString &error);
    quint16 Port() const { return FPort; }
    // Runs body on the server's thread with the server and waits for it.
    void Run(const std::function<void(DataServer::TServer &)> &body);
    void Stop();

private:
    Threading::TLoopThread FThread;
    std::unique_ptr<DataServer::TServer> FServer;
    quint16 FPort = 0;
};

// A server of a test's own over the shared data folder, so that throttles and connection counts
// start afresh; adjust changes its options first.
// The body budget of the tests' one address (TestOptions): as much as an address's share of the
// memory budget.
inline constexpr qsizetype kTestAddressBodyBytes = DataServer::kDefaultMemoryBudgetBytes / DataServer::kMemoryBudgetPartyShareDivisor;

class TOwnServer {
public:
    explicit TOwnServer(std::function<void(DataServer::TServerOptions &)> adjust = {});

    quint16 Port() const { return Server.Port(); }

    TServerThread Server;
    bool Started = false;
};

// Fills dataDir with freshly made databases (copies of a template made once per version of the
// scripts), for a server of a test's own.
bool FillFromTemplate(const QString &dataDir, QString &error);

// Keeps a test's own server (or what holds one) until the test program ends; the test
// environment frees it before the shared server and the database engine go.
void KeepUntilTearDown(std::shared_ptr<void> object);
template <typename T>
T &KeepUntilTearDown(std::unique_ptr<T> object)
{
    T &kept = *object;
    KeepUntilTearDown(std::shared_ptr<void>(std::move(object)));
    return kept;
}

// The server most tests use: started on first use over a fresh data folder, stopped when the
// test program ends.
TServerThread &SharedServer();
QString SharedDataDir();

struct THttpHeaders {
    QList<std::pair<QByteArray, QByteArray>> Items;
};

struct TResponse {
    // 0 when no complete reply arrived.
    int Status = 0;
    QList<std::pair<QByteArray, QByteArray>> Headers;
    // As received, possibly compressed.
    QByteArray Body;

    QByteArray Header(const QByteArray &lowerCaseName) const;
    // The body inflated when it came compressed.
    QByteArray Text() const;
    // The parsed body; a null value when it is not JSON.
    Json::Value Json() const;
    QString Error() const;
    bool Success() const;
};

// One request per connection, blocking, every wait bounded by kWaitMs.
class THttpClient {
public:
    explicit THttpClient(quint16 port) : FPort(port) {}
    // Connects with TLS 1.2, trusting only these roots and checking the host name 127.0.0.1.
    void UseTls(const QList<QSslCertificate> &trustedRoots);
    // Connects from this loopback address (127.0.0.2, ...), as another machine would.
    void ComeFrom(const QHostAddress &source) { FSource = source; }

    TResponse Get(const QByteArray &path, const QByteArray &token = {}) const;
    TResponse Post(const QByteArray &path, const QByteArray &body, const QByteArray &token = {},
                   const THttpHeaders &extraHeaders = {}) const;
    TResponse PostJson(const QByteArray &path, const Json::Value &body, const QByteArray &token = {}) const;
    // Sends bytes as they are and reads one reply.
    TResponse Raw(const QByteArray &bytes) const;
    // Why the last exchange failed, for the assertion messages.
    QString LastError() const { return FLastError; }

private:
    quint16 FPort;
    std::optional<QList<QSslCertificate>> FTrustedRoots;
    QHostAddress FSource;
    mutable QString FLastError;
};

// The bytes of a POST request, for cases that drive a connection themselves.
QByteArray PostRequest(const QByteArray &path, const QByteArray &body, const QByteArray &token = {},
                       const THttpHeaders &extraHeaders = {});
// The request asking to keep its connection open.
QByteArray KeptAlive(QByteArray request);
// A plain connection to the port (from source when given), or none after kWaitMs.
std::unique_ptr<QTcpSocket> OpenConnection(quint16 port, const QHostAddress &source = {});
// Blocking, every wait bounded by kWaitMs.
bool WriteAll(QTcpSocket &socket, const QByteArray &bytes);
TResponse ReadResponse(QTcpSocket &socket, QString &error);

// One connection kept open for several requests, as a client's is; each request waits at most
// kWaitMs for its reply.
class TKeptConnection {
public:
    explicit TKeptConnection(quint16 port, const QHostAddress &source = {}) : FSocket(OpenConnection(port, source)) {}

    bool IsOpen() const { return FSocket && FSocket->state() == QAbstractSocket::ConnectedState; }
    TResponse Post(const QByteArray &path, const QByteArray &body, const QByteArray &token = {});
    TResponse PostJson(const QByteArray &path, const Json::Value &body, const QByteArray &token = {});

private:
    std::unique_ptr<QTcpSocket> FSocket;
};

// Logs in as "db" + code and returns the token (empty on failure).
QByteArray LoginToken(const THttpClient &client, const QString &dbCode);

// The demo firm's users 1 to 3 and the password of each.
struct TDemoUser {
    qint64 Id;
    QString Password;
};
inline const TDemoUser kAdministrator{1, QStringLiteral("admin")};
inline const TDemoUser kManager{2, QStringLiteral("1234")};

// The salted hash of a password under TestCredentials(), as the client sends it.
QString PasswordHash(const QString &password);
// Logs in as "db" + code and checks the user's password, so that the session acts for the user;
// the token, or empty on failure.
QByteArray UserToken(const THttpClient &client, const QString &dbCode, const TDemoUser &user = kAdministrator);

// A query body for the database, with optional parameters.
Json::Value QueryBody(const QString &dbCode, const QString &sql, std::optional<Json::Value> params = std::nullopt);

// A session on a firm database acting for one demo user (unbound when user is empty), with the
// shortcuts most cases use.
class TFirmSession {
public:
    explicit TFirmSession(std::optional<TDemoUser> user = kAdministrator, quint16 port = SharedServer().Port(),
                          const QString &dbCode = QStringLiteral("0001"));

    bool IsOpen() const { return !Token.isEmpty(); }
    TResponse Query(const QString &sql, std::optional<Json::Value> params = std::nullopt) const;
    // The rows of a query that must succeed (an empty array after a failure, which is reported).
    Json::Value Rows(const QString &sql, std::optional<Json::Value> params = std::nullopt) const;
    // The first column of the first row as a number (-1 when there is none).
    qint64 Number(const QString &sql, std::optional<Json::Value> params = std::nullopt) const;
    // The error text of a statement that must fail.
    QString Refusal(const QString &sql, std::optional<Json::Value> params = std::nullopt) const;
    // A request to an endpoint with "db" added to the body.
    TResponse Post(const QByteArray &path, Json::Value body) const;

    THttpClient Client;
    QString DbCode;
    QByteArray Token;
};

// A JSON array of the values.
Json::Value JsonArray(std::initializer_list<Json::Value> items);

// The text of the "data" member as it stands in a reply, for exact comparisons.
QByteArray DataText(const QByteArray &replyText);

// The log lines of the server's categories, gathered from any thread.
class TLogCapture {
public:
    TLogCapture() { FPrevious = qInstallMessageHandler(&TLogCapture::Handle); FCurrent = this; }
    ~TLogCapture()
    {
        qInstallMessageHandler(FPrevious);
        FCurrent = nullptr;
    }

    QStringList Lines() const
    {
        QMutexLocker lock(&FMutex);
        return FLines;
    }

private:
    static void Handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        if (TLogCapture *capture = FCurrent) {
            QMutexLocker lock(&capture->FMutex);
            capture->FLines << message;
        }
        if (FPrevious)
            FPrevious(type, context, message);
    }

    static inline QtMessageHandler FPrevious = nullptr;
    static inline TLogCapture *FCurrent = nullptr;
    mutable QMutex FMutex;
    QStringList FLines;
};

struct TTestCertificates {
    QString CaFile;
    QString CertificateFile;
    QString KeyFile;
};

// A certificate authority and a server certificate for 127.0.0.1 signed by it, written as PEM
// files into folder.
TTestCertificates CreateTestCertificates(const QString &folder);

// The databases of a test's own, copies of the template, reached directly without a server.
class TOwnDatabasesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SharedServer();
        QString error;
        ASSERT_TRUE(FillFromTemplate(FFolder.path(), error)) << error.toStdString();
        FDatabases = std::make_unique<DataServer::TDatabases>(TestOptions(FFolder.path()));
        ASSERT_TRUE(FDatabases->Open(error)) << error.toStdString();
        Firm = FDatabases->Find(FirmCode);
    }

    const QString FirmCode = QStringLiteral("0001");
    QTemporaryDir FFolder;
    std::unique_ptr<DataServer::TDatabases> FDatabases;
    // The demo firm.
    DataServer::TDatabase *Firm = nullptr;
    // The demo administrator, as a session that checked the password acts.
    const DataServer::TUserContext User{true, kAdministrator.Id, 0, DataServer::TAccessMode::ReadWrite, QString(32, u'1')};
};

// A statement that keeps its transaction open this long.
inline QString Hold(int AMilliseconds)
{
    return QStringLiteral("EXECUTE BLOCK AS DECLARE UNTIL_T TIMESTAMP; BEGIN UNTIL_T = DATEADD(%1 MILLISECOND TO "
                          "CAST('NOW' AS TIMESTAMP)); WHILE (CAST('NOW' AS TIMESTAMP) < UNTIL_T) DO BEGIN END END")
        .arg(AMilliseconds);
}

} // namespace DataServerTests
