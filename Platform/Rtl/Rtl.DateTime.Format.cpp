// Dates and times to text: FormatDateTime's format tokens, and DateTimeToStr, DateToStr and
// TimeToStr with the settings' formats.

#include "Platform/Rtl/Rtl.DateTime.h"
#include "Platform/Rtl/Rtl.Strings.h"

#include <QStringView>

namespace Rtl {

namespace {

// A format that ends inside the word gives a shorter slice, which simply compares unequal, so no
// length check is needed before calling.
bool StartsWithAt(QStringView format, qsizetype i, QLatin1StringView word)
{
    return format.mid(i, word.size()).compare(word, Qt::CaseInsensitive) == 0;
}

// Expands one format, recursing for the tokens that stand for a whole settings format.
class TDateFormatter {
public:
    // Decodes the value once, so nested formats print the same fields as the outer one. The
    // settings are held by reference and must outlive the formatter.
    TDateFormatter(TDateTime value, const TFormatSettings &settings) : FSettings(settings)
    {
        DecodeDate(value, FYear, FMonth, FDay);
        DecodeTime(value, FHour, FMin, FSec, FMSec);
        FDayOfWeek = DayOfWeek(value);
    }

    QString Result() const { return FOut; }

    // Adds the expansion to FOut. The last token and the 12-hour flag are local to each call, so
    // an "h" in the outer format does not turn an "m" in a nested one into minutes.
    void Append(QStringView format, int level)
    {
        // Stops a settings format that refers to itself. With "c" at level 0 and a short date
        // format containing "ddddd" at level 1, the next expansion arrives at level 2 and adds
        // nothing.
        if (level >= kMaxDateFormatNesting)
            return;
        char16_t lastToken = u' ';
        bool use12Hour = false;
        qsizetype i = 0;
        // Consumes the rest of a run and returns its length; the cursor is already past the first
        // character, hence the start at 1. The comparison is case-sensitive, so "Yy" counts as two
        // runs of one.
        auto count = [&](QChar starter) {
            int n = 1;
            while (i < format.size() && format[i] == starter) {
                ++i;
                ++n;
            }
            return n;
        };
        while (i < format.size()) {
            const QChar starter = format[i++];
            char16_t token = AsciiUpper(starter.unicode());
            if (token >= u'A' && token <= u'Z') {
                // Hours followed by "m" mean minutes, even with literals in between.
                if (token == u'M' && lastToken == u'H')
                    token = u'N';
                // Only letters are remembered, so separators and quoted text leave the "h" in
                // force: in "hh:mm" the "mm" becomes minutes. It is then stored as N, so a later
                // "m" is a month again.
                lastToken = token;
            }
            switch (token) {
            case u'Y':
                // The year has just two widths: 2005 gives "05" for one or two letters and "2005"
                // for three or more.
                if (count(starter) <= 2)
                    AppendNumber(FYear % 100, 2);
                else
                    AppendNumber(FYear, 4);
                break;
            case u'M': {
                const int n = count(starter);
                if (n <= 2)
                    AppendNumber(FMonth, n);
                else
                    FOut += MonthName(n == 3);
                break;
            }
            case u'D': {
                const int n = count(starter);
                if (n <= 2)
                    AppendNumber(FDay, n);
                else if (n == 3)
                    FOut += FSettings.ShortDayNames[size_t(FDayOfWeek - 1)];
                else if (n == 4)
                    FOut += FSettings.LongDayNames[size_t(FDayOfWeek - 1)];
                else if (n == 5)
                    Append(FSettings.ShortDateFormat, level + 1);
                else
                    Append(FSettings.LongDateFormat, level + 1);
                break;
            }
            case u'H': {
                const int n = count(starter);
                // The hour is written before its am/pm marker is reached, so the rest of the
                // format is searched from here. Once set, the flag stays on for later hours in
                // this format.
                use12Hour = use12Hour || TwelveHourClockFollows(format, i);
                int hour = FHour;
                // Midnight and noon both show as 12, and 15 becomes 3.
                if (use12Hour)
                    hour = hour == 0 ? 12 : (hour > 12 ? hour - 12 : hour);
                AppendNumber(hour, std::min(n, 2));
                break;
            }
            case u'N': AppendNumber(FMin, std::min(count(starter), 2)); break;
            case u'S': AppendNumber(FSec, std::min(count(starter), 2)); break;
            // The run length is a minimum width, not a precision: 7 ms gives "7" for "z" and "007"
            // for "zzz", while 123 ms gives "123" for both.
            case u'Z': AppendNumber(FMSec, std::min(count(starter), 3)); break;
            case u'T':
                Append(count(starter) == 1 ? FSettings.ShortTimeFormat : FSettings.LongTimeFormat,
                       level + 1);
                break;
            case u'A': {
                // Steps back to the "a" itself, which the loop has already consumed, so that the
                // whole marker can be compared.
                const qsizetype at = i - 1;
                const bool pm = FHour >= 12;
                if (StartsWithAt(format, at, QLatin1StringView("AM/PM"))) {
                    // The marker is copied out of the format and so keeps its case: "am/pm" at
                    // 15:00 gives "pm", taken from offset 3.
                    FOut += format.mid(pm ? at + 3 : at, 2);
                    i = at + 5;
                    use12Hour = true;
                } else if (StartsWithAt(format, at, QLatin1StringView("A/P"))) {
                    FOut += format[pm ? at + 2 : at];
                    i = at + 3;
                    use12Hour = true;
                } else if (StartsWithAt(format, at, QLatin1StringView("AMPM"))) {
                    FOut += pm ? FSettings.TimePMString : FSettings.TimeAMString;
                    i = at + 4;
                    use12Hour = true;
                } else {
                    // An "a" that starts no marker is plain text. Only this one character is used
                    // up; what follows is read as tokens again.
                    FOut += starter;
                }
                break;
            }
            case u'C':
                // The length does not matter, but the call must stay: it consumes the run, so "cc"
                // prints the date and time once.
                count(starter);
                Append(FSettings.ShortDateFormat, level + 1);
                // The fields were rounded to the millisecond when decoded, so a value less than
                // half a millisecond from midnight also loses its time part.
                if (FHour != 0 || FMin != 0 || FSec != 0 || FMSec != 0) {
                    FOut += u' ';
                    Append(FSettings.LongTimeFormat, level + 1);
                }
                break;
            case u'/':
                if (!FSettings.DateSeparator.isNull())
                    FOut += FSettings.DateSeparator;
                break;
            case u':':
                if (!FSettings.TimeSeparator.isNull())
                    FOut += FSettings.TimeSeparator;
                break;
            case u'\'':
            case u'"': {
                // Only the same kind of quote closes a literal, so "it's" in double quotes keeps
                // its apostrophe. Without a closing quote the rest of the format is literal.
                const qsizetype close = format.indexOf(starter, i);
                const qsizetype end = close < 0 ? format.size() : close;
                FOut += format.mid(i, end - i);
                i = close < 0 ? end : end + 1;
                break;
            }
            default: FOut += starter; break;
            }
        }
    }

private:
    // Whether the next "a" token of this format (outside quotes, before another "h") asks for
    // the 12-hour clock.
    static bool TwelveHourClockFollows(QStringView format, qsizetype from)
    {
        bool quoted = false;
        for (qsizetype p = from; p < format.size(); ++p) {
            const QChar c = format[p];
            if (c == u'\'' || c == u'"') {
                quoted = !quoted;
            } else if (!quoted && (c == u'a' || c == u'A')) {
                // The first unquoted "a" settles the answer, even when it starts no marker.
                return StartsWithAt(format, p, QLatin1StringView("AM/PM")) ||
                       StartsWithAt(format, p, QLatin1StringView("A/P")) ||
                       StartsWithAt(format, p, QLatin1StringView("AMPM"));
            } else if (!quoted && (c == u'h' || c == u'H')) {
                // A later hour looks ahead for itself, so a marker beyond it does not count for
                // this one.
                return false;
            }
        }
        return false;
    }

    QString MonthName(bool shortName) const
    {
        Q_ASSERT(FMonth >= 1 && FMonth <= kMonthsPerYear);
        const auto &names = shortName ? FSettings.ShortMonthNames : FSettings.LongMonthNames;
        return names[size_t(FMonth - 1)];
    }

    // Pads with zeros up to the given number of digits and never cuts a longer number.
    void AppendNumber(int value, int digits)
    {
        const QString text = QString::number(value);
        if (text.size() < digits)
            FOut += QString(digits - text.size(), u'0');
        FOut += text;
    }

    const TFormatSettings &FSettings;
    QString FOut;
    int FYear = 0, FMonth = 0, FDay = 0, FDayOfWeek = 0;
    int FHour = 0, FMin = 0, FSec = 0, FMSec = 0;
};

} // namespace

QString FormatDateTime(const QString &format, TDateTime value, const TFormatSettings &settings)
{
    TDateFormatter formatter(value, settings);
    // Level 0 is the caller's own format; formats taken from the settings run at level 1.
    formatter.Append(format.isEmpty() ? QStringView(u"c") : QStringView(format), 0);
    return formatter.Result();
}

QString FormatDateTime(const QString &format, TDateTime value)
{
    return FormatDateTime(format, value, FormatSettings());
}

QString DateTimeToStr(TDateTime value, const TFormatSettings &settings)
{
    return FormatDateTime(QStringLiteral("c"), value, settings);
}

QString DateTimeToStr(TDateTime value) { return DateTimeToStr(value, FormatSettings()); }

QString DateToStr(TDateTime value, const TFormatSettings &settings)
{
    // Five letters stand for the whole short date format, so the result follows the settings.
    return FormatDateTime(QStringLiteral("ddddd"), value, settings);
}

QString DateToStr(TDateTime value) { return DateToStr(value, FormatSettings()); }

QString TimeToStr(TDateTime value, const TFormatSettings &settings)
{
    // Two letters choose the long time format; a single "t" would give the short one.
    return FormatDateTime(QStringLiteral("tt"), value, settings);
}

QString TimeToStr(TDateTime value) { return TimeToStr(value, FormatSettings()); }

} // namespace Rtl
