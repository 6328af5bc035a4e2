// What another workstation saves reaches the views a user has open, not only those opened later.

#include "Acceptance.Orders.h"

#include "Platform/Json/Json.Writer.h"

namespace Acceptance {
namespace {

using OpenViews = TOrderScenario;

// The manager has the template chooser of a new item open when the shop's leaflets template is
// renamed on another workstation: the chooser shows the new name within a polling cycle.
TEST_F(OpenViews, ATemplateRenamedElsewhereIsRenamedInTheOpenChooser)
{
    const qint64 leaflets = IdWhere(QStringLiteral("HB_PRODUCTION"), QStringLiteral("NAME = 'Листовки A5'"));
    ASSERT_GT(leaflets, 0);
    const QString renamed = QStringLiteral("Листовки A5 на мелованной бумаге");
    const QString button = QStringLiteral("hteNEW_OR_ITEM_%1").arg(leaflets);
    Play([&](TUser &user) {
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kManager));
        ASSERT_GT(OpenNewOrder(user), 0);
        user.ClickElementById(kOrderCard, QStringLiteral("hteNEW_ITEM"));
        user.ClickElement(QStringLiteral("paSEL_LEFT"), QStringLiteral("ВСЕ БАЗОВЫЕ"));
        ASSERT_TRUE(user.WaitFor(QStringLiteral("the leaflets in the chooser"), [&](QString &ASeen) {
            ASeen = PlainText(QStringLiteral("paBASE_TEMPLATES"), button);
            return ASeen.startsWith(QStringLiteral("Листовки A5"));
        }));
        ServerRows(QStringLiteral("UPDATE HB_PRODUCTION SET NAME = '%1' WHERE ID = %2").arg(renamed).arg(leaflets));
        EXPECT_TRUE(user.WaitFor(QStringLiteral("the new name in the open chooser"), [&](QString &ASeen) {
            ASeen = PlainText(QStringLiteral("paBASE_TEMPLATES"), button);
            return ASeen.startsWith(renamed);
        }, kSlowCycleMs));
        user.Shot(QStringLiteral("the renamed template in the chooser"));
    });
}

} // namespace
} // namespace Acceptance
