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
// The same text written at at, which has room for kMaxScaledIntegerTextBytes plus the scale's
// digits; returns where the text ends.
inline constexpr int kMaxScaledIntegerTextBytes = 24;
char *PutScaledIntegerText(char *at, std::int64_t value, int scale);

// The shortest text that reads back as the same value, always with a "." so the client keeps it
// a float: "3.0", "0.1", "1.0e+300". Not-a-number and infinities have no JSON form: empty.
QByteArray DoubleText(double value);
QByteArray FloatText(float value);
// The same texts written at at, which has room for kMaxFloatTextBytes; returns where the text
// ends, or nullptr, with nothing written, where there is no text.
inline constexpr int kMaxFloatTextBytes = 40;
char *PutDoubleText(char *at, double value);
char *PutFloatText(char *at, float value);

// "yyyy-mm-dd", "hh:nn:ss" and "yyyy-mm-ddThh:nn:ss"; fractions of a second are dropped.
QString DateText(int year, int month, int day);
QString TimeText(int hours, int minutes, int seconds);
QString TimestampText(int year, int month, int day, int hours, int minutes, int seconds);

} // namespace DataServer
