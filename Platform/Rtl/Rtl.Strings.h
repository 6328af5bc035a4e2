#pragma once

#include "Platform/Rtl/Rtl.FormatSettings.h"

#include <QFlags>
#include <QString>

#include <concepts>
#include <type_traits>

// String routines with the run-time library's semantics: ASCII-only case mapping where the
// classic routines had it, 1-based positions where callers count from 1.
namespace Rtl {

QString Trim(const QString &s);
QString TrimLeft(const QString &s);
QString TrimRight(const QString &s);

// a..z to A..Z and back; every other code unit stays.
inline char16_t AsciiUpper(char16_t c) { return (c >= u'a' && c <= u'z') ? char16_t(c - 0x20) : c; }
inline char16_t AsciiLower(char16_t c) { return (c >= u'A' && c <= u'Z') ? char16_t(c + 0x20) : c; }

QString LowerCase(const QString &s);
QString UpperCase(const QString &s);
QString AnsiLowerCase(const QString &s);
QString AnsiUpperCase(const QString &s);

// Difference of the first differing code units, or of the lengths.
int CompareStr(const QString &a, const QString &b);
// As CompareStr with a..z folded to A..Z.
int CompareText(const QString &a, const QString &b);
bool SameText(const QString &a, const QString &b);
// Unicode case-insensitive: negative, zero or positive.
int AnsiCompareText(const QString &a, const QString &b);
bool AnsiSameText(const QString &a, const QString &b);

QString QuotedStr(const QString &s, QChar quote = u'\'');

QString IntToStr(qint64 value);
QString UIntToStr(quint64 value);

namespace Detail {
QString HexDigits(quint64 bits, int minDigits);
}

// Upper-case hex of the value's two's complement at its own width, at least `digits` long.
template <std::integral T>
    requires(!std::same_as<T, bool>)
QString IntToHex(T value, int digits)
{
    return Detail::HexDigits(static_cast<std::make_unsigned_t<T>>(value), digits);
}

// Optional leading blanks, optional sign, then decimal digits or hex after "$", "0x" or "0X";
// nothing may follow. Hex covers the full unsigned width and wraps, as the classic parser does.
bool TryStrToInt(const QString &s, int &value);
bool TryStrToInt64(const QString &s, qint64 &value);
int StrToInt(const QString &s); // EConvertError
qint64 StrToInt64(const QString &s); // EConvertError
int StrToIntDef(const QString &s, int defaultValue);
qint64 StrToInt64Def(const QString &s, qint64 defaultValue);

QString BoolToStr(bool value, bool useBoolStrs = false);
// "True"/"False" in any case, or a number (0 is false): the number uses the decimal separator.
bool TryStrToBool(const QString &s, bool &value);
bool TryStrToBool(const QString &s, bool &value, const TFormatSettings &settings);
bool StrToBool(const QString &s); // EConvertError
bool StrToBool(const QString &s, const TFormatSettings &settings);

enum class TReplaceFlag { rfReplaceAll = 0x1, rfIgnoreCase = 0x2 };
Q_DECLARE_FLAGS(TReplaceFlags, TReplaceFlag)

QString StringReplace(const QString &s, const QString &oldPattern, const QString &newPattern,
                      TReplaceFlags flags = {});

// 1-based position of sub in s searching from offset; 0 when absent or offset is out of range.
qsizetype Pos(const QString &sub, const QString &s, qsizetype offset = 1);
// Characters index..index+count-1 (1-based), clamped to the string.
QString Copy(const QString &s, qsizetype index, qsizetype count);

} // namespace Rtl

Q_DECLARE_OPERATORS_FOR_FLAGS(Rtl::TReplaceFlags)
