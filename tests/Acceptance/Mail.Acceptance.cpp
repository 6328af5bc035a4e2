// Mail as a manager sends it: a bill's print form goes out as PDF through the mail form, reaches
// the shop's SMTP server and leaves its copy in the mailbox's Sent folder on the IMAP server; the
// bill's letter is addressed to the order's contact; a mail server that cannot be reached, speaks
// no TLS or has a certificate that fails is told in Russian.

#include "Acceptance.Mail.h"
#include "Acceptance.Orders.h"
#include "Acceptance.PrintForms.h"

#include "support/Mail/MailTestMime.h"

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

namespace Acceptance {
namespace {

const QString kCustomer = QStringLiteral("client@print.test");

class Mail : public TMailScenario {
protected:
    // What the bill asks in all by the server, as a form prints it.
    QString BillTotal(qint64 ABill)
    {
        return MoneyText(Number(OneRow(QStringLiteral("SELECT RETAIL_SUM FROM BK_DOCS_1_SCH WHERE ID = %1").arg(ABill)), "RETAIL_SUM"));
    }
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
    TTestMailbox *mailbox = Mailbox();
    const qsizetype sentBefore = mailbox ? mailbox->Imap().Folder(MailTest::kUserAddress, QStringLiteral("Sent")).size() : 0;

    PlayOnceTheMailboxIsFilledIn([&](TUser &user) {
        ASSERT_NE(mailbox, nullptr);
        MailTest::TSmtpPeer &smtp = mailbox->Smtp();
        MailTest::TDovecotPeer &imap = mailbox->Imap();
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kManager));
        OpenSection(user, kSectionDocs);
        QString number;
        qint64 bill = 0;
        ASSERT_TRUE(user.WaitFor(QStringLiteral("the bills"), [&](QString &ASeen) {
            TkvtVTAdapter *grid = TUser::Grid(QStringLiteral("vtaBK_DOCS_1_SCH"));
            TreeGrid::TTreeNode *first = grid ? grid->Tree()->GetFirstVisible() : nullptr;
            const TkvtDataRecord *record = first ? grid->GetRecordFromNode(first) : nullptr;
            ASeen = grid ? QStringLiteral("%1 rows").arg(TUser::RowCount(grid)) : QStringLiteral("no bills grid");
            number = record ? record->GetStr(QStringLiteral("NUM")) : QString();
            bill = record ? record->GetInt64(QStringLiteral("ID")) : 0;
            return !number.isEmpty() && bill > 0;
        }));
        ASSERT_NO_FATAL_FAILURE(OpenFirstBillsPrintForm(user));

        user.ClickButton(QStringLiteral("Почта"));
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
        user.ClickButton(QStringLiteral("Отправить"));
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
        EXPECT_EQ(BillTotalInPdfBytes(pdf).toStdString(), BillTotal(bill).toStdString()) << "the mailed PDF's \"Всего к оплате:\"";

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

QString Shown(const QString &AEdit)
{
    auto *edit = qobject_cast<QLineEdit *>(TUser::Widget(AEdit));
    return edit ? edit->text() : QStringLiteral("<no %1>").arg(AEdit);
}

// The manager opens an order's bill from the order's own menu and presses the mail button: the
// letter is addressed to the order's contact and has the bill's subject from the shop's template.
// The mailbox's certificate is not trusted yet: "Отправить" says so in Russian and sends nothing;
// once the shop's authority is trusted, the same letter goes out as it was shown.
TEST_F(Mail, ABillsLetterFromItsOrderGoesToTheOrdersContactAndAFailingCertificateIsToldInRussian)
{
    TTestMailbox *mailbox = Mailbox();
    const QList<qint64> candidates = FirstColumnIds(ServerRows(QStringLiteral(
        "SELECT o.ID FROM WO_ORDERS o JOIN HB_CONTACTS c ON c.ID = o.CONTACT_ID WHERE o.DELETED = FALSE "
        "AND TRIM(COALESCE(c.EMAIL, '')) <> '' AND (SELECT COUNT(*) FROM BK_DOCS_1_SCH b WHERE b.ORDER_ID = o.ID) = 1")));
    ASSERT_FALSE(candidates.isEmpty()) << "the demo shop has billed orders of contacts with an address";
    PlayOnceTheMailboxIsFilledIn([&](TUser &user) {
        ASSERT_NE(mailbox, nullptr);
        MailTest::TSmtpPeer &smtp = mailbox->Smtp();
        const QString certificateFails =
            QStringLiteral("Сертификат почтового сервера 127.0.0.1:%1 не прошёл проверку").arg(smtp.Port());
        TUser::ExpectError(certificateFails);
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kManager));
        const qint64 order = FocusJournalOrderOf(user, candidates);
        ASSERT_GT(order, 0);
        const Json::Value expected = OneRow(QStringLiteral(
            "SELECT TRIM(c.EMAIL) AS EMAIL, b.NUM, b.ID FROM WO_ORDERS o JOIN HB_CONTACTS c ON c.ID = o.CONTACT_ID "
            "JOIN BK_DOCS_1_SCH b ON b.ORDER_ID = o.ID WHERE o.ID = %1").arg(order));
        const QString address = Text(expected, "EMAIL");
        const QString subject = QStringLiteral("Счет на оплату заказа № %1").arg(order);
        ASSERT_NO_FATAL_FAILURE(OpenOrderBillPrintForm(user));
        user.ClickButton(QStringLiteral("Почта"));
        ASSERT_TRUE(user.WaitFor(QStringLiteral("the letter to \"%1\" about \"%2\"").arg(address, subject), [&](QString &ASeen) {
            ASeen = QStringLiteral("Кому \"%1\", Тема \"%2\"").arg(Shown(QStringLiteral("edtTO")), Shown(QStringLiteral("edtSUBJECT")));
            return Shown(QStringLiteral("edtTO")) == address && Shown(QStringLiteral("edtSUBJECT")) == subject;
        }));
        user.WaitUntilIdle();
        user.Shot(QStringLiteral("the bill's letter"));

        // The shop's authority not trusted: the mail server's certificate fails.
        user.Look([] { SetMailTrustedCAFile(QString()); });
        user.ClickButton(QStringLiteral("Отправить"));
        EXPECT_TRUE(user.WaitFor(QStringLiteral("the certificate's failure told in the mail form"), [&](QString &ASeen) {
            ASeen = MailStatus();
            return ASeen.startsWith(QStringLiteral("Ошибка: ") + certificateFails);
        }, 60000));
        EXPECT_TRUE(user.WaitForToast(certificateFails));
        user.Shot(QStringLiteral("the certificate fails"));

        user.Look([] { SetMailTrustedCAFile(MailTest::Certificates().CAFile); });
        const QList<MailTest::TReceivedMail> mails = SendAndClose(user, smtp);
        ASSERT_EQ(mails.size(), 1) << "nothing went out while the certificate failed";
        EXPECT_EQ(mails[0].Recipients, QStringList{address});
        const MailTest::TMimeEntity letter = MailTest::ParseMime(mails[0].Data);
        EXPECT_EQ(letter.Text("subject").toStdString(), subject.toStdString());
        QString name;
        EXPECT_EQ(BillTotalInPdfBytes(PdfPart(letter, name)).toStdString(), BillTotal(Integer(expected, "ID")).toStdString())
            << "the mailed PDF's \"Всего к оплате:\"";
    });
}

// The notices on screen now, one line each.
QStringList ToastsOnScreen()
{
    QStringList shown;
    for (QWidget *window : QApplication::topLevelWidgets())
        if (auto *toast = qobject_cast<TkvtToastWindow *>(window); toast && toast->isVisible())
            shown << toast->Title() + QStringLiteral(": ") + toast->Message();
    return shown;
}

// The administrator tests the mailbox's servers in the service section with ports typed in: a
// port nothing listens on, a server that speaks no TLS, a server whose certificate fails. Each
// test says in Russian which it was.
TEST_F(Mail, TheMailboxTestSaysWhetherTheServerWasNotReachedSpokeNoTlsOrHadACertificateThatFailed)
{
    TTestMailbox mailbox;
    MailTest::TSmtpPeer plain({MailTest::TSmtpMode::Plain, QString(), QString(), {}});
    struct TCase {
        QString Edit;
        QString Button;
        int Port;
        bool Trusted;
        QString Told;
    };
    const int closed = MailTest::FreeLoopbackPort();
    const std::vector<TCase> cases = {
        {QStringLiteral("edtMAIL_SMTP_PORT"), QStringLiteral("Проверить SMTP"), closed, true,
         QStringLiteral("Почтовый сервер 127.0.0.1:%1 недоступен").arg(closed)},
        {QStringLiteral("edtMAIL_IMAP_PORT"), QStringLiteral("Проверить IMAP"), closed, true,
         QStringLiteral("Почтовый сервер 127.0.0.1:%1 недоступен").arg(closed)},
        {QStringLiteral("edtMAIL_SMTP_PORT"), QStringLiteral("Проверить SMTP"), plain.Port(), true,
         QStringLiteral("Почтовый сервер 127.0.0.1:%1 не установил защищённое соединение (SSL/TLS)").arg(plain.Port())},
        {QStringLiteral("edtMAIL_SMTP_PORT"), QStringLiteral("Проверить SMTP"), mailbox.Smtp().Port(), false,
         QStringLiteral("Сертификат почтового сервера 127.0.0.1:%1 не прошёл проверку").arg(mailbox.Smtp().Port())},
    };
    for (const TCase &test : cases)
        TUser::ExpectError(test.Told);

    Play([&](TUser &user) {
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kAdministrator));
        ASSERT_NO_FATAL_FAILURE(mailbox.FillIn(user));
        for (const TCase &test : cases) {
            SCOPED_TRACE(test.Told.toStdString());
            // The notices of the test before have gone.
            ASSERT_TRUE(user.WaitFor(QStringLiteral("no notice on screen"), [](QString &ASeen) {
                ASeen = ToastsOnScreen().join(QStringLiteral(" | "));
                return ASeen.isEmpty();
            }));
            user.Look([&] { SetMailTrustedCAFile(test.Trusted ? MailTest::Certificates().CAFile : QString()); });
            Retype(user, test.Edit, QString::number(test.Port));
            user.Key(Qt::Key_Tab);
            const size_t before = user.Toasts().size();
            user.ClickButton(test.Button);
            EXPECT_TRUE(user.WaitFor(QStringLiteral("\"Ошибка: %1\"").arg(test.Told), [&](QString &ASeen) {
                QStringList texts;
                const std::vector<TToastSeen> toasts = user.Toasts();
                for (size_t i = before; i < toasts.size(); ++i) {
                    if (toasts[i].Message.startsWith(QStringLiteral("Ошибка: ") + test.Told))
                        return true;
                    texts << toasts[i].Title + QStringLiteral(": ") + toasts[i].Message;
                }
                ASeen = texts.join(QStringLiteral(" | "));
                return false;
            }, 60000));
            user.WaitUntilIdle();
            user.Shot(QStringLiteral("the test told ") + test.Edit);
        }
    });
}

// The administrator tests the mailbox's servers from its card: each test's wait toast goes once
// its result is shown.
TEST_F(Mail, TheMailboxTestsWaitToastGoesWhenItsResultComes)
{
    TTestMailbox mailbox;

    Play([&](TUser &user) {
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kAdministrator));
        ASSERT_NO_FATAL_FAILURE(mailbox.FillIn(user));
        for (const auto &[button, server] : {std::pair{QStringLiteral("Проверить SMTP"), QStringLiteral("SMTP")},
                                             std::pair{QStringLiteral("Проверить IMAP"), QStringLiteral("IMAP")}}) {
            SCOPED_TRACE(server.toStdString());
            const QString waiting = server + QStringLiteral(": Проверка подключения…");
            const QString result = server + QStringLiteral(": Подключение успешно!");
            user.ClickButton(button);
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
