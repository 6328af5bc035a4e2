// The keyboard as a manager uses it in an order: a key meant for one window acts in that window
// only.

#include "Acceptance.Orders.h"
#include "Acceptance.PrintForms.h"
#include "Acceptance.Scenario.h"

#include "Velmora_2/Sections/uBlanks.h"

#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"

#include "Platform/Widgets/Widgets.Application.h"

#include <QApplication>
#include <QGuiApplication>
#include <QWidget>

namespace Acceptance {
namespace {

using HotKeys = TOrderScenario;

// The order's own level (its parameters and items), not the journal.
bool OrderOpen()
{
    QWidget *level = TUser::Widget(QStringLiteral("crdLEV_1_ITEMS"));
    return level && level->isVisible();
}

// Esc in the print forms window closes that window; the order behind it stays open.
TEST_F(HotKeys, EscInThePrintWindowClosesItAndLeavesTheOrderOpen)
{
    const QList<qint64> orders = FirstColumnIds(ServerRows(QStringLiteral(
        "SELECT o.ID FROM WO_ORDERS o WHERE o.DELETED = FALSE AND EXISTS (SELECT 1 FROM WO_PRODUCTION p "
        "WHERE p.PARENT_ID = o.ID AND p.DELETED = FALSE) ORDER BY o.ID DESC")));
    ASSERT_FALSE(orders.isEmpty()) << "the demo shop has orders with items";
    Play([&](TUser &user) {
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kManager));
        const qint64 order = FocusJournalOrderOf(user, orders);
        ASSERT_GT(order, 0);
        user.DoubleClickOn(QStringLiteral("the order %1").arg(order), [order] {
            TkvtVTAdapter *journal = TUser::Grid(kJournal);
            return TUser::AtRow(journal, journal ? RowOfRecord(journal, order) : nullptr);
        });
        ASSERT_TRUE(WaitForOpenedOrder(user));
        ASSERT_TRUE(user.Get<bool>([] { return OrderOpen(); }));
        user.ClickElement(QStringLiteral("paTOP_MENU"), QStringLiteral("Бланк Заказа"));
        ASSERT_TRUE(user.WaitFor(QStringLiteral("the print forms window"), [](QString &ASeen) {
            ASeen = TUser::ShownWindows().join(QStringLiteral(", "));
            return PrintFormsWindow() != nullptr;
        }));
        user.WaitUntilIdle();
        user.Key(Qt::Key_Escape);
        ASSERT_TRUE(user.WaitFor(QStringLiteral("the print forms window closed"), [](QString &ASeen) {
            ASeen = TUser::ShownWindows().join(QStringLiteral(", "));
            return PrintFormsWindow() == nullptr;
        }));
        // A person looks up at the order once the main window has the keys again (a window
        // manager gives them back; the offscreen platform leaves no window active).
        ASSERT_TRUE(user.WaitFor(QStringLiteral("the main window active again"), [](QString &ASeen) {
            QWidget *active = QApplication::activeWindow();
            ASeen = active ? active->windowTitle() : QStringLiteral("no window active");
            return active ? active == Widgets::MainForm() : QGuiApplication::platformName() == u"offscreen";
        }));
        user.WaitUntilIdle();
        EXPECT_TRUE(user.Get<bool>([] { return OrderOpen(); })) << "the order stays open after Esc in the print window";
        user.Shot(QStringLiteral("the order after Esc in the print window"));
    });
}

} // namespace
} // namespace Acceptance
