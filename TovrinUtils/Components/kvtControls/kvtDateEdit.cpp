// The date edit: value, text format and parser, keys, mouse, the calendar button and the
// drop-down's opening and closing.
#include "TovrinUtils/Components/kvtControls/kvtDateEdit.h"

#include "TovrinUtils/Components/kvtControls/kvtDropDownForm.h"

#include "Platform/Rtl/Rtl.FormatSettings.h"
#include "Platform/Threading/Threading.Clock.h"
#include "Platform/Widgets/Widgets.Scale.h"

#include <QMouseEvent>
#include <QPainter>

#include <cmath>

namespace {

constexpr int kDesignPPI = 96;
constexpr int kIconSize = 18;

bool IsFormatLetter(QChar AChar)
{
    return AChar == u'd' || AChar == u'm' || AChar == u'y' || AChar == u'h' || AChar == u'n' || AChar == u's';
}

QString TwoDigits(int AValue) { return QStringLiteral("%1").arg(AValue, 2, 10, QLatin1Char('0')); }

// Skips what is not a digit, then reads up to ADigits digits; -1 when there is none.
int ReadNumber(const QString &AText, int &APos, int ADigits)
{
    // Whatever separates the numbers is skipped, so "5/3/2024" reads like "5.3.2024". The digit
    // limit also splits an unbroken "05032024" into 5, 3 and 2024 when the format is dd.mm.yyyy.
    while (APos < AText.size() && !(AText[APos] >= u'0' && AText[APos] <= u'9'))
        ++APos;
    int value = -1;
    for (int read = 0; read < ADigits && APos < AText.size() && AText[APos] >= u'0' && AText[APos] <= u'9'; ++read) {
        value = (value < 0 ? 0 : value * 10) + (AText[APos].unicode() - u'0');
        ++APos;
    }
    return value;
}

// A day value of 0 stands for the empty date in this class: FormatValue shows it as empty text,
// and Clear stores it.
bool IsZero(Rtl::TDateTime AValue) { return AValue.Value() == 0; }

} // namespace

TkvtDateEdit::TkvtDateEdit(QWidget *AParent, Widgets::TComponent *AOwner) : TkvtEdit(AParent, AOwner)
{
    FCalendarSettings.OnChange = [this](TkvtSettings *) { CalendarSettingsChanged(); };
}

// The drop-down window has no parent widget, so it has to be deleted here. The calendar and the
// time panel are its children and go with it.
TkvtDateEdit::~TkvtDateEdit()
{
    if (FDropDownForm) {
        FDropDownForm->RemoveMouseHook();
        delete FDropDownForm;
    }
}

// ---------------------------------------------------------------------------------------------
// Value

Rtl::TDateTime TkvtDateEdit::DateTime() const
{
    if (IsZero(FDate))
        return Rtl::TDateTime();
    // The time is handed out only if the format shows it or the time panel is switched on.
    // Otherwise callers get the bare day, although FTime is still kept.
    if (FormatHasTime() || FCalendarSettings.ShowTime())
        return Rtl::TDateTime(FDate.Value() + FTime.Value());
    return FDate;
}

// Announces the value even if it is the same as before, unlike SetDate and SetTime.
void TkvtDateEdit::SetDateTime(Rtl::TDateTime AValue)
{
    FDate = Rtl::DateOf(AValue);
    FTime = Rtl::TimeOf(AValue);
    UpdateText();
    update();
    DateChanged();
}

void TkvtDateEdit::SetDate(Rtl::TDateTime AValue)
{
    const Rtl::TDateTime day = Rtl::DateOf(AValue);
    if (day == FDate)
        return;
    FDate = day;
    UpdateText();
    update();
    DateChanged();
}

void TkvtDateEdit::SetTime(Rtl::TDateTime AValue)
{
    const Rtl::TDateTime time = Rtl::TimeOf(AValue);
    if (time == FTime)
        return;
    FTime = time;
    UpdateText();
    update();
    if (FCalendarSettings.ShowTime() && FTimePanel) {
        int hour = 0, minute = 0, second = 0, msec = 0;
        Rtl::DecodeTime(FTime, hour, minute, second, msec);
        FTimePanel->SetTime(hour, minute, second);
    }
    DateChanged();
}

void TkvtDateEdit::Clear()
{
    FDate = FTime = Rtl::TDateTime();
    UpdateText();
    update();
    DateChanged();
}

void TkvtDateEdit::DateChanged()
{
    // The snapshot is taken before the listener runs. If the listener sets another value, the
    // nested call takes the newer snapshot, and this one does not overwrite it afterwards.
    RememberAnnounced();
    if (OnDateChange)
        OnDateChange(this);
}

// ApplyTextLive changes FDate and FTime without an event, so what the listeners last heard is kept
// apart: CommitText returns to it when the typed text is refused.
void TkvtDateEdit::RememberAnnounced()
{
    FAnnouncedDate = FDate;
    FAnnouncedTime = FTime;
}

void TkvtDateEdit::SetDateFormat(TkvtDateFormat AValue)
{
    FDateFormat = AValue;
    UpdateText();
    update();
}

void TkvtDateEdit::SetDisplayFormat(const QString &AValue)
{
    FDisplayFormat = AValue;
    UpdateText();
    update();
}

void TkvtDateEdit::SetButtonWidth(int AValue)
{
    FButtonWidth = AValue;
    update();
}

void TkvtDateEdit::SetButtonColor(TColor AValue)
{
    FButtonColor = AValue;
    update();
}

void TkvtDateEdit::SetButtonColorHot(TColor AValue)
{
    FButtonColorHot = AValue;
    update();
}

// Turns the scale factor into a whole PPI first: a factor of 1.25 gives 120, and a width of 24
// becomes 24 * 120 / 96 = 30.
int TkvtDateEdit::ScaleByPPI(int AValue) const
{
    return Widgets::MulDiv(AValue, int(std::lround(kDesignPPI * Widgets::ScaleFactor())), kDesignPPI);
}

// ---------------------------------------------------------------------------------------------
// Text

QString TkvtDateEdit::GetEffectiveFormat() const
{
    if (!FDisplayFormat.isEmpty())
        return FDisplayFormat;
    switch (FDateFormat) {
    case TkvtDateFormat::kdfMMDDYYYY: return QStringLiteral("mm.dd.yyyy");
    case TkvtDateFormat::kdfYYYYMMDD: return QStringLiteral("yyyy.mm.dd");
    case TkvtDateFormat::kdfDDMMYYYY: break;
    }
    return QStringLiteral("dd.mm.yyyy");
}

// Looks for the doubled letters that FormatValue turns into time digits. The answer also decides
// whether typed text may change the time: without them ApplyTextLive and CommitText leave FTime
// alone.
bool TkvtDateEdit::FormatHasTime() const
{
    const QString format = GetEffectiveFormat().toLower();
    return format.contains(QLatin1String("hh")) || format.contains(QLatin1String("nn")) ||
           format.contains(QLatin1String("ss"));
}

QString TkvtDateEdit::FormatValue() const
{
    if (IsZero(FDate))
        return QString();
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, msec = 0;
    const Rtl::TDateTime value = DateTime();
    Rtl::DecodeDate(value, year, month, day);
    Rtl::DecodeTime(value, hour, minute, second, msec);
    const QString format = GetEffectiveFormat().toLower();
    QString text;
    // Walks through the format by runs of one letter, where mm is the month and nn the minutes.
    // With "dd.mm.yyyy hh:nn", 5 March 2024 at 07:09 gives 05.03.2024 07:09 if the time separator
    // is a colon. A run not listed below, such as "ddd", is copied as it stands.
    for (int i = 0; i < format.size();) {
        const QChar letter = format[i];
        if (!IsFormatLetter(letter)) {
            text += letter == u':' ? Rtl::FormatSettings().TimeSeparator : letter;
            ++i;
            continue;
        }
        int end = i;
        while (end < format.size() && format[end] == letter)
            ++end;
        const QString run = format.mid(i, end - i);
        if (run == QLatin1String("dd"))
            text += TwoDigits(day);
        else if (run == QLatin1String("mm"))
            text += TwoDigits(month);
        else if (run == QLatin1String("yy"))
            text += TwoDigits(year % 100);
        else if (run == QLatin1String("yyyy"))
            text += QStringLiteral("%1").arg(year, 4, 10, QLatin1Char('0'));
        else if (run == QLatin1String("hh"))
            text += TwoDigits(hour);
        else if (run == QLatin1String("nn"))
            text += TwoDigits(minute);
        else if (run == QLatin1String("ss"))
            text += TwoDigits(second);
        else
            text += run;
        i = end;
    }
    return text;
}

// Writes ADate and ATime only when it returns true. It does not look at MinDate and MaxDate;
// ValidateDateText adds that check.
bool TkvtDateEdit::TryParseDateText(const QString &AText, Rtl::TDateTime &ADate, Rtl::TDateTime &ATime) const
{
    const QString format = GetEffectiveFormat().toLower();
    const QString input = AText.trimmed();
    if (input.isEmpty())
        return false;
    // These defaults serve fields that the format itself lacks: "mm.yyyy" gives the first day of
    // the month. A day or month that the format has but the text lacks is read as -1 and refused
    // below.
    int year = Threading::DefaultClock().Now().date().year();
    int month = 1, day = 1, hour = -1, minute = -1, second = -1;
    int pos = 0;
    for (int i = 0; i < format.size();) {
        const QChar letter = format[i];
        if (!IsFormatLetter(letter)) {
            ++i;
            continue;
        }
        int end = i;
        while (end < format.size() && format[end] == letter)
            ++end;
        const int length = end - i;
        i = end;
        if (letter == u'd' && length <= 2)
            day = ReadNumber(input, pos, 2);
        else if (letter == u'm' && length <= 2)
            month = ReadNumber(input, pos, 2);
        else if (letter == u'y' && length == 4)
            year = ReadNumber(input, pos, 4);
        else if (letter == u'y' && length == 2) {
            const int v = ReadNumber(input, pos, 2);
            // Two-digit years up to 49 go to 2000 and the others to 1900: 49 gives 2049, 50 gives
            // 1950. A missing number has to stay -1, or adding 2000 would turn it into 1999.
            year = v < 0 ? -1 : v > 49 ? v + 1900 : v + 2000;
        } else if (length == 2 && letter == u'h')
            hour = ReadNumber(input, pos, 2);
        else if (length == 2 && letter == u'n')
            minute = ReadNumber(input, pos, 2);
        else if (length == 2 && letter == u's')
            second = ReadNumber(input, pos, 2);
    }
    // A missing time counts as zero, so a date typed alone into a format with time means midnight.
    hour = qMax(hour, 0);
    minute = qMax(minute, 0);
    second = qMax(second, 0);
    // The month is checked before DaysInAMonth is asked, so that function gets only months from 1
    // to 12. 29.02.2023 fails here, as that February has 28 days.
    if (year < Rtl::kMinYear || year > Rtl::kMaxYear || month < 1 || month > 12 || day < 1 ||
        day > Rtl::DaysInAMonth(year, month) || hour > 23 || minute > 59 || second > 59)
        return false;
    ADate = Rtl::EncodeDate(year, month, day);
    ATime = Rtl::EncodeTime(hour, minute, second, 0);
    return true;
}

bool TkvtDateEdit::ValidateDateText(const QString &AText, Rtl::TDateTime &ADate, Rtl::TDateTime &ATime) const
{
    if (!TryParseDateText(AText, ADate, ATime))
        return false;
    // Both limits are inclusive whole days: the time part of MinDate and MaxDate is cut off.
    // ApplyTextLive does not apply them, so a date out of range is refused only by CommitText.
    if (UseMinDate && ADate < Rtl::DateOf(MinDate))
        return false;
    if (UseMaxDate && ADate > Rtl::DateOf(MaxDate))
        return false;
    return true;
}

void TkvtDateEdit::UpdateText()
{
    // CommitText recognises an untouched text by FShownText and then takes FShownDate and
    // FShownTime, so the three must be set together.
    FShownText = FormatValue();
    FShownDate = FDate;
    FShownTime = FTime;
    // Setting the text ends in DoChange, which would parse it and replace the value with what the
    // format can show. The flag is dropped after an exception too, or typing would no longer reach
    // the value.
    FUpdatingText = true;
    try {
        SetText(FShownText);
    } catch (...) {
        FUpdatingText = false;
        throw;
    }
    FUpdatingText = false;
}

// Takes a text that parses into the value, without rewriting it under the user's caret and without
// announcing it. While the text does not parse, the last value stays.
void TkvtDateEdit::ApplyTextLive()
{
    Rtl::TDateTime date, time;
    if (!TryParseDateText(Text(), date, time))
        return;
    FDate = date;
    if (FormatHasTime())
        FTime = time;
}

// Ends the editing of the text: an empty text clears the value, an untouched one keeps it, a valid
// one is stored and a refused one is rolled back. The rollback raises no event, since the
// listeners already hold that value; a text that is kept or stored is announced even if the value
// is the same.
void TkvtDateEdit::CommitText()
{
    if (Text().trimmed().isEmpty()) {
        // The listeners must hear that the date is gone: a binding writes its field on this event.
        const bool hadValue = !IsZero(FDate) || !IsZero(FAnnouncedDate);
        FDate = FTime = Rtl::TDateTime();
        if (hadValue)
            DateChanged();
        return;
    }
    Rtl::TDateTime date, time;
    if (Text() == FShownText) {
        // Read back, "12:30" would drop the seconds of 12:30:45 and "01.01.49" would move 1949 to
        // 2049: an untouched text keeps the value it shows.
        date = FShownDate;
        time = FShownTime;
    } else if (!ValidateDateText(Text(), date, time)) {
        // Typing stored its parses on the way; back to what the listeners know.
        FDate = FAnnouncedDate;
        FTime = FAnnouncedTime;
        UpdateText();
        return;
    }
    FDate = date;
    // A format without time cannot supply one, so the stored time survives an edit of the date
    // alone.
    if (FormatHasTime())
        FTime = time;
    UpdateText();
    DateChanged();
}

void TkvtDateEdit::DoChange()
{
    if (!FUpdatingText)
        ApplyTextLive();
    TkvtEdit::DoChange();
}

void TkvtDateEdit::DoEnter()
{
    // Only an edit without focus takes the snapshot. Once focused, FDate may hold parses of
    // half-typed text, and these must not become the value to return to.
    if (!Focused())
        RememberAnnounced();
    TkvtEdit::DoEnter();
}

void TkvtDateEdit::DoExit()
{
    if (Focused())
        CommitText();
    TkvtEdit::DoExit();
}

void TkvtDateEdit::DoLoaded()
{
    TkvtEdit::DoLoaded();
    UpdateText();
}

// ---------------------------------------------------------------------------------------------
// Keys and mouse

void TkvtDateEdit::HandleKeyDown(TkvtKey &Key, Qt::KeyboardModifiers Shift)
{
    // The edit holds the focus even while a time field is edited, so the panel gets the first
    // chance at each key. One it refuses, such as F4, goes on to the switch below; Key is set to
    // None to mark it as used up.
    if (FDroppedDown && FTimePanel && FTimePanel->isVisible() && FTimePanel->IsEditing() &&
        FTimePanel->HandleKeyDown(Key)) {
        Key = TkvtKey::None;
        return;
    }
    switch (Key) {
    case TkvtKey::Return:
        if (FDroppedDown) {
            CloseUp();
            // An open drop-down uses Return up just to close, so the same key does not go on to
            // the form.
            Key = TkvtKey::None;
        } else {
            // Left to the form (a default button).
            CommitText();
        }
        return;
    case TkvtKey::Escape:
        if (!FDroppedDown)
            break;
        CloseUp();
        Key = TkvtKey::None;
        return;
    case TkvtKey::Down:
        // Only Alt+Down falls through to the toggle; a plain Down goes to the base class.
        if (!Shift.testFlag(Qt::AltModifier))
            break;
        [[fallthrough]];
    case TkvtKey::F4:
        ToggleDropDown();
        Key = TkvtKey::None;
        return;
    default: break;
    }
    TkvtEdit::HandleKeyDown(Key, Shift);
}

void TkvtDateEdit::HandleKeyPress(QChar Key)
{
    if (FDroppedDown && FTimePanel && FTimePanel->isVisible() && FTimePanel->IsEditing() &&
        FTimePanel->HandleCharKey(Key))
        return;
    TkvtEdit::HandleKeyPress(Key);
}

void TkvtDateEdit::mousePressEvent(QMouseEvent *AEvent)
{
    // A press that toggles the drop-down is not passed to the base class. With DropDownOnClick or
    // a read-only edit the whole surface acts as the button.
    if (AEvent->button() == Qt::LeftButton && isEnabled() &&
        (GetButtonRect().contains(AEvent->position().toPoint()) || DropDownOnClick || ReadOnly())) {
        ToggleDropDown();
        return;
    }
    TkvtEdit::mousePressEvent(AEvent);
}

void TkvtDateEdit::mouseMoveEvent(QMouseEvent *AEvent)
{
    TkvtEdit::mouseMoveEvent(AEvent);
    const bool hot = GetButtonRect().contains(AEvent->position().toPoint());
    if (hot != FButtonHot) {
        FButtonHot = hot;
        update();
    }
}

bool TkvtDateEdit::event(QEvent *AEvent)
{
    const bool result = TkvtEdit::event(AEvent);
    // PositionDropDown finds the place of the window through the edit's parent, so an edit taken
    // out of its parent closes its drop-down.
    if (AEvent->type() == QEvent::ParentChange && !parentWidget() && FDroppedDown)
        CloseUp();
    return result;
}

// ---------------------------------------------------------------------------------------------
// Geometry and painting

QRect TkvtDateEdit::GetButtonRect() const
{
    const QRect client = rect();
    const int width = ScaleByPPI(FButtonWidth);
    // right() is the last column inside the rectangle, hence the + 1. In an edit 200 wide with a
    // scaled button of 24 the button covers 176 to 199, and GetEditInputRect ends at 175, so the
    // two meet without overlapping.
    return QRect(client.right() + 1 - width, client.top(), width, client.height());
}

QRect TkvtDateEdit::GetEditInputRect() const
{
    QRect client = rect();
    client.setRight(client.right() - ScaleByPPI(FButtonWidth));
    return client;
}

int TkvtDateEdit::GetTextRightEdge() const { return TkvtEdit::GetTextRightEdge() - ScaleByPPI(FButtonWidth); }

void TkvtDateEdit::paintEvent(QPaintEvent *AEvent)
{
    TkvtEdit::paintEvent(AEvent);
    QPainter painter(this);
    DrawCalendarButton(painter);
}

void TkvtDateEdit::DrawCalendarButton(QPainter &APainter) const
{
    const QRect strip = GetButtonRect();
    const QColor color = Widgets::ColorToQColor(FButtonHot ? FButtonColorHot : FButtonColor);
    const auto s = [this](int AValue) { return ScaleByPPI(AValue); };
    // Centres the icon in the strip: columns 176 to 199 have their middle at 188, so an unscaled
    // icon of 18 starts at 179.
    const int x = (strip.left() + strip.right() + 1) / 2 - s(kIconSize) / 2;
    const int y = (strip.top() + strip.bottom() + 1) / 2 - s(kIconSize) / 2;
    APainter.setPen(QPen(color, s(1)));
    APainter.setBrush(Qt::NoBrush);
    APainter.drawRect(QRect(QPoint(x, y + s(2)), QPoint(x + s(kIconSize), y + s(kIconSize))));
    APainter.drawLine(x, y + s(5), x + s(kIconSize), y + s(5));
    APainter.drawLine(x + s(4), y, x + s(4), y + s(3));
    APainter.drawLine(x + s(kIconSize) - s(4), y, x + s(kIconSize) - s(4), y + s(3));
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 3; ++j)
            APainter.fillRect(QRect(x + s(3) + j * s(4), y + s(8) + i * s(3), s(1), s(1)), color);
}

// ---------------------------------------------------------------------------------------------
// The drop-down

void TkvtDateEdit::ApplyCalendarSettings(TkvtMonthCalendar &ACalendar) const
{
    const TkvtCalendarSettings &s = FCalendarSettings;
    // The colours are assigned as plain fields, and CalendarSettingsChanged calls update()
    // afterwards to make them visible. The time panel's colours are not handled here; ShowDropDown
    // hands them over on opening.
    ACalendar.SetFont(s.Font());
    ACalendar.ColorBackground = s.ColorBackground;
    ACalendar.ColorHeaderText = s.ColorHeaderText;
    ACalendar.ColorDayNames = s.ColorDayNames;
    ACalendar.ColorDayNormal = s.ColorDayNormal;
    ACalendar.ColorDayOtherMonth = s.ColorDayOtherMonth;
    ACalendar.ColorDayWeekend = s.ColorDayWeekend;
    ACalendar.ColorSelectedBg = s.ColorSelectedBg;
    ACalendar.ColorSelectedText = s.ColorSelectedText;
    ACalendar.ColorHoverBg = s.ColorHoverBg;
    ACalendar.ColorTodayText = s.ColorTodayText;
    ACalendar.ColorNavArrow = s.ColorNavArrow;
    ACalendar.ColorNavArrowHover = s.ColorNavArrowHover;
    ACalendar.ColorSeparator = s.ColorSeparator;
    ACalendar.SetBorderColor(s.BorderColor);
    ACalendar.SetBorderWidth(s.BorderWidth);
    ACalendar.SetBorderRadius(s.BorderRadius);
    ACalendar.SetShowToday(s.ShowToday);
    ACalendar.SetFirstDayOfWeek(s.FirstDayOfWeek);
}

void TkvtDateEdit::ShowDropDown()
{
    if (FDroppedDown)
        return;
    // The window, the calendar and the time panel are created when first needed and then kept;
    // later openings only bring their settings and values up to date.
    if (!FDropDownForm)
        FDropDownForm = new TkvtDateDropDownForm(this);
    if (!FDropDownCalendar) {
        FDropDownCalendar = new TkvtMonthCalendar(FDropDownForm);
        FDropDownCalendar->OnDateSelect = [this](QObject *, Rtl::TDateTime ADate) { CalendarDateSelected(ADate); };
    }
    ApplyCalendarSettings(*FDropDownCalendar);
    // For an empty edit the calendar starts at today, but FDate stays empty until a day or a time
    // is chosen.
    FDropDownCalendar->SetDate(IsZero(FDate) ? CalendarToday() : FDate);
    const TkvtCalendarSettings &s = FCalendarSettings;
    if (s.ShowTime()) {
        if (!FTimePanel) {
            FTimePanel = new TkvtTimePanel(FDropDownForm);
            FTimePanel->OnTimeChange = [this](QObject *) { TimePanelChanged(); };
            // Editing a time field brings the focus back to the edit, whose key handlers pass the
            // digits on to the panel.
            FTimePanel->OnFieldEditBegin = [this](QObject *) { SetFocus(); };
            FTimePanel->ScaleFn = [this](int AValue) { return ScaleByPPI(AValue); };
        }
        FTimePanel->SetPanelFont(s.TimeFont());
        FTimePanel->show();
        FTimePanel->SetShowSeconds(s.TimeFormat() == TkvtTimeFormat::ktfHHMMSS);
        FTimePanel->ColorBackground = s.ColorBackground;
        FTimePanel->ColorText = s.ColorTimeText;
        FTimePanel->ColorSeparator = s.ColorTimeSeparator;
        FTimePanel->SeparatorWidth = s.TimeSeparatorWidth;
        FTimePanel->ColorButton = s.ColorTimeButton;
        FTimePanel->ColorButtonHover = s.ColorTimeButtonHover;
        FTimePanel->resize(FTimePanel->width(), ScaleByPPI(s.TimePanelHeight));
        int hour = 0, minute = 0, second = 0, msec = 0;
        if (!IsZero(FDate))
            Rtl::DecodeTime(FTime, hour, minute, second, msec);
        // Drops a field edit left over from the last opening. Neither this call nor SetTime raises
        // OnTimeChange, so opening does not change the value.
        FTimePanel->CancelFieldEdit();
        FTimePanel->SetTime(hour, minute, second);
    } else if (FTimePanel) {
        FTimePanel->hide();
    }
    // The order counts: the window gets its size, LayoutDropDown divides that size, and only then
    // is it shown. The hook comes last, as HookPress ignores a hidden window.
    FDropDownForm->PositionDropDown();
    LayoutDropDown();
    FDropDownForm->show();
    FDropDownForm->raise();
    FDropDownForm->InstallMouseHook();
    // Set before OnDropDown, so that a listener can already close the drop-down again with
    // CloseUp.
    FDroppedDown = true;
    update();
    if (OnDropDown)
        OnDropDown(this);
}

void TkvtDateEdit::LayoutDropDown()
{
    const int width = FDropDownForm->width();
    const int height = FDropDownForm->height();
    // Asks isHidden() and not isVisible(): the window is not shown yet when the layout runs, and
    // until then its children do not count as visible.
    const bool panel = FTimePanel && !FTimePanel->isHidden();
    const int panelHeight = panel ? FTimePanel->height() : 0;
    if (panel)
        FTimePanel->setGeometry(0, height - panelHeight, width, panelHeight);
    // The window was sized for the calendar: its own minimum never pushes the panel away.
    FDropDownCalendar->setGeometry(0, 0, width, height - panelHeight);
}

void TkvtDateEdit::CloseUp()
{
    if (!FDroppedDown)
        return;
    // Cleared first, so a nested call, for example from an OnCloseUp listener, returns at once and
    // the event is raised once per opening.
    FDroppedDown = false;
    if (FDropDownForm) {
        FDropDownForm->RemoveMouseHook();
        FDropDownForm->hide();
    }
    update();
    if (OnCloseUp)
        OnCloseUp(this);
    if (isEnabled() && IsControlVisible(this))
        SetFocus();
}

void TkvtDateEdit::ToggleDropDown()
{
    if (FDroppedDown)
        CloseUp();
    else
        ShowDropDown();
}

void TkvtDateEdit::CalendarDateSelected(Rtl::TDateTime ADate)
{
    FDate = Rtl::DateOf(ADate);
    const bool showTime = FCalendarSettings.ShowTime();
    if (showTime && FTimePanel)
        FTime = Rtl::EncodeTime(FTimePanel->Hour(), FTimePanel->Minute(), FTimePanel->Second(), 0);
    UpdateText();
    update();
    DateChanged();
    // With a time panel the window stays open after a day is picked, so that the time can still be
    // set.
    if (!showTime)
        CloseUp();
}

void TkvtDateEdit::TimePanelChanged()
{
    FTime = Rtl::EncodeTime(FTimePanel->Hour(), FTimePanel->Minute(), FTimePanel->Second(), 0);
    // FormatValue shows a time without a date as empty text, so the first time change also takes a
    // day: the calendar's, or today if it has none.
    if (IsZero(FDate))
        FDate = FDropDownCalendar && !IsZero(FDropDownCalendar->Date()) ? FDropDownCalendar->Date() : CalendarToday();
    UpdateText();
    update();
    DateChanged();
}

void TkvtDateEdit::CalendarSettingsChanged()
{
    // Before the first opening there is nothing to restyle, and ShowDropDown applies the settings
    // then. An existing time panel gets only its font here; its colours and height follow at the
    // next opening.
    if (FDropDownCalendar) {
        ApplyCalendarSettings(*FDropDownCalendar);
        FDropDownCalendar->update();
    }
    if (FTimePanel) {
        FTimePanel->SetPanelFont(FCalendarSettings.TimeFont());
        FTimePanel->update();
    }
}
