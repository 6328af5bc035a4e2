#pragma once

#include "TovrinUtils/Components/kvtControls/kvtEdit.h"
#include "TovrinUtils/Components/kvtControls/kvtMonthCalendar.h"

#include "Platform/Rtl/Rtl.DateTime.h"

#include <QPointer>
#include <QWidget>

#include <functional>

// The date and date-time field: the edit with a calendar button at its right end, a text format,
// a parser for what the user types and a drop-down window with a month calendar and, when times
// are wanted, a time panel. The drop-down never takes the activation nor the keys: the edit keeps
// its windowless focus and, while a time field is being typed into, hands the panel its keys.
// Main thread only.

enum class TkvtDateFormat { kdfDDMMYYYY, kdfMMDDYYYY, kdfYYYYMMDD };
enum class TkvtTimeFormat { ktfHHMM, ktfHHMMSS };

class TkvtDateEdit;

// How a date edit configures its calendar and time panel. Colours, sizes, ShowToday,
// FirstDayOfWeek and the drop-down sizes are plain fields; a font change and Assign raise
// OnChange; ShowTime and TimeFormat make the owning edit show its value again.
class TkvtCalendarSettings final : public TkvtSettings {
public:
    explicit TkvtCalendarSettings(TkvtDateEdit *AOwnerEdit = nullptr);

    TColor ColorBackground = TColor(0xFFFFFF);
    TColor ColorHeaderText = TColor(0x333333);
    TColor ColorDayNames = TColor(0x666666);
    TColor ColorDayNormal = TColor(0x333333);
    TColor ColorDayOtherMonth = TColor(0xBBBBBB);
    TColor ColorDayWeekend = TColor(0x333333);
    TColor ColorSelectedBg = TColor(0xCC9966);
    TColor ColorSelectedText = TColor(0xFFFFFF);
    TColor ColorHoverBg = TColor(0xF0F0F0);
    TColor ColorTodayText = TColor(0x333333);
    TColor ColorNavArrow = TColor(0x888888);
    TColor ColorNavArrowHover = TColor(0x333333);
    TColor ColorSeparator = TColor(0xD0D0D0);
    TColor BorderColor = TColor(0xD0D0D0);
    int BorderWidth = 1;
    int BorderRadius = 0;
    bool ShowToday = true;
    TkvtFirstDayOfWeek FirstDayOfWeek = TkvtFirstDayOfWeek::fdwLocale;
    // Pixels; 0 = automatic (the larger of 240 and the edit's width).
    int DropDownWidth = 0;
    // The calendar's height in pixels; 0 = its minimum height.
    int DropDownHeight = 0;
    TColor ColorTimeSeparator = TColor(0xD0D0D0);
    // Pixels at 96 dpi.
    int TimeSeparatorWidth = 1;
    TColor ColorTimeText = TColor(0x333333);
    TColor ColorTimeButton = TColor(0x888888);
    TColor ColorTimeButtonHover = TColor(0xCC9966);
    // Pixels at 96 dpi.
    int TimePanelHeight = 40;

    // The time panel is shown and the edit's value includes the time.
    bool ShowTime() const { return FShowTime; }
    void SetShowTime(bool AValue);
    TkvtTimeFormat TimeFormat() const { return FTimeFormat; }
    void SetTimeFormat(TkvtTimeFormat AValue);
    Widgets::TFont &Font() { return FFont; }
    const Widgets::TFont &Font() const { return FFont; }
    void SetFont(const Widgets::TFont &AValue) { FFont.Assign(AValue); }
    Widgets::TFont &TimeFont() { return FTimeFont; }
    const Widgets::TFont &TimeFont() const { return FTimeFont; }
    void SetTimeFont(const Widgets::TFont &AValue) { FTimeFont.Assign(AValue); }

    // Every value and both fonts, then one OnChange.
    void Assign(const TkvtSettings &ASource) override;
    const char *ClassName() const override { return "TkvtCalendarSettings"; }

private:
    void FormatChanged();

    TkvtDateEdit *FOwnerEdit;
    bool FShowTime = false;
    TkvtTimeFormat FTimeFormat = TkvtTimeFormat::ktfHHMM;
    Widgets::TFont FFont{QStringLiteral("Segoe UI"), 9};
    Widgets::TFont FTimeFont{QStringLiteral("Segoe UI"), 9};
    bool FAssigning = false;
};

enum class TkvtTimeSpinPart { tspNone, tspHourDown, tspHourUp, tspMinDown, tspMinUp, tspSecDown, tspSecUp };

// Hour, minute and optional second fields, each between a down and an up button, after a
// caption. A press on a field starts typing into it; the keys come from the date edit.
class TkvtTimePanel final : public QWidget {
    Q_OBJECT

public:
    explicit TkvtTimePanel(QWidget *AParent = nullptr);

    int Hour() const { return FHour; }
    int Minute() const { return FMinute; }
    int Second() const { return FSecond; }
    // Stores hour mod 24, minute and second mod 60; no event.
    void SetTime(int AHour, int AMinute, int ASecond);
    bool ShowSeconds() const { return FShowSeconds; }
    void SetShowSeconds(bool AValue);
    const QString &Caption() const { return FCaption; }
    void SetCaption(const QString &AValue);
    void SetPanelFont(const Widgets::TFont &AValue);

    TColor ColorBackground = Widgets::clWhite;
    TColor ColorText = TColor(0x333333);
    TColor ColorSeparator = TColor(0xD0D0D0);
    // Pixels at 96 dpi.
    int SeparatorWidth = 1;
    TColor ColorButton = TColor(0x888888);
    TColor ColorButtonHover = TColor(0xCC9966);
    // Scales pixel sizes; identity when not set.
    std::function<int(int)> ScaleFn;
    Widgets::TNotifyEvent OnTimeChange;
    // A field starts being typed into: the keys must come here now (the date edit takes the
    // windowless focus, as the panel cannot take Qt's in a window that is never active).
    Widgets::TNotifyEvent OnFieldEditBegin;

    // Layout.
    QRect GetFieldRect(int APart) const;
    QRect GetSpinRect(TkvtTimeSpinPart APart) const;
    TkvtTimeSpinPart HitSpin(const QPoint &APos) const;
    int HitField(const QPoint &APos) const;
    // Where the caption is drawn.
    QPoint CaptionPos() const;

    void StepPart(TkvtTimeSpinPart APart);
    void BeginFieldEdit(int APart);
    void CommitFieldEdit();
    void NextFieldEdit();
    void CancelFieldEdit();
    // -1 while no field is typed into, else 0 hour, 1 minute, 2 second.
    int EditPart() const { return FEditPart; }
    const QString &EditBuffer() const { return FEditBuffer; }
    bool IsEditing() const { return FEditPart >= 0; }
    TkvtTimeSpinPart HotPart() const { return FHotPart; }

    // Keys while a field is typed into; true when consumed.
    bool HandleCharKey(QChar AKey);
    bool HandleKeyDown(TkvtKey AKey);

protected:
    void paintEvent(QPaintEvent *AEvent) override;
    void mousePressEvent(QMouseEvent *AEvent) override;
    void mouseMoveEvent(QMouseEvent *AEvent) override;
    void leaveEvent(QEvent *AEvent) override;

private:
    int Sc(int AValue) const { return ScaleFn ? ScaleFn(AValue) : AValue; }
    int FieldCount() const { return FShowSeconds ? 3 : 2; }
    int CaptionSpace() const;
    int FieldValue(int APart) const;
    void StoreField(int APart, int AValue);

    int FHour = 0;
    int FMinute = 0;
    int FSecond = 0;
    bool FShowSeconds = false;
    QString FCaption = QStringLiteral("Время - ");
    Widgets::TFont FFont{QStringLiteral("Segoe UI"), 9};
    TkvtTimeSpinPart FHotPart = TkvtTimeSpinPart::tspNone;
    int FEditPart = -1;
    QString FEditBuffer;
};

// The borderless window under the date edit: it never takes the activation, and a press outside
// it and outside its edit closes it after the event.
class TkvtDateDropDownForm final : public QWidget {
    Q_OBJECT

public:
    // The private message a press outside sends the window.
    static constexpr int kCloseDropDownMessage = 1124;

    explicit TkvtDateDropDownForm(TkvtDateEdit *AOwnerEdit);
    ~TkvtDateDropDownForm() override;

    void PositionDropDown();
    // Hides the window and closes the edit up; a request while one runs is ignored.
    void CloseDropDown();
    void InstallMouseHook();
    void RemoveMouseHook();
    bool MouseHookInstalled() const { return FMouseHook != nullptr; }
    bool Closing() const { return FClosing; }
    TkvtDateEdit *OwnerDateEdit() const { return FOwnerDateEdit; }
    // The window whose hook is installed, or nullptr.
    static TkvtDateDropDownForm *ActiveDateDropDown();

protected:
    bool event(QEvent *AEvent) override;

private:
    // The hook's test: a press outside the window and the edit posts the close message.
    void HookPress(const QPoint &AGlobalPos);

    TkvtDateEdit *FOwnerDateEdit;
    bool FClosing = false;
    QObject *FMouseHook = nullptr;
};

class TkvtDateEdit : public TkvtEdit {
    Q_OBJECT

public:
    explicit TkvtDateEdit(QWidget *AParent = nullptr, Widgets::TComponent *AOwner = nullptr);
    ~TkvtDateEdit() override;

    // The whole day, 0 for no date.
    Rtl::TDateTime Date() const { return FDate; }
    void SetDate(Rtl::TDateTime AValue);
    // The fraction of a day.
    Rtl::TDateTime Time() const { return FTime; }
    void SetTime(Rtl::TDateTime AValue);
    // 0 without a date; the time counts when the format shows one or the panel is on.
    Rtl::TDateTime DateTime() const;
    void SetDateTime(Rtl::TDateTime AValue);
    TkvtDateFormat DateFormat() const { return FDateFormat; }
    void SetDateFormat(TkvtDateFormat AValue);
    const QString &DisplayFormat() const { return FDisplayFormat; }
    void SetDisplayFormat(const QString &AValue);
    TkvtCalendarSettings &CalendarSettings() { return FCalendarSettings; }
    void SetCalendarSettings(const TkvtCalendarSettings &AValue) { FCalendarSettings.Assign(AValue); }
    // Pixels at 96 dpi.
    int ButtonWidth() const { return FButtonWidth; }
    void SetButtonWidth(int AValue);
    TColor ButtonColor() const { return FButtonColor; }
    void SetButtonColor(TColor AValue);
    TColor ButtonColorHot() const { return FButtonColorHot; }
    void SetButtonColorHot(TColor AValue);
    // Plain fields; the bounds apply to typed dates when enabled.
    Rtl::TDateTime MinDate;
    Rtl::TDateTime MaxDate;
    bool UseMinDate = false;
    bool UseMaxDate = false;
    // Any left press opens or closes the drop-down.
    bool DropDownOnClick = false;

    bool DroppedDown() const { return FDroppedDown; }
    bool ButtonHot() const { return FButtonHot; }
    // The client rectangle less the button strip.
    QRect GetEditInputRect() const;
    QRect GetButtonRect() const;
    // Pixels at 96 dpi at this control's pixels per inch.
    int ScaleByPPI(int AValue) const;

    QString GetEffectiveFormat() const;
    bool FormatHasTime() const;
    // AText read by the effective format; false for text that names no valid date and time.
    bool TryParseDateText(const QString &AText, Rtl::TDateTime &ADate, Rtl::TDateTime &ATime) const;
    // The parse, then the enabled bounds (the date part only).
    bool ValidateDateText(const QString &AText, Rtl::TDateTime &ADate, Rtl::TDateTime &ATime) const;
    // The value in the effective format, empty without a date.
    QString FormatValue() const;

    void ShowDropDown();
    void CloseUp();
    void ToggleDropDown();
    TkvtDateDropDownForm *DropDownForm() const { return FDropDownForm; }
    TkvtMonthCalendar *DropDownCalendar() const { return FDropDownCalendar; }
    TkvtTimePanel *TimePanel() const { return FTimePanel; }

    Widgets::TNotifyEvent OnDateChange;
    Widgets::TNotifyEvent OnDropDown;
    Widgets::TNotifyEvent OnCloseUp;

    void DoEnter() override;
    void DoExit() override;
    void DoChange() override;
    int GetTextRightEdge() const override;
    // Date and time 0 and an event; neither read-only nor the undo history stop it.
    void Clear() override;
    void HandleKeyDown(TkvtKey &Key, Qt::KeyboardModifiers Shift) override;
    void HandleKeyPress(QChar Key) override;

protected:
    void DoLoaded() override;
    bool event(QEvent *AEvent) override;
    void paintEvent(QPaintEvent *AEvent) override;
    void mousePressEvent(QMouseEvent *AEvent) override;
    void mouseMoveEvent(QMouseEvent *AEvent) override;

private:
    friend class TkvtCalendarSettings;

    void UpdateText();
    // The value read from the text while typing, without an event and without the bounds.
    void ApplyTextLive();
    void CommitText();
    // OnDateChange, remembering the value it announced.
    void DateChanged();
    void RememberAnnounced();
    void ApplyCalendarSettings(TkvtMonthCalendar &ACalendar) const;
    void CalendarDateSelected(Rtl::TDateTime ADate);
    void TimePanelChanged();
    void CalendarSettingsChanged();
    void LayoutDropDown();
    void DrawCalendarButton(QPainter &APainter) const;

    Rtl::TDateTime FDate;
    Rtl::TDateTime FTime;
    TkvtDateFormat FDateFormat = TkvtDateFormat::kdfDDMMYYYY;
    QString FDisplayFormat = QStringLiteral("dd.mm.yy - hh:nn");
    TkvtCalendarSettings FCalendarSettings{this};
    TkvtDateDropDownForm *FDropDownForm = nullptr;
    TkvtMonthCalendar *FDropDownCalendar = nullptr;
    TkvtTimePanel *FTimePanel = nullptr;
    bool FDroppedDown = false;
    int FButtonWidth = 24;
    TColor FButtonColor = TColor(0x888888);
    TColor FButtonColorHot = TColor(0x555555);
    bool FButtonHot = false;
    bool FUpdatingText = false;
    // What the edit last told its listeners (at focus entry or by OnDateChange): a commit that
    // fails goes back to it, so a half-typed value never stays stored.
    Rtl::TDateTime FAnnouncedDate;
    Rtl::TDateTime FAnnouncedTime;
    // The text the edit last wrote and the value behind it: left as it was, the text gives that
    // value back, with the seconds and the century the format does not show.
    QString FShownText;
    Rtl::TDateTime FShownDate;
    Rtl::TDateTime FShownTime;
};
