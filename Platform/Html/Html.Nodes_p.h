#pragma once

// The element classes the panel's documents are made of: litehtml's own, extended with what
// litehtml does not do (opacity, check boxes), plus access to the state that re-styling needs.
// Private to Platform/Html.

#include <litehtml.h>

#include <memory>
#include <string>

namespace Html::Detail {

class THtmlDocument;

// litehtml 0.6 has no public way to re-run the selectors of an element after its classes
// changed, to drop an attribute or to read the pseudo classes; these reach html_tag's protected
// members through a derived class, which C++ allows for pointers to members.
struct TTagAccess : litehtml::html_tag {
    static litehtml::used_selector::vector &UsedStyles(litehtml::html_tag &tag) { return tag.*(&TTagAccess::m_used_styles); }
    static litehtml::style &Style(litehtml::html_tag &tag) { return tag.*(&TTagAccess::m_style); }
    static litehtml::string_map &Attributes(litehtml::html_tag &tag) { return tag.*(&TTagAccess::m_attrs); }
    static litehtml::string_vector &Classes(litehtml::html_tag &tag) { return tag.*(&TTagAccess::m_class_values); }
};

// The element for a tag of the panel's markup, or null where litehtml's own default is right
// (script, title, link, base, li).
litehtml::element::ptr CreateNode(const char *tag, const std::shared_ptr<litehtml::document> &doc, THtmlDocument &owner);

// An input of type checkbox: it draws its own box and mark.
bool IsCheckBox(const litehtml::element &node);
bool IsChecked(const litehtml::element &node);

} // namespace Html::Detail
