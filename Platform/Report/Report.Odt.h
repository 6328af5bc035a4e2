#pragma once

#include "Platform/Report/Report.Pages.h"

// Prepared pages to an ODF text document: the pages' lines of texts (Report.Grid) in reading
// order, a line of one text as a paragraph, lines of several as table rows (consecutive lines of
// as many cells share a table), pictures after their line, a page break per page. Positions on
// the page are not kept.
namespace Report {

// Rtl::EInOutError when the file cannot be written.
void ExportToOdt(const TPreparedReport &AReport, const QString &AFileName);

} // namespace Report
