// The grid's geometry and painting: the header and footer strips, scroll bars, cell layout, hit
// tests, scrolling into view, and the painting of rows, header and footer.

#include "Platform/TreeGrid/TreeGrid_p.h"

#include "Platform/Widgets/Widgets.TextShapes.h"

#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>
#include <limits>
#include <optional>

namespace TreeGrid::Detail {

namespace {
// Upper limit of the expand button's side. LayoutCell takes the smaller of this and Indent, so a
// button never grows wider than its indent step.
constexpr int ButtonSize = 9;
constexpr int PartGap = 2; // between check box, image and text
constexpr int HeaderPadding = 4;
// Taken off the right end of the caption for a sorted column and added to its caption width in
// MaxContentWidth. Both must use the same value, or an auto-sized column would cut its own
// caption.
constexpr int SortGlyphRoom = 14;
constexpr int SortGlyphWidth = 8;
constexpr int DropMarkWidth = 2;
constexpr int HorizontalScrollStep = 20;

// Centres only vertically; x is taken as given. A size of 9 in a row 20 high with top 40 lands at
// 45. A size taller than the area sticks out above and below it.
QRect CenteredIn(const QRect &area, int x, QSize size)
{
    return QRect(x, area.top() + (area.height() - size.height()) / 2, size.width(), size.height());
}

// QRect::right() is the last pixel inside the rectangle, hence the + 1 for right alignment. With
// left 10, width 100 and a text of 30, Center gives 45 and Right gives 80. Left ignores textWidth,
// which DrawLine relies on.
int AlignedX(const QRect &rect, int textWidth, TAlignment alignment)
{
    switch (alignment) {
    case TAlignment::Left: break;
    case TAlignment::Center: return rect.left() + (rect.width() - textWidth) / 2;
    case TAlignment::Right: return rect.right() + 1 - textWidth;
    }
    return rect.left();
}

} // namespace

// --- Text ---

void TAdvanceCache::Reset(const QFont &font)
{
    FFont = font;
    FMetrics.emplace(font);
    // A negative advance means "not measured yet". Estimate fills in each entry the first time its
    // character turns up, so a font change costs nothing for characters that are not shown.
    FAdvances.assign(Range, -1.0f);
}

// Adds up the advances of single characters, which leaves out kerning and shaping, so the sum is
// only an approximation. Returns -1 as soon as a character lies outside the table, which tells the
// caller to measure the text properly. Reset must have run first.
qreal TAdvanceCache::Estimate(const QString &text)
{
    Q_ASSERT(FMetrics);
    qreal width = 0;
    for (const QChar ch : text) {
        if (ch.unicode() >= Range)
            return -1;
        float &advance = FAdvances[ch.unicode()];
        if (advance < 0)
            advance = float(FMetrics->horizontalAdvance(ch));
        width += advance;
    }
    return width;
}

// One line of text in rect, cut with an ellipsis when it does not fit.
void TGridPrivate::DrawLine(QPainter &painter, const QFontMetrics &metrics, const QRect &rect, const QString &text,
                            TAlignment alignment, TAdvanceCache *advances)
{
    const int available = rect.width();
    if (text.isEmpty() || available <= 0)
        return;
    QString shown = text;
    int width = 0;
    // Only left-aligned text can do without an exact width, because its x does not depend on it.
    // Other alignments, and callers without a cache, get -1 and are measured below.
    const qreal estimate = alignment == TAlignment::Left && advances ? advances->Estimate(text) : -1;
    // The spare pixel absorbs the error of the estimate. With 100 pixels available, an estimate of
    // 98.5 is drawn at once with width left at 0, while 99.5 goes through the exact measurement
    // and is cut only if that exceeds 100.
    if (estimate < 0 || estimate + 1 > available) {
        width = metrics.horizontalAdvance(text);
        if (width > available) {
            shown = metrics.elidedText(text, Qt::ElideRight, available);
            // Measured again because the shortened text is usually narrower than the space, and
            // centring or right alignment needs its real width.
            width = metrics.horizontalAdvance(shown);
        }
    }
    const int x = AlignedX(rect, width, alignment);
    // Centres the font's line height in the rectangle and then goes down by the ascent, since text
    // is placed by its baseline. Height 20, line height 16 and ascent 12 put the baseline 14 below
    // the top.
    const int baseline = rect.top() + (rect.height() - metrics.height()) / 2 + metrics.ascent();
    // Cells are repainted far more often than their texts change: their shapes are kept.
    Widgets::SharedTextShapes().Draw(painter, QPoint(x, baseline), shown);
}

// --- Strips ---

THeaderArea::THeaderArea(TGridPrivate &grid, QWidget *parent) : QWidget(parent), FGrid(grid)
{
    // Without tracking, mouse moves arrive only while a button is held, and hovering over a column
    // would go unnoticed.
    setMouseTracking(true);
    // Qt no longer clears the background, so PaintHeader has to cover the whole strip, including
    // the part right of the last column.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void THeaderArea::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    FGrid.PaintHeader(painter, event->rect());
}

TFooterArea::TFooterArea(TGridPrivate &grid, QWidget *parent) : QWidget(parent), FGrid(grid)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Stays hidden until UpdateGeometries finds a positive FooterHeight.
    hide();
}

void TFooterArea::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    FGrid.PaintFooter(painter, event->rect());
}

// --- Layout ---

void TGridPrivate::UpdateGeometries()
{
    const bool headerVisible = Header.FOptions.testFlag(THeaderOption::Visible) && Header.FHeight > 0;
    // The margins make room for the strips above and below the viewport. They are set before
    // PlaceStrips, which reads the resulting viewport geometry.
    q.setViewportMargins(0, headerVisible ? Header.FHeight : 0, 0, FooterHeight);
    HeaderArea->setVisible(headerVisible);
    FooterArea->setVisible(FooterHeight > 0);
    PlaceStrips();
}

void TGridPrivate::PlaceStrips()
{
    const QRect viewport = q.viewport()->geometry();
    // isVisibleTo asks whether the strip would show once the grid does. isVisible would be false
    // while the grid itself is still hidden, and the strips would not be placed.
    if (HeaderArea->isVisibleTo(&q))
        HeaderArea->setGeometry(viewport.left(), viewport.top() - Header.FHeight, viewport.width(), Header.FHeight);
    if (FooterArea->isVisibleTo(&q))
        FooterArea->setGeometry(viewport.left(), viewport.bottom() + 1, viewport.width(), FooterHeight);
}

void TGridPrivate::ColumnsChanged()
{
    const bool autoResize = Header.FOptions.testFlag(THeaderOption::AutoResize);
    // Column positions are brought up to date even during an update block, so code that reads them
    // inside the block sees current values. Only the scroll bars, repaints and editor wait, with
    // LayoutPending recording that they are due.
    Header.FColumns.Layout(autoResize ? Header.FAutoSizeIndex : NoColumn, q.viewport()->width());
    if (UpdateCount > 0) {
        LayoutPending = true;
        return;
    }
    UpdateScrollBars();
    q.viewport()->update();
    HeaderArea->update();
    FooterArea->update();
    PlaceEditor();
}

void TGridPrivate::ColumnVisibilityChanged(int column, bool visible)
{
    if (q.OnColumnVisibilityChanged)
        q.OnColumnVisibilityChanged(column, visible);
}

void TGridPrivate::InvalidateHeader() { HeaderArea->update(); }

void TGridPrivate::UpdateScrollBars()
{
    const QSize viewport = q.viewport()->size();
    // Multiplied in 64 bits and then capped, because scroll bars count in int pixels: 200 million
    // rows of 20 pixels would make 4,000,000,000 and overflow.
    const qint64 height = qint64(TotalRows()) * RowHeight;
    const int contentHeight = int(std::min<qint64>(height, std::numeric_limits<int>::max()));
    QScrollBar *vertical = q.verticalScrollBar();
    // The largest offset puts the last content pixel at the viewport's bottom: 1000 pixels of rows
    // in a viewport of 300 give 0 to 700. Content that fits gives an empty range and thus offset
    // 0.
    vertical->setRange(0, std::max(0, contentHeight - viewport.height()));
    vertical->setPageStep(std::max(1, viewport.height()));
    vertical->setSingleStep(RowHeight);
    QScrollBar *horizontal = q.horizontalScrollBar();
    const int contentWidth = Header.FColumns.Count() > 0 ? Header.FColumns.TotalWidth() : 0;
    horizontal->setRange(0, std::max(0, contentWidth - viewport.width()));
    horizontal->setPageStep(std::max(1, viewport.width()));
    horizontal->setSingleStep(HorizontalScrollStep);
}

// The column that carries indentation, button and check box. An index out of range falls back to
// the first visible column. In a grid without columns the result is NoColumn, which equals the
// index of its single full-width cell, so that cell is treated as the main one.
int TGridPrivate::MainColumn() const
{
    const int count = Header.FColumns.Count();
    if (count == 0)
        return NoColumn;
    if (Header.FMainColumn >= 0 && Header.FMainColumn < count)
        return Header.FMainColumn;
    const auto &visible = Header.FColumns.VisibleColumns();
    return visible.empty() ? NoColumn : visible.front();
}

// The horizontal extent of a cell in viewport coordinates, already shifted by scrolling. The top
// is always 0; callers combine it with the top of their own row.
QRect TGridPrivate::ColumnSpan(int column) const
{
    const int offsetX = q.OffsetX();
    if (column == NoColumn || column >= Header.FColumns.Count()) {
        const int width = Header.FColumns.Count() > 0 ? Header.FColumns.TotalWidth() : q.viewport()->width();
        // A whole row is at least as wide as the viewport, so focus frames and drop marks reach
        // its right edge even when the columns are narrower.
        return QRect(-offsetX, 0, std::max(width, q.viewport()->width()), RowHeight);
    }
    const TTreeColumn &c = Header.FColumns[column];
    return QRect(c.Left() - offsetX, 0, c.Width(), RowHeight);
}

int TGridPrivate::IndentSlots(const TTreeNode *node) const
{
    return NodeLevel(node) + (PaintOptions.testFlag(TPaintOption::ShowRoot) ? 1 : 0);
}

// In a very narrow or deeply indented cell the right edge may end up left of the left edge. Such a
// rectangle has no positive width, and DrawLine then draws nothing.
QRect TGridPrivate::ContentRectOf(TTreeNode *node, int column, const QRect &cell) const
{
    int left = cell.left() + Margin;
    if (column == MainColumn())
        left += Indent * IndentSlots(node);
    return QRect(QPoint(left, cell.top()), QPoint(cell.right() - Margin, cell.bottom()));
}

// Places the parts from left to right, each one moving x past itself; parts that do not apply keep
// their default rectangle. Painting, hit testing and width measurement all go through here, so a
// new part or gap must be added here to keep clicks and auto-sizing in step with what is drawn.
TCellLayout TGridPrivate::LayoutCell(TTreeNode *node, int column, const QRect &cell, const QRect &content)
{
    TCellLayout layout;
    layout.Cell = cell;
    layout.Content = content;
    const bool main = column == MainColumn();
    if (main && PaintOptions.testFlag(TPaintOption::ShowButtons) && q.HasChildren(node)) {
        const int steps = IndentSlots(node);
        if (steps > 0 && Indent > 0) {
            // The button sits in the last indent step, directly before the content. With cell left
            // 0, Margin 4, Indent 18 and two steps, the slot starts at 22, a 9 pixel button at 26
            // and the content at 40. With zero steps there is no slot and no button.
            const QRect slot(cell.left() + Margin + Indent * (steps - 1), cell.top(), Indent, cell.height());
            const int size = std::min(ButtonSize, Indent);
            layout.Button = CenteredIn(slot, slot.left() + (slot.width() - size) / 2, QSize(size, size));
        }
    }
    int x = content.left();
    if (main && MiscOptions.testFlag(TMiscOption::CheckSupport) && node->CheckKind == TCheckType::CheckBox) {
        layout.CheckBox = CenteredIn(cell, x, q.CheckImageSize());
        x = layout.CheckBox.right() + 1 + PartGap;
    }
    if (Images && q.OnGetImageIndex) {
        int index = -1;
        bool ghosted = false;
        // A selected node is asked for its selected image first; a negative index falls through to
        // the normal one. If that is negative or beyond the list too, the cell has no image and
        // the text moves up to its place.
        if (node->Has(TTreeNode::SelectedFlag))
            q.OnGetImageIndex(node, TImageKind::Selected, column, ghosted, index);
        if (index < 0)
            q.OnGetImageIndex(node, TImageKind::Normal, column, ghosted, index);
        if (index >= 0 && index < Images->Count()) {
            layout.Image = CenteredIn(cell, x, QSize(Images->Width(), Images->Height()));
            layout.ImageIndex = index;
            layout.Ghosted = ghosted;
            x = layout.Image.right() + 1 + PartGap;
        }
    }
    layout.Text = QRect(QPoint(x + TextMargin, cell.top()), QPoint(content.right() - TextMargin, cell.bottom()));
    return layout;
}

TTreeNode *TGridPrivate::NodeAtY(int y)
{
    const qint64 contentY = qint64(y) + q.OffsetY();
    // Tested before the division, which rounds toward zero: a y of -5 would otherwise count as row
    // 0. For valid points, y 45 with offset 30 and rows of 20 gives 75 / 20, row 3.
    if (y < 0 || contentY < 0)
        return nullptr;
    const qint64 row = contentY / RowHeight;
    return row < TotalRows() ? NodeAtRow(int(row)) : nullptr;
}

THitInfo TGridPrivate::HitTest(const QPoint &pos)
{
    THitInfo hit;
    // The node is initialised before its cell is laid out, since its check box, children and image
    // decide where the parts lie.
    TTreeNode *node = Initialised(NodeAtY(pos.y()));
    if (!node)
        return hit;
    hit.HitNode = node;
    hit.HitPositions = THitPosition::OnItem;
    const auto &columns = Header.FColumns;
    if (columns.Count() > 0) {
        hit.HitColumn = columns.ColumnAt(pos.x() + q.OffsetX());
        if (hit.HitColumn == NoColumn)
            return hit; // right of the last column
    }
    const QRect row = q.GetDisplayRect(node, NoColumn);
    const QRect span = ColumnSpan(hit.HitColumn);
    const QRect cell(span.left(), row.top(), span.width(), RowHeight);
    const TCellLayout layout = LayoutCell(node, hit.HitColumn, cell, ContentRectOf(node, hit.HitColumn, cell));
    // The button lies inside the indent, so it has to be tested before the indent. Default
    // rectangles contain no point and drop out by themselves. Whatever remains counts as label,
    // including the gaps between parts and the empty space after the text.
    if (layout.Button.contains(pos))
        hit.HitPositions |= THitPosition::OnItemButton;
    else if (layout.CheckBox.contains(pos))
        hit.HitPositions |= THitPosition::OnItemCheckbox;
    else if (layout.Image.contains(pos))
        hit.HitPositions |= THitPosition::OnItemIcon;
    else if (pos.x() < layout.Content.left())
        hit.HitPositions |= THitPosition::OnItemIndent;
    else
        hit.HitPositions |= THitPosition::OnItemLabel;
    return hit;
}

bool TGridPrivate::ScrollIntoView(TTreeNode *node, bool center)
{
    if (!node || node == Root)
        return false;
    std::vector<TTreeNode *> parents;
    for (TTreeNode *parent = node->Parent; parent != Root; parent = parent->Parent)
        parents.push_back(parent);
    // Expanded from the outermost ancestor inwards, the reverse of the order in which they were
    // collected. A node has a row only when all its ancestors are expanded.
    for (auto it = parents.rbegin(); it != parents.rend(); ++it)
        Expand(*it);
    const int row = RowOf(node);
    if (row < 0)
        return false;
    // Expanding may have added rows. Without the new range, setValue below would be clamped to the
    // old maximum and might stop short of the node.
    UpdateScrollBars();
    const int top = row * RowHeight;
    const int height = q.viewport()->height();
    int offset = q.OffsetY();
    // A row already in full view stays where it is: the rows never jump under the pointer.
    if (top >= offset && top + RowHeight <= offset + height)
        return true;
    // Centring may produce an offset outside the range, which setValue clamps. Otherwise the grid
    // scrolls by the least amount: for a row at 1000, height 20, below a viewport of 300, the
    // offset becomes 720, while centring gives 860.
    if (center)
        offset = top - (height - RowHeight) / 2;
    else if (top < offset)
        offset = top;
    else if (top + RowHeight > offset + height)
        offset = top + RowHeight - height;
    q.verticalScrollBar()->setValue(offset);
    return true;
}

void TGridPrivate::ScrollColumnIntoView(int column)
{
    if (column < 0 || column >= Header.FColumns.Count())
        return;
    const TTreeColumn &c = Header.FColumns[column];
    const int width = q.viewport()->width();
    int offset = q.OffsetX();
    // A column wider than the viewport is aligned by its left edge, through the std::min. In a
    // viewport of 300, a column at 400 with width 100 scrolls to 200, but one with width 500
    // scrolls to 400.
    if (c.Left() < offset)
        offset = c.Left();
    else if (c.Left() + c.Width() > offset + width)
        offset = std::min(c.Left(), c.Left() + c.Width() - width);
    q.horizontalScrollBar()->setValue(offset);
}

// Visits and initialises every row, and calls the owner's image and text handlers for each, so the
// cost grows with the number of rows. The row count is read anew each time because initialising a
// node may expand it.
int TGridPrivate::MaxContentWidth(int column)
{
    const QFontMetrics metrics(q.font());
    int widest = 0;
    // The cell starts at 0, so the text's left edge equals all the room taken by indent, check box
    // and image. Half the int range is wide enough for any text and leaves space for the margin
    // arithmetic without overflow.
    const QRect cell(0, 0, std::numeric_limits<int>::max() / 2, RowHeight);
    for (int row = 0; row < TotalRows(); ++row) {
        TTreeNode *node = Initialised(NodeAtRow(row));
        const TCellLayout layout = LayoutCell(node, column, cell, ContentRectOf(node, column, cell));
        QString text;
        if (q.OnGetText)
            q.OnGetText(node, column, text);
        // Adds on the right the same two margins that ContentRectOf and LayoutCell take off there,
        // so a column of this width shows the text uncut.
        const int width = layout.Text.left() + metrics.horizontalAdvance(text) + TextMargin + Margin;
        widest = std::max(widest, width);
    }
    if (column >= 0 && column < Header.FColumns.Count()) {
        const TTreeColumn &c = Header.FColumns[column];
        int caption = 2 * HeaderPadding + metrics.horizontalAdvance(c.Text());
        if (Header.FSortColumn == column && Header.FOptions.testFlag(THeaderOption::ShowSortGlyphs))
            caption += SortGlyphRoom;
        widest = std::max({widest, caption, c.MinWidth()});
    }
    return widest;
}

// --- Rows ---

void TGridPrivate::PaintRows(QPainter &painter, const QRect &rect)
{
    const int offsetY = q.OffsetY();
    // The first row touched by the rectangle, which may begin above it: rect top 10 with offset 45
    // and rows of 20 gives row 2, painted from top -5.
    const int first = std::max(0, (rect.top() + offsetY) / RowHeight);
    const QFontMetrics metrics(q.font());
    if (!Advances.IsFor(q.font()))
        Advances.Reset(q.font());
    painter.setFont(q.font());
    int top = first * RowHeight - offsetY;
    // TotalRows() is read each time: initialising a node may expand it. The background is filled
    // row by row: one fill of the whole viewport takes the raster engine's threaded path, whose
    // hand-offs cost more than the fill itself.
    for (int row = first; row < TotalRows() && top <= rect.bottom(); ++row, top += RowHeight) {
        painter.fillRect(QRect(rect.left(), top, rect.width(), RowHeight), Colors.BackgroundColor);
        PaintRow(painter, Initialised(NodeAtRow(row)), top, rect, metrics);
    }
    // Fills what lies below the last row; the loop has covered the rest.
    if (top <= rect.bottom())
        painter.fillRect(QRect(rect.left(), top, rect.width(), rect.bottom() + 1 - top), Colors.BackgroundColor);
    // Painted last so that later row backgrounds cannot cover the mark.
    PaintDropMark(painter);
}

void TGridPrivate::PaintRow(QPainter &painter, TTreeNode *node, int top, const QRect &rect,
                            const QFontMetrics &metrics)
{
    const auto &columns = Header.FColumns;
    const bool focused = q.hasFocus();
    const bool selected = node->Has(TTreeNode::SelectedFlag);
    const bool hot = node == HotNode && PaintOptions.testFlag(TPaintOption::HotTrack) && Colors.HotColor.isValid();
    const bool fullRow = SelectionOptions.testFlag(TSelectionOption::FullRowSelect);
    const QColor selection = focused ? Colors.FocusedSelectionColor : Colors.UnfocusedSelectionColor;
    const int main = MainColumn();
    // Owner handlers may change the painter; each cell then gets a painter state of its own.
    const bool guard = q.OnBeforeCellPaint || q.OnPaintText || q.OnDrawText || q.OnAfterCellPaint;

    // A grid without columns is painted as one cell with index NoColumn, so the loop below serves
    // both cases.
    static const std::vector<int> noColumns{NoColumn};
    const std::vector<int> &shown = columns.Count() > 0 ? columns.VisibleColumns() : noColumns;
    for (int column : shown) {
        const QRect span = ColumnSpan(column);
        const QRect cell(span.left(), top, span.width(), RowHeight);
        // Cells outside the repainted area are skipped entirely, so the owner's handlers are not
        // called for them.
        if (cell.right() < rect.left() || cell.left() > rect.right())
            continue;
        if (guard)
            painter.save();
        painter.setClipRect(cell);
        // With full-row selection the selection colour wins over the hot colour. Without it, a hot
        // selected row gets the hot colour here and the selection behind the main column's text
        // further down.
        if (selected && fullRow)
            painter.fillRect(cell, selection);
        else if (hot)
            painter.fillRect(cell, Colors.HotColor);
        // Handed to OnBeforeCellPaint before the layout, so that any change the handler makes
        // moves the check box, image and text. The button is placed from the cell and stays where
        // it is.
        QRect content = ContentRectOf(node, column, cell);
        if (q.OnBeforeCellPaint)
            q.OnBeforeCellPaint(painter, node, column, cell, content);
        const TCellLayout layout = LayoutCell(node, column, cell, content);
        if (!layout.Button.isNull())
            PaintButton(painter, layout.Button, node->Has(TTreeNode::ExpandedFlag));
        if (!layout.CheckBox.isNull())
            q.PaintCheckBox(painter, layout.CheckBox, node->Check);
        if (layout.ImageIndex >= 0)
            Images->Draw(painter, layout.Image.left(), layout.Image.top(), layout.ImageIndex, !layout.Ghosted);
        const bool selectedText = selected && (fullRow || column == main);
        // Widens the text rectangle by the margin that LayoutCell took off, so the highlight has
        // some air around the text, and cuts it at the content's edges. Check box and image stay
        // outside it.
        if (selected && !fullRow && column == main)
            painter.fillRect(layout.Text.adjusted(-TextMargin, 0, TextMargin, 0).intersected(content), selection);
        // Set before PaintText, so that a pen chosen in OnPaintText takes effect. The selection
        // text colour is used only while the grid has focus.
        painter.setPen(selectedText && focused ? Colors.SelectionTextColor : q.palette().color(QPalette::Text));
        PaintText(painter, node, column, layout.Text, metrics);
        if (q.OnAfterCellPaint)
            q.OnAfterCellPaint(painter, node, column, cell, content);
        // Drawn after the selection fill and the owner's last handler, so the lines stay visible
        // over both.
        if (PaintOptions & (TPaintOption::ShowHorzGridLines | TPaintOption::ShowVertGridLines)) {
            painter.setPen(Colors.GridLineColor);
            if (PaintOptions.testFlag(TPaintOption::ShowHorzGridLines))
                painter.drawLine(cell.bottomLeft(), cell.bottomRight());
            if (PaintOptions.testFlag(TPaintOption::ShowVertGridLines))
                painter.drawLine(cell.topRight(), cell.bottomRight());
        }
        if (guard)
            painter.restore();
    }
    // The last cell's clip would otherwise cut off the focus frame, the next row's background and
    // the drop mark.
    painter.setClipping(false);

    if (node == FocusedNode && focused) {
        // The frame surrounds the focused cell when its column exists and is visible, and the
        // whole row otherwise.
        const bool ownCell = FocusedColumn >= 0 && FocusedColumn < columns.Count() && columns[FocusedColumn].Visible();
        const QRect span = ColumnSpan(ownCell ? FocusedColumn : NoColumn);
        QPen pen(selected ? Colors.SelectionTextColor : q.palette().color(QPalette::Text));
        pen.setStyle(Qt::DotLine);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        // One pixel smaller, because drawRect with a one-pixel pen draws its right and bottom
        // lines just outside the rectangle.
        painter.drawRect(QRect(span.left(), top, span.width(), RowHeight).adjusted(0, 0, -1, -1));
    }
}

// The steps run in a fixed order: fetch the text, let OnPaintText adjust the painter, let
// OnDrawText replace the drawing, and finally draw the line unless defaultDraw was cleared.
void TGridPrivate::PaintText(QPainter &painter, TTreeNode *node, int column, const QRect &textRect,
                             const QFontMetrics &baseMetrics)
{
    QString text;
    if (q.OnGetText)
        q.OnGetText(node, column, text);
    std::optional<QFontMetrics> ownMetrics;
    if (q.OnPaintText) {
        painter.setFont(q.font());
        q.OnPaintText(painter, node, column);
        // A changed font needs its own metrics, and the shared advances must not be used with it:
        // they were measured for the grid's font and would misjudge whether the text fits.
        if (painter.font() != q.font())
            ownMetrics.emplace(painter.font());
    }
    bool defaultDraw = true;
    if (q.OnDrawText)
        q.OnDrawText(painter, node, column, text, textRect, defaultDraw);
    if (!defaultDraw)
        return;
    const TAlignment alignment =
        column >= 0 && column < Header.FColumns.Count() ? Header.FColumns[column].Alignment() : TAlignment::Left;
    DrawLine(painter, ownMetrics ? *ownMetrics : baseMetrics, textRect, text, alignment,
             ownMetrics ? nullptr : &Advances);
}

void TGridPrivate::PaintButton(QPainter &painter, const QRect &rect, bool expanded) const
{
    const QPalette &palette = q.palette();
    painter.setPen(palette.color(QPalette::Mid));
    painter.setBrush(Colors.BackgroundColor);
    painter.drawRect(rect.adjusted(0, 0, -1, -1));
    painter.setPen(palette.color(QPalette::Text));
    const QPoint center = rect.adjusted(0, 0, -1, -1).center();
    painter.drawLine(rect.left() + 2, center.y(), rect.right() - 2, center.y());
    // The horizontal stroke alone makes a minus; the vertical one turns it into a plus for
    // collapsed nodes.
    if (!expanded)
        painter.drawLine(center.x(), rect.top() + 2, center.x(), rect.bottom() - 2);
    painter.setBrush(Qt::NoBrush);
}

void TGridPrivate::PaintDropMark(QPainter &painter)
{
    if (!DragOverSource || !DropAccepted || !DropTarget)
        return;
    const QRect row = q.GetDisplayRect(DropTarget, NoColumn);
    if (!row.isValid())
        return;
    switch (DropMode) {
    case TDropMode::Nowhere: break;
    case TDropMode::Above: painter.fillRect(row.left(), row.top(), row.width(), DropMarkWidth, Colors.DropMarkColor); break;
    case TDropMode::Below:
        // bottom() is the last pixel of the row, so a row ending at 59 gets its two-pixel mark on
        // 58 and 59, still inside the row.
        painter.fillRect(row.left(), row.bottom() + 1 - DropMarkWidth, row.width(), DropMarkWidth, Colors.DropMarkColor);
        break;
    case TDropMode::OnNode: {
        QPen pen(Colors.DropMarkColor, DropMarkWidth);
        pen.setJoinStyle(Qt::MiterJoin);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        // A pen two pixels wide covers one pixel on each side of its path. Moving the path in by
        // one keeps the frame within the row, and the miter join keeps its corners square.
        painter.drawRect(QRectF(row).adjusted(1, 1, -1, -1));
        break;
    }
    }
}

// --- Header ---

void TGridPrivate::PaintHeader(QPainter &painter, const QRect &rect)
{
    const auto &columns = Header.FColumns;
    const int offsetX = q.OffsetX();
    const int height = HeaderArea->height();
    int right = 0;
    for (int index : columns.VisibleColumns()) {
        const TTreeColumn &column = columns[index];
        const QRect cell(column.Left() - offsetX, 0, column.Width(), height);
        if (cell.intersects(rect))
            PaintHeaderCell(painter, index, column.Position(), cell);
        // Ends up as the right edge of the last visible column, in unscrolled coordinates, and
        // stays 0 without columns; the rest of the strip is then painted as one cell.
        right = column.Left() + column.Width();
    }
    const QRect rest(right - offsetX, 0, HeaderArea->width() - (right - offsetX), height);
    if (rest.width() > 0 && rest.intersects(rect))
        PaintHeaderCell(painter, NoColumn, -1, rest);
}

void TGridPrivate::PaintHeaderCell(QPainter &painter, int column, int position, const QRect &cell)
{
    THeaderPaintInfo info;
    info.Painter = &painter;
    info.Column = column;
    info.Position = position;
    info.PaintRectangle = cell;
    // The rest cell has index NoColumn, which would otherwise match a hover or pressed column that
    // is unset.
    info.IsHoverIndex = column != NoColumn && column == HeaderHoverColumn;
    info.IsDownIndex = column != NoColumn && column == HeaderDownColumn && HeaderDownButton != Qt::NoButton;
    THeaderPaintElements claimed;
    const bool ownerDraw = Header.FOptions.testFlag(THeaderOption::OwnerDraw);
    if (ownerDraw && q.OnHeaderDrawQueryElements)
        q.OnHeaderDrawQueryElements(info, claimed);
    // Claims count only when there is a handler to paint them; otherwise a claimed part would be
    // painted by nobody.
    if (!q.OnAdvancedHeaderDraw)
        claimed = {};

    const QPalette &palette = q.palette();
    const TTreeColumn *c = column != NoColumn ? &Header.FColumns[column] : nullptr;
    const bool sorted = c && Header.FSortColumn == column && Header.FOptions.testFlag(THeaderOption::ShowSortGlyphs);
    const bool image = c && Header.FImages && c->ImageIndex() >= 0 && c->ImageIndex() < Header.FImages->Count();
    // The mark appears on the cell now at the drop position. A drop behind the last column has no
    // such cell, so the area right of the columns shows it instead.
    const bool dropHere = HeaderDragging
                          && ((position >= 0 && position == HeaderDropPosition)
                              || (column == NoColumn && HeaderDropPosition >= Header.FColumns.Count()));
    const int textLeft = cell.left() + HeaderPadding;
    const int textRight = cell.right() - HeaderPadding - (sorted ? SortGlyphRoom : 0);

    // Parts are painted back to front; a claimed part is left to the owner at its place in that order.
    for (THeaderPaintElement element :
         {THeaderPaintElement::Background, THeaderPaintElement::HeaderGlyph, THeaderPaintElement::Text,
          THeaderPaintElement::SortGlyph, THeaderPaintElement::DropMark}) {
        if (claimed.testFlag(element)) {
            q.OnAdvancedHeaderDraw(info, element);
            continue;
        }
        switch (element) {
        case THeaderPaintElement::Background:
            painter.fillRect(cell, palette.color(info.IsDownIndex ? QPalette::Mid : QPalette::Button));
            painter.setPen(palette.color(QPalette::Mid));
            painter.drawLine(cell.topRight(), cell.bottomRight());
            painter.drawLine(cell.bottomLeft(), cell.bottomRight());
            break;
        case THeaderPaintElement::HeaderGlyph:
            if (image)
                Header.FImages->Draw(painter, textLeft, cell.top() + (cell.height() - Header.FImages->Height()) / 2,
                                     c->ImageIndex());
            break;
        case THeaderPaintElement::Text:
            if (c) {
                const int left = textLeft + (image ? Header.FImages->Width() + HeaderPadding : 0);
                painter.setPen(palette.color(QPalette::ButtonText));
                DrawLine(painter, QFontMetrics(q.font()), QRect(QPoint(left, cell.top()), QPoint(textRight, cell.bottom())),
                         c->Text(), c->CaptionAlignment(), nullptr);
            }
            break;
        case THeaderPaintElement::SortGlyph:
            if (sorted) {
                // The glyph starts at the left of its reserved room: with the cell's right edge at
                // 99 it spans 86 to 94. Ascending puts the base at y + 3 and the tip at y - 4,
                // pointing up; descending mirrors this.
                const int x = cell.right() - SortGlyphRoom + 1;
                const int y = cell.top() + cell.height() / 2;
                const bool up = Header.FSortDirection == TSortDirection::Ascending;
                const QPoint points[3] = {QPoint(x, up ? y + 3 : y - 3), QPoint(x + SortGlyphWidth, up ? y + 3 : y - 3),
                                          QPoint(x + SortGlyphWidth / 2, up ? y - 4 : y + 4)};
                painter.setPen(palette.color(QPalette::ButtonText));
                painter.setBrush(palette.color(QPalette::ButtonText));
                painter.drawPolygon(points, 3);
                painter.setBrush(Qt::NoBrush);
            }
            break;
        case THeaderPaintElement::DropMark:
            if (dropHere)
                painter.fillRect(cell.left(), cell.top(), DropMarkWidth, cell.height(), Colors.DropMarkColor);
            break;
        }
    }
}

// --- Footer ---

void TGridPrivate::PaintFooter(QPainter &painter, const QRect &rect)
{
    // The footer is marked as opaque, so its background must be filled here before the owner
    // paints on it.
    painter.fillRect(rect, q.palette().color(QPalette::Window));
    if (q.OnPaintFooter)
        q.OnPaintFooter(painter, rect);
}

} // namespace TreeGrid::Detail

namespace TreeGrid {

void TVirtualTreeGrid::paintEvent(QPaintEvent *event)
{
    // In a scroll area the content belongs to the viewport widget, and the event's rectangle is in
    // its coordinates, which PaintRows expects.
    QPainter painter(viewport());
    d->PaintRows(painter, event->rect());
}

} // namespace TreeGrid
