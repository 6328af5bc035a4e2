#pragma once

#include <QFont>
#include <QGlyphRun>
#include <QHash>
#include <QList>
#include <QString>

#include <vector>

class QPainter;
class QPoint;

namespace Widgets {

// Shaping of short texts drawn again and again (grid cells on every repaint), kept per font and
// screen resolution. Drawing and measuring give exactly what QPainter::drawText and
// QFontMetrics::horizontalAdvance give with the painter's font; a text is shaped for keeps only
// when it is drawn a second time, so a text shown once (a page scrolled past) costs no more than
// drawing it. For the painting thread only.
class TTextShapes {
public:
    // QFontMetrics(APainter.font()).horizontalAdvance(AText).
    int Width(const QPainter &APainter, const QString &AText);
    // APainter.drawText(ABaseline, AText).
    void Draw(QPainter &APainter, const QPoint &ABaseline, const QString &AText);
    void Clear();

    // Texts kept per font; past that the font's texts are dropped and gathered anew.
    static constexpr qsizetype kMaxTexts = 8192;
    // Fonts kept; past that the longest unused one goes.
    static constexpr size_t kMaxFonts = 8;

private:
    struct TShape {
        int Width = -1; // not measured yet
        bool Seen = false;
        bool Shaped = false;
        qreal Ascent = 0;
        QList<QGlyphRun> Runs;
    };
    struct TFontShapes {
        QFont Font;
        int Dpi = 0;
        quint64 LastUse = 0;
        QHash<QString, TShape> Texts;
    };

    TShape &ShapeOf(const QPainter &APainter, const QString &AText);

    std::vector<TFontShapes> FFonts;
    quint64 FUses = 0;
};

// The shapes the grids of this program share; emptied when the application object goes, as the
// runs hold its fonts.
TTextShapes &SharedTextShapes();

} // namespace Widgets
