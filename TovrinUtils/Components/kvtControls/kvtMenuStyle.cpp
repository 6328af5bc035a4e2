/*
 * Lets two caller-supplied routines size and paint popup-menu items, and leaves what they don't
 * cover to the base proxy style. Sizing starts from the base result, which the measure routine may
 * change; in painting, the draw routine replaces the base output. Both paths must find the QAction
 * behind a style option: painting finds it by position, sizing by text.
 */
#include "TovrinUtils/Components/kvtControls/kvtMenuStyle.h"

#include <QAction>
#include <QMenu>
#include <QPainter>
#include <QStyleOptionMenuItem>

TkvtMenuStyle::TkvtMenuStyle(const TkvtMenuDrawHook &ADraw, const TkvtMenuMeasureHook &AMeasure, const QColor &APanelColor)
    : FDraw(ADraw), FMeasure(AMeasure), FPanelColor(APanelColor)
{
}

void TkvtMenuStyle::drawControl(ControlElement AElement, const QStyleOption *AOption, QPainter *APainter,
                                const QWidget *AWidget) const
{
    const auto *menu = qobject_cast<const QMenu *>(AWidget);
    // The item's rectangle is known when painting, so its centre finds the right action even when
    // two items share a text.
    if (AElement == CE_MenuItem && FDraw && menu)
        if (QAction *action = menu->actionAt(AOption->rect.center())) {
            FDraw(action, *APainter, AOption->rect, AOption->state.testFlag(State_Selected));
            return;
        }
    if (AElement == CE_MenuEmptyArea && FPanelColor.isValid() && menu) {
        APainter->fillRect(AOption->rect, FPanelColor);
        return;
    }
    QProxyStyle::drawControl(AElement, AOption, APainter, AWidget);
}

void TkvtMenuStyle::drawPrimitive(PrimitiveElement AElement, const QStyleOption *AOption, QPainter *APainter,
                                  const QWidget *AWidget) const
{
    if (AElement == PE_PanelMenu && FPanelColor.isValid() && qobject_cast<const QMenu *>(AWidget)) {
        APainter->fillRect(AOption->rect, FPanelColor);
        return;
    }
    QProxyStyle::drawPrimitive(AElement, AOption, APainter, AWidget);
}

QSize TkvtMenuStyle::sizeFromContents(ContentsType AType, const QStyleOption *AOption, const QSize &ASize,
                                      const QWidget *AWidget) const
{
    QSize size = QProxyStyle::sizeFromContents(AType, AOption, ASize, AWidget);
    const auto *item = qstyleoption_cast<const QStyleOptionMenuItem *>(AOption);
    const auto *menu = qobject_cast<const QMenu *>(AWidget);
    if (AType != CT_MenuItem || !FMeasure || !item || !menu)
        return size;
    if (QAction *action = ActionOf(*menu, *item)) {
        // The base size goes in as the starting value, so a routine that leaves width or height
        // alone keeps the base figure.
        int width = size.width(), height = size.height();
        FMeasure(action, item->fontMetrics, width, height);
        size = QSize(width, height);
    }
    return size;
}

QAction *TkvtMenuStyle::ActionOf(const QMenu &AMenu, const QStyleOptionMenuItem &AItem)
{
    const bool separator = AItem.menuItemType == QStyleOptionMenuItem::Separator;
    for (QAction *action : AMenu.actions())
        if (separator ? action->isSeparator() : (!action->isSeparator() && action->text() == AItem.text))
            return action;
    // No match is not an error: the caller then keeps the base size.
    return nullptr;
}
