#include "Velmora_2/Orders/uORDER.h"

#include "Velmora_2/Model/umDMM.h"

#include "TovrinUtils/Components/kvtControls/kvtDataNavigator.h"
#include "TovrinUtils/Components/kvtControls/kvtLookupComboBox.h"
#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

namespace {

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
    if (!DMM)
        return;
    const QString live = QStringLiteral("DELETED=FALSE");
    BindLookup(FcbbOUR_COMPANY, DMM->kvtHB_OUR_COMPANIES, "NAME", live);
    BindLookup(FcbbCUSTOMER, DMM->kvtHB_CUSTOMERS, "ORG_SHORT_NAME", live);
    BindLookup(FcbbCONTACT, DMM->kvtHB_CONTACTS, "FULLNAME", live);
    BindLookup(FcbbDELIVERY_TYPE, DMM->kvtHB_DELIVERY, "NAME", QString());
    BindLookup(FcbbPAYMENT_TYPE, DMM->kvtHB_PAYMENT_TYPES, "NAME", QStringLiteral("ID>=0"));
}

void TFrORDER::BindOrderGrid()
{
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
    if (tree->Columns().Count() == 0)
        tree->AddColumn(QStringLiteral("FO_NAME"), QStringLiteral("FO_NAME"), QStringLiteral("ID"), 140);
    if (tree->DataList() != kvtVIRT_PRODUCTION())
        tree->SetDataList(kvtVIRT_PRODUCTION());
    tree->ReloadFromList();
    tree->SelectFirstDataRecord();
}

void TFrORDER::BindItemComment()
{
    FdnavWO_PROD->Bindings().Clear();
    FdnavWO_PROD->AddBinding(FedtCOMMENT, QStringLiteral("COMMENT"));
    if (FdnavWO_PROD->DataList() != kvtWO_PROD())
        FdnavWO_PROD->SetDataList(kvtWO_PROD());
}

void TFrORDER::SetupDropDownBindings()
{
    BindOrderGrid();
    FvtaWO_ORDERS->SyncBindingsFromSmartPanel();
    BindItemComment();
    if (FFWarmingUp)
        return;
    FvtaWO_ORDERS->RefreshBindings();
    FdnavWO_PROD->RefreshBindings();
    if (FdnavWO_PROD_COMP->DataList() != kvtWO_PROD_COMP())
        FdnavWO_PROD_COMP->SetDataList(kvtWO_PROD_COMP());
    if (FdnavWO_PROD_COMP_PREPR->DataList() != kvtWO_PROD_COMP_PREPR())
        FdnavWO_PROD_COMP_PREPR->SetDataList(kvtWO_PROD_COMP_PREPR());
    if (FdnavWO_PROD_COMP_POSTP->DataList() != kvtWO_PROD_COMP_POSTP())
        FdnavWO_PROD_COMP_POSTP->SetDataList(kvtWO_PROD_COMP_POSTP());
}
