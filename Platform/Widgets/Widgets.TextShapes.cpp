/*
 * Draws and measures short texts from a cache of shaped glyph runs, keyed by font and vertical
 * resolution and then by the text itself. Width and Draw both reach their entry through ShapeOf,
 * which creates and evicts entries, so an entry may hold a width, runs, both or neither. For a
 * text it can cache, Draw uses plain drawText the first time, shapes the text the second time and
 * replays the stored runs from then on.
 */
#include "Platform/Widgets/Widgets.TextShapes.h"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QPaintDevice>
#include <QPainter>
#include <QPoint>
#include <QTextLayout>
#include <QThread>

#include <algorithm>

namespace Widgets {

namespace {

// Texts whose glyph runs draw the very pixels drawText draws: one line of left-to-right scripts
// (Latin, Greek, Cyrillic) without control characters. Decorations are drawn differently from
// runs, so fonts with lines keep drawText.
bool RunsDrawAlike(const QPainter &APainter, const QString &AText)
{
    const QFont &font = APainter.font();
    if (font.underline() || font.strikeOut() || font.overline() || APainter.layoutDirection() != Qt::LeftToRight)
        return false;
    // The range ends below 0x0590, where the right-to-left blocks begin. Surrogates lie above it
    // too, so characters outside the basic plane go to drawText.
    return std::all_of(AText.begin(), AText.end(), [](QChar ACh) {
        const char16_t unit = ACh.unicode();
        return unit >= 0x20 && unit < 0x0590 && !(unit >= 0x7F && unit <= 0x9F) && unit != 0xAD;
    });
}

} // namespace

// The reference points into FFonts and its hash, so it holds only until the next ShapeOf or Clear;
// callers finish with it before asking for another text.
TTextShapes::TShape &TTextShapes::ShapeOf(const QPainter &APainter, const QString &AText)
{
    Q_ASSERT(!QCoreApplication::instance() || QThread::currentThread() == QCoreApplication::instance()->thread());
    const QFont &font = APainter.font();
    const int dpi = APainter.device() ? APainter.device()->logicalDpiY() : 0;
    ++FUses;
    auto it = std::find_if(FFonts.begin(), FFonts.end(),
                           [&](const TFontShapes &AShapes) { return AShapes.Dpi == dpi && AShapes.Font == font; });
    if (it == FFonts.end()) {
        if (FFonts.size() >= kMaxFonts)
            FFonts.erase(std::min_element(FFonts.begin(), FFonts.end(), [](const TFontShapes &A, const TFontShapes &B) {
                return A.LastUse < B.LastUse;
            }));
        FFonts.push_back(TFontShapes{font, dpi, 0, {}});
        it = FFonts.end() - 1;
    }
    it->LastUse = FUses;
    // A full table is emptied only for a text it does not hold; known texts keep being served from
    // it.
    if (it->Texts.size() >= kMaxTexts && !it->Texts.contains(AText))
        it->Texts.clear();
    return it->Texts[AText];
}

int TTextShapes::Width(const QPainter &APainter, const QString &AText)
{
    TShape &shape = ShapeOf(APainter, AText);
    // Measuring leaves Seen alone, so a Width call before the first Draw does not count as a
    // drawing.
    if (shape.Width < 0)
        shape.Width = QFontMetrics(APainter.font()).horizontalAdvance(AText);
    return shape.Width;
}

void TTextShapes::Draw(QPainter &APainter, const QPoint &ABaseline, const QString &AText)
{
    if (AText.isEmpty() || APainter.pen().style() == Qt::NoPen)
        return;
    if (!RunsDrawAlike(APainter, AText)) {
        APainter.drawText(ABaseline, AText);
        return;
    }
    TShape &shape = ShapeOf(APainter, AText);
    if (!shape.Shaped && !shape.Seen) {
        shape.Seen = true;
        APainter.drawText(ABaseline, AText);
        return;
    }
    if (!shape.Shaped) {
        QTextLayout layout(AText, APainter.font());
        QTextOption option;
        option.setWrapMode(QTextOption::NoWrap);
        option.setTextDirection(Qt::LeftToRight);
        layout.setTextOption(option);
        layout.beginLayout();
        const QTextLine line = layout.createLine();
        layout.endLayout();
        // The layout is gone on later draws, so its ascent is kept: baseline y 20 with ascent 12
        // places the runs from y 8.
        shape.Ascent = line.ascent();
        shape.Runs = layout.glyphRuns();
        shape.Shaped = true;
    }
    // The runs are placed from the line's top; drawText places glyphs from the baseline.
    const QPointF origin(ABaseline.x(), ABaseline.y() - shape.Ascent);
    for (const QGlyphRun &run : std::as_const(shape.Runs))
        APainter.drawGlyphRun(origin, run);
}

void TTextShapes::Clear() { FFonts.clear(); }

TTextShapes &SharedTextShapes()
{
    static TTextShapes shapes;
    // The static initializer registers the clean-up once, however often the function is called.
    static const bool cleared = [] {
        qAddPostRoutine([] { SharedTextShapes().Clear(); });
        return true;
    }();
    Q_UNUSED(cleared);
    return shapes;
}

} // namespace Widgets
