#pragma once

#include "TovrinUtils/Components/kvtDataList/kvtCore.Types.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <vector>

// An ordered, filtered and paged window on one table that copies no records: it holds the RecNos
// that pass the current filter in the current order, and the visible ones (the current page, or
// all of them when no page is applied). It remembers the last filter and sort so that Rebuild can
// replay them; otherwise it follows the table only when told, and RecNos of records deleted
// meanwhile stay until then (reading as none). Main thread only.

// Which filter Rebuild replays.
enum class TkvtViewFilterKind : quint8 { ftNone, ftExpression, ftConditions, ftMultiFTS };

class TkvtDataListView {
public:
    // Starts empty even when a table is given. With AOwnsList the view frees the table.
    explicit TkvtDataListView(TkvtDataList *ADataList = nullptr, bool AOwnsList = false);
    TkvtDataListView(const TkvtDataListView &) = delete;
    TkvtDataListView &operator=(const TkvtDataListView &) = delete;
    virtual ~TkvtDataListView();

    // Operations that need the table raise Rtl::Exception
    // "TkvtDataListView: DataList is not assigned" without one.
    TkvtDataList *DataList() const { return FDataList; }
    bool PaginationApplied() const { return FPaginationApplied; }
    // The last filter restricts the records: not for a blank text, no conditions or an empty
    // search value.
    bool FilterActive() const { return FFilterActive; }

    // Every live record in table order; the remembered filter stays.
    void InitAllRecords();
    // Both lists emptied, no filter; the sort and the filter texts stay remembered.
    void Clear();
    void ClearPagination();
    // Filters clear the page. A bad filter string raises and leaves the view empty.
    void ApplyFilter(const QString &AExpression);
    void ApplyFilter(const QList<TFilterCondition> &AConditions, bool AMatchAll);
    // Narrows the current RecNos in their order; not remembered, so Rebuild drops it.
    void ApplyPostFilter(const QString &AExpression);
    void ApplyFilterAndSort(const QString &AFilterExpression, const QString &ASortExpression);
    void ApplyFilterAndSort(const QString &AFilterExpression, const QList<TSortCondition> &ASortConditions);
    void ApplyFilterAndSort(const QList<TFilterCondition> &AFilterConditions,
                            const QList<TSortCondition> &ASortConditions, bool AMatchAll);
    // Through each field's full-text index, or a substring scan of a field without one.
    void ApplyFilterMultiFTS(const QStringList &AFieldNames, const QString &ASearchValue);
    // Sorts keep a page applied but empty its visible list until the caller applies it again.
    // Sort drops RecNos whose record is gone.
    void Sort(const QList<TSortCondition> &ASortConditions);
    void SortByField(const QString &AFieldName, bool AAscending);
    // "name desc, id": field names with an optional "desc"/"descending"; RecNos whose record is
    // gone stay, first.
    void SortByExpression(const QString &ASortExpression);
    // Taken as they are, without a check.
    void SetSortedRecNos(const QList<qint32> &ARecNos);
    // Replays the remembered filter, then the remembered sort; the page is cleared.
    void Rebuild();

    int Count() const { return int(FVisibleRecNos.size()); }
    int TotalCount() const { return int(FAllRecNos.size()); }
    // Rtl::EArgumentOutOfRangeException outside 0..Count-1.
    qint32 GetRecNo(int AIndex) const;
    qint32 RecNos(int AIndex) const { return GetRecNo(AIndex); }
    // None outside 0..Count-1 or when the record is gone.
    TkvtDataRecord *GetRecord(int AIndex) const;
    TkvtDataRecord *Records(int AIndex) const { return GetRecord(AIndex); }
    // The visible records, none where gone.
    std::vector<TkvtDataRecord *> ToArray() const;
    QList<qint32> ToRecNoArray() const { return FVisibleRecNos; }
    QList<qint32> ToAllRecNoArray() const { return FAllRecNos; }

    // Over all RecNos; page number and size are brought into range.
    TPageInfo GetPageInfo(int APageNumber, int APageSize) const;
    std::vector<TkvtDataRecord *> GetPage(int APageNumber, int APageSize) const;
    QList<qint32> GetPageRecNos(int APageNumber, int APageSize) const;
    // Pages count from 1 (below 1: Rtl::EArgumentOutOfRangeException); a page past the end is
    // empty. A view never filled and without a filter is filled first.
    void ApplyPage(int APageNumber, int APageSize);

private:
    void CheckDataList() const;
    void ShowAll();
    // The filter steps' common start: lists emptied, page cleared.
    void StartFilter(bool AActive);
    void TakeRecNos(const std::vector<TkvtDataRecord *> &ARecords);
    void FillAll();

    TkvtDataList *FDataList;
    bool FOwnsList;
    QList<qint32> FAllRecNos;
    QList<qint32> FVisibleRecNos;
    bool FPaginationApplied = false;
    QList<TSortCondition> FSortConditions;
    QString FSortExpression;
    bool FFilterActive = false;
    TkvtViewFilterKind FLastFilterKind = TkvtViewFilterKind::ftNone;
    QString FFilterExpression;
    QList<TFilterCondition> FFilterConditions;
    bool FFilterMatchAll = true;
    QStringList FSearchFieldNames;
    QString FSearchValue;
};
