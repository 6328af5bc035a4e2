/*
 * Records a table's inserts, edits and deletes in two stores: a history of entries for undo, and a
 * map from RecNo to the status each changed record has now. The Track methods write both and then
 * trim the history. Undo takes entries from the newest back, puts cells or records right through
 * the owning table and sets the status held before the entry. Trimming or clearing the history
 * leaves the map alone, so a record can still be pending when none of its entries is left to undo.
 */
#include "TovrinUtils/Components/kvtDataList/kvtDataList.ChangeTracker.h"

#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/Rtl/Rtl.Strings.h"

#include <QSet>

#include <algorithm>
#include <utility>
#include <vector>

// Undo must not record its own writes; the switch comes back also when the table raises.
class TkvtChangeTracker::TTrackingPause {
public:
    // The old switch value is read before the body turns it off. Putting back that value, not
    // plain true, keeps tracking off after an undo when it was off before.
    explicit TTrackingPause(TkvtChangeTracker &ATracker) : FTracker(ATracker), FWasEnabled(ATracker.FEnabled)
    {
        FTracker.FEnabled = false;
    }
    ~TTrackingPause() { FTracker.FEnabled = FWasEnabled; }
    TTrackingPause(const TTrackingPause &) = delete;
    TTrackingPause &operator=(const TTrackingPause &) = delete;

private:
    TkvtChangeTracker &FTracker;
    bool FWasEnabled;
};

TRecordSnapshot::TRecordSnapshot(qint32 ARecNo) : FRecNo(ARecNo), FTimestamp(Rtl::Now()) {}

void TRecordSnapshot::CaptureFrom(const TkvtDataRecord *ARecord)
{
    // Without this, a snapshot used twice would keep cells of its earlier capture.
    FFields.clear();
    FRecNo = ARecord->RecNo();
    FTimestamp = Rtl::Now();
    const QStringList names = ARecord->GetFieldNames();
    // Name and value are paired by position, so this relies on GetFieldNames being in column
    // order.
    for (int i = 0; i < names.size(); ++i)
        FFields.insert(names[i], ARecord->GetFieldByIndex(i));
}

void TRecordSnapshot::RestoreTo(TkvtDataRecord *ARecord) const
{
    // Cells the snapshot does not name keep their value, which is why RevertEntry clears a
    // restored record before calling this.
    for (auto it = FFields.cbegin(); it != FFields.cend(); ++it)
        ARecord->SetFieldRaw(it.key(), it.value());
}

// The entry takes over the snapshot. The field name is set for an edit of one field and empty for
// an insert or a delete; RevertEntry and NamesAModifiedField test it.
TChangeEntry::TChangeEntry(qint32 ARecNo, TRecordStatus AOldStatus, TRecordStatus ANewStatus,
                           std::unique_ptr<TRecordSnapshot> ASnapshot, const QString &AFieldName)
    : FRecNo(ARecNo), FOldStatus(AOldStatus), FNewStatus(ANewStatus), FSnapshot(std::move(ASnapshot)),
      FFieldName(AFieldName), FTimestamp(Rtl::Now())
{
}

TkvtChangeTracker::TkvtChangeTracker(TkvtDataList *AOwner) : FOwner(AOwner) {}

TkvtChangeTracker::~TkvtChangeTracker() = default;

void TkvtChangeTracker::Append(std::unique_ptr<TChangeEntry> AEntry)
{
    FChanges.push_back(std::move(AEntry));
}

// Since rsUnchanged is removed and not stored, HasChanges can be a plain test for an empty map and
// GetChangeOperationsInOrder need not handle that status.
void TkvtChangeTracker::SetStatus(qint32 ARecNo, TRecordStatus AStatus)
{
    if (AStatus == TRecordStatus::rsUnchanged)
        FRecordStatuses.remove(ARecNo);
    else
        FRecordStatuses.insert(ARecNo, AStatus);
}

// With a limit of 1000, the 1001st entry pushes out the oldest one. The test for an empty history
// matters for a negative limit, where the size comparison would stay true at 0 entries.
void TkvtChangeTracker::TrimHistory()
{
    while (!FChanges.empty() && qsizetype(FChanges.size()) > FMaxHistorySize)
        FChanges.pop_front();
}

bool TkvtChangeTracker::IsIgnored(const QString &AFieldName) const
{
    return std::any_of(FIgnoredFields.cbegin(), FIgnoredFields.cend(),
                       [&](const QString &ignored) { return Rtl::SameText(ignored, AFieldName); });
}

void TkvtChangeTracker::TrackInsert(TkvtDataRecord *ARecord)
{
    if (!FEnabled)
        return;
    const qint32 recNo = ARecord->RecNo();
    // The snapshot holds no cells, because undoing an insert removes the record and needs no old
    // values.
    Append(std::make_unique<TChangeEntry>(recNo, TRecordStatus::rsUnchanged, TRecordStatus::rsInserted,
                                          std::make_unique<TRecordSnapshot>(recNo), QString()));
    SetStatus(recNo, TRecordStatus::rsInserted);
    TrimHistory();
}

// Each edit of a record that was not inserted gets its own entry with one old value. Editing A and
// then B of an unchanged record gives Unchanged to Modified and then Modified to Modified, so
// undoing both leads back to unchanged.
void TkvtChangeTracker::TrackModify(TkvtDataRecord *ARecord, const QString &AFieldName, const TFieldValue &AOldValue)
{
    if (!FEnabled)
        return;
    const qint32 recNo = ARecord->RecNo();
    const TRecordStatus status = GetStatus(recNo);
    // The pending insert covers every edit of a new record.
    if (status == TRecordStatus::rsInserted || IsIgnored(AFieldName))
        return;
    auto snapshot = std::make_unique<TRecordSnapshot>(recNo);
    // The key is lower-cased as in other snapshots, while the entry keeps the field name as the
    // caller spelled it.
    snapshot->Fields().insert(Rtl::AnsiLowerCase(AFieldName), AOldValue);
    Append(std::make_unique<TChangeEntry>(recNo, status, TRecordStatus::rsModified, std::move(snapshot), AFieldName));
    SetStatus(recNo, TRecordStatus::rsModified);
    TrimHistory();
}

void TkvtChangeTracker::TrackDelete(TkvtDataRecord *ARecord)
{
    if (!FEnabled)
        return;
    const qint32 recNo = ARecord->RecNo();
    const TRecordStatus status = GetStatus(recNo);
    // An insert and a delete since the last accept cancel out: the record leaves both stores, so
    // nothing is pending for it and undo cannot bring it back.
    if (status == TRecordStatus::rsInserted) {
        RemoveEntriesOf(recNo);
        FRecordStatuses.remove(recNo);
        return;
    }
    auto snapshot = std::make_unique<TRecordSnapshot>(recNo);
    // All cells are copied, because undo clears the record and fills it again from this snapshot
    // alone.
    snapshot->CaptureFrom(ARecord);
    Append(std::make_unique<TChangeEntry>(recNo, status, TRecordStatus::rsDeleted, std::move(snapshot), QString()));
    SetStatus(recNo, TRecordStatus::rsDeleted);
    TrimHistory();
}

TRecordStatus TkvtChangeTracker::GetStatus(qint32 ARecNo) const
{
    return FRecordStatuses.value(ARecNo, TRecordStatus::rsUnchanged);
}

QList<qint32> TkvtChangeTracker::GetChangedRecNos() const { return FRecordStatuses.keys(); }

// The order is that of the hash, so callers must not rely on it. Asking for rsUnchanged gives an
// empty list, as the map does not hold that status.
QList<qint32> TkvtChangeTracker::GetRecordsByStatus(TRecordStatus AStatus) const
{
    QList<qint32> result;
    for (auto it = FRecordStatuses.cbegin(); it != FRecordStatuses.cend(); ++it)
        if (it.value() == AStatus)
            result.append(it.key());
    return result;
}

const TChangeEntry *TkvtChangeTracker::GetLastChange() const
{
    return FChanges.empty() ? nullptr : FChanges.back().get();
}

// Oldest entry first. The pointers stay valid only until the entry is trimmed, undone, accepted or
// cleared.
QList<const TChangeEntry *> TkvtChangeTracker::GetRecordChanges(qint32 ARecNo) const
{
    QList<const TChangeEntry *> result;
    for (const auto &entry : FChanges)
        if (entry->RecNo() == ARecNo)
            result.append(entry.get());
    return result;
}

namespace {

// An edit counts only when the record was unchanged or already modified before it.
bool NamesAModifiedField(const TChangeEntry &AEntry)
{
    if (AEntry.NewStatus() != TRecordStatus::rsModified || AEntry.FieldName().isEmpty())
        return false;
    return AEntry.OldStatus() == TRecordStatus::rsUnchanged || AEntry.OldStatus() == TRecordStatus::rsModified;
}

} // namespace

QStringList TkvtChangeTracker::GetModifiedFields(qint32 ARecNo) const
{
    QStringList result;
    for (const auto &entry : FChanges)
        if (entry->RecNo() == ARecNo && NamesAModifiedField(*entry) && !result.contains(entry->FieldName()))
            result.append(entry->FieldName());
    return result;
}

QHash<qint32, QStringList> TkvtChangeTracker::GetModifiedFieldsOfAll() const
{
    // Records with many edited fields would make a search of each list quadratic, so the fields
    // already listed are remembered as bits by column (names that are no column by name).
    struct TFields {
        QStringList Names;
        std::vector<quint64> Columns;
        QSet<QString> Others;
    };
    QHash<qint32, int> slotOf;
    std::vector<TFields> records;
    qint32 previousRecNo = 0;
    int slot = -1;
    for (const auto &entry : FChanges) {
        if (!NamesAModifiedField(*entry))
            continue;
        // A run of entries on one record reuses the slot without a hash lookup. The test for a
        // negative slot covers the first entry, whose RecNo could equal the starting 0.
        if (slot < 0 || entry->RecNo() != previousRecNo) {
            previousRecNo = entry->RecNo();
            const auto found = slotOf.constFind(previousRecNo);
            if (found == slotOf.cend()) {
                slot = int(records.size());
                slotOf.insert(previousRecNo, slot);
                records.emplace_back();
            } else {
                slot = *found;
            }
        }
        // Taken only after a possible emplace_back, since growth of the vector would leave an
        // earlier reference dangling.
        TFields &fields = records[size_t(slot)];
        const QString &name = entry->FieldName();
        const int column = FOwner ? FOwner->GetFieldIndex(name) : -1;
        if (column >= 0) {
            // Column 70 is bit 6 of word 1, so the vector grows to two words when that column
            // first turns up.
            const size_t word = size_t(column) / 64;
            const quint64 bit = quint64(1) << (column % 64);
            if (fields.Columns.size() <= word)
                fields.Columns.resize(word + 1, 0);
            if (fields.Columns[word] & bit)
                continue;
            fields.Columns[word] |= bit;
        } else {
            if (fields.Others.contains(name))
                continue;
            fields.Others.insert(name);
        }
        fields.Names.append(name);
    }
    QHash<qint32, QStringList> result;
    result.reserve(slotOf.size());
    // The name lists are moved out, which is fine because records is not read again.
    for (auto it = slotOf.cbegin(); it != slotOf.cend(); ++it)
        result.insert(it.key(), std::move(records[size_t(it.value())].Names));
    return result;
}

QList<TChangeOperationInfo> TkvtChangeTracker::GetChangeOperationsInOrder() const
{
    QList<TChangeOperationInfo> result;
    // A disabled tracker reports no operations, even when statuses from earlier changes are still
    // held.
    if (!FEnabled)
        return result;
    // The oldest entry of each RecNo. Edits come in runs on one record, so a run costs one lookup.
    QHash<qint32, qint32> firstPosition;
    firstPosition.reserve(FRecordStatuses.size());
    qint32 previous = 0;
    for (size_t i = 0; i < FChanges.size(); ++i) {
        const qint32 recNo = FChanges[i]->RecNo();
        // The test i > 0 keeps a first entry with RecNo 0 from being taken for a repeat of the
        // starting value.
        if (i > 0 && recNo == previous)
            continue;
        previous = recNo;
        // Only the first position is kept: entries for records 4, 9, 4 give 4 position 0 and 9
        // position 1.
        if (!firstPosition.contains(recNo))
            firstPosition.insert(recNo, qint32(i));
    }
    result.reserve(FRecordStatuses.size());
    for (auto it = FRecordStatuses.cbegin(); it != FRecordStatuses.cend(); ++it) {
        TChangeOperationInfo info;
        info.RecNo = it.key();
        switch (it.value()) {
        case TRecordStatus::rsInserted: info.Operation = TOperationType::sotInsert; break;
        case TRecordStatus::rsModified: info.Operation = TOperationType::sotUpdate; break;
        case TRecordStatus::rsDeleted: info.Operation = TOperationType::sotDelete; break;
        case TRecordStatus::rsUnchanged: Q_UNREACHABLE();
        }
        // The default is one past the last valid position, so it cannot be mistaken for a held
        // entry; the sort below tests for it.
        info.SequenceNo = firstPosition.value(it.key(), qint32(FChanges.size()));
        result.append(info);
    }
    // A record whose entries were trimmed was first changed before every entry still held: such
    // records come first, by RecNo (the order they were made or loaded in), so that a row made
    // before the rows that refer to it still goes before them in a long save.
    const qint32 none = qint32(FChanges.size());
    // With records 7 and 5 trimmed, 2 at position 0 and 9 at position 1, the result is 5, 7, 2, 9.
    // No two records tie, so the hash order of the map does not show in the result.
    std::sort(result.begin(), result.end(), [none](const TChangeOperationInfo &a, const TChangeOperationInfo &b) {
        const bool heldA = a.SequenceNo != none;
        const bool heldB = b.SequenceNo != none;
        if (heldA != heldB)
            return heldB;
        return heldA ? a.SequenceNo < b.SequenceNo : a.RecNo < b.RecNo;
    });
    return result;
}

// Takes back one step only, so a record's entries must be reverted newest first and with tracking
// paused. A record that is not found gives false and leaves the statuses as they were.
bool TkvtChangeTracker::RevertEntry(const TChangeEntry &AEntry)
{
    const qint32 recNo = AEntry.RecNo();
    if (AEntry.OldStatus() == TRecordStatus::rsUnchanged && AEntry.NewStatus() == TRecordStatus::rsInserted &&
        AEntry.FieldName().isEmpty()) {
        if (!FOwner->FindByRecNo_Internal(recNo))
            return false;
        FOwner->DeleteRecord_Internal(recNo, false);
        FRecordStatuses.remove(recNo);
        return true;
    }
    if (AEntry.NewStatus() == TRecordStatus::rsModified) {
        TkvtDataRecord *record = FOwner->FindByRecNo_Internal(recNo);
        if (!record)
            return false;
        const QHash<QString, TFieldValue> &cells = AEntry.Snapshot()->Fields();
        for (auto it = cells.cbegin(); it != cells.cend(); ++it) {
            // SetFieldRaw does not touch the indexes, so the value about to be overwritten is read
            // first and handed to the index update after the write.
            const TFieldValue current = record->GetFieldDirect(it.key());
            record->SetFieldRaw(it.key(), it.value());
            FOwner->UpdateIndexesForField(record, it.key(), current);
        }
        SetStatus(recNo, AEntry.OldStatus());
        return true;
    }
    if (AEntry.NewStatus() == TRecordStatus::rsDeleted) {
        TkvtDataRecord *record = FOwner->FindDeletedByRecNo_Internal(recNo);
        if (!record)
            return false;
        // The record goes back into the table first; then its cells are emptied, so that only what
        // the snapshot holds remains. The old status may be rsModified, and then the record is
        // still pending after this undo.
        FOwner->RestoreDeletedRecord(record);
        record->ClearFields();
        AEntry.Snapshot()->RestoreTo(record);
        SetStatus(recNo, AEntry.OldStatus());
        return true;
    }
    return false;
}

void TkvtChangeTracker::RemoveEntriesOf(qint32 ARecNo)
{
    // Erasing from a deque can invalidate its other iterators, so the walk goes on from the one
    // erase returns and asks for begin() afresh. That iterator points past the erased entry, and
    // the next step back reaches the older neighbour.
    for (auto it = FChanges.end(); it != FChanges.begin();) {
        --it;
        if ((*it)->RecNo() == ARecNo)
            it = FChanges.erase(it);
    }
}

bool TkvtChangeTracker::UndoLast()
{
    if (FChanges.empty())
        return false;
    const TTrackingPause pause(*this);
    // The entry is popped only after it has been reverted, because RevertEntry works on a
    // reference to it. One that fails stays in the history, and that also ends UndoAll.
    if (!RevertEntry(*FChanges.back()))
        return false;
    FChanges.pop_back();
    return true;
}

bool TkvtChangeTracker::UndoRecord(qint32 ARecNo)
{
    const TTrackingPause pause(*this);
    int reverted = 0;
    // Counting down reverts newest first and lets erase work by index: removing entry i moves only
    // later entries, which have been visited already. Entries of other records keep their order.
    for (qsizetype i = qsizetype(FChanges.size()) - 1; i >= 0; --i) {
        if (FChanges[i]->RecNo() != ARecNo)
            continue;
        if (RevertEntry(*FChanges[i]))
            ++reverted;
        // Also an entry that could not be reverted goes.
        FChanges.erase(FChanges.begin() + i);
    }
    return reverted > 0;
}

int TkvtChangeTracker::UndoAll()
{
    int reverted = 0;
    while (!FChanges.empty() && UndoLast())
        ++reverted;
    return reverted;
}

void TkvtChangeTracker::AcceptChanges()
{
    FChanges.clear();
    FRecordStatuses.clear();
    // Undoing a delete needs the deleted record, so these go together with the history.
    FOwner->FDeletedRecords.clear();
}

void TkvtChangeTracker::Reset() { AcceptChanges(); }

void TkvtChangeTracker::AcceptRecord(qint32 ARecNo)
{
    RemoveEntriesOf(ARecNo);
    FRecordStatuses.remove(ARecNo);
    auto &deleted = FOwner->FDeletedRecords;
    for (auto it = deleted.end(); it != deleted.begin();) {
        --it;
        // Takes out one deleted record at most, the last with this RecNo, and returns at once
        // because erase may have invalidated the iterator.
        if ((*it)->RecNo() == ARecNo) {
            deleted.erase(it);
            return;
        }
    }
}

// Statuses stay, so the records are still pending but can no longer be undone.
// GetChangeOperationsInOrder then lists them by RecNo.
void TkvtChangeTracker::ClearHistory() { FChanges.clear(); }

// The record stays pending without entries, so it sorts ahead of the records that still have some.
void TkvtChangeTracker::ClearRecordHistory(qint32 ARecNo) { RemoveEntriesOf(ARecNo); }
