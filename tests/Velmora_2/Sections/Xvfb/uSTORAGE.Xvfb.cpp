// The storage section on a real X server (xvfb-run): folders, materials and the card, then the
// device tree with the device buttons of a material, in two screenshots.
// Usage: xvfb_Storage [SCREENSHOT.png]
#include "Velmora_2/Model/TestOrderTab.h"
#include "Velmora_2/Model/umDMM.h"
#include "Velmora_2/Sections/uSTORAGE.h"

#include "TovrinUtils/Components/kvtControls/kvtSmartPanel.h"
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

// Handling one event can post more, such as a layout followed by a paint, so the queue is run five
// times before anything is measured or grabbed.
void Settle()
{
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
}

TEST(Xvfb, StorageFoldersMaterialsAndDevices)
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    ASSERT_TRUE(Widgets::RegisterApplicationFonts());
    gPrimary = TgPrimary();
    // The section number is set before the frame is built and shown, since the frame may read it
    // from gPrimary at either point.
    gPrimary.P = kSectionStorage;
    auto dmm = std::make_unique<TDMM>();
    DMM = dmm.get();
    AddRow(DMM->kvtHB_ST_UNITS, {{"ID", 1}, {"NAME", "лист"}});
    AddRow(DMM->kvtHB_ST_CURRENCIES, {{"ID", 6}, {"NAME", "RUB"}});
    AddRow(DMM->kvtHB_FORMATS, {{"ID", 65}, {"NAME", "SRA3"}});
    AddRow(DMM->kvtHB_DEVICES_FO, {{"ID", 1}, {"NAME", "Цифровая печать"}});
    AddRow(DMM->kvtHB_DEVICES_FO, {{"ID", 2}, {"NAME", "Широкоформатная печать"}});
    AddRow(DMM->kvtHB_DEVICES, {{"ID", 1}, {"PARENT_ID", 1}, {"NAME", "Xerox Versant"}});
    AddRow(DMM->kvtHB_DEVICES, {{"ID", 2}, {"PARENT_ID", 1}, {"NAME", "Konica C3080"}});
    AddRow(DMM->kvtHB_DEVICES, {{"ID", 3}, {"PARENT_ID", 2}, {"NAME", "Mimaki JV150"}});
    AddRow(DMM->kvtHB_STORAGE_FO, {{"ID", 1}, {"PARENT_ID", 0}, {"NAME", "Бумага и картон"}});
    AddRow(DMM->kvtHB_STORAGE_FO, {{"ID", 2}, {"PARENT_ID", 0}, {"NAME", "Рулонные материалы"}});
    // Folders 5 and 6 are children of 1 and 2. The materials hang only on these subfolders, so a
    // top-level folder has none of its own.
    AddRow(DMM->kvtHB_STORAGE_FO, {{"ID", 5}, {"PARENT_ID", 1}, {"NAME", "Мелованная бумага"}});
    AddRow(DMM->kvtHB_STORAGE_FO, {{"ID", 6}, {"PARENT_ID", 2}, {"NAME", "Баннеры"}});
    const char *names[] = {"Бумага мелованная 130 г/м2, SRA3", "Бумага мелованная 300 г/м2, SRA3",
                           "Картон дизайнерский 290 г/м2", "Баннер литой 440 г/м2"};
    // The first three materials go to folder 5 and the last to folder 6. The numbers grow with i:
    // density 130, 210, 290, 370 and retail price 13, 15, 17, 19.
    for (int i = 0; i < 4; ++i)
        AddRow(DMM->kvtHB_STORAGE, {{"ID", 1 + i}, {"PARENT_ID", i < 3 ? 5 : 6}, {"NAME", names[i]},
                                    {"DEVICE_FORMAT_ID", 65}, {"WIDTH", 320}, {"HEIGHT", 450}, {"UNITS_ID", 1},
                                    {"DENSITY", 130 + 80 * i}, {"CURRENCY_ID", 6}, {"FIRST_PRICE", 6.5 + i},
                                    {"RETAIL_MARGIN", 100.0}, {"RET_PRICE", 13.0 + 2 * i}, {"DELETED", false}});
    // These two rows tie material 1 to devices 1 and 2, both in device folder 1. Device 3 stays
    // unbound.
    AddRow(DMM->kvtHB_COMMON_BIND, {{"ID", 1}, {"TABLE_ID", 2}, {"ST_ITEM_PAR_ID", 1}, {"EXTERNAL_PAR_ID", 1}});
    AddRow(DMM->kvtHB_COMMON_BIND, {{"ID", 2}, {"TABLE_ID", 2}, {"ST_ITEM_PAR_ID", 1}, {"EXTERNAL_PAR_ID", 2}});
    {
        // The inner block destroys the frame before the module whose lists its grids show.
        TFrSTORAGE frame;
        frame.setGeometry(0, 0, 1500, 800);
        frame.show();
        frame.FrINIT();
        frame.InitDevicesTree();
        frame.InitStorageGrid();
        // The rows were added by hand and no loader has run, so the flag is raised here, after the
        // trees and the grid are set up and before the section is shown.
        gPrimary.AllDataLoaded = true;
        frame.FrSHOW();
        // Folder 1 holds no material directly; the three rows expected below come from its
        // subfolder 5.
        frame.vtaHB_STORAGE_FO()->SelectByID(1);
        frame.vtaHB_STORAGE()->SelectByID(1);
        Settle();
        EXPECT_EQ(frame.vtaHB_STORAGE()->Tree()->RootNodeCount(), 3u) << "the top-level folder's subfolder";
        EXPECT_TRUE(frame.smpSTORAGE->isVisible());
        const QImage folders = frame.grab().toImage();
        XvfbTest::KeepScreenshot(folders);

        // The page handler is called directly with the element of the second page, as a left click
        // on it would do.
        frame.paTreeSelectorElementClickEx(frame.paTreeSelector->ElementById(QStringLiteral("page2")), Qt::LeftButton, {});
        frame.vtaHB_DEVICES_FO()->SelectByID(1);
        // The material is selected again because the grid now follows the device folder and not
        // the storage folder.
        frame.vtaHB_STORAGE()->SelectByID(1);
        Settle();
        EXPECT_TRUE(frame.paST_DEVICES->isVisible());
        // Device 2 is bound to material 1 by the second binding row, so its button must carry the
        // class that marks it as on.
        EXPECT_TRUE(frame.paST_DEVICES->ElementById(QStringLiteral("2")).HasClass(QStringLiteral("checked")));
        XvfbTest::KeepScreenshot(frame.grab().toImage(), QStringLiteral("-devices"));
    }
    // The pointer is cleared before the module is freed, and the section state goes back to its
    // defaults.
    DMM = nullptr;
    dmm.reset();
    gPrimary = TgPrimary();
}

} // namespace
