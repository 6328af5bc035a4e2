// The orders road as a manager walks it: the journal, a new order, its items and their prices.

#include "Acceptance.Scenario.h"

#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/Html/Html.Element.h"
#include "Platform/Html/Html.Panel.h"
#include "Platform/TreeGrid/TreeGrid.h"

namespace Acceptance {
namespace {

using OrdersRoad = TScenario;

// The order of the journal's focused row, 0 when none is focused.
qint64 FocusedOrderId()
{
    TkvtVTAdapter *journal = TUser::Grid(QStringLiteral("vtaWO_ORDERS"));
    TreeGrid::TTreeNode *node = journal ? journal->Tree()->FocusedNode() : nullptr;
    const TkvtDataRecord *order = node ? journal->GetRecordFromNode(node) : nullptr;
    return order ? order->GetInt64(QStringLiteral("ID")) : 0;
}

TEST_F(OrdersRoad, AManagerAddsAnOrderWithOneClickAndSeesItSelectedInTheJournalAndTheCard)
{
    const qint64 before = ServerCount(QStringLiteral("SELECT COUNT(*) FROM WO_ORDERS"));
    const qint64 lastId = ServerCount(QStringLiteral("SELECT MAX(ID) FROM WO_ORDERS"));
    Play([&](TUser &user) {
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kManager));
        user.ClickElement(QStringLiteral("paTOP_MENU"), QStringLiteral("hteNEW_ORDER"));
        qint64 newId = 0;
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
        EXPECT_TRUE(user.WaitForElementText(
            QStringLiteral("paORDER_CARD"), QStringLiteral("hteORDER_NUM"),
            [&](const QString &AText) { return AText.trimmed().startsWith(QString::number(newId)); },
            QString::number(newId)));
        EXPECT_EQ(ServerCount(QStringLiteral("SELECT COUNT(*) FROM WO_ORDERS")), before + 1) << "one click, one order";
    });
}

} // namespace
} // namespace Acceptance
