#pragma once

// The document behind an HTML panel: loading, in-place changes, re-styling, layout, hit tests
// and painting, over litehtml. The panel widget adds events, scrolling and embedded widgets.
// Private to Platform/Html.

#include "Platform/Html/Html.Container_p.h"
#include "Platform/Html/Html.Element.h"

#include <litehtml.h>

#include <QColor>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QPainter;

namespace Html::Detail {

inline QRect ToRect(const litehtml::position &p) { return QRect(p.x, p.y, p.width, p.height); }

// Elements proper: tags, not text, comments or style sheets.
bool IsTag(const litehtml::element &node);

// Visits the tags below root (root itself excluded) in document order.
void ForEachTag(const litehtml::element::ptr &root, const std::function<void(const litehtml::element::ptr &)> &visit);

// A comma-separated list of CSS selectors, matched against elements the way style sheets
// match them (pseudo classes such as :hover included). An empty or unreadable list matches
// nothing.
class TSelectorList {
public:
    explicit TSelectorList(const QString &text);
    bool Matches(const litehtml::element::ptr &node) const;

private:
    std::vector<std::shared_ptr<litehtml::css_selector>> FSelectors;
};

class THtmlDocument {
public:
    THtmlDocument();
    ~THtmlDocument();
    THtmlDocument(const THtmlDocument &) = delete;
    THtmlDocument &operator=(const THtmlDocument &) = delete;

    THtmlContainer &Container() { return FContainer; }

    void SetStyleSheet(const QString &css);
    const QString &StyleSheet() const { return FStyleSheet; }
    void Load(const QString &html);
    bool IsLoading() const { return FLoading; }
    void AddDocumentStyle(const std::string &css);

    litehtml::element::ptr Root() const;
    litehtml::element::ptr Body() const;
    litehtml::element::ptr FindById(const QString &id) const;

    THtmlElement Wrap(const litehtml::element::ptr &node);
    static litehtml::element::ptr Node(const THtmlElement &element);
    static THtmlDocument *Owner(const THtmlElement &element) { return element.FOwner; }

    // In-place changes. Restyle marks an element whose classes, attributes, inline style or
    // state changed; the others change the tree and restyle what they touched.
    void Restyle(const litehtml::element::ptr &node);
    void RemoveChildren(const litehtml::element::ptr &parent);
    void ReplaceChildren(const litehtml::element::ptr &parent, const QString &html);
    void AppendChildren(const litehtml::element::ptr &parent, const QString &html);
    // Takes an element that has a parent out of the tree, with everything below it.
    void RemoveElement(const litehtml::element::ptr &node);
    // Puts the elements of html in place of the children [first, first + count) of parent; only
    // the new elements are styled (the parent when sibling rules can reach the others).
    void SpliceChildren(const litehtml::element::ptr &parent, int first, int count, const QString &html);
    // Moves with every load and every change made through the document (not with hover).
    quint64 Revision() const { return FRevision; }

    // Every occurrence of the text among the words drawn, compared without case, is marked
    // behind its letters at each paint (words next to each other on one line count as one run of
    // text, single spaces between them). Empty: nothing is marked.
    void SetHighlight(const QString &text) { FHighlight = text; }
    const QString &Highlight() const { return FHighlight; }
    static QColor HighlightColor() { return QColor(255, 214, 0); }

    void SetWidth(int width);
    bool NeedsLayout() const;
    // Re-styles what is marked and lays the document out again when anything changed.
    void EnsureLayout();
    QSize Size();
    void Draw(QPainter &painter, QPoint scroll, const QRect &clip);

    bool IsAttached(const litehtml::element &node) const;
    bool IsShown(const litehtml::element::ptr &node);
    // Document coordinates; empty while the element is not shown.
    QRect BorderBox(const litehtml::element::ptr &node);
    QRect ContentBox(const litehtml::element::ptr &node);

    litehtml::element::ptr ElementAt(QPoint documentPosition, QPoint clientPosition);
    // Hover tracking; true when a :hover rule started or stopped applying.
    bool MouseOver(QPoint documentPosition, QPoint clientPosition);
    bool MouseLeave();

    // A change was made (the panel schedules a refresh).
    std::function<void()> OnChanged;
    // New elements arrived below parent (the panel looks for widget hosts among them).
    std::function<void(const litehtml::element::ptr &parent)> OnInserted;

private:
    void Changed();
    void InsertChildren(const litehtml::element::ptr &parent, const QString &html);
    // The top elements of an HTML fragment parsed for a place below parent, out of the tree.
    std::vector<litehtml::element::ptr> ParseFragment(const litehtml::element::ptr &parent, const QString &html);
    void RestyleSubtree(const litehtml::element::ptr &root);
    void MarkHighlight(QPainter &painter, const std::vector<TDrawnText> &drawn) const;

    // Declared before the document, which hands its fonts back to the container when it dies.
    THtmlContainer FContainer;
    QString FStyleSheet;
    litehtml::css FUserCss;
    litehtml::css FDocumentCss;
    bool FSiblingRules = false;
    std::shared_ptr<litehtml::document> FDoc;
    std::vector<std::weak_ptr<litehtml::element>> FRestyle;
    bool FLoading = false;
    bool FLayoutDirty = true;
    int FWidth = 0;
    int FLaidOutWidth = -1;
    quint64 FRevision = 0;
    QString FHighlight;
};

} // namespace Html::Detail
