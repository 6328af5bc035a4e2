// The order tab's template engine on the item's parameter page: made over the tab's navigators
// and handbooks, its clicks and custom run size, and a recalculation and save after each change.

#include "Velmora_2/Orders/uORDER.h"

#include "Velmora_2/Model/umDMM.h"
#include "Velmora_2/Shell/ucHtPANELS.h"
#include "Velmora_2/Shell/ucHtTEMPL_ENGINE.h"

#include "TovrinUtils/Components/kvtControls/kvtDataNavigator.h"
#include "TovrinUtils/Components/kvtControls/kvtEdit.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/Html/Html.Panel.h"

void TFrORDER::CreateTemplateEngine()
{
    const auto host = [](TkvtDataNavigator *ANavigator) { return std::make_unique<TDataNavigatorHost>(ANavigator); };
    FFTemplateEngine = std::make_unique<TTemplateEngine>(
        FpaITEM_PARAMS, host(FdnavWO_PROD), host(FdnavWO_PROD_COMP), nullptr, host(FdnavWO_PROD_COMP_PREPR),
        host(FdnavWO_PROD_COMP_POSTP), kvtWO_PROD_COMP_SUBCO(), kvtWO_PROD_FORM(), kvtWO_PROD_COMP_MAT(),
        DMM ? DMM->kvtHB_LAYOUTS : nullptr, DMM ? DMM->kvtHB_STORAGE : nullptr, DMM ? DMM->kvtHB_ADDWORKS : nullptr,
        DMM ? DMM->kvtHB_PRINTAREA : nullptr);
    FFTemplateEngine->OnDataChanged = [this](QObject *) { ParametersChanged(); };
    FFTemplateEngine->OnPopupRequest = [this](QObject *, TPopupRequestType AType, const Html::THtmlElement &AElement,
                                              TkvtDataRecord *ARecord, int) { DoPopupRequest(AType, AElement, ARecord); };
    FFTemplateEngine->OnQuantCustomExit = [this](QObject *, QObject *AControl) {
        auto *edit = qobject_cast<TkvtEdit *>(AControl);
        // A locked order's run was only looked at.
        if (edit && edit->ReadOnly())
            return;
        // The item kept its last run (the field rules refused the text): the edit shows it again.
        if (edit && !RunSizeOf(TFieldValue(edit->Text()))) {
            ShowRefusedRunSize(edit->Text());
            FdnavWO_PROD->RefreshBindings();
            edit->Validate();
            return;
        }
        ParametersChanged();
    };
    FFTemplateEngine->OnQuantCustomEnter = [this](QObject *, QObject *AControl) {
        if (!AControl || AControl->objectName() != QLatin1String("edtQuantCustom"))
            return;
        // A locked order's run is shown, not chosen: entering the box writes nothing, and what is
        // typed into it is refused aloud (HookLockedRunKeys).
        TkvtDataRecord *current = FdnavWO_PROD->CurrentRecord();
        const bool locked = current && isOrderBlocked() && !IsUnsavedRow(kvtWO_PROD(), current);
        if (auto *edit = qobject_cast<TkvtEdit *>(AControl))
            edit->SetReadOnly(locked);
        if (locked)
            return;
        QVariant ignored;
        HtRunFunction(FpaITEM_PARAMS, QStringLiteral("set_group_value"),
                      {QStringLiteral("quant_0"), QStringLiteral("group_quantity")}, ignored);
        if (TkvtDataRecord *item = FdnavWO_PROD->CurrentRecord()) {
            if (auto *edit = qobject_cast<TkvtEdit *>(AControl); edit && StartCustomRunFromRun(item)) {
                edit->SetText(item->GetField(QStringLiteral("QUANTITY_CUSTOM")).AsString());
                edit->SelectAll();
            }
            item->SetField(QStringLiteral("QUANTITY_CUSTOM_FL"), TFieldValue(true));
        }
        RecalcAndSave();
    };
    FpaITEM_PARAMS->OnElementClick = [this](const Html::THtmlClickEvent &AEvent) { paITEM_PARAMSElementClickEx(AEvent); };
    FpaITEM_PARAMS->AfterControlCreated = [this](const Html::THtmlElement &AElement, QWidget *AControl) {
        FFTemplateEngine->AfterControlCreated(AElement, AControl);
    };
}

void TFrORDER::HookLockedRunKeys(TkvtEdit *AEdit)
{
    // The run box is read-only on a locked order: a key that would edit it says why, once while
    // the notice is on screen.
    const TkvtKeyPressEvent keptPress = AEdit->OnKeyPress;
    AEdit->OnKeyPress = [keptPress, AEdit](QObject *ASender, QChar &AKey) {
        if (keptPress)
            keptPress(ASender, AKey);
        if (AEdit->ReadOnly() && AKey.isPrint())
            ShowBlockedToast();
    };
    const TkvtKeyEvent keptDown = AEdit->OnKeyDown;
    AEdit->OnKeyDown = [keptDown, AEdit](QObject *ASender, TkvtKey &AKey, Qt::KeyboardModifiers AShift) {
        if (keptDown)
            keptDown(ASender, AKey, AShift);
        const bool ctrl = AShift.testFlag(Qt::ControlModifier);
        if (AEdit->ReadOnly() && (AKey == TkvtKey::Back || AKey == TkvtKey::Delete ||
                                  (ctrl && (AKey == TkvtKey::V || AKey == TkvtKey::X))))
            ShowBlockedToast();
    };
}

bool TFrORDER::StartCustomRunFromRun(TkvtDataRecord *AItem)
{
    // Without a run of its own the custom run starts from the item's run: choosing it changes
    // no price, and its box never reads 0.
    const std::optional<int> run = RunSizeOf(AItem->GetField(QStringLiteral("QUANTITY")));
    if (!run || RunSizeOf(AItem->GetField(QStringLiteral("QUANTITY_CUSTOM"))))
        return false;
    AItem->SetField(QStringLiteral("QUANTITY_CUSTOM"), TFieldValue(*run));
    return true;
}

void TFrORDER::paITEM_PARAMSElementClickEx(const Html::THtmlClickEvent &AEvent)
{
    const Html::THtmlElement &element = AEvent.Element;
    if (element.Id().isEmpty() || element.HasClass(QStringLiteral("disabled")))
        return;
    FFTemplateEngine->HandleElementClick(AEvent);
    FCurCompID = FFTemplateEngine->CurrentCompID();
    if (FNavLevel == 2)
        UpdateItemCard();
}

void TFrORDER::ParametersChanged()
{
    if (!isOrderBlocked())
        RecalcAndSave();
}
