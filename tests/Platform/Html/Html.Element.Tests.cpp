/*
 * Tests element handles of the HTML panel: finding elements, changing them, and what the change
 * does to layout and paint. A typical test loads a small document, edits it through handles, calls
 * Refresh and then compares ids, rectangles or painted colours. Handles refer to live elements and
 * read as empty once their element is gone, which several tests check by keeping one across a
 * change. The last group covers the escaping of text for markup.
 */
#include "HtmlPanelFixture.h"

#include "Platform/Html/Html.Escape.h"

#include <QScrollBar>

namespace {

using Html::THtmlElement;

// An element without an id adds an empty string, so it still counts in the comparison.
QStringList Ids(const QList<THtmlElement> &elements)
{
    QStringList ids;
    for (const auto &e : elements)
        ids << e.Id();
    return ids;
}

// Mixes what the lookups must cope with: ids that are numbers, unquoted attributes, several
// classes on one element, and elements without an id.
const char *const MenuHtml = R"(
<div id=menu class=bar>
  <a id=1 class="item checked" type=group_btn><span id=cap1>One</span></a>
  <a id=2 class=item type=group_btn><b>Two</b> <span class=note>two</span></a>
  <div id=divider></div>
  <a id=hteNEW_OR_ITEM_7 class="item disabled">Seven</a>
</div>
<table id=grid><tr id=row><td id=c1>a</td></tr></table>)";

// Expected holds ids in document order, and its first entry is also what SelectOne must find.
struct QueryCase {
    const char *Name;
    const char *Selector;
    QStringList Expected;
};

class HtmlQuery : public HtmlPanelTest, public ::testing::WithParamInterface<QueryCase> {};

TEST_P(HtmlQuery, SelectAllFindsMatchesInDocumentOrder)
{
    Load("", MenuHtml);
    const QueryCase &c = GetParam();
    EXPECT_EQ(Ids(Panel->SelectAll(c.Selector)), c.Expected);
    const THtmlElement first = Panel->SelectOne(c.Selector);
    // value(0) of an empty list is an empty string, the same as the id of an empty handle, so the
    // cases without a match need no branch of their own.
    EXPECT_EQ(first.Id(), c.Expected.value(0));
}

// The name of a case becomes part of the test's name, so it must be unique and made of letters,
// digits or underscores. The descendant case ends with an empty id because the second span has
// none. An empty selector matches nothing.
INSTANTIATE_TEST_SUITE_P(
    Html, HtmlQuery,
    ::testing::Values(QueryCase{"Class", ".item", {"1", "2", "hteNEW_OR_ITEM_7"}},
                      QueryCase{"TwoClasses", ".item.checked", {"1"}},
                      QueryCase{"NumericId", "#2", {"2"}},
                      QueryCase{"Attribute", "a[type=group_btn]", {"1", "2"}},
                      QueryCase{"Descendant", ".bar span", {"cap1", ""}},
                      QueryCase{"List", "#divider, td", {"divider", "c1"}},
                      QueryCase{"NoMatch", ".missing", {}},
                      QueryCase{"Unreadable", "", {}}),
    [](const auto &info) { return std::string(info.param.Name); });

using HtmlElement = HtmlPanelTest;

TEST_F(HtmlElement, LooksUpByIdAndClassAndWalksUp)
{
    Load("", MenuHtml);
    const THtmlElement caption = Id("cap1");
    ASSERT_TRUE(caption);
    EXPECT_EQ(caption.TagName(), "span");
    EXPECT_EQ(caption.Parent().Id(), "1");
    EXPECT_EQ(caption.Parent().Parent().Id(), "menu");
    EXPECT_EQ(caption.Closest(".bar").Id(), "menu");
    EXPECT_EQ(Ids(Panel->ElementsByClass("disabled")), QStringList{"hteNEW_OR_ITEM_7"});
    EXPECT_EQ(Ids(Id("menu").Children()), (QStringList{"1", "2", "divider", "hteNEW_OR_ITEM_7"}));
    EXPECT_FALSE(Id("nothing"));
    // An empty id finds nothing, although the document has elements without an id.
    EXPECT_FALSE(Id(""));
}

TEST_F(HtmlElement, TextIsTheContentAsWritten)
{
    Load("", MenuHtml);
    // The spaces and their number come from the source, so they are normalised before comparing.
    EXPECT_EQ(Id("2").Text().simplified(), "Two two");
    EXPECT_EQ(Id("cap1").Text(), "One");
}

TEST_F(HtmlElement, ClosestWithIdSkipsAnonymousAncestors)
{
    Load("", MenuHtml);
    const THtmlElement bold = Id("2").SelectOne("b");
    ASSERT_TRUE(bold);
    EXPECT_EQ(bold.ClosestWithId().Id(), "2");
    // The search starts at the element itself, so one with an id returns itself; the body has no
    // id and nothing above it has one, which gives an empty handle.
    EXPECT_EQ(Id("2").ClosestWithId().Id(), "2");
    EXPECT_FALSE(Panel->Body().ClosestWithId());
}

TEST_F(HtmlElement, ClassChangesAreReflectedInTheImage)
{
    Load("body { margin: 0 } .item { display: block; height: 20px } .item.checked { background: #6495ed }", MenuHtml);
    EXPECT_TRUE(NearColour(ColourOf("1"), QColor(0x64, 0x95, 0xed)));
    EXPECT_TRUE(NearColour(ColourOf("2"), Qt::white));

    Id("1").RemoveClass("checked");
    Id("2").AddClass("checked");
    Panel->Refresh();
    EXPECT_FALSE(Id("1").HasClass("checked"));
    EXPECT_TRUE(Id("2").HasClass("checked"));
    EXPECT_TRUE(NearColour(ColourOf("1"), Qt::white));
    EXPECT_TRUE(NearColour(ColourOf("2"), QColor(0x64, 0x95, 0xed)));
}

TEST_F(HtmlElement, AttributeChangesRestyleAttributeSelectors)
{
    Load("body { margin: 0 } div { height: 20px } div[state=on] { background: #00ff00 }",
         "<div id=a state=off></div>");
    // The name is written with a capital here and read in small letters below: attribute names
    // ignore case, and the style rule for state must match as well.
    Id("a").SetAttribute("State", "on");
    Panel->Refresh();
    EXPECT_EQ(Id("a").Attribute("state"), "on");
    EXPECT_TRUE(NearColour(ColourOf("a"), QColor(0, 255, 0)));
    Id("a").RemoveAttribute("state");
    Panel->Refresh();
    EXPECT_FALSE(Id("a").HasAttribute("state"));
    EXPECT_TRUE(NearColour(ColourOf("a"), Qt::white));
}

TEST_F(HtmlElement, MergeStyleReplacesNamedPropertiesAndKeepsTheRest)
{
    Load("body { margin: 0 }", "<div id=a style='height: 20px; background: #ff0000'></div><div id=b style='height: 10px'></div>");
    Id("a").MergeStyle("background: #0000ff; width: 50px");
    Panel->Refresh();
    // The background is replaced where it stood, the height is kept and the new width goes to the
    // end.
    EXPECT_EQ(Id("a").Style(), "height: 20px; background: #0000ff; width: 50px");
    EXPECT_EQ(Panel->ViewRect(Id("a")).size(), QSize(50, 20));
    EXPECT_TRUE(NearColour(ColourOf("a"), QColor(0, 0, 255)));
}

TEST_F(HtmlElement, HidingTakesTheElementOutOfTheFlowAndShowingBringsItBack)
{
    Load("body { margin: 0 } div { height: 20px }", "<div id=a></div><div id=b></div>");
    const int top = Panel->ViewRect(Id("b")).top();
    Id("a").SetVisible(false);
    Panel->Refresh();
    EXPECT_FALSE(Id("a").IsShown());
    EXPECT_TRUE(Panel->ViewRect(Id("a")).isEmpty());
    // The hidden element was 20 pixels high, and what follows moves up by just that.
    EXPECT_EQ(Panel->ViewRect(Id("b")).top(), top - 20);
    Id("a").SetVisible(true);
    Panel->Refresh();
    EXPECT_TRUE(Id("a").IsShown());
    EXPECT_EQ(Panel->ViewRect(Id("b")).top(), top);
}

TEST_F(HtmlElement, InnerTextIsShownLiterally)
{
    Load("", "<div id=a><b>old</b></div>");
    Id("a").SetInnerText("<b>x</b> & \"y\"");
    EXPECT_TRUE(Id("a").Children().isEmpty());
    EXPECT_EQ(Id("a").Text(), "<b>x</b> & \"y\"");
}

TEST_F(HtmlElement, InnerHtmlReplacesAndAppendHtmlAddsContent)
{
    Load(".n { color: #ff0000 } #a .n { height: 11px; display: block }", "<div id=a><i id=old>x</i></div>");
    // Kept across the replacement to show that a handle to a removed element turns empty.
    const THtmlElement old = Id("old");
    Id("a").SetInnerHtml("<span id=n1 class=n>1</span>");
    Id("a").AppendHtml("<span id=n2 class=n>2</span>");
    Panel->Refresh();
    EXPECT_FALSE(old);
    EXPECT_EQ(Ids(Id("a").Children()), (QStringList{"n1", "n2"}));
    EXPECT_EQ(Id("n2").Parent().Id(), "a");
    // Styled where they now stand: a descendant rule of their new parent applies.
    EXPECT_EQ(Panel->ViewRect(Id("n2")).height(), 11);
}

TEST_F(HtmlElement, ReplaceWithPutsTheNewElementsInPlaceAndMovesTheRevision)
{
    Load("div { height: 10px } #a .n { height: 11px; display: block }", "<div id=a><i id=x>x</i><i id=y>y</i><i id=z>z</i></div>");
    const THtmlElement kept = Id("z");
    const quint64 before = Panel->Revision();
    // The children x, y, z become n1, n2, z: y gives way to two elements and x to none.
    Id("y").ReplaceWith("<span id=n1 class=n>1</span><span id=n2 class=n>2</span>");
    Id("x").ReplaceWith(QString());
    Panel->Refresh();
    EXPECT_GT(Panel->Revision(), before);
    EXPECT_EQ(Ids(Id("a").Children()), (QStringList{"n1", "n2", "z"}));
    // A handle to an untouched sibling stays valid while its neighbours are replaced.
    EXPECT_TRUE(kept);
    EXPECT_FALSE(Id("y"));
    EXPECT_EQ(Panel->ViewRect(Id("n2")).height(), 11) << "styled where they now stand";
    // QRect::bottom is the last row inside the rectangle: with the top at 0 and a height of 11 it
    // is 10, and the next element starts at 11.
    EXPECT_EQ(Panel->ViewRect(Id("n2")).top(), Panel->ViewRect(Id("n1")).bottom() + 1);

    // The revision stays while nothing changes.
    const quint64 now = Panel->Revision();
    Panel->Refresh();
    EXPECT_EQ(Panel->Revision(), now);
    Panel->Body().ReplaceWith("<p>x</p>");
    EXPECT_TRUE(Id("a")) << "the body stays";
}

// Cells and rows are inserted without a table around them in the markup, so they must be read in
// the context of the element that receives them.
TEST_F(HtmlElement, InnerHtmlOfTableRowsKeepsCells)
{
    Load("td { width: 30px }", MenuHtml);
    Id("row").SetInnerHtml("<td id=x>1</td><td id=y>2</td>");
    Id("grid").AppendHtml("<tr id=row2><td id=z>3</td></tr>");
    Panel->Refresh();
    EXPECT_EQ(Ids(Id("row").Children()), (QStringList{"x", "y"}));
    const QRect x = Panel->ViewRect(Id("x"));
    const QRect y = Panel->ViewRect(Id("y"));
    const QRect z = Panel->ViewRect(Id("z"));
    EXPECT_EQ(x.top(), y.top());
    EXPECT_GT(y.left(), x.right());
    EXPECT_GT(z.top(), x.bottom());
    EXPECT_EQ(Id("z").Parent().Id(), "row2");
}

TEST_F(HtmlElement, RemoveElementTakesItsSubtreeOutAndTheRestCloses)
{
    Load("div { height: 20px } td { width: 30px }", MenuHtml + QString("<div id=after></div>"));
    // A handle to a descendant of the element about to be removed, not to the element itself.
    const THtmlElement cap = Id("cap1");
    const int afterTop = Panel->ViewRect(Id("after")).top();
    Panel->RemoveElement(Id("menu"));
    Panel->Refresh();
    EXPECT_FALSE(Id("menu"));
    EXPECT_FALSE(cap) << "handles below the removed element read empty";
    EXPECT_TRUE(Panel->SelectAll(".item").isEmpty());
    EXPECT_LT(Panel->ViewRect(Id("after")).top(), afterTop) << "what followed moves up";

    // A row of a table: the table keeps its other rows.
    Id("grid").AppendHtml("<tr id=row2><td id=c2>b</td></tr>");
    Panel->Refresh();
    const int secondTop = Panel->ViewRect(Id("c2")).top();
    Panel->RemoveElement(Id("row"));
    Panel->Refresh();
    EXPECT_EQ(Ids(Panel->SelectAll("td")), QStringList{"c2"});
    EXPECT_LT(Panel->ViewRect(Id("c2")).top(), secondTop);

    // Left alone: an empty handle, the body, the root and an element of another panel.
    Html::THtmlPanel other;
    // Uses the same id as an element of the first panel, so the removal below must go by the
    // element and not by its id.
    other.SetHtml("<div id=after></div>");
    Panel->RemoveElement(THtmlElement());
    Panel->RemoveElement(Panel->Body());
    Panel->RemoveElement(Panel->Root());
    Panel->RemoveElement(other.ElementById("after"));
    EXPECT_TRUE(Panel->Body());
    EXPECT_TRUE(Id("after"));
    EXPECT_TRUE(other.ElementById("after"));
}

TEST_F(HtmlElement, HandlesOfReplacedDocumentsReadEmptyAndChangeNothing)
{
    Load("", MenuHtml);
    THtmlElement item = Id("1");
    // The new document has an element with the same id. The old handle must not attach to it,
    // compare equal to it or change it.
    Panel->SetHtml("<div id=1></div>");
    EXPECT_FALSE(item);
    item.AddClass("x");
    item.SetInnerHtml("<b>x</b>");
    EXPECT_EQ(item.Id(), "");
    EXPECT_TRUE(Panel->ViewRect(item).isEmpty());
    EXPECT_TRUE(Id("1"));
    EXPECT_FALSE(Id("1") == item);
}

TEST_F(HtmlElement, RefreshKeepsTheScrollPositionAndScrollIntoViewMovesIt)
{
    QString html;
    for (int i = 0; i < 40; ++i)
        html += QString("<div id=r%1 style='height: 30px'>%1</div>").arg(i);
    Load("body { margin: 0 }", html);
    // Twenty rows of 30 pixels lie above r20, which puts its top at 600.
    Panel->ScrollIntoView(Id("r20"), Html::THtmlScrollAlign::Top);
    EXPECT_EQ(Panel->ScrollPosition().y(), 600);
    EXPECT_EQ(Panel->ViewRect(Id("r20")).top(), 0);

    // r0 grows by 10, so r20 moves to 610 while the scroll position stays at 600, and it appears
    // 10 pixels down.
    Id("r0").MergeStyle("height: 40px");
    Panel->Refresh();
    EXPECT_EQ(Panel->ScrollPosition().y(), 600);
    EXPECT_EQ(Panel->ViewRect(Id("r20")).top(), 10);

    // Without an alignment the panel scrolls just far enough: r2 lies above the view and ends at
    // its top edge, r39 lies below and ends on its last row.
    Panel->ScrollIntoView(Id("r2"));
    EXPECT_EQ(Panel->ViewRect(Id("r2")).top(), 0);
    Panel->ScrollIntoView(Id("r39"));
    EXPECT_EQ(Panel->ViewRect(Id("r39")).bottom(), Panel->viewport()->height() - 1);
}

TEST_F(HtmlElement, NewDocumentStartsAtTheTopUnlessThePositionIsPreserved)
{
    QString html;
    for (int i = 0; i < 40; ++i)
        html += QString("<div id=r%1 style='height: 30px'>%1</div>").arg(i);
    Load("body { margin: 0 }", html);
    Panel->SetScrollPosition(QPoint(0, 300));
    Panel->SetHtml(html);
    EXPECT_EQ(Panel->ScrollPosition().y(), 0);
    // SetHtml goes back to the top by default; with this set, the same call keeps the 300 pixels.
    Panel->SetPreservePositionOnHtmlChange(true);
    Panel->SetScrollPosition(QPoint(0, 300));
    Panel->SetHtml(html);
    EXPECT_EQ(Panel->ScrollPosition().y(), 300);
}

TEST_F(HtmlElement, ScreenRectLiesUnderTheElementOnScreen)
{
    Load("body { margin: 0 } #a { margin: 15px 0 0 25px; width: 40px; height: 10px }", "<div id=a></div>");
    const QRect screen = Panel->ScreenRect(Id("a"));
    // The margins put the element 25 pixels right and 15 down in the viewport, which is then
    // mapped to screen coordinates.
    EXPECT_EQ(screen.topLeft(), Panel->viewport()->mapToGlobal(QPoint(25, 15)));
    EXPECT_EQ(screen.size(), QSize(40, 10));
}

TEST_F(HtmlElement, UpdateBracketDefersRefreshToItsEnd)
{
    Load("body { margin: 0 }", "<div id=a style='height: 10px'></div>");
    const int before = Panel->verticalScrollBar()->maximum();
    Panel->BeginUpdate();
    // The brackets nest: the Refresh inside and the first EndUpdate change nothing yet, and the
    // layout follows at the outermost EndUpdate. The scroll range is then the 1000 pixels of
    // content less the height of the viewport.
    Panel->BeginUpdate();
    Id("a").MergeStyle("height: 1000px");
    Panel->Refresh();
    Panel->EndUpdate();
    EXPECT_EQ(Panel->verticalScrollBar()->maximum(), before);
    Panel->EndUpdate();
    EXPECT_FALSE(Panel->IsUpdating());
    EXPECT_EQ(Panel->verticalScrollBar()->maximum(), 1000 - Panel->viewport()->height());
}

TEST_F(HtmlElement, ChangesWithoutRefreshAreLaidOutBeforeTheNextPaint)
{
    Load("body { margin: 0 } div { height: 20px } .on { background: #ff0000 }", "<div id=a></div>");
    Id("a").AddClass("on");
    // No Refresh is called: painting the panel for the colour must bring the pending style change
    // in by itself.
    EXPECT_TRUE(NearColour(ColourOf("a"), QColor(255, 0, 0)));
}

struct EscapeCase {
    const char *Name;
    const char *Text;
    const char *Expected;
};

class HtmlEscape : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(HtmlEscape, NeutralisesMarkupCharacters)
{
    EXPECT_EQ(Html::Escape(QString::fromUtf8(GetParam().Text)), QString::fromUtf8(GetParam().Expected));
}

// An ampersand is escaped even where it already begins an entity, so escaping a text twice changes
// it again. Text must therefore be escaped just once.
INSTANTIATE_TEST_SUITE_P(
    Html, HtmlEscape,
    ::testing::Values(EscapeCase{"Plain", "Заказ 12", "Заказ 12"},
                      EscapeCase{"Tag", "<b>", "&lt;b&gt;"},
                      EscapeCase{"Ampersand", "a&b", "a&amp;b"},
                      EscapeCase{"Quotes", "\"x\" 'y'", "&quot;x&quot; &#39;y&#39;"},
                      EscapeCase{"Entity", "&amp;", "&amp;amp;"},
                      EscapeCase{"Empty", "", ""}),
    [](const auto &info) { return std::string(info.param.Name); });

} // namespace
