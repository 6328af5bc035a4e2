#pragma once

#include <Qt>

class TkvtVTAdapter;

// The right-click menu of a grid's header: one checkable item per column that hides or shows it.
// Any other button, or no data module, leaves the click to the grid.
void GridColumnMenuHeaderClick(TkvtVTAdapter *AGrid, Qt::MouseButton AButton, bool &AHandled);
