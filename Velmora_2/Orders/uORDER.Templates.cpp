// The production templates the order tab offers: the base templates' filter and buttons, and the
// firm-template tree built from the template folders.

#include "Velmora_2/Orders/uORDER.h"

#include "Velmora_2/Model/umDMM.h"
#include "Velmora_2/Shell/ucHtPANELS.h"

#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.Filter.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/Html/Html.Panel.h"

#include <QSet>

namespace {

const QString kFoName = QStringLiteral("FO_NAME");

// The picture of a template button: ICON_ID is the number of a picture, anything else has none.
QString TemplateIcon(const TkvtDataRecord *ATemplate)
{
    const TFieldValue icon = ATemplate->GetField(QStringLiteral("ICON_ID"));
    if (icon.IsNull())
        return {};
    bool ok = false;
    const qint64 id = icon.AsString().trimmed().toLongLong(&ok);
    return ok ? QStringLiteral("<img src=\"%1\"/>").arg(id) : QString();
}

} // namespace

QString TFrORDER::BaseTemplatesFilter() const
{
    const QString base = QStringLiteral("TYPE_ID = 1 AND DELETED = FALSE");
    QString filter;
    if (FFSelectionTopicID < 0)
        filter = base;
    else if (FFSelectionModeID == 1)
        filter = base + QStringLiteral(" AND TABLE_ID = 3 AND EXTERNAL_PAR_ID=%1").arg(FFSelectionTopicID);
    else if (FFSelectionModeID == 3)
        filter = base + QStringLiteral(" AND PARENT_ID=%1").arg(FFSelectionTopicID);
    const QString search = FedtSEARCH_SELECTION->Text();
    // A name searched for is found among the firm's own templates too, whichever selection is shown.
    if (!search.isEmpty() && !filter.isEmpty())
        filter = QStringLiteral("((%1) OR (TYPE_ID = 2 AND DELETED = FALSE)) AND NAME CONTAINS %2")
                     .arg(filter, QuoteFilterValue(search));
    return filter;
}

void TFrORDER::FillBaseTemplates(Html::THtmlPanel *APanel)
{
    if (!APanel)
        return;
    QString html;
    APanel->BeginUpdate();
    if (DMM) {
        for (const TkvtDataRecord *tmpl : DMM->kvtHB_PRODUCTION->Filter(BaseTemplatesFilter()))
            html += QStringLiteral("<div class=\"btn_mode\" id=\"hteNEW_OR_ITEM_%1\"><span style=\"z-index: 10\">%2</span>"
                                   "<br>%3</div>\r\n")
                        .arg(QString::number(tmpl->GetInt64(fID)), HtEscape(tmpl->GetField(fNAME).AsString()),
                             TemplateIcon(tmpl));
    }
    APanel->SetHtml(html);
    APanel->SetSearchHighlight(FedtSEARCH_SELECTION->Text());
    APanel->EndUpdate();
    APanel->update();
}

void TFrORDER::TemplatesChanged()
{
    if (!FDataLoaded())
        return;
    // The firm's tree keeps its focused template where it still exists.
    const qint64 focused = FvtaFIRM_SELECTION->GetRecordKey(FvtaFIRM_SELECTION->CurrentRecord());
    BuildFirmTemplateTree();
    FvtaFIRM_SELECTION->ReloadFromList();
    if (focused != 0)
        FvtaFIRM_SELECTION->SelectByID(focused);
    // The buttons follow the selection shown; the other one is filled when it is chosen.
    if (FFSelectionModeID == 3)
        FillBaseTemplates(FpaBASE_TEMPLATES);
    else if (FFSelectionModeID == 1)
        FillBaseTemplates(FpaFAST_BASE_TEMPLATES);
}

void TFrORDER::BuildFirmTemplateTree()
{
    TkvtDataList *tree = kvtVIRT_PRODUCTION();
    tree->Clear();
    if (!DMM)
        return;
    QSet<qint64> usedFolders;
    for (const TkvtDataRecord *tmpl : DMM->kvtHB_PRODUCTION->GetAll())
        usedFolders.insert(tmpl->GetInt64(fPARENT_ID));
    tree->BeginBatchInsert();
    const auto add = [tree](qint64 AID, qint64 AParentID, const QString &AName) {
        TkvtDataRecord *row = tree->AddFast();
        row->LoadField(fID, TFieldValue(AID));
        row->LoadField(fPARENT_ID, TFieldValue(AParentID));
        row->LoadField(kFoName, TFieldValue(AName));
    };
    for (const TkvtDataRecord *folder :
         DMM->kvtHB_PRODUCTION_FO->FilterAndSort(QStringLiteral("DELETED = FALSE AND ID>0 AND TYPE_ID = 2"), fNAME)) {
        const qint64 id = folder->GetInt64(fID);
        if (usedFolders.contains(id))
            add(id + kFolderIDOffset, 0, folder->GetField(fNAME).AsString());
    }
    for (const TkvtDataRecord *tmpl : DMM->kvtHB_PRODUCTION->FilterAndSort(QString(), fNAME))
        add(tmpl->GetInt64(fID), tmpl->GetInt64(fPARENT_ID) + kFolderIDOffset, tmpl->GetField(fNAME).AsString());
    tree->EndBatchInsert();
}
