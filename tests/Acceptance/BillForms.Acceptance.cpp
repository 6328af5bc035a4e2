// A bill's print form as a manager hands it out: the payee's bank details and the legal entity's
// numbering are on it.

#include "Acceptance.Orders.h"
#include "Acceptance.PrintForms.h"

#include "tests/support/ChildProcess.h"

#include "Velmora_2/Sections/uBlanks.h"

#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/Json/Json.Value.h"
#include "Platform/Json/Json.Writer.h"
#include "Platform/Report/Report.Pdf.h"
#include "Platform/Report/Report.Preview.h"
#include "Platform/TreeGrid/TreeGrid.h"

#include <QTemporaryDir>

namespace Acceptance {
namespace {

using BillForms = TScenario;

// An order of the journal's first page without a bill: "Счет" makes its bill, "Счет" again shows
// the bill's form, which carries the legal entity's bank, BIC, accounts, KPP and bill prefix.
TEST_F(BillForms, AManagerBillsAnOrderAndTheBillShowsTheBankDetailsAndThePrefix)
{
    // PreviewText works with this folder on each poll. It belongs to the test's scope, so it
    // outlives the program's run and is removed with its contents when the test ends.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const Json::Value candidates = ServerRows(BillableOrdersStatement());
    const QList<qint64> billable = FirstColumnIds(candidates);
    ASSERT_FALSE(billable.isEmpty()) << "the demo shop has orders without a bill";

    Play([&](TUser &user) {
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kManager));
        // The server says which orders can be billed, the journal which of them are on the page;
        // the order must be in both, since its row is clicked below.
        const qint64 order = user.Get<qint64>([&] { return FirstJournalOrderOf(billable); });
        ASSERT_GT(order, 0) << "an order without a bill on the journal's first page";
        const Json::Value company = ServerRows(
            QStringLiteral("SELECT c.BANK, c.BIC_BIK, c.CORR_ACCOUNT, c.CURR_ACCOUNT, c.TRRC_KPP, c.PREFIX_INVOICE "
                           "FROM WO_ORDERS o JOIN HB_OUR_COMPANIES c ON c.ID = o.OUR_COMPANY_ID WHERE o.ID = %1")
                .arg(order));
        ASSERT_EQ(company.Count(), 1);
        const Json::Value &payee = company.At(0);
        // An empty field would weaken the search below: without a BIC the expected text is just
        // "БИК ", which the form's own label satisfies.
        for (const char *field : {"BANK", "BIC_BIK", "CORR_ACCOUNT", "CURR_ACCOUNT", "TRRC_KPP", "PREFIX_INVOICE"})
            ASSERT_FALSE(Text(payee, field).isEmpty()) << field << " of the order's legal entity";

        user.ClickCell(QStringLiteral("vtaWO_ORDERS"), QStringLiteral("ORDER_SHORT"), QString::number(order));
        user.ClickElement(QStringLiteral("paTOP_MENU"), QStringLiteral("Счет"));
        QString number;
        ASSERT_TRUE(Eventually(QStringLiteral("the order's bill on the server"), [&](QString &ASeen) {
            // A bill counts only once it has at least one item, so a header written ahead of its
            // items keeps the poll waiting. Exactly one row is accepted, so a second bill for the
            // order fails.
            const Json::Value rows = ServerRows(QStringLiteral("SELECT NUM FROM BK_DOCS_1_SCH d WHERE d.ORDER_ID = %1 AND "
                                                               "EXISTS (SELECT 1 FROM BK_DOCS_1_SCH_ITEMS i WHERE i.PARENT_ID = d.ID)")
                                                    .arg(order));
            ASeen = QString::fromUtf8(Json::Write(rows));
            if (!rows.IsArray() || rows.Count() != 1)
                return false;
            // Taken from the server inside the poll, because the bill's number is not known before
            // it is made; the expected texts below need it.
            number = QString::number(rows.At(0).At(0).AsInt64());
            return true;
        }));
        ASSERT_TRUE(user.WaitForToast(QStringLiteral("Счет успешно создан")));
        user.WaitUntilIdle();

        // Opened only after the bill is on the server and the client is idle, because "Счет" makes
        // a bill for an order that has none and shows the form for one that has.
        ASSERT_NO_FATAL_FAILURE(OpenOrderBillPrintForm(user));
        user.Shot(QStringLiteral("the bill's print form"));

        // Each value is sought together with its label, so a number printed in the wrong place
        // does not count. The closing " от " ends the bill's number: prefix "А-" and number 1 give
        // "Счет № А-1 от ", which "Счет № А-15 от " does not contain.
        const QStringList expected = {Text(payee, "BANK") + QStringLiteral(" Банк получателя"),
                                      QStringLiteral("БИК ") + Text(payee, "BIC_BIK"),
                                      QStringLiteral("Сч. № ") + Text(payee, "CORR_ACCOUNT"),
                                      QStringLiteral("Сч. № ") + Text(payee, "CURR_ACCOUNT"),
                                      QStringLiteral("КПП ") + Text(payee, "TRRC_KPP"),
                                      QStringLiteral("Счет № ") + Text(payee, "PREFIX_INVOICE") + number + QStringLiteral(" от ")};
        // The form's text is read afresh at each try, as the preview may still be filling. The
        // first part not found is reported with the whole text, so a failure shows what was
        // printed instead.
        EXPECT_TRUE(user.WaitFor(QStringLiteral("the bank details and the numbering on the form"), [&](QString &ASeen) {
            const QString text = PreviewText(folder.path());
            ASeen = text;
            for (const QString &part : expected)
                if (!text.contains(part)) {
                    ASeen = QStringLiteral("no \"%1\" in: %2").arg(part, text);
                    return false;
                }
            return true;
        }));
        user.CloseWindow(QStringLiteral("frmBLANKS"));
    });
}

} // namespace
} // namespace Acceptance
