// Changes that other users and other tabs save reach an order tab over the entity bus: it copies
// them into its own lists when that is safe, remembers the rest by table and id to read again
// later, and repaints each changed table once, at the end of the polling cycle or when shown.

#include "Velmora_2/Orders/uORDER.h"

#include "Velmora_2/Model/uaSectionsServices.h"
#include "Velmora_2/Model/uaTasksHost.h"
#include "Velmora_2/Model/uaWOTables.h"
#include "Velmora_2/Model/umDMA.Reply.h"
#include "Velmora_2/Model/umDMA.h"
#include "Velmora_2/Model/umDMM.h"
#include "Velmora_2/Orders/uORDERS.h"
#include "Velmora_2/Orders/umCALCULATION.h"
#include "Velmora_2/Shell/ucHtTEMPL_ENGINE.h"

#include "TovrinUtils/Components/kvtClient/kvtClient.Rest.h"
#include "TovrinUtils/Components/kvtControls/kvtDataNavigator.h"
#include "TovrinUtils/Components/kvtControls/kvtToast.h"
#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.EntityBus.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.Holds.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include <QStackedWidget>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// Ids per re-read statement: below the database's limit of an IN list.
constexpr int kRereadChunk = 1000;
// Orphan rows kept at most: most belong to orders the tab never shows.
constexpr int kOrphanLimit = 20000;

bool IsEdited(const TkvtDataList *AList, const TkvtDataRecord *ARecord)
{
    const TRecordStatus status = AList->GetRecordStatus(ARecord->RecNo());
    return status == TRecordStatus::rsInserted || status == TRecordStatus::rsModified;
}

} // namespace

void TFrORDER::SubscribeEntityBus()
{
    if (DMM && DMM->EntityBus())
        DMM->EntityBus()->Subscribe(TkvtEntityChangeHandler(this, &TFrORDER::HandleEntityChanged));
}

void TFrORDER::UnsubscribeEntityBus()
{
    if (DMM && DMM->EntityBus())
        DMM->EntityBus()->Unsubscribe(TkvtEntityChangeHandler(this, &TFrORDER::HandleEntityChanged));
}

TkvtDataList *TFrORDER::ListOfTable(const QString &ATableName) const
{
    for (TkvtDataList *list : FLists)
        if (list->TableName() == ATableName)
            return list;
    return nullptr;
}

TkvtDataList *TFrORDER::ParentListOf(const TkvtDataList *AList) const
{
    for (int i = 0; i < kWOTableCount; ++i)
        if (FLists[i] == AList)
            return kWOTables[i].Parent < 0 ? nullptr : FLists[kWOTables[i].Parent];
    return nullptr;
}

bool TFrORDER::MatchesJournalFilter(const TkvtDataRecord *AOrder) const
{
    const int status = AOrder->GetInt(QStringLiteral("STATUS_ID"));
    if (FCurOrderStatusFilterID == -2 ? status < 2 || status > 4
        : FCurOrderStatusFilterID == -1 ? status < 5 || status > 10
                                        : status != FCurOrderStatusFilterID)
        return false;
    const TFieldValue added = AOrder->GetField(QStringLiteral("ADDED"));
    if (!added.IsNull()) {
        const double day = std::floor(added.AsDateTime().Value());
        if (day < std::floor(FStartOrdersPeriod.Value()) || day > std::floor(FEndOrdersPeriod.Value()))
            return false;
    }
    const auto holds = [AOrder](int AFilter, const char *AField) {
        const TFieldValue value = AOrder->GetField(QLatin1String(AField));
        return AFilter == -2 || (value.IsNull() ? -1 : value.AsInt64()) == AFilter;
    };
    return holds(FCurManagerFilterId, "MANAGER_ID") && holds(FCurWarehouseFilterId, "STORAGE_ID");
}

void TFrORDER::HandleEntityChanged(const TkvtEntityChangeInfo &AInfo)
{
    if (AInfo.SourceOwner == this || !AInfo.TableName.startsWith(u"WO_"))
        return;
    TkvtDataList *list = ListOfTable(AInfo.TableName);
    if (!list)
        return;
    if (FFSaveInProgress || list->HasChanges()) {
        // Read again once the save has ended or the row is clean.
        AddDirtyTable(AInfo.TableName);
        FSkippedChanges[AInfo.TableName].insert(AInfo.RecordID);
        return;
    }
    const TkvtDataRecord *source =
        AInfo.SourceDataList ? AInfo.SourceDataList->FindByField(QStringLiteral("ID"), AInfo.RecordID) : nullptr;
    HoldUntilChangesPublished(list);
    if (CopyChange(list, AInfo, source) == TCopyResult::crCopied)
        AddDirtyTable(AInfo.TableName);
    // This change is newer than a skipped one of the row.
    if (const auto due = FSkippedChanges.find(AInfo.TableName); due != FSkippedChanges.end()) {
        due->remove(AInfo.RecordID);
        if (due->isEmpty())
            FSkippedChanges.erase(due);
    }
}

void TFrORDER::HoldUntilChangesPublished(TkvtDataList *AList)
{
    // The grids and navigators over the list sort and filter it anew at each notification: a
    // thousand new rows would cost a thousand sorts.
    if (!DMA || !DMA->PublishingChanges() || AList->EventsSuspended())
        return;
    AList->SuspendEvents();
    if (FHeldForPublishing.empty())
        DMA->AfterPublishedChanges([self = QPointer<TFrORDER>(this)] {
            if (!self)
                return;
            for (TkvtDataList *list : std::exchange(self->FHeldForPublishing, {}))
                list->ResumeEvents();
        });
    FHeldForPublishing.push_back(AList);
}

TFrORDER::TCopyResult TFrORDER::CopyChange(TkvtDataList *AList, const TkvtEntityChangeInfo &AInfo,
                                           const TkvtDataRecord *ASource)
{
    const bool orders = AList == kvtWO_ORDERS();
    TkvtDataRecord *local = AList->FindByField(QStringLiteral("ID"), AInfo.RecordID);
    const auto copyFields = [ASource, orders](TkvtDataRecord *ATarget) {
        for (const QString &field : ASource->GetFieldNames()) {
            // The computed texts of an order are the tab's own.
            if (orders && (field.compare(u"ORDER_SHORT", Qt::CaseInsensitive) == 0 ||
                           field.compare(u"ORDER_CONTENT", Qt::CaseInsensitive) == 0))
                continue;
            ATarget->SetFieldSilent(field, ASource->GetField(field));
        }
    };
    switch (AInfo.Action) {
    case TkvtChangeAction::caInsert: {
        if (local || !ASource)
            return TCopyResult::crIgnored;
        if (orders && !MatchesJournalFilter(ASource))
            return TCopyResult::crIgnored;
        // A detail row only under a parent this tab holds: the rest belongs to orders it does not show.
        if (const TkvtDataList *parents = ParentListOf(AList)) {
            const qint64 parent = ASource->GetInt64(QStringLiteral("PARENT_ID"));
            if (!parents->FindByField(QStringLiteral("ID"), parent)) {
                // Its parent may come later (an order and its items saved in one go); until then
                // the row is remembered, not lost.
                if (parent > 0) {
                    if (FOrphanCount >= kOrphanLimit) {
                        FOrphanRows.clear();
                        FOrphanCount = 0;
                    }
                    if (!FOrphanRows[AList->TableName()][parent].contains(AInfo.RecordID)) {
                        FOrphanRows[AList->TableName()][parent].insert(AInfo.RecordID);
                        ++FOrphanCount;
                    }
                }
                return TCopyResult::crIgnored;
            }
        }
        {
            const TkvtSilentWrite silent(AList);
            copyFields(AList->Add());
        }
        ReleaseOrphansOf(AList, AInfo.RecordID);
        return TCopyResult::crCopied;
    }
    case TkvtChangeAction::caUpdate: {
        if (!local)
            return TCopyResult::crIgnored;
        if (IsEdited(AList, local))
            return TCopyResult::crDue;
        if (!ASource)
            return TCopyResult::crIgnored;
        const TkvtSilentWrite silent(AList);
        if (orders && !MatchesJournalFilter(ASource)) {
            AList->Delete(local->RecNo());
            return TCopyResult::crCopied;
        }
        local->BeginUpdate();
        copyFields(local);
        local->EndUpdate();
        return TCopyResult::crCopied;
    }
    case TkvtChangeAction::caDelete: {
        if (!local)
            return TCopyResult::crIgnored;
        if (IsEdited(AList, local))
            return TCopyResult::crDue;
        const TkvtSilentWrite silent(AList);
        AList->Delete(local->RecNo());
        return TCopyResult::crCopied;
    }
    }
    return TCopyResult::crIgnored;
}

void TFrORDER::RereadSkippedChanges()
{
    if (FFSaveInProgress || FSkippedChanges.isEmpty() || !DMA || !DMA->FRestClient())
        return;
    const QStringList tables = FSkippedChanges.keys();
    for (const QString &table : tables) {
        TkvtDataList *list = ListOfTable(table);
        if (!list || FRereadsRunning.contains(table))
            continue;
        // Rows the user edits stay due until they are clean.
        QList<qint64> ids;
        for (const qint64 id : FSkippedChanges.value(table)) {
            const TkvtDataRecord *local = list->FindByField(QStringLiteral("ID"), id);
            if (!local || !IsEdited(list, local))
                ids << id;
        }
        if (ids.isEmpty())
            continue;
        std::sort(ids.begin(), ids.end());
        FRereadsRunning.insert(table);
        const QPointer<TFrORDER> self(this);
        const int chunks = int((ids.size() + kRereadChunk - 1) / kRereadChunk);
        auto remaining = std::make_shared<int>(chunks);
        for (int chunk = 0; chunk < chunks; ++chunk) {
            const QList<qint64> part = ids.mid(qsizetype(chunk) * kRereadChunk, kRereadChunk);
            QStringList numbers;
            for (const qint64 id : part)
                numbers << QString::number(id);
            // The table name is one of the ten and the ids are numbers: nothing from outside.
            DMA->FRestClient()->ExecuteSQLAsync(
                QStringLiteral("SELECT * FROM %1 WHERE ID IN (%2)").arg(table, numbers.join(u',')),
                [self, table, part, remaining](const Json::Value *AReply, const QString &AError) {
                    if (!self)
                        return;
                    if (--*remaining == 0)
                        self->FRereadsRunning.remove(table);
                    // A failed read keeps the rows due for the next chance.
                    if (DMAReply::Succeeded(AReply, AError))
                        self->ApplyRereadRows(table, part, DMAReply::DataArray(AReply));
                });
        }
    }
}

void TFrORDER::ApplyRereadRows(const QString &ATableName, const QList<qint64> &AIDs, const Json::Value *ARows)
{
    TkvtDataList *list = ListOfTable(ATableName);
    if (!list || !ARows)
        return;
    if (FFSaveInProgress) {
        // A save began meanwhile; its end reads them again.
        return;
    }
    TkvtDataList rows;
    rows.CopySchemaFrom(list);
    rows.LoadFromJSONArray(ARows);
    QSet<qint64> &due = FSkippedChanges[ATableName];
    for (const qint64 id : AIDs) {
        if (!due.contains(id))
            continue;
        const TkvtDataRecord *source = rows.FindByField(QStringLiteral("ID"), id);
        const TkvtDataRecord *local = list->FindByField(QStringLiteral("ID"), id);
        TkvtEntityChangeInfo info;
        info.TableName = ATableName;
        info.RecordID = id;
        info.Action = !source ? TkvtChangeAction::caDelete : local ? TkvtChangeAction::caUpdate : TkvtChangeAction::caInsert;
        info.SourceDataList = &rows;
        const TCopyResult result = CopyChange(list, info, source);
        if (result == TCopyResult::crDue)
            continue;
        due.remove(id);
        if (result == TCopyResult::crCopied)
            AddDirtyTable(ATableName);
    }
    if (due.isEmpty())
        FSkippedChanges.remove(ATableName);
    // Rows released by what came now are read at once, and the tab on screen shows them.
    RereadSkippedChanges();
    if (!FFDirtyTables.isEmpty() && gOrders.FrORDERS && gOrders.FrORDERS->GetCurrentFrame() == static_cast<IFrORDER *>(this))
        FlushDirtyTables();
}

void TFrORDER::ReleaseOrphansOf(const TkvtDataList *AParentList, qint64 AParentID)
{
    if (FOrphanRows.isEmpty())
        return;
    for (TkvtDataList *list : FLists) {
        if (ParentListOf(list) != AParentList)
            continue;
        const QString table = list->TableName();
        const auto byTable = FOrphanRows.find(table);
        if (byTable == FOrphanRows.end())
            continue;
        const auto rows = byTable->find(AParentID);
        if (rows == byTable->end())
            continue;
        FSkippedChanges[table] += *rows;
        FOrphanCount -= int(rows->size());
        byTable->erase(rows);
        if (byTable->isEmpty())
            FOrphanRows.erase(byTable);
        AddDirtyTable(table);
    }
}

void TFrORDER::FlushDirtyTables()
{
    if (!FFDirtyTables.isEmpty())
        ApplyPendingRefresh();
}

void TFrORDER::ApplyPendingRefresh()
{
    RereadSkippedChanges();
    if (FFDirtyTables.isEmpty())
        return;
    const QStringList tables = FFDirtyTables;
    struct TEmpty {
        QStringList &Tables;
        ~TEmpty() { Tables.clear(); }
    } empty{FFDirtyTables};
    const auto has = [&tables](const char *ATable) { return tables.contains(QLatin1String(ATable)); };
    const auto openOrder = [this] {
        const TkvtDataRecord *order = GetCurrentOrderRecord();
        return FCurOrderID > 0 && order && order->GetInt64(QStringLiteral("ID")) == FCurOrderID;
    };
    TkvtDataRecord *item = kvtWO_PROD()->FindByField(QStringLiteral("ID"), FCurItemID);
    const auto rebuildItem = [this, &item](bool APreferEngine) {
        if (FNavLevel != 2 || !item || !FFTemplateEngine)
            return;
        const qint64 engineComp = FFTemplateEngine->CurrentCompID();
        FFTemplateEngine->BuildTemplate(item, APreferEngine && engineComp != 0 ? engineComp : FCurCompID);
        FCurCompID = FFTemplateEngine->CurrentCompID();
    };
    // The process-wide tasks manager serves the order tabs whether or not a tasks section exists.
    ITasksManager *tasks = gTasksRegistry.Manager;

    if (has("WO_ORDERS")) {
        FvtaWO_ORDERS->RefreshAfterExternalChange();
        if (openOrder() && FNavLevel >= -1 && FNavLevel <= 2)
            UpdateOrderCard();
        if (openOrder() && FNavLevel == 2)
            UpdateItemCard();
    }
    if (FNavLevel == 2 && FCurItemID != 0 && !item)
        CloseGoneItemPage();
    if (has("WO_PRODUCTION")) {
        if (FNavLevel == 0)
            FvtaWO_ORDERS->RefreshAfterExternalChange();
        else if (FNavLevel == 2 && item) {
            rebuildItem(false);
            FFTemplateEngine->QueueApplyGroupValues(FCurCompID);
        }
        // The order card lists the open order's items with their costs: beside the journal, in
        // the order, and behind the item's page, which goes back to it.
        if (FNavLevel == 1 || ((FNavLevel == 0 || FNavLevel == 2) && openOrder()))
            UpdateOrderItemsAndCard();
    }
    if (has("WO_PRODUCTION_COMP") || has("WO_PRODUCTION_COMP_PREPR") || has("WO_PRODUCTION_COMP_POSTP") ||
        has("WO_PRODUCTION_COMP_MAT")) {
        rebuildItem(true);
        if (tasks)
            tasks->UpdateTasks(QStringLiteral("PARENT_ID = ") + QString::number(FCurOrderID));
    }
    if (has("WO_MESSAGES") && FNavLevel == 1 && FItemCards->currentWidget() == Fcrd_2_OPERATIONS &&
        GetCurrentOrderRecord() && tasks)
        tasks->UpdateTasksChat();
    if (has("WO_PAYMENTS") && FCurOrderID > 0 && GetCurrentOrderRecord())
        RepaintPayments();
    if (has("WO_ORDERS") || has("WO_PRODUCTION"))
        MendOpenOrderTotals();
}

void TFrORDER::CloseGoneItemPage()
{
    // Nothing on the page may write to rows any longer: the order's item list takes its place.
    FNavLevel = 1;
    FCurItemID = 0;
    FCurCompID = 0;
    if (FFTemplateEngine)
        FFTemplateEngine->BuildTemplate(nullptr, 0);
    if (auto *workspace = dynamic_cast<TFrORDERS *>(gOrders.FrORDERS);
        workspace && workspace->GetCurrentFrame() == static_cast<IFrORDER *>(this))
        workspace->DoSetCurrentTabInfo(1);
    UpdateOrderItemsAndCard();
    ShowToastTitled(QStringLiteral("Изделие удалено"),
                    QStringLiteral("Изделие, открытое для изменения, удалил другой пользователь."), TkvtToastType::ttInfo);
}

void TFrORDER::MendOpenOrderTotals()
{
    // Two people who change the items of one order at once each save the totals of the items
    // they saw; whoever learns of the other's change puts the totals right.
    if (FNavLevel < 1 || FCurOrderID <= 0 || SaveRunning() || HasWOChanges())
        return;
    if (!CalcOrderTotalsWhenStale(this))
        return;
    if (TkvtDataRecord *order = kvtWO_ORDERS()->FindByField(QStringLiteral("ID"), FCurOrderID))
        FvtaWO_ORDERS->InvalidateRecord(order);
    UpdateOrderCard();
    SaveWO_Start({});
}

void TFrORDER::RepaintPayments()
{
    TkvtDataRecord *order = kvtWO_ORDERS()->FindByField(QStringLiteral("ID"), FCurOrderID);
    if (!order)
        return;
    const double paid = PaidByPayments();
    {
        // The sums follow the server's payments: no change of this tab. The balance goes below
        // zero on an overpaid order.
        const TkvtSilentWrite silent(kvtWO_ORDERS());
        order->SetFieldSilent(QStringLiteral("PAYMENT_SUM"), TFieldValue(paid));
        order->SetFieldSilent(QStringLiteral("BALANCE_SUM"),
                              TFieldValue(order->GetFloat(QStringLiteral("RETAIL_SUM")) - paid));
    }
    FvtaWO_ORDERS->InvalidateRecord(order);
    UpdateOrderCard();
}
