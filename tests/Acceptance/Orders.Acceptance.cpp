// The orders road as a manager walks it: the journal, a new order, its items and their prices.

#include "Acceptance.Orders.h"

#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/Html/Html.Element.h"
#include "Platform/Html/Html.Panel.h"
#include "Platform/Json/Json.Writer.h"
#include "Platform/TreeGrid/TreeGrid.h"

#include <QLabel>

namespace Acceptance {
namespace {

using OrdersRoad = TScenario;

// The row count and the highest ID are read before the click. The order is then found on the
// server as an ID above the old maximum, and the journal's focus, the order card and the final
// count are each checked against that.
TEST_F(OrdersRoad, AManagerAddsAnOrderWithOneClickAndSeesItSelectedInTheJournalAndTheCard)
{
    // The count has no filter on DELETED, so it covers every row of the table. It must be read
    // before the click for the closing check of before + 1 to mean anything.
    const qint64 before = ServerCount(QStringLiteral("SELECT COUNT(*) FROM WO_ORDERS"));
    const qint64 lastId = ServerCount(QStringLiteral("SELECT MAX(ID) FROM WO_ORDERS"));
    Play([&](TUser &user) {
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kManager));
        user.ClickElement(QStringLiteral("paTOP_MENU"), QStringLiteral("+ Заказ"));
        qint64 newId = 0;
        // Each try overwrites newId, so the value that passes is the one the later checks use.
        // With lastId 41, a reading of 41 keeps waiting and a reading of 42 ends the wait with
        // newId 42.
        ASSERT_TRUE(Eventually(QStringLiteral("the new order on the server"), [&](QString &ASeen) {
            newId = ServerCount(QStringLiteral("SELECT MAX(ID) FROM WO_ORDERS"));
            ASeen = QStringLiteral("newest id %1").arg(newId);
            return newId > lastId;
        }));
        // Shown at once: the journal's focused row and the card are the new order.
        EXPECT_TRUE(user.WaitFor(QStringLiteral("the new order focused in the journal"), [&](QString &ASeen) {
            const qint64 focused = FocusedOrderId();
            ASeen = QStringLiteral("focused order %1").arg(focused);
            return focused == newId;
        }));
        // Only the beginning of the trimmed text is compared, so the card may show more after the
        // order's number.
        EXPECT_TRUE(user.WaitForElementText(
            QStringLiteral("paORDER_CARD"), QStringLiteral("hteORDER_NUM"),
            [&](const QString &AText) { return AText.trimmed().startsWith(QString::number(newId)); },
            QString::number(newId)));
        // Counted last, once the screen shows the order: a second row inserted by the same click
        // would give before + 2 here.
        EXPECT_EQ(ServerCount(QStringLiteral("SELECT COUNT(*) FROM WO_ORDERS")), before + 1) << "one click, one order";
    });
}

} // namespace
} // namespace Acceptance

namespace Acceptance {
namespace {

// The two clients take turns by signals: watching, made, priced, seen. The order is made only
// after the administrator has logged in, so it has to reach a journal session that is already
// running. A failed ASSERT leaves its lambda at once, and the signals after it are not sent.
TEST_F(OrdersRoad, AManagersNewOrderAndItsNewTotalReachASecondClientsJournal)
{
    const qint64 lastId = ServerCount(QStringLiteral("SELECT MAX(ID) FROM WO_ORDERS"));
    // Asks the server again on every call. It names the manager's order only after that order
    // exists, and only while nobody else adds one; in this test the administrator adds none.
    const auto newOrder = [&] { return ServerCount(QStringLiteral("SELECT MAX(ID) FROM WO_ORDERS")); };
    PlayTogether(
        [&](TUser &manager) {
            ASSERT_NO_FATAL_FAILURE(LogIn(manager, kManager));
            ASSERT_TRUE(WaitForSignal(QStringLiteral("watching")));
            manager.ClickElement(QStringLiteral("paTOP_MENU"), QStringLiteral("+ Заказ"));
            ASSERT_TRUE(Eventually(QStringLiteral("the new order on the server"), [&](QString &) { return newOrder() > lastId; }));
            const qint64 id = newOrder();
            ASSERT_TRUE(manager.WaitFor(QStringLiteral("the new order focused"), [&](QString &ASeen) {
                ASeen = QString::number(FocusedOrderId());
                return FocusedOrderId() == id;
            }));
            Signal(QStringLiteral("made"));
            // The order opened from the journal; its delivery costs 500 now. The edit keeps what
            // is typed until the user leaves it (Enter stays in it): Tab to the next field.
            manager.DoubleClickCell(QStringLiteral("vtaWO_ORDERS"), QStringLiteral("ORDER_SHORT"), QString::number(id));
            manager.ClickElement(QStringLiteral("paORD_MENU"), QStringLiteral("ПАРАМЕТРЫ"));
            manager.Click(QStringLiteral("edtDELIVERY_COST"));
            // Select all first, so that the typed 500 replaces what the field holds instead of
            // joining it.
            manager.Key(Qt::Key_A, Qt::ControlModifier);
            manager.Type(QStringLiteral("500"));
            manager.Key(Qt::Key_Tab);
            ASSERT_TRUE(Eventually(QStringLiteral("the new total on the server"), [&](QString &ASeen) {
                const Json::Value rows = ServerRows(QStringLiteral("SELECT RETAIL_SUM FROM WO_ORDERS WHERE ID = %1").arg(id));
                ASeen = QString::fromUtf8(Json::Write(rows));
                // No items were added to this order, so the delivery cost alone makes the total.
                // Comparing doubles with == is fine here, since 500 has an exact binary form.
                return rows.Count() == 1 && rows.At(0).At(0).AsDouble() == 500;
            }));
            Signal(QStringLiteral("priced"));
            // The manager's part lasts until the administrator has finished looking.
            ASSERT_TRUE(WaitForSignal(QStringLiteral("seen")));
        },
        [&](TUser &administrator) {
            ASSERT_NO_FATAL_FAILURE(LogIn(administrator, kAdministrator));
            Signal(QStringLiteral("watching"));
            ASSERT_TRUE(WaitForSignal(QStringLiteral("made")));
            const qint64 id = newOrder();
            // Looks up the grid and the row afresh on each try, and calls AIs only when both were
            // found, so the predicates need no null checks. Otherwise ASeen tells a journal
            // without the order from one without rows.
            const auto row = [id](QString &ASeen, const std::function<bool(TkvtVTAdapter *, TreeGrid::TTreeNode *)> &AIs) {
                TkvtVTAdapter *journal = TUser::Grid(QStringLiteral("vtaWO_ORDERS"));
                TreeGrid::TTreeNode *node = journal ? TUser::RowWithText(journal, QStringLiteral("ORDER_SHORT"), QString::number(id)) : nullptr;
                ASeen = node ? TUser::CellText(journal, node, QStringLiteral("RETAIL_SUM"))
                             : journal && journal->Tree()->GetFirstVisible()
                                 ? QStringLiteral("no row of the order; the first row shows \"%1\" of %2 rows")
                                       .arg(TUser::CellText(journal, journal->Tree()->GetFirstVisible(), QStringLiteral("ORDER_SHORT")))
                                       .arg(TUser::RowCount(journal))
                                 : QStringLiteral("no rows");
                return node && AIs(journal, node);
            };
            // Polling slows to a minute between cycles while nothing changes; the first change
            // comes within one slow cycle, the next within a quick one.
            EXPECT_TRUE(administrator.WaitFor(QStringLiteral("the manager's new order in the journal"), [&](QString &ASeen) {
                // Finding the row is enough at this step. The 75000 ms allow for a one-minute
                // polling cycle with 15 seconds to spare.
                return row(ASeen, [](TkvtVTAdapter *, TreeGrid::TTreeNode *) { return true; });
            }, 75000));
            ASSERT_TRUE(WaitForSignal(QStringLiteral("priced")));
            EXPECT_TRUE(administrator.WaitFor(QStringLiteral("its new total in the journal"), [&](QString &ASeen) {
                return row(ASeen, [](TkvtVTAdapter *AGrid, TreeGrid::TTreeNode *ANode) {
                    // The journal shows the sum as text with a decimal comma; matching only the
                    // start leaves room for anything after the kopecks.
                    return TUser::CellText(AGrid, ANode, QStringLiteral("RETAIL_SUM")).startsWith(QStringLiteral("500,00"));
                });
            }, 20000));
            Signal(QStringLiteral("seen"));
        });
}

} // namespace
} // namespace Acceptance

namespace Acceptance {
namespace {

// The count under the journal follows the orders the manager makes and deletes there, and the
// one another user makes, which comes by polling.
TEST_F(OrdersRoad, TheJournalsCountFollowsNewDeletedAndOtherUsersOrders)
{
    // A deleted order keeps its row, so it still counts as the newest until another one is added.
    const auto newest = [&] { return ServerCount(QStringLiteral("SELECT MAX(ID) FROM WO_ORDERS")); };
    PlayTogether(
        [&](TUser &manager) {
            ASSERT_NO_FATAL_FAILURE(LogIn(manager, kManager));
            // The starting count comes from the journal itself, and later counts are relative to
            // it: from 12 it goes to 13 with the new order, 12 after the deletion and 13 with the
            // other user's order.
            const qint64 count = AwaitJournalCount(manager);
            ASSERT_GT(count, 0);
            const qint64 lastId = newest();
            manager.ClickElement(QStringLiteral("paTOP_MENU"), QStringLiteral("+ Заказ"));
            ASSERT_TRUE(Eventually(QStringLiteral("the new order on the server"), [&](QString &) { return newest() > lastId; }));
            const qint64 mine = newest();
            EXPECT_TRUE(JournalCounts(manager, count + 1, QStringLiteral("with the new order")));

            manager.ClickCell(kJournal, QStringLiteral("ORDER_SHORT"), QString::number(mine));
            // Delete acts on the journal's current row, so the focus must be on the new order
            // before the key is pressed, or another order could be deleted.
            ASSERT_TRUE(manager.WaitFor(QStringLiteral("the new order focused"), [&](QString &ASeen) {
                ASeen = QString::number(FocusedOrderId());
                return FocusedOrderId() == mine;
            }));
            manager.Key(Qt::Key_Delete);
            manager.Answer(QStringLiteral("Да"));
            ASSERT_TRUE(Eventually(QStringLiteral("order %1 deleted on the server").arg(mine), [&](QString &ASeen) {
                // Deletion sets a flag and leaves the row in place, so success is one matching
                // row, not zero.
                const qint64 deleted = ServerCount(QStringLiteral("SELECT COUNT(*) FROM WO_ORDERS WHERE ID = %1 AND DELETED").arg(mine));
                ASeen = QStringLiteral("%1 rows").arg(deleted);
                return deleted == 1;
            }));
            EXPECT_TRUE(JournalCounts(manager, count, QStringLiteral("without the deleted order")));
            manager.WaitUntilIdle();

            // The administrator is held back until here, so that the other order cannot disturb
            // the two counts above.
            Signal(QStringLiteral("counted"));
            ASSERT_TRUE(WaitForSignal(QStringLiteral("made")));
            const qint64 theirs = newest();
            // Polling slows to a minute between cycles while nothing changes.
            EXPECT_TRUE(manager.WaitFor(QStringLiteral("the other user's order %1 in the journal").arg(theirs), [&](QString &ASeen) {
                TkvtVTAdapter *journal = TUser::Grid(kJournal);
                ASeen = QStringLiteral("%1 rows").arg(TUser::RowCount(journal));
                return journal && RowOfRecord(journal, theirs);
            }, 75000));
            // The manager's own order is gone and the other user's has come, so the net change
            // from the start is one.
            EXPECT_TRUE(JournalCounts(manager, count + 1, QStringLiteral("with the other user's order")));
            Signal(QStringLiteral("seen"));
        },
        [&](TUser &administrator) {
            ASSERT_NO_FATAL_FAILURE(LogIn(administrator, kAdministrator));
            ASSERT_TRUE(WaitForSignal(QStringLiteral("counted")));
            // Read only after "counted", when the manager's order is already in the table. An
            // earlier reading would let that order satisfy the wait below in place of this
            // click's.
            const qint64 lastId = newest();
            administrator.ClickElement(QStringLiteral("paTOP_MENU"), QStringLiteral("+ Заказ"));
            ASSERT_TRUE(Eventually(QStringLiteral("the new order on the server"), [&](QString &) { return newest() > lastId; }));
            administrator.WaitUntilIdle();
            Signal(QStringLiteral("made"));
            ASSERT_TRUE(WaitForSignal(QStringLiteral("seen")));
        });
}

} // namespace
} // namespace Acceptance
