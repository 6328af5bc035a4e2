#pragma once

#include "TovrinUtils/Components/kvtDataList/kvtCore.Types.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <deque>
#include <memory>
#include <vector>

class TkvtDataList;
class TkvtDataRecord;

// What a table remembers of its changes since its content was last accepted: the status of each
// changed record, an undo history, and the pending operations in first-change order.

enum class TOperationType : quint8 { sotInsert, sotUpdate, sotDelete };

// One pending operation. SequenceNo is the position of the record's oldest held history entry,
// or the number of entries held when the history has none for it.
struct TChangeOperationInfo {
    TOperationType Operation = TOperationType::sotInsert;
    qint32 RecNo = 0;
    qint32 SequenceNo = 0;
};

// A copy of record cells by (lower-cased) field name.
class TRecordSnapshot {
public:
    explicit TRecordSnapshot(qint32 ARecNo);

    qint32 RecNo() const { return FRecNo; }
    const QHash<QString, TFieldValue> &Fields() const { return FFields; }
    QHash<QString, TFieldValue> &Fields() { return FFields; }
    Rtl::TDateTime Timestamp() const { return FTimestamp; }

    // Every column of the record's table, null where the record has no cell.
    void CaptureFrom(const TkvtDataRecord *ARecord);
    // Raw writes: no validation, tracking, index update or event.
    void RestoreTo(TkvtDataRecord *ARecord) const;

private:
    qint32 FRecNo;
    QHash<QString, TFieldValue> FFields;
    Rtl::TDateTime FTimestamp;
};

class TChangeEntry {
public:
    TChangeEntry(qint32 ARecNo, TRecordStatus AOldStatus, TRecordStatus ANewStatus,
                 std::unique_ptr<TRecordSnapshot> ASnapshot, const QString &AFieldName);

    qint32 RecNo() const { return FRecNo; }
    TRecordStatus OldStatus() const { return FOldStatus; }
    TRecordStatus NewStatus() const { return FNewStatus; }
    const TRecordSnapshot *Snapshot() const { return FSnapshot.get(); }
    const QString &FieldName() const { return FFieldName; }
    Rtl::TDateTime Timestamp() const { return FTimestamp; }

private:
    qint32 FRecNo;
    TRecordStatus FOldStatus;
    TRecordStatus FNewStatus;
    std::unique_ptr<TRecordSnapshot> FSnapshot;
    QString FFieldName;
    Rtl::TDateTime FTimestamp;
};

inline constexpr int kDefaultMaxHistorySize = 1000;

// Fed by its table only (Add, SetField, SetFieldSilent, Delete). No lock of its own: the table's
// operations bracket it with the table's lock.
class TkvtChangeTracker {
public:
    explicit TkvtChangeTracker(TkvtDataList *AOwner);
    TkvtChangeTracker(const TkvtChangeTracker &) = delete;
    TkvtChangeTracker &operator=(const TkvtChangeTracker &) = delete;
    ~TkvtChangeTracker();

    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool AValue) { FEnabled = AValue; }
    // Trimming happens at the next tracked change.
    int MaxHistorySize() const { return FMaxHistorySize; }
    void SetMaxHistorySize(int AValue) { FMaxHistorySize = AValue; }
    // Compared without regard to the case of ASCII letters.
    void SetIgnoredFields(const QStringList &AFields) { FIgnoredFields = AFields; }

    void TrackInsert(TkvtDataRecord *ARecord);
    void TrackModify(TkvtDataRecord *ARecord, const QString &AFieldName, const TFieldValue &AOldValue);
    void TrackDelete(TkvtDataRecord *ARecord);

    TRecordStatus GetStatus(qint32 ARecNo) const;
    bool HasChanges() const { return !FRecordStatuses.isEmpty(); }
    QList<qint32> GetChangedRecNos() const;
    QList<qint32> GetRecordsByStatus(TRecordStatus AStatus) const;
    int GetChangeCount() const { return int(FChanges.size()); }
    // Entries stay owned by the tracker.
    const TChangeEntry *GetLastChange() const;
    QList<const TChangeEntry *> GetRecordChanges(qint32 ARecNo) const;
    // In the order of first edit.
    QStringList GetModifiedFields(qint32 ARecNo) const;
    // GetModifiedFields of every record that has any, in one pass over the history.
    QHash<qint32, QStringList> GetModifiedFieldsOfAll() const;
    QList<TChangeOperationInfo> GetChangeOperationsInOrder() const;

    bool UndoLast();
    bool UndoRecord(qint32 ARecNo);
    int UndoAll();

    // Forgets every entry and status and frees the table's deleted records.
    void AcceptChanges();
    void Reset();
    void AcceptRecord(qint32 ARecNo);
    void ClearHistory();
    void ClearRecordHistory(qint32 ARecNo);

private:
    class TTrackingPause;

    void Append(std::unique_ptr<TChangeEntry> AEntry);
    void SetStatus(qint32 ARecNo, TRecordStatus AStatus);
    void TrimHistory();
    bool RevertEntry(const TChangeEntry &AEntry);
    void RemoveEntriesOf(qint32 ARecNo);
    bool IsIgnored(const QString &AFieldName) const;

    TkvtDataList *FOwner;
    std::deque<std::unique_ptr<TChangeEntry>> FChanges;   // oldest first
    QHash<qint32, TRecordStatus> FRecordStatuses;           // never holds rsUnchanged
    bool FEnabled = true;
    int FMaxHistorySize = kDefaultMaxHistorySize;
    QStringList FIgnoredFields;
};
