// The login window against the real data server with the demo shop, offscreen, keys through
// the application's event filter.

#include "StartupTestSupport.h"

#include "Velmora_2/Model/uAUTH.h"
#include "Velmora_2/Model/umDMM.h"

#include "TovrinUtils/Components/kvtClient/kvtClient.Polling.h"
#include "TovrinUtils/Components/kvtControls/kvtCore.h"

#include "Platform/Html/Html.Panel.h"
#include "Platform/Rtl/Rtl.Exceptions.h"
#include "Platform/Widgets/Widgets.Application.h"
#include "Platform/Widgets/Widgets.Timers.h"

#include "support/ManualTimers.h"
#include "support/WidgetInput.h"

#include <QComboBox>
#include <QDialog>
#include <QTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>

using ModelTest::kDemoAuthCode;
using ModelTest::kDemoFirm;
using ThreadingTest::PumpMainUntil;

namespace {

// The pair for the already-online test: with both users online elsewhere, user 4 is refused and
// user 8 is let in with USER_ROLE_ID 3.
const IndyHttpTest::TDemoUser kDesigner{8, QStringLiteral("Гусев Артем"), QStringLiteral("1234")};
const IndyHttpTest::TDemoUser kOfficeManager{4, QStringLiteral("Орлова Ирина"), QStringLiteral("1234")};

// Fixture that puts manual timers under the login window. The form's timers come from FTimers, so
// its timed steps go on when Run fires them and no test has to sit out a real interval.
class Login : public ModelTest::TStartupSuite {
protected:
    void SetUp() override
    {
        TStartupSuite::SetUp();
        // A skip or a fatal failure in the base only returns from the base's own SetUp, so it has
        // to be asked for here before the rest is set up.
        if (IsSkipped() || HasFatalFailure())
            return;
        EnsureInputHandler();
        // The factory must be in place before Open builds a form, because Run casts the form's
        // timers to the manual type. The one it replaces is kept for TearDown.
        FPreviousTimers = Widgets::SetTimerFactory(FTimers.Factory());
    }
    void TearDown() override
    {
        // The form goes first, while the timers it was given and everything the base class set up
        // are still there.
        FForm.reset();
        Widgets::SetTimerFactory(FPreviousTimers);
        TStartupSuite::TearDown();
    }

    TfrmAUTH &Open()
    {
        // The new window is built before the assignment destroys the old one. A test that opens a
        // second window resets FForm first, so that the two do not overlap.
        FForm = std::make_unique<TfrmAUTH>();
        FForm->show();
        return *FForm;
    }
    // Replies come in and the form's timers tick until APredicate holds; it is asked between
    // the two, so a text that a later tick takes away is still seen.
    bool Run(const std::function<bool()> &APredicate)
    {
        // One pass asks the predicate up to five times: before any timer and after each of the
        // four. Predicates must therefore be cheap and free of side effects that matter when
        // repeated.
        return PumpMainUntil([&] {
            if (APredicate())
                return true;
            for (Threading::ITimer *timer : {FForm->tmrPRELOAD.get(), FForm->tmrHideIncorrectPassLabel.get(),
                                             FForm->tmrLOOKUP_RETRY.get(), FForm->tmrCLEAR_STEPS.get()}) {
                // The cast holds because the form was built under FTimers' factory. A timer from
                // another factory would make it undefined behaviour. Fire takes no account of the
                // interval, so delays have to be checked separately.
                static_cast<TestSupport::TManualTimers::TTimer *>(timer)->Fire();
                if (APredicate())
                    return true;
            }
            return false;
        });
    }
    bool RunToPage(QWidget *APage)
    {
        return Run([&] { return FForm->pvAUTH->currentWidget() == APage; });
    }
    bool RunToError(const QString &AText)
    {
        // The whole text must match, line break included. A text still standing from an earlier
        // step would satisfy this at once, so successive steps on one form should expect different
        // texts.
        return Run([&] { return FForm->scGPLabel1->text() == AText; });
    }
    void Type(QLineEdit *AEdit, const QString &AText)
    {
        // The keys are sent to the form and not to the edit, so the window is activated and the
        // edit focused before typing. Return then submits. The edit is not cleared here, so the
        // caller has to know what it already holds.
        FForm->activateWindow();
        AEdit->setFocus();
        TestSupport::PlatformType(FForm.get(), AText);
        TestSupport::PlatformKey(FForm.get(), Qt::Key_Return);
    }
    void Choose(const QString &AName)
    {
        const int index = FForm->cbbLOGIN->findText(AName);
        // findText gives -1 for a name that is not listed, and setting that index would silently
        // deselect. The assertion leaves only this helper: the calling test runs on, already
        // marked as failed.
        ASSERT_GE(index, 0) << AName.toStdString();
        FForm->cbbLOGIN->setCurrentIndex(index);
    }
    QStringList UserChoice() const
    {
        QStringList names;
        for (int i = 0; i < FForm->cbbLOGIN->count(); ++i)
            names << FForm->cbbLOGIN->itemText(i);
        return names;
    }

    // Declared before FForm, so it is destroyed after it even if TearDown did not release the
    // form.
    TestSupport::TManualTimers FTimers;
    Threading::TTimerFactory FPreviousTimers;
    std::unique_ptr<TfrmAUTH> FForm;
};

TEST_F(Login, AuthCode_MissingOrWrongLeadsToItsPageAndANewCodeGoesOn)
{
    const QString text = QStringLiteral("Код авторизации отсутствует или некорректен!\nПопробуйте еще раз...");
    // The empty string is the missing code, the second value a code the server does not know. Both
    // must end on pg3 with the same text.
    for (const QString &code : {QString(), QStringLiteral("9999-0000")}) {
        // Each round starts from nothing: the old window is gone, gPrimary is back to its
        // defaults, and the settings are written before the new window opens.
        FForm.reset();
        gPrimary = TgPrimary();
        WriteSettings(code, QString());
        TfrmAUTH &form = Open();
        ASSERT_TRUE(RunToError(text)) << code.toStdString();
        EXPECT_EQ(form.pvAUTH->currentWidget(), form.pg3) << code.toStdString();
    }
    // Typed with dashes, looked up without them, stored as typed.
    Type(FForm->edtAUTH_CODE, kDemoAuthCode);
    // This goes on with the window the second round left on pg3, which shows that a refused code
    // does not end the login.
    ASSERT_TRUE(RunToPage(FForm->pg2));
    EXPECT_EQ(gPrimary.ConnAuthCode, kDemoAuthCode);
    EXPECT_EQ(FForm->CaptionLabel->text(), QStringLiteral("Добро пожаловать в Velmora !"));
}

TEST_F(Login, UserChoice_LeavesOutBlockedAndPseudoUsersSortedWithTheLastUserChosen)
{
    WriteSettings(kDemoAuthCode, QStringLiteral("Менеджер"));
    TfrmAUTH &form = Open();
    ASSERT_TRUE(RunToPage(form.pg2));
    const QStringList names = UserChoice();
    EXPECT_FALSE(names.contains(QStringLiteral("Заблокированный")));
    EXPECT_FALSE(names.contains(QStringLiteral("ВСЕ ПРИЕМЩИКИ")));
    EXPECT_TRUE(names.contains(QStringLiteral("Администратор")));
    // std::sort compares QString by code units and not by locale, so that is the order the list is
    // held to.
    QStringList sorted = names;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(names, sorted);
    EXPECT_EQ(form.cbbLOGIN->currentText(), QStringLiteral("Менеджер"));
    const QStringList lines = form.paProgressInfo->Body().Text().split(u'\n', Qt::SkipEmptyParts);
    // Five lines and five true marks mean that every step shown succeeded. A step reported twice
    // would make six.
    EXPECT_EQ(form.paProgressInfo->SelectAll(QStringLiteral("div.notif")).size(), 5) << "st_1, st_2, st_4, st_5, st_6, once each";
    EXPECT_EQ(form.paProgressInfo->SelectAll(QStringLiteral("span.true")).size(), 5);

    // A last user who is not among the users selects nobody.
    gPrimary.LastAuthUser = QStringLiteral("Уволенный");
    // SetUsers is called by hand to choose again from the changed LastAuthUser. Index -1 is the
    // combo box's state with nothing selected.
    form.SetUsers();
    EXPECT_EQ(form.cbbLOGIN->currentIndex(), -1);
}

TEST_F(Login, Password_RefusalsShowTheirTexts)
{
    TfrmAUTH &form = Open();
    ASSERT_TRUE(RunToPage(form.pg2));
    // Deselecting first shows the order of the checks: with a password typed but no user chosen,
    // the missing user is what gets reported.
    form.cbbLOGIN->setCurrentIndex(-1);
    Type(form.edtPASS, QStringLiteral("admin"));
    ASSERT_TRUE(RunToError(QStringLiteral("Выберите пользователя из списка!")));
    Choose(IndyHttpTest::kDemoAdministrator.Name);
    // Three spaces count as no password, so the text reported is the one for an empty field and
    // not the one for a wrong password.
    Type(form.edtPASS, QStringLiteral("   "));
    ASSERT_TRUE(RunToError(QStringLiteral("Введите пароль!")));
    Type(form.edtPASS, QStringLiteral("wrong"));
    ASSERT_TRUE(RunToError(QStringLiteral("Введенный пароль некорректен!\nПопробуйте еще раз...")));
    // After a refusal the window must be ready for another try: edit emptied, button enabled, busy
    // count back at zero.
    EXPECT_TRUE(form.edtPASS->text().isEmpty());
    EXPECT_TRUE(form.OkButton->isEnabled());
    EXPECT_EQ(DMA->BusyCount(), 0);

    // Blocked on the server after the list was made.
    TSQLRestClient admin(FServer->Url(), QString(), kDemoFirm);
    ASSERT_TRUE(admin.Login(QStringLiteral("db") + kDemoFirm, FServer->Password(kDemoFirm)).Success);
    ASSERT_EQ(IndyHttpTest::UserCheckResult(admin.ExecuteSQL(FServer->UserCheckSql())), u"OK");
    // ID 2 is the demo manager chosen below. The form keeps the list it made earlier, so the name
    // can still be picked and the refusal has to come at login.
    admin.ExecuteSQL(QStringLiteral("UPDATE HB_USERS SET USER_BLOCKED = TRUE WHERE ID = 2"));
    Choose(IndyHttpTest::kDemoManager.Name);
    Type(form.edtPASS, IndyHttpTest::kDemoManager.Password);
    // The result is kept and checked only after the user is unblocked. An ASSERT here would leave
    // the test with the account still blocked for whatever uses the server next.
    const bool blocked = RunToError(QStringLiteral("Аккаунт пользователя заблокирован!\nОбратитесь к администратору или разработчику"));
    admin.ExecuteSQL(QStringLiteral("UPDATE HB_USERS SET USER_BLOCKED = FALSE WHERE ID = 2"));
    EXPECT_TRUE(blocked);
    EXPECT_NE(form.result(), QDialog::Accepted);
}

TEST_F(Login, AlreadyOnline_RefusesOfficeRolesAndAdmitsRoleThree)
{
    // A second client where both users are online.
    TSQLRestClient other(FServer->Url(), QString(), kDemoFirm);
    ASSERT_TRUE(other.Login(QStringLiteral("db") + kDemoFirm, FServer->Password(kDemoFirm)).Success);
    TSQLRestClient third(FServer->Url(), QString(), kDemoFirm);
    ASSERT_TRUE(third.Login(QStringLiteral("db") + kDemoFirm, FServer->Password(kDemoFirm)).Success);
    ASSERT_EQ(IndyHttpTest::UserCheckResult(other.ExecuteSQL(FServer->UserCheckSql(kOfficeManager))), u"OK");
    ASSERT_EQ(IndyHttpTest::UserCheckResult(third.ExecuteSQL(FServer->UserCheckSql(kDesigner))), u"OK");
    // The names take the form "name (role)", which is also what the login window gives its own
    // client and what the search below relies on.
    other.SetUserName(kOfficeManager.Name + QStringLiteral(" (Менеджер)"));
    third.SetUserName(kDesigner.Name + QStringLiteral(" (Дизайнер)"));
    other.SetHeartbeatInterval(200);
    third.SetHeartbeatInterval(200);
    other.StartHeartbeat();
    third.StartHeartbeat();
    // Matching up to the opening bracket keeps a user whose name merely begins with AName from
    // being taken for him.
    const auto online = [&](const QString &AName) {
        for (const TOnlineUserInfo &user : other.GetOnlineUsers())
            if (user.UserName.startsWith(AName + QStringLiteral(" (")))
                return true;
        return false;
    };
    // Both users must be listed as online before the window logs in. Otherwise the refusal would
    // depend on whether the heartbeats had arrived in time.
    ASSERT_TRUE(PumpMainUntil([&] { return online(kOfficeManager.Name) && online(kDesigner.Name); }));

    TfrmAUTH &form = Open();
    ASSERT_TRUE(RunToPage(form.pg2));
    Choose(kOfficeManager.Name);
    Type(form.edtPASS, kOfficeManager.Password);
    ASSERT_TRUE(RunToError(QStringLiteral("Этот пользователь уже авторизован в системе!\nВыберите другой аккаунт")));
    EXPECT_NE(form.result(), QDialog::Accepted);

    Choose(kDesigner.Name);
    Type(form.edtPASS, kDesigner.Password);
    // The same situation as for the office manager, online elsewhere and with the right password,
    // but here the window accepts.
    ASSERT_TRUE(Run([&] { return form.result() == QDialog::Accepted; }));
    EXPECT_EQ(DMM->USER_ROLE_ID, 3);
}

TEST_F(Login, LetIn_WritesTheLoginLogTheUserAndAProtectedCode)
{
    TfrmAUTH &form = Open();
    ASSERT_TRUE(RunToPage(form.pg2));
    Choose(IndyHttpTest::kDemoManager.Name);
    // The spaces around the password must not count, so the login succeeds as if they had not been
    // typed.
    Type(form.edtPASS, QStringLiteral(" ") + IndyHttpTest::kDemoManager.Password + QStringLiteral(" "));
    ASSERT_TRUE(Run([&] { return form.result() == QDialog::Accepted; }));
    EXPECT_EQ(DMM->USER_ID, 2);
    ASSERT_NE(DMA->FPolling(), nullptr);
    // An exact number: a change to the set of subscriptions made at login has to be followed here.
    EXPECT_EQ(DMA->FPolling()->SubscriptionCount(), 59);
    EXPECT_FALSE(DMA->FPolling()->Enabled()) << "polling starts with the final initialisation";
    EXPECT_EQ(DMM->USER_NAME, IndyHttpTest::kDemoManager.Name);
    EXPECT_EQ(DMM->USER_ROLE_ID, 1);
    EXPECT_EQ(DMA->FRestClient()->UserName(), QStringLiteral("Менеджер (") + DMM->GetCurrentUserRoleName() + u')');
    EXPECT_EQ(DMA->FRestClient()->UserID(), 2);
    EXPECT_TRUE(DMA->FRestClient()->IsHeartbeatActive());
    EXPECT_NE(DMA->FCurrentLoginTime().Value(), 0);
    // The log is queried again on each pass, so the row may turn up some time after the window has
    // accepted.
    ASSERT_TRUE(PumpMainUntil([&] {
        const Json::Value rows = DMA->FSysRestClient()->ExecuteSQL(
            QStringLiteral("SELECT USER_NAME FROM USER_LOGIN_LOG WHERE DB_CODE = ? AND USER_ID = 2"), {Rtl::TVariant(kDemoFirm)});
        return rows.Find("data")->Count() > 0;
    }));

    const Ini::TIniFile ini = SettingsFile::Open();
    EXPECT_EQ(ini.ReadString(SettingsFile::kSetupSection, QStringLiteral("LastAuthUser"), QString()), IndyHttpTest::kDemoManager.Name);
    const QString stored = ini.ReadString(SettingsFile::kSetupSection, QStringLiteral("AuthCode"), QString());
    EXPECT_FALSE(stored.contains(QStringLiteral("1111"))) << "never in the clear";
    // Unprotect yields an optional. Without a value the comparison gets an empty string and fails
    // as an ordinary expectation.
    EXPECT_EQ(SettingsFile::AuthCodeProtector().Unprotect(stored).value_or(QString()), kDemoAuthCode);
}

TEST_F(Login, FirmLoginRefused_LeavesOnlyTheWayOut)
{
    WriteSettings(kDemoAuthCode, QString());
    // Opened after WriteSettings, so that saving keeps the authorisation code and adds the
    // unreachable server to it.
    Ini::TIniFile ini = SettingsFile::Open();
    // Nothing listens on port 1.
    ini.WriteString(SettingsFile::kSetupSection, QStringLiteral("ERP_Server"), QStringLiteral("http://127.0.0.1:1"));
    SettingsFile::Save(ini);
    TfrmAUTH &form = Open();
    ASSERT_TRUE(RunToPage(form.pg5));
    EXPECT_FALSE(gPrimary.isDBAccess);
    EXPECT_TRUE(form.paFileCorrInfo->Body().Text().contains(QStringLiteral("Доступ к базе данных временно заблокирован!")));
    form.sbuHALT->click();
    EXPECT_EQ(form.result(), QDialog::Rejected);
}

TEST_F(Login, AccountLookup_WithoutAnAnswerIsSentAgain)
{
    TfrmAUTH &form = Open();
    // The first lookup has to be finished, so that the one started below is the only one the flags
    // and the retry timer tell about.
    ASSERT_TRUE(RunToPage(form.pg2));
    // The system session is gone: the next lookup fails without an answer.
    DMA->FSysRestClient()->Logout();
    // Cleared by hand, so that a later true can come only from a lookup that was answered.
    gPrimary.isConnEstablished = false;
    gPrimary.isValidAuthCode = false;
    form.GetFirmInfo();
    ASSERT_TRUE(Run([&] { return form.tmrLOOKUP_RETRY->IsActive(); }));
    // The interval is compared, not waited for, since Run fires the timer at once.
    EXPECT_EQ(static_cast<TestSupport::TManualTimers::TTimer *>(form.tmrLOOKUP_RETRY.get())->IntervalMs(), TfrmAUTH::kLookupRetryMs);
    EXPECT_FALSE(gPrimary.isConnEstablished);
    // The server is back: the retry gets the answer and the steps go on to the users.
    DMA->ConnectToSystemDB(FServer->Url());
    // pg2 was already reached before the second lookup, so the page alone would prove nothing. The
    // flag shows that the retry was answered.
    ASSERT_TRUE(Run([&] { return gPrimary.isConnEstablished && form.pvAUTH->currentWidget() == form.pg2; }));
}

TEST_F(Login, SystemLoginFailure_IsAnExceptionOutOfTheCreation)
{
    Ini::TIniFile ini = SettingsFile::Open();
    ini.WriteString(SettingsFile::kSetupSection, QStringLiteral("Common_Server"), QStringLiteral("http://127.0.0.1:1"));
    SettingsFile::Save(ini);
    try {
        // Built directly and not through Open, because the constructor itself is expected to
        // throw.
        TfrmAUTH form;
        FAIL() << "the window was made";
    } catch (const Rtl::Exception &E) {
        // Only the beginning is fixed. What follows the colon is left open.
        EXPECT_TRUE(E.Message().startsWith(QStringLiteral("Ошибка авторизации в системной БД [COMM]: "))) << E.Message().toStdString();
    }
    // A constructor that throws does not get its destructor run, so the creation itself must not
    // leave the shell pointing at a form that is gone.
    EXPECT_EQ(gShell.AuthForm, nullptr);
}

TEST_F(Login, TimeZones_FortySixLinesWithBracketedOffsets)
{
    const QStringList &lines = TfrmAUTH::TimeZoneLines();
    ASSERT_EQ(lines.size(), 46);
    // A line writes its offset twice: with a point and two decimals in the brackets, then plainly
    // after the semicolon with a comma, as in -03.50 and -3,5 below.
    EXPECT_EQ(lines.first(), QStringLiteral("Гонолулу  (-10.00 GMT); -10"));
    EXPECT_TRUE(lines.contains(QStringLiteral("Св.Джонс  (-03.50 GMT); -3,5")));
    EXPECT_TRUE(lines.contains(QStringLiteral("Тегеран  (03.05 GMT); 3,05")));
    EXPECT_EQ(lines.last(), QStringLiteral("Веллингтон  (12.00 GMT); 12"));
}

// The choice first shown: the machine's offset (its last line), Moscow for a machine left on UTC.
TEST_F(Login, TimeZones_PresetByTheMachinesZone)
{
    struct TCase {
        const char *Zone;
        int Hours;
        const char *City;
    };
    // London and UTC both have offset 0, yet they get different cities, so the zone's name decides
    // as well as the hours. Offset 13 lies beyond the last line's 12 and falls back to the first
    // line.
    const TCase cases[] = {
        {"Europe/Moscow", 3, "Москва"},   {"Europe/London", 0, "Лондон"}, {"Etc/UTC", 0, "Москва"},
        {"UTC", 0, "Москва"},             {"Asia/Tokyo", 9, "Токио"},    {"Pacific/Chatham", 13, "Гонолулу"},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Zone);
        const int line = TfrmAUTH::PresetTimeZoneLine(c.Zone, c.Hours);
        // value gives an empty string for an index out of range, so a bad line fails the check
        // without a crash. The two spaces and the bracket make sure that the whole city name
        // matched.
        EXPECT_TRUE(TfrmAUTH::TimeZoneLines().value(line).startsWith(QString::fromUtf8(c.City) + QStringLiteral("  (")));
    }
}

// The re-login dialog waits for the password over the main window: a toast that was the active
// window when the session was lost closes meanwhile and takes nothing with it.
TEST(Relogin, AWindowActiveWhenAskedThatClosesMeanwhileLeavesTheDialog)
{
    QWidget main;
    main.show();
    Widgets::SetMainForm(&main);
    // On the heap, because deleteLater destroys it while the dialog is open.
    auto *toast = new QWidget(nullptr, Qt::Window);
    toast->show();
    QApplication::setActiveWindow(toast);
    ASSERT_EQ(QApplication::activeWindow(), toast);
    bool dialogAlive = false;
    // Both timers run inside the dialog's own event loop. The toast goes at 50 ms and the dialog
    // is looked for at 300 ms, well after a dialog tied to the toast would have gone with it.
    QTimer::singleShot(50, [toast] { toast->deleteLater(); });
    QTimer::singleShot(300, [&] {
        auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        dialogAlive = dialog && dialog->objectName() == u"frmRELOGIN";
        // Rejecting is what lets ExecuteRelogin return, and it makes the answer false.
        if (dialog)
            dialog->reject();
    });
    EXPECT_FALSE(ExecuteRelogin());
    EXPECT_TRUE(dialogAlive) << "the dialog stays until the user answers";
    // main lives on the stack, so it must stop being the main form before the test ends.
    Widgets::SetMainForm(nullptr);
}

} // namespace
