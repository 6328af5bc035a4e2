/*
 * Turns sums and counts into Russian words. CurrencyToWords fixes the amount to whole
 * ten-thousandths, splits it into roubles and kopecks, passes the roubles to NumberToWords as a
 * digit string and lets FormOfCount pick the ending of each currency noun. NumberToWords walks the
 * digits from the right in groups of three and joins the collected words in reverse. The words
 * come from one set of tables, built on first use by SplitWordList, which gives each word its
 * trailing blank, so the joins add none.
 */
#include "Velmora_2/Sections/BuchUtils.h"

#include "Platform/Rtl/Rtl.Exceptions.h"

#include <array>
#include <cmath>

namespace {

// Word forms: after one, after zero, five to nine and the teens, after two to four.
enum TForm { fmOne, fmMany, fmFew, kFormCount };
// The first three values equal the place inside a group of three digits, so NumberToWords casts
// position - 1 straight to a column; colTeens is picked apart from that, for 11 to 19.
enum TColumn { colUnits, colTens, colHundreds, colTeens, kColumnCount };

constexpr int kDigits = 10;
constexpr int kGroups = 5;
constexpr int kMaxDigits = kGroups * 3;
constexpr qint64 kTenThousandths = 10'000;
constexpr qint64 kKopecksPerRouble = 100;

using TDigitWords = std::array<QString, kDigits>;
using TFormWords = std::array<QString, kFormCount>;

struct TWordTables {
    std::array<TDigitWords, kColumnCount> Digits;
    std::array<TFormWords, kGroups> Groups;
    TFormWords Roubles;
    TFormWords Kopecks;
    QString Zero;
    QString One;
    QString Two;

    TWordTables()
    {
        // Digit 0 and group 0 (the units triad) keep their empty words.
        const auto digits = [](TDigitWords &AWords, const char *AList) {
            // Skipping entry 0 makes the index equal the digit: "один" lands at 1 and "девять" at
            // 9.
            SplitWordList(QString::fromUtf8(AList), std::span(AWords).subspan(1));
        };
        const auto forms = [](TFormWords &AWords, const char *AList) { SplitWordList(QString::fromUtf8(AList), AWords); };
        const auto single = [](const char *AList) {
            QString word;
            SplitWordList(QString::fromUtf8(AList), std::span(&word, 1));
            return word;
        };
        // The forms are stored by position, so each list must keep TForm's order: one, many, few.
        // The closing comma is needed too, as SplitWordList drops what follows the last one.
        forms(Roubles, "рубль,рублей,рубля,");
        forms(Kopecks, "копейка,копеек,копейки,");
        digits(Digits[colUnits], "один,два,три,четыре,пять,шесть,семь,восемь,девять,");
        digits(Digits[colTens], "десять,двадцать,тридцать,сорок,пятьдесят,шестьдесят,семьдесят,восемьдесят,девяносто,");
        digits(Digits[colHundreds], "сто,двести,триста,четыреста,пятьсот,шестьсот,семьсот,восемьсот,девятьсот,");
        digits(Digits[colTeens],
               "одиннадцать,двенадцать,тринадцать,четырнадцать,пятнадцать,шестнадцать,семнадцать,восемнадцать,девятнадцать,");
        forms(Groups[1], "тысяча,тысяч,тысячи,");
        forms(Groups[2], "миллион,миллионов,миллиона,");
        forms(Groups[3], "миллиард,миллиардов,миллиарда,");
        forms(Groups[4], "триллион,триллионов,триллиона,");
        Zero = single("ноль,");
        // Feminine forms, put in by NumberToWords for the thousands only: "одна тысяча", but "один
        // миллион".
        One = single("одна,");
        Two = single("две,");
    }
};

const TWordTables &Words()
{
    // Built on the first call and kept until the program ends, so NumberToWords may hold pointers
    // to its words.
    static const TWordTables tables;
    return tables;
}

// The form a group word takes after the digit's word of that column.
TForm FormAfter(int ADigit, TColumn AColumn)
{
    // Tens, hundreds and teens take the many form: "двадцать тысяч", "сто тысяч". A zero does not
    // get here, since NumberToWords asks only for digits that have a word.
    if (AColumn != colUnits || ADigit >= 5)
        return fmMany;
    return ADigit == 1 ? fmOne : fmFew;
}

// The form of the currency word after a count.
TForm FormOfCount(qint64 ACount)
{
    // The teens are tested before the last digit: 111 ends in 11 and takes the many form, while
    // 121 ends in 21 and takes the form after one.
    const qint64 lastTwo = ACount % 100;
    if (lastTwo >= 11 && lastTwo <= 19)
        return fmMany;
    const qint64 last = ACount % 10;
    if (last == 1)
        return fmOne;
    return last >= 2 && last <= 4 ? fmFew : fmMany;
}

QString AmountText(double AAmount)
{
    return QString::number(AAmount, 'f', 4);
}

} // namespace

QString WordForCount(qint64 ACount, const QString &AOne, const QString &AFew, const QString &AMany)
{
    // The sign plays no part in the form: -2 is treated as 2.
    const qint64 count = ACount < 0 ? -ACount : ACount;
    switch (FormOfCount(count)) {
    case fmOne: return AOne;
    case fmFew: return AFew;
    default: return AMany;
    }
}

QString CurrencyToWords(double AAmount)
{
    // The range is checked on the fixed-point value, so a negative amount that rounds to zero is zero.
    const bool representable = std::isfinite(AAmount) && AAmount > -1 && AAmount < double(kMaxRoublesInWords + 1);
    const qint64 fixed = representable ? std::llround(AAmount * double(kTenThousandths)) : -1;
    qint64 roubles = fixed / kTenThousandths;
    // 12.3490 leaves 3490, and (3490 + 10) / 100 gives 35 kopecks; 12.3450 gives 34. From 0.9990
    // on the result is 100, which the next step carries into the roubles.
    qint64 kopecks = (fixed % kTenThousandths + 10) / 100;
    if (kopecks == kKopecksPerRouble) {
        ++roubles;
        kopecks = 0;
    }
    // Tested after the carry, because 2147483647.999 passes the first check and only then grows to
    // one rouble too many.
    if (fixed < 0 || roubles > kMaxRoublesInWords)
        throw Rtl::EArgumentOutOfRangeException(QStringLiteral("Amount out of range for words: %1").arg(AmountText(AAmount)));
    const TWordTables &words = Words();
    QString result = NumberToWords(QString::number(roubles));
    result += words.Roubles[FormOfCount(roubles)];
    result += PadTwoDigits(QString::number(kopecks));
    result += u' ';
    result += words.Kopecks[FormOfCount(kopecks)];
    return result;
}

QString NumberToWords(const QString &ADigits)
{
    const QString digits = ADigits.trimmed();
    // Fifteen digits make five groups, which keeps the group index inside Groups.
    if (digits.isEmpty() || digits.size() > kMaxDigits)
        throw Rtl::EConvertError(QStringLiteral("'%1' is not a number of at most %2 digits").arg(ADigits).arg(kMaxDigits));
    for (const QChar c : digits)
        if (c < u'0' || c > u'9')
            throw Rtl::EConvertError(QStringLiteral("'%1' is not a number of at most %2 digits").arg(ADigits).arg(kMaxDigits));
    const TWordTables &words = Words();
    if (digits == u"0") {
        QString zero = words.Zero;
        zero[0] = zero[0].toUpper();
        return zero;
    }

    // Scanning from the right, every word goes in front: collect them, then join them reversed.
    std::array<const QString *, 2 * kMaxDigits> parts{};
    size_t count = 0;
    int position = 1;
    int group = 0;
    bool groupWordMissing = true;
    for (qsizetype i = digits.size() - 1; i >= 0; --i) {
        const int digit = digits[i].unicode() - u'0';
        TColumn column = TColumn(position - 1);
        // A 1 before a non-zero unit makes one word of two digits, so both the index and the
        // position move one step further. In "12" the 2 gives "двенадцать" and the 1 is skipped;
        // "10" falls through to "десять" in the tens column.
        if (position == 1 && i > 0 && digits[i - 1] == u'1' && digit != 0) {
            column = colTeens;
            --i;
            ++position;
        }
        const QString *word = &words.Digits[column][digit];
        // The group word waits for the first digit with a word, so a group of zeros adds nothing:
        // "1000005" gives "Один миллион пять ". It is stored before the digit's word because the
        // join runs backwards.
        if (groupWordMissing && !word->isEmpty()) {
            if (!words.Groups[group][0].isEmpty())
                parts[count++] = &words.Groups[group][FormAfter(digit, column)];
            groupWordMissing = false;
        }
        if (group == 1 && column == colUnits && digit == 1)
            word = &words.One;
        else if (group == 1 && column == colUnits && digit == 2)
            word = &words.Two;
        if (!word->isEmpty())
            parts[count++] = word;
        if (++position > 3) {
            position = 1;
            ++group;
            groupWordMissing = true;
        }
    }

    QString result;
    result.reserve(qsizetype(count) * 12);
    while (count > 0)
        result += *parts[--count];
    if (!result.isEmpty())
        result[0] = result[0].toUpper();
    return result;
}

QString PadTwoDigits(const QString &AText)
{
    return AText.size() == 1 ? u'0' + AText : AText;
}

void SplitWordList(const QString &AList, std::span<QString> AWords)
{
    size_t next = 0;
    qsizetype start = 0;
    // A list shorter than the span leaves the remaining entries as they were.
    for (qsizetype comma = AList.indexOf(u','); comma >= 0 && next < AWords.size(); comma = AList.indexOf(u',', start)) {
        AWords[next++] = AList.mid(start, comma - start) + u' ';
        start = comma + 1;
    }
}
