// Merging a polled delta into a table by key: server rows update, add or remove local rows, while
// columns edited here keep their local value and rows deleted here stay deleted.

#include "TovrinUtils/Components/kvtClient/kvtClient.Polling.h"

#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include <QHash>
#include <QSet>

namespace {

bool HasLocalEdits(const TkvtDataList &ADataList, qint32 ARecNo)
{
    const TRecordStatus status = ADataList.ChangeTracker().GetStatus(ARecNo);
    return status == TRecordStatus::rsInserted || status == TRecordStatus::rsModified;
}

// The columns the user edited in a modified row, lower-cased; empty when the row is not modified
// or the tracker no longer knows which columns were edited.
QSet<QString> EditedColumns(const TkvtDataList &ADataList, qint32 ARecNo)
{
    QSet<QString> edited;
    if (ADataList.ChangeTracker().GetStatus(ARecNo) != TRecordStatus::rsModified)
        return edited;
    for (const QString &name : ADataList.ChangeTracker().GetModifiedFields(ARecNo))
        edited.insert(name.toLower());
    return edited;
}

// Keys of the rows deleted locally whose deletes are still to be saved, read once per merge and
// only when a key is not found among the live rows.
class TPendingDeletes {
public:
    explicit TPendingDeletes(TkvtDataList &ADataList, const QString &AKeyFieldName)
        : FDataList(ADataList), FKeyFieldName(AKeyFieldName)
    {
    }

    bool Contains(qint64 AKey)
    {
        if (!FRead) {
            FRead = true;
            for (qint32 recNo : FDataList.ChangeTracker().GetRecordsByStatus(TRecordStatus::rsDeleted)) {
                const TkvtDataRecord *record = FDataList.FindDeletedByRecNo(recNo);
                const TFieldValue key = record ? record->GetField(FKeyFieldName) : TFieldValue();
                if (!key.IsNull())
                    FKeys.insert(key.AsInt64());
            }
        }
        return FKeys.contains(AKey);
    }

private:
    TkvtDataList &FDataList;
    const QString &FKeyFieldName;
    bool FRead = false;
    QSet<qint64> FKeys;
};

// The local row of a key. A list without an index on the key is scanned once per merge into a
// map instead of once per item; the map stands only while every key is a distinct integer, and
// any doubt (a duplicate, a key of another type, a key changed by the merge) returns to the
// list's own lookup.
class TKeyLookup {
public:
    static constexpr qsizetype kMapFromItems = 16;

    TKeyLookup(TkvtDataList &ADataList, const QString &AKeyFieldName, qsizetype AItems)
        : FDataList(ADataList), FKeyFieldName(AKeyFieldName)
    {
        if (AItems < kMapFromItems || ADataList.HasIndex(AKeyFieldName))
            return;
        FMapped = true;
        const std::vector<TkvtDataRecord *> records = ADataList.GetAll();
        FRecords.reserve(qsizetype(records.size()));
        for (TkvtDataRecord *record : records)
            if (!Insert(record))
                return;
    }

    TkvtDataRecord *Find(qint64 AKey) const
    {
        if (!FMapped)
            return FDataList.FindByFieldFast(FKeyFieldName, TFieldValue(AKey));
        return FRecords.value(AKey, nullptr);
    }
    // Before ARecord (found under AKey) leaves the list.
    void Deleting(qint64 AKey) { FRecords.remove(AKey); }
    void Added(TkvtDataRecord *ARecord)
    {
        if (FMapped)
            Insert(ARecord);
    }
    // After ARecord, found under AKey, took the server's columns.
    void Copied(qint64 AKey, TkvtDataRecord *ARecord)
    {
        if (!FMapped)
            return;
        const TFieldValue key = ARecord->GetField(FKeyFieldName);
        if (key.FieldType() != TThSafeFieldType::tftInteger || key.AsInt64() != AKey)
            Unmap();
    }

private:
    bool Insert(TkvtDataRecord *ARecord)
    {
        const TFieldValue key = ARecord->GetField(FKeyFieldName);
        if (key.IsNull())
            return true;
        if (key.FieldType() != TThSafeFieldType::tftInteger || FRecords.contains(key.AsInt64())) {
            Unmap();
            return false;
        }
        FRecords.insert(key.AsInt64(), ARecord);
        return true;
    }
    void Unmap()
    {
        FMapped = false;
        FRecords.clear();
    }

    TkvtDataList &FDataList;
    const QString &FKeyFieldName;
    bool FMapped = false;
    QHash<qint64, TkvtDataRecord *> FRecords;
};

// Copies the listed columns, or every column of the server row when AFields is empty, leaving
// out the ones in ASkip.
void CopyFields(const TkvtDataRecord &AServerRow, TkvtDataRecord &ALocalRow, const QStringList &AFields,
                const QSet<QString> &ASkip)
{
    const TkvtDataList *server = AServerRow.Owner();
    if (AFields.isEmpty()) {
        for (const QString &name : AServerRow.GetFieldNames()) {
            if (!ASkip.contains(name.toLower()))
                ALocalRow.SetField(name, AServerRow.GetField(name));
        }
        return;
    }
    for (const QString &name : AFields) {
        // A listed column the server row lacks tells nothing; a null one was cleared.
        if (server && server->HasFieldDef(name) && !ASkip.contains(name.toLower()))
            ALocalRow.SetField(name, AServerRow.GetField(name));
    }
}

} // namespace

void ApplyDeltaToList(TkvtDataList *ADataList, const TkvtChangeDelta &ADelta, const QString &AKeyFieldName,
                      const TkvtDeltaRecordSource &ARecordSource)
{
    if (!ADataList || !ARecordSource)
        return;
    TkvtDataList &table = *ADataList;
    TkvtChangeTracker &tracker = table.ChangeTracker();
    const bool tracking = tracker.Enabled();
    std::vector<qint32> applied;
    QSet<qint32> conflicts;

    auto restore = [&] {
        table.EndWrite();
        tracker.SetEnabled(tracking);
        if (!tracking)
            return;
        for (qint32 recNo : applied) {
            if (!conflicts.contains(recNo))
                table.AcceptRecordChanges(recNo);
        }
    };

    tracker.SetEnabled(false);
    table.BeginWrite();
    try {
        TPendingDeletes pendingDeletes(table, AKeyFieldName);
        TKeyLookup lookup(table, AKeyFieldName, ADelta.Items.size());
        for (const TkvtChangeItem &item : ADelta.Items) {
            TkvtDataRecord *local = lookup.Find(item.RecordID);
            if (item.ChangeType == TkvtChangeType::dctDelete) {
                if (!local)
                    continue;
                if (HasLocalEdits(table, local->RecNo())) {
                    conflicts.insert(local->RecNo());
                } else {
                    lookup.Deleting(item.RecordID);
                    table.Delete(local->RecNo());
                }
                continue;
            }
            const TkvtDataRecord *server = ARecordSource(item.RecordID);
            if (!server)
                continue;
            if (!local) {
                // A row deleted here and not saved yet stays deleted.
                if (pendingDeletes.Contains(item.RecordID))
                    continue;
                TkvtDataRecord *added = table.Add();
                TkvtDataList::CopyAllFields(server, added);
                lookup.Added(added);
                applied.push_back(added->RecNo());
                continue;
            }
            const QStringList fields = item.ChangeType == TkvtChangeType::dctUpdate ? item.ChangedFields : QStringList();
            if (HasLocalEdits(table, local->RecNo())) {
                // The other user's columns come in; the ones edited here keep their local value
                // and stay tracked (the row is not accepted).
                conflicts.insert(local->RecNo());
                const QSet<QString> edited = EditedColumns(table, local->RecNo());
                if (!edited.isEmpty())
                    CopyFields(*server, *local, fields, edited);
                lookup.Copied(item.RecordID, local);
                continue;
            }
            CopyFields(*server, *local, fields, {});
            lookup.Copied(item.RecordID, local);
            applied.push_back(local->RecNo());
        }
    } catch (...) {
        restore();
        throw;
    }
    restore();
    table.Observers().NotifyAll();
}
