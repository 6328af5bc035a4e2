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

// The virtual fields whose values are being read on this thread, innermost last. A lookup field
// is the same read whatever the record, since its cache covers the whole lookup table; a computed
// field may read itself for another record, so it repeats only with the same record.
struct TReading {
    const TkvtVirtualField *Field;
    const TkvtDataRecord *Record;
    bool InCycle;
};

std::vector<TReading> &ReadingStack()
{
    thread_local std::vector<TReading> stack;
    return stack;
}

class TReadingScope {
public:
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
    explicit TFlagScope(bool &AFlag) : FFlag(AFlag) { FFlag = true; }
    ~TFlagScope() { FFlag = false; }
    TFlagScope(const TFlagScope &) = delete;
    TFlagScope &operator=(const TFlagScope &) = delete;

private:
    bool &FFlag;
};

} // namespace

std::size_t TkvtLookupKeyHash::operator()(const Rtl::TVariant &AKey) const { return qHash(AKey, 0); }

namespace {

// Equal values of one family print alike; across families (an integer and a float, a boolean and
// an integer, a date and a float) only their texts tell.
int TextFamily(Rtl::TVarType AType)
{
    using enum Rtl::TVarType;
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
    if (FProvider.Observers && !FObserversLifetime.expired())
        FProvider.Observers->Unsubscribe(ChangeHandler());
}

void TkvtSharedLookupCache::SetProvider(TkvtGetCountFunc ARecordCount, TkvtGetFieldValueFunc AGetFieldValue,
                                        TkvtDataListObservers *AObservers)
{
    if (FProvider.Observers && !FObserversLifetime.expired())
        FProvider.Observers->Unsubscribe(ChangeHandler());
    FProvider.RecordCount = std::move(ARecordCount);
    FProvider.GetFieldValue = std::move(AGetFieldValue);
    FProvider.Observers = AObservers;
    FObserversLifetime = AObservers ? AObservers->Lifetime() : std::weak_ptr<const void>();
    FHasProvider = FProvider.RecordCount && FProvider.GetFieldValue;
    if (AObservers)
        AObservers->Subscribe(ChangeHandler());
    Invalidate();
}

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

const TkvtSharedLookupCache::TEntry *TkvtSharedLookupCache::Find(const Rtl::TVariant &AKeyValue)
{
    // A read from inside the cache's own scan belongs to a lookup cycle.
    if (FBuilding || DetachIfSourceGone())
        return nullptr;
    if (!FCacheBuilt || FCacheDirty)
        Build();
    if (IsMissingKey(AKeyValue))
        return nullptr;
    const auto found = FCache.find(AKeyValue);
    return found != FCache.end() ? &found->second : nullptr;
}

Rtl::TVariant TkvtSharedLookupCache::GetValue(const Rtl::TVariant &AKeyValue, int AResultIndex)
{
    const TEntry *entry = Find(AKeyValue);
    if (!entry || AResultIndex < 0 || size_t(AResultIndex) >= entry->Values.size())
        return Rtl::TVariant::Null();
    return entry->Values[size_t(AResultIndex)];
}

TFieldValue TkvtSharedLookupCache::GetCell(const Rtl::TVariant &AKeyValue, int AResultIndex)
{
    const TEntry *entry = Find(AKeyValue);
    if (!entry || AResultIndex < 0 || size_t(AResultIndex) >= entry->Cells.size())
        return TFieldValue();
    return entry->Cells[size_t(AResultIndex)];
}

void TkvtSharedLookupCache::Invalidate()
{
    FCacheDirty = true;
    FCacheBuilt = false;
}

void TkvtSharedLookupCache::LookupChanged(QObject *) { Invalidate(); }

bool TkvtSharedLookupCache::DetachIfSourceGone()
{
    if (!FProvider.Observers || !FObserversLifetime.expired())
        return false;
    // Its observers were unsubscribed with the table, so there is nothing to unsubscribe here.
    FProvider = TkvtLookupDataProvider();
    FHasProvider = false;
    FSourceObject = nullptr;
    FCache.clear();
    FCacheBuilt = false;
    FCacheDirty = false;
    return true;
}

void TkvtSharedLookupCache::Build()
{
    FCache.clear();
    FCacheBuilt = false;
    FCacheDirty = false;
    if (!FHasProvider || FKeyField.isEmpty() || FResultFields.isEmpty())
        return;
    const TFlagScope building(FBuilding);
    try {
        const qint32 count = FProvider.RecordCount();
        if (count > 0)
            FCache.reserve(size_t(count));
        for (qint32 i = 0; i < count; ++i) {
            Rtl::TVariant key = FProvider.GetFieldValue(i, FKeyField);
            if (IsMissingKey(key))
                continue;
            TEntry entry;
            entry.Values.reserve(size_t(FResultFields.size()));
            entry.Cells.reserve(size_t(FResultFields.size()));
            for (const QString &field : std::as_const(FResultFields)) {
                entry.Values.push_back(FProvider.GetFieldValue(i, field));
                entry.Cells.push_back(TFieldValue::FromVariant(entry.Values.back()));
            }
            FCache.insert_or_assign(std::move(key), std::move(entry));
        }
    } catch (...) {
        FCache.clear();
        throw;
    }
    FCacheBuilt = true;
}

// ---- TkvtVirtualField ----

TkvtVirtualField::TkvtVirtualField(TkvtDataList *AOwner) : FOwner(AOwner) {}

TkvtVirtualField::~TkvtVirtualField() { ClearLookupProvider(); }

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
    return found != FCache.end() ? found->second : FDefaultValue;
}

TFieldValue TkvtVirtualField::SharedCell(const Rtl::TVariant &AKeyValue)
{
    TFieldValue cell = FSharedCache->GetCell(AKeyValue, FSharedResultIndex);
    return cell.IsNull() && !FDefaultValue.IsNull() ? TFieldValue::FromVariant(FDefaultValue) : cell;
}

void TkvtVirtualField::InvalidateCache()
{
    FCacheBuilt = false;
    FCacheDirty = true;
    FCache.clear();
}

void TkvtVirtualField::RefreshCache()
{
    InvalidateCache();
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
    if (TReadingScope::EnterAgain(this, ARec, lookup))
        return TFieldValue();
    const TReadingScope reading(this, ARec);
    TFieldValue value;
    if (!lookup) {
        value = TFieldValue::FromVariant(Compute(ARec));
    } else {
        const Rtl::TVariant key = ARec->GetField(FSourceField).AsVariant();
        if (!reading.InCycle())
            value = FSharedCache ? SharedCell(key) : TFieldValue::FromVariant(GetValue(key));
    }
    return reading.InCycle() ? TFieldValue() : value;
}

void TkvtVirtualField::LookupChanged(QObject *)
{
    FCacheDirty = true;
    FCacheBuilt = false;
    // A handler that makes the lookup table notify again does not come back here.
    if (!FOnLookupChanged || FNotifying)
        return;
    const TFlagScope notifying(FNotifying);
    FOnLookupChanged(this);
}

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
    if (!FHasProvider || FLookupKeyField.isEmpty() || FLookupResultField.isEmpty())
        return;
    const TFlagScope building(FBuilding);
    try {
        const qint32 count = FLookupProvider.RecordCount();
        for (qint32 i = 0; i < count; ++i) {
            Rtl::TVariant key = FLookupProvider.GetFieldValue(i, FLookupKeyField);
            if (IsMissingKey(key))
                continue;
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
    FItems.clear();
    FSharedCaches.clear();
}

TkvtVirtualField *TkvtVirtualFields::GetItem(int AIndex) const
{
    if (AIndex < 0 || size_t(AIndex) >= FItems.size())
        throw Rtl::EArgumentOutOfRangeException(QStringLiteral("Argument out of range"));
    return FItems[size_t(AIndex)].get();
}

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
    return FItems.emplace_back(std::move(field)).get();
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
    return FItems.emplace_back(std::move(field)).get();
}

TkvtVirtualField *TkvtVirtualFields::FindByName(const QString &AFieldName) const
{
    for (const auto &field : FItems)
        if (field->FFieldName.size() == AFieldName.size() && Rtl::SameText(field->FFieldName, AFieldName))
            return field.get();
    return nullptr;
}

TkvtVirtualField *TkvtVirtualFields::FindBySourceField(const QString &ASourceField) const
{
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
    std::erase_if(FItems, [field](const auto &item) { return item.get() == field; });
}

void TkvtVirtualFields::Clear() { FItems.clear(); }

void TkvtVirtualFields::InvalidateAllCaches()
{
    for (const auto &field : FItems)
        field->InvalidateCache();
}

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
    for (const auto &cache : FSharedCaches) {
        // A table made at the address of a destroyed one is another table.
        if (cache->DetachIfSourceGone())
            continue;
        if (cache->FSourceObject == ASourceObject && Rtl::SameText(cache->FKeyField, AKeyField))
            return cache.get();
    }
    return nullptr;
}

TkvtSharedLookupCache *TkvtVirtualFields::AddSharedCache(std::unique_ptr<TkvtSharedLookupCache> ACache)
{
    return FSharedCaches.emplace_back(std::move(ACache)).get();
}
