#pragma once

#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "TovrinUtils/Components/kvtDataList/kvtDataList.Diff.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.Expressions.Engine.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.Observable.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class TkvtDataListJSON;
class TkvtDataListBinary;
class TkvtDataListXML;
class TkvtDataListValidation;
class TkvtDataListAggregate;
class TkvtDataListRelations;
class TkvtDataListBatch;
class TkvtDataListSQL;
class TkvtDataListClone;
class TkvtDataListHistory;
class TkvtDataListParallel;
class TkvtDataListExport;

// Every service of one table behind one lookup. The facade holds only its table and its own diff
// object; each other service is asked of its unit's registry on every request, so it is the very
// object the unit's accessor gives. Result tables are new tables without owner that belong to the
// caller; errors of the services reach the caller unchanged.
class TkvtDataListCommon {
public:
    explicit TkvtDataListCommon(TkvtDataList *ADataList);
    TkvtDataListCommon(const TkvtDataListCommon &) = delete;
    TkvtDataListCommon &operator=(const TkvtDataListCommon &) = delete;
    virtual ~TkvtDataListCommon();

    TkvtDataList *DataList() const { return FDataList; }

    TkvtDataListJSON *JSON() const;
    TkvtDataListBinary *Binary() const;
    TkvtDataListXML *XML() const;
    TkvtDataListValidation *Validation() const;
    TkvtDataListAggregate *Aggregate() const;
    TkvtDataListRelations *Relations() const;
    TkvtDataListBatch *Batch() const;
    TkvtDataListSQL *SQL() const;
    TkvtDataListClone *Clone() const;
    TkvtDataListHistory *History() const;
    TkvtDataListParallel *Parallel() const;
    TkvtDataListExport *Export() const;
    // The facade's own, made on the first request.
    TkvtDataListDiff *Diff() const;
    TkvtExpressionEngine *Expression() const;
    TkvtObservable *Observable() const;

    // Joins and set operations of this table with another.
    std::unique_ptr<TkvtDataList> InnerJoin(const TkvtDataList *ARight, const QString &ALeftField,
                                            const QString &ARightField) const;
    std::unique_ptr<TkvtDataList> LeftJoin(const TkvtDataList *ARight, const QString &ALeftField,
                                           const QString &ARightField) const;
    std::unique_ptr<TkvtDataList> RightJoin(const TkvtDataList *ARight, const QString &ALeftField,
                                            const QString &ARightField) const;
    std::unique_ptr<TkvtDataList> FullJoin(const TkvtDataList *ARight, const QString &ALeftField,
                                           const QString &ARightField) const;
    // Right columns named R_ and the name.
    std::unique_ptr<TkvtDataList> CrossJoin(const TkvtDataList *ARight) const;
    std::unique_ptr<TkvtDataList> Union(const TkvtDataList *ASecond, const QString &AKeyField) const;
    // This table's records, then ASecond's.
    std::unique_ptr<TkvtDataList> UnionAll(TkvtDataList *ASecond) const;
    std::unique_ptr<TkvtDataList> Intersect(const TkvtDataList *ASecond, const QString &AKeyField) const;
    std::unique_ptr<TkvtDataList> Except_(const TkvtDataList *ASecond, const QString &AKeyField) const;

    // Comparisons with this table as the source.
    TDiffResult CompareTo(const TkvtDataList *AOther, const QString &AKeyField) const;
    TDiffResult CompareByIndexTo(const TkvtDataList *AOther) const;
    // The patch from this table to AOther as JSON text, ASCII only.
    QString CreatePatchTo(const TkvtDataList *AOther, const QString &AKeyField) const;
    // This table follows ASource afterwards.
    void ApplyChangesFrom(const TkvtDataList *ASource, const QString &AKeyField) const;
    // Three ways, this table as ours.
    kvtDiff::TMergeResult MergeWith(const TkvtDataList *ABase, const TkvtDataList *ATheirs, const QString &AKeyField,
                                    TkvtConflictStrategy AStrategy) const;

    // Expressions through the table's engine.
    TFieldValue Calc(const QString &AExpression, TkvtDataRecord *ARecord) const;
    // One value per live record in table order; compiled once.
    QList<TFieldValue> CalcAll(const QString &AExpression) const;
    // The records for which the condition is true as a Boolean (null is not), every column copied.
    std::unique_ptr<TkvtDataList> FilterByExpr(const QString &ACondition) const;
    void AddCalculatedField(const QString &AFieldName, const QString &AExpression) const;
    void RemoveCalculatedField(const QString &AFieldName) const;
    TFieldValue GetCalculatedValue(const QString &AFieldName, TkvtDataRecord *ARecord) const;
    void SetVariable(const QString &AName, const TFieldValue &AValue) const;
    TFieldValue GetVariable(const QString &AName) const;
    void RegisterFunction(const QString &AName, qint32 AMinArgs, qint32 AMaxArgs, TCustomFunction AFunc) const;

    // Subscriptions on the table's observable.
    TSubscriptionID OnChange(TObservableHandler AHandler) const;
    TSubscriptionID OnFieldChange(const QString &AFieldName, TObservableHandler AHandler) const;
    TSubscriptionID OnRecordAdd(TObservableHandler AHandler) const;
    TSubscriptionID OnRecordDelete(TObservableHandler AHandler) const;
    TSubscriptionID OnRecordModify(TObservableHandler AHandler) const;
    TSubscriptionID WatchFields(const QStringList &AFieldNames, TObservableHandler AHandler) const;
    TSubscriptionID WatchRecord(int ARecordIndex, TObservableHandler AHandler) const;
    void Unsubscribe(TSubscriptionID ASubscriptionID) const;
    void UnsubscribeAll() const;
    // Owned by the observable.
    TComputedValue *Computed(const QString &AExpression) const;
    TReaction *Reaction(TObservableHandler AHandler) const;
    void BatchNotify(const std::function<void()> &AProc) const;
    void PauseNotifications() const;
    void ResumeNotifications() const;

private:
    TkvtDataList *FDataList;
    mutable std::unique_ptr<TkvtDataListDiff> FDiff;
};

// The table's facade, made on the first call and freed with the table.
// Rtl::EArgumentNilException "ADataList cannot be nil" without a table.
TkvtDataListCommon *GetDataListCommon(TkvtDataList *ADataList);
