#pragma once

#include <QChar>
#include <QString>

#include <array>

// Locale data every text conversion of the run-time library reads. Nothing here consults the C
// or Qt locale: SQL, JSON and price text must look the same on every machine.
namespace Rtl {

inline constexpr int kMonthsPerYear = 12;
inline constexpr int kDaysPerWeek = 7;

struct TFormatSettings {
    QChar DecimalSeparator;
    QChar ThousandSeparator; // a null QChar writes no grouping
    QChar DateSeparator;
    QChar TimeSeparator;
    QString ShortDateFormat;
    QString LongDateFormat;
    QString ShortTimeFormat;
    QString LongTimeFormat;
    QString TimeAMString;
    QString TimePMString;
    std::array<QString, kMonthsPerYear> ShortMonthNames; // index 0 = January
    std::array<QString, kMonthsPerYear> LongMonthNames;
    std::array<QString, kDaysPerWeek> ShortDayNames; // index 0 = Sunday
    std::array<QString, kDaysPerWeek> LongDayNames;
    QString CurrencyString;
    int CurrencyFormat = 0; // 0 "$1", 1 "1$", 2 "$ 1", 3 "1 $"
    int NegCurrFormat = 0; // 0..15, the classic negative-currency layouts
    int CurrencyDecimals = 2;
    int TwoDigitYearCenturyWindow = 50;

    // The ru-RU user locale as the desktop reports it.
    static TFormatSettings Russian();
    // Culture-neutral text: "." decimals, "," grouping, US date order, English names.
    static TFormatSettings Invariant();
    // Russian() with the client's own separators and time layouts; the process-wide default.
    static TFormatSettings Client();
};

// The process-wide settings, initially Client(). Set once at start-up on the main thread,
// before other threads exist; afterwards every thread only reads them.
TFormatSettings &FormatSettings();

} // namespace Rtl
