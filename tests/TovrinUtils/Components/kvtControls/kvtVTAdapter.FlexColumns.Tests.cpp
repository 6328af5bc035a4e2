/*
 * Checks how a settings object and its manager divide a grid's client width among columns of fixed
 * pixels, a percentage or a flexible share. Settings hold the rules by column index, and the
 * manager applies them once attached to a grid, while they are enabled. Tests set rules, trigger a
 * fit by attaching, resizing, dragging a border or changing a rule, and compare the resulting
 * widths. Fixed and percentage columns are served first, and the flexible ones split what remains.
 */
#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.FlexColumns.h"

#include "Platform/TreeGrid/TreeGrid.h"

#include "kvtControlsTestSupport.h"

#include <memory>

namespace {

using namespace ControlsTest;
using TreeGrid::TVirtualTreeGrid;

class FlexColumns : public TControlsTest {
protected:
    void SetUp() override
    {
        TControlsTest::SetUp();
        Grid = std::make_unique<TVirtualTreeGrid>();
        // Without scroll bars the client width stays what a test sets, even when the columns are
        // wider than the grid.
        Grid->SetScrollBars(TreeGrid::TScrollBars::None);
        Grid->Header().SetOptions(Grid->Header().Options() | TreeGrid::THeaderOption::Visible);
        Grid->resize(600, 300);
        Grid->show();
        Settings.CreateManager();
    }
    void TearDown() override
    {
        // The manager is attached to the grid, so it is destroyed while the grid still exists.
        Settings.DestroyManager();
        Grid.reset();
        TControlsTest::TearDown();
    }

    void AddColumns(int ACount, int AWidth = 100)
    {
        for (int i = 0; i < ACount; ++i)
            Grid->Header().Columns().Add().SetWidth(AWidth);
    }
    // Adds whatever the widget has beyond its viewport, so that the viewport gets the requested
    // width. If the difference were 2 pixels, asking for 1000 would resize the grid to 1002.
    void SetClientWidth(int AWidth) { Grid->resize(AWidth + Grid->width() - Grid->viewport()->width(), Grid->height()); }
    std::vector<int> Widths() const
    {
        std::vector<int> widths;
        const TreeGrid::TTreeColumns &columns = Grid->Header().Columns();
        for (int i = 0; i < columns.Count(); ++i)
            widths.push_back(columns[i].Width());
        return widths;
    }
    void Attach() { Settings.Manager()->Attach(Grid.get()); }
    // Drags the right border of the column by ADelta pixels in the header.
    void DragBorder(int AColumn, int ADelta)
    {
        const TreeGrid::TTreeColumn &column = Grid->Header().Columns()[AColumn];
        const int headerTop = Grid->viewport()->geometry().top() - Grid->Header().Height();
        // Aims at the last pixel inside the column, where its right border is grabbed. With
        // columns of 200, column 1 starts at 200 and the point is 200 + 200 - 1 = 399. The header
        // lies directly above the viewport, hence the subtraction of its height.
        const QPoint atBorder(Grid->viewport()->geometry().left() + column.Left() + column.Width() - 1, headerTop + 5);
        QWidget *header = Grid->childAt(atBorder);
        ASSERT_TRUE(header);
        const QPoint from = header->mapFrom(Grid.get(), atBorder);
        Press(header, from);
        // Moves in two steps, half the distance and then all of it, so the header sees a drag in
        // progress rather than a single jump.
        Move(header, from + QPoint(ADelta / 2, 0), Qt::LeftButton);
        Move(header, from + QPoint(ADelta, 0), Qt::LeftButton);
        Release(header, from + QPoint(ADelta, 0));
    }

    std::unique_ptr<TVirtualTreeGrid> Grid;
    TkvtFlexColumnsSettings Settings;
};

TEST_F(FlexColumns, Widths_FollowTheRules)
{
    // Pixels take precedence over percent, and both at zero mean flexible. Configured set to false
    // means that no item is created at all, which should lead to the same width as an explicit
    // flexible item.
    struct TColumnRule {
        int Px = 0, Percent = 0;
        bool Configured = true;
    };
    struct TCase {
        const char *Name;
        int ClientWidth;
        std::vector<TColumnRule> Rules;
        std::vector<int> Expected;
    };
    const TColumnRule flex{}, none{0, 0, false};
    // In the first case 270 + 180 + 270 = 720, which leaves 280 for the flexible column. With 1001
    // and 300 fixed, 701 splits into 350 twice and one pixel stays over. Where 800 + 500 exceeds
    // 1000, nothing remains and each flexible column gets 20. Half of 1001 is 500.5, rounded to
    // 501, leaving 500.
    const TCase cases[] = {
        {"percent and one flexible", 1000, {{0, 27}, flex, {0, 18}, {0, 27}}, {270, 280, 180, 270}},
        {"pixels and two flexible", 1000, {{300, 0}, flex, flex}, {300, 350, 350}},
        {"the odd pixel stays unassigned", 1001, {{300, 0}, flex, flex}, {300, 350, 350}},
        {"overflow leaves the flexible ones their minimum", 1000, {{800, 0}, {0, 50}, flex, flex}, {800, 500, 20, 20}},
        {"a column without an item is flexible", 1000, {{200, 0}, none, none}, {200, 400, 400}},
        {"percent rounds half away from zero", 1001, {{0, 50}, flex}, {501, 500}},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        // Detached while the columns and rules are replaced, so the previous case's rules cannot
        // act on the new columns. The Attach at the end of the setup then does the fitting that is
        // checked.
        Settings.Manager()->Detach();
        Grid->Header().Columns().Clear();
        AddColumns(int(c.Rules.size()));
        SetClientWidth(c.ClientWidth);
        Settings.ClearAll();
        Settings.SetEnabled(true);
        for (int i = 0; i < int(c.Rules.size()); ++i) {
            const TColumnRule &rule = c.Rules[size_t(i)];
            if (!rule.Configured)
                continue;
            if (rule.Px > 0)
                Settings.SetColumnPx(i, rule.Px);
            else if (rule.Percent > 0)
                Settings.SetColumnPercent(i, rule.Percent);
            else
                Settings.SetColumnFlex(i);
        }
        Attach();
        EXPECT_EQ(Widths(), c.Expected);
    }
}

TEST_F(FlexColumns, InvisibleColumn_KeepsItsWidthAndTakesNoShare)
{
    // The width of 77 is easy to recognise afterwards. Half of 1000 goes to column 0 and the whole
    // other half to column 2; the hidden column's 77 is not subtracted.
    AddColumns(3, 77);
    Grid->Header().Columns()[1].SetVisible(false);
    SetClientWidth(1000);
    Attach();
    Settings.SetEnabled(true);
    Settings.SetColumnPercent(0, 50);
    EXPECT_EQ(Widths(), (std::vector<int>{500, 77, 500}));
}

TEST_F(FlexColumns, ItemSetters_Clamp)
{
    Settings.SetColumnPercent(0, 150);
    // A negative pixel width ends as zero, which is the same as having no fixed width, so the
    // column counts as flexible.
    Settings.SetColumnPx(1, -5);
    EXPECT_EQ(Settings.Columns().FindByIndex(0)->WidthPercent(), 100);
    EXPECT_TRUE(Settings.Columns().FindByIndex(1)->IsFlexible());
    EXPECT_EQ(Settings.Columns().FindByIndex(0)->DisplayName(), QStringLiteral("Col 0 (100%)"));
    EXPECT_EQ(Settings.Columns().FindByIndex(1)->DisplayName(), QStringLiteral("Col 1 (flex)"));
    // Setting an index again changes its existing item, so the count stays at 2.
    Settings.SetColumnPx(1, 40);
    EXPECT_EQ(Settings.Columns().FindByIndex(1)->DisplayName(), QStringLiteral("Col 1 (40px)"));
    EXPECT_EQ(Settings.Columns().Count(), 2);
}

TEST_F(FlexColumns, GridResize_Refits_UnlessDisabledOrCollapsed)
{
    AddColumns(2);
    SetClientWidth(400);
    Attach();
    Settings.SetEnabled(true);
    Settings.SetColumnPx(0, 100);
    EXPECT_EQ(Widths(), (std::vector<int>{100, 300}));
    SetClientWidth(600);
    EXPECT_EQ(Widths(), (std::vector<int>{100, 500}));

    // With no client width there is nothing to share out; fitting anyway would squeeze the
    // flexible column from 500.
    SetClientWidth(0);
    EXPECT_EQ(Widths(), (std::vector<int>{100, 500})) << "no client width: the widths stay";

    Settings.SetEnabled(false);
    // A refit would give the second column 800 - 100 = 700, so the unchanged 500 shows that none
    // took place.
    SetClientWidth(800);
    EXPECT_EQ(Widths(), (std::vector<int>{100, 500})) << "disabled: the last widths stay";
}

TEST_F(FlexColumns, EnablingSwitchesTheHeadersAutoSizeOff)
{
    AddColumns(2);
    // The header has its own way of stretching one column. It would compete with the rules over
    // the same widths, so enabling them has to turn it off.
    Grid->Header().SetAutoSizeIndex(1);
    Grid->Header().SetOptions(Grid->Header().Options() | TreeGrid::THeaderOption::AutoResize);
    Attach();
    EXPECT_EQ(Grid->Header().AutoSizeIndex(), 1) << "nothing changes while disabled";
    Settings.SetEnabled(true);
    EXPECT_EQ(Grid->Header().AutoSizeIndex(), TreeGrid::NoColumn);
    EXPECT_FALSE(Grid->Header().Options().testFlag(TreeGrid::THeaderOption::AutoResize));
}

TEST_F(FlexColumns, DraggedBorders_FlexibleSnapsBack_FixedIsAbsorbed)
{
    AddColumns(3);
    SetClientWidth(600);
    Settings.SetEnabled(true);
    Settings.SetColumnPx(0, 200);
    Attach();
    ASSERT_EQ(Widths(), (std::vector<int>{200, 200, 200}));

    DragBorder(1, 40);
    EXPECT_EQ(Widths(), (std::vector<int>{200, 200, 200})) << "a dragged flexible column returns to its share";

    // Column 0 grows from 200 to 260, and the remaining 340 is split into 170 twice.
    DragBorder(0, 60);
    EXPECT_EQ(Widths(), (std::vector<int>{260, 170, 170})) << "the flexible columns absorb the fixed one's change";
    // The dragged 260 was never written into the rule. The refit uses 200 again and gives each
    // flexible column (700 - 200) / 2 = 250.
    SetClientWidth(700);
    EXPECT_EQ(Widths(), (std::vector<int>{200, 250, 250})) << "a refit restores the configured width";
}

TEST_F(FlexColumns, HandlersFoundOnTheGrid_StillRun_AndComeBackOnDetach)
{
    AddColumns(2);
    int resized = 0, columnResized = 0, tracked = 0;
    // Both handlers are in place before Attach, so the manager finds them on the grid and has to
    // keep calling them along with its own work.
    Grid->OnResize = [&] { ++resized; };
    Grid->OnColumnResize = [&](int) { ++columnResized; };
    Settings.SetEnabled(true);
    Settings.SetColumnPx(0, 100);
    Attach();
    SetClientWidth(500);
    DragBorder(0, 30);
    EXPECT_GT(resized, 0);
    // One drag gives one call, although the flexible column changes its width as well.
    EXPECT_EQ(columnResized, 1);

    // Set after attaching, this replaces whatever handler was there. Detach must notice that and
    // leave it alone instead of putting an older one back.
    Grid->OnColumnWidthTracking = [&](int) { ++tracked; };
    Settings.Manager()->Detach();
    ASSERT_TRUE(Grid->OnColumnWidthTracking) << "a handler set after attaching stays";
    Grid->OnColumnWidthTracking(0);
    EXPECT_EQ(tracked, 1);
    const std::vector<int> before = Widths();
    Grid->OnColumnResize(0);
    EXPECT_EQ(columnResized, 2) << "the grid's own handler is back";
    // Widening from 500 to 900 would enlarge the flexible column if the manager were still
    // listening.
    SetClientWidth(900);
    EXPECT_EQ(Widths(), before) << "detached: no refit";
}

TEST_F(FlexColumns, Assign_CopiesTheRulesAndRefits)
{
    AddColumns(2);
    SetClientWidth(500);
    Attach();
    // Has no manager and no grid, so it only carries rules. After Assign the target's grid must be
    // fitted at once: 100 for column 1 and 500 - 100 = 400 for column 0.
    TkvtFlexColumnsSettings source;
    source.SetEnabled(true);
    source.SetColumnPx(1, 100);
    int changes = 0;
    Settings.OnChange = [&](TkvtFlexColumnsSettings *) { ++changes; };
    Settings.Assign(source);
    EXPECT_TRUE(Settings.Enabled());
    EXPECT_EQ(Widths(), (std::vector<int>{400, 100}));
    EXPECT_GE(changes, 1);
}

} // namespace
