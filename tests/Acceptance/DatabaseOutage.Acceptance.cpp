// The firm's database stops under the data server while users work, and starts again: what was
// edited meanwhile is kept, told in Russian, and saved once, whole, when the database is back.

#include "Acceptance.Customers.h"
#include "Acceptance.ServerState.h"

#include "TovrinUtils/Components/kvtControls/kvtToast.h"
#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/TreeGrid/TreeGrid.h"

#include <QDir>
#include <QLabel>
#include <QFile>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace Acceptance {
namespace {

// The notice's words for a database the server cannot reach.
const QString kNoDatabase = QStringLiteral("Нет связи с базой данных");
// The heartbeat hears of the database every 10 s; the kept edits go out after it.
constexpr int kBackWithinMs = 30000;
// A save on a database server that does not answer is told within the data server's run-time
// limit (15 s), the grace it gives the cancel (5 s) and a new attachment's wait (15 s): well
// before the workstation's own read time-out (60 s) would say the data server is gone.
constexpr int kToldOfAHungDatabaseMs = 45000;

// What the error log holds (on the scenario's thread, in the client's own process).
QString ErrorLog()
{
    QFile log(QDir(qEnvironmentVariable("XDG_CACHE_HOME")).filePath(QStringLiteral("Velmora_2/logs/errors.log")));
    return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
}

class DatabaseOutage : public TCustomerScenario {
protected:
    DatabaseOutage() { FOnFirebirdServer = true; }

    // The database server stopped as a crash or a pulled plug stops it, and started again.
    void StopDatabase()
    {
        ASSERT_NE(Firebird(), nullptr);
        Firebird()->Stop();
    }
    void StartDatabase()
    {
        ASSERT_NE(Firebird(), nullptr);
        QString error;
        ASSERT_TRUE(Firebird()->Start(error)) << error.toStdString();
    }

    // The database server held still, as a machine that swaps or a paused virtual machine holds
    // it: connections open, nothing answered, until it goes on.
    void HangDatabase()
    {
        ASSERT_NE(Firebird(), nullptr);
        Firebird()->Pause();
    }
    void ResumeDatabase()
    {
        ASSERT_NE(Firebird(), nullptr);
        Firebird()->Resume();
    }

    // "Сохранить" clicked (or Ctrl+S pressed) while the database is down: the save is tried, the
    // edits stay to save and the window says that the database cannot be reached.
    void SaveWhileTheDatabaseIsDown(TUser &AUser, bool AByKey = false, int ATimeoutMs = kDefaultWaitMs)
    {
        if (AByKey)
            AUser.Key(Qt::Key_S, Qt::ControlModifier);
        else
            AUser.ClickButton(QStringLiteral("Сохранить"));
        ASSERT_TRUE(AUser.WaitUntilIdle());
        EXPECT_TRUE(AUser.WaitFor(QStringLiteral("the edits kept and the notice of the lost database"), [](QString &ASeen) {
            QWidget *save = TUser::Widget(kSave);
            ASeen = QStringLiteral("\"Сохранить\" %1, %2").arg(save && save->isEnabled() ? u"lit" : u"grey", Notice().Describe());
            return save && save->isEnabled() && Notice().Text.contains(kNoDatabase);
        }, ATimeoutMs));
    }
};

// "+ Контрагент", a name, the database stopped, "Сохранить" (told), the name changed and a phone
// typed, "Сохранить" again, the database back, Ctrl+S: the server and the other workstation hold
// the last name and the phone, in one new row.
TEST_F(DatabaseOutage, ANewCustomersEditsMadeWhileItsFirstSaveFailedAreSavedOnceWhenTheDatabaseIsBack)
{
    const QString firstName = QStringLiteral("Перебойный первый");
    const QString lastName = QStringLiteral("Перебойный последний");
    const QString phone = QStringLiteral("+7 (495) 600-70-80");
    const QString rowsOfIt = QStringLiteral("SELECT ID, ORG_SHORT_NAME, ORG_PHONE FROM HB_CUSTOMERS WHERE ORG_SHORT_NAME STARTING WITH 'Перебойный'");
    PlayTogether(
        [&](TUser &admin) {
            ASSERT_NO_FATAL_FAILURE(LogIn(admin, kAdministrator));
            ASSERT_TRUE(WaitForSignal(QStringLiteral("manager-ready"), 150000));
            OpenSection(admin, kSectionCustomers);
            ASSERT_TRUE(OpenNewCustomerCard(admin));
            Retype(admin, QStringLiteral("edORG_SHORT_NAME"), firstName);
            ASSERT_NO_FATAL_FAILURE(StopDatabase());
            TUser::ExpectError(kNoDatabase);
            ASSERT_NO_FATAL_FAILURE(SaveWhileTheDatabaseIsDown(admin));
            admin.Shot(QStringLiteral("the first save failed"));
            Signal(QStringLiteral("first save failed"));
            Retype(admin, QStringLiteral("edORG_SHORT_NAME"), lastName);
            Retype(admin, QStringLiteral("edORG_PHONE"), phone);
            ASSERT_NO_FATAL_FAILURE(SaveWhileTheDatabaseIsDown(admin));
            ASSERT_NO_FATAL_FAILURE(StartDatabase());
            Signal(QStringLiteral("database back"));
            admin.Key(Qt::Key_S, Qt::ControlModifier);
            ExpectNothingToSave(admin);
            EXPECT_TRUE(Eventually(QStringLiteral("the customer on the server with the last name and the phone"), [&](QString &ASeen) {
                const Json::Value rows = ServerRows(rowsOfIt);
                ASeen = QString::fromUtf8(Json::Write(rows));
                return rows.Count() == 1 && Text(rows.At(0), "ORG_SHORT_NAME") == lastName && Text(rows.At(0), "ORG_PHONE") == phone;
            }, 20000));
            admin.Shot(QStringLiteral("saved when the database was back"));
            Signal(QStringLiteral("saved"));
            WaitForSignal(QStringLiteral("manager-checked"), 150000);
        },
        [&](TUser &manager) {
            // The other workstation is told of the outage as well.
            TUser::ExpectError(kNoDatabase);
            ASSERT_NO_FATAL_FAILURE(LogIn(manager, kManager));
            OpenSection(manager, kSectionCustomers);
            Signal(QStringLiteral("manager-ready"));
            // Each step of the administrator's: a few clicks and a wait on what is shown.
            ASSERT_TRUE(WaitForSignal(QStringLiteral("first save failed"), 120000));
            ASSERT_TRUE(WaitForSignal(QStringLiteral("database back"), 120000));
            ASSERT_TRUE(WaitForSignal(QStringLiteral("saved"), 90000));
            EXPECT_TRUE(manager.ReachRow(kCustomers, QStringLiteral("ORG_SHORT_NAME"), lastName, kSlowCycleMs));
            EXPECT_TRUE(manager.WaitFor(QStringLiteral("the customer with the last name and the phone in the grid"), [&](QString &ASeen) {
                TkvtVTAdapter *grid = TUser::Grid(kCustomers);
                TreeGrid::TTreeNode *row = grid ? TUser::RowWithText(grid, QStringLiteral("ORG_SHORT_NAME"), lastName) : nullptr;
                TreeGrid::TTreeNode *first = grid ? TUser::RowWithText(grid, QStringLiteral("ORG_SHORT_NAME"), firstName) : nullptr;
                ASeen = row ? QStringLiteral("its phone \"%1\"").arg(TUser::CellText(grid, row, QStringLiteral("ORG_PHONE")))
                            : first ? QStringLiteral("the first name, phone \"%1\"").arg(TUser::CellText(grid, first, QStringLiteral("ORG_PHONE")))
                                    : QStringLiteral("no such row");
                return row && TUser::CellText(grid, row, QStringLiteral("ORG_PHONE")) == phone;
            }, kSlowCycleMs));
            manager.Shot(QStringLiteral("the other workstation sees the customer"));
            Signal(QStringLiteral("manager-checked"));
        });
    if (!Firebird())
        return;
    const Json::Value rows = ServerRows(rowsOfIt);
    ASSERT_EQ(rows.Count(), 1) << Json::Write(rows).toStdString();
    // One row, written by one insert and, at most, one update after it.
    EXPECT_EQ(ServerCount(QStringLiteral("SELECT COUNT(*) FROM LOG_SQL WHERE TABLEID = 'HB_CUSTOMERS' AND FTYPE = 'I' AND FINDEX = %1")
                              .arg(Integer(rows.At(0), "ID"))),
              1);
}

// "+ Контрагент", a name, and the database server hangs (it answers nothing, and no connection
// to it breaks): "Сохранить" is told in Russian as a lost database, the name stays to save; a
// phone typed and Ctrl+S, told the same way, not held behind the first save; once the server goes
// on, both are saved by themselves in one new row and nothing is left to save.
TEST_F(DatabaseOutage, SavesWhileTheDatabaseServerHangsAreToldAndKeptAndSavedOnceItAnswersAgain)
{
    const QString name = QStringLiteral("Зависший сервер");
    const QString phone = QStringLiteral("+7 (495) 600-70-81");
    const QString rowsOfIt = QStringLiteral("SELECT ID, ORG_SHORT_NAME, ORG_PHONE FROM HB_CUSTOMERS WHERE ORG_SHORT_NAME = '%1'").arg(name);
    Play([&](TUser &admin) {
        ASSERT_NO_FATAL_FAILURE(LogIn(admin, kAdministrator));
        OpenSection(admin, kSectionCustomers);
        ASSERT_TRUE(OpenNewCustomerCard(admin));
        Retype(admin, QStringLiteral("edORG_SHORT_NAME"), name);
        ASSERT_NO_FATAL_FAILURE(HangDatabase());
        TUser::ExpectError(kNoDatabase);
        ASSERT_NO_FATAL_FAILURE(SaveWhileTheDatabaseIsDown(admin, false, kToldOfAHungDatabaseMs));
        admin.Shot(QStringLiteral("the save told while the database server hangs"));
        Retype(admin, QStringLiteral("edORG_PHONE"), phone);
        ASSERT_NO_FATAL_FAILURE(SaveWhileTheDatabaseIsDown(admin, true, kToldOfAHungDatabaseMs));
        ASSERT_NO_FATAL_FAILURE(ResumeDatabase());
        // Nothing is pressed: the kept edits go out by themselves (the server's rows are read once
        // the window says so: a moment after the server goes on, a new login may still be refused).
        EXPECT_TRUE(admin.WaitFor(QStringLiteral("the notice gone and nothing left to save"), [](QString &ASeen) {
            QWidget *save = TUser::Widget(kSave);
            ASeen = QStringLiteral("\"Сохранить\" %1, %2").arg(save && save->isEnabled() ? u"lit" : u"grey", Notice().Describe());
            return save && !save->isEnabled() && !Notice().Shown;
        }, kBackWithinMs + 20000));
        EXPECT_TRUE(Eventually(QStringLiteral("the customer on the server with its phone"), [&](QString &ASeen) {
            const Json::Value rows = ServerRows(rowsOfIt);
            ASeen = QString::fromUtf8(Json::Write(rows));
            return rows.IsArray() && rows.Count() == 1 && Text(rows.At(0), "ORG_PHONE") == phone;
        }, kBackWithinMs));
        admin.Shot(QStringLiteral("saved once the database server answered"));
        for (const TToastSeen &toast : admin.Toasts())
            EXPECT_TRUE(ReadsRussian(toast.Title + u' ' + toast.Message)) << (toast.Title + QStringLiteral(": ") + toast.Message).toStdString();
        CloseProgram(admin);
    });
    // Going on, in case the run stopped while it hung.
    ASSERT_NO_FATAL_FAILURE(ResumeDatabase());
    const Json::Value rows = ServerRows(rowsOfIt);
    ASSERT_TRUE(rows.IsArray() && rows.Count() == 1) << Json::Write(rows).toStdString();
    EXPECT_EQ(ServerCount(QStringLiteral("SELECT COUNT(*) FROM LOG_SQL WHERE TABLEID = 'HB_CUSTOMERS' AND FTYPE = 'I' AND FINDEX = %1")
                              .arg(Integer(rows.At(0), "ID"))),
              1);
}

// The database stops under a manager at work: the window says so in Russian in its status bar;
// an edit saved with Ctrl+S and a new order made meanwhile are kept and told in Russian, the
// technical words going to the error log; once the database is back they are saved by
// themselves, the new order takes its number, and the notice goes.
TEST_F(DatabaseOutage, WhileTheDatabaseIsDownTheWindowSaysSoAndWhatWasKeptIsSavedByItselfWhenItIsBack)
{
    TShopCustomer customer{QStringLiteral("Перебойсайт")};
    const qint64 lastOrder = ServerCount(QStringLiteral("SELECT MAX(ID) FROM WO_ORDERS"));
    Play([&](TUser &manager) {
        ASSERT_NO_FATAL_FAILURE(LogIn(manager, kManager));
        ASSERT_NO_FATAL_FAILURE(AddCustomerOnScreen(manager, customer));
        ASSERT_GT(customer.Id, 0);
        EXPECT_FALSE(manager.Get<bool>([] { return Notice().Shown; })) << "the notice shown while the database answers";
        ASSERT_NO_FATAL_FAILURE(StopDatabase());
        TUser::ExpectError(kNoDatabase);
        EXPECT_TRUE(manager.WaitFor(QStringLiteral("the status bar's notice of the lost database"), [](QString &ASeen) {
            const TNoticeSeen notice = Notice();
            ASeen = notice.Describe();
            return notice.Shown && notice.Text.contains(kNoDatabase) && ReadsRussian(notice.Text) && !notice.OverWork && notice.InBar;
        }, kBackWithinMs));
        manager.Shot(QStringLiteral("the database gone"));

        // An edit saved with Ctrl+S stays, lit, and the notice with it.
        ASSERT_NO_FATAL_FAILURE(EditSite(manager, customer, QStringLiteral("outage.example")));
        manager.Key(Qt::Key_S, Qt::ControlModifier);
        EXPECT_TRUE(manager.WaitFor(QStringLiteral("the save tried and the edit kept"), [](QString &ASeen) {
            QWidget *save = TUser::Widget(kSave);
            ASeen = QStringLiteral("\"Сохранить\" %1, %2").arg(save && save->isEnabled() ? u"lit" : u"grey", Notice().Describe());
            return save && save->isEnabled() && Notice().Shown;
        }));
        // A new order is kept with it, without its number yet.
        OpenSection(manager, kSectionOrders);
        manager.ClickElement(QStringLiteral("paTOP_MENU"), QStringLiteral("+ Заказ"));
        EXPECT_TRUE(manager.WaitFor(QStringLiteral("the new order in the journal"), [](QString &ASeen) {
            ASeen = QStringLiteral("focused order %1").arg(FocusedOrderId());
            return FocusedOrderId() < 0;
        }));
        manager.DoubleClickOn(QStringLiteral("the new order"), [] {
            TkvtVTAdapter *journal = TUser::Grid(kJournal);
            return TUser::AtRow(journal, journal ? journal->Tree()->FocusedNode() : nullptr);
        });
        EXPECT_TRUE(WaitForOpenedOrder(manager));
        EXPECT_TRUE(manager.WaitFor(QStringLiteral("the new order's tab, without its number yet"), [](QString &ASeen) {
            ASeen = ActiveTabCaption();
            return ASeen.startsWith(u'-');
        }, 5000));
        // Its delivery typed and saved with Ctrl+S, while its first save waits.
        manager.ClickElement(QStringLiteral("paORD_MENU"), QStringLiteral("ПАРАМЕТРЫ"));
        ASSERT_TRUE(manager.WaitForWidget(QStringLiteral("edtDELIVERY_COST")));
        Retype(manager, QStringLiteral("edtDELIVERY_COST"), QStringLiteral("350"));
        manager.Key(Qt::Key_S, Qt::ControlModifier);
        manager.Shot(QStringLiteral("edits kept while the database is down"));

        ASSERT_NO_FATAL_FAILURE(StartDatabase());
        // Nothing is pressed: both go out by themselves.
        qint64 order = 0;
        EXPECT_TRUE(Eventually(QStringLiteral("the site and the new order with its delivery on the server"), [&](QString &ASeen) {
            const Json::Value rows =
                ServerRows(QStringLiteral("SELECT ID, DELIVERY_COST FROM WO_ORDERS WHERE ID > %1").arg(lastOrder));
            order = rows.Count() == 1 ? Integer(rows.At(0), "ID") : 0;
            ASeen = QStringLiteral("site %1, new orders %2").arg(ServerSite(customer), QString::fromUtf8(Json::Write(rows)));
            return ServerSite(customer) == u"outage.example" && order > 0 && Number(rows.At(0), "DELIVERY_COST") == 350;
        }, kBackWithinMs + 20000));
        EXPECT_TRUE(manager.WaitFor(QStringLiteral("the notice gone, the order's tab with its number"), [&](QString &ASeen) {
            ASeen = QStringLiteral("%1; tab \"%2\"").arg(Notice().Describe(), ActiveTabCaption());
            return !Notice().Shown && ActiveTabCaption().startsWith(QString::number(order) + u':');
        }, kBackWithinMs));
        manager.Shot(QStringLiteral("saved when the database was back"));
        manager.ClickElementById(QStringLiteral("paTOP_MENU"), QStringLiteral("hteBACK"));
        EXPECT_TRUE(manager.WaitFor(QStringLiteral("the order numbered in the journal"), [&](QString &ASeen) {
            const QString cell = JournalCell(order, QStringLiteral("ORDER_SHORT"));
            ASeen = QStringLiteral("journal \"%1\", focused %2").arg(cell).arg(FocusedOrderId());
            return cell.startsWith(QString::number(order)) && FocusedOrderId() == order;
        }));
        // Every toast of the run was in Russian; the error log has the server's own words.
        for (const TToastSeen &toast : manager.Toasts())
            EXPECT_TRUE(ReadsRussian(toast.Title + u' ' + toast.Message)) << (toast.Title + QStringLiteral(": ") + toast.Message).toStdString();
        EXPECT_TRUE(ErrorLog().contains(QStringLiteral("the database server cannot be reached")));
        CloseProgram(manager);
    });
}

// The database stops under an administrator at the handbooks: the paper's grammage saved with
// Ctrl+S in the storage section, a component added to a template and saved with Ctrl+S in the
// service section; each is kept, lit, and both go out by themselves once the database is back,
// though the user is then in the service section only.
TEST_F(DatabaseOutage, CtrlSInTheStorageAndTheServiceSectionsKeepsTheirEditsAndBothAreSavedWhenTheDatabaseIsBack)
{
    const qint64 templateId = ServerCount(QStringLiteral("SELECT ID FROM HB_PRODUCTION WHERE NAME = '%1'").arg(kBusinessCards));
    const QString covers = QStringLiteral("SELECT COUNT(*) FROM HB_PRODUCTION_COMP WHERE PARENT_ID = %1 AND NAME = 'Обложка'")
                               .arg(templateId);
    const QString grammage = QStringLiteral("SELECT DENSITY FROM HB_STORAGE WHERE NAME = '%1'").arg(kCoatedPaper);
    const qint64 coversBefore = ServerCount(covers);
    ASSERT_NE(ServerCount(grammage), 127);
    Play([&](TUser &admin) {
        ASSERT_NO_FATAL_FAILURE(LogIn(admin, kAdministrator));
        ASSERT_NO_FATAL_FAILURE(StopDatabase());
        TUser::ExpectError(kNoDatabase);
        const auto keptAndLit = [&admin](const QString &AWhat) {
            admin.Key(Qt::Key_S, Qt::ControlModifier);
            EXPECT_TRUE(admin.WaitUntilIdle());
            EXPECT_TRUE(admin.WaitFor(AWhat, [](QString &ASeen) {
                QWidget *save = TUser::Widget(kSave);
                ASeen = QStringLiteral("\"Сохранить\" %1, %2").arg(save && save->isEnabled() ? u"lit" : u"grey", Notice().Describe());
                return save && save->isEnabled() && Notice().Text.contains(kNoDatabase);
            }, kBackWithinMs));
        };
        EditThePapersGrammage(admin, QStringLiteral("127"));
        keptAndLit(QStringLiteral("the grammage kept and the notice of the lost database"));
        admin.Shot(QStringLiteral("the grammage kept"));
        PickTheBusinessCards(admin);
        AddAComponent(admin, QStringLiteral("Обложка"));
        keptAndLit(QStringLiteral("the component kept and the notice of the lost database"));
        admin.Shot(QStringLiteral("the component kept"));
        ASSERT_NO_FATAL_FAILURE(StartDatabase());
        // Nothing is pressed: both go out by themselves.
        EXPECT_TRUE(Eventually(QStringLiteral("the grammage and the component on the server"), [&](QString &ASeen) {
            ASeen = QStringLiteral("grammage %1, covers %2 (before %3)").arg(ServerCount(grammage)).arg(ServerCount(covers)).arg(coversBefore);
            return ServerCount(grammage) == 127 && ServerCount(covers) == coversBefore + 1;
        }, kBackWithinMs + 20000));
        EXPECT_TRUE(admin.WaitFor(QStringLiteral("the notice gone and nothing left to save"), [](QString &ASeen) {
            QWidget *save = TUser::Widget(kSave);
            ASeen = QStringLiteral("\"Сохранить\" %1, %2").arg(save && save->isEnabled() ? u"lit" : u"grey", Notice().Describe());
            return save && !save->isEnabled() && !Notice().Shown;
        }, kBackWithinMs));
        admin.Shot(QStringLiteral("saved when the database was back"));
        for (const TToastSeen &toast : admin.Toasts())
            EXPECT_TRUE(ReadsRussian(toast.Title + u' ' + toast.Message)) << (toast.Title + QStringLiteral(": ") + toast.Message).toStdString();
        CloseProgram(admin);
    });
    EXPECT_EQ(ServerCount(QStringLiteral("SELECT COUNT(*) FROM HB_PRODUCTION_COMP WHERE PARENT_ID <= 0")), 0)
        << "no component under a temporary id";
}

// A workstation started while the database is down says so in Russian and tries again; once the
// database is back the user logs in as always.
TEST_F(DatabaseOutage, AWorkstationStartedWhileTheDatabaseIsDownSaysSoAndLogsInOnceItIsBack)
{
    ASSERT_NO_FATAL_FAILURE(StopDatabase());
    Play([&](TUser &manager) {
        TUser::ExpectError(QStringLiteral("базой данных"));
        EXPECT_TRUE(manager.WaitFor(QStringLiteral("the login window telling the database cannot be reached"), [&](QString &ASeen) {
            auto *wait = qobject_cast<QLabel *>(TUser::Widget(QStringLiteral("lblSERVER_WAIT")));
            const bool exposed = wait && wait->window()->windowHandle() && wait->window()->windowHandle()->isExposed();
            const QString text = wait && wait->isVisible() && exposed ? wait->text() : QString();
            ASeen = QStringLiteral("windows %1: \"%2\"").arg(TUser::ShownWindows().join(QStringLiteral(", ")), text);
            return text.contains(QStringLiteral("базой данных")) && ReadsRussian(text);
        }, 60000));
        manager.Shot(QStringLiteral("started while the database is down"));
        ASSERT_NO_FATAL_FAILURE(StartDatabase());
        ASSERT_NO_FATAL_FAILURE(LogIn(manager, kManager));
        CloseProgram(manager);
    });
}

} // namespace
} // namespace Acceptance
