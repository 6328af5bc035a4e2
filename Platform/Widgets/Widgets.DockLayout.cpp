/*
 * Docks the children of a container against its edges or into the space left over, within Qt's
 * layout machinery. SetAlign() records a widget and its alignment in FItems, whose order decides
 * which of two equally aligned widgets is placed first. Changes there call invalidate(), Qt
 * answers later with setGeometry(), and Arrange() hands out the rectangle. An event filter on the
 * managed widgets closes the loop: resizing, showing or hiding one invalidates again, while
 * FArranging and Placed keep the layout's own resizes from doing so. FDisabled holds placement
 * back until EnableAlign() brings it to zero.
 */
#include "Platform/Widgets/Widgets.DockLayout.h"

#include <QEvent>
#include <QWidget>

#include <algorithm>

namespace Widgets {

namespace {

// Hidden by the program; a child that waits for its first show counts as visible.
bool IsHidden(const QWidget *AWidget)
{
    return AWidget->isHidden() && AWidget->testAttribute(Qt::WA_WState_ExplicitShowHide);
}

// alNone is absent, so Arrange() never touches such widgets.
constexpr TAlign kPlacementOrder[] = {TAlign::alTop, TAlign::alBottom, TAlign::alLeft, TAlign::alRight,
                                      TAlign::alClient};

} // namespace

TDockLayout::TDockLayout(QWidget *AContainer) : QLayout(AContainer)
{
    setContentsMargins(0, 0, 0, 0);
    setSpacing(0);
}

TDockLayout::~TDockLayout()
{
    // The layout owns its items but not the widgets in them; deleting an item leaves its widget
    // alive.
    for (TItem &item : FItems) {
        if (QWidget *widget = item.Item->widget())
            widget->removeEventFilter(this);
        delete item.Item;
    }
}

int TDockLayout::IndexOf(const QWidget *AWidget) const
{
    for (size_t i = 0; i < FItems.size(); ++i)
        if (FItems[i].Item->widget() == AWidget)
            return int(i);
    return -1;
}

void TDockLayout::SetAlign(QWidget *AWidget, TAlign AAlign)
{
    const int index = IndexOf(AWidget);
    if (index >= 0) {
        if (FItems[size_t(index)].Align == AAlign)
            return;
        FItems[size_t(index)].Align = AAlign;
    } else {
        // Takes the widget out of a layout it may already be in and makes it a child of the
        // container.
        addChildWidget(AWidget);
        FItems.push_back({new QWidgetItemV2(AWidget), AAlign, QRect()});
        AWidget->installEventFilter(this);
    }
    // Nothing moves yet: invalidate() posts a layout request, so several changes in a row end in
    // one placement.
    invalidate();
}

TAlign TDockLayout::Align(const QWidget *AWidget) const
{
    const int index = IndexOf(AWidget);
    return index < 0 ? TAlign::alNone : FItems[size_t(index)].Align;
}

std::vector<QWidget *> TDockLayout::AlignedWidgets(TAlign AAlign, bool AVisibleOnly) const
{
    std::vector<QWidget *> result;
    for (const TItem &item : FItems) {
        QWidget *widget = item.Item->widget();
        if (item.Align == AAlign && widget && (!AVisibleOnly || !IsHidden(widget)))
            result.push_back(widget);
    }
    return result;
}

void TDockLayout::DisableAlign() { ++FDisabled; }

void TDockLayout::EnableAlign()
{
    Q_ASSERT(FDisabled > 0);
    // Two DisableAlign() calls need two of these: 2 -> 1 places nothing, 1 -> 0 realigns. The test
    // keeps the counter from going negative where asserts are compiled out.
    if (FDisabled > 0 && --FDisabled == 0)
        Realign();
}

void TDockLayout::Realign()
{
    if (FDisabled == 0 && parentWidget())
        Arrange(parentWidget()->rect());
}

void TDockLayout::addItem(QLayoutItem *item)
{
    // QLayout::addWidget lands here: such a widget keeps its geometry until it is aligned.
    FItems.push_back({item, TAlign::alNone, QRect()});
    // Items without a widget, such as spacers, are kept and counted but never placed.
    if (QWidget *widget = item->widget())
        widget->installEventFilter(this);
    invalidate();
}

QLayoutItem *TDockLayout::itemAt(int index) const
{
    return index >= 0 && index < count() ? FItems[size_t(index)].Item : nullptr;
}

QLayoutItem *TDockLayout::takeAt(int index)
{
    if (index < 0 || index >= count())
        return nullptr;
    // The caller owns the returned item from here on.
    QLayoutItem *item = FItems[size_t(index)].Item;
    FItems.erase(FItems.begin() + index);
    if (QWidget *widget = item->widget())
        widget->removeEventFilter(this);
    invalidate();
    return item;
}

int TDockLayout::count() const { return int(FItems.size()); }

QSize TDockLayout::sizeHint() const
{
    // Built from the current sizes of the widgets, not their size hints. With a top widget of
    // 300x30, a left one of 100x200 and a client of 400x150, the width is max(300, 100 + 400) =
    // 500 and the height 30 + max(200, 150) = 230, plus margins.
    int sides = 0, spanWidth = 0, client = 0;
    int stacked = 0, spanHeight = 0, clientHeight = 0;
    for (const TItem &item : FItems) {
        const QWidget *widget = item.Item->widget();
        if (!widget || IsHidden(widget))
            continue;
        switch (item.Align) {
        case TAlign::alTop:
        case TAlign::alBottom:
            stacked += widget->height();
            spanWidth = qMax(spanWidth, widget->width());
            break;
        case TAlign::alLeft:
        case TAlign::alRight:
            sides += widget->width();
            spanHeight = qMax(spanHeight, widget->height());
            break;
        case TAlign::alClient:
            client = qMax(client, widget->width());
            clientHeight = qMax(clientHeight, widget->height());
            break;
        case TAlign::alNone: break;
        }
    }
    const QMargins m = contentsMargins();
    return QSize(qMax(spanWidth, sides + client) + m.left() + m.right(),
                 stacked + qMax(spanHeight, clientHeight) + m.top() + m.bottom());
}

QSize TDockLayout::minimumSize() const
{
    // Only the margins, so the children never stop the container from shrinking; Arrange() copes
    // with too little room.
    const QMargins m = contentsMargins();
    return QSize(m.left() + m.right(), m.top() + m.bottom());
}

void TDockLayout::setGeometry(const QRect &rect)
{
    // The base class stores the rectangle even while placement is suspended; EnableAlign() later
    // works from the container's own rect.
    QLayout::setGeometry(rect);
    if (FDisabled == 0)
        Arrange(rect);
}

Qt::Orientations TDockLayout::expandingDirections() const { return Qt::Horizontal | Qt::Vertical; }

void TDockLayout::Arrange(const QRect &ARect)
{
    const QMargins m = contentsMargins();
    int left = ARect.left() + m.left(), top = ARect.top() + m.top();
    // QRect::right() and bottom() name the last pixel inside, so 1 is added to get exclusive
    // edges: a rect 100 wide at 0 has right() 99 and the edge 100.
    int right = ARect.right() + 1 - m.right(), bottom = ARect.bottom() + 1 - m.bottom();
    // setGeometry() on a visible widget delivers its Resize at once; without this flag the event
    // filter could take it for a resize from outside.
    FArranging = true;
    for (TAlign align : kPlacementOrder) {
        for (TItem &item : FItems) {
            QWidget *widget = item.Item->widget();
            if (item.Align != align || !widget || IsHidden(widget))
                continue;
            // Earlier widgets may have used more than there was, leaving the edges crossed; the
            // remaining size is then 0 rather than negative.
            const int width = qMax(0, right - left), height = qMax(0, bottom - top);
            QRect placed;
            switch (align) {
            case TAlign::alTop:
                // In a 200x100 container without margins, a top widget 20 high, a bottom one 10
                // high and a left one 50 wide leave the client the rectangle (50, 20) sized
                // 150x70.
                placed = QRect(left, top, width, widget->height());
                top += placed.height();
                break;
            case TAlign::alBottom:
                placed = QRect(left, bottom - widget->height(), width, widget->height());
                bottom -= placed.height();
                break;
            case TAlign::alLeft:
                placed = QRect(left, top, widget->width(), height);
                left += placed.width();
                break;
            case TAlign::alRight:
                placed = QRect(right - widget->width(), top, widget->width(), height);
                right -= placed.width();
                break;
            // No edge moves here, so several client widgets get the same rectangle and lie on top
            // of each other.
            case TAlign::alClient: placed = QRect(left, top, width, height); break;
            case TAlign::alNone: break;
            }
            item.Placed = placed;
            widget->setGeometry(placed);
            // Constraints of the widget may have changed what it took.
            item.Placed = widget->geometry();
        }
    }
    FArranging = false;
}

bool TDockLayout::eventFilter(QObject *AWatched, QEvent *AEvent)
{
    switch (AEvent->type()) {
    case QEvent::Resize:
        if (!FArranging) {
            const int index = IndexOf(static_cast<QWidget *>(AWatched));
            // A left panel placed 100 wide and then resized to 150 differs from Placed and asks
            // for a new layout. A Resize that arrives late with the size already placed, as for a
            // widget not yet shown, does not.
            if (index >= 0 && FItems[size_t(index)].Align != TAlign::alNone &&
                FItems[size_t(index)].Placed.size() != static_cast<QWidget *>(AWatched)->size())
                invalidate();
        }
        break;
    // These report a change relative to the parent, unlike Show and Hide, which also come when the
    // whole window appears or disappears.
    case QEvent::ShowToParent:
    case QEvent::HideToParent: invalidate(); break;
    default: break;
    }
    return QLayout::eventFilter(AWatched, AEvent);
}

TDockLayout *DockLayoutOf(QWidget *AContainer)
{
    if (!AContainer)
        return nullptr;
    // A widget can have one layout only, so an existing one is never replaced.
    if (QLayout *layout = AContainer->layout())
        return qobject_cast<TDockLayout *>(layout);
    return new TDockLayout(AContainer);
}

void SetAlign(QWidget *AWidget, TAlign AAlign)
{
    TDockLayout *layout = DockLayoutOf(AWidget ? AWidget->parentWidget() : nullptr);
    Q_ASSERT_X(layout, "Widgets::SetAlign", "the parent has a layout of another kind");
    if (layout)
        layout->SetAlign(AWidget, AAlign);
}

TAlign AlignOf(const QWidget *AWidget)
{
    // Unlike SetAlign(), asking for the alignment does not create a layout on the parent.
    const QWidget *parent = AWidget ? AWidget->parentWidget() : nullptr;
    const auto *layout = parent ? qobject_cast<const TDockLayout *>(parent->layout()) : nullptr;
    return layout ? layout->Align(AWidget) : TAlign::alNone;
}

} // namespace Widgets
