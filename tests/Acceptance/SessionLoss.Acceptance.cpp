// The data server killed and started again under two users with unsaved edits: each is told that
// the connection was lost and what is kept, logs in again with the password and saves; nothing
// is lost or written twice, a row another user deleted under an edit is named, and both copies
// end up as the server has them.

#include "Acceptance.Customers.h"

#include "Velmora_2/Model/umDMA.h"
#include "Velmora_2/Model/umDMM.h"

#include "TovrinUtils/Components/kvtClient/kvtClient.Polling.h"

#include "TovrinUtils/Components/kvtControls/kvtEdit.h"
#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include <QLabel>
#include <QLineEdit>
#include <QWidget>

namespace Acceptance {
namespace {

class SessionLoss : public TCustomerScenario {
protected:
    qint64 LoggedUpdates(const TShopCustomer &ACustomer)
    {
        return ServerCount(QStringLiteral("SELECT COUNT(*) FROM LOG_SQL WHERE TABLEID = 'HB_CUSTOMERS' AND FINDEX = %1 AND FTYPE = 'U'")
                               .arg(ACustomer.Id));
    }
};

TEST_F(SessionLoss, TwoUsersLogInAgainAfterTheServerRestartedAndLoseNoEdit)
{
    TShopCustomer alpha{QStringLiteral("Сеансальфа")};
    TShopCustomer beta{QStringLiteral("Сеансбета")};
    TShopCustomer doomed{QStringLiteral("Сеансудаляемый")};
    std::vector<TShopCustomer> all;
    PlayTogether(
        [&](TUser &admin) {
            ASSERT_NO_FATAL_FAILURE(LogIn(admin, kAdministrator));
            for (TShopCustomer *customer : {&alpha, &beta, &doomed}) {
                ASSERT_NO_FATAL_FAILURE(AddCustomerOnScreen(admin, *customer));
                ASSERT_GT(customer->Id, 0);
            }
            all = {alpha, beta, doomed};
            Signal(QStringLiteral("customers-added"));
            ASSERT_NO_FATAL_FAILURE(EditSite(admin, alpha, QStringLiteral("alpha.example")));
            ASSERT_TRUE(WaitForSignal(QStringLiteral("manager-edited")));
            // The server dies as in a crash and comes back on the same folder and port.
            ASSERT_NE(Server(), nullptr);
            ASSERT_TRUE(Server()->Kill());
            ASSERT_TRUE(Server()->Restart()) << Server()->Error().toStdString();
            // Meanwhile someone deletes a customer the manager is editing.
            ServerRows(QStringLiteral("DELETE FROM HB_CUSTOMERS WHERE ID = %1").arg(doomed.Id));
            Signal(QStringLiteral("restarted"));
            ASSERT_NO_FATAL_FAILURE(SaveAndLogInAgain(admin, kAdministrator));
            ExpectNothingToSave(admin);
            EXPECT_TRUE(Eventually(QStringLiteral("the administrator's site on the server"),
                                   [&](QString &ASeen) { return (ASeen = ServerSite(alpha)) == u"alpha.example"; }));
            ASSERT_TRUE(WaitForSignal(QStringLiteral("manager-saved"), 150000));
            ExpectCopyAsServer(admin, all);
            admin.Shot(QStringLiteral("administrator after the restart"));
            Signal(QStringLiteral("administrator-checked"));
            WaitForSignal(QStringLiteral("manager-checked"), 150000);
        },
        [&](TUser &manager) {
            // The manager comes to work once the administrator has added the customers.
            ASSERT_TRUE(WaitForSignal(QStringLiteral("customers-added"), 150000));
            for (TShopCustomer *customer : {&alpha, &beta, &doomed}) {
                FindCustomer(*customer);
                ASSERT_GT(customer->Id, 0);
            }
            all = {alpha, beta, doomed};
            ASSERT_NO_FATAL_FAILURE(LogIn(manager, kManager));
            ASSERT_NO_FATAL_FAILURE(EditSite(manager, beta, QStringLiteral("beta.example")));
            ASSERT_NO_FATAL_FAILURE(EditSite(manager, doomed, QStringLiteral("doomed.example")));
            Signal(QStringLiteral("manager-edited"));
            ASSERT_TRUE(WaitForSignal(QStringLiteral("restarted"), 150000));
            ASSERT_NO_FATAL_FAILURE(SaveAndLogInAgain(manager, kManager));
            // The deleted customer is named, its edit gone with it; the other edit is saved.
            EXPECT_TRUE(manager.WaitForToast(doomed.ShortName(), 20000));
            manager.Shot(QStringLiteral("manager told of the deleted customer"));
            ExpectNothingToSave(manager);
            EXPECT_TRUE(Eventually(QStringLiteral("the manager's site on the server"),
                                   [&](QString &ASeen) { return (ASeen = ServerSite(beta)) == u"beta.example"; }));
            Signal(QStringLiteral("manager-saved"));
            ExpectCopyAsServer(manager, all);
            Signal(QStringLiteral("manager-checked"));
            WaitForSignal(QStringLiteral("administrator-checked"), 150000);
        });
    if (!Server())
        return;
    // Each edit was written once.
    EXPECT_EQ(LoggedUpdates(alpha), 1);
    EXPECT_EQ(LoggedUpdates(beta), 1);
    EXPECT_EQ(ServerSite(doomed), u"<no row>");
}

// The user is away while the server restarts: the program's polling finds the session gone and
// asks for the password before any save. Once the user has logged in, the edit kept meanwhile
// is saved without another action, once, and a later edit is saved by Ctrl+S.
TEST_F(SessionLoss, AnEditKeptWhileTheUserWasAwayIsSavedAtTheLoginAndCtrlSSavesTheNext)
{
    TShopCustomer away{QStringLiteral("Сеансотошел")};
    Play([&](TUser &admin) {
        ASSERT_NO_FATAL_FAILURE(LogIn(admin, kAdministrator));
        ASSERT_NO_FATAL_FAILURE(AddCustomerOnScreen(admin, away));
        ASSERT_GT(away.Id, 0);
        ASSERT_NO_FATAL_FAILURE(EditSite(admin, away, QStringLiteral("away.example")));
        ASSERT_NE(Server(), nullptr);
        ASSERT_TRUE(Server()->Kill());
        ASSERT_TRUE(Server()->Restart()) << Server()->Error().toStdString();
        // Nothing is pressed until the program asks.
        ASSERT_TRUE(admin.WaitForWidget(QStringLiteral("edtRELOGIN_PASS"), 90000));
        ASSERT_NO_FATAL_FAILURE(LogInAgain(admin, kAdministrator));
        EXPECT_TRUE(Eventually(QStringLiteral("the kept edit on the server"),
                               [&](QString &ASeen) { return (ASeen = ServerSite(away)) == u"away.example"; }, 20000));
        ExpectNothingToSave(admin);
        admin.Click(QStringLiteral("edWEB_SITE"));
        admin.Key(Qt::Key_A, Qt::ControlModifier);
        admin.Type(QStringLiteral("back.example"));
        admin.Key(Qt::Key_S, Qt::ControlModifier);
        EXPECT_TRUE(Eventually(QStringLiteral("the edit saved by Ctrl+S on the server"),
                               [&](QString &ASeen) { return (ASeen = ServerSite(away)) == u"back.example"; }, 20000));
        ExpectNothingToSave(admin);
    });
    if (!Server())
        return;
    EXPECT_EQ(LoggedUpdates(away), 2);
}

// The server restarted under an order tab and the tasks section, each with an edit the server has
// not seen: the order's delivery cost and a chat message of the printer's task. Each save finds
// the session gone, asks for the password once, and is sent once after the login.
TEST_F(SessionLoss, AnOrderTabEditAndATaskEditSurviveTheServerRestartAndAreSavedOnce)
{
    const QString message = QStringLiteral("Печать после перезапуска сервера");
    const QString messages = QStringLiteral("SELECT COUNT(*) FROM WO_MESSAGES WHERE STR_MESSAGE CONTAINING '%1'").arg(message);
    const qint64 lastOrder = ServerCount(QStringLiteral("SELECT MAX(ID) FROM WO_ORDERS"));
    qint64 order = 0;
    const auto orderUpdates = [&] {
        return ServerCount(QStringLiteral("SELECT COUNT(*) FROM LOG_SQL WHERE TABLEID = 'WO_ORDERS' AND FINDEX = %1 AND FTYPE = 'U'")
                               .arg(order));
    };
    qint64 updatesBefore = 0;
    // No second re-login window comes, and no toast with the server's own words: the user is
    // asked once, in Russian. The polling has asked the server twice since, the second time
    // wholly after the login.
    const auto askedOnce = [](TUser &AUser) {
        const auto polling = [] { return DMA ? DMA->FPolling() : nullptr; };
        const quint64 since = AUser.Get<quint64>([&] { return polling() ? polling()->CyclesEnded() : 0; });
        EXPECT_TRUE(AUser.WaitFor(QStringLiteral("two polling cycles after the login"), [&](QString &ASeen) {
            const TkvtPolling *engine = polling();
            ASeen = !engine ? QStringLiteral("no polling")
                            : QStringLiteral("%1 cycles ended, session %2")
                                  .arg(engine->CyclesEnded() - since)
                                  .arg(engine->SessionLost() ? u"lost" : u"kept");
            return engine && (engine->SessionLost() || engine->CyclesEnded() >= since + 2);
        }, kSlowCycleMs));
        EXPECT_TRUE(AUser.WaitUntilIdle());
        EXPECT_FALSE(AUser.Get<bool>([&] {
            return TUser::Widget(QStringLiteral("edtRELOGIN_PASS")) != nullptr || !polling() || polling()->SessionLost();
        })) << "asked again";
        for (const TToastSeen &toast : AUser.Toasts())
            EXPECT_FALSE(toast.Message.contains(QStringLiteral("token")) || toast.Title == u"Ошибка сохранения")
                << (toast.Title + QStringLiteral(": ") + toast.Message).toStdString();
    };
    PlayTogether(
        [&](TUser &manager) {
            ASSERT_NO_FATAL_FAILURE(LogIn(manager, kManager));
            manager.ClickElement(QStringLiteral("paTOP_MENU"), QStringLiteral("+ Заказ"));
            ASSERT_TRUE(Eventually(QStringLiteral("the new order on the server"), [&](QString &) {
                return ServerCount(QStringLiteral("SELECT MAX(ID) FROM WO_ORDERS")) > lastOrder;
            }));
            order = ServerCount(QStringLiteral("SELECT MAX(ID) FROM WO_ORDERS"));
            ASSERT_TRUE(manager.WaitFor(QStringLiteral("the new order focused"), [&](QString &ASeen) {
                ASeen = QString::number(FocusedOrderId());
                return FocusedOrderId() == order;
            }));
            manager.DoubleClickCell(kJournal, QStringLiteral("ORDER_SHORT"), QString::number(order));
            manager.ClickElement(QStringLiteral("paORD_MENU"), QStringLiteral("ПАРАМЕТРЫ"));
            ASSERT_TRUE(manager.WaitForWidget(QStringLiteral("edtDELIVERY_COST")));
            ASSERT_TRUE(manager.WaitUntilIdle());
            updatesBefore = orderUpdates();
            ASSERT_TRUE(WaitForSignal(QStringLiteral("printer-ready"), 150000));
            // The server dies as in a crash and comes back on the same folder and port.
            ASSERT_NE(Server(), nullptr);
            ASSERT_TRUE(Server()->Kill());
            ASSERT_TRUE(Server()->Restart()) << Server()->Error().toStdString();
            Signal(QStringLiteral("restarted"));
            // The edit is saved when the user leaves it; the server no longer knows the session.
            manager.Click(QStringLiteral("edtDELIVERY_COST"));
            manager.Key(Qt::Key_A, Qt::ControlModifier);
            manager.Type(QStringLiteral("500"));
            manager.Key(Qt::Key_Tab);
            ASSERT_NO_FATAL_FAILURE(LogInAgain(manager, kManager));
            EXPECT_TRUE(Eventually(QStringLiteral("the order's delivery on the server"), [&](QString &ASeen) {
                const Json::Value rows = ServerRows(QStringLiteral("SELECT DELIVERY_COST FROM WO_ORDERS WHERE ID = %1").arg(order));
                ASeen = QString::fromUtf8(Json::Write(rows));
                return rows.Count() == 1 && rows.At(0).At(0).AsDouble() == 500;
            }));
            askedOnce(manager);
            manager.Shot(QStringLiteral("the order saved after the restart"));
            Signal(QStringLiteral("manager-saved"));
            WaitForSignal(QStringLiteral("printer-saved"), 150000);
        },
        [&](TUser &printer) {
            ASSERT_NO_FATAL_FAILURE(LogIn(printer, kPrinter));
            ASSERT_TRUE(printer.WaitForWidget(QStringLiteral("HtmlEditor1")));
            ASSERT_TRUE(printer.WaitUntilIdle());
            Signal(QStringLiteral("printer-ready"));
            ASSERT_TRUE(WaitForSignal(QStringLiteral("restarted"), 150000));
            printer.Click(QStringLiteral("HtmlEditor1"));
            printer.Type(message);
            printer.ClickElement(QStringLiteral("paSEND"), QStringLiteral("Отправить"));
            ASSERT_NO_FATAL_FAILURE(LogInAgain(printer, kPrinter));
            EXPECT_TRUE(Eventually(QStringLiteral("the printer's message on the server"),
                                   [&](QString &ASeen) { return ServerCount(messages) == 1; }));
            askedOnce(printer);
            printer.Shot(QStringLiteral("the task's message saved after the restart"));
            Signal(QStringLiteral("printer-saved"));
            WaitForSignal(QStringLiteral("manager-saved"), 150000);
        });
    if (!Server())
        return;
    // Each edit was written once.
    EXPECT_EQ(ServerCount(messages), 1);
    EXPECT_EQ(orderUpdates() - updatesBefore, 1) << "one update of the order";
}

} // namespace
} // namespace Acceptance
