#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

// How column values are written into reply rows: numbers as JSON number texts with "." whatever
// the locale, dates and times as ISO texts the client's row loader recognises.
namespace DataServer {

// An exact NUMERIC/DECIMAL stored as an integer scaled by 10^scale (scale 0 or negative): always
// the declared number of decimals, "12.50" for 1250 at scale -2, "-0.05" for -5.
QByteArray ScaledIntegerText(std::int64_t value, int scale);
// The same text appended to out, with no text of its own on the way.
void AppendScaledIntegerText(QByteArray &out, std::int64_t value, int scale);

// The shortest text that reads back as the same value, always with a "." so the client keeps it
// a float: "3.0", "0.1", "1.0e+300". Not-a-number and infinities have no JSON form: empty.
QByteArray DoubleText(double value);
QByteArray FloatText(float value);
// The same texts appended to out; false, with nothing appended, where there is no text.
bool AppendDoubleText(QByteArray &out, double value);
bool AppendFloatText(QByteArray &out, float value);

// "yyyy-mm-dd", "hh:nn:ss" and "yyyy-mm-ddThh:nn:ss"; fractions of a second are dropped.
QString DateText(int year, int month, int day);
QString TimeText(int hours, int minutes, int seconds);
QString TimestampText(int year, int month, int day, int hours, int minutes, int seconds);

} // namespace DataServer
