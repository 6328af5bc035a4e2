/*
 * Drives the grid's column header and footer with synthetic mouse input, and checks the resulting
 * column layout together with the events the owner hears. The fixture builds three columns of 100,
 * 120 and 80 pixels, so most expected coordinates follow from those widths: the columns start at
 * 0, 100 and 220 and end at 300. Mouse tests aim at content positions, which a helper turns into
 * points on the header strip, and then compare recorded handler calls with an exact list. Painting
 * tests render the strip into an image and inspect rectangles and pixels. Handlers are installed
 * before the action whose events they record.
 */
#include "TreeGridTestSupport.h"

#include <QScrollBar>

using namespace TreeGridTest;

namespace {

// Every test starts from the same three visible columns. Header points at the strip widget,
// because mouse events have to be sent there rather than to the viewport.
class TreeGridHeader : public TGridFixture {
protected:
    void SetUp() override
    {
        // The base fixture has to be set up first, since the lines below already configure its
        // Grid.
        TGridFixture::SetUp();
        Grid.Header().SetOptions(Grid.Header().Options() | THeaderOption::Visible);
        for (int width : {100, 120, 80}) {
            TTreeColumn &column = Grid.Header().Columns().Add();
            column.SetWidth(width);
            // Captions carry the index at creation: "Column 0", "Column 1", "Column 2". A deletion
            // test later uses them to tell which column survived under a new index.
            column.SetText(QStringLiteral("Column %1").arg(column.Index()));
        }
        Header = HeaderStrip(Grid);
        // A fatal failure inside SetUp makes GoogleTest skip the test body, so no test runs with a
        // null Header.
        ASSERT_NE(Header, nullptr);
    }

    TTreeColumns &Columns() { return Grid.Header().Columns(); }
    // A point on the header strip at content x (before horizontal scrolling).
    QPoint At(int contentX) const { return QPoint(contentX - Grid.OffsetX(), Grid.Header().Height() / 2); }
    // The edge is exclusive: for column 0 it is 0 + 100 = 100, the first pixel of the next column.
    // It is computed from the current layout, so its value changes once a column is resized or
    // moved.
    int RightEdge(int column) { return Columns()[column].Left() + Columns()[column].Width(); }

    // Presses at fromX, moves through each point with the left button held, and releases at the
    // last one. The list must not be empty, because the release reads its last element. Callers'
    // arguments are evaluated before the press, so a target such as RightEdge(0) + 10 stays fixed
    // even while the drag itself widens the column.
    void DragHeader(int fromX, std::initializer_list<int> toX)
    {
        Press(Header, At(fromX));
        for (int x : toX)
            Move(Header, At(x), Qt::LeftButton);
        Release(Header, At(*std::prev(toX.end())));
    }

    QWidget *Header = nullptr;
};

TEST_F(TreeGridHeader, StripSitsAboveTheViewportWithTheHeadersHeight)
{
    // QRect::bottom() is top + height - 1, so the + 1 gives the first line below the strip, where
    // the viewport has to begin.
    EXPECT_EQ(Header->geometry().bottom() + 1, Grid.viewport()->geometry().top());
    EXPECT_EQ(Header->height(), 20);
    Grid.Header().SetHeight(32);
    EXPECT_EQ(Header->height(), 32);
    EXPECT_EQ(Header->geometry().bottom() + 1, Grid.viewport()->geometry().top());
    // Taken while the strip is 32 high. Hiding the header must move the viewport up by exactly
    // that amount.
    const int top = Grid.viewport()->geometry().top();
    Grid.Header().SetOptions(Without(Grid.Header().Options(), THeaderOption::Visible));
    EXPECT_FALSE(Header->isVisible());
    EXPECT_EQ(Grid.viewport()->geometry().top(), top - 32);
}

TEST_F(TreeGridHeader, PositionsStayAPermutationAndLayTheColumnsOut)
{
    // Moving column 0 to the end shifts the other two forward, giving the order 1, 2, 0. The left
    // edges then add up as 0, 120 and 120 + 80 = 200. Indexes stay the same; only positions
    // change.
    Columns()[0].SetPosition(2);
    EXPECT_EQ(Columns()[0].Position(), 2);
    EXPECT_EQ(Columns()[1].Position(), 0);
    EXPECT_EQ(Columns()[2].Position(), 1);
    EXPECT_EQ(Columns().VisibleColumns(), (std::vector<int>{1, 2, 0}));
    EXPECT_EQ(Columns()[1].Left(), 0);
    EXPECT_EQ(Columns()[2].Left(), 120);
    EXPECT_EQ(Columns()[0].Left(), 200);
    EXPECT_EQ(Columns().ColumnFromPosition(1), 2);

    std::vector<std::pair<int, bool>> visibility;
    Grid.OnColumnVisibilityChanged = [&](int column, bool visible) { visibility.emplace_back(column, visible); };
    // Hiding the column twice must report once, since the second call changes nothing. Without
    // column 2 the order is 1, 0 and the total is 120 + 100 = 220, so x 150 falls in column 0,
    // which now covers 120 to 219.
    Columns()[2].SetVisible(false);
    Columns()[2].SetVisible(false);
    EXPECT_EQ(Columns().VisibleColumns(), (std::vector<int>{1, 0}));
    EXPECT_EQ(Columns()[0].Left(), 120);
    EXPECT_EQ(Columns().TotalWidth(), 220);
    EXPECT_EQ(Columns().ColumnAt(150), 0);
    EXPECT_EQ(visibility, (std::vector<std::pair<int, bool>>{{2, false}}));

    // A width below the minimum is raised to it: 10 becomes 50.
    Columns()[1].SetMinWidth(50);
    Columns()[1].SetWidth(10);
    EXPECT_EQ(Columns()[1].Width(), 50);
}

TEST_F(TreeGridHeader, DeletingAColumnRenumbersTheOthersAndTheColumnsThatPointAtThem)
{
    Grid.Header().SetSortColumn(2);
    Grid.SetRootNodeCount(1);
    ASSERT_TRUE(Grid.SetFocusedColumn(1));
    // Sort column 2 and focused column 1 both refer to columns behind the deleted one, so each
    // drops by one, to 1 and 0. They still mean the same columns as before.
    Columns().Delete(0);
    EXPECT_EQ(Columns().Count(), 2);
    EXPECT_EQ(Columns()[0].Text(), QStringLiteral("Column 1"));
    EXPECT_EQ(Columns()[0].Index(), 0);
    EXPECT_EQ(Columns()[1].Position(), 1);
    EXPECT_EQ(Grid.Header().SortColumn(), 1);
    EXPECT_EQ(Grid.FocusedColumn(), 0);
    // This time the deleted column is the sort column itself, so there is nothing left to renumber
    // and the reference falls back to NoColumn.
    Columns().Delete(1);
    EXPECT_EQ(Grid.Header().SortColumn(), NoColumn);
}

TEST_F(TreeGridHeader, AutoResizeColumnFillsWhatTheOthersLeave)
{
    Grid.Header().SetAutoSizeIndex(1);
    Grid.Header().SetOptions(Grid.Header().Options() | THeaderOption::AutoResize);
    EXPECT_EQ(Columns().TotalWidth(), Grid.viewport()->width());
    // The other two columns keep 100 + 80 = 180 pixels, and column 1 takes the remainder of the
    // viewport width.
    EXPECT_EQ(Columns()[1].Width(), Grid.viewport()->width() - 180);
    std::vector<int> resizes;
    // The handler reads the viewport width while the resize is being reported. One change of the
    // grid's size must give one report, even though it also changes the width of column 1.
    Grid.OnResize = [&] { resizes.push_back(Grid.viewport()->width()); };
    Grid.resize(600, 300);
    EXPECT_EQ(Columns()[1].Width(), Grid.viewport()->width() - 180);
    EXPECT_EQ(resizes.size(), 1u);
    // At 150 pixels the fixed columns alone need 180, so nothing is left over. Column 1 then stops
    // at its minimum width instead of going to zero or below.
    Grid.resize(150, 300);
    EXPECT_EQ(Columns()[1].Width(), Columns()[1].MinWidth());
}

TEST_F(TreeGridHeader, ClickReportsColumnButtonAndWhereItHit)
{
    std::vector<THeaderHitInfo> clicks;
    Grid.OnHeaderClick = [&](const THeaderHitInfo &hit) { clicks.push_back(hit); };
    // With the initial layout, 150 lies in column 1 (100 to 219), 50 in column 0, and 350 beyond
    // the last column's end at 300. That last click is still reported, but with NoColumn and
    // Nowhere.
    Click(Header, At(150));
    Click(Header, At(50), Qt::RightButton, Qt::ShiftModifier);
    Click(Header, At(350));
    // With AllowClick removed, the click at 250, inside column 2, must stay silent. That is why
    // four clicks leave only three records.
    Columns()[2].SetOptions(Without(Columns()[2].Options(), TColumnOption::AllowClick));
    Click(Header, At(250));
    ASSERT_EQ(clicks.size(), 3u);
    EXPECT_EQ(clicks[0].Column, 1);
    EXPECT_EQ(clicks[0].Button, Qt::LeftButton);
    EXPECT_EQ(clicks[0].HitPosition, THeaderHitPosition::OnColumn);
    EXPECT_EQ(clicks[1].Column, 0);
    EXPECT_EQ(clicks[1].Button, Qt::RightButton);
    EXPECT_EQ(clicks[1].Shift, Qt::ShiftModifier);
    EXPECT_EQ(clicks[2].Column, NoColumn);
    EXPECT_EQ(clicks[2].HitPosition, THeaderHitPosition::Nowhere);
}

TEST_F(TreeGridHeader, DraggingABorderTracksThenReportsOneResize)
{
    std::vector<std::string> events;
    Grid.OnColumnWidthTracking = [&](int column) { events.push_back("track " + std::to_string(column)); };
    Grid.OnColumnResize = [&](int column) { events.push_back("resize " + std::to_string(column)); };
    Grid.OnAfterColumnWidthTracking = [&](int column) { events.push_back("end " + std::to_string(column)); };
    int clicks = 0;
    Grid.OnHeaderClick = [&](const THeaderHitInfo &) { ++clicks; };
    // The press at 99, one pixel inside column 0, still grabs its border. The final point is 129,
    // so the pointer travels 30 pixels and the width becomes 130. Each of the three moves tracks
    // once, the release at the same x adds no fourth track, and the whole gesture does not count
    // as a click.
    DragHeader(RightEdge(0) - 1, {RightEdge(0) + 10, RightEdge(0) + 20, RightEdge(0) + 29});
    EXPECT_EQ(Columns()[0].Width(), 130);
    EXPECT_EQ(Columns()[1].Left(), 130);
    EXPECT_EQ(events, (std::vector<std::string>{"track 0", "track 0", "track 0", "resize 0", "end 0"}));
    EXPECT_EQ(clicks, 0);

    events.clear();
    Columns()[0].SetWidth(90); // set by code: no user event
    EXPECT_TRUE(events.empty());
}

// A manager outside the grid chains the header events: it keeps the handler it finds, installs
// its own that calls the kept one first, and can put the kept one back.
TEST_F(TreeGridHeader, HeaderEventsChainThroughASecondListener)
{
    std::vector<std::string> calls;
    Grid.OnColumnResize = [&](int column) { calls.push_back("owner resize " + std::to_string(column)); };
    Grid.OnColumnWidthTracking = [&](int column) { calls.push_back("owner track " + std::to_string(column)); };

    // The handlers are copied here and captured by value below. The new handler therefore calls
    // the kept copy and not whatever is currently assigned, which would be itself.
    const auto keptResize = Grid.OnColumnResize;
    const auto keptTracking = Grid.OnColumnWidthTracking;
    Grid.OnColumnResize = [&, keptResize](int column) {
        keptResize(column);
        calls.push_back("manager resize " + std::to_string(column));
    };
    Grid.OnColumnWidthTracking = [&, keptTracking](int column) {
        keptTracking(column);
        calls.push_back("manager track " + std::to_string(column));
        // The flexible last column absorbs what the dragged one takes.
        Columns()[2].SetWidth(Grid.viewport()->width() - Columns()[0].Width() - Columns()[1].Width());
    };
    const int total = Grid.viewport()->width();
    // Column 0 goes from 100 to 115, and the tracking handler then gives column 2 what remains
    // beside 115 + 120. Setting that width from inside the handler raises no events of its own, so
    // every recorded call names column 0.
    DragHeader(RightEdge(0), {RightEdge(0) + 15});
    EXPECT_EQ(calls, (std::vector<std::string>{"owner track 0", "manager track 0", "owner resize 0", "manager resize 0"}));
    EXPECT_EQ(Columns().TotalWidth(), total);

    calls.clear();
    Grid.OnColumnResize = keptResize;
    Grid.OnColumnWidthTracking = keptTracking;
    // With the kept handlers back in place, column 1's border moves by 5 and only the owner's
    // entries appear.
    DragHeader(RightEdge(1), {RightEdge(1) + 5});
    EXPECT_EQ(calls, (std::vector<std::string>{"owner track 1", "owner resize 1"}));
}

TEST_F(TreeGridHeader, DraggingAColumnMovesItAndReportsItsOldPosition)
{
    std::vector<std::pair<int, int>> moves;
    Grid.OnHeaderDragged = [&](int column, int oldPosition) { moves.emplace_back(column, oldPosition); };
    // The drop point 270 lies in column 2, which spans 220 to 299, so column 0 takes position 2.
    // The event carries the position held before the move, here 0, and is raised once for the
    // whole drag.
    DragHeader(50, {70, 200, 270});
    EXPECT_EQ(Columns()[0].Position(), 2);
    EXPECT_EQ(moves, (std::vector<std::pair<int, int>>{{0, 0}}));

    Grid.Header().SetOptions(Without(Grid.Header().Options(), THeaderOption::Drag));
    // The order is now 1, 2, 0, so x 10 is on column 1. Without the Drag option the same gesture
    // leaves it at position 0 and adds no event.
    DragHeader(10, {60, 200, 270});
    EXPECT_EQ(Columns()[1].Position(), 0);
    EXPECT_EQ(moves.size(), 1u);
}

TEST_F(TreeGridHeader, DoubleClickOnABorderFitsTheContentUnlessRefused)
{
    Grid.OnGetText = [](TTreeNode *, int column, QString &text) {
        text = column == 1 ? QStringLiteral("A rather long text for the second column") : QStringLiteral("x");
    };
    Grid.SetRootNodeCount(3);
    bool allow = false;
    std::vector<int> resized;
    Grid.OnColumnWidthDblClickResize = [&](int, bool &allowed) { allowed = allow; };
    Grid.OnColumnResize = [&](int column) { resized.push_back(column); };
    // The handler leaves allowed at false, so the width stays 120 and no resize is reported. The
    // second double click runs with true and produces the single entry in resized.
    DoubleClick(Header, At(RightEdge(1)));
    EXPECT_EQ(Columns()[1].Width(), 120);
    allow = true;
    DoubleClick(Header, At(RightEdge(1)));
    const int textWidth = QFontMetrics(Grid.font()).horizontalAdvance(QStringLiteral("A rather long text for the second column"));
    EXPECT_GE(Columns()[1].Width(), textWidth);
    // The fitted width has to hold the longest text, and may exceed it only by a few margins. The
    // range avoids depending on the exact padding or on the platform's font.
    EXPECT_LE(Columns()[1].Width(), textWidth + 4 * (Grid.Margin() + Grid.TextMargin()));
    EXPECT_EQ(resized, std::vector<int>{1});
}

TEST_F(TreeGridHeader, OwnerPaintsTheCellPartsItClaims)
{
    Grid.Header().SetOptions(Grid.Header().Options() | THeaderOption::OwnerDraw);
    std::vector<std::pair<int, QRect>> painted;
    // Only the background is claimed here, so the draw handler must receive exactly that element
    // while the grid goes on painting the rest itself.
    Grid.OnHeaderDrawQueryElements = [](const THeaderPaintInfo &, THeaderPaintElements &elements) {
        elements = THeaderPaintElement::Background;
    };
    Grid.OnAdvancedHeaderDraw = [&](const THeaderPaintInfo &info, THeaderPaintElements elements) {
        EXPECT_EQ(elements, THeaderPaintElements(THeaderPaintElement::Background));
        painted.emplace_back(info.Column, info.PaintRectangle);
        info.Painter->fillRect(info.PaintRectangle, Qt::red);
    };
    // With no horizontal offset, positions on the strip equal content positions, which the
    // expected rectangles rely on.
    Grid.SetOffsetX(0);
    QImage image(Header->size(), QImage::Format_ARGB32_Premultiplied);
    Header->render(&image);
    // One call is expected per column in visual order, then one with NoColumn for the space from
    // 300 to the strip's right end.
    const std::vector<std::pair<int, QRect>> expected{{0, QRect(0, 0, 100, 20)},
                                                      {1, QRect(100, 0, 120, 20)},
                                                      {2, QRect(220, 0, 80, 20)},
                                                      {NoColumn, QRect(300, 0, Header->width() - 300, 20)}};
    EXPECT_EQ(painted, expected);
    // The owner's background is under the grid's caption.
    EXPECT_EQ(image.pixelColor(2, 2), QColor(Qt::red));
    // Looks for a pixel in column 0 that is no longer red. Finding one shows that the grid painted
    // its caption after the owner had filled the background.
    bool caption = false;
    for (int x = 4; x < 96; ++x)
        for (int y = 2; y < 18; ++y)
            caption = caption || image.pixelColor(x, y) != QColor(Qt::red);
    EXPECT_TRUE(caption);

    // OwnerDraw is still set, but without the query handler nothing is claimed. The draw handler
    // is then not called, and the grid paints its own background at the corner pixel.
    Grid.OnHeaderDrawQueryElements = nullptr;
    painted.clear();
    Header->render(&image);
    EXPECT_TRUE(painted.empty());
    EXPECT_NE(image.pixelColor(2, 2), QColor(Qt::red));
}

TEST_F(TreeGridHeader, FooterSitsUnderTheViewportOnItsXAxis)
{
    int paints = 0;
    QRect paintedRect;
    Grid.OnPaintFooter = [&](QPainter &, const QRect &rect) {
        ++paints;
        paintedRect = rect;
    };
    EXPECT_EQ(Grid.FooterRect(), QRect());
    Grid.SetFooterHeight(22);
    // Both rectangles are copies taken while the footer is shown. The last check uses the saved
    // viewport bottom to show that removing the footer gives its 22 pixels back.
    const QRect footer = Grid.FooterRect();
    const QRect viewport = Grid.viewport()->geometry();
    EXPECT_EQ(footer.top(), viewport.bottom() + 1);
    EXPECT_EQ(footer.left(), viewport.left());
    EXPECT_EQ(footer.width(), viewport.width());
    EXPECT_EQ(footer.height(), 22);
    // The strip is found by position, so the footer must be showing at this point. The widget is
    // only hidden when the height returns to 0, which is why the pointer can still be used
    // afterwards.
    QWidget *strip = Grid.childAt(footer.center());
    ASSERT_NE(strip, nullptr);
    QImage image(strip->size(), QImage::Format_ARGB32_Premultiplied);
    strip->render(&image);
    EXPECT_EQ(paints, 1);
    // The owner receives the rectangle in the strip's own coordinates, starting at 0, 0, and not
    // in those of the grid.
    EXPECT_EQ(paintedRect, QRect(QPoint(0, 0), footer.size()));
    Grid.SetFooterHeight(0);
    EXPECT_FALSE(strip->isVisible());
    EXPECT_EQ(Grid.viewport()->geometry().bottom(), viewport.bottom() + 22);
}

} // namespace
