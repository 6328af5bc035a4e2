/*
 * Renders a tree grid into images and checks the pixels against what the grid reports through hit
 * tests, display rectangles, margins and colours. The painting tests either paint cells in coded
 * colours through the grid's events, or change one state between two renderings and look at where
 * the pixels differ. The scrolling tests at the end need no picture: they compare offsets and
 * display rectangles after a scroll request. The fixture supplies the grid, row addressing and
 * synthetic mouse input, and each test sets its handlers before it renders.
 */
#include "TreeGridTestSupport.h"

#include <QScrollBar>

#include <functional>

using namespace TreeGridTest;

namespace {

// Blue channel value that marks a pixel as painted by the cell handler. The magenta fill under
// each rendering has blue 255, so a pixel left unpainted can't be mistaken for a cell.
constexpr int CellMarker = 77;

class TreeGridPainting : public TGridFixture {
protected:
    // Bounding box of the pixels in area that differ from background.
    static QRect Ink(const QImage &image, const QRect &area, QColor background)
    {
        // Starts as a null rectangle, which uniting ignores. An area without ink therefore returns
        // QRect(), and a test can compare with that to prove that nothing was drawn.
        QRect box;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                if (image.pixelColor(x, y) != background)
                    box |= QRect(x, y, 1, 1);
        return box;
    }

    // Pixels of row that differ between two pictures; each must pass inside.
    static int DifferingPixels(const QImage &a, const QImage &b, const QRect &row,
                               const std::function<bool(const QPoint &)> &inside, bool &allInside)
    {
        int count = 0;
        // Reset here so that one variable can serve several calls. It also stays true when no
        // pixel differs, which is why callers check that the count is above zero as well.
        allInside = true;
        for (int y = row.top(); y <= row.bottom(); ++y)
            for (int x = row.left(); x <= row.right(); ++x)
                if (a.pixel(x, y) != b.pixel(x, y)) {
                    ++count;
                    allInside = allInside && inside(QPoint(x, y));
                }
        return count;
    }
};

// Each cell is filled with a colour that encodes its own row and column, so a sampled pixel says
// which cell was painted there and the hit test at the same point must give the same answer.
TEST_F(TreeGridPainting, HitTestsFindTheCellPaintedUnderThePoint)
{
    // The columns add up to 500 pixels in a grid 400 wide, which leaves room for the horizontal
    // offset of 45 used below.
    for (int width : {150, 170, 180})
        Grid.Header().Columns().Add().SetWidth(width);
    Grid.SetRootNodeCount(40);
    Grid.OnBeforeCellPaint = [&](QPainter &painter, TTreeNode *node, int column, const QRect &cell, QRect &) {
        // Row 3, column 1 becomes the colour (4, 2, 77). Adding one keeps both channels above
        // zero, and 40 rows fit easily in the red channel.
        painter.fillRect(cell, QColor(int(Grid.NodeIndex(node)) + 1, column + 1, CellMarker));
    };
    // The second offset is not aligned to a column edge, so hit testing and painting must apply
    // the same scroll shift to agree.
    for (const QPoint offset : {QPoint(0, 0), QPoint(45, 31)}) {
        Grid.SetOffsetX(offset.x());
        Grid.SetOffsetY(offset.y());
        // Offsets are clamped to the scroll range. If one were cut short, the loop would silently
        // test another position than intended.
        ASSERT_EQ(QPoint(Grid.OffsetX(), Grid.OffsetY()), offset);
        const QImage image = RenderViewport(Grid);
        int cells = 0;
        for (int y = 0; y < image.height(); y += 5) {
            for (int x = 0; x < image.width(); x += 7) {
                const QColor painted = image.pixelColor(x, y);
                const THitInfo hit = Grid.GetHitTestInfoAt(QPoint(x, y));
                if (painted.blue() != CellMarker) {
                    // Pixels without the marker lie outside the painted cells, so no column may be
                    // reported for them.
                    EXPECT_EQ(hit.HitColumn, NoColumn) << x << "," << y;
                    continue;
                }
                ++cells;
                // Stops the test here, because the next check takes the index of this node.
                ASSERT_NE(hit.HitNode, nullptr) << x << "," << y;
                EXPECT_EQ(int(Grid.NodeIndex(hit.HitNode)), painted.red() - 1) << x << "," << y;
                EXPECT_EQ(hit.HitColumn, painted.green() - 1) << x << "," << y;
                EXPECT_TRUE(hit.HitPositions.testFlag(THitPosition::OnItem));
            }
        }
        // Guards against a pass in which hardly any sampled pixel carried the marker and the
        // comparisons above were skipped.
        EXPECT_GT(cells, 1000);
    }
}

// Compares renderings that differ in one state at a time: expanded, then checked, then without the
// image. The pixels that change belong to that one part, and the hit test has to name the part
// there.
TEST_F(TreeGridPainting, HitPositionsCoverThePaintedButtonCheckBoxAndImage)
{
    TImageList images(16, 16);
    QPixmap red(16, 16);
    red.fill(Qt::red);
    images.Add(red);
    Grid.SetImages(&images);
    Grid.SetMiscOptions(TMiscOption::CheckSupport);
    Grid.SetIndent(20);
    // The handler below reads this by reference, so changing it later removes the icon without
    // touching the node.
    int image = 0;
    Grid.OnGetImageIndex = [&](TTreeNode *, TImageKind kind, int, bool &, int &index) {
        if (kind == TImageKind::Normal)
            index = image;
    };
    Grid.OnInitNode = [&](TTreeNode *, TTreeNode *node, TInitialStates &states) {
        states |= TInitialState::HasChildren;
        Grid.SetCheckType(node, TCheckType::CheckBox);
    };
    // One child is enough to make the node expandable. It appears below the row, outside the area
    // compared.
    Grid.OnInitChildren = [](TTreeNode *, quint32 &count) { count = 1; };
    Grid.SetRootNodeCount(1);
    TTreeNode *node = Grid.GetFirst();
    // Clipped to the viewport, because the coordinates are used to read pixels from an image of
    // exactly that size.
    const QRect row = Grid.GetDisplayRect(node, NoColumn).intersected(Grid.viewport()->rect());
    auto at = [&](THitPosition position) {
        // The position is captured by value, since the returned function outlives the parameter it
        // came from.
        return [&, position](const QPoint &p) { return Grid.GetHitTestInfoAt(p).HitPositions.testFlag(position); };
    };
    bool allInside = false;

    const QImage collapsed = RenderViewport(Grid);
    Grid.SetExpanded(node, true);
    const QImage expanded = RenderViewport(Grid);
    // The call writes allInside as a side effect, so the check of it has to follow in a separate
    // statement.
    EXPECT_GT(DifferingPixels(collapsed, expanded, row, at(THitPosition::OnItemButton), allInside), 0);
    EXPECT_TRUE(allInside);

    Grid.SetCheckState(node, TCheckState::CheckedNormal);
    const QImage checked = RenderViewport(Grid);
    EXPECT_GT(DifferingPixels(expanded, checked, row, at(THitPosition::OnItemCheckbox), allInside), 0);
    EXPECT_TRUE(allInside);

    const std::function<bool(const QPoint &)> onIcon = at(THitPosition::OnItemIcon);
    // Recorded while the icon is still shown, one entry per x along the middle of the row. Once
    // the image is gone, the hit test can't be relied on to report an icon area.
    std::vector<bool> iconHits;
    for (int x = row.left(); x <= row.right(); ++x)
        iconHits.push_back(onIcon(QPoint(x, row.center().y())));
    image = -1;
    // The grid can't notice that a variable behind its handler changed, so the repaint is
    // requested explicitly.
    Grid.viewport()->update();
    const QImage withoutImage = RenderViewport(Grid);
    int differing = 0;
    bool iconOnly = true;
    for (int y = row.top(); y <= row.bottom(); ++y)
        for (int x = row.left(); x <= row.right(); ++x)
            if (checked.pixel(x, y) != withoutImage.pixel(x, y)) {
                ++differing;
                // Looks only at the x position: a changed pixel at row.left() + 25 is judged by
                // entry 25, whatever its height in the row.
                iconOnly = iconOnly && iconHits[size_t(x - row.left())];
            }
    EXPECT_GT(differing, 0);
    EXPECT_TRUE(iconOnly);

    EXPECT_TRUE(Grid.GetHitTestInfoAt(QPoint(row.left() + 1, row.center().y())).HitPositions.testFlag(THitPosition::OnItemIndent));
    EXPECT_TRUE(Grid.GetHitTestInfoAt(QPoint(row.right() - 1, row.center().y())).HitPositions.testFlag(THitPosition::OnItemLabel));
    // Fifty pixels further down is past the opened child row too. Empty space must give an
    // entirely empty set of positions, not merely lack one flag.
    EXPECT_TRUE(Grid.GetHitTestInfoAt(QPoint(5, row.bottom() + 50)).HitPositions == THitPositions());
}

// Works through one picture of three rows: row 0 for text placement, row 1 for the selection and
// row 2 for the check box. Later renderings add the tick, the hot row and the grid lines.
TEST_F(TreeGridPainting, CellsShowTextCheckBoxAndHighlightWhereExpected)
{
    // Without paint options there are no grid lines or hot row, which would count as ink in the
    // measurements below.
    Grid.SetPaintOptions({});
    Grid.SetSelectionOptions(TSelectionOption::FullRowSelect);
    Grid.SetMiscOptions(TMiscOption::CheckSupport);
    Grid.Header().Columns().Add().SetWidth(150);
    Grid.Header().Columns().Add().SetWidth(150);
    Grid.Header().Columns()[1].SetAlignment(TAlignment::Right);
    // Row 2 gets no text from here, so the ink found in it later can be attributed to its check
    // box.
    Grid.OnGetText = [&](TTreeNode *node, int, QString &text) {
        if (Grid.NodeIndex(node) < 2)
            text = QStringLiteral("Wg");
    };
    Grid.OnInitNode = [&](TTreeNode *, TTreeNode *node, TInitialStates &) {
        if (Grid.NodeIndex(node) == 2)
            Grid.SetCheckType(node, TCheckType::CheckBox);
    };
    Grid.SetRootNodeCount(3);
    Grid.SetSelected(RootAt(1), true);
    const TTreeColors colors = Grid.Colors();
    const QFontMetrics metrics(Grid.font());
    // Distance from the cell edge to where text may begin.
    const int textInset = Grid.Margin() + Grid.TextMargin();

    QImage image = RenderViewport(Grid);
    // Text: left-aligned from the text margin, right-aligned up to it, inside its row.
    const QRect left = Ink(image, Grid.GetDisplayRect(RootAt(0), 0), colors.BackgroundColor);
    const QRect right = Ink(image, Grid.GetDisplayRect(RootAt(0), 1), colors.BackgroundColor);
    // The two spare pixels allow for the blank space a glyph may have before its first stroke.
    // With an inset of 6, the ink must start at x 6 to 8.
    EXPECT_GE(left.left(), textInset);
    EXPECT_LE(left.left(), textInset + 2);
    EXPECT_NEAR(left.width(), metrics.boundingRect(QStringLiteral("Wg")).width(), 2);
    // The two columns end at x 299. With an inset of 6, the ink must end between x 290 and 293.
    EXPECT_LE(right.right(), 300 - 1 - textInset);
    EXPECT_GE(right.right(), 300 - 1 - textInset - 3);
    EXPECT_EQ(left.height(), right.height());
    EXPECT_GT(left.top(), 0);
    EXPECT_LT(left.bottom(), RowHeight());

    // Selection: the whole row in the selection colour for the grid's focus state.
    const QRect selectedRow = Grid.GetDisplayRect(RootAt(1), NoColumn);
    // Whether the grid has the focus depends on the platform, so the expected colour is chosen at
    // run time.
    const QColor selection = Grid.hasFocus() ? colors.FocusedSelectionColor : colors.UnfocusedSelectionColor;
    // The probes at x 100 and 200 fall in different columns and between the two texts, so they
    // read the bare fill. The probe one pixel below the row shows that the fill ends there.
    EXPECT_EQ(image.pixelColor(100, selectedRow.center().y()), selection);
    EXPECT_EQ(image.pixelColor(200, selectedRow.top()), selection);
    EXPECT_EQ(image.pixelColor(100, selectedRow.bottom() + 1), colors.BackgroundColor);

    // Check box: at the start of the content, the tick drawn only when checked.
    const QRect row2 = Grid.GetDisplayRect(RootAt(2), 0);
    const QSize box = Grid.CheckImageSize();
    // The box is centred vertically with integer division: a box 13 high in a row 20 high starts 3
    // pixels below the top of the row.
    const QRect expectedBox(Grid.Margin(), row2.top() + (RowHeight() - box.height()) / 2, box.width(), box.height());
    const QRect unchecked = Ink(image, row2, colors.BackgroundColor);
    // contains() is false for a null rectangle, so this also fails when no box was painted at all.
    EXPECT_TRUE(expectedBox.contains(unchecked)) << unchecked.x() << "," << unchecked.y();
    Grid.SetCheckState(RootAt(2), TCheckState::CheckedNormal);
    const QImage checkedImage = RenderViewport(Grid);
    // Counts the pixels in the box that changed, each comparison adding 0 or 1.
    int tick = 0;
    for (int y = expectedBox.top(); y <= expectedBox.bottom(); ++y)
        for (int x = expectedBox.left(); x <= expectedBox.right(); ++x)
            tick += checkedImage.pixel(x, y) != image.pixel(x, y);
    EXPECT_GT(tick, 4);
    EXPECT_TRUE(expectedBox.contains(Ink(checkedImage, row2, colors.BackgroundColor)));

    // Hot row and grid lines.
    TTreeColors hot = colors;
    // Distinct colours keep the hot row and the line apart from each other and from the
    // background.
    hot.HotColor = QColor(0xE0, 0xF0, 0xFF);
    hot.GridLineColor = QColor(0x20, 0x40, 0x60);
    Grid.SetColors(hot);
    Grid.SetPaintOptions(TPaintOption::HotTrack | TPaintOption::ShowHorzGridLines);
    // The pointer is over the second column while the colour is read at x 100 in the first, so the
    // hot colour has to span the row.
    Move(Viewport(), RowPoint(0, 250));
    image = RenderViewport(Grid);
    const QRect hotRow = Grid.GetDisplayRect(RootAt(0), NoColumn);
    EXPECT_EQ(image.pixelColor(100, hotRow.top() + 1), hot.HotColor);
    // The horizontal line takes the last pixel row of the node, which is why the hot colour is
    // read near the top.
    EXPECT_EQ(image.pixelColor(100, hotRow.bottom()), hot.GridLineColor);
    EXPECT_EQ(image.pixelColor(100, Grid.GetDisplayRect(RootAt(2), NoColumn).top() + 1), hot.BackgroundColor);
}

TEST_F(TreeGridPainting, SelectionColourFollowsTheGridsFocus)
{
    Grid.SetSelectionOptions(TSelectionOption::FullRowSelect);
    Grid.SetRootNodeCount(2);
    Grid.SetSelected(RootAt(0), true);
    // Close to the right edge of the first row, away from any text at its start.
    const QPoint probe(Grid.viewport()->width() - 5, RowHeight() / 2);
    Grid.clearFocus();
    EXPECT_EQ(RenderViewport(Grid).pixelColor(probe), Grid.Colors().UnfocusedSelectionColor);
    Grid.activateWindow();
    Grid.setFocus();
    // Activation and focus may arrive as queued events, so they are processed before the focus is
    // queried.
    QCoreApplication::processEvents();
    // The unfocused colour has been checked by now; only the second half depends on the platform
    // granting the focus.
    if (!Grid.hasFocus())
        GTEST_SKIP() << "this platform gives no window the focus";
    EXPECT_EQ(RenderViewport(Grid).pixelColor(probe), Grid.Colors().FocusedSelectionColor);
}

TEST_F(TreeGridPainting, OwnerPaintsTextAndCellsThroughTheEvents)
{
    Grid.SetPaintOptions({});
    Grid.Header().Columns().Add().SetWidth(200);
    Grid.SetRootNodeCount(2);
    Grid.OnGetText = [](TTreeNode *, int, QString &text) { text = QStringLiteral("Wg"); };
    Grid.OnPaintText = [&](QPainter &painter, TTreeNode *node, int) {
        painter.setPen(Grid.NodeIndex(node) == 0 ? Qt::red : Qt::blue);
    };
    // Row 1 refuses the default drawing and draws nothing itself, so its text must be missing.
    Grid.OnDrawText = [&](QPainter &, TTreeNode *node, int, const QString &, const QRect &, bool &defaultDraw) {
        defaultDraw = Grid.NodeIndex(node) == 0;
    };
    QRect narrowed;
    // Moves the start of the content 30 pixels to the right; the text and the rectangle passed to
    // the later event must both follow.
    Grid.OnBeforeCellPaint = [&](QPainter &, TTreeNode *, int, const QRect &, QRect &content) {
        content.setLeft(content.left() + 30);
    };
    Grid.OnAfterCellPaint = [&](QPainter &painter, TTreeNode *node, int, const QRect &cell, const QRect &content) {
        // Keeps the value from the last cell painted. Both rows share one column and the same
        // shift, so it doesn't matter which came last.
        narrowed = content;
        if (Grid.NodeIndex(node) == 1)
            painter.fillRect(cell.right() - 4, cell.top(), 4, 4, Qt::green);
    };
    const QImage image = RenderViewport(Grid);
    const QRect row0 = Grid.GetDisplayRect(RootAt(0), 0);
    const QRect ink0 = Ink(image, row0, Grid.Colors().BackgroundColor);
    EXPECT_GE(ink0.left(), Grid.Margin() + 30 + Grid.TextMargin());
    EXPECT_EQ(narrowed.left(), Grid.Margin() + 30);
    bool red = false;
    for (int x = ink0.left(); x <= ink0.right(); ++x)
        for (int y = ink0.top(); y <= ink0.bottom(); ++y)
            red = red || (image.pixelColor(x, y).red() > 200 && image.pixelColor(x, y).blue() < 100);
    EXPECT_TRUE(red);
    const QRect row1 = Grid.GetDisplayRect(RootAt(1), 0);
    // Cuts off the strip with the green square. With a cell ending at x 199, the square covers 195
    // to 198 and the search stops at 194.
    EXPECT_EQ(Ink(image, row1.adjusted(0, 0, -5, 0), Grid.Colors().BackgroundColor), QRect());
    EXPECT_EQ(image.pixelColor(row1.right() - 1, row1.top() + 1), QColor(Qt::green));
}

class TreeGridScrolling : public TGridFixture {};

// Follows one grid through a series of scrolls, each starting from the position the previous one
// left.
TEST_F(TreeGridScrolling, ScrollIntoViewCentresOrMovesTheLeastNeeded)
{
    Grid.SetRootNodeCount(1000);
    const int height = Grid.viewport()->height();
    ASSERT_TRUE(Grid.ScrollIntoView(RootAt(500), true));
    EXPECT_NEAR(Grid.GetDisplayRect(RootAt(500), NoColumn).center().y(), height / 2, RowHeight());
    const int offset = Grid.OffsetY();
    // Row 501 is next to the centred row and already in view, so nothing may move.
    Grid.ScrollIntoView(RootAt(501), false);
    EXPECT_EQ(Grid.OffsetY(), offset);
    Grid.ScrollIntoView(RootAt(900), false);
    // A row below the view is brought in just far enough for its last pixel to meet the bottom
    // edge; a row above it, as in the next step, stops at the top edge.
    EXPECT_EQ(Grid.GetDisplayRect(RootAt(900), NoColumn).bottom(), height - 1);
    Grid.ScrollIntoView(RootAt(3), false);
    EXPECT_EQ(Grid.GetDisplayRect(RootAt(3), NoColumn).top(), 0);
    // A row in full view is not centred: it stays under the pointer.
    const int shown = Grid.OffsetY();
    ASSERT_TRUE(Grid.ScrollIntoView(RootAt(4), true));
    EXPECT_EQ(Grid.OffsetY(), shown);

    // Three pixels into row 10: a row partly scrolled out still counts as the top node.
    Grid.SetOffsetY(10 * RowHeight() + 3);
    EXPECT_EQ(Grid.TopNode(), RootAt(10));
    Grid.SetOffsetY(-5);
    EXPECT_EQ(Grid.OffsetY(), 0);
    // Far beyond the end. With rows of 20 and a viewport of 280, the offset would stop at 20000 -
    // 280 = 19720.
    Grid.SetOffsetY(1 << 30);
    EXPECT_EQ(Grid.OffsetY(), 1000 * RowHeight() - height);
}

TEST_F(TreeGridScrolling, ScrollIntoViewOpensCollapsedParentsButNotHiddenNodes)
{
    // Levels 0 and 1 get 40 children each and level 2 gets none, so the tree is three levels deep
    // and far taller than the viewport.
    Grid.OnInitNode = [&](TTreeNode *, TTreeNode *node, TInitialStates &states) {
        if (Grid.NodeLevel(node) < 2)
            states |= TInitialState::HasChildren;
    };
    Grid.OnInitChildren = [](TTreeNode *, quint32 &count) { count = 40; };
    Grid.SetRootNodeCount(3);
    Grid.FullExpand();
    TTreeNode *deep = Grid.GetFirstChild(Grid.GetFirstChild(RootAt(2)));
    // Collapses both ancestors, so that scrolling has to open more than the direct parent.
    Grid.SetExpanded(RootAt(2), false);
    Grid.SetExpanded(Grid.GetFirstChild(RootAt(2)), false);
    ASSERT_FALSE(Grid.FullyVisible(deep));

    EXPECT_TRUE(Grid.ScrollIntoView(deep, true));
    EXPECT_TRUE(Grid.FullyVisible(deep));
    EXPECT_TRUE(Grid.viewport()->rect().contains(Grid.GetDisplayRect(deep, NoColumn).center()));
    Grid.SetVisible(deep, false);
    // A node hidden itself can't be revealed by opening parents, so the call reports failure and
    // the node has no display rectangle.
    EXPECT_FALSE(Grid.ScrollIntoView(deep, false));
    EXPECT_EQ(Grid.GetDisplayRect(deep, NoColumn), QRect());
}

} // namespace
