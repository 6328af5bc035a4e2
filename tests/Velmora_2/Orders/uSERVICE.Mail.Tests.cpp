// The service section's mail templates and mailbox: loading and writing back a template from
// either editor, the scrambled credentials, the bracket pairs of the source editor, and the
// SMTP and IMAP connection tests on the project's mail peers.

#include "ServiceTestSupport.h"
#include "tests/Velmora_2/Model/TestOrderTab.h"
#include "tests/Platform/Threading/Threading.TestSupport.h"
#include "support/Mail/MailTestPeers.h"

#include "Velmora_2/Model/umMailSettings.h"
#include "Velmora_2/Orders/uSERVICE.h"
#include "Velmora_2/Orders/uSERVICE_p.h"

#include "TovrinUtils/Components/kvtControls/kvtBaseForm.h"
#include "TovrinUtils/Components/kvtControls/kvtManager.h"
#include "TovrinUtils/Components/kvtControls/kvtToast.h"
#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"
#include "TovrinUtils/TovrinUtils.h"

#include "Platform/Html/Html.Panel.h"
#include "Platform/Threading/Threading.MainQueue.h"

#include "support/WidgetInput.h"

#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <QStackedWidget>
#include <QTextEdit>

using namespace ModelTest;
using ServiceTest::ToastTexts;
using ThreadingTest::PumpMainUntil;

namespace {

// Upper limit in milliseconds for each wait on a mail peer. A wait ends as soon as its condition
// holds, so only a failing test takes this long.
constexpr int kWaitMs = 30000;
const QString kBody = QStringLiteral("HT_TEMPL_BODY");

void ClickElement(Html::THtmlPanel *APanel, const QString &AId)
{
    APanel->Refresh();
    const QRect rect = APanel->ViewRect(APanel->ElementById(AId));
    ASSERT_FALSE(rect.isEmpty()) << AId.toStdString();
    TestSupport::Click(APanel->viewport(), rect.center());
}

// SetUp does not build the frame: a test first fills the lists with Templates or Mailbox and then
// calls Show, so that the frame opens over data already there.
class ServiceMailFrame : public ::testing::Test {
protected:
    void SetUp() override
    {
        gPrimary = TgPrimary();
        gPrimary.P = kSectionService;
        DMM = &Module;
        Module.USER_ROLE_ID = 0;
        // The toast engine is shared by the tests, and these look for messages by text, so toasts
        // left by an earlier test are removed first.
        ToastEngine().CloseAll();
    }
    void Show()
    {
        Frame = std::make_unique<TFrSERVICE>();
        Frame->resize(1400, 800);
        Frame->show();
        Frame->FrSHOW();
        ClickElement(Frame->paTOP, QStringLiteral("hteCOMMON_SETTINGS"));
    }
    void TearDown() override
    {
        Frame.reset();
        // Calls still queued for the main thread are run here, after the frame is gone but while
        // the module is alive, so that none is left for a later test. The loop is needed because a
        // call may queue another.
        while (Threading::ProcessPendingCalls()) {
        }
        // Takes back the certificate file that the tests on the mail peers set in their SetUp.
        SetMailTrustedCAFile(QString());
        ServiceTest::ReleaseMemoryFrame();
    }
    // The first body has an inline style and a non-breaking space, which a rich text editor would
    // write differently in its own HTML. An accidental write from the visual editor therefore
    // shows as a changed body.
    void Templates()
    {
        AddRow(Module.kvtHB_MAIL_HTML_TEMPL, {{"ID", 1}, {"HT_TEMPL_NAME", "Счет"}, {"HT_TEMPL_SUBJECT", "Счет %bill_num%"},
                                              {"HT_TEMPL_BODY", "<p style=\"color:#123456\">Здравствуйте,&nbsp;%client%!</p>"},
                                              {"DELETED", false}});
        AddRow(Module.kvtHB_MAIL_HTML_TEMPL, {{"ID", 2}, {"HT_TEMPL_NAME", "Акт"}, {"HT_TEMPL_SUBJECT", "Акт"},
                                              {"HT_TEMPL_BODY", "<p>Акт</p>"}, {"DELETED", false}});
    }
    // The mailbox on the peers' ports.
    void Mailbox(int ASmtpPort, int AImapPort, const QString &ALogin, const QString &APassword)
    {
        AddRow(Module.kvtHB_COMMON_SETTINGS, {{"ID", 1},
                                              {"MAIL_LOGIN", TFieldValue(TovrinUtils::ScrambleText(ALogin))},
                                              {"MAIL_PASS", TFieldValue(TovrinUtils::ScrambleText(APassword))},
                                              {"MAIL_SMTP_HOST", "127.0.0.1"},
                                              {"MAIL_SMTP_PORT", ASmtpPort},
                                              {"MAIL_IMAP_HOST", "127.0.0.1"},
                                              {"MAIL_IMAP_PORT", AImapPort}});
    }
    TkvtDataRecord *Template(qint64 AID) const
    {
        return Module.kvtHB_MAIL_HTML_TEMPL->FindByField(QStringLiteral("ID"), TFieldValue(AID));
    }
    void OpenTemplates()
    {
        ClickElement(Frame->paCOMM_SETT, QStringLiteral("hteCOMM_SETT_6"));
        Frame->vtaMAIL_TEMPLATES->SelectByID(1);
        // Makes sure template 1 is the current one before a test edits anything.
        ASSERT_EQ(Frame->vtaMAIL_TEMPLATES->CurrentRecord(), Template(1));
    }

    TDMM Module;
    std::unique_ptr<TFrSERVICE> Frame;
};

TEST_F(ServiceMailFrame, LoadingATemplateMarksNothingChanged)
{
    Templates();
    Show();
    OpenTemplates();
    EXPECT_EQ(Frame->edtTEMPL_SUBJECT->Text(), u"Счет %bill_num%");
    EXPECT_EQ(Frame->edtTEMPL_NAME->Text(), u"Счет");
    EXPECT_TRUE(Frame->htedTEMPLATES->toPlainText().contains(u"Здравствуйте"));
    EXPECT_TRUE(Frame->paTEMPL_TABS_MENU->ElementById(QStringLiteral("hteVIS_HT_EDITOR")).HasClass(QStringLiteral("checked")));
    Frame->vtaMAIL_TEMPLATES->SelectByID(2);
    EXPECT_EQ(Frame->edtTEMPL_SUBJECT->Text(), u"Акт");
    // Filling the editors changes their text too, and that must not be taken for an edit by the
    // user. The check covers the whole list, after both templates have been loaded in turn.
    EXPECT_FALSE(Module.kvtHB_MAIL_HTML_TEMPL->HasChanges());
}

TEST_F(ServiceMailFrame, UntouchedTemplateKeepsItsHtmlAcrossEditorSwitches)
{
    Templates();
    Show();
    OpenTemplates();
    // The body is copied before the switches, so the later comparisons do not depend on the record
    // they check.
    const QString stored = Template(1)->GetStr(kBody);
    ClickElement(Frame->paTEMPL_TABS_MENU, QStringLiteral("hteCODE_EDITOR"));
    EXPECT_TRUE(Frame->ShowingCodeEditor());
    EXPECT_EQ(Frame->sedtTEMPLATE->toPlainText(), stored);
    ClickElement(Frame->paTEMPL_TABS_MENU, QStringLiteral("hteVIS_HT_EDITOR"));
    EXPECT_FALSE(Frame->ShowingCodeEditor());
    EXPECT_EQ(Template(1)->GetStr(kBody), stored);
    EXPECT_FALSE(Module.kvtHB_MAIL_HTML_TEMPL->HasChanges());
}

TEST_F(ServiceMailFrame, BodyIsWrittenFromTheEditorTheUserChanged)
{
    Templates();
    Show();
    OpenTemplates();
    // A source edit: written as typed, and shown after switching back.
    ClickElement(Frame->paTEMPL_TABS_MENU, QStringLiteral("hteCODE_EDITOR"));
    const QString source = QStringLiteral("<p>Новый <b>текст</b> для %client%</p>");
    Frame->sedtTEMPLATE->setPlainText(source);
    // The record has the new source at once, without a save or a change of editor.
    EXPECT_EQ(Template(1)->GetStr(kBody), source);
    EXPECT_TRUE(Module.kvtHB_MAIL_HTML_TEMPL->HasChanges());
    ClickElement(Frame->paTEMPL_TABS_MENU, QStringLiteral("hteVIS_HT_EDITOR"));
    EXPECT_EQ(Frame->htedTEMPLATES->toPlainText(), u"Новый текст для %client%");
    // Loading the source into the visual editor did not write that editor's own version back: the
    // body is still exactly what was typed.
    EXPECT_EQ(Template(1)->GetStr(kBody), source);

    // A visual edit: the document's HTML.
    QTextCursor cursor(Frame->htedTEMPLATES->document());
    cursor.movePosition(QTextCursor::End);
    // Inserting through a cursor changes the document as typing would, so the body is now taken
    // from the visual editor.
    cursor.insertText(QStringLiteral(" Спасибо!"));
    EXPECT_TRUE(Template(1)->GetStr(kBody).contains(u"Спасибо!"));
    // Bold text may come out as a tag or as a font-weight style, and either one shows that the
    // formatting survived.
    EXPECT_TRUE(Template(1)->GetStr(kBody).contains(u"<b") || Template(1)->GetStr(kBody).contains(u"font-weight"));

    // Subject and name.
    Frame->edtTEMPL_SUBJECT->SetText(QStringLiteral("Новая тема"));
    Frame->edtTEMPL_NAME->SetText(QStringLiteral("Новое имя"));
    EXPECT_EQ(Template(1)->GetStr(QStringLiteral("HT_TEMPL_SUBJECT")), u"Новая тема");
    EXPECT_EQ(Template(1)->GetStr(QStringLiteral("HT_TEMPL_NAME")), u"Новое имя");
    // The other template kept its own.
    EXPECT_EQ(Template(2)->GetStr(kBody), u"<p>Акт</p>");
}

TEST_F(ServiceMailFrame, PreviewShowsTheSanitisedSource)
{
    Templates();
    Show();
    OpenTemplates();
    ClickElement(Frame->paTEMPL_TABS_MENU, QStringLiteral("hteCODE_EDITOR"));
    Frame->sedtTEMPLATE->setPlainText(QStringLiteral("<p id=\"x\" onclick=\"steal()\">Видно</p><script>alert(1)</script>"));
    // The paragraph stays in the preview but can no longer be found by its id, and the script
    // element is gone altogether.
    EXPECT_FALSE(Frame->paTEMPL_PREVIEW->ElementById(QStringLiteral("x")));
    EXPECT_FALSE(Frame->paTEMPL_PREVIEW->SelectAll(QStringLiteral("p")).empty());
    EXPECT_TRUE(Frame->paTEMPL_PREVIEW->SelectAll(QStringLiteral("script")).empty());
}

TEST_F(ServiceMailFrame, BracketPairsNest)
{
    const QString text = QStringLiteral("<p>(a[b]{c})</p>");
    struct TCase {
        int At;
        int Partner;
    };
    // In this text the "(" at 3 closes at 11, past the inner pairs 5 to 7 and 8 to 10. Position 1
    // is a letter and has no partner. Angle brackets pair as well: 12 with 15.
    const TCase cases[] = {{0, 2}, {2, 0}, {3, 11}, {11, 3}, {5, 7}, {8, 10}, {1, -1}, {12, 15}};
    for (const TCase &c : cases)
        EXPECT_EQ(ServiceEditors::MatchingBracket(text, c.At), c.Partner) << c.At;
    // The ")" belongs to the inner bracket at 1, which leaves the outer one at 0 without a
    // partner.
    EXPECT_EQ(ServiceEditors::MatchingBracket(QStringLiteral("((a)"), 0), -1);
    EXPECT_EQ(ServiceEditors::MatchingBracket(QString(), 0), -1);
}

TEST_F(ServiceMailFrame, CredentialsAreShownPlainAndStoredScrambled)
{
    // No connection is made in this test, so nothing has to listen on these ports.
    Mailbox(25, 993, QStringLiteral("shop@print.test"), QStringLiteral("s3cret"));
    Show();
    EXPECT_EQ(Frame->edtMAIL_LOGIN->Text(), u"shop@print.test");
    EXPECT_EQ(Frame->edtMAIL_PASS->Text(), u"s3cret");
    const QString scrambled = TovrinUtils::ScrambleText(QStringLiteral("new@print.test"));
    // Empty text stays empty in both directions, and text that cannot be unscrambled gives an
    // empty result instead of the raw input.
    for (const auto &[input, encrypt, output] :
         {std::tuple{QString(), true, QString()}, std::tuple{QString(), false, QString()},
          std::tuple{QStringLiteral("new@print.test"), true, scrambled},
          std::tuple{scrambled, false, QStringLiteral("new@print.test")},
          std::tuple{QStringLiteral("не скрамбл ~~~"), false, QString()}}) {
        // A starting value that no case expects shows that the handler sets the result each time,
        // also when it is empty.
        QString result = QStringLiteral("untouched");
        if (encrypt)
            Frame->dnavHB_COMMON_SETTINGSEncryptField(nullptr, QStringLiteral("MAIL_LOGIN"), input, result);
        else
            Frame->dnavHB_COMMON_SETTINGSDecryptField(nullptr, QStringLiteral("MAIL_LOGIN"), input, result);
        EXPECT_EQ(result, output) << input.toStdString() << (encrypt ? " encrypted" : " decrypted");
    }
    // Typed: stored scrambled, as the mail form reads it.
    Frame->edtMAIL_LOGIN->SetText(QStringLiteral("new@print.test"));
    TkvtDataRecord *settings = Module.kvtHB_COMMON_SETTINGS->GetAll().front();
    EXPECT_EQ(settings->GetStr(QStringLiteral("MAIL_LOGIN")), scrambled);
    // The mail settings give the plain login back, read from the edited row before anything is
    // saved.
    EXPECT_EQ(MailSmtpConfig().Username, u"new@print.test");
}

// ---- The connection tests on the mail peers ----

class ServiceMailPeers : public ServiceMailFrame {
protected:
    // The base class sets up the module first. The certificate file lets the client accept the
    // certificates of the local peers, and the base TearDown clears it again.
    void SetUp() override
    {
        ServiceMailFrame::SetUp();
        SetMailTrustedCAFile(MailTest::Certificates().CAFile);
    }
    // Returns false on a timeout instead of failing by itself, so the caller can print the toasts
    // that did appear.
    bool WaitForToast(const QString &AText)
    {
        return PumpMainUntil([&] { return ToastTexts().contains(AText); }, kWaitMs);
    }
};

TEST_F(ServiceMailPeers, SmtpTestSucceedsAndReportsARefusedLoginInRussian)
{
    MailTest::TSmtpPeer::TOptions options;
    options.Mode = MailTest::TSmtpMode::Implicit;
    options.User = MailTest::kUserAddress;
    options.Password = QStringLiteral("smtp-secret");
    MailTest::TSmtpPeer peer(options);
    Mailbox(peer.Port(), 0, MailTest::kUserAddress, QStringLiteral("smtp-secret"));
    Show();
    ClickElement(Frame->paCOMM_SETT, QStringLiteral("hteCOMM_SETT_7"));

    Frame->btnTEST_SMTPClick();
    // The button is off as soon as the click returns: the answer is handled only when the main
    // thread is pumped, in the wait below.
    EXPECT_FALSE(Frame->btnTEST_SMTP->isEnabled());
    EXPECT_TRUE(ToastTexts().contains(QStringLiteral("Проверка подключения…")));
    ASSERT_TRUE(WaitForToast(QStringLiteral("Подключение успешно!"))) << ToastTexts().join(u'\n').toStdString();
    EXPECT_TRUE(Frame->btnTEST_SMTP->isEnabled());

    // A wrong password typed but not saved is what the test uses.
    Frame->edtMAIL_PASS->SetText(QStringLiteral("wrong"));
    // The same settings are first tried directly, which proves that the typed password is refused
    // before the frame's own test is judged.
    const TMailTestResult expected = TAsyncSmtpSender::TestConnection(MailSmtpConfig());
    ASSERT_FALSE(expected.Success);
    ASSERT_FALSE(expected.ErrorMsg.isEmpty());
    // Removes the earlier toasts, so what is found next comes from the second click.
    ToastEngine().CloseAll();
    Frame->btnTEST_SMTPClick();
    ASSERT_TRUE(WaitForToast(QStringLiteral("Ошибка: Почтовый сервер 127.0.0.1:%1 не принял логин или пароль: проверьте их в "
                                            "настройках почты.").arg(peer.Port())))
        << ToastTexts().join(u'\n').toStdString();
    EXPECT_TRUE(Frame->btnTEST_SMTP->isEnabled());
}

TEST_F(ServiceMailPeers, ImapTestListsCyrillicFoldersAndWaitsForTheFirstAnswer)
{
    MailTest::TDovecotPeer &dovecot = MailTest::TDovecotPeer::Shared();
    Mailbox(0, dovecot.ImapsPort(), MailTest::kUserCyrillic, QString::fromLatin1(MailTest::TDovecotPeer::kPassword));
    Show();
    ClickElement(Frame->paCOMM_SETT, QStringLiteral("hteCOMM_SETT_7"));

    Frame->btnTEST_IMAPClick();
    EXPECT_FALSE(Frame->btnTEST_IMAP->isEnabled());
    // One click brings two answers. The first is enough to enable the button again, so this wait
    // ends while the second may still be on its way.
    ASSERT_TRUE(PumpMainUntil([&] { return Frame->FImapAnswersPending < 2; }, kWaitMs));
    EXPECT_TRUE(Frame->btnTEST_IMAP->isEnabled());
    // The folder list and the toasts are read only after both answers are in.
    ASSERT_TRUE(PumpMainUntil([&] { return Frame->FImapAnswersPending == 0; }, kWaitMs));
    EXPECT_TRUE(ToastTexts().contains(QStringLiteral("Подключение успешно!"))) << ToastTexts().join(u'\n').toStdString();
    QStringList folders;
    // Lines are trimmed before the comparison, so spaces around a folder name do not matter.
    for (const QString &line : Frame->mmoMAIL_FOLDERS->Text().split(u'\n'))
        folders << line.trimmed();
    EXPECT_TRUE(folders.contains(QStringLiteral("INBOX"))) << Frame->mmoMAIL_FOLDERS->Text().toStdString();
    EXPECT_TRUE(folders.contains(QStringLiteral("Отправленные"))) << Frame->mmoMAIL_FOLDERS->Text().toStdString();

    // A refused login: both answers say so in Russian.
    Frame->edtMAIL_PASS->SetText(QStringLiteral("wrong"));
    const TMailTestResult expected = ImapTestConnection(MailImapConfig());
    ASSERT_FALSE(expected.Success);
    ToastEngine().CloseAll();
    Frame->btnTEST_IMAPClick();
    ASSERT_TRUE(PumpMainUntil([&] { return Frame->FImapAnswersPending == 0; }, kWaitMs));
    // Each of the two answers reports the refusal, hence two equal toasts. The success message of
    // the first run was cleared before the click, so the check after this one sees the second run
    // alone.
    EXPECT_EQ(ToastTexts().count(QStringLiteral("Ошибка: Почтовый сервер 127.0.0.1:%1 не принял логин или пароль: проверьте их в "
                                                 "настройках почты.").arg(dovecot.ImapsPort())), 2)
        << ToastTexts().join(u'\n').toStdString();
    EXPECT_FALSE(ToastTexts().contains(QStringLiteral("Подключение успешно!")));
    EXPECT_TRUE(Frame->btnTEST_IMAP->isEnabled());
}

} // namespace
