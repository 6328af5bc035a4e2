/*
 * Draws prepared pages with QPainter and measures text for the same drawing. Positions and sizes
 * come in millimetres and are multiplied by a pixels-per-millimetre factor at the last moment, so
 * one page can be drawn at different scales. MeasureTextHeight and DrawPage share DeviceFont,
 * TextFlags and the padding; a change to one side alone would make measured heights disagree with
 * what is drawn.
 */
#include "Platform/Report/Report.Painter.h"

#include <QFontMetricsF>
#include <QPaintDevice>
#include <QPainter>

namespace Report {

// Compares the whole name without regard to case or outer spaces: " Times " gives Liberation
// Serif, Arial falls through to Liberation Sans. A name that begins with Liberation is kept, only
// trimmed.
QString MapFontFamily(const QString &AFamily)
{
    const QString f = AFamily.trimmed().toLower();
    if (f.startsWith(QLatin1String("liberation")))
        return AFamily.trimmed();
    static const char *const serif[] = {"times new roman", "times", "serif", "georgia", "cambria"};
    static const char *const mono[] = {"courier new", "courier", "monospace", "consolas", "lucida console"};
    for (const char *s : serif)
        if (f == QLatin1String(s))
            return QStringLiteral("Liberation Serif");
    for (const char *s : mono)
        if (f == QLatin1String(s))
            return QStringLiteral("Liberation Mono");
    return QStringLiteral("Liberation Sans");
}

QFont DeviceFont(const TFontSpec &ASpec, double APxPerMm, const QPaintDevice *ADevice)
{
    QFont font(MapFontFamily(ASpec.Family));
    font.setBold(ASpec.Bold);
    font.setItalic(ASpec.Italic);
    font.setUnderline(ASpec.Underline);
    // Hinting fits glyphs to the pixels of a device; without it widths scale with the resolution,
    // so line breaks found when measuring hold better when drawing.
    font.setHintingPreference(QFont::PreferNoHinting);
    font.setKerning(false);
    // The size is turned into pixels at the wanted scale, then back into points of the device. On
    // a 96 dpi device drawn at 7.559 px per mm, twice its natural scale, 10 pt becomes 26.67 px
    // and is set as 20 pt.
    const double px = ASpec.Size * 25.4 / 72.0 * APxPerMm;
    font.setPointSizeF(px * 72.0 / ADevice->logicalDpiY());
    return font;
}

int TextFlags(THorzAlign AHAlign, TVertAlign AVAlign, bool AWordWrap)
{
    // TextSingleLine also treats line breaks in the text as spaces, so without word wrap the text
    // stays on one line.
    int flags = AWordWrap ? Qt::TextWordWrap : Qt::TextSingleLine;
    switch (AHAlign) {
    case THorzAlign::haLeft:
        flags |= Qt::AlignLeft;
        break;
    case THorzAlign::haCenter:
        flags |= Qt::AlignHCenter;
        break;
    case THorzAlign::haRight:
        flags |= Qt::AlignRight;
        break;
    case THorzAlign::haJustify:
        flags |= Qt::AlignJustify;
        break;
    }
    switch (AVAlign) {
    case TVertAlign::vaTop:
        flags |= Qt::AlignTop;
        break;
    case TVertAlign::vaCenter:
        flags |= Qt::AlignVCenter;
        break;
    case TVertAlign::vaBottom:
        flags |= Qt::AlignBottom;
        break;
    }
    return flags;
}

namespace {

// Text is measured at 100 pixels per millimetre, so metrics do not depend on a screen.
constexpr double kMeasurePxPerMm = 100.0;
// Text keeps this distance to its box's edges.
constexpr double kTextPaddingMm = 0.5;

// Built at the first call and shared afterwards. 100 px per mm is 100000 dots per metre, or 2540
// dpi, which DeviceFont reads back from the image.
const QImage &MeasureDevice()
{
    static const QImage device = [] {
        QImage image(1, 1, QImage::Format_RGB32);
        image.setDotsPerMeterX(int(kMeasurePxPerMm * 1000));
        image.setDotsPerMeterY(int(kMeasurePxPerMm * 1000));
        return image;
    }();
    return device;
}

} // namespace

double MeasureTextHeight(const QString &AText, const TFontSpec &AFont, double AWidthMm, bool AWordWrap)
{
    const QImage &device = MeasureDevice();
    const QFontMetricsF fm(DeviceFont(AFont, kMeasurePxPerMm, &device), &device);
    // The padding comes off both sides, as in DrawPage: a 50 mm box leaves 49 mm, or 4900 px. A
    // box narrower than the padding gives 0, not a negative width.
    const double width = std::max(0.0, AWidthMm - 2 * kTextPaddingMm) * kMeasurePxPerMm;
    // The height of 1e7 is just room enough to grow. An empty text is measured as a blank and so
    // takes the height of one line.
    const QRectF r = fm.boundingRect(QRectF(0, 0, width, 1e7), TextFlags(THorzAlign::haLeft, TVertAlign::vaTop, AWordWrap),
                                     AText.isEmpty() ? QStringLiteral(" ") : AText);
    return r.height() / kMeasurePxPerMm + 2 * kTextPaddingMm;
}

void DrawPage(QPainter &APainter, const TPreparedPage &APage, double APxPerMm)
{
    APainter.save();
    APainter.setRenderHint(QPainter::Antialiasing, true);
    APainter.setRenderHint(QPainter::TextAntialiasing, true);
    auto px = [&](const QRectF &r) {
        return QRectF(r.left() * APxPerMm, r.top() * APxPerMm, r.width() * APxPerMm, r.height() * APxPerMm);
    };
    auto pen = [&](double AWidthMm, const QColor &AColor) {
        QPen p(AColor);
        // Thin lines get at least half a pixel, so they don't fade out at a small scale: 0.1 mm at
        // 3.78 px per mm would be 0.378 px and becomes 0.5.
        p.setWidthF(std::max(AWidthMm * APxPerMm, 0.5));
        p.setCapStyle(Qt::FlatCap);
        return p;
    };
    // List order is stacking order: later items cover earlier ones.
    for (const TPageItem &item : APage.Items) {
        if (item.Use == TItemUse::iuExported)
            continue;
        const QRectF r = px(item.Rect);
        switch (item.Kind) {
        case TItemKind::ikText: {
            if (item.Fill.isValid())
                APainter.fillRect(r, item.Fill);
            if (item.LineWidth > 0) {
                APainter.setPen(pen(item.LineWidth, item.Color));
                APainter.setBrush(Qt::NoBrush);
                APainter.drawRect(r);
            }
            // Checked after fill and frame, so a box without text still shows.
            if (item.Text.isEmpty())
                break;
            APainter.setFont(DeviceFont(item.Font, APxPerMm, APainter.device()));
            APainter.setPen(item.Font.Color);
            const double pad = kTextPaddingMm * APxPerMm;
            APainter.drawText(r.adjusted(pad, pad, -pad, -pad), TextFlags(item.HAlign, item.VAlign, item.WordWrap), item.Text);
            break;
        }
        case TItemKind::ikLine:
            APainter.setPen(pen(item.LineWidth, item.Color));
            APainter.drawLine(r.topLeft(), r.bottomRight());
            break;
        case TItemKind::ikFrame:
            if (item.Fill.isValid())
                APainter.fillRect(r, item.Fill);
            if (item.LineWidth > 0) {
                APainter.setPen(pen(item.LineWidth, item.Color));
                APainter.setBrush(Qt::NoBrush);
                APainter.drawRect(r);
            }
            break;
        case TItemKind::ikPicture: {
            if (item.Image.isNull())
                break;
            QRectF target = r;
            if (item.KeepAspect) {
                // Fits the picture into the box and centres it: 400 by 200 in a box of 300 by 300
                // becomes 300 by 150, placed 75 below the top.
                const QSizeF s = QSizeF(item.Image.size()).scaled(r.size(), Qt::KeepAspectRatio);
                target = QRectF(r.left() + (r.width() - s.width()) / 2, r.top() + (r.height() - s.height()) / 2, s.width(),
                                s.height());
            }
            APainter.setRenderHint(QPainter::SmoothPixmapTransform, true);
            APainter.drawImage(target, item.Image);
            break;
        }
        }
    }
    APainter.restore();
}

} // namespace Report
