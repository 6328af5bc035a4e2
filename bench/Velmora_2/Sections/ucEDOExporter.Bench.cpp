/*
 * Times two ways of turning the same in-memory transfer documents into XML: BuildEDOXml followed
 * by Xml::ToWindows1251, and a hand-written sequence of QXmlStreamWriter calls. Both loops read
 * one shared data set that is built on first use, produce a complete file per document and add up
 * the output sizes. Those sums only keep the work alive and can't be compared with each other,
 * because a Cyrillic letter takes one byte in windows-1251 and two in UTF-8. An element added to
 * the exporter has to be added to TQtDocument::Write too, or the two sides stop doing equal work.
 */
#include "Velmora_2/Sections/ucEDOExporter.h"

#include "support/BenchReport.h"

#include "Velmora_2/Model/umVatRates.h"

#include "Platform/Rtl/Rtl.Math.h"
#include "Platform/Xml/Xml.CodePage.h"
#include "Platform/Xml/Xml.Writer.h"

#include <QXmlStreamWriter>

#include <benchmark/benchmark.h>

#include <vector>

// A thousand transfer documents of ten positions: ours builds each file's text and encodes it in
// windows-1251; Qt's stream writer writes the same elements and attributes, with the same amount
// texts, as UTF-8.
namespace {

constexpr int kDocuments = 1'000;
constexpr int kPositions = 10;

TEDOParty Party(int AOrgType, int ANumber)
{
    TEDOParty party;
    party.OrgTypeID = AOrgType;
    // The quotes and the ampersand have to be escaped inside an XML attribute, so each
    // organisation name written costs some escaping as well as copying.
    party.Name = QStringLiteral("ООО \"Типография & партнёры\" №%1").arg(ANumber);
    party.INN = QStringLiteral("7701234567");
    party.KPP = QStringLiteral("770101001");
    party.Director = QStringLiteral("Иванов Иван Иванович");
    party.DirectorRole = QStringLiteral("Генеральный директор");
    party.EDOIdentific = QStringLiteral("2BM-7701234567-%1").arg(ANumber);
    party.AddrRegionCode = QStringLiteral("77");
    party.AddrRegionName = QStringLiteral("г. Москва");
    party.AddrRegionIndex = QStringLiteral("101000");
    party.AddrCity = QStringLiteral("Москва");
    party.AddrStreet = QStringLiteral("ул. Мясницкая");
    // Stays within 1 to 90: number 89 gives house 90 and number 90 wraps to house 1.
    party.AddrHouse = QString::number(ANumber % 90 + 1);
    return party;
}

struct TDocuments {
    std::vector<TEDODocContext> Contexts;
    // A fixed identifier and time instead of current ones keep the generated text the same from
    // run to run.
    TEDOFileStamp Stamp{QUuid(QStringLiteral("{6f1c2d3e-4a5b-4c7d-8e9f-0a1b2c3d4e5f}")),
                        QDateTime(QDate(2026, 3, 6), QTime(14, 7, 9)), QStringLiteral("Velmora 2.1.0")};

    TDocuments()
    {
        for (int d = 1; d <= kDocuments; ++d) {
            TEDODocContext context;
            // Cycles through the three kinds, so documents 1, 2 and 3 get the values 1, 2 and 0
            // and the branches on the kind are all exercised.
            context.Kind = TEDODocKind(d % 3);
            context.DocNum = QStringLiteral("УПД-%1").arg(d);
            // The month stays within 1 to 12 and the day within 1 to 28, so the date is valid even
            // in February: document 1 gets 2 February, document 27 gets 28 April.
            context.DocDate = Rtl::EncodeDate(2026, 1 + d % 12, 1 + d % 28);
            context.VatValueID = 7;
            context.DocShipName = QStringLiteral("Универсальный передаточный документ");
            context.DocShipNum = QString::number(d);
            context.DocShipDate = context.DocDate;
            context.DocBaseName = QStringLiteral("Договор");
            context.DocBaseNum = QStringLiteral("Д-%1").arg(d);
            context.Seller = Party(0, d);
            // Sellers are of type 0 throughout, while buyers alternate: an odd document number
            // gives type 1 and an even one type 0. That sends half of the buyers through the other
            // branch of PartyWithAddress.
            context.Buyer = Party(d % 2, d + 1);
            for (int p = 1; p <= kPositions; ++p) {
                // The total includes the tax, and a sixth of it equals 20 % of the remaining net
                // sum. Document 1, position 1: total 494.5, tax 82.4167, net 412.0833, and 4.945
                // for each of the 100 pieces.
                const double total = 493.0 * p + d % 100 + 0.5;
                const double vat = total / 6;
                context.Items.push_back(TEDOItem{QStringLiteral("Листовка A5, 4+4, позиция %1").arg(p), 100 * p,
                                                 total / (100 * p), total - vat, total, vat});
                // Adds the unrounded totals with tax; the ten positions of document 1 contribute
                // 27130.
                context.RetailSum += total;
            }
            Contexts.push_back(std::move(context));
        }
    }
};

TDocuments &Documents()
{
    // Built on the first call and then reused. Both benchmarks call this before their timed loop,
    // so building the data is not measured; they must leave it unchanged, or the second one would
    // work on different input.
    static TDocuments documents;
    return documents;
}

void BM_TransferXml_Ours(benchmark::State &AState)
{
    TDocuments &data = Documents();
    for (auto _ : AState) {
        qsizetype bytes = 0;
        for (const TEDODocContext &context : data.Contexts) {
            // A new list for each document, so replacements reported for one file don't pile up on
            // those of the previous one.
            std::vector<TEDOReplacedChar> replaced;
            bytes += Xml::ToWindows1251(BuildEDOXml(context, data.Stamp, &replaced)).Bytes.size();
        }
        benchmark::DoNotOptimize(bytes);
    }
}
// One iteration covers all thousand documents, so a result of 1 ms means 1 µs per document.
BENCHMARK(BM_TransferXml_Ours)->Unit(benchmark::kMillisecond);

// The same tree through Qt's writer.
class TQtDocument {
public:
    // The writer keeps the pointer and writes through it, so the byte array must outlive this
    // object.
    explicit TQtDocument(QByteArray *AOut) : FXml(AOut) {}

    // Writes one whole document in file order. The writer attaches attributes to the element
    // opened last, so each element's attributes have to come before its first child or text, and
    // each writeStartElement needs its own writeEndElement further down.
    void Write(const TEDODocContext &AContext, const TEDOFileStamp &AStamp)
    {
        const QString invoice = QStringLiteral(
            "Счет-фактура и документ об отгрузке товаров (выполнении работ), передаче имущественных прав (документ об оказании услуг)");
        const QString shipment = QStringLiteral(
            "Документ об отгрузке товаров (выполнении работ), передаче имущественных прав (документ об оказании услуг)");
        FXml.setAutoFormatting(true);
        // With formatting on and an indent of zero, elements go on separate lines without leading
        // spaces.
        FXml.setAutoFormattingIndent(0);
        FXml.writeStartDocument(QStringLiteral("1.0"));
        FXml.writeStartElement(QStringLiteral("Файл"));
        // The buyer's identifier comes before the seller's, followed by the document date and the
        // upper-case GUID without braces. Document 1 therefore has the buyer ending in -2, the
        // seller ending in -1 and the date 20260202.
        FXml.writeAttribute(QStringLiteral("ИдФайл"), QStringLiteral("ON_NSCHFDOPPR_") + AContext.Buyer.EDOIdentific + u'_'
                                                         + AContext.Seller.EDOIdentific + u'_'
                                                         + Rtl::FormatDateTime(QStringLiteral("yyyymmdd"), AContext.DocDate) + u'_'
                                                         + AStamp.Guid.toString(QUuid::WithoutBraces).toUpper()
                                                         + QStringLiteral("_0_0_0_0_0_00"));
        FXml.writeAttribute(QStringLiteral("ВерсФорм"), QStringLiteral("5.03"));
        FXml.writeAttribute(QStringLiteral("ВерсПрог"), AStamp.ProgramVersion);
        FXml.writeStartElement(QStringLiteral("Документ"));
        FXml.writeAttribute(QStringLiteral("КНД"), QStringLiteral("1115131"));
        FXml.writeAttribute(QStringLiteral("ВремИнфПр"), AStamp.Made.toString(QStringLiteral("HH.mm.ss")));
        // Qt patterns use MM for the month and mm for minutes, whereas Rtl::FormatDateTime takes
        // mm as the month. The stamp gives 06.03.2026 here; with mm it would read 06.07.2026.
        FXml.writeAttribute(QStringLiteral("ДатаИнфПр"), AStamp.Made.toString(QStringLiteral("dd.MM.yyyy")));
        const QString function = AContext.Kind == TEDODocKind::edoSCHF ? QStringLiteral("СЧФ")
                                 : AContext.Kind == TEDODocKind::edoUPD ? QStringLiteral("СЧФДОП")
                                                                         : QStringLiteral("ДОП");
        FXml.writeAttribute(QStringLiteral("Функция"), function);
        FXml.writeAttribute(QStringLiteral("ПоФактХЖ"), shipment);
        FXml.writeAttribute(QStringLiteral("НаимДокОпр"), AContext.Kind == TEDODocKind::edoDOP ? AContext.DocShipName : invoice);
        FXml.writeAttribute(QStringLiteral("НаимЭконСубСост"), AContext.Seller.Name);
        FXml.writeStartElement(QStringLiteral("СвСчФакт"));
        FXml.writeAttribute(QStringLiteral("НомерДок"), AContext.DocNum);
        FXml.writeAttribute(QStringLiteral("ДатаДок"), Date(AContext.DocDate));
        // Opens and closes its own element, so СвСчФакт is still the open one afterwards. The
        // buyer goes through the same helper twice, as ГрузПолуч and as СвПокуп.
        PartyWithAddress(QStringLiteral("СвПрод"), AContext.Seller);
        FXml.writeStartElement(QStringLiteral("ГрузОт"));
        FXml.writeTextElement(QStringLiteral("ОнЖе"), QStringLiteral("он же"));
        FXml.writeEndElement();
        PartyWithAddress(QStringLiteral("ГрузПолуч"), AContext.Buyer);
        // An empty element still accepts the attributes written right after it and is finished by
        // the next element or end call. It takes no writeEndElement of its own; an extra one would
        // close СвСчФакт too early.
        FXml.writeEmptyElement(QStringLiteral("ДокПодтвОтгрНом"));
        FXml.writeAttribute(QStringLiteral("РеквНаимДок"), AContext.Kind == TEDODocKind::edoDOP ? shipment : invoice);
        FXml.writeAttribute(QStringLiteral("РеквНомерДок"), AContext.DocShipNum);
        FXml.writeAttribute(QStringLiteral("РеквДатаДок"), Date(AContext.DocShipDate));
        PartyWithAddress(QStringLiteral("СвПокуп"), AContext.Buyer);
        FXml.writeEmptyElement(QStringLiteral("ДенИзм"));
        FXml.writeAttribute(QStringLiteral("КодОКВ"), QStringLiteral("643"));
        FXml.writeAttribute(QStringLiteral("НаимОКВ"), QStringLiteral("Российский рубль"));
        FXml.writeEndElement();

        FXml.writeStartElement(QStringLiteral("ТаблСчФакт"));
        // The rate belongs to the document, so it is looked up once and repeated on each position.
        const QString rate = VatRates::VatXmlRate(AContext.VatValueID);
        double totalVat = 0;
        int number = 0;
        for (const TEDOItem &item : AContext.Items) {
            // Rounded before it is added, so the document's tax total equals the sum of the
            // amounts printed on the rows.
            const double vat = Rtl::RoundMoney(item.VatCost, 2);
            totalVat += vat;
            FXml.writeStartElement(QStringLiteral("СведТов"));
            FXml.writeAttribute(QStringLiteral("НомСтр"), QString::number(++number));
            FXml.writeAttribute(QStringLiteral("НалСт"), rate);
            FXml.writeAttribute(QStringLiteral("НаимТов"), item.Name);
            FXml.writeAttribute(QStringLiteral("ОКЕИ_Тов"), QStringLiteral("796"));
            FXml.writeAttribute(QStringLiteral("НаимЕдИзм"), QStringLiteral("шт."));
            FXml.writeAttribute(QStringLiteral("КолТов"), QString::number(item.Quantity));
            FXml.writeAttribute(QStringLiteral("ЦенаТов"), Xml::FixedMoneyToText(item.Price));
            FXml.writeAttribute(QStringLiteral("СтТовБезНДС"), Xml::FixedMoneyToText(item.FirstCost));
            FXml.writeAttribute(QStringLiteral("СтТовУчНал"), Xml::FixedMoneyToText(item.TotalCost));
            FXml.writeEmptyElement(QStringLiteral("ДопСведТов"));
            TextInside(QStringLiteral("Акциз"), QStringLiteral("БезАкциз"), QStringLiteral("без акциза"));
            TextInside(QStringLiteral("СумНал"), QStringLiteral("СумНал"), Xml::FixedMoneyToText(vat));
            FXml.writeEndElement();
        }
        FXml.writeStartElement(QStringLiteral("ВсегоОпл"));
        // For document 1 the rounded tax amounts add up to 4521.67, which leaves 27130 - 4521.67 =
        // 22608.33 without tax.
        FXml.writeAttribute(QStringLiteral("СтТовБезНДСВсего"), Xml::FixedMoneyToText(AContext.RetailSum - totalVat));
        FXml.writeAttribute(QStringLiteral("СтТовУчНалВсего"), Xml::FixedMoneyToText(AContext.RetailSum));
        TextInside(QStringLiteral("СумНалВсего"), QStringLiteral("СумНал"), Xml::FixedMoneyToText(totalVat));
        FXml.writeEndElement();
        FXml.writeEndElement();

        FXml.writeStartElement(QStringLiteral("СвПродПер"));
        FXml.writeStartElement(QStringLiteral("СвПер"));
        FXml.writeAttribute(QStringLiteral("СодОпер"), QStringLiteral("печать"));
        FXml.writeAttribute(QStringLiteral("ДатаПер"), Date(AContext.DocDate));
        FXml.writeEmptyElement(QStringLiteral("ОснПер"));
        FXml.writeAttribute(QStringLiteral("РеквНаимДок"), AContext.DocBaseName);
        FXml.writeAttribute(QStringLiteral("РеквНомерДок"), AContext.DocBaseNum);
        // The attribute is written even when Date returns an empty text, so its presence doesn't
        // depend on the base document having a date.
        FXml.writeAttribute(QStringLiteral("РеквДатаДок"), Date(AContext.DocBaseDate));
        FXml.writeStartElement(QStringLiteral("СвЛицПер"));
        FXml.writeStartElement(QStringLiteral("РабОргПрод"));
        FXml.writeAttribute(QStringLiteral("Должность"), AContext.Seller.DirectorRole);
        Initials(AContext.Seller.Director);
        // These four calls close РабОргПрод, СвЛицПер, СвПер and СвПродПер, in that order; ФИО was
        // an empty element and needs none.
        FXml.writeEndElement();
        FXml.writeEndElement();
        FXml.writeEndElement();
        FXml.writeEndElement();
        FXml.writeStartElement(QStringLiteral("Подписант"));
        FXml.writeAttribute(QStringLiteral("СпосПодтПолном"), QStringLiteral("1"));
        FXml.writeAttribute(QStringLiteral("Должн"), AContext.Seller.DirectorRole);
        Initials(AContext.Seller.Director);
        FXml.writeEndElement();
        FXml.writeEndElement();
        FXml.writeEndElement();
        FXml.writeEndDocument();
    }

private:
    static QString Date(Rtl::TDateTime ADate)
    {
        // A zero value stands for no date and becomes an empty text instead of the calendar's
        // starting day.
        return ADate.Value() == 0 ? QString() : Rtl::FormatDateTime(QStringLiteral("dd.mm.yyyy"), ADate);
    }

    // Adds ФИО as a child of the open element, so the caller must have written that element's own
    // attributes already.
    void Initials(const QString &ADirector)
    {
        const TDirInitials initials = SplitInitials(ADirector);
        FXml.writeEmptyElement(QStringLiteral("ФИО"));
        FXml.writeAttribute(QStringLiteral("Фамилия"), initials.Surname);
        FXml.writeAttribute(QStringLiteral("Имя"), initials.Name);
        FXml.writeAttribute(QStringLiteral("Отчество"), initials.Patronymic);
    }

    // Wraps a text in two nested elements and closes both, leaving the caller at the level it
    // started from.
    void TextInside(const QString &AOuter, const QString &AInner, const QString &AText)
    {
        FXml.writeStartElement(AOuter);
        FXml.writeTextElement(AInner, AText);
        FXml.writeEndElement();
    }

    void PartyWithAddress(const QString &AElement, const TEDOParty &AParty)
    {
        FXml.writeStartElement(AElement);
        FXml.writeStartElement(QStringLiteral("ИдСв"));
        // Type 0 is written as an organisation with name, INN and KPP. Any other type gets СвИП,
        // where the director's split name takes the place of the organisation name.
        if (AParty.OrgTypeID == 0) {
            FXml.writeEmptyElement(QStringLiteral("СвЮЛУч"));
            FXml.writeAttribute(QStringLiteral("НаимОрг"), AParty.Name);
            FXml.writeAttribute(QStringLiteral("ИННЮЛ"), AParty.INN);
            FXml.writeAttribute(QStringLiteral("КПП"), AParty.KPP);
        } else {
            FXml.writeStartElement(QStringLiteral("СвИП"));
            FXml.writeAttribute(QStringLiteral("ИННФЛ"), AParty.INN);
            Initials(AParty.Director);
            FXml.writeEndElement();
        }
        FXml.writeEndElement();
        FXml.writeStartElement(QStringLiteral("Адрес"));
        FXml.writeEmptyElement(QStringLiteral("АдрРФ"));
        FXml.writeAttribute(QStringLiteral("КодРегион"), AParty.AddrRegionCode);
        FXml.writeAttribute(QStringLiteral("НаимРегион"), AParty.AddrRegionName);
        // The table fixes the attribute order and points at the party's strings instead of copying
        // them; the pointers are used only during this call.
        const std::pair<QString, const QString *> fields[] = {
            {QStringLiteral("Индекс"), &AParty.AddrRegionIndex}, {QStringLiteral("Район"), &AParty.AddrDistrict},
            {QStringLiteral("Город"), &AParty.AddrCity},         {QStringLiteral("Улица"), &AParty.AddrStreet},
            {QStringLiteral("Дом"), &AParty.AddrHouse},          {QStringLiteral("Корпус"), &AParty.AddrBlock},
            {QStringLiteral("Кварт"), &AParty.AddrFlat},
        };
        // Empty parts are left out entirely. Party fills in the index, city, street and house,
        // while the region attributes above are written unconditionally.
        for (const auto &[name, value] : fields)
            if (!value->isEmpty())
                FXml.writeAttribute(name, *value);
        FXml.writeEndElement();
        FXml.writeEndElement();
    }

    // Holds the stack of open elements that the methods share, so a helper that left one open
    // would shift everything written after it.
    QXmlStreamWriter FXml;
};

void BM_TransferXml_QXmlStreamWriter(benchmark::State &AState)
{
    TDocuments &data = Documents();
    for (auto _ : AState) {
        qsizetype bytes = 0;
        for (const TEDODocContext &context : data.Contexts) {
            QByteArray out;
            // The temporary writer is gone by the end of this statement, before the size is read.
            TQtDocument(&out).Write(context, data.Stamp);
            bytes += out.size();
        }
        benchmark::DoNotOptimize(bytes);
    }
}
BENCHMARK(BM_TransferXml_QXmlStreamWriter)->Unit(benchmark::kMillisecond);

// The benchmarks are matched by name as plain text, so renaming a function means changing the
// string here as well.
VELMORA_BENCH_COMPARE("transfer_xml_1k", "BM_TransferXml_Ours", "qxmlstreamwriter", "BM_TransferXml_QXmlStreamWriter");

} // namespace
