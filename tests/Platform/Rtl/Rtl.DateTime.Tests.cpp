/*
 * Checks a date-time value held as a double, where the whole part counts days from 30 December
 * 1899 and the fraction is the time of day. Most tests walk a table of cases: they encode, shift,
 * format or parse a value, then compare the result by its serial number, its text or its decoded
 * fields. At builds values for these tables, and Decode and ExpectParts take results apart again.
 * Values below zero get cases of their own, because there the fraction still counts forward from
 * midnight. Functions called without a settings argument read the format settings in force, so
 * such tests install the client's settings first.
 */
#include "Platform/Rtl/Rtl.DateTime.h"
#include "Platform/Rtl/Rtl.DateTime_p.h"
#include "Platform/Rtl/Rtl.Exceptions.h"
#include "RtlTestSupport.h"

#include <QTime>
#include <QtGlobal>

#include <ctime>

#include <vector>

using namespace Rtl;

namespace {

// The time fields default to zero, so a case that gives just a date means midnight. The date
// fields have no default and need a value or an empty brace.
struct TParts {
    int Year, Month, Day, Hour = 0, Min = 0, Sec = 0, MSec = 0;
};

// Both halves come from the same value, so a time that rounds up to midnight has to show in the
// date as well.
TParts Decode(TDateTime value)
{
    TParts p{};
    DecodeDate(value, p.Year, p.Month, p.Day);
    DecodeTime(value, p.Hour, p.Min, p.Sec, p.MSec);
    return p;
}

// The comparisons are non-fatal, so one run reports each field that differs; the caller's
// SCOPED_TRACE tells which case it was.
void ExpectParts(TDateTime value, const TParts &expected)
{
    const TParts p = Decode(value);
    EXPECT_EQ(p.Year, expected.Year);
    EXPECT_EQ(p.Month, expected.Month);
    EXPECT_EQ(p.Day, expected.Day);
    EXPECT_EQ(p.Hour, expected.Hour);
    EXPECT_EQ(p.Min, expected.Min);
    EXPECT_EQ(p.Sec, expected.Sec);
    EXPECT_EQ(p.MSec, expected.MSec);
}

// Adds the day count and the day fraction, which is right from the epoch on. Before it the time
// has to be subtracted: 29 December 1899 06:00 is -1.25, while the sum -1 + 0.25 = -0.75 reads as
// 30 December 18:00. Take earlier dates from their serial instead.
TDateTime At(const TParts &p)
{
    return TDateTime(EncodeDate(p.Year, p.Month, p.Day).Value() +
                     EncodeTime(p.Hour, p.Min, p.Sec, p.MSec).Value());
}

// Friday, 9 February 2024, 14:05:03.007.
const TDateTime kSample = At({2024, 2, 9, 14, 5, 3, 7});

// Serial is the expected day count; the table of rejected dates fills it with 0 and does not read
// it.
struct TEncodeCase {
    const char *Name;
    int Year, Month, Day;
    double Serial;
};

// Whole day counts are exact in a double, so comparing with EXPECT_EQ is sound. Each row is
// checked in both directions, date to serial and serial to date.
TEST(DateTime, EncodeDate_CountsDaysSinceTheEpoch)
{
    // Day 0 is 30 December 1899, so 1 January 1900 is 2. The last two rows pin the limits of the
    // range: -693593 is 1 January of year 1 and 2958465 is 31 December 9999.
    const std::vector<TEncodeCase> cases = {
        {"Epoch", 1899, 12, 30, 0},
        {"FirstOf1900", 1900, 1, 1, 2},
        {"LeapDay", 2024, 2, 29, 45351},
        {"Sample", 2024, 2, 9, 45331},
        {"FirstYear", kMinYear, 1, 1, -693593},
        {"LastYear", kMaxYear, 12, 31, 2958465},
    };
    for (const TEncodeCase &c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(EncodeDate(c.Year, c.Month, c.Day).Value(), c.Serial);
        ExpectParts(TDateTime(c.Serial), {c.Year, c.Month, c.Day});
    }
}

TEST(DateTime, EncodeDate_RejectsDatesOutsideTheCalendar)
{
    // Each row breaks one rule. 1900 divides by 4 but, as a century that does not divide by 400,
    // has no 29 February.
    const std::vector<TEncodeCase> cases = {
        {"YearBeforeFirst", kMinYear - 1, 1, 1, 0},
        {"YearPastLast", kMaxYear + 1, 1, 1, 0},
        {"NoLeapDay", 2023, 2, 29, 0},
        {"CenturyNoLeapDay", 1900, 2, 29, 0},
        {"MonthZero", 2024, 0, 1, 0},
        {"MonthThirteen", 2024, 13, 1, 0},
        {"DayZero", 2024, 1, 0, 0},
        {"DayPastMonth", 2024, 4, 31, 0},
    };
    for (const TEncodeCase &c : cases) {
        SCOPED_TRACE(c.Name);
        // The 7.0 is a marker: a failed TryEncodeDate must leave the caller's variable as it was.
        TDateTime result(7.0);
        EXPECT_FALSE(TryEncodeDate(c.Year, c.Month, c.Day, result));
        EXPECT_EQ(result.Value(), 7.0);
        // The message is checked along with the type, which EXPECT_THROW cannot do. ADD_FAILURE
        // does not leave the function, so the remaining cases still run.
        try {
            EncodeDate(c.Year, c.Month, c.Day);
            ADD_FAILURE() << "no exception";
        } catch (const EConvertError &e) {
            EXPECT_EQ(e.Message(), "Invalid argument to date encode");
        }
    }
}

TEST(DateTime, EncodeTime_FractionOfADayAndRangeChecks)
{
    EXPECT_EQ(EncodeTime(12, 0, 0, 0).Value(), 0.5);
    EXPECT_EQ(EncodeTime(0, 0, 0, 0).Value(), 0.0);
    // A day has 86400000 milliseconds and this is the last of them. The comparison is exact, so
    // the encoder must arrive at the same double as this one division.
    EXPECT_EQ(EncodeTime(23, 59, 59, 999).Value(), 86399999.0 / 86400000.0);
    // One field is out of range per row, either at the first value past its limit or at -1. The
    // date fields are fillers that the loop does not read.
    const std::vector<TParts> invalid = {
        {0, 0, 0, kHoursPerDay, 0, 0, 0}, {0, 0, 0, -1, 0, 0, 0},
        {0, 0, 0, 0, kMinsPerHour, 0, 0}, {0, 0, 0, 0, 0, kSecsPerMin, 0},
        {0, 0, 0, 0, 0, 0, kMSecsPerSec}, {0, 0, 0, 0, 0, 0, -1},
    };
    for (const TParts &p : invalid) {
        TDateTime result;
        EXPECT_FALSE(TryEncodeTime(p.Hour, p.Min, p.Sec, p.MSec, result));
        EXPECT_THROW(EncodeTime(p.Hour, p.Min, p.Sec, p.MSec), EConvertError);
    }
    try {
        EncodeTime(24, 0, 0, 0);
        FAIL() << "no exception";
    } catch (const EConvertError &e) {
        EXPECT_EQ(e.Message(), "Invalid argument to time encode");
    }
}

struct TDecodeCase {
    const char *Name;
    double Value;
    TParts Parts;
};

// The whole part picks the day and the size of the fraction gives the time after its midnight:
// -1.25 is day -1, 29 December, at 06:00. It follows that -0.25 and 0.25 both mean 30 December
// 06:00. The value 0.99999999999 lies under a microsecond before midnight, so rounding to the
// millisecond carries it into 31 December.
TEST(DateTime, Decode_NegativeValuesCountTheTimeForward)
{
    const std::vector<TDecodeCase> cases = {
        {"Epoch", 0.0, {1899, 12, 30}},
        {"NegativeWithTime", -1.25, {1899, 12, 29, 6}},
        {"NegativeFractionOnly", -0.25, {1899, 12, 30, 6}},
        {"LeapDayEvening", 45351.75, {2024, 2, 29, 18}},
        {"RoundsToTheMillisecond", 0.99999999999, {1899, 12, 31}},
        {"Sample", kSample.Value(), {2024, 2, 9, 14, 5, 3, 7}},
    };
    for (const TDecodeCase &c : cases) {
        SCOPED_TRACE(c.Name);
        ExpectParts(TDateTime(c.Value), c.Parts);
    }
}

// Days run from 1 for Sunday to 7 for Saturday, and day 0 was a Saturday. -1.25 belongs to Friday
// the 29th, so the day is cut towards zero; rounding down to -2 would give Thursday. The first
// year checks a large negative serial, where C++'s % yields a negative remainder.
TEST(DateTime, DayOfWeek_SundayIsOne)
{
    EXPECT_EQ(DayOfWeek(TDateTime(0)), 7);
    EXPECT_EQ(DayOfWeek(kSample), 6);
    EXPECT_EQ(DayOfWeek(EncodeDate(2024, 2, 11)), 1);
    EXPECT_EQ(DayOfWeek(TDateTime(-1.25)), 6);
    EXPECT_EQ(DayOfWeek(EncodeDate(kMinYear, 1, 1)), 2);
}

// DateOf cuts towards zero, so -1.25 gives -1 and not -2. TimeOf of that value is compared by its
// fields because 0.25 and -0.25 both decode to 06:00.
TEST(DateTime, DateOfTimeOf_SplitTheValue)
{
    EXPECT_EQ(DateOf(TDateTime(45351.75)).Value(), 45351.0);
    EXPECT_EQ(TimeOf(TDateTime(45351.75)).Value(), 0.75);
    EXPECT_EQ(DateOf(TDateTime(-1.25)).Value(), -1.0);
    ExpectParts(TimeOf(TDateTime(-1.25)), {1899, 12, 30, 6});
}

// Adding days to the raw double goes wrong when the sign changes. From 45351.75, 45352 days back
// would give -0.25, which is 30 December 06:00, but the time must stay 18:00 on 29 December.
// Likewise -1.25 plus one day must be 0.25, not -0.25.
TEST(DateTime, IncDay_KeepsTheTimeAcrossTheEpoch)
{
    EXPECT_EQ(IncDay(TDateTime(45351.75)).Value(), 45352.75);
    EXPECT_EQ(IncDay(TDateTime(-0.25), -1).Value(), -1.25);
    EXPECT_EQ(IncDay(TDateTime(-1.25), 1).Value(), 0.25);
    ExpectParts(IncDay(TDateTime(45351.75), -45352), {1899, 12, 29, 18});
}

struct TIncMonthCase {
    const char *Name;
    TParts From;
    int Months;
    TParts To;
};

// A day the target month lacks becomes that month's last day: 31 January 2024 plus 13 months lands
// in February 2025 and gives the 28th. The time of day is carried over unchanged.
TEST(DateTime, IncMonth_ClampsTheDayAndKeepsTheTime)
{
    const std::vector<TIncMonthCase> cases = {
        {"IntoLeapFebruary", {2024, 1, 31, 18}, 1, {2024, 2, 29, 18}},
        {"IntoPlainFebruary", {2024, 1, 31}, 13, {2025, 2, 28}},
        {"Backwards", {2024, 3, 31}, -1, {2024, 2, 29}},
        {"AcrossYearEnd", {2024, 12, 15, 9, 30}, 1, {2025, 1, 15, 9, 30}},
        {"WholeYearBack", {2024, 1, 31}, -12, {2023, 1, 31}},
        {"Zero", {2024, 5, 5}, 0, {2024, 5, 5}},
    };
    for (const TIncMonthCase &c : cases) {
        SCOPED_TRACE(c.Name);
        ExpectParts(IncMonth(At(c.From), c.Months), c.To);
    }
    // One month past either end of the supported years raises an error instead of clamping to the
    // limit.
    EXPECT_THROW(IncMonth(EncodeDate(kMaxYear, 12, 1), 1), EConvertError);
    EXPECT_THROW(IncMonth(EncodeDate(kMinYear, 1, 1), -1), EConvertError);
}

// 1900 and 2000 tell the century rule apart: of the two, just 2000 divides by 400. A month outside
// 1 to 12 raises the argument range error, not the conversion error that the encoders raise.
TEST(DateTime, LeapYearsAndMonthLengths)
{
    EXPECT_FALSE(IsLeapYear(1900));
    EXPECT_TRUE(IsLeapYear(2000));
    EXPECT_TRUE(IsLeapYear(2024));
    EXPECT_FALSE(IsLeapYear(2023));
    EXPECT_EQ(DaysInAMonth(2024, 2), 29);
    EXPECT_EQ(DaysInAMonth(2023, 2), 28);
    EXPECT_EQ(DaysInAMonth(2023, 4), 30);
    EXPECT_EQ(DaysInAMonth(2023, 12), 31);
    EXPECT_EQ(DaysInMonth(kSample), 29);
    EXPECT_THROW(DaysInAMonth(2023, 0), EArgumentOutOfRangeException);
    EXPECT_THROW(DaysInAMonth(2023, 13), EArgumentOutOfRangeException);
}

// A QDateTime built from a date and a time is in local time. Its UTC form names the same instant,
// so it must convert to the same value; copying the UTC clock fields would fail wherever the zone
// has an offset. Invalid Qt values have no serial and raise an error.
TEST(DateTime, QDateTimeConversions_AreLocalTime)
{
    const QDateTime local(QDate(2024, 2, 29), QTime(18, 30, 15, 250));
    const TDateTime value = TDateTime::FromQDateTime(local);
    ExpectParts(value, {2024, 2, 29, 18, 30, 15, 250});
    EXPECT_EQ(value.ToQDateTime(), local);
    EXPECT_EQ(TDateTime::FromQDateTime(local.toUTC()), value);
    EXPECT_EQ(TDateTime::FromQDate(QDate(2024, 2, 29)), EncodeDate(2024, 2, 29));
    EXPECT_EQ(TDateTime::FromQDate(QDate(1899, 12, 29)).Value(), -1.0);
    EXPECT_EQ(TDateTime(-1.25).ToQDateTime(), QDateTime(QDate(1899, 12, 29), QTime(6, 0)));
    EXPECT_THROW(TDateTime::FromQDateTime(QDateTime()), EConvertError);
    EXPECT_THROW(TDateTime::FromQDate(QDate()), EConvertError);
}

// The clock is read before and after the call, so a run that crosses midnight passes with either
// date.
TEST(DateTime, Date_IsTodayAtMidnight)
{
    const QDate before = QDate::currentDate();
    const TDateTime today = Date();
    const QDate after = QDate::currentDate();
    EXPECT_TRUE(today == TDateTime::FromQDate(before) || today == TDateTime::FromQDate(after));
    EXPECT_LE(today, Now());
}

// The bounds are inclusive because the three readings can fall within one millisecond.
TEST(DateTime, Now_IsTheLocalTimeOfTheClock)
{
    const TDateTime before = TDateTime::FromQDateTime(QDateTime::currentDateTime());
    const TDateTime now = Now();
    const TDateTime after = TDateTime::FromQDateTime(QDateTime::currentDateTime());
    EXPECT_LE(before, now);
    EXPECT_LE(now, after);
}

// The zone's offset is kept for a minute: readings either side of a change of offset, and
// readings within one minute, must each give what Qt's own local conversion gives.
TEST(DateTime, LocalFromUtcMs_FollowsTheZonesOffsetChanges)
{
    // Kept apart from the saved text so that the end of the test can tell an unset TZ from an
    // empty one.
    const QByteArray savedZone = qgetenv("TZ");
    const bool hadZone = qEnvironmentVariableIsSet("TZ");
    // Berlin goes from UTC+1 to UTC+2 at 01:00 UTC on 29 March 2026 and back at 01:00 UTC on 25
    // October. The C library takes up a changed TZ through tzset, hence the call here and again
    // after restoring.
    qputenv("TZ", "Europe/Berlin");
    ::tzset();
    const auto utc = [](int year, int month, int day, int hour, int min, int sec, int ms) {
        return QDateTime(QDate(year, month, day), QTime(hour, min, sec, ms), Qt::UTC).toMSecsSinceEpoch();
    };
    // The order matters, since a kept offset comes from the readings before: neighbours straddle a
    // change, and one entry steps back across it. The instant at the end of 1969 is -1 ms, which
    // division towards zero would place in minute 0.
    const std::vector<qint64> instants = {
        utc(2026, 3, 29, 0, 59, 0, 0),    utc(2026, 3, 29, 0, 59, 59, 999), // winter time
        utc(2026, 3, 29, 1, 0, 0, 0),     utc(2026, 3, 29, 1, 0, 30, 0),    // summer time
        utc(2026, 10, 25, 0, 59, 59, 999), utc(2026, 10, 25, 1, 0, 0, 0),  // and back
        utc(2026, 10, 25, 0, 59, 59, 999), utc(2026, 12, 31, 23, 0, 0, 0), // back in time; new year
        utc(1969, 12, 31, 23, 59, 59, 999), utc(1899, 12, 30, 0, 0, 0, 1), // before the epochs
    };
    for (const qint64 instant : instants)
        EXPECT_EQ(Detail::LocalFromUtcMs(instant),
                  TDateTime::FromQDateTime(QDateTime::fromMSecsSinceEpoch(instant, Qt::LocalTime)))
            << QDateTime::fromMSecsSinceEpoch(instant, Qt::UTC).toString(Qt::ISODateWithMs).toStdString();
    // Fixed expectations that do not lean on Qt's conversion: the local clock jumps from
    // 01:59:59.999 to 03:00.
    ExpectParts(Detail::LocalFromUtcMs(utc(2026, 3, 29, 1, 0, 0, 0)), {2026, 3, 29, 3, 0, 0, 0});
    ExpectParts(Detail::LocalFromUtcMs(utc(2026, 3, 29, 0, 59, 59, 999)), {2026, 3, 29, 1, 59, 59, 999});
    // Later tests in this process need the former zone back. The checks above are non-fatal so
    // that control reaches this point; an ASSERT there would skip it.
    if (hadZone)
        qputenv("TZ", savedZone);
    else
        qunsetenv("TZ");
    ::tzset();
}

// Adding or subtracting a number of days gives a date-time, while the difference of two date-times
// is a plain double. The operators work on the raw serial, without the correction across the epoch
// that IncDay makes. The halves used here are exact in binary.
TEST(DateTime, Operators_ArithmeticOnDays)
{
    const TDateTime a(1.5);
    EXPECT_LT(a, TDateTime(2.0));
    EXPECT_EQ(a + 1.0, TDateTime(2.5));
    EXPECT_EQ(a - 2.0, TDateTime(-0.5));
    EXPECT_EQ(TDateTime(4.0) - a, 2.5);
    TDateTime b = a;
    b += 0.5;
    EXPECT_EQ(b, TDateTime(2.0));
}

struct TFormatCase {
    const char *Name;
    const char *Format;
    const char *Expected;
};

TEST(DateTime, FormatDateTime_Tokens)
{
    RtlTest::TFormatSettingsScope scope(TFormatSettings::Client());
    // A run of m means minutes after an hour token, even with literal text between, and the month
    // once another token intervenes. Runs that are too long act like the longest known one, so hhh
    // prints as hh. An am/pm token switches the hour to the 12-hour clock although it stands after
    // it, so the whole format has to be considered first; ampm does so even when the settings'
    // designators are empty, leaving "2 ". A slash prints the settings' date separator.
    const std::vector<TFormatCase> cases = {
        {"ShortDate", "dd.mm.yyyy", "09.02.2024"},
        {"UnpaddedShortYear", "d.m.yy", "9.2.24"},
        {"Everything", "yyyy-mm-dd hh:nn:ss.zzz", "2024-02-09 14:05:03.007"},
        {"MonthAfterHourIsMinutes", "hh:mm", "14:05"},
        {"MinutesAcrossLiterals", "h'h 'm", "14h 5"},
        {"MonthAfterOtherToken", "hh ddd mm", "14 Пт 02"},
        {"ShortMonthName", "mmm", "фев"},
        {"LongMonthName", "mmmm", "Февраль"},
        {"LongerMonthRun", "mmmmm", "Февраль"},
        {"DayNames", "ddd, dddd", "Пт, пятница"},
        {"ShortDateFormat", "ddddd", "09.02.2024"},
        {"LongDateFormat", "dddddd", "9 Февраль 2024 г."},
        {"DateAndTime", "c", "09.02.2024 14:05:03"},
        {"ShortTime", "t", "14:05"},
        {"LongTime", "tt", "14:05:03"},
        {"LowerAmPm", "h:nn am/pm", "2:05 pm"},
        {"UpperAmPm", "h:nn AM/PM", "2:05 PM"},
        {"SingleLetter", "hh:nn a/p", "02:05 p"},
        {"SettingsDesignatorEmpty", "h ampm", "2 "},
        {"UpperCaseTokens", "DD.MM.YYYY HH:NN", "09.02.2024 14:05"},
        {"QuotedLiterals", "'dd' dd \"yyyy\"", "dd 09 yyyy"},
        {"UnclosedLiteral", "'abc", "abc"},
        {"Milliseconds", "z|zzz", "7|007"},
        {"UnpaddedFields", "h n s", "14 5 3"},
        {"HoursCappedAtTwoDigits", "hhh", "14"},
        {"YearRuns", "y yyy", "24 2024"},
        {"DateSeparatorToken", "yyyy/mm/dd", "2024.02.09"},
        {"OtherCharacters", "x-#", "x-#"},
        {"EmptyMeansC", "", "09.02.2024 14:05:03"},
    };
    for (const TFormatCase &c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(FormatDateTime(QString::fromUtf8(c.Format), kSample),
                  QString::fromUtf8(c.Expected));
    }
}

// Hours 0 and 12 both print as 12 and differ by the designator. Quoted am/pm is plain text and
// must not switch the clock, so the hour stays 14.
TEST(DateTime, FormatDateTime_TwelveHourClockAtMidnightAndNoon)
{
    const TFormatSettings invariant = TFormatSettings::Invariant();
    EXPECT_EQ(FormatDateTime("h am/pm", EncodeDate(2024, 2, 9), invariant), "12 am");
    EXPECT_EQ(FormatDateTime("h am/pm", At({2024, 2, 9, 12}), invariant), "12 pm");
    EXPECT_EQ(FormatDateTime("h ampm", At({2024, 2, 9, 14}), invariant), "2 PM");
    EXPECT_EQ(FormatDateTime("h 'am/pm'", At({2024, 2, 9, 14}), invariant), "14 am/pm");
}

// The settings are passed in, so these results do not depend on the ones in force and no scope is
// needed.
TEST(DateTime, FormatDateTime_UsesTheGivenSettings)
{
    const TFormatSettings invariant = TFormatSettings::Invariant();
    EXPECT_EQ(DateToStr(kSample, invariant), "02/09/2024");
    EXPECT_EQ(FormatDateTime("yyyy/mm/dd", kSample, invariant), "2024/02/09");
    EXPECT_EQ(FormatDateTime("dddddd", kSample, invariant), "Friday, 09 February 2024");
    EXPECT_EQ(FormatDateTime("dd.mm.yyyy hh:nn", TDateTime(-1.25), invariant), "29.12.1899 06:00");
}

// The token dddddd expands to LongDateFormat, whose own tokens are still expanded, so "dd" gives
// "09". A ddddd inside it would open a third level and yields nothing. The limit also ends a
// setting that refers to itself.
TEST(DateTime, FormatDateTime_NestingLimit)
{
    TFormatSettings s = TFormatSettings::Client();
    s.LongDateFormat = "dd";
    EXPECT_EQ(FormatDateTime("dddddd", kSample, s), "09");
    s.LongDateFormat = "ddddd"; // a third level is not expanded
    EXPECT_EQ(FormatDateTime("dddddd", kSample, s), "");
    s.ShortDateFormat = "'x'";
    EXPECT_EQ(FormatDateTime("ddddd", kSample, s), "x");
}

// The time is dropped just for exact midnight. One millisecond later it is printed, though it
// reads 00:00:00, so the decision rests on the value and not on the printed text. TimeToStr prints
// midnight too.
TEST(DateTime, DateTimeToStr_LeavesOutMidnight)
{
    RtlTest::TFormatSettingsScope scope(TFormatSettings::Client());
    EXPECT_EQ(DateTimeToStr(EncodeDate(2024, 2, 9)), "09.02.2024");
    EXPECT_EQ(DateTimeToStr(At({2024, 2, 9, 0, 0, 0, 1})), "09.02.2024 00:00:00");
    EXPECT_EQ(DateTimeToStr(kSample), "09.02.2024 14:05:03");
    EXPECT_EQ(DateToStr(kSample), "09.02.2024");
    EXPECT_EQ(TimeToStr(kSample), "14:05:03");
    EXPECT_EQ(TimeToStr(TDateTime(0)), "00:00:00");
}

struct TDateParseCase {
    const char *Name;
    const char *Text;
    bool Ok;
    TParts Parts;
};

// The pointer type selects the overload without a settings argument, so the caller must have the
// wanted settings in force. The marker -7.0 shows that a failed parse leaves the variable alone. A
// wrong verdict ends the table, because decoding an unset value would only add noise.
void CheckParse(const std::vector<TDateParseCase> &cases,
                bool (*parse)(const QString &, TDateTime &))
{
    for (const TDateParseCase &c : cases) {
        SCOPED_TRACE(c.Name);
        TDateTime value(-7.0);
        ASSERT_EQ(parse(QString::fromUtf8(c.Text), value), c.Ok);
        if (c.Ok)
            ExpectParts(value, c.Parts);
        else
            EXPECT_EQ(value.Value(), -7.0);
    }
}

TEST(DateTime, TryStrToDate_FieldsInShortDateOrder)
{
    RtlTest::TFormatSettingsScope scope(TFormatSettings::Client());
    const int year = QDate::currentDate().year();
    // A separator at the end is accepted after three complete fields, so "09.02.2024." passes and
    // "9.2." does not. Four year digits are taken literally: 0024 is year 24, with no century
    // added.
    CheckParse(
        {
            {"Padded", "09.02.2024", true, {2024, 2, 9}},
            {"Unpadded", "9.2.2024", true, {2024, 2, 9}},
            {"BlanksAround", "  9.2.2024  ", true, {2024, 2, 9}},
            {"BlanksBeforeNumbers", "9. 2. 2024", true, {2024, 2, 9}},
            {"TrailingSeparator", "09.02.2024.", true, {2024, 2, 9}},
            {"FourDigitEarlyYear", "9.2.0024", true, {24, 2, 9}},
            {"MissingYearIsThisYear", "9.2", true, {year, 2, 9}},
            {"Empty", "", false, {}},
            {"OnlyDay", "9", false, {}},
            {"DanglingSeparator", "9.", false, {}},
            {"DanglingSecondSeparator", "9.2.", false, {}},
            {"DayOutOfRange", "32.01.2024", false, {}},
            {"NoLeapDay", "29.02.2023", false, {}},
            {"OtherSeparator", "9/2/2024", false, {}},
            {"ThreeDigitDay", "009.02.2024", false, {}},
            {"FiveDigitYear", "9.2.20245", false, {}},
            {"TrailingText", "9.2.2024 x", false, {}},
            {"DoubleTrailingSeparator", "9.2.2024..", false, {}},
            {"EmptyMonth", "9..2024", false, {}},
            {"Letters", "abc", false, {}},
        },
        TryStrToDate);
}

// A two-digit year falls in the hundred years that start at the current year less the window. In
// 2026 with a window of 50 that is 1976 to 2075, so 75 gives 2075 and 99 gives 1999.
TEST(DateTime, TryStrToDate_TwoDigitYearsStayWithinTheWindow)
{
    TFormatSettings s = TFormatSettings::Client();
    const int year = QDate::currentDate().year();
    for (int yy : {0, 24, 49, 50, 74, 75, 99}) {
        SCOPED_TRACE(yy);
        TDateTime value;
        ASSERT_TRUE(TryStrToDate(QStringLiteral("01.01.%1").arg(yy, 2, 10, QChar(u'0')), value, s));
        const int parsed = Decode(value).Year;
        EXPECT_EQ(parsed % 100, yy);
        EXPECT_GE(parsed, year - s.TwoDigitYearCenturyWindow);
        EXPECT_LT(parsed, year - s.TwoDigitYearCenturyWindow + 100);
    }
    // A window of 0 means the current century, not a range that starts this year: in 2026, "24"
    // gives 2024 and not 2124.
    s.TwoDigitYearCenturyWindow = 0;
    TDateTime value;
    ASSERT_TRUE(TryStrToDate("01.01.24", value, s));
    EXPECT_EQ(Decode(value).Year, year / 100 * 100 + 24);
}

TEST(DateTime, TryStrToDate_OrderComesFromTheShortDateFormat)
{
    TDateTime value;
    ASSERT_TRUE(TryStrToDate("02/09/2024", value, TFormatSettings::Invariant()));
    EXPECT_EQ(value, EncodeDate(2024, 2, 9));
    TFormatSettings ymd = TFormatSettings::Client();
    ymd.ShortDateFormat = "yyyy-mm-dd";
    ymd.DateSeparator = u'-';
    ASSERT_TRUE(TryStrToDate("2024-2-9", value, ymd));
    EXPECT_EQ(value, EncodeDate(2024, 2, 9));
    // Two fields are read as month and day in the format's order, with the current year added.
    // That is why "2024-9" fails below: 2024 is taken for a month.
    ASSERT_TRUE(TryStrToDate("2-9", value, ymd));
    EXPECT_EQ(value, EncodeDate(QDate::currentDate().year(), 2, 9));
    EXPECT_FALSE(TryStrToDate("2024-9", value, ymd));
}

class StrToTimeTest : public RtlTest::DecimalSeparatorTest {};

TEST_P(StrToTimeTest, TryStrToTime_HoursMinutesOptionalSecondsAndDesignators)
{
    // The digits after the seconds are a count of milliseconds, not a decimal fraction: .5 is 5
    // ms, not 500. A designator may stand before or after the time, and 12 AM is hour 0.
    const std::vector<std::pair<const char *, TParts>> valid = {
        {"14:05", {1899, 12, 30, 14, 5}},
        {"14:05:03", {1899, 12, 30, 14, 5, 3}},
        {"14:05:03,007", {1899, 12, 30, 14, 5, 3, 7}},
        {"14:05:03.5", {1899, 12, 30, 14, 5, 3, 5}},
        {"23:59:59,999", {1899, 12, 30, 23, 59, 59, 999}},
        {" 9:5 ", {1899, 12, 30, 9, 5}},
        {"2:05 PM", {1899, 12, 30, 14, 5}},
        {"2:05pm", {1899, 12, 30, 14, 5}},
        {"12:00 AM", {1899, 12, 30, 0, 0}},
        {"12:00 pm", {1899, 12, 30, 12, 0}},
        {"PM 2:05", {1899, 12, 30, 14, 5}},
    };
    for (const auto &[text, parts] : valid) {
        SCOPED_TRACE(text);
        TDateTime value;
        ASSERT_TRUE(TryStrToTime(Expect(text), value));
        ExpectParts(value, parts);
    }
    // With a designator the hour must lie between 1 and 12, so "13:00 PM" and "0:30 AM" fail. A
    // lone hour is not a time, and milliseconds take at most three digits.
    const std::vector<const char *> invalid = {
        "",         "14",      "24:00",         "14:60",  "14:05:60",
        "13:00 PM", "0:30 AM", "14:05:03,1234", "14::05", "14:05 x",
        "14:05:",   "140:05",  "14:05:03,",     "AM",
    };
    for (const char *text : invalid) {
        SCOPED_TRACE(text);
        TDateTime value(-7.0);
        EXPECT_FALSE(TryStrToTime(Expect(text), value));
        EXPECT_EQ(value.Value(), -7.0);
    }
}

RTL_INSTANTIATE_FOR_BOTH_SEPARATORS(StrToTimeTest);

TEST(DateTime, TryStrToDateTime_DateThenOptionalTime)
{
    RtlTest::TFormatSettingsScope scope(TFormatSettings::Client());
    CheckParse(
        {
            {"DateAndTime", "09.02.2024 14:05:03", true, {2024, 2, 9, 14, 5, 3}},
            {"DateOnly", "09.02.2024", true, {2024, 2, 9}},
            {"TimeOnly", "14:05", true, {1899, 12, 30, 14, 5}},
            {"Blanks", "  09.02.2024   14:05  ", true, {2024, 2, 9, 14, 5}},
            {"BeforeTheEpoch", "29.12.1899 06:00", true, {1899, 12, 29, 6}},
            {"BadTime", "09.02.2024 25:00", false, {}},
            {"TrailingText", "09.02.2024 x", false, {}},
            {"HourOnly", "09.02.2024 14", false, {}},
            {"Letters", "x", false, {}},
        },
        TryStrToDateTime);
    // The serial itself is pinned here: joining the parts by plain addition would give -1 + 0.25 =
    // -0.75.
    TDateTime value;
    ASSERT_TRUE(TryStrToDateTime("29.12.1899 06:00", value));
    EXPECT_EQ(value.Value(), -1.25);
}

TEST(DateTime, StrToDateTime_RaisesWithTheText)
{
    RtlTest::TFormatSettingsScope scope(TFormatSettings::Client());
    // Whole seconds are needed for the round trip, since DateTimeToStr prints no milliseconds and
    // those of kSample would be lost.
    const TDateTime whole = At({2024, 2, 9, 14, 5, 3});
    EXPECT_EQ(StrToDateTime(DateTimeToStr(whole)), whole);
    EXPECT_EQ(StrToDate("09.02.2024"), EncodeDate(2024, 2, 9));
    EXPECT_EQ(StrToTime("12:00"), TDateTime(0.5));
    // The declared pointer type picks the one-argument form of each parser. Their messages quote
    // the rejected text and differ in what was expected.
    const std::vector<std::pair<TDateTime (*)(const QString &), const char *>> cases = {
        {StrToDate, "'x' is not a valid date"},
        {StrToTime, "'x' is not a valid time"},
        {StrToDateTime, "'x' is not a valid date and time"},
    };
    for (const auto &[parse, message] : cases) {
        try {
            parse("x");
            ADD_FAILURE() << "no exception for " << message;
        } catch (const EConvertError &e) {
            EXPECT_EQ(e.Message(), message);
        }
    }
}

} // namespace
