// The demo shop's order folders as a new user of a workstation meets them: on the shop's share,
// made for a new order without a word, and the print window's save dialog opening there.

#include "Acceptance.Orders.h"
#include "Acceptance.PrintForms.h"

#include "TovrinUtils/Components/kvtControls/kvtLabel.h"
#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"

#include "Platform/TreeGrid/TreeGrid.h"


#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

namespace Acceptance {
namespace {

using OrderFoldersRoad = TOrderScenario;

// A user who never ran the program; settings.ini maps the shop's share, as every workstation's.
TEST_F(OrderFoldersRoad, ANewUsersNewOrderGetsItsFoldersOnTheShopsShare)
{
    Play([&](TUser &user) {
        const QString orders = ShopShareFolder();
        ASSERT_FALSE(QFileInfo::exists(QDir(qEnvironmentVariable("XDG_DATA_HOME")).filePath(QStringLiteral("Velmora_2/orders"))));
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kManager));
        const qint64 order = OpenNewOrder(user);
        ASSERT_GT(order, 0);
        const QString number = QString::number(order).rightJustified(6, u'0');
        const QStringList folders = {QDir(orders).filePath(QStringLiteral("source/%1/Sources").arg(number)),
                                     QDir(orders).filePath(QStringLiteral("final/%1/Final").arg(number)),
                                     QDir(orders).filePath(QStringLiteral("imposition/%1/Imposition").arg(number))};
        EXPECT_TRUE(Eventually(QStringLiteral("the order's three folders"), [&](QString &ASeen) {
            QStringList missing;
            for (const QString &folder : folders)
                if (!QFileInfo(folder).isDir())
                    missing << folder;
            ASeen = QStringLiteral("missing: ") + missing.join(QStringLiteral(", "));
            return missing.isEmpty();
        }));

        // The order blank's PDF button asks where to save, in the order's folder.
        user.ClickElement(QStringLiteral("paTOP_MENU"), QStringLiteral("Бланк Заказа"));
        ASSERT_TRUE(user.WaitFor(QStringLiteral("the order blank"), [](QString &ASeen) {
            ASeen = TUser::ShownWindows().join(QStringLiteral(", "));
            return PrintFormsWindow() != nullptr;
        }));
        user.WaitUntilIdle();
        user.ClickButton(QStringLiteral("PDF"));
        const QString expected = QDir(orders).filePath(QStringLiteral("source/") + number);
        EXPECT_TRUE(user.WaitFor(QStringLiteral("the save dialog in %1").arg(expected), [&](QString &ASeen) {
            QFileDialog *dialog = SaveDialog();
            ASeen = dialog ? dialog->directory().absolutePath() : QStringLiteral("no save dialog");
            return dialog && QDir(dialog->directory().absolutePath()) == QDir(expected);
        }));
        user.Key(Qt::Key_Escape);
        ASSERT_TRUE(user.WaitFor(QStringLiteral("the save dialog closed"), [](QString &) { return SaveDialog() == nullptr; }));
        user.Click(QStringLiteral("sbuCLOSE"));
        ASSERT_TRUE(user.WaitFor(QStringLiteral("the print window closed"), [](QString &) { return !PrintFormsWindow(); }));
    });
}

// The shop's share is not there (not mounted): the order's files card says so and where the
// program looked, in place of an empty list.
TEST_F(OrderFoldersRoad, AShareNotReachableIsToldOnTheFilesCard)
{
    Play([&](TUser &user) {
        ASSERT_TRUE(QDir(ShopShareFolder()).removeRecursively());
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kManager));
        ASSERT_TRUE(user.WaitFor(QStringLiteral("the journal's orders"), [](QString &ASeen) {
            TkvtVTAdapter *journal = TUser::Grid(kJournal);
            ASeen = journal ? QStringLiteral("%1 rows").arg(TUser::RowCount(journal)) : QStringLiteral("no journal");
            return journal && TUser::RowCount(journal) > 0;
        }));
        user.DoubleClickOn(QStringLiteral("the journal's first order"), [] {
            TkvtVTAdapter *journal = TUser::Grid(kJournal);
            return TUser::AtRow(journal, journal ? journal->Tree()->GetFirstVisible() : nullptr);
        });
        ASSERT_TRUE(WaitForOpenedOrder(user));
        user.ClickElement(QStringLiteral("paORD_MENU"), QStringLiteral("ФАЙЛЫ"));
        EXPECT_TRUE(user.WaitFor(QStringLiteral("the files card telling that the share is not reachable"), [](QString &ASeen) {
            auto *label = qobject_cast<TkvtLabel *>(TUser::Widget(QStringLiteral("lblFOLDER_PATH")));
            ASeen = label ? label->Caption() : QStringLiteral("<no folder label>");
            return ASeen.startsWith(QStringLiteral("Папка заказов недоступна: ")) && ASeen.contains(QStringLiteral("PATHS"));
        }));
        user.Shot(QStringLiteral("the share not reachable"));
    });
}

} // namespace
} // namespace Acceptance
