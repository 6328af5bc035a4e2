/*
 * Turns the records of a table into counts, sums, averages, extremes, first and last values,
 * groups and distinct values. The public methods are thin: they build a reader that resolves a
 * field name once and an accumulator that holds the running state, then walk the records and ask
 * the accumulator for its result. Walks over the table's own records hold its read lock from the
 * choice of records to the last visit, while a walk over a caller's span takes no lock here.
 * Grouping keeps a separate set of accumulators for each group key, so one pass fills them all.
 */
#include "TovrinUtils/Components/kvtDataList/kvtDataList.Aggregate.h"

#include "TovrinUtils/Components/kvtDataList/kvtDataList.ServiceRegistry.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/Rtl/Rtl.Exceptions.h"
#include "Platform/Rtl/Rtl.Strings.h"
#include "Platform/Threading/Threading.RWLock.h"

#include <QHash>
#include <QSet>

#include <vector>

using namespace Qt::StringLiterals;

namespace {

// One field read for many records: a column of the table is read in place; a virtual field, a
// record of another table or a name that is no column goes through GetField.
class TValueReader {
public:
    // The name is resolved here once, so a direct read needs no name lookup per record. The index
    // describes the columns as they are at this moment, which is why readers are built per call
    // and not kept.
    TValueReader(const TkvtDataList &ATable, const QString &AName)
        : FTable(&ATable), FName(AName), FColumn(ATable.GetFieldIndex(Rtl::AnsiLowerCase(AName))),
          FDirect(!ATable.IsVirtualField(AName))
    {
    }

    // The result refers to AHolder, so the next Read with the same holder overwrites it; a caller
    // that keeps a value must copy it.
    const TFieldValue &Read(const TkvtDataRecord &ARecord, TFieldValue &AHolder) const
    {
        // The column index means something only in the table it was resolved in, hence the owner
        // test; a record of another table is read by name.
        AHolder = FDirect && ARecord.Owner() == FTable ? ARecord.Cell(FColumn) : ARecord.GetField(FName);
        return AHolder;
    }

private:
    const TkvtDataList *FTable;
    QString FName;
    int FColumn;
    bool FDirect;
};

// One aggregate fed value by value.
class TAccumulator {
public:
    TAccumulator(const QString &AFieldName, TAggregateFunction AFunc) : FFieldName(AFieldName), FFunc(AFunc) {}

    // Nulls leave before the count, so First and Last mean the first and last non-null value, and
    // Avg divides by non-null values only. For 10, null, "x", 20 the count is 3, the sum 30 and
    // the average 10, because the text counts but adds nothing.
    void Add(const TFieldValue &AValue)
    {
        if (AValue.IsNull())
            return;
        ++FCount;
        switch (FFunc) {
        case TAggregateFunction::afCount: break;
        case TAggregateFunction::afSum:
        case TAggregateFunction::afAvg:
            // Texts, flags and dates count but add nothing.
            if (AValue.FieldType() == TThSafeFieldType::tftInteger)
                FSum += double(AValue.IntValue());
            else if (AValue.FieldType() == TThSafeFieldType::tftFloat)
                FSum += AValue.FloatValue();
            break;
        case TAggregateFunction::afMin:
            // The count was raised above, so 1 marks the first value, which is taken without
            // comparing. FFound is still null then, and as nulls sort first, no value would ever
            // be less than it. The strict comparison keeps the earliest of equals: "apple"
            // followed by "APPLE" leaves "apple", since texts compare with case folded.
            if (FCount == 1 || AValue.CompareTo(FFound) < 0)
                FFound = AValue;
            break;
        case TAggregateFunction::afMax:
            if (FCount == 1 || AValue.CompareTo(FFound) > 0)
                FFound = AValue;
            break;
        case TAggregateFunction::afFirst:
            if (FCount == 1)
                FFound = AValue;
            break;
        case TAggregateFunction::afLast: FFound = AValue; break;
        }
    }

    // Reads the state without changing it. Count has an integer value even for no input, 0. Sum
    // and Avg set a value only after some non-null input, which also keeps Avg from dividing by
    // zero; a field of texts alone therefore sums to 0.0, not to an unset value.
    TAggregateResult Result() const
    {
        TAggregateResult result;
        result.FieldName = FFieldName;
        result.Func = FFunc;
        result.RecordCount = FCount;
        switch (FFunc) {
        case TAggregateFunction::afCount: result.Value = TFieldValue(FCount); break;
        case TAggregateFunction::afSum:
            if (FCount > 0)
                result.Value = TFieldValue(FSum);
            break;
        case TAggregateFunction::afAvg:
            if (FCount > 0)
                result.Value = TFieldValue(FSum / FCount);
            break;
        default: result.Value = FFound; break;
        }
        return result;
    }

private:
    QString FFieldName;
    TAggregateFunction FFunc;
    // Non-null values seen so far, whatever the function; it is also the divisor of Avg.
    qint32 FCount = 0;
    // Integers are added as doubles too, so whole numbers beyond 2^53 may be rounded.
    double FSum = 0.0;
    // The current choice of Min, Max, First or Last, null until a non-null value arrives. It is a
    // copy, so it survives the reuse of the reader's holder.
    TFieldValue FFound;
};

// Several aggregates over the same records.
class TAccumulators {
public:
    // AFuncs is indexed by the position of the field name, so the lists must have equal length;
    // callers run CheckSameLength first.
    TAccumulators(const TkvtDataList &ATable, const QStringList &AFieldNames, const QList<TAggregateFunction> &AFuncs)
    {
        for (qsizetype i = 0; i < AFieldNames.size(); ++i) {
            FReaders.emplace_back(ATable, AFieldNames[i]);
            FItems.emplace_back(AFieldNames[i], AFuncs[i]);
        }
    }

    void Add(const TkvtDataRecord &ARecord)
    {
        // One holder serves all the fields, as each accumulator has copied what it needs before
        // the next read overwrites it.
        TFieldValue holder;
        for (size_t i = 0; i < FItems.size(); ++i)
            FItems[i].Add(FReaders[i].Read(ARecord, holder));
    }

    QList<TAggregateResult> Results() const
    {
        QList<TAggregateResult> result;
        result.reserve(qsizetype(FItems.size()));
        for (const TAccumulator &item : FItems)
            result.append(item.Result());
        return result;
    }

private:
    // Parallel to FItems: the reader at an index feeds the accumulator at the same index, and a
    // field named twice gets two readers.
    std::vector<TValueReader> FReaders;
    std::vector<TAccumulator> FItems;
};

void CheckSameLength(const QStringList &AFieldNames, const QList<TAggregateFunction> &AFuncs)
{
    if (AFieldNames.size() != AFuncs.size())
        throw Rtl::Exception(u"Field names and functions arrays must have same length"_s);
}

// AVisit for every chosen record in order, under the table's read lock: all live records for a
// blank filter, else those the table's string filter returns.
template <class TVisit>
void ForEachChosen(const TkvtDataList &ATable, const QString &AFilterExpression, TVisit &&AVisit)
{
    // A filter of blanks alone counts as no filter. In both branches the guard comes before the
    // records are fetched, so the record pointers are gathered and used under one lock. AVisit
    // runs inside it and should only read the table.
    if (Rtl::Trim(AFilterExpression).isEmpty()) {
        const Threading::TReadGuard read(ATable.Lock());
        for (const TkvtDataRecord *record : ATable.GetAll())
            AVisit(*record);
        return;
    }
    const Threading::TReadGuard read(ATable.Lock());
    for (const TkvtDataRecord *record : ATable.Filter(AFilterExpression))
        AVisit(*record);
}

TAggregateResult AggregateChosen(const TkvtDataList &ATable, const QString &AFieldName, TAggregateFunction AFunc,
                                 const QString &AFilterExpression)
{
    const TValueReader reader(ATable, AFieldName);
    TAccumulator accumulator(AFieldName, AFunc);
    TFieldValue holder;
    ForEachChosen(ATable, AFilterExpression,
                  [&](const TkvtDataRecord &ARecord) { accumulator.Add(reader.Read(ARecord, holder)); });
    return accumulator.Result();
}

} // namespace

// The switch covers the named functions; the last return serves a value outside them, such as one
// cast from an integer.
QString TAggregateResult::FuncName() const
{
    switch (Func) {
    case TAggregateFunction::afCount: return u"Count"_s;
    case TAggregateFunction::afSum: return u"Sum"_s;
    case TAggregateFunction::afAvg: return u"Avg"_s;
    case TAggregateFunction::afMin: return u"Min"_s;
    case TAggregateFunction::afMax: return u"Max"_s;
    case TAggregateFunction::afFirst: return u"First"_s;
    case TAggregateFunction::afLast: return u"Last"_s;
    }
    return u"Unknown"_s;
}

// Field names match without regard to case, and the first match wins if a pair was requested
// twice. A pair that was not computed gives a result carrying the asked name and function with the
// other members at their defaults, so a miss raises nothing.
TAggregateResult TGroupAggregateResult::GetResult(const QString &AFieldName, TAggregateFunction AFunc) const
{
    for (const TAggregateResult &result : Results)
        if (result.Func == AFunc && Rtl::AnsiSameText(result.FieldName, AFieldName))
            return result;
    TAggregateResult none;
    none.FieldName = AFieldName;
    none.Func = AFunc;
    return none;
}

// The pointer is stored unchecked and the methods dereference it, so the table must exist whenever
// one of them is called.
TkvtDataListAggregate::TkvtDataListAggregate(TkvtDataList *ADataList) : FDataList(ADataList) {}

TkvtDataListAggregate::~TkvtDataListAggregate() = default;

int TkvtDataListAggregate::Count() const { return FDataList->Count(); }

// Uses the accumulator's RecordCount, which leaves nulls out, whereas Count() asks the table for
// its number of records.
int TkvtDataListAggregate::CountNonNull(const QString &AFieldName) const
{
    return Aggregate(AFieldName, TAggregateFunction::afCount).RecordCount;
}

int TkvtDataListAggregate::CountWhere(const QString &AFilterExpression) const
{
    // A blank filter takes the table's own count and saves the walk over the records.
    if (Rtl::Trim(AFilterExpression).isEmpty())
        return Count();
    int count = 0;
    ForEachChosen(*FDataList, AFilterExpression, [&](const TkvtDataRecord &) { ++count; });
    return count;
}

double TkvtDataListAggregate::Sum(const QString &AFieldName) const
{
    return Aggregate(AFieldName, TAggregateFunction::afSum).AsFloat();
}

double TkvtDataListAggregate::SumWhere(const QString &AFieldName, const QString &AFilterExpression) const
{
    return Aggregate(AFieldName, TAggregateFunction::afSum, AFilterExpression).AsFloat();
}

double TkvtDataListAggregate::Avg(const QString &AFieldName) const
{
    return Aggregate(AFieldName, TAggregateFunction::afAvg).AsFloat();
}

double TkvtDataListAggregate::AvgWhere(const QString &AFieldName, const QString &AFilterExpression) const
{
    return Aggregate(AFieldName, TAggregateFunction::afAvg, AFilterExpression).AsFloat();
}

TFieldValue TkvtDataListAggregate::Min(const QString &AFieldName) const
{
    return Aggregate(AFieldName, TAggregateFunction::afMin).Value;
}

TFieldValue TkvtDataListAggregate::MinWhere(const QString &AFieldName, const QString &AFilterExpression) const
{
    return Aggregate(AFieldName, TAggregateFunction::afMin, AFilterExpression).Value;
}

TFieldValue TkvtDataListAggregate::Max(const QString &AFieldName) const
{
    return Aggregate(AFieldName, TAggregateFunction::afMax).Value;
}

TFieldValue TkvtDataListAggregate::MaxWhere(const QString &AFieldName, const QString &AFilterExpression) const
{
    return Aggregate(AFieldName, TAggregateFunction::afMax, AFilterExpression).Value;
}

TFieldValue TkvtDataListAggregate::First(const QString &AFieldName) const
{
    return Aggregate(AFieldName, TAggregateFunction::afFirst).Value;
}

TFieldValue TkvtDataListAggregate::Last(const QString &AFieldName) const
{
    return Aggregate(AFieldName, TAggregateFunction::afLast).Value;
}

TAggregateResult TkvtDataListAggregate::Aggregate(const QString &AFieldName, TAggregateFunction AFunc) const
{
    return AggregateChosen(*FDataList, AFieldName, AFunc, QString());
}

TAggregateResult TkvtDataListAggregate::Aggregate(const QString &AFieldName, TAggregateFunction AFunc,
                                                  const QString &AFilterExpression) const
{
    return AggregateChosen(*FDataList, AFieldName, AFunc, AFilterExpression);
}

// Works on the caller's records in the span's order, which decides First and Last. Null pointers
// are skipped, and records of other tables are read by field name. No lock is taken here, so the
// caller must keep the records alive and unchanged during the call.
TAggregateResult TkvtDataListAggregate::Aggregate(const QString &AFieldName, TAggregateFunction AFunc,
                                                  std::span<TkvtDataRecord *const> ARecords) const
{
    const TValueReader reader(*FDataList, AFieldName);
    TAccumulator accumulator(AFieldName, AFunc);
    TFieldValue holder;
    for (const TkvtDataRecord *record : ARecords)
        if (record)
            accumulator.Add(reader.Read(*record, holder));
    return accumulator.Result();
}

QList<TAggregateResult> TkvtDataListAggregate::AggregateMultiple(const QStringList &AFieldNames,
                                                                 const QList<TAggregateFunction> &AFuncs,
                                                                 const QString &AFilterExpression) const
{
    // A length mismatch raises before any accumulator is built or the lock is taken.
    CheckSameLength(AFieldNames, AFuncs);
    TAccumulators accumulators(*FDataList, AFieldNames, AFuncs);
    // One pass feeds all the aggregates, so they describe the same state of the table; separate
    // calls could see different data between them. Results come back in the order of the names.
    ForEachChosen(*FDataList, AFilterExpression, [&](const TkvtDataRecord &ARecord) { accumulators.Add(ARecord); });
    return accumulators.Results();
}

QList<TGroupAggregateResult> TkvtDataListAggregate::GroupBy(const QString &AGroupFieldName,
                                                            const QString &AAggFieldName,
                                                            TAggregateFunction AFunc) const
{
    return GroupBy(AGroupFieldName, QStringList{AAggFieldName}, QList<TAggregateFunction>{AFunc});
}

// Groups appear in the order their keys are first met: for A, B, A the keys get positions 0 and 1,
// and the third record goes to group 0. The key is case-sensitive text, so "a" and "A" are two
// groups, while cells of different types with the same text share one. Records with a null group
// value are not skipped; they are keyed by what AsString returns.
QList<TGroupAggregateResult> TkvtDataListAggregate::GroupBy(const QString &AGroupFieldName,
                                                            const QStringList &AAggFieldNames,
                                                            const QList<TAggregateFunction> &AFuncs,
                                                            const QString &AFilterExpression) const
{
    CheckSameLength(AAggFieldNames, AFuncs);
    struct TGroup {
        TFieldValue Value;
        TAccumulators Accumulators;
    };
    const TValueReader group(*FDataList, AGroupFieldName);
    std::vector<TGroup> groups;
    // Maps a key to a position in groups, not to an address, because the vector may move its
    // elements as it grows.
    QHash<QString, qsizetype> groupOf;
    TFieldValue holder;
    ForEachChosen(*FDataList, AFilterExpression, [&](const TkvtDataRecord &ARecord) {
        const TFieldValue &value = group.Read(ARecord, holder);
        // Texts are the keys already; other kinds are keyed by their text.
        const QString key = value.FieldType() == TThSafeFieldType::tftString ? value.StringValue() : value.AsString();
        auto found = groupOf.constFind(key);
        if (found == groupOf.cend()) {
            // The size before the push_back below is the position the new group will get. The
            // iterator that insert returns replaces the old one, so the lookup after the block
            // works for new and known keys alike.
            found = groupOf.insert(key, qsizetype(groups.size()));
            // The group copies the cell of its first record as its Value, since the holder changes
            // with the next record.
            groups.push_back(TGroup{value, TAccumulators(*FDataList, AAggFieldNames, AFuncs)});
        }
        groups[size_t(*found)].Accumulators.Add(ARecord);
    });
    QList<TGroupAggregateResult> result;
    result.reserve(qsizetype(groups.size()));
    for (const TGroup &g : groups)
        result.append(TGroupAggregateResult{g.Value, g.Accumulators.Results()});
    return result;
}

QList<TAggregateResult> TkvtDataListAggregate::GetFieldStats(const QString &AFieldName) const
{
    // The 5 must equal the number of functions listed, or the length check raises. The results
    // keep this order: Count, Sum, Avg, Min, Max.
    return AggregateMultiple(QStringList(5, AFieldName),
                             {TAggregateFunction::afCount, TAggregateFunction::afSum, TAggregateFunction::afAvg,
                              TAggregateFunction::afMin, TAggregateFunction::afMax});
}

// Keeps the first cell met for each key, in record order, with the same text keys as GroupBy.
// Nulls take part, unlike in the aggregates.
QList<TFieldValue> TkvtDataListAggregate::GetDistinctValues(const QString &AFieldName) const
{
    const TValueReader reader(*FDataList, AFieldName);
    QList<TFieldValue> result;
    QSet<QString> seen;
    TFieldValue holder;
    ForEachChosen(*FDataList, QString(), [&](const TkvtDataRecord &ARecord) {
        const TFieldValue &value = reader.Read(ARecord, holder);
        const QString key = value.FieldType() == TThSafeFieldType::tftString ? value.StringValue() : value.AsString();
        if (!seen.contains(key)) {
            seen.insert(key);
            result.append(value);
        }
    });
    return result;
}

// Builds the whole list of distinct values to count it, so a null can add to this number though
// CountNonNull leaves it out.
int TkvtDataListAggregate::GetDistinctCount(const QString &AFieldName) const
{
    return int(GetDistinctValues(AFieldName).size());
}

TkvtDataListAggregate *GetDataListAggregate(TkvtDataList *ADataList) { return ServiceRegistry<TkvtDataListAggregate>().Get(ADataList); }
