/*
 * Sets up and controls a private database server through an external helper program, called with
 * "init" to prepare the folder and with "run" to serve it. Create picks a port, runs the first
 * step to its end and goes on to Start, which keeps the second as a child process and polls the
 * port until it answers. FServer is set while a server is held, and FPort stays the same over a
 * stop and a restart, so the address remains valid.
 */
#include "support/FirebirdInstance.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <optional>

#include <pwd.h>
#include <signal.h>
#include <unistd.h>

namespace TestSupport {

namespace {
// Shared limit for the init step, the wait for the port and the wait after a kill.
constexpr int kWaitMs = 60000;
}

QString TFirebirdInstance::Unavailable()
{
    if (!QFileInfo(QString::fromLatin1(kServerProgram)).isExecutable())
        return QStringLiteral("%1 is missing: the package firebird3.0-server is not installed "
                              "(scripts/install-deps installs it)")
            .arg(QString::fromLatin1(kServerProgram));
    return QString();
}

// Port 0 lets the system choose. The probe closes on return and no longer reserves the number, so
// Create passes it to FPortHold right away.
quint16 TFirebirdInstance::FreePort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

bool TFirebirdInstance::Accepts(quint16 APort)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, APort);
    return socket.waitForConnected(1000);
}

// Changing the owner needs root, so for other users, or without that account, this does nothing.
// It changes APath itself, not what lies inside.
void TFirebirdInstance::GiveToServerAccount(const QString &APath)
{
    if (::geteuid() != 0)
        return;
    if (const passwd *account = ::getpwnam("firebird"))
        (void)::chown(QFile::encodeName(APath).constData(), account->pw_uid, account->pw_gid);
}

bool TFirebirdInstance::Create(QString &AError)
{
    if (!FDir.isValid()) {
        AError = QStringLiteral("no temporary folder");
        return false;
    }
    FPort = FreePort();
    FPortHold.Hold(FPort);
    QByteArray output;
    QString errors;
    const std::optional<int> code =
        RunToEnd(QStringLiteral(VELMORA_FIREBIRD_INSTANCE),
                 {QStringLiteral("init"), Dir(), QString::number(FPort), kSysdbaPassword}, kWaitMs, output, errors);
    // An empty optional also differs from 0, so this catches a tool that did not run to its end as
    // well as one that exited with an error.
    if (code != 0) {
        AError = QStringLiteral("firebird-instance init failed: %1 %2").arg(QString::fromLocal8Bit(output), errors);
        return false;
    }
    return Start(AError);
}

bool TFirebirdInstance::Start(QString &AError)
{
    // However the start ends, the port is the server's or free again.
    struct TRelease {
        TPortHold &Hold;
        ~TRelease() { Hold.Release(); }
    } release{FPortHold};
    // Replacing the pointer destroys a child that is still held, and its destructor stops it.
    FServer = std::make_unique<TChildProcess>();
    if (!FServer->Start(QStringLiteral(VELMORA_FIREBIRD_INSTANCE), {QStringLiteral("run"), Dir()})) {
        AError = FServer->Error();
        FServer.reset();
        return false;
    }
    // Only the sleeps are counted, 600 rounds of 100 ms; the time spent in Accepts comes on top.
    for (int waited = 0; waited < kWaitMs; waited += 100) {
        if (Accepts(FPort))
            return true;
        // A server that has died cannot accept any more, so the wait ends early. Running also
        // drains its pipe, which puts its last messages into the error below.
        if (!FServer->Running())
            break;
        QThread::msleep(100);
    }
    // The text is taken before the reset, which destroys the output along with the child.
    AError = QStringLiteral("the Firebird server did not start: %1").arg(QString::fromLocal8Bit(FServer->Output()));
    FServer.reset();
    return false;
}

// SIGKILL also ends a server that Pause has stopped, so no Resume is needed first.
void TFirebirdInstance::Stop()
{
    if (!FServer)
        return;
    // The server's own shutdown waits seconds for its threads; a server gone is all it takes,
    // and its databases are sound after a kill as after a crash.
    FServer->Kill(kWaitMs);
    FServer.reset();
    FPortHold.Hold(FPort);
}

// FServer stays set, so Running() is still true for a paused server.
void TFirebirdInstance::Pause()
{
    if (FServer)
        FServer->Signal(SIGSTOP);
}

void TFirebirdInstance::Resume()
{
    if (FServer)
        FServer->Signal(SIGCONT);
}

// mkpath also succeeds on an existing folder, so the same name gives the same folder again.
QString TFirebirdInstance::NewDataFolder(const QString &AName) const
{
    const QString path = FDir.filePath(QStringLiteral("data/") + AName);
    QDir().mkpath(path);
    GiveToServerAccount(path);
    return path;
}

} // namespace TestSupport
