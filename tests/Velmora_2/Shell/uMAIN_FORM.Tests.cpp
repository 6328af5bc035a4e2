/*
 * Drives the main window against a model double, with prepared dialog answers, a settable clock
 * and frame doubles in place of the real sections. Tests set the model's fields, act on the window
 * and then read the recorded calls, the questions asked and the global state in gPrimary. Answers
 * are prepared before the action that opens a dialog, because the dialog blocks the test until it
 * is closed. Queued calls run only when a test pumps them, and delays pass through Tick(), so the
 * order of events is exact. The currency tests fetch over TLS from a local peer and wait on real
 * threads instead.
 */
#include "Velmora_2/Shell/uMAIN_FORM.h"

#include "MainFormTestSupport.h"
#include "NullServiceFrame.h"

#include "Velmora_2/Shell/uSplash.h"

#include "TovrinUtils/Components/kvtClient/kvtClient.IndyHttp.TestCa.h"
#include "TovrinUtils/Components/kvtClient/kvtClient.IndyHttp.TestPeer.h"
#include "TovrinUtils/Components/kvtControls/kvtSpeedButton.h"
#include "TovrinUtils/Components/kvtControls/kvtToast.h"

#include "Platform/Rtl/Rtl.FormatSettings.h"
#include "Platform/Threading/Threading.MainQueue.h"
#include "Platform/Threading/Threading.TestSupport.h"

#include <QEventLoop>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QWindow>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using MainFormTest::TFrameDouble;

// Gives the shared fixture the suite name used here; Rates builds on it too.
class MainForm : public MainFormTest::TMainFormTest {};

// Toasts on their way out can still be in the engine's list, so they are skipped. Otherwise a test
// that has just called CloseAll() would read old messages.
QStringList ToastTexts()
{
    QStringList texts;
    for (const TkvtToastWindow *toast : ToastEngine().Toasts())
        if (!toast->IsClosing())
            texts << toast->Message();
    return texts;
}

// Closes a message box that nobody expected and remembers it.
void RefuseUnexpectedDialog(QStringList &AAsked)
{
    // Armed before the action under test. If a dialog opens, its own event loop fires the timer
    // and closes it, and the test does not hang. If none opens, the timer finds no modal message
    // box and does nothing. AAsked is held by reference and must outlive the timer.
    QTimer::singleShot(0, [&AAsked] {
        if (auto *form = dynamic_cast<TfrmMessages *>(QApplication::activeModalWidget())) {
            AAsked << QStringLiteral("unexpected: ") + form->MessageLabel->text();
            form->CloseButton->click();
        }
    });
}

TEST_F(MainForm, FirstShowing_RunsTheFinalInitOnceBehindTheShowing)
{
    TfrmMAIN_FORM form(Model);
    // Building the window already reports its frames; the final initialisation waits for the first
    // showing.
    EXPECT_EQ(Model.Calls, QStringList({"OnFramesCreated"}));
    form.show();
    EXPECT_TRUE(form.FShownOnce);
    EXPECT_EQ(Model.Calls.size(), 1) << "queued, not run inside the showing";
    Threading::ProcessPendingCalls();
    EXPECT_EQ(Model.Calls, QStringList({"OnFramesCreated", "DoFinalInit"}));
    form.hide();
    // Work is pending again, so what holds back a second hand-over is the first-showing flag and
    // not an empty model.
    Model.Pending = true;
    form.show();
    Threading::ProcessPendingCalls();
    EXPECT_EQ(Model.Calls.count(QStringLiteral("DoFinalInit")), 1) << "only the first showing hands over";
}

// Two ways to end without the final initialisation: the model has nothing pending, or the window
// is destroyed between queueing the call and running it.
TEST_F(MainForm, FirstShowing_NothingPendingOrWindowGone_NoFinalInit)
{
    {
        TfrmMAIN_FORM form(Model);
        Model.Pending = false;
        form.show();
        Threading::ProcessPendingCalls();
    }
    {
        Model.Pending = true;
        auto form = std::make_unique<TfrmMAIN_FORM>(Model);
        form->show();
        // The queued call is still waiting when its window goes. It must notice that and not touch
        // the destroyed form.
        form.reset();
        Threading::ProcessPendingCalls();
    }
    EXPECT_EQ(Model.Calls.count(QStringLiteral("DoFinalInit")), 0);
}

TEST_F(MainForm, Construction_ClosesTheSplashAtFullProgress)
{
    // The splash is a global the main window finds for itself, so it has to exist before the
    // window is built.
    frmSPLASH = new TfrmSPLASH({});
    Model.Role = 3;
    {
        TfrmMAIN_FORM form(Model);
        EXPECT_EQ(frmSPLASH->prbPROGRESS->value(), 100);
        EXPECT_FALSE(frmSPLASH->isVisible());
        EXPECT_EQ(gPrimary.P, 3) << "production roles start in the tasks";
        EXPECT_EQ(frmMAIN_FORM, &form);
    }
    // The window clears the global pointer as it goes, so later code cannot reach a destroyed
    // form.
    EXPECT_EQ(frmMAIN_FORM, nullptr);
    // The global is set to null before the object is deleted, so it never points to a deleted
    // splash.
    delete std::exchange(frmSPLASH, nullptr);
}

TEST_F(MainForm, Close_AsksThenLogsTheUserOut)
{
    gPrimary.AccountID = 7;
    TfrmMAIN_FORM form(Model);
    form.show();
    Threading::ProcessPendingCalls();

    // Loading is checked ahead of the question, so a user is not asked to confirm a close that
    // would be refused anyway.
    Model.Loading = true;
    EXPECT_FALSE(form.close()) << "refused silently while a list loads";
    EXPECT_TRUE(Asked.isEmpty());

    Model.Loading = false;
    // Prepared before close(), since the confirmation is modal and close() returns only after it
    // is answered.
    AnswerConfirmation(false);
    EXPECT_FALSE(form.close());
    EXPECT_EQ(Asked, QStringList({"Закрыть программу ?"}));
    EXPECT_FALSE(Model.Calls.contains(QStringLiteral("LogUserLogout(0007,5,app_close)")));

    AnswerConfirmation(true);
    EXPECT_TRUE(form.close());
    EXPECT_TRUE(form.FClosing);
    // The account id is padded to four digits, 7 to 0007, and the last part names the reason for
    // the logout.
    EXPECT_EQ(Model.Calls.last(), QStringLiteral("LogUserLogout(0007,5,app_close)"));
}

TEST_F(MainForm, Close_NobodyLoggedIn_NoLogout)
{
    // A user id of -1 means that nobody is logged in, so there is no session to end.
    Model.User = -1;
    TfrmMAIN_FORM form(Model);
    AnswerConfirmation(true);
    EXPECT_TRUE(form.close());
    EXPECT_FALSE(Model.Calls.last().startsWith(QStringLiteral("LogUserLogout")));
}

TEST_F(MainForm, UpdateButton_ShownOnlyWhenReady)
{
    TfrmMAIN_FORM form(Model);
    form.show();
    form.SetUpdateState(TUpdateState::usReady, QStringLiteral("2.1.0"), 7);
    EXPECT_TRUE(form.btnUPDATE->isVisible());
    EXPECT_EQ(form.btnUPDATE->Caption(), QStringLiteral("Обновить до 2.1.0"));
    // The fraction is rounded, not cut: 0.456 is 45.6 %, shown as 46%.
    form.SetUpdateProgress(0.456);
    EXPECT_EQ(form.btnUPDATE->Caption(), QStringLiteral("Загрузка… 46%"));
    form.SetUpdateState(TUpdateState::usFailed, QString(), 0);
    EXPECT_FALSE(form.btnUPDATE->isVisible());
}

TEST_F(MainForm, RoleMatrix_VisibleItemsAndStartSection)
{
    const struct {
        int Role;
        int Start;
        // Ids in the order of the menu itself, where 5 stands before 4. The comparison covers both
        // the choice of items and their order.
        QList<int> Shown;
    } cases[] = {
        {0, 2, {1, 2, 5, 4, 6, 7, 8, 9, 10, 11, 0}},
        {1, 2, {1, 2, 5, 4, 7, 8, 9, 10, 11, 0}},
        {6, 2, {1, 2, 5, 4, 6, 7, 8, 9, 10, 11, 0}},
        {10, 2, {1, 2, 5, 4, 6, 7, 8, 9, 10, 11, 0}},
        {3, 3, {3, 7, 8, 9, 11, 0}},
    };
    // Sections 7, 8 and 9 get no frame here but stay in the lists below: an item without a frame
    // is disabled, not hidden. Frames are registered before the windows, which make theirs while
    // being built.
    RegisterFrames({2, 3, 4, 5, 6, 10, 11});
    for (const auto &c : cases) {
        Model.Role = c.Role;
        // Forgets the frames of the previous role's window, so the counts below belong to this
        // window alone.
        Frames.clear();
        TfrmMAIN_FORM form(Model);
        form.resize(1200, 900);
        form.show();
        // IsShown() depends on the layout, which is brought up to date first.
        form.paLEFTBAR->Refresh();
        QList<int> shown;
        for (const Html::THtmlElement &item : form.paLEFTBAR->SelectAll(QStringLiteral("a.item")))
            if (item.IsShown())
                shown << item.Id().toInt();
        EXPECT_EQ(shown, c.Shown) << "role " << c.Role;
        EXPECT_EQ(gPrimary.P, c.Start) << "role " << c.Role;
        ASSERT_TRUE(Frames.count(c.Start));
        EXPECT_EQ(Frames[c.Start]->Shows, 1) << "the start section is shown through the click path";
        EXPECT_TRUE(form.paLEFTBAR->ElementById(QString::number(c.Start)).HasClass(QStringLiteral("checked")));
        const bool office = c.Role != 3;
        EXPECT_EQ(Frames.count(3) == 1, !office) << "only the frames of the role are made";
        EXPECT_EQ(Frames.count(2) == 1, office);
        EXPECT_EQ(form.btnSHOW_DELETED->isVisible(), office);
        // Busy rises and falls with each section change; a remainder would leave the program in
        // its waiting state.
        EXPECT_EQ(Model.Busy, 0);
    }
}

TEST_F(MainForm, SectionsWithoutAFrame_AreDisabledAndShowNothing)
{
    RegisterFrames({11});
    TfrmMAIN_FORM form(Model);
    EXPECT_TRUE(form.paLEFTBAR->ElementById(QStringLiteral("2")).HasClass(QStringLiteral("disabled")));
    EXPECT_FALSE(form.paLEFTBAR->ElementById(QStringLiteral("11")).HasClass(QStringLiteral("disabled")));
    EXPECT_EQ(form.SectionFrame(2), nullptr);
    // Calls the click handler directly, so the refusal is shown to be in the handler and not
    // merely in the look of the item.
    form.paLEFTBARElementClickEx(form.paLEFTBAR->ElementById(QStringLiteral("4")), Qt::LeftButton, {});
    EXPECT_EQ(gPrimary.P, 2) << "no section change to a section without its frame";
    form.paLEFTBARElementClickEx(form.paLEFTBAR->ElementById(QStringLiteral("11")), Qt::LeftButton, {});
    EXPECT_EQ(gPrimary.P, 11);
    EXPECT_EQ(Frames[11]->Shows, 1);
    // The window has not been shown, so isVisible() would be false whatever the frame's state.
    // isVisibleTo() asks whether the frame would appear along with the window.
    EXPECT_TRUE(Frames[11]->FWidget->isVisibleTo(&form));
    EXPECT_EQ(Frames[11]->FWidget->parentWidget(), form.paFR_PLACEHOLDER);
}

TEST_F(MainForm, LeavingASectionOnItsSecondPage_ComesBackToIt)
{
    RegisterFrames({4, 11});
    TfrmMAIN_FORM form(Model);
    form.resize(1200, 900);
    form.show();
    form.NavigateToSection(11);
    const Html::THtmlElement menu = form.paLEFTBAR->ElementById(QStringLiteral("11"));
    // Mode 2 notes page 2 and inner tab 3 as the state of section 11 without showing the frame
    // again, so Shows stays at 1.
    form.SetSectionState(&menu, 2, 2, -1, 3);
    EXPECT_EQ(gPrimary.Ch, 2);
    EXPECT_EQ(Frames[11]->Shows, 1) << "mode 2 records only";
    form.NavigateToSection(4);
    // Section 4 has no remembered page and opens on its first page and tab. The values of section
    // 11 must not carry over to it.
    EXPECT_EQ(gPrimary.Ch, 1);
    EXPECT_EQ(gPrimary.SChTab, 1);
    EXPECT_FALSE(Frames[11]->FWidget->isVisible());
    EXPECT_TRUE(Frames[4]->FWidget->isVisible());
    form.NavigateToSection(11);
    // Page 2 and tab 3 were kept for section 11 while section 4 was open, and the frame is told
    // the page to show as well.
    EXPECT_EQ(gPrimary.Ch, 2);
    EXPECT_EQ(gPrimary.SChTab, 3);
    EXPECT_EQ(Frames[11]->ShownPage, 2);
    EXPECT_FALSE(Frames[4]->FWidget->isVisible());
    EXPECT_EQ(Model.Busy, 0);
}

TEST_F(MainForm, LeftBarClicks_SwitchSectionsThroughThePanel_KeepTheCustomerOnlyForTheCustomers)
{
    RegisterFrames({4, 5});
    TfrmMAIN_FORM form(Model);
    form.resize(1200, 900);
    form.show();
    form.paLEFTBAR->Refresh();
    const auto click = [&form](const QString &AId) {
        // Aims at the middle of the item in viewport coordinates, so the click passes through the
        // panel's own hit testing.
        const QPoint at = form.paLEFTBAR->ViewRect(form.paLEFTBAR->ElementById(AId)).center();
        QWidget *viewport = form.paLEFTBAR->viewport();
        for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
            // The last button argument is the state after the event: the left button is held at
            // the press and no longer at the release.
            QMouseEvent event(type, QPointF(at), QPointF(viewport->mapToGlobal(at)), Qt::LeftButton,
                              type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
            QApplication::sendEvent(viewport, &event);
        }
    };
    // The focused customer survives the change to section 4 and is reset to -1 on going to section
    // 5.
    gFocusedOrderCustomerID = 42;
    click(QStringLiteral("4"));
    EXPECT_EQ(gPrimary.P, 4);
    EXPECT_EQ(gFocusedOrderCustomerID, 42);
    EXPECT_TRUE(form.paLEFTBAR->ElementById(QStringLiteral("4")).HasClass(QStringLiteral("checked")));
    click(QStringLiteral("5"));
    EXPECT_EQ(gPrimary.P, 5);
    EXPECT_EQ(gFocusedOrderCustomerID, -1);
    EXPECT_FALSE(form.paLEFTBAR->ElementById(QStringLiteral("4")).HasClass(QStringLiteral("checked")));
    EXPECT_TRUE(form.paLEFTBAR->ElementById(QStringLiteral("5")).HasClass(QStringLiteral("checked")));
    // Section 7 has no frame, so its item is disabled; the click must move neither the section nor
    // the "checked" mark.
    click(QStringLiteral("7"));
    EXPECT_EQ(gPrimary.P, 5) << "a disabled item";
    EXPECT_TRUE(form.paLEFTBAR->ElementById(QStringLiteral("5")).HasClass(QStringLiteral("checked")));
}

TEST_F(MainForm, DisabledItemsAndDividers_DoNothing_ABlockedUsersClickEndsTheSessionWithItsLogout)
{
    RegisterFrames({4, 11});
    gPrimary.AccountID = 7;
    TfrmMAIN_FORM form(Model);
    // The user is blocked from here on, yet the next three clicks, on a disabled item, a divider
    // and no element at all, must be dropped before the block is looked at.
    Model.Blocked = true;
    const int shows = Frames[4]->Shows;
    form.paLEFTBARElementClickEx(form.paLEFTBAR->ElementById(QStringLiteral("7")), Qt::LeftButton, {});
    form.paLEFTBARElementClickEx(form.paLEFTBAR->SelectOne(QStringLiteral("div.divider")), Qt::LeftButton, {});
    form.paLEFTBARElementClickEx(Html::THtmlElement(), Qt::LeftButton, {});
    EXPECT_FALSE(form.FClosing);
    EXPECT_FALSE(Model.Calls.join(u' ').contains(QStringLiteral("LogUserLogout")));

    // The first click on a usable item finds the block: the session ends with its own logout
    // reason and the section change does not take place.
    form.paLEFTBARElementClickEx(form.paLEFTBAR->ElementById(QStringLiteral("11")), Qt::LeftButton, {});
    EXPECT_TRUE(form.FClosing);
    EXPECT_EQ(Model.Calls.last(), QStringLiteral("LogUserLogout(0007,5,user_blocked)"));
    EXPECT_EQ(gPrimary.P, 2) << "no section change";
    EXPECT_EQ(Frames[11]->Shows, 0);
    EXPECT_EQ(Frames[4]->Shows, shows);
    EXPECT_EQ(Model.Busy, 0);
}

// The frame double throws out of its show hook. The exception reaches the caller, but the busy
// count and the redrawing of the placeholder are restored on the way. Without that the window
// would stay busy and frozen.
TEST_F(MainForm, AShowHookThatRaises_StillEndsTheBusyStateAndRedraws)
{
    RegisterFrames({11});
    TfrmMAIN_FORM form(Model);
    Frames[11]->Raise = true;
    EXPECT_THROW(form.NavigateToSection(11), std::runtime_error);
    EXPECT_EQ(Model.Busy, 0);
    EXPECT_TRUE(form.paFR_PLACEHOLDER->updatesEnabled());
}

TEST_F(MainForm, Caption_FormatWithTheLocalMarkAndTheEscapedUser)
{
    gPrimary.LastSessionIsLocal = true;
    gPrimary.AppVersion = QStringLiteral("2.0.1");
    gPrimary.AppBuild = 7;
    // The name holds markup and an ampersand on purpose, to prove that it is escaped before it
    // goes into the caption's HTML.
    Model.Name = QStringLiteral("<b>Иванов</b> & Ко");
    TfrmMAIN_FORM form(Model);
    const Html::THtmlElement heading = form.pnlCaption->SelectOne(QStringLiteral("h1"));
    EXPECT_EQ(heading.Text(), QStringLiteral("☰ Velmora [Localhost]  Версия: 2.0.1 Сборка: 7 [<b>Иванов</b> & Ко]"));
    EXPECT_TRUE(form.pnlCaption->SelectAll(QStringLiteral("b")).isEmpty()) << "the name is text, not markup";
    const QList<Html::THtmlElement> spans = form.pnlCaption->SelectAll(QStringLiteral("span"));
    // Exactly two spans: the yellow one holds the local mark and the white one is the other. A
    // third would mean that the name had brought in markup.
    ASSERT_EQ(spans.size(), 2);
    EXPECT_EQ(spans[0].Style(), QStringLiteral("color:yellow"));
    EXPECT_EQ(spans[0].Text(), QStringLiteral("[Localhost]  "));
    EXPECT_EQ(spans[1].Style(), QStringLiteral("color:white"));

    gPrimary.LastSessionIsLocal = false;
    TfrmMAIN_FORM remote(Model);
    // For a remote session the mark goes but the two blanks after it remain, hence three blanks
    // before the version.
    EXPECT_EQ(remote.pnlCaption->SelectOne(QStringLiteral("h1")).Text(),
              QStringLiteral("☰ Velmora   Версия: 2.0.1 Сборка: 7 [<b>Иванов</b> & Ко]"));
}

TEST_F(MainForm, StatusBar_TimeWithMinutes_ColourOfTheKind_FormattingKeptAndOtherMarkupDropped_Indicator)
{
    // A fixed time makes the stamp exact. Hour 9 and minute 5 also show the padding: 09:05:07.
    Clock.SetNow(QDateTime(QDate(2026, 12, 16), QTime(9, 5, 7)));
    TfrmMAIN_FORM form(Model);
    const struct {
        TMessStatusKind Kind;
        const char *Colour;
    } kinds[] = {{TMessStatusKind::mskSimpleInfo, "color:black"},
                 {TMessStatusKind::mskGoodInfo, "color:green"},
                 {TMessStatusKind::mskWarningInfo, "color:blue"},
                 {TMessStatusKind::mskBadInfo, "color:#ff6868"}};
    for (const auto &k : kinds) {
        // Three cases in one message: the bold tag is kept as formatting, the script goes together
        // with its content, and the escaped <i> stays visible as text. What remains to read is
        // "Заказ 12 сохранен <i>".
        form.UpdateMainStatusBar(nullptr, QStringLiteral("Заказ <b>12</b> сохранен<script>alert(1)</script> &lt;i&gt;"), k.Kind,
                                 TIndexImage::imGreenCheck);
        EXPECT_EQ(form.stbMAIN_STBAR->ElementById(QStringLiteral("p0")).Text(), QStringLiteral("16.12.26 - 09:05:07"));
        const Html::THtmlElement panel = form.stbMAIN_STBAR->ElementById(QStringLiteral("panel1"));
        ASSERT_TRUE(panel);
        EXPECT_EQ(panel.Text(), QStringLiteral("Заказ 12 сохранен <i>"));
        EXPECT_EQ(form.stbMAIN_STBAR->SelectAll(QStringLiteral("b")).size(), 1);
        EXPECT_TRUE(form.stbMAIN_STBAR->SelectAll(QStringLiteral("script")).isEmpty());
        EXPECT_TRUE(form.stbMAIN_STBAR->SelectAll(QStringLiteral("i")).isEmpty());
        EXPECT_EQ(panel.SelectOne(QStringLiteral("span")).Style(), QString::fromLatin1(k.Colour));
    }
    const struct {
        TIndexImage Image;
        int Glyph;
        QColor Colour;
        bool Rotating;
    } images[] = {{TIndexImage::imGreenCheck, 88, QColor(133, 186, 56), false},
                  {TIndexImage::imRedCheck, 88, QColor(255, 0, 0), false},
                  {TIndexImage::imGreenLoader, 272, QColor(133, 186, 56), true},
                  {TIndexImage::imBlueLoader, 272, QColor(100, 149, 237), true},
                  {TIndexImage::imRedLoader, 272, QColor(255, 0, 0), true}};
    for (const auto &i : images) {
        form.UpdateMainStatusBar(nullptr, QString(), TMessStatusKind::mskSimpleInfo, i.Image);
        EXPECT_EQ(form.IndicatorGlyph(), i.Glyph);
        EXPECT_EQ(form.IndicatorColor(), i.Colour);
        EXPECT_EQ(form.IndicatorRotating(), i.Rotating);
    }
}

TEST_F(MainForm, ShowDeleted_BaseFilterByPage_AndTheSharedState)
{
    const struct {
        // The two conditions are independent. Switching deleted rows on drops "DELETED = False",
        // while page 2 of section 11 keeps "ID <> -2" in both positions. With neither condition
        // the filter is empty.
        bool Checked;
        int Section;
        int Page;
        const char *Filter;
    } cases[] = {{true, 11, 2, "ID <> -2"},
                 {true, 11, 4, ""},
                 {true, 2, 1, ""},
                 {false, 11, 2, "DELETED = False AND ID <> -2"},
                 {false, 11, 5, "DELETED = False"},
                 {false, 4, 2, "DELETED = False"}};
    for (const auto &c : cases)
        EXPECT_EQ(TfrmMAIN_FORM::ShowDeletedBaseFilter(c.Checked, c.Section, c.Page), QString::fromLatin1(c.Filter))
            << c.Checked << " " << c.Section << " " << c.Page;
    TfrmMAIN_FORM form(Model);
    // Two clicks, so the shared flag is seen going on and coming back off.
    form.btnSHOW_DELETED->Click();
    EXPECT_TRUE(gPrimary.DelShowing);
    form.btnSHOW_DELETED->Click();
    EXPECT_FALSE(gPrimary.DelShowing);

    // The service section applies the switch to its own page, and only while it is on screen.
    struct TService final : TNullServiceFrame {
        int Applied = 0;
        void ApplyShowDeleted() override { ++Applied; }
    } service;
    gOrders.FrSERVICE = &service;
    // The section is set directly, without showing a frame, because the button looks only at the
    // current section. It is restored afterwards.
    const int section = gPrimary.P;
    gPrimary.P = kSectionService;
    form.btnSHOW_DELETED->Click();
    gPrimary.P = kSectionCustomers;
    form.btnSHOW_DELETED->Click();
    gPrimary.P = section;
    // The service double lives on the stack, so the global pointer is cleared before it goes.
    gOrders.FrSERVICE = nullptr;
    EXPECT_EQ(service.Applied, 1);
}

TEST_F(MainForm, UpdateButton_IgnoredUnlessReady)
{
    TfrmMAIN_FORM form(Model);
    RefuseUnexpectedDialog(Asked);
    // The first click is made with no updater at all, which must be as quiet as one in the wrong
    // state.
    form.btnUPDATEClick();
    Model.HasUpdater = true;
    for (const TUpdateState state :
         {TUpdateState::usIdle, TUpdateState::usChecking, TUpdateState::usDownloading, TUpdateState::usFailed}) {
        Model.Updater.StateValue = state;
        // Each arming serves for one dialog only, so it is repeated before every click.
        RefuseUnexpectedDialog(Asked);
        form.btnUPDATEClick();
    }
    // Runs the timers still waiting while Asked, which they refer to, exists.
    QApplication::processEvents();
    EXPECT_TRUE(Asked.isEmpty()) << qPrintable(Asked.join(u'\n'));
    EXPECT_EQ(Model.Updater.Runs, 0);
}

// The click asks once, starts a save and returns. The installer is started by the end of that
// save, and the window then closes without a further question.
TEST_F(MainForm, UpdateButton_YesSavesFirst_TheInstallerStartsOnlyAfterASuccessfulSave)
{
    gPrimary.AccountID = 3;
    Model.HasUpdater = true;
    Model.Unsaved = true;
    TfrmMAIN_FORM form(Model);
    form.show();
    Answer(QStringLiteral("Да"));
    form.btnUPDATEClick();
    ASSERT_EQ(Asked.size(), 1);
    EXPECT_EQ(Asked[0], QStringLiteral("Доступна версия 2.1.0 (сборка 77).\r\n\r\nВаши текущие изменения будут "
                                       "автоматически сохранены !\r\n\r\nНачать установку?"));
    EXPECT_TRUE(Model.Calls.contains(QStringLiteral("SaveAllChanges")));
    // Starting earlier could end the program while the changes are still on their way to the
    // server.
    EXPECT_EQ(Model.Updater.Runs, 0) << "not before the save has ended";
    EXPECT_TRUE(form.isVisible());
    Model.FinishSave(true);
    EXPECT_EQ(Model.Updater.Runs, 1);
    EXPECT_FALSE(form.isVisible()) << "the client ends for the installer";
    EXPECT_EQ(Model.Calls.last(), QStringLiteral("LogUserLogout(0003,5,app_update)"));
    EXPECT_EQ(Asked.size(), 1) << "no close question";
}

TEST_F(MainForm, UpdateButton_AFailedOrLateSave_AbortsTheUpdateWithAMessage)
{
    Model.HasUpdater = true;
    Model.Unsaved = true;
    TfrmMAIN_FORM form(Model);
    form.show();
    Answer(QStringLiteral("Да"));
    form.btnUPDATEClick();
    // A second answer is needed here, because the failed save opens a message box of its own.
    Answer(QStringLiteral("Ок"));
    Model.FinishSave(false, QStringLiteral("сервер недоступен"));
    ASSERT_EQ(Asked.size(), 2);
    EXPECT_TRUE(Asked[1].contains(QStringLiteral("обновление отменено"))) << qPrintable(Asked[1]);
    EXPECT_TRUE(Asked[1].contains(QStringLiteral("сервер недоступен")));
    EXPECT_EQ(Model.Updater.Runs, 0);

    Model.Unsaved = true;
    Answer(QStringLiteral("Да"));
    form.btnUPDATEClick();
    // Stops one millisecond short of the limit, and the next tick reaches it exactly, so the
    // time-out is pinned to its value from both sides.
    Tick(TfrmMAIN_FORM::kFullSaveTimeoutMs - 1);
    // Three so far: the install question and the failure message of the first round, and the
    // question of the second.
    EXPECT_EQ(Asked.size(), 3) << "still waiting";
    Answer(QStringLiteral("Ок"));
    Tick(1);
    ASSERT_EQ(Asked.size(), 4);
    EXPECT_TRUE(Asked[3].contains(QStringLiteral("60 с"))) << qPrintable(Asked[3]);
    // The save succeeds too late. The update was already given up and reported, so this end must
    // not start the installer after all.
    Model.FinishSave(true);
    EXPECT_EQ(Model.Updater.Runs, 0) << "a save that ended after its time-out starts nothing";
    EXPECT_TRUE(form.isVisible());

    // With nothing unsaved the save step is skipped and the installer is tried at once. Runs
    // counts the attempt, although the start fails.
    Model.Unsaved = false;
    Model.Updater.Starts = false;
    ToastEngine().CloseAll();
    Answer(QStringLiteral("Да"));
    form.btnUPDATEClick();
    EXPECT_EQ(Model.Updater.Runs, 1);
    EXPECT_TRUE(form.isVisible());
    ASSERT_EQ(ToastTexts(), QStringList({"Установщик не запустился. Программа продолжает работу."}));
    EXPECT_EQ(ToastEngine().Toasts().back()->Title(), QStringLiteral("Не удалось запустить установщик"));
}

// Closing asks up to two questions, first whether to close and then what to do with the changes;
// the answers are prepared in that order. Only discarding closes at once. Saving makes close()
// return false, and the window closes by itself when the save has succeeded.
TEST_F(MainForm, Close_WithUnsavedChanges_AsksSaveDiscardOrCancel)
{
    gPrimary.AccountID = 7;
    Model.Unsaved = true;
    {
        TfrmMAIN_FORM form(Model);
        form.show();
        AnswerConfirmation(true);
        Answer(QStringLiteral("Отмена"));
        EXPECT_FALSE(form.close());
        EXPECT_FALSE(Model.Calls.join(u' ').contains(QStringLiteral("LogUserLogout")));

        AnswerConfirmation(true);
        Answer(QStringLiteral("Сохранить"));
        EXPECT_FALSE(form.close()) << "closes once the save has ended";
        EXPECT_TRUE(form.isVisible());
        // A failed save asks whether to close without it: "Нет" keeps the window.
        AnswerConfirmation(false);
        Model.FinishSave(false, QStringLiteral("ошибка"));
        EXPECT_TRUE(form.isVisible()) << "a failed save keeps the window";

        AnswerConfirmation(true);
        Answer(QStringLiteral("Сохранить"));
        // The result is not checked, because the window cannot be closed before the save ends; its
        // visibility is checked after that.
        form.close();
        Model.FinishSave(true);
        EXPECT_FALSE(form.isVisible());
        EXPECT_EQ(Model.Calls.last(), QStringLiteral("LogUserLogout(0007,5,app_close)"));
    }
    // Starts over with a new window for the third choice. The calls are cleared so that the saves
    // of the first part do not count.
    Model.Calls.clear();
    Model.Unsaved = true;
    TfrmMAIN_FORM form(Model);
    form.show();
    AnswerConfirmation(true);
    Answer(QStringLiteral("Не сохранять"));
    EXPECT_TRUE(form.close());
    EXPECT_FALSE(Model.Calls.contains(QStringLiteral("SaveAllChanges")));
    EXPECT_EQ(Model.Calls.last(), QStringLiteral("LogUserLogout(0007,5,app_close)"));
}

TEST_F(MainForm, Close_WhileASaveRuns_WaitsForItThenCloses)
{
    // A save is already running and no newer edits exist, so the close question is the only one.
    Model.Saving = true;
    TfrmMAIN_FORM form(Model);
    form.show();
    AnswerConfirmation(true);
    EXPECT_FALSE(form.close());
    EXPECT_EQ(Asked.size(), 1) << "no save question while a save runs";
    // The window looks at intervals whether the save has ended. This tick finds it running and the
    // one after the change finds it done.
    Tick(100);
    EXPECT_TRUE(form.isVisible());
    Model.Saving = false;
    Tick(100);
    EXPECT_FALSE(form.isVisible());
    EXPECT_FALSE(Model.Calls.contains(QStringLiteral("SaveAllChanges"))) << "nothing was left to save";
}

// Edits typed after a save began are not part of it, so the close asks about them right away but
// acts on the answer only when the running save is over.
TEST_F(MainForm, Close_WhileASaveRunsWithEditsTypedSince_AsksAboutThem)
{
    for (const bool saveThem : {false, true}) {
        Model.Calls.clear();
        Model.Saving = true;
        Model.Unsaved = true;
        TfrmMAIN_FORM form(Model);
        form.show();
        AnswerConfirmation(true);
        Answer(saveThem ? QStringLiteral("Сохранить") : QStringLiteral("Не сохранять"));
        // Drops the questions of the previous round, so the check below sees this close alone.
        Asked.clear();
        EXPECT_FALSE(form.close()) << "the running save is waited for";
        EXPECT_TRUE(Asked.join(u' ').contains(QStringLiteral("Есть несохраненные изменения"))) << Asked.join(u'|').toStdString();
        Tick(100);
        EXPECT_TRUE(form.isVisible());
        Model.Saving = false;
        Tick(100);
        EXPECT_EQ(Model.Calls.contains(QStringLiteral("SaveAllChanges")), saveThem);
        // The edits need a second save with an end of its own; the window stays open until that
        // one has succeeded.
        if (saveThem)
            Model.FinishSave(true);
        EXPECT_FALSE(form.isVisible()) << "saveThem " << saveThem;
    }
}

TEST_F(MainForm, Screenshot_ReportsOnlyWhatHappened)
{
    TfrmMAIN_FORM form(Model);
    ToastEngine().CloseAll();
    form.btnMAKE_SCREENSHOTClick({});
    EXPECT_EQ(ToastTexts(), QStringList({"Снимок экрана в этой версии недоступен"})) << "no capture yet";
    TScreenshotResult result = TScreenshotResult::srCancelled;
    int captures = 0;
    // The procedure is static and not tied to this window. It returns result by reference, so
    // assigning the variable below changes the outcome of the next capture.
    TfrmMAIN_FORM::SetScreenshotProc([&] {
        ++captures;
        return result;
    });
    ToastEngine().CloseAll();
    form.btnMAKE_SCREENSHOTClick({});
    EXPECT_EQ(captures, 1);
    EXPECT_EQ(ToastTexts(), QStringList()) << "a cancelled capture says nothing";
    result = TScreenshotResult::srCaptured;
    form.btnMAKE_SCREENSHOTClick(Qt::ControlModifier);
    EXPECT_EQ(captures, 1) << "with Ctrl the capture waits for the minimised window";
    // Nothing after 200 ms, the capture at 300 ms: the window needs that time to leave the screen
    // before the picture is taken.
    Tick(200);
    EXPECT_EQ(captures, 1);
    Tick(100);
    EXPECT_EQ(captures, 2);
    EXPECT_EQ(ToastTexts(), QStringList({"Скриншот сохранен в буфере обмена"}));
}

// Records the shortcuts as text, in the order they arrive.
class THotKeysDouble final : public IHotKeyHandler {
public:
    void gmKEYB_HANDLER(QObject *, const QKeySequence &AShortCut) override { Keys << AShortCut.toString(); }
    QStringList Keys;
};

TEST_F(MainForm, KeyPreview_EveryReleaseOfAKeyPressedInTheWindowOnce_NoAutoRepeat)
{
    // Created before the form and so destroyed after it; gShell holds just a plain pointer to it.
    THotKeysDouble keys;
    gShell.HotKeys = &keys;
    TfrmMAIN_FORM form(Model);
    form.show();
    ASSERT_NE(form.windowHandle(), nullptr);
    const auto send = [&](QEvent::Type AType, int AKey, Qt::KeyboardModifiers AModifiers, bool ARepeat = false) {
        QKeyEvent event(AType, AKey, AModifiers, QString(), ARepeat);
        // Sent to the native window and not to the form widget, since the keys are watched there.
        // That window exists only after the form has been shown.
        QApplication::sendEvent(form.windowHandle(), &event);
    };
    send(QEvent::KeyPress, Qt::Key_F2, Qt::ControlModifier);
    send(QEvent::KeyRelease, Qt::Key_F2, Qt::ControlModifier);
    // A held key sends repeated releases; were they counted, one press would run its command
    // several times.
    send(QEvent::KeyRelease, Qt::Key_F2, Qt::NoModifier, true);
    // The release of a key pressed in another window (Esc that closed it) is no hot key here.
    send(QEvent::KeyRelease, Qt::Key_Escape, Qt::NoModifier);
    EXPECT_EQ(keys.Keys, QStringList({"Ctrl+F2"}));
}

// The currency feed over TLS from a local peer with a CA of its own.
class Rates : public MainForm {
protected:
    void SetUp() override
    {
        MainForm::SetUp();
        ASSERT_TRUE(FDir.isValid());
        FCerts = IndyHttpTest::MakeTestCertificates(FDir.path(), QStringLiteral("rates"), {QStringLiteral("IP:127.0.0.1")});
        // Issued for the same address by a second authority, so a refusal with it can only be
        // about trust and not about the host name.
        FOther = IndyHttpTest::MakeTestCertificates(FDir.path(), QStringLiteral("other"), {QStringLiteral("IP:127.0.0.1")});
        FFormat = Rtl::FormatSettings();
        // The rates are written with the program's decimal separator. It is set here so the
        // captions do not depend on the machine, and restored in TearDown.
        Rtl::FormatSettings().DecimalSeparator = u',';
    }
    void TearDown() override
    {
        Rtl::FormatSettings() = FFormat;
        MainForm::TearDown();
    }
    std::unique_ptr<IndyHttpTest::TScriptedPeer> Serve(QByteArray ABody)
    {
        // The peer receives a pointer to these settings, so they are kept in a member and not in a
        // local variable. The body is copied into the handler, which runs after this function has
        // returned.
        FTls = IndyHttpTest::TPeerTls{FCerts.ServerCertFile, FCerts.ServerKeyFile};
        return std::make_unique<IndyHttpTest::TScriptedPeer>(
            [ABody](IndyHttpTest::TPeerConnection &AConnection) {
                AConnection.Write(IndyHttpTest::HttpReply(200, ABody, "Content-Type: application/json\r\n"));
            },
            &FTls);
    }
    // Wraps the given currency entries in the outer object of the feed; several entries are passed
    // as one comma-separated string.
    static QByteArray Feed(const char *AValute) { return QByteArray("{\"Date\":\"2026-12-16\",\"Valute\":{") + AValute + "}}"; }

    QTemporaryDir FDir;
    IndyHttpTest::TTestCertificates FCerts, FOther;
    IndyHttpTest::TPeerTls FTls;
    Rtl::TFormatSettings FFormat;
};

constexpr char kEuroOnly[] = "\"EUR\":{\"ID\":\"R01239\",\"CharCode\":\"EUR\",\"Nominal\":1,\"Name\":\"Евро\","
                             "\"Value\":97.3512,\"Previous\":96.9}";

// A currency missing from the reply is no failure: its button keeps the initial dots and the
// others are still updated.
TEST_F(Rates, AReplyWithoutUSD_StillSetsTheEuro)
{
    auto peer = Serve(Feed(kEuroOnly));
    Model.RatesUrl = peer->Url();
    Model.RatesCA = FCerts.CAFile;
    TfrmMAIN_FORM form(Model);
    QEventLoop loop;
    QObject::connect(&form, &TfrmMAIN_FORM::RatesShown, &loop, &QEventLoop::quit);
    // Bounds the wait. If no rates are shown, the loop ends anyway and the caption check reports
    // the failure.
    QTimer::singleShot(IndyHttpTest::kPeerWaitLimit.count(), &loop, &QEventLoop::quit);
    loop.exec();
    // 97.3512 is cut to two decimals and shown with the comma set in SetUp.
    EXPECT_EQ(form.btnEUR->Caption(), QStringLiteral("€: 97,35"));
    EXPECT_EQ(form.btnUSD->Caption(), QStringLiteral("$ ...."));
    const std::vector<IndyHttpTest::TPeerRequest> requests = peer->Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Target, QByteArray("/daily_json.js"));
    EXPECT_EQ(requests[0].Header("User-Agent"), QByteArray("Mozilla/5.0"));
}

TEST_F(Rates, Fetch_ReadsTheTable_AndFailsOnEverythingElse)
{
    auto peer = Serve(Feed("\"USD\":{\"CharCode\":\"USD\",\"Nominal\":1,\"Name\":\"Доллар\",\"Value\":80.5,\"Previous\":80},"
                           "\"AMD\":{\"CharCode\":\"AMD\",\"Nominal\":100,\"Name\":\"Драмов\",\"Value\":20.1,\"Previous\":20.2}"));
    // Every transfer gets an abort object of its own, as the second one below does.
    TTransferAbort abort;
    QString error;
    const std::optional<TCurrencyRates> rates =
        TfrmMAIN_FORM::FetchCurrencyRates(peer->Url(), FCerts.CAFile, abort, error);
    ASSERT_TRUE(rates) << qPrintable(error);
    ASSERT_EQ(rates->size(), 2u);
    EXPECT_EQ(rates->at(QStringLiteral("AMD")).Nominal, 100);
    EXPECT_EQ(rates->at(QStringLiteral("USD")).Value, 80.5);
    EXPECT_EQ(rates->at(QStringLiteral("USD")).Name, QStringLiteral("Доллар"));

    TTransferAbort second;
    // The same peer and address, but an authority that did not sign its certificate: the
    // connection is refused and the reason is given in error.
    EXPECT_FALSE(TfrmMAIN_FORM::FetchCurrencyRates(peer->Url(), FOther.CAFile, second, error)) << "a certificate of another CA";
    EXPECT_TRUE(error.startsWith(QStringLiteral("HTTP error: "))) << qPrintable(error);

    // The first two replies fail because the root is not a JSON object; "[1,2]" is valid JSON but
    // an array. The rest are objects with a wrong table: Valute absent or an array, a value given
    // as text, a nominal of 1.5 and a nominal left out. One bad entry rejects the whole reply.
    const struct {
        const char *Reply;
        const char *Error;
    } malformed[] = {
        {"not json", "Invalid JSON response"},
        {"[1,2]", "Invalid JSON response"},
        {"{\"Date\":1}", "Invalid rates data"},
        {"{\"Valute\":[]}", "Invalid rates data"},
        {"{\"Valute\":{\"USD\":{\"CharCode\":\"USD\",\"Nominal\":1,\"Name\":\"x\",\"Value\":\"80\",\"Previous\":1}}}",
         "Invalid rates data"},
        {"{\"Valute\":{\"USD\":{\"CharCode\":\"USD\",\"Nominal\":1.5,\"Name\":\"x\",\"Value\":80,\"Previous\":1}}}",
         "Invalid rates data"},
        {"{\"Valute\":{\"USD\":{\"CharCode\":\"USD\",\"Name\":\"x\",\"Value\":80,\"Previous\":1}}}", "Invalid rates data"},
    };
    for (const auto &m : malformed) {
        QString reason;
        EXPECT_FALSE(TfrmMAIN_FORM::ReadCurrencyRates(QByteArray(m.Reply), reason)) << m.Reply;
        EXPECT_EQ(reason, QString::fromLatin1(m.Error)) << m.Reply;
    }
}

TEST_F(Rates, AMalformedReply_ChangesNothing)
{
    // Set on the peer's thread and read on the main thread, hence atomic. It is declared before
    // the peer, so it outlives the handler that writes it.
    std::atomic<bool> answered{false};
    FTls = IndyHttpTest::TPeerTls{FCerts.ServerCertFile, FCerts.ServerKeyFile};
    IndyHttpTest::TScriptedPeer peer(
        [&answered](IndyHttpTest::TPeerConnection &AConnection) {
            AConnection.Write(IndyHttpTest::HttpReply(200, "{\"Valute\":{\"EUR\":{\"CharCode\":5}}}"));
            answered = true;
        },
        &FTls);
    Model.RatesUrl = peer.Url();
    Model.RatesCA = FCerts.CAFile;
    {
        TfrmMAIN_FORM form(Model);
        // Waits for the reply and for the end of the fetch. The pending calls are then run once
        // more, so a wrongly accepted result would have reached the captions before they are read.
        ASSERT_TRUE(ThreadingTest::PumpMainUntil([&] { return answered.load() && form.RatesFetchDone(); }));
        Threading::ProcessPendingCalls();
        EXPECT_EQ(form.btnEUR->Caption(), QStringLiteral("€ ...."));
        EXPECT_EQ(form.btnUSD->Caption(), QStringLiteral("$ ...."));
    }
}

// The peer accepts the connection and never answers, so the fetch can end only through the abort.
TEST_F(Rates, AStalledFeed_IsAbortedAtOnce)
{
    std::atomic<bool> connected{false};
    FTls = IndyHttpTest::TPeerTls{FCerts.ServerCertFile, FCerts.ServerKeyFile};
    IndyHttpTest::TScriptedPeer peer(
        [&connected](IndyHttpTest::TPeerConnection &AConnection) {
            connected = true;
            AConnection.WaitForClientClose();
        },
        &FTls);
    TTransferAbort abort;
    QString error;
    // The fetch blocks its caller, so it gets a thread of its own and the main thread stays free
    // to abort it.
    std::thread fetch([&] { TfrmMAIN_FORM::FetchCurrencyRates(peer.Url(), FCerts.CAFile, abort, error); });
    // Stored and checked after the join. A fatal assertion here would leave the function with the
    // thread still joinable, which ends the whole program.
    const bool reached = ThreadingTest::PumpMainUntil([&] { return connected.load(); });
    abort.Abort();
    fetch.join();
    EXPECT_TRUE(reached);
    // The join has ended the other thread, so error can be read without a lock.
    EXPECT_EQ(error, QStringLiteral("HTTP error: Transfer aborted"));
}

} // namespace
