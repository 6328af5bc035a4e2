/*
 * Keeps two lists of record numbers over one table: all that pass the current filter, in the
 * current order, and the part of them that is shown. Filters refill the first list from the table
 * under its read lock, sorts reorder it, and ShowAll then copies it to the shown list unless a
 * page is applied. ApplyPage cuts the shown list out of the full one, so after a sort the caller
 * has to apply the page again. Filters and sorts also store their arguments, from which Rebuild
 * repeats the work once the table has changed.
 */
#include "TovrinUtils/Components/kvtDataList/kvtDataList.View.h"

#include "TovrinUtils/Components/kvtDataList/kvtDataList.Filter.h"

#include "Platform/Rtl/Rtl.Exceptions.h"
#include "Platform/Rtl/Rtl.Strings.h"
#include "Platform/Threading/Threading.RWLock.h"

#include <algorithm>
#include <cmath>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

// The order of records under the sort conditions: a missing record first, then the conditions
// in turn, each by CompareTo (nulls first), negated when descending. The key cells are copied
// side by side first, so that comparing does not wander through the records; a key whose cells
// are all integers, or all floats that are numbers, is copied as plain numbers, which CompareTo
// orders the same way. CompareTo is not transitive across mixed kinds, so only a merge sort is
// safe with it.
class TViewOrder {
public:
    // Resolves each condition once, before sorting, so that the cell reads need no name lookup for
    // ordinary columns. The caller has to hold the table's read lock from here until Sorted
    // returns, since Load reads the records.
    TViewOrder(const TkvtDataList &ATable, const QList<TSortCondition> &AConditions)
    {
        FKeys.resize(size_t(AConditions.size()));
        for (qsizetype i = 0; i < AConditions.size(); ++i) {
            const TSortCondition &condition = AConditions[i];
            TKey &key = FKeys[size_t(i)];
            key.Name = condition.FieldName;
            key.Column = ATable.GetFieldIndex(Rtl::AnsiLowerCase(condition.FieldName));
            key.Direct = !ATable.IsVirtualField(condition.FieldName);
            key.Descending = condition.Direction == TSortDirection::asdDescending;
        }
    }

    // Positions into ARecords (entries may be absent) in sorted order.
    std::vector<int> Sorted(const std::vector<const TkvtDataRecord *> &ARecords)
    {
        const size_t count = ARecords.size();
        // The keys are loaded before the sort starts, because the comparison below reads only
        // these copies.
        for (TKey &key : FKeys)
            key.Load(ARecords);
        std::vector<int> order(count);
        for (size_t i = 0; i < count; ++i)
            order[i] = int(i);
        // Stability has a visible effect: records that tie on every key keep the order they had in
        // ARecords. Sorting by one field and then by another therefore leaves ties in the second
        // in the order of the first.
        std::stable_sort(order.begin(), order.end(), [&](int A, int B) {
            const bool hasA = ARecords[size_t(A)] != nullptr;
            const bool hasB = ARecords[size_t(B)] != nullptr;
            // Two missing records count as equal here, and a missing one precedes a present one
            // whatever the direction. This test must come before the keys, whose entries for a
            // missing record hold no real value.
            if (!hasA || !hasB)
                return !hasA && hasB;
            for (const TKey &key : FKeys) {
                // The first key that differs decides. With values 3 and 8 Compare gives a negative
                // result, so A goes first when ascending and B when descending. Negating also
                // moves nulls to the end in a descending sort.
                const int result = key.Compare(size_t(A), size_t(B));
                if (result != 0)
                    return key.Descending ? result > 0 : result < 0;
            }
            return false;
        });
        return order;
    }

private:
    struct TKey {
        QString Name;
        int Column = -1;      // -1 when the name is no column
        bool Direct = true;   // no virtual field of that name
        bool Descending = false;
        enum class TKind : quint8 { kInteger, kFloat, kAny } Kind = TKind::kAny;
        // Kind tells which of these arrays hold data: Nulls with Integers, Nulls with Floats, or
        // Cells alone for kAny. They are indexed by the position in ARecords, not by record
        // number.
        std::vector<qint64> Integers;
        std::vector<double> Floats;
        std::vector<char> Nulls;
        std::vector<TFieldValue> Cells;

        TFieldValue Read(const TkvtDataRecord &ARecord) const
        {
            return Direct ? ARecord.Cell(Column) : ARecord.GetField(Name);
        }

        // Copies this key's cells, then looks for a plain form that fits them all. One text, or
        // one float among integers, rules out both forms, and the cells stay as they are under
        // kAny.
        void Load(const std::vector<const TkvtDataRecord *> &ARecords)
        {
            const size_t count = ARecords.size();
            bool integers = true;
            bool floats = true;
            Cells.resize(count);
            for (size_t i = 0; i < count; ++i) {
                // A missing record leaves a default cell and does not influence the choice of
                // form.
                if (!ARecords[i])
                    continue;
                Cells[i] = Read(*ARecords[i]);
                const TThSafeFieldType type = Cells[i].FieldType();
                integers = integers && (type == TThSafeFieldType::tftInteger || type == TThSafeFieldType::tftNull);
                // A NaN is neither less nor greater than another number, so the plain comparison
                // below would call it equal to everything. Such a column is left to CompareTo.
                floats = floats && (type == TThSafeFieldType::tftNull ||
                                    (type == TThSafeFieldType::tftFloat && !std::isnan(Cells[i].FloatValue())));
            }
            if (!integers && !floats)
                return;
            // A column holding only nulls satisfies both tests and goes as integers, which makes
            // no difference because Nulls alone then decides.
            Kind = integers ? TKind::kInteger : TKind::kFloat;
            Nulls.resize(count);
            if (integers)
                Integers.resize(count);
            else
                Floats.resize(count);
            for (size_t i = 0; i < count; ++i) {
                Nulls[i] = Cells[i].IsNull();
                if (integers)
                    Integers[i] = Cells[i].IntValue();
                else
                    Floats[i] = Cells[i].FloatValue();
            }
            // The plain arrays replace the cells from here on, so their memory is released before
            // the sort.
            Cells.clear();
            Cells.shrink_to_fit();
        }

        // Negative when A goes first, positive when B does, zero for a tie; the direction is
        // applied by the caller.
        int Compare(size_t A, size_t B) const
        {
            if (Kind == TKind::kAny)
                return Cells[A].CompareTo(Cells[B]);
            // If only A is null this gives 0 - 1 = -1, so A goes first; two nulls give 0. It has
            // to run before the numbers are compared, since the number stored for a null means
            // nothing.
            if (Nulls[A] || Nulls[B])
                return int(Nulls[B]) - int(Nulls[A]);
            // The two comparisons yield -1, 0 or 1 without subtracting the values, which could
            // overflow for integers far apart.
            if (Kind == TKind::kInteger)
                return (Integers[A] > Integers[B]) - (Integers[A] < Integers[B]);
            return (Floats[A] > Floats[B]) - (Floats[A] < Floats[B]);
        }
    };
    std::vector<TKey> FKeys;
};

} // namespace

TkvtDataListView::TkvtDataListView(TkvtDataList *ADataList, bool AOwnsList)
    : FDataList(ADataList), FOwnsList(AOwnsList)
{
    Clear();
}

TkvtDataListView::~TkvtDataListView()
{
    if (FOwnsList)
        delete FDataList;
}

void TkvtDataListView::CheckDataList() const
{
    if (!FDataList)
        throw Rtl::Exception(u"TkvtDataListView: DataList is not assigned"_s);
}

// Does nothing while a page is applied, so a method that wants the whole list shown has to drop
// the page first, as StartFilter and ClearPagination do.
void TkvtDataListView::ShowAll()
{
    if (!FPaginationApplied)
        FVisibleRecNos = FAllRecNos;
}

// Runs before the table evaluates the filter. If that raises, both lists are already empty and no
// numbers of the previous filter remain.
void TkvtDataListView::StartFilter(bool AActive)
{
    FAllRecNos.clear();
    FVisibleRecNos.clear();
    FFilterActive = AActive;
    FPaginationApplied = false;
}

// Appends to FAllRecNos, so the callers empty it first. It reads every record it is given, which
// is why they call it under the read lock and why the vector must hold no null.
void TkvtDataListView::TakeRecNos(const std::vector<TkvtDataRecord *> &ARecords)
{
    FAllRecNos.reserve(qsizetype(ARecords.size()));
    for (const TkvtDataRecord *record : ARecords)
        FAllRecNos.append(record->RecNo());
}

void TkvtDataListView::FillAll()
{
    CheckDataList();
    const Threading::TReadGuard read(FDataList->Lock());
    FAllRecNos.clear();
    TakeRecNos(FDataList->GetAll());
}

// Leaves FLastFilterKind alone, so a later Rebuild goes back to the remembered filter and not to
// all records. The flags change only after FillAll has succeeded.
void TkvtDataListView::InitAllRecords()
{
    FillAll();
    FFilterActive = false;
    FPaginationApplied = false;
    ShowAll();
}

void TkvtDataListView::Clear()
{
    FAllRecNos.clear();
    FVisibleRecNos.clear();
    FFilterActive = false;
    FPaginationApplied = false;
    FLastFilterKind = TkvtViewFilterKind::ftNone;
}

// The flag has to fall first, or ShowAll would leave the page in place.
void TkvtDataListView::ClearPagination()
{
    FPaginationApplied = false;
    ShowAll();
}

void TkvtDataListView::ApplyFilter(const QString &AExpression)
{
    // Remembered before anything can raise, so Rebuild repeats even a filter that failed.
    FLastFilterKind = TkvtViewFilterKind::ftExpression;
    FFilterExpression = AExpression;
    CheckDataList();
    StartFilter(!Rtl::Trim(AExpression).isEmpty());
    // A blank text selects everything. FillAll takes the read lock itself, so this branch does not
    // hold one around the call.
    if (!FFilterActive) {
        FillAll();
    } else {
        // The table parses the text once and tests every live record in table order.
        const Threading::TReadGuard read(FDataList->Lock());
        TakeRecNos(FDataList->Filter(AExpression));
    }
    ShowAll();
}

void TkvtDataListView::ApplyFilter(const QList<TFilterCondition> &AConditions, bool AMatchAll)
{
    FLastFilterKind = TkvtViewFilterKind::ftConditions;
    FFilterConditions = AConditions;
    FFilterMatchAll = AMatchAll;
    CheckDataList();
    StartFilter(!AConditions.isEmpty());
    const Threading::TReadGuard read(FDataList->Lock());
    // With no conditions all live records are taken, the same result as a blank expression gives.
    TakeRecNos(FFilterActive ? FDataList->Filter(AConditions, AMatchAll) : FDataList->GetAll());
    ShowAll();
}

void TkvtDataListView::ApplyFilterMultiFTS(const QStringList &AFieldNames, const QString &ASearchValue)
{
    FLastFilterKind = TkvtViewFilterKind::ftMultiFTS;
    FSearchFieldNames = AFieldNames;
    FSearchValue = ASearchValue;
    CheckDataList();
    StartFilter(!ASearchValue.isEmpty());
    const Threading::TReadGuard read(FDataList->Lock());
    TakeRecNos(FFilterActive ? FDataList->FilterMultiFTS(AFieldNames, ASearchValue) : FDataList->GetAll());
    ShowAll();
}

// A blank expression returns before the table is checked, so it is accepted even without a table.
// FFilterActive stays as it was, since it describes the main filter only.
void TkvtDataListView::ApplyPostFilter(const QString &AExpression)
{
    if (Rtl::Trim(AExpression).isEmpty())
        return;
    CheckDataList();
    const TFilterExpression expression(AExpression);
    const TkvtDataList &table = *FDataList;
    const Threading::TReadGuard read(table.Lock());
    // The expression is bound to the table once and the binding is reused for every record; both
    // happen under one lock, so the table cannot change in between.
    const TFilterBinding binding = expression.Bind(table);
    // Survivors are collected aside, so if an evaluation raises, FAllRecNos is still whole.
    // Numbers whose record is gone are dropped here as well.
    QList<qint32> kept;
    for (const qint32 recNo : std::as_const(FAllRecNos)) {
        const TkvtDataRecord *record = table.FindByRecNo(recNo);
        if (record && expression.Evaluate(*record, binding))
            kept.append(recNo);
    }
    FAllRecNos = std::move(kept);
    ShowAll();
}

// The filter has to come first, since it refills the list in table order and would undo a sort.
void TkvtDataListView::ApplyFilterAndSort(const QString &AFilterExpression, const QString &ASortExpression)
{
    CheckDataList();
    const QString filter = Rtl::Trim(AFilterExpression);
    const QString sort = Rtl::Trim(ASortExpression);
    ApplyFilter(filter);
    if (!FAllRecNos.isEmpty() && !sort.isEmpty())
        SortByExpression(sort);
}

void TkvtDataListView::ApplyFilterAndSort(const QString &AFilterExpression,
                                          const QList<TSortCondition> &ASortConditions)
{
    FLastFilterKind = TkvtViewFilterKind::ftExpression;
    FFilterExpression = AFilterExpression;
    // The text form is cleared because Rebuild looks at it first; left in place, it would win over
    // these conditions.
    FSortConditions = ASortConditions;
    FSortExpression.clear();
    CheckDataList();
    StartFilter(!Rtl::Trim(AFilterExpression).isEmpty());
    const Threading::TReadGuard read(FDataList->Lock());
    TakeRecNos(FDataList->FilterAndSort(AFilterExpression, ASortConditions));
    ShowAll();
}

void TkvtDataListView::ApplyFilterAndSort(const QList<TFilterCondition> &AFilterConditions,
                                          const QList<TSortCondition> &ASortConditions, bool AMatchAll)
{
    FLastFilterKind = TkvtViewFilterKind::ftConditions;
    FFilterConditions = AFilterConditions;
    FFilterMatchAll = AMatchAll;
    FSortConditions = ASortConditions;
    FSortExpression.clear();
    CheckDataList();
    StartFilter(!AFilterConditions.isEmpty());
    const Threading::TReadGuard read(FDataList->Lock());
    TakeRecNos(FDataList->FilterAndSort(AFilterConditions, ASortConditions, AMatchAll));
    ShowAll();
}

// The conditions are stored before the early return, so sorting an empty view still sets the order
// that Rebuild applies later.
void TkvtDataListView::Sort(const QList<TSortCondition> &ASortConditions)
{
    FSortConditions = ASortConditions;
    FSortExpression.clear();
    CheckDataList();
    if (ASortConditions.isEmpty() || FAllRecNos.isEmpty())
        return;
    const TkvtDataList &table = *FDataList;
    {
        const Threading::TReadGuard read(table.Lock());
        std::vector<const TkvtDataRecord *> records;
        records.reserve(size_t(FAllRecNos.size()));
        for (const qint32 recNo : std::as_const(FAllRecNos))
            records.push_back(table.FindByRecNo(recNo));
        TViewOrder sorter(table, ASortConditions);
        const std::vector<int> order = sorter.Sorted(records);
        // The list is rebuilt from the records themselves, and that is what drops the missing
        // ones. With numbers 5, 9, 2 and record 9 gone, position 1 comes first in the order and is
        // skipped, leaving 5 and 2 in sorted order.
        FAllRecNos.clear();
        for (const int position : order)
            if (const TkvtDataRecord *record = records[size_t(position)])
                FAllRecNos.append(record->RecNo());
    }
    // The page shown was cut from the old order, so it is emptied; PaginationApplied stays true to
    // tell the caller to apply the page again.
    if (FPaginationApplied)
        FVisibleRecNos.clear();
    else
        ShowAll();
}

void TkvtDataListView::SortByField(const QString &AFieldName, bool AAscending)
{
    Sort({TSortCondition::Create(AFieldName, AAscending ? TSortDirection::asdAscending
                                                        : TSortDirection::asdDescending)});
}

// Each of the two sort forms clears the other, so at most one is remembered. The text is kept and
// parsed again on each replay.
void TkvtDataListView::SortByExpression(const QString &ASortExpression)
{
    FSortExpression = ASortExpression;
    FSortConditions.clear();
    CheckDataList();
    if (Rtl::Trim(ASortExpression).isEmpty() || FAllRecNos.isEmpty())
        return;
    const QList<TSortCondition> conditions = TkvtDataList::ParseSortExpression(ASortExpression);
    if (conditions.isEmpty())
        return;
    const TkvtDataList &table = *FDataList;
    {
        const Threading::TReadGuard read(table.Lock());
        std::vector<const TkvtDataRecord *> records;
        records.reserve(size_t(FAllRecNos.size()));
        for (const qint32 recNo : std::as_const(FAllRecNos))
            records.push_back(table.FindByRecNo(recNo));
        TViewOrder sorter(table, conditions);
        const std::vector<int> order = sorter.Sorted(records);
        // The old list is kept while the new one is written over it. With numbers 7, 3, 5 and
        // order 2, 0, 1 the result is 5, 7, 3. Numbers are taken from the list and not from the
        // records, so those without a record survive.
        const QList<qint32> recNos = FAllRecNos;
        for (size_t i = 0; i < order.size(); ++i)
            FAllRecNos[qsizetype(i)] = recNos[order[i]];
    }
    if (FPaginationApplied)
        FVisibleRecNos.clear();
    else
        ShowAll();
}

void TkvtDataListView::SetSortedRecNos(const QList<qint32> &ARecNos)
{
    FAllRecNos = ARecNos;
    ShowAll();
}

// Arguments are passed as copies, because the called methods take references and assign to the
// very members they would refer to. The filter runs before the sort, as it refills the list in
// table order.
void TkvtDataListView::Rebuild()
{
    switch (FLastFilterKind) {
    case TkvtViewFilterKind::ftNone: InitAllRecords(); break;
    case TkvtViewFilterKind::ftExpression: ApplyFilter(QString(FFilterExpression)); break;
    case TkvtViewFilterKind::ftConditions: ApplyFilter(QList<TFilterCondition>(FFilterConditions), FFilterMatchAll); break;
    case TkvtViewFilterKind::ftMultiFTS: ApplyFilterMultiFTS(QStringList(FSearchFieldNames), QString(FSearchValue)); break;
    }
    if (!FSortExpression.isEmpty())
        SortByExpression(QString(FSortExpression));
    else if (!FSortConditions.isEmpty())
        Sort(QList<TSortCondition>(FSortConditions));
}

qint32 TkvtDataListView::GetRecNo(int AIndex) const
{
    if (AIndex < 0 || AIndex >= FVisibleRecNos.size())
        throw Rtl::EArgumentOutOfRangeException(u"Argument out of range"_s);
    return FVisibleRecNos[AIndex];
}

TkvtDataRecord *TkvtDataListView::GetRecord(int AIndex) const
{
    CheckDataList();
    if (AIndex < 0 || AIndex >= FVisibleRecNos.size())
        return nullptr;
    return FDataList->FindByRecNo(FVisibleRecNos[AIndex]);
}

// Missing records stay as null entries, so an index here matches the index in the visible list.
// The lock covers the lookups only, not what the caller later does with the pointers.
std::vector<TkvtDataRecord *> TkvtDataListView::ToArray() const
{
    CheckDataList();
    const Threading::TReadGuard read(FDataList->Lock());
    std::vector<TkvtDataRecord *> result;
    result.reserve(size_t(FVisibleRecNos.size()));
    for (const qint32 recNo : FVisibleRecNos)
        result.push_back(FDataList->FindByRecNo(recNo));
    return result;
}

// With 95 records and size 10 there are (95 + 9) / 10 = 10 pages; page 10 runs from 90 to min(99,
// 94) = 94. Both indexes are inclusive. A size below 1 becomes 1, and page 40 becomes page 10.
TPageInfo TkvtDataListView::GetPageInfo(int APageNumber, int APageSize) const
{
    const int total = TotalCount();
    TPageInfo info;
    info.PageSize = APageSize > 0 ? APageSize : 1;
    info.TotalPages = std::max(1, (total + info.PageSize - 1) / info.PageSize);
    info.PageNumber = std::clamp(APageNumber, 1, info.TotalPages);
    info.TotalRecords = total;
    info.StartIndex = info.PageSize * (info.PageNumber - 1);
    info.EndIndex = std::min(info.PageSize * info.PageNumber - 1, total - 1);
    // Reached with no records: page 1 would run from 0 to -1, and both indexes become -1.
    if (info.EndIndex < info.StartIndex)
        info.StartIndex = info.EndIndex;
    return info;
}

// Cuts from the full list and leaves the applied page alone. The empty case returns early because
// GetPageInfo then reports -1 for both indexes, which is no position to cut from.
QList<qint32> TkvtDataListView::GetPageRecNos(int APageNumber, int APageSize) const
{
    if (FAllRecNos.isEmpty())
        return {};
    const TPageInfo info = GetPageInfo(APageNumber, APageSize);
    return FAllRecNos.mid(info.StartIndex, info.EndIndex - info.StartIndex + 1);
}

std::vector<TkvtDataRecord *> TkvtDataListView::GetPage(int APageNumber, int APageSize) const
{
    const QList<qint32> recNos = GetPageRecNos(APageNumber, APageSize);
    std::vector<TkvtDataRecord *> result;
    if (recNos.isEmpty())
        return result;
    CheckDataList();
    const Threading::TReadGuard read(FDataList->Lock());
    result.reserve(size_t(recNos.size()));
    for (const qint32 recNo : recNos)
        result.push_back(FDataList->FindByRecNo(recNo));
    return result;
}

// Unlike GetPageInfo it does not bring the page number into range. The visible list is emptied and
// the page marked first, so a page number that raises leaves nothing shown.
void TkvtDataListView::ApplyPage(int APageNumber, int APageSize)
{
    FVisibleRecNos.clear();
    FPaginationApplied = true;
    // An active filter that matched nothing also leaves the list empty; the flag keeps that result
    // from being replaced by all records.
    if (FAllRecNos.isEmpty() && !FFilterActive)
        FillAll();
    // Computed in 64 bits, since page size times page number can exceed an int. With 25 records
    // and size 10, page 3 starts at 20 and ends at min(29, 24) = 24, giving 5 numbers; page 4
    // starts at 30 and stays empty.
    const qint64 count = FAllRecNos.size();
    const qint64 start = qint64(APageSize) * (qint64(APageNumber) - 1);
    if (start < 0)
        throw Rtl::EArgumentOutOfRangeException(u"Argument out of range"_s);
    if (count == 0 || start >= count)
        return;
    const qint64 end = std::min(qint64(APageSize) * qint64(APageNumber) - 1, count - 1);
    // A page size of 0 gives start 0 and end -1 on page 1, so nothing is shown.
    if (end >= start)
        FVisibleRecNos = FAllRecNos.mid(start, end - start + 1);
}
