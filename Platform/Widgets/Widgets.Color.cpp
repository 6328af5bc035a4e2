#include "Platform/Widgets/Widgets.Color.h"

#include <QGuiApplication>
#include <QVariant>
#include <QWidget>

namespace Widgets {

namespace {

struct TSystemRole {
    QPalette::ColorGroup Group;
    QPalette::ColorRole Role;
};

// System colour index -> the palette entry that plays its part on this desktop.
TSystemRole SystemRole(int index)
{
    using P = QPalette;
    switch (index) {
    case 0: return {P::Active, P::Button};            // scroll bar
    case 1: return {P::Active, P::Window};            // desktop
    case 2: return {P::Active, P::Highlight};         // active caption
    case 3: return {P::Inactive, P::Window};          // inactive caption
    case 4: return {P::Active, P::Window};            // menu
    case 5: return {P::Active, P::Base};              // window
    case 6: return {P::Active, P::Shadow};            // window frame
    case 7: return {P::Active, P::WindowText};        // menu text
    case 8: return {P::Active, P::Text};              // window text
    case 9: return {P::Active, P::HighlightedText};   // caption text
    case 10: return {P::Active, P::Window};           // active border
    case 11: return {P::Inactive, P::Window};         // inactive border
    case 12: return {P::Active, P::Dark};             // application work space
    case 13: return {P::Active, P::Highlight};
    case 14: return {P::Active, P::HighlightedText};
    case 15: return {P::Active, P::Button};           // button face
    case 16: return {P::Active, P::Mid};              // button shadow
    case 17: return {P::Disabled, P::Text};           // grey text
    case 18: return {P::Active, P::ButtonText};
    case 19: return {P::Inactive, P::WindowText};     // inactive caption text
    case 20: return {P::Active, P::Light};            // button highlight
    case 21: return {P::Active, P::Shadow};           // 3D dark shadow
    case 22: return {P::Active, P::Midlight};         // 3D light
    case 23: return {P::Active, P::ToolTipText};      // info text
    case 24: return {P::Active, P::ToolTipBase};      // info background
    case 26: return {P::Active, P::Link};             // hot light
    case 27: return {P::Active, P::Highlight};        // gradient active caption
    case 28: return {P::Inactive, P::Highlight};      // gradient inactive caption
    case 29: return {P::Active, P::Highlight};        // menu highlight
    case 30: return {P::Active, P::Window};           // menu bar
    default: return {P::Active, P::Window};
    }
}

} // namespace

QColor ColorToQColor(TColor color, const QPalette &palette)
{
    if (color == clNone)
        return QColor(Qt::transparent);
    if (color == clDefault)
        return palette.color(QPalette::Active, QPalette::Window);
    if (IsSystemColor(color)) {
        const TSystemRole role = SystemRole(int(color & 0xFF));
        return palette.color(role.Group, role.Role);
    }
    return QColor(GetRValue(color), GetGValue(color), GetBValue(color));
}

QColor ColorToQColor(TColor color)
{
    return ColorToQColor(color, QGuiApplication::palette());
}

QColor ColorToQColor(TColor color, int alpha)
{
    QColor result = ColorToQColor(color);
    if (color != clNone)
        result.setAlpha(qBound(0, alpha, 255));
    return result;
}

TColor QColorToColor(const QColor &color)
{
    if (color.alpha() == 0)
        return clNone;
    const QColor rgb = color.toRgb();
    return RGB(rgb.red(), rgb.green(), rgb.blue());
}

QColor ParentColor(const QWidget *AControl, TColor AFallback)
{
    const QWidget *parent = AControl ? AControl->parentWidget() : nullptr;
    if (!parent)
        return ColorToQColor(AFallback);
    const QVariant property = parent->property("Color");
    if (property.isValid() && property.canConvert<TColor>())
        return ColorToQColor(property.value<TColor>(), parent->palette());
    return parent->palette().color(parent->backgroundRole());
}

} // namespace Widgets
