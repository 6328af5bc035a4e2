// The service section's mail templates and mailbox cards in a real window on a real X server
// (xvfb-run), each with a screenshot.
// Usage: xvfb_ServiceMail [SCREENSHOT.png] (the templates card; the mailbox card goes beside it
// with the suffix -mailbox, the source editor with -source).
#include "Velmora_2/Model/TestOrderTab.h"
#include "Velmora_2/Orders/uSERVICE.h"

#include "TovrinUtils/Components/kvtControls/kvtPasswordEdit.h"
#include "TovrinUtils/Components/kvtControls/kvtSpeedButton.h"
#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"
#include "TovrinUtils/TovrinUtils.h"

#include "Platform/Html/Html.Panel.h"
#include "Platform/TreeGrid/TreeGrid.h"
#include "Platform/Widgets/Widgets.Fonts.h"

#include "support/WidgetInput.h"
#include "support/XvfbTest.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <memory>

using ModelTest::AddRow;

namespace {

// Global coordinates make widgets at different nesting depths comparable with the window.
QRect ScreenRect(const QWidget *AWidget) { return QRect(AWidget->mapToGlobal(QPoint(0, 0)), AWidget->size()); }

// Lets the events posted by a click or a show take effect; one round may post more, hence ten.
void Settle()
{
    for (int i = 0; i < 10; ++i)
        QApplication::processEvents();
}

// Clicks the centre of an HTML element through the panel's viewport. The assertion on an empty
// rectangle leaves only this helper: the test is marked failed but runs on with its next step.
void Click(Html::THtmlPanel *APanel, const QString &AId)
{
    // Refreshed first, so that the rectangle is taken from the panel's current content.
    APanel->Refresh();
    const QRect rect = APanel->ViewRect(APanel->ElementById(AId));
    ASSERT_FALSE(rect.isEmpty()) << AId.toStdString();
    TestSupport::Click(APanel->viewport(), rect.center());
    Settle();
}

TEST(Xvfb, MailTemplatesAndMailboxCards)
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    ASSERT_TRUE(Widgets::RegisterApplicationFonts());
    gPrimary = TgPrimary();
    gPrimary.P = kSectionService;
    auto module = std::make_unique<TDMM>();
    DMM = module.get();
    DMM->USER_ROLE_ID = 0;
    AddRow(DMM->kvtHB_MAIL_HTML_TEMPL,
           {{"ID", 1}, {"HT_TEMPL_NAME", "Счет на оплату"}, {"HT_TEMPL_SUBJECT", "Счет %bill_num% от %bill_date%"},
            {"HT_TEMPL_BODY", "<p>Здравствуйте, <b>%client%</b>!</p><p>Счет во вложении.</p><p>%user_sign%</p>"},
            {"DELETED", false}});
    // Added second, yet expected first: by name, "Заказ выполнен" sorts before "Счет на оплату".
    AddRow(DMM->kvtHB_MAIL_HTML_TEMPL, {{"ID", 2}, {"HT_TEMPL_NAME", "Заказ выполнен"}, {"HT_TEMPL_SUBJECT", "Заказ готов"},
                                        {"HT_TEMPL_BODY", "<p>Ваш заказ готов.</p>"}, {"DELETED", false}});
    // The login is stored scrambled, and the mailbox card further down is expected to show it in
    // plain form. The template fields refer to the two rows above by their IDs.
    AddRow(DMM->kvtHB_COMMON_SETTINGS, {{"ID", 1},
                                        {"MAIL_LOGIN", TFieldValue(TovrinUtils::ScrambleText(QStringLiteral("shop@print.test")))},
                                        {"MAIL_FROM", "Печатный двор"},
                                        {"MAIL_SMTP_HOST", "smtp.print.test"},
                                        {"MAIL_SMTP_PORT", 465},
                                        {"MAIL_TEMPLATE_ID_1", 1},
                                        {"MAIL_TEMPLATE_ID_6_FL", true},
                                        {"MAIL_TEMPLATE_ID_6", 2}});
    QWidget window;
    window.setWindowTitle(QStringLiteral("Сервис"));
    window.setGeometry(20, 20, 1240, 740);
    // The window is the parent, but the frame is deleted by hand at the end: the window dies only
    // when the test returns, after the module has been freed.
    auto *frame = new TFrSERVICE(&window);
    frame->setGeometry(0, 0, 1240, 740);
    window.show();
    frame->FrSHOW();
    Settle();

    // The top item opens the common settings, and the second click picks a card in their own menu.
    // The order matters, as that menu belongs to the page opened first.
    Click(frame->paTOP, QStringLiteral("hteCOMMON_SETTINGS"));
    Click(frame->paCOMM_SETT, QStringLiteral("hteCOMM_SETT_6"));
    // The list type is spelled out because the widgets have different classes, from which no
    // common pointer type would be deduced. EXPECT lets the loop report all the misplaced widgets
    // by object name.
    for (QWidget *widget : std::initializer_list<QWidget *>{frame->edtTEMPL_SUBJECT, frame->paTEMPL_TABS_MENU, frame->htedTEMPLATES,
                                                            frame->edtTEMPL_NAME, frame->btnSave}) {
        EXPECT_TRUE(widget->isVisible()) << widget->objectName().toStdString();
        EXPECT_TRUE(ScreenRect(&window).contains(ScreenRect(widget))) << widget->objectName().toStdString();
    }
    // The templates by name: the first one is shown.
    EXPECT_EQ(frame->edtTEMPL_SUBJECT->Text(), u"Заказ готов");
    // Grabbed before the next click, which replaces the visual editor with the source editor.
    XvfbTest::KeepScreenshot(XvfbTest::GrabScreen());

    Click(frame->paTEMPL_TABS_MENU, QStringLiteral("hteCODE_EDITOR"));
    EXPECT_TRUE(frame->sedtTEMPLATE->isVisible());
    EXPECT_TRUE(frame->paTEMPL_PREVIEW->isVisible());
    XvfbTest::KeepScreenshot(XvfbTest::GrabScreen(), QStringLiteral("-source"));

    // The settings menu is still in place, so the mailbox card is reached without going through
    // the top menu again.
    Click(frame->paCOMM_SETT, QStringLiteral("hteCOMM_SETT_7"));
    EXPECT_TRUE(frame->btnTEST_SMTP->isVisible());
    // Compares with the plain text given to ScrambleText above, so it checks the way back from the
    // stored form.
    EXPECT_EQ(frame->edtMAIL_LOGIN->Text(), u"shop@print.test");
    XvfbTest::KeepScreenshot(XvfbTest::GrabScreen(), QStringLiteral("-mailbox"));

    // Deleting the child also takes it off the window's list of children, so the window does not
    // delete it again.
    delete frame;
    DMM = nullptr;
    module.reset();
    gPrimary = TgPrimary();
}

} // namespace
