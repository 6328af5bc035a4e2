/*
 * Draws toast cards into images, slides and fades the windows that show them, and limits how many
 * are open at once. A request goes from the free functions to one shared engine, which builds a
 * window or queues the request. A new window is created, laid out, then presented, because showing
 * it keeps the x that the layout gave. Each timer tick steps the windows, frees the faded ones and
 * fills free places from the queue. A window does not free itself: it sets FClosing and runs its
 * alpha down to 0, and the engine takes the two together as the sign to remove it.
 */
#include "TovrinUtils/Components/kvtControls/kvtToast.h"

#include "Platform/Threading/Threading.Clock.h"
#include "Platform/Widgets/Widgets.Application.h"
#include "Platform/Widgets/Widgets.Text.h"
#include "Platform/Widgets/Widgets.Timers.h"

#include <QBitmap>
#include <QCoreApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

using Widgets::ColorToQColor;

namespace {

// Set by ToastEngine() on first use and cleared by the engine's destructor, so it does not keep
// pointing at a deleted engine.
TkvtToastEngine *GToastEngine = nullptr;

// Distance a toast slides in from, beyond its place.
constexpr float kSlideDistance = 50;
// Off-screen distance of a toast before its first step.
constexpr int kOffScreen = 50;
constexpr int kCardPadding = 15;
constexpr int kIconSize = 40;
constexpr int kTextLeft = kCardPadding + kIconSize + kCardPadding; // from the card's left edge
// The 70 of kTextLeft plus a right padding of 15: a card 300 wide leaves 215 for text. Measuring
// and drawing must use the same width, or the lines would break differently from the height worked
// out for them.
constexpr int kTextMargin = 85;                                    // card width less text width

// Fast start, soft end: 0 gives 0, 0.5 gives 0.875, 1 gives 1.
float EaseOutCubic(float x) { return 1 - std::pow(1 - x, 3.0f); }
// Also runs from 0 to 1 but passes 1 on the way: 0.5 gives about 1.088. That overshoot makes the
// bounce.
float EaseOutBack(float x) { return 1 + 2.70158f * std::pow(x - 1, 3.0f) + 1.70158f * std::pow(x - 1, 2.0f); }

QPainterPath RoundedRect(const QRectF &ARect, qreal ARadius)
{
    QPainterPath path;
    if (ARadius <= 0)
        path.addRect(ARect);
    else
        path.addRoundedRect(ARect, ARadius, ARadius);
    return path;
}

} // namespace

QString ToastTypeTitle(TkvtToastType AType)
{
    switch (AType) {
    case TkvtToastType::ttSuccess: return QStringLiteral("Готово");
    case TkvtToastType::ttInfo: return QStringLiteral("Информация");
    case TkvtToastType::ttError: return QStringLiteral("Ошибка");
    case TkvtToastType::ttWarning: return QStringLiteral("Предупреждение");
    case TkvtToastType::ttProgress: return QStringLiteral("Прогресс");
    }
    // Reached only by a value outside the enumerators; the switch has no default, so a compiler
    // can warn when a new type lacks a title.
    return QStringLiteral("Уведомление");
}

// ---------------------------------------------------------------------------------------------
// TkvtToastWindow

TkvtToastWindow::TkvtToastWindow(TkvtToastEngine *AEngine, const QString &ATitle, const QString &AMessage,
                                 TkvtToastType AType, TToastCallback ACallback, bool AManualProgress, bool AWaits)
    : QWidget(nullptr, Widgets::kFloatingWindowFlags),
      FTitle(ATitle), FMessage(AMessage), FType(AType), FEngine(AEngine), FCallback(std::move(ACallback)),
      FTranslucent(Widgets::HasCompositor()), FBottom(Settings().IsBottomPosition()),
      FManualProgress(AManualProgress), FWaits(AWaits && !AManualProgress)
{
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TranslucentBackground, FTranslucent);
    setFocusPolicy(Qt::NoFocus);
    // 0 means no countdown: UpdateAnimation tests for it before it lowers FRemaining.
    FDisplayDuration = FManualProgress || FWaits ? 0 : Settings().Durations().GetDuration(FType);
    // Must come before resize and CardRect, which both use the height.
    FContentHeight = MeasureContentHeight();
    const int shadow = Settings().ShadowSize();
    // Room for the shadow on both sides: a card 300 wide with a shadow of 10 makes a window 320
    // wide, the card starting at 10.
    resize(Settings().Width() + 2 * shadow, FContentHeight + 2 * shadow);
    FCanvas = QImage(size(), QImage::Format_ARGB32_Premultiplied);
    FShadow = QImage(size(), QImage::Format_ARGB32_Premultiplied);
    // Without a compositor the transparent border can't show what lies behind it, so the window is
    // cut to the card's outline. The mask has one bit per pixel, hence no soft edge.
    if (!FTranslucent) {
        QImage mask(size(), QImage::Format_ARGB32_Premultiplied);
        mask.fill(Qt::transparent);
        QPainter painter(&mask);
        painter.fillPath(RoundedRect(CardRect(), Settings().CornerRadius()), Qt::black);
        painter.end();
        setMask(QBitmap::fromImage(mask.createAlphaMask()));
    }
    // Gives the first paint a finished picture, before any tick has run.
    RenderContent();
}

TkvtToastWindow::~TkvtToastWindow() = default;

// Looked up at each call, so a changed setting is seen by the next drawing or step. The window
// size, display time and shadow are fixed earlier, once per toast.
const TkvtToastSettings &TkvtToastWindow::Settings() const { return TkvtManager::Default().Toast(); }

QRect TkvtToastWindow::CardRect() const
{
    const int shadow = Settings().ShadowSize();
    return QRect(shadow, shadow, Settings().Width(), FContentHeight);
}

void TkvtToastWindow::SetTitle(const QString &AValue)
{
    if (FTitle == AValue)
        return;
    FTitle = AValue;
    RenderContent();
    UpdateLayered();
}

void TkvtToastWindow::SetMessage(const QString &AValue)
{
    if (FMessage == AValue)
        return;
    FMessage = AValue;
    RenderContent();
    UpdateLayered();
}

// Several calls between two ticks cost one drawing, as UpdateAnimation consumes the flag.
void TkvtToastWindow::UpdateContent(const QString &ATitle, const QString &AMessage)
{
    FTitle = ATitle;
    FMessage = AMessage;
    FNeedsRedraw = true;
}

void TkvtToastWindow::SetProgressValue(float AValue)
{
    if (!FManualProgress)
        return;
    FProgressValue = std::clamp(AValue, 0.0f, 1.0f);
    RenderContent();
    UpdateLayered();
}

// FPhase serves both entrance and exit, so it restarts at 0 here, and a second call must not
// restart the fade. From this moment the toast no longer counts in CanShowMore and LayoutToasts
// passes over it, though its window is still visible.
void TkvtToastWindow::CloseToast()
{
    if (FClosing)
        return;
    FClosing = true;
    FPhase = 0;
}

void TkvtToastWindow::ShowToast()
{
    if (!FInitialized) {
        const QRect area = Widgets::ApplicationWorkArea();
        // QRect::bottom() is the last row inside, hence the + 1: a work area of rows 0 to 1039
        // puts a bottom toast at 1040 + 50 = 1090.
        const int top = FBottom ? area.bottom() + 1 + kOffScreen : area.top() - height() - kOffScreen;
        // Kept equal to the real position, as UpdateLayered moves the window to FCurrentTop
        // whenever the two differ.
        FCurrentTop = float(top);
        move(x(), top);
        FInitialized = true;
    }
    show();
}

// Runs one of three stages: exit, entrance, or rest, where the toast glides to its target and
// counts down. Closing is tested first, so a toast closed during its entrance goes straight to the
// exit.
void TkvtToastWindow::UpdateAnimation(int ADeltaTime)
{
    // A window detached during the same tick is still in the engine's copied list and must do
    // nothing here.
    if (!FEngine || FCanvas.isNull())
        return;
    const TkvtToastSettings &settings = Settings();
    // At least 1, since the phases divide by it.
    const float duration = float(qMax<quint32>(1, settings.AnimationDuration()));
    if (FClosing) {
        // The exit takes a third of the entrance time: with 300 ms a 16 ms step adds 0.16, so the
        // phase passes 1 at the seventh step.
        FPhase += float(ADeltaTime) / (duration / 3);
        if (FPhase >= 1) {
            FAlphaValue = 0;
            UpdateLayered();
            return;
        }
        // Above a phase of 0.875 this already rounds to 0 (at 0.96 it is 0.016), so the engine may
        // free the window before the phase reaches 1.
        FAlphaValue = quint8(std::lround((1 - EaseOutCubic(FPhase)) * 255));
        FNeedsRedraw = true;
    } else if (!FEntranceComplete) {
        FPhase += float(ADeltaTime) / duration;
        if (FPhase >= 1) {
            // Held at 1 so that the easing ends exactly at 1 and the last offset is 0.
            FPhase = 1;
            FEntranceComplete = true;
        }
        const TkvtToastAnimation animation = settings.Animation();
        // A pure slide is opaque from its first step; the other animations fade in, the bounce
        // included.
        FAlphaValue = animation == TkvtToastAnimation::taSlideIn ? 255 : quint8(std::lround(EaseOutCubic(FPhase) * 255));
        float offset = 0;
        if (animation == TkvtToastAnimation::taSlideIn || animation == TkvtToastAnimation::taSlideAndFade)
            offset = (1 - EaseOutCubic(FPhase)) * kSlideDistance;
        else if (animation == TkvtToastAnimation::taBounce)
            offset = (1 - EaseOutBack(FPhase)) * kSlideDistance;
        // Bottom toasts come from below and top ones from above. Halfway through, a slide is still
        // 6.25 px away, while a bounce has an offset of about -4.4 and is past its place.
        FCurrentTop = FBottom ? float(FTargetTop) + offset : float(FTargetTop) - offset;
    } else {
        FAlphaValue = 255;
        // Covers a quarter of the remaining way per step, whatever ADeltaTime is, and snaps once
        // less than 1 px is left: 3 px becomes 2.25, 1.69, 1.27, then 0. This is how older toasts
        // move when LayoutToasts gives them a new target.
        const float difference = float(FTargetTop) - FCurrentTop;
        if (std::abs(difference) > 0.5f) {
            FCurrentTop += difference / 4;
            if (std::abs(float(FTargetTop) - FCurrentTop) < 1)
                FCurrentTop = float(FTargetTop);
        } else {
            FCurrentTop = float(FTargetTop);
        }
        // The display time starts only after the entrance. With 4000 ms each step takes 0.004, so
        // the toast stays about 250 steps; a hover stops the count but not the glide.
        if (!FPaused && !FManualProgress && FDisplayDuration > 0) {
            FRemaining -= float(ADeltaTime) / float(FDisplayDuration);
            if (FRemaining <= 0) {
                FRemaining = 0;
                CloseToast();
            }
            // The countdown changes the picture only through the bar, so without one no redraw is
            // needed.
            if (settings.ProgressBar().Visible())
                FNeedsRedraw = true;
        }
    }
    // The spinner's angle comes from the clock, so a new picture is needed at each step.
    if (FType == TkvtToastType::ttProgress)
        FNeedsRedraw = true;
    if (FNeedsRedraw) {
        RenderContent();
        FNeedsRedraw = false;
    }
    // Needed even without a redraw: position and alpha change while the canvas stays the same.
    UpdateLayered();
}

// Adds up the paddings, both texts and the bar's strip: title 20, message 36 and bar 4 give 15 +
// 20 + 4 + 36 + 15 + 9 = 99. The minimum is applied last, so it wins over a smaller maximum. Text
// that needs more than the maximum is trimmed when drawn.
int TkvtToastWindow::MeasureContentHeight() const
{
    const TkvtToastSettings &settings = Settings();
    const qreal textWidth = settings.Width() - kTextMargin;
    const qreal title = Widgets::MeasureText(settings.TitleFont().ToQFont(), FTitle, textWidth).height();
    const qreal message = Widgets::MeasureText(settings.MessageFont().ToQFont(), FMessage, textWidth).height();
    qreal total = kCardPadding + title + 4 + message + kCardPadding;
    if (settings.ProgressBar().Visible())
        total += settings.ProgressBar().Height() + 5;
    return qMax(settings.MinHeight(), qMin(settings.MaxHeight(), int(std::lround(total))));
}

void TkvtToastWindow::RenderShadow()
{
    // Set before the early returns, so a toast without a shadow keeps its empty image and does not
    // try again. The shadow is drawn once per toast.
    FShadowRendered = true;
    FShadow.fill(Qt::transparent);
    const TkvtShadowSettings &shadow = TkvtManager::Default().Shadow();
    const TkvtToastSettings &settings = Settings();
    const int size = settings.ShadowSize();
    if (!shadow.Enabled() || size <= 0 || !FTranslucent)
        return;
    // A blur below 1 falls back to the border width.
    const int blur = shadow.Blur() >= 1 ? shadow.Blur() : size;
    int layers = 0;
    switch (shadow.Quality()) {
    case TkvtShadowQuality::sqNone: return;
    // The lower bound keeps a small blur from showing steps: a blur of 10 gives 4 layers here, 8
    // at sqNormal and 12 at sqHigh.
    case TkvtShadowQuality::sqFast: layers = qMax(blur / 3, 4); break;
    case TkvtShadowQuality::sqNormal: layers = qMax(blur / 2, 8); break;
    case TkvtShadowQuality::sqHigh: layers = qMax(blur, 12); break;
    }
    QPainter painter(&FShadow);
    painter.setRenderHint(QPainter::Antialiasing);
    const TColor color = settings.Colors().GetColors(FType).Shadow();
    // Stacks filled outlines from the card's own size outwards, each larger and fainter, so they
    // add up to the darkest tone near the card. With blur 20, 10 layers and opacity 100, layer 10
    // has spread 0 and alpha 40, layer 5 spread 10 and alpha 10; layer 1 rounds to alpha 0 and is
    // skipped.
    for (int i = layers; i >= 1; --i) {
        const double f = double(i) / layers;
        const double spread = (1 - f) * blur;
        const int alpha = int(std::lround(f * f * shadow.Opacity() * 0.4));
        if (alpha < 2)
            continue;
        const QRectF rect(size - spread + shadow.OffsetX(), size - spread + shadow.OffsetY(),
                          settings.Width() + 2 * spread, FContentHeight + 2 * spread);
        painter.fillPath(RoundedRect(rect, settings.CornerRadius()), ColorToQColor(color, alpha));
    }
}

void TkvtToastWindow::RenderIcon(QPainter &APainter, const QRectF &ACard)
{
    const TkvtToastSettings &settings = Settings();
    const bool bar = settings.ProgressBar().Visible();
    const qreal left = ACard.left() + kCardPadding;
    // Centred in the part of the card above the bar: a bar 4 high lifts the icon by 4.5.
    qreal top = ACard.top() + (ACard.height() - kIconSize) / 2;
    if (bar)
        top -= (settings.ProgressBar().Height() + 5) / 2.0;
    const QRectF circle(left, top, kIconSize, kIconSize);
    APainter.setPen(Qt::NoPen);
    APainter.setBrush(Qt::white);
    APainter.drawEllipse(circle);

    // The card's own background colour, so the sign looks cut out of the white disc.
    const QColor glyph = ColorToQColor(settings.Colors().GetColors(FType).Background());
    // The unit of all sign coordinates, 9 px. The farthest triangle corner lies about 16 px from
    // the centre, inside the disc's radius of 20.
    const qreal s = 20 * 0.45;
    const qreal cx = circle.center().x(), cy = circle.center().y();
    QPen pen(glyph, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    APainter.setBrush(Qt::NoBrush);
    switch (FType) {
    case TkvtToastType::ttSuccess: {
        APainter.setPen(pen);
        const QPointF points[] = {{cx - 0.7 * s, cy}, {cx - 0.1 * s, cy + 0.6 * s}, {cx + 0.7 * s, cy - 0.45 * s}};
        APainter.drawPolyline(points, 3);
        break;
    }
    case TkvtToastType::ttInfo:
        APainter.setPen(Qt::NoPen);
        APainter.setBrush(glyph);
        APainter.drawEllipse(QRectF(cx - 2.5, cy - s, 5, 5));
        APainter.setPen(pen);
        APainter.drawLine(QPointF(cx, cy - 0.15 * s), QPointF(cx, cy + 0.75 * s));
        break;
    case TkvtToastType::ttError:
        APainter.setPen(pen);
        APainter.drawLine(QPointF(cx - 0.5 * s, cy - 0.5 * s), QPointF(cx + 0.5 * s, cy + 0.5 * s));
        APainter.drawLine(QPointF(cx + 0.5 * s, cy - 0.5 * s), QPointF(cx - 0.5 * s, cy + 0.5 * s));
        break;
    case TkvtToastType::ttWarning: {
        APainter.setPen(Qt::NoPen);
        APainter.setBrush(glyph);
        const QPointF triangle[] = {{cx, cy - 1.43 * s}, {cx - 1.43 * s, cy + 1.04 * s}, {cx + 1.43 * s, cy + 1.04 * s}};
        APainter.drawPolygon(triangle, 3);
        // The exclamation mark is painted white over the filled triangle, so it must come after
        // it.
        APainter.setPen(QPen(Qt::white, 2.5, Qt::SolidLine, Qt::RoundCap));
        APainter.drawLine(QPointF(cx, cy - 0.484 * s), QPointF(cx, cy + 0.176 * s));
        APainter.setPen(Qt::NoPen);
        APainter.setBrush(Qt::white);
        APainter.drawEllipse(QRectF(cx - 2, cy + 0.484 * s, 4, 4));
        break;
    }
    case TkvtToastType::ttProgress: {
        APainter.setPen(pen);
        // One turn a second; the platform's arcs run clockwise from the x axis, Qt's the other way.
        const qreal start = double(Threading::DefaultClock().MonotonicMs() % 1000) / 1000.0 * 360.0;
        // Qt counts in sixteenths of a degree: 250 ms into a second the start is 90 degrees,
        // passed as -1440. The sweep of -270 draws three quarters of a ring.
        APainter.drawArc(QRectF(cx - s, cy - s, 2 * s, 2 * s), int(-start * 16), -270 * 16);
        break;
    }
    }
}

// Draws the whole card at full strength into FCanvas. The fade is applied in paintEvent, so alpha
// steps alone need no new picture. The shadow is copied from its cached image, as its layers are
// costly to draw.
void TkvtToastWindow::RenderContent()
{
    if (!FEngine || FCanvas.isNull())
        return;
    if (!FShadowRendered)
        RenderShadow();
    const TkvtToastSettings &settings = Settings();
    // Without clearing, the half-transparent shadow and text edges would grow darker with each
    // redraw.
    FCanvas.fill(Qt::transparent);
    QPainter painter(&FCanvas);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
    painter.drawImage(0, 0, FShadow);

    // As a QRectF, right() and bottom() are the true outer edges, without the 1 px shortfall of
    // QRect.
    const QRectF card = CardRect();
    const TkvtToastTypeColors &colors = settings.Colors().GetColors(FType);
    painter.fillPath(RoundedRect(card, settings.CornerRadius()), ColorToQColor(colors.Background()));
    RenderIcon(painter, card);

    const bool bar = settings.ProgressBar().Visible();
    const qreal textLeft = card.left() + kTextLeft;
    const qreal textWidth = settings.Width() - kTextMargin;
    const QRectF titleBox(textLeft, card.top() + kCardPadding, textWidth, settings.TitleFont().Size() + 6);
    const qreal messageBottom = card.bottom() - (bar ? settings.ProgressBar().Height() + 5 : 0) - 10;
    // Never negative, even on a low card. With the card from 10 to 90, a title size of 14 and a
    // bar 4 high, the title box runs from 25 to 45 and the message from 47 to 71.
    const QRectF messageBox(textLeft, titleBox.bottom() + 2, textWidth, qMax<qreal>(0, messageBottom - titleBox.bottom() - 2));
    const Widgets::TTextFormat format{Qt::AlignLeft | Qt::AlignTop, true, Widgets::TTextTrimming::EllipsisWord};
    painter.setPen(ColorToQColor(settings.TitleFont().Color()));
    Widgets::DrawText(painter, titleBox, FTitle, settings.TitleFont().ToQFont(), format);
    painter.setPen(ColorToQColor(settings.MessageFont().Color()));
    Widgets::DrawText(painter, messageBox, FMessage, settings.MessageFont().ToQFont(), format);
    if (FWaits) {
        // The close mark in the card's top right corner: a click anywhere closes it.
        const QPointF mark(card.right() - kCardPadding - 5, card.top() + kCardPadding + 5);
        painter.setPen(QPen(ColorToQColor(settings.TitleFont().Color()), 2, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(mark + QPointF(-5, -5), mark + QPointF(5, 5));
        painter.drawLine(mark + QPointF(5, -5), mark + QPointF(-5, 5));
    }

    if (bar) {
        const TkvtToastProgressBar &progress = settings.ProgressBar();
        // A manual bar follows the caller's value; the others show the time left. A waiting toast
        // has no countdown, so its bar stays full.
        const qreal value = FManualProgress ? FProgressValue : FRemaining;
        const qreal filled = card.width() * value;
        // Less than one pixel is not drawn.
        if (filled >= 1) {
            const qreal r = settings.CornerRadius();
            const qreal top = card.bottom() - progress.Height();
            QPainterPath path;
            path.moveTo(card.left(), top);
            // From 0.99 on, the bar takes the full width and follows the card's rounded right
            // corner; below that it ends in a straight edge.
            if (value >= 0.99) {
                path.lineTo(card.right(), top);
                path.lineTo(card.right(), card.bottom() - r);
                path.arcTo(QRectF(card.right() - 2 * r, card.bottom() - 2 * r, 2 * r, 2 * r), 0, -90);
            } else {
                path.lineTo(card.left() + filled, top);
                path.lineTo(card.left() + filled, card.bottom());
            }
            path.lineTo(card.left() + r, card.bottom());
            // Follows the bottom left corner from its lowest point to the left edge, so the bar
            // does not stick out of the rounded card.
            path.arcTo(QRectF(card.left(), card.bottom() - 2 * r, 2 * r, 2 * r), 270, -90);
            path.closeSubpath();
            painter.fillPath(path, ColorToQColor(progress.Color(), progress.Opacity()));
        }
    }
}

// Brings the window in line with FCurrentTop, FCanvas and FAlphaValue. It moves only when the
// rounded top changes, and update() asks for a later paint instead of painting at once.
void TkvtToastWindow::UpdateLayered()
{
    if (!FEngine || FCanvas.isNull())
        return;
    const int top = int(std::lround(FCurrentTop));
    if (pos().y() != top)
        move(x(), top);
    update();
}

void TkvtToastWindow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    if (FTranslucent) {
        // Source mode replaces the old pixels instead of blending with them, so a frame does not
        // build on the one before it.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(rect(), Qt::transparent);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        painter.setOpacity(FAlphaValue / 255.0);
    }
    painter.drawImage(0, 0, FCanvas);
}

void TkvtToastWindow::mousePressEvent(QMouseEvent *AEvent)
{
    AEvent->accept();
    // A click during the fade must not run the callback a second time, and a manual-progress toast
    // is closed only by its caller.
    if (AEvent->button() != Qt::LeftButton || FClosing || FManualProgress)
        return;
    // A copy: the callback may close every toast, this one included.
    const TToastCallback callback = FCallback;
    // If the callback runs an event loop of its own, a window freed in it may be deleted before
    // the callback returns; the pointer then reads null. A window that is detached but still alive
    // ignores CloseToast, as FClosing is set.
    const QPointer<TkvtToastWindow> self(this);
    if (callback)
        callback();
    if (self)
        CloseToast();
}

void TkvtToastWindow::enterEvent(QEnterEvent *)
{
    if (Settings().PauseOnHover() && !FClosing && !FManualProgress)
        FPaused = true;
}

void TkvtToastWindow::leaveEvent(QEvent *)
{
    if (Settings().PauseOnHover() && !FClosing && !FManualProgress)
        FPaused = false;
}

// Makes a window inert until it is deleted. Without an engine its steps, drawing and moves return
// early and handles read null; with FClosing set, clicks run no callback.
void TkvtToastWindow::Detach()
{
    FClosing = true;
    FEngine = nullptr;
}

// ---------------------------------------------------------------------------------------------
// TkvtToastHandle

TkvtToastWindow *TkvtToastHandle::Window() const
{
    // Two cases read as null: a deleted window, which QPointer notices, and one that still awaits
    // its deletion, known by its missing engine.
    return FWindow && FWindow->FEngine ? FWindow.data() : nullptr;
}

bool TkvtToastHandle::IsClosing() const
{
    TkvtToastWindow *window = Window();
    return !window || window->IsClosing();
}

void TkvtToastHandle::SetProgressValue(float AValue)
{
    if (TkvtToastWindow *window = Window())
        window->SetProgressValue(AValue);
}

void TkvtToastHandle::SetMessage(const QString &AValue)
{
    if (TkvtToastWindow *window = Window())
        window->SetMessage(AValue);
}

void TkvtToastHandle::SetTitle(const QString &AValue)
{
    if (TkvtToastWindow *window = Window())
        window->SetTitle(AValue);
}

void TkvtToastHandle::CloseToast()
{
    if (TkvtToastWindow *window = Window())
        window->CloseToast();
}

// ---------------------------------------------------------------------------------------------
// TkvtToastEngine

TkvtToastEngine::TkvtToastEngine() : FTimer(Widgets::CreateTimer()) {}

TkvtToastEngine::~TkvtToastEngine()
{
    // Set first, so that calls arriving during the teardown create, lay out and step nothing.
    FDestroying = true;
    FTimer->Stop();
    // Taken out of the member before deleting, so FToasts holds no dangling pointers. The windows
    // are deleted directly, since no event loop may be left to carry out deleteLater.
    const std::vector<TkvtToastWindow *> toasts = std::move(FToasts);
    for (TkvtToastWindow *window : toasts) {
        window->Detach();
        delete window;
    }
    if (GToastEngine == this)
        GToastEngine = nullptr;
}

TkvtToastSettings &TkvtToastEngine::Settings() const { return TkvtManager::Default().Toast(); }

// The window has no Qt parent: the engine owns it through FToasts. It counts towards the limit
// from here on, before it is shown.
TkvtToastWindow *TkvtToastEngine::CreateWindow(const TQueuedToast &AToast)
{
    const QString title = AToast.Title.isEmpty() ? ToastTypeTitle(AToast.ToastType) : AToast.Title;
    auto *window = new TkvtToastWindow(this, title, AToast.Message, AToast.ToastType, AToast.Callback,
                                       AToast.ManualProgress, AToast.Waits);
    FToasts.push_back(window);
    return window;
}

// LayoutToasts must have run before, since it sets the x position that showing keeps.
void TkvtToastEngine::Present(TkvtToastWindow *AWindow)
{
    AWindow->ShowToast();
    Settings().Sound().PlaySound(AWindow->ToastType());
}

// Leaves a running timer alone. The callback holds a bare this, which is why the destructor stops
// the timer.
void TkvtToastEngine::StartTimer()
{
    if (!FTimer->IsActive())
        FTimer->Start(kTickMs, [this] { AnimationTick(); });
}

void TkvtToastEngine::ShowToast(const QString &AMessage, TkvtToastType AType, TToastCallback ACallback)
{
    // The empty title makes CreateWindow use the type's default one.
    ShowToast(QString(), AMessage, AType, std::move(ACallback));
}

void TkvtToastEngine::ShowToast(const QString &ATitle, const QString &AMessage, TkvtToastType AType,
                                TToastCallback ACallback)
{
    Enqueue({ATitle, AMessage, AType, std::move(ACallback), false});
}

void TkvtToastEngine::ShowWaitingToast(const QString &ATitle, const QString &AMessage, TkvtToastType AType)
{
    Enqueue({ATitle, AMessage, AType, {}, false, true});
}

void TkvtToastEngine::Enqueue(TQueuedToast AToast)
{
    if (FDestroying)
        return;
    if (!CanShowMore()) {
        // No timer start is needed for a normal limit: the open toasts keep the timer running, and
        // its ticks empty the queue.
        FQueue.push_back(std::move(AToast));
        return;
    }
    TkvtToastWindow *window = CreateWindow(AToast);
    LayoutToasts();
    Present(window);
    StartTimer();
}

// Skips the queue because the handle needs a live window, which a queued toast does not have.
TkvtToastHandle TkvtToastEngine::ShowProgress(const QString &ATitle, const QString &AMessage)
{
    if (FDestroying)
        return TkvtToastHandle();
    TkvtToastWindow *window = CreateWindow({ATitle, AMessage, TkvtToastType::ttProgress, {}, true});
    LayoutToasts();
    Present(window);
    StartTimer();
    return TkvtToastHandle(window);
}

// The caller must have taken the window out of FToasts first, or later ticks would use a deleted
// object. Detaching comes before hiding, so events caused by the hide find the window inert.
void TkvtToastEngine::Free(TkvtToastWindow *AWindow)
{
    AWindow->Detach();
    AWindow->hide();
    // Possibly inside one of its own events (a click whose callback closes every toast).
    AWindow->deleteLater();
}

// Runs no toast callback. The list is emptied before the windows are hidden, and the next toast
// shown starts the timer again.
void TkvtToastEngine::CloseAll()
{
    FTimer->Stop();
    const std::vector<TkvtToastWindow *> toasts = std::move(FToasts);
    FToasts.clear();
    for (TkvtToastWindow *window : toasts)
        Free(window);
    FQueue.clear();
}

bool TkvtToastEngine::CanShowMore() const
{
    if (!Settings().Queue().Enabled())
        return true;
    // Fading toasts don't count, so a successor may appear while they vanish: with a limit of 3
    // and four windows, two of them closing, there is room for one more. Progress toasts can push
    // the count above the limit, which the less-than test also handles.
    const auto open = std::count_if(FToasts.begin(), FToasts.end(), [](TkvtToastWindow *w) { return !w->IsClosing(); });
    return open < Settings().Queue().MaxVisible();
}

// Walks from newest to oldest, so the newest toast sits at the screen edge and pushes the others
// away from it. The x position is set at once, but y only as a target that UpdateAnimation moves
// towards. Closing toasts stay where they are and take no room.
void TkvtToastEngine::LayoutToasts()
{
    if (FDestroying)
        return;
    const QRect area = Widgets::ApplicationWorkArea();
    const TkvtToastSettings &settings = Settings();
    const TkvtToastPosition position = settings.Position();
    const bool bottom = settings.IsBottomPosition();
    int offset = 0;
    for (auto it = FToasts.rbegin(); it != FToasts.rend(); ++it) {
        TkvtToastWindow *window = *it;
        if (window->IsClosing())
            continue;
        int left;
        switch (position) {
        case TkvtToastPosition::tpTopLeft:
        case TkvtToastPosition::tpBottomLeft: left = area.left() + settings.Margin(); break;
        case TkvtToastPosition::tpTopCenter:
        case TkvtToastPosition::tpBottomCenter: left = area.left() + (area.width() - window->width()) / 2; break;
        default: left = area.right() + 1 - window->width() - settings.Margin(); break;
        }
        window->move(left, window->y());
        window->SetTargetTop(bottom ? area.bottom() + 1 - settings.Margin() - window->height() - offset
                                    : area.top() + settings.Margin() + offset);
        // With a top edge at 0, margin 10, spacing 8 and windows 80 high, the targets are 10, 98,
        // 186. The height includes both shadow borders, so the gap seen between cards is wider
        // than the spacing.
        offset += settings.SpaceBetween() + window->height();
    }
}

void TkvtToastEngine::AnimationTick()
{
    if (FDestroying)
        return;
    // A copy: a step never frees, but a window may go away with CloseAll from a paint.
    const std::vector<TkvtToastWindow *> toasts = FToasts;
    // Each tick counts as kTickMs, however late it comes: a delay slows the animation instead of
    // making it jump.
    for (TkvtToastWindow *window : toasts)
        window->UpdateAnimation(kTickMs);
    bool freed = false;
    // Runs backwards so that an erase does not shift the entries still to be visited; an empty
    // list ends the loop at once.
    for (auto i = FToasts.size(); i-- > 0;) {
        TkvtToastWindow *window = FToasts[i];
        // Both tests are needed: a new toast also has alpha 0 until its first step.
        if (window->IsClosing() && window->AlphaValue() == 0) {
            FToasts.erase(FToasts.begin() + std::ptrdiff_t(i));
            Free(window);
            freed = true;
        }
    }
    if (freed)
        LayoutToasts();
    // Must come before the test for an empty list, so that a toast just taken from the queue keeps
    // the timer running.
    ProcessQueue();
    if (FToasts.empty())
        FTimer->Stop();
}

// Creates everything that fits, lays it out once, then presents it, so each window has its place
// before it is shown. The flag stops a nested call, made while windows are being shown, from
// starting a second batch.
void TkvtToastEngine::ProcessQueue()
{
    if (FDestroying || FProcessingQueue || FQueue.empty())
        return;
    FProcessingQueue = true;
    std::vector<TkvtToastWindow *> created;
    // Ends at the limit because CreateWindow raises the count that CanShowMore reads. If the queue
    // has been switched off meanwhile, all waiting toasts come out in one go.
    while (!FQueue.empty() && CanShowMore()) {
        const TQueuedToast toast = std::move(FQueue.front());
        FQueue.pop_front();
        created.push_back(CreateWindow(toast));
    }
    if (!created.empty()) {
        LayoutToasts();
        for (TkvtToastWindow *window : created)
            Present(window);
        StartTimer();
    }
    FProcessingQueue = false;
}

// ---------------------------------------------------------------------------------------------

TkvtToastEngine &ToastEngine()
{
    // Qt runs post routines from the application object's destructor. The routine is a plain
    // function without captures, so it reaches the engine through the global pointer; deleting
    // null would do nothing.
    if (!GToastEngine) {
        GToastEngine = new TkvtToastEngine;
        // Toast windows must go while the application object still exists.
        qAddPostRoutine([] { delete GToastEngine; });
    }
    return *GToastEngine;
}

void ShowToast(const QString &AMessage, TkvtToastType AType, TToastCallback ACallback)
{
    ToastEngine().ShowToast(AMessage, AType, std::move(ACallback));
}

void ShowToastTitled(const QString &ATitle, const QString &AMessage, TkvtToastType AType, TToastCallback ACallback)
{
    ToastEngine().ShowToast(ATitle, AMessage, AType, std::move(ACallback));
}

TkvtToastHandle ShowProgressToast(const QString &ATitle, const QString &AMessage)
{
    return ToastEngine().ShowProgress(ATitle, AMessage);
}

// Carries no callback: a click only closes the toast.
void ShowWaitingToast(const QString &ATitle, const QString &AMessage, TkvtToastType AType)
{
    ToastEngine().ShowWaitingToast(ATitle, AMessage, AType);
}
