#pragma once

#include "Platform/Report/Report.DataSet.h"
#include "Platform/Report/Report.Pages.h"
#include "Platform/Report/Report.Pdf.h"
#include "Platform/Report/Report.Template.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class QPrinter;

namespace Report {
class TPreviewWindow;
}
#include <memory>

// A report component: a template, the data sets it reads, its variables and functions, the run
// that lays it out into pages, and the printer it goes to.
namespace Report {

class EReportError : public Rtl::Exception {
public:
    using Rtl::Exception::Exception;
};

// A run that would make more pages stops with an error instead.
inline constexpr int kMaxReportPages = 5000;

// A QObject, so whoever holds one learns of its destruction.
class TReport : public QObject {
public:
    TReport();
    ~TReport() override;
    TReport(const TReport &) = delete;
    TReport &operator=(const TReport &) = delete;

    // The component name ("frepORDER_PRINT_FORM"); loading a template sets it when empty.
    QString Name;

    // ETemplateError for a defective template; the report then holds no template at all.
    void LoadFromFile(const QString &AFileName);
    void LoadFromXml(const QByteArray &AXml, const QString &ASourceName);
    const TReportTemplate *Template() const { return FTemplate.get(); }
    TReportObject *FindObject(const QString &AName) const;

    // The data sets known to the report and those a run may read; neither is owned.
    QList<QPointer<TReportDataSet>> DataSets;
    QList<QPointer<TReportDataSet>> EnabledDataSets;

    // Variables the template declares; a value is a report expression unless it holds CR LF.
    // Setting an undeclared name adds it.
    void SetVariable(const QString &AName, const QString &AValue);
    QString Variable(const QString &AName) const;
    bool HasVariable(const QString &AName) const;
    TFunctionRegistry &Functions() { return FFunctions; }

    // Called for every band and object just before it is laid out.
    std::function<void(TReportObject *AObject)> OnBeforePrint;
    // Called after the report went to the printer.
    std::function<void()> OnAfterPrint;
    QString PrinterName;
    // What the PDF export of the preview writes into its files.
    TPdfOptions PdfExport;

    // Lays the report out in two passes (the second knows TotalPages). False with LastError
    // on failure; the prepared pages are then empty.
    bool PrepareReport();
    const TPreparedReport &PreparedPages() const { return FPrepared; }
    const QString &LastError() const { return FLastError; }

    // Prepares the report and shows it in a preview window of its own; false (and nothing shown)
    // when the run fails.
    bool ShowReport();
    // Prints the prepared pages; the printer's name becomes PrinterName and OnAfterPrint runs.
    // False when the printer cannot be opened.
    bool Print(QPrinter &APrinter);
    // The preview window ShowReport opened last, while it is open.
    TPreviewWindow *PreviewWindow() const;

private:
    friend class TLayout;
    std::unique_ptr<TReportTemplate> FTemplate;
    std::vector<TVariableDef> FVariables;
    TFunctionRegistry FFunctions;
    TPreparedReport FPrepared;
    QString FLastError;
    QPointer<TPreviewWindow> FPreview;
};

} // namespace Report
