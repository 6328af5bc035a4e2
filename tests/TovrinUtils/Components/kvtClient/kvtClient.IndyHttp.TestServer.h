#pragma once

// Starts the built data server as a child process on a free loopback port, with a fresh data
// folder and credentials of its own. Header-only: the benchmark of the unit uses it too.

#include "tests/support/ChildProcess.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

#include <algorithm>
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

struct TDataServerOptions {
    QString CertFile;
    QString KeyFile;
    int ShutdownGraceMs = 0;   // 0 keeps the server's default
};

class TDataServerProcess {
public:
    ~TDataServerProcess() { Stop(); }

    // False with Error() when the server did not come up.
    bool Start(const TDataServerOptions &AOptions = {})
    {
        FDir = std::make_unique<QTemporaryDir>();
        FSecret = RandomText(23);
        QFile settings(FDir->filePath(QStringLiteral("settings.conf")));
        if (!FDir->isValid() || !settings.open(QIODevice::WriteOnly)) {
            FError = QStringLiteral("cannot write the server's settings");
            return false;
        }
        settings.write("credentials_secret=" + FSecret.toLatin1() + "\nlogin_salt="
                       + QCryptographicHash::hash(FSecret.toLatin1(), QCryptographicHash::Md5).toHex() + "\n");
        settings.close();
        FOptions = AOptions;
        FPort = 0;
        return Launch();
    }

    // The process the test started, for killing it by its pid.
    qint64 Pid() const { return FProcess.Pid(); }

    // Ends the server as a crash would: SIGKILL to its pid, then waits for it to be gone.
    bool Kill() { return FProcess.Kill(kServerStopLimitMs); }

    // Starts the server again on the same data folder, settings and port.
    bool Restart() { return Launch(); }

    QString Url() const { return FUrl; }
    QString DataDir() const { return FDir->filePath(QStringLiteral("data")); }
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
    bool Launch()
    {
        QStringList arguments{QStringLiteral("--data"), DataDir(),
                              QStringLiteral("--listen"), QStringLiteral("127.0.0.1:%1").arg(FPort),
                              QStringLiteral("--settings"), FDir->filePath(QStringLiteral("settings.conf"))};
        if (!FOptions.CertFile.isEmpty())
            arguments << QStringLiteral("--tls-cert") << FOptions.CertFile << QStringLiteral("--tls-key") << FOptions.KeyFile;
        if (FOptions.ShutdownGraceMs > 0)
            arguments << QStringLiteral("--shutdown-grace-ms") << QString::number(FOptions.ShutdownGraceMs);

        // The server's log goes to a file: only its start line is read from the pipe.
        FLogFile = FDir->filePath(QStringLiteral("dataserver.log"));
        if (!FProcess.Start(DataServerPath(), arguments, FLogFile)) {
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

    static QString RandomText(int ALength)
    {
        static const QString alphabet = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789");
        QString text;
        for (int i = 0; i < ALength; ++i)
            text += alphabet[QRandomGenerator::global()->bounded(static_cast<int>(alphabet.size()))];
        return text;
    }

    std::unique_ptr<QTemporaryDir> FDir;
    TDataServerOptions FOptions;
    int FPort = 0;
    TestSupport::TChildProcess FProcess;
    QString FLogFile;
    QString FSecret;
    QString FUrl;
    QString FError;
};

} // namespace IndyHttpTest
