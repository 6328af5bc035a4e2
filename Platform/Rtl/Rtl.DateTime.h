#pragma once

#include "Platform/Rtl/Rtl.FormatSettings.h"

#include <QDate>
#include <QDateTime>
#include <QString>

#include <compare>

// Dates as the run-time library counts them: days since 1899-12-30 in local time, the fraction
// being the time of day. For negative values the fraction still counts forward from midnight,
// so -1.25 is 1899-12-29 06:00.
namespace Rtl {

inline constexpr int kHoursPerDay = 24;
inline constexpr int kMinsPerHour = 60;
inline constexpr int kSecsPerMin = 60;
inline constexpr int kMSecsPerSec = 1000;
inline constexpr qint64 kMSecsPerDay = 86'400'000;
// Years EncodeDate accepts.
inline constexpr int kMinYear = 1;
inline constexpr int kMaxYear = 9999;
// FormatDateTime expands "c", "ddddd", "t", ... into formats at most this deep.
inline constexpr int kMaxDateFormatNesting = 2;

class TDateTime {
public:
    constexpr TDateTime() = default;
    constexpr explicit TDateTime(double value) : FValue(value) {}

    constexpr double Value() const { return FValue; }

    friend constexpr bool operator==(TDateTime, TDateTime) = default;
    friend constexpr std::partial_ordering operator<=>(TDateTime a, TDateTime b)
    {
        return a.FValue <=> b.FValue;
    }

    // Plain arithmetic on the count of days; IncDay keeps the time of day across 1899-12-30.
    friend constexpr TDateTime operator+(TDateTime dt, double days)
    {
        return TDateTime(dt.FValue + days);
    }
    friend constexpr TDateTime operator-(TDateTime dt, double days)
    {
        return TDateTime(dt.FValue - days);
    }
    friend constexpr double operator-(TDateTime a, TDateTime b) { return a.FValue - b.FValue; }
    constexpr TDateTime &operator+=(double days)
    {
        FValue += days;
        return *this;
    }

    // Local time. An invalid QDateTime or QDate raises EConvertError.
    static TDateTime FromQDateTime(const QDateTime &value);
    static TDateTime FromQDate(const QDate &value);
    QDateTime ToQDateTime() const;

private:
    double FValue = 0.0;
};

// EConvertError "Invalid argument to date encode" / "Invalid argument to time encode".
TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int min, int sec, int msec);
bool TryEncodeDate(int year, int month, int day, TDateTime &result);
bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime &result);
// Both round the value to the millisecond first, as the classic decoder does.
void DecodeDate(TDateTime value, int &year, int &month, int &day);
void DecodeTime(TDateTime value, int &hour, int &min, int &sec, int &msec);

TDateTime DateOf(TDateTime value);
TDateTime TimeOf(TDateTime value);
TDateTime Now();
TDateTime Date();
int DayOfWeek(TDateTime value); // 1 = Sunday .. 7 = Saturday
TDateTime IncDay(TDateTime value, int days = 1);
// The day is clamped to the target month's length: Jan 31 + 1 month = Feb 28/29.
TDateTime IncMonth(TDateTime value, int months = 1);
bool IsLeapYear(int year);
int DaysInAMonth(int year, int month);
int DaysInMonth(TDateTime value);

// Tokens (any case): c d dd ddd dddd ddddd dddddd m mm mmm mmmm yy yyyy h hh n nn s ss z zzz
// t tt am/pm a/p ampm / : and '...' or "..." literals; "m" right after an "h" means minutes.
// An empty format means "c".
QString FormatDateTime(const QString &format, TDateTime value);
QString FormatDateTime(const QString &format, TDateTime value, const TFormatSettings &settings);
// Short date, a blank and the long time; the time is left out at exactly midnight.
QString DateTimeToStr(TDateTime value);
QString DateTimeToStr(TDateTime value, const TFormatSettings &settings);
QString DateToStr(TDateTime value);
QString DateToStr(TDateTime value, const TFormatSettings &settings);
QString TimeToStr(TDateTime value);
QString TimeToStr(TDateTime value, const TFormatSettings &settings);

// Dates follow ShortDateFormat's order of d, m and y with DateSeparator between 1-2 digit day
// and month; two-digit years go through TwoDigitYearCenturyWindow and a missing year is this
// year. Times are h:n[:s[.z]] with TimeSeparator (milliseconds after the decimal separator or
// "."), optionally with AM/PM before or after. Blanks are allowed around the parts.
bool TryStrToDate(const QString &s, TDateTime &value);
bool TryStrToDate(const QString &s, TDateTime &value, const TFormatSettings &settings);
bool TryStrToTime(const QString &s, TDateTime &value);
bool TryStrToTime(const QString &s, TDateTime &value, const TFormatSettings &settings);
bool TryStrToDateTime(const QString &s, TDateTime &value);
bool TryStrToDateTime(const QString &s, TDateTime &value, const TFormatSettings &settings);
// EConvertError "'...' is not a valid date" / "... valid time" / "... valid date and time".
TDateTime StrToDate(const QString &s);
TDateTime StrToDate(const QString &s, const TFormatSettings &settings);
TDateTime StrToTime(const QString &s);
TDateTime StrToTime(const QString &s, const TFormatSettings &settings);
TDateTime StrToDateTime(const QString &s);
TDateTime StrToDateTime(const QString &s, const TFormatSettings &settings);

} // namespace Rtl
