// The shop's mail as the office lives with it: the mailbox set up in "НАСТРОЙКИ ПОЧТЫ" and used at
// once by the status mails; mails that wait while the mail server is down and go out, once each,
// after the program is started again; a refused password told in Russian; a double click on
// "Отправить" that sends one mail.

#include "Acceptance.Mail.h"
#include "Acceptance.Orders.h"
#include "Acceptance.PrintForms.h"

#include "support/Mail/MailTestMime.h"

#include "Velmora_2/Model/umMailSettings.h"

#include "TovrinUtils/Components/kvtControls/kvtEdit.h"
#include "TovrinUtils/Components/kvtControls/kvtToast.h"
#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"
#include "TovrinUtils/TovrinUtils.h"

#include "Platform/Json/Json.Writer.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QLineEdit>

#include <optional>

namespace Acceptance {
namespace {

// "Выполнен" of an order sends the template "Заказ готов" to its contact when the trigger is on.
const QString kReadySubject = QStringLiteral("Заказ № %1 готов");
const QString kOrderStatuses = QStringLiteral("paORD_PARAMS");

// What the status bar's message reads.
QString StatusBarText() { return PlainText(QStringLiteral("stbMAIN_STBAR"), QStringLiteral("panel1")); }

class StatusMails : public TOrderScenario {
protected:
    // The mail peers run in the test's own process, which leaves their authority in the test's
    // folder; a client that plays in a process of its own trusts it from there.
    void SetUpMailbox()
    {
        const QString trusted = QDir(RootFolder()).filePath(QStringLiteral("mail-ca.pem"));
        if (!DataServer()) {
            SetMailTrustedCAFile(trusted);
            return;
        }
        Mailbox.emplace();
        QFile::remove(trusted);
        ASSERT_TRUE(QFile::copy(MailTest::Certificates().CAFile, trusted));
    }
    void TearDown() override
    {
        Mailbox.reset();
        SetMailTrustedCAFile(QString());
        TOrderScenario::TearDown();
    }

    // An order in production of a contact with an address, as the journal shows it: its id and the
    // address, kept in the test's folder for the later parts of the test.
    QString ReadyOrderNotes() const { return QDir(RootFolder()).filePath(QStringLiteral("ready-order.txt")); }
    // The order an earlier part chose; 0 before.
    std::pair<qint64, QString> ChosenReadyOrder() const
    {
        QFile notes(ReadyOrderNotes());
        if (!notes.open(QIODevice::ReadOnly))
            return {0, QString()};
        const QStringList saved = QString::fromUtf8(notes.readAll()).split(u' ');
        return {saved.value(0).toLongLong(), saved.value(1)};
    }
    std::pair<qint64, QString> ReadyOrder(TUser &AUser)
    {
        if (const auto chosen = ChosenReadyOrder(); chosen.first > 0)
            return chosen;
        const QList<qint64> candidates = FirstColumnIds(ServerRows(QStringLiteral(
            "SELECT o.ID FROM WO_ORDERS o JOIN HB_CONTACTS c ON c.ID = o.CONTACT_ID WHERE o.DELETED = FALSE "
            "AND o.STATUS_ID = 7 AND o.MAIL_NOTIF_ST_8_ERRCODE < 0 AND TRIM(COALESCE(c.EMAIL, '')) <> ''")));
        qint64 order = 0;
        AUser.WaitFor(QStringLiteral("an order in production of a contact with an address in the journal"), [&](QString &ASeen) {
            order = FirstJournalOrderOf(candidates);
            ASeen = QStringLiteral("%1 candidates, %2 rows").arg(candidates.size()).arg(TUser::RowCount(TUser::Grid(kJournal)));
            return order > 0;
        });
        const QString address = Text(OneRow(QStringLiteral(
            "SELECT TRIM(c.EMAIL) AS EMAIL FROM WO_ORDERS o JOIN HB_CONTACTS c ON c.ID = o.CONTACT_ID WHERE o.ID = %1").arg(order)), "EMAIL");
        QFile notes(ReadyOrderNotes());
        if (notes.open(QIODevice::WriteOnly))
            notes.write(QStringLiteral("%1 %2").arg(order).arg(address).toUtf8());
        return {order, address};
    }

    QString ClientFolder(const QString &APath) const
    {
        return QDir(RootFolder()).filePath(QStringLiteral("client-1/") + APath);
    }
    // The mails the program keeps for sending, one file each.
    int KeptMails() const
    {
        int count = 0;
        for (QDirIterator it(ClientFolder(QStringLiteral("data/Velmora_2/mail_queue")), {QStringLiteral("mail.json")},
                             QDir::Files, QDirIterator::Subdirectories);
             it.hasNext(); it.next())
            ++count;
        return count;
    }
    qint64 ReadyMailField(qint64 AOrder)
    {
        return Integer(OneRow(QStringLiteral("SELECT MAIL_NOTIF_ST_8_ERRCODE FROM WO_ORDERS WHERE ID = %1").arg(AOrder)),
                       "MAIL_NOTIF_ST_8_ERRCODE");
    }

    // The order opened from the journal, and "Выполнен" clicked on its status strip.
    static void SetReady(TUser &AUser, qint64 AOrder)
    {
        const auto atRow = [AOrder] {
            TkvtVTAdapter *journal = TUser::Grid(kJournal);
            return TUser::AtRow(journal, RowOfRecord(journal, AOrder));
        };
        AUser.ClickOn(QStringLiteral("the journal's row of %1").arg(AOrder), atRow);
        ASSERT_TRUE(AUser.WaitFor(QStringLiteral("order %1 focused").arg(AOrder), [&](QString &ASeen) {
            ASeen = QString::number(FocusedOrderId());
            return FocusedOrderId() == AOrder;
        }));
        AUser.DoubleClickOn(QStringLiteral("the journal's row of %1").arg(AOrder), atRow);
        ASSERT_TRUE(WaitForOpenedOrder(AUser));
        ASSERT_TRUE(OpenOrderParameters(AUser));
        AUser.ClickElement(kOrderStatuses, QStringLiteral("Выполнен"));
        ASSERT_TRUE(AUser.WaitForElementText(kOrderCard, QStringLiteral("order_status"),
                                             [](const QString &AText) { return AText.trimmed() == QStringLiteral("Выполнен"); },
                                             QStringLiteral("the card's status \"Выполнен\"")));
    }

    // A billed order of a contact with an address focused in the journal, its bill's form open and
    // the mail form filled from it.
    void OpenBillsMail(TUser &AUser)
    {
        const QList<qint64> candidates = FirstColumnIds(ServerRows(QStringLiteral(
            "SELECT o.ID FROM WO_ORDERS o JOIN HB_CONTACTS c ON c.ID = o.CONTACT_ID WHERE o.DELETED = FALSE AND o.STATUS_ID <> 7 "
            "AND TRIM(COALESCE(c.EMAIL, '')) <> '' AND (SELECT COUNT(*) FROM BK_DOCS_1_SCH b WHERE b.ORDER_ID = o.ID) = 1")));
        ASSERT_FALSE(candidates.isEmpty()) << "the demo shop has billed orders of contacts with an address";
        ASSERT_GT(FocusJournalOrderOf(AUser, candidates), 0);
        ASSERT_NO_FATAL_FAILURE(OpenOrderBillPrintForm(AUser));
        AUser.ClickButton(QStringLiteral("Почта"));
        ASSERT_TRUE(AUser.WaitFor(QStringLiteral("the bill's mail to the order's contact"), [](QString &ASeen) {
            auto *to = qobject_cast<QLineEdit *>(TUser::Widget(QStringLiteral("edtTO")));
            ASeen = to ? to->text() : QStringLiteral("no mail form");
            return to && to->text().contains(u'@');
        }));
        AUser.WaitUntilIdle();
    }

    std::optional<TTestMailbox> Mailbox;
};

// The administrator fills the mailbox in "НАСТРОЙКИ ПОЧТЫ" (the login reads as typed), switches
// on the trigger of "Заказ выполнен" and saves, which the program confirms. Order 10 set to
// "Выполнен" then mails its contact through that mailbox at once; the status bar says so in plain
// words, and the order is stamped changed.
TEST_F(StatusMails, TheMailboxJustSavedSendsTheStatusMailAndTheOrderIsStampedChanged)
{
    ASSERT_NO_FATAL_FAILURE(SetUpMailbox());
    ASSERT_TRUE(Mailbox) << "one part, in the test's own process";
    TTestMailbox &mailbox = *Mailbox;
    MailTest::TSmtpPeer &smtp = mailbox.Smtp();

    Play([&](TUser &user) {
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kAdministrator));
        const auto [order, address] = ReadyOrder(user);
        ASSERT_GT(order, 0);
        const QString modifiedBefore =
            Text(OneRow(QStringLiteral("SELECT DATI_MODIFIED FROM WO_ORDERS WHERE ID = %1").arg(order)), "DATI_MODIFIED");
        ASSERT_NO_FATAL_FAILURE(FillInTheMailbox(user, {smtp.Port(), mailbox.Imap().ImapsPort(),
                                                        QString::fromLatin1(MailTest::TDovecotPeer::kPassword), true}));
        EXPECT_TRUE(user.WaitFor(QStringLiteral("the login shown as typed"), [](QString &ASeen) {
            auto *login = qobject_cast<TkvtEdit *>(TUser::Widget(QStringLiteral("edtMAIL_LOGIN")));
            ASeen = login ? login->GetDisplayText() : QStringLiteral("no login edit");
            return ASeen == MailTest::kUserAddress;
        }));
        EXPECT_TRUE(Eventually(QStringLiteral("the mailbox and the trigger on the server"), [&](QString &ASeen) {
            const Json::Value row = OneRow(QStringLiteral(
                "SELECT MAIL_SMTP_HOST, MAIL_SMTP_PORT, MAIL_TEMPLATE_ID_6_FL FROM HB_COMMON_SETTINGS WHERE ID = 1"));
            ASeen = QString::fromUtf8(Json::Write(row));
            return Text(row, "MAIL_SMTP_HOST") == QStringLiteral("127.0.0.1") && Integer(row, "MAIL_SMTP_PORT") == smtp.Port() &&
                   Flag(row, "MAIL_TEMPLATE_ID_6_FL");
        }));

        OpenSection(user, kSectionOrders);
        ASSERT_NO_FATAL_FAILURE(SetReady(user, order));
        ASSERT_TRUE(smtp.WaitForMessages(1)) << smtp.Output().toStdString();
        const QList<MailTest::TReceivedMail> mails = smtp.Messages();
        ASSERT_EQ(mails.size(), 1);
        const QString subject = kReadySubject.arg(order);
        EXPECT_EQ(mails[0].Recipients, QStringList{address});
        EXPECT_EQ(MailTest::ParseMime(mails[0].Data).Text("subject"), subject);
        const QString told = QStringLiteral("Отправлено письмо \"%1\" на емейл(ы): %2").arg(subject, address);
        EXPECT_TRUE(user.WaitFor(QStringLiteral("the status bar saying \"%1\"").arg(told), [&](QString &ASeen) {
            ASeen = StatusBarText();
            return ASeen == told;
        }));
        user.Shot(QStringLiteral("the status mail sent"));
        EXPECT_TRUE(Eventually(QStringLiteral("the order done, its mail sent and the order stamped changed"), [&](QString &ASeen) {
            const Json::Value row = OneRow(QStringLiteral(
                "SELECT STATUS_ID, MAIL_NOTIF_ST_8_ERRCODE, DATI_MODIFIED FROM WO_ORDERS WHERE ID = %1").arg(order));
            ASeen = QString::fromUtf8(Json::Write(row));
            return Integer(row, "STATUS_ID") == 8 && Integer(row, "MAIL_NOTIF_ST_8_ERRCODE") == 0 &&
                   Text(row, "DATI_MODIFIED") != modifiedBefore;
        }));
    });
}

// The mail server is down: the bill's mail sent from the mail form fails and is kept, and order
// 10's status mail waits. Closing the program, the question says that mails wait; once the server
// is back and the program started again, each of them arrives once and the order records its mail.
TEST_F(StatusMails, MailsWaitingWhenTheProgramClosesGoOutOnceAfterItStartsAgain)
{
    ASSERT_NO_FATAL_FAILURE(SetUpMailbox());
    // The administrator's part plays in the test's own process, where the peers are.
    Play([&](TUser &user) {
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kAdministrator));
        ASSERT_NO_FATAL_FAILURE(FillInTheMailbox(user, {Mailbox->Smtp().Port(), Mailbox->Imap().ImapsPort(),
                                                        QString::fromLatin1(MailTest::TDovecotPeer::kPassword), true}));
    });
    if (Mailbox)
        Mailbox->Smtp().Stop();
    const QString kept = QStringLiteral("сохранено и будет отправлено");
    TUser::ExpectError(QStringLiteral("недоступен"));

    Play([&](TUser &user) {
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kManager));
        const qint64 order = ReadyOrder(user).first;
        ASSERT_GT(order, 0);
        ASSERT_NO_FATAL_FAILURE(OpenBillsMail(user));
        user.ClickButton(QStringLiteral("Отправить"));
        EXPECT_TRUE(user.WaitFor(QStringLiteral("the mail form saying the mail is kept"), [&](QString &ASeen) {
            auto *status = qobject_cast<QLabel *>(TUser::Widget(QStringLiteral("lbSTATUS")));
            ASeen = status ? status->text() : QStringLiteral("no mail form");
            return ASeen.contains(QStringLiteral("недоступен")) && ASeen.contains(kept);
        }, 60000));
        user.Shot(QStringLiteral("the bill's mail kept"));
        user.CloseWindow(QStringLiteral("frmMAIL"));
        user.CloseWindow(QStringLiteral("frmBLANKS"));

        ASSERT_NO_FATAL_FAILURE(SetReady(user, order));
        ASSERT_TRUE(user.WaitUntilIdle());
        user.Click(QStringLiteral("btnClose"));
        EXPECT_TRUE(user.WaitFor(QStringLiteral("the close question saying that 2 mails wait"), [](QString &ASeen) {
            ASeen = ModalText();
            return ASeen.contains(QStringLiteral("Закрыть программу")) && ASeen.contains(QStringLiteral("Писем ждут отправки: 2"));
        }));
        user.Shot(QStringLiteral("the close question"));
        user.Answer(QStringLiteral("Да"));
    });
    ASSERT_FALSE(HasFailure());
    if (Mailbox) {
        EXPECT_EQ(Mailbox->Smtp().Messages().size(), 0);
        EXPECT_EQ(KeptMails(), 2) << "both mails kept for the next start";
        Mailbox->Smtp().Start();
    }

    Play([&](TUser &user) {
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kManager));
        const qint64 order = ReadyOrder(user).first;
        EXPECT_TRUE(Eventually(QStringLiteral("the status mail of order %1 recorded sent").arg(order), [&](QString &ASeen) {
            const qint64 field = ReadyMailField(order);
            ASeen = QString::number(field);
            return field == 0;
        }, 60000));
        EXPECT_TRUE(user.WaitFor(QStringLiteral("no mail kept any longer"), [&](QString &ASeen) {
            ASeen = QStringLiteral("%1 kept").arg(KeptMails());
            return KeptMails() == 0;
        }));
        ASSERT_TRUE(user.WaitUntilIdle());
        // Nothing waits now: the question is the plain one.
        user.Click(QStringLiteral("btnClose"));
        EXPECT_TRUE(user.WaitFor(QStringLiteral("the plain close question"), [](QString &ASeen) {
            ASeen = ModalText();
            return ASeen.contains(QStringLiteral("Закрыть программу")) && !ASeen.contains(QStringLiteral("ждут"));
        }));
        user.Answer(QStringLiteral("Нет"));
    });
    if (Mailbox) {
        MailTest::TSmtpPeer &smtp = Mailbox->Smtp();
        ASSERT_TRUE(smtp.WaitForMessages(2)) << smtp.Output().toStdString();
        QStringList received;
        for (const MailTest::TReceivedMail &mail : smtp.Messages())
            received << mail.Recipients.join(u',') + QStringLiteral(": ") + MailTest::ParseMime(mail.Data).Text("subject");
        EXPECT_EQ(received.size(), 2) << "each mail once: " << received.join(QStringLiteral(" | ")).toStdString();
        const auto [order, address] = ChosenReadyOrder();
        EXPECT_TRUE(received.contains(address + QStringLiteral(": ") + kReadySubject.arg(order)))
            << received.join(QStringLiteral(" | ")).toStdString();
    }
}

// The mailbox's password is wrong: the SMTP test says so in Russian and the error log keeps the
// server's own words. With the password retyped the test passes, and the bill's mail sent by a
// quick double click on "Отправить" arrives once.
TEST_F(StatusMails, AWrongPasswordIsToldInRussianAndADoubleClickSendsOneMail)
{
    ASSERT_NO_FATAL_FAILURE(SetUpMailbox());
    ASSERT_TRUE(Mailbox) << "one part, in the test's own process";
    MailTest::TSmtpPeer &smtp = Mailbox->Smtp();
    const QString refused = QStringLiteral("Почтовый сервер 127.0.0.1:%1 не принял логин или пароль").arg(smtp.Port());
    TUser::ExpectError(refused);

    Play([&](TUser &user) {
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kAdministrator));
        ASSERT_NO_FATAL_FAILURE(
            FillInTheMailbox(user, {smtp.Port(), Mailbox->Imap().ImapsPort(), QStringLiteral("not-the-password")}));
        ASSERT_TRUE(user.WaitForWidget(QStringLiteral("btnTEST_SMTP")));
        const size_t before = user.Toasts().size();
        user.ClickButton(QStringLiteral("Проверить SMTP"));
        EXPECT_TRUE(user.WaitFor(QStringLiteral("\"Ошибка: %1\"").arg(refused), [&](QString &ASeen) {
            QStringList texts;
            const std::vector<TToastSeen> toasts = user.Toasts();
            for (size_t i = before; i < toasts.size(); ++i) {
                if (toasts[i].Message.startsWith(QStringLiteral("Ошибка: ") + refused))
                    return true;
                texts << toasts[i].Title + QStringLiteral(": ") + toasts[i].Message;
            }
            ASeen = texts.join(QStringLiteral(" | "));
            return false;
        }, 60000));
        for (const TToastSeen &toast : user.Toasts())
            EXPECT_FALSE(toast.Message.contains(QStringLiteral("Error"))) << toast.Message.toStdString();
        user.Shot(QStringLiteral("the password refused"));
        EXPECT_TRUE(user.WaitFor(QStringLiteral("the server's own words in the error log"), [&](QString &ASeen) {
            QFile log(ClientFolder(QStringLiteral("cache/Velmora_2/logs/errors.log")));
            ASeen = log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll().right(400)) : QStringLiteral("no error log");
            return ASeen.contains(refused) && ASeen.contains(QStringLiteral("535"));
        }));

        // The notices of the test gone, the password typed anew.
        ASSERT_TRUE(user.WaitFor(QStringLiteral("no notice on screen"), [](QString &ASeen) {
            QStringList shown;
            for (QWidget *window : QApplication::topLevelWidgets())
                if (auto *toast = qobject_cast<TkvtToastWindow *>(window); toast && toast->isVisible())
                    shown << toast->Message();
            ASeen = shown.join(QStringLiteral(" | "));
            return shown.isEmpty();
        }));
        Retype(user, QStringLiteral("edtMAIL_PASS"), QString::fromLatin1(MailTest::TDovecotPeer::kPassword));
        user.Key(Qt::Key_Tab);
        user.ClickButton(QStringLiteral("Проверить SMTP"));
        EXPECT_TRUE(user.WaitForToast(QStringLiteral("Подключение успешно!"), 60000));
        ASSERT_TRUE(user.WaitUntilIdle());

        OpenSection(user, kSectionOrders);
        ASSERT_NO_FATAL_FAILURE(OpenBillsMail(user));
        user.DoubleClickOn(QStringLiteral("\"Отправить\""), [] { return TUser::AtWidget(TUser::Widget(QStringLiteral("sbuSEND_MAIL")), QStringLiteral("Отправить")); });
        EXPECT_TRUE(user.WaitForToast(QStringLiteral("Письмо отправлено успешно!"), 60000));
        ASSERT_TRUE(smtp.WaitForMessages(1)) << smtp.Output().toStdString();
        ASSERT_TRUE(user.WaitUntilIdle());
        user.Shot(QStringLiteral("sent once"));
        int told = 0;
        for (const TToastSeen &toast : user.Toasts())
            told += toast.Message == QStringLiteral("Письмо отправлено успешно!");
        EXPECT_EQ(told, 1);
        EXPECT_EQ(smtp.Messages().size(), 1) << "a double click sends one mail";
        user.CloseWindow(QStringLiteral("frmMAIL"));
        user.CloseWindow(QStringLiteral("frmBLANKS"));
    });
}

} // namespace
} // namespace Acceptance
