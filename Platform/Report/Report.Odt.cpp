#include "Platform/Report/Report.Odt.h"

#include "Platform/Rtl/Rtl.Exceptions.h"

#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentWriter>
#include <QTextTable>

#include <map>

namespace Report {

namespace {

struct TBandRow {
    std::vector<const TPageItem *> Texts;
    std::vector<const TPageItem *> Pictures;
};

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

} // namespace

void ExportToOdt(const TPreparedReport &AReport, const QString &AFileName)
{
    QTextDocument doc;
    QTextCursor cursor(&doc);
    int pictureNo = 0;
    bool firstBlock = true;
    for (size_t p = 0; p < AReport.Pages.size(); ++p) {
        std::map<int, TBandRow> bands;
        for (const auto &item : AReport.Pages[p].Items) {
            if (item.Kind == TItemKind::ikText && !item.Text.isEmpty())
                bands[item.BandIndex].Texts.push_back(&item);
            else if (item.Kind == TItemKind::ikPicture && !item.Image.isNull())
                bands[item.BandIndex].Pictures.push_back(&item);
        }
        bool pageStart = p > 0;
        QTextTable *table = nullptr;
        for (auto &[index, band] : bands) {
            std::stable_sort(band.Texts.begin(), band.Texts.end(),
                             [](const TPageItem *a, const TPageItem *b) { return a->Rect.left() < b->Rect.left(); });
            QTextBlockFormat block;
            if (pageStart)
                block.setPageBreakPolicy(QTextFormat::PageBreak_AlwaysBefore);
            const int cells = int(band.Texts.size());
            if (cells > 1) {
                // Bands of as many cells as the table before them add rows to it.
                if (table && table->columns() == cells && !pageStart) {
                    table->appendRows(1);
                } else {
                    if (!firstBlock)
                        cursor.insertBlock(block);
                    else
                        cursor.setBlockFormat(block);
                    QTextTableFormat tf;
                    tf.setBorder(0.5);
                    tf.setCellPadding(2);
                    tf.setCellSpacing(0);
                    table = cursor.insertTable(1, cells, tf);
                }
                for (int c = 0; c < cells; ++c) {
                    QTextCursor cell = table->cellAt(table->rows() - 1, c).firstCursorPosition();
                    cell.insertText(band.Texts[size_t(c)]->Text, CharFormat(band.Texts[size_t(c)]->Font));
                }
                cursor.movePosition(QTextCursor::End);
            } else {
                table = nullptr;
                for (const TPageItem *text : band.Texts) {
                    if (firstBlock)
                        cursor.setBlockFormat(block);
                    else
                        cursor.insertBlock(block);
                    cursor.insertText(text->Text, CharFormat(text->Font));
                    block = QTextBlockFormat();
                    firstBlock = false;
                }
            }
            for (const TPageItem *picture : band.Pictures) {
                const QString name = QStringLiteral("picture%1.png").arg(++pictureNo);
                doc.addResource(QTextDocument::ImageResource, QUrl(name), picture->Image);
                QTextImageFormat image;
                image.setName(name);
                image.setWidth(picture->Rect.width() * 72.0 / 25.4);
                image.setHeight(picture->Rect.height() * 72.0 / 25.4);
                cursor.insertBlock();
                cursor.insertImage(image);
                table = nullptr;
            }
            firstBlock = false;
            pageStart = false;
        }
    }
    QTextDocumentWriter writer(AFileName, "odf");
    if (!writer.write(&doc))
        throw Rtl::EInOutError(QStringLiteral("Cannot write the file %1").arg(AFileName));
}

} // namespace Report
