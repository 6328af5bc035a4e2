/*
 * Covers a widget with a dimmed layer holding a card with a turning ring, an optional percentage
 * and a caption, and blocks the mouse beneath. ShowOverlay creates or reuses the covering widget,
 * places it and starts two timers, one turning the ring and one fading the opacity. HideOverlay
 * only reverses the fade; Forget stops the timers, hides the widget and lets go of the parent once
 * it is transparent. Event filters on the parent and the excluded caption control keep the cover
 * in place and on top.
 */
#include "TovrinUtils/Components/kvtControls/kvtBaseForm.Overlay.h"

#include "Platform/Threading/Threading.Clock.h"
#include "Platform/Widgets/Widgets.Text.h"
#include "Platform/Widgets/Widgets.Timers.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

using Widgets::ColorToQColor;

namespace {

// Where the card's shadow lies beside it.
constexpr qreal kShadowDx = 2;
constexpr qreal kShadowDy = 4;
// Becomes an alpha of 46 out of 255, scaled further by the fade.
constexpr qreal kShadowOpacity = 0.18;
constexpr qreal kIndeterminateSweep = 290;
// Keeps the arc of a finished progress just short of a full turn.
constexpr qreal kFullSweep = 359.999;

QFont OverlayFont(const QString &AName, int APixels, QFont::Weight AWeight)
{
    QFont font(AName);
    // Qt accepts only pixel sizes above zero.
    font.setPixelSize(qMax(1, APixels));
    font.setWeight(AWeight);
    return font;
}

} // namespace

// The widget that covers: it swallows the mouse and paints what its overlay says.
class TkvtFormOverlay::TOverlayWidget : public QWidget {
public:
    TOverlayWidget(TkvtFormOverlay *AOverlay, QWidget *AParent) : QWidget(AParent), FOverlay(AOverlay)
    {
        // Covering the parent must not take the keyboard focus from the widget that has it.
        setFocusPolicy(Qt::NoFocus);
        setCursor(Qt::ArrowCursor);
        // Together with the accepting handlers this keeps mouse events from travelling up to the
        // covered parent.
        setAttribute(Qt::WA_NoMousePropagation);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        FOverlay->Paint(painter);
    }
    void mousePressEvent(QMouseEvent *AEvent) override
    {
        AEvent->accept();
        // A left press anywhere on the cover counts as a cancel, not just one on the card.
        if (AEvent->button() == Qt::LeftButton && FOverlay->FCancelEnabled && FOverlay->OnCancelClick)
            FOverlay->OnCancelClick(FOverlay);
    }
    void mouseReleaseEvent(QMouseEvent *AEvent) override { AEvent->accept(); }
    void mouseDoubleClickEvent(QMouseEvent *AEvent) override { AEvent->accept(); }
    void mouseMoveEvent(QMouseEvent *AEvent) override { AEvent->accept(); }
    void wheelEvent(QWheelEvent *AEvent) override { AEvent->accept(); }
    void contextMenuEvent(QContextMenuEvent *AEvent) override { AEvent->accept(); }

private:
    TkvtFormOverlay *FOverlay;
};

TkvtFormOverlay::TkvtFormOverlay(QObject *AOwner)
    : QObject(AOwner), Widgets::TComponent(Widgets::AsComponent(AOwner)), FAnimationTimer(Widgets::CreateTimer()),
      FFadeTimer(Widgets::CreateTimer())
{
}

TkvtFormOverlay::~TkvtFormOverlay()
{
    // The timer callbacks use this object, so they stop before anything is torn down. The widget
    // is a child of the covered parent, not of this object, and has to be deleted here.
    FAnimationTimer->Stop();
    FFadeTimer->Stop();
    delete FWidget.data();
}

// The new overlay is owned by AParent and goes with it; the caller need not delete it.
TkvtFormOverlay *TkvtFormOverlay::ShowOn(QWidget *AParent, const QString &ACaption)
{
    auto *overlay = new TkvtFormOverlay(AParent);
    overlay->ShowOverlay(AParent, ACaption);
    return overlay;
}

QWidget *TkvtFormOverlay::OverlayWidget() const { return FWidget; }

void TkvtFormOverlay::SetCaption(const QString &ACaption)
{
    FCaption = ACaption;
    if (FVisible && FWidget)
        FWidget->update();
}

// Can be called again while visible or fading out: it moves to the new parent if that differs,
// cancels a pending hide and fades in from transparent. A null parent is ignored and an empty
// caption keeps the former one.
void TkvtFormOverlay::ShowOverlay(QWidget *AParent, const QString &ACaption)
{
    if (!AParent)
        return;
    if (FParent && FParent != AParent)
        FParent->removeEventFilter(this);
    FParent = AParent;
    AParent->removeEventFilter(this);
    AParent->installEventFilter(this);
    if (!ACaption.isEmpty())
        FCaption = ACaption;
    if (DurationSec <= 0)
        FProgress = 0;
    // Timed progress counts from here; AnimationTick works it out from this start.
    FStartMs = Threading::DefaultClock().MonotonicMs();
    if (!FWidget)
        FWidget = new TOverlayWidget(this, AParent);
    else if (FWidget->parentWidget() != AParent)
        FWidget->setParent(AParent);
    FHideWhenFaded = false;
    FAlpha = 0;
    FVisible = true;
    Place();
    // Needed for a reused widget too, because Forget hides it and setParent leaves it hidden.
    FWidget->show();
    FWidget->update();
    if (!FAnimationTimer->IsActive())
        FAnimationTimer->Start(kSpinnerTickMs, [this] { AnimationTick(); });
    FadeTo(255);
}

void TkvtFormOverlay::ShowOverlayProgress(QWidget *AParent, int ADurationSec, const QString &ACaption)
{
    // Set before ShowOverlay, which clears the progress when the duration is zero or less.
    DurationSec = ADurationSec;
    FProgress = 0;
    FStartMs = Threading::DefaultClock().MonotonicMs();
    ShowOverlay(AParent, ACaption);
}

// A visible overlay keeps its parent until the fade ends, as FadeTick gives up without one. It
// still blocks the mouse meanwhile, but no longer follows the parent's size.
void TkvtFormOverlay::HideOverlay()
{
    if (FParent)
        FParent->removeEventFilter(this);
    if (FVisible && FWidget) {
        FHideWhenFaded = true;
        FadeTo(0);
        return;
    }
    Forget();
}

// The end state for a finished fade, a vanished parent and a hide while not visible. The widget is
// kept for the next ShowOverlay, and calling this twice does no harm.
void TkvtFormOverlay::Forget()
{
    FAnimationTimer->Stop();
    FFadeTimer->Stop();
    FHideWhenFaded = false;
    FVisible = false;
    if (FWidget)
        FWidget->hide();
    if (FParent)
        FParent->removeEventFilter(this);
    FParent = nullptr;
}

// The cover starts below this control, whose moves and resizes are watched to keep it so. Null
// removes the exclusion.
void TkvtFormOverlay::SetCaptionExclusion(QWidget *ACaptionCtrl)
{
    if (FCaptionCtrl)
        FCaptionCtrl->removeEventFilter(this);
    FCaptionCtrl = ACaptionCtrl;
    if (ACaptionCtrl)
        ACaptionCtrl->installEventFilter(this);
    if (FWidget) {
        Place();
        FWidget->update();
    }
}

// Causes no repaint itself; the next AnimationTick shows the value. With a positive DurationSec
// that tick replaces it with the elapsed time.
void TkvtFormOverlay::SetProgress(double AValue) { FProgress = qBound(0.0, AValue, 1.0); }

void TkvtFormOverlay::Configure(const QString &AFontName, int AFontSize, Widgets::TColor ASpinnerColor,
                                Widgets::TColor ASpinnerBackColor, int APercentFontSize, double ASpinnerRadius,
                                double ASpinnerThickness)
{
    if (!AFontName.isEmpty())
        FontName = AFontName;
    if (AFontSize > 0)
        FontSize = AFontSize;
    // Follows the FontSize assignment because the fallback builds on it: a font size of 14 gives
    // 16.
    PercentFontSize = APercentFontSize >= 1 ? APercentFontSize : FontSize + 2;
    SpinnerColor = ASpinnerColor;
    SpinnerBackColor = ASpinnerBackColor;
    if (ASpinnerRadius > 0)
        SpinnerRadius = ASpinnerRadius;
    if (ASpinnerThickness > 0)
        SpinnerThickness = ASpinnerThickness;
    if (FVisible && FWidget)
        FWidget->update();
}

QRect TkvtFormOverlay::CoveredRect() const
{
    if (!FParent)
        return QRect();
    int top = ExcludeTop;
    // mapTo needs an ancestor, so a caption control outside the parent is left out. With
    // ExcludeTop 0, a caption ending at y = 32 and a parent 600 high, the cover starts at 32 and
    // is 568 high.
    if (FCaptionCtrl && FParent->isAncestorOf(FCaptionCtrl)) {
        const QPoint bottom = FCaptionCtrl->mapTo(FParent.data(), QPoint(0, FCaptionCtrl->height()));
        top = qMax(top, bottom.y());
    }
    return QRect(0, top, FParent->width(), FParent->height() - top);
}

void TkvtFormOverlay::Place()
{
    if (!FWidget || !FParent)
        return;
    const QRect covered = CoveredRect();
    // With no room left below the exclusion the widget keeps its former geometry.
    if (covered.width() < 1 || covered.height() < 1)
        return;
    FWidget->setGeometry(covered);
    // Over every child of the covered widget, except the caption control's branch.
    QWidget *caption = FCaptionCtrl;
    // Climbs to the direct child of the parent that holds the caption control, since raise()
    // reorders siblings only. It ends at null when the control is not inside the parent.
    while (caption && caption->parentWidget() != FParent)
        caption = caption->parentWidget();
    // The cover goes up first and the caption's branch after it; the other way round the cover
    // would lie on top.
    FWidget->raise();
    if (caption)
        caption->raise();
}

bool TkvtFormOverlay::eventFilter(QObject *AWatched, QEvent *AEvent)
{
    switch (AEvent->type()) {
    case QEvent::Resize:
    case QEvent::Move:
        if (FVisible)
            Place();
        break;
    case QEvent::ChildAdded:
    case QEvent::ChildPolished:
        // A child made later would lie above the overlay.
        if (AWatched == FParent && FVisible && static_cast<QChildEvent *>(AEvent)->child() != FWidget.data())
            Place();
        break;
    default: break;
    }
    // Events are only observed and go on to their widgets.
    return false;
}

void TkvtFormOverlay::AnimationTick()
{
    // The parent or the widget can disappear while the timer runs, and this is where that is
    // noticed.
    if (!FVisible || !FParent || !FWidget) {
        Forget();
        return;
    }
    // 40 ticks make a full turn.
    FAngle += 9;
    if (FAngle >= 360)
        FAngle -= 360;
    if (DurationSec > 0) {
        const qint64 elapsed = Threading::DefaultClock().MonotonicMs() - FStartMs;
        // With a duration of 10 seconds, 2500 ms give 0.25; past the end it stays at 1.
        FProgress = qMin(1.0, double(elapsed) / (DurationSec * 1000.0));
    }
    RepaintCard();
}

// A fade already running is turned round from its current alpha, since the timer reads the new
// step and target. If alpha is already at the target the step is negative, and the first tick sets
// it back and stops.
void TkvtFormOverlay::FadeTo(int ATarget)
{
    FFadeTarget = ATarget;
    FFadeStep = FAlpha < ATarget ? kFadeStep : -kFadeStep;
    if (!FFadeTimer->IsActive())
        FFadeTimer->Start(kFadeTickMs, [this] { FadeTick(); });
}

void TkvtFormOverlay::FadeTick()
{
    if (!FWidget || !FParent) {
        Forget();
        return;
    }
    FAlpha += FFadeStep;
    // A step may overshoot, so alpha is set exactly to the target, which the test for 0 below
    // relies on.
    if ((FFadeStep > 0 && FAlpha >= FFadeTarget) || (FFadeStep < 0 && FAlpha <= FFadeTarget)) {
        FAlpha = FFadeTarget;
        FFadeTimer->Stop();
    }
    FWidget->update();
    if (!FFadeTimer->IsActive() && FAlpha == 0 && FHideWhenFaded)
        Forget();
}

double TkvtFormOverlay::SpinnerSweep() const
{
    // A progress of 0.25 gives a quarter turn of 90 degrees; without progress the arc has a fixed
    // length and only turns.
    if (HasProgress())
        return qMin(FProgress * 360.0, kFullSweep);
    return kIndeterminateSweep;
}

QString TkvtFormOverlay::PercentText() const
{
    if (!HasProgress())
        return QString();
    return QStringLiteral("%1%").arg(std::lround(FProgress * 100));
}

QSizeF TkvtFormOverlay::CaptionSize() const
{
    if (FCaption.isEmpty())
        return QSizeF(0, 0);
    const QSize size = FWidget ? FWidget->size() : CoveredRect().size();
    // The wrapping width is 70 percent of the cover, at most 400: 500 gives 350 and 1000 gives
    // 400. Narrow covers get up to 120, so a width of 150 gives 120, not 105.
    int maxWidth = qMin(int(std::lround(size.width() * 0.7)), 400);
    if (maxWidth < 120)
        maxWidth = qMin(size.width(), 120);
    return Widgets::MeasureText(OverlayFont(FontName, FontSize, QFont::Normal), FCaption, qMax(1, maxWidth));
}

// Centres the card on the cover and sizes it from the ring and the measured caption. With radius
// 20, thickness 4, font size 14 and a caption of 100 by 18, base is 40, half the width 66 and half
// the height 62; a caption this low makes the card square, 132 by 132. It is never smaller than 96
// each way.
QRectF TkvtFormOverlay::CardRect() const
{
    const QSize size = FWidget ? FWidget->size() : CoveredRect().size();
    const qreal cx = size.width() / 2.0, cy = size.height() / 2.0;
    const bool hasCaption = !FCaption.isEmpty();
    const QSizeF text = CaptionSize();
    const qreal tw = text.width(), th = text.height();
    const qreal base = SpinnerRadius + SpinnerThickness + 16;
    qreal halfWidth = base, halfHeight = base;
    if (hasCaption) {
        halfHeight = (14 + th) / 2 + base + 6;
        halfWidth = qMax(base, tw / 2 + 16);
    }
    if (!hasCaption || th <= FontSize + 6)
        halfWidth = halfHeight = qMax(halfWidth, halfHeight);
    halfWidth = qMax<qreal>(halfWidth, 48);
    halfHeight = qMax<qreal>(halfHeight, 48);
    return QRectF(cx - halfWidth, cy - halfHeight, 2 * halfWidth, 2 * halfHeight);
}

void TkvtFormOverlay::RepaintCard()
{
    if (!FWidget)
        return;
    // The dim layer does not change between ticks, so only the card is redrawn, with the shadow's
    // offset and a pixel for smoothed edges.
    const QRectF card = CardRect().adjusted(-1, -1, kShadowDx + 1, kShadowDy + 1);
    FWidget->update(card.toAlignedRect());
}

void TkvtFormOverlay::Paint(QPainter &APainter)
{
    if (!FWidget || FWidget->width() <= 0 || FWidget->height() <= 0)
        return;
    APainter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    // Applies to everything drawn below, so the whole overlay fades as one.
    APainter.setOpacity(FAlpha / 255.0);
    APainter.fillRect(FWidget->rect(), ColorToQColor(DimColor, int(std::lround(DimAlpha * 255))));

    const QRectF card = CardRect();
    QPainterPath shadow;
    shadow.addRoundedRect(card.translated(kShadowDx, kShadowDy), kCardRadius, kCardRadius);
    APainter.fillPath(shadow, QColor(0, 0, 0, int(std::lround(kShadowOpacity * 255))));
    QPainterPath body;
    body.addRoundedRect(card, kCardRadius, kCardRadius);
    APainter.fillPath(body, ColorToQColor(CardColor));

    const bool hasCaption = !FCaption.isEmpty();
    const QFont captionFont = OverlayFont(FontName, FontSize, QFont::Normal);
    const qreal th = CaptionSize().height();
    const qreal sx = card.center().x();
    // With a caption the ring moves up by half the caption's height and gap; a height of 18 moves
    // it 16 pixels.
    const qreal sy = hasCaption ? card.center().y() - (14 + th) / 2 : card.center().y();
    const qreal r = SpinnerRadius;
    const QRectF ring(sx - r, sy - r, 2 * r, 2 * r);
    APainter.setBrush(Qt::NoBrush);
    APainter.setPen(QPen(ColorToQColor(SpinnerBackColor), SpinnerThickness));
    APainter.drawEllipse(ring);
    const qreal sweep = SpinnerSweep();
    if (sweep > 0) {
        // Clockwise from the current angle; Qt's angles run the other way.
        QPainterPath arc;
        arc.arcMoveTo(ring, -FAngle);
        arc.arcTo(ring, -FAngle, -sweep);
        APainter.setPen(QPen(ColorToQColor(SpinnerColor), SpinnerThickness, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        APainter.drawPath(arc);
    }
    if (HasProgress()) {
        // The box is about 1.6 font sizes high, centred on the ring: a size of 16 gives m = 13 and
        // a height of 26.
        const int m = int(std::lround(PercentFontSize * 0.8));
        APainter.setPen(ColorToQColor(SpinnerColor));
        Widgets::DrawText(APainter, QRectF(sx - r, sy - m, 2 * r, 2 * m), PercentText(),
                          OverlayFont(FontName, PercentFontSize, QFont::DemiBold),
                          {Qt::AlignCenter, false, Widgets::TTextTrimming::None});
    }
    if (hasCaption) {
        const qreal t = std::round(sy + SpinnerRadius + SpinnerThickness + 14);
        APainter.setPen(ColorToQColor(TextColor));
        // The card is at least 32 wider than the measured text, so this box leaves 12 or more to
        // spare and the text wraps as CaptionSize measured it.
        Widgets::DrawText(APainter, QRectF(card.left() + 10, t, card.width() - 20, th + 2), FCaption, captionFont,
                          {Qt::AlignHCenter | Qt::AlignTop, true, Widgets::TTextTrimming::None});
    }
}
