// The accounting documents of the demo shop printed to PDF: every field a form prints is in the
// PDF's text, and the bill's payment code carries the bill's requisites.

#include "Velmora_2/Sections/uBlanks.h"

#include "tests/Platform/Report/ReportTestSupport.h"
#include "tests/Platform/Threading/Threading.TestSupport.h"
#include "tests/Velmora_2/Model/DMAServerSupport.h"
#include "tests/Velmora_2/Model/TestOrderTab.h"

#include "Velmora_2/Model/umDMM.h"

#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/Report/Report.Pages.h"
#include "Platform/Report/Report.Preview.h"
#include "Platform/Rtl/Rtl.DateTime.h"
#include "Platform/Rtl/Rtl.FloatFormat.h"
#include "Platform/Xml/Xml.CodePage.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Turns each run of whitespace, line breaks included, into one blank and trims the ends. Applied
// to the PDF text and to the expected values, it keeps a line wrapped inside a cell from hiding a
// match.
QString Squeezed(const QString &AText) { return AText.simplified(); }

// Builds lists that can be joined with +, so forms that share fields add only their own. The names
// must be Latin-1.
QStringList Names(std::initializer_list<const char *> ANames)
{
    QStringList names;
    for (const char *name : ANames)
        names << QLatin1String(name);
    return names;
}

// The whole text of a PDF in the order it was written, blanks and line breaks squeezed.
QString WholeText(const ReportTest::TPdfFile &APdf)
{
    // The final "-" makes pdftotext write to standard output, which RunTool returns. The PDF here
    // comes from prepared pages, not from the window's export as in WindowPdfText.
    return Squeezed(ReportTest::RunTool(QStringLiteral("pdftotext"), {QStringLiteral("-raw"), APdf.Path(), QStringLiteral("-")}));
}

// The form as the window's PDF button writes it: a PDF/A-1b file that qpdf finds sound. Its whole
// text, as WholeText reads it.
QString WindowPdfText(const TfrmBLANKS &AWindow)
{
    // The folder is deleted with its files when this object goes out of scope, so the three tools
    // must run before the function returns.
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("form.pdf"));
    AWindow.ExportPdf(path);
    // EXPECT, not ASSERT: the fatal macros need a function returning void. After a failed check
    // the text is still read and returned.
    EXPECT_TRUE(ReportTest::RunTool(QStringLiteral("qpdf"), {QStringLiteral("--check"), path})
                    .contains(QStringLiteral("No syntax or stream encoding errors found")));
    // The XMP metadata states the PDF/A part and the conformance level separately; 1 and B
    // together make PDF/A-1b.
    const QString meta = ReportTest::RunTool(QStringLiteral("pdfinfo"), {QStringLiteral("-meta"), path});
    EXPECT_TRUE(meta.contains(QStringLiteral("<pdfaid:part>1</pdfaid:part>")) &&
                meta.contains(QStringLiteral("<pdfaid:conformance>B</pdfaid:conformance>")))
        << qPrintable(meta);
    return Squeezed(
        ReportTest::RunTool(QStringLiteral("pdftotext"), {QStringLiteral("-raw"), path, QStringLiteral("-")}));
}

// Every text the prepared pages hold, one per printed object, unsqueezed.
QStringList PageTexts(const Report::TPreparedReport &APages)
{
    // Unlike the PDF text, these strings keep doubled blanks, so checks on exact spacing use them.
    QStringList texts;
    for (const Report::TPreparedPage &page : APages.Pages)
        for (const Report::TPageItem &item : page.Items)
            if (!item.Text.isEmpty())
                texts << item.Text;
    return texts;
}

// Amounts are expected with grouped thousands and two decimals, so 1234.5 needs a separator after
// the 1 and 50 at the end.
QString Money(double AValue) { return Rtl::FormatFloat(QStringLiteral("#,##0.00"), AValue); }

// Loads the handbooks and the accounting documents, then opens a print window over them. A test
// selects a record, sets the mode, calls RebuildReport and reads the result. The print settings
// live in the global gPrimary, so a test that needs another section overwrites P itself.
class PrintFormsDemoTest : public ModelTest::TDMAPollingTest {
protected:
    void SetUp() override
    {
        ModelTest::TDMAPollingTest::SetUp();
        // A skip or fatal failure in the base SetUp returns only from that function, so it has to
        // be asked for here before the data module is used.
        if (IsSkipped() || HasFatalFailure())
            return;
        // The same table drives the loading and the wait below, so a handbook added here is also
        // waited for.
        const std::pair<TkvtDataList *, const char *> handbooks[] = {
            {DMM->kvtHB_OUR_COMPANIES, "SELECT * FROM HB_OUR_COMPANIES"},
            {DMM->kvtHB_CUSTOMERS, "SELECT * FROM HB_CUSTOMERS"},
            {DMM->kvtHB_ST_VAT_VALUES, "SELECT * FROM HB_ST_VAT_VALUES"},
            {DMM->kvtHB_USERS, "SELECT * FROM HB_USERS"},
        };
        for (const auto &[list, sql] : handbooks)
            FDMA->LoadSmallDatalist(list, QLatin1String(sql));
        FDocs = std::make_unique<ModelTest::TTestDocsGrids>();
        // gSections gets a plain pointer; the grids stay owned by FDocs.
        gSections.FrDOCS = FDocs.get();
        FDMA->LoadAllBkDocsBundle(false);
        // The loads finish while the main loop is pumped, so the lists cannot be read straight
        // after the calls above. If the wait fails, the fatal assertion keeps the test body from
        // running.
        ASSERT_TRUE(ThreadingTest::PumpMainUntil([&] {
            for (const auto &[list, sql] : handbooks)
                if (!list->IsLoaded())
                    return false;
            return DMM->kvtBK_DOCS_1_SCH->IsLoaded() && DMM->kvtBK_DOCS_4_FAC->IsLoaded() &&
                   DMM->kvtBK_DOCS_4_FAC_ITEMS->IsLoaded();
        }));
        FWindow = std::make_unique<TfrmBLANKS>();
        gPrimary.P = 5;
        // As a user who has not switched the print options off.
        gPrimary.Opt_show_logo = gPrimary.Opt_show_barqr_code = gPrimary.Opt_show_stamp = gPrimary.Opt_show_signature = true;
    }
    void TearDown() override
    {
        // The window goes before the grids it prints from, and both before the base takes the
        // server connection down. After a skipped SetUp both pointers are null and the resets do
        // nothing.
        FWindow.reset();
        FDocs.reset();
        ModelTest::TDMAPollingTest::TearDown();
    }

    // The first demo bill whose order has an act, a waybill and a transfer document too.
    qint64 FullyDocumentedBill()
    {
        // The three other documents point at the bill through PARENT_ID. EXISTS tests for them
        // without multiplying the bill's rows, and ORDER BY with FIRST 1 gives the lowest ID, so
        // repeated runs take the same bill.
        return Scalar(QStringLiteral(
            "SELECT FIRST 1 b.ID FROM BK_DOCS_1_SCH b WHERE EXISTS (SELECT 1 FROM BK_DOCS_2_ACT a WHERE a.PARENT_ID = b.ID) "
            "AND EXISTS (SELECT 1 FROM BK_DOCS_3_NAK n WHERE n.PARENT_ID = b.ID) "
            "AND EXISTS (SELECT 1 FROM BK_DOCS_4_FAC f WHERE f.PARENT_ID = b.ID) ORDER BY b.ID"));
    }
    // Finds the record by one field and makes it the grid's current one, which is how a test tells
    // the window what to print. Returns null and leaves the selection alone when nothing matches,
    // so callers check the result.
    static TkvtDataRecord *Select(TkvtVTAdapter &AGrid, TkvtDataList *AList, const QString &AField, qint64 AValue)
    {
        TkvtDataRecord *record = AList->FindByField(AField, TFieldValue(AValue));
        if (record)
            AGrid.SelectRecord(record);
        return record;
    }
    // Changes the type in the loaded record, with no SQL, and so picks the variant of the form:
    // one bill prints as type 1 or as type 2. It has to come before RebuildReport.
    static void SetDocType(TkvtDataRecord *ADoc, int AType)
    {
        ADoc->SetFieldSilent(QStringLiteral("INT_DOC_TYPE_ID"), TFieldValue(qint64(AType)));
    }

    // Declared before FWindow, so that implicit destruction too, running in reverse order, removes
    // the window first.
    std::unique_ptr<ModelTest::TTestDocsGrids> FDocs;
    std::unique_ptr<TfrmBLANKS> FWindow;
};

// Template → the fields of its document that its text must hold.
TEST_F(PrintFormsDemoTest, EveryFormPrintsItsDocumentsFields)
{
    if (IsSkipped())
        return;
    const qint64 billID = FullyDocumentedBill();
    ASSERT_GT(billID, 0) << "the demo shop has an order with every kind of document";
    // The bill is found by its own ID and the other three by PARENT_ID with the same value, so the
    // four selections belong to one order.
    TkvtDataRecord *bill = Select(FDocs->Bills.Adapter, DMM->kvtBK_DOCS_1_SCH, QStringLiteral("ID"), billID);
    TkvtDataRecord *act = Select(FDocs->Acts.Adapter, DMM->kvtBK_DOCS_2_ACT, QStringLiteral("PARENT_ID"), billID);
    TkvtDataRecord *waybill = Select(FDocs->Waybills.Adapter, DMM->kvtBK_DOCS_3_NAK, QStringLiteral("PARENT_ID"), billID);
    TkvtDataRecord *transfer = Select(FDocs->Upds.Adapter, DMM->kvtBK_DOCS_4_FAC, QStringLiteral("PARENT_ID"), billID);
    ASSERT_TRUE(bill && act && waybill && transfer);

    // The fields that both variants of the bill print; each case below adds its own. The names are
    // looked up as strings at run time, so a misspelt one shows up only when the test runs.
    const QStringList billFields = Names({"PREFIX",           "RECIPIENT_F1_NAME",     "RECIPIENT_F3_INN",      "RECIPIENT_F4_KPP",
                                    "RECIPIENT_F5_RA_SCHET", "RECIPIENT_F6_KO_SCHET", "RECIPIENT_F7_BIK", "RECIPIENT_F8_BANK",
                                    "CONTRACTOR_F1_NAME", "CONTRACTOR_F3_INN",    "OUR_DIRECTOR"});
    // Here the address columns SELLER_F2_ADRESS and BUYER_F2_ADRESS are spelt with one D, unlike
    // the bill's RECIPIENT_F2_ADDRESS. Keep both spellings, as they are the keys passed to
    // GetField.
    const QStringList invoiceFields = Names({"PREFIX",         "SELLER_F1_NAME", "SELLER_F2_ADRESS", "SELLER_F3_INN",
                                       "SELLER_F4_KPP",  "SHIPPER_F1_NAME", "RECIPIENT_F1_NAME", "BUYER_F1_NAME",
                                       "BUYER_F2_ADRESS", "BUYER_F3_INN",  "BUYER_F4_KPP",     "OUR_DIRECTOR",
                                       "OUR_ACCOUNTANT"});
    // The act's own texts: its title with one blank after "№", the number of its services with the
    // noun agreeing, the VAT row named as a tax, the sum in words with no blank before its comma.
    const qint64 actItems = Scalar(QStringLiteral("SELECT COUNT(*) FROM BK_DOCS_2_ACT_ITEMS WHERE PARENT_ID = %1")
                                       .arg(act->GetInt64(QStringLiteral("ID"))));
    // Indexed by the number of services: 1 gives "услуга", 2 to 4 give "услуги", and entry 0 only
    // keeps the index equal to the count. Five services would need a further entry, hence the
    // range check before the array is read.
    const char *const services[] = {"услуг", "услуга", "услуги", "услуги", "услуги"};
    ASSERT_TRUE(actItems >= 1 && actItems <= 4) << actItems;
    const QString actTitle = QStringLiteral("Акт № ") + act->GetStr(QStringLiteral("PREFIX")) +
                             act->GetStr(QStringLiteral("NUM")) + act->GetStr(QStringLiteral("POSTFIX")) +
                             QStringLiteral(" от ");
    // Starts with "копеек", so it fits totals whose kopecks take that form, such as 00 or 50; a
    // total ending in 21 kopecks would print "копейка".
    const QString inWordsVat = QStringLiteral(" копеек, в т.ч. НДС 20% - ");
    // A form to print and what to look for in it. A DocType of -1 leaves the record's type as
    // loaded; the lists with defaults can be left out of a row.
    struct TCase {
        const char *Form;
        TBlankMode Mode;
        TkvtDataRecord *Doc;
        int DocType;
        QStringList Fields;
        // Texts the PDF holds and texts it must not hold, blanks squeezed.
        QStringList Texts = {};
        QStringList Absent = {};
        // The start of a printed object's text, blanks as they are.
        QString ObjectStart = {};
    };
    // The mode names do not follow the record names: the BK_DOCS_3_NAK waybill prints in
    // bmINVOICE, and the BK_DOCS_4_FAC transfer document in bmWAYBILL. The bill and the transfer
    // record each appear twice, with types 1 and 2.
    const TCase cases[] = {
        {"bill",
         TBlankMode::bmBILL,
         bill,
         1,
         billFields + Names({"OUR_ACCOUNTANT"}),
         {inWordsVat},
         {QStringLiteral(" , ")}},
        {"bill-contract", TBlankMode::bmBILL, bill, 2,
         billFields + Names({"RECIPIENT_F2_ADDRESS", "RECIPIENT_F9_OGRN", "CONTRACTOR_F2_ADDRESS", "CONTRACTOR_F4_KPP",
                             "CONTRACTOR_F5_RA_SCHET", "CONTRACTOR_F7_BIK", "CONTRACTOR_F8_BANK"})},
        {"act",
         TBlankMode::bmACT,
         act,
         -1,
         Names({"PREFIX", "PERFORMER_F2_REQ", "CONTRACTOR_F2_REQ"}),
         {QStringLiteral("Всего оказано %1 %2 на сумму:").arg(actItems).arg(QString::fromUtf8(services[actItems])),
          QStringLiteral("НДС 20%: ") + Money(act->GetFloat(QStringLiteral("VAT_SUM"))), inWordsVat},
         {QStringLiteral(" , ")},
         actTitle},
        {"waybill", TBlankMode::bmINVOICE, waybill, -1,
         Names({"PREFIX", "SHIPPER_F3_COMM", "RECIPIENT_F3_COMM", "VENDOR_F3_COMM", "PAYER_F3_COMM", "BASED_ON",
                "ACCOUNTANT"})},
        {"tax invoice", TBlankMode::bmWAYBILL, transfer, 1, invoiceFields + Names({"SHIPPER_F3_DOCUMENT"})},
        {"transfer document", TBlankMode::bmWAYBILL, transfer, 2,
         Names({"PREFIX", "OUR_COMPANY_NAME", "OUR_COMPANY_ADDRESS_JUR", "OUR_COMPANY_INN", "OUR_COMPANY_KPP",
                "SHIPPER_F1_NAME", "BUYER_F1_NAME", "BUYER_F2_ADRESS", "BUYER_F3_INN", "OUR_DIRECTOR",
                "OUR_DIRECTOR_FUNC", "OUR_ACCOUNTANT"})},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Form);
        // The two cases on one record differ only by this type, so it is set anew for each before
        // the report is built.
        if (c.DocType > 0)
            SetDocType(c.Doc, c.DocType);
        FWindow->fMODE = c.Mode;
        FWindow->RebuildReport();
        ASSERT_NE(FWindow->cReport(), nullptr);
        const QString text = WindowPdfText(*FWindow);
        for (const QString &field : c.Fields) {
            const QString value = Squeezed(c.Doc->GetField(field).AsString());
            // Any text contains an empty string, so without this check a field with no demo value
            // would pass the next one unnoticed.
            EXPECT_FALSE(value.isEmpty()) << qPrintable(field) << ": the demo document has no value";
            EXPECT_TRUE(text.contains(value)) << qPrintable(field) << " = " << qPrintable(value) << "\n" << qPrintable(text);
        }
        for (const QString &expected : c.Texts)
            EXPECT_TRUE(text.contains(Squeezed(expected))) << qPrintable(expected) << "\n" << qPrintable(text);
        // Absent texts are compared unsqueezed on purpose: squeezing " , " would leave a bare
        // comma, which ordinary text contains.
        for (const QString &absent : c.Absent)
            EXPECT_FALSE(text.contains(absent)) << qPrintable(absent) << "\n" << qPrintable(text);
        // The title is sought in the page objects because the PDF text is already squeezed: two
        // blanks after "№" would look like one there.
        if (!c.ObjectStart.isEmpty()) {
            const QStringList objects = PageTexts(FWindow->cReport()->PreparedPages());
            EXPECT_TRUE(std::any_of(objects.begin(), objects.end(),
                                    [&](const QString &t) { return t.startsWith(c.ObjectStart); }))
                << qPrintable(c.ObjectStart) << "\n"
                << qPrintable(objects.join(u'|'));
        }
    }
}

// "Расширенный +" of a demo order with a laminated brochure: each component prints its own
// share of print and material and its own works' sum, and a work line its own price.
TEST_F(PrintFormsDemoTest, TheExtendedOrderBlankGivesEachComponentItsOwnFigures)
{
    if (IsSkipped())
        return;
    // Takes an item with at least two components, one of them with a post-press work. With a
    // single component, its share and the item's whole cost would be the same figure, and the test
    // could not tell them apart.
    const qint64 itemID = Scalar(
        QStringLiteral("SELECT FIRST 1 p.ID FROM WO_PRODUCTION p JOIN WO_PRODUCTION_COMP c ON c.PARENT_ID = p.ID "
                       "JOIN WO_PRODUCTION_COMP_POSTP w ON w.PARENT_ID = c.ID "
                       "WHERE (SELECT COUNT(*) FROM WO_PRODUCTION_COMP k WHERE k.PARENT_ID = p.ID) > 1 ORDER BY p.ID"));
    ASSERT_GT(itemID, 0) << "the demo shop has an item of several components with a post-press work";
    const qint64 orderID = Scalar(QStringLiteral("SELECT PARENT_ID FROM WO_PRODUCTION WHERE ID = %1").arg(itemID));
    // Stands in for the orders section and hands the window lists filled by this test. Grid is
    // declared after Orders because it is built on that list's address. The interface's methods
    // are const but return non-const pointers, hence the casts; a role not listed yields null.
    struct TOrderSource : IBlanksSource {
        TkvtDataList Orders, Items, Components, Prepress, Postpress;
        ModelTest::TTestGrid Grid{&Orders};
        TkvtVTAdapter *BlanksOrderAdapter() const override { return const_cast<TkvtVTAdapter *>(&Grid.Adapter); }
        TkvtDataList *BlanksList(TBlanksListRole ARole) const override
        {
            switch (ARole) {
            case TBlanksListRole::blrOrders: return const_cast<TkvtDataList *>(&Orders);
            case TBlanksListRole::blrItems: return const_cast<TkvtDataList *>(&Items);
            case TBlanksListRole::blrComponents: return const_cast<TkvtDataList *>(&Components);
            case TBlanksListRole::blrPrepress: return const_cast<TkvtDataList *>(&Prepress);
            case TBlanksListRole::blrPostpress: return const_cast<TkvtDataList *>(&Postpress);
            default: return nullptr;
            }
        }
        qint64 BlanksCurOrderID() const override
        {
            // -1 stands for no order while the list is empty, so item 0 is not read too early.
            return Orders.Count() ? Orders.GetItem(0)->GetInt64(QStringLiteral("ID")) : -1;
        }
    } source;
    // Prepress and post-press rows hang on components, not on the item, so their queries take this
    // subquery as the set of parents.
    const QString comps = QStringLiteral("SELECT ID FROM WO_PRODUCTION_COMP WHERE PARENT_ID = %1").arg(itemID);
    const std::pair<TkvtDataList *, QString> loads[] = {
        {&source.Orders, QStringLiteral("SELECT * FROM WO_ORDERS WHERE ID = %1").arg(orderID)},
        {&source.Items, QStringLiteral("SELECT * FROM WO_PRODUCTION WHERE ID = %1").arg(itemID)},
        {&source.Components,
         QStringLiteral("SELECT * FROM WO_PRODUCTION_COMP WHERE PARENT_ID = %1 ORDER BY ID").arg(itemID)},
        {&source.Prepress, QStringLiteral("SELECT * FROM WO_PRODUCTION_COMP_PREPR WHERE PARENT_ID IN (%1)").arg(comps)},
        {&source.Postpress,
         QStringLiteral("SELECT * FROM WO_PRODUCTION_COMP_POSTP WHERE PARENT_ID IN (%1)").arg(comps)},
    };
    for (const auto &[list, sql] : loads)
        FDMA->LoadSmallDatalist(list, sql);
    ASSERT_TRUE(ThreadingTest::PumpMainUntil([&] {
        for (const auto &[list, sql] : loads)
            if (!list->IsLoaded())
                return false;
        return true;
    }));
    ASSERT_EQ(source.Orders.Count(), 1);
    // The blank prints the grid's current order, so the single loaded row is selected before the
    // report is built.
    source.Grid.Adapter.SelectRecord(source.Orders.GetItem(0));
    gPrimary.P = 2;
    // The resolver gives out the address of a local object, so the report is built and read within
    // this test body.
    FWindow->SetSourceResolver([&] { return &source; });
    FWindow->fMODE = TBlankMode::bmORDER_FORM;
    // The button at index 4 selects the extended layout named above; RebuildReport has to come
    // after it and after the mode.
    FWindow->sbuBL_MODE[4]->SetDown(true);
    FWindow->RebuildReport();
    ASSERT_NE(FWindow->cReport(), nullptr);
    ReportTest::TPdfFile pdf(FWindow->cReport()->PreparedPages());
    const QString text = WholeText(pdf);

    const TkvtDataRecord *item = source.Items.GetItem(0);
    double componentsCost = 0;
    for (int i = 0; i < source.Components.Count(); ++i) {
        const TkvtDataRecord *comp = source.Components.GetItem(i);
        SCOPED_TRACE(comp->GetStr(QStringLiteral("NAME")).toStdString());
        // Adds up the component's four parts: print, material, prepress and post-press. The total
        // is compared with the item's cost after the loop.
        componentsCost += comp->GetFloat(QStringLiteral("RET_PRINT_COST")) + comp->GetFloat(QStringLiteral("RET_MAT_COST")) +
                          comp->GetFloat(QStringLiteral("RET_PREPR_COST")) + comp->GetFloat(QStringLiteral("RET_POSTP_COST"));
        // The post-press sum is worked out again from the component's own rows, found by
        // PARENT_ID, and checked against the stored figure to within half a kopeck.
        double works = 0;
        for (const TkvtDataRecord *w :
             source.Postpress.FindAllByField(QStringLiteral("PARENT_ID"), comp->GetInt64(QStringLiteral("ID"))))
            works += w->GetFloat(QStringLiteral("RET_COST"));
        EXPECT_NEAR(comp->GetFloat(QStringLiteral("RET_POSTP_COST")), works, 0.005)
            << "a component's post-press is its works'";
        // The printed figure is compared with the recomputed sum, and both amounts are sought as
        // one string, so another component's post-press next to this print cost does not match.
        EXPECT_TRUE(text.contains(QStringLiteral("Печать: ") + Money(comp->GetFloat(QStringLiteral("RET_PRINT_COST"))) +
                                  QStringLiteral(" ПостПресс: ") + Money(works)))
            << qPrintable(text);
    }
    // If two components each carried the item's full 1000, the sum would be 2000 and fail here.
    // The tolerance is wider than for one component because several rounded amounts are added.
    EXPECT_NEAR(componentsCost, item->GetFloat(QStringLiteral("RET_TOTAL_COST_ORIG")), 0.05)
        << "the components share the item's cost, not repeat it";
    // Without a row the loop below would check nothing and still pass.
    ASSERT_GT(source.Postpress.Count(), 0);
    for (int i = 0; i < source.Postpress.Count(); ++i) {
        const TkvtDataRecord *w = source.Postpress.GetItem(i);
        const double price = w->GetFloat(QStringLiteral("RET_PRICE")), sum = w->GetFloat(QStringLiteral("RET_COST"));
        EXPECT_GT(price, 0);
        EXPECT_NEAR(price * w->GetFloat(QStringLiteral("QUANTITY")), sum, 0.005);
        // Price and sum are sought side by side, which ties the price to its own line: a price of
        // 10 with a sum of 50 must print as neighbours, not merely somewhere on the page.
        EXPECT_TRUE(text.contains(Money(price) + u' ' + Money(sum))) << qPrintable(text);
    }
}

// The bill's title carries the legal entity's prefix for bills before the number.
TEST_F(PrintFormsDemoTest, ABillIsNumberedWithItsLegalEntitysPrefix)
{
    if (IsSkipped())
        return;
    TkvtDataRecord *bill = Select(FDocs->Bills.Adapter, DMM->kvtBK_DOCS_1_SCH, QStringLiteral("ID"), FullyDocumentedBill());
    ASSERT_NE(bill, nullptr);
    // Read from the legal entity's row, not from the bill, so the test follows the link through
    // OUR_COMPANY_ID.
    const QString prefix = Rows(QStringLiteral("SELECT PREFIX_INVOICE FROM HB_OUR_COMPANIES WHERE ID = %1")
                                    .arg(bill->GetInt64(QStringLiteral("OUR_COMPANY_ID"))))
                               .At(0)
                               .At(0)
                               .AsString();
    // The title below spells this prefix out, so the test stops here if the demo data holds
    // another one.
    ASSERT_EQ(prefix, u"СЧ-");
    SetDocType(bill, 1);
    FWindow->fMODE = TBlankMode::bmBILL;
    FWindow->RebuildReport();
    ReportTest::TPdfFile pdf(FWindow->cReport()->PreparedPages());
    // With number 15 the text must hold "Счет № СЧ-15 от": the prefix touches the number and
    // nothing stands between the number and "от".
    EXPECT_TRUE(WholeText(pdf).contains(QStringLiteral("Счет № СЧ-%1 от").arg(bill->GetStr(QStringLiteral("NUM")))))
        << qPrintable(WholeText(pdf));
}

// The demo documents name the order's customer, as documents made in the program do.
TEST_F(PrintFormsDemoTest, DemoDocumentsNameTheOrdersCustomer)
{
    if (IsSkipped())
        return;
    // Bill is the SQL expression that leads from a document row d to its bill: the row's own ID
    // for bills, PARENT_ID for the other three tables.
    struct TCase {
        const char *Table;
        const char *NameField;
        const char *Bill;
    };
    const TCase cases[] = {{"BK_DOCS_1_SCH", "CONTRACTOR_F1_NAME", "d.ID"},
                           {"BK_DOCS_2_ACT", "CONTRACTOR_F1_NAME", "d.PARENT_ID"},
                           {"BK_DOCS_3_NAK", "PAYER_F1_NAME", "d.PARENT_ID"},
                           {"BK_DOCS_4_FAC", "BUYER_F1_NAME", "d.PARENT_ID"}};
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Table);
        // Follows document, bill, order and customer with inner joins, so a document with a broken
        // link drops out of both counts below.
        const QString from = QStringLiteral(" FROM %1 d JOIN BK_DOCS_1_SCH b ON b.ID = %2 JOIN WO_ORDERS o ON o.ID = b.ORDER_ID "
                                            "JOIN HB_CUSTOMERS c ON c.ID = o.CUSTOMER_ID")
                                 .arg(QLatin1String(c.Table), QLatin1String(c.Bill));
        // Needed because the next check expects a count of zero, which an empty join would give as
        // well.
        EXPECT_GT(Scalar(QStringLiteral("SELECT COUNT(*)") + from), 0);
        // IS DISTINCT FROM also counts a name that is NULL on one side; with <> the comparison
        // would be NULL and the row would be left out.
        EXPECT_EQ(Scalar(QStringLiteral("SELECT COUNT(*)") + from +
                         QStringLiteral(" WHERE d.%1 IS DISTINCT FROM c.ORG_NAME").arg(QLatin1String(c.NameField))),
                  0);
    }
}

// A demo label prints its order's content, customer and delivery type.
TEST_F(PrintFormsDemoTest, ALabelPrintsItsOrdersContentCustomerAndDelivery)
{
    if (IsSkipped())
        return;
    // The user is taken from the first label not deleted and set as the current one, so that the
    // list, waited for below, has labels to show.
    const qint64 user = Scalar(QStringLiteral("SELECT FIRST 1 PARENT_USER_ID FROM WO_LABELS WHERE DELETED = FALSE ORDER BY ID"));
    ASSERT_GT(user, 0) << "the demo shop has labels";
    DMM->USER_ID = user;
    gPrimary.P = 2;
    gPrimary.LabelsPrinter = 1;
    gPrimary.LabelsFormat = 3;
    FWindow->fMODE = TBlankMode::bmLABELS;
    FWindow->RebuildReport();
    // The labels and their pages arrive after RebuildReport returns, so the wait covers both. The
    // report pointer is tested before its pages are read, since it may still be null while the
    // loop is pumped.
    ASSERT_TRUE(ThreadingTest::PumpMainUntil([&] {
        return DMM->kvtWO_LABELS->IsLoaded() && DMM->kvtWO_LABELS->Count() > 0 && FWindow->cReport() &&
               !FWindow->cReport()->PreparedPages().Pages.empty();
    }));
    const TkvtDataRecord *label = DMM->kvtWO_LABELS->GetItem(0);
    const QString text = WindowPdfText(*FWindow);
    EXPECT_TRUE(text.contains(QStringLiteral("№ ") + label->GetStr(QStringLiteral("ORDER_ID")))) << qPrintable(text);
    for (const char *field : {"RCONTENT_LKP", "RORG_SHORT_NAME", "RDELIVERY_TYPE"}) {
        const QString value = Squeezed(label->GetStr(QLatin1String(field)));
        EXPECT_FALSE(value.isEmpty()) << field << ": the demo label has no value";
        // Only the first 20 characters are required, so a longer value that the label cuts after
        // them still passes.
        EXPECT_TRUE(text.contains(value.left(20))) << field << " = " << qPrintable(value) << "\n" << qPrintable(text);
    }
    EXPECT_TRUE(text.contains(QStringLiteral("Выдать ") + Rtl::FormatDateTime(QStringLiteral("dd.mm.yy"), label->GetDateTime(QStringLiteral("RDELIVERY_DATI")))))
        << qPrintable(text);
}

// The audit's orders journal prints every order's number, status, customer, manager, warehouse,
// items and contact with the contact's phone and e-mail.
TEST_F(PrintFormsDemoTest, TheOrdersJournalFormPrintsEachOrdersFields)
{
    if (IsSkipped())
        return;
    // The journal is loaded by the test and waited for before the window builds the form, so the
    // report can be read right after RebuildReport, without the second wait the labels need.
    FDMA->LoadSmallDatalist(
        DMM->kvtAU_ORDERS,
        QStringLiteral("SELECT * FROM PRC_GET_AU_ORDERS(1, 4, NULL, NULL, NULL, NULL, NULL, NULL, NULL, "
                       "NULL, NULL, NULL)"));
    ASSERT_TRUE(ThreadingTest::PumpMainUntil([&] { return DMM->kvtAU_ORDERS->IsLoaded(); }));
    ASSERT_EQ(DMM->kvtAU_ORDERS->Count(), 4);
    gPrimary.P = 10;
    FWindow->fMODE = TBlankMode::bmORDERS_REP_1;
    FWindow->RebuildReport();
    ASSERT_NE(FWindow->cReport(), nullptr);
    const QString text = WindowPdfText(*FWindow);
    // Counts the values really compared. Empty ones are skipped, as an order may lack some of
    // them, and the check after the loop keeps the test from passing on mostly empty rows: four
    // orders with eight fields give 32 at most, and more than 20 must be filled.
    int filled = 0;
    for (int i = 0; i < DMM->kvtAU_ORDERS->Count(); ++i) {
        const TkvtDataRecord *order = DMM->kvtAU_ORDERS->GetItem(i);
        SCOPED_TRACE(order->GetStr(QStringLiteral("ORDER_SHORT")).toStdString());
        for (const char *field : {"ORDER_SHORT", "STATUS_LKP", "CUSTOMER_LKP", "MANAGER_LKP", "WAREHOUSE_LKP",
                                  "CONTACT_LKP", "CONTACT_PHONE_LKP", "CONTACT_EMAIL_LKP"}) {
            const QString value = Squeezed(order->GetStr(QLatin1String(field)));
            if (value.isEmpty())
                continue;
            ++filled;
            EXPECT_TRUE(text.contains(value)) << field << " = " << qPrintable(value) << "\n" << qPrintable(text);
        }
        // The loop above skips empty values, so a missing phone would go unnoticed there; here
        // each order must have one.
        EXPECT_FALSE(order->GetStr(QStringLiteral("CONTACT_PHONE_LKP")).isEmpty()) << "the demo contacts have phones";
        EXPECT_TRUE(text.contains(Money(order->GetFloat(QStringLiteral("RETAIL_SUM"))))) << qPrintable(text);
    }
    EXPECT_GT(filled, 20);
}

// The payment code decodes to the bill's payee, bank and payer, field by field.
TEST_F(PrintFormsDemoTest, TheBillsPaymentCodeCarriesItsRequisites)
{
    if (IsSkipped())
        return;
    TkvtDataRecord *bill = Select(FDocs->Bills.Adapter, DMM->kvtBK_DOCS_1_SCH, QStringLiteral("ID"), FullyDocumentedBill());
    ASSERT_NE(bill, nullptr);
    SetDocType(bill, 1);
    FWindow->fMODE = TBlankMode::bmBILL;
    FWindow->RebuildReport();
    ReportTest::TPdfFile pdf(FWindow->cReport()->PreparedPages());
    // Stays empty unless the decoder reports an exit code, and an empty optional is not equal to
    // 0, so a tool that did not run fails the assertion as well.
    std::optional<int> code;
    QString errors;
    const QByteArray raw = ReportTest::FirstPageSymbols(pdf, code, errors);
    ASSERT_EQ(code, 0) << qPrintable(errors);
    const QString expectedPayload = PaymentQrText(*bill);
    // Compared as bytes in Windows-1251, the encoding the code carries, so a wrong encoding fails
    // even where the letters would read the same.
    EXPECT_EQ(raw, Xml::ToWindows1251(expectedPayload).Bytes);
    ASSERT_TRUE(expectedPayload.startsWith(QLatin1String("ST00011|"))) << qPrintable(expectedPayload);
    QMap<QString, QString> decoded;
    // Skips the eight characters of the header checked above, then splits the rest at "|". Each
    // part is cut at its first "=", so a later "=" stays in the value.
    for (const QString &part : expectedPayload.mid(8).split(u'|')) {
        const qsizetype eq = part.indexOf(u'=');
        decoded.insert(part.left(eq), part.mid(eq + 1));
    }
    // Pairs each key of the payment code with the bill's field it must repeat. The payee's details
    // come from the RECIPIENT fields, the payer's name and address from the CONTRACTOR ones.
    const std::pair<const char *, const char *> fields[] = {
        {"Name", "RECIPIENT_F1_NAME"},        {"PersonalAcc", "RECIPIENT_F5_RA_SCHET"}, {"BankName", "RECIPIENT_F8_BANK"},
        {"BIC", "RECIPIENT_F7_BIK"},          {"CorrespAcc", "RECIPIENT_F6_KO_SCHET"},  {"KPP", "RECIPIENT_F4_KPP"},
        {"PayeeINN", "RECIPIENT_F3_INN"},     {"LastName", "CONTRACTOR_F1_NAME"},       {"PayerAddress", "CONTRACTOR_F2_ADDRESS"},
    };
    for (const auto &[name, field] : fields) {
        const QString expected = bill->GetStr(QLatin1String(field));
        // A key missing from the map reads as an empty string and would equal an empty field, so
        // the field has to be filled for the comparison to mean anything.
        EXPECT_FALSE(expected.isEmpty()) << field;
        EXPECT_EQ(decoded.value(QLatin1String(name)), expected) << name;
    }
}

} // namespace
