/*
 * Lets callers read, search and change the elements of a loaded document through light handles. A
 * handle holds its node weakly, so the methods first try to lock it, and an empty or expired
 * handle reads as empty and ignores changes. Changes to attributes, classes and inline style are
 * written to the litehtml node and then marked with the owning document's Restyle, while changes
 * to the content go through the document's own tree methods. Inline style is edited as text: split
 * into declarations, altered, joined and stored back in the style attribute. Boxes and visibility
 * are asked of the document, which brings its layout up to date first.
 */
#include "Platform/Html/Html.Element.h"

#include "Platform/Html/Html.Document_p.h"
#include "Platform/Html/Html.Escape.h"
#include "Platform/Html/Html.Nodes_p.h"

#include <algorithm>
#include <vector>

namespace Html {

namespace {

using Detail::THtmlDocument;

// As ParseDeclarations fills it, Name is trimmed, lower case and not empty, so names can be
// compared directly; Value is trimmed but keeps its case.
struct TDeclaration {
    QString Name;
    QString Value;
};

// "a: b; c: url(x;y)" into its declarations; a semicolon inside parentheses or quotes is part
// of the value.
std::vector<TDeclaration> ParseDeclarations(const QString &text)
{
    std::vector<TDeclaration> result;
    auto add = [&result](const QString &declaration) {
        // Only the first colon separates: "background: url(a:b)" gives the value "url(a:b)". Text
        // without a colon, or with nothing before it, is dropped.
        const qsizetype colon = declaration.indexOf(':');
        if (colon <= 0)
            return;
        TDeclaration d{declaration.left(colon).trimmed().toLower(), declaration.mid(colon + 1).trimmed()};
        if (!d.Name.isEmpty())
            result.push_back(std::move(d));
    };
    int depth = 0;
    QChar quote;
    QString current;
    for (const QChar c : text) {
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '(') {
            ++depth;
        } else if (c == ')' && depth > 0) {
            --depth;
        } else if (c == ';' && depth == 0) {
            add(current);
            current.clear();
            continue;
        }
        current += c;
    }
    // The last declaration needs no semicolon; after a trailing one, the empty rest is dropped by
    // add.
    add(current);
    return result;
}

QString JoinDeclarations(const std::vector<TDeclaration> &declarations)
{
    QStringList parts;
    for (const auto &d : declarations)
        parts << d.Name + QStringLiteral(": ") + d.Value;
    return parts.join(QStringLiteral("; "));
}

litehtml::html_tag *Tag(const litehtml::element::ptr &node) { return dynamic_cast<litehtml::html_tag *>(node.get()); }

// Writing the attribute does not change the computed style by itself; the mark makes the next
// layout read it.
void SetStyleText(THtmlDocument &owner, const litehtml::element::ptr &node, const QString &style)
{
    node->set_attr("style", style.toUtf8().constData());
    owner.Restyle(node);
}

} // namespace

// Compares ownership instead of locked pointers, so two handles to the same element stay equal
// after it is destroyed. Two empty handles are equal as well.
bool THtmlElement::operator==(const THtmlElement &other) const
{
    return !FNode.owner_before(other.FNode) && !other.FNode.owner_before(FNode);
}

QString THtmlElement::TagName() const
{
    const auto node = THtmlDocument::Node(*this);
    return node ? QString::fromUtf8(node->get_tagName()) : QString();
}

QString THtmlElement::Id() const { return Attribute(QStringLiteral("id")); }

// An absent attribute and an empty one both read as an empty string; HasAttribute tells them
// apart. Names are looked up in lower case.
QString THtmlElement::Attribute(const QString &name) const
{
    const auto node = THtmlDocument::Node(*this);
    if (!node)
        return {};
    const char *value = node->get_attr(name.toLower().toUtf8().constData());
    return value ? QString::fromUtf8(value) : QString();
}

bool THtmlElement::HasAttribute(const QString &name) const
{
    const auto node = THtmlDocument::Node(*this);
    return node && node->get_attr(name.toLower().toUtf8().constData()) != nullptr;
}

void THtmlElement::SetAttribute(const QString &name, const QString &value)
{
    const auto node = THtmlDocument::Node(*this);
    if (!node || !Tag(node))
        return;
    const QString key = name.toLower();
    node->set_attr(key.toUtf8().constData(), value.toUtf8().constData());
    // Rules with :checked test the pseudo class and not the attribute, so the two are kept in
    // step. It is set after the attribute, from which the new state is read.
    if (key == QLatin1String("checked"))
        node->set_pseudo_class("checked", Detail::IsChecked(*node));
    FOwner->Restyle(node);
}

void THtmlElement::RemoveAttribute(const QString &name)
{
    const auto node = THtmlDocument::Node(*this);
    litehtml::html_tag *tag = node ? Tag(node) : nullptr;
    if (!tag)
        return;
    const QString key = name.toLower();
    // Nothing was erased, so there is nothing to restyle and no change to report.
    if (Detail::TTagAccess::Attributes(*tag).erase(key.toStdString()) == 0)
        return;
    // litehtml keeps the split class list apart from the attribute, and selectors match against
    // that list, so it has to be emptied too.
    if (key == QLatin1String("class"))
        Detail::TTagAccess::Classes(*tag).clear();
    if (key == QLatin1String("checked"))
        node->set_pseudo_class("checked", false);
    FOwner->Restyle(node);
}

QString THtmlElement::ClassName() const { return Attribute(QStringLiteral("class")); }

bool THtmlElement::HasClass(const QString &name) const
{
    // Compares whole names, with case: "big" is not found in "bigger".
    return ClassName().split(' ', Qt::SkipEmptyParts).contains(name);
}

void THtmlElement::AddClass(const QString &name)
{
    const auto node = THtmlDocument::Node(*this);
    // set_class reports whether the list changed; adding a class that is already there causes no
    // restyling.
    if (node && node->set_class(name.toUtf8().constData(), true))
        FOwner->Restyle(node);
}

void THtmlElement::RemoveClass(const QString &name)
{
    const auto node = THtmlDocument::Node(*this);
    if (node && node->set_class(name.toUtf8().constData(), false))
        FOwner->Restyle(node);
}

QString THtmlElement::Style() const { return Attribute(QStringLiteral("style")); }

// A property that is already set keeps its place and takes the new value; others go to the end.
// "color: red; width: 5px" merged with "color: blue; top: 0" gives "color: blue; width: 5px; top:
// 0".
void THtmlElement::MergeStyle(const QString &declarations)
{
    const auto node = THtmlDocument::Node(*this);
    if (!node || !Tag(node))
        return;
    std::vector<TDeclaration> merged = ParseDeclarations(Style());
    for (auto &d : ParseDeclarations(declarations)) {
        auto it = std::find_if(merged.begin(), merged.end(), [&d](const auto &m) { return m.Name == d.Name; });
        if (it != merged.end())
            it->Value = d.Value;
        else
            merged.push_back(std::move(d));
    }
    SetStyleText(*FOwner, node, JoinDeclarations(merged));
}

void THtmlElement::RemoveStyleProperty(const QString &property)
{
    const auto node = THtmlDocument::Node(*this);
    if (!node || !Tag(node))
        return;
    std::vector<TDeclaration> declarations = ParseDeclarations(Style());
    const QString name = property.trimmed().toLower();
    const auto end = std::remove_if(declarations.begin(), declarations.end(), [&name](const auto &d) { return d.Name == name; });
    // Without a match the attribute is left exactly as written and no change is reported.
    if (end == declarations.end())
        return;
    declarations.erase(end, declarations.end());
    SetStyleText(*FOwner, node, JoinDeclarations(declarations));
}

bool THtmlElement::IsShown() const
{
    const auto node = THtmlDocument::Node(*this);
    return node && FOwner->IsShown(node);
}

// Hiding overwrites any inline display value. Showing takes away only an inline "display: none": a
// value such as "block" stays, and an element hidden by a style sheet remains hidden.
void THtmlElement::SetVisible(bool visible)
{
    if (!visible) {
        MergeStyle(QStringLiteral("display: none"));
        return;
    }
    // Loops over a parsed copy, so rewriting the attribute inside the loop does not disturb it.
    for (const auto &d : ParseDeclarations(Style()))
        if (d.Name == QLatin1String("display") && d.Value.compare(QLatin1String("none"), Qt::CaseInsensitive) == 0)
            RemoveStyleProperty(QStringLiteral("display"));
}

THtmlElement THtmlElement::Parent() const
{
    const auto node = THtmlDocument::Node(*this);
    return node ? FOwner->Wrap(node->parent()) : THtmlElement();
}

QList<THtmlElement> THtmlElement::Children() const
{
    QList<THtmlElement> result;
    const auto node = THtmlDocument::Node(*this);
    if (!node)
        return result;
    for (size_t i = 0; i < node->get_children_count(); ++i) {
        litehtml::element::ptr child = node->get_child(int(i));
        if (Detail::IsTag(*child))
            result << FOwner->Wrap(child);
    }
    return result;
}

// The search starts with the element itself; an empty id attribute does not count.
THtmlElement THtmlElement::ClosestWithId() const
{
    for (THtmlElement e = *this; e; e = e.Parent())
        if (!e.Id().isEmpty())
            return e;
    return {};
}

// Tests the element itself first, then its ancestors. The selector is parsed once for the whole
// climb.
THtmlElement THtmlElement::Closest(const QString &selector) const
{
    const Detail::TSelectorList list(selector);
    for (auto node = THtmlDocument::Node(*this); node; node = node->parent())
        if (list.Matches(node))
            return FOwner->Wrap(node);
    return {};
}

bool THtmlElement::Matches(const QString &selector) const
{
    return Detail::TSelectorList(selector).Matches(THtmlDocument::Node(*this));
}

// Gathers the full list and takes the first in document order, so it costs as much as SelectAll.
THtmlElement THtmlElement::SelectOne(const QString &selector) const
{
    const QList<THtmlElement> all = SelectAll(selector);
    return all.isEmpty() ? THtmlElement() : all.front();
}

// Searches below the element; the element itself is not among the results.
QList<THtmlElement> THtmlElement::SelectAll(const QString &selector) const
{
    QList<THtmlElement> result;
    const auto node = THtmlDocument::Node(*this);
    if (!node)
        return result;
    const Detail::TSelectorList list(selector);
    Detail::ForEachTag(node, [&](const litehtml::element::ptr &child) {
        if (list.Matches(child))
            result << FOwner->Wrap(child);
    });
    return result;
}

QString THtmlElement::Text() const
{
    const auto node = THtmlDocument::Node(*this);
    if (!node)
        return {};
    litehtml::tstring text;
    node->get_text(text);
    return QString::fromStdString(text);
}

// The text is escaped because it then takes the same path as markup, through the HTML parser.
void THtmlElement::SetInnerText(const QString &text) { SetInnerHtml(Escape(text)); }

void THtmlElement::SetInnerHtml(const QString &html)
{
    if (const auto node = THtmlDocument::Node(*this))
        FOwner->ReplaceChildren(node, html);
}

void THtmlElement::AppendHtml(const QString &html)
{
    if (const auto node = THtmlDocument::Node(*this))
        FOwner->AppendChildren(node, html);
}

// Leaves the body and an element without a parent alone. The position is looked up because
// SpliceChildren works by index. Afterwards the handle still refers to the old element, not to its
// replacement.
void THtmlElement::ReplaceWith(const QString &html)
{
    const auto node = THtmlDocument::Node(*this);
    const auto parent = node ? node->parent() : nullptr;
    if (!parent || node == FOwner->Body())
        return;
    for (int i = 0; i < int(parent->get_children_count()); ++i)
        if (parent->get_child(i) == node) {
            FOwner->SpliceChildren(parent, i, 1, html);
            // The child list has just changed, so the loop must not go on.
            return;
        }
}

bool THtmlElement::IsChecked() const
{
    const auto node = THtmlDocument::Node(*this);
    return node && Detail::IsChecked(*node);
}

// Goes through the attribute methods, which also update the :checked state and mark the element.
void THtmlElement::SetChecked(bool checked)
{
    if (checked)
        SetAttribute(QStringLiteral("checked"), QStringLiteral("true"));
    else
        RemoveAttribute(QStringLiteral("checked"));
}

QRect THtmlElement::Rect() const
{
    const auto node = THtmlDocument::Node(*this);
    return node ? FOwner->BorderBox(node) : QRect();
}

} // namespace Html
