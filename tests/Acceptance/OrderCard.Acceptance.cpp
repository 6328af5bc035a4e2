// The order card of a locked order and of a fresh item: opening a locked order and its item says
// nothing, Del on its item is refused with the lock's reason, its run box keeps the item's run; an item made from a template shows
// the template's run in its run box.

#include "Acceptance.Orders.h"

#include "TovrinUtils/Components/kvtControls/kvtToast.h"
#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/Json/Json.Writer.h"

#include <QDir>
#include <QFile>
#include <QHash>

namespace Acceptance {
namespace {

const QString kRunEdit = QStringLiteral("edtQuantCustom");
const QString kLocked = QStringLiteral("Заказ заблокирован на изменения");

class OrderCard : public TOrderScenario {
protected:
    // The order the manager's part chose, kept in the test's folder for the administrator's.
    QString ChosenOrderFile() const { return QDir(RootFolder()).filePath(QStringLiteral("chosen-order")); }

    // The administrator at a workstation of his own: the order the manager chose opened from his
    // journal, its details shown and its lock ticked, until the server holds the lock.
    void LockTheChosenOrder(TUser &AAdmin)
    {
        ASSERT_NO_FATAL_FAILURE(LogIn(AAdmin, kAdministrator));
        ASSERT_TRUE(WaitForSignal(QStringLiteral("chosen")));
        QFile file(ChosenOrderFile());
        const qint64 order = file.open(QIODevice::ReadOnly) ? file.readAll().toLongLong() : 0;
        ASSERT_GT(order, 0);
        ASSERT_TRUE(OpenOrderByItsRow(AAdmin, order));
        AAdmin.ClickElement(kOrderCard, QStringLiteral("..."));
        ASSERT_TRUE(AAdmin.WaitForWidget(QStringLiteral("kvtchbBLOCK_RECALC_FL")));
        AAdmin.ClickButton(QStringLiteral("Блокировка изменений"));
        EXPECT_TRUE(Eventually(QStringLiteral("the lock of %1 on the server").arg(order), [&](QString &ASeen) {
            ASeen = QStringLiteral("not locked");
            return ServerCount(QStringLiteral("SELECT COUNT(*) FROM WO_ORDERS WHERE ID = %1 AND BLOCK_RECALC_FL = TRUE").arg(order)) == 1;
        }));
        AAdmin.Shot(QStringLiteral("the order locked elsewhere"));
    }

    // The first order of the journal with one item, locked by the administrator at a workstation
    // of his own (LockTheChosenOrder), once the journal shows the lock; its id and its item's.
    std::pair<qint64, qint64> LockAJournalOrder(TUser &AUser)
    {
        const Json::Value rows = ServerRows(QStringLiteral(
            "SELECT o.ID, MIN(p.ID) AS ITEM FROM WO_ORDERS o JOIN WO_PRODUCTION p ON p.PARENT_ID = o.ID "
            "WHERE o.DELETED = FALSE AND o.STATUS_ID = 5 AND o.BLOCK_RECALC_FL = FALSE GROUP BY o.ID HAVING COUNT(*) = 1"));
        QHash<qint64, qint64> items;
        for (int i = 0; rows.IsArray() && i < rows.Count(); ++i)
            items.insert(Integer(rows.At(i), "ID"), Integer(rows.At(i), "ITEM"));
        qint64 order = 0;
        for (const qint64 id : AUser.Get<QList<qint64>>([] { return JournalOrders(); }))
            if (items.contains(id)) {
                order = id;
                break;
            }
        if (order <= 0) {
            ADD_FAILURE() << "no order of one item in the journal";
            return {0, 0};
        }
        QFile chosen(ChosenOrderFile());
        if (!chosen.open(QIODevice::WriteOnly) || chosen.write(QByteArray::number(order)) <= 0) {
            ADD_FAILURE() << "cannot write " << chosen.fileName().toStdString();
            return {0, 0};
        }
        chosen.close();
        Signal(QStringLiteral("chosen"));
        EXPECT_TRUE(AUser.WaitFor(QStringLiteral("the lock of %1 in the journal").arg(order), [&](QString &ASeen) {
            ASeen = QStringLiteral("not locked");
            return RowWhere(TUser::Grid(kJournal), [&](const TkvtDataRecord &ARec) {
                return ARec.GetInt64(QStringLiteral("ID")) == order && ARec.GetBool(QStringLiteral("BLOCK_RECALC_FL"));
            }) != nullptr;
        }, kSlowCycleMs + 30000));
        return {order, items.value(order)};
    }

    // A journal order of one item locked as above, opened from the journal by a double click on
    // its row; {0, 0} on a failure.
    std::pair<qint64, qint64> OpenALockedOrder(TUser &AUser)
    {
        if (AwaitJournalCount(AUser) <= 0)
            return {0, 0};
        const auto [order, item] = LockAJournalOrder(AUser);
        if (order <= 0)
            return {0, 0};
        const auto row = [order] {
            TkvtVTAdapter *journal = TUser::Grid(kJournal);
            return TUser::AtRow(journal, RowOfRecord(journal, order));
        };
        AUser.ClickOn(QStringLiteral("the locked order"), row);
        AUser.DoubleClickOn(QStringLiteral("the locked order"), row);
        if (!WaitForOpenedOrder(AUser) || !AUser.WaitUntilIdle())
            return {0, 0};
        return {order, item};
    }

    // The toasts the user has been shown that name the lock.
    static QStringList LockToasts(TUser &AUser)
    {
        QStringList seen;
        for (const TToastSeen &toast : AUser.Toasts())
            if (toast.Message.contains(kLocked))
                seen << toast.Message;
        return seen;
    }

    // No toast on screen: a next one is shown, not swallowed.
    static void WaitForNoToast(TUser &AUser)
    {
        ASSERT_TRUE(AUser.WaitFor(QStringLiteral("no toast on screen"), [](QString &ASeen) {
            ASeen = QStringLiteral("%1 toasts").arg(ToastEngine().Toasts().size());
            return ToastEngine().Toasts().empty();
        }, 30000));
    }
};

// A locked order and its item opened: no lock toast. Del on the item says why nothing is deleted.
TEST_F(OrderCard, ALockedOrderOpensQuietlyAndSaysWhyDelDeletesNoItem)
{
    PlayTogether([&](TUser &user) {
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kManager));
        const auto [order, item] = OpenALockedOrder(user);
        ASSERT_GT(order, 0);
        // The card done loading: its items listed and the program at rest.
        const QString entry = QStringLiteral("item_%1").arg(item);
        ASSERT_TRUE(user.WaitFor(QStringLiteral("the item in the list"), [&](QString &ASeen) {
            ASeen = ItemEntries().join(u',');
            return ItemEntries().contains(entry);
        }));
        ASSERT_TRUE(user.WaitUntilIdle());
        EXPECT_EQ(user.Get<QStringList>([&] { return LockToasts(user); }).join(u'|').toStdString(), "")
            << "a toast on opening the locked order";

        // Del on the item in the list.
        user.ClickOn(entry, [entry] { return AtItemEntry(entry); });
        user.Key(Qt::Key_Delete);
        EXPECT_TRUE(user.WaitForToast(kLocked, 5000)) << "Del on a locked order's item";
        ASSERT_TRUE(user.WaitUntilIdle());
        EXPECT_TRUE(user.Get<QStringList>([] { return ItemEntries(); }).contains(entry));
        EXPECT_EQ(ServerCount(QStringLiteral("SELECT COUNT(*) FROM WO_PRODUCTION WHERE ID = %1").arg(item)), 1);

        // The item opened: still no toast.
        ASSERT_NO_FATAL_FAILURE(WaitForNoToast(user));
        const qsizetype before = user.Get<QStringList>([&] { return LockToasts(user); }).size();
        // Its parameter page shown and the program at rest.
        ASSERT_TRUE(OpenItem(user, item));
        EXPECT_EQ(user.Get<QStringList>([&] { return LockToasts(user); }).size(), before)
            << "a toast on opening the locked order's item";
    }, [&](TUser &admin) { LockTheChosenOrder(admin); });
}

// A locked order's item: clicking into its run box and tabbing on says nothing; a run typed into
// it is refused once, aloud, and the box keeps showing the item's run while typed into and after
// it is left; nothing reaches the server.
TEST_F(OrderCard, ALockedOrdersRunBoxKeepsTheItemsRunAndSaysWhyOnce)
{
    PlayTogether([&](TUser &user) {
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kManager));
        const auto [order, item] = OpenALockedOrder(user);
        ASSERT_GT(order, 0);
        const QString onServer = QStringLiteral(
            "SELECT QUANTITY, QUANTITY_CUSTOM, QUANTITY_CUSTOM_FL, RET_ITEM_PRICE FROM WO_PRODUCTION WHERE ID = %1").arg(item);
        const QString serverBefore = QString::fromUtf8(Json::Write(ServerRows(onServer)));
        ASSERT_TRUE(OpenItem(user, item));
        ASSERT_TRUE(user.WaitForWidget(kRunEdit));
        ASSERT_TRUE(user.WaitUntilIdle());
        const QString shown = user.Get<QString>([] { return EditText(kRunEdit); });

        // Into the box and on, as a look at the run.
        user.Click(kRunEdit);
        ASSERT_TRUE(user.WaitUntilIdle());
        user.Key(Qt::Key_Tab);
        user.Click(kRunEdit);
        ASSERT_TRUE(WaitForNothingToSave(user));
        EXPECT_EQ(user.Get<QStringList>([&] { return LockToasts(user); }).join(u'|').toStdString(), "")
            << "a lock toast on entering the locked order's run box";

        // A run typed into it: refused at the first key, and said once.
        TUser::ExpectError(kLocked);
        user.Key(Qt::Key_A, Qt::ControlModifier);
        user.Type(QStringLiteral("200"));
        ASSERT_TRUE(user.WaitUntilIdle());
        EXPECT_EQ(user.Get<QString>([] { return EditText(kRunEdit); }).toStdString(), shown.toStdString())
            << "the run box while typed into";
        EXPECT_EQ(user.Get<QStringList>([&] { return LockToasts(user); }).size(), 1) << "lock toasts for one typed run";
        user.Key(Qt::Key_Tab);
        ASSERT_TRUE(WaitForNothingToSave(user));
        EXPECT_EQ(user.Get<QString>([] { return EditText(kRunEdit); }).toStdString(), shown.toStdString())
            << "the run box once left";
        user.Shot(QStringLiteral("the locked order's run box after a run was typed"));
        EXPECT_EQ(QString::fromUtf8(Json::Write(ServerRows(onServer))).toStdString(), serverBefore.toStdString());
    }, [&](TUser &admin) { LockTheChosenOrder(admin); });
}

// An item made from a base template shows the template's run in its run box, before the box is
// touched.
TEST_F(OrderCard, AnItemFromATemplateShowsTheTemplatesRunInItsRunBox)
{
    const Json::Value leaflets = OneRow(QStringLiteral("SELECT * FROM HB_PRODUCTION WHERE NAME = 'Листовки A5'"));
    const qint64 quantity = Integer(leaflets, "QUANTITY");
    ASSERT_GT(quantity, 1);
    Play([&](TUser &user) {
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kManager));
        ASSERT_GT(OpenNewOrder(user), 0);
        const qint64 item = AddItemFromBaseTemplate(user, Integer(leaflets, "ID"));
        ASSERT_GT(item, 0);
        EXPECT_TRUE(user.WaitFor(QStringLiteral("the run box at %1").arg(quantity), [&](QString &ASeen) {
            ASeen = EditText(kRunEdit);
            return ASeen.remove(u' ') == QString::number(quantity);
        }, 5000));
        user.Shot(QStringLiteral("the template's run in the run box"));
    });
}

// The payment card's share buttons pay a share of the order: pressed on a card without a payment
// they make one, pressed again they change it.
TEST_F(OrderCard, ThePaymentCardsShareButtonsPayAShareOfTheOrder)
{
    const qint64 leaflets = IdWhere(QStringLiteral("HB_PRODUCTION"), QStringLiteral("NAME = 'Листовки A5'"));
    Play([&](TUser &user) {
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kManager));
        const auto [order, retail] = OpenNewPricedOrder(user, leaflets);
        ASSERT_GT(order, 0);
        ASSERT_TRUE(OpenOrderParameters(user));
        const auto paysWith = [&](const QStringList &AShares) {
            user.Click(kPaymentBox);
            ASSERT_TRUE(user.WaitForElement(kPaymentTools, QStringLiteral("hteADD_PAYMENT")));
            for (const QString &share : AShares)
                user.ClickElement(QStringLiteral("paPAY_PERC"), share);
            user.ClickElement(QStringLiteral("paPAY_TOP"), QStringLiteral("Сохранить"));
            ASSERT_TRUE(user.WaitFor(QStringLiteral("the payments closed"), [](QString &ASeen) {
                const bool open = TUser::Widget(QStringLiteral("edtPAY_SUM")) != nullptr;
                ASeen = open ? QStringLiteral("still open") : QString();
                return !open;
            }));
            ASSERT_TRUE(user.WaitUntilIdle());
        };
        const auto serverHolds = [&](const QList<double> &ASums) {
            return Eventually(QStringLiteral("the order's payments on the server"), [&](QString &ASeen) {
                const Json::Value rows = ServerRows(
                    QStringLiteral("SELECT PAYMENT_SUM FROM WO_PAYMENTS WHERE PARENT_ID = %1 ORDER BY ID").arg(order));
                ASeen = QString::fromUtf8(Json::Write(rows));
                if (!rows.IsArray() || rows.Count() != ASums.size())
                    return false;
                for (qsizetype i = 0; i < ASums.size(); ++i)
                    if (!SameMoney(rows.At(i).At(0).AsDouble(), ASums[i]))
                        return false;
                return true;
            });
        };

        ASSERT_NO_FATAL_FAILURE(paysWith({QStringLiteral("100 %"), QStringLiteral("30 %")}));
        EXPECT_TRUE(serverHolds({Kopecks(retail * 30 / 100)}));
        user.Shot(QStringLiteral("a payment made by the share buttons"));
    });
}

} // namespace
} // namespace Acceptance
