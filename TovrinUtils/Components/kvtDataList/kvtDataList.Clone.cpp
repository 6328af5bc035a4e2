/*
 * Copies tables and records, merges one table into another by a key field, and compares two tables
 * by such a field. Cells travel by field name, one record at a time, through CopyRecordInto. The
 * methods that make a new table only choose the records and leave the rest to BuildNew, which
 * returns a table owned by the caller. Merging and restoring work on this table in place under its
 * write lock, with scope guards that switch tracking back also after an error. The comparisons
 * change neither table, and the record pointers they return belong to this one.
 */
#include "TovrinUtils/Components/kvtDataList/kvtDataList.Clone.h"

#include "TovrinUtils/Components/kvtDataList/kvtDataList.Keys_p.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.ServiceRegistry.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList_p.h"

#include "Platform/Threading/Threading.RWLock.h"
#include "Platform/Rtl/Rtl.Exceptions.h"
#include "Platform/Rtl/Rtl.FloatFormat.h"

#include <QSet>

#include <algorithm>
#include <exception>
#include <optional>

using kvtKeys::TKey;
using kvtKeys::TKeyPositions;
using kvtKeys::TKeySet;

namespace {

// Change tracking off for a while, back on afterwards when it was on, also after an error.
class TTrackingPause {
public:
    explicit TTrackingPause(TkvtDataList &ATable) : FTable(ATable), FWasOn(ATable.IsChangeTrackingEnabled())
    {
        FTable.DisableChangeTracking();
    }
    ~TTrackingPause()
    {
        if (FWasOn)
            FTable.EnableChangeTracking();
    }
    TTrackingPause(const TTrackingPause &) = delete;
    TTrackingPause &operator=(const TTrackingPause &) = delete;

private:
    TkvtDataList &FTable;
    bool FWasOn;
};

// Every column of the source record's table, in column order, written with SetField under the
// same name; a null leaves the target's cell as it is when nulls are skipped.
void CopyRecordInto(const TkvtDataRecord &ASource, TkvtDataRecord &ATarget, bool ASkipNulls)
{
    for (const QString &name : ASource.GetFieldNames()) {
        const TFieldValue value = ASource.GetField(name);
        if (!ASkipNulls || !value.IsNull())
            ATarget.SetField(name, value);
    }
}

QString ErrorText(const std::exception &AError)
{
    // An Rtl::Exception supplies its own message; the text of other exceptions is read as UTF-8.
    if (const auto *error = dynamic_cast<const Rtl::Exception *>(&AError))
        return error->Message();
    return QString::fromUtf8(AError.what());
}

// Whether some column of ARecord's table compares differently in AOther.
bool Differs(const TkvtDataRecord &ARecord, const TkvtDataRecord &AOther)
{
    // Looks only at the columns of ARecord's table, so a column that only AOther has is not
    // noticed and swapping the arguments can change the answer.
    for (const QString &name : ARecord.GetFieldNames())
        if (ARecord.GetField(name).CompareTo(AOther.GetField(name)) != 0)
            return true;
    return false;
}

// The position holds for this table only. The same field can sit elsewhere in another table, so
// CompareTo looks it up once for each side.
int ColumnOf(const TkvtDataList &ATable, const QString &AName) { return ATable.GetFieldIndex(Rtl::AnsiLowerCase(AName)); }

} // namespace

// A record that failed in a merge counts under both Skipped and Errors: three skipped with one
// error means two were passed over by the options. Added, Updated and Skipped add up to Processed;
// Deleted stands apart.
QString kvtClone::TMergeResult::ToString() const
{
    return Rtl::Format(QStringLiteral("Processed: %d, Added: %d, Updated: %d, Deleted: %d, Skipped: %d, Errors: %d"),
                       {TotalProcessed, RecordsAdded, RecordsUpdated, RecordsDeleted, RecordsSkipped,
                        qint32(Errors.size())});
}

// ---- New tables ----

std::unique_ptr<TkvtDataList> TkvtDataListClone::BuildNew(const std::vector<TkvtDataRecord *> &ARecords,
                                                          TCloneOptions AOptions) const
{
    // The default switch is noted before tracking goes off for the copying, so that it can be put
    // back at the end and the copied rows do not show up as pending inserts.
    auto table = std::make_unique<TkvtDataList>();
    const bool trackedByDefault = table->IsChangeTrackingEnabled();
    table->DisableChangeTracking();
    {
        // The inner block ends the batch and then releases the source's lock before any index is
        // created, so CreateIndex works on the finished rows.
        const Threading::TReadGuard read(FDataList->Lock());
        // A new table has no defaults, indexes, handlers or validation, so a record made in a
        // batch is what Add would make.
        const TkvtBatchInsertScope batch(*table);
        for (const TkvtDataRecord *record : ARecords) {
            TkvtDataRecord *copy = table->AddFast();
            CopyRecordInto(*record, *copy, false);
            if (AOptions.Contains(TCloneOption::coPreserveRecNo))
                copy->SetRecNo(record->RecNo());
        }
    }
    if (AOptions.Contains(TCloneOption::coCopyIndexes))
        for (const QString &field : FDataList->GetIndexedFields())
            table->CreateIndex(field);
    // The first matching case wins. With both options set and tracking off in the source, the new
    // table stays untracked. Only the on/off switch is taken over, not the source's statuses or
    // history.
    if (AOptions.Contains(TCloneOption::coCopyChangeTracking)) {
        if (FDataList->IsChangeTrackingEnabled())
            table->EnableChangeTracking();
    } else if (AOptions.Contains(TCloneOption::coResetTracking)) {
        table->EnableChangeTracking();
        table->AcceptAllChanges();
    } else if (trackedByDefault) {
        table->EnableChangeTracking();
    }
    return table;
}

std::unique_ptr<TkvtDataList> TkvtDataListClone::ToNew(TCloneOptions AOptions) const
{
    return BuildNew(FDataList->GetAll(), AOptions);
}

std::unique_ptr<TkvtDataList> TkvtDataListClone::ToFiltered(const QString &AFilterExpression,
                                                            TCloneOptions AOptions) const
{
    return BuildNew(FDataList->Filter(AFilterExpression), AOptions);
}

std::unique_ptr<TkvtDataList> TkvtDataListClone::ToSelected(std::span<TkvtDataRecord *const> ARecords,
                                                            TCloneOptions AOptions) const
{
    // BuildNew dereferences every pointer it gets, so nulls are dropped here. Order is kept, and a
    // record listed twice is copied twice.
    std::vector<TkvtDataRecord *> records;
    for (TkvtDataRecord *record : ARecords)
        if (record)
            records.push_back(record);
    return BuildNew(records, AOptions);
}

std::unique_ptr<TkvtDataList> TkvtDataListClone::ToRange(int AStartIndex, int ACount, TCloneOptions AOptions) const
{
    std::vector<TkvtDataRecord *> all = FDataList->GetAll();
    // A negative start becomes 0 without shortening the count, and a negative count gives an empty
    // table. With 8 records, start 6 and count 5, the end is min(8, 11) = 8, so records 6 and 7
    // are copied. The 64-bit sum cannot overflow for large int arguments.
    const qint64 start = std::max(AStartIndex, 0);
    const qint64 end = std::min<qint64>(qint64(all.size()), start + std::max(ACount, 0));
    std::vector<TkvtDataRecord *> range;
    for (qint64 i = start; i < end; ++i)
        range.push_back(all[size_t(i)]);
    return BuildNew(range, AOptions);
}

std::unique_ptr<TkvtDataList> TkvtDataListClone::ToSnapshot() const
{
    return ToNew({TCloneOption::coDeepCopy, TCloneOption::coPreserveRecNo, TCloneOption::coCopyIndexes});
}

// ---- Merges ----

kvtClone::TMergeResult TkvtDataListClone::MergeFrom(const TkvtDataList *ASource, const QString &AKeyField,
                                                    TMergeOptions AOptions)
{
    return MergeFromFiltered(ASource, AKeyField, QString(), AOptions);
}

kvtClone::TMergeResult TkvtDataListClone::MergeFromFiltered(const TkvtDataList *ASource, const QString &AKeyField,
                                                            const QString &AFilterExpression, TMergeOptions AOptions)
{
    kvtClone::TMergeResult result;
    const std::vector<TkvtDataRecord *> sources =
        AFilterExpression.isEmpty() ? ASource->GetAll() : ASource->Filter(AFilterExpression);
    const bool skipNulls = AOptions.Contains(TMergeOption::moSkipNulls);
    // An optional, because the pause must last until the method returns but exist only when
    // changes are not to be tracked.
    std::optional<TTrackingPause> pause;
    if (!AOptions.Contains(TMergeOption::moTrackChanges))
        pause.emplace(*FDataList);
    const Threading::TWriteGuard write(FDataList->Lock());

    // Key texts of the source records, also of those skipped below. Records left out by the filter
    // are not in it, so moDeleteMissing removes their counterparts from this table.
    QSet<QString> merged;
    for (size_t n = 0; n < sources.size(); ++n) {
        ++result.TotalProcessed;
        // The try sits inside the loop, so an error costs one record and the merge goes on with
        // the next.
        try {
            const TFieldValue key = sources[n]->GetField(AKeyField);
            // Noted before the lookup and the copy, so a row whose update fails is still known as
            // present in the source and is not deleted as missing.
            merged.insert(TKey::Of(key, false).ToText());
            // The lookup sees rows added earlier in this loop. Two source records with the same
            // new key, with both moAddNew and moUpdateExisting set, count as one added and one
            // updated.
            if (TkvtDataRecord *existing = FDataList->FindByField(AKeyField, key)) {
                if (!AOptions.Contains(TMergeOption::moUpdateExisting)) {
                    ++result.RecordsSkipped;
                    continue;
                }
                CopyRecordInto(*sources[n], *existing, skipNulls);
                ++result.RecordsUpdated;
            } else {
                if (!AOptions.Contains(TMergeOption::moAddNew)) {
                    ++result.RecordsSkipped;
                    continue;
                }
                CopyRecordInto(*sources[n], *FDataList->Add(), skipNulls);
                ++result.RecordsAdded;
            }
        } catch (const std::exception &e) {
            // The number is the zero-based position among the chosen source records, not a RecNo.
            result.Errors.append(Rtl::Format(QStringLiteral("Record %d: %s"), {qint32(n), ErrorText(e)}));
            ++result.RecordsSkipped;
        }
    }
    if (AOptions.Contains(TMergeOption::moDeleteMissing)) {
        // A list of its own, so deleting from the table does not disturb the walk. Keys are turned
        // into text in the same way as in the loop above; the two must stay alike or matching rows
        // would be deleted. An error here is not caught and reaches the caller.
        const std::vector<TkvtDataRecord *> records = FDataList->GetAll();
        const int keyColumn = ColumnOf(*FDataList, AKeyField);
        for (auto it = records.rbegin(); it != records.rend(); ++it)
            if (!merged.contains(TKey::Of((*it)->GetFieldByIndex(keyColumn), false).ToText())) {
                FDataList->Delete((*it)->RecNo());
                ++result.RecordsDeleted;
            }
    }
    return result;
}

// ---- Record copies ----

void TkvtDataListClone::CopyTo(TkvtDataList *ATarget, TCopyRecordsOptions AOptions) const
{
    const std::vector<TkvtDataRecord *> records = FDataList->GetAll();
    CopyRecordsTo(records, ATarget, AOptions);
}

void TkvtDataListClone::CopyRecordsTo(std::span<TkvtDataRecord *const> ARecords, TkvtDataList *ATarget,
                                      TCopyRecordsOptions AOptions) const
{
    if (AOptions.Contains(TCopyRecordsOption::croClearTarget))
        ATarget->Clear();
    // Exactly one of the two scopes is opened, and both optionals live to the end of the method,
    // so SetRecNo is called inside the batch.
    const bool preserve = AOptions.Contains(TCopyRecordsOption::croPreserveRecNo);
    // Given RecNos are mapped at the end of a batch; without them the write lock is enough.
    std::optional<TkvtBatchInsertScope> batch;
    std::optional<Threading::TWriteGuard> write;
    if (preserve)
        batch.emplace(*ATarget);
    else
        write.emplace(ATarget->Lock());
    for (const TkvtDataRecord *record : ARecords) {
        if (!record)
            continue;
        TkvtDataRecord *copy = ATarget->Add();
        CopyRecordInto(*record, *copy, false);
        if (preserve)
            copy->SetRecNo(record->RecNo());
    }
}

// A null source still adds a record and returns it, with nothing copied into it. The source may
// belong to another table, since cells are matched by name.
TkvtDataRecord *TkvtDataListClone::CopyRecord(const TkvtDataRecord *ARecord)
{
    TkvtDataRecord *copy = FDataList->Add();
    if (ARecord)
        CopyRecordInto(*ARecord, *copy, false);
    return copy;
}

void TkvtDataListClone::RestoreFromSnapshot(const TkvtDataList *ASnapshot)
{
    // Covers both the clearing and the refilling, so the restored rows are not recorded as
    // inserts. They are new records that receive cells only: the RecNos of the snapshot are not
    // written back.
    const TTrackingPause pause(*FDataList);
    FDataList->Clear();
    const Threading::TWriteGuard write(FDataList->Lock());
    for (const TkvtDataRecord *record : ASnapshot->GetAll())
        CopyRecordInto(*record, *FDataList->Add(), false);
}

// ---- Comparisons ----

kvtClone::TMergeResult TkvtDataListClone::CompareTo(const TkvtDataList *AOther, const QString &AKeyField) const
{
    // Counts what merging AOther into this table would mean: Added is found only there, Updated
    // differs, Skipped is equal, Deleted is found only here. With own keys 1, 2, 3 and the other
    // table holding a changed 2, an equal 3 and a new 4, each of the four counts is 1 and
    // TotalProcessed is 3.
    kvtClone::TMergeResult result;
    // Both locks are held to the end, because the record pointers and positions gathered below
    // must stay valid while they are compared.
    const Threading::TReadGuard ownLock(FDataList->Lock());
    const Threading::TReadGuard otherLock(AOther->Lock());
    const std::vector<TkvtDataRecord *> own = FDataList->GetAll();
    const std::vector<TkvtDataRecord *> others = AOther->GetAll();
    const int ownKey = ColumnOf(*FDataList, AKeyField);
    const int otherKey = ColumnOf(*AOther, AKeyField);
    // Indexing the own keys once spares a search through this table for each record of the other.
    TKeyPositions ownIndex;
    ownIndex.Build(own, ownKey, false);
    TKeySet otherKeys;
    for (const TkvtDataRecord *record : others) {
        ++result.TotalProcessed;
        const TKey key = TKey::Of(record->GetFieldByIndex(otherKey), false);
        otherKeys.Insert(key);
        // A later record of one key stands for it.
        const int position = ownIndex.Last(key);
        if (position < 0)
            ++result.RecordsAdded;
        else if (Differs(*record, *own[size_t(position)]))
            ++result.RecordsUpdated;
        else
            ++result.RecordsSkipped;
    }
    // Own records are counted one by one, so two that share a key missing from AOther add 2.
    for (const TkvtDataRecord *record : own)
        if (!otherKeys.Contains(TKey::Of(record->GetFieldByIndex(ownKey), false)))
            ++result.RecordsDeleted;
    return result;
}

std::vector<TkvtDataRecord *> TkvtDataListClone::GetMissingIn(const TkvtDataList *AOther,
                                                              const QString &AKeyField) const
{
    // Together with GetCommonWith this splits the table in two: a record is here when AOther has
    // no match for its key and there when it has one. Both keep this table's order.
    std::vector<TkvtDataRecord *> result;
    for (TkvtDataRecord *record : FDataList->GetAll())
        if (!AOther->FindByField(AKeyField, record->GetField(AKeyField)))
            result.push_back(record);
    return result;
}

std::vector<TkvtDataRecord *> TkvtDataListClone::GetDifferentFrom(const TkvtDataList *AOther,
                                                                  const QString &AKeyField) const
{
    // Records without a match in AOther are left out, as GetMissingIn reports those. The own
    // record is passed first to Differs, so this table's columns decide, whereas CompareTo goes by
    // the columns of AOther.
    std::vector<TkvtDataRecord *> result;
    for (TkvtDataRecord *record : FDataList->GetAll())
        if (const TkvtDataRecord *other = AOther->FindByField(AKeyField, record->GetField(AKeyField)))
            if (Differs(*record, *other))
                result.push_back(record);
    return result;
}

std::vector<TkvtDataRecord *> TkvtDataListClone::GetCommonWith(const TkvtDataList *AOther,
                                                               const QString &AKeyField) const
{
    // Only the key has to match; the other cells may differ, so the records from GetDifferentFrom
    // are among these.
    std::vector<TkvtDataRecord *> result;
    for (TkvtDataRecord *record : FDataList->GetAll())
        if (AOther->FindByField(AKeyField, record->GetField(AKeyField)))
            result.push_back(record);
    return result;
}

TkvtDataListClone *GetDataListClone(TkvtDataList *ADataList) { return ServiceRegistry<TkvtDataListClone>().Get(ADataList); }
