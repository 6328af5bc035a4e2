// What the hot keys ask of the service section: which common-settings card is on screen, and
// deleting the current template component.

#include "Velmora_2/Orders/uSERVICE.h"

#include "Velmora_2/Model/umDMA.h"
#include "Velmora_2/Model/umDMM.h"
#include "Velmora_2/Shell/ucHtTEMPL_ENGINE.h"

#include "TovrinUtils/Components/kvtControls/kvtDataNavigator.h"
#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include <QStackedWidget>

// Maps the common card on screen to a code for the hot keys: card 3 gives 1, card 5, the mail
// templates, gives 2, another card or none 0.
int TFrSERVICE::HotKeyCommonCard() const
{
    const QWidget *card = ShownCommonCard();
    if (card && card == FCommonCards[3])
        return 1;
    if (card && card == FCommonCards[5])
        return 2;
    return 0;
}

void TFrSERVICE::DeleteCurrentTemplateComp()
{
    TkvtDataList *comps = dnavHB_PROD_COMP ? dnavHB_PROD_COMP->DataList() : nullptr;
    TkvtDataRecord *comp = dnavHB_PROD_COMP ? dnavHB_PROD_COMP->CurrentRecord() : nullptr;
    if (!comps || !comp)
        return;
    comps->Delete(comp->RecNo());
    // The deletion is saved at once instead of waiting for the save button.
    if (DMA)
        DMA->DoSaveAll();
    // The id may be that of the deleted component, so the template is rebuilt with 0 instead.
    FCurCompID = 0;
    if (FvtaHB_PRODUCTION)
        if (TkvtDataRecord *templ = FvtaHB_PRODUCTION->CurrentRecord())
            FFTemplateEngine->BuildTemplate(templ, 0);
}
