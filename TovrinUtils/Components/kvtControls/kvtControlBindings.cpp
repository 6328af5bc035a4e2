/*
 * Ties controls to named fields of the owner's current record and keeps both sides in step. A
 * binding swaps the owner's handlers into the control and puts the earlier ones back when unbound.
 * Field to control runs through UpdateControlValue, DecodedField and ShowValue; control to field
 * through PostControlValue, ReadControlValue and SetField. FUpdatingControl keeps one direction
 * from setting off the other, and the value and record remembered at focus time let CommitValue
 * report an edit once. Last comes a list of smart panels that drops each panel as it is destroyed.
 */
#include "TovrinUtils/Components/kvtControls/kvtControlBindings.h"

#include "TovrinUtils/Components/kvtControls/kvtCheckBox.h"
#include "TovrinUtils/Components/kvtControls/kvtDateEdit.h"
#include "TovrinUtils/Components/kvtControls/kvtEdit.h"
#include "TovrinUtils/Components/kvtControls/kvtImage.h"
#include "TovrinUtils/Components/kvtControls/kvtLookupComboBox.h"
#include "TovrinUtils/Components/kvtControls/kvtMemo.h"
#include "TovrinUtils/Components/kvtControls/kvtPasswordEdit.h"
#include "TovrinUtils/Components/kvtControls/kvtRadioButton.h"
#include "TovrinUtils/Components/kvtControls/kvtSmartPanel.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/Rtl/Rtl.DateTime.h"
#include "Platform/Rtl/Rtl.Exceptions.h"
#include "Platform/Rtl/Rtl.FloatFormat.h"
#include "Platform/Rtl/Rtl.FormatSettings.h"
#include "Platform/Rtl/Rtl.Math.h"
#include "Platform/Rtl/Rtl.Strings.h"

#include <QLineEdit>
#include <QScopeGuard>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

bool IsString(const TFieldValue &AValue) { return AValue.FieldType() == TThSafeFieldType::tftString; }

// Sets the flag for the scope and puts back what it was.
[[nodiscard]] auto Hold(bool &AFlag)
{
    // The earlier value is kept rather than assuming false, so a nested hold that ends first does
    // not lower the flag for the outer one. The guard refers to the flag itself, which must
    // outlive it; dropping the returned guard would restore the flag at once.
    const bool previous = std::exchange(AFlag, true);
    return qScopeGuard([&AFlag, previous] { AFlag = previous; });
}

// Drops blanks anywhere in the text, not just at the ends, and isSpace also covers the no-break
// space. Grouped digits such as "1 234" become "1234" and can be parsed.
QString WithoutBlanks(const QString &AText)
{
    QString result;
    result.reserve(AText.size());
    for (const QChar c : AText)
        if (!c.isSpace())
            result += c;
    return result;
}

// What an edit in integer mode shows of a value.
QString IntegerText(const TFieldValue &AValue)
{
    switch (AValue.FieldType()) {
    case TThSafeFieldType::tftNull: return QString();
    case TThSafeFieldType::tftInteger: return QString::number(AValue.IntValue());
    case TThSafeFieldType::tftFloat: {
        qint64 rounded = 0;
        // A float is shown rounded to a whole number; one that cannot be rounded into 64 bits
        // keeps its own text instead of showing a wrong number.
        return Rtl::TryRound(AValue.FloatValue(), rounded) ? QString::number(rounded) : AValue.AsString();
    }
    case TThSafeFieldType::tftString: {
        qint64 number = 0;
        // Text that parses is shown in plain form, so "007" reads "7"; text that does not parse,
        // such as "12a", is shown as it stands so that nothing in the field is hidden.
        return Rtl::TryStrToInt64(AValue.StringValue(), number) ? QString::number(number) : AValue.StringValue();
    }
    default: return AValue.AsString();
    }
}

// What an edit in float mode shows of a value: ADecimals decimals with the process separator.
QString FloatText(const TFieldValue &AValue, int ADecimals)
{
    double number = 0;
    switch (AValue.FieldType()) {
    case TThSafeFieldType::tftNull: return QString();
    case TThSafeFieldType::tftInteger: number = double(AValue.IntValue()); break;
    case TThSafeFieldType::tftFloat: number = AValue.FloatValue(); break;
    case TThSafeFieldType::tftString:
        if (!Rtl::TryStrToFloat(AValue.StringValue(), number))
            return AValue.StringValue();
        break;
    default: return AValue.AsString();
    }
    // Infinities and NaN have no digits for the mask to lay out, so they fall back to the value's
    // own text.
    if (!std::isfinite(number))
        return AValue.AsString();
    // The mask is "0." followed by one zero for each decimal: with ADecimals 3 it is "0.000" and
    // 1.5 gets the digits 1, 5, 0, 0. A negative count is taken as none.
    return Rtl::FormatFloat(QStringLiteral("0.") + QString(qMax(ADecimals, 0), u'0'), number);
}

// What an edit shows of a value in its input mode.
QString EditText(const TkvtEdit &AEdit, const TFieldValue &AValue)
{
    switch (AEdit.NumberSettings().InputMode()) {
    case TkvtInputMode::imInteger: return IntegerText(AValue);
    case TkvtInputMode::imFloat: return FloatText(AValue, AEdit.NumberSettings().DecimalPlaces());
    default: return AValue.AsString();
    }
}

// Decides checked or unchecked for a value that is not null; ShowValue deals with null first,
// since that may mean grayed. Among strings only the empty one, "0", "false" and "N" in either
// case uncheck the box, so "no" or "2" checks it.
bool CheckedByValue(const TFieldValue &AValue)
{
    switch (AValue.FieldType()) {
    case TThSafeFieldType::tftString: {
        const QString &text = AValue.StringValue();
        return !(text.isEmpty() || text == u"0" || text.compare(u"false", Qt::CaseInsensitive) == 0 ||
                 text.compare(u"N", Qt::CaseInsensitive) == 0);
    }
    case TThSafeFieldType::tftInteger: return AValue.IntValue() != 0;
    case TThSafeFieldType::tftBoolean: return AValue.BoolValue();
    default: return AValue.AsString() != u"0";
    }
}

// The type counts as well as the value: an integer 1 and a string "1" are different here. After a
// post this notices a record that stored the value as another type.
bool SameValue(const TFieldValue &A, const TFieldValue &B)
{
    return A.FieldType() == B.FieldType() && A.CompareTo(B) == 0;
}

} // namespace

// Gives a default TDateTime for whatever is not a date, including null, booleans and unparsable
// text; ShowValue reads a value of 0 as no date.
Rtl::TDateTime BindingValueAsDate(const TFieldValue &AValue)
{
    switch (AValue.FieldType()) {
    case TThSafeFieldType::tftString: {
        Rtl::TDateTime date;
        const QString &text = AValue.StringValue();
        // The order matters: the ISO form is tried first as it does not hang on the locale, then a
        // plain date, then a date with a time. The first reading that succeeds wins.
        if (TryISOStrToDateTime(text, date) || Rtl::TryStrToDate(text, date) || Rtl::TryStrToDateTime(text, date))
            return date;
        return Rtl::TDateTime();
    }
    // Numbers are taken as day counts, so 2.5 is noon of day 2.
    case TThSafeFieldType::tftInteger: return Rtl::TDateTime(double(AValue.IntValue()));
    case TThSafeFieldType::tftFloat: return Rtl::TDateTime(AValue.FloatValue());
    case TThSafeFieldType::tftDateTime: return AValue.DateTimeValue();
    default: return Rtl::TDateTime();
    }
}

// ---------------------------------------------------------------------------------------------
// TkvtControlBinding

TkvtControlBinding::TkvtControlBinding(TkvtControlBindings *ACollection) : FCollection(ACollection) {}

// Gives the control its own handlers back, so a control that lives longer than its binding is not
// left calling the owner on its behalf.
TkvtControlBinding::~TkvtControlBinding() { Unhook(); }

IkvtBindingOwner *TkvtControlBinding::BindingOwner() const { return FCollection ? FCollection->FOwner : nullptr; }

// Gives -1 without a collection and also once Delete has taken the binding out of the list.
int TkvtControlBinding::Index() const { return FCollection ? FCollection->IndexOf(this) : -1; }

QString TkvtControlBinding::DisplayName() const
{
    // Either side that is unknown shows as a question mark: an edit named edPrice with no field
    // yet gives "edPrice -> ?".
    const QString control = FControl && !FControl->objectName().isEmpty() ? FControl->objectName() : QStringLiteral("?");
    return control + QStringLiteral(" -> ") + (FFieldName.isEmpty() ? QStringLiteral("?") : FFieldName);
}

// The kind settles which static_cast the other methods make on the control, so a test placed in
// the wrong order or a wrong kind would lead to a cast to the wrong class. TkvtLookupComboBox and
// TkvtDateEdit are TkvtEdits too and would be taken for plain edits if that test came before
// theirs.
TkvtControlBinding::TKind TkvtControlBinding::KindOf(QWidget *AControl)
{
    // Derived classes first.
    if (!AControl)
        return TKind::None;
    if (qobject_cast<TkvtLookupComboBox *>(AControl))
        return TKind::LookupComboBox;
    if (qobject_cast<TkvtDateEdit *>(AControl))
        return TKind::DateEdit;
    if (qobject_cast<TkvtMonthCalendar *>(AControl))
        return TKind::MonthCalendar;
    if (qobject_cast<TkvtMemo *>(AControl))
        return TKind::Memo;
    if (qobject_cast<TkvtEdit *>(AControl))
        return TKind::Edit;
    if (qobject_cast<TkvtCheckBox *>(AControl))
        return TKind::CheckBox;
    if (qobject_cast<TkvtRadioButton *>(AControl))
        return TKind::RadioButton;
    if (qobject_cast<QLineEdit *>(AControl))
        return TKind::PlatformEdit;
    if (qobject_cast<TkvtImage *>(AControl))
        return TKind::Image;
    return TKind::Other;
}

void TkvtControlBinding::SetControl(QWidget *AValue)
{
    if (AValue == FControl && FKind != TKind::None)
        return;
    // Must come before FControl and FKind change, because Unhook uses both to find the slots of
    // the old control.
    Unhook();
    FControl = AValue;
    FKind = KindOf(AValue);
    if (!AValue)
        return;
    // When the control dies, the binding lets go of it and then has the collection delete the
    // binding itself. After that Delete the object is gone, so nothing may follow it in this
    // handler. Without a collection the binding stays, with no control.
    FControlDestroyed = QObject::connect(AValue, &QObject::destroyed, [this] {
        ControlGone();
        if (FCollection)
            FCollection->Delete(Index());
    });
    // The handlers come from the owner, so without one there is nothing to hook; the control is
    // still remembered.
    if (BindingOwner())
        Hook();
    // Settings go in before the value, because the input mode decides how EditText words it.
    ApplyFieldDefSettings();
    UpdateControlValue(nullptr, false);
}

// Gives the addresses of the handler members inside the control, null for those its kind lacks.
// Hook and Unhook both go by it, so FKind must stay the same between the two or the backups would
// land in other slots. The addresses are good only while the control lives.
TkvtControlBinding::TEventSlots TkvtControlBinding::SlotsOf(TKind AKind, QWidget *AControl)
{
    TEventSlots events;
    const auto edit = [&](TkvtEdit *AEdit, Widgets::TNotifyEvent &AChange) {
        events.Change = &AChange;
        events.Enter = &AEdit->OnEnter;
        events.Exit = &AEdit->OnExit;
    };
    switch (AKind) {
    case TKind::LookupComboBox: {
        auto *box = static_cast<TkvtLookupComboBox *>(AControl);
        // A lookup box reports a chosen item rather than each change of its search text, so
        // OnItemSelect takes the place of the change event.
        edit(box, box->OnItemSelect);
        break;
    }
    case TKind::DateEdit: {
        auto *date = static_cast<TkvtDateEdit *>(AControl);
        edit(date, date->OnDateChange);
        break;
    }
    case TKind::Edit: {
        auto *plain = static_cast<TkvtEdit *>(AControl);
        edit(plain, plain->OnChange);
        break;
    }
    case TKind::MonthCalendar: events.DateChange = &static_cast<TkvtMonthCalendar *>(AControl)->OnDateChange; break;
    case TKind::Memo: {
        auto *memo = static_cast<TkvtMemo *>(AControl);
        events = {&memo->OnChange, &memo->OnEnter, &memo->OnExit, nullptr};
        break;
    }
    case TKind::CheckBox:
    case TKind::RadioButton: {
        auto *mark = static_cast<TkvtMarkControl *>(AControl);
        events = {&mark->OnChange, &mark->OnEnter, &mark->OnExit, nullptr};
        break;
    }
    default: break;
    }
    return events;
}

// Needs an owner and must not run twice without an Unhook between, or the owner's own handlers
// would overwrite the backups. The control's earlier handlers are set aside, not called from here.
void TkvtControlBinding::Hook()
{
    IkvtBindingOwner *owner = BindingOwner();
    const TEventSlots events = SlotsOf(FKind, FControl);
    if (events.Change)
        FOnChangeBackup = std::exchange(*events.Change, owner->GetControlChangeHandler());
    if (events.DateChange)
        FOnDateChangeBackup = std::exchange(*events.DateChange, owner->GetDateChangeHandler());
    if (events.Enter)
        FOnEnterBackup = std::exchange(*events.Enter, owner->GetControlEnterHandler());
    if (events.Exit)
        FOnExitBackup = std::exchange(*events.Exit, owner->GetControlExitHandler());
    // A QLineEdit has no handler members to swap, so its textChanged signal is connected instead.
    // It gets no enter or exit handler here. The handler is copied into the connection as it is at
    // this moment.
    if (FKind == TKind::PlatformEdit) {
        QWidget *control = FControl;
        FPlatformEditChanged = QObject::connect(static_cast<QLineEdit *>(control), &QLineEdit::textChanged,
                                                [handler = owner->GetControlChangeHandler(), control] {
                                                    handler(control);
                                                });
    }
    FHooked = true;
}

void TkvtControlBinding::Unhook()
{
    // Both connections carry pointers that the binding is about to give up, so they go first,
    // whether or not the handlers were swapped. Disconnecting an empty connection does nothing.
    QObject::disconnect(FControlDestroyed);
    QObject::disconnect(FPlatformEditChanged);
    // Writes back what Hook found, also over a handler that somebody put into the slot in the
    // meantime. Running it again is harmless, as FHooked is then false.
    if (FHooked && FControl) {
        const TEventSlots events = SlotsOf(FKind, FControl);
        if (events.Change)
            *events.Change = FOnChangeBackup;
        if (events.DateChange)
            *events.DateChange = FOnDateChangeBackup;
        if (events.Enter)
            *events.Enter = FOnEnterBackup;
        if (events.Exit)
            *events.Exit = FOnExitBackup;
    }
    FHooked = false;
    // Clearing the backups also frees whatever the stored handlers had captured.
    FOnChangeBackup = nullptr;
    FOnDateChangeBackup = nullptr;
    FOnEnterBackup = nullptr;
    FOnExitBackup = nullptr;
}

void TkvtControlBinding::ControlGone()
{
    // The control's own members are already destroyed: nothing is given back.
    FHooked = false;
    // Only this connection is dropped here; FControlDestroyed is the one now being delivered, and
    // the binding's destructor disconnects it through Unhook.
    QObject::disconnect(FPlatformEditChanged);
    FControl = nullptr;
    FKind = TKind::None;
    FInFocus = false;
}

void TkvtControlBinding::SetFieldName(const QString &AValue)
{
    if (AValue == FFieldName)
        return;
    FFieldName = AValue;
    const IkvtBindingOwner *owner = BindingOwner();
    const Widgets::TComponent *component = owner ? owner->GetOwnerComponent() : nullptr;
    // While the owner component is loading only the name is kept; the field settings and the value
    // are not applied from here.
    if (component && component->IsLoading())
        return;
    ApplyFieldDefSettings();
    UpdateControlValue(nullptr, false);
}

// Both transforms work on strings only. Decode runs on the way from the field to the control,
// encode on the way back. Nothing is redrawn here, so a caller that changes them has to update the
// control itself.
void TkvtControlBinding::SetTransform(TkvtValueTransform AEncode, TkvtValueTransform ADecode)
{
    FEncode = std::move(AEncode);
    FDecode = std::move(ADecode);
}

// A missing record or field name gives null, which ShowValue turns into an empty control. Commit
// values go through here too, so old and new are both compared in decoded form.
TFieldValue TkvtControlBinding::DecodedField(const TkvtDataRecord *ARec) const
{
    if (!ARec || FFieldName.isEmpty())
        return TFieldValue();
    TFieldValue value = ARec->GetField(FFieldName);
    if (FDecode && IsString(value))
        value = TFieldValue(FDecode(value.StringValue()));
    return value;
}

// Shows the field of ARec, or of the owner's current record when ARec is null. A call made while
// the binding is already writing to either side returns at once.
void TkvtControlBinding::UpdateControlValue(TkvtDataRecord *ARec, bool AIgnoreFocus)
{
    IkvtBindingOwner *owner = BindingOwner();
    if (!owner || !FControl || FFieldName.isEmpty() || FUpdatingControl)
        return;
    // Setting a control may raise its change event; with the flag up, PostControlValue refuses to
    // send the value just shown back to the field.
    const auto updating = Hold(FUpdatingControl);
    const TkvtDataRecord *record = ARec ? ARec : owner->GetCurrentRecord();
    const TFieldValue value = DecodedField(record);
    // A focused control keeps the value it had at focus time, unless it now shows another
    // record: a commit compares values of one record only.
    if (!FInFocus || record != FCommitRecord) {
        FCommitOldValue = value;
        FCommitRecord = record;
    }
    // The commit value is settled before this call, so handlers that run while the control is
    // being set already find it up to date.
    ShowValue(value, AIgnoreFocus);
}

// Writes only where the control differs from the value, kind by kind. AIgnoreFocus matters to the
// lookup box alone.
void TkvtControlBinding::ShowValue(const TFieldValue &AValue, bool AIgnoreFocus)
{
    QWidget *control = FControl;
    switch (FKind) {
    case TKind::LookupComboBox: {
        auto *box = static_cast<TkvtLookupComboBox *>(control);
        // While the user is in the box or has its list open, the key is left alone so that the
        // choice is not pulled away; AIgnoreFocus overrides that.
        if (!SameValue(box->KeyValue(), AValue) && (AIgnoreFocus || (!box->Focused() && !box->DroppedDown())))
            box->SetKeyValue(AValue);
        break;
    }
    case TKind::MonthCalendar: {
        auto *calendar = static_cast<TkvtMonthCalendar *>(control);
        const Rtl::TDateTime date = BindingValueAsDate(AValue);
        // Only the day counts here: 45000.25 and 45000.75 are the same day and leave the calendar
        // alone. With no date in the field the calendar keeps the day it shows.
        if (date.Value() != 0 && Rtl::DateOf(date) != Rtl::DateOf(calendar->Date()))
            calendar->SetDate(date);
        break;
    }
    case TKind::DateEdit: {
        auto *edit = static_cast<TkvtDateEdit *>(control);
        const Rtl::TDateTime date = BindingValueAsDate(AValue);
        if (date.Value() != 0) {
            // Unlike the calendar, the date edit compares the time as well, and a field without a
            // date empties it.
            if (date != edit->DateTime())
                edit->SetDateTime(date);
        } else if (edit->DateTime().Value() != 0) {
            edit->SetDateTime(Rtl::TDateTime());
        }
        break;
    }
    case TKind::CheckBox: {
        auto *box = static_cast<TkvtCheckBox *>(control);
        // Null becomes grayed only where the user could also reach that state; otherwise the box
        // is plainly unchecked.
        if (AValue.IsNull())
            box->SetCheckState(box->AllowGrayed() ? TkvtCheckState::kcsGrayed : TkvtCheckState::kcsUnchecked);
        else
            box->SetCheckState(CheckedByValue(AValue) ? TkvtCheckState::kcsChecked : TkvtCheckState::kcsUnchecked);
        break;
    }
    case TKind::RadioButton: {
        auto *button = static_cast<TkvtRadioButton *>(control);
        // The button is on when the field's text equals its Value in either case, so of several
        // buttons on one field those with another Value go off.
        button->SetCheckedSilent(!AValue.IsNull() &&
                                 AValue.AsString().compare(button->Value(), Qt::CaseInsensitive) == 0);
        break;
    }
    case TKind::Memo: {
        auto *memo = static_cast<TkvtMemo *>(control);
        const QString text = AValue.AsString();
        if (memo->Text() != text)
            memo->SetText(text);
        break;
    }
    case TKind::Image: {
        auto *image = static_cast<TkvtImage *>(control);
        if (AValue.IsNull()) {
            image->Clear();
            break;
        }
        try {
            image->LoadFromBase64(AValue.AsString());
        } catch (const Rtl::Exception &) {
            // A field that holds no picture shows none.
            image->Clear();
        }
        break;
    }
    case TKind::Edit: {
        auto *edit = static_cast<TkvtEdit *>(control);
        // Text being typed is not replaced, not even when PostControlValue wants the record's
        // value shown again. ControlExited brings an edit up to date later if nothing was typed in
        // it.
        if (edit->Focused())
            break;
        const QString text = EditText(*edit, AValue);
        if (edit->Text() != text)
            edit->SetText(text);
        break;
    }
    case TKind::PlatformEdit: {
        auto *edit = static_cast<QLineEdit *>(control);
        const QString text = AValue.AsString();
        // setText on a QLineEdit moves the cursor to the end and drops the undo history, so it is
        // called only for a real difference.
        if (edit->text() != text)
            edit->setText(text);
        break;
    }
    default: break;
    }
}

// False means that the control has nothing to post now, and the field stays as it is; it is not
// the same as a null in AValue, which is posted. AValue is not touched when false is returned.
bool TkvtControlBinding::ReadControlValue(TFieldValue &AValue) const
{
    QWidget *control = FControl;
    switch (FKind) {
    case TKind::LookupComboBox: AValue = static_cast<TkvtLookupComboBox *>(control)->KeyValue(); return true;
    case TKind::MonthCalendar: AValue = TFieldValue(static_cast<TkvtMonthCalendar *>(control)->Date()); return true;
    case TKind::DateEdit: AValue = TFieldValue(static_cast<TkvtDateEdit *>(control)->DateTime()); return true;
    case TKind::Memo: AValue = TFieldValue(static_cast<TkvtMemo *>(control)->Text()); return true;
    case TKind::PlatformEdit: AValue = TFieldValue(static_cast<QLineEdit *>(control)->text()); return true;
    case TKind::CheckBox: {
        const TkvtCheckState state = static_cast<TkvtCheckBox *>(control)->CheckState();
        // Grayed stands for no answer, and a boolean cannot express that, so the field is left
        // alone.
        if (state == TkvtCheckState::kcsGrayed)
            return false;
        AValue = TFieldValue(state == TkvtCheckState::kcsChecked);
        return true;
    }
    case TKind::RadioButton: {
        const auto *button = static_cast<TkvtRadioButton *>(control);
        const QString value = button->Value().trimmed();
        // A button going off posts nothing; the field is written by the button that goes on.
        if (!button->Checked() || value.isEmpty())
            return false;
        qint64 number = 0;
        // A Value that reads as a whole number is posted as one, so "2" gives the integer 2 and
        // "A2" the string.
        AValue = Rtl::TryStrToInt64(value, number) ? TFieldValue(number) : TFieldValue(value);
        return true;
    }
    case TKind::Edit: {
        const auto *edit = static_cast<TkvtEdit *>(control);
        const QString &text = edit->Text();
        switch (edit->NumberSettings().InputMode()) {
        case TkvtInputMode::imInteger: {
            // An emptied integer edit clears the field: the value handed back is null.
            if (text.trimmed().isEmpty()) {
                AValue = TFieldValue();
                return true;
            }
            qint64 number = 0;
            // Blanks between digits are dropped before parsing, so "1 234" posts 1234. Text that
            // is no number goes on as a string, for the record to take or refuse.
            AValue = Rtl::TryStrToInt64(WithoutBlanks(text), number) ? TFieldValue(number) : TFieldValue(text);
            return true;
        }
        case TkvtInputMode::imFloat: {
            const QString trimmed = text.trimmed();
            // Still being typed.
            if (trimmed.isEmpty() || trimmed == u"-" || trimmed.endsWith(u',') || trimmed.endsWith(u'.'))
                return false;
            QString number = WithoutBlanks(text);
            const QChar separator = Rtl::FormatSettings().DecimalSeparator;
            // Comma and point both serve as the decimal mark. With a comma as the process
            // separator, "1 234.5" becomes "1234,5" and parses to 1234.5.
            for (QChar &c : number)
                if (c == u',' || c == u'.')
                    c = separator;
            double parsed = 0;
            if (!Rtl::TryStrToFloat(number, parsed) || !std::isfinite(parsed))
                return false;
            AValue = TFieldValue(parsed);
            return true;
        }
        default: AValue = TFieldValue(text); return true;
        }
    }
    default: return false;
    }
}

// Sends the control's value to the current record. The owner's state flags are checked first, so
// values the owner itself is moving about are not taken for edits. An exception from SetField
// reaches the caller after the control has been restored.
void TkvtControlBinding::PostControlValue()
{
    IkvtBindingOwner *owner = BindingOwner();
    // What the user types into the focused control is taken even while the owner holds back the
    // list's notifications (a save running, say).
    if (FUpdatingControl || !owner || owner->IsUpdatingBindings() || owner->IsRefreshing() ||
        (owner->IsIgnoringDataChanged() && !FInFocus) || owner->IsHandlingDataChanged() || owner->IsNavigating() ||
        !FControl || FFieldName.isEmpty())
        return;
    TkvtDataRecord *record = owner->GetCurrentRecord();
    if (!record)
        return;
    // An edit that still shows the field as it was shown was not edited: its text may round the
    // value (a price of 5.345 shown as "5,35"), and posting it would change the field unasked.
    if (FKind == TKind::Edit) {
        const auto *edit = static_cast<const TkvtEdit *>(FControl.data());
        if (edit->Text() == EditText(*edit, DecodedField(record)))
            return;
    }
    TFieldValue value;
    if (!ReadControlValue(value))
        return;
    // Encoding comes before the comparison below, so that what is compared and stored is the form
    // the field holds.
    if (FEncode && IsString(value))
        value = TFieldValue(FEncode(value.StringValue()));
    if (owner->GetDataList()) {
        const TFieldValue current = record->GetField(FFieldName);
        // Equal text is enough to skip the post: a field holding the integer 1 is not rewritten
        // with the string "1".
        if (current.CompareTo(value) == 0 || current.AsString() == value.AsString())
            return;
    }
    // The lookup box is set directly because ShowValue would skip it while it has the focus, which
    // is likely just after a choice. Its list is closed first, and the flag is held so that the
    // new key is not posted in turn.
    const auto restore = [&] {
        if (FKind == TKind::LookupComboBox) {
            auto *box = static_cast<TkvtLookupComboBox *>(FControl.data());
            const auto updating = Hold(FUpdatingControl);
            box->CloseUp();
            box->SetKeyValue(record->GetField(FFieldName));
        } else {
            UpdateControlValue(record, false);
        }
    };
    {
        const auto updating = Hold(FUpdatingControl);
        try {
            record->SetField(FFieldName, value);
        } catch (...) {
            // The guard of this block still holds the flag, and UpdateControlValue would return at
            // once; it is lowered early so that restore can work.
            FUpdatingControl = false;
            // Handlers run by SetField may have removed the control, so it is looked at again
            // before use, here and after the block.
            if (FControl)
                restore();
            throw;
        }
    }
    // The record refused the value or changed it: the control shows what it holds.
    if (FControl && !SameValue(record->GetField(FFieldName), value))
        restore();
}

// Takes the starting point for the commit: the current record and its decoded field, before the
// user changes anything.
void TkvtControlBinding::ControlEntered()
{
    FInFocus = true;
    const IkvtBindingOwner *owner = BindingOwner();
    FCommitRecord = owner ? owner->GetCurrentRecord() : nullptr;
    FCommitOldValue = DecodedField(FCommitRecord);
}

void TkvtControlBinding::ControlExited()
{
    // Lowered first, so that the update at the end may take the field's present value as the new
    // commit value.
    FInFocus = false;
    // An edit left as it showed the field at focus time was not typed in: it shows now what came
    // in for the row meanwhile. What was typed stays for the owner to take or refuse.
    bool untouched = false;
    if (FKind == TKind::Edit && FControl && FCommitRecord) {
        const auto *edit = static_cast<const TkvtEdit *>(FControl.data());
        // Has to be worked out before CommitValue, which replaces FCommitOldValue with the present
        // value.
        untouched = edit->Text() == EditText(*edit, FCommitOldValue);
    }
    CommitValue();
    if (untouched)
        UpdateControlValue(nullptr, false);
}

// Reports an edit to the owner by comparing the record's field now with what it was at focus time;
// the control itself is not read. Say the field held 5 on entry and PostControlValue has since
// stored 7: DoFieldPost gets 5 as the old value and 7 as the new.
void TkvtControlBinding::CommitValue()
{
    IkvtBindingOwner *owner = BindingOwner();
    if (!owner || FFieldName.isEmpty())
        return;
    TkvtDataRecord *record = owner->GetCurrentRecord();
    if (!record)
        return;
    const TFieldValue value = DecodedField(record);
    if (record != FCommitRecord) {
        // Another record is current than the one the value was read from: nothing was edited
        // in it through this control.
        FCommitOldValue = value;
        FCommitRecord = record;
        return;
    }
    if (value.CompareTo(FCommitOldValue) == 0)
        return;
    // The new value becomes the base before the owner is called, so a second commit, even one made
    // from within DoFieldPost, does not report the same change again.
    const TFieldValue old = std::exchange(FCommitOldValue, value);
    owner->DoFieldPost(record, FFieldName, old, value);
}

// Carries the field definition over to a TkvtEdit: input mode, limits, length and the required
// mark. Without a list, a definition or a field name the edit keeps its settings. Limits, length
// and the required mark are only ever set here, so binding to a field that lacks them does not
// take the earlier ones away.
void TkvtControlBinding::ApplyFieldDefSettings()
{
    const IkvtBindingOwner *owner = BindingOwner();
    auto *edit = qobject_cast<TkvtEdit *>(FControl.data());
    const TkvtDataList *list = owner ? owner->GetDataList() : nullptr;
    if (!FAutoApplyFieldDef || !edit || FFieldName.isEmpty() || !list)
        return;
    const TkvtFieldDef *def = list->FieldDefs().FindField(FFieldName);
    if (!def)
        return;
    // A lookup box keeps typing its search text and a date edit its dates, whatever the field holds.
    if (FKind == TKind::Edit) {
        TkvtNumberSettings &number = edit->NumberSettings();
        switch (def->FieldType()) {
        case TThSafeFieldType::tftInteger: number.SetInputMode(TkvtInputMode::imInteger); break;
        case TThSafeFieldType::tftFloat: number.SetInputMode(TkvtInputMode::imFloat); break;
        default: number.SetInputMode(TkvtInputMode::imText); break;
        }
        if (def->FieldType() == TThSafeFieldType::tftInteger || def->FieldType() == TThSafeFieldType::tftFloat)
            number.SetAllowNegative(!def->UseMinValue() || def->MinValue() < 0);
        if (def->UseMinValue()) {
            number.SetUseMinValue(true);
            number.SetMinValue(def->MinValue());
        }
        if (def->UseMaxValue()) {
            number.SetUseMaxValue(true);
            number.SetMaxValue(def->MaxValue());
        }
    }
    // This and the required mark apply to lookup boxes and date edits as well. A size of 0 sets no
    // limit.
    if (def->FieldType() == TThSafeFieldType::tftString && def->Size() > 0)
        edit->SetMaxLength(def->Size());
    if (def->Required())
        edit->Validation().SetKind(TkvtValidationKind::vkRequired);
}

// ---------------------------------------------------------------------------------------------
// TkvtControlBindings

TkvtControlBindings::~TkvtControlBindings() { Clear(); }

// The item is held by pointer, so the reference stays good when the list grows; it ends when the
// item is deleted.
TkvtControlBinding &TkvtControlBindings::Add()
{
    FItems.push_back(std::make_unique<TkvtControlBinding>(this));
    return *FItems.back();
}

// A control already in the list is bound to the new field instead of getting a second binding, so
// calling this repeatedly for one control adds nothing. The collection keeps ownership of the
// binding returned.
TkvtControlBinding *TkvtControlBindings::AddBinding(QWidget *AControl, const QString &AFieldName)
{
    if (TkvtControlBinding *existing = FindByControl(AControl)) {
        existing->FFieldName = AFieldName;
        if (FOwner)
            FOwner->ApplyCryptoToBinding(existing);
        existing->ApplyFieldDefSettings();
        existing->UpdateControlValue(nullptr, false);
        return existing;
    }
    TkvtControlBinding &binding = Add();
    binding.FFieldName = AFieldName;
    binding.SetControl(AControl);
    if (FOwner) {
        FOwner->ApplyCryptoToBinding(&binding);
        // SetControl has already shown the field, but before the owner's crypto step, which may
        // have changed the transforms; this second update shows the value as it decodes now.
        binding.UpdateControlValue(nullptr, false);
    }
    return &binding;
}

TkvtControlBinding *TkvtControlBindings::FindByControl(const QObject *AControl) const
{
    if (!AControl)
        return nullptr;
    for (const auto &item : FItems)
        if (item->FControl == AControl)
            return item.get();
    return nullptr;
}

// Finds the first binding of the field, ignoring case; several controls may show the same field,
// and the later ones are not reported.
TkvtControlBinding *TkvtControlBindings::FindByFieldName(const QString &AFieldName) const
{
    for (const auto &item : FItems)
        if (item->FFieldName.compare(AFieldName, Qt::CaseInsensitive) == 0)
            return item.get();
    return nullptr;
}

// Removes one binding at most, the last of the control; RemoveAllOfControl takes them all.
void TkvtControlBindings::RemoveByControl(const QObject *AControl)
{
    if (!AControl)
        return;
    for (int i = Count() - 1; i >= 0; --i)
        if (FItems[size_t(i)]->FControl == AControl) {
            Delete(i);
            return;
        }
}

void TkvtControlBindings::RemoveAllOfControl(const QObject *AControl)
{
    if (!AControl)
        return;
    for (int i = Count() - 1; i >= 0; --i)
        if (i < Count() && FItems[size_t(i)]->FControl == AControl)
            Delete(i);
}

void TkvtControlBindings::Delete(int AIndex)
{
    if (AIndex < 0 || AIndex >= Count())
        return;
    // Taken out first: unbinding may reach the collection again.
    std::unique_ptr<TkvtControlBinding> binding = std::move(FItems[size_t(AIndex)]);
    // The binding is destroyed only when this function ends, after the list is whole again, so
    // whatever its destructor sets off finds a consistent collection.
    FItems.erase(FItems.begin() + AIndex);
}

void TkvtControlBindings::Clear()
{
    // The count is read afresh for each item, so the loop also ends properly if a deletion removes
    // more than one.
    while (!FItems.empty())
        Delete(Count() - 1);
}

int TkvtControlBindings::IndexOf(const TkvtControlBinding *ABinding) const
{
    for (size_t i = 0; i < FItems.size(); ++i)
        if (FItems[i].get() == ABinding)
            return int(i);
    return -1;
}

void TkvtControlBindings::UpdateAll()
{
    // Goes by index and reads the count each round, because showing a value can run handlers that
    // change the list; iterators would not survive that.
    for (int i = 0; i < Count(); ++i)
        FItems[size_t(i)]->UpdateControlValue(nullptr, false);
}

void TkvtControlBindings::PostAll()
{
    for (int i = 0; i < Count(); ++i)
        FItems[size_t(i)]->PostControlValue();
}

void TkvtControlBindings::Assign(const TkvtControlBindings &ASource)
{
    if (&ASource == this)
        return;
    // Brings the list to the source's length first and keeps the bindings both have in common, so
    // pointers to those stay good.
    while (Count() > ASource.Count())
        Delete(Count() - 1);
    while (Count() < ASource.Count())
        Add();
    for (int i = 0; i < Count(); ++i)
        Items(i).Assign(ASource.Items(i));
}

// Binds each control that a panel's columns name together with a field, in the order they are
// listed. Null panels are skipped.
void TkvtControlBindings::AddFromSmartPanels(const std::vector<TkvtSmartPanel *> &APanels)
{
    std::vector<TkvtSmartPanel *> visited;
    const auto walk = [&](const auto &ASelf, TkvtSmartPanel *APanel) -> void {
        // A panel is walked once, however often it is nested.
        if (!APanel || std::find(visited.begin(), visited.end(), APanel) != visited.end())
            return;
        // Noted before its controls are looked at, so two panels that contain each other do not
        // recurse without end.
        visited.push_back(APanel);
        TkvtColumnDefs &columns = APanel->Columns();
        for (int c = 0; c < columns.Count(); ++c) {
            TkvtControlDefs &controls = columns.GetItem(c).Controls();
            for (int i = 0; i < controls.Count(); ++i) {
                const TkvtControlDef &def = controls.GetItem(i);
                QWidget *control = def.Control();
                if (!control)
                    continue;
                // A nested panel is a container: its own controls are bound, while a field name
                // given for the panel itself is passed over.
                if (auto *nested = qobject_cast<TkvtSmartPanel *>(control)) {
                    ASelf(ASelf, nested);
                    continue;
                }
                const QString fieldName = def.FieldName().trimmed();
                if (!fieldName.isEmpty())
                    AddBinding(control, fieldName);
            }
        }
    };
    for (TkvtSmartPanel *panel : APanels)
        walk(walk, panel);
}

// The events are captured by address and read at each call, so a handler assigned later is used
// too, but both events, the sender and the binding must outlive the transforms. The field name is
// likewise asked for at the time of the call.
void ApplyPasswordTransforms(TkvtControlBinding *ABinding, QObject *ASender, const TkvtFieldCryptEvent *AEncrypt,
                             const TkvtFieldCryptEvent *ADecrypt)
{
    if (!ABinding)
        return;
    const auto *password = qobject_cast<TkvtPasswordEdit *>(ABinding->Control());
    if (!password || !password->UseEncryption()) {
        // Clears what an earlier control or setting may have left, so plain fields pass through
        // unchanged.
        ABinding->SetTransform(nullptr, nullptr);
        return;
    }
    ABinding->SetTransform(
        [ABinding, ASender, AEncrypt](const QString &APlain) {
            return RunFieldCrypt(*AEncrypt, ASender, ABinding->FieldName(), APlain);
        },
        [ABinding, ASender, ADecrypt](const QString &ACipher) {
            return RunFieldCrypt(*ADecrypt, ASender, ABinding->FieldName(), ACipher);
        });
}

QString RunFieldCrypt(const TkvtFieldCryptEvent &AEvent, QObject *ASender, const QString &AFieldName,
                      const QString &AInput)
{
    // The output starts as the input, so without a handler, or with one that does not write to it,
    // the text comes back as it was.
    QString output = AInput;
    if (AEvent)
        AEvent(ASender, AFieldName, AInput, output);
    return output;
}

TkvtSmartPanelList::TkvtSmartPanelList(QObject *AContext, std::function<void(QObject *APanel)> AOnGone)
    : FContext(AContext), FOnGone(std::move(AOnGone))
{
}

// Points an entry at a panel, ending the watch on the one it had; null just ends the watch. The
// plain address is kept beside the guarded pointer so that Gone can still tell which entry a dying
// panel belonged to.
void TkvtSmartPanelList::Watch(TWatched &AWatched, TkvtSmartPanel *APanel)
{
    QObject::disconnect(AWatched.Gone);
    AWatched.Panel = APanel;
    AWatched.Object = APanel;
    if (APanel)
        AWatched.Gone =
            QObject::connect(APanel, &QObject::destroyed, FContext, [this](QObject *AGone) { Gone(AGone); });
}

void TkvtSmartPanelList::Gone(QObject *APanel)
{
    // A panel's guard empties only once its QObject part goes: the panel is matched by address.
    if (FMain.Object == APanel || FMain.Panel.isNull()) {
        QObject::disconnect(FMain.Gone);
        FMain.Panel = nullptr;
        FMain.Object = nullptr;
    }
    std::erase_if(FFurther,
                  [APanel](const TWatched &AWatched) { return AWatched.Object == APanel || AWatched.Panel.isNull(); });
    // Called after the list has let go of the panel, so the callback sees only what remains.
    if (FOnGone)
        FOnGone(APanel);
}

TkvtSmartPanel *TkvtSmartPanelList::Main() const { return FMain.Panel; }

int TkvtSmartPanelList::Count() const { return (FMain.Panel ? 1 : 0) + int(FFurther.size()); }

// True only when the main panel really changes, which tells the caller whether there is anything
// to rebind.
bool TkvtSmartPanelList::SetMain(TkvtSmartPanel *AValue)
{
    if (AValue == FMain.Panel)
        return false;
    Watch(FMain, AValue);
    return true;
}

// Refuses null, the main panel and a panel already listed, so the further panels hold no
// duplicates.
bool TkvtSmartPanelList::Add(TkvtSmartPanel *APanel)
{
    if (!APanel || APanel == FMain.Panel ||
        std::any_of(FFurther.begin(), FFurther.end(), [APanel](const TWatched &AWatched) { return AWatched.Panel == APanel; }))
        return false;
    FFurther.emplace_back();
    Watch(FFurther.back(), APanel);
    return true;
}

bool TkvtSmartPanelList::Remove(TkvtSmartPanel *APanel)
{
    const auto found = std::find_if(FFurther.begin(), FFurther.end(),
                                    [APanel](const TWatched &AWatched) { return AWatched.Panel == APanel; });
    if (!APanel || found == FFurther.end())
        return false;
    // The watch is ended along with the entry; otherwise the panel's later destruction would still
    // call FOnGone.
    QObject::disconnect(found->Gone);
    FFurther.erase(found);
    return true;
}

// Empties the further panels only; the main one stays, and Detach is what drops it too.
void TkvtSmartPanelList::Clear()
{
    for (const TWatched &watched : FFurther)
        QObject::disconnect(watched.Gone);
    FFurther.clear();
}

std::vector<TkvtSmartPanel *> TkvtSmartPanelList::All() const
{
    // The main panel comes first and is null when there is none, so callers must allow for a null
    // entry, as AddFromSmartPanels does.
    std::vector<TkvtSmartPanel *> panels{FMain.Panel.data()};
    for (const TWatched &watched : FFurther)
        panels.push_back(watched.Panel.data());
    return panels;
}

// Stops watching all panels without calling FOnGone.
void TkvtSmartPanelList::Detach()
{
    QObject::disconnect(FMain.Gone);
    FMain.Panel = nullptr;
    Clear();
}
