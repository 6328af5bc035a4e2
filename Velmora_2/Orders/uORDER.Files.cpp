// The order tab's files card: the files menu and the order-files panel on the card.
#include "Velmora_2/Orders/uORDER.h"

#include "TovrinUtils/Components/kvtControls/kvtLabel.h"
#include "TovrinUtils/Components/kvtControls/kvtToast.h"
#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"
#include "Velmora_2/Model/uaShellServices.h"
#include "Velmora_2/Model/uaTypesAndConsts.h"
#include "Velmora_2/Shell/ucHtPANELS.h"

#include "Platform/Threading/Threading.MainQueue.h"

#include <QPointer>

// Moves the shell's one files panel onto this tab's card, points it at the current order's folder
// and marks the sources entry in the menu. That entry's command is queued rather than called, and
// a QPointer guards it because the tab may be closed before its turn comes. Folder creation for a
// new order goes through the same panel, and does nothing without it.
void TFrORDER::ShowFilesCard()
{
    PlaceFilesPanel();
    if (IFrShell *panel = gShell.FilesPanel) {
        panel->CancelPendingView();
        panel->ClearItems();
    }
    if (!FpaFILES_MENU->ElementById(QStringLiteral("hteFilesSources")))
        return;
    QVariant ignored;
    HtRunFunction(FpaFILES_MENU, QStringLiteral("setselected_elem"), {QStringLiteral("hteFilesSources")}, ignored);
    // The card is painted before the folder is asked for.
    QPointer<TFrORDER> self(this);
    Threading::ForceQueue(this, [self] {
        if (self)
            self->FilesMenuCommand(THtElements::hteFilesSources);
    });
}

void TFrORDER::PlaceFilesPanel()
{
    IFrShell *panel = gShell.FilesPanel;
    if (!panel || !Fcrd_3_FILES)
        return;
    panel->ClearItems();
    panel->NavigateTo(panel->GetCurOrderDir());
    // The panel is shared, so it may sit on another holder; it is placed again only when it is not
    // already here.
    if (panel->PlacedOn() != Fcrd_3_FILES)
        panel->PlaceOn(Fcrd_3_FILES);
}

void TFrORDER::CreateNewOrderFolders(qint64 AOrderID)
{
    if (!gShell.FilesPanel || AOrderID <= 0)
        return;
    // The callback captures the order id and not the frame, so it may still run after the tab is
    // closed.
    gShell.FilesPanel->DoCreateOrderFolders(
        AOrderID, 1,
        [AOrderID](bool AAllOK, const QString &AFailedPaths) {
            if (!AAllOK)
                ShowToastTitled(QStringLiteral("Внимание!"),
                                QStringLiteral("Не удалось создать папки заказа %1.\r\nНе созданы: %2")
                                    .arg(AOrderID)
                                    .arg(AFailedPaths),
                                TkvtToastType::ttWarning);
        },
        {});
}
