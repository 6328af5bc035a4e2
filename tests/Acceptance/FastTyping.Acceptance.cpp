// A quick typist: every bound text field of the customer and contact cards, the material card, an
// order's parameters and the mail form clicked and typed into a tenth of a second after the click
// at thirty keys a second, Cyrillic and Latin mixed, each field straight after the one before
// while the value of that one is being posted, and some while a save waits for a server that is
// slow to answer. Each field holds what was typed, on the screen and, after the save, on the
// server (the mail server for the mail). A chat message typed as fast is sent by the first click
// on "Отправить".

#include "Acceptance.Mail.h"
#include "Acceptance.Orders.h"
#include "Acceptance.PrintForms.h"

#include "support/Mail/MailTestMime.h"
#include "support/Mail/MailTestPeers.h"

#include "Velmora_2/Model/umDMA.h"

#include "TovrinUtils/Components/kvtClient/kvtClient.Polling.h"
#include "TovrinUtils/Components/kvtControls/kvtEdit.h"
#include "TovrinUtils/Components/kvtControls/kvtMemo.h"

#include "Platform/Html/Html.Panel.h"
#include "Platform/Json/Json.Writer.h"

#include <QLineEdit>
#include <QTextDocument>
#include <QTextEdit>

#include <cmath>
#include <signal.h>
#include <thread>

namespace Acceptance {
namespace {

// The hand goes from the mouse to the keys.
constexpr int kHandToKeysMs = 100;
// Long enough for the next field's click and its first words.
constexpr int kServerHeldMs = 4000;

// A field, the column it is saved in and what is typed into it. A number field shows the number
// in its own format once left, and the server keeps a number.
struct TTyped {
    QString Edit;
    QString Field;
    QString Text;
    bool Number = false;
};

// The fields of one page of a card, the page's tab clicked first when it has one.
struct TCardPage {
    QString TabPanel;
    QString Tab;
    std::vector<TTyped> Fields;
};

// What a field shows: the library's edits and memos, the platform's line and text edits.
QString Shown(const QString &AName)
{
    QWidget *widget = TUser::Widget(AName);
    if (auto *edit = qobject_cast<TkvtEdit *>(widget))
        return edit->Text();
    if (auto *memo = qobject_cast<TkvtMemo *>(widget))
        return memo->Text();
    if (auto *line = qobject_cast<QLineEdit *>(widget))
        return line->text();
    if (auto *text = qobject_cast<QTextEdit *>(widget))
        return text->toPlainText();
    return QStringLiteral("<none>");
}

std::optional<double> NumberIn(QString AText)
{
    AText.remove(u' ').remove(QChar(0x00A0)).remove(QChar(0x202F)).replace(u',', u'.');
    bool ok = false;
    const double value = AText.toDouble(&ok);
    return ok ? std::optional<double>(value) : std::nullopt;
}

bool Holds(const TTyped &AField, const QString &AShown)
{
    if (!AField.Number)
        return AShown == AField.Text;
    const std::optional<double> shown = NumberIn(AShown);
    return shown && std::abs(*shown - *NumberIn(AField.Text)) < 1e-6;
}

void BeQuick(TUser &AUser)
{
    AUser.SetTypingPace(kFastTypistPace);
    AUser.SetPauseAfterClick(kHandToKeysMs);
}

// Each field of the page clicked and retyped, the next one at once; a field holds exactly what
// was typed while it is typed into, and still once the user has gone on to the others.
void TypePage(TUser &AUser, const TCardPage &APage)
{
    if (!APage.Tab.isEmpty()) {
        AUser.ClickElement(APage.TabPanel, APage.Tab);
        ASSERT_TRUE(AUser.WaitForWidget(APage.Fields.front().Edit, 5000)) << APage.Tab.toStdString();
    }
    for (const TTyped &field : APage.Fields) {
        Retype(AUser, field.Edit, field.Text);
        EXPECT_EQ(AUser.Get<QString>([&] { return Shown(field.Edit); }).toStdString(), field.Text.toStdString())
            << field.Edit.toStdString() << " as it is typed";
    }
    AUser.Shot(QStringLiteral("typed ") + APage.Tab);
    for (const TTyped &field : APage.Fields)
        EXPECT_TRUE(AUser.WaitFor(
            QStringLiteral("%1 holding \"%2\"").arg(field.Edit, field.Text),
            [&](QString &ASeen) {
                ASeen = Shown(field.Edit);
                return Holds(field, ASeen);
            },
            2000));
}

class FastTyping : public TMailScenario {
protected:
    // The server stops answering for a while, as over a slow network: a save sent meanwhile stays
    // in flight while the user goes on typing. Returns once it answers again.
    void AfterTheServerHeld(const std::function<void()> &AMeanwhile)
    {
        ASSERT_NE(Server(), nullptr);
        const pid_t pid = pid_t(Server()->Pid());
        // Never 0 or -1: those would stop the test's own processes.
        ASSERT_GT(pid, 0);
        ASSERT_EQ(::kill(pid, SIGSTOP), 0);
        std::thread resume([pid] {
            std::this_thread::sleep_for(std::chrono::milliseconds(kServerHeldMs));
            ::kill(pid, SIGCONT);
        });
        AMeanwhile();
        resume.join();
    }

    // A save of the program in flight now.
    static bool Saving(TUser &AUser)
    {
        return AUser.Get<bool>(
            [] { return DMA && (DMA->SaveGuardActive() || (DMA->FPolling() && DMA->FPolling()->SaveInProgress())); });
    }

    // Waits until the server's row of ATable holds every field of APages as typed.
    // The chat's editor retyped fast and "Отправить" clicked once: one row on the server, and the
    // message in the chat panel AChat.
    void SendWithOneClick(TUser &AUser, const QString &AMessage, const QString &AChat)
    {
        Retype(AUser, QStringLiteral("HtmlEditor1"), AMessage);
        EXPECT_EQ(AUser.Get<QString>([] { return Shown(QStringLiteral("HtmlEditor1")); }).toStdString(), AMessage.toStdString());
        AUser.ClickElement(QStringLiteral("paSEND"), QStringLiteral("Отправить"));
        const QString rows = QStringLiteral("SELECT COUNT(*) FROM WO_MESSAGES WHERE STR_MESSAGE CONTAINING '%1'").arg(AMessage);
        EXPECT_TRUE(Eventually(QStringLiteral("the message on the server after one click"), [&](QString &ASeen) {
            const qint64 count = ServerCount(rows);
            ASeen = QStringLiteral("%1 rows").arg(count);
            return count == 1;
        }));
        EXPECT_TRUE(AUser.WaitFor(QStringLiteral("the message in ") + AChat, [&](QString &ASeen) {
            Html::THtmlPanel *chat = TUser::Panel(AChat);
            ASeen = chat ? chat->Body().Text().simplified().right(200) : QStringLiteral("no chat");
            return chat && ASeen.contains(AMessage);
        }, 10000));
    }

    bool ServerHolds(const QString &ATable, qint64 AId, const std::vector<TCardPage> &APages)
    {
        QStringList columns;
        for (const TCardPage &page : APages)
            for (const TTyped &field : page.Fields)
                columns << field.Field;
        const QString sql =
            QStringLiteral("SELECT %1 FROM %2 WHERE ID = %3").arg(columns.join(QStringLiteral(", ")), ATable).arg(AId);
        return Eventually(QStringLiteral("every typed field of %1 %2 on the server").arg(ATable).arg(AId), [&](QString &ASeen) {
            const Json::Value rows = ServerRows(sql);
            if (!rows.IsArray() || rows.Count() != 1) {
                ASeen = QString::fromUtf8(Json::Write(rows));
                return false;
            }
            const Json::Value &row = rows.At(0);
            QStringList wrong;
            for (const TCardPage &page : APages)
                for (const TTyped &field : page.Fields) {
                    const QByteArray name = field.Field.toLatin1();
                    const bool same = field.Number ? std::abs(Number(row, name.constData()) - *NumberIn(field.Text)) < 1e-6
                                                   : Text(row, name.constData()) == field.Text;
                    if (!same)
                        wrong << QStringLiteral("%1 = \"%2\"").arg(
                            field.Field, field.Number ? QString::number(Number(row, name.constData()))
                                                      : Text(row, name.constData()));
                }
            ASeen = wrong.join(QStringLiteral(", "));
            return wrong.isEmpty();
        });
    }
};

bool SaveGrey()
{
    QWidget *save = TUser::Widget(QStringLiteral("btnSave"));
    return save && !save->isEnabled();
}

// The customer's and the contact's cards, page by page, then "Сохранить".
TEST_F(FastTyping, EveryTextFieldOfTheCustomerAndContactCardsHoldsWhatAQuickTypistTyped)
{
    const Json::Value row = OneRow(QStringLiteral(
        "SELECT FIRST 1 C.ID AS CUSTOMER, C.ORG_SHORT_NAME, K.ID AS CONTACT, K.FULLNAME FROM HB_CUSTOMERS C "
        "JOIN HB_CONTACTS K ON K.PARENT_ID = C.ID WHERE C.DELETED = FALSE AND K.DELETED = FALSE "
        "AND C.ORG_SHORT_NAME LIKE '%«Вектор-%' ORDER BY C.ID, K.ID"));
    const qint64 customer = Integer(row, "CUSTOMER");
    const qint64 contact = Integer(row, "CONTACT");
    ASSERT_GT(customer, 0);
    const QString customerTabs = QStringLiteral("paCON_RIGHT_CUSTOMERS_T");
    const QString contactTabs = QStringLiteral("paCONTACTS_CTRLS_MENU");
    const std::vector<TCardPage> customerPages = {
        {{}, {}, {{QStringLiteral("edORG_SHORT_NAME"), QStringLiteral("ORG_SHORT_NAME"), QStringLiteral("Вектор-30 Print")},
                  {QStringLiteral("edORG_NAME"), QStringLiteral("ORG_NAME"), QStringLiteral("ООО «Вектор-30 Print Group»")},
                  {QStringLiteral("edORG_PHONE"), QStringLiteral("ORG_PHONE"), QStringLiteral("+7 (495) 123-45-67 доб. 12")},
                  {QStringLiteral("edORG_EMAIL"), QStringLiteral("ORG_EMAIL"), QStringLiteral("office@vektor30.example")},
                  {QStringLiteral("edDIRECTOR"), QStringLiteral("DIRECTOR"), QStringLiteral("Ivanova Мария Петровна")},
                  {QStringLiteral("edWEB_SITE"), QStringLiteral("WEB_SITE"), QStringLiteral("www.vektor30.example/Печать")}}},
        {customerTabs, QStringLiteral("РЕКВИЗИТЫ"),
         {{QStringLiteral("edEDO_IDENTIFIC"), QStringLiteral("EDO_IDENTIFIC"), QStringLiteral("2BM-ЭДО-7701 Vektor")},
          {QStringLiteral("edBANK"), QStringLiteral("BANK"), QStringLiteral("ПАО Банк Sever, Москва")},
          {QStringLiteral("edADDRESS_JUR"), QStringLiteral("ADDRESS_JUR"), QStringLiteral("Москва, ул. Lenina, д. 5")},
          {QStringLiteral("edADDRESS_REAL"), QStringLiteral("ADDRESS_REAL"), QStringLiteral("Москва, Print Park, стр. 2")},
          {QStringLiteral("edADDR_REGION_NAME"), QStringLiteral("ADDR_REGION_NAME"), QStringLiteral("Московская обл. Region")},
          {QStringLiteral("edADDR_CITY"), QStringLiteral("ADDR_CITY"), QStringLiteral("Химки City")},
          {QStringLiteral("edADDR_DISTRICT"), QStringLiteral("ADDR_DISTRICT"), QStringLiteral("Левобережный District")},
          {QStringLiteral("edADDR_STREET"), QStringLiteral("ADDR_STREET"), QStringLiteral("Street Победы")},
          {QStringLiteral("edADDR_HOUSE"), QStringLiteral("ADDR_HOUSE"), QStringLiteral("12A")},
          {QStringLiteral("edADDR_BLOCK"), QStringLiteral("ADDR_BLOCK"), QStringLiteral("корп. B")},
          {QStringLiteral("edADDR_FLAT"), QStringLiteral("ADDR_FLAT"), QStringLiteral("Офис 304 Loft")}}},
        {customerTabs, QStringLiteral("ДОПОЛНИТЕЛЬНО"),
         {{QStringLiteral("edCUST_FOLDER"), QStringLiteral("CUST_FOLDER"), QStringLiteral("Вектор30 Files")},
          {QStringLiteral("edDELIVERY_ADDRESS"), QStringLiteral("DELIVERY_ADDRESS"),
           QStringLiteral("Склад Vektor, ворота 3")}}},
    };
    const std::vector<TCardPage> contactPages = {
        {contactTabs, QStringLiteral("КОНТАКТ"),
         {{QStringLiteral("edFULLNAME"), QStringLiteral("FULLNAME"), QStringLiteral("Петрова Anna Сергеевна")},
          {QStringLiteral("edJOB_TITLE"), QStringLiteral("JOB_TITLE"), QStringLiteral("Менеджер Ivanova")},
          {QStringLiteral("edMOB_PHONE"), QStringLiteral("MOB_PHONE"), QStringLiteral("+7 916 555-12-34 моб")},
          {QStringLiteral("edSTAT_PHONE"), QStringLiteral("STAT_PHONE"), QStringLiteral("8 (495) 765-43-21 Office")},
          {QStringLiteral("edEMAIL"), QStringLiteral("EMAIL"), QStringLiteral("anna.petrova@vektor30.example")},
          {QStringLiteral("edEXT_COMMENT"), QStringLiteral("EXT_COMMENT"), QStringLiteral("Звонить после 14:00, Skype ok")}}},
        {contactTabs, QStringLiteral("СОЦСЕТИ"),
         {{QStringLiteral("edSOC_NET_1"), QStringLiteral("SOC_NET_1"), QStringLiteral("t.me/Петрова_Anna")},
          {QStringLiteral("edSOC_NET_2"), QStringLiteral("SOC_NET_2"), QStringLiteral("vk.com/Вектор30")},
          {QStringLiteral("edSOC_NET_3"), QStringLiteral("SOC_NET_3"), QStringLiteral("Skype: anna.Вектор")},
          {QStringLiteral("edSOC_NET_4"), QStringLiteral("SOC_NET_4"), QStringLiteral("WhatsApp +7 916 Анна")}}},
    };
    Play([&](TUser &user) {
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kManager));
        OpenSection(user, kSectionCustomers);
        user.ClickCell(QStringLiteral("vtaContragents"), QStringLiteral("ORG_SHORT_NAME"), Text(row, "ORG_SHORT_NAME"));
        user.ClickCell(QStringLiteral("vtaContacts"), QStringLiteral("FULLNAME"), Text(row, "FULLNAME"));
        ASSERT_TRUE(user.WaitUntilIdle());
        BeQuick(user);
        // Each page saved with the next typed while that save waits for the server.
        std::vector<const TCardPage *> pages;
        for (const auto *card : {&customerPages, &contactPages})
            for (const TCardPage &page : *card)
                pages.push_back(&page);
        ASSERT_NO_FATAL_FAILURE(TypePage(user, *pages.front()));
        for (size_t next = 1; next < pages.size(); ++next)
            AfterTheServerHeld([&] {
                user.ClickButton(QStringLiteral("Сохранить"));
                EXPECT_TRUE(Saving(user)) << "a save in flight before " << pages[next]->Tab.toStdString();
                TypePage(user, *pages[next]);
            });
        user.ClickButton(QStringLiteral("Сохранить"));
        EXPECT_TRUE(ServerHolds(QStringLiteral("HB_CUSTOMERS"), customer, customerPages));
        EXPECT_TRUE(ServerHolds(QStringLiteral("HB_CONTACTS"), contact, contactPages));
        EXPECT_TRUE(user.WaitFor(QStringLiteral("\"Сохранить\" grey after the save"), [](QString &ASeen) {
            ASeen = SaveGrey() ? QString() : QStringLiteral("lit");
            return SaveGrey();
        }));
    });
}

// The coated paper's card in the storage section, then Ctrl+S.
TEST_F(FastTyping, EveryTextFieldOfTheMaterialCardHoldsWhatAQuickTypistTyped)
{
    const QString paper = QStringLiteral("Бумага мелованная 130 г/м2, SRA3");
    const qint64 id = IdWhere(QStringLiteral("HB_STORAGE"), QStringLiteral("NAME = '%1'").arg(paper));
    ASSERT_GT(id, 0);
    const std::vector<TCardPage> pages = {
        {{}, {}, {{QStringLiteral("edtNAME"), QStringLiteral("NAME"), QStringLiteral("Бумага Galerie Art 150 г/м2, SRA3")},
                  {QStringLiteral("edtWIDTH"), QStringLiteral("WIDTH"), QStringLiteral("320"), true},
                  {QStringLiteral("edtHEIGHT"), QStringLiteral("HEIGHT"), QStringLiteral("450"), true},
                  {QStringLiteral("edtDENSITY"), QStringLiteral("DENSITY"), QStringLiteral("150"), true}}},
        {{}, {}, {{QStringLiteral("edtFIRST_PRICE"), QStringLiteral("FIRST_PRICE"), QStringLiteral("12"), true},
                  {QStringLiteral("edtRETAIL_MARGIN"), QStringLiteral("RETAIL_MARGIN"), QStringLiteral("40"), true},
                  {QStringLiteral("edtMIN_BALANCE"), QStringLiteral("MIN_BALANCE"), QStringLiteral("250"), true},
                  {QStringLiteral("edtVENDOR_CODE"), QStringLiteral("VENDOR_CODE"), QStringLiteral("GA-150 Арт")}}},
    };
    Play([&](TUser &user) {
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kAdministrator));
        OpenSection(user, kSectionStorage);
        user.ClickCell(QStringLiteral("vtaHB_STORAGE"), QStringLiteral("NAME"), paper);
        ASSERT_TRUE(user.WaitFor(QStringLiteral("the paper's card"), [&](QString &ASeen) {
            ASeen = Shown(QStringLiteral("edtNAME"));
            return ASeen == paper;
        }));
        ASSERT_TRUE(user.WaitUntilIdle());
        BeQuick(user);
        // The first half saved, the second typed while that save waits for the server.
        ASSERT_NO_FATAL_FAILURE(TypePage(user, pages.front()));
        AfterTheServerHeld([&] {
            user.Key(Qt::Key_S, Qt::ControlModifier);
            EXPECT_TRUE(Saving(user)) << "a save in flight";
            TypePage(user, pages.back());
        });
        user.Key(Qt::Key_S, Qt::ControlModifier);
        EXPECT_TRUE(ServerHolds(QStringLiteral("HB_STORAGE"), id, pages));
        EXPECT_TRUE(user.WaitFor(QStringLiteral("\"Сохранить\" grey after the save"), [](QString &ASeen) {
            ASeen = SaveGrey() ? QString() : QStringLiteral("lit");
            return SaveGrey();
        }));
    });
}

// An order's parameters, then Ctrl+S; then a chat message of the order sent with one click.
TEST_F(FastTyping, AnOrdersParametersHoldWhatAQuickTypistTypedAndTheChatSendsOnTheFirstClick)
{
    const QString message = QStringLiteral("Макет v2 утверждён, Print в понедельник");
    const std::vector<TCardPage> pages = {
        {{}, {}, {{QStringLiteral("edtDELIVERY_COST"), QStringLiteral("DELIVERY_COST"), QStringLiteral("1250"), true}}},
        {{}, {}, {{QStringLiteral("mmoDELIVERY_ADDRESS"), QStringLiteral("DELIVERY_ADDRESS"),
                   QStringLiteral("Москва, Print Park, подъезд 3")}}},
    };
    Play([&](TUser &user) {
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kManager));
        const qint64 order = OpenNewOrder(user);
        ASSERT_GT(order, 0);
        user.ClickElement(QStringLiteral("paORD_MENU"), QStringLiteral("ПАРАМЕТРЫ"));
        ASSERT_TRUE(user.WaitForWidget(QStringLiteral("edtDELIVERY_COST")));
        ASSERT_TRUE(user.WaitUntilIdle());
        BeQuick(user);
        // Leaving the delivery cost saves the order: the address is typed while that save waits
        // for the server.
        ASSERT_NO_FATAL_FAILURE(TypePage(user, pages.front()));
        AfterTheServerHeld([&] {
            TypePage(user, pages.back());
            EXPECT_TRUE(Saving(user)) << "the save of the delivery cost in flight";
        });
        user.Key(Qt::Key_S, Qt::ControlModifier);
        EXPECT_TRUE(ServerHolds(QStringLiteral("WO_ORDERS"), order, pages));

        user.ClickElement(QStringLiteral("paORD_MENU"), QStringLiteral("ОПЕРАЦИИ\\ЧАТ"));
        ASSERT_TRUE(user.WaitForWidget(QStringLiteral("HtmlEditor1")));
        ASSERT_TRUE(user.WaitUntilIdle());
        SendWithOneClick(user, message, QStringLiteral("paORD_CHAT"));
        user.Shot(QStringLiteral("the order's message sent"));
    });
}

// A printer's chat in the tasks section: typed fast, "Отправить" clicked once.
TEST_F(FastTyping, APrintersChatMessageTypedFastIsSentByTheFirstClick)
{
    const QString message = QStringLiteral("Тираж Вектор-30 Print готов, SRA3 ok");
    Play([&](TUser &user) {
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kPrinter));
        ASSERT_TRUE(user.WaitForWidget(QStringLiteral("HtmlEditor1")));
        ASSERT_TRUE(user.WaitUntilIdle());
        BeQuick(user);
        SendWithOneClick(user, message, QStringLiteral("paCHAT_PANEL"));
        user.Shot(QStringLiteral("the task's message sent"));
    });
}

// The HTML text of a received message, its first HTML part at any depth.
QByteArray HtmlPart(const MailTest::TMimeEntity &AEntity)
{
    if (AEntity.ContentType() == "text/html")
        return AEntity.Body;
    for (const MailTest::TMimeEntity &part : AEntity.Parts)
        if (const QByteArray html = HtmlPart(part); !html.isEmpty())
            return html;
    return {};
}

// A bill's mail: subject, addressees and text typed fast, then "Отправить" clicked once. The
// mail server gets exactly what was typed.
TEST_F(FastTyping, TheMailFormHoldsWhatAQuickTypistTypedAndSendsItOnTheFirstClick)
{
    TTestMailbox *mailbox = Mailbox();
    const QString subject = QStringLiteral("Счет Вектор-30 Print, March");
    const QString to = QStringLiteral("client@print.test");
    const QString cc = QStringLiteral("buh@print.test");
    const QString bcc = QStringLiteral("archive@print.test");
    const QString body = QStringLiteral("Добрый день, Anna! Счет во вложении, PDF.");
    const std::vector<TCardPage> head = {
        {{}, {}, {{QStringLiteral("edtSUBJECT"), {}, subject}, {QStringLiteral("edtTO"), {}, to}}},
        {{}, {}, {{QStringLiteral("edtCC"), {}, cc}, {QStringLiteral("edtBCC"), {}, bcc}, {QStringLiteral("htedBODY"), {}, body}}},
    };
    PlayOnceTheMailboxIsFilledIn([&](TUser &user) {
        ASSERT_NE(mailbox, nullptr);
        MailTest::TSmtpPeer &smtp = mailbox->Smtp();
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kManager));
        OpenSection(user, kSectionDocs);
        ASSERT_NO_FATAL_FAILURE(OpenFirstBillsPrintForm(user));
        user.ClickButton(QStringLiteral("Почта"));
        ASSERT_TRUE(user.WaitFor(QStringLiteral("the mail form from the shop's mailbox"), [](QString &ASeen) {
            ASeen = Shown(QStringLiteral("edtFROM"));
            return ASeen.contains(MailTest::kUserAddress);
        }));
        ASSERT_TRUE(user.WaitUntilIdle());
        BeQuick(user);
        ASSERT_NO_FATAL_FAILURE(TypePage(user, head.front()));
        user.ClickButton(QStringLiteral("+ Копия, с.копия"));
        ASSERT_NO_FATAL_FAILURE(TypePage(user, head.back()));
        const QList<MailTest::TReceivedMail> mails = SendAndClose(user, smtp);
        ASSERT_EQ(mails.size(), 1);
        EXPECT_EQ(mails[0].Recipients.join(u' ').toStdString(), (QStringList{to, cc, bcc}).join(u' ').toStdString());
        const MailTest::TMimeEntity mail = MailTest::ParseMime(mails[0].Data);
        EXPECT_EQ(mail.Text("subject").toStdString(), subject.toStdString());
        EXPECT_TRUE(mail.Text("to").contains(to)) << mail.Text("to").toStdString();
        EXPECT_TRUE(mail.Text("cc").contains(cc)) << mail.Text("cc").toStdString();
        const QString html = QString::fromUtf8(HtmlPart(mail));
        const QString text = user.Get<QString>([&] {
            QTextDocument document;
            document.setHtml(html);
            return document.toPlainText().trimmed();
        });
        EXPECT_EQ(text.toStdString(), body.toStdString());
    });
}

} // namespace
} // namespace Acceptance
