#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>

#include <optional>

// What a deployment tells the client and its data server alike: the credentials secret behind the
// derived database passwords, the salt of the authorization-code and password hashes, and the
// roots trusted for the server's certificate. They come from the environment variables
// VELMORA_CREDENTIALS_SECRET and VELMORA_LOGIN_SALT or from the file deployment.conf in the
// client's configuration folder, which only its owner may read (mode 0600):
//
//     credentials_secret=<23 printable characters>
//     login_salt=<32 lower-case hex digits>
//     ca_file=<PEM file; relative to the configuration folder; optional>
//     server=<the data server, https://HOST:PORT/, for the server keys settings.ini leaves empty; optional>
//     update_key=<the Base64 body of the release key's PEM public key; optional, empty: no updates>
//     update_check_heartbeats=<heartbeats between two update checks, 1..1000; optional, 30>
//
// "#" starts a comment line; the variables override the file. None of it ever reaches
// settings.ini, a log line or a message: errors name the key, never its value.
namespace DeploymentSettings {

inline constexpr char kFileName[] = "deployment.conf";
inline const QString kSecretVariable = QStringLiteral("VELMORA_CREDENTIALS_SECRET");
inline const QString kSaltVariable = QStringLiteral("VELMORA_LOGIN_SALT");
inline constexpr int kDefaultUpdateCheckHeartbeats = 30;
inline constexpr int kMaxUpdateCheckHeartbeats = 1000;

struct TDeploymentSettings {
    QString CredentialsSecret;
    QString LoginSalt;
    // Empty: the system's store.
    QString CAFile;
    // Empty: the build's data server (TovrinUtils::kDefaultServerAddress).
    QString Server;
    // The PEM public key update packages must be signed with; empty: no update is checked for.
    QByteArray UpdateKey;
    int UpdateCheckHeartbeats = kDefaultUpdateCheckHeartbeats;
};

// deployment.conf in the client's configuration folder.
QString DeploymentFilePath();

// The settings, or none with AError set to a Russian text for the user. A missing file is no
// error when the variables give both secrets; a file that others may read is refused.
std::optional<TDeploymentSettings> Load(const QString &AFile, const QProcessEnvironment &AEnvironment,
                                        QString &AError);
// The same from DeploymentFilePath() and the process's environment.
std::optional<TDeploymentSettings> Load(QString &AError);

} // namespace DeploymentSettings
