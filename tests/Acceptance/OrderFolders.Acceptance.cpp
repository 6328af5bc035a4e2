// The demo shop's order folders as a new user of the machine meets them: in the user's own data
// folder, made for a new order without a word, and the print window's save dialog opening there.

#include "Acceptance.Orders.h"
#include "Acceptance.PrintForms.h"


#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

namespace Acceptance {
namespace {

using OrderFoldersRoad = TOrderScenario;

// A user who never ran the program: no folder of the demo shop exists yet, and settings.ini says
// nothing of where its folders are.
TEST_F(OrderFoldersRoad, ANewUsersNewOrderGetsItsFoldersInTheUsersDataFolder)
{
    Play([&](TUser &user) {
        const QString orders =
            QDir(qEnvironmentVariable("XDG_DATA_HOME")).filePath(QStringLiteral("Velmora_2/orders"));
        ASSERT_FALSE(QFileInfo::exists(orders)) << qPrintable(orders);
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
        user.ClickElement(QStringLiteral("paTOP_MENU"), QStringLiteral("hteSHOW_ORDER_FORM"));
        ASSERT_TRUE(user.WaitFor(QStringLiteral("the order blank"), [](QString &ASeen) {
            ASeen = TUser::ShownWindows().join(QStringLiteral(", "));
            return PrintFormsWindow() != nullptr;
        }));
        user.WaitUntilIdle();
        user.Click(QStringLiteral("sbuEXPORT_3"));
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

} // namespace
} // namespace Acceptance
