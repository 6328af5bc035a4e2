/*
 * Drives the adapter's search, sorting and paging over in-memory lists and checks which rows are
 * shown and in what order. Search text comes from an edit or by direct calls, waits on a timer
 * that the tests fire by hand, and then becomes a filter joined with the base filter. Sorting is
 * set by header clicks or from code, and two tests on bare adapters check the order with a B-tree
 * index. The paging tests either split the filtered rows into pages here or play the server, which
 * loads rows into the list and then tells page and totals.
 */
#include "kvtVTAdapterTestSupport.h"

#include "TovrinUtils/Components/kvtControls/kvtEdit.h"
#include "TovrinUtils/Components/kvtControls/kvtPaginator.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.View.h"

#include "Platform/Rtl/Rtl.Exceptions.h"

#include <random>

namespace {

using namespace VTAdapterTest;

class VTAdapterSearch : public TAdapterTest {
protected:
    // The prices rise with the keys, so an order by PRICE can be read off the IDs. Row 2 is the
    // only deleted one, so DELETED = False takes 5 rows down to 4. The names mix upper and lower
    // case and include a quote and a backslash for the text tests.
    void SetUp() override
    {
        TAdapterTest::SetUp();
        Edit = ActivateWithEdit(Owner);
        AddRow(1, QStringLiteral("Apple"), 10);
        AddRow(2, QStringLiteral("apricot"), 20, 0, true);
        AddRow(3, QStringLiteral("Banana"), 30);
        AddRow(4, QStringLiteral("O'Brien Ltd"), 40);
        AddRow(5, QStringLiteral("back\\slash"), 50);
        Bind();
        Adapter->SetSearchEdit(Edit);
        Adapter->OnSearchComplete = [this](QObject *) { ++Searches; };
    }
    void TypeIntoEdit(const QString &AText)
    {
        // The click gives the edit the focus; the keys then go to the window and reach the edit
        // only through that focus.
        Click(Edit, QPoint(20, Edit->height() / 2));
        PlatformType(Window.get(), AText);
    }
    QStringList ShownNames() const
    {
        QStringList names;
        for (int row = 0; row < Rows(); ++row)
            names.append(Cell(row, 0));
        return names;
    }

    Widgets::TComponent Owner;
    TkvtEdit *Edit = nullptr;
    int Searches = 0;
};

TEST_F(VTAdapterSearch, BurstOfKeystrokes_FiltersOnceTheDelayAfterTheLast)
{
    TypeIntoEdit(QStringLiteral("ap"));
    ASSERT_EQ(Edit->Text(), QStringLiteral("ap"));
    ASSERT_NE(Adapter->GetSearchTimer(), nullptr);
    EXPECT_TRUE(Adapter->GetSearchTimer()->IsActive());
    PlatformType(Window.get(), QStringLiteral("ple"));
    EXPECT_EQ(Edit->Text(), QStringLiteral("apple"));
    EXPECT_EQ(Timers.LastIntervalMs(), 300) << "every keystroke restarts the delay";
    EXPECT_EQ(Searches, 0);
    EXPECT_EQ(Rows(), 5) << "nothing is filtered while the user types";

    // Firing by hand stands in for the 300 ms passing, so the test does not wait on a clock. The
    // second call below finds no running timer and must not search again.
    Timers.FireAll();
    EXPECT_EQ(Searches, 1);
    EXPECT_EQ(ShownNames(), (QStringList{QStringLiteral("Apple")}));
    EXPECT_EQ(Adapter->FilterExpression(), QStringLiteral("NAME contains 'apple'"));
    EXPECT_EQ(Adapter->SearchText(), QStringLiteral("apple"));
    EXPECT_FALSE(Adapter->GetSearchTimer()->IsActive());
    Timers.FireAll();
    EXPECT_EQ(Searches, 1) << "the timer fires once";
}

TEST_F(VTAdapterSearch, MinSearchLength_DecidesWhetherOneLetterSearches)
{
    Edit->SetText(QStringLiteral("b"));
    Timers.FireAll();
    EXPECT_EQ(ShownNames(), (QStringList{QStringLiteral("Banana"), QStringLiteral("O'Brien Ltd"),
                                         QStringLiteral("back\\slash")}));

    Adapter->SetMinSearchLength(2);
    Edit->SetText(QStringLiteral("a"));
    EXPECT_FALSE(Adapter->GetSearchTimer()->IsActive());
    Timers.FireAll();
    EXPECT_EQ(Rows(), 3) << "the previous filter stays";
    EXPECT_EQ(Adapter->SearchText(), QStringLiteral("a")) << "the highlight follows the text";
}

TEST_F(VTAdapterSearch, EmptiedSearch_ShowsEveryRowOfTheBaseFilterAndCompletes)
{
    Adapter->SetBaseFilter(QStringLiteral("DELETED = False"));
    EXPECT_EQ(Rows(), 4);
    Edit->SetText(QStringLiteral("an"));
    Timers.FireAll();
    ASSERT_EQ(ShownNames(), (QStringList{QStringLiteral("Banana")}));
    ASSERT_EQ(Searches, 1);

    // Emptying the edit takes a path of its own: it filters at once, reports completion and leaves
    // no timer running. The base filter still hides the deleted row 2, so 4 rows appear and not 5.
    Edit->SetText(QString());
    EXPECT_EQ(Searches, 2) << "at once, without the delay";
    EXPECT_EQ(Rows(), 4);
    EXPECT_TRUE(Adapter->FilterExpression().isEmpty());
    EXPECT_TRUE(Adapter->SearchText().isEmpty());
    EXPECT_FALSE(Adapter->GetSearchTimer()->IsActive());
}

TEST_F(VTAdapterSearch, TypedQuotesAndBackslashes_AreSearchedAsText)
{
    struct TCase {
        const char *Name;
        QString Text;
        QStringList Expected;
    };
    // Put into the filter as it stands, the third text would close its quoted string early and add
    // a condition on ID that lets rows through. Taken as text it occurs in no name, so no row is
    // shown.
    const TCase cases[] = {
        {"a quote inside a name", QStringLiteral("o'b"), {QStringLiteral("O'Brien Ltd")}},
        {"a lone quote", QStringLiteral("'"), {QStringLiteral("O'Brien Ltd")}},
        {"text that would widen the filter", QStringLiteral("x' or ID > '0"), {}},
        {"a backslash", QStringLiteral("k\\s"), {QStringLiteral("back\\slash")}},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        Adapter->QuickSearch(QStringLiteral("NAME"), c.Text);
        EXPECT_NO_THROW(Timers.FireAll());
        EXPECT_EQ(ShownNames(), c.Expected);
    }
    EXPECT_EQ(Searches, int(std::size(cases)));
}

TEST_F(VTAdapterSearch, SearchThatCannotBeFiltered_ShowsNoMatchAndRaisesNothing)
{
    // A field the list does not have gives an empty result rather than all rows or an exception
    // out of the timer, and the search still reports its completion.
    Adapter->QuickSearch(QStringLiteral("NO SUCH FIELD"), QStringLiteral("a"));
    EXPECT_NO_THROW(Timers.FireAll());
    EXPECT_EQ(Rows(), 0);
    EXPECT_EQ(Searches, 1);

    Adapter->SetSearchFields(QStringLiteral("NAME; CODE"));
    Adapter->SetBaseFilter(QString());
    Adapter->ClearSearch();
    EXPECT_EQ(Rows(), 5);
    Adapter->SetBaseFilter(QStringLiteral("DELETED = False"));
    ASSERT_EQ(Rows(), 4);
    // Set from code, a malformed filter raises to the caller; the search timer meets it quietly.
    EXPECT_THROW(Adapter->SetBaseFilter(QStringLiteral("DELETED = = False")), Rtl::Exception);
    // The malformed base filter is kept although setting it raised. With the earlier one, "a"
    // would find Apple, Banana and back\slash; joined with the malformed one, the search shows
    // nothing.
    Adapter->QuickSearchMulti({QStringLiteral("NAME")}, QStringLiteral("a"));
    EXPECT_NO_THROW(Timers.FireAll());
    EXPECT_EQ(Rows(), 0);
}

TEST_F(VTAdapterSearch, ServerSearch_OnlyMovesTheHighlight)
{
    Adapter->SetUseServerSearch(true);
    // Filtered here, this text would leave Banana alone. Instead it is only trimmed and kept for
    // the highlight.
    Edit->SetText(QStringLiteral(" ban "));
    EXPECT_EQ(Adapter->SearchText(), QStringLiteral("ban"));
    EXPECT_FALSE(Adapter->GetSearchTimer()->IsActive());
    EXPECT_EQ(Rows(), 5) << "the application filters";
    EXPECT_EQ(Searches, 0);
}

TEST_F(VTAdapterSearch, SearchEdit_TakesTheEditsChangeAndGivesItBackEmpty)
{
    // This edit is local to the test and outlives the adapter, which is reset below. Its handler
    // must be gone by then, or the last SetText would call into a destroyed object.
    TkvtEdit other(Window.get(), &Owner);
    int otherChanges = 0;
    other.OnChange = [&otherChanges](QObject *) { ++otherChanges; };
    Adapter->SetSearchEdit(&other);
    other.SetText(QStringLiteral("ban"));
    EXPECT_EQ(otherChanges, 0) << "the edit's own handler is replaced";
    Timers.FireAll();
    EXPECT_EQ(ShownNames(), (QStringList{QStringLiteral("Banana")}));

    Edit->SetText(QStringLiteral("apple"));
    EXPECT_FALSE(Adapter->GetSearchTimer()->IsActive()) << "the previous edit searches no more";
    Adapter.reset();
    EXPECT_FALSE(static_cast<bool>(other.OnChange)) << "nothing of a gone adapter stays in the edit";
    other.SetText(QStringLiteral("x"));
}

TEST_F(VTAdapterSearch, MultiFieldSearch_UsesTheFullTextIndexAndTheBaseFilter)
{
    // Only the first five records get a CODE, C-1 to C-5; rows 6 and 7 are added later without
    // one. CODE has no full-text index, so the two search fields are served in different ways.
    for (TkvtDataRecord *record : List.GetAll())
        record->SetField(QStringLiteral("CODE"), QStringLiteral("C-%1").arg(record->GetInt64(QStringLiteral("ID"))));
    AddRow(6, QStringLiteral("pie with apple"), 60);
    AddRow(7, QStringLiteral("pie apricot"), 70, 0, true);
    List.CreateFTSIndex(QStringLiteral("NAME"));
    Adapter->SetBaseFilter(QStringLiteral("DELETED = False"));
    // Blanks round the names and the empty entry between the semicolons are dropped, which leaves
    // two fields.
    Adapter->SetSearchFields(QStringLiteral(" NAME ;; CODE "));
    EXPECT_EQ(Adapter->SearchFieldList(), (QStringList{QStringLiteral("NAME"), QStringLiteral("CODE")}));

    // Words in any order: what the full-text index finds and a substring scan would not.
    Edit->SetText(QStringLiteral("apple pie"));
    Timers.FireAll();
    EXPECT_EQ(ShownNames(), (QStringList{QStringLiteral("pie with apple")}));
    // The expression puts the search into words, but it alone does not explain the result: 'apple
    // pie' is no substring of "pie with apple", which the index finds by its words.
    EXPECT_EQ(Adapter->FilterExpression(), QStringLiteral("(NAME contains 'apple pie' or CODE contains 'apple pie')"));
    EXPECT_EQ(CurrentID(), 6) << "the first row is selected";
    EXPECT_EQ(Tree->FocusedNode(), NodeOfRow(0));

    Edit->SetText(QStringLiteral("c-3"));
    Timers.FireAll();
    EXPECT_EQ(ShownNames(), (QStringList{QStringLiteral("Banana")})) << "the second field, without an index";
    // Both names with "apri" in them, rows 2 and 7, are deleted, so the base filter leaves none.
    Edit->SetText(QStringLiteral("apri"));
    Timers.FireAll();
    EXPECT_EQ(Rows(), 0) << "narrowed by the base filter";
}

TEST_F(VTAdapterSearch, HeaderClicks_SortDescendingThenToggleAndTheRightButtonDoesNot)
{
    // The point lies one pixel above the viewport and so on the header; childAt gives the widget
    // there, which the clicks are then sent to.
    QWidget *header = Tree->childAt(Tree->viewport()->geometry().left() + 1, Tree->viewport()->geometry().top() - 1);
    ASSERT_NE(header, nullptr);
    const QPoint priceHeader(Tree->Header().Columns()[1].Left() + 20, Tree->Header().Height() / 2);
    std::vector<TSortDirection> directions;
    Adapter->OnUserSettingsChanged = [&](TkvtVTAdapter *AAdapter) { directions.push_back(AAdapter->SortDirection()); };

    Click(header, priceHeader);
    EXPECT_EQ(Adapter->SortFieldName(), QStringLiteral("PRICE"));
    EXPECT_EQ(ShownIDs(), (QList<qint64>{5, 4, 3, 2, 1}));
    EXPECT_EQ(Tree->Header().SortColumn(), 1);
    EXPECT_EQ(Tree->Header().SortDirection(), TreeGrid::TSortDirection::Descending);
    Click(header, priceHeader);
    EXPECT_EQ(ShownIDs(), (QList<qint64>{1, 2, 3, 4, 5}));
    EXPECT_EQ(Tree->Header().SortDirection(), TreeGrid::TSortDirection::Ascending);
    Click(header, priceHeader);
    EXPECT_EQ(ShownIDs(), (QList<qint64>{5, 4, 3, 2, 1}));
    Click(header, priceHeader, Qt::RightButton);
    EXPECT_EQ(Adapter->SortDirection(), TSortDirection::asdDescending);
    EXPECT_EQ(directions, (std::vector<TSortDirection>{TSortDirection::asdDescending, TSortDirection::asdAscending,
                                                       TSortDirection::asdDescending}));

    bool handled = true;
    Adapter->OnHeaderClick = [&](TkvtVTAdapter *, const TreeGrid::THeaderHitInfo &, bool &AHandled) {
        AHandled = handled;
    };
    Click(header, priceHeader);
    EXPECT_EQ(Adapter->SortDirection(), TSortDirection::asdDescending) << "a handled click sorts nothing";
}

TEST_F(VTAdapterSearch, SortByCode_NoneSortsDescendingAndClearSortRestoresListOrder)
{
    // With asdNone the field is still sorted by, in descending order, but the header shows no sort
    // mark.
    Adapter->SetSort(QStringLiteral("PRICE"), TSortDirection::asdNone);
    EXPECT_EQ(ShownIDs(), (QList<qint64>{5, 4, 3, 2, 1}));
    EXPECT_EQ(Tree->Header().SortColumn(), TreeGrid::NoColumn);
    Adapter->ClearSort();
    EXPECT_EQ(ShownIDs(), (QList<qint64>{1, 2, 3, 4, 5}));
    EXPECT_EQ(Adapter->GetCurrentSort().SortExpression, QString());
    // The order ignores case: by character code, small letters would come first in a descending
    // sort, with back\slash and apricot ahead of O'Brien Ltd.
    Adapter->ApplyFilterAndSort(QString(), QStringLiteral("NAME desc"));
    EXPECT_EQ(ShownNames(), (QStringList{QStringLiteral("O'Brien Ltd"), QStringLiteral("Banana"),
                                         QStringLiteral("back\\slash"), QStringLiteral("apricot"),
                                         QStringLiteral("Apple")}));

    // Sorted by PRICE ascending, the first ID would be 1. It is still 4, O'Brien Ltd, from the
    // sort by NAME, though SortFieldName and the header already point to PRICE.
    Adapter->Columns()[1].SetSortUp();
    EXPECT_EQ(Adapter->SortFieldName(), QStringLiteral("PRICE"));
    EXPECT_EQ(Tree->Header().SortColumn(), 1);
    EXPECT_EQ(ShownIDs().front(), 4) << "a sort mark sorts nothing";
}

// Two equal tables, one with a B-tree on VALUE, under the same filter and sort.
TEST(VTAdapterBTree, IndexOrderNarrowedByTheFilter_EqualsTheViewSort)
{
    // The fixed seed gives the same data on each run. The 2000 rows share at most 300 values, so
    // ties are certain.
    std::mt19937 random(20240305);
    // The lists are declared before the adapters that refer to them, so they are destroyed after
    // them.
    TkvtDataList plain, indexed;
    for (int i = 1; i <= 2000; ++i) {
        const int value = int(random() % 300);
        const bool flag = random() % 3 != 0;
        for (TkvtDataList *list : {&plain, &indexed})
            list->Add({QStringLiteral("ID"), QStringLiteral("VALUE"), QStringLiteral("FLAG")}, {i, value, flag});
    }
    indexed.CreateBTreeIndex(QStringLiteral("VALUE"));
    // Reads the VALUE column and not the IDs, because rows with equal values may come in a
    // different order from the view's sort and from the index. A missing record shows as -1, which
    // no row holds.
    const auto values = [](TkvtVTAdapter &AAdapter) {
        QList<qint64> result;
        for (const TkvtDataRecord *record : AAdapter.View()->ToArray())
            result.append(record ? record->GetInt64(QStringLiteral("VALUE")) : -1);
        return result;
    };
    TkvtVTAdapter byView, byIndex;
    byView.SetDataList(&plain);
    byIndex.SetDataList(&indexed);
    for (TkvtVTAdapter *adapter : {&byView, &byIndex})
        adapter->SetBaseFilter(QStringLiteral("FLAG = True"));
    for (const TSortDirection direction : {TSortDirection::asdAscending, TSortDirection::asdDescending}) {
        byView.SetSort(QStringLiteral("VALUE"), direction);
        byIndex.SetSort(QStringLiteral("VALUE"), direction);
        EXPECT_EQ(values(byIndex), values(byView));
        EXPECT_EQ(byIndex.View()->TotalCount(), byView.View()->TotalCount());
    }
    // Guards against a base filter that did nothing, under which both adapters would agree just as
    // well.
    EXPECT_LT(byIndex.View()->TotalCount(), 2000);

    // A filter that lets nothing through keeps nothing in the index's order either.
    byIndex.ApplyFilter(QStringLiteral("VALUE > 1000"));
    // The values reach 299 at most, so VALUE > 1000 matches no row. Sorting afterwards through the
    // index must not bring back what the filter dropped.
    byIndex.SetSort(QStringLiteral("VALUE"), TSortDirection::asdAscending);
    EXPECT_EQ(byIndex.View()->TotalCount(), 0);
}

// Narrowing to some rows shows them in the order of the sorted whole, by the view's sort (a text
// with equal names) and by a B-tree; a refresh keeps the narrowing, and a row added later shows.
TEST(VTAdapterNarrow, NarrowedRows_KeepTheOrderOfTheSortedWhole)
{
    std::mt19937 random(20251217);
    TkvtDataList list;
    const QStringList fields = {QStringLiteral("ID"), QStringLiteral("NAME"), QStringLiteral("VALUE"), QStringLiteral("FLAG")};
    const QString names[] = {QStringLiteral("beta"), QStringLiteral("Alpha"), QStringLiteral("alpha"), QStringLiteral("Gamma")};
    // Alpha and alpha are equal once case is ignored, and VALUE has at most 50 values for 600
    // rows, so both sort fields have many ties. The draws inside the braces run from left to
    // right, so the data do not depend on the compiler.
    for (int i = 1; i <= 600; ++i)
        list.Add(fields, {i, names[random() % 4], int(random() % 50), random() % 3 != 0});
    list.CreateBTreeIndex(QStringLiteral("VALUE"));
    const auto recNos = [](TkvtVTAdapter &AAdapter) { return AAdapter.View()->ToAllRecNoArray(); };
    for (const char *sortField : {"NAME", "VALUE"}) {
        SCOPED_TRACE(sortField);
        for (const QString &base : {QStringLiteral("FLAG = True"), QString()}) {
            TkvtVTAdapter adapter;
            adapter.SetDataList(&list);
            adapter.SetBaseFilter(base);
            adapter.SetSort(QLatin1String(sortField), TSortDirection::asdDescending);
            std::vector<qint32> named;
            QList<qint32> expected;
            // Picks the record numbers divisible by 3 in sorted order. The expected list keeps
            // that order, while the other is shuffled below, so a narrowing that followed the
            // order of its argument would fail.
            for (const qint32 recNo : recNos(adapter))
                if (recNo % 3 == 0) {
                    named.push_back(recNo);
                    expected.append(recNo);
                }
            std::shuffle(named.begin(), named.end(), random);
            adapter.NarrowTo(named);
            EXPECT_EQ(recNos(adapter), expected);
            adapter.ReapplyCurrentFilter();
            EXPECT_EQ(recNos(adapter), expected);

            // A view just filtered narrows the same without filtering again.
            adapter.ApplyFilter(QString());
            adapter.NarrowShownTo(named);
            EXPECT_EQ(recNos(adapter), expected);
            adapter.NarrowShownTo(named);
            EXPECT_EQ(recNos(adapter), expected);

            // The B-tree takes in a row added this way only later.
            if (QLatin1String(sortField) == QLatin1String("VALUE"))
                continue;
            // FLAG is true, so the row passes both base filters. It is not among the named records
            // and must show after the refresh all the same.
            TkvtDataRecord *added = list.Add(fields, {1000, QStringLiteral("Alpha"), 25, true});
            adapter.ReapplyCurrentFilter();
            EXPECT_TRUE(recNos(adapter).contains(added->RecNo()));
            EXPECT_EQ(recNos(adapter).size(), expected.size() + 1);
            // Taken out again so that the next round starts from the same 600 rows.
            list.Delete(added->RecNo());
        }
    }
}

class VTAdapterPaging : public TAdapterTest {
protected:
    void SetUp() override
    {
        TAdapterTest::SetUp();
        Paginator = new TkvtPaginator(Window.get());
        Paginator->setGeometry(0, 440, 600, 36);
        Adapter->SetPaginator(Paginator);
    }
    // A first page of 50 rows of ATotal, paged by the server.
    void ShowFirstServerPage(int ATotal)
    {
        AddRows(50);
        Bind();
        Adapter->SetUseServerPagination(true);
        Adapter->SetServerPageSize(50);
        Adapter->EnablePagination(50);
        // The page count is rounded up: 150 rows give 199 / 50 = 3 pages, and 151 would give 4.
        Adapter->SetServerPagination(1, 50, ATotal, (ATotal + 49) / 50);
    }
    // The application's load of a page: the list emptied, then the rows AFirst..ALast.
    void LoadRows(int AFirst, int ALast)
    {
        // A page asked for earlier becomes current through this change of the list, before
        // SetServerPagination is told the totals. Tests that play the server therefore load first
        // and tell afterwards.
        List.Clear();
        List.BeginBatchInsert();
        for (int i = AFirst; i <= ALast; ++i) {
            TkvtDataRecord *record = List.AddFast();
            record->LoadField(QStringLiteral("ID"), i);
            record->LoadField(QStringLiteral("NAME"), QStringLiteral("row %1").arg(i));
        }
        List.EndBatchInsert();
    }
    TkvtPaginator *Paginator = nullptr;
};

TEST_F(VTAdapterPaging, PageCounts_FollowTheFilteredRows)
{
    struct TCase {
        int Rows;
        int PageSize;
        int Pages;
        int LastPageRows;
    };
    // 101 rows at 50 make pages of 50, 50 and 1. An empty list still has one page, and a page size
    // of 0 puts all 7 rows on a single page.
    for (const TCase c : {TCase{101, 50, 3, 1}, TCase{0, 50, 1, 0}, TCase{100, 50, 2, 50}, TCase{7, 0, 1, 7}}) {
        SCOPED_TRACE(testing::Message() << c.Rows << " rows at " << c.PageSize);
        List.Clear();
        AddRows(c.Rows);
        Bind();
        Adapter->EnablePagination(c.PageSize);
        EXPECT_EQ(Adapter->TotalPages(), c.Pages);
        EXPECT_EQ(Adapter->TotalRecords(), c.Rows);
        EXPECT_EQ(Paginator->TotalPages(), c.Pages);
        Adapter->LastPage();
        EXPECT_EQ(Adapter->CurrentPage(), c.Pages);
        EXPECT_EQ(Rows(), c.LastPageRows);
        Adapter->NextPage();
        EXPECT_EQ(Adapter->CurrentPage(), c.Pages) << "no page after the last";
        EXPECT_EQ(Rows(), c.LastPageRows);
        // Takes columns, paging and list away from the adapter again, so that the next round's
        // Bind starts afresh with its own rows.
        Adapter->ClearColumns();
        Adapter->DisablePagination();
        Adapter->SetDataList(nullptr);
    }
}

TEST_F(VTAdapterPaging, PagesAreOfTheFilteredRowsAndAPageBeyondTheLastShowsTheLast)
{
    AddRows(101);
    Bind();
    Adapter->SetBaseFilter(QStringLiteral("PRICE > 1"));
    Adapter->EnablePagination(50);
    EXPECT_EQ(Adapter->TotalRecords(), 100) << "the base filter stays in force";
    EXPECT_EQ(Adapter->TotalPages(), 2);
    // The filter drops one of 101 rows and leaves IDs 2 to 101: page 1 holds 2 to 51 and page 2
    // holds 52 to 101. Asking for page 7 ends on page 2.
    Adapter->SetPage(7);
    EXPECT_EQ(Adapter->CurrentPage(), 2);
    EXPECT_EQ(Rows(), 50);
    EXPECT_EQ(ShownIDs().front(), 52);
    EXPECT_EQ(Paginator->CurrentPage(), 2);
    Adapter->PriorPage();
    EXPECT_EQ(ShownIDs().front(), 2);
    EXPECT_EQ(Adapter->GetPageInfo().PageNumber, 1);

    Adapter->DisablePagination();
    EXPECT_EQ(Rows(), 100) << "every filtered row again";
}

TEST_F(VTAdapterPaging, PaginatorClick_GoesToThePageAndTellsWithThePaginator)
{
    AddRows(30);
    Bind();
    Adapter->EnablePagination(10);
    std::vector<std::pair<QObject *, int>> changes;
    Adapter->OnPageChanged = [&](QObject *Sender, int APage) { changes.emplace_back(Sender, APage); };
    // Setting the page on the paginator does what a click in it does. The single entry expected
    // below shows that the adapter reports the change once, with the paginator as sender.
    Paginator->SetPage(3);
    EXPECT_EQ(Adapter->CurrentPage(), 3);
    EXPECT_EQ(ShownIDs().front(), 21);
    EXPECT_EQ(changes, (std::vector<std::pair<QObject *, int>>{{Paginator, 3}}));

    Adapter->SetPaginator(nullptr);
    EXPECT_FALSE(static_cast<bool>(Paginator->OnPageChange));
}

TEST_F(VTAdapterPaging, ServerPaging_HeaderClickAsksTheServerAndSortsNothing)
{
    AddRows(5);
    Bind();
    Adapter->SetUseServerPagination(true);
    Adapter->EnablePagination(50);
    Adapter->SetServerPagination(1, 50, 500, 10);
    // No handler for page requests is set here, so the page changes at once. With one set, as in
    // the next test, the change waits for the rows.
    Adapter->SetPage(3);
    ASSERT_EQ(Adapter->CurrentPage(), 3);
    std::vector<TServerSortRequest> requests;
    Adapter->OnRequestServerSort = [&](QObject *, const TServerSortRequest &ARequest) { requests.push_back(ARequest); };

    // The hit is built by hand and passed straight to the tree's handler, so the test needs no
    // header coordinates.
    TreeGrid::THeaderHitInfo hit;
    hit.Column = 0;
    hit.Button = Qt::LeftButton;
    hit.HitPosition = TreeGrid::THeaderHitPosition::OnColumn;
    Tree->OnHeaderClick(hit);
    EXPECT_EQ(Adapter->CurrentPage(), 1);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].FieldName, QStringLiteral("NAME"));
    EXPECT_EQ(requests[0].Direction, TSortDirection::asdDescending);
    EXPECT_EQ(requests[0].SortExpression, QStringLiteral("NAME DESC"));
    EXPECT_EQ(ShownIDs(), (QList<qint64>{1, 2, 3, 4, 5})) << "nothing sorted here";
}

TEST_F(VTAdapterPaging, ServerPaging_PendingPageBecomesCurrentWithTheListChange)
{
    ShowFirstServerPage(150);
    std::vector<int> asked;
    Adapter->OnRequestServerPage = [&](QObject *, int APage) { asked.push_back(APage); };

    Adapter->SetPage(3);
    EXPECT_EQ(asked, std::vector<int>{3});
    EXPECT_EQ(Adapter->CurrentPage(), 1) << "not before the page is there";

    // The application loads page 3 into the list, then tells the totals.
    LoadRows(101, 150);
    EXPECT_EQ(Adapter->CurrentPage(), 3);
    Adapter->SetServerPagination(3, 50, 150, 3);
    EXPECT_EQ(Paginator->CurrentPage(), 3);
    EXPECT_EQ(Rows(), 50);
    EXPECT_EQ(ShownIDs().front(), 101);
    EXPECT_EQ(Adapter->ServerCurrentPage(), 3);
    // Records are counted from 0 here: page 3 at 50 rows covers 100 to 149, so 150 is the first
    // one outside.
    EXPECT_TRUE(Adapter->IsRecordInLoadedRange(120));
    EXPECT_FALSE(Adapter->IsRecordInLoadedRange(150));
}

// Rows made, deleted or brought by polling after a server page count in its total until the next
// page comes with the server's own.
TEST_F(VTAdapterPaging, ServerPaging_TheTotalFollowsRowsAddedAndRemovedAfterThePage)
{
    ShowFirstServerPage(150);
    EXPECT_EQ(Paginator->TotalRecords(), 150);

    AddRow(151, QStringLiteral("new"));
    EXPECT_EQ(Paginator->TotalRecords(), 151);
    // Delete takes the record number and not the ID, hence the lookup. The total runs 150 + 1 - 2
    // = 149.
    List.Delete(List.FindByField(QStringLiteral("ID"), TFieldValue(qint64(1)))->RecNo());
    List.Delete(List.FindByField(QStringLiteral("ID"), TFieldValue(qint64(2)))->RecNo());
    EXPECT_EQ(Paginator->TotalRecords(), 149);

    // The next page brings the server's total.
    LoadRows(101, 149);
    // The total told here replaces the running count, so the rows that LoadRows cleared and added
    // leave no trace in it.
    Adapter->SetServerPagination(3, 50, 149, 3);
    EXPECT_EQ(Paginator->TotalRecords(), 149);
    EXPECT_EQ(Adapter->TotalRecords(), 149);
}

// A filter over the page at hand hides rows without removing them from the server's page: the
// total stays the server's, and rows added or removed while it filters still count.
TEST_F(VTAdapterPaging, ServerPaging_AFilterOfThePageLeavesTheTotalAsItWas)
{
    AddRows(50);
    Bind();
    Adapter->SetUseServerPagination(true);
    Adapter->SetServerPageSize(50);
    Adapter->EnablePagination(50);
    Adapter->SetServerPagination(1, 50, 150, 3);

    Adapter->ApplyFilter(QStringLiteral("ID < 4"));
    EXPECT_EQ(Adapter->View()->TotalCount(), 3);
    EXPECT_EQ(Paginator->TotalRecords(), 150);
    AddRow(2000, QStringLiteral("new, hidden by the filter"));
    EXPECT_EQ(Paginator->TotalRecords(), 150);
    List.Delete(List.FindByField(QStringLiteral("ID"), TFieldValue(qint64(1)))->RecNo());
    EXPECT_EQ(Paginator->TotalRecords(), 149);

    Adapter->ApplyFilterMultiFTS({QStringLiteral("NAME")}, QStringLiteral("row 1"));
    EXPECT_EQ(Paginator->TotalRecords(), 149);
    Adapter->ClearSearch();
    // The page's 50 rows, one added and one deleted, make 50 again once the filter is gone.
    EXPECT_EQ(Adapter->View()->TotalCount(), 50);
    EXPECT_EQ(Paginator->TotalRecords(), 149);
    AddRow(2001, QStringLiteral("new"));
    EXPECT_EQ(Paginator->TotalRecords(), 150);
}

TEST_F(VTAdapterPaging, ServerPaging_AFailedLoadLeavesNoPendingPageForALaterChange)
{
    ShowFirstServerPage(150);
    // The handler does nothing, but it has to be there: it makes SetPage wait for the rows and so
    // leaves page 3 pending.
    Adapter->OnRequestServerPage = [](QObject *, int) {};
    Adapter->SetPage(3);

    // The load fails: the application tells the page it still holds.
    Adapter->SetServerPagination(1, 50, 150, 3);
    // This batch stands for a later change that is no page load. Were page 3 still pending, the
    // change would make it the current page.
    List.BeginBatchInsert();
    TkvtDataRecord *record = List.AddFast();
    record->LoadField(QStringLiteral("ID"), 51);
    record->LoadField(QStringLiteral("NAME"), QStringLiteral("row 51"));
    List.EndBatchInsert();
    EXPECT_EQ(Adapter->CurrentPage(), 1) << "page 3 was never loaded";
    EXPECT_EQ(Adapter->ServerCurrentPage(), 1);
}

TEST_F(VTAdapterPaging, ServerPageOfARecord_TakesAPageSizeOf150ForNone)
{
    // A size of 0 falls back to 150. Records count from 0, so record 149 gives 149 / 150 + 1 = 1
    // and record 150 is the first on page 2.
    Adapter->SetServerPageSize(0);
    EXPECT_EQ(Adapter->GetServerPageForRecord(149), 1);
    EXPECT_EQ(Adapter->ServerPageSize(), 150);
    EXPECT_EQ(Adapter->GetServerPageForRecord(150), 2);
}

} // namespace
