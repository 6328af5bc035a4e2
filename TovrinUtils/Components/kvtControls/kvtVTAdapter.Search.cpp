// TkvtVTAdapter's filter, quick search, sort and paging, on the client's rows or by the server's
// pages.

#include "TovrinUtils/Components/kvtControls/kvtVTAdapter_p.h"

#include "TovrinUtils/Components/kvtControls/kvtEdit.h"
#include "TovrinUtils/Components/kvtControls/kvtPaginator.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.Filter.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.View.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/Rtl/Rtl.Strings.h"
#include "Platform/Threading/Threading.Timer.h"
#include "Platform/TreeGrid/TreeGrid.h"
#include "Platform/Widgets/Widgets.Timers.h"

#include <algorithm>
#include <unordered_set>

using namespace Qt::StringLiterals;

namespace {

// "FIELD contains 'value'" with the value quoted for the filter language, so that whatever the
// user typed is matched as text and never read as filter syntax.
QString ContainsCondition(const QString &AFieldName, const QString &AValue)
{
    return AFieldName + u" contains "_s + QuoteFilterValue(AValue);
}

} // namespace

// While this holds, ApplyFilter, ApplyFilterMultiFTS, SetPage and a header click that no handler
// took return without touching the rows.
bool TkvtVTAdapter::ListIndexing() const { return FDataList && FDataList->IndexingInProgress(); }

// SetSort and SetPage call this because either may be the first to need a view. An existing view
// is kept with its rows, and without a list FView stays null, so callers check FDataList first.
void TkvtVTAdapter::EnsureView()
{
    if (!FView && FDataList)
        FView = std::make_unique<TkvtDataListView>(FDataList.data());
}

// ---------------------------------------------------------------------------------------------
// Filter

QString TkvtVTAdapter::ComposedFilter() const
{
    const QString base = Rtl::Trim(FBaseFilter);
    const QString expression = Rtl::Trim(FFilterExpression);
    if (base.isEmpty())
        return expression;
    if (expression.isEmpty())
        return base;
    // Both parts are bracketed so that an "or" inside one cannot mix with the joining AND: "A = 1
    // or B = 2" with "C contains 'x'" gives "(A = 1 or B = 2) AND (C contains 'x')".
    return u"("_s + base + u") AND ("_s + expression + u")"_s;
}

// Needs a view. A blank filter means every record, so it goes to InitAllRecords instead of
// reaching the filter parser as an empty condition.
void TkvtVTAdapter::FilterView(const QString &AComposedFilter)
{
    if (Rtl::Trim(AComposedFilter).isEmpty())
        FView->InitAllRecords();
    else
        FView->ApplyFilter(AComposedFilter);
}

// Orders the view by FSortFieldName. It needs both FView and FDataList, and the filter must
// already have been applied, because the view's current rows decide what survives. Any direction
// other than asdAscending sorts descending.
void TkvtVTAdapter::Resort(const QString &AComposedFilter, bool AKeepShown)
{
    const bool ascending = FSortDirection == TSortDirection::asdAscending;
    QList<qint32> ordered = FDataList->GetSortedByBTree(FSortFieldName, ascending);
    // No order from the index means the view sorts its own rows by the field's values.
    // FSortByBTree records which of the two ways gave the current order.
    if (ordered.isEmpty()) {
        FView->SortByField(FSortFieldName, ascending);
        FSortByBTree = false;
        return;
    }
    // The index's order, narrowed to what the filter lets through; a filter that lets nothing
    // through leaves nothing.
    if (AKeepShown || !Rtl::Trim(AComposedFilter).isEmpty()) {
        const QList<qint32> shown = FView->ToAllRecNoArray();
        const std::unordered_set<qint32> kept(shown.begin(), shown.end());
        QList<qint32> narrowed;
        narrowed.reserve(shown.size());
        for (const qint32 recNo : std::as_const(ordered))
            if (kept.count(recNo))
                narrowed.append(recNo);
        ordered = std::move(narrowed);
    }
    FView->SetSortedRecNos(ordered);
    FSortByBTree = true;
}

// Common last step after the view's rows were replaced. The count comes first because the page
// totals are computed from it, and the page is cut before the nodes are built from it.
// AApplyPageAlways cuts the page under server pagination too; otherwise only client paging does.
void TkvtVTAdapter::AfterRowsChanged(bool AApplyPageAlways, bool AMayReuseNodes)
{
    FFilteredCount = FView ? FView->TotalCount() : 0;
    FCurrentPage = 1;
    UpdatePageState();
    if (AApplyPageAlways)
        ApplyPageWhenPaging();
    else
        ApplyClientPage();
    RefreshNodes(AMayReuseNodes && NodesBuiltFromShownRows());
    UpdatePaginator();
}

// Replaces the user's filter and rebuilds the rows: filter, then sort, then page and nodes. An
// empty expression still leaves FBaseFilter in force. A narrowing made by NarrowTo ends here.
// While the list is indexing nothing happens and the expression is not stored, so the caller has
// to ask again.
void TkvtVTAdapter::ApplyFilter(const QString &AFilterExpression)
{
    const TFilterChange filterChange(*this);
    if (!FView || ListIndexing())
        return;
    FSortApplied = false;
    FSortByBTree = false;
    FNarrowed = false;
    FNarrowedOut.clear();
    // Stored before ComposedFilter is called, since that reads the member and not the argument.
    FFilterExpression = AFilterExpression;
    const QString composed = ComposedFilter();
    FilterView(composed);
    if (!FSortFieldName.isEmpty()) {
        Resort(composed);
        FSortApplied = true;
    }
    AfterRowsChanged(true);
    UpdateHeaderSortGlyph();
}

void TkvtVTAdapter::SetBaseFilter(const QString &AValue)
{
    if (AValue == FBaseFilter)
        return;
    FBaseFilter = AValue;
    // Without a view, or during loading, the value is only stored; the next call that composes the
    // filter picks it up.
    if (FView && !IsLoading())
        ApplyFilter(FFilterExpression);
}

// Runs the stored filter, narrowing and sort again over the list's present rows, keeping all three
// settings. It refreshes only FFilteredCount: page state, nodes and paginator are left to the
// caller, as RefreshPage and EnablePagination show.
void TkvtVTAdapter::ReapplyCurrentFilter()
{
    if (!FView || !FDataList)
        return;
    const QString composed = ComposedFilter();
    FilterView(composed);
    // A narrowed view takes its own path, because FilterView has just brought back the rows that
    // FNarrowedOut holds.
    if (FNarrowed)
        SortNarrowedView(composed);
    else if (!FSortFieldName.isEmpty() && FSortApplied)
        Resort(composed);
    FFilteredCount = FView->TotalCount();
}

// Expects the view to have been filtered just before. It takes out the rows in FNarrowedOut and
// then restores the sort if one was applied.
void TkvtVTAdapter::SortNarrowedView(const QString &AComposedFilter)
{
    // The rows are dropped before the sort: a stable sort of some rows keeps them in the order
    // the sort of all of them would give.
    QList<qint32> kept;
    for (const qint32 recNo : FView->ToAllRecNoArray())
        if (!FNarrowedOut.count(recNo))
            kept << recNo;
    FView->SetSortedRecNos(kept);
    if (!FSortFieldName.isEmpty() && FSortApplied)
        Resort(AComposedFilter, true);
}

// Shows only those named records that the filter also lets through. The view is filled from the
// filter again first, so an earlier narrowing does not limit this one. Nodes and pages are not
// rebuilt here.
void TkvtVTAdapter::NarrowTo(const std::vector<qint32> &ARecNos)
{
    const TFilterChange filterChange(*this);
    if (!FView)
        return;
    // Must be cleared before NarrowShownTo runs, which would otherwise call back here without end.
    FNarrowed = false;
    if (FDataList)
        FilterView(ComposedFilter());
    NarrowShownTo(ARecNos);
}

void TkvtVTAdapter::NarrowShownTo(const std::vector<qint32> &ARecNos)
{
    const TFilterChange filterChange(*this);
    if (!FView)
        return;
    // A narrowed view no longer holds every row the filter lets through.
    if (FNarrowed) {
        NarrowTo(ARecNos);
        return;
    }
    // What is remembered is the rows left out, not the rows kept. With 1, 2, 3 shown and 2 named,
    // FNarrowedOut becomes 1 and 3; if record 4 is added later and passes the filter,
    // ReapplyCurrentFilter shows 2 and 4. An empty ARecNos leaves every shown row out.
    const std::unordered_set<qint32> named(ARecNos.begin(), ARecNos.end());
    FNarrowedOut.clear();
    for (const qint32 recNo : FView->ToAllRecNoArray())
        if (!named.count(recNo))
            FNarrowedOut.insert(recNo);
    FNarrowed = true;
    if (!FDataList)
        return;
    SortNarrowedView(ComposedFilter());
    // Updated before filterChange goes out of scope, because its destructor counts the loaded rows
    // again.
    FFilteredCount = FView->TotalCount();
}

void TkvtVTAdapter::ApplyFilterAndSort(const QString &AFilterExpression, const QString &ASortExpression)
{
    const TFilterChange filterChange(*this);
    if (!FView)
        return;
    FFilterExpression = AFilterExpression;
    // The order now comes from ASortExpression and not from FSortFieldName, so the field sort no
    // longer counts as applied.
    FSortApplied = false;
    const QString composed = ComposedFilter();
    const bool sorted = !Rtl::Trim(ASortExpression).isEmpty();
    if (!composed.isEmpty()) {
        if (sorted)
            FView->ApplyFilterAndSort(composed, ASortExpression);
        else
            FView->ApplyFilter(composed);
    } else if (sorted) {
        FView->InitAllRecords();
        FView->SortByExpression(ASortExpression);
    } else {
        FView->Clear();
    }
    AfterRowsChanged(false);
}

// Undoes the order only. FFilterExpression and FSortFieldName keep their values, so a later
// ApplyFilter sorts by the field again.
void TkvtVTAdapter::ClearFilterAndSort()
{
    const TFilterChange filterChange(*this);
    if (!FView)
        return;
    // The rows of the filters that stay, in list order; an emptied view would show none of them.
    FSortApplied = false;
    FSortByBTree = false;
    FilterView(ComposedFilter());
    AfterRowsChanged(false);
}

// ---------------------------------------------------------------------------------------------
// Search

void TkvtVTAdapter::SetSearchFields(const QString &AValue)
{
    if (AValue == FSearchFields)
        return;
    FSearchFields = AValue;
    FSearchFieldList.clear();
    // "NAME; CODE;" gives NAME and CODE: blanks around a name are dropped, and so is the empty
    // part after a trailing semicolon.
    for (const QString &part : AValue.split(u';')) {
        const QString name = part.trimmed();
        if (!name.isEmpty())
            FSearchFieldList.append(name);
    }
}

void TkvtVTAdapter::SetSearchDelay(int AValue)
{
    // Taken by the next start of the timer.
    FSearchDelay = AValue;
}

Threading::ITimer *TkvtVTAdapter::GetSearchTimer()
{
    if (!FSearchTimer)
        FSearchTimer = Widgets::CreateTimer();
    return FSearchTimer.get();
}

// Each call puts the search off by the full FSearchDelay, so a run of keystrokes ends in one
// search after the last of them.
void TkvtVTAdapter::RestartSearchTimer()
{
    Threading::ITimer *timer = GetSearchTimer();
    timer->Stop();
    timer->Start(FSearchDelay, [this] { SearchTimerFired(); });
}

void TkvtVTAdapter::RaiseSearchComplete()
{
    if (OnSearchComplete)
        OnSearchComplete(this);
}

// Clearing takes effect at once, without the delay. The timer is stopped first, or a search still
// waiting would filter the rows again afterwards.
void TkvtVTAdapter::SearchCleared()
{
    if (FSearchTimer)
        FSearchTimer->Stop();
    FFilterExpression.clear();
    ApplyFilter(QString());
    RaiseSearchComplete();
}

void TkvtVTAdapter::SearchEditChanged(QObject *)
{
    const QString text = FSearchEdit ? Rtl::Trim(FSearchEdit->Text()) : QString();
    FSearchText = text;
    // With server search the local rows are not filtered; the text is kept in FSearchText and the
    // tree repainted.
    if (FUseServerSearch) {
        RepaintTree();
        return;
    }
    if (text.isEmpty()) {
        SearchCleared();
        return;
    }
    // Without configured search fields the first column's field is searched. One field uses the
    // single-field search, two or more the multi-field one.
    QStringList fields = FSearchFieldList;
    if (fields.isEmpty() && FColumns.Count() > 0)
        fields.append(FColumns[0].FieldName());
    if (!fields.isEmpty())
        StartQuickSearch(fields, text, fields.size() > 1);
}

void TkvtVTAdapter::QuickSearch(const QString &AFieldName, const QString &ASearchValue)
{
    StartQuickSearch(QStringList{AFieldName}, ASearchValue, false);
}

void TkvtVTAdapter::QuickSearchMulti(const QStringList &AFieldNames, const QString &ASearchValue)
{
    StartQuickSearch(AFieldNames, ASearchValue, true);
}

// Stores what to search for and starts the delay; SearchTimerFired does the work. A blank value
// clears the search. A value shorter than FMinSearchLength changes nothing: with a minimum of 3,
// typing "ab" leaves the present rows as they are.
void TkvtVTAdapter::StartQuickSearch(const QStringList &AFieldNames, const QString &ASearchValue, bool AMultiField)
{
    const QString value = Rtl::Trim(ASearchValue);
    if (value.isEmpty()) {
        SearchCleared();
        return;
    }
    if (value.length() < FMinSearchLength)
        return;
    if (AMultiField)
        FPendingFields = AFieldNames;
    else
        FPendingField = AFieldNames.value(0);
    // The value is stored trimmed. For a single field, value(0) above yields an empty name when
    // the list is empty, where indexing would go out of range.
    FPendingValue = value;
    FMultiFieldMode = AMultiField;
    RestartSearchTimer();
}

// Runs the pending search in one of three modes: tree, multi-field or single field.
// OnSearchComplete is raised after a failed search as well, so a listener waiting for the end gets
// it either way.
void TkvtVTAdapter::SearchTimerFired()
{
    // Stopped before any work, so one start gives one search even if the timer would repeat.
    FSearchTimer->Stop();
    FSearchText = FPendingValue;
    const bool blank = Rtl::Trim(FPendingValue).isEmpty();
    try {
        if (FUseTreeMode) {
            ApplyTreeSearchFilter();
        } else if (FMultiFieldMode) {
            if (!FPendingFields.isEmpty() && !blank) {
                ApplyFilterMultiFTS(FPendingFields, FPendingValue);
            } else {
                FFilterExpression.clear();
                ApplyFilter(QString());
            }
            // The old selection belongs to the rows from before the search, so it is dropped and
            // the first match, if there is one, is focused and selected.
            if (FTree) {
                FTree->ClearSelection();
                FTree->SetFocusedNode(nullptr);
                if (TreeGrid::TTreeNode *first = FTree->GetFirst()) {
                    FTree->SetFocusedNode(first);
                    FTree->SetSelected(first, true);
                }
            }
        } else {
            ApplyFilter(blank ? QString() : ContainsCondition(FPendingField, FPendingValue));
        }
    } catch (const std::exception &) {
        // A search that cannot be filtered by (a bad field name, a bad base filter) finds nothing;
        // the timer's event must not raise.
        try {
            // Has its own try because it refreshes the tree and the paginator, and an exception
            // from there must not leave the timer's event either.
            ShowNoMatch();
        } catch (const std::exception &) {
        }
    }
    RaiseSearchComplete();
}

void TkvtVTAdapter::ShowNoMatch()
{
    const TFilterChange filterChange(*this);
    if (FView)
        FView->Clear();
    FFilteredCount = 0;
    FCurrentPage = 1;
    UpdatePageState();
    RefreshTree();
    UpdatePaginator();
}

// Filters by a value that may be in any of several fields, using the view's own multi-field
// search, then the base filter, then the sort. Blank field names are skipped; with no field or no
// value left, only the base filter applies.
void TkvtVTAdapter::ApplyFilterMultiFTS(const QStringList &AFieldNames, const QString &ASearchValue)
{
    const TFilterChange filterChange(*this);
    if (!FView || ListIndexing())
        return;
    FSortApplied = false;
    FSortByBTree = false;
    QStringList fields;
    for (const QString &name : AFieldNames)
        if (const QString field = Rtl::Trim(name); !field.isEmpty())
            fields.append(field);
    if (!ASearchValue.isEmpty() && !fields.isEmpty()) {
        QStringList conditions;
        for (const QString &field : std::as_const(fields))
            conditions.append(ContainsCondition(field, ASearchValue));
        // The same search is also kept as filter text, so that ReapplyCurrentFilter and SetPage
        // can rebuild the rows without the field list. Fields NAME and CODE with "abc" give "(NAME
        // contains 'abc' or CODE contains 'abc')".
        FFilterExpression = u"("_s + conditions.join(u" or "_s) + u")"_s;
        FView->ApplyFilterMultiFTS(fields, ASearchValue);
        // The search above was given only the fields and the value, so the base filter has to be
        // laid over its result.
        if (!Rtl::Trim(FBaseFilter).isEmpty())
            FView->ApplyPostFilter(FBaseFilter);
    } else {
        FFilterExpression.clear();
        FilterView(FBaseFilter);
    }
    if (!FSortFieldName.isEmpty())
        Resort(ComposedFilter());
    FSortApplied = true;
    AfterRowsChanged(true);
}

// Also forgets FSearchText and the pending value, and stops the timer before filtering so that a
// waiting search cannot bring the old rows back.
void TkvtVTAdapter::ClearSearch()
{
    if (FSearchTimer)
        FSearchTimer->Stop();
    FFilterExpression.clear();
    FSearchText.clear();
    FPendingValue.clear();
    ApplyFilter(QString());
    RaiseSearchComplete();
}

// ---------------------------------------------------------------------------------------------
// Sort

void TkvtVTAdapter::SetSortMark(const QString &AFieldName, TSortDirection ADirection)
{
    FSortFieldName = AFieldName;
    FSortDirection = ADirection;
    UpdateHeaderSortGlyph();
}

void TkvtVTAdapter::SetSort(const QString &AFieldName, TSortDirection ADirection)
{
    SetSortMark(AFieldName, ADirection);
    UserSettingsChanged();
    if (!FDataList)
        return;
    EnsureView();
    // Reset first, so that an empty field name, which takes the branch that only filters, ends in
    // list order with no sort marked as applied.
    FSortApplied = false;
    FSortByBTree = false;
    const QString composed = ComposedFilter();
    if (!AFieldName.isEmpty()) {
        // Resort keeps just the rows the view holds when a filter is set, so a view that has not
        // been filled yet must be filled first. If the filter really matches nothing, this only
        // finds nothing again.
        if (FView->TotalCount() == 0)
            FilterView(composed);
        Resort(composed);
        FSortApplied = true;
    } else {
        FilterView(composed);
    }
    AfterRowsChanged(true);
}

// Gives for example "NAME DESC" as the SortExpression. With asdNone the expression stays empty
// while FieldName is still filled in.
TServerSortRequest TkvtVTAdapter::GetCurrentSort() const
{
    TServerSortRequest request;
    request.FieldName = FSortFieldName;
    request.Direction = FSortDirection;
    if (FSortDirection == TSortDirection::asdAscending)
        request.SortExpression = FSortFieldName + u" ASC"_s;
    else if (FSortDirection == TSortDirection::asdDescending)
        request.SortExpression = FSortFieldName + u" DESC"_s;
    return request;
}

void TkvtVTAdapter::UpdateHeaderSortGlyph()
{
    if (!FTree)
        return;
    TreeGrid::TTreeHeader &header = FTree->Header();
    // Cleared first, so no glyph remains when the sort is off or no column sorts by the field.
    header.SetSortColumn(TreeGrid::NoColumn);
    if (FSortDirection != TSortDirection::asdNone && !FSortFieldName.isEmpty()) {
        for (int treeColumn = 0; treeColumn < int(FTreeColumnMap.size()); ++treeColumn) {
            const int dataColumn = DataColumnOf(treeColumn);
            // The map can name tree columns that have no data column, or more columns than the
            // header has at the moment; both are passed over.
            if (dataColumn < 0 || treeColumn >= header.Columns().Count())
                continue;
            const TDataListVTreeColumn &column = FColumns[dataColumn];
            // A column sorts by its SortField and falls back to its FieldName. TreeHeaderClick
            // chooses the same way, so a clicked column is found again here.
            const QString &field = column.SortField().isEmpty() ? column.FieldName() : column.SortField();
            if (field.compare(FSortFieldName, Qt::CaseInsensitive) == 0) {
                header.SetSortColumn(treeColumn);
                header.SetSortDirection(FSortDirection == TSortDirection::asdAscending
                                            ? TreeGrid::TSortDirection::Ascending
                                            : TreeGrid::TSortDirection::Descending);
                break;
            }
        }
    }
    header.Invalidate();
    InvalidateFooters();
}

// The handler sees the click first and can take it over. Otherwise a left click on a column
// changes the sort, and either the server or the view carries it out.
void TkvtVTAdapter::TreeHeaderClick(const TreeGrid::THeaderHitInfo &AHit)
{
    if (OnHeaderClick) {
        bool handled = false;
        OnHeaderClick(this, AHit, handled);
        if (handled)
            return;
    }
    if (AHit.Button != Qt::LeftButton || ListIndexing())
        return;
    FSortApplied = false;
    FSortByBTree = false;
    const int dataColumn = AHit.HitPosition == TreeGrid::THeaderHitPosition::OnColumn ? DataColumnOf(AHit.Column) : -1;
    if (dataColumn < 0)
        return;
    const TDataListVTreeColumn &column = FColumns[dataColumn];
    const QString field = column.SortField().isEmpty() ? column.FieldName() : column.SortField();
    // A column without a field (row numbers, images) does not sort.
    if (field.isEmpty())
        return;
    // A newly clicked column starts descending and further clicks flip it: NAME DESC, then NAME
    // ASC, then NAME DESC. Names are compared without case, so another spelling of the field
    // counts as the same column.
    if (field.compare(FSortFieldName, Qt::CaseInsensitive) != 0) {
        FSortFieldName = field;
        FSortDirection = TSortDirection::asdDescending;
    } else {
        FSortDirection = FSortDirection == TSortDirection::asdAscending ? TSortDirection::asdDescending
                                                                         : TSortDirection::asdAscending;
    }
    UpdateHeaderSortGlyph();
    UserSettingsChanged();
    const TServerSortRequest request = GetCurrentSort();
    // The server sorts across all pages, so the request starts at page 1 and the rows loaded here
    // are left in their order.
    if (FUseServerPagination && OnRequestServerSort) {
        FCurrentPage = 1;
        OnRequestServerSort(this, request);
        return;
    }
    if (!FView)
        return;
    const QString composed = ComposedFilter();
    if (FView->TotalCount() == 0)
        FilterView(composed);
    Resort(composed);
    FSortApplied = true;
    AfterRowsChanged(true);
}

// ---------------------------------------------------------------------------------------------
// Paging

TkvtVTAdapter::TFilterChange::TFilterChange(TkvtVTAdapter &AAdapter)
    : FAdapter(AAdapter), FOutermost(!AAdapter.FRowsMovedSincePage)
{
    // Remembers how far the loaded rows differ from FServerPageRows before the filter changes.
    // With 52 rows loaded against 50 that came with the page, it holds 2. Only the outermost
    // change measures; a nested one, as when NarrowTo calls NarrowShownTo, would measure halfway
    // through.
    if (FOutermost)
        FAdapter.FRowsMovedSincePage = FAdapter.LoadedRowCount() - FAdapter.FServerPageRows;
}

TkvtVTAdapter::TFilterChange::~TFilterChange()
{
    if (!FOutermost)
        return;
    // The rebase must come before the reset, because it does nothing once the remembered value is
    // gone.
    FAdapter.RebaseServerPageRows();
    FAdapter.FRowsMovedSincePage.reset();
}

// Moves the baseline along with the filter. If 52 loaded rows become 10 and the remembered
// difference is 2, FServerPageRows becomes 8, so a filter alone does not change the server's
// total. Outside a filter change it does nothing.
void TkvtVTAdapter::RebaseServerPageRows()
{
    if (FRowsMovedSincePage)
        FServerPageRows = int(LoadedRowCount() - *FRowsMovedSincePage);
}

// Computes the totals and brings FCurrentPage into range, so it has to run before a page is cut or
// the paginator updated. Without pagination nothing is changed.
void TkvtVTAdapter::UpdatePageState()
{
    if (!FPaginationEnabled)
        return;
    RebaseServerPageRows();
    qint64 total = LoadedRowCount();
    if (FUseServerPagination)
        total = std::max<qint64>(0, qint64(FServerTotalRecords) + total - FServerPageRows);
    FTotalRecords = int(total);
    // Rounds up: 101 rows at 50 a page give (101 + 49) / 50 = 3 pages. No rows still count as one
    // page, which keeps the range for the clamp below valid.
    FTotalPages = FPageSize <= 0 ? 1 : int((total + FPageSize - 1) / FPageSize);
    FTotalPages = std::max(FTotalPages, 1);
    FCurrentPage = std::clamp(FCurrentPage, 1, FTotalPages);
}

// Relies on FFilteredCount being current whenever the view has content, which is why the callers
// set it before asking for page state.
qint64 TkvtVTAdapter::LoadedRowCount() const
{
    if (ViewHasContent())
        return FFilteredCount;
    return FDataList ? FDataList->Count() : 0;
}

void TkvtVTAdapter::ApplyPageWhenPaging()
{
    // A page size of 0 would show an empty page: the view then shows every row.
    if (FView && FPaginationEnabled && FPageSize > 0)
        FView->ApplyPage(FCurrentPage, FPageSize);
}

// Under server pagination the loaded rows already are the page, so cutting them again is left out
// here.
void TkvtVTAdapter::ApplyClientPage()
{
    if (!FUseServerPagination)
        ApplyPageWhenPaging();
}

void TkvtVTAdapter::UpdatePaginator()
{
    if (FPaginator)
        FPaginator->UpdatePagination(FCurrentPage, FTotalPages, FTotalRecords, FPageSize);
}

void TkvtVTAdapter::SetPageSize(int AValue)
{
    if (AValue == FPageSize)
        return;
    FPageSize = AValue;
    if (!FPaginationEnabled)
        return;
    // Back to the first page, because the old page number would stand for different rows at the
    // new size.
    FCurrentPage = 1;
    UpdatePageState();
    ApplyClientPage();
    RefreshTree();
    UpdatePaginator();
}

void TkvtVTAdapter::EnablePagination(int APageSize)
{
    FPageSize = APageSize;
    FPaginationEnabled = true;
    FCurrentPage = 1;
    // The filters stay in force: the pages are pages of what they let through.
    if (FView)
        ReapplyCurrentFilter();
    else
        FFilteredCount = FDataList ? FDataList->Count() : 0;
    UpdatePageState();
    ApplyClientPage();
    RefreshTree();
    UpdatePaginator();
}

void TkvtVTAdapter::DisablePagination()
{
    if (!FPaginationEnabled)
        return;
    FPaginationEnabled = false;
    FCurrentPage = 1;
    FPageSize = 0;
    // Every row the filters let through, rather than an emptied view that shows none of them.
    ReapplyCurrentFilter();
    RefreshTree();
    UpdatePaginator();
}

void TkvtVTAdapter::SetPage(int APageNumber)
{
    if (!FDataList || ListIndexing())
        return;
    if (!FPaginationEnabled) {
        if (FView && FView->TotalCount() == 0)
            FView->Clear();
        RefreshTree();
        return;
    }
    // When a handler takes the request, FCurrentPage is not moved here; the asked-for page waits
    // in FPendingClientPage until SetServerPagination clears it. Without a handler the number is
    // taken at once and clamped.
    if (FUseServerPagination) {
        FPendingClientPage = APageNumber;
        if (OnRequestServerPage) {
            OnRequestServerPage(this, APageNumber);
            return;
        }
        FCurrentPage = APageNumber;
        UpdatePageState();
        RefreshTree();
        UpdatePaginator();
        return;
    }
    EnsureView();
    if (FView->TotalCount() == 0) {
        FilterView(ComposedFilter());
        // Filling the view again lost its order, so the sort below has to run before the page is
        // cut; otherwise the page would hold the wrong rows.
        FSortApplied = false;
    }
    if (!FSortFieldName.isEmpty() && !FSortApplied) {
        FView->SortByField(FSortFieldName, FSortDirection == TSortDirection::asdAscending);
        FSortApplied = true;
    }
    FFilteredCount = FView->TotalCount();
    // A page past the last would be an empty page.
    UpdatePageState();
    FCurrentPage = std::clamp(APageNumber, 1, FTotalPages);
    ApplyPageWhenPaging();
    RefreshTree();
    UpdatePaginator();
}

void TkvtVTAdapter::LastPage()
{
    // The row count may have changed since the totals were last computed, so they are brought up
    // to date before FTotalPages is used.
    UpdatePageState();
    SetPage(FTotalPages);
}

void TkvtVTAdapter::NextPage()
{
    if (FCurrentPage < FTotalPages)
        SetPage(FCurrentPage + 1);
}

void TkvtVTAdapter::PriorPage()
{
    if (FCurrentPage > 1)
        SetPage(FCurrentPage - 1);
}

void TkvtVTAdapter::RefreshPage()
{
    // The rows the filters let through again, then the page.
    ReapplyCurrentFilter();
    // Clamps the page to what is left: on page 5 with only 3 pages remaining, page 3 is shown.
    // Under server pagination SetPage then asks the handler for that page again.
    UpdatePageState();
    if (FPaginationEnabled)
        SetPage(FCurrentPage);
    else
        RefreshTree();
    UpdatePaginator();
}

TVTPageInfo TkvtVTAdapter::GetPageInfo() const
{
    return TVTPageInfo{FCurrentPage, FPageSize, FTotalRecords, FTotalPages};
}

// To be called once the server's rows are in the list, because the rows counted here become the
// baseline that later additions and removals are measured against.
void TkvtVTAdapter::SetServerPagination(int AServerPage, int AServerPageSize, int ATotalRecords, int ATotalPages)
{
    FServerCurrentPage = AServerPage;
    FServerPageSize = AServerPageSize;
    FServerTotalRecords = ATotalRecords;
    FServerTotalPages = ATotalPages;
    // The filters on the rows just loaded, whether or not their change was handled yet.
    ReapplyCurrentFilter();
    FServerPageRows = int(LoadedRowCount());
    // A page asked for and not delivered must not become current at a later unrelated change.
    FPendingClientPage = 0;
    UpdatePageState();
    UpdatePaginator();
}

int TkvtVTAdapter::GetServerPageForRecord(int ARecordIndex)
{
    if (FServerPageSize <= 0)
        FServerPageSize = kFallbackServerPageSize;
    // The index counts from 0 and the page from 1: at 50 a page, record 49 is on page 1 and record
    // 50 on page 2.
    return ARecordIndex / FServerPageSize + 1;
}

bool TkvtVTAdapter::IsRecordInLoadedRange(int ARecordIndex)
{
    if (!FUseServerPagination || !FDataList)
        return true;
    if (FServerPageSize < 1)
        FServerPageSize = kFallbackServerPageSize;
    // Page 3 at 50 a page starts at index 100; with 20 rows loaded the range is 100 to 119. An
    // empty list gives an end before the start, so no index is in range. The 64-bit product cannot
    // overflow for large page numbers.
    const qint64 first = qint64(FServerPageSize) * (FServerCurrentPage - 1);
    return ARecordIndex >= first && ARecordIndex <= first + FDataList->Count() - 1;
}
