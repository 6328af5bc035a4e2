// The transfer document's XML: golden files of the three kinds, the values that come from the
// context, the characters windows-1251 lacks, and failed writes.

#include "Velmora_2/Sections/ucEDOExporter.h"

#include "Platform/Rtl/Rtl.FormatSettings.h"
#include "Platform/Xml/Xml.CodePage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <functional>

#include <gtest/gtest.h>

namespace {

// A party of type 0, which the exporter writes as a СвЮЛУч block with INN and KPP. The address
// leaves only the district and flat unset, and the quotes in the name have to be escaped in the
// XML.
TEDOParty LegalSeller()
{
    TEDOParty seller;
    seller.OrgTypeID = 0;
    seller.Name = QStringLiteral("ООО \"Печатный двор\"");
    seller.INN = QStringLiteral("7701234567");
    seller.KPP = QStringLiteral("770101001");
    seller.Director = QStringLiteral("Иванов Иван Иванович");
    seller.DirectorRole = QStringLiteral("Генеральный директор");
    seller.EDOIdentific = QStringLiteral("2BM-7701234567-770101001");
    seller.AddrRegionCode = QStringLiteral("77");
    seller.AddrRegionName = QStringLiteral("г. Москва");
    seller.AddrRegionIndex = QStringLiteral("101000");
    seller.AddrCity = QStringLiteral("Москва");
    seller.AddrStreet = QStringLiteral("ул. Мясницкая");
    seller.AddrHouse = QStringLiteral("1");
    seller.AddrBlock = QStringLiteral("2");
    return seller;
}

// An entrepreneur with only a city and a house in the address.
TEDOParty EntrepreneurBuyer()
{
    TEDOParty buyer;
    // Type 1 selects the СвИП block, where the INN goes into ИННФЛ and the person's name comes
    // from Director, split into its parts. No KPP is set, as entrepreneurs have none.
    buyer.OrgTypeID = 1;
    buyer.Name = QStringLiteral("ИП Петров П. П.");
    buyer.INN = QStringLiteral("771234567890");
    buyer.Director = QStringLiteral("Петров Пётр Петрович");
    buyer.EDOIdentific = QStringLiteral("2BM-771234567890");
    buyer.AddrRegionCode = QStringLiteral("50");
    buyer.AddrRegionName = QStringLiteral("Московская обл.");
    buyer.AddrCity = QStringLiteral("Химки");
    buyer.AddrHouse = QStringLiteral("5");
    return buyer;
}

// The net amount is derived, not passed: a total of 2500 with VAT 416.666666 gives 2083.333334.
// TEDOItem is filled by position, so a change in the order of its fields must be repeated here.
TEDOItem Item(const QString &AName, int AQuantity, double APrice, double ATotal, double AVat)
{
    return TEDOItem{AName, AQuantity, APrice, ATotal - AVat, ATotal, AVat};
}

// Three positions: a comma in a name, reserved XML characters, a character windows-1251 lacks and
// a control character; a line VAT that rounds up; no base date.
TEDODocContext Document(TEDODocKind AKind)
{
    TEDODocContext context;
    context.Kind = AKind;
    context.DocNum = QStringLiteral("УПД-15");
    context.DocDate = Rtl::EncodeDate(2026, 3, 5);
    context.VatPercent = QStringLiteral("20%");
    context.VatValueID = 7;
    // Equals the three line totals below, 2500 + 1500 + 1200. The exporter takes the document's
    // total from this field, so a test that replaces Items has to set it to match.
    context.RetailSum = 5200;
    context.DocShipName = QStringLiteral("Универсальный передаточный документ");
    context.DocShipNum = QStringLiteral("15");
    // One day before DocDate, so a test can tell from the written date whether the shipment's own
    // date or the document's was used.
    context.DocShipDate = Rtl::EncodeDate(2026, 3, 4);
    context.DocBaseName = QStringLiteral("Договор");
    context.DocBaseNum = QStringLiteral("Д-7");
    context.Seller = LegalSeller();
    context.Buyer = EntrepreneurBuyer();
    context.Items = {
        Item(QStringLiteral("Бумага, A4"), 10, 250, 2500, 416.666666),
        Item(QStringLiteral("Визитки \"Премиум\" & <Co>"), 1000, 1.5, 1500, 250),
        Item(QStringLiteral("Баннер Café\u0007"), 2, 600, 1200, 200),
    };
    return context;
}

// A fixed identifier, time and program name. With a generated identifier or the current time the
// output would differ on each run and could not be compared with the golden files.
TEDOFileStamp Stamp()
{
    return TEDOFileStamp{QUuid(QStringLiteral("{6f1c2d3e-4a5b-4c7d-8e9f-0a1b2c3d4e5f}")),
                         QDateTime(QDate(2026, 3, 6), QTime(14, 7, 9)), QStringLiteral("Velmora 2.1.0")};
}

// A file that cannot be opened and an empty file both give an empty array, so a caller that needs
// the file to exist has to check for that itself.
QByteArray ReadFile(const QString &APath)
{
    QFile file(APath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// VELMORA_SECTIONS_TEST_DIR has to be defined by the build as a string literal, because it is
// joined to "/Golden/" at compile time.
QString Golden(const char *AName)
{
    return QStringLiteral(VELMORA_SECTIONS_TEST_DIR "/Golden/") + QLatin1String(AName);
}

// The attribute's value in the first element of that name; "<absent>" when that element has no
// such attribute, "<missing>" without the element.
QString AttributeOf(const QString &AXml, const QString &AElement, const QString &AAttribute)
{
    QXmlStreamReader reader(AXml);
    while (!reader.atEnd()) {
        reader.readNext();
        // The search ends at the first element of that name, even if a later one has the
        // attribute. The value comes back with its entities resolved, so tests of escaping look at
        // the raw XML instead.
        if (reader.isStartElement() && reader.name() == AElement)
            return reader.attributes().hasAttribute(AAttribute) ? reader.attributes().value(AAttribute).toString()
                                                                 : QStringLiteral("<absent>");
    }
    // The loop also ends on a parse error, so broken XML gives this marker too if the element was
    // not met before the error.
    return QStringLiteral("<missing>");
}

// "Element@Attribute" of every empty attribute of the document.
QStringList EmptyAttributes(const QString &AXml)
{
    // An empty list speaks only for the part that was parsed, since a parse error ends the loop
    // early.
    QStringList empty;
    QXmlStreamReader reader(AXml);
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement())
            for (const QXmlStreamAttribute &attribute : reader.attributes())
                if (attribute.value().isEmpty())
                    empty << reader.name().toString() + u'@' + attribute.name().toString();
    }
    return empty;
}

// Returns the first text that follows the start tag of AOuter, at whatever depth it lies, so the
// caller need not know which nested element holds it. The search does not stop at the end tag of
// AOuter, so it suits elements known to hold text or to be absent.
QString FirstText(const QString &AXml, const QString &AOuter)
{
    QXmlStreamReader reader(AXml);
    bool inside = false;
    while (!reader.atEnd()) {
        reader.readNext();
        // Whitespace is skipped because the document has a line break between tags, which the
        // reader would otherwise report as the first text.
        if (reader.isStartElement() && reader.name() == AOuter)
            inside = true;
        else if (inside && reader.isCharacters() && !reader.isWhitespace())
            return reader.text().toString();
    }
    return QStringLiteral("<missing>");
}

// The format settings are shared by the whole process and tests here change the decimal separator.
// Setting them before and after each test keeps a test from depending on, or passing on, another's
// separator.
class EDOExporterTest : public ::testing::Test {
protected:
    void SetUp() override { Rtl::FormatSettings() = Rtl::TFormatSettings::Client(); }
    void TearDown() override { Rtl::FormatSettings() = Rtl::TFormatSettings::Client(); }
};

// Compares the whole path from context to bytes on disk, including the encoding and line breaks. A
// change to Document, the two parties or Stamp changes the output, so the golden files have to be
// renewed with it.
TEST_F(EDOExporterTest, GoldenFilesOfTheThreeKindsByteForByte)
{
    const struct {
        TEDODocKind Kind;
        const char *File;
    } cases[] = {
        {TEDODocKind::edoSCHF, "edoSCHF.xml"},
        {TEDODocKind::edoUPD, "edoUPD.xml"},
        {TEDODocKind::edoDOP, "edoDOP.xml"},
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const auto &c : cases) {
        const QString path = dir.filePath(QLatin1String(c.File));
        const TEDOSaveResult result = SaveEDOXml(Document(c.Kind), path, Stamp());
        ASSERT_TRUE(result.Saved) << c.File << ": " << result.Error.toStdString();
        const QByteArray expected = ReadFile(Golden(c.File));
        // ReadFile gives an empty array for a golden file that is not there. Without this check an
        // empty output would match it and the test would pass.
        ASSERT_FALSE(expected.isEmpty()) << c.File;
        EXPECT_EQ(ReadFile(path), expected) << c.File;
    }
}

// Amounts must have a point under either separator, while the comma in "Бумага, A4" must stay.
// Turning commas into points over the finished text would pass the first check and fail the
// second.
TEST_F(EDOExporterTest, TheFileIsWellFormedAndKeepsTextsWhileAmountsTakeAPoint)
{
    for (const QChar separator : {QChar(u','), QChar(u'.')}) {
        Rtl::FormatSettings().DecimalSeparator = separator;
        const QString xml = BuildEDOXml(Document(TEDODocKind::edoUPD), Stamp());
        QXmlStreamReader reader(xml);
        while (!reader.atEnd())
            reader.readNext();
        // The loop above ends on an error just as it does at the end of the document, so only this
        // check tells the two apart.
        EXPECT_FALSE(reader.hasError()) << reader.errorString().toStdString() << " at line " << reader.lineNumber();
        EXPECT_EQ(AttributeOf(xml, QStringLiteral("СведТов"), QStringLiteral("НаимТов")), u"Бумага, A4");
        EXPECT_EQ(AttributeOf(xml, QStringLiteral("СведТов"), QStringLiteral("ЦенаТов")), u"250.00");
        // Checked in the raw text, because a parsed value would show the plain characters whether
        // or not they were escaped as expected.
        EXPECT_TRUE(xml.contains(u"НаимТов=\"Визитки &quot;Премиум&quot; &amp; &lt;Co&gt;\""));
        // The control character is left out.
        EXPECT_TRUE(xml.contains(u"НаимТов=\"Баннер Café\""));
    }
}

// BuildEDOXml keeps such characters; the replacement happens on saving, when the text is converted
// to the code page. A replaced character does not make the save fail, it only appears in the
// result's list.
TEST_F(EDOExporterTest, TheCharactersTheCodePageLacksAreReplacedAndReportedOncePerField)
{
    TEDODocContext context = Document(TEDODocKind::edoSCHF);
    // The emoji is the middle word, so after the name is split it stands alone in Имя. It takes
    // two UTF-16 units but must be reported as one character and written as one question mark.
    context.Seller.Director = QStringLiteral("Иванов 😀 Иванович");
    // An entrepreneur's name is not written, so it is not reported.
    context.Buyer.Name = QStringLiteral("ИП α");
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("doc.xml"));
    const TEDOSaveResult result = SaveEDOXml(context, path, Stamp());
    ASSERT_TRUE(result.Saved);
    const std::vector<TEDOReplacedChar> expected = {
        {QStringLiteral("Items[3].Name"), QStringLiteral("é")},
        {QStringLiteral("Seller.Director"), QStringLiteral("😀")},
    };
    // The comparison includes the order, so items are expected before the seller. Positions are
    // counted from 1: Items[3] is the third item, the one with "é".
    EXPECT_EQ(result.Replaced, expected);
    const QByteArray bytes = ReadFile(path);
    // The file holds windows-1251 bytes, so the text looked for is converted the same way before
    // the search.
    EXPECT_TRUE(bytes.contains(Xml::ToWindows1251(QStringLiteral("НаимТов=\"Баннер Caf?\"")).Bytes));
    EXPECT_TRUE(bytes.contains(Xml::ToWindows1251(QStringLiteral("Имя=\"?\"")).Bytes));
}

// A known id decides the rate whatever the label says: id 4 gives "10/110" although its label is
// "9,09%", which is 10/110 as a percentage. An unknown id such as 9 falls back to the label, and
// its comma stays because the rate is text, not an amount.
TEST_F(EDOExporterTest, VatRateComesFromTheDocumentsVatId)
{
    const struct {
        const char *Name;
        int VatValueID;
        const char *Label;
        const char *Rate;
    } cases[] = {
        {"NoVat", 0, "без НДС", "без НДС"},
        {"CalculatedTen", 4, "9,09%", "10/110"},
        {"CalculatedTwenty", 6, "16,67%", "20/120"},
        {"Twenty", 7, "20%", "20%"},
        {"UnknownIdKeepsItsLabelWithItsComma", 9, "9,09%", "9,09%"},
    };
    for (const auto &c : cases) {
        TEDODocContext context = Document(TEDODocKind::edoUPD);
        context.VatValueID = c.VatValueID;
        context.VatPercent = QString::fromUtf8(c.Label);
        const QString xml = BuildEDOXml(context, Stamp());
        EXPECT_EQ(AttributeOf(xml, QStringLiteral("СведТов"), QStringLiteral("НалСт")), QString::fromUtf8(c.Rate)) << c.Name;
    }
}

// Each line's VAT is rounded before it is added: 66.666 becomes 66.67, and three of them make
// 200.01. Adding first would give 199.998, or 200.00. The net total is what remains of the retail
// sum, 1200 - 200.01 = 999.99, so net and VAT add up to the total exactly.
TEST_F(EDOExporterTest, TotalsAreTheSumOfTheLinesRoundedToKopecks)
{
    TEDODocContext context = Document(TEDODocKind::edoUPD);
    context.RetailSum = 1200;
    context.Items = {Item(QStringLiteral("A"), 1, 400, 400, 66.666), Item(QStringLiteral("B"), 1, 400, 400, 66.666),
                     Item(QStringLiteral("C"), 1, 400, 400, 66.666)};
    const QString xml = BuildEDOXml(context, Stamp());
    EXPECT_EQ(FirstText(xml, QStringLiteral("СумНал")), u"66.67");
    EXPECT_EQ(FirstText(xml, QStringLiteral("СумНалВсего")), u"200.01");
    EXPECT_EQ(AttributeOf(xml, QStringLiteral("ВсегоОпл"), QStringLiteral("СтТовБезНДСВсего")), u"999.99");
    EXPECT_EQ(AttributeOf(xml, QStringLiteral("ВсегоОпл"), QStringLiteral("СтТовУчНалВсего")), u"1200.00");

    // The retail sum is still 1200, so a single line with VAT 200 leaves a net total of 1000.00
    // with no rounding involved.
    context.Items = {Item(QStringLiteral("A"), 1, 1200, 1200, 200)};
    const QString plain = BuildEDOXml(context, Stamp());
    EXPECT_EQ(AttributeOf(plain, QStringLiteral("ВсегоОпл"), QStringLiteral("СтТовБезНДСВсего")), u"1000.00");
    EXPECT_EQ(FirstText(plain, QStringLiteral("СумНалВсего")), u"200.00");

    // Without items no СведТов is written. The net total is still 1200.00, which shows that it
    // comes from RetailSum less the VAT of the lines and not from adding up the lines' net
    // amounts.
    context.Items.clear();
    const QString empty = BuildEDOXml(context, Stamp());
    EXPECT_EQ(AttributeOf(empty, QStringLiteral("СведТов"), QStringLiteral("НомСтр")), u"<missing>");
    EXPECT_EQ(AttributeOf(empty, QStringLiteral("ВсегоОпл"), QStringLiteral("СтТовБезНДСВсего")), u"1200.00");
}

// The format forbids empty attributes: an optional one without a value is left out, a required
// one takes the form the format gives for its absence.
TEST_F(EDOExporterTest, NoAttributeIsLeftEmpty)
{
    // One expected attribute value. Value may also be a marker of AttributeOf, "<absent>" or
    // "<missing>". The pointers refer to string literals, so they stay valid for the whole test.
    struct TSeen {
        const char16_t *Element;
        const char16_t *Attribute;
        const char16_t *Value;
    };
    const struct {
        const char *Name;
        std::function<void(TEDODocContext &)> Change;
        std::vector<TSeen> Seen;
    } cases[] = {
        {"DirectorWithoutPatronymic", [](TEDODocContext &C) { C.Buyer.Director = QStringLiteral("Петров Пётр"); },
         {{u"ФИО", u"Фамилия", u"Петров"}, {u"ФИО", u"Имя", u"Пётр"}, {u"ФИО", u"Отчество", u"<absent>"}}},
        {"ShipmentWithoutNumberOrDateIsThisDocument",
         [](TEDODocContext &C) {
             // Number and date fall back separately to the document's own. With both gone the
             // shipment is УПД-15 of 05.03.2026; in the next row only the date is gone, so number
             // 15 stays and the date becomes 05.03.2026.
             C.DocShipNum.clear();
             C.DocShipDate = Rtl::TDateTime();
         },
         {{u"ДокПодтвОтгрНом", u"РеквНомерДок", u"УПД-15"}, {u"ДокПодтвОтгрНом", u"РеквДатаДок", u"05.03.2026"}}},
        {"ShipmentWithItsNumberOnly", [](TEDODocContext &C) { C.DocShipDate = Rtl::TDateTime(); },
         {{u"ДокПодтвОтгрНом", u"РеквНомерДок", u"15"}, {u"ДокПодтвОтгрНом", u"РеквДатаДок", u"05.03.2026"}}},
        {"ShipmentOfItsOwn", [](TEDODocContext &) {},
         {{u"ДокПодтвОтгрНом", u"РеквНомерДок", u"15"}, {u"ДокПодтвОтгрНом", u"РеквДатаДок", u"04.03.2026"}}},
        {"NoBasisSaysSo",
         [](TEDODocContext &C) {
             // With no basis name the ОснПер element is left out and БезДокОснПер holds 1 instead.
             // The transfer date is not affected: it is the document's date, 05.03.2026, and not
             // the shipment's, 04.03.2026.
             C.DocBaseName.clear();
             C.DocBaseNum.clear();
         },
         {{u"ОснПер", u"РеквНаимДок", u"<missing>"}, {u"СвПер", u"ДатаПер", u"05.03.2026"}}},
        {"BasisWithoutNumberOrDate", [](TEDODocContext &C) { C.DocBaseNum.clear(); },
         {{u"ОснПер", u"РеквНаимДок", u"Договор"}, {u"ОснПер", u"РеквНомерДок", u"<absent>"}, {u"ОснПер", u"РеквДатаДок", u"<absent>"}}},
        {"BasisWithItsDate", [](TEDODocContext &C) { C.DocBaseDate = Rtl::EncodeDate(2026, 2, 20); },
         {{u"ОснПер", u"РеквНомерДок", u"Д-7"}, {u"ОснПер", u"РеквДатаДок", u"20.02.2026"}}},
        {"LegalEntityWithoutKpp",
         [](TEDODocContext &C) {
             // AttributeOf sees only the first СвЮЛУч, which here has the seller's KPP. That the
             // buyer's is left out is therefore checked separately after the loop, by counting.
             C.Buyer = LegalSeller();
             C.Buyer.KPP.clear();
         },
         {{u"СвЮЛУч", u"КПП", u"770101001"}}},
    };
    for (const auto &c : cases) {
        // Each case starts from a new context, so changes do not add up from one row to the next.
        TEDODocContext context = Document(TEDODocKind::edoUPD);
        c.Change(context);
        const QString xml = BuildEDOXml(context, Stamp());
        // The offending names are joined into one string, so a failure message lists each empty
        // attribute instead of just a count.
        EXPECT_EQ(EmptyAttributes(xml).join(u' ').toStdString(), "") << c.Name;
        for (const TSeen &seen : c.Seen)
            EXPECT_EQ(AttributeOf(xml, QString::fromUtf16(seen.Element), QString::fromUtf16(seen.Attribute)).toStdString(),
                      QString::fromUtf16(seen.Value).toStdString())
                << c.Name << ": " << QString::fromUtf16(seen.Element).toStdString() << "@"
                << QString::fromUtf16(seen.Attribute).toStdString();
        // The basis name alone decides between ОснПер and БезДокОснПер. The check for 1899 after
        // it catches an unset date written as a real one, since a zero date value stands for
        // 30.12.1899.
        const bool basis = !context.DocBaseName.isEmpty();
        EXPECT_EQ(FirstText(xml, QStringLiteral("БезДокОснПер")).toStdString(), basis ? "<missing>" : "1") << c.Name;
        EXPECT_FALSE(xml.contains(u"1899")) << c.Name;
    }
    // The buyer without a KPP: its own block has none, the seller's keeps its own.
    TEDODocContext context = Document(TEDODocKind::edoUPD);
    context.Buyer = LegalSeller();
    context.Buyer.KPP.clear();
    const QString xml = BuildEDOXml(context, Stamp());
    // Three legal entity blocks but one KPP: two of them were written without the attribute. The
    // blank in "<СвЮЛУч " limits the count to start tags that have attributes.
    EXPECT_EQ(xml.count(u"КПП=\"770101001\""), 1);
    EXPECT_EQ(xml.count(u"<СвЮЛУч "), 3);
}

// Compares raw text, which also fixes the order of elements, the CRLF after each tag and the lack
// of indentation. The two blanks in the director's name make the second piece empty, so "Олег"
// moves to Отчество.
TEST_F(EDOExporterTest, EntrepreneurSellerWritesItsInnAndInitials)
{
    TEDODocContext context = Document(TEDODocKind::edoSCHF);
    context.Seller = EntrepreneurBuyer();
    context.Seller.Director = QStringLiteral("Сидоров  Олег");
    const QString xml = BuildEDOXml(context, Stamp());
    EXPECT_TRUE(xml.contains(QStringLiteral("<СвПрод>\r\n<ИдСв>\r\n<СвИП ИННФЛ=\"771234567890\">\r\n"
                                            "<ФИО Фамилия=\"Сидоров\" Имя=\"\" Отчество=\"Олег\"/>\r\n</СвИП>\r\n</ИдСв>\r\n")));
    EXPECT_TRUE(xml.contains(QStringLiteral("<АдрРФ КодРегион=\"50\" НаимРегион=\"Московская обл.\" Город=\"Химки\" Дом=\"5\"/>")));

    // Type 2 is neither of the two kinds the other tests use. ИдСв is then written as an empty
    // element, and the address still follows it.
    context.Seller.OrgTypeID = 2;
    EXPECT_TRUE(BuildEDOXml(context, Stamp()).contains(QStringLiteral("<СвПрод>\r\n<ИдСв/>\r\n<Адрес>")));
}

// The name is cut at every single blank, then each piece is trimmed and the first three are used.
// An empty piece keeps its place: " Иванов Иван" gives "", "Иванов", "Иван". Tabs and line breaks
// are only trimmed from the ends of a piece, so "Иванов\tИван" stays whole as the surname.
TEST(SplitInitials, PiecesAtSingleBlanks)
{
    const struct {
        const char *Name;
        const char *FullName;
        const char *Surname;
        const char *Given;
        const char *Patronymic;
    } cases[] = {
        {"ThreeWords", "Иванов Иван Иванович", "Иванов", "Иван", "Иванович"},
        {"TwoBlanksLeaveTheNameEmpty", "Иванов  Иван", "Иванов", "", "Иван"},
        {"FurtherPiecesIgnored", "Иванов Иван Иванович оглы", "Иванов", "Иван", "Иванович"},
        {"OneWord", "Иванов", "Иванов", "", ""},
        {"Empty", "", "", "", ""},
        {"LeadingBlankShifts", " Иванов Иван", "", "Иванов", "Иван"},
        {"LineBreakPieceCounts", "Иванов \r\n Иван", "Иванов", "", "Иван"},
        {"PiecesTrimmed", "Иванов \tИван\t", "Иванов", "Иван", ""},
        {"TabsDoNotSplit", "Иванов\tИван", "Иванов\tИван", "", ""},
    };
    for (const auto &c : cases) {
        const TDirInitials initials = SplitInitials(QString::fromUtf8(c.FullName));
        EXPECT_EQ(initials.Surname, QString::fromUtf8(c.Surname)) << c.Name;
        EXPECT_EQ(initials.Name, QString::fromUtf8(c.Given)) << c.Name;
        EXPECT_EQ(initials.Patronymic, QString::fromUtf8(c.Patronymic)) << c.Name;
    }
}

// Each attribute brings its own leading blank, so the result can follow other attributes directly,
// and a party without an address gives an empty string. The order is fixed by the function, and
// values are escaped.
TEST(AddressAttributes, NonEmptyFieldsInTheirOrder)
{
    TEDOParty all;
    all.AddrRegionIndex = QStringLiteral("101000");
    all.AddrDistrict = QStringLiteral("Центральный");
    all.AddrCity = QStringLiteral("Москва");
    all.AddrStreet = QStringLiteral("ул. \"Новая\"");
    all.AddrHouse = QStringLiteral("1");
    all.AddrBlock = QStringLiteral("2");
    all.AddrFlat = QStringLiteral("3");
    // Set to show that the region code is not part of this text. In the full document КодРегион
    // and НаимРегион stand before these attributes.
    all.AddrRegionCode = QStringLiteral("77");
    TEDOParty cityAndHouse;
    cityAndHouse.AddrCity = QStringLiteral("Химки");
    cityAndHouse.AddrHouse = QStringLiteral("5");
    const struct {
        const char *Name;
        TEDOParty Party;
        const char *Text;
    } cases[] = {
        {"All", all,
         " Индекс=\"101000\" Район=\"Центральный\" Город=\"Москва\" Улица=\"ул. &quot;Новая&quot;\" Дом=\"1\" Корпус=\"2\" Кварт=\"3\""},
        {"CityAndHouse", cityAndHouse, " Город=\"Химки\" Дом=\"5\""},
        {"None", TEDOParty(), ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(AddressAttributes(c.Party), QString::fromUtf8(c.Text)) << c.Name;
}

TEST_F(EDOExporterTest, ASaveReplacesAnExistingFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("doc.xml"));
    QFile old(path);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    // Far longer than a document of three items, so if the save wrote over the old file without
    // cutting it, the remaining bytes would show in the comparison.
    old.write(QByteArray(100'000, 'x'));
    old.close();
    const TEDODocContext context = Document(TEDODocKind::edoDOP);
    ASSERT_TRUE(SaveEDOXml(context, path, Stamp()).Saved);
    // Ties the two functions together: the saved file must be exactly the built text converted to
    // windows-1251, with nothing added or lost.
    EXPECT_EQ(ReadFile(path), Xml::ToWindows1251(BuildEDOXml(context, Stamp())).Bytes);
}

// A folder the process cannot write into: a read-only one, or, where the process ignores
// permissions, the kernel's read-only one.
QString ReadOnlyFolder(const QTemporaryDir &ADir)
{
    const QString folder = ADir.filePath(QStringLiteral("ro"));
    QDir().mkpath(folder);
    // Read and execute rights stay, so the folder can still be entered and listed by the checks;
    // only creating files in it is refused.
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup);
    QFile probe(folder + QStringLiteral("/probe"));
    if (!probe.open(QIODevice::WriteOnly))
        return folder;
    // The probe could be created, so permissions do not bind this process, as when it runs as root
    // on Linux. The folder is of no use then, and /sys takes its place.
    probe.close();
    probe.remove();
    return QStringLiteral("/sys");
}

TEST_F(EDOExporterTest, AWriteThatFailsIsReportedAndLeavesNoFile)
{
    QTemporaryDir dir;
    const QString readOnly = ReadOnlyFolder(dir);
    const QString target = readOnly + QStringLiteral("/doc.xml");
    // The listing is taken before the save because /sys, unlike the new folder, may hold files of
    // its own. An equal listing afterwards shows that no temporary file was left either.
    const QStringList before = QDir(readOnly).entryList(QDir::Files);
    const TEDOSaveResult result = SaveEDOXml(Document(TEDODocKind::edoUPD), target, Stamp());
    EXPECT_FALSE(result.Saved);
    EXPECT_TRUE(result.Error.contains(target)) << result.Error.toStdString();
    EXPECT_FALSE(QFileInfo::exists(target));
    EXPECT_EQ(QDir(readOnly).entryList(QDir::Files), before);

    // A folder in the target's place: the temporary file is written, then cannot replace it.
    const QString folderTarget = dir.filePath(QStringLiteral("taken.xml"));
    ASSERT_TRUE(QDir().mkpath(folderTarget));
    const TEDOSaveResult taken = SaveEDOXml(Document(TEDODocKind::edoUPD), folderTarget, Stamp());
    EXPECT_FALSE(taken.Saved);
    EXPECT_FALSE(taken.Error.isEmpty());
    EXPECT_TRUE(QFileInfo(folderTarget).isDir());
    // Only files are listed, so the folders "ro" and "taken.xml" do not count. An empty list means
    // the temporary file was removed after it failed to replace the target.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList());
    // Gives the owner write access back before dir goes out of scope and removes the folder with
    // its contents.
    QFile::setPermissions(dir.filePath(QStringLiteral("ro")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

} // namespace
