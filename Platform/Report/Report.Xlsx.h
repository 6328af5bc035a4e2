#pragma once

#include "Platform/Report/Report.Pages.h"

// Prepared pages to an XLSX workbook: one worksheet holding the pages' grid of texts
// (Report.Grid) without the page headers and footers, so each label stands in the cell before its
// value; numbers and dates stay numbers with their display format.
namespace Report {

// Rtl::EInOutError when the file cannot be written.
void ExportToXlsx(const TPreparedReport &AReport, const QString &AFileName);

// The spreadsheet number format of a display format: "%2.2n" is "#,##0.00".
QString SpreadsheetNumberFormat(const QString &ADisplayFormat, bool AIsDate);

} // namespace Report
