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

#include "Platform/Report/Report.Preview.h"
#include "Platform/Rtl/Rtl.DateTime.h"
#include "Platform/Xml/Xml.CodePage.h"

#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

QString Squeezed(const QString &AText) { return AText.simplified(); }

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
    return Squeezed(ReportTest::RunTool(QStringLiteral("pdftotext"), {QStringLiteral("-raw"), APdf.Path(), QStringLiteral("-")}));
}

class PrintFormsDemoTest : public ModelTest::TDMAPollingTest {
protected:
    void SetUp() override
    {
        ModelTest::TDMAPollingTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        const std::pair<TkvtDataList *, const char *> handbooks[] = {
            {DMM->kvtHB_OUR_COMPANIES, "SELECT * FROM HB_OUR_COMPANIES"},
            {DMM->kvtHB_CUSTOMERS, "SELECT * FROM HB_CUSTOMERS"},
            {DMM->kvtHB_ST_VAT_VALUES, "SELECT * FROM HB_ST_VAT_VALUES"},
            {DMM->kvtHB_USERS, "SELECT * FROM HB_USERS"},
        };
        for (const auto &[list, sql] : handbooks)
            FDMA->LoadSmallDatalist(list, QLatin1String(sql));
        FDocs = std::make_unique<ModelTest::TTestDocsGrids>();
        gSections.FrDOCS = FDocs.get();
        FDMA->LoadAllBkDocsBundle(false);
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
        FWindow.reset();
        FDocs.reset();
        ModelTest::TDMAPollingTest::TearDown();
    }

    // The first demo bill whose order has an act, a waybill and a transfer document too.
    qint64 FullyDocumentedBill()
    {
        return Scalar(QStringLiteral(
            "SELECT FIRST 1 b.ID FROM BK_DOCS_1_SCH b WHERE EXISTS (SELECT 1 FROM BK_DOCS_2_ACT a WHERE a.PARENT_ID = b.ID) "
            "AND EXISTS (SELECT 1 FROM BK_DOCS_3_NAK n WHERE n.PARENT_ID = b.ID) "
            "AND EXISTS (SELECT 1 FROM BK_DOCS_4_FAC f WHERE f.PARENT_ID = b.ID) ORDER BY b.ID"));
    }
    static TkvtDataRecord *Select(TkvtVTAdapter &AGrid, TkvtDataList *AList, const QString &AField, qint64 AValue)
    {
        TkvtDataRecord *record = AList->FindByField(AField, TFieldValue(AValue));
        if (record)
            AGrid.SelectRecord(record);
        return record;
    }
    static void SetDocType(TkvtDataRecord *ADoc, int AType)
    {
        ADoc->SetFieldSilent(QStringLiteral("INT_DOC_TYPE_ID"), TFieldValue(qint64(AType)));
    }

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
    TkvtDataRecord *bill = Select(FDocs->Bills.Adapter, DMM->kvtBK_DOCS_1_SCH, QStringLiteral("ID"), billID);
    TkvtDataRecord *act = Select(FDocs->Acts.Adapter, DMM->kvtBK_DOCS_2_ACT, QStringLiteral("PARENT_ID"), billID);
    TkvtDataRecord *waybill = Select(FDocs->Waybills.Adapter, DMM->kvtBK_DOCS_3_NAK, QStringLiteral("PARENT_ID"), billID);
    TkvtDataRecord *transfer = Select(FDocs->Upds.Adapter, DMM->kvtBK_DOCS_4_FAC, QStringLiteral("PARENT_ID"), billID);
    ASSERT_TRUE(bill && act && waybill && transfer);

    const QStringList billFields = Names({"PREFIX",           "RECIPIENT_F1_NAME",     "RECIPIENT_F3_INN",      "RECIPIENT_F4_KPP",
                                    "RECIPIENT_F5_RA_SCHET", "RECIPIENT_F6_KO_SCHET", "RECIPIENT_F7_BIK", "RECIPIENT_F8_BANK",
                                    "CONTRACTOR_F1_NAME", "CONTRACTOR_F3_INN",    "OUR_DIRECTOR"});
    const QStringList invoiceFields = Names({"PREFIX",         "SELLER_F1_NAME", "SELLER_F2_ADRESS", "SELLER_F3_INN",
                                       "SELLER_F4_KPP",  "SHIPPER_F1_NAME", "RECIPIENT_F1_NAME", "BUYER_F1_NAME",
                                       "BUYER_F2_ADRESS", "BUYER_F3_INN",  "BUYER_F4_KPP",     "OUR_DIRECTOR",
                                       "OUR_ACCOUNTANT"});
    struct TCase {
        const char *Form;
        TBlankMode Mode;
        TkvtDataRecord *Doc;
        int DocType;
        QStringList Fields;
    };
    const TCase cases[] = {
        {"bill", TBlankMode::bmBILL, bill, 1, billFields + Names({"OUR_ACCOUNTANT"})},
        {"bill-contract", TBlankMode::bmBILL, bill, 2,
         billFields + Names({"RECIPIENT_F2_ADDRESS", "RECIPIENT_F9_OGRN", "CONTRACTOR_F2_ADDRESS", "CONTRACTOR_F4_KPP",
                                  "CONTRACTOR_F5_RA_SCHET", "CONTRACTOR_F7_BIK", "CONTRACTOR_F8_BANK"})},
        {"act", TBlankMode::bmACT, act, -1, Names({"PREFIX", "PERFORMER_F2_REQ", "CONTRACTOR_F2_REQ"})},
        {"waybill", TBlankMode::bmINVOICE, waybill, -1,
         Names({"PREFIX", "SHIPPER_F3_COMM", "RECIPIENT_F3_COMM", "VENDOR_F3_COMM", "PAYER_F3_COMM", "BASED_ON", "ACCOUNTANT"})},
        {"tax invoice", TBlankMode::bmWAYBILL, transfer, 1, invoiceFields + Names({"SHIPPER_F3_DOCUMENT"})},
        {"transfer document", TBlankMode::bmWAYBILL, transfer, 2,
         Names({"PREFIX", "OUR_COMPANY_NAME", "OUR_COMPANY_ADDRESS_JUR", "OUR_COMPANY_INN", "OUR_COMPANY_KPP", "SHIPPER_F1_NAME",
          "BUYER_F1_NAME", "BUYER_F2_ADRESS", "BUYER_F3_INN", "OUR_DIRECTOR", "OUR_DIRECTOR_FUNC", "OUR_ACCOUNTANT"})},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Form);
        if (c.DocType > 0)
            SetDocType(c.Doc, c.DocType);
        FWindow->fMODE = c.Mode;
        FWindow->RebuildReport();
        ASSERT_NE(FWindow->cReport(), nullptr);
        ReportTest::TPdfFile pdf(FWindow->cReport()->PreparedPages());
        const QString text = WholeText(pdf);
        for (const QString &field : c.Fields) {
            const QString value = Squeezed(c.Doc->GetField(field).AsString());
            EXPECT_FALSE(value.isEmpty()) << qPrintable(field) << ": the demo document has no value";
            EXPECT_TRUE(text.contains(value)) << qPrintable(field) << " = " << qPrintable(value) << "\n" << qPrintable(text);
        }
    }
}

// The bill's title carries the legal entity's prefix for bills before the number.
TEST_F(PrintFormsDemoTest, ABillIsNumberedWithItsLegalEntitysPrefix)
{
    if (IsSkipped())
        return;
    TkvtDataRecord *bill = Select(FDocs->Bills.Adapter, DMM->kvtBK_DOCS_1_SCH, QStringLiteral("ID"), FullyDocumentedBill());
    ASSERT_NE(bill, nullptr);
    const QString prefix = Rows(QStringLiteral("SELECT PREFIX_INVOICE FROM HB_OUR_COMPANIES WHERE ID = %1")
                                    .arg(bill->GetInt64(QStringLiteral("OUR_COMPANY_ID"))))
                               .At(0)
                               .At(0)
                               .AsString();
    ASSERT_EQ(prefix, u"СЧ-");
    SetDocType(bill, 1);
    FWindow->fMODE = TBlankMode::bmBILL;
    FWindow->RebuildReport();
    ReportTest::TPdfFile pdf(FWindow->cReport()->PreparedPages());
    EXPECT_TRUE(WholeText(pdf).contains(QStringLiteral("Счет № СЧ-%1 от").arg(bill->GetStr(QStringLiteral("NUM")))))
        << qPrintable(WholeText(pdf));
}

// The demo documents name the order's customer, as documents made in the program do.
TEST_F(PrintFormsDemoTest, DemoDocumentsNameTheOrdersCustomer)
{
    if (IsSkipped())
        return;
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
        const QString from = QStringLiteral(" FROM %1 d JOIN BK_DOCS_1_SCH b ON b.ID = %2 JOIN WO_ORDERS o ON o.ID = b.ORDER_ID "
                                            "JOIN HB_CUSTOMERS c ON c.ID = o.CUSTOMER_ID")
                                 .arg(QLatin1String(c.Table), QLatin1String(c.Bill));
        EXPECT_GT(Scalar(QStringLiteral("SELECT COUNT(*)") + from), 0);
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
    const qint64 user = Scalar(QStringLiteral("SELECT FIRST 1 PARENT_USER_ID FROM WO_LABELS WHERE DELETED = FALSE ORDER BY ID"));
    ASSERT_GT(user, 0) << "the demo shop has labels";
    DMM->USER_ID = user;
    gPrimary.P = 2;
    gPrimary.LabelsPrinter = 1;
    gPrimary.LabelsFormat = 3;
    FWindow->fMODE = TBlankMode::bmLABELS;
    FWindow->RebuildReport();
    ASSERT_TRUE(ThreadingTest::PumpMainUntil([&] {
        return DMM->kvtWO_LABELS->IsLoaded() && DMM->kvtWO_LABELS->Count() > 0 && FWindow->cReport() &&
               !FWindow->cReport()->PreparedPages().Pages.empty();
    }));
    const TkvtDataRecord *label = DMM->kvtWO_LABELS->GetItem(0);
    ReportTest::TPdfFile pdf(FWindow->cReport()->PreparedPages());
    const QString text = WholeText(pdf);
    for (const char *field : {"RCONTENT_LKP", "RORG_SHORT_NAME", "RDELIVERY_TYPE"}) {
        const QString value = Squeezed(label->GetStr(QLatin1String(field)));
        EXPECT_FALSE(value.isEmpty()) << field << ": the demo label has no value";
        EXPECT_TRUE(text.contains(value.left(20))) << field << " = " << qPrintable(value) << "\n" << qPrintable(text);
    }
    EXPECT_TRUE(text.contains(QStringLiteral("Выдать ") + Rtl::FormatDateTime(QStringLiteral("dd.mm.yy"), label->GetDateTime(QStringLiteral("RDELIVERY_DATI")))))
        << qPrintable(text);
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
    ReportTest::RunTool(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("300"), QStringLiteral("-png"),
                                                     QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"),
                                                     QStringLiteral("1"), pdf.Path(), pdf.Folder() + QStringLiteral("/page")});
    QString png = pdf.Folder() + QStringLiteral("/page-1.png");
    if (!QFile::exists(png))
        png = pdf.Folder() + QStringLiteral("/page-01.png");
    QByteArray raw;
    QString errors;
    ASSERT_EQ(TestSupport::RunToEnd(QStringLiteral("zbarimg"),
                                    {QStringLiteral("-q"), QStringLiteral("--raw"), QStringLiteral("-Sbinary"), png}, 60000, raw,
                                    errors),
              0)
        << qPrintable(errors);
    if (raw.endsWith('\n'))
        raw.chop(1);
    const QString expectedPayload = PaymentQrText(*bill);
    EXPECT_EQ(raw, Xml::ToWindows1251(expectedPayload).Bytes);
    ASSERT_TRUE(expectedPayload.startsWith(QLatin1String("ST00011|"))) << qPrintable(expectedPayload);
    QMap<QString, QString> decoded;
    for (const QString &part : expectedPayload.mid(8).split(u'|')) {
        const qsizetype eq = part.indexOf(u'=');
        decoded.insert(part.left(eq), part.mid(eq + 1));
    }
    const std::pair<const char *, const char *> fields[] = {
        {"Name", "RECIPIENT_F1_NAME"},        {"PersonalAcc", "RECIPIENT_F5_RA_SCHET"}, {"BankName", "RECIPIENT_F8_BANK"},
        {"BIC", "RECIPIENT_F7_BIK"},          {"CorrespAcc", "RECIPIENT_F6_KO_SCHET"},  {"KPP", "RECIPIENT_F4_KPP"},
        {"PayeeINN", "RECIPIENT_F3_INN"},     {"LastName", "CONTRACTOR_F1_NAME"},       {"PayerAddress", "CONTRACTOR_F2_ADDRESS"},
    };
    for (const auto &[name, field] : fields) {
        const QString expected = bill->GetStr(QLatin1String(field));
        EXPECT_FALSE(expected.isEmpty()) << field;
        EXPECT_EQ(decoded.value(QLatin1String(name)), expected) << name;
    }
}

} // namespace
