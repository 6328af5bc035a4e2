/*
 * Writes prepared pages as PDF through QPdfWriter and the shared DrawPage, with XMP metadata built
 * here instead of Qt's. A plain PDF goes straight to the device. For PDF/A the document is first
 * written to memory, where MendPdfA uses TPdfPatcher to change dates and font names in the bytes
 * and to correct the offsets that move. One time stamp, fixed in ExportToPdf, is passed down to
 * both the metadata and the patching, so that the two agree.
 */
#include "Platform/Report/Report.Pdf.h"

#include "Platform/Report/Report.Painter.h"

#include <QBuffer>
#include <QDateTime>
#include <QFile>
#include <QHash>
#include <QPainter>
#include <QPdfWriter>
#include <QRegularExpression>
#include <QSaveFile>

#include <map>

namespace Report {

namespace {

constexpr int kPdfResolution = 1200;

// Titles and names are free text; a bare & or < in them would break the XML of the metadata.
QString XmlEscaped(const QString &AText)
{
    return AText.toHtmlEscaped();
}

// Qt writes only title and creator into its metadata; author and subject go here, beside the
// PDF/A identification that Qt would otherwise write itself. ANow is the document's one time.
QByteArray XmpMetadata(const TPdfOptions &AOptions, const QDateTime &ANow)
{
    const QString now = ANow.toString(Qt::ISODate);
    // All values go in by a single arg call, which replaces the markers in one pass: a title that
    // itself contains %2 is kept as written.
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
    // This identification must match the version set in WritePdf: part 1, conformance B goes with
    // PdfVersion_A1b.
    if (AOptions.PdfA)
        xmp += QStringLiteral("<rdf:Description rdf:about='' xmlns:pdfaid='http://www.aiim.org/pdfa/ns/id/'>\n"
                              "<pdfaid:part>1</pdfaid:part>\n<pdfaid:conformance>B</pdfaid:conformance>\n"
                              "</rdf:Description>\n");
    xmp += QStringLiteral("</rdf:RDF>\n</x:xmpmeta>\n<?xpacket end='w'?>\n");
    return xmp.toUtf8();
}

QPageSize PageSizeOf(const TPreparedPage &APage)
{
    // ExactMatch keeps the given size, where a looser policy could swap it for a standard size
    // close by.
    return QPageSize(QSizeF(APage.Width, APage.Height), QPageSize::Millimeter, QString(), QPageSize::ExactMatch);
}

// PDF/A-1 has no transparency: a picture with an alpha channel is laid onto white first.
TPreparedPage FlattenedPictures(const TPreparedPage &APage)
{
    // Works on a copy as the report is const; QImage shares its pixels, so pictures left alone
    // cost little.
    TPreparedPage page = APage;
    for (TPageItem &item : page.Items) {
        if (item.Kind != TItemKind::ikPicture || item.Image.isNull() || !item.Image.hasAlphaChannel())
            continue;
        QImage flat(item.Image.size(), QImage::Format_RGB32);
        // With equal ratios on both images the picture drawn at 0, 0 covers the new one exactly.
        flat.setDevicePixelRatio(item.Image.devicePixelRatio());
        flat.fill(Qt::white);
        QPainter painter(&flat);
        painter.drawImage(0, 0, item.Image);
        // The painter has to let go of the image before the image is moved away.
        painter.end();
        item.Image = std::move(flat);
    }
    return page;
}

// Byte edits of a written PDF, its cross-reference table and startxref moved along with them.
class TPdfPatcher {
public:
    // The table is read at once; callers check Valid before they rely on the object.
    explicit TPdfPatcher(QByteArray AData) : FData(std::move(AData)) { ReadXref(); }

    bool Valid() const { return FXrefAt > 0 && !FOffsets.empty(); }
    int ObjectCount() const { return int(FOffsets.size()); }
    // The dictionary part of an object: from its start to "stream" or "endobj".
    QByteArray Head(int AObject, qsizetype *AStart = nullptr) const
    {
        // Object 0, free entries and numbers out of range give an empty result. That lets callers
        // pass on the 0 that Reference returns for a missing key.
        if (AObject <= 0 || AObject >= ObjectCount() || FOffsets[size_t(AObject)] <= 0)
            return {};
        const qsizetype start = FOffsets[size_t(AObject)];
        qsizetype end = FData.indexOf("endobj", start);
        // Stopping at the stream keeps its binary data out of the searches in the dictionary.
        const qsizetype stream = FData.indexOf("stream", start);
        if (stream >= 0 && (end < 0 || stream < end))
            end = stream;
        if (end < 0)
            return {};
        if (AStart)
            *AStart = start;
        return FData.mid(start, end - start);
    }
    // Replaces ALength bytes at AAt (a position in the data as written).
    void Replace(qsizetype AAt, qsizetype ALength, const QByteArray &AWith) { FEdits[AAt] = {ALength, AWith}; }

    QByteArray Result() const
    {
        if (FEdits.empty())
            return FData;
        QByteArray out;
        out.reserve(FData.size() + 1024);
        std::vector<std::pair<qsizetype, qsizetype>> shifts; // old position, shift from there on
        qsizetype from = 0, shift = 0;
        // The map yields the edits by rising position, which this copy loop needs; they must not
        // overlap. Replacing 3 bytes at 100 with 10 adds 7 to the shift, so a position 200 becomes
        // 207.
        for (const auto &[at, edit] : FEdits) {
            out += FData.mid(from, at - from);
            out += edit.second;
            from = at + edit.first;
            shift += edit.second.size() - edit.first;
            // Counted from one byte further on: something that starts exactly where an edit starts
            // does not move.
            shifts.emplace_back(at + 1, shift);
        }
        out += FData.mid(from);
        const auto moved = [&shifts](qsizetype AOld) {
            qsizetype s = 0;
            // The shifts are running totals in rising order, so the last one that applies is the
            // whole shift.
            for (const auto &[at, by] : shifts)
                if (AOld >= at)
                    s = by;
            return AOld + s;
        };
        // Entries are 20 bytes each and keep their length.
        const qsizetype table = moved(FEntriesAt);
        // Object 0 heads the free list and is left out. Just the ten digits of the offset are
        // overwritten, so no entry moves while the loop runs.
        for (size_t i = 1; i < FOffsets.size(); ++i)
            if (FOffsets[i] > 0)
                out.replace(table + qsizetype(i) * 20, 10, QByteArray::number(moved(FOffsets[i])).rightJustified(10, '0'));
        // This number stands behind the table and the objects, so a change of its length disturbs
        // no offset.
        const qsizetype startxref = out.lastIndexOf("startxref");
        const qsizetype number = out.indexOf('\n', startxref) + 1;
        const qsizetype numberEnd = out.indexOf('\n', number);
        out.replace(number, numberEnd - number, QByteArray::number(moved(FXrefAt)) + ' ');
        return out;
    }

private:
    void ReadXref()
    {
        // The last startxref counts, as a PDF is read from its end. Without one FXrefAt stays 0
        // and the object is not valid.
        const qsizetype startxref = FData.lastIndexOf("startxref");
        if (startxref < 0)
            return;
        const qsizetype number = FData.indexOf('\n', startxref) + 1;
        FXrefAt = FData.mid(number, FData.indexOf('\n', number) - number).trimmed().toLongLong();
        // A classic table is required here; a cross-reference stream, which begins as an ordinary
        // object, is refused.
        if (FXrefAt <= 0 || !FData.mid(FXrefAt).startsWith("xref\n"))
            return FailXref();
        // One subsection from object 0, as Qt writes it.
        const qsizetype sub = FXrefAt + 5;
        const qsizetype subEnd = FData.indexOf('\n', sub);
        // The line holds the first object number and the count: "0 57" stands for objects 0 to 56.
        const QList<QByteArray> head = FData.mid(sub, subEnd - sub).trimmed().split(' ');
        if (head.size() != 2 || head[0] != "0")
            return FailXref();
        const int count = head[1].toInt();
        FEntriesAt = subEnd + 1;
        // Makes sure that each entry lies within the data before the loop reads fixed positions
        // from it.
        if (FEntriesAt + qsizetype(count) * 20 > FData.size())
            return FailXref();
        FOffsets.resize(size_t(count));
        for (int i = 0; i < count; ++i) {
            const QByteArray entry = FData.mid(FEntriesAt + qsizetype(i) * 20, 20);
            // An entry is ten digits of offset, a space, five digits of generation, a space and
            // then the type at index 17. Entries other than n, those in use, are stored as 0.
            FOffsets[size_t(i)] = entry.at(17) == 'n' ? entry.left(10).toLongLong() : 0;
        }
    }
    // Clears both things that Valid looks at; ObjectCount drops to 0 as well, so loops over the
    // objects do nothing.
    void FailXref()
    {
        FXrefAt = 0;
        FOffsets.clear();
    }

    QByteArray FData;
    qsizetype FXrefAt = 0;
    qsizetype FEntriesAt = 0;
    // Indexed by object number; 0 marks an object that is not in use.
    std::vector<qsizetype> FOffsets;
    // Position in the old data, then the length replaced and the new bytes. A second edit at the
    // same position takes the place of the first.
    std::map<qsizetype, std::pair<qsizetype, QByteArray>> FEdits;
};

// The object number a key of a dictionary refers to ("/Key 12 0 R"), 0 when none.
int Reference(const QByteArray &AHead, const char *AKey)
{
    // The optional bracket lets an array match by its first element: "/DescendantFonts [12 0 R]"
    // gives 12.
    const QRegularExpression re(QStringLiteral("%1\\s*\\[?\\s*(\\d+)\\s+0\\s+R").arg(QRegularExpression::escape(QLatin1String(AKey))));
    const QRegularExpressionMatch m = re.match(QString::fromLatin1(AHead));
    return m.hasMatch() ? m.captured(1).toInt() : 0;
}

// The name after a key ("/Key /Name"), with where it starts in AHead.
QByteArray NameOf(const QByteArray &AHead, const QByteArray &AKey, qsizetype *AAt = nullptr)
{
    const qsizetype key = AHead.indexOf(AKey + " /");
    if (key < 0)
        return {};
    // Skips the key, the blank and the slash, so the name comes without its slash: with /BaseFont
    // found at 10, it starts at 21.
    const qsizetype start = key + AKey.size() + 2;
    qsizetype end = start;
    while (end < AHead.size() && !QByteArray(" \r\n\t/<>[]()").contains(AHead.at(end)))
        ++end;
    if (AAt)
        *AAt = start;
    return AHead.mid(start, end - start);
}

// What Qt leaves out of PDF/A-1: the Info dictionary's date is taken apart from the metadata's,
// and a subset font's /BaseFont lacks the subset prefix of its descriptor's /FontName.
QByteArray MendPdfA(const QByteArray &APdf, const QDateTime &ANow)
{
    TPdfPatcher pdf(APdf);
    if (!pdf.Valid())
        throw Rtl::EInOutError(QStringLiteral("The PDF written has no cross-reference table"));
    QHash<int, QByteArray> cidFontNames; // CID font object -> its descriptor's name
    for (int i = 1; i < pdf.ObjectCount(); ++i) {
        qsizetype start = 0;
        const QByteArray head = pdf.Head(i, &start);
        // The whole entry up to the closing bracket is replaced. ANow is in UTC, which the Z at
        // the end states.
        if (const qsizetype date = head.indexOf("/CreationDate ("); date >= 0) {
            const qsizetype end = head.indexOf(')', date);
            pdf.Replace(start + date, end + 1 - date,
                        "/CreationDate (D:" + ANow.toString(QStringLiteral("yyyyMMddHHmmss")).toLatin1() + "Z)");
        }
        if (!head.contains("/Subtype /CIDFontType2"))
            continue;
        const QByteArray fontName = NameOf(pdf.Head(Reference(head, "/FontDescriptor")), "/FontName");
        qsizetype at = 0;
        const QByteArray baseFont = NameOf(head, "/BaseFont", &at);
        if (fontName.isEmpty() || baseFont.isEmpty())
            continue;
        // Recorded even when this font's own name is already right, because the Type0 font above
        // it may still need the name.
        cidFontNames.insert(i, fontName);
        if (baseFont != fontName)
            pdf.Replace(start + at, baseFont.size(), fontName);
    }
    // A second pass, since a Type0 font may stand before the CID font it refers to, and its name
    // is known only after the first.
    for (int i = 1; i < pdf.ObjectCount(); ++i) {
        qsizetype start = 0;
        const QByteArray head = pdf.Head(i, &start);
        if (!head.contains("/Subtype /Type0"))
            continue;
        const QByteArray fontName = cidFontNames.value(Reference(head, "/DescendantFonts"));
        qsizetype at = 0;
        const QByteArray baseFont = NameOf(head, "/BaseFont", &at);
        if (!fontName.isEmpty() && !baseFont.isEmpty() && baseFont != fontName)
            pdf.Replace(start + at, baseFont.size(), fontName);
    }
    return pdf.Result();
}

void WritePdf(const TPreparedReport &AReport, QIODevice *ADevice, const TPdfOptions &AOptions, const QDateTime &ANow)
{
    QPdfWriter writer(ADevice);
    // Resolution, version, metadata, margins and first page size are set before begin, which
    // starts the document and its first page.
    writer.setResolution(kPdfResolution);
    writer.setPdfVersion(AOptions.PdfA ? QPagedPaintDevice::PdfVersion_A1b : QPagedPaintDevice::PdfVersion_1_6);
    writer.setTitle(AOptions.Title);
    writer.setCreator(AOptions.Creator);
    writer.setDocumentXmpMetadata(XmpMetadata(AOptions, ANow));
    // Item positions count from the corner of the page, so a margin would shift the drawing.
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    if (!AReport.Pages.empty())
        writer.setPageSize(PageSizeOf(AReport.Pages.front()));
    QPainter painter;
    if (!painter.begin(&writer))
        throw Rtl::EInOutError(QStringLiteral("The PDF cannot be written"));
    const double pxPerMm = kPdfResolution / 25.4;
    for (size_t i = 0; i < AReport.Pages.size(); ++i) {
        if (i > 0) {
            // A new size takes effect with the next page, hence before newPage; the first page has
            // its size from before begin.
            writer.setPageSize(PageSizeOf(AReport.Pages[i]));
            writer.newPage();
        }
        if (AOptions.PdfA)
            DrawPage(painter, FlattenedPictures(AReport.Pages[i]), pxPerMm);
        else
            DrawPage(painter, AReport.Pages[i], pxPerMm);
    }
    // Ending the painter completes the file, with its cross-reference table; MendPdfA depends on
    // that.
    painter.end();
}

} // namespace

void ExportToPdf(const TPreparedReport &AReport, QIODevice *ADevice, const TPdfOptions &AOptions)
{
    // One time for the metadata and the Info dictionary, to the second.
    QDateTime now = (AOptions.Created.isValid() ? AOptions.Created : QDateTime::currentDateTime()).toUTC();
    // Drops the milliseconds, which neither of the two date formats carries.
    now.setTime(QTime(now.time().hour(), now.time().minute(), now.time().second()));
    if (!AOptions.PdfA)
        return WritePdf(AReport, ADevice, AOptions, now);
    // Patching needs the finished file as a whole, so nothing reaches the device until it has
    // succeeded.
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    WritePdf(AReport, &buffer, AOptions, now);
    const QByteArray pdf = MendPdfA(buffer.data(), now);
    // A short write counts as a failure too, not just the -1 of an error.
    if (ADevice->write(pdf) != pdf.size())
        throw Rtl::EInOutError(QStringLiteral("The PDF cannot be written: %1").arg(ADevice->errorString()));
}

void ExportToPdf(const TPreparedReport &AReport, const QString &AFileName, const TPdfOptions &AOptions)
{
    QSaveFile file(AFileName);
    if (!file.open(QIODevice::WriteOnly))
        throw Rtl::EInOutError(QStringLiteral("Cannot create the file %1: %2").arg(AFileName, file.errorString()));
    // If this throws, the file is destroyed without a commit and an existing target stays
    // unchanged.
    ExportToPdf(AReport, &file, AOptions);
    if (!file.commit())
        throw Rtl::EInOutError(QStringLiteral("Cannot write the file %1: %2").arg(AFileName, file.errorString()));
}

} // namespace Report
