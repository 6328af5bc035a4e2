/*
 * Checks what the adapter puts on screen by rendering the tree into images and comparing single
 * pixels or the bounds of one colour. The fixture binds six rows, selects two and moves the mouse
 * over another, so ordinary, selected, deleted and hot rows appear side by side. Text colours are
 * read by calling the tree's text handler with a painter of the test's own. Tests that search a
 * row's cell for a colour or for ink first clear the selection and move the mouse away.
 */
#include "kvtVTAdapterTestSupport.h"

#include "Platform/Widgets/Widgets.Color.h"

#include <QFontMetrics>
#include <QPainter>

namespace {

using namespace VTAdapterTest;

// Rows: 1 plain, 2 selected, 3 deleted, 4 deleted and selected, 5 hot, 6 new (key -3).
class VTAdapterPaint : public TAdapterTest {
protected:
    // Row arguments in the tests count from 0 while the keys start at 1: NodeOfRow(3) is the row
    // with key 4, deleted and selected, and NodeOfRow(5) is the one with key -3.
    void SetUp() override
    {
        TAdapterTest::SetUp();
        AddRow(1, QStringLiteral("plain"));
        AddRow(2, QStringLiteral("selected"));
        AddRow(3, QStringLiteral("deleted"), 0, 0, true);
        AddRow(4, QStringLiteral("both"), 0, 0, true);
        AddRow(5, QStringLiteral("hot"));
        AddRow(-3, QStringLiteral("new"));
        Adapter->SetMultiSelect(true);
        // Focused and unfocused colours get the same values, so the expected pixels do not depend
        // on whether the tree has the focus when it is rendered.
        Adapter->SetSelectionColor(Widgets::RGBColor(0x000206));
        Adapter->SetUnfocusedSelectionColor(Widgets::RGBColor(0x000206));
        Adapter->SetSelectionTextColor(Widgets::RGBColor(0xFFFFFF));
        Adapter->SetUnfocusedSelectionTextColor(Widgets::RGBColor(0xFFFFFF));
        Adapter->SetHotTrackColor(Widgets::RGBColor(0xE0F0FF));
        Adapter->SetHotTrackTextColor(Widgets::RGBColor(0x0000FF));
        Adapter->DeletedRecords().SetEnabled(true);
        Adapter->DeletedRecords().Font().SetStyle(Widgets::TFontStyle::fsStrikeOut);
        Adapter->DeletedRecords().Font().SetColor(Widgets::RGBColor(0x808080));
        Bind();
        Tree->SetSelected(NodeOfRow(1), true);
        Tree->SetSelected(NodeOfRow(3), true);
        Move(Tree->viewport(), Tree->GetDisplayRect(NodeOfRow(4), 0).center());
    }
    // A pixel of a cell clear of its text.
    QColor Background(const QImage &AViewport, int ARow) const
    {
        const QRect cell = Tree->GetDisplayRect(NodeOfRow(ARow), 1);
        return AViewport.pixelColor(cell.right() - 3, cell.center().y());
    }
    // What the grid asks of the text of a cell: pen colour and strike-out.
    std::pair<QColor, bool> TextLook(int ARow)
    {
        // The image only gives the painter something to work on; the handler's effect is read back
        // from the pen and font. The painter is declared after the image so that it ends first.
        QImage image(10, 10, QImage::Format_ARGB32);
        QPainter painter(&image);
        Tree->OnPaintText(painter, NodeOfRow(ARow), 0);
        return {painter.pen().color(), painter.font().strikeOut()};
    }
    // The header above the rows, as painted.
    QImage RenderHeader() const
    {
        const QImage whole = Render(*Tree);
        const QRect viewport = Tree->viewport()->geometry();
        // In the render of the whole tree the header lies directly above the viewport. Cutting it
        // out puts the origin of the pixel checks at the header's top and the viewport's left
        // edge.
        return whole.copy(viewport.left(), viewport.top() - Tree->Header().Height(), viewport.width(),
                          Tree->Header().Height());
    }
    // Only pixels of exactly AColor count, so blended edges are left out, and no match gives an
    // empty rectangle. The loops include right() and bottom(), which in a QRect are still inside.
    // AArea must lie within the image.
    static QRect BoundsOf(const QImage &AImage, const QColor &AColor, const QRect &AArea)
    {
        QRect bounds;
        for (int y = AArea.top(); y <= AArea.bottom(); ++y)
            for (int x = AArea.left(); x <= AArea.right(); ++x)
                if (AImage.pixelColor(x, y) == AColor)
                    bounds |= QRect(x, y, 1, 1);
        return bounds;
    }
};

TEST_F(VTAdapterPaint, CellBackgroundsFollowTheirPriority)
{
    ASSERT_EQ(Tree->HotNode(), NodeOfRow(4));
    const QImage viewport = Render(*Tree->viewport());
    // 255 x .75 + 0 x .25 = 191.25; 224 x .75 + 2 x .25 = 168.5 -> 168; 224 x .75 + 6 x .25 = 169.5 -> 170.
    const struct {
        // The deleted and selected row is a mix of three quarters of the ground of row 2 and one
        // quarter of the selection of row 1. The halves in the sums above go to the even
        // neighbour, 168 and 170.
        int Row;
        QColor Expected;
    } cases[] = {
        {0, Tree->palette().color(QPalette::Base)},
        {1, QColor(0x00, 0x02, 0x06)},
        {2, QColor(0xFF, 0xE0, 0xE0)},
        {3, QColor(191, 168, 170)},
        {4, QColor(0xE0, 0xF0, 0xFF)},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Background(viewport, c.Row), c.Expected) << "row " << c.Row;
}

// An owner that paints a cell's ground itself keeps it under plain rows; the selection, in which
// the text is written, shows over it on selected ones (and the deleted blend on deleted ones).
TEST_F(VTAdapterPaint, AnOwnersGroundGivesWayToTheSelection)
{
    const QColor ground(231, 244, 255);
    Adapter->OnBeforeCellPaint = [&](TkvtVTAdapter *, TkvtDataRecord *, QPainter &APainter, TreeGrid::TTreeNode *,
                                     int, const QRect &ACell, QRect &, bool &AHandled) {
        APainter.fillRect(ACell, ground);
        AHandled = true;
    };
    const QImage viewport = Render(*Tree->viewport());
    EXPECT_EQ(Background(viewport, 0), ground);
    EXPECT_EQ(Background(viewport, 1), QColor(0x00, 0x02, 0x06));
    EXPECT_EQ(Background(viewport, 2), ground) << "deleted, not selected: the owner's ground";
    // The blend starts from the deleted ground, not from the owner's: with the owner's red of 231
    // it would give 231 x .75 = 173.25 instead of 191.
    EXPECT_EQ(Background(viewport, 3), QColor(191, 168, 170));
    EXPECT_EQ(Background(viewport, 4), ground) << "hot, not selected: the owner's ground";
}

TEST_F(VTAdapterPaint, TextColoursAndStylesOfDeletedNewAndHotRows)
{
    Adapter->NewRecords().Font().SetColor(Widgets::RGBColor(0x999999));
    const struct {
        // Colour and strike-out are decided apart: row 3 takes the selection's white in place of
        // the deleted grey but keeps the strike-out of a deleted row.
        int Row;
        QColor Pen;
        bool StrikeOut;
    } disabledNew[] = {
        {0, QColor(Qt::black), false},
        {1, QColor(Qt::white), false},
        {2, QColor(0x80, 0x80, 0x80), true},
        {3, QColor(Qt::white), true},
        {4, QColor(0x00, 0x00, 0xFF), false},
        {5, QColor(Qt::black), false},
    };
    for (const auto &c : disabledNew) {
        const auto [pen, strikeOut] = TextLook(c.Row);
        EXPECT_EQ(pen, c.Pen) << "row " << c.Row;
        EXPECT_EQ(strikeOut, c.StrikeOut) << "row " << c.Row;
    }
    Adapter->NewRecords().SetEnabled(true);
    EXPECT_EQ(TextLook(5).first, QColor(0x99, 0x99, 0x99)) << "a negative key is a new row";
    EXPECT_EQ(TextLook(0).first, QColor(Qt::black));
}

TEST_F(VTAdapterPaint, OnlyTheFirstMatchIsHighlightedFromTheLeftEdge)
{
    AddRow(7, QStringLiteral("Apple apple"));
    Adapter->Columns()[0].SetAlignment(TkvtTextAlignment::dtaRight);
    Adapter->RebuildTreeColumns();
    Adapter->QuickSearch(QStringLiteral("NAME"), QStringLiteral("apple"));
    Timers.FireAll();
    ASSERT_EQ(ShownIDs(), (QList<qint64>{7}));
    Tree->ClearSelection();
    Move(Tree->viewport(), QPoint(1, Tree->viewport()->height() - 2));
    const QImage viewport = Render(*Tree->viewport());
    const QRect cell = Tree->GetDisplayRect(NodeOfRow(0), 0);
    const QRect box = BoundsOf(viewport, QColor(0xFF, 0xFF, 0x96), cell);
    const QFontMetrics metrics(Adapter->Font().ToQFont());
    ASSERT_FALSE(box.isEmpty());
    // Both words of the name match, as the search ignores case. The box takes in all highlighted
    // pixels of the cell, so marking the second word too would stretch it far beyond the width of
    // one word.
    EXPECT_NEAR(box.width(), metrics.horizontalAdvance(QStringLiteral("Apple")), 1);
    EXPECT_NEAR(box.height(), metrics.height(), 1);
    EXPECT_LT(box.left() - cell.left(), cell.width() / 3) << "a highlighted cell starts at the left, aligned or not";
    // Later paints draw the pieces from their kept shapes: the same pixels.
    for (int paint = 0; paint < 2; ++paint)
        EXPECT_TRUE(Render(*Tree->viewport()) == viewport) << "repaint " << paint;
}

TEST_F(VTAdapterPaint, SortTriangleAndTwoLevelHeaderGroups)
{
    Adapter->ClearColumns();
    Adapter->AddColumn(QStringLiteral("Size|Width"), QStringLiteral("PRICE"), QString(), 80);
    // The group names differ in case, Size and size, and must still share one band, as the checks
    // below require.
    Adapter->AddColumn(QStringLiteral("size|Height"), QStringLiteral("ID"), QString(), 80);
    Adapter->AddColumn(QStringLiteral("Name"), QStringLiteral("NAME"), QString(), 100);
    Adapter->SetHeaderHeight(40);
    Adapter->SetHeaderColor(Widgets::RGBColor(0xF0F0F0));
    Adapter->SetHeaderBorderColor(Widgets::RGBColor(0x0000FF));
    Adapter->SetSortGlyphColor(Widgets::RGBColor(0xFF0000));
    Adapter->Columns()[2].SetSortDown();
    const QImage header = RenderHeader();
    const QColor border(0x00, 0x00, 0xFF);
    const QColor face(0xF0, 0xF0, 0xF0);

    // Sorted descending: a downward triangle 14 pixels from the third column's right border.
    const QRect third(160, 0, 100, 40);
    const QRect triangle = BoundsOf(header, QColor(0xFF, 0x00, 0x00), third);
    ASSERT_FALSE(triangle.isEmpty());
    // This gives 160 + 100 - 1 - 14 = 245, so the triangle is expected from x 245 to 253 and from
    // y 17 to 24.
    const int x = third.left() + third.width() - 1 - 14;
    EXPECT_NEAR(triangle.left(), x, 1);
    EXPECT_NEAR(triangle.right(), x + 8, 1);
    EXPECT_NEAR(triangle.top(), 20 - 3, 1);
    EXPECT_NEAR(triangle.bottom(), 20 + 4, 1);
    // The lambda is called on the spot for y = 17, the triangle's top line. A triangle pointing up
    // would have its narrow tip there and fail the width check.
    const int widthAt = [&](int AY) { return BoundsOf(header, QColor(0xFF, 0x00, 0x00), QRect(third.left(), AY, third.width(), 1)).width(); }(17);
    EXPECT_GT(widthAt, 6) << "the wide side is on top";

    // The border between the two grouped columns only in the lower half, the third column's
    // full height; the middle line runs under the group band.
    EXPECT_EQ(header.pixelColor(79, 30), border);
    // The first column ends at x = 79 and the second at 159, and the middle line of a header 40
    // high is y = 19. At y = 1, inside the band, only the second border may show.
    EXPECT_EQ(header.pixelColor(79, 1), face);
    EXPECT_EQ(header.pixelColor(159, 1), border);
    EXPECT_EQ(header.pixelColor(40, 19), border);
    EXPECT_EQ(header.pixelColor(120, 19), border);
    EXPECT_EQ(header.pixelColor(200, 19), face);

    // One group caption, centred over both columns.
    const QRect band = InkBounds(header.copy(0, 0, 158, 18), face);
    // The copied strip stops short of the border at 159 and the line at 19, so only caption ink is
    // left. The group spans 0 to 159, hence a centre near 80.
    ASSERT_FALSE(band.isEmpty());
    EXPECT_NEAR(band.center().x(), 80, 3);
}

TEST_F(VTAdapterPaint, CheckColumnsDrawBoxesOnlyForValues)
{
    Adapter->ClearColumns();
    Adapter->AddColumn(QStringLiteral("Deleted"), QStringLiteral("DELETED"), QString(), 60).SetCheckBox();
    List.Add({QStringLiteral("ID"), QStringLiteral("NAME")}, {qint64(8), QStringLiteral("no flag")});
    // The ground of deleted rows would count as ink against the base colour, so it is switched
    // off; the selection and the hot row are removed for the same reason.
    Adapter->DeletedRecords().SetEnabled(false);
    Tree->ClearSelection();
    Move(Tree->viewport(), QPoint(1, Tree->viewport()->height() - 2));
    const QImage viewport = Render(*Tree->viewport());
    const QColor base = Tree->palette().color(QPalette::Base);
    const auto ink = [&](int ARow) { return InkBounds(viewport.copy(Tree->GetDisplayRect(NodeOfRow(ARow), 0)), base); };
    const QRect unchecked = ink(0);
    const QRect checked = ink(2);
    EXPECT_FALSE(unchecked.isEmpty()) << "False draws an empty box";
    EXPECT_FALSE(checked.isEmpty());
    EXPECT_NEAR(checked.center().x(), 30, 2) << "centred";
    EXPECT_TRUE(ink(6).isEmpty()) << "a missing field draws nothing";
    EXPECT_NE(viewport.copy(Tree->GetDisplayRect(NodeOfRow(0), 0)), viewport.copy(Tree->GetDisplayRect(NodeOfRow(2), 0)));
}

} // namespace
