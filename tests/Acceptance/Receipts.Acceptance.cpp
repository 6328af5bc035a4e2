// The sale receipt as a manager rings it up from the orders journal: the lines and the sum the
// receipt window shows, the register's journal after "ПРОБИТЬ ЧЕК", and what the order owes then.

#include "Acceptance.Orders.h"

#include "Velmora_2/Sections/ucFISCAL.h"

#include "TovrinUtils/Components/kvtControls/kvtEdit.h"
#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/Fiscal/Fiscal.Simulator.h"
#include "Platform/Json/Json.Parser.h"
#include "Platform/Json/Json.Writer.h"
#include "Platform/TreeGrid/TreeGrid.h"

#include <QFile>
#include <QSet>
#include <QTest>

#include <cmath>
#include <optional>

namespace Acceptance {
namespace {

using ReceiptsRoad = TScenario;

// The grid also stands for the whole receipt window: while it can be found the window counts as
// open, and once the lookup gives null the window counts as closed.
const QString kPositions = QStringLiteral("vtaFISC_CHECK_POS");

// The journal's row of the order AId, nullptr while it is not shown.
TreeGrid::TTreeNode *JournalRow(qint64 AId) { return RowOfRecord(TUser::Grid(kJournal), AId); }

// One line of the receipt window as the user reads it.
struct TShownLine {
    QString Name;
    // Price and Sum are -1 when the cell's text can't be read as money, and Quantity is 0 when its
    // text is not a whole number, so an unreadable cell stays apart from a real amount.
    double Price = 0;
    qint64 Quantity = 0;
    double Sum = 0;
};

// An unpaid demo order, cash above its sum: the window's lines are price x quantity to the
// kopeck, every one, and add up to the sum; the receipt is printed and said so; the register's
// journal holds the lines, the sum, the cash and the change; the order is paid in full and owes nothing.
TEST_F(ReceiptsRoad, AManagerTakesCashAboveTheSumAndTheOrderIsPaidInFullWithTheReceiptInTheRegister)
{
    // The last condition keeps out orders that hold an item without a positive quantity, since the
    // check of the window below demands a quantity above zero on each line. An order with a
    // payment row is kept out too, because the end of the test expects exactly one such row.
    const Json::Value unpaid = ServerRows(QStringLiteral(
        "SELECT o.ID FROM WO_ORDERS o WHERE o.DELETED = FALSE AND o.RETAIL_SUM > 0 AND o.PAYMENT_SUM = 0 "
        "AND NOT EXISTS (SELECT 1 FROM WO_PAYMENTS p WHERE p.PARENT_ID = o.ID) "
        "AND NOT EXISTS (SELECT 1 FROM WO_PRODUCTION i WHERE i.PARENT_ID = o.ID AND i.QUANTITY <= 0)"));
    // All fitting orders are collected, not just one, because the journal may show only some of
    // them; the first visible row found in this set is the one that gets paid.
    QSet<qint64> candidates;
    // An answer that is not an array skips the loop and leaves the set empty, which the assertion
    // below reports.
    for (qsizetype i = 0; unpaid.IsArray() && i < unpaid.Count(); ++i)
        candidates.insert(unpaid.At(i).At(0).AsInt64());
    ASSERT_FALSE(candidates.isEmpty()) << "the demo shop has an unpaid order";

    Play([&](TUser &user) {
        // A fatal assertion inside LogIn returns only from LogIn; the wrapper ends this lambda as
        // well, so nothing is clicked without a login.
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kManager));
        qint64 order = 0;
        ASSERT_TRUE(user.WaitFor(QStringLiteral("an unpaid order in the journal"), [&](QString &ASeen) {
            TkvtVTAdapter *journal = TUser::Grid(kJournal);
            ASeen = QStringLiteral("%1 rows").arg(TUser::RowCount(journal));
            if (!journal)
                return false;
            TreeGrid::TVirtualTreeGrid *tree = journal->Tree();
            for (TreeGrid::TTreeNode *node = tree->GetFirstVisible(); node; node = tree->GetNextVisible(node))
                if (const TkvtDataRecord *record = journal->GetRecordFromNode(node);
                    record && candidates.contains(record->GetInt64(QStringLiteral("ID")))) {
                    order = record->GetInt64(QStringLiteral("ID"));
                    return true;
                }
            return false;
        }));
        // The expected sum comes from the server before the sale, so the window, the register and
        // the payment are all measured against a value that none of them supplied.
        const Json::Value saved =
            ServerRows(QStringLiteral("SELECT RETAIL_SUM FROM WO_ORDERS WHERE ID = %1").arg(order));
        ASSERT_EQ(saved.Count(), 1);
        const double retail = Kopecks(saved.At(0).At(0).AsDouble());

        // The row is looked up again by the order's ID when the click needs it; a node kept from
        // the search above could be stale if the grid had been refilled meanwhile.
        user.ClickOn(QStringLiteral("the journal's row of %1").arg(order),
                     [order] { return TUser::AtRow(TUser::Grid(kJournal), JournalRow(order)); });
        // The menu click that follows names no order, so the focus has to rest on this one first.
        ASSERT_TRUE(user.WaitFor(QStringLiteral("order %1 focused").arg(order), [&](QString &ASeen) {
            ASeen = QString::number(FocusedOrderId());
            return FocusedOrderId() == order;
        }));

        // "Чек ККМ": the lines adding up to the sum due.
        user.ClickElement(QStringLiteral("paTOP_MENU"), QStringLiteral("Чек ККМ"));
        // Declared outside the wait because the lines read on its last try are compared with the
        // register's journal further down.
        std::vector<TShownLine> lines;
        EXPECT_TRUE(user.WaitFor(QStringLiteral("the receipt's lines adding up to %1").arg(retail), [&](QString &ASeen) {
            TkvtVTAdapter *positions = TUser::Grid(kPositions);
            auto *due = qobject_cast<TkvtEdit *>(TUser::Widget(QStringLiteral("edtCHECK_SUM")));
            if (!positions || !due) {
                ASeen = QStringLiteral("no receipt window");
                return false;
            }
            // The condition may run many times; without clearing, the lines of an earlier try
            // would stay and be counted again.
            lines.clear();
            QStringList seen;
            // Once a line fails a check this stays false for the rest of the try; the next try
            // starts from true.
            bool each = true;
            double total = 0;
            TreeGrid::TVirtualTreeGrid *tree = positions->Tree();
            for (TreeGrid::TTreeNode *node = tree->GetFirstVisible(); node; node = tree->GetNextVisible(node)) {
                TShownLine line;
                line.Name = TUser::CellText(positions, node, QStringLiteral("NAME")).trimmed();
                const QString price = TUser::CellText(positions, node, QStringLiteral("RET_ITEM_PRICE"));
                const QString count = TUser::CellText(positions, node, QStringLiteral("QUANTITY"));
                const QString sum = TUser::CellText(positions, node, QStringLiteral("RET_TOTAL_COST"));
                seen << QStringLiteral("%1: %2 x %3 = %4").arg(line.Name, price, count, sum);
                line.Price = ShownMoney(price).value_or(-1);
                line.Quantity = count.trimmed().toLongLong();
                line.Sum = ShownMoney(sum).value_or(-1);
                each = each && line.Quantity > 0;
                total += line.Sum;
                lines.push_back(line);
            }
            // Each line is its two-decimal price times its quantity, the line that gives up the
            // kopecks the order's cash sum drops included.
            for (const TShownLine &line : lines)
                each = each && SameMoney(Kopecks(line.Price * double(line.Quantity)), line.Sum);
            ASeen = seen.join(QStringLiteral("; ")) + QStringLiteral("; к оплате ") + due->Text();
            const std::optional<double> shownDue = ShownMoney(due->Text());
            // An empty grid is refused explicitly, as "each" stays true when there are no lines to
            // check.
            return !lines.empty() && each && SameMoney(total, retail) && shownDue && SameMoney(*shownDue, retail);
        }));
        user.Shot(QStringLiteral("receipt"));

        // Cash above the sum: the change is shown.
        const double cash = std::floor(retail / 1000) * 1000 + 1000;
        // Cash is the next full thousand above the sum: 2350.40 gives 2 * 1000 + 1000 = 3000 and a
        // change of 649.60. An exact 2000 also gives 3000, so the change is never zero.
        const double change = Kopecks(cash - retail);
        user.Click(QStringLiteral("edtCACHE_SUM"));
        // Selecting everything first makes the typed amount replace what the edit already holds
        // instead of being added to it.
        user.Key(Qt::Key_A, Qt::ControlModifier);
        // The 'f' format with no decimals keeps the amount in plain digits; the default format
        // would turn 1000000 into "1e+06".
        user.Type(QString::number(cash, 'f', 0));
        EXPECT_TRUE(user.WaitFor(QStringLiteral("the change of %1").arg(change), [&](QString &ASeen) {
            auto *edit = qobject_cast<TkvtEdit *>(TUser::Widget(QStringLiteral("edtCHANGE_SUM")));
            ASeen = edit ? edit->Text() : QStringLiteral("no change edit");
            const std::optional<double> shown = edit ? ShownMoney(edit->Text()) : std::nullopt;
            return shown && SameMoney(*shown, change);
        }));
        user.Shot(QStringLiteral("cash above the sum"));

        user.ClickButton(QStringLiteral("ПРОБИТЬ ЧЕК"));
        EXPECT_TRUE(user.WaitForToast(QStringLiteral("Чек пробит")));
        EXPECT_TRUE(user.WaitFor(QStringLiteral("the receipt window closed"), [](QString &ASeen) {
            ASeen = TUser::ShownWindows().join(QStringLiteral(", "));
            return !TUser::Grid(kPositions);
        }));
        user.Shot(QStringLiteral("printed"));

        // The register's journal: the receipt with the window's lines, its sum, cash and change.
        const QString journalFile = user.Get<QString>([] {
            // With any other driver the cast gives null and the path stays empty, so the assertion
            // below ends the test before a file is read.
            auto *simulator = dynamic_cast<Fiscal::TFiscalSimulator *>(FiscalDriver());
            return simulator ? simulator->JournalFileName() : QString();
        });
        ASSERT_FALSE(journalFile.isEmpty()) << "the register is the simulator";
        const std::vector<Json::Value> journal = ReadRegisterJournal(journalFile);
        // The search runs from the end, so it finds the latest receipt and passes over entries of
        // other kinds written after it.
        const auto receipt = std::find_if(journal.rbegin(), journal.rend(), [](const Json::Value &ALine) {
            return Text(ALine, "document") == QLatin1String("receipt");
        });
        ASSERT_NE(receipt, journal.rend()) << "a printed receipt in " << journalFile.toStdString();
        SCOPED_TRACE(QString::fromUtf8(Json::Write(*receipt)).toStdString());
        EXPECT_TRUE(SameMoney(Number(*receipt, "total"), retail));
        EXPECT_TRUE(SameMoney(Number(*receipt, "cash"), cash));
        EXPECT_TRUE(SameMoney(Number(*receipt, "change"), change));
        const Json::Value *printed = receipt->Find("lines");
        ASSERT_TRUE(printed && printed->IsArray()) << "the receipt's lines in the register's journal";
        // Fatal on purpose: the loop uses the same index for both lists and would read past the
        // end of the window's lines if the register had more.
        ASSERT_EQ(printed->Count(), qsizetype(lines.size()));
        for (qsizetype i = 0; i < printed->Count(); ++i) {
            const Json::Value &line = printed->At(i);
            // Lines are paired by position, so the register must keep the order in which the
            // window showed them.
            const TShownLine &shown = lines[size_t(i)];
            SCOPED_TRACE(shown.Name.toStdString());
            EXPECT_EQ(Text(line, "name").trimmed(), shown.Name);
            EXPECT_EQ(qint64(Number(line, "quantity")), shown.Quantity);
            EXPECT_TRUE(SameMoney(Number(line, "sum"), shown.Sum));
            EXPECT_TRUE(SameMoney(Kopecks(Number(line, "price") * Number(line, "quantity")), shown.Sum));
        }

        // Paid is the sum, not the cash; nothing is left to pay, on the server and in the journal.
        EXPECT_TRUE(Eventually(QStringLiteral("the payment of %1 on the server").arg(retail), [&](QString &ASeen) {
            // The join gives one row per payment: none until the payment is saved, and two if it
            // were booked twice, which the count of exactly 1 refuses.
            const Json::Value rows = ServerRows(
                QStringLiteral("SELECT o.PAYMENT_SUM, o.BALANCE_SUM, p.PAYMENT_SUM FROM WO_ORDERS o "
                               "JOIN WO_PAYMENTS p ON p.PARENT_ID = o.ID WHERE o.ID = %1").arg(order));
            ASeen = QString::fromUtf8(Json::Write(rows));
            return rows.IsArray() && rows.Count() == 1 && SameMoney(rows.At(0).At(0).AsDouble(), retail) &&
                   rows.At(0).At(1).AsDouble() == 0 && SameMoney(rows.At(0).At(2).AsDouble(), retail);
        }));
        EXPECT_TRUE(user.WaitFor(QStringLiteral("the journal's \"Остаток\" at 0"), [&](QString &ASeen) {
            TreeGrid::TTreeNode *node = JournalRow(order);
            if (!node) {
                ASeen = QStringLiteral("no row of the order");
                return false;
            }
            TkvtVTAdapter *grid = TUser::Grid(kJournal);
            const QString balance = TUser::CellText(grid, node, QStringLiteral("BALANCE_SUM"));
            const QString paid = TUser::CellText(grid, node, QStringLiteral("PAYMENT_SUM"));
            ASeen = QStringLiteral("Остаток %1, Оплата %2").arg(balance, paid);
            const std::optional<double> shownBalance = ShownMoney(balance);
            const std::optional<double> shownPaid = ShownMoney(paid);
            // The minus sign is checked in the text because a shown "-0.00" may parse to negative
            // zero, which compares equal to 0.
            return shownBalance && *shownBalance == 0 && !balance.contains(u'-') && shownPaid &&
                   SameMoney(*shownPaid, retail);
        }));
        user.Shot(QStringLiteral("paid"));
    });
}

} // namespace
} // namespace Acceptance
