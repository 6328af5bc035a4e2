// TkvtVTAdapter's work on the rows: refreshing after changes of the list, deleting, reverting,
// undoing and accepting rows, selecting and locating, editing in a cell and dragging rows.

#include "TovrinUtils/Components/kvtControls/kvtVTAdapter_p.h"

#include "TovrinUtils/Components/kvtClient/kvtClient.Polling.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.View.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/Rtl/Rtl.Strings.h"
#include "Platform/Threading/Threading.RWLock.h"
#include "Platform/TreeGrid/TreeGrid.h"

#include <QScopeGuard>

#include <unordered_set>

using TreeGrid::TTreeNode;

// Puts the former value of FIgnoreDataChanges back instead of false, so a call nested in another
// quiet section leaves the outer one quiet. The guard does so on an exception too. The callers
// below refresh or repaint the grid themselves.
void TkvtVTAdapter::ChangeListQuietly(const std::function<void()> &AChange)
{
    const bool ignoring = std::exchange(FIgnoreDataChanges, true);
    const auto restore = qScopeGuard([this, ignoring] { FIgnoreDataChanges = ignoring; });
    AChange();
}

// ---------------------------------------------------------------------------------------------
// Refresh

void TkvtVTAdapter::RefreshAfterExternalChange()
{
    // Runs filter, sort, count, page and tree one after the other. Each step works on the result
    // of the one before, so the order must stay.
    if (!FView || !FDataList)
        return;
    {
        // The same flag as in ChangeListQuietly, here for filtering and sorting. The block ends
        // before RefreshTree, which runs with the flag back at its former value.
        const bool ignoring = std::exchange(FIgnoreDataChanges, true);
        const auto restore = qScopeGuard([this, ignoring] { FIgnoreDataChanges = ignoring; });
        // Paging is lifted first so that the filter, the sort and TotalCount see the rows of every
        // page and not just the page shown last. ApplyClientPage cuts the page again.
        FView->ClearPagination();
        const QString composed = ComposedFilter();
        FilterView(composed);
        if (!FSortFieldName.isEmpty()) {
            Resort(composed);
            FSortApplied = true;
        }
        FFilteredCount = FView->TotalCount();
        if (FPaginationEnabled) {
            UpdatePageState();
            ApplyClientPage();
        }
    }
    RefreshTree();
    UpdatePaginator();
}

void TkvtVTAdapter::ApplyDelta(const TkvtChangeDelta &ADelta, const TkvtVTRecordProvider &ARecordDataProvider)
{
    if (FDataList && ADelta.HasChanges())
        ApplyDeltaToList(FDataList, ADelta, FKeyFieldName, ARecordDataProvider);
}

// Keeps the view object and rebuilds it, unlike ReloadFromList, which makes a new one and goes
// back to page 1. Without a view there is nothing to rebuild, so the full reload takes over.
void TkvtVTAdapter::RefreshFromList()
{
    if (!FDataList) {
        if (FTree)
            FTree->Clear();
        return;
    }
    if (!FView) {
        ReloadFromList();
        return;
    }
    FView->Rebuild();
    ReapplyCurrentFilter();
    UpdatePageState();
    if (!FUseServerPagination) {
        // A page asked for earlier is taken over once the filter has run, and the page state is
        // worked out again for it. Zeroing FPendingClientPage makes the request count once.
        if (FPendingClientPage > 0) {
            FCurrentPage = FPendingClientPage;
            FPendingClientPage = 0;
            UpdatePageState();
        }
        ApplyPageWhenPaging();
    }
    RefreshTree();
    UpdatePaginator();
}

void TkvtVTAdapter::ReloadFromList()
{
    // The build made so far is marked invalid and the root nodes let go of their tree nodes, so
    // SelectFirstRootNode, which skips null nodes, can't pick one from before the reload.
    FBuiltNodes.Valid = false;
    for (int i = 0; i < FRootNodes.Count(); ++i)
        FRootNodes.Items(i).FNode = nullptr;
    if (!FDataList) {
        FView.reset();
        FRootRecNos.clear();
        FChildrenCache.clear();
        if (FTree)
            FTree->Clear();
        return;
    }
    // The view works on a raw pointer to the list, so each reload replaces it, and the branch
    // above drops it when the list is gone.
    FView = std::make_unique<TkvtDataListView>(FDataList.data());
    ReapplyCurrentFilter();
    FCurrentPage = 1;
    UpdatePageState();
    ApplyClientPage();
    RefreshTree();
    UpdatePaginator();
}

void TkvtVTAdapter::ReloadData()
{
    // The handler runs first so that it can fill the list; the grid is then built from what the
    // list holds.
    if (OnReloadData)
        OnReloadData(this);
    ReloadFromList();
}

void TkvtVTAdapter::RefreshAndSelect(qint32 ARecNo)
{
    RebuildViewAndTree();
    if (ARecNo != 0)
        SelectNodeByRecNo(ARecNo);
}

void TkvtVTAdapter::FinishEditSort()
{
    // The request is cleared before the next checks, so it is used up even when the adapter is
    // being destroyed or has no tree.
    if (!FSortPendingAfterEdit)
        return;
    FSortPendingAfterEdit = false;
    if (FDestroying || !FTree)
        return;
    // The current row is kept as a record number, as the refresh may replace its node. With no
    // current row it is 0, and SelectNodeByRecNo then leaves the selection alone.
    const TkvtDataRecord *current = CurrentRecord();
    const qint32 recNo = current ? current->RecNo() : 0;
    FHandlingDataChange = true;
    const auto done = qScopeGuard([this] { FHandlingDataChange = false; });
    // The cached values go before the filter runs; a filter or sort over a virtual field would
    // otherwise still see values from before the edit.
    if (FDataList)
        FDataList->VirtualFields().InvalidateAllCaches();
    ReapplyCurrentFilter();
    UpdatePageState();
    ApplyClientPage();
    RefreshTree();
    UpdatePaginator();
    SelectNodeByRecNo(recNo);
}

void TkvtVTAdapter::SaveFocusAndScroll()
{
    // Remembers the focused and the top row by key and not by node, so RestoreFocusAndScroll can
    // find them again after the nodes were rebuilt. 0 means nothing to restore.
    FLastFocusedKey = 0;
    FLastTopKey = 0;
    if (!FTree)
        return;
    FLastFocusedKey = GetRecordKey(GetRecordFromNode(FTree->FocusedNode()));
    FLastTopKey = GetRecordKey(GetRecordFromNode(FTree->TopNode()));
}

void TkvtVTAdapter::RestoreFocusAndScroll()
{
    if (!FTree || !FDataList)
        return;
    TTreeNode *focus = nullptr;
    TTreeNode *top = nullptr;
    ForEachDataNode([&](TTreeNode *ANode, qint32 ARecNo) {
        const qint64 key = GetRecordKey(FDataList->FindByRecNo(ARecNo));
        // Rows without a key are passed over. Otherwise a remembered 0 would match them, and an
        // unsaved row would take the focus although none was saved.
        if (key == 0)
            return;
        if (key == FLastFocusedKey)
            focus = ANode;
        if (key == FLastTopKey)
            top = ANode;
    });
    if (focus) {
        FTree->ClearSelection();
        FTree->SetSelected(focus, true);
        FTree->SetFocusedNode(focus);
    }
    if (top) {
        // The top row goes back to the top of the viewport.
        FTree->SetOffsetY(FTree->GetDisplayRect(top, TreeGrid::NoColumn).top() + FTree->OffsetY());
    } else if (focus) {
        // Without a top row to go back to, the focused row is at least brought into sight. With
        // one, the old scroll position wins, even if the focused row then lies outside the
        // viewport.
        FTree->ScrollIntoView(focus, true);
    }
}

void TkvtVTAdapter::InvalidateRecord(const TkvtDataRecord *ARecord)
{
    if (FTree)
        if (TTreeNode *node = GetNodeFromRecord(ARecord))
            FTree->InvalidateNode(node);
}

void TkvtVTAdapter::InvalidateRecordByID(qint64 AID)
{
    if (!FDataList || AID == 0 || FKeyFieldName.isEmpty())
        return;
    InvalidateRecord(FDataList->FindByFieldFast(FKeyFieldName, TFieldValue(AID)));
}

// ---------------------------------------------------------------------------------------------
// Rows

void TkvtVTAdapter::DeleteSelected()
{
    // Works by key: the selected nodes are turned into keys first, because nodes and record
    // pointers can't be relied on once rows are being deleted.
    if (!FTree || !FDataList || FKeyFieldName.isEmpty() || FTree->SelectedCount() == 0)
        return;
    std::vector<qint64> keys;
    std::unordered_set<qint64> seen;
    // Takes each key once, in the order of the selection, and leaves out rows with key 0. Selected
    // rows with the keys 7, 0, 7 and 9 give 7 and 9.
    for (TTreeNode *node : FTree->SelectedNodes())
        if (const qint64 key = GetRecordKey(GetRecordFromNode(node)); key != 0 && seen.insert(key).second)
            keys.push_back(key);
    const bool withChildren = FUseTreeMode && !FParentIDFieldName.isEmpty();
    ChangeListQuietly([&] {
        const Threading::TWriteGuard write(FDataList->Lock());
        for (const qint64 key : keys) {
            // Looked up anew for each key, as an earlier round may have removed the row along with
            // its parent. With parent 10 and its child 11 selected in tree mode, deleting 10 takes
            // 11 too, and the round for 11 finds nothing and goes on.
            const TkvtDataRecord *record = FDataList->FindByFieldFast(FKeyFieldName, TFieldValue(key));
            if (!record)
                continue;
            if (withChildren)
                FDataList->DeleteWithChildren(FKeyFieldName, FParentIDFieldName, key);
            else
                FDataList->Delete(record->RecNo());
        }
    });
    RebuildViewAndTree();
}

void TkvtVTAdapter::RevertRecord(qint32 ARecNo)
{
    if (ARecNo <= 0 || !FDataList)
        return;
    const TkvtDataRecord *record = FDataList->FindByRecNo(ARecNo);
    if (!record)
        return;
    // A key of 0 or below marks a row without a saved state to go back to, so reverting it means
    // deleting it. Here the delete is posted; RevertCurrentRecord does it at once.
    if (GetRecordKey(record) <= 0) {
        // A row never saved goes once the current event is over.
        FPendingDeleteRecNo = ARecNo;
        if (FTree) {
            // The adapter may be gone or work on another tree by the time the posted call runs.
            // The QPointers turn null with their objects, and the comparison with FTree rejects a
            // call posted for a former tree.
            const QPointer<TkvtVTAdapter> self(this);
            const QPointer<TreeGrid::TVirtualTreeGrid> tree(FTree.data());
            FTree->PostCall([self, tree] {
                if (self && self->FTree == tree)
                    self->DeletePendingRecord();
            });
        }
        return;
    }
    FDataList->UndoRecordChanges(ARecNo);
    UpdateAllBindings(nullptr);
    if (FTree) {
        FTree->BeginUpdate();
        FTree->EndUpdate();
        RepaintTree();
    }
    ResetAllValidation();
}

void TkvtVTAdapter::DeletePendingRecord()
{
    // The number is taken and zeroed in one step, so a second posted call finds 0 and returns.
    const qint32 recNo = std::exchange(FPendingDeleteRecNo, 0);
    if (recNo <= 0 || !FDataList)
        return;
    ChangeListQuietly([&] {
        const Threading::TWriteGuard write(FDataList->Lock());
        // The row may have gone since the call was posted, so it is checked under the same lock
        // that covers the delete.
        if (FDataList->FindByRecNo(recNo))
            FDataList->Delete(recNo);
    });
    RebuildViewAndTree();
    ResetAllValidation();
}

void TkvtVTAdapter::RevertCurrentRecord()
{
    const TkvtDataRecord *current = CurrentRecord();
    if (!current || !FDataList)
        return;
    const qint32 recNo = current->RecNo();
    if (recNo <= 0 || !FDataList->FindByRecNo(recNo))
        return;
    // From here on the validation marks are reset on each way out, after the undo or the rebuild
    // is done. The returns above leave them alone.
    const auto resetMarks = qScopeGuard([this] { ResetAllValidation(); });
    if (FDataList->UndoRecordChanges(recNo)) {
        UpdateAllBindings(nullptr);
        RepaintTree();
        return;
    }
    // Nothing was undone: a saved row simply stays, and only a row without a positive key goes on
    // to be deleted.
    if (GetRecordKey(FDataList->FindByRecNo(recNo)) > 0)
        return;
    ChangeListQuietly([&] {
        const Threading::TWriteGuard write(FDataList->Lock());
        FDataList->Delete(recNo);
    });
    RebuildViewAndTree();
}

// Undo and accept change rows in place: the grid filters and sorts again so a filtered grid
// keeps showing what its filter lets through.
void TkvtVTAdapter::UndoLastChange()
{
    if (FDataList && FDataList->UndoLastChange())
        RefreshAfterExternalChange();
}

void TkvtVTAdapter::UndoSelectedRecordChanges()
{
    // Works on the current record alone, however many rows are selected. The grid is filtered and
    // sorted again only when the list reports that something was undone.
    const TkvtDataRecord *current = CurrentRecord();
    if (!current || !FDataList)
        return;
    bool undone = false;
    ChangeListQuietly([&] { undone = FDataList->UndoRecordChanges(current->RecNo()); });
    if (undone)
        RefreshAfterExternalChange();
}

void TkvtVTAdapter::AcceptSelectedRecordChanges()
{
    const TkvtDataRecord *current = CurrentRecord();
    if (!current || !FDataList)
        return;
    ChangeListQuietly([&] { FDataList->AcceptRecordChanges(current->RecNo()); });
    RefreshAfterExternalChange();
}

void TkvtVTAdapter::AcceptAllChanges()
{
    if (!FDataList)
        return;
    // The key is read before the refresh, since the current row is found again through it
    // afterwards. Without a key field it is 0.
    const qint64 key = FKeyFieldName.isEmpty() ? 0 : GetRecordKey(CurrentRecord());
    ChangeListQuietly([&] { FDataList->AcceptAllChanges(); });
    RefreshAfterExternalChange();
    SelectByID(key);
    UpdateAllBindings(nullptr);
}

// ---------------------------------------------------------------------------------------------
// Selection and locate

void TkvtVTAdapter::SelectNodeByRecNo(qint32 ARecNo)
{
    // Searches the tree's nodes, so a record that has no node there leaves the selection as it
    // was. 0 stands for no record.
    if (!FTree || ARecNo == 0)
        return;
    if (TTreeNode *node = FindDataNode([&](qint32 ARowRecNo) { return ARowRecNo == ARecNo; }))
        SelectNode(node);
}

void TkvtVTAdapter::SelectRecord(const TkvtDataRecord *ARecord)
{
    if (ARecord)
        SelectNodeByRecNo(ARecord->RecNo());
}

bool TkvtVTAdapter::Locate(qint64 AID)
{
    // Like the search by record number this goes over the nodes: a record that is in the list but
    // has no node gives false. Only a hit changes the selection.
    if (!FTree || !FDataList || FKeyFieldName.isEmpty() || AID == 0)
        return false;
    TTreeNode *node = FindDataNode([&](qint32 ARecNo) { return GetRecordKey(FDataList->FindByRecNo(ARecNo)) == AID; });
    if (node)
        SelectNode(node);
    return node != nullptr;
}

bool TkvtVTAdapter::Locate(const QString &AFieldName, const TFieldValue &AValue)
{
    return Locate(QStringList{AFieldName}, QList<TFieldValue>{AValue});
}

bool TkvtVTAdapter::Locate(const QStringList &AFieldNames, const QList<TFieldValue> &AValues)
{
    // Names and values go in pairs, so unequal counts give false, as does an empty list of names.
    // All pairs have to match in the same row.
    if (!FTree || !FDataList || AFieldNames.isEmpty() || AFieldNames.size() != AValues.size())
        return false;
    TTreeNode *node = FindDataNode([&](qint32 ARecNo) {
        const TkvtDataRecord *record = FDataList->FindByRecNo(ARecNo);
        if (!record)
            return false;
        for (qsizetype i = 0; i < AFieldNames.size(); ++i) {
            const TFieldValue value = record->GetField(AFieldNames[i]);
            // A null never equals anything, a null asked for included.
            if (value.IsNull() || AValues[i].IsNull() || value.CompareTo(AValues[i]) != 0)
                return false;
        }
        return true;
    });
    if (node)
        SelectNode(node);
    return node != nullptr;
}

bool TkvtVTAdapter::SelectFirstRootNode()
{
    if (!FTree)
        return false;
    // A root node without a tree node is passed over; ReloadFromList, for one, sets these pointers
    // to null.
    for (int i = 0; i < FRootNodes.Count(); ++i)
        if (TTreeNode *node = FRootNodes.Items(i).FNode) {
            SelectNode(node);
            return true;
        }
    return false;
}

void TkvtVTAdapter::SelectAll()
{
    if (FTree)
        FTree->SelectAll();
}

void TkvtVTAdapter::ClearSelection()
{
    if (FTree)
        FTree->ClearSelection();
}

void TkvtVTAdapter::InvertSelection()
{
    if (!FTree)
        return;
    FTree->BeginUpdate();
    for (TTreeNode *node = FTree->GetFirst(); node; node = FTree->GetNext(node))
        FTree->SetSelected(node, !FTree->Selected(node));
    FTree->EndUpdate();
}

// ---------------------------------------------------------------------------------------------
// Editing in a cell

void TkvtVTAdapter::SetEditable(bool AValue)
{
    if (AValue == FEditable)
        return;
    FEditable = AValue;
    if (!FTree)
        return;
    // An open editor is closed without taking its text before the grid loses the Editable option.
    if (!AValue)
        FTree->CancelEditNode();
    TreeGrid::TMiscOptions options = FTree->MiscOptions();
    options.setFlag(TreeGrid::TMiscOption::Editable, AValue);
    FTree->SetMiscOptions(options);
}

int TkvtVTAdapter::EditableDataColumn(TTreeNode *ANode, int ATreeColumn) const
{
    // One rule for both ends of an edit: TreeEditing asks it whether an editor may open,
    // TreeNewText whether the text may be stored. The result is an index into FColumns or -1. 0 is
    // a real column, so callers test for negative values.
    if (!FEditable || !GetRecordFromNode(ANode))
        return -1;
    const int dataColumn = DataColumnOf(ATreeColumn);
    if (dataColumn < 0)
        return -1;
    const TDataListVTreeColumn &column = FColumns[dataColumn];
    if (column.IsRowNumber() || column.IsCheckColumn() || column.IsLookup() || column.FieldName().isEmpty())
        return -1;
    return dataColumn;
}

void TkvtVTAdapter::TreeEditing(TTreeNode *ANode, int ATreeColumn, bool &AAllowed)
{
    AAllowed = EditableDataColumn(ANode, ATreeColumn) >= 0;
}

void TkvtVTAdapter::TreeNewText(TTreeNode *ANode, int ATreeColumn, const QString &AText)
{
    const int dataColumn = EditableDataColumn(ANode, ATreeColumn);
    if (dataColumn < 0)
        return;
    TkvtDataRecord *record = nullptr;
    {
        // The read lock covers only the lookup. It is released before the handlers run, so one
        // that needs the write lock isn't held up by it.
        const Threading::TReadGuard read(FDataList->Lock());
        record = GetRecordFromNode(ANode);
    }
    if (!record)
        return;
    if (OnSetCellText) {
        // Once a handler sets handled, the adapter neither writes the text nor repaints the row;
        // both are then the handler's business.
        bool handled = false;
        OnSetCellText(this, record, ANode, dataColumn, AText, handled);
        if (handled)
            return;
    }
    const QString field = FColumns[dataColumn].FieldName();
    bool needsFullRefresh = false;
    // Asked before the value is written: the record still holds the old value and AText is the new
    // one, so the handler can compare them.
    if (OnNeedsFullRefresh)
        OnNeedsFullRefresh(this, record, dataColumn, field, AText, needsFullRefresh);
    // The handlers may have changed the list: the record is looked up again.
    const qint32 recNo = record->RecNo();
    ChangeListQuietly([&] {
        const Threading::TWriteGuard write(FDataList->Lock());
        if (TkvtDataRecord *target = FDataList->FindByRecNo(recNo))
            target->SetField(field, TFieldValue(AText));
    });
    if (needsFullRefresh) {
        // Filter and sort again, so a filtered grid keeps showing what its filter lets through.
        RefreshAfterExternalChange();
        // The row may no longer pass the filter after the refresh; it then has no node and isn't
        // selected.
        SelectNodeByRecNo(recNo);
    } else {
        // Only this row is repainted. It keeps its place even if the new value would sort or
        // filter it differently.
        InvalidateRecord(FDataList->FindByRecNo(recNo));
    }
}

// ---------------------------------------------------------------------------------------------
// Dragging rows

void TkvtVTAdapter::SetDragEnabled(bool AValue)
{
    if (AValue == FDragEnabled)
        return;
    FDragEnabled = AValue;
    if (FTree)
        FTree->SetDragMode(AValue ? TreeGrid::TDragMode::Automatic : TreeGrid::TDragMode::Manual);
}

void TkvtVTAdapter::SetDropEnabled(bool AValue)
{
    if (AValue == FDropEnabled)
        return;
    FDropEnabled = AValue;
    if (FTree) {
        TreeGrid::TMiscOptions options = FTree->MiscOptions();
        options.setFlag(TreeGrid::TMiscOption::AcceptDrop, AValue);
        FTree->SetMiscOptions(options);
    }
}

TkvtDataRecord *TkvtVTAdapter::DataRecordAt(const QPoint &APos) const
{
    return FTree ? GetRecordFromNode(FTree->GetNodeAt(APos)) : nullptr;
}

void TkvtVTAdapter::TreeDragAllowed(TTreeNode *ANode, int ATreeColumn, bool &AAllowed)
{
    AAllowed = FDragEnabled;
    if (!AAllowed)
        return;
    TkvtDataRecord *record = GetRecordFromNode(ANode);
    // The handler starts with AAllowed true and may turn it off. Its answer is final only with
    // handled set; otherwise the check below can still refuse the drag, but never allows one the
    // handler refused.
    if (OnDragAllowed) {
        bool handled = false;
        OnDragAllowed(this, record, ANode, DataColumnOf(ATreeColumn), AAllowed, handled);
        if (handled)
            return;
    }
    if (IsRootNodeNode(ANode) || NodeData(ANode)->ParentFlag != 0)
        AAllowed = false;
}

void TkvtVTAdapter::TreeDragOver(TreeGrid::TVirtualTreeGrid *ASource, Qt::KeyboardModifiers AShift,
                                 const QPoint &APos, TreeGrid::TDropMode AMode, TreeGrid::TDropEffect &AEffect,
                                 bool &AAccept)
{
    AAccept = false;
    // A drag is taken only while dropping is enabled and only from a grid that has an adapter,
    // since the rows are later fetched through that adapter.
    TkvtVTAdapter *source = FDropEnabled ? GetAdapterForTree(ASource) : nullptr;
    if (!source)
        return;
    AAccept = true;
    if (OnDragOver) {
        bool handled = false;
        OnDragOver(this, source, DataRecordAt(APos), AShift, APos, AMode, AAccept, handled);
    }
    if (AAccept)
        AEffect = AShift.testFlag(Qt::ControlModifier) ? TreeGrid::TDropEffect::Copy : TreeGrid::TDropEffect::Move;
}

void TkvtVTAdapter::TreeDragDrop(TreeGrid::TVirtualTreeGrid *ASource, Qt::KeyboardModifiers AShift,
                                 const QPoint &APos, TreeGrid::TDropMode AMode)
{
    TkvtVTAdapter *source = GetAdapterForTree(ASource);
    if (!source)
        return;
    TkvtDragInfo info;
    info.SourceAdapter = source;
    info.SourceRecords = source->CurrentRecords();
    if (info.SourceRecords.empty())
        return;
    info.TargetAdapter = this;
    info.TargetRecord = DataRecordAt(APos);
    info.DropMode = AMode;
    // Ctrl makes the drop a copy whatever FDragDropMode says; without it that setting decides.
    info.DragMode = AShift.testFlag(Qt::ControlModifier) ? TkvtDragDropMode::ddmCopy : FDragDropMode;
    if (OnDragDrop) {
        bool handled = false;
        OnDragDrop(this, info, handled);
        if (handled)
            return;
    }
    // Checked only after the handler, so a handler can take drops for an adapter without a list.
    if (!FDataList)
        return;
    // Rows are appended whatever the drop position, keys included.
    ChangeListQuietly([&] {
        const Threading::TWriteGuard write(FDataList->Lock());
        for (const TkvtDataRecord *record : info.SourceRecords) {
            TkvtDataRecord *copy = FDataList->Add();
            // Null fields are left out, so the new row keeps what Add gave it there.
            for (const QString &field : record->GetFieldNames())
                if (const TFieldValue value = record->GetField(field); !value.IsNull())
                    copy->SetField(field, value);
        }
    });
    // Rows leave the source only in a move between two adapters, and only after the copying, which
    // reads the source's records. The target's lock is released by now, so this method holds the
    // lock of one list at a time.
    if (info.DragMode == TkvtDragDropMode::ddmMove && source != this && source->FDataList) {
        TkvtDataList &list = *source->FDataList;
        source->ChangeListQuietly([&] {
            const Threading::TWriteGuard write(list.Lock());
            for (auto it = info.SourceRecords.rbegin(); it != info.SourceRecords.rend(); ++it)
                list.Delete((*it)->RecNo());
        });
        source->RebuildViewAndTree();
    }
    RebuildViewAndTree();
}
