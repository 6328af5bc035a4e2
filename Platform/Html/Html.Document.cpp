// THtmlDocument: the master style sheet, loading and in-place changes of the markup, re-styling,
// layout, painting with the search highlight, element boxes and hit tests.

#include "Platform/Html/Html.Document_p.h"

#include "Platform/Html/Html.ColorTags.h"
#include "Platform/Html/Html.Nodes_p.h"
#include "Platform/Html/Html.StyleSheet.h"

#include <QPainter>
#include <QtMath>

#include <algorithm>
#include <cstring>
#include <unordered_set>

namespace Html::Detail {

namespace {

// The defaults every panel starts from: how HTML elements look before the panel's own style
// sheet speaks. litehtml ships none with the library.
constexpr const char *kMasterStyleSheet = R"css(
html { display: block; }
head, style, script, title, meta, link, base { display: none; }
body { display: block; margin: 8px; }
div, p, form, center, blockquote, address, pre, dl, dt, dd, ul, ol, hr, figure,
section, article, aside, header, footer, nav, main, h1, h2, h3, h4, h5, h6 { display: block; }
p, blockquote, dl, figure { margin-top: 1em; margin-bottom: 1em; }
blockquote, figure { margin-left: 40px; margin-right: 40px; }
dd { margin-left: 40px; }
center { text-align: center; }
pre { white-space: pre; font-family: monospace; margin-top: 1em; margin-bottom: 1em; }
h1 { font-size: 2em; margin: 0.67em 0; font-weight: bold; }
h2 { font-size: 1.5em; margin: 0.83em 0; font-weight: bold; }
h3 { font-size: 1.17em; margin: 1em 0; font-weight: bold; }
h4 { margin: 1.33em 0; font-weight: bold; }
h5 { font-size: 0.83em; margin: 1.67em 0; font-weight: bold; }
h6 { font-size: 0.67em; margin: 2.33em 0; font-weight: bold; }
hr { border-style: inset; border-width: 1px; margin: 0.5em 0; }
ul, ol { margin-top: 1em; margin-bottom: 1em; padding-left: 40px; }
ul { list-style-type: disc; }
ol { list-style-type: decimal; }
ul ul, ol ul { list-style-type: circle; margin-top: 0; margin-bottom: 0; }
li { display: list-item; }
br { display: block; }
b, strong, th { font-weight: bold; }
i, em, cite, var { font-style: italic; }
u, ins { text-decoration: underline; }
s, strike, del { text-decoration: line-through; }
small { font-size: smaller; }
big { font-size: larger; }
sub { vertical-align: sub; font-size: smaller; }
sup { vertical-align: super; font-size: smaller; }
code, kbd, samp, tt { font-family: monospace; }
a[href] { color: #0000ee; text-decoration: underline; cursor: pointer; }
table { display: table; border-collapse: separate; border-spacing: 2px; }
thead { display: table-header-group; vertical-align: middle; }
tbody { display: table-row-group; vertical-align: middle; }
tfoot { display: table-footer-group; vertical-align: middle; }
tr { display: table-row; vertical-align: inherit; }
td, th { display: table-cell; vertical-align: inherit; padding: 1px; }
th { text-align: center; }
caption { display: table-caption; text-align: center; }
col { display: table-column; }
colgroup { display: table-column-group; }
img { display: inline-block; }
input { display: inline-block; }
input[type=checkbox] { width: 13px; height: 13px; margin: 3px 3px 3px 4px; vertical-align: middle; }
control { display: inline-block; vertical-align: middle; }
)css";

// The master sheet is parsed once, on the first call, and then shared: Load hands the context to
// litehtml and RestyleSubtree reads the same sheet, so loading and re-styling start from equal
// defaults. Being a static local, it stays valid for documents that keep its address.
litehtml::context &MasterContext()
{
    static litehtml::context context = [] {
        litehtml::context c;
        c.load_master_stylesheet(kMasterStyleSheet);
        return c;
    }();
    return context;
}

// Walks each selector from its rightmost part to the left. The combinator of a part describes its
// link to m_left, so it counts only when there is a left part. For "h1 + p" the walk starts at p,
// finds h1 on its left joined by the adjacent-sibling combinator, and returns true.
bool HasSiblingRules(const litehtml::css &sheet)
{
    for (const auto &selector : sheet.selectors()) {
        for (const litehtml::css_selector *s = selector.get(); s; s = s->m_left.get())
            if (s->m_left && (s->m_combinator == litehtml::combinator_adjacent_sibling
                              || s->m_combinator == litehtml::combinator_general_sibling))
                return true;
    }
    return false;
}

// The sheets add to what an element already holds, so without this a rule that has stopped
// matching would go on applying. Nodes that are not html_tag end the descent.
void ResetStyles(const litehtml::element::ptr &node)
{
    auto *tag = dynamic_cast<litehtml::html_tag *>(node.get());
    if (!tag)
        return;
    TTagAccess::UsedStyles(*tag).clear();
    TTagAccess::Style(*tag).clear();
    for (const auto &child : tag->children())
        ResetStyles(child);
}

bool IsTable(const litehtml::element &node)
{
    // The display value is a computed one, so the answer is current only after the node's styles
    // have been parsed.
    const litehtml::style_display display = node.get_display();
    return display == litehtml::display_table || display == litehtml::display_inline_table;
}

// Looks at direct children only and returns the first match. The comparison is case sensitive;
// callers pass lower-case names.
litehtml::element::ptr ChildByTag(const litehtml::element::ptr &node, const char *tag)
{
    for (size_t i = 0; i < node->get_children_count(); ++i) {
        litehtml::element::ptr child = node->get_child(int(i));
        if (IsTag(*child) && std::strcmp(child->get_tagName(), tag) == 0)
            return child;
    }
    return nullptr;
}

// litehtml parses a fragment as a page of its own, and the HTML parser drops rows and cells
// outside a table, so the fragment is wrapped to suit its parent and the content is found at
// the end of the wrapper's path.
struct TFragmentContext {
    const char *Prefix;
    const char *Suffix;
    // Tag names to follow, one level each, from the page element down to the one whose children
    // are the fragment's content.
    std::vector<const char *> Path;
};

// For a "tr" parent, "<td>a</td>" is parsed as "<table><tbody><tr><td>a</td></tr></tbody></table>"
// and the cell is picked up below body, table, tbody, tr. For a "table" parent the path stops at
// the table, so a tbody the parser adds around bare rows comes along with them. Parents without an
// entry take the fragment unwrapped, from the body.
TFragmentContext FragmentContext(const char *parentTag)
{
    const std::string_view tag(parentTag);
    if (tag == "tr")
        return {"<table><tbody><tr>", "</tr></tbody></table>", {"body", "table", "tbody", "tr"}};
    if (tag == "tbody" || tag == "thead" || tag == "tfoot")
        return {"<table><tbody>", "</tbody></table>", {"body", "table", "tbody"}};
    if (tag == "table")
        return {"<table>", "</table>", {"body", "table"}};
    return {"", "", {"body"}};
}

// litehtml 0.6 adds every table part to a list of its document on each style pass and never
// empties it: the list grows with every re-styling, keeps removed cells alive, and the next
// fragment insertion walks it and fails on a cell that has left the tree. The list is private;
// an explicit instantiation may name a private member, which gives us a pointer to it. It is
// emptied after each step, which is what the step itself has finished using.
struct TTabularKey {};
template <auto Member>
struct TTabularAccess {
    // The explicit instantiation below gives this friend its body. Its return type is deduced, so
    // that instantiation has to stand before the first call.
    friend auto TabularElements(TTabularKey) { return Member; }
};
// A friend defined inside a class template is not found by ordinary lookup; this declaration makes
// the name visible to ForgetTables.
auto TabularElements(TTabularKey);
template struct TTabularAccess<&litehtml::document::m_tabular_elements>;

void ForgetTables(litehtml::document &doc) { (doc.*TabularElements(TTabularKey{})).clear(); }

} // namespace

bool IsTag(const litehtml::element &node) { return dynamic_cast<const litehtml::html_tag *>(&node) != nullptr; }

void ForEachTag(const litehtml::element::ptr &root, const std::function<void(const litehtml::element::ptr &)> &visit)
{
    for (size_t i = 0; i < root->get_children_count(); ++i) {
        litehtml::element::ptr child = root->get_child(int(i));
        if (!IsTag(*child))
            continue;
        // The visit comes before the descent, which gives document order: a parent is seen before
        // its children.
        visit(child);
        ForEachTag(child, visit);
    }
}

// Splits the text at top-level commas and parses each part on its own: "a, b[title='x,y']" gives
// the two selectors "a" and "b[title='x,y']". Blank parts are skipped, and a part that does not
// parse is left out while the others stay in the list.
TSelectorList::TSelectorList(const QString &text)
{
    // Commas inside brackets, parentheses or quotes belong to one selector.
    int depth = 0;
    // A null character means outside quotes; otherwise it holds the character that opened the
    // quote, and only the same one closes it.
    QChar quote;
    QString current;
    auto flush = [this, &current] {
        const QString part = current.trimmed();
        current.clear();
        if (part.isEmpty())
            return;
        auto selector = std::make_shared<litehtml::css_selector>(nullptr, "");
        if (selector->parse(part.toStdString()))
            FSelectors.push_back(std::move(selector));
    };
    for (const QChar c : text) {
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '[' || c == '(') {
            ++depth;
        } else if ((c == ']' || c == ')') && depth > 0) {
            // A stray closing bracket is not counted. A depth below zero would keep later commas
            // from splitting the list.
            --depth;
        } else if (c == ',' && depth == 0) {
            flush();
            // Skips the append below, so the comma does not become part of the next selector.
            continue;
        }
        current += c;
    }
    // The last selector has no comma after it and is still waiting in current.
    flush();
}

// One matching selector is enough. The second argument of select asks for pseudo classes to be
// tested as well, so the answer can change with the hover state. A null node, such as that of an
// expired handle, matches nothing.
bool TSelectorList::Matches(const litehtml::element::ptr &node) const
{
    if (!node || !IsTag(*node))
        return false;
    return std::any_of(FSelectors.begin(), FSelectors.end(), [&node](const auto &selector) {
        return node->select(*selector, true) != litehtml::select_no_match;
    });
}

THtmlDocument::THtmlDocument() : FContainer(*this) {}

THtmlDocument::~THtmlDocument() = default;

// Replaces the panel's sheet as a whole and leaves the page's own rules in FDocumentCss alone. The
// sheet object is refilled in place because the document was given its address. FSiblingRules is
// worked out from both sheets before Restyle, which reads it. With no document loaded the sheet
// simply waits for Load.
void THtmlDocument::SetStyleSheet(const QString &css)
{
    FStyleSheet = css;
    FUserCss.clear();
    FUserCss.parse_stylesheet(css.toUtf8().constData(), "", nullptr, nullptr);
    FUserCss.sort_selectors();
    FSiblingRules = HasSiblingRules(FUserCss) || HasSiblingRules(FDocumentCss);
    if (FDoc)
        Restyle(FDoc->root());
}

void THtmlDocument::Load(const QString &html)
{
    FDoc.reset();
    // The marks belong to the old tree. The new one is styled while it is created, so it starts
    // without any.
    FRestyle.clear();
    // AddDocumentStyle only appends, so the previous page's rules must be gone before the new page
    // is parsed.
    FDocumentCss.clear();
    // Set just for the span of the creation, so that code called back from litehtml can ask
    // IsLoading.
    FLoading = true;
    const QByteArray text = ColorTagsToSpans(html).toUtf8();
    FDoc = litehtml::document::createFromUTF8(text.constData(), &FContainer, &MasterContext(), &FUserCss);
    FLoading = false;
    ForgetTables(*FDoc);
    FDocumentCss.sort_selectors();
    FSiblingRules = HasSiblingRules(FUserCss) || HasSiblingRules(FDocumentCss);
    // Set before OnInserted runs: a listener that asks for a box there must get a fresh layout,
    // even when the width is the same as for the previous page.
    FLayoutDirty = true;
    if (OnInserted && FDoc->root())
        OnInserted(FDoc->root());
    Changed();
}

// Appends without sorting. Load sorts the selectors once the document has been created, when the
// rules gathered during parsing are all in.
void THtmlDocument::AddDocumentStyle(const std::string &css)
{
    FDocumentCss.parse_stylesheet(css.c_str(), "", nullptr, nullptr);
}

litehtml::element::ptr THtmlDocument::Root() const { return FDoc ? FDoc->root() : nullptr; }

// Falls back to the root when it has no body child; null until a document is loaded.
litehtml::element::ptr THtmlDocument::Body() const
{
    litehtml::element::ptr root = Root();
    if (!root)
        return nullptr;
    litehtml::element::ptr body = ChildByTag(root, "body");
    return body ? body : root;
}

// Searches depth first and stops at the first hit, so among duplicate ids the first in document
// order wins. The comparison is case sensitive, and the root's own id is not looked at. An empty
// id finds nothing, even if an element carries an empty id attribute.
litehtml::element::ptr THtmlDocument::FindById(const QString &id) const
{
    litehtml::element::ptr root = Root();
    if (!root || id.isEmpty())
        return nullptr;
    const std::string key = id.toStdString();
    litehtml::element::ptr found;
    std::function<bool(const litehtml::element::ptr &)> search = [&](const litehtml::element::ptr &node) {
        for (size_t i = 0; i < node->get_children_count(); ++i) {
            litehtml::element::ptr child = node->get_child(int(i));
            if (!IsTag(*child))
                continue;
            const char *value = child->get_attr("id");
            if (value && key == value) {
                found = child;
                return true;
            }
            if (search(child))
                return true;
        }
        return false;
    };
    search(root);
    return found;
}

// The handle holds the node weakly and the document as a plain pointer: it does not keep an
// element alive, and it must not be used after the document is gone.
THtmlElement THtmlDocument::Wrap(const litehtml::element::ptr &node)
{
    if (!node)
        return {};
    return THtmlElement(std::weak_ptr<void>(node), this);
}

// The cast back from void is valid because Wrap stores a pointer of exactly this type. Gives null
// once the element has been destroyed or when the handle is empty.
litehtml::element::ptr THtmlDocument::Node(const THtmlElement &element)
{
    return std::static_pointer_cast<litehtml::element>(element.FNode.lock());
}

// The revision and the layout flag move before the callback, so a listener that reads Revision or
// asks for a layout already sees the change.
void THtmlDocument::Changed()
{
    ++FRevision;
    FLayoutDirty = true;
    if (OnChanged)
        OnChanged();
}

// Only leaves a mark; the styling itself waits for EnsureLayout, so a run of changes is paid for
// once.
void THtmlDocument::Restyle(const litehtml::element::ptr &node)
{
    Q_ASSERT(node);
    // With sibling rules in the sheets a change can restyle the following siblings as well.
    litehtml::element::ptr parent = node->parent();
    // With "h1 + p" in a sheet, a new class on the h1 may change the p after it, so their parent
    // is marked. The root has no parent and is marked itself.
    FRestyle.push_back(FSiblingRules && parent ? parent : node);
    Changed();
}

void THtmlDocument::RemoveChildren(const litehtml::element::ptr &parent)
{
    // Removing the first child moves the others down, so index 0 is the right one until the list
    // is empty.
    while (parent->get_children_count() > 0)
        parent->removeChild(parent->get_child(0));
    Restyle(parent);
}

// Does not go through RemoveChildren, which would report a change of its own; here InsertChildren
// reports removal and insertion as one.
void THtmlDocument::ReplaceChildren(const litehtml::element::ptr &parent, const QString &html)
{
    while (parent->get_children_count() > 0)
        parent->removeChild(parent->get_child(0));
    InsertChildren(parent, html);
}

void THtmlDocument::AppendChildren(const litehtml::element::ptr &parent, const QString &html)
{
    InsertChildren(parent, html);
}

void THtmlDocument::RemoveElement(const litehtml::element::ptr &node)
{
    // Fetched before the removal, which clears the node's link to its parent.
    const litehtml::element::ptr parent = node->parent();
    Q_ASSERT(parent);
    parent->removeChild(node);
    Restyle(parent);
}

std::vector<litehtml::element::ptr> THtmlDocument::ParseFragment(const litehtml::element::ptr &parent, const QString &html)
{
    const TFragmentContext context = FragmentContext(parent->get_tagName());
    const QByteArray text = QByteArray(context.Prefix) + ColorTagsToSpans(html).toUtf8() + QByteArray(context.Suffix);
    // Parsed under a scratch element: a table refuses the page element the parser wraps a
    // fragment in.
    const litehtml::element::ptr scratch = FDoc->create_element("div", {});
    FDoc->append_children_from_utf8(*scratch, text.constData());
    ForgetTables(*FDoc);
    std::vector<litehtml::element::ptr> nodes;
    for (size_t page = 0; page < scratch->get_children_count(); ++page) {
        litehtml::element::ptr content = scratch->get_child(int(page));
        // Once a step of the path is missing, content stays null for the remaining steps and this
        // page adds nothing.
        for (const char *tag : context.Path)
            content = content ? ChildByTag(content, tag) : nullptr;
        if (!content)
            continue;
        // The children are listed first because each removal below would shift the indexes of a
        // direct loop.
        std::vector<litehtml::element::ptr> children;
        for (size_t i = 0; i < content->get_children_count(); ++i)
            children.push_back(content->get_child(int(i)));
        for (const auto &child : children) {
            // Taken out of the wrapper so that a node never has two parents; from here on the
            // returned list is what keeps it alive. Text nodes come along with the tags.
            content->removeChild(child);
            nodes.push_back(child);
        }
    }
    return nodes;
}

// Works by position among all child nodes, text included. With five children, first 1 and count 2,
// children 3 and 4 form the tail, 1 to 4 are taken out, and the new nodes go in after child 0,
// followed by the tail.
void THtmlDocument::SpliceChildren(const litehtml::element::ptr &parent, int first, int count, const QString &html)
{
    Q_ASSERT(FDoc && parent);
    const int total = int(parent->get_children_count());
    first = std::clamp(first, 0, total);
    // Limited to what is left after first: with five children, first 3 and count 4, the count
    // becomes 2.
    count = std::clamp(count, 0, total - first);
    const std::vector<litehtml::element::ptr> nodes = ParseFragment(parent, html);
    // litehtml only appends: what follows the new elements goes out and back in after them.
    std::vector<litehtml::element::ptr> tail;
    for (int i = first + count; i < total; ++i)
        tail.push_back(parent->get_child(i));
    // Runs backwards so that the indexes still to be visited stay valid. The tail list holds its
    // nodes while they are outside the tree.
    for (int i = total - 1; i >= first; --i)
        parent->removeChild(parent->get_child(i));
    for (const auto &node : nodes)
        parent->appendChild(node);
    for (const auto &node : tail)
        parent->appendChild(node);
    // The tail keeps its styles unless a sibling rule could make them depend on the new
    // neighbours.
    if (FSiblingRules) {
        FRestyle.push_back(parent);
    } else {
        for (const auto &node : nodes)
            FRestyle.push_back(node);
    }
    Changed();
    // Comes after Changed, so the new elements are already marked when a listener asks for their
    // boxes. A splice that only removes does not call it.
    if (OnInserted && !nodes.empty())
        OnInserted(parent);
}

// The common end of ReplaceChildren and AppendChildren. OnInserted is called here even when the
// fragment held nothing.
void THtmlDocument::InsertChildren(const litehtml::element::ptr &parent, const QString &html)
{
    Q_ASSERT(FDoc && parent);
    for (const auto &child : ParseFragment(parent, html))
        parent->appendChild(child);
    // The new elements were styled inside the wrapper page; style them where they now are.
    FRestyle.push_back(parent);
    Changed();
    if (OnInserted)
        OnInserted(parent);
}

// The order matters: old styles are cleared, then the defaults, the page's rules and the panel's
// sheet are applied, so that later ones override earlier ones, and parse_styles turns the result
// into computed values. The search for a table comes after that because IsTable reads the computed
// display.
void THtmlDocument::RestyleSubtree(const litehtml::element::ptr &root)
{
    ResetStyles(root);
    root->apply_stylesheet(MasterContext().master_css());
    root->apply_stylesheet(FDocumentCss);
    root->apply_stylesheet(FUserCss);
    root->parse_styles(false);
    ForgetTables(*FDoc);
    // A table keeps a grid of its rows and cells; whatever changed inside it rebuilds that.
    litehtml::element::ptr table = root;
    // Starts at the root itself and stops at the nearest table: a changed cell rebuilds the table
    // it sits in, not one further out.
    while (table && !IsTable(*table))
        table = table->parent();
    (table ? table : root)->init();
}

// Only stores the width, at least 1; the difference from FLaidOutWidth is what makes the next
// EnsureLayout lay out again.
void THtmlDocument::SetWidth(int width) { FWidth = std::max(1, width); }

bool THtmlDocument::NeedsLayout() const
{
    return FDoc && (FLayoutDirty || !FRestyle.empty() || FLaidOutWidth != FWidth);
}

// Cheap when nothing has changed, so the methods that need boxes call it first. Marked subtrees
// are styled before render, since the layout is computed from their styles.
void THtmlDocument::EnsureLayout()
{
    if (!FDoc || !NeedsLayout())
        return;
    if (!FRestyle.empty()) {
        std::vector<litehtml::element::ptr> roots;
        for (const auto &weak : FRestyle) {
            litehtml::element::ptr node = weak.lock();
            // Elements destroyed or taken out of the tree since they were marked are dropped here.
            if (node && IsAttached(*node))
                roots.push_back(std::move(node));
        }
        FRestyle.clear();
        std::unordered_set<const litehtml::element *> marked;
        for (const auto &node : roots)
            marked.insert(node.get());
        std::unordered_set<const litehtml::element *> done;
        for (const auto &node : roots) {
            bool covered = false;
            // Styling a subtree covers everything below it, so a mark with a marked ancestor is
            // skipped: with marks on a list and two of its items, only the list is styled. The
            // done set drops an element marked more than once.
            for (litehtml::element::ptr a = node->parent(); a && !covered; a = a->parent())
                covered = marked.count(a.get()) > 0;
            if (!covered && done.insert(node.get()).second)
                RestyleSubtree(node);
        }
    }
    FDoc->render(FWidth);
    FLaidOutWidth = FWidth;
    FLayoutDirty = false;
}

// Gives an invalid QSize, not a zero one, while no document is loaded.
QSize THtmlDocument::Size()
{
    EnsureLayout();
    return FDoc ? QSize(FDoc->width(), FDoc->height()) : QSize();
}

void THtmlDocument::Draw(QPainter &painter, QPoint scroll, const QRect &clip)
{
    EnsureLayout();
    if (!FDoc)
        return;
    // Filled by the container during the draw, and only when there is a text to highlight;
    // otherwise it stays empty and the marking is skipped.
    std::vector<TDrawnText> drawn;
    {
        TPaintContext context(painter);
        FContainer.SetPaintContext(&context);
        FContainer.SetTextRecorder(FHighlight.isEmpty() ? nullptr : &drawn);
        const litehtml::position area(clip.x(), clip.y(), clip.width(), clip.height());
        // The page is moved against the scroll position: scrolled down by 100, its origin is drawn
        // at y -100. The clip is passed as it is, in the painter's coordinates.
        FDoc->draw(context.Handle(), -scroll.x(), -scroll.y(), &area);
        // Both pointers refer to locals of this call, so they are withdrawn before those go out of
        // scope.
        FContainer.SetTextRecorder(nullptr);
        FContainer.SetPaintContext(nullptr);
    }
    if (!drawn.empty())
        MarkHighlight(painter, drawn);
}

// Needs a non-empty FHighlight: the search moves on by its length and would not advance otherwise.
// Draw sees to that by recording words only when there is something to look for.
void THtmlDocument::MarkHighlight(QPainter &painter, const std::vector<TDrawnText> &drawn) const
{
    // The words as one text: a space between neighbours on a line, a break elsewhere.
    QString text;
    std::vector<qsizetype> starts;
    for (size_t i = 0; i < drawn.size(); ++i) {
        if (i > 0) {
            const TDrawnText &prev = drawn[i - 1];
            const TDrawnText &cur = drawn[i];
            const qreal space = cur.Font->Metrics.horizontalAdvance(u' ');
            const int gap = cur.Box.left() - (prev.Box.left() + prev.Box.width());
            // Same top edge and a gap from zero to one space, rounded up, plus a pixel. With a
            // space of 4, "foo" ending at 30 and "bar" starting at 34 are neighbours; a start at
            // 36 is too far.
            const bool neighbours = cur.Box.top() == prev.Box.top() && gap >= 0 && gap <= qCeil(space) + 1;
            text += neighbours ? u' ' : u'\n';
        }
        // Taken after the separator, so it is the offset of the word's first letter: for "foo bar"
        // the starts are 0 and 4.
        starts.push_back(text.size());
        text += drawn[i].Text;
    }
    // The marks go over the page in multiply mode, so the letters stay as dark as they are.
    painter.save();
    painter.setCompositionMode(QPainter::CompositionMode_Multiply);
    for (qsizetype at = text.indexOf(FHighlight, 0, Qt::CaseInsensitive); at >= 0;
         at = text.indexOf(FHighlight, at + FHighlight.size(), Qt::CaseInsensitive)) {
        const qsizetype end = at + FHighlight.size();
        QRect line;
        for (size_t i = 0; i < drawn.size(); ++i) {
            const TDrawnText &piece = drawn[i];
            // Cuts the match down to this word, in the word's own offsets. "o b" in "foo bar"
            // spans 2 to 5, which is 2 to 3 in "foo" and 0 to 1 in "bar". Words outside the match
            // end up with from >= to.
            const qsizetype from = std::max(at, starts[i]) - starts[i];
            const qsizetype to = std::min(end, starts[i] + piece.Text.size()) - starts[i];
            if (from >= to)
                continue;
            const QFontMetricsF &metrics = piece.Font->Metrics;
            const int left = piece.Box.left() + qRound(metrics.horizontalAdvance(piece.Text.left(from)));
            const int right = piece.Box.left() + qRound(metrics.horizontalAdvance(piece.Text.left(to)));
            const QRect part(left, piece.Box.top(), right - left, piece.Box.height());
            // Parts on one line are joined before filling, which also covers the space between
            // words. A part on another line fills the rectangle so far and starts a new one.
            if (!line.isNull() && line.top() == part.top()) {
                line |= part;
                continue;
            }
            if (!line.isNull())
                painter.fillRect(line, HighlightColor());
            line = part;
        }
        if (!line.isNull())
            painter.fillRect(line, HighlightColor());
    }
    painter.restore();
}

// Climbs to the topmost ancestor and compares it with the root. The root itself counts as
// attached; an element inside a removed subtree ends at another top.
bool THtmlDocument::IsAttached(const litehtml::element &node) const
{
    if (!FDoc)
        return false;
    const litehtml::element *top = &node;
    for (litehtml::element::ptr parent = node.parent(); parent; parent = parent->parent())
        top = parent.get();
    return top == FDoc->root().get();
}

bool THtmlDocument::IsShown(const litehtml::element::ptr &node)
{
    // Visibility is read from computed styles, so pending restyling has to be done first.
    EnsureLayout();
    if (!node || !IsAttached(*node))
        return false;
    // One hidden ancestor is enough to hide the element, so the whole chain is asked.
    for (litehtml::element::ptr n = node; n; n = n->parent())
        if (!n->is_visible())
            return false;
    return true;
}

QRect THtmlDocument::BorderBox(const litehtml::element::ptr &node)
{
    if (!IsShown(node))
        return {};
    litehtml::element::ptr parent = node->parent();
    if (node->get_display() == litehtml::display_inline && parent) {
        // An inline element is the union of its line boxes, which litehtml keeps relative to
        // the parent's content box.
        litehtml::position::vector boxes;
        node->get_inline_boxes(boxes);
        const litehtml::position origin = parent->get_placement();
        QRect united;
        for (const auto &box : boxes)
            united |= ToRect(box).translated(origin.x, origin.y);
        // An inline element without usable line boxes goes on to the general case below.
        if (!united.isEmpty())
            return united;
    }
    // The placement is the content box, and padding and border widen it on each side. A 100 by 40
    // box at (20, 30) with padding 5 and border 1 becomes 112 by 52 at (14, 24).
    litehtml::position box = node->get_placement();
    box += node->get_paddings();
    box += node->get_borders();
    QRect rect = ToRect(box);
    if (rect.isEmpty()) {
        // Table rows and other boxes litehtml leaves without a size cover their children.
        for (size_t i = 0; i < node->get_children_count(); ++i) {
            litehtml::element::ptr child = node->get_child(int(i));
            if (IsTag(*child))
                rect |= BorderBox(child);
        }
    }
    return rect;
}

// An inline element may be split over several lines and has no single content box, so its border
// box stands in.
QRect THtmlDocument::ContentBox(const litehtml::element::ptr &node)
{
    if (!IsShown(node))
        return {};
    if (node->get_display() == litehtml::display_inline)
        return BorderBox(node);
    return ToRect(node->get_placement());
}

// The hit may be a piece of text; the climb returns the tag around it. The client position is
// needed for elements with a fixed position, which do not scroll with the page.
litehtml::element::ptr THtmlDocument::ElementAt(QPoint documentPosition, QPoint clientPosition)
{
    EnsureLayout();
    if (!FDoc || !FDoc->root())
        return nullptr;
    litehtml::element::ptr node = FDoc->root()->get_element_by_point(documentPosition.x(), documentPosition.y(),
                                                                     clientPosition.x(), clientPosition.y());
    while (node && !IsTag(*node))
        node = node->parent();
    return node;
}

// The hit test uses laid-out boxes, hence the layout first. A change of hover only marks the
// layout as outdated: it does not go through Changed, so neither the revision nor OnChanged is
// involved, and the caller acts on the result. The boxes litehtml fills in are not used.
bool THtmlDocument::MouseOver(QPoint documentPosition, QPoint clientPosition)
{
    EnsureLayout();
    if (!FDoc)
        return false;
    litehtml::position::vector boxes;
    const bool changed = FDoc->on_mouse_over(documentPosition.x(), documentPosition.y(), clientPosition.x(),
                                             clientPosition.y(), boxes);
    if (changed)
        FLayoutDirty = true;
    return changed;
}

// No position is looked up here, so no layout is needed beforehand.
bool THtmlDocument::MouseLeave()
{
    if (!FDoc)
        return false;
    litehtml::position::vector boxes;
    const bool changed = FDoc->on_mouse_leave(boxes);
    if (changed)
        FLayoutDirty = true;
    return changed;
}

} // namespace Html::Detail

const char *Html::MasterStyleSheet()
{
    return Html::Detail::kMasterStyleSheet;
}
