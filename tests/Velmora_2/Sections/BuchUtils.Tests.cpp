// Amounts in Russian words.

#include "Velmora_2/Sections/BuchUtils.h"

#include "Platform/Rtl/Rtl.Exceptions.h"

#include <gtest/gtest.h>

#include <array>
#include <limits>

namespace {

// A row of the table. Name only labels a failure; Words is UTF-8 and keeps the blank after the
// last word, since whole strings are compared.
struct TWordsCase {
    const char *Name;
    double Amount;
    const char *Words;
};

TEST(CurrencyToWords, RoublesInWordsKopecksInDigits)
{
    // The noun follows the last two digits: 21 takes "рубль", but 11 and 111 take "рублей".
    // Thousands are feminine, so 21'000 gives "одна тысяча", and an empty thousands group prints
    // nothing, as in 3'000'001. Kopecks can carry: 5.9991 becomes six roubles. By the row names,
    // 0.01899 is first rounded to 0.0190, and a tenth of a kopeck then makes it 0.0200; cutting to
    // 0.0189 would end at 01.
    const TWordsCase cases[] = {
        {"Zero", 0, "Ноль рублей 00 копеек "},
        {"ThousandsFeminineOne", 1234.5, "Одна тысяча двести тридцать четыре рубля 50 копеек "},
        {"Eleven", 11.11, "Одиннадцать рублей 11 копеек "},
        {"Twelve", 12.12, "Двенадцать рублей 12 копеек "},
        {"Fourteen", 14.14, "Четырнадцать рублей 14 копеек "},
        {"TwentyOne", 21.21, "Двадцать один рубль 21 копейка "},
        {"TwoFewForms", 2.02, "Два рубля 02 копейки "},
        {"Ten", 10, "Десять рублей 00 копеек "},
        {"HundredEleven", 111, "Сто одиннадцать рублей 00 копеек "},
        {"TwoMillion", 2'000'000, "Два миллиона рублей 00 копеек "},
        {"TwentyOneThousand", 21'000, "Двадцать одна тысяча рублей 00 копеек "},
        {"TwentyTwoThousand", 22'000, "Двадцать две тысячи рублей 00 копеек "},
        {"ElevenThousand", 11'000, "Одиннадцать тысяч рублей 00 копеек "},
        {"TenThousand", 10'000, "Десять тысяч рублей 00 копеек "},
        {"TwelveThousand", 12'000, "Двенадцать тысяч рублей 00 копеек "},
        {"ThousandAndOne", 1'001, "Одна тысяча один рубль 00 копеек "},
        {"MillionsSkipAnEmptyThousand", 3'000'001, "Три миллиона один рубль 00 копеек "},
        {"FourThousand", 3'004'001, "Три миллиона четыре тысячи один рубль 00 копеек "},
        {"OneMilliard", 1'000'000'000, "Один миллиард рублей 00 копеек "},
        {"HundredThousandFiveHundred", 100'500, "Сто тысяч пятьсот рублей 00 копеек "},
        {"Largest", 2'147'483'647,
         "Два миллиарда сто сорок семь миллионов четыреста восемьдесят три тысячи шестьсот сорок семь рублей 00 копеек "},
        {"FiveKopecksTwoDigits", 0.05, "Ноль рублей 05 копеек "},
        {"TenthOfAKopeckAdded", 0.0099, "Ноль рублей 01 копейка "},
        {"FourthDecimalRoundedNotCut", 0.01899, "Ноль рублей 02 копейки "},
        {"HundredKopecksCarryIntoTheRoubles", 5.9991, "Шесть рублей 00 копеек "},
        {"CarryIntoTheFirstRouble", 0.9995, "Один рубль 00 копеек "},
        {"NegativeBelowTheFourthDecimalIsZero", -0.00004, "Ноль рублей 00 копеек "},
    };
    for (const TWordsCase &c : cases)
        EXPECT_EQ(CurrencyToWords(c.Amount), QString::fromUtf8(c.Words)) << c.Name;
}

TEST(CurrencyToWords, AmountsOutOfRangeRaiseNamingTheAmount)
{
    // The limits apply to the rounded amount: -0.00004 counts as zero in the test above, while
    // -0.00005 raises, and 2'147'483'647.9995 fails because its kopecks carry past the largest
    // integer. NaN compares false with any bound, so it has its own row. "-0.000" stops before the
    // fourth decimal, which leaves open how that digit is rounded.
    const struct {
        const char *Name;
        double Amount;
        const char *Shown;
    } cases[] = {
        {"Negative", -0.01, "-0.0100"},
        {"NegativeHalfOfTheFourthDecimal", -0.00005, "-0.000"},
        {"TwoToTheThirtyFirst", 2'147'483'648.0, "2147483648.0000"},
        {"CarryPastTheLargest", 2'147'483'647.9995, "2147483647.9995"},
        {"Huge", 1e300, ""},
        {"NaN", std::numeric_limits<double>::quiet_NaN(), "nan"},
        {"Infinity", std::numeric_limits<double>::infinity(), "inf"},
    };
    for (const auto &c : cases) {
        // Caught by hand instead of with EXPECT_THROW because the message is checked too.
        // ADD_FAILURE is reached only if the call returns.
        try {
            CurrencyToWords(c.Amount);
            ADD_FAILURE() << c.Name << ": no exception";
        } catch (const Rtl::EArgumentOutOfRangeException &error) {
            EXPECT_TRUE(error.Message().contains(QLatin1String(c.Shown))) << c.Name << ": " << error.Message().toStdString();
        }
    }
}

TEST(NumberToWords, DigitsUpToTheTrillions)
{
    EXPECT_EQ(NumberToWords(QStringLiteral("0")), u"Ноль ");
    EXPECT_EQ(NumberToWords(QStringLiteral(" 42 ")), u"Сорок два ");
    EXPECT_EQ(NumberToWords(QStringLiteral("000")), u"");
    // Thirteen digits start the trillions group; the fifteen nines below fill five groups of
    // three, the longest input accepted here.
    EXPECT_EQ(NumberToWords(QStringLiteral("1000000000000")), u"Один триллион ");
    EXPECT_EQ(NumberToWords(QStringLiteral("999999999999999")),
              QStringLiteral("Девятьсот девяносто девять триллионов девятьсот девяносто девять миллиардов девятьсот "
                             "девяносто девять миллионов девятьсот девяносто девять тысяч девятьсот девяносто девять "));
    // Signs, letters and a decimal point are refused, not skipped. The last entry has sixteen
    // digits, one more than the five groups can hold.
    for (const char *bad : {"", "  ", "12a", "-5", "1.5", "1000000000000000"})
        EXPECT_THROW(NumberToWords(QString::fromLatin1(bad)), Rtl::EConvertError) << bad;
}

TEST(PadTwoDigits, OnlyOneCharacterIsPadded)
{
    EXPECT_EQ(PadTwoDigits(QStringLiteral("5")), u"05");
    EXPECT_EQ(PadTwoDigits(QStringLiteral("12")), u"12");
    // Longer text comes back whole: padding never cuts to two characters.
    EXPECT_EQ(PadTwoDigits(QStringLiteral("123")), u"123");
    EXPECT_EQ(PadTwoDigits(QString()), u"");
}

TEST(SplitWordList, WordsWithABlankUpToTheLastCommaAndTheLastEntry)
{
    std::array<QString, 3> words;
    // A word counts once a comma closes it, so "хвост" is not stored. The blank is added to each
    // stored word so that words can be joined directly.
    SplitWordList(QStringLiteral("один,два,хвост"), words);
    EXPECT_EQ(words[0], u"один ");
    EXPECT_EQ(words[1], u"два ");
    EXPECT_EQ(words[2], u"");

    std::array<QString, 2> few;
    // Four closed words meet an array of two: the first two are kept and the rest dropped, so the
    // array's size bounds the writing.
    SplitWordList(QStringLiteral("a,b,c,d,"), few);
    EXPECT_EQ(few[0], u"a ");
    EXPECT_EQ(few[1], u"b ");
}

} // namespace
