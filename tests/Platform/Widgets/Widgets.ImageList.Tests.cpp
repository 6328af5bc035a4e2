/*
 * Checks that an image list renders SVG at its own size, refuses input it can't render, and draws
 * by index. A successful add returns the new index and a refused one returns -1 without adding an
 * entry.
 */
#include "Platform/Widgets/Widgets.ImageList.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

namespace {

using Widgets::TImageList;

// Red fills the left half of the view box, so at 16 pixels wide column 2 is red and column 12 is
// empty.
const QByteArray kRedSquare = R"(<svg xmlns="http://www.w3.org/2000/svg" width="8" height="8" viewBox="0 0 8 8">
<rect x="0" y="0" width="4" height="8" fill="#ff0000"/></svg>)";

TEST(WidgetsImageList, AddSvg_RendersAtTheListsSizeAndRefusesWhatIsNotSvg)
{
    TImageList list(16, 16);
    EXPECT_EQ(list.AddSvg(kRedSquare), 0);
    EXPECT_EQ(list.AddSvg("<html>not svg</html>"), -1);
    EXPECT_EQ(list.AddSvgFile(QStringLiteral("/nonexistent.svg")), -1);
    ASSERT_EQ(list.Count(), 1);
    const QImage image = list.Image(0).toImage();
    EXPECT_EQ(image.size(), QSize(16, 16));
    EXPECT_EQ(QColor(image.pixel(2, 8)), QColor(255, 0, 0));
    EXPECT_EQ(qAlpha(image.pixel(12, 8)), 0) << "the right half stays transparent";
}

TEST(WidgetsImageList, Draw_FadesDisabledImagesAndIgnoresBadIndexes)
{
    TImageList list(4, 4);
    QPixmap blue(8, 8);
    blue.fill(Qt::blue);
    list.Add(blue);
    // Three cells of 4 pixels: enabled, disabled, and one where bad indexes must draw nothing.
    QImage canvas(12, 4, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::white);
    QPainter painter(&canvas);
    list.Draw(painter, 0, 0, 0);
    list.Draw(painter, 4, 0, 0, false);
    list.Draw(painter, 8, 0, 1);
    list.Draw(painter, 8, 0, -1);
    painter.end();
    EXPECT_EQ(QColor(canvas.pixel(1, 1)), QColor(Qt::blue));
    const QColor faded(canvas.pixel(5, 1));
    // Fading lets the white canvas through, which raises red from 0, while blue is 255 in both
    // colours.
    EXPECT_GT(faded.red(), 100);
    EXPECT_EQ(faded.blue(), 255);
    EXPECT_EQ(QColor(canvas.pixel(9, 1)), QColor(Qt::white));
}

} // namespace
