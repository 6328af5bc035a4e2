#pragma once

// What a widget paints, read back as text: the widget is painted once more, as its paint event
// paints it now, into a device that keeps each text drawn with its place and the part of it the
// clip lets through, and each image drawn. Only what is shown of the widget is painted, so a
// hidden or zero-width column, a row scrolled away or a page out of view shows nothing. On the
// main thread.

#include <QImage>
#include <QRect>
#include <QRectF>
#include <QSize>
#include <QString>

#include <functional>
#include <vector>

class QPainter;
class QWidget;

namespace Acceptance {

struct TPaintedText {
    QString Text;
    // The text's box and what the clip lets through of it, in the painted widget's coordinates.
    QRectF Box;
    QRectF Shown;
};

struct TPaintedImage {
    QImage Image;
    QRectF Target;
    QRectF Shown;
};

struct TPainting {
    std::vector<TPaintedText> Texts;
    std::vector<TPaintedImage> Images;
};

// What the shown part of AWidget paints now (its children included); nothing when it is hidden.
// Kept until the next look or input step, so that reading many cells paints once.
const TPainting &PaintedBy(QWidget *AWidget);
// What APaint draws on a device of ASize, clipped to AShown (widget coordinates).
TPainting PaintedWith(const QSize &ASize, const QRect &AShown, const std::function<void(QPainter &)> &APaint);
// The texts shown whose box's middle lies in ARect, line by line, left to right; pieces drawn
// next to each other are joined, others by a blank.
QString TextsIn(const TPainting &APainting, const QRectF &ARect);
// A new look or input step begins: the paintings kept are stale.
void ForgetPaintings();

} // namespace Acceptance
