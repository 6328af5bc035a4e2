#pragma once

#include <QObject>
#include <QPixmap>

#include <vector>

class QByteArray;
class QPainter;
class QString;

// A list of images of one size, addressed by index, from which grids, buttons and menus draw
// their icons. Icons are filled from SVG. Controls that show a list do not own it; they hold it
// weakly (QPointer) and forget it when it is destroyed.
namespace Widgets {

class TImageList : public QObject {
    Q_OBJECT

public:
    TImageList(int width, int height, QObject *parent = nullptr);

    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    int Count() const { return int(FImages.size()); }

    // Adds the image scaled to the list's size; returns its index.
    int Add(const QPixmap &image);
    // Renders the SVG document at the list's size; returns its index, or -1 (and adds nothing)
    // when the document is not valid SVG.
    int AddSvg(const QByteArray &svg);
    int AddSvgFile(const QString &fileName);
    void Clear();

    const QPixmap &Image(int index) const { return FImages[size_t(index)]; }
    // Draws image index with its top-left corner at (x, y); a disabled image is drawn faded.
    // An index outside 0 .. Count() - 1 draws nothing.
    void Draw(QPainter &painter, int x, int y, int index, bool enabled = true) const;

private:
    int FWidth;
    int FHeight;
    std::vector<QPixmap> FImages;
};

} // namespace Widgets
