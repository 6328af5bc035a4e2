/*
 * Shows one HTML document in a scroll area and turns Qt's paint, resize and mouse events into
 * document work. Element changes reach the panel through the document's OnChanged, which queues a
 * Refresh; Refresh lays the document out, then brings scroll bars, embedded widgets and the
 * viewport into line with it. Mouse presses are remembered until the release, which picks a target
 * and runs the bound handlers from it outwards. Scroll position, hit tests and widget placement
 * all depend on the last layout, so code that changes the document must refresh before it scrolls
 * or looks up elements by point.
 */
#include "Platform/Html/Html.Panel.h"

#include "Platform/Html/Html.Document_p.h"
#include "Platform/Html/Html.Nodes_p.h"

#include <QHash>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QToolTip>

#include <algorithm>
#include <vector>

namespace Html {

using Detail::THtmlDocument;

struct THtmlPanel::TImpl {
    // The selectors sit behind a shared pointer so that Dispatch can copy the whole list for each
    // click without copying parsed selectors.
    struct TBinding {
        int Id;
        std::shared_ptr<const Detail::TSelectorList> Selectors;
        THtmlClickHandler Handler;
    };
    struct TWidgetKind {
        Detail::TSelectorList Selectors;
        THtmlWidgetFactory Factory;
    };
    // The QPointer turns null when something else destroys the widget; DropDetachedWidgets then
    // discards the entry.
    struct THost {
        THtmlElement Element;
        QPointer<QWidget> Widget;
    };

    explicit TImpl(THtmlPanel &panel) : Q(panel) {}

    void QueueRefresh();
    void UpdateScrollBars();
    void FitHeight();
    void PlaceWidgets();
    // Destroys the widgets whose elements left the document.
    void DropDetachedWidgets();
    void DropWidgets();
    void CreateWidgets(const litehtml::element::ptr &parent);
    void Dispatch(THtmlElement target, Qt::MouseButton button, Qt::KeyboardModifiers modifiers, bool doubleClick,
                  QPoint position, QPoint globalPosition);
    THtmlElement CheckBoxFor(const THtmlElement &target) const;
    // The pointer moved to position, or left the panel.
    void UpdateHover(std::optional<QPoint> position);

    THtmlPanel &Q;
    THtmlDocument Doc;
    // Depth of nested BeginUpdate calls; Refresh does no layout while it is above zero.
    int UpdateCount = 0;
    // Set when Refresh was called inside an update bracket, so the outermost EndUpdate knows it
    // owes one.
    bool RefreshPending = false;
    // True while a refresh waits in the event loop; it keeps a burst of changes down to one queued
    // call.
    bool RefreshQueued = false;
    bool PreservePosition = false;
    bool AutoHeight = false;
    QHash<QString, THtmlFunction> Functions;
    std::vector<TBinding> Bindings;
    int NextBinding = 1;
    std::vector<TWidgetKind> Kinds;
    std::vector<THost> Hosts;
    THtmlElement Pressed;
    Qt::MouseButton PressedButton = Qt::NoButton;
    // A page put in while the button was down: the press counts on the new page at the point it
    // went down, on the element of the same id where the pressed one had one.
    QPoint PressedAt;
    bool PressedPageReplaced = false;
    // Id of the pressed element or its nearest ancestor with one, taken as the page was replaced;
    // empty when none had an id.
    QString PressedId;
    // Set by the double-click event and consumed by the release that follows, since the click is
    // dispatched there.
    bool DoubleClickPending = false;
    THtmlElement Hovered;
};

namespace {

// Climbs from a, and for each step searches b's whole chain, so the first hit is the innermost
// shared element. Pressing one cell and releasing on its neighbour in the same row gives the row.
// If either handle is empty the result is empty.
THtmlElement CommonAncestor(const THtmlElement &a, const THtmlElement &b)
{
    for (THtmlElement x = a; x; x = x.Parent())
        for (THtmlElement y = b; y; y = y.Parent())
            if (x == y)
                return x;
    return {};
}

} // namespace

void THtmlPanel::TImpl::QueueRefresh()
{
    if (RefreshQueued)
        return;
    RefreshQueued = true;
    QMetaObject::invokeMethod(
        &Q,
        [this] {
            // Cleared before refreshing, so that a change made during the refresh can queue
            // another one.
            RefreshQueued = false;
            // An open bracket is left to EndUpdate, which checks NeedsLayout itself. If a direct
            // Refresh has already done the layout, there is nothing left to do.
            if (UpdateCount == 0 && Doc.NeedsLayout())
                Q.Refresh();
        },
        Qt::QueuedConnection);
}

// The range is the part of the document that does not fit: 1000 pixels of document in a 300 pixel
// view scroll from 0 to 700. Qt clamps the current value into the new range, which keeps the old
// position wherever it is still reachable.
void THtmlPanel::TImpl::UpdateScrollBars()
{
    const QSize size = Doc.Size();
    const QSize view = Q.viewport()->size();
    QScrollBar *h = Q.horizontalScrollBar();
    QScrollBar *v = Q.verticalScrollBar();
    h->setRange(0, std::max(0, size.width() - view.width()));
    h->setPageStep(view.width());
    h->setSingleStep(20);
    v->setRange(0, std::max(0, size.height() - view.height()));
    v->setPageStep(view.height());
    v->setSingleStep(20);
}

void THtmlPanel::TImpl::FitHeight()
{
    const QSize size = Doc.Size();
    // Without a document there is nothing to fit yet.
    if (!size.isValid())
        return;
    const QMargins frame = Q.contentsMargins() + Q.viewportMargins();
    int height = size.height() + frame.top() + frame.bottom();
    // A horizontal scroll bar takes its height out of the viewport, so room for it is added when
    // the document is wider than the view.
    if (Q.horizontalScrollBarPolicy() != Qt::ScrollBarAlwaysOff && size.width() > Q.viewport()->width())
        height += Q.horizontalScrollBar()->sizeHint().height();
    // Setting the height can resize the panel, and resizeEvent calls Refresh, which comes back
    // here; skipping an unchanged height ends that loop. The second test still fixes the height
    // when it happens to be right but is not yet locked.
    if (height != Q.height() || Q.minimumHeight() != Q.maximumHeight())
        Q.setFixedHeight(height);
}

// Moves each widget onto its element's content box, shifted from document to viewport coordinates.
// Detached hosts are dropped first because the loop uses host.Widget without a null check.
void THtmlPanel::TImpl::PlaceWidgets()
{
    DropDetachedWidgets();
    const QPoint scroll = Q.ScrollPosition();
    for (const THost &host : Hosts) {
        const QRect box = Doc.ContentBox(THtmlDocument::Node(host.Element));
        // An element without a box, for instance one that is not displayed, hides its widget but
        // keeps it for later.
        if (box.isEmpty()) {
            host.Widget->hide();
        } else {
            host.Widget->setGeometry(box.translated(-scroll));
            host.Widget->show();
        }
    }
}

void THtmlPanel::TImpl::DropDetachedWidgets()
{
    std::erase_if(Hosts, [this](const THost &host) {
        const litehtml::element::ptr node = THtmlDocument::Node(host.Element);
        if (host.Widget && node && Doc.IsAttached(*node))
            return false;
        if (host.Widget) {
            host.Widget->hide();
            // Deletion waits for the event loop, so a widget whose own signal led here is not
            // destroyed in the middle of it; hiding it makes it vanish at once.
            host.Widget->deleteLater();
        }
        return true;
    });
}

void THtmlPanel::TImpl::DropWidgets()
{
    for (auto &host : Hosts) {
        if (host.Widget) {
            host.Widget->hide();
            host.Widget->deleteLater();
        }
    }
    Hosts.clear();
}

// Works in two passes: it first collects the matching elements below parent, then builds their
// widgets. Building removes children and calls application code, which must not happen while
// ForEachTag is walking the tree.
void THtmlPanel::TImpl::CreateWidgets(const litehtml::element::ptr &parent)
{
    if (Kinds.empty())
        return;
    std::vector<std::pair<THtmlElement, const TWidgetKind *>> found;
    Detail::ForEachTag(parent, [&](const litehtml::element::ptr &node) {
        // Markup added beside a live widget leaves that widget as it is.
        const THtmlElement wrapped = Doc.Wrap(node);
        if (std::any_of(Hosts.begin(), Hosts.end(), [&](const THost &host) { return host.Element == wrapped; }))
            return;
        // The first registered kind that matches wins, so registration order decides between
        // overlapping selectors.
        for (const auto &kind : Kinds) {
            if (kind.Selectors.Matches(node)) {
                found.emplace_back(Doc.Wrap(node), &kind);
                break;
            }
        }
    });
    for (auto &[element, kind] : found) {
        QWidget *widget = kind->Factory(element, Q.viewport());
        if (!widget)
            continue;
        if (widget->parentWidget() != Q.viewport())
            widget->setParent(Q.viewport());
        widget->hide();
        const QSize size = widget->size();
        // The children go only after the factory has run, because the factory may read the
        // element's text.
        if (const litehtml::element::ptr node = THtmlDocument::Node(element))
            Doc.RemoveChildren(node);
        // The element takes the widget's size as its style, so layout reserves the space: a 120 by
        // 24 widget gives "width: 120px; height: 24px". PlaceWidgets later sets the widget to the
        // resulting box.
        element.MergeStyle(QStringLiteral("width: %1px; height: %2px").arg(size.width()).arg(size.height()));
        Hosts.push_back({element, widget});
        if (Q.AfterControlCreated)
            Q.AfterControlCreated(element, widget);
    }
}

// Answers the target if it is a check box itself, else the first check box inside the label that
// Closest finds, else an empty handle.
THtmlElement THtmlPanel::TImpl::CheckBoxFor(const THtmlElement &target) const
{
    const litehtml::element::ptr node = THtmlDocument::Node(target);
    if (node && Detail::IsCheckBox(*node))
        return target;
    const THtmlElement label = target.Closest(QStringLiteral("label"));
    if (!label)
        return {};
    for (const THtmlElement &input : label.SelectAll(QStringLiteral("input")))
        if (Detail::IsCheckBox(*THtmlDocument::Node(input)))
            return input;
    return {};
}

// Runs one click: toggles a check box if there is one, then offers the event to the matching
// bindings of each element from the target up to the root, and last to OnElementClick.
void THtmlPanel::TImpl::Dispatch(THtmlElement target, Qt::MouseButton button, Qt::KeyboardModifiers modifiers,
                                 bool doubleClick, QPoint position, QPoint globalPosition)
{
    if (button == Qt::LeftButton) {
        if (THtmlElement box = CheckBoxFor(target)) {
            // The toggle comes before the handlers so that they read the new state. A disabled box
            // keeps its state but still becomes the target of the click.
            if (!box.HasAttribute(QStringLiteral("disabled")))
                box.SetChecked(!box.IsChecked());
            target = box;
        }
    }
    THtmlClickEvent event(Q);
    event.Target = target;
    event.Element = target.ClosestWithId();
    event.Button = button;
    event.Modifiers = modifiers;
    event.DoubleClick = doubleClick;
    event.Position = position;
    event.GlobalPosition = globalPosition;

    // Handlers may bind and unbind while the click runs; it uses the bindings it started with.
    const std::vector<TBinding> bindings = Bindings;
    for (THtmlElement current = target; current && !event.IsPropagationStopped(); current = current.Parent()) {
        const litehtml::element::ptr node = THtmlDocument::Node(current);
        for (const auto &binding : bindings) {
            if (!binding.Selectors->Matches(node))
                continue;
            event.Current = current;
            binding.Handler(event);
            // Stopping ends the remaining bindings of this element too, not just those of its
            // ancestors.
            if (event.IsPropagationStopped())
                break;
        }
    }
    // OnElementClick runs for the panel as a whole, so no element is current by then.
    event.Current = {};
    if (!event.IsPropagationStopped() && Q.OnElementClick)
        Q.OnElementClick(event);
}

// No position means the pointer has left. The document needs the point twice, in document
// coordinates (with the scroll offset added) and in viewport coordinates.
void THtmlPanel::TImpl::UpdateHover(std::optional<QPoint> position)
{
    const bool restyled = position ? Doc.MouseOver(*position + Q.ScrollPosition(), *position) : Doc.MouseLeave();
    // Hover styles can move elements, so the layout is brought up to date before the element under
    // the pointer is looked up.
    if (restyled)
        Q.Refresh();
    const THtmlElement now = position ? Q.ElementAt(*position) : THtmlElement();
    if (now == Hovered)
        return;
    const THtmlElement previous = Hovered;
    // Stored before the callback, so that a callback which leads back here compares against the
    // new element and is not told of the same change twice.
    Hovered = now;
    if (Q.OnHoverChange)
        Q.OnHoverChange(previous, now);
}

THtmlPanel::THtmlPanel(QWidget *parent) : QAbstractScrollArea(parent), d(std::make_unique<TImpl>(*this))
{
    setFrameShape(QFrame::NoFrame);
    // Without tracking, Qt sends move events only while a button is down, and hovering would go
    // unnoticed.
    viewport()->setMouseTracking(true);
    // Tells Qt not to clear the background, which obliges paintEvent to fill the whole exposed
    // area.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    d->Doc.Container().SetDefaultFont(font());
    d->Doc.OnChanged = [this] { d->QueueRefresh(); };
    d->Doc.OnInserted = [this](const litehtml::element::ptr &parent) { d->CreateWidgets(parent); };
    d->Doc.Container().OnCursor = [this](const QString &cursor) {
        if (cursor == QLatin1String("pointer"))
            viewport()->setCursor(Qt::PointingHandCursor);
        else if (cursor == QLatin1String("text"))
            viewport()->setCursor(Qt::IBeamCursor);
        else
            viewport()->unsetCursor();
    };
}

THtmlPanel::~THtmlPanel() = default;

void THtmlPanel::SetStyleSheet(const QString &css) { d->Doc.SetStyleSheet(css); }

QString THtmlPanel::StyleSheet() const { return d->Doc.StyleSheet(); }

// The order matters: the scroll position is read before the load can change it, the old page's
// widgets and handles go before the new page comes in, and Refresh sets the new scroll ranges
// before the position is restored, since the scroll bars clamp to them.
void THtmlPanel::SetHtml(const QString &html)
{
    const QPoint previous = ScrollPosition();
    d->DropWidgets();
    // Only the first replacement during a press records the id. By a second one Pressed is already
    // empty, and recording again would wipe the id that was saved.
    if (d->PressedButton != Qt::NoButton && !d->PressedPageReplaced) {
        d->PressedPageReplaced = true;
        d->PressedId.clear();
        for (THtmlElement element = d->Pressed; element && d->PressedId.isEmpty(); element = element.Parent())
            d->PressedId = element.Id();
    }
    d->Pressed = {};
    d->Hovered = {};
    d->Doc.Container().SetDefaultFont(font());
    d->Doc.Container().SetViewportSize(viewport()->size());
    d->Doc.SetWidth(viewport()->width());
    d->Doc.Load(html);
    Refresh();
    SetScrollPosition(d->PreservePosition ? previous : QPoint());
}

Detail::THtmlDocument &THtmlPanel::Document() const { return d->Doc; }

void THtmlPanel::DropDetachedWidgets() { d->DropDetachedWidgets(); }

quint64 THtmlPanel::Revision() const { return d->Doc.Revision(); }

bool THtmlPanel::PreservePositionOnHtmlChange() const { return d->PreservePosition; }

void THtmlPanel::SetPreservePositionOnHtmlChange(bool preserve) { d->PreservePosition = preserve; }

bool THtmlPanel::AutoHeight() const { return d->AutoHeight; }

void THtmlPanel::SetAutoHeight(bool autoHeight)
{
    d->AutoHeight = autoHeight;
    setVerticalScrollBarPolicy(autoHeight ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
    Refresh();
}

void THtmlPanel::SetSearchHighlight(const QString &text)
{
    if (text == d->Doc.Highlight())
        return;
    // Marks sit behind the letters and do not alter the layout, so a repaint is enough.
    d->Doc.SetHighlight(text);
    viewport()->update();
}

QString THtmlPanel::SearchHighlight() const { return d->Doc.Highlight(); }

QColor THtmlPanel::SearchHighlightColor() { return Detail::THtmlDocument::HighlightColor(); }

THtmlElement THtmlPanel::Root() const { return d->Doc.Wrap(d->Doc.Root()); }

THtmlElement THtmlPanel::Body() const { return d->Doc.Wrap(d->Doc.Body()); }

THtmlElement THtmlPanel::ElementById(const QString &id) const { return d->Doc.Wrap(d->Doc.FindById(id)); }

void THtmlPanel::RemoveElement(const THtmlElement &element)
{
    const litehtml::element::ptr node = THtmlDocument::Node(element);
    // The ownership test keeps a handle from another panel from being removed through this one.
    if (!node || THtmlDocument::Owner(element) != &d->Doc || !d->Doc.IsAttached(*node) || node == d->Doc.Root() ||
        node == d->Doc.Body())
        return;
    d->Doc.RemoveElement(node);
    // Done here rather than left to the next Refresh, which may be held back by an update bracket.
    d->DropDetachedWidgets();
}

THtmlElement THtmlPanel::SelectOne(const QString &selector) const { return Root().SelectOne(selector); }

QList<THtmlElement> THtmlPanel::SelectAll(const QString &selector) const { return Root().SelectAll(selector); }

// Compares whole class names, case included: "row" does not find an element whose only class is
// "row-selected". The cast relies on ForEachTag passing nothing but html_tag nodes.
QList<THtmlElement> THtmlPanel::ElementsByClass(const QString &className) const
{
    QList<THtmlElement> result;
    const litehtml::element::ptr root = d->Doc.Root();
    if (!root)
        return result;
    const std::string name = className.toStdString();
    Detail::ForEachTag(root, [&](const litehtml::element::ptr &node) {
        auto *tag = dynamic_cast<litehtml::html_tag *>(node.get());
        const auto &classes = Detail::TTagAccess::Classes(*tag);
        if (std::find(classes.begin(), classes.end(), name) != classes.end())
            result << d->Doc.Wrap(node);
    });
    return result;
}

THtmlElement THtmlPanel::ElementAt(QPoint viewportPosition) const
{
    return d->Doc.Wrap(d->Doc.ElementAt(viewportPosition + ScrollPosition(), viewportPosition));
}

void THtmlPanel::BeginUpdate() { ++d->UpdateCount; }

// Only the outermost call refreshes: with two brackets open the first EndUpdate takes the count
// from 2 to 1 and does nothing more. NeedsLayout covers element changes made inside the bracket
// without a call to Refresh.
void THtmlPanel::EndUpdate()
{
    Q_ASSERT(d->UpdateCount > 0);
    if (--d->UpdateCount == 0 && (d->RefreshPending || d->Doc.NeedsLayout()))
        Refresh();
}

bool THtmlPanel::IsUpdating() const { return d->UpdateCount > 0; }

// The steps build on each other. Layout needs the viewport width, FitHeight needs the laid-out
// size and may change the viewport, the scroll ranges need both, and the widgets are placed last,
// at the scroll position left after clamping.
void THtmlPanel::Refresh()
{
    if (d->UpdateCount > 0) {
        d->RefreshPending = true;
        return;
    }
    d->RefreshPending = false;
    d->Doc.Container().SetViewportSize(viewport()->size());
    d->Doc.SetWidth(viewport()->width());
    d->Doc.EnsureLayout();
    if (d->AutoHeight)
        d->FitHeight();
    d->UpdateScrollBars();
    d->PlaceWidgets();
    viewport()->update();
}

QSize THtmlPanel::DocumentSize() const { return d->Doc.Size(); }

QPoint THtmlPanel::ScrollPosition() const
{
    return QPoint(horizontalScrollBar()->value(), verticalScrollBar()->value());
}

void THtmlPanel::SetScrollPosition(QPoint position)
{
    horizontalScrollBar()->setValue(position.x());
    verticalScrollBar()->setValue(position.y());
}

QRect THtmlPanel::ViewRect(const THtmlElement &element) const
{
    // An element of another panel has coordinates in a different document, so it yields an empty
    // rectangle here.
    if (THtmlDocument::Owner(element) != &d->Doc)
        return {};
    const QRect rect = element.Rect();
    return rect.isEmpty() ? QRect() : rect.translated(-ScrollPosition());
}

QRect THtmlPanel::ScreenRect(const THtmlElement &element) const
{
    const QRect rect = ViewRect(element);
    // An empty rectangle stays empty instead of being mapped to a screen point, so callers can
    // test for it.
    return rect.isEmpty() ? QRect() : QRect(viewport()->mapToGlobal(rect.topLeft()), rect.size());
}

void THtmlPanel::ScrollIntoView(const THtmlElement &element, THtmlScrollAlign align)
{
    if (THtmlDocument::Owner(element) != &d->Doc)
        return;
    const QRect rect = element.Rect();
    if (rect.isEmpty())
        return;
    // SetScrollPosition is clamped to the scroll bars' ranges, so these must match the document's
    // current size first.
    d->UpdateScrollBars();
    QPoint target = ScrollPosition();
    const QSize view = viewport()->size();
    if (align == THtmlScrollAlign::Top) {
        target.setY(rect.top());
    } else {
        // Nearest moves no further than needed, and shows the start of an element that is larger
        // than the view. With a 200 pixel view scrolled to 100, an element on rows 280 to 329 ends
        // past row 299, so the target becomes 329 + 1 - 200 = 130 and its last row is the last one
        // visible.
        if (rect.top() < target.y() || rect.height() > view.height())
            target.setY(rect.top());
        else if (rect.bottom() >= target.y() + view.height())
            target.setY(rect.bottom() + 1 - view.height());
        if (rect.left() < target.x() || rect.width() > view.width())
            target.setX(rect.left());
        else if (rect.right() >= target.x() + view.width())
            target.setX(rect.right() + 1 - view.width());
    }
    SetScrollPosition(target);
}

void THtmlPanel::SetImageResolver(THtmlImageResolver resolver)
{
    d->Doc.Container().SetImageResolver(std::move(resolver));
}

void THtmlPanel::RegisterFunction(const QString &name, THtmlFunction function)
{
    d->Functions.insert(name, std::move(function));
}

bool THtmlPanel::HasFunction(const QString &name) const { return d->Functions.contains(name); }

// An empty optional means that no such function exists, which differs from a function that
// returned an invalid QVariant.
std::optional<QVariant> THtmlPanel::RunFunction(const QString &name, const QVariantList &args, const THtmlElement &self)
{
    const auto it = d->Functions.constFind(name);
    if (it == d->Functions.constEnd())
        return std::nullopt;
    // A function may register or replace functions; it runs from its own copy.
    const THtmlFunction function = it.value();
    return function(THtmlCall{*this, args, self});
}

int THtmlPanel::BindClick(const QString &selector, THtmlClickHandler handler)
{
    // Ids start at 1 and are not reused after UnbindClick, so an old id cannot remove a newer
    // binding.
    const int id = d->NextBinding++;
    d->Bindings.push_back({id, std::make_shared<const Detail::TSelectorList>(selector), std::move(handler)});
    return id;
}

void THtmlPanel::UnbindClick(int binding)
{
    std::erase_if(d->Bindings, [binding](const auto &b) { return b.Id == binding; });
}

void THtmlPanel::RegisterWidgetKind(const QString &selector, THtmlWidgetFactory factory)
{
    d->Kinds.push_back({Detail::TSelectorList(selector), std::move(factory)});
}

QWidget *THtmlPanel::WidgetOf(const THtmlElement &element) const
{
    // The extra test of element keeps an empty handle from matching a host. The result is also
    // null when the widget has been destroyed elsewhere.
    for (const auto &host : d->Hosts)
        if (host.Element == element && element)
            return host.Widget;
    return nullptr;
}

bool THtmlPanel::viewportEvent(QEvent *event)
{
    switch (event->type()) {
    case QEvent::Leave:
        d->UpdateHover(std::nullopt);
        break;
    case QEvent::ToolTip: {
        auto *help = static_cast<QHelpEvent *>(event);
        QString title;
        // The nearest non-empty title wins, so text inside a titled element shows that element's
        // tip.
        for (THtmlElement e = ElementAt(help->pos()); e && title.isEmpty(); e = e.Parent())
            title = e.Attribute(QStringLiteral("title"));
        if (title.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), title, viewport());
        return true;
    }
    default: break;
    }
    return QAbstractScrollArea::viewportEvent(event);
}

void THtmlPanel::paintEvent(QPaintEvent *event)
{
    QPainter painter(viewport());
    painter.fillRect(event->rect(), palette().color(QPalette::Base));
    painter.setRenderHint(QPainter::TextAntialiasing);
    d->Doc.SetWidth(viewport()->width());
    d->Doc.Draw(painter, ScrollPosition(), event->rect());
}

void THtmlPanel::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    Refresh();
}

// The scroll bars already hold the new values, so the offsets are not needed: the widgets are
// placed again from ScrollPosition and the viewport is repainted.
void THtmlPanel::scrollContentsBy(int, int)
{
    d->PlaceWidgets();
    viewport()->update();
}

// A second button pressed before the first is released takes over the press; the release of the
// first is then ignored.
void THtmlPanel::mousePressEvent(QMouseEvent *event)
{
    d->PressedAt = event->position().toPoint();
    d->Pressed = ElementAt(d->PressedAt);
    d->PressedButton = event->button();
    d->PressedPageReplaced = false;
    event->accept();
}

// Qt sends press, release, double-click, release, so a double click is dispatched twice: first as
// a plain click, then with DoubleClick set.
void THtmlPanel::mouseDoubleClickEvent(QMouseEvent *event)
{
    mousePressEvent(event);
    d->DoubleClickPending = true;
}

void THtmlPanel::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
    if (event->button() != d->PressedButton)
        return;
    const QPoint position = event->position().toPoint();
    if (d->PressedPageReplaced) {
        d->PressedPageReplaced = false;
        // The press is looked up again on the new page. With an id saved, only an element of that
        // id at or above the point counts; if there is none, Pressed ends up empty and no click
        // follows.
        d->Pressed = ElementAt(d->PressedAt);
        if (!d->PressedId.isEmpty()) {
            THtmlElement same = d->Pressed;
            while (same && same.Id() != d->PressedId)
                same = same.Parent();
            d->Pressed = same;
        }
    }
    const THtmlElement target = CommonAncestor(d->Pressed, ElementAt(position));
    const bool doubleClick = d->DoubleClickPending;
    // The press is cleared before Dispatch because a handler may call SetHtml, which would
    // otherwise take the button as still down and carry the finished press over to the new page.
    d->Pressed = {};
    d->PressedButton = Qt::NoButton;
    d->DoubleClickPending = false;
    if (target)
        d->Dispatch(target, event->button(), event->modifiers(), doubleClick, position,
                    event->globalPosition().toPoint());
}

void THtmlPanel::mouseMoveEvent(QMouseEvent *event)
{
    d->UpdateHover(event->position().toPoint());
}

} // namespace Html
