/*
 * Lays out and paints a mark with its caption, and turns mouse, key and focus events into calls of
 * the derived control. The layout is not cached: GetCaptionLines splits the caption,
 * GetCaptionHeight counts those lines, GetMarkRect places the mark against that height, and
 * paintEvent passes the rectangle to DrawMark and DrawCaption. A left press asks for the shared
 * windowless focus before MarkPressed runs; keys reach MarkKey through HandleKeyDown.
 */
#include "TovrinUtils/Components/kvtControls/kvtMarkControl.h"

#include "Platform/Widgets/Widgets.Color.h"
#include "Platform/Widgets/Widgets.Scale.h"

#include <QMouseEvent>
#include <QPainter>
#include <QRegularExpression>

using Widgets::ScaleInt;

KVT_ASSIGN_VALUES(TkvtCheckBoxLabel)

namespace {

const QRegularExpression &LineBreaks()
{
    // The two-character break stands first, so that it counts as one: a caption with a single \r\n
    // gives two paragraphs, not three.
    static const QRegularExpression breaks(QStringLiteral("\r\n|\r|\n"));
    return breaks;
}

bool SideCaption(TkvtLabelPosition APosition)
{
    return APosition == TkvtLabelPosition::lpLeft || APosition == TkvtLabelPosition::lpRight;
}

} // namespace

QStringList WrapCaption(const QString &AParagraph, int ALimit, const Widgets::TTextMeasurer &AMeasurer)
{
    QStringList lines;
    QString line;
    // A flag instead of a test for an empty line: split keeps empty parts, so a leading blank
    // gives an empty first word that has to count.
    bool started = false;
    for (const QString &word : AParagraph.split(u' ')) {
        if (!started) {
            line = word;
            started = true;
            continue;
        }
        const QString joined = line + u' ' + word;
        // With a limit of 50, "aa bb" at 40 wide stays together; adding "cc" makes 65, so "aa bb"
        // is closed and "cc" starts the next line.
        if (AMeasurer.TextWidth(joined) <= ALimit) {
            line = joined;
        } else {
            lines << line;
            line = word;
        }
    }
    // An empty paragraph ends here as one empty line, so blank lines in the caption keep their
    // height.
    lines << line;
    return lines;
}

TkvtMarkControl::TkvtMarkControl(QWidget *AParent, Widgets::TComponent *AOwner,
                                 std::unique_ptr<TkvtCheckBoxLabel> ALabel)
    : QWidget(AParent), Widgets::TComponent(AOwner), FLabel(std::move(ALabel))
{
    setFocusPolicy(Qt::NoFocus);
    setMouseTracking(true);
    // Holds because paintEvent fills the whole buffer before it copies it to the widget.
    setAttribute(Qt::WA_OpaquePaintEvent);
    resize(150, 22);
    FLabel->SetFontColorFocused(TColor(0x8A4A35));
    FLabel->OnChange = [this](TkvtSettings *) { update(); };
    FFont.OnChange = [this] { update(); };
    RegisterFocusableControl(this);
}

TkvtMarkControl::~TkvtMarkControl()
{
    UnregisterFocusableControl(this);
    ReleaseFocusedInput(this);
}

void TkvtMarkControl::SetFocus()
{
    if (isEnabled() && IsControlVisible(this))
        SetFocusedInput(this);
}

// ---------------------------------------------------------------------------------------------
// Caption layout

QString TkvtMarkControl::OneLineCaption() const
{
    QString caption = FLabel->Caption();
    return caption.replace(LineBreaks(), QStringLiteral(" "));
}

int TkvtMarkControl::GetWrapWidth() const
{
    if (FLabel->FixedWidth() > 0)
        return ScaleInt(FLabel->FixedWidth());
    // At scale 1, a width of 150, a mark of 16 and a gap of 6 leave 128. The floor of 0 tells
    // GetCaptionLines that there is no room.
    if (SideCaption(FLabel->Position()))
        return qMax(0, width() - ScaleInt(MarkSize()) - ScaleInt(FLabel->Spacing()));
    return qMax(0, width());
}

QStringList TkvtMarkControl::GetCaptionLines() const
{
    const QString &caption = FLabel->Caption();
    if (caption.isEmpty())
        return {};
    if (!FLabel->WordWrap())
        return {OneLineCaption()};
    const QStringList paragraphs = caption.split(LineBreaks());
    const int limit = GetWrapWidth();
    // Without room WrapCaption would put each word on its own line; the caption then breaks only
    // at its own line breaks.
    if (limit <= 0)
        return paragraphs;
    const Widgets::TFontMeasurer measurer(FFont.ToQFont());
    QStringList lines;
    for (const QString &paragraph : paragraphs)
        lines << WrapCaption(paragraph, limit, measurer);
    return lines;
}

int TkvtMarkControl::CaptionLineHeight() const { return Widgets::TFontMeasurer(FFont.ToQFont()).LineHeight(); }

int TkvtMarkControl::GetCaptionHeight() const
{
    const int count = int(GetCaptionLines().size());
    if (count == 0)
        return 0;
    // Three lines of 15 with a gap of 2 make 49, as gaps lie between lines only. DrawCaption
    // computes the same total, and the two must agree for mark and text to line up.
    return count * CaptionLineHeight() + ScaleInt(FLabel->LineSpacing()) * (count - 1);
}

int TkvtMarkControl::GetCaptionWidth() const
{
    if (FLabel->Caption().isEmpty())
        return 0;
    if (FLabel->FixedWidth() > 0)
        return ScaleInt(FLabel->FixedWidth());
    return Widgets::TFontMeasurer(FFont.ToQFont()).TextWidth(OneLineCaption());
}

QRect TkvtMarkControl::GetMarkRect() const
{
    const int m = ScaleInt(MarkSize());
    const bool wrapped = FLabel->WordWrap() && !FLabel->Caption().isEmpty();
    int left = 0;
    if (FLabel->Position() == TkvtLabelPosition::lpLeft) {
        // Wrapped without a fixed width, the mark ends at the right edge: 128 + 6 puts a mark of
        // 16 at 134 in a width of 150. With no caption the gap is left out too and the mark stays
        // at 0.
        left = wrapped ? (FLabel->FixedWidth() > 0 ? ScaleInt(FLabel->FixedWidth()) : GetWrapWidth())
                       : GetCaptionWidth();
        if (left > 0)
            left += ScaleInt(FLabel->Spacing());
    }
    int top = (height() - m) / 2;
    if (SideCaption(FLabel->Position()) && wrapped) {
        const int e = GetCaptionHeight();
        const int lh = CaptionLineHeight();
        if (lh < e) {
            top = qMax(0, (height() - e) / 2);
            switch (MarkVerticalAlign()) {
            case TkvtVerticalAlign::vaTop: top += (lh - m) / 2; break;
            case TkvtVerticalAlign::vaCenter: top += (e - m) / 2; break;
            case TkvtVerticalAlign::vaBottom: top += e + (lh - m) / 2 - lh; break;
            }
        }
    }
    return QRect(left, top, m, m);
}

// ---------------------------------------------------------------------------------------------
// Focus and keys

void TkvtMarkControl::DoEnter()
{
    if (FFocused)
        return;
    // Set before the handler runs, so that it sees Focused() as true and a nested DoEnter returns
    // at once.
    FFocused = true;
    if (OnEnter)
        OnEnter(this);
    update();
}

void TkvtMarkControl::DoExit()
{
    if (!FFocused)
        return;
    FFocused = false;
    if (OnExit)
        OnExit(this);
    update();
}

void TkvtMarkControl::DoChange()
{
    if (OnChange)
        OnChange(this);
}

void TkvtMarkControl::HandleKeyDown(TkvtKey &Key, Qt::KeyboardModifiers Shift)
{
    if (OnKeyDown)
        OnKeyDown(this, Key, Shift);
    // None marks a used key, for the caller as well; a key that is None after OnKeyDown gets
    // neither Tab handling nor MarkKey.
    if (Key == TkvtKey::None)
        return;
    if (Key == TkvtKey::Tab) {
        FocusNextInput(this, !Shift.testFlag(Qt::ShiftModifier));
        Key = TkvtKey::None;
    } else if (MarkKey(Key)) {
        Key = TkvtKey::None;
    }
}

void TkvtMarkControl::HandleKeyUp(TkvtKey &Key, Qt::KeyboardModifiers Shift)
{
    if (OnKeyUp)
        OnKeyUp(this, Key, Shift);
}

// ---------------------------------------------------------------------------------------------
// Mouse and state changes

void TkvtMarkControl::mousePressEvent(QMouseEvent *AEvent)
{
    const QPoint pos = AEvent->position().toPoint();
    if (!isEnabled())
        return;
    if (OnMouseDown)
        OnMouseDown(this, AEvent->button(), AEvent->modifiers(), pos.x(), pos.y());
    if (AEvent->button() != Qt::LeftButton)
        return;
    // ReadOnly is not tested here or in HandleKeyDown, so MarkPressed and MarkKey have to observe
    // it.
    SetFocus();
    MarkPressed();
}

void TkvtMarkControl::mouseMoveEvent(QMouseEvent *AEvent)
{
    const QPoint pos = AEvent->position().toPoint();
    if (OnMouseMove)
        OnMouseMove(this, AEvent->modifiers(), pos.x(), pos.y());
    if (!isEnabled())
        return;
    const bool hot = rect().contains(pos);
    if (hot)
        setCursor(Qt::PointingHandCursor);
    else
        unsetCursor();
    if (hot != FHot) {
        FHot = hot;
        update();
    }
}

void TkvtMarkControl::mouseReleaseEvent(QMouseEvent *AEvent)
{
    const QPoint pos = AEvent->position().toPoint();
    // Letting go outside the control gives no click, though MarkPressed has already acted on the
    // press.
    if (AEvent->button() == Qt::LeftButton && OnClick && isEnabled() && rect().contains(pos))
        OnClick(this);
    if (OnMouseUp)
        OnMouseUp(this, AEvent->button(), AEvent->modifiers(), pos.x(), pos.y());
}

void TkvtMarkControl::mouseDoubleClickEvent(QMouseEvent *AEvent)
{
    if (AEvent->button() == Qt::LeftButton && isEnabled() && OnDblClick)
        OnDblClick(this);
    // Qt sends a double click in place of the second press; passed on, it lets two quick clicks
    // act twice.
    mousePressEvent(AEvent);
}

void TkvtMarkControl::leaveEvent(QEvent *AEvent)
{
    QWidget::leaveEvent(AEvent);
    if (!FHot)
        return;
    FHot = false;
    unsetCursor();
    update();
}

void TkvtMarkControl::changeEvent(QEvent *AEvent)
{
    QWidget::changeEvent(AEvent);
    if (AEvent->type() == QEvent::FontChange)
        update();
    if (AEvent->type() != QEvent::EnabledChange)
        return;
    if (!isEnabled()) {
        // mouseMoveEvent returns before it touches FHot while disabled, so the flag is cleared
        // here.
        FHot = false;
        if (FFocused) {
            DoExit();
            // A disabled input gets no keys; keeping the focus reference would also make the next
            // SetFocus a no-op, so the control could never show its focus again.
            ReleaseFocusedInput(this);
        }
    }
    update();
}

// ---------------------------------------------------------------------------------------------
// Painting

void TkvtMarkControl::paintEvent(QPaintEvent *)
{
    if (width() <= 0 || height() <= 0)
        return;
    if (FBuffer.size() != size())
        FBuffer = QImage(size(), QImage::Format_ARGB32_Premultiplied);
    // New image memory is uninitialised and a kept buffer holds the last frame; the fill covers
    // both.
    FBuffer.fill(Widgets::ParentColor(this));
    {
        // The inner block ends this painter before the buffer is drawn onto the widget.
        QPainter painter(&FBuffer);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRect mark = GetMarkRect();
        DrawMark(painter, mark);
        DrawCaption(painter, mark);
    }
    QPainter(this).drawImage(0, 0, FBuffer);
}

void TkvtMarkControl::DrawCaption(QPainter &APainter, const QRect &AMark) const
{
    const QStringList lines = GetCaptionLines();
    if (lines.isEmpty() || FLabel->Position() == TkvtLabelPosition::lpNone)
        return;
    TColor color = FFont.Color();
    if (FFocused && FLabel->FontColorFocused() != Widgets::clNone)
        color = FLabel->FontColorFocused();
    // Tested last, so grey wins over both the focus colour and the font's.
    if (!isEnabled())
        color = Widgets::clGrayText;
    const QFont font = FFont.ToQFont();
    const Widgets::TFontMeasurer measurer(font);
    const int n = int(lines.size());
    const int lh = measurer.LineHeight();
    const int ls = ScaleInt(FLabel->LineSpacing());
    const int total = n * lh + ls * (n - 1);
    const int sp = ScaleInt(FLabel->Spacing());
    const int markRight = AMark.left() + AMark.width();
    const int markBottom = AMark.top() + AMark.height();
    int x0 = 0, right = width(), y0 = (height() - total) / 2;
    switch (FLabel->Position()) {
    case TkvtLabelPosition::lpLeft:
        right = AMark.left() - sp;
        break;
    case TkvtLabelPosition::lpRight:
    case TkvtLabelPosition::lpInside:
        x0 = markRight + sp;
        right = FLabel->FixedWidth() >= 1 ? x0 + ScaleInt(FLabel->FixedWidth()) : width();
        break;
    case TkvtLabelPosition::lpTop:
        x0 = AMark.left();
        y0 = AMark.top() - total - sp;
        break;
    case TkvtLabelPosition::lpBottom:
        x0 = AMark.left();
        y0 = markBottom + sp;
        break;
    case TkvtLabelPosition::lpNone:
        return;
    }
    APainter.setFont(font);
    APainter.setPen(Widgets::ColorToQColor(color, palette()));
    const QFontMetrics metrics(font);
    for (int i = 0; i < n; ++i) {
        const int w = measurer.TextWidth(lines[i]);
        int x = x0;
        // Between 22 and 150 a line of 60 starts at 56 when centred and at 90 when right-aligned;
        // each line is placed by its own width.
        if (FLabel->Align() == TkvtLabelAlign::laCenter)
            x = x0 + (qMax(0, right - x0) - w) / 2;
        else if (FLabel->Align() == TkvtLabelAlign::laRight)
            x = right - w;
        // drawText takes the baseline, so the ascent is added to the line's top.
        APainter.drawText(x, y0 + i * (lh + ls) + metrics.ascent(), lines[i]);
    }
}
