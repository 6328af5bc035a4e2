/*
 * Exercises the Ht helper functions, which edit a Html::THtmlPanel document by element id, scroll
 * it, call functions registered on it, turn ids into numbers and escape text. The panel tests
 * share a fixture that loads two short divs and keeps a text snapshot of them, so a call that
 * should do nothing can be checked against it. Whether a helper refreshed the panel is read
 * indirectly, from the range of the vertical scroll bar. The last two tests call their functions
 * directly and need no panel.
 */
#include "Velmora_2/Shell/ucHtPANELS.h"

#include "Velmora_2/Model/uaTypesAndConsts.h"

#include "support/WidgetTest.h"

#include <QScrollBar>

#include <gtest/gtest.h>

#include <memory>

namespace {

class HtPanelsTest : public TestSupport::TWidgetTest {
protected:
    void SetUp() override
    {
        TWidgetTest::SetUp();
        Panel = std::make_unique<Html::THtmlPanel>();
        Panel->resize(300, 200);
        // Two divs of 20px fill 40px of the 200px panel, so the scroll range starts at 0. The
        // refresh checks depend on that.
        Panel->SetStyleSheet(QStringLiteral("body{margin:0} div{height:20px} .wide{width:150px}"));
        Panel->SetHtml(QStringLiteral("<div id=\"a\" class=\"item\" style=\"color:red; width:80px\">A</div>"
                                      "<div id=\"b\">B</div>"));
        Panel->show();
        Panel->Refresh();
        Before = DocumentText();
    }
    QString DocumentText() const
    {
        QString text;
        // Joins tag, id, class, inline style and text of each element in the order SelectAll
        // returns them, so a change to one of these alters the string.
        for (const Html::THtmlElement &e : Panel->SelectAll(QStringLiteral("*")))
            text += e.TagName() + u'#' + e.Id() + u'.' + e.ClassName() + u'[' + e.Style() + u']' + e.Text() + u'|';
        return text;
    }
    // A change made without a refresh: the document grows past the panel, which its scroll
    // range shows only once the panel has been refreshed.
    void ChangeWithoutRefresh()
    {
        Panel->ElementById(QStringLiteral("b")).MergeStyle(QStringLiteral("height:1000px"));
        // A failed ASSERT leaves only this helper; the calling test goes on.
        ASSERT_EQ(Panel->verticalScrollBar()->maximum(), 0);
    }
    // After a refresh the content is 20 + 1000 = 1020px against a 200px panel, so the maximum
    // rises above 0.
    bool Refreshed() const { return Panel->verticalScrollBar()->maximum() > 0; }
    void Undo()
    {
        // Without the inline height the 20px stylesheet rule applies again. The refresh then
        // brings the range back to 0, which the next ChangeWithoutRefresh asserts.
        Panel->ElementById(QStringLiteral("b")).RemoveStyleProperty(QStringLiteral("height"));
        Panel->Refresh();
    }

    std::unique_ptr<Html::THtmlPanel> Panel;
    QString Before;
};

TEST_F(HtPanelsTest, MissingId_FalseAndNoChange_TheClassRoutinesStillRefresh)
{
    const QString missing = QStringLiteral("nope");
    EXPECT_FALSE(HtSetCSS(Panel.get(), missing, QStringLiteral("display:none")));
    EXPECT_FALSE(HtSetInnerText(Panel.get(), missing, QStringLiteral("x"), true));
    EXPECT_FALSE(HtSetInnerHTML(Panel.get(), missing, QStringLiteral("<b>x</b>"), true));
    EXPECT_FALSE(HtSetAttr(Panel.get(), missing, QStringLiteral("title"), Rtl::TVariant(5)));
    EXPECT_FALSE(HtAddHTML(Panel.get(), missing, QStringLiteral("<i>y</i>"), true));
    EXPECT_FALSE(HtAddHTMLTo(Panel.get(), Html::THtmlElement(), QStringLiteral("<i>y</i>"), true));
    EXPECT_FALSE(HtScrollIntoTop(Panel.get(), missing));
    EXPECT_FALSE(HtSetCSS(Panel.get(), QString(), QStringLiteral("display:none")));
    // Compared before the loop, because ChangeWithoutRefresh edits the style of b.
    EXPECT_EQ(DocumentText(), Before);

    // With an unknown id both class routines return false, yet the pending height shows up in the
    // scroll range, even though the last argument is false.
    for (const bool add : {true, false}) {
        ChangeWithoutRefresh();
        const bool found = add ? HtAddClass(Panel.get(), missing, QStringLiteral("checked"), false)
                               : HtRemoveClass(Panel.get(), missing, QStringLiteral("item"), false);
        EXPECT_FALSE(found);
        EXPECT_TRUE(Refreshed()) << (add ? "HtAddClass" : "HtRemoveClass");
        Undo();
    }
}

TEST_F(HtPanelsTest, FoundElements_ChangeAsAsked_RefreshOnlyWhereTheRoutineSays)
{
    ChangeWithoutRefresh();
    EXPECT_TRUE(HtSetInnerText(Panel.get(), QStringLiteral("a"), QStringLiteral("<b>&"), false));
    EXPECT_FALSE(Refreshed()) << "no refresh without the flag";
    // The text reads back unchanged, so it was stored as characters and not parsed as a tag.
    EXPECT_EQ(Panel->ElementById(QStringLiteral("a")).Text(), QStringLiteral("<b>&"));
    EXPECT_TRUE(HtSetInnerHTML(Panel.get(), QStringLiteral("a"), QStringLiteral("<i id=\"i\">x</i>"), true));
    // From here on b stays 1000px high and the range stays above 0, so Refreshed can no longer
    // tell whether a later call refreshed.
    EXPECT_TRUE(Refreshed());
    EXPECT_TRUE(Panel->ElementById(QStringLiteral("i")));
    EXPECT_TRUE(HtAddHTML(Panel.get(), QStringLiteral("a"), QStringLiteral("<u id=\"u\">y</u>"), false));
    EXPECT_TRUE(HtAddHTMLTo(Panel.get(), Panel->ElementById(QStringLiteral("b")), QStringLiteral("<s id=\"s\"></s>"), false));
    EXPECT_EQ(Panel->ElementById(QStringLiteral("u")).Parent().Id(), QStringLiteral("a"));
    EXPECT_EQ(Panel->ElementById(QStringLiteral("s")).Parent().Id(), QStringLiteral("b"));

    EXPECT_TRUE(HtAddClass(Panel.get(), QStringLiteral("a"), QStringLiteral("checked"), false));
    EXPECT_TRUE(Panel->ElementById(QStringLiteral("a")).HasClass(QStringLiteral("checked")));
    EXPECT_TRUE(Panel->ElementById(QStringLiteral("a")).HasClass(QStringLiteral("item")));
    EXPECT_TRUE(HtRemoveClass(Panel.get(), QStringLiteral("a"), QStringLiteral("item"), false));
    // An exact match, so removing item must leave no stray space beside checked.
    EXPECT_EQ(Panel->ElementById(QStringLiteral("a")).ClassName(), QStringLiteral("checked"));

    EXPECT_TRUE(HtSetAttr(Panel.get(), QStringLiteral("a"), QStringLiteral("title"), Rtl::TVariant(12)));
    EXPECT_EQ(Panel->ElementById(QStringLiteral("a")).Attribute(QStringLiteral("title")), QStringLiteral("12"));
    EXPECT_TRUE(HtSetAttr(Panel.get(), QStringLiteral("a"), QStringLiteral("title"), Rtl::TVariant::Empty()));
    // QString compares null and empty as equal, so this accepts a removed attribute as well as an
    // empty one.
    EXPECT_EQ(Panel->ElementById(QStringLiteral("a")).Attribute(QStringLiteral("title")), QString());
    // Null is not treated like Empty: converting it to text throws.
    EXPECT_THROW(HtSetAttr(Panel.get(), QStringLiteral("a"), QStringLiteral("title"), Rtl::TVariant::Null()),
                 Rtl::EVariantTypeCastError);
}

TEST_F(HtPanelsTest, SetCSS_MergesAndKeepsTheOtherDeclarations)
{
    EXPECT_TRUE(HtSetCSS(Panel.get(), QStringLiteral("a"), QStringLiteral("display:none; color:blue")));
    // The existing color keeps its first place and takes the new value, width is untouched, and
    // display, which was not there before, goes to the end.
    EXPECT_EQ(Panel->ElementById(QStringLiteral("a")).Style(), QStringLiteral("color: blue; width: 80px; display: none"));
}

TEST_F(HtPanelsTest, ScrollIntoTop_PutsTheElementAtTheTop)
{
    QString rows;
    // At 20px each, 40 rows make 800px, so the panel can scroll by 600px. Row r20 starts at 400px
    // and can reach the top; a row after r30 could not.
    for (int i = 0; i < 40; ++i)
        rows += QStringLiteral("<div id=\"r%1\">row</div>").arg(i);
    Panel->SetHtml(rows);
    Panel->Refresh();
    ASSERT_TRUE(HtScrollIntoTop(Panel.get(), QStringLiteral("r20")));
    EXPECT_EQ(Panel->ViewRect(Panel->ElementById(QStringLiteral("r20"))).top(), 0);
}

TEST_F(HtPanelsTest, RunFunction_CallsTheNamedFunction_AnUnknownOneLeavesTheResult)
{
    QVariantList seen;
    Panel->RegisterFunction(QStringLiteral("sum"), [&seen](const Html::THtmlCall &ACall) {
        seen = ACall.Args;
        return QVariant(ACall.Args.value(0).toInt() + ACall.Args.value(1).toInt());
    });
    // A recognisable starting value shows that an unknown function leaves the result alone instead
    // of clearing it.
    QVariant result(QStringLiteral("unchanged"));
    HtRunFunction(Panel.get(), QStringLiteral("missing"), {1, 2}, result);
    EXPECT_EQ(result, QVariant(QStringLiteral("unchanged")));
    HtRunFunction(Panel.get(), QStringLiteral("sum"), {2, 3}, result);
    EXPECT_EQ(result, QVariant(5));
    EXPECT_EQ(seen, QVariantList({2, 3}));
}

// Some names match anywhere in the id, so x_hteWORK_TOPIC_5 and hteWORK_TOPIC_12 both give 18.
// Others must match whole: hteALL_WORKS gives 17, but hteALL_WORKS_2 gives -1. Case and trailing
// spaces count.
TEST(HtElementFromId, FamiliesByContainmentThenExactNames)
{
    const struct {
        const char *Id;
        // -1 means no match, while 0 is a real result, given for hteNone. The literal numbers pin
        // the values, so renumbering them fails here.
        int Value;
    } cases[] = {
        {"x_hteWORK_TOPIC_5", 18},        {"hteWORK_TOPIC_12", 18},        {"hteALL_WORKS", 17},
        {"hteALL_WORKS_2", -1},           {"hteNEW_OR_ITEM_77", 16},       {"pre_hteNEW_OR_ITEM_1", 16},
        {"hteNEW_ORDER", 1},              {"hteNone", 0},                  {"htePrintFiscCheck", 154},
        {"hteHANDBOOK_22", 153},          {"htecbPERIOD", int(THtElements::htecbPERIOD)},
        {"12", -1},                       {"", -1},                        {"HTENEW_ORDER", -1},
        {"hteNEW_ORDER ", -1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(HtElementFromId(QString::fromLatin1(c.Id)), c.Value) << c.Id;
}

TEST(HtEscape, DataTextNeverOpensMarkup)
{
    // The ampersand must not be escaped again after the brackets and quotes, or their entities
    // would be broken. Cyrillic letters pass through unchanged.
    EXPECT_EQ(HtEscape(QStringLiteral("<c:red>Иванов & \"Ко\"")),
              QStringLiteral("&lt;c:red&gt;Иванов &amp; &quot;Ко&quot;"));
}

} // namespace
