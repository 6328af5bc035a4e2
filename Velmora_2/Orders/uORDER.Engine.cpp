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
        // The item kept its last run (the field rules refused the text): the edit shows it again.
        if (auto *edit = qobject_cast<TkvtEdit *>(AControl); edit && !RunSizeOf(TFieldValue(edit->Text()))) {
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
