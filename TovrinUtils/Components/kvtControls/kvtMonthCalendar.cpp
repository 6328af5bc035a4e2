/*
 * Keeps a selected date and a separately browsed month, and draws them into an image that is
 * copied to the widget. Painting and hit testing share CellRect, NavButtonRect and TodayRect, so
 * what is drawn and what reacts to the mouse stay in step. Those rectangles depend on heights from
 * MeasureMinSizes, which runs again on demand once FMeasured is cleared. A press stores its hit
 * and the release acts on it only in the same zone: arrows move the view alone, while days and the
 * today line change FDate and raise events.
 */
#include "TovrinUtils/Components/kvtControls/kvtMonthCalendar.h"

#include "Platform/Rtl/Rtl.FormatSettings.h"
#include "Platform/Threading/Threading.Clock.h"

#include <QFontMetricsF>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

using Widgets::ColorToQColor;
using Widgets::TColor;

namespace {

constexpr int kDaysPerWeek = 7;
constexpr int kWeekRows = 6;
// The title is measured with a year of four digits.
const QString kMeasureYear = QStringLiteral(", 2025");
const QString kTodayFormat = QStringLiteral("dd.mm.yyyy");

// The small tolerance keeps rounding noise from costing a pixel: 17.0000000001 gives 17, while
// 17.01 gives 18.
int CeilInt(double AValue) { return int(std::ceil(AValue - 1e-9)); }

// Compares whole days, so a date carrying a time of day still matches its cell: 45000.75 and
// 45000.0 are the same day.
bool SameDay(Rtl::TDateTime A, Rtl::TDateTime B) { return std::floor(A.Value()) == std::floor(B.Value()); }

} // namespace

Rtl::TDateTime CalendarToday() { return Rtl::TDateTime::FromQDate(Threading::DefaultClock().Now().date()); }

// Two strokes meet at the tip. Size 8 at (0, 0) pointing right puts the tip at (2, 0) and the ends
// at (-2, -4) and (-2, 4). The painter keeps the round caps and joins after the call.
void DrawChevron(QPainter &APainter, double ACx, double ACy, double ASize, int ADirection)
{
    QPen pen = APainter.pen();
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    APainter.setPen(pen);
    const double d = ADirection;
    const QPointF tip(ACx + d * ASize / 4, ACy);
    APainter.drawLine(QPointF(ACx - d * ASize / 4, ACy - ASize / 2), tip);
    APainter.drawLine(tip, QPointF(ACx - d * ASize / 4, ACy + ASize / 2));
}

TkvtMonthCalendar::TkvtMonthCalendar(QWidget *AParent, Widgets::TComponent *AOwner)
    : QWidget(AParent), Widgets::TComponent(AOwner)
{
    setFocusPolicy(Qt::NoFocus);
    // Without tracking, move events come only while a button is held, and the hover highlight
    // would not follow the mouse.
    setMouseTracking(true);
    // Each paint copies an image of the widget's full size, so Qt need not erase the background
    // first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    LoadLocaleNames();
    FDate = CalendarToday();
    int day = 0;
    Rtl::DecodeDate(FDate, FViewYear, FViewMonth, day);
    FFont.OnChange = [this] { FontChanged(); };
    // Built from the unmeasured default sizes: 16 + 196 = 212 wide, which is seven columns of 28,
    // and 16 + 28 + 22 + 132 + 24 = 222 high.
    resize(2 * kPadding + 196, 2 * kPadding + 28 + 22 + kWeekRows * 22 + 24);
}

// Shifts the day names by one place: index 0 takes ShortDayNames[1], and index 6 takes
// ShortDayNames[7 % 7 = 0], so Sunday comes last. Weekday lookups elsewhere rely on this
// Monday-first order.
void TkvtMonthCalendar::LoadLocaleNames()
{
    // A fixed Russian locale: the desktop's language must not change the client's calendar.
    const Rtl::TFormatSettings russian = Rtl::TFormatSettings::Russian();
    for (int i = 0; i < 12; ++i)
        FLocaleMonths[size_t(i)] = russian.LongMonthNames[size_t(i)];
    // The settings count from Sunday; the calendar from Monday.
    for (int i = 0; i < kDaysPerWeek; ++i)
        FLocaleDaysShort[size_t(i)] = russian.ShortDayNames[size_t((i + 1) % kDaysPerWeek)];
    FLocaleFirstDay = 1;
}

// ---------------------------------------------------------------------------------------------
// Properties

void TkvtMonthCalendar::SetDate(Rtl::TDateTime AValue)
{
    // An equal value does nothing at all: a month reached with the arrows stays in view and no
    // event is raised.
    if (AValue == FDate)
        return;
    FDate = AValue;
    int day = 0;
    // Decoding straight into the view fields is what brings the new date's month into view.
    Rtl::DecodeDate(FDate, FViewYear, FViewMonth, day);
    update();
    // Raised last, so a handler that reads the date or the view already sees the new state.
    if (OnDateChange)
        OnDateChange(this, AValue);
}

void TkvtMonthCalendar::SetViewYear(int AValue)
{
    if (AValue < kMinYear || AValue > kMaxYear)
        return;
    // Moves the view only: the selected date stays as it is and no event is raised.
    FViewYear = AValue;
    update();
}

void TkvtMonthCalendar::SetViewMonth(int AValue)
{
    if (AValue < 1 || AValue > 12)
        return;
    FViewMonth = AValue;
    update();
}

void TkvtMonthCalendar::SetFirstDayOfWeek(TkvtFirstDayOfWeek AValue)
{
    FFirstDayOfWeek = AValue;
    update();
}

void TkvtMonthCalendar::SetShowToday(bool AValue)
{
    FShowToday = AValue;
    // The today line counts towards the minimum height, so the sizes must be measured again before
    // their next use.
    FMeasured = false;
    update();
}

void TkvtMonthCalendar::SetBorderColor(TColor AValue)
{
    FBorderColor = AValue;
    update();
}

void TkvtMonthCalendar::SetBorderWidth(int AValue)
{
    // Negative widths become 0, which paintEvent takes as no frame.
    FBorderWidth = qMax(0, AValue);
    update();
}

void TkvtMonthCalendar::SetBorderRadius(int AValue)
{
    // From 1 up, paintEvent draws and clips along a rounded path; 0 keeps the plain rectangle.
    FBorderRadius = qMax(0, AValue);
    update();
}

void TkvtMonthCalendar::FontChanged()
{
    // Only marks the sizes as stale. Measuring waits until they are needed, so several font
    // changes in a row cost one measuring.
    FMeasured = false;
    update();
}

void TkvtMonthCalendar::DoLoaded()
{
    // SetBounds does not ask for the minimum sizes while loading, so they are worked out here from
    // the loaded font and options.
    MeasureMinSizes();
    update();
}

// ---------------------------------------------------------------------------------------------
// Fonts and measuring

QFont TkvtMonthCalendar::DayFont() const
{
    // Only the magnitude of the size counts, and 0 falls back to 9: -12 gives 12.
    const int size = qAbs(FFont.Size()) < 1 ? 9 : qAbs(FFont.Size());
    return Widgets::MakeFont(FFont.Name(), Widgets::PointsToPixels(size));
}

QFont TkvtMonthCalendar::TitleFont() const
{
    QFont font = DayFont();
    // DrawDays uses this bold font for today's number as well.
    font.setBold(true);
    return font;
}

QFont TkvtMonthCalendar::DayNameFont() const
{
    // One point below the day numbers but not under 6: a size of 9 gives 8, while 5 and 0 both
    // give 6.
    const int size = qMax(6, qAbs(FFont.Size()) - 1);
    return Widgets::MakeFont(FFont.Name(), Widgets::PointsToPixels(size), Widgets::TFontStyle::fsBold);
}

void TkvtMonthCalendar::MeasureMinSizes()
{
    const QFontMetricsF day(DayFont());
    const QFontMetricsF names(DayNameFont());
    const QFontMetricsF title(TitleFont());
    double dw = 0, dh = 0, nw = 0, nh = 0, th = 0;
    // Tries each number, as the widest one depends on the font's digits. The height is at least
    // the font's line height.
    for (int n = 1; n <= 31; ++n) {
        const QRectF box = day.boundingRect(QString::number(n));
        dw = qMax(dw, day.horizontalAdvance(QString::number(n)));
        dh = qMax(dh, qMax(box.height(), day.height()));
    }
    for (const QString &name : FLocaleDaysShort) {
        nw = qMax(nw, names.horizontalAdvance(name));
        nh = qMax(nh, names.height());
    }
    // Takes the tallest of the twelve titles, so the navigation row keeps its height from month to
    // month.
    for (const QString &month : FLocaleMonths)
        th = qMax(th, qMax(title.boundingRect(month + kMeasureYear).height(), title.height()));
    // A column must hold both the widest number and the widest day name, each with its own margin:
    // dw = 14.2 and nw = 18.6 give max(15 + 10, 19 + 8) = 27.
    FMinCellWidth = qMax(CeilInt(dw) + 10, CeilInt(nw) + 8);
    FMinCellHeight = CeilInt(dh) + 8;
    FMinHeaderHeight = CeilInt(nh) + 4;
    FMinNavHeight = CeilInt(th) + 8;
    FMinTodayHeight = FShowToday ? CeilInt(day.height()) + 6 : 0;
    FMeasured = true;
}

void TkvtMonthCalendar::EnsureMeasured()
{
    if (!FMeasured)
        MeasureMinSizes();
}

// Not const, because it may have to measure first. Columns of 27 give 16 + 7 * 27 = 205.
int TkvtMonthCalendar::GetMinWidth()
{
    EnsureMeasured();
    return 2 * kPadding + kDaysPerWeek * FMinCellWidth;
}

int TkvtMonthCalendar::GetMinHeight()
{
    EnsureMeasured();
    // Six week rows are counted even for a month that fills fewer, so the minimum does not depend
    // on the month shown.
    return 2 * kPadding + FMinNavHeight + FMinHeaderHeight + kWeekRows * FMinCellHeight +
           (FShowToday ? FMinTodayHeight : 0);
}

void TkvtMonthCalendar::SetBounds(int ALeft, int ATop, int AWidth, int AHeight)
{
    // While loading, the given size is taken unchanged, since the font and options the minimum
    // rests on may still change.
    if (!IsLoading()) {
        AWidth = qMax(AWidth, GetMinWidth());
        AHeight = qMax(AHeight, GetMinHeight());
    }
    setGeometry(ALeft, ATop, AWidth, AHeight);
}

// ---------------------------------------------------------------------------------------------
// Geometry

int TkvtMonthCalendar::FirstDay() const
{
    if (FFirstDayOfWeek == TkvtFirstDayOfWeek::fdwLocale)
        return FLocaleFirstDay;
    // The enum starts at 0 for Monday, so adding one gives the 1 .. 7 numbering that the grid
    // arithmetic uses.
    return int(FFirstDayOfWeek) + 1;
}

int TkvtMonthCalendar::FirstDayOffset() const
{
    // DayOfWeek counts from Sunday = 1; the grid from Monday = 1.
    const int sundayFirst = Rtl::DayOfWeek(Rtl::EncodeDate(FViewYear, FViewMonth, 1));
    // February 2026 starts on a Sunday: 1 becomes 7, and with Monday first the offset is (7 - 1 +
    // 7) % 7 = 6. The added 7 keeps the remainder from going negative when the week starts later
    // than the month's first day: 4 - 7 + 7 gives 4.
    const int mondayFirst = sundayFirst == 1 ? 7 : sundayFirst - 1;
    return (mondayFirst - FirstDay() + 7) % 7;
}

// Turns the column into an index from Monday = 0, where 5 and 6 are the weekend. With Sunday
// first, column 0 gives (7 + 0 - 1) % 7 = 6.
bool TkvtMonthCalendar::IsWeekendColumn(int ACol) const { return (FirstDay() + ACol - 1) % 7 >= 5; }

QString TkvtMonthCalendar::DayNameOfColumn(int ACol) const
{
    return FLocaleDaysShort.at(size_t((FirstDay() + ACol - 1) % 7));
}

QString TkvtMonthCalendar::TitleText() const { return MonthName(FViewMonth) + QStringLiteral(", ") + QString::number(FViewYear); }

QRectF TkvtMonthCalendar::CellRect(int ACol, int ARow) const
{
    const double p = kPadding;
    const double cw = (width() - 2 * p) / 7;
    // The height left over by the fixed rows is split among the six weeks, so cells grow with the
    // widget. Columns do the same: a width of 212 gives (212 - 16) / 7 = 28.
    const double ch = (height() - 2 * p - FMinNavHeight - FMinHeaderHeight - TodayHeight()) / 6;
    // The 10 pixels make room for the separator, which paintEvent draws 3 pixels below the day
    // names.
    const double top = p + FMinNavHeight + FMinHeaderHeight + 10;
    return QRectF(p + ACol * cw, top + ARow * ch, cw, ch);
}

QRectF TkvtMonthCalendar::NavButtonRect(TkvtCalendarHitZone AZone) const
{
    const double p = kPadding;
    double x = 0;
    switch (AZone) {
    case TkvtCalendarHitZone::chzPrevYear: x = p; break;
    case TkvtCalendarHitZone::chzPrevMonth: x = p + kNavButtonWidth; break;
    // The right-hand pair is measured from the right edge: at a width of 212, next month starts at
    // 156 and next year at 180.
    case TkvtCalendarHitZone::chzNextMonth: x = width() - p - 2 * kNavButtonWidth; break;
    case TkvtCalendarHitZone::chzNextYear: x = width() - p - kNavButtonWidth; break;
    // Zones without a button get an empty rectangle, which the half-open test does not match at
    // any point.
    default: return QRectF();
    }
    return QRectF(x, p, kNavButtonWidth, FMinNavHeight);
}

QRectF TkvtMonthCalendar::TodayRect() const
{
    const double p = kPadding;
    return QRectF(p, height() - p - TodayHeight() + 4, width() - 2 * p, TodayHeight());
}

namespace {

// Left and top edges inside, right and bottom outside.
bool HalfOpenContains(const QRectF &ARect, double AX, double AY)
{
    // An edge shared by two cells goes to the one on its right or below it.
    return AX >= ARect.left() && AX < ARect.right() && AY >= ARect.top() && AY < ARect.bottom();
}

} // namespace

TkvtCalendarHitInfo TkvtMonthCalendar::HitTest(double AX, double AY) const
{
    TkvtCalendarHitInfo info;
    for (const TkvtCalendarHitZone zone : {TkvtCalendarHitZone::chzPrevYear, TkvtCalendarHitZone::chzPrevMonth,
                                           TkvtCalendarHitZone::chzNextMonth, TkvtCalendarHitZone::chzNextYear})
        if (HalfOpenContains(NavButtonRect(zone), AX, AY)) {
            info.Zone = zone;
            return info;
        }
    // Must come before the cells: the last week reaches 6 pixels into the today line, since the
    // grid ends at 10 and the line starts at 4 past the same base. The line wins there.
    if (FShowToday && HalfOpenContains(TodayRect(), AX, AY)) {
        info.Zone = TkvtCalendarHitZone::chzToday;
        info.Date = CalendarToday();
        return info;
    }
    const int days = Rtl::DaysInAMonth(FViewYear, FViewMonth);
    for (int row = 0; row < kWeekRows; ++row)
        for (int col = 0; col < kDaysPerWeek; ++col)
            if (HalfOpenContains(CellRect(col, row), AX, AY)) {
                const int n = CellDay(col, row);
                // A number from a neighbouring month leaves the zone at chzNone and the day at 0,
                // so it can be neither highlighted nor picked.
                if (n >= 1 && n <= days) {
                    info.Zone = TkvtCalendarHitZone::chzDay;
                    info.Day = n;
                    info.Date = Rtl::EncodeDate(FViewYear, FViewMonth, n);
                }
                return info;
            }
    return info;
}

// ---------------------------------------------------------------------------------------------
// Navigation and picking

void TkvtMonthCalendar::PrevYear()
{
    // Stops at kMinYear and keeps the month. Like the other three navigation methods, it leaves
    // FDate alone and raises nothing.
    FViewYear = qMax(kMinYear, FViewYear - 1);
    update();
}

void TkvtMonthCalendar::NextYear()
{
    FViewYear = qMin(kMaxYear, FViewYear + 1);
    update();
}

void TkvtMonthCalendar::PrevMonth()
{
    // January steps back to December of the year before. In January of kMinYear neither branch
    // runs and the view stays.
    if (FViewMonth > 1)
        --FViewMonth;
    else if (FViewYear > kMinYear) {
        FViewMonth = 12;
        --FViewYear;
    }
    update();
}

void TkvtMonthCalendar::NextMonth()
{
    // December 2026 goes on to January 2027; December of kMaxYear stays.
    if (FViewMonth < 12)
        ++FViewMonth;
    else if (FViewYear < kMaxYear) {
        FViewMonth = 1;
        ++FViewYear;
    }
    update();
}

void TkvtMonthCalendar::SelectDay(int ADay)
{
    if (ADay < 1 || ADay > Rtl::DaysInAMonth(FViewYear, FViewMonth))
        return;
    const Rtl::TDateTime picked = Rtl::EncodeDate(FViewYear, FViewMonth, ADay);
    // Set directly rather than through SetDate, which would return early for the current date, so
    // picking the same day again still raises both events.
    FDate = picked;
    update();
    if (OnDateChange)
        OnDateChange(this, picked);
    // Passes the local copy, so the picked day is reported even if the OnDateChange handler has
    // moved the date on.
    if (OnDateSelect)
        OnDateSelect(this, picked);
}

// ---------------------------------------------------------------------------------------------
// Mouse

void TkvtMonthCalendar::mousePressEvent(QMouseEvent *AEvent)
{
    if (AEvent->button() != Qt::LeftButton)
        return;
    FPressed = true;
    // Keeps the day along with the zone, as the release needs both to recognise the same cell.
    FPressedInfo = HitTest(AEvent->position().x(), AEvent->position().y());
}

void TkvtMonthCalendar::mouseReleaseEvent(QMouseEvent *AEvent)
{
    if (AEvent->button() != Qt::LeftButton || !FPressed)
        return;
    // Cleared before the checks below, so the press is over whichever way the method ends.
    FPressed = false;
    const TkvtCalendarHitInfo hit = HitTest(AEvent->position().x(), AEvent->position().y());
    // Sliding from one zone to another before the release cancels the action, and OnClick with it.
    if (hit.Zone != FPressedInfo.Zone)
        return;
    switch (hit.Zone) {
    case TkvtCalendarHitZone::chzPrevYear: PrevYear(); break;
    case TkvtCalendarHitZone::chzPrevMonth: PrevMonth(); break;
    case TkvtCalendarHitZone::chzNextMonth: NextMonth(); break;
    case TkvtCalendarHitZone::chzNextYear: NextYear(); break;
    case TkvtCalendarHitZone::chzDay:
        // All days share one zone, so the numbers must match too. Dragging from 12 to 13 picks
        // nothing, yet still reaches OnClick below.
        if (hit.Day == FPressedInfo.Day)
            SelectDay(hit.Day);
        break;
    // Goes through SetDate, so OnDateChange is raised but OnDateSelect is not, and neither comes
    // if the date already equals today.
    case TkvtCalendarHitZone::chzToday: SetDate(CalendarToday()); break;
    default: break;
    }
    // Both hits may be chzNone, so a click on blank space counts too. A release outside the widget
    // is also chzNone, and the rectangle check keeps that one from counting.
    if (OnClick && rect().contains(AEvent->position().toPoint()))
        OnClick(this);
}

void TkvtMonthCalendar::mouseMoveEvent(QMouseEvent *AEvent)
{
    const TkvtCalendarHitInfo hit = HitTest(AEvent->position().x(), AEvent->position().y());
    // Repaints only when the highlight has to move; moving about inside one cell costs nothing.
    if (hit.Zone != FHoverInfo.Zone || hit.Day != FHoverInfo.Day) {
        FHoverInfo = hit;
        update();
    }
}

void TkvtMonthCalendar::leaveEvent(QEvent *AEvent)
{
    QWidget::leaveEvent(AEvent);
    if (FHoverInfo.Zone != TkvtCalendarHitZone::chzNone) {
        // Without this reset the last arrow or day under the mouse would stay highlighted after it
        // left.
        FHoverInfo = TkvtCalendarHitInfo();
        update();
    }
}

// ---------------------------------------------------------------------------------------------
// Painting

void TkvtMonthCalendar::DrawNavArrows(QPainter &APainter) const
{
    // The arrows scale with the navigation row: a height of 28 gives a = 11.2 and h = 2.52, so the
    // two chevrons of a year arrow stand 5.04 apart.
    const double a = FMinNavHeight * 0.4;
    const double h = a * 0.45 / 2;
    struct TArrow {
        TkvtCalendarHitZone Zone;
        int Direction;
        bool Double;
    };
    const TArrow arrows[] = {{TkvtCalendarHitZone::chzPrevYear, -1, true},
                             {TkvtCalendarHitZone::chzPrevMonth, -1, false},
                             {TkvtCalendarHitZone::chzNextMonth, 1, false},
                             {TkvtCalendarHitZone::chzNextYear, 1, true}};
    for (const TArrow &arrow : arrows) {
        const QRectF button = NavButtonRect(arrow.Zone);
        const double cx = button.center().x();
        const double cy = button.center().y() - 2;
        const TColor color = FHoverInfo.Zone == arrow.Zone ? ColorNavArrowHover : ColorNavArrow;
        APainter.setPen(QPen(ColorToQColor(color), qMax(a * 0.15, 1.2)));
        if (arrow.Double) {
            DrawChevron(APainter, cx - h, cy, a, arrow.Direction);
            DrawChevron(APainter, cx + h, cy, a, arrow.Direction);
        } else {
            DrawChevron(APainter, cx, cy, a, arrow.Direction);
        }
    }
}

void TkvtMonthCalendar::DrawDays(QPainter &APainter) const
{
    const int days = Rtl::DaysInAMonth(FViewYear, FViewMonth);
    const int prevYear = FViewMonth == 1 ? FViewYear - 1 : FViewYear;
    const int prevMonth = FViewMonth == 1 ? 12 : FViewMonth - 1;
    // SetDate sets no lower limit on the year, so January of year 1 would ask for year 0. December
    // has 31 days in any year, so the substitute gives the same count.
    const int prevDays = Rtl::DaysInAMonth(qMax(1, prevYear), prevMonth);
    const Rtl::TDateTime today = CalendarToday();
    const QFont dayFont = DayFont();
    const QFont boldFont = TitleFont();
    for (int row = 0; row < kWeekRows; ++row)
        for (int col = 0; col < kDaysPerWeek; ++col) {
            const QRectF cell = CellRect(col, row);
            const int n = CellDay(col, row);
            const auto drawNumber = [&](int ANumber, TColor AColor, const QFont &AFont) {
                APainter.setFont(AFont);
                APainter.setPen(ColorToQColor(AColor));
                APainter.drawText(cell, Qt::AlignCenter | Qt::TextDontClip, QString::number(ANumber));
            };
            if (n < 1 || n > days) {
                // After a month of 31 days, n = 0 shows 31 and n = -1 shows 30. Past the end of a
                // 30-day month, n = 31 shows 1.
                drawNumber(n < 1 ? n + prevDays : n - days, ColorDayOtherMonth, dayFont);
                continue;
            }
            // Fits the shorter side with 2 pixels to spare: a cell of 28 by 22 gives a radius of
            // 9.
            const double radius = qMin(cell.width(), cell.height()) / 2 - 2;
            const QPointF centre(cell.center().x(), cell.center().y() - 1);
            const Rtl::TDateTime date = Rtl::EncodeDate(FViewYear, FViewMonth, n);
            // drawNumber leaves its text pen set; without this the circles would be outlined in
            // the previous number's colour.
            APainter.setPen(Qt::NoPen);
            // The selection comes first and ends the cell, so a selected today is neither bold nor
            // in its own colour, and a selected day shows no hover circle.
            if (SameDay(date, FDate)) {
                APainter.setBrush(ColorToQColor(ColorSelectedBg));
                APainter.drawEllipse(centre, radius, radius);
                drawNumber(n, ColorSelectedText, dayFont);
                continue;
            }
            if (FHoverInfo.Zone == TkvtCalendarHitZone::chzDay && FHoverInfo.Day == n) {
                APainter.setBrush(ColorToQColor(ColorHoverBg));
                APainter.drawEllipse(centre, radius, radius);
            }
            // Today's colour and bold font take precedence over the weekend colour.
            if (SameDay(date, today))
                drawNumber(n, ColorTodayText, boldFont);
            else
                drawNumber(n, IsWeekendColumn(col) ? ColorDayWeekend : ColorDayNormal, dayFont);
        }
}

void TkvtMonthCalendar::paintEvent(QPaintEvent *)
{
    // The drawing below reads the measured heights, which are out of date after a font or
    // today-line change.
    EnsureMeasured();
    QImage buffer(size(), QImage::Format_ARGB32_Premultiplied);
    // With a rounded border the corners outside the path keep this colour, so they blend with the
    // parent.
    buffer.fill(Widgets::ParentColor(this));
    QPainter painter(&buffer);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
    const int w = width();
    const int h = height();
    if (FBorderRadius < 1) {
        painter.fillRect(QRect(0, 0, w, h), ColorToQColor(ColorBackground));
        if (FBorderWidth > 0) {
            painter.setPen(QPen(ColorToQColor(FBorderColor), FBorderWidth));
            painter.setBrush(Qt::NoBrush);
            // The outline is stroked along its right and bottom edges, so one pixel less keeps
            // them inside the image.
            painter.drawRect(QRectF(0, 0, w - 1, h - 1));
        }
    } else {
        const double d = 2.0 * FBorderRadius;
        QPainterPath path;
        // Goes clockwise from the left end of the top-left corner in quarter turns. arcTo joins
        // each arc to the last point with a straight line, which makes the sides. The half-pixel
        // inset centres a one-pixel frame on whole pixels.
        path.arcMoveTo(QRectF(0.5, 0.5, d, d), 180);
        path.arcTo(QRectF(0.5, 0.5, d, d), 180, -90);
        path.arcTo(QRectF(w - d - 0.5, 0.5, d, d), 90, -90);
        path.arcTo(QRectF(w - d - 0.5, h - d - 0.5, d, d), 0, -90);
        path.arcTo(QRectF(0.5, h - d - 0.5, d, d), 270, -90);
        path.closeSubpath();
        painter.fillPath(path, ColorToQColor(ColorBackground));
        if (FBorderWidth > 0)
            painter.strokePath(path, QPen(ColorToQColor(FBorderColor), FBorderWidth));
        // Set only after the frame is stroked: half of the stroke lies outside the path and would
        // be cut off. Everything drawn later stays within the rounded corners.
        painter.setClipPath(path);
    }
    DrawNavArrows(painter);

    const double p = kPadding;
    painter.setFont(TitleFont());
    painter.setPen(ColorToQColor(ColorHeaderText));
    // Lies between the arrow pairs, two buttons on each side: a width of 212 leaves 212 - 16 - 96
    // = 100.
    painter.drawText(QRectF(p + 2 * kNavButtonWidth, p, w - 2 * p - 4 * kNavButtonWidth, FMinNavHeight),
                     Qt::AlignCenter | Qt::TextSingleLine, TitleText());

    painter.setFont(DayNameFont());
    painter.setPen(ColorToQColor(ColorDayNames));
    // The same division as in CellRect, so each name stands over its column.
    const double cw = (w - 2 * p) / 7;
    for (int col = 0; col < kDaysPerWeek; ++col)
        painter.drawText(QRectF(p + col * cw, p + FMinNavHeight, cw, FMinHeaderHeight), Qt::AlignCenter,
                         DayNameOfColumn(col));

    const double separator = p + FMinNavHeight + FMinHeaderHeight + 3;
    painter.setPen(QPen(ColorToQColor(ColorSeparator), 1));
    painter.drawLine(QPointF(p, separator), QPointF(w - p, separator));

    DrawDays(painter);

    if (FShowToday) {
        painter.setFont(DayFont());
        const bool hot = FHoverInfo.Zone == TkvtCalendarHitZone::chzToday;
        painter.setPen(ColorToQColor(hot ? ColorNavArrowHover : ColorDayNormal));
        painter.drawText(TodayRect(), Qt::AlignLeft | Qt::AlignVCenter,
                         Rtl::FormatDateTime(kTodayFormat, CalendarToday()));
    }
    // Painting on the image must end before the image is itself drawn on the widget.
    painter.end();
    QPainter(this).drawImage(0, 0, buffer);
}
