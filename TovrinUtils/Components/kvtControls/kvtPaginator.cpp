/*
 * Shows a movable window of page buttons between navigation buttons, with a label for the range of
 * records. The paginator holds the page state and the look; each button keeps its own copy of the
 * look and reports clicks to ButtonClicked. Changes of page state go through RefreshPages, which
 * renumbers the existing buttons, then updates the label and lays out the row. Colour sets and the
 * shadow report changes through OnChange, and the paginator passes them on to its buttons. SetPage
 * raises OnPageChange, while SetCurrentPage, SetTotalPages and UpdatePagination change the page
 * silently.
 */
#include "TovrinUtils/Components/kvtControls/kvtPaginator.h"

#include "Platform/Threading/Threading.MainQueue.h"

#include <QEnterEvent>
#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScopeGuard>

#include <cmath>

using Widgets::ColorToQColor;
using Widgets::RGBColor;
using TButtonStyle = kvtPaginator::TButtonStyle;
using TGradientDirection = kvtPaginator::TGradientDirection;

namespace {

// One state of a theme as the table writes it: start / end / text / border (#RRGGBB).
struct TThemeCell {
    // The text comes before the border here, while TButtonColors::SetColors takes the border
    // first; SetTheme swaps them.
    quint32 Start, End, Text, Border;
};
// Normal, Hover, Pressed, Active, Disabled.
using TTheme = TThemeCell[5];

// Indexed by the numeric value of TPaginatorTheme, so the rows must keep the order of that enum.
// ptCustom has no row, and SetTheme returns before it would look one up.
const TTheme kThemes[] = {
    // ptLight
    {{0xFFFFFF, 0xF0F0F0, 0x404040, 0xC0C0C0}, {0xF0F8FF, 0xD0E8FF, 0x004080, 0x60B0FF},
     {0xE8E8E8, 0xD8D8D8, 0x404040, 0xA0A0A0}, {0xA0D8FF, 0x60B8FF, 0xFFFFFF, 0x008CFF},
     {0xF8F8F8, 0xF0F0F0, 0xB0B0B0, 0xE0E0E0}},
    // ptDark
    {{0x505050, 0x383838, 0xE0E0E0, 0x606060}, {0x606060, 0x484848, 0xFFFFFF, 0x808080},
     {0x303030, 0x202020, 0xC0C0C0, 0x505050}, {0x008CFF, 0x0070CC, 0xFFFFFF, 0x209FFF},
     {0x404040, 0x303030, 0x707070, 0x505050}},
    // ptBlue
    {{0xF0F8FF, 0xE0E8F0, 0x304050, 0xA0B8C8}, {0xC8E8FF, 0xA8D8FF, 0x204060, 0x60A0E0},
     {0xC8D8E8, 0xB8C8D8, 0x304050, 0x90A0B0}, {0x70C0FF, 0x3098FF, 0xFFFFFF, 0x2080E0},
     {0xF0F4F8, 0xE8ECF0, 0x8090A0, 0xD0D8E0}},
    // ptGreen
    {{0xF0FFF0, 0xD8F0D8, 0x306030, 0x90C090}, {0xE0FFE0, 0xC0F0C0, 0x205020, 0x70B070},
     {0xC8E8C8, 0xB0D8B0, 0x306030, 0x80A080}, {0x80D080, 0x50B050, 0xFFFFFF, 0x40A040},
     {0xF4F8F4, 0xE8F0E8, 0x909890, 0xC8D8C8}},
    // ptPurple
    {{0xF8F0FF, 0xE8E0F8, 0x483858, 0xB0A0D8}, {0xF0E8FF, 0xE0D0F8, 0x382848, 0x9880D0},
     {0xE8E0F8, 0xD8D0F0, 0x483858, 0xA090C0}, {0xA080F0, 0x8050E0, 0xFFFFFF, 0x6030D0},
     {0xFAF8FD, 0xF4F0F8, 0x9890A0, 0xE0D8E8}},
    // ptOcean
    {{0xF0F8FF, 0xE0E8F0, 0x504830, 0xD8C8A0}, {0xFFFFF0, 0xF8F0D8, 0x403820, 0xD0B880},
     {0xF0F0E0, 0xE8E0C8, 0x504830, 0xB0A890}, {0xE8D890, 0xD8C060, 0xFFFFFF, 0xC0A040},
     {0xFCFCF8, 0xF4F4F0, 0x989890, 0xD8D8D0}},
    // ptCornflower
    {{0xFFFFFF, 0xFFFFFF, 0x464E68, 0x6495ED}, {0xFFFFFF, 0xFFFFFF, 0x464E68, 0x6495ED},
     {0xC8D8E8, 0xB8C8D8, 0x464E68, 0x90A0B0}, {0x9FBDF4, 0x6495ED, 0xFFFFFF, 0x6495ED},
     {0xF8F8F8, 0xF0F0F0, 0xB0B0B0, 0xE0E0E0}},
    // ptForest
    {{0xF0F8F0, 0xD8E8D8, 0x284830, 0x78A088}, {0xE0F8E8, 0xC0E8C8, 0x183820, 0x609870},
     {0xD0E8D8, 0xB8D8C0, 0x284830, 0x709880}, {0x78C898, 0x50A870, 0xFFFFFF, 0x309050},
     {0xF4F8F4, 0xE8F0E8, 0x889088, 0xC0D0C0}},
    // ptRose
    {{0xFFF0F8, 0xF8D8E8, 0x603848, 0xD098B8}, {0xFFE0F0, 0xF8C8E0, 0x502838, 0xC080A0},
     {0xF0D0E0, 0xE8C0D0, 0x603848, 0xB08898}, {0xE090C0, 0xD060A0, 0xFFFFFF, 0xB04080},
     {0xFCF4F8, 0xF4E8F0, 0x989098, 0xE0D0D8}},
    // ptMonochrome
    {{0xFFFFFF, 0xE8E8E8, 0x404040, 0xA0A0A0}, {0xF0F0F0, 0xD8D8D8, 0x202020, 0x808080},
     {0xD8D8D8, 0xC0C0C0, 0x404040, 0x909090}, {0x606060, 0x404040, 0xFFFFFF, 0x303030},
     {0xF8F8F8, 0xF0F0F0, 0xB0B0B0, 0xD0D0D0}},
};

// A glyph stroke as offsets from the centre in units of r.
struct TGlyphLine {
    // 0 stands for no line, 2 for a bar and 3 for a chevron or triangle; PaintGlyph skips lines of
    // 0.
    int Count;
    QPointF Points[3];
};

// Lines (and for triangles a filled shape) of one navigation glyph; bars are vertical lines.
struct TGlyph {
    TGlyphLine Lines[2];
    bool Filled; // the first line is a filled triangle
};

// Picks up to two lines for a style and button type, with y growing downwards as in the painter.
// Each left-pointing glyph has a mirrored partner with the signs of x reversed.
TGlyph GlyphOf(TIconStyle AStyle, TNavigationButtonType AType)
{
    const auto bar = [](qreal x, qreal b) { return TGlyphLine{2, {{x, -b}, {x, b}}}; };
    // x1 places the two ends and x2 the tip, so x2 < x1 points left: chevron(0.3, -0.3, 0.5) has
    // its tip at -0.3.
    const auto chevron = [](qreal x1, qreal x2, qreal b) { return TGlyphLine{3, {{x1, -b}, {x2, 0}, {x1, b}}}; };
    const TGlyphLine none{0, {}};
    switch (AStyle) {
    case TIconStyle::isArrows:
        switch (AType) {
        case TNavigationButtonType::nbtFirst: return {{bar(-0.6, 0.7), chevron(0.4, -0.2, 0.5)}, false};
        case TNavigationButtonType::nbtPrev: return {{chevron(0.3, -0.3, 0.5), none}, false};
        case TNavigationButtonType::nbtNext: return {{chevron(-0.3, 0.3, 0.5), none}, false};
        case TNavigationButtonType::nbtLast: return {{chevron(-0.4, 0.2, 0.5), bar(0.6, 0.7)}, false};
        default: break;
        }
        break;
    case TIconStyle::isChevrons:
        switch (AType) {
        // Both chevrons point left, the second 0.5 to the right of the first.
        case TNavigationButtonType::nbtFirst: return {{chevron(0, -0.5, 0.5), chevron(0.5, 0, 0.5)}, false};
        case TNavigationButtonType::nbtPrev: return {{chevron(0.25, -0.25, 0.5), none}, false};
        case TNavigationButtonType::nbtNext: return {{chevron(-0.25, 0.25, 0.5), none}, false};
        case TNavigationButtonType::nbtLast: return {{chevron(-0.5, 0, 0.5), chevron(0, 0.5, 0.5)}, false};
        default: break;
        }
        break;
    case TIconStyle::isTriangles:
        switch (AType) {
        // The triangle must be the first line, because PaintGlyph fills that one only; the bar is
        // then stroked. In the arrow style, where nothing is filled, the bar may come first.
        case TNavigationButtonType::nbtFirst: return {{chevron(0.5, -0.2, 0.5), bar(-0.6, 0.6)}, true};
        case TNavigationButtonType::nbtPrev: return {{chevron(0.4, -0.4, 0.5), none}, true};
        case TNavigationButtonType::nbtNext: return {{chevron(-0.4, 0.4, 0.5), none}, true};
        case TNavigationButtonType::nbtLast: return {{chevron(-0.5, 0.2, 0.5), bar(0.6, 0.6)}, true};
        default: break;
        }
        break;
    case TIconStyle::isLines:
        switch (AType) {
        case TNavigationButtonType::nbtFirst: return {{bar(-0.5, 0.6), chevron(0.4, -0.1, 0.4)}, false};
        case TNavigationButtonType::nbtPrev: return {{chevron(0.3, -0.2, 0.4), none}, false};
        case TNavigationButtonType::nbtNext: return {{chevron(-0.3, 0.2, 0.4), none}, false};
        case TNavigationButtonType::nbtLast: return {{chevron(-0.4, 0.1, 0.4), bar(0.5, 0.6)}, false};
        default: break;
        }
        break;
    case TIconStyle::isNone: break;
    }
    // Reached for isNone and for page buttons: two empty lines, so nothing is drawn.
    return {{none, none}, false};
}

} // namespace

void TButtonColors::SetColors(TColor AStartColor, TColor AEndColor, TColor ABorderColor, TColor ATextColor)
{
    // Replaces the four values together and calls Changed once, or not at all if they are equal,
    // so a listener does not meet a half-changed set.
    const TValues values{AStartColor, AEndColor, ABorderColor, ATextColor};
    if (values == F)
        return;
    F = values;
    Changed();
}

KVT_ASSIGN_VALUES(TButtonColors)
KVT_ASSIGN_VALUES(TShadowSettings)

// ---------------------------------------------------------------------------------------------
// TkvtPaginatorButton

TkvtPaginatorButton::TkvtPaginatorButton(QWidget *AParent) : QWidget(AParent)
{
    setFocusPolicy(Qt::NoFocus);
    // Waits outside the visible area until the paginator's Relayout gives it a place.
    setGeometry(-10000, -10000, 32, 28);
    hide();
}

void TkvtPaginatorButton::SetCaption(const QString &AValue)
{
    // RefreshPages sends captions and states to the buttons at each page change; the early return
    // here and in the setters below spares buttons that stay the same a repaint.
    if (AValue == FCaption)
        return;
    FCaption = AValue;
    update();
}

void TkvtPaginatorButton::SetIsActive(bool AValue)
{
    if (AValue == FIsActive)
        return;
    FIsActive = AValue;
    update();
}

void TkvtPaginatorButton::SetGradientDirection(TGradientDirection AValue)
{
    if (AValue == FGradientDirection)
        return;
    FGradientDirection = AValue;
    update();
}

void TkvtPaginatorButton::SetButtonStyle(TButtonStyle AValue)
{
    if (AValue == FButtonStyle)
        return;
    FButtonStyle = AValue;
    update();
}

void TkvtPaginatorButton::SetIconStyle(TIconStyle AValue)
{
    if (AValue == FIconStyle)
        return;
    FIconStyle = AValue;
    update();
}

void TkvtPaginatorButton::ApplyColors(const TButtonColors &ANormal, const TButtonColors &AHover,
                                      const TButtonColors &APressed, const TButtonColors &AActive,
                                      const TButtonColors &ADisabled)
{
    // Painting reads these five sets of the button's own, so a later change in the paginator shows
    // only after it is sent here again, as RefreshColors does.
    FNormalColors.Assign(ANormal);
    FHoverColors.Assign(AHover);
    FPressedColors.Assign(APressed);
    FActiveColors.Assign(AActive);
    FDisabledColors.Assign(ADisabled);
    update();
}

void TkvtPaginatorButton::ApplyShadow(const TShadowSettings &AShadow)
{
    FShadow.Assign(AShadow);
    update();
}

// The order of the tests is the priority. The current page keeps its active colours under the
// mouse, yet shows a press, and a disabled button shows neither.
const TButtonColors &TkvtPaginatorButton::DisplayColors() const
{
    if (!isEnabled())
        return FDisabledColors;
    if (FIsPressed)
        return FPressedColors;
    if (FIsActive)
        return FActiveColors;
    if (FIsHovered)
        return FHoverColors;
    return FNormalColors;
}

void TkvtPaginatorButton::enterEvent(QEnterEvent *AEvent)
{
    QWidget::enterEvent(AEvent);
    FIsHovered = true;
    update();
}

void TkvtPaginatorButton::leaveEvent(QEvent *AEvent)
{
    QWidget::leaveEvent(AEvent);
    FIsHovered = FIsPressed = false;
    update();
}

void TkvtPaginatorButton::mousePressEvent(QMouseEvent *AEvent)
{
    if (AEvent->button() != Qt::LeftButton || !isEnabled())
        return;
    FIsPressed = true;
    update();
}

void TkvtPaginatorButton::mouseReleaseEvent(QMouseEvent *AEvent)
{
    if (AEvent->button() != Qt::LeftButton || !isEnabled() || !FIsPressed)
        return;
    // Cleared before OnClick, whose handler may renumber, disable or hide this button through
    // RefreshPages.
    FIsPressed = false;
    update();
    // Qt sends the release to the widget that took the press, even from outside it, so dragging
    // off the button cancels the click.
    if (OnClick && rect().contains(AEvent->position().toPoint()))
        OnClick(this);
}

void TkvtPaginatorButton::changeEvent(QEvent *AEvent)
{
    QWidget::changeEvent(AEvent);
    if (AEvent->type() == QEvent::EnabledChange) {
        // Mouse handling ignores a disabled button, so without this reset one disabled in
        // mid-press would come back looking pressed.
        FIsHovered = FIsPressed = false;
        update();
    }
}

void TkvtPaginatorButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    painter.fillRect(rect(), Widgets::ParentColor(this, Widgets::clBtnFace));
    // Space kept free at the right and bottom for the shadow. ButtonSize adds the same amount to
    // the widget, so the shape itself does not shrink.
    const qreal extra = FShadow.Extra();
    const qreal border = FBorderWidth;
    // Inset by half the border, as the stroke is centred on the outline. A width of 32 with border
    // 1 and no shadow gives a shape from 0.5 to 30.5.
    const QRectF shape(border / 2, border / 2, width() - border - 1 - extra, height() - border - 1 - extra);
    const qreal w = shape.width(), h = shape.height();
    QPainterPath path;
    switch (FButtonStyle) {
    case TButtonStyle::bsRoundedRect: {
        // A quarter of the shorter side, at most 6: 16 gives 4, and 26 gives 6 rather than 6.5.
        const qreal radius = qMin(qMin(w, h) / 4, qreal(6));
        path.addRoundedRect(shape, radius, radius);
        break;
    }
    // Both are plain rectangles here; their different proportions come from ButtonSize.
    case TButtonStyle::bsSquare:
    case TButtonStyle::bsRect: path.addRect(shape); break;
    case TButtonStyle::bsCircle: {
        // Takes the shorter side as diameter and centres it, so the circle stays round in a widget
        // of any shape.
        const qreal d = qMin(w, h);
        path.addEllipse(QRectF(shape.center().x() - d / 2, shape.center().y() - d / 2, d, d));
        break;
    }
    case TButtonStyle::bsPill: {
        const qreal radius = qMin(w, h) / 2;
        path.addRoundedRect(shape, radius, radius);
        break;
    }
    }
    if (FShadow.Enabled()) {
        // At least one layer, so a blur of 0 still gives a plain shadow. Each further layer moves
        // one pixel right and down and gets fainter: opacity 80 with blur 4 gives alphas 40, 30,
        // 20 and 10.
        const int layers = qMax(FShadow.Blur(), 1);
        for (int k = 0; k < layers; ++k) {
            const int alpha = int(std::lround(FShadow.Opacity() * double(layers - k) / layers / 2));
            painter.fillPath(path.translated(FShadow.OffsetX() + k, FShadow.OffsetY() + k),
                             ColorToQColor(FShadow.Color(), alpha));
        }
    }
    const TButtonColors &colors = DisplayColors();
    // Runs across the whole widget, shadow space included, so the end colour is reached slightly
    // beyond the shape when there is a shadow.
    QLinearGradient gradient(QPointF(0, 0), FGradientDirection == TGradientDirection::gdVertical
                                                ? QPointF(0, height())
                                                : QPointF(width(), 0));
    gradient.setColorAt(0, ColorToQColor(colors.StartColor()));
    gradient.setColorAt(1, ColorToQColor(colors.EndColor()));
    painter.fillPath(path, gradient);
    painter.setPen(QPen(ColorToQColor(colors.BorderColor()), border));
    painter.drawPath(path);

    // Page buttons show their caption whatever the icon style; navigation buttons fall back to
    // theirs only for isNone.
    if (FButtonType != TNavigationButtonType::nbtPage && FIconStyle != TIconStyle::isNone) {
        PaintGlyph(painter, shape);
    } else if (!FCaption.isEmpty()) {
        QFont captionFont = font();
        captionFont.setBold(FIsActive);
        painter.setFont(captionFont);
        painter.setPen(ColorToQColor(colors.TextColor()));
        // Leaves out the shadow space, so the caption is centred on the shape and not on the
        // widget.
        painter.drawText(QRectF(0, 0, std::round(width() - extra), std::round(height() - extra)),
                         Qt::AlignCenter | Qt::TextSingleLine, FCaption);
    }
}

void TkvtPaginatorButton::PaintGlyph(QPainter &APainter, const QRectF &AShape) const
{
    const TGlyph glyph = GlyphOf(FIconStyle, FButtonType);
    const QPointF centre = AShape.center();
    // A shape of 30 by 26 gives r = 9.1, so a bar at x = -0.6 stands 5.46 pixels left of the
    // centre.
    const qreal r = 0.35 * qMin(AShape.width(), AShape.height());
    const QColor color = ColorToQColor(DisplayColors().TextColor());
    APainter.setPen(QPen(color, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    for (int i = 0; i < 2; ++i) {
        const TGlyphLine &line = glyph.Lines[i];
        if (line.Count == 0)
            continue;
        QPolygonF points;
        for (int p = 0; p < line.Count; ++p)
            points << centre + line.Points[p] * r;
        // drawPolygon closes the three points into a triangle, while drawPolyline below leaves a
        // chevron open.
        if (glyph.Filled && i == 0) {
            APainter.setBrush(color);
            APainter.drawPolygon(points);
            APainter.setBrush(Qt::NoBrush);
        } else {
            APainter.drawPolyline(points);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// TkvtPaginator

TkvtPaginator::TkvtPaginator(QWidget *AParent, Widgets::TComponent *AOwner)
    : QWidget(AParent), Widgets::TComponent(AOwner)
{
    setFocusPolicy(Qt::NoFocus);
    resize(450, 40);
    FShadow.OnChange = [this](TkvtSettings *) { ShadowChanged(); };
    for (TButtonColors *colors : {&FNormalColors, &FHoverColors, &FPressedColors, &FActiveColors, &FDisabledColors})
        colors->OnChange = [this](TkvtSettings *) { ColorsChanged(); };
    // Fills the colour sets before the first button is made, since MakeButton copies them through
    // ApplyLookTo. With no buttons yet, the refresh inside has nothing to update.
    SetTheme(TPaginatorTheme::ptLight);
    FBtnFirst = MakeButton(TNavigationButtonType::nbtFirst, QStringLiteral("|<"));
    FBtnPrev = MakeButton(TNavigationButtonType::nbtPrev, QStringLiteral("<"));
    FBtnNext = MakeButton(TNavigationButtonType::nbtNext, QStringLiteral(">"));
    FBtnLast = MakeButton(TNavigationButtonType::nbtLast, QStringLiteral(">|"));
    FInfoLabel = new QLabel(this);
    FInfoLabel->setTextFormat(Qt::PlainText);
    FInfoLabel->setFocusPolicy(Qt::NoFocus);
    // Must come last: it ends in RefreshPages and Relayout, which use the navigation buttons and
    // the label.
    CreatePageButtons();
}

TkvtPaginator::~TkvtPaginator() = default;

TkvtPaginatorButton *TkvtPaginator::MakeButton(TNavigationButtonType AType, const QString &ACaption)
{
    // As a direct child, the button is deleted with the paginator and is found by the findChildren
    // loops that pass on changes of the look.
    auto *button = new TkvtPaginatorButton(this);
    button->SetButtonType(AType);
    button->SetCaption(ACaption);
    button->OnClick = [this](TkvtPaginatorButton *ASender) { ButtonClicked(ASender); };
    ApplyLookTo(button);
    return button;
}

// Sends the complete look, for a new button and after loading; at other times the setters pass on
// single properties.
void TkvtPaginator::ApplyLookTo(TkvtPaginatorButton *AButton)
{
    AButton->SetButtonStyle(FButtonStyle);
    AButton->SetIconStyle(FIconStyle);
    AButton->SetBorderWidth(FBorderWidth);
    AButton->SetGradientDirection(FGradientDirection);
    AButton->ApplyShadow(FShadow);
    AButton->ApplyColors(FNormalColors, FHoverColors, FPressedColors, FActiveColors, FDisabledColors);
}

void TkvtPaginator::CreatePageButtons()
{
    // After construction this runs only when the number of page buttons changes; moving between
    // pages renumbers the buttons already there.
    for (TkvtPaginatorButton *button : FPageButtons)
        delete button;
    FPageButtons.clear();
    for (int i = 1; i <= FVisiblePageButtons; ++i) {
        TkvtPaginatorButton *button = MakeButton(TNavigationButtonType::nbtPage, QString::number(i));
        button->SetPage(i);
        FPageButtons.push_back(button);
    }
    RefreshPages();
}

void TkvtPaginator::UpdatePagination(int ACurrentPage, int ATotalPages, int ATotalRecords, int APageSize)
{
    FTotalRecords = ATotalRecords;
    FPageSize = APageSize;
    // No pages counts as one page, and the current page is fitted to the new total, which must
    // therefore be set first: page 9 of 5 becomes 5. No event is raised, so an OnPageChange
    // handler may call this without looping.
    FTotalPages = ATotalPages > 0 ? ATotalPages : 1;
    FCurrentPage = ACurrentPage < 1 ? 1 : qMin(ACurrentPage, FTotalPages);
    RefreshPages();
}

void TkvtPaginator::SetPage(int APage)
{
    // These limits also stop NextPage on the last page and PrevPage on the first, as neither
    // checks the range itself.
    if (APage < 1 || APage > FTotalPages || APage == FCurrentPage)
        return;
    FCurrentPage = APage;
    RefreshPages();
    // Raised after the buttons are up to date, so a handler finds the new page in place and may
    // call UpdatePagination.
    if (OnPageChange)
        OnPageChange(this, FCurrentPage);
}

void TkvtPaginator::NextPage()
{
    if (isEnabled())
        SetPage(FCurrentPage + 1);
}

void TkvtPaginator::PrevPage()
{
    if (isEnabled())
        SetPage(FCurrentPage - 1);
}

void TkvtPaginator::FirstPage()
{
    if (isEnabled())
        SetPage(1);
}

void TkvtPaginator::LastPage()
{
    if (isEnabled())
        SetPage(FTotalPages);
}

void TkvtPaginator::SetCurrentPage(int AValue)
{
    if (AValue < 1 || AValue > qMax(FTotalPages, 1) || AValue == FCurrentPage)
        return;
    FCurrentPage = AValue;
    RefreshPages();
}

void TkvtPaginator::SetTotalPages(int AValue)
{
    if (AValue <= 0 || AValue == FTotalPages)
        return;
    FTotalPages = AValue;
    // A smaller total pulls the current page back: on page 8, a new total of 5 gives page 5.
    FCurrentPage = qMin(FCurrentPage, FTotalPages);
    RefreshPages();
}

void TkvtPaginator::SetVisiblePageButtons(int AValue)
{
    // At least one page button is required; 0 and negative counts are ignored.
    if (AValue <= 0 || AValue == FVisiblePageButtons)
        return;
    FVisiblePageButtons = AValue;
    CreatePageButtons();
}

void TkvtPaginator::SetButtonWidth(int AValue)
{
    if (AValue < kMinButtonSize || AValue == FButtonWidth)
        return;
    FButtonWidth = AValue;
    // Page numbers and colours are unaffected, so placing the buttons again is enough.
    Relayout();
}

void TkvtPaginator::SetButtonHeight(int AValue)
{
    if (AValue < kMinButtonSize || AValue == FButtonHeight)
        return;
    FButtonHeight = AValue;
    Relayout();
}

void TkvtPaginator::SetButtonSpacing(int AValue)
{
    if (AValue < 0 || AValue == FButtonSpacing)
        return;
    FButtonSpacing = AValue;
    Relayout();
}

void TkvtPaginator::SetShowFirstLast(bool AValue)
{
    if (AValue == FShowFirstLast)
        return;
    FShowFirstLast = AValue;
    Relayout();
}

void TkvtPaginator::SetShowPrevNext(bool AValue)
{
    if (AValue == FShowPrevNext)
        return;
    FShowPrevNext = AValue;
    Relayout();
}

void TkvtPaginator::SetShowInfo(bool AValue)
{
    if (AValue == FShowInfo)
        return;
    FShowInfo = AValue;
    // Comes before Relayout, which centres the label by the height it gets here.
    UpdateInfo();
    Relayout();
}

void TkvtPaginator::SetGradientDirection(TGradientDirection AValue)
{
    FGradientDirection = AValue;
    RefreshColors();
}

void TkvtPaginator::SetTheme(TPaginatorTheme AValue)
{
    FTheme = AValue;
    // ptCustom only records the name; the colours in use stay as they are.
    if (AValue == TPaginatorTheme::ptCustom)
        return;
    const TTheme &theme = kThemes[int(AValue)];
    {
        // Changes made by SetColors arrive in ColorsChanged, which would turn the theme into
        // ptCustom. The flag holds that off, and the guard clears it even if an exception leaves
        // the block.
        FUpdating = true;
        const auto done = qScopeGuard([this] { FUpdating = false; });
        // The order must match the cells of a theme row: normal, hover, pressed, active, disabled.
        TButtonColors *sets[] = {&FNormalColors, &FHoverColors, &FPressedColors, &FActiveColors, &FDisabledColors};
        for (int i = 0; i < 5; ++i)
            sets[i]->SetColors(RGBColor(theme[i].Start), RGBColor(theme[i].End), RGBColor(theme[i].Border),
                               RGBColor(theme[i].Text));
    }
    // One refresh for all five sets, in place of those held off above.
    RefreshColors();
}

void TkvtPaginator::SetButtonStyle(TButtonStyle AValue)
{
    FButtonStyle = AValue;
    for (TkvtPaginatorButton *button : findChildren<TkvtPaginatorButton *>(Qt::FindDirectChildrenOnly))
        button->SetButtonStyle(AValue);
    // Squares, circles and rectangles take their width from the height, so the whole row may
    // shift.
    Relayout();
}

void TkvtPaginator::SetBorderWidth(float AValue)
{
    FBorderWidth = AValue;
    for (TkvtPaginatorButton *button : findChildren<TkvtPaginatorButton *>(Qt::FindDirectChildrenOnly)) {
        button->SetBorderWidth(AValue);
        button->update();
    }
}

void TkvtPaginator::SetIconStyle(TIconStyle AValue)
{
    FIconStyle = AValue;
    for (TkvtPaginatorButton *button : findChildren<TkvtPaginatorButton *>(Qt::FindDirectChildrenOnly))
        button->SetIconStyle(AValue);
}

TColor TkvtPaginator::Color() const
{
    // The parent's colour is looked up at each call and not stored. Without a parent widget FColor
    // applies, even while FParentColor is set.
    return FParentColor && parentWidget() ? Widgets::QColorToColor(Widgets::ParentColor(this)) : FColor;
}

void TkvtPaginator::SetColor(TColor AValue)
{
    FColor = AValue;
    // A colour set explicitly ends the following of the parent; otherwise Color() would go on
    // returning the parent's.
    FParentColor = false;
    update();
}

void TkvtPaginator::SetParentColor(bool AValue)
{
    FParentColor = AValue;
    update();
}

void TkvtPaginator::RefreshColors()
{
    for (TkvtPaginatorButton *button : findChildren<TkvtPaginatorButton *>(Qt::FindDirectChildrenOnly)) {
        button->ApplyColors(FNormalColors, FHoverColors, FPressedColors, FActiveColors, FDisabledColors);
        button->SetGradientDirection(FGradientDirection);
    }
}

void TkvtPaginator::ColorsChanged()
{
    if (FUpdating)
        return;
    // A colour changed on its own no longer matches the named theme. While loading the name is
    // kept, so the order in which theme and colours arrive does not turn it into ptCustom.
    if (!IsLoading())
        FTheme = TPaginatorTheme::ptCustom;
    RefreshColors();
}

void TkvtPaginator::ShadowChanged()
{
    for (TkvtPaginatorButton *button : findChildren<TkvtPaginatorButton *>(Qt::FindDirectChildrenOnly))
        button->ApplyShadow(FShadow);
    // The shadow's extra space is part of the button size, so the row must be placed again; while
    // loading, DoLoaded does that.
    if (!IsLoading())
        Relayout();
}

void TkvtPaginator::DoLoaded()
{
    // Sends the whole look again, so the buttons match the loaded properties before the row is
    // placed.
    for (TkvtPaginatorButton *button : findChildren<TkvtPaginatorButton *>(Qt::FindDirectChildrenOnly))
        ApplyLookTo(button);
    Relayout();
    UpdateNavigationStates();
}

void TkvtPaginator::UpdateNavigationStates()
{
    // On the first page the two backward buttons are off, on the last page the two forward ones;
    // with a single page all four are.
    const bool enabled = isEnabled();
    FBtnFirst->setEnabled(enabled && FCurrentPage > 1);
    FBtnPrev->setEnabled(enabled && FCurrentPage > 1);
    FBtnNext->setEnabled(enabled && FCurrentPage < FTotalPages);
    FBtnLast->setEnabled(enabled && FCurrentPage < FTotalPages);
}

void TkvtPaginator::RefreshPages()
{
    // Nothing can be refreshed until the constructor has made the navigation buttons.
    if (!FBtnFirst)
        return;
    UpdateNavigationStates();
    // An even window puts its extra page after the current one.
    const int count = FVisiblePageButtons;
    // Page 10 with five buttons gives 8 .. 12; with four it gives 9 .. 12.
    int first = FCurrentPage - (count - 1) / 2;
    int last = first + count - 1;
    // Slides the window right without shortening it: page 1 with five buttons starts as -1 .. 3
    // and becomes 1 .. 5.
    if (first < 1) {
        last += 1 - first;
        first = 1;
    }
    // Slides it left at the other end: page 20 of 20 turns 18 .. 22 into 16 .. 20. With fewer
    // pages than buttons it cannot slide past 1, so 1 .. 5 for three pages becomes 1 .. 3.
    if (last > FTotalPages) {
        first = qMax(1, first - (last - FTotalPages));
        last = FTotalPages;
    }
    for (int i = 0; i < int(FPageButtons.size()); ++i) {
        TkvtPaginatorButton *button = FPageButtons[size_t(i)];
        const int page = first + i;
        if (page > last || page > FTotalPages) {
            // Relayout skips hidden page buttons, so the spare ones leave no gap in the row.
            button->hide();
            continue;
        }
        button->SetCaption(QString::number(page));
        button->SetPage(page);
        button->SetIsActive(page == FCurrentPage);
        button->setEnabled(isEnabled());
        button->show();
    }
    UpdateInfo();
    Relayout();
}

void TkvtPaginator::UpdateInfo()
{
    if (!FInfoLabel)
        return;
    if (!FShowInfo) {
        FInfoLabel->hide();
        return;
    }
    // Without records the range below would read 1-0 on the first page, so a fixed text stands in.
    if (FTotalRecords <= 0) {
        FInfoLabel->setText(QStringLiteral("Нет записей"));
    } else {
        // With 95 records in pages of 20, page 3 gives 41-60, and page 5 gives 81-95, as the total
        // cuts off 100.
        const int from = (FCurrentPage - 1) * FPageSize + 1;
        const int to = qMin(FCurrentPage * FPageSize, FTotalRecords);
        FInfoLabel->setText(QStringLiteral("%1-%2 из %3").arg(from).arg(to).arg(FTotalRecords));
    }
    // The label must fit its new text before Relayout reads its height.
    FInfoLabel->adjustSize();
    FInfoLabel->setEnabled(isEnabled());
    FInfoLabel->show();
}

QSize TkvtPaginator::ButtonSize() const
{
    const int extra = FShadow.Extra();
    int width = FButtonWidth;
    // Squares and circles use the height for both sides, and rectangles one and a half times the
    // height, so 28 gives 42. FButtonWidth counts only for rounded rectangles and pills.
    switch (FButtonStyle) {
    case TButtonStyle::bsSquare:
    case TButtonStyle::bsCircle: width = FButtonHeight; break;
    case TButtonStyle::bsRect: width = int(std::lround(FButtonHeight * 1.5)); break;
    case TButtonStyle::bsRoundedRect:
    case TButtonStyle::bsPill: break;
    }
    return QSize(width + extra, FButtonHeight + extra);
}

void TkvtPaginator::Relayout()
{
    if (!FBtnFirst)
        return;
    const QSize size = ButtonSize();
    int x = FButtonSpacing;
    const int y = (height() - size.height()) / 2;
    // Moves x on only for a button that is shown, so hidden ones take no space. With a size of 32
    // and a spacing of 4, buttons start at 4, 40 and 76.
    const auto place = [&](TkvtPaginatorButton *AButton, bool AShown) {
        if (!AShown) {
            AButton->hide();
            return;
        }
        AButton->setGeometry(x, y, size.width(), size.height());
        AButton->show();
        x += size.width() + FButtonSpacing;
    };
    place(FBtnFirst, FShowFirstLast);
    place(FBtnPrev, FShowPrevNext);
    // RefreshPages has decided which page buttons show. isHidden reads that decision, whereas
    // isVisible would be false for all of them while the paginator itself is not on screen.
    for (TkvtPaginatorButton *button : FPageButtons)
        if (!button->isHidden())
            place(button, true);
    place(FBtnNext, FShowPrevNext);
    place(FBtnLast, FShowFirstLast);
    if (FShowInfo) {
        // x already lies one spacing past the last button, so the label stands two spacings away
        // from it.
        FInfoLabel->move(x + FButtonSpacing, (height() - FInfoLabel->height()) / 2);
        FInfoLabel->show();
    }
}

void TkvtPaginator::ButtonClicked(TkvtPaginatorButton *AButton)
{
    // Drops clicks that arrive while an earlier one is being handled, for example when the
    // page-change handler runs an event loop.
    if (!isEnabled() || FProcessingClick)
        return;
    FProcessingClick = true;
    // Clicks stay off until the current event is over, also when the page change raises.
    const QPointer<TkvtPaginator> self(this);
    // Runs on each way out. A page-change handler may delete the paginator, so the weak pointer is
    // tested before the reset is queued.
    const auto rearm = qScopeGuard([self] {
        if (self)
            Threading::ForceQueue(self, [self] { self->FProcessingClick = false; });
    });
    int target = FCurrentPage;
    switch (AButton->ButtonType()) {
    case TNavigationButtonType::nbtFirst: target = 1; break;
    case TNavigationButtonType::nbtPrev: target = qMax(1, FCurrentPage - 1); break;
    // The number RefreshPages last gave the button, which is not its position in the row.
    case TNavigationButtonType::nbtPage: target = AButton->Page(); break;
    case TNavigationButtonType::nbtNext: target = qMin(FTotalPages, FCurrentPage + 1); break;
    case TNavigationButtonType::nbtLast: target = FTotalPages; break;
    }
    if (target != FCurrentPage)
        SetPage(target);
}

void TkvtPaginator::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), ColorToQColor(Color()));
}

void TkvtPaginator::resizeEvent(QResizeEvent *AEvent)
{
    QWidget::resizeEvent(AEvent);
    // Buttons are centred vertically, so a new height moves them.
    Relayout();
}

void TkvtPaginator::changeEvent(QEvent *AEvent)
{
    QWidget::changeEvent(AEvent);
    if (AEvent->type() == QEvent::EnabledChange) {
        // The buttons' own enabled flags are computed from the paginator's state and the current
        // page, so they are worked out again, as is the label's.
        RefreshPages();
        update();
    }
}
