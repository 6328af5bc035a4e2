// Pricing as a manager meets it in the order editor: an item's print priced by the colour
// buttons of its parameter page, and a sum that the order, its bill and its receipt agree on.
// The expected prices are worked out here from the shop's handbook and price-list rows on the
// server, never by the program's own calculation.

#include "Acceptance.Orders.h"

#include "TovrinUtils/Components/kvtClient/kvtClient.IndyHttp.h"
#include "TovrinUtils/Components/kvtControls/kvtEdit.h"
#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/Html/Html.Element.h"
#include "Platform/Html/Html.Panel.h"
#include "Platform/Json/Json.Writer.h"
#include "Platform/TreeGrid/TreeGrid.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QMenu>
#include <QRegularExpression>
#include <QTest>

#include <cmath>
#include <memory>
#include <optional>

namespace Acceptance {
namespace {

// A colour scheme's name as the calculation lines write it: "4+0", "1+1".
const QRegularExpression &AnyScheme()
{
    static const QRegularExpression scheme(QStringLiteral("\\d\\+\\d"));
    return scheme;
}

// A right click on the row of the record AId of AGrid, as the platform delivers it: the button
// pressed and released, then the context menu asked at that point; then the menu's item ACaption.
void ChooseFromRowMenu(TUser &AUser, const QString &AGrid, qint64 AId, const QString &ACaption)
{
    if (!AUser.WaitFor(QStringLiteral("the row of %1 in %2").arg(AId).arg(AGrid), [&](QString &ASeen) {
            TkvtVTAdapter *grid = TUser::Grid(AGrid);
            ASeen = grid ? QStringLiteral("%1 rows").arg(TUser::RowCount(grid)) : QStringLiteral("no such grid shown");
            return RowOfRecord(grid, AId) != nullptr;
        }))
        return;
    const auto row = [AGrid, AId] {
        TkvtVTAdapter *grid = TUser::Grid(AGrid);
        return TUser::AtRow(grid, grid ? RowOfRecord(grid, AId) : nullptr);
    };
    AUser.ClickOn(QStringLiteral("the row of %1 in %2").arg(AId).arg(AGrid), row);
    AUser.ClickOn(QStringLiteral("the row of %1 in %2").arg(AId).arg(AGrid), row, Qt::RightButton);
    AUser.ChooseMenuItem(ACaption);
}

class PricingRoad : public TOrderScenario {
protected:
    // The retail print cost of a sheet component on a digital press for the colour scheme
    // AScheme (empty: no print), from the handbooks and the price list: the pieces laid out on
    // the device's print area, the run in sheets, the row of the run's break for the scheme's
    // base colour and the side factor of a two-sided scheme.
    double DigitalPrintCost(const Json::Value &AComp, qint64 AQuantity, const QString &AScheme)
    {
        if (AScheme.isEmpty())
            return 0;
        const qint64 deviceId = Integer(AComp, "DEVICE_ID");
        const qint64 formatId = Integer(AComp, "PRINTFORMAT_ID");
        const Json::Value device = OneRow(QStringLiteral("SELECT * FROM HB_DEVICES WHERE ID = %1").arg(deviceId));
        const Json::Value material =
            OneRow(QStringLiteral("SELECT * FROM HB_STORAGE WHERE ID = %1").arg(Integer(AComp, "MATERIAL_ID")));
        EXPECT_TRUE(Integer(device, "PARENT_ID") == 1 || Integer(device, "PARENT_ID") == 2) << "a digital press";
        EXPECT_NE(Integer(device, "CALC_METHOD_ID"), 2) << "priced by the break rows, without interpolation";
        EXPECT_EQ(Integer(AComp, "WORK_TYPE_ID"), 1) << "sheet printing";
        EXPECT_FALSE(Flag(AComp, "LISTING_FL") || Flag(AComp, "DELAYED_PRINTING_FL"));

        // The sheet layout.
        const qint64 onSheet = PiecesOnSheet(AComp, Flag(AComp, "AUTO_ORIENT_FL"));
        const qint64 units = Integer(material, "UNITS_ID");
        EXPECT_TRUE(units == 1 || units == 5) << "a material counted in sheets";
        double run = onSheet > 0 ? std::ceil(double(AQuantity) / double(onSheet)) : 0;
        if (Number(device, "MIN_LISTING") >= run && run > 0)
            run = Number(device, "MIN_LISTING");

        // The price rows: one side or, for "4+1", the face in colour and the back in black.
        const qint64 priceBase = Integer(device, "PRICE_BASE_ID");
        const int back = AScheme.size() > 2 && AScheme.at(2).isDigit() ? AScheme.at(2).digitValue() : 0;
        const auto breakRow = [&](int ABaseColour, double ARun) {
            const Json::Value rows = ServerRows(
                QStringLiteral("SELECT * FROM HB_PRICE_1_DIGITAL WHERE DEVICE_PAR_ID = %1 AND FORMAT_PAR_ID = %2 AND "
                               "BASE_COLORF_ID = %3 AND LISTING <= %4 AND DELETED = FALSE ORDER BY LISTING DESC")
                    .arg(deviceId).arg(formatId).arg(ABaseColour).arg(ARun, 0, 'f', 2));
            const Json::Value row = rows.IsArray() && rows.Count() > 0 ? rows.At(0) : Json::Value::Object();
            const qint64 currency = Integer(row, "CURRENCY_ID");
            EXPECT_TRUE(currency != 11 && currency != 12) << "a price list in roubles";
            return row;
        };
        const bool oneSided = AScheme == u"1+0" || AScheme == u"4+0";
        if (AScheme == u"4+1")
            return Kopecks((Number(breakRow(1, run), "RET_PRICE") + Number(breakRow(2, run), "RET_PRICE")) * run);
        const int baseColour = AScheme == u"1+0" || AScheme == u"1+1" ? 2 : 1;
        const Json::Value row = breakRow(baseColour, priceBase == 2 && back > 0 ? 2 * run : run);
        double side = 1;
        if (!oneSided)
            side = priceBase == 1 ? Number(row, "RET_PRICE_DSIDE") : priceBase == 2 ? 2 : 1;
        return Kopecks(Number(row, "RET_PRICE") * side * run);
    }

    // The retail cost of laminating ARun of the laminator ADeviceId on AFormatId in AScheme: the
    // price-list row of the run's break, its price for the scheme's number of sides.
    double LaminationCost(qint64 ADeviceId, qint64 AFormatId, double ARun, const QString &AScheme)
    {
        const Json::Value device = OneRow(QStringLiteral("SELECT * FROM HB_DEVICES WHERE ID = %1").arg(ADeviceId));
        EXPECT_EQ(Integer(device, "PARENT_ID"), 20) << "a laminator";
        double run = ARun;
        if (Number(device, "MIN_LISTING") >= run && run > 0)
            run = Number(device, "MIN_LISTING");
        const int sides = AScheme.at(0).digitValue() + AScheme.at(2).digitValue();
        const Json::Value row = OneRow(QStringLiteral("SELECT * FROM HB_PRICE_13_LAMIN WHERE DEVICE_PAR_ID = %1 AND "
                                                      "FORMAT_PAR_ID = %2 AND LISTING <= %3 AND DELETED = FALSE "
                                                      "ORDER BY LISTING DESC")
                                           .arg(ADeviceId).arg(AFormatId).arg(run, 0, 'f', 2));
        return Kopecks(Number(row, QStringLiteral("RET_PRICE_%1").arg(sides).toLatin1().constData()) * run);
    }

    // The saved component: its colour scheme's id and name, and its retail print cost.
    bool SavedPrint(qint64 AItemId, const QString &AComponentName, qint64 AColourId, const QString &AScheme,
                    double ACost)
    {
        return Eventually(QStringLiteral("the saved component printing in \"%1\" for %2").arg(AScheme).arg(ACost),
                          [&](QString &ASeen) {
                              const Json::Value rows = ServerRows(
                                  QStringLiteral("SELECT c.COLOR_ID, c.RET_PRINT_COST, s.NAME AS SCHEME "
                                                 "FROM WO_PRODUCTION_COMP c LEFT JOIN HB_ST_COLORS s ON s.ID = c.COLOR_ID "
                                                 "WHERE c.PARENT_ID = %1 AND c.NAME = '%2' AND c.DELETED = FALSE")
                                      .arg(AItemId).arg(AComponentName));
                              ASeen = QString::fromUtf8(Json::Write(rows));
                              if (!rows.IsArray() || rows.Count() != 1)
                                  return false;
                              const Json::Value &row = rows.At(0);
                              return Integer(row, "COLOR_ID") == AColourId && Text(row, "SCHEME") == AScheme &&
                                     HoldsMoney(row, "RET_PRINT_COST", ACost);
                          });
    }

    // The colour button of caption ACaption clicked; then the item card's print cost and its
    // calculation line, the button lit alone, and the saved component.
    void PriceInColour(TUser &AUser, qint64 AItemId, const QString &AComponentName, const QString &ACaption,
                       const QString &AScheme, qint64 AColourId, double AExpected)
    {
        SCOPED_TRACE(ACaption.toStdString());
        AUser.ClickElement(kItemParams, ACaption);
        const QString what = QStringLiteral("the print of \"%1\" at %2 on the item card").arg(ACaption).arg(AExpected);
        EXPECT_TRUE(AUser.WaitFor(what, [&](QString &ASeen) {
            ASeen = PlainText(kItemCard, QStringLiteral("ret_print_cost"));
            return ShowsMoney(ASeen, AExpected);
        }));
        // The page is drawn anew when the save comes back; its buttons are lit again after it.
        EXPECT_TRUE(AUser.WaitFor(QStringLiteral("\"%1\" lit alone").arg(ACaption), [&](QString &ASeen) {
            QStringList lit;
            if (Html::THtmlPanel *page = TUser::Panel(kItemParams))
                for (const Html::THtmlElement &lamp : page->SelectAll(QStringLiteral("#full_colors .group_btn.checked")))
                    lit << lamp.Text().trimmed();
            ASeen = lit.join(u'|');
            return lit == QStringList{ACaption};
        }));
        // "› <device>, <scheme>" under the print line of the item card.
        const QString printInfo =
            AUser.Get<QString>([] { return PlainText(kItemCard, QStringLiteral("comp_print_info")); });
        if (AScheme.isEmpty())
            EXPECT_FALSE(printInfo.contains(AnyScheme())) << printInfo.toStdString();
        else
            EXPECT_TRUE(printInfo.endsWith(QStringLiteral(", ") + AScheme)) << printInfo.toStdString();
        EXPECT_TRUE(SavedPrint(AItemId, AComponentName, AColourId, AScheme, AExpected));
    }
};

// Every button of the colour row prices the leaflets' print from the price-list row of the scheme
// its caption names, and the component keeps that scheme.
TEST_F(PricingRoad, AManagerPricesSra3DigitalPrintInEachColour)
{
    const Json::Value leaflets = OneRow(QStringLiteral("SELECT * FROM HB_PRODUCTION WHERE NAME = 'Листовки A5'"));
    const Json::Value print = OneRow(
        QStringLiteral("SELECT c.* FROM HB_PRODUCTION_COMP c JOIN HB_DEVICES d ON d.ID = c.DEVICE_ID "
                       "JOIN HB_FORMATS f ON f.ID = c.PRINTFORMAT_ID "
                       "WHERE c.PARENT_ID = %1 AND d.PARENT_ID = 1 AND f.NAME STARTING WITH 'SRA3'")
            .arg(Integer(leaflets, "ID")));
    const QString component = Text(print, "NAME");
    ASSERT_FALSE(component.isEmpty()) << "the leaflets print on the digital press on SRA3";
    const qint64 quantity = Integer(leaflets, "QUANTITY");

    struct TColour {
        QString Caption;
        QString Scheme;
        qint64 Id = 0;
        double Expected = 0;
    };
    // From another scheme to each one, the one the template starts with last.
    std::vector<TColour> colours;
    for (const char *caption : {"4+4", "1+0", "1+1", "4+1", "Без печати", "4+0"}) {
        TColour colour;
        colour.Caption = QString::fromUtf8(caption);
        if (colour.Caption != u"Без печати") {
            colour.Scheme = colour.Caption;
            colour.Id = IdWhere(QStringLiteral("HB_ST_COLORS"), QStringLiteral("NAME = '%1'").arg(colour.Scheme));
            ASSERT_GT(colour.Id, 0) << colour.Scheme.toStdString();
        }
        colour.Expected = DigitalPrintCost(print, quantity, colour.Scheme);
        colours.push_back(colour);
    }
    ASSERT_FALSE(HasFailure());

    Play([&](TUser &user) {
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kManager));
        ASSERT_GT(OpenNewOrder(user), 0);
        const qint64 item = AddItemFromBaseTemplate(user, Integer(leaflets, "ID"));
        ASSERT_GT(item, 0);
        for (const TColour &colour : colours)
            PriceInColour(user, item, component, colour.Caption, colour.Scheme, colour.Id, colour.Expected);
        // Back in the order, the item list names the scheme the print kept.
        user.ClickElementById(QStringLiteral("paTOP_MENU"), QStringLiteral("hteBACK"));
        const QString kept = QStringLiteral("%1: %2 ").arg(component, colours.back().Scheme);
        EXPECT_TRUE(user.WaitFor(QStringLiteral("the item list's line \"%1\"").arg(kept), [&](QString &ASeen) {
            ASeen = ComponentLine(component);
            return ASeen.contains(kept);
        }));
    });
}

// The roll laminator on SRA3 prices a run typed in by hand from its price list, one side or two.
TEST_F(PricingRoad, AManagerLaminatesSra3LeafletsOnOneSideOrBoth)
{
    const qint64 leaflets = IdWhere(QStringLiteral("HB_PRODUCTION"), QStringLiteral("NAME = 'Листовки A5'"));
    const qint64 print = IdWhere(QStringLiteral("HB_PRODUCTION_COMP"), QStringLiteral("PARENT_ID = %1").arg(leaflets));
    const qint64 laminator = IdWhere(QStringLiteral("HB_DEVICES"), QStringLiteral("NAME = 'Ламинатор рулонный 330'"));
    const qint64 sra3 = IdWhere(QStringLiteral("HB_FORMATS"), QStringLiteral("NAME STARTING WITH 'SRA3'"));
    const qint64 film = IdWhere(QStringLiteral("HB_STORAGE"), QStringLiteral("NAME STARTING WITH 'Пленка для ламинации'"));
    const QString component = QStringLiteral("Ламинация");
    const double metres = 60;
    struct TSides {
        QString Scheme;
        QString Shown;
        qint64 Id = 0;
        double Expected = 0;
    };
    std::vector<TSides> cases = {{QStringLiteral("1+1"), QStringLiteral("1 140,60 ₽")},
                                 {QStringLiteral("1+0"), QStringLiteral("665,40 ₽")}};
    for (TSides &sides : cases) {
        sides.Id = IdWhere(QStringLiteral("HB_ST_COLORS"), QStringLiteral("NAME = '%1'").arg(sides.Scheme));
        sides.Expected = LaminationCost(laminator, sra3, metres, sides.Scheme);
        EXPECT_TRUE(ShowsMoney(sides.Shown, sides.Expected)) << sides.Scheme.toStdString() << ": " << sides.Expected;
    }
    ASSERT_FALSE(HasFailure());

    // The shop's leaflets come laminated as well: the administrator gives the template a second
    // component, on the roll laminator, on SRA3 film, one side, following the print.
    Play([&](TUser &user) {
        const qint64 laminating = IdWhere(QStringLiteral("HB_ST_WORK_TYPES"), QStringLiteral("NAME = 'Ламинация'"));
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kAdministrator));
        ASSERT_GT(AddTemplateComponent(user, {QStringLiteral("Листовки A5"), component, {}, laminating, laminator,
                                              {NameOfRow(QStringLiteral("HB_PRODUCTION_COMP"), print),
                                               NameOfRow(QStringLiteral("HB_FORMATS"), sra3), QStringLiteral("1+0")},
                                              {}, film}),
                  0);
        EXPECT_TRUE(Eventually(QStringLiteral("the laminating on the server's template"), [&](QString &ASeen) {
            const Json::Value rows = ServerRows(QStringLiteral(
                "SELECT c.COMP_TYPE_ID, c.WORK_TYPE_ID, c.DEVICE_ID, c.MATERIAL_ID, c.PRINTFORMAT_ID, s.NAME AS COLOR, "
                "c.INTERNAL_INDEX, c.PARENTCOMP_ID FROM HB_PRODUCTION_COMP c LEFT JOIN HB_ST_COLORS s ON s.ID = c.COLOR_ID "
                "WHERE c.PARENT_ID = %1 AND c.NAME = '%2'").arg(leaflets).arg(component));
            ASeen = QString::fromUtf8(Json::Write(rows));
            if (rows.Count() != 1)
                return false;
            const Json::Value &row = rows.At(0);
            return Integer(row, "COMP_TYPE_ID") == 10 && Integer(row, "WORK_TYPE_ID") == laminating &&
                   Integer(row, "DEVICE_ID") == laminator && Integer(row, "MATERIAL_ID") == film &&
                   Integer(row, "PRINTFORMAT_ID") == sra3 && Text(row, "COLOR") == u"1+0" &&
                   Integer(row, "INTERNAL_INDEX") == 2 && Integer(row, "PARENTCOMP_ID") == print;
        }));
    });
    Play([&](TUser &user) {
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kManager));
        ASSERT_GT(OpenNewOrder(user), 0);
        const qint64 item = AddItemFromBaseTemplate(user, leaflets);
        ASSERT_GT(item, 0);
        user.ClickElement(kItemParams, component);
        ASSERT_TRUE(user.WaitForElement(kItemParams, QStringLiteral("Ламинатор рулонный 330")));
        // The run by hand: "вручную", then 60 typed into the run's edit.
        user.ClickElement(kItemParams, QStringLiteral("listing_fl"));
        user.Click(QStringLiteral("edtListing"));
        user.Type(QStringLiteral("60"));
        user.Key(Qt::Key_Return);
        user.WaitUntilIdle();
        for (const TSides &sides : cases) {
            PriceInColour(user, item, component, sides.Scheme, sides.Scheme, sides.Id, sides.Expected);
            const QString shown = user.Get<QString>([] { return PlainText(kItemCard, QStringLiteral("ret_print_cost")); });
            EXPECT_EQ(shown.toStdString(), sides.Shown.toStdString());
        }
    });
}

// 750 leaflets at 12,11 ₽ typed in as the item's price: 9 082,50 ₽ on the item. Paid in cash, as a
// new order is, the order drops the kopecks: 9 082,00 ₽ on the order, the journal, the balance,
// the bill, the act and the receipt, whose lines each multiply out with a two-decimal price, the
// last one taking the kopecks.
TEST_F(PricingRoad, AManagerSells750A5LeafletsAt1211AndTheOrderItsBillAndItsReceiptAgreeToTheKopeck)
{
    const qint64 leaflets = IdWhere(QStringLiteral("HB_PRODUCTION"), QStringLiteral("NAME = 'Листовки A5'"));
    const qint64 quantity = 750;
    const double price = 12.11;
    const double itemTotal = Kopecks(quantity * price);
    ASSERT_DOUBLE_EQ(itemTotal, 9082.50);
    const double total = std::trunc(itemTotal);

    Play([&](TUser &user) {
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kManager));
        const qint64 order = OpenNewOrder(user);
        ASSERT_GT(order, 0);
        const qint64 item = AddItemFromBaseTemplate(user, leaflets);
        ASSERT_GT(item, 0);

        // The run typed into the custom run's edit, the price typed in by hand in the item's details.
        ASSERT_NO_FATAL_FAILURE(PriceItemByHand(user, quantity, QStringLiteral("12,11")));
        const QString priced = QStringLiteral("the item at %1 a piece, %2 in all").arg(price).arg(itemTotal);
        EXPECT_TRUE(user.WaitFor(priced, [&](QString &ASeen) {
            const QString unit = PlainText(kItemCard, QStringLiteral("ret_item_price"));
            const QString all = PlainText(kItemCard, QStringLiteral("ret_total_cost_full"));
            ASeen = unit + QStringLiteral(" / ") + all;
            return ShowsMoney(unit, price) && ShowsMoney(all, itemTotal);
        }));

        // The order's card: the item's row, the total and what is left to pay.
        user.ClickElementById(QStringLiteral("paTOP_MENU"), QStringLiteral("hteBACK"));
        EXPECT_TRUE(user.WaitFor(QStringLiteral("the order card at %1").arg(total), [&](QString &ASeen) {
            QStringList seen;
            bool all = true;
            for (const auto &[id, sum] : {std::pair{QStringLiteral("cost_item_%1").arg(item), itemTotal},
                                          std::pair{QStringLiteral("ret_order_total"), total},
                                          std::pair{QStringLiteral("ret_balance_sum"), total}}) {
                const QString text = PlainText(kOrderCard, id);
                seen << id + u'=' + text;
                all = all && ShowsMoney(text, sum);
            }
            ASeen = seen.join(QStringLiteral(", "));
            return all;
        }));
        // The journal's "Всего" and "Остаток".
        user.ClickElementById(QStringLiteral("paTOP_MENU"), QStringLiteral("hteBACK"));
        EXPECT_TRUE(user.WaitFor(QStringLiteral("the journal's row at %1").arg(total), [&](QString &ASeen) {
            const QString sum = JournalCell(order, QStringLiteral("RETAIL_SUM"));
            const QString balance = JournalCell(order, QStringLiteral("BALANCE_SUM"));
            ASeen = QStringLiteral("Всего %1, Остаток %2").arg(sum, balance);
            return ShowsMoney(sum, total) && ShowsMoney(balance, total);
        }));
        EXPECT_TRUE(Eventually(QStringLiteral("the saved order at %1").arg(total), [&](QString &ASeen) {
            const Json::Value row =
                OneRow(QStringLiteral("SELECT o.RETAIL_SUM, o.BALANCE_SUM, p.RET_TOTAL_COST, p.RET_ITEM_PRICE "
                                      "FROM WO_ORDERS o JOIN WO_PRODUCTION p ON p.PARENT_ID = o.ID "
                                      "WHERE o.ID = %1 AND p.ID = %2")
                           .arg(order)
                           .arg(item));
            ASeen = QString::fromUtf8(Json::Write(row));
            return HoldsMoney(row, "RETAIL_SUM", total) && HoldsMoney(row, "BALANCE_SUM", total) &&
                   HoldsMoney(row, "RET_TOTAL_COST", itemTotal) && HoldsMoney(row, "RET_ITEM_PRICE", price);
        }));

        // The bill, made by the order's "Счет".
        user.ClickElement(QStringLiteral("paTOP_MENU"), QStringLiteral("Счет"));
        qint64 bill = 0;
        EXPECT_TRUE(Eventually(QStringLiteral("the bill at %1 with its position").arg(total), [&](QString &ASeen) {
            const Json::Value rows = ServerRows(QStringLiteral(
                "SELECT d.ID, d.RETAIL_SUM, i.QUANTITY, i.ITEM_PRICE, i.TOTAL_COST FROM BK_DOCS_1_SCH d "
                "JOIN BK_DOCS_1_SCH_ITEMS i ON i.PARENT_ID = d.ID "
                "WHERE d.ORDER_ID = %1 AND d.DELETED = FALSE").arg(order));
            ASeen = QString::fromUtf8(Json::Write(rows));
            if (!rows.IsArray() || rows.Count() != 1)
                return false;
            const Json::Value &row = rows.At(0);
            bill = Integer(row, "ID");
            return HoldsMoney(row, "RETAIL_SUM", total) && HoldsMoney(row, "TOTAL_COST", total) &&
                   Integer(row, "QUANTITY") == quantity && HoldsMoney(row, "ITEM_PRICE", price);
        }));
        user.WaitUntilIdle();
        user.Shot(QStringLiteral("bill"));

        // The receipt: its line and its sum, then cancelled.
        user.ClickElement(QStringLiteral("paTOP_MENU"), QStringLiteral("Чек ККМ"));
        EXPECT_TRUE(user.WaitFor(QStringLiteral("the receipt's line and sum at %1").arg(total), [&](QString &ASeen) {
            TkvtVTAdapter *positions = TUser::Grid(QStringLiteral("vtaFISC_CHECK_POS"));
            auto *sum = qobject_cast<TkvtEdit *>(TUser::Widget(QStringLiteral("edtCHECK_SUM")));
            if (!positions || !sum) {
                ASeen = QStringLiteral("no receipt window");
                return false;
            }
            QStringList lines;
            double lineTotal = 0;
            qint64 pieces = 0;
            bool each = true;
            TreeGrid::TVirtualTreeGrid *tree = positions->Tree();
            for (TreeGrid::TTreeNode *node = tree->GetFirstVisible(); node; node = tree->GetNextVisible(node)) {
                const QString itemPrice = TUser::CellText(positions, node, QStringLiteral("RET_ITEM_PRICE"));
                const QString count = TUser::CellText(positions, node, QStringLiteral("QUANTITY"));
                const QString cost = TUser::CellText(positions, node, QStringLiteral("RET_TOTAL_COST"));
                lines << QStringLiteral("%1 x %2 = %3").arg(itemPrice, count, cost);
                lineTotal += ShownMoney(cost).value_or(0);
                pieces += count.trimmed().toLongLong();
                each = each && SameMoney(Kopecks(ShownMoney(itemPrice).value_or(-1) * count.trimmed().toDouble()),
                                         ShownMoney(cost).value_or(0));
            }
            ASeen = lines.join(QStringLiteral("; ")) + QStringLiteral("; к оплате ") + sum->Text();
            return each && pieces == quantity && SameMoney(lineTotal, total) && ShowsMoney(sum->Text(), total);
        }));
        user.Shot(QStringLiteral("receipt"));
        user.Click(QStringLiteral("btnClose"));
        EXPECT_TRUE(user.WaitFor(QStringLiteral("the receipt window closed"), [](QString &ASeen) {
            ASeen = TUser::ShownWindows().join(QStringLiteral(", "));
            return !TUser::Grid(QStringLiteral("vtaFISC_CHECK_POS"));
        }));
        EXPECT_EQ(ServerCount(QStringLiteral("SELECT COUNT(*) FROM WO_PAYMENTS WHERE PARENT_ID = %1").arg(order)), 0)
            << "a cancelled receipt pays nothing";

        // The act, made from the bill in the documents section.
        ASSERT_GT(bill, 0);
        user.ClickElement(QStringLiteral("paLEFTBAR"), QStringLiteral("ДОКУМЕНТЫ"));
        ChooseFromRowMenu(user, QStringLiteral("vtaBK_DOCS_1_SCH"), bill, QStringLiteral("Создать АКТ"));
        EXPECT_TRUE(Eventually(QStringLiteral("the act at %1 with its position").arg(total), [&](QString &ASeen) {
            const Json::Value rows = ServerRows(QStringLiteral(
                "SELECT d.RETAIL_SUM, i.QUANTITY, i.ITEM_PRICE, i.TOTAL_COST FROM BK_DOCS_2_ACT d "
                "JOIN BK_DOCS_2_ACT_ITEMS i ON i.PARENT_ID = d.ID "
                "WHERE d.PARENT_ID = %1 AND d.DELETED = FALSE").arg(bill));
            ASeen = QString::fromUtf8(Json::Write(rows));
            if (!rows.IsArray() || rows.Count() != 1)
                return false;
            const Json::Value &row = rows.At(0);
            return HoldsMoney(row, "RETAIL_SUM", total) && HoldsMoney(row, "TOTAL_COST", total) &&
                   Integer(row, "QUANTITY") == quantity && HoldsMoney(row, "ITEM_PRICE", price);
        }));
        user.WaitUntilIdle();
        user.Shot(QStringLiteral("act"));
    });
}

// A hurried "-5" typed as the run: the program says it does not take it, and the item keeps the
// run it had, on the card and on the server.
TEST_F(PricingRoad, AManagerTypesMinusFiveAsTheRunAndIsToldTheItemKeepsItsRun)
{
    const Json::Value leaflets = OneRow(QStringLiteral("SELECT * FROM HB_PRODUCTION WHERE NAME = 'Листовки A5'"));
    const qint64 quantity = Integer(leaflets, "QUANTITY");
    ASSERT_GT(quantity, 5);

    Play([&](TUser &user) {
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kManager));
        ASSERT_GT(OpenNewOrder(user), 0);
        const qint64 item = AddItemFromBaseTemplate(user, Integer(leaflets, "ID"));
        ASSERT_GT(item, 0);
        user.Click(QStringLiteral("edtQuantCustom"));
        user.Key(Qt::Key_A, Qt::ControlModifier);
        user.Type(QStringLiteral("-5"));
        user.Key(Qt::Key_Tab);
        EXPECT_TRUE(user.WaitForToast(QStringLiteral("Тираж «-5» не принят")));
        user.WaitUntilIdle();
        const QString kept = QStringLiteral(", %1 шт.").arg(quantity);
        EXPECT_TRUE(user.WaitForElementText(
            kItemCard, QStringLiteral("item_name"), [&](const QString &AText) { return AText.contains(kept); }, kept));
        EXPECT_EQ(EditText(QStringLiteral("edtQuantCustom")).toStdString(), QString::number(quantity).toStdString());
        EXPECT_TRUE(Eventually(QStringLiteral("the item's run %1 on the server").arg(quantity), [&](QString &ASeen) {
            const Json::Value row = OneRow(
                QStringLiteral("SELECT QUANTITY, QUANTITY_CUSTOM, QUANTITY_CUSTOM_FL FROM WO_PRODUCTION WHERE ID = %1").arg(item));
            ASeen = QString::fromUtf8(Json::Write(row));
            const qint64 run = Flag(row, "QUANTITY_CUSTOM_FL") ? Integer(row, "QUANTITY_CUSTOM") : Integer(row, "QUANTITY");
            return run == quantity;
        }));
        user.Shot(QStringLiteral("the run kept"));
    });
}

// The leaflets printed on the silk screen while the component's format stays SRA3, for which the
// screen's price list has no row: the card says the print has no price instead of 0,00 ₽.
TEST_F(PricingRoad, AManagerLeavesTheSilkScreenOnSra3AndTheCardSaysThePrintHasNoPrice)
{
    const qint64 leaflets = IdWhere(QStringLiteral("HB_PRODUCTION"), QStringLiteral("NAME = 'Листовки A5'"));
    const qint64 silk = IdWhere(QStringLiteral("HB_DEVICES"), QStringLiteral("PARENT_ID = 4"));
    const qint64 sra3 = IdWhere(QStringLiteral("HB_FORMATS"), QStringLiteral("NAME STARTING WITH 'SRA3'"));
    const qint64 paper = IdWhere(QStringLiteral("HB_STORAGE"), QStringLiteral("NAME STARTING WITH 'Бумага мелованная 300'"));
    const qint64 oneColour = IdWhere(QStringLiteral("HB_ST_COLORS"), QStringLiteral("NAME = '1+0'"));
    ASSERT_EQ(ServerCount(QStringLiteral("SELECT COUNT(*) FROM HB_PRICE_3_SILK WHERE DEVICE_PAR_ID = %1 AND FORMAT_PAR_ID = %2")
                              .arg(silk)
                              .arg(sra3)),
              0)
        << "the screen's price list has no row for SRA3";
    const QString component = QStringLiteral("Шелкография");

    Play([&](TUser &user) {
        ASSERT_GT(AddTemplateComponent(leaflets,
                                       QStringLiteral("NAME, COMP_TYPE_ID, WORK_TYPE_ID, DEVICE_ID, MATERIAL_ID, "
                                                      "PRINTFORMAT_ID, COLOR_ID, INTERNAL_INDEX, LAY_WIDTH, "
                                                      "LAY_HEIGHT, LAY_MARGINS"),
                                       QStringLiteral("'%1', 1, 1, %2, %3, %4, %5, 2, 148, 210, 2")
                                           .arg(component).arg(silk).arg(paper).arg(sra3).arg(oneColour),
                                       paper),
                  0);

        ASSERT_NO_FATAL_FAILURE(LogIn(user, kManager));
        ASSERT_GT(OpenNewOrder(user), 0);
        ASSERT_GT(AddItemFromBaseTemplate(user, leaflets), 0);
        user.ClickElement(kItemParams, component);
        user.WaitUntilIdle();
        EXPECT_TRUE(user.WaitFor(QStringLiteral("the silk print without a price on the item card"), [&](QString &ASeen) {
            const QString name = PlainText(kItemCard, QStringLiteral("comp_name"));
            const QString cost = PlainText(kItemCard, QStringLiteral("ret_print_cost"));
            ASeen = name + QStringLiteral(": ") + cost;
            return name == component && cost == QStringLiteral("нет цены в прайс-листе");
        }));
        user.Shot(QStringLiteral("the print without a price"));
        // The digital print beside it keeps its price.
        user.ClickElement(kItemParams, QStringLiteral("Печать"));
        EXPECT_TRUE(user.WaitFor(QStringLiteral("the digital print priced"), [&](QString &ASeen) {
            ASeen = PlainText(kItemCard, QStringLiteral("ret_print_cost"));
            return ShownMoney(ASeen).value_or(0) > 0;
        }));
    });
}

// "Курьер по городу" chosen for a new order: its delivery costs what the shop charges for it, on
// the card and in the order's total; "Самовывоз" costs nothing again.
TEST_F(PricingRoad, AManagerChoosesTheCourierAndTheOrderCarriesTheShopsDeliveryCost)
{
    const double charge = Number(OneRow(QStringLiteral("SELECT DEF_DELIVERY_COST FROM HB_COMMON_SETTINGS WHERE ID = 1")),
                                 "DEF_DELIVERY_COST");
    ASSERT_GT(charge, 0) << "the shop charges for its courier";
    const qint64 courier = IdWhere(QStringLiteral("HB_DELIVERY"), QStringLiteral("NAME = 'Курьер по городу'"));
    const qint64 pickUp = IdWhere(QStringLiteral("HB_DELIVERY"), QStringLiteral("NAME = 'Самовывоз'"));
    const QString box = QStringLiteral("cbbDELIVERY_TYPE");

    Play([&](TUser &user) {
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kManager));
        const qint64 order = OpenNewOrder(user);
        ASSERT_GT(order, 0);
        user.ClickElement(QStringLiteral("paORD_MENU"), QStringLiteral("ПАРАМЕТРЫ"));
        ASSERT_TRUE(user.WaitForWidget(box));
        for (const auto &[type, cost] : {std::pair{courier, charge}, std::pair{pickUp, 0.0}}) {
            SCOPED_TRACE(type);
            user.Click(box);
            user.ClickOn(QStringLiteral("the delivery type %1").arg(type), [&] { return AtOfferedRecord(box, type); });
            EXPECT_TRUE(user.WaitFor(QStringLiteral("the delivery at %1").arg(cost), [&](QString &ASeen) {
                ASeen = EditText(QStringLiteral("edtDELIVERY_COST"));
                return ShowsMoney(ASeen, cost);
            }));
            EXPECT_TRUE(user.WaitForElementText(kOrderCard, QStringLiteral("ret_order_total"),
                                                [&](const QString &AText) { return ShowsMoney(AText, cost); },
                                                QStringLiteral("the card's total %1").arg(cost)));
            EXPECT_TRUE(Eventually(QStringLiteral("the delivery at %1 on the server").arg(cost), [&](QString &ASeen) {
                const Json::Value row = OneRow(QStringLiteral("SELECT DELIVERY_TYPE_ID, DELIVERY_COST, RETAIL_SUM "
                                                              "FROM WO_ORDERS WHERE ID = %1").arg(order));
                ASeen = QString::fromUtf8(Json::Write(row));
                return Integer(row, "DELIVERY_TYPE_ID") == type && HoldsMoney(row, "DELIVERY_COST", cost) &&
                       HoldsMoney(row, "RETAIL_SUM", cost);
            }));
            user.WaitUntilIdle();
        }
    });
}

} // namespace
} // namespace Acceptance
