// Mail as a manager sends it: a bill's print form goes out as PDF through the mail form, reaches
// the shop's SMTP server and leaves its copy in the mailbox's Sent folder on the IMAP server.

#include "Acceptance.PrintForms.h"
#include "Acceptance.Scenario.h"

#include "support/Mail/MailTestMime.h"
#include "support/Mail/MailTestPeers.h"

#include "Velmora_2/Model/umMailSettings.h"
#include "Velmora_2/Sections/uBlanks.h"

#include "TovrinUtils/Components/kvtControls/kvtToast.h"
#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/TreeGrid/TreeGrid.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace Acceptance {
namespace {

const QString kCustomer = QStringLiteral("client@print.test");

class Mail : public TScenario {
protected:
    void TearDown() override
    {
        SetMailTrustedCAFile(QString());
        FSmtp.reset();
        TScenario::TearDown();
    }

    // The shop's mailbox on the test's servers: its own SMTP server, with the mailbox's login over
    // implicit TLS, and the shared IMAP server, both trusted through the test's authority.
    MailTest::TSmtpPeer &UseTestServers()
    {
        MailTest::TSmtpPeer::TOptions options;
        options.Mode = MailTest::TSmtpMode::Implicit;
        options.User = MailTest::kUserAddress;
        options.Password = QString::fromLatin1(MailTest::TDovecotPeer::kPassword);
        FSmtp = std::make_unique<MailTest::TSmtpPeer>(options);
        SetMailTrustedCAFile(MailTest::Certificates().CAFile);
        UseMailbox(FSmtp->Port(), MailTest::TDovecotPeer::Shared().ImapsPort());
        return *FSmtp;
    }

    // The shop's mailbox in the company settings, as the service section keeps it: the login and
    // password scrambled, SMTP and IMAP over TLS on the peers' ports.
    void UseMailbox(int ASmtpPort, int AImapPort)
    {
        ServerRows(MailboxSettingsStatement(ASmtpPort, AImapPort));
    }

private:
    std::unique_ptr<MailTest::TSmtpPeer> FSmtp;
};

QString MailStatus()
{
    auto *status = qobject_cast<QLabel *>(TUser::Widget(QStringLiteral("lbSTATUS")));
    return status ? status->text() : QStringLiteral("no mail form");
}

// The bill's PDF among the parts of a received message; empty without one.
QByteArray PdfPart(const MailTest::TMimeEntity &AMail, QString &AName)
{
    for (const MailTest::TMimeEntity &part : AMail.Parts)
        if (part.ContentType() == "application/pdf") {
            // A name beyond ASCII comes as an extended parameter (UTF-8'' and percent escapes).
            const QByteArray extended = part.Parameter("content-disposition", "filename*");
            AName = extended.startsWith("UTF-8''")
                        ? QString::fromUtf8(QByteArray::fromPercentEncoding(extended.mid(7)))
                        : MailTest::DecodeEncodedWords(part.Parameter("content-disposition", "filename"));
            return part.Body;
        }
    return {};
}

// The manager opens the first bill of the documents section in the print forms window, presses
// the mail button, types the customer's address and sends: the customer's server gets the bill as
// PDF, and the mailbox keeps the copy in Sent.
TEST_F(Mail, ABillSentAsPdfFromThePrintFormsReachesTheServerAndItsCopyTheSentFolder)
{
    MailTest::TSmtpPeer &smtp = UseTestServers();
    MailTest::TDovecotPeer &imap = MailTest::TDovecotPeer::Shared();
    const qsizetype sentBefore = imap.Folder(MailTest::kUserAddress, QStringLiteral("Sent")).size();

    Play([&](TUser &user) {
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kManager));
        OpenSection(user, kSectionDocs);
        QString number;
        ASSERT_TRUE(user.WaitFor(QStringLiteral("the bills"), [&](QString &ASeen) {
            TkvtVTAdapter *grid = TUser::Grid(QStringLiteral("vtaBK_DOCS_1_SCH"));
            TreeGrid::TTreeNode *first = grid ? grid->Tree()->GetFirstVisible() : nullptr;
            const TkvtDataRecord *record = first ? grid->GetRecordFromNode(first) : nullptr;
            ASeen = grid ? QStringLiteral("%1 rows").arg(TUser::RowCount(grid)) : QStringLiteral("no bills grid");
            number = record ? record->GetStr(QStringLiteral("NUM")) : QString();
            return !number.isEmpty();
        }));
        ASSERT_NO_FATAL_FAILURE(OpenFirstBillsPrintForm(user));

        user.Click(QStringLiteral("sbuEXPORT_2"));
        ASSERT_TRUE(user.WaitFor(QStringLiteral("the mail form from the shop's mailbox"), [](QString &ASeen) {
            QWidget *mail = TUser::Widget(QStringLiteral("frmMAIL"));
            auto *from = qobject_cast<QLineEdit *>(TUser::Widget(QStringLiteral("edtFROM")));
            ASeen = from ? from->text() : QStringLiteral("no mail form");
            return mail && mail->isVisible() && from && from->text().contains(MailTest::kUserAddress);
        }));
        user.Click(QStringLiteral("edtTO"));
        user.Key(Qt::Key_A, Qt::ControlModifier);
        user.Type(kCustomer);
        ASSERT_TRUE(user.WaitFor(
            QStringLiteral("the customer's address typed"),
            [](QString &ASeen) {
                auto *to = qobject_cast<QLineEdit *>(TUser::Widget(QStringLiteral("edtTO")));
                ASeen = to ? to->text() : QString();
                return ASeen == kCustomer;
            },
            5000));
        user.Shot(QStringLiteral("the bill's mail"));
        user.Click(QStringLiteral("sbuSEND_MAIL"));
        EXPECT_TRUE(user.WaitFor(
            QStringLiteral("\"Отправлено успешно\" in the mail form"),
            [](QString &ASeen) {
                ASeen = MailStatus();
                return ASeen == QStringLiteral("Отправлено успешно");
            },
            60000));
        EXPECT_TRUE(user.WaitForToast(QStringLiteral("Письмо отправлено успешно!")));
        user.Shot(QStringLiteral("the mail sent"));
        user.CloseWindow(QStringLiteral("frmMAIL"));
        user.CloseWindow(QStringLiteral("frmBLANKS"));

        // What the customer's server got: one message to the customer, the bill as PDF.
        ASSERT_TRUE(smtp.WaitForMessages(1)) << smtp.Output().toStdString();
        const QList<MailTest::TReceivedMail> mails = smtp.Messages();
        ASSERT_EQ(mails.size(), 1);
        EXPECT_EQ(mails[0].Recipients, QStringList{kCustomer});
        EXPECT_EQ(mails[0].MailFrom, MailTest::kUserAddress);
        EXPECT_EQ(mails[0].AuthUser, MailTest::kUserAddress);
        QString name;
        const QByteArray pdf = PdfPart(MailTest::ParseMime(mails[0].Data), name);
        EXPECT_TRUE(pdf.startsWith("%PDF-")) << "no PDF attached";
        EXPECT_EQ(name, QStringLiteral("Счет_%1.pdf").arg(number));

        // The copy in the mailbox's Sent folder, the same message.
        EXPECT_TRUE(Eventually(
            QStringLiteral("the copy in Sent"),
            [&](QString &ASeen) {
                const QList<MailTest::TStoredMail> sent = imap.Folder(MailTest::kUserAddress, QStringLiteral("Sent"));
                ASeen = QStringLiteral("%1 messages").arg(sent.size());
                if (sent.size() <= sentBefore)
                    return false;
                QString copyName;
                return PdfPart(MailTest::ParseMime(sent.last().Content), copyName) == pdf && copyName == name;
            },
            60000));
    });
}

// The toasts on screen and not fading, as "title: message".
QStringList ToastsOnScreen()
{
    QStringList shown;
    for (QWidget *window : QApplication::topLevelWidgets())
        if (auto *toast = qobject_cast<TkvtToastWindow *>(window); toast && toast->isVisible() && !toast->IsClosing())
            shown << toast->Title() + QStringLiteral(": ") + toast->Message();
    return shown;
}

// The administrator tests the mailbox's servers from its card: each test's wait toast goes once
// its result is shown.
TEST_F(Mail, TheMailboxTestsWaitToastGoesWhenItsResultComes)
{
    UseTestServers();

    Play([&](TUser &user) {
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kAdministrator));
        OpenMailbox(user);
        for (const auto &[button, server] : {std::pair{QStringLiteral("btnTEST_SMTP"), QStringLiteral("SMTP")},
                                             std::pair{QStringLiteral("btnTEST_IMAP"), QStringLiteral("IMAP")}}) {
            SCOPED_TRACE(server.toStdString());
            const QString waiting = server + QStringLiteral(": Проверка подключения…");
            const QString result = server + QStringLiteral(": Подключение успешно!");
            user.Click(button);
            ASSERT_TRUE(user.WaitFor(QStringLiteral("\"%1\" on screen").arg(result), [&](QString &ASeen) {
                ASeen = ToastsOnScreen().join(QStringLiteral(" | "));
                return ToastsOnScreen().contains(result);
            }, 60000));
            user.Shot(QStringLiteral("the %1 test's result").arg(server));
            EXPECT_TRUE(user.WaitFor(QStringLiteral("\"%1\" gone beside its result").arg(waiting), [&](QString &ASeen) {
                ASeen = ToastsOnScreen().join(QStringLiteral(" | "));
                return !ToastsOnScreen().contains(waiting);
            }, 1000));
            user.WaitUntilIdle();
        }
    });
}

} // namespace
} // namespace Acceptance
