/*
 * Gives the mail scenarios a mailbox made of a local SMTP peer and a shared IMAP peer, and types
 * it into the program's settings as a user would. The peers' ports go from the mailbox to the
 * settings form, and a sent mail is read back from the SMTP peer. When two clients play, the ports
 * travel through a file and a signal holds the manager back until the administrator has saved the
 * form.
 */
#include "Acceptance.Mail.h"

#include "Acceptance.Scenario.h"

#include <gtest/gtest.h>

#include "Velmora_2/Model/umMailSettings.h"

#include <QDir>
#include <QFile>

namespace Acceptance {

namespace {

MailTest::TSmtpPeer::TOptions MailboxPeerOptions(MailTest::TSmtpMode AMode)
{
    MailTest::TSmtpPeer::TOptions options;
    options.Mode = AMode;
    options.User = MailTest::kUserAddress;
    // The form takes one login and one password for both servers, so the SMTP peer expects the
    // IMAP peer's password.
    options.Password = QString::fromLatin1(MailTest::TDovecotPeer::kPassword);
    return options;
}

} // namespace

TTestMailbox::TTestMailbox(MailTest::TSmtpMode AMode)
    : FSmtp(MailboxPeerOptions(AMode)), FImap(MailTest::TDovecotPeer::Shared())
{
    // Set through a free function and not on this object, so it would outlast the mailbox if the
    // destructor did not replace it.
    SetMailTrustedCAFile(MailTest::Certificates().CAFile);
}

TTestMailbox::~TTestMailbox() { SetMailTrustedCAFile(QString()); }

void TTestMailbox::FillIn(TUser &AUser) { FillInTheMailbox(AUser, {FSmtp.Port(), FImap.ImapsPort()}); }

// The checks here do not stop the function: after a failed send the windows are still closed and
// the list may be empty, so check its size before indexing.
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
    // Leaves only this function; a caller that must not go on wraps the call in
    // ASSERT_NO_FATAL_FAILURE.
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

void TMailScenario::TearDown()
{
    FMailbox.reset();
    TOrderScenario::TearDown();
}

// Made on the first call and kept until TearDown, which ends the pointer's validity; null while
// there is no data server.
TTestMailbox *TMailScenario::Mailbox()
{
    if (!FMailbox && DataServer())
        FMailbox.emplace();
    return FMailbox ? &*FMailbox : nullptr;
}

QString TMailScenario::PortsFile() const { return QDir(RootFolder()).filePath(QStringLiteral("mailbox-ports")); }

void TMailScenario::PlayOnceTheMailboxIsFilledIn(const std::function<void(TUser &)> &AManager)
{
    if (TTestMailbox *mailbox = Mailbox()) {
        QFile file(PortsFile());
        // Written before either part starts, SMTP port first: 40025 and 40993 become "40025
        // 40993", which the administrator's part splits at the space.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) &&
                    file.write(QByteArray::number(mailbox->Smtp().Port()) + ' ' + QByteArray::number(mailbox->Imap().ImapsPort())) > 0)
            << file.fileName().toStdString();
    }
    PlayTogether(
        [&](TUser &AUser) {
            ASSERT_TRUE(WaitForSignal(QStringLiteral("mailbox-filled-in"), 150000));
            AManager(AUser);
        },
        [&](TUser &AAdmin) {
            QFile file(PortsFile());
            const QList<QByteArray> ports = file.open(QIODevice::ReadOnly) ? file.readAll().split(' ') : QList<QByteArray>();
            ASSERT_EQ(ports.size(), 2) << "the mailbox's ports in " << file.fileName().toStdString();
            ASSERT_NO_FATAL_FAILURE(LogIn(AAdmin, kAdministrator));
            ASSERT_NO_FATAL_FAILURE(FillInTheMailbox(AAdmin, {ports[0].toInt(), ports[1].toInt()}));
            // Reached only if the login and the form's assertions passed; otherwise the manager's
            // wait runs out after 150 seconds.
            Signal(QStringLiteral("mailbox-filled-in"));
        });
}

} // namespace Acceptance
