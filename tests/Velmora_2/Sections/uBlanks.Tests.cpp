/*
 * Checks the print-forms window from data to paper: rows go into the lists and grids it reads,
 * RebuildReport fills the form for the mode in fMODE, and the prepared pages are read back as PDF
 * text, page sizes, QR symbols or pictures. The text helpers are tested alone, then the window on
 * hand-filled lists, then labels and demo documents through the data server. The fixtures hang
 * their objects on process globals (DMM, gPrimary, gSections, gShell), so SetUp and TearDown keep
 * a strict order. Where a form prints one document, its record must be selected before the
 * rebuild.
 */
#include "Velmora_2/Sections/uBlanks.h"

#include "tests/Platform/Report/ReportTestSupport.h"
#include "tests/Platform/Threading/Threading.TestSupport.h"
#include "tests/Velmora_2/Model/DMAServerSupport.h"
#include "tests/Velmora_2/Model/TestOrderTab.h"

#include "Velmora_2/Model/uaShellServices.h"
#include "Velmora_2/Model/umDMM.Resources.h"
#include "Velmora_2/Model/umDMM.h"
#include "Velmora_2/Orders/uORDER.h"
#include "Velmora_2/Sections/BuchUtils.h"

#include "TovrinUtils/Components/kvtClient/kvtExceptionHandler.h"
#include "TovrinUtils/Components/kvtControls/kvtSpeedButton.h"
#include "TovrinUtils/Components/kvtControls/kvtToast.h"
#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/Report/Report.Preview.h"
#include "Platform/Report/Report.Template.h"
#include "Platform/Rtl/Rtl.DateTime.h"
#include "Platform/Rtl/Rtl.FloatFormat.h"
#include "Platform/Threading/Threading.MainQueue.h"
#include "Platform/TreeGrid/TreeGrid.h"
#include "Platform/Xml/Xml.CodePage.h"

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QKeyEvent>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QRegularExpression>
#include <QWheelEvent>

#include <gtest/gtest.h>

using ReportTest::TPdfFile;
using Rtl::TVariant;

namespace {

// The time part is zero, which is why the marker test expects "00:00" after its date.
Rtl::TDateTime Day(int AYear, int AMonth, int ADay) { return Rtl::EncodeDate(AYear, AMonth, ADay); }

// A list with one row per entry of AValues, all with the fields AFields.
void Fill(TkvtDataList *AList, const QStringList &AFields, const QList<QList<TVariant>> &ARows)
{
    // Values are matched to field names by position. Rows are appended, so a second Fill on the
    // same list keeps the earlier rows, and its field list may differ from the first.
    for (const auto &row : ARows)
        AList->Add(AFields, row);
}

// The order tab as the print forms see it.
class TFakeSource : public IBlanksSource {
public:
    // The grid is bound to the address of Orders. Orders is declared before Grid, so it is already
    // constructed when the grid takes it.
    TFakeSource() : Grid(&Orders) {}
    // The interface's getters are const but return objects that the caller may change, hence the
    // casts.
    TkvtVTAdapter *BlanksOrderAdapter() const override { return const_cast<TkvtVTAdapter *>(&Grid.Adapter); }
    TkvtDataList *BlanksList(TBlanksListRole ARole) const override
    {
        switch (ARole) {
        case TBlanksListRole::blrOrders: return const_cast<TkvtDataList *>(&Orders);
        case TBlanksListRole::blrItems: return const_cast<TkvtDataList *>(&Items);
        case TBlanksListRole::blrComponents: return const_cast<TkvtDataList *>(&Components);
        case TBlanksListRole::blrPrepress: return const_cast<TkvtDataList *>(&Prepress);
        case TBlanksListRole::blrPostpress: return const_cast<TkvtDataList *>(&Postpress);
        case TBlanksListRole::blrTechCardMaterials: return const_cast<TkvtDataList *>(&Materials);
        }
        // Reached only with a role that has no case above.
        return nullptr;
    }
    qint64 BlanksCurOrderID() const override
    {
        // The open order is the grid's current record. Without a selection the id is -1, so a test
        // has to select the order before it builds a form.
        TkvtDataRecord *r = Grid.Adapter.CurrentRecord();
        return r ? r->GetInt64(QStringLiteral("ID")) : -1;
    }
    // Tests fill these directly; Grid shows Orders only, and the other lists are reached by role.
    TkvtDataList Orders, Items, Components, Prepress, Postpress, Materials;
    ModelTest::TTestGrid Grid;
};

// BillRow lists its values in exactly this order, so a field inserted here needs its value at the
// same place there. Extra fields can only be appended, as the export test does.
const QStringList kBillFields = {
    QStringLiteral("ID"), QStringLiteral("NUM"), QStringLiteral("CREATED"), QStringLiteral("ADDED"), QStringLiteral("ORDER_ID"),
    QStringLiteral("INT_DOC_TYPE_ID"), QStringLiteral("VAT_VALUE_ID"), QStringLiteral("VAT_NAME"), QStringLiteral("VAT_LONGNAME"),
    QStringLiteral("VAT_SUM"), QStringLiteral("RETAIL_SUM"), QStringLiteral("RECIPIENT_F1_NAME"),
    QStringLiteral("RECIPIENT_F3_INN"), QStringLiteral("RECIPIENT_F4_KPP"), QStringLiteral("RECIPIENT_F5_RA_SCHET"),
    QStringLiteral("RECIPIENT_F6_KO_SCHET"), QStringLiteral("RECIPIENT_F7_BIK"), QStringLiteral("RECIPIENT_F8_BANK"),
    QStringLiteral("CONTRACTOR_F1_NAME"), QStringLiteral("CONTRACTOR_F2_ADDRESS"), QStringLiteral("CONTRACTOR_F3_INN"),
    QStringLiteral("OUR_COMPANY_ID")};

// VAT id 0 gives the "no VAT" names and any other id the 20% ones. The parameters take the sum
// before the VAT, but the row holds VAT_SUM before RETAIL_SUM, as kBillFields does.
QList<TVariant> BillRow(qint64 AID, double ASum, int AVatID = 0, double AVatSum = 0, int AType = 1)
{
    return {AID, qint64(57), Day(2026, 3, 5), Day(2026, 3, 4), qint64(1001), qint64(AType), qint64(AVatID),
            AVatID ? QStringLiteral("20%") : QStringLiteral("Без НДС"),
            AVatID ? QStringLiteral("В т.ч. НДС 20%") : QStringLiteral("Без НДС"), AVatSum, ASum,
            QStringLiteral("ООО «Печатный двор»"), QStringLiteral("7701234567"), QStringLiteral("770101001"),
            QStringLiteral("40702810900000000001"), QStringLiteral("30101810400000000225"), QStringLiteral("044525225"),
            QStringLiteral("ПАО Сбербанк"), QStringLiteral("ИП Смирнов"), QStringLiteral("г. Москва, ул. Лесная, 5"),
            QStringLiteral("500100732259"), qint64(1)};
}

} // namespace

// ---- The texts the window computes ----

class BlanksTextTest : public ReportTest::TClientFormatTest {};

TEST_F(BlanksTextTest, PaymentQrText_FieldsInOrderSeparatorsRemovedSumInKopecks)
{
    TkvtDataList bills;
    // The second bill carries 20% VAT within its sum: 1234.56 × 20 / 120 = 205.76.
    Fill(&bills, kBillFields, {BillRow(1, 1234.50), BillRow(2, 1234.56, 7, 205.76)});
    TkvtDataRecord *plain = bills.GetItem(0);
    // A name that tries to add fields of its own.
    plain->SetField(QStringLiteral("RECIPIENT_F1_NAME"), TFieldValue(QStringLiteral("ООО Ромашка|PersonalAcc=000|Sum=1\r\n")));
    // The bar and the line break are removed from the name, so its pieces run together as "ООО
    // РомашкаPersonalAcc=000Sum=1" and remain one field. The sum 1234.50 is written in kopecks,
    // 123450, and a bill without VAT says so in its purpose.
    EXPECT_EQ(PaymentQrText(*plain),
              QStringLiteral("ST00011|Name=ООО РомашкаPersonalAcc=000Sum=1|PersonalAcc=40702810900000000001|"
                             "BankName=ПАО Сбербанк|BIC=044525225|CorrespAcc=30101810400000000225|KPP=770101001|"
                             "PayeeINN=7701234567|Purpose=Оплата по счету № 57 от 05.03.2026. НДС не облагается.|"
                             "LastName=ИП Смирнов|PayerAddress=г. Москва, ул. Лесная, 5|Sum=123450"));
    const QString vat = PaymentQrText(*bills.GetItem(1));
    // The sum stays the last field and has no decimal separator: 1234.56 becomes 123456.
    EXPECT_TRUE(vat.endsWith(QLatin1String("|Sum=123456"))) << qPrintable(vat);
    EXPECT_TRUE(vat.contains(QStringLiteral("Purpose=Оплата по счету № 57 от 05.03.2026. В т.ч. НДС 20% - 205,76 руб.|")))
        << qPrintable(vat);
}

// Each case checks the start of the text against CurrencyToWords and the rest against a literal
// tail, so the spelling of the amount itself is not repeated here.
TEST_F(BlanksTextTest, AmountInWords_VatRoundedToKopecksBeforeSplitting)
{
    struct TCase {
        const char *Name;
        double Sum;
        int VatID;
        double Vat;
        const char *Tail;
    };
    // The third case is the delicate one. 16.996 must be rounded to 17.00 before it is split into
    // roubles and kopecks; splitting first would leave 16 roubles and 99.6 kopecks, which round to
    // 100.
    const TCase cases[] = {
        {"no VAT", 1234.50, 0, 0, "50 копеек Без НДС"},
        {"VAT", 102, 7, 17, "00 копеек, в т.ч. НДС 20% - 17 руб. 00 коп. "},
        {"VAT just under a rouble", 101.98, 7, 16.996, ", в т.ч. НДС 20% - 17 руб. 00 коп. "},
        {"VAT kopecks", 100, 7, 16.67, ", в т.ч. НДС 20% - 16 руб. 67 коп. "},
    };
    for (const TCase &c : cases) {
        const QString text = AmountInWordsText(c.Sum, c.VatID, c.VatID ? QStringLiteral("20%") : QStringLiteral("Без НДС"), c.Vat);
        EXPECT_TRUE(text.startsWith(CurrencyToWords(c.Sum).trimmed())) << c.Name;
        // No blank may stand before the comma that joins the amount in words to the VAT part.
        EXPECT_FALSE(text.contains(QLatin1String(" ,"))) << c.Name << ": " << qPrintable(text);
        EXPECT_TRUE(text.endsWith(QString::fromUtf8(c.Tail))) << c.Name << ": " << qPrintable(text);
    }
}

TEST_F(BlanksTextTest, SmallTexts)
{
    // The text is put in apostrophes, and an apostrophe inside it is doubled.
    EXPECT_EQ(QuotedReportText(QStringLiteral("O'Brien")), QStringLiteral("'O''Brien'"));
    // The number is padded with zeros to six digits, 57 to 000057, and a longer one such as
    // 1234567 is kept whole. A slash at the end of the base folder is not doubled, and without a
    // number the base folder itself is returned.
    EXPECT_EQ(ExportFolder(QStringLiteral("/mnt/share/src"), QStringLiteral("57")), QStringLiteral("/mnt/share/src/000057"));
    EXPECT_EQ(ExportFolder(QStringLiteral("/mnt/share/src/"), QStringLiteral("1234567")), QStringLiteral("/mnt/share/src/1234567"));
    EXPECT_EQ(ExportFolder(QStringLiteral("/mnt/share/src"), QString()), QStringLiteral("/mnt/share/src"));
    // A single item gives a quoted one-line title. With several items the title has two lines
    // joined by CR LF and no quotes, the same split that LiteralReportText makes.
    EXPECT_EQ(MarkerTitleValue(812, 1, 1), QStringLiteral("'ЗАКАЗ 812'"));
    EXPECT_EQ(MarkerTitleValue(812, 2, 3), QStringLiteral("ЗАКАЗ 812\r\n(2 из 3)"));
    EXPECT_EQ(SellerBuyerLine(QStringLiteral("ООО А"), QStringLiteral("77"), QStringLiteral("01")), QStringLiteral("ООО А, ИНН/КПП: 77/01"));
    // Without a name the whole line is empty, even though the two numbers are given.
    EXPECT_EQ(SellerBuyerLine(QString(), QStringLiteral("77"), QStringLiteral("01")), QString());
    // The third part is a lone blank and is left out together with its comma.
    EXPECT_EQ(PartyText(QStringLiteral("ИП Б"), QStringLiteral("50"), QStringLiteral(" "), QStringLiteral("Тверь")),
              QStringLiteral("ИП Б, ИНН 50, Тверь"));

    Report::TFunctionRegistry functions;
    // The functions that the templates call by name are tested through the registry, so a missing
    // registration shows up here as well.
    RegisterBlankFunctions(functions);
    // Find's result is dereferenced without a check, so the name must be a registered one. The
    // single argument is wrapped into the argument list the functions take.
    const auto call = [&](const char *AName, const TVariant &AArg) {
        return (*functions.Find(QLatin1String(AName)))({AArg}).ToString();
    };
    EXPECT_EQ(call("COUNT_WORDS", qint64(3)), QStringLiteral("три"));
    EXPECT_EQ(call("COUNT_WORDS", qint64(20)), QStringLiteral("двадцать"));
    // 20 is still spelled out while 60 comes back as digits. Where between them the words end is
    // not fixed by this test.
    EXPECT_EQ(call("COUNT_WORDS", qint64(60)), QStringLiteral("60"));
    EXPECT_EQ(call("COUNT_WORDS_PREP", qint64(1)), QStringLiteral("одном"));
    EXPECT_EQ(call("COUNT_WORDS_PREP", qint64(2)), QStringLiteral("двух"));
    EXPECT_EQ(call("LONG_DATE", Day(2026, 3, 5)), QStringLiteral("05 марта 2026 года"));
    EXPECT_EQ(call("SUM_IN_WORDS", 2.0), CurrencyToWords(2));
    const auto services = [&](qint64 ACount) {
        return (*functions.Find(QStringLiteral("COUNT_NOUN")))(
                   {ACount, QStringLiteral("услуга"), QStringLiteral("услуги"), QStringLiteral("услуг")})
            .ToString();
    };
    // The word follows the Russian count rule: 1 and 21 take the first form, 2, 4 and 22 the
    // second, and 0 and 5 the third. 11, 12 and 111 also take the third, whatever their last
    // digit, so a rule on the last digit alone would fail.
    const std::pair<qint64, const char *> counts[] = {{1, "услуга"},  {2, "услуги"}, {4, "услуги"},  {5, "услуг"},
                                                      {11, "услуг"},  {12, "услуг"}, {21, "услуга"}, {22, "услуги"},
                                                      {111, "услуг"}, {0, "услуг"}};
    for (const auto &[count, word] : counts)
        EXPECT_EQ(services(count), QString::fromUtf8(word)) << count;
}

// A variable's text goes to the report as it is: multi-line texts joined by CR LF, others quoted.
TEST_F(BlanksTextTest, LiteralReportTextTakesEveryTextUnchanged)
{
    // A bare line feed, CR LF and a bare carriage return each become one CR LF, and the line
    // breaks at the end are kept. A text without any line break is quoted with its apostrophes
    // doubled, and an empty one becomes a pair of quotes.
    const std::pair<const char *, const char *> cases[] = {
        {"Листы, 4+0, Бумага\n - Фальцовка\n\n", "Листы, 4+0, Бумага\r\n - Фальцовка\r\n\r\n"},
        {"Печать\r\nРезка\r\n", "Печать\r\nРезка\r\n"},
        {"Старый\rМак\r", "Старый\r\nМак\r\n"},
        {"Листы, 4+0", "'Листы, 4+0'"},
        {"O'Brien", "'O''Brien'"},
        {"", "''"},
    };
    for (const auto &[text, expected] : cases)
        EXPECT_EQ(LiteralReportText(QString::fromUtf8(text)), QString::fromUtf8(expected)) << text;
}

// ---- The window and its templates ----

class BlanksWindowTest : public ReportTest::TClientFormatTest {
protected:
    // The data module, the source and the document grids are in place before the window is built,
    // and every test starts with default global state and no toasts.
    void SetUp() override
    {
        TClientFormatTest::SetUp();
        gPrimary = TgPrimary();
        // All four print options start on; the last test of this fixture relies on that when it
        // counts what disappears.
        gPrimary.Opt_show_logo = gPrimary.Opt_show_barqr_code = gPrimary.Opt_show_stamp = gPrimary.Opt_show_signature = true;
        // Toasts belong to a shared engine, so leftovers of an earlier test would spoil the checks
        // for exactly one toast or none.
        ToastEngine().CloseAll();
        FModule = std::make_unique<TDMM>();
        DMM = FModule.get();
        // The handbooks the documents' lookup fields read.
        Fill(DMM->kvtHB_OUR_COMPANIES,
             {QStringLiteral("ID"), QStringLiteral("DIRECTOR_FUNC_ID"), QStringLiteral("DIRECTOR"), QStringLiteral("ACCOUNTANT"),
              QStringLiteral("ORG_TYPE_ID")},
             {{qint64(1), qint64(1), QStringLiteral("Иванов И. И."), QStringLiteral("Петрова А. А."), qint64(0)}});
        // The documents name their VAT by these ids: 0 is without VAT, 4 the calculated rate
        // 10/110 and 7 is 20%.
        Fill(DMM->kvtHB_ST_VAT_VALUES, {QStringLiteral("ID"), QStringLiteral("NAME"), QStringLiteral("LONGNAME")},
             {{qint64(0), QStringLiteral("Без НДС"), QStringLiteral("Без НДС")},
              {qint64(4), QStringLiteral("10/110"), QStringLiteral("В т.ч. НДС 10/110")},
              {qint64(7), QStringLiteral("20%"), QStringLiteral("В т.ч. НДС 20%")}});
        Source = std::make_unique<TFakeSource>();
        Docs = std::make_unique<ModelTest::TTestDocsGrids>();
        // gSections keeps a plain pointer, so it has to be reset in TearDown before another test
        // can use it.
        gSections.FrDOCS = Docs.get();
        Window = std::make_unique<TfrmBLANKS>();
        // The section is looked up when the resolver is called, so a test may change gPrimary.P
        // after SetUp. Only sections 2 and 3 get the order source; elsewhere the window gets null
        // and reads the document grids.
        Window->SetSourceResolver([this] { return gPrimary.P == 2 || gPrimary.P == 3 ? Source.get() : nullptr; });
        // Stands in for the save dialog: it notes the folder and name the window proposes and
        // sends the real file into the temporary folder under the same name.
        Window->OnAskExportFile = [this](const QString &AFolder, const QString &AName, const QString &) {
            Asked << AFolder + u'/' + AName;
            return FDir.filePath(AName);
        };
    }
    // The window goes first because it refers to the source, the grids and the module. DMM is
    // cleared before the module is freed, and the base class finishes last.
    void TearDown() override
    {
        Window.reset();
        Docs.reset();
        Source.reset();
        gSections = TSectionsServices();
        DMM = nullptr;
        FModule.reset();
        ToastEngine().CloseAll();
        gPrimary = TgPrimary();
        TClientFormatTest::TearDown();
    }

    // The demo order 1001 with two items, a print component and a design one, one pre-press work.
    void FillOrder(int AStatus = 6)
    {
        // The delivery date is 30.12.1899, the zero of this date type, and stands for "not set".
        // The sum 5400 equals the two item totals, 3000 + 2400.
        Fill(&Source->Orders,
             {QStringLiteral("ID"), QStringLiteral("STATUS_ID"), QStringLiteral("CUSTOMER_NAME"), QStringLiteral("ADDED"),
              QStringLiteral("DELIVERY_DATI"), QStringLiteral("RETAIL_SUM"), QStringLiteral("DIRECTOR"),
              QStringLiteral("DELIVERY_COST"), QStringLiteral("DELIVERY_ADDRESS"), QStringLiteral("PROD_COUNTER_REAL")},
             {{qint64(1001), qint64(AStatus), QStringLiteral("ООО Заказчик"), Day(2026, 3, 4), Day(1899, 12, 30), 5400.0,
               QStringLiteral("Иванов И. И."), 0.0, QStringLiteral("Тверь, ул. Советская, 1"), qint64(2)}});
        // Stored against their INTERNAL_INDEX, 2 before 1, so that a blank which merely kept the
        // list's order would be noticed.
        Fill(&Source->Items,
             {QStringLiteral("ID"), QStringLiteral("PARENT_ID"), QStringLiteral("INTERNAL_INDEX"), QStringLiteral("NAME"),
              QStringLiteral("QUANTITY"), QStringLiteral("RET_ITEM_PRICE"), QStringLiteral("RET_TOTAL_COST_EXCL_DES")},
             {{qint64(11), qint64(1001), qint64(2), QStringLiteral("Листовки"), qint64(1000), 3.0, 3000.0},
              {qint64(10), qint64(1001), qint64(1), QStringLiteral("Визитки"), qint64(200), 12.0, 2400.0}});
        // One component for each band of the order blank: type 1 is printing with a material, type
        // 13 a design and type 6 work given to a contractor. The first two belong to item 10, the
        // third to item 11.
        Fill(&Source->Components,
             {QStringLiteral("ID"), QStringLiteral("PARENT_ID"), QStringLiteral("NAME"), QStringLiteral("COMP_TYPE_ID"),
              QStringLiteral("MATERIAL_NAME"), QStringLiteral("RET_PRINT_COST"), QStringLiteral("CONTRACTOR_NAME"),
              QStringLiteral("RET_CONTRA_COST")},
             {{qint64(101), qint64(10), QStringLiteral("Блок визиток"), qint64(1), QStringLiteral("Мелованная 300"), 800.0,
               QString(), 0.0},
              {qint64(102), qint64(10), QStringLiteral("Макет визиток"), qint64(13), QString(), 0.0, QString(), 500.0},
              {qint64(103), qint64(11), QStringLiteral("Тиснение фольгой"), qint64(6), QString(), 0.0,
               QStringLiteral("Фольга-Сервис"), 700.0}});
        // The work hangs on component 101, not on the item or the order, so it can print only
        // below that component.
        Fill(&Source->Prepress,
             {QStringLiteral("ID"), QStringLiteral("PARENT_ID"), QStringLiteral("NAME"), QStringLiteral("QUANTITY"),
              QStringLiteral("RET_PRICE"), QStringLiteral("RET_COST")},
             {{qint64(1001), qint64(101), QStringLiteral("Допечатная подготовка"), qint64(1), 350.0, 350.0}});
        // Makes the order current; without this BlanksCurOrderID would return -1.
        Source->Grid.Adapter.SelectRecord(Source->Orders.GetItem(0));
    }

    // Act, waybill and transfer document 3 (№ 57, no VAT) with two lines, the second of quantity 0.
    void FillDocuments()
    {
        // The values of doc and lines follow these two field lists by position. One head serves
        // three kinds of document, so it carries the fields that any of them needs.
        const QStringList head = {QStringLiteral("ID"), QStringLiteral("NUM"), QStringLiteral("CREATED"), QStringLiteral("VAT_VALUE_ID"),
                                  QStringLiteral("VAT_NAME"), QStringLiteral("RETAIL_SUM"), QStringLiteral("VAT_SUM"),
                                  QStringLiteral("INT_DOC_TYPE_ID"), QStringLiteral("SELLER_F1_NAME"), QStringLiteral("SELLER_F3_INN"),
                                  QStringLiteral("SELLER_F4_KPP"), QStringLiteral("BUYER_F1_NAME"), QStringLiteral("PERFORMER_F2_REQ"),
                                  QStringLiteral("SHIPPER_F3_COMM"), QStringLiteral("OUR_COMPANY_ID")};
        const QStringList items = {QStringLiteral("ID"), QStringLiteral("PARENT_ID"), QStringLiteral("NAME"), QStringLiteral("QUANTITY"),
                                   QStringLiteral("UNITS"), QStringLiteral("ITEM_PRICE"), QStringLiteral("TOTAL_COST"),
                                   QStringLiteral("VAT_COST")};
        // The head's sum 1200 is the total of the two lines below, 600 each. VAT id 0 and a zero
        // VAT sum go together.
        const QList<TVariant> doc = {qint64(3), qint64(57), Day(2026, 3, 5), qint64(0), QStringLiteral("Без НДС"), 1200.0, 0.0,
                                     qint64(2), QStringLiteral("ООО «Печатный двор»"), QStringLiteral("7701234567"),
                                     QStringLiteral("770101001"), QStringLiteral("ИП Смирнов"), QStringLiteral("ООО «Печатный двор», Москва"),
                                     QStringLiteral("ООО «Печатный двор», Москва"), qint64(1)};
        // The second line has quantity 0 but a cost of 600. A unit price worked out from the cost
        // would have to divide by zero there, and the transfer document is expected to print 0,00.
        const QList<QList<TVariant>> lines = {{qint64(1), qint64(3), QStringLiteral("Визитки"), qint64(200), QStringLiteral("шт."), 3.0, 600.0, 0.0},
                                              {qint64(2), qint64(3), QStringLiteral("Листовки"), qint64(0), QStringLiteral("шт."), 0.0, 600.0, 0.0}};
        for (TkvtDataList *l : {DMM->kvtBK_DOCS_2_ACT, DMM->kvtBK_DOCS_3_NAK, DMM->kvtBK_DOCS_4_FAC})
            Fill(l, head, {doc});
        for (TkvtDataList *l : {DMM->kvtBK_DOCS_2_ACT_ITEMS, DMM->kvtBK_DOCS_3_NAK_ITEMS, DMM->kvtBK_DOCS_4_FAC_ITEMS})
            Fill(l, items, lines);
        // Each document kind has its own grid, and the window prints the record selected in the
        // grid of its mode.
        Docs->Acts.Adapter.SelectRecord(DMM->kvtBK_DOCS_2_ACT->GetItem(0));
        Docs->Waybills.Adapter.SelectRecord(DMM->kvtBK_DOCS_3_NAK->GetItem(0));
        Docs->Upds.Adapter.SelectRecord(DMM->kvtBK_DOCS_4_FAC->GetItem(0));
    }
    // Bill 7 (№ 57 of 1 234,50) with one line.
    void FillBill(int AType)
    {
        // One line of 200 × 6.1725 = 1234.50, equal to the bill's sum. AType goes into
        // INT_DOC_TYPE_ID and chooses between the plain bill and the contract bill.
        Fill(DMM->kvtBK_DOCS_1_SCH, kBillFields, {BillRow(7, 1234.50, 0, 0, AType)});
        Fill(DMM->kvtBK_DOCS_1_SCH_ITEMS,
             {QStringLiteral("ID"), QStringLiteral("PARENT_ID"), QStringLiteral("NAME"), QStringLiteral("QUANTITY"),
              QStringLiteral("UNITS"), QStringLiteral("ITEM_PRICE"), QStringLiteral("TOTAL_COST")},
             {{qint64(1), qint64(7), QStringLiteral("Визитки"), qint64(200), QStringLiteral("шт."), 6.1725, 1234.50}});
        Docs->Bills.Adapter.SelectRecord(DMM->kvtBK_DOCS_1_SCH->GetItem(0));
    }

    // Waybill 9 (№ 12, VAT 20%) of ALines lines of 120,00 with 20,00 VAT each.
    void FillWaybill(int ALines)
    {
        // The head has no sum fields, so the totals a test expects have to come from the lines.
        Fill(DMM->kvtBK_DOCS_3_NAK, {QStringLiteral("ID"), QStringLiteral("NUM"), QStringLiteral("CREATED"), QStringLiteral("VAT_VALUE_ID")},
             {{qint64(9), qint64(12), Day(2026, 3, 5), qint64(7)}});
        QList<QList<TVariant>> rows;
        // Every line is 100 net plus 20 VAT, so the totals for n lines are n × 100, n × 20 and n ×
        // 120.
        for (int i = 1; i <= ALines; ++i)
            rows.append({qint64(i), qint64(9), QStringLiteral("Товар %1").arg(i), qint64(1), QStringLiteral("шт."), 120.0, 120.0, 20.0});
        Fill(DMM->kvtBK_DOCS_3_NAK_ITEMS,
             {QStringLiteral("ID"), QStringLiteral("PARENT_ID"), QStringLiteral("NAME"), QStringLiteral("QUANTITY"),
              QStringLiteral("UNITS"), QStringLiteral("ITEM_PRICE"), QStringLiteral("TOTAL_COST"), QStringLiteral("VAT_COST")},
             rows);
        Docs->Waybills.Adapter.SelectRecord(DMM->kvtBK_DOCS_3_NAK->GetItem(0));
    }

    // Reads one page of the last report built. RebuildReport must have run before, since the
    // report is dereferenced right after the check.
    QString Text(int APage = 1)
    {
        EXPECT_NE(Window->cReport(), nullptr);
        // A new PDF is made from the prepared pages on each call, so the text always belongs to
        // the latest rebuild.
        TPdfFile pdf(Window->cReport()->PreparedPages());
        return pdf.PageText(APage);
    }
    // Buttons are counted from 1 here and from 0 in the array. This only sets the button down; the
    // caller still has to rebuild, while sbuBL_MODE_1Click rebuilds by itself.
    void Press(int AButton) { Window->sbuBL_MODE[size_t(AButton - 1)]->SetDown(true); }

    // The folder and name of every export question, in the order they were asked.
    QStringList Asked;
    QTemporaryDir FDir;
    std::unique_ptr<TDMM> FModule;
    std::unique_ptr<TFakeSource> Source;
    std::unique_ptr<ModelTest::TTestDocsGrids> Docs;
    std::unique_ptr<TfrmBLANKS> Window;
};

TEST_F(BlanksWindowTest, EveryTemplateLoads)
{
    TDMMResources resources;
    // The names come from the resources themselves, so a template added there is covered without a
    // change here.
    for (const QString &name : TDMMResources::ReportNames()) {
        std::unique_ptr<Report::TReport> report;
        EXPECT_NO_THROW(report = resources.CreateReport(name)) << qPrintable(name);
    }
}

TEST_F(BlanksWindowTest, StatusModesBuildNothing)
{
    gPrimary.P = 2;
    FillOrder();
    // A real form is built first, because an unchanged report can be recognised only if there is
    // one to compare with.
    Window->fMODE = TBlankMode::bmORDER_FORM;
    Window->RebuildReport();
    Report::TReport *before = Window->cReport();
    const QString title = Window->TitleText();
    for (int mode : {0, 1, 2, 3, 4, 5, 16}) {
        // For these modes the rebuild must return without touching anything: the same report
        // object and the same title stay in place.
        Window->fMODE = TBlankMode(mode);
        Window->RebuildReport();
        EXPECT_EQ(Window->cReport(), before) << mode;
        EXPECT_EQ(Window->TitleText(), title) << mode;
    }
}

TEST_F(BlanksWindowTest, OrderBlankVariantsShowTheirBands)
{
    gPrimary.P = 2;
    FillOrder();
    Window->fMODE = TBlankMode::bmORDER_FORM;
    struct TCase {
        int Button;
        bool Components, Subco, Works, Costs;
    };
    // Each button is a variant that adds bands: 2 shows the components, 3 the components with the
    // works, 4 the components with subcontracting and costs, and 5 all of them. Variant 1 prints
    // the items alone, apart from the design band.
    const TCase cases[] = {{1, false, false, false, false},
                           {2, true, false, false, false},
                           {3, true, false, true, false},
                           {4, true, true, false, true},
                           {5, true, true, true, true}};
    for (const TCase &c : cases) {
        Press(c.Button);
        Window->RebuildReport();
        const QString text = Text();
        EXPECT_TRUE(text.contains(QStringLiteral("БЛАНК ЗАКАЗА № 1001"))) << c.Button;
        // The zero delivery date prints as a dash and not as a date in 1899.
        EXPECT_TRUE(text.contains(QStringLiteral("Дата выдачи: —"))) << c.Button;
        EXPECT_TRUE(text.contains(QStringLiteral("Макет визиток"))) << c.Button; // the design band
        // Item 1 must come before item 2, although the list holds them the other way round.
        EXPECT_LT(text.indexOf(QStringLiteral("Визитки")), text.indexOf(QStringLiteral("Листовки"))) << c.Button;
        // Here and in the next three checks the comparison works both ways: a band must be present
        // where the table says so and absent where it does not.
        EXPECT_EQ(text.contains(QStringLiteral("Блок визиток")), c.Components) << c.Button << "\n" << qPrintable(text);
        EXPECT_EQ(text.contains(QStringLiteral("Фольга-Сервис")), c.Subco) << c.Button;
        EXPECT_EQ(text.contains(QStringLiteral("Допечатная подготовка")), c.Works) << c.Button;
        EXPECT_EQ(text.contains(QStringLiteral("Печать:")), c.Costs) << c.Button;
        // simplified() turns each run of white space into one blank, since the gaps in a page's
        // text depend on the layout.
        EXPECT_TRUE(text.simplified().contains(QStringLiteral("Стоимость всего заказа: 5 400,00"))) << c.Button << qPrintable(text);
    }
    // Only the status changes, from 6 to 4, while mode and button stay; the same blank must then
    // be headed as a commercial offer.
    Source->Orders.GetItem(0)->SetField(QStringLiteral("STATUS_ID"), TFieldValue(qint64(4)));
    Window->RebuildReport();
    EXPECT_TRUE(Text().contains(QStringLiteral("КОММЕРЧЕСКОЕ ПРЕДЛОЖЕНИЕ № 1001")));
}

TEST_F(BlanksWindowTest, TechCardAndDeliveryBlank)
{
    gPrimary.P = 2;
    FillOrder();
    Window->fMODE = TBlankMode::bmTECH_CARD;
    Press(2);
    Window->RebuildReport();
    // isVisibleTo says whether the button would appear if the window were shown. The window is not
    // shown in this test, so isVisible() would be false for every button.
    EXPECT_FALSE(Window->sbuBL_MODE[3]->isVisibleTo(Window.get()));
    QString text = Text();
    EXPECT_TRUE(text.contains(QStringLiteral("ТЕХНОЛОГИЧЕСКАЯ КАРТА ЗАКАЗА № 1001"))) << qPrintable(text);
    EXPECT_TRUE(text.contains(QStringLiteral("Блок визиток")));
    // The technological card is for the workshop and carries no price column.
    EXPECT_FALSE(text.contains(QStringLiteral("ЦЕНА")));

    Window->fMODE = TBlankMode::bmORDER_DELIVERY;
    Window->RebuildReport();
    EXPECT_EQ(Window->windowTitle(), QStringLiteral("Бланк доставки"));
    // The heading inside the window has two blanks where the window's own caption has one.
    EXPECT_EQ(Window->TitleText(), QStringLiteral("Бланк  доставки"));
    text = Text();
    EXPECT_TRUE(text.contains(QStringLiteral("БЛАНК ДОСТАВКИ ЗАКАЗА № 1001")));
    EXPECT_TRUE(text.contains(QStringLiteral("Тверь, ул. Советская, 1")));
    EXPECT_TRUE(text.contains(QStringLiteral("Подпись Заказчика")));
}

TEST_F(BlanksWindowTest, BillTypesAndTheVariantButtonWritesTheType)
{
    gPrimary.P = 5;
    // Type 2 in the record must bring up the contract bill and set its button down without a
    // click.
    FillBill(2);
    Window->fMODE = TBlankMode::bmBILL;
    Window->RebuildReport();
    EXPECT_TRUE(Window->sbuBL_MODE[1]->Down());
    EXPECT_EQ(Window->sbuBL_MODE[1]->Caption(), QStringLiteral("Счет-договор"));
    QString text = Text();
    EXPECT_TRUE(text.contains(QStringLiteral("Счет-договор № 57 от 05.03.2026"))) << qPrintable(text);
    EXPECT_TRUE(text.contains(QStringLiteral("Расчетный счет: 40702810900000000001"))) << qPrintable(text);
    // The contract bill has the director's signature and no accountant, and names the settlement
    // account; the plain bill checked below is the other way round.
    EXPECT_FALSE(text.contains(QStringLiteral("Бухгалтер:")));
    // Counts the signature rules themselves, so a rule left behind without its label would also be
    // found.
    EXPECT_EQ(text.count(QStringLiteral("______________________")), 1) << "the director's line only";
    EXPECT_TRUE(text.contains(QStringLiteral("Всего наименований 1, на сумму 1 234,50, руб.")));
    EXPECT_TRUE(text.contains(QStringLiteral("Одна тысяча двести тридцать четыре рубля 50 копеек")));
    EXPECT_TRUE(text.contains(QStringLiteral("Директор:")));

    // Texts from the data print as they are, brackets and quotes included.
    TkvtDataRecord *bill = DMM->kvtBK_DOCS_1_SCH->GetItem(0);
    // A bracketed piece such as [Sum(1)] must come out as typed and not as its value, along with
    // both kinds of quotes.
    bill->SetField(QStringLiteral("CONTRACTOR_F1_NAME"), TFieldValue(QStringLiteral("ООО \"Ромашка\" [Sum(1)] O'Neil")));
    // An opening bracket without its partner must neither stop the build nor swallow the text
    // after it.
    bill->SetField(QStringLiteral("NOTES_TOP_TEMPL"), TFieldValue(QStringLiteral("Внимание! [ не закрыта")));
    Window->RebuildReport();
    text = Text();
    EXPECT_TRUE(text.contains(QStringLiteral("ООО \"Ромашка\" [Sum(1)] O'Neil"))) << qPrintable(text);
    EXPECT_TRUE(text.contains(QStringLiteral("Внимание! [ не закрыта"))) << qPrintable(text);

    // Setting the button down and calling its handler together stand for a click. The handler
    // writes type 1 into the bill's record and rebuilds, so the text can be read right after it.
    Window->sbuBL_MODE[0]->SetDown(true);
    Window->sbuBL_MODE_1Click(Window->sbuBL_MODE[0]);
    EXPECT_EQ(DMM->kvtBK_DOCS_1_SCH->GetItem(0)->GetInt(QStringLiteral("INT_DOC_TYPE_ID")), 1);
    text = Text();
    EXPECT_TRUE(text.contains(QStringLiteral("Счет № 57 от 05.03.2026"))) << qPrintable(text);
    // The accountant's name comes from the company handbook row filled in SetUp, which the bill
    // reaches through OUR_COMPANY_ID 1.
    EXPECT_TRUE(text.simplified().contains(QStringLiteral("Бухгалтер: ______________________ Петрова А. А."))) << qPrintable(text);
    EXPECT_FALSE(text.contains(QStringLiteral("Расчетный счет:")));
}

TEST_F(BlanksWindowTest, BillQrCodeDecodesToTheWindows1251Payload)
{
    gPrimary.P = 5;
    // No lines are added: the code depends on the bill's head alone.
    Fill(DMM->kvtBK_DOCS_1_SCH, kBillFields, {BillRow(7, 1234.56)});
    Docs->Bills.Adapter.SelectRecord(DMM->kvtBK_DOCS_1_SCH->GetItem(0));
    Window->fMODE = TBlankMode::bmBILL;
    Window->RebuildReport();
    TPdfFile pdf(Window->cReport()->PreparedPages());
    std::optional<int> code;
    QString errors;
    // The call fills code and errors as well. An empty optional does not equal 0, so the assertion
    // also fails if no code was returned.
    const QByteArray raw = ReportTest::FirstPageSymbols(pdf, code, errors);
    ASSERT_EQ(code, 0) << qPrintable(errors);
    const QString expected = PaymentQrText(*DMM->kvtBK_DOCS_1_SCH->GetItem(0));
    EXPECT_TRUE(expected.endsWith(QLatin1String("|Sum=123456")));
    // Compares bytes, not text. In Windows-1251 a Cyrillic letter takes one byte and in UTF-8 two,
    // so a payload in another encoding would not match.
    EXPECT_EQ(raw, Xml::ToWindows1251(expected).Bytes);
}

TEST_F(BlanksWindowTest, ActWaybillInvoiceAndTransferDocument)
{
    gPrimary.P = 5;
    FillDocuments();

    // The act, the waybill and the transfer document all have their record selected by
    // FillDocuments, so from here on only the mode changes between rebuilds.
    Window->fMODE = TBlankMode::bmACT;
    Window->RebuildReport();
    QString text = Text();
    EXPECT_TRUE(text.contains(QStringLiteral("Акт № 57 от 05.03.2026"))) << qPrintable(text);
    // Two lines give "2 услуги", the count and its noun form, followed by the head's sum 1200 in
    // words and the VAT remark.
    EXPECT_TRUE(
        text.contains(QStringLiteral("Всего оказано 2 услуги на сумму: Одна тысяча двести рублей 00 копеек Без НДС")))
        << qPrintable(text);

    // The mode names do not match the forms one would expect: bmINVOICE prints the goods waybill,
    // and bmWAYBILL the transfer document or the tax invoice.
    Window->fMODE = TBlankMode::bmINVOICE;
    Window->RebuildReport();
    text = Text();
    EXPECT_TRUE(text.contains(QStringLiteral("ТОВАРНАЯ НАКЛАДНАЯ"))) << qPrintable(text);
    EXPECT_TRUE(text.contains(QStringLiteral("0330212")));
    EXPECT_TRUE(text.contains(QStringLiteral("Без НДС")));
    // The two lines are counted as "два" and the single sheet below as "одном", so both word
    // functions of the template are used.
    EXPECT_TRUE(text.contains(QStringLiteral("содержит два порядковых номера записей"))) << qPrintable(text);
    EXPECT_TRUE(text.contains(QStringLiteral("составлена на одном листе")));
    EXPECT_TRUE(text.contains(QStringLiteral("05 марта 2026 года")));

    // The transfer document: status 2 without VAT, net = total - VAT, price 0 for quantity 0.
    Window->fMODE = TBlankMode::bmWAYBILL;
    Window->RebuildReport();
    // The record's INT_DOC_TYPE_ID is 2, which goes with the second button and the transfer
    // document's template.
    EXPECT_EQ(Window->cReport()->Name, QStringLiteral("frepBK_DOC_4_UPD"));
    EXPECT_TRUE(Window->sbuBL_MODE[1]->Down());
    // Header, table, totals and signatures on one page, as the paper form has them.
    TPdfFile upd(Window->cReport()->PreparedPages());
    EXPECT_EQ(upd.Pages(), 1);
    const QString first = upd.PageText(1).simplified();
    EXPECT_TRUE(first.contains(QStringLiteral("Статус: 2"))) << qPrintable(first);
    // The first line is 200 × 3,00 = 600,00 without VAT, so net and total are equal. The second
    // has quantity 0 and must show the price 0,00 beside its cost of 600,00.
    EXPECT_TRUE(first.contains(QStringLiteral("Визитки 796 шт. 200 3,00 600,00 без Без НДС Без НДС 600,00")) &&
                first.contains(QStringLiteral("Листовки 796 шт. 0 0,00 600,00")))
        << qPrintable(first);
    EXPECT_TRUE(first.contains(QStringLiteral("ООО «Печатный двор», ИНН/КПП: 7701234567/770101001")));

    // Moving from id 0 to id 4 turns the document into one with VAT, and its status from 2 to 1.
    DMM->kvtBK_DOCS_4_FAC->GetItem(0)->SetField(QStringLiteral("VAT_VALUE_ID"), TFieldValue(qint64(4)));
    // The net becomes 600 − 54.55 = 545.45, and the unit price 545.45 / 200 = 2.727, printed as
    // 2,73.
    DMM->kvtBK_DOCS_4_FAC_ITEMS->GetItem(0)->SetField(QStringLiteral("VAT_COST"), TFieldValue(54.55));
    Window->RebuildReport();
    TPdfFile vat(Window->cReport()->PreparedPages());
    EXPECT_TRUE(vat.PageText(1).simplified().contains(QStringLiteral("Статус: 1")));
    // Id 4 is a calculated rate: the net is the total less the VAT, as for every rate.
    EXPECT_TRUE(vat.PageText(1).simplified().contains(QStringLiteral("2,73 545,45"))) << qPrintable(vat.PageText(1));

    // The first button switches to the tax invoice, and its handler rebuilds with the other
    // template from the same record.
    Window->sbuBL_MODE[0]->SetDown(true);
    Window->sbuBL_MODE_1Click(Window->sbuBL_MODE[0]);
    EXPECT_EQ(Window->cReport()->Name, QStringLiteral("frepBK_DOC_4_FAC"));
    text = Text().simplified();
    EXPECT_TRUE(text.contains(QStringLiteral("СЧЕТ-ФАКТУРА № 57 от 05.03.2026"))) << qPrintable(text);
    EXPECT_TRUE(text.contains(QStringLiteral("Российский рубль, 643")));
}

TEST_F(BlanksWindowTest, TorgTwelveTotalsPerPageAndInAll)
{
    gPrimary.P = 5;
    // Sixty lines are enough to carry the table over to another page; the assertion on the page
    // count below makes sure of it.
    FillWaybill(60);
    Window->fMODE = TBlankMode::bmINVOICE;
    Window->RebuildReport();
    TPdfFile pdf(Window->cReport()->PreparedPages());
    const int pages = pdf.Pages();
    ASSERT_GE(pages, 2);
    int counted = 0;
    for (int p = 1; p <= pages; ++p) {
        const QString text = pdf.PageText(p).simplified();
        // The goods are named "Товар 1" to "Товар 60", so counting that pattern gives the lines
        // that landed on this page. The expected page sums are built from it: 25 lines would give
        // 2 500,00, 500,00 and 3 000,00.
        const int lines = int(text.count(QRegularExpression(QStringLiteral("Товар \\d+ "))));
        counted += lines;
        // A page the table goes on from ends with its own sums; quantities of different goods are
        // not added up.
        if (p < pages)
            EXPECT_TRUE(text.contains(QStringLiteral("Итого X %1 X %2 %3")
                                          .arg(Rtl::FormatFloat(QStringLiteral("#,##0.00"), lines * 100.0),
                                               Rtl::FormatFloat(QStringLiteral("#,##0.00"), lines * 20.0),
                                               Rtl::FormatFloat(QStringLiteral("#,##0.00"), lines * 120.0))))
                << p << "\n" << qPrintable(text);
    }
    // No line may be lost at a page break or printed on both sides of it.
    EXPECT_EQ(counted, 60);
    const QString last = pdf.PageText(pages).simplified();
    // The whole document: 60 × 100 = 6 000, 60 × 20 = 1 200 and 60 × 120 = 7 200. The X marks
    // stand where quantities are not added up.
    EXPECT_TRUE(last.contains(QStringLiteral("Всего по накладной X 6 000,00 X 1 200,00 7 200,00"))) << qPrintable(last);
    EXPECT_TRUE(last.contains(QStringLiteral("содержит 60 порядковых")));
    // How many pages there are depends on the fonts, so the expected word is asked from the same
    // function the template uses. With at least two pages the noun is always the plural "листах".
    Report::TFunctionRegistry words;
    RegisterBlankFunctions(words);
    const QString pagesInWords = (*words.Find(QStringLiteral("COUNT_WORDS_PREP")))({qint64(pages)}).ToString();
    EXPECT_TRUE(last.contains(QStringLiteral("составлена на ") + pagesInWords + QStringLiteral(" листах"))) << qPrintable(last);
}

TEST_F(BlanksWindowTest, MarkersTitleAndPage)
{
    gPrimary.P = 3;
    FillOrder();
    gPrimary.CurMarkerOperations = QStringLiteral("Печать\r\nРезка\r\n");
    // The counter and the third item added below agree on 3, the total that the title shows after
    // the position.
    Source->Orders.GetItem(0)->SetField(QStringLiteral("PROD_COUNTER_REAL"), TFieldValue(qint64(3)));
    Source->Items.Add({QStringLiteral("ID"), QStringLiteral("PARENT_ID"), QStringLiteral("NAME")},
                      QList<TVariant>{qint64(12), qint64(1001), QStringLiteral("Буклеты")});
    // The tasks frame's grid: the task of the second item (by id) of order 1001.
    TkvtDataList tasks;
    Fill(&tasks,
         {QStringLiteral("ID"), QStringLiteral("ORDER_ID"), QStringLiteral("PRODUCTION_ID"), QStringLiteral("PRODUCTION"),
          QStringLiteral("PROD_INT_INDEX"), QStringLiteral("PROD_QUANTITY"), QStringLiteral("MANAGER"),
          QStringLiteral("IN_PRODUCTION_DTIME")},
         {{qint64(5), qint64(1001), qint64(11), QStringLiteral("Листовки"), qint64(2), qint64(1000), QStringLiteral("Сидоров"),
           Day(2026, 3, 6)}});
    // The marker prints for the task selected in this grid; the task points to item 11, the second
    // of 10, 11 and 12.
    ModelTest::TTestGrid taskGrid(&tasks);
    taskGrid.Adapter.SelectRecord(tasks.GetItem(0));
    // Joins the tasks' grid with the lists of the order. The order id is given outright, because
    // the ID of the grid's record is the task's own, 5, and not 1001.
    struct TTasksSource : IBlanksSource {
        TFakeSource *Base;
        TkvtVTAdapter *Grid;
        TkvtVTAdapter *BlanksOrderAdapter() const override { return Grid; }
        TkvtDataList *BlanksList(TBlanksListRole ARole) const override { return Base->BlanksList(ARole); }
        qint64 BlanksCurOrderID() const override { return 1001; }
    } tasksSource;
    tasksSource.Base = Source.get();
    tasksSource.Grid = &taskGrid.Adapter;
    // The resolver refers to locals of this test, so the window may rebuild only while the test
    // body is running.
    Window->SetSourceResolver([&] { return &tasksSource; });
    Window->fMODE = TBlankMode::bmMARKERS;
    Window->RebuildReport();
    // The variable holds the two-line title unquoted, with CR LF between the lines; the page text
    // below is then checked piece by piece.
    EXPECT_EQ(Window->cReport()->Variable(QStringLiteral("MARKER_TITLE")), QStringLiteral("ЗАКАЗ 1001\r\n(2 из 3)"));
    TPdfFile pdf(Window->cReport()->PreparedPages());
    const QString text = pdf.PageText(1);
    EXPECT_TRUE(text.contains(QStringLiteral("ЗАКАЗ 1001"))) << qPrintable(text);
    EXPECT_TRUE(text.contains(QStringLiteral("(2 из 3)")));
    EXPECT_TRUE(text.contains(QStringLiteral("2. Листовки")));
    EXPECT_TRUE(text.contains(QStringLiteral("Резка")));
    EXPECT_TRUE(text.contains(QStringLiteral("06.03.26 - 00:00")));
    EXPECT_TRUE(pdf.Info().contains(QStringLiteral("215 x 283 pts"))) << qPrintable(pdf.Info()); // 76 x 100 mm
    // The tasks manager ends its lines with a bare line feed; the marker still builds, line by line.
    gPrimary.CurMarkerOperations = QStringLiteral("Листы, 4+0, Бумага 130\nФормат: 210 мм x 297 мм\n - Фальцовка\n\n");
    // Cleared just before the rebuild, so that an empty list afterwards means this build reported
    // nothing.
    ToastEngine().CloseAll();
    Window->RebuildReport();
    // The part after << is evaluated only when the expectation fails, that is, when there is at
    // least one toast, so back() is never called on an empty list.
    EXPECT_TRUE(ToastEngine().Toasts().empty()) << qPrintable(ToastEngine().Toasts().back()->Message());
    TPdfFile lines(Window->cReport()->PreparedPages());
    const QString linesText = lines.PageText(1);
    EXPECT_TRUE(linesText.contains(QStringLiteral("Листы, 4+0, Бумага 130"))) << qPrintable(linesText);
    EXPECT_TRUE(linesText.contains(QStringLiteral("- Фальцовка"))) << qPrintable(linesText);
}

// A form that cannot be built tells the user which form in Russian; the technical cause goes to
// the error log only.
TEST_F(BlanksWindowTest, AFormThatCannotBeBuiltSaysWhichInRussianAndLogsTheCause)
{
    // The handler is installed for this test only, with its log in a temporary folder, so that the
    // technical cause can be read back.
    TExceptionHandler::Install();
    QTemporaryDir logDir;
    const QString logFile = logDir.filePath(QStringLiteral("errors.log"));
    TExceptionHandler::Instance()->SetLogPath(logFile);
    gPrimary.P = 10;
    // A sum the journal's totals cannot add up.
    Fill(DMM->kvtAU_ORDERS, {QStringLiteral("ORDER_SHORT"), QStringLiteral("RETAIL_SUM")},
         {{QStringLiteral("1001"), QStringLiteral("много")}});
    // The template loads normally; it is the text "много" in a numeric column that makes the build
    // fail while the totals are added up.
    Window->fMODE = TBlankMode::bmORDERS_REP_1;
    Window->RebuildReport();
    // The log is read and the handler removed before the first assertion. A failed ASSERT leaves
    // the test at once and would otherwise leave the handler installed for the tests after it.
    QFile log(logFile);
    // Kept in a variable and checked later for the same reason.
    const bool opened = log.open(QIODevice::ReadOnly);
    const QString logged = QString::fromUtf8(log.readAll());
    TExceptionHandler::Uninstall();

    ASSERT_EQ(ToastEngine().Toasts().size(), 1u);
    const QString toast = ToastEngine().Toasts().back()->Message();
    EXPECT_EQ(toast,
              QStringLiteral("Не удалось построить форму «Журнал заказов»: шаблон формы не удалось заполнить данными. "
                             "Подробности записаны в журнал ошибок."));
    // Not one Latin letter: neither the exception's text nor the template's name may reach the
    // user.
    EXPECT_FALSE(toast.contains(QRegularExpression(QStringLiteral("[A-Za-z]")))) << qPrintable(toast);
    EXPECT_EQ(Window->frxPREVIEW->PageCount(), 0) << "the preview stays empty";
    ASSERT_TRUE(opened);
    EXPECT_TRUE(logged.contains(QStringLiteral("'много' is not a number"))) << qPrintable(logged);
    // The log, in contrast, has the cause and the template's name. The report object is still
    // there after the failed build and supplies that name.
    EXPECT_TRUE(logged.contains(Window->cReport()->Name)) << qPrintable(logged);
}

TEST_F(BlanksWindowTest, JournalPageAndFilters)
{
    gPrimary.P = 10;
    // The captions come as the filter buttons hold them, with blanks around the text; the printed
    // line must have them trimmed. Every button except the period answers "Все".
    Window->AuditFilterCaption = [](const QString &AButton) {
        return AButton == QLatin1String("htecbPERIOD") ? QStringLiteral("  Март 2026 ") : QStringLiteral("Все");
    };
    // The totals to expect are 5400 + 600 = 6000 and 1000 + 600 = 1600.
    Fill(DMM->kvtAU_ORDERS, {QStringLiteral("ORDER_SHORT"), QStringLiteral("RETAIL_SUM"), QStringLiteral("PAYMENT_SUM")},
         {{QStringLiteral("1001 \\ 57"), 5400.0, 1000.0}, {QStringLiteral("1002"), 600.0, 600.0}});
    Window->fMODE = TBlankMode::bmORDERS_REP_1;
    Window->RebuildReport();
    TPdfFile pdf(Window->cReport()->PreparedPages());
    const QString text = pdf.PageText(1).simplified();
    EXPECT_TRUE(text.contains(QStringLiteral("ЖУРНАЛ ЗАКАЗОВ")));
    EXPECT_TRUE(text.contains(QStringLiteral("Период: Март 2026; Статусы: Все"))) << qPrintable(text);
    EXPECT_TRUE(text.contains(QStringLiteral("6 000,00 1 600,00"))) << qPrintable(text);
    EXPECT_TRUE(pdf.Info().contains(QStringLiteral("842 x 595 pts"))) << qPrintable(pdf.Info()); // A4 landscape
}

TEST_F(BlanksWindowTest, ExportNamesFoldersAndXmlWithoutDocument)
{
    gPrimary.P = 5;
    gPrimary.SourcePath = QStringLiteral("/mnt/share/Исходники");
    Fill(DMM->kvtBK_DOCS_1_SCH, kBillFields, {BillRow(7, 1234.50)});
    Docs->Bills.Adapter.SelectRecord(DMM->kvtBK_DOCS_1_SCH->GetItem(0));
    Window->fMODE = TBlankMode::bmBILL;
    Window->RebuildReport();
    // Indices 3, 4 and 5 export PDF, XLSX and ODT, as the extensions in the list of questions
    // below show.
    Window->sbuEXPORTClick(Window->sbuEXPORT[3]);
    Window->sbuEXPORTClick(Window->sbuEXPORT[4]);
    Window->sbuEXPORTClick(Window->sbuEXPORT[5]);
    // The folder is the source path with the bill number padded to six digits, and the file name
    // is the document's title with its date.
    const QString name = QStringLiteral("/mnt/share/Исходники/000057/Счет № 57 от 05.03.2026");
    EXPECT_EQ(Asked, QStringList({name + QStringLiteral(".pdf"), name + QStringLiteral(".xlsx"), name + QStringLiteral(".odt")}));
    // The question was answered with a path in the temporary folder, so the files are looked for
    // there and not under the proposed folder.
    const QString pdf = FDir.filePath(QStringLiteral("Счет № 57 от 05.03.2026.pdf"));
    ASSERT_TRUE(QFile::exists(pdf));
    // pdfaid is the metadata schema by which a PDF declares itself PDF/A; its presence shows that
    // the archive format was written.
    EXPECT_TRUE(ReportTest::RunTool(QStringLiteral("pdfinfo"), {QStringLiteral("-meta"), pdf}).contains(QLatin1String("pdfaid")));
    EXPECT_TRUE(QFile::exists(FDir.filePath(QStringLiteral("Счет № 57 от 05.03.2026.xlsx"))));
    EXPECT_TRUE(QFile::exists(FDir.filePath(QStringLiteral("Счет № 57 от 05.03.2026.odt"))));
    EXPECT_TRUE(Window->sbuEXPORT[2]->isEnabled());
    // A number printed with its prefix and postfix names the file so; the folder keeps the
    // number alone, and a slash of the number stays out of the path.
    QList<TVariant> prefixed = BillRow(8, 1234.50);
    // Both values go to the end of the row, in the order in which their names are added to the
    // field list on the next line.
    prefixed << QStringLiteral("СЧ-") << QStringLiteral("/26");
    Fill(DMM->kvtBK_DOCS_1_SCH, kBillFields + QStringList{QStringLiteral("PREFIX"), QStringLiteral("POSTFIX")}, {prefixed});
    // Fill appended the row, so the new bill is item 1 and the first bill is still item 0.
    Docs->Bills.Adapter.SelectRecord(DMM->kvtBK_DOCS_1_SCH->GetItem(1));
    Window->RebuildReport();
    Asked.clear();
    Window->sbuEXPORTClick(Window->sbuEXPORT[4]);
    // "СЧ-57/26" becomes "СЧ-57_26" in the file name, since a slash would start another folder,
    // while the folder itself still uses 57 alone.
    EXPECT_EQ(Asked, QStringList{QStringLiteral("/mnt/share/Исходники/000057/Счет № СЧ-57_26 от 05.03.2026.xlsx")});
    // The XML button belongs to the transfer documents only.
    EXPECT_FALSE(Window->sbuEXPORT[6]->isVisibleTo(Window.get()));

    // No transfer document has been filled or selected, so the mode shows its XML button but has
    // nothing to export.
    Window->fMODE = TBlankMode::bmWAYBILL;
    Window->RebuildReport();
    EXPECT_TRUE(Window->sbuEXPORT[6]->isVisibleTo(Window.get()));
    Asked.clear();
    Window->sbuEXPORTClick(Window->sbuEXPORT[6]);
    // The window must notice the missing document before it asks for a file name, and tell the
    // user with a toast.
    EXPECT_TRUE(Asked.isEmpty());
    ASSERT_FALSE(ToastEngine().Toasts().empty());
    EXPECT_EQ(ToastEngine().Toasts().back()->Message(), QStringLiteral("Не выбран документ"));
}

TEST_F(BlanksWindowTest, LabelPagesByPrinterAndFormat)
{
    gPrimary.P = 2;
    // Labels belong to a user. The first row is for user 1 and the second for user 2, whose label
    // must not be printed.
    DMM->USER_ID = 1;
    Fill(DMM->kvtWO_LABELS,
         {QStringLiteral("ID"), QStringLiteral("PARENT_USER_ID"), QStringLiteral("ORDER_ID"), QStringLiteral("RCONTENT_LKP"),
          QStringLiteral("RITEMS_CNT"), QStringLiteral("RDELIVERY_DATI"), QStringLiteral("RORG_SHORT_NAME"), QStringLiteral("RPLACES")},
         {{qint64(1), qint64(1), qint64(1001), QStringLiteral("Визитки"), qint64(1), Day(2026, 3, 7), QStringLiteral("Заказчик"), qint64(2)},
          {qint64(2), qint64(2), qint64(1002), QStringLiteral("Чужая"), qint64(1), Day(2026, 3, 7), QStringLiteral("Другой"), qint64(1)}});
    struct TCase {
        int Printer, Format, ViewID;
        const char *Size;
    };
    // The view id puts the two choices side by side as digits, printer × 10 + format: printer 1
    // with format 4 gives 14. Printer 1 prints pages of the label's own size, printer 2 whole A4
    // sheets of 595 x 842 points.
    const TCase cases[] = {{1, 3, 13, "176 x 130"}, {1, 4, 14, "164 x 113"}, {2, 3, 23, "595 x 842"},
                           {2, 4, 24, "595 x 842"}};
    for (const TCase &c : cases) {
        gPrimary.LabelsPrinter = c.Printer;
        gPrimary.LabelsFormat = c.Format;
        Window->fMODE = TBlankMode::bmLABELS;
        Window->RebuildReport();
        EXPECT_EQ(Window->TitleText(), QStringLiteral(" Этикетки"));
        EXPECT_EQ(Window->cReport()->Variable(QStringLiteral("LABELS_VIEW_ID")), QString::number(c.ViewID));
        EXPECT_EQ(Window->sbuBL_MODE[0]->Caption(), QStringLiteral("Принтер этикеток"));
        TPdfFile pdf(Window->cReport()->PreparedPages());
        EXPECT_TRUE(pdf.Info().contains(QLatin1String(c.Size))) << c.ViewID << qPrintable(pdf.Info());
        const QString text = pdf.PageText(1);
        EXPECT_TRUE(text.contains(QStringLiteral("Визитки"))) << c.ViewID;
        EXPECT_FALSE(text.contains(QStringLiteral("Чужая"))) << c.ViewID;
        // The order number is printed on the label printer's pages and left out on the sheets.
        EXPECT_EQ(text.contains(QStringLiteral("№ 1001")), c.Printer == 1) << c.ViewID;
    }
    // One item on the label prints its content larger.
    const auto contentSize = [&] {
        // Returns the font size of the first text on page 1 that holds the content. If there is
        // none it returns 0, which matches neither of the sizes expected below.
        for (const Report::TPageItem &item : Window->cReport()->PreparedPages().Pages.at(0).Items)
            if (item.Kind == Report::TItemKind::ikText && item.Text.contains(QStringLiteral("Визитки")))
                return item.Font.Size;
        return 0.0;
    };
    EXPECT_EQ(contentSize(), 12);
    // The content's size depends on the item count: 12 for one item and 10 for three. The view is
    // still the last one of the loop, printer 2 with format 4.
    DMM->kvtWO_LABELS->GetItem(0)->SetField(QStringLiteral("RITEMS_CNT"), TFieldValue(qint64(3)));
    Window->RebuildReport();
    EXPECT_EQ(contentSize(), 10);
    // The buttons choose them in their turn.
    Window->sbuBL_MODE[0]->SetDown(true);
    // The first button chooses the printer and the fourth the format. Both are set before the one
    // handler call, which must pick up the two choices, store them in gPrimary and rebuild.
    Window->sbuBL_MODE[3]->SetDown(true);
    Window->sbuBL_MODE_1Click(Window->sbuBL_MODE[3]);
    EXPECT_EQ(gPrimary.LabelsPrinter, 1);
    EXPECT_EQ(gPrimary.LabelsFormat, 4);
    EXPECT_EQ(Window->cReport()->Variable(QStringLiteral("LABELS_VIEW_ID")), QStringLiteral("14"));
}

TEST_F(BlanksWindowTest, WheelOverTheCaptionScrollsThePreview)
{
    gPrimary.P = 5;
    FillWaybill(60);
    Window->fMODE = TBlankMode::bmINVOICE;
    Window->show();
    Window->RebuildReport();
    // Enlarged so that the page is both taller and wider than the preview; without a range in both
    // directions the checks below would prove nothing.
    Window->frxPREVIEW->SetZoomPercent(200);
    QScrollBar *v = Window->frxPREVIEW->verticalScrollBar();
    QScrollBar *h = Window->frxPREVIEW->horizontalScrollBar();
    ASSERT_GT(v->maximum(), 0);
    ASSERT_GT(h->maximum(), 0);
    const auto wheel = [&](Qt::KeyboardModifiers AMods) {
        const QPointF at(300, 10);
        // An angle of -120 is one notch towards the user, which scrolls down. The position is
        // given both for the caption and for the screen, as the event requires.
        QWheelEvent e(at, Window->pnlCaption->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, AMods,
                      Qt::NoScrollPhase, false);
        // Goes to the viewport because that is the widget in a scroll area that receives the
        // mouse.
        QApplication::sendEvent(Window->pnlCaption->viewport(), &e);
    };
    wheel(Qt::NoModifier);
    EXPECT_GT(v->value(), 0);
    EXPECT_EQ(h->value(), 0);
    const int down = v->value();
    // The event still has a vertical angle, and only the Alt key differs. The window itself must
    // turn it into a sideways movement and leave the vertical position alone.
    wheel(Qt::AltModifier);
    EXPECT_EQ(v->value(), down);
    EXPECT_GT(h->value(), 0);
}

TEST_F(BlanksWindowTest, ButtonsHaveTheirSizeInTheirBarsAndEscCloses)
{
    gPrimary.P = 5;
    // Three lines are enough here, as only the window around the page is measured.
    FillWaybill(3);
    Window->fMODE = TBlankMode::bmINVOICE;
    Window->show();
    Window->RebuildReport();
    QApplication::processEvents();
    // The button's corner is converted to the bar's coordinates, so nested parents do not matter.
    // It has to be visible, at least 30 × 24 pixels and wholly within the bar.
    const auto inside = [](TkvtSpeedButton *AButton, QWidget *ABar) {
        const QRect r(AButton->mapTo(ABar, QPoint(0, 0)), AButton->size());
        return AButton->isVisible() && AButton->width() >= 30 && AButton->height() >= 24 && ABar->rect().contains(r);
    };
    // The tag is the button's index in the array, counted from 1 here; 6 is the XML button,
    // checked separately.
    for (const int tag : {1, 2, 3, 4, 5})
        EXPECT_TRUE(inside(Window->sbuEXPORT[size_t(tag)], Window->paEXPORT)) << tag;
    EXPECT_FALSE(Window->sbuEXPORT[6]->isVisible()) << "no XML for a waybill";
    for (TkvtSpeedButton *b : {Window->kvtSpeedButton1, Window->sbuCLOSE})
        EXPECT_TRUE(inside(b, Window->pnlCaption)) << qPrintable(b->Caption());
    // A vertical scroll bar would mean that the caption's content is taller than its strip.
    EXPECT_FALSE(Window->pnlCaption->verticalScrollBar()->isVisible());

    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(Window.get(), &esc);
    EXPECT_FALSE(Window->isVisible());
}

// ---- Labels against the real data server ----

class BlanksLabelsServerTest : public ModelTest::TDMAPollingTest {
protected:
    // The window goes before the server fixture it works with, and gShell is reset because it may
    // still point at FYes, a member of this fixture.
    void TearDown() override
    {
        FWindow.reset();
        gShell = TShellServices();
        ModelTest::TDMAPollingTest::TearDown();
    }
    // Says yes to every question.
    struct TYes : IMessageDialogs {
        void ShowInfoMessage(const QString &, const QString &) override {}
        void ShowWarningMessage(const QString &, const QString &) override {}
        int ShowConfirmMessage(const QString &, const QString &AText) override
        {
            // The question is recorded so that a test can check its exact wording; 1 is the answer
            // that lets the action go on.
            Asked << AText;
            return 1;
        }
        int ShowUpdateConfirmMessage(const QString &, const QString &) override { return 1; }
        QStringList Asked;
    } FYes;
    std::unique_ptr<TfrmBLANKS> FWindow;
};

TEST_F(BlanksLabelsServerTest, LabelsAddedClearedAndReloadedAfterTheSave)
{
    if (IsSkipped())
        return;
    gPrimary.P = 11; // a section without orders: the label gets no order
    FWindow = std::make_unique<TfrmBLANKS>();
    FWindow->fMODE = TBlankMode::bmLABELS;
    FWindow->show();
    // Showing the window in label mode signs it up for the reload that follows a save, and closing
    // it must sign it off again, as the last check asks.
    EXPECT_TRUE(FWindow->LabelsReloadRegistered());
    // The demo data may already hold labels of user 1, so the test compares with this count and
    // not with a fixed number. The query goes to the server, past the local list.
    const qint64 before = Scalar(QStringLiteral("SELECT COUNT(*) FROM WO_LABELS WHERE PARENT_USER_ID = 1"));
    FWindow->paORDERS_TOPElementClickEx(QStringLiteral("append_cur_order"));
    // The new row is in the local list at once with a negative id, which marks it as not yet
    // stored.
    EXPECT_LT(DMM->kvtWO_LABELS->GetItem(DMM->kvtWO_LABELS->Count() - 1)->GetInt64(QStringLiteral("ID")), 0);
    // The save runs in the background, so the main queue is pumped until the server has one row
    // more.
    ASSERT_TRUE(ThreadingTest::PumpMainUntil([&] {
        return Scalar(QStringLiteral("SELECT COUNT(*) FROM WO_LABELS WHERE PARENT_USER_ID = 1")) == before + 1;
    }));
    // The reload after the save brings the server's id.
    ASSERT_TRUE(ThreadingTest::PumpMainUntil([&] {
        const int n = DMM->kvtWO_LABELS->Count();
        return n > 0 && DMM->kvtWO_LABELS->GetItem(n - 1)->GetInt64(QStringLiteral("ID")) > 0;
    }));

    // Set only now, because clearing is the first step of this test that asks for confirmation.
    gShell.Dialogs = &FYes;
    FWindow->paORDERS_TOPElementClickEx(QStringLiteral("clear_all"));
    EXPECT_EQ(FYes.Asked, QStringList{QStringLiteral("Удалить все этикетки ?")});
    // Clearing removes every label of this user on the server, the earlier ones included, so the
    // target is 0 and not the count from before.
    ASSERT_TRUE(ThreadingTest::PumpMainUntil(
        [&] { return Scalar(QStringLiteral("SELECT COUNT(*) FROM WO_LABELS WHERE PARENT_USER_ID = 1")) == 0; }));
    FWindow->close();
    EXPECT_FALSE(FWindow->LabelsReloadRegistered());
}

// Pages compared with committed pictures (scripts/remake-report-references makes them).
TEST_F(BlanksWindowTest, FormsLookAsTheyDid)
{
    // The folder comes from a macro given at compile time, so the pictures are found whatever
    // directory the test runs in.
    const QString references = QStringLiteral(VELMORA_SECTIONS_TEST_DIR "/references");
    gPrimary.P = 5;
    FillBill(1);
    // All documents are filled once, and the loop below changes only the mode between rebuilds.
    FillDocuments();
    struct TCase {
        TBlankMode Mode;
        int Page;
        const char *Name;
    };
    const TCase cases[] = {{TBlankMode::bmBILL, 1, "bill"},          {TBlankMode::bmACT, 1, "act"},
                           {TBlankMode::bmINVOICE, 1, "torg12"},     {TBlankMode::bmWAYBILL, 1, "upd"}};
    for (const TCase &c : cases) {
        Window->fMODE = c.Mode;
        Window->RebuildReport();
        TPdfFile pdf(Window->cReport()->PreparedPages());
        ReportTest::CheckAgainstReference(ReportTest::RenderPage(pdf, c.Page), references, QLatin1String(c.Name));
    }
    // The loop ended in the transfer document's mode, so the first button now gives the tax
    // invoice from the same record. Another row at the end of the table would break this step.
    Window->sbuBL_MODE[0]->SetDown(true);
    Window->sbuBL_MODE_1Click(Window->sbuBL_MODE[0]);
    TPdfFile invoice(Window->cReport()->PreparedPages());
    ReportTest::CheckAgainstReference(ReportTest::RenderPage(invoice, 1), references, QStringLiteral("tax-invoice"));

    // The order blank needs the order source, which the resolver gives only in sections 2 and 3.
    gPrimary.P = 2;
    FillOrder();
    Window->fMODE = TBlankMode::bmORDER_FORM;
    // Index 4 is the fifth variant, the one with every band, so a single picture covers them all.
    Window->sbuBL_MODE[4]->SetDown(true);
    Window->RebuildReport();
    TPdfFile blank(Window->cReport()->PreparedPages());
    ReportTest::CheckAgainstReference(ReportTest::RenderPage(blank, 1), references, QStringLiteral("order-blank"));
}

// The demo shop's first order and first bill, loaded through the data model, printed to PDF.
TEST_F(BlanksLabelsServerTest, DemoOrderAndBillPrintToPdf)
{
    if (IsSkipped())
        return;
    ModelTest::TTestDocsGrids docs;
    gSections.FrDOCS = &docs;
    // The load is only started here and ends on the main queue, so the list must be waited for
    // before its first bill is taken.
    FDMA->LoadAllBkDocsBundle(false);
    ASSERT_TRUE(ThreadingTest::PumpMainUntil([&] { return DMM->kvtBK_DOCS_1_SCH->IsLoaded(); }));
    ASSERT_GT(DMM->kvtBK_DOCS_1_SCH->Count(), 0);
    TkvtDataRecord *bill = DMM->kvtBK_DOCS_1_SCH->GetItem(0);
    docs.Bills.Adapter.SelectRecord(bill);

    TFakeSource source;
    // The lowest order id is asked from the server, so the test does not depend on a particular
    // number in the demo data.
    const qint64 orderID = Scalar(QStringLiteral("SELECT MIN(ID) FROM WO_ORDERS"));
    FDMA->LoadSmallDatalist(&source.Orders, QStringLiteral("SELECT * FROM WO_ORDERS WHERE ID = %1").arg(orderID));
    FDMA->LoadSmallDatalist(&source.Items, QStringLiteral("SELECT * FROM WO_PRODUCTION WHERE PARENT_ID = %1").arg(orderID));
    // The order must arrive as exactly one row. The items only have to be loaded, since an order
    // may have none.
    ASSERT_TRUE(ThreadingTest::PumpMainUntil([&] { return source.Orders.Count() == 1 && source.Items.IsLoaded(); }));
    source.Grid.Adapter.SelectRecord(source.Orders.GetItem(0));

    FWindow = std::make_unique<TfrmBLANKS>();
    FWindow->SetSourceResolver([&] { return &source; });
    gPrimary.P = 2;
    FWindow->fMODE = TBlankMode::bmORDER_FORM;
    FWindow->RebuildReport();
    {
        TPdfFile pdf(FWindow->cReport()->PreparedPages());
        const QString text = pdf.PageText(1);
        EXPECT_TRUE(text.contains(QStringLiteral("№ %1").arg(orderID))) << qPrintable(text);
        // Only the first ten characters are looked for, because a long name may be broken over
        // several lines on the page. An order without items skips the check.
        if (source.Items.Count() > 0)
            EXPECT_TRUE(text.contains(source.Items.GetItem(0)->GetStr(QStringLiteral("NAME")).left(10))) << qPrintable(text);
    }
    // In section 5 the window takes the bill selected in the document grids, so the same window
    // goes on from the order to the bill.
    gPrimary.P = 5;
    FWindow->fMODE = TBlankMode::bmBILL;
    FWindow->RebuildReport();
    TPdfFile pdf(FWindow->cReport()->PreparedPages());
    // The number as the bill's title prints it, with its prefix and postfix.
    const QString number = bill->GetStr(QStringLiteral("PREFIX")) + bill->GetStr(QStringLiteral("NUM")) +
                           bill->GetStr(QStringLiteral("POSTFIX"));
    // A missing prefix or postfix adds nothing, so the expected title is right for plain numbers
    // as well.
    EXPECT_TRUE(pdf.PageText(1).contains(QStringLiteral("№ %1").arg(number))) << qPrintable(number);
}

TEST_F(BlanksWindowTest, PrintOptionsSwitchLogoStampSignatureAndCode)
{
    gPrimary.P = 5;
    FillBill(1);
    Window->fMODE = TBlankMode::bmBILL;
    // Rebuilds and counts the objects on the first page. Each call reads the options anew, so a
    // smaller number means that something was left out.
    const auto items = [&] {
        Window->RebuildReport();
        return Window->cReport()->PreparedPages().Pages.at(0).Items.size();
    };
    const size_t all = items();
    gPrimary.Opt_show_barqr_code = false;
    EXPECT_LT(items(), all); // the code's modules are gone
    struct TCase {
        // A pointer to the option lets one loop switch each of them in gPrimary itself, which is
        // where the window reads them.
        bool *Option;
        const char *Variable;
    };
    const TCase cases[] = {{&gPrimary.Opt_show_logo, "OPT_SHOW_LOGO"},
                           {&gPrimary.Opt_show_stamp, "OPT_SHOW_STAMP"},
                           {&gPrimary.Opt_show_signature, "OPT_SHOW_SIGNATURE"},
                           {&gPrimary.Opt_show_barqr_code, "OPT_SHOW_BARQR_CODE"}};
    for (const TCase &c : cases) {
        // Both values are tried, so a variable with a fixed value would be caught. Each option
        // stays off afterwards, which does not disturb the next case, as every case looks at its
        // own variable.
        for (bool on : {true, false}) {
            *c.Option = on;
            Window->RebuildReport();
            EXPECT_EQ(Window->cReport()->Variable(QLatin1String(c.Variable)), on ? QStringLiteral("True") : QStringLiteral("False"))
                << c.Variable;
        }
    }
}

// A real order tab as the print forms' source: its grid, its lists by role and its open order.
TEST(BlanksOrderTabSource, GivesTheTabsGridListsAndOrder)
{
    // The module is a local and the frame sits in an inner block, so the frame is destroyed first,
    // while DMM still points at it.
    TDMM dmm;
    DMM = &dmm;
    {
        TFrORDER frame;
        // The id is set without any order being loaded; the source must give back the tab's own
        // open order and not look for a record.
        frame.SetCurOrderID(42);
        const auto source = OrderTabBlanksSource(frame);
        EXPECT_EQ(source->BlanksOrderAdapter(), frame.vtaWO_ORDERS());
        EXPECT_EQ(source->BlanksCurOrderID(), 42);
        // The lists are compared by address: the source must return the tab's own objects, so that
        // a change in the tab is seen by the print forms.
        const std::pair<TBlanksListRole, TkvtDataList *> roles[] = {
            {TBlanksListRole::blrOrders, frame.kvtWO_ORDERS()},
            {TBlanksListRole::blrItems, frame.kvtWO_PROD()},
            {TBlanksListRole::blrComponents, frame.kvtWO_PROD_COMP()},
            {TBlanksListRole::blrPrepress, frame.kvtWO_PROD_COMP_PREPR()},
            {TBlanksListRole::blrPostpress, frame.kvtWO_PROD_COMP_POSTP()},
            {TBlanksListRole::blrTechCardMaterials, frame.kvtVIRT_TECH_CARD_MAT()},
        };
        for (const auto &[role, list] : roles) {
            // Without this, a list missing in the tab would equal a null answer for an unknown
            // role and the comparison would still pass.
            ASSERT_NE(list, nullptr);
            EXPECT_EQ(source->BlanksList(role), list) << int(role);
        }
    }
    DMM = nullptr;
}
