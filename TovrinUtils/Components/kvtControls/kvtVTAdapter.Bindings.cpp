// TkvtVTAdapter's bound controls: smart panels, values posted between controls and records,
// validation and undo, encrypted password fields and the handlers the controls call.

#include "TovrinUtils/Components/kvtControls/kvtVTAdapter_p.h"

#include "TovrinUtils/Components/kvtControls/kvtCheckBox.h"
#include "TovrinUtils/Components/kvtControls/kvtEdit.h"
#include "TovrinUtils/Components/kvtControls/kvtLookupComboBox.h"
#include "TovrinUtils/Components/kvtControls/kvtPasswordEdit.h"
#include "TovrinUtils/Components/kvtControls/kvtSmartPanel.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/Threading/Threading.MainQueue.h"
#include "Platform/TreeGrid/TreeGrid.h"

#include <QScopeGuard>

#include <algorithm>

// ---------------------------------------------------------------------------------------------
// Smart panels

TkvtSmartPanel *TkvtVTAdapter::SmartPanel() const { return FSmartPanels.Main(); }

void TkvtVTAdapter::SetSmartPanel(TkvtSmartPanel *AValue)
{
    // While the form is loading only the panel list is updated; bindings are not built from a
    // half-loaded form.
    if (FSmartPanels.SetMain(AValue) && !IsLoading())
        SyncBindingsFromSmartPanel();
}

void TkvtVTAdapter::AddSmartPanel(TkvtSmartPanel *APanel)
{
    if (FSmartPanels.Add(APanel))
        PanelsChanged(true);
}

void TkvtVTAdapter::RemoveSmartPanel(TkvtSmartPanel *APanel)
{
    if (FSmartPanels.Remove(APanel))
        PanelsChanged(false);
}

void TkvtVTAdapter::ClearSmartPanels()
{
    FSmartPanels.Clear();
    PanelsChanged(false);
}

int TkvtVTAdapter::SmartPanelCount() const { return FSmartPanels.Count(); }

void TkvtVTAdapter::PanelsChanged(bool AApplyFieldDefs)
{
    // Same rule as in SetSmartPanel: during loading the list changes, but no binding is touched.
    if (IsLoading())
        return;
    SyncBindingsFromSmartPanel();
    if (!FDataList)
        return;
    // Only an added panel brings controls that have not had the field definitions yet, so removing
    // and clearing pass false.
    if (AApplyFieldDefs)
        ApplyFieldDefsToBindings();
    // Values go in last, once the bindings exist and carry their field settings; nullptr means the
    // current record.
    UpdateAllBindings(nullptr);
}

void TkvtVTAdapter::SyncBindingsFromSmartPanel()
{
    if (FSmartPanels.Count() == 0 || !FDataList)
        return;
    // The set is rebuilt from scratch, so bindings added by hand through AddBinding are dropped
    // here as well.
    FBindings.Clear();
    FBindings.AddFromSmartPanels(FSmartPanels.All());
}

// ---------------------------------------------------------------------------------------------
// Values

TkvtControlBinding *TkvtVTAdapter::AddBinding(QWidget *AControl, const QString &AFieldName)
{
    return FBindings.AddBinding(AControl, AFieldName);
}

void TkvtVTAdapter::UpdateAllBindings(TkvtDataRecord *ARec) { UpdateBindings(ARec, false); }

void TkvtVTAdapter::UpdateBindings(TkvtDataRecord *ARec, bool AUnfocusedOnly)
{
    // With no record given and no current one, record stays null and is still handed to each
    // binding.
    TkvtDataRecord *record = ARec ? ARec : CurrentRecord();
    // The flag tells CalendarDateChanged that a date was set by the program and not picked by the
    // user. The previous value is restored rather than false, so a nested call does not end the
    // outer update early, and the scope guard restores it on an exception too.
    const bool updating = std::exchange(FUpdatingBindings, true);
    const auto done = qScopeGuard([this, updating] { FUpdatingBindings = updating; });
    for (int i = 0; i < FBindings.Count(); ++i)
        if (!AUnfocusedOnly || !FBindings.Items(i).InFocus())
            FBindings.Items(i).UpdateControlValue(record, false);
}

void TkvtVTAdapter::PostBindings() { FBindings.PostAll(); }

void TkvtVTAdapter::ApplyFieldDefsToBindings()
{
    for (int i = 0; i < FBindings.Count(); ++i)
        FBindings.Items(i).ApplyFieldDefSettings();
}

// Writes a value from code instead of from a control: the record first, then the bound control if
// there is one, then the event. A field without a binding is still written and reported.
void TkvtVTAdapter::FieldPostValue(TkvtDataRecord *ARec, const QString &AFieldName, const TFieldValue &ANewValue)
{
    if (!ARec || AFieldName.isEmpty())
        return;
    // Must be read before SetField, since both the comparison and the event below need the value
    // from before the write.
    const TFieldValue old = ARec->GetField(AFieldName);
    ARec->SetField(AFieldName, ANewValue);
    if (TkvtControlBinding *binding = FBindings.FindByFieldName(AFieldName)) {
        binding->UpdateControlValue(ARec, false);
        // The binding's old value moves along with the record, so this write is not left to look
        // like a pending edit of the control.
        binding->SetCommitOldValue(ANewValue);
    }
    // Writing 5 over 5 still refreshes the control but raises no event; writing 6 over 5 reports
    // old 5 and new 6.
    if (OnFieldPost && old.CompareTo(ANewValue) != 0)
        OnFieldPost(this, ARec, AFieldName, old, ANewValue);
}

// Raises the event without comparing the values; a caller that wants to report real changes only
// has to compare them itself, as FieldPostValue does.
void TkvtVTAdapter::DoFieldPost(TkvtDataRecord *ARec, const QString &AFieldName, const TFieldValue &AOldValue,
                                const TFieldValue &ANewValue)
{
    if (OnFieldPost)
        OnFieldPost(this, ARec, AFieldName, AOldValue, ANewValue);
}

// ---------------------------------------------------------------------------------------------
// Validation and undo

void TkvtVTAdapter::ForEachBoundEdit(const std::function<void(TkvtEdit *)> &AVisit) const
{
    for (int i = 0; i < FBindings.Count(); ++i)
        if (auto *edit = qobject_cast<TkvtEdit *>(FBindings.Items(i).Control()))
            AVisit(edit);
}

TValidationResult TkvtVTAdapter::ValidateBindings() const
{
    const TkvtDataRecord *record = CurrentRecord();
    // Nothing to check counts as valid, so an empty list does not block the caller.
    if (!FDataList || !record)
        return TValidationResult::Success();
    return FDataList->ValidateRecord(record);
}

bool TkvtVTAdapter::ValidateAndHighlight(QString &AErrors)
{
    AErrors.clear();
    if (!FDataList)
        return true;
    TkvtDataRecord *record = CurrentRecord();
    if (!record) {
        // Marks left from an earlier record would otherwise stay on the edits although no record
        // is shown.
        ResetAllValidation();
        return true;
    }
    return ValidateRecordAndHighlight(record, AErrors);
}

bool TkvtVTAdapter::ValidateRecordAndHighlight(TkvtDataRecord *ARecord, QString &AErrors)
{
    AErrors.clear();
    if (!FDataList || !ARecord)
        return true;
    const TValidationResult result = FDataList->ValidateRecord(ARecord);
    // Old marks are cleared before new ones are set, so a field corrected since the last check
    // loses its mark even when others still fail.
    ResetAllValidation();
    // Both conditions are needed: a result flagged invalid without any error entry still returns
    // false, with AErrors left empty.
    if (result.IsValid && result.Errors.isEmpty())
        return true;
    QStringList lines;
    TkvtEdit *first = nullptr;
    for (const TValidationError &error : result.Errors) {
        // Each error gets its line, also when its field has no bound edit to highlight. Two errors
        // on one field give two lines, while the edit keeps the later message.
        lines << error.FieldName + QStringLiteral(": ") + error.ErrorMessage;
        const TkvtControlBinding *binding = FBindings.FindByFieldName(error.FieldName);
        auto *edit = binding ? qobject_cast<TkvtEdit *>(binding->Control()) : nullptr;
        if (!edit)
            continue;
        edit->Validation().SetState(TkvtValidationState::vsInvalid);
        edit->Validation().SetLastError(error.ErrorMessage);
        edit->update();
        // First in the order of the errors, which need not be the order of the controls on the
        // form.
        if (!first)
            first = edit;
    }
    AErrors = lines.join(u'\n');
    // If this edit cannot take the focus, no other one is tried.
    if (first && first->isVisible() && first->isEnabled())
        first->SetFocus();
    return false;
}

void TkvtVTAdapter::ResetAllValidation()
{
    ForEachBoundEdit([](TkvtEdit *AEdit) { AEdit->ResetValidation(); });
}

void TkvtVTAdapter::ClearBindingsUndoHistory()
{
    ForEachBoundEdit([](TkvtEdit *AEdit) { AEdit->ClearUndoHistory(); });
}

void TkvtVTAdapter::RevertBindings()
{
    ForEachBoundEdit([](TkvtEdit *AEdit) {
        // The step limit ends the loop even if an edit goes on reporting that it can undo.
        for (int step = 0; step < kMaxRevertSteps && AEdit->CanUndo(); ++step)
            AEdit->Undo();
    });
}

// ---------------------------------------------------------------------------------------------
// Password fields

void TkvtVTAdapter::ApplyCryptoToBinding(TkvtControlBinding *ABinding)
{
    // The two events are passed by address, so the transforms are given the adapter's own members
    // and not copies of the handlers.
    ApplyPasswordTransforms(ABinding, this, &OnEncryptField, &OnDecryptField);
}

void TkvtVTAdapter::ApplyCryptoToAllBindings()
{
    for (int i = 0; i < FBindings.Count(); ++i)
        ApplyCryptoToBinding(&FBindings.Items(i));
}

QString TkvtVTAdapter::DoEncryptField(const QString &AFieldName, const QString &APlain)
{
    return RunFieldCrypt(OnEncryptField, this, AFieldName, APlain);
}

QString TkvtVTAdapter::DoDecryptField(const QString &AFieldName, const QString &ACipher)
{
    return RunFieldCrypt(OnDecryptField, this, AFieldName, ACipher);
}

// ---------------------------------------------------------------------------------------------
// The handlers bound controls call

Widgets::TNotifyEvent TkvtVTAdapter::GetControlChangeHandler()
{
    // The handler holds a plain pointer to the adapter, so it must not be called once the adapter
    // is gone. The other three handlers work the same way.
    return [this](QObject *Sender) { ControlChanged(Sender); };
}

Widgets::TNotifyEvent TkvtVTAdapter::GetControlEnterHandler()
{
    return [this](QObject *Sender) { ControlEntered(Sender); };
}

Widgets::TNotifyEvent TkvtVTAdapter::GetControlExitHandler()
{
    return [this](QObject *Sender) { ControlExited(Sender); };
}

TkvtCalendarDateEvent TkvtVTAdapter::GetDateChangeHandler()
{
    return [this](QObject *Sender, Rtl::TDateTime ADate) { CalendarDateChanged(Sender, ADate); };
}

void TkvtVTAdapter::ControlChanged(QObject *Sender)
{
    TkvtControlBinding *binding = FBindings.FindByControl(Sender);
    if (!binding)
        return;
    // The form's own handler may unbind the control: it is taken first.
    const Widgets::TNotifyEvent own = binding->OnChangeBackup();
    // The value goes to the record before the repaint and before the form's handler, so both see
    // the new one.
    binding->PostControlValue();
    // A choice in a lookup or a click on a check box is complete at once and is committed here;
    // other controls are only posted at this point.
    if (qobject_cast<TkvtLookupComboBox *>(Sender) || qobject_cast<TkvtCheckBox *>(Sender))
        binding->CommitValue();
    if (FTree) {
        // With a current record one row is enough; without one it is unknown which row shows the
        // value, so the whole tree is repainted.
        if (const TkvtDataRecord *current = CurrentRecord())
            InvalidateRecord(current);
        else
            RepaintTree();
    }
    if (own)
        own(Sender);
}

void TkvtVTAdapter::ControlEntered(QObject *Sender)
{
    TkvtControlBinding *binding = FBindings.FindByControl(Sender);
    if (!binding)
        return;
    binding->ControlEntered();
    // Counted only for bound controls, and paired with the decrement in ControlExited; the queued
    // check there relies on both.
    ++FFocusedBoundControls;
    if (const Widgets::TNotifyEvent own = binding->OnEnterBackup())
        own(Sender);
}

void TkvtVTAdapter::ControlExited(QObject *Sender)
{
    TkvtControlBinding *binding = FBindings.FindByControl(Sender);
    if (!binding)
        return;
    // Taken before the binding handles the exit, for the same reason as in ControlChanged.
    const Widgets::TNotifyEvent own = binding->OnExitBackup();
    binding->ControlExited();
    SetFocusedBoundControls(FFocusedBoundControls - 1);
    if (own)
        own(Sender);
    // The refresh held back while the user typed runs once, after this message, unless the focus
    // went on to another bound control.
    Threading::ForceQueue(this, [this] {
        // Tested when the queued call runs: going from one bound control to the next takes the
        // count from 1 to 0 and back to 1, so nothing is refreshed in between.
        if (!FDestroying && FFocusedBoundControls == 0)
            FinishEditSort();
    });
}

void TkvtVTAdapter::CalendarDateChanged(QObject *Sender, Rtl::TDateTime ADate)
{
    // Only a date picked by the user may be posted. Filling the controls, a refresh or a data
    // change in progress can also move the calendar, and posting then would write the value back
    // into the record.
    if (FUpdatingBindings || !FAutoPostChanges || FRefreshing || FIgnoreDataChanges || FHandlingDataChange)
        return;
    TkvtControlBinding *binding = FBindings.FindByControl(Sender);
    if (!binding)
        return;
    const TkvtCalendarDateEvent own = binding->OnDateChangeBackup();
    binding->PostControlValue();
    // A picked date is a finished input, so it is committed at once, like a lookup choice.
    binding->CommitValue();
    if (own)
        own(Sender, ADate);
}
