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

void TTestMailbox::FillIn(TUser &AUser) { FillInTheMailbox(AUser, {FSmtp.Port(), FImap.ImapsPort()}); }

QString TTestMailbox::SettingsStatement() const
{
    return QStringLiteral("UPDATE HB_COMMON_SETTINGS SET MAIL_LOGIN = '%1', MAIL_PASS = '%2', "
                          "MAIL_SMTP_HOST = '127.0.0.1', MAIL_SMTP_PORT = %3, MAIL_IMAP_HOST = '127.0.0.1', "
                          "MAIL_IMAP_PORT = %4, MAIL_IMAP_SENT_FOLDER = 'Sent' WHERE ID = 1 RETURNING ID")
        .arg(TovrinUtils::ScrambleText(MailTest::kUserAddress),
             TovrinUtils::ScrambleText(QString::fromLatin1(MailTest::TDovecotPeer::kPassword)))
        .arg(FSmtp.Port())
        .arg(FImap.ImapsPort());
}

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

void FillInTheMailbox(TUser &AUser, const TMailboxTyped &AMailbox)
{
    OpenMailboxSettings(AUser);
    ASSERT_TRUE(AUser.WaitForWidget(QStringLiteral("edtMAIL_LOGIN")));
    const std::pair<const char *, QString> typed[] = {
        {"edtMAIL_LOGIN", MailTest::kUserAddress},
        {"edtMAIL_PASS", AMailbox.Password},
        {"edtMAIL_IMAP_SENT_FOLDER", QStringLiteral("Sent")},
        {"edtMAIL_SMTP_HOST", QStringLiteral("127.0.0.1")},
        {"edtMAIL_SMTP_PORT", QString::number(AMailbox.SmtpPort)},
        {"edtMAIL_IMAP_HOST", QStringLiteral("127.0.0.1")},
        {"edtMAIL_IMAP_PORT", QString::number(AMailbox.ImapPort)},
    };
    for (const auto &[edit, text] : typed) {
        Retype(AUser, QLatin1String(edit), text);
        AUser.Key(Qt::Key_Tab);
    }
    if (AMailbox.ReadyTrigger)
        AUser.ClickButton(QStringLiteral("Триггер - Заказ выполнен *:"));
    AUser.Shot(QStringLiteral("the mailbox filled"));
    AUser.ClickButton(QStringLiteral("Сохранить"));
    EXPECT_TRUE(AUser.WaitForToast(QStringLiteral("Настройки сохранены")));
    AUser.WaitUntilIdle();
}

} // namespace Acceptance
