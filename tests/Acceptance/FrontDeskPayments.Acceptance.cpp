// The front desk takes payments: what an order owes after each payment, on the order card, in the
// journal and on the server, and again after the program is started anew.

#include "Acceptance.Orders.h"

#include "TovrinUtils/Components/kvtControls/kvtEdit.h"
#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"

#include "Platform/Json/Json.Writer.h"

#include <QDir>
#include <QFile>

#include <cmath>

namespace Acceptance {
namespace {

// What the order owes and has paid, as the screen and the server tell it.
struct TOwed {
    double Paid = 0;
    double Balance = 0;
};

QString OwedText(const TOwed &AOwed)
{
    return QStringLiteral("оплачено %1, остаток %2").arg(MoneyText(AOwed.Paid), MoneyText(AOwed.Balance));
}

class FrontDeskPayments : public TOrderScenario {
protected:
    QString NotesPath() const { return QDir(RootFolder()).filePath(QStringLiteral("payments-order.txt")); }

    // The order's payment and balance on the server, and the sum of its payment rows.
    bool ServerOwes(qint64 AOrder, const TOwed &AOwed)
    {
        return Eventually(QStringLiteral("the server's order owing %1").arg(OwedText(AOwed)), [&](QString &ASeen) {
            const Json::Value order = OneRow(
                QStringLiteral("SELECT PAYMENT_SUM, BALANCE_SUM, RETAIL_SUM FROM WO_ORDERS WHERE ID = %1").arg(AOrder));
            const Json::Value payments = ServerRows(
                QStringLiteral("SELECT PAYMENT_SUM FROM WO_PAYMENTS WHERE PARENT_ID = %1 ORDER BY ID").arg(AOrder));
            double rows = 0;
            bool negative = false;
            for (qsizetype i = 0; payments.IsArray() && i < payments.Count(); ++i) {
                rows += payments.At(i).At(0).AsDouble();
                negative = negative || payments.At(i).At(0).AsDouble() < 0;
            }
            ASeen = QStringLiteral("order %1, payments %2").arg(QString::fromUtf8(Json::Write(order)),
                                                                 QString::fromUtf8(Json::Write(payments)));
            return HoldsMoney(order, "PAYMENT_SUM", AOwed.Paid) && HoldsMoney(order, "BALANCE_SUM", AOwed.Balance) &&
                   SameMoney(rows, AOwed.Paid) && !negative;
        });
    }

    // The order card's "Оплата" and "Остаток".
    static bool CardOwes(TUser &AUser, const TOwed &AOwed)
    {
        return AUser.WaitFor(QStringLiteral("the card owing %1").arg(OwedText(AOwed)), [&](QString &ASeen) {
            const QString paid = PlainText(kOrderCard, QStringLiteral("ret_payment_sum"));
            const QString balance = PlainText(kOrderCard, QStringLiteral("ret_balance_sum"));
            ASeen = QStringLiteral("Оплата %1, Остаток %2").arg(paid, balance);
            return ShowsMoney(paid, AOwed.Paid) && ShowsMoney(balance, AOwed.Balance);
        });
    }

    // The journal's row of the order: "Оплата" and "Остаток".
    static bool JournalOwes(TUser &AUser, qint64 AOrder, const TOwed &AOwed)
    {
        return AUser.WaitFor(QStringLiteral("the journal's row owing %1").arg(OwedText(AOwed)), [&](QString &ASeen) {
            const QString paid = JournalCell(AOrder, QStringLiteral("PAYMENT_SUM"));
            const QString balance = JournalCell(AOrder, QStringLiteral("BALANCE_SUM"));
            ASeen = QStringLiteral("Оплата %1, Остаток %2").arg(paid, balance);
            return ShowsMoney(paid, AOwed.Paid) && ShowsMoney(balance, AOwed.Balance);
        });
    }
};

// A sum typed into "Сумма оплаты" is no payment; a part payment made in the order's payments,
// half the order by its share button and saved with Ctrl+S, a tenth with the window left
// unsaved: after each the card, the journal and the server say what is left, and the "Сумма
// оплаты" box what is paid; a restart shows the same.
TEST_F(FrontDeskPayments, WhatAnOrderOwesFollowsEachPaymentOnTheCardTheJournalAndTheServer)
{
    const qint64 leaflets = IdWhere(QStringLiteral("HB_PRODUCTION"), QStringLiteral("NAME = 'Листовки A5'"));
    Play([&](TUser &user) {
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kManager));
        const auto [order, retail] = OpenNewPricedOrder(user, leaflets);
        ASSERT_GT(order, 0);
        const double first = std::floor(retail * 0.4);
        user.ClickElement(QStringLiteral("paORD_MENU"), QStringLiteral("ПАРАМЕТРЫ"));
        ASSERT_TRUE(user.WaitForWidget(kPaymentBox));

        // The sum typed straight into "Сумма оплаты", then Tab: the order has no payment yet, and
        // owes all of its sum on the card and on the server.
        const QString typed = QString::number(first, 'f', 0);
        user.Click(kPaymentBox);
        user.Key(Qt::Key_A, Qt::ControlModifier);
        user.Type(typed);
        user.Key(Qt::Key_Tab);
        ASSERT_TRUE(user.WaitUntilIdle());
        const TOwed unpaid{0, retail};
        EXPECT_TRUE(CardOwes(user, unpaid));
        EXPECT_TRUE(ServerOwes(order, unpaid));
        user.Shot(QStringLiteral("the sum typed into the order's payment box"));

        // The payment made in the order's payments, which the click opened.
        const TOwed afterFirst{first, Kopecks(retail - first)};
        ASSERT_NO_FATAL_FAILURE(PayOrder(user, typed));
        EXPECT_TRUE(CardOwes(user, afterFirst));
        EXPECT_TRUE(user.WaitFor(QStringLiteral("\"Сумма оплаты\" showing the payment"), [&](QString &ASeen) {
            ASeen = EditText(kPaymentBox);
            return ShowsMoney(ASeen, first);
        }));
        EXPECT_TRUE(ServerOwes(order, afterFirst));
        user.Shot(QStringLiteral("the first payment"));

        const double half = Kopecks(retail * 50 / 100);
        const TOwed afterSecond{Kopecks(first + half), Kopecks(retail - first - half)};
        ASSERT_NO_FATAL_FAILURE(PayOrder(user, QString(), QStringLiteral("50 %"), TPaymentsLeft::ByCtrlS));
        EXPECT_TRUE(CardOwes(user, afterSecond));
        EXPECT_TRUE(ServerOwes(order, afterSecond));
        user.Shot(QStringLiteral("the second payment"));

        // A tenth more, and the window left without "Сохранить": the payment counts all the same.
        const double tenth = Kopecks(retail * 10 / 100);
        const TOwed afterThird{Kopecks(afterSecond.Paid + tenth), Kopecks(afterSecond.Balance - tenth)};
        ASSERT_NO_FATAL_FAILURE(PayOrder(user, QString(), QStringLiteral("10 %"), TPaymentsLeft::ByTheNextBox));
        EXPECT_TRUE(CardOwes(user, afterThird));
        EXPECT_TRUE(ServerOwes(order, afterThird));

        user.ClickElementById(QStringLiteral("paTOP_MENU"), QStringLiteral("hteBACK"));
        EXPECT_TRUE(JournalOwes(user, order, afterThird));
        EXPECT_TRUE(CardOwes(user, afterThird));
        user.Shot(QStringLiteral("the journal after the payments"));
        ASSERT_TRUE(user.WaitUntilIdle());
        CloseProgram(user);

        QFile notes(NotesPath());
        ASSERT_TRUE(notes.open(QIODevice::WriteOnly | QIODevice::Truncate));
        notes.write(QStringLiteral("%1 %2 %3").arg(order).arg(afterThird.Paid, 0, 'f', 2).arg(afterThird.Balance, 0, 'f', 2).toUtf8());
    });
    ASSERT_FALSE(HasFailure());

    Play([&](TUser &user) {
        QFile notes(NotesPath());
        ASSERT_TRUE(notes.open(QIODevice::ReadOnly)) << NotesPath().toStdString();
        const QStringList saved = QString::fromUtf8(notes.readAll()).split(u' ');
        ASSERT_EQ(saved.size(), 3);
        const qint64 order = saved[0].toLongLong();
        const TOwed owed{saved[1].toDouble(), saved[2].toDouble()};
        EXPECT_TRUE(ServerOwes(order, owed));
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kManager));
        EXPECT_TRUE(JournalOwes(user, order, owed));
        user.ClickOn(QStringLiteral("the journal's row of %1").arg(order), [order] {
            TkvtVTAdapter *journal = TUser::Grid(kJournal);
            return TUser::AtRow(journal, RowOfRecord(journal, order));
        });
        EXPECT_TRUE(CardOwes(user, owed));
    });
}



} // namespace
} // namespace Acceptance
