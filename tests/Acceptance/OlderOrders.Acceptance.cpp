// A manager at work on an order the shop took long ago: a change to one of its items prices
// that item anew, and the order's other items keep the prices the customer was given.

#include "Acceptance.Orders.h"
#include "Acceptance.PrintForms.h"

#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"

#include <QStringList>

namespace Acceptance {
namespace {

class OlderOrders : public TOrderScenario {
protected:
    // The item's retail total on the server.
    double SavedPrice(qint64 AItemId)
    {
        return Number(OneRow(QStringLiteral("SELECT RET_TOTAL_COST FROM WO_PRODUCTION WHERE ID = %1").arg(AItemId)),
                      "RET_TOTAL_COST");
    }

    // The item's run on the server.
    qint64 SavedRun(qint64 AItemId)
    {
        return ServerCount(QStringLiteral(
            "SELECT IIF(QUANTITY_CUSTOM_FL, QUANTITY_CUSTOM, QUANTITY) FROM WO_PRODUCTION WHERE ID = %1").arg(AItemId));
    }

    // The order card's rows of the items AItems show the sums AExpected.
    bool CardShows(TUser &AUser, const QList<qint64> &AItems, const QList<double> &AExpected)
    {
        return AUser.WaitFor(QStringLiteral("the order card's items at their prices"), [&](QString &ASeen) {
            QStringList seen;
            bool all = true;
            for (qsizetype i = 0; i < AItems.size(); ++i) {
                const QString text = PlainText(kOrderCard, QStringLiteral("cost_item_%1").arg(AItems[i]));
                seen << QStringLiteral("%1: %2 (%3)").arg(AItems[i]).arg(text, MoneyText(AExpected[i]));
                all = all && ShowsMoney(text, AExpected[i]);
            }
            ASeen = seen.join(QStringLiteral(", "));
            return all;
        });
    }
};

TEST_F(OlderOrders, ANewRunForOneItemLeavesTheOrdersOtherItemsAtTheirPrices)
{
    const QList<qint64> candidates = FirstColumnIds(ServerRows(QStringLiteral(
        "SELECT o.ID FROM WO_ORDERS o WHERE o.DELETED = FALSE AND o.BLOCK_RECALC_FL = FALSE AND "
        "(SELECT COUNT(*) FROM WO_PRODUCTION p WHERE p.PARENT_ID = o.ID) = 3 ORDER BY o.ID")));
    ASSERT_FALSE(candidates.isEmpty()) << "the shop has older orders of three items open to changes";

    Play([&](TUser &manager) {
        ASSERT_NO_FATAL_FAILURE(LogIn(manager, kManager));
        const qint64 order = FocusJournalOrderOf(manager, candidates);
        ASSERT_GT(order, 0);
        const QList<qint64> items = FirstColumnIds(ServerRows(
            QStringLiteral("SELECT ID FROM WO_PRODUCTION WHERE PARENT_ID = %1 ORDER BY ID").arg(order)));
        ASSERT_EQ(items.size(), 3);
        const qint64 changed = items[1];
        const QList<qint64> others = {items[0], items[2]};
        const QList<double> prices = {SavedPrice(others[0]), SavedPrice(others[1])};
        const qint64 run = SavedRun(changed) + 100;

        manager.DoubleClickOn(QStringLiteral("the order %1").arg(order), [order] {
            TkvtVTAdapter *journal = TUser::Grid(kJournal);
            return TUser::AtRow(journal, journal ? RowOfRecord(journal, order) : nullptr);
        });
        ASSERT_TRUE(WaitForOpenedOrder(manager));
        ASSERT_TRUE(CardShows(manager, others, prices));

        // The middle item's run typed into its custom run's edit.
        ASSERT_TRUE(OpenItem(manager, changed));
        const double before = SavedPrice(changed);
        manager.Click(QStringLiteral("edtQuantCustom"));
        manager.Key(Qt::Key_A, Qt::ControlModifier);
        manager.Type(QString::number(run));
        manager.Key(Qt::Key_Return);
        const QString shownRun = QStringLiteral(", %1 шт.").arg(run);
        ASSERT_TRUE(manager.WaitForElementText(
            kItemCard, QStringLiteral("item_name"), [&](const QString &AText) { return AText.contains(shownRun); }, shownRun));
        manager.WaitUntilIdle();
        ASSERT_TRUE(Eventually(QStringLiteral("the run %1 saved at a new price").arg(run), [&](QString &ASeen) {
            ASeen = QStringLiteral("run %1 at %2").arg(SavedRun(changed)).arg(SavedPrice(changed));
            return SavedRun(changed) == run && !SameMoney(SavedPrice(changed), before);
        }));

        // Back in the order: the changed item at its new price, the others as they were.
        manager.ClickElementById(QStringLiteral("paTOP_MENU"), QStringLiteral("hteBACK"));
        ASSERT_TRUE(WaitForOpenedOrder(manager));
        EXPECT_TRUE(CardShows(manager, {changed, others[0], others[1]}, {SavedPrice(changed), prices[0], prices[1]}));
        for (qsizetype i = 0; i < others.size(); ++i)
            EXPECT_TRUE(SameMoney(SavedPrice(others[i]), prices[i]))
                << "item " << others[i] << " saved at " << SavedPrice(others[i]) << ", was " << prices[i];
        manager.Shot(QStringLiteral("the new run"));
    });
}

} // namespace
} // namespace Acceptance
