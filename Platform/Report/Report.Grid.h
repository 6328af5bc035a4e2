#pragma once

#include "Platform/Report/Report.Pages.h"

#include <vector>

// Prepared pages as a grid of texts that reads as the page does, for the exports that have no
// positions: a row per line of the page (texts whose tops lie within a millimetre), in page order
// top to bottom; a column per text edge that anchors a text: the left edge of a left-aligned or
// centred text, which stands in the column starting there, and the right edge of a right-aligned
// one, which stands in the column ending there. So a column's heading and its values share it, and
// a right-aligned label that ends where its value begins lands in the cell before the value's. A
// right-aligned value in the box of a heading (a table's cell under its column's title) stands in
// the heading's column.
namespace Report {

struct TGridCell {
    const TPageItem *Item = nullptr;
    int Column = 0;
};

struct TGridRow {
    int Page = 0;
    double Top = 0;
    std::vector<TGridCell> Cells;    // left to right, one text per column
    std::vector<TGridCell> Pictures; // those whose top lies on this line, at their left edge's column
};

struct TTextGrid {
    std::vector<double> Columns; // the columns' left edges, in millimetres
    std::vector<TGridRow> Rows;
};

// Without APageBands the page headers' and footers' texts are left out: a sheet has no pages.
TTextGrid LayOutTextGrid(const TPreparedReport &AReport, bool APageBands = true);

// A text whose one expression gave a number (a date is none), which the exports keep as a number.
bool HoldsNumber(const TPageItem &AItem);

} // namespace Report
