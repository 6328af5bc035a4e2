// Two people on one order, each in a client of their own, type into the same field one after the
// other and save. The earlier writer's open page does not keep showing what it typed: it shows
// the later value, and the sums the server computed from it, within a polling cycle or two.

#include "Acceptance.Orders.h"

#include "TovrinUtils/Components/kvtControls/kvtMemo.h"

#include "Platform/Html/Html.Panel.h"
#include "Platform/Json/Json.Writer.h"

#include <cmath>

namespace Acceptance {
namespace {

// After the first change, which comes within one slow polling cycle, the others come within a
// few quick ones.
constexpr int kFewCyclesMs = 30000;

QString ShownMemo(const QString &AName)
{
    auto *memo = qobject_cast<TkvtMemo *>(TUser::Widget(AName));
    return memo ? memo->Text() : QStringLiteral("<none>");
}

class OverwrittenEdits : public TOrderScenario {
protected:
    // The item's run, its total and its order's total as the server holds them.
    Json::Value SavedItem(qint64 AItemId)
    {
        return OneRow(QStringLiteral(
            "SELECT IIF(p.QUANTITY_CUSTOM_FL, p.QUANTITY_CUSTOM, p.QUANTITY) AS RUN, p.RET_TOTAL_COST, o.RETAIL_SUM "
            "FROM WO_PRODUCTION p JOIN WO_ORDERS o ON o.ID = p.PARENT_ID WHERE p.ID = %1").arg(AItemId));
    }

    // The order's delivery and total as the server holds them.
    Json::Value SavedOrder(qint64 AOrderId)
    {
        return OneRow(QStringLiteral(
            "SELECT DELIVERY_ADDRESS, COALESCE(DELIVERY_COST, 0) AS DELIVERY_COST, RETAIL_SUM FROM WO_ORDERS WHERE ID = %1")
                          .arg(AOrderId));
    }

    bool ItemSavedWithRun(qint64 AItemId, qint64 ARun)
    {
        return Eventually(QStringLiteral("the item saved with a run of %1").arg(ARun), [&](QString &ASeen) {
            const Json::Value row = SavedItem(AItemId);
            ASeen = QString::fromUtf8(Json::Write(row));
            return Integer(row, "RUN") == ARun && Number(row, "RET_TOTAL_COST") > 0;
        });
    }

    bool OrderSavedWithDelivery(qint64 AOrderId, const QString &AAddress, double ACost)
    {
        return Eventually(QStringLiteral("the order saved with the delivery \"%1\" at %2").arg(AAddress).arg(ACost),
                          [&](QString &ASeen) {
                              const Json::Value row = SavedOrder(AOrderId);
                              ASeen = QString::fromUtf8(Json::Write(row));
                              return Text(row, "DELIVERY_ADDRESS") == AAddress && SameMoney(Number(row, "DELIVERY_COST"), ACost);
                          });
    }

    // A new run typed into the item page's run field, and Enter, as a person does.
    void TypeRun(TUser &AUser, qint64 ARun)
    {
        AUser.Click(QStringLiteral("edtQuantCustom"));
        AUser.Key(Qt::Key_A, Qt::ControlModifier);
        AUser.Type(QString::number(ARun));
        AUser.Key(Qt::Key_Return);
        AUser.WaitUntilIdle();
    }

    // The page's run field and item card show the run ARun with the server's totals of the item.
    bool PageShowsRun(TUser &AUser, qint64 AItemId, qint64 ARun, int ATimeoutMs)
    {
        return AUser.WaitFor(QStringLiteral("the run %1 and the server's item total on the item's page").arg(ARun),
                             [&](QString &ASeen) {
                                 const Json::Value row = SavedItem(AItemId);
                                 const QString field = EditText(QStringLiteral("edtQuantCustom"));
                                 const QString quant = PlainText(kItemCard, QStringLiteral("item_quant")).trimmed();
                                 const QString total = PlainText(kItemCard, QStringLiteral("ret_total_cost_full"));
                                 ASeen = QStringLiteral("run field \"%1\", card \"%2\" at \"%3\"; the server: %4")
                                             .arg(field, quant, total, QString::fromUtf8(Json::Write(row)));
                                 return Integer(row, "RUN") == ARun && field == QString::number(ARun) &&
                                        quant == QStringLiteral("%1 шт.").arg(ARun) &&
                                        ShowsMoney(total, Number(row, "RET_TOTAL_COST"));
                             }, ATimeoutMs);
    }

    // The delivery's address and cost typed into the order's parameters, and Ctrl+S.
    void TypeDelivery(TUser &AUser, const QString &AAddress, double ACost)
    {
        Retype(AUser, QStringLiteral("edtDELIVERY_COST"), QString::number(ACost));
        Retype(AUser, QStringLiteral("mmoDELIVERY_ADDRESS"), AAddress);
        AUser.Key(Qt::Key_S, Qt::ControlModifier);
        AUser.WaitUntilIdle();
    }

    // The parameters show the delivery, and the order card the server's total.
    bool ParametersShowDelivery(TUser &AUser, qint64 AOrderId, const QString &AAddress, double ACost, int ATimeoutMs)
    {
        return AUser.WaitFor(QStringLiteral("the delivery \"%1\" at %2 and the server's total on the order").arg(AAddress).arg(ACost),
                             [&](QString &ASeen) {
                                 const Json::Value row = SavedOrder(AOrderId);
                                 const QString address = ShownMemo(QStringLiteral("mmoDELIVERY_ADDRESS"));
                                 const QString cost = EditText(QStringLiteral("edtDELIVERY_COST"));
                                 const QString total = PlainText(kOrderCard, QStringLiteral("ret_order_total"));
                                 ASeen = QStringLiteral("address \"%1\", cost \"%2\", ВСЕГО \"%3\"; the server: %4")
                                             .arg(address, cost, total, QString::fromUtf8(Json::Write(row)));
                                 return address == AAddress && ShownMoney(cost) == std::optional<double>(ACost) &&
                                        ShowsMoney(total, Number(row, "RETAIL_SUM"));
                             }, ATimeoutMs);
    }
};

// Both have the item's page open; the manager types a run and saves, then the administrator types
// another and saves. The manager's run field, item card and total follow the administrator's.
TEST_F(OverwrittenEdits, ARunTypedOverAnotherUsersRunReachesTheFirstWritersOpenItemPage)
{
    PlayTogether(
        [&](TUser &manager) {
            ASSERT_NO_FATAL_FAILURE(LogIn(manager, kManager));
            ASSERT_TRUE(WaitForSignal(QStringLiteral("watching")));
            ASSERT_GT(OpenNewOrder(manager), 0);
            const qint64 item = AddItemFromBaseTemplate(
                manager, IdWhere(QStringLiteral("HB_PRODUCTION"), QStringLiteral("NAME = 'Листовки A5'")));
            ASSERT_GT(item, 0);
            ASSERT_TRUE(ItemSavedWithRun(item, Integer(SavedItem(item), "RUN")));
            manager.WaitUntilIdle();
            Signal(QStringLiteral("made"));
            ASSERT_TRUE(WaitForSignal(QStringLiteral("opened"), 3 * kSlowCycleMs));
            TypeRun(manager, 700);
            ASSERT_TRUE(ItemSavedWithRun(item, 700));
            EXPECT_TRUE(PageShowsRun(manager, item, 700, kDefaultWaitMs));
            Signal(QStringLiteral("first"));
            ASSERT_TRUE(WaitForSignal(QStringLiteral("second"), 2 * kSlowCycleMs));
            EXPECT_TRUE(PageShowsRun(manager, item, 300, kFewCyclesMs)) << "the later run is what the earlier writer sees";
            manager.Shot(QStringLiteral("the manager's item page"));
            Signal(QStringLiteral("seen"));
        },
        [&](TUser &administrator) {
            ASSERT_NO_FATAL_FAILURE(LogIn(administrator, kAdministrator));
            Signal(QStringLiteral("watching"));
            ASSERT_TRUE(WaitForSignal(QStringLiteral("made"), 3 * kSlowCycleMs));
            const qint64 item = ServerCount(QStringLiteral("SELECT MAX(ID) FROM WO_PRODUCTION"));
            const qint64 order = ServerCount(QStringLiteral("SELECT PARENT_ID FROM WO_PRODUCTION WHERE ID = %1").arg(item));
            ASSERT_TRUE(OpenOrderFromJournal(administrator, order, 2 * kSlowCycleMs));
            administrator.WaitUntilIdle();
            ASSERT_TRUE(OpenItem(administrator, item, kSlowCycleMs));
            Signal(QStringLiteral("opened"));
            ASSERT_TRUE(WaitForSignal(QStringLiteral("first")));
            EXPECT_TRUE(PageShowsRun(administrator, item, 700, kSlowCycleMs)) << "the manager's run reaches the open page";
            TypeRun(administrator, 300);
            ASSERT_TRUE(ItemSavedWithRun(item, 300)) << "the later save wins on the server";
            EXPECT_TRUE(PageShowsRun(administrator, item, 300, kDefaultWaitMs));
            Signal(QStringLiteral("second"));
            ASSERT_TRUE(WaitForSignal(QStringLiteral("seen"), 2 * kSlowCycleMs));
        });
}

// Both have the order's parameters open; the manager types a delivery and saves, then the
// administrator types another over it and saves. The manager's parameters and order card follow.
TEST_F(OverwrittenEdits, ADeliveryTypedOverAnotherUsersDeliveryReachesTheFirstWritersOpenParameters)
{
    const QString first = QStringLiteral("Москва, ул. Садовая, д. 12");
    const QString second = QStringLiteral("Москва, пр. Мира, д. 40, офис 3");
    PlayTogether(
        [&](TUser &manager) {
            ASSERT_NO_FATAL_FAILURE(LogIn(manager, kManager));
            ASSERT_TRUE(WaitForSignal(QStringLiteral("watching")));
            const qint64 order = OpenNewOrder(manager);
            ASSERT_GT(order, 0);
            ASSERT_TRUE(OpenOrderParameters(manager));
            Signal(QStringLiteral("made"));
            ASSERT_TRUE(WaitForSignal(QStringLiteral("opened"), 3 * kSlowCycleMs));
            TypeDelivery(manager, first, 500);
            ASSERT_TRUE(OrderSavedWithDelivery(order, first, 500));
            Signal(QStringLiteral("first"));
            ASSERT_TRUE(WaitForSignal(QStringLiteral("second"), 2 * kSlowCycleMs));
            EXPECT_TRUE(ParametersShowDelivery(manager, order, second, 900, kFewCyclesMs))
                << "the later delivery is what the earlier writer sees";
            manager.Shot(QStringLiteral("the manager's parameters"));
            Signal(QStringLiteral("seen"));
        },
        [&](TUser &administrator) {
            ASSERT_NO_FATAL_FAILURE(LogIn(administrator, kAdministrator));
            Signal(QStringLiteral("watching"));
            ASSERT_TRUE(WaitForSignal(QStringLiteral("made"), 3 * kSlowCycleMs));
            const qint64 order = ServerCount(QStringLiteral("SELECT MAX(ID) FROM WO_ORDERS"));
            ASSERT_TRUE(OpenOrderFromJournal(administrator, order, 2 * kSlowCycleMs));
            ASSERT_TRUE(OpenOrderParameters(administrator));
            Signal(QStringLiteral("opened"));
            ASSERT_TRUE(WaitForSignal(QStringLiteral("first")));
            EXPECT_TRUE(ParametersShowDelivery(administrator, order, first, 500, kSlowCycleMs))
                << "the manager's delivery reaches the open parameters";
            TypeDelivery(administrator, second, 900);
            ASSERT_TRUE(OrderSavedWithDelivery(order, second, 900)) << "the later save wins on the server";
            Signal(QStringLiteral("second"));
            ASSERT_TRUE(WaitForSignal(QStringLiteral("seen"), 2 * kSlowCycleMs));
        });
}

} // namespace
} // namespace Acceptance
