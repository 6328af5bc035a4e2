/*
 * Turns the company settings row into SMTP and IMAP configurations and mail failures into text for
 * the user. The overloads without arguments look the row up and pass it to those that take a
 * record, which unscramble the credentials and add the shared CA file. Configurations are built
 * anew on each call, so a changed row or CA file shows only in those requested later.
 */
#include "Velmora_2/Model/umMailSettings.h"

#include "Velmora_2/Model/umDMM.h"

#include "TovrinUtils/Components/kvtClient/kvtExceptionHandler.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"
#include "TovrinUtils/TovrinUtils.h"

#include <exception>

namespace {

const QString kLogin = QStringLiteral("MAIL_LOGIN");
const QString kPassword = QStringLiteral("MAIL_PASS");

// The static lives inside the function, so it is constructed on first use and does not depend on
// the initialization order of other files.
QString &TrustedCAFile()
{
    static QString file;
    return file;
}

} // namespace

// An empty result may mean that nothing was stored or that the text could not be unscrambled; the
// error itself is swallowed and not logged.
QString UnscrambledMailCredential(const QString &AStored)
{
    if (AStored.isEmpty())
        return {};
    try {
        return TovrinUtils::UnscrambleText(AStored);
    } catch (const std::exception &) {
        return {};
    }
}

void SetMailTrustedCAFile(const QString &APemFile) { TrustedCAFile() = APemFile; }

// A Message failure returns before the log call, so it leaves no entry there; the other kinds are
// logged together with ATechnical.
QString MailFailureText(TMailFailure AFailure, const QString &ATechnical, const QString &AHost, int APort)
{
    // The message's own fault is told in its own (Russian) words.
    if (AFailure == TMailFailure::Message)
        return ATechnical;
    const QString server = QStringLiteral("%1:%2").arg(AHost).arg(APort);
    QString text;
    // A blank host outranks the failure kind: whatever the library reported, the missing address
    // is what the user has to fix.
    if (AHost.trimmed().isEmpty())
        text = QStringLiteral("В настройках почты не указан адрес почтового сервера: укажите его адрес и порт.");
    else
        switch (AFailure) {
        case TMailFailure::Unreachable:
            text = QStringLiteral("Почтовый сервер %1 недоступен: проверьте адрес и порт сервера в настройках почты и "
                                  "подключение к сети.");
            break;
        case TMailFailure::Tls:
            text = QStringLiteral("Почтовый сервер %1 не установил защищённое соединение (SSL/TLS): проверьте порт сервера в "
                                  "настройках почты.");
            break;
        case TMailFailure::Certificate:
            text = QStringLiteral("Сертификат почтового сервера %1 не прошёл проверку: соединение не установлено, письмо и "
                                  "пароль не отправлены.");
            break;
        case TMailFailure::Authentication:
            text = QStringLiteral("Почтовый сервер %1 не принял логин или пароль: проверьте их в настройках почты.");
            break;
        case TMailFailure::Refused:
            text = QStringLiteral("Почтовый сервер %1 отклонил письмо: проверьте адреса получателей (ответ сервера записан в "
                                  "журнал ошибок).");
            break;
        default:
            text = QStringLiteral("Не удалось обменяться данными с почтовым сервером %1 (подробности записаны в журнал "
                                  "ошибок).");
            break;
        }
    // The text for a blank host has no placeholder, and calling arg on it would make Qt print a
    // warning.
    if (text.contains(QStringLiteral("%1")))
        text = text.arg(server);
    if (TExceptionHandler *log = TExceptionHandler::Instance())
        log->LogHandledFailure(text, ATechnical);
    return text;
}

// The record belongs to the data list, so callers must not delete it. Either missing link, the
// module or its list, gives nullptr.
TkvtDataRecord *MailSettingsRecord()
{
    return DMM && DMM->kvtHB_COMMON_SETTINGS ? DMM->kvtHB_COMMON_SETTINGS->FindByField(QStringLiteral("ID"), TFieldValue(qint64(1)))
                                             : nullptr;
}

TSmtpConfig MailSmtpConfig(const TkvtDataRecord *ASettings)
{
    TSmtpConfig config;
    config.UseSSL = true;
    config.UseTLS = false;
    config.ConnectTimeout = TSmtpConfig::kDefaultConnectTimeoutMs;
    config.ReadTimeout = TSmtpConfig::kDefaultReadTimeoutMs;
    // Set before the null check, as are the TLS mode and timeouts, so a configuration without a
    // row still carries them.
    config.CAFile = TrustedCAFile();
    if (!ASettings)
        return config;
    config.Host = ASettings->GetStr(QStringLiteral("MAIL_SMTP_HOST")).trimmed();
    config.Port = ASettings->GetInt(QStringLiteral("MAIL_SMTP_PORT"));
    config.Username = UnscrambledMailCredential(ASettings->GetStr(kLogin));
    config.Password = UnscrambledMailCredential(ASettings->GetStr(kPassword));
    return config;
}

TImapConfig MailImapConfig(const TkvtDataRecord *ASettings)
{
    TImapConfig config;
    config.CAFile = TrustedCAFile();
    if (!ASettings)
        return config;
    // Switched on only past the null check: a missing row must not enable IMAP with an empty host.
    config.Enabled = true;
    config.Host = ASettings->GetStr(QStringLiteral("MAIL_IMAP_HOST")).trimmed();
    config.Port = ASettings->GetInt(QStringLiteral("MAIL_IMAP_PORT"));
    config.Username = UnscrambledMailCredential(ASettings->GetStr(kLogin));
    config.Password = UnscrambledMailCredential(ASettings->GetStr(kPassword));
    config.UseSSL = true;
    // Taken as stored, while the host above is trimmed.
    config.SentFolder = ASettings->GetStr(QStringLiteral("MAIL_IMAP_SENT_FOLDER"));
    return config;
}

TSmtpConfig MailSmtpConfig() { return MailSmtpConfig(MailSettingsRecord()); }

TImapConfig MailImapConfig() { return MailImapConfig(MailSettingsRecord()); }
