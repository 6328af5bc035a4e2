#pragma once

#include "Platform/Report/Report.Pages.h"

// Prepared pages to an ODF text document: texts, band tables and pictures in reading order, a
// page break per page. Positions on the page are not kept.
namespace Report {

// Rtl::EInOutError when the file cannot be written.
void ExportToOdt(const TPreparedReport &AReport, const QString &AFileName);

} // namespace Report
