#pragma once

#include "Platform/Rtl/Rtl.FormatSettings.h"

#include <QChar>
#include <QString>

#include <concepts>
#include <cstddef>
#include <initializer_list>
#include <span>
#include <type_traits>

// Numbers to text and back, with the run-time library's layouts. Every routine that depends on
// the settings comes twice: with explicit settings and with the process-wide ones. SQL, JSON and
// price text pass TFormatSettings::Invariant().
namespace Rtl {

// Significant digits of FloatToStr and of every fixed-point layout.
inline constexpr int kFloatPrecision = 15;
// FloatToStrF clamps precision to 1..kMaxFloatPrecision and fixed decimals to 0..kMaxFloatDecimals.
inline constexpr int kMaxFloatPrecision = 18;
inline constexpr int kMaxFloatDecimals = 18;
// Minimum exponent digits are clamped to 0..kMaxExponentDigits.
inline constexpr int kMaxExponentDigits = 4;
// FormatFloat reads at most this many ";"-separated sections: positive;negative;zero.
inline constexpr int kMaxFormatFloatSections = 3;
// Format rejects a width, precision or argument index above this.
inline constexpr int kMaxFormatFieldSize = 4096;

enum class TFloatFormat { ffGeneral, ffExponent, ffFixed, ffNumber, ffCurrency };

// General format with 15 significant digits: "1234,5", "1E20", "1,5E-7", "NAN", "INF", "-INF".
QString FloatToStr(double value);
QString FloatToStr(double value, const TFormatSettings &settings);

// precision = significant digits; digits = minimum exponent digits (ffGeneral, ffExponent) or
// decimals (ffFixed, ffNumber, ffCurrency). A fixed layout whose integer part needs more than
// `precision` digits falls back to the general one.
QString FloatToStrF(double value, TFloatFormat format, int precision, int digits);
QString FloatToStrF(double value, TFloatFormat format, int precision, int digits,
                    const TFormatSettings &settings);

// Picture format: "0" and "#" placeholders, "." decimal point, "," grouping, "E+"/"E-"/"e+"/"e-"
// exponent, '...' and "..." literals, up to three sections positive;negative;zero. A value that
// rounds to zero prints without a minus sign.
QString FormatFloat(const QString &format, double value);
QString FormatFloat(const QString &format, double value, const TFormatSettings &settings);

// Blanks around, optional sign, digits with the decimal separator (no grouping), optional
// exponent; also "INF", "-INF" and "NAN" as FloatToStr writes them. Overflow fails.
bool TryStrToFloat(const QString &s, double &value);
bool TryStrToFloat(const QString &s, double &value, const TFormatSettings &settings);
double StrToFloat(const QString &s); // EConvertError
double StrToFloat(const QString &s, const TFormatSettings &settings);
double StrToFloatDef(const QString &s, double defaultValue);
double StrToFloatDef(const QString &s, double defaultValue, const TFormatSettings &settings);

// One argument of Format. Integers keep their width, so "%x" of -1 is "FFFFFFFF" for an int and
// sixteen F for a qint64. bool and single characters other than QChar are rejected at compile
// time rather than formatted as numbers.
namespace Detail {
template <typename T>
concept CharacterType = std::same_as<T, char> || std::same_as<T, wchar_t> ||
    std::same_as<T, char8_t> || std::same_as<T, char16_t> || std::same_as<T, char32_t>;
}

class FormatArg {
public:
    enum class TKind { Int32, UInt32, Int64, UInt64, Double, Text, Pointer };

    template <std::integral T>
        requires(!std::same_as<T, bool> && !Detail::CharacterType<T>)
    FormatArg(T value)
    {
        if constexpr (std::is_signed_v<T>) {
            FKind = sizeof(T) <= 4 ? TKind::Int32 : TKind::Int64;
            FInt = qint64(value);
        } else {
            FKind = sizeof(T) <= 4 ? TKind::UInt32 : TKind::UInt64;
            FUInt = quint64(value);
        }
    }
    FormatArg(double value) : FKind(TKind::Double), FDouble(value) {}
    FormatArg(const QString &value) : FKind(TKind::Text), FText(value) {}
    FormatArg(const char *utf8) : FKind(TKind::Text), FText(QString::fromUtf8(utf8)) {}
    FormatArg(QChar value) : FKind(TKind::Text), FText(value) {}
    FormatArg(const void *value) : FKind(TKind::Pointer), FPointer(value) {}
    FormatArg(std::nullptr_t) : FKind(TKind::Pointer), FPointer(nullptr) {}
    FormatArg(bool) = delete;
    template <Detail::CharacterType T>
    FormatArg(T) = delete;

    TKind Kind() const { return FKind; }
    bool IsInteger() const;
    qint64 Int() const { return FInt; } // Int32, Int64
    quint64 UInt() const { return FUInt; } // UInt32, UInt64
    double Double() const { return FDouble; }
    const QString &Text() const { return FText; }
    const void *Pointer() const { return FPointer; }

private:
    TKind FKind;
    union {
        qint64 FInt;
        quint64 FUInt;
        double FDouble;
        const void *FPointer;
    };
    QString FText;
};

// "%" [index ":"] ["-"] [width] ["." precision] type, with "*" taking width or precision from
// the arguments; types d u e f g n m p s x, and "%%". A malformed directive, a missing argument
// or one of the wrong kind raises EConvertError "Format '...' invalid or incompatible with
// argument". The index counts from 0 and moves the cursor for the directives after it.
QString Format(const QString &format, std::initializer_list<FormatArg> args);
QString Format(const QString &format, std::initializer_list<FormatArg> args,
               const TFormatSettings &settings);
QString Format(const QString &format, std::span<const FormatArg> args);
QString Format(const QString &format, std::span<const FormatArg> args,
               const TFormatSettings &settings);

} // namespace Rtl
