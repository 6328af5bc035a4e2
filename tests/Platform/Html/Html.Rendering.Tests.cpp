/*
 * Checks layout and painting by loading small pages and then comparing element rectangles or
 * single pixels of the drawn panel. Selector and opacity rules run as parameter tables, where each
 * row gives CSS and the colour expected at an element's centre. The other tests change fonts,
 * size, classes, search text or pointer position and look again. Changes made to elements are
 * followed by a refresh before geometry or scrolled content is read, while a new page is loaded
 * whole.
 */
#include "HtmlPanelFixture.h"

#include <QFontMetrics>
#include <QScrollBar>

#include <vector>

namespace {

using Html::THtmlElement;

struct SelectorCase {
    // Becomes the suffix of the test's name, so it must be unique in the table and made of
    // letters, digits and underscores, as GoogleTest demands.
    const char *Name;
    const char *Css;
    const char *Html;
    // The id of the element the rule must reach. Each page also has an element with the id "other"
    // that the rule must miss.
    const char *Target;
    QColor Expected;
};

// Joins the panel fixture with GetParam, so each table row runs with a panel of its own.
class HtmlSelectorRendering : public HtmlPanelTest, public ::testing::WithParamInterface<SelectorCase> {};

TEST_P(HtmlSelectorRendering, RuleColoursTheTargetOnly)
{
    const SelectorCase &c = GetParam();
    // The test divs are empty, so without the added height they would have no area to take a
    // colour from.
    Load(QString::fromUtf8(c.Css) + " body { margin: 0 } div { height: 20px }", QString::fromUtf8(c.Html));
    EXPECT_TRUE(NearColour(ColourOf(c.Target), c.Expected));
    EXPECT_TRUE(NearColour(ColourOf("other"), Qt::white));
}

INSTANTIATE_TEST_SUITE_P(
    Html, HtmlSelectorRendering,
    ::testing::Values(
        SelectorCase{"Class", ".hot { background: #ff0000 }", "<div id=t class='a hot'></div><div id=other class=a></div>", "t", QColor(255, 0, 0)},
        SelectorCase{"Id", "#t { background: #00ff00 }", "<div id=t></div><div id=other></div>", "t", QColor(0, 255, 0)},
        SelectorCase{"Attribute", "div[type=group_btn] { background: #0000ff }", "<div id=t type=group_btn></div><div id=other type=x></div>", "t", QColor(0, 0, 255)},
        SelectorCase{"Descendant", ".bar .item { background: #ff00ff }", "<div class=bar><div id=t class=item></div></div><div id=other class=item></div>", "t", QColor(255, 0, 255)},
        SelectorCase{"TwoClasses", ".item.checked { background: #6495ed }", "<div id=t class='item checked'></div><div id=other class=item></div>", "t", QColor(0x64, 0x95, 0xed)},
        SelectorCase{"DocumentStyleElement", "", "<style>.s { background: #808000 }</style><div id=t class=s></div><div id=other></div>", "t", QColor(0x80, 0x80, 0x00)}),
    [](const auto &info) { return std::string(info.param.Name); });

using HtmlLayout = HtmlPanelTest;

TEST_F(HtmlLayout, InlineBlocksStandSideBySideAndFloatsGoToTheEdge)
{
    Load("body { margin: 0 } .b { display: inline-block; width: 50px; height: 20px } .r { float: right; width: 30px; height: 10px }",
         "<div><span id=a class=b>a</span><span id=b class=b>b</span><div id=f class=r></div></div>");
    const QRect a = Panel->ViewRect(Id("a"));
    const QRect b = Panel->ViewRect(Id("b"));
    EXPECT_EQ(a.top(), b.top());
    // QRect::right() is the last pixel inside, so a box starting at 0 and 50 wide ends at 49, and
    // a neighbour touching it at 50 passes.
    EXPECT_GE(b.left(), a.right());
    EXPECT_EQ(a.width(), 50);
    // The float's last pixel is the viewport's last column, one less than its width.
    EXPECT_EQ(Panel->ViewRect(Id("f")).right(), Panel->viewport()->width() - 1);
}

TEST_F(HtmlLayout, TableCellsShareARowAndRowsStack)
{
    Load("body { margin: 0 } td { width: 40px; height: 20px }",
         "<table><tr><td id=a>1</td><td id=b>2</td></tr><tr><td id=c>3</td><td>4</td></tr></table>");
    const QRect a = Panel->ViewRect(Id("a"));
    const QRect b = Panel->ViewRect(Id("b"));
    const QRect c = Panel->ViewRect(Id("c"));
    EXPECT_EQ(a.top(), b.top());
    EXPECT_GT(b.left(), a.right());
    // Strictly below still allows rows that touch, as bottom() is the last row of pixels inside
    // the cell.
    EXPECT_GT(c.top(), a.bottom());
    EXPECT_EQ(c.left(), a.left());
}

TEST_F(HtmlLayout, BorderAndBackgroundPaintTheirBands)
{
    Load("body { margin: 0 } #box { width: 60px; height: 40px; border: 4px solid #0000ff; background: #ffff00 }",
         "<div id=box></div>");
    const QRect r = Panel->ViewRect(Id("box"));
    // Width and height set the content alone, and the border adds 4 on each side: 60 + 8 = 68 and
    // 40 + 8 = 48.
    EXPECT_EQ(r.size(), QSize(68, 48));
    // One pixel in from the left falls within the 4 pixel border, halfway down and so clear of the
    // corners.
    EXPECT_TRUE(NearColour(PixelAt(r.topLeft() + QPoint(1, 20)), QColor(0, 0, 255)));
    EXPECT_TRUE(NearColour(PixelAt(r.center()), QColor(255, 255, 0)));
}

TEST_F(HtmlLayout, LineHeightAndFontSizeSetTheLineBox)
{
    Load("body { margin: 0 } #tall { line-height: 40px } #big { font-size: 26px; display: inline-block } #small { display: inline-block }",
         "<div id=tall>x</div><span id=big>Mmm</span><span id=small>Mmm</span>");
    EXPECT_EQ(Panel->ViewRect(Id("tall")).height(), 40);
    // The small span has the default font size, so the test compares a ratio of one and a half
    // instead of fixed widths that depend on the font.
    EXPECT_GT(Panel->ViewRect(Id("big")).width(), Panel->ViewRect(Id("small")).width() * 3 / 2);
}

TEST_F(HtmlLayout, TextIsMeasuredWithThePanelFontOfEachLoad)
{
    // Fonts and word widths outlive a document; a change of the panel's font must not reuse them.
    const QString html = QStringLiteral("<span id=w>Mmm Mmm</span>");
    Load("body { margin: 0 }", html);
    const int plain = Panel->ViewRect(Id("w")).width();
    QFont spaced = Panel->font();
    // The text has seven characters, so 6 extra pixels each come to about 42. The check below asks
    // for 30, which leaves room for how the last one or the space is counted.
    spaced.setLetterSpacing(QFont::AbsoluteSpacing, 6);
    Panel->setFont(spaced);
    Panel->SetHtml(html);
    EXPECT_GE(Panel->ViewRect(Id("w")).width(), plain + 30);
    Panel->setFont(QFont());
    // Going back to the default font must give the first width exactly, which would fail if widths
    // measured with the spaced font were used again.
    Panel->SetHtml(html);
    EXPECT_EQ(Panel->ViewRect(Id("w")).width(), plain);
}

// Qt's message handler is a plain function pointer, so the lambda given to it cannot capture a
// local list. A function static can be reached without a capture.
QStringList &CapturedMessages()
{
    static QStringList messages;
    return messages;
}

TEST_F(HtmlLayout, AutoHeightFollowsTheDocumentAsItWrapsAndStopsWhenSwitchedOff)
{
    // Without a frame the panel's height equals its content's height, so the exact values below
    // hold.
    Panel->setFrameShape(QFrame::NoFrame);
    // Before any document the panel keeps its height and asks Qt for no negative one.
    CapturedMessages().clear();
    // The handler serves the whole process, so the previous one is put back right after the single
    // call under test.
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &AText) { CapturedMessages() << AText; });
    Panel->SetAutoHeight(true);
    qInstallMessageHandler(previous);
    EXPECT_TRUE(CapturedMessages().isEmpty()) << qPrintable(CapturedMessages().join(u'\n'));
    Load("body { margin: 0 } #row { line-height: 20px } .b { display: inline-block; vertical-align: top; width: 100px; height: 20px }",
         "<div id=row><span class=b></span><span class=b></span><span class=b></span></div>");
    // The three blocks take 300 pixels and fit on one line of 20.
    EXPECT_EQ(Panel->height(), 20);
    EXPECT_FALSE(Panel->verticalScrollBar()->isVisible());

    // Narrower, the row wraps to two lines and the panel grows with it.
    Panel->resize(250, Panel->height());
    // 250 pixels hold two blocks of 100, so the third wraps and the height becomes 2 x 20. No
    // refresh is needed after a resize.
    EXPECT_EQ(Panel->height(), 40);
    EXPECT_EQ(Panel->ViewRect(Id("row")).height(), 40);

    // A change inside the document reaches the height at the next layout.
    Id("row").MergeStyle("display:none");
    Panel->Refresh();
    // With its one row hidden the document has no height, and the panel follows it down to zero.
    EXPECT_EQ(Panel->height(), 0);

    Panel->SetAutoHeight(false);
    // Set after automatic height is off, so the row shown again below must leave the 50 alone.
    Panel->setFixedHeight(50);
    Id("row").MergeStyle("display:block");
    Panel->Refresh();
    EXPECT_EQ(Panel->height(), 50);
}

TEST_F(HtmlLayout, OverflowHiddenClipsTheChild)
{
    const QString css = "body { margin: 0 } #outer { height: 20px; width: 100px } "
                        "#inner { height: 60px; background: #ff0000 } .clip { overflow: hidden }";
    Load(css, "<div id=outer><div id=inner></div></div>");
    // The outer box ends at 20 and its child at 60, so y = 40 shows the child only while it may
    // overflow.
    const QPoint below(10, 40);
    EXPECT_TRUE(NearColour(PixelAt(below), QColor(255, 0, 0)));
    Id("outer").AddClass("clip");
    Panel->Refresh();
    EXPECT_TRUE(NearColour(PixelAt(below), Qt::white));
    // Inside the outer box the child is still drawn, so the clip removed the overflow and not the
    // child.
    EXPECT_TRUE(NearColour(PixelAt(QPoint(10, 10)), QColor(255, 0, 0)));
}

TEST_F(HtmlLayout, TextIsDrawnInsideItsElement)
{
    Load("body { margin: 0 } #t { color: #000000; font-size: 20px; display: inline-block }", "<span id=t>HHHH</span>");
    const QRect r = Panel->ViewRect(Id("t"));
    const QImage image = Grab();
    int dark = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            dark += image.pixelColor(x, y).lightness() < 100;
    // Counts dark pixels in a band that starts just below the box. Text drawn at a wrong offset
    // would show up there.
    int outside = 0;
    for (int y = r.bottom() + 2; y < r.bottom() + 20; ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            outside += image.pixelColor(x, y).lightness() < 100;
    EXPECT_GT(dark, 40);
    EXPECT_EQ(outside, 0);
}

// The columns of the element's box that carry the search highlight's colour.
std::vector<int> MarkedColumns(const QImage &image, const QRect &box)
{
    // The break adds a column once at most and the scan runs left to right, so the list is
    // ascending and its front and back are the outer edges of the mark.
    std::vector<int> columns;
    for (int x = box.left(); x <= box.right(); ++x)
        for (int y = box.top(); y <= box.bottom(); ++y)
            if (image.pixelColor(x, y) == Html::THtmlPanel::SearchHighlightColor()) {
                columns.push_back(x);
                break;
            }
    return columns;
}

TEST_F(HtmlLayout, SearchHighlight_MarksTheMatchedTextOnlyWithoutCaseAcrossWordsAndAsText)
{
    // The spans are inline blocks, so their rectangles hug the text and column positions can be
    // compared with its width.
    Load("body { margin: 0; background: #ffffff } div { color: #000000; font-size: 20px } span { display: inline-block }",
         "<div><span id=a>Визитки двусторонние</span></div><div><span id=b>Листовки</span></div>"
         "<div><span id=c>&lt;b&gt;&amp; O'Neil</span></div>");
    EXPECT_TRUE(MarkedColumns(Grab(), Panel->ViewRect(Id("a"))).empty()) << "nothing before a text is set";

    // Matches the first 10 of 20 characters, in another case and across the space. The mark should
    // thus end near the middle, and the checks accept anything between one and two thirds of the
    // width.
    Panel->SetSearchHighlight(QStringLiteral("ВИЗИТКИ дв"));
    EXPECT_EQ(Panel->SearchHighlight(), QStringLiteral("ВИЗИТКИ дв"));
    QImage image = Grab();
    const QRect a = Panel->ViewRect(Id("a"));
    const std::vector<int> marked = MarkedColumns(image, a);
    ASSERT_FALSE(marked.empty());
    EXPECT_LE(marked.front(), a.left() + 1) << "from the first letter";
    EXPECT_LT(marked.back(), a.right() - a.width() / 3) << "the rest of the second word stays unmarked";
    EXPECT_GT(marked.back() - marked.front(), a.width() / 3) << "over the space into the second word";
    EXPECT_TRUE(MarkedColumns(image, Panel->ViewRect(Id("b"))).empty());
    // Counts dark pixels in the first 20 columns, which are under the mark, to make sure it is
    // painted behind the letters.
    int dark = 0;
    for (int x = a.left(); x < a.left() + 20; ++x)
        for (int y = a.top(); y <= a.bottom(); ++y)
            dark += image.pixelColor(x, y).lightness() < 100;
    EXPECT_GT(dark, 10) << "the letters stay dark over the mark";

    // A text that looks like markup is matched as the text it is.
    Panel->SetSearchHighlight(QStringLiteral("<b>&"));
    image = Grab();
    // The page's entities decode to "<b>&", so the search text has to be compared with the decoded
    // text and must not create a b element.
    EXPECT_FALSE(MarkedColumns(image, Panel->ViewRect(Id("c"))).empty());
    EXPECT_TRUE(MarkedColumns(image, a).empty());
    EXPECT_EQ(Id("c").Text(), QStringLiteral("<b>& O'Neil"));
    EXPECT_TRUE(Panel->SelectAll(QStringLiteral("b")).isEmpty());

    // The marks follow a new document; an empty text takes them away.
    Panel->SetHtml(QStringLiteral("<div><span id=d>ещё &lt;B&gt;&amp;</span></div>"));
    // The search text was set before this page and is not set again. It also matches the capital
    // B.
    EXPECT_FALSE(MarkedColumns(Grab(), Panel->ViewRect(Id("d"))).empty());
    Panel->SetSearchHighlight(QString());
    EXPECT_TRUE(MarkedColumns(Grab(), Panel->ViewRect(Id("d"))).empty());
}

// One row of the table below: a rule added to a fixed page of a red parent with a blue child.
struct OpacityCase {
    const char *Name;
    const char *Css;
    QColor Expected; // at the centre of #child
};

class HtmlOpacity : public HtmlPanelTest, public ::testing::WithParamInterface<OpacityCase> {};

TEST_P(HtmlOpacity, CompositesTheElementAsOneGroup)
{
    const OpacityCase &c = GetParam();
    // The case's rule comes last and adds to the shared ones. The child sits inside the parent's
    // padding, so its centre has the parent's red behind it.
    Load(QString("body { margin: 0; background: #ffffff } #parent { width: 100px; height: 40px; padding: 10px; background: #ff0000 } "
                 "#child { height: 20px; background: #0000ff } ") + c.Css,
         "<div id=parent><div id=child></div></div>");
    EXPECT_TRUE(NearColour(ColourOf("child"), c.Expected));
}

// Colours follow from blending over white. In "Nested" the half blue child over red gives about
// (128, 0, 128), and that group at half over white gives (191, 128, 191). Blending the parent's
// parts one by one in "HalfOnParent" would let red show through the child.
INSTANTIATE_TEST_SUITE_P(
    Html, HtmlOpacity,
    ::testing::Values(
        OpacityCase{"Opaque", "", QColor(0, 0, 255)},
        // A child covering its translucent parent shows only itself at the parent's opacity.
        OpacityCase{"HalfOnParent", "#parent { opacity: 0.5 }", QColor(127, 127, 255)},
        OpacityCase{"PercentOnParent", "#parent { opacity: 50% }", QColor(127, 127, 255)},
        OpacityCase{"Nested", "#parent { opacity: 0.5 } #child { opacity: 0.5 }", QColor(191, 128, 191)},
        OpacityCase{"Invisible", "#parent { opacity: 0 }", QColor(255, 255, 255)}),
    [](const auto &info) { return std::string(info.param.Name); });

TEST_F(HtmlLayout, HoverRestylesUnderThePointerAndReportsTheElement)
{
    Load("body { margin: 0 } .item { height: 30px; opacity: 0.6; background: #000000 } .item:hover { opacity: 1 }",
         "<div id=a class=item></div><div id=b class=item></div>");
    std::vector<std::pair<QString, QString>> changes;
    // The handler gets both ends of a move. Where there is no element its id reads as empty, as on
    // entering and leaving.
    Panel->OnHoverChange = [&](const THtmlElement &previous, const THtmlElement &current) {
        changes.emplace_back(previous.Id(), current.Id());
    };
    // Black at opacity 0.6 over white leaves 40 percent of 255, which is 102 in each channel.
    const QColor translucent(102, 102, 102);
    EXPECT_TRUE(NearColour(ColourOf("a"), translucent));

    MoveTo(Centre("a"));
    EXPECT_TRUE(NearColour(ColourOf("a"), Qt::black));
    EXPECT_TRUE(NearColour(ColourOf("b"), translucent));

    MoveTo(Centre("b"));
    // The element left behind must fall back to its base style, or two items would look hovered at
    // once.
    EXPECT_TRUE(NearColour(ColourOf("a"), translucent));
    EXPECT_TRUE(NearColour(ColourOf("b"), Qt::black));

    // Sent by hand, as moving between points inside the panel does not make the pointer leave it.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(Panel->viewport(), &leave);
    EXPECT_TRUE(NearColour(ColourOf("b"), translucent));

    const std::vector<std::pair<QString, QString>> expected{{"", "a"}, {"a", "b"}, {"b", ""}};
    EXPECT_EQ(changes, expected);
}

} // namespace
