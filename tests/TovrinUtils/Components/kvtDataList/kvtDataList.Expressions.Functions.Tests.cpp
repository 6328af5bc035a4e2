/*
 * Checks the built-in functions of the expression engine by evaluating short expressions and
 * comparing the value, its kind or the error message. The first fixture has no table and installs
 * a manual clock, so that NOW, TODAY and the like give fixed results; it covers numbers, texts,
 * dates, null handling, conversions, formatting and random values. The second fixture fills a
 * small table for the aggregates, which scan records instead of working on their arguments alone.
 * A last test goes through the list of built-ins and checks that each is registered and, apart
 * from IIF, enforces its argument limits.
 */
#include "TovrinUtils/Components/kvtDataList/kvtDataList.Expressions.Engine.h"

#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "kvtDataList.Expressions.TestSupport.h"
#include "kvtDataList.TestSupport.h"

#include "Platform/Rtl/Rtl.DateTime.h"
#include "Platform/Threading/Threading.Clock.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QSet>

#include <string_view>
#include <vector>

using namespace Qt::StringLiterals;
using kvtDataListTest::SameValue;
using kvtDataListTest::TClientFormatScope;
using kvtDataListTest::TErrorCase;
using kvtDataListTest::TValueCase;

namespace {

const TFieldValue kNull;

// Adds whole days from the date to the fraction of a day from the time: 12:00 contributes 0.5, and
// 14:30 about 0.604.
Rtl::TDateTime At(int AYear, int AMonth, int ADay, int AHour = 0, int AMinute = 0, int ASecond = 0, int AMs = 0)
{
    return Rtl::TDateTime(Rtl::EncodeDate(AYear, AMonth, ADay).Value() +
                          Rtl::EncodeTime(AHour, AMinute, ASecond, AMs).Value());
}

// The clock reads 2024-03-05 14:30:15.250 (a Tuesday).
class ExpressionFunctionsTest : public ::testing::Test, protected kvtDataListTest::TExpressionCases {
protected:
    // SetDefaultClock returns the clock it replaces, which is kept for the destructor. FClock has
    // to stay declared before FPrevious: members are initialised in declaration order, and the
    // clock must be built before it is installed.
    ExpressionFunctionsTest() : FPrevious(Threading::SetDefaultClock(&FClock)) {}
    // Puts the former clock back while FClock still exists, as members are destroyed only after
    // this body. Otherwise the default clock would point to a dead object in later tests.
    ~ExpressionFunctionsTest() override { Threading::SetDefaultClock(FPrevious); }

    // No record is passed and the engine has no table, so the cases here work on literals,
    // variables and function results only.
    TFieldValue Eval(const QString &AText) override { return FEngine.Evaluate(AText); }

    // Date-time results as text, exact to the millisecond.
    void ExpectMoments(const std::vector<TErrorCase> &ACases)
    {
        // The case type is borrowed from the error tables: its Message field holds the expected
        // moment as text.
        for (const TErrorCase &c : ACases) {
            const TFieldValue value = Eval(c.Text);
            EXPECT_EQ(value.FieldType(), TThSafeFieldType::tftDateTime) << c.Name;
            // Comparing formatted text avoids an exact match of floating-point day counts, where
            // the same moment can differ in the last bits depending on how it was calculated.
            EXPECT_EQ(Rtl::FormatDateTime(u"yyyy-mm-dd hh:nn:ss.zzz"_s, value.AsDateTime()), c.Message) << c.Name;
        }
    }

    TClientFormatScope FFormat{u','};
    // Stands still at this moment, so the cases can expect NOW() down to the millisecond.
    Threading::ManualClock FClock{0, QDateTime(QDate(2024, 3, 5), QTime(14, 30, 15, 250))};
    Threading::IClock *FPrevious;
    TkvtExpressionEngine FEngine;
};

TEST_F(ExpressionFunctionsTest, Numbers)
{
    // ROUND sends exact halves to the even neighbour: 2.5 gives 2 and 3.5 gives 4. 0.125 is exact
    // in binary, so at two decimals it is a true half and gives 0.12. CEIL and FLOOR return 32-bit
    // integers and TRUNC a 64-bit one, with null for anything beyond: 3000000000 is above
    // 2147483647, and 10^19 is above 2^63. Results outside the finite reals, such as POWER(0, -1),
    // are null too. MIN and MAX return the winning argument unconverted, hence the text '10', and
    // the earliest one among equals.
    ExpectValues({
        {"RoundHalfToEvenDown", u"ROUND(2.5)"_s, 2.0},
        {"RoundHalfToEvenUp", u"ROUND(3.5)"_s, 4.0},
        {"RoundNegativeHalf", u"ROUND(-2.5)"_s, -2.0},
        {"RoundToDecimals", u"ROUND(1234.5678, 2)"_s, 1234.57},
        {"RoundExactHalfAtDecimals", u"ROUND(0.125, 2)"_s, 0.12},
        {"RoundToHundreds", u"ROUND(1234, -2)"_s, 1200.0},
        {"RoundAtTheUpperDigitLimit", u"ROUND(1, 20)"_s, 1.0},
        {"RoundAtTheLowerDigitLimit", u"ROUND(1, -20)"_s, 0.0},
        {"RoundOfNull", u"ROUND(NULL, 2)"_s, kNull},
        {"CeilTowardPlusInfinity", u"CEIL(-1.5)"_s, qint32(-1)},
        {"FloorTowardMinusInfinity", u"FLOOR(-1.5)"_s, qint32(-2)},
        {"CeilBeyondInt32", u"CEIL(3000000000)"_s, kNull},
        {"FloorBeyondInt32", u"FLOOR(-3000000000)"_s, kNull},
        {"TruncTowardZero", u"TRUNC(-1.5)"_s, qint64(-1)},
        {"IntIsTrunc", u"INT('7,9')"_s, qint64(7)},
        {"TruncOfALargeNumber", u"TRUNC(POWER(10, 18))"_s, qint64(1'000'000'000'000'000'000)},
        {"TruncBeyondInt64", u"TRUNC(POWER(10, 19))"_s, kNull},
        {"AbsGivesAFloat", u"ABS(-3)"_s, 3.0},
        {"AbsOfAnInteger", u"ABS(TRUNC(-3))"_s, 3.0},
        {"FloatOfText", u"FLOAT('2,5')"_s, 2.5},
        {"SignNegative", u"SIGN(-0.1)"_s, qint32(-1)},
        {"SignZero", u"SIGN(0)"_s, qint32(0)},
        {"SignPositive", u"SIGN('12')"_s, qint32(1)},
        {"SqrtOfSquare", u"SQRT(16)"_s, 4.0},
        {"SqrtOfNegativeIsNull", u"SQRT(-1)"_s, kNull},
        {"LogOfOne", u"LOG(1)"_s, 0.0},
        {"LogOfZeroIsNull", u"LOG(0)"_s, kNull},
        {"LogOfNegativeIsNull", u"LOG(-1)"_s, kNull},
        {"Log10", u"LOG10(1000)"_s, 3.0},
        {"Log10OfZeroIsNull", u"LOG10(0)"_s, kNull},
        {"ExpOfZero", u"EXP(0)"_s, 1.0},
        {"ExpOverflowIsNull", u"EXP(1000)"_s, kNull},
        {"Power", u"POWER(2, 10)"_s, 1024.0},
        {"PowerWithNullBase", u"POWER(NULL, 2)"_s, kNull},
        {"PowerWithNullExponent", u"POWER(2, NULL)"_s, kNull},
        {"PowerOutsideTheRealsIsNull", u"POWER(-8, 1 / 3)"_s, kNull},
        {"PowerPoleIsNull", u"POWER(0, -1)"_s, kNull},
        {"Sine", u"SIN(0)"_s, 0.0},
        {"Cosine", u"COS(0)"_s, 1.0},
        {"Tangent", u"TAN(0)"_s, 0.0},
        {"MinSkipsNulls", u"MIN(NULL, 3, 1)"_s, 1.0},
        {"MaxComparesNumericTextAsNumber", u"MAX(2, '10')"_s, u"10"_s},
        {"MinOfNullsIsNull", u"MIN(NULL, NULL)"_s, kNull},
        {"MinKeepsTheEarliestOfEquals", u"MIN(TRUNC(1), 1)"_s, qint64(1)},
        {"MaxKeepsTheEarliestOfEquals", u"MAX('b', 'B')"_s, u"b"_s},
    });
    // The digit count may run from -20 to 20. The cases above sit on both limits and these sit one
    // step past them, where the call raises instead of giving null.
    ExpectErrors({
        {"RoundPastTheUpperDigitLimit", u"ROUND(1, 21)"_s, u"Invalid argument"_s},
        {"RoundPastTheLowerDigitLimit", u"ROUND(1, -21)"_s, u"Invalid argument"_s},
    });
}

TEST_F(ExpressionFunctionsTest, Texts)
{
    // Positions count from 1. A SUBSTR start below 1 is moved to 1 and the count stays whole, so
    // (0, 2) gives 'ab' and not 'a'. INSTR reports positions from the start of the text even when
    // the search begins later: from 3, 'an' in 'banana' is found at 4. REPLACE goes on after each
    // hit, so 'aaa' becomes 'ba'. LPAD never shortens: '1234' at width 3 stays whole. CONCAT skips
    // nulls, whereas joining with + turns the whole result null.
    ExpectValues({
        {"Length", u"LENGTH('abc')"_s, qint32(3)},
        {"LengthOfEmpty", u"LENGTH('')"_s, qint32(0)},
        {"LengthOfNull", u"LENGTH(NULL)"_s, kNull},
        {"LengthOfANumberText", u"LENGTH(12.5)"_s, qint32(4)},
        {"UpperAscii", u"UPPER('abc')"_s, u"ABC"_s},
        {"UpperLeavesCyrillic", u"UPPER('привет')"_s, u"привет"_s},
        {"LowerLeavesAccents", u"LOWER('ÀB')"_s, u"Àb"_s},
        {"TrimControlsAndBlanks", u"TRIM('\t a \n')"_s, u"a"_s},
        {"LTrim", u"LTRIM('\t a \n')"_s, u"a \n"_s},
        {"RTrim", u"RTRIM('\t a \n')"_s, u"\t a"_s},
        {"SubstrMiddle", u"SUBSTR('abcdef', 2, 3)"_s, u"bcd"_s},
        {"SubstrStartBelowOneKeepsTheCount", u"SUBSTR('abcdef', 0, 2)"_s, u"ab"_s},
        {"SubstrFarBelowOne", u"SUBSTRING('abcdef', -5, 2)"_s, u"ab"_s},
        {"SubstrToTheEnd", u"SUBSTR('abcdef', 3)"_s, u"cdef"_s},
        {"SubstrPastTheEnd", u"SUBSTR('abc', 5)"_s, u""_s},
        {"SubstrNegativeCount", u"SUBSTR('abc', 2, -1)"_s, u""_s},
        {"Left", u"LEFT('abc', 2)"_s, u"ab"_s},
        {"LeftNegative", u"LEFT('abc', -1)"_s, u""_s},
        {"Right", u"RIGHT('abc', 2)"_s, u"bc"_s},
        {"RightPastTheLength", u"RIGHT('abc', 5)"_s, u"abc"_s},
        {"RightZero", u"RIGHT('abc', 0)"_s, u""_s},
        {"ReplaceEvery", u"REPLACE('aXbX', 'X', '-')"_s, u"a-b-"_s},
        {"ReplaceLeftToRight", u"REPLACE('aaa', 'aa', 'b')"_s, u"ba"_s},
        {"ReplaceIsCaseSensitive", u"REPLACE('abc', 'B', 'z')"_s, u"abc"_s},
        {"ReplaceEmptyOld", u"REPLACE('abc', '', 'z')"_s, u"abc"_s},
        {"ReplaceNullOld", u"REPLACE('abc', NULL, 'z')"_s, u"abc"_s},
        {"ReplaceWithNull", u"REPLACE('abc', 'b', NULL)"_s, u"ac"_s},
        {"ConcatSkipsNulls", u"CONCAT('a', NULL, 1)"_s, u"a1"_s},
        {"ConcatOfNullIsEmpty", u"CONCAT(NULL)"_s, u""_s},
        {"Instr", u"INSTR('banana', 'an')"_s, qint32(2)},
        {"InstrFromAStart", u"INSTR('banana', 'an', 3)"_s, qint32(4)},
        {"InstrIsCaseSensitive", u"INSTR('banana', 'AN')"_s, qint32(0)},
        {"InstrStartBelowOne", u"INSTR('banana', 'an', 0)"_s, qint32(0)},
        {"InstrStartPastTheEnd", u"INSTR('banana', 'an', 100)"_s, qint32(0)},
        {"InstrEmptyNeedle", u"INSTR('banana', '')"_s, qint32(0)},
        {"InstrNullHaystack", u"INSTR(NULL, 'a')"_s, kNull},
        {"InstrNullNeedle", u"INSTR('a', NULL)"_s, kNull},
        {"Reverse", u"REVERSE('abc')"_s, u"cba"_s},
        {"Repeat", u"REPEAT('ab', 3)"_s, u"ababab"_s},
        {"RepeatNegative", u"REPEAT('ab', -1)"_s, u""_s},
        {"Space", u"SPACE(3)"_s, u"   "_s},
        {"SpaceOfNullIsEmpty", u"SPACE(NULL)"_s, u""_s},
        {"SpaceNegative", u"SPACE(-2)"_s, u""_s},
        {"LPadWithZeros", u"LPAD('7', 3, '0')"_s, u"007"_s},
        {"LPadOfALongerText", u"LPAD('1234', 3, '0')"_s, u"1234"_s},
        {"LPadUsesThePadsFirstCharacter", u"LPAD('a', 3, 'xy')"_s, u"xxa"_s},
        {"LPadEmptyPadIsABlank", u"LPAD('a', 3, '')"_s, u"  a"_s},
        {"LPadOfNull", u"LPAD(NULL, 3)"_s, kNull},
        {"RPadWithBlanks", u"RPAD('a', 3)"_s, u"a  "_s},
    });
}

TEST_F(ExpressionFunctionsTest, Texts_GrowingResultsAreLimited)
{
    // The limit counts characters of the result. Each case is evaluated exactly at it, which must
    // succeed, and one step above it, which must raise.
    const int limit = kMaxFunctionTextLength;
    // Text builds the expression for a wanted result length, so one row serves both sides of the
    // limit. It is a plain function pointer, which works because the lambdas below capture
    // nothing.
    struct TLimitCase {
        const char *Name;
        QString Function;
        QString (*Text)(int ALength);   // a result of ALength characters
        int Step;                       // the smallest growth the text allows
    };
    // The REPLACE row turns each of 1024 blanks into n / 1024 characters, so its result grows in
    // steps of 1024 and reaches the limit exactly only if that is a multiple of 1024. Its inner
    // SPACE and REPEAT calls stay far shorter, so the error has to come from REPLACE itself.
    const std::vector<TLimitCase> cases = {
        {"Repeat", u"REPEAT"_s, [](int n) { return u"REPEAT('a', %1)"_s.arg(n); }, 1},
        {"Space", u"SPACE"_s, [](int n) { return u"SPACE(%1)"_s.arg(n); }, 1},
        {"LPad", u"LPAD"_s, [](int n) { return u"LPAD('a', %1)"_s.arg(n); }, 1},
        {"RPad", u"RPAD"_s, [](int n) { return u"RPAD('a', %1, '-')"_s.arg(n); }, 1},
        {"StrWidth", u"STR"_s, [](int n) { return u"STR(1, %1, 0)"_s.arg(n); }, 1},
        {"Replace", u"REPLACE"_s, [](int n) { return u"REPLACE(SPACE(1024), ' ', REPEAT('x', %1))"_s.arg(n / 1024); },
         1024},
    };
    for (const TLimitCase &c : cases) {
        EXPECT_EQ(Eval(c.Text(limit)).AsString().size(), limit) << c.Name;
        // The message names the function, which shows that the limit was hit by the one under test
        // and not by a nested call.
        EXPECT_EQ(ErrorOf(c.Text(limit + c.Step)), u"Function %1 result exceeds %2 characters"_s.arg(c.Function).arg(limit))
            << c.Name;
    }
}

TEST_F(ExpressionFunctionsTest, DatesAndTimes)
{
    // The dates are passed as variables so that the texts can use a time of day down to the
    // millisecond, which DATE with three parts cannot give.
    FEngine.SetVariable(u"d"_s, At(2024, 3, 5, 14, 30, 15, 250));
    FEngine.SetVariable(u"jan31"_s, At(2024, 1, 31, 10, 0));
    FEngine.SetVariable(u"early"_s, At(2024, 3, 1, 6, 0));
    // Adding months or years keeps the day if it exists and otherwise takes the last day of the
    // month: 31 January plus one month is 29 February 2024, and 29 February 2024 plus one year is
    // 28 February 2025. A null or unknown part returns the date unchanged instead of failing. DATE
    // with one argument does not cut off the time. The TIME results lie on day zero, 1899-12-30.
    ExpectMoments({
        {"Now", u"NOW()"_s, u"2024-03-05 14:30:15.250"_s},
        {"Today", u"TODAY()"_s, u"2024-03-05 00:00:00.000"_s},
        {"DateOfNothingIsToday", u"DATE()"_s, u"2024-03-05 00:00:00.000"_s},
        {"DateOfADateKeepsTheTime", u"DATE(@d)"_s, u"2024-03-05 14:30:15.250"_s},
        {"DateFromParts", u"DATE(2024, 2, 29)"_s, u"2024-02-29 00:00:00.000"_s},
        {"TimeOfNothingIsNowOnDayZero", u"TIME()"_s, u"1899-12-30 14:30:15.250"_s},
        {"TimeFromParts", u"TIME(14, 30, 0)"_s, u"1899-12-30 14:30:00.000"_s},
        {"AddAMonthClampsTheDay", u"DATEADD('month', 1, @jan31)"_s, u"2024-02-29 10:00:00.000"_s},
        {"AddAYear", u"DATEADD('yyyy', 1, DATE(2024, 2, 29))"_s, u"2025-02-28 00:00:00.000"_s},
        {"AddDaysBack", u"DATEADD('d', -5, @d)"_s, u"2024-02-29 14:30:15.250"_s},
        {"AddWeeks", u"DATEADD('ww', 2, @d)"_s, u"2024-03-19 14:30:15.250"_s},
        {"AddHoursAcrossMidnight", u"DATEADD('hh', 10, @d)"_s, u"2024-03-06 00:30:15.250"_s},
        {"AddMinutes", u"DATEADD('mi', 90, @d)"_s, u"2024-03-05 16:00:15.250"_s},
        {"AddMinutesByN", u"DATEADD('n', -30, @d)"_s, u"2024-03-05 14:00:15.250"_s},
        {"AddSecondsToTheMillisecond", u"DATEADD('ss', 45, @d)"_s, u"2024-03-05 14:31:00.250"_s},
        {"UnknownPartLeavesTheDate", u"DATEADD('q', 1, @d)"_s, u"2024-03-05 14:30:15.250"_s},
        {"NullPartLeavesTheDate", u"DATEADD(NULL, 1, @d)"_s, u"2024-03-05 14:30:15.250"_s},
        {"StartOfMonth", u"STARTOFMONTH(@d)"_s, u"2024-03-01 00:00:00.000"_s},
        {"EndOfMonthInALeapYear", u"ENDOFMONTH(DATE(2024, 2, 10))"_s, u"2024-02-29 23:59:59.999"_s},
        {"StartOfYear", u"STARTOFYEAR(@d)"_s, u"2024-01-01 00:00:00.000"_s},
        {"EndOfYear", u"ENDOFYEAR(@d)"_s, u"2024-12-31 23:59:59.999"_s},
        {"ToDateInTheUserLocale", u"TODATE('05.03.2024 14:30')"_s, u"2024-03-05 14:30:00.000"_s},
        {"ToDateWithAPattern", u"TODATE('2024.03.05', 'yyyy.mm.dd')"_s, u"2024-03-05 00:00:00.000"_s},
    });
    // From @early to @d is 4 days, 8 hours and 30 minutes plus seconds, and DATEDIFF counts whole
    // units: 4 days, 104 hours, 6270 minutes. The order of the dates does not matter for known
    // parts, while an unknown part gives signed days, here -4. Day counts are 32-bit integers and
    // hour counts 64-bit ones. A float reads as days since 1899-12-30, so YEAR(2024) is 1905, but
    // an integer reads as day zero. 1 January 2021 falls in ISO week 53 of the year before.
    ExpectValues({
        {"DateOfNull", u"DATE(NULL)"_s, kNull},
        {"DateOfTwoArgumentsIsNull", u"DATE(2024, 1)"_s, kNull},
        {"TimeOfOneArgumentIsNull", u"TIME(1)"_s, kNull},
        {"TimeOfTwoArgumentsIsNull", u"TIME(1, 2)"_s, kNull},
        {"Year", u"YEAR(@d)"_s, qint32(2024)},
        {"Month", u"MONTH(@d)"_s, qint32(3)},
        {"Day", u"DAY(@d)"_s, qint32(5)},
        {"Hour", u"HOUR(@d)"_s, qint32(14)},
        {"Minute", u"MINUTE(@d)"_s, qint32(30)},
        {"Second", u"SECOND(@d)"_s, qint32(15)},
        {"YearOfAFloatCountsDays", u"YEAR(2024)"_s, qint32(1905)},
        {"YearOfAnIntegerIsDayZero", u"YEAR(TRUNC(2024))"_s, qint32(1899)},
        {"YearOfNull", u"YEAR(NULL)"_s, kNull},
        {"SundayIsOne", u"DAYOFWEEK(DATE(2024, 3, 3))"_s, qint32(1)},
        {"SaturdayIsSeven", u"DAYOFWEEK(DATE(2024, 3, 9))"_s, qint32(7)},
        {"FirstDayOfYear", u"DAYOFYEAR(DATE(2023, 1, 1))"_s, qint32(1)},
        {"LastDayOfALeapYear", u"DAYOFYEAR(DATE(2024, 12, 31))"_s, qint32(366)},
        {"IsoWeekOfTheYearBefore", u"WEEKOFYEAR(DATE(2021, 1, 1))"_s, qint32(53)},
        {"IsoFirstWeek", u"WEEKOFYEAR(DATE(2024, 1, 1))"_s, qint32(1)},
        {"SecondQuarter", u"QUARTER(DATE(2024, 4, 1))"_s, qint32(2)},
        {"FourthQuarter", u"QUARTER(DATE(2024, 12, 31))"_s, qint32(4)},
        {"AddToNullDate", u"DATEADD('day', 1, NULL)"_s, kNull},
        {"DiffInDays", u"DATEDIFF('day', @early, @d)"_s, qint32(4)},
        {"DiffInDaysReversedIsNotNegative", u"DATEDIFF('dd', @d, @early)"_s, qint32(4)},
        {"DiffInWeeks", u"DATEDIFF('w', DATE(2024, 1, 1), DATE(2024, 1, 20))"_s, qint32(2)},
        {"DiffInMonthsBy30Days", u"DATEDIFF('month', DATE(2024, 1, 1), DATE(2024, 3, 1))"_s, qint32(1)},
        {"DiffInYearsBy365Days", u"DATEDIFF('year', DATE(2024, 1, 1), DATE(2020, 1, 1))"_s, qint32(4)},
        {"DiffInHours", u"DATEDIFF('h', @early, @d)"_s, qint64(104)},
        {"DiffInMinutes", u"DATEDIFF('minute', @d, @early)"_s, qint64(6270)},
        {"DiffInSeconds", u"DATEDIFF('s', DATE(2024, 1, 1), DATEADD('ss', 61, DATE(2024, 1, 1)))"_s, qint64(61)},
        {"DiffOtherPartIsSigned", u"DATEDIFF('x', @d, @early)"_s, qint64(-4)},
        {"DiffWithANullDate", u"DATEDIFF('day', NULL, @d)"_s, kNull},
        {"FormatDateWithThePatternAndTheProcessSeparators", u"FORMATDATE(@d, 'dd/mm/yyyy hh:nn')"_s,
         u"05.03.2024 14:30"_s},
        {"FormatDateOfNull", u"FORMATDATE(NULL, 'yyyy')"_s, kNull},
        {"ToDateThatDoesNotRead", u"TODATE('garbage')"_s, kNull},
        {"ToDateOfNull", u"TODATE(NULL)"_s, kNull},
    });
    // Impossible parts raise instead of giving null. DATE(NULL) alone is null, but with three
    // arguments a null year counts as 0, which is no valid year. Adding 200000 months moves the
    // date more than 16000 years ahead, past the last year that can be encoded.
    ExpectErrors({
        {"ImpossibleDate", u"DATE(2023, 2, 29)"_s, u"Invalid argument to date encode"_s},
        {"NullYearReadsAsZero", u"DATE(NULL, 1, 1)"_s, u"Invalid argument to date encode"_s},
        {"ImpossibleTime", u"TIME(24, 0, 0)"_s, u"Invalid argument to time encode"_s},
        {"MonthsPastTheCalendar", u"DATEADD('m', 200000, @d)"_s, u"Invalid argument to date encode"_s},
    });
}

TEST_F(ExpressionFunctionsTest, NullHandlingAndChoice)
{
    // Comparisons follow the loose rule between text and number, so NULLIF('1', 1) finds them
    // equal and gives null. CHOOSE counts from 1 and rounds its index: 1.6 becomes 2 and picks
    // 'b'. An index of 0, null or past the last value gives null and no error.
    ExpectValues({
        {"CoalesceFirstNonNull", u"COALESCE(NULL, NULL, 3)"_s, 3.0},
        {"CoalesceOfNulls", u"COALESCE(NULL)"_s, kNull},
        {"NullIfOfTwoNulls", u"NULLIF(NULL, NULL)"_s, kNull},
        {"NullIfDifferent", u"NULLIF(1, 2)"_s, 1.0},
        {"NullIfNumericTextEqualsNumber", u"NULLIF('1', 1)"_s, kNull},
        {"IfNullOfNull", u"IFNULL(NULL, 2)"_s, 2.0},
        {"IfNullOfAValue", u"IFNULL(1, 2)"_s, 1.0},
        {"NvlOfNull", u"NVL(NULL, 'x')"_s, u"x"_s},
        {"IsNullOfNull", u"ISNULL(NULL)"_s, true},
        {"IsNullOfZero", u"ISNULL(0)"_s, false},
        {"ChooseSecond", u"CHOOSE(2, 'a', 'b', 'c')"_s, u"b"_s},
        {"ChooseZero", u"CHOOSE(0, 'a')"_s, kNull},
        {"ChoosePastTheValues", u"CHOOSE(4, 'a', 'b', 'c')"_s, kNull},
        {"ChooseNull", u"CHOOSE(NULL, 'a')"_s, kNull},
        {"ChooseRoundsTheIndex", u"CHOOSE(1.6, 'a', 'b')"_s, u"b"_s},
    });
}

TEST_F(ExpressionFunctionsTest, Conversions_UnderBothDecimalSeparators)
{
    // One text with the result expected under each separator; the two are equal where the
    // separator plays no part.
    struct TSeparatorCase {
        const char *Name;
        QString Text;
        TFieldValue Comma;
        TFieldValue Point;
    };
    // With two arguments STR takes the number of decimals, with three the width and then the
    // decimals. The width pads on the left and never cuts: 1234.5 at width 2 stays whole. VAL
    // reads only the separator in force, so '1.5' under the comma gives the integer 0, the same as
    // any unreadable text, while null stays null.
    const std::vector<TSeparatorCase> cases = {
        {"StrWithDecimals", u"STR(3.14159, 2)"_s, u"3,14"_s, u"3.14"_s},
        {"StrRightAligned", u"STR(3.14159, 8, 2)"_s, u"    3,14"_s, u"    3.14"_s},
        {"StrNarrowerThanTheText", u"STR(1234.5, 2, 1)"_s, u"1234,5"_s, u"1234.5"_s},
        {"StrOfOne", u"STR(2.5)"_s, u"2,5"_s, u"2.5"_s},
        {"StrOfNull", u"STR(NULL, 2)"_s, kNull, kNull},
        {"ToString", u"TOSTRING(1.5)"_s, u"1,5"_s, u"1.5"_s},
        {"ToStringOfNull", u"TOSTRING(NULL)"_s, kNull, kNull},
        {"ValWithComma", u"VAL('1,5')"_s, 1.5, qint32(0)},
        {"ValWithPoint", u"VAL('1.5')"_s, qint32(0), 1.5},
        {"ValThatDoesNotRead", u"VAL('abc')"_s, qint32(0), qint32(0)},
        {"ValOfNull", u"VAL(NULL)"_s, kNull, kNull},
        {"BoolOfFalseText", u"BOOL('FALSE')"_s, false, false},
        {"BoolOfANumber", u"BOOL(2)"_s, true, true},
        {"BoolOfNull", u"BOOL(NULL)"_s, kNull, kNull},
        {"TypeOfNumericLiteral", u"TYPEOF(5)"_s, u"FLOAT"_s, u"FLOAT"_s},
        {"TypeOfInteger", u"TYPEOF(TRUNC(5))"_s, u"INTEGER"_s, u"INTEGER"_s},
        {"TypeOfNull", u"TYPEOF(NULL)"_s, u"NULL"_s, u"NULL"_s},
        {"TypeOfText", u"TYPEOF('a')"_s, u"STRING"_s, u"STRING"_s},
        {"TypeOfBoolean", u"TYPEOF(1 = 1)"_s, u"BOOLEAN"_s, u"BOOLEAN"_s},
        {"TypeOfDate", u"TYPEOF(NOW())"_s, u"DATETIME"_s, u"DATETIME"_s},
        {"FormatTakesArgumentsAsText", u"FORMAT('%s|%5s', 1.5, 'ab')"_s, u"1,5|   ab"_s, u"1.5|   ab"_s},
    };
    for (const QChar separator : {QChar(u','), QChar(u'.')}) {
        // Overrides the fixture's comma for one pass and is undone at the end of it. The engine
        // stays the same throughout, so these cases also show that the separator is taken at
        // evaluation and not when the engine is created.
        const TClientFormatScope format(separator);
        for (const TSeparatorCase &c : cases)
            EXPECT_TRUE(SameValue(Eval(c.Text), separator == u',' ? c.Comma : c.Point))
                << c.Name << " under " << separator.toLatin1();
    }
}

TEST_F(ExpressionFunctionsTest, Format_FillsTextPlaceholdersOnly)
{
    // Arguments are turned into text before they are filled in, so a null becomes an empty piece.
    // A null format makes the whole result null.
    ExpectValues({
        {"NullArgumentIsEmpty", u"FORMAT('%s-%s', 1, NULL)"_s, u"1-"_s},
        {"NullFormatIsNull", u"FORMAT(NULL, 1)"_s, kNull},
        {"PercentEscape", u"FORMAT('100%% %s', 'sure')"_s, u"100% sure"_s},
    });
    // Since every argument arrives as text, even %d with a number does not fit. The message quotes
    // the whole format string, not just the failing placeholder.
    ExpectErrors({
        {"NumericPlaceholder", u"FORMAT('%d', 1)"_s, u"Format '%d' invalid or incompatible with argument"_s},
        {"MissingArgument", u"FORMAT('%s %s', 'a')"_s, u"Format '%s %s' invalid or incompatible with argument"_s},
    });
}

TEST_F(ExpressionFunctionsTest, GuidsAndRandomNumbers)
{
    // The expected shape is 8-4-4-4-12 hexadecimal digits in upper case, enclosed in braces.
    const QRegularExpression guid(u"^\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}$"_s);
    const QString first = Eval(u"GUID()"_s).AsString();
    EXPECT_TRUE(guid.match(first).hasMatch()) << first.toStdString();
    EXPECT_TRUE(guid.match(Eval(u"NEWID()"_s).AsString()).hasMatch());
    EXPECT_NE(Eval(u"GUID()"_s).AsString(), first);

    // Collects the results of RANDOM(3) to check after the loop that 0, 1 and 2 have all turned
    // up.
    QSet<qint64> seen;
    for (int i = 0; i < 1000; ++i) {
        const TFieldValue unit = Eval(u"RANDOM()"_s);
        ASSERT_EQ(unit.FieldType(), TThSafeFieldType::tftFloat);
        // Without arguments the range is half open: 0 can occur, 1 cannot.
        ASSERT_TRUE(unit.FloatValue() >= 0.0 && unit.FloatValue() < 1.0);
        const TFieldValue below = Eval(u"RANDOM(3)"_s);
        ASSERT_EQ(below.FieldType(), TThSafeFieldType::tftInteger);
        // With one argument the bound itself is excluded, so RANDOM(3) gives 0 to 2. With two
        // arguments both ends belong to the range, which is why RANDOM(5, 5) can only give 5.
        ASSERT_TRUE(below.IntValue() >= 0 && below.IntValue() <= 2);
        seen.insert(below.IntValue());
        const TFieldValue between = Eval(u"RANDOM(-2, 2)"_s);
        ASSERT_TRUE(between.IntValue() >= -2 && between.IntValue() <= 2);
        ASSERT_TRUE(SameValue(Eval(u"RANDOM(5, 5)"_s), qint32(5)));
    }
    // With an even spread, the chance that one of three values is missing after 1000 draws is
    // about 3 * (2/3)^1000, too small to ever make this check fail by accident.
    EXPECT_EQ(seen.size(), 3);
    // An empty range gives null and does not raise.
    ExpectValues({
        {"ZeroBound", u"RANDOM(0)"_s, kNull},
        {"NegativeBound", u"RANDOM(-1)"_s, kNull},
        {"ReversedRange", u"RANDOM(3, 2)"_s, kNull},
    });
}

class ExpressionAggregatesTest : public ::testing::Test {
protected:
    ExpressionAggregatesTest()
    {
        // The null in the middle separates the number of records, 3, from the number of counted
        // values, 2.
        const TFieldValue amounts[] = {1.0, TFieldValue::Null(), 2.5};
        // Kinds are mixed on purpose: an integer, a text and a float have to be compared as
        // numbers, and the winner must come back in its own kind.
        const TFieldValue codes[] = {qint64(5), u"3"_s, 4.0};
        for (int i = 0; i < 3; ++i) {
            TkvtDataRecord *record = FTable.Add();
            record->SetField(u"Amount"_s, amounts[i]);
            record->SetField(u"Code"_s, codes[i]);
            // Holds the name of another field, for the case where the argument of an aggregate is
            // itself read from the record.
            record->SetField(u"Which"_s, u"Amount"_s);
        }
    }

    // Uses the first record as the current one. The aggregates ignore it and scan the table; it
    // matters only where an argument such as [Which] is evaluated.
    TFieldValue Eval(const QString &AText) { return FEngine.Evaluate(AText, FTable.GetItem(0)); }

    TClientFormatScope FFormat{u','};
    TkvtDataList FTable;
    TkvtExpressionEngine FEngine{&FTable};
};

TEST_F(ExpressionAggregatesTest, Aggregates_ScanTheContextTable)
{
    // The average divides by the counted values, 3.5 / 2 = 1.75, and not by the three records. An
    // argument is evaluated before the scan, so SUM([Which]) becomes SUM('Amount'), and that is
    // why field names are normally passed in quotes. Over a missing field the sum and the count
    // are 0, while the average and the smallest value are null.
    const std::vector<TValueCase> cases = {
        {"SumSkipsNulls", u"SUM('Amount')"_s, 3.5},
        {"AvgOverCountedRecords", u"AVG('Amount')"_s, 1.75},
        {"CountOfAField", u"COUNT('Amount')"_s, qint32(2)},
        {"CountOfTheTable", u"COUNT()"_s, qint32(3)},
        {"MinValKeepsItsKind", u"MINVAL('Code')"_s, u"3"_s},
        {"MaxValKeepsItsKind", u"MAXVAL('Code')"_s, qint64(5)},
        {"NameInAnyCase", u"SUM('AMOUNT')"_s, 3.5},
        {"BracketPassesTheRecordsValueAsTheName", u"SUM([Which])"_s, 3.5},
        {"SumOfAMissingField", u"SUM('Nope')"_s, 0.0},
        {"AvgOfAMissingField", u"AVG('Nope')"_s, kNull},
        {"CountOfAMissingField", u"COUNT('Nope')"_s, qint32(0)},
        {"MinValOfAMissingField", u"MINVAL('Nope')"_s, kNull},
    };
    for (const TValueCase &c : cases)
        EXPECT_TRUE(SameValue(Eval(c.Text), c.Expected)) << c.Name;

    // The aggregates read under the table's lock. A caller already holding the write lock on the
    // same thread must still get its result and not block on itself.
    FTable.BeginWrite();
    EXPECT_TRUE(SameValue(Eval(u"SUM('Amount')"_s), 3.5)) << "under the caller's write lock";
    FTable.EndWrite();
    // Holds only if each scan gives back the read lock it took; one left over would block later
    // writers.
    EXPECT_FALSE(FTable.Lock().IsReadHeldByCurrentThread());
}

TEST_F(ExpressionAggregatesTest, Aggregates_WithoutATableGiveNullOrZero)
{
    // Has no table, yet gets a record of FTable below. The record alone must not lead the
    // aggregates to its table. The sum is null here, unlike the 0 for a missing field in an
    // existing table.
    TkvtExpressionEngine detached;
    const std::vector<TValueCase> cases = {
        {"Sum", u"SUM('Amount')"_s, kNull},
        {"Avg", u"AVG('Amount')"_s, kNull},
        {"CountOfTheTable", u"COUNT()"_s, qint32(0)},
        {"CountOfAField", u"COUNT('Amount')"_s, qint32(0)},
        {"MinVal", u"MINVAL('Amount')"_s, kNull},
        {"MaxVal", u"MAXVAL('Amount')"_s, kNull},
    };
    for (const TValueCase &c : cases)
        EXPECT_TRUE(SameValue(detached.Evaluate(c.Text, FTable.GetItem(0)), c.Expected)) << c.Name;
}

TEST(ExpressionBuiltInsTest, EveryBuiltInIsRegisteredWithItsArgumentRange)
{
    // Min and Max are the accepted numbers of arguments, and a Max of -1 means that there is no
    // upper limit.
    struct TRange {
        const char *Name;
        int Min;
        int Max;
    };
    const std::vector<TRange> builtIns = {
        {"ABS", 1, 1},        {"ROUND", 1, 2},      {"CEIL", 1, 1},       {"FLOOR", 1, 1},      {"TRUNC", 1, 1},
        {"SQRT", 1, 1},       {"POWER", 2, 2},      {"LOG", 1, 1},        {"LOG10", 1, 1},      {"EXP", 1, 1},
        {"SIN", 1, 1},        {"COS", 1, 1},        {"TAN", 1, 1},        {"MIN", 2, -1},       {"MAX", 2, -1},
        {"LENGTH", 1, 1},     {"UPPER", 1, 1},      {"LOWER", 1, 1},      {"TRIM", 1, 1},       {"LTRIM", 1, 1},
        {"RTRIM", 1, 1},      {"SUBSTR", 2, 3},     {"SUBSTRING", 2, 3},  {"LEFT", 2, 2},       {"RIGHT", 2, 2},
        {"REPLACE", 3, 3},    {"CONCAT", 1, -1},    {"INSTR", 2, 3},      {"REVERSE", 1, 1},    {"REPEAT", 2, 2},
        {"SPACE", 1, 1},      {"LPAD", 2, 3},       {"RPAD", 2, 3},       {"NOW", 0, 0},        {"TODAY", 0, 0},
        {"DATE", 0, 3},       {"TIME", 0, 3},       {"YEAR", 1, 1},       {"MONTH", 1, 1},      {"DAY", 1, 1},
        {"HOUR", 1, 1},       {"MINUTE", 1, 1},     {"SECOND", 1, 1},     {"DAYOFWEEK", 1, 1},  {"DAYOFYEAR", 1, 1},
        {"WEEKOFYEAR", 1, 1}, {"QUARTER", 1, 1},    {"DATEADD", 3, 3},    {"DATEDIFF", 3, 3},   {"STARTOFMONTH", 1, 1},
        {"ENDOFMONTH", 1, 1}, {"STARTOFYEAR", 1, 1}, {"ENDOFYEAR", 1, 1}, {"FORMATDATE", 2, 2}, {"IIF", 3, 3},
        {"COALESCE", 1, -1},  {"NULLIF", 2, 2},     {"IFNULL", 2, 2},     {"NVL", 2, 2},        {"ISNULL", 1, 1},
        {"CHOOSE", 2, -1},    {"INT", 1, 1},        {"FLOAT", 1, 1},      {"STR", 1, 3},        {"TOSTRING", 1, 1},
        {"VAL", 1, 1},        {"BOOL", 1, 1},       {"TODATE", 1, 2},     {"SUM", 1, 1},        {"AVG", 1, 1},
        {"COUNT", 0, 1},      {"MINVAL", 1, 1},     {"MAXVAL", 1, 1},     {"FORMAT", 2, -1},    {"GUID", 0, 0},
        {"NEWID", 0, 0},      {"RANDOM", 0, 2},     {"TYPEOF", 1, 1},     {"SIGN", 1, 1}};
    // Guards the list against a lost or doubled row. The number has to be raised along with the
    // list when a built-in is added.
    ASSERT_EQ(builtIns.size(), 79u);

    TkvtExpressionEngine engine;
    // Builds a call with the given number of NULL arguments, for example LEFT(NULL) for one.
    // Arguments are evaluated before the count is checked, so they must be ones that cannot fail
    // themselves.
    const auto call = [](const char *AName, int ACount) {
        QStringList args;
        for (int i = 0; i < ACount; ++i)
            args << u"NULL"_s;
        return QLatin1StringView(AName) + u'(' + args.join(u", "_s) + u')';
    };
    // Returns a marker text when nothing is raised, so that a missing exception appears as a
    // readable mismatch in the comparison.
    const auto errorOf = [&engine](const QString &AText) {
        try {
            engine.Evaluate(AText);
        } catch (const Rtl::Exception &e) {
            return e.Message();
        }
        return u"<no error>"_s;
    };
    for (const TRange &r : builtIns) {
        // Looks the name up in lower case, so the check covers both the registration and the
        // folding of case.
        EXPECT_TRUE(engine.HasFunction(QLatin1StringView(r.Name).toString().toLower())) << r.Name;
        // A text IIF(...) is the conditional form and never reaches the function.
        if (r.Name == std::string_view("IIF"))
            continue;
        // A minimum of 0 cannot be undercut, so such functions are tested only at the upper end.
        // ROUND, with 1 to 2 arguments, is called with none here and with three below.
        if (r.Min > 0) {
            EXPECT_EQ(errorOf(call(r.Name, r.Min - 1)),
                      u"Function %1 requires at least %2 arguments"_s.arg(QLatin1StringView(r.Name)).arg(r.Min));
        }
        if (r.Max >= 0) {
            EXPECT_EQ(errorOf(call(r.Name, r.Max + 1)),
                      u"Function %1 accepts at most %2 arguments"_s.arg(QLatin1StringView(r.Name)).arg(r.Max));
        }
    }
}

} // namespace
