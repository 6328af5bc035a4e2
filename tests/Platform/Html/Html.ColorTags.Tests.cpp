/*
 * Checks that colour tags turn into styled spans, first as a conversion of plain strings, then in
 * documents shown by a panel.
 */
#include "Platform/Html/Html.ColorTags.h"

#include "HtmlPanelFixture.h"

#include <gtest/gtest.h>

namespace {

// A colour lasts until the next colour tag or the end of the element it stands in. In the heading,
// yellow is closed before white opens, and white before the heading ends, so the tail stays
// uncoloured. A line break does not end a colour.
TEST(HtmlColorTags, BecomeSpansClosedAtTheNextTagOrTheEndOfTheirElement)
{
    const struct {
        const char *In;
        const char *Out;
    } cases[] = {
        {"plain <b>text</b>", "plain <b>text</b>"},
        {"<c:red>a", "<span style=\"color:red\">a</span>"},
        {"<h1>x <c:yellow>[L] <c:white>v</h1>tail",
         "<h1>x <span style=\"color:yellow\">[L] </span><span style=\"color:white\">v</span></h1>tail"},
        {"<div><c:#ff6868>bad<br>still</div>", "<div><span style=\"color:#ff6868\">bad<br>still</span></div>"},
        {"<p><b><c:green>in</b>out</p>", "<p><b><span style=\"color:green\">in</span></b>out</p>"},
        // Not a colour: left as it stands for the parser.
        {"<c:red;x>t", "<c:red;x>t"},
        {"<c:\" onclick=\"x>t", "<c:\" onclick=\"x>t"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Html::ColorTagsToSpans(QString::fromUtf8(c.In)), QString::fromUtf8(c.Out)) << c.In;
}

class HtmlColorTagsPanel : public HtmlPanelTest {};

TEST_F(HtmlColorTagsPanel, ColourTheTextOfDocumentsAndInsertedMarkup)
{
    Load("body{margin:0;font-size:40px} span{display:inline-block;width:60px;height:40px}",
         "<div id=\"a\"><c:#00ff00><span id=\"s\"></span></div><div id=\"b\"></div>");
    Panel->Refresh();
    Html::THtmlElement b = Id("b");
    b.SetInnerHtml("<c:#0000ff><span id=\"t\"></span>");
    Panel->Refresh();
    // The parent of the inner span is the span made from the colour tag, so its style shows the
    // conversion for a loaded document and, below, for inserted markup.
    EXPECT_EQ(Panel->ElementById("s").Parent().Style(), QStringLiteral("color:#00ff00"));
    EXPECT_EQ(Panel->ElementById("t").Parent().Style(), QStringLiteral("color:#0000ff"));
}

} // namespace
