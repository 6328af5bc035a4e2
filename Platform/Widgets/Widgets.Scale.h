#pragma once

// Pixel sizes of the controls are written for 96 dots per inch and scaled by a factor. Sizes here
// are Qt's device-independent pixels, so the factor is 1; it stays a setting so that the rounding
// of scaled sizes can be checked at other factors.
namespace Widgets {

// The process-wide factor, 1.0 unless set.
double ScaleFactor();
// Returns the previous factor.
double SetScaleFactor(double factor);

// value × factor: ScaleInt rounds halves to the even neighbour (7.5 -> 8, 4.5 -> 4).
int ScaleInt(int value, double factor = ScaleFactor());
double ScaleValue(double value, double factor = ScaleFactor());

// The screen density the factor stands for: 96 × factor, rounded (1.25 -> 120).
int PixelsPerInch();

// value × numerator / denominator in 64 bits, rounded half away from zero (4.5 -> 5, -4.5 -> -5);
// -1 for a denominator of 0, as the platform's routine answers.
int MulDiv(int value, int numerator, int denominator);

} // namespace Widgets
