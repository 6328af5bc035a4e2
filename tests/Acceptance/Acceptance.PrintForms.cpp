#include "Acceptance.PrintForms.h"

#include "Acceptance.User.h"

#include "tests/support/ChildProcess.h"

#include "Velmora_2/Sections/uBlanks.h"

#include "Platform/Report/Report.Pdf.h"
#include "Platform/Report/Report.Preview.h"

namespace Acceptance {

TfrmBLANKS *PrintFormsWindow()
{
    auto *window = dynamic_cast<TfrmBLANKS *>(TUser::Widget(QStringLiteral("frmBLANKS")));
    return window && window->isVisible() ? window : nullptr;
}

QString PreviewText(const QString &AFolder)
{
    TfrmBLANKS *window = PrintFormsWindow();
    if (!window || !window->cReport())
        return QString();
    const QString path = AFolder + QStringLiteral("/preview.pdf");
    Report::ExportToPdf(window->cReport()->PreparedPages(), path, {});
    QByteArray output;
    QString errors;
    if (TestSupport::RunToEnd(QStringLiteral("pdftotext"), {QStringLiteral("-raw"), path, QStringLiteral("-")}, 60000, output,
                              errors) != 0)
        return QString();
    return QString::fromUtf8(output).simplified();
}

} // namespace Acceptance
