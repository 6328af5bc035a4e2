// The export of the selected bills to the accounting program's XML, and the VAT table it shares.

#include "ModelTestSupport.h"

#include "Velmora_2/Model/uaSectionsServices.h"
#include "Velmora_2/Model/uaShellServices.h"
#include "Velmora_2/Model/umVatRates.h"

#include "Platform/Rtl/Rtl.DateTime.h"
#include "Platform/Rtl/Rtl.Exceptions.h"

#include <QAction>
#include <QDir>
#include <QFile>

using namespace ModelTest;

namespace {

// Exports bills the way a user would: rows are selected in the bills grid, the menu handler asks
// for a file name, writes the XML in windows-1251 and reports through the dialogs. Here the
// dialogs are recorded and the file name comes from a callback, so cancelling, failures and the
// number of questions can all be checked. TwoBills supplies the data and must run before Select,
// which needs the grid's nodes. The last tests check the table of VAT rates, by the same IDs that
// the bills carry.
class TRecordingDialogs final : public IMessageDialogs {
public:
    void ShowInfoMessage(const QString &ACaption, const QString &AText) override { Calls << ACaption + QStringLiteral(": ") + AText; }
    void ShowWarningMessage(const QString &ACaption, const QString &AText) override
    {
        Calls << QStringLiteral("warning ") + ACaption + QStringLiteral(": ") + AText;
    }
    // Confirmations answer 0 and are not recorded, so an unexpected one would not show up in
    // Calls.
    int ShowConfirmMessage(const QString &, const QString &) override { return 0; }
    int ShowUpdateConfirmMessage(const QString &, const QString &) override { return 0; }
    QStringList Calls;
};

// A file that cannot be opened reads as empty. Comparing two files therefore proves something only
// when the expected one is known to have content.
QByteArray ReadFile(const QString &AName)
{
    QFile file(AName);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class InvoicesXml : public TModelFixture {
protected:
    void SetUp() override
    {
        TModelFixture::SetUp();
        FDMM = std::make_unique<TDMM>();
        // The global is set before the grids are built, and is cleared in TearDown before the
        // module is destroyed.
        DMM = FDMM.get();
        FDocs = std::make_unique<TTestDocsGrids>();
        // Added to the existing options; with single selection, choosing the second bill would
        // drop the first.
        FDocs->Bills.Tree->SetSelectionOptions(FDocs->Bills.Tree->SelectionOptions() | TreeGrid::TSelectionOption::MultiSelect);
        gSections.FrDOCS = FDocs.get();
        gShell.Dialogs = &FDialogs;
        // Documents section with the bills showing. The export needs both values and does nothing
        // with any other pair tried below.
        gPrimary.P = 5;
        gPrimary.Ch = 1;
        FFileName = FDir.filePath(QStringLiteral("bills.xml"));
        // Takes the place of the file dialog. The answer is read at the time of the call, so a
        // test can change FAnswer after SetUp; an empty one means that the user cancelled.
        DMM->SetOnAskXmlFileName([this]() {
            ++FAsked;
            return FAnswer;
        });
        FAnswer = FFileName;
    }
    void TearDown() override
    {
        // The shell and section tables point at members of this fixture, so they are emptied
        // first. The grids go next, while the lists of the data module they show still exist.
        gShell = TShellServices();
        gSections = TSectionsServices();
        FDocs.reset();
        DMM = nullptr;
        FDMM.reset();
        TModelFixture::TearDown();
    }

    // Two bills of the golden file: the first with two positions and a name with "&" and "<",
    // the second, of seven integer digits, without positions.
    void TwoBills()
    {
        // The director and the accountant are lookups into our companies.
        AddRow(DMM->kvtHB_OUR_COMPANIES, {{"ID", 3}, {"DIRECTOR", "Иванов И. И."}, {"ACCOUNTANT", "Петрова А. С."}});
        // The totals agree with the positions below: 1200 + 1250.5 = 2450.5, and 200 + 208.42 =
        // 408.42 for the VAT. The 0.75 added to the date is a time of 18:00.
        AddRow(DMM->kvtBK_DOCS_1_SCH, {{"ID", 101}, {"NUM", 17}, {"PREFIX", "СЧ-"}, {"POSTFIX", ""},
                                       {"ADDED", Rtl::EncodeDate(2026, 3, 5) + 0.75},
                                       {"RECIPIENT_F3_INN", "7701234567"}, {"RECIPIENT_F5_RA_SCHET", "40702810900000000001"},
                                       {"RECIPIENT_F7_BIK", "044525225"}, {"CONTRACTOR_F1_NAME", "ООО \"Рога & Копыта\" <Юг>"},
                                       {"CONTRACTOR_F3_INN", "7812345678"}, {"CONTRACTOR_F4_KPP", "781201001"},
                                       {"CONTRACTOR_F5_RA_SCHET", "40702810500000000002"},
                                       {"CONTRACTOR_F6_KO_SCHET", "30101810400000000225"}, {"CONTRACTOR_F7_BIK", "044030653"},
                                       {"RETAIL_SUM", 2450.5}, {"VAT_SUM", 408.42}, {"OUR_COMPANY_ID", 3}, {"VAT_VALUE_ID", 7}, {"MANAGER_LKP", "Менеджер"}});
        // Most fields are left out on purpose, to cover missing values, and the rate ID 4 is a
        // calculated one, 9.09 percent.
        AddRow(DMM->kvtBK_DOCS_1_SCH, {{"ID", 102}, {"NUM", 18}, {"PREFIX", ""}, {"ADDED", Rtl::EncodeDate(2026, 12, 31)},
                                       {"CONTRACTOR_F1_NAME", "ИП Сидоров"}, {"RETAIL_SUM", 1234567.89},
                                       {"VAT_SUM", 112233.45}, {"VAT_VALUE_ID", 4}});
        AddRow(DMM->kvtBK_DOCS_1_SCH_ITEMS, {{"ID", 1}, {"PARENT_ID", 101}, {"NAME", "Визитки 90x50"}, {"ARTIKUL", "V-1"},
                                             {"QUANTITY", 1000}, {"ITEM_PRICE", 1.2}, {"UNITS", "шт."},
                                             {"TOTAL_COST", 1200}, {"VAT_COST", 200}});
        // Belongs to a bill that is not in the list, so it must not appear in the file.
        AddRow(DMM->kvtBK_DOCS_1_SCH_ITEMS, {{"ID", 2}, {"PARENT_ID", 999}, {"NAME", "Чужая позиция"}});
        AddRow(DMM->kvtBK_DOCS_1_SCH_ITEMS, {{"ID", 3}, {"PARENT_ID", 101}, {"NAME", "Буклет <A4> & конверт"},
                                             {"QUANTITY", 50}, {"ITEM_PRICE", 25.01}, {"UNITS", "шт."},
                                             {"TOTAL_COST", 1250.5}, {"VAT_COST", 208.42}});
        // Builds the nodes for the new rows; Select looks them up by record.
        FDocs->Bills.Adapter.RefreshTree();
    }
    // Adds to the current selection, and an ID without a bill is passed over silently.
    void Select(std::initializer_list<qint64> AIDs)
    {
        for (const qint64 id : AIDs)
            for (TkvtDataRecord *row : DMM->kvtBK_DOCS_1_SCH->GetAll())
                if (row->GetInt64(QStringLiteral("ID")) == id)
                    FDocs->Bills.Tree->SetSelected(FDocs->Bills.Adapter.GetNodeFromRecord(row), true);
    }

    std::unique_ptr<TDMM> FDMM;
    std::unique_ptr<TTestDocsGrids> FDocs;
    TRecordingDialogs FDialogs;
    QString FFileName;
    QString FAnswer;
    int FAsked = 0;
};

TEST_F(InvoicesXml, TwoSelectedBillsMatchTheGoldenFileByteForByte)
{
    TwoBills();
    Select({101, 102});
    DMM->mniEXPORT_TO_XMLSClick(nullptr);

    const QByteArray golden = ReadFile(QStringLiteral(VELMORA_TEST_SOURCE_DIR "/golden/invoices-two-bills.xml"));
    // If the golden file were missing and the export wrote nothing, the two empty results would be
    // equal.
    ASSERT_FALSE(golden.isEmpty());
    // Bytes are compared and not text, so the encoding and the line ends count too.
    EXPECT_EQ(ReadFile(FFileName), golden);
    EXPECT_EQ(FDialogs.Calls, QStringList{QStringLiteral("Уведомление: Файл сохранен по адресу: ") + FFileName});
}

TEST_F(InvoicesXml, TheBillsMenusExportItemWritesTheSameFile)
{
    TwoBills();
    Select({101, 102});
    DMM->Menus().mniEXPORT_TO_XMLS->trigger();
    EXPECT_EQ(ReadFile(FFileName), ReadFile(QStringLiteral(VELMORA_TEST_SOURCE_DIR "/golden/invoices-two-bills.xml")));
    // A handler connected twice would ask twice and still leave the right file behind.
    EXPECT_EQ(FAsked, 1);
}

TEST_F(InvoicesXml, AmountsKeepKopecksAndTheRateKeepsSixDigits)
{
    TwoBills();
    // The text is built straight from the rows, without the selection, the question or the file.
    const QString text = TDMM::InvoicesXmlText(DMM->kvtBK_DOCS_1_SCH->GetAll(), *DMM->kvtBK_DOCS_1_SCH_ITEMS);
    // Six significant digits would turn this sum into 1.23457e+06; the rate of 9.09 fits within
    // them.
    EXPECT_TRUE(text.contains(u"\t\t<ИтогCНДС>1234567.89</ИтогCНДС>\r\n"));
    EXPECT_TRUE(text.contains(u"\t\t<ИтогНДС>112233.45</ИтогНДС>\r\n"));
    EXPECT_TRUE(text.contains(u"\t\t<СтавкаНДС>9.09</СтавкаНДС>\r\n"));
    // The net cost is worked out per position: 1200 - 200 = 1000 here, and 1250.5 - 208.42 =
    // 1042.08 on the next line.
    EXPECT_TRUE(text.contains(u"\t\t\t\t<СуммаБезНДС>1000</СуммаБезНДС>\r\n"));
    EXPECT_TRUE(text.contains(u"\t\t\t\t<СуммаБезНДС>1042.08</СуммаБезНДС>\r\n"));
    EXPECT_TRUE(text.contains(u"\t\t\t\t<Цена>1.2</Цена>\r\n"));
    // This comes from the second bill: without positions the element is written closed and not
    // left out.
    EXPECT_TRUE(text.contains(u"\t\t<НоменклатураКонтент/>\r\n"));
}

TEST_F(InvoicesXml, ACharacterOutsideTheCodePageBecomesAQuestionMarkAndIsReported)
{
    AddRow(DMM->kvtBK_DOCS_1_SCH, {{"ID", 7}, {"CONTRACTOR_F1_NAME", "Café 東京 東"}});
    FDocs->Bills.Adapter.RefreshTree();
    Select({7});
    DMM->mniEXPORT_TO_XMLSClick(nullptr);

    const QByteArray bytes = ReadFile(FFileName);
    // Written as byte escapes because the file is in windows-1251 while this source is not. The é
    // and the three ideographs become four question marks, one for each character.
    EXPECT_TRUE(bytes.contains("<\xCF\xEB\xE0\xF2\xE5\xEB\xFC\xF9\xE8\xEA\xC8\xEC\xFF>Caf? ?? ?</"));
    // Makes sure that there is a second message before it is read; the first is the ordinary one
    // about the saved file.
    ASSERT_EQ(FDialogs.Calls.size(), 2);
    // The name has four such characters and the count is 8, so it is written in two places of the
    // file. Each character is listed once, although one of them occurs twice in the name.
    EXPECT_EQ(FDialogs.Calls[1], QStringLiteral("warning Уведомление: Символов, которых нет в кодировке windows-1251, в "
                                                "файле: 8. Они заменены на «?»: é東京"));
}

TEST_F(InvoicesXml, CancelWritesNothingAndShowsNothing)
{
    TwoBills();
    Select({101});
    FAnswer.clear();
    DMM->mniEXPORT_TO_XMLSClick(nullptr);
    EXPECT_EQ(FAsked, 1);
    // Looks for any XML file in the folder, so one written under another name would be found too.
    EXPECT_TRUE(QDir(FDir.path()).entryList({QStringLiteral("*.xml")}).isEmpty());
    EXPECT_TRUE(FDialogs.Calls.isEmpty());
}

TEST_F(InvoicesXml, NoSelectionIsToldAndNothingIsAsked)
{
    TwoBills();
    DMM->mniEXPORT_TO_XMLSClick(nullptr);
    // The selection is checked before the question, so the user does not choose a name for
    // nothing.
    EXPECT_EQ(FAsked, 0);
    EXPECT_EQ(FDialogs.Calls, QStringList{QStringLiteral("Уведомление: Не выбран ни один документ для экспорта")});
}

TEST_F(InvoicesXml, OutsideTheBillsOfTheDocumentsSectionNothingHappens)
{
    TwoBills();
    Select({101});
    struct TPlace {
        const char *Name;
        int Section;
        int Kind;
    };
    // Each place breaks one condition: the first two have the right section with another kind of
    // document, the last has the right kind in another section.
    for (const TPlace &place : {TPlace{"ActsShown", 5, 2}, TPlace{"UpdsShown", 5, 4}, TPlace{"OrdersSection", 2, 1}}) {
        gPrimary.P = place.Section;
        gPrimary.Ch = place.Kind;
        DMM->mniEXPORT_TO_XMLSClick(nullptr);
        EXPECT_EQ(FAsked, 0) << place.Name;
        EXPECT_TRUE(FDialogs.Calls.isEmpty()) << place.Name;
    }
    EXPECT_FALSE(QFile::exists(FFileName));
}

TEST_F(InvoicesXml, AFileThatCannotBeCreatedRaisesAndNothingIsShown)
{
    TwoBills();
    Select({101});
    // The folder does not exist and is not created. The error reaches the caller, and the notice
    // about a saved file, which comes after the writing, is never shown.
    FAnswer = FDir.filePath(QStringLiteral("missing/folder/bills.xml"));
    EXPECT_THROW(DMM->mniEXPORT_TO_XMLSClick(nullptr), Rtl::EInOutError);
    EXPECT_TRUE(FDialogs.Calls.isEmpty());
}

// ShareOf1200 is the VAT contained in an amount of 1200 that already includes it.
struct TVatCase {
    const char *Name;
    int ID;
    double Percent;
    const char *Label;
    double ShareOf1200;
    const char *XmlRate;
};

TEST(VatRates, TableOfRatesAndShares)
{
    // The share at 20% is 1200 - 1200 / 1.2 = 200. A calculated rate uses its exact fraction: 1200
    // * 10 / 110 is about 109.0909, whereas the rounded 9.09% would give 109.08. Unknown IDs give
    // zero and empty texts.
    const TVatCase cases[] = {
        {"NoVat", 0, 0, "без НДС", 0, "без НДС"},
        {"Zero", 1, 0, "0%", 0, "0%"},
        {"Five", 2, 5, "5%", 1200 - 1200 / 1.05, "5%"},
        {"Seven", 3, 7, "7%", 1200 - 1200 / 1.07, "7%"},
        {"CalculatedTen", 4, 9.09, "9,09%", 1200.0 * 10 / 110, "10/110"},
        {"Ten", 5, 10, "10%", 1200 - 1200 / 1.1, "10%"},
        {"CalculatedTwenty", 6, 16.67, "16,67%", 200, "20/120"},
        {"Twenty", 7, 20, "20%", 200, "20%"},
        {"Unknown", 8, 0, "", 0, ""},
        {"Negative", -1, 0, "", 0, ""},
    };
    for (const TVatCase &c : cases) {
        EXPECT_DOUBLE_EQ(VatRates::VatPercent(c.ID), c.Percent) << c.Name;
        EXPECT_EQ(VatRates::VatLabel(c.ID), QString::fromUtf8(c.Label)) << c.Name;
        // The tolerance absorbs rounding in the last digits but is far too small to accept a share
        // worked out from a rounded percentage.
        EXPECT_NEAR(VatRates::VatShare(1200, c.ID), c.ShareOf1200, 1e-9) << c.Name;
        EXPECT_EQ(VatRates::VatXmlRate(c.ID), QString::fromUtf8(c.XmlRate)) << c.Name;
    }
}

// A receipt line goes to the register with the tax type of its document's rate.
TEST(VatRates, ReceiptTaxTypeOfEachRate)
{
    // Pairs of rate ID and tax type. IDs 0 and 1 both have 0 percent but different types, 6 and 5,
    // so the type cannot be derived from the percentage. IDs outside the table give -1.
    const std::pair<int, int> cases[] = {{0, 6}, {1, 5}, {2, 7}, {3, 8}, {4, 4}, {5, 2}, {6, 3}, {7, 1}, {8, -1}, {-1, -1}};
    for (const auto &[vat, tax] : cases)
        EXPECT_EQ(VatRates::ReceiptTaxType(vat), tax) << vat;
}

} // namespace
