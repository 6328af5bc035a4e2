/*
 * Keeps pixmaps brought to one common size and draws them by index. The Add methods append, so an
 * index stays valid until Clear().
 */
#include "Platform/Widgets/Widgets.ImageList.h"

#include <QFile>
#include <QPainter>
#include <QSvgRenderer>

namespace Widgets {

namespace {
constexpr qreal kDisabledOpacity = 0.4;
}

// At least 1x1, so that there is always an area to render into.
TImageList::TImageList(int width, int height, QObject *parent)
    : QObject(parent), FWidth(qMax(1, width)), FHeight(qMax(1, height))
{
}

int TImageList::Add(const QPixmap &image)
{
    if (image.width() == FWidth && image.height() == FHeight)
        FImages.push_back(image);
    else
        FImages.push_back(image.scaled(FWidth, FHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    return Count() - 1;
}

int TImageList::AddSvg(const QByteArray &svg)
{
    QSvgRenderer renderer(svg);
    if (!renderer.isValid())
        return -1;
    QImage image(FWidth, FHeight, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    renderer.render(&painter, QRectF(0, 0, FWidth, FHeight));
    painter.end();
    FImages.push_back(QPixmap::fromImage(image));
    return Count() - 1;
}

int TImageList::AddSvgFile(const QString &fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    return AddSvg(file.readAll());
}

void TImageList::Clear() { FImages.clear(); }

void TImageList::Draw(QPainter &painter, int x, int y, int index, bool enabled) const
{
    // Also covers the -1 of a failed AddSvg().
    if (index < 0 || index >= Count())
        return;
    if (enabled) {
        painter.drawPixmap(x, y, FImages[size_t(index)]);
        return;
    }
    const qreal opacity = painter.opacity();
    // Multiplied into the caller's opacity, 0.5 giving 0.2, and restored afterwards.
    painter.setOpacity(opacity * kDisabledOpacity);
    painter.drawPixmap(x, y, FImages[size_t(index)]);
    painter.setOpacity(opacity);
}

} // namespace Widgets
