#pragma once

#include "Platform/Rtl/Rtl.DateTime.h"

// The day and millisecond split that decoding, formatting and DayOfWeek share.
namespace Rtl::Detail {

struct TTimeStamp {
    qint64 Date; // days since 1899-12-30, truncated toward zero
    int Time; // milliseconds since midnight, always counted forward
};

// Rounds to the millisecond (EInvalidOp for NaN, infinities and absurd magnitudes).
TTimeStamp ToTimeStamp(TDateTime value);
// The value for a day and a time of day in [0, 1), honouring the sign rule of negative days.
TDateTime Compose(qint64 days, double timeOfDay);
// The local time of an instant (milliseconds since 1970-01-01 UTC). The zone's offset is looked up
// once per minute of UTC on each thread: zones change their offset only on whole minutes.
TDateTime LocalFromUtcMs(qint64 utcMs);

} // namespace Rtl::Detail
