// The orders workspace's hot keys: deleting the current order and making a bill.

#include "Velmora_2/Orders/uORDERS.h"
#include "Velmora_2/Orders/uORDER.h"

#include "Velmora_2/Model/uaShellServices.h"

#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"

#include <QKeySequence>

void TFrORDERS::KeyDeleteOrder()
{
    auto *tab = dynamic_cast<TFrORDER *>(GetCurrentFrame());
    // A tab whose save still runs is left alone, as is one without a grid or current row.
    if (!tab || !tab->vtaWO_ORDERS() || !tab->vtaWO_ORDERS()->CurrentRecord() || tab->FSaveInProgress())
        return;
    // The top menu's delete button ends here too, so both ways of deleting share the grid's Delete
    // handling.
    if (gShell.HotKeys)
        gShell.HotKeys->gmKEYB_HANDLER(tab->vtWO_ORDERS(), QKeySequence(Qt::Key_Delete));
}

void TFrORDERS::KeyCreateBill()
{
    if (gShell.HotKeys)
        gShell.HotKeys->gmKEYB_HANDLER(this, QKeySequence(Qt::CTRL | Qt::Key_Insert));
}
