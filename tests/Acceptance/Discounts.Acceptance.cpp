// A discount or a mark-up on an ordinary order as a manager gives it on the order card: "...", the
// kind, the percent, "Применить". The item's price moves by the percent of what it cost before,
// its unit price is cut to the shop's decimals, the order drops the kopecks as a cash order does;
// the card, the journal and the server agree. The expected sums are worked out here from the
// price typed and the shop's rounding settings on the server.

#include "Acceptance.Orders.h"

#include "Platform/Html/Html.Element.h"
#include "Platform/Html/Html.Panel.h"
#include "Platform/Json/Json.Writer.h"

#include <cmath>

namespace Acceptance {
namespace {

using Discounts = TOrderScenario;

// A unit price with more decimals than the shop's price rounding allows, raised to its next step.
double CutUp(double AUnit, int ADecimals)
{
    if (ADecimals <= 0)
        return AUnit;
    const double scale = std::pow(10.0, ADecimals);
    const double scaled = AUnit * scale;
    return std::abs(scaled - std::round(scaled)) < 1e-7 ? std::round(scaled) / scale : std::ceil(scaled) / scale;
}

// An item's total rounded half away from zero to the shop's decimals of totals (16 and more:
// every decimal kept).
double RoundTo(double AValue, int ADecimals)
{
    if (ADecimals >= 16)
        return AValue;
    const double scale = std::pow(10.0, ADecimals);
    return std::round(AValue * scale) / scale;
}

// The text of the shown element AId of the panel, "<hidden>" while it is not shown.
QString ShownText(const QString &APanel, const QString &AId)
{
    const Html::THtmlElement element = TUser::Element(TUser::Panel(APanel), AId);
    return element && element.IsShown() ? Plain(element.Text()) : QStringLiteral("<hidden>");
}

struct TDiscount {
    // The caption of the radio button of the order's details, the percent typed, the kind it stands for.
    QString Radio;
    QString Typed;
    int Type = 0;
    // What the order card then writes before the sum; empty: no such line.
    QString Line;
};

// 750 leaflets at 12,11 ₽ (9 082,50 ₽): a discount of 10 %, a mark-up of 15 %, then neither.
TEST_F(Discounts, AnOrdersDiscountOrMarkupGivenOnItsCardPricesItsItemOnTheCardTheJournalAndTheServer)
{
    const qint64 leaflets = IdWhere(QStringLiteral("HB_PRODUCTION"), QStringLiteral("NAME = 'Листовки A5'"));
    const Json::Value settings =
        OneRow(QStringLiteral("SELECT ROUND_ITEM_ID, ROUND_ORDER_ID FROM HB_COMMON_SETTINGS WHERE ID = 1"));
    const int unitDecimals = int(Integer(settings, "ROUND_ITEM_ID"));
    const int totalDecimals = int(Integer(settings, "ROUND_ORDER_ID") & 0xFF);
    const qint64 quantity = 750;
    const double base = Kopecks(quantity * 12.11);
    const std::vector<TDiscount> cases = {
        {QStringLiteral("Скидка на заказ"), QStringLiteral("10"), 1, QStringLiteral("Скидка на заказ:")},
        {QStringLiteral("Наценка на заказ"), QStringLiteral("15"), 2, QStringLiteral("Наценка на заказ:")},
        {QStringLiteral("Без скидки\\наценки"), QStringLiteral("0"), 0, QString()},
    };

    Play([&](TUser &user) {
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kManager));
        const qint64 order = OpenNewOrder(user);
        ASSERT_GT(order, 0);
        const qint64 item = AddItemFromBaseTemplate(user, leaflets);
        ASSERT_GT(item, 0);
        ASSERT_NO_FATAL_FAILURE(PriceItemByHand(user, quantity, QStringLiteral("12,11")));
        user.ClickElementById(QStringLiteral("paTOP_MENU"), QStringLiteral("hteBACK"));
        ASSERT_TRUE(user.WaitFor(QStringLiteral("the order card at %1").arg(base), [&](QString &ASeen) {
            ASeen = PlainText(kOrderCard, QStringLiteral("cost_item_%1").arg(item));
            return ShowsMoney(ASeen, base);
        }));

        for (const TDiscount &given : cases) {
            SCOPED_TRACE(given.Radio.toStdString());
            const double percent = given.Typed.toDouble();
            const double moved = Kopecks(base * percent / 100);
            const double retail = given.Type == 1 ? base - moved : given.Type == 2 ? base + moved : base;
            const double unit = CutUp(retail / double(quantity), unitDecimals);
            const double itemTotal = RoundTo(quantity * unit, totalDecimals);
            const double total = std::trunc(itemTotal);

            // The order's details: the kind, the percent, "Применить".
            user.ClickElement(kOrderCard, QStringLiteral("hteSHOW_ORDER_DETAILS"));
            user.ClickButton(given.Radio);
            user.Click(QStringLiteral("kvtedtDISC_MARKUP_VAL"));
            user.Key(Qt::Key_A, Qt::ControlModifier);
            user.Type(given.Typed);
            user.Shot(QStringLiteral("the details ") + given.Typed);
            user.ClickElement(QStringLiteral("paORDER_DET_BOTTOM"), QStringLiteral("Применить"));
            ASSERT_TRUE(user.WaitUntilIdle());

            // The discount lines write the sum with a decimal comma and no blank between thousands.
            const QString movedText = QString::number(moved, 'f', 2).replace(u'.', u',');
            // The order card: the item's sum, the order's, what is left to pay and the discount line.
            const QString line = given.Line.isEmpty() ? QStringLiteral("<hidden>")
                                                      : QStringLiteral("%1 %2 ₽").arg(given.Line, movedText);
            EXPECT_TRUE(user.WaitFor(QStringLiteral("the card at %1 for the item, %2 for the order, \"%3\"")
                                         .arg(itemTotal).arg(total).arg(line),
                                     [&](QString &ASeen) {
                                         const QString itemShown = PlainText(kOrderCard, QStringLiteral("cost_item_%1").arg(item));
                                         const QString orderShown = PlainText(kOrderCard, QStringLiteral("ret_order_total"));
                                         const QString balance = PlainText(kOrderCard, QStringLiteral("ret_balance_sum"));
                                         const QString discount = ShownText(kOrderCard, QStringLiteral("discount_info_title"));
                                         ASeen = QStringLiteral("%1 / %2 / %3 / %4").arg(itemShown, orderShown, balance, discount);
                                         return ShowsMoney(itemShown, itemTotal) && ShowsMoney(orderShown, total) &&
                                                ShowsMoney(balance, total) && discount == line;
                                     }));
            // The server: the order's kind and percent, spread to its item, and the sums.
            EXPECT_TRUE(Eventually(QStringLiteral("the saved order at %1").arg(total), [&](QString &ASeen) {
                const Json::Value row = OneRow(
                    QStringLiteral("SELECT o.ORD_DISC_MARKUP_TYPE_ID, o.ORD_DISC_MARKUP_PERCENT, o.RETAIL_SUM, o.BALANCE_SUM, "
                                   "p.DISC_MARKUP_TYPE_ID, p.DISC_MARKUP_PERCENT, p.RET_TOTAL_COST, p.RET_ITEM_PRICE "
                                   "FROM WO_ORDERS o JOIN WO_PRODUCTION p ON p.PARENT_ID = o.ID WHERE o.ID = %1 AND p.ID = %2")
                        .arg(order).arg(item));
                ASeen = QString::fromUtf8(Json::Write(row));
                return Integer(row, "ORD_DISC_MARKUP_TYPE_ID") == given.Type &&
                       HoldsMoney(row, "ORD_DISC_MARKUP_PERCENT", percent) && Integer(row, "DISC_MARKUP_TYPE_ID") == given.Type &&
                       HoldsMoney(row, "DISC_MARKUP_PERCENT", percent) && HoldsMoney(row, "RETAIL_SUM", total) &&
                       HoldsMoney(row, "BALANCE_SUM", total) && HoldsMoney(row, "RET_TOTAL_COST", itemTotal) &&
                       HoldsMoney(row, "RET_ITEM_PRICE", unit);
            }));

            // The item's own card: its price and sum, and what the order's discount took off it.
            ASSERT_TRUE(OpenItem(user, item));
            const QString itemLine =
                given.Type == 1   ? QStringLiteral("Скидка на изделие\\услугу: %1 ₽").arg(movedText)
                : given.Type == 2 ? QStringLiteral("Наценка на изделие\\услугу: %1 ₽").arg(movedText)
                                  : QStringLiteral("<hidden>");
            EXPECT_TRUE(user.WaitFor(QStringLiteral("the item card at %1 a piece, %2 in all, \"%3\"").arg(unit).arg(itemTotal).arg(itemLine),
                                     [&](QString &ASeen) {
                                         const QString unitShown = PlainText(kItemCard, QStringLiteral("ret_item_price"));
                                         const QString all = PlainText(kItemCard, QStringLiteral("ret_total_cost_full"));
                                         const QString discount = ShownText(kItemCard, QStringLiteral("discount_info_title"));
                                         ASeen = QStringLiteral("%1 / %2 / %3").arg(unitShown, all, discount);
                                         return ShowsMoney(unitShown, unit) && ShowsMoney(all, itemTotal) && discount == itemLine;
                                     }));
            user.Shot(QStringLiteral("the item ") + given.Typed);

            // The journal's "Всего" and "Остаток", then the order again.
            user.ClickElementById(QStringLiteral("paTOP_MENU"), QStringLiteral("hteBACK"));
            user.ClickElementById(QStringLiteral("paTOP_MENU"), QStringLiteral("hteBACK"));
            EXPECT_TRUE(user.WaitFor(QStringLiteral("the journal's row at %1").arg(total), [&](QString &ASeen) {
                const QString sum = JournalCell(order, QStringLiteral("RETAIL_SUM"));
                const QString balance = JournalCell(order, QStringLiteral("BALANCE_SUM"));
                ASeen = QStringLiteral("Всего %1, Остаток %2").arg(sum, balance);
                return ShowsMoney(sum, total) && ShowsMoney(balance, total);
            }));
            ASSERT_TRUE(OpenOrderFromJournal(user, order, kDefaultWaitMs));
            ASSERT_TRUE(user.WaitUntilIdle());
        }
    });
}

} // namespace
} // namespace Acceptance
