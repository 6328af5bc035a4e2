// What another workstation saves reaches the views a user has open, not only those opened later.

#include "Acceptance.Orders.h"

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
    PlayTogether(
        [&](TUser &user) {
            ASSERT_NO_FATAL_FAILURE(LogIn(user, kManager));
            ASSERT_GT(OpenNewOrder(user), 0);
            user.ClickElementById(kOrderCard, QStringLiteral("hteNEW_ITEM"));
            user.ClickElement(QStringLiteral("paSEL_LEFT"), QStringLiteral("ВСЕ БАЗОВЫЕ"));
            ASSERT_TRUE(user.WaitFor(QStringLiteral("the leaflets in the chooser"), [&](QString &ASeen) {
                ASeen = PlainText(QStringLiteral("paBASE_TEMPLATES"), button);
                return ASeen.startsWith(QStringLiteral("Листовки A5"));
            }));
            Signal(QStringLiteral("chooser-open"));
            EXPECT_TRUE(user.WaitFor(QStringLiteral("the new name in the open chooser"), [&](QString &ASeen) {
                ASeen = PlainText(QStringLiteral("paBASE_TEMPLATES"), button);
                return ASeen.startsWith(renamed);
            }, kSlowCycleMs + 30000));
            user.Shot(QStringLiteral("the renamed template in the chooser"));
            Signal(QStringLiteral("seen"));
        },
        [&](TUser &admin) {
            // The administrator renames the template in the service section's templates page.
            ASSERT_NO_FATAL_FAILURE(LogIn(admin, kAdministrator));
            OpenSection(admin, kSectionService);
            admin.ClickElement(QStringLiteral("paTOP"), QStringLiteral("ШАБЛОНЫ"));
            admin.WaitUntilIdle();
            admin.ClickCell(QStringLiteral("vtaHB_PRODUCTION"), QStringLiteral("NAME"), QStringLiteral("Листовки A5"));
            ASSERT_TRUE(admin.WaitFor(QStringLiteral("the leaflets' card"), [](QString &ASeen) {
                ASeen = EditText(QStringLiteral("edtTEMPL_NAME"));
                return ASeen == u"Листовки A5";
            }));
            ASSERT_TRUE(WaitForSignal(QStringLiteral("chooser-open"), 150000));
            Retype(admin, QStringLiteral("edtTEMPL_NAME"), renamed);
            admin.Key(Qt::Key_Tab);
            admin.ClickButton(QStringLiteral("Сохранить"));
            EXPECT_TRUE(Eventually(QStringLiteral("the new name on the server"), [&](QString &ASeen) {
                ASeen = NameOfRow(QStringLiteral("HB_PRODUCTION"), leaflets);
                return ASeen == renamed;
            }));
            WaitForSignal(QStringLiteral("seen"), kSlowCycleMs + 60000);
        });
}

} // namespace
} // namespace Acceptance
