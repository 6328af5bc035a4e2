/*
 * Checks a panel that arranges its child widgets in columns, each column holding definitions that
 * point to the controls. Widths come from pixels, percent or the remaining space, heights from the
 * control, a fixed value or a share of what is left. The expected numbers use a padding and gap of
 * 10 across and of 4 down. Most geometry is read right after a change, with no event processing
 * between, so the layout has to run inside the setters and resizes. The later tests cover loading,
 * nesting and how often the layout runs.
 */
#include "TovrinUtils/Components/kvtControls/kvtSmartPanel.h"

#include "kvtControlsTestSupport.h"

#include <QScrollArea>
#include <QScrollBar>

#include <memory>

namespace {

using namespace ControlsTest;

class SmartPanel : public TControlsTest {
protected:
    void SetUp() override
    {
        TControlsTest::SetUp();
        Window = std::make_unique<QWidget>();
        Window->resize(800, 600);
        Panel = new TkvtSmartPanel(Window.get(), &Owner);
        // Hidden widgets get their resize events only when shown.
        Window->show();
    }
    void TearDown() override
    {
        Window.reset();
        TControlsTest::TearDown();
    }

    // A child of the panel of the given height, defined in the column.
    TkvtControlDef &Define(TkvtColumnDef &AColumn, int AHeight, TkvtHeightMode AMode = TkvtHeightMode::hmAuto,
                           const QString &AField = QString())
    {
        // The control is set last, so it enters the layout with its mode and field name already in
        // place. Callers keep using the returned reference after adding more definitions, so the
        // collection must not move its items.
        auto *control = new QWidget(Panel);
        control->resize(50, AHeight);
        TkvtControlDef &def = AColumn.Controls().Add();
        def.SetHeightMode(AMode);
        def.SetFieldName(AField);
        def.SetControl(control);
        return def;
    }
    void Settle() { QCoreApplication::processEvents(); }

    Widgets::TComponent Owner;
    std::unique_ptr<QWidget> Window;
    TkvtSmartPanel *Panel = nullptr;
};

// A pixel width wins over a percentage, and a column with neither is flexible. For 600 the
// available width is 560: 25% of it is 140, taken from the full 560 and not from what the pixels
// leave, and the flexible column gets 560 - 200 - 140 = 220. For 603 it is 563: 33% is 185.79,
// rounded to 186, and 563 - 2 x 186 = 191 remain. Pixels that use up everything still leave a
// flexible column 20.
TEST_F(SmartPanel, ColumnWidths_PixelsPercentAndFlexible)
{
    struct TCase {
        const char *Name;
        int ClientWidth;
        int Px[3];
        int Percent[3];
        int Expected[3];
    };
    // Available = width - 10 - 10 - 2 gaps of 10.
    const TCase cases[] = {
        {"px, percent and flex share 560", 600, {200, 0, 0}, {0, 25, 0}, {200, 140, 220}},
        {"px wins over percent", 600, {200, 0, 0}, {50, 25, 0}, {200, 140, 220}},
        {"flex columns split what is left", 600, {200, 0, 0}, {0, 0, 0}, {200, 180, 180}},
        {"flex columns get 20 on overflow", 600, {300, 300, 0}, {0, 0, 0}, {300, 300, 20}},
        {"percent rounds to nearest", 603, {0, 0, 0}, {33, 33, 0}, {186, 186, 191}},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        Panel->Columns().Clear();
        Panel->resize(c.ClientWidth, 300);
        std::vector<QWidget *> controls;
        for (int i = 0; i < 3; ++i) {
            TkvtColumnDef &column = Panel->Columns().Add();
            column.SetWidthPx(c.Px[i]);
            column.SetWidthPercent(c.Percent[i]);
            controls.push_back(Define(column, 24).Control());
        }
        // Columns follow each other from the left padding with a gap of 10, so in the first case
        // they start at 10, 220 and 370.
        int left = 10;
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(controls[size_t(i)]->geometry(), QRect(left, 4, c.Expected[i], 24)) << "column " << i;
            left += c.Expected[i] + 10;
        }
        // The controls are children of the panel and would pile up over the passes. Their
        // definitions stay behind until the next Clear and must cope with a freed control.
        for (QWidget *control : controls)
            delete control;
    }
}

TEST_F(SmartPanel, ColumnHeights_AutoFixedAndStretchedShareTheRest)
{
    // Client 308 high: 300 between the paddings of 4.
    Panel->resize(400, 308);
    TkvtColumnDef &column = Panel->Columns().Add();
    QWidget *autoControl = Define(column, 24).Control();
    // Fixed mode reads ControlHeight, which is still 0 here, and ignores the widget's own height
    // of 50.
    QWidget *fixedZero = Define(column, 50, TkvtHeightMode::hmFixed).Control();
    QWidget *stretchedA = Define(column, 10, TkvtHeightMode::hmStretched).Control();
    QWidget *stretchedB = Define(column, 10, TkvtHeightMode::hmStretched).Control();

    // Used 24 + 24 + 3 x 4 = 60: each stretched control gets (300 - 60) / 2.
    EXPECT_EQ(autoControl->geometry(), QRect(10, 4, 380, 24));
    EXPECT_EQ(fixedZero->geometry(), QRect(10, 32, 380, 24)) << "ControlHeight 0 falls back to 24";
    EXPECT_EQ(stretchedA->geometry(), QRect(10, 60, 380, 120));
    EXPECT_EQ(stretchedB->geometry(), QRect(10, 184, 380, 120));

    // A share below the default height is raised to it and the column overflows.
    Panel->resize(400, 68);
    // 68 - 8 = 60 is just what the other controls and gaps use, so the share would be 0. Raised to
    // 24, the second control starts at 60 + 24 + 4 = 88, beyond the panel's bottom edge.
    EXPECT_EQ(stretchedA->height(), 24);
    EXPECT_EQ(stretchedB->geometry(), QRect(10, 88, 380, 24));
}

// In a scroll area that resizes its widget the panel keeps the height of its tallest column, so
// the controls below the fold scroll into reach; a column that grows grows the panel.
TEST_F(SmartPanel, ContentHeight_TheTallestColumnReachableInAScrollArea)
{
    auto *scroll = new QScrollArea(Window.get());
    scroll->setWidgetResizable(true);
    scroll->setGeometry(0, 0, 400, 200);
    // Created without a Qt parent because setWidget below hands the panel to the scroll area,
    // which then deletes it.
    auto *panel = new TkvtSmartPanel(nullptr, &Owner);
    TkvtColumnDef &left = panel->Columns().Add();
    TkvtColumnDef &right = panel->Columns().Add();
    for (int i = 0; i < 10; ++i) {
        auto *control = new QWidget(panel);
        control->resize(50, 30);
        left.Controls().Add().SetControl(control);
    }
    // The second column needs 4 + 24 + 4 = 32, far less than the first; its stretched control must
    // not push up the content height, even though it grows with the panel.
    auto *stretched = new QWidget(panel);
    TkvtControlDef &def = right.Controls().Add();
    def.SetHeightMode(TkvtHeightMode::hmStretched);
    def.SetControl(stretched);
    scroll->setWidget(panel);
    scroll->show();
    Settle();
    // 4 + 10 x 30 + 9 x 4 + 4; the stretched control counts at the default 24.
    EXPECT_EQ(panel->ContentHeight(), 344);
    EXPECT_EQ(panel->height(), 344);
    EXPECT_TRUE(scroll->verticalScrollBar()->isVisible());
    EXPECT_EQ(scroll->verticalScrollBar()->maximum(), 344 - scroll->viewport()->height());

    auto *late = new QWidget(panel);
    late->resize(50, 40);
    left.Controls().Add().SetControl(late);
    Settle();
    EXPECT_EQ(panel->height(), 344 + 4 + 40);
    // QRect::bottom is the last row inside the rectangle, hence the extra 1; the 4 is the bottom
    // padding, which the grown panel keeps.
    EXPECT_EQ(late->geometry().bottom(), panel->height() - 1 - 4);
}

// Margins come on top of padding and gap. The first control moves to 10 + 5 and 4 + 3 and narrows
// to 380 - 5 - 7 = 368, while its height stays 24. Its top and bottom margins push the second down
// to 37.
TEST_F(SmartPanel, Margins_PlaceInsideTheColumn)
{
    Panel->resize(400, 300);
    TkvtColumnDef &column = Panel->Columns().Add();
    TkvtControlDef &first = Define(column, 24);
    QWidget *second = Define(column, 30).Control();
    first.Margins().SetLeft(5);
    first.Margins().SetTop(3);
    first.Margins().SetRight(7);
    first.Margins().SetBottom(2);
    EXPECT_EQ(first.Control()->geometry(), QRect(15, 7, 368, 24));
    EXPECT_EQ(second->geometry(), QRect(10, 4 + 3 + 24 + 2 + 4, 380, 30));
}

// A hidden control gives up its height and one gap: the last one moves from y = 66 to 32 and back.
// SetControlVisible addresses a control by column and position, SetControlsVisible by field name.
TEST_F(SmartPanel, Visibility_HidingClosesTheGapShowingReopensIt)
{
    Panel->resize(400, 300);
    TkvtColumnDef &column = Panel->Columns().Add();
    QWidget *top = Define(column, 24, TkvtHeightMode::hmAuto, QStringLiteral("NAME")).Control();
    QWidget *middle = Define(column, 30, TkvtHeightMode::hmAuto, QStringLiteral("PHONE")).Control();
    QWidget *bottom = Define(column, 24, TkvtHeightMode::hmAuto, QStringLiteral("EMAIL")).Control();
    ASSERT_EQ(bottom->y(), 4 + 24 + 4 + 30 + 4);

    Panel->SetControlVisible(0, 1, false);
    EXPECT_TRUE(middle->isHidden());
    EXPECT_EQ(bottom->y(), 4 + 24 + 4);

    Panel->SetControlVisible(0, 1, true);
    EXPECT_FALSE(middle->isHidden());
    EXPECT_EQ(bottom->y(), 4 + 24 + 4 + 30 + 4);

    // One text, a comma and a blank between names in other letter cases.
    Panel->SetControlsVisible(false, QStringLiteral("name, Email"));
    EXPECT_TRUE(top->isHidden());
    EXPECT_TRUE(bottom->isHidden());
    EXPECT_EQ(middle->y(), 4);
    // Blanks alone do not separate names.
    Panel->SetControlsVisible(true, QStringLiteral("NAME EMAIL"));
    // The text is taken as the single name "NAME EMAIL", which matches no field, so nothing is
    // shown.
    EXPECT_TRUE(top->isHidden());

    EXPECT_EQ(Panel->ControlDefAt(0, 3), nullptr);
    EXPECT_EQ(Panel->ControlDefAt(1, 0), nullptr);
    // An index beyond the columns must be ignored, just as the lookups above answer with null.
    Panel->SetControlVisible(5, 0, false);
}

// The panel watches its children: a new height in auto mode moves the controls below it, and a
// child that changes its parent or is deleted drops out of its definition. The definition itself
// stays in the column.
TEST_F(SmartPanel, ChildChanges_ResizeOfAnAutoChildRelaysMovedAwayChildIsForgotten)
{
    Panel->resize(400, 300);
    TkvtColumnDef &column = Panel->Columns().Add();
    TkvtControlDef &edit = Define(column, 24);
    TkvtControlDef &next = Define(column, 24);
    Settle();

    edit.Control()->resize(60, 40);
    EXPECT_EQ(next.Control()->y(), 4 + 40 + 4);
    EXPECT_EQ(edit.Control()->width(), 380) << "the layout puts the width back";

    QWidget elsewhere;
    // Kept in a variable because the definition returns null once the control has moved. The
    // widget now belongs to elsewhere, which deletes it at the end of the test.
    QWidget *moved = edit.Control();
    moved->setParent(&elsewhere);
    EXPECT_EQ(edit.Control(), nullptr);
    EXPECT_EQ(next.Control()->y(), 4);
    moved->resize(10, 99);
    EXPECT_EQ(next.Control()->y(), 4) << "the forgotten control no longer lays the panel out";

    // A freed control leaves its definition empty.
    delete next.Control();
    EXPECT_EQ(next.Control(), nullptr);
    // Both definitions are empty by now; building must pass over them and still finish.
    Panel->Build();
    EXPECT_TRUE(Panel->Built());
}

// Each resize also changes the children, notably the stretched ones, and the panel reacts to child
// resizes. Ten outer resizes giving ten layouts proves that the panel's own placing does not set
// off another round.
TEST_F(SmartPanel, OuterResize_OneLayoutEach)
{
    Panel->resize(400, 300);
    for (int c = 0; c < 3; ++c) {
        TkvtColumnDef &column = Panel->Columns().Add();
        for (int i = 0; i < 5; ++i)
            Define(column, 20 + i, i == 2 ? TkvtHeightMode::hmStretched : TkvtHeightMode::hmAuto);
    }
    // Work left over from the setup has to run before the count is taken, or it would be added to
    // the first resize.
    Settle();
    const int before = Panel->LayoutCount();
    for (int i = 1; i <= 10; ++i) {
        Panel->resize(400 + i * 7, 300 + i * 3);
        Settle();
    }
    EXPECT_EQ(Panel->LayoutCount() - before, 10);
}

// While the owner is loading, resizing, adding columns and showing the window cause no layout at
// all; Loaded then makes up for them with one. The fixture's own panel is dropped first, since its
// owner is not loading.
TEST_F(SmartPanel, Loading_LaysOutOnceAfterLoaded)
{
    Window.reset();
    Widgets::TComponent form;
    form.BeginLoading();
    Window = std::make_unique<QWidget>();
    Panel = new TkvtSmartPanel(Window.get(), &form);
    Panel->resize(400, 300);
    TkvtColumnDef &column = Panel->Columns().Add();
    auto *control = new QWidget(Panel);
    control->resize(50, 30);
    column.Controls().Add().SetControl(control);
    Window->show();
    EXPECT_EQ(Panel->LayoutCount(), 0);
    EXPECT_FALSE(Panel->Built());

    form.Loaded();
    EXPECT_EQ(Panel->LayoutCount(), 1);
    EXPECT_EQ(control->geometry(), QRect(10, 4, 380, 30));
    // The hook is in place after loading.
    control->resize(50, 44);
    EXPECT_EQ(control->geometry(), QRect(10, 4, 380, 44));
}

// The inner panel is 10 wide when its control is added, too narrow for its paddings. Placing it in
// the outer column makes it 380 wide, and its control must follow at once to 380 - 2 x 10 = 360.
// The control's position is relative to the inner panel.
TEST_F(SmartPanel, Nested_BuiltRightAfterItIsPlaced)
{
    Panel->resize(400, 300);
    TkvtColumnDef &column = Panel->Columns().Add();
    auto *inner = new TkvtSmartPanel(Panel);
    inner->resize(10, 100);
    auto *innerControl = new QWidget(inner);
    innerControl->resize(10, 24);
    TkvtColumnDef &innerColumn = inner->Columns().Add();
    innerColumn.Controls().Add().SetControl(innerControl);

    TkvtControlDef &def = column.Controls().Add();
    def.SetControl(inner);
    EXPECT_EQ(inner->geometry(), QRect(10, 4, 380, 100));
    EXPECT_EQ(innerControl->geometry(), QRect(10, 4, 360, 24));
}

// Names follow a precedence. For a column pixels come before percent and percent before flex, so
// 120px shows although 30% is still set. For a control the field name comes before the object
// name, then the class name, and "(empty)" without a control.
TEST_F(SmartPanel, Definitions_DisplayNamesAndAssign)
{
    TkvtColumnDef &column = Panel->Columns().Add();
    EXPECT_EQ(column.DisplayName(), QStringLiteral("Column 0 (flex)"));
    column.SetWidthPercent(30);
    EXPECT_EQ(column.DisplayName(), QStringLiteral("Column 0 (30%)"));
    column.SetWidthPx(120);
    EXPECT_EQ(column.DisplayName(), QStringLiteral("Column 0 (120px)"));

    TkvtControlDef &def = column.Controls().Add();
    EXPECT_EQ(def.DisplayName(), QStringLiteral("(empty)"));
    auto *control = new QWidget(Panel);
    def.SetControl(control);
    EXPECT_EQ(def.DisplayName(), QStringLiteral("QWidget"));
    control->setObjectName(QStringLiteral("edtNAME"));
    EXPECT_EQ(def.DisplayName(), QStringLiteral("edtNAME"));
    def.SetFieldName(QStringLiteral("NAME"));
    EXPECT_EQ(def.DisplayName(), QStringLiteral("NAME"));
    EXPECT_EQ(def.GetSmartPanel(), Panel);

    def.SetHeightMode(TkvtHeightMode::hmFixed);
    def.SetControlHeight(40);
    def.Margins().SetTop(2);
    def.SetDisplayFormat(QStringLiteral("0.00"));
    TkvtControlDef &copy = column.Controls().Add();
    // Assign takes over the reference to the control and does not create a second widget, so both
    // definitions now point to the same one.
    copy.Assign(def);
    EXPECT_EQ(copy.Control(), control);
    EXPECT_EQ(copy.FieldName(), QStringLiteral("NAME"));
    EXPECT_EQ(copy.ControlHeight(), 40);
    EXPECT_EQ(copy.Margins().Top(), 2);
    EXPECT_EQ(copy.DisplayFormat(), QStringLiteral("0.00"));
    EXPECT_FALSE(def.Margins().IsEmpty());
}

} // namespace
