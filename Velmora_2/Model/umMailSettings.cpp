#include "Velmora_2/Model/umMailSettings.h"

#include "Velmora_2/Model/umDMM.h"

#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"
#include "TovrinUtils/TovrinUtils.h"

#include <exception>

namespace {

const QString kLogin = QStringLiteral("MAIL_LOGIN");
const QString kPassword = QStringLiteral("MAIL_PASS");

QString &TrustedCAFile()
{
    static QString file;
    return file;
}

} // namespace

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
    config.Enabled = true;
    config.Host = ASettings->GetStr(QStringLiteral("MAIL_IMAP_HOST")).trimmed();
    config.Port = ASettings->GetInt(QStringLiteral("MAIL_IMAP_PORT"));
    config.Username = UnscrambledMailCredential(ASettings->GetStr(kLogin));
    config.Password = UnscrambledMailCredential(ASettings->GetStr(kPassword));
    config.UseSSL = true;
    config.SentFolder = ASettings->GetStr(QStringLiteral("MAIL_IMAP_SENT_FOLDER"));
    return config;
}

TSmtpConfig MailSmtpConfig() { return MailSmtpConfig(MailSettingsRecord()); }

TImapConfig MailImapConfig() { return MailImapConfig(MailSettingsRecord()); }
