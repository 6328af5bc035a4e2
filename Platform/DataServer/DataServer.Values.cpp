#include "Platform/DataServer/DataServer.Values.h"

#include <charconv>
#include <cmath>
#include <string_view>

namespace DataServer {

namespace {

template <typename T>
bool AppendShortestText(QByteArray &out, T value)
{
    if (!std::isfinite(value))
        return false;
    char buffer[64];
    const qsizetype length = std::to_chars(buffer, buffer + sizeof buffer, value).ptr - buffer;
    const std::string_view text(buffer, size_t(length));
    if (text.find('.') != std::string_view::npos) {
        out.append(buffer, length);
        return true;
    }
    const size_t exponent = text.find('e');
    const qsizetype head = exponent == std::string_view::npos ? length : qsizetype(exponent);
    out.append(buffer, head);
    out.append(".0", 2);
    out.append(buffer + head, length - head);
    return true;
}

} // namespace

void AppendScaledIntegerText(QByteArray &out, std::int64_t value, int scale)
{
    const bool negative = value < 0;
    // The magnitude of INT64_MIN does not fit int64, so it is taken unsigned.
    const std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(value)
                                             : static_cast<std::uint64_t>(value);
    char digits[24];
    const qsizetype count = std::to_chars(digits, digits + sizeof digits, magnitude).ptr - digits;
    if (negative)
        out += '-';
    if (scale >= 0) {
        out.append(digits, count);
        if (scale > 0)
            out.append(qsizetype(scale), '0');
        return;
    }
    const qsizetype decimals = -scale;
    if (count <= decimals) {
        out.append("0.", 2);
        out.append(decimals - count, '0');
        out.append(digits, count);
        return;
    }
    out.append(digits, count - decimals);
    out += '.';
    out.append(digits + count - decimals, decimals);
}

QByteArray ScaledIntegerText(std::int64_t value, int scale)
{
    QByteArray text;
    AppendScaledIntegerText(text, value, scale);
    return text;
}

bool AppendDoubleText(QByteArray &out, double value)
{
    return AppendShortestText(out, value);
}

bool AppendFloatText(QByteArray &out, float value)
{
    return AppendShortestText(out, value);
}

QByteArray DoubleText(double value)
{
    QByteArray text;
    AppendDoubleText(text, value);
    return text;
}

QByteArray FloatText(float value)
{
    QByteArray text;
    AppendFloatText(text, value);
    return text;
}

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
