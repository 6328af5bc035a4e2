/*
 * Pins selected separators, date and time pictures, names and currency values of the process-wide
 * default and of the Russian and invariant settings, so that a changed field shows up here
 * directly.
 */
#include "Platform/Rtl/Rtl.FormatSettings.h"
#include "RtlTestSupport.h"

using namespace Rtl;

namespace {

TEST(FormatSettings, ProcessDefaultIsTheClientLayout)
{
    const TFormatSettings &s = FormatSettings();
    EXPECT_EQ(s.DecimalSeparator, u',');
    EXPECT_EQ(s.ThousandSeparator, u' ');
    EXPECT_EQ(s.DateSeparator, u'.');
    EXPECT_EQ(s.TimeSeparator, u':');
    EXPECT_EQ(s.ShortDateFormat, "dd.mm.yyyy");
    EXPECT_EQ(s.LongTimeFormat, "hh:nn:ss");
    EXPECT_EQ(s.ShortTimeFormat, "hh:nn");
    EXPECT_EQ(s.LongMonthNames[0], QStringLiteral("Январь"));
    EXPECT_EQ(s.CurrencyString, QStringLiteral("₽"));
    EXPECT_EQ(s.TwoDigitYearCenturyWindow, 50);
}

TEST(FormatSettings, RussianAndInvariantDiffer)
{
    const TFormatSettings ru = TFormatSettings::Russian();
    // A no-break space, where the process default uses a plain one; text grouped under one set
    // therefore differs from the other even if it looks alike.
    EXPECT_EQ(ru.ThousandSeparator, QChar(0x00A0));
    EXPECT_EQ(ru.ShortTimeFormat, "h:nn");
    EXPECT_EQ(ru.LongDateFormat, QStringLiteral("d mmmm yyyy 'г.'"));
    EXPECT_EQ(ru.ShortDayNames[0], QStringLiteral("Вс"));
    EXPECT_EQ(ru.CurrencyDecimals, 2);

    const TFormatSettings inv = TFormatSettings::Invariant();
    EXPECT_EQ(inv.DecimalSeparator, u'.');
    EXPECT_EQ(inv.ThousandSeparator, u',');
    EXPECT_EQ(inv.DateSeparator, u'/');
    EXPECT_EQ(inv.ShortDateFormat, "MM/dd/yyyy");
    EXPECT_EQ(inv.LongTimeFormat, "hh:nn:ss");
    // Day names start with Sunday at index 0, which puts Saturday at 6. Months count from January
    // at 0.
    EXPECT_EQ(inv.LongDayNames[6], "Saturday");
    EXPECT_EQ(inv.ShortMonthNames[11], "Dec");
}

} // namespace
