/*
 * Tests TkvtDataListView, an ordered list of RecNos over a TkvtDataList that can be filtered,
 * sorted and paged. The view keeps numbers and looks the records up when asked, so changes in the
 * table reach its order only through a new call. The order of calls matters: a filter or a sort
 * gives up the current page, and Rebuild replays the remembered filter and sort but not a post
 * filter. Most tests share a table of five orders and compare the visible order as a list of
 * RecNos or as joined names.
 */
#include "TovrinUtils/Components/kvtDataList/kvtDataList.View.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/Rtl/Rtl.Exceptions.h"

#include <gtest/gtest.h>

#include <QPointer>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// The values of a field in the view's visible order, "-" where the record is gone.
QStringList Visible(const TkvtDataListView &AView, const QString &AField = u"NAME"_s)
{
    QStringList result;
    for (const TkvtDataRecord *record : AView.ToArray())
        result.append(record ? record->GetStr(AField) : u"-"_s);
    return result;
}

// A record without a name adds an empty entry, so a leading or trailing comma in the expected
// texts marks the fifth record.
std::string S(const QStringList &AList) { return AList.join(u',').toStdString(); }

// Returns a marker when nothing was raised, which cannot equal an expected message. Exceptions of
// other types pass through and fail the test.
QString RaisedMessage(const std::function<void()> &AAction)
{
    try {
        AAction();
    } catch (const Rtl::Exception &e) {
        return e.Message();
    }
    return u"<nothing raised>"_s;
}

// Five orders: ID 1..5 with names and cities; RecNos equal the IDs.
class ViewTest : public ::testing::Test {
protected:
    ViewTest()
    {
        // QTY holds 3 twice to give the sorts a tie, and "Charlie" alone has a capital, to show
        // whether case is ignored.
        const QStringList names{u"ID"_s, u"NAME"_s, u"CITY"_s, u"QTY"_s};
        FTable.Add(names, {1, u"delta"_s, u"Тверь"_s, 5});
        FTable.Add(names, {2, u"alpha"_s, u"Омск"_s, 3});
        FTable.Add(names, {3, u"Charlie"_s, u"Тверь"_s, 3});
        FTable.Add(names, {4, u"bravo"_s, u"Тула"_s, 8});
        FTable.Add({u"ID"_s, u"CITY"_s, u"QTY"_s}, {5, u"Омск"_s, 1});   // no name
    }

    TkvtDataList FTable;
    // Declared after FTable, whose address it takes, so it is destroyed first.
    TkvtDataListView FView{&FTable};
};

TEST_F(ViewTest, StartsEmptyUntilFilled)
{
    // Creating a view reads nothing from the table; it has to be filled by a call.
    EXPECT_EQ(FView.Count(), 0);
    EXPECT_EQ(FView.TotalCount(), 0);
    EXPECT_EQ(FView.DataList(), &FTable);
    FView.InitAllRecords();
    EXPECT_EQ(FView.Count(), 5);
    EXPECT_EQ(FView.TotalCount(), 5);
    EXPECT_EQ(FView.ToRecNoArray(), (QList<qint32>{1, 2, 3, 4, 5}));
    EXPECT_FALSE(FView.FilterActive());
    EXPECT_EQ(FView.Records(1)->GetStr(u"NAME"_s), u"alpha"_s);
    EXPECT_EQ(FView.RecNos(4), 5);
    // An index outside the view gives null from GetRecord but raises in GetRecNo, which has no
    // spare value to return.
    EXPECT_EQ(FView.GetRecord(5), nullptr);
    EXPECT_EQ(FView.GetRecord(-1), nullptr);
    EXPECT_THROW(FView.GetRecNo(5), Rtl::EArgumentOutOfRangeException);
    FView.Clear();
    EXPECT_EQ(FView.Count(), 0);
}

TEST_F(ViewTest, FilterString_KeepsTableOrderAndReportsBadText)
{
    // Records 1 and 3 match by city and 4 by its quantity of 8; they come in table order, not
    // grouped by the condition they met.
    FView.ApplyFilter(u"city = 'Тверь' or qty > 7"_s);
    EXPECT_TRUE(FView.FilterActive());
    EXPECT_EQ(S(Visible(FView)), "delta,Charlie,bravo");
    FView.ApplyFilter(u"   "_s);
    EXPECT_FALSE(FView.FilterActive()) << "a blank text restricts nothing";
    EXPECT_EQ(FView.Count(), 5);
    // The bracket is never closed. The five records shown before are gone after the exception, so
    // a caller that catches it holds an empty view.
    EXPECT_THROW(FView.ApplyFilter(u"(city = 'x'"_s), Rtl::Exception);
    EXPECT_EQ(FView.TotalCount(), 0) << "left empty after a bad filter";
}

TEST_F(ViewTest, FilterConditions_AllOrAny)
{
    const QList<TFilterCondition> conditions{
        TFilterCondition::Create(u"CITY"_s, TFilterOperator::foEqual, TFieldValue(u"Тверь"_s)),
        TFilterCondition::Create(u"QTY"_s, TFilterOperator::foGreaterOrEqual, TFieldValue(5))};
    // The flag demands every condition: only record 1 is in Тверь with at least 5. With false one
    // match is enough, which adds 3 by city and 4 by quantity.
    FView.ApplyFilter(conditions, true);
    EXPECT_TRUE(FView.FilterActive());
    EXPECT_EQ(FView.ToRecNoArray(), (QList<qint32>{1}));
    FView.ApplyFilter(conditions, false);
    EXPECT_EQ(FView.ToRecNoArray(), (QList<qint32>{1, 3, 4}));
    // No conditions restrict nothing and also switch off the filter set before.
    FView.ApplyFilter(QList<TFilterCondition>{}, true);
    EXPECT_FALSE(FView.FilterActive());
    EXPECT_EQ(FView.Count(), 5);
}

TEST_F(ViewTest, MultiFieldSearch)
{
    // Finds "Омск" in records 2 and 5, so the search ignores case for Cyrillic too.
    FView.ApplyFilterMultiFTS({u"NAME"_s, u"CITY"_s}, u"ом"_s);
    EXPECT_TRUE(FView.FilterActive());
    QList<qint32> found = FView.ToRecNoArray();
    // The order of the hits is not part of the check.
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (QList<qint32>{2, 5}));
    FView.ApplyFilterMultiFTS({u"NAME"_s}, QString());
    EXPECT_FALSE(FView.FilterActive());
    EXPECT_EQ(FView.Count(), 5);
}

TEST_F(ViewTest, PostFilter_NarrowsTheCurrentOrderAndIsNotReplayed)
{
    FView.InitAllRecords();
    // Gives quantities 8, 5, 3, 3, 1. The post filter then removes the last one and leaves the
    // rest in this order.
    FView.SortByExpression(u"qty desc"_s);
    FView.ApplyPostFilter(u"qty >= 3"_s);
    ASSERT_EQ(FView.TotalCount(), 4);
    EXPECT_EQ(FView.ToRecNoArray().mid(0, 2), (QList<qint32>{4, 1}));
    // Records 2 and 3 both have quantity 3, so their order between themselves is left open.
    QList<qint32> tied = FView.ToRecNoArray().mid(2);
    std::sort(tied.begin(), tied.end());
    EXPECT_EQ(tied, (QList<qint32>{2, 3}));
    FView.ApplyPostFilter(u" "_s);
    EXPECT_EQ(FView.TotalCount(), 4) << "a blank post filter changes nothing";
    FView.Rebuild();
    EXPECT_EQ(FView.TotalCount(), 5);
    EXPECT_EQ(FView.GetRecNo(0), 4) << "the sort is replayed";
}

TEST_F(ViewTest, SortByExpression_DirectionsAndTies)
{
    FView.InitAllRecords();
    // The name decides only between equal quantities: "alpha" comes before "Charlie" at 3, and the
    // nameless record is last because its quantity is 1.
    FView.SortByExpression(u"qty desc, name"_s);
    EXPECT_EQ(S(Visible(FView)), "bravo,delta,alpha,Charlie,");
    FView.SortByExpression(u"name DESCENDING"_s);
    EXPECT_EQ(S(Visible(FView)), "delta,Charlie,bravo,alpha,") << "texts compare ignoring ASCII case; null last";
    FView.SortByExpression(u"name down"_s);
    EXPECT_EQ(S(Visible(FView)), ",alpha,bravo,Charlie,delta") << "an unknown direction sorts ascending";
}

TEST_F(ViewTest, SortByConditions_NullsFirstAscending)
{
    FView.InitAllRecords();
    FView.Sort({TSortCondition::Create(u"NAME"_s, TSortDirection::asdAscending)});
    EXPECT_EQ(S(Visible(FView)), ",alpha,bravo,Charlie,delta");
    // False means descending: quantity 8 is first and 1 last.
    FView.SortByField(u"qty"_s, false);
    EXPECT_EQ(FView.GetRecNo(0), 4);
    EXPECT_EQ(FView.GetRecNo(4), 5);
}

// Sorts each set of values by field and by expression; both routes must give the same order.
TEST(ViewSortTests, NumbersOfEveryMixSortAsCompareToOrdersThem)
{
    struct TCase {
        const char *Name;
        QList<TFieldValue> Values;
        bool Descending;
        QList<qint32> Expected;   // RecNos
    };
    const TFieldValue null;
    // Null sorts as the lowest value, so it leads when ascending and ends the list when
    // descending. The text "10" beside numbers is compared as a number: 2.5, 3, 10 gives RecNos 1,
    // 3, 2, where comparing texts would put it first. "A" and "a" tie and stay in table order.
    const std::vector<TCase> cases = {
        {"integers with a null", {5, null, -3, qint64(1) << 60, (qint64(1) << 60) + 1}, false, {2, 3, 1, 4, 5}},
        {"integers descending", {5, null, -3}, true, {1, 3, 2}},
        {"floats with a null", {2.5, null, -1.5, 2.25}, false, {2, 3, 4, 1}},
        {"floats descending", {2.5, null, -1.5}, true, {1, 3, 2}},
        {"integers and floats", {2.5, 10, null, 1}, false, {3, 4, 1, 2}},
        {"numbers and numeric text", {2.5, u"10"_s, 3}, false, {1, 3, 2}},
        {"texts", {u"b"_s, u"A"_s, null, u"a"_s}, false, {3, 2, 4, 1}},
    };
    for (const TCase &c : cases) {
        TkvtDataList table;
        for (const TFieldValue &value : c.Values) {
            TkvtDataRecord *record = table.Add();
            // Null is left unwritten, so the sort meets a record that lacks the field.
            if (!value.IsNull())
                record->SetField(u"V"_s, value);
        }
        TkvtDataListView view(&table);
        view.InitAllRecords();
        // The flag means ascending, hence the negation.
        view.SortByField(u"V"_s, !c.Descending);
        EXPECT_EQ(view.ToRecNoArray(), c.Expected) << c.Name;
        view.SortByExpression(c.Descending ? u"v desc"_s : u"v"_s);
        EXPECT_EQ(view.ToRecNoArray(), c.Expected) << c.Name << ", by expression";
    }
}

TEST_F(ViewTest, DeletedRecords_StayUntilTheViewIsToldAndSortsTreatThemApart)
{
    FView.InitAllRecords();
    // The view still holds RecNo 3; its third place now leads to no record and reads as null.
    FTable.Delete(3);
    EXPECT_EQ(FView.Count(), 5);
    EXPECT_EQ(FView.Records(2), nullptr);
    EXPECT_EQ(S(Visible(FView)), "delta,alpha,-,bravo,");
    FView.SortByExpression(u"name"_s);
    EXPECT_EQ(FView.GetRecNo(0), 3) << "a gone record stays, first";
    EXPECT_EQ(FView.TotalCount(), 5);
    // Unlike the expression sort above, this one removes the gone record. The rest follow by name:
    // the nameless 5, then alpha, bravo and delta.
    FView.Sort({TSortCondition::Create(u"NAME"_s, TSortDirection::asdAscending)});
    EXPECT_EQ(FView.TotalCount(), 4) << "Sort drops it";
    EXPECT_EQ(FView.ToRecNoArray(), (QList<qint32>{5, 2, 4, 1}));
}

TEST_F(ViewTest, Paging_PagesOfTheFilteredOrder)
{
    TkvtDataList table;
    for (int i = 1; i <= 120; ++i)
        table.Add({u"ID"_s}, {i});
    TkvtDataListView view(&table);
    // Page 3 of 50 starts at index 100, which is RecNo 101, and only 20 of the 120 records are
    // left for it.
    view.ApplyPage(3, 50);
    EXPECT_TRUE(view.PaginationApplied());
    EXPECT_EQ(view.TotalCount(), 120) << "a view never filled is filled first";
    ASSERT_EQ(view.Count(), 20);
    EXPECT_EQ(view.GetRecNo(0), 101);
    EXPECT_EQ(view.GetRecNo(19), 120);
    // A page past the end is simply empty, while page 0 is refused with an exception.
    view.ApplyPage(4, 50);
    EXPECT_EQ(view.Count(), 0);
    EXPECT_THROW(view.ApplyPage(0, 50), Rtl::EArgumentOutOfRangeException);

    view.ApplyPage(1, 50);
    view.SortByField(u"ID"_s, false);
    EXPECT_EQ(view.Count(), 0) << "a sort empties the page until it is applied again";
    EXPECT_TRUE(view.PaginationApplied());
    view.ApplyPage(1, 50);
    EXPECT_EQ(view.GetRecNo(0), 120);
    view.ClearPagination();
    EXPECT_EQ(view.Count(), 120);

    view.ApplyFilter(u"id > 100"_s);
    EXPECT_FALSE(view.PaginationApplied()) << "filters clear the page";
    // The filter leaves 101 to 120. Page 2 skips the first 15 of them and shows the remaining
    // five, from 116 on.
    view.ApplyPage(2, 15);
    EXPECT_EQ(view.ToRecNoArray(), (QList<qint32>{116, 117, 118, 119, 120}));
    EXPECT_EQ(view.GetPageRecNos(2, 15), view.ToRecNoArray());
    EXPECT_EQ(view.GetPage(2, 15).size(), 5u);
    view.ApplyFilter(u"id > 500"_s);
    view.ApplyPage(1, 10);
    EXPECT_EQ(view.TotalCount(), 0) << "an active filter that matched nothing is not refilled";
}

TEST(ViewPageInfoTests, PageNumberAndSizeAreBroughtIntoRange)
{
    struct TCase {
        const char *Name;
        int Records, Page, Size;
        TPageInfo Expected;   // number, size, total, pages, start, end
    };
    // 120 records in pages of 50 round up to 3 pages, and page 3 runs from (3 - 1) * 50 = 100 to
    // the last index, 119. Page 9 is brought back to 3, and zeros become 1. An empty view still
    // reports one page, with -1 for both indexes.
    const std::vector<TCase> cases = {
        {"first page", 120, 1, 50, {1, 50, 120, 3, 0, 49}},
        {"last page short", 120, 3, 50, {3, 50, 120, 3, 100, 119}},
        {"page past the end", 120, 9, 50, {3, 50, 120, 3, 100, 119}},
        {"page and size zero", 5, 0, 0, {1, 1, 5, 5, 0, 0}},
        {"empty view", 0, 2, 10, {1, 10, 0, 1, -1, -1}},
    };
    for (const TCase &c : cases) {
        TkvtDataList table;
        for (int i = 0; i < c.Records; ++i)
            table.Add();
        TkvtDataListView view(&table);
        view.InitAllRecords();
        const TPageInfo info = view.GetPageInfo(c.Page, c.Size);
        EXPECT_EQ(info.PageNumber, c.Expected.PageNumber) << c.Name;
        EXPECT_EQ(info.PageSize, c.Expected.PageSize) << c.Name;
        EXPECT_EQ(info.TotalRecords, c.Expected.TotalRecords) << c.Name;
        EXPECT_EQ(info.TotalPages, c.Expected.TotalPages) << c.Name;
        EXPECT_EQ(info.StartIndex, c.Expected.StartIndex) << c.Name;
        EXPECT_EQ(info.EndIndex, c.Expected.EndIndex) << c.Name;
    }
}

TEST_F(ViewTest, Rebuild_ReplaysTheRememberedFilterAndSort)
{
    // Spaces around the filter and the sort text do no harm.
    FView.ApplyFilterAndSort(u" city = 'Тверь' "_s, u" name desc "_s);
    EXPECT_EQ(S(Visible(FView)), "delta,Charlie");
    FTable.Add({u"ID"_s, u"NAME"_s, u"CITY"_s}, {6, u"echo"_s, u"Тверь"_s});
    EXPECT_EQ(FView.Count(), 2) << "the view follows the table only when told";
    FView.Rebuild();
    EXPECT_EQ(S(Visible(FView)), "echo,delta,Charlie");

    const QList<TSortCondition> byQty{TSortCondition::Create(u"QTY"_s, TSortDirection::asdAscending),
                                      TSortCondition::Create(u"ID"_s, TSortDirection::asdDescending)};
    // The record added above has no QTY and so does not meet "qty <= 5". Records 3 and 2 tie at 3
    // and are ordered by descending ID.
    FView.ApplyFilterAndSort(u"qty <= 5"_s, byQty);
    EXPECT_EQ(FView.ToRecNoArray(), (QList<qint32>{5, 3, 2, 1}));
    FView.ApplyFilterAndSort({TFilterCondition::Create(u"CITY"_s, TFilterOperator::foEqual, TFieldValue(u"Омск"_s))},
                             byQty, true);
    EXPECT_EQ(FView.ToRecNoArray(), (QList<qint32>{5, 2}));
    // Raises the quantity of record 5 from 1 to 9, so the replayed sort has to move it behind
    // record 2, which has 3.
    FTable.FindByRecNo(5)->SetField(u"QTY"_s, 9);
    FView.Rebuild();
    EXPECT_EQ(FView.ToRecNoArray(), (QList<qint32>{2, 5}));

    // A multi-field search is remembered like other filters: after Rebuild it also finds the new
    // "alphabet", which contains the searched text.
    FView.ApplyFilterMultiFTS({u"NAME"_s}, u"ALPHA"_s);
    FView.SortByField(u"ID"_s, true);
    FTable.Add({u"ID"_s, u"NAME"_s}, {7, u"alphabet"_s});
    FView.Rebuild();
    EXPECT_EQ(FView.ToRecNoArray(), (QList<qint32>{2, 7}));

    // Clear forgets the filter but not the sort.
    FView.Clear();
    FView.Rebuild();
    EXPECT_EQ(FView.TotalCount(), 7) << "after Clear every record, still sorted";
    EXPECT_EQ(FView.GetRecNo(6), 7);
}

TEST_F(ViewTest, SetSortedRecNos_TakenAsTheyAre)
{
    // No record 99 exists; the number is kept all the same and shows as a gap.
    FView.SetSortedRecNos({4, 99, 1});
    EXPECT_EQ(FView.Count(), 3);
    EXPECT_EQ(S(Visible(FView)), "bravo,-,delta");
    EXPECT_EQ(FView.ToAllRecNoArray(), (QList<qint32>{4, 99, 1}));
}

TEST(ViewOwnershipTests, WithoutATableOperationsRaiseAndAnOwnedTableIsFreed)
{
    TkvtDataListView empty;
    const std::string message = "TkvtDataListView: DataList is not assigned";
    EXPECT_EQ(RaisedMessage([&] { empty.InitAllRecords(); }).toStdString(), message);
    EXPECT_EQ(RaisedMessage([&] { empty.ApplyFilter(u"a = 1"_s); }).toStdString(), message);
    EXPECT_EQ(RaisedMessage([&] { empty.Sort({}); }).toStdString(), message);
    EXPECT_EQ(RaisedMessage([&] { empty.ApplyPage(1, 10); }).toStdString(), message);
    EXPECT_EQ(RaisedMessage([&] { empty.GetRecord(0); }).toStdString(), message);
    EXPECT_TRUE(empty.GetPage(1, 10).empty()) << "an empty page needs no table";
    // A blank post filter returns before a table is asked for; an exception here would fail the
    // test.
    empty.ApplyPostFilter(u" "_s);

    // QPointer turns null when its object is deleted, so the test can see whether the view freed
    // the table.
    QPointer<TkvtDataList> owned = new TkvtDataList;
    QPointer<TkvtDataList> shared = new TkvtDataList;
    {
        // The second argument hands over ownership: this table dies with its view, the other one
        // must survive and is deleted by the test.
        TkvtDataListView owner(owned, true);
        TkvtDataListView user(shared, false);
    }
    EXPECT_TRUE(owned.isNull());
    ASSERT_FALSE(shared.isNull());
    delete shared.data();
}

} // namespace
