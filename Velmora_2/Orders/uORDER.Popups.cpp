// The order tab as host of the shared popup window: the pick lists of the parameter page, the
// journal filters, the detail and payment cards and the task performers.

#include "Velmora_2/Orders/uORDER.h"

#include "Velmora_2/Model/uaTasksHost.h"
#include "Velmora_2/Model/umDMA.h"
#include "Velmora_2/Model/umDMM.h"
#include "Velmora_2/Orders/umCALCULATION.h"
#include "Velmora_2/Shell/ucHtPANELS.h"
#include "Velmora_2/Shell/ucHtTEMPL_ENGINE.h"
#include "Velmora_2/Shell/uPopups.h"

#include "TovrinUtils/Components/kvtControls/kvtDataNavigator.h"
#include "TovrinUtils/Components/kvtControls/kvtDropDownForm.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.Aggregate.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.Holds.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"
#include "TovrinUtils/TovrinUtils.h"

#include "Platform/Html/Html.Element.h"
#include "Platform/Html/Html.Panel.h"
#include "Platform/Threading/Threading.Clock.h"

#include <QPointer>

namespace {

// Opens one shared popup window for the order tab and turns what the user picks there into filter
// changes, new detail rows, payment sums or task performers. DoPopupRequest chooses card, list and
// size, and OpenPopupAt notes the requesting element in FActiveFilterElement before showing the
// window. The later callback brings just a record, so the two Process methods read that field to
// learn what the pick was for. The filter path reloads the journal from its first page. The menu
// path changes local rows first, then recalculates where sums depend on them, and then saves.
const QString kFilterCaption = QStringLiteral("<img src=\"113\"/>&nbsp;");
// Compared exactly with the trimmed author text in AssignTaskPerformer. If the task panel showed
// another placeholder, it would be kept as if it were a name.
const QString kNoPerformers = QStringLiteral("...");
constexpr int kStatusInWork = 7;

Rtl::TDateTime Now() { return Rtl::TDateTime::FromQDateTime(Threading::DefaultClock().Now()); }

// A new row of AList with a temporary id, filled by AFill, announced to nobody.
TkvtDataRecord *AddLocalRow(TkvtDataList *AList, const std::function<void(TkvtDataRecord *)> &AFill)
{
    // Taken before Add, so the insertion and the field writes up to the return all happen under
    // the hold.
    const TkvtEventsHold hold(AList);
    TkvtDataRecord *row = AList->Add();
    row->SetField(QStringLiteral("ID"), TFieldValue(nextTempId()));
    AFill(row);
    // Written after AFill, so a value AFill might put into ADDED is replaced by the current time.
    row->SetField(QStringLiteral("ADDED"), TFieldValue(Now()));
    return row;
}

// The performer rows of a task kind name their task in a field of their own; empty for others.
QString PerformerParentField(int AKind)
{
    // A row of kind 2 for task 128 carries PARENT_ID_COMP = 128. The empty result for other kinds
    // tells the caller to skip the task.
    switch (AKind) {
    case 1: return QStringLiteral("PARENT_ID_PREPR");
    case 2: return QStringLiteral("PARENT_ID_COMP");
    case 3: return QStringLiteral("PARENT_ID_POSTP");
    default: return QString();
    }
}

void SaveAll()
{
    if (DMA)
        DMA->DoSaveAll();
}

} // namespace

void TFrORDER::OpenPopupAt(Html::THtmlPanel *APanel, const Html::THtmlElement &AElement, THtElements AActive,
                           QWidget *ACard, TkvtDataList *AList, int AParam, int AWidth, int AHeight, bool AMultiSelect,
                           bool AFilter)
{
    if (!frmPopups)
        return;
    // Must be set before the window can answer: the callback below passes on a record but not the
    // element it was chosen for.
    FActiveFilterElement = AActive;
    frmPopups->PreparePopup(this, ACard, AList, AParam);
    // The popup window is shared and does not belong to this tab, so it may answer after the tab
    // is gone. The guarded pointer is null by then and the answer is dropped.
    const QPointer<TFrORDER> self(this);
    ShowDropDownAt(
        APanel, AElement, frmPopups, AWidth, AHeight,
        [self, AFilter](TkvtDataRecord *ARecord) {
            if (!self)
                return;
            // AFilter was captured when the popup opened, so the route of the answer is fixed from
            // that moment.
            if (AFilter)
                self->ProcessPopupFilterCallback(ARecord);
            else
                self->ProcessPopupMenuCallback(ARecord);
        },
        AMultiSelect);
}

void TFrORDER::DoPopupRequest(TPopupRequestType ARequestType, const Html::THtmlElement &AElement, TkvtDataRecord *ARecord)
{
    // OpenPopupAt checks this too, but the cards below are read from frmPopups before that call is
    // made.
    if (!frmPopups)
        return;
    using enum THtElements;
    // These requests share the parameter page as anchor and pass false for AFilter, so their
    // answers go to ProcessPopupMenuCallback.
    const auto open = [&](THtElements AActive, QWidget *ACard, TkvtDataList *AList, int AParam, int AWidth, int AHeight,
                          bool AMultiSelect) {
        OpenPopupAt(FpaITEM_PARAMS, AElement, AActive, ACard, AList, AParam, AWidth, AHeight, AMultiSelect, false);
    };
    TkvtDataList *layouts = DMM ? DMM->kvtHB_LAYOUTS : nullptr;
    TkvtDataList *storage = DMM ? DMM->kvtHB_STORAGE : nullptr;
    TkvtDataList *addworks = DMM ? DMM->kvtHB_ADDWORKS : nullptr;
    TkvtDataList *customers = DMM ? DMM->kvtHB_CUSTOMERS : nullptr;
    // Needed by the two prShow requests, which pass it on as the popup's parameter; it is 0 when
    // no record came with the request.
    const int recordID = ARecord ? int(ARecord->GetInt64(QStringLiteral("ID"))) : 0;
    switch (ARequestType) {
    case TPopupRequestType::prAddFormat:
        open(hteADD_FORMAT, frmPopups->crdSIMPLE_LISTBOX, layouts, 0, 250, 400, true);
        break;
    case TPopupRequestType::prAddMaterial:
        open(hteADD_MATERIAL, frmPopups->crdTREE_AND_LISTBOX, storage, 0, 750, 450, true);
        break;
    case TPopupRequestType::prAddPrepress:
        // Prepress and postpress use the same card and the same list. The parameter, 1 here and 2
        // below, tells them apart for the popup, and the active element does so for the callback.
        open(hteAPPEND_PREPRESS, frmPopups->crdTREE_AND_LISTBOX, addworks, 1, 750, 450, true);
        break;
    case TPopupRequestType::prAddPostpress:
        open(hteAPPEND_POSTPRESS, frmPopups->crdTREE_AND_LISTBOX, addworks, 2, 750, 450, true);
        break;
    case TPopupRequestType::prAddContractor:
        // Single choice, because the callback writes the pick into one CONTRACTOR_ID field, where
        // a second pick would replace the first.
        open(hteADD_CONTRACTOR, frmPopups->crdSIMPLE_LISTBOX, customers, 3, 350, 450, false);
        break;
    case TPopupRequestType::prShowPrepress:
        open(hteSHOW_PREPRESS, frmPopups->crdADDWORKS, kvtWO_PROD_COMP_PREPR(), recordID, 750, 305, false);
        break;
    case TPopupRequestType::prShowPostpress:
        open(hteSHOW_POSTPRESS, frmPopups->crdADDWORKS, kvtWO_PROD_COMP_POSTP(), recordID, 750, 305, false);
        break;
    case TPopupRequestType::prChangeIcon:
        open(hteCHANGE_ICON, frmPopups->crdTEMPL_ICONS, kvtWO_PROD(), 0, 505, 605, false);
        break;
    }
}

// The switch pairs the active element with the filter field and the HTML id of its caption, and
// the shared code below stores the pick and rewrites the caption. The period needs no record, so
// its case writes the caption itself.
void TFrORDER::ProcessPopupFilterCallback(TkvtDataRecord *ARecord)
{
    using enum THtElements;
    // Stays null for the period and for unlisted elements. They skip the record block but still
    // reach the refresh and the reload.
    int *field = nullptr;
    const char *id = nullptr;
    switch (FActiveFilterElement) {
    case htecbPERIOD:
        // The popup window has set the period through the host already.
        HtSetInnerHTML(FpafsSEARCH_FILTER, QStringLiteral("htecbPERIOD"),
                       kFilterCaption + Rtl::FormatDateTime(QStringLiteral("dd.mm.yy"), FStartOrdersPeriod) +
                           QStringLiteral(" - ") + Rtl::FormatDateTime(QStringLiteral("dd.mm.yy"), FEndOrdersPeriod),
                       false);
        break;
    case htecbSTATUSES:
        field = &FCurOrderStatusFilterID;
        id = "htecbSTATUSES";
        break;
    case htecbMANAGERS:
        field = &FCurManagerFilterId;
        id = "htecbMANAGERS";
        break;
    case htecbPAY_TYPES:
        field = &FCurPayTypeFilterId;
        id = "htecbPAY_TYPES";
        break;
    case htecbPAY_SIZES:
        field = &FCurPaySizeFilterId;
        id = "htecbPAY_SIZES";
        break;
    case htecbWAREHOUSES:
        field = &FCurWarehouseFilterId;
        id = "htecbWAREHOUSES";
        break;
    case htecbFILTER_TAGS:
        field = &FCurTagsFilterId;
        id = "htecbFILTER_TAGS";
        break;
    default: break;
    }
    if (field) {
        // A list filter needs the chosen row; without one nothing changes.
        if (!ARecord)
            return;
        *field = ARecord->GetInt(QStringLiteral("ID"));
        // Handbook names are data: shown as text, never as markup.
        HtSetInnerHTML(FpafsSEARCH_FILTER, QLatin1String(id),
                       kFilterCaption + HtEscape(ARecord->GetStr(QStringLiteral("NAME"))), false);
    }
    FpafsSEARCH_FILTER->Refresh();
    if (DMA)
        DMA->LoadOrdersPage(FvtaWO_ORDERS, 1, true);
}

// Finishes a pick made on a card or list, chosen by the element that opened the popup. Cases that
// need a record leave without changes or a save when none is given; the detail cards and the
// payment case work from the rows as they stand.
void TFrORDER::ProcessPopupMenuCallback(TkvtDataRecord *ARecord)
{
    using enum THtElements;
    const THtElements element = FActiveFilterElement;
    // The navigator's row wins; the remembered id is the fallback when the navigator has no
    // current row. Both can fail, so callers check for null.
    const auto currentItem = [this]() -> TkvtDataRecord * {
        if (TkvtDataRecord *item = FdnavWO_PROD->CurrentRecord())
            return item;
        return kvtWO_PROD()->FindByField(QStringLiteral("ID"), TFieldValue(FCurItemID));
    };
    const auto currentComp = [this]() -> TkvtDataRecord * {
        if (TkvtDataRecord *comp = FdnavWO_PROD_COMP->CurrentRecord())
            return comp;
        return kvtWO_PROD_COMP()->FindByField(QStringLiteral("ID"), TFieldValue(FCurCompID));
    };
    switch (element) {
    case hteSHOW_ORDER_DETAILS: {
        if (!ARecord)
            return;
        const int type = ARecord->GetInt(QStringLiteral("ORD_DISC_MARKUP_TYPE_ID"));
        const int percent = ARecord->GetInt(QStringLiteral("ORD_DISC_MARKUP_PERCENT"));
        {
            // The inner braces end the hold before the recalculation and the card update, so those
            // run with events on again.
            const TkvtEventsHold hold(kvtWO_PROD());
            for (TkvtDataRecord *item :
                 kvtWO_PROD()->Filter(QStringLiteral("PARENT_ID = %1").arg(ARecord->GetInt64(QStringLiteral("ID"))))) {
                item->SetField(QStringLiteral("DISC_MARKUP_TYPE_ID"), TFieldValue(type));
                item->SetField(QStringLiteral("DISC_MARKUP_PERCENT"), TFieldValue(percent));
            }
        }
        // The order matters: the card shows the recalculated sums and the save writes them.
        RecalcCurrentOrder(true);
        UpdateOrderCard();
        SaveAll();
        break;
    }
    case hteSHOW_ITEM_DETAILS:
    case hteSHOW_COMP_DETAILS:
        RecalcCurrentOrder(true);
        UpdateOrderCard();
        SaveAll();
        // The template is rebuilt on the component that was open, so the user stays where the
        // popup was called.
        if (TkvtDataRecord *item = FdnavWO_PROD->CurrentRecord(); item && FFTemplateEngine)
            FFTemplateEngine->BuildTemplate(item, FCurCompID);
        break;
    case hteSET_TASK_PERFORMER:
        if (!ARecord)
            return;
        // The record names just the performer; the tasks are those checked in the task panel. One
        // save then covers the rows added for them.
        AssignTaskPerformer(ARecord->GetInt64(QStringLiteral("ID")), ARecord->GetStr(QStringLiteral("NAME")));
        SaveAll();
        break;
    case hteSHOW_PREPRESS:
    case hteSHOW_POSTPRESS:
        RecalcCurrentOrder(true);
        RebuildItemParams();
        UpdateOrderCard();
        SaveAll();
        break;
    case hteADD_FORMAT:
    case hteADD_MATERIAL: {
        if (!ARecord)
            return;
        if (isOrderBlocked())
            return ShowBlockedToast();
        // A format goes to the current item, a material to the current component; each only once.
        const bool format = element == hteADD_FORMAT;
        TkvtDataRecord *parent = format ? currentItem() : currentComp();
        if (!parent)
            return;
        TkvtDataList *rows = format ? kvtWO_PROD_FORM() : kvtWO_PROD_COMP_MAT();
        const QString field = format ? QStringLiteral("FORMAT_ID") : QStringLiteral("MATERIAL_ID");
        const qint64 parentID = parent->GetInt64(QStringLiteral("ID"));
        const qint64 chosen = ARecord->GetInt64(QStringLiteral("ID"));
        // With parent 40 and format 7 the filter reads PARENT_ID = 40 AND FORMAT_ID = 7. A hit
        // ends the case with no new row, save or rebuild.
        if (!rows->Filter(QStringLiteral("PARENT_ID = %1 AND %2 = %3").arg(parentID).arg(field).arg(chosen)).empty())
            return;
        AddLocalRow(rows, [&](TkvtDataRecord *ARow) {
            ARow->SetField(QStringLiteral("PARENT_ID"), TFieldValue(parentID));
            ARow->SetField(field, TFieldValue(chosen));
            if (!format)
                ARow->SetField(QStringLiteral("SOURCE_ID"), TFieldValue(-1));
        });
        SaveAll();
        RebuildItemParams();
        break;
    }
    case hteADD_CONTRACTOR: {
        TkvtDataRecord *comp = currentComp();
        if (!ARecord || !comp)
            return;
        // A component holds one contractor, so the new choice replaces the former one.
        comp->SetField(QStringLiteral("CONTRACTOR_ID"), ARecord->GetField(QStringLiteral("ID")));
        SaveAll();
        RebuildItemParams();
        break;
    }
    case hteAPPEND_PREPRESS:
    case hteAPPEND_POSTPRESS: {
        if (!ARecord)
            return;
        if (isOrderBlocked())
            return ShowBlockedToast();
        TkvtDataRecord *comp = currentComp();
        if (!comp)
            return;
        const qint64 compID = comp->GetInt64(QStringLiteral("ID"));
        // The same work may be added more than once.
        AddLocalRow(element == hteAPPEND_PREPRESS ? kvtWO_PROD_COMP_PREPR() : kvtWO_PROD_COMP_POSTP(),
                    [&](TkvtDataRecord *ARow) {
                        ARow->SetField(QStringLiteral("PARENT_ID"), TFieldValue(compID));
                        ARow->SetField(QStringLiteral("ADDWORK_ID"), ARecord->GetField(QStringLiteral("ID")));
                        ARow->SetField(QStringLiteral("SOURCE_ID"), TFieldValue(-1));
                        ARow->SetField(QStringLiteral("COMMENT"), ARecord->GetField(QStringLiteral("COMMENT")));
                        ARow->SetField(QStringLiteral("NUMBER_PER_ITEM"), TFieldValue(1));
                        ARow->SetField(QStringLiteral("ARBITRARY_NUMBER"), TFieldValue(1));
                        ARow->SetField(QStringLiteral("EYELETS_DIST"), TFieldValue(0));
                    });
        // Recalculated before the save starts, so that the sums already include the added work.
        RecalcCurrentOrder(true);
        // The save reports back later, and the tab may have been closed by then. The busy level is
        // returned even so, as that belongs to DMA and not to the tab.
        const QPointer<TFrORDER> self(this);
        SaveWO_Start([self](bool ASuccess, const QString &) {
            // The busy level the save holds for its completion is given back first.
            if (DMA)
                DMA->EndBusy();
            // After a failed save the parameter page is left as it was.
            if (self && ASuccess)
                self->RebuildItemParams();
        });
        break;
    }
    case hteEDIT_PAYMENT: TakeOrderPayments(); break;
    default:
        // The icon choice is applied by the popup window itself.
        break;
    }
}

// Adds up the payment rows of the open order: rows of 300 and 200 give 500. RepaintPayments uses
// the same sum, so local edits and remote changes lead to the same figure.
double TFrORDER::PaidByPayments() const
{
    return GetDataListAggregate(kvtWO_PAYMENTS())
        ->SumWhere(QStringLiteral("PAYMENT_SUM"), QStringLiteral("PARENT_ID = %1").arg(FCurOrderID));
}

// Brings the order's paid and balance sums in line with its payment rows after the payment card
// was used. The fields are set as ordinary edits and then saved, whereas RepaintPayments writes
// the same two silently because there the change came from elsewhere.
void TFrORDER::TakeOrderPayments()
{
    TkvtDataRecord *order = kvtWO_ORDERS()->FindByField(QStringLiteral("ID"), TFieldValue(FCurOrderID));
    if (!order)
        return;
    // Summed anew from the rows instead of adding to the stored value, so repeated calls do not
    // count a payment twice. With a retail sum of 1000 and 1200 paid, the balance becomes -200.
    const double paid = PaidByPayments();
    order->SetField(QStringLiteral("PAYMENT_SUM"), TFieldValue(paid));
    // An overpayment leaves a negative balance.
    order->SetField(QStringLiteral("BALANCE_SUM"), TFieldValue(order->GetFloat(QStringLiteral("RETAIL_SUM")) - paid));
    if (order->GetInt(QStringLiteral("STATUS_ID")) == kStatusInWork && paid > 0 && gTasksRegistry.Manager)
        gTasksRegistry.Manager->ExtendTasksAfterPayment();
    SaveAll();
}

// Adds the performer to the checked tasks of the panel: a row in the shared performer list and the
// name in the task's author text. A task that does not qualify is skipped and the others still go
// on. Saving is left to the caller.
void TFrORDER::AssignTaskPerformer(qint64 APerformerID, const QString &APerformerName)
{
    TkvtDataList *performers = DMM ? DMM->kvtWO_PROD_COMP_PERFO : nullptr;
    if (!performers)
        return;
    for (const Html::THtmlElement &task : FpaTASKS->SelectAll(QStringLiteral(".content.checked"))) {
        // The element id is a five-character prefix followed by the task id, so what follows the
        // prefix, such as 128, is the number. The kind is the single sixth character of the type
        // attribute.
        const QString taskText = task.Id().mid(5);
        const QString kindText = task.Attribute(QStringLiteral("type")).mid(5, 1);
        Html::THtmlElement author = FpaTASKS->ElementById(QStringLiteral("author_") + taskText);
        // Checked before the conversions, because toInt and toLongLong return 0 for text that is
        // no number, and a row could then be tied to task 0.
        if (!author || !TovrinUtils::IsIntegerText(taskText) || !TovrinUtils::IsIntegerText(kindText))
            continue;
        const int kind = kindText.toInt();
        const qint64 taskID = taskText.toLongLong();
        const QString parentField = PerformerParentField(kind);
        // Kinds other than 1, 2 and 3 have no parent field, so no row could name their task.
        if (parentField.isEmpty())
            continue;
        // Named already when a row of this performer on this task exists; the names' text would
        // take "Иван" for named in "Иванов".
        const bool named = !performers
                                ->Filter(QStringLiteral("%1 = %2 AND TABLE_ID = %3 AND PERFORMER_ID = %4")
                                             .arg(parentField)
                                             .arg(taskID)
                                             .arg(kind)
                                             .arg(APerformerID))
                                .empty();
        // Skips the text as well as the row, so a repeated choice does not list the name twice.
        if (named)
            continue;
        TkvtDataRecord *row = performers->Add();
        row->SetField(QStringLiteral("ID"), TFieldValue(nextTempId()));
        row->SetField(QStringLiteral("TABLE_ID"), TFieldValue(kind));
        row->SetField(QStringLiteral("PERFORMER_ID"), TFieldValue(APerformerID));
        row->SetField(QStringLiteral("ADDED"), TFieldValue(Now()));
        row->SetField(parentField, TFieldValue(taskID));
        // The first performer A replaces the placeholder and gives "A"; a second one, B, gives "A,
        // B".
        const QString old = author.Text().trimmed();
        author.SetInnerText(old == kNoPerformers ? APerformerName : old + QStringLiteral(", ") + APerformerName);
    }
    // Repainted once after the loop, however many tasks were changed.
    FpaTASKS->Refresh();
    if (gTasksRegistry.Manager)
        gTasksRegistry.Manager->PerformersListRefresh();
}
