// TkvtVTAdapter's nodes: the record behind each node, rebuilding the nodes from the view, the
// grid's questions about text and tooltips, focus and clicks, and the footer's record scopes.

#include "TovrinUtils/Components/kvtControls/kvtVTAdapter_p.h"

#include "TovrinUtils/Components/kvtDataList/kvtDataList.View.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/Rtl/Rtl.DateTime.h"
#include "Platform/Rtl/Rtl.Exceptions.h"
#include "Platform/Rtl/Rtl.FloatFormat.h"
#include "Platform/Rtl/Rtl.Strings.h"
#include "Platform/Threading/Threading.RWLock.h"
#include "Platform/TreeGrid/TreeGrid.h"
#include "Platform/Widgets/Widgets.Text.h"

#include <QFontMetrics>
#include <QScopeGuard>
#include <QToolTip>

using TreeGrid::TTreeNode;

// Reads the adapter's own record out of the grid's node. The caller must pass a node of FTree, for
// neither pointer is checked here.
TkvtVTAdapter::TNodeData *TkvtVTAdapter::NodeData(TTreeNode *Node) const
{
    // GetRecordFromNode compares the grid's data size with kNodeDataSize. This assertion ties that
    // constant to the struct, so a field added to TNodeData stops the build instead of overrunning
    // the node's data.
    static_assert(sizeof(TNodeData) == kNodeDataSize);
    return FTree->GetNodeData<TNodeData>(Node);
}

// ---------------------------------------------------------------------------------------------
// Records of nodes

TkvtDataRecord *TkvtVTAdapter::GetRecordFromNode(TTreeNode *Node) const
{
    // The size check keeps a grid set up with other node data from having its bytes read as a
    // TNodeData.
    if (!Node || !FDataList || !FTree || FTree->NodeDataSize() != kNodeDataSize)
        return nullptr;
    // Root nodes carry no RecNo.
    const TNodeData *data = NodeData(Node);
    // ParentFlag marks a group heading of the parent list, and a RecNo of 0 a node without a
    // record. Neither kind has a data record to give.
    if (data->ParentFlag != 0 || data->RecNo == 0)
        return nullptr;
    return FDataList->FindByRecNo(data->RecNo);
}

// The list's RecNo lookup takes its re-entrant read lock, whose uncontended path is cheap enough
// for every cell of a paint.
TkvtDataRecord *TkvtVTAdapter::GetRecordFromNodeFast(TTreeNode *Node) const { return GetRecordFromNode(Node); }

// Goes by the selection and not by the focus. With several rows selected, the first selected node
// counts, and the result is null if that is a root node or a group.
TkvtDataRecord *TkvtVTAdapter::CurrentRecord() const
{
    return FTree ? GetRecordFromNodeFast(FTree->GetFirstSelected()) : nullptr;
}

// Selected root nodes and groups are skipped, so the result can be shorter than GetSelectedCount.
std::vector<TkvtDataRecord *> TkvtVTAdapter::CurrentRecords() const
{
    std::vector<TkvtDataRecord *> result;
    if (!FTree)
        return result;
    for (TTreeNode *node : FTree->SelectedNodes())
        if (TkvtDataRecord *record = GetRecordFromNode(node))
            result.push_back(record);
    return result;
}

QList<qint64> TkvtVTAdapter::GetSelectedIDs() const
{
    QList<qint64> result;
    // GetRecordKey throws without a key field name. Here that case gives an empty list instead.
    if (!FTree || FKeyFieldName.isEmpty())
        return result;
    for (const TkvtDataRecord *record : CurrentRecords())
        if (const qint64 key = GetRecordKey(record); key != 0)
            result.append(key);
    return result;
}

// Counts selected nodes of any kind, including those that CurrentRecords leaves out.
int TkvtVTAdapter::GetSelectedCount() const { return FTree ? FTree->SelectedCount() : 0; }

// A result of 0 means "no key": it comes from a null record as well as from a null field. Callers
// therefore skip 0, while negative keys are valid and mark new records when the text is painted.
qint64 TkvtVTAdapter::GetRecordKey(const TkvtDataRecord *ARecord) const
{
    if (!ARecord)
        return 0;
    if (FKeyFieldName.isEmpty())
        throw Rtl::Exception(QStringLiteral("TkvtVTAdapter (%1): свойство KeyFieldName не задано. Укажите имя "
                                            "ключевого поля в инспекторе объектов.")
                                 .arg(objectName()));
    const TFieldValue key = ARecord->GetField(FKeyFieldName);
    return key.IsNull() ? 0 : key.AsInt64();
}

// Walks the row numbers without touching the grid. A visitor that returns true ends the walk and
// its row is the result; -1 means that no visitor did.
int TkvtVTAdapter::ForEachDataRow(const std::function<bool(int ARow, qint32 ARecNo)> &AVisit) const
{
    for (size_t row = 0; row < FRootRecNos.size(); ++row)
        if (AVisit(int(row), FRootRecNos[row]))
            return int(row);
    return -1;
}

// Root nodes take the first top-level places, so with 2 root nodes row 3 is the child at index 5.
// A negative row gives null, which lets FindDataNode pass on the -1 of a fruitless ForEachDataRow.
TTreeNode *TkvtVTAdapter::DataRowNode(int ARow) const
{
    if (ARow < 0 || !FTree)
        return nullptr;
    return FTree->GetChild(nullptr, quint32(FRootNodes.Count() + ARow));
}

TTreeNode *TkvtVTAdapter::FindDataNode(const std::function<bool(qint32 ARecNo)> &AMatches) const
{
    // A flat table is searched by record number first, and a node is asked for only once the row
    // is known.
    if (!FUseTreeMode)
        return DataRowNode(ForEachDataRow([&](int, qint32 ARecNo) { return AMatches(ARecNo); }));
    // In tree mode the rows also sit below other rows, so the nodes themselves are walked. Root
    // nodes and groups are stepped over.
    for (TTreeNode *node = FTree ? FTree->GetFirst() : nullptr; node; node = FTree->GetNext(node))
        if (const TNodeData *data = NodeData(node); data->ParentFlag == 0 && data->RecNo != 0 && AMatches(data->RecNo))
            return node;
    return nullptr;
}

void TkvtVTAdapter::ForEachDataNode(const std::function<void(TTreeNode *, qint32 ARecNo)> &AVisit) const
{
    if (!FTree)
        return;
    if (!FUseTreeMode) {
        // Returning false keeps ForEachDataRow going to the last row.
        ForEachDataRow([&](int ARow, qint32 ARecNo) {
            AVisit(DataRowNode(ARow), ARecNo);
            return false;
        });
        return;
    }
    for (TTreeNode *node = FTree->GetFirst(); node; node = FTree->GetNext(node))
        if (const TNodeData *data = NodeData(node); data->ParentFlag == 0 && data->RecNo != 0)
            AVisit(node, data->RecNo);
}

// Flat rows are matched on their RecNos, so only the matching nodes come into being.
void TkvtVTAdapter::ForEachDataNodeWhere(const std::function<bool(qint32 ARecNo)> &AMatches,
                                         const std::function<void(TTreeNode *)> &AVisit) const
{
    if (!FTree)
        return;
    if (FUseTreeMode) {
        ForEachDataNode([&](TTreeNode *ANode, qint32 ARecNo) {
            if (AMatches(ARecNo))
                AVisit(ANode);
        });
        return;
    }
    ForEachDataRow([&](int ARow, qint32 ARecNo) {
        if (AMatches(ARecNo))
            AVisit(DataRowNode(ARow));
        return false;
    });
}

TTreeNode *TkvtVTAdapter::GetNodeFromRecord(const TkvtDataRecord *ARecord) const
{
    if (!ARecord || !FDataList)
        return nullptr;
    const qint32 recNo = ARecord->RecNo();
    // The number is compared first because it is cheap. The pointer check then refuses a record of
    // another list that happens to bear the same number.
    return FindDataNode([&](qint32 ARecNo) { return ARecNo == recNo && FDataList->FindByRecNo(ARecNo) == ARecord; });
}

// Makes the node the sole selection and moves the focus to it. FTree must be set, which the
// callers see to.
void TkvtVTAdapter::SelectNode(TTreeNode *ANode)
{
    FTree->ClearSelection();
    FTree->SetSelected(ANode, true);
    FTree->SetFocusedNode(ANode);
    FTree->ScrollIntoView(ANode, true);
}

void TkvtVTAdapter::SelectByID(qint64 AID)
{
    // 0 is what GetRecordKey gives for a missing key, so searching for it would hit the first row
    // without one. When no row matches, the selection stays as it is.
    if (AID == 0 || !FTree || !FDataList)
        return;
    if (TTreeNode *node =
            FindDataNode([&](qint32 ARecNo) { return GetRecordKey(FDataList->FindByRecNo(ARecNo)) == AID; }))
        SelectNode(node);
}

// ---------------------------------------------------------------------------------------------
// Rebuilding the nodes

bool TkvtVTAdapter::ViewHasContent() const
{
    // An empty view still counts when a filter is set. Otherwise a filter that matches nothing
    // would make ShownRecNos fall back to the whole list and show each record.
    return FView && (FView->Count() > 0 || !Rtl::Trim(FFilterExpression).isEmpty() ||
                     !Rtl::Trim(FBaseFilter).isEmpty());
}

// Takes the record numbers from the view in the view's order, or from the whole list when the view
// has no content. FDataList must be set.
std::vector<qint32> TkvtVTAdapter::ShownRecNos() const
{
    std::vector<qint32> result;
    if (ViewHasContent()) {
        const QList<qint32> recNos = FView->ToRecNoArray();
        result.assign(recNos.begin(), recNos.end());
        return result;
    }
    const std::vector<TkvtDataRecord *> records = FDataList->GetAll();
    result.reserve(records.size());
    for (const TkvtDataRecord *record : records)
        result.push_back(record->RecNo());
    return result;
}

void TkvtVTAdapter::FillRootRecNos()
{
    FRootRecNos.clear();
    FChildrenCache.clear();
    if (!FDataList)
        return;
    // The lock is held over both steps, so the shown numbers and the children cache describe the
    // same state of the list.
    const Threading::TReadGuard read(FDataList->Lock());
    FBuiltNodes.RecNos = ShownRecNos();
    FillChildrenCache(FBuiltNodes.RecNos);
}

void TkvtVTAdapter::RefreshTree() { RefreshNodes(false); }

// Brings the nodes in line with the list and then puts the selection back. AKeepNodes chooses
// between resetting the built nodes and building them anew.
void TkvtVTAdapter::RefreshNodes(bool AKeepNodes)
{
    // Handlers called during a refresh may ask for another one; such a nested call is dropped.
    if (!FTree || !FDataList || FRefreshing)
        return;
    FRefreshing = true;
    // The former value is kept because the caller may already be ignoring data changes, and that
    // must still hold afterwards.
    const bool ignoring = std::exchange(FIgnoreDataChanges, true);
    // GetRecordKey and application handlers can throw. The guard puts the three flags back on that
    // way out too, or later refreshes would be refused.
    const auto done = qScopeGuard([this, ignoring] {
        FRefreshing = false;
        FRestoring = false;
        FIgnoreDataChanges = ignoring;
    });

    // The position is remembered as a key or as a root index, since node pointers do not outlive
    // the Clear in BuildNodes.
    qint64 currentKey = 0;
    int rootIndex = -1;
    if (const TkvtDataRecord *current = CurrentRecord())
        currentKey = GetRecordKey(current);
    else if (const TRootNode *root = GetRootNode(FTree->FocusedNode()))
        rootIndex = root->Index();

    FRestoring = true;
    if (AKeepNodes)
        ResetBuiltNodes();
    else
        BuildNodes();

    TreeGrid::TVirtualTreeGrid &tree = *FTree;
    // Selection and focus are emptied first, so a row that is no longer shown leaves nothing
    // selected.
    tree.ClearSelection();
    tree.SetFocusedNode(nullptr);
    if (currentKey != 0)
        SelectByID(currentKey);
    else if (rootIndex >= 0 && rootIndex < FRootNodes.Count() && FRootNodes.Items(rootIndex).FNode)
        SelectNode(FRootNodes.Items(rootIndex).FNode);

    FRestoring = false;
    // The focus events of the rebuild returned early in TreeFocusChanged, so the footer and the
    // bindings get their update here, once the selection is back.
    if (FFooter.Manager())
        FFooter.Manager()->RecalcIfAuto();
    UpdateAllBindings(nullptr);
}

void TkvtVTAdapter::BuildNodes()
{
    // Stays false until the end, so a build that breaks off with an exception is not taken for a
    // complete one.
    FBuiltNodes.Valid = false;
    // Read before the list is, so the number stored below never covers a change that arrives while
    // the nodes are being built.
    const quint64 changes = FListChanges;
    FillRootRecNos();
    TreeGrid::TVirtualTreeGrid &tree = *FTree;
    tree.BeginUpdate();
    tree.Clear();
    // Clear destroys the nodes, so the pointers kept here and in the root nodes would dangle.
    FPreviousNode = nullptr;
    for (int i = 0; i < FRootNodes.Count(); ++i)
        FRootNodes.Items(i).FNode = nullptr;
    if (IsParentListMode()) {
        BuildParentListNodes(FRootRecNos);
    } else {
        // Only the number of top-level nodes is set; TreeInitNode gives each its record later.
        // With 2 root nodes and 100 rows that makes 102, and the first 2 belong to the root nodes.
        tree.SetRootNodeCount(quint32(FRootNodes.Count()) + quint32(FRootRecNos.size()));
        for (int i = 0; i < FRootNodes.Count(); ++i)
            FRootNodes.Items(i).FNode = tree.GetChild(nullptr, quint32(i));
    }
    if (FAutoExpandAll)
        tree.FullExpand();
    tree.EndUpdate();
    // What the build depended on is noted for the parent list alone. In the other modes Valid
    // stays false.
    if (IsParentListMode()) {
        FBuiltNodes.FilterExpression = FFilterExpression;
        FBuiltNodes.BaseParentFilter = FBaseParentFilter;
        FBuiltNodes.ShowEmptyParents = FShowEmptyParents;
        FBuiltNodes.AutoExpandAll = FAutoExpandAll;
        FBuiltNodes.RootCount = tree.RootNodeCount();
        FBuiltNodes.ListChanges = changes;
        FBuiltNodes.Valid = true;
    }
}

// ---------------------------------------------------------------------------------------------
// The grid's questions

void TkvtVTAdapter::TreeInitNode(TTreeNode *AParent, TTreeNode *ANode, TreeGrid::TInitialStates &AStates)
{
    TNodeData *data = NodeData(ANode);
    // Cleared first, so each early return below leaves a node that shows no record.
    data->RecNo = 0;
    data->ParentFlag = 0;
    // The parent-list builder fills its nodes itself.
    if (IsParentListMode())
        return;
    const qint64 index = qint64(FTree->NodeIndex(ANode));
    if (AParent == FTree->RootNode()) {
        // Rows of the table are top-level nodes after the root nodes.
        const qint64 row = index - FRootNodes.Count();
        // The row is negative for root nodes: with 2 of them, index 1 gives -1. Such nodes keep a
        // RecNo of 0.
        if (row < 0 || row >= qint64(FRootRecNos.size()))
            return;
        data->RecNo = FRootRecNos[size_t(row)];
    } else {
        // A child comes from the cache of its parent's key; children that the application
        // gives through OnInitChildren show no record.
        const TkvtDataRecord *parent = FUseTreeMode ? GetRecordFromNodeFast(AParent) : nullptr;
        const std::vector<qint32> *children = parent ? CachedChildren(GetRecordKey(parent)) : nullptr;
        if (!children || index >= qint64(children->size()))
            return;
        data->RecNo = (*children)[size_t(index)];
    }
    TkvtDataRecord *record = GetRecordFromNodeFast(ANode);
    if (!record)
        return;
    if (OnInitNode) {
        bool handled = false;
        OnInitNode(this, record, AParent, ANode, AStates, handled);
        if (handled)
            return;
    }
    // The record created last skips the test for children once, and its mark is used up by that.
    if (record->RecNo() == FLastCreatedRecNo)
        FLastCreatedRecNo = 0;
    else if (!FChildrenCache.empty() && CachedChildren(GetRecordKey(record)))
        AStates |= TreeGrid::TInitialState::HasChildren;
}

void TkvtVTAdapter::TreeInitChildren(TTreeNode *ANode, quint32 &AChildCount)
{
    AChildCount = 0;
    if (IsParentListMode())
        return;
    TkvtDataRecord *record = GetRecordFromNode(ANode);
    if (!record)
        return;
    if (OnInitChildren) {
        bool handled = false;
        OnInitChildren(this, record, ANode, AChildCount, handled);
        if (handled)
            return;
        // A handler that does not report the node as handled may still have written a count, which
        // is dropped.
        AChildCount = 0;
    }
    if (FChildrenCache.empty())
        return;
    if (const std::vector<qint32> *children = CachedChildren(GetRecordKey(record)))
        AChildCount = quint32(children->size());
}

// Translates a grid column into an index of FColumns, or -1 when it has none. The second range
// check covers a map entry that points past the present columns.
int TkvtVTAdapter::DataColumnOf(int ATreeColumn) const
{
    if (ATreeColumn < 0 || ATreeColumn >= int(FTreeColumnMap.size()))
        return -1;
    const int column = FTreeColumnMap[size_t(ATreeColumn)];
    return column >= 0 && column < FColumns.Count() ? column : -1;
}

// Settles the text in a fixed order: root node, group, check column, row number, the application's
// handler, and last the record's field.
void TkvtVTAdapter::TreeGetText(TTreeNode *ANode, int ATreeColumn, QString &AText)
{
    AText.clear();
    if (const TRootNode *root = GetRootNode(ANode)) {
        if (ATreeColumn == 0)
            AText = root->Caption();
        return;
    }
    if (NodeData(ANode)->ParentFlag != 0) {
        if (ATreeColumn == 0)
            if (const TkvtDataRecord *group = GetParentRecordFromNode(ANode);
                group && group->HasField(FParentDisplayFieldName))
                AText = group->GetField(FParentDisplayFieldName).AsString();
        return;
    }
    const int dataColumn = DataColumnOf(ATreeColumn);
    if (dataColumn < 0)
        return;
    TDataListVTreeColumn &column = FColumns[dataColumn];
    // A check column shows its box, which TreeAfterCellPaint draws, and no text.
    if (column.IsCheckColumn())
        return;
    if (column.IsRowNumber()) {
        // The number is the node's place among its siblings plus one, so it starts again at 1
        // below each parent row.
        AText = QString::number(qint64(FTree->NodeIndex(ANode)) + 1);
        return;
    }
    TkvtDataRecord *record = GetRecordFromNodeFast(ANode);
    // The handler is asked before the record is tested, so it can also be called with a null
    // record.
    if (OnGetCellText) {
        bool handled = false;
        OnGetCellText(this, record, ANode, dataColumn, AText, handled);
        if (handled)
            return;
        AText.clear();
    }
    const QString &field = column.GetEffectiveTextFieldName();
    if (!record || !column.ShowText() || field.isEmpty())
        return;
    const TFieldValue value = record->GetField(field);
    // A lookup wins over a format: its text is shown as found and is not formatted.
    if (column.IsLookup())
        AText = column.GetLookupValue(value);
    else if (!column.Format().isEmpty())
        AText = FormatCell(column, value);
    else
        AText = value.AsString();
}

// Formats by the type of the value, not of the column. Booleans, and values whose formatting
// throws, fall through to the plain text.
QString TkvtVTAdapter::FormatCell(const TDataListVTreeColumn &AColumn, const TFieldValue &AValue) const
{
    const QString &format = AColumn.Format();
    try {
        switch (AValue.FieldType()) {
        case TThSafeFieldType::tftNull: return QString();
        case TThSafeFieldType::tftInteger:
        case TThSafeFieldType::tftFloat: return Rtl::FormatFloat(format, AValue.AsFloat());
        case TThSafeFieldType::tftDateTime: return Rtl::FormatDateTime(format, AValue.DateTimeValue());
        case TThSafeFieldType::tftString: {
            // Servers send date-times as ISO texts.
            const QString &text = AValue.StringValue();
            Rtl::TDateTime moment;
            // A text that does not parse as a date-time is shown unchanged, even though the column
            // has a format.
            if (!text.isEmpty() && TryParseISODateTime(text, moment))
                return Rtl::FormatDateTime(format, moment);
            return text;
        }
        case TThSafeFieldType::tftBoolean: break;
        }
    } catch (const std::exception &) {
        // A format the run-time library rejects shows the plain value.
    }
    return AValue.AsString();
}

bool TkvtVTAdapter::ShowCellToolTip(const QPoint &APos, const QPoint &AGlobalPos)
{
    if (!FTree)
        return false;
    const TreeGrid::THitInfo hit = FTree->GetHitTestInfoAt(APos);
    if (!hit.HitNode)
        return false;
    QString text;
    // Uses the same text as the cell, including what OnGetCellText supplies. A hit outside the
    // columns gives an empty text and thus no tool-tip.
    TreeGetText(hit.HitNode, hit.HitColumn, text);
    if (text.isEmpty())
        return false;
    // Only a text that the cell cuts off gets a tool-tip.
    const QRect cell = FTree->GetDisplayRect(hit.HitNode, hit.HitColumn);
    // Both margins count on both sides: a cell 100 wide with margins of 4 and 2 leaves 88 for the
    // text. A text with a line break gets a tool-tip however short it is.
    const int room = cell.width() - 2 * (FTree->Margin() + FTree->TextMargin());
    if (QFontMetrics(FTree->font()).horizontalAdvance(text) <= room && !text.contains(u'\n'))
        return false;
    // Cell texts are server data: never read as markup.
    QToolTip::showText(AGlobalPos, Widgets::PlainToolTip(text), FViewport, cell);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Focus and clicks

void TkvtVTAdapter::TreeFocusChanging(TTreeNode *AOldNode, TTreeNode *ANewNode, bool &AAllowed)
{
    AAllowed = true;
    if (FDestroying || !FTree)
        return;
    TkvtDataRecord *oldRecord = GetRecordFromNode(AOldNode);
    TkvtDataRecord *newRecord = GetRecordFromNode(ANewNode);
    // Noted before the handler runs, while the old node and its record are still the focused ones.
    FPreviousNode = AOldNode;
    FPreviousRecord = oldRecord;
    if (OnFocusChanging) {
        bool handled = false;
        OnFocusChanging(this, oldRecord, newRecord, AOldNode, ANewNode, AAllowed, handled);
    }
}

void TkvtVTAdapter::TreeFocusChanged(TTreeNode *ANode, int ATreeColumn)
{
    // Focus moves made by the adapter itself, during a refresh or while it handles a data change,
    // must not reach the application as the user's.
    if (FDestroying || !FTree || FRestoring || FRefreshing || FHandlingDataChange)
        return;
    TkvtDataRecord *record = GetRecordFromNode(ANode);
    if (FFooter.Enabled() && FFooter.AutoRecalc()) {
        // The footer depends on the focus only if it totals the selection or if a column shows the
        // current record's field. Otherwise its values still hold and are not recalculated.
        bool follows = FFooter.Scope() == TkvtFooterScope::fsSelected;
        for (int i = 0; !follows && i < FFooter.Columns().Count(); ++i)
            follows = FFooter.Columns().Items(i).Mode() == TkvtFooterMode::fmCurrentField;
        if (follows)
            InvalidateFooters();
    }
    if (OnFocusChanged) {
        bool handled = false;
        OnFocusChanged(this, record, ANode, DataColumnOf(ATreeColumn), handled);
    }
    // Bindings that are being filled may report changes of their own; these are ignored until the
    // update is over.
    const bool ignoring = std::exchange(FIgnoreDataChanges, true);
    const auto restore = qScopeGuard([this, ignoring] { FIgnoreDataChanges = ignoring; });
    UpdateAllBindings(record);
}

void TkvtVTAdapter::TreeClick(const TreeGrid::THitInfo &AHit, bool ADouble)
{
    const TDLVTreeNodeEvent &event = ADouble ? OnDblClick : OnClick;
    if (!event)
        return;
    bool handled = false;
    // The record is null for a click on a root node or a group, so handlers must expect that.
    event(this, GetRecordFromNode(AHit.HitNode), AHit.HitNode, DataColumnOf(AHit.HitColumn), handled);
}

void TkvtVTAdapter::TreeMouseUp(Qt::MouseButton AButton, Qt::KeyboardModifiers AShift, const QPoint &APos)
{
    if (FDestroying || !FTree || !OnNodeClick)
        return;
    if (FTree->GetNodeAt(APos))
        OnNodeClick(this, AButton, AShift, APos.x(), APos.y());
}

// ---------------------------------------------------------------------------------------------
// Footer scopes

TkvtFooterRecords TkvtVTAdapter::GetRecordsForScope(TkvtFooterScope AScope)
{
    TkvtFooterRecords result;
    if (!FDataList)
        return result;
    // One read lock spans the lookups, so the list cannot change between them. Numbers whose
    // record is gone are left out.
    const auto recordsOf = [&](const auto &ARecNos) {
        const Threading::TReadGuard read(FDataList->Lock());
        result.reserve(size_t(ARecNos.size()));
        for (const qint32 recNo : ARecNos)
            if (TkvtDataRecord *record = FDataList->FindByRecNo(recNo))
                result.push_back(record);
    };
    switch (AScope) {
    case TkvtFooterScope::fsInherit: break;
    case TkvtFooterScope::fsAll:
    case TkvtFooterScope::fsFiltered:
        // Both total the whole list, whatever the grid's filter shows.
        result = FDataList->GetAll();
        break;
    case TkvtFooterScope::fsPage:
        if (FTree)
            recordsOf(FRootRecNos);
        break;
    case TkvtFooterScope::fsSelected: result = CurrentRecords(); break;
    case TkvtFooterScope::fsChecked:
        if (!FTree)
            break;
        ForEachDataRow([&](int ARow, qint32) {
            // ExistingChild does not create the node as DataRowNode may. A row whose node does not
            // exist yet, or is not initialised, cannot have been checked and is passed over.
            TTreeNode *node = FTree->ExistingChild(nullptr, quint32(FRootNodes.Count() + ARow));
            if (node && FTree->IsInitialized(node) && FTree->CheckState(node) == TreeGrid::TCheckState::CheckedNormal)
                if (TkvtDataRecord *record = GetRecordFromNode(node))
                    result.push_back(record);
            return false;
        });
        break;
    }
    return result;
}
