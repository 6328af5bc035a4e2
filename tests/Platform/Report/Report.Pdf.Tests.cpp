// PDF/A-1b as the writer leaves it on disk: checked with qpdf and poppler's tools.

#include "ReportTestSupport.h"

#include <QFile>
#include <QRegularExpression>
#include <QTimeZone>

namespace {

using ReportTest::RunTool;
using ReportTest::TPdfFile;

Report::TPageItem Text(const QString &AText, const QRectF &ARect)
{
    Report::TPageItem item;
    item.Kind = Report::TItemKind::ikText;
    item.Rect = ARect;
    item.Text = AText;
    item.Font.Family = QStringLiteral("Liberation Sans");
    item.Font.Size = 12;
    return item;
}

// A stamp as a scanned PNG comes: transparent around, half-transparent blue inside, an opaque
// red ring of 10 px.
QImage TransparentStamp()
{
    // ARGB32 keeps colour and alpha separate, so setPixel stores the qRgba values as written; a
    // premultiplied format would need the blue scaled by the alpha first.
    QImage stamp(200, 200, QImage::Format_ARGB32);
    stamp.fill(Qt::transparent);
    for (int y = 50; y < 150; ++y)
        for (int x = 50; x < 150; ++x)
            stamp.setPixel(x, y, qRgba(0, 0, 255, 128));
    for (int i = 40; i < 160; ++i)
        for (int w = 40; w < 50; ++w) {
            stamp.setPixel(i, w, qRgba(255, 0, 0, 255));
            stamp.setPixel(w, i, qRgba(255, 0, 0, 255));
        }
    return stamp;
}

// One A4 page: a Cyrillic line at the top, the stamp 50 mm square at (20, 40) mm.
Report::TPreparedReport BillWithStamp()
{
    Report::TPreparedPage page;
    page.Items.push_back(Text(QStringLiteral("Счет № 57 для Заказчик № 3"), QRectF(20, 20, 170, 10)));
    Report::TPageItem picture;
    picture.Kind = Report::TItemKind::ikPicture;
    picture.Rect = QRectF(20, 40, 50, 50);
    picture.Image = TransparentStamp();
    page.Items.push_back(picture);
    Report::TPreparedReport report;
    report.Pages.push_back(page);
    return report;
}

// Created stays unset here, so the writer takes the current time unless a test fills it in.
Report::TPdfOptions PdfA()
{
    Report::TPdfOptions options;
    options.Title = QStringLiteral("Счет № 57");
    options.Creator = QStringLiteral("Velmora");
    options.PdfA = true;
    return options;
}

// Returns the file as stored, with its streams still encoded, so searches in it match plain object
// syntax. A file that cannot be opened gives an empty array.
QByteArray Bytes(const TPdfFile &APdf)
{
    QFile file(APdf.Path());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The metadata must claim PDF/A-1b, the image list and the raw bytes must show no mask, and the
// rendered colours must equal the stamp blended with white. The colours catch a mask that was
// dropped without blending.
TEST(ReportPdfATest, ATransparentStampIsLaidOntoWhiteWithoutASoftMask)
{
    const TPdfFile pdf(BillWithStamp(), PdfA());
    EXPECT_TRUE(RunTool(QStringLiteral("qpdf"), {QStringLiteral("--check"), pdf.Path()})
                    .contains(QStringLiteral("No syntax or stream encoding errors found")));
    const QString meta = pdf.Info(true);
    EXPECT_TRUE(meta.contains(QStringLiteral("<pdfaid:part>1</pdfaid:part>"))) << qPrintable(meta);
    EXPECT_TRUE(meta.contains(QStringLiteral("<pdfaid:conformance>B</pdfaid:conformance>"))) << qPrintable(meta);
    const QString images = RunTool(QStringLiteral("pdfimages"), {QStringLiteral("-list"), pdf.Path()});
    EXPECT_FALSE(images.contains(QStringLiteral("smask"))) << qPrintable(images);
    // The word boundaries single out the type mask; smask does not match here and has its own
    // check above.
    EXPECT_FALSE(images.contains(QRegularExpression(QStringLiteral("\\bmask\\b")))) << qPrintable(images);
    // Only the graphics state's "no soft mask", which PDF/A allows.
    const QByteArray bytes = Bytes(pdf);
    // The longer text contains the shorter, so the counts agree when no /SMask entry has another
    // value; one reference such as /SMask 7 0 R would raise the left count alone.
    EXPECT_EQ(bytes.count("/SMask"), bytes.count("/SMask /None"));
    EXPECT_TRUE(pdf.PageText(1).contains(QStringLiteral("Счет № 57 для Заказчик № 3")));

    // 100 dpi: the stamp spans 79 to 276 px across and 157 to 354 down.
    const QImage page = ReportTest::RenderPage(pdf, 1);
    ASSERT_FALSE(page.isNull());
    // A channel may be off by up to 23, which leaves room for rounding and resampling. The
    // expected colours differ by at least 127 in some channel, so one cannot pass for another.
    const auto near = [](QRgb APixel, int ARed, int AGreen, int ABlue) {
        return std::abs(qRed(APixel) - ARed) < 24 && std::abs(qGreen(APixel) - AGreen) < 24 && std::abs(qBlue(APixel) - ABlue) < 24;
    };
    // The stamp has 4 px per mm and the page 3.94, so a page point maps back by its distance from
    // (78.7, 157.5) times 1.016. (150, 201) is about stamp pixel (72, 44), inside the red rows 40
    // to 49. The blue centre has alpha 128, so red and green become 255 * (1 - 128/255) = 127 on
    // white.
    const struct {
        QPoint At;
        int Red, Green, Blue;
        const char *What;
    } cases[] = {
        {{90, 168}, 255, 255, 255, "transparent corner"},
        {{177, 256}, 127, 127, 255, "half-transparent blue over white"},
        {{150, 201}, 255, 0, 0, "opaque ring"},
    };
    for (const auto &c : cases) {
        const QRgb pixel = page.pixel(c.At);
        EXPECT_TRUE(near(pixel, c.Red, c.Green, c.Blue))
            << c.What << ": " << qRed(pixel) << ' ' << qGreen(pixel) << ' ' << qBlue(pixel);
    }
}

TEST(ReportPdfATest, MetadataAndInfoCarryOneTime)
{
    Report::TPdfOptions options = PdfA();
    // A time no clock reads while the test runs, off UTC.
    options.Created = QDateTime(QDate(2001, 2, 3), QTime(4, 5, 6), QTimeZone(3 * 3600));
    const TPdfFile pdf(BillWithStamp(), options);
    EXPECT_TRUE(RunTool(QStringLiteral("qpdf"), {QStringLiteral("--check"), pdf.Path()})
                    .contains(QStringLiteral("No syntax or stream encoding errors found")));
    const QByteArray bytes = Bytes(pdf);
    // 04:05:06 at three hours east of UTC is 01:05:06Z on the same day. The count of 1 rules out a
    // repeated entry.
    EXPECT_EQ(bytes.count("/CreationDate (D:20010203010506Z)"), 1) << bytes.left(400).constData();
    const QString meta = pdf.Info(true);
    for (const char *key : {"xmp:CreateDate", "xmp:ModifyDate", "xmp:MetadataDate"})
        EXPECT_TRUE(meta.contains(QStringLiteral("<%1>2001-02-03T01:05:06Z</%1>").arg(QLatin1String(key)))) << key << qPrintable(meta);

    // Without a time both take the same now.
    const TPdfFile now(BillWithStamp(), PdfA());
    // The expected XMP date is built from the file's own Info entry, not from the clock, so a
    // second that ticks over during the test cannot fail it.
    const QRegularExpressionMatch info =
        QRegularExpression(QStringLiteral("/CreationDate \\(D:(\\d{4})(\\d\\d)(\\d\\d)(\\d\\d)(\\d\\d)(\\d\\d)Z\\)")).match(QString::fromLatin1(Bytes(now)));
    ASSERT_TRUE(info.hasMatch());
    const QString xmpDate = QStringLiteral("%1-%2-%3T%4:%5:%6Z")
                                .arg(info.captured(1), info.captured(2), info.captured(3), info.captured(4), info.captured(5), info.captured(6));
    EXPECT_TRUE(now.Info(true).contains(QStringLiteral("<xmp:CreateDate>%1</xmp:CreateDate>").arg(xmpDate))) << qPrintable(xmpDate);
}

TEST(ReportPdfATest, EmbeddedSubsetFontsNameTheirSubsetInBaseFont)
{
    Report::TPreparedReport report = BillWithStamp();
    // At 100 mm down the line clears the stamp, which ends at 90. Its family is changed below so
    // that the document needs two embedded fonts.
    Report::TPageItem serif = Text(QStringLiteral("Итого к оплате"), QRectF(20, 100, 170, 10));
    serif.Font.Family = QStringLiteral("Liberation Serif");
    report.Pages[0].Items.push_back(serif);
    const TPdfFile pdf(report, PdfA());
    EXPECT_TRUE(RunTool(QStringLiteral("qpdf"), {QStringLiteral("--check"), pdf.Path()})
                    .contains(QStringLiteral("No syntax or stream encoding errors found")));
    const QByteArray bytes = Bytes(pdf);
    const QRegularExpression fontName(QStringLiteral("/FontName /([A-Z]{6}\\+[^\\s/]+)"));
    QStringList subsets;
    for (auto m = fontName.globalMatch(QString::fromLatin1(bytes)); m.hasNext();)
        subsets << m.next().captured(1);
    ASSERT_EQ(subsets.size(), 2);
    // The CID font and the Type0 font above it, each naming the descriptor's subset.
    for (const QString &subset : subsets)
        EXPECT_EQ(bytes.count(("/BaseFont /" + subset).toLatin1() + '\n'), 2) << qPrintable(subset);
    // The lookahead finds a /BaseFont whose name lacks the six-letter tag, which the counts above
    // would not notice.
    const QRegularExpression bare(QStringLiteral("/BaseFont /(?![A-Z]{6}\\+)"));
    EXPECT_FALSE(bare.match(QString::fromLatin1(bytes)).hasMatch());
    // pdffonts reads the subset from the name: both embedded, both subsets.
    const QStringList lines = pdf.Fonts().split(u'\n', Qt::SkipEmptyParts).mid(2);
    ASSERT_EQ(lines.size(), 2);
    // The three yes columns are emb, sub and uni; the two numbers after them are the font's object
    // ID.
    for (const QString &line : lines)
        EXPECT_TRUE(line.contains(QRegularExpression(QStringLiteral("^[A-Z]{6}\\+\\S+\\s.*\\byes\\s+yes\\s+yes\\s+\\d+\\s+\\d+$"))))
            << qPrintable(line);
    EXPECT_TRUE(pdf.PageText(1).contains(QStringLiteral("Итого к оплате")));
}

} // namespace
