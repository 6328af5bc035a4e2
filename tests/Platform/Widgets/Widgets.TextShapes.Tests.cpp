/*
 * Checks that drawing text through TTextShapes gives the same pixels and widths as Qt's own
 * drawText and horizontalAdvance. Each reference and each tested image is painted through one
 * helper with the same canvas, font and direction, so a difference can only come from the drawing
 * call. The object is kept across repeated draws, because reused shapes have to match as exactly
 * as the first drawing.
 */
#include "Platform/Widgets/Widgets.TextShapes.h"

#include <QApplication>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace Widgets;

struct TShapeCase {
    const char *Name;
    QString Text;
    std::function<void(QFont &)> Style;
    Qt::LayoutDirection Direction = Qt::LeftToRight;
};

QImage Painted(const QFont &AFont, Qt::LayoutDirection ADirection, const std::function<void(QPainter &)> &ADraw)
{
    // The white fill is needed because a new QImage has undefined pixels, which would make equal
    // drawings compare as different.
    QImage image(320, 32, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setFont(AFont);
    painter.setPen(Qt::black);
    painter.setLayoutDirection(ADirection);
    ADraw(painter);
    return image;
}

// Every drawing of a text, the first (drawn directly) and the later ones (from kept shapes), gives
// drawText's pixels, and every width is horizontalAdvance's, at whole and odd positions.
TEST(WidgetsTextShapes, DrawAndWidth_MatchDrawTextAndHorizontalAdvance)
{
    // The cases cover what a simple glyph by glyph drawing could get wrong: kerning and ligatures,
    // blanks at the edges, font decorations, right-to-left text, and a tab.
    const std::vector<TShapeCase> cases = {
        {"Latin", QStringLiteral("cell ab 12 3"), [](QFont &) {}},
        {"KerningPairs", QStringLiteral("AV To WAY fi ffl"), [](QFont &) {}},
        {"Cyrillic", QStringLiteral("Ёжик в тумане, 1 234,50"), [](QFont &) {}},
        {"EdgeBlanks", QStringLiteral("  lead trail  "), [](QFont &) {}},
        {"Bold", QStringLiteral("Заказ №17"), [](QFont &AFont) { AFont.setBold(true); }},
        {"Italic", QStringLiteral("Заказ №17"), [](QFont &AFont) { AFont.setItalic(true); }},
        {"StrikeOut", QStringLiteral("удалён"), [](QFont &AFont) { AFont.setStrikeOut(true); }},
        {"Underline", QStringLiteral("новый"), [](QFont &AFont) { AFont.setUnderline(true); }},
        {"Hebrew", QStringLiteral("abc שלום"), [](QFont &) {}},
        {"Tab", QStringLiteral("a\tb"), [](QFont &) {}},
        {"RightToLeftPainter", QStringLiteral("abc, def"), [](QFont &) {}, Qt::RightToLeft},
    };
    // One object serves all cases on purpose: the same text comes in bold and then in italic, so
    // shapes kept for one font must not be used for the other.
    TTextShapes shapes;
    for (const TShapeCase &c : cases) {
        SCOPED_TRACE(c.Name);
        QFont font = QApplication::font();
        font.setPixelSize(13);
        c.Style(font);
        // At the second point the text has already been drawn at the first, so kept shapes must
        // not carry their old position along.
        for (const QPoint at : {QPoint(4, 20), QPoint(7, 21)}) {
            const QImage expected = Painted(font, c.Direction, [&](QPainter &APainter) { APainter.drawText(at, c.Text); });
            for (int turn = 0; turn < 3; ++turn) {
                int width = -1;
                const QImage drawn = Painted(font, c.Direction, [&](QPainter &APainter) {
                    // Width is asked right after Draw on the same painter, so both work with the
                    // same font and the same kept state.
                    shapes.Draw(APainter, at, c.Text);
                    width = shapes.Width(APainter, c.Text);
                });
                EXPECT_TRUE(drawn == expected) << "turn " << turn;
                EXPECT_EQ(width, QFontMetrics(font).horizontalAdvance(c.Text));
            }
        }
    }
}

// A font's texts are dropped past the limit and gathered anew; what is drawn stays the same.
TEST(WidgetsTextShapes, Draw_PastTheTextLimit_StillDrawsTheText)
{
    TTextShapes shapes;
    QFont font = QApplication::font();
    font.setPixelSize(13);
    const QString text = QStringLiteral("Итого 42");
    const QImage expected = Painted(font, Qt::LeftToRight, [&](QPainter &APainter) { APainter.drawText(QPoint(3, 20), text); });
    const QImage drawn = Painted(font, Qt::LeftToRight, [&](QPainter &APainter) {
        const auto drawAfresh = [&] {
            // Clearing first stops the smoothed glyph edges of repeated drawings from piling up.
            // It also means that the final image shows the last drawing alone.
            APainter.fillRect(APainter.viewport(), Qt::white);
            shapes.Draw(APainter, QPoint(3, 20), text);
        };
        drawAfresh();
        drawAfresh();
        // The loop runs from 0 to kMaxTexts inclusive, so it measures kMaxTexts + 1 different
        // texts. That passes the limit whatever its value, and with the painter's font, the one
        // the drawn text uses.
        for (qsizetype i = 0; i <= TTextShapes::kMaxTexts; ++i)
            shapes.Width(APainter, QString::number(i));
        // Drawn twice again, so that the text is met both as a new one after the drop and as one
        // seen before.
        drawAfresh();
        drawAfresh();
    });
    EXPECT_TRUE(drawn == expected);
}

} // namespace
