#pragma once

// Starts the built data server as a child process on a free loopback port, with a fresh data
// folder and credentials of its own. Header-only: the benchmark of the unit uses it too.
// Creating the databases takes seconds, so the first start of a build of the server keeps the
// databases it made in a template folder; later starts begin with copies of them.

#include "Platform/Json/Json.Value.h"
#include "Platform/Json/Json.Writer.h"

#include "tests/support/ChildProcess.h"
#include "tests/support/PortHold.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

#include <algorithm>
#include <functional>
#include <memory>

#include <signal.h>

namespace IndyHttpTest {

// Creating the databases on the first start takes a while; a server that is not listening by
// then counts as broken.
inline constexpr int kServerStartLimitMs = 120000;
inline constexpr int kServerStopLimitMs = 30000;

// The program this build made beside the test and benchmark programs; empty until it is built.
inline QString DataServerPath()
{
    const QString path = QCoreApplication::applicationDirPath() + QStringLiteral("/../../Platform/DataServer/dataserver");
    const QFileInfo info(path);
    return info.isExecutable() ? info.canonicalFilePath() : QString();
}

// A user of the demo firm and its password.
struct TDemoUser {
    qint64 Id;
    QString Name;
    QString Password;
};
inline const TDemoUser kDemoAdministrator{1, QStringLiteral("Администратор"), QStringLiteral("admin")};
inline const TDemoUser kDemoManager{2, QStringLiteral("Менеджер"), QStringLiteral("1234")};

// "OK" when a reply to UserCheckSql() bound the user, else what the reply says.
inline QString UserCheckResult(const Json::Value &AReply)
{
    const Json::Value *data = AReply.Find("data");
    const Json::Value *result = data && data->Count() == 1 ? data->At(0).Find("RESULT") : nullptr;
    return result ? result->AsString() : QString::fromUtf8(Json::Write(AReply));
}

struct TDataServerOptions {
    QString CertFile;
    QString KeyFile;
    int ShutdownGraceMs = 0;   // 0 keeps the server's default
    int DemoScale = 0;         // 0 keeps the server's default; the databases are made with it
    int Port = 0;              // 0: a free port
    int ConnectionsPerAddress = 0;   // 0 keeps the server's default
    // The databases on a Firebird server rather than in the embedded engine (dataserver's
    // --firebird-server): its address, SYSDBA's password, and a data folder the server may open
    // (an absolute path); the demo shop's databases are copied there and each copy is handed to
    // the server's account by GiveToServer. Empty: the embedded engine in a folder of the test's.
    QString FirebirdServer;
    QString FirebirdAdminPassword;
    QString FirebirdDataDir;
    std::function<void(const QString &APath)> GiveToServer;
    // The server run as another account, as a shop's service runs it: the program and arguments
    // it is started through (setpriv with that account and its groups), and what hands the
    // settings file and the TLS key to that account. Empty: as the test's own account.
    QStringList RunAs;
    std::function<void(const QString &APath)> GiveToAccount;
};

class TDataServerProcess {
public:
    ~TDataServerProcess() { Stop(); }

    // False with Error() when the server did not come up.
    bool Start(const TDataServerOptions &AOptions = {})
    {
        FDir = std::make_unique<QTemporaryDir>();
        if (!FDir->isValid() || !WriteSettings(FDir->filePath(QStringLiteral("settings.conf")), AOptions)) {
            FError = QStringLiteral("cannot write the server's settings");
            return false;
        }
        FOptions = AOptions;
        if (AOptions.GiveToAccount) {
            // The account reaches its settings by their path alone.
            QFile::setPermissions(FDir->path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                                    | QFileDevice::ExeGroup | QFileDevice::ExeOther);
            AOptions.GiveToAccount(FDir->filePath(QStringLiteral("settings.conf")));
            if (!AOptions.KeyFile.isEmpty()) {
                QFile::setPermissions(AOptions.KeyFile, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
                AOptions.GiveToAccount(AOptions.KeyFile);
            }
        }
        // A free port for the template's server and then for ours.
        FPort = 0;
        if (!CopyTemplate(DataDir(), AOptions.DemoScale, AOptions.GiveToServer))
            return false;
        FPort = AOptions.Port;
        return Launch(DataDir(), FOptions);
    }

    // The process the test started, for killing it by its pid.
    qint64 Pid() const { return FProcess.Pid(); }

    // Ends the server as a crash would: SIGKILL to its pid, then waits for it to be gone. Its
    // port stays held for Restart.
    bool Kill()
    {
        if (!FProcess.Kill(kServerStopLimitMs))
            return false;
        if (FPort > 0)
            FPortHold.Hold(quint16(FPort));
        return true;
    }

    // Starts the server again on the same data folder, settings and port.
    bool Restart()
    {
        const bool started = Launch(DataDir(), FOptions);
        FPortHold.Release();
        return started;
    }

    QString Url() const { return FUrl; }
    QString DataDir() const
    {
        return FOptions.FirebirdDataDir.isEmpty() ? FDir->filePath(QStringLiteral("data")) : FOptions.FirebirdDataDir;
    }
    // What the server wrote to its log so far.
    QByteArray Log() const
    {
        QFile log(FLogFile);
        return log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
    }
    QString Error() const { return FError; }

    // The database password of an account code, derived from this server's secret.
    QString Password(const QString &ADbCode) const
    {
        QString reversed = ADbCode;
        std::reverse(reversed.begin(), reversed.end());
        const QString text = ADbCode + u':' + FSecret + u':' + reversed;
        QString digest = QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex().left(10));
        for (qsizetype i = 1; i < digest.size(); i += 2)
            digest[i] = digest[i].toUpper();
        return digest;
    }

    // The deployment settings a client of this server needs.
    QString CredentialsSecret() const { return FSecret; }
    QString LoginSalt() const
    {
        return QString::fromLatin1(QCryptographicHash::hash(FSecret.toLatin1(), QCryptographicHash::Md5).toHex());
    }

    // The statement that checks a demo user's password; run on a logged-in session, it makes the
    // session act for that user, which every write needs.
    QString UserCheckSql(const TDemoUser &AUser = kDemoAdministrator) const
    {
        const QByteArray hash = QCryptographicHash::hash(AUser.Password.toUtf8() + LoginSalt().toLatin1(), QCryptographicHash::Md5).toHex();
        return QStringLiteral("SELECT * FROM PRC_GET_ACC_INFO_2('%1', %2)").arg(QString::fromLatin1(hash)).arg(AUser.Id);
    }

    // The first stop signal: the server announces its shutdown, then stops after the grace time.
    void BeginShutdown() { FProcess.Signal(SIGTERM); }

    bool WaitForExit() { return FProcess.WaitForExit(kServerStopLimitMs); }

    // Stop's own stop signal comes second and skips the grace time.
    void Stop()
    {
        FProcess.Signal(SIGTERM);
        FProcess.Stop(kServerStopLimitMs);
    }

private:
    // The demo users' password hashes in the template depend on the secret, so it is the same
    // for every start (23 printable characters, as the server wants).
    static constexpr char kSecret[] = "kvtClientTestServerKey1";

    bool WriteSettings(const QString &AFile, const TDataServerOptions &AOptions) const
    {
        QFile settings(AFile);
        if (!settings.open(QIODevice::WriteOnly))
            return false;
        settings.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        const QByteArray secret = FSecret.toLatin1();
        settings.write("credentials_secret=" + secret + "\nlogin_salt=" + LoginSalt().toLatin1() + "\n");
        if (!AOptions.FirebirdServer.isEmpty())
            settings.write("firebird_admin_user=SYSDBA\nfirebird_admin_password=" + AOptions.FirebirdAdminPassword.toUtf8() + "\n");
        return true;
    }

    // A folder per build of the server program and demo scale.
    static QString TemplateFolder(int ADemoScale)
    {
        const QFileInfo program(DataServerPath());
        QByteArray key = program.canonicalFilePath().toUtf8() + ':' + QByteArray::number(program.size()) + ':'
                         + QByteArray::number(program.lastModified().toMSecsSinceEpoch()) + ':' + kSecret;
        if (ADemoScale > 0)
            key += ":scale" + QByteArray::number(ADemoScale);
#ifdef VELMORA_DATASERVER_SQL_DIR
        // The server reads its scripts when it makes a database: a changed script is a new template.
        QDirIterator scripts(QStringLiteral(VELMORA_DATASERVER_SQL_DIR), {QStringLiteral("*.sql")}, QDir::Files,
                             QDirIterator::Subdirectories);
        while (scripts.hasNext()) {
            const QFileInfo script(scripts.next());
            key += ':' + script.filePath().toUtf8() + '@' + QByteArray::number(script.lastModified().toMSecsSinceEpoch());
        }
#endif
        return QDir::temp().filePath(QStringLiteral("velmora-kvt-dataserver-")
                                     + QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Md5).toHex().left(16)));
    }

    // Fills the data folder with copies of the template's databases, making the template first
    // when there is none yet.
    bool CopyTemplate(const QString &AData, int ADemoScale, const std::function<void(const QString &)> &AGiveToServer)
    {
        const QString templateDir = TemplateFolder(ADemoScale);
        if (!QFileInfo::exists(templateDir)) {
            // Built aside and renamed, so a test running at the same time never sees half of it.
            const QString building = templateDir + QStringLiteral(".building-") + QString::number(QCoreApplication::applicationPid());
            QDir(building).removeRecursively();
            TDataServerOptions options;
            options.DemoScale = ADemoScale;
            if (!Launch(building, options))
                return false;
            Stop();
            if (!QDir().rename(building, templateDir))
                QDir(building).removeRecursively();
        }
        if (!QDir().mkpath(AData)) {
            FError = QStringLiteral("cannot create %1").arg(AData);
            return false;
        }
        const QDir source(templateDir);
        for (const QString &name : source.entryList({QStringLiteral("*.fdb")}, QDir::Files)) {
            const QString copy = QDir(AData).filePath(name);
            if (!QFile::copy(source.filePath(name), copy)) {
                FError = QStringLiteral("cannot copy %1 into %2").arg(name, AData);
                return false;
            }
            if (AGiveToServer)
                AGiveToServer(copy);
        }
        return true;
    }

    // Listens on FPort, a free port when 0, and keeps the port it got.
    bool Launch(const QString &AData, const TDataServerOptions &AOptions)
    {
        QStringList arguments{QStringLiteral("--data"), AData,
                              QStringLiteral("--listen"), QStringLiteral("127.0.0.1:%1").arg(FPort),
                              QStringLiteral("--settings"), FDir->filePath(QStringLiteral("settings.conf"))};
        if (!AOptions.CertFile.isEmpty())
            arguments << QStringLiteral("--tls-cert") << AOptions.CertFile << QStringLiteral("--tls-key") << AOptions.KeyFile;
        if (AOptions.ShutdownGraceMs > 0)
            arguments << QStringLiteral("--shutdown-grace-ms") << QString::number(AOptions.ShutdownGraceMs);
        if (AOptions.DemoScale > 0)
            arguments << QStringLiteral("--demo-scale") << QString::number(AOptions.DemoScale);
        if (AOptions.ConnectionsPerAddress > 0)
            arguments << QStringLiteral("--connections-per-address") << QString::number(AOptions.ConnectionsPerAddress);
        if (!AOptions.FirebirdServer.isEmpty())
            arguments << QStringLiteral("--firebird-server") << AOptions.FirebirdServer;

        // The server's log goes to a file: only its start line is read from the pipe.
        FLogFile = FDir->filePath(QStringLiteral("dataserver.log"));
        QString program = DataServerPath();
        if (!AOptions.RunAs.isEmpty()) {
            arguments = AOptions.RunAs.mid(1) + QStringList{program} + arguments;
            program = AOptions.RunAs.first();
        }
        if (!FProcess.Start(program, arguments, FLogFile)) {
            FError = QStringLiteral("dataserver did not start: ") + FProcess.Error();
            return false;
        }
        static const QRegularExpression listening(QStringLiteral("dataserver: listening on (\\S+)"));
        QByteArray line;
        if (FProcess.WaitForLine("dataserver: listening on ", kServerStartLimitMs, &line)) {
            FUrl = listening.match(QString::fromUtf8(line)).captured(1);
            FPort = QUrl(FUrl).port();
            return true;
        }
        QFile log(FLogFile);
        log.open(QIODevice::ReadOnly);
        FError = QStringLiteral("dataserver is not listening: ") + QString::fromUtf8(log.readAll().right(2000));
        return false;
    }

    std::unique_ptr<QTemporaryDir> FDir;
    TDataServerOptions FOptions;
    int FPort = 0;
    TestSupport::TChildProcess FProcess;
    // The port of a killed server, until it is started again.
    TestSupport::TPortHold FPortHold;
    QString FLogFile;
    QString FSecret = QString::fromLatin1(kSecret);
    QString FUrl;
    QString FError;
};

} // namespace IndyHttpTest
