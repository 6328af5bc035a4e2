// The orders journal as a manager walks it: an order opened and left unchanged keeps its time of
// change.

#include "Acceptance.Orders.h"

#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/Html/Html.Element.h"

#include <chrono>
#include <thread>

namespace Acceptance {
namespace {

using Journal = TOrderScenario;

// How long a manager reads an order before going back.
constexpr int kReadingMs = 1000;

// Back from the opened order to the journal by the top menu's button.
void ReturnToJournal(TUser &AUser)
{
    AUser.ClickElementById(QStringLiteral("paTOP_MENU"), QStringLiteral("hteBACK"));
    AUser.WaitFor(QStringLiteral("the journal"), [](QString &ASeen) {
        ASeen = TUser::Grid(kJournal) ? QString() : QStringLiteral("no journal shown");
        return TUser::Grid(kJournal) != nullptr;
    });
}

// The journal's row of the order AOrder as a point to click at.
TTarget AtJournalRow(qint64 AOrder)
{
    TkvtVTAdapter *journal = TUser::Grid(kJournal);
    return TUser::AtRow(journal, RowOfRecord(journal, AOrder));
}

// The journal's orders below the focused one, with items, that are blocked against recalculation
// (AOtherThanFocused: the opposite of the focused order) or not.
QList<qint64> JournalOrdersBlocked(bool AOtherThanFocused)
{
    QList<qint64> found;
    const TkvtDataRecord *focused = FocusedOrder();
    TkvtVTAdapter *journal = TUser::Grid(kJournal);
    if (!focused || !journal)
        return found;
    const QString blocked = QStringLiteral("BLOCK_RECALC_FL");
    for (const qint64 id : JournalOrders()) {
        const TkvtDataRecord *order = journal->GetRecordFromNode(RowOfRecord(journal, id));
        if (order && order != focused && order->GetInt64(QStringLiteral("PROD_COUNTER_REAL")) > 0 &&
            (order->GetBool(blocked) != focused->GetBool(blocked)) == AOtherThanFocused)
            found << id;
    }
    return found;
}

// The order AOrder open: the way back to the journal shown, and the card showing its number.
bool WaitForOrderOpened(TUser &AUser, qint64 AOrder)
{
    return AUser.WaitForElement(QStringLiteral("paTOP_MENU"), QStringLiteral("← В ЖУРНАЛ (Esc)")) &&
           AUser.WaitFor(QStringLiteral("the card of order %1").arg(AOrder), [AOrder](QString &ASeen) {
               const Html::THtmlElement number = TUser::Element(TUser::Panel(kOrderCard), QStringLiteral("hteORDER_NUM"));
               ASeen = number && number.IsShown() ? number.Text().trimmed() : QStringLiteral("no number shown");
               return ASeen.startsWith(QString::number(AOrder));
           });
}

// A manager opens an order, looks at it, goes back to the journal and picks another row: the
// first order's "Изменен" stays as it was, in the journal and on the server. The order differs
// from the journal's focused one in its recalculation lock, an option of the order.
TEST_F(Journal, AnOrderOpenedAndLeftUnchangedKeepsItsTimeOfChange)
{
    const auto modified = [this](qint64 AOrder) {
        return Text(OneRow(QStringLiteral("SELECT DATI_MODIFIED FROM WO_ORDERS WHERE ID = %1").arg(AOrder)), "DATI_MODIFIED");
    };
    Play([&](TUser &user) {
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kManager));
        const QList<qint64> orders = user.Get<QList<qint64>>([] { return JournalOrdersBlocked(true); });
        const QList<qint64> others = user.Get<QList<qint64>>([] { return JournalOrdersBlocked(false); });
        ASSERT_FALSE(orders.isEmpty()) << "orders locked and unlocked on the journal's first page";
        ASSERT_FALSE(others.isEmpty());
        const qint64 order = orders.first();
        const qint64 next = others.first();
        const QString onServer = modified(order);
        const QString shown = user.Get<QString>([order] { return JournalCell(order, QStringLiteral("DATI_MODIFIED")); });
        ASSERT_FALSE(onServer.isEmpty());
        ASSERT_FALSE(shown.isEmpty());

        user.DoubleClickOn(QStringLiteral("the order %1").arg(order), [order] { return AtJournalRow(order); });
        ASSERT_TRUE(WaitForOpenedOrder(user));
        // The manager reads the order a while once its card shows it (a person's pace, as typing
        // has one), goes back and picks the next one.
        ASSERT_TRUE(WaitForOrderOpened(user, order));
        ASSERT_TRUE(WaitForNothingToSave(user));
        std::this_thread::sleep_for(std::chrono::milliseconds(kReadingMs));
        ReturnToJournal(user);
        ASSERT_TRUE(user.WaitUntilIdle());
        user.ClickOn(QStringLiteral("the order %1").arg(next), [next] { return AtJournalRow(next); });
        ASSERT_TRUE(user.WaitFor(QStringLiteral("the order %1 focused").arg(next), [next](QString &ASeen) {
            ASeen = QString::number(FocusedOrderId());
            return FocusedOrderId() == next;
        }));
        ASSERT_TRUE(WaitForNothingToSave(user));
        EXPECT_EQ(user.Get<QString>([order] { return JournalCell(order, QStringLiteral("DATI_MODIFIED")); }).toStdString(),
                  shown.toStdString())
            << "the journal's \"Изменен\" of the order looked at";
        EXPECT_EQ(modified(order).toStdString(), onServer.toStdString()) << "the server's DATI_MODIFIED of the order looked at";
        user.Shot(QStringLiteral("the journal after an order was looked at"));
    });
}

// Enter opens an order as a double click does: on the journal's row that has the focus, and from
// the search box once the search leaves that one order.
TEST_F(Journal, EnterOnARowOrOnASearchWithOneMatchOpensTheOrder)
{
    Play([&](TUser &user) {
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kManager));
        const QList<qint64> shown = user.Get<QList<qint64>>(JournalOrders);
        ASSERT_GE(shown.size(), 2);
        const qint64 order = shown.at(1);
        user.ClickOn(QStringLiteral("the order %1").arg(order), [order] { return AtJournalRow(order); });
        ASSERT_TRUE(user.WaitFor(QStringLiteral("the order focused"), [&](QString &ASeen) {
            ASeen = QString::number(FocusedOrderId());
            return FocusedOrderId() == order;
        }));
        user.Key(Qt::Key_Return);
        ASSERT_TRUE(WaitForOrderOpened(user, order));
        ASSERT_TRUE(user.WaitUntilIdle());
        ReturnToJournal(user);
        ASSERT_TRUE(user.WaitUntilIdle());

        // A number of the journal's page that the search finds in no other order.
        qint64 found = 0;
        for (const qint64 id : user.Get<QList<qint64>>(JournalOrders))
            if (!found && id != order &&
                ServerCount(QStringLiteral("SELECT COUNT(*) FROM PRC_ORDERS_MATCHING(NULL, NULL, -1, -2, -2, -2, -2, -2, "
                                           "-2, '%1')")
                                .arg(id)) == 1)
                found = id;
        ASSERT_GT(found, 0) << "an order of the journal's page found by its number alone";
        user.Click(QStringLiteral("edtSearchEdit"));
        user.Type(QString::number(found));
        user.Key(Qt::Key_Return);
        ASSERT_TRUE(WaitForOrderOpened(user, found));
        ASSERT_TRUE(user.WaitUntilIdle());
        user.Shot(QStringLiteral("the order found opened"));
    });
}

// A search typed into the box filters the page at hand; the count under the paginator stays the
// server's until Enter sends the search, which brings the count of what it found.
TEST_F(Journal, ASearchTypedKeepsTheServersCountUntilItIsSent)
{
    const QString text = QStringLiteral("Автомир");
    const qint64 matching = ServerCount(
        QStringLiteral("SELECT COUNT(*) FROM PRC_ORDERS_MATCHING(NULL, NULL, -1, -2, -2, -2, -2, -2, -2, '%1')").arg(text));
    Play([&](TUser &user) {
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kManager));
        const qint64 total = AwaitJournalCount(user);
        const qsizetype onPage = user.Get<QList<qint64>>(JournalOrders).size();
        ASSERT_GT(total, matching);
        ASSERT_GT(matching, 0) << "orders of the search's customers";

        user.Click(QStringLiteral("edtSearchEdit"));
        user.Type(text);
        ASSERT_TRUE(user.WaitFor(QStringLiteral("the page filtered by the search"), [&](QString &ASeen) {
            const qsizetype shown = JournalOrders().size();
            ASeen = QStringLiteral("%1 of %2 rows shown").arg(shown).arg(onPage);
            return shown > 0 && shown < onPage;
        }));
        ASSERT_TRUE(user.WaitUntilIdle());
        EXPECT_EQ(user.Get<qint64>(JournalCount), total) << "the count while the search is only typed";
        user.Shot(QStringLiteral("the journal's page filtered by a typed search"));

        user.Key(Qt::Key_Return);
        ASSERT_TRUE(user.WaitFor(QStringLiteral("the count of the orders found"), [&](QString &ASeen) {
            const qint64 count = JournalCount();
            ASeen = QString::number(count);
            return count == matching;
        }));
        ASSERT_TRUE(user.WaitUntilIdle());
        EXPECT_EQ(user.Get<QList<qint64>>(JournalOrders).size(), matching);
        user.Shot(QStringLiteral("the journal after the search was sent"));
    });
}

} // namespace
} // namespace Acceptance
