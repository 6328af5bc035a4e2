#include "Platform/Rtl/Rtl.InvariantFloat.h"

#include "Platform/Rtl/Rtl.FloatFormat.h"

namespace Rtl {

QString FloatToInvariantStr(double value)
{
    // Made once: the batch writer formats thousands of cells in a row.
    static const TFormatSettings settings = TFormatSettings::Invariant();
    return FloatToStr(value, settings);
}

} // namespace Rtl
