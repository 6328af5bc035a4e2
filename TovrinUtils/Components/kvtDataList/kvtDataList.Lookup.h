#pragma once

#include "TovrinUtils/Components/kvtDataList/kvtCore.Types.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.Observers.h"

#include "Platform/Rtl/Rtl.Variant.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <cstddef>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

class TkvtDataList;
class TkvtDataRecord;

// Virtual fields of a table: lookup fields, whose value is a field of the record of another table
// found by a key, and computed fields, whose value a callable computes from the record. Lookup
// values come from caches built in one pass over the lookup table and marked stale when that table
// notifies its observers. These objects are used on the main thread and take no lock of their own.

// Number of records of the lookup source.
using TkvtGetCountFunc = std::function<qint32()>;
// A field of the lookup source's record at a 0-based position.
using TkvtGetFieldValueFunc = std::function<Rtl::TVariant(qint32 AIndex, const QString &AFieldName)>;
using TkvtComputeFieldFunc = std::function<Rtl::TVariant(const TkvtDataRecord *ARec)>;

struct TkvtLookupDataProvider {
    TkvtGetCountFunc RecordCount;
    TkvtGetFieldValueFunc GetFieldValue;
    // The lookup table's observers, not owned; may be absent.
    TkvtDataListObservers *Observers = nullptr;
};

enum class TkvtVirtualFieldKind { vfkLookup, vfkComputed };

class TkvtVirtualField;
class TkvtVirtualFields;
using TkvtVirtualFieldNotifyEvent = std::function<void(TkvtVirtualField *Sender)>;

// Keys match when the variants are equal and their text forms agree, so 5 and 5.0 meet while keys
// of different texts never do. They are hashed by value, which needs no text. Null and Empty keys
// are never stored.
struct TkvtLookupKeyHash {
    std::size_t operator()(const Rtl::TVariant &AKey) const;
};
struct TkvtLookupKeyEqual {
    bool operator()(const Rtl::TVariant &A, const Rtl::TVariant &B) const;
};
template <class TValue>
using TkvtLookupMap = std::unordered_map<Rtl::TVariant, TValue, TkvtLookupKeyHash, TkvtLookupKeyEqual>;

// One key field of one lookup table, with any number of result columns, shared by the lookup
// fields of a table that read through that pair.
class TkvtSharedLookupCache {
public:
    TkvtSharedLookupCache(const QString &AKeyField, const QObject *ASourceObject);
    TkvtSharedLookupCache(const TkvtSharedLookupCache &) = delete;
    TkvtSharedLookupCache &operator=(const TkvtSharedLookupCache &) = delete;
    // Unsubscribes from the lookup table's observers unless the table is gone already.
    ~TkvtSharedLookupCache();

    const QString &KeyField() const { return FKeyField; }
    // Identity only; absent once the lookup table has been destroyed.
    const QObject *SourceObject() const { return FSourceObject; }
    bool CacheBuilt() const { return FCacheBuilt; }

    void SetProvider(TkvtGetCountFunc ARecordCount, TkvtGetFieldValueFunc AGetFieldValue,
                     TkvtDataListObservers *AObservers);
    // The column of the name, appended when new; names compare with full Unicode lower-casing.
    int AddResultField(const QString &AFieldName);
    int GetResultFieldIndex(const QString &AFieldName) const;   // -1 when absent
    // Null for a null or empty key, an unknown key, or a column out of range.
    Rtl::TVariant GetValue(const Rtl::TVariant &AKeyValue, int AResultIndex);
    // GetValue's value as a cell, converted once per build.
    TFieldValue GetCell(const Rtl::TVariant &AKeyValue, int AResultIndex);
    // The same for the key a cell holds, read as its variant. While the cache is current, the
    // entry an integer key finds is remembered, so that key is not hashed as a variant again.
    TFieldValue GetCell(const TFieldValue &AKey, int AResultIndex);
    // Built from the lookup table as it stands, and not being built: a read then reads nothing
    // from the lookup table.
    bool IsCurrent() const
    {
        return FCacheBuilt && !FCacheDirty && !FBuilding && (!FProvider.Observers || !FObserversLifetime.expired());
    }
    void Invalidate();

private:
    friend class TkvtVirtualFields;

    static constexpr qint32 kNoRow = -1;

    // Integer keys to the rows Find gave for them (kNoRow for an unknown key), by open
    // addressing. Emptied whenever the cache is.
    class TIntKeys {
    public:
        // False when the key is not remembered.
        bool Find(qint64 AKey, qint32 &ARow) const
        {
            if (FSlots.empty())
                return false;
            for (size_t i = HashOf(AKey) & FMask;; i = (i + 1) & FMask) {
                const TSlot &slot = FSlots[i];
                if (!slot.Used)
                    return false;
                if (slot.Key == AKey) {
                    ARow = slot.Row;
                    return true;
                }
            }
        }
        void Remember(qint64 AKey, qint32 ARow);
        size_t Count() const { return FCount; }
        void Clear();

    private:
        struct TSlot {
            qint64 Key = 0;
            qint32 Row = kNoRow;
            bool Used = false;
        };
        static size_t HashOf(qint64 AKey)
        {
            const quint64 x = quint64(AKey) * 0x9E3779B97F4A7C15ULL;
            return size_t(x ^ (x >> 32));
        }
        void Grow();

        std::vector<TSlot> FSlots;
        size_t FMask = 0;
        size_t FCount = 0;
    };

    // The key's row, building the cache first when it is stale; kNoRow for a null or unknown key.
    // The fields of one record read one key after another, so the last key found is kept.
    qint32 Find(const Rtl::TVariant &AKeyValue);
    // Find's row for a key cell.
    qint32 Find(const TFieldValue &AKey);
    TFieldValue CellAt(qint32 ARow, int AResultIndex) const;
    void ForgetKeys()
    {
        FLastRow = kNoRow;
        FIntKeys.Clear();
    }
    // Drops every row; the cache is then not built.
    void Clear();

    void LookupChanged(QObject *ASender);
    TkvtDataChangeEvent ChangeHandler() { return TkvtDataChangeEvent(this, &TkvtSharedLookupCache::LookupChanged); }
    // True once the observers it watched, and so the lookup table, are destroyed; the cache then
    // lets go of the table and reads nothing from it again.
    bool DetachIfSourceGone();
    void Build();

    QString FKeyField;
    const QObject *FSourceObject;
    QStringList FResultFields;
    // Each key's row. A row is the lookup record's result columns, FRowWidth of them, as
    // variants in FValues and as the cells records read in FCells, rows one after another.
    TkvtLookupMap<qint32> FCache;
    std::vector<Rtl::TVariant> FValues;
    std::vector<TFieldValue> FCells;
    int FRowWidth = 0;
    Rtl::TVariant FLastKey;
    qint32 FLastRow = kNoRow;   // FLastKey's row; kNoRow when none is kept
    TIntKeys FIntKeys;
    bool FCacheBuilt = false;
    bool FCacheDirty = false;
    bool FBuilding = false;
    TkvtLookupDataProvider FProvider;
    std::weak_ptr<const void> FObserversLifetime;
    bool FHasProvider = false;
};

class TkvtVirtualField {
public:
    explicit TkvtVirtualField(TkvtDataList *AOwner);
    TkvtVirtualField(const TkvtVirtualField &) = delete;
    TkvtVirtualField &operator=(const TkvtVirtualField &) = delete;
    ~TkvtVirtualField();

    TkvtDataList *Owner() const { return FOwner; }
    const TkvtVirtualFieldNotifyEvent &OnLookupChanged() const { return FOnLookupChanged; }
    void SetOnLookupChanged(TkvtVirtualFieldNotifyEvent AValue) { FOnLookupChanged = std::move(AValue); }
    const QString &FieldName() const { return FFieldName; }
    // The table's virtual fields then find the field under its new name.
    void SetFieldName(const QString &AValue);
    const QString &SourceField() const { return FSourceField; }
    void SetSourceField(const QString &AValue)
    {
        FSourceField = AValue;
        FKeyColumn.Resolved = false;
    }
    const QString &LookupKeyField() const { return FLookupKeyField; }
    void SetLookupKeyField(const QString &AValue) { FLookupKeyField = AValue; }
    const QString &LookupResultField() const { return FLookupResultField; }
    void SetLookupResultField(const QString &AValue) { FLookupResultField = AValue; }
    int CacheCount() const { return int(FCache.size()); }
    bool CacheBuilt() const { return FCacheBuilt; }
    bool HasProvider() const { return FHasProvider; }
    const Rtl::TVariant &DefaultValue() const { return FDefaultValue; }
    void SetDefaultValue(const Rtl::TVariant &AValue) { FDefaultValue = AValue; }
    TkvtVirtualFieldKind Kind() const { return FKind; }
    const TkvtComputeFieldFunc &ComputeFunc() const { return FComputeFunc; }
    // Not owned.
    TkvtSharedLookupCache *SharedCache() const { return FSharedCache; }
    void SetSharedCache(TkvtSharedLookupCache *AValue) { FSharedCache = AValue; }
    int SharedResultIndex() const { return FSharedResultIndex; }
    void SetSharedResultIndex(int AValue) { FSharedResultIndex = AValue; }

    // The field's own cache and source, used when it has no shared cache.
    void SetLookupProvider(TkvtGetCountFunc ARecordCount, TkvtGetFieldValueFunc AGetFieldValue,
                           TkvtDataListObservers *AObservers);
    void ClearLookupProvider();
    Rtl::TVariant GetValue(const Rtl::TVariant &AKeyValue);
    // Own cache only; a shared cache is left as it is.
    void InvalidateCache();
    void RefreshCache();
    // DefaultValue for a lookup field or a computed one without a callable.
    Rtl::TVariant Compute(const TkvtDataRecord *ARec) const;

    // What a record reads under this field's name: the computed value, or the lookup of the
    // record's source field (itself read the same way). A field met again while its own value is
    // being read is part of a cycle: every field of the cycle reads null.
    TFieldValue ReadFrom(const TkvtDataRecord *ARec);

private:
    friend class TkvtVirtualFields;

    void LookupChanged(QObject *ASender);
    TkvtDataChangeEvent ChangeHandler() { return TkvtDataChangeEvent(this, &TkvtVirtualField::LookupChanged); }
    bool DetachIfSourceGone();
    void BuildCache();
    // GetValue's value through the shared cache, as a cell.
    TFieldValue SharedCell(const Rtl::TVariant &AKeyValue);
    TFieldValue SharedCell(const TFieldValue &AKey);
    // The column of ARec's table holding the key, when the key is a stored cell of that table,
    // that is when no virtual field goes by the source field's name; -1 for a column not there.
    // False when the key is read through a virtual field.
    bool StoredKeyColumn(const TkvtDataRecord *ARec, int &AColumn);

    TkvtDataList *FOwner;
    TkvtVirtualFields *FFields = nullptr;   // the collection holding the field, if any
    TkvtVirtualFieldNotifyEvent FOnLookupChanged;
    QString FFieldName;
    QString FSourceField;
    QString FLookupKeyField;
    QString FLookupResultField;
    TkvtLookupMap<Rtl::TVariant> FCache;
    bool FCacheBuilt = false;
    bool FCacheDirty = false;
    bool FBuilding = false;
    bool FNotifying = false;
    TkvtLookupDataProvider FLookupProvider;
    std::weak_ptr<const void> FObserversLifetime;
    bool FHasProvider = false;
    Rtl::TVariant FDefaultValue = Rtl::TVariant::Null();
    TkvtVirtualFieldKind FKind = TkvtVirtualFieldKind::vfkLookup;
    TkvtComputeFieldFunc FComputeFunc;
    TkvtSharedLookupCache *FSharedCache = nullptr;
    int FSharedResultIndex = 0;
    // StoredKeyColumn's answer, kept while the table's columns and virtual field names stay.
    struct TKeyColumn {
        quint64 SchemaGeneration = 0;
        quint64 NamesGeneration = 0;
        int Column = -1;
        bool Stored = false;
        bool Resolved = false;
    } FKeyColumn;
};

// A table's virtual fields and the shared caches they read. Names fold ASCII letters only.
class TkvtVirtualFields {
public:
    explicit TkvtVirtualFields(TkvtDataList *AOwner);
    TkvtVirtualFields(const TkvtVirtualFields &) = delete;
    TkvtVirtualFields &operator=(const TkvtVirtualFields &) = delete;
    // Fields first, then the shared caches.
    ~TkvtVirtualFields();

    TkvtDataList *Owner() const { return FOwner; }
    int Count() const { return int(FItems.size()); }
    // Rtl::EArgumentOutOfRangeException outside 0..Count-1.
    TkvtVirtualField *GetItem(int AIndex) const;

    // EkvtDataList "Virtual field name cannot be empty", "Source field name cannot be empty",
    // "Virtual field \"%s\" already exists"; the names are stored as given.
    TkvtVirtualField *Add(const QString &AFieldName, const QString &ASourceField, const QString &ALookupKeyField,
                          const QString &ALookupResultField);
    // EkvtDataList "Computed field name cannot be empty", "Compute function cannot be nil",
    // "Virtual field \"%s\" already exists".
    TkvtVirtualField *AddComputed(const QString &AFieldName, TkvtComputeFieldFunc AComputeFunc);
    TkvtVirtualField *FindByName(const QString &AFieldName) const;
    TkvtVirtualField *FindBySourceField(const QString &ASourceField) const;
    bool Exists(const QString &AFieldName) const { return FindByName(AFieldName) != nullptr; }
    void Remove(const QString &AFieldName);
    // The shared caches stay, with their columns, for fields added again later.
    void Clear();
    void InvalidateAllCaches();
    void RefreshAllCaches();
    QStringList GetFieldNames() const;

    // A cache whose lookup table has been destroyed is never found.
    TkvtSharedLookupCache *FindSharedCache(const QString &AKeyField, const QObject *ASourceObject) const;
    TkvtSharedLookupCache *AddSharedCache(std::unique_ptr<TkvtSharedLookupCache> ACache);

private:
    friend class TkvtVirtualField;

    // Name to field by open addressing over a hash of the length and four characters with ASCII
    // letters folded, as names match. Reads are every GetField of the table, so they compare the
    // spelling as stored before folding.
    struct TNameSlot {
        TkvtVirtualField *Field = nullptr;   // absent: an empty slot
        quint32 Hash = 0;
    };
    static quint32 NameHash(QStringView AName);

    TkvtVirtualField *Append(std::unique_ptr<TkvtVirtualField> AField);
    // Rebuilt whenever a field is added, removed or renamed; the first of equal names wins.
    void ReindexNames();
    // Changes with every name added, removed or renamed.
    quint64 NamesGeneration() const { return FNamesGeneration; }

    TkvtDataList *FOwner;
    std::vector<std::unique_ptr<TkvtVirtualField>> FItems;
    std::vector<TNameSlot> FNameSlots;
    size_t FNameMask = 0;
    quint64 FNamesGeneration = 0;
    std::vector<std::unique_ptr<TkvtSharedLookupCache>> FSharedCaches;
};
