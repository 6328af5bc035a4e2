#pragma once

#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/Rtl/Rtl.DateTime.h"
#include "Platform/Rtl/Rtl.Variant.h"
#include "Platform/Threading/Threading.RWLock.h"

#include <QHash>
#include <QList>
#include <QString>

#include <atomic>
#include <ctime>
#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <utility>
#include <vector>

namespace Json {
class Value;
}
namespace Threading {
class IClock;
}

// A journal of what happened to one table: added, changed and deleted records and clearings, with
// undo and redo, named transactions that roll back, queries, statistics and a JSON form
// (version "2.1"). It works beside the table's own change tracker, not through it. The history
// takes over five of the table's events while it lives and is used on the table's thread.

enum class THistoryChangeType : quint8 { hctAdd = 0, hctModify = 1, hctDelete = 2, hctClear = 3 };

// "Add", "Modify", "Delete", "Clear"; "Unknown" for anything else.
QString HistoryChangeTypeToString(THistoryChangeType AType);
// Case-insensitive; any other text, the empty one included, reads as hctModify.
THistoryChangeType HistoryChangeTypeFromString(const QString &AText);

struct TUserInfo {
    QString UserID;
    QString UserName;

    static TUserInfo Empty() { return {}; }
    static TUserInfo Make(const QString &AUserID, const QString &AUserName) { return {AUserID, AUserName}; }
    // "Name (ID)", else the ID, else "<Unknown>".
    QString ToString() const;
    bool IsEmpty() const { return UserID.isEmpty() && UserName.isEmpty(); }
};

class TFieldSnapshot {
public:
    TFieldSnapshot(const QString &AFieldName, const Rtl::TVariant &AOldValue, const Rtl::TVariant &ANewValue);

    const QString &FieldName() const { return FFieldName; }
    const Rtl::TVariant &OldValue() const { return FOldValue; }
    const Rtl::TVariant &NewValue() const { return FNewValue; }
    void SetNewValue(const Rtl::TVariant &AValue) { FNewValue = AValue; }
    // All three at once, over what the snapshot held.
    void Assign(const QString &AFieldName, const Rtl::TVariant &AOldValue, const Rtl::TVariant &ANewValue);

    Json::Value ToJSON() const;
    // Both values come back as string variants.
    void FromJSON(const Json::Value &AJson);
    std::unique_ptr<TFieldSnapshot> Clone() const;

private:
    QString FFieldName;
    Rtl::TVariant FOldValue;
    Rtl::TVariant FNewValue;
};

// The change tracker has a class of the same name.
namespace kvtHistory {

// All cells of one record by upper-cased column name, in column order.
class TRecordSnapshot {
public:
    using TFields = std::vector<std::pair<QString, Rtl::TVariant>>;

    const QString &RecordID() const { return FRecordID; }
    void SetRecordID(const QString &AValue) { FRecordID = AValue; }
    const TFields &Fields() const { return FFields; }
    // Null when the name is not held; names as stored (upper case).
    Rtl::TVariant Value(const QString &AUpperName) const;
    void SetValue(const QString &AUpperName, const Rtl::TVariant &AValue);

    // Every column of the record's table, nulls included; RecordID stays as it is.
    void CaptureFrom(const TkvtDataRecord *ARec);
    // The full SetField of every stored value: validation, tracking, indexes and events.
    void RestoreTo(TkvtDataRecord *ARec) const;

    Json::Value ToJSON() const;
    void FromJSON(const Json::Value &AJson);
    std::unique_ptr<TRecordSnapshot> Clone() const;

private:
    QString FRecordID;
    TFields FFields;
};

// Where a table's "ID" column is, looked up again only after the table's columns changed.
class TIdentityColumn {
public:
    // -1 when the table has no such column.
    int Of(const TkvtDataList &ATable)
    {
        const quint64 generation = ATable.SchemaGeneration();
        return generation == FGeneration ? FColumn : Find(ATable, generation);
    }

private:
    int Find(const TkvtDataList &ATable, quint64 AGeneration);

    quint64 FGeneration = 0;   // generations start at 1
    int FColumn = -1;
};

} // namespace kvtHistory

class THistoryEntry {
public:
    // Stamped with the process clock's time.
    THistoryEntry();
    explicit THistoryEntry(Rtl::TDateTime ATimestamp);
    THistoryEntry(const THistoryEntry &) = delete;
    THistoryEntry &operator=(const THistoryEntry &) = delete;
    ~THistoryEntry();

    qint64 SequenceNo() const { return FSequenceNo; }
    void SetSequenceNo(qint64 AValue) { FSequenceNo = AValue; }
    THistoryChangeType ChangeType() const { return FChangeType; }
    void SetChangeType(THistoryChangeType AValue) { FChangeType = AValue; }
    Rtl::TDateTime Timestamp() const { return FTimestamp; }
    void SetTimestamp(Rtl::TDateTime AValue) { FTimestamp = AValue; }
    const TUserInfo &UserInfo() const { return FUserInfo; }
    void SetUserInfo(const TUserInfo &AValue) { FUserInfo = AValue; }
    const QString &RecordID() const
    {
        SettleTexts();
        return FRecordID;
    }
    void SetRecordID(const QString &AValue)
    {
        SettleTexts();
        FRecordID = AValue;
    }
    qint32 RecordIndex() const { return FRecordIndex; }
    void SetRecordIndex(qint32 AValue) { FRecordIndex = AValue; }
    const QList<TFieldSnapshot> &FieldSnapshots() const { return FFieldSnapshots; }
    const kvtHistory::TRecordSnapshot *RecordSnapshot() const { return FRecordSnapshot.get(); }
    const QString &Description() const
    {
        SettleTexts();
        return FDescription;
    }
    void SetDescription(const QString &AValue)
    {
        SettleTexts();
        FDescription = AValue;
    }
    const QHash<QString, QString> &Tags() const { return FTags; }
    const QString &TransactionID() const { return FTransactionID; }
    void SetTransactionID(const QString &AValue) { FTransactionID = AValue; }

    // A second change of a field keeps its first old value and takes the new one.
    void AddFieldChange(const QString &AFieldName, const Rtl::TVariant &AOldValue, const Rtl::TVariant &ANewValue);
    const TFieldSnapshot *FindFieldSnapshot(const QString &AFieldName) const;
    void SetRecordSnapshot(std::unique_ptr<kvtHistory::TRecordSnapshot> ASnapshot);
    void AddTag(const QString &AKey, const QString &AValue) { FTags.insert(AKey, AValue); }
    QString GetTag(const QString &AKey) const { return FTags.value(AKey); }
    bool HasTag(const QString &AKey) const { return FTags.contains(AKey); }

    Json::Value ToJSON() const;
    // EConvertError for a missing or malformed "timestamp".
    void FromJSON(const Json::Value &AJson);
    std::unique_ptr<THistoryEntry> Clone() const;

private:
    friend class TkvtDataListHistory;
    // A trimmed entry made new again for the next change; its lists and texts keep their room.
    // AKeepFieldChanges leaves the field changes and the description for the caller to write over.
    void Recycle(Rtl::TDateTime ATimestamp, bool AKeepFieldChanges);
    // The entry's one field change, written over the first one it holds.
    void SetOnlyFieldChange(const QString &AFieldName, const Rtl::TVariant &AOldValue, const Rtl::TVariant &ANewValue);
    // A one-field change's record identity as the number it spells. Its text and the entry's
    // description are written when first read, most entries being trimmed unread.
    void SetNumberIdentity(qint64 AIdentity)
    {
        FNumberIdentity = AIdentity;
        FTextsPending.store(true, std::memory_order_release);
    }
    // The number the identity spells, while its text is not yet written.
    bool HasNumberIdentity(qint64 &AIdentity) const
    {
        if (!FTextsPending.load(std::memory_order_acquire))
            return false;
        AIdentity = FNumberIdentity;
        return true;
    }
    void SettleTexts() const
    {
        if (FTextsPending.load(std::memory_order_acquire))
            WriteTexts();
    }
    void WriteTexts() const;

    qint64 FSequenceNo = 0;
    THistoryChangeType FChangeType = THistoryChangeType::hctModify;
    Rtl::TDateTime FTimestamp;
    TUserInfo FUserInfo;
    mutable QString FRecordID;
    qint32 FRecordIndex = -1;
    QList<TFieldSnapshot> FFieldSnapshots;
    std::unique_ptr<kvtHistory::TRecordSnapshot> FRecordSnapshot;
    mutable QString FDescription;
    QHash<QString, QString> FTags;
    QString FTransactionID;
    // Set: FRecordID and FDescription are still to be written from FNumberIdentity and the
    // first field change.
    mutable std::atomic<bool> FTextsPending{false};
    qint64 FNumberIdentity = 0;
};

class THistoryTransaction {
public:
    THistoryTransaction(const QString &ATransactionID, const TUserInfo &AUserInfo, const QString &ADescription,
                        Rtl::TDateTime AStartTime);

    const QString &TransactionID() const { return FTransactionID; }
    const QString &Description() const { return FDescription; }
    Rtl::TDateTime StartTime() const { return FStartTime; }
    Rtl::TDateTime EndTime() const { return FEndTime; }
    void SetEndTime(Rtl::TDateTime AValue) { FEndTime = AValue; }
    const TUserInfo &UserInfo() const { return FUserInfo; }
    // Not owned: the journal owns them. An entry the journal frees leaves this list too.
    const QList<THistoryEntry *> &Entries() const { return FEntries; }
    bool Committed() const { return FCommitted; }
    void SetCommitted(bool AValue) { FCommitted = AValue; }

    void AddEntry(THistoryEntry *AEntry) { FEntries.append(AEntry); }
    void RemoveEntry(const THistoryEntry *AEntry) { FEntries.removeOne(AEntry); }

private:
    QString FTransactionID;
    QString FDescription;
    Rtl::TDateTime FStartTime;
    Rtl::TDateTime FEndTime;
    TUserInfo FUserInfo;
    QList<THistoryEntry *> FEntries;
    bool FCommitted = false;
};

struct THistoryOptions {
    qint32 MaxEntries = 1000;   // 0 or less: no limit
    bool StoreFullSnapshots = true;
    bool GroupSequentialChanges = true;
    qint32 GroupingIntervalSec = 2;
    qint32 PurgeAfterDays = 0;  // 0 or less: never
    bool TrackFieldChanges = true;

    static THistoryOptions Default() { return {}; }
    static THistoryOptions Minimal() { return {100, false, true, 5, 7, true}; }
    static THistoryOptions Full() { return {0, true, false, 0, 0, true}; }
};

struct THistoryStats {
    qint32 TotalEntries = 0;
    qint32 AddCount = 0;
    qint32 ModifyCount = 0;
    qint32 DeleteCount = 0;
    qint32 ClearCount = 0;
    qint32 UndoCount = 0;
    qint32 RedoCount = 0;
    qint32 UniqueUsers = 0;
    qint32 UniqueRecords = 0;
    Rtl::TDateTime FirstChange;
    Rtl::TDateTime LastChange;
    qint64 MemoryUsage = 0;   // an estimate: 512 bytes an entry
};

class TkvtDataListHistory;

// A query over a history, built step by step: history.Filter().Last(10).ByUser(u"7").ToList().
struct THistoryFilter {
    TkvtDataListHistory *FHistory = nullptr;
    std::set<THistoryChangeType> FChangeTypes;
    QString FUserID;
    QString FRecordID;
    QString FFieldName;
    Rtl::TDateTime FDateFrom;
    Rtl::TDateTime FDateTo;
    qint32 FLastN = 0;
    bool FHasChangeTypes = false;
    bool FHasUserID = false;
    bool FHasRecordID = false;
    bool FHasFieldName = false;
    bool FHasDateFrom = false;
    bool FHasDateTo = false;
    bool FHasLastN = false;

    static THistoryFilter Create(TkvtDataListHistory *AHistory);

    THistoryFilter &ByChangeType(THistoryChangeType AType);
    THistoryFilter &ByChangeTypes(const std::set<THistoryChangeType> &ATypes);
    THistoryFilter &ByUser(const QString &AUserID);
    THistoryFilter &ByRecord(const QString &ARecordID);
    THistoryFilter &ByFieldName(const QString &AFieldName);
    THistoryFilter &ByDateRange(Rtl::TDateTime AFrom, Rtl::TDateTime ATo);
    // From the day's midnight to one second before the next.
    THistoryFilter &ByDate(Rtl::TDateTime ADate);
    // The newest ACount entries of the whole journal, before the other criteria.
    THistoryFilter &Last(qint32 ACount);

    // The entries stay the history's.
    QList<THistoryEntry *> ToList() const;
    qint32 Count() const;
    THistoryEntry *First() const;

private:
    template <class TVisit>
    void Scan(TVisit AVisit) const;
    bool Matches(const THistoryEntry &AEntry) const;
};

using THistoryEntryEvent = std::function<void(TkvtDataListHistory *Sender, THistoryEntry *AEntry)>;
using THistoryUndoEvent = std::function<void(TkvtDataListHistory *Sender, THistoryEntry *AEntry, bool &AAllow)>;

class TkvtDataListHistory {
public:
    using TEntries = std::deque<std::unique_ptr<THistoryEntry>>;

    // Without a table the history records nothing.
    explicit TkvtDataListHistory(TkvtDataList *ADataList);
    TkvtDataListHistory(const TkvtDataListHistory &) = delete;
    TkvtDataListHistory &operator=(const TkvtDataListHistory &) = delete;
    ~TkvtDataListHistory();

    TkvtDataList *DataList() const { return FDataList; }
    // Oldest first; the last one is the next to undo.
    const TEntries &Entries() const { return FEntries; }
    const THistoryOptions &Options() const { return FOptions; }
    void SetOptions(const THistoryOptions &AValue) { FOptions = AValue; }
    const TUserInfo &CurrentUser() const { return FCurrentUser; }
    bool Enabled() const { return FEnabled; }
    bool Suspended() const { return FSuspended; }
    void SetSuspended(bool AValue) { FSuspended = AValue; }
    // The time of entries, transactions, grouping and purging; nullptr is the process clock.
    void SetClock(Threading::IClock *AClock) { FClock = AClock; }

    const THistoryEntryEvent &OnEntryAdded() const { return FOnEntryAdded; }
    void SetOnEntryAdded(THistoryEntryEvent AValue) { FOnEntryAdded = std::move(AValue); }
    const THistoryUndoEvent &OnBeforeUndo() const { return FOnBeforeUndo; }
    void SetOnBeforeUndo(THistoryUndoEvent AValue) { FOnBeforeUndo = std::move(AValue); }
    const THistoryEntryEvent &OnAfterUndo() const { return FOnAfterUndo; }
    void SetOnAfterUndo(THistoryEntryEvent AValue) { FOnAfterUndo = std::move(AValue); }
    const THistoryUndoEvent &OnBeforeRedo() const { return FOnBeforeRedo; }
    void SetOnBeforeRedo(THistoryUndoEvent AValue) { FOnBeforeRedo = std::move(AValue); }
    const THistoryEntryEvent &OnAfterRedo() const { return FOnAfterRedo; }
    void SetOnAfterRedo(THistoryEntryEvent AValue) { FOnAfterRedo = std::move(AValue); }

    // Also closes an open transaction.
    void Clear();
    void Enable() { FEnabled = true; }
    void Disable() { FEnabled = false; }
    void Suspend() { FSuspended = true; }
    void Resume();
    // Suspended while AProc runs, restored afterwards also when it raises.
    void ExecuteWithoutHistory(const std::function<void()> &AProc);
    void SetCurrentUser(const QString &AUserID, const QString &AUserName);

    qint32 EntryCount() const;
    bool CanUndo() const;
    bool CanRedo() const;
    QString UndoDescription() const;
    QString RedoDescription() const;

    bool Undo();
    bool Redo();
    qint32 UndoMultiple(qint32 ACount);
    qint32 RedoMultiple(qint32 ACount);
    qint32 UndoAll();
    qint32 RedoAll();
    void ClearUndoRedo();

    // Russian messages: "Транзакция уже начата", "Нет активной транзакции".
    void BeginTransaction(const QString &ADescription);
    void CommitTransaction();
    // Reverts the transaction's entries still in the journal, newest first, and drops them.
    void RollbackTransaction();
    bool InTransaction() const { return FCurrentTransaction != nullptr; }

    THistoryFilter Filter();
    QList<THistoryEntry *> GetRecordHistory(const QString &ARecordID);
    QList<THistoryEntry *> GetFieldHistory(const QString &ARecordID, const QString &AFieldName);
    QList<THistoryEntry *> GetUserHistory(const QString &AUserID);
    // The field's value before its first recorded change; null when none was recorded.
    Rtl::TVariant GetOriginalValue(const QString &ARecordID, const QString &AFieldName) const;
    bool WasFieldModified(const QString &ARecordID, const QString &AFieldName) const;
    THistoryStats GetStats() const;
    // Writes back the first recorded old value of every changed field; false when there is none
    // or no record has that identity.
    bool RollbackRecord(const QString &ARecordID);

    QString ToJSON(bool APrettyPrint) const;
    // "Некорректный JSON" for text that does not parse; the journal is replaced by the entries read.
    void FromJSON(const QString &AJson);
    // Pretty printed, UTF-8 without a byte-order mark.
    void SaveToFile(const QString &AFileName) const;
    void LoadFromFile(const QString &AFileName);

private:
    class TSuspendScope;
    class TTableWriteScope;

    Rtl::TDateTime Now() const;
    // Now past a tick of the coarse clock ACoarse, for the system clock.
    Rtl::TDateTime SystemNow(const Threading::IClock &AClock, const timespec &ACoarse) const;
    bool Recording() const { return FEnabled && !FSuspended; }
    // AForOneFieldChange: the caller gives the entry its field change with SetOnlyFieldChange and
    // writes its description.
    std::unique_ptr<THistoryEntry> NewEntry(THistoryChangeType AType, bool AForOneFieldChange = false);
    void AddToJournal(std::unique_ptr<THistoryEntry> AEntry);
    // Frees an entry the journal or the redo stack gave up, after taking it out of its transaction.
    void DestroyEntry(std::unique_ptr<THistoryEntry> AEntry);
    void ClearRedoStack();
    void Trim();
    void RevertEntry(const THistoryEntry &AEntry);
    void ReapplyEntry(const THistoryEntry &AEntry);
    TkvtDataRecord *FindRecordByID(const QString &ARecordID) const;

    void HandleRecordAdded(TkvtDataList *Sender, TkvtDataRecord *ARec);
    void HandleAfterRecordAdded(TkvtDataList *Sender, TkvtDataRecord *ARec);
    void HandleRecordDeleting(TkvtDataList *Sender, TkvtDataRecord *ARec);
    void HandleFieldChanged(TkvtDataList *Sender, TkvtDataRecord *ARec, const QString &AFieldName,
                            const Rtl::TVariant &AOldValue, const Rtl::TVariant &ANewValue);
    void HandleBeforeClear(QObject *Sender);

    TkvtDataList *FDataList;
    TEntries FEntries;
    std::vector<std::unique_ptr<THistoryTransaction>> FTransactions;
    THistoryTransaction *FCurrentTransaction = nullptr;
    THistoryOptions FOptions;
    TUserInfo FCurrentUser;
    qint64 FSequenceCounter = 0;
    std::vector<std::unique_ptr<THistoryEntry>> FRedoStack;
    mutable Threading::TReadWriteLock FLock;
    bool FEnabled = true;
    bool FSuspended = false;
    QList<qint32> FNewRecordNos;
    qint32 FUndoCount = 0;
    qint32 FRedoCount = 0;
    Threading::IClock *FClock = nullptr;
    mutable Rtl::TDateTime FNowCache;
    mutable qint64 FNowCachedMs = 0;
    mutable bool FNowCached = false;
    // The last stamp given and the coarse clock's reading it was given at.
    mutable Rtl::TDateTime FNowLast;
    mutable timespec FNowLastTick{};
    THistoryEntryEvent FOnEntryAdded;
    THistoryUndoEvent FOnBeforeUndo;
    THistoryEntryEvent FOnAfterUndo;
    THistoryUndoEvent FOnBeforeRedo;
    THistoryEntryEvent FOnAfterRedo;
    // The last entry the journal trimmed, taken by the next change instead of a new one.
    std::unique_ptr<THistoryEntry> FSpareEntry;
    QString FIdentityScratch;
    kvtHistory::TIdentityColumn FIdentityColumn;
};

// The table's history, made on first use; a nil table gets a history that records nothing.
TkvtDataListHistory *GetDataListHistory(TkvtDataList *ADataList);
