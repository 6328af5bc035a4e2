/*
 * Gives virtual fields of a table record their values, either by calling a callable or by finding
 * the record's key in a hash map filled from a lookup table. A read enters at ReadFrom, which
 * fetches the key from the source field and passes it to a shared cache or, without one, to the
 * field's own map. Change notices only mark a cache stale, and the next read rebuilds it in one
 * scan. Observers are held by raw pointer, so a weak lifetime is tested before that pointer is
 * used. A per-thread stack of running reads exposes fields that depend on themselves.
 */
#include "TovrinUtils/Components/kvtDataList/kvtDataList.Lookup.h"

#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/Rtl/Rtl.Exceptions.h"
#include "Platform/Rtl/Rtl.FloatFormat.h"
#include "Platform/Rtl/Rtl.Strings.h"

#include <QHash>

#include <algorithm>
#include <utility>

namespace {

bool IsMissingKey(const Rtl::TVariant &AKey) { return AKey.IsNull() || AKey.IsEmpty(); }

// Unknown integer keys a shared cache remembers beyond one per entry, so that reading keys that
// find nothing cannot grow it without end.
constexpr size_t kUnknownIntKeys = 4096;

// The virtual fields whose values are being read on this thread, innermost last. A lookup field
// is the same read whatever the record, since its cache covers the whole lookup table; a computed
// field may read itself for another record, so it repeats only with the same record.
struct TReading {
    const TkvtVirtualField *Field;
    const TkvtDataRecord *Record;
    // Set by a deeper read that comes back to this entry, and examined once control returns to the
    // read that pushed it.
    bool InCycle;
};

std::vector<TReading> &ReadingStack()
{
    // One stack per thread serves the fields of all tables, so a cycle that runs through several
    // tables is still seen.
    thread_local std::vector<TReading> stack;
    return stack;
}

class TReadingScope {
public:
    // FIndex takes the size before the push, which is the position of the new entry. An index
    // stays good when nested reads make the vector reallocate, where a reference to the entry
    // would not.
    TReadingScope(const TkvtVirtualField *AField, const TkvtDataRecord *ARecord) : FIndex(ReadingStack().size())
    {
        ReadingStack().push_back({AField, ARecord, false});
    }
    ~TReadingScope() { ReadingStack().pop_back(); }
    TReadingScope(const TReadingScope &) = delete;
    TReadingScope &operator=(const TReadingScope &) = delete;

    bool InCycle() const { return ReadingStack()[FIndex].InCycle; }

    // Marks every read from the earlier one of AField on as part of a cycle; false when AField is
    // not being read.
    static bool EnterAgain(const TkvtVirtualField *AField, const TkvtDataRecord *ARecord, bool AAnyRecord)
    {
        std::vector<TReading> &stack = ReadingStack();
        for (size_t i = 0; i < stack.size(); ++i) {
            // With B, C and B again read under A, the stack is A, B, C when B returns. The match
            // is at 1, so B and C are marked while A stays unmarked and finishes its own read.
            if (stack[i].Field != AField || (!AAnyRecord && stack[i].Record != ARecord))
                continue;
            for (size_t j = i; j < stack.size(); ++j)
                stack[j].InCycle = true;
            return true;
        }
        return false;
    }

private:
    size_t FIndex;
};

// Sets a flag for the length of a scope, also when it is left by an exception.
class TFlagScope {
public:
    // Does not keep the flag's former value, so two scopes on one flag must not nest: the inner
    // one would clear it while the outer still runs.
    explicit TFlagScope(bool &AFlag) : FFlag(AFlag) { FFlag = true; }
    ~TFlagScope() { FFlag = false; }
    TFlagScope(const TFlagScope &) = delete;
    TFlagScope &operator=(const TFlagScope &) = delete;

private:
    bool &FFlag;
};

} // namespace

// The map needs equal keys to hash alike. TkvtLookupKeyEqual accepts only pairs that are already
// equal by ==, so qHash has to agree with == and nothing finer.
std::size_t TkvtLookupKeyHash::operator()(const Rtl::TVariant &AKey) const { return qHash(AKey, 0); }

namespace {

// Equal values of one family print alike; across families (an integer and a float, a boolean and
// an integer, a date and a float) only their texts tell.
int TextFamily(Rtl::TVarType AType)
{
    using enum Rtl::TVarType;
    // The listed integer types share -1, so a varInteger 5 and a varInt64 5 match by value alone,
    // without making a text of either.
    switch (AType) {
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord:
    case varInt64:
    case varUInt64: return -1;
    default: return int(AType);
    }
}

} // namespace

bool TkvtLookupKeyEqual::operator()(const Rtl::TVariant &A, const Rtl::TVariant &B) const
{
    // Texts are built last, and only for equal values of different families, since this runs for
    // each candidate during a map search.
    if (!(A == B))
        return false;
    return TextFamily(A.VarType()) == TextFamily(B.VarType()) || A.ToString() == B.ToString();
}

// ---- TkvtSharedLookupCache ----

TkvtSharedLookupCache::TkvtSharedLookupCache(const QString &AKeyField, const QObject *ASourceObject)
    : FKeyField(AKeyField), FSourceObject(ASourceObject)
{
}

TkvtSharedLookupCache::~TkvtSharedLookupCache()
{
    // The observers are not owned and may be destroyed first. The lifetime test must come before
    // the call, which would otherwise go through a dangling pointer.
    if (FProvider.Observers && !FObserversLifetime.expired())
        FProvider.Observers->Unsubscribe(ChangeHandler());
}

// Leaves the old observers before taking new ones, so the cache is never subscribed to a table it
// no longer reads. Nothing is scanned here; the first Find does that.
void TkvtSharedLookupCache::SetProvider(TkvtGetCountFunc ARecordCount, TkvtGetFieldValueFunc AGetFieldValue,
                                        TkvtDataListObservers *AObservers)
{
    if (FProvider.Observers && !FObserversLifetime.expired())
        FProvider.Observers->Unsubscribe(ChangeHandler());
    FProvider.RecordCount = std::move(ARecordCount);
    FProvider.GetFieldValue = std::move(AGetFieldValue);
    FProvider.Observers = AObservers;
    FObserversLifetime = AObservers ? AObservers->Lifetime() : std::weak_ptr<const void>();
    // Tests the members because the parameters have been moved from. Both callables are needed for
    // a scan.
    FHasProvider = FProvider.RecordCount && FProvider.GetFieldValue;
    // Without observers no change notice arrives, so built rows stay in use until Invalidate is
    // called or a column is added.
    if (AObservers)
        AObservers->Subscribe(ChangeHandler());
    Invalidate();
}

// Columns are only ever appended, so an index handed out earlier stays right. A new column makes
// the cache stale, since rows already built have no value for it; asking for a known name in other
// letter case returns its index and keeps the rows.
int TkvtSharedLookupCache::AddResultField(const QString &AFieldName)
{
    const int index = GetResultFieldIndex(AFieldName);
    if (index >= 0)
        return index;
    FResultFields.append(AFieldName);
    Invalidate();
    return int(FResultFields.size()) - 1;
}

int TkvtSharedLookupCache::GetResultFieldIndex(const QString &AFieldName) const
{
    const QString lowerName = Rtl::AnsiLowerCase(AFieldName);
    for (qsizetype i = 0; i < FResultFields.size(); ++i)
        if (Rtl::AnsiLowerCase(FResultFields[i]) == lowerName)
            return int(i);
    return -1;
}

// FBuilding is tested first, so the provider is not let go while its own callables are running. A
// stale cache is rebuilt even when the key turns out to be null.
qint32 TkvtSharedLookupCache::Find(const Rtl::TVariant &AKeyValue)
{
    // A read from inside the cache's own scan belongs to a lookup cycle.
    if (FBuilding || DetachIfSourceGone())
        return kNoRow;
    // Without a provider or result columns Build leaves FCacheBuilt false, so later reads come
    // here again and then search an empty map.
    if (!FCacheBuilt || FCacheDirty)
        Build();
    if (IsMissingKey(AKeyValue))
        return kNoRow;
    // Keys equal under the map's own equality find the same row.
    if (FLastRow != kNoRow && TkvtLookupKeyEqual()(AKeyValue, FLastKey))
        return FLastRow;
    const auto found = FCache.find(AKeyValue);
    if (found == FCache.end())
        return kNoRow;
    // Only a key that was found is kept; an unknown key returns above and leaves the previous one
    // in place.
    FLastKey = AKeyValue;
    FLastRow = found->second;
    return FLastRow;
}

qint32 TkvtSharedLookupCache::Find(const TFieldValue &AKey)
{
    // Other key types, and a cache that is not current, go through the variant Find, which
    // rebuilds when needed. Remembered rows can therefore be trusted below, as they belong to the
    // present build.
    if (AKey.FieldType() != TThSafeFieldType::tftInteger || !IsCurrent())
        return Find(AKey.AsVariant());
    qint32 row = kNoRow;
    if (FIntKeys.Find(AKey.IntValue(), row))
        return row;
    const auto found = FCache.find(AKey.AsVariant());
    row = found != FCache.end() ? found->second : kNoRow;
    // With 100 entries, unknown keys stop being remembered once 4196 keys are held, and are then
    // searched in the map on each read. Keys that have a row are still remembered.
    if (row != kNoRow || FIntKeys.Count() < FCache.size() + kUnknownIntKeys)
        FIntKeys.Remember(AKey.IntValue(), row);
    return row;
}

void TkvtSharedLookupCache::TIntKeys::Remember(qint64 AKey, qint32 ARow)
{
    // Keeps at least half of the slots unused, so probing always meets an empty slot and ends.
    // With 16 slots the eighth key fits (8 * 2 = 16), and the ninth (18) makes the table grow to
    // 32.
    if ((FCount + 1) * 2 > FSlots.size())
        Grow();
    for (size_t i = HashOf(AKey) & FMask;; i = (i + 1) & FMask) {
        TSlot &slot = FSlots[i];
        if (!slot.Used) {
            slot = TSlot{AKey, ARow, true};
            ++FCount;
            return;
        }
        if (slot.Key == AKey) {
            slot.Row = ARow;
            return;
        }
    }
}

void TkvtSharedLookupCache::TIntKeys::Grow()
{
    std::vector<TSlot> old = std::move(FSlots);
    // Sizes start at 16 and double, so they stay powers of two and FMask can replace a division.
    FSlots.assign(std::max<size_t>(16, old.size() * 2), TSlot());
    FMask = FSlots.size() - 1;
    FCount = 0;
    // A key's slot depends on the mask, so keys are placed anew rather than copied. Remember
    // cannot call Grow again from here, since the old keys fill at most a quarter of the doubled
    // table.
    for (const TSlot &slot : old)
        if (slot.Used)
            Remember(slot.Key, slot.Row);
}

void TkvtSharedLookupCache::TIntKeys::Clear()
{
    // With no slots, Find answers false at once and the next Remember starts again from 16.
    FSlots.clear();
    FMask = 0;
    FCount = 0;
}

Rtl::TVariant TkvtSharedLookupCache::GetValue(const Rtl::TVariant &AKeyValue, int AResultIndex)
{
    const qint32 row = Find(AKeyValue);
    if (row == kNoRow || AResultIndex < 0 || AResultIndex >= FRowWidth)
        return Rtl::TVariant::Null();
    // Rows lie end to end: with 3 columns, row 2 and column 1 give 2 * 3 + 1 = 7. The width is
    // checked after Find, because Find may have rebuilt the rows with more columns.
    return FValues[size_t(row) * size_t(FRowWidth) + size_t(AResultIndex)];
}

// ARow must come from a Find made since the last build, as a rebuild numbers the rows afresh.
TFieldValue TkvtSharedLookupCache::CellAt(qint32 ARow, int AResultIndex) const
{
    if (ARow == kNoRow || AResultIndex < 0 || AResultIndex >= FRowWidth)
        return TFieldValue();
    return FCells[size_t(ARow) * size_t(FRowWidth) + size_t(AResultIndex)];
}

TFieldValue TkvtSharedLookupCache::GetCell(const Rtl::TVariant &AKeyValue, int AResultIndex)
{
    return CellAt(Find(AKeyValue), AResultIndex);
}

TFieldValue TkvtSharedLookupCache::GetCell(const TFieldValue &AKey, int AResultIndex)
{
    return CellAt(Find(AKey), AResultIndex);
}

// The rows themselves stay in memory until Build clears them, but no read reaches them, because
// Find rebuilds first.
void TkvtSharedLookupCache::Invalidate()
{
    ForgetKeys();
    FCacheDirty = true;
    FCacheBuilt = false;
}

void TkvtSharedLookupCache::LookupChanged(QObject *) { Invalidate(); }

bool TkvtSharedLookupCache::DetachIfSourceGone()
{
    // An empty weak_ptr also counts as expired, so the pointer is tested first. Otherwise a
    // provider set without observers would be dropped on its first read.
    if (!FProvider.Observers || !FObserversLifetime.expired())
        return false;
    // Its observers were unsubscribed with the table, so there is nothing to unsubscribe here.
    FProvider = TkvtLookupDataProvider();
    FHasProvider = false;
    FSourceObject = nullptr;
    Clear();
    FCacheDirty = false;
    return true;
}

void TkvtSharedLookupCache::Clear()
{
    ForgetKeys();
    FCache.clear();
    FValues.clear();
    FCells.clear();
    FRowWidth = 0;
    FCacheBuilt = false;
}

void TkvtSharedLookupCache::Build()
{
    Clear();
    // Reset before the scan, so a change notice that arrives during it sets the flag again and the
    // next Find rebuilds.
    FCacheDirty = false;
    if (!FHasProvider || FKeyField.isEmpty() || FResultFields.isEmpty())
        return;
    const TFlagScope building(FBuilding);
    try {
        const qint32 count = FProvider.RecordCount();
        const auto width = size_t(FResultFields.size());
        // A negative count cast to size_t would ask for an enormous reserve; the loop below simply
        // treats it as no records.
        if (count > 0) {
            FCache.reserve(size_t(count));
            FValues.reserve(size_t(count) * width);
            FCells.reserve(size_t(count) * width);
        }
        // Counts stored rows, not records. With keys 7, null, 7 and two columns, the first record
        // becomes row 0, the second is skipped, and the third becomes row 1, whose values start at
        // 2; key 7 then points to row 1.
        qint32 rows = 0;
        for (qint32 i = 0; i < count; ++i) {
            Rtl::TVariant key = FProvider.GetFieldValue(i, FKeyField);
            if (IsMissingKey(key))
                continue;
            // A key met again takes the later record's row; the earlier row stays unread.
            for (const QString &field : std::as_const(FResultFields)) {
                FValues.push_back(FProvider.GetFieldValue(i, field));
                FCells.push_back(TFieldValue::FromVariant(FValues.back()));
            }
            FCache.insert_or_assign(std::move(key), rows++);
        }
        FRowWidth = int(width);
    } catch (...) {
        // Drops the half-filled rows when the provider throws. FCacheBuilt stays false, so the
        // next Find scans again.
        Clear();
        throw;
    }
    FCacheBuilt = true;
}

// ---- TkvtVirtualField ----

TkvtVirtualField::TkvtVirtualField(TkvtDataList *AOwner) : FOwner(AOwner) {}

// The subscribed handler carries a pointer to this field, so it has to leave the observers before
// the field is gone.
TkvtVirtualField::~TkvtVirtualField() { ClearLookupProvider(); }

// The index stores a hash of the name, so a rename must rebuild it. FFields is null for a field
// that is in no collection.
void TkvtVirtualField::SetFieldName(const QString &AValue)
{
    FFieldName = AValue;
    if (FFields)
        FFields->ReindexNames();
}

void TkvtVirtualField::SetLookupProvider(TkvtGetCountFunc ARecordCount, TkvtGetFieldValueFunc AGetFieldValue,
                                         TkvtDataListObservers *AObservers)
{
    ClearLookupProvider();
    FLookupProvider.RecordCount = std::move(ARecordCount);
    FLookupProvider.GetFieldValue = std::move(AGetFieldValue);
    FLookupProvider.Observers = AObservers;
    FObserversLifetime = AObservers ? AObservers->Lifetime() : std::weak_ptr<const void>();
    FHasProvider = FLookupProvider.RecordCount && FLookupProvider.GetFieldValue;
    if (AObservers)
        AObservers->Subscribe(ChangeHandler());
    InvalidateCache();
}

// Unsubscribes while the pointer and its lifetime are still set, then forgets both. Calling it
// without a provider only empties the cache.
void TkvtVirtualField::ClearLookupProvider()
{
    if (FLookupProvider.Observers && !FObserversLifetime.expired())
        FLookupProvider.Observers->Unsubscribe(ChangeHandler());
    FLookupProvider = TkvtLookupDataProvider();
    FObserversLifetime.reset();
    FHasProvider = false;
    InvalidateCache();
}

Rtl::TVariant TkvtVirtualField::GetValue(const Rtl::TVariant &AKeyValue)
{
    if (FSharedCache) {
        // A set shared cache takes precedence over the field's own source. The default stands in
        // both for an unknown key and for a found record whose value is null or empty.
        const Rtl::TVariant value = FSharedCache->GetValue(AKeyValue, FSharedResultIndex);
        return IsMissingKey(value) && !FDefaultValue.IsNull() ? FDefaultValue : value;
    }
    if (FBuilding || DetachIfSourceGone())
        return FDefaultValue;
    if (!FCacheBuilt || FCacheDirty)
        BuildCache();
    if (IsMissingKey(AKeyValue))
        return FDefaultValue;
    const auto found = FCache.find(AKeyValue);
    // Here the default stands only for a key that is not found; a null stored for a found key is
    // returned as it is.
    return found != FCache.end() ? found->second : FDefaultValue;
}

// FSharedCache must be set, which ReadFrom checks before calling either overload.
TFieldValue TkvtVirtualField::SharedCell(const Rtl::TVariant &AKeyValue)
{
    TFieldValue cell = FSharedCache->GetCell(AKeyValue, FSharedResultIndex);
    return cell.IsNull() && !FDefaultValue.IsNull() ? TFieldValue::FromVariant(FDefaultValue) : cell;
}

TFieldValue TkvtVirtualField::SharedCell(const TFieldValue &AKey)
{
    TFieldValue cell = FSharedCache->GetCell(AKey, FSharedResultIndex);
    return cell.IsNull() && !FDefaultValue.IsNull() ? TFieldValue::FromVariant(FDefaultValue) : cell;
}

bool TkvtVirtualField::StoredKeyColumn(const TkvtDataRecord *ARec, int &AColumn)
{
    // The key is what the record reads under the source field, through its own table.
    const TkvtDataList *table = ARec->Owner();
    // The resolved column below is kept once per field, for the owner's table only, so a record of
    // another table must not be answered from it.
    if (!FFields || table != FOwner || !table || &table->VirtualFields() != FFields)
        return false;
    const quint64 schema = table->SchemaGeneration();
    if (!FKeyColumn.Resolved || FKeyColumn.SchemaGeneration != schema ||
        FKeyColumn.NamesGeneration != FFields->NamesGeneration()) {
        // A virtual field of that name takes precedence over a column. Adding one later changes
        // NamesGeneration, which brings the next read back here to turn Stored off.
        FKeyColumn.Stored = FFields->FindByName(FSourceField) == nullptr;
        FKeyColumn.Column = table->FindColumn(FSourceField);
        FKeyColumn.SchemaGeneration = schema;
        FKeyColumn.NamesGeneration = FFields->NamesGeneration();
        FKeyColumn.Resolved = true;
    }
    AColumn = FKeyColumn.Column;
    return FKeyColumn.Stored;
}

// Empties the map at once, so CacheCount reads 0. After LookupChanged it keeps the old count until
// the rebuild.
void TkvtVirtualField::InvalidateCache()
{
    FCacheBuilt = false;
    FCacheDirty = true;
    FCache.clear();
}

void TkvtVirtualField::RefreshCache()
{
    InvalidateCache();
    // Tested before the scan, so the provider's callables are not run once its observers are
    // destroyed.
    if (!DetachIfSourceGone())
        BuildCache();
}

Rtl::TVariant TkvtVirtualField::Compute(const TkvtDataRecord *ARec) const
{
    if (FKind == TkvtVirtualFieldKind::vfkComputed && FComputeFunc)
        return FComputeFunc(ARec);
    return FDefaultValue;
}

TFieldValue TkvtVirtualField::ReadFrom(const TkvtDataRecord *ARec)
{
    const bool lookup = FKind == TkvtVirtualFieldKind::vfkLookup;
    // A key in a stored cell looked up in a current cache reads no other field, so the read
    // cannot be part of a cycle.
    int keyColumn = -1;
    if (lookup && FSharedCache && FSharedCache->IsCurrent() && StoredKeyColumn(ARec, keyColumn))
        return SharedCell(ARec->Cell(keyColumn));
    if (TReadingScope::EnterAgain(this, ARec, lookup))
        return TFieldValue();
    // Pushed only after EnterAgain has looked, or the read would find its own entry and take
    // itself for a cycle.
    const TReadingScope reading(this, ARec);
    TFieldValue value;
    if (!lookup) {
        value = TFieldValue::FromVariant(Compute(ARec));
    } else {
        // Reading the source may enter ReadFrom of another field. If A's source is B and B's
        // source is A, reading A reads B, which reads A again; that marks both, so both give null
        // whichever is read first.
        const Rtl::TVariant key = ARec->GetField(FSourceField).AsVariant();
        if (!reading.InCycle())
            value = FSharedCache ? SharedCell(key) : TFieldValue::FromVariant(GetValue(key));
    }
    // Asked again because Compute, or a cache scan started by the lookup, can also lead back to
    // this field after the key was read.
    return reading.InCycle() ? TFieldValue() : value;
}

// Hears only the observers of the field's own provider. A shared cache has a handler of its own,
// which raises no OnLookupChanged.
void TkvtVirtualField::LookupChanged(QObject *)
{
    // Set before the guard below, so a notice that arrives while the handler runs still marks the
    // cache stale.
    FCacheDirty = true;
    FCacheBuilt = false;
    // A handler that makes the lookup table notify again does not come back here.
    if (!FOnLookupChanged || FNotifying)
        return;
    const TFlagScope notifying(FNotifying);
    FOnLookupChanged(this);
}

// Answers true only on the call that finds the observers gone. Later calls see no observers and
// answer false, and GetValue then reaches the default through an empty map.
bool TkvtVirtualField::DetachIfSourceGone()
{
    if (!FLookupProvider.Observers || !FObserversLifetime.expired())
        return false;
    FLookupProvider = TkvtLookupDataProvider();
    FObserversLifetime.reset();
    FHasProvider = false;
    FCache.clear();
    FCacheBuilt = false;
    FCacheDirty = false;
    return true;
}

void TkvtVirtualField::BuildCache()
{
    FCache.clear();
    FCacheBuilt = false;
    // FCacheBuilt stays false here, so a field that is given its provider or names later fills its
    // map on the next read.
    if (!FHasProvider || FLookupKeyField.isEmpty() || FLookupResultField.isEmpty())
        return;
    const TFlagScope building(FBuilding);
    try {
        const qint32 count = FLookupProvider.RecordCount();
        for (qint32 i = 0; i < count; ++i) {
            Rtl::TVariant key = FLookupProvider.GetFieldValue(i, FLookupKeyField);
            if (IsMissingKey(key))
                continue;
            // std::move is only a cast, and the key is taken inside the call, after the value has
            // been read. When keys repeat, the last record's value stays.
            FCache.insert_or_assign(std::move(key), FLookupProvider.GetFieldValue(i, FLookupResultField));
        }
    } catch (...) {
        FCache.clear();
        throw;
    }
    FCacheBuilt = true;
    FCacheDirty = false;
}

// ---- TkvtVirtualFields ----

TkvtVirtualFields::TkvtVirtualFields(TkvtDataList *AOwner) : FOwner(AOwner) {}

TkvtVirtualFields::~TkvtVirtualFields()
{
    // Goes from pointer to pointee: slots hold raw pointers to fields, and fields hold raw
    // pointers to shared caches.
    FNameSlots.clear();
    FItems.clear();
    FSharedCaches.clear();
}

TkvtVirtualField *TkvtVirtualFields::GetItem(int AIndex) const
{
    if (AIndex < 0 || size_t(AIndex) >= FItems.size())
        throw Rtl::EArgumentOutOfRangeException(QStringLiteral("Argument out of range"));
    return FItems[size_t(AIndex)].get();
}

// The checks come before anything is made, so a throw leaves the collection as it was. The new
// field reads its null default until it is given a lookup provider or a shared cache. The
// collection owns the returned pointer, which ends with Remove or Clear.
TkvtVirtualField *TkvtVirtualFields::Add(const QString &AFieldName, const QString &ASourceField,
                                         const QString &ALookupKeyField, const QString &ALookupResultField)
{
    if (AFieldName.isEmpty())
        throw EkvtDataList(QStringLiteral("Virtual field name cannot be empty"));
    if (ASourceField.isEmpty())
        throw EkvtDataList(QStringLiteral("Source field name cannot be empty"));
    if (Exists(AFieldName))
        throw EkvtDataList(Rtl::Format(QStringLiteral("Virtual field \"%s\" already exists"), {AFieldName}));
    auto field = std::make_unique<TkvtVirtualField>(FOwner);
    field->FFieldName = AFieldName;
    field->FSourceField = ASourceField;
    field->FLookupKeyField = ALookupKeyField;
    field->FLookupResultField = ALookupResultField;
    return Append(std::move(field));
}

TkvtVirtualField *TkvtVirtualFields::AddComputed(const QString &AFieldName, TkvtComputeFieldFunc AComputeFunc)
{
    if (AFieldName.isEmpty())
        throw EkvtDataList(QStringLiteral("Computed field name cannot be empty"));
    if (!AComputeFunc)
        throw EkvtDataList(QStringLiteral("Compute function cannot be nil"));
    if (Exists(AFieldName))
        throw EkvtDataList(Rtl::Format(QStringLiteral("Virtual field \"%s\" already exists"), {AFieldName}));
    auto field = std::make_unique<TkvtVirtualField>(FOwner);
    field->FFieldName = AFieldName;
    field->FKind = TkvtVirtualFieldKind::vfkComputed;
    field->FComputeFunc = std::move(AComputeFunc);
    return Append(std::move(field));
}

TkvtVirtualField *TkvtVirtualFields::Append(std::unique_ptr<TkvtVirtualField> AField)
{
    // Links the field to its collection, which SetFieldName needs to reindex and StoredKeyColumn
    // needs to answer at all.
    AField->FFields = this;
    // Fields are allocated one by one, so their addresses, kept by the name slots and by callers,
    // survive growth of the vector.
    TkvtVirtualField *field = FItems.emplace_back(std::move(AField)).get();
    ReindexNames();
    return field;
}

void TkvtVirtualFields::ReindexNames()
{
    ++FNamesGeneration;
    // At most half of the slots get used, so the probing loops end: 4 fields fit in 8 slots, while
    // 5 need 10 and so get 16.
    size_t capacity = 8;
    while (capacity < FItems.size() * 2)
        capacity *= 2;
    FNameSlots.assign(FItems.empty() ? 0 : capacity, TNameSlot());
    FNameMask = capacity - 1;
    for (const auto &field : FItems) {
        // Searches the index filled so far, which is why the slots and mask are set before the
        // loop. A renamed field may repeat an earlier name; it then stays out of the index but
        // remains in FItems.
        if (FindByName(field->FFieldName))
            continue;
        const quint32 hash = NameHash(field->FFieldName);
        size_t i = hash & FNameMask;
        while (FNameSlots[i].Field)
            i = (i + 1) & FNameMask;
        FNameSlots[i] = TNameSlot{field.get(), hash};
    }
}

quint32 TkvtVirtualFields::NameHash(QStringView AName)
{
    const qsizetype n = AName.size();
    if (n == 0)
        return 0;
    const auto folded = [AName](qsizetype AIndex) {
        const char16_t c = AName[AIndex].unicode();
        // Names that SameText holds equal must hash alike, or FindByName would pass over them, so
        // this folding has to go as far as the one in SameText.
        return quint64(c >= u'a' && c <= u'z' ? c - 0x20 : c);
    };
    // Packs the first, middle, last and second characters into 16 bits apiece; a one-letter name
    // uses its only letter four times. "Item1Id" and "Item2Id" agree in length and in these four,
    // so they share a hash and FindByName tells them apart by comparing the names.
    const quint64 chars = folded(0) | folded(n / 2) << 16 | folded(n - 1) << 32 | folded(n > 1 ? 1 : 0) << 48;
    return quint32(((chars ^ quint64(n)) * 0x9E3779B97F4A7C15ULL) >> 32);
}

TkvtVirtualField *TkvtVirtualFields::FindByName(const QString &AFieldName) const
{
    if (FNameSlots.empty())
        return nullptr;
    const quint32 hash = NameHash(AFieldName);
    for (size_t i = hash & FNameMask;; i = (i + 1) & FNameMask) {
        const TNameSlot &slot = FNameSlots[i];
        if (!slot.Field)
            return nullptr;
        const QString &name = slot.Field->FFieldName;
        if (slot.Hash == hash && (QStringView(name) == QStringView(AFieldName) || Rtl::SameText(name, AFieldName)))
            return slot.Field;
    }
}

TkvtVirtualField *TkvtVirtualFields::FindBySourceField(const QString &ASourceField) const
{
    // Searches in the order of adding, so the first of several fields with one source is returned.
    // Computed fields have an empty source name unless one is set.
    for (const auto &field : FItems)
        if (Rtl::SameText(field->FSourceField, ASourceField))
            return field.get();
    return nullptr;
}

void TkvtVirtualFields::Remove(const QString &AFieldName)
{
    const TkvtVirtualField *field = FindByName(AFieldName);
    if (!field)
        return;
    // Destroys the field while the name slots still point to it, so nothing may search by name
    // until ReindexNames has run. AFieldName is not read after this, as it may be the field's own
    // name.
    std::erase_if(FItems, [field](const auto &item) { return item.get() == field; });
    ReindexNames();
}

void TkvtVirtualFields::Clear()
{
    FItems.clear();
    ReindexNames();
}

// Fields that read through a shared cache still get its present rows; that cache has its own
// Invalidate.
void TkvtVirtualFields::InvalidateAllCaches()
{
    for (const auto &field : FItems)
        field->InvalidateCache();
}

// Scans the lookup tables now instead of at the next read. An exception from a provider ends the
// loop and leaves the later fields' caches untouched.
void TkvtVirtualFields::RefreshAllCaches()
{
    for (const auto &field : FItems)
        field->RefreshCache();
}

QStringList TkvtVirtualFields::GetFieldNames() const
{
    QStringList names;
    names.reserve(qsizetype(FItems.size()));
    for (const auto &field : FItems)
        names.append(field->FFieldName);
    return names;
}

TkvtSharedLookupCache *TkvtVirtualFields::FindSharedCache(const QString &AKeyField, const QObject *ASourceObject) const
{
    // Caches that lost their table are passed over but stay in the list, because fields may still
    // hold raw pointers to them.
    for (const auto &cache : FSharedCaches) {
        // A table made at the address of a destroyed one is another table.
        if (cache->DetachIfSourceGone())
            continue;
        if (cache->FSourceObject == ASourceObject && Rtl::SameText(cache->FKeyField, AKeyField))
            return cache.get();
    }
    return nullptr;
}

// The pointer stays good until the collection is destroyed. Duplicates are not looked for: of two
// caches with the same key field and source, FindSharedCache returns the earlier.
TkvtSharedLookupCache *TkvtVirtualFields::AddSharedCache(std::unique_ptr<TkvtSharedLookupCache> ACache)
{
    return FSharedCaches.emplace_back(std::move(ACache)).get();
}
