// What the date edit opens: its calendar settings, the time panel and the drop-down window with
// its outside-press hook.
#include "TovrinUtils/Components/kvtControls/kvtDateEdit.h"

#include "TovrinUtils/Components/kvtControls/kvtDropDownForm.h"

#include "Platform/Widgets/Widgets.Application.h"

#include <QApplication>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>

using Widgets::ColorToQColor;

// ---------------------------------------------------------------------------------------------
// Calendar settings

TkvtCalendarSettings::TkvtCalendarSettings(TkvtDateEdit *AOwnerEdit) : FOwnerEdit(AOwnerEdit)
{
    // Both fonts share this handler. FAssigning mutes it while Assign copies them, so listeners
    // hear one Changed() after all fields are in place instead of one per font.
    FFont.OnChange = [this] {
        if (!FAssigning)
            Changed();
    };
    FTimeFont.OnChange = FFont.OnChange;
}

void TkvtCalendarSettings::SetShowTime(bool AValue)
{
    if (AValue == FShowTime)
        return;
    FShowTime = AValue;
    FormatChanged();
}

void TkvtCalendarSettings::SetTimeFormat(TkvtTimeFormat AValue)
{
    if (AValue == FTimeFormat)
        return;
    FTimeFormat = AValue;
    FormatChanged();
}

// ShowTime and TimeFormat come here instead of going through Changed(), so an existing calendar or
// time panel is not restyled. ShowDropDown reads both settings the next time it opens.
void TkvtCalendarSettings::FormatChanged()
{
    if (FOwnerEdit) {
        FOwnerEdit->UpdateText();
        FOwnerEdit->update();
    }
}

void TkvtCalendarSettings::Assign(const TkvtSettings &ASource)
{
    const auto *source = dynamic_cast<const TkvtCalendarSettings *>(&ASource);
    if (!source)
        return TkvtSettings::Assign(ASource);
    // A setting added to the class has to be copied here and, if the calendar draws with it,
    // passed on in TkvtDateEdit::ApplyCalendarSettings as well.
    ColorBackground = source->ColorBackground;
    ColorHeaderText = source->ColorHeaderText;
    ColorDayNames = source->ColorDayNames;
    ColorDayNormal = source->ColorDayNormal;
    ColorDayOtherMonth = source->ColorDayOtherMonth;
    ColorDayWeekend = source->ColorDayWeekend;
    ColorSelectedBg = source->ColorSelectedBg;
    ColorSelectedText = source->ColorSelectedText;
    ColorHoverBg = source->ColorHoverBg;
    ColorTodayText = source->ColorTodayText;
    ColorNavArrow = source->ColorNavArrow;
    ColorNavArrowHover = source->ColorNavArrowHover;
    ColorSeparator = source->ColorSeparator;
    BorderColor = source->BorderColor;
    BorderWidth = source->BorderWidth;
    BorderRadius = source->BorderRadius;
    ShowToday = source->ShowToday;
    FirstDayOfWeek = source->FirstDayOfWeek;
    DropDownWidth = source->DropDownWidth;
    DropDownHeight = source->DropDownHeight;
    ColorTimeSeparator = source->ColorTimeSeparator;
    TimeSeparatorWidth = source->TimeSeparatorWidth;
    ColorTimeText = source->ColorTimeText;
    ColorTimeButton = source->ColorTimeButton;
    ColorTimeButtonHover = source->ColorTimeButtonHover;
    TimePanelHeight = source->TimePanelHeight;
    // Copied as values: the edit shows its text again on its next change.
    FShowTime = source->FShowTime;
    FTimeFormat = source->FTimeFormat;
    FAssigning = true;
    FFont.Assign(source->FFont);
    FTimeFont.Assign(source->FTimeFont);
    FAssigning = false;
    Changed();
}

// ---------------------------------------------------------------------------------------------
// Time panel

namespace {

constexpr int kSpinWidth = 16;
constexpr int kFieldWidth = 30;
constexpr int kGroupGap = 14;
constexpr int kCaptionGap = 6;
constexpr int kMinMargin = 6;
constexpr int kFieldHalfHeight = 11;
constexpr int kCaretInset = 3;

// The parts after tspNone run in pairs, down before up, one pair per field, so these helpers
// convert by arithmetic: part 3 gives (3 - 1) / 2 = field 1, and the remainder 0 makes it a down
// button. Reordering the enum would break them.
TkvtTimeSpinPart DownPart(int AField) { return TkvtTimeSpinPart(int(TkvtTimeSpinPart::tspHourDown) + 2 * AField); }
TkvtTimeSpinPart UpPart(int AField) { return TkvtTimeSpinPart(int(TkvtTimeSpinPart::tspHourUp) + 2 * AField); }
int FieldOfPart(TkvtTimeSpinPart APart) { return (int(APart) - 1) / 2; }
bool IsUpPart(TkvtTimeSpinPart APart) { return (int(APart) - 1) % 2 == 1; }
int FieldMaximum(int AField) { return AField == 0 ? 23 : 59; }

} // namespace

TkvtTimePanel::TkvtTimePanel(QWidget *AParent) : QWidget(AParent)
{
    // The panel takes no focus, so typed keys reach it through the edit's key handlers. Mouse
    // tracking delivers moves without a pressed button, which the hover colour needs, and the
    // opaque attribute obliges paintEvent to fill the whole rectangle.
    setFocusPolicy(Qt::NoFocus);
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
    FFont.OnChange = [this] { update(); };
}

// Wraps values that are too large (24 hours become 0) and does not raise OnTimeChange, so the edit
// can push its time in without hearing it back as a user's change.
void TkvtTimePanel::SetTime(int AHour, int AMinute, int ASecond)
{
    FHour = AHour % 24;
    FMinute = AMinute % 60;
    FSecond = ASecond % 60;
    update();
}

void TkvtTimePanel::SetShowSeconds(bool AValue)
{
    FShowSeconds = AValue;
    update();
}

void TkvtTimePanel::SetCaption(const QString &AValue)
{
    FCaption = AValue;
    update();
}

void TkvtTimePanel::SetPanelFont(const Widgets::TFont &AValue) { FFont.Assign(AValue); }

int TkvtTimePanel::CaptionSpace() const
{
    if (FCaption.isEmpty())
        return 0;
    return QFontMetrics(FFont.ToQFont()).horizontalAdvance(FCaption) + Sc(kCaptionGap);
}

QRect TkvtTimePanel::GetFieldRect(int APart) const
{
    const int n = FieldCount();
    const int b = Sc(kSpinWidth), f = Sc(kFieldWidth), g = Sc(kGroupGap);
    const int w = f + 2 * b;
    const int c = CaptionSpace();
    // Half of what groups, gaps and caption leave over, but at least the minimum margin. Unscaled,
    // three fields need 3 * 62 + 2 * 14 = 214, so a panel 240 wide without a caption gets a margin
    // of 13 and its first field starts at 13 + 16 = 29.
    const int m = qMax(Sc(kMinMargin), (width() - n * w - g * (n - 1) - c) / 2);
    const int left = c + m + APart * (g + w) + b;
    const int top = height() / 2 - Sc(kFieldHalfHeight);
    const int bottom = height() / 2 + Sc(kFieldHalfHeight);
    // A QRect built from two points includes both of them, hence the step back by one: from left
    // 29 the right edge is 58 and the width exactly 30.
    return QRect(QPoint(left, top), QPoint(left + f, bottom) - QPoint(1, 1));
}

QRect TkvtTimePanel::GetSpinRect(TkvtTimeSpinPart APart) const
{
    if (APart == TkvtTimeSpinPart::tspNone)
        return QRect();
    const QRect field = GetFieldRect(FieldOfPart(APart));
    const int b = Sc(kSpinWidth);
    if (IsUpPart(APart))
        return QRect(field.right() + 1, field.top(), b, field.height());
    return QRect(field.left() - b, field.top(), b, field.height());
}

TkvtTimeSpinPart TkvtTimePanel::HitSpin(const QPoint &APos) const
{
    // With seconds hidden their buttons are not painted, so they must not be hit either.
    const int last = FShowSeconds ? int(TkvtTimeSpinPart::tspSecUp) : int(TkvtTimeSpinPart::tspMinUp);
    for (int part = int(TkvtTimeSpinPart::tspHourDown); part <= last; ++part)
        if (GetSpinRect(TkvtTimeSpinPart(part)).contains(APos))
            return TkvtTimeSpinPart(part);
    return TkvtTimeSpinPart::tspNone;
}

int TkvtTimePanel::HitField(const QPoint &APos) const
{
    for (int field = 0; field < FieldCount(); ++field)
        if (GetFieldRect(field).contains(APos))
            return field;
    return -1;
}

QPoint TkvtTimePanel::CaptionPos() const
{
    const QFontMetrics metrics(FFont.ToQFont());
    return QPoint(GetSpinRect(TkvtTimeSpinPart::tspHourDown).left() - metrics.horizontalAdvance(FCaption) - Sc(kCaptionGap),
                  (height() - metrics.height()) / 2);
}

int TkvtTimePanel::FieldValue(int APart) const { return APart == 0 ? FHour : APart == 1 ? FMinute : FSecond; }

void TkvtTimePanel::StoreField(int APart, int AValue)
{
    if (APart == 0)
        FHour = AValue % 24;
    else if (APart == 1)
        FMinute = AValue % 60;
    else
        FSecond = AValue % 60;
}

void TkvtTimePanel::StepPart(TkvtTimeSpinPart APart)
{
    if (APart == TkvtTimeSpinPart::tspNone)
        return;
    const int field = FieldOfPart(APart);
    const int modulo = field == 0 ? 24 : 60;
    // Stepping down adds modulo - 1 instead of subtracting, which keeps the sum from going
    // negative: hour 0 becomes (0 + 23) % 24 = 23. Minute 59 stepped up becomes 0, and the hour is
    // not carried.
    StoreField(field, (FieldValue(field) + (IsUpPart(APart) ? 1 : modulo - 1)) % modulo);
    update();
    if (OnTimeChange)
        OnTimeChange(this);
}

// Starts with an empty buffer: the old value leaves the box but stays stored. The edit answers
// OnFieldEditBegin by taking the focus, which brings the digits here.
void TkvtTimePanel::BeginFieldEdit(int APart)
{
    FEditPart = APart;
    FEditBuffer.clear();
    update();
    if (OnFieldEditBegin)
        OnFieldEditBegin(this);
}

void TkvtTimePanel::CommitFieldEdit()
{
    if (FEditPart < 0)
        return;
    // An empty buffer means that nothing was typed: the stored value stays and no event goes out.
    if (!FEditBuffer.isEmpty()) {
        bool ok = false;
        const int value = FEditBuffer.toInt(&ok);
        StoreField(FEditPart, ok ? value : 0);
        if (OnTimeChange)
            OnTimeChange(this);
    }
    FEditPart = -1;
    FEditBuffer.clear();
    update();
}

void TkvtTimePanel::NextFieldEdit()
{
    if (FEditPart < 0)
        return;
    // CommitFieldEdit sets FEditPart to -1, so the field number is saved first. After the last
    // field the editing simply ends.
    const int edited = FEditPart;
    CommitFieldEdit();
    if (edited < FieldCount() - 1)
        BeginFieldEdit(edited + 1);
}

void TkvtTimePanel::CancelFieldEdit()
{
    FEditPart = -1;
    FEditBuffer.clear();
    update();
}

bool TkvtTimePanel::HandleCharKey(QChar AKey)
{
    if (FEditPart < 0 || !(AKey >= u'0' && AKey <= u'9'))
        return false;
    if (FEditBuffer.size() >= 2) {
        NextFieldEdit();
        if (FEditPart < 0)
            return true;
    }
    FEditBuffer += AKey;
    // A second digit that makes the number too large starts the field afresh: in the hours, 2 then
    // 5 gives 25 > 23, so the buffer becomes 5 and waits for another digit.
    if (FEditBuffer.toInt() > FieldMaximum(FEditPart))
        FEditBuffer = QString(AKey);
    // Two digits fill a field, so typing 1, 2, 3, 0 from the hours on sets 12 and 30 without a key
    // in between.
    if (FEditBuffer.size() == 2)
        NextFieldEdit();
    else
        update();
    return true;
}

// Returns false for a key it does not use, and the edit then treats it as its own. Escape here
// ends only the field's editing; the next one reaches the edit and closes the drop-down.
bool TkvtTimePanel::HandleKeyDown(TkvtKey AKey)
{
    if (FEditPart < 0)
        return false;
    switch (AKey) {
    case TkvtKey::Return:
    case TkvtKey::Tab: NextFieldEdit(); return true;
    case TkvtKey::Escape: CancelFieldEdit(); return true;
    case TkvtKey::Up: StepPart(UpPart(FEditPart)); return true;
    case TkvtKey::Down: StepPart(DownPart(FEditPart)); return true;
    default: return false;
    }
}

void TkvtTimePanel::mousePressEvent(QMouseEvent *AEvent)
{
    if (AEvent->button() != Qt::LeftButton)
        return;
    const QPoint pos = AEvent->position().toPoint();
    const TkvtTimeSpinPart spin = HitSpin(pos);
    if (spin != TkvtTimeSpinPart::tspNone) {
        // Typed digits are stored before the step, so 15 typed in the hours and a press on the up
        // button give 16.
        CommitFieldEdit();
        StepPart(spin);
        return;
    }
    const int field = HitField(pos);
    if (field < 0) {
        CommitFieldEdit();
        return;
    }
    // Another press in the field being edited keeps the digits typed so far.
    if (field == FEditPart)
        return;
    CommitFieldEdit();
    BeginFieldEdit(field);
}

void TkvtTimePanel::mouseMoveEvent(QMouseEvent *AEvent)
{
    const TkvtTimeSpinPart hot = HitSpin(AEvent->position().toPoint());
    if (hot != FHotPart) {
        FHotPart = hot;
        update();
    }
}

void TkvtTimePanel::leaveEvent(QEvent *AEvent)
{
    QWidget::leaveEvent(AEvent);
    FHotPart = TkvtTimeSpinPart::tspNone;
    update();
}

void TkvtTimePanel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), ColorToQColor(ColorBackground));
    if (SeparatorWidth > 0)
        painter.fillRect(QRect(0, 0, width(), Sc(SeparatorWidth)), ColorToQColor(ColorSeparator));
    const QFont font = FFont.ToQFont();
    const QFontMetrics metrics(font);
    painter.setFont(font);
    if (!FCaption.isEmpty()) {
        painter.setPen(ColorToQColor(ColorText));
        const QPoint at = CaptionPos();
        painter.drawText(QRect(at, QSize(metrics.horizontalAdvance(FCaption), metrics.height())), Qt::AlignLeft, FCaption);
    }
    for (int field = 0; field < FieldCount(); ++field) {
        const QRect box = GetFieldRect(field);
        const bool editing = field == FEditPart;
        QString text;
        if (editing) {
            painter.fillRect(box, ColorToQColor(ColorButtonHover));
            painter.setPen(Qt::white);
            text = FEditBuffer;
        } else {
            painter.setPen(ColorToQColor(ColorText));
            text = QStringLiteral("%1").arg(FieldValue(field), 2, 10, QLatin1Char('0'));
        }
        painter.drawText(box, Qt::AlignCenter, text);
        if (editing) {
            // The caret stands just behind the centred digits, half their width from the middle of
            // the box.
            const int right = box.center().x() + metrics.horizontalAdvance(text) / 2 + 1;
            painter.drawLine(right, box.top() + Sc(kCaretInset), right, box.bottom() - Sc(kCaretInset));
        }
        if (field + 1 < FieldCount()) {
            const QRect next = GetFieldRect(field + 1);
            const int x = (box.right() + next.left()) / 2;
            painter.setPen(ColorToQColor(ColorText));
            painter.drawText(QRect(x - 4, box.top(), 8, box.height()), Qt::AlignCenter, QStringLiteral(":"));
        }
    }
    painter.setRenderHint(QPainter::Antialiasing);
    const int last = FShowSeconds ? int(TkvtTimeSpinPart::tspSecUp) : int(TkvtTimeSpinPart::tspMinUp);
    for (int part = int(TkvtTimeSpinPart::tspHourDown); part <= last; ++part) {
        const QRect button = GetSpinRect(TkvtTimeSpinPart(part));
        const double size = 0.6 * button.height();
        const TColor color = FHotPart == TkvtTimeSpinPart(part) ? ColorButtonHover : ColorButton;
        painter.setPen(QPen(ColorToQColor(color), qMax(0.13 * size, 1.2)));
        const QPointF centre = QRectF(button).center() + QPointF(0, Sc(1));
        DrawChevron(painter, centre.x(), centre.y(), size, IsUpPart(TkvtTimeSpinPart(part)) ? 1 : -1);
    }
}

// ---------------------------------------------------------------------------------------------
// The drop-down window

namespace {

// A QPointer, so it turns null by itself if the window is destroyed. InstallMouseHook sets it, and
// HookPress acts only in the window it names.
QPointer<TkvtDateDropDownForm> GActiveDateDropDown;

} // namespace

TkvtDateDropDownForm::TkvtDateDropDownForm(TkvtDateEdit *AOwnerEdit)
    : QWidget(nullptr, Widgets::kFloatingWindowFlags), FOwnerDateEdit(AOwnerEdit)
{
    // Showing the window must not take the activation from the edit, which goes on receiving the
    // keys while the calendar is open.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    setObjectName(QStringLiteral("DateDropDownForm"));
    resize(240, 240);
}

TkvtDateDropDownForm::~TkvtDateDropDownForm()
{
    FClosing = true;
    RemoveMouseHook();
    FOwnerDateEdit = nullptr;
}

TkvtDateDropDownForm *TkvtDateDropDownForm::ActiveDateDropDown() { return GActiveDateDropDown; }

void TkvtDateDropDownForm::PositionDropDown()
{
    TkvtDateEdit *edit = FOwnerDateEdit;
    if (!edit || !edit->parentWidget())
        return;
    const TkvtCalendarSettings &settings = edit->CalendarSettings();
    const int width = settings.DropDownWidth > 0 ? settings.DropDownWidth : qMax(edit->ScaleByPPI(240), edit->width());
    // A fixed height wins, then the calendar's own minimum, then 300; the time panel is added to
    // whichever was taken. ShowDropDown creates and styles the calendar first, so that its minimum
    // is known here.
    int height = settings.DropDownHeight > 0 ? settings.DropDownHeight
                 : edit->DropDownCalendar()   ? edit->DropDownCalendar()->GetMinHeight()
                                              : 300;
    if (settings.ShowTime())
        height += edit->ScaleByPPI(settings.TimePanelHeight);
    const QPoint editTop = edit->parentWidget()->mapToGlobal(edit->pos());
    const QPoint start(editTop.x(), editTop.y() + edit->height());
    const QRect area = Widgets::WorkAreaAt(start);
    int x = start.x();
    if (x + width > area.x() + area.width())
        x = area.x() + area.width() - width;
    // The left edge is checked last, so a window wider than the work area runs out on the right
    // and not on the left.
    x = qMax(x, area.left());
    int y = start.y();
    // Goes above the edit if the space below is too small. With the edit at 900 and 24 high, a
    // window of 260 and a work area ending at 1040, 924 + 260 = 1184 is too far down, so y becomes
    // 900 - 260 = 640.
    if (y + height > area.y() + area.height())
        y = qMax(editTop.y() - height, area.top());
    setGeometry(x, y, width, height);
}

void TkvtDateDropDownForm::InstallMouseHook()
{
    if (FMouseHook)
        return;
    GActiveDateDropDown = this;
    FMouseHook = new TkvtPressHook(this, [this](const QPoint &AGlobalPos) { HookPress(AGlobalPos); });
    TkvtDropDownForm::RegisterInsideWindow(this);
}

// Can be called repeatedly, as CloseDropDown, CloseUp and the destructors do: only the first call
// finds a hook to delete and a window to unregister.
void TkvtDateDropDownForm::RemoveMouseHook()
{
    if (FMouseHook) {
        delete FMouseHook;
        FMouseHook = nullptr;
        TkvtDropDownForm::UnregisterInsideWindow(this);
    }
    if (GActiveDateDropDown == this)
        GActiveDateDropDown = nullptr;
}

void TkvtDateDropDownForm::HookPress(const QPoint &AGlobalPos)
{
    if (GActiveDateDropDown != this || FClosing || !isVisible())
        return;
    if (frameGeometry().contains(AGlobalPos))
        return;
    // A press on the edit is left to its own mousePressEvent, which toggles the drop-down on the
    // button. If the window had closed already, that toggle would open it again.
    TkvtDateEdit *edit = FOwnerDateEdit;
    if (edit && edit->parentWidget() &&
        QRect(edit->parentWidget()->mapToGlobal(edit->pos()), edit->size()).contains(AGlobalPos))
        return;
    // After the press: the window may be handling an event of its own now.
    QCoreApplication::postEvent(this, new QEvent(QEvent::Type(kCloseDropDownMessage)));
}

bool TkvtDateDropDownForm::event(QEvent *AEvent)
{
    if (AEvent->type() == QEvent::Type(kCloseDropDownMessage)) {
        CloseDropDown();
        return true;
    }
    const bool result = QWidget::event(AEvent);
    // Activated anyway (a window manager's doing): leaving it again closes it, after the event.
    if (AEvent->type() == QEvent::ActivationChange && !isActiveWindow() && !FClosing && isVisible())
        QCoreApplication::postEvent(this, new QEvent(QEvent::Type(kCloseDropDownMessage)));
    return result;
}

void TkvtDateDropDownForm::CloseDropDown()
{
    if (FClosing)
        return;
    // hide() can change the activation, and CloseUp() removes the hook and hides the window once
    // more. Meanwhile the flag keeps event() and HookPress from posting another close and makes a
    // nested call return at once.
    FClosing = true;
    try {
        RemoveMouseHook();
        hide();
        if (FOwnerDateEdit)
            FOwnerDateEdit->CloseUp();
    } catch (...) {
        // CloseUp runs the OnCloseUp listener, which may throw; a flag left set would block each
        // later close.
        FClosing = false;
        throw;
    }
    FClosing = false;
}
