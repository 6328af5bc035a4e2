// The screenshot editor's bitmap routines and item geometry.

#include "Velmora_2/Sections/uScreenCaptureEditor.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>

#include <algorithm>
#include <numbers>

namespace {

// Per pixel, per channel average of 2r+1 neighbours, edges repeated: the plain definition.
QImage NaiveBlurPass(const QImage &src, int r, bool horizontal)
{
    QImage dst(src.size(), QImage::Format_RGB32);
    for (int y = 0; y < src.height(); ++y)
        for (int x = 0; x < src.width(); ++x) {
            int sr = 0, sg = 0, sb = 0;
            for (int k = -r; k <= r; ++k) {
                // Clamping repeats the edge pixel: at x = 0 with r = 2 the columns read are 0, 0,
                // 0, 1, 2, so the divisor stays 2r+1 everywhere.
                const int xx = horizontal ? std::clamp(x + k, 0, src.width() - 1) : x;
                const int yy = horizontal ? y : std::clamp(y + k, 0, src.height() - 1);
                const QRgb c = src.pixel(xx, yy);
                sr += qRed(c);
                sg += qGreen(c);
                sb += qBlue(c);
            }
            const int n = 2 * r + 1;
            // Integer division truncates. The comparison with BoxBlur is exact, so both must round
            // the same way.
            dst.setPixel(x, y, qRgba(sr / n, sg / n, sb / n, 255));
        }
    return dst;
}

QImage NaiveBoxBlur(QImage img, int r, int passes)
{
    // The conversion drops alpha first. After that each pass blurs rows and then columns, working
    // on the truncated result of the step before, so the order of the steps affects the exact
    // values.
    img = img.convertToFormat(QImage::Format_RGB32);
    for (int p = 0; p < passes; ++p)
        img = NaiveBlurPass(NaiveBlurPass(img, r, true), r, false);
    return img;
}

QImage RandomImage(int w, int h, quint32 seed)
{
    // A fixed seed yields the same picture on each call, which lets a test rebuild the source
    // instead of keeping a copy. Alpha is random too.
    QRandomGenerator gen(seed);
    QImage img(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.setPixel(x, y, gen.generate());
    return img;
}

TEST(BoxBlur, MatchesTheNaiveBlurOnSmallImages)
{
    // The sizes cover a single pixel, a single row and radii larger than the picture, where most
    // samples are repeated edge pixels.
    const struct {
        int W, H, R, Passes;
    } cases[] = {
        {1, 1, 1, 1}, {7, 5, 1, 1}, {5, 7, 2, 2}, {3, 9, 5, 2}, // radius beyond the image
        {16, 11, 3, 1}, {2, 2, 4, 3}, {13, 1, 2, 2},
    };
    for (const auto &c : cases) {
        QImage img = RandomImage(c.W, c.H, quint32(c.W * 100 + c.H * 10 + c.R));
        const QImage expected = NaiveBoxBlur(img, c.R, c.Passes);
        BoxBlur(img, c.R, c.Passes);
        ASSERT_EQ(img.size(), expected.size());
        for (int y = 0; y < c.H; ++y)
            for (int x = 0; x < c.W; ++x)
                ASSERT_EQ(img.pixel(x, y), expected.pixel(x, y))
                    << c.W << "x" << c.H << " r=" << c.R << " at " << x << "," << y;
    }
}

TEST(BoxBlur, InPlacePassesMatchSeparateBuffersAndSharedCopiesStayIntact)
{
    const QImage src = RandomImage(9, 12, 3).convertToFormat(QImage::Format_RGB32);
    // On a 9 x 12 picture, radius 20 reaches past both sides from any pixel.
    for (int r : {1, 4, 20}) {
        QImage separate(src.size(), QImage::Format_RGB32);
        BoxBlurVertical(src, separate, r);
        // A deep copy keeps src intact for the comparison. With source and target the same, a pass
        // that reads pixels it has already overwritten would differ from the separate buffer.
        QImage inPlace = src.copy();
        BoxBlurVertical(inPlace, inPlace, r);
        EXPECT_EQ(inPlace, separate) << "vertical r=" << r;
        BoxBlurHorizontal(src, separate, r);
        inPlace = src.copy();
        BoxBlurHorizontal(inPlace, inPlace, r);
        EXPECT_EQ(inPlace, separate) << "horizontal r=" << r;
    }
    // This assignment shares the pixel data with src, so the blur has to detach before it writes,
    // or src would change as well.
    QImage blurred = src;
    BoxBlur(blurred, 2, 2);
    EXPECT_EQ(src, RandomImage(9, 12, 3).convertToFormat(QImage::Format_RGB32));
    EXPECT_NE(blurred, src);
}

TEST(BoxBlur, ZeroRadiusOrEmptyImageChangesNothing)
{
    QImage img = RandomImage(4, 4, 7);
    const QImage before = img;
    // The picture has random alpha, so even a pass that merely made it opaque would be noticed.
    BoxBlur(img, 0, 2);
    EXPECT_EQ(img, before);
    BoxBlur(img, -3, 2);
    EXPECT_EQ(img, before);
    QImage empty;
    BoxBlur(empty, 5, 2);
    EXPECT_TRUE(empty.isNull());
}

TEST(BoxBlur, AlphaBecomesOpaque)
{
    QImage img(3, 3, QImage::Format_ARGB32);
    // Fully transparent but coloured pixels: red must stay 10, so the colour may not be multiplied
    // by the zero alpha on the way.
    img.fill(qRgba(10, 20, 30, 0));
    BoxBlur(img, 1, 1);
    EXPECT_EQ(qAlpha(img.pixel(1, 1)), 255);
    EXPECT_EQ(qRed(img.pixel(1, 1)), 10);
}

TDrawItem Item(TShapeKind kind, TEdgeRect r, int width = 2)
{
    TDrawItem item;
    item.Kind = kind;
    item.R = r;
    item.LineWidth = width;
    return item;
}

TEST(ItemGeometry, BoundsByKind)
{
    // Padding is LineWidth + 2, at least 6.
    EXPECT_EQ(ItemBounds(Item(skRect, {10, 10, 50, 40}, 2)), (TEdgeRect{4, 4, 56, 46}));
    // Width 5 gives a padding of 7, so 10 becomes 3 and 50 becomes 57; width 2 would give 4 and is
    // raised to 6.
    EXPECT_EQ(ItemBounds(Item(skEllipse, {10, 10, 50, 40}, 5)), (TEdgeRect{3, 3, 57, 47}));
    // Line end points in any order.
    EXPECT_EQ(ItemBounds(Item(skLine, {50, 40, 10, 10})), (TEdgeRect{4, 4, 56, 46}));
    EXPECT_EQ(ItemBounds(Item(skBlur, {10, 10, 50, 40})), (TEdgeRect{10, 10, 50, 40}));
    // Reversed corners come back as they are: a highlight is neither padded nor normalised.
    EXPECT_EQ(ItemBounds(Item(skHighlight, {50, 40, 10, 10})), (TEdgeRect{50, 40, 10, 10}));
    // A number square takes the larger side, 32 when below 24, inflated by 2.
    EXPECT_EQ(ItemBounds(Item(skNumber, {100, 100, 110, 120})), (TEdgeRect{98, 98, 134, 134}));
    // The larger side is 40, so the square ends at 140, plus 2.
    EXPECT_EQ(ItemBounds(Item(skNumber, {100, 100, 140, 120})), (TEdgeRect{98, 98, 142, 142}));
    TDrawItem stroke = Item(skFreehand, {});
    EXPECT_TRUE(ItemBounds(stroke).IsEmpty());
    stroke.Points = {{20, 30}, {40, 10}, {25, 50}};
    EXPECT_EQ(ItemBounds(stroke), (TEdgeRect{14, 4, 46, 56}));
}

TEST(ItemGeometry, TextBoxesFollowMeasureText)
{
    // Only the left top corner of this rectangle matters; the size comes from the text and its
    // font.
    TDrawItem text = Item(skText, {30, 40, 31, 41});
    text.Text = QStringLiteral("Привет, мир");
    text.FontSize = 30;
    // The measured size depends on the fonts installed, so the expectations go through MeasureText
    // instead of fixed numbers.
    const QSize s30 = MeasureText(text.Text, 30);
    EXPECT_EQ(ItemBounds(text), (TEdgeRect{30, 40, 30 + s30.width(), 40 + s30.height()}));
    // A size below 8 counts as 12.
    text.FontSize = 5;
    const QSize s12 = MeasureText(text.Text, 12);
    EXPECT_EQ(ItemBounds(text), (TEdgeRect{30, 40, 30 + s12.width(), 40 + s12.height()}));
    EXPECT_GT(s30.width(), s12.width());
    EXPECT_GT(s30.height(), s12.height());
    EXPECT_EQ(MeasureText(QString(), 30), QSize(100, 20));
}

TEST(ItemGeometry, Centres)
{
    // Corners may be reversed and halves are cut: (50 + 11) / 2 gives 30. The number marker below
    // is centred on its 32 px square, 100 + 16, not on the stored 10 px.
    EXPECT_EQ(ItemCenter(Item(skRect, {50, 40, 11, 10})), QPoint(30, 25));
    EXPECT_EQ(ItemCenter(Item(skNumber, {100, 100, 110, 110})), QPoint(116, 116));
    TDrawItem stroke = Item(skFreehand, {});
    stroke.Points = {{0, 0}, {3, 4}, {4, 3}};
    EXPECT_EQ(ItemCenter(stroke), QPoint(2, 2));
}

TEST(ItemGeometry, RotationRoundsToTheNearestPixel)
{
    // With y pointing down, a positive angle turns clockwise on the screen.
    EXPECT_EQ(RotatePoint({10, 0}, {0, 0}, std::numbers::pi / 2), QPoint(0, 10));
    EXPECT_EQ(RotatePoint({10, 0}, {5, 5}, std::numbers::pi), QPoint(0, 10));
    // 10 * (cos 30, sin 30) = (8.66, 5.0).
    EXPECT_EQ(RotatePoint({10, 0}, {0, 0}, std::numbers::pi / 6), QPoint(9, 5));
    EXPECT_EQ(RotatePoint({-10, 0}, {0, 0}, std::numbers::pi / 6), QPoint(-9, -5));
}

TEST(ItemGeometry, HandlesSitOnTheBounds)
{
    const TDrawItem rect = Item(skRect, {10, 10, 50, 40}, 2); // bounds 4,4 - 56,46
    // Handles run clockwise from the top left, so even indexes are corners and 4 is the bottom
    // right. The middles are (4 + 56) / 2 = 30 and (4 + 46) / 2 = 25.
    const QPoint expected[8] = {{4, 4}, {30, 4}, {56, 4}, {56, 25}, {56, 46}, {30, 46}, {4, 46}, {4, 25}};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(HandlePoint(rect, i), expected[i]) << i;
        EXPECT_EQ(HandleRect(rect, i), (TEdgeRect{expected[i].x() - 4, expected[i].y() - 4, expected[i].x() + 5,
                                                   expected[i].y() + 5}))
            << i;
        EXPECT_EQ(HandleAt(rect, expected[i]), i);
    }
    // The handle square inflated by 3: from x - 7 up to x + 7 inclusive.
    EXPECT_EQ(HandleAt(rect, {56 + 7, 46 + 7}), 4);
    EXPECT_EQ(HandleAt(rect, {56 + 8, 46}), -1);
    EXPECT_EQ(HandleAt(rect, {30, 25}), -1);
    // The rotation handle stands 25 px above the bounds, 4 - 25 = -21. Its tolerance is a square
    // of 8 px to each side: 38,-13 is 8 away on both axes and hits, 39 is 9 away and misses.
    EXPECT_EQ(RotationHandlePoint(rect), QPoint(30, -21));
    EXPECT_TRUE(OnRotationHandle(rect, {38, -13}));
    EXPECT_FALSE(OnRotationHandle(rect, {39, -21}));
}

TEST(ItemGeometry, RotatedHandlesTurnAboutTheCentre)
{
    TDrawItem rect = Item(skRect, {10, 10, 50, 40}, 2); // centre 30,25
    rect.Angle = std::numbers::pi;
    EXPECT_EQ(HandlePoint(rect, 0), QPoint(56, 46));
    EXPECT_EQ(RotationHandlePoint(rect), QPoint(30, 71));
    rect.Angle = std::numbers::pi / 2;
    // The bounds are 52 x 42 around 30,25. A quarter turn swaps the half sizes, giving x 30 ± 21
    // and y 25 ± 26.
    EXPECT_EQ(RotatedBounds(rect), (TEdgeRect{9, -1, 51, 51}));
}

TEST(HitTest, NearSegmentTolerances)
{
    // The tolerance of 6 is inclusive and also extends the segment along its own direction: 106,3
    // is about 6.7 px from the end point and still hits.
    const struct {
        QPoint P;
        bool Hit;
    } cases[] = {
        {{50, 0}, true},   {{50, 6}, true},  {{50, 7}, false}, {{-6, 0}, true},
        {{-7, 0}, false},  {{106, 3}, true}, {{107, 0}, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(NearSegment(c.P, 6, {0, 0}, {100, 0}), c.Hit) << c.P.x() << "," << c.P.y();
    // A segment shorter than a pixel is a point with a square tolerance.
    EXPECT_TRUE(NearSegment({6, -6}, 6, {0, 0}, {0, 0}));
    EXPECT_FALSE(NearSegment({7, 0}, 6, {0, 0}, {0, 0}));
}

TEST(HitTest, TopmostItemWinsAndLinesHitNearTheStroke)
{
    // The position in the list is the stacking order: a later item lies on top and is found first.
    QVector<TDrawItem> items{Item(skRect, {0, 0, 100, 100}), Item(skLine, {0, 0, 100, 100}),
                             Item(skBlur, {200, 200, 240, 240})};
    EXPECT_EQ(HitTest(items, {50, 50}), 1);  // on the diagonal line
    EXPECT_EQ(HitTest(items, {80, 20}), 0);  // off the line, inside the rectangle
    EXPECT_EQ(HitTest(items, {220, 220}), 2);
    EXPECT_EQ(HitTest(items, {240, 240}), -1); // right and bottom edges are outside
    EXPECT_EQ(HitTest(items, {150, 150}), -1);

    TDrawItem stroke = Item(skFreehand, {});
    stroke.Points = {{300, 300}, {400, 300}, {400, 400}};
    items.push_back(stroke);
    // This point lies on the second segment, while 350,350 is inside the stroke's bounding box but
    // far from both segments.
    EXPECT_EQ(HitTest(items, {400, 350}), 3);
    EXPECT_EQ(HitTest(items, {350, 350}), -1);
}

TEST(HitTest, RotatedShapeHitsWhereItIsDrawn)
{
    // A wide flat rectangle turned a quarter: its hit area becomes tall and narrow.
    QVector<TDrawItem> items{Item(skRect, {0, 90, 200, 110}, 2)}; // centre 100,100
    EXPECT_EQ(HitTest(items, {10, 100}), 0);
    EXPECT_EQ(HitTest(items, {100, 10}), -1);
    items[0].Angle = std::numbers::pi / 2;
    // After the quarter turn the shape covers roughly x 90 to 110 and y 0 to 200, so the two probe
    // points swap their results.
    EXPECT_EQ(HitTest(items, {100, 10}), 0);
    EXPECT_EQ(HitTest(items, {10, 100}), -1);
    items[0].Angle = std::numbers::pi;
    EXPECT_EQ(HitTest(items, {10, 100}), 0);
}

} // namespace
