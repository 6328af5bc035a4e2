/*
 * Converts between calendar fields, Qt date types and a single number of days, and does calendar
 * arithmetic on that number. Decoding goes through ToTimeStamp, which rounds to whole milliseconds
 * and splits off the day; Compose is the reverse step that joins a day and a time of day. Both
 * follow the rule that the fraction counts forward from midnight even on negative days, so code
 * here that changes the day takes the parts apart and composes them again. The Try encoders check
 * ranges and report failure by their result, and the raising ones wrap them. The current time
 * comes from the UTC clock plus a zone offset kept per thread.
 */
#include "Platform/Rtl/Rtl.DateTime.h"

#include "Platform/Rtl/Rtl.DateTime_p.h"
#include "Platform/Rtl/Rtl.Exceptions.h"
#include "Platform/Rtl/Rtl.Math.h"

#include <QTime>

#include <cmath>

namespace Rtl {

namespace {

// 1899-12-30 as a Julian day number and as a day count from 0001-01-01 (day 1 = a Monday).
constexpr qint64 kJulianDayOfZero = 2415019;
// With day 1 a Monday, this count modulo 7 gives the weekday directly, which DayOfWeek relies on.
constexpr qint64 kDaysFromYearOneToZero = 693594;
// 1899-12-30 counted from 1970-01-01, the epoch of the civil-date algorithm below.
constexpr qint64 kUnixEpochOffset = 25569;

// Row 1 is for leap years; columns are the month minus 1.
constexpr int kMonthDays[2][12] = {{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
                                   {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31}};

[[noreturn]] void RaiseDateEncode()
{
    throw EConvertError(QStringLiteral("Invalid argument to date encode"));
}
[[noreturn]] void RaiseTimeEncode()
{
    throw EConvertError(QStringLiteral("Invalid argument to time encode"));
}

// Proleptic Gregorian date of a day count since 1970-01-01 (H. Hinnant's algorithm).
void CivilFromDays(qint64 days, int &year, int &month, int &day)
{
    // Moves the start to March 1 of year 0, so that a leap day falls at the end of the counted
    // year. Day 0 traces to era 4, year of era 369, day of year 306 and month index 10, which is
    // January 1, 1970.
    days += 719468;
    // Division truncates toward zero, so negative days are shifted first to get the era below. An
    // era is 400 years or 146097 days.
    const qint64 era = (days >= 0 ? days : days - 146096) / 146097;
    const qint64 doe = days - era * 146097;
    const qint64 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const qint64 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const qint64 mp = (5 * doy + 2) / 153;
    day = int(doy - (153 * mp + 2) / 5 + 1);
    // Month index 0 is March, so 10 and 11 are January and February, which belong to the next
    // calendar year; the line below adds that year.
    month = int(mp < 10 ? mp + 3 : mp - 9);
    year = int(yoe + era * 400 + (month <= 2 ? 1 : 0));
}

// Rounds down for negative values too: -1 by 60000 gives -1, where plain division gives 0. The
// divisor must be positive.
qint64 FloorDiv(qint64 value, qint64 divisor)
{
    return value >= 0 ? value / divisor : -((-value - 1) / divisor) - 1;
}

void DecodeCivil(qint64 days, int &year, int &month, int &day)
{
    CivilFromDays(days - kUnixEpochOffset, year, month, day);
}

} // namespace

Detail::TTimeStamp Detail::ToTimeStamp(TDateTime value)
{
    const qint64 ms = Round(value.Value() * double(kMSecsPerDay));
    // Negating as unsigned avoids signed overflow for the smallest 64-bit value.
    const quint64 absMs = ms < 0 ? quint64(0) - quint64(ms) : quint64(ms);
    // The day truncates toward zero and the time uses the magnitude: -1.25 is -108000000 ms, which
    // gives day -1 and 21600000 ms, or 06:00.
    return {ms / kMSecsPerDay, int(absMs % quint64(kMSecsPerDay))};
}

// Moves away from zero by the time of day, so day -1 with 0.25 becomes -1.25. The time must be at
// least 0 and below 1, or it would spill into another day.
TDateTime Detail::Compose(qint64 days, double timeOfDay)
{
    Q_ASSERT(timeOfDay >= 0.0 && timeOfDay < 1.0);
    return TDateTime(days >= 0 ? double(days) + timeOfDay : double(days) - timeOfDay);
}

TDateTime TDateTime::FromQDateTime(const QDateTime &value)
{
    if (!value.isValid())
        RaiseDateEncode();
    // Converted first, so that date and time are both read in the local zone.
    const QDateTime local = value.toLocalTime();
    return Detail::Compose(local.date().toJulianDay() - kJulianDayOfZero,
                           double(local.time().msecsSinceStartOfDay()) / double(kMSecsPerDay));
}

TDateTime TDateTime::FromQDate(const QDate &value)
{
    if (!value.isValid())
        RaiseDateEncode();
    return TDateTime(double(value.toJulianDay() - kJulianDayOfZero));
}

QDateTime TDateTime::ToQDateTime() const
{
    const Detail::TTimeStamp stamp = Detail::ToTimeStamp(*this);
    return QDateTime(QDate::fromJulianDay(stamp.Date + kJulianDayOfZero),
                     QTime::fromMSecsSinceStartOfDay(stamp.Time), Qt::LocalTime);
}

bool IsLeapYear(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int DaysInAMonth(int year, int month)
{
    if (month < 1 || month > kMonthsPerYear)
        throw EArgumentOutOfRangeException(
            QStringLiteral("Month %1 is out of range 1..12").arg(month));
    return kMonthDays[IsLeapYear(year) ? 1 : 0][month - 1];
}

bool TryEncodeDate(int year, int month, int day, TDateTime &result)
{
    // The order matters: the month is checked before DaysInAMonth, which throws for a bad one,
    // while this function must only return false.
    if (year < kMinYear || year > kMaxYear || month < 1 || month > kMonthsPerYear || day < 1 ||
        day > DaysInAMonth(year, month))
        return false;
    const int *table = kMonthDays[IsLeapYear(year) ? 1 : 0];
    qint64 dayOfYear = day;
    for (int m = 1; m < month; ++m)
        dayOfYear += table[m - 1];
    // Counts the days of the completed years, with their leap days. For 1900-01-01, y is 1899:
    // 693135 + 474 - 18 + 4 + 1 is 693596, less 693594 gives 2.
    const qint64 y = year - 1;
    result =
        TDateTime(double(y * 365 + y / 4 - y / 100 + y / 400 + dayOfYear - kDaysFromYearOneToZero));
    return true;
}

bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime &result)
{
    if (hour < 0 || hour >= kHoursPerDay || min < 0 || min >= kMinsPerHour || sec < 0 ||
        sec >= kSecsPerMin || msec < 0 || msec >= kMSecsPerSec)
        return false;
    // The largest accepted time, 23:59:59.999, gives 86399999 ms, so the result stays below one
    // day.
    const qint64 ms =
        ((qint64(hour) * kMinsPerHour + min) * kSecsPerMin + sec) * kMSecsPerSec + msec;
    result = TDateTime(double(ms) / double(kMSecsPerDay));
    return true;
}

TDateTime EncodeDate(int year, int month, int day)
{
    TDateTime result;
    if (!TryEncodeDate(year, month, day, result))
        RaiseDateEncode();
    return result;
}

TDateTime EncodeTime(int hour, int min, int sec, int msec)
{
    TDateTime result;
    if (!TryEncodeTime(hour, min, sec, msec, result))
        RaiseTimeEncode();
    return result;
}

void DecodeDate(TDateTime value, int &year, int &month, int &day)
{
    DecodeCivil(Detail::ToTimeStamp(value).Date, year, month, day);
}

void DecodeTime(TDateTime value, int &hour, int &min, int &sec, int &msec)
{
    // Takes the units off from the smallest up, each division leaving the count of the next larger
    // unit.
    int ms = Detail::ToTimeStamp(value).Time;
    msec = ms % kMSecsPerSec;
    ms /= kMSecsPerSec;
    sec = ms % kSecsPerMin;
    ms /= kSecsPerMin;
    min = ms % kMinsPerHour;
    hour = ms / kMinsPerHour;
}

// Truncates instead of rounding down, because -1.25 belongs to day -1.
TDateTime DateOf(TDateTime value) { return TDateTime(std::trunc(value.Value())); }

// Keeps the sign of the value: -1.25 gives -0.25, which still decodes as 06:00.
TDateTime TimeOf(TDateTime value) { return TDateTime(value.Value() - std::trunc(value.Value())); }

TDateTime Detail::LocalFromUtcMs(qint64 utcMs)
{
    // Qt looks the zone up on every local reading (a file check each time); the offset is kept
    // for the minute it was read in.
    constexpr qint64 kOffsetKeptMs = 60'000;
    struct TKeptOffset {
        // Starts as an empty range, so the first call on each thread always reads the offset.
        qint64 From = 1;
        qint64 To = 0;
        qint64 OffsetMs = 0;
    };
    thread_local TKeptOffset kept;
    if (utcMs < kept.From || utcMs >= kept.To) {
        // The range is the whole UTC minute around the value; rounding down keeps it right before
        // 1970 as well.
        const qint64 from = FloorDiv(utcMs, kOffsetKeptMs) * kOffsetKeptMs;
        kept.OffsetMs = qint64(QDateTime::fromMSecsSinceEpoch(utcMs, Qt::LocalTime).offsetFromUtc()) * 1000;
        kept.From = from;
        kept.To = from + kOffsetKeptMs;
    }
    const qint64 localMs = utcMs + kept.OffsetMs;
    // Rounding down leaves a remainder from 0 to just under a day, as Compose requires.
    const qint64 days = FloorDiv(localMs, kMSecsPerDay);
    return Compose(days + kUnixEpochOffset, double(localMs - days * kMSecsPerDay) / double(kMSecsPerDay));
}

TDateTime Now() { return Detail::LocalFromUtcMs(QDateTime::currentMSecsSinceEpoch()); }

TDateTime Date() { return DateOf(Now()); }

int DayOfWeek(TDateTime value)
{
    const qint64 days = Detail::ToTimeStamp(value).Date + kDaysFromYearOneToZero;
    // The double remainder keeps the result within 1 to 7 for days before year 1. Value 0 gives
    // 693594, remainder 6, so 7, a Saturday.
    return int(((days % 7) + 7) % 7) + 1;
}

TDateTime IncDay(TDateTime value, int days)
{
    const double day = std::trunc(value.Value());
    // Moves the day and keeps the size of the fraction: -1.25 plus 2 days is 1.25, still 06:00,
    // where plain addition would give 0.75, or 18:00.
    return Detail::Compose(qint64(day) + days, std::fabs(value.Value() - day));
}

TDateTime IncMonth(TDateTime value, int months)
{
    const double day = std::trunc(value.Value());
    int y = 0, m = 0, d = 0;
    DecodeCivil(qint64(day), y, m, d);
    // Counts months from zero so that years carry over: December 2023 plus 2 is 24289, which gives
    // year 2024 and remainder 1, February.
    const qint64 total = qint64(y) * kMonthsPerYear + (m - 1) + months;
    const qint64 newYear =
        total >= 0 ? total / kMonthsPerYear : (total - (kMonthsPerYear - 1)) / kMonthsPerYear;
    const int newMonth = int(total - newYear * kMonthsPerYear) + 1;
    // Must come before the year is narrowed to int and used below.
    if (newYear < kMinYear || newYear > kMaxYear)
        RaiseDateEncode();
    // Clamping loses the original day: January 31 plus one month and minus one month does not
    // return to the 31st.
    const int newDay = std::min(d, DaysInAMonth(int(newYear), newMonth));
    const TDateTime date = EncodeDate(int(newYear), newMonth, newDay);
    return Detail::Compose(qint64(date.Value()), std::fabs(value.Value() - day));
}

int DaysInMonth(TDateTime value)
{
    int y = 0, m = 0, d = 0;
    DecodeDate(value, y, m, d);
    return DaysInAMonth(y, m);
}

} // namespace Rtl
