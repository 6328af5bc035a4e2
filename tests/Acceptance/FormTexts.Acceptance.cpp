// The print forms a production user builds from the tasks section.

#include "Acceptance.Scenario.h"

#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/Html/Html.Element.h"
#include "Platform/Html/Html.Panel.h"
#include "Platform/Report/Report.Preview.h"
#include "Platform/TreeGrid/TreeGrid.h"

namespace Acceptance {
namespace {

using FormTexts = TScenario;

// A printer of the demo shop presses "Маркеры" for a task of theirs.
TEST_F(FormTexts, APrinterPressesMarkersInTheTasksAndSeesTheMarkerSheetOfTheTask)
{
    Play([&](TUser &user) {
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kPrinter));
        // A task other than the one focused at start, so that the click moves to it.
        const QString item = user.Get<QString>([] {
            TkvtVTAdapter *tasks = TUser::Grid(QStringLiteral("vtaTASKS"));
            TreeGrid::TTreeNode *focused = tasks ? tasks->Tree()->FocusedNode() : nullptr;
            const QString start = focused ? TUser::CellText(tasks, focused, QStringLiteral("PRODUCTION")) : QString();
            for (TreeGrid::TTreeNode *n = tasks ? tasks->Tree()->GetFirst() : nullptr; n; n = tasks->Tree()->GetNext(n))
                if (const QString text = TUser::CellText(tasks, n, QStringLiteral("PRODUCTION"));
                    !text.isEmpty() && text != start)
                    return text;
            return QString();
        });
        ASSERT_FALSE(item.isEmpty()) << "the printer has tasks of two items";
        user.ClickCell(QStringLiteral("vtaTASKS"), QStringLiteral("PRODUCTION"), item);
        ASSERT_TRUE(user.WaitFor(QStringLiteral("the task cards of \"%1\"").arg(item), [&](QString &ASeen) {
            TkvtVTAdapter *tasks = TUser::Grid(QStringLiteral("vtaTASKS"));
            TreeGrid::TTreeNode *focused = tasks ? tasks->Tree()->FocusedNode() : nullptr;
            ASeen = focused ? TUser::CellText(tasks, focused, QStringLiteral("PRODUCTION"))
                            : QStringLiteral("no task focused");
            Html::THtmlPanel *cards = TUser::Panel(QStringLiteral("paTASKS"));
            return ASeen == item && cards && cards->SelectOne(QStringLiteral(".content"));
        }));
        ASSERT_TRUE(user.WaitUntilIdle());
        user.ClickElement(QStringLiteral("paTASKS_FILTER"), QStringLiteral("hteSHOW_MARKERS"));
        EXPECT_TRUE(user.WaitFor(QStringLiteral("the marker sheet in the print forms window"), [](QString &ASeen) {
            QWidget *window = TUser::Widget(QStringLiteral("frmBLANKS"));
            auto *preview = window ? window->findChild<Report::TPreviewWidget *>() : nullptr;
            ASeen = window ? QStringLiteral("\"%1\", %2 pages")
                                 .arg(window->windowTitle())
                                 .arg(preview ? preview->PageCount() : -1)
                           : QStringLiteral("no print forms window");
            return window && window->isVisible() && window->windowTitle() == QStringLiteral("Маркеры") && preview &&
                   preview->PageCount() > 0;
        }));
        user.Shot(QStringLiteral("markers"));
        for (const TToastSeen &toast : user.Toasts())
            EXPECT_FALSE(toast.Message.startsWith(QStringLiteral("Не удалось построить форму")))
                << qPrintable(toast.Message);
    });
}

} // namespace
} // namespace Acceptance
