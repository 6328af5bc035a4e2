// The tasks section as a printer of the production meets it: the task list fills the space it
// has, and a status button pressed without a chosen card says what to choose.

#include "Acceptance.Scenario.h"

#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/Html/Html.Element.h"
#include "Platform/Html/Html.Panel.h"
#include "Platform/TreeGrid/TreeGrid.h"

#include <QWidget>

namespace Acceptance {
namespace {

using TasksSection = TScenario;

const QString kTasks = QStringLiteral("vtaTASKS");
const QString kCards = QStringLiteral("paTASKS");
const QString kTools = QStringLiteral("paISP_TASKS_TOOLS");

// The rows the grid shows whole in its window, and how many it has.
struct TRowsSeen {
    int Fit = 0;
    int Rows = 0;
};

TRowsSeen RowsSeen()
{
    TRowsSeen seen;
    TkvtVTAdapter *grid = TUser::Grid(kTasks);
    if (!grid)
        return seen;
    TreeGrid::TVirtualTreeGrid *tree = grid->Tree();
    seen.Rows = TUser::RowCount(grid);
    seen.Fit = std::max(0, tree->viewport()->height()) / std::max(1, grid->RowHeight());
    return seen;
}

int CardCount(bool AChecked)
{
    Html::THtmlPanel *cards = TUser::Panel(kCards);
    return cards ? int(cards->SelectAll(AChecked ? QStringLiteral(".content.checked") : QStringLiteral(".content"))
                           .size())
                 : 0;
}

// The demo printer has more tasks than a third of the window holds: the list takes the room the
// cards below leave it.
TEST_F(TasksSection, ThePrintersTaskListShowsAsManyTasksAsFit)
{
    Play([&](TUser &user) {
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kPrinter));
        const TRowsSeen seen = user.Get<TRowsSeen>(RowsSeen);
        user.Shot(QStringLiteral("tasks"));
        ASSERT_GT(seen.Rows, 10) << "the demo printer has enough tasks to fill the list";
        EXPECT_GE(seen.Fit, std::min(seen.Rows, 14)) << seen.Fit << " rows fit of " << seen.Rows;
    });
}

// "Активировать" with the cards of the focused task shown and none chosen.
TEST_F(TasksSection, ActivatingWithoutAChosenCardSaysWhatToChoose)
{
    Play([&](TUser &user) {
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kPrinter));
        ASSERT_TRUE(user.WaitFor(QStringLiteral("the cards of the focused task"), [](QString &ASeen) {
            ASeen = QStringLiteral("%1 cards").arg(CardCount(false));
            return CardCount(false) > 0;
        }));
        ASSERT_EQ(user.Get<int>([] { return CardCount(true); }), 0);
        user.ClickElement(kTools, QStringLiteral("hteSTART_TASK"));
        EXPECT_TRUE(user.WaitForToast(QStringLiteral("Выберите задачу"), 5000));
        user.Shot(QStringLiteral("activate without a card"));
        // Nothing was changed behind the user's back.
        EXPECT_EQ(user.Get<int>([] { return CardCount(true); }), 0);
    });
}

// The order tab's task tools with no card chosen say the same as the tasks section's.
TEST_F(TasksSection, AnOrderTabsTaskToolWithoutAChosenCardSaysWhatToChoose)
{
    Play([&](TUser &user) {
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kManager));
        ASSERT_TRUE(user.WaitFor(QStringLiteral("the journal's orders"), [](QString &ASeen) {
            TkvtVTAdapter *journal = TUser::Grid(QStringLiteral("vtaWO_ORDERS"));
            ASeen = journal ? QStringLiteral("%1 rows").arg(TUser::RowCount(journal)) : QStringLiteral("no journal");
            return journal && TUser::RowCount(journal) > 0;
        }));
        const QString order = user.Get<QString>([] {
            TkvtVTAdapter *journal = TUser::Grid(QStringLiteral("vtaWO_ORDERS"));
            return TUser::CellText(journal, journal->Tree()->GetFirstVisible(), QStringLiteral("ORDER_SHORT"));
        });
        user.DoubleClickCell(QStringLiteral("vtaWO_ORDERS"), QStringLiteral("ORDER_SHORT"), order);
        user.ClickElement(QStringLiteral("paORD_MENU"), QStringLiteral("2"));
        ASSERT_TRUE(user.WaitForElement(QStringLiteral("paORD_TASKS_TMENU"), QStringLiteral("hteSTART_TASK")));
        ASSERT_EQ(user.Get<int>([] { return CardCount(true); }), 0);
        TUser::ExpectError(QStringLiteral("Выберите задачу"));
        TUser::ExpectError(QStringLiteral("У выбранного изделия нет ваших задач"));
        user.ClickElement(QStringLiteral("paORD_TASKS_TMENU"), QStringLiteral("hteSTART_TASK"));
        EXPECT_TRUE(user.WaitFor(QStringLiteral("the toast that says what to choose"), [&](QString &ASeen) {
            QStringList texts;
            for (const TToastSeen &toast : user.Toasts()) {
                if (toast.Message.startsWith(QStringLiteral("Выберите задачу: щёлкните по её карточке, затем нажмите «Активировать».")) ||
                    toast.Message.startsWith(QStringLiteral("У выбранного изделия нет ваших задач")))
                    return true;
                texts << toast.Message;
            }
            ASeen = texts.join(QStringLiteral(" | "));
            return false;
        }, 5000));
        user.Shot(QStringLiteral("activate in the order tab without a card"));
        EXPECT_EQ(user.Get<int>([] { return CardCount(true); }), 0);
    });
}

} // namespace
} // namespace Acceptance
