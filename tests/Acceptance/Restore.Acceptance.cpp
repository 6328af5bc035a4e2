// The firm's database put back from an older copy, under two users, as a shop restores a backup
// with the embedded engine: the server stopped, the .fdb alone or the whole data folder put back,
// the server started again. The copies in the program are read again and show what the restored
// database holds, journals and their counts included; an edit made on a row the restored
// database lacks is dropped and named, so that it never lands on the new row that took its
// number, and an order made after the backup leaves every screen.

#include "Acceptance.Customers.h"

#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"

#include "Platform/Json/Json.Writer.h"

#include <QDir>
#include <QFile>

namespace Acceptance {
namespace {

// What every notice of the restore says.
const QString kRestoredText = QStringLiteral("восстановлена из более ранней копии");
const QString kRestoredTitle = QStringLiteral("База данных восстановлена");

class Restore : public TCustomerScenario {
protected:
    // The firm's database file in the server's data folder.
    QString FirmDatabase() const
    {
        const QDir data(Server()->DataDir());
        for (const QString &name : data.entryList({QStringLiteral("*.fdb")}, QDir::Files))
            if (name.compare(QStringLiteral("COMM.fdb"), Qt::CaseInsensitive) != 0)
                return data.filePath(name);
        return QString();
    }

    // The server stopped, the whole data folder copied (the databases and what the server keeps
    // beside them), the server started again; the copy's folder.
    QString BackUpDataFolder()
    {
        const QString backup = QDir(RootFolder()).filePath(QStringLiteral("backup"));
        Server()->Stop();
        EXPECT_TRUE(CopyFiles(Server()->DataDir(), backup));
        EXPECT_TRUE(Server()->Restart()) << Server()->Error().toStdString();
        return backup;
    }

    // The server stopped, the data folder emptied and filled from the backup, the server started.
    void PutBackDataFolder(const QString &ABackup)
    {
        Server()->Stop();
        const QDir data(Server()->DataDir());
        for (const QString &name : data.entryList(QDir::Files))
            QFile::remove(data.filePath(name));
        ASSERT_TRUE(CopyFiles(ABackup, Server()->DataDir()));
        ASSERT_TRUE(Server()->Restart()) << Server()->Error().toStdString();
    }

    static bool CopyFiles(const QString &AFrom, const QString &ATo)
    {
        QDir().mkpath(ATo);
        for (const QString &name : QDir(AFrom).entryList(QDir::Files))
            if (!QFile::copy(QDir(AFrom).filePath(name), QDir(ATo).filePath(name)))
                return false;
        return true;
    }

    // The journal on screen lacks (or shows) the order.
    static bool JournalShows(TUser &AUser, qint64 AOrderId, bool AShown, int ATimeoutMs = kDefaultWaitMs)
    {
        return AUser.WaitFor(QStringLiteral("order %1 %2 the journal").arg(AOrderId).arg(AShown ? "in" : "not in"), [&](QString &ASeen) {
            TkvtVTAdapter *journal = TUser::Grid(kJournal);
            const bool shown = journal && RowOfRecord(journal, AOrderId);
            ASeen = !journal ? QStringLiteral("no journal") : shown ? QStringLiteral("shown") : QStringLiteral("not shown");
            return journal && shown == AShown;
        }, ATimeoutMs);
    }

    qint64 NewestOrder() { return ServerCount(QStringLiteral("SELECT MAX(ID) FROM WO_ORDERS")); }
};

TEST_F(Restore, TheCopiesAreReadAgainAndAnEditOfARowWhoseNumberANewRowTookIsKeptApartFromIt)
{
    TShopCustomer kept{QStringLiteral("Копияцелая")};
    TShopCustomer lost{QStringLiteral("Копияутраченная")};
    TShopCustomer newcomer{QStringLiteral("Послекопии")};
    PlayTogether(
        [&](TUser &admin) {
            ASSERT_NO_FATAL_FAILURE(LogIn(admin, kAdministrator));
            ASSERT_NO_FATAL_FAILURE(AddCustomerOnScreen(admin, kept));
            ASSERT_GT(kept.Id, 0);
            // The backup: the server stopped, its database copied, the server started again; the
            // administrator logs in again when asked.
            const QString backup = QDir(RootFolder()).filePath(QStringLiteral("backup.fdb"));
            ASSERT_NE(Server(), nullptr);
            Server()->Stop();
            ASSERT_TRUE(QFile::copy(FirmDatabase(), backup));
            ASSERT_TRUE(Server()->Restart()) << Server()->Error().toStdString();
            ASSERT_NO_FATAL_FAILURE(LogInAgain(admin, kAdministrator));
            Signal(QStringLiteral("backed-up"));
            // Work done after the backup and lost with the restore: an edit and a new customer.
            ASSERT_NO_FATAL_FAILURE(EditSite(admin, kept, QStringLiteral("lost.example")));
            admin.Key(Qt::Key_S, Qt::ControlModifier);
            ExpectNothingToSave(admin);
            // The button greys when the save goes out; the server has it a moment later.
            ASSERT_TRUE(Eventually(QStringLiteral("the edit on the server"), [&](QString &ASeen) {
                ASeen = ServerSite(kept);
                return ASeen == u"lost.example";
            }));
            ASSERT_NO_FATAL_FAILURE(AddCustomerOnScreen(admin, lost));
            ASSERT_GT(lost.Id, kept.Id);
            Signal(QStringLiteral("changed"));
            ASSERT_TRUE(WaitForSignal(QStringLiteral("manager-edited"), 150000));

            // The server goes down, its database is put back from the backup, it comes back, and
            // the administrator, logged in again, adds a customer, who takes the lost customer's
            // number.
            const QString firm = FirmDatabase();
            ASSERT_FALSE(firm.isEmpty());
            ASSERT_TRUE(Server()->Kill());
            ASSERT_TRUE(QFile::remove(firm) && QFile::copy(backup, firm));
            ASSERT_TRUE(Server()->Restart()) << Server()->Error().toStdString();
            ASSERT_EQ(ServerSite(kept), u"old.example");
            ASSERT_NO_FATAL_FAILURE(LogInAgain(admin, kAdministrator));
            EXPECT_TRUE(admin.WaitForToast(kRestoredTitle, 30000));
            ASSERT_NO_FATAL_FAILURE(AddCustomerOnScreen(admin, newcomer));
            ASSERT_EQ(newcomer.Id, lost.Id);
            Signal(QStringLiteral("restored"));
            ExpectCopyAsServer(admin, {kept, newcomer});
            ASSERT_TRUE(WaitForSignal(QStringLiteral("manager-checked"), 150000));
            EXPECT_EQ(ServerSite(newcomer), u"old.example") << "the edit of the lost customer landed on the newcomer";
            admin.Shot(QStringLiteral("administrator after the restore"));
            Signal(QStringLiteral("administrator-checked"));
        },
        [&](TUser &manager) {
            // The manager comes to work after the backup.
            ASSERT_TRUE(WaitForSignal(QStringLiteral("backed-up"), 150000));
            FindCustomer(kept);
            ASSERT_GT(kept.Id, 0);
            ASSERT_NO_FATAL_FAILURE(LogIn(manager, kManager));
            ASSERT_TRUE(WaitForSignal(QStringLiteral("changed"), 150000));
            // The new customer comes to the manager's copy; the manager edits it, unsaved.
            ASSERT_TRUE(manager.WaitFor(QStringLiteral("the new customer in the manager's copy"), [&](QString &ASeen) {
                const bool there = DMM && DMM->kvtHB_CUSTOMERS->FindByField(QStringLiteral("ORG_SHORT_NAME"), TFieldValue(lost.ShortName()));
                ASeen = there ? QString() : QStringLiteral("not yet");
                return there;
            }, kSlowCycleMs));
            ASSERT_NO_FATAL_FAILURE(EditSite(manager, lost, QStringLiteral("stale.example")));
            Signal(QStringLiteral("manager-edited"));
            ASSERT_TRUE(WaitForSignal(QStringLiteral("restored"), 150000));
            FindCustomer(newcomer);
            ASSERT_GT(newcomer.Id, 0);
            TUser::ExpectError(kRestoredText);
            ASSERT_NO_FATAL_FAILURE(SaveAndLogInAgain(manager, kManager));
            // The edit was made on a customer the restored database lacks, whose number the
            // newcomer holds now: it leaves the program, named as the manager saw it.
            EXPECT_TRUE(manager.WaitForToast(kRestoredTitle, 30000));
            EXPECT_TRUE(manager.WaitForToast(lost.ShortName(), 30000));
            manager.Shot(QStringLiteral("manager told the edit was not saved"));
            ExpectCopyAsServer(manager, {kept, newcomer});
            ExpectNothingToSave(manager);
            Signal(QStringLiteral("manager-checked"));
            ASSERT_TRUE(WaitForSignal(QStringLiteral("administrator-checked"), 150000));
            CloseProgram(manager, false);
        });
}

// The whole data folder put back, as a shop backs it up, while both users work: the server's
// record comes back with it, and the program tells the restore by the database itself. An order
// made after the backup, open in a tab, leaves both journals, whose counts are the restored
// database's again; the next new order takes its number and shows nothing of it.
TEST_F(Restore, AWholeDataFolderPutBackLeavesNoOrderOfTheLostWorkOnAnyScreen)
{
    QString backup;
    if (Server())
        backup = BackUpDataFolder();
    PlayTogether(
        [&](TUser &admin) {
            ASSERT_NO_FATAL_FAILURE(LogIn(admin, kAdministrator));
            const qint64 count = AwaitJournalCount(admin);
            ASSERT_GT(count, 0);
            ASSERT_TRUE(WaitForSignal(QStringLiteral("counted"), 150000));
            // Work after the backup: a new order, open in the tab, with a delivery of 500.
            const qint64 phantom = OpenNewOrder(admin);
            ASSERT_GT(phantom, 0);
            ASSERT_TRUE(OpenOrderParameters(admin));
            Retype(admin, QStringLiteral("edtDELIVERY_COST"), QStringLiteral("500"));
            admin.Key(Qt::Key_Tab);
            ASSERT_TRUE(Eventually(QStringLiteral("the order's total on the server"), [&](QString &ASeen) {
                const Json::Value rows = ServerRows(QStringLiteral("SELECT RETAIL_SUM FROM WO_ORDERS WHERE ID = %1").arg(phantom));
                ASeen = QString::fromUtf8(Json::Write(rows));
                return rows.Count() == 1 && HoldsMoney(rows.At(0), "RETAIL_SUM", 500);
            }));
            admin.WaitUntilIdle();
            Signal(QStringLiteral("made"));
            ASSERT_TRUE(WaitForSignal(QStringLiteral("manager-saw-it"), 150000));

            ASSERT_NO_FATAL_FAILURE(PutBackDataFolder(backup));
            ASSERT_EQ(ServerCount(QStringLiteral("SELECT COUNT(*) FROM WO_ORDERS WHERE ID = %1").arg(phantom)), 0);
            Signal(QStringLiteral("restored"));

            TUser::ExpectError(kRestoredText);
            ASSERT_NO_FATAL_FAILURE(LogInAgain(admin, kAdministrator));
            EXPECT_TRUE(admin.WaitForToast(kRestoredTitle, 30000));
            EXPECT_TRUE(JournalCounts(admin, count, QStringLiteral("of the restored database")));
            EXPECT_TRUE(JournalShows(admin, phantom, false));
            admin.Shot(QStringLiteral("administrator's journal after the restore"));
            ASSERT_TRUE(WaitForSignal(QStringLiteral("manager-read-again"), 150000));

            // A new order takes the number of the one that is gone, and none of its sum.
            admin.ClickElement(QStringLiteral("paTOP_MENU"), QStringLiteral("+ Заказ"));
            ASSERT_TRUE(Eventually(QStringLiteral("the new order on the server"), [&](QString &ASeen) {
                ASeen = QStringLiteral("newest order %1").arg(NewestOrder());
                return NewestOrder() == phantom;
            }));
            EXPECT_TRUE(JournalShows(admin, phantom, true));
            EXPECT_TRUE(admin.WaitFor(QStringLiteral("the new order's total 0 in the journal"), [&](QString &ASeen) {
                ASeen = JournalCell(phantom, QStringLiteral("RETAIL_SUM"));
                return ShowsMoney(ASeen, 0);
            }));
            EXPECT_TRUE(JournalCounts(admin, count + 1, QStringLiteral("with the new order")));
            admin.WaitUntilIdle();
            EXPECT_TRUE(HoldsMoney(OneRow(QStringLiteral("SELECT RETAIL_SUM FROM WO_ORDERS WHERE ID = %1").arg(phantom)), "RETAIL_SUM", 0));
            admin.Shot(QStringLiteral("administrator's new order"));
            Signal(QStringLiteral("made-again"));
            ASSERT_TRUE(WaitForSignal(QStringLiteral("manager-checked"), 150000));
        },
        [&](TUser &manager) {
            ASSERT_NO_FATAL_FAILURE(LogIn(manager, kManager));
            const qint64 count = AwaitJournalCount(manager);
            ASSERT_GT(count, 0);
            Signal(QStringLiteral("counted"));
            ASSERT_TRUE(WaitForSignal(QStringLiteral("made"), 150000));
            const qint64 phantom = NewestOrder();
            ASSERT_TRUE(JournalShows(manager, phantom, true, kSlowCycleMs));
            EXPECT_TRUE(JournalCounts(manager, count + 1, QStringLiteral("with the other user's order")));
            Signal(QStringLiteral("manager-saw-it"));

            ASSERT_TRUE(WaitForSignal(QStringLiteral("restored"), 150000));
            TUser::ExpectError(kRestoredText);
            ASSERT_NO_FATAL_FAILURE(LogInAgain(manager, kManager));
            EXPECT_TRUE(manager.WaitForToast(kRestoredTitle, 30000));
            EXPECT_TRUE(JournalCounts(manager, count, QStringLiteral("of the restored database")));
            EXPECT_TRUE(JournalShows(manager, phantom, false));
            Signal(QStringLiteral("manager-read-again"));
            ASSERT_TRUE(WaitForSignal(QStringLiteral("made-again"), 150000));
            // The other user's new order comes with its own total, 0.
            EXPECT_TRUE(manager.WaitFor(QStringLiteral("the new order with its total 0 in the journal"), [&](QString &ASeen) {
                ASeen = JournalCell(phantom, QStringLiteral("RETAIL_SUM"));
                return ShowsMoney(ASeen, 0);
            }, kSlowCycleMs));
            manager.Shot(QStringLiteral("manager's journal after the restore"));
            Signal(QStringLiteral("manager-checked"));
        });
}

} // namespace
} // namespace Acceptance
