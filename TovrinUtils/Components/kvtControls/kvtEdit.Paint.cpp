// The edit's layout and painting: the caption, the box with its border and inner shadow, the
// text with its selection and caret, and the right button.
#include "TovrinUtils/Components/kvtControls/kvtEdit.h"

#include "Platform/Widgets/Widgets.Scale.h"

#include <QFontMetrics>
#include <QPainter>

using Widgets::ColorToQColor;
using Widgets::ScaleInt;

// ---------------------------------------------------------------------------------------------
// Geometry

QFont TkvtEdit::LabelFont() const { return FLabel.Font().ToQFont(); }

bool TkvtEdit::HasLabel() const
{
    // A position without a caption reserves no room: LabelWidth and LabelHeight are then 0 and the
    // box fills the control.
    return FLabel.Position() != TkvtLabelPosition::lpNone && !FLabel.Caption().isEmpty();
}

int TkvtEdit::LabelWidth() const
{
    if (!HasLabel())
        return 0;
    if (FLabel.FixedWidth() > 0)
        return ScaleInt(FLabel.FixedWidth());
    return QFontMetrics(LabelFont()).horizontalAdvance(FLabel.Caption());
}

int TkvtEdit::LabelHeight() const { return HasLabel() ? QFontMetrics(LabelFont()).height() : 0; }

// The box is what the caption leaves of the control. A caption inside the box takes no room of its
// own.
QRect TkvtEdit::GetEditRect() const
{
    QRect box = rect();
    if (!HasLabel())
        return box;
    const int spacing = ScaleInt(FLabel.Spacing());
    switch (FLabel.Position()) {
    case TkvtLabelPosition::lpLeft: box.setLeft(LabelWidth() + spacing); break;
    // QRect's right and bottom edges are inclusive, hence the 1. A width of 200, a caption of 40
    // and a spacing of 5 give right = 154, a box 155 pixels wide.
    case TkvtLabelPosition::lpRight: box.setRight(width() - LabelWidth() - spacing - 1); break;
    case TkvtLabelPosition::lpTop: box.setTop(LabelHeight() + spacing); break;
    case TkvtLabelPosition::lpBottom: box.setBottom(height() - LabelHeight() - spacing - 1); break;
    case TkvtLabelPosition::lpNone:
    case TkvtLabelPosition::lpInside: break;
    }
    return box;
}

bool TkvtEdit::IsRightButtonShown() const
{
    // Depends on the text, so the first character typed or the last one removed also moves
    // GetTextRightEdge, and with it the room for the text.
    return FRightButton.Visible() && !FText.isEmpty() && !FReadOnly && isEnabled();
}

QRect TkvtEdit::RightButtonRect() const
{
    // The empty rectangle contains no point and is what DrawRightButton and InTextArea rely on
    // when the button is hidden.
    if (!IsRightButtonShown())
        return QRect();
    const QRect box = GetEditRect();
    const int side = ScaleInt(FRightButton.Size());
    const int right = box.left() + box.width() - ScaleInt(FRightButton.Margin());
    // Half of top plus bottom is the middle of the box: a box at 0 of height 24 with a side of 16
    // gives 12 - 8 = 4.
    const int top = (box.top() + box.top() + box.height()) / 2 - side / 2;
    return QRect(right - side, top, side, side);
}

// The edge is exclusive: the first x that no longer belongs to the text. With the button shown it
// lies a small gap left of the button, otherwise at the box's right padding.
int TkvtEdit::GetTextRightEdge() const
{
    if (IsRightButtonShown())
        return RightButtonRect().left() - ScaleInt(4);
    const QRect box = GetEditRect();
    return box.left() + box.width() - ScaleInt(FPaddingH);
}

const QFont &TkvtEdit::DrawFont() const
{
    // Converted on first use and kept. Whoever changes FFont has to reset FDrawFont and
    // FLayoutValid, or text is measured and drawn with the old font.
    if (!FDrawFont)
        FDrawFont = FFont.ToQFont();
    return *FDrawFont;
}

const QTextLayout &TkvtEdit::Layout() const
{
    const QString text = GetDisplayText();
    // A text change is noticed here by comparison, but a font change is not; that needs
    // FLayoutValid cleared.
    if (FLayoutValid && text == FLayoutText)
        return FLayout;
    FLayoutText = text;
    FLayout.clearLayout();
    FLayout.setText(text);
    FLayout.setFont(DrawFont());
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    // Without this flag the natural width leaves out trailing spaces, and the overflow test and
    // alignment would ignore a space just typed at the end.
    option.setFlags(QTextOption::IncludeTrailingSpaces);
    FLayout.setTextOption(option);
    FLayout.setCacheEnabled(true);
    FLayout.beginLayout();
    // One unwrapped line holds the whole text, even an empty one, so the other methods can use
    // lineAt(0) without a check.
    FLayout.createLine();
    FLayout.endLayout();
    FLayoutValid = true;
    return FLayout;
}

qreal TkvtEdit::TextWidthTo(int APos) const
{
    // Has to come first: Layout refreshes FLayoutText, which bounds the position on the next line.
    // cursorToX may move the position to a valid cursor place, so it gets a local copy.
    const QTextLayout &layout = Layout();
    int pos = qBound(0, APos, int(FLayoutText.size()));
    return layout.lineAt(0).cursorToX(&pos);
}

qreal TkvtEdit::TextWidth() const { return Layout().lineAt(0).naturalTextWidth(); }

int TkvtEdit::LineHeight() const { return QFontMetrics(DrawFont()).height(); }

int TkvtEdit::TextStartX() const
{
    const QRect box = GetEditRect();
    const int left = box.left() + ScaleInt(FPaddingH);
    const int available = GetTextRightEdge() - left;
    const int width = qRound(TextWidth());
    // Text wider than its room ignores the alignment and follows the scroll offset. With 100
    // pixels of room, a width of 150 and an offset of 50, it starts 50 pixels left of the padding
    // and ends at the right edge.
    if (width > available)
        return left - FTextOffset;
    switch (FAlignment) {
    // With 100 pixels of room and a text of 60, centring adds 20 and right alignment 40.
    case TkvtTextAlignment::dtaCenter: return left + (available - width) / 2;
    case TkvtTextAlignment::dtaRight: return left + available - width;
    case TkvtTextAlignment::dtaLeft: break;
    }
    return left;
}

// Returns the character under x, not the nearest gap between two. With characters 10 pixels wide,
// 12 pixels from the start gives 1. Left of the text gives 0, right of it the length, so the
// result is a valid caret position.
int TkvtEdit::CharIndexAt(int AX) const
{
    const int start = TextStartX();
    const int length = int(GetDisplayText().size());
    if (AX <= start)
        return 0;
    // The first character whose right edge lies right of AX; the edges grow with the index.
    int low = 0, high = length;
    while (low < high) {
        const int middle = (low + high) / 2;
        if (AX < start + TextWidthTo(middle + 1))
            high = middle;
        else
            low = middle + 1;
    }
    return low;
}

void TkvtEdit::UpdateTextOffset()
{
    const QRect box = GetEditRect();
    const int available = GetTextRightEdge() - (box.left() + ScaleInt(FPaddingH));
    const int width = qRound(TextWidth());
    if (width <= available) {
        FTextOffset = 0;
        return;
    }
    // Scrolls as little as needed to show the caret. With 100 pixels of room and a caret at 130,
    // an offset of 0 becomes 30; a caret then moved to 20 brings it to 20.
    const int caret = qRound(TextWidthTo(FCaretPos));
    if (caret - FTextOffset < 0)
        FTextOffset = caret;
    else if (caret - FTextOffset > available)
        FTextOffset = caret - available;
    // Prevents a blank gap on the right after text was removed: with 100 pixels of room, a width
    // down to 120 limits an offset of 50 to 20. The caret stays in view, since it never lies
    // beyond the text's width.
    FTextOffset = qBound(0, FTextOffset, width - available);
}

bool TkvtEdit::InTextArea(const QPoint &APos) const
{
    return GetEditRect().contains(APos) && !RightButtonRect().contains(APos);
}

// ---------------------------------------------------------------------------------------------
// Painting

void TkvtEdit::paintEvent(QPaintEvent *)
{
    if (width() <= 0 || height() <= 0)
        return;
    QPainter painter(this);
    // The whole control is filled first, because the caption is drawn outside the box and needs
    // the parent's background under it.
    painter.fillRect(rect(), Widgets::ParentColor(this));
    const QRect box = GetEditRect();
    if (box.width() <= 0 || box.height() <= 0)
        return;
    painter.fillRect(box, ColorToQColor(isEnabled() ? FColor : FColorDisabled));
    // The error colour wins over the disabled, focused and normal ones.
    TColor border = FBorderColorError;
    if (FValidation.State() != TkvtValidationState::vsInvalid)
        border = !isEnabled() ? FBorderColorDisabled : FFocused ? FBorderColorFocused : FBorderColor;
    PaintEditFrame(painter, box,
                   {FColor, FInnerShadowColor, FInnerShadow ? ScaleInt(FInnerShadowSize) : 0, border, FBorderWidth, FBorderKind});
    // A caption inside the box acts as a hint: it shows while the edit is empty and unfocused.
    PaintEditLabel(painter, *this, FLabel, box, FPaddingH, FFocused, FText.isEmpty() && !FFocused);

    const QColor textColor = ColorToQColor(isEnabled() ? FFont.Color() : Widgets::clGrayText);
    QRect clip;
    clip.setCoords(box.left() + ScaleInt(FPaddingH), box.top() + ScaleInt(FPaddingV), GetTextRightEdge() - 1,
                   box.top() + box.height() - ScaleInt(FPaddingV) - 1);
    // Set after the frame and the caption, which lie partly outside this area. It cuts off the
    // scrolled part of a long text.
    painter.setClipRect(clip);
    const int x = TextStartX();
    const int lineHeight = LineHeight();
    const int y = box.top() + (box.height() - lineHeight) / 2;
    QList<QTextLayout::FormatRange> selections;
    if (FSelLength != 0 && FFocused && CanShowSelection()) {
        const auto [from, to] = SelectionRange();
        QTextLayout::FormatRange selection;
        selection.start = from;
        selection.length = to - from;
        selection.format.setBackground(ColorToQColor(Widgets::clHighlight));
        selection.format.setForeground(ColorToQColor(Widgets::clHighlightText));
        selections.append(selection);
    }
    painter.setPen(textColor);
    Layout().draw(&painter, QPointF(x, y), selections);
    if (CanShowCaret()) {
        // Measured from the same x as the text, so the caret follows both scrolling and alignment.
        const int caretX = x + qRound(TextWidthTo(FCaretPos));
        painter.setPen(QPen(textColor, ScaleInt(1)));
        painter.drawLine(caretX, y, caretX, y + lineHeight - 1);
    }
    // The button lies to the right of the clip and would not appear with it still active.
    painter.setClipping(false);
    DrawRightButton(painter);
}

void PaintEditFrame(QPainter &APainter, const QRect &ABox, const TkvtFrameStyle &AStyle)
{
    const int left = ABox.left(), top = ABox.top();
    const int right = left + ABox.width(), bottom = top + ABox.height();
    const int rings = AStyle.ShadowRings;
    if (rings > 0) {
        // Strongest at the border, fading into the box colour inward.
        const QColor shadow = ColorToQColor(AStyle.ShadowColor), fill = ColorToQColor(AStyle.Fill);
        const auto mix = [](int AShadow, int AFill, int AWeight) { return (AShadow * AWeight + AFill * (255 - AWeight)) / 255; };
        for (int ring = 0; ring < rings; ++ring) {
            // Three rings get the weights 255, 170 and 85. The first has the pure shadow colour,
            // and the last still keeps a trace of it.
            const int weight = 255 - ring * 255 / rings;
            APainter.setPen(QColor(mix(shadow.red(), fill.red(), weight), mix(shadow.green(), fill.green(), weight),
                                   mix(shadow.blue(), fill.blue(), weight)));
            const int d = AStyle.BorderWidth + ring;
            APainter.drawLine(left + d, top + d, right - d - 1, top + d);
            APainter.drawLine(left + d, top + d, left + d, bottom - d - 1);
            APainter.drawLine(left + d, bottom - d - 1, right - d - 1, bottom - d - 1);
            APainter.drawLine(right - d - 1, top + d, right - d - 1, bottom - d - 1);
        }
    }
    if (AStyle.BorderWidth <= 0)
        return;
    const int pen = ScaleInt(AStyle.BorderWidth);
    const QColor color = ColorToQColor(AStyle.Border);
    switch (AStyle.Kind) {
    case TkvtBorderKind::bkRect:
        APainter.fillRect(left, top, ABox.width(), pen, color);
        APainter.fillRect(left, bottom - pen, ABox.width(), pen, color);
        APainter.fillRect(left, top, pen, ABox.height(), color);
        APainter.fillRect(right - pen, top, pen, ABox.height(), color);
        break;
    case TkvtBorderKind::bkBottomLine: APainter.fillRect(left, bottom - pen, ABox.width(), pen, color); break;
    case TkvtBorderKind::bkTopLine: APainter.fillRect(left, top, ABox.width(), pen, color); break;
    case TkvtBorderKind::bkNone: break;
    }
}

// Uses the box already reduced by GetEditRect, so the caption's place follows from the box's
// edges. AInsideTop replaces the vertical centring of a caption inside the box.
void PaintEditLabel(QPainter &APainter, const QWidget &AControl, const TkvtEditLabel &ALabel, const QRect &ABox,
                    int APaddingH, bool AFocused, bool AShowInside, std::optional<int> AInsideTop)
{
    const TkvtLabelPosition position = ALabel.Position();
    if (position == TkvtLabelPosition::lpNone || ALabel.Caption().isEmpty())
        return;
    const bool inside = position == TkvtLabelPosition::lpInside;
    if (inside && !AShowInside)
        return;
    const QFont font = ALabel.Font().ToQFont();
    const QFontMetrics metrics(font);
    const int tw = metrics.horizontalAdvance(ALabel.Caption()), th = metrics.height();
    const int sp = ScaleInt(ALabel.Spacing());
    const int left = ABox.left(), top = ABox.top();
    const int right = left + ABox.width(), bottom = top + ABox.height();
    const int width = AControl.width();
    const TkvtLabelAlign align = ALabel.Align();
    int x = 0, y = top + (ABox.height() - th) / 2;
    switch (position) {
    case TkvtLabelPosition::lpLeft:
        // The alignments differ only when FixedWidth leaves spare room. With a box at 105, a
        // spacing of 5 and a text of 60, left gives 0, centre 20 and right 40; with the natural
        // width all three give 0.
        x = align == TkvtLabelAlign::laLeft ? 0 : align == TkvtLabelAlign::laCenter ? (left - sp - tw) / 2 : left - sp - tw;
        break;
    case TkvtLabelPosition::lpRight:
        x = right + sp;
        if (align == TkvtLabelAlign::laCenter)
            x += (width - x - tw) / 2;
        else if (align == TkvtLabelAlign::laRight)
            x = width - tw;
        break;
    case TkvtLabelPosition::lpTop:
    case TkvtLabelPosition::lpBottom:
        x = left;
        if (align == TkvtLabelAlign::laCenter)
            x += (right - x - tw) / 2;
        else if (align == TkvtLabelAlign::laRight)
            x = right - tw;
        y = position == TkvtLabelPosition::lpTop ? top - th - sp : bottom + sp;
        break;
    case TkvtLabelPosition::lpInside:
        x = left + ScaleInt(APaddingH);
        if (AInsideTop)
            y = *AInsideTop;
        break;
    case TkvtLabelPosition::lpNone: return;
    }
    TColor color = ALabel.Font().Color();
    if (inside)
        color = Widgets::clGrayText;
    else if (AFocused && ALabel.FontColorFocused() != Widgets::clNone)
        color = ALabel.FontColorFocused();
    APainter.setFont(font);
    APainter.setPen(ColorToQColor(color));
    // drawText takes the baseline, not the top, hence the ascent.
    APainter.drawText(QPoint(x, y + metrics.ascent()), ALabel.Caption());
}

void TkvtEdit::DrawRightButton(QPainter &ACanvas)
{
    const QRect square = RightButtonRect();
    if (square.isEmpty())
        return;
    const int cx = square.left() + square.width() / 2, cy = square.top() + square.height() / 2;
    const int c = square.width() / 2;
    // Antialiasing and the pen are set for the cross alone; restore keeps them from whatever is
    // painted next with this painter.
    ACanvas.save();
    ACanvas.setRenderHint(QPainter::Antialiasing);
    ACanvas.setPen(QPen(ColorToQColor(FRightButtonHot ? FRightButton.ColorHot() : FRightButton.Color()), ScaleInt(2)));
    ACanvas.drawLine(cx - c, cy - c, cx + c + 1, cy + c + 1);
    ACanvas.drawLine(cx + c, cy - c, cx - c - 1, cy + c + 1);
    ACanvas.restore();
}

void TkvtEdit::RightButtonPress() { Clear(); }

