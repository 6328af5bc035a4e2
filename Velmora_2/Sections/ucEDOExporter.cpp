/*
 * Turns the context of a transfer document into its XML text and saves that text in the
 * windows-1251 code page. SaveEDOXml has BuildEDOXml compose the whole document in memory, then
 * converts it and writes the file. The section writers share one TEDOWriter and fill a single XML
 * stream from top to bottom, so the order of their calls is the order of the elements. Along the
 * way the writer collects the context's characters that the code page lacks, under the name of the
 * field they came from. The file id, program version and time come from a stamp passed in, so
 * building again with the same stamp repeats them.
 */
#include "Velmora_2/Sections/ucEDOExporter.h"
#include "Velmora_2/Sections/ucRequisites.h"

#include "Velmora_2/Model/uaTypesAndConsts.h"
#include "Velmora_2/Model/umVatRates.h"

#include "Platform/Rtl/Rtl.Exceptions.h"
#include "Platform/Rtl/Rtl.Math.h"
#include "Platform/Threading/Threading.Clock.h"
#include "Platform/Xml/Xml.CodePage.h"
#include "Platform/Xml/Xml.File.h"
#include "Platform/Xml/Xml.Writer.h"

#include <QStringList>

#include <algorithm>
#include <array>

namespace {

// About the characters the document takes besides its goods lines, and per goods line.
constexpr qsizetype kDocumentTextEstimate = 3000;
constexpr qsizetype kItemTextEstimate = 400;

const QString kInvoiceName = QStringLiteral(
    "Счет-фактура и документ об отгрузке товаров (выполнении работ), передаче имущественных прав (документ об оказании услуг)");
const QString kShipmentName =
    QStringLiteral("Документ об отгрузке товаров (выполнении работ), передаче имущественных прав (документ об оказании услуг)");

// Ties an address attribute of the document to the member of TEDOParty that holds it and to the
// field name reported for replaced characters. TEDOWriter::Address and AddressAttributes both run
// on this table, so a change here reaches both.
struct TAddressField {
    const char16_t *Attribute;
    const char *Field;
    const QString TEDOParty::*Value;
};

// Attributes are written in this order. The array size must match the number of rows: with too few
// rows it would still compile, and the loops would go through null pointers.
constexpr std::array<TAddressField, 7> kAddressFields = {{
    {u"Индекс", "AddrRegionIndex", &TEDOParty::AddrRegionIndex},
    {u"Район", "AddrDistrict", &TEDOParty::AddrDistrict},
    {u"Город", "AddrCity", &TEDOParty::AddrCity},
    {u"Улица", "AddrStreet", &TEDOParty::AddrStreet},
    {u"Дом", "AddrHouse", &TEDOParty::AddrHouse},
    {u"Корпус", "AddrBlock", &TEDOParty::AddrBlock},
    {u"Кварт", "AddrFlat", &TEDOParty::AddrFlat},
}};

// A zero date means that no date is set and gives an empty string, which the callers rely on to
// leave optional attributes out.
QString DateText(Rtl::TDateTime ADate, const QString &AFormat)
{
    return ADate.Value() == 0 ? QString() : Rtl::FormatDateTime(AFormat, ADate);
}

QString DateText(Rtl::TDateTime ADate)
{
    return DateText(ADate, QStringLiteral("dd.mm.yyyy"));
}

// Writes the document and notes the context's characters that the code page lacks.
class TEDOWriter {
public:
    // AReplaced stays the caller's and must outlive the writer; with nullptr nothing is noted and
    // the XML comes out the same.
    explicit TEDOWriter(std::vector<TEDOReplacedChar> *AReplaced)
        : FXml(u"1.0", u"windows-1251", Xml::TXmlLayout::Flat), FReplaced(AReplaced)
    {
    }

    // Values written straight through this writer are not noted, so text from the context should
    // go through Field, or be passed to Note separately.
    Xml::TXmlWriter &Xml() { return FXml; }

    // An attribute whose value is the context's field AField.
    void Field(QStringView AName, const QString &AField, const QString &AValue)
    {
        Note(AField, AValue);
        FXml.Attribute(AName, AValue);
    }

    // An attribute the format lets a document leave out: written only with a value.
    void OptionalField(QStringView AName, const QString &AField, const QString &AValue)
    {
        if (!AValue.isEmpty())
            Field(AName, AField, AValue);
    }

    // APrefix serves only the names in the replaced characters' list: "Seller." and "INN" give
    // "Seller.INN". A type other than the two tested leaves the ИдСв element empty.
    void Party(const TEDOParty &AParty, const QString &APrefix)
    {
        FXml.StartElement(u"ИдСв");
        if (AParty.OrgTypeID == Requisites::kLegalEntity) {
            FXml.StartElement(u"СвЮЛУч");
            Field(u"НаимОрг", APrefix + QLatin1String("Name"), AParty.Name);
            Field(u"ИННЮЛ", APrefix + QLatin1String("INN"), AParty.INN);
            OptionalField(u"КПП", APrefix + QLatin1String("KPP"), AParty.KPP);
            FXml.EndElement();
        } else if (AParty.OrgTypeID == Requisites::kEntrepreneur) {
            // An entrepreneur is named by the three parts of Director; the party's Name is not
            // written here.
            FXml.StartElement(u"СвИП");
            Field(u"ИННФЛ", APrefix + QLatin1String("INN"), AParty.INN);
            Initials(AParty.Director, APrefix + QLatin1String("Director"));
            FXml.EndElement();
        }
        FXml.EndElement();
    }

    // The region's code and name are written even when empty, while the fields of the table appear
    // only with a value.
    void Address(const TEDOParty &AParty, const QString &APrefix)
    {
        FXml.StartElement(u"Адрес");
        FXml.StartElement(u"АдрРФ");
        Field(u"КодРегион", APrefix + QLatin1String("AddrRegionCode"), AParty.AddrRegionCode);
        Field(u"НаимРегион", APrefix + QLatin1String("AddrRegionName"), AParty.AddrRegionName);
        for (const TAddressField &field : kAddressFields)
            OptionalField(field.Attribute, APrefix + QLatin1String(field.Field), AParty.*field.Value);
        FXml.EndElement();
        FXml.EndElement();
    }

    // A party block with its address inside an element of its own.
    void PartyWithAddress(QStringView AElement, const TEDOParty &AParty, const QString &APrefix)
    {
        FXml.StartElement(AElement);
        Party(AParty, APrefix);
        Address(AParty, APrefix);
        FXml.EndElement();
    }

    // The empty ФИО element of a director's initials.
    void Initials(const QString &ADirector, const QString &AField)
    {
        // The full name is noted before it is split, because the three attributes come from one
        // field of the context.
        Note(AField, ADirector);
        const TDirInitials initials = SplitInitials(ADirector);
        FXml.StartElement(u"ФИО");
        FXml.Attribute(u"Фамилия", initials.Surname);
        FXml.Attribute(u"Имя", initials.Name);
        if (!initials.Patronymic.isEmpty())
            FXml.Attribute(u"Отчество", initials.Patronymic);
        FXml.EndElement();
    }

    // Both elements may bear the same name, as СумНал inside СумНал does in the goods lines.
    void TextInside(QStringView AOuter, QStringView AInner, const QString &AText)
    {
        FXml.StartElement(AOuter);
        FXml.TextElement(AInner, AText);
        FXml.EndElement();
    }

    // Notes the characters of the context's field AField that the code page lacks.
    void Note(const QString &AField, const QString &AValue)
    {
        if (!FReplaced)
            return;
        for (qsizetype i = 0; i < AValue.size(); ++i) {
            qsizetype units = 1;
            char32_t code = AValue[i].unicode();
            // A character outside the basic plane takes two UTF-16 units and has to be tested and
            // reported as one. For U+1F600, stored as D83D DE00, units is 2, the entry holds both
            // halves, and the step at the end of the loop skips the second half.
            if (AValue[i].isHighSurrogate() && i + 1 < AValue.size() && AValue[i + 1].isLowSurrogate()) {
                code = QChar::surrogateToUcs4(AValue[i], AValue[i + 1]);
                units = 2;
            }
            if (!Xml::InWindows1251(code)) {
                TEDOReplacedChar replaced{AField, AValue.mid(i, units)};
                // Some fields are written more than once, such as the buyer's, which appear both
                // as consignee and as buyer. The search keeps an equal entry from being added
                // again.
                if (std::find(FReplaced->begin(), FReplaced->end(), replaced) == FReplaced->end())
                    FReplaced->push_back(std::move(replaced));
            }
            i += units - 1;
        }
    }

private:

    Xml::TXmlWriter FXml;
    std::vector<TEDOReplacedChar> *FReplaced;
};

// For values that need no noting, such as formatted dates; otherwise it follows the same rule as
// TEDOWriter::OptionalField.
void OptionalAttribute(Xml::TXmlWriter &AXml, QStringView AName, const QString &AValue)
{
    if (!AValue.isEmpty())
        AXml.Attribute(AName, AValue);
}

// A document names the basis of its transfer, or says it has none.
bool HasBasis(const TEDODocContext &AContext)
{
    // Any one of the three is enough, so a date alone already makes WriteTransfer open ОснПер
    // instead of БезДокОснПер.
    return !AContext.DocBaseName.isEmpty() || !AContext.DocBaseNum.isEmpty() || AContext.DocBaseDate.Value() != 0;
}

void WriteInvoiceHeader(TEDOWriter &AOut, const TEDODocContext &AContext)
{
    Xml::TXmlWriter &xml = AOut.Xml();
    xml.StartElement(u"СвСчФакт");
    AOut.Field(u"НомерДок", QStringLiteral("DocNum"), AContext.DocNum);
    xml.Attribute(u"ДатаДок", DateText(AContext.DocDate));
    AOut.PartyWithAddress(u"СвПрод", AContext.Seller, QStringLiteral("Seller."));
    // The consignor is given as the seller itself ("он же"), and the consignee that follows is the
    // buyer's full block, repeated later as СвПокуп.
    xml.StartElement(u"ГрузОт");
    xml.TextElement(u"ОнЖе", u"он же");
    xml.EndElement();
    AOut.PartyWithAddress(u"ГрузПолуч", AContext.Buyer, QStringLiteral("Buyer."));
    // The shipment is documented by this document: without a number or date of their own it
    // takes this one's.
    xml.StartElement(u"ДокПодтвОтгрНом");
    xml.Attribute(u"РеквНаимДок", AContext.Kind == TEDODocKind::edoDOP ? kShipmentName : kInvoiceName);
    // The number and the date fall back independently: with a DocShipNum but no DocShipDate, the
    // element carries the shipment's number and DocDate. The reported field name follows the
    // source of the value.
    if (AContext.DocShipNum.isEmpty())
        AOut.Field(u"РеквНомерДок", QStringLiteral("DocNum"), AContext.DocNum);
    else
        AOut.Field(u"РеквНомерДок", QStringLiteral("DocShipNum"), AContext.DocShipNum);
    xml.Attribute(u"РеквДатаДок", DateText(AContext.DocShipDate.Value() == 0 ? AContext.DocDate : AContext.DocShipDate));
    xml.EndElement();
    AOut.PartyWithAddress(u"СвПокуп", AContext.Buyer, QStringLiteral("Buyer."));
    xml.StartElement(u"ДенИзм");
    xml.Attribute(u"КодОКВ", u"643");
    xml.Attribute(u"НаимОКВ", u"Российский рубль");
    xml.EndElement();
    xml.EndElement();
}

void WriteGoods(TEDOWriter &AOut, const TEDODocContext &AContext)
{
    Xml::TXmlWriter &xml = AOut.Xml();
    const QString knownRate = VatRates::VatXmlRate(AContext.VatValueID);
    const bool rateKnown = !knownRate.isEmpty();
    // A rate found by VatValueID comes from the program's own table and is written directly.
    // Without one, the context's VatPercent text is used, and it goes through Field because it may
    // hold characters to note.
    const QString &rate = rateKnown ? knownRate : AContext.VatPercent;
    xml.StartElement(u"ТаблСчФакт");
    // The total is the sum of the lines as printed, each rounded to kopecks.
    double totalVat = 0;
    int number = 0;
    for (const TEDOItem &item : AContext.Items) {
        ++number;
        // Rounding comes before adding, so the printed lines add up to the printed total. Two
        // lines with a VAT of 16.666 print 16.67 each and total 33.34, whereas adding first would
        // give 33.33.
        const double vat = Rtl::RoundMoney(item.VatCost, 2);
        totalVat += vat;
        xml.StartElement(u"СведТов");
        xml.Attribute(u"НомСтр", QString::number(number));
        if (rateKnown)
            xml.Attribute(u"НалСт", rate);
        else
            AOut.Field(u"НалСт", QStringLiteral("VatPercent"), rate);
        // The index in the reported name is the printed line number, so the first item is
        // Items[1], not Items[0].
        AOut.Field(u"НаимТов", QStringLiteral("Items[%1].Name").arg(number), item.Name);
        xml.Attribute(u"ОКЕИ_Тов", u"796");
        xml.Attribute(u"НаимЕдИзм", u"шт.");
        xml.Attribute(u"КолТов", QString::number(item.Quantity));
        xml.Attribute(u"ЦенаТов", Xml::FixedMoneyToText(item.Price));
        xml.Attribute(u"СтТовБезНДС", Xml::FixedMoneyToText(item.FirstCost));
        xml.Attribute(u"СтТовУчНал", Xml::FixedMoneyToText(item.TotalCost));
        xml.StartElement(u"ДопСведТов");
        xml.EndElement();
        AOut.TextInside(u"Акциз", u"БезАкциз", QStringLiteral("без акциза"));
        AOut.TextInside(u"СумНал", u"СумНал", Xml::FixedMoneyToText(vat));
        xml.EndElement();
    }
    xml.StartElement(u"ВсегоОпл");
    // The net total is derived from RetailSum, so net and VAT together give the gross amount:
    // 200.00 with a VAT of 33.34 leaves 166.66.
    xml.Attribute(u"СтТовБезНДСВсего", Xml::FixedMoneyToText(AContext.RetailSum - totalVat));
    xml.Attribute(u"СтТовУчНалВсего", Xml::FixedMoneyToText(AContext.RetailSum));
    AOut.TextInside(u"СумНалВсего", u"СумНал", Xml::FixedMoneyToText(totalVat));
    xml.EndElement();
    xml.EndElement();
}

void WriteTransfer(TEDOWriter &AOut, const TEDODocContext &AContext)
{
    Xml::TXmlWriter &xml = AOut.Xml();
    xml.StartElement(u"СвПродПер");
    xml.StartElement(u"СвПер");
    xml.Attribute(u"СодОпер", u"печать");
    xml.Attribute(u"ДатаПер", DateText(AContext.DocDate));
    if (HasBasis(AContext)) {
        xml.StartElement(u"ОснПер");
        AOut.Field(u"РеквНаимДок", QStringLiteral("DocBaseName"), AContext.DocBaseName);
        AOut.OptionalField(u"РеквНомерДок", QStringLiteral("DocBaseNum"), AContext.DocBaseNum);
        // An unset basis date becomes an empty text here and the attribute is left out.
        OptionalAttribute(xml, u"РеквДатаДок", DateText(AContext.DocBaseDate));
        xml.EndElement();
    } else {
        xml.TextElement(u"БезДокОснПер", u"1");
    }
    xml.StartElement(u"СвЛицПер");
    xml.StartElement(u"РабОргПрод");
    AOut.Field(u"Должность", QStringLiteral("Seller.DirectorRole"), AContext.Seller.DirectorRole);
    AOut.Initials(AContext.Seller.Director, QStringLiteral("Seller.Director"));
    xml.EndElement();
    xml.EndElement();
    xml.EndElement();
    xml.EndElement();
    // СвПродПер is closed by now, so the signatory is its sibling inside Документ. It is the same
    // seller's director who hands the goods over.
    xml.StartElement(u"Подписант");
    xml.Attribute(u"СпосПодтПолном", u"1");
    AOut.Field(u"Должн", QStringLiteral("Seller.DirectorRole"), AContext.Seller.DirectorRole);
    AOut.Initials(AContext.Seller.Director, QStringLiteral("Seller.Director"));
    xml.EndElement();
}

} // namespace

TEDOFileStamp TEDOFileStamp::Current()
{
    // Each call makes a new GUID, so a caller that needs the file id to match the document must
    // pass one stamp to both EDOFileId and BuildEDOXml.
    return TEDOFileStamp{QUuid::createUuid(), Threading::DefaultClock().Now(), QStringLiteral("Velmora ") + gPrimary.AppVersion};
}

QString EDOFileId(const TEDODocContext &AContext, const TEDOFileStamp &AStamp)
{
    // The buyer's identifier goes before the seller's. For buyer A, seller B and 5 March 2024 the
    // id starts with ON_NSCHFDOPPR_A_B_20240305_, followed by the GUID in upper case without
    // braces and the fixed tail.
    return QStringLiteral("ON_NSCHFDOPPR_") + AContext.Buyer.EDOIdentific + u'_' + AContext.Seller.EDOIdentific + u'_'
           + DateText(AContext.DocDate, QStringLiteral("yyyymmdd")) + u'_'
           + AStamp.Guid.toString(QUuid::WithoutBraces).toUpper() + QStringLiteral("_0_0_0_0_0_00");
}

TEDOSaveResult SaveEDOXml(const TEDODocContext &AContext, const QString &AFileName, const TEDOFileStamp &AStamp)
{
    TEDOSaveResult result;
    try {
        // The text is built and converted before the file name is used, so an exception in either
        // step leaves the target file untouched. Characters noted up to then stay in
        // result.Replaced.
        const Xml::TCodePageText file = Xml::ToWindows1251(BuildEDOXml(AContext, AStamp, &result.Replaced));
        Xml::SaveDocument(AFileName, file.Bytes);
        result.Saved = true;
    } catch (const Rtl::Exception &error) {
        // Only Rtl::Exception becomes an error text with Saved left unset; other exceptions pass
        // on to the caller.
        result.Error = error.Message();
    }
    return result;
}

QString BuildEDOXml(const TEDODocContext &AContext, const TEDOFileStamp &AStamp, std::vector<TEDOReplacedChar> *AReplaced)
{
    TEDOWriter out(AReplaced);
    Xml::TXmlWriter &xml = out.Xml();
    // Ten items reserve 3000 + 10 * 400 = 7000 characters. This is only an estimate to spare
    // reallocations, not a limit.
    xml.Reserve(kDocumentTextEstimate + qsizetype(AContext.Items.size()) * kItemTextEstimate);
    xml.StartElement(u"Файл");
    // The identifiers reach the XML inside the composed file id, which is written without noting,
    // so they are noted here under their own fields.
    out.Note(QStringLiteral("Buyer.EDOIdentific"), AContext.Buyer.EDOIdentific);
    out.Note(QStringLiteral("Seller.EDOIdentific"), AContext.Seller.EDOIdentific);
    xml.Attribute(u"ИдФайл", EDOFileId(AContext, AStamp));
    xml.Attribute(u"ВерсФорм", u"5.03");
    xml.Attribute(u"ВерсПрог", AStamp.ProgramVersion);

    xml.StartElement(u"Документ");
    xml.Attribute(u"КНД", u"1115131");
    // These are Qt patterns, where MM is the month and mm the minutes, unlike the "dd.mm.yyyy"
    // that DateText passes to Rtl::FormatDateTime.
    xml.Attribute(u"ВремИнфПр", AStamp.Made.toString(QStringLiteral("HH.mm.ss")));
    xml.Attribute(u"ДатаИнфПр", AStamp.Made.toString(QStringLiteral("dd.MM.yyyy")));
    // There is no default branch: a new kind needs its own case, or the document would lack all
    // three attributes.
    switch (AContext.Kind) {
    case TEDODocKind::edoSCHF:
        xml.Attribute(u"Функция", u"СЧФ");
        xml.Attribute(u"ПоФактХЖ", kShipmentName);
        xml.Attribute(u"НаимДокОпр", kInvoiceName);
        break;
    case TEDODocKind::edoUPD:
        xml.Attribute(u"Функция", u"СЧФДОП");
        xml.Attribute(u"ПоФактХЖ", kShipmentName);
        xml.Attribute(u"НаимДокОпр", kInvoiceName);
        break;
    case TEDODocKind::edoDOP:
        xml.Attribute(u"Функция", u"ДОП");
        xml.Attribute(u"ПоФактХЖ", kShipmentName);
        // Only this kind takes its title from the context, hence the noting; the other two use the
        // fixed invoice name.
        out.Field(u"НаимДокОпр", QStringLiteral("DocShipName"), AContext.DocShipName);
        break;
    }
    out.Field(u"НаимЭконСубСост", QStringLiteral("Seller.Name"), AContext.Seller.Name);
    WriteInvoiceHeader(out, AContext);
    WriteGoods(out, AContext);
    WriteTransfer(out, AContext);
    xml.EndElement();
    xml.EndElement();
    return xml.Text();
}

// Splits by position: "A B C" gives surname A, name B and patronymic C, while "A B" leaves the
// patronymic empty, and Initials then omits its attribute.
TDirInitials SplitInitials(const QString &AFullName)
{
    TDirInitials initials;
    const QStringList pieces = AFullName.split(u' ');
    for (qsizetype i = 0; i < pieces.size() && i < 3; ++i) {
        const QString &piece = pieces[i];
        if (piece.isEmpty() || piece == u"\r\n" || piece == u"\n")
            continue;
        QString &target = i == 0 ? initials.Surname : i == 1 ? initials.Name : initials.Patronymic;
        // Trimming removes a line break that clings to a word, since the split is made at spaces
        // only.
        target = piece.trimmed();
    }
    return initials;
}

// Gives the table's filled fields as ready attribute text without the region. Each one starts with
// a space, so the result can follow an element name directly, and a party with none filled gives
// an empty string.
QString AddressAttributes(const TEDOParty &AParty)
{
    QString text;
    for (const TAddressField &field : kAddressFields) {
        const QString &value = AParty.*field.Value;
        if (value.isEmpty())
            continue;
        text += u' ';
        text += QStringView(field.Attribute);
        text += QStringLiteral("=\"");
        // The text is put together without the XML writer, so the value has to be escaped here, or
        // a quote in a street name would end the attribute early.
        text += Xml::EscapeAttribute(value);
        text += u'"';
    }
    return text;
}
