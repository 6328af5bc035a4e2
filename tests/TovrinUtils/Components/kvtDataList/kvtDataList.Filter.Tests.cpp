/*
 * Tests the way of a filter text from parsing to matching: TFilterExpression turns the text into a
 * tree of condition nodes, and Evaluate applies the tree to a record, reading cells by name or
 * through a binding made for one table. The selection tests run filters over six fixed records and
 * require both ways to agree. The parse tests look at a single condition node or at the exact
 * error message. The last tests call the parts below directly: the text matching of the nodes,
 * MatchLikePattern, and QuoteFilterValue, whose result must parse back to the same text.
 */
#include "TovrinUtils/Components/kvtDataList/kvtDataList.Filter.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/Rtl/Rtl.Exceptions.h"

#include "kvtDataList.TestSupport.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <stdexcept>
#include <typeinfo>
#include <utility>

using namespace Qt::StringLiterals;
using kvtDataListTest::TClientFormatScope;

namespace {

using TCell = std::pair<const char *, TFieldValue>;

// Six records whose cells cover texts, numbers in both kinds, text that reads as a number, and
// missing cells (null).
class FilterTest : public ::testing::Test {
protected:
    // Record 3 has no X and record 6 no NAME, while record 5 has an empty NAME, so tests can tell
    // null from empty text. X holds 5 once as text and once as a float. The expected ID lists
    // below rest on these cells, so changing one means going through those lists again.
    FilterTest()
    {
        AddRow({{"ID", 1}, {"A", 1}, {"B", 0}, {"C", 0}, {"NAME", "abc"}, {"X", 1}});
        AddRow({{"ID", 2}, {"A", 0}, {"B", 2}, {"C", 3}, {"NAME", "ab"}, {"X", 2}});
        AddRow({{"ID", 3}, {"A", 0}, {"B", 2}, {"C", 0}, {"NAME", "xab"}});
        AddRow({{"ID", 4}, {"A", 1}, {"B", 2}, {"C", 3}, {"NAME", "aXc"}, {"X", "5"}});
        AddRow({{"ID", 5}, {"A", 0}, {"B", 0}, {"C", 3}, {"NAME", ""}, {"X", 5.0}});
        AddRow({{"ID", 6}, {"A", 0}, {"B", 0}, {"C", 0}, {"X", 0}});
    }

    // Sets only the cells that are listed; a column left out reads as null for this record.
    void AddRow(std::initializer_list<TCell> ACells)
    {
        TkvtDataRecord *record = FTable.Add();
        for (const auto &[name, value] : ACells)
            record->SetField(QString::fromLatin1(name), value);
    }

    // The IDs matching, read by name and through a binding; both ways must agree.
    QList<qint64> Ids(const QString &AFilter) const
    {
        const TFilterExpression expression(AFilter);
        // Made after the fixture has added its rows, so the columns that exist by then can be
        // bound.
        const TFilterBinding binding = expression.Bind(FTable);
        QList<qint64> byName;
        QList<qint64> bound;
        for (const TkvtDataRecord *record : FTable.GetAll()) {
            if (expression.Evaluate(*record))
                byName.append(record->GetInt64(u"ID"_s));
            if (expression.Evaluate(*record, binding))
                bound.append(record->GetInt64(u"ID"_s));
        }
        // Has to be an EXPECT: the ASSERT macros return without a value and do not compile in a
        // function that returns a list.
        EXPECT_EQ(byName, bound) << AFilter.toStdString();
        return byName;
    }

    TClientFormatScope FFormat{u','};
    TkvtDataList FTable;
};

// Throws for a blank filter, whose root is null, and for conditions joined by "and" or "or", whose
// root is another kind of node. The returned reference points into the expression, so callers keep
// the expression in a named variable for as long as they use it.
const TConditionNode &OnlyCondition(const TFilterExpression &AExpression)
{
    const auto *node = dynamic_cast<const TConditionNode *>(AExpression.Root());
    if (!node)
        throw std::logic_error("the filter is not a single condition");
    return *node;
}

// One filter and the IDs it should select, in table order.
struct TSelectCase {
    const char *Name;
    QString Filter;
    QList<qint64> Ids;
};

// In the first case a = 1 gives records 1 and 4, and b = 2 and c = 3 gives 2 and 4, together 1, 2
// and 4; with parentheses c = 3 applies to both sides and record 1 drops out. Parsing ends at the
// first text that does not continue the expression, without an error: "a = 1) or b = 2" selects by
// a = 1 alone.
TEST_F(FilterTest, Evaluate_SelectsByGrammarAndOperators)
{
    // Text that reads as a number compares as one: x = 5 and x = '5' both select the text "5" of
    // record 4 and the float of record 5. Ordering of texts ignores case, so 'axc' comes after
    // 'AB'. A field name that is no column reads as null for all six records.
    const TSelectCase cases[] = {
        {"AndBindsTighterThanOr", u"a = 1 or b = 2 and c = 3"_s, {1, 2, 4}},
        {"ParenthesesRegroup", u"(a = 1 or b = 2) and c = 3"_s, {2, 4}},
        {"OrChainsToTheLeft", u"id = 1 or id = 3 or id = 5"_s, {1, 3, 5}},
        {"KeywordsInAnyCase", u"A = 1 AnD B = 2 OR id In (1)"_s, {1, 4}},
        {"BlanksOfEveryKind", u"\ta\n=\r1\n and\tb = 0"_s, {1}},
        {"NoBlanksNeeded", u"(a=1)and(b=0)"_s, {1}},
        {"DoubleEquals", u"b == 2"_s, {2, 3, 4}},
        {"BangEquals", u"b != 2"_s, {1, 5, 6}},
        {"AngleNotEqual", u"b <> 2"_s, {1, 5, 6}},
        {"Greater", u"id > 4"_s, {5, 6}},
        {"Less", u"id < 2"_s, {1}},
        {"GreaterOrEqual", u"id >= 5"_s, {5, 6}},
        {"LessOrEqual", u"id <= 2"_s, {1, 2}},
        {"Contains", u"name contains 'B'"_s, {1, 2, 3}},
        {"StartsWith", u"name startswith 'AB'"_s, {1, 2}},
        {"EndsWith", u"name endswith 'Ab'"_s, {2, 3}},
        {"LikePercent", u"name like 'AB%'"_s, {1, 2}},
        {"LikeUnderscore", u"name like 'a_c'"_s, {1, 4}},
        {"InWithTrailingComma", u"x in (1, 2,)"_s, {1, 2}},
        {"NotIn", u"x not in (1, 2)"_s, {4, 5, 6}},
        {"NumberMatchesTextAndFloat", u"x = 5"_s, {4, 5}},
        {"QuotedNumberMatchesTooBecauseItReadsAsOne", u"x = '5'"_s, {4, 5}},
        {"BareWordIsText", u"name = abc"_s, {1}},
        {"TextEqualityFoldsAsciiCase", u"name = 'AXC'"_s, {4}},
        {"FieldNamesFoldCase", u"NaMe = 'ab'"_s, {2}},
        {"TextGreaterFoldsCase", u"name > 'AB'"_s, {1, 3, 4}},
        {"TextNotEqualSkipsNull", u"name <> 'AB'"_s, {1, 3, 4, 5}},
        {"TextLessOrEqualTakesEmpty", u"name <= 'abc'"_s, {1, 2, 5}},
        {"QuotedNumberOrdersTextAndNumbers", u"x < '5'"_s, {1, 2, 6}},
        {"TextAfterTheExpressionIsIgnored", u"a = 1 garbage"_s, {1, 4}},
        {"SecondConditionWithoutConnectiveIsIgnored", u"a = 1 b = 2"_s, {1, 4}},
        {"SurplusParenthesisIsIgnored", u"a = 1) or b = 2"_s, {1, 4}},
        {"NonWordAfterConditionEndsIt", u"a = 1 # and b = 0"_s, {1, 4}},
        {"MissingFieldReadsAsNull", u"nowhere = null"_s, {1, 2, 3, 4, 5, 6}},
    };
    for (const TSelectCase &c : cases)
        EXPECT_EQ(Ids(c.Filter), c.Ids) << c.Name;
}

// Record 3 has no X and is selected only by x = null; it is missing from "x != 1" and from every
// "not in" list as well. Nulls within a list are passed over and neither select nor exclude. An
// empty pattern differs by operator: contains and startswith match nothing, endswith matches every
// text that is not null, and like matches only the empty text of record 5.
TEST_F(FilterTest, Evaluate_NullCellsMatchOnlyEqualityWithNull)
{
    const TSelectCase cases[] = {
        {"EqualsNull", u"x = null"_s, {3}},
        {"NullInAnyCase", u"x = NULL"_s, {3}},
        {"NotEqualsNull", u"x != null"_s, {1, 2, 4, 5, 6}},
        {"NotEqualToValue", u"x != 1"_s, {2, 4, 5, 6}},
        {"NotInList", u"x not in (1)"_s, {2, 4, 5, 6}},
        {"EmptyListNeverHolds", u"x in ()"_s, {}},
        {"NegatedEmptyListHoldsForNonNull", u"x not in ( )"_s, {1, 2, 4, 5, 6}},
        {"NullListValuesAreSkipped", u"x in (null)"_s, {}},
        {"NullListValuesDoNotExclude", u"x not in (null, 1)"_s, {2, 4, 5, 6}},
        {"NonNullIsGreaterThanNull", u"x > null"_s, {1, 2, 4, 5, 6}},
        {"LikeNeverMatchesNull", u"name like '%'"_s, {1, 2, 3, 4, 5}},
        {"EmptyLikeMatchesOnlyEmptyText", u"name like ''"_s, {5}},
        {"EmptyContainsMatchesNothing", u"name contains ''"_s, {}},
        {"EmptyStartsWithMatchesNothing", u"name startswith ''"_s, {}},
        {"EmptyEndsWithMatchesEveryNonNull", u"name endswith ''"_s, {1, 2, 3, 4, 5}},
    };
    for (const TSelectCase &c : cases)
        EXPECT_EQ(Ids(c.Filter), c.Ids) << c.Name;
}

// Blank text is no syntax error: it parses to a null root and then selects no record, not all of
// them.
TEST_F(FilterTest, Evaluate_BlankTextMatchesNothing)
{
    for (const QString &text : {QString(), u""_s, u"   "_s, u"\t\r\n"_s}) {
        const TFilterExpression expression(text);
        EXPECT_EQ(expression.Root(), nullptr);
        EXPECT_EQ(Ids(text), QList<qint64>{});
    }
}

// A boolean cell converts the text it is compared with, so both 'true' and yes match the true of
// record 1. Record 3 holds the text "yes", which equals the word yes but not the literal TRUE. The
// other three records have no PAID and never match.
TEST_F(FilterTest, Evaluate_BooleanLiteralsCompareAsBooleans)
{
    FTable.GetItem(0)->SetField(u"PAID"_s, true);
    FTable.GetItem(1)->SetField(u"PAID"_s, false);
    FTable.GetItem(2)->SetField(u"PAID"_s, u"yes"_s);
    EXPECT_EQ(Ids(u"paid = TRUE"_s), (QList<qint64>{1}));
    EXPECT_EQ(Ids(u"paid = False"_s), (QList<qint64>{2}));
    EXPECT_EQ(Ids(u"paid = 'true'"_s), (QList<qint64>{1})) << "a boolean cell converts the text";
    EXPECT_EQ(Ids(u"paid = yes"_s), (QList<qint64>{1, 3}));
    EXPECT_EQ(Ids(u"paid in (yes)"_s), (QList<qint64>{1, 3})) << "a list compares as equality does";
}

// A backslash takes the next character as it is, except that lower-case n, r and t give control
// characters; '\N\T' is therefore "NT". Doubling the quote is no escape: 'it''s' ends after "it"
// and the rest is ignored as trailing text. The raw literals leave the backslashes to the filter
// parser instead of the C++ compiler.
TEST(FilterParse, StringLiteralsTakeEscapes)
{
    const struct {
        const char *Name;
        QString Filter;
        QString Value;
    } cases[] = {
        {"EscapedDelimiter", uR"(t = 'it\'s')"_s, u"it's"_s},
        {"UnknownEscapeIsTheCharacter", uR"(t = 'a\qb')"_s, u"aqb"_s},
        {"DoubledDelimiterEndsTheString", u"t = 'it''s'"_s, u"it"_s},
        {"ControlEscapes", uR"(t = '\n\r\t')"_s, u"\n\r\t"_s},
        {"ControlEscapesAreLowerCaseOnly", uR"(t = '\N\T')"_s, u"NT"_s},
        {"EscapedBackslash", uR"(t = 'a\\b')"_s, uR"(a\b)"_s},
        {"DoubleQuotes", uR"(t = "it's \"so\"")"_s, uR"(it's "so")"_s},
        {"RawLineBreakIsKept", u"t = 'a\nb'"_s, u"a\nb"_s},
        {"EmptyString", u"t = ''"_s, u""_s},
    };
    for (const auto &c : cases) {
        const TFilterExpression expression(c.Filter);
        const TFieldValue &value = OnlyCondition(expression).Condition().Value;
        EXPECT_EQ(value.FieldType(), TThSafeFieldType::tftString) << c.Name;
        EXPECT_EQ(value.StringValue(), c.Value) << c.Name;
    }
}

// Operators made of two signs must be read whole, or "f >= 1" would become a "greater" with a
// stray "=". The text operators take an unquoted number as their value too.
TEST(FilterParse, OperatorsMapToConditions)
{
    using enum TFilterOperator;
    const struct {
        QString Filter;
        TFilterOperator Operator;
    } cases[] = {
        {u"f = 1"_s, foEqual},        {u"f == 1"_s, foEqual},          {u"f != 1"_s, foNotEqual},
        {u"f <> 1"_s, foNotEqual},    {u"f > 1"_s, foGreater},         {u"f < 1"_s, foLess},
        {u"f >= 1"_s, foGreaterOrEqual}, {u"f <= 1"_s, foLessOrEqual}, {u"f contains 1"_s, foContains},
        {u"f STARTSWITH 1"_s, foStartsWith}, {u"f EndsWith 1"_s, foEndsWith}, {u"f like 1"_s, foLike},
        {u"f in (1)"_s, foIn},        {u"f NOT IN (1)"_s, foNotIn},
    };
    for (const auto &c : cases) {
        const TFilterExpression expression(c.Filter);
        EXPECT_EQ(OnlyCondition(expression).Condition().Operator, c.Operator) << c.Filter.toStdString();
    }
}

TEST(FilterParse, KeywordsFoldAsciiLettersOnly)
{
    // U+212A KELVIN SIGN lower-cases to "k" in Unicode, but a keyword is no keyword with it.
    EXPECT_THROW(TFilterExpression(u"f li\u212Ae 'a'"_s), Rtl::Exception);
    const TFilterExpression bareWord(u"f = nu\u212All"_s);
    EXPECT_EQ(OnlyCondition(bareWord).Condition().Value.FieldType(), TThSafeFieldType::tftString);
}

// List items follow the rules for single values: a decimal point makes a float, a bare word is a
// text, and blanks around items do not matter. The null stays in the list at this stage and is
// passed over only when a record is evaluated.
TEST(FilterParse, ListValuesKeepTheirKinds)
{
    const TFilterExpression expression(u"f in ( 'a' , 2, 2.5, true, null, word )"_s);
    const QList<TFieldValue> &values = OnlyCondition(expression).Condition().InValues;
    ASSERT_EQ(values.size(), 6);
    EXPECT_EQ(values[0].StringValue(), u"a"_s);
    EXPECT_EQ(values[1].IntValue(), 2);
    EXPECT_EQ(values[2].FloatValue(), 2.5);
    EXPECT_TRUE(values[3].BoolValue());
    EXPECT_TRUE(values[4].IsNull());
    EXPECT_EQ(values[5].StringValue(), u"word"_s);
}

// One level of recursion per term, in the parser or in the evaluation, could exhaust the stack at
// this length. The first record holds 99999, which only the last term matches, and the second
// holds 100000, which no term matches, so both walk the whole chain.
TEST(FilterParse, LongChainsNeedNoNesting)
{
    constexpr int kTerms = 100'000;
    QString text = u"x = 0"_s;
    for (int i = 1; i < kTerms; ++i)
        text += u" or x = "_s + QString::number(i);
    TkvtDataList table;
    table.Add()->SetField(u"X"_s, kTerms - 1);
    table.Add()->SetField(u"X"_s, kTerms);
    const TFilterExpression expression(text);
    EXPECT_TRUE(expression.Evaluate(*table.GetItem(0)));
    EXPECT_FALSE(expression.Evaluate(*table.GetItem(1)));

    // Every term is true for the first record, so the "and" chain cannot stop early either.
    const TFilterExpression allOf(u"x > 0"_s + u" and x > 0"_s.repeated(kTerms - 1));
    EXPECT_TRUE(allOf.Evaluate(*table.GetItem(0)));
}

// Each number case runs under both decimal separators: literals always use ".", while the text of
// a float cell follows the process-wide separator.
class FilterNumberTest : public ::testing::TestWithParam<char16_t> {
protected:
    TClientFormatScope FFormat{QChar(GetParam())};
};

// The decimal point decides the type: "2." is the float 2.0 with no digit after the point, and a
// signed number without a point stays an integer. 9223372036854775807 is the largest 64-bit
// integer and must not turn into a float, which could not hold it exactly.
TEST_P(FilterNumberTest, LiteralsUseThePointWhateverTheSettings)
{
    const struct {
        QString Filter;
        TFieldValue Value;
    } cases[] = {
        {u"f = 1.5"_s, TFieldValue(1.5)},
        {u"f = -3"_s, TFieldValue(qint64(-3))},
        {u"f = +7"_s, TFieldValue(qint64(7))},
        {u"f = 2."_s, TFieldValue(2.0)},
        {u"f = -0.25"_s, TFieldValue(-0.25)},
        {u"f = 9223372036854775807"_s, TFieldValue(qint64(9223372036854775807))},
        {u"f = 1,5"_s, TFieldValue(qint64(1))},   // the comma ends the number; the rest is ignored
    };
    for (const auto &c : cases) {
        const TFilterExpression expression(c.Filter);
        const TFieldValue &value = OnlyCondition(expression).Condition().Value;
        EXPECT_EQ(value.FieldType(), c.Value.FieldType()) << c.Filter.toStdString();
        EXPECT_EQ(value.CompareTo(c.Value), 0) << c.Filter.toStdString();
    }
}

// Comparing numbers does not depend on the separator. The text operators see the float as "2,5" or
// "2.5", so ',5' is found only under the comma, while '2_5' fits both because "_" stands for any
// one character.
TEST_P(FilterNumberTest, CellsCompareByValueAndTextOperatorsSeeTheirText)
{
    TkvtDataList table;
    TkvtDataRecord *record = table.Add();
    record->SetField(u"AMOUNT"_s, 2.5);
    record->SetField(u"CODE"_s, u"2.5"_s);
    const bool comma = GetParam() == u',';
    const struct {
        QString Filter;
        bool Matches;
    } cases[] = {
        {u"amount = 2.5"_s, true},
        {u"amount > 2.4 and amount < 2.6"_s, true},
        {u"code = 2.5"_s, true},   // the text reads as a number with "." only
        {u"amount contains ',5'"_s, comma},
        {u"amount contains '.5'"_s, !comma},
        {u"amount like '2_5'"_s, true},
    };
    for (const auto &c : cases) {
        const TFilterExpression expression(c.Filter);
        EXPECT_EQ(expression.Evaluate(*record), c.Matches) << c.Filter.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(BothSeparators, FilterNumberTest, ::testing::Values(u',', u'.'),
                         [](const auto &AInfo) { return AInfo.param == u',' ? "Comma" : "Point"; });

// Message must match to the letter. Conversion marks the cases where the text has the form of a
// number but the conversion rejects it with an error class of its own.
struct TMalformedCase {
    const char *Name;
    QString Filter;
    QString Message;
    bool Conversion = false;   // the number conversion's own error
};

// Positions count from 1 and include leading blanks: in "  'a' = 1" the quote is at 3. A missing
// ")" is reported one past the end, position 7 for the six characters of "(a = 1". Whatever goes
// wrong inside a list is reported at the operator word, so the "x in" cases give 3 wherever the
// fault lies. A run of operator signs is taken as one, which makes "===" unknown instead of "=="
// and a rest.
TEST(FilterParse, MalformedTextsReportWhatAndWhere)
{
    const TMalformedCase cases[] = {
        {"EndsAfterField", u"a"_s, u"Unexpected end of expression"_s},
        {"EndsAfterOperator", u"a = "_s, u"Unexpected end of expression"_s},
        {"EndsAfterConnective", u"a = 1 and"_s, u"Unexpected end of expression"_s},
        {"EndsAfterTextOperator", u"a contains"_s, u"Unexpected end of expression"_s},
        {"EndsInsideParentheses", u"(  "_s, u"Unexpected end of expression"_s},
        {"FieldStartsWithDigit", u"5 = 1"_s, u"Expected identifier at position 1"_s},
        {"FieldIsQuoted", u"  'a' = 1"_s, u"Expected identifier at position 3"_s},
        {"ValueIsParenthesis", u"a = )"_s, u"Expected identifier at position 5"_s},
        {"DottedFieldName", u"a.b = 1"_s, u"Expected identifier at position 2"_s},
        {"TextOperatorWithBadValue", u"a like )"_s, u"Expected identifier at position 8"_s},
        {"ArrowIsNoOperator", u"a => 1"_s, u"Unknown operator: =>"_s},
        {"LoneBang", u"a ! 1"_s, u"Unknown operator: !"_s},
        {"LoneTilde", u"a ~ 1"_s, u"Unknown operator: ~"_s},
        {"TripleEquals", u"a === 1"_s, u"Unknown operator: ==="_s},
        {"NotBeforeLike", u"x not like 'a'"_s, u"Unknown operator at position 3"_s},
        {"UnknownWord", u"  x  bogus 1"_s, u"Unknown operator at position 6"_s},
        {"NotAtEnd", u"x not"_s, u"Unknown operator at position 3"_s},
        {"InWithoutList", u"x in 5"_s, u"Unknown operator at position 3"_s},
        {"ListNotClosed", u"x in (1"_s, u"Unknown operator at position 3"_s},
        {"ListWithoutComma", u"x in (1 2)"_s, u"Unknown operator at position 3"_s},
        {"ListWithEmptyItem", u"x in (1,,2)"_s, u"Unknown operator at position 3"_s},
        {"ListWithUnterminatedString", u"x not in ('a)"_s, u"Unknown operator at position 3"_s},
        {"ListWithLoneSign", u"x in (-)"_s, u"Unknown operator at position 3"_s},
        {"UnterminatedString", u"a = 'abc"_s, u"Unterminated string"_s},
        {"EscapedClosingQuote", uR"(a = 'abc\')"_s, u"Unterminated string"_s},
        {"BackslashLast", uR"(a = 'abc\)"_s, u"Unterminated string"_s},
        {"OtherQuoteDoesNotClose", u"a = \"abc'"_s, u"Unterminated string"_s},
        {"ParenthesisNotClosed", u"(a = 1"_s, u"Expected \")\" at position 7"_s},
        {"SecondConditionInsideParentheses", u"(a = 1 b = 2)"_s, u"Expected \")\" at position 8"_s},
        {"InnerParenthesisNotClosed", u"((a = 1) "_s, u"Expected \")\" at position 10"_s},
        {"LoneSign", u"a = -"_s, u"'-' is not a valid integer value"_s, true},
        {"IntegerBeyond64Bits", u"a = 9223372036854775808"_s, u"'9223372036854775808' is not a valid integer value"_s,
         true},
        {"SignAndPointOnly", u"a = +."_s, u"'+.' is not a valid floating point value"_s, true},
    };
    for (const TMalformedCase &c : cases) {
        try {
            TFilterExpression expression(c.Filter);
            // ADD_FAILURE, unlike FAIL, does not leave the function, so the remaining cases still
            // run.
            ADD_FAILURE() << c.Name << ": parsed";
        } catch (const Rtl::Exception &e) {
            EXPECT_EQ(e.Message(), c.Message) << c.Name;
            // The conversion error is derived from Rtl::Exception and arrives in the same handler;
            // the cast tells the two apart.
            EXPECT_EQ(dynamic_cast<const Rtl::EConvertError *>(&e) != nullptr, c.Conversion) << c.Name;
        }
    }
}

// Guards the exact limit from both sides: kMaxFilterNesting parentheses still parse and evaluate,
// one more raises an error.
TEST(FilterParse, NestingAtTheLimitParsesAndOneDeeperFails)
{
    const auto nested = [](int ADepth) {
        return QString(ADepth, u'(') + u"a = 1"_s + QString(ADepth, u')');
    };
    TkvtDataList table;
    table.Add()->SetField(u"A"_s, 1);
    const TFilterExpression atLimit(nested(kMaxFilterNesting));
    EXPECT_TRUE(atLimit.Evaluate(*table.GetItem(0)));

    try {
        TFilterExpression tooDeep(u"  "_s + nested(kMaxFilterNesting + 1));
        ADD_FAILURE() << "parsed";
    } catch (const Rtl::Exception &e) {
        // The offending parenthesis is number kMaxFilterNesting + 1, and the two leading blanks
        // move it to position kMaxFilterNesting + 3.
        EXPECT_EQ(e.Message(), u"Expression nested too deeply at position %1"_s.arg(kMaxFilterNesting + 3));
    }

    // Right-leaning groups: each "(" opens one level.
    QString rightDeep = u"a = 0"_s;
    for (int i = 0; i < kMaxFilterNesting; ++i)
        rightDeep = u"a = 2 or ("_s + rightDeep + u")"_s;
    // A is 1, while every condition asks for 2 or, innermost, for 0, so the evaluation has to go
    // down through all levels before it answers false.
    EXPECT_FALSE(TFilterExpression(rightDeep).Evaluate(*table.GetItem(0)));
    // Fails although a = 1 is true for the record: the whole text is parsed before anything is
    // evaluated, so the level too many is always noticed.
    EXPECT_THROW(TFilterExpression(u"a = 1 or ("_s + rightDeep + u")"_s), Rtl::Exception);
}

// The filter spells its names differently from the columns, and both spellings have to reach the
// same cells. The first evaluation is false because "late" is still null. The binding is made once
// and serves a column and a record that are added to the table later.
TEST(FilterBinding, ReadsColumnsOfItsTableAndOtherNamesByName)
{
    TkvtDataList table;
    TkvtDataRecord *first = table.Add();
    first->SetField(u"Name"_s, u"Иван"_s);
    const TFilterExpression expression(u"NAME = 'Иван' and late = 1 or name = 'Пётр' and LATE = 2"_s);
    const TFilterBinding binding = expression.Bind(table);
    EXPECT_EQ(binding.Table(), &table);
    EXPECT_FALSE(expression.Evaluate(*first, binding));

    // "late" was no column when the binding was made: it is read by name and found now.
    first->SetField(u"LATE"_s, 1);
    EXPECT_TRUE(expression.Evaluate(*first, binding));
    TkvtDataRecord *second = table.Add();
    second->SetField(u"name"_s, u"Пётр"_s);
    second->SetField(u"late"_s, 2);
    EXPECT_TRUE(expression.Evaluate(*second, binding));
    EXPECT_FALSE(TFilterExpression(u"name = 'пётр'"_s).Evaluate(*second))
        << "equality folds ASCII letters only";
}

// Unlike equality, these operators fold letters beyond ASCII. Lower-casing can lengthen a text:
// U+0130 becomes "i" and U+0307, two units, so "İx" needs two "?" before the "x", and lengths of
// the original cell say nothing about the folded one. U+10400 is a surrogate pair and folds only
// when both halves are taken together.
TEST(FilterText, TextOperatorsLowerCaseLikeTheWholeText)
{
    TkvtDataList table;
    TkvtDataRecord *record = table.Add();
    const struct {
        const char *Name;
        QString Cell;
        QString Filter;
        bool Matches;
    } cases[] = {
        {"CyrillicContains", u"Заказ №17 — Визитки"_s, u"t contains 'ВИЗИТ'"_s, true},
        {"CyrillicStartsWith", u"Заказ"_s, u"t startswith 'зАК'"_s, true},
        {"CyrillicLike", u"Заказ"_s, u"t like 'з_к%'"_s, true},
        {"CyrillicMiss", u"Заказ"_s, u"t contains 'заказы'"_s, false},
        {"DottedCapitalIBecomesTwoUnits", u"İstanbul"_s, u"t startswith 'i\u0307s'"_s, true},
        {"DottedCapitalIAtTheEnd", u"Xİ"_s, u"t endswith 'i\u0307'"_s, true},
        {"DottedCapitalIInLike", u"İx"_s, u"t like '??x'"_s, true},
        {"SupplementaryLetter", u"\U00010400x"_s, u"t contains '\U00010428'"_s, true},
        {"NumberCellAsText", u""_s, u"n endswith '42'"_s, true},
        {"PatternLongerThanText", u"ab"_s, u"t endswith 'xab'"_s, false},
    };
    // Stays the same through all cases; endswith reads the integer 1042 as the text "1042" and
    // finds "42" at its end.
    record->SetField(u"N"_s, 1042);
    for (const auto &c : cases) {
        record->SetField(u"T"_s, c.Cell);
        EXPECT_EQ(TFilterExpression(c.Filter).Evaluate(*record), c.Matches) << c.Name;
    }
}

// Folding as it compares must give what lower-casing the whole cell gives, for every character.
TEST(FilterText, EveryBmpCharacterMatchesItsOwnLowerCase)
{
    // The counter is wider than 16 bits on purpose: a char16_t would wrap from 0xFFFF to 0 and the
    // loop would never end.
    for (char32_t c = 1; c <= 0xFFFF; ++c) {
        // Half of a surrogate pair is no character by itself and has no lower case to compare
        // with.
        if (QChar::isSurrogate(c))
            continue;
        const QString cell{QChar(char16_t(c))};
        // Built without the parser, so quotes and backslashes among the characters need no
        // escaping.
        const TConditionNode node(TFilterCondition::Create(u"t"_s, TFilterOperator::foEndsWith, cell.toLower()));
        ASSERT_TRUE(node.Matches(cell)) << "U+" << std::hex << unsigned(c);
    }
}

// The nodes are made directly because no filter text in these tests leads to these two operators.
// An empty text is a value here, so it fails "is null" and passes "is not null".
TEST(FilterText, ConditionNodesAnswerTheUnwrittenNullOperators)
{
    const TConditionNode isNull(TFilterCondition::Create(u"f"_s, TFilterOperator::foIsNull, TFieldValue()));
    const TConditionNode isNotNull(TFilterCondition::Create(u"f"_s, TFilterOperator::foIsNotNull, TFieldValue()));
    EXPECT_TRUE(isNull.Matches(TFieldValue()));
    EXPECT_FALSE(isNull.Matches(u""_s));
    EXPECT_TRUE(isNotNull.Matches(u""_s));
    EXPECT_FALSE(isNotNull.Matches(TFieldValue()));
}

// The wildcards at this level are "*" and "?", and "%" is an ordinary character, whereas the
// filter's like operator also takes "%" and "_". In "abababc" against "*abc" the match breaks off
// at the third character from positions 0 and 2, so the star has to widen until it covers "abab".
// The pattern must cover the whole text: "abc" does not match "xabc".
TEST(MatchLikePattern, MatchesWholeTextAgainstWholePattern)
{
    const struct {
        const char *Name;
        QString Text;
        QString Pattern;
        bool Matches;
    } cases[] = {
        {"EmptyMatchesEmpty", u""_s, u""_s, true},
        {"EmptyPatternRejectsText", u"a"_s, u""_s, false},
        {"StarMatchesEmpty", u""_s, u"*"_s, true},
        {"StarsInARowActAsOne", u"abc"_s, u"a***c"_s, true},
        {"QuestionNeedsOneCharacter", u"ac"_s, u"a?c"_s, false},
        {"QuestionMatchesAny", u"a*c"_s, u"a?c"_s, true},
        {"CaseFoldsBothSides", u"ABC"_s, u"a?C"_s, true},
        {"CyrillicCaseFolds", u"ЗАКАЗ"_s, u"з*з"_s, true},
        {"WholeTextMustMatch", u"xabc"_s, u"abc"_s, false},
        {"TrailingStarAcceptsRest", u"abcdef"_s, u"ab*"_s, true},
        {"BacktracksAfterFalseStart", u"abababc"_s, u"*abc"_s, true},
        {"StarCannotCoverMissingTail", u"abcab"_s, u"*abc"_s, false},
        {"PercentIsLiteralHere", u"a%"_s, u"a%"_s, true},
        {"PercentIsNotAWildcardHere", u"ab"_s, u"a%"_s, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(MatchLikePattern(c.Text, c.Pattern), c.Matches) << c.Name;
}

// Trying every way to spread 200,000 letters over the stars would not end in any useful time. It
// is enough to go back to the latest star on a mismatch, since an earlier one cannot do better.
// The texts without a "b" are the hard ones, because every attempt fails only at the end.
TEST(MatchLikePattern, ManyStarsOverLongTextsFinish)
{
    const QString text = QString(200'000, u'a');
    EXPECT_FALSE(MatchLikePattern(text, u"*a*a*a*a*a*a*a*a*a*a*a*a*b"_s));
    EXPECT_TRUE(MatchLikePattern(text + u'b', u"*a*a*a*a*a*a*a*a*a*a*a*a*b"_s));
    EXPECT_FALSE(MatchLikePattern(text, u"*a?a?a?a?a?a?a?a?a?b*"_s));
}

// The quoted form is put into a filter and parsed again. OnlyCondition throws if a quote in the
// value ended the string early and the "or" behind it became a second condition, as "x' or f = 'y"
// would without escaping. Line breaks and tabs pass through as they are, while a backslash
// followed by n stays two characters.
TEST(QuoteFilterValue, AnyTextParsesBackAsItself)
{
    const QString values[] = {
        u""_s,
        u"it's"_s,
        uR"(back\slash)"_s,
        uR"(ends with \)"_s,
        uR"(\')"_s,
        uR"(literal \n stays)"_s,
        u"real\nbreak\tand tab"_s,
        u"\"double\""_s,
        u"x' or f = 'y"_s,
        u"x') or (f = 'y"_s,
        u"Печатный двор «Север»"_s,
    };
    for (const QString &value : values) {
        const QString quoted = QuoteFilterValue(value);
        const TFilterExpression expression(u"f = "_s + quoted);
        const TFieldValue &parsed = OnlyCondition(expression).Condition().Value;
        EXPECT_EQ(parsed.StringValue(), value) << quoted.toStdString();
        EXPECT_EQ(parsed.FieldType(), TThSafeFieldType::tftString);
    }
    // Fixes the form itself: single quotes around the value and a backslash before each quote and
    // each backslash in it.
    EXPECT_EQ(QuoteFilterValue(uR"(a'b\c)"_s), uR"('a\'b\\c')"_s);
}

} // namespace
