#pragma once

#include "Platform/Rtl/Rtl.DateTime.h"
#include "Platform/Widgets/Widgets.Color.h"
#include "Platform/Widgets/Widgets.Component.h"
#include "Platform/Widgets/Widgets.Fonts.h"

#include <QRectF>
#include <QWidget>

#include <array>
#include <functional>

class QPainter;

// One month as a grid of six weeks, with arrows for month and year, the week days' names and a
// line with today's date; a day is picked with the mouse. It never takes a focus. Month and day
// names are Russian whatever the desktop's language, and weeks start on Monday for fdwLocale;
// today comes from the process clock. Main thread only.

enum class TkvtCalendarHitZone {
    chzNone, chzPrevYear, chzPrevMonth, chzNextMonth, chzNextYear, chzMonthYear, chzDayOfWeek, chzDay, chzToday
};

struct TkvtCalendarHitInfo {
    TkvtCalendarHitZone Zone = TkvtCalendarHitZone::chzNone;
    int Day = 0;
    Rtl::TDateTime Date;
};

using TkvtCalendarDateEvent = std::function<void(QObject *Sender, Rtl::TDateTime ADate)>;

enum class TkvtFirstDayOfWeek {
    fdwMonday, fdwTuesday, fdwWednesday, fdwThursday, fdwFriday, fdwSaturday, fdwSunday, fdwLocale
};

// Today as a whole day, by the process clock.
Rtl::TDateTime CalendarToday();

class TkvtMonthCalendar : public QWidget, public Widgets::TComponent {
    Q_OBJECT

public:
    static constexpr int kMinYear = 1900;
    static constexpr int kMaxYear = 2100;
    static constexpr int kPadding = 8;
    static constexpr int kNavButtonWidth = 24;

    explicit TkvtMonthCalendar(QWidget *AParent = nullptr, Widgets::TComponent *AOwner = nullptr);

    // The selected day. Setting another one shows its month and raises OnDateChange.
    Rtl::TDateTime Date() const { return FDate; }
    void SetDate(Rtl::TDateTime AValue);
    // The month shown; values outside 1900 .. 2100 and 1 .. 12 are ignored.
    int ViewYear() const { return FViewYear; }
    void SetViewYear(int AValue);
    int ViewMonth() const { return FViewMonth; }
    void SetViewMonth(int AValue);
    TkvtFirstDayOfWeek FirstDayOfWeek() const { return FFirstDayOfWeek; }
    void SetFirstDayOfWeek(TkvtFirstDayOfWeek AValue);
    bool ShowToday() const { return FShowToday; }
    void SetShowToday(bool AValue);
    // Read by the constructor only: every calendar starts on today.
    bool TodayDefault() const { return FTodayDefault; }
    void SetTodayDefault(bool AValue) { FTodayDefault = AValue; }
    Widgets::TColor BorderColor() const { return FBorderColor; }
    void SetBorderColor(Widgets::TColor AValue);
    int BorderWidth() const { return FBorderWidth; }
    void SetBorderWidth(int AValue);
    int BorderRadius() const { return FBorderRadius; }
    void SetBorderRadius(int AValue);
    Widgets::TFont &Font() { return FFont; }
    void SetFont(const Widgets::TFont &AValue) { FFont.Assign(AValue); }

    // Plain fields: the owner repaints.
    Widgets::TColor ColorBackground = Widgets::TColor(0xFFFFFF);
    Widgets::TColor ColorHeaderText = Widgets::TColor(0x333333);
    Widgets::TColor ColorDayNames = Widgets::TColor(0x666666);
    Widgets::TColor ColorDayNormal = Widgets::TColor(0x333333);
    Widgets::TColor ColorDayOtherMonth = Widgets::TColor(0xBBBBBB);
    Widgets::TColor ColorDayWeekend = Widgets::TColor(0x333333);
    Widgets::TColor ColorSelectedBg = Widgets::TColor(0xCC9966);
    Widgets::TColor ColorSelectedText = Widgets::TColor(0xFFFFFF);
    Widgets::TColor ColorHoverBg = Widgets::TColor(0xF0F0F0);
    Widgets::TColor ColorTodayText = Widgets::TColor(0x333333);
    Widgets::TColor ColorNavArrow = Widgets::TColor(0x888888);
    Widgets::TColor ColorNavArrowHover = Widgets::TColor(0x333333);
    Widgets::TColor ColorSeparator = Widgets::TColor(0xD0D0D0);

    // On every change of Date.
    TkvtCalendarDateEvent OnDateChange;
    // When the user picks a day of the month.
    TkvtCalendarDateEvent OnDateSelect;
    Widgets::TNotifyEvent OnClick;

    int GetMinWidth();
    int GetMinHeight();
    // Raised to the minimum size unless loading.
    void SetBounds(int ALeft, int ATop, int AWidth, int AHeight);

    // Geometry, in the control's pixels.
    TkvtCalendarHitInfo HitTest(double AX, double AY) const;
    QRectF CellRect(int ACol, int ARow) const;
    QRectF NavButtonRect(TkvtCalendarHitZone AZone) const;
    QRectF TodayRect() const;
    // 1 = Monday .. 7 = Sunday.
    int FirstDay() const;
    // Leading cells before the 1st of the shown month.
    int FirstDayOffset() const;
    // The day number a cell holds: outside 1 .. days of the month for the neighbours' days.
    int CellDay(int ACol, int ARow) const { return ARow * 7 + ACol - FirstDayOffset() + 1; }
    bool IsWeekendColumn(int ACol) const;
    // The short name shown over a column, and the long name of a month 1 .. 12.
    QString DayNameOfColumn(int ACol) const;
    QString MonthName(int AMonth) const { return FLocaleMonths.at(size_t(AMonth - 1)); }
    // The title: "Январь, 2026".
    QString TitleText() const;

    void PrevYear();
    void NextYear();
    void PrevMonth();
    void NextMonth();
    // Picks day ADay of the shown month, also when it is already the date.
    void SelectDay(int ADay);

    const TkvtCalendarHitInfo &HoverInfo() const { return FHoverInfo; }

protected:
    void DoLoaded() override;
    void paintEvent(QPaintEvent *AEvent) override;
    void mousePressEvent(QMouseEvent *AEvent) override;
    void mouseReleaseEvent(QMouseEvent *AEvent) override;
    void mouseMoveEvent(QMouseEvent *AEvent) override;
    void leaveEvent(QEvent *AEvent) override;

private:
    void LoadLocaleNames();
    void MeasureMinSizes();
    void EnsureMeasured();
    void FontChanged();
    QFont DayFont() const;
    QFont TitleFont() const;
    QFont DayNameFont() const;
    double TodayHeight() const { return FShowToday ? FMinTodayHeight : 0; }
    void DrawNavArrows(QPainter &APainter) const;
    void DrawDays(QPainter &APainter) const;

    Rtl::TDateTime FDate;
    int FViewYear = 0;
    int FViewMonth = 0;
    TkvtCalendarHitInfo FHoverInfo;
    bool FPressed = false;
    TkvtCalendarHitInfo FPressedInfo;
    int FMinCellWidth = 28;
    int FMinCellHeight = 22;
    int FMinHeaderHeight = 22;
    int FMinNavHeight = 28;
    int FMinTodayHeight = 24;
    bool FMeasured = false;
    TkvtFirstDayOfWeek FFirstDayOfWeek = TkvtFirstDayOfWeek::fdwLocale;
    bool FShowToday = true;
    bool FTodayDefault = true;
    Widgets::TColor FBorderColor = Widgets::TColor(0xD0D0D0);
    int FBorderWidth = 1;
    int FBorderRadius = 0;
    Widgets::TFont FFont{QStringLiteral("Segoe UI"), 9};
    std::array<QString, 12> FLocaleMonths;
    // Monday first.
    std::array<QString, 7> FLocaleDaysShort;
    int FLocaleFirstDay = 1;
};

// A chevron of size ASize centred on (ACx, ACy), pointing left (ADirection -1) or right (+1),
// with round caps and joins in the painter's pen.
void DrawChevron(QPainter &APainter, double ACx, double ACy, double ASize, int ADirection);
