#pragma once

#include "Platform/TreeGrid/TreeGrid.Types.h"
#include "Platform/Widgets/Widgets.ImageList.h"

#include <QString>

#include <memory>
#include <vector>

namespace TreeGrid {

// The grid draws its icons from the image lists the controls share.
using Widgets::TImageList;
class TTreeColumns;
class TTreeHeader;
namespace Detail {
class TGridPrivate;
}

// One column of the tree grid. Index() is its place in the collection (what events and cells
// report); Position() is where it is shown, counted from the left over all columns.
class TTreeColumn {
public:
    int Index() const { return FIndex; }

    int Position() const { return FPosition; }
    void SetPosition(int position);
    int Width() const { return FWidth; }
    void SetWidth(int width); // below MinWidth() becomes MinWidth()
    int MinWidth() const { return FMinWidth; }
    void SetMinWidth(int width);
    TColumnOptions Options() const { return FOptions; }
    void SetOptions(TColumnOptions options);
    bool Visible() const { return FOptions.testFlag(TColumnOption::Visible); }
    void SetVisible(bool visible);
    TAlignment Alignment() const { return FAlignment; }
    void SetAlignment(TAlignment alignment);
    TAlignment CaptionAlignment() const { return FCaptionAlignment; }
    void SetCaptionAlignment(TAlignment alignment);
    const QString &Text() const { return FText; }
    void SetText(const QString &text);
    int ImageIndex() const { return FImageIndex; } // into Header().Images(); -1 = none
    void SetImageIndex(int index);

    // Left edge in content coordinates (before horizontal scrolling); kept for hidden columns too,
    // where it is the edge the column would start at.
    int Left() const { return FLeft; }

private:
    friend class TTreeColumns;
    TTreeColumn(TTreeColumns &owner, int index, int position);

    TTreeColumns &FOwner;
    int FIndex;
    int FPosition;
    int FWidth = 100;
    int FMinWidth = 10;
    int FLeft = 0;
    int FImageIndex = -1;
    TColumnOptions FOptions = TColumnOption::AllowClick | TColumnOption::Draggable
                              | TColumnOption::Resizable | TColumnOption::Visible;
    TAlignment FAlignment = TAlignment::Left;
    TAlignment FCaptionAlignment = TAlignment::Left;
    QString FText;
};

class TTreeColumns {
public:
    TTreeColumns(const TTreeColumns &) = delete;
    TTreeColumns &operator=(const TTreeColumns &) = delete;

    int Count() const { return int(FItems.size()); }
    TTreeColumn &operator[](int index);
    const TTreeColumn &operator[](int index) const;

    TTreeColumn &Add(); // at the rightmost position
    void Delete(int index); // later columns move down one index
    void Clear();

    // Between the two the grid neither lays out nor repaints; EndUpdate does both once.
    void BeginUpdate();
    void EndUpdate();

    // Index of the column shown at position, NoColumn when out of range.
    int ColumnFromPosition(int position) const;
    // Indexes of the visible columns from left to right.
    const std::vector<int> &VisibleColumns() const { return FVisible; }
    int TotalWidth() const { return FTotalWidth; } // of the visible columns
    // The visible column whose span holds contentX, NoColumn when none does.
    int ColumnAt(int contentX) const;

private:
    friend class TTreeColumn;
    friend class TTreeHeader;
    friend class Detail::TGridPrivate;
    explicit TTreeColumns(TTreeHeader &header);

    void Changed();
    void VisibilityChanged(int index, bool visible);
    void Layout(int autoSizeIndex, int clientWidth);
    void MoveToPosition(int index, int position);

    TTreeHeader &FHeader;
    std::vector<std::unique_ptr<TTreeColumn>> FItems;
    std::vector<int> FVisible;
    int FTotalWidth = 0;
    int FUpdateCount = 0;
    bool FChangedInUpdate = false;
};

class TTreeHeader {
public:
    TTreeHeader(const TTreeHeader &) = delete;
    TTreeHeader &operator=(const TTreeHeader &) = delete;

    TTreeColumns &Columns() { return FColumns; }
    const TTreeColumns &Columns() const { return FColumns; }

    int Height() const { return FHeight; }
    void SetHeight(int height);
    // Initially ColumnResize, Drag and ShowSortGlyphs; the header is hidden until Visible is set.
    THeaderOptions Options() const { return FOptions; }
    void SetOptions(THeaderOptions options);
    int SortColumn() const { return FSortColumn; }
    void SetSortColumn(int column);
    TSortDirection SortDirection() const { return FSortDirection; }
    void SetSortDirection(TSortDirection direction);
    int AutoSizeIndex() const { return FAutoSizeIndex; }
    void SetAutoSizeIndex(int column);
    // The column that shows the tree: indentation, expand buttons and check boxes.
    int MainColumn() const { return FMainColumn; }
    void SetMainColumn(int column);
    const TImageList *Images() const { return FImages; }
    void SetImages(const TImageList *images);

    void Invalidate();

private:
    friend class TTreeColumns;
    friend class Detail::TGridPrivate;
    explicit TTreeHeader(Detail::TGridPrivate &grid);

    Detail::TGridPrivate &FGrid;
    TTreeColumns FColumns;
    int FHeight = 20;
    THeaderOptions FOptions = THeaderOption::ColumnResize | THeaderOption::Drag | THeaderOption::ShowSortGlyphs;
    int FSortColumn = NoColumn;
    TSortDirection FSortDirection = TSortDirection::Ascending;
    int FAutoSizeIndex = NoColumn;
    int FMainColumn = 0;
    const TImageList *FImages = nullptr;
};

} // namespace TreeGrid
