/*
 * Turns the text grid of a report into a QTextDocument, lets Qt write that as ODF into memory, and
 * then edits the written package before it reaches the disk. While the rows are walked, each table
 * cell also leaves an entry in cellNumbers. WithCellNumbers later matches those entries to the
 * cell tags of content.xml purely by order, so the two sequences must stay in step.
 */
#include "Platform/Report/Report.Odt.h"

#include "Platform/Report/Report.Grid.h"
#include "Platform/Report/Report.Zip_p.h"

#include "Platform/Rtl/Rtl.Exceptions.h"

#include <QBuffer>
#include <QSaveFile>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentWriter>
#include <QTextTable>

#include <optional>
#include <vector>

namespace Report {

namespace {

// The family goes in under the report's own name, not mapped by MapFontFamily as the painter does,
// and the size stays in points.
QTextCharFormat CharFormat(const TFontSpec &AFont)
{
    QTextCharFormat f;
    f.setFontFamilies({AFont.Family});
    f.setFontPointSize(AFont.Size);
    f.setFontWeight(AFont.Bold ? QFont::Bold : QFont::Normal);
    f.setFontItalic(AFont.Italic);
    f.setFontUnderline(AFont.Underline);
    f.setForeground(AFont.Color);
    return f;
}

// The table cells of the written content that hold numbers, in the order the cells stand in the
// file, get the number as their value: a reader takes them for numbers, not text. The writer puts
// the cells in the order they were filled; a content with another count is left as it is.
QByteArray WithCellNumbers(const QByteArray &AContent, const std::vector<std::optional<double>> &ANumbers)
{
    static const QByteArray cellTag = QByteArrayLiteral("<table:table-cell");
    QByteArray out;
    out.reserve(AContent.size() + qsizetype(ANumbers.size()) * 48);
    qsizetype from = 0;
    size_t cell = 0;
    for (qsizetype at = AContent.indexOf(cellTag); at >= 0; at = AContent.indexOf(cellTag, at + 1)) {
        const qsizetype close = AContent.indexOf('>', at);
        // More cells than entries means the order can't be relied on: the untouched input is
        // returned and the partly built copy dropped.
        if (close < 0 || cell >= ANumbers.size())
            return AContent;
        // An empty cell may be written as one self-closing tag; the attributes then have to go
        // before its slash, not between the slash and the bracket.
        const qsizetype tagEnd = AContent[close - 1] == '/' ? close - 1 : close;
        out += AContent.mid(from, tagEnd - from);
        // QByteArray::number ignores the locale, so the decimal sign is a point as XML needs:
        // 1234.5 gives office:value="1234.5". Cells without a number stay text.
        if (const std::optional<double> &number = ANumbers[cell])
            out += " office:value-type=\"float\" office:value=\"" + QByteArray::number(*number, 'g', 15) + '"';
        // The end of this tag is not copied yet; it comes with the next piece or with the rest
        // after the loop.
        from = tagEnd;
        ++cell;
    }
    if (cell != ANumbers.size())
        return AContent;
    out += AContent.mid(from);
    return out;
}

} // namespace

void ExportToOdt(const TPreparedReport &AReport, const QString &AFileName)
{
    QTextDocument doc;
    QTextCursor cursor(&doc);
    int pictureNo = 0;
    bool firstBlock = true;
    bool pageBreak = false;
    // A block of its own for what follows; the first one of a page starts the page.
    const auto newBlock = [&] {
        QTextBlockFormat block;
        if (pageBreak)
            block.setPageBreakPolicy(QTextFormat::PageBreak_AlwaysBefore);
        // A new QTextDocument already has one empty block. It is formatted instead of adding
        // another, which would leave an empty paragraph at the top.
        if (firstBlock)
            cursor.setBlockFormat(block);
        else
            cursor.insertBlock(block);
        firstBlock = false;
        pageBreak = false;
    };
    int page = 0;
    QTextTable *table = nullptr;
    std::vector<std::optional<double>> cellNumbers;
    for (const TGridRow &line : LayOutTextGrid(AReport).Rows) {
        if (line.Page != page) {
            page = line.Page;
            pageBreak = true;
            // Forgetting the table makes the next line go through newBlock, which is where the
            // pending page break is applied.
            table = nullptr;
        }
        const int cells = int(line.Cells.size());
        if (cells > 1) {
            // Lines of as many cells as the table before them add rows to it.
            if (table && table->columns() == cells) {
                table->appendRows(1);
            } else {
                newBlock();
                QTextTableFormat tf;
                tf.setBorder(0.5);
                tf.setCellPadding(2);
                tf.setCellSpacing(0);
                table = cursor.insertTable(1, cells, tf);
            }
            for (int c = 0; c < cells; ++c) {
                const TPageItem *text = line.Cells[size_t(c)].Item;
                QTextCursor cell = table->cellAt(table->rows() - 1, c).firstCursorPosition();
                cell.insertText(text->Text, CharFormat(text->Font));
                // Text cells push an empty entry too, so that an index here equals the cell's
                // place in the file.
                cellNumbers.push_back(HoldsNumber(*text) ? std::optional<double>(text->Value.ToDouble()) : std::nullopt);
            }
            // insertTable leaves the cursor in the first cell; without this move the next block
            // would land inside the table.
            cursor.movePosition(QTextCursor::End);
        } else if (cells == 1) {
            table = nullptr;
            newBlock();
            const TPageItem *text = line.Cells.front().Item;
            cursor.insertText(text->Text, CharFormat(text->Font));
        }
        for (const TGridCell &cell : line.Pictures) {
            const TPageItem *picture = cell.Item;
            // The counter keeps names unique within the document; the image format finds the
            // picture by this same name.
            const QString name = QStringLiteral("picture%1.png").arg(++pictureNo);
            doc.addResource(QTextDocument::ImageResource, QUrl(name), picture->Image);
            QTextImageFormat image;
            image.setName(name);
            image.setWidth(picture->Rect.width() * 72.0 / 25.4);
            image.setHeight(picture->Rect.height() * 72.0 / 25.4);
            newBlock();
            cursor.insertImage(image);
            table = nullptr;
        }
    }
    // Written to memory first, because the cell values can be added only once Qt has produced
    // content.xml.
    QBuffer written;
    written.open(QIODevice::WriteOnly);
    QTextDocumentWriter writer(&written, "odf");
    if (!writer.write(&doc))
        throw Rtl::EInOutError(QStringLiteral("Cannot write the file %1").arg(AFileName));
    std::vector<Zip::TEntry> entries = Zip::Read(written.data());
    for (Zip::TEntry &entry : entries)
        if (entry.Name == "content.xml")
            Zip::SetContent(entry, WithCellNumbers(Zip::Content(entry), cellNumbers));
    // QSaveFile replaces the target at commit, so a failure in any of these steps leaves an
    // existing file as it was.
    QSaveFile file(AFileName);
    if (!file.open(QIODevice::WriteOnly) || file.write(Zip::Write(entries)) < 0 || !file.commit())
        throw Rtl::EInOutError(QStringLiteral("Cannot write the file %1").arg(AFileName));
}

} // namespace Report
