// A manager's day beside an order locked for changes: nothing the program does by itself to the
// locked order goes to the server, a change the server refuses of an order locked meanwhile is
// told at once and taken back, and every other order's edits and a new order are saved.

#include "Acceptance.Orders.h"

#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/Html/Html.Element.h"
#include "Platform/Html/Html.Panel.h"
#include "Platform/Json/Json.Writer.h"

namespace Acceptance {
namespace {

const QString kLockStatusStrip = QStringLiteral("paORD_PARAMS");
const QString kLockTaskCards = QStringLiteral("paTASKS");
const QString kLockRunEdit = QStringLiteral("edtQuantCustom");

class LockedOrders : public TOrderScenario {
protected:
    // "Сумма оплаты" on the order's parameters, "+ Платеж", "100 %", "Сохранить".
    static void PayInFull(TUser &AUser)
    {
        ASSERT_TRUE(OpenOrderParameters(AUser));
        AUser.Click(QStringLiteral("edtPAYMENT_SUM"));
        ASSERT_TRUE(AUser.WaitForElement(QStringLiteral("paPAY_TOOLS"), QStringLiteral("hteADD_PAYMENT")));
        AUser.ClickElement(QStringLiteral("paPAY_TOOLS"), QStringLiteral("+ Платеж"));
        AUser.ClickElement(QStringLiteral("paPAY_PERC"), QStringLiteral("100 %"));
        AUser.ClickElement(QStringLiteral("paPAY_TOP"), QStringLiteral("Сохранить"));
        ASSERT_TRUE(AUser.WaitFor(QStringLiteral("the payments closed"), [](QString &ASeen) {
            const bool open = TUser::Widget(QStringLiteral("edtPAY_SUM")) != nullptr;
            ASeen = open ? QStringLiteral("still open") : QString();
            return !open;
        }));
        ASSERT_TRUE(AUser.WaitUntilIdle());
    }

    // The next status on the strip of the order's parameters, once it is marked.
    static void NextStatus(TUser &AUser, const QString &ACaption, const QString &AElement)
    {
        AUser.ClickElement(kLockStatusStrip, ACaption);
        ASSERT_TRUE(AUser.WaitFor(QStringLiteral("%1 marked on the strip").arg(AElement), [&](QString &ASeen) {
            const Html::THtmlElement element = TUser::Element(TUser::Panel(kLockStatusStrip), AElement);
            ASeen = element ? QStringLiteral("not marked") : QStringLiteral("not shown");
            return element && element.HasClass(QStringLiteral("checked"));
        }));
        ASSERT_TRUE(AUser.WaitUntilIdle());
    }

    // The order's operations, its first task card chosen and APerformer named for it.
    static void NamePerformer(TUser &AUser, const QString &APerformer)
    {
        AUser.ClickElement(QStringLiteral("paORD_MENU"), QStringLiteral("ОПЕРАЦИИ\\ЧАТ"));
        QString card;
        ASSERT_TRUE(AUser.WaitFor(QStringLiteral("a task card of the order"), [&](QString &ASeen) {
            Html::THtmlPanel *panel = TUser::Panel(kLockTaskCards);
            const Html::THtmlElement element = panel ? panel->SelectOne(QStringLiteral(".content")) : Html::THtmlElement();
            card = element ? element.Id() : QString();
            ASeen = panel ? QStringLiteral("no card") : QStringLiteral("no task panel");
            return !card.isEmpty();
        }));
        AUser.ClickElementById(kLockTaskCards, card);
        AUser.ClickElement(QStringLiteral("paORD_TASKS_TMENU"), QStringLiteral("+ Исполнитель"));
        AUser.ClickOn(APerformer, [APerformer] { return TUser::AtListItem(QStringLiteral("lbEmployeeList"), APerformer); });
        ASSERT_TRUE(AUser.WaitFor(QStringLiteral("%1 named on the card").arg(APerformer), [&](QString &ASeen) {
            ASeen = PlainText(kLockTaskCards, QStringLiteral("author_") + card.mid(5));
            return ASeen.contains(APerformer);
        }));
        ASSERT_TRUE(AUser.WaitUntilIdle());
    }

    // The run typed into the item's page; Return posts it.
    static void TypeRun(TUser &AUser, const QString &ARun)
    {
        AUser.Click(kLockRunEdit);
        AUser.Key(Qt::Key_A, Qt::ControlModifier);
        AUser.Type(ARun);
    }

    // "Назад" until the journal is shown.
    static void BackToJournal(TUser &AUser)
    {
        const auto shown = [] { return TUser::Grid(kJournal) != nullptr; };
        for (int i = 0; i < 3 && !AUser.Get<bool>(shown); ++i) {
            AUser.ClickElementById(QStringLiteral("paTOP_MENU"), QStringLiteral("hteBACK"));
            AUser.WaitUntilIdle();
        }
        ASSERT_TRUE(AUser.Get<bool>(shown)) << "the journal shown";
    }

    // The order's row and its item's run on the server, as one text.
    QString ServerOrder(qint64 AOrder)
    {
        return QString::fromUtf8(Json::Write(ServerRows(
            QStringLiteral("SELECT o.STATUS_ID, o.BLOCK_RECALC_FL, o.PAYMENT_SUM, o.RETAIL_SUM, p.QUANTITY_CUSTOM_FL, "
                           "p.QUANTITY_CUSTOM, p.FIRST_MANUAL_PRICE FROM WO_ORDERS o JOIN WO_PRODUCTION p ON p.PARENT_ID = o.ID "
                           "WHERE o.ID = %1")
                .arg(AOrder))));
    }
};

// Order A is paid and put in production, which locks it, and its print task given a printer;
// order B is made, its run typed, paid and its status moved on; the program's own writes to A
// stay at home and B reaches the server whole. Then another user, at a workstation of his own,
// puts B in production, which locks it: the run the manager
// types into B is refused by the server, told at once and put back on screen, and a new order C
// with its item is saved all the same.
TEST_F(LockedOrders, ARefusedChangeOfALockedOrderStopsOnlyThatOrder)
{
    const qint64 leaflets = IdWhere(QStringLiteral("HB_PRODUCTION"), QStringLiteral("NAME = 'Листовки A5'"));
    PlayTogether([&](TUser &user) {
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kManager));
        const qint64 locked = OpenNewOrder(user);
        ASSERT_GT(locked, 0);
        ASSERT_GT(AddItemFromBaseTemplate(user, leaflets), 0);
        user.ClickElementById(QStringLiteral("paTOP_MENU"), QStringLiteral("hteBACK"));
        ASSERT_TRUE(WaitForOpenedOrder(user));
        ASSERT_NO_FATAL_FAILURE(PayInFull(user));
        ASSERT_NO_FATAL_FAILURE(NextStatus(user, QStringLiteral("Оплата"), QStringLiteral("hteORD_ST_IN_PAYMENT")));
        ASSERT_NO_FATAL_FAILURE(NextStatus(user, QStringLiteral("Производство"), QStringLiteral("hteORD_ST_IN_PROGRESS")));
        ASSERT_NO_FATAL_FAILURE(NamePerformer(user, kPrinter.Name));
        user.Shot(QStringLiteral("order A locked, its task given a printer"));
        ASSERT_NO_FATAL_FAILURE(BackToJournal(user));
        const QString lockedOnServer = ServerOrder(locked);
        EXPECT_TRUE(Eventually(QStringLiteral("A's printer on the server"), [&](QString &ASeen) {
            const QString components = QStringLiteral(
                "SELECT c.ID FROM WO_PRODUCTION_COMP c JOIN WO_PRODUCTION p ON p.ID = c.PARENT_ID WHERE p.PARENT_ID = %1").arg(locked);
            const qint64 named = ServerCount(QStringLiteral(
                "SELECT COUNT(*) FROM WO_PRODUCTION_COMP_PERFO f WHERE f.DELETED = FALSE AND (f.PARENT_ID_COMP IN (%1) "
                "OR f.PARENT_ID_PREPR IN (SELECT ID FROM WO_PRODUCTION_COMP_PREPR WHERE PARENT_ID IN (%1)) "
                "OR f.PARENT_ID_POSTP IN (SELECT ID FROM WO_PRODUCTION_COMP_POSTP WHERE PARENT_ID IN (%1)))").arg(components));
            ASeen = QStringLiteral("%1 performers").arg(named);
            return named == 1;
        }));

        const qint64 other = OpenNewOrder(user);
        ASSERT_GT(other, 0);
        ASSERT_GT(AddItemFromBaseTemplate(user, leaflets), 0);
        ASSERT_NO_FATAL_FAILURE(TypeRun(user, QStringLiteral("700")));
        user.Key(Qt::Key_Return);
        ASSERT_TRUE(user.WaitUntilIdle());
        user.ClickElementById(QStringLiteral("paTOP_MENU"), QStringLiteral("hteBACK"));
        ASSERT_TRUE(WaitForOpenedOrder(user));
        ASSERT_NO_FATAL_FAILURE(PayInFull(user));
        ASSERT_NO_FATAL_FAILURE(NextStatus(user, QStringLiteral("Оплата"), QStringLiteral("hteORD_ST_IN_PAYMENT")));
        user.Shot(QStringLiteral("order B paid"));
        const auto holds = [&](qint64 AOrder, const QString &AWhat, const std::function<bool(const Json::Value &)> &AIs) {
            return Eventually(QStringLiteral("order %1 %2 on the server").arg(AOrder).arg(AWhat), [&](QString &ASeen) {
                const Json::Value rows = ServerRows(QStringLiteral(
                    "SELECT o.STATUS_ID, o.PAYMENT_SUM, o.RETAIL_SUM, p.QUANTITY_CUSTOM FROM WO_ORDERS o "
                    "JOIN WO_PRODUCTION p ON p.PARENT_ID = o.ID WHERE o.ID = %1").arg(AOrder));
                ASeen = QString::fromUtf8(Json::Write(rows));
                return rows.Count() == 1 && AIs(rows.At(0));
            });
        };
        EXPECT_TRUE(holds(other, QStringLiteral("paid in full, \"Оплата\", run 700"), [](const Json::Value &ARow) {
            return Integer(ARow, "STATUS_ID") == 6 && Number(ARow, "RETAIL_SUM") > 0 &&
                   HoldsMoney(ARow, "PAYMENT_SUM", Number(ARow, "RETAIL_SUM")) && Integer(ARow, "QUANTITY_CUSTOM") == 700;
        }));
        // What the program wrote of A by itself on the way stayed at home.
        EXPECT_EQ(ServerOrder(locked), lockedOnServer);

        // Another user puts B in production, which locks it; the manager's copy does not know yet.
        const QString lockedNow = QStringLiteral("Заказ %1 заблокирован на изменения").arg(other);
        TUser::ExpectError(lockedNow);
        TUser::ExpectError(QStringLiteral("Заказ заблокирован на изменения !"));
        user.ClickElement(QStringLiteral("paORD_MENU"), QStringLiteral("СОСТАВ"));
        const qint64 otherItem = user.Get<QString>([] { return FirstItemEntry(); }).mid(5).toLongLong();
        ASSERT_GT(otherItem, 0);
        ASSERT_TRUE(OpenItem(user, otherItem));
        ASSERT_NO_FATAL_FAILURE(TypeRun(user, QStringLiteral("900")));
        Signal(QStringLiteral("run-typed"));
        ASSERT_TRUE(WaitForSignal(QStringLiteral("locked"), kSlowCycleMs + 60000));
        user.Key(Qt::Key_Return);
        EXPECT_TRUE(user.WaitFor(QStringLiteral("the toast that B is locked"), [&](QString &ASeen) {
            QStringList texts;
            for (const TToastSeen &toast : user.Toasts()) {
                if (toast.Message.contains(lockedNow + QStringLiteral(": изменение не сохранено")) ||
                    toast.Message.startsWith(QStringLiteral("Заказ заблокирован на изменения !")))
                    return true;
                texts << toast.Message;
            }
            ASeen = texts.join(QStringLiteral(" | "));
            return false;
        }));
        EXPECT_TRUE(user.WaitFor(QStringLiteral("the run back at 700"), [&](QString &ASeen) {
            ASeen = EditText(kLockRunEdit);
            return ASeen.remove(u' ') == QStringLiteral("700");
        }));
        user.Shot(QStringLiteral("the run of B refused"));
        ASSERT_TRUE(user.WaitUntilIdle());
        EXPECT_TRUE(holds(other, QStringLiteral("still at run 700"),
                          [](const Json::Value &ARow) { return Integer(ARow, "QUANTITY_CUSTOM") == 700; }));

        ASSERT_NO_FATAL_FAILURE(BackToJournal(user));
        const qint64 added = OpenNewOrder(user);
        ASSERT_GT(added, 0);
        EXPECT_GT(AddItemFromBaseTemplate(user, leaflets), 0);
        EXPECT_TRUE(holds(added, QStringLiteral("with its item"), [](const Json::Value &ARow) {
            return Integer(ARow, "STATUS_ID") == 5 && Number(ARow, "RETAIL_SUM") > 0;
        }));
        EXPECT_EQ(ServerOrder(locked), lockedOnServer);
        user.Shot(QStringLiteral("order C saved"));
        Signal(QStringLiteral("done"));
    }, [&](TUser &admin) {
        // The other user comes to work once B is paid and its run typed; B is the newest order then.
        ASSERT_TRUE(WaitForSignal(QStringLiteral("run-typed"), 250000));
        const qint64 other = ServerCount(QStringLiteral("SELECT MAX(ID) FROM WO_ORDERS"));
        ASSERT_NO_FATAL_FAILURE(LogIn(admin, kAdministrator));
        ASSERT_TRUE(OpenOrderByItsRow(admin, other));
        ASSERT_TRUE(OpenOrderParameters(admin));
        ASSERT_NO_FATAL_FAILURE(NextStatus(admin, QStringLiteral("Производство"), QStringLiteral("hteORD_ST_IN_PROGRESS")));
        ASSERT_TRUE(Eventually(QStringLiteral("B locked on the server"), [&](QString &ASeen) {
            ASeen = ServerOrder(other);
            return ServerCount(QStringLiteral("SELECT COUNT(*) FROM WO_ORDERS WHERE ID = %1 AND BLOCK_RECALC_FL = TRUE").arg(other)) == 1;
        }));
        admin.Shot(QStringLiteral("order B put in production elsewhere"));
        Signal(QStringLiteral("locked"));
        WaitForSignal(QStringLiteral("done"), 250000);
    });
}

} // namespace
} // namespace Acceptance
