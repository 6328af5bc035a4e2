// Two people on one order, each in a client of their own: one works in an item's page while the
// other deletes that item. Whichever of the two saves reaches the server first, the order's
// totals end up as the sum of the items that remain plus delivery, on the server and on both
// screens, and the page of the deleted item does not stay open to change another item.

#include "Acceptance.Orders.h"

#include "Platform/Html/Html.Element.h"
#include "Platform/Html/Html.ListView.h"
#include "Platform/Html/Html.Panel.h"
#include "Platform/Json/Json.Writer.h"

#include <cmath>

namespace Acceptance {
namespace {

// A change comes to the other client within one slow polling cycle; what follows it, within a
// few quick ones.
constexpr int kSettleMs = kSlowCycleMs + 30000;

class SharedOrder : public TOrderScenario {
protected:
    // The order as the server holds it, with what its items and delivery add up to: the sum
    // written as the calculation writes it (whole roubles for cash, card and mixed payments).
    struct TSavedOrder {
        double Retail = 0, Balance = 0, Paid = 0, Expected = 0;
        QString Seen;
    };
    TSavedOrder Saved(qint64 AOrderId)
    {
        const Json::Value row = OneRow(QStringLiteral(
            "SELECT o.RETAIL_SUM, o.BALANCE_SUM, o.PAYMENT_SUM, o.PAYMENT_TYPE_ID, COALESCE(o.DELIVERY_COST, 0) AS DELIVERY, "
            "(SELECT COALESCE(SUM(p.RET_TOTAL_COST), 0) FROM WO_PRODUCTION p WHERE p.PARENT_ID = o.ID) AS ITEMS "
            "FROM WO_ORDERS o WHERE o.ID = %1").arg(AOrderId));
        TSavedOrder saved;
        saved.Retail = Number(row, "RETAIL_SUM");
        saved.Balance = Number(row, "BALANCE_SUM");
        saved.Paid = Number(row, "PAYMENT_SUM");
        saved.Expected = Kopecks(Number(row, "ITEMS") + Number(row, "DELIVERY"));
        const qint64 type = Integer(row, "PAYMENT_TYPE_ID");
        if (type == 0 || type == 1 || type == 3)
            saved.Expected = std::trunc(saved.Expected);
        saved.Seen = QString::fromUtf8(Json::Write(row));
        return saved;
    }

    // The item's run on the server.
    qint64 Run(qint64 AItemId)
    {
        return ServerCount(QStringLiteral(
            "SELECT IIF(QUANTITY_CUSTOM_FL, QUANTITY_CUSTOM, QUANTITY) FROM WO_PRODUCTION WHERE ID = %1").arg(AItemId));
    }

    // How many times the server's change log has the order's row written.
    qint64 OrderWrites(qint64 AOrderId)
    {
        return ServerCount(
            QStringLiteral("SELECT COUNT(*) FROM LOG_SQL WHERE TABLEID = 'WO_ORDERS' AND FINDEX = %1").arg(AOrderId));
    }

    // The server's order, once its items and delivery and it agree; its total then.
    bool ServerTotalsAgree(qint64 AOrderId, double &ATotal)
    {
        return Eventually(QStringLiteral("order %1's total and balance as its items and delivery give them").arg(AOrderId),
                          [&](QString &ASeen) {
                              const TSavedOrder saved = Saved(AOrderId);
                              ASeen = saved.Seen;
                              ATotal = saved.Expected;
                              return SameMoney(saved.Retail, saved.Expected) &&
                                     SameMoney(saved.Balance, saved.Expected - saved.Paid);
                          }, kSettleMs);
    }

    // The order card shows ВСЕГО and Остаток of the server's order.
    bool CardShowsTotals(TUser &AUser, qint64 AOrderId)
    {
        return AUser.WaitFor(QStringLiteral("the order card with the server's total and balance"), [&](QString &ASeen) {
            const TSavedOrder saved = Saved(AOrderId);
            const QString total = PlainText(kOrderCard, QStringLiteral("ret_order_total"));
            const QString balance = PlainText(kOrderCard, QStringLiteral("ret_balance_sum"));
            ASeen = QStringLiteral("ВСЕГО %1, Остаток %2; the server: %3").arg(total, balance, saved.Seen);
            return SameMoney(saved.Retail, saved.Expected) && ShowsMoney(total, saved.Expected) &&
                   ShowsMoney(balance, saved.Expected - saved.Paid);
        }, kSettleMs);
    }

    // The manager makes an order of two items of leaflets and stays on the second one's page;
    // returns its id.
    qint64 MakeOrderOfTwoItems(TUser &AManager)
    {
        const qint64 leaflets = IdWhere(QStringLiteral("HB_PRODUCTION"), QStringLiteral("NAME = 'Листовки A5'"));
        if (OpenNewOrder(AManager) == 0 || AddItemFromBaseTemplate(AManager, leaflets) == 0)
            return 0;
        // Back from the first item's page to the order, which adds the second.
        AManager.ClickElementById(QStringLiteral("paTOP_MENU"), QStringLiteral("hteBACK"));
        if (!WaitForOpenedOrder(AManager))
            return 0;
        const qint64 second = AddItemFromBaseTemplate(AManager, leaflets);
        if (second == 0)
            return 0;
        Eventually(QStringLiteral("the order's two items saved"), [&](QString &ASeen) {
            ASeen = Saved(ServerCount(QStringLiteral("SELECT PARENT_ID FROM WO_PRODUCTION WHERE ID = %1").arg(second))).Seen;
            return ServerCount(QStringLiteral("SELECT COUNT(*) FROM WO_PRODUCTION WHERE PARENT_ID = "
                                              "(SELECT PARENT_ID FROM WO_PRODUCTION WHERE ID = %1) AND RET_TOTAL_COST > 0")
                                   .arg(second)) == 2;
        });
        AManager.WaitUntilIdle();
        return second;
    }

    // The administrator opens the order from the journal once polling shows it there, and waits
    // for the item in its item list.
    void OpenTheManagersOrder(TUser &AAdministrator, qint64 AOrderId, qint64 AItemId)
    {
        ASSERT_TRUE(OpenOrderFromJournal(AAdministrator, AOrderId, kSettleMs));
        const QString entry = QStringLiteral("item_%1").arg(AItemId);
        ASSERT_TRUE(AAdministrator.WaitFor(QStringLiteral("\"%1\" in the item list").arg(entry), [&](QString &ASeen) {
            ASeen = ItemEntries().join(u',');
            return ItemEntries().contains(entry);
        }));
        AAdministrator.WaitUntilIdle();
    }

    // A click on the item's entry in the item list, Del, and Enter on the question; then the item
    // gone from the server.
    void DeleteItem(TUser &AAdministrator, qint64 AItemId)
    {
        const QString entry = QStringLiteral("item_%1").arg(AItemId);
        AAdministrator.ClickOn(entry, [entry] { return AtItemEntry(entry); });
        AAdministrator.WaitUntilIdle();
        AAdministrator.Key(Qt::Key_Delete);
        AAdministrator.Key(Qt::Key_Return);
        ASSERT_TRUE(Eventually(QStringLiteral("item %1 deleted on the server").arg(AItemId), [&](QString &ASeen) {
            const qint64 left = ServerCount(QStringLiteral("SELECT COUNT(*) FROM WO_PRODUCTION WHERE ID = %1").arg(AItemId));
            ASeen = QStringLiteral("%1 rows").arg(left);
            return left == 0;
        }));
    }

    // The manager's page of the deleted item is closed: the order's item list is shown without it.
    bool DeletedItemsPageClosed(TUser &AManager, qint64 AItemId)
    {
        const QString entry = QStringLiteral("item_%1").arg(AItemId);
        return AManager.WaitFor(QStringLiteral("the deleted item's page closed, the item list without it"), [&](QString &ASeen) {
            QWidget *items = TUser::Widget(QStringLiteral("crdLEV_1_ITEMS"));
            Html::THtmlPanel *page = TUser::Panel(kItemParams);
            const bool pageShown = page && page->isVisible();
            ASeen = QStringLiteral("item page %1, item list %2: %3")
                        .arg(pageShown ? QStringLiteral("shown") : QStringLiteral("closed"),
                             items && items->isVisible() ? QStringLiteral("shown") : QStringLiteral("hidden"),
                             ItemEntries().join(u','));
            return !pageShown && items && items->isVisible() && !ItemEntries().contains(entry);
        }, kSettleMs);
    }

    // The two people, the manager on the second item's page and the administrator on the
    // order's item list; ADeleteFirst: the delete is saved before the new run, else after it.
    void PlayDeleteUnderAnEdit(bool ADeleteFirst)
    {
        PlayTogether(
            [&](TUser &manager) {
                ASSERT_NO_FATAL_FAILURE(LogIn(manager, kManager));
                ASSERT_TRUE(WaitForSignal(QStringLiteral("watching")));
                const qint64 item = MakeOrderOfTwoItems(manager);
                ASSERT_GT(item, 0);
                const qint64 order = ServerCount(QStringLiteral("SELECT PARENT_ID FROM WO_PRODUCTION WHERE ID = %1").arg(item));
                Signal(QStringLiteral("made"));
                const qint64 other = ServerCount(QStringLiteral(
                    "SELECT MIN(ID) FROM WO_PRODUCTION WHERE PARENT_ID = %1").arg(order));
                const qint64 otherRun = Run(other);
                ASSERT_TRUE(WaitForSignal(QStringLiteral("opened"), kSettleMs + kSlowCycleMs));
                const qint64 orderWrites = OrderWrites(order);
                manager.Click(QStringLiteral("edtQuantCustom"));
                manager.Key(Qt::Key_A, Qt::ControlModifier);
                manager.Type(QStringLiteral("700"));
                if (ADeleteFirst) {
                    // The run typed, the administrator deletes the item; then Enter, unless the
                    // page has gone meanwhile.
                    Signal(QStringLiteral("typed"));
                    ASSERT_TRUE(WaitForSignal(QStringLiteral("deleted")));
                    if (manager.Get<bool>([] { return EditText(QStringLiteral("edtQuantCustom")) == QStringLiteral("700"); })) {
                        manager.Key(Qt::Key_Return);
                        manager.WaitUntilIdle();
                        // The new run's save, which writes the order's totals too, has reached the server.
                        ASSERT_TRUE(Eventually(QStringLiteral("the manager's save of order %1").arg(order), [&](QString &ASeen) {
                            ASeen = QStringLiteral("%1 writes of the order, %2 before").arg(OrderWrites(order)).arg(orderWrites);
                            return OrderWrites(order) > orderWrites;
                        }));
                    }
                } else {
                    manager.Key(Qt::Key_Return);
                    manager.WaitUntilIdle();
                    ASSERT_TRUE(Eventually(QStringLiteral("the run 700 saved"), [&](QString &ASeen) {
                        ASeen = QString::number(Run(item));
                        return Run(item) == 700;
                    }));
                    Signal(QStringLiteral("changed"));
                    ASSERT_TRUE(WaitForSignal(QStringLiteral("deleted")));
                }
                double total = 0;
                EXPECT_TRUE(ServerTotalsAgree(order, total));
                EXPECT_TRUE(DeletedItemsPageClosed(manager, item));
                EXPECT_TRUE(CardShowsTotals(manager, order));
                EXPECT_EQ(Run(other), otherRun) << "the other item keeps its run";
                manager.Shot(QStringLiteral("the manager's order"));
                Signal(QStringLiteral("manager seen"));
                ASSERT_TRUE(WaitForSignal(QStringLiteral("administrator seen"), 2 * kSettleMs));
            },
            [&](TUser &administrator) {
                ASSERT_NO_FATAL_FAILURE(LogIn(administrator, kAdministrator));
                Signal(QStringLiteral("watching"));
                ASSERT_TRUE(WaitForSignal(QStringLiteral("made"), 3 * kSlowCycleMs));
                const qint64 item = ServerCount(QStringLiteral("SELECT MAX(ID) FROM WO_PRODUCTION"));
                const qint64 order = ServerCount(QStringLiteral("SELECT PARENT_ID FROM WO_PRODUCTION WHERE ID = %1").arg(item));
                ASSERT_NO_FATAL_FAILURE(OpenTheManagersOrder(administrator, order, item));
                Signal(QStringLiteral("opened"));
                ASSERT_TRUE(WaitForSignal(ADeleteFirst ? QStringLiteral("typed") : QStringLiteral("changed")));
                ASSERT_NO_FATAL_FAILURE(DeleteItem(administrator, item));
                Signal(QStringLiteral("deleted"));
                ASSERT_TRUE(WaitForSignal(QStringLiteral("manager seen"), 4 * kSettleMs));
                double total = 0;
                EXPECT_TRUE(ServerTotalsAgree(order, total));
                EXPECT_TRUE(CardShowsTotals(administrator, order));
                administrator.Shot(QStringLiteral("the administrator's order"));
                Signal(QStringLiteral("administrator seen"));
            });
    }
};

// The manager types a new run into the item's page; the administrator deletes the item and saves
// first; then the manager presses Enter, most likely before the manager's client has heard of the
// delete (when it has, the page must be gone by then).
TEST_F(SharedOrder, ARunTypedIntoAnItemDeletedMomentsBeforeLeavesTheOrdersTotalsAsTheRemainingItemsGiveThem)
{
    PlayDeleteUnderAnEdit(true);
}

// The manager's new run is saved first; then the administrator deletes the item.
TEST_F(SharedOrder, AnItemDeletedJustAfterItsNewRunWasSavedLeavesTheOrdersTotalsAsTheRemainingItemsGiveThem)
{
    PlayDeleteUnderAnEdit(false);
}

} // namespace
} // namespace Acceptance
