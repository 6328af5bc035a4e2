// A workstation of a shop whose data server is set up as the README's "A shop's data server" sets
// it up: the databases on a Firebird server, in its account's folder, the data server as an
// account of its own in that account's group, over HTTPS with the shop's authority, and the
// workstation knowing all of it from the deployment file.

#include "Acceptance.Orders.h"

#include <QDir>
#include <QFileInfo>

namespace Acceptance {
namespace {

class ShopServer : public TOrderScenario {
protected:
    ShopServer() { FShopServer = true; }
};

// The manager logs in, opens the journal's first order that is open to changes, retypes its
// delivery cost in its parameters and leaves the box: the server holds the new cost, and the card
// shows it.
TEST_F(ShopServer, AManagerOpensAnOrderChangesItAndItIsSavedOnTheShopsServer)
{
    qint64 order = 0;
    Play([&](TUser &user) {
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kManager));
        const QList<qint64> open =
            FirstColumnIds(ServerRows(QStringLiteral("SELECT ID FROM WO_ORDERS WHERE BLOCK_RECALC_FL IS DISTINCT FROM TRUE")));
        order = user.Get<qint64>([&] { return FirstJournalOrderOf(open); });
        ASSERT_GT(order, 0);
        const QString costOf = QStringLiteral("SELECT DELIVERY_COST FROM WO_ORDERS WHERE ID = %1").arg(order);
        const double before = Number(ServerRows(costOf).At(0), "DELIVERY_COST");
        const double cost = before == 480 ? 520 : 480;
        ASSERT_TRUE(OpenOrderByItsRow(user, order));
        ASSERT_TRUE(OpenOrderParameters(user));
        Retype(user, QStringLiteral("edtDELIVERY_COST"), QString::number(cost));
        user.Key(Qt::Key_Tab);
        EXPECT_TRUE(WaitForNothingToSave(user));
        EXPECT_TRUE(Eventually(QStringLiteral("the new delivery cost on the server"), [&](QString &ASeen) {
            const Json::Value rows = ServerRows(costOf);
            ASeen = QString::fromUtf8(Json::Write(rows));
            return rows.Count() == 1 && HoldsMoney(rows.At(0), "DELIVERY_COST", cost);
        }));
        EXPECT_TRUE(user.WaitFor(QStringLiteral("the card showing the saved cost"), [&](QString &ASeen) {
            ASeen = EditText(QStringLiteral("edtDELIVERY_COST"));
            return ShowsMoney(ASeen, cost);
        }));
        user.Shot(QStringLiteral("saved on the shop's server"));
    });
    if (!DataServer())
        return;
    // The data server wrote as its own account into the Firebird server's folder.
    const QFileInfo served(QDir(DataServer()->DataDir()).filePath(QStringLiteral("0001.served")));
    EXPECT_TRUE(served.exists()) << "the data server wrote nothing into " << DataServer()->DataDir().toStdString();
    EXPECT_NE(served.ownerId(), 0u) << "the data server ran as root";
}

} // namespace
} // namespace Acceptance
