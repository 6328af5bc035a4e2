/*
 * Checks how an HTML panel keeps native Qt widgets in step with the control elements of its
 * document. The fixture registers a factory for one kind of control, records each creation the
 * panel reports, and loads a page with one such control in a padded frame. The tests then change
 * styles, scroll, replace markup or remove elements, and compare widget geometry with the
 * rectangle the panel gives for the element. Widget lifetime is watched through QPointer, with
 * deferred deletions delivered by hand because no event loop runs here.
 */
#include "HtmlPanelFixture.h"

#include <QCoreApplication>
#include <QLineEdit>
#include <QPointer>
#include <QRegularExpression>

namespace {

using Html::THtmlElement;

// Reads the width from the control's description the way the panels write it.
QWidget *MakeEdit(const THtmlElement &element, QWidget *parent)
{
    // The viewport is passed in as parent, so the edit scrolls and clips with the page and Qt owns
    // it.
    auto *edit = new QLineEdit(parent);
    edit->setObjectName(element.Id());
    const QRegularExpressionMatch width = QRegularExpression("Width = (\\d+)").match(element.Text());
    // The size set here becomes the size of the element in the layout. "Width = 74" gives 74 x 28;
    // without a width line the edit is 50 wide. The height line in the text is not read.
    edit->resize(width.hasMatch() ? width.captured(1).toInt() : 50, 28);
    return edit;
}

QString Control(const QString &name, int width)
{
    return QString("<control type=\"TkvtEdit\" id=\"%1\" class=\"vcl_controls_100\">object %1: TkvtEdit\r\n"
                   "Width = %2\r\nHeight = 28\r\nend</control>")
        .arg(name)
        .arg(width);
}

class HtmlWidgets : public HtmlPanelTest {
protected:
    void SetUp() override
    {
        // The base call creates Panel, so it must come first. The factory and the callback must
        // both be set before Load, or the control in the first page would be neither built nor
        // recorded.
        HtmlPanelTest::SetUp();
        Panel->RegisterWidgetKind("control[type=TkvtEdit]", MakeEdit);
        Panel->AfterControlCreated = [this](const THtmlElement &element, QWidget *widget) {
            Created << element.Id() + "=" + widget->objectName();
        };
        // Thirty rows of 20 pixels make 600, more than the 300 pixel panel, so the page has room
        // to scroll.
        QString rows;
        for (int i = 0; i < 30; ++i)
            rows += QString("<div style='height: 20px'>%1</div>").arg(i);
        Load("body { margin: 0 } .group_edt { padding: 4px; border: 1px solid #888888 }",
             "<div id=top style='height: 30px'></div>"
             "<div id=lay_width class=group_edt><div id=lay_width_fake class=input_dataaware>"
                 + Control("edtLayWidth", 74) + "</div></div>" + rows);
    }

    // Looked up anew on each call, so it follows the current document and gives null once the
    // element has gone.
    QWidget *Edit() const { return Panel->WidgetOf(Id("edtLayWidth")); }

    QStringList Created;
};

TEST_F(HtmlWidgets, ControlsAreCreatedReportedAndSizeTheirElement)
{
    EXPECT_EQ(Created, QStringList{"edtLayWidth=edtLayWidth"});
    ASSERT_NE(Edit(), nullptr);
    EXPECT_EQ(Edit()->parentWidget(), Panel->viewport());
    EXPECT_TRUE(Edit()->isVisible());
    EXPECT_EQ(Panel->ViewRect(Id("edtLayWidth")).size(), QSize(74, 28));
    EXPECT_EQ(Edit()->geometry(), Panel->ViewRect(Id("edtLayWidth")));
    // The frame around the control wraps it: padding and border on each side.
    EXPECT_EQ(Panel->ViewRect(Id("lay_width")).height(), 28 + 2 * 5);
}

TEST_F(HtmlWidgets, WidgetFollowsItsElementThroughRelayoutAndScrolling)
{
    const QPoint before = Edit()->pos();
    Id("top").MergeStyle("height: 70px");
    Panel->Refresh();
    // The spacer above grew from 30 to 70 pixels, so the widget moves down by 40.
    EXPECT_EQ(Edit()->pos(), before + QPoint(0, 40));
    EXPECT_EQ(Edit()->geometry(), Panel->ViewRect(Id("edtLayWidth")));

    Panel->SetScrollPosition(QPoint(0, 25));
    // Viewport coordinates: 40 down from the relayout less 25 scrolled gives 15. No Refresh is
    // called, so scrolling alone must move the widget.
    EXPECT_EQ(Edit()->pos(), before + QPoint(0, 15));

    // The frame is hidden, not the control itself, so the widget has to follow the visibility of
    // its ancestors.
    Id("lay_width").SetVisible(false);
    Panel->Refresh();
    EXPECT_FALSE(Edit()->isVisible());
    Id("lay_width").SetVisible(true);
    Panel->Refresh();
    EXPECT_TRUE(Edit()->isVisible());
}

TEST_F(HtmlWidgets, WidgetDiesWithItsElementAndNewControlsGetTheirOwn)
{
    QPointer<QWidget> old = Edit();
    Id("lay_width_fake").SetInnerHtml(Control("edtLayHeight", 60));
    Panel->Refresh();
    // A widget released with deleteLater lives until this event is delivered; without the flush
    // the QPointer would still be set.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(old.isNull());
    EXPECT_EQ(Created, (QStringList{"edtLayWidth=edtLayWidth", "edtLayHeight=edtLayHeight"}));
    ASSERT_NE(Panel->WidgetOf(Id("edtLayHeight")), nullptr);
    EXPECT_EQ(Panel->WidgetOf(Id("edtLayHeight"))->width(), 60);

    QPointer<QWidget> second = Panel->WidgetOf(Id("edtLayHeight"));
    Panel->SetHtml("<p>no controls</p>");
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(second.isNull());
}

TEST_F(HtmlWidgets, RemovingAnElementDestroysTheWidgetsInsideAtOnce)
{
    Panel->Body().AppendHtml("<div id=keep>" + Control("edtListing", 40) + "</div>");
    Panel->Refresh();
    QPointer<QWidget> removed = Edit();
    QPointer<QWidget> kept = Panel->WidgetOf(Id("edtListing"));
    ASSERT_TRUE(kept);
    Panel->RemoveElement(Id("lay_width"));
    // Read before the flush below, while the widget still exists: removal hides it at once and
    // deletes it later.
    EXPECT_FALSE(removed->isVisible()) << "gone before the next refresh";
    EXPECT_EQ(Panel->WidgetOf(Id("edtLayWidth")), nullptr);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(removed.isNull());
    Panel->Refresh();
    ASSERT_TRUE(kept);
    EXPECT_TRUE(kept->isVisible());
    EXPECT_EQ(kept->geometry(), Panel->ViewRect(Id("edtListing"))) << "the other control follows the relayout";
}

TEST_F(HtmlWidgets, MarkupAddedBesideALiveControlLeavesItAlone)
{
    QPointer<QWidget> live = Edit();
    Panel->Body().AppendHtml(Control("edtListing", 40));
    Id("lay_width").AppendHtml("<span>мм</span>");
    Panel->Refresh();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(Created, (QStringList{"edtLayWidth=edtLayWidth", "edtListing=edtListing"}))
        << "the live control is neither made again nor reported again";
    // Same pointer, so the edit survived; a rebuilt one would lose what the user had typed.
    EXPECT_EQ(Edit(), live.data());
    // One live edit and one new one. A stray duplicate under the viewport would raise the count
    // even if WidgetOf never returned it.
    EXPECT_EQ(Panel->viewport()->findChildren<QLineEdit *>().size(), 2);
}

} // namespace
