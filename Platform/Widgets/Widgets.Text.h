#pragma once

#include <QFont>
#include <QFontMetricsF>
#include <QHash>
#include <QRectF>
#include <QSizeF>
#include <QString>

class QPainter;

// Plain text as the controls lay it out: a block wrapped at words (a word longer than the line is
// broken) or one line, measured and drawn with the same font and width. Texts are never read as
// markup or with "&" prefixes: what a server sends is shown as it stands.
namespace Widgets {

enum class TTextTrimming {
    None,          // lines that do not fit are cut off
    EllipsisChar,  // the last line that fits ends with "…" where the text is cut
    EllipsisWord,  // the same, cut after the last whole word that fits
};

struct TTextFormat {
    Qt::Alignment Align = Qt::AlignLeft | Qt::AlignTop;
    bool WordWrap = true;
    TTextTrimming Trimming = TTextTrimming::None;
};

// The size the text takes: wrapped at AWidth (at least one pixel), or as one line when AWidth is
// 0 or less. An empty text has the height of one line and width 0.
QSizeF MeasureText(const QFont &AFont, const QString &AText, qreal AWidth);
// Draws the text into the box: wrapped at the box's width unless AFormat.WordWrap is off, each
// line aligned horizontally, the block aligned vertically; lines below the box are trimmed.
void DrawText(QPainter &APainter, const QRectF &ABox, const QString &AText, const QFont &AFont,
              const TTextFormat &AFormat);

// Widths of plain text in whole pixels and the height of a line, for layouts that place text
// themselves. Tests put in a fixed advance per character to check layouts with exact numbers.
class TTextMeasurer {
public:
    virtual ~TTextMeasurer() = default;
    // The advance of the text on one line, rounded up.
    virtual int TextWidth(QStringView AText) const = 0;
    virtual int LineHeight() const = 0;
};

// The measurer of a font: the sum of the characters' advances (no kerning between them), so
// that long texts measure in linear time.
class TFontMeasurer final : public TTextMeasurer {
public:
    explicit TFontMeasurer(const QFont &AFont) : FMetrics(AFont) {}
    int TextWidth(QStringView AText) const override;
    int LineHeight() const override;

private:
    qreal Advance(QChar AChar) const;

    QFontMetricsF FMetrics;
    mutable QHash<char16_t, qreal> FAdvances;
};

// A tool-tip that shows AText exactly as it stands. Tool-tips guess whether a text is markup, so
// the text goes in escaped, with its line breaks and runs of blanks kept.
QString PlainToolTip(const QString &AText);

} // namespace Widgets
