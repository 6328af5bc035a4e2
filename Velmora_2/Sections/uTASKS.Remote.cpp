// Changes other users save reach the tasks section over the entity bus while it is on screen:
// chat messages are copied into its lists at once, anything else reloads the task list at the
// end of the polling cycle.

#include "Velmora_2/Sections/uTASKS.h"

#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.EntityBus.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.Holds.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/TreeGrid/TreeGrid.h"

#include <algorithm>

// FDirtyTables stays sorted, in upper case and free of duplicates; the binary search relies on
// that order.
void TFrTASKS::AddDirtyTable(const QString &ATableName)
{
    const QString name = ATableName.toUpper();
    const auto at = std::lower_bound(FDirtyTables.begin(), FDirtyTables.end(), name);
    if (at == FDirtyTables.end() || *at != name)
        FDirtyTables.insert(at, name);
}

void TFrTASKS::HandleEntityChanged(const TkvtEntityChangeInfo &AInfo)
{
    // Changes this frame made itself are skipped, as are those arriving while another section is
    // current.
    if (AInfo.SourceOwner == this || gPrimary.P != kSectionTasks || !AInfo.TableName.startsWith(u"WO_", Qt::CaseInsensitive))
        return;
    AddDirtyTable(AInfo.TableName);
    // The table is already marked dirty, so the end of the save flushes it. Nothing is copied into
    // the lists while their batch is away.
    if (FSaveInProgress) {
        FNeedReloadTasks = true;
        return;
    }
    const QString table = AInfo.TableName.toUpper();
    if (table == QLatin1String("WO_MESSAGES")) {
        CopyMessage(AInfo);
        return;
    }
    bool listed = table == QLatin1String("WO_PRODUCTION_COMP_PERFO");
    for (int i = 0; i < kListCount && !listed; ++i)
        listed = table == QLatin1String(kWOTables[i].TableName);
    if (listed)
        FNeedReloadTasks = true;
}

void TFrTASKS::CopyMessage(const TkvtEntityChangeInfo &AInfo)
{
    TkvtDataList *messages = kvtWO_MESSAGES();
    // A null source list leaves no record to copy from, so inserts and updates then return without
    // effect; a delete needs just the local row.
    const TkvtDataRecord *source =
        AInfo.SourceDataList ? AInfo.SourceDataList->FindByField(QStringLiteral("ID"), AInfo.RecordID) : nullptr;
    TkvtDataRecord *local = messages->FieldCount() > 0 ? messages->FindByField(QStringLiteral("ID"), AInfo.RecordID) : nullptr;
    const TkvtSilentWrite silent(messages);
    switch (AInfo.Action) {
    case TkvtChangeAction::caInsert: {
        if (!source || local)
            return;
        // The message's PARENT_ID is matched with ORDER_ID in the task list: a message of an order
        // that is not listed is not taken in.
        const TFieldValue order = source->GetField(QStringLiteral("PARENT_ID"));
        if (order.IsNull() || FTasks->FieldCount() == 0 || !FTasks->FindByField(QStringLiteral("ORDER_ID"), order.AsInt64()))
            return;
        TkvtDataRecord *row = messages->Add();
        for (const QString &field : source->GetFieldNames())
            row->LoadField(field, source->GetField(field));
        return;
    }
    case TkvtChangeAction::caUpdate:
        if (!source || !local)
            return;
        for (const QString &field : source->GetFieldNames()) {
            // A field the list already has is changed silently; one it lacks goes through
            // LoadField instead.
            if (messages->GetFieldIndex(field.toLower()) >= 0)
                local->SetFieldSilent(field, source->GetField(field));
            else
                local->LoadField(field, source->GetField(field));
        }
        return;
    case TkvtChangeAction::caDelete:
        if (local)
            messages->Delete(local->RecNo());
        return;
    }
}

void TFrTASKS::FlushDirtyTables()
{
    if (FNeedReloadTasks) {
        // Cleared before the reload starts, so a change reported after this point asks for a new
        // one.
        FNeedReloadTasks = false;
        ReloadTasks();
    } else {
        // Without a reload the rows are repainted and the focused item is rendered again, which
        // brings copied messages into the chat.
        if (FvtaTASKS->Tree())
            FvtaTASKS->Tree()->viewport()->update();
        if (TkvtDataRecord *row = CurrentTask())
            vtaTASKSFocusChanged(row);
    }
    FDirtyTables.clear();
}
