/*
 * Builds the tables of separators, date and time layouts, names and currency rules that text
 * conversions read. Russian() and Invariant() each fill a complete set from nothing, while
 * Client() takes Russian() and assigns the separators and some layouts again. FormatSettings()
 * keeps one modifiable set, seeded from Client() on the first call. Changing that set affects
 * whoever reads it afterwards, but not what the three factories return, since each of them builds
 * a new value per call.
 */
#include "Platform/Rtl/Rtl.FormatSettings.h"

namespace Rtl {

TFormatSettings TFormatSettings::Russian()
{
    TFormatSettings s;
    s.DecimalSeparator = u',';
    // A no-break space, so a grouped number is not split at the end of a line.
    s.ThousandSeparator = QChar(0x00A0);
    s.DateSeparator = u'.';
    s.TimeSeparator = u':';
    s.ShortDateFormat = QStringLiteral("dd.mm.yyyy");
    s.LongDateFormat = QStringLiteral("d mmmm yyyy 'г.'");
    // Minutes are "nn" because "mm" already stands for the month in the date layouts.
    s.ShortTimeFormat = QStringLiteral("h:nn");
    s.LongTimeFormat = QStringLiteral("h:nn:ss");
    // The Russian desktop has no AM/PM designators; parsing still accepts the literal AM/PM.
    s.TimeAMString = QString();
    s.TimePMString = QString();
    s.ShortMonthNames = {QStringLiteral("янв"), QStringLiteral("фев"), QStringLiteral("мар"),
                         QStringLiteral("апр"), QStringLiteral("май"), QStringLiteral("июн"),
                         QStringLiteral("июл"), QStringLiteral("авг"), QStringLiteral("сен"),
                         QStringLiteral("окт"), QStringLiteral("ноя"), QStringLiteral("дек")};
    s.LongMonthNames = {
        QStringLiteral("Январь"),  QStringLiteral("Февраль"), QStringLiteral("Март"),
        QStringLiteral("Апрель"),  QStringLiteral("Май"),     QStringLiteral("Июнь"),
        QStringLiteral("Июль"),    QStringLiteral("Август"),  QStringLiteral("Сентябрь"),
        QStringLiteral("Октябрь"), QStringLiteral("Ноябрь"),  QStringLiteral("Декабрь")};
    // Sunday comes first although the Russian week begins on Monday: the index order has to be the
    // same in every settings value.
    s.ShortDayNames = {QStringLiteral("Вс"), QStringLiteral("Пн"), QStringLiteral("Вт"),
                       QStringLiteral("Ср"), QStringLiteral("Чт"), QStringLiteral("Пт"),
                       QStringLiteral("Сб")};
    s.LongDayNames = {QStringLiteral("воскресенье"), QStringLiteral("понедельник"),
                      QStringLiteral("вторник"),     QStringLiteral("среда"),
                      QStringLiteral("четверг"),     QStringLiteral("пятница"),
                      QStringLiteral("суббота")};
    s.CurrencyString = QStringLiteral("₽");
    // The sign follows the amount after a space, as in "1 ₽"; the negative layout 8 gives "-1 ₽".
    s.CurrencyFormat = 3;
    s.NegCurrFormat = 8;
    s.CurrencyDecimals = 2;
    s.TwoDigitYearCenturyWindow = 50;
    return s;
}

TFormatSettings TFormatSettings::Invariant()
{
    TFormatSettings s;
    s.DecimalSeparator = u'.';
    s.ThousandSeparator = u',';
    s.DateSeparator = u'/';
    s.TimeSeparator = u':';
    s.ShortDateFormat = QStringLiteral("MM/dd/yyyy");
    s.LongDateFormat = QStringLiteral("dddd, dd MMMMM yyyy");
    s.ShortTimeFormat = QStringLiteral("hh:nn");
    s.LongTimeFormat = QStringLiteral("hh:nn:ss");
    s.TimeAMString = QStringLiteral("AM");
    s.TimePMString = QStringLiteral("PM");
    s.ShortMonthNames = {QStringLiteral("Jan"), QStringLiteral("Feb"), QStringLiteral("Mar"),
                         QStringLiteral("Apr"), QStringLiteral("May"), QStringLiteral("Jun"),
                         QStringLiteral("Jul"), QStringLiteral("Aug"), QStringLiteral("Sep"),
                         QStringLiteral("Oct"), QStringLiteral("Nov"), QStringLiteral("Dec")};
    s.LongMonthNames = {
        QStringLiteral("January"), QStringLiteral("February"), QStringLiteral("March"),
        QStringLiteral("April"),   QStringLiteral("May"),      QStringLiteral("June"),
        QStringLiteral("July"),    QStringLiteral("August"),   QStringLiteral("September"),
        QStringLiteral("October"), QStringLiteral("November"), QStringLiteral("December")};
    s.ShortDayNames = {QStringLiteral("Sun"), QStringLiteral("Mon"), QStringLiteral("Tue"),
                       QStringLiteral("Wed"), QStringLiteral("Thu"), QStringLiteral("Fri"),
                       QStringLiteral("Sat")};
    s.LongDayNames = {QStringLiteral("Sunday"),   QStringLiteral("Monday"),
                      QStringLiteral("Tuesday"),  QStringLiteral("Wednesday"),
                      QStringLiteral("Thursday"), QStringLiteral("Friday"),
                      QStringLiteral("Saturday")};
    // U+00A4 is the generic currency sign, which belongs to no particular country.
    s.CurrencyString = QString(QChar(0x00A4));
    // The sign stands directly before the amount, "¤1", and negative layout 0 puts the whole in
    // parentheses, "(¤1)".
    s.CurrencyFormat = 0;
    s.NegCurrFormat = 0;
    s.CurrencyDecimals = 2;
    s.TwoDigitYearCenturyWindow = 50;
    return s;
}

TFormatSettings TFormatSettings::Client()
{
    // The client overrides the desktop's grouping and time layout so that printed forms look
    // the same on every workstation.
    TFormatSettings s = Russian();
    // Several of these assignments repeat what Russian() already holds; they pin the client's
    // layout, so a later change to those fields there does not reach it. Fields not assigned here,
    // such as names and currency, do follow Russian().
    s.DecimalSeparator = u',';
    // An ordinary space, not the no-break space of Russian(), so texts grouped under the two
    // settings differ when compared character by character.
    s.ThousandSeparator = u' ';
    s.DateSeparator = u'.';
    s.TimeSeparator = u':';
    s.ShortDateFormat = QStringLiteral("dd.mm.yyyy");
    // The two-digit hour gives times a constant width: 9:05:07 is written 09:05:07.
    s.LongTimeFormat = QStringLiteral("hh:nn:ss");
    s.ShortTimeFormat = QStringLiteral("hh:nn");
    return s;
}

TFormatSettings &FormatSettings()
{
    // Built on the first call, which C++ guarantees to happen once even with several threads;
    // later writes through the returned reference have no lock.
    static TFormatSettings settings = TFormatSettings::Client();
    return settings;
}

} // namespace Rtl
