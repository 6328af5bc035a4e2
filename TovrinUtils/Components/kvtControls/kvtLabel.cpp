/*
 * Draws a caption with optional fill, border, blurred shadow and marquee animation, and turns Qt
 * mouse events into handler calls. Setters that affect the text's size go through TextChanged,
 * which drops the cached measurement, resizes an auto-sized label and repaints; the purely visual
 * ones just repaint. The timer started in MarqueeChanged calls Tick, which moves the offset, typed
 * length or fade level that paintEvent reads on the next repaint. Measure is lazy, so code that
 * uses FTextWidth or FTextHeight has to call it first. Shadows pass through a two-stage cache, a
 * blurred mask and then a tinted image, so that animation frames do not blur again without need.
 */
#include "TovrinUtils/Components/kvtControls/kvtLabel.h"

#include "Platform/Widgets/Widgets.Text.h"
#include "Platform/Widgets/Widgets.Timers.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <cstring>
#include <vector>

using Widgets::ColorToQColor;

namespace {

// Box blur of one line of alpha values: each the mean of those within ±ARadius inside the line.
void BlurLine(const quint8 *AIn, quint8 *AOut, int ACount, int AStride, int ARadius)
{
    // The window is kept as a running sum, so the cost does not depend on the radius. It is
    // preloaded with the first ARadius values, and the loop adds the one that enters at i +
    // ARadius. With radius 2 and 5 values, item 0 averages items 0 to 2, and item 3 averages items
    // 1 to 4.
    int sum = 0, count = 0;
    for (int i = 0; i < qMin(ARadius, ACount); ++i) {
        sum += AIn[i * AStride];
        ++count;
    }
    for (int i = 0; i < ACount; ++i) {
        const int enter = i + ARadius;
        if (enter < ACount) {
            sum += AIn[enter * AStride];
            ++count;
        }
        // The value that leaves is read again from the input after its own output was written,
        // which is why AIn and AOut must be different buffers.
        const int leave = i - ARadius - 1;
        if (leave >= 0) {
            sum -= AIn[leave * AStride];
            --count;
        }
        // count is at least 1, because the window contains item i itself.
        AOut[i * AStride] = quint8(sum / count);
    }
}

// Horizontal, then vertical pass over an Alpha8 image, each reading a copy.
void BoxBlur(QImage &AMask, int ARadius)
{
    const int w = AMask.width(), h = AMask.height();
    // Rows of a QImage are padded, so the stride can exceed the width; the vertical pass uses it
    // as its step from one row to the next.
    const int stride = int(AMask.bytesPerLine());
    std::vector<quint8> copy(size_t(stride) * size_t(h));
    std::memcpy(copy.data(), AMask.constBits(), copy.size());
    quint8 *bits = AMask.bits();
    for (int y = 0; y < h; ++y)
        BlurLine(copy.data() + y * stride, bits + y * stride, w, 1, ARadius);
    // The second pass has to start from the horizontally blurred rows, so the copy is refreshed
    // here.
    std::memcpy(copy.data(), AMask.constBits(), copy.size());
    for (int x = 0; x < w; ++x)
        BlurLine(copy.data() + x, bits + x, h, stride, ARadius);
}

} // namespace

KVT_ASSIGN_VALUES(TkvtTextShadow)
KVT_ASSIGN_VALUES(TkvtMarquee)
KVT_ASSIGN_VALUES(TkvtBorder)

TkvtLabel::TkvtLabel(QWidget *AParent, Widgets::TComponent *AOwner)
    : QWidget(AParent), Widgets::TComponent(AOwner), FAnimationTimer(Widgets::CreateTimer())
{
    setFocusPolicy(Qt::NoFocus);
    resize(200, 24);
    // Shadow and border do not change the text's size, so a repaint is enough. A font change needs
    // a new measurement, and a marquee change restarts the animation.
    FShadow.OnChange = [this](TkvtSettings *) { update(); };
    FBorder.OnChange = [this](TkvtSettings *) { update(); };
    FMarquee.OnChange = [this](TkvtSettings *) { MarqueeChanged(); };
    FFont.OnChange = [this] { TextChanged(); };
}

TkvtLabel::~TkvtLabel()
{
    // The timer callback captures this, so it is stopped before the members go away.
    FAnimationTimer->Stop();
    if (FManagerSubscribed)
        TkvtManager::Default().UnregisterComponent(this);
}

void TkvtLabel::SetCaption(const QString &AValue)
{
    if (FCaption == AValue)
        return;
    FCaption = AValue;
    // The typed length counts characters of the old caption, so typing starts again with the new
    // one.
    FTypewriterPos = 0;
    TextChanged();
}

void TkvtLabel::SetColor(TColor AValue)
{
    FColor = AValue;
    update();
}

void TkvtLabel::SetTextAlign(TkvtTextAlign AValue)
{
    FTextAlign = AValue;
    update();
}

void TkvtLabel::SetVerticalAlign(TkvtVerticalAlign AValue)
{
    FVerticalAlign = AValue;
    update();
}

void TkvtLabel::SetWordWrap(bool AValue)
{
    if (FWordWrap == AValue)
        return;
    FWordWrap = AValue;
    TextChanged();
}

void TkvtLabel::SetAutoSize(bool AValue)
{
    if (FAutoSize == AValue)
        return;
    FAutoSize = AValue;
    DoAutoSize();
    update();
}

void TkvtLabel::SetTransparent(bool AValue)
{
    FTransparent = AValue;
    update();
}

void TkvtLabel::SetEllipsis(bool AValue)
{
    FEllipsis = AValue;
    update();
}

void TkvtLabel::SetPaddingH(int AValue)
{
    // Clamped before the comparison, so setting -5 on a padding of 0 changes nothing and triggers
    // no new measurement.
    AValue = qMax(0, AValue);
    if (FPaddingH == AValue)
        return;
    FPaddingH = AValue;
    TextChanged();
}

void TkvtLabel::SetPaddingV(int AValue)
{
    AValue = qMax(0, AValue);
    if (FPaddingV == AValue)
        return;
    FPaddingV = AValue;
    TextChanged();
}

// While loading, just the flag is stored and DoLoaded applies the style later. Switching it off
// ends the subscription but keeps the font and shadow last taken from the manager.
void TkvtLabel::SetUseManagerStyle(bool AValue)
{
    if (FUseManagerStyle == AValue)
        return;
    FUseManagerStyle = AValue;
    if (IsLoading())
        return;
    if (AValue) {
        TakeManagerStyle();
    } else if (FManagerSubscribed) {
        TkvtManager::Default().UnregisterComponent(this);
        FManagerSubscribed = false;
    }
    update();
}

void TkvtLabel::TakeManagerStyle()
{
    TkvtManager &manager = TkvtManager::Default();
    if (!FManagerSubscribed) {
        manager.RegisterComponent(this);
        FManagerSubscribed = true;
    }
    const TkvtLabelFontSettings &font = manager.LabelStyle().Font();
    // The change handler is moved out of the font while the setters run and put back afterwards;
    // the single TextChanged at the end then covers all the new values.
    const std::function<void()> onChange = std::move(FFont.OnChange);
    // An empty name or a size of 0 or less leaves the label's own value in place, while colour and
    // style are taken over unconditionally.
    if (!font.Name().isEmpty())
        FFont.SetName(font.Name());
    if (font.Size() > 0)
        FFont.SetSize(font.Size());
    FFont.SetColor(font.Color());
    FFont.SetStyle(font.Style());
    FFont.OnChange = onChange;
    const TkvtLabelShadowSettings &shadow = manager.LabelStyle().Shadow();
    // The values are assigned in one go, in the field order of F; the repaint comes from
    // TextChanged below.
    FShadow.F = {shadow.Enabled(), shadow.Color(), shadow.Blur(), shadow.OffsetX(), shadow.OffsetY(), shadow.Opacity()};
    TextChanged();
}

void TkvtLabel::RefreshFromManager()
{
    if (FUseManagerStyle)
        TakeManagerStyle();
    update();
}

// Catches up on what SetUseManagerStyle, DoAutoSize and MarqueeChanged hold back while loading.
// The order matters: the style sets the font, the font decides the size, and the marquee's start
// position depends on that size.
void TkvtLabel::DoLoaded()
{
    NeedMeasure();
    if (FUseManagerStyle)
        TakeManagerStyle();
    DoAutoSize();
    MarqueeChanged();
}

// ---------------------------------------------------------------------------------------------
// Measuring

void TkvtLabel::NeedMeasure() { FNeedMeasure = true; }

// Recomputes the text size if NeedMeasure was called since the last time. Wrapped text is measured
// at the width between the paddings: a label 200 wide with padding 10 wraps at 180, and never
// below 1. Sizes are rounded up so that the last partial pixel is counted.
void TkvtLabel::Measure()
{
    if (!FNeedMeasure)
        return;
    FNeedMeasure = false;
    const QFont font = FFont.ToQFont();
    const QSizeF size = FWordWrap ? Widgets::MeasureText(font, FCaption, qMax(1, width() - 2 * FPaddingH))
                                  : Widgets::MeasureText(font, FCaption, 0);
    FTextWidth = int(std::ceil(size.width()));
    FTextHeight = int(std::ceil(size.height()));
}

int TkvtLabel::TextWidth()
{
    Measure();
    return FTextWidth;
}

int TkvtLabel::TextHeight()
{
    Measure();
    return FTextHeight;
}

// Without wrapping both sides follow the text: 80 x 16 with paddings 4 and 2 gives 88 x 20. With
// wrapping the width is an input to the measurement, so it stays and only the height follows.
void TkvtLabel::DoAutoSize()
{
    if (!FAutoSize || IsLoading())
        return;
    Measure();
    const int h = FTextHeight + 2 * FPaddingV;
    const int w = FWordWrap ? width() : FTextWidth + 2 * FPaddingH;
    if (w != width() || h != height())
        resize(w, h);
}

// The measurement must be marked stale first, because DoAutoSize measures at once.
void TkvtLabel::TextChanged()
{
    NeedMeasure();
    DoAutoSize();
    update();
}

void TkvtLabel::resizeEvent(QResizeEvent *AEvent)
{
    QWidget::resizeEvent(AEvent);
    // The wrap width depends on the label's width. Marking the size stale without resizing here
    // keeps DoAutoSize's own resize from looping.
    NeedMeasure();
}

// ---------------------------------------------------------------------------------------------
// Animation

int TkvtLabel::AnimationInterval() const { return qMax(100 - FMarquee.Speed() / 2, 10); }

// Tells what the settings ask for, not whether the text is moving: it stays true during a hover
// pause and during the delay.
bool TkvtLabel::IsMarqueeRunning(TMarqueeStyle AStyle) const
{
    return FMarquee.Active() && FMarquee.Style() == AStyle;
}

// Puts the current style at its starting point and lets the delay run again. Continuous text
// starts just outside the edge it enters from: moving left it begins at the label's width, moving
// right at minus the text width.
void TkvtLabel::ResetMarquee()
{
    Measure();
    switch (FMarquee.Style()) {
    case TMarqueeStyle::msContinuous:
        switch (FMarquee.Direction()) {
        case TMarqueeDirection::mdLeft: FMarqueeOffset = float(width()); break;
        case TMarqueeDirection::mdRight: FMarqueeOffset = float(-FTextWidth); break;
        case TMarqueeDirection::mdUp: FMarqueeOffset = float(height()); break;
        case TMarqueeDirection::mdDown: FMarqueeOffset = float(-FTextHeight); break;
        }
        break;
    case TMarqueeStyle::msBounce:
        FMarqueeOffset = float(FPaddingH);
        FMarqueeBounceDir = 1;
        break;
    case TMarqueeStyle::msTypewriter: FTypewriterPos = 0; break;
    case TMarqueeStyle::msFadeInOut:
        FFadeAlpha = 0;
        FFadeDir = 1;
        break;
    case TMarqueeStyle::msNone: break;
    }
    FDelayCounter = 0;
    update();
}

void TkvtLabel::MarqueeChanged()
{
    if (FMarquee.Active() && FMarquee.Style() != TMarqueeStyle::msNone && !IsLoading()) {
        ResetMarquee();
        // The interval is fixed when the timer starts, so a new speed takes effect through this
        // restart. Speed 50 gives an interval of 100 - 25 = 75, and from speed 180 upwards it
        // stays at the floor of 10.
        FAnimationTimer->Start(AnimationInterval(), [this] { Tick(); });
    } else {
        FAnimationTimer->Stop();
    }
    update();
}

void TkvtLabel::Tick()
{
    if (FIsPaused)
        return;
    // The delay is counted in whole intervals. With a delay of 200 and an interval of 75 the
    // counter goes 75, 150, 225, so three ticks are spent waiting and the fourth one moves.
    if (FDelayCounter < FMarquee.Delay()) {
        FDelayCounter += AnimationInterval();
        return;
    }
    Measure();
    // Speed 50 is one pixel per tick. Speed also shortens the interval, so it acts twice on the
    // visible pace.
    const float s = float(FMarquee.Speed()) / 50;
    const TMarqueeDirection direction = FMarquee.Direction();
    const bool horizontal = direction == TMarqueeDirection::mdLeft || direction == TMarqueeDirection::mdRight;
    const int extent = horizontal ? width() : height();
    const int textExtent = horizontal ? FTextWidth : FTextHeight;
    switch (FMarquee.Style()) {
    case TMarqueeStyle::msContinuous:
        if (direction == TMarqueeDirection::mdLeft || direction == TMarqueeDirection::mdUp) {
            FMarqueeOffset -= s;
            if (FMarqueeOffset < -float(textExtent + FMarquee.Gap()))
                FMarqueeOffset = float(extent);
        } else {
            FMarqueeOffset += s;
            if (FMarqueeOffset > float(extent + FMarquee.Gap()))
                FMarqueeOffset = float(-textExtent);
        }
        break;
    case TMarqueeStyle::msBounce: {
        const int padding = horizontal ? FPaddingH : FPaddingV;
        // The text travels between the paddings: extent 200, text 80 and padding 10 give the range
        // 10 to 110. If the text does not fit, both limits equal the padding and it stays in
        // place. Resetting the delay counter makes it rest at either end.
        const float upper = float(qMax(extent - textExtent - padding, padding));
        FMarqueeOffset += s * float(FMarqueeBounceDir);
        if (FMarqueeOffset > upper) {
            FMarqueeOffset = upper;
            FMarqueeBounceDir = -1;
            FDelayCounter = 0;
        } else if (FMarqueeOffset < float(padding)) {
            FMarqueeOffset = float(padding);
            FMarqueeBounceDir = 1;
            FDelayCounter = 0;
        }
        break;
    }
    case TMarqueeStyle::msTypewriter:
        // One character is added per tick. Once the whole caption has been shown, the next tick
        // goes back to 0 and the delay runs before typing resumes.
        if (FTypewriterPos < FCaption.size()) {
            ++FTypewriterPos;
        } else {
            FTypewriterPos = 0;
            FDelayCounter = 0;
        }
        break;
    case TMarqueeStyle::msFadeInOut:
        // At speed 50 a fade from 0 to 1 takes about 30 ticks. The level is clamped at both ends,
        // where the direction flips and the delay runs again.
        FFadeAlpha += s / 30 * float(FFadeDir);
        if (FFadeAlpha >= 1) {
            FFadeAlpha = 1;
            FFadeDir = -1;
            FDelayCounter = 0;
        } else if (FFadeAlpha <= 0) {
            FFadeAlpha = 0;
            FFadeDir = 1;
            FDelayCounter = 0;
        }
        break;
    case TMarqueeStyle::msNone: break;
    }
    update();
}

// ---------------------------------------------------------------------------------------------
// Input

void TkvtLabel::enterEvent(QEnterEvent *AEvent)
{
    QWidget::enterEvent(AEvent);
    FIsHovered = true;
    if (FMarquee.Active() && FMarquee.PauseOnHover()) {
        // Tick does nothing while this is set, and paintEvent draws scrolling text at its normal
        // aligned position. The offset is kept, so the movement resumes from there on leaving.
        FIsPaused = true;
        update();
    }
    if (OnMouseEnter)
        OnMouseEnter(this);
}

void TkvtLabel::leaveEvent(QEvent *AEvent)
{
    QWidget::leaveEvent(AEvent);
    FIsHovered = false;
    // Tests the pause itself rather than PauseOnHover, so a label still resumes if that setting
    // was changed while the mouse was over it.
    if (FIsPaused) {
        FIsPaused = false;
        update();
    }
    if (OnMouseLeave)
        OnMouseLeave(this);
}

// The base class is not called, because its default handler ignores the event and would pass it on
// to the parent.
void TkvtLabel::mousePressEvent(QMouseEvent *AEvent)
{
    const QPoint pos = AEvent->position().toPoint();
    if (OnMouseDown)
        OnMouseDown(this, AEvent->button(), AEvent->modifiers(), pos.x(), pos.y());
}

void TkvtLabel::mouseReleaseEvent(QMouseEvent *AEvent)
{
    const QPoint pos = AEvent->position().toPoint();
    // A click handler may delete the label. The QPointer then becomes null and OnMouseUp is
    // skipped instead of being read from a destroyed object.
    const QPointer<TkvtLabel> self(this);
    // Qt keeps sending mouse events to the pressed widget even outside it, so the position check
    // drops a click whose button was released elsewhere.
    if (AEvent->button() == Qt::LeftButton && rect().contains(pos) && OnClick)
        OnClick(this);
    if (self && OnMouseUp)
        OnMouseUp(this, AEvent->button(), AEvent->modifiers(), pos.x(), pos.y());
}

void TkvtLabel::mouseDoubleClickEvent(QMouseEvent *AEvent)
{
    if (AEvent->button() == Qt::LeftButton && OnDblClick)
        OnDblClick(this);
}

// Qt reports moves without a pressed button only when mouse tracking is on, which the constructor
// does not enable.
void TkvtLabel::mouseMoveEvent(QMouseEvent *AEvent)
{
    if (OnMouseMove) {
        const QPoint pos = AEvent->position().toPoint();
        OnMouseMove(this, AEvent->modifiers(), pos.x(), pos.y());
    }
}

// ---------------------------------------------------------------------------------------------
// Painting

QString TkvtLabel::VisibleText() const
{
    // For "abc" the successive ticks show "a", "ab" and then the full caption, since at full
    // length this test no longer holds.
    if (IsMarqueeRunning(TMarqueeStyle::msTypewriter) && FTypewriterPos < FCaption.size())
        return FCaption.left(FTypewriterPos);
    return FCaption;
}

// The colour that fading text is mixed with. A transparent label has no fill of its own, so its
// parent's colour is used if there is a parent.
QColor TkvtLabel::BackgroundColor() const
{
    if (FTransparent && parentWidget())
        return Widgets::ParentColor(this);
    return ColorToQColor(FColor);
}

void TkvtLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    // The half-pixel inset puts a border of width 1 on pixel centres, so it is drawn sharp and
    // stays inside the widget.
    const QRectF frame(0.5, 0.5, width() - 1, height() - 1);
    QPainterPath path;
    if (FBorder.CornerRadius() > 0)
        path.addRoundedRect(frame, FBorder.CornerRadius(), FBorder.CornerRadius());
    else
        path.addRect(frame);
    if (!FTransparent)
        painter.fillPath(path, ColorToQColor(FColor));
    if (FBorder.Enabled() && FBorder.Width() > 0) {
        painter.setPen(QPen(ColorToQColor(FBorder.Color()), FBorder.Width()));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(path);
    }

    const QString text = VisibleText();
    if (text.isEmpty())
        return;
    Measure();
    qreal x = FPaddingH;
    // Wrapped text keeps x at the left padding, because its lines are aligned inside the box by
    // DrawText.
    if (!FWordWrap) {
        if (FTextAlign == TkvtTextAlign::taCenter)
            x = (width() - FTextWidth) / 2;
        else if (FTextAlign == TkvtTextAlign::taRight)
            x = width() - FTextWidth - FPaddingH;
    }
    qreal y = FPaddingV;
    if (FVerticalAlign == TkvtVerticalAlign::vaCenter)
        y = (height() - FTextHeight) / 2;
    else if (FVerticalAlign == TkvtVerticalAlign::vaBottom)
        y = height() - FTextHeight - FPaddingV;
    const bool scrolling = (IsMarqueeRunning(TMarqueeStyle::msContinuous) || IsMarqueeRunning(TMarqueeStyle::msBounce)) &&
                           !FIsPaused;
    const bool horizontal = FMarquee.Direction() == TMarqueeDirection::mdLeft ||
                            FMarquee.Direction() == TMarqueeDirection::mdRight;
    // Only the moving axis is replaced; the other keeps its alignment. Rounding happens here and
    // not in FMarqueeOffset, so fractions add up and speeds below 50 still advance.
    if (scrolling)
        (horizontal ? x : y) = std::round(FMarqueeOffset);
    const qreal opacity = IsMarqueeRunning(TMarqueeStyle::msFadeInOut) ? FFadeAlpha : 1.0;

    QColor color = ColorToQColor(FFont.Color());
    if (opacity < 0.999) {
        const QColor back = BackgroundColor();
        // The text fades by mixing its colour into the background, not by alpha. Black on white at
        // opacity 0.25 gives 255 * 0.75, rounded to 191.
        auto mix = [opacity](int b, int f) { return int(std::lround(b * (1 - opacity) + f * opacity)); };
        color = QColor(mix(back.red(), color.red()), mix(back.green(), color.green()), mix(back.blue(), color.blue()));
    }
    const bool second = scrolling && IsMarqueeRunning(TMarqueeStyle::msContinuous);
    // Distance from the first copy to the second in a continuous marquee: text 80 and gap 20 with
    // the first copy at 30 put the second at 130.
    const qreal dx = horizontal ? FTextWidth + FMarquee.Gap() : 0;
    const qreal dy = horizontal ? 0 : FTextHeight + FMarquee.Gap();
    // Shadows are painted before any text, so the shadow of one copy cannot cover the letters of
    // the other. Blank text has nothing to cast one.
    if (FShadow.Enabled() && !text.trimmed().isEmpty()) {
        PaintShadow(painter, text, x, y, opacity);
        if (second)
            PaintShadow(painter, text, x + dx, y + dy, opacity);
    }
    PaintText(painter, text, x, y, color);
    if (second)
        PaintText(painter, text, x + dx, y + dy, color);
}

void TkvtLabel::PaintText(QPainter &APainter, const QString &AText, qreal AX, qreal AY, const QColor &AColor)
{
    const QFont font = FFont.ToQFont();
    APainter.setPen(AColor);
    if (!FWordWrap) {
        APainter.setFont(font);
        // drawText places the baseline, whereas AY is the top of the text, hence the ascent.
        APainter.drawText(QPointF(AX, AY + QFontMetricsF(font).ascent()), AText);
        return;
    }
    const Qt::Alignment align = FTextAlign == TkvtTextAlign::taCenter ? Qt::AlignHCenter
                                : FTextAlign == TkvtTextAlign::taRight ? Qt::AlignRight
                                                                       : Qt::AlignLeft;
    // With AX at the left padding the box is as wide as the wrap width in Measure, so lines break
    // where they were measured.
    const QRectF box(AX, AY, width() - FPaddingH - AX, height());
    Widgets::DrawText(APainter, box, AText, font,
                      {align | Qt::AlignTop, true,
                       FEllipsis ? Widgets::TTextTrimming::EllipsisChar : Widgets::TTextTrimming::None});
}

// Returns the blurred coverage of the text, rebuilt when anything that shapes it changes. Colour
// and opacity are left out of the comparison because PaintShadow applies them. The text size must
// be measured beforehand, and the reference points into the cache, so the next rebuild replaces
// its content.
const QImage &TkvtLabel::ShadowMask(const QString &AText)
{
    const QFont font = FFont.ToQFont();
    QSize box(FTextWidth, FTextHeight);
    if (FWordWrap) {
        const int w = qMax(1, width() - 2 * FPaddingH);
        const int h = int(std::ceil(Widgets::MeasureText(font, AText, w).height()));
        box = QSize(w, h > 0 ? h : FTextHeight);
    }
    TShadowCache &cache = FShadowCache;
    if (!cache.Mask.isNull() && cache.Text == AText && cache.Font == font && cache.Box == box &&
        cache.Blur == FShadow.Blur() && cache.Wrapped == FWordWrap && cache.Align == FTextAlign)
        return cache.Mask;
    const int blur = FShadow.Blur();
    // Margin around the text that gives the blur room to spread: blur 5 gives 12 pixels a side.
    // PaintShadow computes the same value to place the image, so the two formulas must stay equal.
    const int m = qMax(2 * blur + 2, 4);
    QImage coverage(box.width() + 2 * m, box.height() + 2 * m, QImage::Format_ARGB32_Premultiplied);
    coverage.fill(Qt::transparent);
    {
        // The enclosing block ends the painter before the pixels are read below.
        QPainter painter(&coverage);
        painter.setRenderHint(QPainter::TextAntialiasing);
        painter.setPen(Qt::white);
        if (FWordWrap) {
            const Qt::Alignment align = FTextAlign == TkvtTextAlign::taCenter ? Qt::AlignHCenter
                                        : FTextAlign == TkvtTextAlign::taRight ? Qt::AlignRight
                                                                               : Qt::AlignLeft;
            Widgets::DrawText(painter, QRectF(m, m, box.width(), box.height()), AText, font,
                              {align | Qt::AlignTop, true,
                               FEllipsis ? Widgets::TTextTrimming::EllipsisChar : Widgets::TTextTrimming::None});
        } else {
            painter.setFont(font);
            painter.drawText(QPointF(m, m + QFontMetricsF(font).ascent()), AText);
        }
    }
    // White text on nothing: its blue channel is its coverage.
    QImage mask(coverage.size(), QImage::Format_Alpha8);
    for (int y = 0; y < coverage.height(); ++y) {
        const auto *in = reinterpret_cast<const QRgb *>(coverage.constScanLine(y));
        quint8 *out = mask.scanLine(y);
        for (int x = 0; x < coverage.width(); ++x)
            out[x] = quint8(qBlue(in[x]));
    }
    if (blur > 0)
        BoxBlur(mask, blur);
    // The tinted image is reset along with the mask, which makes PaintShadow build a new one.
    cache = {AText, font, box, blur, FWordWrap, FTextAlign, mask, QImage(), 0, -1};
    return cache.Mask;
}

void TkvtLabel::PaintShadow(QPainter &APainter, const QString &AText, qreal AX, qreal AY, qreal AOpacity)
{
    const QImage &mask = ShadowMask(AText);
    // During a fade this alpha changes from tick to tick, so the tint is redone while the costly
    // blurred mask is reused.
    const int a = int(std::lround(FShadow.Opacity() * AOpacity));
    TShadowCache &cache = FShadowCache;
    if (cache.Tinted.isNull() || cache.TintAlpha != a || cache.TintColor != FShadow.Color()) {
        const QColor color = ColorToQColor(FShadow.Color());
        QImage tinted(mask.size(), QImage::Format_ARGB32_Premultiplied);
        for (int y = 0; y < mask.height(); ++y) {
            const quint8 *in = mask.constScanLine(y);
            auto *out = reinterpret_cast<QRgb *>(tinted.scanLine(y));
            for (int x = 0; x < mask.width(); ++x) {
                // The premultiplied format needs colour channels already scaled by alpha. Mask 128
                // with a = 100 gives t = 50, and a red of 200 is stored as 39.
                const int t = in[x] * a / 255;
                out[x] = qRgba(color.red() * t / 255, color.green() * t / 255, color.blue() * t / 255, t);
            }
        }
        cache.Tinted = tinted;
        cache.TintAlpha = a;
        cache.TintColor = FShadow.Color();
    }
    const int m = qMax(2 * FShadow.Blur() + 2, 4);
    // Subtracting the margin puts the text inside the image at AX plus the offset: AX 10, offset 2
    // and blur 4 draw the image at 2, and its text starts 10 pixels further, at 12.
    APainter.drawImage(QPointF(AX + FShadow.OffsetX() - m, AY + FShadow.OffsetY() - m), cache.Tinted);
}
