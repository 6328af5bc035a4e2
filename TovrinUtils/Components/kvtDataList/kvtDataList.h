#pragma once

#include "TovrinUtils/Components/kvtDataList/kvtCore.Types.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.ChangeTracker.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.FieldDefs.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.Indexes.FTS.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.Indexes.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.Lookup.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.Observers.h"

#include "Platform/Threading/Threading.RWLock.h"
#include "Platform/Threading/Threading.ThreadPool.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <atomic>
#include <concepts>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

class QMetaObject;
class TkvtCellStore;
class TkvtDataList;
class TkvtDataRecord;

namespace DataSet {
class TDataSet;
}

// The in-memory table and its records: schema-less rows whose columns appear when a name is first
// written, a record number (RecNo) per record, one readers-writer lock, a change tracker,
// observers, virtual fields, declared fields, events, loading from server JSON, queries, and the
// hash, full-text and B-tree indexes with their background building.

using TkvtDataRecordChangeEvent = std::function<void(TkvtDataRecord *Sender)>;

// One row: typed cells by the table's column index. The cell array may be shorter than the
// table's column count; missing cells read as null. Record operations take no lock except where
// a write creates a column; callers sharing a table between threads bracket them with the
// table's BeginRead/BeginWrite.
class TkvtDataRecord {
public:
    // Gets as many (null) cells as the owner has columns.
    TkvtDataRecord(qint32 ARecNo, TkvtDataList *AOwner);
    TkvtDataRecord(const TkvtDataRecord &) = delete;
    TkvtDataRecord &operator=(const TkvtDataRecord &) = delete;
    ~TkvtDataRecord();
    // Records come from a pool of their own (a record is smaller than the allocator's least block).
    static void *operator new(std::size_t ASize);
    static void operator delete(void *ABlock, std::size_t ASize) noexcept;

    qint32 RecNo() const { return FRecNo; }
    // The table's RecNo map is not updated: only the table itself numbers records.
    void SetRecNo(qint32 AValue);
    TkvtDataList *Owner() const { return FOwner; }
    // The cells move along, by column index.
    void SetOwner(TkvtDataList *AValue);
    TkvtDataRecordChangeEvent OnChange() const;
    void SetOnChange(TkvtDataRecordChangeEvent AValue);
    QStringList FieldNames() const { return GetFieldNames(); }

    // Between the outermost BeginUpdate and EndUpdate changes are tracked and indexed silently
    // and reported once at the end.
    void BeginUpdate();
    void EndUpdate();
    void Changed();

    // Names are case-insensitive. GetField reads a virtual field of the table by that name first,
    // else the stored cell; it takes no lock.
    TFieldValue GetField(const QString &AName) const;
    TFieldValue GetFieldDirect(const QString &ALowerName) const;
    TFieldValue GetFieldByIndex(int AIndex) const;
    // The same cell, for loops over many records. A text it returns stays readable while the
    // cell holds it.
    TFieldValue Cell(int AIndex) const { return GetFieldByIndex(AIndex); }
    // No side effect at all; a negative index does nothing.
    void SetFieldByIndex(int AIndex, const TFieldValue &AValue);
    void SetFieldByIndex(int AIndex, TFieldValue &&AValue);

    // The full write: with the table's ValidateOnModify an invalid value raises
    // EkvtValidationError before anything changes; nothing happens when the value compares equal
    // to the cell; otherwise the table's OnFieldChanging may veto, then the cell is stored,
    // tracked and indexed, and OnChange, OnFieldChanged and the record-changed dispatch follow.
    void SetField(const QString &AName, const TFieldValue &AValue);
    template <std::same_as<Rtl::TVariant> V>
    void SetField(const QString &AName, const V &AValue)
    {
        SetField(AName, TFieldValue::FromVariant(AValue));
    }
    // Tracked and indexed, but no validation, change signal or event.
    void SetFieldSilent(const QString &AName, const TFieldValue &AValue);
    // Stores the value only: no comparison, tracking, index update, signal or event.
    void LoadField(const QString &AName, const TFieldValue &AValue);
    void SetFieldRaw(const QString &AName, const TFieldValue &AValue);

    bool HasField(const QString &AName) const;
    // Not tracked and not indexed.
    void RemoveField(const QString &AName);
    void ClearFields();
    // Nothing when ASource belongs to another table.
    void CopyFieldsFrom(const TkvtDataRecord *ASource);
    // Every column of the table, lower-cased, in column order.
    QStringList GetFieldNames() const;
    void EnsureCapacity(int AFieldCount);
    void EnsureFieldCapacity(int ACount);

    // The default replaces a null value, a missing column or cell included.
    qint32 GetInt(const QString &AName, qint32 ADefault = 0) const;
    qint64 GetInt64(const QString &AName, qint64 ADefault = 0) const;
    double GetFloat(const QString &AName, double ADefault = 0.0) const;
    bool GetBool(const QString &AName, bool ADefault = false) const;
    QString GetStr(const QString &AName, const QString &ADefault = QString()) const;
    Rtl::TDateTime GetDateTime(const QString &AName, Rtl::TDateTime ADefault = Rtl::TDateTime()) const;

    static qint32 SafeGetInt(const TkvtDataRecord *ARec, const QString &AName, qint32 ADefault = 0);
    static qint64 SafeGetInt64(const TkvtDataRecord *ARec, const QString &AName, qint64 ADefault = 0);
    static double SafeGetFloat(const TkvtDataRecord *ARec, const QString &AName, double ADefault = 0.0);
    static bool SafeGetBool(const TkvtDataRecord *ARec, const QString &AName, bool ADefault = false);
    static QString SafeGetStr(const TkvtDataRecord *ARec, const QString &AName, const QString &ADefault = QString());
    static Rtl::TDateTime SafeGetDateTime(const TkvtDataRecord *ARec, const QString &AName,
                                          Rtl::TDateTime ADefault = Rtl::TDateTime());

private:
    friend class TkvtDataList;
    friend class TkvtFieldWriter;
    // Reads and copies whole columns of many records; see kvtDataList_p.h.
    friend class TkvtCellAccess;
    struct TExtras;
    class TNewCell;
    class TNewText;

    // GetField past its common case: a virtual field, a column not seen before, a record
    // without a slot.
    TFieldValue GetFieldSlow(const QString &AName) const;
    // SetField's work once the column is known.
    template <typename TNew>
    void WriteAt(int AIndex, const QString &AName, const QString &ALowerName, const TNew &ANew);

    TExtras &Extras();
    void GrowTo(int ACount);
    void Store(int AIndex, const TFieldValue &AValue);
    void Store(int AIndex, TFieldValue &&AValue);
    // A text cell as loaders write it: no allocation for a text the column holds already.
    void StoreText(int AIndex, QStringView AText);

    // The cell array's length: cells at or beyond it read as null.
    int FieldCount() const;
    int UpdateCount() const;

    // The cells live in the table's cell store under the record's slot, which also keeps the
    // cell array's length; a record without a table keeps them among its extras, with what few
    // records need: the change handler and the BeginUpdate state.
    TkvtDataList *FOwner;
    std::unique_ptr<TExtras> FExtras;
    qint32 FSlot = -1;
    qint32 FRecNo;
};

// One field written to many records exactly as SetField writes it, with the name resolved to a
// column once and again only after the table's schema changed. Records of another table are
// written through SetField.
class TkvtFieldWriter {
public:
    TkvtFieldWriter(TkvtDataList &ATable, const QString &AName);

    const QString &Name() const { return FName; }
    void Write(TkvtDataRecord &ARecord, const TFieldValue &AValue);
    // The same as Write with the text; a text the column holds already is not allocated again.
    void WriteText(TkvtDataRecord &ARecord, QStringView AText);

private:
    friend class TkvtCellAccess;
    int Column();

    TkvtDataList &FTable;
    QString FName;
    QString FLowerName;
    int FColumn = -1;
    quint64 FGeneration = 0;
};

// One value of the open-array form of Add, in the elementary kinds a caller can hand over. The
// kind numbers are those the "Unsupported value type" message shows.
class TkvtValueArg {
public:
    enum class TKind : quint8 {
        vtInteger = 0,
        vtBoolean = 1,
        vtChar = 2,
        vtExtended = 3,
        vtPointer = 5,
        vtPChar = 6,
        vtObject = 7,
        vtClass = 8,
        vtWideChar = 9,
        vtPWideChar = 10,
        vtAnsiString = 11,
        vtCurrency = 12,
        vtVariant = 13,
        vtInt64 = 16,
        vtUnicodeString = 17
    };

    template <std::integral T>
        requires(!std::same_as<T, bool> && !std::same_as<T, char> && !std::same_as<T, wchar_t> &&
                 !std::same_as<T, char8_t> && !std::same_as<T, char16_t> && !std::same_as<T, char32_t>)
    TkvtValueArg(T AValue)
        : FKind(sizeof(T) < 4 || (sizeof(T) == 4 && std::is_signed_v<T>) ? TKind::vtInteger : TKind::vtInt64),
          FValue(qint64(AValue))
    {
    }
    TkvtValueArg(bool AValue) : FKind(TKind::vtBoolean), FValue(AValue) {}
    TkvtValueArg(double AValue) : FKind(TKind::vtExtended), FValue(AValue) {}
    TkvtValueArg(long double AValue) : FKind(TKind::vtExtended), FValue(double(AValue)) {}
    TkvtValueArg(char AValue) : FKind(TKind::vtChar), FValue(QString(QChar::fromLatin1(AValue))) {}
    TkvtValueArg(QChar AValue) : FKind(TKind::vtWideChar), FValue(QString(AValue)) {}
    TkvtValueArg(char16_t AValue) : FKind(TKind::vtWideChar), FValue(QString(QChar(AValue))) {}
    TkvtValueArg(const QString &AValue) : FKind(TKind::vtUnicodeString), FValue(AValue) {}
    // Literals are strings; a bare character pointer is not.
    template <std::size_t N>
    TkvtValueArg(const char (&AValue)[N]) : FKind(TKind::vtUnicodeString), FValue(QString::fromUtf8(AValue))
    {
    }
    template <std::size_t N>
    TkvtValueArg(const char16_t (&AValue)[N]) : FKind(TKind::vtUnicodeString), FValue(QString::fromUtf16(AValue))
    {
    }
    // UTF-8 bytes.
    TkvtValueArg(const QByteArray &AValue) : FKind(TKind::vtAnsiString), FValue(QString::fromUtf8(AValue)) {}
    TkvtValueArg(const Rtl::TVariant &AValue) : FKind(TKind::vtVariant), FValue(TFieldValue::FromVariant(AValue)) {}
    TkvtValueArg(std::nullptr_t) : FKind(TKind::vtPointer) {}
    TkvtValueArg(const void *AValue) : FKind(TKind::vtPointer), FIsNullPointer(AValue == nullptr) {}
    TkvtValueArg(const QObject *) : FKind(TKind::vtObject) {}
    TkvtValueArg(const QMetaObject *) : FKind(TKind::vtClass) {}
    template <typename T>
        requires(std::same_as<T, const char *> || std::same_as<T, char *>)
    TkvtValueArg(T) : FKind(TKind::vtPChar)
    {
    }
    template <typename T>
        requires(std::same_as<T, const char16_t *> || std::same_as<T, char16_t *> ||
                 std::same_as<T, const wchar_t *> || std::same_as<T, wchar_t *>)
    TkvtValueArg(T) : FKind(TKind::vtPWideChar)
    {
    }
    // A currency amount scaled by Rtl::kCurrencyScale.
    static TkvtValueArg Currency(qint64 AScaledValue);

    TKind Kind() const { return FKind; }
    // The cell for the value, or EkvtDataList for a kind that has none.
    TFieldValue ToFieldValue(const QString &AFieldName) const;

private:
    TkvtValueArg(TKind AKind, const TFieldValue &AValue) : FKind(AKind), FValue(AValue) {}

    TKind FKind;
    bool FIsNullPointer = true;
    TFieldValue FValue;
};

using TNotifyEvent = std::function<void(QObject *Sender)>;
using TRecordEvent = std::function<void(TkvtDataList *Sender, TkvtDataRecord *ARec)>;
using TFieldChangingEvent =
    std::function<void(TkvtDataList *Sender, TkvtDataRecord *ARec, const QString &AFieldName,
                       const Rtl::TVariant &AOldValue, const Rtl::TVariant &ANewValue, bool &Allow)>;
using TFieldChangeEvent = std::function<void(TkvtDataList *Sender, TkvtDataRecord *ARec, const QString &AFieldName,
                                             const Rtl::TVariant &AOldValue, const Rtl::TVariant &ANewValue)>;
using TkvtRecordChangeEvent = std::function<void(TkvtDataList *Sender, TkvtDataRecord *ARec, TChangeType AChangeType)>;
// Told at the very start of a table's destruction, while the table is still whole.
using TkvtDataListDestroyListener = std::function<void(TkvtDataList *ADataList)>;

// Names a column grows by when the names array is full.
inline constexpr int kFieldNamesGrowth = 16;

// Groups of a table by key text (GroupBy, GroupByCount); each record list in list order.
using TkvtRecordGroups = QHash<QString, std::vector<TkvtDataRecord *>>;
using TkvtGroupCounts = QHash<QString, int>;

// One full-text request of a background indexing run.
struct TkvtFTSFieldDesc {
    QString FieldName;
    qint32 MinWordLength = 0;
    QString ExtraWordChars;

    static TkvtFTSFieldDesc Make(const QString &AField, qint32 AMinLen, const QString &AExtra);
};

// Index kinds as the indexing events name them: "Hash", "BTree", "FTS". The events of a
// background run reach the main thread with a nil Sender.
using TIndexProgressEvent = std::function<void(QObject *Sender, int ACurrent, int ATotal, const QString &AIndexType,
                                               const QString &AFieldName)>;
using TIndexCreatedEvent = std::function<void(QObject *Sender, const QString &AIndexType, const QString &AFieldName,
                                              bool ASuccess, qint64 AElapsedMs, const QString &AError)>;
using TAllIndexesCreatedEvent = std::function<void(QObject *Sender, qint64 ATotalMs)>;

// How ToDataSet lays out a data set: an integer field of the RecNos first, and the smallest size
// of a text field.
struct TExportOptions {
    bool IncludeIDField = true;
    QString IDFieldName = QStringLiteral("ID");
    qint32 DefaultStringLength = 255;

    static TExportOptions Default() { return TExportOptions(); }
};

// One page of a paged view: its number from 1, its size, and the positions it covers (-1 for
// both when there is nothing to show).
struct TPageInfo {
    qint32 PageNumber = 0;
    qint32 PageSize = 0;
    qint32 TotalRecords = 0;
    qint32 TotalPages = 0;
    qint32 StartIndex = 0;
    qint32 EndIndex = 0;
};

// The table. The QObject parent stands for the owning component and objectName for its name.
class TkvtDataList : public QObject {
    Q_OBJECT

public:
    explicit TkvtDataList(QObject *AOwner = nullptr);
    // Named AName unless AName is empty or a direct child of AOwner already has that name. Owned by
    // AOwner; without an owner the caller deletes it.
    static TkvtDataList *CreateNamed(QObject *AOwner, const QString &AName);
    ~TkvtDataList() override;

    // Process-wide: per-table service registries register once and drop the table's services when
    // told. Returns the id that removes the listener again.
    static int AddDestroyListener(TkvtDataListDestroyListener AListener);
    static void RemoveDestroyListener(int AListenerId);

    const QString &KeyFieldName() const { return FKeyFieldName; }
    void SetKeyFieldName(const QString &AValue) { FKeyFieldName = AValue; }
    bool AutoIncKeyField() const { return FAutoIncKeyField; }
    void SetAutoIncKeyField(bool AValue) { FAutoIncKeyField = AValue; }
    bool ValidateOnAdd() const { return FValidateOnAdd; }
    void SetValidateOnAdd(bool AValue) { FValidateOnAdd = AValue; }
    bool ValidateOnModify() const { return FValidateOnModify; }
    void SetValidateOnModify(bool AValue) { FValidateOnModify = AValue; }
    bool IgnoreBlobFields() const { return FIgnoreBlobFields; }
    void SetIgnoreBlobFields(bool AValue) { FIgnoreBlobFields = AValue; }
    const QString &TableName() const { return FTableName; }
    void SetTableName(const QString &AValue) { FTableName = AValue; }

    TkvtDataListObservers &Observers() { return FObservers; }
    TkvtChangeTracker &ChangeTracker() { return FChangeTracker; }
    const TkvtChangeTracker &ChangeTracker() const { return FChangeTracker; }
    Threading::TReadWriteLock &Lock() const { return FLock; }
    int CurrentRecordIndex() const { return FCurrentRecordIndex; }
    void SetCurrentRecordIndex(int AValue) { FCurrentRecordIndex = AValue; }
    bool BatchMode() const { return FBatchMode; }
    bool IsLoaded() const { return FIsLoaded; }
    void SetIsLoaded(bool AValue) { FIsLoaded = AValue; }
    bool EventsSuspended() const { return FEventsSuspended; }
    TkvtFieldDefs &FieldDefs() { return FFieldDefs; }
    const TkvtFieldDefs &FieldDefs() const { return FFieldDefs; }
    // Copies the definitions of AValue into the table's own.
    void SetFieldDefs(const TkvtFieldDefs &AValue) { FFieldDefs.Assign(AValue); }

    const TRecordEvent &OnRecordAdded() const { return FOnRecordAdded; }
    void SetOnRecordAdded(TRecordEvent AValue) { FOnRecordAdded = std::move(AValue); }
    const TRecordEvent &OnAfterRecordAdded() const { return FOnAfterRecordAdded; }
    void SetOnAfterRecordAdded(TRecordEvent AValue) { FOnAfterRecordAdded = std::move(AValue); }
    const TRecordEvent &OnRecordDeleting() const { return FOnRecordDeleting; }
    void SetOnRecordDeleting(TRecordEvent AValue) { FOnRecordDeleting = std::move(AValue); }
    const TFieldChangingEvent &OnFieldChanging() const { return FOnFieldChanging; }
    void SetOnFieldChanging(TFieldChangingEvent AValue) { FOnFieldChanging = std::move(AValue); }
    const TFieldChangeEvent &OnFieldChanged() const { return FOnFieldChanged; }
    void SetOnFieldChanged(TFieldChangeEvent AValue) { FOnFieldChanged = std::move(AValue); }
    const TkvtRecordChangeEvent &OnRecordChanged() const { return FOnRecordChanged; }
    void SetOnRecordChanged(TkvtRecordChangeEvent AValue) { FOnRecordChanged = std::move(AValue); }
    const TNotifyEvent &OnBeforeClear() const { return FOnBeforeClear; }
    void SetOnBeforeClear(TNotifyEvent AValue) { FOnBeforeClear = std::move(AValue); }
    const TNotifyEvent &OnAfterClear() const { return FOnAfterClear; }
    void SetOnAfterClear(TNotifyEvent AValue) { FOnAfterClear = std::move(AValue); }
    const TNotifyEvent &OnDataChanged() const { return FOnDataChanged; }
    void SetOnDataChanged(TNotifyEvent AValue) { FOnDataChanged = std::move(AValue); }

    // Schema. Column names are case-insensitive; columns are never removed one by one.
    int GetFieldIndex(const QString &ALowerName) const;   // no lock; -1 when absent
    // The column of a name, added when missing: a read lock to look, the write lock to add.
    int EnsureField(const QString &AName);
    bool HasFieldDef(const QString &AFieldName) const;    // asks the schema
    QStringList GetAllFieldNames() const;
    int FieldCount() const { return int(FFieldNames.size()); }
    // Changes whenever columns are added or forgotten. No two schemas of any tables share a
    // number, so a column index resolved under one stays valid while it is current.
    quint64 SchemaGeneration() const { return FSchemaGeneration.load(std::memory_order_acquire); }
    // Forgets every column, then applies the field definitions; records keep their cells, read
    // through the new column indexes.
    void CreateSchema();
    void CopySchemaFrom(TkvtDataList *ASource);

    // Field definitions. The definitions become columns once per schema: the first
    // ApplyFieldDefs after a reset (Clear, CreateSchema, a load) adds a column for every named
    // definition, in declaration order; later calls do nothing.
    void ApplyFieldDefs();
    // The step after the table has been set up in code.
    void Loaded();
    // The defaults of the definitions, stored without tracking, index update or event.
    void ApplyDefaults(TkvtDataRecord *ARecord);
    // Whether a definition has a default that ApplyDefaults may store.
    bool HasDefaults() const;
    // A name without a definition is valid.
    TValidationResult ValidateValue(const QString &AFieldName, const TFieldValue &AValue) const;
    TValidationResult ValidateField(const TkvtDataRecord *ARecord, const QString &AFieldName) const;
    // Every error of every definition, in declaration order.
    TValidationResult ValidateRecord(const TkvtDataRecord *ARecord) const;
    // EkvtValidationError for an invalid record, with all its messages.
    void CheckValidation(TkvtDataRecord *ARecord) const;
    // One info per column met in the records, inferred from the values, in column order.
    QList<TFieldInfo> GetFieldInfos() const;

    // Server rows: every object of the array becomes a record, every member a cell. Replaces the
    // whole content (records, columns, indexes, tracked changes) without per-record events; nil
    // does nothing; anything but an array raises Rtl::EInvalidCast before the table is touched.
    void LoadFromJSONArray(const Json::Value *AJsonArray);
    // Each object is applied by its AKeyField member (case-sensitive name) as ordinary tracked
    // edits, adding a record for an unknown key; stops at the first bad element.
    void MergeFromJSONArray(const Json::Value *AArray, const QString &AKeyField);
    // The table JSON file: UTF-8 with a byte-order mark, compact, ASCII only. Errors carry
    // Russian messages; LoadFromJSONFile checks the whole file before it touches the table.
    void SaveToJSONFile(const QString &AFileName) const;
    void LoadFromJSONFile(const QString &AFileName);

    // Data sets. ToDataSet rebuilds the data set's fields from GetFieldInfos (texts widened to
    // the default length) and appends the records, all live ones when none are given; the data
    // set must be able to create itself (DataSet::ICreatableDataSet), else Rtl::Exception. An
    // error of the data set cancels that row and ends the copy, keeping the rows posted before.
    void ToDataSet(DataSet::TDataSet *ADataSet) const;
    void ToDataSet(DataSet::TDataSet *ADataSet, const TExportOptions &AOptions) const;
    void ToDataSet(DataSet::TDataSet *ADataSet, const std::vector<TkvtDataRecord *> &ARecords) const;
    void ToDataSet(DataSet::TDataSet *ADataSet, const std::vector<TkvtDataRecord *> &ARecords,
                   const TExportOptions &AOptions) const;
    void FromDataSet(DataSet::TDataSet *ADataSet, bool AClearExisting);
    // Every row becomes a record in one batch, untracked and without per-record events; the
    // fields first get definitions where they have none.
    void AppendFromDataSet(DataSet::TDataSet *ADataSet);
    // A definition per data-set field that has none yet; nothing without a data set.
    void ImportFieldDefsFromDataSet(DataSet::TDataSet *ADataSet, bool AClearExisting);

    // Under the write lock for its whole length, events included.
    TkvtDataRecord *Add();
    // Add, then each value stored with LoadField. A length mismatch raises before anything is
    // added; a value of an unsupported kind raises after the record was added, keeping the values
    // stored before it.
    TkvtDataRecord *Add(const QStringList &AFieldNames, std::span<const TkvtValueArg> AValues);
    TkvtDataRecord *Add(const QStringList &AFieldNames, std::initializer_list<TkvtValueArg> AValues);
    TkvtDataRecord *Add(const QStringList &AFieldNames, const QList<Rtl::TVariant> &AValues);
    // No lock, tracking, index update, validation or event: for use between BeginBatchInsert and
    // EndBatchInsert, which rebuilds what AddFast skips.
    TkvtDataRecord *AddFast();
    // The calling thread holds the write lock from BeginBatchInsert to EndBatchInsert.
    void BeginBatchInsert();
    void EndBatchInsert();
    void Delete(qint32 ARecNo);
    // Drops records, deleted records, indexes, tracked changes and columns; RecNos start at 1 again.
    void Clear();
    TkvtDataRecord *FindByRecNo(qint32 ARecNo) const;
    TkvtDataRecord *FindDeletedByRecNo(qint32 ARecNo) const;
    // Rtl::EArgumentOutOfRangeException outside 0..Count-1.
    TkvtDataRecord *GetItem(int AIndex) const;
    int Count() const;
    std::vector<TkvtDataRecord *> GetAll() const;
    // Null outside the list; virtual fields are read as GetField reads them.
    Rtl::TVariant GetFieldValue(int ARecordIndex, const QString &AFieldName) const;

    // ---- Queries ----
    // Finds and lookups scan the live records in list order under the read lock and match a cell
    // (read as GetField reads it) when it compares equal to the value by CompareTo. Any kind of
    // value converts to the TFieldValue argument.
    TkvtDataRecord *FindByField(const QString &AFieldName, const TFieldValue &AValue) const;
    bool Exists(const QString &AFieldName, const TFieldValue &AValue) const;
    std::vector<TkvtDataRecord *> FindAllByField(const QString &AFieldName, const TFieldValue &AValue) const;
    // Null (one null per name) when no record matches.
    TFieldValue Lookup(const QString &AKeyField, const TFieldValue &AKeyValue, const QString &AResultField) const;
    QList<TFieldValue> Lookup(const QString &AKeyField, const TFieldValue &AKeyValue,
                              const QStringList &AResultFields) const;
    // The names split at "," and ";", trimmed, empty ones dropped.
    QList<TFieldValue> LookupFields(const QString &AKeyField, const TFieldValue &AKeyValue,
                                    const QString &AResultFieldList) const;
    // Every key field must match the value at its position; arrays of different lengths raise
    // Rtl::Exception.
    TFieldValue LookupMultiKey(const QStringList &AKeyFields, const QList<TFieldValue> &AKeyValues,
                               const QString &AResultField) const;
    QList<TFieldValue> LookupMultiKey(const QStringList &AKeyFields, const QList<TFieldValue> &AKeyValues,
                                      const QStringList &AResultFields) const;

    // One condition on one record: null cells match only foIsNull and foEqual with a null value;
    // text operators compare lower-cased texts.
    bool MatchCondition(const TkvtDataRecord &ARecord, const TFilterCondition &ACondition) const;
    // All (AMatchAll) or any of the conditions; no conditions give every live record. With
    // AMatchAll the first equality on a hash-indexed field selects the candidates, in the
    // index's order.
    std::vector<TkvtDataRecord *> Filter(const QList<TFilterCondition> &AConditions, bool AMatchAll) const;
    // A filter string; a blank one gives every live record. Parse errors raise before any lock.
    std::vector<TkvtDataRecord *> Filter(const QString &AExpression) const;
    // Filtered, then the result (not the table) sorted without a lock.
    std::vector<TkvtDataRecord *> FilterAndSort(const QList<TFilterCondition> &AFilterConditions,
                                                const QList<TSortCondition> &ASortConditions, bool AMatchAll) const;
    std::vector<TkvtDataRecord *> FilterAndSort(const QString &AFilterExpression,
                                                const QList<TSortCondition> &ASortConditions) const;
    std::vector<TkvtDataRecord *> FilterAndSort(const QString &AFilterExpression,
                                                const QString &ASortExpression) const;
    // "name desc, date": parts split at ",", a field name and an optional "desc"/"descending"
    // (any case); anything else sorts ascending.
    static QList<TSortCondition> ParseSortExpression(const QString &AText);
    // Sorts the live list in place under the write lock, by CompareTo of each condition's field in
    // turn (nulls first ascending, last descending). Fires no event.
    void Sort(const QList<TSortCondition> &ASortConditions);
    void Sort(const QString &ASortExpression);

    // Deletes the record whose ID is ARootID and all its descendants, deepest first and the root
    // last, each deletion tracked and announced. Each record is visited once, so parent links
    // that form a cycle end the walk.
    void DeleteWithChildren(const QString &AIDFieldName, const QString &AParentIDFieldName, qint64 ARootID);

    // Keys by column cell (no virtual fields): the empty text for null, else the text, lower-cased
    // unless ACaseSensitive. So null and "" share a key, as do 5 and "5".
    // One value per key, the first met; in no particular order.
    QList<TFieldValue> Distinct(const QString &AFieldName, bool ACaseSensitive = false) const;
    // The first record of each key, in list order.
    std::vector<TkvtDataRecord *> DistinctRecords(const QString &AFieldName, bool ACaseSensitive = false) const;
    std::unique_ptr<TkvtRecordGroups> GroupBy(const QString &AFieldName, bool ACaseSensitive = false) const;
    std::unique_ptr<TkvtGroupCounts> GroupByCount(const QString &AFieldName, bool ACaseSensitive = false) const;

    // Target.SetField of every column of the source's table, with all its checks and events.
    static void CopyAllFields(const TkvtDataRecord *Source, TkvtDataRecord *Target);
    // For every record whose AKeyField matches a source record by lower-cased key text, every
    // other source column is stored (no tracking, index update or event); one data-change
    // notification follows.
    void MergeColumnsFrom(TkvtDataList *ASource, const QString &AKeyField);
    // Position by position, the source's cells that this table's records lack. Record counts that
    // differ (with this table not empty) raise Rtl::Exception before anything is touched.
    void AppendColumnsFrom(TkvtDataList *ASource);

    // ---- Indexes ----
    // Four families per field, each keyed by the lower-cased name: hash indexes for equality,
    // full-text indexes, and B-trees over values or lower-cased texts. Field names are
    // case-insensitive; lookups return live records only. Failures raise Rtl::Exception, the
    // B-tree creation and drop EkvtDataList.
    // Hash indexes: built from the stored cells, presized to AExpectedCount (0: the record count).
    void CreateIndex(const QString &AFieldName, bool ACaseSensitive = false, int AExpectedCount = 0);
    void DropIndex(const QString &AFieldName);
    void DropAllIndexes();   // hash indexes only
    bool HasIndex(const QString &AFieldName) const;
    QStringList GetIndexedFields() const;
    // Refilled with the values as GetField reads them.
    void RebuildIndex(const QString &AFieldName);
    void RebuildAllIndexes();
    TkvtHashIndex *GetHashIndex(const QString &AFieldName) const;
    // The current list positions of the records the field's hash index holds under the value's
    // key, in the index's order; empty without a hash index.
    QList<int> FindIndicesByField(const QString &AFieldName, const TFieldValue &AValue) const;

    // Full-text indexes (n-grams of 3) over the stored cells.
    void CreateFTSIndex(const QString &AFieldName, int AMinWordLength = 1, const QString &AExtraWordChars = QString());
    void DropFTSIndex(const QString &AFieldName);   // nothing when there is none
    bool HasFTSIndex(const QString &AFieldName) const;
    // The records that have, for each token of the text, a word containing it.
    std::vector<TkvtDataRecord *> SearchFTS(const QString &AFieldName, const QString &ASearchText) const;
    // Records matching in any of the fields, each once, in no particular order: through a field's
    // full-text index, or by a lower-cased substring scan of a field without one. A blank search
    // gives every live record in list order.
    std::vector<TkvtDataRecord *> FilterMultiFTS(const QStringList &AFieldNames, const QString &ASearchValue) const;

    // B-trees: a text tree when the first non-null stored cell is text, a value tree otherwise.
    void CreateBTreeIndex(const QString &AFieldName);
    void DropBTreeIndex(const QString &AFieldName);   // both kinds
    bool HasBTreeIndex(const QString &AFieldName) const;
    TkvtBTreeIndex *GetBTreeIndex(const QString &AFieldName) const;   // the value tree only
    // RecNos in tree order: of the text tree, else of the value tree, else none.
    QList<qint32> GetSortedByBTree(const QString &AFieldName, bool AAscending = true) const;
    // The value tree's queries; a field without one raises.
    std::vector<TkvtDataRecord *> FindGreater(const QString &AFieldName, const Rtl::TVariant &AValue,
                                              bool AInclusive = false) const;
    std::vector<TkvtDataRecord *> FindLess(const QString &AFieldName, const Rtl::TVariant &AValue,
                                           bool AInclusive = false) const;
    // Both bounds included.
    std::vector<TkvtDataRecord *> FindRange(const QString &AFieldName, const Rtl::TVariant &AMinValue,
                                            const Rtl::TVariant &AMaxValue) const;
    std::vector<TkvtDataRecord *> GetSorted(const QString &AFieldName, bool AAscending = true) const;
    // RecNos without a live record are dropped after the cut, so fewer may come back.
    std::vector<TkvtDataRecord *> GetTopN(const QString &AFieldName, int ACount, bool AAscending = true) const;
    Rtl::TVariant GetMinValue(const QString &AFieldName) const;
    Rtl::TVariant GetMaxValue(const QString &AFieldName) const;

    // Equality through the field's hash index when it has one (equal keys: texts, lower-cased
    // unless the index is case-sensitive, null and "" alike), else by a scan with CompareTo.
    TkvtDataRecord *FindByFieldFast(const QString &AFieldName, const TFieldValue &AValue) const;
    std::vector<TkvtDataRecord *> FindAllByFieldFast(const QString &AFieldName, const TFieldValue &AValue) const;

    // Builds the requested indexes (hash, then B-tree, then full-text) in one task on the default
    // pool and returns at once; ignored while a run is in progress or the table is being
    // destroyed. Tree and full-text indexes are built from a copy of the values outside the lock
    // and catch up with the changes made meanwhile before they are registered; while a run is in
    // progress every cell write takes the table's write lock. Progress, each index and the end of
    // the run are reported on the main thread.
    void CreateIndexesAsync(const QStringList &AHashFields, const QStringList &ABTreeFields,
                            const QList<TkvtFTSFieldDesc> &AFTSFields);
    void CreateIndexesAsync(const QStringList &AHashFields, const QStringList &ABTreeFields,
                            const QStringList &AFTSFields, int AFTSMinLen);
    bool IndexingInProgress() const { return FIndexingInProgress.load(std::memory_order_acquire); }
    // Returns when the background run, if any, has ended. Main thread only; its reports still
    // come through the main queue afterwards.
    void WaitForIndexing() const;
    // A background run reads each handler when it reports.
    TIndexProgressEvent OnIndexProgress() const;
    void SetOnIndexProgress(TIndexProgressEvent AValue);
    TIndexCreatedEvent OnIndexCreated() const;
    void SetOnIndexCreated(TIndexCreatedEvent AValue);
    TAllIndexesCreatedEvent OnAllIndexesCreated() const;
    void SetOnAllIndexesCreated(TAllIndexesCreatedEvent AValue);

    // The highest key seen or given out, plus one; only positive keys count.
    qint64 NextKeyValue();
    void RecalcLastKeyValue();

    void BeginRead() const { FLock.BeginRead(); }
    void EndRead() const { FLock.EndRead(); }
    void BeginWrite() const { FLock.BeginWrite(); }
    void EndWrite() const { FLock.EndWrite(); }

    // Suspensions do not nest: one ResumeEvents ends them all and, when anything was suppressed
    // meanwhile, notifies once.
    void SuspendEvents();
    void ResumeEvents();
    // Observers, then OnDataChanged.
    void NotifyDataChanged();

    // Dispatchers. While a handler of this table runs, field and record-changed events are not
    // delivered again (only the observers hear of nested changes); the others always are.
    void DoRecordAdded(TkvtDataRecord *ARec);
    void DoRecordDeleting(TkvtDataRecord *ARec);
    void DoAfterRecordAdded(TkvtDataRecord *ARec);
    void DoBeforeClear();
    void DoAfterClear();
    // Whether the write may go on.
    bool DoFieldChanging(TkvtDataRecord *ARec, const QString &AFieldName, const Rtl::TVariant &AOldValue,
                         const Rtl::TVariant &ANewValue);
    void DoFieldChanged(TkvtDataRecord *ARec, const QString &AFieldName, const Rtl::TVariant &AOldValue,
                        const Rtl::TVariant &ANewValue);
    void DoRecordChanged(TkvtDataRecord *ARec, TChangeType AChangeType);

    void AddBlobFieldName(const QString &AFieldName);
    void RemoveBlobFieldName(const QString &AFieldName);
    void ClearBlobFieldNames() { FBlobFieldNames.clear(); }
    bool IsBlobField(const QString &AFieldName) const;

    // Virtual fields, read before the stored cells by GetField, GetFieldValue and GetValue.
    TkvtVirtualFields &VirtualFields() { return FVirtualFields; }
    const TkvtVirtualFields &VirtualFields() const { return FVirtualFields; }
    // Reads ALookupResultField of the record of ALookupDataList whose ALookupKeyField equals this
    // record's ASourceField, through the cache this table shares for that key field and lookup
    // table. Without a lookup table the field reads its DefaultValue.
    TkvtVirtualField *AddVirtualField(const QString &AFieldName, const QString &ASourceField,
                                      TkvtDataList *ALookupDataList, const QString &ALookupKeyField,
                                      const QString &ALookupResultField);
    TkvtVirtualField *AddComputedField(const QString &AFieldName, TkvtComputeFieldFunc AComputeFunc);
    // Both are true for a virtual field of either kind.
    bool IsVirtualField(const QString &AFieldName) const
    {
        return FVirtualFields.Count() > 0 && FVirtualFields.Exists(AFieldName);
    }
    bool IsLookupField(const QString &AFieldName) const { return FVirtualFields.Exists(AFieldName); }
    // A lookup field's source changed: the observers hear of it.
    void HandleVirtualFieldChanged(TkvtVirtualField *Sender);
    // GetFieldValue: a virtual field or the stored cell, Null outside the list.
    Rtl::TVariant GetValue(int ARecordIndex, const QString &AFieldName) const;
    // At CurrentRecordIndex.
    Rtl::TVariant GetValue(const QString &AFieldName) const;

    // Changes. Undo and accept take the write lock and notify after releasing it where noted.
    bool HasChanges() const;
    TRecordStatus GetRecordStatus(qint32 AID) const;
    bool UndoLastChange();                // never notifies
    bool UndoRecordChanges(qint32 AID);   // notifies when something was reverted
    int UndoAllChanges();                 // notifies when something was reverted
    void AcceptAllChanges();              // always notifies
    void AcceptRecordChanges(qint32 AID);
    std::vector<TkvtDataRecord *> GetInsertedRecords() const;
    std::vector<TkvtDataRecord *> GetModifiedRecords() const;
    QList<qint32> GetDeletedRecNos() const;
    void EnableChangeTracking() { FChangeTracker.SetEnabled(true); }
    void DisableChangeTracking() { FChangeTracker.SetEnabled(false); }
    bool IsChangeTrackingEnabled() const { return FChangeTracker.Enabled(); }
    QStringList GetModifiedFields(qint32 ARecNo) const { return FChangeTracker.GetModifiedFields(ARecNo); }
    QList<TChangeOperationInfo> GetChangeOperationsInOrder() const
    {
        return FChangeTracker.GetChangeOperationsInOrder();
    }

private:
    friend class TkvtDataRecord;
    friend class TkvtFieldWriter;
    friend class TkvtChangeTracker;
    friend class TkvtCellAccess;
    // Indexes the records it adds with AddFast outside a batch.
    friend class TkvtEntityBus;
    // Reads a lookup's key from its column.
    friend class TkvtVirtualField;
    class TEventDepthGuard;
    // Reads one field of many records; see kvtDataList_p.h.
    class TFieldReader;
    // The order of the sort conditions over records.
    class TRecordOrder;

    // Name to column index. Column names are short and a table has few of them, so the map is
    // open addressing over a hash of the length and four characters, checked by comparing the
    // name. Lookups never change it, so readers on several threads may share it.
    class TColumnMap {
    public:
        int Find(QStringView AName) const
        {
            if (FSlots.empty())
                return -1;
            const quint32 hash = HashOf(AName);
            for (size_t i = hash & FMask;; i = (i + 1) & FMask) {
                const TSlot &slot = FSlots[i];
                if (slot.Index < 0)
                    return -1;
                if (slot.Hash == hash && QStringView(slot.Name) == AName)
                    return slot.Index;
            }
        }
        // Keeps the first index given for a name.
        void Insert(const QString &AName, int AIndex);
        void Clear();

    private:
        struct TSlot {
            QString Name;
            int Index = -1;
            quint32 Hash = 0;
        };
        static quint32 HashOf(QStringView AName)
        {
            const qsizetype n = AName.size();
            if (n == 0)
                return 0;
            const quint64 chars = quint64(AName[0].unicode()) | quint64(AName[n / 2].unicode()) << 16 |
                                  quint64(AName[n - 1].unicode()) << 32 | quint64(AName[n > 1 ? 1 : 0].unicode()) << 48;
            return quint32(((chars ^ quint64(n)) * 0x9E3779B97F4A7C15ULL) >> 32);
        }
        void Grow();

        std::vector<TSlot> FSlots;
        size_t FMask = 0;
        int FCount = 0;
    };

    // Any spelling of a column name; no lock. The spellings columns were created under are found
    // without lower-casing.
    int FindColumn(const QString &AName) const
    {
        const int index = FColumnLookup.Find(AName);
        return index >= 0 ? index : FindColumnLowered(AName);
    }
    int FindColumnLowered(const QString &AName) const;
    const QString &ColumnName(int AIndex) const
    {
        Q_ASSERT(AIndex >= 0 && AIndex < FFieldNames.size());
        return FFieldNames[AIndex];
    }
    void ForgetColumns();
    void SchemaChanged();
    // Frees every live and deleted record and all cells at once.
    void DropAllRecords();

    void MapRecNo(TkvtDataRecord *ARecord);
    void UnmapRecNo(qint32 ARecNo);
    TkvtDataRecord *LookupRecNo(qint32 ARecNo) const;
    // The map made of the list, before anything changes the list other than appending with the
    // next RecNo.
    void LeaveDenseRecNos();
    // An empty map, for an empty table.
    void ResetRecNos();
    void RebuildRecNoIndex();
    std::vector<TkvtDataRecord *> RecordsWithStatus(TRecordStatus AStatus) const;

    // Used by the change tracker.
    TkvtDataRecord *FindByRecNo_Internal(qint32 ARecNo) const { return LookupRecNo(ARecNo); }
    TkvtDataRecord *FindDeletedByRecNo_Internal(qint32 ARecNo) const;
    void DeleteRecord_Internal(qint32 ARecNo, bool ATrack);
    void RestoreDeletedRecord(TkvtDataRecord *ARecord);

    // ValidateOnModify's check of one value written by SetField.
    void CheckValueValidation(TkvtDataRecord *ARecord, const QString &AFieldName, const TFieldValue &AValue) const;
    // What both JSON loads do before reading rows: records, RecNos, key counter, tracked changes
    // and indexes go; the columns stay. Under the write lock.
    void ResetContentForLoad();
    // A new record with the next RecNo, appended and mapped; no defaults, tracking or event.
    // Made in ABlock when given: a block of the records' own operator new, which the record
    // then owns (given back if it cannot be made).
    TkvtDataRecord *AppendLoadedRecord(void *ABlock = nullptr);

    // ---- Index upkeep (kvtDataList.Indexing.cpp) ----
    // Called inside the table's write lock where the caller holds it; they take no lock.
    void AddRecordToIndexes(TkvtDataRecord *ARecord);
    // Before the record leaves the live list.
    void RemoveRecordFromIndexes(TkvtDataRecord *ARecord);
    // After the cell changed; only the indexes of that field.
    void UpdateIndexesForField(TkvtDataRecord *ARecord, const QString &ALowerName, const TFieldValue &AOldValue);
    void RebuildAllIndexesAfterBatch();
    void FreeAllIndexes();
    bool HasAnyIndex() const
    {
        return !FIndexes.empty() || !FFTSIndexes.empty() || !FBTreeIndexes.empty() || !FStringBTreeIndexes.empty();
    }
    // While a background run copies values, the RecNos changed since are logged for its catch-up.
    void LogIndexChange(qint32 ARecNo);
    // The list position of a live record, from a RecNo map rebuilt when the list has moved.
    int ListPosition(const TkvtDataRecord *ARecord) const;
    std::vector<TkvtDataRecord *> LiveRecords(const QList<qint32> &ARecNos) const;
    const TkvtBTreeIndex &RequireValueTree(const QString &AFieldName) const;

    struct TIndexRequests;
    struct TValueCopy;
    void RunIndexing(const TIndexRequests &ARequests);
    TValueCopy CopyValuesForIndex(const QString &ALowerName, bool ATexts) const;
    void BuildBTreeInBackground(const QString &AFieldName);
    void BuildFTSInBackground(const TkvtFTSFieldDesc &ADesc);
    void PostIndexProgress(int ACurrent, int ATotal, const QString &AKind, const QString &AFieldName);
    void PostIndexCreated(const QString &AKind, const QString &AFieldName, bool ASuccess, qint64 AElapsedMs,
                          const QString &AError);
    void PostAllIndexesCreated(qint64 ATotalMs);

    TkvtDataListObservers FObservers{this};
    // Declared after the observers, so freed before them.
    TkvtVirtualFields FVirtualFields{this};
    int FCurrentRecordIndex = 0;
    bool FBatchMode = false;
    bool FBatchInsertActive = false;
    // The records' cells. Declared before the record lists, whose records release their slots.
    std::unique_ptr<TkvtCellStore> FCells;
    // While whole record lists go at once, records leave their cells to the store's Clear.
    bool FDroppingRecords = false;
    // The owner given at construction is being destroyed (and this table with it).
    bool FOwnerGoing = false;
    std::vector<std::unique_ptr<TkvtDataRecord>> FList;
    std::vector<std::unique_ptr<TkvtDataRecord>> FDeletedRecords;
    mutable Threading::TReadWriteLock FLock;
    qint32 FNextRecNo = 1;
    TkvtChangeTracker FChangeTracker{this};
    QString FKeyFieldName = QStringLiteral("ID");
    bool FAutoIncKeyField = false;
    qint64 FLastKeyFieldValue = 0;
    int FEventDepth = 0;
    bool FIsLoaded = false;
    // Read by a background indexing run.
    std::atomic<bool> FIsDestroying{false};
    bool FEventsSuspended = false;
    bool FPendingNotify = false;
    QString FTableName;
    bool FValidateOnAdd = false;
    bool FValidateOnModify = false;
    TkvtFieldDefs FFieldDefs{this};
    bool FSchemaApplied = false;
    TColumnMap FSchema;         // lower-cased name -> column
    TColumnMap FColumnLookup;   // also each spelling a column was created under
    QStringList FFieldNames;              // lower-cased, by column
    std::atomic<quint64> FSchemaGeneration;
    // RecNo -> live record. While the live records are the list in the order of their RecNos
    // 1, 2, ... (as appending leaves them), the list is the map. Else RecNos the table handed out
    // index the vector directly, and a RecNo written into a record from outside that range goes to
    // the hash.
    bool FDenseRecNos = true;
    std::vector<TkvtDataRecord *> FRecNoIndex;
    QHash<qint32, TkvtDataRecord *> FRecNoOverflow;
    TRecordEvent FOnRecordAdded;
    TRecordEvent FOnAfterRecordAdded;
    TRecordEvent FOnRecordDeleting;
    TFieldChangingEvent FOnFieldChanging;
    TFieldChangeEvent FOnFieldChanged;
    TkvtRecordChangeEvent FOnRecordChanged;
    TNotifyEvent FOnBeforeClear;
    TNotifyEvent FOnAfterClear;
    TNotifyEvent FOnDataChanged;
    bool FIgnoreBlobFields = false;
    QSet<QString> FBlobFieldNames;

    // Indexes, each family keyed by the lower-cased field name.
    std::map<QString, std::unique_ptr<TkvtHashIndex>> FIndexes;
    std::map<QString, std::unique_ptr<TkvtFTSIndex>> FFTSIndexes;
    std::map<QString, std::unique_ptr<TkvtBTreeIndex>> FBTreeIndexes;
    std::map<QString, std::unique_ptr<TkvtStringBTreeIndex>> FStringBTreeIndexes;
    std::atomic<bool> FIndexingInProgress{false};
    std::optional<Threading::TTask> FIndexTask;
    // A background run's catch-up: the RecNos changed while it runs, and a count of the events
    // (clear, load, batch end) after which only a rebuild will do. Under the table's lock.
    std::vector<qint32> FIndexChangeLog;
    quint64 FIndexResetCount = 0;
    // The three handlers are read by the background run.
    mutable std::mutex FIndexEventsMutex;
    TIndexProgressEvent FOnIndexProgress;
    TIndexCreatedEvent FOnIndexCreated;
    TAllIndexesCreatedEvent FOnAllIndexesCreated;
    // RecNo -> list position for FindIndicesByField.
    mutable std::mutex FPositionsMutex;
    mutable std::vector<int> FPositions;
};

// The cell a server JSON value becomes: integers without "." or exponent that fit 64 bits as
// integers, other numbers as floats (text when a double cannot hold them), ISO and
// "dd.mm.yyyy" date texts as date-times (a zone suffix is dropped, not applied), the empty text
// as null, objects and arrays as the empty text.
TFieldValue JsonValueToFieldValue(const Json::Value *AJsonValue);
