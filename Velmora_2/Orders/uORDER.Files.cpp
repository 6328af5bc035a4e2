// The order tab's files card: the files menu and the order-files panel on the card.
#include "Velmora_2/Orders/uORDER.h"

#include "TovrinUtils/Components/kvtControls/kvtLabel.h"
#include "TovrinUtils/Components/kvtControls/kvtToast.h"
#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"
#include "Velmora_2/Model/uaShellServices.h"
#include "Velmora_2/Model/uaTypesAndConsts.h"
#include "Velmora_2/Shell/ucHtPANELS.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>

void TFrORDER::SetupFilesMenu()
{
    FpaFILES_MENU->OnElementClick = [this](const Html::THtmlClickEvent &AEvent) {
        paFILES_MENUElementClickEx(AEvent.Element, AEvent.DoubleClick);
    };
}

void TFrORDER::paFILES_MENUElementClickEx(const Html::THtmlElement &AElement, bool ADoubleClick)
{
    if (ADoubleClick || !AElement || AElement.Id().isEmpty() || AElement.HasClass(QStringLiteral("disabled")))
        return;
    const THtElements id = THtElements(HtElementFromId(AElement.Id()));
    TkvtDataRecord *order = FvtaWO_ORDERS ? FvtaWO_ORDERS->CurrentRecord() : nullptr;
    IFrShell *panel = gShell.FilesPanel;
    int tab = 0;
    switch (id) {
    case THtElements::hteCopyPath:
        QGuiApplication::clipboard()->clear();
        QGuiApplication::clipboard()->setText(FlblFOLDER_PATH->Caption());
        return;
    case THtElements::hteExplorerOpen:
    case THtElements::hteView:
        if (panel)
            panel->FilesPanelReact(order, id, FlblFOLDER_PATH);
        return;
    case THtElements::hteFilesSources: tab = 1; break;
    case THtElements::hteFilesFinal: tab = 2; break;
    case THtElements::hteFilesImposition: tab = 3; break;
    case THtElements::hteCustFolder: tab = 4; break;
    case THtElements::hteFolderCreate: {
        if (!gShell.Dialogs)
            return;
        const QString question = FCurFilesTabID == 4
                                     ? QStringLiteral("Задать папку заказчика ?")
                                     : QStringLiteral("Воссоздать папки SOURCE, FINAL, IMPOSITION для заказа %1 ?").arg(FCurOrderID);
        if (gShell.Dialogs->ShowConfirmMessage(QStringLiteral("Подтверждение"), question) != 1)
            return;
        // The panel goes by the section's files tab, which is this tab's.
        gPrimary.SChTab = FCurFilesTabID;
        if (panel)
            panel->FilesPanelReact(order, id, FlblFOLDER_PATH);
        return;
    }
    default: return;
    }
    FCurFilesTabID = tab;
    gPrimary.SChTab = tab;
    HtSetAttr(FpaFILES_MENU, QStringLiteral("hteFolderCreate"), QStringLiteral("title"),
              Rtl::TVariant(tab == 4 ? QStringLiteral(" Задать папку заказчика")
                                     : QStringLiteral(" Воссоздать папки заказ SOURCE, FINAL, IMPOSITION ")));
    if (panel)
        panel->FilesPanelReact(order, id, FlblFOLDER_PATH);
}

void TFrORDER::ShowFilesCard()
{
    PlaceFilesPanel();
    if (IFrShell *panel = gShell.FilesPanel) {
        panel->CancelPendingView();
        panel->ClearItems();
    }
    const QString sources = QStringLiteral("hteFilesSources");
    if (Html::THtmlElement element = FpaFILES_MENU->ElementById(sources)) {
        QVariant ignored;
        HtRunFunction(FpaFILES_MENU, QStringLiteral("setselected_elem"), {sources}, ignored);
        QCoreApplication::processEvents();
        paFILES_MENUElementClickEx(element, false);
    }
}

void TFrORDER::PlaceFilesPanel()
{
    IFrShell *panel = gShell.FilesPanel;
    if (!panel || !Fcrd_3_FILES)
        return;
    panel->ClearItems();
    panel->NavigateTo(panel->GetCurOrderDir());
    if (panel->PlacedOn() != Fcrd_3_FILES)
        panel->PlaceOn(Fcrd_3_FILES);
}

void TFrORDER::CreateNewOrderFolders(qint64 AOrderID)
{
    if (!gShell.FilesPanel || AOrderID <= 0)
        return;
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
