// The order tab's order card and item card on a real X server (xvfb-run), side by side in one
// screenshot.
// Usage: xvfb_OrderCards [SCREENSHOT.png]
#include "Velmora_2/Model/TestOrderTab.h"
#include "Velmora_2/Model/umDMM.h"
#include "Velmora_2/Orders/uORDER.h"

#include "TovrinUtils/Components/kvtControls/kvtDataNavigator.h"
#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"

#include "Platform/Html/Html.Panel.h"
#include "Platform/Widgets/Widgets.Fonts.h"

#include "support/XvfbTest.h"

#include <QApplication>
#include <QPainter>
#include <QStackedWidget>

#include <gtest/gtest.h>

#include <memory>

using ModelTest::AddRow;

namespace {

TEST(Xvfb, OrderAndItemCardsOfAnUnsavedOrder)
{
    // Both preconditions come before the globals are touched, so a failed assertion can leave the
    // test at once with nothing to undo. Under another platform plugin, such as offscreen, the
    // test fails here.
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    ASSERT_TRUE(Widgets::RegisterApplicationFonts());
    gPrimary = TgPrimary();
    // The local pointer owns the module; DMM is only the global view of it that the frame's code
    // reads, so it has to be set before the frame is built.
    auto dmm = std::make_unique<TDMM>();
    DMM = dmm.get();
    AddRow(DMM->kvtHB_ST_ORDERS_STATUSES, {{"ID", 6}, {"NAME", "Оплата"}});
    AddRow(DMM->kvtHB_DELIVERY, {{"ID", 2}, {"NAME", "Курьер"}});
    AddRow(DMM->kvtHB_USERS, {{"ID", 5}, {"NAME", "Петров П."}});
    // The name holds tags and an ampersand, which have a meaning in HTML. No assertion covers how
    // the card draws them; that shows in the screenshot alone.
    AddRow(DMM->kvtHB_CUSTOMERS, {{"ID", 3}, {"ORG_SHORT_NAME", "<b>Рога & Копыта</b>"}});
    AddRow(DMM->kvtHB_CONTACTS, {{"ID", 4}, {"FULLNAME", "Иван Сидоров"}});
    AddRow(DMM->kvtHB_OUR_COMPANIES, {{"ID", 1}, {"NAME", "ООО «Типография»"}, {"BANK", "АО «Банк»"}});
    AddRow(DMM->kvtHB_DEVICES, {{"ID", 1}, {"PARENT_ID", 1}, {"NAME", "Xerox Versant"}});
    AddRow(DMM->kvtHB_FORMATS, {{"ID", 10}, {"NAME", "SRA3"}});
    AddRow(DMM->kvtHB_ST_COLORS, {{"ID", 4}, {"NAME", "4+4"}});
    AddRow(DMM->kvtHB_STORAGE, {{"ID", 100}, {"NAME", "Мелованная 300"}, {"WIDTH", 320}, {"HEIGHT", 450}, {"UNITS_ID", 1}});
    AddRow(DMM->kvtHB_LAYOUTS, {{"ID", 7}, {"NAME", "90 x 50"}});
    {
        // The frame lives in an inner scope so that it is destroyed while DMM still points to a
        // live module.
        TFrORDER frame;
        // The negative IDs mark rows not saved yet, and the child rows refer to them by PARENT_ID.
        // The sums agree with each other: 1234.5 retail less 1000 paid leaves the balance of
        // 234.5.
        AddRow(frame.kvtWO_ORDERS(), {{"ID", -5}, {"STATUS_ID", 6}, {"DELIVERY_TYPE_ID", 2}, {"PAYMENT_TYPE_ID", 2},
                                      {"MANAGER_ID", 5}, {"CUSTOMER_ID", 3}, {"CONTACT_ID", 4}, {"OUR_COMPANY_ID", 1},
                                      {"RETAIL_SUM", 1234.5}, {"FIRST_SUM", 1500.0}, {"PAYMENT_SUM", 1000.0},
                                      {"BALANCE_SUM", 234.5}, {"ORD_DISC_MARKUP_TYPE_ID", 2},
                                      {"ORD_DISC_MARKUP_REAL", 150.0}, {"BLOCK_RECALC_FL", true},
                                      {"MAIL_NOTIF_ST_6_ERRCODE", 0}, {"MAIL_NOTIF_ST_7_ERRCODE", 3},
                                      {"MAIL_NOTIF_ST_8_ERRCODE", -1}, {"DELETED", false}});
        AddRow(frame.kvtWO_PROD(), {{"ID", -6}, {"PARENT_ID", -5}, {"INTERNAL_INDEX", 1}, {"NAME", "Визитки"},
                                    {"QUANTITY", 1000}, {"FORMAT_ID", 7}, {"RET_TOTAL_COST", 1234.5},
                                    {"RET_ITEM_PRICE", 1.23}, {"PRICE_TYPE_ID", 2}});
        // A second item with no format, no component and a zero cost, beside the fully filled
        // first one.
        AddRow(frame.kvtWO_PROD(), {{"ID", -7}, {"PARENT_ID", -5}, {"INTERNAL_INDEX", 2}, {"NAME", "Дизайн"},
                                    {"QUANTITY", 1}, {"RET_TOTAL_COST", 0.0}});
        // The figures fit the item of 1000 pieces: 3 across by 8 down gives 24 on a sheet, 1000 /
        // 24 is 41.67, so 42 sheets are used and yield 42 x 24 = 1008. The costs 900 and 334.5 add
        // up to the item's 1234.5.
        AddRow(frame.kvtWO_PROD_COMP(), {{"ID", -8}, {"PARENT_ID", -6}, {"INTERNAL_INDEX", 1}, {"ACTIVE_FL", true},
                                         {"NAME", "Печать"}, {"COMP_TYPE_ID", 1}, {"WORK_TYPE_ID", 1}, {"DEVICE_ID", 1},
                                         {"PRINTFORMAT_ID", 10}, {"COLOR_ID", 4}, {"MATERIAL_ID", 100},
                                         {"COMP_INFO_HORCNT", 3}, {"COMP_INFO_VERCNT", 8}, {"COMP_INFO_ON_SHEET", 24},
                                         {"COMP_INFO_TOTAL_ITEMS", 1008}, {"COMP_INFO_MATERIAL", 42.0},
                                         {"RET_PRINT_COST", 900.0}, {"RET_MAT_COST", 334.5}});
        frame.SetCurOrderID(-5);
        frame.SetNavLevel(1);
        // The rows went straight into the list, so the grid's adapter reloads from it before order
        // -5 is selected by its ID.
        frame.vtaWO_ORDERS()->ReloadFromList();
        frame.vtaWO_ORDERS()->SelectByID(-5);
        // The navigators need their lists before Locate can look for a record in them further
        // down.
        frame.dnavWO_PROD()->SetDataList(frame.kvtWO_PROD());
        frame.dnavWO_PROD_COMP()->SetDataList(frame.kvtWO_PROD_COMP());
        frame.setGeometry(0, 0, 1200, 760);
        frame.show();
        frame.UpdateOrderItemsAndCard();
        frame.dnavWO_PROD()->Locate(QStringLiteral("ID"), -6);
        frame.dnavWO_PROD_COMP()->Locate(QStringLiteral("ID"), -8);
        // Drawn again after both navigators have moved, so that the card describes item -6 and
        // component -8.
        frame.UpdateItemCard();

        // Brings one card to the front of the stack and returns its picture. The stack shows a
        // single page at a time, so the two cards have to be grabbed one after the other.
        const auto grabCard = [&frame](QWidget *ACard, Html::THtmlPanel *APanel) {
            frame.RightCards()->setCurrentWidget(ACard);
            // Several rounds, because handling layout and paint events can post further ones.
            for (int i = 0; i < 5; ++i)
                QApplication::processEvents();
            EXPECT_TRUE(APanel->isVisible());
            // Renders the panel itself instead of copying the screen, so a window lying above it
            // would not spoil the picture.
            return APanel->grab().toImage();
        };
        const QImage order = grabCard(frame.crdLEV_0_ORDER_CARD(), frame.paORDER_CARD());
        const QImage item = grabCard(frame.crdLEV_1_ITEM_CARD(), frame.paITEM_CARD());
        // The order number lies inside the visible card.
        const QRect number = frame.paORDER_CARD()->ViewRect(frame.paORDER_CARD()->ElementById(QStringLiteral("hteORDER_NUM")));
        // The item card is the current page by now, but a hidden order card keeps its size, so the
        // check still holds for the layout that was grabbed.
        EXPECT_TRUE(QRect(QPoint(0, 0), frame.paORDER_CARD()->viewport()->size()).contains(number));

        // Wide enough for both cards and a gap of 10 pixels, and as high as the taller one. The
        // fill is needed because a new QImage has undefined pixels, and the gap and the strip
        // below the shorter card are not painted over.
        QImage both(order.width() + item.width() + 10, std::max(order.height(), item.height()), QImage::Format_RGB32);
        both.fill(Qt::darkGray);
        QPainter painter(&both);
        painter.drawImage(0, 0, order);
        painter.drawImage(order.width() + 10, 0, item);
        // Painting has to end before the image is handed on.
        painter.end();
        XvfbTest::KeepScreenshot(both);
    }
    // The global pointer is cleared before the module is freed, so it does not dangle in between.
    DMM = nullptr;
    dmm.reset();
    gPrimary = TgPrimary();
}

} // namespace
