#pragma once

#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace Json {
class Value;
}

// Record-by-record comparison of two tables, by a key field or by position: which records were
// added, deleted, modified (with the changed fields) or left unchanged. A comparison can be
// applied to a table, written as a JSON patch (version "1.0") and applied from one, and two edited
// copies of a common base can be merged three ways with conflicts found and resolved. A diff
// object holds only its options and an optional value comparer; it is bound to no table.

enum class TDiffChangeType : quint8 { dctAdded = 0, dctDeleted = 1, dctModified = 2, dctUnchanged = 3 };

struct TFieldChange {
    QString FieldName;
    TFieldValue OldValue;
    TFieldValue NewValue;

    static TFieldChange Create(const QString &AFieldName, const TFieldValue &AOld, const TFieldValue &ANew)
    {
        return {AFieldName, AOld, ANew};
    }
};

struct TRecordChange {
    TDiffChangeType ChangeType = TDiffChangeType::dctUnchanged;
    // The key cell; for a comparison by position the position as an integer cell.
    TFieldValue KeyValue;
    qint32 SourceIndex = -1;   // list position in the first table, -1 for an added record
    qint32 TargetIndex = -1;   // list position in the second table, -1 for a deleted record
    QList<TFieldChange> FieldChanges;   // modified records only

    qint32 FieldChangeCount() const { return qint32(FieldChanges.size()); }
    // Names compare case-insensitively; an empty change (no name, null values) when absent.
    TFieldChange GetFieldChange(const QString &AFieldName) const;
    bool HasFieldChange(const QString &AFieldName) const;
};

struct TDiffResult {
    QString KeyFieldName;   // empty for a comparison by position
    QList<TRecordChange> Added;
    QList<TRecordChange> Deleted;
    QList<TRecordChange> Modified;
    QList<TRecordChange> Unchanged;

    qint32 TotalChanges() const { return qint32(Added.size() + Deleted.size() + Modified.size()); }
    bool HasChanges() const { return TotalChanges() > 0; }
    // "Added: %d, Deleted: %d, Modified: %d, Unchanged: %d"
    QString Summary() const;
    // The added, then the deleted, then the modified changes.
    QList<TRecordChange> GetAllChanges() const;
};

struct TkvtMergeConflict {
    TFieldValue KeyValue;
    QString FieldName;
    TFieldValue BaseValue;
    TFieldValue OurValue;
    TFieldValue TheirValue;
    TFieldValue Resolution;
    bool Resolved = false;

    void Resolve(const TFieldValue &AValue)
    {
        Resolution = AValue;
        Resolved = true;
    }
    void ResolveOurs() { Resolve(OurValue); }
    void ResolveTheirs() { Resolve(TheirValue); }
    void ResolveBase() { Resolve(BaseValue); }
};

enum class TkvtConflictStrategy : quint8 { csManual, csOursWins, csTheirsWins, csBaseWins };

// The clone unit has a record of the same name.
namespace kvtDiff {

struct TMergeResult {
    bool Success = false;
    QList<TkvtMergeConflict> Conflicts;
    qint32 AppliedChanges = 0;
    // How each copy differs from the base, as Merge found it; ApplyMergeResult carries over the
    // changes that only their copy made.
    TDiffResult OurChanges;
    TDiffResult TheirChanges;

    bool HasConflicts() const { return !Conflicts.isEmpty(); }
    qint32 UnresolvedCount() const;
    bool AllResolved() const { return UnresolvedCount() == 0; }
};

} // namespace kvtDiff

using TConflictResolver = std::function<void(TkvtMergeConflict &AConflict)>;
using TValueComparer = std::function<bool(const TFieldValue &A, const TFieldValue &B)>;

struct TDiffOptions {
    bool CaseSensitive = false;   // of key texts
    bool CompareNulls = true;     // two nulls are equal
    QStringList IgnoreFields;
    double Epsilon = 0.0001;      // floats closer than this are equal

    static TDiffOptions Default() { return {}; }
};

class TkvtDataListDiff {
public:
    TkvtDataListDiff() = default;
    explicit TkvtDataListDiff(const TDiffOptions &AOptions) : FOptions(AOptions) {}

    const TDiffOptions &Options() const { return FOptions; }
    void SetOptions(const TDiffOptions &AValue) { FOptions = AValue; }
    const TValueComparer &ValueComparer() const { return FValueComparer; }
    void SetValueComparer(TValueComparer AValue) { FValueComparer = std::move(AValue); }

    // How ATarget differs from ASource, records matched by the key field's text; records with a
    // null key take no part.
    TDiffResult Compare(const TkvtDataList *ASource, const TkvtDataList *ATarget, const QString &AKeyField) const;
    TDiffResult CompareByIndex(const TkvtDataList *ASource, const TkvtDataList *ATarget) const;
    // Makes ATarget, the first table of the comparison, follow ASource, the second; records are
    // found by key text.
    void ApplyDiff(TkvtDataList *ATarget, const TkvtDataList *ASource, const TDiffResult &ADiff,
                   const QString &AKeyField) const;
    std::unique_ptr<Json::Value> CreatePatch(const TkvtDataList *ASource, const TkvtDataList *ATarget,
                                             const TDiffResult &ADiff) const;
    // A nil patch does nothing; a member or element of the wrong kind raises Rtl::EInvalidCast.
    void ApplyPatch(TkvtDataList *ATarget, const Json::Value *APatch, const QString &AKeyField) const;
    kvtDiff::TMergeResult Merge(const TkvtDataList *ABase, const TkvtDataList *AOurs, const TkvtDataList *ATheirs,
                                const QString &AKeyField, TkvtConflictStrategy AStrategy) const;
    kvtDiff::TMergeResult MergeWithResolver(const TkvtDataList *ABase, const TkvtDataList *AOurs,
                                            const TkvtDataList *ATheirs, const QString &AKeyField,
                                            const TConflictResolver &AResolver) const;
    // csManual leaves every conflict as it is.
    static void ResolveAllConflicts(kvtDiff::TMergeResult &AResult, TkvtConflictStrategy AStrategy);
    // ATarget follows AOurs, then takes the changes only their copy made (records added or
    // deleted, fields changed), then the conflicts' resolutions. EkvtDataList "Cannot apply merge:
    // unresolved conflicts exist" before anything changes.
    void ApplyMergeResult(TkvtDataList *ATarget, const TkvtDataList *AOurs, const TkvtDataList *ATheirs,
                          const kvtDiff::TMergeResult &AMerge, const QString &AKeyField) const;

    // Value equality as every comparison of this unit uses it.
    bool ValuesEqual(const TFieldValue &A, const TFieldValue &B) const;

private:
    class TComparer;

    TDiffOptions FOptions;
    TValueComparer FValueComparer;
};
