#pragma once

#include <QString>

#include <span>

// Amounts of money in Russian words, as bills and acts print them: "Одна тысяча двести тридцать
// четыре рубля 50 копеек ". Every word carries one trailing blank, so every result ends with one.

// The most roubles written in words; more raise.
inline constexpr qint64 kMaxRoublesInWords = 2'147'483'647;

// The amount taken to four decimals (the currency type's ten-thousandths), roubles in words with
// a capital first letter, then the kopecks as two digits, each with its word in the right form.
// Kopecks are the ten-thousandths plus a tenth of a kopeck, cut to whole kopecks; a hundred of
// them carry into the roubles. Rtl::EArgumentOutOfRangeException, naming the amount, for a
// negative amount, one of more than kMaxRoublesInWords roubles, NaN and the infinities.
QString CurrencyToWords(double AAmount);
// Decimal digits (blanks around them allowed) in words, first letter capitalised, with a trailing
// blank; "0" gives "Ноль ". At most 15 digits (up to the trillions); another text raises
// Rtl::EConvertError.
QString NumberToWords(const QString &ADigits);
// The noun's form after a count, by the rule the currency words follow: 1, 21 "услуга"; 2 to 4,
// 22 "услуги"; 0, 5 to 20, 111 "услуг".
QString WordForCount(qint64 ACount, const QString &AOne, const QString &AFew, const QString &AMany);
// "5" gives "05"; other texts stay as they are.
QString PadTwoDigits(const QString &AText);
// Fills consecutive entries with the words of a comma-separated list, each followed by one blank;
// text after the last comma is ignored, and so are words past the last entry.
void SplitWordList(const QString &AList, std::span<QString> AWords);
