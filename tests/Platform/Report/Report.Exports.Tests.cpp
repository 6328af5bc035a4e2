/*
 * Prepares small reports from inline XML and checks what comes out of them: barcode symbols read
 * back from a PDF, and the XML unzipped from exported xlsx and odt files. A test points DataSets
 * at rows on its own stack, then calls Run, which loads the template, hands over the rows and
 * prepares the pages. Those pages then go to a PDF, to the text grid or to an exporter, and the
 * result is compared with the expected texts. A variable changed after Run takes effect through
 * another PrepareReport call, so that call must come before the pages are read again.
 */
#include "ReportTestSupport.h"

#include "Platform/Report/Report.Grid.h"
#include "Platform/Report/Report.Odt.h"
#include "Platform/Report/Report.Xlsx.h"

#include <QDir>
#include <QRegularExpression>
#include <QStringEncoder>
#include <QXmlStreamReader>

using namespace ReportTest;
using Rtl::TVariant;

namespace {

// A tool's stdout whatever its exit code (zbarimg ends with 4 when it finds no symbol).
QByteArray RunBytes(const QString &AProgram, const QStringList &AArgs)
{
    // An absent exit code fails the test with the tool's error text. The value of the code is not
    // looked at, so a tool that ran but found nothing shows up as empty output for the caller to
    // judge.
    QByteArray output;
    QString errors;
    EXPECT_TRUE(TestSupport::RunToEnd(AProgram, AArgs, 60000, output, errors).has_value()) << qPrintable(errors);
    return output;
}

// unzip -p writes the entry's bare bytes to stdout, and they are read as UTF-8. An entry the
// archive does not hold gives no text, so it surfaces in the caller's comparison, not here.
QString ZipEntry(const QString &AZip, const QString &AEntry)
{
    return QString::fromUtf8(RunBytes(QStringLiteral("unzip"), {QStringLiteral("-p"), AZip, AEntry}));
}

class ReportExportTest : public TClientFormatTest {
protected:
    // DataSets must be filled before this call, because the report takes its list from there. A
    // failed ASSERT_TRUE returns from Run alone; the calling test goes on.
    void Run(const QByteArray &AXml)
    {
        Report.LoadFromXml(AXml, QStringLiteral("test.xml"));
        Report.EnabledDataSets = DataSets;
        ASSERT_TRUE(Report.PrepareReport()) << qPrintable(Report.LastError());
    }

    // The symbols zbarimg finds on the first page, whatever its exit code.
    QByteArray Decode(const TPdfFile &APdf)
    {
        std::optional<int> code;
        QString errors;
        const QByteArray symbols = FirstPageSymbols(APdf, code, errors);
        EXPECT_TRUE(code.has_value()) << qPrintable(errors);
        return symbols;
    }

    Report::TReport Report;
    // The data sets are locals of a test and die before the fixture does. QPointer turns null when
    // its object is destroyed, so this list holds no stale addresses by then.
    QList<QPointer<Report::TReportDataSet>> DataSets;
};

// The symbol's raw bytes are compared, not decoded text, so a payload encoded as UTF-8 would fail:
// windows-1251 takes one byte for a Cyrillic letter, UTF-8 takes two.
TEST_F(ReportExportTest, QrCarriesWindows1251Bytes)
{
    const QString payload = QStringLiteral("ST00011|Name=ООО «Ромашка»|PersonalAcc=40702810900000012345|Sum=1234500");
    // Run already prepares the report once while PAYLOAD has no value, so a barcode without data
    // must not fail the run.
    Run(R"(<report><variables><variable name="PAYLOAD"/></variables><page width="100" height="100"><title height="60">
        <barcode name="QR" type="qr" encoding="windows-1251" left="10" top="5" width="50" height="50" value="[PAYLOAD]"/></title></page></report>)");
    // A variable's text is parsed as an expression, hence the quotes around the payload. A payload
    // with an apostrophe would need it doubled.
    Report.SetVariable(QStringLiteral("PAYLOAD"), QStringLiteral("'%1'").arg(payload));
    ASSERT_TRUE(Report.PrepareReport()) << qPrintable(Report.LastError());
    TPdfFile pdf(Report.PreparedPages());
    QStringEncoder cp1251("windows-1251");
    const QByteArray expected = cp1251(payload);
    EXPECT_EQ(Decode(pdf).trimmed(), expected);
}

// The first case gives 12 digits and expects the 13th to be added. Digits in odd places sum to 24,
// those in even places to 31; 24 + 3 * 31 = 117, and 3 more reach the next multiple of ten, so the
// symbol reads 4601234567893.
TEST_F(ReportExportTest, Ean13AndCode128AreReadable)
{
    struct TCase {
        const char *Name;
        const char *Type;
        const char *Value;
        const char *Decoded;
    };
    const TCase cases[] = {
        {"Ean13CheckDigitAdded", "ean13", "460123456789", "4601234567893"},
        {"Code128", "code128", "ORD-2024-0157", "ORD-2024-0157"},
    };
    for (const auto &c : cases) {
        Run(QStringLiteral(R"(<report><page width="100" height="60"><title height="40">
            <barcode name="B" type="%1" left="10" top="5" width="70" height="30" value="%2"/></title></page></report>)")
                .arg(QLatin1String(c.Type), QLatin1String(c.Value))
                .toUtf8());
        TPdfFile pdf(Report.PreparedPages());
        EXPECT_EQ(Decode(pdf).trimmed(), QByteArray(c.Decoded)) << c.Name;
        // The digits printed under the bars may be extracted in separate groups, so the spaces are
        // removed before the search.
        if (QLatin1String(c.Type) == QLatin1String("ean13"))
            EXPECT_TRUE(pdf.PageText(1).simplified().remove(u' ').contains(QLatin1String(c.Decoded))) << c.Name;
    }
}

// Unfit data must neither fail the run nor leave a broken symbol: the barcode adds no item, and
// the text below it still prints. A QR code holds at most 2953 bytes, fewer than 3000 letters take
// even at one byte each, and EAN-13 accepts digits only.
TEST_F(ReportExportTest, DataABarcodeCannotHoldLeavesItEmpty)
{
    const std::pair<const char *, QString> cases[] = {
        {"qr", QString(3000, u'Ж')},
        {"ean13", QStringLiteral("ABC")},
    };
    for (const auto &[type, value] : cases) {
        Run(QStringLiteral(R"(<report><variables><variable name="V"/></variables><page width="100" height="60"><title height="40">
            <barcode name="B" type="%1" width="70" height="30" value="[V]"/><text top="32" width="50" height="5">after</text></title></page></report>)")
                .arg(QLatin1String(type))
                .toUtf8());
        Report.SetVariable(QStringLiteral("V"), QStringLiteral("'%1'").arg(value));
        ASSERT_TRUE(Report.PrepareReport()) << qPrintable(Report.LastError());
        const auto &items = Report.PreparedPages().Pages.at(0).Items;
        ASSERT_EQ(items.size(), 1u) << type;
        EXPECT_EQ(items[0].Text, QStringLiteral("after")) << type;
    }
}

const char *const kTableTemplate = R"(<report><datasets><dataset name="D"/></datasets><page width="210" height="100" orientation="landscape">
  <title height="10"><text width="100" height="8" bold="true">Накладная № 15</text></title>
  <masterdata dataset="D" height="8">
    <text width="60" height="8">[D."NAME"]</text>
    <text left="60" width="30" height="8" format="%2.2n">[D."SUM"]</text>
    <text left="90" width="30" height="8" format="dd.mm.yyyy">[D."DATE"]</text>
    <text left="120" width="30" height="8">[D."QTY"]</text>
  </masterdata>
  <summary height="8"><text width="60" height="8">Итого: [Sum(D."SUM")]</text></summary>
</page></report>)";

// Row i holds 1234.5 * i, day 45658 + i and 10 * i, so row 1 is dated 45659, which is 02.01.2025.
// The totals in the tests follow from this: two rows sum to 3703.5, twelve to 1234.5 * 78 = 96291.
std::vector<TRow> TableRows(int ACount)
{
    std::vector<TRow> rows;
    for (int i = 1; i <= ACount; ++i)
        rows.push_back({{QStringLiteral("NAME"), TVariant(QStringLiteral("Изделие %1").arg(i))},
                        {QStringLiteral("SUM"), TVariant(1234.5 * i)},
                        {QStringLiteral("DATE"), TVariant(Rtl::TDateTime(45658.0 + i))},
                        {QStringLiteral("QTY"), TVariant(qint64(i * 10))}});
    return rows;
}

// Cells whose display text is a formatted number or date must reach the sheet as plain values with
// a style, so that a spreadsheet can calculate with them.
TEST_F(ReportExportTest, XlsxKeepsNumbersWithTheirFormats)
{
    TRowsDataSet d(QStringLiteral("D"), TableRows(2));
    DataSets = {&d};
    Run(kTableTemplate);
    QTemporaryDir dir;
    const QString file = dir.path() + QStringLiteral("/report.xlsx");
    Report::ExportToXlsx(Report.PreparedPages(), file);
    const QString sheet = ZipEntry(file, QStringLiteral("xl/worksheets/sheet1.xml"));
    const QString strings = ZipEntry(file, QStringLiteral("xl/sharedStrings.xml"));
    const QString styles = ZipEntry(file, QStringLiteral("xl/styles.xml"));
    EXPECT_TRUE(strings.contains(QStringLiteral("Накладная № 15")));
    EXPECT_TRUE(strings.contains(QStringLiteral("Изделие 2")));
    // The total is part of a longer text and its object has no format, so it is stored as a string
    // with the client's decimal comma and no grouping.
    EXPECT_TRUE(strings.contains(QStringLiteral("Итого: 3703,5")));
    // Row 2 is the first data row: a text, then a number, a date and a whole number.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("<c r=\"A2\" t=\"s\"><v>\\d+</v></c>")).match(sheet).hasMatch()) << qPrintable(sheet);
    // The stored value has a dot and no grouping whatever the client's settings are; the look "1
    // 234,50" comes from the style that the s attribute points to.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("<c r=\"B2\" s=\"\\d+\"><v>1234.5</v></c>")).match(sheet).hasMatch());
    // The date is stored as its day number, unchanged from the data set's 45658 + 1.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("<c r=\"C2\" s=\"\\d+\"><v>45659</v></c>")).match(sheet).hasMatch());
    EXPECT_TRUE(QRegularExpression(QStringLiteral("<c r=\"D3\" s=\"\\d+\"><v>20</v></c>")).match(sheet).hasMatch());
    EXPECT_TRUE(styles.contains(QStringLiteral("formatCode=\"#,##0.00\"")));
    EXPECT_TRUE(styles.contains(QStringLiteral("formatCode=\"dd.mm.yyyy\"")));

    // A width such as the 8 in "%8.3f" has no counterpart in a sheet format and is dropped, while
    // the precision becomes the count of zeros after the dot. An empty format gives General.
    const std::pair<const char *, const char *> formats[] = {
        {"%2.2n", "#,##0.00"}, {"%.0n", "#,##0"}, {"%d", "0"}, {"%8.3f", "0.000"}, {"0.00", "0.00"}, {"", "General"}};
    for (const auto &[display, sheetFormat] : formats)
        EXPECT_EQ(Report::SpreadsheetNumberFormat(QLatin1String(display), false), QLatin1String(sheetFormat)) << display;
    // Minutes are nn in the report's date formats but mm in a spreadsheet, where the hh before it
    // tells minutes from months.
    EXPECT_EQ(Report::SpreadsheetNumberFormat(QStringLiteral("dd.mm.yyyy hh:nn"), true), QStringLiteral("dd.mm.yyyy hh:mm"));
    EXPECT_THROW(Report::ExportToXlsx(Report.PreparedPages(), QStringLiteral("/nonexistent/dir/x.xlsx")), Rtl::EInOutError);
}

// Texts that stand alone on their line, here the title and the total, stay outside the tables, so
// the table rows number exactly the 12 data rows.
TEST_F(ReportExportTest, OdtHoldsTextsTablesAndPageBreaks)
{
    TRowsDataSet d(QStringLiteral("D"), TableRows(12));
    DataSets = {&d};
    Run(kTableTemplate);
    // Twelve rows of 8 mm, a 10 mm title and an 8 mm summary need 114 mm, more than the page's
    // 100, so the report takes a second page.
    ASSERT_EQ(Report.PreparedPages().Pages.size(), 2u);
    QTemporaryDir dir;
    const QString file = dir.path() + QStringLiteral("/report.odt");
    Report::ExportToOdt(Report.PreparedPages(), file);
    const QString content = ZipEntry(file, QStringLiteral("content.xml"));
    EXPECT_TRUE(content.contains(QStringLiteral("Накладная № 15")));
    EXPECT_TRUE(content.contains(QStringLiteral("Итого: 96291"))) << qPrintable(content);
    // The space after the name keeps table:table-row and the other longer element names out of the
    // count.
    EXPECT_EQ(content.count(QStringLiteral("<table:table ")), 2); // one per page
    EXPECT_EQ(content.count(QStringLiteral("<table:table-row")), 12);
    EXPECT_TRUE(content.contains(QStringLiteral("fo:break-before=\"page\"")));
    // The "<" closes the match, as "Изделие 1" alone would also be found in "Изделие 10" to
    // "Изделие 12".
    const int first = int(content.indexOf(QStringLiteral("Изделие 1<")));
    const int last = int(content.indexOf(QStringLiteral("Изделие 12<")));
    EXPECT_TRUE(first >= 0 && last > first);
    EXPECT_EQ(ZipEntry(file, QStringLiteral("mimetype")), QStringLiteral("application/vnd.oasis.opendocument.text"));
}

// A bill's closing block: right-aligned labels ending where their values begin, one band, three
// lines; a note below; a page footer. Each line is a row, each label stands before its value.
const char *const kTotalsTemplate = R"(<report><datasets><dataset name="D"/></datasets><page width="210" height="120">
  <masterdata name="MasterData" dataset="D" height="8">
    <text width="60" height="8">[D."NAME"]</text>
    <text left="160" width="25" height="8" align="right" format="%2.2n">[D."SUM"]</text>
  </masterdata>
  <summary height="30">
    <text left="110" top="1" width="50" height="5" align="right">Итого:</text>
    <text left="160" top="1" width="25" height="5" align="right" format="%2.2n">[Sum(D."SUM")]</text>
    <text left="80" top="6" width="80" height="5" align="right">В том числе НДС:</text>
    <text left="160" top="6.4" width="25" height="5" align="right" format="%2.2n">[Sum(D."SUM") / 6]</text>
    <text left="110" top="11" width="50" height="5" align="right">Всего к оплате:</text>
    <text left="160" top="11" width="25" height="5" align="right" format="%2.2n">[Sum(D."SUM")]</text>
    <text top="18" width="185" height="10">Всего наименований [Count(MasterData)]</text>
  </summary>
</page></report>)";

// The labels start at 110 or 80 mm but end at 160, where the values begin, so they must share the
// column just before the values. The tax value sits 0.4 mm lower than its label and must still
// land in the same row. Its amount is 3703.5 / 6 = 617.25.
TEST_F(ReportExportTest, EachLineOfThePageIsARowWithItsLabelsBesideTheirValues)
{
    TRowsDataSet d(QStringLiteral("D"), TableRows(2));
    DataSets = {&d};
    Run(kTotalsTemplate);
    const Report::TTextGrid grid = Report::LayOutTextGrid(Report.PreparedPages());
    // Each line's texts with their columns, as the grid holds them.
    QStringList lines;
    for (const Report::TGridRow &row : grid.Rows) {
        QStringList cells;
        for (const Report::TGridCell &cell : row.Cells)
            cells << QStringLiteral("%1:%2").arg(cell.Column).arg(cell.Item->Text);
        lines << cells.join(u' ');
    }
    // Finds the value column as the first one at or beyond 159.5 mm, half a millimetre of
    // tolerance, and steps back one for the labels. The binary search needs grid.Columns in
    // ascending order.
    const int label = int(std::lower_bound(grid.Columns.begin(), grid.Columns.end(), 160.0 - 0.5) - grid.Columns.begin()) - 1;
    const auto at = [&](int AColumn, const char *AText) { return QStringLiteral("%1:%2").arg(AColumn).arg(QString::fromUtf8(AText)); };
    const QStringList expected = {
        at(0, "Изделие 1") + u' ' + at(label + 1, "1 234,50"),
        at(0, "Изделие 2") + u' ' + at(label + 1, "2 469,00"),
        at(label, "Итого:") + u' ' + at(label + 1, "3 703,50"),
        at(label, "В том числе НДС:") + u' ' + at(label + 1, "617,25"),
        at(label, "Всего к оплате:") + u' ' + at(label + 1, "3 703,50"),
        at(0, "Всего наименований 2"),
    };
    // Joined into one string, a mismatch shows the whole grid at once instead of a single line.
    EXPECT_EQ(lines.join(u'\n').toStdString(), expected.join(u'\n').toStdString());

    QTemporaryDir dir;
    const QString xlsx = dir.path() + QStringLiteral("/totals.xlsx");
    Report::ExportToXlsx(Report.PreparedPages(), xlsx);
    const QString sheet = ZipEntry(xlsx, QStringLiteral("xl/worksheets/sheet1.xml"));
    // One letter names a column only up to Z, so the template must keep the value column within
    // the first 26.
    const QString labelCell = QString(QChar(u'A' + label));
    const QString valueCell = QString(QChar(u'A' + label + 1));
    // The two items fill rows 1 and 2, so the three totals are rows 3 to 5: a styled string for
    // the label, a styled number for the value.
    for (const int row : {3, 4, 5}) {
        EXPECT_TRUE(QRegularExpression(QStringLiteral("<c r=\"%1%2\" s=\"\\d+\" t=\"s\">").arg(labelCell).arg(row)).match(sheet).hasMatch())
            << row << qPrintable(sheet);
        EXPECT_TRUE(QRegularExpression(QStringLiteral("<c r=\"%1%2\" s=\"\\d+\"><v>[\\d.]+</v>").arg(valueCell).arg(row)).match(sheet).hasMatch())
            << row;
    }
    // Cell references put a letter before the row number, so this pattern can match a row element
    // but not a cell.
    EXPECT_FALSE(sheet.contains(QStringLiteral("r=\"7\""))) << "six rows";

    const QString odt = dir.path() + QStringLiteral("/totals.odt");
    Report::ExportToOdt(Report.PreparedPages(), odt);
    const QString content = ZipEntry(odt, QStringLiteral("content.xml"));
    // The paragraphs' texts in document order, table cells included.
    QString text = QStringLiteral("|");
    // Rebuilds the text with a bar after each paragraph, so neighbouring cells read as "|Итого:|3
    // 703,50|". Whitespace between elements is skipped, and an s element, which OpenDocument uses
    // for spaces, counts as one space.
    QXmlStreamReader xml(content);
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isCharacters() && !xml.isWhitespace())
            text += xml.text();
        else if (xml.isStartElement() && xml.name() == u"s")
            text += u' ';
        else if (xml.isEndElement() && xml.name() == u"p")
            text += u'|';
    }
    EXPECT_TRUE(text.contains(QStringLiteral("|Итого:|3 703,50|В том числе НДС:|617,25|Всего к оплате:|3 703,50|"))) << qPrintable(text);
    // The items and the totals: lines of two cells each, in one table.
    EXPECT_EQ(content.count(QStringLiteral("<table:table ")), 1) << "lines of as many cells share a table";
    // Two items and three totals make five rows; the closing note has one cell and stays out of
    // the table.
    EXPECT_EQ(content.count(QStringLiteral("<table:table-row")), 5);
}

} // namespace
