#pragma once

#include <QRect>

class QAction;
class QPainter;
class QStyle;

// The popup menus in the dark style of the left bar: items drawn and measured here, for the data
// model's menus and the control library's edit and memo menus alike. Main thread only.

// Draws one item into ARect: background, check mark, caption with its shortcut, or a separator.
void MenuItemDraw(QAction *AItem, QPainter &ACanvas, const QRect &ARect, bool ASelected);
// The item's size: AWidth becomes the caption's width plus a margin; AHeight is set at the known
// densities and kept at any other.
void MenuItemMeasure(QAction *AItem, int &AWidth, int &AHeight);

// The style that draws the items of a menu through the two routines.
QStyle *MenuStyle();
// Sets the control library's menu hooks and the shell's menu painter, turns the menus' opening
// animation off and gives every menu of the application the style (the filter that does so is
// installed once).
void InstallMenuStyle();
