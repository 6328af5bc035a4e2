#pragma once

#include "Platform/Report/Report.Pages.h"

// Barcodes become filled rectangles (and their digits as text) in the object's box, so they stay
// sharp in PDF and on paper; the exports without drawing get the same bars as one picture.
namespace Report {

// Data a symbology cannot hold leaves the barcode empty and is logged.
void AppendBarcode(const TBarcodeObject &ABarcode, const QString &AData, std::vector<TPageItem> &AItems);

} // namespace Report
