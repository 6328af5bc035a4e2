/*
 * Rebuilds a menu shared through DMM from the grid's current columns and opens it at the cursor,
 * setting AHandled only then.
 */
#include "Velmora_2/Model/umGridColumnMenu.h"
#include "Velmora_2/Model/umDMM.h"
#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"

#include <QCursor>
#include <QMenu>

void GridColumnMenuHeaderClick(TkvtVTAdapter *AGrid, Qt::MouseButton AButton, bool &AHandled)
{
    if (AButton != Qt::RightButton || !DMM)
        return;
    QMenu *menu = DMM->Menus().pmCOPY_PASTE;
    // Drops items left from the menu's previous use, which would otherwise pile up.
    menu->clear();
    for (int index = 0; index < AGrid->Columns().Count(); ++index) {
        const TDataListVTreeColumn &column = AGrid->Columns()[index];
        TDMM::AddColumnItem(menu, column.Caption(), index, column.Visible());
    }
    TDMM::SetPopupComponent(menu, AGrid);
    menu->popup(QCursor::pos());
    AHandled = true;
}
