/*
 * Pins down how TFieldValue, a cell that holds one tagged value, converts to text, numbers,
 * booleans, dates and variants and how two cells are ordered, then checks the small filter, sort,
 * delta, ISO date, JSON and SHA-256 helpers beside it. The conversions are table driven: a case
 * struct carries a name, an input and the expected result, and the loop puts the name into a
 * SCOPED_TRACE so that a failure tells which row broke. FieldValueTest runs its cases once per
 * decimal separator, held in a format scope that the fixture owns. Number texts that depend on it
 * are written with {d} and pass through WithSeparator while that scope is alive. Plain tests that
 * depend on the client's format open a scope of their own.
 */
#include "TovrinUtils/Components/kvtDataList/kvtCore.Types.h"

#include "kvtDataList.TestSupport.h"

#include "Platform/Json/Json.Parser.h"
#include "Platform/Rtl/Rtl.DateTime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace Qt::StringLiterals;
using kvtDataListTest::TClientFormatScope;

namespace {

// Serves as input and not as an expected result, since NaN is unequal even to itself and EXPECT_EQ
// on it would fail.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Number texts below write the decimal separator as "{d}".
QString WithSeparator(const QString &AText) { return QString(AText).replace(u"{d}"_s, Rtl::FormatSettings().DecimalSeparator); }

// Lets a case table hold number texts as input cells. Just a text cell can contain the {d} mark,
// so other kinds are returned as they are and keep their type.
TFieldValue WithSeparator(const TFieldValue &AValue)
{
    return AValue.FieldType() == TThSafeFieldType::tftString ? TFieldValue(WithSeparator(AValue.StringValue())) : AValue;
}

// Adds whole days and a fraction of a day: 14:30 contributes 14.5 / 24, about 0.604, to the day
// number of the date. Left at their defaults, the time arguments give midnight, a value without a
// fraction.
Rtl::TDateTime At(int AYear, int AMonth, int ADay, int AHour = 0, int AMinute = 0, int ASecond = 0)
{
    return Rtl::TDateTime(Rtl::EncodeDate(AYear, AMonth, ADay).Value() +
                          Rtl::EncodeTime(AHour, AMinute, ASecond, 0).Value());
}

// Every case runs under the client's comma and under a point as decimal separator.
class FieldValueTest : public ::testing::TestWithParam<QChar> {
protected:
    // As a member it is built before the test body runs, so the expectations made there already
    // see the parameter's separator.
    TClientFormatScope FFormat{GetParam()};
};

// GoogleTest accepts letters, digits and underscores in a test name, so the separator character
// cannot name itself. Anything but a comma becomes "Point"; a third separator needs a name of its
// own here, because the names within a suite must differ.
std::string SeparatorName(const ::testing::TestParamInfo<QChar> &AInfo)
{
    return AInfo.param == u',' ? "Comma" : "Point";
}

INSTANTIATE_TEST_SUITE_P(DecimalSeparators, FieldValueTest, ::testing::Values(QChar(u','), QChar(u'.')), SeparatorName);

// IntValue, FloatValue and their like read a slot as it stands and do not convert, unlike the As
// methods tested further down. A slot that does not belong to the cell's kind must therefore read
// as zero, empty or false.
TEST_P(FieldValueTest, Constructors_FillTheSlotOfTheirTagAndClearTheOthers)
{
    const TFieldValue text(u"x"_s);
    EXPECT_EQ(text.FieldType(), TThSafeFieldType::tftString);
    EXPECT_EQ(text.IntValue(), 0);
    EXPECT_EQ(text.FloatValue(), 0.0);

    const TFieldValue number(qint32(-5));
    EXPECT_EQ(number.FieldType(), TThSafeFieldType::tftInteger);
    EXPECT_EQ(number.IntValue(), -5) << "sign-extended to 64 bits";
    EXPECT_TRUE(number.StringValue().isEmpty());
    EXPECT_FALSE(number.BoolValue());

    // A long double argument must also end up as an ordinary float cell.
    EXPECT_EQ(TFieldValue(2.5L).FieldType(), TThSafeFieldType::tftFloat);
    EXPECT_EQ(TFieldValue(Rtl::TDateTime(3.0)).DateTimeValue().Value(), 3.0);
    // A date is held as a number of days, yet it does not show up as a float: FloatValue stays 0
    // for day 3.0.
    EXPECT_EQ(TFieldValue(Rtl::TDateTime(3.0)).FloatValue(), 0.0);
    EXPECT_EQ(TFieldValue(u""_s).FieldType(), TThSafeFieldType::tftString) << "an empty text is not null";
    EXPECT_TRUE(TFieldValue::Null().IsNull());
}

// Walks one variable through text, integer and text again, so that assignment has to release the
// old kind as well as take on the new one.
TEST_P(FieldValueTest, CopiesAndMoves_KeepTheValueAndLeaveTheSourceNullAfterAMove)
{
    TFieldValue text(u"длинный текст"_s);
    TFieldValue copy = text;
    EXPECT_EQ(copy.StringValue(), u"длинный текст"_s);
    TFieldValue moved = std::move(text);
    EXPECT_EQ(moved.StringValue(), u"длинный текст"_s);
    // Reading the source after the move is intended: being null afterwards is part of what
    // TFieldValue promises, not an unspecified state.
    EXPECT_TRUE(text.IsNull());
    copy = TFieldValue(7);
    EXPECT_EQ(copy.IntValue(), 7);
    copy = moved;
    EXPECT_EQ(copy.AsString(), u"длинный текст"_s);
}

// Expected may contain {d}; the comparison replaces it by the separator of the current run.
struct TTextCase {
    const char *Name;
    TFieldValue Value;
    QString Expected;
};

TEST_P(FieldValueTest, AsString_WritesEachKindInTheClientsFormat)
{
    // Floats are written with fifteen significant digits, so 1.0 / 3.0 ends after fifteen threes.
    // The time is written when it is not midnight: the same day gives "05.03.2024 14:30:15" or
    // just "05.03.2024".
    const std::vector<TTextCase> cases = {
        {"NullIsEmpty", TFieldValue(), u""_s},
        {"TextUnchanged", TFieldValue(u"  Привет "_s), u"  Привет "_s},
        {"NegativeInteger", TFieldValue(qint64(-15)), u"-15"_s},
        {"FloatWithSeparator", TFieldValue(2.5), u"2{d}5"_s},
        {"FloatFifteenDigits", TFieldValue(1.0 / 3.0), u"0{d}333333333333333"_s},
        {"BooleanTrue", TFieldValue(true), u"True"_s},
        {"BooleanFalse", TFieldValue(false), u"False"_s},
        {"DateTimeWithTime", TFieldValue(At(2024, 3, 5, 14, 30, 15)), u"05.03.2024 14:30:15"_s},
        {"DateTimeAtMidnightLeavesTimeOut", TFieldValue(At(2024, 3, 5)), u"05.03.2024"_s},
    };
    for (const TTextCase &c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(c.Value.AsString(), WithSeparator(c.Expected));
    }
}

// Holds two expectations because the 32-bit and the 64-bit reading part ways once a value leaves
// the 32-bit range.
struct TIntegerCase {
    const char *Name;
    TFieldValue Value;
    qint32 Expected32;
    qint64 Expected64;
};

// Overflow depends on the kind of the cell. The text "3000000000" does not fit 32 bits and reads
// as 0, whereas the float 3e9 is converted to 64 bits and cut to its low 32, which gives
// -1294967296.
TEST_P(FieldValueTest, AsIntegerAndAsInt64_ConvertEachKind)
{
    // Halves go to the even neighbour: 2.5 gives 2, 3.5 gives 4 and -2.5 gives -2. The integer
    // 0x100000005 is 2^32 + 5, so its low half is 5. Floats without a 64-bit counterpart, such as
    // NaN, infinity and 1e300, read as 0, and so does text that is not a decimal number from end
    // to end.
    const std::vector<TIntegerCase> cases = {
        {"NullIsZero", TFieldValue(), 0, 0},
        {"DecimalText", TFieldValue(u"42"_s), 42, 42},
        {"NegativeText", TFieldValue(u"-7"_s), -7, -7},
        {"TextWithTrailingLettersIsZero", TFieldValue(u"12abc"_s), 0, 0},
        {"HexTextIsNotDecimal", TFieldValue(u"$1F"_s), 0, 0},
        {"TextBeyondInt32IsZeroOnlyFor32Bits", TFieldValue(u"3000000000"_s), 0, 3000000000LL},
        {"IntegerKeepsLow32Bits", TFieldValue(qint64(0x100000005LL)), 5, 0x100000005LL},
        {"FloatHalfRoundsToEvenDown", TFieldValue(2.5), 2, 2},
        {"FloatHalfRoundsToEvenUp", TFieldValue(3.5), 4, 4},
        {"NegativeFloatHalfRoundsToEven", TFieldValue(-2.5), -2, -2},
        {"FloatAboveHalfRoundsUp", TFieldValue(2.6), 3, 3},
        {"FloatBeyondInt32KeepsLow32Bits", TFieldValue(3e9), qint32(quint32(3000000000U)), 3000000000LL},
        {"NaNIsZero", TFieldValue(kNaN), 0, 0},
        {"InfinityIsZero", TFieldValue(kInf), 0, 0},
        {"FloatBeyondInt64IsZero", TFieldValue(1e300), 0, 0},
        {"True", TFieldValue(true), 1, 1},
        {"False", TFieldValue(false), 0, 0},
        {"DateTimeIsZero", TFieldValue(Rtl::TDateTime(45000.5)), 0, 0},
    };
    for (const TIntegerCase &c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(c.Value.AsInteger(), c.Expected32);
        EXPECT_EQ(c.Value.AsInt64(), c.Expected64);
    }
}

// Also used by the AsDateTime test, where Expected is a day number instead of a plain float.
struct TFloatCase {
    const char *Name;
    TFieldValue Value;
    double Expected;
};

// The text "-1{d}5" becomes "-1,5" in the comma run, where reading it with a point fails and the
// second attempt with the client's separator finds -1.5. Blanks and no-break spaces between digits
// count as grouping and drop out, so "1 234.5" is 1234.5 in both runs.
TEST_P(FieldValueTest, AsFloat_ReadsPointTextFirstThenTheClientsSeparator)
{
    const std::vector<TFloatCase> cases = {
        {"NullIsZero", TFieldValue(), 0.0},
        {"EmptyTextIsZero", TFieldValue(u""_s), 0.0},
        {"PointTextWithBlankGrouping", TFieldValue(u"1 234.5"_s), 1234.5},
        {"NoBreakSpaceGrouping", TFieldValue(u"1\u00A0234"_s), 1234.0},
        {"ClientSeparatorText", TFieldValue(u"-1{d}5"_s), -1.5},
        {"ClientSeparatorWithGrouping", TFieldValue(u"1 234{d}25"_s), 1234.25},
        {"NotANumberIsZero", TFieldValue(u"abc"_s), 0.0},
        {"Integer", TFieldValue(7), 7.0},
        {"True", TFieldValue(true), 1.0},
        {"DateTimeIsZero", TFieldValue(Rtl::TDateTime(45000.5)), 0.0},
    };
    for (const TFloatCase &c : cases) {
        SCOPED_TRACE(c.Name);
        // Here the mark sits in the input, so the cell is rewritten and not the expectation.
        EXPECT_EQ(WithSeparator(c.Value).AsFloat(), c.Expected);
    }
}

// A comma is neither a decimal sign nor grouping under this format. The text must give 0, not 15
// and not the 1 in front of the comma.
TEST(FieldValue, AsFloat_CommaTextIsZeroWhenTheClientUsesAPoint)
{
    const TClientFormatScope format(u'.');
    EXPECT_EQ(TFieldValue(u"1,5"_s).AsFloat(), 0.0);
}

struct TBoolCase {
    const char *Name;
    TFieldValue Value;
    bool Expected;
};

// Text is judged by its spelling and not by its numeric value: "0" is false while "0.0" and "no"
// are true. NaN is true because it differs from zero, and a date is false even when its day number
// is 1.
TEST_P(FieldValueTest, AsBoolean_TextIsTrueUnlessEmptyFalseOrZero)
{
    const std::vector<TBoolCase> cases = {
        {"Null", TFieldValue(), false},
        {"EmptyText", TFieldValue(u""_s), false},
        {"FalseText", TFieldValue(u"False"_s), false},
        {"FalseTextUpperCase", TFieldValue(u"FALSE"_s), false},
        {"ZeroText", TFieldValue(u"0"_s), false},
        {"ZeroPointZeroTextIsTrue", TFieldValue(u"0.0"_s), true},
        {"NoTextIsTrue", TFieldValue(u"no"_s), true},
        {"ZeroInteger", TFieldValue(0), false},
        {"NonZeroInteger", TFieldValue(-3), true},
        {"ZeroFloat", TFieldValue(0.0), false},
        {"NaNIsTrue", TFieldValue(kNaN), true},
        {"DateTimeIsFalse", TFieldValue(Rtl::TDateTime(1.0)), false},
        {"True", TFieldValue(true), true},
    };
    for (const TBoolCase &c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(c.Value.AsBoolean(), c.Expected);
    }
}

// A float is taken as a day number, so 45000.25 is day 45000 at 06:00. An integer is not, and
// 45000 gives 0. The parsed dates are compared as plain doubles, so the parser has to arrive at
// the same value as At.
TEST_P(FieldValueTest, AsDateTime_ParsesTextWithTheClientsFormat)
{
    const std::vector<TFloatCase> cases = {
        {"Null", TFieldValue(), 0.0},
        {"ClientDateAndTime", TFieldValue(u"05.03.2024 14:30"_s), At(2024, 3, 5, 14, 30).Value()},
        {"ClientDate", TFieldValue(u"05.03.2024"_s), At(2024, 3, 5).Value()},
        {"UnparsableTextIsZero", TFieldValue(u"завтра"_s), 0.0},
        {"FloatIsTheValue", TFieldValue(45000.25), 45000.25},
        {"IntegerIsZero", TFieldValue(45000), 0.0},
        {"BooleanIsZero", TFieldValue(true), 0.0},
        {"DateTime", TFieldValue(Rtl::TDateTime(45000.75)), 45000.75},
    };
    for (const TFloatCase &c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(c.Value.AsDateTime().Value(), c.Expected);
    }
}

TEST(FieldValue, AsVariantAndFromVariant_RoundTripEachKind)
{
    // The integer is 2^40, which would be lost if the variant kept just 32 bits.
    const std::vector<TFieldValue> values = {TFieldValue(), TFieldValue(u"текст"_s), TFieldValue(qint64(1) << 40),
                                             TFieldValue(2.5), TFieldValue(true), TFieldValue(Rtl::TDateTime(45000.5))};
    for (const TFieldValue &value : values) {
        const TFieldValue back = TFieldValue::FromVariant(value.AsVariant());
        // The kind is checked apart from the value because CompareTo returns 0 across kinds as
        // well, for example for 3 and 3.0.
        EXPECT_EQ(back.FieldType(), value.FieldType());
        EXPECT_EQ(back.CompareTo(value), 0);
    }
    EXPECT_TRUE(TFieldValue().AsVariant().IsNull());
    // The variant must keep the date tag; with a plain double in it, FromVariant could not tell a
    // date from a float on the way back.
    EXPECT_EQ(TFieldValue(Rtl::TDateTime(2.0)).AsVariant().VarType(), Rtl::TVarType::varDate);
}

// ExpectedText is written with a decimal comma, which ties the table to the scope opened in the
// test.
struct TVariantCase {
    const char *Name;
    Rtl::TVariant Value;
    TThSafeFieldType ExpectedType;
    QString ExpectedText;
};

TEST(FieldValue, FromVariant_MapsEveryVariantKindToACellKind)
{
    const TClientFormatScope format(u',');
    // A Currency is given as its stored integer, scaled by 10000, so 125000 is 12.5. LongWord
    // 4000000000 stays positive because it is widened to 64 bits, while the largest UInt64 has all
    // bits set and reads as -1. Day 0 is 30.12.1899, which makes day 2.0 the first of January
    // 1900.
    const std::vector<TVariantCase> cases = {
        {"Empty", Rtl::TVariant::Empty(), TThSafeFieldType::tftNull, u""_s},
        {"Null", Rtl::TVariant::Null(), TThSafeFieldType::tftNull, u""_s},
        {"Smallint", Rtl::TVariant::Smallint(-3), TThSafeFieldType::tftInteger, u"-3"_s},
        {"Byte", Rtl::TVariant::Byte(200), TThSafeFieldType::tftInteger, u"200"_s},
        {"LongWord", Rtl::TVariant::LongWord(4000000000U), TThSafeFieldType::tftInteger, u"4000000000"_s},
        {"UInt64AboveInt64Wraps", Rtl::TVariant::UInt64(std::numeric_limits<quint64>::max()),
         TThSafeFieldType::tftInteger, u"-1"_s},
        {"Single", Rtl::TVariant::Single(1.5f), TThSafeFieldType::tftFloat, u"1,5"_s},
        {"Currency", Rtl::TVariant::Currency(125000), TThSafeFieldType::tftFloat, u"12,5"_s},
        {"Date", Rtl::TVariant(Rtl::TDateTime(2.0)), TThSafeFieldType::tftDateTime, u"01.01.1900"_s},
        {"Boolean", Rtl::TVariant(true), TThSafeFieldType::tftBoolean, u"True"_s},
        {"Text", Rtl::TVariant(u"abc"_s), TThSafeFieldType::tftString, u"abc"_s},
    };
    for (const TVariantCase &c : cases) {
        SCOPED_TRACE(c.Name);
        const TFieldValue value = TFieldValue::FromVariant(c.Value);
        EXPECT_EQ(value.FieldType(), c.ExpectedType);
        EXPECT_EQ(value.AsString(), c.ExpectedText);
    }
}

enum class TSign { Negative, Zero, Positive };

// Exact tells whether the returned number itself is checked or just its sign. Text rows that
// expect Zero are exact too, since equal texts leave no difference.
struct TCompareCase {
    const char *Name;
    TFieldValue A;
    TFieldValue B;
    TSign Expected;
    bool Exact;   // numeric, boolean and date comparisons give exactly -1, 0 or 1
};

// The kind of the left cell takes part in choosing the rule. A date against a float compares two
// doubles, but a float against a date compares texts: "1,5" or "1.5" against "01.01.1900" is
// positive because '1' follows '0'. Keep the operand order when rows are added or edited.
TEST_P(FieldValueTest, CompareTo_OrdersMixedKindsAsTheLibraryDoesEverywhere)
{
    using enum TSign;
    // Two texts compare as text, so "10" comes before "9", but "10" against the integer 9 compares
    // as numbers. Text counts as a number here with a point, not with a comma: "9,5" against 10
    // falls back to text, and '9' follows '1'. The two large integers are 2^53 + 1 and 2^53, which
    // are equal as doubles, so integers must be compared without a detour through floating point.
    // NaN is neither less nor greater and therefore gives 0.
    const std::vector<TCompareCase> cases = {
        {"NullEqualsNull", TFieldValue(), TFieldValue(), Zero, true},
        {"NullSortsBeforeEmptyText", TFieldValue(), TFieldValue(u""_s), Negative, true},
        {"ValueSortsAfterNull", TFieldValue(0), TFieldValue(), Positive, true},
        {"TextThatReadsAsNumberComparesNumerically", TFieldValue(u"10"_s), TFieldValue(9), Positive, true},
        {"TwoNumberTextsCompareAsText", TFieldValue(u"10"_s), TFieldValue(u"9"_s), Negative, false},
        {"NoBreakSpaceGroupingReadsAsNumber", TFieldValue(u"1\u00A0234"_s), TFieldValue(1234), Zero, true},
        {"PaddedTextReadsAsNumber", TFieldValue(u" \t7 "_s), TFieldValue(7.0), Zero, true},
        {"NonNumericTextAgainstIntegerComparesAsText", TFieldValue(u"abc"_s), TFieldValue(5), Positive, false},
        {"CommaDecimalTextIsNotANumber", TFieldValue(u"9,5"_s), TFieldValue(10), Positive, false},
        {"PointTextAgainstFloat", TFieldValue(u"2.5"_s), TFieldValue(2.5), Zero, true},
        {"IntegerEqualsEqualFloat", TFieldValue(3), TFieldValue(3.0), Zero, true},
        {"IntegerBeforeLargerFloat", TFieldValue(3), TFieldValue(3.25), Negative, true},
        {"NaNComparesEqual", TFieldValue(kNaN), TFieldValue(1), Zero, true},
        {"LargeIntegersCompareExactly", TFieldValue(qint64(9007199254740993LL)),
         TFieldValue(qint64(9007199254740992LL)), Positive, true},
        {"DateTimeAgainstIntegerComparesAsText", TFieldValue(Rtl::TDateTime(45000.0)), TFieldValue(45000), Negative,
         false},
        {"DateTimeAgainstFloatComparesAsDoubles", TFieldValue(Rtl::TDateTime(2.0)), TFieldValue(1.5), Positive, true},
        {"FloatAgainstDateTimeComparesAsText", TFieldValue(1.5), TFieldValue(Rtl::TDateTime(2.0)), Positive, false},
        {"DateTimesCompareAsDoubles", TFieldValue(Rtl::TDateTime(1.0)), TFieldValue(Rtl::TDateTime(1.5)), Negative,
         true},
        {"TrueEqualsTextYes", TFieldValue(true), TFieldValue(u"yes"_s), Zero, true},
        {"FalseEqualsTextZero", TFieldValue(false), TFieldValue(u"0"_s), Zero, true},
        {"TrueAfterFalse", TFieldValue(true), TFieldValue(false), Positive, true},
        {"FalseBeforeNonZeroInteger", TFieldValue(false), TFieldValue(2), Negative, true},
        {"IntegerAgainstBooleanComparesAsText", TFieldValue(5), TFieldValue(true), Negative, false},
        {"AsciiLettersFoldCase", TFieldValue(u"abc"_s), TFieldValue(u"ABC"_s), Zero, true},
        {"UnderscoreSortsAfterLetters", TFieldValue(u"_"_s), TFieldValue(u"z"_s), Positive, false},
        {"CyrillicComparesCaseSensitively", TFieldValue(u"Я"_s), TFieldValue(u"я"_s), Negative, false},
        {"PrefixSortsFirst", TFieldValue(u"ab"_s), TFieldValue(u"abc"_s), Negative, false},
        {"TextAgainstBooleanUsesItsText", TFieldValue(u"TRUE"_s), TFieldValue(true), Zero, true},
    };
    for (const TCompareCase &c : cases) {
        SCOPED_TRACE(c.Name);
        const int result = c.A.CompareTo(c.B);
        // Text comparisons return a difference of character codes or lengths, so the result is
        // reduced to its sign before it is compared.
        const int sign = result < 0 ? -1 : (result > 0 ? 1 : 0);
        const int expected = c.Expected == Negative ? -1 : (c.Expected == Positive ? 1 : 0);
        EXPECT_EQ(sign, expected) << "result " << result;
        if (c.Exact) {
            EXPECT_EQ(result, expected);
        }
    }
}

TEST(FieldValue, CompareTo_TextResultIsTheDifferenceOfTheFirstDifferingUnits)
{
    // Letters are folded to upper case first, so "z" counts as 'Z': 95 - 90 gives 5. Folding to
    // lower case would give 95 - 122 and turn the order round.
    EXPECT_EQ(TFieldValue(u"_"_s).CompareTo(TFieldValue(u"z"_s)), '_' - 'Z');
    // When one text is the beginning of the other, the difference in length decides: 2 - 4 gives
    // -2.
    EXPECT_EQ(TFieldValue(u"ab"_s).CompareTo(TFieldValue(u"abcd"_s)), -2);
}

TEST(FilterCondition, CreateAndCreateIn_FillTheFields)
{
    const TFilterCondition equal = TFilterCondition::Create(u"NAME"_s, TFilterOperator::foGreater, 5);
    EXPECT_EQ(equal.FieldName, u"NAME"_s);
    EXPECT_EQ(equal.Operator, TFilterOperator::foGreater);
    EXPECT_EQ(equal.Value.IntValue(), 5);
    EXPECT_TRUE(equal.InValues.isEmpty());

    const QList<TFieldValue> values = {TFieldValue(1), TFieldValue(u"x"_s)};
    const TFilterCondition notIn = TFilterCondition::CreateIn(u"ID"_s, values, true);
    EXPECT_EQ(notIn.Operator, TFilterOperator::foNotIn);
    // The list travels in InValues, so the single Value stays null for foIn and foNotIn.
    EXPECT_TRUE(notIn.Value.IsNull());
    // The condition holds the caller's list by Qt's implicit sharing, without copying its
    // elements.
    EXPECT_TRUE(notIn.InValues.isSharedWith(values));
    EXPECT_EQ(TFilterCondition::CreateIn(u"ID"_s, values, false).Operator, TFilterOperator::foIn);
}

TEST(ServerSortRequest, DirectionStrAndClear)
{
    TServerSortRequest request{u"NAME"_s, TSortDirection::asdDescending, u"NAME DESC"_s};
    EXPECT_EQ(request.DirectionStr(), u"DESC"_s);
    request.Direction = TSortDirection::asdAscending;
    EXPECT_EQ(request.DirectionStr(), u"ASC"_s);
    // Clear has to reset the direction along with the texts, or DirectionStr would go on giving
    // "ASC" for a request without a field.
    request.Clear();
    EXPECT_TRUE(request.FieldName.isEmpty());
    EXPECT_TRUE(request.SortExpression.isEmpty());
    EXPECT_EQ(request.Direction, TSortDirection::asdNone);
    EXPECT_EQ(request.DirectionStr(), u""_s);
    EXPECT_EQ(TSortCondition::Create(u"A"_s, TSortDirection::asdAscending).Direction, TSortDirection::asdAscending);
}

// An update is not structural whether or not it names its fields. A single delete among updates is
// enough to make the whole delta structural.
TEST(ChangeDelta, HasStructuralChanges_OnlyForInsertsAndDeletes)
{
    TkvtChangeDelta delta;
    EXPECT_FALSE(delta.HasChanges());
    EXPECT_FALSE(delta.HasStructuralChanges());
    delta.Items = {{1, TkvtChangeType::dctUpdate, {u"NAME"_s}}, {2, TkvtChangeType::dctUpdate, {}}};
    EXPECT_TRUE(delta.HasChanges());
    EXPECT_FALSE(delta.HasStructuralChanges());
    delta.Items.append({3, TkvtChangeType::dctDelete, {}});
    EXPECT_TRUE(delta.HasStructuralChanges());
}

// Expected is compared just for rows with Ok set; the failing rows leave it at its default.
struct TISOCase {
    const char *Name;
    QString Text;
    bool Ok;
    Rtl::TDateTime Expected;
};

TEST(ISODateTime, TryParseISODateTime_AcceptsDateWithOptionalTime)
{
    // Fixes the client's format so that "05.03.2024" would be a good date for the client, which
    // shows that the ISO parser does not fall back to that format.
    const TClientFormatScope format(u',');
    const std::vector<TISOCase> cases = {
        {"DateAndTimeWithT", u"2024-03-05T14:30:00"_s, true, At(2024, 3, 5, 14, 30)},
        {"DateAndTimeWithoutSeconds", u"2024-03-05 14:30"_s, true, At(2024, 3, 5, 14, 30)},
        {"DateOnly", u"2024-03-05"_s, true, At(2024, 3, 5)},
        {"BlanksAndControlsAroundAreTrimmed", u" \t2024-03-05\r\n"_s, true, At(2024, 3, 5)},
        {"Empty", u""_s, false, {}},
        {"OnlyBlanks", u"   "_s, false, {}},
        {"LowerCaseTIsNotASeparator", u"2024-03-05t14:30"_s, false, {}},
        {"MonthOutOfRange", u"2024-13-05"_s, false, {}},
        {"ClientFormatIsNotISO", u"05.03.2024"_s, false, {}},
    };
    for (const TISOCase &c : cases) {
        SCOPED_TRACE(c.Name);
        // Starts at a value that no row expects, so a parser that returned true without writing
        // its result would be noticed. What the variable holds after a failure is left open.
        Rtl::TDateTime value(-1.0);
        EXPECT_EQ(TryParseISODateTime(c.Text, value), c.Ok);
        if (c.Ok) {
            EXPECT_EQ(value, c.Expected);
        }
        Rtl::TDateTime forwarded(-1.0);
        // For the second function the test checks agreement on success or failure, not the parsed
        // value.
        EXPECT_EQ(TryISOStrToDateTime(c.Text, forwarded), c.Ok);
    }
}

struct TJsonIntCase {
    const char *Name;
    const char *Member;
    qint64 Expected;
};

TEST(JsonInt64, GetJSONInt64_ReadsThePlainTextOfAMember)
{
    // The first number is 2^53 + 1. Read through a double it would become 9007199254740992, so the
    // member has to be converted from its digits.
    const Json::Value object = Json::Parse(QByteArray(R"({"num": 9007199254740993, "neg": -12, "str": "42",
        "frac": 4.5, "bool": true, "null": null, "obj": {}, "arr": [1], "text": "12abc"})"));
    // The default is -1, which no successful row expects, so a fallback cannot pass for a value
    // that was read. A number inside a string is accepted, but "12abc" is not cut down to 12.
    const std::vector<TJsonIntCase> cases = {
        {"ExactInt64Number", "num", 9007199254740993LL},
        {"NegativeNumber", "neg", -12},
        {"NumberInAString", "str", 42},
        {"FractionGivesDefault", "frac", -1},
        {"BooleanGivesDefault", "bool", -1},
        {"NullGivesDefault", "null", -1},
        {"ObjectGivesDefault", "obj", -1},
        {"ArrayGivesDefault", "arr", -1},
        {"NonNumericStringGivesDefault", "text", -1},
        {"MissingMemberGivesDefault", "absent", -1},
    };
    for (const TJsonIntCase &c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(GetJSONInt64(&object, QString::fromLatin1(c.Member), -1), c.Expected);
    }
    // A null object must yield the caller's default and not be dereferenced.
    EXPECT_EQ(GetJSONInt64(nullptr, u"num"_s, 7), 7);
}

// Makes digests comparable and readable in a failure message, two hex digits per byte. The size is
// passed explicitly because a digest may contain zero bytes, which would otherwise end the text
// early.
QString Hex(const std::array<quint8, kSHA256Size> &ADigest)
{
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(ADigest.data()), kSHA256Size).toHex());
}

TEST(SHA256, StringToSHA256Bytes_HashesAsciiAndEveryOtherUnitAsQuestionMark)
{
    EXPECT_EQ(Hex(StringToSHA256Bytes(u"abc"_s)),
              u"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"_s);
    // Each of the four Cyrillic letters is one UTF-16 unit and is hashed as one question mark. The
    // next check shows that the ASCII digit behind them still counts.
    EXPECT_EQ(Hex(StringToSHA256Bytes(u"ключ1"_s)), Hex(StringToSHA256Bytes(u"????1"_s)));
    EXPECT_NE(Hex(StringToSHA256Bytes(u"ключ1"_s)), Hex(StringToSHA256Bytes(u"????2"_s)));
}

} // namespace
