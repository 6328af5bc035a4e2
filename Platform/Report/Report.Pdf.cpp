#include "Platform/Report/Report.Pdf.h"

#include "Platform/Report/Report.Painter.h"

#include <QDateTime>
#include <QFile>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>

namespace Report {

namespace {

constexpr int kPdfResolution = 1200;

QString XmlEscaped(const QString &AText)
{
    return AText.toHtmlEscaped();
}

// Qt writes only title and creator into its metadata; author and subject go here, beside the
// PDF/A identification that Qt would otherwise write itself.
QByteArray XmpMetadata(const TPdfOptions &AOptions)
{
    const QString now = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
    QString xmp = QStringLiteral(
        "<?xpacket begin='\uFEFF' id='W5M0MpCehiHzreSzNTczkc9d'?>\n"
        "<x:xmpmeta xmlns:x='adobe:ns:meta/'>\n"
        "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>\n"
        "<rdf:Description rdf:about='' xmlns:dc='http://purl.org/dc/elements/1.1/'>\n"
        "<dc:title><rdf:Alt><rdf:li xml:lang='x-default'>%1</rdf:li></rdf:Alt></dc:title>\n"
        "<dc:creator><rdf:Seq><rdf:li>%2</rdf:li></rdf:Seq></dc:creator>\n"
        "<dc:description><rdf:Alt><rdf:li xml:lang='x-default'>%3</rdf:li></rdf:Alt></dc:description>\n"
        "</rdf:Description>\n"
        "<rdf:Description rdf:about='' xmlns:xmp='http://ns.adobe.com/xap/1.0/'>\n"
        "<xmp:CreatorTool>%4</xmp:CreatorTool>\n"
        "<xmp:CreateDate>%5</xmp:CreateDate>\n"
        "<xmp:ModifyDate>%5</xmp:ModifyDate>\n"
        "<xmp:MetadataDate>%5</xmp:MetadataDate>\n"
        "</rdf:Description>\n"
        "<rdf:Description rdf:about='' xmlns:pdf='http://ns.adobe.com/pdf/1.3/'>\n"
        "<pdf:Producer>Qt " QT_VERSION_STR "</pdf:Producer>\n"
        "</rdf:Description>\n")
                      .arg(XmlEscaped(AOptions.Title), XmlEscaped(AOptions.Author), XmlEscaped(AOptions.Subject),
                           XmlEscaped(AOptions.Creator), now);
    if (AOptions.PdfA)
        xmp += QStringLiteral("<rdf:Description rdf:about='' xmlns:pdfaid='http://www.aiim.org/pdfa/ns/id/'>\n"
                              "<pdfaid:part>1</pdfaid:part>\n<pdfaid:conformance>B</pdfaid:conformance>\n"
                              "</rdf:Description>\n");
    xmp += QStringLiteral("</rdf:RDF>\n</x:xmpmeta>\n<?xpacket end='w'?>\n");
    return xmp.toUtf8();
}

QPageSize PageSizeOf(const TPreparedPage &APage)
{
    return QPageSize(QSizeF(APage.Width, APage.Height), QPageSize::Millimeter, QString(), QPageSize::ExactMatch);
}

} // namespace

void ExportToPdf(const TPreparedReport &AReport, QIODevice *ADevice, const TPdfOptions &AOptions)
{
    QPdfWriter writer(ADevice);
    writer.setResolution(kPdfResolution);
    writer.setPdfVersion(AOptions.PdfA ? QPagedPaintDevice::PdfVersion_A1b : QPagedPaintDevice::PdfVersion_1_6);
    writer.setTitle(AOptions.Title);
    writer.setCreator(AOptions.Creator);
    writer.setDocumentXmpMetadata(XmpMetadata(AOptions));
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    if (!AReport.Pages.empty())
        writer.setPageSize(PageSizeOf(AReport.Pages.front()));
    QPainter painter;
    if (!painter.begin(&writer))
        throw Rtl::EInOutError(QStringLiteral("The PDF cannot be written"));
    const double pxPerMm = kPdfResolution / 25.4;
    for (size_t i = 0; i < AReport.Pages.size(); ++i) {
        if (i > 0) {
            writer.setPageSize(PageSizeOf(AReport.Pages[i]));
            writer.newPage();
        }
        DrawPage(painter, AReport.Pages[i], pxPerMm);
    }
    painter.end();
}

void ExportToPdf(const TPreparedReport &AReport, const QString &AFileName, const TPdfOptions &AOptions)
{
    QSaveFile file(AFileName);
    if (!file.open(QIODevice::WriteOnly))
        throw Rtl::EInOutError(QStringLiteral("Cannot create the file %1: %2").arg(AFileName, file.errorString()));
    ExportToPdf(AReport, &file, AOptions);
    if (!file.commit())
        throw Rtl::EInOutError(QStringLiteral("Cannot write the file %1: %2").arg(AFileName, file.errorString()));
}

} // namespace Report
