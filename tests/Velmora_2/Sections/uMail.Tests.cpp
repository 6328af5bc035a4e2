#include "Velmora_2/Sections/uMail.h"

#include "support/Mail/MailTestMime.h"
#include "support/Mail/MailTestPeers.h"
#include "tests/Platform/Report/ReportTestSupport.h"
#include "tests/Platform/Threading/Threading.TestSupport.h"
#include "tests/Velmora_2/Model/DMAServerSupport.h"
#include "tests/Velmora_2/Model/TestOrderTab.h"

#include "Velmora_2/Model/umMailSettings.h"
#include "Velmora_2/Model/umDMM.h"
#include "Velmora_2/Sections/uBlanks.h"

#include "TovrinUtils/Components/kvtControls/kvtToast.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"
#include "TovrinUtils/TovrinUtils.h"

#include "Platform/Threading/Threading.MainQueue.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

using ModelTest::AddRow;

namespace {

const QString kClient = QStringLiteral("client@print.test");
const QString kRefused = QStringLiteral("refused@print.test");
const QString kTag = QStringLiteral("MAIL_NOTIF_ST_7_ERRCODE");
constexpr qint64 kOrder = 1001;
constexpr int kWaitMs = 60000;

// ---- The texts ----

TEST(MailTextTest, PlaceholdersCaseSensitiveSignatureOnlyInTheBody)
{
    const TMailPlaceholders values{QStringLiteral("1001"), QStringLiteral("Анна"), QStringLiteral("-"),
                                   QStringLiteral("С уважением")};
    struct TCase {
        const char *Name;
        const char *Template;
        const char *Subject;
        const char *Body;
    };
    const TCase cases[] = {
        {"order once in each case", "Заказ %order_num% / %ORDER_NUM%", "Заказ 1001 / %ORDER_NUM%", "Заказ 1001 / %ORDER_NUM%"},
        {"manager and bill", "%manager%: счет %bill_num%", "Анна: счет -", "Анна: счет -"},
        {"signature only in the body", "%user_sign%", "%user_sign%", "С уважением"},
        {"every occurrence", "%order_num%%order_num%", "10011001", "10011001"},
        {"line breaks leave the subject", "Заказ\r\nBcc: x@y.ru\n", "Заказ Bcc: x@y.ru ", "Заказ\r\nBcc: x@y.ru\n"},
    };
    for (const TCase &c : cases) {
        EXPECT_EQ(FillMailSubject(QString::fromUtf8(c.Template), values), QString::fromUtf8(c.Subject)) << c.Name;
        EXPECT_EQ(FillMailBody(QString::fromUtf8(c.Template), values), QString::fromUtf8(c.Body)) << c.Name;
    }
}

TEST(MailTextTest, AttachmentNamesNotificationFieldsAndSenderText)
{
    const std::pair<TBlankMode, const char *> names[] = {
        {TBlankMode::bmORDER_FORM, "Бланк_заказа_7"}, {TBlankMode::bmTECH_CARD, "Техкарта_заказа_7"},
        {TBlankMode::bmBILL, "Счет_57"},              {TBlankMode::bmACT, "Акт_7"},
        {TBlankMode::bmINVOICE, "Накладная_7"},       {TBlankMode::bmWAYBILL, "Счет_фактура_УПД_7"},
        {TBlankMode::bmORDER_DELIVERY, ""},           {TBlankMode::bmORDER_ST_7, ""},
        {TBlankMode::bmLABELS, ""},
    };
    for (const auto &[mode, name] : names)
        EXPECT_EQ(MailAttachmentName(mode, 7, QStringLiteral("57")), QString::fromUtf8(name)) << int(mode);
    EXPECT_EQ(MailAttachmentName(TBlankMode::bmBILL, 7, QString()), QString());

    const std::pair<const char *, bool> fields[] = {
        {"MAIL_NOTIF_ST_7_ERRCODE", true}, {"MAIL_NOTIF_ST_10_ERRCODE", true}, {"MAIL_1", false},
        {"MAIL_NOTIF_ST__ERRCODE", false}, {"MAIL_NOTIF_ST_7_ERRCODE = 0, STATUS_ID", false},
        {"mail_notif_st_7_errcode", false}, {"", false},
    };
    for (const auto &[field, valid] : fields)
        EXPECT_EQ(IsMailNotifField(QString::fromUtf8(field)), valid) << field;

    const std::tuple<const char *, const char *, const char *> senders[] = {
        {" Печатный двор <shop@print.test> ", "Печатный двор", "shop@print.test"},
        {"<shop@print.test>", "", "shop@print.test"},
        {"shop@print.test", "", ""},
        {"Двор > <shop@print.test>", "", ""},
    };
    for (const auto &[text, name, address] : senders) {
        QString n, a;
        SplitSenderText(QString::fromUtf8(text), n, a);
        EXPECT_EQ(n, QString::fromUtf8(name)) << text;
        EXPECT_EQ(a, QString::fromUtf8(address)) << text;
    }
}

// ---- The form ----

// What the log, the status bar and the toasts said while a test ran.
class TCapturedLines {
public:
    TCapturedLines() { FPrevious = qInstallMessageHandler(&TCapturedLines::Handler); Instance() = this; }
    ~TCapturedLines()
    {
        qInstallMessageHandler(FPrevious);
        Instance() = nullptr;
    }
    QStringList Lines() const
    {
        std::lock_guard lock(FLock);
        return FLines;
    }
    void Add(const QString &ALine)
    {
        std::lock_guard lock(FLock);
        FLines << ALine;
    }

private:
    static TCapturedLines *&Instance()
    {
        static TCapturedLines *instance = nullptr;
        return instance;
    }
    static void Handler(QtMsgType, const QMessageLogContext &, const QString &AText)
    {
        if (TCapturedLines *self = Instance())
            self->Add(AText);
    }
    mutable std::mutex FLock;
    QStringList FLines;
    QtMessageHandler FPrevious = nullptr;
};

class MailFormTest : public ReportTest::TClientFormatTest {
protected:
    void SetUp() override
    {
        TClientFormatTest::SetUp();
        gPrimary = TgPrimary();
        gPrimary.P = 2;
        ToastEngine().CloseAll();
        FModule = std::make_unique<TDMM>();
        DMM = FModule.get();
        DMM->USER_ID = 1;
        DMM->USER_NAME = QStringLiteral("Анна");
        SetMailTrustedCAFile(MailTest::Certificates().CAFile);
        AddRow(DMM->kvtHB_USERS, {{"ID", 1}, {"NAME", "Анна"}, {"MAIL_SENDER_SIGN", "С уважением, Анна"}});
        AddRow(DMM->kvtHB_CONTACTS, {{"ID", 5}, {"EMAIL", TFieldValue(QString(u' ' + kClient))}});
        AddRow(DMM->kvtHB_CONTACTS, {{"ID", 6}, {"EMAIL", TFieldValue(kRefused)}});
        AddRow(DMM->kvtHB_MAIL_HTML_TEMPL,
               {{"ID", 1},
                {"HT_TEMPL_SUBJECT", "Заказ %order_num% (%ORDER_NUM%), счет %bill_num%, %user_sign%"},
                {"HT_TEMPL_BODY", "<p>Ваш заказ %order_num%, счет %bill_num%.</p><p>%user_sign%<br>%manager%</p>"}});
        AddRow(DMM->kvtHB_MAIL_HTML_TEMPL, {{"ID", 2}, {"HT_TEMPL_SUBJECT", "Акт по заказу %order_num%"}, {"HT_TEMPL_BODY", "<p>Акт</p>"}});
        Tab.AttachGrid({QStringLiteral("ID")});
        Tab.OrderID = kOrder;
        Orders.Current = &Tab;
        gOrders.FrORDERS = &Orders;
        Docs = std::make_unique<ModelTest::TTestDocsGrids>();
        gSections.FrDOCS = Docs.get();
        Blanks = std::make_unique<TfrmBLANKS>();
        frmBLANKS = Blanks.get();
    }
    void TearDown() override
    {
        Form.reset();
        frmBLANKS = nullptr;
        Blanks.reset();
        Docs.reset();
        gSections = TSectionsServices();
        gOrders = TOrdersServices();
        while (Threading::ProcessPendingCalls()) {
        }
        SetMailTrustedCAFile(QString());
        DMM = nullptr;
        FModule.reset();
        ToastEngine().CloseAll();
        gPrimary = TgPrimary();
        TClientFormatTest::TearDown();
    }

    // The company settings: the shop's mailbox on the peers' ports, template 1 for the order
    // blank and status 7, template 2 for acts.
    void Settings(int ASmtpPort = 0, int AImapPort = 0, const QString &APassword = QString::fromLatin1(MailTest::TDovecotPeer::kPassword))
    {
        AddRow(DMM->kvtHB_COMMON_SETTINGS,
               {{"ID", 1},
                {"MAIL_LOGIN", TFieldValue(TovrinUtils::ScrambleText(MailTest::kUserAddress))},
                {"MAIL_PASS", TFieldValue(TovrinUtils::ScrambleText(APassword))},
                {"MAIL_FROM", " Печатный двор "},
                {"MAIL_SMTP_HOST", "127.0.0.1"},
                {"MAIL_SMTP_PORT", ASmtpPort},
                {"MAIL_IMAP_HOST", "127.0.0.1"},
                {"MAIL_IMAP_PORT", AImapPort},
                {"MAIL_IMAP_SENT_FOLDER", "Sent"},
                {"MAIL_TEMPLATE_ID_2", 1},
                {"MAIL_TEMPLATE_ID_5", 1},
                {"MAIL_TEMPLATE_ID_10", 2}});
    }
    // Order 1001 in the tab, its contact AContact, its notification field not sent yet.
    void Order(qint64 AContact = 5)
    {
        TkvtDataRecord *row = AddRow(Tab.kvtWO_ORDERS(), {{"ID", kOrder}, {"CONTACT_ID", AContact}, {"MAIL_NOTIF_ST_7_ERRCODE", -1}});
        Tab.vtaWO_ORDERS()->SelectRecord(row);
    }
    // The bills: 7 (№ 57) of order 1001 and 8 (№ 99) of another order, the current row of the grid.
    void Bills()
    {
        AddRow(DMM->kvtBK_DOCS_1_SCH, {{"ID", 7}, {"NUM", 57}, {"ORDER_ID", kOrder}});
        TkvtDataRecord *other = AddRow(DMM->kvtBK_DOCS_1_SCH, {{"ID", 8}, {"NUM", 99}, {"ORDER_ID", 2002}});
        Docs->Bills.Adapter.SelectRecord(other);
    }
    void MakeForm()
    {
        Form = std::make_unique<TfrmMAIL>();
        Form->SetMailAttachPath(FDir.filePath(QStringLiteral("mail_cache")));
        Form->OnStatus = [this](const QString &AText, TMessStatusKind, TIndexImage) { Status << AText; };
        Form->OnWriteOrderField = [this](qint64 AOrderID, const QString &AField, const TFieldValue &AValue) {
            ServerWrites << QStringLiteral("%1 %2=%3").arg(AOrderID).arg(AField, AValue.IsNull() ? QStringLiteral("null") : AValue.AsString());
        };
    }
    QStringList AttachmentNames() const
    {
        QStringList names;
        for (const QString &file : Form->AttachedFiles())
            names << QFileInfo(file).fileName();
        return names;
    }
    QString Field() const { return Tab.kvtWO_ORDERS()->GetItem(0)->GetField(kTag).IsNull() ? QStringLiteral("null") : Tab.kvtWO_ORDERS()->GetItem(0)->GetField(kTag).AsString(); }

    QTemporaryDir FDir;
    std::unique_ptr<TDMM> FModule;
    ModelTest::TTestOrderTab Tab;
    ModelTest::TTestOrders Orders;
    std::unique_ptr<ModelTest::TTestDocsGrids> Docs;
    std::unique_ptr<TfrmBLANKS> Blanks;
    std::unique_ptr<TfrmMAIL> Form;
    QStringList Status;
    QStringList ServerWrites;
};

TEST_F(MailFormTest, OrderBlankFilledFromTheTemplateWithTheBlankAttached)
{
    Settings();
    Order();
    MakeForm();
    QFile stale(Form->MailAttachPath() + QStringLiteral("old.pdf"));
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.close();
    Blanks->fMODE = TBlankMode::bmORDER_FORM;

    EXPECT_TRUE(Form->PrepareMailForm(QStringLiteral("MAIL_1")));
    EXPECT_EQ(Form->edtTO->text(), kClient);
    EXPECT_EQ(Form->edtFROM->text(), QStringLiteral("Печатный двор <shop@print.test>"));
    // No bill: "-"; the upper-case placeholder stays; the signature only in the body.
    EXPECT_EQ(Form->edtSUBJECT->text(), QStringLiteral("Заказ 1001 (%ORDER_NUM%), счет -, %user_sign%"));
    EXPECT_EQ(Form->BodyHtml(), QStringLiteral("<p>Ваш заказ 1001, счет -.</p><p>С уважением, Анна<br>Анна</p>"));
    EXPECT_EQ(Form->windowTitle(), QStringLiteral("Новое письмо"));
    EXPECT_EQ(AttachmentNames(), QStringList{QStringLiteral("Бланк_заказа_1001.pdf")});
    EXPECT_EQ(Form->fMAIL_ATTACH, Form->AttachedFiles());
    EXPECT_EQ(Form->fMAIL_ORDER_ID, kOrder);

    // The bill number once the order has one; a template that does not exist empties the subject.
    Bills();
    ASSERT_TRUE(Form->PrepareMailForm(QStringLiteral("MAIL_1")));
    EXPECT_EQ(Form->edtSUBJECT->text(), QStringLiteral("Заказ 1001 (%ORDER_NUM%), счет 57, %user_sign%"));
    DMM->kvtHB_COMMON_SETTINGS->GetItem(0)->SetField(QStringLiteral("MAIL_TEMPLATE_ID_2"), TFieldValue(99));
    ASSERT_TRUE(Form->PrepareMailForm(QStringLiteral("MAIL_1")));
    EXPECT_EQ(Form->edtSUBJECT->text(), QString());
    EXPECT_EQ(Form->BodyHtml(), QStringLiteral("<p>&nbsp;</p>"));
}

TEST_F(MailFormTest, WithoutAnOrderTabNothingIsFilled)
{
    Settings();
    Orders.Current = nullptr;
    MakeForm();
    Blanks->fMODE = TBlankMode::bmORDER_FORM;
    EXPECT_FALSE(Form->PrepareMailForm(QStringLiteral("MAIL_1")));
    EXPECT_TRUE(Form->AttachedFiles().isEmpty());
    EXPECT_EQ(Form->fMAIL_ORDER_ID, 0);
}

// The act names the order it belongs to, with no order tab open.
TEST_F(MailFormTest, ActTakesItsOwnOrderAndIsTheOnlyAttachment)
{
    gPrimary.P = 5;
    Orders.Current = nullptr;
    Settings();
    TkvtDataRecord *act = AddRow(DMM->kvtBK_DOCS_2_ACT, {{"ID", 3}, {"NUM", 12}, {"ORDER_ID", kOrder}});
    Docs->Acts.Adapter.SelectRecord(act);
    MakeForm();
    Blanks->fMODE = TBlankMode::bmACT;

    EXPECT_FALSE(Form->PrepareMailForm(QStringLiteral("MAIL_1")));
    EXPECT_EQ(Form->edtTO->text(), QString());
    EXPECT_EQ(Form->edtSUBJECT->text(), QStringLiteral("Акт по заказу 1001"));
    EXPECT_EQ(AttachmentNames(), QStringList{QStringLiteral("Акт_1001.pdf")});
    EXPECT_EQ(Form->fMAIL_ORDER_ID, kOrder);
}

// In the orders section the bill attached is the order's, whatever row the documents grid shows.
TEST_F(MailFormTest, BillFromTheOrdersSectionIsTheOrdersBill)
{
    Settings();
    Order();
    Bills();
    MakeForm();
    Blanks->fMODE = TBlankMode::bmBILL;
    EXPECT_TRUE(Form->PrepareMailForm(QStringLiteral("MAIL_1")));
    EXPECT_EQ(AttachmentNames(), QStringList{QStringLiteral("Счет_57.pdf")});
}

TEST_F(MailFormTest, PrintFormsMailButtonPreparesAndShowsTheForm)
{
    Settings();
    Order();
    MakeForm();
    frmMAIL = Form.get();
    Blanks->fMODE = TBlankMode::bmORDER_FORM;
    Blanks->sbuEXPORTClick(Blanks->sbuEXPORT[2]);
    frmMAIL = nullptr;
    EXPECT_TRUE(Form->isVisible());
    EXPECT_EQ(Form->fMAIL_TAG, QStringLiteral("MAIL_1"));
    EXPECT_EQ(Form->edtTO->text(), kClient);
    EXPECT_EQ(AttachmentNames(), QStringList{QStringLiteral("Бланк_заказа_1001.pdf")});
}

TEST_F(MailFormTest, CopyRowsToggle)
{
    MakeForm();
    EXPECT_EQ(Form->paMAIL_PARAMS->maximumHeight(), TfrmMAIL::kParamsHeight);
    EXPECT_TRUE(Form->edtCC->isHidden());
    Form->btnHIDE_SHOW_COPY->click();
    EXPECT_EQ(Form->paMAIL_PARAMS->maximumHeight(), TfrmMAIL::kParamsHeightWithCopies);
    EXPECT_FALSE(Form->edtCC->isHidden());
    EXPECT_FALSE(Form->edtBCC->isHidden());
    Form->paMAIL_PARAMSElementClickEx(QStringLiteral("hide-show-copy"));
    EXPECT_TRUE(Form->edtBCC->isHidden());
    EXPECT_EQ(Form->paMAIL_PARAMS->maximumHeight(), TfrmMAIL::kParamsHeightCollapsed);
}

// ---- Sending, on the mail peers ----

class MailSendTest : public MailFormTest {
protected:
    void SetUp() override
    {
        MailFormTest::SetUp();
        MailTest::TSmtpPeer::TOptions options;
        options.Mode = MailTest::TSmtpMode::Implicit;
        options.User = MailTest::kUserAddress;
        options.Password = QString::fromLatin1(MailTest::TDovecotPeer::kPassword);
        options.Rejected = {kRefused};
        Smtp = std::make_unique<MailTest::TSmtpPeer>(options);
    }
    void TearDown() override
    {
        Form.reset();
        Smtp.reset();
        MailFormTest::TearDown();
    }
    void MakeSendingForm(const QString &APassword = QString::fromLatin1(MailTest::TDovecotPeer::kPassword))
    {
        Settings(Smtp->Port(), MailTest::TDovecotPeer::Shared().ImapsPort(), APassword);
        MakeForm();
        MailQueue()->SetRetryDelayMs(0);
    }
    // Prepares the status-7 mail and queues it; waits for its outcome in the status bar.
    void SendInBackground()
    {
        Blanks->fMODE = TBlankMode::bmORDER_ST_7;
        const qsizetype before = Status.size();
        ASSERT_TRUE(Form->PrepareMailForm(kTag));
        Form->SendBackMail();
        ASSERT_TRUE(ThreadingTest::PumpMainUntil([&] { return Status.size() >= before + 2; }, kWaitMs)) << Status.join(u'\n').toStdString();
    }
    // "Отправить", and its outcome in the status line.
    bool SendInteractively()
    {
        Form->lbSTATUS->clear();
        Form->sbuSEND_MAILClick();
        return ThreadingTest::PumpMainUntil(
            [&] {
                const QString status = Form->lbSTATUS->text();
                return status == QStringLiteral("Отправлено успешно") || status.startsWith(QStringLiteral("Ошибка: "));
            },
            kWaitMs);
    }
    std::unique_ptr<MailTest::TSmtpPeer> Smtp;
};

TEST_F(MailSendTest, BackgroundOutcomeKeptOnTheOrderWhereverItIs)
{
    Order(6);
    MakeSendingForm();
    SendInBackground();
    EXPECT_TRUE(Status.last().startsWith(QStringLiteral("Ошибка отправки письма: "))) << Status.last().toStdString();
    EXPECT_EQ(Field(), QStringLiteral("1"));
    EXPECT_TRUE(Tab.Calls.contains(QStringLiteral("save wo")));
    EXPECT_TRUE(Tab.Calls.contains(QStringLiteral("order card")));
    EXPECT_TRUE(Smtp->WaitForSessions(TfrmMAIL::kQueueMaxAttempts)) << Smtp->Output().toStdString();

    Tab.kvtWO_ORDERS()->GetItem(0)->SetField(QStringLiteral("CONTACT_ID"), TFieldValue(5));
    SendInBackground();
    EXPECT_EQ(Status.last(), QStringLiteral("Отправлено письмо <b>\"Заказ 1001 (%ORDER_NUM%), счет -, %user_sign%\"</b> на "
                                            "емейл(ы): <b>client@print.test</b>"));
    EXPECT_EQ(Field(), QStringLiteral("0"));
    EXPECT_TRUE(ServerWrites.isEmpty());

    // The tab closes while the mail is on its way: the outcome goes to the server's row.
    Blanks->fMODE = TBlankMode::bmORDER_ST_7;
    ASSERT_TRUE(Form->PrepareMailForm(kTag));
    Form->SendBackMail();
    Orders.Current = nullptr;
    ASSERT_TRUE(ThreadingTest::PumpMainUntil([&] { return !ServerWrites.isEmpty(); }, kWaitMs));
    EXPECT_EQ(ServerWrites, QStringList{QStringLiteral("1001 MAIL_NOTIF_ST_7_ERRCODE=0")});
    ASSERT_TRUE(Smtp->WaitForMessages(2));
    EXPECT_EQ(Smtp->Messages().last().Recipients, QStringList{kClient});
}

// A recipient text that carries a line break is refused before anything connects.
TEST_F(MailSendTest, InteractiveSendWithCopiesLandsInTheSentFolder)
{
    Order();
    MakeSendingForm();
    Blanks->fMODE = TBlankMode::bmORDER_FORM;
    ASSERT_TRUE(Form->PrepareMailForm(QStringLiteral("MAIL_1")));
    const QString templateBody = Form->fMAIL_BODY;
    const int sentBefore = int(MailTest::TDovecotPeer::Shared().Folder(MailTest::kUserAddress, QStringLiteral("Sent")).size());

    Form->edtTO->setText(kClient + QStringLiteral("\r\nRCPT TO:<evil@print.test>"));
    ASSERT_TRUE(SendInteractively());
    EXPECT_TRUE(Form->lbSTATUS->text().startsWith(QStringLiteral("Ошибка: "))) << Form->lbSTATUS->text().toStdString();

    Form->edtTO->setText(QStringLiteral("Клиент <") + kClient + QStringLiteral(">; second@print.test"));
    Form->edtCC->setText(QStringLiteral("copy@print.test"));
    Form->edtBCC->setText(QStringLiteral("hidden@print.test"));
    Form->edtSUBJECT->setText(QStringLiteral("Бланк заказа 1001\r\nBcc: evil@print.test"));
    ASSERT_TRUE(SendInteractively());
    EXPECT_EQ(Form->lbSTATUS->text(), QStringLiteral("Отправлено успешно"));
    EXPECT_EQ(Form->pbSEND->value(), 100);
    // Sent: the same mail is not sent again by another press, until it is changed.
    EXPECT_FALSE(Form->sbuSEND_MAIL->isEnabled());
    Form->edtSUBJECT->textEdited(Form->edtSUBJECT->text());
    EXPECT_TRUE(Form->sbuSEND_MAIL->isEnabled());

    ASSERT_TRUE(Smtp->WaitForMessages(1));
    const QList<MailTest::TReceivedMail> mails = Smtp->Messages();
    ASSERT_EQ(mails.size(), 1);
    EXPECT_EQ(Smtp->Sessions().size(), 1);
    EXPECT_EQ(mails[0].Recipients, (QStringList{kClient, QStringLiteral("second@print.test"), QStringLiteral("copy@print.test"),
                                                QStringLiteral("hidden@print.test")}));
    const MailTest::TMimeEntity mail = MailTest::ParseMime(mails[0].Data);
    EXPECT_EQ(mail.Text("subject"), QStringLiteral("Бланк заказа 1001 Bcc: evil@print.test"));
    EXPECT_TRUE(mail.Raw("subject").startsWith("=?")) << mail.Raw("subject").toStdString();
    EXPECT_FALSE(mail.Has("bcc"));
    EXPECT_FALSE(mails[0].Data.contains("hidden@print.test"));
    // The template's HTML goes out as it was, and the blank with it.
    bool html = false, pdf = false;
    for (const MailTest::TMimeEntity &part : mail.Parts) {
        for (const MailTest::TMimeEntity &alternative : part.Parts)
            html = html || (alternative.ContentType() == "text/html" && QString::fromUtf8(alternative.Body) == templateBody);
        pdf = pdf || part.ContentType() == "application/pdf";
    }
    EXPECT_TRUE(html);
    EXPECT_TRUE(pdf);

    ASSERT_TRUE(ThreadingTest::PumpMainUntil(
        [&] { return MailTest::TDovecotPeer::Shared().Folder(MailTest::kUserAddress, QStringLiteral("Sent")).size() > sentBefore; },
        kWaitMs));
}

TEST_F(MailSendTest, NoPasswordInAnyLogLine)
{
    TCapturedLines lines;
    const QString wrong = QStringLiteral("wrong-secret-7");
    Order();
    MakeSendingForm(wrong);
    SendInBackground();
    EXPECT_EQ(Field(), QStringLiteral("1"));
    Blanks->fMODE = TBlankMode::bmORDER_FORM;
    ASSERT_TRUE(Form->PrepareMailForm(QStringLiteral("MAIL_1")));
    ASSERT_TRUE(SendInteractively());
    EXPECT_TRUE(Form->lbSTATUS->text().startsWith(QStringLiteral("Ошибка: ")));

    QStringList all = lines.Lines() + Status + QStringList{Form->lbSTATUS->text()};
    for (const TkvtToastWindow *toast : ToastEngine().Toasts())
        all << toast->Message();
    EXPECT_TRUE(std::any_of(all.begin(), all.end(), [](const QString &ALine) { return ALine.startsWith(QStringLiteral("mail queue:")); }));
    for (const QString &line : all) {
        EXPECT_FALSE(line.contains(wrong)) << line.toStdString();
        EXPECT_FALSE(line.contains(TovrinUtils::ScrambleText(wrong))) << line.toStdString();
    }
}

// ---- The outcome of an order that no tab holds, on the data server ----

class MailServerTest : public ModelTest::TDMAPollingTest {};

TEST_F(MailServerTest, OutcomeWrittenToTheOrdersRowOnTheServer)
{
    const qint64 order = Scalar(QStringLiteral("SELECT FIRST 1 ID FROM WO_ORDERS ORDER BY ID"));
    ASSERT_GT(order, 0);
    QTemporaryDir dir;
    TfrmMAIL form;
    form.SetMailAttachPath(dir.path());
    TMailQueueItem item;
    item.OrderID = int(order);
    item.Tag = kTag;
    const QString read = QStringLiteral("SELECT MAIL_NOTIF_ST_7_ERRCODE FROM WO_ORDERS WHERE ID = ?");
    const TSQLParams params{Rtl::TVariant(order)};

    form.DoQueueItemFailed(nullptr, item, QStringLiteral("EMailServerError: refused"));
    EXPECT_TRUE(ThreadingTest::PumpMainUntil([&] { return Scalar(read, params) == 1; }, kWaitMs));
    form.DoQueueItemSent(nullptr, item, QString());
    EXPECT_TRUE(ThreadingTest::PumpMainUntil([&] { return Scalar(read, params) == 0; }, kWaitMs));
}

} // namespace
