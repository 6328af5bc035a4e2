#pragma once

#include "Platform/DataServer/DataServer.Accounts.h"
#include "Platform/DataServer/DataServer.BatchReplies.h"
#include "Platform/DataServer/DataServer.LogFile.h"
#include "Platform/DataServer/DataServer.LogLimits.h"
#include "Platform/DataServer/DataServer.Http.h"
#include "Platform/DataServer/DataServer.LoginThrottle.h"
#include "Platform/DataServer/DataServer.MemoryBudget.h"

#include <QHostAddress>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <optional>

// What the data server is told when it starts: the command line and the credentials.
namespace DataServer {

inline constexpr quint16 kDefaultPort = 8085;
// How long a statement, a page or a batch may run before it is cancelled.
inline constexpr int kDefaultMaxRunTimeMs = 15000;
// After a stop request the server keeps answering heartbeats (with the shutdown flag) this long.
inline constexpr int kDefaultShutdownGraceMs = 2000;
// The demo firm made with a new data folder: its generator's seed and how many times the small
// print shop (about 200 customers and 300 orders) it grows; 0 leaves the shop empty.
inline constexpr quint32 kDefaultDemoSeed = 20240305;
inline constexpr int kDefaultDemoScale = 1;
inline constexpr int kMaxDemoScale = 1000;

// Sessions kept at most, and of one database; past a cap a session of that scope without a
// logged-in user ends (the one unused for longest), and only when there is none, the logged-in
// session unused for longest: no database's logins end another's sessions.
inline constexpr int kMaxSessions = 20000;
inline constexpr int kMaxSessionsPerDatabase = 2000;
// Sessions one user of a database keeps; a login past it ends that user's least recently used.
inline constexpr int kMaxSessionsPerUser = 64;

struct TSessionLimits {
    int MaxSessions = kMaxSessions;
    int MaxSessionsPerDatabase = kMaxSessionsPerDatabase;
    int MaxSessionsPerUser = kMaxSessionsPerUser;
};

// Environment variables that override the settings file.
inline constexpr QStringView kSecretVariable = u"VELMORA_CREDENTIALS_SECRET";
inline constexpr QStringView kSaltVariable = u"VELMORA_LOGIN_SALT";
// Firebird's own variables for the administrator of a Firebird server.
inline constexpr QStringView kFirebirdUserVariable = u"ISC_USER";
inline constexpr QStringView kFirebirdPasswordVariable = u"ISC_PASSWORD";

// Secrets of a deployment. They never appear in a log line, a reply or an error text.
struct TCredentials {
    QString CredentialsSecret;
    QString LoginSalt;
    // The administrator that creates databases and accounts on a Firebird server; unused by the
    // embedded engine.
    QString FirebirdAdminUser;
    QString FirebirdAdminPassword;
};

// The bounds of --memory-budget-mb.
inline constexpr qlonglong kMinMemoryBudgetMb = 16;
inline constexpr qlonglong kMaxMemoryBudgetMb = 1024 * 1024;

struct TServerOptions {
    QString DataDir;
    QHostAddress ListenAddress = QHostAddress::LocalHost;
    quint16 Port = kDefaultPort;
    QString TlsCertFile;
    QString TlsKeyFile;
    // Empty: the embedded engine opens the files in DataDir. Otherwise the databases live on this
    // Firebird server, at DataDir as the server sees it.
    QString FirebirdServer;
    QString SqlDir = QStringLiteral(VELMORA_DATASERVER_SQL_DIR);
    int MaxRunTimeMs = kDefaultMaxRunTimeMs;
    int ShutdownGraceMs = kDefaultShutdownGraceMs;
    quint32 DemoSeed = kDefaultDemoSeed;
    int DemoScale = kDefaultDemoScale;
    TLoginLimits LoginLimits;
    TLogLimits LogLimits;
    TSessionLimits SessionLimits;
    // The log file (DataServer.LogFile.h); empty: messages go to stderr.
    QString LogFile;
    qint64 LogMaxBytes = kDefaultLogMaxBytes;
    // The replies each user keeps in a firm database and the drain of a refused request (tests
    // make them smaller).
    int BatchRepliesKeptPerUser = kBatchRepliesKeptPerUser;
    int RefusalDrainMs = kRefusalDrainMs;
    // The memory budget of the server (DataServer.MemoryBudget.h) and the request body budget of
    // one address (DataServer.Http.h).
    qsizetype MemoryBudgetBytes = kDefaultMemoryBudgetBytes;
    qsizetype MaxBufferedRequestBytesPerAddress = kMaxBufferedRequestBytesPerAddress;
    // Workstations behind one address translation (NAT) share its cap.
    int ConnectionsPerAddress = kMaxConnectionsPerAddress;
    TCredentials Credentials;
    // What the server warns of when it starts (a settings file other users may read).
    QStringList StartWarnings;

    bool UsesTls() const { return !TlsCertFile.isEmpty(); }
};

// The settings file: "key=value" lines, "#" starts a comment line. Keys: credentials_secret,
// login_salt, firebird_admin_user, firebird_admin_password.
// Values from `environment` override the file's. Errors name the key, never the value.
std::optional<TCredentials> LoadCredentials(const QString &settingsFile,
                                            const QProcessEnvironment &environment, QString &error);

// Reads `dataserver --data DIR [--listen HOST:PORT] [--tls-cert F --tls-key F]
// [--firebird-server HOST] [--settings F] [--max-run-time-ms N] [--shutdown-grace-ms N]
// [--demo-seed N] [--demo-scale N] [--log FILE [--log-max-bytes N]] [--connections-per-address N]
// [--memory-budget-mb N]`
// (arguments without the program name). Without --settings the development settings file that
// comes with the sources is used.
std::optional<TServerOptions> ParseCommandLine(const QStringList &arguments,
                                               const QProcessEnvironment &environment,
                                               QString &error);

QString UsageText();

// The settings file with the development credentials, kept beside the sources.
QString DevelopmentSettingsFile();

// The warning for a settings file that users other than its owner (and its group) may read or
// write, which holds the deployment's secrets; empty for one readable by its owner and group only.
// The development file, whose values are no secret, is never warned of.
QString SettingsFileWarning(const QString &settingsFile);

} // namespace DataServer
