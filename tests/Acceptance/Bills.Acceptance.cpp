// Bills as a manager makes them from the orders journal: what the order asks to be paid is
// what its bill asks.

#include "Acceptance.Orders.h"

#include "Platform/Json/Json.Value.h"
#include "Platform/Json/Json.Writer.h"

namespace Acceptance {
namespace {

using BillsRoad = TScenario;

// An order of the journal with a paid delivery and no bill yet: its "Счет" makes a bill whose
// positions are the items and then the delivery, and whose sum is theirs.
TEST_F(BillsRoad, AManagerBillsAnOrderWithPaidDeliveryAndTheBillAsksForTheDeliveryToo)
{
    // The condition is added to the billable orders' statement, so each candidate has a delivery
    // cost above zero and its bill must end with a delivery position.
    const QList<qint64> billable = FirstColumnIds(ServerRows(BillableOrdersStatement(QStringLiteral("o.DELIVERY_COST > 0"))));
    ASSERT_FALSE(billable.isEmpty()) << "the demo shop has orders with paid delivery";

    Play([&](TUser &user) {
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kManager));
        // The order has to be in the journal as the user sees it, because its row is clicked
        // below; an id known only to the server might not be on the page.
        const qint64 order = user.Get<qint64>([&] { return FirstJournalOrderOf(billable); });
        ASSERT_GT(order, 0) << "an order with paid delivery on the journal's first page";
        // Deleted items are left out of both the count and the sum. The subqueries hang on the
        // order's own row, so one row comes back even for an order without items.
        const Json::Value sums = ServerRows(
            QStringLiteral("SELECT o.DELIVERY_COST, (SELECT COUNT(*) FROM WO_PRODUCTION p WHERE p.PARENT_ID = o.ID AND "
                           "p.DELETED = FALSE) AS ITEMS, (SELECT SUM(p.RET_TOTAL_COST) FROM WO_PRODUCTION p WHERE "
                           "p.PARENT_ID = o.ID AND p.DELETED = FALSE) AS ITEMS_SUM FROM WO_ORDERS o WHERE o.ID = %1")
                .arg(order));
        ASSERT_EQ(sums.Count(), 1);
        const double delivery = Number(sums.At(0), "DELIVERY_COST");
        const qint64 items = qint64(Number(sums.At(0), "ITEMS"));
        // The expected total is built from the items and the delivery, not read from the order.
        // Items of 1000 and 500 with a delivery of 300 give ITEMS 2 and a total of 1800, so the
        // bill needs three rows.
        const double total = Number(sums.At(0), "ITEMS_SUM") + delivery;

        user.ClickCell(QStringLiteral("vtaWO_ORDERS"), QStringLiteral("ORDER_SHORT"), QString::number(order));
        user.ClickElement(QStringLiteral("paTOP_MENU"), QStringLiteral("Счет"));
        EXPECT_TRUE(Eventually(QStringLiteral("the bill with %1 items, then the delivery at %2, for %3")
                                   .arg(items).arg(delivery).arg(total),
                               [&](QString &ASeen) {
                                   // The join repeats the bill's RETAIL_SUM on each position.
                                   // Sorting by the position's ID makes "the last row" the one
                                   // added last, where the delivery is expected.
                                   const Json::Value rows = ServerRows(
                                       QStringLiteral("SELECT d.RETAIL_SUM, i.NAME, i.QUANTITY, i.ITEM_PRICE, i.TOTAL_COST "
                                                      "FROM BK_DOCS_1_SCH d JOIN BK_DOCS_1_SCH_ITEMS i ON i.PARENT_ID = d.ID "
                                                      "WHERE d.ORDER_ID = %1 AND d.DELETED = FALSE ORDER BY i.ID")
                                           .arg(order));
                                   ASeen = QString::fromUtf8(Json::Write(rows));
                                   // The count is exact: no bill yet, a bill without its delivery
                                   // and a second bill of the same order all fail it. Passing it
                                   // also means there is at least one row, so taking the last is
                                   // valid.
                                   if (!rows.IsArray() || rows.Count() != items + 1)
                                       return false;
                                   const Json::Value &last = rows.At(rows.Count() - 1);
                                   // Sums are doubles, so they are compared as money rather than
                                   // with ==.
                                   return Text(last, "NAME") == u"Доставка" && Number(last, "QUANTITY") == 1 &&
                                          SameMoney(Number(last, "ITEM_PRICE"), delivery) &&
                                          SameMoney(Number(last, "TOTAL_COST"), delivery) &&
                                          SameMoney(Number(last, "RETAIL_SUM"), total);
                               }));
        user.WaitUntilIdle();
        user.Shot(QStringLiteral("bill"));
    });
}

} // namespace
} // namespace Acceptance
