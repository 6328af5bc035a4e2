// The service section's accounts and mailbox as the administrator keeps them: a new employee
// with a password set before the first save, who then logs in; an emptied name that never
// reaches the server; a new row cleared or left without a password that stays on the client;
// blocked accounts pale in the grid; a right given on the accounts page that its user sees at
// the next login, and an account blocked there refused at the login; a mailbox password with Cyrillic letters that comes back as
// typed.

#include "Acceptance.Mail.h"
#include "Acceptance.Orders.h"

#include "TovrinUtils/Components/kvtControls/kvtEdit.h"
#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"
#include "TovrinUtils/TovrinUtils.h"

#include "Platform/Html/Html.Element.h"
#include "Platform/Html/Html.Panel.h"
#include "Platform/Json/Json.Writer.h"
#include "Platform/TreeGrid/TreeGrid.h"

#include <QApplication>
#include <QComboBox>
#include <QHash>
#include <QLabel>
#include <QImage>

#include <algorithm>

namespace Acceptance {
namespace {

using Accounts = TScenario;

// The grid is looked up by this name at each use and no pointer to it is kept, so a poll after the
// page is shown again reads the grid that exists at that moment.
const QString kAccounts = QStringLiteral("vtaACCOUNTS");
// The name the program itself gives a row added by "+ Сотрудник". The tests wait for it in the
// grid and in the card before they type, and its length sets how many Backspaces clear it letter
// by letter.
const QString kNewEmployee = QStringLiteral("Новый сотрудник");

// Needs a user already logged in. The section is opened first because the page's caption is
// clicked in its top panel; the wait at the end lets callers click grid cells and card fields
// straight away.
void OpenAccounts(TUser &AUser)
{
    OpenSection(AUser, kSectionService);
    AUser.ClickElement(QStringLiteral("paTOP"), QStringLiteral("УЧЕТНЫЕ ЗАПИСИ"));
    AUser.WaitUntilIdle();
}

// The grid's current account, as the card shows it.
QString CurrentAccountName()
{
    // A missing grid and a grid without a current record both give "<no row>". That text equals no
    // name the tests wait for, so a poll goes on and shows it as what was seen instead of failing
    // on a null pointer.
    TkvtVTAdapter *grid = TUser::Grid(kAccounts);
    const TkvtDataRecord *row = grid ? grid->CurrentRecord() : nullptr;
    return row ? row->GetStr(QStringLiteral("NAME")) : QStringLiteral("<no row>");
}

// The darkest grey (0 black, 255 white) of the text in an account's row as the grid draws it; -1
// when the grid does not show the row.
int RowInk(const QString &AName)
{
    // Finds the row by its NAME text, draws it into an image and keeps its darkest pixel. Text is
    // darker than its background, so a pale font raises the result while the background hardly
    // matters.
    TkvtVTAdapter *grid = TUser::Grid(kAccounts);
    TreeGrid::TTreeNode *node = grid ? TUser::RowWithText(grid, QStringLiteral("NAME"), AName) : nullptr;
    if (!node)
        return -1;
    const QRect row = grid->Tree()->GetDisplayRect(node, TreeGrid::NoColumn);
    // The viewport draws itself into the image, so another window lying over the grid does not
    // change the colours. The rectangle is taken in the viewport's own coordinates.
    const QImage image = grid->Tree()->viewport()->grab(row).toImage();
    // Starts at white and only goes down, so the solid core of one letter is enough: with pixels
    // of 255, 140 and 12 the result is 12, and the smoothed edges of the letters do not count.
    int darkest = 255;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            darkest = std::min(darkest, qGray(image.pixel(x, y)));
    return darkest;
}

// Two runs of the program: the administrator's creates the account and sets its password in one
// save, and the employee's proves the password by logging in with it.
TEST_F(Accounts, AnAdministratorAddsAnEmployeeWithAPasswordBeforeTheFirstSaveAndTheEmployeeLogsIn)
{
    const TDemoLogin employee{QStringLiteral("Соколова Ирина"), QStringLiteral("sokol-77")};
    Play([&](TUser &user) {
        // A fatal failure inside a called function returns from that function alone. The macro
        // makes it leave this lambda too, so the steps below do not run against a login that
        // failed.
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kAdministrator));
        OpenAccounts(user);
        user.ClickElement(QStringLiteral("paTOOLS_crd_ACCOUNTS"), QStringLiteral("+ Сотрудник"));
        // All three must agree before anything is typed: the row in the grid, the current record
        // and the name in the card. Otherwise the new name and password could be typed while the
        // card still shows another account.
        EXPECT_TRUE(user.WaitFor(QStringLiteral("the new account listed, current and named"), [](QString &ASeen) {
            TkvtVTAdapter *grid = TUser::Grid(kAccounts);
            const bool listed = grid && TUser::RowWithText(grid, QStringLiteral("NAME"), kNewEmployee);
            // The two texts go into one arg() call, which fills both places in a single pass, so a
            // percent sign inside a name is not taken for a placeholder.
            ASeen = QStringLiteral("listed %1, current %2, card %3").arg(listed).arg(CurrentAccountName(), EditText(QStringLiteral("edtNAME")));
            return listed && CurrentAccountName() == kNewEmployee && EditText(QStringLiteral("edtNAME")) == kNewEmployee;
        }, 5000));
        // The button must be enabled by adding the row alone; nothing has been typed yet at this
        // point.
        EXPECT_TRUE(user.WaitFor(QStringLiteral("\"Сохранить\" lit by the new account"), [](QString &ASeen) {
            QWidget *save = TUser::Widget(QStringLiteral("btnSave"));
            ASeen = save && save->isEnabled() ? QString() : QStringLiteral("grey");
            return save && save->isEnabled();
        }, 3000));
        user.Shot(QStringLiteral("new account"));
        Retype(user, QStringLiteral("edtNAME"), employee.Name);
        // Leaving the field is what ends the edit of the name; the tests below get the answer to
        // an emptied name after the same key.
        user.Key(Qt::Key_Tab);
        user.Click(QStringLiteral("edtPASSWORD"));
        user.Type(employee.Password);
        user.Click(QStringLiteral("edtPASSWORD_REP"));
        user.Type(employee.Password);
        user.ClickButton(QStringLiteral("Сохранить"));
        EXPECT_TRUE(user.WaitForToast(QStringLiteral("Пароль изменен успешно!")));
        // The toast is only the client's word, so the table itself is asked until it has the
        // account. The count must be exactly one: an account saved twice gives 2 and fails.
        EXPECT_TRUE(Eventually(QStringLiteral("the account on the server"), [&](QString &ASeen) {
            const qint64 count = ServerCount(QStringLiteral("SELECT COUNT(*) FROM HB_USERS WHERE NAME = '%1'").arg(employee.Name));
            ASeen = QStringLiteral("%1 such accounts").arg(count);
            return count == 1;
        }));
        // What the server gave the new row comes back to the section: the options it starts with.
        EXPECT_TRUE(user.WaitFor(QStringLiteral("the server's defaults in the new account's row"), [&](QString &ASeen) {
            TkvtVTAdapter *grid = TUser::Grid(kAccounts);
            TkvtDataList *users = grid ? grid->DataList() : nullptr;
            // Searched by the typed name and not taken from the current record, so the check does
            // not depend on which row is current after the save.
            const TkvtDataRecord *row = users ? users->FindByField(QStringLiteral("NAME"), TFieldValue(employee.Name)) : nullptr;
            if (!row) {
                ASeen = QStringLiteral("no row");
                return false;
            }
            ASeen = QStringLiteral("id %1, OPT_NOTIFIC_WINDOW_ID %2, MAIL_SEND_FL %3")
                        .arg(row->GetInt64(QStringLiteral("ID")))
                        .arg(row->GetField(QStringLiteral("OPT_NOTIFIC_WINDOW_ID")).AsString(),
                             row->GetField(QStringLiteral("MAIL_SEND_FL")).AsString());
            // An ID above zero is asked together with the two options, so the row must hold its
            // number as well as its starting values. MAIL_SEND_FL is tested for null before it is
            // read as a boolean, so an option not yet filled in is told from one that is set.
            return row->GetInt64(QStringLiteral("ID")) > 0 && row->GetInt(QStringLiteral("OPT_NOTIFIC_WINDOW_ID")) == 1 &&
                   !row->GetField(QStringLiteral("MAIL_SEND_FL")).IsNull() && row->GetField(QStringLiteral("MAIL_SEND_FL")).AsBoolean();
        }, 10000));
        user.Shot(QStringLiteral("new account saved"));
        CloseProgram(user);
    });
    // A new run of the program knows the account only from the server, so this login fails if the
    // password was not stored with it.
    Play([&](TUser &user) {
        ASSERT_NO_FATAL_FAILURE(LogIn(user, employee));
        user.Shot(QStringLiteral("the new employee logged in"));
    });
}

// The refused edit comes first, then a full save of another account and an exit with saving,
// because a refused change left pending in the list could hold up either of them.
TEST_F(Accounts, AnEmptiedNameIsRefusedAndNeitherBlocksTheNextSaveNorTheExit)
{
    const QString site = QStringLiteral("SELECT COUNT(*) FROM HB_USERS WHERE NAME = 'Менеджер'");
    // The closing check compares with this same count. Starting from exactly one, a 1 at the end
    // means the name was neither emptied nor doubled.
    ASSERT_EQ(ServerCount(site), 1);
    Play([&](TUser &user) {
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kAdministrator));
        OpenAccounts(user);
        user.ClickCell(kAccounts, QStringLiteral("NAME"), QStringLiteral("Менеджер"));
        user.Click(QStringLiteral("edtNAME"));
        user.Key(Qt::Key_A, Qt::ControlModifier);
        user.Key(Qt::Key_Delete);
        // The emptied text is judged when the field is left, so without this key the toast would
        // not be due yet.
        user.Key(Qt::Key_Tab);
        EXPECT_TRUE(user.WaitForToast(QStringLiteral("ФИО сотрудника не может быть пустым")));
        // The record and the edit are both compared: the old name must be back in the card too,
        // not just kept in the data behind it.
        EXPECT_TRUE(user.WaitFor(QStringLiteral("the name kept"), [](QString &ASeen) {
            ASeen = CurrentAccountName() + QStringLiteral(" / ") + EditText(QStringLiteral("edtNAME"));
            return CurrentAccountName() == QStringLiteral("Менеджер") && EditText(QStringLiteral("edtNAME")) == QStringLiteral("Менеджер");
        }, 5000));
        // Another account's edit saves, and the program closes with saving.
        user.ClickElement(QStringLiteral("paTOOLS_crd_ACCOUNTS"), QStringLiteral("+ Сотрудник"));
        Retype(user, QStringLiteral("edtNAME"), QStringLiteral("Петров Олег"));
        user.Key(Qt::Key_Tab);
        // The password and its repetition must be the same, so one loop types the same text into
        // both fields.
        for (const char *edit : {"edtPASSWORD", "edtPASSWORD_REP"}) {
            user.Click(QLatin1String(edit));
            user.Type(QStringLiteral("petrov-5"));
        }
        user.ClickButton(QStringLiteral("Сохранить"));
        EXPECT_TRUE(user.WaitForToast(QStringLiteral("Пароль изменен успешно!")));
        EXPECT_TRUE(Eventually(QStringLiteral("the other account on the server"), [&](QString &ASeen) {
            const qint64 count = ServerCount(QStringLiteral("SELECT COUNT(*) FROM HB_USERS WHERE NAME = 'Петров Олег'"));
            ASeen = QString::number(count);
            return count == 1;
        }));
        // Typed after the save above and not saved by a button, so this number can reach the
        // server only through the closing with saving below.
        Retype(user, QStringLiteral("edtINN_CASHIER"), QStringLiteral("771234567890"));
        user.Key(Qt::Key_Tab);
        CloseProgram(user, true);
    });
    EXPECT_EQ(ServerCount(site), 1);
    // One row must hold both values: the name went out with "Сохранить", the number with the exit.
    // An exit that drops the edit leaves the name alone and the count at 0.
    EXPECT_EQ(ServerCount(QStringLiteral("SELECT COUNT(*) FROM HB_USERS WHERE NAME = 'Петров Олег' AND INN_CASHIER = '771234567890'")), 1)
        << "saved on the way out";
}

// A new employee's row whose name is cleared as a person clears it (all selected, Backspace, Tab)
// and left without a password: saving another account's edit sends that edit alone, and no
// account without a name or without a password ever reaches the server or the login list.
TEST_F(Accounts, AClearedNewRowAndANewRowWithoutAPasswordNeverReachTheServer)
{
    const QString accounts = QStringLiteral("SELECT COUNT(*) FROM HB_USERS");
    // Accounts are compared by their total and not by name, so a row that arrived with an empty or
    // an unexpected name is counted too.
    const qint64 before = ServerCount(accounts);
    // Serves the failure message alone: accounts with a greater ID are those added during the
    // test, and the message lists their names.
    const qint64 lastId = ServerCount(QStringLiteral("SELECT MAX(ID) FROM HB_USERS"));
    Play([&](TUser &user) {
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kAdministrator));
        OpenAccounts(user);
        user.ClickElement(QStringLiteral("paTOOLS_crd_ACCOUNTS"), QStringLiteral("+ Сотрудник"));
        // An assertion and not an expectation, because all the steps below clear this very name;
        // with another account in the card they would be emptying the wrong one.
        ASSERT_TRUE(user.WaitFor(QStringLiteral("the new account in the card"), [](QString &ASeen) {
            ASeen = EditText(QStringLiteral("edtNAME"));
            return ASeen == kNewEmployee;
        }, 5000));
        // Cleared at once, then letter by letter from its end.
        for (const bool atOnce : {true, false}) {
            // Each round needs the full name in the field again, so the second one relies on the
            // first having waited for the refused name to come back.
            user.Click(QStringLiteral("edtNAME"));
            if (atOnce) {
                user.Key(Qt::Key_A, Qt::ControlModifier);
                user.Key(Qt::Key_Backspace);
            } else {
                user.Key(Qt::Key_End);
                // One key press for each character from the end: the 15 characters of "Новый
                // сотрудник" take 15 Backspaces, which leaves the field empty just as selecting
                // everything does.
                for (qsizetype i = 0; i < kNewEmployee.size(); ++i)
                    user.Key(Qt::Key_Backspace);
            }
            user.Key(Qt::Key_Tab);
            EXPECT_TRUE(user.WaitForToast(QStringLiteral("ФИО сотрудника не может быть пустым"))) << "at once " << atOnce;
            // The new row has no saved name to fall back on, yet it must return to the one it was
            // created with, in the record and in the card alike.
            EXPECT_TRUE(user.WaitFor(QStringLiteral("the new account's name kept"), [](QString &ASeen) {
                ASeen = CurrentAccountName() + QStringLiteral(" / ") + EditText(QStringLiteral("edtNAME"));
                return CurrentAccountName() == kNewEmployee && EditText(QStringLiteral("edtNAME")) == kNewEmployee;
            }, 5000)) << "at once " << atOnce;
            user.Shot(QStringLiteral("the cleared name refused"));
            user.WaitUntilIdle();
        }

        // Another account's edit, saved: the new row without a password stays on the client.
        user.ClickCell(kAccounts, QStringLiteral("NAME"), kManager.Name);
        // The manager's edit is the only valid change in the list, while the new row without a
        // password is still there beside it when "Сохранить" is clicked.
        Retype(user, QStringLiteral("edtINN_CASHIER"), QStringLiteral("771234567890"));
        user.Key(Qt::Key_Tab);
        user.ClickButton(QStringLiteral("Сохранить"));
        // The toast must name the account that was held back and the reason. The check after it
        // shows that the same click still saved the manager's edit.
        EXPECT_TRUE(user.WaitForToast(QStringLiteral("Не сохранено: сотрудник «Новый сотрудник» — не задан пароль")));
        EXPECT_TRUE(Eventually(QStringLiteral("the manager's edit on the server"), [&](QString &ASeen) {
            const qint64 count = ServerCount(QStringLiteral(
                "SELECT COUNT(*) FROM HB_USERS WHERE NAME = 'Менеджер' AND INN_CASHIER = '771234567890'"));
            ASeen = QString::number(count);
            return count == 1;
        }));
        // Lets whatever the save started come to its end before counting, so that an account sent
        // late would still be seen in the total.
        user.WaitUntilIdle();
        EXPECT_EQ(ServerCount(accounts), before)
            << "new accounts on the server: " << Json::Write(ServerRows(QStringLiteral("SELECT NAME FROM HB_USERS WHERE ID > %1").arg(lastId))).constData();
        user.Shot(QStringLiteral("the other edit saved"));
        CloseProgram(user);
    });
    // Counted once more after the program has closed, since the exit is another moment at which
    // the row left on the client could be sent.
    EXPECT_EQ(ServerCount(accounts), before);
}

// A blocked account reads pale in the grid, and one the administrator blocks turns so at once.
TEST_F(Accounts, BlockedAccountsArePaleInTheGrid)
{
    const QString blocked = QStringLiteral("Заблокированный");
    const QString other = QStringLiteral("Сидоров Максим");
    // The first check below needs an account blocked before the program starts, as opposed to the
    // one blocked by hand further down.
    ASSERT_EQ(ServerCount(QStringLiteral("SELECT COUNT(*) FROM HB_USERS WHERE NAME = '%1' AND USER_BLOCKED = TRUE").arg(blocked)), 1);
    Play([&](TUser &user) {
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kAdministrator));
        OpenAccounts(user);
        // Waits until the row's darkest pixel is on the asked side. The limits leave a gap, pale
        // from 40 up and dark up to 20, so an ink of 30 satisfies neither.
        const auto pale = [&](const QString &AName, bool APale) {
            return user.WaitFor(QStringLiteral("%1 %2").arg(AName, APale ? u"pale" : u"dark"), [&](QString &ASeen) {
                const int ink = RowInk(AName);
                ASeen = QStringLiteral("darkest text %1").arg(ink);
                // The test for zero keeps out the -1 of a row that is not shown, which would
                // otherwise pass as dark because it is below 20.
                return ink >= 0 && (APale ? ink >= 40 : ink <= 20);
            }, 5000);
        };
        EXPECT_TRUE(pale(blocked, true));
        // The two accounts that are not blocked are the counter-check: a grid that drew every row
        // pale would pass the line above and fail here.
        EXPECT_TRUE(pale(kManager.Name, false));
        EXPECT_TRUE(pale(other, false));
        user.ClickCell(kAccounts, QStringLiteral("NAME"), other);
        // Acts on the account made current by the click before. "Сохранить" is not clicked, so the
        // row must turn pale from the change on the client alone.
        user.ClickButton(QStringLiteral("Пользователь заблокирован"));
        EXPECT_TRUE(pale(other, true));
        user.Shot(QStringLiteral("blocked accounts"));
    });
}

// The cost prices of the item card: whether they are shown, and the unit cost shown.
QString ShownCostPrice()
{
    // A missing element and a hidden one give different texts, so a card that is not open cannot
    // pass for one that hides the price.
    const Html::THtmlElement cost = TUser::Element(TUser::Panel(kItemCard), QStringLiteral("first_item_price"));
    return !cost ? QStringLiteral("<no card>") : cost.IsShown() ? Plain(cost.Text()) : QStringLiteral("<hidden>");
}

// The first order of the journal that is one of AItems' orders opened, and its item: whether
// the item card shows the cost price, as the user's right says.
void SeeTheCostPrice(TUser &AUser, const QHash<qint64, qint64> &AItems, bool AShown)
{
    // AItems maps an order's ID to the ID of its single item. The journal decides which of the
    // orders is used, so the one chosen is on the page and its row can be opened.
    const qint64 order = AUser.Get<qint64>([&] { return FirstJournalOrderOf(AItems.keys()); });
    ASSERT_GT(order, 0) << "no order of one item in the journal";
    ASSERT_TRUE(OpenOrderByItsRow(AUser, order));
    ASSERT_TRUE(OpenItem(AUser, AItems.value(order)));
    EXPECT_TRUE(AUser.WaitFor(AShown ? QStringLiteral("the cost price on the item card") : QStringLiteral("no cost price"),
                              [&](QString &ASeen) {
                                  ASeen = ShownCostPrice();
                                  // When the price is due, whatever reads as an amount of money
                                  // will do, as the test does not fix the sum. When it is not, the
                                  // text must be exactly "<hidden>", which "<no card>" does not
                                  // meet.
                                  return AShown ? ShownMoney(ASeen).has_value() : ASeen == u"<hidden>";
                              }));
    AUser.Shot(AShown ? QStringLiteral("the cost price shown") : QStringLiteral("no cost price"));
}

// The administrator gives the manager "Показ себестоимости в карточках" and blocks a second
// manager on the accounts page while a second workstation waits at the login with both listed.
// There the blocked account is refused with its message; the manager logs in and the item card
// shows the cost price. Started anew, the login lists the blocked account no more.
TEST_F(Accounts, ARightGivenOnTheAccountsPageIsSeenAtTheNextLoginAndABlockedAccountIsRefused)
{
    const TDemoLogin blocked{QStringLiteral("Орлова Ирина"), QStringLiteral("1234")};
    const QString refusal = QStringLiteral("Аккаунт пользователя заблокирован!\nОбратитесь к администратору или разработчику");
    // Keeps the orders with exactly one item that is not deleted, so MIN(p.ID) is simply that
    // item: an order with item 7 alone gives 7, while one with items 7 and 9 counts 2 and drops
    // out.
    const Json::Value rows = ServerRows(QStringLiteral(
        "SELECT o.ID, MIN(p.ID) AS ITEM FROM WO_ORDERS o JOIN WO_PRODUCTION p ON p.PARENT_ID = o.ID "
        "WHERE o.DELETED = FALSE AND p.DELETED = FALSE AND o.STATUS_ID = 5 GROUP BY o.ID HAVING COUNT(*) = 1"));
    QHash<qint64, qint64> items;
    // An answer that is not an array skips the loop and leaves the map empty, and the assertion
    // below then stops the test before a program is started.
    for (int i = 0; rows.IsArray() && i < rows.Count(); ++i)
        items.insert(Integer(rows.At(i), "ID"), Integer(rows.At(i), "ITEM"));
    ASSERT_FALSE(items.isEmpty());
    // False also when the login's list is missing or still empty, so a caller that waits for a
    // name to be gone must ask for another name to be present as well.
    const auto listed = [](const QString &AName) {
        auto *users = qobject_cast<QComboBox *>(TUser::Widget(QStringLiteral("cbbLOGIN")));
        return users && users->count() > 0 && users->findText(AName) >= 0;
    };

    // The two workstations keep step by three signals: the manager's gives "at the login", the
    // administrator's saves and gives "changed", and the manager's ends with "done". Each text
    // must be the same on both sides, or the side that waits does not go on.
    PlayTogether(
        [&](TUser &admin) {
            // Without the right at the start, the price seen later can come only from the change
            // made here; had it been given already, the test would prove nothing.
            ASSERT_EQ(ServerCount(QStringLiteral("SELECT COUNT(*) FROM HB_USERS WHERE ID = 2 AND SHOW_FIRST_PRICE_FL = FALSE")), 1);
            ASSERT_EQ(ServerCount(QStringLiteral("SELECT COUNT(*) FROM HB_USERS WHERE NAME = '%1' AND USER_BLOCKED = FALSE")
                                      .arg(blocked.Name)),
                      1);
            ASSERT_NO_FATAL_FAILURE(LogIn(admin, kAdministrator));
            // Nothing is changed until the other workstation has filled its list. Were the account
            // blocked sooner, it might not be offered there, and there would be no login to
            // refuse.
            ASSERT_TRUE(WaitForSignal(QStringLiteral("at the login")));
            OpenAccounts(admin);
            admin.ClickCell(kAccounts, QStringLiteral("NAME"), kManager.Name);
            admin.ClickButton(QStringLiteral("Показ себестоимости в карточках"));
            admin.ClickCell(kAccounts, QStringLiteral("NAME"), blocked.Name);
            admin.ClickButton(QStringLiteral("Пользователь заблокирован"));
            admin.Shot(QStringLiteral("the rights changed"));
            admin.ClickButton(QStringLiteral("Сохранить"));
            EXPECT_TRUE(Eventually(QStringLiteral("the right and the block on the server"), [&](QString &ASeen) {
                const Json::Value rows = ServerRows(QStringLiteral(
                    "SELECT NAME, SHOW_FIRST_PRICE_FL, USER_BLOCKED FROM HB_USERS WHERE ID = 2 OR NAME = '%1' ORDER BY ID")
                                                        .arg(blocked.Name));
                ASeen = QString::fromUtf8(Json::Write(rows));
                // The rows are read by position, which rests on ORDER BY ID: first the row with ID
                // 2, then the blocked account, whose ID must be the greater. The count is tested
                // first, so a short answer is not indexed.
                return rows.Count() == 2 && Flag(rows.At(0), "SHOW_FIRST_PRICE_FL") && !Flag(rows.At(0), "USER_BLOCKED") &&
                       Flag(rows.At(1), "USER_BLOCKED");
            }));
            ASSERT_TRUE(admin.WaitUntilIdle());
            Signal(QStringLiteral("changed"));
            // Keeps the administrator's program running until the other side has finished its
            // checks.
            ASSERT_TRUE(WaitForSignal(QStringLiteral("done")));
        },
        [&](TUser &manager) {
            ASSERT_TRUE(manager.WaitFor(QStringLiteral("the login listing both managers"), [&](QString &ASeen) {
                ASeen = listed(blocked.Name) ? QString() : QStringLiteral("not listed");
                return listed(blocked.Name) && listed(kManager.Name);
            }, 60000));
            Signal(QStringLiteral("at the login"));
            ASSERT_TRUE(WaitForSignal(QStringLiteral("changed")));
            // Announced before the login is submitted, because the message is the expected outcome
            // here.
            TUser::ExpectError(refusal);
            // Only submits the name and password; LogIn, used for the manager below, is for a
            // login that must succeed.
            ASSERT_NO_FATAL_FAILURE(SubmitLogin(manager, blocked));
            EXPECT_TRUE(manager.WaitFor(QStringLiteral("the refusal under the login"), [&](QString &ASeen) {
                auto *line = qobject_cast<QLabel *>(TUser::Widget(QStringLiteral("scGPLabel1")));
                ASeen = line ? line->text() : QStringLiteral("<no message line>");
                return ASeen == refusal;
            }, 10000));
            manager.Shot(QStringLiteral("the blocked account refused"));
            EXPECT_FALSE(manager.Get<bool>([] { return TUser::Widget(QStringLiteral("btnClose")) != nullptr; }))
                << "the main window opened for a blocked account";
            // The same program, still at its login after the refusal, must let another account in.
            ASSERT_NO_FATAL_FAILURE(LogIn(manager, kManager));
            ASSERT_NO_FATAL_FAILURE(SeeTheCostPrice(manager, items, true));
            Signal(QStringLiteral("done"));
        });
    Play([&](TUser &user) {
        ASSERT_TRUE(user.WaitFor(QStringLiteral("the login without the blocked account"), [&](QString &ASeen) {
            ASeen = listed(blocked.Name) ? QStringLiteral("still listed") : QString();
            // The manager's name must be there as well: an empty list lacks the blocked account
            // too and would pass before the names have loaded.
            return listed(kManager.Name) && !listed(blocked.Name);
        }, 60000));
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kManager));
        ASSERT_NO_FATAL_FAILURE(SeeTheCostPrice(user, items, true));
    });
}

// The accounts grid shown again, after another page and after another section, keeps the column
// widths it had the first time.
TEST_F(Accounts, TheGridKeepsItsColumnsWhenShownAgain)
{
    // Gives an empty list when there is no grid, which differs from the three widths taken first,
    // so the later waits go on instead of touching a null grid.
    const auto widths = [] {
        QList<int> found;
        if (TkvtVTAdapter *grid = TUser::Grid(kAccounts))
            for (int i = 0; i < grid->Tree()->Header().Columns().Count(); ++i)
                found << grid->Tree()->Header().Columns()[i].Width();
        return found;
    };
    const auto text = [](const QList<int> &AWidths) {
        QStringList parts;
        for (int width : AWidths)
            parts << QString::number(width);
        return parts.join(u',');
    };
    Play([&](TUser &user) {
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kAdministrator));
        OpenAccounts(user);
        const QList<int> first = user.Get<QList<int>>(widths);
        // The sum below reads three elements by index, so another number of columns has to stop
        // the test here.
        ASSERT_EQ(first.size(), 3);
        const int viewport = user.Get<int>([] { return TUser::Grid(kAccounts)->Tree()->viewport()->width(); });
        // The columns must fill the grid from the start, with 3 pixels allowed for rounding: a
        // viewport of 600 needs a sum of at least 597. Otherwise the comparisons below would only
        // hold on to wrong widths.
        EXPECT_GE(first[0] + first[1] + first[2], viewport - 3) << qPrintable(text(first)) << " fill " << viewport;
        // Both ways of leaving run in one session and are compared with the same first widths, so
        // a small shift at each return adds up and is caught too.
        for (const auto &[what, away] : {std::pair{"another page", 0}, std::pair{"another section", 1}}) {
            if (away == 0) {
                user.ClickElement(QStringLiteral("paTOP"), QStringLiteral("ОБЩИЕ НАСТРОЙКИ"));
                user.WaitUntilIdle();
                user.ClickElement(QStringLiteral("paTOP"), QStringLiteral("УЧЕТНЫЕ ЗАПИСИ"));
                user.WaitUntilIdle();
            } else {
                OpenSection(user, kSectionOrders);
                OpenAccounts(user);
            }
            EXPECT_TRUE(user.WaitFor(QStringLiteral("the first widths after %1").arg(QLatin1String(what)), [&](QString &ASeen) {
                const QList<int> now = widths();
                ASeen = text(now) + QStringLiteral(" for ") + text(first);
                return now == first;
            }, 5000));
        }
        user.Shot(QStringLiteral("the grid shown again"));
    });
}

// A password typed for an account goes to the server by Ctrl+S as by "Сохранить", and one typed
// and not yet sent is an unsaved change that closing with saving sends.
TEST_F(Accounts, CtrlSSendsATypedPasswordAndClosingWithSavingSendsTheNextOne)
{
    // Both accounts get passwords of the test's own, so the logins at the end can succeed only if
    // the new ones reached the server.
    const TDemoLogin printer{kPrinter.Name, QStringLiteral("frolov-2")};
    const TDemoLogin manager{kManager.Name, QStringLiteral("manager-2")};
    const auto typePassword = [](TUser &AUser, const QString &APassword) {
        AUser.Click(QStringLiteral("edtPASSWORD"));
        AUser.Type(APassword);
        AUser.Click(QStringLiteral("edtPASSWORD_REP"));
        AUser.Type(APassword);
    };
    Play([&](TUser &user) {
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kAdministrator));
        OpenAccounts(user);
        user.ClickCell(kAccounts, QStringLiteral("NAME"), printer.Name);
        typePassword(user, printer.Password);
        // Pressed while the cursor is still in the repeated password, so the text has to be taken
        // from a field that has not been left.
        user.Key(Qt::Key_S, Qt::ControlModifier);
        EXPECT_TRUE(user.WaitForToast(QStringLiteral("Пароль изменен успешно!")));
        EXPECT_TRUE(user.WaitFor(QStringLiteral("the password edits emptied"), [](QString &ASeen) {
            ASeen = EditText(QStringLiteral("edtPASSWORD")) + u'/' + EditText(QStringLiteral("edtPASSWORD_REP"));
            // The two texts are joined by a slash, so a slash alone means that both are empty.
            // This comes before the next account is chosen, so the second password is typed into
            // clean fields.
            return ASeen == u"/";
        }, 5000));

        user.ClickCell(kAccounts, QStringLiteral("NAME"), manager.Name);
        typePassword(user, manager.Password);
        user.Click(QStringLiteral("btnClose"));
        // Two questions follow the click: "Да" confirms the exit, and the one about unsaved
        // changes comes after it. The second must appear although nothing but a password was
        // typed.
        user.Answer(QStringLiteral("Да"));
        EXPECT_TRUE(user.WaitFor(QStringLiteral("the question to save the typed password"), [](QString &ASeen) {
            QWidget *modal = QApplication::activeModalWidget();
            ASeen = modal ? modal->windowTitle() : QStringLiteral("no question");
            // The text is read as a property, so it is found whatever class of widget shows it; a
            // child without such a property gives an empty string. Without a modal window the list
            // is empty and the poll goes on.
            for (QWidget *child : modal ? modal->findChildren<QWidget *>() : QList<QWidget *>())
                if (child->property("text").toString().contains(u"Есть несохраненные изменения"))
                    return true;
            return false;
        }, 5000));
        // This answer both sends the manager's password and lets the program close, so no
        // CloseProgram follows.
        user.Answer(QStringLiteral("Сохранить"));
    });
    // Proves the password sent by Ctrl+S; the run after it proves the one sent on closing, for
    // which no toast was awaited.
    Play([&](TUser &user) { ASSERT_NO_FATAL_FAILURE(LogIn(user, printer)); });
    Play([&](TUser &user) { ASSERT_NO_FATAL_FAILURE(LogIn(user, manager)); });
}

// Checked at two points: the stored value, turned back into text, and the field in a second run,
// which can have it only from the server.
TEST_F(Accounts, AMailboxPasswordWithCyrillicLettersComesBackAsTyped)
{
    const QString password = QStringLiteral("Ёжик-в-тумане 42");
    Play([&](TUser &user) {
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kAdministrator));
        OpenMailboxSettings(user);
        Retype(user, QStringLiteral("edtMAIL_PASS"), password);
        user.Key(Qt::Key_Tab);
        user.ClickButton(QStringLiteral("Сохранить"));
        EXPECT_TRUE(Eventually(QStringLiteral("the password stored on the server"), [&](QString &ASeen) {
            const Json::Value rows = ServerRows(QStringLiteral("SELECT MAIL_PASS FROM HB_COMMON_SETTINGS WHERE ID = 1"));
            const QString stored = rows.Count() == 1 ? Text(rows.At(0), "MAIL_PASS") : QString();
            // A stored value that is not in the expected form makes the conversion throw. Caught
            // here, it becomes the text the poll reports and the wait goes on; it cannot equal the
            // password because of the words put before it.
            try {
                ASeen = stored.isEmpty() ? QStringLiteral("nothing stored") : TovrinUtils::UnscrambleText(stored);
            } catch (const std::exception &) {
                ASeen = QStringLiteral("not in the stored form: ") + stored;
            }
            return ASeen == password;
        }));
    });
    Play([&](TUser &user) {
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kAdministrator));
        OpenMailboxSettings(user);
        EXPECT_TRUE(user.WaitFor(QStringLiteral("the password after a restart"), [&](QString &ASeen) {
            ASeen = EditText(QStringLiteral("edtMAIL_PASS"));
            return ASeen == password;
        }, 5000));
    });
}

} // namespace
} // namespace Acceptance
