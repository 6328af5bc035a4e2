// The memo's scroll bar, mouse and painting.
#include "TovrinUtils/Components/kvtControls/kvtMemo.h"

#include "Platform/Threading/Threading.Clock.h"
#include "Platform/Widgets/Widgets.Color.h"
#include "Platform/Widgets/Widgets.Scale.h"

#include <QMouseEvent>
#include <QPainter>
#include <QRegion>
#include <QWheelEvent>

using Widgets::ColorToQColor;
using Widgets::MulDiv;
using Widgets::ScaleInt;

// ---------------------------------------------------------------------------------------------
// Scroll bar

QRect TkvtMemo::GetScrollTrackRect() const
{
    // The track lies inside the border at the right edge of the box and ignores the padding, so it
    // is taller than the text area when there is vertical padding.
    const QRect box = GetBoxRect();
    const int border = ScaleInt(FBorderWidth);
    const int right = box.left() + box.width() - border;
    return QRect(right - ScaleInt(FScrollBar.Width()), box.top() + border, ScaleInt(FScrollBar.Width()),
                 box.height() - 2 * border);
}

QRect TkvtMemo::GetScrollThumbRect() const
{
    // The thumb is to the track as the text area is to the content. With a text area of 100, a
    // track of 120 and content of 400, the length is 30; at scroll position 150 of 300 the top
    // lies 150 * 90 / 300 = 45 below the track's top. Short thumbs are raised to kMinThumbLength,
    // and the travel shrinks to match.
    const QRect track = GetScrollTrackRect();
    const int th = GetTextRect().height(), tr = track.height(), ch = ContentHeight();
    // Everything fits, so the thumb fills the track; this also keeps a content height of 0 out of
    // the division below.
    if (th >= ch)
        return track;
    const int length = qMax(MulDiv(th, tr, ch), ScaleInt(kMinThumbLength));
    const int max = MaxScroll();
    const int top = track.top() + (max > 0 ? MulDiv(FScrollPos, tr - length, max) : 0);
    return QRect(track.left() + 2, top, track.width() - 4, length);
}

bool TkvtMemo::IsOverScrollBar(const QPoint &APos) const { return ScrollBarShown() && GetScrollTrackRect().contains(APos); }

bool TkvtMemo::IsOverScrollThumb(const QPoint &APos) const
{
    return IsOverScrollBar(APos) && GetScrollThumbRect().contains(APos);
}

void TkvtMemo::wheelEvent(QWheelEvent *AEvent)
{
    // Accepted even at the ends of the text, so that the event does not go on to scroll a parent.
    AEvent->accept();
    // Devices that report pixels scroll by exactly that amount and bypass the notch counting.
    if (!AEvent->pixelDelta().isNull()) {
        SetScrollPos(FScrollPos - AEvent->pixelDelta().y());
        return;
    }
    // Fine wheels send parts of a notch. They add up here until a whole one is reached: two halves
    // scroll once. The division truncates towards zero, so a remainder keeps its sign and turning
    // back cancels it.
    FWheelRemainder += AEvent->angleDelta().y();
    const int notches = FWheelRemainder / kWheelNotch;
    FWheelRemainder -= notches * kWheelNotch;
    if (notches != 0)
        SetScrollPos(FScrollPos - notches * kWheelLines * LineHeight());
}

// ---------------------------------------------------------------------------------------------
// Mouse

void TkvtMemo::mousePressEvent(QMouseEvent *AEvent)
{
    if (!isEnabled() || AEvent->button() != Qt::LeftButton)
        return;
    // Set by a double click to swallow the next press, which would otherwise put the caret down
    // and drop the selection just made. It works once.
    if (FIgnoreNextMouseDown) {
        FIgnoreNextMouseDown = false;
        return;
    }
    SetFocus();
    const QPoint pos = AEvent->position().toPoint();
    if (IsOverScrollBar(pos)) {
        const QRect thumb = GetScrollThumbRect();
        if (thumb.contains(pos)) {
            FScrollBarPressed = true;
            FScrollDragStart = pos.y();
            // Remembers where inside the thumb it was grabbed, so that the thumb does not jump to
            // the pointer on the first move.
            FScrollDragOffset = pos.y() - thumb.top();
        } else if (pos.y() < thumb.top()) {
            // A press beside the thumb scrolls by one page of whole lines towards the pointer.
            FScrollPos = qMax(0, FScrollPos - PageLines() * LineHeight());
        } else {
            FScrollPos = qMin(MaxScroll(), FScrollPos + PageLines() * LineHeight());
        }
        ClampScroll();
        update();
    } else if (IsOverTextArea(pos)) {
        // Caret and anchor start together; mouseMoveEvent then moves only the caret, which is how
        // dragging selects.
        FCaret = FAnchor = PointToVisual(pos.x(), pos.y());
        FMouseDown = true;
        FCaretVisible = true;
        update();
    }
}

void TkvtMemo::mouseMoveEvent(QMouseEvent *AEvent)
{
    const QPoint pos = AEvent->position().toPoint();
    if (IsOverScrollBar(pos))
        unsetCursor();
    else if (IsOverTextArea(pos))
        setCursor(Qt::IBeamCursor);
    else
        unsetCursor();
    // A thumb drag goes on wherever the pointer is, even off the bar, and returns before text
    // selection can begin.
    if (FScrollBarPressed) {
        const QRect track = GetScrollTrackRect();
        // The reverse of GetScrollThumbRect: room is the distance the thumb can travel. With a
        // track of 120, a thumb of 30 and a range of 300, a thumb top 45 below the track's top
        // gives 45 * 300 / 90 = 150. With no room the position is 0, which avoids dividing by
        // zero.
        const int room = track.height() - GetScrollThumbRect().height();
        FScrollPos = room > 0 ? MulDiv(pos.y() - FScrollDragOffset - track.top(), MaxScroll(), room) : 0;
        ClampScroll();
        update();
        return;
    }
    const bool hot = IsOverScrollThumb(pos);
    if (hot != FScrollBarHot) {
        FScrollBarHot = hot;
        update();
    }
    // FMouseDown is set only by a press on the text, so a button held down from elsewhere does not
    // select.
    if (FMouseDown && AEvent->buttons().testFlag(Qt::LeftButton)) {
        const TkvtMemoPos caret = PointToVisual(pos.x(), pos.y());
        if (caret != FCaret) {
            FCaret = caret;
            ScrollToCaret();
            update();
        }
    }
}

void TkvtMemo::mouseReleaseEvent(QMouseEvent *)
{
    FMouseDown = false;
    if (FScrollBarPressed) {
        FScrollBarPressed = false;
        update();
    }
}

void TkvtMemo::mouseDoubleClickEvent(QMouseEvent *AEvent)
{
    // Qt sends this event in place of the second press, so the press handling for focus, scroll
    // bar and caret has to be run from here.
    mousePressEvent(AEvent);
    if (!isEnabled() || AEvent->button() != Qt::LeftButton)
        return;
    const QPoint pos = AEvent->position().toPoint();
    const TkvtMemoPos v = PointToVisual(pos.x(), pos.y());
    const qint64 now = Threading::DefaultClock().MonotonicMs();
    FIgnoreNextMouseDown = true;
    // A second double click soon after the first and on the same display line selects everything.
    // The time is then cleared, so the next double click selects a word again. The clock is
    // monotonic, so changes to the system time do not matter.
    if (FLastDblClickTime && now - *FLastDblClickTime < kSelectAllDoubleClickMs && v.Line == FLastDblClickLine) {
        SelectAll();
        FLastDblClickTime.reset();
        return;
    }
    FLastDblClickTime = now;
    FLastDblClickLine = v.Line;
    FLastDblClickCol = v.Col;
    const auto [start, end] = GetWordBounds(v);
    FAnchor = {v.Line, start};
    FCaret = {v.Line, end};
    update();
}

void TkvtMemo::leaveEvent(QEvent *AEvent)
{
    QWidget::leaveEvent(AEvent);
    // No move events arrive once the pointer has left, so the hot state must be cleared here.
    if (FScrollBarHot) {
        FScrollBarHot = false;
        update();
    }
}

// ---------------------------------------------------------------------------------------------
// Painting

void TkvtMemo::paintEvent(QPaintEvent *)
{
    if (width() <= 0 || height() <= 0)
        return;
    // Straight into the backing store, which already keeps the paint from flickering; the
    // parent's colour goes only where the box does not cover.
    QPainter painter(this);
    RebuildVisualLines();
    const QRect box = GetBoxRect();
    const bool enabled = isEnabled();
    // The widget is marked opaque, so Qt clears nothing beforehand and each pixel has to be
    // painted here, including the label's strip beside the box.
    const QRegion outside = QRegion(rect()).subtracted(box);
    for (const QRect &part : outside)
        painter.fillRect(part, Widgets::ParentColor(this));
    painter.fillRect(box, ColorToQColor(enabled ? FColor : FColorDisabled));
    const TColor border = !enabled ? FBorderColorDisabled : FFocused ? FBorderColorFocused : FBorderColor;
    PaintEditFrame(painter, box,
                   {FColor, FInnerShadowColor, FInnerShadow ? ScaleInt(FInnerShadowSize) : 0, border, FBorderWidth,
                    FBorderKind});
    // An emptied memo usually keeps one empty line, so that counts as empty just like no lines at
    // all.
    const bool empty = FLines.Count() == 0 || (FLines.Count() == 1 && FLines[0].isEmpty());
    PaintEditLabel(painter, *this, FLabel, box, FPaddingH, FFocused, empty && !FFocused,
                   box.top() + ScaleInt(FPaddingV));
    if (ScrollBarShown())
        PaintScrollBar(painter);
    PaintText(painter, GetTextRect());
}

void TkvtMemo::PaintScrollBar(QPainter &APainter)
{
    APainter.fillRect(GetScrollTrackRect(), ColorToQColor(FScrollBar.Color()));
    // Pressed wins over hot, since the pointer may leave the thumb during a drag.
    const TColor thumb = FScrollBarPressed ? FScrollBar.ThumbColorPressed()
                         : FScrollBarHot   ? FScrollBar.ThumbColorHot()
                                           : FScrollBar.ThumbColor();
    // Saved and restored so that the smoothing, pen and brush do not carry over into PaintText.
    APainter.save();
    APainter.setRenderHint(QPainter::Antialiasing);
    APainter.setPen(Qt::NoPen);
    APainter.setBrush(ColorToQColor(thumb));
    const qreal radius = ScaleInt(4) / 2.0;
    APainter.drawRoundedRect(GetScrollThumbRect(), radius, radius);
    APainter.restore();
}

void TkvtMemo::PaintText(QPainter &APainter, const QRect &AArea)
{
    const Widgets::TTextMeasurer &measurer = TextMeasurer();
    const QColor text = ColorToQColor(isEnabled() ? FFont.Color() : Widgets::clGrayText);
    const QColor highlight = ColorToQColor(Widgets::clHighlight);
    const QColor highlightText = ColorToQColor(Widgets::clHighlightText);
    const QFont font = FFont.ToQFont();
    const int ascent = QFontMetrics(font).ascent();
    const int h = LineHeight();
    const int first = FScrollPos / h;
    const int last = qMin(VisualLineCount() - 1, first + PageLines() + 1);
    const bool selection = HasSelection();
    const auto [from, to] = GetSelectionRange();
    APainter.setClipRect(AArea);
    APainter.setFont(font);
    // Tabs as the blanks they measure as: the painter would move them to its own tab stops.
    const auto draw = [&](int AX, int AY, QString AText, const QColor &AColor) {
        if (AText.isEmpty())
            return;
        APainter.setPen(AColor);
        // drawText places the baseline, so the ascent is added to the top of the line.
        APainter.drawText(AX, AY + ascent, AText.replace(u'\t', u' '));
    };
    for (int i = first; i <= last; ++i) {
        const QString line = VisualLineText(i);
        const int y = i * h + AArea.top() - FScrollPos;
        const int x = LineStartX(i);
        if (!selection || i < from.Line || i > to.Line) {
            draw(x, y, line, text);
            continue;
        }
        // The selection covers the first line from its start column, the last up to its end column
        // and those between in full.
        const int startCol = i == from.Line ? from.Col : 0;
        const int endCol = i == to.Line ? to.Col : int(line.size());
        // Both edges are measured from the start of the line, as the caret is, so that the
        // highlight and the caret meet at the same pixel.
        const int sx = x + measurer.TextWidth(QStringView(line).left(startCol));
        const int ex = x + measurer.TextWidth(QStringView(line).left(endCol));
        APainter.fillRect(QRect(sx, y, ex - sx, h), highlight);
        draw(x, y, line.left(startCol), text);
        draw(sx, y, line.mid(startCol, endCol - startCol), highlightText);
        draw(ex, y, line.mid(endCol), text);
    }
    // The caret can point past the last display line after the lines were changed from outside; it
    // is then not drawn.
    if (FFocused && FCaretVisible && !FReadOnly && isEnabled() && FCaret.Line < VisualLineCount()) {
        const int y = FCaret.Line * h + AArea.top() - FScrollPos;
        const int x = LineStartX(FCaret.Line) + measurer.TextWidth(QStringView(VisualLineText(FCaret.Line)).left(FCaret.Col));
        APainter.setPen(QPen(text, ScaleInt(1)));
        APainter.drawLine(x, y, x, y + h);
    }
    APainter.setClipping(false);
}
