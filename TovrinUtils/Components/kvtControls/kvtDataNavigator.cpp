/*
 * Keeps a current row index into a filtered and sorted view of a table and lets the bound controls
 * follow it. Changes of table, filter, sort or data go through RebuildView, which leaves the index
 * alone; the caller then finds its row again and calls UpdateAllBindings. Edits come back through
 * the handlers given to the controls, which look up the binding of the sender and let it post.
 * Since each direction could set off the other, the boolean flags mark work in progress, and
 * DataChanged and the control handlers return early while certain of them are set. A table or
 * panel set while loading takes effect in DoLoaded.
 */
#include "TovrinUtils/Components/kvtControls/kvtDataNavigator.h"

#include "TovrinUtils/Components/kvtControls/kvtLookupComboBox.h"
#include "TovrinUtils/Components/kvtControls/kvtPasswordEdit.h"
#include "TovrinUtils/Components/kvtControls/kvtSmartPanel.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.FieldDefs.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.Lookup.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.Observers.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.View.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QWidget>

#include <algorithm>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

// Only a click on "Да" gives true. "Нет" is both the default and the escape button, so Enter on
// the freshly opened box, Escape or closing it all answer no.
bool MessageBoxConfirm(QWidget *AParent, const QString &AText)
{
    QMessageBox box(QMessageBox::Question, u"Подтверждение"_s, AText, QMessageBox::NoButton, AParent);
    QPushButton *yes = box.addButton(u"Да"_s, QMessageBox::YesRole);
    QPushButton *no = box.addButton(u"Нет"_s, QMessageBox::NoRole);
    box.setDefaultButton(no);
    box.setEscapeButton(no);
    box.exec();
    return box.clickedButton() == yes;
}

// One dialog function serves all navigators. It is created on first use and returned by reference
// so that SetConfirmDialog can replace it in place.
TkvtConfirmDialog &ConfirmDialog()
{
    static TkvtConfirmDialog dialog = MessageBoxConfirm;
    return dialog;
}

// Holds a flag for a scope and puts its old value back.
[[nodiscard]] auto Hold(bool &AFlag)
{
    // Holds may nest: an inner one finds the flag already true and restores true, so the flag
    // falls only when the outermost scope ends. The guard must be kept in a named variable,
    // because a discarded one would restore the flag at once.
    const bool old = std::exchange(AFlag, true);
    return qScopeGuard([&AFlag, old] { AFlag = old; });
}

} // namespace

TkvtDataNavigator::TkvtDataNavigator(QObject *AParent, Widgets::TComponent *AOwner)
    : QObject(AParent), Widgets::TComponent(AOwner)
{
}

TkvtDataNavigator::~TkvtDataNavigator()
{
    // Set before anything is taken down: from here DataChanged and the enter, exit and change
    // handlers return at once, and GetOwnerComponent gives nullptr, so callbacks during the
    // teardown do not work on a half-dismantled navigator.
    FDestroying = true;
    FSmartPanels.Detach();
    if (FDataList)
        FDataList->Observers().Unsubscribe(TkvtDataChangeEvent(this, &TkvtDataNavigator::DataChanged));
    QObject::disconnect(FDataListGone);
    FBindings.Clear();
    FView.reset();
}

TkvtConfirmDialog TkvtDataNavigator::SetConfirmDialog(TkvtConfirmDialog ADialog)
{
    // An empty function is swapped for the message box, so Ask can call the stored dialog without
    // testing it. A caller can pass the returned function back later to restore the earlier one.
    return std::exchange(ConfirmDialog(), ADialog ? std::move(ADialog) : TkvtConfirmDialog(MessageBoxConfirm));
}

Widgets::TComponent *TkvtDataNavigator::GetOwnerComponent() const
{
    return FDestroying ? nullptr : const_cast<TkvtDataNavigator *>(this);
}

// ---------------------------------------------------------------------------------------------
// The table and the view

void TkvtDataNavigator::SetDataList(TkvtDataList *AValue)
{
    // Setting the same table again does nothing at all: the row, the view and the subscription
    // stay.
    if (AValue == FDataList)
        return;
    if (FDataList)
        FDataList->Observers().Unsubscribe(TkvtDataChangeEvent(this, &TkvtDataNavigator::DataChanged));
    QObject::disconnect(FDataListGone);
    // The view was built on the old table, so it goes before FDataList changes; RebuildView makes
    // a new one only when there is none.
    FView.reset();
    FCurrentIndex = -1;
    FDataList = AValue;
    if (AValue) {
        AValue->Observers().Subscribe(TkvtDataChangeEvent(this, &TkvtDataNavigator::DataChanged));
        FDataListGone = connect(AValue, &QObject::destroyed, this, [this] { ListGone(); });
    }
    // The subscription is already in place here, but bindings and view wait for DoLoaded, which
    // does the same remaining steps.
    if (IsLoading())
        return;
    if (FSmartPanels.Main())
        SyncBindingsFromSmartPanel();
    AttachList();
}

void TkvtDataNavigator::AttachList()
{
    // Field definitions and transforms are applied before the values are shown at the end. Without
    // a table only that last step runs, with no current record.
    if (FDataList) {
        ApplyFieldDefsToBindings();
        ApplyEncryptionToAll();
        RebuildView();
        if (RecordCount() > 0)
            FCurrentIndex = 0;
    }
    UpdateAllBindings(nullptr);
}

void TkvtDataNavigator::DoLoaded()
{
    // A form that bound its controls by hand and names no panel keeps those bindings.
    if (SmartPanelCount() > 0)
        SyncBindingsFromSmartPanel();
    AttachList();
}

void TkvtDataNavigator::ListGone()
{
    // The table is gone already: nothing of it may be touched.
    QObject::disconnect(FDataListGone);
    QObject *gone = FDataList.data();
    // From here the navigator acts as one without a table: RecordCount gives 0 and CurrentRecord
    // nullptr.
    FDataList = nullptr;
    FView.reset();
    FCurrentIndex = -1;
    FBindings.RemoveAllOfControl(gone);
}

// The brackets keep an OR inside its own part: base "A = 1 OR B = 2" with expression "C = 3" gives
// "(A = 1 OR B = 2) AND (C = 3)". A part of blanks only counts as empty, so no empty brackets
// arise.
QString TkvtDataNavigator::CombinedFilter() const
{
    const QString base = FBaseFilter.trimmed();
    const QString expression = FFilterExpression.trimmed();
    if (base.isEmpty())
        return expression;
    if (expression.isEmpty())
        return base;
    return u"("_s + base + u") AND ("_s + expression + u")"_s;
}

// Fills the view from the present filter and sort settings, reusing the view object if there is
// one. FCurrentIndex is not adjusted and may point at another row or past the end afterwards, so
// callers note the record before the call and look it up again after it.
void TkvtDataNavigator::RebuildView()
{
    if (!FDataList) {
        FView.reset();
        return;
    }
    if (!FView)
        FView = std::make_unique<TkvtDataListView>(FDataList);
    const QString filter = CombinedFilter();
    if (filter.isEmpty())
        FView->InitAllRecords();
    else
        FView->ApplyFilter(filter);
    // Sorting comes after the rows are chosen; with no sort field they stay in the order the step
    // above gave.
    if (!FSortFieldName.isEmpty())
        FView->SortByField(FSortFieldName, FSortAscending);
}

int TkvtDataNavigator::IndexOfRecNo(qint32 ARecNo) const
{
    // Callers pass 0 when they had no current record; that gives -1, just like a record the filter
    // hides.
    if (!FView || ARecNo <= 0)
        return -1;
    return int(FView->ToRecNoArray().indexOf(ARecNo));
}

int TkvtDataNavigator::Clamped(int AIndex) const
{
    const int count = RecordCount();
    // The empty case must be split off first: std::clamp with a lower bound of 0 and an upper
    // bound of -1 is undefined.
    return count == 0 ? -1 : std::clamp(AIndex, 0, count - 1);
}

// The index is checked against the view each time because the view can shrink before the index is
// corrected. Without a view there is no current record, even though RecordCount then reports the
// rows of the table.
TkvtDataRecord *TkvtDataNavigator::CurrentRecord() const
{
    if (!FView || FCurrentIndex < 0 || FCurrentIndex >= FView->Count())
        return nullptr;
    return FView->GetRecord(FCurrentIndex);
}

int TkvtDataNavigator::RecordCount() const
{
    if (FView)
        return FView->Count();
    return FDataList ? FDataList->Count() : 0;
}

int TkvtDataNavigator::TotalCount() const { return FDataList ? FDataList->Count() : 0; }

bool TkvtDataNavigator::IsBOF() const { return RecordCount() == 0 || FCurrentIndex <= 0; }

// With a single row at index 0 both IsBOF and IsEOF are true.
bool TkvtDataNavigator::IsEOF() const { return RecordCount() == 0 || FCurrentIndex >= RecordCount() - 1; }

bool TkvtDataNavigator::FilterActive() const
{
    return !FFilterExpression.trimmed().isEmpty() || !FBaseFilter.trimmed().isEmpty();
}

// Used when filter or sort changes. If the record no longer shows, the first row is taken, unlike
// DataChanged, which stays near the old position. No scroll event is raised, though the current
// record may be another one.
void TkvtDataNavigator::RefreshKeepingRecord()
{
    const TkvtDataRecord *current = CurrentRecord();
    const qint32 recNo = current ? current->RecNo() : 0;
    {
        // DataChanged ignores notifications while this is held, so the rebuild cannot start a
        // second one inside itself.
        const auto refreshing = Hold(FRefreshing);
        RebuildView();
    }
    const int index = IndexOfRecNo(recNo);
    FCurrentIndex = index >= 0 ? index : (RecordCount() > 0 ? 0 : -1);
    UpdateAllBindings(nullptr);
}

void TkvtDataNavigator::SetBaseFilter(const QString &AValue)
{
    if (AValue == FBaseFilter)
        return;
    FBaseFilter = AValue;
    // While loading only the text is stored; AttachList builds the view with it later.
    if (!IsLoading())
        RefreshKeepingRecord();
}

void TkvtDataNavigator::ApplyFilter(const QString &AFilterExpression)
{
    FFilterExpression = AFilterExpression;
    RefreshKeepingRecord();
}

void TkvtDataNavigator::SetSort(const QString &AFieldName, bool AAscending)
{
    FSortFieldName = AFieldName;
    FSortAscending = AAscending;
    RefreshKeepingRecord();
}

void TkvtDataNavigator::Refresh() { RefreshKeepingRecord(); }

// Keeps the place by RecNo, then by position. With rows of RecNo 5, 8, 9 and row 1 current,
// deleting 5 leaves 8 at row 0, which becomes current; deleting 8 instead finds nothing, and the
// clamped index 1 now shows 9. An index of -1 is clamped to 0, so the first row to arrive in an
// empty view becomes current.
void TkvtDataNavigator::DataChanged(QObject *)
{
    if (FIgnoreDataChanged || FRefreshing || FHandlingDataChanged || FDeletingInternally || FDestroying || !FDataList)
        return;
    const auto handling = Hold(FHandlingDataChanged);
    // The record may be gone already: its RecNo still stands in the view.
    const qint32 recNo = FView && FCurrentIndex >= 0 && FCurrentIndex < FView->Count() ? FView->GetRecNo(FCurrentIndex) : 0;
    const int oldIndex = FCurrentIndex;
    RebuildView();
    const int index = IndexOfRecNo(recNo);
    FCurrentIndex = index >= 0 ? index : Clamped(oldIndex);
    UpdateAllBindings(nullptr);
}

// Finds the record again in three steps: by RecNo, by a positive value in the key field, and last
// by the old position. An edit that moves the record from row 0 to row 4 makes 4 current; one that
// hides it from old row 7 of a view now holding 5 rows gives Clamped(7), which is 4.
void TkvtDataNavigator::FinishEditSort()
{
    if (FDestroying || !FDataList || FRefreshing || FHandlingDataChanged || FDeletingInternally)
        return;
    for (int i = 0; i < FBindings.Count(); ++i) {
        TkvtControlBinding &binding = FBindings.Items(i);
        if (!binding.InFocus())
            continue;
        // The control's value is posted before the binding is told it was left, so the rebuild
        // below sorts by what the user has just entered.
        binding.PostControlValue();
        binding.ControlExited();
    }
    const TkvtDataRecord *current = CurrentRecord();
    const qint32 recNo = current ? current->RecNo() : 0;
    const QString &keyField = FDataList->KeyFieldName();
    // A missing record, no key field or a null key all end as keyValue 0, which switches off the
    // search by key below.
    const TFieldValue key = current && !keyField.isEmpty() ? current->GetField(keyField) : TFieldValue();
    const qint64 keyValue = key.IsNull() ? 0 : key.AsInt64();
    const int oldIndex = FCurrentIndex;
    {
        const auto handling = Hold(FHandlingDataChanged);
        // The cached virtual field values go before the rebuild, so that sorting and filtering do
        // not run on values from before the edit.
        FDataList->VirtualFields().InvalidateAllCaches();
        RebuildView();
    }
    int index = IndexOfRecNo(recNo);
    if (index < 0 && keyValue > 0) {
        for (int i = 0; i < RecordCount() && index < 0; ++i) {
            const TkvtDataRecord *record = FView->GetRecord(i);
            const TFieldValue value = record ? record->GetField(keyField) : TFieldValue();
            if (!value.IsNull() && value.AsInt64() == keyValue)
                index = i;
        }
    }
    FCurrentIndex = index >= 0 ? index : Clamped(oldIndex);
    UpdateAllBindings(nullptr);
}

// ---------------------------------------------------------------------------------------------
// Moving

void TkvtDataNavigator::MoveTo(int AIndex)
{
    // An empty view raises no scroll event; the bindings are just shown without a record.
    if (RecordCount() == 0) {
        FCurrentIndex = -1;
        UpdateAllBindings(nullptr);
        return;
    }
    const int index = Clamped(AIndex);
    // This test comes before OnBeforeScroll and the posting, so asking for the present row neither
    // raises events nor posts edits.
    if (index == FCurrentIndex) {
        UpdateAllBindings(nullptr);
        return;
    }
    if (OnBeforeScroll) {
        bool allow = true;
        OnBeforeScroll(this, allow);
        if (!allow)
            return;
    }
    // Posting happens while FCurrentIndex still names the row being left, so that the edits belong
    // to that record and not to the next one.
    if (FAutoPostChanges)
        PostBindings();
    {
        const auto navigating = Hold(FNavigating);
        // Clamped a second time because OnBeforeScroll or the posting can change the view through
        // DataChanged. With 5 rows and target 4, an edit that the filter now hides leaves 4 rows,
        // and the index becomes 3.
        FCurrentIndex = Clamped(index);
    }
    UpdateAllBindings(nullptr);
    if (OnAfterScroll)
        OnAfterScroll(this, CurrentRecord());
}

void TkvtDataNavigator::First() { MoveTo(0); }

// With no rows this passes -1, which MoveTo handles as the empty case.
void TkvtDataNavigator::Last() { MoveTo(RecordCount() - 1); }

void TkvtDataNavigator::Next()
{
    // At the last row nothing happens, not even the renewed display that MoveTo gives for the same
    // index.
    if (FCurrentIndex < LastIndex())
        MoveTo(FCurrentIndex + 1);
}

void TkvtDataNavigator::Prior()
{
    if (FCurrentIndex > 0)
        MoveTo(FCurrentIndex - 1);
}

void TkvtDataNavigator::MoveToRecord(const TkvtDataRecord *ARecord)
{
    if (!ARecord)
        return;
    if (!FView && FDataList)
        RebuildView();
    const int index = IndexOfRecNo(ARecord->RecNo());
    if (index >= 0)
        MoveTo(index);
}

void TkvtDataNavigator::MoveToID(qint64 AID, const QString &AKeyFieldName)
{
    if (!FDataList || AKeyFieldName.isEmpty())
        return;
    // The table is searched, not the view. A record found there but hidden by the filter leaves
    // the cursor where it is, as does an ID that is not found.
    MoveToRecord(FDataList->FindByField(AKeyFieldName, TFieldValue(AID)));
}

// ---------------------------------------------------------------------------------------------
// Searching

bool TkvtDataNavigator::Locate(qint64 AID)
{
    if (!FDataList || FDataList->KeyFieldName().isEmpty())
        return false;
    const QString keyField = FDataList->KeyFieldName();
    return Locate(QStringList{keyField}, QList<TFieldValue>{TFieldValue(AID)});
}

bool TkvtDataNavigator::Locate(const QString &AFieldName, const TFieldValue &AValue)
{
    return Locate(QStringList{AFieldName}, QList<TFieldValue>{AValue});
}

// The other two overloads end here. Rows are tried in view order, so filter and sort decide which
// of several matches is first; the inner loop stops at the first field that differs.
bool TkvtDataNavigator::Locate(const QStringList &AFieldNames, const QList<TFieldValue> &AValues)
{
    if (!FDataList || AFieldNames.isEmpty() || AFieldNames.size() != AValues.size())
        return false;
    if (!FView)
        RebuildView();
    for (int i = 0; i < FView->Count(); ++i) {
        const TkvtDataRecord *record = FView->GetRecord(i);
        if (!record)
            continue;
        bool matches = true;
        for (qsizetype f = 0; f < AFieldNames.size() && matches; ++f) {
            // A null cell matches nothing: a new row whose key is not set yet is no row's id.
            const TFieldValue value = record->GetField(AFieldNames[f]);
            matches = !value.IsNull() && value.CompareTo(AValues[f]) == 0;
        }
        if (matches) {
            // The result reports a match, not a move: if OnBeforeScroll refuses, the old row stays
            // current and true is still returned.
            MoveTo(i);
            return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// Editing

TkvtDataRecord *TkvtDataNavigator::AddRecord()
{
    if (!FDataList)
        return nullptr;
    // Posted before the new record exists, while the edited one is still current.
    if (FAutoPostChanges)
        PostBindings();
    TkvtDataRecord *record = FDataList->Add();
    MoveToRecord(record);
    // The record is returned even when the cursor did not reach it, for example because the active
    // filter hides the new row or OnBeforeScroll refused.
    return record;
}

bool TkvtDataNavigator::CanDelete() const { return FDataList && CurrentRecord(); }

bool TkvtDataNavigator::ConfirmDeleteAction(TkvtDataRecord *)
{
    return !FConfirmDelete || Ask(FDeleteConfirmMessage);
}

bool TkvtDataNavigator::Ask(const QString &AText)
{
    // A copy is called, so a SetConfirmDialog made while the question is open does not destroy the
    // function that is running.
    const TkvtConfirmDialog dialog = ConfirmDialog();
    // A parent that is not a widget, or no parent, gives nullptr, and the question is then asked
    // without a parent window.
    return dialog(qobject_cast<QWidget *>(parent()), AText);
}

// Common course of Delete and DeleteWithChildren; both make sure of a current record before
// calling, and it is used here unchecked. A no from the question or from OnBeforeDelete returns
// before anything is committed or deleted.
bool TkvtDataNavigator::DeleteChecked(const std::function<void()> &ADelete)
{
    TkvtDataRecord *record = CurrentRecord();
    if (!ConfirmDeleteAction(record))
        return false;
    if (OnBeforeDelete) {
        bool allow = true;
        OnBeforeDelete(this, record, allow);
        if (!allow)
            return false;
    }
    // The number is kept because the record must not be touched after ADelete, while OnAfterDelete
    // still reports it.
    const qint32 recNo = record->RecNo();
    const int oldIndex = FCurrentIndex;
    CommitAllPendingBindings();
    {
        // Held so that DataChanged skips the notifications of the deletion; the view is rebuilt
        // once, after all rows are gone, however many children went with the record.
        const auto deleting = Hold(FDeletingInternally);
        ADelete();
        RebuildView();
    }
    AfterDelete(recNo, oldIndex, true);
    return true;
}

bool TkvtDataNavigator::Delete()
{
    TkvtDataRecord *record = CurrentRecord();
    if (!FDataList || !record)
        return false;
    const qint32 recNo = record->RecNo();
    // The deletion captures the number and not the record pointer, since handlers and commits run
    // before it.
    return DeleteChecked([this, recNo] { FDataList->Delete(recNo); });
}

bool TkvtDataNavigator::DeleteWithChildren(const QString &AIDFieldName, const QString &AParentIDFieldName)
{
    const TkvtDataRecord *record = CurrentRecord();
    if (!FDataList || !record || AIDFieldName.isEmpty() || AParentIDFieldName.isEmpty())
        return false;
    const TFieldValue id = record->GetField(AIDFieldName);
    if (id.IsNull())
        return false;
    // The root is read before the question and stays fixed, whatever the handlers do later.
    // OnAfterDelete is raised once, with the RecNo of the root record, not for each child.
    const qint64 rootID = id.AsInt64();
    return DeleteChecked([this, AIDFieldName, AParentIDFieldName, rootID] {
        FDataList->DeleteWithChildren(AIDFieldName, AParentIDFieldName, rootID);
    });
}

void TkvtDataNavigator::DeleteCurrent()
{
    TkvtDataRecord *record = CurrentRecord();
    if (!FDataList || !record)
        return;
    if (OnBeforeDelete) {
        bool allow = true;
        OnBeforeDelete(this, record, allow);
        if (!allow)
            return;
    }
    if (FConfirmDelete && !Ask(FDeleteConfirmMessage))
        return;
    const qint32 recNo = record->RecNo();
    const int oldIndex = FCurrentIndex;
    {
        FDataList->BeginWrite();
        // The guard calls EndWrite on every way out of the block, and before AfterDelete, so the
        // handlers raised there run after the write section has ended. FDeletingInternally is not
        // held here, which is what lets DataChanged do the rebuild.
        const auto unlock = qScopeGuard([this] { FDataList->EndWrite(); });
        // The observer rebuilds the view on the way.
        FDataList->Delete(recNo);
    }
    AfterDelete(recNo, oldIndex, false);
}

void TkvtDataNavigator::AfterDelete(qint32 ARecNo, int AOldIndex, bool ARaiseScroll)
{
    if (ARaiseScroll || RecordCount() > 0) {
        // The row that moved up takes the place: of 5 rows, deleting row 2 keeps index 2 on the
        // former row 3, and deleting row 4 gives Clamped(4), now 3. When no row is left,
        // OnAfterScroll receives nullptr.
        FCurrentIndex = Clamped(AOldIndex);
        UpdateAllBindings(nullptr);
    }
    if (ARaiseScroll && OnAfterScroll)
        OnAfterScroll(this, CurrentRecord());
    if (OnAfterDelete)
        OnAfterDelete(this, ARecNo);
}

// ---------------------------------------------------------------------------------------------
// Bindings

TkvtControlBinding *TkvtDataNavigator::AddBinding(QWidget *AControl, const QString &AFieldName)
{
    return FBindings.AddBinding(AControl, AFieldName);
}

void TkvtDataNavigator::UpdateAllBindings(TkvtDataRecord *ARec)
{
    TkvtDataRecord *record = ARec ? ARec : CurrentRecord();
    // Filling a control can fire its change event; with this flag held ControlChanged and
    // CalendarDateChanged ignore it, so shown values are not posted back as edits.
    const auto updating = Hold(FUpdatingBindings);
    for (int i = 0; i < FBindings.Count(); ++i)
        FBindings.Items(i).UpdateControlValue(record, true);
}

void TkvtDataNavigator::PostBindings()
{
    if (FExternalUpdate > 0)
        return;
    FBindings.PostAll();
}

// Begin and End nest: after two begins and one end the count is 1 and PostBindings still does
// nothing. An extra end leaves 0, so it cannot cancel a later begin.
void TkvtDataNavigator::EndExternalUpdate() { FExternalUpdate = std::max(0, FExternalUpdate - 1); }

void TkvtDataNavigator::ApplyFieldDefsToBindings()
{
    for (int i = 0; i < FBindings.Count(); ++i)
        FBindings.Items(i).ApplyFieldDefSettings();
}

// Works on the bindings directly, so neither AutoPostChanges nor an open external update holds it
// back. Each value is posted first, so that the commit covers it.
void TkvtDataNavigator::CommitAllPendingBindings()
{
    for (int i = 0; i < FBindings.Count(); ++i) {
        TkvtControlBinding &binding = FBindings.Items(i);
        binding.PostControlValue();
        binding.CommitValue();
    }
}

void TkvtDataNavigator::FieldPostValue(TkvtDataRecord *ARec, const QString &AFieldName, const TFieldValue &ANewValue)
{
    if (!ARec || AFieldName.isEmpty())
        return;
    // Read before SetField overwrites it; the event below needs it both for the comparison and as
    // an argument. Writing 5 over 5 sets the field but raises no event.
    const TFieldValue old = ARec->GetField(AFieldName);
    ARec->SetField(AFieldName, ANewValue);
    if (TkvtControlBinding *binding = FBindings.FindByFieldName(AFieldName)) {
        binding->UpdateControlValue(ARec, false);
        binding->SetCommitOldValue(ANewValue);
    }
    if (OnFieldPost && old.CompareTo(ANewValue) != 0)
        OnFieldPost(this, ARec, AFieldName, old, ANewValue);
}

// Raises the event without comparing the values, unlike FieldPostValue; the caller decides whether
// there is a change to report.
void TkvtDataNavigator::DoFieldPost(TkvtDataRecord *ARec, const QString &AFieldName, const TFieldValue &AOldValue,
                                    const TFieldValue &ANewValue)
{
    if (OnFieldPost)
        OnFieldPost(this, ARec, AFieldName, AOldValue, ANewValue);
}

// ---------------------------------------------------------------------------------------------
// Password fields

void TkvtDataNavigator::ApplyEncryptionBinding(TkvtControlBinding *ABinding)
{
    ApplyPasswordTransforms(ABinding, this, &OnEncryptField, &OnDecryptField);
}

void TkvtDataNavigator::ApplyEncryptionToAll()
{
    for (int i = 0; i < FBindings.Count(); ++i)
        ApplyEncryptionBinding(&FBindings.Items(i));
}

// ---------------------------------------------------------------------------------------------
// Smart panels

TkvtSmartPanel *TkvtDataNavigator::SmartPanel() const { return FSmartPanels.Main(); }

void TkvtDataNavigator::SetSmartPanel(TkvtSmartPanel *AValue)
{
    if (FSmartPanels.SetMain(AValue) && AValue && !IsLoading())
        SyncBindingsFromSmartPanel();
}

void TkvtDataNavigator::AddSmartPanel(TkvtSmartPanel *APanel)
{
    if (FSmartPanels.Add(APanel))
        PanelsChanged(true);
}

void TkvtDataNavigator::RemoveSmartPanel(TkvtSmartPanel *APanel)
{
    if (FSmartPanels.Remove(APanel))
        PanelsChanged(false);
}

void TkvtDataNavigator::ClearSmartPanels()
{
    FSmartPanels.Clear();
    PanelsChanged(false);
}

int TkvtDataNavigator::SmartPanelCount() const { return FSmartPanels.Count(); }

void TkvtDataNavigator::PanelsChanged(bool AApplyFieldDefs)
{
    // While loading the panel is only remembered; DoLoaded builds the bindings once for all
    // panels.
    if (IsLoading())
        return;
    SyncBindingsFromSmartPanel();
    if (AApplyFieldDefs && FDataList)
        ApplyFieldDefsToBindings();
    UpdateAllBindings(nullptr);
}

void TkvtDataNavigator::SyncBindingsFromSmartPanel()
{
    // Bindings made by hand with AddBinding go too, so a pointer kept from that call must not be
    // used after this.
    FBindings.Clear();
    FBindings.AddFromSmartPanels(FSmartPanels.All());
}

// ---------------------------------------------------------------------------------------------
// The handlers bound controls call

Widgets::TNotifyEvent TkvtDataNavigator::GetControlChangeHandler()
{
    // The handler captures this navigator, so it must not outlive it; the destructor clears the
    // bindings for that reason among others.
    return [this](QObject *Sender) { ControlChanged(Sender); };
}

Widgets::TNotifyEvent TkvtDataNavigator::GetControlEnterHandler()
{
    return [this](QObject *Sender) { ControlEntered(Sender); };
}

Widgets::TNotifyEvent TkvtDataNavigator::GetControlExitHandler()
{
    return [this](QObject *Sender) { ControlExited(Sender); };
}

TkvtCalendarDateEvent TkvtDataNavigator::GetDateChangeHandler()
{
    return [this](QObject *Sender, Rtl::TDateTime ADate) { CalendarDateChanged(Sender, ADate); };
}

void TkvtDataNavigator::ControlChanged(QObject *Sender)
{
    // An early return here also skips the form's own handler, so changes made by the navigator
    // itself do not reach it through this route.
    if (FUpdatingBindings || FRefreshing || FIgnoreDataChanged || FHandlingDataChanged || FNavigating ||
        FDeletingInternally || FDestroying)
        return;
    TkvtControlBinding *binding = FBindings.FindByControl(Sender);
    if (!binding)
        return;
    // The form's own handler may unbind the control: it is taken first.
    const Widgets::TNotifyEvent own = binding->OnChangeBackup();
    binding->PostControlValue();
    // A lookup box commits with each choice; for other controls this handler only posts.
    if (qobject_cast<TkvtLookupComboBox *>(Sender))
        binding->CommitValue();
    if (own)
        own(Sender);
}

void TkvtDataNavigator::CalendarDateChanged(QObject *Sender, Rtl::TDateTime ADate)
{
    // With AutoPostChanges off a picked date is neither posted nor passed to the form's own
    // handler here. Otherwise it is posted and committed in one go.
    if (FUpdatingBindings || !FAutoPostChanges || FRefreshing || FIgnoreDataChanged || FHandlingDataChanged)
        return;
    TkvtControlBinding *binding = FBindings.FindByControl(Sender);
    if (!binding)
        return;
    const TkvtCalendarDateEvent own = binding->OnDateChangeBackup();
    binding->PostControlValue();
    binding->CommitValue();
    if (own)
        own(Sender, ADate);
}

void TkvtDataNavigator::ControlEntered(QObject *Sender)
{
    if (FDestroying)
        return;
    TkvtControlBinding *binding = FBindings.FindByControl(Sender);
    if (!binding)
        return;
    // Copied before the call, like the other backups, so it stays valid even if the binding
    // changes or goes.
    const Widgets::TNotifyEvent own = binding->OnEnterBackup();
    binding->ControlEntered();
    if (own)
        own(Sender);
}

void TkvtDataNavigator::ControlExited(QObject *Sender)
{
    if (FDestroying)
        return;
    TkvtControlBinding *binding = FBindings.FindByControl(Sender);
    if (!binding)
        return;
    const Widgets::TNotifyEvent own = binding->OnExitBackup();
    const QString fieldName = binding->FieldName();
    // Comes before the null test, so that the field is judged after the binding has finished with
    // the control. The field name was copied above, and the binding is not used again after this
    // call.
    binding->ControlExited();
    // A required field left empty takes its default.
    TkvtDataRecord *record = CurrentRecord();
    if (FDataList && record && !fieldName.isEmpty() && record->GetField(fieldName).IsNull()) {
        const TFieldValue fallback = GetRequiredFieldFallback(FDataList, fieldName);
        // A null fallback means there is nothing to fill in, and the field stays null. Otherwise
        // FieldPostValue stores the default, shows it in the control and makes it the new commit
        // base.
        if (!fallback.IsNull())
            FieldPostValue(record, fieldName, fallback);
    }
    if (own)
        own(Sender);
}
