#pragma once

#include "support/ChildProcess.h"
#include "support/PortHold.h"

#include <QString>
#include <QTemporaryDir>

#include <memory>

// A Firebird server of a test's own (tests/support/firebird-instance): its own port,
// configuration, security database and lock folder, so neither the package's service nor the
// embedded engine of other tests meets it. It can be stopped and started again over the same
// folder, as a shop's database server goes down and comes back.
namespace TestSupport {

class TFirebirdInstance {
public:
    // The server program of the package firebird3.0-server.
    static constexpr const char *kServerProgram = "/usr/sbin/firebird";
    // SYSDBA's password on every instance.
    static inline const QString kSysdbaPassword = QStringLiteral("fbtest-sysdba");

    TFirebirdInstance() = default;
    TFirebirdInstance(const TFirebirdInstance &) = delete;
    TFirebirdInstance &operator=(const TFirebirdInstance &) = delete;
    ~TFirebirdInstance() { Stop(); }

    // Why an instance cannot be made on this machine (the package is missing); empty when it can.
    static QString Unavailable();

    // Makes the instance in a folder of its own and starts its server.
    bool Create(QString &AError);
    // Starts the server over the instance's folder (again after Stop); true once it accepts.
    bool Start(QString &AError);
    // Ends the server as a crash or a pulled plug would; its databases are sound afterwards.
    void Stop();
    // Holds the server still, as a machine that swaps or a paused virtual machine does: its
    // connections stay open and new ones are accepted, and nothing is answered until Resume.
    void Pause();
    void Resume();
    bool Running() const { return FServer != nullptr; }

    QString Dir() const { return FDir.path(); }
    // The server's name as dataserver's --firebird-server takes it.
    QString Address() const { return QStringLiteral("127.0.0.1/%1").arg(FPort); }
    quint16 Port() const { return FPort; }

    // A new data folder inside the folder the instance may open (DatabaseAccess), owned by the
    // server's account.
    QString NewDataFolder(const QString &AName) const;
    // Gives a file or folder to the account the server runs as (when the test runs as root).
    static void GiveToServerAccount(const QString &APath);

    // A free port on the loopback address, and whether something accepts on one.
    static quint16 FreePort();
    static bool Accepts(quint16 APort);

private:
    QTemporaryDir FDir{QDir::tempPath() + QStringLiteral("/velmora-firebird-XXXXXX")};
    quint16 FPort = 0;
    std::unique_ptr<TChildProcess> FServer;
    // The port while no server listens on it, from its choice or a stop until the next start.
    TPortHold FPortHold;
};

} // namespace TestSupport
