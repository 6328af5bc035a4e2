// The real dataserver program on a Firebird server that the test starts itself (tests/support/
// firebird-instance): its own port, configuration, security database and lock
// folder, so neither the package's service nor the embedded engine of other tests meets it.

#include "Platform/DataServer/DataServer.Accounts.h"
#include "Platform/Json/Json.Parser.h"
#include "Platform/Json/Json.Value.h"
#include "Platform/Json/Json.Writer.h"
#include "support/ChildProcess.h"
#include "support/FirebirdInstance.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <ostream>
#include <memory>
#include <optional>
#include <thread>

namespace {

using TestSupport::TFirebirdInstance;

constexpr int kWaitMs = 60000;
const QString kSecret = QStringLiteral("Fbtest-secret_012345678");
const QString kSalt = QStringLiteral("00112233445566778899aabbccddeeff");

struct TReply {
    int Status = 0;
    Json::Value Body;

    QString Error() const
    {
        const Json::Value *error = Body.IsObject() ? Body.Find("error") : nullptr;
        return error && error->IsString() ? error->AsString() : QString();
    }
    bool Success() const
    {
        const Json::Value *success = Body.IsObject() ? Body.Find("success") : nullptr;
        return Status == 200 && success && success->IsBool() && success->AsBool();
    }
};

// One request on a connection of its own, every wait bounded.
TReply Request(quint16 port, const QByteArray &method, const QByteArray &path, const QByteArray &body = {},
               const QByteArray &token = {})
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(kWaitMs))
        return {};
    QByteArray request = method + ' ' + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    if (!token.isEmpty())
        request += "X-Auth-Token: " + token + "\r\n";
    if (method == "POST")
        request += "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n";
    socket.write(request + "\r\n" + body);
    QByteArray reply;
    while (socket.waitForReadyRead(kWaitMs))
        reply += socket.readAll();
    reply += socket.readAll();
    const qsizetype headEnd = reply.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return {};
    TReply result;
    result.Status = reply.mid(9, 3).toInt();
    Json::TryParse(reply.mid(headEnd + 4), result.Body);
    return result;
}

TReply Post(quint16 port, const QByteArray &path, const Json::Value &body, const QByteArray &token = {})
{
    return Request(port, "POST", path, Json::Write(body), token);
}

Json::Value Query(const QString &sql)
{
    Json::Value body = Json::Value::Object();
    body.Add("db", "0001");
    body.Add("sql", sql);
    return body;
}

// A batch of one statement on the shop's database, under ABatchId when one is given.
Json::Value Batch(const QString &statement, const QString &batchId = {})
{
    Json::Value body = Json::Value::Object();
    body.Add("db", "0001");
    Json::Value statements = Json::Value::Array();
    statements.Add(statement);
    body.Add("statements", std::move(statements));
    if (!batchId.isEmpty())
        body.Add("batchId", batchId);
    return body;
}

TReply LoginReply(quint16 port)
{
    Json::Value body = Json::Value::Object();
    body.Add("login", "db0001");
    body.Add("password", DataServer::GeneratePassword(QStringLiteral("0001"), kSecret));
    return Post(port, "/api/auth/login", body);
}

// A database login on the demo firm; the token, or empty.
QByteArray Login(quint16 port)
{
    const TReply reply = LoginReply(port);
    const Json::Value *token = reply.Body.IsObject() ? reply.Body.Find("token") : nullptr;
    return token && token->IsString() ? token->AsString().toLatin1() : QByteArray();
}

// The administrator's password check on a database login's session.
TReply CheckPassword(quint16 port, const QByteArray &token)
{
    return Post(port, "/api/query",
                Query(QStringLiteral("SELECT * FROM PRC_GET_ACC_INFO_2('%1', 1)").arg(DataServer::SaltedMd5(QStringLiteral("admin"), kSalt))),
                token);
}

// A session of the demo firm's administrator; empty when the login or the check failed.
QByteArray UserToken(quint16 port)
{
    const QByteArray token = Login(port);
    if (token.isEmpty())
        return {};
    const TReply reply = CheckPassword(port, token);
    const Json::Value *data = reply.Body.IsObject() ? reply.Body.Find("data") : nullptr;
    if (!reply.Success() || !data || data->Count() != 1 || data->At(0).Find("RESULT")->AsString() != u"OK")
        return {};
    return token;
}

qint64 OrderCount(quint16 port, const QByteArray &token, QString *error = nullptr)
{
    const TReply reply = Post(port, "/api/query", Query(QStringLiteral("SELECT COUNT(*) AS N FROM WO_ORDERS")), token);
    if (error)
        *error = reply.Error();
    const Json::Value *data = reply.Body.IsObject() ? reply.Body.Find("data") : nullptr;
    if (!reply.Success() || !data || data->Count() != 1)
        return -1;
    return data->At(0).Find("N")->AsInt64();
}

class FirebirdServerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (const QString unavailable = TFirebirdInstance::Unavailable(); !unavailable.isEmpty()) {
            SkipReason = new QString(unavailable);
            return;
        }
        Instance = new TFirebirdInstance;
        QString error;
        if (!Instance->Create(error))
            SetUpError = new QString(error);
    }

    static void TearDownTestSuite()
    {
        if (Instance)
            Instance->Stop();
        delete Instance;
        Instance = nullptr;
        delete ShopData;
        ShopData = nullptr;
    }

    void SetUp() override
    {
        if (SkipReason)
            GTEST_SKIP() << SkipReason->toStdString();
        ASSERT_FALSE(SetUpError) << SetUpError->toStdString();
        const QString settings = FFolder.filePath(QStringLiteral("dataserver.conf"));
        QFile file(settings);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral("credentials_secret=%1\nlogin_salt=%2\nfirebird_admin_user=SYSDBA\nfirebird_admin_password=%3\n")
                       .arg(kSecret, kSalt, TFirebirdInstance::kSysdbaPassword).toUtf8());
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        Settings = settings;
    }

    struct TDataServer {
        std::unique_ptr<TestSupport::TChildProcess> Process = std::make_unique<TestSupport::TChildProcess>();
        quint16 Port = 0;
    };

    // Starts dataserver over a data folder of the Firebird server; it is listening when Port is set.
    TDataServer StartDataServer(const QString &dataDir, const QStringList &extra = {}) const
    {
        TDataServer server;
        const quint16 port = TFirebirdInstance::FreePort();
        QStringList arguments{QStringLiteral("--data"), dataDir, QStringLiteral("--firebird-server"), Instance->Address(),
                              QStringLiteral("--settings"), Settings, QStringLiteral("--listen"),
                              QStringLiteral("127.0.0.1:%1").arg(port), QStringLiteral("--shutdown-grace-ms"), QStringLiteral("0")};
        EXPECT_TRUE(server.Process->Start(QStringLiteral(VELMORA_DATASERVER_PROGRAM), arguments + extra))
            << server.Process->Error().toStdString();
        if (server.Process->WaitForLine("dataserver: listening on", kWaitMs))
            server.Port = port;
        return server;
    }

    // Runs dataserver to its end (it must refuse to start); its output.
    static QString Refusal(const QStringList &arguments, int &exitCode)
    {
        QByteArray output;
        QString errors;
        const std::optional<int> code =
            TestSupport::RunToEnd(QStringLiteral(VELMORA_DATASERVER_PROGRAM), arguments, kWaitMs, output, errors);
        exitCode = code.value_or(-1);
        return QString::fromLocal8Bit(output) + errors;
    }

    static QString Output(const TDataServer &server) { return QString::fromLocal8Bit(server.Process->Output()); }

    // A data folder whose first start is over, for the cases that need one: the first case's when
    // it ran before, otherwise made by the case itself (a first start takes seconds).
    QString ShopFolder() const
    {
        if (!ShopData)
            return Instance->NewDataFolder(QStringLiteral("restart"));
        return *ShopData;
    }

    // A data server with a short run-time limit, its administrator's session and heartbeat, and the
    // number of orders it serves.
    struct TLimited {
        TDataServer Server;
        QByteArray Token;
        qint64 Orders = 0;
        Json::Value Beat = Json::Value::Object();
    };
    void StartLimited(TLimited &limited, int runTimeMs) const
    {
        limited.Server = StartDataServer(ShopFolder(), {QStringLiteral("--max-run-time-ms"), QString::number(runTimeMs)});
        ASSERT_NE(limited.Server.Port, 0) << Output(limited.Server).toStdString();
        limited.Token = UserToken(limited.Server.Port);
        ASSERT_FALSE(limited.Token.isEmpty()) << Output(limited.Server).toStdString();
        limited.Orders = OrderCount(limited.Server.Port, limited.Token);
        ASSERT_GT(limited.Orders, 0);
        limited.Beat.Add("db", "0001");
        limited.Beat.Add("user", QStringLiteral("Администратор"));
    }

    static inline TFirebirdInstance *Instance = nullptr;
    static inline const QString *ShopData = nullptr;
    static inline QString *SkipReason = nullptr;
    static inline QString *SetUpError = nullptr;
    QTemporaryDir FFolder;
    QString Settings;
};

TEST_F(FirebirdServerTest, FirstStartServesTheDemoShopAndASecondServerOnTheFolderIsRefused)
{
    const QString data = Instance->NewDataFolder(QStringLiteral("shop"));
    TDataServer first = StartDataServer(data);
    ASSERT_NE(first.Port, 0) << Output(first).toStdString();
    EXPECT_TRUE(QFile::exists(data + QStringLiteral("/COMM.fdb")));
    EXPECT_TRUE(QFile::exists(data + QStringLiteral("/0001.fdb")));
    const QByteArray token = UserToken(first.Port);
    ASSERT_FALSE(token.isEmpty()) << Output(first).toStdString();
    EXPECT_GT(OrderCount(first.Port, token), 0);
    EXPECT_EQ(Request(first.Port, "GET", "/api/health").Status, 200);

    // The same folder once more, on another port, while the first serves it.
    int exitCode = 0;
    const QString refusal = Refusal({QStringLiteral("--data"), data, QStringLiteral("--firebird-server"), Instance->Address(),
                                     QStringLiteral("--settings"), Settings, QStringLiteral("--listen"),
                                     QStringLiteral("127.0.0.1:%1").arg(TFirebirdInstance::FreePort())},
                                    exitCode);
    EXPECT_EQ(exitCode, 1) << refusal.toStdString();
    EXPECT_TRUE(refusal.contains(u"another data server")) << refusal.toStdString();
    EXPECT_GT(OrderCount(first.Port, token), 0) << "the first server goes on";

    // Once the first has stopped, the folder is free again.
    first.Process->Stop(kWaitMs);
    TDataServer next = StartDataServer(data);
    ASSERT_NE(next.Port, 0) << Output(next).toStdString();
    EXPECT_GT(OrderCount(next.Port, UserToken(next.Port)), 0);
    ShopData = new QString(data);
}

TEST_F(FirebirdServerTest, InterruptedFirstStartIsMadeAgainOnTheNextStart)
{
    const QString data = Instance->NewDataFolder(QStringLiteral("interrupted"));
    {
        TDataServer interrupted;
        ASSERT_TRUE(interrupted.Process->Start(QStringLiteral(VELMORA_DATASERVER_PROGRAM),
                                               {QStringLiteral("--data"), data, QStringLiteral("--firebird-server"),
                                                Instance->Address(), QStringLiteral("--settings"), Settings,
                                                QStringLiteral("--listen"), QStringLiteral("127.0.0.1:%1").arg(TFirebirdInstance::FreePort())}));
        ASSERT_TRUE(interrupted.Process->WaitForLine("velmora.dataserver.database: creating database 0001", kWaitMs))
            << Output(interrupted).toStdString();
        // Into the firm's scripts, then the power goes.
        QThread::msleep(400);
        interrupted.Process->Kill(kWaitMs);
        ASSERT_FALSE(Output(interrupted).contains(u"dataserver: listening on")) << "the start ended before the kill";
        ASSERT_TRUE(QFile::exists(data + QStringLiteral("/0001.fdb")));
    }
    TDataServer next = StartDataServer(data);
    ASSERT_NE(next.Port, 0) << Output(next).toStdString();
    EXPECT_TRUE(Output(next).contains(u"database 0001 was left unfinished")) << Output(next).toStdString();
    const QByteArray token = UserToken(next.Port);
    ASSERT_FALSE(token.isEmpty()) << Output(next).toStdString();
    EXPECT_GT(OrderCount(next.Port, token), 0);
}

TEST_F(FirebirdServerTest, HealthTellsTheFirebirdServerIsDownAndStatementsGoOnAfterItsRestart)
{
    const QString data = ShopFolder();
    TDataServer server = StartDataServer(data);
    ASSERT_NE(server.Port, 0) << Output(server).toStdString();
    const QByteArray token = UserToken(server.Port);
    ASSERT_FALSE(token.isEmpty()) << Output(server).toStdString();
    const qint64 orders = OrderCount(server.Port, token);
    ASSERT_GT(orders, 0);
    QString error;

    // A restart between two requests: the attachments waiting in the pools broke with it.
    Instance->Stop();
    ASSERT_TRUE(Instance->Start(error)) << error.toStdString();
    EXPECT_EQ(OrderCount(server.Port, token, &error), orders) << "the first statement after the restart: " << error.toStdString();
    EXPECT_EQ(Request(server.Port, "GET", "/api/health").Status, 200);
    // A restart, and a write first: the attachments it finds broken make the served copy's check
    // due again while it runs. It ends, and so do the calls after it.
    const Json::Value write = Batch(QStringLiteral("UPDATE HB_CUSTOMERS SET WEB_SITE = 'restart.example' WHERE ID = 1"));
    ASSERT_TRUE(Post(server.Port, "/api/batch", write, token).Success());
    Instance->Stop();
    ASSERT_TRUE(Instance->Start(error)) << error.toStdString();
    const TReply written = Post(server.Port, "/api/batch", write, token);
    EXPECT_TRUE(written.Success()) << "the first write after the restart: " << written.Status << " " << written.Error().toStdString();
    EXPECT_EQ(OrderCount(server.Port, token, &error), orders) << error.toStdString();
    EXPECT_TRUE(Post(server.Port, "/api/batch", write, token).Success());

    const QByteArray login = Login(server.Port);
    ASSERT_FALSE(login.isEmpty());
    Instance->Stop();
    const TReply health = Request(server.Port, "GET", "/api/health");
    EXPECT_EQ(health.Status, 503);
    EXPECT_TRUE(health.Error().contains(u"cannot be reached")) << health.Error().toStdString();
    EXPECT_EQ(OrderCount(server.Port, token, &error), -1);
    EXPECT_TRUE(error.contains(u"cannot be reached")) << error.toStdString();
    // A query, a batch the server would keep the reply of and a heartbeat say so with 503:
    // nothing ran, the client may try again, and its heartbeat learns of it too.
    const Json::Value batch = Batch(QStringLiteral("UPDATE HB_CUSTOMERS SET WEB_SITE = 'down.example' WHERE ID = 1"), QStringLiteral("down-1"));
    Json::Value beat = Json::Value::Object();
    beat.Add("db", "0001");
    beat.Add("user", QStringLiteral("Администратор"));
    for (const auto &[path, body] : {std::pair<QByteArray, Json::Value>{"/api/query", Query(QStringLiteral("SELECT COUNT(*) FROM WO_ORDERS"))},
                                     {"/api/batch", batch},
                                     {"/api/heartbeat", beat}}) {
        const TReply reply = Post(server.Port, path, body, token);
        EXPECT_EQ(reply.Status, 503) << path.constData();
        EXPECT_TRUE(reply.Error().contains(u"the database server cannot be reached")) << path.constData() << ": " << reply.Error().toStdString();
    }
    // A batch without an id names the fault of the statement it stopped at as the server's.
    const TReply unreachable = Post(server.Port, "/api/batch", Batch(QStringLiteral("UPDATE WO_ORDERS SET ID = ID WHERE ID = 0")), token);
    EXPECT_FALSE(unreachable.Success());
    const Json::Value *results = unreachable.Body.IsObject() ? unreachable.Body.Find("results") : nullptr;
    ASSERT_TRUE(results && results->Count() == 1) << unreachable.Error().toStdString();
    EXPECT_EQ(results->At(0).Find("fault")->AsString(), u"server");
    // A login gets no token that would open nothing.
    const TReply refused = LoginReply(server.Port);
    EXPECT_EQ(refused.Status, 503);
    EXPECT_TRUE(refused.Error().contains(u"cannot be reached")) << refused.Error().toStdString();
    EXPECT_EQ(refused.Body.Find("token"), nullptr);
    // A password check that could not run is no failed guess.
    const TReply check = CheckPassword(server.Port, login);
    EXPECT_FALSE(check.Success());
    EXPECT_TRUE(check.Error().contains(u"cannot be reached")) << check.Error().toStdString();
    server.Process->WaitForOutput(500);
    EXPECT_FALSE(Output(server).contains(u"failed password check")) << Output(server).toStdString();
    EXPECT_TRUE(Output(server).contains(u"unanswered password check")) << Output(server).toStdString();

    ASSERT_TRUE(Instance->Start(error)) << error.toStdString();
    // The first statement on each database after the restart already succeeds.
    EXPECT_EQ(OrderCount(server.Port, token, &error), orders) << error.toStdString();
    EXPECT_EQ(Request(server.Port, "GET", "/api/health").Status, 200);
    EXPECT_FALSE(UserToken(server.Port).isEmpty()) << Output(server).toStdString();
}

// The epoch a reply tells; 0 when it tells none.
qint64 EpochOf(const TReply &reply)
{
    const Json::Value *epoch = reply.Body.IsObject() ? reply.Body.Find("epoch") : nullptr;
    return epoch && epoch->IsNumber() ? epoch->AsInt64() : 0;
}

// A Firebird tool of the package run against the test's server as SYSDBA; its output, or why it failed.
QString RunTool(const QString &tool, QStringList arguments, bool &ok)
{
    arguments << QStringLiteral("-user") << QStringLiteral("SYSDBA") << QStringLiteral("-password") << TFirebirdInstance::kSysdbaPassword;
    QByteArray output;
    QString errors;
    const std::optional<int> code = TestSupport::RunToEnd(tool, arguments, kWaitMs, output, errors);
    ok = code == 0;
    return QString::fromLocal8Bit(output) + errors;
}

// A shop restores a backup on the Firebird server with gbak while the data server runs, as the
// README says: the data server, attaching again, finds another copy of the database and serves
// it under a new epoch; a session that was told the old epoch writes nothing until it is told the
// new one, so a workstation that still holds the old copy saves nothing into the restored one.
TEST_F(FirebirdServerTest, ADatabaseRestoredWithGbakWhileTheDataServerRunsIsServedUnderANewEpoch)
{
    const QString data = ShopFolder();
    TDataServer server = StartDataServer(data);
    ASSERT_NE(server.Port, 0) << Output(server).toStdString();
    const QByteArray token = UserToken(server.Port);
    ASSERT_FALSE(token.isEmpty()) << Output(server).toStdString();
    const TReply before = Post(server.Port, "/api/query", Query(QStringLiteral("SELECT COUNT(*) AS N FROM WO_ORDERS")), token);
    ASSERT_TRUE(before.Success()) << before.Error().toStdString();
    const qint64 epoch = EpochOf(before);
    ASSERT_GT(epoch, 0);
    const qint64 orders = OrderCount(server.Port, token);

    const QString database = Instance->Address() + u':' + data + QStringLiteral("/0001.fdb");
    const QString backup = FFolder.filePath(QStringLiteral("0001.fbk"));
    bool ok = false;
    QString output = RunTool(QStringLiteral("gbak"), {QStringLiteral("-b"), database, backup}, ok);
    ASSERT_TRUE(ok) << output.toStdString();
    // Work after the backup, lost with the restore.
    ASSERT_TRUE(Post(server.Port, "/api/query", Query(QStringLiteral("INSERT INTO WO_ORDERS (COMMENT) VALUES ('after the backup')")), token)
                    .Success());
    ASSERT_EQ(OrderCount(server.Port, token), orders + 1);

    output = RunTool(QStringLiteral("gfix"), {QStringLiteral("-shut"), QStringLiteral("full"), QStringLiteral("-force"), QStringLiteral("0"), database}, ok);
    ASSERT_TRUE(ok) << output.toStdString();
    // The data server lets go of its attachment at its next call, within seconds of the shutdown;
    // until then gbak finds the database in use and is run again, as the README says.
    QElapsedTimer shut;
    shut.start();
    do {
        output = RunTool(QStringLiteral("gbak"), {QStringLiteral("-rep"), backup, database}, ok);
        if (ok || !output.contains(u"is in use"))
            break;
        QThread::msleep(500);
    } while (shut.elapsed() < kWaitMs);
    ASSERT_TRUE(ok) << output.toStdString();

    const Json::Value batch = Batch(QStringLiteral("INSERT INTO WO_ORDERS (COMMENT) VALUES ('meant for the copy before')"));
    const TReply refused = Post(server.Port, "/api/batch", batch, token);
    EXPECT_FALSE(refused.Success()) << "a write of a workstation that holds the old copy went into the restored one";
    EXPECT_GT(EpochOf(refused), epoch) << Output(server).toStdString();
    const TReply after = Post(server.Port, "/api/query", Query(QStringLiteral("SELECT COUNT(*) AS N FROM WO_ORDERS")), token);
    ASSERT_TRUE(after.Success()) << after.Error().toStdString();
    EXPECT_GT(EpochOf(after), epoch);
    EXPECT_EQ(OrderCount(server.Port, token), orders);
    // Told the new epoch, the session writes again.
    const TReply again = Post(server.Port, "/api/batch", batch, token);
    EXPECT_TRUE(again.Success()) << again.Error().toStdString();
    EXPECT_EQ(OrderCount(server.Port, token), orders + 1);
}

struct TStartRefusalCase {
    const char *Name;
    // %DATA% stands for a fresh data folder, %SERVER% for the test's Firebird server, %CLOSED% for
    // a port where none listens, %SETTINGS% and %WRONG_PASSWORD% for settings files.
    QStringList Arguments;
    int ExitCode;
    const char *Says;
};

void PrintTo(const TStartRefusalCase &refusalCase, std::ostream *stream)
{
    *stream << refusalCase.Name;
}

class FirebirdStartRefusalTest : public FirebirdServerTest, public ::testing::WithParamInterface<TStartRefusalCase> {};

// What a new administrator gets wrong first is refused with a message that says what to do.
TEST_P(FirebirdStartRefusalTest, SaysWhatIsWrong)
{
    const QString data = Instance->NewDataFolder(QString::fromLatin1(GetParam().Name));
    const QString wrongPassword = FFolder.filePath(QStringLiteral("wrong-password.conf"));
    QFile file(wrongPassword);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QStringLiteral("credentials_secret=%1\nlogin_salt=%2\nfirebird_admin_user=SYSDBA\nfirebird_admin_password=wrong\n")
                   .arg(kSecret, kSalt).toUtf8());
    file.close();
    QStringList arguments;
    for (const QString &argument : GetParam().Arguments) {
        arguments << QString(argument)
                         .replace(QStringLiteral("%DATA%"), data)
                         .replace(QStringLiteral("%SERVER%"), Instance->Address())
                         .replace(QStringLiteral("%SETTINGS%"), Settings)
                         .replace(QStringLiteral("%WRONG_PASSWORD%"), wrongPassword)
                         .replace(QStringLiteral("%CLOSED%"), QStringLiteral("127.0.0.1/%1").arg(TFirebirdInstance::FreePort()));
    }
    arguments << QStringLiteral("--listen") << QStringLiteral("127.0.0.1:%1").arg(TFirebirdInstance::FreePort());
    int exitCode = 0;
    const QString output = Refusal(arguments, exitCode);
    EXPECT_EQ(exitCode, GetParam().ExitCode) << output.toStdString();
    EXPECT_TRUE(output.contains(QLatin1String(GetParam().Says))) << output.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FirebirdStartRefusalTest,
    ::testing::Values(
        TStartRefusalCase{"RelativeDataFolder",
                          {"--data", "velmora-data", "--firebird-server", "%SERVER%", "--settings", "%SETTINGS%"},
                          2, "--data must be an absolute path on the Firebird server's machine"},
        TStartRefusalCase{"MissingDataFolder",
                          {"--data", "%DATA%/not-made", "--firebird-server", "%SERVER%", "--settings", "%SETTINGS%"},
                          1, "must exist on the server's machine and belong to its firebird account"},
        TStartRefusalCase{"ServerNotRunning",
                          {"--data", "%DATA%", "--firebird-server", "%CLOSED%", "--settings", "%SETTINGS%"},
                          1, "cannot reach the Firebird server"},
        TStartRefusalCase{"WrongAdministratorPassword",
                          {"--data", "%DATA%", "--firebird-server", "%SERVER%", "--settings", "%WRONG_PASSWORD%"},
                          1, "/etc/firebird/3.0/SYSDBA.password"}),
    [](const auto &info) { return info.param.Name; });

// A batch held on a Firebird server that answers nothing, sent twice under one id at once (as a
// client does after its read timeout): the attempt that waits for the other ends within the
// client's read timeout with 503 and runs nothing; once the server goes on, a resend under the
// id gets the batch's reply or runs it, and its row is written once.
TEST_F(FirebirdServerTest, AResendWaitingForItsHeldBatchEndsWithinItsLimitAndTheBatchIsWrittenOnce)
{
    const QString data = ShopFolder();
    TDataServer server = StartDataServer(data);
    ASSERT_NE(server.Port, 0) << Output(server).toStdString();
    const QByteArray token = UserToken(server.Port);
    ASSERT_FALSE(token.isEmpty()) << Output(server).toStdString();
    const QString count = QStringLiteral("SELECT COUNT(*) AS N FROM WO_ORDERS WHERE COMMENT = 'held batch'");
    const Json::Value batch = Batch(QStringLiteral("INSERT INTO WO_ORDERS (COMMENT) VALUES ('held batch')"), QStringLiteral("held-1"));
    Instance->Pause();
    struct TResume {
        ~TResume() { Instance->Resume(); }
    } resume;
    QElapsedTimer waited;
    waited.start();
    std::future<TReply> attempts[] = {std::async(std::launch::async, [&] { return Post(server.Port, "/api/batch", batch, token); }),
                                      std::async(std::launch::async, [&] { return Post(server.Port, "/api/batch", batch, token); })};
    // One attempt runs the batch and is held with the server; the other gives up waiting for it.
    int ended = -1;
    while (ended < 0 && waited.elapsed() < kWaitMs) {
        for (int i = 0; i < 2 && ended < 0; ++i)
            if (attempts[i].wait_for(std::chrono::milliseconds(100)) == std::future_status::ready)
                ended = i;
    }
    ASSERT_GE(ended, 0) << "neither attempt ended while the batch was held";
    const TReply given = attempts[ended].get();
    EXPECT_LT(waited.elapsed(), 20000);
    EXPECT_EQ(given.Status, 503);
    EXPECT_TRUE(given.Error().contains(u"still running")) << given.Error().toStdString();
    Instance->Resume();
    attempts[1 - ended].get();
    const TReply resent = Post(server.Port, "/api/batch", batch, token);
    EXPECT_TRUE(resent.Success()) << resent.Status << " " << resent.Error().toStdString();
    const TReply rows = Post(server.Port, "/api/query", Query(count), token);
    const Json::Value *found = rows.Body.IsObject() ? rows.Body.Find("data") : nullptr;
    ASSERT_TRUE(found && found->Count() == 1) << rows.Error().toStdString();
    EXPECT_EQ(found->At(0).Find("N")->AsInt64(), 1);
}

} // namespace

// The Firebird server hangs (it answers nothing and no connection breaks): a query on a pooled
// attachment, one that must attach anew and a heartbeat each end with 503 and the text the
// client knows, the heartbeat before the client stops waiting for it (8 s); once the server goes
// on, the next statement succeeds.
TEST_F(FirebirdServerTest, CallsOnAFirebirdServerThatDoesNotAnswerEndAsUnreachableAndGoOnOnceItAnswers)
{
    TLimited limited;
    ASSERT_NO_FATAL_FAILURE(StartLimited(limited, 3000));
    const auto &[server, token, orders, beat] = limited;
    QString error;
    Instance->Pause();
    struct TResume {
        ~TResume() { Instance->Resume(); }
    } resume;
    // The query on the pooled attachment, then one on a new attachment (the first was closed).
    for (int i = 0; i < 2; ++i) {
        QElapsedTimer waited;
        waited.start();
        EXPECT_EQ(OrderCount(server.Port, token, &error), -1);
        EXPECT_TRUE(error.contains(u"the database server cannot be reached")) << i << ": " << error.toStdString();
        EXPECT_LT(waited.elapsed(), kWaitMs) << i;
    }
    for (int i = 0; i < 2; ++i) {
        QElapsedTimer waited;
        waited.start();
        const TReply reply = Post(server.Port, "/api/heartbeat", beat, token);
        EXPECT_EQ(reply.Status, 503) << i;
        EXPECT_TRUE(reply.Error().contains(u"the database server cannot be reached")) << i << ": " << reply.Error().toStdString();
        EXPECT_LT(waited.elapsed(), 8000) << i;
    }
    Instance->Resume();
    EXPECT_EQ(OrderCount(server.Port, token, &error), orders) << error.toStdString();
    EXPECT_EQ(Post(server.Port, "/api/heartbeat", beat, token).Status, 200);
}

// The Firebird server stalls for 4 s, as a loaded machine may hold it, and answers again: a
// heartbeat and a query sent into the stall (the run-time limit 8 s) are each answered once it
// ends, the query with its rows; neither takes the server for one that cannot be reached, and the
// attachments left serve the next calls.
TEST_F(FirebirdServerTest, CallsOnAFirebirdServerThatStallsAndAnswersAgainAreNotTakenForAnUnreachableOne)
{
    static constexpr int kStallMs = 4000;
    TLimited limited;
    ASSERT_NO_FATAL_FAILURE(StartLimited(limited, 8000));
    const auto &[server, token, orders, beat] = limited;
    const auto stalled = [&](const std::function<void()> &call) {
        Instance->Pause();
        std::thread resume([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(kStallMs));
            Instance->Resume();
        });
        call();
        resume.join();
    };
    stalled([&] {
        const TReply reply = Post(server.Port, "/api/heartbeat", beat, token);
        EXPECT_EQ(reply.Status, 200) << reply.Error().toStdString();
    });
    stalled([&] {
        QString error;
        EXPECT_EQ(OrderCount(server.Port, token, &error), orders) << error.toStdString();
    });
    QString error;
    EXPECT_EQ(OrderCount(server.Port, token, &error), orders) << error.toStdString();
    EXPECT_EQ(Post(server.Port, "/api/heartbeat", beat, token).Status, 200);
    EXPECT_FALSE(Output(server).contains(u"its connection is closed")) << Output(server).toStdString();
}
