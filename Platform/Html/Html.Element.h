#pragma once

#include <QList>
#include <QRect>
#include <QString>

#include <memory>

namespace Html {

namespace Detail {
class THtmlDocument;
}

// A handle to one element of an HTML panel's document. It does not keep the element alive:
// once the element leaves the document (its parent's content was replaced, the panel loaded
// another document) the handle reads as empty, queries answer empty and changes do nothing.
// A change marks the panel for re-styling and relayout, which happens on the panel's next
// Refresh or, at the latest, before it paints.
class THtmlElement {
public:
    THtmlElement() = default;

    explicit operator bool() const { return !FNode.expired(); }
    bool operator==(const THtmlElement &other) const;

    QString TagName() const;
    QString Id() const;

    // Attributes. A missing attribute reads as an empty text.
    QString Attribute(const QString &name) const;
    bool HasAttribute(const QString &name) const;
    void SetAttribute(const QString &name, const QString &value);
    void RemoveAttribute(const QString &name);

    QString ClassName() const;
    bool HasClass(const QString &name) const;
    void AddClass(const QString &name);
    void RemoveClass(const QString &name);

    // Inline style: MergeStyle sets the given declarations ("display:none; color:red"),
    // replacing properties of the same name and keeping the others.
    QString Style() const;
    void MergeStyle(const QString &declarations);
    void RemoveStyleProperty(const QString &property);

    // Shown: laid out, and neither it nor an ancestor has display none or visibility hidden.
    // SetVisible(false) sets an inline display:none; SetVisible(true) removes it again.
    bool IsShown() const;
    void SetVisible(bool visible);

    // Tree walk; Children lists elements only, no text.
    THtmlElement Parent() const;
    QList<THtmlElement> Children() const;
    THtmlElement ClosestWithId() const;
    THtmlElement Closest(const QString &selector) const;
    bool Matches(const QString &selector) const;
    // Descendants matching a comma-separated selector list, in document order.
    THtmlElement SelectOne(const QString &selector) const;
    QList<THtmlElement> SelectAll(const QString &selector) const;

    // Content. Text is the element's text as written, whitespace included; SetInnerText shows
    // the text literally (it is escaped, never read as markup).
    QString Text() const;
    void SetInnerText(const QString &text);
    void SetInnerHtml(const QString &html);
    void AppendHtml(const QString &html);
    // Puts the elements of html in the element's place (only they are styled anew); the handle
    // reads as empty afterwards. The root and the body stay.
    void ReplaceWith(const QString &html);

    // Check-box inputs: checked while the attribute "checked" is present and not "false".
    bool IsChecked() const;
    void SetChecked(bool checked);

    // Border box in document coordinates (the panel's ViewRect and ScreenRect place it on
    // screen); empty while the element is not shown.
    QRect Rect() const;

private:
    friend class Detail::THtmlDocument;
    THtmlElement(std::weak_ptr<void> node, Detail::THtmlDocument *owner) : FNode(std::move(node)), FOwner(owner) {}

    std::weak_ptr<void> FNode;
    Detail::THtmlDocument *FOwner = nullptr;
};

} // namespace Html
