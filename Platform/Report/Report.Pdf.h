#pragma once

#include "Platform/Report/Report.Pages.h"

#include <QDateTime>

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
    // When the document was made; invalid: now.
    QDateTime Created;
};

// Rtl::EInOutError when the file cannot be written.
void ExportToPdf(const TPreparedReport &AReport, QIODevice *ADevice, const TPdfOptions &AOptions);
void ExportToPdf(const TPreparedReport &AReport, const QString &AFileName, const TPdfOptions &AOptions);

} // namespace Report
