// The tasks section as a printer of the production meets it: the task list fills the space it
// has, a status button pressed without a chosen card says what to choose, and what the printer
// does with a task reaches the order in the printer's window and in a manager's.

#include "Acceptance.Orders.h"
#include "Acceptance.PrintForms.h"

#include "TovrinUtils/Components/kvtControls/kvtLabel.h"
#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/Html/Html.Element.h"
#include "Platform/Html/Html.Panel.h"
#include "Platform/Json/Json.Writer.h"
#include "Platform/TreeGrid/TreeGrid.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QThread>
#include <QWidget>

namespace Acceptance {
namespace {

using TasksSection = TScenario;

// How long one client waits for the other's next step: the other client's login, begun at the
// same time as its own; a step of clicks and waits on what is shown; a step that waits for a
// change to come by polling.
constexpr int kPartnerLoginMs = 90000;
// This limit also covers what the other client does between two signals, such as opening the order
// and waiting for its card, so it has to stay above the usual sum of those steps.
constexpr int kPartnerStepMs = 120000;
// The watching client may spend up to 2 * kSlowCycleMs in its own wait before it signals. The 30
// seconds on top leave room for its screenshot and clicks, so the partner does not give up while
// that wait is still allowed to succeed.
constexpr int kPartnerPollingStepMs = 2 * kSlowCycleMs + 30000;

// The card helpers below look up the same panel name in the printer's tasks section and in the
// manager's opened order, so one set of helpers serves both clients.
const QString kTasks = QStringLiteral("vtaTASKS");
const QString kCards = QStringLiteral("paTASKS");
const QString kTools = QStringLiteral("paISP_TASKS_TOOLS");

// The rows the grid shows whole in its window, and how many it has.
struct TRowsSeen {
    // Whole rows that the height of the viewport has room for, whether or not the list has that
    // many.
    int Fit = 0;
    int Rows = 0;
};

// Both numbers stay 0 when the grid is not found, so a test that first requires a minimum of rows
// fails there with a clear message.
TRowsSeen RowsSeen()
{
    TRowsSeen seen;
    TkvtVTAdapter *grid = TUser::Grid(kTasks);
    if (!grid)
        return seen;
    TreeGrid::TVirtualTreeGrid *tree = grid->Tree();
    seen.Rows = TUser::RowCount(grid);
    // Integer division drops a row that is cut off: a viewport 400 high with rows of 30 gives 13.
    // The lower bounds keep a height not laid out yet from giving a negative count or a division
    // by zero.
    seen.Fit = std::max(0, tree->viewport()->height()) / std::max(1, grid->RowHeight());
    return seen;
}

// Counts the cards, or with AChecked only the chosen ones. A missing panel counts as 0 too, so
// "none chosen" says something only after cards are known to be on the screen.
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
        // The floor of 14 gives way to a shorter list: with 12 tasks all 12 have to fit, with 40
        // at least 14 do.
        EXPECT_GE(seen.Fit, std::min(seen.Rows, 14)) << seen.Fit << " rows fit of " << seen.Rows;
    });
}

// "Активировать" with the cards of the focused task shown and none chosen.
TEST_F(TasksSection, ActivatingWithoutAChosenCardSaysWhatToChoose)
{
    Play([&](TUser &user) {
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kPrinter));
        // The wait comes before the check for chosen cards, because with no cards drawn yet that
        // count would be 0 for the wrong reason.
        ASSERT_TRUE(user.WaitFor(QStringLiteral("the cards of the focused task"), [](QString &ASeen) {
            ASeen = QStringLiteral("%1 cards").arg(CardCount(false));
            return CardCount(false) > 0;
        }));
        ASSERT_EQ(user.Get<int>([] { return CardCount(true); }), 0);
        user.ClickElement(kTools, QStringLiteral("Активировать"));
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
        // The journal fills after the login, and the next step takes the order's number from its
        // first visible row, so there has to be a row by then.
        ASSERT_TRUE(user.WaitFor(QStringLiteral("the journal's orders"), [](QString &ASeen) {
            TkvtVTAdapter *journal = TUser::Grid(QStringLiteral("vtaWO_ORDERS"));
            ASeen = journal ? QStringLiteral("%1 rows").arg(TUser::RowCount(journal)) : QStringLiteral("no journal");
            return journal && TUser::RowCount(journal) > 0;
        }));
        // Whichever order comes first will do. Its text is kept and used to find the cell to
        // double-click, so the row may move in between.
        const QString order = user.Get<QString>([] {
            TkvtVTAdapter *journal = TUser::Grid(QStringLiteral("vtaWO_ORDERS"));
            return TUser::CellText(journal, journal->Tree()->GetFirstVisible(), QStringLiteral("ORDER_SHORT"));
        });
        user.DoubleClickCell(QStringLiteral("vtaWO_ORDERS"), QStringLiteral("ORDER_SHORT"), order);
        user.ClickElement(QStringLiteral("paORD_MENU"), QStringLiteral("ОПЕРАЦИИ\\ЧАТ"));
        // The tool has to be on the page before it is pressed, as the order's page is only now
        // switching to its operations.
        ASSERT_TRUE(user.WaitForElement(QStringLiteral("paORD_TASKS_TMENU"), QStringLiteral("hteSTART_TASK")));
        ASSERT_EQ(user.Get<int>([] { return CardCount(true); }), 0);
        // Two answers are right here: that no card is chosen, or that the chosen item has no tasks
        // of this user. Which one comes depends on the order that happened to be first, so both
        // are named before the click.
        TUser::ExpectError(QStringLiteral("Выберите задачу"));
        TUser::ExpectError(QStringLiteral("У выбранного изделия нет ваших задач"));
        user.ClickElement(QStringLiteral("paORD_TASKS_TMENU"), QStringLiteral("hteSTART_TASK"));
        // Passes on the first toast that begins with either text. The other toasts are gathered
        // into ASeen, so a failed wait can tell what was shown instead.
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

// ---- A printer's task followed on the shop floor and at the front desk ----

// The printer's print task of an order in work, the only task of the order not done: the order
// paid and waiting, the task paused, every other task of the order finished. The choice reads
// nothing the setup writes, so both clients of the scenario make the same one.
struct TPrintTask {
    // The ID in WO_PRODUCTION_COMP. The card of the task carries it in its element names, as in
    // "task_123" and "sticker_quantity_123".
    qint64 Component = 0;
    // The ID in WO_PRODUCTION, which the task list holds as PRODUCTION_ID.
    qint64 Item = 0;
    // The ID in WO_ORDERS, by which the journal's row is found.
    qint64 Order = 0;
};

// Holds the choice of a task and the two states a test can start from: paused as the last open
// task of its order, or stopped until the order is paid. A test chooses first, then writes one of
// the states, then lets the clients log in.
class ProductionProgress : public TOrderScenario {
protected:
    TPrintTask ChoosePrintTask()
    {
        // The newest order wins and the lowest component ID settles a tie, so repeated calls
        // agree. The order's status is filtered on although the setup writes it: the setup sets 6,
        // which stays within (6, 7), so the chosen order still qualifies afterwards. TABLE_ID = 2
        // goes with the link through PARENT_ID_COMP, as 3 goes with PARENT_ID_POSTP in the
        // post-press query below.
        const Json::Value row = OneRow(QStringLiteral(
            "SELECT FIRST 1 c.ID, c.PARENT_ID, p.PARENT_ID FROM WO_PRODUCTION_COMP c "
            "JOIN WO_PRODUCTION p ON p.ID = c.PARENT_ID JOIN WO_ORDERS o ON o.ID = p.PARENT_ID "
            "JOIN WO_PRODUCTION_COMP_PERFO f ON f.PARENT_ID_COMP = c.ID AND f.TABLE_ID = 2 AND f.DELETED = FALSE "
            "JOIN HB_USERS u ON u.ID = f.PERFORMER_ID "
            "WHERE u.NAME = '%1' AND c.COMP_TYPE_ID BETWEEN 1 AND 4 AND c.ACTIVE_FL = TRUE AND c.DELETED = FALSE "
            "AND p.DELETED = FALSE AND o.DELETED = FALSE AND o.STATUS_ID IN (6, 7) "
            "ORDER BY o.ADDED DESC, c.ID")
                                        .arg(kPrinter.Name));
        // The values are taken by position, so the columns of the SELECT and the fields of
        // TPrintTask have to keep the same order: component, item, order.
        return {row.At(0).AsInt64(), row.At(1).AsInt64(), row.At(2).AsInt64()};
    }

    // Only the test's own process writes the setup. The order waits for its payment, so it is
    // open to changes; it and the item come first in the journal and in the task list.
    void PauseAsTheLastTaskOfItsOrder(const TPrintTask &ATask)
    {
        if (!Server())
            return;
        // In these tests order status 6 is waiting for payment, 7 in production, 8 done, 9 on
        // delivery and 10 issued. BLOCK_RECALC_FL is cleared before the task lines are written and
        // stays cleared, as the tests expect the order to follow its task. The change time goes
        // back a day, so that a later change shows as a different value.
        ServerRows(QStringLiteral("UPDATE WO_ORDERS SET STATUS_ID = 6, BLOCK_RECALC_FL = FALSE, "
                                  "DATI_MODIFIED = DATEADD(-1 DAY TO CURRENT_TIMESTAMP) WHERE ID = %1")
                       .arg(ATask.Order));
        // The queries are nested as text. For order 42 the components are those whose PARENT_ID is
        // in (SELECT ID FROM WO_PRODUCTION WHERE PARENT_ID = 42), so the updates below reach every
        // item of the order and not just the chosen one.
        const QString items = QStringLiteral("SELECT ID FROM WO_PRODUCTION WHERE PARENT_ID = %1").arg(ATask.Order);
        const QString components = QStringLiteral("SELECT ID FROM WO_PRODUCTION_COMP WHERE PARENT_ID IN (%1)").arg(items);
        // Task status 6 is done. The pre-press and post-press lines are finished as well, because
        // closing the print task is expected to complete the whole order, which a line still open
        // would contradict.
        for (const QString &table : {QStringLiteral("WO_PRODUCTION_COMP_PREPR"), QStringLiteral("WO_PRODUCTION_COMP_POSTP")})
            ServerRows(QStringLiteral("UPDATE %1 SET STATUS_ID = 6 WHERE PARENT_ID IN (%2)").arg(table, components));
        // The chosen component is left out here and gets its own state in the next statement.
        ServerRows(QStringLiteral("UPDATE WO_PRODUCTION_COMP SET STATUS_ID = 6 WHERE PARENT_ID IN (%1) AND ID <> %2")
                       .arg(items)
                       .arg(ATask.Component));
        // Status 3 is paused, the state the cards show as fa-pause-circle. The made quantity goes
        // to 0 so that the card starts at "0 из N", and closing the task has a visible distance to
        // cover.
        ServerRows(QStringLiteral("UPDATE WO_PRODUCTION_COMP SET STATUS_ID = 3, MILEST_QUANTITY = 0 WHERE ID = %1")
                       .arg(ATask.Component));
        // The item becomes the one changed last, while its order is dated a day back. A test that
        // needs an older item has to write its own date after this method.
        ServerRows(QStringLiteral("UPDATE WO_PRODUCTION SET DATI_MODIFIED = CURRENT_TIMESTAMP WHERE ID = %1").arg(ATask.Item));
        // What the task's own lines made of the order: still waiting for its payment.
        ServerRows(QStringLiteral("UPDATE WO_ORDERS SET STATUS_ID = 6, DATI_MODIFIED = DATEADD(-1 DAY TO CURRENT_TIMESTAMP) "
                                  "WHERE ID = %1")
                       .arg(ATask.Order));
    }

    // The order back to waiting for its payment: nothing paid, no post-payment, every task of
    // it stopped until the payment comes, as a new unpaid order's tasks are.
    void WaitForItsPayment(const TPrintTask &ATask)
    {
        // As with the paused setup, a process without the server leaves the data alone.
        if (!Server())
            return;
        // Lifted before the task lines change, in the same order of steps as in the paused setup.
        ServerRows(QStringLiteral("UPDATE WO_ORDERS SET BLOCK_RECALC_FL = FALSE WHERE ID = %1").arg(ATask.Order));
        const QString items = QStringLiteral("SELECT ID FROM WO_PRODUCTION WHERE PARENT_ID = %1").arg(ATask.Order);
        const QString components = QStringLiteral("SELECT ID FROM WO_PRODUCTION_COMP WHERE PARENT_ID IN (%1)").arg(items);
        // Status 2 is stopped, which the card shows as fa-stop-circle. Pre-press and post-press
        // wait along with the print tasks.
        for (const QString &table : {QStringLiteral("WO_PRODUCTION_COMP_PREPR"), QStringLiteral("WO_PRODUCTION_COMP_POSTP")})
            ServerRows(QStringLiteral("UPDATE %1 SET STATUS_ID = 2 WHERE PARENT_ID IN (%2)").arg(table, components));
        // Unlike the paused setup this makes no exception for the chosen task: every component of
        // the order is stopped with nothing made.
        ServerRows(QStringLiteral("UPDATE WO_PRODUCTION_COMP SET STATUS_ID = 2, MILEST_QUANTITY = 0 WHERE PARENT_ID IN (%1)").arg(items));
        ServerRows(QStringLiteral("UPDATE WO_PRODUCTION SET DATI_MODIFIED = CURRENT_TIMESTAMP WHERE ID = %1").arg(ATask.Item));
        // The payments go before the last update of the order, so that its zero sum and its status
        // 6 are written after everything that belongs to it has changed.
        ServerRows(QStringLiteral("DELETE FROM WO_PAYMENTS WHERE PARENT_ID = %1").arg(ATask.Order));
        ServerRows(QStringLiteral("UPDATE WO_ORDERS SET STATUS_ID = 6, PAYMENT_SUM = 0, POSTPAY_FL = FALSE, "
                                  "DATI_MODIFIED = CURRENT_TIMESTAMP WHERE ID = %1")
                       .arg(ATask.Order));
    }

    // Defined further down, because it uses the card and row helpers that are declared after this
    // class.
    void PausedCardOnceWatched(TUser &APrinter, const TPrintTask &ATask);

    // The number of copies the card counts up to: the custom quantity when its flag is set, the
    // ordinary one otherwise. With the flag off and QUANTITY 5000 the run is 5000, and the
    // finished card has to read "5000 из 5000". The alias RUN is the name the value is read back
    // by.
    qint64 Run(const TPrintTask &ATask)
    {
        return Integer(OneRow(QStringLiteral("SELECT IIF(QUANTITY_CUSTOM_FL, QUANTITY_CUSTOM, QUANTITY) AS RUN "
                                             "FROM WO_PRODUCTION WHERE ID = %1")
                                  .arg(ATask.Item)),
                       "RUN");
    }
};

// The icon the card of the task shows beside it ("fa-play-circle"), "no card" without one.
QString CardIcon(qint64 ATask)
{
    // The lookup starts afresh on each call and holds no element between calls, as the panel may
    // be redrawn while a test waits.
    Html::THtmlPanel *cards = TUser::Panel(kCards);
    const Html::THtmlElement card = cards ? cards->ElementById(QStringLiteral("task_%1").arg(ATask)) : Html::THtmlElement();
    // The three "no ..." answers contain no icon class, so ShowsIcon is false for them and a wait
    // goes on, while its report tells which part was missing.
    if (!card)
        return QStringLiteral("no card");
    // The status element stands beside the card and not inside it, so the search goes up to the
    // parent and through its children. The class attribute is compared whole: an element with a
    // second class next to "status" would not be found.
    for (const Html::THtmlElement &sibling : card.Parent().Children())
        if (sibling.Attribute(QStringLiteral("class")) == QLatin1String("status")) {
            // The whole class list of the icon is returned, for instance "fa-solid
            // fa-play-circle", and the caller picks it apart.
            const Html::THtmlElement icon = sibling.SelectOne(QStringLiteral("i"));
            return icon ? icon.Attribute(QStringLiteral("class")) : QStringLiteral("no icon");
        }
    return QStringLiteral("no status");
}

// Compares whole class names and not parts of the text. "fa-solid fa-play-circle" matches the
// style fa-solid with the icon fa-play-circle, but would not match an icon called fa-play.
bool ShowsIcon(const QString &AClasses, const QString &AStyle, const QString &AIcon)
{
    return AClasses.split(u' ', Qt::SkipEmptyParts).contains(AStyle) && AClasses.split(u' ').contains(AIcon);
}

// The card's quantity sticker ("0 из 5000").
QString CardQuantity(qint64 ATask) { return PlainText(kCards, QStringLiteral("sticker_quantity_%1").arg(ATask)); }

// A missing panel or card counts as not chosen, so a wait on this goes on until the card is both
// drawn and marked.
bool CardChecked(qint64 ATask)
{
    Html::THtmlPanel *cards = TUser::Panel(kCards);
    const Html::THtmlElement card = cards ? cards->ElementById(QStringLiteral("task_%1").arg(ATask)) : Html::THtmlElement();
    return card && card.HasClass(QStringLiteral("checked"));
}

// The card clicked until it is the chosen one, then the tool.
void ChooseCardAndPress(TUser &AUser, const QString &ATools, qint64 ATask, const QString &ATool)
{
    // A fatal assertion leaves only this function and not its caller. Callers therefore wrap the
    // call in ASSERT_NO_FATAL_FAILURE, without which the scenario would go on with a tool that was
    // never pressed.
    ASSERT_TRUE(AUser.WaitForElement(kCards, QStringLiteral("task_%1").arg(ATask)));
    // Work still running from an earlier step may redraw the cards, so the state of the card is
    // read only after it has settled.
    AUser.WaitUntilIdle();
    // A card that is already chosen is not clicked again. That is the case when a test activates a
    // task and then closes it.
    if (!AUser.Get<bool>([&] { return CardChecked(ATask); }))
        AUser.ClickElementById(kCards, QStringLiteral("task_%1").arg(ATask));
    // The tool acts on the chosen card, and without one it only answers "Выберите задачу". The
    // mark therefore has to be on the screen before the tool is pressed.
    ASSERT_TRUE(AUser.WaitFor(QStringLiteral("the card of the task chosen"), [&](QString &) { return CardChecked(ATask); }, 5000));
    AUser.ClickElement(ATools, ATool);
}

// The task list's row of the item clicked (the right button opens its menu).
void ClickTaskRow(TUser &AUser, qint64 AItem, Qt::MouseButton AButton = Qt::LeftButton)
{
    // The row is looked up by the item's ID and not by its place, since the list may be sorted
    // anew at any time. Without the grid or the row the target is given no node, and it is left to
    // ClickOn to deal with that.
    AUser.ClickOn(QStringLiteral("the task list's row of the item"), [AItem] {
        TkvtVTAdapter *grid = TUser::Grid(kTasks);
        return TUser::AtRow(grid, grid ? RowWhere(grid, [AItem](const TkvtDataRecord &ARow) {
            return ARow.GetInt64(QStringLiteral("PRODUCTION_ID")) == AItem;
        }) : nullptr);
    }, AButton);
}

// The printer logs in and, once the manager watches, opens the item of the paused task.
void ProductionProgress::PausedCardOnceWatched(TUser &APrinter, const TPrintTask &ATask)
{
    // The login comes first, so both clients start up at the same time and neither waits for the
    // other's login before its own.
    ASSERT_NO_FATAL_FAILURE(LogIn(APrinter, kPrinter));
    // Two signals are awaited and not just the last one, so the partner's slow login has a limit
    // of its own and does not use up the time meant for its clicks.
    ASSERT_TRUE(WaitForSignal(QStringLiteral("manager logged in"), kPartnerLoginMs));
    // The manager sends this once the paused card is on the screen. Going on earlier could start
    // the task before the manager has seen it paused, and the change would go unnoticed.
    ASSERT_TRUE(WaitForSignal(QStringLiteral("watching"), kPartnerStepMs));
    ClickTaskRow(APrinter, ATask.Item);
    // The caller is about to press a tool, so the method ends only when the card is drawn and
    // shows the state the setup wrote.
    ASSERT_TRUE(APrinter.WaitFor(QStringLiteral("the paused print card"), [&](QString &ASeen) {
        ASeen = CardIcon(ATask.Component) + QStringLiteral(", ") + CardQuantity(ATask.Component);
        return ShowsIcon(CardIcon(ATask.Component), QStringLiteral("fa-solid"), QStringLiteral("fa-pause-circle"));
    }));
}

// The printer activates the paused print task of an order, then closes it; a manager watches
// the order on another client. The card, its run done and the order's status and "Изменен"
// follow each step in both windows.
TEST_F(ProductionProgress, ThePrintersActivateAndCloseReachTheCardTheProgressAndTheOrderInBothWindows)
{
    // The choice and the setup come before PlayTogether: both players work on this one task, and
    // the data is in place before either client reads it.
    const TPrintTask task = ChoosePrintTask();
    ASSERT_GT(task.Component, 0);
    PauseAsTheLastTaskOfItsOrder(task);
    const qint64 run = Run(task);
    ASSERT_GT(run, 0);
    // The marker stands twice and one argument fills both places: a run of 5000 gives "5000 из
    // 5000".
    const QString done = QStringLiteral("%1 из %1").arg(run);
    // The players take turns by signals: "manager logged in" and "watching" from the manager,
    // "started" from the printer, "seen started" back, then "closed", "seen closed" and "journal
    // seen". A signal renamed or moved on one side leaves the other waiting until its limit runs
    // out.
    PlayTogether(
        [&](TUser &printer) {
            ASSERT_NO_FATAL_FAILURE(PausedCardOnceWatched(printer, task));
            ASSERT_NO_FATAL_FAILURE(ChooseCardAndPress(printer, kTools, task.Component, QStringLiteral("Активировать")));
            // The server is asked before the screen, so a failure tells whether the tool did not
            // work or the card did not follow. Starting the task has to move the order as well,
            // from 6 to 7.
            EXPECT_TRUE(Eventually(QStringLiteral("the task started and its order in production on the server"), [&](QString &ASeen) {
                const Json::Value row = OneRow(QStringLiteral(
                    "SELECT c.STATUS_ID AS TASK, o.STATUS_ID AS ORDER_STATUS FROM WO_PRODUCTION_COMP c, WO_ORDERS o "
                    "WHERE c.ID = %1 AND o.ID = %2").arg(task.Component).arg(task.Order));
                ASeen = QStringLiteral("task %1, order %2").arg(Integer(row, "TASK")).arg(Integer(row, "ORDER_STATUS"));
                return Integer(row, "TASK") == 1 && Integer(row, "ORDER_STATUS") == 7;
            }));
            // The printer's own card has to follow without F5 or another click.
            EXPECT_TRUE(printer.WaitFor(QStringLiteral("the card started"), [&](QString &ASeen) {
                ASeen = CardIcon(task.Component);
                return ShowsIcon(ASeen, QStringLiteral("fa-solid"), QStringLiteral("fa-play-circle"));
            }));
            printer.Shot(QStringLiteral("the print task started"));
            Signal(QStringLiteral("started"));
            // The task must not be closed before the manager has seen it started. Her client
            // learns of changes by polling and could otherwise go from paused straight to done.
            ASSERT_TRUE(WaitForSignal(QStringLiteral("seen started"), kPartnerPollingStepMs));

            ASSERT_NO_FATAL_FAILURE(ChooseCardAndPress(printer, kTools, task.Component, QStringLiteral("Закрыть")));
            // Nobody types a quantity: closing alone has to bring the made number from 0 to the
            // full run, the item to 100 percent and the order to 8. The order can get there only
            // because the setup finished its other tasks.
            EXPECT_TRUE(Eventually(QStringLiteral("the task done, its run made and its order done on the server"), [&](QString &ASeen) {
                const Json::Value row = OneRow(QStringLiteral(
                    "SELECT c.STATUS_ID AS TASK, c.MILEST_QUANTITY AS MADE, p.COMPLETION_PERCENTAGE AS SHARE, "
                    "o.STATUS_ID AS ORDER_STATUS FROM WO_PRODUCTION_COMP c, WO_PRODUCTION p, WO_ORDERS o "
                    "WHERE c.ID = %1 AND p.ID = %2 AND o.ID = %3").arg(task.Component).arg(task.Item).arg(task.Order));
                // The whole row is reported, so a failed wait shows which of the four values
                // stayed behind.
                ASeen = QString::fromUtf8(Json::Write(row));
                return Integer(row, "TASK") == 6 && Integer(row, "MADE") == run && Integer(row, "SHARE") == 100 &&
                       Integer(row, "ORDER_STATUS") == 8;
            }));
            // Icon and quantity have to be right at the same moment. A card with the check mark
            // but still at "0 из N" does not pass.
            EXPECT_TRUE(printer.WaitFor(QStringLiteral("the card done with its run \"%1\"").arg(done), [&](QString &ASeen) {
                ASeen = CardIcon(task.Component) + QStringLiteral(", ") + CardQuantity(task.Component);
                return ShowsIcon(CardIcon(task.Component), QStringLiteral("fa-solid"), QStringLiteral("fa-check-circle")) &&
                       CardQuantity(task.Component) == done;
            }));
            printer.Shot(QStringLiteral("the print task done"));
            Signal(QStringLiteral("closed"));
            // The printer stays in play until the manager has looked at both the order and the
            // journal, each with its own limit.
            ASSERT_TRUE(WaitForSignal(QStringLiteral("seen closed"), kPartnerPollingStepMs));
            ASSERT_TRUE(WaitForSignal(QStringLiteral("journal seen"), kPartnerStepMs));
        },
        [&](TUser &manager) {
            ASSERT_NO_FATAL_FAILURE(LogIn(manager, kManager));
            Signal(QStringLiteral("manager logged in"));
            // The helper is given a single order and has to come back with that same one. Anything
            // else means the journal does not offer it, and the steps below would act on a
            // different row.
            ASSERT_EQ(FocusJournalOrderOf(manager, {task.Order}), task.Order);
            // Read before "watching" is sent, while the printer is still held back, so this is
            // certain to be the value from before the task was touched.
            const QString modifiedBefore = manager.Get<QString>([&] { return JournalCell(task.Order, QStringLiteral("DATI_MODIFIED")); });
            manager.DoubleClickCell(kJournal, QStringLiteral("ORDER_SHORT"), QString::number(task.Order));
            ASSERT_TRUE(WaitForOpenedOrder(manager));
            manager.ClickElement(QStringLiteral("paORD_MENU"), QStringLiteral("ОПЕРАЦИИ\\ЧАТ"));
            // The starting number matters as much as the icon: "0 из N" comes from the setup, and
            // only from there does the full run seen later prove a change.
            ASSERT_TRUE(manager.WaitFor(QStringLiteral("the order's paused print card at \"0 из %1\"").arg(run), [&](QString &ASeen) {
                ASeen = CardIcon(task.Component) + QStringLiteral(", ") + CardQuantity(task.Component);
                return ShowsIcon(CardIcon(task.Component), QStringLiteral("fa-solid"), QStringLiteral("fa-pause-circle")) &&
                       CardQuantity(task.Component) == QStringLiteral("0 из %1").arg(run);
            }));
            manager.Shot(QStringLiteral("the manager watches the order"));
            // From here on the printer may act. The manager leaves her window alone, so what
            // changes in it comes from the client's own polling.
            Signal(QStringLiteral("watching"));

            ASSERT_TRUE(WaitForSignal(QStringLiteral("started"), kPartnerStepMs));
            // Two slow cycles are allowed, since the change may have just missed one poll. The
            // order's status is checked together with the card, as both have to arrive in a window
            // that nobody refreshes.
            EXPECT_TRUE(manager.WaitFor(QStringLiteral("the card started and the order \"Производство\""), [&](QString &ASeen) {
                ASeen = CardIcon(task.Component) + QStringLiteral(", ") + PlainText(kOrderCard, QStringLiteral("order_status"));
                return ShowsIcon(CardIcon(task.Component), QStringLiteral("fa-solid"), QStringLiteral("fa-play-circle")) &&
                       PlainText(kOrderCard, QStringLiteral("order_status")) == QStringLiteral("Производство");
            }, 2 * kSlowCycleMs));
            manager.Shot(QStringLiteral("the manager sees the task started"));
            Signal(QStringLiteral("seen started"));

            ASSERT_TRUE(WaitForSignal(QStringLiteral("closed"), kPartnerStepMs));
            // The same wait for the second change, now with the quantity too: icon, number and the
            // order's status have to agree in one look.
            EXPECT_TRUE(manager.WaitFor(QStringLiteral("the card done at \"%1\" and the order \"Выполнен\"").arg(done),
                                        [&](QString &ASeen) {
                ASeen = CardIcon(task.Component) + QStringLiteral(", ") + CardQuantity(task.Component) + QStringLiteral(", ") +
                        PlainText(kOrderCard, QStringLiteral("order_status"));
                return ShowsIcon(CardIcon(task.Component), QStringLiteral("fa-solid"), QStringLiteral("fa-check-circle")) &&
                       CardQuantity(task.Component) == done &&
                       PlainText(kOrderCard, QStringLiteral("order_status")) == QStringLiteral("Выполнен");
            }, 2 * kSlowCycleMs));
            manager.Shot(QStringLiteral("the manager sees the task done"));
            Signal(QStringLiteral("seen closed"));
            // Back in the journal: the order's status and the time of its last change.
            manager.ClickElementById(QStringLiteral("paTOP_MENU"), QStringLiteral("hteBACK"));
            // The setup dated the order a day back, so the new time differs from the one noted
            // before even if the column shows no more than the date. The status is compared by its
            // beginning only.
            EXPECT_TRUE(manager.WaitFor(QStringLiteral("the journal's order \"Выполнен\", changed since"), [&](QString &ASeen) {
                const QString status = JournalCell(task.Order, QStringLiteral("STATUS_EX"));
                const QString modified = JournalCell(task.Order, QStringLiteral("DATI_MODIFIED"));
                ASeen = status + QStringLiteral(", ") + modified + QStringLiteral(" (before ") + modifiedBefore + u')';
                return status.startsWith(QStringLiteral("Выполнен")) && !modified.isEmpty() && modified != modifiedBefore;
            }));
            manager.Shot(QStringLiteral("the journal after the task"));
            Signal(QStringLiteral("journal seen"));
        });
}

// Two quiet minutes at both workstations, then the printer starts the task: the manager, who has
// the order open, sees it within a polling cycle or two, not one stretched by the quiet.
TEST_F(ProductionProgress, AfterAQuietSpellThePrintersStartReachesTheWatchingManagerWithinACycle)
{
    // The quiet lasts longer than kPartnerStepMs, 130 against 120 seconds, so whoever waits for
    // its end needs a longer limit than the usual step.
    constexpr int kQuietMs = 130000;
    // The limit is what the test is about. A wait of 2 * kSlowCycleMs, as in the scenario above,
    // would not tell an ordinary cycle from a stretched one.
    constexpr int kWithinCyclesMs = 15000;
    const TPrintTask task = ChoosePrintTask();
    ASSERT_GT(task.Component, 0);
    PauseAsTheLastTaskOfItsOrder(task);
    PlayTogether(
        [&](TUser &printer) {
            ASSERT_NO_FATAL_FAILURE(PausedCardOnceWatched(printer, task));
            Signal(QStringLiteral("quiet begun"));
            // Only the scenario sleeps. Both clients stay logged in, the manager's with the order
            // open, and neither gets a click or a key in this time.
            QThread::msleep(kQuietMs);   // nobody at either workstation does anything
            Signal(QStringLiteral("quiet over"));
            ASSERT_NO_FATAL_FAILURE(ChooseCardAndPress(printer, kTools, task.Component, QStringLiteral("Активировать")));
            // "started" is sent only once the server holds the new status. The manager's 15
            // seconds then measure how long her client takes to notice, without the time the
            // printer's click needed.
            ASSERT_TRUE(Eventually(QStringLiteral("the task started on the server"), [&](QString &ASeen) {
                ASeen = QString::number(Integer(OneRow(QStringLiteral("SELECT STATUS_ID FROM WO_PRODUCTION_COMP WHERE ID = %1")
                                                           .arg(task.Component)), "STATUS_ID"));
                return ASeen == u"1";
            }, 10000));
            Signal(QStringLiteral("started"));
            // The usual step limit is enough here, as the manager's own wait ends after 15 seconds
            // at the latest.
            ASSERT_TRUE(WaitForSignal(QStringLiteral("seen started"), kPartnerStepMs));
        },
        [&](TUser &manager) {
            ASSERT_NO_FATAL_FAILURE(LogIn(manager, kManager));
            Signal(QStringLiteral("manager logged in"));
            ASSERT_EQ(FocusJournalOrderOf(manager, {task.Order}), task.Order);
            manager.DoubleClickCell(kJournal, QStringLiteral("ORDER_SHORT"), QString::number(task.Order));
            ASSERT_TRUE(WaitForOpenedOrder(manager));
            manager.ClickElement(QStringLiteral("paORD_MENU"), QStringLiteral("ОПЕРАЦИИ\\ЧАТ"));
            // The paused card has to be on the screen before the quiet begins, so that the start
            // after it is a change and not the first drawing.
            ASSERT_TRUE(manager.WaitFor(QStringLiteral("the order's paused print card"), [&](QString &ASeen) {
                ASeen = CardIcon(task.Component);
                return ShowsIcon(ASeen, QStringLiteral("fa-solid"), QStringLiteral("fa-pause-circle"));
            }));
            Signal(QStringLiteral("watching"));
            ASSERT_TRUE(WaitForSignal(QStringLiteral("quiet begun"), kPartnerStepMs));
            // The limit is built from the length of the quiet: 130 seconds plus the default wait
            // for the signal to come through.
            ASSERT_TRUE(WaitForSignal(QStringLiteral("quiet over"), kQuietMs + kDefaultWaitMs));
            ASSERT_TRUE(WaitForSignal(QStringLiteral("started"), kPartnerStepMs));
            // Counted from "started". The task is not touched again after that signal, so the wait
            // cannot pass on some later change.
            EXPECT_TRUE(manager.WaitFor(QStringLiteral("the card started within a cycle or two"), [&](QString &ASeen) {
                ASeen = CardIcon(task.Component);
                return ShowsIcon(ASeen, QStringLiteral("fa-solid"), QStringLiteral("fa-play-circle"));
            }, kWithinCyclesMs));
            manager.Shot(QStringLiteral("the manager sees the start after the quiet"));
            Signal(QStringLiteral("seen started"));
        });
}

// The journal's row of the order double-clicked, as a person opens it.
bool OpenFromJournal(TUser &AUser, qint64 AOrder)
{
    // Finds the row by the order's record and not by the text of a cell, so it does not depend on
    // how the journal writes the number. The result tells whether the order's page opened, and
    // callers assert it before they click on that page.
    AUser.DoubleClickOn(QStringLiteral("the order %1 in the journal").arg(AOrder), [AOrder] {
        TkvtVTAdapter *journal = TUser::Grid(kJournal);
        return TUser::AtRow(journal, journal ? RowOfRecord(journal, AOrder) : nullptr);
    });
    return WaitForOpenedOrder(AUser);
}

// The card's mark of a task that waits for its order's payment.
QString WaitMark(qint64 ATask) { return PlainText(kCards, QStringLiteral("sticker_wait_%1").arg(ATask)); }

// An order not paid yet: its print task waits. The printer's list shows it under "ВСЕ ЗАДАЧИ"
// and its card, in the tasks section and in the manager's order, says that it waits for the
// payment.
TEST_F(ProductionProgress, AnUnpaidOrdersWaitingTaskIsListedForThePrinterAndMarkedOnBothScreens)
{
    const TPrintTask task = ChoosePrintTask();
    ASSERT_GT(task.Component, 0);
    // This setup stands in place of the paused one: with it the card shows the stop icon and the
    // mark instead of the pause icon.
    WaitForItsPayment(task);
    const QString mark = QStringLiteral("Ждёт оплаты");
    // No signals are needed here. The state is written beforehand and both players only look, so
    // it makes no difference who gets there first.
    PlayTogether(
        [&](TUser &printer) {
            ASSERT_NO_FATAL_FAILURE(LogIn(printer, kPrinter));
            // An item whose task is stopped still has to be listed. The row is searched for by ID,
            // as other items of the printer share the list.
            ASSERT_TRUE(printer.WaitFor(QStringLiteral("the waiting item in the task list"), [&](QString &ASeen) {
                TkvtVTAdapter *grid = TUser::Grid(kTasks);
                ASeen = grid ? QStringLiteral("%1 rows").arg(TUser::RowCount(grid)) : QStringLiteral("no task list");
                return grid && RowWhere(grid, [&](const TkvtDataRecord &ARow) {
                    return ARow.GetInt64(QStringLiteral("PRODUCTION_ID")) == task.Item;
                });
            }));
            ClickTaskRow(printer, task.Item);
            // The printer's card needs both the stop icon and the text. The icon alone would not
            // say why the task is standing still.
            EXPECT_TRUE(printer.WaitFor(QStringLiteral("the card marked \"%1\"").arg(mark), [&](QString &ASeen) {
                ASeen = CardIcon(task.Component) + QStringLiteral(", ") + WaitMark(task.Component);
                return ShowsIcon(CardIcon(task.Component), QStringLiteral("fa-solid"), QStringLiteral("fa-stop-circle")) &&
                       WaitMark(task.Component) == mark;
            }));
            printer.Shot(QStringLiteral("the printer's waiting task"));
        },
        [&](TUser &manager) {
            ASSERT_NO_FATAL_FAILURE(LogIn(manager, kManager));
            ASSERT_EQ(FocusJournalOrderOf(manager, {task.Order}), task.Order);
            ASSERT_TRUE(OpenFromJournal(manager, task.Order));
            manager.ClickElement(QStringLiteral("paORD_MENU"), QStringLiteral("ОПЕРАЦИИ\\ЧАТ"));
            // On the manager's side only the mark decides; the icon is put into the report to help
            // with a failure.
            EXPECT_TRUE(manager.WaitFor(QStringLiteral("the order's card marked \"%1\"").arg(mark), [&](QString &ASeen) {
                ASeen = CardIcon(task.Component) + QStringLiteral(", ") + WaitMark(task.Component);
                return WaitMark(task.Component) == mark;
            }));
            manager.Shot(QStringLiteral("the manager's waiting task"));
        });
}

// What the card's status icon shows the eye, and the meaning it names when pointed at.
QString CardSign(qint64 ATask)
{
    // CardIcon reads the class names, this reads what a person gets: the sign drawn as text and
    // the title shown on pointing. For a started task the two join into "▶ В работе".
    Html::THtmlPanel *cards = TUser::Panel(kCards);
    const Html::THtmlElement card = cards ? cards->ElementById(QStringLiteral("task_%1").arg(ATask)) : Html::THtmlElement();
    if (!card)
        return QStringLiteral("no card");
    // The search starts from the parent, because the status element lies beside the card. A card
    // without an icon answers "no icon", which equals none of the expected signs.
    const Html::THtmlElement icon = card.Parent().SelectOne(QStringLiteral(".status i"));
    return icon ? icon.Text().trimmed() + u' ' + icon.Attribute(QStringLiteral("title")) : QStringLiteral("no icon");
}

// A started print task and the same task done look different on the card; "Активировать" on
// the started task says that it is started already and changes nothing.
TEST_F(ProductionProgress, StartedAndDoneTasksLookDifferentAndActivatingAStartedOneSaysSo)
{
    const TPrintTask task = ChoosePrintTask();
    ASSERT_GT(task.Component, 0);
    PauseAsTheLastTaskOfItsOrder(task);
    Play([&](TUser &printer) {
        ASSERT_NO_FATAL_FAILURE(LogIn(printer, kPrinter));
        ClickTaskRow(printer, task.Item);
        // The printer starts the paused task.
        ASSERT_NO_FATAL_FAILURE(ChooseCardAndPress(printer, kTools, task.Component, QStringLiteral("Активировать")));
        QString started;
        // The sign is kept in a variable outside the wait, so the one seen after closing can be
        // compared with it.
        ASSERT_TRUE(printer.WaitFor(QStringLiteral("the started card with a visible sign"), [&](QString &ASeen) {
            ASeen = started = CardSign(task.Component);
            return started == QStringLiteral("▶ В работе");
        }));
        // The same card and the same tool a second time. The card is normally still chosen, so the
        // helper goes straight to the tool.
        ASSERT_NO_FATAL_FAILURE(ChooseCardAndPress(printer, kTools, task.Component, QStringLiteral("Активировать")));
        EXPECT_TRUE(printer.WaitForToast(QStringLiteral("Задача уже в состоянии «В работе»"), 5000));
        printer.Shot(QStringLiteral("activating a started task"));
        // Closing right after the refused activation shows that the task is still a started one
        // that can be finished.
        ASSERT_NO_FATAL_FAILURE(ChooseCardAndPress(printer, kTools, task.Component, QStringLiteral("Закрыть")));
        EXPECT_TRUE(printer.WaitFor(QStringLiteral("the done card with a sign of its own"), [&](QString &ASeen) {
            ASeen = CardSign(task.Component);
            return ASeen == QStringLiteral("✔ Завершена") && ASeen != started;
        }));
        printer.Shot(QStringLiteral("the task done"));
    });
}

// A priority the printer gave the item at another workstation, from its menu in the task list
// there, shows after F5.
TEST_F(ProductionProgress, F5ReadsTheTaskListAgain)
{
    const TPrintTask task = ChoosePrintTask();
    ASSERT_GT(task.Component, 0);
    PauseAsTheLastTaskOfItsOrder(task);
    // Reads the priority from the loaded record and not from a cell's text. -100 stands for no row
    // or no record and is neither of the two values the test gives, so it cannot be taken for a
    // result.
    const auto priority = [&] {
        TkvtVTAdapter *grid = TUser::Grid(kTasks);
        TreeGrid::TTreeNode *node = grid ? RowWhere(grid, [&](const TkvtDataRecord &ARow) {
            return ARow.GetInt64(QStringLiteral("PRODUCTION_ID")) == task.Item;
        }) : nullptr;
        const TkvtDataRecord *row = node ? grid->GetRecordFromNode(node) : nullptr;
        return row ? row->GetInt64(QStringLiteral("PERF_PRIORITY_ID")) : qint64(-100);
    };
    // The priority the other workstation gives: "ОТМЕНЕННЫЙ", or "ОЧЕНЬ СРОЧНЫЙ" if the item has it.
    const auto givenAfter = [](qint64 ABefore) { return ABefore == 5 ? 1 : 5; };
    // Both players are the same printer at two workstations. The second one logs in only after the
    // first has noted the old priority; were it the other way round, the first list might already
    // hold the new value and F5 would prove nothing.
    PlayTogether(
        [&](TUser &printer) {
            ASSERT_NO_FATAL_FAILURE(LogIn(printer, kPrinter));
            ClickTaskRow(printer, task.Item);
            // Each player reads the old priority for itself before anything is given, so both
            // arrive at the same new one: 5 turns into 1, any other value into 5. The new value
            // thus differs from the old one whatever the item had.
            const qint64 before = printer.Get<qint64>(priority);
            ASSERT_NE(before, -100) << "the item in the task list";
            Signal(QStringLiteral("looked"));
            // The 150 seconds have to cover the other player's login, its clicks in the menu and
            // its wait for the server.
            ASSERT_TRUE(WaitForSignal(QStringLiteral("given"), 150000));
            // The key is pressed only after the priority is known to be on the server, so a single
            // reading has to be enough.
            printer.Key(Qt::Key_F5);
            EXPECT_TRUE(printer.WaitFor(QStringLiteral("the new priority %1 after F5").arg(givenAfter(before)), [&](QString &ASeen) {
                ASeen = QString::number(priority());
                return priority() == givenAfter(before);
            }, 5000));
        },
        [&](TUser &elsewhere) {
            ASSERT_TRUE(WaitForSignal(QStringLiteral("looked"), 150000));
            ASSERT_NO_FATAL_FAILURE(LogIn(elsewhere, kPrinter));
            const qint64 before = elsewhere.Get<qint64>(priority);
            ASSERT_NE(before, -100) << "the item in the task list";
            const qint64 given = givenAfter(before);
            ClickTaskRow(elsewhere, task.Item, Qt::RightButton);
            // The entries begin with the number of the priority they set, and the text has to
            // match the menu's to the letter, quotation marks included.
            const QString entry = given == 5 ? QStringLiteral("5: Приоритет \"ОТМЕНЕННЫЙ\"") : QStringLiteral("1: Приоритет \"ОЧЕНЬ СРОЧНЫЙ\"");
            // The menu opens some time after the right click. Until the entry can be found the
            // target has no widget, and its Missing text goes into the report.
            ASSERT_TRUE(elsewhere.WaitFor(QStringLiteral("the menu entry ") + entry, [&](QString &ASeen) {
                const TTarget item = TUser::AtMenuItem(entry);
                ASeen = item.Missing;
                return item.Widget != nullptr;
            }, 5000));
            elsewhere.ChooseMenuItem(entry);
            // The priority belongs to an item and a performer together, so it is looked up for
            // this printer alone. MAX gives a single row even when none is stored yet.
            EXPECT_TRUE(Eventually(QStringLiteral("the priority on the server"), [&](QString &ASeen) {
                ASeen = QString::number(ServerCount(QStringLiteral(
                    "SELECT MAX(PERF_PRIORITY_ID) FROM WO_PRODUCTION_PRIORITY WHERE PARENT_ID = %1 AND PERFORMER_ID = "
                    "(SELECT ID FROM HB_USERS WHERE NAME = '%2')").arg(task.Item).arg(kPrinter.Name)));
                return ASeen == QString::number(given);
            }));
            Signal(QStringLiteral("given"));
        });
}

// The item's "Изменено" in the printer's list moves when its task is taken up: two days old
// before, today's after F5.
TEST_F(ProductionProgress, AnItemsChangedTimeFollowsItsTasksStatus)
{
    const TPrintTask task = ChoosePrintTask();
    ASSERT_GT(task.Component, 0);
    PauseAsTheLastTaskOfItsOrder(task);
    // Has to come after the common setup, which has just set the item's change time to now. With
    // that value the column would show today's date before the task is even touched.
    if (Server())
        ServerRows(QStringLiteral("UPDATE WO_PRODUCTION SET DATI_MODIFIED = DATEADD(-2 DAY TO CURRENT_TIMESTAMP) WHERE ID = %1")
                       .arg(task.Item));
    // "no row" does not begin with a date, so neither the check before nor the wait after can pass
    // on a missing row.
    const auto changed = [&] {
        TkvtVTAdapter *grid = TUser::Grid(kTasks);
        TreeGrid::TTreeNode *node = grid ? RowWhere(grid, [&](const TkvtDataRecord &ARow) {
            return ARow.GetInt64(QStringLiteral("PRODUCTION_ID")) == task.Item;
        }) : nullptr;
        return node ? TUser::CellText(grid, node, QStringLiteral("DATI_MODIFIED")) : QStringLiteral("no row");
    };
    Play([&](TUser &printer) {
        ASSERT_NO_FATAL_FAILURE(LogIn(printer, kPrinter));
        ClickTaskRow(printer, task.Item);
        const QString today = QDate::currentDate().toString(QStringLiteral("dd.MM.yy"));
        const QString before = printer.Get<QString>(changed);
        // Makes sure the list really starts from the old date; otherwise today's date at the end
        // would prove nothing. The column begins with the day as dd.MM.yy, and the time that may
        // follow is not compared.
        ASSERT_TRUE(before.startsWith(QDate::currentDate().addDays(-2).toString(QStringLiteral("dd.MM.yy")))) << before.toStdString();
        ASSERT_NO_FATAL_FAILURE(ChooseCardAndPress(printer, kTools, task.Component, QStringLiteral("Активировать")));
        // F5 reads from the server, so the new status has to have arrived there before the key is
        // pressed.
        ASSERT_TRUE(Eventually(QStringLiteral("the task started on the server"), [&](QString &ASeen) {
            ASeen = QString::number(Integer(OneRow(QStringLiteral("SELECT STATUS_ID FROM WO_PRODUCTION_COMP WHERE ID = %1")
                                                       .arg(task.Component)), "STATUS_ID"));
            return ASeen == u"1";
        }));
        // The client finishes its own work on the activation first, so the key does not reach it
        // in the middle of that.
        ASSERT_TRUE(printer.WaitUntilIdle());
        printer.Key(Qt::Key_F5);
        // The row is looked up again on each try, since reading the list anew may replace its
        // nodes.
        EXPECT_TRUE(printer.WaitFor(QStringLiteral("today's \"Изменено\" after F5"), [&](QString &ASeen) {
            ASeen = changed();
            return ASeen.startsWith(today);
        }, 10000));
        printer.Shot(QStringLiteral("the item's changed time after its task was started"));
    });
}

// ---- The order's files at the front desk and on the shop floor ----

// The names the shown file list of the files panel holds.
QStringList ShownFiles()
{
    QStringList names;
    // More than one widget may carry this object name, in sections that are open but hidden. Only
    // visible views with a model are read, and the names of all that qualify go into one list.
    for (QWidget *widget : QApplication::allWidgets())
        if (auto *view = qobject_cast<QAbstractItemView *>(widget);
            view && view->objectName() == QLatin1String("JamShellList") && view->isVisible() && view->model()) {
            // The rows are counted below the view's root index, because a file model holds more
            // than the folder on display. Counting from the model's top would give other entries.
            const QModelIndex root = view->rootIndex();
            for (int row = 0; row < view->model()->rowCount(root); ++row)
                names << view->model()->index(row, 0, root).data().toString();
        }
    return names;
}

// The caption is the path of the folder on display, and the test uses it as one. The answer for a
// missing label is not a folder, so the checks with isDir fail on it.
QString FolderCaption()
{
    auto *label = qobject_cast<TkvtLabel *>(TUser::Widget(QStringLiteral("lblFOLDER_PATH")));
    return label ? label->Caption() : QStringLiteral("<no folder label>");
}

// The manager puts a customer's file into the order's "ФАЙЛЫ ЗАКАЗЧИКА"; the printer, at another
// workstation, finds it on the "ФАЙЛЫ" card of the order's task.
TEST_F(ProductionProgress, AFilePutIntoTheOrderAtTheFrontDeskIsSeenByThePrinter)
{
    const TPrintTask task = ChoosePrintTask();
    ASSERT_GT(task.Component, 0);
    PauseAsTheLastTaskOfItsOrder(task);
    // The order's number in the name keeps the file apart from those of other orders.
    const QString file = QStringLiteral("макет-%1.pdf").arg(task.Order);
    PlayTogether(
        [&](TUser &manager) {
            ASSERT_NO_FATAL_FAILURE(LogIn(manager, kManager));
            Signal(QStringLiteral("manager logged in"));
            ASSERT_EQ(FocusJournalOrderOf(manager, {task.Order}), task.Order);
            ASSERT_TRUE(OpenFromJournal(manager, task.Order));
            manager.ClickElement(QStringLiteral("paORD_MENU"), QStringLiteral("ФАЙЛЫ"));
            // While the folders are being made the label holds a passing text that begins with
            // "Создаю". Reading the path has to wait until that is gone.
            ASSERT_TRUE(manager.WaitFor(QStringLiteral("the folder label filled"), [&](QString &ASeen) {
                ASeen = FolderCaption();
                return !ASeen.isEmpty() && !ASeen.startsWith(QStringLiteral("Создаю"));
            }));
            // An order of the demo shop made before has no folders yet: "Воссоздать папки".
            if (!manager.Get<bool>([] { return QFileInfo(FolderCaption()).isDir(); })) {
                // The tool asks for confirmation before it makes the folders, so the answer
                // belongs to the click.
                manager.ClickElement(QStringLiteral("paFILES_MENU"), QStringLiteral("hteFolderCreate"));
                manager.Answer(QStringLiteral("Да"));
            }
            QString folder;
            // The path is read again, as the folders may have been made only now. The last try
            // leaves in the variable the path that was found to be a folder, and the file is
            // written there.
            ASSERT_TRUE(manager.WaitFor(QStringLiteral("the order's customer files folder"), [&](QString &ASeen) {
                ASeen = folder = FolderCaption();
                return QFileInfo(folder).isDir();
            }));
            // As a person drops it there from the file manager.
            QFile put(QDir(folder).filePath(file));
            // Written straight to the disk without the client's help, so its file list has to
            // notice the new file by itself.
            ASSERT_TRUE(put.open(QIODevice::WriteOnly));
            put.write("%PDF-1.4\n");
            // Closing writes out what is still buffered, so the file is complete before the lists
            // are checked and the printer is told.
            put.close();
            EXPECT_TRUE(manager.WaitFor(QStringLiteral("the file in the manager's list"), [&](QString &ASeen) {
                ASeen = ShownFiles().join(QStringLiteral(", "));
                return ShownFiles().contains(file);
            }));
            // The signal goes out when the file is both on the disk and in the manager's list. The
            // printer opens the files only after that.
            Signal(QStringLiteral("put"));
            ASSERT_TRUE(WaitForSignal(QStringLiteral("seen"), kPartnerStepMs));
        },
        [&](TUser &printer) {
            ASSERT_NO_FATAL_FAILURE(LogIn(printer, kPrinter));
            ASSERT_TRUE(WaitForSignal(QStringLiteral("manager logged in"), kPartnerLoginMs));
            ASSERT_TRUE(WaitForSignal(QStringLiteral("put"), kPartnerStepMs));
            ClickTaskRow(printer, task.Item);
            printer.ClickElement(QStringLiteral("paISP_TASKS_MENU"), QStringLiteral("ФАЙЛЫ"));
            // The report gives the folder's content on the disk next to the names in the list. A
            // failure then tells a file that did not arrive from one that is there but not shown.
            EXPECT_TRUE(printer.WaitFor(QStringLiteral("the manager's file on the printer's \"ФАЙЛЫ\" card"), [&](QString &ASeen) {
                ASeen = FolderCaption() + QStringLiteral(" holds ") + QDir(FolderCaption()).entryList(QDir::Files).join(u',')
                        + QStringLiteral("; the list shows: ") + ShownFiles().join(QStringLiteral(", "));
                return ShownFiles().contains(file);
            }));
            printer.Shot(QStringLiteral("the printer sees the file"));
            Signal(QStringLiteral("seen"));
        });
}

// ---- An order issued with post-press work still open ----

// The demo shop's post-press operator, who finishes what the printers print.
const TDemoLogin kFinisher{QStringLiteral("Титова Светлана"), QStringLiteral("1234")};

// The texts of the window that asks, empty without one.
QString AskingText()
{
    // Gathers the visible labels of the active modal window. The question is searched for within
    // the joined text, so it does not matter which label holds it or what stands beside it.
    QWidget *modal = QApplication::activeModalWidget();
    if (!modal)
        return {};
    QStringList texts;
    for (const QLabel *label : modal->findChildren<QLabel *>())
        if (label->isVisible() && !label->text().isEmpty())
            texts << label->text();
    return texts.join(u' ');
}

// Prepares an order whose post-press work is still open and reads the order's status back. The
// test itself takes the order through its later states by clicks.
class IssuingWithOpenTasks : public TOrderScenario {
protected:
    struct TPostPressTask {
        // The ID in WO_PRODUCTION_COMP_POSTP, a line below a component and not the component
        // itself.
        qint64 Work = 0;
        qint64 Item = 0;
        qint64 Order = 0;
    };

    // The finisher's post-press work of an order in production, under way.
    TPostPressTask OnDeliveryWithTheWorkUnderWay()
    {
        // Goes from the work up through its component and item to the order. Status 10 is not in
        // the filter, so an order issued by an earlier run is not picked again. The newest order
        // comes first and the lowest work ID settles a tie.
        const Json::Value row = OneRow(QStringLiteral(
            "SELECT FIRST 1 w.ID, p.ID, p.PARENT_ID FROM WO_PRODUCTION_COMP_POSTP w "
            "JOIN WO_PRODUCTION_COMP c ON c.ID = w.PARENT_ID JOIN WO_PRODUCTION p ON p.ID = c.PARENT_ID "
            "JOIN WO_ORDERS o ON o.ID = p.PARENT_ID "
            "JOIN WO_PRODUCTION_COMP_PERFO f ON f.PARENT_ID_POSTP = w.ID AND f.TABLE_ID = 3 AND f.DELETED = FALSE "
            "JOIN HB_USERS u ON u.ID = f.PERFORMER_ID "
            "WHERE u.NAME = '%1' AND w.DELETED = FALSE AND c.DELETED = FALSE AND p.DELETED = FALSE "
            "AND o.DELETED = FALSE AND o.STATUS_ID IN (6, 7, 8, 9) ORDER BY o.ADDED DESC, w.ID")
                                        .arg(kFinisher.Name));
        const TPostPressTask task{row.At(0).AsInt64(), row.At(1).AsInt64(), row.At(2).AsInt64()};
        // Nothing is written when no work was found, which the test then reports, or when this
        // process has no server.
        if (task.Work > 0 && Server()) {
            // The block is lifted before the work and the item change and set again only with the
            // order's final status.
            ServerRows(QStringLiteral("UPDATE WO_ORDERS SET BLOCK_RECALC_FL = FALSE WHERE ID = %1").arg(task.Order));
            ServerRows(QStringLiteral("UPDATE WO_PRODUCTION_COMP_POSTP SET STATUS_ID = 1 WHERE ID = %1").arg(task.Work));
            ServerRows(QStringLiteral("UPDATE WO_PRODUCTION SET DATI_MODIFIED = CURRENT_TIMESTAMP WHERE ID = %1").arg(task.Item));
            // Here BLOCK_RECALC_FL ends as TRUE, where the print task setup leaves it FALSE: in
            // this test the manager sets the order's status by hand, with the work still open. The
            // change time goes back a day as in the other setup.
            ServerRows(QStringLiteral("UPDATE WO_ORDERS SET STATUS_ID = 7, BLOCK_RECALC_FL = TRUE, "
                                      "DATI_MODIFIED = DATEADD(-1 DAY TO CURRENT_TIMESTAMP) WHERE ID = %1").arg(task.Order));
        }
        return task;
    }

    // Asks the server on each call, so it can be used in a wait and tells the order's real state,
    // not what a window shows.
    qint64 OrderStatus(qint64 AOrder)
    {
        return Integer(OneRow(QStringLiteral("SELECT STATUS_ID FROM WO_ORDERS WHERE ID = %1").arg(AOrder)), "STATUS_ID");
    }
};

// The manager marks an order whose post-press work is under way done, sends it to delivery, then
// clicks "Выдан":
// she is asked first; "Нет" keeps the order on delivery, "Да" issues it, and the work leaves the
// finisher's list.
TEST_F(IssuingWithOpenTasks, TheManagerIsAskedAndTheIssuedOrderLeavesTheFinishersList)
{
    const TPostPressTask task = OnDeliveryWithTheWorkUnderWay();
    ASSERT_GT(task.Work, 0) << "the demo finisher has post-press work";
    // Serves both ends of the test: the finisher first waits for it to be true, then for its
    // opposite. It fills the report either way.
    const auto listed = [&](QString &ASeen) {
        TkvtVTAdapter *grid = TUser::Grid(kTasks);
        ASeen = grid ? QStringLiteral("%1 rows").arg(TUser::RowCount(grid)) : QStringLiteral("no task list");
        return grid && RowWhere(grid, [&](const TkvtDataRecord &ARow) {
            return ARow.GetInt64(QStringLiteral("PRODUCTION_ID")) == task.Item;
        }) != nullptr;
    };
    // The turns are "listed" from the finisher, "on delivery" and "issued" from the manager, and
    // "seen" back from the finisher. Both log in at the same time, and the manager starts on the
    // order only after "listed".
    PlayTogether(
        [&](TUser &finisher) {
            ASSERT_NO_FATAL_FAILURE(LogIn(finisher, kFinisher));
            ASSERT_TRUE(finisher.WaitFor(QStringLiteral("the item in the finisher's task list"), listed));
            Signal(QStringLiteral("listed"));
            ASSERT_TRUE(WaitForSignal(QStringLiteral("manager logged in"), kPartnerLoginMs));
            ASSERT_TRUE(WaitForSignal(QStringLiteral("on delivery"), kPartnerStepMs));
            ASSERT_TRUE(WaitForSignal(QStringLiteral("issued"), kPartnerStepMs));
            // Nobody touches the finisher's list, so the row has to go by polling, for which two
            // slow cycles are allowed.
            EXPECT_TRUE(finisher.WaitFor(QStringLiteral("the issued order's item gone from the task list"), [&](QString &ASeen) {
                return !listed(ASeen);
            }, 2 * kSlowCycleMs));
            finisher.Shot(QStringLiteral("the finisher's list after the issue"));
            Signal(QStringLiteral("seen"));
        },
        [&](TUser &manager) {
            ASSERT_NO_FATAL_FAILURE(LogIn(manager, kManager));
            Signal(QStringLiteral("manager logged in"));
            // The item has to be seen in the list before the order is issued. Otherwise its
            // absence later could just mean that it was never there.
            ASSERT_TRUE(WaitForSignal(QStringLiteral("listed"), kPartnerLoginMs));
            ASSERT_EQ(FocusJournalOrderOf(manager, {task.Order}), task.Order);
            ASSERT_TRUE(OpenFromJournal(manager, task.Order));
            manager.ClickElement(QStringLiteral("paORD_MENU"), QStringLiteral("ПАРАМЕТРЫ"));
            ASSERT_TRUE(manager.WaitForElement(QStringLiteral("paORD_PARAMS"), QStringLiteral("hteORD_ST_ARCHIVE")));
            // The order goes through 8 and then 9, and each status has to be on the server before
            // the next button is pressed, so two clicks cannot overtake each other.
            for (const auto &[status, caption] : {std::pair<qint64, QString>{8, QStringLiteral("Выполнен")},
                                                  std::pair<qint64, QString>{9, QStringLiteral("Доставка")}}) {
                manager.ClickElement(QStringLiteral("paORD_PARAMS"), caption);
                ASSERT_TRUE(Eventually(QStringLiteral("status %1 on the server").arg(status), [&](QString &ASeen) {
                    ASeen = QString::number(OrderStatus(task.Order));
                    return OrderStatus(task.Order) == status;
                }));
            }
            Signal(QStringLiteral("on delivery"));
            // The refusal comes first, because after "Да" the order is issued and there is nothing
            // left to refuse. That the question comes a second time shows that "Нет" did not
            // settle the matter.
            for (const bool issue : {false, true}) {
                // Adds the answer of the current round to a failure's message, as both rounds run
                // through the same lines.
                SCOPED_TRACE(issue ? "Да" : "Нет");
                manager.ClickElement(QStringLiteral("paORD_PARAMS"), QStringLiteral("Выдан"));
                ASSERT_TRUE(manager.WaitFor(QStringLiteral("a question about the open tasks"), [](QString &ASeen) {
                    ASeen = AskingText();
                    return ASeen.contains(QStringLiteral("незавершённые задачи"));
                }, 10000));
                manager.Shot(QStringLiteral("asked before issuing"));
                manager.Answer(issue ? QStringLiteral("Да") : QStringLiteral("Нет"));
                // The status is checked only after the client has finished with the answer. An
                // issue started in spite of "Нет" would otherwise be missed by a check made too
                // early.
                ASSERT_TRUE(manager.WaitUntilIdle());
                if (!issue)
                    EXPECT_EQ(OrderStatus(task.Order), 9) << "\"Нет\" keeps the order on delivery";
            }
            // Only the second round leads here, so the order has to go from 9 to 10.
            EXPECT_TRUE(Eventually(QStringLiteral("the order issued on the server"), [&](QString &ASeen) {
                ASeen = QString::number(OrderStatus(task.Order));
                return OrderStatus(task.Order) == 10;
            }));
            Signal(QStringLiteral("issued"));
            // The finisher may need two slow cycles before answering, so the manager waits with
            // the longer polling limit.
            ASSERT_TRUE(WaitForSignal(QStringLiteral("seen"), kPartnerPollingStepMs));
        });
}

} // namespace
} // namespace Acceptance
