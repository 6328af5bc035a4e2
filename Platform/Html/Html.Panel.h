#pragma once

#include "Platform/Html/Html.Element.h"

#include <QAbstractScrollArea>
#include <QColor>
#include <QImage>
#include <QList>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>

namespace Html {

class THtmlPanel;
namespace Detail {
class THtmlDocument;
}

// One click on a panel, as its handlers see it. The click goes to the element under the
// pointer at the release, if it is the one that was pressed (else to their nearest common
// ancestor). A left click on a check box, or on a label that holds one, toggles the box first
// and is then the box's click.
class THtmlClickEvent {
public:
    explicit THtmlClickEvent(THtmlPanel &panel) : Panel(panel) {}

    THtmlPanel &Panel;
    THtmlElement Target;   // the innermost element clicked
    THtmlElement Element;  // Target or its nearest ancestor with an id; empty when none has one
    THtmlElement Current;  // the element whose own handler runs now
    Qt::MouseButton Button = Qt::LeftButton;
    Qt::KeyboardModifiers Modifiers;
    bool DoubleClick = false;
    QPoint Position;       // viewport coordinates
    QPoint GlobalPosition; // screen coordinates, for pop-up menus

    // Ends the click: no further element handler runs, nor the panel's OnElementClick.
    void StopPropagation() { FStopped = true; }
    bool IsPropagationStopped() const { return FStopped; }

private:
    bool FStopped = false;
};

// A named function of a panel, written in C++ and called by name (the panels' markup refers
// to them; there is no script language). Self is the element of the event that calls it, or
// empty when called from outside an event.
struct THtmlCall {
    THtmlPanel &Panel;
    const QVariantList &Args;
    THtmlElement Self;
};

using THtmlClickHandler = std::function<void(THtmlClickEvent &event)>;
using THtmlFunction = std::function<QVariant(const THtmlCall &call)>;
// Images come from the application only ("_forms/DMM/" + list + "/" + index and the like);
// a panel never fetches anything. A null image leaves the element without a picture.
using THtmlImageResolver = std::function<QImage(const QString &source)>;
// Makes the live widget for an element of a registered kind; it reads the element (its id,
// attributes and text) and returns the widget at the size it wants, or null for none.
using THtmlWidgetFactory = std::function<QWidget *(const THtmlElement &element, QWidget *parent)>;

enum class THtmlScrollAlign { Top, Nearest };

// The HTML panel: a scrollable view of one HTML document that the application writes and then
// changes in place by element. Sizes are device-independent pixels.
class THtmlPanel : public QAbstractScrollArea {
    Q_OBJECT

public:
    explicit THtmlPanel(QWidget *parent = nullptr);
    ~THtmlPanel() override;

    // The panel's own style sheet, applied after the document's style elements.
    void SetStyleSheet(const QString &css);
    QString StyleSheet() const;
    // Replaces the document. Embedded widgets of the old one are destroyed; those of the new
    // one are created and reported through AfterControlCreated before this returns.
    void SetHtml(const QString &html);
    // Moves with every load and every change made to the document through the panel or its
    // elements (not with hover): a caller that noted it knows whether the document is still as
    // it left it.
    quint64 Revision() const;
    bool PreservePositionOnHtmlChange() const;
    void SetPreservePositionOnHtmlChange(bool preserve);
    // With automatic height the panel keeps its height at the document's after every layout
    // (its frame included) and shows no vertical scroll bar; switched off, it keeps the height
    // it has until it is given another.
    bool AutoHeight() const;
    void SetAutoHeight(bool autoHeight);

    // Marks every occurrence of the text in the document's words, without regard to case, in
    // the highlight colour behind the letters, until another text is set (empty: no marks). The
    // marks follow the document through changes and scrolling; the markup itself is untouched.
    void SetSearchHighlight(const QString &text);
    QString SearchHighlight() const;
    static QColor SearchHighlightColor();

    // Queries over the whole document.
    THtmlElement Root() const;
    THtmlElement Body() const;
    THtmlElement ElementById(const QString &id) const;
    THtmlElement SelectOne(const QString &selector) const;
    QList<THtmlElement> SelectAll(const QString &selector) const;
    QList<THtmlElement> ElementsByClass(const QString &className) const;
    THtmlElement ElementAt(QPoint viewportPosition) const;

    // Takes the element and everything below it out of the document: handles to them read as
    // empty and the widgets of the controls among them are destroyed at once. The root, the
    // body, an empty handle and an element of another panel are left alone.
    void RemoveElement(const THtmlElement &element);

    // Changes to elements take effect together: at Refresh, at the end of the outermost
    // update bracket, or on the next turn of the event loop, whichever comes first; a paint
    // never shows a stale layout. Refresh re-styles what changed, lays the document out again,
    // keeps the scroll position where the document still reaches it and repaints.
    void BeginUpdate();
    void EndUpdate();
    bool IsUpdating() const;
    void Refresh();

    // Geometry and scrolling.
    QSize DocumentSize() const;
    QPoint ScrollPosition() const;
    void SetScrollPosition(QPoint position);
    QRect ViewRect(const THtmlElement &element) const;   // viewport coordinates
    QRect ScreenRect(const THtmlElement &element) const; // global coordinates
    void ScrollIntoView(const THtmlElement &element, THtmlScrollAlign align = THtmlScrollAlign::Nearest);

    // Each source is asked for once and kept until the resolver is replaced.
    void SetImageResolver(THtmlImageResolver resolver);

    // Named functions. RunFunction answers nothing when no function has that name.
    void RegisterFunction(const QString &name, THtmlFunction function);
    bool HasFunction(const QString &name) const;
    std::optional<QVariant> RunFunction(const QString &name, const QVariantList &args = {},
                                        const THtmlElement &self = {});

    // Per-element click handlers, bound by selector so they hold for elements added later.
    // They run from the clicked element outwards, each element's handlers in binding order,
    // before OnElementClick; any of them may stop the click.
    int BindClick(const QString &selector, THtmlClickHandler handler);
    void UnbindClick(int binding);

    // Live widgets over the elements that match a selector (such as "control[type=TkvtEdit]").
    // A kind applies to markup loaded or inserted after it is registered. The element keeps
    // the widget's size and loses its text, which only described the widget; the widget
    // follows the element through relayout and scrolling and dies with it.
    void RegisterWidgetKind(const QString &selector, THtmlWidgetFactory factory);
    QWidget *WidgetOf(const THtmlElement &element) const;

    // Events.
    std::function<void(const THtmlClickEvent &event)> OnElementClick;
    // The innermost element under the pointer changed (either may be empty).
    std::function<void(const THtmlElement &previous, const THtmlElement &current)> OnHoverChange;
    std::function<void(const THtmlElement &element, QWidget *widget)> AfterControlCreated;

protected:
    bool viewportEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

private:
    // The list view updates its entries in place.
    friend class THtmlListView;
    Detail::THtmlDocument &Document() const;
    void DropDetachedWidgets();
    struct TImpl;
    std::unique_ptr<TImpl> d;
};

} // namespace Html
