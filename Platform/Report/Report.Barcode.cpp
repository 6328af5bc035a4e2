// Barcodes as filled rectangles: QR codes from libqrencode's modules with their quiet zone, EAN-13
// and Code 128 from zint's vector output, with their digits as text items when shown.

#include "Platform/Report/Report.Barcode_p.h"

#include <QImage>
#include <QLoggingCategory>
#include <QPainter>
#include <QStringEncoder>

#include <qrencode.h>
#include <zint.h>

#include <cmath>
#include <memory>

namespace Report {

namespace {

Q_LOGGING_CATEGORY(lcBarcode, "velmora.report.barcode")

// Light modules around a QR code, as readers expect.
constexpr int kQrQuietModules = 4;

TPageItem Bar(const QRectF &ARect)
{
    TPageItem bar;
    bar.Kind = TItemKind::ikFrame;
    bar.Rect = ARect;
    bar.Fill = Qt::black;
    return bar;
}

// Draws the largest square that fits the object's box, centred in it. Text goes to the encoder as
// raw bytes, so the chosen encoding decides what a scanner gets back.
void AppendQr(const TBarcodeObject &ABarcode, const QString &AData, std::vector<TPageItem> &AItems)
{
    QByteArray bytes;
    if (ABarcode.Encoding == TBarcodeEncoding::beWindows1251) {
        QStringEncoder encoder("windows-1251", QStringConverter::Flag::Default);
        bytes = encoder(AData);
    } else {
        bytes = AData.toUtf8();
    }
    // Version 0 lets libqrencode pick the smallest symbol that holds the bytes at this correction
    // level. A null result means that it could not build one.
    std::unique_ptr<QRcode, void (*)(QRcode *)> code(
        QRcode_encodeData(int(bytes.size()), reinterpret_cast<const unsigned char *>(bytes.constData()), 0, QR_ECLEVEL_M),
        QRcode_free);
    if (!code) {
        qCWarning(lcBarcode, "QR code %s: %lld bytes do not fit, left empty", qPrintable(ABarcode.Name), qlonglong(bytes.size()));
        return;
    }
    // The quiet zone counts as part of the square. A 21-module code takes 21 + 2 * 4 = 29 modules,
    // so in a box 40 wide and 29 high m is 1, and the first module lies at Left + 5.5 + 4 and Top
    // + 4.
    const int modules = code->width + 2 * kQrQuietModules;
    const double side = std::min(ABarcode.Width, ABarcode.Height);
    const double m = side / modules;
    const double x0 = ABarcode.Left + (ABarcode.Width - side) / 2 + kQrQuietModules * m;
    const double y0 = ABarcode.Top + (ABarcode.Height - side) / 2 + kQrQuietModules * m;
    for (int y = 0; y < code->width; ++y) {
        // Runs of dark modules in a row become one rectangle.
        for (int x = 0; x < code->width;) {
            // The lowest bit of a module's byte tells dark from light; the other bits are masked
            // off.
            if (!(code->data[y * code->width + x] & 1)) {
                ++x;
                continue;
            }
            int end = x;
            while (end < code->width && (code->data[y * code->width + end] & 1))
                ++end;
            // One rectangle for the run leaves no seams between neighbouring modules: seven dark
            // modules from x = 0 give a bar 7 * m wide.
            AItems.push_back(Bar(QRectF(x0 + x * m, y0 + y * m, (end - x) * m, m)));
            x = end;
        }
    }
}

// Stretches zint's drawing over the whole box with separate scales across and down, unlike the QR
// code, which keeps its modules square.
void AppendLinear(const TBarcodeObject &ABarcode, const QString &AData, std::vector<TPageItem> &AItems)
{
    std::unique_ptr<zint_symbol, void (*)(zint_symbol *)> symbol(ZBarcode_Create(), ZBarcode_Delete);
    symbol->symbology = ABarcode.Type == TBarcodeType::btEan13 ? BARCODE_EANX : BARCODE_CODE128;
    symbol->input_mode = UNICODE_MODE;
    symbol->show_hrt = ABarcode.ShowText ? 1 : 0;
    const QByteArray data = AData.toUtf8();
    const int rc = ZBarcode_Encode_and_Buffer_Vector(symbol.get(), reinterpret_cast<const unsigned char *>(data.constData()),
                                                     int(data.size()), 0);
    // Codes below ZINT_ERROR are warnings and still come with a usable symbol. The size checks
    // also guard the divisions by width and height below.
    if (rc >= ZINT_ERROR || !symbol->vector || symbol->vector->width <= 0 || symbol->vector->height <= 0) {
        qCWarning(lcBarcode, "barcode %s: '%s' cannot be encoded (%s), left empty", qPrintable(ABarcode.Name),
                  qPrintable(AData), symbol->errtxt);
        return;
    }
    const zint_vector &v = *symbol->vector;
    const double sx = ABarcode.Width / v.width;
    const double sy = ABarcode.Height / v.height;
    for (const zint_vector_rect *r = v.rectangles; r; r = r->next)
        if (r->colour <= 0 || r->colour == 7)
            AItems.push_back(Bar(QRectF(ABarcode.Left + r->x * sx, ABarcode.Top + r->y * sy, r->width * sx, r->height * sy)));
    for (const zint_vector_string *s = v.strings; s; s = s->next) {
        TPageItem text;
        text.Kind = TItemKind::ikText;
        const double fontMm = s->fsize * sy;
        // From millimetres to points, 72 to an inch of 25.4 mm: a height of 3 mm gives about 8.5
        // points.
        text.Font.Size = fontMm * 72.0 / 25.4;
        text.Font.Family = QStringLiteral("Liberation Mono");
        text.Text = QString::fromUtf8(reinterpret_cast<const char *>(s->text), s->length);
        text.WordWrap = false;
        text.HAlign = THorzAlign::haCenter;
        text.VAlign = TVertAlign::vaBottom;
        // Zint places the string by its base line; the box spans the font's height above it.
        const double width = (s->width > 0 ? s->width : s->fsize * s->length) * sx + 1.0;
        const double cx = ABarcode.Left + s->x * sx;
        // The box starts 1.1 font heights above the base line and is 1.4 high, so 0.3 remains
        // below it. When zint gives no width, one font size per character stands in for it.
        text.Rect = QRectF(cx - width / 2, ABarcode.Top + s->y * sy - fontMm * 1.1, width, fontMm * 1.4);
        AItems.push_back(std::move(text));
    }
}

// Pixels per millimetre of the picture the exports get: bars of a tenth of a millimetre stay whole.
constexpr double kPicturePxPerMm = 20;

// The bars as one picture of the barcode's box, for the exports that place pictures, not shapes.
TPageItem BarsPicture(const TBarcodeObject &ABarcode, std::vector<TPageItem> &AItems, size_t AFirst)
{
    const QRectF box(ABarcode.Left, ABarcode.Top, ABarcode.Width, ABarcode.Height);
    // At least one pixel each way, so a tiny box still gives a valid image. A box of 40 by 15 mm
    // becomes 800 by 300 pixels.
    QImage image(QSize(std::max(1, int(std::lround(box.width() * kPicturePxPerMm))),
                       std::max(1, int(std::lround(box.height() * kPicturePxPerMm)))),
                 QImage::Format_RGB32);
    image.fill(Qt::white);
    {
        // The inner block ends the painter before the image is copied into the item.
        QPainter painter(&image);
        // Starts at AFirst, so items of other objects already in the list keep their Use and stay
        // out of the picture.
        for (size_t i = AFirst; i < AItems.size(); ++i) {
            TPageItem &bar = AItems[i];
            if (bar.Kind != TItemKind::ikFrame)
                continue;
            // From here on the frames are marked for drawing and the picture for export, so the
            // bars do not appear twice. Text items are skipped and keep their Use.
            bar.Use = TItemUse::iuDrawn;
            // Item rectangles are in page coordinates, while the image starts at the box's corner.
            const QRectF r = bar.Rect.translated(-box.topLeft());
            painter.fillRect(QRectF(r.left() * kPicturePxPerMm, r.top() * kPicturePxPerMm, r.width() * kPicturePxPerMm,
                                    r.height() * kPicturePxPerMm),
                             Qt::black);
        }
    }
    TPageItem picture;
    picture.Kind = TItemKind::ikPicture;
    picture.Use = TItemUse::iuExported;
    picture.Rect = box;
    picture.Image = image;
    picture.KeepAspect = false;
    return picture;
}

} // namespace

void AppendBarcode(const TBarcodeObject &ABarcode, const QString &AData, std::vector<TPageItem> &AItems)
{
    if (AData.isEmpty())
        return;
    const size_t first = AItems.size();
    if (ABarcode.Type == TBarcodeType::btQr)
        AppendQr(ABarcode, AData, AItems);
    else
        AppendLinear(ABarcode, AData, AItems);
    // Nothing was added when encoding failed, so no blank picture follows. The picture is finished
    // before push_back may move the items it was painted from.
    if (AItems.size() > first)
        AItems.push_back(BarsPicture(ABarcode, AItems, first));
}

} // namespace Report
