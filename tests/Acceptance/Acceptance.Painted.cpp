/*
 * Runs QPainter against a paint engine that stores texts and images with their places instead of
 * producing pixels. PaintedBy renders a widget and PaintedWith runs a callback; both set the
 * engine's visible region before painting and move the recording out afterwards. The engine maps
 * each item to device coordinates and cuts it down to the visible region and the current clip.
 * Widget recordings stay in a map shared by the file until ForgetPaintings empties it, and TextsIn
 * turns a recording into one string in reading order.
 */
#include "Acceptance.Painted.h"

#include "Platform/Widgets/Widgets.TextShapes.h"

#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTextItem>
#include <QWidget>

#include <algorithm>
#include <limits>
#include <map>

namespace Acceptance {

namespace {

// Keeps what is drawn. The clip is followed in device coordinates: each clip the painter sets
// comes with the transform it was set under.
class TRecordingEngine : public QPaintEngine {
public:
    TRecordingEngine() : QPaintEngine(QPaintEngine::AllFeatures) {}

    TPainting Painting;
    QRegion Shown;

    bool begin(QPaintDevice *) override
    {
        // Shown is left alone here: it is set before the painter starts, and resetting it would
        // leave every item without a visible part.
        FTransform = {};
        FClip = {};
        FClipOn = false;
        // The program's shared glyph runs carry no text: each text is drawn as text instead.
        Widgets::SharedTextShapes().Clear();
        return true;
    }
    bool end() override { return true; }
    Type type() const override { return QPaintEngine::User; }

    void updateState(const QPaintEngineState &AState) override
    {
        const DirtyFlags flags = AState.state();
        if (flags & DirtyTransform)
            FTransform = AState.transform();
        // Read before the clip itself, so that a clip operation in the same update has the last
        // word on whether clipping is on.
        if (flags & DirtyClipEnabled)
            FClipOn = AState.isClipEnabled();
        if (flags & (DirtyClipRegion | DirtyClipPath)) {
            // The transform of the same update is already in place here. A path is flattened to a
            // polygon of whole pixels, so its clip is no finer than that.
            const QRegion area = flags & DirtyClipRegion
                                     ? FTransform.map(AState.clipRegion())
                                     : QRegion(FTransform.map(AState.clipPath()).toFillPolygon().toPolygon());
            switch (AState.clipOperation()) {
            case Qt::NoClip:
                FClipOn = false;
                FClip = {};
                break;
            case Qt::ReplaceClip:
                FClip = area;
                FClipOn = true;
                break;
            case Qt::IntersectClip:
                // With no clip in force the area is taken as it is: intersecting it with the empty
                // FClip would hide all that follows.
                FClip = FClipOn ? FClip.intersected(area) : area;
                FClipOn = true;
                break;
            }
        }
    }

    void drawTextItem(const QPointF &APoint, const QTextItem &AItem) override
    {
        // A text's origin lies on its baseline, so the box starts one ascent higher: y 20 with
        // ascent 12 and descent 4 spans 8 to 24 before the transform.
        const QRectF box = FTransform.mapRect(QRectF(APoint.x(), APoint.y() - AItem.ascent(), AItem.width(),
                                                     AItem.ascent() + AItem.descent()));
        Painting.Texts.push_back({AItem.text(), box, ShownOf(box)});
        Widgets::SharedTextShapes().Clear();
    }

    void drawImage(const QRectF &ARect, const QImage &AImage, const QRectF &ASource, Qt::ImageConversionFlags) override
    {
        const QRectF target = FTransform.mapRect(ARect);
        // A partial source is cut out, widened to whole pixels.
        QImage part = ASource == QRectF(AImage.rect()) ? AImage : AImage.copy(ASource.toAlignedRect());
        Painting.Images.push_back({part, target, ShownOf(target)});
    }

    // Shapes are no texts: kept out (the base class would turn each into the other for ever).
    void drawPath(const QPainterPath &) override {}
    void drawPolygon(const QPointF *, int, PolygonDrawMode) override {}
    void drawPolygon(const QPoint *, int, PolygonDrawMode) override {}

    void drawPixmap(const QRectF &ARect, const QPixmap &, const QRectF &) override
    {
        const QRectF target = FTransform.mapRect(ARect);
        // The null image marks a pixmap: its place is kept but not its pixels, and PreviewPainting
        // passes over it.
        Painting.Images.push_back({QImage(), target, ShownOf(target)});
    }

private:
    QRectF ShownOf(const QRectF &ABox) const
    {
        QRegion area = Shown;
        if (FClipOn)
            area &= FClip;
        // An empty system clip means that none is set, not that nothing may show.
        if (const QRegion system = systemClip(); !system.isEmpty())
            area &= system;
        // The box's pixels: a glyph shows when the clip lets any of them through.
        const QRegion through = area.intersected(ABox.toAlignedRect());
        // Several separate visible pieces count as the one rectangle around them, cut back to the
        // fractional box.
        return through.isEmpty() ? QRectF() : QRectF(through.boundingRect()).intersected(ABox);
    }

    QTransform FTransform;
    QRegion FClip;
    bool FClipOn = false;
};

class TRecordingDevice : public QPaintDevice {
public:
    TRecordingDevice(const QSize &ASize, int ADpiX, int ADpiY) : FSize(ASize), FDpiX(ADpiX), FDpiY(ADpiY) {}
    ~TRecordingDevice() override = default;

    QPaintEngine *paintEngine() const override { return &FEngine; }
    TRecordingEngine &Engine() { return FEngine; }

protected:
    int metric(PaintDeviceMetric AMetric) const override
    {
        switch (AMetric) {
        case PdmWidth: return FSize.width();
        case PdmHeight: return FSize.height();
        // Multiplied before dividing, to stay in whole numbers: 960 pixels at 96 dpi give 960 *
        // 254 / 960 = 254 mm.
        case PdmWidthMM: return FSize.width() * 254 / (10 * FDpiX);
        case PdmHeightMM: return FSize.height() * 254 / (10 * FDpiY);
        case PdmNumColors: return std::numeric_limits<int>::max();
        case PdmDepth: return 32;
        case PdmDpiX:
        case PdmPhysicalDpiX: return FDpiX;
        case PdmDpiY:
        case PdmPhysicalDpiY: return FDpiY;
        case PdmDevicePixelRatio: return 1;
        case PdmDevicePixelRatioScaled: return int(devicePixelRatioFScale());
        }
        return 0;
    }

private:
    QSize FSize;
    int FDpiX, FDpiY;
    // Mutable because the const paintEngine() has to hand out a pointer that can be written
    // through.
    mutable TRecordingEngine FEngine;
};

// Keyed by address, with a QPointer that goes null when the widget dies, so a new widget at a
// reused address is painted afresh.
std::map<const QWidget *, std::pair<QPointer<const QWidget>, TPainting>> GPaintings;

} // namespace

TPainting PaintedWith(const QSize &ASize, const QRect &AShown, const std::function<void(QPainter &)> &APaint)
{
    TRecordingDevice device(ASize, 96, 96);
    device.Engine().Shown = AShown;
    {
        // The inner block ends the painter before the recording is moved out and the device goes
        // away.
        QPainter painter(&device);
        APaint(painter);
    }
    return std::move(device.Engine().Painting);
}

const TPainting &PaintedBy(QWidget *AWidget)
{
    static const TPainting none;
    if (!AWidget)
        return none;
    auto &kept = GPaintings[AWidget];
    if (kept.first == AWidget)
        return kept.second;
    const QRegion shown = AWidget->isVisible() && AWidget->window()->isVisible() ? AWidget->visibleRegion() : QRegion();
    TRecordingDevice device(AWidget->size().expandedTo(QSize(1, 1)), AWidget->logicalDpiX(), AWidget->logicalDpiY());
    device.Engine().Shown = shown;
    // Skipped for an empty region, which render() would take to mean the whole widget.
    if (!shown.isEmpty())
        AWidget->render(&device, QPoint(), shown, QWidget::DrawChildren);
    kept = {AWidget, std::move(device.Engine().Painting)};
    // The reference points into the map: recordings of other widgets leave it valid,
    // ForgetPaintings does not.
    return kept.second;
}

void ForgetPaintings() { GPaintings.clear(); }

QString TextsIn(const TPainting &APainting, const QRectF &ARect)
{
    std::vector<const TPaintedText *> inside;
    for (const TPaintedText &text : APainting.Texts)
        if (!text.Shown.isEmpty() && !text.Text.isEmpty() && ARect.contains(text.Box.center().x(), text.Box.center().y()) &&
            ARect.intersects(text.Shown))
            inside.push_back(&text);
    // Line by line (a line: boxes whose middles lie within half a box of the line's first), left
    // to right.
    std::stable_sort(inside.begin(), inside.end(),
                     [](const TPaintedText *A, const TPaintedText *B) { return A->Box.center().y() < B->Box.center().y(); });
    std::vector<std::vector<const TPaintedText *>> lines;
    // Measured from the line's first text, so small steps cannot add up: with a first box 16 high
    // centred at 20, a text centred at 28 joins and one at 29 starts a new line.
    for (const TPaintedText *text : inside)
        if (lines.empty() || text->Box.center().y() - lines.back().front()->Box.center().y() > lines.back().front()->Box.height() / 2)
            lines.push_back({text});
        else
            lines.back().push_back(text);
    QString result;
    for (auto &line : lines) {
        std::stable_sort(line.begin(), line.end(), [](const TPaintedText *A, const TPaintedText *B) { return A->Box.left() < B->Box.left(); });
        const TPaintedText *last = nullptr;
        for (const TPaintedText *text : line) {
            // Within a line only a gap above 1 pixel gives a blank; a new line gives one too, as
            // the result has no line breaks.
            if (last ? text->Box.left() - last->Box.right() > 1.0 : !result.isEmpty())
                result += u' ';
            result += text->Text;
            last = text;
        }
    }
    return result;
}

} // namespace Acceptance
