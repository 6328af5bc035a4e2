/*
 * Covers the reading and combining operations of a table: matching conditions, finds and lookups,
 * filters, sorting, deleting a hierarchy, grouping, and copying columns between tables. Most tests
 * fill a small table, run one operation and compare the record numbers it yields, so results can
 * be checked by content and by order. Two ways of comparing values run through the tests and must
 * be kept apart. Equality and sorting fold only ASCII letters, while text searches and group keys
 * also fold Cyrillic. Nulls and missing cells are tried throughout, and several tests also check
 * change tracking, locks or notifications after the call.
 */
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/Rtl/Rtl.Exceptions.h"

#include "kvtDataList.TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <limits>
#include <utility>

using namespace Qt::StringLiterals;
using kvtDataListTest::RecNosOf;
using kvtDataListTest::Sorted;
using kvtDataListTest::RecNos;
using kvtDataListTest::TClientFormatScope;
using kvtDataListTest::TObserverProbe;

namespace {

using TCell = std::pair<const char *, TFieldValue>;

// A column left out of the list stays a missing cell of that record, which is how the tests obtain
// nulls.
void AddRow(TkvtDataList &ATable, std::initializer_list<TCell> ACells)
{
    TkvtDataRecord *record = ATable.Add();
    for (const auto &[name, value] : ACells)
        record->LoadField(QString::fromLatin1(name), value);
}

// Five products: ids, names in mixed case, a code that is text in one row, and a missing price.
class QueriesTest : public ::testing::Test {
protected:
    // Record numbers follow the order of insertion from 1, so they differ from the order of the
    // IDs: records 1 to 5 hold 10, 12, 11, 13 and 14. Expectations below are mostly given as
    // record numbers.
    QueriesTest()
    {
        AddRow(FTable, {{"ID", 10}, {"NAME", "ABC"}, {"CODE", 7}, {"PRICE", 2.5}});
        AddRow(FTable, {{"ID", 12}, {"NAME", "abd"}, {"CODE", "7"}, {"PRICE", 1.0}});
        AddRow(FTable, {{"ID", 11}, {"NAME", "Бумага"}, {"CODE", 8}});
        AddRow(FTable, {{"ID", 13}, {"NAME", "abc"}, {"CODE", 9}, {"PRICE", 2.5}});
        AddRow(FTable, {{"ID", 14}, {"NAME", ""}, {"CODE", 9}, {"PRICE", 0.5}});
        // Clears the changes made by filling the table, so that a later HasChanges reports only
        // what the test did.
        FTable.AcceptAllChanges();
    }

    // Declared before the table, so it is set up first and outlives it.
    TClientFormatScope FFormat{u','};
    TkvtDataList FTable;
};

// ---- MatchCondition ----

struct TMatchCase {
    const char *Name;
    TFieldValue Cell;   // null: the record lacks the cell
    TFilterCondition Condition;
    bool Expected;
};

TFilterCondition Cond(TFilterOperator AOperator, const TFieldValue &AValue)
{
    return TFilterCondition::Create(u"V"_s, AOperator, AValue);
}

TFilterCondition InList(std::initializer_list<TFieldValue> AValues, bool ANegated)
{
    return TFilterCondition::CreateIn(u"V"_s, QList<TFieldValue>(AValues), ANegated);
}

TEST(MatchCondition, ConditionTable)
{
    // The comma has to be in force for the case that matches 1.5 against "1,%"; text operators see
    // a number in its formatted form.
    TClientFormatScope format(u',');
    using enum TFilterOperator;
    // A null cell fails each operator below except foIsNull and equality with null, even the
    // negative ones: null <> 5 and null NOT IN (1, 2) are both false. The reverse is not
    // symmetric. 5 > null holds because null orders below values, yet null < 5 is false since the
    // null cell is turned down first.
    const TFieldValue null;
    // A number on either side makes the comparison numeric, so "12" equals 12; two texts compare
    // as text, so "10" < "9". Equality keeps Cyrillic case, but Contains, StartsWith, EndsWith and
    // Like ignore it where tried. An empty pattern matches for EndsWith and fails for Contains and
    // StartsWith; for Like it matches empty text.
    const TMatchCase cases[] = {
        {"IsNull_OfMissingCell", null, Cond(foIsNull, null), true},
        {"IsNull_OfEmptyText", "", Cond(foIsNull, null), false},
        {"IsNotNull_OfValue", 0, Cond(foIsNotNull, null), true},
        {"NullCell_EqualNull", null, Cond(foEqual, null), true},
        {"NullCell_EqualValue", null, Cond(foEqual, 5), false},
        {"NullCell_NotEqual", null, Cond(foNotEqual, 5), false},
        {"NullCell_NotIn", null, InList({1, 2}, true), false},
        {"NullCell_Contains", null, Cond(foContains, ""), false},
        {"NullCell_EndsWithEmpty", null, Cond(foEndsWith, ""), false},
        {"NullCell_LessThanValue", null, Cond(foLess, 5), false},
        {"Value_EqualNull", 5, Cond(foEqual, null), false},
        {"Value_GreaterThanNull", 5, Cond(foGreater, null), true},
        {"Value_NotEqualNull", "", Cond(foNotEqual, null), true},
        {"TextNumber_EqualInteger", "12", Cond(foEqual, 12), true},
        {"Text_EqualIgnoringAsciiCase", "ABC", Cond(foEqual, "abc"), true},
        {"Cyrillic_EqualIsCaseSensitive", "БУМАГА", Cond(foEqual, "бумага"), false},
        {"Integer_NotEqual", 4, Cond(foNotEqual, 5), true},
        {"Greater", 6, Cond(foGreater, 5), true},
        {"Greater_Equal", 5, Cond(foGreater, 5), false},
        {"GreaterOrEqual", 5, Cond(foGreaterOrEqual, 5), true},
        {"Less", 4.5, Cond(foLess, 5), true},
        {"LessOrEqual", 5.0, Cond(foLessOrEqual, 5), true},
        {"TextNumberAgainstText_ByText", "10", Cond(foLess, "9"), true},
        {"In_FindsEqualValue", "2", InList({1, 2}, false), true},
        {"In_SkipsNullElements", 3, InList({null, 4}, false), false},
        {"In_Empty", 3, InList({}, false), false},
        {"NotIn_NoneEqual", 3, InList({1, null}, true), true},
        {"NotIn_OneEqual", 1, InList({1, 2}, true), false},
        {"Contains_LowerCased", "ПРИВЕТ, Мир", Cond(foContains, "вет, м"), true},
        {"Contains_Empty", "abc", Cond(foContains, ""), false},
        {"Contains_NumberText", 12345, Cond(foContains, 234), true},
        {"StartsWith", "Abcdef", Cond(foStartsWith, "aBC"), true},
        {"StartsWith_NotAtStart", "xabc", Cond(foStartsWith, "abc"), false},
        {"StartsWith_Empty", "abc", Cond(foStartsWith, ""), false},
        {"EndsWith", "report.PDF", Cond(foEndsWith, ".pdf"), true},
        {"EndsWith_Empty", "abc", Cond(foEndsWith, ""), true},
        {"EndsWith_LongerThanText", "bc", Cond(foEndsWith, "abc"), false},
        {"Like_Percent", "abc", Cond(foLike, "AB%"), true},
        {"Like_PercentNotAtStart", "xab", Cond(foLike, "AB%"), false},
        {"Like_Underscore", "aXc", Cond(foLike, "a_c"), true},
        {"Like_UnderscoreNeedsOne", "ac", Cond(foLike, "a_c"), false},
        {"Like_EmptyMatchesEmpty", "", Cond(foLike, ""), true},
        {"Like_FloatWithCommaSeparator", 1.5, Cond(foLike, "1,%"), true},
    };
    TkvtDataList table;
    for (const TMatchCase &c : cases) {
        SCOPED_TRACE(c.Name);
        table.Clear();
        TkvtDataRecord *record = table.Add();
        // A null cell is left out instead of being stored as null. In the first case the table
        // does not even have the column V yet.
        if (!c.Cell.IsNull())
            record->LoadField(u"V"_s, c.Cell);
        EXPECT_EQ(table.MatchCondition(*record, c.Condition), c.Expected);
    }
}

// ---- Finds and lookups ----

TEST_F(QueriesTest, FindByField_ComparesByCompareTo)
{
    EXPECT_EQ(FTable.FindByField(u"ID"_s, u"12"_s)->RecNo(), 2) << "text that reads as a number";
    EXPECT_EQ(FTable.FindByField(u"name"_s, u"abc"_s)->RecNo(), 1) << "ASCII case folded, first in list order";
    EXPECT_EQ(FTable.FindByField(u"NAME"_s, u"бумага"_s), nullptr) << "Cyrillic compares case-sensitively";
    EXPECT_EQ(FTable.FindByField(u"PRICE"_s, 1), FTable.FindByRecNo(2)) << "integer against float";
    // Each record reads null for an unknown column and null equals null, so all five match and the
    // first is returned. In the next line only record 3 lacks a price.
    EXPECT_EQ(FTable.FindByField(u"NOSUCH"_s, TFieldValue())->RecNo(), 1) << "a missing cell reads null";
    EXPECT_EQ(FTable.FindByField(u"PRICE"_s, TFieldValue())->RecNo(), 3);
    EXPECT_EQ(FTable.FindByField(u"ID"_s, 99), nullptr);
    EXPECT_TRUE(FTable.Exists(u"ID"_s, qint64(14)));
    EXPECT_FALSE(FTable.Exists(u"ID"_s, 15));
    // The 7 of record 1 and the text "7" of record 2 both equal the integer 7. For the name,
    // records 1 and 4 differ only in ASCII case, while "abd" is left out.
    EXPECT_EQ(RecNosOf(FTable.FindAllByField(u"CODE"_s, 7)), (QList<qint32>{1, 2}));
    EXPECT_EQ(RecNosOf(FTable.FindAllByField(u"NAME"_s, u"ABC"_s)), (QList<qint32>{1, 4}));
    EXPECT_TRUE(FTable.FindAllByField(u"CODE"_s, 1).empty());
}

TEST_F(QueriesTest, Lookup_FirstMatchOrNulls)
{
    EXPECT_EQ(FTable.Lookup(u"ID"_s, 11, u"NAME"_s).AsString(), u"Бумага"_s);
    EXPECT_TRUE(FTable.Lookup(u"ID"_s, 99, u"NAME"_s).IsNull());
    // Values come back in the order of the requested names, and an unknown name keeps its place as
    // a null. Code 9 occurs in records 4 and 5; the first supplies the values 13 and 2.5.
    const QList<TFieldValue> values = FTable.Lookup(u"CODE"_s, 9, QStringList{u"ID"_s, u"price"_s, u"NONE"_s});
    ASSERT_EQ(values.size(), 3);
    EXPECT_EQ(values[0].AsInteger(), 13);
    EXPECT_EQ(values[1].AsFloat(), 2.5);
    EXPECT_TRUE(values[2].IsNull());
    // A failed lookup still gives one null per requested name, so callers can index the result
    // without checking its size.
    const QList<TFieldValue> none = FTable.Lookup(u"CODE"_s, 1, QStringList{u"ID"_s, u"NAME"_s});
    EXPECT_EQ(none.size(), 2);
    EXPECT_TRUE(std::all_of(none.begin(), none.end(), [](const TFieldValue &v) { return v.IsNull(); }));
}

TEST_F(QueriesTest, LookupFields_SplitsTheNameList)
{
    // Semicolons and commas both separate names, blanks around a name are trimmed and empty parts
    // dropped, so this text asks for exactly two columns. Separators alone ask for none, and the
    // result is empty although the record exists.
    const QList<TFieldValue> values = FTable.LookupFields(u"ID"_s, 10, u" NAME; CODE,,"_s);
    ASSERT_EQ(values.size(), 2);
    EXPECT_EQ(values[0].AsString(), u"ABC"_s);
    EXPECT_EQ(values[1].AsInteger(), 7);
    EXPECT_EQ(FTable.LookupFields(u"ID"_s, 99, u"NAME;CODE"_s).size(), 2);
    EXPECT_TRUE(FTable.LookupFields(u"ID"_s, 10, u" ;, "_s).isEmpty());
}

TEST_F(QueriesTest, LookupMultiKey_AllKeysMustMatch)
{
    // Records 1 and 4 both have this name and price, and the first wins. In the next line code 9
    // alone would pick record 4, so 14 shows that the price was compared too.
    EXPECT_EQ(FTable.LookupMultiKey({u"NAME"_s, u"PRICE"_s}, {u"abc"_s, 2.5}, u"ID"_s).AsInteger(), 10);
    EXPECT_EQ(FTable.LookupMultiKey({u"CODE"_s, u"PRICE"_s}, {9, 0.5}, u"ID"_s).AsInteger(), 14);
    // Code 8 exists only in record 3, which has no price, so one key matches and the other does
    // not.
    EXPECT_TRUE(FTable.LookupMultiKey({u"CODE"_s, u"PRICE"_s}, {8, 0.5}, u"ID"_s).IsNull());
    // An empty key list finds nothing, instead of matching the first record because no key
    // contradicts it.
    EXPECT_TRUE(FTable.LookupMultiKey({}, {}, u"ID"_s).IsNull());
    const QList<TFieldValue> two = FTable.LookupMultiKey({u"CODE"_s}, {8}, QStringList{u"ID"_s, u"NAME"_s});
    EXPECT_EQ(two[0].AsInteger(), 11);
    EXPECT_EQ(two[1].AsString(), u"Бумага"_s);
    try {
        FTable.LookupMultiKey({u"CODE"_s, u"ID"_s}, {8}, u"ID"_s);
        FAIL() << "lengths differ";
    } catch (const Rtl::Exception &e) {
        EXPECT_EQ(e.Message(), u"Number of field names must match number of values"_s);
    }
    EXPECT_EQ(FTable.Count(), 5) << "the lock was released";
    // Taking the write lock here would not go through cleanly if the failed lookup still held a
    // read lock.
    FTable.BeginWrite();
    FTable.EndWrite();
}

// ---- Filters ----

TEST_F(QueriesTest, FilterConditions_AllOrAny)
{
    using enum TFilterOperator;
    // The first condition holds for records 3, 4 and 5, the second for 1, 2, 4 and 5. Requiring
    // both leaves 4 and 5; requiring either gives all five.
    const QList<TFilterCondition> conditions = {TFilterCondition::Create(u"code"_s, foGreaterOrEqual, 8),
                                                TFilterCondition::Create(u"PRICE"_s, foIsNotNull, TFieldValue())};
    EXPECT_EQ(RecNosOf(FTable.Filter(conditions, true)), (QList<qint32>{4, 5}));
    EXPECT_EQ(RecNosOf(FTable.Filter(conditions, false)), (QList<qint32>{1, 2, 3, 4, 5}));
    const QList<TFilterCondition> none = {TFilterCondition::Create(u"CODE"_s, foEqual, 1),
                                          TFilterCondition::Create(u"NAME"_s, foStartsWith, u"БУМ"_s)};
    EXPECT_EQ(RecNosOf(FTable.Filter(none, false)), (QList<qint32>{3}));
    EXPECT_TRUE(FTable.Filter(none, true).empty());
    // No conditions means no filtering in both modes. In the "any" mode this has to be a case of
    // its own, since a search for one true condition among none would reject each record.
    EXPECT_EQ(FTable.Filter(QList<TFilterCondition>{}, true).size(), 5u);
    EXPECT_EQ(FTable.Filter(QList<TFilterCondition>{}, false).size(), 5u);
}

TEST_F(QueriesTest, FilterString_BlankGivesAllAndParseErrorsPassOn)
{
    EXPECT_EQ(RecNosOf(FTable.Filter(u"name like 'ab%' and price = 2.5"_s)), (QList<qint32>{1, 4}));
    // The quoted '7' is text, yet it equals the integer 7 of record 1 as well as the text of
    // record 2; id > 13 adds record 5.
    EXPECT_EQ(RecNosOf(FTable.Filter(u"code = '7' or id > 13"_s)), (QList<qint32>{1, 2, 5}));
    EXPECT_EQ(FTable.Filter(u"  \t"_s).size(), 5u);
    try {
        // The text has 9 characters and positions count from 1, so position 10 is just past the
        // end, where the closing parenthesis was expected.
        FTable.Filter(u"(code = 1"_s);
        FAIL() << "unclosed parenthesis";
    } catch (const Rtl::Exception &e) {
        EXPECT_EQ(e.Message(), u"Expected \")\" at position 10"_s);
    }
    EXPECT_FALSE(FTable.Lock().IsReadHeldByCurrentThread());
}

TEST_F(QueriesTest, FilterAndSort_SortsTheResultNotTheTable)
{
    const QList<TSortCondition> byPrice = {TSortCondition::Create(u"PRICE"_s, TSortDirection::asdDescending),
                                           TSortCondition::Create(u"ID"_s, TSortDirection::asdNone)};
    // Records 3, 4 and 5 pass the filter. Their prices are null, 2.5 and 0.5, so descending order
    // puts 4 first and the null last.
    EXPECT_EQ(RecNosOf(FTable.FilterAndSort(u"code >= 8"_s, byPrice)), (QList<qint32>{4, 5, 3}));
    EXPECT_EQ(RecNosOf(FTable.FilterAndSort(u"code >= 8"_s, u"name desc"_s)), (QList<qint32>{3, 4, 5}));
    EXPECT_EQ(RecNosOf(FTable.FilterAndSort(u"code >= 8"_s, u" , "_s)), (QList<qint32>{3, 4, 5}));
    using enum TFilterOperator;
    // Codes 7, "7" and 8 are below 9, which keeps records 1, 2 and 3 with the IDs 10, 12 and 11;
    // descending by ID that is 2, 3, 1.
    EXPECT_EQ(RecNosOf(FTable.FilterAndSort({TFilterCondition::Create(u"CODE"_s, foLess, 9)},
                                            {TSortCondition::Create(u"ID"_s, TSortDirection::asdDescending)}, true)),
              (QList<qint32>{2, 3, 1}));
    EXPECT_EQ(RecNos(FTable), (QList<qint32>{1, 2, 3, 4, 5}));
}

// ---- Sorting ----

TEST(ParseSortExpression, PartsAndDirections)
{
    struct TCase {
        const char *Text;
        QList<std::pair<QString, TSortDirection>> Expected;
    };
    using enum TSortDirection;
    // The direction word is read in any letter case and in its short or long form; an unknown word
    // such as "down" leaves the order ascending, and words after the direction are ignored. Tabs
    // separate like blanks, names keep their spelling, and empty parts yield no condition.
    const TCase cases[] = {
        {"name desc, date", {{u"name"_s, asdDescending}, {u"date"_s, asdAscending}}},
        {"name DESCENDING", {{u"name"_s, asdDescending}}},
        {"name down", {{u"name"_s, asdAscending}}},
        {"\tNAME\t\tDesc extra ,ID asc", {{u"NAME"_s, asdDescending}, {u"ID"_s, asdAscending}}},
        {", ,", {}},
        {"   ", {}},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Text);
        QList<std::pair<QString, TSortDirection>> actual;
        for (const TSortCondition &condition : TkvtDataList::ParseSortExpression(QString::fromUtf8(c.Text)))
            actual.append({condition.FieldName, condition.Direction});
        EXPECT_EQ(actual, c.Expected);
    }
}

TEST_F(QueriesTest, Sort_NullsFirstAscendingAndLastDescending)
{
    // The missing price of record 3 comes first, then 0.5, 1.0 and the two records at 2.5. Those
    // two are decided by ID descending, so record 4 (ID 13) precedes record 1 (ID 10).
    FTable.Sort(u"price, id desc"_s);
    EXPECT_EQ(RecNos(FTable), (QList<qint32>{3, 5, 2, 4, 1}));
    FTable.Sort(u"PRICE desc, ID"_s);
    EXPECT_EQ(RecNos(FTable), (QList<qint32>{1, 4, 2, 5, 3}));
    FTable.Sort(u" , "_s);
    EXPECT_EQ(RecNos(FTable), (QList<qint32>{1, 4, 2, 5, 3})) << "no condition: nothing happens";
    // An unknown column reads null in each record, so nothing tells the records apart. The check
    // asks only that none is lost, not for a particular order.
    FTable.Sort(QList<TSortCondition>{TSortCondition::Create(u"NOSUCH"_s, TSortDirection::asdDescending)});
    EXPECT_EQ(Sorted(RecNos(FTable)), (QList<qint32>{1, 2, 3, 4, 5}));
    EXPECT_FALSE(FTable.HasChanges()) << "sorting changes no record";
}

// A virtual field read by GetField first wins over a stored column of the same name, also for
// queries that resolve their columns once.
TEST(Sort, VirtualFieldShadowsTheColumnOfItsName)
{
    TkvtDataList table;
    for (int i = 1; i <= 3; ++i) {
        TkvtDataRecord *record = table.Add();
        record->LoadField(u"n"_s, TFieldValue(i));
        record->LoadField(u"rank"_s, TFieldValue(i));
    }
    // Index 0 is "n", the first column loaded. The stored ranks 1, 2, 3 would keep the order,
    // while the computed -1, -2, -3 reverse it, so the result shows which of the two was read.
    table.AddComputedField(u"rank"_s, [](const TkvtDataRecord *ARec) {
        return Rtl::TVariant(-ARec->GetFieldByIndex(0).AsInteger());
    });
    table.Sort(u"rank"_s);
    EXPECT_EQ(RecNos(table), (QList<qint32>{3, 2, 1}));
    EXPECT_EQ(table.FindByField(u"rank"_s, TFieldValue(-2)), table.FindByRecNo(2));
}

// CompareTo is not transitive across kinds (9 < "10" < "9" = 9); the sort must still end with
// every record in place.
TEST(Sort, IntransitiveValuesKeepEveryRecord)
{
    TkvtDataList table;
    for (int i = 0; i < 3000; ++i) {
        // 7919 and 3000 share no factor, so k takes each value from 0 to 2999 once in scattered
        // order. A third of the cells become numbers and the rest texts, which mixes the kinds
        // across the list.
        const int k = i * 7919 % 3000;
        table.Add()->LoadField(u"V"_s, k % 3 == 0 ? TFieldValue(k % 97) : TFieldValue(QString::number(k % 89)));
    }
    const QList<qint32> before = RecNos(table);
    table.Sort(u"v"_s);
    table.Sort(u"v desc"_s);
    EXPECT_EQ(Sorted(RecNos(table)), before);
}

// Large sorts of one-kind columns go by precomputed ordinals; the order must be exactly that of a
// stable sort comparing the cells with CompareTo.
TEST(Sort, LargeSortsGiveTheCompareToOrder)
{
    TkvtDataList table;
    // "abc" and "ABC" must tie, "б" and "Б" must not. The underscore lies between the upper-case
    // and lower-case ASCII letters, so its place depends on which way case is folded.
    const QString texts[] = {u"abc"_s, u"ABC"_s, u"Abd"_s, u"б"_s, u"Б"_s, u"_x"_s, u""_s, u"z"_s};
    // A fixed seed gives the same rows on each run, so a failure can be repeated. The shift drops
    // the low bits, which have short periods in this kind of generator.
    quint32 seed = 7;
    const auto next = [&](quint32 ABound) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % ABound;
    };
    for (int i = 0; i < 1200; ++i) {
        TkvtDataRecord *record = table.Add();
        // All cells of a row derive from this one number. With 1200 rows and only 1000 possible
        // values, some rows must be equal in each column, and those ties show whether list order
        // is preserved.
        const quint32 n = next(1000);
        if (n % 9 != 0)
            record->LoadField(u"T"_s, texts[n % 8]);
        if (n % 7 != 0)
            record->LoadField(u"I"_s, qint64(n % 13) - 6);
        // Negative and positive zero are different bit patterns but equal values, so ordinals
        // taken from the raw bits would wrongly separate them.
        record->LoadField(u"F"_s, n % 5 == 0 ? -0.0 : (n % 5 == 1 ? 0.0 : double(n % 11) / 4 - 1));
        record->LoadField(u"D"_s, Rtl::TDateTime(45000.0 + n % 17 * 0.25));
        record->LoadField(u"B"_s, n % 3 == 0);
        record->LoadField(u"M"_s, n % 2 ? TFieldValue(qint64(n % 10)) : TFieldValue(QString::number(n % 12)));
        // The smallest 64-bit integer stands beside missing cells, so nulls need a rank of their
        // own below it. Negating it overflows, which rules out sorting descending by changing the
        // sign.
        if (n % 6 == 0)
            record->LoadField(u"S"_s, std::numeric_limits<qint64>::min());
        else if (n % 6 == 1)
            record->LoadField(u"S"_s, qint64(n));
        // Long texts with shared openings, ASCII letters of either case, texts that are the start
        // of others, and equal texts in separate strings.
        const QString opening = n % 4 == 0 ? u"Печать на бумаге "_s : u"печать на Бумаге "_s;
        // For n = 4 this gives "Печать на бумаге яяяяabc4". The outer QString makes a separate
        // string for each cell, so equal texts have to be recognised by content and not by a
        // shared buffer.
        if (n % 11 != 0)
            record->LoadField(u"L"_s, QString(opening + QString(int(n % 5), u'я') + (n % 3 ? u"abc"_s : u"ABD_"_s) +
                                              QString::number(n % 40)));
    }
    const char *orders[] = {"T, I desc", "F desc, B", "D, T desc, I", "M, I", "S desc", "I, F, T", "L, I", "L desc"};
    for (const char *text : orders) {
        SCOPED_TRACE(text);
        const QList<TSortCondition> conditions = TkvtDataList::ParseSortExpression(QString::fromLatin1(text));
        // Starts from the table's current order, which is what the previous round's Sort left
        // behind, so ties are expected in that order and not by record number.
        std::vector<TkvtDataRecord *> expected = table.GetAll();
        std::stable_sort(expected.begin(), expected.end(), [&](TkvtDataRecord *A, TkvtDataRecord *B) {
            for (const TSortCondition &c : conditions) {
                const int order = A->GetField(c.FieldName).CompareTo(B->GetField(c.FieldName));
                // Descending order turns the comparison round instead of reversing the finished
                // list, so records with equal keys keep their order in both directions.
                if (order != 0)
                    return c.Direction == TSortDirection::asdDescending ? order > 0 : order < 0;
            }
            return false;
        });
        // B is set in each row, so the filter keeps them all. This has to run before Sort: both
        // results are compared with an order derived from the list as it stood when expected was
        // read.
        EXPECT_EQ(RecNosOf(table.FilterAndSort(u"B = true or B = false"_s, conditions)), RecNosOf(expected));
        table.Sort(conditions);
        EXPECT_EQ(RecNos(table), RecNosOf(expected));
    }
}

// ---- Hierarchies ----

class DeleteWithChildrenTest : public ::testing::Test {
protected:
    // RecNo 1 root (1), 2 A (2, parent 1), 3 B (3, parent 1), 4 A1 (4, parent 2), 5 other root (5).
    DeleteWithChildrenTest()
    {
        AddRow(FTable, {{"ID", 1}});
        AddRow(FTable, {{"ID", 2}, {"PARENT", 1}});
        AddRow(FTable, {{"ID", 3}, {"PARENT", 1}});
        AddRow(FTable, {{"ID", 4}, {"PARENT", 2}});
        AddRow(FTable, {{"ID", 5}});
        // Leaves the tracked operations empty, so that those read after a test come from its
        // deletions alone.
        FTable.AcceptAllChanges();
        FTable.SetOnRecordDeleting([this](TkvtDataList *, TkvtDataRecord *ARec) { Deleting.append(ARec->RecNo()); });
    }

    QList<qint32> TrackedDeletes() const
    {
        QList<qint32> result;
        for (const TChangeOperationInfo &op : FTable.GetChangeOperationsInOrder())
            if (op.Operation == TOperationType::sotDelete)
                result.append(op.RecNo);
        return result;
    }

    TkvtDataList FTable;
    QList<qint32> Deleting;
};

TEST_F(DeleteWithChildrenTest, DeletesDeepestFirstAndTheRootLast)
{
    FTable.DeleteWithChildren(u"id"_s, u"Parent"_s, 1);
    // Record 4 goes before its parent 2, and records 2 and 3 before the root, so no child is ever
    // left without its parent. The event and the change log must agree on the order.
    EXPECT_EQ(Deleting, (QList<qint32>{4, 2, 3, 1}));
    EXPECT_EQ(TrackedDeletes(), (QList<qint32>{4, 2, 3, 1}));
    EXPECT_EQ(RecNos(FTable), QList<qint32>{5});
}

TEST_F(DeleteWithChildrenTest, UnknownRootDeletesNothing)
{
    FTable.DeleteWithChildren(u"ID"_s, u"PARENT"_s, 42);
    EXPECT_TRUE(Deleting.isEmpty());
    EXPECT_EQ(FTable.Count(), 5);
}

TEST_F(DeleteWithChildrenTest, ParentCycleEndsAndEachRecordGoesOnce)
{
    // From root record 2 the walk reaches records 4 and 7, from 4 record 1, from 1 record 3, and
    // from 3 record 6. Record 1 also leads back to 2, and record 6 carries ID 2 again, so its
    // children 4 and 7 turn up a second time. Without remembering visited records the walk would
    // not end; record 5 is never reached.
    FTable.FindByRecNo(1)->LoadField(u"PARENT"_s, 4);   // 1 -> 2 -> 4 -> 1
    AddRow(FTable, {{"ID", 2}, {"PARENT", 3}});           // a second record with ID 2
    AddRow(FTable, {{"ID", 7}, {"PARENT", 2}});
    FTable.DeleteWithChildren(u"ID"_s, u"PARENT"_s, 2);
    EXPECT_EQ(Sorted(Deleting), (QList<qint32>{1, 2, 3, 4, 6, 7}));
    EXPECT_EQ(Deleting.last(), 2) << "the root goes last";
    EXPECT_EQ(RecNos(FTable), QList<qint32>{5});
}

// ---- Distinct values and groups ----

class GroupKeysTest : public ::testing::Test {
protected:
    // Keys: "" "" "a" "a" "5" "5" "бумага" "бумага" (case-insensitive).
    GroupKeysTest()
    {
        // This record has no K at all, yet it shares the empty key with the record after it, whose
        // K is empty text.
        FTable.Add();
        AddRow(FTable, {{"K", ""}});
        AddRow(FTable, {{"K", "A"}});
        AddRow(FTable, {{"K", "a"}});
        AddRow(FTable, {{"K", 5}});
        AddRow(FTable, {{"K", "5"}});
        AddRow(FTable, {{"K", "БУМАГА"}});
        AddRow(FTable, {{"K", "бумага"}});
    }

    TkvtDataList FTable;
};

TEST_F(GroupKeysTest, Distinct_OneFirstValuePerKey)
{
    QStringList texts;
    // Values are the first cells found, not the folded keys: null stands for the empty key, "A"
    // for "a". The texts are sorted before the comparison, so the order of the result is not part
    // of the check.
    for (const TFieldValue &value : FTable.Distinct(u"k"_s))
        texts.append(value.IsNull() ? u"<null>"_s : value.AsString());
    texts.sort();
    EXPECT_EQ(texts, (QStringList{u"5"_s, u"<null>"_s, u"A"_s, u"БУМАГА"_s}));
    EXPECT_EQ(FTable.Distinct(u"K"_s, true).size(), 6) << "A/a and the two Cyrillic spellings part";
    EXPECT_EQ(FTable.Distinct(u"NOSUCH"_s).size(), 1);
}

TEST_F(GroupKeysTest, DistinctRecords_FirstOfEachKeyInListOrder)
{
    EXPECT_EQ(RecNosOf(FTable.DistinctRecords(u"K"_s)), (QList<qint32>{1, 3, 5, 7}));
    // Case sensitivity adds records 4 and 8. Records 2 and 6 remain merged, because null with
    // empty text and 5 with "5" do not differ by letter case.
    EXPECT_EQ(RecNosOf(FTable.DistinctRecords(u"K"_s, true)), (QList<qint32>{1, 3, 4, 5, 7, 8}));
}

TEST_F(GroupKeysTest, GroupBy_KeysAndListOrder)
{
    // Sorting first makes the list order differ from the record numbers, so members that came back
    // by number instead of list position would be noticed.
    FTable.Sort(u"K desc"_s);
    const std::unique_ptr<TkvtRecordGroups> groups = FTable.GroupBy(u"K"_s);
    ASSERT_EQ(groups->size(), 4);
    const std::vector<TkvtDataRecord *> all = FTable.GetAll();
    for (auto it = groups->cbegin(); it != groups->cend(); ++it) {
        const std::vector<TkvtDataRecord *> &members = it.value();
        EXPECT_TRUE(std::is_sorted(members.begin(), members.end(), [&](TkvtDataRecord *A, TkvtDataRecord *B) {
            return std::find(all.begin(), all.end(), A) < std::find(all.begin(), all.end(), B);
        })) << "list order within " << it.key().toStdString();
    }
    EXPECT_EQ(Sorted(RecNosOf(groups->value(u""_s))), (QList<qint32>{1, 2}));
    EXPECT_EQ(Sorted(RecNosOf(groups->value(u"5"_s))), (QList<qint32>{5, 6}));
    // The key is the lower-cased text, Cyrillic included, so both spellings meet here although
    // FindByField would tell them apart.
    EXPECT_EQ(Sorted(RecNosOf(groups->value(u"бумага"_s))), (QList<qint32>{7, 8}));

    const std::unique_ptr<TkvtGroupCounts> counts = FTable.GroupByCount(u"K"_s, true);
    EXPECT_EQ(*counts, (TkvtGroupCounts{{u""_s, 2}, {u"A"_s, 1}, {u"a"_s, 1}, {u"5"_s, 2},
                                        {u"БУМАГА"_s, 1}, {u"бумага"_s, 1}}));
}

// Equal keys meet however their cells are held: texts too long to share a buffer, spellings of
// one text in several cases, a number and the text that spells it, nulls and missing cells.
TEST(GroupByCount, CountsEqualKeysHeldInSeparateCells)
{
    TkvtDataList table;
    const QString tail = u" — длинное название группы, которое не помещается в общий словарь колонки"_s;
    for (int i = 0; i < 5000; ++i) {
        TkvtDataRecord *r = table.Add();
        if (i % 5 == 4)
            continue;
        // Each case covers 1000 records, and the skipped ones leave another 1000 without a cell.
        // In case 2 the number 7 and the text "7" alternate. The long texts are concatenated anew
        // for each record, so equal keys do not share one string.
        switch (i % 5) {
        case 0: r->SetField(u"K"_s, QString(u"Группа"_s + tail)); break;
        case 1: r->SetField(u"K"_s, QString(u"ГРУППА"_s + tail)); break;
        case 2: r->SetField(u"K"_s, i % 2 == 0 ? TFieldValue(7) : TFieldValue(u"7"_s)); break;
        case 3: r->SetField(u"K"_s, TFieldValue()); break;
        }
    }
    const QString lowered = u"группа"_s + tail;
    // Both spellings fold into one key with 2000 records. The empty key also reaches 2000: 1000
    // stored nulls and 1000 missing cells. With case kept, only the first group splits.
    EXPECT_EQ(*table.GroupByCount(u"K"_s), (TkvtGroupCounts{{lowered, 2000}, {u"7"_s, 1000}, {u""_s, 2000}}));
    EXPECT_EQ(*table.GroupByCount(u"K"_s, true),
              (TkvtGroupCounts{{u"Группа"_s + tail, 1000}, {u"ГРУППА"_s + tail, 1000}, {u"7"_s, 1000}, {u""_s, 2000}}));
    EXPECT_EQ(*table.GroupByCount(u"NOSUCH"_s), (TkvtGroupCounts{{u""_s, 5000}}));
}

// ---- Combining tables ----

TEST(CopyAllFields, WritesEveryColumnOfTheSourceTable)
{
    TkvtDataList source;
    TkvtDataList target;
    AddRow(source, {{"A", 1}, {"B", "x"}});
    TkvtDataRecord *sparse = source.Add();
    sparse->LoadField(u"A"_s, 2);
    TkvtDataRecord *into = target.Add();
    into->LoadField(u"B"_s, u"old"_s);
    // Without this the target would still count as newly added, and the status below could not
    // show rsModified.
    target.AcceptAllChanges();
    QStringList changed;
    target.SetOnFieldChanged([&](TkvtDataList *, TkvtDataRecord *, const QString &AName, const Rtl::TVariant &,
                                 const Rtl::TVariant &) { changed.append(AName); });
    TkvtDataList::CopyAllFields(sparse, into);
    EXPECT_EQ(into->GetInt(u"A"_s), 2);
    EXPECT_TRUE(into->GetField(u"B"_s).IsNull()) << "the source's missing cell is written as null";
    // The event reports the names in lower case although the columns were loaded as "A" and "B",
    // and in the order of the source's columns.
    EXPECT_EQ(changed, (QStringList{u"a"_s, u"b"_s}));
    EXPECT_EQ(target.GetRecordStatus(into->RecNo()), TRecordStatus::rsModified);
    // A null on either side must simply return without raising an error.
    TkvtDataList::CopyAllFields(nullptr, into);
    TkvtDataList::CopyAllFields(sparse, nullptr);
}

TEST(MergeColumnsFrom, CopiesByKeyTextWithoutTracking)
{
    TkvtDataList target;
    TkvtDataList source;
    AddRow(target, {{"CODE", "ab"}, {"NAME", "kept"}});
    AddRow(target, {{"CODE", 5}});
    AddRow(target, {{"NAME", "no key"}});
    target.AcceptAllChanges();
    AddRow(source, {{"Code", "AB"}, {"NAME", "first"}, {"QTY", 1}});
    AddRow(source, {{"Code", "ab"}, {"NAME", "second"}, {"QTY", 2}});
    AddRow(source, {{"Code", "5"}, {"QTY", 3}});
    TObserverProbe probe;
    target.Observers().Subscribe(probe.Handler());
    // Keys are compared as folded text, so "AB" and "ab" in the source are one key and the later
    // row supplies the values. The third target record has no key and no source row has an empty
    // one, so it receives nothing.
    target.MergeColumnsFrom(&source, u"CODE"_s);
    EXPECT_EQ(target.GetItem(0)->GetStr(u"NAME"_s), u"second"_s) << "a later source key replaces an earlier one";
    EXPECT_EQ(target.GetItem(0)->GetInt(u"QTY"_s), 2);
    EXPECT_EQ(target.GetItem(0)->GetStr(u"CODE"_s), u"ab"_s) << "the key column is not copied";
    EXPECT_EQ(target.GetItem(1)->GetInt(u"QTY"_s), 3) << "5 and \"5\" share a key text";
    EXPECT_TRUE(target.GetItem(1)->GetField(u"NAME"_s).IsNull());
    EXPECT_TRUE(target.GetItem(2)->GetField(u"QTY"_s).IsNull());
    EXPECT_FALSE(target.HasChanges());
    // Several records changed, but observers hear of the merge once.
    EXPECT_EQ(probe.Calls, 1);
    // The probe is declared after the table and destroyed before it, so it is taken off the list
    // before the table could be left with a handler to a dead object.
    target.Observers().Unsubscribe(probe.Handler());
}

TEST(AppendColumnsFrom, FillsMissingCellsPositionByPosition)
{
    TkvtDataList target;
    TkvtDataList source;
    AddRow(target, {{"A", 1}});
    AddRow(target, {{"A", 2}, {"B", "own"}});
    AddRow(source, {{"A", 10}, {"B", "x"}, {"C", 1.5}});
    AddRow(source, {{"A", 20}, {"B", "y"}});
    target.AcceptAllChanges();
    // Records are paired by position and only cells the target lacks are filled: A keeps 1
    // although the source has 10, B is taken over in the first record and kept as "own" in the
    // second.
    target.AppendColumnsFrom(&source);
    EXPECT_EQ(target.GetItem(0)->GetInt(u"A"_s), 1);
    EXPECT_EQ(target.GetItem(0)->GetStr(u"B"_s), u"x"_s);
    EXPECT_EQ(target.GetItem(0)->GetFloat(u"C"_s), 1.5);
    EXPECT_EQ(target.GetItem(1)->GetStr(u"B"_s), u"own"_s);
    EXPECT_FALSE(target.HasChanges());

    // Makes the source one record longer, which has to be refused because the pairing by position
    // would no longer cover it. The message gives the target's count first.
    AddRow(source, {{"A", 30}});
    try {
        target.AppendColumnsFrom(&source);
        FAIL() << "counts differ";
    } catch (const Rtl::Exception &e) {
        EXPECT_EQ(e.Message(), u"Record count mismatch: 2 vs 3"_s);
    }
    EXPECT_EQ(target.GetItem(0)->GetInt(u"A"_s), 1);

    TkvtDataList empty;
    TObserverProbe probe;
    empty.Observers().Subscribe(probe.Handler());
    // An empty target is exempt from the count check: three source records raise no error, and
    // none is added.
    empty.AppendColumnsFrom(&source);
    EXPECT_EQ(empty.Count(), 0);
    EXPECT_EQ(probe.Calls, 1) << "the notification still comes";
    empty.Observers().Unsubscribe(probe.Handler());
}

} // namespace
