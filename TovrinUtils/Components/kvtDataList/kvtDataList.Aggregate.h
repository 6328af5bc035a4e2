#pragma once

#include "TovrinUtils/Components/kvtDataList/kvtCore.Types.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <span>

class TkvtDataList;
class TkvtDataRecord;

// Counts, sums, averages, minima, maxima, first and last values of one field over a table, over
// the records that match a filter string, or over records the caller chose; several at once; per
// group of a grouping field; and the distinct values of a field. Null values are never counted.
// A filter string that is blank after trimming selects every record; a bad one raises its parse
// error. An unknown field yields null values everywhere.

enum class TAggregateFunction : quint8 { afCount, afSum, afAvg, afMin, afMax, afFirst, afLast };

struct TAggregateResult {
    QString FieldName;   // as the caller gave it
    TAggregateFunction Func = TAggregateFunction::afCount;
    TFieldValue Value;   // null when there is nothing to report
    qint32 RecordCount = 0;   // records whose value was not null

    QString AsString() const { return Value.AsString(); }
    double AsFloat() const { return Value.IsNull() ? 0.0 : Value.AsFloat(); }
    qint64 AsInteger() const { return Value.IsNull() ? 0 : Value.AsInt64(); }
    // "Count", "Sum", "Avg", "Min", "Max", "First", "Last"; "Unknown" for any other value.
    QString FuncName() const;
};

struct TGroupAggregateResult {
    TFieldValue GroupValue;   // the grouping field in the group's first record
    QList<TAggregateResult> Results;   // in request order

    // The first result of that field (case-insensitive) and function; one with a null value and
    // no records when none was requested.
    TAggregateResult GetResult(const QString &AFieldName, TAggregateFunction AFunc) const;
    TFieldValue GetValue(const QString &AFieldName, TAggregateFunction AFunc) const
    {
        return GetResult(AFieldName, AFunc).Value;
    }
};

class TkvtDataListAggregate {
public:
    explicit TkvtDataListAggregate(TkvtDataList *ADataList);
    TkvtDataListAggregate(const TkvtDataListAggregate &) = delete;
    TkvtDataListAggregate &operator=(const TkvtDataListAggregate &) = delete;
    virtual ~TkvtDataListAggregate();

    TkvtDataList *DataList() const { return FDataList; }

    int Count() const;
    int CountNonNull(const QString &AFieldName) const;
    int CountWhere(const QString &AFilterExpression) const;
    // 0 when nothing was summed or averaged.
    double Sum(const QString &AFieldName) const;
    double SumWhere(const QString &AFieldName, const QString &AFilterExpression) const;
    double Avg(const QString &AFieldName) const;
    double AvgWhere(const QString &AFieldName, const QString &AFilterExpression) const;
    // Null when no value.
    TFieldValue Min(const QString &AFieldName) const;
    TFieldValue MinWhere(const QString &AFieldName, const QString &AFilterExpression) const;
    TFieldValue Max(const QString &AFieldName) const;
    TFieldValue MaxWhere(const QString &AFieldName, const QString &AFilterExpression) const;
    TFieldValue First(const QString &AFieldName) const;
    TFieldValue Last(const QString &AFieldName) const;

    TAggregateResult Aggregate(const QString &AFieldName, TAggregateFunction AFunc) const;
    TAggregateResult Aggregate(const QString &AFieldName, TAggregateFunction AFunc,
                               const QString &AFilterExpression) const;
    // Over exactly these records, in order; absent entries are skipped.
    TAggregateResult Aggregate(const QString &AFieldName, TAggregateFunction AFunc,
                               std::span<TkvtDataRecord *const> ARecords) const;
    // One result per pair, in order; arrays of different lengths raise
    // "Field names and functions arrays must have same length".
    QList<TAggregateResult> AggregateMultiple(const QStringList &AFieldNames, const QList<TAggregateFunction> &AFuncs,
                                              const QString &AFilterExpression = QString()) const;
    // One entry per group of records whose grouping value has the same text (null and the empty
    // text together), in the order the groups were first met.
    QList<TGroupAggregateResult> GroupBy(const QString &AGroupFieldName, const QString &AAggFieldName,
                                         TAggregateFunction AFunc) const;
    QList<TGroupAggregateResult> GroupBy(const QString &AGroupFieldName, const QStringList &AAggFieldNames,
                                         const QList<TAggregateFunction> &AFuncs,
                                         const QString &AFilterExpression = QString()) const;
    // Count, sum, average, minimum and maximum, in this order.
    QList<TAggregateResult> GetFieldStats(const QString &AFieldName) const;
    // The first value of each text (null and the empty text are one), in the order first met.
    QList<TFieldValue> GetDistinctValues(const QString &AFieldName) const;
    int GetDistinctCount(const QString &AFieldName) const;

private:
    TkvtDataList *FDataList;
};

// The table's object, made on the first request. A missing table is not rejected.
TkvtDataListAggregate *GetDataListAggregate(TkvtDataList *ADataList);
