/*
 * Implements the functions that expression texts can call and loads them into an engine's function
 * table. A single constant table ties each name to its permitted argument count and a C++
 * function, and the engine walks it once per registration pass. Most functions depend on their
 * arguments alone, plus the clock or the random generator for a few; the column aggregates also
 * take the context, because they scan the table it points to. The argument counts in the table are
 * what let the functions index their arguments without checking, so the two must change together.
 * Bad input mostly ends as a null value, while oversized texts and impossible dates raise.
 */
#include "TovrinUtils/Components/kvtDataList/kvtDataList.Expressions.Engine.h"

#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/Rtl/Rtl.DateTime.h"
#include "Platform/Rtl/Rtl.Exceptions.h"
#include "Platform/Rtl/Rtl.FloatFormat.h"
#include "Platform/Rtl/Rtl.Math.h"
#include "Platform/Rtl/Rtl.Strings.h"
#include "Platform/Threading/Threading.Clock.h"
#include "Platform/Threading/Threading.RWLock.h"

#include <QDate>
#include <QUuid>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>
#include <random>
#include <vector>

// The built-in functions. Each gets its arguments evaluated and already counted against its range.
// Unless a rule says otherwise a null first argument gives null.

namespace {

using TArgs = std::span<const TFieldValue>;

// ROUND accepts decimals in -kMaxRoundDigits..kMaxRoundDigits.
constexpr int kMaxRoundDigits = 20;
// Average lengths in days: 30.4375 is 365.25 / 12. DATEDIFF divides by them for YEAR and MONTH, so
// its results are approximate and do not count calendar boundaries.
constexpr double kDaysPerYear = 365.25;
constexpr double kDaysPerMonth = 30.4375;
constexpr qint64 kMSecsPerSecond = Rtl::kMSecsPerSec;
constexpr qint64 kMSecsPerMinute = 60 * kMSecsPerSecond;
constexpr qint64 kMSecsPerHour = 60 * kMSecsPerMinute;
constexpr qint64 kMSecsPerWeek = 7 * Rtl::kMSecsPerDay;

// Testing for an empty list first keeps AArgs[0] from being read when there are no arguments.
bool FirstNull(TArgs AArgs) { return AArgs.empty() || AArgs[0].IsNull(); }

// Out-of-domain arguments and results a double cannot hold give null.
TFieldValue FiniteOrNull(double AValue) { return std::isfinite(AValue) ? TFieldValue(AValue) : TFieldValue(); }

// For callers that have already made the value whole. The range is checked before the cast because
// converting an out-of-range double to an integer is undefined in C++.
TFieldValue Int32OrNull(double AValue)
{
    // Written as a negated "inside the range" test so that NaN, which fails both comparisons, also
    // ends as null.
    if (!(AValue >= double(std::numeric_limits<qint32>::min()) && AValue <= double(std::numeric_limits<qint32>::max())))
        return TFieldValue();
    return TFieldValue(qint32(AValue));
}

TFieldValue Int64OrNull(double AValue)
{
    // Used where 32 bits are too few: the value loses its fraction, and a value that Rtl::TryTrunc
    // refuses becomes null.
    qint64 result = 0;
    return Rtl::TryTrunc(AValue, result) ? TFieldValue(result) : TFieldValue();
}

// Callers pass the length they are about to build, before allocating it. It is 64-bit so that
// products such as length times repeat count can be measured without wrapping.
void CheckTextLength(const char *AFunction, qint64 ALength)
{
    // A result of exactly 1048576 characters is still accepted.
    if (ALength > kMaxFunctionTextLength)
        throw Rtl::Exception(QStringLiteral("Function %1 result exceeds %2 characters")
                                 .arg(QLatin1StringView(AFunction))
                                 .arg(kMaxFunctionTextLength));
}

// ---- Numbers ----

TFieldValue FnAbs(TArgs A) { return FirstNull(A) ? TFieldValue() : TFieldValue(std::fabs(A[0].AsFloat())); }

// Scaled in extended precision and rounded ties-to-even, so that 1234.5678 at 2 decimals gives the
// double nearest 1234.57.
TFieldValue FnRound(TArgs A)
{
    if (FirstNull(A))
        return TFieldValue();
    const int digits = A.size() > 1 ? A[1].AsInteger() : 0;
    // Bounds the exponent before the powers of ten are taken; for example 21 decimals raises,
    // while 20 is accepted.
    if (digits < -kMaxRoundDigits || digits > kMaxRoundDigits)
        throw Rtl::EArgumentOutOfRangeException(QStringLiteral("Invalid argument"));
    // Negative digits round to the left of the decimal point: 1234 at -2 becomes 12.34, rounds to
    // 12 and is scaled back to 1200. A tie goes to the even neighbour, so 2.5 at 0 digits gives 2
    // and 3.5 gives 4.
    const long double scaled = static_cast<long double>(A[0].AsFloat()) * std::pow(10.0L, digits);
    return double(std::nearbyint(scaled) * std::pow(10.0L, -digits));
}

// CEIL and FLOOR give 32-bit integers and TRUNC a 64-bit one: for 3000000000 the first two return
// null, while TRUNC returns the number.
TFieldValue FnCeil(TArgs A) { return FirstNull(A) ? TFieldValue() : Int32OrNull(std::ceil(A[0].AsFloat())); }
TFieldValue FnFloor(TArgs A) { return FirstNull(A) ? TFieldValue() : Int32OrNull(std::floor(A[0].AsFloat())); }
TFieldValue FnTrunc(TArgs A) { return FirstNull(A) ? TFieldValue() : Int64OrNull(A[0].AsFloat()); }
TFieldValue FnFloat(TArgs A) { return FirstNull(A) ? TFieldValue() : TFieldValue(A[0].AsFloat()); }

TFieldValue FnSqrt(TArgs A)
{
    // Negative input is turned away before the root is taken. NaN passes this test but stays NaN
    // through the root, and FiniteOrNull then makes it null.
    if (FirstNull(A) || A[0].AsFloat() < 0.0)
        return TFieldValue();
    return FiniteOrNull(std::sqrt(A[0].AsFloat()));
}

TFieldValue FnPower(TArgs A)
{
    // Both arguments count here, so a null exponent also gives null.
    if (A[0].IsNull() || A[1].IsNull())
        return TFieldValue();
    // POWER(0, -1) is infinite and POWER(-8, 0.5) is not a number; both come back as null.
    return FiniteOrNull(std::pow(A[0].AsFloat(), A[1].AsFloat()));
}

TFieldValue Logarithm(TArgs A, double (*ALog)(double))
{
    // The negated comparison rejects zero, negatives and NaN together.
    if (FirstNull(A) || !(A[0].AsFloat() > 0.0))
        return TFieldValue();
    return FiniteOrNull(ALog(A[0].AsFloat()));
}

// LOG is the natural logarithm; base ten has its own name, LOG10.
TFieldValue FnLog(TArgs A) { return Logarithm(A, [](double x) { return std::log(x); }); }
TFieldValue FnLog10(TArgs A) { return Logarithm(A, [](double x) { return std::log10(x); }); }

// Shared by the exponential and the trigonometric functions, whose angles are in radians. EXP(710)
// overflows a double and therefore gives null.
TFieldValue Transcendental(TArgs A, double (*AFunction)(double))
{
    return FirstNull(A) ? TFieldValue() : FiniteOrNull(AFunction(A[0].AsFloat()));
}

TFieldValue FnExp(TArgs A) { return Transcendental(A, [](double x) { return std::exp(x); }); }
TFieldValue FnSin(TArgs A) { return Transcendental(A, [](double x) { return std::sin(x); }); }
TFieldValue FnCos(TArgs A) { return Transcendental(A, [](double x) { return std::cos(x); }); }
TFieldValue FnTan(TArgs A) { return Transcendental(A, [](double x) { return std::tan(x); }); }

TFieldValue FnSign(TArgs A)
{
    if (FirstNull(A))
        return TFieldValue();
    const double x = A[0].AsFloat();
    // Both zeros, and NaN too, fail the two comparisons and give 0.
    return qint32(x > 0.0 ? 1 : (x < 0.0 ? -1 : 0));
}

// The earliest of equal values stays; nulls are skipped.
TFieldValue Extreme(TArgs A, int ASign)
{
    // Reading A[0] relies on the registered minimum of two arguments. It may be null; the first
    // non-null argument then replaces it, so the result is null only when every argument is.
    TFieldValue candidate = A[0];
    for (size_t i = 1; i < A.size(); ++i) {
        if (A[i].IsNull())
            continue;
        // ASign turns one comparison into both directions: for MIN(5, 3) the comparison of 3 with
        // 5 is negative, times -1 is positive, and 3 takes over. The strict "greater than" is what
        // leaves the first of equal values in place.
        if (candidate.IsNull() || A[i].CompareTo(candidate) * ASign > 0)
            candidate = A[i];
    }
    return candidate;
}

TFieldValue FnMin(TArgs A) { return Extreme(A, -1); }
TFieldValue FnMax(TArgs A) { return Extreme(A, 1); }

// ---- Texts ----

TFieldValue FnLength(TArgs A) { return FirstNull(A) ? TFieldValue() : TFieldValue(qint32(A[0].AsString().size())); }

// Keeps the null rule in one place, so the mapping functions passed in see only the text of a
// non-null value.
TFieldValue TextOf(TArgs A, QString (*AMap)(const QString &))
{
    return FirstNull(A) ? TFieldValue() : TFieldValue(AMap(A[0].AsString()));
}

TFieldValue FnUpper(TArgs A) { return TextOf(A, &Rtl::UpperCase); }
TFieldValue FnLower(TArgs A) { return TextOf(A, &Rtl::LowerCase); }
TFieldValue FnTrim(TArgs A) { return TextOf(A, &Rtl::Trim); }
TFieldValue FnLTrim(TArgs A) { return TextOf(A, &Rtl::TrimLeft); }
TFieldValue FnRTrim(TArgs A) { return TextOf(A, &Rtl::TrimRight); }

TFieldValue FnSubstr(TArgs A)
{
    if (FirstNull(A))
        return TFieldValue();
    const QString s = A[0].AsString();
    // Positions are counted from 1. They are widened to 64 bits so that the subtraction below
    // cannot overflow for extreme start values.
    const qint64 start = A[1].AsInteger();
    // Without a count the rest of the text is taken: for a text of 5 characters and start 2 that
    // is 5 - 2 + 1 = 4 characters.
    const qint64 count = A.size() > 2 ? qint64(A[2].AsInteger()) : s.size() - start + 1;
    return Rtl::Copy(s, start, count);
}

TFieldValue FnLeft(TArgs A) { return FirstNull(A) ? TFieldValue() : TFieldValue(Rtl::Copy(A[0].AsString(), 1, A[1].AsInteger())); }

TFieldValue FnRight(TArgs A)
{
    if (FirstNull(A))
        return TFieldValue();
    const QString s = A[0].AsString();
    const qint64 count = A[1].AsInteger();
    // The last 2 of 5 characters start at 5 - 2 + 1 = 4. A count above the text's length gives a
    // start below 1, which is left to Rtl::Copy.
    return Rtl::Copy(s, s.size() - count + 1, count);
}

TFieldValue FnReplace(TArgs A)
{
    if (FirstNull(A))
        return TFieldValue();
    QString s = A[0].AsString();
    const QString old = A[1].AsString();
    // There is nothing to look for in this case. The return also protects the counting loop below,
    // which would find an empty text at the same place forever.
    if (old.isEmpty())
        return s;
    const QString replacement = A[2].AsString();
    // Measured before building: a replacement longer than what it replaces multiplies the text.
    qint64 occurrences = 0;
    // Continues after each match rather than one character later, so overlapping matches are not
    // counted, which agrees with how QString::replace works.
    for (qsizetype at = s.indexOf(old); at >= 0; at = s.indexOf(old, at + old.size()))
        ++occurrences;
    // Replacing "-" by "--" in "a-b-c" gives 5 + 2 * (2 - 1) = 7. The difference is negative for a
    // shorter replacement, so the measured length then shrinks.
    CheckTextLength("REPLACE", s.size() + occurrences * (replacement.size() - old.size()));
    return s.replace(old, replacement);
}

TFieldValue FnConcat(TArgs A)
{
    // Nulls add nothing instead of making the whole result null, so arguments that are all null
    // give an empty text.
    QString result;
    for (const TFieldValue &value : A)
        if (!value.IsNull())
            result += value.AsString();
    return result;
}

TFieldValue FnInstr(TArgs A)
{
    if (A[0].IsNull() || A[1].IsNull())
        return TFieldValue();
    const qint64 start = A.size() > 2 ? A[2].AsInteger() : 1;
    // INSTR takes the text first and the sought part second, while Rtl::Pos wants the sought part
    // first; hence the swapped order.
    return qint32(Rtl::Pos(A[1].AsString(), A[0].AsString(), start));
}

TFieldValue FnReverse(TArgs A)
{
    if (FirstNull(A))
        return TFieldValue();
    QString s = A[0].AsString();
    std::reverse(s.begin(), s.end());
    return s;
}

TFieldValue FnRepeat(TArgs A)
{
    if (FirstNull(A))
        return TFieldValue();
    const QString s = A[0].AsString();
    const qint64 times = A[1].AsInteger();
    // Zero or negative counts give an empty text, not null. This also keeps a negative count out
    // of the length check, which would let it pass.
    if (times <= 0)
        return QString();
    CheckTextLength("REPEAT", s.size() * times);
    return s.repeated(qsizetype(times));
}

TFieldValue FnSpace(TArgs A)
{
    const qint64 count = A[0].AsInteger();
    // As with REPEAT, a count of zero or less yields an empty text rather than null.
    if (count <= 0)
        return QString();
    CheckTextLength("SPACE", count);
    return QString(qsizetype(count), u' ');
}

TFieldValue Pad(TArgs A, const char *AFunction, bool ALeft)
{
    if (FirstNull(A))
        return TFieldValue();
    const QString s = A[0].AsString();
    const qint64 length = A[1].AsInteger();
    // A text that already reaches the length comes back whole and is never cut. Because this
    // precedes the length check, the limit applies only when padding is really added.
    if (s.size() >= length)
        return s;
    CheckTextLength(AFunction, length);
    const QString pad = A.size() > 2 ? A[2].AsString() : QString();
    // Only the first character of the pad text is used, so LPAD('7', 3, '0x') gives '007'. A
    // missing or empty pad text means blanks.
    const QString fill(qsizetype(length - s.size()), pad.isEmpty() ? QChar(u' ') : pad[0]);
    return ALeft ? fill + s : s + fill;
}

TFieldValue FnLPad(TArgs A) { return Pad(A, "LPAD", true); }
TFieldValue FnRPad(TArgs A) { return Pad(A, "RPAD", false); }

// ---- Dates and times ----

// A time of day on a date, the fraction counting forward from midnight also before 1899-12-30.
Rtl::TDateTime Compose(Rtl::TDateTime ADate, Rtl::TDateTime ATime)
{
    const double date = ADate.Value();
    // In a TDateTime the fraction is a magnitude even when the day is negative: -1.25 is
    // 1899-12-29 06:00. Adding 0.25 to day -1 would give -0.75, a time on the following day, so
    // before the base date the time is subtracted.
    return Rtl::TDateTime(date >= 0.0 ? date + ATime.Value() : date - ATime.Value());
}

// Milliseconds since 1899-12-30 00:00 on a straight time line, and back.
qint64 ToMilliseconds(Rtl::TDateTime AValue)
{
    // Rounding to whole milliseconds first removes the noise of the binary fraction before days
    // and time are separated.
    const qint64 stamp = Rtl::Round(AValue.Value() * double(Rtl::kMSecsPerDay));
    const qint64 days = stamp / Rtl::kMSecsPerDay;
    const qint64 time = stamp % Rtl::kMSecsPerDay;
    // C++ division truncates towards zero, so -1.25 splits into day -1 and time -21600000.
    // Flipping the time's sign makes it run forward: -86400000 + 21600000 = -64800000, which is 18
    // hours before the base.
    return days * Rtl::kMSecsPerDay + (time < 0 ? -time : time);
}

Rtl::TDateTime FromMilliseconds(qint64 AMilliseconds)
{
    qint64 days = AMilliseconds / Rtl::kMSecsPerDay;
    qint64 time = AMilliseconds % Rtl::kMSecsPerDay;
    // Borrows a day so that the time counts forward from midnight: -64800000 first splits into day
    // 0 and a negative time, then becomes day -1 with 21600000, and ends as -1.25 again.
    if (time < 0) {
        --days;
        time += Rtl::kMSecsPerDay;
    }
    const double timeOfDay = double(time) / double(Rtl::kMSecsPerDay);
    return Rtl::TDateTime(days >= 0 ? double(days) + timeOfDay : double(days) - timeOfDay);
}

struct TDateParts {
    int Year = 0, Month = 0, Day = 0;
};

TDateParts PartsOf(const TFieldValue &AValue)
{
    TDateParts parts;
    Rtl::DecodeDate(AValue.AsDateTime(), parts.Year, parts.Month, parts.Day);
    return parts;
}

TFieldValue FnNow(TArgs) { return ClockNow(); }
TFieldValue FnToday(TArgs) { return Rtl::DateOf(ClockNow()); }

TFieldValue FnDate(TArgs A)
{
    switch (A.size()) {
    case 0: return Rtl::DateOf(ClockNow());
    // A single argument is converted with its time of day kept; only the form without arguments
    // cuts the time off.
    case 1: return A[0].IsNull() ? TFieldValue() : TFieldValue(A[0].AsDateTime());
    case 3: return Rtl::EncodeDate(A[0].AsInteger(), A[1].AsInteger(), A[2].AsInteger());
    // The registered range of 0 to 3 also admits two arguments, which end here as null.
    default: return TFieldValue();
    }
}

TFieldValue FnTime(TArgs A)
{
    switch (A.size()) {
    case 0: return Rtl::TimeOf(ClockNow());
    case 3: return Rtl::EncodeTime(A[0].AsInteger(), A[1].AsInteger(), A[2].AsInteger(), 0);
    // One or two arguments get through the registered range as well and give null.
    default: return TFieldValue();
    }
}

TFieldValue FnYear(TArgs A) { return FirstNull(A) ? TFieldValue() : TFieldValue(qint32(PartsOf(A[0]).Year)); }
TFieldValue FnMonth(TArgs A) { return FirstNull(A) ? TFieldValue() : TFieldValue(qint32(PartsOf(A[0]).Month)); }
TFieldValue FnDay(TArgs A) { return FirstNull(A) ? TFieldValue() : TFieldValue(qint32(PartsOf(A[0]).Day)); }

TFieldValue TimePart(TArgs A, int APart)
{
    if (FirstNull(A))
        return TFieldValue();
    // APart indexes this array in the order in which DecodeTime fills it: hours, minutes, seconds,
    // milliseconds.
    int parts[4] = {};
    Rtl::DecodeTime(A[0].AsDateTime(), parts[0], parts[1], parts[2], parts[3]);
    return qint32(parts[APart]);
}

TFieldValue FnHour(TArgs A) { return TimePart(A, 0); }
TFieldValue FnMinute(TArgs A) { return TimePart(A, 1); }
TFieldValue FnSecond(TArgs A) { return TimePart(A, 2); }

TFieldValue FnDayOfWeek(TArgs A) { return FirstNull(A) ? TFieldValue() : TFieldValue(qint32(Rtl::DayOfWeek(A[0].AsDateTime()))); }

TFieldValue FnDayOfYear(TArgs A)
{
    if (FirstNull(A))
        return TFieldValue();
    const TDateParts parts = PartsOf(A[0]);
    qint32 day = parts.Day;
    // Adds the full months before the current one, with the year passed along for leap years: 1
    // March 2024 is 1 + 31 + 29 = 61.
    for (int month = 1; month < parts.Month; ++month)
        day += Rtl::DaysInAMonth(parts.Year, month);
    return day;
}

TFieldValue FnWeekOfYear(TArgs A)
{
    if (FirstNull(A))
        return TFieldValue();
    const TDateParts parts = PartsOf(A[0]);
    // QDate numbers weeks by ISO 8601: they start on Monday, and week 1 holds the year's first
    // Thursday. Early January can therefore belong to the old year's last week, as 1 January 2023
    // does with week 52.
    return qint32(QDate(parts.Year, parts.Month, parts.Day).weekNumber());
}

// Integer division groups the months by three: March gives 2 / 3 + 1 = 1 and April 3 / 3 + 1 = 2.
TFieldValue FnQuarter(TArgs A) { return FirstNull(A) ? TFieldValue() : TFieldValue(qint32((PartsOf(A[0]).Month - 1) / 3 + 1)); }

enum class TDatePart { dpNone, dpYear, dpMonth, dpWeek, dpDay, dpHour, dpMinute, dpSecond };

// Matches the upper-cased text against whole names, so case does not matter. Note that M and MM
// mean months, while minutes are MI or N. An unknown name is not an error here; each caller
// decides what dpNone means.
TDatePart DatePartOf(const TFieldValue &AValue)
{
    static const std::pair<QLatin1StringView, TDatePart> kParts[] = {
        {QLatin1StringView("YEAR"), TDatePart::dpYear},     {QLatin1StringView("Y"), TDatePart::dpYear},
        {QLatin1StringView("YY"), TDatePart::dpYear},       {QLatin1StringView("YYYY"), TDatePart::dpYear},
        {QLatin1StringView("MONTH"), TDatePart::dpMonth},   {QLatin1StringView("M"), TDatePart::dpMonth},
        {QLatin1StringView("MM"), TDatePart::dpMonth},      {QLatin1StringView("DAY"), TDatePart::dpDay},
        {QLatin1StringView("D"), TDatePart::dpDay},         {QLatin1StringView("DD"), TDatePart::dpDay},
        {QLatin1StringView("WEEK"), TDatePart::dpWeek},     {QLatin1StringView("W"), TDatePart::dpWeek},
        {QLatin1StringView("WW"), TDatePart::dpWeek},       {QLatin1StringView("HOUR"), TDatePart::dpHour},
        {QLatin1StringView("H"), TDatePart::dpHour},        {QLatin1StringView("HH"), TDatePart::dpHour},
        {QLatin1StringView("MINUTE"), TDatePart::dpMinute}, {QLatin1StringView("MI"), TDatePart::dpMinute},
        {QLatin1StringView("N"), TDatePart::dpMinute},      {QLatin1StringView("SECOND"), TDatePart::dpSecond},
        {QLatin1StringView("S"), TDatePart::dpSecond},      {QLatin1StringView("SS"), TDatePart::dpSecond}};
    const QString part = Rtl::UpperCase(AValue.AsString());
    for (const auto &[name, kind] : kParts)
        if (part == name)
            return kind;
    return TDatePart::dpNone;
}

qint64 MillisecondsPer(TDatePart APart)
{
    switch (APart) {
    case TDatePart::dpWeek: return kMSecsPerWeek;
    case TDatePart::dpDay: return Rtl::kMSecsPerDay;
    case TDatePart::dpHour: return kMSecsPerHour;
    case TDatePart::dpMinute: return kMSecsPerMinute;
    case TDatePart::dpSecond: return kMSecsPerSecond;
    // Years and months have no fixed length. Callers must handle them, and dpNone, before dividing
    // by this result.
    default: return 0;
    }
}

TFieldValue FnDateAdd(TArgs A)
{
    if (A[2].IsNull())
        return TFieldValue();
    const Rtl::TDateTime date = A[2].AsDateTime();
    const qint64 n = A[1].AsInteger();
    const TDatePart part = DatePartOf(A[0]);
    switch (part) {
    // With an unknown part name the date is returned as it came.
    case TDatePart::dpNone: return date;
    case TDatePart::dpYear:
    case TDatePart::dpMonth: {
        // Computed in 64 bits, since a 32-bit count of years times 12 can exceed 32 bits; the
        // range test below then guards the narrowing to int.
        const qint64 months = part == TDatePart::dpYear ? n * Rtl::kMonthsPerYear : n;
        // No calendar date lies that many months away.
        if (months < std::numeric_limits<int>::min() || months > std::numeric_limits<int>::max())
            throw Rtl::EConvertError(QStringLiteral("Invalid argument to date encode"));
        return Rtl::IncMonth(date, int(months));
    }
    default: {
        qint64 moved = 0;
        // Moving on the straight time line keeps dates before 1899-12-30 right: 12 hours after
        // -1.25 is -1.75, 18:00 on the same day, whereas adding 0.5 to the raw value would land on
        // the next day. The product itself fits, as even 2^31 weeks are about 1.3e18 milliseconds,
        // so only the addition is checked.
        if (__builtin_add_overflow(ToMilliseconds(date), n * MillisecondsPer(part), &moved))
            throw Rtl::EConvertError(QStringLiteral("Invalid argument to date encode"));
        return FromMilliseconds(moved);
    }
    }
}

TFieldValue FnDateDiff(TArgs A)
{
    if (A[1].IsNull() || A[2].IsNull())
        return TFieldValue();
    const Rtl::TDateTime first = A[1].AsDateTime();
    const Rtl::TDateTime second = A[2].AsDateTime();
    const TDatePart part = DatePartOf(A[0]);
    // An unknown part name gives the whole days between the raw values with their sign, second
    // minus first. The named parts below drop the sign.
    if (part == TDatePart::dpNone)
        return Int64OrNull(second.Value() - first.Value());
    qint64 difference = 0;
    // The smallest 64-bit value is excluded because negating it on the next step would overflow.
    if (__builtin_sub_overflow(ToMilliseconds(second), ToMilliseconds(first), &difference) ||
        difference == std::numeric_limits<qint64>::min())
        return TFieldValue();
    const qint64 milliseconds = difference < 0 ? -difference : difference;
    const double span = double(milliseconds);
    switch (part) {
    // Only full average years count: 365 days / 365.25 is just under 1 and gives 0, while 366 days
    // give 1. Months behave alike, with 30 days giving 0 and 31 giving 1.
    case TDatePart::dpYear: return Int32OrNull(std::trunc(span / (kDaysPerYear * double(Rtl::kMSecsPerDay))));
    case TDatePart::dpMonth: return Int32OrNull(std::trunc(span / (kDaysPerMonth * double(Rtl::kMSecsPerDay))));
    case TDatePart::dpWeek:
    case TDatePart::dpDay: return Int32OrNull(std::trunc(span / double(MillisecondsPer(part))));
    // Just hours, minutes and seconds arrive here, so the divisor is never zero. The result stays
    // 64-bit, and 90 minutes measured in hours give 1.
    default: return milliseconds / MillisecondsPer(part);
    }
}

// End-of-period results carry this time, so comparing a moment with "less than or equal" takes in
// nearly the whole last day, down to the millisecond.
Rtl::TDateTime LastMillisecond() { return Rtl::EncodeTime(23, 59, 59, 999); }

TFieldValue FnStartOfMonth(TArgs A)
{
    if (FirstNull(A))
        return TFieldValue();
    const TDateParts parts = PartsOf(A[0]);
    return Rtl::EncodeDate(parts.Year, parts.Month, 1);
}

TFieldValue FnEndOfMonth(TArgs A)
{
    if (FirstNull(A))
        return TFieldValue();
    const TDateParts parts = PartsOf(A[0]);
    // The day count depends on the year as well, for February. Compose is needed instead of a
    // plain sum so that months before the base date get the right day.
    return Compose(Rtl::EncodeDate(parts.Year, parts.Month, Rtl::DaysInAMonth(parts.Year, parts.Month)),
                   LastMillisecond());
}

TFieldValue FnStartOfYear(TArgs A) { return FirstNull(A) ? TFieldValue() : TFieldValue(Rtl::EncodeDate(PartsOf(A[0]).Year, 1, 1)); }

TFieldValue FnEndOfYear(TArgs A)
{
    if (FirstNull(A))
        return TFieldValue();
    return Compose(Rtl::EncodeDate(PartsOf(A[0]).Year, 12, 31), LastMillisecond());
}

TFieldValue FnFormatDate(TArgs A)
{
    if (FirstNull(A))
        return TFieldValue();
    // FORMATDATE takes the date first and the pattern second, the reverse of Rtl::FormatDateTime.
    return Rtl::FormatDateTime(A[1].AsString(), A[0].AsDateTime());
}

TFieldValue FnToDate(TArgs A)
{
    if (FirstNull(A))
        return TFieldValue();
    // The user's locale as the desktop reports it, not the client's own process format.
    static const Rtl::TFormatSettings userLocale = Rtl::TFormatSettings::Russian();
    Rtl::TDateTime value;
    bool parsed = false;
    if (A.size() > 1) {
        // Works on a copy because userLocale is shared by all calls. Only the date pattern is
        // replaced; the other settings still come from the locale.
        Rtl::TFormatSettings settings = userLocale;
        settings.ShortDateFormat = A[1].AsString();
        parsed = Rtl::TryStrToDateTime(A[0].AsString(), value, settings);
    } else {
        parsed = Rtl::TryStrToDateTime(A[0].AsString(), value, userLocale);
    }
    // Text that cannot be read as a date gives null instead of raising.
    return parsed ? TFieldValue(value) : TFieldValue();
}

// ---- Null handling and choice ----

TFieldValue FnIif(TArgs A) { return !A[0].IsNull() && A[0].AsBoolean() ? A[1] : A[2]; }

TFieldValue FnCoalesce(TArgs A)
{
    // The arguments arrive evaluated, so those after the chosen one have been computed too, and an
    // error in one of them is not avoided by its position.
    for (const TFieldValue &value : A)
        if (!value.IsNull())
            return value;
    return TFieldValue();
}

// A null first argument gives null whichever way the comparison goes, as A[0] is then the value
// returned.
TFieldValue FnNullIf(TArgs A) { return A[0].CompareTo(A[1]) == 0 ? TFieldValue() : A[0]; }
TFieldValue FnIfNull(TArgs A) { return A[0].IsNull() ? A[1] : A[0]; }
// Always a boolean, also for null, which makes it usable directly as a condition.
TFieldValue FnIsNull(TArgs A) { return A[0].IsNull(); }

TFieldValue FnChoose(TArgs A)
{
    if (FirstNull(A))
        return TFieldValue();
    const qint64 index = A[0].AsInteger();
    // The index itself sits in A[0], so choices count from 1 with no shift: CHOOSE(2, 'a', 'b',
    // 'c') returns A[2], 'b'. An index of 0 or 4 would give null.
    return index >= 1 && index < qint64(A.size()) ? A[size_t(index)] : TFieldValue();
}

// ---- Conversions ----

TFieldValue FnStr(TArgs A)
{
    if (FirstNull(A))
        return TFieldValue();
    if (A.size() == 1)
        return A[0].AsString();
    const bool hasWidth = A.size() == 3;
    // The second argument changes meaning with the count: STR(value, decimals), but STR(value,
    // width, decimals).
    const int decimals = A[hasWidth ? 2 : 1].AsInteger();
    const QString text = Rtl::FloatToStrF(A[0].AsFloat(), Rtl::TFloatFormat::ffFixed, Rtl::kFloatPrecision, decimals);
    const qint64 width = hasWidth ? A[1].AsInteger() : 0;
    // The width is a minimum, so longer text is not cut. With 3.14159, width 8 and 2 decimals, the
    // 4-character number gets 4 blanks in front.
    if (text.size() >= width)
        return text;
    CheckTextLength("STR", width);
    return QString(qsizetype(width - text.size()), u' ') + text;
}

TFieldValue FnToString(TArgs A) { return FirstNull(A) ? TFieldValue() : TFieldValue(A[0].AsString()); }

TFieldValue FnVal(TArgs A)
{
    if (FirstNull(A))
        return TFieldValue();
    double value = 0.0;
    if (Rtl::TryStrToFloat(A[0].AsString(), value))
        return value;
    // Unreadable text counts as zero rather than null. This zero is an integer value, while a
    // successful reading gives a float.
    return qint32(0);
}

TFieldValue FnBool(TArgs A) { return FirstNull(A) ? TFieldValue() : TFieldValue(A[0].AsBoolean()); }

TFieldValue FnTypeOf(TArgs A)
{
    // Null has a name of its own here, so there is no early return for it. The switch has no
    // default, which lets compilers warn when an enumerator is not handled.
    switch (A[0].FieldType()) {
    case TThSafeFieldType::tftNull: return QStringLiteral("NULL");
    case TThSafeFieldType::tftString: return QStringLiteral("STRING");
    case TThSafeFieldType::tftInteger: return QStringLiteral("INTEGER");
    case TThSafeFieldType::tftFloat: return QStringLiteral("FLOAT");
    case TThSafeFieldType::tftBoolean: return QStringLiteral("BOOLEAN");
    case TThSafeFieldType::tftDateTime: return QStringLiteral("DATETIME");
    }
    return QStringLiteral("UNKNOWN");
}

// ---- Table aggregates ----

// Calls AVisit with every non-null value of the named field over the live records of the
// context's table, under its read lock. False without a context or a table.
template <typename TVisit>
bool ScanField(TExpressionContext *AContext, const TFieldValue &AName, TVisit &&AVisit)
{
    TkvtDataList *table = AContext ? AContext->DataList() : nullptr;
    if (!table)
        return false;
    const QString lowerName = Rtl::AnsiLowerCase(AName.AsString());
    // Held from the column lookup to the last visit, so the index and the records belong to the
    // same state of the table. AVisit runs under this lock and must not try to change the table.
    const Threading::TReadGuard read(table->Lock());
    const int column = table->GetFieldIndex(lowerName);
    // An unknown field counts as a scan that met no values, not as a missing table; SUM tells the
    // two apart by the result.
    if (column < 0)
        return true;
    for (const TkvtDataRecord *record : table->GetAll()) {
        // The column index was looked up in this table, so it may be applied only to records the
        // table owns.
        Q_ASSERT(record->Owner() == table);
        const TFieldValue value = record->GetFieldByIndex(column);
        if (!value.IsNull())
            AVisit(value);
    }
    return true;
}

TFieldValue FnSum(TArgs A, TExpressionContext *AContext)
{
    double sum = 0.0;
    const bool scanned = ScanField(AContext, A[0], [&sum](const TFieldValue &AValue) {
        // Float values are read directly; other types go through the conversion. The total is a
        // float even for a column of integers.
        sum += AValue.FieldType() == TThSafeFieldType::tftFloat ? AValue.FloatValue() : AValue.AsFloat();
    });
    // A scan without values gives 0.0, and only a missing context or table gives null.
    return scanned ? TFieldValue(sum) : TFieldValue();
}

TFieldValue FnAvg(TArgs A, TExpressionContext *AContext)
{
    double sum = 0.0;
    qint64 count = 0;
    ScanField(AContext, A[0], [&](const TFieldValue &AValue) {
        sum += AValue.AsFloat();
        ++count;
    });
    // Nulls count neither in the sum nor in the divisor: 10, null and 20 average 15. A count of
    // zero covers a missing table, an unknown field and a column of nulls alike, so the scan's
    // result is not needed.
    return count > 0 ? TFieldValue(sum / double(count)) : TFieldValue();
}

TFieldValue FnCount(TArgs A, TExpressionContext *AContext)
{
    TkvtDataList *table = AContext ? AContext->DataList() : nullptr;
    if (!table)
        return qint32(0);
    // Without an argument records are counted, with one only the non-null values of that field:
    // for 10, null and 20 that is 3 against 2. Without a table the answer is 0, not null.
    if (A.empty())
        return qint32(table->Count());
    qint32 count = 0;
    ScanField(AContext, A[0], [&count](const TFieldValue &) { ++count; });
    return count;
}

TFieldValue ExtremeValue(TArgs A, TExpressionContext *AContext, int ASign)
{
    TFieldValue best;
    ScanField(AContext, A[0], [&](const TFieldValue &AValue) {
        // The null start value is replaced by the first value visited, and after that only by a
        // strictly better one. The winner keeps its own type, and with no values the result stays
        // null.
        if (best.IsNull() || AValue.CompareTo(best) * ASign > 0)
            best = AValue;
    });
    return best;
}

TFieldValue FnMinVal(TArgs A, TExpressionContext *AContext) { return ExtremeValue(A, AContext, -1); }
TFieldValue FnMaxVal(TArgs A, TExpressionContext *AContext) { return ExtremeValue(A, AContext, 1); }

// ---- Other ----

// The format text is data: Rtl::Format reads it and takes every argument as text, so a numeric
// placeholder fails instead of reading memory.
TFieldValue FnFormat(TArgs A)
{
    if (FirstNull(A))
        return TFieldValue();
    std::vector<Rtl::FormatArg> args;
    // The null test above also returns on an empty list, so the subtraction cannot wrap below
    // zero.
    args.reserve(A.size() - 1);
    for (size_t i = 1; i < A.size(); ++i)
        args.emplace_back(A[i].AsString());
    return Rtl::Format(A[0].AsString(), std::span<const Rtl::FormatArg>(args));
}

// The result is 38 characters long, braces and hyphens included, with upper-case hexadecimal
// digits.
TFieldValue FnGuid(TArgs) { return QUuid::createUuid().toString(QUuid::WithBraces).toUpper(); }

// One generator for every engine, seeded from the clock when the program starts.
struct TRandom {
    // Engines on different threads draw from the same generator, and std::mt19937_64 does no
    // locking of its own.
    std::mutex Mutex;
    std::mt19937_64 Generator{quint64(std::chrono::system_clock::now().time_since_epoch().count()) ^
                              quint64(std::chrono::steady_clock::now().time_since_epoch().count())};
};

TRandom gRandom;

TFieldValue FnRandom(TArgs A)
{
    TRandom &random = gRandom;
    const std::lock_guard lock(random.Mutex);
    switch (A.size()) {
    case 0:
        // 53 random bits: never 1.0.
        return double(random.Generator() >> 11) * 0x1.0p-53;
    case 1: {
        const qint32 n = A[0].AsInteger();
        if (n <= 0)
            return TFieldValue();
        // Both ends of the distribution are included, hence n - 1: RANDOM(6) gives 0 to 5.
        return qint32(std::uniform_int_distribution<qint32>(0, n - 1)(random.Generator));
    }
    default: {
        const qint32 low = A[0].AsInteger();
        const qint32 high = A[1].AsInteger();
        // The distribution requires low <= high, and its behaviour is undefined otherwise. Equal
        // bounds are allowed and give that one number.
        if (low > high)
            return TFieldValue();
        return qint32(std::uniform_int_distribution<qint32>(low, high)(random.Generator));
    }
    }
}

using TPlainFunction = TFieldValue (*)(TArgs);
using TTableFunction = TFieldValue (*)(TArgs, TExpressionContext *);

// Exactly one of the two pointers is set. This lets functions that need no context leave it out of
// their signature.
struct TBuiltIn {
    const char *Name;
    qint32 MinArgs;
    qint32 MaxArgs;
    TPlainFunction Plain;
    TTableFunction Table;
};

constexpr TBuiltIn Plain(const char *AName, qint32 AMin, qint32 AMax, TPlainFunction AFunction)
{
    return TBuiltIn{AName, AMin, AMax, AFunction, nullptr};
}

constexpr TBuiltIn Table(const char *AName, qint32 AMin, qint32 AMax, TTableFunction AFunction)
{
    return TBuiltIn{AName, AMin, AMax, nullptr, AFunction};
}

// MaxArgs of -1 means no upper limit. Some functions appear under two names, such as IFNULL and
// NVL or TRUNC and INT. MIN and MAX compare their own arguments, while MINVAL and MAXVAL search a
// column. Names must stay unique, since a later registration replaces an earlier one.
constexpr TBuiltIn kBuiltIns[] = {
    Plain("ABS", 1, 1, FnAbs),           Plain("ROUND", 1, 2, FnRound),         Plain("CEIL", 1, 1, FnCeil),
    Plain("FLOOR", 1, 1, FnFloor),       Plain("TRUNC", 1, 1, FnTrunc),         Plain("SQRT", 1, 1, FnSqrt),
    Plain("POWER", 2, 2, FnPower),       Plain("LOG", 1, 1, FnLog),             Plain("LOG10", 1, 1, FnLog10),
    Plain("EXP", 1, 1, FnExp),           Plain("SIN", 1, 1, FnSin),             Plain("COS", 1, 1, FnCos),
    Plain("TAN", 1, 1, FnTan),           Plain("MIN", 2, -1, FnMin),            Plain("MAX", 2, -1, FnMax),
    Plain("LENGTH", 1, 1, FnLength),     Plain("UPPER", 1, 1, FnUpper),         Plain("LOWER", 1, 1, FnLower),
    Plain("TRIM", 1, 1, FnTrim),         Plain("LTRIM", 1, 1, FnLTrim),         Plain("RTRIM", 1, 1, FnRTrim),
    Plain("SUBSTR", 2, 3, FnSubstr),     Plain("SUBSTRING", 2, 3, FnSubstr),    Plain("LEFT", 2, 2, FnLeft),
    Plain("RIGHT", 2, 2, FnRight),       Plain("REPLACE", 3, 3, FnReplace),     Plain("CONCAT", 1, -1, FnConcat),
    Plain("INSTR", 2, 3, FnInstr),       Plain("REVERSE", 1, 1, FnReverse),     Plain("REPEAT", 2, 2, FnRepeat),
    Plain("SPACE", 1, 1, FnSpace),       Plain("LPAD", 2, 3, FnLPad),           Plain("RPAD", 2, 3, FnRPad),
    Plain("NOW", 0, 0, FnNow),           Plain("TODAY", 0, 0, FnToday),         Plain("DATE", 0, 3, FnDate),
    Plain("TIME", 0, 3, FnTime),         Plain("YEAR", 1, 1, FnYear),           Plain("MONTH", 1, 1, FnMonth),
    Plain("DAY", 1, 1, FnDay),           Plain("HOUR", 1, 1, FnHour),           Plain("MINUTE", 1, 1, FnMinute),
    Plain("SECOND", 1, 1, FnSecond),     Plain("DAYOFWEEK", 1, 1, FnDayOfWeek), Plain("DAYOFYEAR", 1, 1, FnDayOfYear),
    Plain("WEEKOFYEAR", 1, 1, FnWeekOfYear), Plain("QUARTER", 1, 1, FnQuarter), Plain("DATEADD", 3, 3, FnDateAdd),
    Plain("DATEDIFF", 3, 3, FnDateDiff), Plain("STARTOFMONTH", 1, 1, FnStartOfMonth),
    Plain("ENDOFMONTH", 1, 1, FnEndOfMonth), Plain("STARTOFYEAR", 1, 1, FnStartOfYear),
    Plain("ENDOFYEAR", 1, 1, FnEndOfYear), Plain("FORMATDATE", 2, 2, FnFormatDate), Plain("IIF", 3, 3, FnIif),
    Plain("COALESCE", 1, -1, FnCoalesce), Plain("NULLIF", 2, 2, FnNullIf),      Plain("IFNULL", 2, 2, FnIfNull),
    Plain("NVL", 2, 2, FnIfNull),        Plain("ISNULL", 1, 1, FnIsNull),       Plain("CHOOSE", 2, -1, FnChoose),
    Plain("INT", 1, 1, FnTrunc),         Plain("FLOAT", 1, 1, FnFloat),         Plain("STR", 1, 3, FnStr),
    Plain("TOSTRING", 1, 1, FnToString), Plain("VAL", 1, 1, FnVal),             Plain("BOOL", 1, 1, FnBool),
    Plain("TODATE", 1, 2, FnToDate),     Table("SUM", 1, 1, FnSum),             Table("AVG", 1, 1, FnAvg),
    Table("COUNT", 0, 1, FnCount),       Table("MINVAL", 1, 1, FnMinVal),       Table("MAXVAL", 1, 1, FnMaxVal),
    Plain("FORMAT", 2, -1, FnFormat),    Plain("GUID", 0, 0, FnGuid),           Plain("NEWID", 0, 0, FnGuid),
    Plain("RANDOM", 0, 2, FnRandom),     Plain("TYPEOF", 1, 1, FnTypeOf),       Plain("SIGN", 1, 1, FnSign)};

} // namespace

void TkvtExpressionEngine::RegisterBuiltInFunctions()
{
    for (const TBuiltIn &builtIn : kBuiltIns) {
        TCustomFunction function;
        // The wrapper adapts the one-argument form to TCustomFunction and drops the context. It
        // captures the function pointer by value, so it does not depend on the loop variable.
        if (builtIn.Plain)
            function = [plain = builtIn.Plain](TArgs AArgs, TExpressionContext *) { return plain(AArgs); };
        else
            function = builtIn.Table;
        RegisterFunction(QLatin1StringView(builtIn.Name), builtIn.MinArgs, builtIn.MaxArgs, std::move(function));
    }
}
