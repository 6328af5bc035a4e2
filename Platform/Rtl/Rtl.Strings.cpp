/*
 * Trims, maps, compares, parses, searches and copies QString text. Two templates carry shared
 * work: CompareOrdinal takes the folding as a parameter, and ParseInteger serves both integer
 * widths. Parsing is layered: the Try functions report failure by their result, and the raising
 * and defaulting forms are built on them. The plain case routines fold ASCII alone, while the Ansi
 * ones follow Qt's Unicode rules, with a short path in AnsiLowerCase.
 */
#include "Platform/Rtl/Rtl.Strings.h"

#include "Platform/Rtl/Rtl.Exceptions.h"
#include "Platform/Rtl/Rtl.FloatFormat.h"

#include <limits>

namespace Rtl {

namespace {

// Control characters, tabs and line breaks included, count as blanks along with the space; a
// no-break space (0xA0) does not.
bool IsTrimmed(QChar c) { return c.unicode() <= 0x20; }

template <typename Map>
QString MapAscii(const QString &s, Map map)
{
    QString result = s;
    for (QChar &c : result)
        c = QChar(map(c.unicode()));
    return result;
}

template <typename Fold>
int CompareOrdinal(const QString &a, const QString &b, Fold fold)
{
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        const int d = int(fold(a[i].unicode())) - int(fold(b[i].unicode()));
        if (d != 0)
            return d;
    }
    // When one text begins the other, the shorter comes first: "ab" against "abc" gives -1.
    return int(a.size() - b.size());
}

int HexValue(char16_t c)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    return -1;
}

// Shared by the 32- and 64-bit parsers, so both agree on blanks, prefixes and overflow.
template <typename TSigned>
bool ParseInteger(const QString &s, TSigned &value)
{
    using TUnsigned = std::make_unsigned_t<TSigned>;
    const qsizetype n = s.size();
    qsizetype i = 0;
    while (i < n && s[i] == u' ')
        ++i;
    bool negative = false;
    if (i < n && (s[i] == u'+' || s[i] == u'-')) {
        negative = s[i] == u'-';
        ++i;
    }
    bool hex = false;
    if (i < n && s[i] == u'$') {
        hex = true;
        ++i;
    } else if (i + 1 < n && s[i] == u'0' && (s[i + 1] == u'x' || s[i + 1] == u'X')) {
        hex = true;
        i += 2;
    }
    // Refuses an empty text and one that ends after the blanks, sign or prefix, such as "-" or
    // "0x".
    if (i == n)
        return false;

    const TUnsigned signedMax = TUnsigned(std::numeric_limits<TSigned>::max());
    // The negative limit is one larger, so -2147483648 parses as an int. Hex may fill the unsigned
    // width: $FFFFFFFF as an int gives -1.
    const TUnsigned limit =
        hex ? std::numeric_limits<TUnsigned>::max() : (negative ? signedMax + 1 : signedMax);
    const TUnsigned base = hex ? 16 : 10;
    TUnsigned acc = 0;
    for (; i < n; ++i) {
        const int digit = hex ? HexValue(s[i].unicode())
                              : (s[i] >= u'0' && s[i] <= u'9' ? s[i].unicode() - u'0' : -1);
        if (digit < 0)
            return false;
        // Tested before multiplying, so acc never wraps. For a positive int with acc at 214748364,
        // digit 7 gives (2147483647 - 7) / 10 = 214748364 and passes; digit 8 gives 214748363 and
        // is refused.
        if (acc > (limit - TUnsigned(digit)) / base)
            return false;
        acc = acc * base + TUnsigned(digit);
    }
    // Negating in the unsigned type keeps the lowest value in reach, where a signed negation would
    // overflow. value is written on success only.
    value = static_cast<TSigned>(negative ? TUnsigned(0) - acc : acc);
    return true;
}

QString NotValidInteger(const QString &s)
{
    return u'\'' + s + QStringLiteral("' is not a valid integer value");
}

} // namespace

QString Trim(const QString &s)
{
    qsizetype begin = 0;
    qsizetype end = s.size();
    while (begin < end && IsTrimmed(s[begin]))
        ++begin;
    // Stops at begin, so a text of blanks alone gives an empty string.
    while (end > begin && IsTrimmed(s[end - 1]))
        --end;
    return s.mid(begin, end - begin);
}

QString TrimLeft(const QString &s)
{
    qsizetype begin = 0;
    while (begin < s.size() && IsTrimmed(s[begin]))
        ++begin;
    return s.mid(begin);
}

QString TrimRight(const QString &s)
{
    qsizetype end = s.size();
    while (end > 0 && IsTrimmed(s[end - 1]))
        --end;
    return s.left(end);
}

QString LowerCase(const QString &s) { return MapAscii(s, AsciiLower); }
QString UpperCase(const QString &s) { return MapAscii(s, AsciiUpper); }
namespace {

// The lower case of a character of ASCII or of the basic Cyrillic block, which map one to one;
// 0 for any other character.
char16_t PlainLower(char16_t c)
{
    if (c < 0x80)
        return c >= u'A' && c <= u'Z' ? char16_t(c + 0x20) : c;
    if (c >= 0x410 && c <= 0x42F)
        return char16_t(c + 0x20);
    // These capitals lie 0x50 below their small letters, not 0x20: U+0401 becomes U+0451, while
    // U+0410 above becomes U+0430.
    if (c >= 0x400 && c <= 0x40F)
        return char16_t(c + 0x50);
    if (c >= 0x430 && c <= 0x45F)
        return c;
    return 0;
}

} // namespace

QString AnsiLowerCase(const QString &s)
{
    // Names, phones and mail addresses are ASCII and Cyrillic: mapped here without Qt's tables, any
    // other character sends the whole text through them.
    const auto *chars = reinterpret_cast<const char16_t *>(s.utf16());
    const qsizetype length = s.size();
    qsizetype i = 0;
    // Looks for the first character that would change; a text already in lower case is returned as
    // it is, with no new buffer filled.
    for (; i < length; ++i) {
        const char16_t lower = PlainLower(chars[i]);
        if (lower == 0)
            return s.toLower();
        if (lower != chars[i])
            break;
    }
    if (i == length)
        return s;
    QString result(s);
    // data() detaches the copy, so writing through out leaves s whole for the toLower fallback
    // below. The characters before i need no change, so the loop goes on from there.
    char16_t *out = reinterpret_cast<char16_t *>(result.data());
    for (; i < length; ++i) {
        const char16_t lower = PlainLower(out[i]);
        if (lower == 0)
            return s.toLower();
        out[i] = lower;
    }
    return result;
}
QString AnsiUpperCase(const QString &s) { return s.toUpper(); }

int CompareStr(const QString &a, const QString &b)
{
    return CompareOrdinal(a, b, [](char16_t c) { return c; });
}

// Folding upwards fixes the order against the signs between the two cases: '_' (0x5F) sorts after
// every ASCII letter here, but before the small ones in CompareStr.
int CompareText(const QString &a, const QString &b) { return CompareOrdinal(a, b, AsciiUpper); }

bool SameText(const QString &a, const QString &b)
{
    // The fold keeps lengths, so unequal sizes settle the answer without a scan.
    return a.size() == b.size() && CompareText(a, b) == 0;
}

int AnsiCompareText(const QString &a, const QString &b)
{
    return QString::compare(a, b, Qt::CaseInsensitive);
}

bool AnsiSameText(const QString &a, const QString &b) { return AnsiCompareText(a, b) == 0; }

QString QuotedStr(const QString &s, QChar quote)
{
    QString result;
    result.reserve(s.size() + 2);
    result += quote;
    // A quote inside the text is doubled: it's becomes 'it''s'.
    for (QChar c : s) {
        result += c;
        if (c == quote)
            result += quote;
    }
    result += quote;
    return result;
}

QString IntToStr(qint64 value) { return QString::number(value); }
QString UIntToStr(quint64 value) { return QString::number(value); }

QString Detail::HexDigits(quint64 bits, int minDigits)
{
    QString digits = QString::number(bits, 16).toUpper();
    // Pads but never cuts: 255 with four digits gives 00FF, 4096 with two gives 1000.
    if (digits.size() < minDigits)
        digits.prepend(QString(minDigits - digits.size(), u'0'));
    return digits;
}

bool TryStrToInt(const QString &s, int &value) { return ParseInteger(s, value); }
bool TryStrToInt64(const QString &s, qint64 &value) { return ParseInteger(s, value); }

int StrToInt(const QString &s)
{
    int value = 0;
    if (!TryStrToInt(s, value))
        throw EConvertError(NotValidInteger(s));
    return value;
}

qint64 StrToInt64(const QString &s)
{
    qint64 value = 0;
    if (!TryStrToInt64(s, value))
        throw EConvertError(NotValidInteger(s));
    return value;
}

int StrToIntDef(const QString &s, int defaultValue)
{
    int value = 0;
    return TryStrToInt(s, value) ? value : defaultValue;
}

qint64 StrToInt64Def(const QString &s, qint64 defaultValue)
{
    qint64 value = 0;
    return TryStrToInt64(s, value) ? value : defaultValue;
}

QString BoolToStr(bool value, bool useBoolStrs)
{
    if (useBoolStrs)
        return value ? QStringLiteral("True") : QStringLiteral("False");
    return value ? QStringLiteral("-1") : QStringLiteral("0");
}

bool TryStrToBool(const QString &s, bool &value, const TFormatSettings &settings)
{
    double number = 0.0;
    // The number is tried first, then the words; value stays untouched when none of them fits.
    if (TryStrToFloat(s, number, settings)) {
        value = number != 0.0;
        return true;
    }
    if (SameText(s, QStringLiteral("True"))) {
        value = true;
        return true;
    }
    if (SameText(s, QStringLiteral("False"))) {
        value = false;
        return true;
    }
    return false;
}

bool TryStrToBool(const QString &s, bool &value)
{
    return TryStrToBool(s, value, FormatSettings());
}

bool StrToBool(const QString &s, const TFormatSettings &settings)
{
    bool value = false;
    if (!TryStrToBool(s, value, settings))
        throw EConvertError(u'\'' + s + QStringLiteral("' is not a valid boolean value"));
    return value;
}

bool StrToBool(const QString &s) { return StrToBool(s, FormatSettings()); }

QString StringReplace(const QString &s, const QString &oldPattern, const QString &newPattern,
                      TReplaceFlags flags)
{
    // An empty pattern would be found again and again without moving from, and the loop would not
    // end under rfReplaceAll.
    if (oldPattern.isEmpty())
        return s;
    const Qt::CaseSensitivity cs =
        flags.testFlag(TReplaceFlag::rfIgnoreCase) ? Qt::CaseInsensitive : Qt::CaseSensitive;
    const bool all = flags.testFlag(TReplaceFlag::rfReplaceAll);
    QString result;
    qsizetype from = 0;
    for (;;) {
        const qsizetype at = s.indexOf(oldPattern, from, cs);
        if (at < 0)
            break;
        result += QStringView(s).mid(from, at - from);
        result += newPattern;
        // The search goes on behind the match in the source, so inserted text is not searched
        // again: replacing every a by aa in "aa" gives "aaaa".
        from = at + oldPattern.size();
        if (!all)
            break;
    }
    result += QStringView(s).mid(from);
    return result;
}

qsizetype Pos(const QString &sub, const QString &s, qsizetype offset)
{
    if (sub.isEmpty() || offset < 1 || offset > s.size())
        return 0;
    // indexOf counts from 0 and gives -1 for a miss, so adding 1 yields the position or the 0 for
    // absent: "b" in "abcb" from offset 3 gives 4.
    return s.indexOf(sub, offset - 1) + 1;
}

QString Copy(const QString &s, qsizetype index, qsizetype count)
{
    // A start before the text moves to 1 without shortening count: Copy("abc", -1, 2) gives "ab".
    if (index < 1)
        index = 1;
    if (count <= 0 || index > s.size())
        return QString();
    // index lies within the text by now, so at least one character is left: "Hello" from 4 with
    // count 10 has 5 - 4 + 1 = 2, "lo".
    count = std::min(count, s.size() - index + 1);
    Q_ASSERT(index - 1 + count <= s.size());
    return s.mid(index - 1, count);
}

} // namespace Rtl
