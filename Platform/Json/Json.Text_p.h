#pragma once

// UTF-8 and byte-scanning helpers of the parser and the writer.

#include <QtGlobal>

#include <bit>
#include <cstdint>
#include <cstring>

namespace Json {

static_assert(std::endian::native == std::endian::little, "the byte scanners read words little-endian");

inline bool IsUtf8Continuation(unsigned char c) noexcept { return (c & 0xC0) == 0x80; }

// The length of the well-formed UTF-8 sequence at `p`, or 0 for an invalid, overlong, surrogate,
// out-of-range or truncated one.
inline int Utf8SequenceLength(const char *p, const char *end) noexcept
{
    const auto *s = reinterpret_cast<const unsigned char *>(p);
    const qsizetype available = end - p;
    const unsigned char c = s[0];
    if (c < 0x80)
        return 1;
    if (c < 0xC2)
        return 0;
    if (c < 0xE0)
        return available >= 2 && IsUtf8Continuation(s[1]) ? 2 : 0;
    if (c < 0xF0) {
        if (available < 3 || !IsUtf8Continuation(s[2]))
            return 0;
        const unsigned char low = c == 0xE0 ? 0xA0 : 0x80;
        const unsigned char high = c == 0xED ? 0x9F : 0xBF;
        return s[1] >= low && s[1] <= high ? 3 : 0;
    }
    if (c < 0xF5) {
        if (available < 4 || !IsUtf8Continuation(s[2]) || !IsUtf8Continuation(s[3]))
            return 0;
        const unsigned char low = c == 0xF0 ? 0x90 : 0x80;
        const unsigned char high = c == 0xF4 ? 0x8F : 0xBF;
        return s[1] >= low && s[1] <= high ? 4 : 0;
    }
    return 0;
}

// The code point of the well-formed sequence at `p`.
inline char32_t DecodeUtf8(const char *p) noexcept
{
    const auto *s = reinterpret_cast<const unsigned char *>(p);
    if (s[0] < 0x80)
        return s[0];
    if (s[0] < 0xE0)
        return char32_t(s[0] & 0x1F) << 6 | (s[1] & 0x3F);
    if (s[0] < 0xF0)
        return char32_t(s[0] & 0x0F) << 12 | char32_t(s[1] & 0x3F) << 6 | (s[2] & 0x3F);
    return char32_t(s[0] & 0x07) << 18 | char32_t(s[1] & 0x3F) << 12 | char32_t(s[2] & 0x3F) << 6
        | (s[3] & 0x3F);
}

inline char *EncodeUtf8(char32_t cp, char *out) noexcept
{
    Q_ASSERT(cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF));
    if (cp < 0x80) {
        *out++ = char(cp);
    } else if (cp < 0x800) {
        *out++ = char(0xC0 | (cp >> 6));
        *out++ = char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        *out++ = char(0xE0 | (cp >> 12));
        *out++ = char(0x80 | ((cp >> 6) & 0x3F));
        *out++ = char(0x80 | (cp & 0x3F));
    } else {
        *out++ = char(0xF0 | (cp >> 18));
        *out++ = char(0x80 | ((cp >> 12) & 0x3F));
        *out++ = char(0x80 | ((cp >> 6) & 0x3F));
        *out++ = char(0x80 | (cp & 0x3F));
    }
    return out;
}

// The first byte at or after `p` that is '"', '\\', a control character or not ASCII; `end` if
// none. Eight bytes at a time: a byte's high bit in the mask marks it, and a borrow can only
// mark bytes above a byte that is marked rightly, so the lowest mark is exact.
inline const char *SkipPlainBytes(const char *p, const char *end) noexcept
{
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
    while (end - p >= 8) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        const std::uint64_t marks = (((w ^ (kOnes * '"')) - kOnes) | ((w ^ (kOnes * '\\')) - kOnes)
                                     | (w - kOnes * 0x20) | w)
            & kHighs;
        if (marks)
            return p + (std::countr_zero(marks) >> 3);
        p += 8;
    }
    for (; p < end; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80)
            return p;
    }
    return end;
}

// The first byte at or after `p` that is '"', '\\' or a control character; `end` if none.
// `nonAscii` becomes true when a byte before it is not ASCII. A mark needs its byte's high bit
// clear here, which keeps UTF-8 bytes unmarked.
inline const char *ScanStringBytes(const char *p, const char *end, bool &nonAscii) noexcept
{
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
    std::uint64_t highs = 0;
    while (end - p >= 8) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        const std::uint64_t quote = w ^ (kOnes * '"');
        const std::uint64_t backslash = w ^ (kOnes * '\\');
        const std::uint64_t marks = (((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash)
                                     | ((w - kOnes * 0x20) & ~w))
            & kHighs;
        if (marks) {
            const int bit = std::countr_zero(marks) & ~7;
            highs |= w & kHighs & ((std::uint64_t(1) << bit) - 1);
            nonAscii = nonAscii || highs != 0;
            return p + (bit >> 3);
        }
        highs |= w & kHighs;
        p += 8;
    }
    for (; p < end; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\' || c < 0x20)
            break;
        highs |= c & 0x80;
    }
    nonAscii = nonAscii || highs != 0;
    return p;
}

// The first byte of [p, end) that does not start a well-formed UTF-8 sequence, or nullptr.
inline const char *FindInvalidUtf8(const char *p, const char *end) noexcept
{
    while (p < end) {
        if (end - p >= 8) {
            std::uint64_t w;
            std::memcpy(&w, p, 8);
            if (!(w & 0x8080808080808080ULL)) {
                p += 8;
                continue;
            }
        }
        const auto c = static_cast<unsigned char>(*p);
        if (c < 0x80) {
            ++p;
        } else if (c >= 0xC2 && c < 0xE0 && end - p >= 2 && IsUtf8Continuation(static_cast<unsigned char>(p[1]))) {
            p += 2;
        } else {
            const int length = Utf8SequenceLength(p, end);
            if (length == 0)
                return p;
            p += length;
        }
    }
    return nullptr;
}

inline bool EqualBytes(const char *a, const char *b, qsizetype size) noexcept
{
    for (; size >= 8; size -= 8, a += 8, b += 8) {
        std::uint64_t x, y;
        std::memcpy(&x, a, 8);
        std::memcpy(&y, b, 8);
        if (x != y)
            return false;
    }
    for (; size > 0; --size)
        if (*a++ != *b++)
            return false;
    return true;
}

} // namespace Json
