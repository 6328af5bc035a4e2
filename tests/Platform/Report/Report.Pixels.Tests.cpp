/*
 * Guards the look of prepared reports: a template is loaded from inline XML, prepared, written to
 * a PDF, rendered and compared with a stored picture. Loading and preparing have to come first,
 * since the PDF is built from the prepared pages. Fonts are checked before pictures, so a missing
 * Liberation font is named as such and does not show up merely as a picture mismatch.
 */
#include "ReportTestSupport.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QRegularExpression>

using namespace ReportTest;
using Rtl::TVariant;

// Pages rendered by poppler and compared with committed pictures. The pictures are made only by
// scripts/remake-report-references (which sets VELMORA_REMAKE_REPORT_REFERENCES) and checked by eye.
namespace {

QString ReferenceDir() { return QStringLiteral(VELMORA_TEST_SOURCE_DIR "/references"); }

// The qualified call is needed: inside this namespace the two-argument function hides the one from
// ReportTest, which also takes the folder.
void CheckAgainstReference(const QImage &AImage, const QString &AName)
{
    ReportTest::CheckAgainstReference(AImage, ReferenceDir(), AName);
}

// The pictures hold Liberation glyphs (fonts-liberation2); a glyph drawn from any other installed
// font would make them differ from machine to machine.
void ExpectOnlyLiberationFonts(const TPdfFile &APdf)
{
    // pdffonts prints two heading lines, so more than two lines means at least one font. The
    // pattern below starts with \S*, which lets a subset prefix stand before the family.
    const QStringList lines = APdf.Fonts().split(u'\n', Qt::SkipEmptyParts);
    ASSERT_GT(lines.size(), 2) << "no fonts in the PDF";
    for (const QString &line : lines.mid(2))
        EXPECT_TRUE(line.contains(QRegularExpression(QStringLiteral("^\\S*Liberation(Sans|Serif|Mono)"))))
            << "a font other than Liberation (package fonts-liberation2): " << qPrintable(line);
}

class ReportPixelsTest : public TClientFormatTest {};

TEST_F(ReportPixelsTest, WaybillPageLooksAsItDid)
{
    TRowsDataSet d(QStringLiteral("D"));
    for (int i = 1; i <= 12; ++i)
        d.Rows.push_back({{QStringLiteral("N"), TVariant(qint64(i))},
                          {QStringLiteral("NAME"), TVariant(QStringLiteral("Визитки 90×50, 4+4, мелованная бумага 300 г/м² — партия %1").arg(i))},
                          {QStringLiteral("SUM"), TVariant(i * 1250.75)}});
    Report::TReport report;
    report.LoadFromXml(R"(<report><datasets><dataset name="D"/></datasets>
<page width="148" height="105" left="8" top="8" right="8" bottom="8">
  <title height="12"><text width="132" height="10" size="13" bold="true" align="center">Товарная накладная № 15</text></title>
  <pagefooter height="7"><line width="132"/><text top="1" width="90" height="5" size="7" format="%2.2n">Итого по странице [Sum(D."SUM")]</text><text left="92" top="1" width="40" height="5" size="7" align="right">стр. [Page] из [TotalPages]</text></pagefooter>
  <masterdata name="Rows" dataset="D" height="6" stretch="true">
    <header height="6"><text width="10" height="6" size="8" bold="true" frame="0.2" fill="#E0E0E0" align="center">№</text>
      <text left="10" width="92" height="6" size="8" bold="true" frame="0.2" fill="#E0E0E0">Наименование</text>
      <text left="102" width="30" height="6" size="8" bold="true" frame="0.2" fill="#E0E0E0" align="right">Сумма</text></header>
    <text width="10" height="6" size="8" frame="0.2" align="center">[D."N"]</text>
    <text left="10" width="92" height="6" size="8" frame="0.2" stretch="true">[D."NAME"]</text>
    <text left="102" width="30" height="6" size="8" frame="0.2" align="right" format="%2.2n">[D."SUM"]</text>
  </masterdata>
  <summary height="10"><frame width="132" height="8" linewidth="0.4"/><text left="2" top="1" width="128" height="6" size="9" bold="true" format="%2.2n">Всего: [Sum(D."SUM")]</text></summary>
</page></report>)",
                       QStringLiteral("waybill.xml"));
    // The report gets a plain pointer, so the data set must outlive it; d is declared first and is
    // therefore destroyed last.
    report.EnabledDataSets = {&d};
    ASSERT_TRUE(report.PrepareReport()) << qPrintable(report.LastError());
    TPdfFile pdf(report.PreparedPages());
    // The printable height is 105 - 8 - 8 = 89 mm. Title, page footer and header take 12 + 7 + 6 =
    // 25 and leave 64, while twelve rows of at least 6 mm need 72, so the rows cannot fit on one
    // page.
    ASSERT_GE(pdf.Pages(), 2);
    ExpectOnlyLiberationFonts(pdf);
    CheckAgainstReference(RenderPage(pdf, 1), QStringLiteral("waybill-page1"));
    // The last page carries the summary, whose total over rows 1 to 12 is 78 * 1250.75 = 97558.50.
    CheckAgainstReference(RenderPage(pdf, pdf.Pages()), QStringLiteral("waybill-last"));
}

TEST_F(ReportPixelsTest, BarcodesLookAsTheyDid)
{
    Report::TReport report;
    // The right-hand objects end exactly at the 90 mm between the margins: 48 + 42 and 35 + 55. An
    // EAN-13 code has 13 digits and 12 are given; the last is the check digit, here 3 because 24 +
    // 3 * 31 = 117.
    report.LoadFromXml(R"(<report><page width="100" height="70" left="5" top="5" right="5" bottom="5"><title height="60">
        <barcode type="ean13" width="45" height="25" value="460123456789"/>
        <barcode type="code128" left="48" width="42" height="25" value="ORD-0157"/>
        <barcode type="qr" top="28" width="30" height="30" value="Velmora"/>
        <frame left="35" top="30" width="55" height="26" linewidth="0.5" fill="#F0F0FF"/>
        <text left="37" top="32" width="51" height="22" size="9" italic="true">Заказ № 157: визитки, буклеты и плакаты</text>
      </title></page></report>)",
                       QStringLiteral("codes.xml"));
    ASSERT_TRUE(report.PrepareReport()) << qPrintable(report.LastError());
    TPdfFile pdf(report.PreparedPages());
    ExpectOnlyLiberationFonts(pdf);
    CheckAgainstReference(RenderPage(pdf, 1), QStringLiteral("barcodes"));
}

} // namespace
