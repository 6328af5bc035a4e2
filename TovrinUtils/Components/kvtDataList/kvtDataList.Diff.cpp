/*
 * Compares two record tables and turns the outcome into edits of a table, a JSON patch or a
 * three-way merge. Compare indexes the target's keys and sorts records into lists of
 * TRecordChange, which the apply, patch and merge methods then read. Merge compares the base with
 * both copies and lists the fields they changed differently; those conflicts must be resolved
 * before ApplyMergeResult accepts the result. Table edits run under the target's write lock in the
 * order modified, added, deleted. ApplyDiff, CreatePatch and ApplyMergeResult fetch added records
 * by list position, so the table holding them must not change after the comparison.
 */
#include "TovrinUtils/Components/kvtDataList/kvtDataList.Diff.h"

#include "TovrinUtils/Components/kvtDataList/kvtDataList.Keys_p.h"

#include "Platform/Threading/Threading.RWLock.h"
#include "Platform/Json/Json.Value.h"
#include "Platform/Json/Json.Writer.h"
#include "Platform/Rtl/Rtl.DateTime.h"
#include "Platform/Rtl/Rtl.Exceptions.h"
#include "Platform/Rtl/Rtl.FloatFormat.h"
#include "Platform/Rtl/Rtl.Strings.h"
#include "Platform/Threading/Threading.Clock.h"

#include <QHash>
#include <QSet>

#include <cmath>
#include <exception>
#include <vector>

using kvtKeys::TKey;
using kvtKeys::TKeyPositions;

namespace {

// The name is lowercased before the lookup, so callers may pass a key field in whatever case they
// have.
int ColumnOf(const TkvtDataList &ATable, const QString &AName) { return ATable.GetFieldIndex(Rtl::AnsiLowerCase(AName)); }

// A record's writes reported once, also when one of them raises; then the write's error is the
// one that passes on.
class TUpdateScope {
public:
    // The count of exceptions in flight is stored because a scope may itself be opened during
    // unwinding; comparing counts later detects a new exception, where a plain "is one active"
    // test would not.
    explicit TUpdateScope(TkvtDataRecord *ARecord) : FRecord(ARecord), FUncaught(std::uncaught_exceptions())
    {
        FRecord->BeginUpdate();
    }
    // Destructors are noexcept by default, so without noexcept(false) an error raised by EndUpdate
    // would end the program instead of reaching the caller.
    ~TUpdateScope() noexcept(false)
    {
        // An unchanged count means the block was left normally, and an error from EndUpdate may
        // then pass on.
        if (std::uncaught_exceptions() == FUncaught) {
            FRecord->EndUpdate();
            return;
        }
        // The stack is being unwound here, and a second exception leaving the destructor would
        // call std::terminate, so this one is swallowed.
        try {
            FRecord->EndUpdate();
        } catch (...) {
        }
    }
    // A copy would call EndUpdate a second time for one BeginUpdate.
    TUpdateScope(const TUpdateScope &) = delete;
    TUpdateScope &operator=(const TUpdateScope &) = delete;

private:
    TkvtDataRecord *FRecord;
    int FUncaught;
};

// The records of a table by key text, so that each change finds its record without a scan. A
// record taken out (deleted) is not found again; the next record of the same key is.
class TKeyLookup {
public:
    // Takes a snapshot of the record list, so records added afterwards are not found. The caller
    // holds the table's lock for as long as the lookup is used, because the snapshot consists of
    // plain pointers.
    TKeyLookup(const TkvtDataList &ATable, const QString &AKeyField, bool ACaseSensitive)
        : FRecords(ATable.GetAll()), FGone(FRecords.size(), false), FCaseSensitive(ACaseSensitive)
    {
        FIndex.Build(FRecords, ColumnOf(ATable, AKeyField), ACaseSensitive, true);
    }

    TkvtDataRecord *Find(const TFieldValue &AKey) const
    {
        const int position = Position(AKey);
        return position < 0 ? nullptr : FRecords[size_t(position)];
    }
    // Finds a record for deletion and retires it at once, so the pointer is not handed out again
    // after the caller has deleted the record.
    TkvtDataRecord *Take(const TFieldValue &AKey)
    {
        const int position = Position(AKey);
        if (position < 0)
            return nullptr;
        // The entry is flagged rather than erased, because the index stores positions in FRecords
        // and erasing would shift those behind it.
        FGone[size_t(position)] = true;
        return FRecords[size_t(position)];
    }

private:
    // Gives the first position of the key that is not retired, or -1 for a null or unknown key.
    // With keys "a", "b", "a", visited in list order, Take("a") yields position 0, then 2, then
    // nothing.
    int Position(const TFieldValue &AKey) const
    {
        if (AKey.IsNull())
            return -1;
        int found = -1;
        FIndex.ForEach(TKey::Of(AKey, FCaseSensitive), [&](int APosition) {
            if (found < 0 && !FGone[size_t(APosition)])
                found = APosition;
        });
        return found;
    }

    // Must stay declared before FGone: members are initialised in declaration order, and FGone
    // takes its size from this vector.
    std::vector<TkvtDataRecord *> FRecords;
    std::vector<bool> FGone;
    bool FCaseSensitive;
    TKeyPositions FIndex;
};

// Appends a record to ATarget holding every column of ASource's record.
void AddCopy(TkvtDataList &ATarget, const TkvtDataList &ASource, const TkvtDataRecord &ARecord)
{
    // The name at position c is paired with the cell at index c, so ARecord has to belong to
    // ASource and ASource must stay locked during the copy.
    const QStringList names = ASource.GetAllFieldNames();
    TkvtDataRecord *record = ATarget.Add();
    for (int c = 0; c < names.size(); ++c)
        record->SetField(names[c], ARecord.GetFieldByIndex(c));
}

// A date and time becomes text, and JsonToCell does not turn it back: after a trip through a patch
// it is a string cell.
Json::Value CellToJson(const TFieldValue &AValue)
{
    switch (AValue.FieldType()) {
    case TThSafeFieldType::tftNull: return Json::Value();
    case TThSafeFieldType::tftString: return Json::Value(AValue.StringValue());
    case TThSafeFieldType::tftInteger: return Json::Value(AValue.IntValue());
    case TThSafeFieldType::tftFloat: return Json::Value(AValue.FloatValue());
    case TThSafeFieldType::tftBoolean: return Json::Value(AValue.BoolValue());
    case TThSafeFieldType::tftDateTime: return Json::Value(Rtl::DateTimeToStr(AValue.DateTimeValue()));
    }
    // Reached only by a field type outside the cases above; it is written as its text.
    return Json::Value(AValue.AsString());
}

// Numbers are read as doubles, so an integer cell 5 written by CellToJson returns as the double
// 5.0. ValuesEqual still treats the two as equal when one side is a float cell, through its
// tolerance.
TFieldValue JsonToCell(const Json::Value &AValue)
{
    switch (AValue.Kind()) {
    case Json::ValueKind::Null: return TFieldValue();
    case Json::ValueKind::Number: return TFieldValue(AValue.AsDouble());
    case Json::ValueKind::Bool: return TFieldValue(AValue.AsBool());
    case Json::ValueKind::String: return TFieldValue(AValue.AsString());
    case Json::ValueKind::Array:
    case Json::ValueKind::Object: break;
    }
    // A cell cannot hold a nested array or object, so its JSON text is stored instead.
    return TFieldValue(QString::fromUtf8(Json::Write(AValue)));
}

// Being noreturn, it lets callers go on after a failed check without an else branch. AWhat
// completes the message, as in "Invalid patch: a change is not an object".
[[noreturn]] void RefusePatch(const char *AWhat)
{
    throw Rtl::EInvalidCast(Rtl::Format(QStringLiteral("Invalid patch: %s"), {QString::fromLatin1(AWhat)}));
}

// A member that must be an array of objects when present.
const Json::Value *PatchArray(const Json::Value &APatch, QStringView AName)
{
    // A missing list is allowed and gives nullptr. The pointer returned for a present one refers
    // into APatch and is valid only while the patch lives.
    const Json::Value *member = APatch.Find(AName);
    if (!member)
        return nullptr;
    if (!member->IsArray())
        RefusePatch("a change list is not an array");
    // The whole list is checked before its first element is used, so callers can call Find on the
    // elements without testing their kind.
    for (qsizetype i = 0; i < member->Count(); ++i)
        if (!member->At(i).IsObject())
            RefusePatch("a change is not an object");
    return member;
}

// CreatePatch writes keys as text, so only a string is accepted. A numeric key such as 7 gives the
// same cell as a missing one, built from an empty QString.
TFieldValue PatchKey(const Json::Value &AElement)
{
    const Json::Value *key = AElement.Find(u"key");
    return TFieldValue(key && key->IsString() ? key->AsString() : QString());
}

// Every member of a "data" or "fields" object written into the record, reported once.
void WriteMembers(TkvtDataRecord *ARecord, const Json::Value &AObject)
{
    // AObject must be a JSON object, which ApplyPatch has checked, because its members are read by
    // position through NameAt and At.
    const TUpdateScope update(ARecord);
    for (qsizetype i = 0; i < AObject.Count(); ++i)
        ARecord->SetField(AObject.NameAt(i), JsonToCell(AObject.At(i)));
}

// "2026-12-14T05:02:58": always with ":" between the time parts.
QString PatchTimestamp()
{
    // In this format "mm" is the month and "nn" the minutes; the quoted "T" and ":" are copied
    // literally.
    return Rtl::FormatDateTime(QStringLiteral("yyyy-mm-dd'T'hh':'nn':'ss"),
                               Rtl::TDateTime::FromQDateTime(Threading::DefaultClock().Now()));
}

} // namespace

// ---- Results ----

TFieldChange TRecordChange::GetFieldChange(const QString &AFieldName) const
{
    // The first match wins. Merge calls HasFieldChange beforehand, because the values of an absent
    // change look like those of a field that was set to null.
    for (const TFieldChange &change : FieldChanges)
        if (change.FieldName.compare(AFieldName, Qt::CaseInsensitive) == 0)
            return change;
    return TFieldChange();
}

bool TRecordChange::HasFieldChange(const QString &AFieldName) const
{
    return std::any_of(FieldChanges.cbegin(), FieldChanges.cend(), [&AFieldName](const TFieldChange &AChange) {
        return AChange.FieldName.compare(AFieldName, Qt::CaseInsensitive) == 0;
    });
}

// One added and two modified records among ten give "Added: 1, Deleted: 0, Modified: 2, Unchanged:
// 7".
QString TDiffResult::Summary() const
{
    return Rtl::Format(QStringLiteral("Added: %d, Deleted: %d, Modified: %d, Unchanged: %d"),
                       {qint32(Added.size()), qint32(Deleted.size()), qint32(Modified.size()),
                        qint32(Unchanged.size())});
}

QList<TRecordChange> TDiffResult::GetAllChanges() const { return Added + Deleted + Modified; }

qint32 kvtDiff::TMergeResult::UnresolvedCount() const
{
    return qint32(std::count_if(Conflicts.cbegin(), Conflicts.cend(),
                                [](const TkvtMergeConflict &AConflict) { return !AConflict.Resolved; }));
}

// ---- Comparing ----

bool TkvtDataListDiff::ValuesEqual(const TFieldValue &A, const TFieldValue &B) const
{
    // A custom comparer replaces the whole rule below: it also receives nulls, and neither
    // CompareNulls nor Epsilon is applied.
    if (FValueComparer)
        return FValueComparer(A, B);
    // A null never equals a value. With CompareNulls off, two nulls differ as well, so a field
    // empty on both sides is reported as a change from null to null.
    if (A.IsNull() || B.IsNull())
        return A.IsNull() && B.IsNull() && FOptions.CompareNulls;
    // Without a float on either side the cells are compared exactly.
    if (A.FieldType() != TThSafeFieldType::tftFloat && B.FieldType() != TThSafeFieldType::tftFloat)
        return A.CompareTo(B) == 0;
    // One float is enough to compare both sides as floats: with the default 0.0001, integer 5
    // equals 5.00005 but not 5.0002. The test is strict, so an Epsilon of 0 would make even
    // identical floats differ.
    return std::abs(A.AsFloat() - B.AsFloat()) < FOptions.Epsilon;
}

// Compares records of two tables whose columns it has matched up once.
class TkvtDataListDiff::TComparer {
public:
    // Resolves names to column indexes once, so that comparing a record needs no name lookups.
    // Both tables must keep their columns while the comparer is in use.
    TComparer(const TkvtDataListDiff &ADiff, const TkvtDataList &ASource, const TkvtDataList &ATarget)
        : FDiff(ADiff)
    {
        const QStringList &ignored = ADiff.FOptions.IgnoreFields;
        const QStringList sourceNames = ASource.GetAllFieldNames();
        QSet<QString> seen;
        for (int c = 0; c < sourceNames.size(); ++c) {
            const QString &name = sourceNames[c];
            if (ignored.contains(name, Qt::CaseInsensitive))
                continue;
            seen.insert(name);
            // A source column is listed here even when the target has none of that name; the index
            // GetFieldIndex returned is used as it is when the cell is read.
            FShared.push_back({name, c, ATarget.GetFieldIndex(name)});
        }
        const QStringList targetNames = ATarget.GetAllFieldNames();
        for (int c = 0; c < targetNames.size(); ++c)
            if (!ignored.contains(targetNames[c], Qt::CaseInsensitive) && !seen.contains(targetNames[c]))
                FTargetOnly.push_back({targetNames[c], -1, c});
    }

    // True when the records are equal; otherwise AChanges holds what differs.
    bool Equal(const TkvtDataRecord &ASource, const TkvtDataRecord &ATarget, QList<TFieldChange> &AChanges) const
    {
        // AChanges must arrive empty, since the result is judged by whether it is still empty at
        // the end. Changes follow the source's column order, with the target's own columns last.
        for (const TColumn &column : FShared) {
            const TFieldValue source = ASource.GetFieldByIndex(column.Source);
            const TFieldValue target = ATarget.GetFieldByIndex(column.Target);
            if (!FDiff.ValuesEqual(source, target))
                AChanges.append(TFieldChange::Create(column.Name, source, target));
        }
        // These columns are reported without comparing values, so a single extra target column
        // that is not ignored makes every matched record a modified one, even where its cell is
        // null.
        for (const TColumn &column : FTargetOnly)
            AChanges.append(TFieldChange::Create(column.Name, TFieldValue(), ATarget.GetFieldByIndex(column.Target)));
        return AChanges.isEmpty();
    }

private:
    // Source is -1 for the entries of FTargetOnly, whose old value is reported as null.
    struct TColumn {
        QString Name;
        int Source;
        int Target;
    };

    const TkvtDataListDiff &FDiff;
    std::vector<TColumn> FShared;
    std::vector<TColumn> FTargetOnly;
};

TDiffResult TkvtDataListDiff::Compare(const TkvtDataList *ASource, const TkvtDataList *ATarget,
                                      const QString &AKeyField) const
{
    TDiffResult result;
    result.KeyFieldName = AKeyField;
    const bool caseSensitive = FOptions.CaseSensitive;
    // Both read locks are held until the result is complete, because the vectors below hold plain
    // pointers to the tables' records.
    const Threading::TReadGuard sourceLock(ASource->Lock());
    const Threading::TReadGuard targetLock(ATarget->Lock());
    const std::vector<TkvtDataRecord *> sources = ASource->GetAll();
    const std::vector<TkvtDataRecord *> targets = ATarget->GetAll();
    const int sourceKey = ColumnOf(*ASource, AKeyField);
    const int targetKey = ColumnOf(*ATarget, AKeyField);
    // With the target indexed by key, each source record finds its partner without a scan of the
    // target.
    TKeyPositions targetIndex;
    targetIndex.Build(targets, targetKey, caseSensitive, true);
    // Target records whose key some source record has; the rest are the added ones.
    std::vector<bool> matched(targets.size(), false);
    const TComparer comparer(*this, *ASource, *ATarget);
    // Most records of two versions of a table are the same ones.
    result.Unchanged.reserve(qsizetype(std::min(sources.size(), targets.size())));

    for (size_t i = 0; i < sources.size(); ++i) {
        const TFieldValue key = sources[i]->GetFieldByIndex(sourceKey);
        // A record without a key cannot be paired, so it appears in none of the four lists.
        if (key.IsNull())
            continue;
        TRecordChange change;
        change.KeyValue = key;
        change.SourceIndex = qint32(i);
        const TKey text = TKey::Of(key, caseSensitive);
        // When the target repeats a key, its first record is the one compared. Source records that
        // share a key are all compared with that same target record.
        const int position = targetIndex.First(text);
        if (position < 0) {
            change.ChangeType = TDiffChangeType::dctDeleted;
            result.Deleted.append(std::move(change));
            continue;
        }
        // Marks the other target records of this key too, so they are not reported as added. For
        // source "a" and target "a", "b", "a", positions 0 and 2 are marked and only "b" at 1 is
        // added. If the first is already marked, an earlier source record with this key did the
        // work.
        if (!matched[size_t(position)])
            targetIndex.ForEach(text, [&matched](int APosition) { matched[size_t(APosition)] = true; });
        change.TargetIndex = position;
        if (comparer.Equal(*sources[i], *targets[size_t(position)], change.FieldChanges)) {
            change.ChangeType = TDiffChangeType::dctUnchanged;
            result.Unchanged.append(std::move(change));
        } else {
            change.ChangeType = TDiffChangeType::dctModified;
            result.Modified.append(std::move(change));
        }
    }
    // What no source key reached is new, listed in the target's order. SourceIndex keeps its
    // default of -1.
    for (size_t j = 0; j < targets.size(); ++j) {
        if (matched[j])
            continue;
        const TFieldValue key = targets[j]->GetFieldByIndex(targetKey);
        if (key.IsNull())
            continue;
        TRecordChange change;
        change.ChangeType = TDiffChangeType::dctAdded;
        change.KeyValue = key;
        change.TargetIndex = qint32(j);
        result.Added.append(std::move(change));
    }
    return result;
}

// Pairs records purely by position, so inserting one at the front shifts every later pair.
// KeyValue holds the position, whereas ApplyDiff looks KeyValue up in a key field.
TDiffResult TkvtDataListDiff::CompareByIndex(const TkvtDataList *ASource, const TkvtDataList *ATarget) const
{
    TDiffResult result;
    const Threading::TReadGuard sourceLock(ASource->Lock());
    const Threading::TReadGuard targetLock(ATarget->Lock());
    const std::vector<TkvtDataRecord *> sources = ASource->GetAll();
    const std::vector<TkvtDataRecord *> targets = ATarget->GetAll();
    const TComparer comparer(*this, *ASource, *ATarget);
    // With 3 source and 5 target records, positions 0 to 2 are compared and 3 and 4 are added;
    // with the sizes swapped, 3 and 4 are deleted.
    const size_t common = std::min(sources.size(), targets.size());
    for (size_t i = 0; i < common; ++i) {
        TRecordChange change;
        change.KeyValue = TFieldValue(qint32(i));
        change.SourceIndex = change.TargetIndex = qint32(i);
        if (comparer.Equal(*sources[i], *targets[i], change.FieldChanges)) {
            change.ChangeType = TDiffChangeType::dctUnchanged;
            result.Unchanged.append(std::move(change));
        } else {
            change.ChangeType = TDiffChangeType::dctModified;
            result.Modified.append(std::move(change));
        }
    }
    for (size_t i = common; i < sources.size(); ++i)
        result.Deleted.append({TDiffChangeType::dctDeleted, TFieldValue(qint32(i)), qint32(i), -1, {}});
    for (size_t j = common; j < targets.size(); ++j)
        result.Added.append({TDiffChangeType::dctAdded, TFieldValue(qint32(j)), -1, qint32(j), {}});
    return result;
}

// ---- Applying ----

void TkvtDataListDiff::ApplyDiff(TkvtDataList *ATarget, const TkvtDataList *ASource, const TDiffResult &ADiff,
                                 const QString &AKeyField) const
{
    // Taken before the lookup is built, because the lookup's record pointers must stay valid until
    // the last delete.
    const Threading::TWriteGuard write(ATarget->Lock());
    // Built once, before anything is added, so the deletions below cannot hit a record this call
    // has just appended.
    TKeyLookup lookup(*ATarget, AKeyField, FOptions.CaseSensitive);
    // A change whose record is no longer in the table is skipped silently.
    for (const TRecordChange &change : ADiff.Modified)
        if (TkvtDataRecord *record = lookup.Find(change.KeyValue)) {
            const TUpdateScope update(record);
            for (const TFieldChange &field : change.FieldChanges)
                record->SetField(field.FieldName, field.NewValue);
        }
    {
        // TargetIndex counts in the comparison's second table, which is ASource here. The range
        // check covers a table that has become shorter, but one that was reordered would supply a
        // different record.
        const Threading::TReadGuard sourceLock(ASource->Lock());
        const std::vector<TkvtDataRecord *> sources = ASource->GetAll();
        for (const TRecordChange &change : ADiff.Added)
            if (change.TargetIndex >= 0 && size_t(change.TargetIndex) < sources.size())
                AddCopy(*ATarget, *ASource, *sources[size_t(change.TargetIndex)]);
    }
    // Take gives each repeated key a different record. RecNo is read just before each delete, so
    // it is the number the record has after the earlier ones.
    for (auto it = ADiff.Deleted.crbegin(); it != ADiff.Deleted.crend(); ++it)
        if (TkvtDataRecord *record = lookup.Take(it->KeyValue))
            ATarget->Delete(record->RecNo());
}

// ATarget must be the second table of the comparison, as the data of added records is read from
// it; the first table is not needed.
std::unique_ptr<Json::Value> TkvtDataListDiff::CreatePatch(const TkvtDataList *, const TkvtDataList *ATarget,
                                                           const TDiffResult &ADiff) const
{
    auto patch = std::make_unique<Json::Value>(Json::Value::Object());
    patch->Add(u"version", u"1.0");
    patch->Add(u"keyField", ADiff.KeyFieldName);
    patch->Add(u"timestamp", PatchTimestamp());

    Json::Value added = Json::Value::Array();
    {
        // The lock covers only this block, because deleted and modified entries are written from
        // ADiff alone.
        const Threading::TReadGuard targetLock(ATarget->Lock());
        const std::vector<TkvtDataRecord *> targets = ATarget->GetAll();
        const QStringList names = ATarget->GetAllFieldNames();
        for (const TRecordChange &change : ADiff.Added) {
            Json::Value item = Json::Value::Object();
            item.Add(u"key", change.KeyValue.AsString());
            // An added record whose position no longer exists is written with its key but without
            // "data", and ApplyPatch passes over such an element.
            if (change.TargetIndex >= 0 && size_t(change.TargetIndex) < targets.size()) {
                const TkvtDataRecord *record = targets[size_t(change.TargetIndex)];
                Json::Value data = Json::Value::Object();
                for (int c = 0; c < names.size(); ++c)
                    data.Add(names[c], CellToJson(record->GetFieldByIndex(c)));
                item.Add(u"data", std::move(data));
            }
            added.Add(std::move(item));
        }
    }
    Json::Value deleted = Json::Value::Array();
    for (const TRecordChange &change : ADiff.Deleted) {
        Json::Value item = Json::Value::Object();
        item.Add(u"key", change.KeyValue.AsString());
        deleted.Add(std::move(item));
    }
    Json::Value modified = Json::Value::Array();
    // Old values are left out, so a patch can be applied forwards but holds too little to be
    // undone.
    for (const TRecordChange &change : ADiff.Modified) {
        Json::Value fields = Json::Value::Object();
        for (const TFieldChange &field : change.FieldChanges)
            fields.Add(field.FieldName, CellToJson(field.NewValue));
        Json::Value item = Json::Value::Object();
        item.Add(u"key", change.KeyValue.AsString());
        item.Add(u"fields", std::move(fields));
        modified.Add(std::move(item));
    }
    // The counts are informative: ApplyPatch reads only the three change lists, not the summary,
    // version, key field or timestamp.
    Json::Value summary = Json::Value::Object();
    summary.Add(u"added", ADiff.Added.size());
    summary.Add(u"deleted", ADiff.Deleted.size());
    summary.Add(u"modified", ADiff.Modified.size());
    summary.Add(u"unchanged", ADiff.Unchanged.size());

    patch->Add(u"added", std::move(added));
    patch->Add(u"deleted", std::move(deleted));
    patch->Add(u"modified", std::move(modified));
    patch->Add(u"summary", std::move(summary));
    return patch;
}

// The key field comes from AKeyField, even if the patch names another under "keyField".
void TkvtDataListDiff::ApplyPatch(TkvtDataList *ATarget, const Json::Value *APatch, const QString &AKeyField) const
{
    if (!APatch)
        return;
    if (!APatch->IsObject())
        RefusePatch("the patch is not an object");
    const Threading::TWriteGuard write(ATarget->Lock());
    if (const Json::Value *modified = PatchArray(*APatch, u"modified"))
        for (qsizetype i = 0; i < modified->Count(); ++i) {
            const Json::Value &element = modified->At(i);
            // Records are searched in the table itself for each element rather than through
            // TKeyLookup, so the CaseSensitive option has no influence here.
            TkvtDataRecord *record = ATarget->FindByField(AKeyField, PatchKey(element));
            const Json::Value *fields = element.Find(u"fields");
            if (record && fields && fields->IsObject())
                WriteMembers(record, *fields);
        }
    if (const Json::Value *added = PatchArray(*APatch, u"added"))
        for (qsizetype i = 0; i < added->Count(); ++i) {
            const Json::Value *data = added->At(i).Find(u"data");
            // Checked before Add is called, so an element without usable data leaves no empty
            // record behind.
            if (data && data->IsObject())
                WriteMembers(ATarget->Add(), *data);
        }
    // Each key is searched again after the previous delete, so no pointer to a deleted record is
    // kept, and a repeated key removes a further record if one is left.
    if (const Json::Value *deleted = PatchArray(*APatch, u"deleted"))
        for (qsizetype i = deleted->Count() - 1; i >= 0; --i)
            if (TkvtDataRecord *record = ATarget->FindByField(AKeyField, PatchKey(deleted->At(i))))
                ATarget->Delete(record->RecNo());
}

// ---- Three-way merge ----

kvtDiff::TMergeResult TkvtDataListDiff::Merge(const TkvtDataList *ABase, const TkvtDataList *AOurs,
                                              const TkvtDataList *ATheirs, const QString &AKeyField,
                                              TkvtConflictStrategy AStrategy) const
{
    kvtDiff::TMergeResult result;
    result.OurChanges = Compare(ABase, AOurs, AKeyField);
    result.TheirChanges = Compare(ABase, ATheirs, AKeyField);
    const bool caseSensitive = FOptions.CaseSensitive;
    // The values point into result.OurChanges.Modified, so that list must not be altered while the
    // map is in use.
    QHash<QString, const TRecordChange *> ours;
    for (const TRecordChange &change : result.OurChanges.Modified)
        ours.insert(TKey::Of(change.KeyValue, caseSensitive).ToText(), &change);
    for (const TRecordChange &theirs : result.TheirChanges.Modified) {
        const TRecordChange *our = ours.value(TKey::Of(theirs.KeyValue, caseSensitive).ToText());
        // Only records modified on both sides can conflict. A record edited in one copy and
        // deleted in the other, or added in both, yields no conflict; ApplyMergeResult settles
        // those in favour of our copy.
        if (!our)
            continue;
        for (const TFieldChange &field : our->FieldChanges) {
            if (!theirs.HasFieldChange(field.FieldName))
                continue;
            const TFieldChange their = theirs.GetFieldChange(field.FieldName);
            // Both sides making the same change is agreement. With base 10, ours 12 and theirs 15
            // there is a conflict; with 12 on both sides there is none.
            if (ValuesEqual(field.NewValue, their.NewValue))
                continue;
            TkvtMergeConflict conflict;
            conflict.KeyValue = our->KeyValue;
            conflict.FieldName = field.FieldName;
            conflict.BaseValue = field.OldValue;
            conflict.OurValue = field.NewValue;
            conflict.TheirValue = their.NewValue;
            result.Conflicts.append(conflict);
        }
    }
    if (AStrategy != TkvtConflictStrategy::csManual)
        ResolveAllConflicts(result, AStrategy);
    result.Success = result.AllResolved();
    // Nothing has been applied yet; this is a computed figure. Changes count per record and
    // conflicts per field: 3 records of ours, 2 of theirs and 1 conflicting field give 4.
    result.AppliedChanges =
        result.OurChanges.TotalChanges() + result.TheirChanges.TotalChanges() - qint32(result.Conflicts.size());
    return result;
}

kvtDiff::TMergeResult TkvtDataListDiff::MergeWithResolver(const TkvtDataList *ABase, const TkvtDataList *AOurs,
                                                          const TkvtDataList *ATheirs, const QString &AKeyField,
                                                          const TConflictResolver &AResolver) const
{
    // Merging with csManual hands the conflicts over unresolved. The comparison's locks are
    // released by the time the resolver runs.
    kvtDiff::TMergeResult result = Merge(ABase, AOurs, ATheirs, AKeyField, TkvtConflictStrategy::csManual);
    // A resolver settles a conflict by calling one of its Resolve methods; one it leaves alone
    // stays unresolved and blocks ApplyMergeResult. An empty resolver leaves them all open.
    if (AResolver)
        for (TkvtMergeConflict &conflict : result.Conflicts)
            AResolver(conflict);
    // Merge set Success before the resolver ran, so it has to be worked out again.
    result.Success = result.AllResolved();
    return result;
}

void TkvtDataListDiff::ResolveAllConflicts(kvtDiff::TMergeResult &AResult, TkvtConflictStrategy AStrategy)
{
    // A conflict resolved earlier is overwritten too, unless the strategy is csManual.
    for (TkvtMergeConflict &conflict : AResult.Conflicts)
        switch (AStrategy) {
        case TkvtConflictStrategy::csManual: break;
        case TkvtConflictStrategy::csOursWins: conflict.ResolveOurs(); break;
        case TkvtConflictStrategy::csTheirsWins: conflict.ResolveTheirs(); break;
        case TkvtConflictStrategy::csBaseWins: conflict.ResolveBase(); break;
        }
}

void TkvtDataListDiff::ApplyMergeResult(TkvtDataList *ATarget, const TkvtDataList *AOurs,
                                        const TkvtDataList *ATheirs, const kvtDiff::TMergeResult &AMerge,
                                        const QString &AKeyField) const
{
    if (!AMerge.AllResolved())
        throw EkvtDataList(QStringLiteral("Cannot apply merge: unresolved conflicts exist"));
    // Compares the target as it is now, so it may start as the base or in another state. Compare
    // and ApplyDiff take and release their own locks, and the write guard below follows them.
    ApplyDiff(ATarget, AOurs, Compare(ATarget, AOurs, AKeyField), AKeyField);

    const Threading::TWriteGuard write(ATarget->Lock());
    // What their copy changed and ours did not: a field both changed is a conflict or agrees; a
    // record ours edited is kept even when theirs deleted it.
    const bool caseSensitive = FOptions.CaseSensitive;
    const auto keyText = [caseSensitive](const TFieldValue &AKey) { return TKey::Of(AKey, caseSensitive).ToText(); };
    // Keys are stored as the same text that matched the records in Compare, so both follow the
    // CaseSensitive option.
    QHash<QString, const TRecordChange *> ourModified;
    QSet<QString> ourAdded;
    QSet<QString> ourDeleted;
    for (const TRecordChange &change : AMerge.OurChanges.Modified)
        ourModified.insert(keyText(change.KeyValue), &change);
    for (const TRecordChange &change : AMerge.OurChanges.Added)
        ourAdded.insert(keyText(change.KeyValue));
    for (const TRecordChange &change : AMerge.OurChanges.Deleted)
        ourDeleted.insert(keyText(change.KeyValue));

    // Built after the target has taken over our copy, so it also finds the records we added.
    TKeyLookup lookup(*ATarget, AKeyField, caseSensitive);
    for (const TRecordChange &theirs : AMerge.TheirChanges.Modified) {
        const QString key = keyText(theirs.KeyValue);
        // Our deletion outweighs their edit of the same record.
        TkvtDataRecord *record = ourDeleted.contains(key) ? nullptr : lookup.Find(theirs.KeyValue);
        if (!record)
            continue;
        const TRecordChange *our = ourModified.value(key);
        const TUpdateScope update(record);
        // A field we changed too is skipped: either both values agree or the conflict loop at the
        // end writes the chosen one.
        for (const TFieldChange &field : theirs.FieldChanges)
            if (!our || !our->HasFieldChange(field.FieldName))
                record->SetField(field.FieldName, field.NewValue);
    }
    {
        // For a key added in both copies our record stays and theirs is dropped. TargetIndex
        // counts in ATheirs, which must be unchanged since Merge.
        const Threading::TReadGuard theirsLock(ATheirs->Lock());
        const std::vector<TkvtDataRecord *> theirRecords = ATheirs->GetAll();
        for (const TRecordChange &theirs : AMerge.TheirChanges.Added)
            if (!ourAdded.contains(keyText(theirs.KeyValue)) && !lookup.Find(theirs.KeyValue) &&
                theirs.TargetIndex >= 0 && size_t(theirs.TargetIndex) < theirRecords.size())
                AddCopy(*ATarget, *ATheirs, *theirRecords[size_t(theirs.TargetIndex)]);
    }
    for (auto it = AMerge.TheirChanges.Deleted.crbegin(); it != AMerge.TheirChanges.Deleted.crend(); ++it)
        if (!ourModified.contains(keyText(it->KeyValue)))
            if (TkvtDataRecord *record = lookup.Take(it->KeyValue))
                ATarget->Delete(record->RecNo());

    // Runs last, over the values taken from our copy. With base 10, ours 12, theirs 15 and
    // csTheirsWins, the field is 12 up to here and becomes 15. The record was edited on both
    // sides, so the loop above has not deleted it.
    for (const TkvtMergeConflict &conflict : AMerge.Conflicts)
        if (TkvtDataRecord *record = ATarget->FindByField(AKeyField, conflict.KeyValue))
            record->SetField(conflict.FieldName, conflict.Resolution);
}
