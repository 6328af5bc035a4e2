/*
 * Drives a collapsible, styled panel through its animation, setters, style presets, repaints,
 * child docking and mouse handling. The fixture puts a paint-counting subclass of 250 by 200 into
 * a shown window, and the expected sizes go back to that geometry. The animation advances when a
 * test calls Tick or Ticks, so its state is checked before and after the last tick. Painting and
 * docking are read from a rendered image or after Settle has run the event queue.
 */
#include "TovrinUtils/Components/kvtControls/kvtPanel.h"

#include "kvtControlsTestSupport.h"

#include "Platform/Widgets/Widgets.DockLayout.h"

#include <memory>

namespace {

using namespace ControlsTest;
using namespace kvtPanel;

// Counts the paints that reach the panel.
class TCountingPanel : public TkvtPanel {
public:
    using TkvtPanel::TkvtPanel;
    int Paints = 0;

protected:
    void paintEvent(QPaintEvent *AEvent) override
    {
        ++Paints;
        TkvtPanel::paintEvent(AEvent);
    }
};

class StyledPanel : public TControlsTest {
protected:
    // The panel has two ties: Window is its Qt parent, Owner its component owner. Settling after
    // show lets the first paints pass before a test starts counting.
    void SetUp() override
    {
        TControlsTest::SetUp();
        Window = std::make_unique<QWidget>();
        Window->resize(600, 400);
        Panel = new TCountingPanel(Window.get(), &Owner);
        Panel->setGeometry(10, 10, 250, 200);
        Window->show();
        Settle();
    }
    // Deleting the window deletes the panel as its Qt child while Owner is still alive; Panel must
    // not be used after this.
    void TearDown() override
    {
        Window.reset();
        TControlsTest::TearDown();
    }
    void Settle() { QCoreApplication::processEvents(); }

    Widgets::TComponent Owner;
    std::unique_ptr<QWidget> Window;
    TCountingPanel *Panel = nullptr;
};

// Each pass collapses the panel and opens it again, so the next one starts expanded. Once the
// animation has run out, the height or width equals the header's 25, or 32 when the header is
// hidden.
TEST_F(StyledPanel, Collapse_ToTheHeaderOr32AndBack)
{
    struct TCase {
        const char *Name;
        bool HeaderVisible;
        TkvtCollapseDirection Direction;
        int Expected;
    };
    const TCase cases[] = {
        {"header of 25, upwards", true, TkvtCollapseDirection::cdUp, 25},
        {"no header, upwards", false, TkvtCollapseDirection::cdUp, 32},
        {"header of 25, to the left", true, TkvtCollapseDirection::cdLeft, 25},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        Panel->setGeometry(10, 10, 250, 200);
        Panel->SetCollapsible(true);
        Panel->Header().SetVisible(c.HeaderVisible);
        Panel->Header().SetHeight(25);
        Panel->SetCollapseDirection(c.Direction);
        int collapses = 0, expands = 0;
        Panel->OnCollapse = [&](QObject *sender) {
            EXPECT_EQ(sender, Panel);
            ++collapses;
        };
        Panel->OnExpand = [&](QObject *) { ++expands; };
        // cdUp shrinks the height and cdLeft the width; the top left corner stays at (10, 10) in
        // both.
        const bool vertical = c.Direction == TkvtCollapseDirection::cdUp;

        Panel->SetCollapsed(true);
        EXPECT_FALSE(Panel->Collapsed()) << "changes only when the animation ends";
        Ticks(3);
        EXPECT_FALSE(Panel->Collapsed());
        Tick();
        EXPECT_TRUE(Panel->Collapsed()) << "200 ms takes 4 ticks";
        EXPECT_EQ(vertical ? Panel->height() : Panel->width(), c.Expected);
        EXPECT_EQ(Panel->pos(), QPoint(10, 10));
        EXPECT_EQ(collapses, 1);
        EXPECT_EQ(Timers.Active(), 0);

        Panel->ToggleCollapse();
        Ticks(4);
        EXPECT_FALSE(Panel->Collapsed());
        EXPECT_EQ(vertical ? Panel->height() : Panel->width(), vertical ? 200 : 250);
        EXPECT_EQ(expands, 1);
    }
}

// Until SetCollapsible is called the request is dropped, not kept for later. While an animation
// runs, Expand and Collapse are dropped as well instead of reversing it.
TEST_F(StyledPanel, Collapse_IgnoredWhenNotCollapsibleOrAnimating)
{
    Panel->SetCollapsed(true);
    Ticks(10);
    EXPECT_FALSE(Panel->Collapsed());
    EXPECT_EQ(Panel->height(), 200);

    Panel->SetCollapsible(true);
    Panel->Collapse();
    Tick();
    const int midway = Panel->height();
    Panel->Expand();
    Panel->Collapse();
    // Still the progress of the single tick, so the two calls restarted nothing. Three steps of
    // 0.32 make 0.96 and a fourth passes 1, which fits the collapse ending after three more ticks.
    EXPECT_FLOAT_EQ(Panel->AnimationProgress(), 0.32f);
    Ticks(3);
    EXPECT_TRUE(Panel->Collapsed());
    EXPECT_LT(Panel->height(), midway);
}

// Values out of range are stored as the nearest bound, so a caller may read back another number
// than it set. The angle instead loses whole turns: 450 - 360 = 90, and -450 + 360 = -90, not 270.
// The lower bound of the expanded size lies 10 above the collapsed 32.
TEST_F(StyledPanel, Setters_ClampToTheirRanges)
{
    struct TCase {
        const char *Name;
        std::function<void()> Set;
        std::function<double()> Get;
        double Expected;
    };
    const TCase cases[] = {
        {"border width 0.5", [&] { Panel->Border().SetWidth(0.5f); }, [&] { return Panel->Border().Width(); }, 1},
        {"border width 25", [&] { Panel->Border().SetWidth(25); }, [&] { return Panel->Border().Width(); }, 10},
        {"radius -3", [&] { Panel->Border().SetRadius(-3); }, [&] { return Panel->Border().Radius(); }, 0},
        {"radius 130", [&] { Panel->Border().SetRadius(130); }, [&] { return Panel->Border().Radius(); }, 100},
        {"header height 10", [&] { Panel->Header().SetHeight(10); }, [&] { return Panel->Header().Height(); }, 20},
        {"header height 150", [&] { Panel->Header().SetHeight(150); }, [&] { return Panel->Header().Height(); }, 100},
        {"duration 20", [&] { Panel->SetAnimationDuration(20); }, [&] { return Panel->AnimationDuration(); }, 50},
        {"duration 5000", [&] { Panel->SetAnimationDuration(5000); }, [&] { return Panel->AnimationDuration(); }, 1000},
        {"expanded size 10 (collapsed 32)", [&] { Panel->SetExpandedSize(10); }, [&] { return Panel->ExpandedSize(); }, 42},
        {"angle 450", [&] { Panel->Gradient().SetAngle(450); }, [&] { return Panel->Gradient().Angle(); }, 90},
        {"angle -450 keeps the sign", [&] { Panel->Gradient().SetAngle(-450); }, [&] { return Panel->Gradient().Angle(); }, -90},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        c.Set();
        EXPECT_DOUBLE_EQ(c.Get(), c.Expected);
    }
}

// SetStyle by itself leaves the border off and the radius at 8; the preset values need
// ApplyStylePreset. The red set first shows that a preset overwrites a colour chosen by hand.
TEST_F(StyledPanel, StylePreset_StyleAloneChangesOnlyTheGlass)
{
    Panel->Border().SetColor(Widgets::clRed);
    Panel->SetStyle(TkvtPanelStyle::psGlass);
    EXPECT_FALSE(Panel->Border().Enabled());
    EXPECT_EQ(Panel->Border().Radius(), 8);

    struct TCase {
        TkvtPanelStyle Style;
        bool Border;
        Widgets::TColor Color;
        int Radius;
        bool Gradient;
    };
    const TCase cases[] = {
        {TkvtPanelStyle::psGlass, true, Widgets::clWhite, 12, false},
        {TkvtPanelStyle::psFlat, true, Widgets::clWhite, 0, false},
        {TkvtPanelStyle::psGradient, false, Widgets::clWhite, 8, true},
        {TkvtPanelStyle::psCard, false, Widgets::clWhite, 8, false},
    };
    // The passes share one panel, so a preset must also undo the one before it: psGradient brings
    // the radius from 0 back to 8 and turns the border off, psCard turns the gradient off.
    for (const TCase &c : cases) {
        SCOPED_TRACE(int(c.Style));
        Panel->SetStyle(c.Style);
        Panel->ApplyStylePreset();
        EXPECT_EQ(Panel->Border().Enabled(), c.Border);
        EXPECT_EQ(Panel->Border().Color(), c.Color);
        EXPECT_EQ(Panel->Border().Radius(), c.Radius);
        EXPECT_EQ(Panel->Gradient().Enabled(), c.Gradient);
    }
}

// Updates nest: the inner EndUpdate releases nothing, the outer one lets all pending changes out
// as a single paint.
TEST_F(StyledPanel, Update_ADozenChangesRepaintOnce)
{
    const auto changeTwelve = [&] {
        for (int i = 0; i < 12; ++i) {
            Panel->SetColor(Widgets::RGB(i, 100, 100));
            // Qt merges repaint requests waiting in the queue, so without settling inside the loop
            // twelve changes could end in one paint even outside an update.
            Settle();
        }
    };
    Panel->Paints = 0;
    changeTwelve();
    EXPECT_EQ(Panel->Paints, 12) << "each change repaints outside an update";

    Panel->Paints = 0;
    Panel->BeginUpdate();
    Panel->BeginUpdate();
    changeTwelve();
    Panel->EndUpdate();
    Settle();
    EXPECT_EQ(Panel->Paints, 0);
    Panel->EndUpdate();
    Settle();
    EXPECT_EQ(Panel->Paints, 1);
}

TEST_F(StyledPanel, ClientArea_ChildrenDockInsideTheCornersAndBelowTheHeader)
{
    auto *child = new QWidget(Panel);
    Widgets::SetAlign(child, Widgets::TAlign::alClient);
    Panel->Border().SetRadius(12);
    Panel->Header().SetVisible(true);
    Panel->Header().SetHeight(30);
    Settle();
    // Inset by 12 div 4 = 3 on every side, the top below the header.
    EXPECT_EQ(Panel->ClientArea(), QRect(3, 33, 244, 164));
    // 250 - 2 x 3 = 244 wide, 200 - 30 - 2 x 3 = 164 high; a child aligned alClient fills exactly
    // this area.
    EXPECT_EQ(child->geometry(), QRect(3, 33, 244, 164));
}

TEST_F(StyledPanel, Paint_GradientRunsAlongItsAngle)
{
    Panel->Border().SetRadius(0);
    Panel->Gradient().SetEnabled(true);
    Panel->Gradient().SetColorStart(Widgets::RGBColor(0x000000));
    Panel->Gradient().SetColorEnd(Widgets::RGBColor(0xFFFFFF));

    Panel->Gradient().SetAngle(0);
    QImage image = Render(*Panel);
    EXPECT_LT(qGray(image.pixel(20, 100)), qGray(image.pixel(200, 100))) << "0 runs left to right";
    // Two points across the gradient must agree within 3 grey levels, which rules out a slanted
    // axis but leaves room for rounding.
    EXPECT_NEAR(qGray(image.pixel(100, 20)), qGray(image.pixel(100, 180)), 3);

    Panel->Gradient().SetAngle(90);
    image = Render(*Panel);
    EXPECT_LT(qGray(image.pixel(100, 20)), qGray(image.pixel(100, 180))) << "90 runs top to bottom";
    EXPECT_NEAR(qGray(image.pixel(20, 100)), qGray(image.pixel(200, 100)), 3);
}

TEST_F(StyledPanel, CollapseButton_ClickInsideTogglesHoverMarks)
{
    Panel->SetCollapsible(true);
    Panel->Header().SetVisible(true);
    Panel->Header().SetHeight(32);
    const QRect button = Panel->CollapseButtonRect();
    // Side 32 - 8, 4 from the right edge, centred in the strip.
    EXPECT_EQ(button, QRect(250 - 4 - 24, 4, 24, 24));

    Move(Panel, button.center());
    EXPECT_TRUE(Panel->IsButtonHovered());
    Press(Panel, button.center());
    EXPECT_TRUE(Panel->IsButtonPressed());
    // This point is on the panel but left of the button, which starts at x = 222. The release
    // still clears the pressed mark; toggling needs it inside the button.
    Release(Panel, QPoint(5, 5));
    EXPECT_FALSE(Panel->IsButtonPressed());
    EXPECT_FALSE(Panel->IsAnimating()) << "a release outside the button does nothing";

    Click(Panel, button.center());
    EXPECT_TRUE(Panel->IsAnimating());
    Ticks(4);
    EXPECT_TRUE(Panel->Collapsed());

    Leave(Panel);
    EXPECT_FALSE(Panel->IsButtonHovered());
    Panel->Header().SetVisible(false);
    EXPECT_TRUE(Panel->CollapseButtonRect().isEmpty()) << "the button belongs to the header";
}

} // namespace
