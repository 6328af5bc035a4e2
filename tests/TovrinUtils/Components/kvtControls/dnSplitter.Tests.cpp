/*
 * Sends mouse and key events to a TdnSplitter and checks the sizes it gives to the panel beside
 * it. The fixture builds the form, and Build, which creates the bar, must run before the mouse
 * helpers. A drag is PressAt, DragBy and ReleaseBy, with both deltas measured from the screen
 * point that PressAt stores. Settle follows steps that change the layout, because the layout works
 * from posted requests and the geometry would otherwise be read too early.
 */
#include "TovrinUtils/Components/kvtControls/dnSplitter.h"

#include "kvtControlsTestSupport.h"

#include <QAction>

#include <memory>

namespace {

using namespace ControlsTest;
using Widgets::TAlign;

// A form of 600 x 400 in a dock layout: a panel, the splitter after it, and a client area.
class Splitter : public TControlsTest {
protected:
    void SetUp() override
    {
        TControlsTest::SetUp();
        Form = std::make_unique<QWidget>();
        Form->resize(600, 400);
    }
    void TearDown() override
    {
        Form.reset();
        TControlsTest::TearDown();
    }

    QWidget *AddPanel(TAlign AAlign, int ASize)
    {
        auto *panel = new QWidget(Form.get());
        // Square, because the alignment decides which side counts: a panel of 100 becomes 100 x
        // 400 at alLeft and 600 x 100 at alBottom.
        panel->resize(ASize, ASize);
        Widgets::SetAlign(panel, AAlign);
        return panel;
    }
    // The panel, the bar aligned the same way, the client; shown and laid out.
    void Build(TAlign AAlign, int ASize)
    {
        Control = AddPanel(AAlign, ASize);
        Bar = new TdnSplitter(Form.get(), &Owner);
        Bar->SetAlign(AAlign);
        Client = AddPanel(TAlign::alClient, 10);
        Form->show();
        Settle();
    }
    void Settle()
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
    }

    // Open again at ASize, whatever the last case left.
    void Reopen(int ASize)
    {
        // Unsnapping brings back the size the bar remembers, so the wanted size has to be set
        // after it.
        Bar->SetIsSnapped(false);
        Bar->SetControlSize(ASize);
        Settle();
    }

    // Mouse events at screen positions, so the bar moving under the pointer changes nothing.
    void SendAt(QEvent::Type AType, const QPoint &AGlobal, Qt::MouseButton AButton, Qt::MouseButtons AButtons)
    {
        // The local point is worked out from the bar's present place, while the screen point is
        // passed on unchanged. After the bar has moved 10 px right, the same screen point has a
        // local x that is 10 smaller.
        SendMouse(Bar, AType, Bar->mapFromGlobal(AGlobal), AButton, AButtons, Qt::NoModifier, &AGlobal);
    }
    void PressAt(const QPoint &ALocal)
    {
        // Fixed until the next press, so a DragBy and a ReleaseBy of 10 px end at 10, not 20.
        FPress = Bar->mapToGlobal(ALocal);
        SendAt(QEvent::MouseMove, FPress, Qt::NoButton, Qt::NoButton);
        SendAt(QEvent::MouseButtonPress, FPress, Qt::LeftButton, Qt::LeftButton);
    }
    void DragBy(const QPoint &ADelta)
    {
        SendAt(QEvent::MouseMove, FPress + ADelta, Qt::NoButton, Qt::LeftButton);
        Settle();
    }
    void ReleaseBy(const QPoint &ADelta)
    {
        SendAt(QEvent::MouseButtonRelease, FPress + ADelta, Qt::LeftButton, Qt::NoButton);
        Settle();
    }
    void Drag(const QPoint &ALocal, const QPoint &ADelta)
    {
        PressAt(ALocal);
        DragBy(ADelta);
        ReleaseBy(ADelta);
    }
    Widgets::TComponent Owner;
    std::unique_ptr<QWidget> Form;
    QWidget *Control = nullptr;
    QWidget *Client = nullptr;
    TdnSplitter *Bar = nullptr;

private:
    QPoint FPress;
};

// The setters treat bad input differently: Align and Size keep the old value, while ButtonWidth in
// percentage mode is clamped to 0..100.
TEST_F(Splitter, Align_FindsTheNeighbourAndTakesItsSideAndThickness)
{
    Build(TAlign::alLeft, 100);
    EXPECT_EQ(Bar->AlignControl(), Control);
    EXPECT_EQ(Bar->geometry(), QRect(100, 0, 8, 400));
    EXPECT_EQ(Bar->cursor().shape(), Qt::SplitHCursor);

    Bar->SetAlign(TAlign::alClient);
    EXPECT_EQ(Bar->Align(), TAlign::alLeft) << "alClient is refused";
    Bar->SetSize(40);
    EXPECT_EQ(Bar->Size(), 8) << "outside 1..36";
    Bar->SetSize(6);
    Settle();
    EXPECT_EQ(Bar->width(), 6);

    Bar->SetButtonWidthType(TdnButtonWidthType::btwPercentage);
    Bar->SetButtonWidth(150);
    EXPECT_EQ(Bar->ButtonWidth(), 100);
    Bar->SetButtonWidth(50);
    // Half of the bar's length of 400 is 200, centred from (400 - 200) / 2 = 100; across, the
    // button takes the whole thickness of 6.
    EXPECT_EQ(Bar->ButtonRect(), QRect(0, 100, 6, 200));
    Bar->SetButtonWidth(-5);
    EXPECT_EQ(Bar->ButtonWidth(), 0);
    EXPECT_TRUE(Bar->ButtonRect().isEmpty());
}

TEST_F(Splitter, Align_TopBarGetsTheVerticalCursorAndFindsAZeroHighControl)
{
    Build(TAlign::alTop, 0);
    EXPECT_EQ(Bar->AlignControl(), Control);
    EXPECT_EQ(Bar->geometry(), QRect(0, 0, 600, 8));
    EXPECT_EQ(Bar->cursor().shape(), Qt::SplitVCursor);
    Bar->SetAllowDrag(false);
    EXPECT_EQ(Bar->cursor().shape(), Qt::ArrowCursor);
}

// The wanted size is the start size plus the mouse delta: 100 - 85 = 15 collapses the panel, while
// 100 - 84 = 16 is too large to collapse and too small to keep, so it becomes 30. At the far end
// 562, the bar's 8 and the client's 30 add up to 600.
TEST_F(Splitter, Drag_SnapsAtHalfTheMinimumSize)
{
    struct TCase {
        const char *Name;
        int Delta;
        int Expected;
        bool Snapped;
    };
    // MinSize 30: 15 is half of it and collapses, 16 is raised to 30.
    const TCase cases[] = {
        {"to 15 snaps", -85, 0, true},
        {"to 16 gives the minimum", -84, 30, false},
        {"to 60", -40, 60, false},
        {"past the maximum: 600 - 30 - 108 + 100, the client keeps 30", 900, 562, false},
    };
    Build(TAlign::alLeft, 100);
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        Reopen(100);
        ASSERT_EQ(Control->width(), 100);
        int moved = 0;
        Bar->OnMoved = [&](QObject *) { ++moved; };
        Drag(QPoint(3, 20), QPoint(c.Delta, 0));
        EXPECT_EQ(Control->width(), c.Expected);
        EXPECT_EQ(Bar->IsSnapped(), c.Snapped);
        EXPECT_EQ(Bar->x(), c.Expected);
        EXPECT_FALSE(Bar->Draging());
        EXPECT_GE(moved, 1);
        // The handler refers to the local counter, which ends with this pass, so it must go before
        // the next Reopen touches the bar.
        Bar->OnMoved = nullptr;
    }
    // A control dragged shut opens at its size from before the drag.
    Reopen(100);
    Drag(QPoint(3, 20), QPoint(-90, 0));
    ASSERT_TRUE(Bar->IsSnapped());
    Bar->SetIsSnapped(false);
    EXPECT_EQ(Control->width(), 100);
}

// While collapsed the panel is 0 wide but ControlSize still reports 250, the size that unsnapping
// gives back. OnSnap comes once for each change of state.
TEST_F(Splitter, Snapping_CollapsesAndRestores)
{
    Build(TAlign::alLeft, 250);
    int snaps = 0;
    Bar->OnSnap = [&](QObject *) { ++snaps; };
    Bar->SetIsSnapped(true);
    Settle();
    EXPECT_EQ(Control->width(), 0);
    EXPECT_EQ(Bar->x(), 0);
    EXPECT_EQ(Bar->ControlSize(), 250);
    Bar->SetIsSnapped(false);
    Settle();
    EXPECT_EQ(Control->width(), 250);
    EXPECT_EQ(Bar->x(), 250);
    EXPECT_EQ(snaps, 2);
    Bar->SetIsSnapped(false);
    EXPECT_EQ(snaps, 2) << "an unchanged value does nothing";
}

// Between BeginLoading and Loaded the setters record values without resizing the panel. Afterwards
// it starts at 0, and the first unsnap opens it at the stored 411, not at the 120 it was created
// with.
TEST_F(Splitter, Loading_StoredSnappedStartsCollapsedAndRestoresTheStoredSize)
{
    Widgets::TComponent form;
    form.BeginLoading();
    Control = AddPanel(TAlign::alLeft, 120);
    Bar = new TdnSplitter(Form.get(), &form);
    Bar->SetAlign(TAlign::alLeft);
    Bar->SetIsSnapped(true);
    Bar->SetControlSize(411);
    EXPECT_EQ(Control->width(), 120) << "loading only stores";
    Client = AddPanel(TAlign::alClient, 10);
    form.Loaded();
    Form->show();
    Settle();
    EXPECT_TRUE(Bar->IsSnapped());
    EXPECT_EQ(Control->width(), 0);
    Bar->SetIsSnapped(false);
    Settle();
    EXPECT_EQ(Control->width(), 411);
    EXPECT_EQ(Bar->x(), 411);
}

// For a bottom control the sign turns round: 10 px up makes the height 100 + 10 = 110 and the top
// 400 - 110 = 290, with the 8 px bar above it at 282.
TEST_F(Splitter, Drag_BottomControlGrowsUpwards)
{
    Build(TAlign::alBottom, 100);
    ASSERT_EQ(Control->geometry(), QRect(0, 300, 600, 100));
    PressAt(QPoint(20, 3));
    DragBy(QPoint(0, -10));
    EXPECT_EQ(Control->geometry(), QRect(0, 290, 600, 110)) << "live while dragging";
    EXPECT_EQ(Bar->y(), 282);
    ReleaseBy(QPoint(0, -10));
    EXPECT_EQ(Control->geometry(), QRect(0, 290, 600, 110));
}

// The distance travelled decides whether a press on the button was a click. Up to 2 px it toggles
// the snap and adds nothing to the size; from 3 px the whole distance counts, giving 103 or 97.
TEST_F(Splitter, Button_ClickWithinTwoPixelsTogglesThreeDrags)
{
    struct TCase {
        const char *Name;
        QPoint Delta;
        int Expected;
        bool Snapped;
    };
    const TCase cases[] = {
        {"still", QPoint(0, 0), 0, true},
        {"one pixel", QPoint(1, 1), 0, true},
        {"two to the right", QPoint(2, 0), 0, true},
        {"three drags", QPoint(3, 0), 103, false},
        {"three back drags", QPoint(-3, 0), 97, false},
    };
    Build(TAlign::alLeft, 100);
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        Reopen(100);
        Drag(Bar->ButtonRect().center(), c.Delta);
        EXPECT_EQ(Control->width(), c.Expected);
        EXPECT_EQ(Bar->IsSnapped(), c.Snapped);
    }
    // A second click restores.
    Reopen(100);
    Drag(Bar->ButtonRect().center(), QPoint());
    Drag(Bar->ButtonRect().center(), QPoint());
    EXPECT_EQ(Control->width(), 100);

    // Without dragging a press on the button snaps, elsewhere nothing happens.
    Bar->SetAllowDrag(false);
    Drag(QPoint(3, 20), QPoint(30, 0));
    EXPECT_EQ(Control->width(), 100);
    Drag(Bar->ButtonRect().center(), QPoint());
    EXPECT_TRUE(Bar->IsSnapped());
}

TEST_F(Splitter, Escape_RestoresTheSizeFromBeforeTheDrag)
{
    Build(TAlign::alLeft, 100);
    PressAt(QPoint(3, 20));
    DragBy(QPoint(-90, 0));
    ASSERT_TRUE(Bar->IsSnapped());
    // Sent to the form, not to the bar. The drag has already collapsed the panel, so the cancel
    // must undo the snapped state as well as the size.
    Key(Form.get(), Qt::Key_Escape);
    Settle();
    EXPECT_FALSE(Bar->Draging());
    EXPECT_FALSE(Bar->IsSnapped());
    EXPECT_EQ(Control->width(), 100);
    ReleaseBy(QPoint(-90, 0));
    EXPECT_EQ(Control->width(), 100) << "the release after a cancel changes nothing";
}

// With rsPattern the panel keeps 100 until the release, then gets 100 + 50 = 150. With rsUpdate,
// OnCanResize receives the proposed size by reference: 150 + 10 = 160 is within the limit and is
// replaced by 120, while 120 + 100 = 220 is over 180 and refused.
TEST_F(Splitter, LineStyles_ResizeOnReleaseAndCanResizeMayChangeTheStep)
{
    Build(TAlign::alLeft, 100);
    Bar->SetResizeStyle(TResizeStyle::rsPattern);
    PressAt(QPoint(3, 20));
    DragBy(QPoint(50, 0));
    EXPECT_EQ(Control->width(), 100) << "the line moves, the control waits";
    ReleaseBy(QPoint(50, 0));
    EXPECT_EQ(Control->width(), 150);

    Bar->SetResizeStyle(TResizeStyle::rsUpdate);
    Bar->OnCanResize = [](QObject *, int &size, bool &accept) {
        if (size > 180)
            accept = false;
        else
            size = 120;
    };
    Drag(QPoint(3, 20), QPoint(10, 0));
    EXPECT_EQ(Control->width(), 120);
    Drag(QPoint(3, 20), QPoint(100, 0));
    EXPECT_EQ(Control->width(), 120) << "a refused step changes nothing";
}

// The link works both ways, but differently: setChecked moves the bar without triggered, since in
// Qt it emits toggled alone, while a click on the bar's button unchecks the action and triggers it
// once.
TEST_F(Splitter, Action_CheckedIsTheInverseOfSnapped)
{
    Build(TAlign::alLeft, 100);
    QAction action;
    int triggered = 0;
    QObject::connect(&action, &QAction::triggered, [&] { ++triggered; });
    // Linking makes the action checkable; an unchecked action snaps the bar.
    Bar->SetAction(&action);
    EXPECT_TRUE(action.isCheckable());
    EXPECT_TRUE(Bar->IsSnapped());
    EXPECT_EQ(Control->width(), 0);

    action.setChecked(true);
    EXPECT_FALSE(Bar->IsSnapped());
    EXPECT_EQ(Control->width(), 100);
    EXPECT_EQ(triggered, 0) << "the action's own change raises no snap event";

    Settle();
    Drag(Bar->ButtonRect().center(), QPoint());
    EXPECT_TRUE(Bar->IsSnapped());
    EXPECT_FALSE(action.isChecked());
    EXPECT_EQ(triggered, 1);
    EXPECT_EQ(Control->width(), 0);

    Bar->SetAction(nullptr);
    EXPECT_FALSE(action.isCheckable()) << "unlinking restores the action";
}

} // namespace
