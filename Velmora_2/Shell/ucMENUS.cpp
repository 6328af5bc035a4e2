/*
 * Draws and measures popup menu items in a dark look and plugs that drawing into the application's
 * menus. Two free functions do the work; a TkvtMenuStyle, a pair of global hooks and an
 * IMenuItemPainter object are thin routes to them. InstallMenuStyle sets these up and puts an
 * event filter on the application, which hands the shared style to a QMenu when it is polished.
 * The application object must exist by then, because the style and the filter become its children.
 */
#include "Velmora_2/Shell/ucMENUS.h"

#include "Velmora_2/Model/uaShellServices.h"

#include "TovrinUtils/Components/kvtControls/kvtMenuStyle.h"

#include "Platform/Widgets/Widgets.ActionTag.h"
#include "Platform/Widgets/Widgets.Fonts.h"
#include "Platform/Widgets/Widgets.Scale.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QFontMetrics>
#include <QMenu>
#include <QPainter>
#include <QPointer>

#include <cmath>

namespace {

const QColor kSelectedBack(100, 149, 237);
const QColor kBack(38, 48, 66);
const QColor kSeparator(80, 90, 110);
const QColor kDisabledText(128, 128, 128);
constexpr int kMarkSize = 14;

struct TDensityRow {
    int PixelsPerInch;
    int MeasureSize;
    int Height;
    int DrawSize;
};
// The drawing sizes are smaller than the measured ones from 144 pixels per inch on.
constexpr TDensityRow kDensities[] = {
    {96, 13, 27, 13}, {120, 12, 26, 10}, {144, 11, 25, 8}, {168, 10, 24, 7}, {192, 9, 23, 6}};
constexpr int kOtherDrawSize = 10;

// Matches the density exactly, without rounding to a neighbour: 120 finds its row, 110 gives
// nullptr, and both callers then use their own fallback. The pointer aims into a static table and
// stays valid.
const TDensityRow *DensityRow(int APixelsPerInch)
{
    for (const TDensityRow &row : kDensities)
        if (row.PixelsPerInch == APixelsPerInch)
            return &row;
    return nullptr;
}

QFont MenuFont(int APoints) { return Widgets::MakeFont(QStringLiteral("Fira Sans"), Widgets::PointsToPixels(APoints)); }

QString Caption(const QAction *AItem)
{
    // Only the part before the first tab is the caption. A doubled ampersand is parked as \x01
    // while the single mnemonic marks are removed, then comes back as one: "Save && E&xit" becomes
    // "Save & Exit".
    QString text = AItem->text().section(u'\t', 0, 0);
    text.replace(QLatin1String("&&"), QLatin1String("\x01"));
    text.remove(u'&');
    text.replace(u'\x01', u'&');
    return text;
}

QString ShortcutText(const QAction *AItem)
{
    // A shortcut set on the action wins over one typed after a tab in its text; with neither, the
    // result is empty.
    if (!AItem->shortcut().isEmpty())
        return AItem->shortcut().toString(QKeySequence::PortableText);
    return AItem->text().section(u'\t', 1);
}

bool IsSeparator(const QAction *AItem) { return AItem->isSeparator() || AItem->text() == QLatin1String("-"); }

QColor TextColor(const QAction *AItem)
{
    // A tag from 49 to 54 fixes the colour even for a disabled item; only other tags look at the
    // enabled state.
    switch (Widgets::ActionTag(AItem)) {
    case 49: return QColor(255, 0, 0);
    case 50: return QColor(255, 165, 0);
    case 51: return QColor(0, 128, 0);
    case 52: return QColor(108, 217, 232);
    case 53: return QColor(201, 109, 205);
    case 54: return QColor(81, 226, 141);
    default: return AItem->isEnabled() ? QColor(Qt::white) : kDisabledText;
    }
}

bool IsRadio(const QAction *AItem) { return AItem->actionGroup() && AItem->actionGroup()->isExclusive(); }

void DrawCheckMark(QPainter &ACanvas, const QAction *AItem, const QRect &ARect, const QColor &AText)
{
    // The mark is centred vertically: in a 27 pixel row it starts (27 - 14) / 2 = 6 pixels down.
    // It ends 18 pixels from the left, short of the caption, which starts at 24.
    const int x = ARect.left() + 4;
    const int y = ARect.top() + (ARect.height() - kMarkSize) / 2;
    const QPen pen = ACanvas.pen();
    const QBrush brush = ACanvas.brush();
    if (IsRadio(AItem)) {
        ACanvas.setPen(QPen(AText, 1));
        ACanvas.setBrush(Qt::NoBrush);
        ACanvas.drawEllipse(QRect(x, y, kMarkSize, kMarkSize));
        ACanvas.setPen(Qt::NoPen);
        ACanvas.setBrush(AText);
        ACanvas.drawEllipse(QRect(x + 3, y + 3, kMarkSize - 6, kMarkSize - 6));
    } else {
        ACanvas.fillRect(QRect(x, y, kMarkSize, kMarkSize), kSelectedBack);
        ACanvas.setPen(QPen(Qt::white, 2));
        const QPoint tick[] = {QPoint(x + 3, y + 7), QPoint(x + 7, y + 11), QPoint(x + 12, y + 2)};
        ACanvas.drawPolyline(tick, 3);
    }
    ACanvas.setPen(pen);
    ACanvas.setBrush(brush);
}

// The shell's drawing as the menu style's routines.
const TkvtMenuDrawHook kDrawItem = [](QAction *AItem, QPainter &ACanvas, const QRect &ARect, bool ASelected) {
    MenuItemDraw(AItem, ACanvas, ARect, ASelected);
};
const TkvtMenuMeasureHook kMeasureItem = [](QAction *AItem, const QFontMetrics &, int &AWidth, int &AHeight) {
    MenuItemMeasure(AItem, AWidth, AHeight);
};

class TMenuItemPainter final : public IMenuItemPainter {
public:
    // The :: prefix is needed because the plain name would find this member. The canvas pointer is
    // dereferenced, so it must not be null.
    void MenuItemDraw(QAction *AItem, QPainter *ACanvas, const QRect &ARect, bool ASelected) override
    {
        ::MenuItemDraw(AItem, *ACanvas, ARect, ASelected);
    }
    void MenuItemMeasure(QAction *AItem, QPainter *, int &AWidth, int &AHeight) override
    {
        ::MenuItemMeasure(AItem, AWidth, AHeight);
    }
};

// Gives each menu the style when it is first polished, unless it has a style of its own.
class TMenuStyleInstaller final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *AWatched, QEvent *AEvent) override
    {
        // A widget without a style of its own reports the application's, which is what the
        // comparison detects; once MenuStyle() is set, a further polish leaves the menu alone.
        if (AEvent->type() == QEvent::Polish)
            if (auto *menu = qobject_cast<QMenu *>(AWatched); menu && menu->style() == QApplication::style())
                menu->setStyle(MenuStyle());
        return false;
    }
};

} // namespace

void MenuItemMeasure(QAction *AItem, int &AWidth, int &AHeight)
{
    const int ppi = Widgets::PixelsPerInch();
    QFont font = MenuFont(kDensities[0].MeasureSize);
    if (const TDensityRow *row = DensityRow(ppi)) {
        font = MenuFont(row->MeasureSize);
        AHeight = row->Height;
    }
    // The margin shrinks as the density grows: 8400 / 96 = 87.5 rounds to 88 pixels, 8400 / 192 =
    // 43.75 to 44.
    AWidth = QFontMetrics(font).horizontalAdvance(Caption(AItem)) + int(std::lround(8400.0 / ppi));
}

void MenuItemDraw(QAction *AItem, QPainter &ACanvas, const QRect &ARect, bool ASelected)
{
    const TDensityRow *row = DensityRow(Widgets::PixelsPerInch());
    ACanvas.save();
    ACanvas.setFont(MenuFont(row ? row->DrawSize : kOtherDrawSize));
    const QColor text = TextColor(AItem);
    ACanvas.fillRect(ARect, ASelected ? kSelectedBack : kBack);
    if (IsSeparator(AItem)) {
        const int y = ARect.top() + ARect.height() / 2;
        ACanvas.setPen(QPen(kSeparator, 1));
        ACanvas.drawLine(ARect.left() + 4, y, ARect.right() - 4, y);
        ACanvas.restore();
        return;
    }
    if (AItem->isChecked())
        DrawCheckMark(ACanvas, AItem, ARect, text);
    QString caption = Caption(AItem);
    const QString shortcut = ShortcutText(AItem);
    if (!shortcut.isEmpty())
        caption += QStringLiteral("  [") + shortcut + u']';
    ACanvas.setPen(text);
    ACanvas.setBackgroundMode(Qt::TransparentMode);
    // The limits at 0 keep a very narrow or flat item from giving the text a rectangle of negative
    // size.
    ACanvas.drawText(QRect(ARect.left() + 24, ARect.top() + 3, std::max(0, ARect.right() - ARect.left() - 24),
                           std::max(0, ARect.height() - 3)),
                     Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, caption);
    // An item that opens a submenu ends in an arrow, as the system draws it for owner-drawn items.
    if (AItem->menu()) {
        const int x = ARect.right() - 12;
        const int y = ARect.top() + ARect.height() / 2;
        const QPoint arrow[] = {QPoint(x, y - 4), QPoint(x + 4, y), QPoint(x, y + 4)};
        ACanvas.drawPolyline(arrow, 3);
    }
    ACanvas.restore();
}

QStyle *MenuStyle()
{
    // The application owns the style, since QWidget::setStyle takes no ownership. When the
    // application deletes it, the QPointer turns null and a later call builds a new one.
    static QPointer<TkvtMenuStyle> style;
    if (!style) {
        style = new TkvtMenuStyle(kDrawItem, kMeasureItem, kBack);
        style->setParent(QCoreApplication::instance());
    }
    return style;
}

void InstallMenuStyle()
{
    static QPointer<TMenuStyleInstaller> installer;
    if (!installer) {
        installer = new TMenuStyleInstaller(QCoreApplication::instance());
        QCoreApplication::instance()->installEventFilter(installer);
    }
    // Menus open at once, never scrolled or faded in.
    QApplication::setEffectEnabled(Qt::UI_AnimateMenu, false);
    MenuDrawHook = kDrawItem;
    MenuMeasureHook = kMeasureItem;
    // Static, so the pointer kept in gShell outlives this call.
    static TMenuItemPainter painter;
    gShell.MenuPainter = &painter;
}
