/*
 * Builds the deployment settings in layers: the file's entries first, then the two environment
 * variables over them, then checks on the merged result. The three-argument Load drives this and
 * calls ReadFile only when the file exists; the one-argument Load supplies the usual path and the
 * process environment. A failure puts a text in AError and returns nullopt, so half-filled
 * settings never reach a caller.
 */
#include "Velmora_2/Model/umDeploymentSettings.h"

#include "TovrinUtils/TovrinUtils.Servers.h"
#include "TovrinUtils/TovrinUtils.h"

#include "Platform/DataServer/DataServer.Accounts.h"
#include "Platform/DataServer/DataServer.KeyValueFile.h"
#include "Platform/DataServer/DataServer.UpdatePackage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace DeploymentSettings {

namespace {

// Any one of these six bits is enough to refuse the file: 0640 fails just as 0666 does, while 0600
// and 0400 pass because the owner's bits are not in the mask.
constexpr QFileDevice::Permissions kOthersMayTouch = QFileDevice::ReadGroup | QFileDevice::WriteGroup
                                                     | QFileDevice::ExeGroup | QFileDevice::ReadOther
                                                     | QFileDevice::WriteOther | QFileDevice::ExeOther;

// Writes into ASettings while it walks the entries, so after false the object may hold part of the
// file; Load drops it then. A key given twice keeps its last value.
bool ReadFile(const QString &AFile, TDeploymentSettings &ASettings, QString &AError)
{
    // Tested before the content is read, so a file open to others is refused whatever it holds.
    if (QFile::permissions(AFile) & kOthersMayTouch) {
        AError = QStringLiteral("Файл параметров развёртывания %1 доступен другим пользователям: "
                                "оставьте права 0600 (chmod 600)").arg(AFile);
        return false;
    }
    const DataServer::TKeyValueFile file = DataServer::ReadKeyValueFile(AFile);
    if (!file.ReadError.isEmpty()) {
        AError = QStringLiteral("Не удалось прочитать файл параметров развёртывания %1: %2").arg(AFile, file.ReadError);
        return false;
    }
    // Starts from the line the parser reported; an unknown key below replaces it and ends the
    // loop. The entries are still walked when the parser found a bad line, so a wrong value among
    // them is reported first, with its own message.
    int badLine = file.BadLine;
    for (const DataServer::TKeyValue &entry : file.Entries) {
        // A relative ca_file is resolved against the folder of AFile, not the working directory:
        // "ca.pem" beside /cfg/deployment.conf becomes /cfg/ca.pem. An empty value stays empty,
        // since resolving it would give the folder itself and lose the meaning "system's store".
        if (entry.Key == u"credentials_secret")
            ASettings.CredentialsSecret = entry.Value;
        else if (entry.Key == u"login_salt")
            ASettings.LoginSalt = entry.Value;
        else if (entry.Key == u"ca_file")
            ASettings.CAFile = entry.Value.isEmpty() ? entry.Value : QFileInfo(QFileInfo(AFile).dir(), entry.Value).absoluteFilePath();
        else if (entry.Key == TovrinUtils::kDeploymentServerKey) {
            if (!TovrinUtils::IsServerAddress(entry.Value)) {
                AError = QStringLiteral("Файл параметров развёртывания %1, строка %2: адрес сервера %3 не вида "
                                        "https://сервер:порт/")
                             .arg(AFile)
                             .arg(entry.Line)
                             .arg(entry.Value);
                return false;
            }
            ASettings.Server = entry.Value;
        } else if (entry.Key == TovrinUtils::kDeploymentUpdateKeyKey && entry.Value.isEmpty()) {
            // Must stand before the next branch, which would put the empty body through the key
            // check. It also clears a key set by an earlier line.
            ASettings.UpdateKey.clear();
        } else if (entry.Key == TovrinUtils::kDeploymentUpdateKeyKey) {
            // The file holds only the Base64 body on one line; the settings keep the full PEM text
            // built from it.
            const QByteArray pem = DataServer::PublicKeyPemFromBody(entry.Value.toLatin1());
            if (!DataServer::IsPublicKeyPem(pem)) {
                AError = QStringLiteral("Файл параметров развёртывания %1, строка %2: ключ выпуска обновлений "
                                        "(update_key) не открытый ключ Ed25519")
                             .arg(AFile)
                             .arg(entry.Line);
                return false;
            }
            ASettings.UpdateKey = pem;
        } else if (entry.Key == TovrinUtils::kDeploymentUpdateCheckKey) {
            bool number = false;
            const int heartbeats = entry.Value.toInt(&number);
            // Both limits are allowed: 1 and 1000 pass, 0 and 1001 are refused. The flag tells
            // text that is no number from a real 0.
            if (!number || heartbeats < 1 || heartbeats > kMaxUpdateCheckHeartbeats) {
                AError = QStringLiteral("Файл параметров развёртывания %1, строка %2: update_check_heartbeats "
                                        "должно быть целым числом от 1 до %3")
                             .arg(AFile)
                             .arg(entry.Line)
                             .arg(kMaxUpdateCheckHeartbeats);
                return false;
            }
            ASettings.UpdateCheckHeartbeats = heartbeats;
        } else {
            badLine = entry.Line;
            break;
        }
    }
    if (badLine > 0) {
        AError = QStringLiteral("Файл параметров развёртывания %1, строка %2: ожидается "
                                "credentials_secret=, login_salt=, ca_file=, server=, update_key= или update_check_heartbeats=")
                     .arg(AFile)
                     .arg(badLine);
        return false;
    }
    return true;
}

} // namespace

// The name is appended without a separator, so the folder has to end with one.
QString DeploymentFilePath()
{
    return TovrinUtils::GetAppConfigFolder() + QLatin1String(kFileName);
}

std::optional<TDeploymentSettings> Load(const QString &AFile, const QProcessEnvironment &AEnvironment, QString &AError)
{
    TDeploymentSettings settings;
    // This message is for a client that was never set up. With just one of the variables present
    // the code goes on, and the check of the other secret below names what is lacking.
    if (!QFileInfo::exists(AFile) && !AEnvironment.contains(kSecretVariable) && !AEnvironment.contains(kSaltVariable)) {
        const QFileInfo file(AFile);
        AError = QStringLiteral("Программа не настроена для работы с сервером: нет файла параметров развёртывания %1.\n"
                                "Этот файл и сертификат сервера, который он называет, выдаёт администратор сервера. "
                                "Положите их в папку %2 (рядом с settings.ini) или установите программу заново "
                                "установщиком, рядом с которым лежит %1.")
                     .arg(file.fileName(), file.absolutePath());
        return std::nullopt;
    }
    // An existing file must be readable and well formed even when both variables are set, because
    // it also carries the server, certificate and update settings.
    if (QFileInfo::exists(AFile) && !ReadFile(AFile, settings, AError))
        return std::nullopt;
    // Presence counts, not content: a variable set to an empty text still replaces the file's
    // value.
    if (AEnvironment.contains(kSecretVariable))
        settings.CredentialsSecret = AEnvironment.value(kSecretVariable);
    if (AEnvironment.contains(kSaltVariable))
        settings.LoginSalt = AEnvironment.value(kSaltVariable);
    // The secrets are checked after the merge, so a bad value in the file does no harm when a
    // variable overrides it.
    if (!DataServer::IsValidCredentialsSecret(settings.CredentialsSecret)) {
        AError = QStringLiteral("Не задан или неверен секрет учётных записей сервера (credentials_secret в %1 "
                                "или переменная %2): нужны %3 печатных символа без пробелов")
                     .arg(AFile, kSecretVariable).arg(DataServer::kCredentialsSecretLength);
        return std::nullopt;
    }
    if (!DataServer::IsValidLoginSalt(settings.LoginSalt)) {
        AError = QStringLiteral("Не задана или неверна соль входа (login_salt в %1 или переменная %2): "
                                "нужны %3 шестнадцатеричные цифры в нижнем регистре")
                     .arg(AFile, kSaltVariable).arg(DataServer::kLoginSaltLength);
        return std::nullopt;
    }
    // Checks only that the file can be read, not that it holds certificates. An empty path skips
    // the check.
    if (!settings.CAFile.isEmpty() && !QFileInfo(settings.CAFile).isReadable()) {
        AError = QStringLiteral("Файл доверенных сертификатов %1 из %2 не читается").arg(settings.CAFile, AFile);
        return std::nullopt;
    }
    return settings;
}

std::optional<TDeploymentSettings> Load(QString &AError)
{
    return Load(DeploymentFilePath(), QProcessEnvironment::systemEnvironment(), AError);
}

} // namespace DeploymentSettings
