/*
 * Keeps the columns' settings and works out where each column lies. A setter that really changes
 * something reports to the owning collection, which tells the grid at once or, between BeginUpdate
 * and EndUpdate, notes the change and reports it once at the end. Layout turns positions and
 * widths into left edges, the visible order and the total width; ColumnAt reads these, so its
 * answers are as fresh as the last Layout. The header holds the settings that span columns and
 * asks the grid for new geometry, a column update or just a repaint.
 */
#include "Platform/TreeGrid/TreeGrid.Header.h"

#include "Platform/TreeGrid/TreeGrid_p.h"

#include <algorithm>

namespace TreeGrid {

// --- TTreeColumn ---

TTreeColumn::TTreeColumn(TTreeColumns &owner, int index, int position)
    : FOwner(owner), FIndex(index), FPosition(position)
{
}

void TTreeColumn::SetPosition(int position) { FOwner.MoveToPosition(FIndex, position); }

void TTreeColumn::SetWidth(int width)
{
    // Clamping comes before the comparison, so with FWidth and FMinWidth both 10 a call with 3
    // ends at the test and causes no update.
    width = std::max(width, FMinWidth);
    if (width == FWidth)
        return;
    FWidth = width;
    FOwner.Changed();
}

void TTreeColumn::SetMinWidth(int width)
{
    width = std::max(0, width);
    if (width == FMinWidth)
        return;
    FMinWidth = width;
    // A higher minimum pulls a narrower column up with it: width 100 becomes 120 for a minimum of
    // 120 and stays 100 for one of 50.
    FWidth = std::max(FWidth, FMinWidth);
    FOwner.Changed();
}

void TTreeColumn::SetOptions(TColumnOptions options)
{
    if (options == FOptions)
        return;
    // Visible() reads FOptions, so the old state has to be taken before the field is replaced.
    const bool wasVisible = Visible();
    FOptions = options;
    FOwner.Changed();
    // Unlike Changed(), this notice is not held back by BeginUpdate, so inside an update block it
    // arrives before the column update does.
    if (wasVisible != Visible())
        FOwner.VisibilityChanged(FIndex, Visible());
}

void TTreeColumn::SetVisible(bool visible)
{
    TColumnOptions options = FOptions;
    options.setFlag(TColumnOption::Visible, visible);
    SetOptions(options);
}

void TTreeColumn::SetAlignment(TAlignment alignment)
{
    if (alignment == FAlignment)
        return;
    FAlignment = alignment;
    FOwner.Changed();
}

void TTreeColumn::SetCaptionAlignment(TAlignment alignment)
{
    if (alignment == FCaptionAlignment)
        return;
    FCaptionAlignment = alignment;
    FOwner.Changed();
}

void TTreeColumn::SetText(const QString &text)
{
    if (text == FText)
        return;
    FText = text;
    FOwner.Changed();
}

void TTreeColumn::SetImageIndex(int index)
{
    if (index == FImageIndex)
        return;
    FImageIndex = index;
    FOwner.Changed();
}

// --- TTreeColumns ---

TTreeColumns::TTreeColumns(TTreeHeader &header) : FHeader(header) {}

TTreeColumn &TTreeColumns::operator[](int index)
{
    Q_ASSERT(index >= 0 && index < Count());
    return *FItems[size_t(index)];
}

const TTreeColumn &TTreeColumns::operator[](int index) const
{
    Q_ASSERT(index >= 0 && index < Count());
    return *FItems[size_t(index)];
}

TTreeColumn &TTreeColumns::Add()
{
    const int index = Count();
    // Indexes and positions both run from 0 to Count() - 1, so the old count is the next free
    // value for each. Columns are held by pointer, so references handed out earlier survive the
    // vector's growth.
    FItems.push_back(std::unique_ptr<TTreeColumn>(new TTreeColumn(*this, index, index)));
    Changed();
    return *FItems.back();
}

void TTreeColumns::Delete(int index)
{
    Q_ASSERT(index >= 0 && index < Count());
    if (index < 0 || index >= Count())
        return;
    const int position = FItems[size_t(index)]->FPosition;
    FItems.erase(FItems.begin() + index);
    // Closes the gap in both numberings separately. With positions 2, 0, 1 for indexes 0, 1, 2,
    // deleting index 1 leaves positions 1, 0 for indexes 0, 1.
    for (auto &column : FItems) {
        if (column->FIndex > index)
            --column->FIndex;
        if (column->FPosition > position)
            --column->FPosition;
    }
    FHeader.FGrid.ColumnDeleted(index);
    Changed();
}

void TTreeColumns::Clear()
{
    if (FItems.empty())
        return;
    // The block folds the reports of the single deletions into one. Deleting from the end means no
    // remaining index has to be renumbered.
    BeginUpdate();
    while (!FItems.empty())
        Delete(Count() - 1);
    EndUpdate();
}

void TTreeColumns::BeginUpdate() { ++FUpdateCount; }

void TTreeColumns::EndUpdate()
{
    Q_ASSERT(FUpdateCount > 0);
    // Blocks nest, and only the outermost end reports, provided something changed meanwhile. The
    // count is already 0 when Changed() runs, so the call goes through and clears the flag.
    if (FUpdateCount > 0 && --FUpdateCount == 0 && FChangedInUpdate)
        Changed();
}

int TTreeColumns::ColumnFromPosition(int position) const
{
    for (const auto &column : FItems)
        if (column->FPosition == position)
            return column->FIndex;
    return NoColumn;
}

int TTreeColumns::ColumnAt(int contentX) const
{
    // Spans are half open, so a border belongs to the column on its right: with visible widths 100
    // and 50, contentX 100 hits the second column and 150 hits none.
    for (int index : FVisible) {
        const TTreeColumn &column = *FItems[size_t(index)];
        if (contentX >= column.FLeft && contentX < column.FLeft + column.FWidth)
            return index;
    }
    return NoColumn;
}

void TTreeColumns::Changed()
{
    if (FUpdateCount > 0) {
        FChangedInUpdate = true;
        return;
    }
    FChangedInUpdate = false;
    FHeader.FGrid.ColumnsChanged();
}

void TTreeColumns::VisibilityChanged(int index, bool visible) { FHeader.FGrid.ColumnVisibilityChanged(index, visible); }

void TTreeColumns::Layout(int autoSizeIndex, int clientWidth)
{
    std::vector<TTreeColumn *> order;
    order.reserve(FItems.size());
    for (auto &column : FItems)
        order.push_back(column.get());
    std::sort(order.begin(), order.end(),
              [](const TTreeColumn *a, const TTreeColumn *b) { return a->FPosition < b->FPosition; });

    if (autoSizeIndex >= 0 && autoSizeIndex < Count() && FItems[size_t(autoSizeIndex)]->Visible()) {
        int others = 0;
        for (const TTreeColumn *column : order)
            if (column->Visible() && column->FIndex != autoSizeIndex)
                others += column->FWidth;
        TTreeColumn &fill = *FItems[size_t(autoSizeIndex)];
        // The fill column takes what the others leave: 120 for a clientWidth of 300 and others of
        // 180, but its minimum when they leave less. The field is written directly because
        // SetWidth would report a change in the middle of the layout.
        fill.FWidth = std::max(fill.FMinWidth, clientWidth - others);
    }

    FVisible.clear();
    int x = 0;
    for (size_t i = 0; i < order.size(); ++i) {
        TTreeColumn *column = order[i];
        Q_ASSERT(column->FPosition == int(i)); // positions are a permutation of 0 .. Count() - 1
        // A hidden column gets the current edge without advancing it, so the next visible column
        // starts at the same x.
        column->FLeft = x;
        if (column->Visible()) {
            FVisible.push_back(column->FIndex);
            x += column->FWidth;
        }
    }
    FTotalWidth = x;
}

void TTreeColumns::MoveToPosition(int index, int position)
{
    Q_ASSERT(index >= 0 && index < Count());
    position = std::clamp(position, 0, Count() - 1);
    TTreeColumn &moved = *FItems[size_t(index)];
    const int old = moved.FPosition;
    if (position == old)
        return;
    // The columns between the two positions each shift one step into the gap, which keeps the
    // positions a permutation. Moving 1 to 3 turns 2 into 1 and 3 into 2; moving 3 to 1 turns 1
    // into 2 and 2 into 3.
    for (auto &column : FItems) {
        if (column.get() == &moved)
            continue;
        if (old < position && column->FPosition > old && column->FPosition <= position)
            --column->FPosition;
        else if (position < old && column->FPosition >= position && column->FPosition < old)
            ++column->FPosition;
    }
    moved.FPosition = position;
    Changed();
}

// --- TTreeHeader ---

TTreeHeader::TTreeHeader(Detail::TGridPrivate &grid) : FGrid(grid), FColumns(*this) {}

void TTreeHeader::SetHeight(int height)
{
    height = std::max(0, height);
    if (height == FHeight)
        return;
    FHeight = height;
    FGrid.UpdateGeometries();
}

void TTreeHeader::SetOptions(THeaderOptions options)
{
    if (options == FOptions)
        return;
    FOptions = options;
    FGrid.UpdateGeometries();
    FGrid.ColumnsChanged();
}

void TTreeHeader::SetSortColumn(int column)
{
    if (column == FSortColumn)
        return;
    FSortColumn = column;
    Invalidate();
}

void TTreeHeader::SetSortDirection(TSortDirection direction)
{
    if (direction == FSortDirection)
        return;
    FSortDirection = direction;
    Invalidate();
}

void TTreeHeader::SetAutoSizeIndex(int column)
{
    if (column == FAutoSizeIndex)
        return;
    FAutoSizeIndex = column;
    FColumns.Changed();
}

void TTreeHeader::SetMainColumn(int column)
{
    if (column == FMainColumn)
        return;
    FMainColumn = column;
    FColumns.Changed();
}

void TTreeHeader::SetImages(const TImageList *images)
{
    if (images == FImages)
        return;
    FImages = images;
    Invalidate();
}

void TTreeHeader::Invalidate() { FGrid.InvalidateHeader(); }

} // namespace TreeGrid
