/*
 * Measures and draws plain text, either wrapped or on one line. MeasureText() and DrawText() both
 * pass the text through Normalized() and LayoutLines(), so for the same font and width they break
 * lines at the same places. DrawText() then drops the lines that do not fit, aligns what remains
 * and shortens the last line when asked. TFontMeasurer is separate: it adds up cached character
 * advances without laying out lines.
 */
#include "Platform/Widgets/Widgets.Text.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

#include <cmath>
#include <vector>

namespace Widgets {

namespace {

struct TLine {
    int Start;
    int Length;
    qreal Width;
};

// Line breaks end lines of a wrapped block and read as blanks on one line; same length, so the
// lines' offsets still address the caller's text.
QString Normalized(const QString &AText, bool AWrapped)
{
    QString text = AText;
    for (QChar &c : text)
        if (c == QLatin1Char('\n'))
            c = AWrapped ? QChar::LineSeparator : QChar(QLatin1Char(' '));
        else if (c == QLatin1Char('\r'))
            c = QLatin1Char(' ');
    return text;
}

QString WithoutTrailingBlanks(QString AText)
{
    // A wrapped line's range includes the blank or line separator it ended on; left in, it would
    // shift right-aligned and centred text.
    while (!AText.isEmpty() && AText.back().isSpace())
        AText.chop(1);
    return AText;
}

std::vector<TLine> LayoutLines(const QFont &AFont, const QString &AText, qreal AWidth)
{
    std::vector<TLine> lines;
    // A width of 0 or less is the callers' way to ask for a single unwrapped line.
    if (AWidth <= 0) {
        lines.push_back({0, int(AText.size()), QFontMetricsF(AFont).horizontalAdvance(AText)});
        return lines;
    }
    QTextLayout layout(AText, AFont);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(qMax<qreal>(1, AWidth));
        lines.push_back({line.textStart(), line.textLength(), line.naturalTextWidth()});
    }
    layout.endLayout();
    // Callers rely on at least one line.
    if (lines.empty())
        lines.push_back({0, 0, 0});
    return lines;
}

QString Trimmed(QString AText, const QFontMetricsF &AMetrics, qreal AWidth, TTextTrimming ATrimming)
{
    // The text may run on over several wrapped lines; their separators must become blanks to be
    // drawn on one.
    AText.replace(QChar::LineSeparator, QLatin1Char(' '));
    const QString ellipsis(QChar(0x2026));
    const QString elided = AMetrics.elidedText(AText, Qt::ElideRight, AWidth);
    if (ATrimming != TTextTrimming::EllipsisWord)
        return elided.endsWith(ellipsis) ? elided : AText.trimmed() + ellipsis;
    QString kept = elided.endsWith(ellipsis) ? elided.chopped(1) : AText;
    const int space = int(kept.lastIndexOf(QLatin1Char(' ')));
    // A cut inside a word goes back to the last blank: "alpha beta" kept as "alpha be" becomes
    // "alpha". A cut just before a blank keeps its word, and a first word too long for the line
    // stays cut by characters.
    if (space > 0 && kept.size() < AText.size() && !AText.at(kept.size()).isSpace())
        kept.truncate(space);
    kept = kept.trimmed();
    while (!kept.isEmpty() && AMetrics.horizontalAdvance(kept + ellipsis) > AWidth)
        kept.chop(1);
    return kept + ellipsis;
}

} // namespace

QSizeF MeasureText(const QFont &AFont, const QString &AText, qreal AWidth)
{
    const QFontMetricsF metrics(AFont);
    const std::vector<TLine> lines = LayoutLines(AFont, Normalized(AText, AWidth > 0), AWidth);
    qreal width = 0;
    for (const TLine &line : lines)
        width = qMax(width, line.Width);
    return QSizeF(width, metrics.height() * qreal(lines.size()));
}

void DrawText(QPainter &APainter, const QRectF &ABox, const QString &AText, const QFont &AFont,
              const TTextFormat &AFormat)
{
    if (AText.isEmpty())
        return;
    const QFontMetricsF metrics(AFont);
    const qreal lineHeight = metrics.height();
    const QString source = Normalized(AText, AFormat.WordWrap);
    std::vector<TLine> lines = LayoutLines(AFont, source, AFormat.WordWrap ? ABox.width() : 0);
    // Half a pixel of tolerance keeps a line that misses by a fraction: a box 40 high with lines
    // of 20.2 holds two (40.5 / 20.2), not one. Even a lower box gets one line.
    const int fitting = qMax(1, int((ABox.height() + 0.5) / lineHeight));
    const bool cut = int(lines.size()) > fitting;
    if (cut)
        lines.resize(size_t(fitting));
    // Counted after the cut, so the vertical alignment applies to the lines really drawn.
    const qreal blockHeight = lineHeight * qreal(lines.size());
    qreal y = ABox.top();
    if (AFormat.Align & Qt::AlignVCenter)
        y += (ABox.height() - blockHeight) / 2;
    else if (AFormat.Align & Qt::AlignBottom)
        y += ABox.height() - blockHeight;

    APainter.save();
    APainter.setFont(AFont);
    for (size_t i = 0; i < lines.size(); ++i) {
        const TLine &line = lines[i];
        QString text = WithoutTrailingBlanks(source.mid(line.Start, line.Length));
        const bool last = i + 1 == lines.size();
        const bool overflows = metrics.horizontalAdvance(text) > ABox.width();
        if (AFormat.Trimming != TTextTrimming::None && last && (cut || overflows))
            text = Trimmed(cut ? WithoutTrailingBlanks(source.mid(line.Start)) : text, metrics, ABox.width(),
                           AFormat.Trimming);
        // Measured again because trimming may have changed the text.
        const qreal width = metrics.horizontalAdvance(text);
        qreal x = ABox.left();
        if (AFormat.Align & Qt::AlignHCenter)
            x += (ABox.width() - width) / 2;
        else if (AFormat.Align & Qt::AlignRight)
            x += ABox.width() - width;
        // drawText() at a point expects the baseline, while y is the top of the line.
        APainter.drawText(QPointF(x, y + metrics.ascent()), text);
        y += lineHeight;
    }
    APainter.restore();
}

QString PlainToolTip(const QString &AText)
{
    // Escaping turns "a<b" into "a&lt;b", which the rich-text display shows as typed.
    return QStringLiteral("<p style='white-space:pre'>") + AText.toHtmlEscaped() + QStringLiteral("</p>");
}

qreal TFontMeasurer::Advance(QChar AChar) const
{
    // Fills the cache although const, so one measurer must not be used from several threads at
    // once.
    auto found = FAdvances.constFind(AChar.unicode());
    if (found == FAdvances.constEnd())
        found = FAdvances.insert(AChar.unicode(), FMetrics.horizontalAdvance(AChar));
    return *found;
}

int TFontMeasurer::TextWidth(QStringView AText) const
{
    qreal width = 0;
    for (const QChar c : AText)
        width += Advance(c);
    // Rounded once after the sum: three advances of 5.4 make 16.2 and give 17, where rounding each
    // would give 18.
    return int(std::ceil(width));
}

int TFontMeasurer::LineHeight() const { return int(std::ceil(FMetrics.height())); }

} // namespace Widgets
