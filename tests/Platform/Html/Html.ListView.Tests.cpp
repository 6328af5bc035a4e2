// The templated list view: template expansion, one load per row set, entries kept across loads,
// focus by entry id, scrolling the focused entry into the middle, clicks and double clicks.

#include "HtmlPanelFixture.h"

#include "Platform/Html/Html.ListView.h"
#include "Platform/Html/Html.XmlNode.h"

#include <memory>

namespace {

using Html::THtmlListView;
using Html::THtXMLNode;

// Builds rows with ids 1 to ACount, each named "Item" and its id. The caller owns the tree. In
// calls such as LoadFromRowData(*Rows(3)) it is destroyed at the end of that statement.
std::unique_ptr<THtXMLNode> Rows(int ACount)
{
    auto root = std::make_unique<THtXMLNode>(QStringLiteral("ROWDATA"));
    for (int i = 1; i <= ACount; ++i) {
        THtXMLNode *row = root->AddChild(QStringLiteral("R"));
        row->SetAttribute(QStringLiteral("ID"), QString::number(i));
        row->SetAttribute(QStringLiteral("NAME"), QStringLiteral("Item %1").arg(i));
    }
    return root;
}

TEST(HtmlListViewTemplate, ExpandTemplate_AsATable)
{
    // The name holds markup and an ampersand, so escaped and raw output differ visibly: two braces
    // escape the value, three insert it as it is.
    THtXMLNode row(QStringLiteral("R"));
    row.SetAttribute(QStringLiteral("NAME"), QStringLiteral("<b>Рога & Копыта</b>"));
    row.SetAttribute(QStringLiteral("ID"), QStringLiteral("7"));
    struct TCase {
        const char *Name;
        const char *Template;
        const char *Out;
    } const cases[] = {
        {"escaped", "<p id=\"i_{{ID}}\">{{NAME}}</p>", "<p id=\"i_7\">&lt;b&gt;Рога &amp; Копыта&lt;/b&gt;</p>"},
        {"raw", "<p>{{{NAME}}}</p>", "<p><b>Рога & Копыта</b></p>"},
        {"missing field is empty", "[{{COMMENT}}][{{{COMMENT}}}]", "[][]"},
        {"name trimmed, any case", "{{ id }}{{{name}}}", "7<b>Рога & Копыта</b>"},
        {"unclosed stays text", "a {{ID", "a {{ID"},
        {"no placeholders", "plain", "plain"},
    };
    for (const TCase &c : cases)
        EXPECT_EQ(THtmlListView::ExpandTemplate(QString::fromUtf8(c.Template), row), QString::fromUtf8(c.Out)) << c.Name;
}

class HtmlListViewTest : public HtmlPanelTest {
protected:
    void SetUp() override
    {
        HtmlPanelTest::SetUp();
        // The list view takes the place of the panel the base fixture holds. Panel owns it from
        // here on, and View is the same object under its own type, valid as long as Panel is not
        // assigned again.
        auto view = std::make_unique<THtmlListView>();
        View = view.get();
        Panel = std::move(view);
        // Later tests rely on this size: x = 390 is near the right edge, and y = 250 is below
        // three rows of 40 pixels, which end at 120.
        Panel->resize(400, 300);
        Panel->show();
        View->SetStyleSheet(QStringLiteral("body{margin:0} .row{height:40px} .row.focused{background:#ff0000}"));
        // The name appears twice, escaped and then raw inside the colour tag, which is why an
        // entry's text reads "Item 2 Item 2".
        View->SetItemTemplate(QStringLiteral("<div class=\"row\" id=\"item_{{ID}}\">{{NAME}} <c:#00ff00>{{{NAME}}}</div>"));
        // The focused id is read while the event runs, so the log shows the state a handler sees.
        // When the focus is cleared, the entry is "change:" with nothing after it.
        View->OnChange = [this](THtmlListView &) { Events << QStringLiteral("change:") + View->FocusedId(); };
        View->OnDblClick = [this](THtmlListView &) { Events << QStringLiteral("dblclick:") + View->FocusedId(); };
    }

    // Click supplies the first press and release, and the two events after it complete the double
    // click. The first click can move the focus, so a change may be logged before the double
    // click.
    void DoubleClick(QPoint AAt)
    {
        Click(AAt);
        Send(QEvent::MouseButtonDblClick, AAt, Qt::LeftButton, Qt::LeftButton);
        Send(QEvent::MouseButtonRelease, AAt, Qt::LeftButton, Qt::NoButton);
    }

    THtmlListView *View = nullptr;
    QStringList Events;
};

TEST_F(HtmlListViewTest, Load_OneEntryPerRowNamedByItsOutermostElement)
{
    View->LoadFromRowData(*Rows(3));
    ASSERT_EQ(View->Count(), 3);
    EXPECT_EQ(View->EntryId(0), u"item_1");
    EXPECT_EQ(View->EntryId(2), u"item_3");
    // An index past the end gives an empty id.
    EXPECT_EQ(View->EntryId(3), QString());
    EXPECT_EQ(View->IndexOfId(QStringLiteral("item_2")), 1);
    EXPECT_EQ(View->IndexOfId(QStringLiteral("item_9")), -1);
    EXPECT_EQ(View->FocusedIndex(), -1);
    EXPECT_EQ(Id(QStringLiteral("item_2")).Text().trimmed(), u"Item 2 Item 2");
    // The colour tag of the template becomes a coloured span.
    EXPECT_TRUE(Id(QStringLiteral("item_1")).SelectOne(QStringLiteral("span")).Style().contains(u"#00ff00"));
    View->Clear();
    EXPECT_EQ(View->Count(), 0);
    EXPECT_EQ(View->FocusedId(), QString());
    // Neither loading nor clearing reports a change here, as nothing was focused before either.
    EXPECT_TRUE(Events.isEmpty());
}

// Rows by id, in order; a name other than "Item <id>" where given.
std::unique_ptr<THtXMLNode> Rows(std::initializer_list<std::pair<int, const char *>> ARows)
{
    auto root = std::make_unique<THtXMLNode>(QStringLiteral("ROWDATA"));
    for (const auto &[id, name] : ARows) {
        THtXMLNode *row = root->AddChild(QStringLiteral("R"));
        row->SetAttribute(QStringLiteral("ID"), QString::number(id));
        // A null name gives the same text as the counting overload, so such a row expands to the
        // same markup and its entry can be kept.
        row->SetAttribute(QStringLiteral("NAME"), name ? QString::fromUtf8(name) : QStringLiteral("Item %1").arg(id));
    }
    return root;
}

TEST_F(HtmlListViewTest, Reload_KeepsTheEntriesWhoseMarkupStayedAndRedoesTheRest)
{
    View->LoadFromRowData(*Rows(6));
    // Focus is set first so that the reload has something to drop.
    View->FocusById(QStringLiteral("item_2"));
    // Holds the elements themselves from before the reload. Comparing them later tells a kept
    // entry from a new one with equal content.
    const QList<Html::THtmlElement> before = [this] {
        QList<Html::THtmlElement> entries;
        for (int i = 0; i < View->Count(); ++i)
            entries << View->Entry(i);
        return entries;
    }();
    // One row comes in after the third, the fifth is renamed.
    View->LoadFromRowData(*Rows({{1, nullptr}, {2, nullptr}, {3, nullptr}, {9, nullptr}, {4, nullptr}, {5, "Пятый"}, {6, nullptr}}));
    ASSERT_EQ(View->Count(), 7);
    const QStringList ids{u"item_1"_qs, u"item_2"_qs, u"item_3"_qs, u"item_9"_qs, u"item_4"_qs, u"item_5"_qs, u"item_6"_qs};
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(View->EntryId(i), ids[i]);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(View->Entry(i) == before[i]) << "entry " << i << " was made again";
    // The sixth entry moved from index 5 to 6 because of the inserted row and is still the same
    // element. Matching therefore goes by markup and not by position.
    EXPECT_TRUE(View->Entry(6) == before[5]);
    // Same id, but the new name changed its markup, so the element was replaced.
    EXPECT_FALSE(View->Entry(5) == before[4]);
    EXPECT_EQ(View->FocusedIndex(), -1);
    // Entry 1 was kept as an element, so its focus class has to be taken off explicitly, or it
    // would look focused while the index says -1.
    EXPECT_FALSE(View->Entry(1).HasClass(QStringLiteral("focused")));
    EXPECT_EQ(Id(QStringLiteral("item_5")).Text().trimmed(), u"Пятый Пятый");
    EXPECT_TRUE(Id(QStringLiteral("item_9")).SelectOne(QStringLiteral("span")).Style().contains(u"#00ff00"));
    // Laid out in the new order.
    Panel->Refresh();
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(Panel->ViewRect(View->Entry(i)).top(), 40 * i) << "entry " << i;

    // Something else changed the document: the next load makes every entry anew.
    Id(QStringLiteral("item_1")).SetInnerText(QStringLiteral("changed elsewhere"));
    // Taken after the outside change, so the comparison below is about the load alone. The rows
    // are the same as in the load before, so without that change the entries would have stayed.
    const Html::THtmlElement first = View->Entry(0);
    View->LoadFromRowData(*Rows({{1, nullptr}, {2, nullptr}, {3, nullptr}, {9, nullptr}, {4, nullptr}, {5, "Пятый"}, {6, nullptr}}));
    EXPECT_FALSE(View->Entry(0) == first);
    EXPECT_EQ(Id(QStringLiteral("item_1")).Text().trimmed(), u"Item 1 Item 1");
}

TEST_F(HtmlListViewTest, Focus_ByIdMovesTheMarkAndReportsOnlyMoves)
{
    View->LoadFromRowData(*Rows(3));
    EXPECT_TRUE(View->FocusById(QStringLiteral("item_2")));
    EXPECT_TRUE(View->Entry(1).HasClass(QStringLiteral("focused")));
    // Focusing the entry that already has the focus succeeds without an event. An unknown id fails
    // and leaves the focus where it was.
    EXPECT_TRUE(View->FocusById(QStringLiteral("item_2")));
    EXPECT_FALSE(View->FocusById(QStringLiteral("item_9")));
    EXPECT_EQ(View->FocusedId(), u"item_2");
    View->SetFocusedIndex(2);
    EXPECT_FALSE(View->Entry(1).HasClass(QStringLiteral("focused")));
    EXPECT_TRUE(View->Entry(2).HasClass(QStringLiteral("focused")));
    // An index outside the list clears the focus, and that counts as a move, logged with an empty
    // id.
    View->SetFocusedIndex(7);
    EXPECT_EQ(View->FocusedIndex(), -1);
    EXPECT_EQ(Events, (QStringList{u"change:item_2"_qs, u"change:item_3"_qs, u"change:"_qs}));
}

TEST_F(HtmlListViewTest, Focus_ScrollsTheEntryIntoTheMiddle)
{
    View->LoadFromRowData(*Rows(50));
    View->FocusById(QStringLiteral("item_30"));
    // Row 30 spans 1160 to 1200 in the document, so its middle at 1180 has to land at half the
    // viewport height. The tolerance of 2 absorbs rounding.
    const QRect rect = Panel->ViewRect(View->Entry(29));
    EXPECT_NEAR(rect.center().y(), Panel->viewport()->height() / 2, 2);
    // Near the end the view stops at the document's end.
    View->FocusById(QStringLiteral("item_50"));
    // The middle of row 50 is at 1980 of 2000 pixels, so centring it would scroll past the end and
    // the position is capped. Row 1 would need a negative position and stops at 0.
    EXPECT_EQ(Panel->ScrollPosition().y(), Panel->DocumentSize().height() - Panel->viewport()->height());
    View->FocusById(QStringLiteral("item_1"));
    EXPECT_EQ(Panel->ScrollPosition().y(), 0);
}

TEST_F(HtmlListViewTest, Clicks_FocusTheEntryAndDoubleClicksOpenIt)
{
    View->LoadFromRowData(*Rows(3));
    // Lays the page out before positions are taken from it.
    Panel->Refresh();
    const QPoint second = Panel->ViewRect(View->Entry(1)).center();
    Click(second);
    EXPECT_TRUE(View->Entry(1).HasClass(QStringLiteral("focused")));
    // At x = 390 the pixel is to the right of the text, so it shows the row's focus background.
    EXPECT_TRUE(NearColour(PixelAt(QPoint(390, second.y())), QColor(255, 0, 0)));
    DoubleClick(Panel->ViewRect(View->Entry(2)).center());
    // Below the entries: a double click that focuses nothing.
    DoubleClick(QPoint(200, 250));
    // Only the first double click moves the focus. The one below the entries leaves item_3
    // focused, so it is reported with that id and without a change.
    EXPECT_EQ(Events, (QStringList{u"change:item_2"_qs, u"change:item_3"_qs, u"dblclick:item_3"_qs,
                                   u"dblclick:item_3"_qs}));
}

TEST_F(HtmlListViewTest, DoubleClick_OnAnEmptyViewStillReported)
{
    View->Clear();
    DoubleClick(QPoint(100, 100));
    // With no entries the click has nothing to focus, so no change comes before the double click
    // and its id is empty.
    EXPECT_EQ(Events, QStringList{u"dblclick:"_qs});
}

} // namespace
