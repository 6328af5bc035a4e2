#include "TovrinUtils/Components/kvtDataList/kvtDataList.ChangeTracker.h"

#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/Rtl/Rtl.Strings.h"

#include <algorithm>

// Undo must not record its own writes; the switch comes back also when the table raises.
class TkvtChangeTracker::TTrackingPause {
public:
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
    FFields.clear();
    FRecNo = ARecord->RecNo();
    FTimestamp = Rtl::Now();
    const QStringList names = ARecord->GetFieldNames();
    for (int i = 0; i < names.size(); ++i)
        FFields.insert(names[i], ARecord->GetFieldByIndex(i));
}

void TRecordSnapshot::RestoreTo(TkvtDataRecord *ARecord) const
{
    for (auto it = FFields.cbegin(); it != FFields.cend(); ++it)
        ARecord->SetFieldRaw(it.key(), it.value());
}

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

void TkvtChangeTracker::SetStatus(qint32 ARecNo, TRecordStatus AStatus)
{
    if (AStatus == TRecordStatus::rsUnchanged)
        FRecordStatuses.remove(ARecNo);
    else
        FRecordStatuses.insert(ARecNo, AStatus);
}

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
    Append(std::make_unique<TChangeEntry>(recNo, TRecordStatus::rsUnchanged, TRecordStatus::rsInserted,
                                          std::make_unique<TRecordSnapshot>(recNo), QString()));
    SetStatus(recNo, TRecordStatus::rsInserted);
    TrimHistory();
}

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
    if (status == TRecordStatus::rsInserted) {
        RemoveEntriesOf(recNo);
        FRecordStatuses.remove(recNo);
        return;
    }
    auto snapshot = std::make_unique<TRecordSnapshot>(recNo);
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

QList<const TChangeEntry *> TkvtChangeTracker::GetRecordChanges(qint32 ARecNo) const
{
    QList<const TChangeEntry *> result;
    for (const auto &entry : FChanges)
        if (entry->RecNo() == ARecNo)
            result.append(entry.get());
    return result;
}

QStringList TkvtChangeTracker::GetModifiedFields(qint32 ARecNo) const
{
    QStringList result;
    for (const auto &entry : FChanges) {
        if (entry->RecNo() != ARecNo || entry->NewStatus() != TRecordStatus::rsModified)
            continue;
        if (entry->OldStatus() != TRecordStatus::rsUnchanged && entry->OldStatus() != TRecordStatus::rsModified)
            continue;
        if (!entry->FieldName().isEmpty() && !result.contains(entry->FieldName()))
            result.append(entry->FieldName());
    }
    return result;
}

QList<TChangeOperationInfo> TkvtChangeTracker::GetChangeOperationsInOrder() const
{
    QList<TChangeOperationInfo> result;
    if (!FEnabled)
        return result;
    // Walking backwards leaves each RecNo at its oldest entry.
    QHash<qint32, qint32> firstPosition;
    for (qsizetype i = qsizetype(FChanges.size()) - 1; i >= 0; --i)
        firstPosition.insert(FChanges[i]->RecNo(), qint32(i));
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
        info.SequenceNo = firstPosition.value(it.key(), qint32(FChanges.size()));
        result.append(info);
    }
    std::sort(result.begin(), result.end(), [](const TChangeOperationInfo &a, const TChangeOperationInfo &b) {
        return a.SequenceNo < b.SequenceNo;
    });
    return result;
}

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
    if (!RevertEntry(*FChanges.back()))
        return false;
    FChanges.pop_back();
    return true;
}

bool TkvtChangeTracker::UndoRecord(qint32 ARecNo)
{
    const TTrackingPause pause(*this);
    int reverted = 0;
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
        if ((*it)->RecNo() == ARecNo) {
            deleted.erase(it);
            return;
        }
    }
}

void TkvtChangeTracker::ClearHistory() { FChanges.clear(); }

void TkvtChangeTracker::ClearRecordHistory(qint32 ARecNo) { RemoveEntriesOf(ARecNo); }
