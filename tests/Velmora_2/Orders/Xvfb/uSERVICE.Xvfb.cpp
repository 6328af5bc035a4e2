// The service section in a real window on a real X server (xvfb-run): the top menu, the sub-menus,
// the grids and the tool rows of the accounts, handbooks and templates pages, each with a
// screenshot.
// Usage: xvfb_Service [SCREENSHOT.png] (the accounts page; the others go beside it with the
// suffixes -handbooks and -templates).
#include "Velmora_2/Model/TestOrderTab.h"
#include "Velmora_2/Orders/uSERVICE.h"

#include "TovrinUtils/Components/kvtControls/kvtSpeedButton.h"
#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/Html/Html.Panel.h"
#include "Platform/TreeGrid/TreeGrid.h"
#include "Platform/Widgets/Widgets.Fonts.h"

#include "support/WidgetInput.h"
#include "support/XvfbTest.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <memory>

using ModelTest::AddRow;

namespace {

// Maps a widget to global coordinates, so that it can be compared with the window whatever its
// parent is.
QRect ScreenRect(const QWidget *AWidget) { return QRect(AWidget->mapToGlobal(QPoint(0, 0)), AWidget->size()); }

// Builds the service frame over a small in-memory set of handbooks and offers checks on what is
// really visible. The row counts in the test depend on the rows added here, so the two have to
// change together.
class Xvfb : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes googletest skip the test body but still run TearDown,
        // which therefore has to cope with a frame that was not created.
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
        ASSERT_TRUE(Widgets::RegisterApplicationFonts());
        gPrimary = TgPrimary();
        gPrimary.P = kSectionService;
        FDMM = std::make_unique<TDMM>();
        DMM = FDMM.get();
        DMM->USER_ROLE_ID = 0;
        const char *const users[] = {"Администратор", "Иванова Мария Петровна", "Сидоров Алексей"};
        const char *const roles[] = {"Администратор", "Менеджер", "Печатник"};
        AddRow(DMM->kvtHB_WAREHOUSES, {{"ID", 1}, {"NAME", "Офис на Ленина"}, {"DELETED", false}});
        // The arrays run in parallel. Role IDs start at 0 and user IDs at 1, so i = 1 gives role 1
        // "Менеджер" and user 2, who refers to it by ROLE_ID.
        for (int i = 0; i < 3; ++i) {
            AddRow(DMM->kvtHB_ST_USERS_ROLES, {{"ID", i}, {"NAME", roles[i]}});
            AddRow(DMM->kvtHB_USERS, {{"ID", i + 1}, {"NAME", users[i]}, {"ROLE_ID", i}, {"WAREHOUSE_PARENT_ID", 1},
                                      {"DELETED", false}});
        }
        const char *const devices[] = {"Konica Minolta C3070", "Mimaki JV300", "Резак Ideal 4850"};
        for (int i = 0; i < 3; ++i)
            AddRow(DMM->kvtHB_DEVICES, {{"ID", i + 1}, {"NAME", devices[i]}, {"DEVICE_TYPE", "Цифровая печать"},
                                        {"CALC_METHOD", "По листам"}, {"UNITS_NAME", "лист"}, {"MIN_LISTING", 10},
                                        {"DELETED", false}});
        AddRow(DMM->kvtHB_PRODUCTION_FO, {{"ID", 1}, {"NAME", "Визитки"}, {"TYPE_ID", 1}, {"DELETED", false}});
        AddRow(DMM->kvtHB_PRODUCTION_FO, {{"ID", 2}, {"NAME", "Листовки"}, {"TYPE_ID", 1}, {"DELETED", false}});
        // Each template hangs under its folder by PARENT_ID: 10 under folder 1, 11 under folder 2.
        AddRow(DMM->kvtHB_PRODUCTION, {{"ID", 10}, {"PARENT_ID", 1}, {"NAME", "Визитка 90x50 4+4"}, {"DELETED", false}});
        AddRow(DMM->kvtHB_PRODUCTION, {{"ID", 11}, {"PARENT_ID", 2}, {"NAME", "Листовка А5"}, {"DELETED", false}});
        Window.setWindowTitle(QStringLiteral("Сервис"));
        Window.setGeometry(20, 20, 1240, 740);
        // Created only now, when DMM is set and the handbooks are filled.
        Frame = new TFrSERVICE(&Window);
        Frame->setGeometry(0, 0, 1240, 740);
        Window.show();
        Frame->FrSHOW();
        Settle();
    }
    void TearDown() override
    {
        // Frees the frame before the module it works with; the window is a member and dies later.
        // If SetUp stopped early, Frame is still null and the delete does nothing.
        delete Frame;
        DMM = nullptr;
        FDMM.reset();
        gPrimary = TgPrimary();
    }
    static void Settle()
    {
        for (int i = 0; i < 10; ++i)
            QApplication::processEvents();
    }
    // A real click on the top item.
    void Open(const QString &AId)
    {
        // Brings the panel's layout up to date before the element's position is read.
        Frame->paTOP->Refresh();
        const QRect rect = Frame->paTOP->ViewRect(Frame->paTOP->ElementById(AId));
        // Leaves only this method, so a missing item marks the test failed while the caller goes
        // on.
        ASSERT_FALSE(rect.isEmpty()) << AId.toStdString();
        TestSupport::Click(Frame->paTOP->viewport(), rect.center());
        Settle();
        // The checked class shows that the menu took the click, not merely that one was sent.
        EXPECT_TRUE(Frame->paTOP->ElementById(AId).HasClass(QStringLiteral("checked"))) << AId.toStdString();
    }
    // The element lies in the panel's visible area.
    static void ExpectVisible(Html::THtmlPanel *APanel, const QString &AId)
    {
        // The viewport's own area starts at (0, 0), the same origin the element's rectangle is
        // measured from.
        const QRect view(QPoint(0, 0), APanel->viewport()->size());
        const QRect rect = APanel->ViewRect(APanel->ElementById(AId));
        EXPECT_FALSE(rect.isEmpty()) << AId.toStdString();
        // The whole element has to fit: one cut off by a single pixel at the edge fails.
        EXPECT_TRUE(view.contains(rect)) << AId.toStdString();
    }
    // Visibility alone is not enough, as a widget placed beyond the window's edge still counts as
    // visible to Qt.
    void ExpectInWindow(const QWidget *AWidget)
    {
        EXPECT_TRUE(AWidget->isVisible()) << AWidget->objectName().toStdString();
        EXPECT_TRUE(ScreenRect(&Window).contains(ScreenRect(AWidget))) << AWidget->objectName().toStdString();
    }

    std::unique_ptr<TDMM> FDMM;
    // Declared after the module, so it is destroyed before it.
    QWidget Window;
    // A plain pointer: the window is the Qt parent, and TearDown deletes the frame ahead of it.
    TFrSERVICE *Frame = nullptr;
};

// Walks three pages in one session, so each page is opened from the state the one before left. A
// screenshot follows the checks of its page, before the next click changes the screen.
TEST_F(Xvfb, AccountsHandbooksAndTemplatesPages)
{
    for (const char *id : {"hteMY_SETTINGS", "hteACCOUNTS", "hteCOMMON_SETTINGS", "hteHANDBOOKS", "hteADD_WORKS",
                           "hteTEMPLATES"})
        ExpectVisible(Frame->paTOP, QLatin1String(id));
    ExpectInWindow(Frame->btnSave);

    Open(QStringLiteral("hteACCOUNTS"));
    ExpectInWindow(Frame->vtaACCOUNTS->Tree());
    // Three root nodes, one for each user added in SetUp.
    EXPECT_EQ(Frame->vtaACCOUNTS->Tree()->RootNodeCount(), 3u);
    for (const QString &id : {QStringLiteral("hteALL_WORKERS"), QStringLiteral("htePERFORMERS")})
        ExpectVisible(Frame->paACCOUNTS, id);
    // The tool row is looked up by its object name. The assertion that follows ends the test on a
    // null result, before the pointer is used.
    Html::THtmlPanel *accountTools = Frame->findChild<Html::THtmlPanel *>(QStringLiteral("paTOOLS_crd_ACCOUNTS"));
    ASSERT_NE(accountTools, nullptr);
    ExpectInWindow(accountTools);
    ExpectVisible(accountTools, QStringLiteral("hteADD_NEW_RECORD"));
    XvfbTest::KeepScreenshot(XvfbTest::GrabScreen());

    Open(QStringLiteral("hteHANDBOOKS"));
    EXPECT_EQ(Frame->vtaHANDBOOKS->Tree()->RootNodeCount(), 3u);
    ExpectVisible(Frame->paHANDBOOKS, QStringLiteral("hteHANDBOOK_1"));
    XvfbTest::KeepScreenshot(XvfbTest::GrabScreen(), QStringLiteral("-handbooks"));

    Open(QStringLiteral("hteTEMPLATES"));
    ExpectInWindow(Frame->vtaHB_PRODUCTION()->Tree());
    // Only top-level nodes are counted. SetUp adds two folders, and the templates refer to them as
    // their parents.
    EXPECT_EQ(Frame->vtaHB_PRODUCTION()->Tree()->RootNodeCount(), 2u);
    for (const QString &id : {QStringLiteral("hteTEMPL_BASE"), QStringLiteral("hteTEMPL_FIRM"), QStringLiteral("hteNEW_FOLDER")})
        ExpectVisible(Frame->paTEMPLTYPE_SELECTOR, id);
    Html::THtmlPanel *templateTools = Frame->findChild<Html::THtmlPanel *>(QStringLiteral("paTOOLS_crdHB_TEMPLATES"));
    ASSERT_NE(templateTools, nullptr);
    ExpectVisible(templateTools, QStringLiteral("hteADD_NEW_COMP"));
    XvfbTest::KeepScreenshot(XvfbTest::GrabScreen(), QStringLiteral("-templates"));
}

} // namespace
