#pragma once

#include "Platform/Report/Report.Pages.h"

#include <QFont>

class QPaintDevice;
class QPainter;

// Draws prepared pages; the preview, the printer and PDF all go through here.
namespace Report {

// Families the forms name map to metric-compatible open fonts; unknown ones to Liberation Sans.
QString MapFontFamily(const QString &AFamily);
// The font a TFontSpec describes, on a device drawn at APxPerMm pixels per millimetre.
QFont DeviceFont(const TFontSpec &ASpec, double APxPerMm, const QPaintDevice *ADevice);
int TextFlags(THorzAlign AHAlign, TVertAlign AVAlign, bool AWordWrap);
// The height in millimetres that a text needs at a width in millimetres.
double MeasureTextHeight(const QString &AText, const TFontSpec &AFont, double AWidthMm, bool AWordWrap);

// The page's top left corner is the painter's origin.
void DrawPage(QPainter &APainter, const TPreparedPage &APage, double APxPerMm);

} // namespace Report
