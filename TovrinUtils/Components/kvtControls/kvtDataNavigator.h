#pragma once

#include "TovrinUtils/Components/kvtControls/kvtControlBindings.h"
#include "TovrinUtils/Components/kvtDataList/kvtCore.Types.h"

#include "Platform/Widgets/Widgets.Component.h"

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class QWidget;
class TkvtDataList;
class TkvtDataListView;
class TkvtDataRecord;
class TkvtSmartPanel;

// A current-record cursor over a table, through a filtered and sorted view of it, that drives the
// controls bound to the fields of the current record: the controls of a form, or those a smart
// panel's definitions name. It moves, filters, sorts, adds and deletes, asks before deleting, and
// keeps its place (by the record) when the table changes. Main thread only.

using TkvtNavigatorScrollEvent = std::function<void(QObject *Sender, bool &Allow)>;
using TkvtNavigatorAfterScrollEvent = std::function<void(QObject *Sender, TkvtDataRecord *ARecord)>;
using TkvtNavigatorBeforeDeleteEvent = std::function<void(QObject *Sender, TkvtDataRecord *ARecord, bool &Allow)>;
using TkvtNavigatorAfterDeleteEvent = std::function<void(QObject *Sender, qint32 ADeletedRecNo)>;
// Asks a yes-or-no question; true for yes.
using TkvtConfirmDialog = std::function<bool(QWidget *AParent, const QString &AText)>;

class TkvtDataNavigator : public QObject, public Widgets::TComponent, public IkvtBindingOwner {
    Q_OBJECT

public:
    inline static const QString kDefaultDeleteConfirmMessage = QStringLiteral("Удалить текущую запись?");

    explicit TkvtDataNavigator(QObject *AParent = nullptr, Widgets::TComponent *AOwner = nullptr);
    ~TkvtDataNavigator() override;

    // The question of every navigator: a message box "Подтверждение" with "Да" and "Нет" unless
    // replaced (tests answer it themselves). Returns the one replaced; empty restores the box.
    static TkvtConfirmDialog SetConfirmDialog(TkvtConfirmDialog ADialog);

    // ---- Properties ----
    TkvtDataList *DataList() const { return FDataList; }
    // Re-subscribes and, unless loading, applies the bindings' field definitions and transforms,
    // rebuilds the view and takes row 0.
    void SetDataList(TkvtDataList *AValue);
    TkvtControlBindings &Bindings() { return FBindings; }
    // Copies the field names of the given collection.
    void SetBindings(const TkvtControlBindings &AValue) { FBindings.Assign(AValue); }
    TkvtSmartPanel *SmartPanel() const;
    // Another panel rebuilds the bindings from the panels unless loading; none keeps them.
    void SetSmartPanel(TkvtSmartPanel *AValue);
    // Combined with every filter expression.
    const QString &BaseFilter() const { return FBaseFilter; }
    void SetBaseFilter(const QString &AValue);
    // Post the bindings before moving or adding.
    bool AutoPostChanges() const { return FAutoPostChanges; }
    void SetAutoPostChanges(bool AValue) { FAutoPostChanges = AValue; }
    bool ConfirmDelete() const { return FConfirmDelete; }
    void SetConfirmDelete(bool AValue) { FConfirmDelete = AValue; }
    const QString &DeleteConfirmMessage() const { return FDeleteConfirmMessage; }
    void SetDeleteConfirmMessage(const QString &AValue) { FDeleteConfirmMessage = AValue; }

    TkvtNavigatorScrollEvent OnBeforeScroll;
    TkvtNavigatorAfterScrollEvent OnAfterScroll;
    TkvtNavigatorBeforeDeleteEvent OnBeforeDelete;
    TkvtNavigatorAfterDeleteEvent OnAfterDelete;
    TkvtBindingFieldPostEvent OnFieldPost;
    TkvtFieldCryptEvent OnEncryptField;
    TkvtFieldCryptEvent OnDecryptField;

    // ---- State ----
    // The record at the current index, or nullptr.
    TkvtDataRecord *CurrentRecord() const;
    // Into the view; -1 for none.
    int CurrentIndex() const { return FCurrentIndex; }
    // Rows of the view; without a view the table's count; 0 without a table.
    int RecordCount() const;
    int TotalCount() const;
    bool IsEmpty() const { return RecordCount() == 0; }
    // BOF and EOF: no rows, or at the first (last) row or beyond. (EOF is a macro of <cstdio>.)
    bool IsBOF() const;
    bool IsEOF() const;
    bool FilterActive() const;
    const QString &FilterExpression() const { return FFilterExpression; }
    const QString &SortFieldName() const { return FSortFieldName; }
    bool SortAscending() const { return FSortAscending; }
    TkvtDataListView *View() const { return FView.get(); }
    bool IsNavigatingNow() const { return FNavigating; }
    int ExternalUpdateCount() const { return FExternalUpdate; }

    // ---- Moving ----
    void First();
    void Last();
    void Next();
    void Prior();
    // Limited to the rows; OnBeforeScroll may refuse; the same row only shows the bindings again.
    void MoveTo(int AIndex);
    // The row of that record in the view; nothing when it is not there.
    void MoveToRecord(const TkvtDataRecord *ARecord);
    void MoveToID(qint64 AID, const QString &AKeyFieldName);

    // ---- Searching: the first matching row of the view becomes current ----
    // By the table's key field; a record whose key is null matches no id.
    bool Locate(qint64 AID);
    // The first row whose field is not null and equals AValue.
    bool Locate(const QString &AFieldName, const TFieldValue &AValue);
    // Arrays of equal, non-zero length; every named field not null and equal to its value.
    bool Locate(const QStringList &AFieldNames, const QList<TFieldValue> &AValues);

    // ---- Editing ----
    // Posts the bindings (AutoPostChanges), adds a record, moves to it; nullptr without a table.
    TkvtDataRecord *AddRecord();
    TkvtDataRecord *InsertRecord() { return AddRecord(); }
    // Asks first, then OnBeforeDelete; commits pending edits and keeps the place.
    bool Delete();
    bool DeleteWithChildren(const QString &AIDFieldName, const QString &AParentIDFieldName);
    // OnBeforeDelete first, then the question; neither commits nor raises OnAfterScroll.
    void DeleteCurrent();
    bool CanDelete() const;
    // True when ConfirmDelete is off, else the answer to DeleteConfirmMessage.
    bool ConfirmDeleteAction(TkvtDataRecord *ARec);

    // ---- Bindings ----
    TkvtControlBinding *AddBinding(QWidget *AControl, const QString &AFieldName);
    // Every binding shows ARec (nullptr: the current record), a focused lookup box included.
    void UpdateAllBindings(TkvtDataRecord *ARec = nullptr);
    void RefreshBindings() { UpdateAllBindings(nullptr); }
    // Nothing between BeginExternalUpdate and EndExternalUpdate.
    void PostBindings();
    void RebuildBindings() { SyncBindingsFromSmartPanel(); }
    // Every binding deleted, then one per named control of the panels (nested panels walked).
    void SyncBindingsFromSmartPanel();
    void ApplyFieldDefsToBindings();
    // Each binding posts and commits.
    void CommitAllPendingBindings();
    // Writes the field, shows it in its binding (the new commit base) and raises OnFieldPost
    // when the value changed.
    void FieldPostValue(TkvtDataRecord *ARec, const QString &AFieldName, const TFieldValue &ANewValue);
    void BeginExternalUpdate() { ++FExternalUpdate; }
    // Never below 0.
    void EndExternalUpdate();

    // ---- Smart panels ----
    void AddSmartPanel(TkvtSmartPanel *APanel);
    void RemoveSmartPanel(TkvtSmartPanel *APanel);
    void ClearSmartPanels();
    int SmartPanelCount() const;

    // ---- View ----
    void ApplyFilter(const QString &AFilterExpression);
    void ClearFilter() { ApplyFilter(QString()); }
    void SetSort(const QString &AFieldName, bool AAscending);
    void ClearSort() { SetSort(QString(), true); }
    // The view again, keeping the current record where it still shows.
    void Refresh();
    // After an edit that may move the record in the sort order: focused bindings commit, the view
    // is rebuilt and the record stays current.
    void FinishEditSort();

    // ---- IkvtBindingOwner ----
    TkvtDataRecord *GetCurrentRecord() const override { return CurrentRecord(); }
    TkvtDataList *GetDataList() const override { return FDataList; }
    Widgets::TComponent *GetOwnerComponent() const override;
    bool IsUpdatingBindings() const override { return FUpdatingBindings; }
    bool IsRefreshing() const override { return FRefreshing; }
    bool IsIgnoringDataChanged() const override { return FIgnoreDataChanged; }
    bool IsNavigating() const override { return FNavigating; }
    bool IsHandlingDataChanged() const override { return FHandlingDataChanged; }
    bool GetAutoPostChanges() const override { return FAutoPostChanges; }
    void DoFieldPost(TkvtDataRecord *ARec, const QString &AFieldName, const TFieldValue &AOldValue,
                     const TFieldValue &ANewValue) override;
    Widgets::TNotifyEvent GetControlChangeHandler() override;
    Widgets::TNotifyEvent GetControlEnterHandler() override;
    Widgets::TNotifyEvent GetControlExitHandler() override;
    TkvtCalendarDateEvent GetDateChangeHandler() override;
    // Password edits with UseEncryption store through OnEncryptField and show through
    // OnDecryptField; every other binding gets no transforms.
    void ApplyCryptoToBinding(TkvtControlBinding *ABinding) override { ApplyEncryptionBinding(ABinding); }
    void ApplyEncryptionBinding(TkvtControlBinding *ABinding);

protected:
    void DoLoaded() override;

private:
    // "(" base ") AND (" expression ")", either alone, or empty.
    QString CombinedFilter() const;
    void RebuildView();
    // The view again with FRefreshing held; the remembered record stays current where it shows.
    void RefreshKeepingRecord();
    // The row of ARecNo in the view, or -1.
    int IndexOfRecNo(qint32 ARecNo) const;
    int LastIndex() const { return RecordCount() - 1; }
    // AIndex limited to 0 .. the last row, -1 without rows.
    int Clamped(int AIndex) const;
    // Shows the list's first row, field definitions and transforms applied: after loading or a new list.
    void AttachList();
    void DataChanged(QObject *Sender);
    void ListGone();
    // After a change of the panels: the bindings again, and shown.
    void PanelsChanged(bool AApplyFieldDefs);
    void ApplyEncryptionToAll();
    bool Ask(const QString &AText);
    // The deletes' common end: the place kept, the bindings shown, the events raised.
    void AfterDelete(qint32 ARecNo, int AOldIndex, bool ARaiseScroll);
    bool DeleteChecked(const std::function<void()> &ADelete);

    void ControlChanged(QObject *Sender);
    void ControlEntered(QObject *Sender);
    void ControlExited(QObject *Sender);
    void CalendarDateChanged(QObject *Sender, Rtl::TDateTime ADate);

    QPointer<TkvtDataList> FDataList;
    QMetaObject::Connection FDataListGone;
    TkvtControlBindings FBindings{this};
    // A panel's controls leave the bindings with it.
    TkvtSmartPanelList FSmartPanels{this, [this](QObject *APanel) { FBindings.RemoveAllOfControl(APanel); }};
    std::unique_ptr<TkvtDataListView> FView;
    int FCurrentIndex = -1;
    QString FBaseFilter;
    QString FFilterExpression;
    QString FSortFieldName;
    bool FSortAscending = true;
    bool FAutoPostChanges = true;
    bool FConfirmDelete = true;
    QString FDeleteConfirmMessage = kDefaultDeleteConfirmMessage;

    bool FUpdatingBindings = false;
    bool FRefreshing = false;
    bool FIgnoreDataChanged = false;
    bool FHandlingDataChanged = false;
    bool FNavigating = false;
    bool FDeletingInternally = false;
    bool FDestroying = false;
    int FExternalUpdate = 0;
};
