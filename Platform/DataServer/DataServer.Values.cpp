#include "Platform/DataServer/DataServer.Values.h"

#include <charconv>
#include <cmath>

namespace DataServer {

namespace {

template <typename T>
QByteArray ShortestText(T value)
{
    if (!std::isfinite(value))
        return {};
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    QByteArray text(buffer, result.ptr - buffer);
    if (text.contains('.'))
        return text;
    const qsizetype exponent = text.indexOf('e');
    text.insert(exponent < 0 ? text.size() : exponent, ".0");
    return text;
}

} // namespace

QByteArray ScaledIntegerText(std::int64_t value, int scale)
{
    if (scale >= 0) {
        QByteArray text = QByteArray::number(static_cast<qlonglong>(value));
        return scale == 0 ? text : text + QByteArray(scale, '0');
    }
    const bool negative = value < 0;
    // The magnitude of INT64_MIN does not fit int64, so it is taken unsigned.
    const std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(value)
                                             : static_cast<std::uint64_t>(value);
    QByteArray digits = QByteArray::number(static_cast<qulonglong>(magnitude));
    const int decimals = -scale;
    if (digits.size() <= decimals)
        digits.prepend(QByteArray(decimals - digits.size() + 1, '0'));
    digits.insert(digits.size() - decimals, '.');
    return negative ? '-' + digits : digits;
}

QByteArray DoubleText(double value)
{
    return ShortestText(value);
}

QByteArray FloatText(float value)
{
    return ShortestText(value);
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
