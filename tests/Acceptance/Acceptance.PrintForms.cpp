/*
 * Drives the print forms window through clicks and keys and reads back what it shows, exports or
 * prints. Windows and dialogs are looked up anew at each step, and a hidden one counts as missing.
 * The preview is read in two ways: by exporting its prepared pages to PDF, or by matching the page
 * images it paints to pages drawn again. Exported files go through command-line tools whose output
 * is parsed here, so those readers need pdftotext, unzip or LibreOffice installed.
 */
#include "Acceptance.PrintForms.h"

#include "Acceptance.Orders.h"
#include "Acceptance.Painted.h"
#include "Acceptance.User.h"

#include "tests/support/ChildProcess.h"

#include "Velmora_2/Sections/uBlanks.h"

#include "Platform/Report/Report.Painter.h"
#include "Platform/Report/Report.Pdf.h"
#include "Platform/Report/Report.Preview.h"
#include "Platform/TreeGrid/TreeGrid.h"

#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QPainter>
#include <QPrintDialog>
#include <QRectF>
#include <QRegion>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>
#include <QDir>
#include <QRegularExpression>
#include <QTest>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

namespace Acceptance {

TfrmBLANKS *PrintFormsWindow()
{
    // A form that exists but is hidden gives null as well, so WaitForBillPrintForm goes on waiting
    // until it can be seen.
    auto *window = dynamic_cast<TfrmBLANKS *>(TUser::Widget(QStringLiteral("frmBLANKS")));
    return window && window->isVisible() ? window : nullptr;
}

void OpenFirstBillsPrintForm(TUser &AUser)
{
    AUser.ClickOn(QStringLiteral("the first bill"), [] {
        TkvtVTAdapter *grid = TUser::Grid(QStringLiteral("vtaBK_DOCS_1_SCH"));
        return TUser::AtRow(grid, grid ? grid->Tree()->GetFirstVisible() : nullptr);
    });
    AUser.ClickElement(QStringLiteral("paDOCS_TOP"), QStringLiteral("Бланк документа"));
    WaitForBillPrintForm(AUser);
}

void OpenOrderBillPrintForm(TUser &AUser)
{
    AUser.ClickElement(QStringLiteral("paTOP_MENU"), QStringLiteral("Счет"));
    WaitForBillPrintForm(AUser);
}

void WaitForBillPrintForm(TUser &AUser)
{
    // A failed ASSERT leaves only this function: the callers return normally, and a test that must
    // stop has to check for the fatal failure itself.
    ASSERT_TRUE(AUser.WaitFor(QStringLiteral("the bill's print form"), [](QString &ASeen) {
        QWidget *window = PrintFormsWindow();
        ASeen = window ? window->windowTitle() : TUser::ShownWindows().join(QStringLiteral(", "));
        return window && window->windowTitle() == QStringLiteral("Счет");
    }));
    AUser.WaitUntilIdle();
}

// Gives the text of the whole form, not just of the part in view, as one line with single blanks.
// The result is empty when no form is shown and also when the conversion fails; preview.pdf stays
// in AFolder and is written again by the next call.
QString PreviewText(const QString &AFolder)
{
    TfrmBLANKS *window = PrintFormsWindow();
    if (!window || !window->cReport())
        return QString();
    const QString path = AFolder + QStringLiteral("/preview.pdf");
    Report::ExportToPdf(window->cReport()->PreparedPages(), path, {});
    QByteArray output;
    QString errors;
    // The exit code is optional, and one without a value also differs from 0, so a run that gave
    // no code counts as failed.
    if (TestSupport::RunToEnd(QStringLiteral("pdftotext"), {QStringLiteral("-raw"), path, QStringLiteral("-")}, 60000, output,
                              errors) != 0)
        return QString();
    return QString::fromUtf8(output).simplified();
}

namespace {

// Two drawings of one page: the same but where a scaled picture (the payment's code) lands a
// fraction of a pixel apart.
bool SamePicture(const QImage &A, const QImage &B, const Report::TPreparedPage &APage, double APxPerMm)
{
    // Has to come first: the loop below uses one set of coordinates and one pixel layout for both
    // images.
    if (A.size() != B.size() || A.format() != B.format())
        return false;
    QRegion pictures;
    // Picture areas are left out of the comparison, with 2 pixels added on each side. At 4 pixels
    // per mm a picture 20 mm wide starting at 10 mm excludes x from 38 to 121. Pages that differ
    // only inside such areas therefore count as the same.
    for (const Report::TPageItem &item : APage.Items)
        if (item.Kind == Report::TItemKind::ikPicture)
            pictures += QRectF(item.Rect.topLeft() * APxPerMm, item.Rect.size() * APxPerMm).toAlignedRect().adjusted(-2, -2, 2, 2);
    for (int y = 0; y < A.height(); ++y) {
        // Reads four bytes per pixel, so the images have to be in a 32-bit format.
        const auto *a = reinterpret_cast<const QRgb *>(A.constScanLine(y));
        const auto *b = reinterpret_cast<const QRgb *>(B.constScanLine(y));
        for (int x = 0; x < A.width(); ++x)
            if (a[x] != b[x] && !pictures.contains(QPoint(x, y)))
                return false;
    }
    return true;
}

} // namespace

// The preview paints its pages as images, which carry no text. Each visible image is therefore
// matched to a prepared page by drawing the pages again, and the matching page is then drawn on a
// recording device to get its texts. Only Texts is filled in the result, and AProblem is left as
// it was when all goes well.
TPainting PreviewPainting(QString &AProblem)
{
    TPainting result;
    TfrmBLANKS *window = PrintFormsWindow();
    auto *preview = window ? window->findChild<Report::TPreviewWidget *>() : nullptr;
    if (!preview || !window->cReport()) {
        AProblem = QStringLiteral("no preview shown");
        return result;
    }
    const Report::TPreparedReport &pages = window->cReport()->PreparedPages();
    // The zoom is in percent and the scale is that of a 96 dpi screen: 100 gives 96 / 25.4, about
    // 3.78 pixels per mm, and 50 gives half of that. Another scale than the preview's own would
    // make no page match.
    const double pxPerMm = preview->Zoom() / 100.0 * 96.0 / 25.4;
    QWidget *viewport = preview->viewport();
    // Refers to the kept recording; PaintedWith in the loop below adds nothing to that store, so
    // the reference holds.
    const TPainting &shown = PaintedBy(viewport);
    for (const TPaintedImage &image : shown.Images) {
        if (image.Image.isNull() || image.Shown.isEmpty())
            continue;
        const Report::TPreparedPage *drawn = nullptr;
        for (const Report::TPreparedPage &page : pages.Pages) {
            // Size, format, pixel ratio and white ground all follow the painted image, as any
            // difference would show up as differing pixels.
            QImage again(image.Image.size(), image.Image.format());
            again.setDevicePixelRatio(image.Image.devicePixelRatio());
            again.fill(Qt::white);
            {
                QPainter painter(&again);
                Report::DrawPage(painter, page, pxPerMm);
            }
            // Pages are tried in order and the first match is taken, so of pages that look alike
            // the earliest supplies the texts.
            if (SamePicture(again, image.Image, page, pxPerMm)) {
                drawn = &page;
                break;
            }
        }
        if (!drawn) {
            // One unmatched image is reported without giving up the others, so the result can hold
            // texts although AProblem is set.
            AProblem = QStringLiteral("an image the preview paints is no page of the form");
            continue;
        }
        // Shifting to the image's place puts the text boxes in viewport coordinates, which
        // AtPreviewLine needs for its click, and the clip limits Shown to the part of the page in
        // view.
        TPainting page = PaintedWith(viewport->size(), image.Shown.toAlignedRect(), [&](QPainter &APainter) {
            APainter.translate(image.Target.topLeft());
            Report::DrawPage(APainter, *drawn, pxPerMm);
        });
        std::move(page.Texts.begin(), page.Texts.end(), std::back_inserter(result.Texts));
    }
    return result;
}

// Finds the line that begins with ALabel, puts the rest of that line into AValue and returns the
// middle of the label as the place to click. AValue is left untouched when the line isn't found.
TTarget AtPreviewLine(const QString &ALabel, QString &AValue)
{
    QString problem;
    const TPainting painting = PreviewPainting(problem);
    TfrmBLANKS *window = PrintFormsWindow();
    auto *preview = window ? window->findChild<Report::TPreviewWidget *>() : nullptr;
    if (!preview)
        return {nullptr, {}, problem};
    // The line whose text holds the label, the label wholly shown.
    for (const TPaintedText &text : painting.Texts) {
        // One pixel of slack lets a text pass whose edge is trimmed by a fraction.
        const bool whole = text.Shown.width() >= text.Box.width() - 1 && text.Shown.height() >= text.Box.height() - 1;
        // A label may be drawn in several pieces, so a text that is only its beginning is enough
        // here: for the label "Total due" the piece "Total" passes, and the joined line is checked
        // against the full label next.
        if (!whole || text.Text.trimmed().isEmpty() || !ALabel.startsWith(text.Text.trimmed()))
            continue;
        // Starts at the label's left edge and reaches far past the right side of the page, so
        // columns to the left stay out and everything after the label is taken.
        const QString line = TextsIn(painting, QRectF(text.Box.left(), text.Box.top(), 1e6, text.Box.height())).simplified();
        if (!line.startsWith(ALabel))
            continue;
        AValue = line.mid(ALabel.size()).trimmed();
        return TUser::AtWidget(preview->viewport(), text.Box.center().toPoint());
    }
    // Further down the bill, as a person reads it.
    TTarget down{nullptr, {}, QStringLiteral("\"%1\" not shown on the preview%2").arg(ALabel, problem.isEmpty() ? QString() : QStringLiteral(": ") + problem)};
    down.ScrollArea = preview;
    down.ScrollY = 1;
    return down;
}

// SaveThroughDialog waits on this twice: for a dialog to appear and, at the end, for null once
// none is visible.
QFileDialog *SaveDialog()
{
    for (QWidget *window : QApplication::topLevelWidgets())
        if (auto *dialog = qobject_cast<QFileDialog *>(window); dialog && dialog->isVisible())
            return dialog;
    return nullptr;
}

void SaveThroughDialog(TUser &AUser, const QString &AFile, const QString &AWhat)
{
    ASSERT_TRUE(AUser.WaitFor(AWhat, [](QString &) { return SaveDialog() != nullptr; }));
    // Qt's dialog speaks the user's language: no button reads in English.
    const QStringList english = AUser.Get<QStringList>([] {
        QStringList found;
        if (QFileDialog *dialog = SaveDialog())
            for (const QAbstractButton *button : dialog->findChildren<QAbstractButton *>())
                if (button->isVisible() && button->text().contains(QRegularExpression(QStringLiteral("[A-Za-z]"))))
                    found << button->text();
        return found;
    });
    // An EXPECT, so that an English button is reported and the file is still saved.
    EXPECT_TRUE(english.isEmpty()) << qPrintable(english.join(QStringLiteral(", ")));
    AUser.ClickOn(QStringLiteral("the file name"), [] {
        QFileDialog *dialog = SaveDialog();
        return TUser::AtWidget(dialog ? dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")) : nullptr,
                               QStringLiteral("the file name of a save dialog"));
    });
    // Selects the proposed name, so that the typed path replaces it instead of being inserted into
    // it.
    AUser.Key(Qt::Key_A, Qt::ControlModifier);
    AUser.Type(AFile);
    AUser.Key(Qt::Key_Return);
    // Waits only for the dialog to close. Whether the file has arrived is a separate question,
    // answered by FileWritten.
    ASSERT_TRUE(
        AUser.WaitFor(QStringLiteral("the save dialog closed"), [](QString &) { return SaveDialog() == nullptr; }));
}

// Returns the id of the order that got the focus, or 0 when none of them appears in the journal or
// the focus doesn't arrive.
qint64 FocusJournalOrderOf(TUser &AUser, const QList<qint64> &AOrders)
{
    if (!AUser.WaitFor(QStringLiteral("one of the orders in the journal"), [&](QString &ASeen) {
            ASeen = QStringLiteral("%1 rows").arg(JournalOrders().size());
            return FirstJournalOrderOf(AOrders) > 0;
        }))
        return 0;
    // The id is fixed from here on, so the click and the focus check mean the same order even if
    // another one moves to the top of the journal meanwhile.
    const qint64 order = AUser.Get<qint64>([&] { return FirstJournalOrderOf(AOrders); });
    AUser.ClickOn(QStringLiteral("the order %1").arg(order), [order] {
        TkvtVTAdapter *journal = TUser::Grid(kJournal);
        return TUser::AtRow(journal, journal ? RowOfRecord(journal, order) : nullptr);
    });
    if (!AUser.WaitFor(QStringLiteral("the order focused"), [&](QString &ASeen) {
            ASeen = QString::number(FocusedOrderId());
            return FocusedOrderId() == order;
        }))
        return 0;
    return order;
}

// A failed run is recorded as a test failure but doesn't stop the caller, which gets whatever the
// program wrote, possibly nothing.
QString ToolOutput(const QString &AProgram, const QStringList &AArgs)
{
    QByteArray output;
    QString errors;
    const std::optional<int> code = TestSupport::RunToEnd(AProgram, AArgs, 60000, output, errors);
    EXPECT_EQ(code, 0) << qPrintable(AProgram) << ": " << qPrintable(errors) << output.constData();
    return QString::fromUtf8(output);
}

void ExportThroughDialog(TUser &AUser, const QString &AButton, const QString &AFile)
{
    AUser.ClickButton(AButton);
    SaveThroughDialog(AUser, AFile, QStringLiteral("the save dialog of ") + AButton);
}

// An empty result can mean an empty name field as well as no open dialog.
QString ProposedFileName()
{
    QFileDialog *dialog = SaveDialog();
    auto *name = dialog ? dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")) : nullptr;
    return name ? name->text() : QString();
}

QString ProposedFolder()
{
    QFileDialog *dialog = SaveDialog();
    return dialog ? dialog->directory().absolutePath() : QString();
}

// Suited to polling: ASeen describes the state found at each call, and a file that exists with 0
// bytes doesn't count as written yet.
bool FileWritten(const QString &APath, QString &ASeen)
{
    const QFileInfo file(APath);
    ASeen = file.exists() ? QStringLiteral("%1 bytes").arg(file.size()) : QStringLiteral("no file");
    return file.exists() && file.size() > 0;
}

namespace {

int ColumnOfReference(const QString &AReference)
{
    // Letters are digits from 1 to 26, and the first non-letter ends the column. "AA12" gives 1,
    // then 1 * 26 + 1 = 27, and less one the zero-based column 26. Capitals are expected, and a
    // reference without leading letters gives -1.
    int column = 0;
    for (const QChar c : AReference) {
        if (!c.isLetter())
            break;
        column = column * 26 + (c.unicode() - u'A' + 1);
    }
    return column - 1;
}

} // namespace

std::vector<TSheetCell> SheetCells(const QString &AXlsx)
{
    // Read before the sheet, because a cell with a shared text holds only an index into this list.
    QStringList strings;
    QXmlStreamReader shared(ToolOutput(QStringLiteral("unzip"), {QStringLiteral("-p"), AXlsx, QStringLiteral("xl/sharedStrings.xml")}));
    while (!shared.atEnd()) {
        shared.readNext();
        // Each si element adds one entry even if it has no text, which keeps the indexes in step.
        // Formatted text is split over several t elements, and these are joined in the same entry.
        if (shared.isStartElement() && shared.name() == u"si")
            strings << QString();
        else if (shared.isStartElement() && shared.name() == u"t" && !strings.isEmpty())
            strings.last() += shared.readElementText();
    }
    std::vector<TSheetCell> cells;
    QXmlStreamReader sheet(
        ToolOutput(QStringLiteral("unzip"), {QStringLiteral("-p"), AXlsx, QStringLiteral("xl/worksheets/sheet1.xml")}));
    int row = 0;
    while (!sheet.atEnd()) {
        sheet.readNext();
        if (!sheet.isStartElement())
            continue;
        if (sheet.name() == u"row") {
            row = sheet.attributes().value(QStringLiteral("r")).toInt();
        } else if (sheet.name() == u"c") {
            TSheetCell cell;
            cell.Row = row;
            // Rows keep the file's numbers while columns are counted from zero, so the cell B3
            // becomes Row 3, Column 1.
            cell.Column = ColumnOfReference(sheet.attributes().value(QStringLiteral("r")).toString());
            // Hides the reader of the same name: inside this block it tells whether the value is
            // an index into strings.
            const bool shared = sheet.attributes().value(QStringLiteral("t")) == u"s";
            // Consumes everything up to the cell's end tag. The atEnd() test stops the loop when
            // the XML breaks off inside a cell; a cell without a v element is still added, with
            // empty text.
            while (!(sheet.isEndElement() && sheet.name() == u"c") && !sheet.atEnd()) {
                sheet.readNext();
                if (sheet.isStartElement() && sheet.name() == u"v") {
                    const QString value = sheet.readElementText();
                    if (shared) {
                        // An index outside the list gives an empty text.
                        cell.Text = strings.value(value.toInt());
                    } else {
                        cell.IsNumber = true;
                        cell.Number = value.toDouble();
                        cell.Text = value;
                    }
                }
            }
            cells.push_back(cell);
        }
    }
    return cells;
}

QStringList OdtTexts(const QString &AOdt)
{
    QStringList texts;
    QXmlStreamReader xml(ToolOutput(QStringLiteral("unzip"), {QStringLiteral("-p"), AOdt, QStringLiteral("content.xml")}));
    QString paragraph;
    // Paragraphs can nest, for instance through a text box anchored in one. The text is collected
    // until the outermost one ends, so the inner text becomes part of it.
    int depth = 0;
    while (!xml.atEnd()) {
        xml.readNext();
        // name() leaves out the namespace prefix, so text:p and text:h arrive here as p and h.
        const bool block = xml.name() == u"p" || xml.name() == u"h";
        if (xml.isStartElement() && block)
            ++depth;
        else if (xml.isEndElement() && block && --depth == 0) {
            // Paragraphs of nothing but white space are dropped, so positions in the result don't
            // count empty lines.
            if (!paragraph.simplified().isEmpty())
                texts << paragraph.simplified();
            paragraph.clear();
        } else if (xml.isCharacters() && depth > 0)
            paragraph += xml.text();
        else if (xml.isStartElement() && xml.name() == u"s" && depth > 0)
            paragraph += u' ';
    }
    return texts;
}

std::vector<TOdtCell> OdtCells(const QString &AOdt)
{
    std::vector<TOdtCell> cells;
    QXmlStreamReader xml(ToolOutput(QStringLiteral("unzip"), {QStringLiteral("-p"), AOdt, QStringLiteral("content.xml")}));
    int depth = 0;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement() && xml.name() == u"table-cell") {
            ++depth;
            TOdtCell cell;
            // Unlike the element names, the attributes are looked up with their prefix. A cell
            // without a value attribute gets the number 0, so IsNumber has to be checked before
            // Number is used.
            cell.IsNumber = xml.attributes().value(QStringLiteral("office:value-type")) == u"float";
            cell.Number = xml.attributes().value(QStringLiteral("office:value")).toDouble();
            cells.push_back(cell);
        } else if (xml.isEndElement() && xml.name() == u"table-cell") {
            --depth;
            cells.back().Text = cells.back().Text.simplified();
        } else if (xml.isCharacters() && depth > 0) {
            cells.back().Text += xml.text();
        } else if (xml.isStartElement() && xml.name() == u"s" && depth > 0) {
            // An s element stands for blanks and has no characters of its own. One blank is enough
            // whatever its count, since simplified() shrinks runs of blanks when the cell ends.
            cells.back().Text += u' ';
        }
    }
    return cells;
}

QString PdfText(const QString &APdf, int APage)
{
    QStringList args{QStringLiteral("-raw")};
    // Pages count from 1, and the same number as first and last page reads just that one; 0 or
    // less reads the whole document.
    if (APage > 0)
        args << QStringLiteral("-f") << QString::number(APage) << QStringLiteral("-l") << QString::number(APage);
    return ToolOutput(QStringLiteral("pdftotext"), args << APdf << QStringLiteral("-")).simplified();
}

QString BillTotalInPdf(const QString &APdf)
{
    const QString text = PdfText(APdf);
    // The first group takes an amount with its thousands set apart, the second whatever follows
    // without a blank, so a badly formed total stays visible in the result. "12 345,67" fits the
    // first group, while "1234,50" falls whole into the second. Plain blanks suffice in the
    // pattern because PdfText has already replaced no-break spaces.
    static const QRegularExpression total(QStringLiteral("Всего к оплате:\\s*(\\d{1,3}(?: \\d{3})*,\\d{2})?(\\S*)"));
    const QRegularExpressionMatch match = total.match(text);
    if (!match.hasMatch())
        return QStringLiteral("<no total>");
    return match.captured(1) + match.captured(2);
}

QString BillTotalInPdfBytes(const QByteArray &APdf)
{
    // Removes itself and the file on return, after the text has been read.
    QTemporaryDir folder;
    QFile file(folder.filePath(QStringLiteral("bill.pdf")));
    if (!folder.isValid() || !file.open(QIODevice::WriteOnly) || file.write(APdf) != APdf.size())
        return QStringLiteral("<the PDF not written to a file>");
    // Closing writes out the buffered bytes, without which pdftotext could find a short file.
    file.close();
    return BillTotalInPdf(file.fileName());
}

QStringList WordsPastTheRightEdge(const QString &APdf)
{
    const QString boxes = ToolOutput(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), APdf, QStringLiteral("-")});
    QStringList past;
    // Holds the width of the latest page tag, so each word is measured against its own page even
    // when page sizes differ. On a page 595 wide, a word whose xMax is 596 is listed.
    double width = 0;
    static const QRegularExpression page(QStringLiteral("<page width=\"([0-9.]+)\""));
    static const QRegularExpression word(QStringLiteral("<word xMin=\"[0-9.]+\" yMin=\"[0-9.]+\" xMax=\"([0-9.]+)\"[^>]*>([^<]*)</word>"));
    for (const QString &line : boxes.split(u'\n')) {
        if (const auto p = page.match(line); p.hasMatch())
            width = p.captured(1).toDouble();
        else if (const auto w = word.match(line); w.hasMatch() && w.captured(1).toDouble() > width)
            past << w.captured(2);
    }
    return past;
}

QStringList OverlappingWords(const QString &APdf)
{
    struct TWord {
        QRectF Box;
        QString Text;
    };
    static const QRegularExpression word(
        QStringLiteral("<word xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\" xMax=\"([0-9.]+)\" yMax=\"([0-9.]+)\">([^<]*)</word>"));
    QStringList overlapping;
    std::vector<TWord> words;
    int page = 0;
    // Compares each pair of words of one page and then empties the list, so that words at the same
    // place on different pages are never paired.
    const auto check = [&] {
        // Boxes that only touch, as words of one line or of neighbouring cells do, are apart.
        for (size_t i = 0; i < words.size(); ++i)
            for (size_t j = i + 1; j < words.size(); ++j) {
                const QRectF common = words[i].Box.intersected(words[j].Box);
                // The overlap must exceed 1 in both directions: boxes from 0 to 50 and from 49.5
                // to 90 share only 0.5 in width and pass as apart.
                if (common.width() > 1 && common.height() > 1)
                    overlapping << QStringLiteral("%1: %2 / %3").arg(page).arg(words[i].Text, words[j].Text);
            }
        words.clear();
    };
    for (const QString &line : ToolOutput(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), APdf, QStringLiteral("-")}).split(u'\n')) {
        if (line.contains(QStringLiteral("<page "))) {
            // A page tag closes the page before it; at the first one the list is still empty. The
            // number goes up only afterwards, so findings carry the page they belong to.
            check();
            ++page;
        } else if (const auto w = word.match(line); w.hasMatch()) {
            words.push_back({QRectF(QPointF(w.captured(1).toDouble(), w.captured(2).toDouble()),
                                    QPointF(w.captured(3).toDouble(), w.captured(4).toDouble())),
                             w.captured(5)});
        }
    }
    // No page tag follows the last page, so it is checked here.
    check();
    return overlapping;
}

// Empty when the program isn't on the search path, which lets a caller find out before converting.
QString LibreOfficeProgram() { return QStandardPaths::findExecutable(QStringLiteral("libreoffice")); }

// Maps each input file to its PDF. A file without a usable PDF is missing from the map, so a
// caller has to compare the keys with AFiles.
QMap<QString, QString> PrintedByLibreOffice(const QStringList &AFiles, const QString &AFolder)
{
    QMap<QString, QString> printed;
    const QString out = QDir(AFolder).filePath(QStringLiteral("libreoffice"));
    QDir().mkpath(out);
    QByteArray output;
    QString errors;
    // The profile inside AFolder keeps the run apart from the user's settings and from a
    // LibreOffice already open, which could otherwise take over the request.
    const std::optional<int> code = TestSupport::RunToEnd(
        LibreOfficeProgram(),
        QStringList{QStringLiteral("-env:UserInstallation=") + QUrl::fromLocalFile(QDir(AFolder).filePath(QStringLiteral("lo-profile"))).toString(),
                    QStringLiteral("--headless"), QStringLiteral("--norestore"), QStringLiteral("--convert-to"), QStringLiteral("pdf"),
                    QStringLiteral("--outdir"), out} + AFiles,
        180000, output, errors);
    EXPECT_EQ(code, 0) << "libreoffice: " << qPrintable(errors) << output.constData();
    for (const QString &file : AFiles) {
        // Only the last suffix is replaced: "bill.v1.odt" gives "bill.v1.pdf". All PDFs share one
        // folder, so the inputs need distinct base names.
        const QString pdf = QDir(out).filePath(QFileInfo(file).completeBaseName() + QStringLiteral(".pdf"));
        // The size of a missing file is 0 too, so this covers both no PDF and an empty one.
        if (QFileInfo(pdf).size() > 0)
            printed.insert(file, pdf);
    }
    return printed;
}

QPrintDialog *PrintDialog()
{
    for (QWidget *window : QApplication::topLevelWidgets())
        if (auto *dialog = qobject_cast<QPrintDialog *>(window); dialog && dialog->isVisible())
            return dialog;
    return nullptr;
}

QComboBox *PrintDialogPrinters()
{
    QPrintDialog *dialog = PrintDialog();
    // Relies on the object name that Qt's own print dialog gives its printer list; the result is
    // null if no such child is found.
    return dialog ? dialog->findChild<QComboBox *>(QStringLiteral("printers")) : nullptr;
}

void ChooseTheFilePrinter(TUser &AUser)
{
    AUser.ClickOn(QStringLiteral("the printers"), [] { return TUser::AtWidget(PrintDialogPrinters(), QStringLiteral("the printers")); });
    // Chooses by position, not by name: Qt's own dialog on Unix puts printing to a file after the
    // real printers. The click before has to reach the list first, as the keys go to whatever has
    // the focus.
    AUser.Key(Qt::Key_End);
    AUser.Key(Qt::Key_Return);
}

} // namespace Acceptance
