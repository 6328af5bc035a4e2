// The element classes behind the panel's tags: litehtml's own with opacity and check boxes added,
// and the style element that keeps its text for re-styling.

#include "Platform/Html/Html.Nodes_p.h"

#include "Platform/Html/Html.Container_p.h"
#include "Platform/Html/Html.Document_p.h"

#include <litehtml/el_anchor.h>
#include <litehtml/el_body.h>
#include <litehtml/el_break.h>
#include <litehtml/el_div.h>
#include <litehtml/el_font.h>
#include <litehtml/el_image.h>
#include <litehtml/el_para.h>
#include <litehtml/el_style.h>
#include <litehtml/el_table.h>
#include <litehtml/el_td.h>
#include <litehtml/el_tr.h>

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <strings.h>

namespace Html::Detail {

namespace {

// CSS opacity: a number or a percentage, clamped to [0, 1]; anything unreadable is opaque.
float ParseOpacity(const char *text)
{
    if (!text || !*text)
        return 1.0f;
    char *end = nullptr;
    float value = std::strtof(text, &end);
    if (end == text)
        return 1.0f;
    // "50%" reads as 50, stops at the percent sign and becomes 0.5; "150%" becomes 1.5 and is
    // clamped to 1.
    if (*end == '%')
        value /= 100.0f;
    return std::clamp(value, 0.0f, 1.0f);
}

// State every element of ours carries on top of litehtml's.
class TNode {
public:
    virtual ~TNode() = default;
    bool CheckBox() const { return FCheckBox; }

protected:
    float FOpacity = 1.0f;
    bool FCheckBox = false;
    // True while draw paints this element into its layer; it lets the overridden child passes
    // through during that time.
    bool FPaintingGroup = false;
};

// Puts TNode's state on top of a litehtml element class. The overrides pass the work on to Base
// and add opacity and the check box around it.
template <class Base>
class TPanelNode final : public Base, public TNode {
public:
    explicit TPanelNode(const std::shared_ptr<litehtml::document> &doc) : Base(doc) {}

    void parse_attributes() override
    {
        Base::parse_attributes();
        const char *type = this->get_attr("type");
        // An input without a type attribute gives null here, which strcasecmp must not be handed.
        FCheckBox = std::strcmp(this->get_tagName(), "input") == 0 && type && strcasecmp(type, "checkbox") == 0;
        // Style rules see the state as :checked.
        if (FCheckBox && IsChecked(*this))
            this->set_pseudo_class("checked", true);
    }

    void parse_styles(bool is_reparse) override
    {
        // Base resolves the styles first; the opacity is read from the result, on a re-parse as
        // well.
        Base::parse_styles(is_reparse);
        // Read without inheritance: the layer already fades the subtree, so a child inheriting 0.5
        // would end up at 0.25.
        FOpacity = ParseOpacity(this->get_style_property("opacity", false, nullptr));
    }

    // A translucent element paints itself and its whole subtree at once, into a layer; the
    // passes that litehtml runs over the tree later find it done and skip it.
    void draw(litehtml::uint_ptr hdc, int x, int y, const litehtml::position *clip) override
    {
        // An opaque element paints straight to the current target. The box is drawn after Base, so
        // it lies over the element's background.
        if (FOpacity >= 1.0f || FPaintingGroup) {
            Base::draw(hdc, x, y, clip);
            DrawCheckBox(hdc, x, y);
            return;
        }
        // Nothing of the subtree appears either, since the child passes below return for this
        // element too.
        if (FOpacity <= 0.0f)
            return;
        TPaintContext &context = TPaintContext::From(hdc);
        // Has to be set before the Base calls, because litehtml comes back through the overridden
        // child passes, which would otherwise return at once.
        FPaintingGroup = true;
        context.BeginLayer(GroupRect(x, y, clip));
        Base::draw(hdc, x, y, clip);
        DrawCheckBox(hdc, x, y);
        Base::draw_stacking_context(hdc, x, y, clip, true);
        // Positioned descendants belong to an ancestor's stacking context in litehtml's eyes,
        // but opacity makes this element their stacking context.
        if (!this->is_positioned())
            Base::draw_children(hdc, x, y, clip, litehtml::draw_positioned, 0);
        // The opacity is applied once to the finished group, so overlapping children do not show
        // through each other. Clearing the flag afterwards makes the later passes skip the
        // subtree.
        context.EndLayer(FOpacity);
        FPaintingGroup = false;
    }

    void draw_children(litehtml::uint_ptr hdc, int x, int y, const litehtml::position *clip,
                       litehtml::draw_flag flag, int zindex) override
    {
        if (FOpacity < 1.0f && !FPaintingGroup)
            return;
        Base::draw_children(hdc, x, y, clip, flag, zindex);
    }

    void draw_stacking_context(litehtml::uint_ptr hdc, int x, int y, const litehtml::position *clip,
                               bool with_positioned) override
    {
        if (FOpacity < 1.0f && !FPaintingGroup)
            return;
        Base::draw_stacking_context(hdc, x, y, clip, with_positioned);
    }

private:
    // The area the layer has to cover, in the coordinates of the painter.
    QRect GroupRect(int x, int y, const litehtml::position *clip)
    {
        const QRect visible = clip ? QRect(clip->x, clip->y, clip->width, clip->height) : QRect();
        // An inline element can be broken over several lines, so its single position does not
        // describe it and the whole clip is taken.
        if (this->get_display() == litehtml::display_inline)
            return visible;
        litehtml::position box = this->m_pos;
        box.x += x;
        box.y += y;
        // The position holds the content box only. Content of 100x20 at 10,10 with padding 5 and
        // border 1 grows to 112x32 at 4,4.
        box += this->m_padding;
        box += this->m_borders;
        // Widens the box for descendants that reach outside it, which the layer would otherwise
        // cut off.
        this->get_redraw_box(box, x, y);
        const QRect extent(box.x, box.y, box.width, box.height);
        return clip ? extent.intersected(visible) : extent;
    }

    void DrawCheckBox(litehtml::uint_ptr hdc, int x, int y)
    {
        if (!FCheckBox || this->m_pos.width <= 0 || this->m_pos.height <= 0)
            return;
        QPainter &p = TPaintContext::From(hdc).Painter();
        const QRectF box(this->m_pos.x + x, this->m_pos.y + y, this->m_pos.width, this->m_pos.height);
        // Read from the attribute at each paint, so no separate copy of the state has to be kept
        // in step.
        const bool checked = IsChecked(*this);
        // The mere presence of the attribute counts: disabled="false" greys the box as well.
        const bool disabled = this->get_attr("disabled") != nullptr;
        const QColor accent = disabled ? QColor(0x9e, 0x9e, 0x9e) : QColor(0x19, 0x76, 0xd2);
        p.save();
        p.setRenderHint(QPainter::Antialiasing);
        if (checked) {
            p.setPen(accent);
            p.setBrush(accent);
        } else {
            p.setPen(disabled ? QColor(0xbd, 0xbd, 0xbd) : QColor(0x75, 0x75, 0x75));
            p.setBrush(Qt::white);
        }
        // The one-pixel pen is centred on the path, so the half-pixel inset keeps the outline
        // within the box: 16 wide gives a path from 0.5 to 15.5 and a stroke from 0 to 16.
        p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 2, 2);
        if (checked) {
            // The stroke grows with the box but not below 1.5: a box 14 wide gets 2, one 7 wide
            // gets 1.5 instead of 1.
            QPen pen(Qt::white, std::max(1.5, box.width() / 7.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
            p.setPen(pen);
            QPainterPath mark;
            // Fractions of the box let the tick scale with it. In a 20x20 box it runs from
            // 4.4,10.4 through 8.4,14.4 to 15.6,6.
            mark.moveTo(box.left() + box.width() * 0.22, box.top() + box.height() * 0.52);
            mark.lineTo(box.left() + box.width() * 0.42, box.top() + box.height() * 0.72);
            mark.lineTo(box.left() + box.width() * 0.78, box.top() + box.height() * 0.30);
            // The accent brush is still set from the box and would fill the area the tick
            // encloses.
            p.setBrush(Qt::NoBrush);
            p.drawPath(mark);
        }
        p.restore();
    }
};

// A style element hands its text to the document as well, which re-styling needs later:
// litehtml keeps the parsed sheets of a document to itself.
class TStyleNode final : public litehtml::el_style {
public:
    // The owner is kept by reference, so it has to outlive the node.
    TStyleNode(const std::shared_ptr<litehtml::document> &doc, THtmlDocument &owner) : el_style(doc), FOwner(owner) {}

    // Collects the text piece by piece; it has to be complete before parse_attributes hands it
    // over.
    bool appendChild(const ptr &el) override
    {
        litehtml::tstring text;
        el->get_text(text);
        FText += text;
        return el_style::appendChild(el);
    }

    void parse_attributes() override
    {
        // Only a document load records the text. For a node made at another time el_style still
        // does its own work below.
        if (FOwner.IsLoading())
            FOwner.AddDocumentStyle(FText);
        el_style::parse_attributes();
    }

private:
    THtmlDocument &FOwner;
    std::string FText;
};

template <class T>
litehtml::element::ptr Make(const std::shared_ptr<litehtml::document> &doc)
{
    return std::make_shared<TPanelNode<T>>(doc);
}

} // namespace

// Chooses the element class by exact, lower-case tag name. Null leaves the tag to litehtml's own
// class, and such an element has no TNode part, so neither opacity nor the check box applies to
// it.
litehtml::element::ptr CreateNode(const char *tag, const std::shared_ptr<litehtml::document> &doc, THtmlDocument &owner)
{
    const std::string_view t(tag);
    if (t == "style")
        return std::make_shared<TStyleNode>(doc, owner);
    // List items are numbered by a class litehtml keeps to itself.
    if (t == "script" || t == "title" || t == "link" || t == "base" || t == "li")
        return nullptr;
    if (t == "div")
        return Make<litehtml::el_div>(doc);
    if (t == "td" || t == "th")
        return Make<litehtml::el_td>(doc);
    if (t == "tr")
        return Make<litehtml::el_tr>(doc);
    if (t == "table")
        return Make<litehtml::el_table>(doc);
    if (t == "img")
        return Make<litehtml::el_image>(doc);
    if (t == "a")
        return Make<litehtml::el_anchor>(doc);
    if (t == "p")
        return Make<litehtml::el_para>(doc);
    if (t == "br")
        return Make<litehtml::el_break>(doc);
    if (t == "body")
        return Make<litehtml::el_body>(doc);
    if (t == "font")
        return Make<litehtml::el_font>(doc);
    // Other tags, input among them, become a plain html_tag with our state, which is where check
    // boxes come from.
    return Make<litehtml::html_tag>(doc);
}

bool IsCheckBox(const litehtml::element &node)
{
    // A cast across to the second base of TPanelNode, whichever litehtml class is the first. Text,
    // style elements and litehtml's own classes give null and count as no check box.
    const auto *ours = dynamic_cast<const TNode *>(&node);
    return ours && ours->CheckBox();
}

// A bare attribute with an empty value counts as checked, "FALSE" does not. The element's type is
// not tested, so callers that need a check box ask IsCheckBox too.
bool IsChecked(const litehtml::element &node)
{
    const char *value = node.get_attr("checked");
    return value && strcasecmp(value, "false") != 0;
}

} // namespace Html::Detail
