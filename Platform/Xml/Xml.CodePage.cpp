/*
 * Converts UTF-16 text to Windows-1251 through iconv and tells whether a single code point is in
 * that code page. ToWindows1251 opens a descriptor for each call and steps over the characters
 * iconv refuses. InWindows1251 uses iconv just to build a sorted table of the upper half, which
 * later calls search.
 */
#include "Platform/Xml/Xml.CodePage.h"

#include "Platform/Rtl/Rtl.Exceptions.h"

#include <QSysInfo>

#include <algorithm>
#include <array>
#include <cerrno>
#include <iconv.h>

namespace Xml {

namespace {

// Owns one conversion descriptor.
class TIconv {
public:
    TIconv(const char *ATo, const char *AFrom) : FHandle(iconv_open(ATo, AFrom))
    {
        // iconv_open reports failure as -1, not null. Throwing here means the destructor does not
        // run, so iconv_close never gets the bad handle.
        if (FHandle == reinterpret_cast<iconv_t>(-1))
            throw Rtl::Exception(QStringLiteral("No converter from %1 to %2").arg(QLatin1String(AFrom), QLatin1String(ATo)));
    }
    ~TIconv() { iconv_close(FHandle); }
    TIconv(const TIconv &) = delete;
    TIconv &operator=(const TIconv &) = delete;
    iconv_t Handle() const { return FHandle; }

private:
    iconv_t FHandle;
};

const char *Utf16Name()
{
    // QString holds UTF-16 in the machine's byte order.
    return QSysInfo::ByteOrder == QSysInfo::LittleEndian ? "UTF-16LE" : "UTF-16BE";
}

// The characters of the bytes 0x80..0xFF, sorted; the one byte without a character is left out.
struct TUpperHalf {
    std::array<char16_t, 128> Chars{};
    size_t Count = 0;

    TUpperHalf()
    {
        TIconv converter(Utf16Name(), "CP1251");
        for (int byte = 0x80; byte <= 0xFF; ++byte) {
            char in = char(byte);
            char16_t out = 0;
            char *inPtr = &in;
            char *outPtr = reinterpret_cast<char *>(&out);
            size_t inLeft = 1;
            size_t outLeft = sizeof(out);
            if (iconv(converter.Handle(), &inPtr, &inLeft, &outPtr, &outLeft) != size_t(-1) && outLeft == 0)
                Chars[Count++] = out;
        }
        // Byte order is not code point order, and binary_search needs the latter; only the first
        // Count entries are filled.
        std::sort(Chars.begin(), Chars.begin() + qsizetype(Count));
    }
};

} // namespace

bool InWindows1251(char32_t ACodePoint)
{
    if (ACodePoint < 0x80)
        return true;
    if (ACodePoint > 0xFFFF)
        return false;
    // Built by the first call that gets this far; if its constructor throws, the next such call
    // tries again.
    static const TUpperHalf upper;
    return std::binary_search(upper.Chars.begin(), upper.Chars.begin() + qsizetype(upper.Count), char16_t(ACodePoint));
}

TCodePageText ToWindows1251(const QString &AText)
{
    TIconv converter("CP1251", Utf16Name());
    TCodePageText result;
    // Every character takes at most one byte.
    result.Bytes.resize(AText.size());
    char *in = const_cast<char *>(reinterpret_cast<const char *>(AText.utf16()));
    size_t inLeft = size_t(AText.size()) * sizeof(char16_t);
    char *out = result.Bytes.data();
    size_t outLeft = size_t(result.Bytes.size());
    while (inLeft > 0) {
        // On failure iconv leaves both pointers just past what it converted, so the loop resumes
        // at the refused character. EINVAL means input cut off in mid-character, such as a high
        // surrogate at the very end.
        if (iconv(converter.Handle(), &in, &inLeft, &out, &outLeft) != size_t(-1))
            break;
        if (errno != EILSEQ && errno != EINVAL)
            throw Rtl::Exception(QStringLiteral("Conversion to Windows-1251 failed"));
        // The character the code page lacks: one code unit, or a surrogate pair.
        const auto *unit = reinterpret_cast<const char16_t *>(in);
        const size_t units = QChar::isHighSurrogate(unit[0]) && inLeft >= 2 * sizeof(char16_t) ? 2 : 1;
        const QString character = QString::fromUtf16(unit, qsizetype(units));
        if (!result.Unmapped.contains(character))
            result.Unmapped += character;
        ++result.UnmappedCount;
        *out++ = '?';
        --outLeft;
        in += units * sizeof(char16_t);
        inLeft -= units * sizeof(char16_t);
    }
    // "A", a surrogate pair and "B" reserve 4 bytes but fill 3, so outLeft is 1 and "A?B" remains.
    result.Bytes.truncate(result.Bytes.size() - qsizetype(outLeft));
    return result;
}

} // namespace Xml
