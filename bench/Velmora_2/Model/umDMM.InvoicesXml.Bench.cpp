/*
 * Times the export of bills to an XML document in two ways over the same rows. TBills fills the
 * module's company, bill and position lists once, and Bills() shares that data between the
 * benchmarks, so filling stays outside the timed loops. One benchmark calls the module's own
 * export and converts the text to Windows-1251; the other spells the document out element by
 * element with QXmlStreamWriter. The two outputs are not compared here, so a change to the
 * exported elements has to be repeated in the hand-written version to keep the timings comparable.
 */
#include "Velmora_2/Model/umDMM.h"

#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"
#include "support/BenchReport.h"

#include "Platform/Rtl/Rtl.DateTime.h"
#include "Platform/Xml/Xml.CodePage.h"
#include "Platform/Xml/Xml.Writer.h"

#include <QXmlStreamWriter>

#include <benchmark/benchmark.h>

#include <memory>

// The invoices export of 10,000 bills of five positions each: ours builds the document and
// encodes it in Windows-1251; Qt's stream writer writes the same elements, indented by tabs, as
// UTF-8 from the same rows.
namespace {

constexpr int kBills = 10'000;
constexpr int kPositions = 5;

// Rows keeps the bills in the order they were added, as plain pointers that are not freed here.
// They are usable only while DMM and its bill list keep those records.
struct TBills {
    std::unique_ptr<TDMM> DMM = std::make_unique<TDMM>();
    std::vector<TkvtDataRecord *> Rows;

    TBills()
    {
        TkvtDataList *bills = DMM->kvtBK_DOCS_1_SCH;
        TkvtDataList *items = DMM->kvtBK_DOCS_1_SCH_ITEMS;
        TkvtDataList *companies = DMM->kvtHB_OUR_COMPANIES;
        companies->BeginBatchInsert();
        // The single company, with id 1, is the one all bills name in OUR_COMPANY_ID. Its director
        // and accountant are what the export reads from a bill as OUR_DIRECTOR and OUR_ACCOUNTANT.
        TkvtDataRecord *company = companies->AddFast();
        company->LoadField(QStringLiteral("ID"), 1);
        company->LoadField(QStringLiteral("DIRECTOR"), QStringLiteral("Иванов И. И."));
        company->LoadField(QStringLiteral("ACCOUNTANT"), QStringLiteral("Петрова А. С."));
        companies->EndBatchInsert();
        // Both batches stay open together because each pass of the loop adds one bill and then its
        // positions.
        bills->BeginBatchInsert();
        items->BeginBatchInsert();
        // Month and day come from remainders, and the day stops at 28, so the date exists in each
        // month: bill 27 gets month 4, day 28, and bill 28 gets month 5, day 1. The divisor in b /
        // 6.0 is a double on purpose of the result: bill 3 adds 0.5 to VAT_SUM, where integer
        // division would add 0.
        for (int b = 1; b <= kBills; ++b) {
            TkvtDataRecord *bill = bills->AddFast();
            // The parameter type lets one call take integers, doubles, dates and texts, each
            // converted to a TFieldValue. The customer name set through it holds an ampersand and
            // quotes, so the writers have escaping to do.
            const auto set = [bill](const char *AName, const TFieldValue &AValue) { bill->LoadField(QString::fromLatin1(AName), AValue); };
            set("ID", b);
            set("NUM", b);
            set("PREFIX", "СЧ-");
            set("ADDED", Rtl::EncodeDate(2026, 1 + b % 12, 1 + b % 28));
            set("RECIPIENT_F3_INN", "7701234567");
            set("RECIPIENT_F5_RA_SCHET", "40702810900000000001");
            set("RECIPIENT_F7_BIK", "044525225");
            set("CONTRACTOR_F1_NAME", QStringLiteral("ООО \"Заказчик & сын\" №%1").arg(b));
            set("CONTRACTOR_F3_INN", "7812345678");
            set("CONTRACTOR_F4_KPP", "781201001");
            set("CONTRACTOR_F5_RA_SCHET", "40702810500000000002");
            set("CONTRACTOR_F6_KO_SCHET", "30101810400000000225");
            set("CONTRACTOR_F7_BIK", "044030653");
            set("RETAIL_SUM", 12345.67 + b);
            set("VAT_SUM", 2057.61 + b / 6.0);
            set("OUR_COMPANY_ID", 1);
            set("VAT_VALUE_ID", 7);
            set("MANAGER_LKP", "Менеджер");
            Rows.push_back(bill);
            for (int p = 1; p <= kPositions; ++p) {
                TkvtDataRecord *item = items->AddFast();
                const auto cell = [item](const char *AName, const TFieldValue &AValue) { item->LoadField(QString::fromLatin1(AName), AValue); };
                // Keeps position ids unique across bills: bill 1 gets 6 to 10, bill 2 gets 11 to
                // 15. PARENT_ID, not this id, ties a position to its bill.
                cell("ID", b * kPositions + p);
                cell("PARENT_ID", b);
                cell("NAME", QStringLiteral("Листовка A5, 4+4, позиция %1").arg(p));
                cell("ARTIKUL", "L-5");
                cell("QUANTITY", 100 * p);
                cell("ITEM_PRICE", 4.93 + p);
                cell("UNITS", "шт.");
                cell("TOTAL_COST", 493.0 * p + 0.5);
                cell("VAT_COST", 82.17 * p);
            }
        }
        bills->EndBatchInsert();
        items->EndBatchInsert();
    }
};

TBills &Bills()
{
    static TBills bills;
    return bills;
}

void BM_InvoicesXml_Ours(benchmark::State &AState)
{
    TBills &data = Bills();
    for (auto _ : AState) {
        // Both steps are timed: building the whole text from the rows and the full position list,
        // and then encoding it. The result is a named object, so its bytes are still alive when
        // DoNotOptimize takes the pointer.
        const Xml::TCodePageText file = Xml::ToWindows1251(TDMM::InvoicesXmlText(data.Rows, *data.DMM->kvtBK_DOCS_1_SCH_ITEMS));
        benchmark::DoNotOptimize(file.Bytes.constData());
    }
}
BENCHMARK(BM_InvoicesXml_Ours)->Unit(benchmark::kMillisecond);

// Writes start tag, escaped text and end tag in one call; it suits only elements without
// attributes.
void Text(QXmlStreamWriter &AXml, const QString &AName, const QString &AText)
{
    AXml.writeTextElement(AName, AText);
}

void BM_InvoicesXml_QXmlStreamWriter(benchmark::State &AState)
{
    TBills &data = Bills();
    const TkvtDataList &items = *data.DMM->kvtBK_DOCS_1_SCH_ITEMS;
    for (auto _ : AState) {
        // Groups the 50,000 positions by bill in one pass, so that each bill finds its five by key
        // instead of scanning the whole list. The grouping is rebuilt in each iteration and counts
        // as part of the export. Positions keep the order in which GetAll gives them.
        QHash<qint64, QList<const TkvtDataRecord *>> positions;
        for (const TkvtDataRecord *item : items.GetAll())
            positions[item->GetInt64(QStringLiteral("PARENT_ID"))].append(item);
        QByteArray out;
        QXmlStreamWriter xml(&out);
        xml.setAutoFormatting(true);
        // A negative indent counts tabs and a positive one spaces, so -1 means one tab for each
        // nesting level.
        xml.setAutoFormattingIndent(-1);
        xml.writeStartDocument(QStringLiteral("1.0"));
        xml.writeStartElement(QStringLiteral("Документы"));
        int number = 0;
        for (const TkvtDataRecord *bill : data.Rows) {
            const auto field = [bill](const char *AName) { return bill->GetStr(QString::fromLatin1(AName)); };
            const auto money = [bill](const char *AName) { return Xml::MoneyToText(bill->GetFloat(QString::fromLatin1(AName))); };
            xml.writeStartElement(QStringLiteral("Документ"));
            // A running number from 1 in the order of Rows, independent of the bill's own NUM and
            // ID. It starts again in each iteration.
            xml.writeAttribute(QStringLiteral("id"), QString::number(++number));
            // Written in separate calls because the element has an attribute, which must follow
            // the start tag before any text is written.
            xml.writeStartElement(QStringLiteral("Тип"));
            xml.writeAttribute(QStringLiteral("type_id"), QStringLiteral("1"));
            xml.writeCharacters(QStringLiteral("СчетНаОплату"));
            xml.writeEndElement();
            Text(xml, QStringLiteral("ПолучательИНН"), field("RECIPIENT_F3_INN"));
            Text(xml, QStringLiteral("ПолучательРСчет"), field("RECIPIENT_F5_RA_SCHET"));
            Text(xml, QStringLiteral("ПолучательБИК"), field("RECIPIENT_F7_BIK"));
            Text(xml, QStringLiteral("Префикс"), field("PREFIX"));
            Text(xml, QStringLiteral("НомерДокументавУЦ"), QString::number(bill->GetInt64(QStringLiteral("NUM"))));
            Text(xml, QStringLiteral("Суффикс"), field("POSTFIX"));
            Text(xml, QStringLiteral("Дата"), Rtl::FormatDateTime(QStringLiteral("yyyy-mm-dd"), bill->GetDateTime(QStringLiteral("ADDED"))));
            Text(xml, QStringLiteral("ПлательщикИНН"), field("CONTRACTOR_F3_INN"));
            Text(xml, QStringLiteral("ПлательщикИмя"), field("CONTRACTOR_F1_NAME"));
            Text(xml, QStringLiteral("ПлательщикРСчет"), field("CONTRACTOR_F5_RA_SCHET"));
            Text(xml, QStringLiteral("ПлательщикБИК"), field("CONTRACTOR_F7_BIK"));
            Text(xml, QStringLiteral("ПлательщикКСчет"), field("CONTRACTOR_F6_KO_SCHET"));
            Text(xml, QStringLiteral("ПлательщикКПП"), field("CONTRACTOR_F4_KPP"));
            // The consignee repeats the payer's name; the bill rows carry no separate field for it
            // here.
            Text(xml, QStringLiteral("ГрузополучательИмя"), field("CONTRACTOR_F1_NAME"));
            xml.writeStartElement(QStringLiteral("НоменклатураКонтент"));
            int m = 0;
            // value() returns an empty list for a bill without positions, which leaves the
            // enclosing element empty, and unlike operator[] it does not insert a key.
            for (const TkvtDataRecord *item : positions.value(bill->GetInt64(QStringLiteral("ID")))) {
                const auto itemMoney = [item](const char *AName) { return item->GetFloat(QString::fromLatin1(AName)); };
                xml.writeStartElement(QStringLiteral("Номенклатура"));
                xml.writeAttribute(QStringLiteral("id"), QString::number(++m));
                Text(xml, QStringLiteral("Наименование"), item->GetStr(QStringLiteral("NAME")));
                Text(xml, QStringLiteral("Артикул"), item->GetStr(QStringLiteral("ARTIKUL")));
                Text(xml, QStringLiteral("Количество"), QString::number(item->GetInt64(QStringLiteral("QUANTITY"))));
                Text(xml, QStringLiteral("Цена"), Xml::MoneyToText(itemMoney("ITEM_PRICE")));
                Text(xml, QStringLiteral("ЕдиницыИзмерения"), item->GetStr(QStringLiteral("UNITS")));
                // The amount without tax is derived, not stored: the first position has 493.50 in
                // total and 82.17 of tax, which gives 411.33.
                Text(xml, QStringLiteral("СуммаБезНДС"), Xml::MoneyToText(itemMoney("TOTAL_COST") - itemMoney("VAT_COST")));
                Text(xml, QStringLiteral("СуммаНДС"), Xml::MoneyToText(itemMoney("VAT_COST")));
                Text(xml, QStringLiteral("СуммасНДС"), Xml::MoneyToText(itemMoney("TOTAL_COST")));
                xml.writeEndElement();
            }
            xml.writeEndElement();
            Text(xml, QStringLiteral("ИтогCНДС"), money("RETAIL_SUM"));
            Text(xml, QStringLiteral("ИтогНДС"), money("VAT_SUM"));
            // Neither this field nor the accountant's is loaded into the bill; both come from the
            // company row through OUR_COMPANY_ID, so their lookup cost is part of the time.
            Text(xml, QStringLiteral("Руководитель"), field("OUR_DIRECTOR"));
            Text(xml, QStringLiteral("Бухгалтер"), field("OUR_ACCOUNTANT"));
            // A constant for all documents; the bill's VAT_VALUE_ID is not consulted.
            Text(xml, QStringLiteral("СтавкаНДС"), Xml::FloatToText(20));
            Text(xml, QStringLiteral("Менеджер"), field("MANAGER_LKP"));
            xml.writeEndElement();
        }
        // Also closes the root element, which has no end call of its own.
        xml.writeEndDocument();
        benchmark::DoNotOptimize(out.constData());
    }
}
BENCHMARK(BM_InvoicesXml_QXmlStreamWriter)->Unit(benchmark::kMillisecond);

VELMORA_BENCH_COMPARE("invoices_xml_10k", "BM_InvoicesXml_Ours", "qxml", "BM_InvoicesXml_QXmlStreamWriter");

} // namespace
