// The shop's other devices as a manager prices them in the order editor: the thermo-press, the
// risograph, the laser engraver, the plotter of the stickers and a post-press work, each seen on
// the item card's lines and on the additional-work card. The expected figures are worked out here
// from the price-list rows on the server, never by the program's own calculation.

#include "Acceptance.Orders.h"

#include "Platform/Html/Html.Element.h"
#include "Platform/Html/Html.Panel.h"

#include <QLocale>
#include <QStringList>

#include <cmath>

namespace Acceptance {
namespace {

const QString kWorkInfo = QStringLiteral("paCALC_INFO2");

// The cells of the retail block of the additional-work card, as its reader reads them.
QStringList RetailCells()
{
    QStringList cells;
    if (Html::THtmlPanel *info = TUser::Panel(kWorkInfo))
        for (const Html::THtmlElement &cell : info->SelectAll(QStringLiteral(".calc")))
            if (!cell.HasClass(QStringLiteral("first")))
                cells << Plain(cell.Text());
    return cells;
}

class DevicesRoad : public TOrderScenario {
protected:
    // The component's tab on the parameter page; then its name on the item card.
    void SelectComponent(TUser &AUser, const QString &AName)
    {
        AUser.ClickElement(kItemParams, AName);
        AUser.WaitUntilIdle();
        EXPECT_TRUE(AUser.WaitForElementText(
            kItemCard, QStringLiteral("comp_name"), [&](const QString &AText) { return AText.trimmed() == AName; },
            QStringLiteral("the component \"%1\" on the item card").arg(AName)));
    }

    // "вручную" beside the run, then ARun typed into the run's edit.
    void TypeRun(TUser &AUser, const QString &ARun)
    {
        AUser.ClickElement(kItemParams, QStringLiteral("listing_fl"));
        AUser.Click(QStringLiteral("edtListing"));
        AUser.Type(ARun);
        AUser.Key(Qt::Key_Return);
        AUser.WaitUntilIdle();
    }

    // The sheets a sheet component of the template prints for AQuantity pieces, laid out turned
    // when that fits more.
    double SheetRun(const Json::Value &AComp, qint64 AQuantity)
    {
        const qint64 onSheet = PiecesOnSheet(AComp, true);
        return onSheet > 0 ? std::ceil(double(AQuantity) / double(onSheet)) : 0;
    }

    // The price-list row of a device's table whose break ABreak is the largest not above AValue.
    Json::Value BreakRow(const QString &ATable, qint64 ADevice, const QString &AMore, const QString &ABreak,
                         double AValue)
    {
        return OneRow(QStringLiteral("SELECT * FROM %1 WHERE DEVICE_PAR_ID = %2 %3 AND %4 <= %5 AND DELETED = FALSE "
                                     "ORDER BY %4 DESC")
                          .arg(ATable)
                          .arg(ADevice)
                          .arg(AMore, ABreak)
                          .arg(AValue, 0, 'f', 2));
    }
};

// Mugs pressed after their sublimation print: the press's 10 metres typed in are priced from its
// price list, and the card's thermo-transfer line holds that sum under the press's name.
TEST_F(DevicesRoad, AManagerPressesTenMetresOfMugsAndTheCardShowsThePressLine)
{
    const qint64 mugs = IdWhere(QStringLiteral("HB_PRODUCTION"), QStringLiteral("NAME = 'Кружка с печатью'"));
    const qint64 print = IdWhere(QStringLiteral("HB_PRODUCTION_COMP"),
                                 QStringLiteral("PARENT_ID = %1 AND NAME = 'Сублимация'").arg(mugs));
    const Json::Value press = OneRow(QStringLiteral("SELECT * FROM HB_DEVICES WHERE PARENT_ID = 19"));
    const qint64 pressId = Integer(press, "ID");
    const QString component = QStringLiteral("Перенос на кружку");
    const double metres = 10;
    const Json::Value row = BreakRow(QStringLiteral("HB_PRICE_14_TPRESS"), pressId, QString(),
                                     QStringLiteral("LISTING"), std::max(metres, Number(press, "MIN_LISTING")));
    const double unit = Number(row, "RET_PRICE_1");
    const double expected = Kopecks(unit * metres);
    ASSERT_GT(expected, 0);
    ASSERT_FALSE(HasFailure());

    // The shop presses its mugs: the administrator gives the template a component on the
    // thermo-press, following the print.
    Play([&](TUser &user) {
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kAdministrator));
        ASSERT_GT(AddTemplateComponent(user, {QStringLiteral("Кружка с печатью"), QStringLiteral("Термопресс"), component,
                                              15, pressId, {NameOfRow(QStringLiteral("HB_PRODUCTION_COMP"), print)}}),
                  0);
    });
    Play([&](TUser &user) {
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kManager));
        ASSERT_GT(OpenNewOrder(user), 0);
        ASSERT_GT(AddItemFromBaseTemplate(user, mugs), 0);
        SelectComponent(user, component);
        TypeRun(user, QStringLiteral("10"));
        user.Shot(QStringLiteral("press"));
        const QString what = QStringLiteral("\"Термоперенос:\" at %1 on the item card").arg(expected);
        EXPECT_TRUE(user.WaitFor(what, [&](QString &ASeen) {
            const QString title = PlainText(kItemCard, QStringLiteral("ret_print_title"));
            const QString cost = PlainText(kItemCard, QStringLiteral("ret_print_cost"));
            const QString info = PlainText(kItemCard, QStringLiteral("comp_print_info"));
            ASeen = title + u' ' + cost + QStringLiteral(" / ") + info;
            return title == u"Термоперенос:" && cost == MoneyText(expected) + QStringLiteral(" ₽") &&
                   info.startsWith(QStringLiteral("› ") + Text(press, "NAME"));
        }));
        user.Shot(QStringLiteral("press priced"));
    });
}

// Leaflets on the risograph, the face and the back chosen in turn: after each button the card's
// print line names the scheme the two sides make and prices it from the black and the colour
// prices of the run's break, as many of each as the sides print.
TEST_F(DevicesRoad, AManagerPrintsRisoLeafletsInEachPairOfFaceAndBack)
{
    const Json::Value riso = OneRow(QStringLiteral("SELECT * FROM HB_DEVICES WHERE PARENT_ID = 7"));
    const qint64 risoId = Integer(riso, "ID");
    const qint64 paper =
        IdWhere(QStringLiteral("HB_STORAGE"), QStringLiteral("NAME STARTING WITH 'Бумага мелованная 130'"));
    const qint64 leaflets = IdWhere(QStringLiteral("HB_PRODUCTION"), QStringLiteral("NAME = 'Листовки A5'"));
    const qint64 quantity =
        Integer(OneRow(QStringLiteral("SELECT QUANTITY FROM HB_PRODUCTION WHERE ID = %1").arg(leaflets)), "QUANTITY");
    const QString component = QStringLiteral("Ризография");
    // From black on the face alone (the template's scheme): the button clicked, the scheme of the
    // sides then lit, and its black and colour sides.
    struct TSides {
        const char *Button;
        qint64 Scheme;
        int Black;
        int Colour;
        QString Name = {};
        double Expected = 0;
    };
    std::vector<TSides> steps = {{"riso_colors_0001", 274, 1, 1},
                                 {"riso_colors_0010", 276, 2, 0},
                                 {"riso_colors_0100", 268, 1, 1},
                                 {"riso_colors_0001", 266, 0, 2},
                                 {"riso_colors_0001", 264, 0, 1}};
    for (TSides &step : steps) {
        step.Name =
            Text(OneRow(QStringLiteral("SELECT NAME FROM HB_ST_COLORS WHERE ID = %1").arg(step.Scheme)), "NAME");
        ASSERT_FALSE(step.Name.isEmpty()) << step.Scheme;
    }

    Play([&](TUser &user) {
        const qint64 added = AddTemplateComponent(
            leaflets,
            QStringLiteral("NAME, COMP_TYPE_ID, WORK_TYPE_ID, DEVICE_ID, MATERIAL_ID, PRINTFORMAT_ID, COLOR_ID, "
                           "INTERNAL_INDEX, LAY_WIDTH, LAY_HEIGHT, LAY_MARGINS"),
            QStringLiteral("'%1', 4, 1, %2, %3, 62, 272, 2, 148, 210, 2").arg(component).arg(risoId).arg(paper), paper);
        ASSERT_GT(added, 0);
        const Json::Value comp = OneRow(QStringLiteral("SELECT * FROM HB_PRODUCTION_COMP WHERE ID = %1").arg(added));
        const double run = std::max(SheetRun(comp, quantity), Number(riso, "MIN_LISTING"));
        ASSERT_GT(run, 0);
        const Json::Value row = BreakRow(QStringLiteral("HB_PRICE_6_RISO"), risoId,
                                         QStringLiteral("AND FORMAT_PAR_ID = 62"), QStringLiteral("LISTING"), run);
        for (TSides &step : steps)
            step.Expected = Kopecks(
                (step.Black * Number(row, "RET_PRICE_BW") + step.Colour * Number(row, "RET_PRICE_COLOR")) * run);
        ASSERT_FALSE(HasFailure());

        ASSERT_NO_FATAL_FAILURE(LogIn(user, kManager));
        ASSERT_GT(OpenNewOrder(user), 0);
        ASSERT_GT(AddItemFromBaseTemplate(user, leaflets), 0);
        SelectComponent(user, component);
        for (const TSides &step : steps) {
            SCOPED_TRACE(step.Name.toStdString());
            user.ClickElementById(kItemParams, QString::fromLatin1(step.Button));
            const QString what =
                QStringLiteral("the riso print \"%1\" at %2 on the item card").arg(step.Name).arg(step.Expected);
            EXPECT_TRUE(user.WaitFor(what, [&](QString &ASeen) {
                const QString cost = PlainText(kItemCard, QStringLiteral("ret_print_cost"));
                const QString info = PlainText(kItemCard, QStringLiteral("comp_print_info"));
                ASeen = cost + QStringLiteral(" / ") + info;
                return ShowsMoney(cost, step.Expected) &&
                       info == QStringLiteral("› %1, %2").arg(Text(riso, "NAME"), step.Name);
            }));
            user.WaitUntilIdle();
        }
        user.Shot(QStringLiteral("riso"));
        // Back in the order, the item list's line names the last scheme too.
        user.ClickElementById(QStringLiteral("paTOP_MENU"), QStringLiteral("hteBACK"));
        EXPECT_TRUE(user.WaitFor(QStringLiteral("the item list's line of the riso print"), [&](QString &ASeen) {
            ASeen = ComponentLine(component);
            return ASeen.startsWith(QStringLiteral("• %1: %2 на ").arg(component, steps.back().Name));
        }));
    });
}

// The acrylic plate engraved: its material is counted in square centimetres of acrylic, the
// area the pieces take, as the engraving's area is.
TEST_F(DevicesRoad, AManagerEngravesAcrylicPlatesAndTheCardCountsTheAcrylicInSquareCentimetres)
{
    const qint64 plates = IdWhere(QStringLiteral("HB_PRODUCTION"), QStringLiteral("NAME = 'Табличка из акрила'"));
    const Json::Value plate = OneRow(QStringLiteral("SELECT * FROM HB_PRODUCTION WHERE ID = %1").arg(plates));
    const Json::Value comp =
        OneRow(QStringLiteral("SELECT * FROM HB_PRODUCTION_COMP WHERE PARENT_ID = %1").arg(plates));
    const Json::Value acrylic =
        OneRow(QStringLiteral("SELECT * FROM HB_STORAGE WHERE ID = %1").arg(Integer(comp, "MATERIAL_ID")));
    const Json::Value unitsRow =
        OneRow(QStringLiteral("SELECT * FROM HB_ST_UNITS WHERE ID = %1").arg(Integer(acrylic, "UNITS_ID")));
    ASSERT_EQ(Integer(acrylic, "UNITS_ID"), 4) << "acrylic is kept in square centimetres";
    const double M = Number(comp, "LAY_MARGINS");
    const double squareCm =
        (Number(comp, "LAY_WIDTH") + 2 * M) * (Number(comp, "LAY_HEIGHT") + 2 * M) * Number(plate, "QUANTITY") / 100;
    const double retail = Kopecks(Number(acrylic, "RET_PRICE") * squareCm);
    const QString name = Text(comp, "NAME");
    ASSERT_FALSE(HasFailure());

    Play([&](TUser &user) {
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kManager));
        ASSERT_GT(OpenNewOrder(user), 0);
        // The shop's own plates, found by their name among the templates.
        ASSERT_GT(AddItemFromBaseTemplate(user, plates, QStringLiteral("Таблич")), 0);
        SelectComponent(user, name);
        const QString amount = QLocale(QLocale::Russian).toString(squareCm, 'g', 15).remove(QChar(0x00A0));
        const QString line = QStringLiteral("%1: %2 кв. см.").arg(Text(acrylic, "NAME"), amount);
        EXPECT_TRUE(user.WaitFor(QStringLiteral("\"%1\" and the acrylic at %2").arg(line).arg(retail),
                                 [&](QString &ASeen) {
                                     const QString shown = PlainText(kItemCard, QStringLiteral("comp_info_4_m"));
                                     const QString cost = PlainText(kItemCard, QStringLiteral("ret_mat_cost"));
                                     ASeen = shown + QStringLiteral(" / ") + cost;
                                     return shown == line && ShowsMoney(cost, retail);
                                 }))
            << "units of the handbook: " << Text(unitsRow, "NAME").toStdString();
        user.Shot(QStringLiteral("engraving"));
    });
}

// The stickers are printed on film and cut out of the same film: the film is charged once, on
// the print, and the cut charges no material.
TEST_F(DevicesRoad, AManagerPricesContourCutStickersAndTheFilmIsChargedOnce)
{
    const qint64 stickers =
        IdWhere(QStringLiteral("HB_PRODUCTION"), QStringLiteral("NAME = 'Наклейки с контурной резкой'"));
    const Json::Value cut = OneRow(
        QStringLiteral("SELECT * FROM HB_PRODUCTION_COMP WHERE PARENT_ID = %1 AND COMP_TYPE_ID = 7").arg(stickers));
    const Json::Value print = OneRow(
        QStringLiteral("SELECT * FROM HB_PRODUCTION_COMP WHERE PARENT_ID = %1 AND COMP_TYPE_ID <> 7").arg(stickers));
    ASSERT_FALSE(HasFailure());

    Play([&](TUser &user) {
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kManager));
        ASSERT_GT(OpenNewOrder(user), 0);
        const qint64 item = AddItemFromBaseTemplate(user, stickers);
        ASSERT_GT(item, 0);
        SelectComponent(user, Text(cut, "NAME"));
        EXPECT_TRUE(user.WaitFor(QStringLiteral("the cut's material line at 0,00 ₽"), [&](QString &ASeen) {
            ASeen = PlainText(kItemCard, QStringLiteral("ret_mat_cost"));
            return ASeen == QStringLiteral("0,00 ₽");
        }));
        user.Shot(QStringLiteral("cut"));
        SelectComponent(user, Text(print, "NAME"));
        EXPECT_TRUE(user.WaitFor(QStringLiteral("the print's film charged"), [&](QString &ASeen) {
            ASeen = PlainText(kItemCard, QStringLiteral("ret_mat_cost"));
            return ShownMoney(ASeen).value_or(0) > 0;
        }));
        // On the server as well: one component of the item pays for material.
        EXPECT_TRUE(Eventually(QStringLiteral("one component of the item charging material"), [&](QString &ASeen) {
            const qint64 paying =
                ServerCount(QStringLiteral("SELECT COUNT(*) FROM WO_PRODUCTION_COMP WHERE PARENT_ID = %1 "
                                           "AND RET_MAT_COST > 0 AND DELETED = FALSE")
                                .arg(item));
            ASeen = QStringLiteral("%1 components").arg(paying);
            return paying == 1;
        }));
    });
}

// The business cards' guillotine cut, opened from its button: the additional-work card breaks the
// retail sum down into the cut sheets, the price of one and the sum.
TEST_F(DevicesRoad, AManagerOpensTheGuillotineCutOfBusinessCardsAndSeesSheetsTimesPrice)
{
    const qint64 cards = IdWhere(QStringLiteral("HB_PRODUCTION"), QStringLiteral("NAME = 'Визитки'"));
    const Json::Value card = OneRow(QStringLiteral("SELECT * FROM HB_PRODUCTION WHERE ID = %1").arg(cards));
    const Json::Value comp = OneRow(QStringLiteral("SELECT * FROM HB_PRODUCTION_COMP WHERE PARENT_ID = %1").arg(cards));
    const Json::Value work = OneRow(QStringLiteral("SELECT * FROM HB_ADDWORKS WHERE NAME = 'Резка на гильотине'"));
    ASSERT_EQ(Integer(work, "ALG_ID"), 2) << "priced by the sheets";
    const double sheets = SheetRun(comp, Integer(card, "QUANTITY"));
    ASSERT_GT(sheets, 0);
    // The price row of the sheets' break, the smallest when the sheets are below every break;
    // the work's minimum sum holds.
    const Json::Value rows = ServerRows(QStringLiteral("SELECT * FROM HB_ADDWORKS_PRICE WHERE PARENT_ID = %1 AND "
                                                       "LISTING <= %2 ORDER BY LISTING DESC")
                                            .arg(Integer(work, "ID"))
                                            .arg(sheets, 0, 'f', 2));
    const Json::Value row = rows.IsArray() && rows.Count() > 0
                                ? rows.At(0)
                                : OneRow(QStringLiteral("SELECT * FROM HB_ADDWORKS_PRICE WHERE PARENT_ID = %1 "
                                                        "ORDER BY LISTING")
                                             .arg(Integer(work, "ID")));
    const double sum = Kopecks(std::max(Number(row, "RET_PRICE") * sheets, Number(work, "MIN_SUM")));
    const double price = sum / sheets;
    const QStringList expected = {QLocale(QLocale::Russian).toString(sheets, 'g', 15),
                                  QStringLiteral("х"),
                                  MoneyText(price),
                                  QStringLiteral("="),
                                  MoneyText(sum),
                                  QStringLiteral("₽")};
    ASSERT_FALSE(HasFailure());

    Play([&](TUser &user) {
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kManager));
        ASSERT_GT(OpenNewOrder(user), 0);
        ASSERT_GT(AddItemFromBaseTemplate(user, cards), 0);
        user.ClickElement(kItemParams, Text(work, "NAME"));
        EXPECT_TRUE(
            user.WaitFor(QStringLiteral("\"%1\" on the work's card").arg(expected.join(u' ')), [&](QString &ASeen) {
                const QStringList cells = RetailCells();
                ASeen = cells.join(u' ');
                return cells == expected;
            }));
        user.Shot(QStringLiteral("guillotine"));
    });
}

// The business cards engraved on paper: the paper is kept in sheets, so the card counts the sheets
// the cards are laid out on and charges them at the paper's price, not the cards' square
// centimetres at the price of a sheet.
TEST_F(DevicesRoad, AManagerEngravesBusinessCardsOnPaperAndTheCardCountsThePaperInSheets)
{
    const qint64 cards = IdWhere(QStringLiteral("HB_PRODUCTION"), QStringLiteral("NAME = 'Визитки'"));
    const qint64 quantity =
        Integer(OneRow(QStringLiteral("SELECT QUANTITY FROM HB_PRODUCTION WHERE ID = %1").arg(cards)), "QUANTITY");
    const qint64 engraver = IdWhere(QStringLiteral("HB_DEVICES"), QStringLiteral("PARENT_ID = 12"));
    ASSERT_FALSE(HasFailure());

    // The shop engraves its business cards: the administrator gives their print the engraver.
    Play([&](TUser &user) {
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kAdministrator));
        PickTheBusinessCards(user);
        const QString device = QStringLiteral("cbbDEVICE_ID");
        user.Click(device);
        user.ClickOn(QStringLiteral("the engraver"), [&] { return AtOfferedRecord(device, engraver); });
        user.WaitUntilIdle();
        user.ClickButton(QStringLiteral("Сохранить"));
        ASSERT_TRUE(Eventually(QStringLiteral("the business cards on the engraver"), [&](QString &ASeen) {
            const Json::Value rows = ServerRows(
                QStringLiteral("SELECT DEVICE_ID FROM HB_PRODUCTION_COMP WHERE PARENT_ID = %1").arg(cards));
            ASeen = QString::fromUtf8(Json::Write(rows));
            return rows.Count() == 1 && Integer(rows.At(0), "DEVICE_ID") == engraver;
        }));
    });
    Play([&](TUser &user) {
        const Json::Value comp =
            OneRow(QStringLiteral("SELECT * FROM HB_PRODUCTION_COMP WHERE PARENT_ID = %1").arg(cards));
        const Json::Value paper =
            OneRow(QStringLiteral("SELECT * FROM HB_STORAGE WHERE ID = %1").arg(Integer(comp, "MATERIAL_ID")));
        ASSERT_EQ(Integer(paper, "UNITS_ID"), 1) << "paper is kept in sheets";
        const double sheets = SheetRun(comp, quantity);
        ASSERT_GT(sheets, 0);
        const QString line = QStringLiteral("%1: %2 лст.").arg(Text(paper, "NAME")).arg(sheets);
        const double retail = Kopecks(Number(paper, "RET_PRICE") * sheets);
        ASSERT_FALSE(HasFailure());

        ASSERT_NO_FATAL_FAILURE(LogIn(user, kManager));
        ASSERT_GT(OpenNewOrder(user), 0);
        ASSERT_GT(AddItemFromBaseTemplate(user, cards), 0);
        EXPECT_TRUE(
            user.WaitFor(QStringLiteral("\"%1\" and the paper at %2").arg(line).arg(retail), [&](QString &ASeen) {
                const QString shown = PlainText(kItemCard, QStringLiteral("comp_info_4_m"));
                const QString cost = PlainText(kItemCard, QStringLiteral("ret_mat_cost"));
                ASeen = shown + QStringLiteral(" / ") + cost;
                return shown == line && ShowsMoney(cost, retail);
            }));
        user.Shot(QStringLiteral("engraved cards"));
    });
}

} // namespace
} // namespace Acceptance
