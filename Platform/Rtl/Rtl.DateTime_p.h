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

} // namespace Rtl::Detail
