/*
 * Turns the program's arguments, a key=value settings file and the process environment into one
 * checked set of start options. ParseCommandLine drives it: it reads the options, tests the rules
 * that span several of them, then has LoadCredentials read the file, apply the environment and
 * validate the result. A failed step returns false or an empty optional and leaves a text for the
 * operator in the caller's error string, so the start stops at the first problem. A settings file
 * with loose permissions does not stop it; that becomes a warning inside the returned options. The
 * functions keep no state between calls apart from one constant pattern.
 */
#include "Platform/DataServer/DataServer.Settings.h"

#include "Platform/DataServer/DataServer.KeyValueFile.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <tuple>

#include <sys/stat.h>

namespace DataServer {

namespace {

// Fills the credentials from the entries that ReadKeyValueFile found. Keys absent from the file
// leave their fields as they were, so completeness is left to CheckCredentials, after the
// environment has had its say.
bool ParseSettingsFile(const QString &fileName, TCredentials &credentials, QString &error)
{
    const TKeyValueFile file = ReadKeyValueFile(fileName);
    if (!file.ReadError.isEmpty()) {
        error = QStringLiteral("cannot read the settings file %1: %2").arg(fileName, file.ReadError);
        return false;
    }
    for (const TKeyValue &entry : file.Entries) {
        if (entry.Key == u"credentials_secret")
            credentials.CredentialsSecret = entry.Value;
        else if (entry.Key == u"login_salt")
            credentials.LoginSalt = entry.Value;
        else if (entry.Key == u"firebird_admin_user")
            credentials.FirebirdAdminUser = entry.Value;
        else if (entry.Key == u"firebird_admin_password")
            credentials.FirebirdAdminPassword = entry.Value;
        else {
            // Names the key and the line but not the value, which may be a secret under a misspelt
            // key. An unknown key fails the load, so a typing error cannot pass for a missing
            // setting.
            error = QStringLiteral("%1, line %2: unknown key %3").arg(fileName).arg(entry.Line).arg(entry.Key);
            return false;
        }
    }
    // Tested after the entries, so an unknown key is reported ahead of a malformed line. The
    // message gives just the line number because the line's text could hold a secret.
    if (file.BadLine > 0) {
        error = QStringLiteral("%1, line %2: expected key=value").arg(fileName).arg(file.BadLine);
        return false;
    }
    return true;
}

// Tests for presence, not content: a variable that is set but empty still replaces the file's
// value. For the secret or the salt, CheckCredentials then reports it as not set.
void Override(QString &target, const QProcessEnvironment &environment, QStringView variable)
{
    const QString name = variable.toString();
    if (environment.contains(name))
        target = environment.value(name);
}

// Runs on the merged values, so it does not matter whether the file or the environment supplied
// them. The Firebird administrator's name and password are not checked here; they may be empty.
bool CheckCredentials(const TCredentials &credentials, QString &error)
{
    const QString &secret = credentials.CredentialsSecret;
    // Both tuples must have the same type, or the braced list has no element type to deduce. The
    // first member is a pointer so that the strings are not copied.
    for (const auto &[value, key, variable] : {std::tuple{&secret, u"credentials_secret", kSecretVariable},
                                               std::tuple{&credentials.LoginSalt, u"login_salt", kSaltVariable}}) {
        if (value->isEmpty()) {
            error = QStringLiteral("%1 is not set: put it into the settings file or set %2")
                        .arg(QStringView(key).toString(), variable.toString());
            return false;
        }
    }
    // Emptiness was ruled out above, so this message is about a value that was given but has the
    // wrong form. It states the expected form and leaves the value out.
    if (!IsValidCredentialsSecret(secret)) {
        error = QStringLiteral("credentials_secret must be %1 printable ASCII characters without blanks")
                    .arg(kCredentialsSecretLength);
        return false;
    }
    const QString &salt = credentials.LoginSalt;
    if (!IsValidLoginSalt(salt)) {
        error = QStringLiteral("login_salt must be %1 lower-case hexadecimal digits").arg(kLoginSaltLength);
        return false;
    }
    return true;
}

// Splits at the last colon because an IPv6 address contains colons itself: "[::1]:8085" gives the
// host "::1" and the port 8085. The port is written on success only.
bool ParseListen(const QString &text, QHostAddress &address, quint16 &port)
{
    const qsizetype colon = text.lastIndexOf(u':');
    // Rejects a text without a colon (-1) and one with nothing before it (0), such as ":8085"; the
    // host must be spelt out.
    if (colon <= 0)
        return false;
    QString host = text.left(colon);
    if (host.startsWith(u'[') && host.endsWith(u']'))
        host = host.mid(1, host.size() - 2);
    bool ok = false;
    const uint value = text.mid(colon + 1).toUInt(&ok);
    // The number is read into a wider type first, so 65536 is refused here instead of wrapping to
    // 0 in the cast below.
    if (!ok || value > 65535)
        return false;
    // QHostAddress parses numeric addresses and does no name lookup, so this one name is mapped by
    // hand, to the IPv4 loopback 127.0.0.1. Other host names are refused.
    if (host == u"localhost")
        address = QHostAddress(QHostAddress::LocalHost);
    else if (!address.setAddress(host))
        return false;
    port = static_cast<quint16>(value);
    return true;
}

// Leaves the result untouched on failure. Text that is no number or does not fit an int fails as
// well; callers add their own lower or upper bounds.
bool ParseNonNegative(const QString &text, int &result)
{
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok || value < 0)
        return false;
    result = value;
    return true;
}

} // namespace

// The order matters: the file first, then the variables over it, then the check. A file that lacks
// the secret is fine when the environment gives it, but the file itself must still be readable and
// well formed.
std::optional<TCredentials> LoadCredentials(const QString &settingsFile,
                                            const QProcessEnvironment &environment, QString &error)
{
    TCredentials credentials;
    if (!ParseSettingsFile(settingsFile, credentials, error))
        return std::nullopt;
    Override(credentials.CredentialsSecret, environment, kSecretVariable);
    Override(credentials.LoginSalt, environment, kSaltVariable);
    Override(credentials.FirebirdAdminUser, environment, kFirebirdUserVariable);
    Override(credentials.FirebirdAdminPassword, environment, kFirebirdPasswordVariable);
    if (!CheckCredentials(credentials, error))
        return std::nullopt;
    return credentials;
}

// Arguments come in name and value pairs; there are no bare switches. A repeated option overwrites
// the earlier one, and the checks that involve several options wait until the loop is over, so
// their order on the command line is free.
std::optional<TServerOptions> ParseCommandLine(const QStringList &arguments,
                                               const QProcessEnvironment &environment,
                                               QString &error)
{
    TServerOptions options;
    QString settingsFile = DevelopmentSettingsFile();
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &name = arguments[i];
        // Comes before the name is looked at, so an unknown option in last place is also reported
        // as lacking a value.
        if (i + 1 >= arguments.size()) {
            error = QStringLiteral("%1 needs a value").arg(name);
            return std::nullopt;
        }
        const QString &value = arguments[++i];
        // Each branch may clear this flag, and one test below reports it. A branch may already
        // have stored a bad value by then, which does no harm because the options are dropped with
        // the empty result.
        bool valid = true;
        if (name == u"--data")
            options.DataDir = value;
        else if (name == u"--listen")
            valid = ParseListen(value, options.ListenAddress, options.Port);
        else if (name == u"--tls-cert")
            options.TlsCertFile = value;
        else if (name == u"--tls-key")
            options.TlsKeyFile = value;
        else if (name == u"--firebird-server")
            options.FirebirdServer = value;
        else if (name == u"--settings")
            settingsFile = value;
        else if (name == u"--max-run-time-ms")
            valid = ParseNonNegative(value, options.MaxRunTimeMs) && options.MaxRunTimeMs > 0;
        else if (name == u"--shutdown-grace-ms")
            valid = ParseNonNegative(value, options.ShutdownGraceMs);
        else if (name == u"--demo-seed")
            options.DemoSeed = value.toUInt(&valid);
        else if (name == u"--demo-scale")
            valid = ParseNonNegative(value, options.DemoScale) && options.DemoScale <= kMaxDemoScale;
        else if (name == u"--log")
            options.LogFile = value;
        else if (name == u"--log-max-bytes") {
            // The conversion itself writes the flag, so the lower bound is combined with it
            // afterwards and cannot turn a failed conversion back into a success.
            options.LogMaxBytes = value.toLongLong(&valid);
            valid = valid && options.LogMaxBytes >= kMinLogMaxBytes;
        }
        else if (name == u"--memory-budget-mb") {
            // The bounds are in megabytes while the option is stored in bytes: an accepted 16
            // becomes 16777216.
            const qlonglong megabytes = value.toLongLong(&valid);
            valid = valid && megabytes >= kMinMemoryBudgetMb && megabytes <= kMaxMemoryBudgetMb;
            options.MemoryBudgetBytes = qsizetype(megabytes) * 1024 * 1024;
        }
        else if (name == u"--connections-per-address")
            valid = ParseNonNegative(value, options.ConnectionsPerAddress) && options.ConnectionsPerAddress > 0
                    && options.ConnectionsPerAddress <= kMaxConnections;
        else {
            error = QStringLiteral("unknown option %1").arg(name);
            return std::nullopt;
        }
        if (!valid) {
            error = QStringLiteral("invalid value for %1: %2").arg(name, value);
            return std::nullopt;
        }
    }
    if (options.DataDir.isEmpty()) {
        error = QStringLiteral("--data DIR is required");
        return std::nullopt;
    }
    // The Firebird server opens the path on its own machine, from its own working folder.
    static const QRegularExpression absolutePath(QStringLiteral(R"(^(/|[A-Za-z]:[\\/]))"));
    // "/srv/db", "C:\db" and "C:/db" pass; "db" and "C:db" do not. Without a Firebird server a
    // relative folder is allowed.
    if (!options.FirebirdServer.isEmpty() && !options.DataDir.contains(absolutePath)) {
        error = QStringLiteral("with --firebird-server, --data must be an absolute path on the Firebird server's "
                               "machine (a folder that exists there and belongs to its firebird account), not %1")
                    .arg(options.DataDir);
        return std::nullopt;
    }
    // True when exactly one of the two is given. UsesTls looks at the certificate alone, so it
    // relies on this check for the key.
    if (options.TlsCertFile.isEmpty() != options.TlsKeyFile.isEmpty()) {
        error = QStringLiteral("--tls-cert and --tls-key go together");
        return std::nullopt;
    }
    // Loaded after the loop because --settings may stand anywhere among the arguments.
    auto credentials = LoadCredentials(settingsFile, environment, error);
    if (!credentials) {
        // Errors from reading the file already name it, those from CheckCredentials do not; the
        // test keeps the path from appearing twice.
        if (!error.contains(settingsFile))
            error = QStringLiteral("%1 (settings file %2)").arg(error, settingsFile);
        return std::nullopt;
    }
    options.Credentials = *credentials;
    if (const QString warning = SettingsFileWarning(settingsFile); !warning.isEmpty())
        options.StartWarnings << warning;
    return options;
}

QString SettingsFileWarning(const QString &settingsFile)
{
    const QFileInfo file(settingsFile);
    // Absolute paths are compared so that a relative spelling of the development file matches too.
    // Symbolic links are not resolved.
    if (file.absoluteFilePath() == QFileInfo(DevelopmentSettingsFile()).absoluteFilePath())
        return QString();
    // The keyword is needed because the function stat hides the type of the same name.
    struct stat status {};
    // Looks at the bits for others only: mode 0640 gives no warning, 0644 does. A file whose
    // status cannot be read gives none either. stat follows a symbolic link, so the mode is that
    // of its target.
    if (::stat(QFile::encodeName(settingsFile).constData(), &status) != 0 || !(status.st_mode & (S_IROTH | S_IWOTH)))
        return QString();
    // The mask drops the file type bits, and the number is padded to four octal digits: 0100644 is
    // shown as 0644. The one path argument fills both places marked %1.
    return QStringLiteral("the settings file %1 may be read by every user of this machine (mode %2), and it holds the "
                          "credentials secret and the login salt: make it readable by its owner only (chmod 600 %1)")
        .arg(settingsFile)
        .arg(status.st_mode & 07777, 4, 8, QChar(u'0'));
}

QString UsageText()
{
    // The five strings are filled in by one call, as %1 to %5; each later call takes the lowest
    // number left, so the two limits must follow in the order %6, %7. A new placeholder has to
    // keep numbers and calls in step.
    return QStringLiteral(
               "usage: dataserver --data DIR [--listen HOST:PORT] [--tls-cert FILE --tls-key FILE]\n"
               "                  [--firebird-server HOST[/PORT]] [--settings FILE]\n"
               "                  [--max-run-time-ms N] [--shutdown-grace-ms N] [--demo-seed N] [--demo-scale N]\n"
               "                  [--log FILE [--log-max-bytes N]]\n"
               "                  [--connections-per-address N] [--memory-budget-mb N]\n"
               "       dataserver publish-update ... (adds a client update; see publish-update --help)\n"
               "       dataserver message ... (a message to the users while the server runs; see message --help)\n"
               "       dataserver add-firm ... (adds a firm, its authorization code and its database; see add-firm --help)\n"
               "A new data folder gets a demo firm made from the seed, its size times the scale (0: none).\n"
               "--log writes the log to FILE instead of stderr; past N bytes (16 MiB unless given, at least\n"
               "4096) it becomes FILE.1, the older ones FILE.2 to FILE.4, and a new FILE starts.\n"
               "Plain HTTP is served on loopback addresses only; other addresses need --tls-cert/--tls-key.\n"
               "One address may hold %6 connections at once unless --connections-per-address says otherwise\n"
               "(up to %7; workstations behind one NAT share an address).\n"
               "Request bodies, the requests being served and the replies not yet read hold at most\n"
               "--memory-budget-mb N megabytes together (2048 unless given, 16 to 1048576); one address or\n"
               "logged-in user at most an eighth of it. Past it requests are answered 503 with Retry-After.\n"
               "The settings file gives credentials_secret and login_salt (environment: %1, %2);\n"
               "without --settings the development file %3 is read.\n"
               "Without --firebird-server the embedded engine opens the databases in DIR. With it they live on\n"
               "that Firebird 3 server, DIR being an absolute path on its machine that exists and belongs to its\n"
               "firebird account; the settings file then also gives firebird_admin_user and\n"
               "firebird_admin_password (environment: %4, %5), and should be readable by its owner only.\n")
        .arg(kSecretVariable.toString(), kSaltVariable.toString(), DevelopmentSettingsFile(),
             kFirebirdUserVariable.toString(), kFirebirdPasswordVariable.toString())
        .arg(kMaxConnectionsPerAddress)
        .arg(kMaxConnections);
}

QString DevelopmentSettingsFile()
{
    // The path is fixed when the program is built; the macro must expand to a string literal,
    // since QStringLiteral accepts nothing else.
    return QStringLiteral(VELMORA_DATASERVER_DEV_SETTINGS);
}

} // namespace DataServer
