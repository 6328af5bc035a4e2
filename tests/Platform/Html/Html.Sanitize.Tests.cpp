// The allow-list sanitiser of message HTML, against hostile and ordinary input.

#include "Platform/Html/Html.Sanitize.h"

#include <gtest/gtest.h>

namespace {

// Input and Output are literals with non-ASCII text in them, so both go through fromUtf8 before
// use.
struct TSanitizeCase {
    const char *Name;
    const char *Input;
    const char *Output;
};

// The rows pin two ways of dropping a tag. Script, style and iframe go with their content, so
// a<script>alert(1)</script>b gives ab, while div, table and unknown links' targets go alone and
// the text inside stays. Output is written afresh rather than copied: an open <b> gets its end
// tag, a plain quote in text becomes &quot;, and kept style declarations are joined with "; ".
TEST(HtmlSanitize, KeepsFormattingAndDropsEverythingElse)
{
    // The policy lists the folders a picture may come from. A matching prefix is not enough by
    // itself: img/1F600.png stays, but img/../../secret.png starts with img/ too and must still be
    // dropped.
    const Html::TSanitizePolicy policy{{QStringLiteral("img/"), QStringLiteral("_forms/")}};
    const TSanitizeCase cases[] = {
        {"PlainText", "Привет", "Привет"},
        {"Formatting", "<p><b>a</b><i>b</i><u>c</u><s>d</s><br></p>", "<p><b>a</b><i>b</i><u>c</u><s>d</s><br></p>"},
        {"Script", "a<script>alert(1)</script>b", "ab"},
        {"StyleElement", "<style>body{display:none}</style>x", "x"},
        {"EventAttribute", "<b onclick=\"alert(1)\" onmouseover=\"x()\">a</b>", "<b>a</b>"},
        {"IdForgingACommandElement", "<span id=\"SAVE_ORDER\" class=\"checked\">a</span>", "<span>a</span>"},
        {"SpanStyleKeepsColourWeightAndSlant",
         "<span style=\"color:#ff0000; font-weight:700; font-style:italic; position:fixed; background:url(x)\">a</span>",
         "<span style=\"color: #ff0000; font-weight: 700; font-style: italic\">a</span>"},
        {"SpanStyleWithAnExpression", "<span style=\"color: expression(alert(1))\">a</span>", "<span>a</span>"},
        {"RemotePicture", "<img src=\"http://evil.example/track.png\">x", "x"},
        {"AbsoluteLocalPicture", "<img src=\"/etc/passwd\">", ""},
        {"PictureClimbingOut", "<img src=\"img/../../secret.png\">", ""},
        {"SmilePicture", "<img src=\"img/1F600.png\" width=\"18\" height=\"18\" smile=\"1F600\" onerror=\"x()\">",
         "<img src=\"img/1F600.png\" width=\"18\" height=\"18\" smile=\"1F600\">"},
        {"FormsPicture", "<img src=\"_forms/logo.png\">", "<img src=\"_forms/logo.png\">"},
        {"JavascriptLink", "<a href=\"javascript:alert(1)\">click</a>", "<a>click</a>"},
        {"WebLink", "<a href=\"https://example.com/a?b=1&amp;c=2\" target=\"_top\">x</a>",
         "<a href=\"https://example.com/a?b=1&amp;c=2\">x</a>"},
        {"UnknownTagKeepsItsText", "<div><table><tr><td>cell</td></tr></table></div>", "cell"},
        {"IframeDroppedWithContent", "<iframe src=\"http://x\">inside</iframe>after", "after"},
        {"TextIsEscaped", "&lt;script&gt; &amp; \"q\"", "&lt;script&gt; &amp; &quot;q&quot;"},
        {"Comment", "a<!-- <script>x</script> -->b", "ab"},
        {"UnclosedTag", "<b>bold", "<b>bold</b>"},
        {"Nbsp", "<p>&nbsp;</p>", "<p>\u00A0</p>"},
    };
    // EXPECT_EQ lets the loop go on after a mismatch, so one run reports each failing row by its
    // name.
    for (const TSanitizeCase &c : cases)
        EXPECT_EQ(Html::SanitizeHtml(QString::fromUtf8(c.Input), policy), QString::fromUtf8(c.Output)) << c.Name;
}

} // namespace
