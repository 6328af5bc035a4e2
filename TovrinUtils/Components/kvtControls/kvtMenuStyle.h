#pragma once

#include "TovrinUtils/Components/kvtControls/kvtEdit.h"

#include <QColor>
#include <QProxyStyle>

class QMenu;
class QStyleOptionMenuItem;

// A popup-menu style that draws and sizes every item of a menu through a draw and a measure
// routine, as the library's and the application's owner-drawn menus do. The routines are read
// each time they are needed, so they may be set or replaced later; while one is empty the base
// style does its part. With a valid panel colour the menu's frame and empty area are filled with
// it. Main thread only.
class TkvtMenuStyle final : public QProxyStyle {
public:
    // ADraw and AMeasure must outlive the style.
    TkvtMenuStyle(const TkvtMenuDrawHook &ADraw, const TkvtMenuMeasureHook &AMeasure, const QColor &APanelColor = QColor());

    void drawControl(ControlElement AElement, const QStyleOption *AOption, QPainter *APainter,
                     const QWidget *AWidget) const override;
    void drawPrimitive(PrimitiveElement AElement, const QStyleOption *AOption, QPainter *APainter,
                       const QWidget *AWidget) const override;
    QSize sizeFromContents(ContentsType AType, const QStyleOption *AOption, const QSize &ASize,
                           const QWidget *AWidget) const override;

    // The item of AMenu an option describes: the option carries the item's text only, so the
    // first item of that text (the first separator for a separator).
    static QAction *ActionOf(const QMenu &AMenu, const QStyleOptionMenuItem &AItem);

private:
    const TkvtMenuDrawHook &FDraw;
    const TkvtMenuMeasureHook &FMeasure;
    QColor FPanelColor;
};
