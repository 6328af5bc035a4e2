#pragma once

#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <initializer_list>
#include <memory>
#include <span>
#include <vector>

// Copies of a table or of a chosen part of it, record copies into another table, restoring from
// a snapshot, merging another table's records in by a key field, and comparing two tables by key.
// One object per table (GetDataListClone): the source of its copies and the target of its merges.
// Copies share nothing with their source; a copy that fails is freed.

// A set of the values of one of this unit's option enumerations.
template <class E>
class TkvtOptionSet {
public:
    constexpr TkvtOptionSet() = default;
    constexpr TkvtOptionSet(std::initializer_list<E> AValues)
    {
        for (const E value : AValues)
            FBits |= Bit(value);
    }
    constexpr bool Contains(E AValue) const { return (FBits & Bit(AValue)) != 0; }
    friend constexpr bool operator==(TkvtOptionSet, TkvtOptionSet) = default;

private:
    static constexpr quint32 Bit(E AValue) { return quint32(1u << unsigned(AValue)); }

    quint32 FBits = 0;
};

enum class TCloneOption : quint8 {
    coDeepCopy,            // copies are always deep
    coPreserveRecNo,
    coIncludeDeleted,      // deleted records are never copied
    coCopyIndexes,
    coCopyChangeTracking,
    coResetTracking
};
using TCloneOptions = TkvtOptionSet<TCloneOption>;

enum class TMergeOption : quint8 { moAddNew, moUpdateExisting, moDeleteMissing, moSkipNulls, moTrackChanges };
using TMergeOptions = TkvtOptionSet<TMergeOption>;

enum class TCopyRecordsOption : quint8 { croDeepCopy, croPreserveRecNo, croClearTarget };
using TCopyRecordsOptions = TkvtOptionSet<TCopyRecordsOption>;

// The diff unit has a record of the same name.
namespace kvtClone {

struct TMergeResult {
    qint32 TotalProcessed = 0;
    qint32 RecordsAdded = 0;
    qint32 RecordsUpdated = 0;
    qint32 RecordsDeleted = 0;
    qint32 RecordsSkipped = 0;
    QStringList Errors;

    // "Processed: %d, Added: %d, Updated: %d, Deleted: %d, Skipped: %d, Errors: %d"
    QString ToString() const;
    bool HasErrors() const { return !Errors.isEmpty(); }
};

} // namespace kvtClone

class TkvtDataListClone {
public:
    explicit TkvtDataListClone(TkvtDataList *ADataList) : FDataList(ADataList) {}

    TkvtDataList *DataList() const { return FDataList; }

    // New tables without owner, each record copied with SetField in column order; untracked
    // while copying, then tracked as the options say.
    std::unique_ptr<TkvtDataList> ToNew(TCloneOptions AOptions) const;
    // In the order the table's string filter returns them; a blank filter copies every record.
    std::unique_ptr<TkvtDataList> ToFiltered(const QString &AFilterExpression, TCloneOptions AOptions) const;
    std::unique_ptr<TkvtDataList> ToSelected(std::span<TkvtDataRecord *const> ARecords, TCloneOptions AOptions) const;
    // Positions AStartIndex .. AStartIndex + ACount - 1, clipped to the table.
    std::unique_ptr<TkvtDataList> ToRange(int AStartIndex, int ACount, TCloneOptions AOptions) const;
    // Same RecNos, same hash-indexed fields.
    std::unique_ptr<TkvtDataList> ToSnapshot() const;

    // Records found by FindByField on the key; a record that fails is listed as "Record %d: %s"
    // and skipped. The table's write lock is held throughout.
    kvtClone::TMergeResult MergeFrom(const TkvtDataList *ASource, const QString &AKeyField,
                                     TMergeOptions AOptions);
    kvtClone::TMergeResult MergeFromFiltered(const TkvtDataList *ASource, const QString &AKeyField,
                                             const QString &AFilterExpression, TMergeOptions AOptions);

    void CopyTo(TkvtDataList *ATarget, TCopyRecordsOptions AOptions) const;
    void CopyRecordsTo(std::span<TkvtDataRecord *const> ARecords, TkvtDataList *ATarget,
                       TCopyRecordsOptions AOptions) const;
    // Appends a copy of the record (of any table) to this table.
    TkvtDataRecord *CopyRecord(const TkvtDataRecord *ARecord);
    // Untracked: clears this table and copies every record of the snapshot in, with new RecNos.
    void RestoreFromSnapshot(const TkvtDataList *ASnapshot);

    // How AOther differs: its new keys are added, changed records updated, equal ones skipped,
    // this table's keys it lacks deleted. Changes nothing.
    kvtClone::TMergeResult CompareTo(const TkvtDataList *AOther, const QString &AKeyField) const;
    std::vector<TkvtDataRecord *> GetMissingIn(const TkvtDataList *AOther, const QString &AKeyField) const;
    std::vector<TkvtDataRecord *> GetDifferentFrom(const TkvtDataList *AOther, const QString &AKeyField) const;
    std::vector<TkvtDataRecord *> GetCommonWith(const TkvtDataList *AOther, const QString &AKeyField) const;

private:
    std::unique_ptr<TkvtDataList> BuildNew(const std::vector<TkvtDataRecord *> &ARecords, TCloneOptions AOptions) const;

    TkvtDataList *FDataList;
};

// Made on first use; a nil table is not rejected.
TkvtDataListClone *GetDataListClone(TkvtDataList *ADataList);
