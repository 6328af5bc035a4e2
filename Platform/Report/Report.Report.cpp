/*
 * Takes a report from loading a template and setting variables to laying the pages out and showing
 * or printing them. Loading copies the template's variables into the report, so later changes
 * leave the template alone. PrepareReport fills FPrepared, and the preview and Print both read
 * from there, so it must succeed first; ShowReport calls it itself, Print does not.
 */
#include "Platform/Report/Report.Report.h"

#include "Platform/Report/Report.Layout_p.h"
#include "Platform/Report/Report.Painter.h"
#include "Platform/Report/Report.Preview.h"

#include <QLoggingCategory>
#include <QPainter>
#include <QPrinter>

namespace Report {

TReport::TReport() = default;
// The window points at this report and its pages, so it must go first. FPreview is null once the
// window has been destroyed, and deleting null does nothing.
TReport::~TReport()
{
    delete FPreview.data();
}

void TReport::LoadFromFile(const QString &AFileName)
{
    // Emptied before loading, so that a load that throws leaves no template, variables or pages of
    // the previous one.
    FTemplate.reset();
    FVariables.clear();
    FPrepared = {};
    FTemplate = TReportTemplate::LoadFromFile(AFileName);
    FVariables = FTemplate->Variables;
    if (Name.isEmpty())
        Name = FTemplate->Name;
}

void TReport::LoadFromXml(const QByteArray &AXml, const QString &ASourceName)
{
    FTemplate.reset();
    FVariables.clear();
    FPrepared = {};
    FTemplate = TReportTemplate::LoadFromXml(AXml, ASourceName);
    FVariables = FTemplate->Variables;
    if (Name.isEmpty())
        Name = FTemplate->Name;
}

TReportObject *TReport::FindObject(const QString &AName) const
{
    return FTemplate ? FTemplate->FindObject(AName) : nullptr;
}

void TReport::SetVariable(const QString &AName, const QString &AValue)
{
    for (auto &v : FVariables) {
        if (v.Name.compare(AName, Qt::CaseInsensitive) == 0) {
            v.Value = AValue;
            return;
        }
    }
    FVariables.push_back({AName, AValue});
}

QString TReport::Variable(const QString &AName) const
{
    for (const auto &v : FVariables)
        if (v.Name.compare(AName, Qt::CaseInsensitive) == 0)
            return v.Value;
    return QString();
}

bool TReport::HasVariable(const QString &AName) const
{
    return std::any_of(FVariables.begin(), FVariables.end(),
                       [&](const TVariableDef &v) { return v.Name.compare(AName, Qt::CaseInsensitive) == 0; });
}

bool TReport::PrepareReport()
{
    FPrepared = {};
    FLastError.clear();
    if (!FTemplate) {
        FLastError = QStringLiteral("The report has no template");
        return false;
    }
    try {
        // The first run does not know the page count and gets 0. When TLayout::NeedsTotalPages
        // says so, a second run gets the count of the first, say 7, and its pages replace the
        // first ones.
        TPreparedReport pages = TLayout(*this, 0).Run();
        if (TLayout::NeedsTotalPages(*this))
            pages = TLayout(*this, int(pages.Pages.size())).Run();
        FPrepared = std::move(pages);
        return true;
    } catch (const Rtl::Exception &e) {
        FLastError = e.Message();
        return false;
    }
}

TPreviewWindow *TReport::PreviewWindow() const
{
    return FPreview.data();
}

bool TReport::ShowReport()
{
    if (!PrepareReport()) {
        qWarning("report %s: %s", qPrintable(Name), qPrintable(FLastError));
        return false;
    }
    // One preview per report: the old window goes before the new one opens.
    delete FPreview.data();
    FPreview = new TPreviewWindow(this);
    FPreview->setAttribute(Qt::WA_DeleteOnClose);
    FPreview->setWindowTitle(QStringLiteral("Предварительный просмотр: %1").arg(Name));
    FPreview->show();
    return true;
}

bool TReport::Print(QPrinter &APrinter)
{
    if (FPrepared.Pages.empty())
        return false;
    auto layoutOf = [](const TPreparedPage &APage) {
        const bool landscape = APage.Width > APage.Height;
        // QPageLayout turns the size itself, so it wants the upright one: 297 by 210 becomes 210
        // by 297 plus Landscape.
        const QSizeF portrait(std::min(APage.Width, APage.Height), std::max(APage.Width, APage.Height));
        return QPageLayout(QPageSize(portrait, QPageSize::Millimeter), landscape ? QPageLayout::Landscape : QPageLayout::Portrait,
                           QMarginsF(0, 0, 0, 0));
    };
    APrinter.setFullPage(true);
    APrinter.setPageLayout(layoutOf(FPrepared.Pages.front()));
    QPainter painter;
    if (!painter.begin(&APrinter))
        return false;
    const double pxPerMm = APrinter.resolution() / 25.4;
    for (size_t i = 0; i < FPrepared.Pages.size(); ++i) {
        if (i > 0) {
            // The layout takes effect with the page that newPage starts, so it comes first.
            APrinter.setPageLayout(layoutOf(FPrepared.Pages[i]));
            APrinter.newPage();
        }
        DrawPage(painter, FPrepared.Pages[i], pxPerMm);
    }
    painter.end();
    // A file is no printer to remember.
    if (APrinter.outputFormat() == QPrinter::NativeFormat)
        PrinterName = APrinter.printerName();
    if (OnAfterPrint)
        OnAfterPrint();
    return true;
}

} // namespace Report
