#pragma once

#include <QString>

// Floats as texts that other programs read back: the general form with 15 significant digits,
// "." as the decimal point and an "E" exponent with no plus sign and no padded digits ("12.5",
// "1E-5", "1.5E20"), whatever the process-wide settings say.
namespace Rtl {

QString FloatToInvariantStr(double value);
// The same text appended, for writers of long texts.
void AppendInvariantFloat(QString &text, double value);

} // namespace Rtl
