// The customers section on a real X server (xvfb-run): grids, search panel, cards and tool bars
// laid out in a shown window, with a customer and its contacts on screen.
// Usage: xvfb_Customers [SCREENSHOT.png]
#include "Velmora_2/Model/TestOrderTab.h"
#include "Velmora_2/Model/umDMM.h"
#include "Velmora_2/Sections/uCUSTOMERS.h"

#include "TovrinUtils/Components/kvtControls/kvtEdit.h"
#include "TovrinUtils/Components/kvtControls/kvtSpeedButton.h"
#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"

#include "Platform/Html/Html.Panel.h"
#include "Platform/TreeGrid/TreeGrid.h"
#include "Platform/Widgets/Widgets.Fonts.h"

#include "support/XvfbTest.h"

#include <QApplication>
#include <QStackedWidget>

#include <gtest/gtest.h>

#include <memory>

using ModelTest::AddRow;

namespace {

TEST(Xvfb, CustomersSectionWithACustomerAndItsContacts)
{
    // Visibility, layout and screenshots are to come from a real window system, so the test stops
    // at once under another Qt platform such as offscreen.
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    ASSERT_TRUE(Widgets::RegisterApplicationFonts());
    // gPrimary and DMM are process globals. They are set up before the frame exists, because the
    // frame fills its grids from DMM's lists, and put back at the end for the next test.
    gPrimary = TgPrimary();
    auto dmm = std::make_unique<TDMM>();
    DMM = dmm.get();
    AddRow(DMM->kvtHB_CUST_TYPES, {{"ID", 1}, {"NAME", "Заказчик"}});
    AddRow(DMM->kvtHB_CUST_CATEGORIES, {{"ID", 0}, {"NAME", "Юр. лицо"}});
    AddRow(DMM->kvtHB_DIR_TYPES, {{"ID", 1}, {"NAME", "Генеральный директор"}});
    // Ids 1 to 12 are added and only id 3 gets DELETED, which leaves the 11 rows expected in the
    // grid.
    for (int id = 1; id <= 12; ++id)
        AddRow(DMM->kvtHB_CUSTOMERS, {{"ID", id}, {"ORG_SHORT_NAME", QStringLiteral("ООО «Ромашка-%1»").arg(id)},
                                      {"ORG_NAME", QStringLiteral("Общество с ограниченной ответственностью «Ромашка-%1»").arg(id)},
                                      {"ORG_PHONE", "+7 495 123-45-67"}, {"ORG_EMAIL", QStringLiteral("info%1@example.ru").arg(id)},
                                      {"DIRECTOR", "Иванов Иван Иванович"}, {"CUSTOMER_TYPE_ID", 1},
                                      {"OWNERSHIP_TYPE_ID", 0}, {"DIRECTOR_FUNC_ID", 1}, {"TIN_INN", "7707083893"},
                                      {"DELETED", id == 3}});
    for (int id = 1; id <= 3; ++id)
        AddRow(DMM->kvtHB_CONTACTS, {{"ID", id}, {"PARENT_ID", 1}, {"FULLNAME", QStringLiteral("Петров Пётр %1").arg(id)},
                                     {"JOB_TITLE", "Менеджер"}, {"STAT_PHONE", "+7 495 000-00-01"},
                                     {"MOB_PHONE", "+7 900 000-00-02"}, {"EMAIL", "petrov@example.ru"}, {"DELETED", false}});
    {
        // The frame lives in its own block so that it is destroyed while DMM still points at a
        // live module.
        TFrCUSTOMERS frame;
        frame.setGeometry(0, 0, 1400, 800);
        frame.show();
        frame.InitCustomers();
        frame.FrSHOW();
        // Customer 1 is the parent of all three contacts, so once it is current the contacts grid
        // must hold 3 rows.
        ASSERT_TRUE(frame.vtaContragents()->Locate(1));
        // One pass is not enough: handling an event can post others, such as a layout that asks
        // for a repaint.
        for (int i = 0; i < 5; ++i)
            QApplication::processEvents();
        EXPECT_EQ(frame.vtaContragents()->Tree()->RootNodeCount(), 11u) << "the deleted customer is not shown";
        EXPECT_EQ(frame.vtaContacts()->Tree()->RootNodeCount(), 3u);
        EXPECT_TRUE(frame.edSearch && frame.edSearch->isVisible());
        EXPECT_TRUE(frame.btnSave->isVisible());
        const QImage main = frame.grab().toImage();
        XvfbTest::KeepScreenshot(main);
        // A QStackedWidget shows one page at a time, so a button on the second page can be visible
        // only after this switch and the event passes that follow.
        frame.cpaCUSTOMERS->setCurrentIndex(1);
        for (int i = 0; i < 5; ++i)
            QApplication::processEvents();
        EXPECT_TRUE(frame.sbuDADATA_SYNC->isVisible());
        XvfbTest::KeepScreenshot(frame.grab().toImage(), QStringLiteral("-requisites"));
    }
    // The global pointer is cleared before the module it points at is freed.
    DMM = nullptr;
    dmm.reset();
    gPrimary = TgPrimary();
}

} // namespace
