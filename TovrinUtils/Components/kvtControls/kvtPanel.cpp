/*
 * Draws a rounded panel with an optional header and collapse button, and animates its collapse
 * along one axis. Changes in the border, gradient and header settings reach SettingsChanged
 * through their OnChange; it refits the dock layout's margins and asks for a repaint, which builds
 * FBitmap and copies it to the widget. A click on the button leads through ToggleCollapse to
 * Collapse or Expand, which start FTimer; Tick then resizes the panel until it sets FCollapsed and
 * raises the event. FUpdateCount holds repaints back between BeginUpdate and EndUpdate, so the two
 * calls must be paired.
 */
#include "TovrinUtils/Components/kvtControls/kvtPanel.h"

#include "Platform/Widgets/Widgets.DockLayout.h"
#include "Platform/Widgets/Widgets.Scale.h"
#include "Platform/Widgets/Widgets.Timers.h"

#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace kvtPanel {

namespace {

// Serves both as the timer's period and as the time Tick credits to each step, so the two agree.
constexpr int kTickMs = 16;
constexpr int kHeaderlessCollapsedSize = 32;
constexpr int kExpandedSizeMargin = 10;

int Scaled(double AValue, double AScale) { return int(std::lround(AValue * AScale)); }

} // namespace

KVT_ASSIGN_VALUES(TkvtBorderSettings)
KVT_ASSIGN_VALUES(TkvtGradientSettings)

TkvtHeaderSettings::TkvtHeaderSettings()
{
    FFont.OnChange = [this] { Changed(); };
}

// F is copied whole, past the setters, so Changed has to be called by hand. The font lies outside
// F and needs its own copy.
void TkvtHeaderSettings::Assign(const TkvtSettings &ASource)
{
    const auto *source = dynamic_cast<const TkvtHeaderSettings *>(&ASource);
    if (!source)
        return TkvtSettings::Assign(ASource);
    F = source->F;
    AssignFontQuietly(FFont, source->FFont);
    Changed();
}

TkvtPanel::TkvtPanel(QWidget *AParent, Widgets::TComponent *AOwner)
    : QWidget(AParent), Widgets::TComponent(AOwner), FTimer(Widgets::CreateTimer())
{
    // The attribute promises Qt that painting covers the whole widget; PaintBitmap fills even the
    // corners outside the rounded body with the parent's colour.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);
    FScale = Widgets::ScaleFactor();
    const auto changed = [this](TkvtSettings *) { SettingsChanged(); };
    FBorder.OnChange = changed;
    FGradient.OnChange = changed;
    FHeader.OnChange = changed;
    Widgets::DockLayoutOf(this);
    resize(250, 200);
    // Qt holds back the resize event of a widget that is not yet shown, so the margins are set
    // here directly.
    UpdateClientArea();
}

// The timer's callback captures this, so ticking ends before the members go away.
TkvtPanel::~TkvtPanel() { FTimer->Stop(); }

void TkvtPanel::SettingsChanged()
{
    UpdateClientArea();
    Repaint();
}

void TkvtPanel::Repaint()
{
    if (FUpdateCount == 0)
        update();
}

// Turns the client rectangle into layout margins. QRect's right() and bottom() name the last pixel
// inside, hence the extra 1: with width 250 and right 247 the margin is 2.
void TkvtPanel::UpdateClientArea()
{
    if (QLayout *dock = layout()) {
        const QRect area = ClientArea();
        dock->setContentsMargins(area.left(), area.top(), width() - area.right() - 1, height() - area.bottom() - 1);
    }
}

// The inset of a quarter radius keeps children off the rounded corners. A 250 x 200 panel at scale
// 1 with radius 8 and a header of 32 gives left 2, top 2 + 32 = 34, right 247 and bottom 197.
QRect TkvtPanel::ClientArea() const
{
    const int inset = Scaled(FBorder.Radius() / 4, FScale);
    QRect area = rect().adjusted(inset, inset, -inset, -inset);
    if (FHeader.Visible())
        area.setTop(area.top() + Scaled(FHeader.Height(), FScale));
    return area;
}

int TkvtPanel::CollapsedSize() const
{
    return Scaled(FHeader.Visible() ? FHeader.Height() : kHeaderlessCollapsedSize, FScale);
}

// One gate for painting, hit testing and the mouse handlers, so a button that is not drawn does
// not react.
bool TkvtPanel::ButtonActive() const { return FCollapsible && FHeader.Visible() && FHeader.ShowCollapseButton(); }

QRect TkvtPanel::CollapseButtonRect() const
{
    if (!ButtonActive())
        return QRect();
    const int h = Scaled(FHeader.Height(), FScale);
    const int side = Scaled(FHeader.Height() - 8, FScale);
    return QRect(width() - Scaled(4, FScale) - side, (h - side) / 2, side, side);
}

void TkvtPanel::SetStyle(TkvtPanelStyle AValue)
{
    FStyle = AValue;
    Repaint();
}

void TkvtPanel::SetColor(Widgets::TColor AValue)
{
    FColor = AValue;
    Repaint();
}

void TkvtPanel::SetUseD2D(bool AValue)
{
    FUseD2D = AValue;
    Repaint();
}

void TkvtPanel::SetCollapsible(bool AValue)
{
    FCollapsible = AValue;
    Repaint();
}

void TkvtPanel::SetCollapsed(bool AValue)
{
    if (AValue)
        Collapse();
    else
        Expand();
}

void TkvtPanel::SetCollapseDirection(TkvtCollapseDirection AValue)
{
    FCollapseDirection = AValue;
    Repaint();
}

// Stores the size that Expand grows to without resizing the panel; the next Collapse overwrites it
// with the current size.
void TkvtPanel::SetExpandedSize(int AValue) { FExpandedSize = qMax(AValue, CollapsedSize() + kExpandedSizeMargin); }

// The lower bound also keeps Tick's division away from zero.
void TkvtPanel::SetAnimationDuration(int AValue) { FAnimationDuration = qBound(50, AValue, 1000); }

void TkvtPanel::BeginUpdate()
{
    if (FUpdateCount++ == 0)
        setUpdatesEnabled(false);
}

void TkvtPanel::EndUpdate()
{
    // A surplus EndUpdate takes the count to -1, and Repaint, which tests for 0, would then stay
    // silent; the reset below prevents that.
    if (--FUpdateCount > 0)
        return;
    FUpdateCount = 0;
    // Turning updates on repaints the panel and every child once.
    setUpdatesEnabled(true);
}

static bool IsVertical(TkvtCollapseDirection ADirection)
{
    return ADirection == TkvtCollapseDirection::cdUp || ADirection == TkvtCollapseDirection::cdDown;
}

// Ignored unless the panel is collapsible, expanded and at rest. FCollapsed stays false until the
// last Tick, so it is FAnimating that stops a second start on the way.
void TkvtPanel::Collapse()
{
    if (!FCollapsible || FCollapsed || FAnimating)
        return;
    FExpandedSize = IsVertical(FCollapseDirection) ? height() : width();
    FTargetCollapsed = true;
    FAnimationProgress = 0.0f;
    FAnimating = true;
    FTimer->Start(kTickMs, [this] { Tick(); });
}

void TkvtPanel::Expand()
{
    if (!FCollapsible || !FCollapsed || FAnimating)
        return;
    FTargetCollapsed = false;
    // Progress measures how far the panel is collapsed, so expanding runs from 1 down to 0 through
    // the same formula in Tick.
    FAnimationProgress = 1.0f;
    FAnimating = true;
    FTimer->Start(kTickMs, [this] { Tick(); });
}

void TkvtPanel::ToggleCollapse()
{
    if (FCollapsed)
        Expand();
    else
        Collapse();
}

void TkvtPanel::Tick()
{
    // At 200 ms the step is 4 * 16 / 200 = 0.32, so progress goes 0.32, 0.64, 0.96 and is then
    // clamped to 1: four ticks.
    const float step = 4.0f * kTickMs / float(FAnimationDuration);
    FAnimationProgress = FTargetCollapsed ? qMin(1.0f, FAnimationProgress + step) : qMax(0.0f, FAnimationProgress - step);
    // Between 200 and 32, progress 0.32 gives 200 - 168 * 0.32 = 146.24, so 146.
    const int size = int(std::lround(FExpandedSize + (CollapsedSize() - FExpandedSize) * double(FAnimationProgress)));
    if (IsVertical(FCollapseDirection))
        resize(width(), size);
    else
        resize(size, height());
    if ((FTargetCollapsed && FAnimationProgress >= 1.0f) || (!FTargetCollapsed && FAnimationProgress <= 0.0f)) {
        FTimer->Stop();
        FAnimating = false;
        FCollapsed = FTargetCollapsed;
        // The timer and the state flags are settled before the handler runs, so it reads the new
        // Collapsed() and may start the opposite move at once.
        const Widgets::TNotifyEvent &event = FCollapsed ? OnCollapse : OnExpand;
        if (event)
            event(this);
    }
    Repaint();
}

void TkvtPanel::ApplyStylePreset()
{
    // The setters below can each lead to SettingsChanged; the margins are refitted right away, but
    // the repaint waits for EndUpdate.
    BeginUpdate();
    switch (FStyle) {
    case TkvtPanelStyle::psFlat:
        FBorder.SetEnabled(true);
        FBorder.SetRadius(0);
        FGradient.SetEnabled(false);
        break;
    case TkvtPanelStyle::psCard:
        FBorder.SetEnabled(false);
        FBorder.SetRadius(8);
        FGradient.SetEnabled(false);
        break;
    case TkvtPanelStyle::psGlass:
        FBorder.SetEnabled(true);
        FBorder.SetColor(Widgets::clWhite);
        FBorder.SetRadius(12);
        FGradient.SetEnabled(false);
        break;
    case TkvtPanelStyle::psGradient:
        FBorder.SetEnabled(false);
        FBorder.SetRadius(8);
        FGradient.SetEnabled(true);
        break;
    }
    EndUpdate();
}

void TkvtPanel::resizeEvent(QResizeEvent *AEvent)
{
    QWidget::resizeEvent(AEvent);
    FScale = Widgets::ScaleFactor();
    UpdateClientArea();
    Repaint();
}

// Limits the radius to half the shorter side so that neighbouring corners do not overlap: 250 x 32
// with radius 20 is drawn with 16.
static QPainterPath RoundedPath(const QRectF &ARect, qreal ARadius)
{
    QPainterPath path;
    const qreal radius = qMin(ARadius, qMin(ARect.width() / 2, ARect.height() / 2));
    if (radius <= 0)
        path.addRect(ARect);
    else
        path.addRoundedRect(ARect, radius, radius);
    return path;
}

void TkvtPanel::PaintBitmap()
{
    if (FBitmap.size() != size())
        FBitmap = QImage(size(), QImage::Format_ARGB32_Premultiplied);
    FBitmap.fill(Widgets::ParentColor(this));
    QPainter p(&FBitmap);
    p.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);

    const qreal s = FScale;
    const int h = Scaled(FHeader.Height(), s);
    const qreal r = FBorder.Radius() * s;
    const qreal b = FBorder.Enabled() ? FBorder.Width() * s : 0.0;
    // A stroke lies half on each side of its path, so the body is inset by half the border. At
    // width 1 it starts at 0.5 and the line fills 0 to 1.
    const QRectF body(b / 2, b / 2, width() - b, height() - b);
    const QPainterPath bodyPath = RoundedPath(body, r);

    if (FGradient.Enabled()) {
        const double angle = qDegreesToRadians(double(FGradient.Angle()));
        QLinearGradient gradient(body.topLeft(), QPointF(body.left() + std::cos(angle) * body.width(),
                                                         body.top() + std::sin(angle) * body.height()));
        gradient.setColorAt(0, Widgets::ColorToQColor(FGradient.ColorStart(), palette()));
        gradient.setColorAt(1, Widgets::ColorToQColor(FGradient.ColorEnd(), palette()));
        // At 180 degrees the end point lies left of the body; repeating makes the ramp run from
        // the end colour at the left to the start colour at the right, where padding would give
        // one flat colour.
        gradient.setSpread(QGradient::RepeatSpread);
        p.fillPath(bodyPath, gradient);
    } else {
        p.fillPath(bodyPath, Widgets::ColorToQColor(FColor, palette()));
    }
    if (FStyle == TkvtPanelStyle::psGlass) {
        QLinearGradient gloss(QPointF(0, body.top()), QPointF(0, body.top() + body.height() / 2));
        gloss.setColorAt(0, QColor(255, 255, 255, 80));
        gloss.setColorAt(1, QColor(255, 255, 255, 20));
        gloss.setSpread(QGradient::RepeatSpread);
        p.fillPath(bodyPath, gloss);
    }
    if (FBorder.Enabled() && b > 0) {
        QPen pen(Widgets::ColorToQColor(FBorder.Color(), palette()));
        pen.setWidthF(b);
        p.strokePath(bodyPath, pen);
    }
    if (FHeader.Visible()) {
        const QRectF strip(0, 0, width(), h);
        QPainterPath header;
        if (r > 0) {
            // Rounded top corners, a straight bottom edge.
            const qreal radius = qMin(r, qMin(strip.width() / 2, strip.height()));
            header.moveTo(strip.left(), strip.bottom());
            header.lineTo(strip.left(), strip.top() + radius);
            header.arcTo(QRectF(strip.left(), strip.top(), 2 * radius, 2 * radius), 180, -90);
            header.lineTo(strip.right() - radius, strip.top());
            header.arcTo(QRectF(strip.right() - 2 * radius, strip.top(), 2 * radius, 2 * radius), 90, -90);
            header.lineTo(strip.right(), strip.bottom());
            header.closeSubpath();
        } else {
            header.addRect(strip);
        }
        p.fillPath(header, Widgets::ColorToQColor(FHeader.Color(), palette()));
        const QColor textColor = Widgets::ColorToQColor(FHeader.Font().Color(), palette());
        if (!FHeader.Caption().isEmpty()) {
            const int left = Scaled(12, s);
            int captionWidth = width() - Scaled(24, s);
            if (ButtonActive())
                captionWidth -= h;
            p.setFont(FHeader.Font().ToQFont());
            p.setPen(textColor);
            // The button takes one header height off the caption. A panel collapsed to a width of
            // 32 would get 32 - 24 - 32 = -24, so the width is held at 0.
            p.drawText(QRect(left, 0, qMax(0, captionWidth), h), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                       FHeader.Caption());
        }
        if (ButtonActive()) {
            const QRectF button = CollapseButtonRect();
            if (FButtonHovered) {
                QPainterPath hover;
                hover.addRoundedRect(button, 4 * s, 4 * s);
                p.fillPath(hover, QColor(0, 0, 0, FButtonPressed ? 30 : 15));
            }
            const qreal u = button.width() / 3, cx = button.center().x(), cy = button.center().y();
            // Points the way the panel collapses while expanded, back while collapsed.
            TkvtCollapseDirection way = FCollapseDirection;
            if (FCollapsed) {
                // Indexed by the enum's value, so the entries must follow the order cdUp, cdDown,
                // cdLeft, cdRight.
                static constexpr TkvtCollapseDirection kOpposite[] = {
                    TkvtCollapseDirection::cdDown, TkvtCollapseDirection::cdUp, TkvtCollapseDirection::cdRight,
                    TkvtCollapseDirection::cdLeft};
                way = kOpposite[int(way)];
            }
            QPolygonF chevron;
            switch (way) {
            case TkvtCollapseDirection::cdUp:
                chevron << QPointF(cx - u, cy + u / 2) << QPointF(cx, cy - u / 2) << QPointF(cx + u, cy + u / 2);
                break;
            case TkvtCollapseDirection::cdDown:
                chevron << QPointF(cx - u, cy - u / 2) << QPointF(cx, cy + u / 2) << QPointF(cx + u, cy - u / 2);
                break;
            case TkvtCollapseDirection::cdLeft:
                chevron << QPointF(cx + u / 2, cy - u) << QPointF(cx - u / 2, cy) << QPointF(cx + u / 2, cy + u);
                break;
            case TkvtCollapseDirection::cdRight:
                chevron << QPointF(cx - u / 2, cy - u) << QPointF(cx + u / 2, cy) << QPointF(cx - u / 2, cy + u);
                break;
            }
            QColor chevronColor = textColor;
            chevronColor.setAlpha(200);
            QPen pen(chevronColor, 2 * s, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
            p.setPen(pen);
            p.drawPolyline(chevron);
        }
    }
}

void TkvtPanel::paintEvent(QPaintEvent *)
{
    if (FUpdateCount > 0)
        return;
    PaintBitmap();
    QPainter painter(this);
    painter.drawImage(0, 0, FBitmap);
}

void TkvtPanel::mousePressEvent(QMouseEvent *AEvent)
{
    QWidget::mousePressEvent(AEvent);
    if (ButtonActive() && AEvent->button() == Qt::LeftButton &&
        CollapseButtonRect().contains(AEvent->position().toPoint())) {
        FButtonPressed = true;
        Repaint();
    }
}

// Toggles only if the press began on the button and the release is inside it too; dragging off and
// letting go cancels.
void TkvtPanel::mouseReleaseEvent(QMouseEvent *AEvent)
{
    if (ButtonActive() && FButtonPressed) {
        FButtonPressed = false;
        if (CollapseButtonRect().contains(AEvent->position().toPoint()))
            ToggleCollapse();
        Repaint();
    }
    QWidget::mouseReleaseEvent(AEvent);
}

void TkvtPanel::mouseMoveEvent(QMouseEvent *AEvent)
{
    QWidget::mouseMoveEvent(AEvent);
    if (!ButtonActive())
        return;
    const bool hovered = CollapseButtonRect().contains(AEvent->position().toPoint());
    if (hovered != FButtonHovered) {
        FButtonHovered = hovered;
        Repaint();
    }
}

// Dropping the pressed state as well means that a release arriving later no longer toggles.
void TkvtPanel::leaveEvent(QEvent *AEvent)
{
    QWidget::leaveEvent(AEvent);
    if (FButtonHovered || FButtonPressed) {
        FButtonHovered = false;
        FButtonPressed = false;
        Repaint();
    }
}

} // namespace kvtPanel
