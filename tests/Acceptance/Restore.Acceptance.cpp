// The firm's database put back from an older copy between two runs of the data server, under two
// users: the copies in the program are read again and show what the restored database holds,
// and an edit made on a row the restored database holds otherwise is refused and named, so that
// it never lands on another user's new row that took the same number.

#include "Acceptance.Customers.h"

#include "TovrinUtils/Components/kvtControls/kvtEdit.h"

#include <QDir>
#include <QFile>

namespace Acceptance {
namespace {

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
};

TEST_F(Restore, TheCopiesAreReadAgainAndAnEditOfARowTheRestoredDatabaseHoldsOtherwiseIsRefused)
{
    TShopCustomer kept{QStringLiteral("Копияцелая")};
    TShopCustomer lost{QStringLiteral("Копияутраченная")};
    TShopCustomer newcomer{QStringLiteral("Послекопии")};
    const QString refused = QStringLiteral("восстановлена из более ранней копии");
    AddCustomer(kept);
    ASSERT_GT(kept.Id, 0);
    QString backup;
    if (Server()) {
        // The backup: the server stopped, its database copied, the server started again.
        backup = QDir(RootFolder()).filePath(QStringLiteral("backup.fdb"));
        Server()->Stop();
        ASSERT_TRUE(QFile::copy(FirmDatabase(), backup));
        ASSERT_TRUE(Server()->Restart()) << Server()->Error().toStdString();
    }
    PlayTogether(
        [&](TUser &admin) {
            ASSERT_NO_FATAL_FAILURE(LogIn(admin, kAdministrator));
            // Work done after the backup and lost with the restore: an edit and a new customer.
            ASSERT_NO_FATAL_FAILURE(EditSite(admin, kept, QStringLiteral("lost.example")));
            admin.Key(Qt::Key_S, Qt::ControlModifier);
            ExpectNothingToSave(admin);
            // The button greys when the save goes out; the server has it a moment later.
            ASSERT_TRUE(Eventually(QStringLiteral("the edit on the server"), [&](QString &ASeen) {
                ASeen = ServerSite(kept);
                return ASeen == u"lost.example";
            }));
            AddCustomer(lost);
            ASSERT_GT(lost.Id, kept.Id);
            Signal(QStringLiteral("changed"));
            ASSERT_TRUE(WaitForSignal(QStringLiteral("manager-edited"), 150000));

            // The server goes down, its database is put back from the backup, it comes back, and
            // someone adds a customer, who takes the lost customer's number.
            const QString firm = FirmDatabase();
            ASSERT_FALSE(firm.isEmpty());
            ASSERT_TRUE(Server()->Kill());
            ASSERT_TRUE(QFile::remove(firm) && QFile::copy(backup, firm));
            ASSERT_TRUE(Server()->Restart()) << Server()->Error().toStdString();
            ASSERT_EQ(ServerSite(kept), u"old.example");
            AddCustomer(newcomer);
            ASSERT_EQ(newcomer.Id, lost.Id);
            Signal(QStringLiteral("restored"));

            ASSERT_NO_FATAL_FAILURE(LogInAgain(admin, kAdministrator));
            ExpectCopyAsServer(admin, {kept, newcomer});
            ASSERT_TRUE(WaitForSignal(QStringLiteral("manager-refused"), 150000));
            EXPECT_EQ(ServerSite(newcomer), u"old.example") << "the stale edit landed on the newcomer";
            admin.Shot(QStringLiteral("administrator after the restore"));
            Signal(QStringLiteral("administrator-checked"));
        },
        [&](TUser &manager) {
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
            TUser::ExpectError(refused);
            ASSERT_NO_FATAL_FAILURE(SaveAndLogInAgain(manager, kManager));
            EXPECT_TRUE(manager.WaitForToast(refused, 30000));
            // Named as the manager saw it, and left on screen as edited.
            EXPECT_TRUE(manager.WaitForToast(lost.ShortName(), 5000));
            EXPECT_EQ(manager.Get<QString>([] {
                auto *site = qobject_cast<TkvtEdit *>(TUser::Widget(QStringLiteral("edWEB_SITE")));
                return site ? site->Text() : QString();
            }), u"stale.example");
            manager.Shot(QStringLiteral("manager told the edit was not saved"));
            ExpectCopyAsServer(manager, {kept});
            Signal(QStringLiteral("manager-refused"));
            ASSERT_TRUE(WaitForSignal(QStringLiteral("administrator-checked"), 150000));
            CloseProgram(manager, false);
        });
}

} // namespace
} // namespace Acceptance
