/*
 * Checks field aggregates over a TkvtDataList: count, sum, average, minimum, maximum, first and
 * last, taken over the whole table, a filter, a chosen list of records or groups. CaseTable builds
 * a small table per case through Fill and compares values as text through S, so a result of the
 * right number but the wrong kind fails. The AggregateTest fixture holds six records that its
 * tests share, and their expected totals are worked out from those records, so changing one cell
 * there shifts many expectations.
 */
#include "TovrinUtils/Components/kvtDataList/kvtDataList.Aggregate.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "kvtDataList.TestSupport.h"

#include "Platform/Rtl/Rtl.DateTime.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

using namespace Qt::StringLiterals;
using kvtDataListTest::TClientFormatScope;

namespace {

using F = TAggregateFunction;

// The kind goes in front of the text so that equal numbers of different kinds stay apart: 3 gives
// "int:3" as an integer and "float:3" as a float.
std::string S(const TFieldValue &AValue)
{
    if (AValue.IsNull())
        return "<null>";
    // Indexed by the numeric value of the field type, so the names must stand in that order. Nulls
    // have returned above; their entry holds index 0 so that the rest line up.
    static const char *const kinds[] = {"null", "text", "int", "float", "bool", "date"};
    return std::string(kinds[int(AValue.FieldType())]) + ":" + AValue.AsString().toStdString();
}

// Returns a marker text when nothing is raised, so a missing error shows up as a readable
// mismatch. Exceptions outside Rtl::Exception pass through to the test runner.
QString RaisedMessage(const std::function<void()> &AAction)
{
    try {
        AAction();
    } catch (const Rtl::Exception &e) {
        return e.Message();
    }
    return u"<nothing raised>"_s;
}

// One column X holding the given cells, one record each (a null leaves the cell unset).
void Fill(TkvtDataList &ATable, const QList<TFieldValue> &AValues)
{
    for (const TFieldValue &value : AValues) {
        TkvtDataRecord *record = ATable.Add();
        // Count already includes the record just added, so N runs from 1. It also gives a record
        // whose X is null one cell of its own.
        record->SetField(u"N"_s, int(ATable.Count()));
        if (!value.IsNull())
            record->SetField(u"X"_s, value);
    }
}

struct TAggregateCase {
    const char *Name;
    QList<TFieldValue> Values;
    TAggregateFunction Func;
    TFieldValue Expected;   // compared by kind and text
    // Counts the values that entered the aggregate, not the records of the table: {1, null, 2,
    // null, 3} expects 3 out of five records.
    qint32 RecordCount;
};

TEST(AggregateTests, CaseTable)
{
    TClientFormatScope format(u'.');
    const TFieldValue null;
    const Rtl::TDateTime day = Rtl::EncodeDate(2024, 3, 5);
    // Text counts as a value but contributes zero, so the average of 10, 20 and "abc" is 30 / 3 =
    // 10. Texts compare without case, which makes "a" and "A" a tie that the earlier record wins.
    // Minimum and maximum keep the kind of the winning cell, while a sum is a float even over
    // integers.
    const std::vector<TAggregateCase> cases = {
        {"count skips nulls", {1, null, 2, null, 3}, F::afCount, TFieldValue(3), 3},
        {"count of nothing is 0", {null, null}, F::afCount, TFieldValue(0), 0},
        {"count counts every kind", {u"a"_s, true, TFieldValue(day)}, F::afCount, TFieldValue(3), 3},
        {"sum of integers is a float", {10, 20}, F::afSum, TFieldValue(30.0), 2},
        {"sum mixes integers and floats", {1, 2.5, null}, F::afSum, TFieldValue(3.5), 2},
        {"text counts but adds nothing", {10, 20, u"abc"_s}, F::afSum, TFieldValue(30.0), 3},
        {"numeric text adds nothing", {u"5"_s, 1}, F::afSum, TFieldValue(1.0), 2},
        {"sum of nothing is null", {null}, F::afSum, null, 0},
        {"average over every counted value", {10, 20, u"abc"_s}, F::afAvg, TFieldValue(10.0), 3},
        {"average of floats", {1.5, 2.5}, F::afAvg, TFieldValue(2.0), 2},
        {"average of nothing is null", {}, F::afAvg, null, 0},
        {"min of numbers", {5, 3.5, 9}, F::afMin, TFieldValue(3.5), 3},
        {"max of numbers", {5, 3.5, 9}, F::afMax, TFieldValue(9), 3},
        {"min skips nulls", {null, 7, null}, F::afMin, TFieldValue(7), 1},
        {"min of texts", {u"b"_s, u"A"_s, u"c"_s}, F::afMin, TFieldValue(u"A"_s), 3},
        {"min tie keeps the earlier", {u"b"_s, u"a"_s, u"A"_s}, F::afMin, TFieldValue(u"a"_s), 3},
        {"max tie keeps the earlier", {u"B"_s, u"b"_s}, F::afMax, TFieldValue(u"B"_s), 2},
        {"max of dates", {TFieldValue(day), TFieldValue(day + 1.5)}, F::afMax, TFieldValue(day + 1.5), 2},
        {"first skips nulls", {null, u"x"_s, u"y"_s}, F::afFirst, TFieldValue(u"x"_s), 2},
        {"last skips nulls", {u"x"_s, u"y"_s, null}, F::afLast, TFieldValue(u"y"_s), 2},
        {"first of nothing", {null}, F::afFirst, null, 0},
    };
    for (const TAggregateCase &c : cases) {
        TkvtDataList table;
        Fill(table, c.Values);
        // The column was written as X and is asked for as x, so each case also shows that field
        // names are matched without case.
        const TAggregateResult result = TkvtDataListAggregate(&table).Aggregate(u"x"_s, c.Func);
        EXPECT_EQ(S(result.Value), S(c.Expected)) << c.Name;
        EXPECT_EQ(result.RecordCount, c.RecordCount) << c.Name;
        EXPECT_EQ(result.Func, c.Func) << c.Name;
        // The result carries the name as the caller spelled it, not as the column is stored.
        EXPECT_EQ(result.FieldName, u"x"_s) << c.Name;
    }
}

// Orders of a print shop: amount, city and kind, and one record without an amount.
class AggregateTest : public ::testing::Test {
protected:
    // The amounts are 100, 250.5, 40, 9.5 and 1000, together 1400. Record 4 has an empty KIND,
    // while records 5 and 6 have none at all; record 5 also lacks AMOUNT and record 6 lacks CITY.
    // The tests of nulls and groups depend on these gaps.
    AggregateTest()
    {
        const QStringList names{u"ID"_s, u"CITY"_s, u"KIND"_s, u"AMOUNT"_s};
        FTable.Add(names, {1, u"Тверь"_s, u"a"_s, 100});
        FTable.Add(names, {2, u"Омск"_s, u"b"_s, 250.5});
        FTable.Add(names, {3, u"Тверь"_s, u"b"_s, 40});
        FTable.Add(names, {4, u"Омск"_s, u""_s, 9.5});
        FTable.Add({u"ID"_s, u"CITY"_s}, {5, u"Тверь"_s});
        FTable.Add({u"ID"_s, u"AMOUNT"_s}, {6, 1000});
    }

    // Floats are rendered with a decimal comma, hence "float:9,5" in the expectations below.
    TClientFormatScope FFormat{u','};
    TkvtDataList FTable;
    // Bound to the object that the accessor keeps for FTable, so it must be declared after FTable:
    // members are initialised in declaration order.
    TkvtDataListAggregate &FAgg = *GetDataListAggregate(&FTable);
};

TEST_F(AggregateTest, AccessorGivesOneObjectPerTable)
{
    EXPECT_EQ(&FAgg, GetDataListAggregate(&FTable));
    EXPECT_EQ(FAgg.DataList(), &FTable);
    TkvtDataList other;
    EXPECT_NE(GetDataListAggregate(&other), &FAgg);
}

TEST_F(AggregateTest, Where_FiltersTheRecordsFirst)
{
    EXPECT_EQ(FAgg.Count(), 6);
    EXPECT_EQ(FAgg.CountNonNull(u"AMOUNT"_s), 5);
    // Records 1, 3 and 5 match. The filter names the field in lower case, which finds CITY as
    // well.
    EXPECT_EQ(FAgg.CountWhere(u"city = 'Тверь'"_s), 3);
    EXPECT_EQ(FAgg.CountWhere(u"  "_s), 6) << "a blank filter is every record";
    EXPECT_DOUBLE_EQ(FAgg.Sum(u"amount"_s), 1400.0);
    EXPECT_DOUBLE_EQ(FAgg.SumWhere(u"AMOUNT"_s, u"city = 'Тверь' and amount > 50"_s), 100.0);
    // The matching amounts are 100, 40 and a null, so the divisor is 2 and not 3.
    EXPECT_DOUBLE_EQ(FAgg.AvgWhere(u"AMOUNT"_s, u"city = 'Тверь'"_s), 70.0) << "the null amount is not counted";
    EXPECT_EQ(S(FAgg.MinWhere(u"AMOUNT"_s, u"city = 'Омск'"_s)), "float:9,5");
    // Records 1 to 3 pass the filter; the 1000 of record 6 drops out because that record has no
    // KIND.
    EXPECT_EQ(S(FAgg.MaxWhere(u"AMOUNT"_s, u"kind in ('a', 'b')"_s)), "float:250,5");
    EXPECT_EQ(S(FAgg.Max(u"AMOUNT"_s)), "int:1000");
    EXPECT_EQ(S(FAgg.First(u"CITY"_s)), "text:Тверь");
    // Record 4 is the last one with a KIND, and its empty text is a value, unlike the missing
    // cells of records 5 and 6.
    EXPECT_EQ(S(FAgg.Last(u"KIND"_s)), "text:");
}

TEST_F(AggregateTest, NothingMatching_SumIsZeroAndTheAggregateNull)
{
    EXPECT_DOUBLE_EQ(FAgg.SumWhere(u"AMOUNT"_s, u"city = 'Пермь'"_s), 0.0);
    EXPECT_DOUBLE_EQ(FAgg.AvgWhere(u"AMOUNT"_s, u"city = 'Пермь'"_s), 0.0);
    // The shorthand methods above turn "nothing matched" into 0.0. The full result keeps it apart
    // from a sum that really is zero: its value is null and its record count 0.
    const TAggregateResult sum = FAgg.Aggregate(u"AMOUNT"_s, F::afSum, u"city = 'Пермь'"_s);
    EXPECT_TRUE(sum.Value.IsNull());
    EXPECT_EQ(sum.RecordCount, 0);
    EXPECT_EQ(sum.AsFloat(), 0.0);
    EXPECT_EQ(sum.AsInteger(), 0);
    EXPECT_TRUE(sum.AsString().isEmpty());
    EXPECT_TRUE(FAgg.Min(u"NO_SUCH_FIELD"_s).IsNull()) << "an unknown field is null everywhere";
    EXPECT_EQ(FAgg.CountNonNull(u"NO_SUCH_FIELD"_s), 0);
}

TEST_F(AggregateTest, BadFilterRaisesItsParseError)
{
    // An unclosed parenthesis, an unknown operator and a lone "and" must raise, rather than pass
    // as filters that match nothing.
    EXPECT_THROW(FAgg.SumWhere(u"AMOUNT"_s, u"(city = 'x'"_s), Rtl::Exception);
    EXPECT_THROW(FAgg.CountWhere(u"city => 1"_s), Rtl::Exception);
    EXPECT_THROW(FAgg.GroupBy(u"CITY"_s, {u"AMOUNT"_s}, {F::afSum}, u"and"_s), Rtl::Exception);
}

TEST_F(AggregateTest, OverChosenRecords)
{
    // The null pointer is passed over and not counted: (250.5 + 1000) / 2 = 625.25 over 2 records.
    const std::vector<TkvtDataRecord *> records{FTable.FindByRecNo(2), nullptr, FTable.FindByRecNo(6)};
    const TAggregateResult result = FAgg.Aggregate(u"amount"_s, F::afAvg, records);
    EXPECT_DOUBLE_EQ(result.AsFloat(), 625.25);
    EXPECT_EQ(result.RecordCount, 2);
    TkvtDataList other;
    other.Add({u"AMOUNT"_s}, {7});
    // The foreign record gives 7 and record 1 gives 100, so the sum is 107.
    const std::vector<TkvtDataRecord *> foreign{other.GetItem(0), FTable.FindByRecNo(1)};
    EXPECT_DOUBLE_EQ(FAgg.Aggregate(u"AMOUNT"_s, F::afSum, foreign).AsFloat(), 107.0)
        << "a record of another table is read by name";
}

TEST_F(AggregateTest, VirtualFieldsAreAggregatedLikeColumns)
{
    // Returning null where AMOUNT is missing keeps the count at 5; a zero would leave the sum at
    // 2800 but raise the count to 6.
    FTable.AddComputedField(u"DOUBLED"_s, [](const TkvtDataRecord *ARec) {
        return ARec->HasField(u"AMOUNT"_s) ? Rtl::TVariant(ARec->GetFloat(u"AMOUNT"_s) * 2) : Rtl::TVariant::Null();
    });
    EXPECT_DOUBLE_EQ(FAgg.Sum(u"doubled"_s), 2800.0);
    EXPECT_EQ(FAgg.CountNonNull(u"DOUBLED"_s), 5);
}

TEST_F(AggregateTest, Multiple_AndFieldStats)
{
    // Fields and functions pair up by position: the maximum of AMOUNT, then the count of CITY. The
    // filter drops a missing KIND as well as an empty one, which leaves records 1 to 3.
    const QList<TAggregateResult> results =
        FAgg.AggregateMultiple({u"AMOUNT"_s, u"CITY"_s}, {F::afMax, F::afCount}, u"kind != ''"_s);
    ASSERT_EQ(results.size(), 2);
    EXPECT_EQ(S(results[0].Value), "float:250,5");
    EXPECT_EQ(results[1].AsInteger(), 3);
    EXPECT_EQ((RaisedMessage([&] { FAgg.AggregateMultiple({u"A"_s, u"B"_s}, {F::afSum}); })),
              u"Field names and functions arrays must have same length"_s);

    const QList<TAggregateResult> stats = FAgg.GetFieldStats(u"AMOUNT"_s);
    ASSERT_EQ(stats.size(), 5);
    // The order of the statistics is fixed, so callers may pick them by index: position 2 is the
    // average, 1400 / 5 = 280.
    const QList<TAggregateFunction> order{F::afCount, F::afSum, F::afAvg, F::afMin, F::afMax};
    for (qsizetype i = 0; i < 5; ++i)
        EXPECT_EQ(stats[i].Func, order[i]) << i;
    EXPECT_EQ(stats[0].AsInteger(), 5);
    EXPECT_DOUBLE_EQ(stats[2].AsFloat(), 280.0);
    EXPECT_EQ(S(stats[3].Value), "float:9,5");
}

TEST_F(AggregateTest, GroupBy_NullAndEmptyTextAreOneGroup)
{
    QList<TGroupAggregateResult> groups =
        FAgg.GroupBy(u"KIND"_s, {u"AMOUNT"_s, u"ID"_s}, {F::afSum, F::afCount});
    ASSERT_EQ(groups.size(), 3);
    // Sorting by text makes the indexes below independent of the order in which groups are
    // returned: empty first, then "a", then "b".
    std::sort(groups.begin(), groups.end(), [](const TGroupAggregateResult &A, const TGroupAggregateResult &B) {
        return A.GroupValue.AsString() < B.GroupValue.AsString();
    });
    EXPECT_EQ(S(groups[0].GroupValue), "text:") << "the group's first record has the empty text";
    // Records 4, 5 and 6 share this group: 9.5, nothing and 1000.
    EXPECT_DOUBLE_EQ(groups[0].GetValue(u"amount"_s, F::afSum).AsFloat(), 1009.5);
    EXPECT_EQ(groups[0].GetResult(u"ID"_s, F::afCount).AsInteger(), 3);
    EXPECT_DOUBLE_EQ(groups[2].GetResult(u"AMOUNT"_s, F::afSum).AsFloat(), 290.5);

    // CITY was not among the aggregated fields. Asking for it gives a null result that carries the
    // requested name instead of raising.
    const TAggregateResult missing = groups[1].GetResult(u"CITY"_s, F::afMax);
    EXPECT_TRUE(missing.Value.IsNull());
    EXPECT_EQ(missing.RecordCount, 0);
    EXPECT_EQ(missing.FieldName, u"CITY"_s);

    // Records 1, 2 and 6 pass the filter, one for each city and one without a city, so the missing
    // city forms a group too.
    const QList<TGroupAggregateResult> filtered = FAgg.GroupBy(u"CITY"_s, {u"AMOUNT"_s}, {F::afMax}, u"amount > 50"_s);
    ASSERT_EQ(filtered.size(), 3);
    const QList<TGroupAggregateResult> single = FAgg.GroupBy(u"CITY"_s, u"AMOUNT"_s, F::afCount);
    ASSERT_EQ(single.size(), 3);
    EXPECT_THROW(FAgg.GroupBy(u"CITY"_s, QStringList{u"AMOUNT"_s}, QList<TAggregateFunction>{}), Rtl::Exception);
}

TEST_F(AggregateTest, GroupBy_ValuesWithEqualTextsShareAGroup)
{
    TkvtDataList table;
    table.Add({u"G"_s, u"V"_s}, {5, 1});
    // Groups are keyed by the text of the value: integer 5 and text "5" meet in one group with the
    // sum 1 + 2 = 3, while "5.0" is another text and stays apart.
    table.Add({u"G"_s, u"V"_s}, {u"5"_s, 2});
    table.Add({u"G"_s, u"V"_s}, {u"5.0"_s, 4});
    const QList<TGroupAggregateResult> groups = GetDataListAggregate(&table)->GroupBy(u"G"_s, u"V"_s, F::afSum);
    ASSERT_EQ(groups.size(), 2);
    const auto five = std::find_if(groups.begin(), groups.end(),
                                   [](const TGroupAggregateResult &g) { return g.GroupValue.AsString() == u"5"_s; });
    ASSERT_NE(five, groups.end());
    EXPECT_EQ(S(five->GroupValue), "int:5") << "the value of the group's first record";
    EXPECT_DOUBLE_EQ(five->GetValue(u"V"_s, F::afSum).AsFloat(), 3.0);
}

TEST_F(AggregateTest, DistinctValues_ByText)
{
    // Integer 5 and text "5" add one distinct value between them, which makes four with "a", "b"
    // and the empty one.
    FTable.Add({u"KIND"_s}, {5});
    FTable.Add({u"KIND"_s}, {u"5"_s});
    const QList<TFieldValue> kinds = FAgg.GetDistinctValues(u"KIND"_s);
    QStringList texts;
    for (const TFieldValue &value : kinds)
        texts.append(value.AsString());
    texts.sort();
    EXPECT_EQ(texts, (QStringList{u""_s, u"5"_s, u"a"_s, u"b"_s})) << "null and the empty text are one value";
    EXPECT_EQ(FAgg.GetDistinctCount(u"KIND"_s), 4);
    EXPECT_EQ(FAgg.GetDistinctCount(u"NO_SUCH_FIELD"_s), 1) << "every record reads null";
}

TEST(AggregateResultTests, FuncNames)
{
    const struct {
        TAggregateFunction Func;
        const char *Name;
    } names[] = {{F::afCount, "Count"}, {F::afSum, "Sum"},     {F::afAvg, "Avg"},  {F::afMin, "Min"},
                 {F::afMax, "Max"},     {F::afFirst, "First"}, {F::afLast, "Last"}};
    TAggregateResult result;
    for (const auto &n : names) {
        result.Func = n.Func;
        EXPECT_EQ(result.FuncName().toStdString(), n.Name);
    }
    // A value outside the enumerators must still give a name.
    result.Func = TAggregateFunction(200);
    EXPECT_EQ(result.FuncName(), u"Unknown"_s);
}

} // namespace
