/*
 * Gives the data server tests a running server and the clients to talk to it. The first use of
 * SharedServer fills a temporary folder with databases copied from a template and starts a server
 * on a thread of its own; the test environment stops it at the end. Requests are built as raw HTTP
 * text, sent over blocking sockets and read back into TResponse, and TFirmSession adds the login
 * and the query format on top. The file also makes the certificates for TLS tests.
 */
#include "TestServer.h"

#include "Platform/DataServer/DataServer.Accounts.h"
#include "Platform/DataServer/DataServer.Database.h"
#include "Platform/Json/Json.Parser.h"
#include "Platform/Json/Json.Writer.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLockFile>
#include <QLoggingCategory>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpSocket>

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <unistd.h>
#include <openssl/x509v3.h>
#include <zlib.h>

namespace DataServerTests {

namespace {

// The server's options and PasswordOf both use this secret, and the salt is shared with
// PasswordHash in the same way; a test could not log in if the two sides differed.
const QString kTestSecret = QStringLiteral("Test-secret_0123456789!");
const QString kTestSalt = QStringLiteral("00112233445566778899aabbccddeeff");

// Unpacks data in zlib format. Truncated or damaged input gives an empty result, not the part
// unpacked so far.
QByteArray Inflate(const QByteArray &data)
{
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK)
        return {};
    // The cast is needed because zlib declares the input pointer without const; inflate just reads
    // from it.
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    stream.avail_in = static_cast<uInt>(data.size());
    QByteArray result;
    char chunk[8192];
    int status = Z_OK;
    // Each round offers a fresh 8192-byte chunk and appends the part that was filled. Input that
    // ends too early makes inflate return an error status once it can't go on, so the loop ends
    // then too.
    while (status == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef *>(chunk);
        stream.avail_out = sizeof chunk;
        status = inflate(&stream, Z_NO_FLUSH);
        result.append(chunk, static_cast<qsizetype>(sizeof chunk - stream.avail_out));
    }
    inflateEnd(&stream);
    return status == Z_STREAM_END ? result : QByteArray();
}

// Creating the databases from the scripts takes most of a test program's start, and CTest runs
// every case as a program of its own; so the databases are created once per version of the
// scripts and of the code that runs them into a template folder and copied from there.
QString TemplateFolder()
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QDirIterator scripts(QStringLiteral(VELMORA_DATASERVER_SQL_DIR), {QStringLiteral("*.sql")}, QDir::Files,
                         QDirIterator::Subdirectories);
    QStringList files;
    while (scripts.hasNext())
        files << scripts.next();
    // The sources that fill the databases lie one level above the scripts. A new unit that affects
    // their content has to be added to this list, or an outdated template stays in use.
    const QDir sources(QStringLiteral(VELMORA_DATASERVER_SQL_DIR "/.."));
    for (const QString &unit : {QStringLiteral("DataServer.Provisioning.cpp"), QStringLiteral("DataServer.ChangeLog.cpp"),
                                QStringLiteral("DataServer.Rights.cpp"), QStringLiteral("DataServer.DemoData.cpp"),
                                QStringLiteral("DataServer.DemoPrices_p.h")})
        files << sources.filePath(unit);
    // QDirIterator promises no order, and the hash depends on it; unsorted, the same files could
    // lead to different template folders.
    files.sort();
    for (const QString &name : files) {
        QFile file(name);
        if (file.open(QIODevice::ReadOnly))
            hash.addData(name.toUtf8() + file.readAll());
    }
    // A different secret or salt also leads to a different template folder, so databases made with
    // other credentials aren't picked up.
    hash.addData((kTestSecret + kTestSalt).toUtf8());
    // Per user: the engine creates its files readable by their owner only.
    return QDir::temp().filePath(QStringLiteral("velmora-dataserver-template-%1-%2")
                                     .arg(::getuid())
                                     .arg(QString::fromLatin1(hash.result().toHex().left(16))));
}

// The shared server and its folder; stopped by the environment when the program ends.
struct TShared {
    // Declared before the server and so destroyed after it: the server is gone by the time its
    // database files are deleted.
    QTemporaryDir Folder;
    TServerThread Server;
};

std::unique_ptr<TShared> gShared;
// The tests' own servers, newest last.
std::vector<std::shared_ptr<void>> gKept;

class TSharedServerEnvironment : public ::testing::Environment {
public:
    // Every server stops before the engine goes, the newest first.
    void TearDown() override
    {
        // Removed one at a time from the back, because clearing the vector would not promise the
        // newest-first order.
        while (!gKept.empty())
            gKept.pop_back();
        if (!gShared)
            return;
        gShared.reset();
        DataServer::ShutdownDatabaseEngine();
    }
};

// The initialiser registers the environment before main runs, and the variable exists for that
// purpose alone. GoogleTest owns the object and deletes it.
[[maybe_unused]] const auto *gEnvironment = ::testing::AddGlobalTestEnvironment(new TSharedServerEnvironment);

} // namespace

bool WriteAll(QTcpSocket &socket, const QByteArray &bytes)
{
    socket.write(bytes);
    // No event loop runs here, so the waiting call is what actually moves the bytes out. The time
    // limit applies to each wait, not to the whole transfer.
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(kWaitMs))
            return false;
    }
    return true;
}

// Collects bytes until one complete reply is there. A headEnd of -1 means the head is still
// incomplete, and a length of -1 that no Content-Length was given. On failure it sets the error
// and returns an empty response.
TResponse ReadResponse(QTcpSocket &socket, QString &error)
{
    QByteArray buffer;
    TResponse response;
    qsizetype headEnd = -1;
    qsizetype length = -1;
    for (;;) {
        if (headEnd < 0) {
            headEnd = buffer.indexOf("\r\n\r\n");
            if (headEnd >= 0) {
                const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
                // Splitting at the line feed leaves a carriage return at the end, which trimmed
                // removes. "HTTP/1.1 200 OK" then gives 200 as its second word, and a line without
                // a second word gives 0.
                const QList<QByteArray> status = lines.first().trimmed().split(' ');
                response.Status = status.size() > 1 ? status[1].toInt() : 0;
                for (qsizetype i = 1; i < lines.size(); ++i) {
                    // Only the first colon separates, so a value may contain more of them. Names
                    // are stored in lower case because Header compares them exactly.
                    const qsizetype colon = lines[i].indexOf(':');
                    response.Headers.append({lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed()});
                }
                const QByteArray lengthText = response.Header("content-length");
                length = lengthText.isEmpty() ? -1 : lengthText.toLongLong();
                // The 4 covers the blank line that ends the head; from here on the buffer holds
                // body bytes alone.
                buffer.remove(0, headEnd + 4);
                // An interim reply is followed by the real one.
                if (response.Status == 100) {
                    // The real reply may already be in the buffer behind the interim one, so the
                    // loop goes round again without waiting for more data first.
                    response = {};
                    headEnd = -1;
                    continue;
                }
            }
        }
        if (headEnd >= 0 && length >= 0 && buffer.size() >= length) {
            response.Body = buffer.left(length);
            return response;
        }
        // Bytes that have already arrived are read without waiting, since waitForReadyRead waits
        // for new ones and could run into the time limit although the reply is complete.
        if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(kWaitMs)) {
            // Without a Content-Length the body ends when the connection closes or nothing more
            // arrives in time, so the failed wait is the normal end here.
            if (headEnd >= 0 && length < 0) {
                response.Body = buffer;
                return response;
            }
            error = QStringLiteral("no complete reply: %1").arg(socket.errorString());
            return {};
        }
        buffer += socket.readAll();
    }
}

// Starts a further server on the shared server's data folder. Asking for that folder starts the
// shared server first if necessary, so the databases already exist. The adjustment runs last and
// can override each of the test defaults.
TOwnServer::TOwnServer(std::function<void(DataServer::TServerOptions &)> adjust)
{
    DataServer::TServerOptions options = TestOptions(SharedDataDir());
    if (adjust)
        adjust(options);
    QString error;
    Started = Server.Start(options, error);
    // A constructor can't use the ASSERT macros, so the failure is recorded and the test goes on;
    // Started tells it whether the server can be used.
    EXPECT_TRUE(Started) << error.toStdString();
}

// Copies the databases of the template into the data folder and builds the template first if it
// isn't there yet. The lock is held until the function returns, so no other test process can
// replace the template during the copying.
bool FillFromTemplate(const QString &dataDir, QString &error)
{
    const QString templateDir = TemplateFolder();
    // The lock file lies beside the template folder, not in it, because the folder itself is
    // removed and renamed below.
    QLockFile lock(templateDir + QStringLiteral(".lock"));
    // Waits ten times the usual limit, since another process may be creating the databases at this
    // moment.
    if (!lock.tryLock(10 * kWaitMs)) {
        error = QStringLiteral("the template folder stays locked");
        return false;
    }
    // The folder gets its final name only after a successful build, so finding this file means
    // that the template is complete.
    if (!QFile::exists(QDir(templateDir).filePath(QStringLiteral("COMM.fdb")))) {
        const QString building = templateDir + QStringLiteral(".building");
        // Clears what an interrupted build may have left; otherwise the new server would start on
        // half-made databases.
        QDir(building).removeRecursively();
        {
            // Starting a server on the empty folder creates the databases. The inner block ends
            // its life before the folder is renamed.
            DataServer::TServer server(TestOptions(building));
            if (!server.Start(error))
                return false;
        }
        // The rename needs a free target name, and a folder without COMM.fdb may still be in the
        // way.
        QDir(templateDir).removeRecursively();
        if (!QDir().rename(building, templateDir)) {
            error = QStringLiteral("cannot create %1").arg(templateDir);
            return false;
        }
    }
    for (const QString &name : QDir(templateDir).entryList({QStringLiteral("*.fdb")}, QDir::Files)) {
        // QFile::copy doesn't overwrite, so a data folder that already holds a database of the
        // same name makes this fail.
        if (!QFile::copy(QDir(templateDir).filePath(name), QDir(dataDir).filePath(name))) {
            error = QStringLiteral("cannot copy %1 into %2").arg(name, dataDir);
            return false;
        }
    }
    return true;
}

DataServer::TCredentials TestCredentials()
{
    DataServer::TCredentials credentials;
    credentials.CredentialsSecret = kTestSecret;
    credentials.LoginSalt = kTestSalt;
    return credentials;
}

// Derives the password from the database code and the same secret the test server is given, so no
// list of passwords is needed.
QString PasswordOf(const QString &dbCode)
{
    return DataServer::GeneratePassword(dbCode, kTestSecret);
}

DataServer::TServerOptions TestOptions(const QString &dataDir)
{
    DataServer::TServerOptions options;
    options.DataDir = dataDir;
    // Port 0 lets the system choose a free port, so test programs can run side by side. The real
    // number has to be asked from the server after its start.
    options.Port = 0;
    options.Credentials = TestCredentials();
    options.ShutdownGraceMs = 0;
    // Every test connects from the same address; the throttle and budget tests set their own limits.
    options.LoginLimits.FreeAddressFailures = 1000000;
    options.MaxBufferedRequestBytesPerAddress = kTestAddressBodyBytes;
    return options;
}

TServerThread::~TServerThread()
{
    // The server has to be destroyed on the thread it was created on, while that thread still
    // runs. After an explicit Stop this does nothing more.
    Stop();
}

bool TServerThread::Start(const DataServer::TServerOptions &options, QString &error)
{
    bool started = false;
    // The lambda writes to started and error by reference and both are used right after, so Call
    // has to return only when the lambda is done.
    FThread.Call([&] {
        FServer = std::make_unique<DataServer::TServer>(options);
        started = FServer->Start(error);
        if (started)
            FPort = FServer->Port();
        else
            FServer.reset();
    });
    return started;
}

// Runs the body on the server's thread, where it can touch the server without racing its requests.
// It needs a started server: before Start, after Stop or after a failed start there is no object
// to pass.
void TServerThread::Run(const std::function<void(DataServer::TServer &)> &body)
{
    FThread.Call([&] { body(*FServer); });
}

void TServerThread::Stop()
{
    FThread.Call([&] { FServer.reset(); });
}

// A shared_ptr to void remembers how to delete the real object, so objects of different types can
// share one list. They are released in reverse order of being added.
void KeepUntilTearDown(std::shared_ptr<void> object)
{
    gKept.push_back(std::move(object));
}

// Starts the shared server on the first call and returns the same one afterwards. gShared is set
// before the start, so a failure is reported once and later calls don't try again.
TServerThread &SharedServer()
{
    if (!gShared) {
        // The server's request lines would drown the test output.
        QLoggingCategory::setFilterRules(QStringLiteral("velmora.dataserver*.info=false"));
        gShared = std::make_unique<TShared>();
        QString error;
        // The server is started only if the copying worked; either step leaves its reason in the
        // same error text.
        if (!FillFromTemplate(gShared->Folder.path(), error) || !gShared->Server.Start(TestOptions(gShared->Folder.path()), error))
            ADD_FAILURE() << "the shared server did not start: " << error.toStdString();
    }
    return gShared->Server;
}

QString SharedDataDir()
{
    // Called for its effect: gShared is null until the shared server has been asked for once.
    SharedServer();
    return gShared->Folder.path();
}

// Expects the name in lower case, as ReadResponse stores it. The first match wins, and a header
// that is absent gives an empty value.
QByteArray TResponse::Header(const QByteArray &lowerCaseName) const
{
    for (const auto &[name, value] : Headers) {
        if (name == lowerCaseName)
            return value;
    }
    return {};
}

QByteArray TResponse::Text() const
{
    // HTTP's deflate means the zlib format that Inflate reads. A damaged body gives an empty text,
    // which Json then treats like any other unreadable reply.
    return Header("content-encoding") == "deflate" ? Inflate(Body) : Body;
}

Json::Value TResponse::Json() const
{
    Json::Value value;
    if (Json::TryParse(Text(), value))
        return {};
    return value;
}

// Empty when the body is no JSON object or has no error text, so an empty result alone doesn't
// prove success.
QString TResponse::Error() const
{
    const Json::Value body = Json();
    const Json::Value *error = body.IsObject() ? body.Find("error") : nullptr;
    return error && error->IsString() ? error->AsString() : QString();
}

// Looks at the JSON body and not at the HTTP status. Anything but a boolean true in "success",
// including an unreadable body, counts as failure.
bool TResponse::Success() const
{
    const Json::Value body = Json();
    const Json::Value *success = body.IsObject() ? body.Find("success") : nullptr;
    return success && success->IsBool() && success->AsBool();
}

// Having a list at all is what switches Raw to TLS. An empty list still does so, but then no
// server certificate can be verified.
void THttpClient::UseTls(const QList<QSslCertificate> &trustedRoots)
{
    FTrustedRoots = trustedRoots;
}

TResponse THttpClient::Get(const QByteArray &path, const QByteArray &token) const
{
    QByteArray request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    if (!token.isEmpty())
        request += "X-Auth-Token: " + token + "\r\n";
    return Raw(request + "\r\n");
}

// Builds the complete request without sending it, so tests can also change it or send it in
// pieces. Extra headers are added, not merged, so one that repeats a header written here appears
// twice.
QByteArray PostRequest(const QByteArray &path, const QByteArray &body, const QByteArray &token,
                       const THttpHeaders &extraHeaders)
{
    QByteArray request = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                         "Content-Type: application/json; charset=utf-8\r\nAccept: application/json\r\n";
    if (!token.isEmpty())
        request += "X-Auth-Token: " + token + "\r\n";
    for (const auto &[name, value] : extraHeaders.Items)
        request += name + ": " + value + "\r\n";
    // The length counts bytes, not characters, which matters as soon as the body holds text
    // outside ASCII.
    request += "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n";
    return request + body;
}

QByteArray KeptAlive(QByteArray request)
{
    // Relies on the exact spelling that PostRequest writes; if the two drift apart, the request
    // goes out unchanged and asks the server to close the connection.
    return request.replace("Connection: close\r\n", "Connection: keep-alive\r\n");
}

// Reads exactly one reply, so the socket is ready for the next request. The reply needs a
// Content-Length, since otherwise ReadResponse waits for the connection to close. An absent socket
// or a failed write gives an empty response.
TResponse TKeptConnection::Post(const QByteArray &path, const QByteArray &body, const QByteArray &token)
{
    QString error;
    if (!FSocket || !WriteAll(*FSocket, KeptAlive(PostRequest(path, body, token))))
        return {};
    return ReadResponse(*FSocket, error);
}

TResponse TKeptConnection::PostJson(const QByteArray &path, const Json::Value &body, const QByteArray &token)
{
    return Post(path, Json::Write(body), token);
}

// Returns a connected socket, or null if binding or connecting fails. A source address makes the
// connection come from that address, which matters for limits counted per address.
std::unique_ptr<QTcpSocket> OpenConnection(quint16 port, const QHostAddress &source)
{
    auto socket = std::make_unique<QTcpSocket>();
    if (!source.isNull() && !socket->bind(source))
        return nullptr;
    socket->connectToHost(QHostAddress::LocalHost, port);
    if (!socket->waitForConnected(kWaitMs))
        return nullptr;
    return socket;
}

TResponse THttpClient::Post(const QByteArray &path, const QByteArray &body, const QByteArray &token,
                            const THttpHeaders &extraHeaders) const
{
    return Raw(PostRequest(path, body, token, extraHeaders));
}

TResponse THttpClient::PostJson(const QByteArray &path, const Json::Value &body, const QByteArray &token) const
{
    return Post(path, Json::Write(body), token);
}

// Opens a new connection for each call, sends the bytes as they are and reads one reply. On
// failure the response is empty and FLastError holds the reason.
TResponse THttpClient::Raw(const QByteArray &bytes) const
{
    FLastError.clear();
    std::unique_ptr<QTcpSocket> socket;
    if (FTrustedRoots) {
        auto tls = std::make_unique<QSslSocket>();
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        // Replaces the system's list of authorities, so a certificate passes only if it leads to
        // one of the given roots.
        configuration.setCaCertificates(*FTrustedRoots);
        configuration.setProtocol(QSsl::TlsV1_2);
        configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
        tls->setSslConfiguration(configuration);
        // This is also the name the certificate is checked against; CreateTestCertificates writes
        // the same address into the server's certificate. The source address plays no part on this
        // path.
        tls->connectToHostEncrypted(QStringLiteral("127.0.0.1"), FPort);
        if (!tls->waitForEncrypted(kWaitMs)) {
            FLastError = QStringLiteral("TLS failed: %1").arg(tls->errorString());
            return {};
        }
        socket = std::move(tls);
    } else {
        socket = OpenConnection(FPort, FSource);
        if (!socket) {
            FLastError = QStringLiteral("cannot connect from %1").arg(FSource.toString());
            return {};
        }
    }
    if (!WriteAll(*socket, bytes)) {
        FLastError = QStringLiteral("write failed: %1").arg(socket->errorString());
        return {};
    }
    return ReadResponse(*socket, FLastError);
}

// Logs in to a database, not as a user: the login name is "db" followed by the code. Any failure
// comes back as an empty token.
QByteArray LoginToken(const THttpClient &client, const QString &dbCode)
{
    Json::Value body = Json::Value::Object();
    body.Add("login", QStringLiteral("db") + dbCode);
    body.Add("password", PasswordOf(dbCode));
    const Json::Value reply = client.PostJson("/api/auth/login", body).Json();
    const Json::Value *token = reply.IsObject() ? reply.Find("token") : nullptr;
    return token && token->IsString() ? token->AsString().toLatin1() : QByteArray();
}

QString PasswordHash(const QString &password)
{
    return DataServer::SaltedMd5(password, kTestSalt);
}

// Logs in in two steps: the database login gives the token, then a query sent with that token
// checks the user's password hash and id. The same token is returned, but only when the second
// step succeeded.
QByteArray UserToken(const THttpClient &client, const QString &dbCode, const TDemoUser &user)
{
    const QByteArray token = LoginToken(client, dbCode);
    if (token.isEmpty())
        return {};
    const QString sql = QStringLiteral("SELECT * FROM PRC_GET_ACC_INFO_2('%1', %2)").arg(PasswordHash(user.Password)).arg(user.Id);
    const TResponse response = client.PostJson("/api/query", QueryBody(dbCode, sql), token);
    const Json::Value reply = response.Json();
    const Json::Value *data = reply.IsObject() ? reply.Find("data") : nullptr;
    // The order matters: each test guards the next, so the row is read only when there is exactly
    // one. A successful reply isn't enough, as the procedure reports its verdict in RESULT.
    if (!response.Success() || !data || data->Count() != 1 || data->At(0).Find("RESULT")->AsString() != u"OK")
        return {};
    return token;
}

// The token is obtained through Client, so Client has to be declared before Token in the class;
// members are initialised in order of declaration. Without a user the session has the database
// token alone.
TFirmSession::TFirmSession(std::optional<TDemoUser> user, quint16 port, const QString &dbCode)
    : Client(port), DbCode(dbCode), Token(user ? UserToken(Client, dbCode, *user) : LoginToken(Client, dbCode))
{
}

TResponse TFirmSession::Query(const QString &sql, std::optional<Json::Value> params) const
{
    return Client.PostJson("/api/query", QueryBody(DbCode, sql, std::move(params)), Token);
}

// A refused query is recorded as a test failure, but an empty array is returned, so the caller can
// loop over the rows without a check of its own.
Json::Value TFirmSession::Rows(const QString &sql, std::optional<Json::Value> params) const
{
    const TResponse response = Query(sql, std::move(params));
    EXPECT_TRUE(response.Success()) << sql.toStdString() << ": " << response.Error().toStdString();
    const Json::Value body = response.Json();
    const Json::Value *data = response.Success() && body.IsObject() ? body.Find("data") : nullptr;
    return data ? *data : Json::Value::Array();
}

// Reads the first column of the first row, whatever its name. Without a row it gives -1, which a
// check for a positive id then catches.
qint64 TFirmSession::Number(const QString &sql, std::optional<Json::Value> params) const
{
    const Json::Value rows = Rows(sql, std::move(params));
    if (rows.Count() == 0 || !rows[0].IsObject() || rows[0].Count() == 0)
        return -1;
    return rows[0].At(0).AsInt64();
}

// The counterpart of Rows: here success is the test failure. The returned error text lets the
// caller check the reason for the refusal.
QString TFirmSession::Refusal(const QString &sql, std::optional<Json::Value> params) const
{
    const TResponse response = Query(sql, std::move(params));
    EXPECT_FALSE(response.Success()) << sql.toStdString();
    return response.Error();
}

// The body has to be a JSON object, since the database code is added to it as a member. It is
// taken by value, so the caller's object stays as it was.
TResponse TFirmSession::Post(const QByteArray &path, Json::Value body) const
{
    body.Add("db", DbCode);
    return Client.PostJson(path, body, Token);
}

// Items of an initializer list are const and can't be moved out, so each one is copied into the
// array.
Json::Value JsonArray(std::initializer_list<Json::Value> items)
{
    Json::Value array = Json::Value::Array();
    for (const Json::Value &item : items)
        array.Add(item);
    return array;
}

// Without params the member is left out altogether, which is a different request from one with an
// empty array.
Json::Value QueryBody(const QString &dbCode, const QString &sql, std::optional<Json::Value> params)
{
    Json::Value body = Json::Value::Object();
    body.Add("sql", sql);
    body.Add("user", "tester");
    body.Add("db", dbCode);
    body.Add("userId", 0);
    if (params)
        body.Add("params", std::move(*params));
    return body;
}

// Cuts the raw text of the data out of a reply, for comparing it character by character without
// parsing. The 7 skips the "data": part, and the 8 also drops the closing brace:
// {"success":true,"data":[1]} has 27 characters and start 16, so 27 - 16 - 8 = 3 leaves [1].
QByteArray DataText(const QByteArray &replyText)
{
    const qsizetype start = replyText.indexOf("\"data\":");
    if (start < 0)
        return {};
    // "data" is the last member of a query reply.
    return replyText.mid(start + 7, replyText.size() - start - 8);
}

// Writes a self-signed authority, a server certificate signed by it and the server's key as PEM
// files into the folder. In both certificates the names and extensions come before the signature,
// because the signature covers them.
TTestCertificates CreateTestCertificates(const QString &folder)
{
    auto addExtension = [](X509 *certificate, X509 *issuer, int nid, const char *value) {
        X509V3_CTX context;
        X509V3_set_ctx_nodb(&context);
        // The context tells OpenSSL whose key an identifier is taken from: the certificate's own
        // for the subject, the issuer's for the authority.
        X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
        X509_EXTENSION *extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
        X509_add_ext(certificate, extension, -1);
        // X509_add_ext stores a copy, so the original has to be freed here.
        X509_EXTENSION_free(extension);
    };
    auto makeCertificate = [](EVP_PKEY *key, const char *commonName, long serial) {
        X509 *certificate = X509_new();
        // Versions are counted from zero, so 2 means X.509 version 3, the one that allows
        // extensions.
        X509_set_version(certificate, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(certificate), serial);
        // The validity starts an hour in the past, so a small difference between clocks doesn't
        // make the certificate look not yet valid. It ends 24 hours from now.
        X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
        X509_gmtime_adj(X509_getm_notAfter(certificate), 24 * 3600);
        X509_set_pubkey(certificate, key);
        X509_NAME_add_entry_by_txt(X509_get_subject_name(certificate), "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char *>(commonName), -1, -1, 0);
        return certificate;
    };
    auto writePem = [](const QString &fileName, const std::function<void(BIO *)> &write) {
        BIO *bio = BIO_new(BIO_s_mem());
        write(bio);
        char *data = nullptr;
        const long length = BIO_get_mem_data(bio, &data);
        QFile file(fileName);
        if (file.open(QIODevice::WriteOnly))
            file.write(data, length);
        BIO_free(bio);
    };

    EVP_PKEY *caKey = EVP_RSA_gen(2048);
    X509 *ca = makeCertificate(caKey, "Velmora test CA", 1);
    X509_set_issuer_name(ca, X509_get_subject_name(ca));
    addExtension(ca, ca, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(ca, ca, NID_key_usage, "critical,keyCertSign,cRLSign");
    // Has to be in place before the server certificate is made, whose authority key identifier is
    // copied from it.
    addExtension(ca, ca, NID_subject_key_identifier, "hash");
    X509_sign(ca, caKey, EVP_sha256());

    EVP_PKEY *serverKey = EVP_RSA_gen(2048);
    X509 *server = makeCertificate(serverKey, "127.0.0.1", 2);
    X509_set_issuer_name(server, X509_get_subject_name(ca));
    addExtension(server, ca, NID_basic_constraints, "critical,CA:FALSE");
    addExtension(server, ca, NID_key_usage, "critical,digitalSignature,keyEncipherment");
    addExtension(server, ca, NID_ext_key_usage, "serverAuth");
    // The client connects to the bare address, so the certificate has to name it as an IP entry; a
    // DNS entry with the same text would not match.
    addExtension(server, ca, NID_subject_alt_name, "IP:127.0.0.1");
    addExtension(server, ca, NID_authority_key_identifier, "keyid");
    // Signed with the authority's key, not the server's own; this is what ties the certificate to
    // ca.pem.
    X509_sign(server, caKey, EVP_sha256());

    const QDir dir(folder);
    TTestCertificates files{dir.filePath(QStringLiteral("ca.pem")), dir.filePath(QStringLiteral("server.pem")),
                            dir.filePath(QStringLiteral("server.key"))};
    writePem(files.CaFile, [&](BIO *bio) { PEM_write_bio_X509(bio, ca); });
    writePem(files.CertificateFile, [&](BIO *bio) { PEM_write_bio_X509(bio, server); });
    // The key is written without encryption, so the server can load it without a passphrase.
    writePem(files.KeyFile, [&](BIO *bio) { PEM_write_bio_PrivateKey(bio, serverKey, nullptr, nullptr, 0, nullptr, nullptr); });

    // The certificates hold references of their own to their public keys, so the keys are released
    // separately below.
    X509_free(server);
    X509_free(ca);
    EVP_PKEY_free(serverKey);
    EVP_PKEY_free(caKey);
    return files;
}

} // namespace DataServerTests
