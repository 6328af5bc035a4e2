// Text to dates and times: the TryStrTo and StrTo routines, reading day, month and year in the
// order of the settings' short date format.

#include "Platform/Rtl/Rtl.DateTime.h"

#include "Platform/Rtl/Rtl.DateTime_p.h"
#include "Platform/Rtl/Rtl.Exceptions.h"

namespace Rtl {

namespace {

// Digits a date or time field may have.
constexpr int kMaxDayMonthDigits = 2;
// Also the limit for the first field when the short date format starts with the year.
constexpr int kMaxYearDigits = 4;
// A year written with this many digits or fewer goes through the century window.
constexpr int kTwoDigitYear = 2;
constexpr int kMaxTimeFieldDigits = 2;
constexpr int kMaxMSecDigits = 3;
constexpr int kHalfDayHours = 12;

enum class TDateOrder { doMDY, doDMY, doYMD };

// The first of d, m or y in the short date format decides the order of the fields.
TDateOrder DateOrderOf(const QString &shortDateFormat)
{
    // Characters other than y, m and d are skipped, so "dd/mm/yyyy" gives day first at its first
    // letter. A format with none of them falls back to month first.
    for (QChar c : shortDateFormat) {
        switch (c.toUpper().unicode()) {
        case u'Y': return TDateOrder::doYMD;
        case u'M': return TDateOrder::doMDY;
        case u'D': return TDateOrder::doDMY;
        default: break;
        }
    }
    return TDateOrder::doMDY;
}

// A cursor over the text with the classic scanning steps; a failed step ends the parse.
class TDateScanner {
public:
    // Text and settings are kept by reference, so both must outlive the scanner.
    TDateScanner(const QString &text, const TFormatSettings &settings)
        : FText(text), FSettings(settings)
    {
    }

    bool AtEnd() const { return FPos >= FText.size(); }

    void ScanBlanks()
    {
        while (FPos < FText.size() && FText[FPos] == u' ')
            ++FPos;
    }

    bool ScanChar(QChar c)
    {
        // A null character means that the setting has no separator, and it matches nothing. On
        // failure the cursor stays where it was, so the caller can try another character.
        if (c.isNull() || FPos >= FText.size() || FText[FPos] != c)
            return false;
        ++FPos;
        return true;
    }

    bool ScanString(const QString &symbol)
    {
        // An empty symbol would match anywhere without moving the cursor. With an empty
        // TimeAMString, every time would then be taken as a morning one.
        if (symbol.isEmpty())
            return false;
        // These blanks stay consumed even when the symbol does not match.
        ScanBlanks();
        if (QStringView(FText).mid(FPos, symbol.size()).compare(symbol, Qt::CaseInsensitive) != 0)
            return false;
        FPos += symbol.size();
        return true;
    }

    // Blanks, then 1..maxDigits digits.
    bool ScanNumber(int maxDigits, int &value, int &digits)
    {
        ScanBlanks();
        qsizetype end = FPos;
        int number = 0;
        while (end < FText.size() && FText[end] >= u'0' && FText[end] <= u'9') {
            // Too many digits fail the scan instead of splitting the number: "123" with a limit of
            // 2 is not read as 12 and a left-over 3. The limits used here, at most 4, also keep
            // the sum far from overflow.
            if (end - FPos >= maxDigits)
                return false;
            number = number * 10 + (FText[end].unicode() - u'0');
            ++end;
        }
        if (end == FPos)
            return false;
        // The digit count is returned besides the value because "05" and "0005" are treated
        // differently as years.
        digits = int(end - FPos);
        value = number;
        FPos = end;
        return true;
    }

    // Reads two fields and, after a second separator, a third. It may stop before the end of the
    // text, so callers must check AtEnd or go on with ScanTime.
    bool ScanDate(TDateTime &date)
    {
        const TDateOrder order = DateOrderOf(FSettings.ShortDateFormat);
        const int firstDigits = order == TDateOrder::doYMD ? kMaxYearDigits : kMaxDayMonthDigits;
        int n1 = 0, n2 = 0, n3 = 0, l1 = 0, l2 = 0, l3 = 0;
        if (!(ScanNumber(firstDigits, n1, l1) && ScanChar(FSettings.DateSeparator) &&
              ScanNumber(kMaxDayMonthDigits, n2, l2)))
            return false;
        int year = 0, month = 0, day = 0;
        // The second separator promises a third field: "5/3" takes the current year, while "5/3/"
        // fails.
        if (ScanChar(FSettings.DateSeparator)) {
            const int lastDigits = order == TDateOrder::doYMD ? kMaxDayMonthDigits : kMaxYearDigits;
            if (!ScanNumber(lastDigits, n3, l3))
                return false;
            int yearDigits = 0;
            switch (order) {
            case TDateOrder::doMDY:
                year = n3;
                yearDigits = l3;
                month = n1;
                day = n2;
                break;
            case TDateOrder::doDMY:
                year = n3;
                yearDigits = l3;
                month = n2;
                day = n1;
                break;
            case TDateOrder::doYMD:
                year = n1;
                yearDigits = l1;
                month = n2;
                day = n3;
                break;
            }
            // The digits typed decide, not the value: "99" goes through the window, but "0099"
            // stays year 99.
            if (yearDigits <= kTwoDigitYear)
                year = WindowedYear(year);
        } else {
            // Without a third field a year-first order reads month and day, so "05-03" is May 3. A
            // first field of three or four digits cannot be a month and is refused.
            if (order == TDateOrder::doYMD && l1 > kMaxDayMonthDigits)
                return false;
            year = QDate::currentDate().year();
            const bool monthFirst = order != TDateOrder::doDMY;
            month = monthFirst ? n1 : n2;
            day = monthFirst ? n2 : n1;
        }
        // An optional separator after a full date is accepted, and the result is ignored on
        // purpose. Skipping blanks lets AtEnd succeed or puts the cursor at the time.
        ScanChar(FSettings.DateSeparator);
        ScanBlanks();
        // Field ranges are checked only here, which is what turns down a month 13 or February 30.
        return TryEncodeDate(year, month, day, date);
    }

    bool ScanTime(TDateTime &time)
    {
        // A negative base hour means that no designator was found yet, so one is looked for again
        // after the digits.
        int baseHour = ScanDesignator();
        if (baseHour >= 0)
            ScanBlanks();
        int hour = 0, min = 0, sec = 0, msec = 0, digits = 0;
        if (!ScanNumber(kMaxTimeFieldDigits, hour, digits) || !ScanChar(FSettings.TimeSeparator) ||
            !ScanNumber(kMaxTimeFieldDigits, min, digits))
            return false;
        if (ScanChar(FSettings.TimeSeparator)) {
            if (!ScanNumber(kMaxTimeFieldDigits, sec, digits))
                return false;
            // The digits after the point are a count of milliseconds, not a decimal fraction:
            // "1:02:03.5" means 5 ms.
            if (ScanChar(FSettings.DecimalSeparator) || ScanChar(u'.')) {
                if (!ScanNumber(kMaxMSecDigits, msec, digits))
                    return false;
            }
        }
        // Skipped when a designator came first. In "AM 1:00 PM" the "PM" then stays unread and the
        // callers' AtEnd check rejects the text.
        if (baseHour < 0)
            baseHour = ScanDesignator();
        if (baseHour >= 0) {
            // With a designator only hours 1 to 12 exist, so "0:30 AM" and "13:00 PM" fail.
            if (hour == 0 || hour > kHalfDayHours)
                return false;
            // The remainder turns 12 into 0 before the base is added: "12:30 AM" gives hour 0,
            // "12:30 PM" gives 12 and "3:00 PM" gives 15.
            hour = hour % kHalfDayHours + baseHour;
        }
        ScanBlanks();
        return TryEncodeTime(hour, min, sec, msec, time);
    }

private:
    // 0 after an AM designator, 12 after a PM one, -1 when there is none.
    int ScanDesignator()
    {
        // The settings' own text is tried first; plain "AM" and "PM" work whatever the settings
        // hold.
        if (ScanString(FSettings.TimeAMString) || ScanString(QStringLiteral("AM")))
            return 0;
        if (ScanString(FSettings.TimePMString) || ScanString(QStringLiteral("PM")))
            return kHalfDayHours;
        return -1;
    }

    // Places a short year in the hundred years that start at the current year minus the window. In
    // 2024 with a window of 50 the base is 1974: 80 becomes 1980, while 30 becomes 1930, lies
    // before the base and moves to 2030. A window of 0 just adds the current century.
    int WindowedYear(int year) const
    {
        const int window = FSettings.TwoDigitYearCenturyWindow;
        const int centuryBase = QDate::currentDate().year() - window;
        year += centuryBase / 100 * 100;
        if (window > 0 && year < centuryBase)
            year += 100;
        return year;
    }

    const QString &FText;
    const TFormatSettings &FSettings;
    qsizetype FPos = 0;
};

[[noreturn]] void RaiseNotValid(const QString &s, const char *what)
{
    throw EConvertError(u'\'' + s + QStringLiteral("' is not a valid ") + QLatin1StringView(what));
}

} // namespace

// Succeeds only if the whole text is used up, and leaves the caller's value untouched on failure.
bool TryStrToDate(const QString &s, TDateTime &value, const TFormatSettings &settings)
{
    TDateScanner scanner(s, settings);
    TDateTime date;
    if (!scanner.ScanDate(date) || !scanner.AtEnd())
        return false;
    value = date;
    return true;
}

bool TryStrToTime(const QString &s, TDateTime &value, const TFormatSettings &settings)
{
    TDateScanner scanner(s, settings);
    TDateTime time;
    if (!scanner.ScanTime(time) || !scanner.AtEnd())
        return false;
    value = time;
    return true;
}

bool TryStrToDateTime(const QString &s, TDateTime &value, const TFormatSettings &settings)
{
    TDateScanner scanner(s, settings);
    TDateTime date;
    // Once a date has been read, the rest must be empty or a valid time. Only a text that does not
    // start with a date is tried as a time alone.
    if (scanner.ScanDate(date)) {
        TDateTime time;
        if (!scanner.AtEnd() && (!scanner.ScanTime(time) || !scanner.AtEnd()))
            return false;
        // Compose is needed because the time is subtracted on days before zero: day -1 at 06:00 is
        // -1.25, not -0.75. With no time in the text the default of 0 gives midnight.
        value = Detail::Compose(qint64(date.Value()), time.Value());
        return true;
    }
    // Starts over with a new scanner, since the failed date scan may have moved the cursor.
    return TryStrToTime(s, value, settings);
}

bool TryStrToDate(const QString &s, TDateTime &value)
{
    return TryStrToDate(s, value, FormatSettings());
}
bool TryStrToTime(const QString &s, TDateTime &value)
{
    return TryStrToTime(s, value, FormatSettings());
}
bool TryStrToDateTime(const QString &s, TDateTime &value)
{
    return TryStrToDateTime(s, value, FormatSettings());
}

// The raising variants wrap the Try ones, so both accept exactly the same texts.
TDateTime StrToDate(const QString &s, const TFormatSettings &settings)
{
    TDateTime value;
    if (!TryStrToDate(s, value, settings))
        RaiseNotValid(s, "date");
    return value;
}

TDateTime StrToTime(const QString &s, const TFormatSettings &settings)
{
    TDateTime value;
    if (!TryStrToTime(s, value, settings))
        RaiseNotValid(s, "time");
    return value;
}

TDateTime StrToDateTime(const QString &s, const TFormatSettings &settings)
{
    TDateTime value;
    if (!TryStrToDateTime(s, value, settings))
        RaiseNotValid(s, "date and time");
    return value;
}

TDateTime StrToDate(const QString &s) { return StrToDate(s, FormatSettings()); }
TDateTime StrToTime(const QString &s) { return StrToTime(s, FormatSettings()); }
TDateTime StrToDateTime(const QString &s) { return StrToDateTime(s, FormatSettings()); }

} // namespace Rtl
