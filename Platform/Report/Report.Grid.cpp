/*
 * Turns the positioned items of prepared pages into rows and columns of texts. A first pass picks
 * the texts and pictures and gathers the edges that can start a column; these are thinned out to
 * the grid's columns. A second pass over the items, sorted by page and top, opens the rows and
 * gives each item a column. Last, texts of a row that claim the same column are moved apart.
 */
#include "Platform/Report/Report.Grid.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace Report {

namespace {

// Edges closer than this share a column; tops closer than this share a row.
constexpr double kColumnSnapMm = 1.0;
constexpr double kRowSnapMm = 1.0;

bool IsText(const TPageItem &AItem) { return AItem.Kind == TItemKind::ikText && !AItem.Text.isEmpty(); }
bool IsPicture(const TPageItem &AItem) { return AItem.Kind == TItemKind::ikPicture && !AItem.Image.isNull(); }
bool IsRightAligned(const TPageItem &AItem) { return AItem.HAlign == THorzAlign::haRight; }

struct TPlaced {
    int Page;
    const TPageItem *Item;
};

} // namespace

// The cells keep pointers into AReport.Pages, so the report must outlive the grid and its items
// must stay in place.
TTextGrid LayOutTextGrid(const TPreparedReport &AReport, bool APageBands)
{
    TTextGrid grid;
    std::vector<TPlaced> placed;
    std::set<double> edges;
    for (size_t p = 0; p < AReport.Pages.size(); ++p)
        for (const TPageItem &item : AReport.Pages[p].Items) {
            if ((item.PageBand && !APageBands) || item.Use == TItemUse::iuDrawn)
                continue;
            if (IsText(item)) {
                edges.insert(IsRightAligned(item) ? item.Rect.right() : item.Rect.left());
            } else if (!IsPicture(item)) {
                continue;
            }
            placed.push_back({int(p), &item});
        }
    // The set yields the edges in ascending order, and each is measured against the last column
    // kept: 10.0, 10.6 and 11.2 give columns at 10.0 and 11.2.
    for (double edge : edges)
        if (grid.Columns.empty() || edge - grid.Columns.back() >= kColumnSnapMm)
            grid.Columns.push_back(edge);
    // The column whose left edge is at AEdge (within the snap), or the nearest one left of it.
    const auto columnAt = [&](double AEdge) {
        // Half a snap to the right lets an edge join the nearer column: with columns at 10.0 and
        // 11.2, an edge at 10.8 goes to the second. Without columns the result is 0.
        const auto it = std::upper_bound(grid.Columns.begin(), grid.Columns.end(), AEdge + kColumnSnapMm / 2);
        return int(std::max<std::ptrdiff_t>(0, (it - grid.Columns.begin()) - 1));
    };

    std::stable_sort(placed.begin(), placed.end(), [](const TPlaced &a, const TPlaced &b) {
        if (a.Page != b.Page)
            return a.Page < b.Page;
        return a.Item->Rect.top() < b.Item->Rect.top();
    });
    // The boxes of the headings: texts that anchor their column by their left edge.
    std::vector<QRectF> headings;
    for (const TPlaced &entry : placed)
        if (IsText(*entry.Item) && !IsRightAligned(*entry.Item))
            headings.push_back(entry.Item->Rect);
    const auto underHeading = [&](const TPageItem &AItem) {
        return std::any_of(headings.begin(), headings.end(), [&](const QRectF &AHeading) {
            return std::abs(AHeading.left() - AItem.Rect.left()) < kColumnSnapMm / 2 &&
                   std::abs(AHeading.right() - AItem.Rect.right()) < kColumnSnapMm / 2;
        });
    };
    for (const TPlaced &entry : placed) {
        const double top = entry.Item->Rect.top();
        // A row is measured from its first item: tops 20.0, 20.7 and 21.1 make two rows, the
        // second from 21.1.
        if (grid.Rows.empty() || grid.Rows.back().Page != entry.Page || top - grid.Rows.back().Top >= kRowSnapMm)
            grid.Rows.push_back({entry.Page, top, {}, {}});
        TGridRow &row = grid.Rows.back();
        if (IsPicture(*entry.Item)) {
            row.Pictures.push_back({entry.Item, columnAt(entry.Item->Rect.left())});
            continue;
        }
        const bool byRight = IsRightAligned(*entry.Item) && !underHeading(*entry.Item);
        // With columns at 10 and 50, a right-aligned label ending at 50 finds column 1 and steps
        // back to column 0.
        const int column = byRight ? std::max(0, columnAt(entry.Item->Rect.right()) - 1) : columnAt(entry.Item->Rect.left());
        row.Cells.push_back({entry.Item, column});
    }
    for (TGridRow &row : grid.Rows) {
        std::stable_sort(row.Cells.begin(), row.Cells.end(), [](const TGridCell &a, const TGridCell &b) {
            if (a.Column != b.Column)
                return a.Column < b.Column;
            return a.Item->Rect.left() < b.Item->Rect.left();
        });
        // Two texts of one line at one edge keep both: the later moves to the next free column.
        int last = -1;
        for (TGridCell &cell : row.Cells) {
            // Columns 2, 2, 3 become 2, 3, 4.
            cell.Column = std::max(cell.Column, last + 1);
            last = cell.Column;
        }
    }
    return grid;
}

// The type of the value decides, so a string of digits stays text.
bool HoldsNumber(const TPageItem &AItem)
{
    switch (AItem.Value.VarType()) {
    case Rtl::TVarType::varEmpty:
    case Rtl::TVarType::varNull:
    case Rtl::TVarType::varUString:
    case Rtl::TVarType::varBoolean:
    case Rtl::TVarType::varDate:
        return false;
    default:
        return AItem.Kind == TItemKind::ikText;
    }
}

} // namespace Report
