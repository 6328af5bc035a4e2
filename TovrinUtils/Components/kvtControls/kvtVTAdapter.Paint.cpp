// TkvtVTAdapter's drawing: the header with its column groups and sort glyphs, the cells'
// background and text with search matches and deleted rows, and images and check boxes.

#include "TovrinUtils/Components/kvtControls/kvtVTAdapter_p.h"

#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/Rtl/Rtl.Math.h"
#include "Platform/TreeGrid/TreeGrid.h"
#include "Platform/Widgets/Widgets.Color.h"
#include "Platform/Widgets/Widgets.TextShapes.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPolygon>

using TreeGrid::TTreeNode;

namespace {

// Width kept free at the right of a sorted column's header. The glyph itself is 8 wide, and the
// rest sets it off from the border.
constexpr int kSortGlyphRoom = 14;
constexpr int kHeaderPadding = 4;
// The highlight of a search match on a selected row (#B4A03C).
const QColor kSelectedMatchColor(0xB4, 0xA0, 0x3C);

// The group is what stands before the first bar: "Sales|Total" gives "Sales". A caption without a
// bar has no group and gives an empty string.
QString GroupPartOf(const QString &ACaption)
{
    const qsizetype bar = ACaption.indexOf(u'|');
    return bar < 0 ? QString() : ACaption.left(bar);
}

// Each channel: background x 0.75 + selection x 0.25, halves to even.
QColor BlendDeletedSelection(const QColor &ABackground, const QColor &ASelection)
{
    // Worked out for one channel, a background of 200 under a selection of 100 gives 175. Of the
    // halves, 4.5 becomes 4 and 7.5 becomes 8.
    const auto channel = [](int ABack, int ASel) { return int(Rtl::Round(ABack * 0.75 + ASel * 0.25)); };
    return QColor(channel(ABackground.red(), ASelection.red()), channel(ABackground.green(), ASelection.green()),
                  channel(ABackground.blue(), ASelection.blue()));
}

// Sets each of the four styles on or off, so it replaces the font's style and does not add to it.
// Family and size are kept.
void ApplyStyle(QFont &AFont, Widgets::TFontStyles AStyle)
{
    AFont.setBold(AStyle.testFlag(Widgets::TFontStyle::fsBold));
    AFont.setItalic(AStyle.testFlag(Widgets::TFontStyle::fsItalic));
    AFont.setUnderline(AStyle.testFlag(Widgets::TFontStyle::fsUnderline));
    AFont.setStrikeOut(AStyle.testFlag(Widgets::TFontStyle::fsStrikeOut));
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Header

QString TkvtVTAdapter::GroupPartOfTreeColumn(int ATreeColumn) const
{
    const int column = DataColumnOf(ATreeColumn);
    // A grid column without a data column has an empty group, which never equals the non-empty
    // group it is compared with.
    return column < 0 ? QString() : GroupPartOf(FColumns[column].Caption());
}

void TkvtVTAdapter::TreeHeaderDraw(const TreeGrid::THeaderPaintInfo &AInfo, TreeGrid::THeaderPaintElements AElements)
{
    // Everything is drawn with the background; the other claimed parts have nothing left to draw.
    if (!AElements.testFlag(TreeGrid::THeaderPaintElement::Background) || !FTree)
        return;
    QPainter &painter = *AInfo.Painter;
    const QPalette palette = FTree->palette();
    const QRect r = AInfo.PaintRectangle;
    painter.fillRect(r, Widgets::ColorToQColor(FHeader.Color(), palette));
    // The area outside the columns gets the ground colour and nothing else.
    if (AInfo.Column == TreeGrid::NoColumn)
        return;
    painter.save();
    // The group's caption is laid out over several columns. The clip cuts it down to the part that
    // falls into this one.
    painter.setClipRect(r);
    const TreeGrid::TTreeColumns &columns = FTree->Header().Columns();
    const TreeGrid::TTreeColumn &self = columns[AInfo.Column];
    const int dataColumn = DataColumnOf(AInfo.Column);
    int imageIndex = -1;
    QString group;
    // Stands for grid columns that have no data column; otherwise the part of the column's own
    // caption replaces it.
    QString caption = self.Text();
    THeaderImagePosition imagePosition = THeaderImagePosition::hipLeft;
    if (dataColumn >= 0) {
        const TDataListVTreeColumn &column = FColumns[dataColumn];
        imageIndex = column.HeaderImageIndex();
        imagePosition = column.HeaderImagePosition();
        group = GroupPartOf(column.Caption());
        caption = kvtVTAdapterDetail::ColumnPartOf(column.Caption());
    }
    // Rectangles here are right- and bottom-exclusive, as the borders are counted from them.
    const int right = r.left() + r.width();
    const int bottom = r.top() + r.height();
    const int middle = r.top() + r.height() / 2;
    // With a group, the upper half is the group's band and the caption keeps the lower half. A
    // header 40 high starting at 0 puts the caption at 20.
    const int captionTop = group.isEmpty() ? r.top() : middle;

    // Works with positions on screen, not column indexes, because columns may be moved. Past
    // either end there is no column, which ends the loops further down.
    const auto sameGroupAt = [&](int APosition) {
        const int column = columns.ColumnFromPosition(APosition);
        return column >= 0 && columns[column].Visible() &&
               GroupPartOfTreeColumn(column).compare(group, Qt::CaseInsensitive) == 0;
    };
    const bool rightSame = !group.isEmpty() && sameGroupAt(self.Position() + 1);

    const int border = FHeader.BorderWidth();
    painter.setPen(QPen(Widgets::ColorToQColor(FHeader.BorderColor(), palette), 1));
    // The border lies inside the cell: with a right edge of 100 and a width of 2, the lines are at
    // 99 and 98. Towards a neighbour of the same group the vertical line starts at the middle, so
    // the band above is not cut.
    for (int k = 0; k < border; ++k) {
        const int x = right - 1 - k;
        painter.drawLine(x, rightSame ? middle : r.top(), x, bottom - 1);
        const int y = bottom - 1 - k;
        painter.drawLine(r.left(), y, right - 1, y);
    }

    // The header's own image list takes precedence over the adapter's general one.
    const Widgets::TImageList *images = FHeader.Images() ? FHeader.Images() : FImages.data();
    const bool hasImage = images && imageIndex >= 0 && imageIndex < images->Count();
    const bool sorted = FTree->Header().SortColumn() == AInfo.Column;
    const int glyphRoom = sorted ? kSortGlyphRoom : 0;
    // Built from two corner points, which QRect counts as inside, hence the extra 1. For a sorted
    // column from 0 to 100 with a border of 1, the text runs from 4 to 80.
    QRect text(QPoint(r.left() + kHeaderPadding, captionTop),
               QPoint(right - border - glyphRoom - kHeaderPadding - 1, bottom - 1));
    if (hasImage) {
        const int y = captionTop + (bottom - captionTop - images->Height()) / 2;
        if (imagePosition == THeaderImagePosition::hipLeft) {
            images->Draw(painter, r.left() + kHeaderPadding, y, imageIndex);
            // The image takes its width and a padding from the text's side, so the caption is
            // centred in what is left.
            text.setLeft(text.left() + images->Width() + kHeaderPadding);
        } else {
            images->Draw(painter, right - border - glyphRoom - images->Width() - kHeaderPadding, y, imageIndex);
            text.setRight(text.right() - images->Width() - kHeaderPadding);
        }
    }
    const QFont font = FHeader.Font().ToQFont();
    const QFontMetrics metrics(font);
    painter.setFont(font);
    painter.setPen(Widgets::ColorToQColor(FHeader.Font().Color(), palette));
    painter.drawText(text, Qt::AlignCenter | Qt::TextSingleLine, metrics.elidedText(caption, Qt::ElideRight, text.width()));

    if (!group.isEmpty()) {
        // The run of adjacent visible columns of this group, measured from this column.
        int first = self.Position();
        // Each member of the group finds the same run from its own position, so they agree on the
        // band without sharing any state.
        while (sameGroupAt(first - 1))
            --first;
        int last = self.Position();
        while (sameGroupAt(last + 1))
            ++last;
        const TreeGrid::TTreeColumn &leftmost = columns[columns.ColumnFromPosition(first)];
        const TreeGrid::TTreeColumn &rightmost = columns[columns.ColumnFromPosition(last)];
        // Turns grid positions into those of this cell. For three columns 100 wide, painting the
        // middle one at 100 gives a band from 0 to 300.
        const int bandLeft = r.left() + leftmost.Left() - self.Left();
        const int bandRight = r.left() + rightmost.Left() + rightmost.Width() - self.Left();
        painter.setPen(QPen(Widgets::ColorToQColor(FHeader.BorderColor(), palette), 1));
        // The line between band and caption is drawn above the middle, so it does not run into the
        // caption's half.
        for (int k = 0; k < border; ++k)
            painter.drawLine(r.left(), middle - 1 - k, right - 1, middle - 1 - k);
        const QRect band(QPoint(bandLeft + kHeaderPadding, r.top()), QPoint(bandRight - kHeaderPadding - 1, middle - 1));
        painter.setPen(Widgets::ColorToQColor(FHeader.Font().Color(), palette));
        // The text is centred in the whole band and elided to its width. Each column paints the
        // same text at the same place, and the clipped slices join into one caption.
        painter.drawText(band, Qt::AlignCenter | Qt::TextSingleLine, metrics.elidedText(group, Qt::ElideRight, band.width()));
    }

    if (sorted) {
        const int x = right - border - kSortGlyphRoom;
        // The glyph is centred on the caption's part of the header, which is the lower half when
        // there is a group.
        const int y = captionTop + (bottom - captionTop) / 2;
        const QColor glyph = Widgets::ColorToQColor(FHeader.SortGlyphColor(), palette);
        painter.setPen(glyph);
        painter.setBrush(glyph);
        // The tip points down for a descending order and up for an ascending one, 8 wide and 7
        // high.
        const QPolygon triangle =
            FTree->Header().SortDirection() == TreeGrid::TSortDirection::Descending
                ? QPolygon({QPoint(x, y - 3), QPoint(x + 8, y - 3), QPoint(x + 4, y + 4)})
                : QPolygon({QPoint(x, y + 3), QPoint(x + 8, y + 3), QPoint(x + 4, y - 4)});
        painter.drawPolygon(triangle);
    }
    painter.restore();
}

// ---------------------------------------------------------------------------------------------
// Cells

Widgets::TImageList *TkvtVTAdapter::ImagesOf(const TDataListVTreeColumn &AColumn) const
{
    return AColumn.ImageList() ? AColumn.ImageList() : FImages.data();
}

// Says whether TreeAfterCellPaint draws the column's field image. In tree mode that holds for
// image columns not placed at the left; the others get their image through TreeGetImageIndex. A
// true result also means that ImagesOf is not null, on which the callers rely.
bool TkvtVTAdapter::PaintsFieldImage(const TDataListVTreeColumn &AColumn) const
{
    return !AColumn.ImageFieldName().isEmpty() &&
           (!FUseTreeMode || (AColumn.IsImageColumn() && AColumn.ImagePosition() != TImagePosition::ipLeft)) &&
           ImagesOf(AColumn);
}

bool TkvtVTAdapter::IsDeletedNode(TTreeNode *ANode, const TkvtDataRecord *ARecord) const
{
    return !IsRootNodeNode(ANode) && FDeletedRecords.IsDeleted(ARecord);
}

void TkvtVTAdapter::TreeBeforeCellPaint(QPainter &APainter, TTreeNode *ANode, int ATreeColumn, const QRect &ACell,
                                        QRect &AContent)
{
    TkvtDataRecord *record = GetRecordFromNodeFast(ANode);
    const int dataColumn = DataColumnOf(ATreeColumn);
    const bool selected = FTree->Selected(ANode);
    bool handled = false;
    // The handler paints first and may narrow AContent. Its drawing survives if it reports the
    // cell as handled and the row is not selected.
    if (OnBeforeCellPaint)
        OnBeforeCellPaint(this, record, APainter, ANode, dataColumn, ACell, AContent, handled);
    // An owner's ground stays under rows that are not selected; a selected row shows the
    // selection over it, for its text is drawn in the selection's colour.
    if (handled && !selected)
        return;
    const QPalette palette = FTree->palette();
    const bool deleted = IsDeletedNode(ANode, record);
    // The selection has one colour while the grid has the focus and another while it has not.
    // TreePaintText chooses the text colour by the same test, so the two stay matched.
    const QColor selection =
        Widgets::ColorToQColor(FTree->hasFocus() ? FSelectionColor : FUnfocusedSelectionColor, palette);
    QColor fill;
    // The order sets the priority: a selected deleted row blends both colours, then come selected,
    // deleted and hot rows, and last the plain ground.
    if (deleted && selected)
        fill = BlendDeletedSelection(Widgets::ColorToQColor(FDeletedRecords.BackgroundColor(), palette), selection);
    else if (selected)
        fill = selection;
    else if (deleted)
        fill = Widgets::ColorToQColor(FDeletedRecords.BackgroundColor(), palette);
    else if (ANode == FTree->HotNode() && FHotTrackColor != Widgets::clNone)
        fill = Widgets::ColorToQColor(FHotTrackColor, palette);
    else
        fill = FTree->Colors().BackgroundColor.isValid() ? FTree->Colors().BackgroundColor : palette.color(QPalette::Base);
    APainter.fillRect(ACell, fill);

    // A handled cell that is selected gets this far too. Its content rectangle is left as the
    // handler set it.
    if (handled || !record || dataColumn < 0)
        return;
    const TDataListVTreeColumn &column = FColumns[dataColumn];
    if (!PaintsFieldImage(column))
        return;
    // The image is drawn 2 away from the cell's edge, and 2 more part it from the text: an image
    // 16 wide takes 20. A centred image reserves no room.
    const int room = ImagesOf(column)->Width() + 4;
    if (column.ImagePosition() == TImagePosition::ipLeft)
        AContent.setLeft(AContent.left() + room);
    else if (column.ImagePosition() == TImagePosition::ipRight)
        AContent.setRight(AContent.right() - room);
}

void TkvtVTAdapter::TreePaintText(QPainter &APainter, TTreeNode *ANode, int ATreeColumn)
{
    QFont font = FFont.ToQFont();
    // Set before the handler is called, so that it starts from the adapter's font and not from
    // what the previous cell left behind.
    APainter.setFont(font);
    TkvtDataRecord *record = GetRecordFromNodeFast(ANode);
    if (OnPaintText) {
        bool handled = false;
        OnPaintText(this, record, APainter, ANode, DataColumnOf(ATreeColumn), handled);
        if (handled)
            return;
    }
    const QPalette palette = FTree->palette();
    const bool selected = FTree->Selected(ANode);
    const bool deleted = IsDeletedNode(ANode, record);
    // A negative key marks a record as new. The test of the key field's name comes first because
    // GetRecordKey would otherwise throw in the middle of painting.
    const bool isNew = !IsRootNodeNode(ANode) && record && !FKeyFieldName.isEmpty() && GetRecordKey(record) < 0;
    const QColor selectionText =
        Widgets::ColorToQColor(FTree->hasFocus() ? FSelectionTextColor : FUnfocusedSelectionTextColor, palette);
    font.setUnderline(false);
    TColor color = FFont.Color();
    // A deleted row keeps its font style even when selected, while the looks of new and hot rows
    // give way to the selection.
    if (deleted) {
        ApplyStyle(font, FDeletedRecords.Font().Style());
        color = FDeletedRecords.Font().Color();
    } else if (!selected && isNew && FNewRecords.Enabled()) {
        ApplyStyle(font, FNewRecords.Font().Style());
        color = FNewRecords.Font().Color();
    } else if (!selected && ANode == FTree->HotNode() && FHotTrackTextColor != Widgets::clNone) {
        color = FHotTrackTextColor;
    }
    // ApplyStyle may have set the underline again. Bold, italic and strike-out stay as the
    // record's state asks.
    font.setUnderline(false);
    APainter.setFont(font);
    // The selection's text colour wins over the others, because the ground beneath it is the
    // selection's too.
    APainter.setPen(selected ? selectionText : Widgets::ColorToQColor(color, palette));
}

void TkvtVTAdapter::TreeDrawText(QPainter &APainter, TTreeNode *ANode, int ATreeColumn, const QString &AText,
                                 const QRect &ATextRect, bool &ADefaultDraw)
{
    if (OnDrawText) {
        bool handled = false;
        OnDrawText(this, GetRecordFromNodeFast(ANode), APainter, ANode, DataColumnOf(ATreeColumn), AText, ATextRect,
                   handled);
        if (handled) {
            ADefaultDraw = false;
            return;
        }
    }
    // On these ways out ADefaultDraw is left alone, and the grid draws the text itself.
    if (!FSearchHighlight || FSearchText.isEmpty() || IsRootNodeNode(ANode) || AText.isEmpty())
        return;
    // Only the first match in a cell is highlighted, without regard to case.
    const qsizetype at = AText.indexOf(FSearchText, 0, Qt::CaseInsensitive);
    if (at < 0)
        return;
    // From here on the text is drawn in three pieces, so the grid must not draw it a second time.
    ADefaultDraw = false;
    const QFontMetrics metrics(APainter.font());
    const int height = metrics.height();
    const int top = ATextRect.top() + (ATextRect.height() - height) / 2;
    // The shapes are placed by their baseline and not by their top, so the ascent is added to the
    // centred line.
    const int baseline = top + metrics.ascent();
    const QString before = AText.left(at);
    // Cut from the cell's text, so it keeps its own case: searching "VOI" in "Invoice 12" gives
    // "In", "voi" and "ce 12".
    const QString match = AText.mid(at, FSearchText.size());
    const QString after = AText.mid(at + FSearchText.size());
    // The pieces repeat from row to row and from paint to paint: their shapes are kept.
    Widgets::TTextShapes &shapes = Widgets::SharedTextShapes();
    int x = ATextRect.left() + 2;
    shapes.Draw(APainter, QPoint(x, baseline), before);
    x += shapes.Width(APainter, before);
    const int matchWidth = shapes.Width(APainter, match);
    // The ground of the match has to be filled before its text is drawn over it. The measured
    // width also sets where the last piece begins.
    APainter.fillRect(QRect(x, top, matchWidth, height),
                      FTree->Selected(ANode) ? kSelectedMatchColor
                                             : Widgets::ColorToQColor(FSearchHighlightColor, FTree->palette()));
    shapes.Draw(APainter, QPoint(x, baseline), match);
    shapes.Draw(APainter, QPoint(x + matchWidth, baseline), after);
}

// ---------------------------------------------------------------------------------------------
// Images and check boxes

void TkvtVTAdapter::TreeGetImageIndex(TTreeNode *ANode, TreeGrid::TImageKind AKind, int ATreeColumn, bool &AGhosted,
                                      int &AImageIndex)
{
    AImageIndex = -1;
    // Column 0 counts along with the grid's main column, which may be a different one.
    const bool mainColumn = ATreeColumn == 0 || ATreeColumn == FTree->Header().MainColumn();
    const auto folderImage = [&] {
        return FTree->Expanded(ANode) ? FNodeFolderOpenImageIndex : FNodeFolderImageIndex;
    };
    if (const TRootNode *root = GetRootNode(ANode)) {
        if (mainColumn && root->ImageIndex() >= 0)
            AImageIndex = root->ImageIndex();
        return;
    }
    if (NodeData(ANode)->ParentFlag != 0) {
        // Folder images come from the general image list, so without one a group shows none.
        if (mainColumn && FImages)
            AImageIndex = folderImage();
        return;
    }
    TkvtDataRecord *record = GetRecordFromNodeFast(ANode);
    if (OnGetImageIndex) {
        bool handled = false;
        // This handler receives the grid's column as it stands, unlike the paint handlers, which
        // get the data column.
        OnGetImageIndex(this, record, ANode, AKind, ATreeColumn, AGhosted, AImageIndex, handled);
        if (handled)
            return;
        AImageIndex = -1;
    }
    // In a flat table TreeAfterCellPaint draws the field images, so the grid itself is given none.
    if (!record || !FUseTreeMode)
        return;
    if (const int dataColumn = DataColumnOf(ATreeColumn); dataColumn >= 0) {
        const TDataListVTreeColumn &column = FColumns[dataColumn];
        // TreeAfterCellPaint draws these as well; an index from here would show the image twice.
        if (column.IsImageColumn() && column.ImagePosition() != TImagePosition::ipLeft)
            return;
        // A negative value in the field means no image and leaves the way open for the folder or
        // item image below.
        if (!column.ImageFieldName().isEmpty() && record->HasField(column.ImageFieldName()))
            if (const qint64 index = record->GetField(column.ImageFieldName()).AsInt64(); index >= 0)
                AImageIndex = int(index);
    }
    // An image from the record's field wins over the general ones, which appear in the main column
    // alone.
    if (!mainColumn || AImageIndex >= 0)
        return;
    // With an image column in first place, rows get no general folder or item image.
    if (FColumns.Count() > 0 && FColumns[0].IsImageColumn())
        return;
    if (!FImages)
        return;
    // A row with children gets the open or closed folder by its state, and a row without them the
    // item image.
    AImageIndex = FTree->HasChildren(ANode) ? folderImage() : FNodeItemImageIndex;
}

void TkvtVTAdapter::TreeAfterCellPaint(QPainter &APainter, TTreeNode *ANode, int ATreeColumn, const QRect &ACell)
{
    // Root nodes and groups have neither a field image nor a check box, and the handler is not
    // called for them.
    if (IsRootNodeNode(ANode) || NodeData(ANode)->ParentFlag != 0)
        return;
    TkvtDataRecord *record = GetRecordFromNodeFast(ANode);
    const int dataColumn = DataColumnOf(ATreeColumn);
    if (OnAfterCellPaint) {
        bool handled = false;
        // The handler works on a copy of the cell's rectangle; its changes to it have no effect on
        // the drawing below.
        QRect content = ACell;
        OnAfterCellPaint(this, record, APainter, ANode, dataColumn, ACell, content, handled);
        if (handled)
            return;
    }
    if (!record || dataColumn < 0)
        return;
    const TDataListVTreeColumn &column = FColumns[dataColumn];
    if (!column.IsCheckColumn() && PaintsFieldImage(column) && record->HasField(column.ImageFieldName())) {
        const Widgets::TImageList &images = *ImagesOf(column);
        const qint64 index = record->GetField(column.ImageFieldName()).AsInt64();
        // The index is data from the record and may lie outside the image list, in which case
        // nothing is drawn.
        if (index < 0 || index >= images.Count())
            return;
        // Centred in height: a cell 20 high with an image of 16 leaves 2 above it.
        const int y = ACell.top() + (ACell.height() - images.Height()) / 2;
        int x = ACell.left() + (ACell.width() - images.Width()) / 2;
        // The 2 at either edge is half of the 4 that TreeBeforeCellPaint adds to the image's width
        // when it moves the text aside.
        if (column.ImagePosition() == TImagePosition::ipLeft)
            x = ACell.left() + 2;
        else if (column.ImagePosition() == TImagePosition::ipRight)
            x = ACell.left() + ACell.width() - images.Width() - 2;
        images.Draw(APainter, x, y, int(index));
        return;
    }
    // What is left is the check box, which needs a check column with a field that the record
    // really has.
    if (!column.IsCheckColumn() || column.FieldName().isEmpty() || !record->HasField(column.FieldName()))
        return;
    QSize size = FTree->CheckImageSize();
    // A grid that reports no size for its check images gets a box of 16 by 16.
    if (size.isEmpty())
        size = QSize(16, 16);
    const QRect box(ACell.left() + (ACell.width() - size.width()) / 2, ACell.top() + (ACell.height() - size.height()) / 2,
                    size.width(), size.height());
    // The box shows the field's value and not the node's check state, which is what the footer's
    // checked scope counts.
    FTree->PaintCheckBox(APainter, box,
                         record->GetField(column.FieldName()).AsBoolean() ? TreeGrid::TCheckState::CheckedNormal
                                                                          : TreeGrid::TCheckState::UncheckedNormal);
}
