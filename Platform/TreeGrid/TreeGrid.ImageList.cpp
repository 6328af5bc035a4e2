/*
 * Keeps pixmaps of one common size and paints them by index, fading the disabled ones.
 */
#include "Platform/TreeGrid/TreeGrid.ImageList.h"

#include <QPainter>

namespace TreeGrid {

namespace {
constexpr qreal DisabledOpacity = 0.4;
}

TImageList::TImageList(int width, int height) : FWidth(qMax(1, width)), FHeight(qMax(1, height)) {}

int TImageList::Add(const QPixmap &image)
{
    if (image.width() == FWidth && image.height() == FHeight)
        FImages.push_back(image);
    else
        FImages.push_back(image.scaled(FWidth, FHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    return Count() - 1;
}

void TImageList::Draw(QPainter &painter, int x, int y, int index, bool enabled) const
{
    if (index < 0 || index >= Count())
        return;
    if (enabled) {
        painter.drawPixmap(x, y, FImages[size_t(index)]);
        return;
    }
    // The fade multiplies the opacity the painter already has, so 0.5 becomes 0.2, and the old
    // value is put back for the caller's later drawing.
    const qreal opacity = painter.opacity();
    painter.setOpacity(opacity * DisabledOpacity);
    painter.drawPixmap(x, y, FImages[size_t(index)]);
    painter.setOpacity(opacity);
}

} // namespace TreeGrid
