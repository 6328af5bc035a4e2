/*
 * Relays record changes between tables. Handlers sit in one ordered list, Notify calls them from a
 * copy of that list, and NotifyFromTracker turns a table's tracked changes into a series of Notify
 * calls. ApplyChange is the receiving side: static and independent of the list, it writes one
 * announced change into another table. Destroyed owners are noticed when the list is next used, so
 * a dying object needs no call of its own to leave.
 */
#include "TovrinUtils/Components/kvtDataList/kvtDataList.EntityBus.h"

#include "Platform/Rtl/Rtl.Strings.h"
#include "Platform/Threading/Threading.RWLock.h"

#include <algorithm>

namespace {

// Goes by the source's field names and skips those the target list lacks: from ID, NAME and NOTE
// into a table with ID and NAME, NOTE is dropped. Columns known to the target alone keep their
// values.
void CopyFields(const TkvtDataRecord *ASource, TkvtDataRecord *ATarget)
{
    TkvtDataList *target = ATarget->Owner();
    for (const QString &name : ASource->Owner()->GetAllFieldNames())
        if (target->GetFieldIndex(name) >= 0)
            ATarget->SetField(name, ASource->GetField(name));
}

} // namespace

void TkvtEntityBus::DropGone()
{
    std::erase_if(FListeners, [](const TListener &AListener) { return AListener.IsGone(); });
}

// The result points into FListeners, so it holds only until the list next changes. Callers here
// use it as a yes or no.
const TkvtEntityBus::TListener *TkvtEntityBus::FindLive(const TkvtEntityChangeHandler &AHandler) const
{
    const auto it = std::find_if(FListeners.begin(), FListeners.end(), [&AHandler](const TListener &AListener) {
        return AListener.Handler == AHandler && !AListener.IsGone();
    });
    return it == FListeners.end() ? nullptr : &*it;
}

void TkvtEntityBus::Subscribe(const TkvtEntityChangeHandler &AHandler) { Subscribe(AHandler, nullptr); }

void TkvtEntityBus::Subscribe(const TkvtEntityChangeHandler &AHandler, QObject *AOwner)
{
    // A new object at the address of a destroyed one is not subscribed yet.
    DropGone();
    if (!AHandler || FindLive(AHandler))
        return;
    // A given AOwner replaces the handler's own QObject as the lifetime to watch; the two are not
    // watched together. With neither, the handler stays until Unsubscribe.
    QObject *owner = AOwner ? AOwner : AHandler.Owner();
    // A null QPointer looks the same for "never had an owner" and "owner destroyed", so the
    // difference is stored in HasOwner.
    FListeners.push_back(TListener{AHandler, owner, owner != nullptr});
}

void TkvtEntityBus::Unsubscribe(const TkvtEntityChangeHandler &AHandler)
{
    DropGone();
    const auto it = std::find_if(FListeners.begin(), FListeners.end(),
                                 [&AHandler](const TListener &AListener) { return AListener.Handler == AHandler; });
    if (it != FListeners.end())
        FListeners.erase(it);
}

int TkvtEntityBus::ListenerCount() const
{
    // A const method cannot purge the list, so entries whose owner has gone are left out of the
    // count instead.
    return int(std::count_if(FListeners.begin(), FListeners.end(),
                             [](const TListener &AListener) { return !AListener.IsGone(); }));
}

void TkvtEntityBus::Notify(const QString &ATableName, qint64 ARecordID, TkvtChangeAction AAction,
                           QObject *ASourceOwner, TkvtDataList *ASourceDataList)
{
    const TkvtEntityChangeInfo info{Rtl::UpperCase(ATableName), ARecordID, AAction, ASourceOwner, ASourceDataList};
    DropGone();
    // Handlers are called from a copy because one of them may subscribe or unsubscribe, which
    // would invalidate an iteration over FListeners itself.
    std::vector<TkvtEntityChangeHandler> snapshot;
    snapshot.reserve(FListeners.size());
    for (const TListener &listener : FListeners)
        snapshot.push_back(listener.Handler);
    // Looked up again before each call: if the first of three handlers unsubscribes the second,
    // the third still runs and the second does not. A handler subscribed during the delivery waits
    // for the next message.
    for (const TkvtEntityChangeHandler &handler : snapshot)
        if (FindLive(handler))
            handler(info);
}

void TkvtEntityBus::NotifyFromTracker(const QString &ATableName, QObject *ASourceOwner, TkvtDataList *ASourceDataList,
                                      const QString &AKeyField)
{
    if (!ASourceDataList)
        return;
    struct TAnnounced {
        qint64 Key;
        TkvtChangeAction Action;
    };
    // Keys and actions are gathered under the read lock, which ends with the inner block, so
    // handlers run without it and may change the table.
    std::vector<TAnnounced> announced;
    {
        const Threading::TReadGuard read(ASourceDataList->Lock());
        const TkvtChangeTracker &tracker = ASourceDataList->ChangeTracker();
        if (!tracker.Enabled() || !tracker.HasChanges())
            return;
        for (const qint32 recNo : tracker.GetChangedRecNos()) {
            TkvtChangeAction action;
            switch (tracker.GetStatus(recNo)) {
            case TRecordStatus::rsInserted:
                action = TkvtChangeAction::caInsert;
                break;
            case TRecordStatus::rsModified:
                action = TkvtChangeAction::caUpdate;
                break;
            case TRecordStatus::rsDeleted:
                action = TkvtChangeAction::caDelete;
                break;
            default:
                continue;
            }
            // Deleted records are looked up through a separate call from the live ones. A number
            // that finds no record is passed over without a message.
            const TkvtDataRecord *record = action == TkvtChangeAction::caDelete
                                               ? ASourceDataList->FindDeletedByRecNo(recNo)
                                               : ASourceDataList->FindByRecNo(recNo);
            if (record)
                announced.push_back({record->GetInt64(AKeyField, 0), action});
        }
    }
    for (const TAnnounced &item : announced)
        Notify(ATableName, item.Key, item.Action, ASourceOwner, ASourceDataList);
}

void TkvtEntityBus::ApplyChange(TkvtDataList *ATargetDataList, const TkvtEntityChangeInfo &AInfo,
                                const QString &AKeyField)
{
    // The table that made the change already holds it.
    if (!ATargetDataList || ATargetDataList == AInfo.SourceDataList)
        return;
    const TkvtDataRecord *source = nullptr;
    // A delete needs nothing but the key. Insert and update copy from the live source record, so
    // when it cannot be found the target is left alone.
    if (AInfo.Action != TkvtChangeAction::caDelete) {
        if (!AInfo.SourceDataList)
            return;
        source = AInfo.SourceDataList->FindByFieldFast(AKeyField, TFieldValue(AInfo.RecordID));
        if (!source)
            return;
    }

    // Tracking off and the write lock held until the end, also when a write raises.
    struct TUntracked {
        TkvtDataList &Table;
        bool WasEnabled;
        // The old tracking state is read before the body turns tracking off, and the destructor
        // undoes the steps in reverse order. A table that was not tracking stays that way.
        explicit TUntracked(TkvtDataList &ATable) : Table(ATable), WasEnabled(ATable.IsChangeTrackingEnabled())
        {
            Table.DisableChangeTracking();
            Table.BeginWrite();
        }
        ~TUntracked()
        {
            Table.EndWrite();
            Table.ChangeTracker().SetEnabled(WasEnabled);
        }
        TUntracked(const TUntracked &) = delete;
        TUntracked &operator=(const TUntracked &) = delete;
    } untracked(*ATargetDataList);

    TkvtDataRecord *target = ATargetDataList->FindByFieldFast(AKeyField, TFieldValue(AInfo.RecordID));
    switch (AInfo.Action) {
    case TkvtChangeAction::caInsert:
        // An insert for a key the target already has becomes an update, so a repeated message
        // makes no duplicate.
        if (target) {
            CopyFields(source, target);
        } else {
            // A suspension the caller holds stays in place.
            const bool suspend = !ATargetDataList->EventsSuspended();
            if (suspend)
                ATargetDataList->SuspendEvents();
            // The new record's fields are still to be written when AddFast returns, so events stay
            // suspended until the copy is done. Both exits resume them, but only if they were
            // suspended here.
            try {
                // AddFast leaves indexing to the end of a batch, and there is no batch here.
                TkvtDataRecord *added = ATargetDataList->AddFast();
                ATargetDataList->AddRecordToIndexes(added);
                CopyFields(source, added);
            } catch (...) {
                if (suspend)
                    ATargetDataList->ResumeEvents();
                throw;
            }
            if (suspend)
                ATargetDataList->ResumeEvents();
        }
        break;
    // Unlike an insert, an update for an unknown key adds nothing.
    case TkvtChangeAction::caUpdate:
        if (target)
            CopyFields(source, target);
        break;
    case TkvtChangeAction::caDelete:
        if (target)
            ATargetDataList->Delete(target->RecNo());
        break;
    }
}
