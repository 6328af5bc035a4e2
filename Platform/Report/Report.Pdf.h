#pragma once

#include "Platform/Report/Report.Pages.h"

class QIODevice;

// Prepared pages to PDF, fonts embedded.
namespace Report {

struct TPdfOptions {
    QString Title;
    QString Author;
    QString Subject;
    QString Creator;
    // PDF/A-1b: the archive form the documents of a firm are kept in.
    bool PdfA = false;
};

// Rtl::EInOutError when the file cannot be written.
void ExportToPdf(const TPreparedReport &AReport, QIODevice *ADevice, const TPdfOptions &AOptions);
void ExportToPdf(const TPreparedReport &AReport, const QString &AFileName, const TPdfOptions &AOptions);

} // namespace Report
