#pragma once

// What the scenarios of the print forms share: the print forms window on screen and the text its
// preview shows.

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <vector>

class QFileDialog;
class QComboBox;
class QPrintDialog;
class TfrmBLANKS;

namespace Acceptance {

// The print forms window when it is on screen, else nullptr (on the main thread).
TfrmBLANKS *PrintFormsWindow();

// What the window's preview shows, as the text of its pages written to a PDF in AFolder and read
// back with pdftotext; blanks squeezed. Empty without the window.
QString PreviewText(const QString &AFolder);

// What the preview paints of its pages now: each page image it paints is matched, pixel for
// pixel, to the page that draws it, and that page is drawn once more where the preview shows it,
// clipped to what is shown. AProblem says why nothing could be read (on the main thread).
struct TPainting;
TPainting PreviewPainting(QString &AProblem);
// The text the preview shows after ALabel on ALabel's line, in AValue; the preview scrolled down
// with the wheel while ALabel is not shown (a target for TUser::Reach).
struct TTarget;
TTarget AtPreviewLine(const QString &ALabel, QString &AValue);

// The file dialog on screen that asks where to save, else nullptr (on the main thread).
QFileDialog *SaveDialog();
class TUser;
// From the scenario's thread: waits for the save dialog (AWhat names it), checks that none of its
// buttons reads in English, types AFile as the file's name and presses Enter; then waits until the
// dialog closed.
void SaveThroughDialog(TUser &AUser, const QString &AFile, const QString &AWhat);

// From the scenario's thread, in the documents section's bills tab: the first bill clicked, then
// "Бланк документа", and the print forms window waited for with the bill's form ("Счет").
void OpenFirstBillsPrintForm(TUser &AUser);

// From the scenario's thread: the print forms window waited for with the bill's form ("Счет"),
// then the program left to rest.
void WaitForBillPrintForm(TUser &AUser);
// From the scenario's thread, in the orders section: the focused order's "Счет" of the top menu
// (the order has its bill), and the bill's form waited for.
void OpenOrderBillPrintForm(TUser &AUser);

// From the scenario's thread: the first order of AOrders that the orders journal shows, clicked
// and focused; its id, 0 (with a failure) when the journal shows none of them.
qint64 FocusJournalOrderOf(TUser &AUser, const QList<qint64> &AOrders);

// A tool's standard output; a failure to run it or an exit code other than 0 fails the test.
QString ToolOutput(const QString &AProgram, const QStringList &AArgs);

// From the scenario's thread: the export button AButton pressed and AFile typed into the save
// dialog, then Enter.
void ExportThroughDialog(TUser &AUser, const QString &AButton, const QString &AFile);
// The name and folder the save dialog on screen proposes; empty without one (on the main thread).
QString ProposedFileName();
QString ProposedFolder();

// Whether APath exists and holds something; ASeen says what is there.
bool FileWritten(const QString &APath, QString &ASeen);

// A spreadsheet's cells as a user reads them, row by row and left to right: text cells hold their
// text, number cells their number.
struct TSheetCell {
    int Row = 0;
    int Column = 0;
    QString Text;
    bool IsNumber = false;
    double Number = 0;
};
std::vector<TSheetCell> SheetCells(const QString &AXlsx);

// The texts of an ODT's content in document order: one entry per paragraph, table cells included.
QStringList OdtTexts(const QString &AOdt);
// The cells of an ODT's tables in document order: the text, and the number a cell holds as a number.
struct TOdtCell {
    QString Text;
    bool IsNumber = false;
    double Number = 0;
};
std::vector<TOdtCell> OdtCells(const QString &AOdt);

// A PDF's text as pdftotext reads it in reading order (-raw), blanks squeezed; only page APage
// (from 1) when given.
QString PdfText(const QString &APdf, int APage = 0);
// What a bill's PDF asks in all, as it prints it after "Всего к оплате:" ("2 904,00"); what
// follows the label when that is no amount, "<no total>" without the label. From the file or from
// the PDF's bytes (a mailed attachment).
QString BillTotalInPdf(const QString &APdf);
QString BillTotalInPdfBytes(const QByteArray &APdf);
// The words of a PDF whose boxes reach past their page's right edge.
QStringList WordsPastTheRightEdge(const QString &APdf);
// The pairs of words of a PDF's page drawn over each other (a text wider than its cell, notes on top
// of each other), as "page: word / word".
QStringList OverlappingWords(const QString &APdf);

// LibreOffice, as Debian's libreoffice-calc and libreoffice-writer install it; empty without it.
QString LibreOfficeProgram();
// The files opened in LibreOffice and printed to PDF by it (headless, a profile of its own in
// AFolder): the PDF written for each file, by the file; a file it could not open has none. The
// files' names without their extensions differ.
QMap<QString, QString> PrintedByLibreOffice(const QStringList &AFiles, const QString &AFolder);

// The print dialog "Печать" asks with, on screen, else nullptr (on the main thread).
QPrintDialog *PrintDialog();
// The print dialog's list of printers, else nullptr (on the main thread).
QComboBox *PrintDialogPrinters();
// The dialog's file printer, its last printer, chosen from the list as a user picks it.
void ChooseTheFilePrinter(TUser &AUser);

} // namespace Acceptance
