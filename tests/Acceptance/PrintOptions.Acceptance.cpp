// The print forms' options on a new install: shown by default, kept through the first exit, and
// a bill made after a restart carries its payment QR code with the payee's bank details and the
// bill's sum.

#include "Acceptance.Orders.h"
#include "Acceptance.PrintForms.h"

#include "Velmora_2/Sections/uBlanks.h"

#include "Platform/Ini/Ini.File.h"
#include "Platform/Json/Json.Value.h"
#include "Platform/Json/Json.Writer.h"
#include "Platform/Report/Report.Pdf.h"
#include "Platform/Report/Report.Preview.h"

#include <QDir>
#include <QTemporaryDir>

#include <cmath>

namespace Acceptance {
namespace {

using PrintOptions = TScenario;

// Looked up under SETUP in settings.ini by the second session; the test expects "1" for each of
// them.
const char *const kPrintOptionKeys[] = {"OPT_SHOW_LOGO", "OPT_SHOW_REQ", "OPT_SHOW_BARQR_CODE", "OPT_SHOW_STAMP",
                                        "OPT_SHOW_SIGNATURE"};

// Two program runs in sequence: the first logs in, opens and closes a filter list and exits
// without making a bill, so the ids gathered beforehand still serve the second run, which checks
// the saved options, bills one of those orders and reads the QR code back from the exported page.
TEST_F(PrintOptions, TheFirstExitKeepsThePrintOptionsAndTheNextBillCarriesItsPaymentQrCode)
{
    const QString settings = QDir(RootFolder()).filePath(QStringLiteral("client-1/config/Velmora_2/settings.ini"));
    const Json::Value candidates = ServerRows(BillableOrdersStatement());
    const QList<qint64> billable = FirstColumnIds(candidates);
    ASSERT_FALSE(billable.isEmpty()) << "the demo shop has orders without a bill";

    Play([&](TUser &user) {
        ASSERT_NO_FATAL_FAILURE(LogIn(user, kManager));
        // A journal filter's list opened and closed without a choice, before any print form.
        user.ClickElement(QStringLiteral("pafsSEARCH_FILTER"), QStringLiteral("ВСЕ СТАТУСЫ"));
        // Escape is sent only once the list is on screen; sent earlier, it could miss the list.
        ASSERT_TRUE(user.WaitFor(QStringLiteral("the statuses' list"), [](QString &) {
            QWidget *popups = TUser::Widget(QStringLiteral("frmPopups"));
            return popups && popups->isVisible();
        }));
        user.Key(Qt::Key_Escape);
        ASSERT_TRUE(user.WaitFor(QStringLiteral("the statuses' list closed"), [](QString &) {
            QWidget *popups = TUser::Widget(QStringLiteral("frmPopups"));
            // A popup form that is gone and one that is merely hidden both count as closed.
            return !popups || !popups->isVisible();
        }));
        CloseProgram(user);
    });
    Play([&](TUser &user) {
        // What the first exit left in the file, as the restarted program found it.
        const Ini::TIniFile ini = Ini::TIniFile::Load(settings);
        for (const char *key : kPrintOptionKeys)
            EXPECT_EQ(ini.ReadString(QStringLiteral("SETUP"), QLatin1String(key), QStringLiteral("<none>")), QStringLiteral("1"))
                << key << " in settings.ini after the first exit";

        ASSERT_NO_FATAL_FAILURE(LogIn(user, kManager));
        // The bill button is pressed with this order focused, and the same id then ties the server
        // queries to it.
        const qint64 order = FocusJournalOrderOf(user, billable);
        ASSERT_GT(order, 0) << "an order without a bill in the journal";
        user.ClickElement(QStringLiteral("paTOP_MENU"), QStringLiteral("Счет"));
        Json::Value bill;
        ASSERT_TRUE(Eventually(QStringLiteral("the order's bill on the server"), [&](QString &ASeen) {
            // The EXISTS clause makes the poll wait until the bill has at least one item, not just
            // its header. Each attempt overwrites bill, so after success it holds the row that the
            // sum is taken from.
            bill = ServerRows(QStringLiteral("SELECT d.RETAIL_SUM, d.RECIPIENT_F5_RA_SCHET, d.RECIPIENT_F6_KO_SCHET, "
                                             "d.RECIPIENT_F7_BIK, d.RECIPIENT_F3_INN FROM BK_DOCS_1_SCH d WHERE d.ORDER_ID = %1 AND "
                                             "EXISTS (SELECT 1 FROM BK_DOCS_1_SCH_ITEMS i WHERE i.PARENT_ID = d.ID)")
                                  .arg(order));
            ASeen = QString::fromUtf8(Json::Write(bill));
            return bill.IsArray() && bill.Count() == 1;
        }));
        ASSERT_TRUE(user.WaitForToast(QStringLiteral("Счет успешно создан")));
        user.WaitUntilIdle();
        const Json::Value &row = bill.At(0);
        // Rounding matters because a decimal sum may fall just below its value in binary: 0.29 *
        // 100 gives 28.999999999999996, which a plain cast would cut to 28 kopecks.
        const qint64 kopecks = std::llround(row.Find("RETAIL_SUM")->AsDouble() * 100);
        ASSERT_GT(kopecks, 0) << "the bill's sum";
        // The payee's details as the order's legal entity gives them.
        const Json::Value company = ServerRows(
            QStringLiteral("SELECT c.CURR_ACCOUNT, c.CORR_ACCOUNT, c.BIC_BIK, c.TIN_INN "
                           "FROM WO_ORDERS o JOIN HB_OUR_COMPANIES c ON c.ID = o.OUR_COMPANY_ID WHERE o.ID = %1")
                .arg(order));
        // The inner join returns no row for an order without a legal entity, so this stops the
        // test before At(0).
        ASSERT_EQ(company.Count(), 1);
        const Json::Value &payee = company.At(0);
        // Fragments are searched for separately, so the order of the fields is free. The closing
        // bar makes a value match in full, not as the start of a longer one; Sum has none, so it
        // also matches as the last field. A bill of 1250.50 gives "|Sum=125050".
        const QStringList expected = {QStringLiteral("ST00011|"),
                                      QStringLiteral("|PersonalAcc=%1|").arg(Text(payee, "CURR_ACCOUNT")),
                                      QStringLiteral("|BIC=%1|").arg(Text(payee, "BIC_BIK")),
                                      QStringLiteral("|CorrespAcc=%1|").arg(Text(payee, "CORR_ACCOUNT")),
                                      QStringLiteral("|PayeeINN=%1|").arg(Text(payee, "TIN_INN")),
                                      QStringLiteral("|Sum=%1").arg(kopecks)};
        // An empty detail would turn its fragment into something like "|BIC=|", which a code with
        // a blank field would satisfy.
        for (const char *field : {"CURR_ACCOUNT", "CORR_ACCOUNT", "BIC_BIK", "TIN_INN"})
            ASSERT_FALSE(Text(payee, field).isEmpty()) << field << " of the order's legal entity";

        ASSERT_NO_FATAL_FAILURE(OpenOrderBillPrintForm(user));
        user.Shot(QStringLiteral("the bill after a restart"));

        // The first page as a picture, its codes read back.
        QTemporaryDir folder;
        // The folder is deleted with its files when this lambda ends, so the PDF and the picture
        // are read inside it.
        ASSERT_TRUE(folder.isValid());
        const QString pdf = folder.filePath(QStringLiteral("bill.pdf"));
        const bool exported = user.Get<bool>([&] {
            TfrmBLANKS *window = PrintFormsWindow();
            if (!window || !window->cReport())
                return false;
            // Exports the pages already prepared for the open window, without going through a save
            // dialog.
            Report::ExportToPdf(window->cReport()->PreparedPages(), pdf, {});
            return true;
        });
        ASSERT_TRUE(exported) << "the bill's pages";
        ToolOutput(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("300"), QStringLiteral("-f"), QStringLiteral("1"),
                                                QStringLiteral("-l"), QStringLiteral("1"), QStringLiteral("-png"), pdf,
                                                folder.filePath(QStringLiteral("page"))});
        // pdftoppm appends the page number to the prefix, padded according to the document's page
        // count, hence the wildcard.
        const QStringList pages = QDir(folder.path()).entryList({QStringLiteral("page*.png")});
        ASSERT_EQ(pages.size(), 1) << "the first page as a picture";
        const QString codes = ToolOutput(QStringLiteral("zbarimg"), {QStringLiteral("--quiet"), QStringLiteral("--raw"),
                                                                     QStringLiteral("-Sqrcode.enable"), folder.filePath(pages.front())});
        for (const QString &part : expected)
            EXPECT_TRUE(codes.contains(part)) << "no \"" << qPrintable(part) << "\" in the QR code: " << qPrintable(codes);
        user.CloseWindow(QStringLiteral("frmBLANKS"));
    });
}

} // namespace
} // namespace Acceptance
