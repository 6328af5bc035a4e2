#pragma once

#include <QPixmap>

#include <vector>

class QPainter;

namespace TreeGrid {

// A list of images of one size, addressed by index, as the grid and its owner draw them in cells
// and header cells. The grid does not own the list it is given.
class TImageList {
public:
    TImageList(int width, int height);

    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    int Count() const { return int(FImages.size()); }

    // Adds the image scaled to the list's size; returns its index.
    int Add(const QPixmap &image);
    // Draws image index with its top-left corner at (x, y); a disabled image is drawn faded.
    // An index outside 0 .. Count() - 1 draws nothing.
    void Draw(QPainter &painter, int x, int y, int index, bool enabled = true) const;

private:
    int FWidth;
    int FHeight;
    std::vector<QPixmap> FImages;
};

} // namespace TreeGrid
