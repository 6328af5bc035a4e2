/*
 * Checks how aligned children share out a container's area and when they are laid out again. Each
 * test adds children through the fixture, lets the posted layout requests run with Settle, and
 * compares exact geometries. The numbers all start from the 400 by 300 container set up before
 * each test. Suspending alignment is counted, so only the resume that balances the first
 * suspension places the children again.
 */
#include "Platform/Widgets/Widgets.DockLayout.h"

#include <QApplication>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using namespace Widgets;

class DockLayout : public ::testing::Test {
protected:
    void SetUp() override
    {
        Container.resize(400, 300);
        Container.show();
    }

    // A child of the given size, aligned.
    QWidget *Add(TAlign AAlign, int AWidth, int AHeight)
    {
        // The container owns the widget as its Qt parent, so tests needn't delete it.
        auto *widget = new QWidget(&Container);
        widget->resize(AWidth, AHeight);
        SetAlign(widget, AAlign);
        return widget;
    }

    void Settle()
    {
        // Layout requests are posted, not run at once, so they are delivered first and the events
        // they cause are handled after them. Without this the geometries would still be the old
        // ones.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
    }

    QWidget Container;
};

TEST_F(DockLayout, Placement_TopBottomLeftRightThenClientInCreationOrder)
{
    // The tops take 30 + 10 = 40 from above and the bottom 20 from below, leaving a band 300 - 40
    // - 20 = 240 high. Left takes 50 and right 40 of its width, so the client gets 400 - 50 - 40 =
    // 310, although it was created first.
    struct TCase {
        const char *Name;
        TAlign Align;
        QSize Size;
        QRect Expected;
    };
    // Created in this order; placed by alignment, then creation order within one alignment.
    const TCase cases[] = {
        {"client takes the rest", TAlign::alClient, {10, 10}, QRect(50, 40, 310, 240)},
        {"first top at the top", TAlign::alTop, {10, 30}, QRect(0, 0, 400, 30)},
        {"left below the tops, above the bottom", TAlign::alLeft, {50, 10}, QRect(0, 40, 50, 240)},
        {"second top under the first", TAlign::alTop, {10, 10}, QRect(0, 30, 400, 10)},
        {"bottom at the bottom", TAlign::alBottom, {10, 20}, QRect(0, 280, 400, 20)},
        {"right beside the client", TAlign::alRight, {40, 10}, QRect(360, 40, 40, 240)},
        {"none keeps its place", TAlign::alNone, {25, 25}, QRect(5, 5, 25, 25)},
    };
    std::vector<QWidget *> widgets;
    for (const TCase &c : cases) {
        QWidget *widget = Add(c.Align, c.Size.width(), c.Size.height());
        if (c.Align == TAlign::alNone)
            widget->move(5, 5);
        widgets.push_back(widget);
    }
    Settle();
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(widgets[i]->geometry(), cases[i].Expected) << cases[i].Name;
        EXPECT_EQ(AlignOf(widgets[i]), cases[i].Align) << cases[i].Name;
    }
}

TEST_F(DockLayout, HiddenWidgetsTakeNoSpaceAndResizingOneLaysOutAgain)
{
    QWidget *top = Add(TAlign::alTop, 10, 30);
    QWidget *client = Add(TAlign::alClient, 10, 10);
    Settle();
    EXPECT_EQ(client->geometry(), QRect(0, 30, 400, 270));

    top->hide();
    Settle();
    EXPECT_EQ(client->geometry(), QRect(0, 0, 400, 300));

    top->show();
    // Only the height counts for a top widget, as its width is stretched to the container. The
    // client is left with 300 - 50 = 250.
    top->resize(top->width(), 50);
    Settle();
    EXPECT_EQ(top->geometry(), QRect(0, 0, 400, 50));
    EXPECT_EQ(client->geometry(), QRect(0, 50, 400, 250));

    Container.resize(200, 100);
    Settle();
    EXPECT_EQ(client->geometry(), QRect(0, 50, 200, 50));
}

TEST_F(DockLayout, DisabledAlignPlacesNothingUntilTheLastResume)
{
    QWidget *top = Add(TAlign::alTop, 10, 30);
    QWidget *client = Add(TAlign::alClient, 10, 10);
    Settle();
    TDockLayout *layout = DockLayoutOf(&Container);
    ASSERT_NE(layout, nullptr);

    layout->DisableAlign();
    layout->DisableAlign();
    top->resize(top->width(), 60);
    Settle();
    // The client still starts at 30 although the top widget now asks for 60.
    EXPECT_EQ(client->geometry(), QRect(0, 30, 400, 270));
    layout->EnableAlign();
    // One of the two suspensions remains, so nothing moves yet.
    EXPECT_EQ(client->geometry(), QRect(0, 30, 400, 270));
    layout->EnableAlign();
    EXPECT_FALSE(layout->IsAlignDisabled());
    // No Settle comes before this check: the last EnableAlign places the children itself, before
    // it returns.
    EXPECT_EQ(client->geometry(), QRect(0, 60, 400, 240));
}

TEST_F(DockLayout, AlignedWidgets_ListsOneAlignmentInCreationOrder)
{
    QWidget *first = Add(TAlign::alTop, 10, 10);
    Add(TAlign::alLeft, 10, 10);
    QWidget *hidden = Add(TAlign::alTop, 10, 10);
    QWidget *third = Add(TAlign::alTop, 10, 10);
    hidden->hide();
    TDockLayout *layout = DockLayoutOf(&Container);
    EXPECT_EQ(layout->AlignedWidgets(TAlign::alTop), (std::vector<QWidget *>{first, third}));
    // Passing false also lists hidden widgets, in their place by creation order.
    EXPECT_EQ(layout->AlignedWidgets(TAlign::alTop, false), (std::vector<QWidget *>{first, hidden, third}));

    SetAlign(hidden, TAlign::alBottom);
    EXPECT_EQ(layout->Align(hidden), TAlign::alBottom);
    // A deleted widget must leave the layout's list, or a dangling pointer would be returned here.
    delete first;
    EXPECT_EQ(layout->AlignedWidgets(TAlign::alTop), (std::vector<QWidget *>{third}));
}

TEST_F(DockLayout, ContentsMarginsArePadding)
{
    QWidget *client = Add(TAlign::alClient, 10, 10);
    DockLayoutOf(&Container)->setContentsMargins(4, 5, 6, 7);
    Settle();
    // The width is 400 - 4 - 6 = 390 and the height 300 - 5 - 7 = 288.
    EXPECT_EQ(client->geometry(), QRect(4, 5, 390, 288));
}

} // namespace
