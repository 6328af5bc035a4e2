#pragma once

// What the scenarios of the print forms share: the print forms window on screen and the text its
// preview shows.

#include <QString>

class TfrmBLANKS;

namespace Acceptance {

// The print forms window when it is on screen, else nullptr (on the main thread).
TfrmBLANKS *PrintFormsWindow();

// What the window's preview shows, as the text of its pages written to a PDF in AFolder and read
// back with pdftotext; blanks squeezed. Empty without the window.
QString PreviewText(const QString &AFolder);

} // namespace Acceptance
