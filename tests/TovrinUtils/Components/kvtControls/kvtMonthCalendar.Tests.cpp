/*
 * Drives the month calendar through its setters, geometry queries and simulated mouse input, with
 * the clock fixed so that today is a known date. The fixture puts one calendar on a shown window
 * and logs its date-change and date-select events in two lists, so a test can tell which of them
 * an action raised. Tests that click first choose the month on view, then ask the calendar where a
 * day, button or line lies. The selected date and the month on view are separate state, and moving
 * the view raises no date change.
 */
#include "TovrinUtils/Components/kvtControls/kvtMonthCalendar.h"

#include "kvtControlsTestSupport.h"

#include <memory>
#include <vector>

namespace {

using namespace ControlsTest;

Rtl::TDateTime Day(int AYear, int AMonth, int ADay) { return Rtl::EncodeDate(AYear, AMonth, ADay); }

// A calendar on a shown window; today is 15 January 2026 by the test clock.
class MonthCalendar : public TControlsTest {
protected:
    void SetUp() override
    {
        TControlsTest::SetUp();
        // The clock must be fixed before the calendar is built, because a new calendar takes its
        // date and its month on view from it.
        Clock.SetNow(QDateTime(QDate(2026, 1, 15), QTime(10, 30)));
        Window = std::make_unique<QWidget>();
        Window->setGeometry(40, 40, 400, 400);
        // The window is the parent and deletes the calendar, so this pointer dangles once
        // TearDown() has reset the window.
        Calendar = new TkvtMonthCalendar(Window.get());
        Calendar->SetBounds(10, 10, 260, 280);
        Calendar->OnDateChange = [this](QObject *, Rtl::TDateTime ADate) { Changes.push_back(ADate); };
        Calendar->OnDateSelect = [this](QObject *, Rtl::TDateTime ADate) { Selects.push_back(ADate); };
        Window->show();
    }
    void TearDown() override
    {
        // The widgets go first, while what the base class set up still exists.
        Window.reset();
        TControlsTest::TearDown();
    }
    void Show(int AYear, int AMonth)
    {
        Calendar->SetViewYear(AYear);
        Calendar->SetViewMonth(AMonth);
    }
    // The centre of the cell holding day ADay of the shown month.
    QPoint CellOf(int ADay) const
    {
        // Cells of the neighbouring months carry numbers outside 1 .. days, so the match is
        // unique. In January 2026 the cell of February 1 reads 32, not 1.
        for (int row = 0; row < 6; ++row)
            for (int col = 0; col < 7; ++col)
                if (Calendar->CellDay(col, row) == ADay)
                    return Calendar->CellRect(col, row).center().toPoint();
        // This records a failure without stopping the test; the caller goes on with the point (0,
        // 0).
        ADD_FAILURE() << "no cell for day " << ADay;
        return {};
    }

    std::unique_ptr<QWidget> Window;
    TkvtMonthCalendar *Calendar = nullptr;
    // A click on a day is logged in both lists, a date change through the today line in this one
    // alone.
    std::vector<Rtl::TDateTime> Changes;
    std::vector<Rtl::TDateTime> Selects;
};

TEST_F(MonthCalendar, NewCalendar_ShowsTodayWithRussianNamesMondayFirst)
{
    // The desktop's language never reaches the calendar.
    qputenv("LANG", "en_US.UTF-8");
    // Built after LANG is set, so names taken from the environment would come out in English here.
    TkvtMonthCalendar fresh;
    EXPECT_EQ(fresh.Date(), Day(2026, 1, 15));
    EXPECT_EQ(fresh.ViewYear(), 2026);
    EXPECT_EQ(fresh.ViewMonth(), 1);
    EXPECT_EQ(fresh.size(), QSize(212, 222));
    EXPECT_EQ(fresh.MonthName(1), QStringLiteral("Январь"));
    EXPECT_EQ(fresh.MonthName(12), QStringLiteral("Декабрь"));
    EXPECT_EQ(fresh.TitleText(), QStringLiteral("Январь, 2026"));
    EXPECT_EQ(fresh.DayNameOfColumn(0), QStringLiteral("Пн"));
    EXPECT_EQ(fresh.DayNameOfColumn(6), QStringLiteral("Вс"));
    EXPECT_EQ(fresh.FirstDay(), 1);
    qunsetenv("LANG");
}

TEST_F(MonthCalendar, GridLayout_Table)
{
    struct TCase {
        const char *Name;
        int Year, Month;
        TkvtFirstDayOfWeek First;
        // Cells before day 1: Thursday lies 3 places after Monday and 4 after Sunday. A cell holds
        // row * 7 + col - Offset + 1, so with offset 3 the corners are 0 - 3 + 1 = -2 and 41 - 3 +
        // 1 = 39.
        int Offset;
        // Day numbers of the first and last cell (neighbours' days outside 1 .. days).
        int FirstCell, LastCell;
    } cases[] = {
        // 1 September 2025 is a Monday.
        {"MondayStartHasNoLeadingCells", 2025, 9, TkvtFirstDayOfWeek::fdwMonday, 0, 1, 42},
        // February 2027 starts on a Monday and has 28 days: four rows, then March 1 .. 14.
        {"NonLeapFebruaryFillsFourRows", 2027, 2, TkvtFirstDayOfWeek::fdwMonday, 0, 1, 42},
        // 1 January 2026 is a Thursday.
        {"ThursdayStartAfterThreeLeading", 2026, 1, TkvtFirstDayOfWeek::fdwLocale, 3, -2, 39},
        {"SundayFirstShiftsByOne", 2026, 1, TkvtFirstDayOfWeek::fdwSunday, 4, -3, 38},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        Calendar->SetFirstDayOfWeek(c.First);
        Show(c.Year, c.Month);
        EXPECT_EQ(Calendar->FirstDayOffset(), c.Offset);
        EXPECT_EQ(Calendar->CellDay(0, 0), c.FirstCell);
        EXPECT_EQ(Calendar->CellDay(6, 5), c.LastCell);
    }
    Calendar->SetFirstDayOfWeek(TkvtFirstDayOfWeek::fdwMonday);
    Show(2027, 2);
    // Column 6 of row 3 is index 27 and holds 28. Numbering runs on past the month's end, so
    // subtracting 28 turns 29 into March 1 and 42 into March 14.
    EXPECT_EQ(Calendar->CellDay(6, 3), 28) << "the fourth row ends the month";
    EXPECT_EQ(Calendar->CellDay(0, 4) - 28, 1) << "then March 1";
    EXPECT_EQ(Calendar->CellDay(6, 5) - 28, 14) << "up to March 14";
}

TEST_F(MonthCalendar, WeekendColumns_FollowTheFirstDay)
{
    const auto weekend = [&] {
        std::vector<int> columns;
        for (int col = 0; col < 7; ++col)
            if (Calendar->IsWeekendColumn(col))
                columns.push_back(col);
        return columns;
    };
    Calendar->SetFirstDayOfWeek(TkvtFirstDayOfWeek::fdwLocale);
    // From Monday, Saturday and Sunday sit side by side at 5 and 6; from Sunday they part to the
    // two ends.
    EXPECT_EQ(weekend(), (std::vector<int>{5, 6}));
    Calendar->SetFirstDayOfWeek(TkvtFirstDayOfWeek::fdwSunday);
    EXPECT_EQ(weekend(), (std::vector<int>{0, 6}));
    EXPECT_EQ(Calendar->DayNameOfColumn(0), QStringLiteral("Вс"));
}

TEST_F(MonthCalendar, HitTest_IncludesLeftAndTopEdges_ExcludesRightAndBottom)
{
    Show(2026, 1);
    // QRectF::right() is left + width, the true shared edge, where an integer QRect would give one
    // pixel less. The edge checks below depend on that.
    const QRectF cell = Calendar->CellRect(3, 0); // Thursday, the 1st
    const TkvtCalendarHitInfo topLeft = Calendar->HitTest(cell.left(), cell.top());
    EXPECT_EQ(topLeft.Zone, TkvtCalendarHitZone::chzDay);
    EXPECT_EQ(topLeft.Day, 1);
    EXPECT_EQ(topLeft.Date, Day(2026, 1, 1));
    EXPECT_EQ(Calendar->HitTest(cell.right(), cell.top()).Day, 2) << "the right edge is the next cell's left";
    EXPECT_EQ(Calendar->HitTest(cell.left(), cell.bottom()).Day, 8) << "the bottom edge is the next row's top";
    // Cell (0, 0) holds -2, which is 29 December 2025. It has a rectangle like the other cells but
    // gives no hit.
    EXPECT_EQ(Calendar->HitTest(Calendar->CellRect(0, 0).center().x(), Calendar->CellRect(0, 0).center().y()).Zone,
              TkvtCalendarHitZone::chzNone)
        << "December's days cannot be picked";

    const QRectF prevYear = Calendar->NavButtonRect(TkvtCalendarHitZone::chzPrevYear);
    EXPECT_EQ(Calendar->HitTest(prevYear.left(), prevYear.top()).Zone, TkvtCalendarHitZone::chzPrevYear);
    EXPECT_EQ(Calendar->HitTest(prevYear.right(), prevYear.top()).Zone, TkvtCalendarHitZone::chzPrevMonth);
    const QRectF today = Calendar->TodayRect();
    const TkvtCalendarHitInfo todayHit = Calendar->HitTest(today.center().x(), today.center().y());
    EXPECT_EQ(todayHit.Zone, TkvtCalendarHitZone::chzToday);
    EXPECT_EQ(todayHit.Date, Day(2026, 1, 15));
    EXPECT_EQ(Calendar->HitTest(Calendar->width() / 2.0, 12).Zone, TkvtCalendarHitZone::chzNone) << "the title";
}

TEST_F(MonthCalendar, Picking_PressAndReleaseOnOneDay_EvenTheSelectedOne)
{
    Show(2026, 1);
    Press(Calendar, CellOf(20));
    Release(Calendar, CellOf(21));
    EXPECT_TRUE(Changes.empty()) << "pressed on one day, released on another";
    EXPECT_EQ(Calendar->Date(), Day(2026, 1, 15));

    Click(Calendar, CellOf(20));
    EXPECT_EQ(Calendar->Date(), Day(2026, 1, 20));
    // The date is already the 20th, yet both events fire again, so OnDateChange does not imply a
    // different date. The today line differs: it raises nothing when today is already selected.
    Click(Calendar, CellOf(20));
    ASSERT_EQ(Changes.size(), 2u);
    ASSERT_EQ(Selects.size(), 2u) << "releasing on the selected day picks it again";
    EXPECT_EQ(Selects[1], Day(2026, 1, 20));
}

TEST_F(MonthCalendar, TodayLine_SelectsTodayWithoutOnDateSelect_AndDoesNothingOnToday)
{
    // Taken before the view moves and used after it, so the test counts on this rectangle being
    // the same in both months.
    const QPoint today = Calendar->TodayRect().center().toPoint();
    Show(2025, 6);
    Click(Calendar, today);
    EXPECT_TRUE(Changes.empty()) << "already today";
    EXPECT_EQ(Calendar->ViewMonth(), 6) << "the navigated view stays";

    // Another date makes the next click a real change; clearing the list afterwards leaves just
    // that click to be counted.
    Calendar->SetDate(Day(2025, 6, 3));
    Changes.clear();
    Click(Calendar, today);
    EXPECT_EQ(Calendar->Date(), Day(2026, 1, 15));
    EXPECT_EQ(Calendar->ViewYear(), 2026);
    EXPECT_EQ(Calendar->ViewMonth(), 1);
    EXPECT_EQ(Changes.size(), 1u);
    EXPECT_TRUE(Selects.empty());
}

TEST_F(MonthCalendar, Navigation_StopsAtJanuary1900AndDecember2100_DateUnchanged)
{
    const auto click = [&](TkvtCalendarHitZone AZone) {
        Click(Calendar, Calendar->NavButtonRect(AZone).center().toPoint());
    };
    // From here a step back would give December or January 1899, so both clicks must leave the
    // view alone.
    Show(1900, 1);
    click(TkvtCalendarHitZone::chzPrevMonth);
    click(TkvtCalendarHitZone::chzPrevYear);
    EXPECT_EQ(Calendar->ViewYear(), 1900);
    EXPECT_EQ(Calendar->ViewMonth(), 1);
    Show(2100, 12);
    click(TkvtCalendarHitZone::chzNextMonth);
    click(TkvtCalendarHitZone::chzNextYear);
    EXPECT_EQ(Calendar->ViewYear(), 2100);
    EXPECT_EQ(Calendar->ViewMonth(), 12);
    Show(2025, 12);
    click(TkvtCalendarHitZone::chzNextMonth);
    EXPECT_EQ(Calendar->ViewYear(), 2026);
    EXPECT_EQ(Calendar->ViewMonth(), 1);
    click(TkvtCalendarHitZone::chzPrevMonth);
    EXPECT_EQ(Calendar->ViewMonth(), 12);
    EXPECT_TRUE(Changes.empty());

    // Out-of-range values are ignored, not clamped: clamping 1899 would show 1900, but the view
    // keeps December 2025.
    Calendar->SetViewYear(1899);
    Calendar->SetViewMonth(13);
    EXPECT_EQ(Calendar->ViewYear(), 2025);
    EXPECT_EQ(Calendar->ViewMonth(), 12);
}

TEST_F(MonthCalendar, SetBounds_GrowsToTheMeasuredMinimum_ExceptWhileLoading)
{
    Calendar->SetBounds(0, 0, 100, 100);
    EXPECT_EQ(Calendar->width(), Calendar->GetMinWidth());
    EXPECT_EQ(Calendar->height(), Calendar->GetMinHeight());
    EXPECT_GT(Calendar->GetMinWidth(), 100);
    const int withToday = Calendar->GetMinHeight();
    Calendar->SetShowToday(false);
    EXPECT_LT(Calendar->GetMinHeight(), withToday);

    Widgets::TComponent form;
    // Loading begins before the calendar is created under this owner, so the calendar counts as
    // loading when its bounds are set and keeps a size below its minimum.
    form.BeginLoading();
    TkvtMonthCalendar loading(nullptr, &form);
    loading.SetBounds(0, 0, 100, 100);
    EXPECT_EQ(loading.size(), QSize(100, 100));
    form.Loaded();
}

TEST_F(MonthCalendar, Painting_SelectedDayIsACircleInItsColour)
{
    Show(2026, 1);
    Calendar->SetDate(Day(2026, 1, 20));
    Calendar->ColorSelectedBg = Widgets::RGBColor(0x2050C0);
    const QImage image = Render(*Calendar);
    const QRectF cell = Calendar->CellRect(1, 3); // Tuesday the 20th
    ASSERT_EQ(Calendar->CellDay(1, 3), 20);
    // The expected circle is centred one pixel above the cell's centre. In a 30 x 30 cell the
    // radius is 13, and the sample lies 1 + 13 - 3 = 11 pixels above the centre, 3 inside the rim.
    const double radius = qMin(cell.width(), cell.height()) / 2 - 2;
    // Above the number, inside the circle.
    const QPoint inside(int(cell.center().x()), int(cell.center().y() - 1 - radius + 3));
    EXPECT_TRUE(Near(image.pixelColor(inside), QColor(0x20, 0x50, 0xC0))) << image.pixelColor(inside).name().toStdString();
    // The 21st is not selected, and its corner is clear of both circle and number, so the
    // background shows.
    const QRectF other = Calendar->CellRect(2, 3);
    EXPECT_TRUE(Near(image.pixelColor(int(other.left()) + 2, int(other.top()) + 2), Qt::white));
}

} // namespace
