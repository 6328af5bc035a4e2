/*
 * Times the making of a PDF from computed rows, by the report engine and by a text document, and
 * the drawing of one prepared page. TRowsDataSet supplies the values: the report is given a
 * pointer to it, while the text document's benchmark steps through it directly. The template is
 * loaded before the timed loops. Preparing the report is timed together with the PDF export, but
 * is done beforehand for the page drawing.
 */
#include "support/BenchReport.h"

#include "Platform/Report/Report.Painter.h"
#include "Platform/Report/Report.Pdf.h"
#include "Platform/Report/Report.Report.h"

#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextTable>

// A waybill-shaped report of 1,000 rows of 15 columns with page totals, laid out and written to
// PDF in memory, against a text document holding the same rows in a table printed to a PDF
// writer; and one of its pages drawn in the preview at 100 %, which has to fit in a 60 Hz frame.
namespace {

constexpr int RowCount = 1000;
constexpr int ColumnCount = 15;

// A cursor over rows that are not stored: each value is worked out from the row number and the
// field name, so reading costs next to nothing beside the layout.
class TRowsDataSet : public Report::TReportDataSet {
public:
    void First() override { FRow = 0; }
    void Next() override { ++FRow; }
    // Rows 0 to 999 are valid; the cursor rests at 1,000 until First rewinds it.
    bool Eof() const override { return FRow >= RowCount; }
    Rtl::TVariant GetValue(const QString &AField) const override
    {
        // Drops the first letter and reads the rest as the column, so F2 is column 2. A rest that
        // is not a number gives 0, the text column.
        const int column = AField.mid(1).toInt();
        if (column == 0)
            return Rtl::TVariant(QStringLiteral("Изделие %1").arg(FRow + 1));
        // On the fourth row FRow is 3, so F2 gives 4 * 1.5 + 2 = 8.
        return Rtl::TVariant((FRow + 1) * 1.5 + column);
    }
    QStringList Fields() const override { return {}; }

private:
    int FRow = 0;
};

QByteArray WaybillTemplate()
{
    QString cells;
    // 277 mm over 15 columns is about 18.47 mm each. The last cell starts near 258.53 and ends at
    // 277, level with the footer and summary texts.
    const double width = 277.0 / ColumnCount;
    for (int c = 0; c < ColumnCount; ++c)
        cells += QStringLiteral(R"(<text left="%1" width="%2" height="5" size="7" frame="0.1"%3>[D."F%4"]</text>)")
                     .arg(c * width)
                     .arg(width)
                     .arg(c == 0 ? QString() : QStringLiteral(R"( align="right" format="%2.2n")"))
                     .arg(c);
    // The single arg call replaces %1, the lowest marker, with the cells. The %2 in the footer's
    // format survives only because no second arg follows.
    return QStringLiteral(R"(<report name="frepBENCH"><datasets><dataset name="D"/></datasets>
<page width="297" height="210" orientation="landscape">
 <pageheader height="8"><text width="200" height="6" bold="true">Товарная накладная № 15 от 01.01.2025</text></pageheader>
 <pagefooter height="8"><text width="277" height="6" align="right" format="%2.2n">Итого по странице: [Sum(D."F1")]   Страница [Page] из [TotalPages]</text></pagefooter>
 <masterdata name="Rows" dataset="D" height="5">%1</masterdata>
 <summary height="8"><text width="277" height="6" align="right">Всего: [Sum(D."F1")]</text></summary>
</page></report>)")
        .arg(cells)
        .toUtf8();
}

void BM_ReportPdf_Ours(benchmark::State &state)
{
    TRowsDataSet rows;
    rows.UserName = QStringLiteral("D");
    Report::TReport report;
    report.LoadFromXml(WaybillTemplate(), QStringLiteral("bench.xml"));
    // The report gets a pointer, so the rows are declared before it and outlive it.
    report.EnabledDataSets = {&rows};
    for (auto _ : state) {
        if (!report.PrepareReport())
            state.SkipWithError(qPrintable(report.LastError()));
        QByteArray pdf;
        QBuffer buffer(&pdf);
        buffer.open(QIODevice::WriteOnly);
        Report::ExportToPdf(report.PreparedPages(), &buffer, {});
        benchmark::DoNotOptimize(pdf.size());
    }
}

void BM_ReportPdf_QTextDocument(benchmark::State &state)
{
    TRowsDataSet rows;
    for (auto _ : state) {
        // A new document for each pass, so filling the table is timed along with layout and
        // printing.
        QTextDocument doc;
        QTextCursor cursor(&doc);
        cursor.insertText(QStringLiteral("Товарная накладная № 15 от 01.01.2025"));
        QTextTableFormat format;
        format.setBorder(0.5);
        format.setCellSpacing(0);
        QTextTable *table = cursor.insertTable(RowCount, ColumnCount, format);
        // The previous pass left the cursor past the last row, so it has to be rewound.
        rows.First();
        for (int r = 0; r < RowCount; ++r, rows.Next())
            for (int c = 0; c < ColumnCount; ++c)
                table->cellAt(r, c).firstCursorPosition().insertText(rows.GetValue(QStringLiteral("F%1").arg(c)).ToString());
        QByteArray pdf;
        QBuffer buffer(&pdf);
        buffer.open(QIODevice::WriteOnly);
        QPdfWriter writer(&buffer);
        // Landscape A4 is 297 by 210 mm, the page size of the template. It has to be set before
        // printing starts.
        writer.setPageSize(QPageSize(QPageSize::A4));
        writer.setPageOrientation(QPageLayout::Landscape);
        // The painter used by print has ended when it returns, so the PDF is complete before its
        // size is read.
        doc.print(&writer);
        benchmark::DoNotOptimize(pdf.size());
    }
}

void BM_ReportPreviewPage(benchmark::State &state)
{
    TRowsDataSet rows;
    rows.UserName = QStringLiteral("D");
    Report::TReport report;
    report.LoadFromXml(WaybillTemplate(), QStringLiteral("bench.xml"));
    report.EnabledDataSets = {&rows};
    if (!report.PrepareReport())
        state.SkipWithError(qPrintable(report.LastError()));
    // The second page. 1,000 rows of 5 mm need 5,000 mm, far more than one page 210 mm high. The
    // reference points into the report, which must not be prepared again while it is in use.
    const Report::TPreparedPage &page = report.PreparedPages().Pages.at(1);
    // 96 pixels per inch is about 3.78 per mm, so a page of 297 by 210 mm becomes 1122 by 793
    // pixels, fractions cut off.
    const double pxPerMm = 96.0 / 25.4;
    QImage image(int(page.Width * pxPerMm), int(page.Height * pxPerMm), QImage::Format_RGB32);
    for (auto _ : state) {
        // A new image has undefined contents, and later passes would draw over the page before;
        // the fill is part of the measured time.
        image.fill(Qt::white);
        QPainter painter(&image);
        Report::DrawPage(painter, page, pxPerMm);
    }
}

} // namespace

BENCHMARK(BM_ReportPdf_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReportPdf_QTextDocument)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReportPreviewPage)->Unit(benchmark::kMillisecond);

VELMORA_BENCH_COMPARE("report_pdf_1k_rows", "BM_ReportPdf_Ours", "qtextdocument", "BM_ReportPdf_QTextDocument");
// Stands alone, with no rival named.
VELMORA_BENCH_COMPARE("report_preview_page", "BM_ReportPreviewPage", "", "");
