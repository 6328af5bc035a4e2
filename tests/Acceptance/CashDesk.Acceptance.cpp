// The cash desk as a cashier works it from the orders journal: sale and refund receipts and what
// the order has been paid after each, the cashier's details on the register's documents, the
// shift's reports and the VAT of the receipt's lines.

#include "Acceptance.Orders.h"

#include "Velmora_2/Sections/ucFISCAL.h"

#include "TovrinUtils/Components/kvtControls/kvtEdit.h"
#include "TovrinUtils/Components/kvtControls/kvtLookupComboBox.h"
#include "TovrinUtils/Components/kvtControls/kvtSpeedButton.h"
#include "TovrinUtils/Components/kvtControls/kvtToast.h"
#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/Fiscal/Fiscal.Simulator.h"
#include "Platform/Json/Json.Parser.h"
#include "Platform/Json/Json.Writer.h"
#include "Platform/TreeGrid/TreeGrid.h"

#include <QApplication>
#include <QFile>
#include <QLabel>

#include <optional>

namespace Acceptance {
namespace {

const QString kPositions = QStringLiteral("vtaFISC_CHECK_POS");
const QString kReceiptKind = QStringLiteral("cbbPRIZN_RASCH");
// Receipt kinds as the drop-down lists them.
constexpr qint64 kSale = 0;
constexpr qint64 kSaleRefund = 1;
// The method of settlement "АВАНС" and the payment type "Электронно (карта)".
constexpr qint64 kAdvance = 3;
constexpr qint64 kByCard = 1;

// What an order has been paid and still owes.
struct TOwed {
    double Paid = 0;
    double Balance = 0;
};

QString OwedText(const TOwed &AOwed)
{
    return QStringLiteral("Оплата %1, Остаток %2").arg(MoneyText(AOwed.Paid), MoneyText(AOwed.Balance));
}

bool ReceiptShown() { return TUser::Grid(kPositions) != nullptr; }

// The shown money edit's sum, nothing while it is not shown or holds none.
std::optional<double> ShownSum(const QString &AEdit)
{
    auto *edit = qobject_cast<TkvtEdit *>(TUser::Widget(AEdit));
    return edit ? ShownMoney(edit->Text()) : std::nullopt;
}

// The receipt's lines as the window shows them, added up; nothing without the window.
std::optional<double> ShownLinesTotal(QString &ASeen)
{
    TkvtVTAdapter *positions = TUser::Grid(kPositions);
    if (!positions)
        return std::nullopt;
    double total = 0;
    QStringList seen;
    TreeGrid::TVirtualTreeGrid *tree = positions->Tree();
    for (TreeGrid::TTreeNode *node = tree->GetFirstVisible(); node; node = tree->GetNextVisible(node)) {
        const QString sum = TUser::CellText(positions, node, QStringLiteral("RET_TOTAL_COST"));
        seen << sum;
        total += ShownMoney(sum).value_or(0);
    }
    ASeen += QStringLiteral("; строки ") + seen.join(QStringLiteral(" + "));
    return total;
}

// The register simulator's journal of the program's register.
std::vector<Json::Value> ReadTheProgramsRegisterJournal(TUser &AUser)
{
    return Acceptance::ReadRegisterJournal(AUser.Get<QString>([] {
        auto *simulator = dynamic_cast<Fiscal::TFiscalSimulator *>(FiscalDriver());
        return simulator ? simulator->JournalFileName() : QString();
    }));
}

// The register's last document of AKind in its journal; an empty value without one.
Json::Value LastDocument(TUser &AUser, const QString &AKind)
{
    const std::vector<Json::Value> journal = ReadTheProgramsRegisterJournal(AUser);
    for (auto line = journal.rbegin(); line != journal.rend(); ++line)
        if (Text(*line, "document") == AKind)
            return *line;
    return Json::Value();
}

// One payment row as "sum type cash card check".
QString PaymentText(double ASum, qint64 AType, double ACash, double ACard, double ACheck)
{
    return QStringLiteral("%1 тип %2 нал %3 карта %4 чек %5")
        .arg(MoneyText(ASum)).arg(AType).arg(MoneyText(ACash), MoneyText(ACard), MoneyText(ACheck));
}

class CashDesk : public TOrderScenario {
protected:
    // The demo order AOrder as the server holds it: its sum and what it has been paid.
    TOwed ServerOrder(qint64 AOrder, double &ARetail)
    {
        const Json::Value row =
            OneRow(QStringLiteral("SELECT RETAIL_SUM, PAYMENT_SUM, BALANCE_SUM FROM WO_ORDERS WHERE ID = %1").arg(AOrder));
        ARetail = Number(row, "RETAIL_SUM");
        return {Number(row, "PAYMENT_SUM"), Number(row, "BALANCE_SUM")};
    }

    // The order's row of the journal clicked, and "Чек ККМ" in the top menu.
    static void RingUp(TUser &AUser, qint64 AOrder)
    {
        ASSERT_TRUE(AUser.WaitFor(QStringLiteral("order %1 in the journal").arg(AOrder), [&](QString &ASeen) {
            ASeen = QStringLiteral("%1 rows").arg(TUser::RowCount(TUser::Grid(kJournal)));
            return RowOfRecord(TUser::Grid(kJournal), AOrder) != nullptr;
        }));
        AUser.ClickOn(QStringLiteral("the journal's row of %1").arg(AOrder),
                      [AOrder] { return TUser::AtRow(TUser::Grid(kJournal), RowOfRecord(TUser::Grid(kJournal), AOrder)); });
        ASSERT_TRUE(AUser.WaitFor(QStringLiteral("order %1 focused").arg(AOrder), [&](QString &ASeen) {
            ASeen = QString::number(FocusedOrderId());
            return FocusedOrderId() == AOrder;
        }));
        AUser.ClickElement(QStringLiteral("paTOP_MENU"), QStringLiteral("Чек ККМ"));
    }

    // The receipt window open for ASum, its lines adding up to it.
    static bool ReceiptFor(TUser &AUser, double ASum)
    {
        return AUser.WaitFor(QStringLiteral("the receipt for %1, its lines adding up to it").arg(MoneyText(ASum)),
                             [&](QString &ASeen) {
                                 if (!ReceiptShown()) {
                                     ASeen = QStringLiteral("no receipt window");
                                     return false;
                                 }
                                 const std::optional<double> due = ShownSum(QStringLiteral("edtCHECK_SUM"));
                                 ASeen = QStringLiteral("к оплате %1").arg(due ? MoneyText(*due) : QStringLiteral("?"));
                                 const std::optional<double> lines = ShownLinesTotal(ASeen);
                                 return due && SameMoney(*due, ASum) && lines && SameMoney(*lines, ASum);
                             });
    }

    // An entry picked from one of the receipt's drop-downs.
    static void ChooseFromList(TUser &AUser, const QString &ABox, qint64 AId, const QString &AName)
    {
        AUser.Click(ABox);
        AUser.ClickOn(AName, [ABox, AId] { return AtOfferedRecord(ABox, AId); });
    }
    static void ChooseKind(TUser &AUser, qint64 AKind, const QString &AName)
    {
        ChooseFromList(AUser, kReceiptKind, AKind, AName);
    }

    // A sum typed into one of the receipt's money edits, over what it held.
    static void TypeMoney(TUser &AUser, const QString &AEdit, double ASum)
    {
        AUser.Click(AEdit);
        AUser.Key(Qt::Key_A, Qt::ControlModifier);
        AUser.Type(QString::number(ASum, 'f', 2));
    }

    // The cash typed as the whole sum, "ПРОБИТЬ ЧЕК", and for a refund "Да" to its question.
    static void Print(TUser &AUser, double ACash, bool AConfirm)
    {
        TypeMoney(AUser, QStringLiteral("edtCACHE_SUM"), ACash);
        AUser.ClickButton(QStringLiteral("ПРОБИТЬ ЧЕК"));
        if (AConfirm)
            AUser.Answer(QStringLiteral("Да"));
    }

    static bool ReceiptClosed(TUser &AUser)
    {
        return AUser.WaitFor(QStringLiteral("the receipt window closed"), [](QString &ASeen) {
            ASeen = TUser::ShownWindows().join(QStringLiteral(", "));
            return !ReceiptShown();
        });
    }

    // The journal's "Оплата" and "Остаток" of the order.
    static bool JournalOwes(TUser &AUser, qint64 AOrder, const TOwed &AOwed)
    {
        return AUser.WaitFor(QStringLiteral("the journal's row showing %1").arg(OwedText(AOwed)), [&](QString &ASeen) {
            const QString paid = JournalCell(AOrder, QStringLiteral("PAYMENT_SUM"));
            const QString balance = JournalCell(AOrder, QStringLiteral("BALANCE_SUM"));
            ASeen = QStringLiteral("Оплата %1, Остаток %2").arg(paid, balance);
            return ShowsMoney(paid, AOwed.Paid) && ShowsMoney(balance, AOwed.Balance) && !balance.contains(u'-');
        });
    }

    // The order's payments on the server, sum and comment each, in the order they were made.
    bool ServerPayments(qint64 AOrder, const std::vector<std::pair<double, QString>> &APayments, const TOwed &AOwed)
    {
        return Eventually(QStringLiteral("the server's payments of order %1").arg(AOrder), [&](QString &ASeen) {
            const Json::Value rows = ServerRows(QStringLiteral(
                "SELECT PAYMENT_SUM, PAYMENT_COMMENT FROM WO_PAYMENTS WHERE PARENT_ID = %1 AND DELETED = FALSE ORDER BY ID").arg(AOrder));
            const Json::Value order =
                OneRow(QStringLiteral("SELECT PAYMENT_SUM, BALANCE_SUM FROM WO_ORDERS WHERE ID = %1").arg(AOrder));
            ASeen = QString::fromUtf8(Json::Write(rows)) + QStringLiteral(", order ") + QString::fromUtf8(Json::Write(order));
            if (!rows.IsArray() || rows.Count() != qsizetype(APayments.size()))
                return false;
            for (qsizetype i = 0; i < rows.Count(); ++i)
                if (!SameMoney(rows.At(i).At(0).AsDouble(), APayments[size_t(i)].first) ||
                    rows.At(i).At(1).AsString() != APayments[size_t(i)].second)
                    return false;
            return HoldsMoney(order, "PAYMENT_SUM", AOwed.Paid) && HoldsMoney(order, "BALANCE_SUM", AOwed.Balance);
        });
    }

    // The order's payment rows on the server, in the order they were made, as PaymentText writes them.
    bool ServerPaymentRows(qint64 AOrder, const QStringList &ARows)
    {
        return Eventually(QStringLiteral("the payment rows %1").arg(ARows.join(QStringLiteral(" | "))), [&](QString &ASeen) {
            const Json::Value rows = ServerRows(QStringLiteral(
                "SELECT PAYMENT_SUM, PAYMENT_TYPE_ID, CACHE_SUM, ELECTR_SUM, CHECK_SUM FROM WO_PAYMENTS "
                "WHERE PARENT_ID = %1 AND DELETED = FALSE ORDER BY ID").arg(AOrder));
            QStringList seen;
            for (qsizetype i = 0; rows.IsArray() && i < rows.Count(); ++i) {
                const Json::Value &row = rows.At(i);
                seen << PaymentText(row.At(0).AsDouble(), row.At(1).AsInt64(), row.At(2).AsDouble(), row.At(3).AsDouble(),
                                    row.At(4).AsDouble());
            }
            ASeen = seen.join(QStringLiteral(" | "));
            return seen == ARows;
        });
    }
};

// Order 77 has been paid nothing: a refund receipt of it is refused with the reason, the window
// stays open and nothing is booked; the kind put back to a sale, the receipt is for the whole
// sum again and, printed, pays the order.
TEST_F(CashDesk, ARefundOfAnUnpaidOrderIsRefusedAndTheSaleThenPaysIt)
{
    constexpr qint64 order = 77;
    double retail = 0;
    const TOwed before = ServerOrder(order, retail);
    ASSERT_GT(retail, 0);
    ASSERT_EQ(before.Paid, 0) << "the demo shop's order 77 is unpaid";
    ASSERT_EQ(ServerCount(QStringLiteral("SELECT COUNT(*) FROM WO_PAYMENTS WHERE PARENT_ID = %1").arg(order)), 0);

    Play([&](TUser &user) {
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kManager));
        ASSERT_NO_FATAL_FAILURE(RingUp(user, order));
        ASSERT_TRUE(ReceiptFor(user, retail));

        TUser::ExpectError(QStringLiteral("Возврат невозможен"));
        ChooseKind(user, kSaleRefund, QStringLiteral("Чек возврата прихода"));
        Print(user, retail, true);
        EXPECT_TRUE(user.WaitForToast(QStringLiteral("Возврат невозможен: по заказу ничего не оплачено")));
        user.Shot(QStringLiteral("refund refused"));
        EXPECT_TRUE(user.Get<bool>([] { return ReceiptShown(); })) << "the receipt window stays open";
        EXPECT_EQ(ServerCount(QStringLiteral("SELECT COUNT(*) FROM WO_PAYMENTS WHERE PARENT_ID = %1").arg(order)), 0);

        ChooseKind(user, kSale, QStringLiteral("Чек прихода"));
        ASSERT_TRUE(ReceiptFor(user, retail));
        Print(user, retail, false);
        EXPECT_TRUE(user.WaitForToast(QStringLiteral("Чек пробит на сумму")));
        EXPECT_TRUE(ReceiptClosed(user));
        EXPECT_TRUE(JournalOwes(user, order, {retail, 0}));
        EXPECT_TRUE(ServerPayments(order, {{retail, QStringLiteral("Оплата чека наличными")}}, {retail, 0}));
        user.Shot(QStringLiteral("paid"));
    });
}

// The receipt's lines as the window shows them: each one's price has two decimals and times its
// quantity makes its sum, and together they make ASum; ASeen tells what is shown.
bool ShownLinesMultiplyOut(double ASum, QString &ASeen)
{
    TkvtVTAdapter *positions = TUser::Grid(kPositions);
    if (!positions)
        return false;
    QStringList seen;
    bool each = true;
    double total = 0;
    int lines = 0;
    TreeGrid::TVirtualTreeGrid *tree = positions->Tree();
    for (TreeGrid::TTreeNode *node = tree->GetFirstVisible(); node; node = tree->GetNextVisible(node)) {
        const QString price = TUser::CellText(positions, node, QStringLiteral("RET_ITEM_PRICE"));
        const QString count = TUser::CellText(positions, node, QStringLiteral("QUANTITY"));
        const QString sum = TUser::CellText(positions, node, QStringLiteral("RET_TOTAL_COST"));
        seen << QStringLiteral("%1 x %2 = %3").arg(price, count, sum);
        const double shownPrice = ShownMoney(price).value_or(-1);
        const double shownSum = ShownMoney(sum).value_or(-1);
        each = each && SameMoney(Kopecks(shownPrice * count.trimmed().toDouble()), shownSum);
        total += shownSum;
        ++lines;
    }
    ASeen += QStringLiteral("; строки ") + seen.join(QStringLiteral("; "));
    return lines > 0 && each && SameMoney(total, ASum);
}

// The register's last receipt: its type, sum and payments, and whether every line's two-decimal
// price times its quantity is its sum and the lines make the total.
QString ReceiptInJournal(const Json::Value &AReceipt)
{
    bool lines = true;
    double total = 0;
    const Json::Value *printed = AReceipt.Find("lines");
    for (qsizetype i = 0; printed && i < printed->Count(); ++i) {
        const double price = Number(printed->At(i), "price");
        const double sum = Number(printed->At(i), "sum");
        lines = lines && SameMoney(Kopecks(price), price) && SameMoney(Kopecks(price * Number(printed->At(i), "quantity")), sum);
        total += sum;
    }
    return QStringLiteral("%1 %2 нал %3 карта %4 сдача %5%6")
        .arg(Text(AReceipt, "type"), MoneyText(Number(AReceipt, "total")), MoneyText(Number(AReceipt, "cash")),
             MoneyText(Number(AReceipt, "electronically")), MoneyText(Number(AReceipt, "change")),
             lines && printed && SameMoney(total, Number(AReceipt, "total")) ? QString() : QStringLiteral(", строки не сходятся"));
}

// Order 77 owes its whole sum: the customer pays an advance of 2 000 by card now, then the rest in
// cash. Each receipt is for what is paid then, its lines multiply out with two-decimal prices,
// and each payment row keeps its kind and its split; the journal's "Изменен" moves.
TEST_F(CashDesk, AnAdvanceIsPaidByCardAndTheRestInCashEachReceiptForWhatIsPaidThen)
{
    constexpr qint64 order = 77;
    constexpr double advance = 2000;
    double retail = 0;
    ASSERT_EQ(ServerOrder(order, retail).Paid, 0) << "the demo shop's order 77 is unpaid";
    const double rest = Kopecks(retail - advance);
    const QString modifiedBefore = Text(OneRow(QStringLiteral("SELECT DATI_MODIFIED FROM WO_ORDERS WHERE ID = %1").arg(order)),
                                        "DATI_MODIFIED");

    Play([&](TUser &user) {
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kManager));
        const QString changedBefore = user.Get<QString>([] { return JournalCell(order, QStringLiteral("DATI_MODIFIED")); });
        ASSERT_NO_FATAL_FAILURE(RingUp(user, order));
        ASSERT_TRUE(ReceiptFor(user, retail));

        // An advance: "К оплате" takes what the customer pays now.
        ChooseFromList(user, QStringLiteral("cbbPRIZN_SPOS_RASCH"), kAdvance, QStringLiteral("АВАНС"));
        TypeMoney(user, QStringLiteral("edtCHECK_SUM"), advance);
        EXPECT_TRUE(user.WaitFor(QStringLiteral("the receipt for the advance, its lines multiplying out"), [&](QString &ASeen) {
            const std::optional<double> due = ShownSum(QStringLiteral("edtCHECK_SUM"));
            ASeen = QStringLiteral("к оплате %1").arg(due ? MoneyText(*due) : QStringLiteral("?"));
            const bool lines = ShownLinesMultiplyOut(advance, ASeen);
            return due && SameMoney(*due, advance) && lines;
        }));
        ChooseFromList(user, QStringLiteral("cbbPAYMENT_TYPE"), kByCard, QStringLiteral("Электронно (карта)"));
        user.Shot(QStringLiteral("the advance"));
        user.ClickButton(QStringLiteral("ПРОБИТЬ ЧЕК"));
        EXPECT_TRUE(user.WaitForToast(QStringLiteral("Чек пробит на сумму")));
        EXPECT_TRUE(ReceiptClosed(user));
        EXPECT_EQ(ReceiptInJournal(LastDocument(user, QStringLiteral("receipt"))).toStdString(),
                  QStringLiteral("LIBFPTR_RT_SELL %1 нал 0,00 карта %1 сдача 0,00").arg(MoneyText(advance)).toStdString());
        EXPECT_TRUE(JournalOwes(user, order, {advance, rest}));
        EXPECT_TRUE(user.WaitFor(QStringLiteral("the journal's \"Изменен\" moved"), [&](QString &ASeen) {
            ASeen = JournalCell(order, QStringLiteral("DATI_MODIFIED"));
            return !ASeen.isEmpty() && ASeen != changedBefore;
        }));

        // The rest, in cash with change.
        ASSERT_NO_FATAL_FAILURE(RingUp(user, order));
        ASSERT_TRUE(ReceiptFor(user, rest));
        EXPECT_TRUE(user.WaitFor(QStringLiteral("the rest's lines multiplying out"), [&](QString &ASeen) {
            return ShownLinesMultiplyOut(rest, ASeen);
        }));
        Print(user, rest + 155, false);
        EXPECT_TRUE(user.WaitForToast(QStringLiteral("сдача 155")));
        EXPECT_TRUE(ReceiptClosed(user));
        EXPECT_EQ(ReceiptInJournal(LastDocument(user, QStringLiteral("receipt"))).toStdString(),
                  QStringLiteral("LIBFPTR_RT_SELL %1 нал %2 карта 0,00 сдача 155,00").arg(MoneyText(rest), MoneyText(rest + 155)).toStdString());
        EXPECT_TRUE(JournalOwes(user, order, {retail, 0}));
        EXPECT_TRUE(ServerPaymentRows(order, {PaymentText(advance, 1, 0, advance, advance), PaymentText(rest, 0, rest, 0, rest)}));
        EXPECT_NE(Text(OneRow(QStringLiteral("SELECT DATI_MODIFIED FROM WO_ORDERS WHERE ID = %1").arg(order)), "DATI_MODIFIED"),
                  modifiedBefore);
        user.Shot(QStringLiteral("paid"));
    });
}

// Order 77 paid in full by card: the receipt takes it all electronically, the order owes nothing
// on the journal and its card, and its one payment row is the card's.
TEST_F(CashDesk, AWholeOrderPaidByCardIsOnTheReceiptTheJournalAndTheCardAsTheCards)
{
    constexpr qint64 order = 77;
    double retail = 0;
    const TOwed before = ServerOrder(order, retail);
    ASSERT_EQ(before.Paid, 0) << "the demo shop's order 77 is unpaid";
    Play([&](TUser &user) {
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kManager));
        ASSERT_NO_FATAL_FAILURE(RingUp(user, order));
        ASSERT_TRUE(ReceiptFor(user, retail));
        ChooseFromList(user, QStringLiteral("cbbPAYMENT_TYPE"), kByCard, QStringLiteral("Электронно (карта)"));
        EXPECT_TRUE(user.WaitFor(QStringLiteral("the card paying it all"), [&](QString &ASeen) {
            const std::optional<double> byCard = ShownSum(QStringLiteral("edtELECTR_SUM"));
            ASeen = byCard ? MoneyText(*byCard) : QStringLiteral("?");
            return byCard && SameMoney(*byCard, retail);
        }));
        user.ClickButton(QStringLiteral("ПРОБИТЬ ЧЕК"));
        EXPECT_TRUE(user.WaitForToast(QStringLiteral("Чек пробит на сумму")));
        EXPECT_TRUE(ReceiptClosed(user));
        EXPECT_EQ(ReceiptInJournal(LastDocument(user, QStringLiteral("receipt"))).toStdString(),
                  QStringLiteral("LIBFPTR_RT_SELL %1 нал 0,00 карта %1 сдача 0,00").arg(MoneyText(retail)).toStdString());
        EXPECT_TRUE(JournalOwes(user, order, {retail, 0}));
        EXPECT_TRUE(ServerPaymentRows(order, {PaymentText(retail, 1, 0, retail, retail)}));
        // The order's card beside the journal: paid, nothing left.
        EXPECT_TRUE(user.WaitFor(QStringLiteral("the order card paid in full"), [&](QString &ASeen) {
            const QString paid = PlainText(kOrderCard, QStringLiteral("ret_payment_sum"));
            const QString balance = PlainText(kOrderCard, QStringLiteral("ret_balance_sum"));
            ASeen = paid + QStringLiteral(" / ") + balance;
            return ShowsMoney(paid, retail) && ShowsMoney(balance, 0);
        }));
        user.Shot(QStringLiteral("paid by card"));
    });
}

// Order 208 has 7 320 paid outside the register: the rest is paid through it, 1 000 in cash and
// the remainder by card. The refund then offered is what went through the register, by kind:
// it takes no cash in and gives no change.
TEST_F(CashDesk, ARefundGivesBackWhatTheRegisterTookByKindAndNoChange)
{
    constexpr qint64 order = 208;
    double retail = 0;
    const TOwed before = ServerOrder(order, retail);
    ASSERT_GT(before.Paid, 0) << "the demo shop's order 208 is part paid";
    ASSERT_GT(before.Balance, 1000);
    const double card = Kopecks(before.Balance - 1000);
    TUser::ExpectError(QStringLiteral("Возврат наличными"));

    Play([&](TUser &user) {
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kManager));
        ASSERT_NO_FATAL_FAILURE(RingUp(user, order));
        ASSERT_TRUE(ReceiptFor(user, before.Balance));
        TypeMoney(user, QStringLiteral("edtCACHE_SUM"), 1000);
        EXPECT_TRUE(user.WaitFor(QStringLiteral("the card paying the remainder"), [&](QString &ASeen) {
            const std::optional<double> shown = ShownSum(QStringLiteral("edtELECTR_SUM"));
            ASeen = shown ? MoneyText(*shown) : QStringLiteral("?");
            return shown && SameMoney(*shown, card);
        }));
        user.ClickButton(QStringLiteral("ПРОБИТЬ ЧЕК"));
        EXPECT_TRUE(user.WaitForToast(QStringLiteral("Чек пробит на сумму")));
        EXPECT_TRUE(ReceiptClosed(user));
        EXPECT_EQ(ReceiptInJournal(LastDocument(user, QStringLiteral("receipt"))).toStdString(),
                  QStringLiteral("LIBFPTR_RT_SELL %1 нал 1 000,00 карта %2 сдача 0,00")
                      .arg(MoneyText(before.Balance), MoneyText(card)).toStdString());
        EXPECT_TRUE(JournalOwes(user, order, {retail, 0}));

        // The refund: what the register took, cash and card as they were paid.
        ASSERT_NO_FATAL_FAILURE(RingUp(user, order));
        ASSERT_TRUE(ReceiptFor(user, before.Balance));
        EXPECT_TRUE(user.WaitFor(QStringLiteral("the refund of 1 000 in cash and %1 by card").arg(MoneyText(card)), [&](QString &ASeen) {
            auto *kind = qobject_cast<TkvtLookupComboBox *>(TUser::Widget(kReceiptKind));
            const std::optional<double> cash = ShownSum(QStringLiteral("edtCACHE_SUM"));
            const std::optional<double> byCard = ShownSum(QStringLiteral("edtELECTR_SUM"));
            ASeen = QStringLiteral("%1: нал %2, карта %3")
                        .arg(kind ? kind->Text() : QStringLiteral("?"), cash ? MoneyText(*cash) : QStringLiteral("?"),
                             byCard ? MoneyText(*byCard) : QStringLiteral("?"));
            return kind && kind->Text() == QStringLiteral("Чек возврата прихода") && cash && SameMoney(*cash, 1000) &&
                   byCard && SameMoney(*byCard, card);
        }));
        user.Shot(QStringLiteral("the refund"));

        // Cash handed in on a refund: no change, and the receipt is refused.
        Print(user, 8000, true);
        EXPECT_TRUE(user.WaitForToast(QStringLiteral("Возврат наличными")));
        EXPECT_TRUE(user.Get<bool>([] { return ReceiptShown(); })) << "the receipt window stays open";
        EXPECT_EQ(user.Get<QString>([] { return MoneyText(ShownSum(QStringLiteral("edtCHANGE_SUM")).value_or(-1)); }).toStdString(),
                  "0,00");
        Print(user, 1000, true);
        EXPECT_TRUE(user.WaitForToast(QStringLiteral("Чек возврата пробит на сумму")));
        EXPECT_TRUE(ReceiptClosed(user));
        EXPECT_EQ(ReceiptInJournal(LastDocument(user, QStringLiteral("receipt"))).toStdString(),
                  QStringLiteral("LIBFPTR_RT_SELL_RETURN %1 нал 1 000,00 карта %2 сдача 0,00")
                      .arg(MoneyText(before.Balance), MoneyText(card)).toStdString());
        EXPECT_TRUE(JournalOwes(user, order, before));
        EXPECT_TRUE(ServerPaymentRows(order, {PaymentText(before.Paid, 1, 0, before.Paid, 0),
                                              PaymentText(before.Balance, 3, 1000, card, before.Balance),
                                              PaymentText(-before.Balance, 3, -1000, -card, -before.Balance)}));
        user.Shot(QStringLiteral("refunded"));
    });
}

// A new order with nothing in it opens no receipt, and the notice says why.
TEST_F(CashDesk, AnEmptyOrderOpensNoReceiptAndTheNoticeSaysWhy)
{
    Play([&](TUser &user) {
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kManager));
        const qint64 order = OpenNewOrder(user);
        ASSERT_GT(order, 0);
        ASSERT_TRUE(user.WaitUntilIdle());
        const QString why = QStringLiteral("В заказе № %1 нечего оплачивать и нечего возвращать").arg(order);
        TUser::ExpectError(why);
        user.ClickElement(QStringLiteral("paTOP_MENU"), QStringLiteral("Чек ККМ"));
        EXPECT_TRUE(user.WaitForMessage(why));
        user.Shot(QStringLiteral("the notice"));
        user.Answer(QStringLiteral("Ок"));
        EXPECT_FALSE(user.Get<bool>([] { return ReceiptShown(); }));
    });
}

// A register service button of the "КАССА" card.
TTarget AtRegisterButton(const QString &ACaption)
{
    QWidget *card = TUser::Widget(QStringLiteral("crdPS_2"));
    for (TkvtSpeedButton *button : card ? card->findChildren<TkvtSpeedButton *>() : QList<TkvtSpeedButton *>())
        if (button->Caption() == ACaption)
            return TUser::AtWidget(button, ACaption);
    return {nullptr, {}, QStringLiteral("no button \"%1\" on the card").arg(ACaption)};
}

// The cashier's INN typed on the "КАССА" card and saved goes with the cashier to the register:
// on the X report taken there, and on a receipt rung up after it.
TEST_F(CashDesk, TheCashiersInnTypedOnTheCashDeskCardReachesTheReportAndTheReceipt)
{
    const QString inn = QStringLiteral("772345678901");
    Play([&](TUser &user) {
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kManager));
        OpenSection(user, kSectionService);
        user.ClickElement(QStringLiteral("paPERS_SETT_MENU"), QStringLiteral("КАССА"));
        ASSERT_TRUE(user.WaitForWidget(QStringLiteral("edtOPT_FR_CASHIER_INN")));
        Retype(user, QStringLiteral("edtOPT_FR_CASHIER_INN"), inn);
        user.Key(Qt::Key_Tab);
        user.ClickButton(QStringLiteral("Сохранить"));
        EXPECT_TRUE(Eventually(QStringLiteral("the INN in the user's record on the server"), [&](QString &ASeen) {
            const qint64 count =
                ServerCount(QStringLiteral("SELECT COUNT(*) FROM HB_USERS WHERE OPT_FR_CASHIER_INN = '%1'").arg(inn));
            ASeen = QStringLiteral("%1 users").arg(count);
            return count == 1;
        }));
        user.Shot(QStringLiteral("the INN saved"));

        const QString xReport = QStringLiteral("Снять X-отчет (без гашения)");
        user.ClickOn(xReport, [xReport] { return AtRegisterButton(xReport); });
        EXPECT_TRUE(user.WaitFor(QStringLiteral("the X report's cashier with the INN"), [&](QString &ASeen) {
            const Json::Value report = LastDocument(user, QStringLiteral("X report"));
            ASeen = QString::fromUtf8(Json::Write(report));
            return Text(report, "cashier").endsWith(QStringLiteral("ИНН ") + inn);
        }));

        OpenSection(user, kSectionOrders);
        constexpr qint64 order = 77;
        double retail = 0;
        ServerOrder(order, retail);
        ASSERT_NO_FATAL_FAILURE(RingUp(user, order));
        ASSERT_TRUE(ReceiptFor(user, retail));
        Print(user, retail, false);
        EXPECT_TRUE(user.WaitForToast(QStringLiteral("Чек пробит на сумму")));
        EXPECT_TRUE(ReceiptClosed(user));
        EXPECT_TRUE(user.WaitFor(QStringLiteral("the receipt's cashier with the INN"), [&](QString &ASeen) {
            const Json::Value receipt = LastDocument(user, QStringLiteral("receipt"));
            ASeen = QString::fromUtf8(Json::Write(receipt));
            return Text(receipt, "cashier").endsWith(QStringLiteral("ИНН ") + inn);
        }));
    });
}

// The totals of one receipt type in a report, as "count total cash electronically".
QString ReportLine(const Json::Value &AReport, const char *AType)
{
    const Json::Value *receipts = AReport.Find("receipts");
    const Json::Value *line = receipts ? receipts->Find(AType) : nullptr;
    if (!line)
        return QStringLiteral("none");
    return QStringLiteral("%1 %2 %3 %4")
        .arg(Integer(*line, "count"))
        .arg(Number(*line, "total"), 0, 'f', 2)
        .arg(Number(*line, "cash"), 0, 'f', 2)
        .arg(Number(*line, "electronically"), 0, 'f', 2);
}

// The shift's totals as a report's notice tells them: sales and refunds, each with its count,
// sum and payments, and the drawer's cash.
QString ReportNotice(int ASales, double ASold, int ARefunds, double ARefunded, double ACash)
{
    const auto line = [](const QString &AWhat, int ACount, double ASum) {
        return QStringLiteral("%1: %2 на %3 ₽ (наличными %3, картой 0,00)").arg(AWhat).arg(ACount).arg(MoneyText(ASum));
    };
    return line(QStringLiteral("Продажи"), ASales, ASold) + QStringLiteral("\r\n") +
           line(QStringLiteral("Возвраты"), ARefunds, ARefunded) + QStringLiteral("\r\n") +
           QStringLiteral("Наличные в кассе: %1 ₽").arg(MoneyText(ACash));
}

// The cashier opens the shift, sells in cash with change and refunds the sale: the X report
// prints the shift's sales and refunds and the drawer's cash and says them on screen; the Z
// report does too and closes the shift, so the next X report starts from nothing; a receipt then
// says that it opened a new shift.
TEST_F(CashDesk, EachRegisterActionSaysWhatHappenedAndTheReportsTheirTotals)
{
    constexpr qint64 order = 77;
    double retail = 0;
    ServerOrder(order, retail);
    ASSERT_GT(retail, 0);
    const QString money = QString::number(retail, 'f', 2);
    Play([&](TUser &user) {
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kManager));
        OpenSection(user, kSectionService);
        user.ClickElement(QStringLiteral("paPERS_SETT_MENU"), QStringLiteral("КАССА"));
        const QString openShift = QStringLiteral("Снять отчет об открытии смены");
        user.ClickOn(openShift, [openShift] { return AtRegisterButton(openShift); });
        EXPECT_TRUE(user.WaitForToast(QStringLiteral("Смена открыта")));
        EXPECT_TRUE(Text(LastDocument(user, QStringLiteral("shift opened")), "document") == QStringLiteral("shift opened"));

        OpenSection(user, kSectionOrders);
        ASSERT_NO_FATAL_FAILURE(RingUp(user, order));
        ASSERT_TRUE(ReceiptFor(user, retail));
        Print(user, retail + 1000, false);
        EXPECT_TRUE(user.WaitForToast(QStringLiteral("Чек пробит на сумму")));
        EXPECT_TRUE(ReceiptClosed(user));
        ASSERT_TRUE(JournalOwes(user, order, {retail, 0}));
        ASSERT_NO_FATAL_FAILURE(RingUp(user, order));
        ASSERT_TRUE(ReceiptFor(user, retail));
        Print(user, retail, true);
        EXPECT_TRUE(user.WaitForToast(QStringLiteral("Чек возврата пробит на сумму")));
        EXPECT_TRUE(ReceiptClosed(user));
        for (const TToastSeen &toast : user.Toasts())
            EXPECT_FALSE(toast.Message.contains(QStringLiteral("новую смену"))) << "a receipt of the open shift: "
                                                                                 << toast.Message.toStdString();

        OpenSection(user, kSectionService);
        user.ClickElement(QStringLiteral("paPERS_SETT_MENU"), QStringLiteral("КАССА"));
        const auto take = [&](const QString &ACaption, const QString &AKind, const QString &ASales,
                              const QString &ARefunds, double ACash, int AReports, const QString &ATitle,
                              const QString &ANotice) {
            user.ClickOn(ACaption, [ACaption] { return AtRegisterButton(ACaption); });
            EXPECT_TRUE(user.WaitFor(QStringLiteral("%1 with sales %2, refunds %3").arg(AKind, ASales, ARefunds),
                                     [&](QString &ASeen) {
                                         const std::vector<Json::Value> journal = ReadTheProgramsRegisterJournal(user);
                                         const Json::Value report = LastDocument(user, AKind);
                                         int reports = 0;
                                         for (const Json::Value &line : journal)
                                             reports += Text(line, "document").endsWith(QStringLiteral(" report"));
                                         ASeen = QString::fromUtf8(Json::Write(report));
                                         return reports == AReports && ReportLine(report, "LIBFPTR_RT_SELL") == ASales &&
                                                ReportLine(report, "LIBFPTR_RT_SELL_RETURN") == ARefunds &&
                                                report.Find("cash") && SameMoney(Number(report, "cash"), ACash);
                                     }));
            EXPECT_TRUE(user.WaitFor(QStringLiteral("the notice \"%1\" with %2").arg(ATitle, ANotice), [&](QString &ASeen) {
                QStringList seen;
                for (const TToastSeen &toast : user.Toasts()) {
                    if (toast.Title == ATitle && toast.Message == ANotice && toast.Type == int(TkvtToastType::ttSuccess))
                        return true;
                    seen << toast.Title + QStringLiteral(": ") + toast.Message;
                }
                ASeen = seen.join(QStringLiteral(" | "));
                return false;
            }));
        };
        const QString sold = QStringLiteral("1 %1 %1 0.00").arg(money);
        const QString notice = ReportNotice(1, retail, 1, retail, 0);
        take(QStringLiteral("Снять X-отчет (без гашения)"), QStringLiteral("X report"), sold, sold, 0, 1,
             QStringLiteral("X-отчет снят"), notice);
        take(QStringLiteral("Снять Z-отчет (с гашением)"), QStringLiteral("Z report"), sold, sold, 0, 2,
             QStringLiteral("Z-отчет снят, смена закрыта"), notice);
        take(QStringLiteral("Снять X-отчет (без гашения)"), QStringLiteral("X report"), QStringLiteral("none"),
             QStringLiteral("none"), 0, 3, QStringLiteral("X-отчет снят"), ReportNotice(0, 0, 0, 0, 0));
        user.Shot(QStringLiteral("reports"));

        // After the Z report the shift is closed: the next receipt opens one and says so.
        OpenSection(user, kSectionOrders);
        ASSERT_NO_FATAL_FAILURE(RingUp(user, order));
        ASSERT_TRUE(ReceiptFor(user, retail));
        Print(user, retail, false);
        EXPECT_TRUE(user.WaitForToast(QStringLiteral("Смена была закрыта: касса открыла новую смену")));
        EXPECT_TRUE(ReceiptClosed(user));
    });
}

// An order of the journal's page still owing whose bill carries VAT 20 % (its legal entity pays
// it): its receipt's lines show and go to the register with the same VAT, not without it.
TEST_F(CashDesk, TheReceiptOfABilledOrderCarriesTheBillsVat)
{
    const Json::Value billed = ServerRows(QStringLiteral(
        "SELECT o.ID FROM WO_ORDERS o JOIN BK_DOCS_1_SCH b ON b.ORDER_ID = o.ID "
        "WHERE b.VAT_VALUE_ID = 7 AND o.BALANCE_SUM > 0 AND o.DELETED = FALSE"));
    ASSERT_GT(billed.Count(), 0) << "the demo shop bills orders still owing with VAT 20 %";
    // The demo shop's items carry the VAT of their order's legal entity: 20 % (tax type 1) for
    // the one that pays it, none (6) for the other.
    EXPECT_EQ(ServerCount(QStringLiteral(
                  "SELECT COUNT(*) FROM WO_PRODUCTION i JOIN WO_ORDERS o ON o.ID = i.PARENT_ID "
                  "JOIN HB_OUR_COMPANIES c ON c.ID = o.OUR_COMPANY_ID "
                  "WHERE i.VAT <> IIF(c.VAT_VALUE = 7, 1, 6)")),
              0);
    Play([&](TUser &user) {
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kManager));
        qint64 order = 0;
        ASSERT_TRUE(user.WaitFor(QStringLiteral("an order billed with VAT 20 % in the journal"), [&](QString &ASeen) {
            TkvtVTAdapter *journal = TUser::Grid(kJournal);
            ASeen = QStringLiteral("%1 rows").arg(TUser::RowCount(journal));
            for (int i = 0; i < billed.Count() && order == 0; ++i)
                if (RowOfRecord(journal, billed.At(i).At(0).AsInt64()))
                    order = billed.At(i).At(0).AsInt64();
            return order > 0;
        }));
        double retail = 0;
        const TOwed owed = ServerOrder(order, retail);
        ASSERT_GT(owed.Balance, 0);
        ASSERT_NO_FATAL_FAILURE(RingUp(user, order));
        ASSERT_TRUE(ReceiptFor(user, owed.Balance));
        EXPECT_TRUE(user.WaitFor(QStringLiteral("every line with \"20%\""), [](QString &ASeen) {
            TkvtVTAdapter *positions = TUser::Grid(kPositions);
            if (!positions)
                return false;
            QStringList seen;
            TreeGrid::TVirtualTreeGrid *tree = positions->Tree();
            for (TreeGrid::TTreeNode *node = tree->GetFirstVisible(); node; node = tree->GetNextVisible(node))
                seen << TUser::CellText(positions, node, QStringLiteral("VAT_STR")).trimmed();
            ASeen = seen.join(QStringLiteral(", "));
            return !seen.isEmpty() && seen.count(QStringLiteral("20%")) == seen.size();
        }));
        user.Shot(QStringLiteral("vat"));
        Print(user, owed.Balance, false);
        EXPECT_TRUE(user.WaitForToast(QStringLiteral("Чек пробит на сумму")));
        EXPECT_TRUE(ReceiptClosed(user));
        // The register was given the tax type of "20%" for every line.
        const std::vector<Json::Value> journal = ReadTheProgramsRegisterJournal(user);
        QStringList taxes;
        for (const Json::Value &line : journal)
            if (Text(line, "call") == QStringLiteral("setParam") && Text(line, "param") == QStringLiteral("LIBFPTR_PARAM_TAX_TYPE"))
                taxes << QString::number(Number(line, "value"));
        EXPECT_FALSE(taxes.isEmpty());
        EXPECT_EQ(taxes.count(QStringLiteral("1")), taxes.size()) << taxes.join(u' ').toStdString();
    });
}

} // namespace
} // namespace Acceptance
