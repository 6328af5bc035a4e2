// The order tab's bindings: the lookup combo boxes, the order grid with its smart panel, the
// firm-template tree, and the shared popup window's controls bound to the order and item.

#include "Velmora_2/Orders/uORDER.h"

#include "Velmora_2/Model/umDMM.h"
#include "Velmora_2/Shell/uPopups.h"

#include "TovrinUtils/Components/kvtControls/kvtCheckBox.h"
#include "TovrinUtils/Components/kvtControls/kvtDataNavigator.h"
#include "TovrinUtils/Components/kvtControls/kvtDropDownForm.h"
#include "TovrinUtils/Components/kvtControls/kvtLookupComboBox.h"
#include "TovrinUtils/Components/kvtControls/kvtRadioButton.h"
#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/Html/Html.Panel.h"

namespace {

// Points one combo box at a handbook: the list shows ADisplayField, the chosen value is the
// record's ID, and AFilter narrows the rows offered. The key field is fixed here, so a handbook
// bound through this helper must have an ID column.
void BindLookup(TkvtLookupComboBox *ABox, TkvtDataList *AList, const char *ADisplayField, const QString &AFilter)
{
    TkvtLookupSettings &lookup = ABox->Lookup();
    lookup.SetDataList(AList);
    lookup.SetDisplayFieldName(QLatin1String(ADisplayField));
    lookup.SetKeyFieldName(QStringLiteral("ID"));
    lookup.SetFilter(AFilter);
}

} // namespace

void TFrORDER::BindLookups()
{
    // Without the data module there are no handbooks to bind, so the boxes keep whatever settings
    // they had.
    if (!DMM)
        return;
    const QString live = QStringLiteral("DELETED=FALSE");
    BindLookup(FcbbOUR_COMPANY, DMM->kvtHB_OUR_COMPANIES, "NAME", live);
    BindLookup(FcbbCUSTOMER, DMM->kvtHB_CUSTOMERS, "ORG_SHORT_NAME", live);
    BindLookup(FcbbCONTACT, DMM->kvtHB_CONTACTS, "FULLNAME", live);
    BindLookup(FcbbDELIVERY_TYPE, DMM->kvtHB_DELIVERY, "NAME", QString());
    // Negative payment type ids are left out of the choice: a row with ID -1 is hidden, while 0
    // and above are offered.
    BindLookup(FcbbPAYMENT_TYPE, DMM->kvtHB_PAYMENT_TYPES, "NAME", QStringLiteral("ID>=0"));
}

void TFrORDER::BindOrderGrid()
{
    // The list and the smart panel are assigned only when they differ, so calling this again from
    // ActivateFrameBindings or SetupDropDownBindings does not attach the same objects a second
    // time.
    if (FvtaWO_ORDERS->DataList() != kvtWO_ORDERS())
        FvtaWO_ORDERS->SetDataList(kvtWO_ORDERS());
    if (FvtaWO_ORDERS->SmartPanel() != FsmpORDER)
        FvtaWO_ORDERS->SetSmartPanel(FsmpORDER);
}

void TFrORDER::ActivateFrameBindings()
{
    FpaITEM_PARAMS->update();
    BindLookups();
    BindOrderGrid();
    BuildFirmTemplateTree();
    TkvtVTAdapter *tree = FvtaFIRM_SELECTION;
    tree->SetKeyFieldName(QStringLiteral("ID"));
    tree->SetParentIDFieldName(QStringLiteral("PARENT_ID"));
    tree->SetSearchFields(QStringLiteral("FO_NAME"));
    tree->DeletedRecords().SetFieldName(QStringLiteral("DELETED"));
    tree->SetUseTreeMode(true);
    // The column is added just once. Activation can run repeatedly on the same tree, and without
    // this check each run would append another FO_NAME column.
    if (tree->Columns().Count() == 0)
        tree->AddColumn(QStringLiteral("FO_NAME"), QStringLiteral("FO_NAME"), QStringLiteral("ID"), 140);
    if (tree->DataList() != kvtVIRT_PRODUCTION())
        tree->SetDataList(kvtVIRT_PRODUCTION());
    // The tree is reloaded even when the list object was already attached, because its records may
    // have changed since the last activation. The first record is selected afterwards, when there
    // are rows to select.
    tree->ReloadFromList();
    tree->SelectFirstDataRecord();
}

void TFrORDER::BindItemComment()
{
    // Clearing first keeps repeated calls from binding the comment box twice. It also drops the
    // popup controls bound to this navigator, so a caller that wants those must add them after
    // this call, as SetupDropDownBindings does.
    FdnavWO_PROD->Bindings().Clear();
    FdnavWO_PROD->AddBinding(FedtCOMMENT, QStringLiteral("COMMENT"));
    if (FdnavWO_PROD->DataList() != kvtWO_PROD())
        FdnavWO_PROD->SetDataList(kvtWO_PROD());
}

void TFrORDER::SetupDropDownBindings()
{
    // A spare frame binds only what is its own.
    if (FFWarmingUp) {
        // A spare frame returns before it reaches the popup window, so it neither takes the shared
        // controls from the frame in use nor becomes their owner.
        BindOrderGrid();
        FvtaWO_ORDERS->SyncBindingsFromSmartPanel();
        BindItemComment();
        return;
    }
    TfrmPopups *popups = frmPopups;
    // The previous owner must let go before anything is bound here. That owner may be this same
    // frame, and then its release clears the grid's bindings, so the smart panel is synchronised
    // after this step and not before it.
    if (popups)
        popups->BindingTracker().DetachAll();
    BindOrderGrid();
    FvtaWO_ORDERS->SyncBindingsFromSmartPanel();
    if (popups) {
        FvtaWO_ORDERS->AddBinding(popups->kvtchbBLOCK_RECALC_FL, QStringLiteral("BLOCK_RECALC_FL"));
        FvtaWO_ORDERS->AddBinding(popups->kvtchbPOSTPAY_FL, QStringLiteral("POSTPAY_FL"));
        FvtaWO_ORDERS->AddBinding(popups->kvtedtDISC_MARKUP_VAL, QStringLiteral("ORD_DISC_MARKUP_PERCENT"));
        // The three radio buttons share one field: together they show and set the single value of
        // ORD_DISC_MARKUP_TYPE_ID.
        for (QWidget *radio : {static_cast<QWidget *>(popups->kvtrbCOMMON_NOTHING),
                               static_cast<QWidget *>(popups->kvtrbCOMMON_DISC),
                               static_cast<QWidget *>(popups->kvtrbCOMMON_MARKUP)})
            FvtaWO_ORDERS->AddBinding(radio, QStringLiteral("ORD_DISC_MARKUP_TYPE_ID"));
    }
    FvtaWO_ORDERS->RefreshBindings();

    BindItemComment();
    if (popups) {
        // Buttons of one group repeat the same field name, as the two price buttons do with
        // PRICE_TYPE_ID. The item's popup controls can be added now because BindItemComment has
        // already cleared this navigator.
        const std::pair<QWidget *, const char *> items[] = {
            {popups->edtITEM_NAME, "NAME"},
            {popups->edtFIRST_MANUAL_PRICE, "FIRST_MANUAL_PRICE"},
            {popups->edtRET_MANUAL_PRICE, "RET_MANUAL_PRICE"},
            {popups->rbITEM_PRICE_1, "PRICE_TYPE_ID"},
            {popups->rbITEM_PRICE_2, "PRICE_TYPE_ID"},
            {popups->rbITEM_DISC_1, "DISC_MARKUP_TYPE_ID"},
            {popups->rbITEM_DISC_2, "DISC_MARKUP_TYPE_ID"},
            {popups->rbITEM_DISC_3, "DISC_MARKUP_TYPE_ID"},
            {popups->edtITEM_DISC_PERCENT, "DISC_MARKUP_PERCENT"},
        };
        for (const auto &[control, field] : items)
            FdnavWO_PROD->AddBinding(control, QLatin1String(field));
    }
    FdnavWO_PROD->RefreshBindings();

    FdnavWO_PROD_COMP->Bindings().Clear();
    if (popups) {
        FdnavWO_PROD_COMP->AddBinding(popups->kvtNAME_COMP, QStringLiteral("NAME"));
        FdnavWO_PROD_COMP->AddBinding(popups->cbbDEVICE_ID, QStringLiteral("DEVICE_ID"));
    }
    if (FdnavWO_PROD_COMP->DataList() != kvtWO_PROD_COMP())
        FdnavWO_PROD_COMP->SetDataList(kvtWO_PROD_COMP());
    for (const auto &[nav, list] : {std::pair{FdnavWO_PROD_COMP_PREPR, kvtWO_PROD_COMP_PREPR()},
                                    std::pair{FdnavWO_PROD_COMP_POSTP, kvtWO_PROD_COMP_POSTP()}})
        if (nav->DataList() != list)
            nav->SetDataList(list);
    if (!popups)
        return;

    // The next frame that binds releases the shared controls through these.
    const QPointer<TFrORDER> self(this);
    // The release callbacks can run long after this call, when another frame binds and this one
    // may be gone. The guarded pointers turn null on destruction, so a late release then does
    // nothing.
    popups->BindingTracker().TrackSource([self] {
        if (self)
            self->FvtaWO_ORDERS->Bindings().Clear();
    });
    for (TkvtDataNavigator *nav : {FdnavWO_PROD, FdnavWO_PROD_COMP, FdnavWO_PROD_COMP_PREPR, FdnavWO_PROD_COMP_POSTP})
        popups->BindingTracker().TrackSource([nav = QPointer<TkvtDataNavigator>(nav)] {
            if (nav)
                nav->Bindings().Clear();
        });
    // Recorded last, once the release callbacks are registered, so that DetachPopupBindings on
    // this frame has something to undo.
    FPopupBindingsOwner = this;
}

void TFrORDER::DetachPopupBindings()
{
    // A frame that has since lost the popup window to another must not detach it, or it would cut
    // the bindings the newer owner is using.
    if (FPopupBindingsOwner != this)
        return;
    FPopupBindingsOwner = nullptr;
    if (frmPopups)
        frmPopups->BindingTracker().DetachAll();
}
