/*
 * Sends mouse events into an HTML panel and checks which element, button, position and handlers a
 * click ends up with. The fixture loads a page of group buttons and installs a panel handler that
 * copies the event's fields into one record, so a test clicks first and reads the record
 * afterwards. Tests that install their own panel handler replace that one, and the record then
 * stays untouched. Handlers bound to a selector run before the panel's handler and can stop the
 * click on its way there. Tool tips, named functions and check boxes are tested with the same
 * order of page first, event second.
 */
#include "HtmlPanelFixture.h"

#include <QHelpEvent>
#include <QToolTip>
#include <QVariant>

namespace {

using Html::THtmlClickEvent;
using Html::THtmlElement;

// A note is 20 pixels wide at the left of a 60 pixel button, so the centre of a button lies
// outside its note. Tests can therefore hit the button itself or the nested note by choosing the
// point.
const char *const ButtonsCss =
    "body { margin: 0 } .group_btn { display: inline-block; width: 60px; height: 30px } "
    ".group_btn.checked { background: #85ba38 } .note { display: inline-block; width: 20px; height: 10px }";

// The notes have no id, so a click on one has to climb to its button to find an id. The plain
// block has no id at either level. The first button starts unchecked, the second checked and the
// third disabled, which the group selection test builds on.
const char *const ButtonsHtml = R"(
<div id=quant_1 class=group_btn type=group_quantity><span class=note></span></div>
<div id=quant_10 class="group_btn checked" type=group_quantity><span class=note></span></div>
<div id=quant_50 class="group_btn disabled" type=group_quantity></div>
<div class=plain style="height: 20px"><b class=note>x</b></div>)";

// What the panel's own handler saw.
struct Seen {
    int Clicks = 0;
    QString Target;
    QString Element;
    Qt::MouseButton Button = Qt::NoButton;
    Qt::KeyboardModifiers Modifiers;
    QPoint Global;
};

// GoogleTest makes a new fixture object for each test, so the record starts at zero clicks without
// a reset.
class HtmlClicks : public HtmlPanelTest {
protected:
    void SetUp() override
    {
        HtmlPanelTest::SetUp();
        Load(ButtonsCss, ButtonsHtml);
        // Target is recorded as tag and id joined by "#", so an element without an id still shows
        // its tag, as in "span#". Element is recorded by id alone.
        Panel->OnElementClick = [this](const THtmlClickEvent &e) {
            ++Last.Clicks;
            Last.Target = e.Target.TagName() + "#" + e.Target.Id();
            Last.Element = e.Element.Id();
            Last.Button = e.Button;
            Last.Modifiers = e.Modifiers;
            Last.Global = e.GlobalPosition;
        };
    }

    // Measured at the moment of the call, so the page has to be loaded before and the point goes
    // stale when the page changes.
    QPoint NoteOfFirst() const { return Panel->ViewRect(Panel->SelectOne("#quant_1 .note")).center(); }

    Seen Last;
};

TEST_F(HtmlClicks, NestedElementReachesThePanelWithItsNearestAncestorWithAnId)
{
    // The hit element is the span without an id, while the reported element is the button around
    // it.
    Click(NoteOfFirst(), Qt::LeftButton, Qt::ControlModifier);
    EXPECT_EQ(Last.Clicks, 1);
    EXPECT_EQ(Last.Target, "span#");
    EXPECT_EQ(Last.Element, "quant_1");
    EXPECT_EQ(Last.Button, Qt::LeftButton);
    EXPECT_EQ(Last.Modifiers, Qt::ControlModifier);
}

TEST_F(HtmlClicks, RightClickCarriesItsButtonAndScreenPosition)
{
    // 20 pixels right of the centre is still inside the 60 pixel button. The off-centre point
    // shows that the reported position is the pointer's and not the element's centre.
    const QPoint at = Centre("quant_10") + QPoint(20, 0);
    Click(at, Qt::RightButton);
    EXPECT_EQ(Last.Clicks, 1);
    EXPECT_EQ(Last.Element, "quant_10");
    EXPECT_EQ(Last.Button, Qt::RightButton);
    EXPECT_EQ(Last.Global, Panel->viewport()->mapToGlobal(at));
}

// The page put in anew between the press and the release (a save coming back under the
// pointer): the click counts on the element of the same id at the press point, and on nothing
// when another element stands there now.
TEST_F(HtmlClicks, APageReplacedWhileTheButtonIsDownKeepsTheClickOnTheSameElement)
{
    struct TCase {
        const char *Name;
        QString NewHtml;
        int Clicks;
        const char *Element;
    };
    // The space after the id is part of the search text: without it "id=quant_10" would match as
    // well and become "id=quant_20".
    const QString moved = QString::fromLatin1(ButtonsHtml).replace(QStringLiteral("id=quant_1 "), QStringLiteral("id=quant_2 "));
    const TCase cases[] = {{"the same page", QString::fromLatin1(ButtonsHtml), 1, "quant_1"},
                           {"another button at the point", moved, 0, ""}};
    for (const TCase &test : cases) {
        SCOPED_TRACE(test.Name);
        Load(ButtonsCss, ButtonsHtml);
        // The fixture object lives across the whole loop, so the click of the previous case has to
        // be wiped here.
        Last = {};
        // Taken before the page is replaced and used for both events, so the pointer stays still
        // while the page under it changes.
        const QPoint at = NoteOfFirst();
        Send(QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
        Panel->SetHtml(test.NewHtml);
        // In Qt a release names the released button but no longer lists it among the held ones,
        // hence the last argument.
        Send(QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
        EXPECT_EQ(Last.Clicks, test.Clicks);
        EXPECT_EQ(Last.Element.toStdString(), test.Element);
    }
}

TEST_F(HtmlClicks, SecondClickOfADoubleClickSaysSo)
{
    std::vector<bool> doubles;
    // Replaces the fixture's handler and captures a local by reference, so clicks may be sent only
    // while this test body runs.
    Panel->OnElementClick = [&](const THtmlClickEvent &e) { doubles.push_back(e.DoubleClick); };
    const QPoint at = Centre("quant_10");
    Click(at);
    // Qt delivers a double click as press, release, double click, release. The second release
    // completes the click marked as double, and the separate click after it must be unmarked
    // again, giving false, true, false.
    Send(QEvent::MouseButtonDblClick, at, Qt::LeftButton, Qt::LeftButton);
    Send(QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
    Click(at);
    EXPECT_EQ(doubles, (std::vector<bool>{false, true, false}));
}

TEST_F(HtmlClicks, ElementTitleIsTheToolTip)
{
    // The pointer is over the span, which has no title, so the text has to come from the div
    // around it.
    Panel->SetHtml("<div id=a title='Количество нестандартное' style='height: 20px'><span id=s>x</span></div>");
    const QPoint at = Centre("s");
    QHelpEvent help(QEvent::ToolTip, at, Panel->viewport()->mapToGlobal(at));
    // sendEvent returns after the event has been handled, so the tool tip text can be read at
    // once.
    QApplication::sendEvent(Panel->viewport(), &help);
    EXPECT_EQ(QToolTip::text(), QString::fromUtf8("Количество нестандартное"));
    // The tool tip belongs to the whole application, so it is hidden here to keep it out of later
    // tests.
    QToolTip::hideText();
}

TEST_F(HtmlClicks, ElementWithoutAnIdReportsAnEmptyElement)
{
    Click(Panel->ViewRect(Panel->SelectOne(".plain b")).center());
    EXPECT_EQ(Last.Clicks, 1);
    EXPECT_EQ(Last.Target, "b#");
    // Neither the b element nor its .plain parent has an id, so the search for one ends with an
    // element whose id reads as empty.
    EXPECT_EQ(Last.Element, "");
}

TEST_F(HtmlClicks, PressAndReleaseOnDifferentElementsClickTheirCommonAncestor)
{
    Panel->SetHtml("<div id=row><span id=a class=note>a</span> <span id=b class=note>b</span></div>");
    // The press alone settles nothing: the target is worked out from both ends, here the two
    // sibling spans, whose nearest shared ancestor is the row.
    Send(QEvent::MouseButtonPress, Centre("a"), Qt::LeftButton, Qt::LeftButton);
    Send(QEvent::MouseButtonRelease, Centre("b"), Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(Last.Clicks, 1);
    EXPECT_EQ(Last.Target, "div#row");
}

TEST_F(HtmlClicks, ElementHandlersRunInnermostFirstBeforeThePanel)
{
    QStringList order;
    Panel->BindClick(".note", [&](THtmlClickEvent &e) { order << e.Current.TagName() + ":" + e.Current.Id(); });
    Panel->BindClick(".group_btn", [&](THtmlClickEvent &e) {
        order << e.Current.TagName() + ":" + e.Current.Id();
        // The panel's handler has not counted the click yet while an element handler is running.
        // The check after the click shows that it does run later.
        EXPECT_EQ(Last.Clicks, 0);
    });
    Click(NoteOfFirst());
    EXPECT_EQ(order, (QStringList{"span:", "div:quant_1"}));
    EXPECT_EQ(Last.Clicks, 1);
}

TEST_F(HtmlClicks, StoppingPropagationKeepsTheClickFromOuterHandlersAndThePanel)
{
    int outer = 0;
    // The number BindClick returns is the handle for UnbindClick. Removing this one handler lets
    // the same click reach the outer handler and the panel, so nothing else was holding it back.
    const int inner = Panel->BindClick(".note", [](THtmlClickEvent &e) { e.StopPropagation(); });
    Panel->BindClick(".group_btn", [&](THtmlClickEvent &) { ++outer; });
    Click(NoteOfFirst());
    EXPECT_EQ(outer, 0);
    EXPECT_EQ(Last.Clicks, 0);

    Panel->UnbindClick(inner);
    Click(NoteOfFirst());
    EXPECT_EQ(outer, 1);
    EXPECT_EQ(Last.Clicks, 1);
}

// The choice buttons of a template page select themselves through a named function before
// the frame hears of the click, and a right click stops at the button.
TEST_F(HtmlClicks, NamedFunctionsSelectAGroupMemberFromAnElementHandler)
{
    // Works like a radio group: the type attribute names the group, members of that group lose
    // "checked", then the caller gains it. A disabled element returns false before any class is
    // touched, so the old choice survives.
    Panel->RegisterFunction("setselected", [](const Html::THtmlCall &call) {
        const THtmlElement self = call.Self;
        if (self.HasClass("disabled"))
            return QVariant(false);
        const QString group = self.Attribute("type");
        for (THtmlElement other : call.Panel.SelectAll(".checked"))
            if (other.Attribute("type") == group)
                other.RemoveClass("checked");
        // self is const, so a temporary copy takes the class. The copy stands for the same
        // element, which is why the test finds the class on the page afterwards.
        THtmlElement(self).AddClass("checked");
        return QVariant(true);
    });
    // The bound element is handed over as the function's Self. That is e.Current, the button, even
    // when the click landed on the note inside it.
    Panel->BindClick(".group_btn", [](THtmlClickEvent &e) {
        if (e.Button == Qt::LeftButton)
            e.Panel.RunFunction("setselected", {}, e.Current);
        else
            e.StopPropagation();
    });

    Click(Centre("quant_1"));
    EXPECT_TRUE(Id("quant_1").HasClass("checked"));
    EXPECT_FALSE(Id("quant_10").HasClass("checked"));
    // Reads a pixel just inside the button's corner, which shows that a class changed by a handler
    // is also restyled and drawn without a new load.
    EXPECT_TRUE(NearColour(PixelAt(Panel->ViewRect(Id("quant_1")).topLeft() + QPoint(2, 2)), QColor(0x85, 0xba, 0x38)));
    EXPECT_EQ(Last.Clicks, 1);

    Click(Centre("quant_50"));
    EXPECT_FALSE(Id("quant_50").HasClass("checked"));
    EXPECT_TRUE(Id("quant_1").HasClass("checked"));

    Click(Centre("quant_10"), Qt::RightButton);
    EXPECT_FALSE(Id("quant_10").HasClass("checked"));
    // The left clicks on quant_1 and the disabled quant_50 both reached the panel. The right click
    // was stopped at the button, so the count stays at two.
    EXPECT_EQ(Last.Clicks, 2);
}

TEST_F(HtmlClicks, RunFunctionPassesArgumentsAndAnswersNothingForUnknownNames)
{
    Panel->RegisterFunction("set_group_value", [](const Html::THtmlCall &call) {
        return QVariant(call.Args.value(0).toString() + "/" + call.Args.value(1).toString());
    });
    EXPECT_TRUE(Panel->HasFunction("set_group_value"));
    // The empty second argument leaves "urgency_2/". The result is wrapped in an optional, so a
    // function's answer can be told from an unknown name, which yields nullopt.
    EXPECT_EQ(Panel->RunFunction("set_group_value", {"urgency_2", ""}), std::optional<QVariant>(QVariant("urgency_2/")));
    EXPECT_FALSE(Panel->HasFunction("getstate"));
    EXPECT_EQ(Panel->RunFunction("getstate", {"x"}), std::nullopt);
}

// The mark is coloured by the state of the box before it, so its colour shows whether a toggle
// restyles siblings too.
const char *const CheckBoxCss = "body { margin: 0 } input:checked ~ .mark { background: #00ff00 } "
                                ".mark { display: inline-block; width: 20px; height: 13px } label { display: block }";
const char *const CheckBoxHtml = R"(
<label id=l1>Auto <input type=checkbox id=auto_orient_fl checked><span class=mark id=m1></span></label>
<label id=l2>Own <input type=checkbox id=own_turnover_fl><span class=mark id=m2></span></label>
<input type=checkbox id=locked disabled>)";

TEST_F(HtmlClicks, CheckBoxToggleIsDrawnAndSeenByTheHandler)
{
    Load(CheckBoxCss, CheckBoxHtml);
    QStringList seen;
    Panel->OnElementClick = [&](const THtmlClickEvent &e) {
        // Reading the attribute inside the handler pins the order: the box has toggled before the
        // handler runs, so checking gives "true" and unchecking gives an empty value.
        seen << e.Element.Id() + "=" + e.Element.Attribute("checked");
    };
    const QColor unchecked = ColourOf("own_turnover_fl");
    EXPECT_TRUE(NearColour(unchecked, Qt::white));
    EXPECT_FALSE(NearColour(ColourOf("auto_orient_fl"), Qt::white));
    EXPECT_TRUE(NearColour(ColourOf("m1"), QColor(0, 255, 0)));

    Click(Centre("own_turnover_fl"));
    Click(Centre("auto_orient_fl"));
    EXPECT_TRUE(Id("own_turnover_fl").IsChecked());
    EXPECT_FALSE(Id("auto_orient_fl").IsChecked());
    EXPECT_EQ(seen, (QStringList{"own_turnover_fl=true", "auto_orient_fl="}));
    EXPECT_FALSE(NearColour(ColourOf("own_turnover_fl"), Qt::white));
    EXPECT_TRUE(NearColour(ColourOf("auto_orient_fl"), Qt::white));
    EXPECT_TRUE(NearColour(ColourOf("m2"), QColor(0, 255, 0)));
    EXPECT_TRUE(NearColour(ColourOf("m1"), Qt::white));
}

TEST_F(HtmlClicks, LabelClickTogglesItsBoxAndDisabledBoxesStay)
{
    Load(CheckBoxCss, CheckBoxHtml);
    // Three pixels from the label's left edge the pointer is over its text and not the box. The
    // click is still reported with the id of the box.
    Click(Panel->ViewRect(Id("l2")).topLeft() + QPoint(3, 5));
    EXPECT_TRUE(Id("own_turnover_fl").IsChecked());
    EXPECT_EQ(Last.Element, "own_turnover_fl");

    Click(Centre("locked"));
    EXPECT_FALSE(Id("locked").IsChecked());
    // A disabled box keeps its state but its click is still reported to the panel.
    EXPECT_EQ(Last.Element, "locked");

    // The disabled state holds back clicks, not code: SetChecked still changes the box.
    Id("locked").SetChecked(true);
    EXPECT_EQ(Id("locked").Attribute("checked"), "true");
}

} // namespace
