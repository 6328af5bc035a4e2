#pragma once

// Starts the built data server as a child process on a free loopback port, with a fresh data
// folder and credentials of its own. Header-only: the benchmark of the unit uses it too.

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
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
    qint64 Pid() const { return FProcess.processId(); }

    // Ends the server as a crash would: SIGKILL to its pid, then waits for it to be gone.
    bool Kill()
    {
        const qint64 pid = Pid();
        if (pid <= 0 || ::kill(static_cast<pid_t>(pid), SIGKILL) != 0)
            return false;
        return FProcess.waitForFinished(kServerStopLimitMs);
    }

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
    void BeginShutdown() { FProcess.terminate(); }

    bool WaitForExit() { return FProcess.waitForFinished(kServerStopLimitMs); }

    void Stop()
    {
        if (FProcess.state() == QProcess::NotRunning)
            return;
        FProcess.terminate();
        FProcess.terminate();
        if (!FProcess.waitForFinished(kServerStopLimitMs))
            FProcess.kill();
        FProcess.waitForFinished(kServerStopLimitMs);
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

        FProcess.setProgram(DataServerPath());
        FProcess.setArguments(arguments);
        // The server's log goes to a file: a pipe nobody reads would fill up and stall it.
        FLogFile = FDir->filePath(QStringLiteral("dataserver.log"));
        FProcess.setStandardErrorFile(FLogFile, QIODevice::Append);
        FProcess.start();
        if (!FProcess.waitForStarted(kServerStopLimitMs)) {
            FError = QStringLiteral("dataserver did not start: ") + FProcess.errorString();
            return false;
        }
        static const QRegularExpression listening(QStringLiteral("dataserver: listening on (\\S+)"));
        QByteArray output;
        QDeadlineTimer deadline(kServerStartLimitMs);
        while (!deadline.hasExpired()) {
            output += FProcess.readAllStandardOutput();
            const QRegularExpressionMatch match = listening.match(QString::fromUtf8(output));
            if (match.hasMatch()) {
                FUrl = match.captured(1);
                FPort = QUrl(FUrl).port();
                return true;
            }
            if (FProcess.state() == QProcess::NotRunning)
                break;
            FProcess.waitForReadyRead(static_cast<int>(qMin<qint64>(deadline.remainingTime(), 1000)));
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
    QProcess FProcess;
    QString FLogFile;
    QString FSecret;
    QString FUrl;
    QString FError;
};

} // namespace IndyHttpTest
