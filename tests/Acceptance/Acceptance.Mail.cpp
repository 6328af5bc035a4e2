#include "Acceptance.Mail.h"

#include "Acceptance.Scenario.h"

#include <gtest/gtest.h>

#include "Velmora_2/Model/umMailSettings.h"

#include "TovrinUtils/TovrinUtils.h"

namespace Acceptance {

namespace {

MailTest::TSmtpPeer::TOptions MailboxPeerOptions(MailTest::TSmtpMode AMode)
{
    MailTest::TSmtpPeer::TOptions options;
    options.Mode = AMode;
    options.User = MailTest::kUserAddress;
    options.Password = QString::fromLatin1(MailTest::TDovecotPeer::kPassword);
    return options;
}

} // namespace

TTestMailbox::TTestMailbox(MailTest::TSmtpMode AMode)
    : FSmtp(MailboxPeerOptions(AMode)), FImap(MailTest::TDovecotPeer::Shared())
{
    SetMailTrustedCAFile(MailTest::Certificates().CAFile);
}

TTestMailbox::~TTestMailbox() { SetMailTrustedCAFile(QString()); }

QString TTestMailbox::SettingsStatement() const { return MailboxSettingsStatement(FSmtp.Port(), FImap.ImapsPort()); }

QList<MailTest::TReceivedMail> SendAndClose(TUser &AUser, MailTest::TSmtpPeer &ASmtp)
{
    AUser.ClickButton(QStringLiteral("Отправить"));
    EXPECT_TRUE(AUser.WaitForToast(QStringLiteral("Письмо отправлено успешно!"), 60000));
    AUser.CloseWindow(QStringLiteral("frmMAIL"));
    AUser.CloseWindow(QStringLiteral("frmBLANKS"));
    EXPECT_TRUE(ASmtp.WaitForMessages(1)) << ASmtp.Output().toStdString();
    return ASmtp.Messages();
}

void OpenMailboxSettings(TUser &AUser)
{
    OpenSection(AUser, kSectionService);
    AUser.ClickElement(QStringLiteral("paTOP"), QStringLiteral("ОБЩИЕ НАСТРОЙКИ"));
    AUser.WaitUntilIdle();
    AUser.ClickElement(QStringLiteral("paCOMM_SETT"), QStringLiteral("НАСТРОЙКИ ПОЧТЫ"));
}

QString MailboxSettingsStatement(int ASmtpPort, int AImapPort)
{
    return QStringLiteral("UPDATE HB_COMMON_SETTINGS SET MAIL_LOGIN = '%1', MAIL_PASS = '%2', "
                          "MAIL_SMTP_HOST = '127.0.0.1', MAIL_SMTP_PORT = %3, MAIL_IMAP_HOST = '127.0.0.1', "
                          "MAIL_IMAP_PORT = %4, MAIL_IMAP_SENT_FOLDER = 'Sent' WHERE ID = 1 RETURNING ID")
        .arg(TovrinUtils::ScrambleText(MailTest::kUserAddress),
             TovrinUtils::ScrambleText(QString::fromLatin1(MailTest::TDovecotPeer::kPassword)))
        .arg(ASmtpPort)
        .arg(AImapPort);
}

} // namespace Acceptance
