/*
 * Builds number texts by hand on top of std::to_chars, which ignores the locale. The Put functions
 * write no terminating zero and return the end, from which the QByteArray wrappers take the
 * length. Date and time texts are padded with QString::arg instead.
 */
#include "Platform/DataServer/DataServer.Values.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace DataServer {

namespace {

// Adds ".0" when to_chars gives no point: "3" becomes "3.0" and "1e+300" becomes "1.0e+300". Two
// bytes of the buffer are held back from to_chars for this.
template <typename T>
char *PutShortestText(char *at, T value)
{
    if (!std::isfinite(value))
        return nullptr;
    // The longest shortest form of a double, "-2.2250738585072014e-308", is 24 characters.
    char *const end = std::to_chars(at, at + kMaxFloatTextBytes - 2, value).ptr;
    const std::string_view text(at, size_t(end - at));
    if (text.find('.') != std::string_view::npos)
        return end;
    const size_t exponent = text.find('e');
    if (exponent == std::string_view::npos) {
        std::memcpy(end, ".0", 2);
        return end + 2;
    }
    char *const mark = at + exponent;
    // The old and new places of the exponent can overlap, which memcpy does not allow.
    std::memmove(mark + 2, mark, size_t(end - mark));
    std::memcpy(mark, ".0", 2);
    return end + 2;
}

} // namespace

char *PutScaledIntegerText(char *at, std::int64_t value, int scale)
{
    const bool negative = value < 0;
    // The magnitude of INT64_MIN does not fit int64, so it is taken unsigned.
    const std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(value)
                                             : static_cast<std::uint64_t>(value);
    char digits[24];
    const qsizetype count = std::to_chars(digits, digits + sizeof digits, magnitude).ptr - digits;
    if (negative)
        *at++ = '-';
    if (scale >= 0) {
        std::memcpy(at, digits, size_t(count));
        at += count;
        // A positive scale appends zeros: 125 at scale 2 becomes "12500".
        std::memset(at, '0', size_t(scale));
        return at + scale;
    }
    const qsizetype decimals = -scale;
    // -5 at scale -2 has one digit for two decimals: the "-" is out already, then "0.", one zero
    // and "5" give "-0.05".
    if (count <= decimals) {
        *at++ = '0';
        *at++ = '.';
        std::memset(at, '0', size_t(decimals - count));
        at += decimals - count;
        std::memcpy(at, digits, size_t(count));
        return at + count;
    }
    // 1250 at scale -2: four digits less two decimals put "12" before the point and "50" after it.
    std::memcpy(at, digits, size_t(count - decimals));
    at += count - decimals;
    *at++ = '.';
    std::memcpy(at, digits + count - decimals, size_t(decimals));
    return at + decimals;
}

QByteArray ScaledIntegerText(std::int64_t value, int scale)
{
    // The constant covers the sign, at most 19 digits and the point; the scale's digits come on
    // top.
    QByteArray text(kMaxScaledIntegerTextBytes + std::abs(scale), Qt::Uninitialized);
    text.truncate(PutScaledIntegerText(text.data(), value, scale) - text.data());
    return text;
}

char *PutDoubleText(char *at, double value)
{
    return PutShortestText(at, value);
}

char *PutFloatText(char *at, float value)
{
    return PutShortestText(at, value);
}

QByteArray DoubleText(double value)
{
    char text[kMaxFloatTextBytes];
    const char *const end = PutDoubleText(text, value);
    return end ? QByteArray(text, end - text) : QByteArray();
}

QByteArray FloatText(float value)
{
    char text[kMaxFloatTextBytes];
    const char *const end = PutFloatText(text, value);
    return end ? QByteArray(text, end - text) : QByteArray();
}

// Pads with zeros but checks no range: 2024, 3, 7 gives "2024-03-07".
QString DateText(int year, int month, int day)
{
    return QStringLiteral("%1-%2-%3")
        .arg(year, 4, 10, QChar(u'0'))
        .arg(month, 2, 10, QChar(u'0'))
        .arg(day, 2, 10, QChar(u'0'));
}

QString TimeText(int hours, int minutes, int seconds)
{
    return QStringLiteral("%1:%2:%3")
        .arg(hours, 2, 10, QChar(u'0'))
        .arg(minutes, 2, 10, QChar(u'0'))
        .arg(seconds, 2, 10, QChar(u'0'));
}

QString TimestampText(int year, int month, int day, int hours, int minutes, int seconds)
{
    return DateText(year, month, day) + u'T' + TimeText(hours, minutes, seconds);
}

} // namespace DataServer
