// TkvtVTAdapter's tree mode: hierarchies by parent id or by a parent list, its look, adding rows
// into groups, the expanded state and searching inside the tree.

#include "TovrinUtils/Components/kvtControls/kvtVTAdapter_p.h"

#include "TovrinUtils/Components/kvtDataList/kvtDataList.Filter.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.View.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/Rtl/Rtl.Strings.h"
#include "Platform/Threading/Threading.RWLock.h"
#include "Platform/TreeGrid/TreeGrid.h"

#include <QScopeGuard>

using TreeGrid::TTreeNode;

// ---------------------------------------------------------------------------------------------
// Properties

bool TkvtVTAdapter::IsParentListMode() const
{
    // A missing setting switches this off while tree mode stays on. FillChildrenCache then splits
    // the rows by parent id instead of handing them all on as one flat list.
    return FUseTreeMode && FParentDataList && !FParentIDFieldName.isEmpty() && !FParentKeyFieldName.isEmpty() &&
           !FParentDisplayFieldName.isEmpty();
}

void TkvtVTAdapter::SetUseTreeMode(bool AValue)
{
    if (AValue == FUseTreeMode)
        return;
    FUseTreeMode = AValue;
    // Restyles the tree that is there; this setter does not rebuild the nodes.
    if (FTree && FTreeEventsInstalled)
        ApplyTreeModeLook();
}

void TkvtVTAdapter::SetParentIDFieldName(const QString &AValue)
{
    if (AValue == FParentIDFieldName)
        return;
    FParentIDFieldName = AValue;
    if (!IsLoading())
        RefreshTree();
}

void TkvtVTAdapter::SetParentDataList(TkvtDataList *AValue)
{
    if (AValue == FParentDataList)
        return;
    FCompiledParentFilter.reset();
    FParentFilterCompiled = false;
    // Must run while FParentDataList still holds the old list. Once the pointer is overwritten,
    // that list would go on notifying this adapter.
    if (FParentDataList)
        FParentDataList->Observers().Unsubscribe(TkvtDataChangeEvent(this, &TkvtVTAdapter::DataChanged));
    // Without this, destroying the replaced list later would run ParentListGone and clear the
    // pointer to its successor.
    QObject::disconnect(FParentDataListGone);
    FParentDataList = AValue;
    if (AValue) {
        AValue->Observers().Subscribe(TkvtDataChangeEvent(this, &TkvtVTAdapter::DataChanged));
        FParentDataListGone = connect(AValue, &QObject::destroyed, this, [this] { ParentListGone(); });
    }
    if (!IsLoading() && FTree)
        RefreshTree();
}

void TkvtVTAdapter::ParentListGone()
{
    // No Unsubscribe as in SetParentDataList: QObject emits destroyed from its base destructor,
    // when the TkvtDataList part of the object has already been torn down.
    FParentDataList = nullptr;
    FCompiledParentFilter.reset();
    FParentFilterCompiled = false;
    // Group nodes would point into the list that is gone.
    if (FTree && !FDestroying)
        RefreshTree();
}

void TkvtVTAdapter::SetParentKeyFieldName(const QString &AValue)
{
    if (AValue == FParentKeyFieldName)
        return;
    FParentKeyFieldName = AValue;
    if (!IsLoading() && FTree)
        RefreshTree();
}

void TkvtVTAdapter::SetParentDisplayFieldName(const QString &AValue)
{
    if (AValue == FParentDisplayFieldName)
        return;
    FParentDisplayFieldName = AValue;
    if (!IsLoading())
        RepaintTree();
}

void TkvtVTAdapter::SetBaseParentFilter(const QString &AValue)
{
    if (AValue == FBaseParentFilter)
        return;
    FBaseParentFilter = AValue;
    // Only marks the parsed form as stale. ParentPassesBaseFilter parses the new text when the
    // next group is asked.
    FParentFilterCompiled = false;
    if (!IsLoading() && FTree)
        RefreshTree();
}

// ---------------------------------------------------------------------------------------------
// The look of tree mode

void TkvtVTAdapter::ApplyTreeModeColumns()
{
    TreeGrid::TVirtualTreeGrid &tree = *FTree;
    TreeGrid::TTreeHeader &header = tree.Header();
    TreeGrid::TTreeColumns &columns = header.Columns();
    columns.BeginUpdate();
    columns.Clear();
    TreeGrid::TTreeColumn &single = columns.Add();
    // The lone column starts at the viewport's width, and the auto-size index with AutoResize
    // below keeps it filling the tree.
    single.SetWidth(tree.viewport()->width());
    if (FColumns.Count() > 0)
        single.SetText(kvtVTAdapterDetail::ColumnPartOf(FColumns[0].Caption()));
    columns.EndUpdate();
    header.SetAutoSizeIndex(0);
    header.SetOptions(header.Options() | TreeGrid::THeaderOption::AutoResize);
    // Translates tree column positions into FColumns indexes. Tree mode has at most the pair 0 to
    // 0; with no columns defined the map stays empty although the tree still has its one blank
    // column.
    FTreeColumnMap.clear();
    if (FColumns.Count() > 0)
        FTreeColumnMap.push_back(0);
}

void TkvtVTAdapter::ApplyTreeModeLook()
{
    using TreeGrid::TPaintOption;
    TreeGrid::TVirtualTreeGrid &tree = *FTree;
    TreeGrid::TTreeHeader &header = tree.Header();
    TreeGrid::TPaintOptions paint = tree.PaintOptions();
    if (FUseTreeMode) {
        header.SetOptions(header.Options() & ~TreeGrid::THeaderOptions(TreeGrid::THeaderOption::Visible));
        ApplyTreeModeColumns();
        tree.SetScrollBars(TreeGrid::TScrollBars::Vertical);
        paint &= ~(TPaintOption::HotTrack | TPaintOption::ShowHorzGridLines | TPaintOption::ShowVertGridLines);
        paint |= TPaintOption::HotTrack;
        // Each level is shifted by 20 in tree mode. The flat grid sets 0, so its rows begin at the
        // left edge.
        tree.SetIndent(20);
        tree.SetImages(FImages);
    } else {
        header.SetOptions(header.Options() | TreeGrid::THeaderOption::Visible);
        tree.SetScrollBars(TreeGrid::TScrollBars::Both);
        paint &= ~(TPaintOption::HotTrack | TPaintOption::ShowButtons | TPaintOption::ShowHorzGridLines |
                   TPaintOption::ShowRoot | TPaintOption::ShowVertGridLines);
        paint |= TPaintOption::HotTrack | TPaintOption::ShowHorzGridLines | TPaintOption::ShowVertGridLines;
        tree.SetIndent(0);
        tree.SetImages(nullptr);
    }
    tree.SetPaintOptions(paint);
    tree.SetSelectionOptions(tree.SelectionOptions() | TreeGrid::TSelectionOption::FullRowSelect);
    // A height of zero or less means none was configured, and the header keeps the one it has.
    if (FHeader.Height() > 0)
        header.SetHeight(FHeader.Height());
}

// ---------------------------------------------------------------------------------------------
// Parent-id hierarchy

qint64 TkvtVTAdapter::ParentIDOf(const TkvtDataRecord *ARecord) const
{
    // Zero stands for "no parent" throughout: a record without the field, a null record and a
    // stored 0 all come out as top-level rows.
    if (!FUseTreeMode || FParentIDFieldName.isEmpty() || !ARecord || !ARecord->HasField(FParentIDFieldName))
        return 0;
    return ARecord->GetField(FParentIDFieldName).AsInt64();
}

void TkvtVTAdapter::FillChildrenCache(const std::vector<qint32> &ARecNos)
{
    // Splits the given rows into roots and children by parent id, keeping their order in both.
    // Rows 1 to 4 with parent ids 0, 5, 5, 0 give the roots {1, 4} and FChildrenCache[5] = {2, 3}.
    // A row whose parent is not among the given rows is filed under that parent's key and does not
    // become a root.
    FRootRecNos.clear();
    FChildrenCache.clear();
    if (!FUseTreeMode || IsParentListMode()) {
        // The cache stays empty here, and the search code relies on that: an empty FChildrenCache
        // tells it there is no parent-id hierarchy to descend into.
        FRootRecNos = ARecNos;
        return;
    }
    for (const qint32 recNo : ARecNos) {
        const qint64 parent = ParentIDOf(FDataList->FindByRecNo(recNo));
        if (parent == 0)
            FRootRecNos.push_back(recNo);
        else
            FChildrenCache[parent].push_back(recNo);
    }
}

const std::vector<qint32> *TkvtVTAdapter::CachedChildren(qint64 AParentID) const
{
    // Rows with parent id 0 are in FRootRecNos, so there is nothing to look up. The pointer
    // returned below leads into the cache and is good only until FillChildrenCache runs again.
    if (AParentID == 0)
        return nullptr;
    const auto found = FChildrenCache.find(AParentID);
    return found == FChildrenCache.end() || found->second.empty() ? nullptr : &found->second;
}

// ---------------------------------------------------------------------------------------------
// Parent-list hierarchy

bool TkvtVTAdapter::ParentPassesBaseFilter(TkvtDataRecord *AParentRecord)
{
    if (!AParentRecord)
        return true;
    bool passes = true;
    // The event has the first word. Unless it reports the record as handled, whatever it wrote to
    // passes is discarded and the text filter decides.
    if (OnParentPassesBaseFilter) {
        bool handled = false;
        OnParentPassesBaseFilter(this, AParentRecord, FBaseParentFilter, passes, handled);
        if (handled)
            return passes;
        passes = true;
    }
    if (Rtl::Trim(FBaseParentFilter).isEmpty())
        return true;
    if (!FParentFilterCompiled || FCompiledParentFilterText != FBaseParentFilter) {
        // Set before parsing, so a text that cannot be parsed is tried once and not again for
        // every group.
        FParentFilterCompiled = true;
        FCompiledParentFilterText = FBaseParentFilter;
        try {
            FCompiledParentFilter = TFilterExpression::Parse(FBaseParentFilter);
        } catch (const std::exception &) {
            FCompiledParentFilter.reset();
        }
    }
    // A filter that failed to parse hides nothing, whereas one that parses but fails on a record,
    // below, rejects that record.
    if (!FCompiledParentFilter)
        return true;
    try {
        return FCompiledParentFilter->Evaluate(*AParentRecord);
    } catch (const std::exception &) {
        return false;
    }
}

bool TkvtVTAdapter::ParentMatchesSearch(TkvtDataRecord *AParentRecord)
{
    // Without a search text no group counts as found by name, so BuildParentListNodes adds no rows
    // beyond the shown ones.
    if (!AParentRecord || FParentSearchText.isEmpty())
        return false;
    bool matches = false;
    if (OnParentMatchesFilter) {
        bool handled = false;
        OnParentMatchesFilter(this, AParentRecord, FParentSearchText, matches, handled);
        if (handled)
            return matches;
        matches = false;
    }
    if (FParentDisplayFieldName.isEmpty() || !AParentRecord->HasField(FParentDisplayFieldName))
        return false;
    return AParentRecord->GetField(FParentDisplayFieldName).AsString().contains(FParentSearchText, Qt::CaseInsensitive);
}

void TkvtVTAdapter::BuildParentListNodes(const std::vector<qint32> &AShownRecNos)
{
    FParentNodeCache.clear();
    // The text groups are searched for by name is taken from the filter expression, as its first
    // quoted value. A blank expression switches the name search off.
    FParentSearchText = Rtl::Trim(FFilterExpression).isEmpty() ? QString() : FirstQuotedFilterValue(FFilterExpression);

    // The groups by key text, the first of each key in the parent list's order: one pass per
    // rebuild, so placing a row is one hash lookup.
    struct TGroup {
        TkvtDataRecord *Record;
        QString Key;
        // -1 = not asked yet, 0 = rejected by the base filter, 1 = passed.
        int Passes = -1;
        bool Collected = false;
        // Found by its own name. Such a group later receives all its rows, while Collected alone
        // only gives it a node.
        bool Matched = false;
    };
    std::vector<TGroup> groups;
    // Holds indexes and not pointers, because groups may move its elements while it grows.
    // Pointers are handed out by groupOf, after the vector is complete.
    QHash<QString, size_t> groupOfKey;
    TkvtDataList &parents = *FParentDataList;
    // Held to the end of the method, since the groups keep raw record pointers into this list. The
    // parent list is locked before the data list.
    const Threading::TReadGuard readParents(parents.Lock());
    for (TkvtDataRecord *record : parents.GetAll()) {
        if (!record->HasField(FParentKeyFieldName))
            continue;
        const QString key = record->GetField(FParentKeyFieldName).AsString();
        if (groupOfKey.contains(key))
            continue;
        groupOfKey.insert(key, groups.size());
        groups.push_back(TGroup{record, key});
    }
    const auto passes = [&](TGroup &AGroup) {
        // The answer is remembered per group, so the filter and its event handler run at most once
        // for each group in a build, however many rows or passes ask.
        if (AGroup.Passes < 0)
            AGroup.Passes = ParentPassesBaseFilter(AGroup.Record) ? 1 : 0;
        return AGroup.Passes == 1;
    };
    const auto groupOf = [&](const TkvtDataRecord *ARecord) -> TGroup * {
        if (!ARecord->HasField(FParentIDFieldName))
            return nullptr;
        const auto found = groupOfKey.constFind(ARecord->GetField(FParentIDFieldName).AsString());
        return found == groupOfKey.cend() ? nullptr : &groups[*found];
    };

    const Threading::TReadGuard read(FDataList->Lock());
    // A group earns its node in one of three ways: a shown row belongs to it, its name matches the
    // search, or empty groups are wanted. The base filter applies to all three.
    for (const qint32 recNo : AShownRecNos)
        if (const TkvtDataRecord *record = FDataList->FindByRecNo(recNo))
            if (TGroup *group = groupOf(record); group && !group->Collected && passes(*group))
                group->Collected = true;
    bool anyMatched = false;
    if (!FParentSearchText.isEmpty())
        for (TGroup &group : groups)
            if (passes(group) && ParentMatchesSearch(group.Record)) {
                group.Collected = group.Matched = true;
                anyMatched = true;
            }
    if (FShowEmptyParents)
        for (TGroup &group : groups)
            if (!group.Collected && passes(group))
                group.Collected = true;

    TreeGrid::TVirtualTreeGrid &tree = *FTree;
    // AParentFlag says which list the record number belongs to: 1 the parent list, 0 the data
    // list. The same number can occur in both, so the number alone does not identify a record.
    const auto place = [&](TTreeNode *AParent, qint32 ARecNo, quint32 AParentFlag) {
        TTreeNode *node = tree.AddChild(AParent);
        *NodeData(node) = TNodeData{ARecNo, AParentFlag};
        return node;
    };
    // All group nodes are made before any row, in the parent list's order. The order in which the
    // rows refer to them has no influence.
    for (const TGroup &group : groups)
        if (group.Collected)
            FParentNodeCache.insert(group.Key, place(nullptr, group.Record->RecNo(), 1));

    std::unordered_set<qint32> placed;
    for (const qint32 recNo : AShownRecNos) {
        const TkvtDataRecord *record = FDataList->FindByRecNo(recNo);
        if (!record)
            continue;
        // A row without the parent field stands at the top level beside the groups.
        if (!record->HasField(FParentIDFieldName)) {
            place(nullptr, recNo, 0);
        } else if (TTreeNode *groupNode = FParentNodeCache.value(record->GetField(FParentIDFieldName).AsString())) {
            place(groupNode, recNo, 0);
        } else {
            // The row names a group that does not exist or was rejected by the base filter, so it
            // gets no node at all.
            continue;
        }
        placed.insert(recNo);
    }
    // A group found by its name shows all its rows, matching or not.
    if (!anyMatched)
        return;
    // Goes through the whole data list, including rows the filter removed. If a group is found by
    // name, owns rows 3, 4 and 5 and only 4 is shown, its node ends up with 4, 3, 5: the shown
    // rows first, then the rest in list order.
    for (const TkvtDataRecord *record : FDataList->GetAll()) {
        if (placed.count(record->RecNo()))
            continue;
        if (const TGroup *group = groupOf(record); group && group->Matched)
            if (TTreeNode *groupNode = FParentNodeCache.value(group->Key))
                place(groupNode, record->RecNo(), 0);
    }
}

// ---------------------------------------------------------------------------------------------
// Groups and adding rows

TkvtDataRecord *TkvtVTAdapter::GetParentRecordFromNode(TTreeNode *Node) const
{
    // The size check comes before NodeData, which reads the node's memory as a TNodeData and may
    // do so only if the tree reserved that much.
    if (!Node || !FParentDataList || !FTree || FTree->NodeDataSize() != kNodeDataSize)
        return nullptr;
    const TNodeData *data = NodeData(Node);
    if (data->ParentFlag == 0)
        return nullptr;
    const Threading::TReadGuard read(FParentDataList->Lock());
    return FParentDataList->FindByRecNo(data->RecNo);
}

TkvtDataRecord *TkvtVTAdapter::CurrentNodeRecord() const
{
    if (!FTree)
        return nullptr;
    TTreeNode *node = FTree->GetFirstSelected();
    if (!node)
        return nullptr;
    // The flag decides which list the node's record number is looked up in.
    if (FParentDataList && NodeData(node)->ParentFlag != 0)
        return GetParentRecordFromNode(node);
    return GetRecordFromNode(node);
}

void TkvtVTAdapter::SelectParentByID(qint64 AID)
{
    if (!FTree || !FParentDataList || AID == 0)
        return;
    for (TTreeNode *node = FTree->GetFirst(); node; node = FTree->GetNext(node)) {
        const TkvtDataRecord *group = GetParentRecordFromNode(node);
        // Keys are compared as integers here, unlike the text keys used when the groups are built.
        // If no group has the id, the selection stays as it was.
        if (group && group->HasField(FParentKeyFieldName) && group->GetField(FParentKeyFieldName).AsInt64() == AID) {
            SelectNode(node);
            return;
        }
    }
}

namespace {

// A new record that already holds a parent id (from field defaults) starts at the top.
void ResetParentID(TkvtDataRecord *ARecord, const QString &AParentIDFieldName)
{
    if (AParentIDFieldName.isEmpty() || !ARecord->HasField(AParentIDFieldName))
        return;
    ARecord->BeginUpdate();
    ARecord->SetField(AParentIDFieldName, TFieldValue(0));
    ARecord->EndUpdate();
}

} // namespace

TkvtDataRecord *TkvtVTAdapter::AddRecord()
{
    if (!FDataList)
        return nullptr;
    // The lock covers adding the row, resetting its parent and noting its number, so a reader that
    // takes the lock does not meet the row half set up.
    const Threading::TWriteGuard write(FDataList->Lock());
    TkvtDataRecord *record = FDataList->Add();
    ResetParentID(record, FParentIDFieldName);
    FLastCreatedRecNo = record->RecNo();
    return record;
}

TkvtDataRecord *TkvtVTAdapter::AddRecord(TTreeNode *AParentNode)
{
    if (!FDataList)
        return nullptr;
    TkvtDataRecord *parent = GetRecordFromNode(AParentNode);
    // A node that yields no data record gives a top-level row instead of a child.
    if (!parent)
        return AddRecord();
    // The rebuild below may replace the nodes, so the parent is found again by its record number
    // and AParentNode is not used after it.
    const qint32 parentRecNo = parent->RecNo();
    TkvtDataRecord *record = nullptr;
    {
        // One rebuild below instead of one per change notification.
        const bool ignoring = std::exchange(FIgnoreDataChanges, true);
        // Declared before the write lock and therefore destroyed after it: the lock is released
        // first, then the flag gets its former value back, which also keeps an outer suppression
        // in force.
        const auto restore = qScopeGuard([this, ignoring] { FIgnoreDataChanges = ignoring; });
        const Threading::TWriteGuard write(FDataList->Lock());
        record = FDataList->Add();
        // The child is tied to its parent by the parent's key, not by its record number.
        if (!FParentIDFieldName.isEmpty() && record->HasField(FParentIDFieldName))
            record->SetField(FParentIDFieldName, TFieldValue(GetRecordKey(parent)));
        FLastCreatedRecNo = record->RecNo();
    }
    // Runs after the block, with the write lock released and change notifications no longer
    // suppressed.
    RebuildViewAndTree();
    if (FTree) {
        // The parent is expanded before the new row is looked for, because expanding is what
        // creates its child nodes. If the new row is filtered out or on another page, no node is
        // found and nothing is selected, but the record is still returned.
        if (TTreeNode *parentNode = FindDataNode([&](qint32 ARecNo) { return ARecNo == parentRecNo; }))
            if (!FTree->Expanded(parentNode))
                FTree->SetExpanded(parentNode, true);
        const qint32 recNo = record->RecNo();
        if (TTreeNode *node = FindDataNode([&](qint32 ARecNo) { return ARecNo == recNo; }))
            SelectNode(node);
    }
    return record;
}

TkvtDataRecord *TkvtVTAdapter::AddChildToSelected()
{
    return FTree ? AddRecord(FTree->GetFirstSelected()) : nullptr;
}

TkvtDataRecord *TkvtVTAdapter::AddParentRecord()
{
    if (!FParentDataList)
        return nullptr;
    const Threading::TWriteGuard write(FParentDataList->Lock());
    TkvtDataRecord *record = FParentDataList->Add();
    ResetParentID(record, FParentIDFieldName);
    FLastCreatedParentRecNo = record->RecNo();
    return record;
}

void TkvtVTAdapter::RebuildViewAndTree()
{
    if (FView) {
        // The steps feed one another: the view yields the row count, the count the page state, the
        // page the rows of the tree. The paginator is brought up to date last.
        FView->Rebuild();
        FFilteredCount = FView->TotalCount();
    }
    UpdatePageState();
    ApplyClientPage();
    RefreshTree();
    UpdatePaginator();
}

// ---------------------------------------------------------------------------------------------
// Expanded state

void TkvtVTAdapter::ForEachExistingNode(TTreeNode *AParent, const std::function<void(TTreeNode *)> &AVisit) const
{
    for (TTreeNode *node = FTree->GetFirstChild(AParent); node; node = FTree->GetNextSibling(node)) {
        // The child count is read after the visit, so children a visitor creates by expanding the
        // node are walked in the same pass. The visitor must leave the node itself in place, as
        // its next sibling is read from it.
        AVisit(node);
        if (FTree->ChildCount(node) > 0)
            ForEachExistingNode(node, AVisit);
    }
}

void TkvtVTAdapter::SaveExpandedState()
{
    if (!FTree)
        return;
    FExpandedIDs.clear();
    ForEachExistingNode(nullptr, [this](TTreeNode *ANode) {
        // Keys are stored instead of nodes, so the state outlives a rebuild. Expanded nodes
        // without a data record are not remembered.
        if (FTree->Expanded(ANode))
            if (const TkvtDataRecord *record = GetRecordFromNode(ANode))
                FExpandedIDs.insert(GetRecordKey(record));
    });
}

void TkvtVTAdapter::RestoreExpandedState()
{
    if (!FTree)
        return;
    // Expanding creates the children, which the walk then visits too.
    ForEachExistingNode(nullptr, [this](TTreeNode *ANode) {
        // Parents come before their children: with keys 3 and 8 saved and 8 below 3, expanding 3
        // creates the node of 8, which is then visited and expanded as well. Nodes not in the set
        // are left alone, not collapsed.
        if (const TkvtDataRecord *record = GetRecordFromNode(ANode); record && FExpandedIDs.count(GetRecordKey(record)))
            FTree->SetExpanded(ANode, true);
    });
}

// ---------------------------------------------------------------------------------------------
// Search inside the tree

QString TkvtVTAdapter::SearchDisplayText(const TkvtDataRecord *ARecord, const QString &AFieldName) const
{
    for (int i = 0; i < FColumns.Count(); ++i) {
        TDataListVTreeColumn &column = FColumns[i];
        if (column.FieldName().compare(AFieldName, Qt::CaseInsensitive) != 0)
            continue;
        // The search looks at what the grid displays: a lookup column is searched by its looked-up
        // text, not by the stored key. A null counts as empty text, and a field without a column
        // is searched by its raw value.
        const TFieldValue value = ARecord->GetField(AFieldName);
        if (value.IsNull())
            return QString();
        return column.IsLookup() ? column.GetLookupValue(value) : value.AsString();
    }
    return ARecord->HasField(AFieldName) ? ARecord->GetField(AFieldName).AsString() : QString();
}

namespace {

// AText lower-cased as QString::toLower does, into ABuffer, whose storage serves call after call:
// a search lower-cases every row. Characters map one by one; a text with a surrogate pair or
// U+0130 (whose lower case is two characters) goes through QString::toLower.
const QString &LowerInto(const QString &AText, QString &ABuffer)
{
    const qsizetype length = AText.size();
    ABuffer.resize(length);
    const QChar *in = AText.constData();
    QChar *out = ABuffer.data();
    for (qsizetype i = 0; i < length; ++i) {
        const char16_t c = in[i].unicode();
        if (c < 0x80) {
            // Plain ASCII needs no table: 'A' is 0x41, and adding 0x20 gives 0x61, 'a'.
            out[i] = QChar(c >= u'A' && c <= u'Z' ? char16_t(c + 0x20) : c);
        } else if (QChar::isSurrogate(c) || c == 0x0130) {
            // Drops what was written so far and converts the whole text again, since the result
            // may differ in length or need pairs read together.
            ABuffer = AText.toLower();
            return ABuffer;
        } else {
            out[i] = QChar(char16_t(QChar::toLower(char32_t(c))));
        }
    }
    return ABuffer;
}

} // namespace

bool TkvtVTAdapter::MatchesSearch(const TkvtDataRecord *ARec, const QString &ASearchLower) const
{
    if (!ARec)
        return false;
    // One buffer per thread. Its content lasts only until the next LowerInto call, which is enough
    // because contains reads it at once.
    thread_local QString lowered;
    const auto contains = [&](const QString &AField) {
        return LowerInto(SearchDisplayText(ARec, AField), lowered).contains(ASearchLower);
    };
    // With no search fields listed, only the first column is searched. ASearchLower must already
    // be lower case, as only the record's text is lowered here.
    if (FSearchFieldList.isEmpty())
        return FColumns.Count() > 0 && contains(FColumns[0].FieldName());
    for (const QString &name : FSearchFieldList)
        if (const QString field = Rtl::Trim(name); !field.isEmpty() && contains(field))
            return true;
    return false;
}

bool TkvtVTAdapter::RecordMatchesOnce(const TkvtDataRecord *ARecord, const QString &ASearchLower)
{
    // Without a parent-id hierarchy every record is asked once anyway.
    if (FChildrenCache.empty())
        return MatchesSearch(ARecord, ASearchLower);
    // In a parent-id hierarchy a record is asked for by its own node and by the subtree check of
    // its ancestors; the text comparison is done once and shared.
    const auto found = FSearchRecordMatches.find(ARecord->RecNo());
    if (found != FSearchRecordMatches.end())
        return found->second;
    const bool matches = MatchesSearch(ARecord, ASearchLower);
    FSearchRecordMatches.emplace(ARecord->RecNo(), matches);
    return matches;
}

// Whether a row below AKey matches, read from the children cache and the table, so rows under a
// folder that was never expanded count as well.
bool TkvtVTAdapter::SubtreeMatches(qint64 AKey, const QString &ASearchLower)
{
    // Answers for the rows below AKey only; whether the record of AKey itself matches is up to the
    // caller.
    const auto found = FSearchSubtreeMatches.find(AKey);
    if (found != FSearchSubtreeMatches.end())
        return found->second;
    // A parent-id cycle ends here.
    FSearchSubtreeMatches.emplace(AKey, false);
    bool matches = false;
    if (const std::vector<qint32> *children = CachedChildren(AKey))
        for (const qint32 recNo : *children) {
            const TkvtDataRecord *record = FDataList->FindByRecNo(recNo);
            // With 2 below 1, 3 below 2 and only 3 matching, the call for key 1 finds that 2 does
            // not match, descends, and gets true from 3. The answer is stored for both 1 and 2, so
            // both folders are later opened without another descent.
            if (record && (RecordMatchesOnce(record, ASearchLower) || SubtreeMatches(GetRecordKey(record), ASearchLower))) {
                matches = true;
                break;
            }
        }
    FSearchSubtreeMatches[AKey] = matches;
    return matches;
}

bool TkvtVTAdapter::ApplySearchRecursive(TTreeNode *AParentNode, const QString &ASearchLower)
{
    bool anyVisible = false;
    for (TTreeNode *node = FTree->GetFirstChild(AParentNode); node; node = FTree->GetNextSibling(node)) {
        // These nodes stay visible whatever the search text, and their children are not walked.
        if (IsRootNodeNode(node)) {
            FTree->SetVisible(node, true);
            anyVisible = true;
            continue;
        }
        bool visible = false;
        if (const TkvtDataRecord *record = GetRecordFromNode(node)) {
            const bool below = !FChildrenCache.empty() && SubtreeMatches(GetRecordKey(record), ASearchLower);
            // Expanding must come before the recursion: it creates the child nodes, and ones
            // created afterwards would keep their default visibility instead of being filtered.
            if (below)
                FTree->SetExpanded(node, true);
            // Also runs when nothing below matches, to hide child nodes that already exist. Its
            // result is not needed, as the subtree check has answered for the unexpanded rows too.
            if (FTree->ChildCount(node) > 0)
                ApplySearchRecursive(node, ASearchLower);
            // A folder that matches only by its own text is shown without being expanded, and its
            // non-matching children are hidden.
            visible = below || RecordMatchesOnce(record, ASearchLower);
        } else if (ApplySearchRecursive(node, ASearchLower)) {
            // A group is shown through its rows.
            FTree->SetExpanded(node, true);
            visible = true;
        }
        FTree->SetVisible(node, visible);
        anyVisible = anyVisible || visible;
    }
    return anyVisible;
}

void TkvtVTAdapter::ApplySearch()
{
    if (!FTree)
        return;
    const QString lower = Rtl::Trim(FSearchText).toLower();
    // The remembered answers hold for one search text and one state of the data, so they are
    // dropped before the walk and again after it.
    FSearchRecordMatches.clear();
    FSearchSubtreeMatches.clear();
    FTree->BeginUpdate();
    if (lower.isEmpty() || !FDataList) {
        // An empty search makes every node visible again but does not collapse the ones an earlier
        // search expanded.
        for (TTreeNode *node = FTree->GetFirst(); node; node = FTree->GetNext(node))
            FTree->SetVisible(node, true);
    } else {
        // Held for the whole walk, which follows record pointers from the list.
        const Threading::TReadGuard read(FDataList->Lock());
        ApplySearchRecursive(nullptr, lower);
    }
    FTree->EndUpdate();
    FSearchRecordMatches.clear();
    FSearchSubtreeMatches.clear();
}

void TkvtVTAdapter::ApplyTreeSearchFilter()
{
    const TFilterChange filterChange(*this);
    if (FView) {
        const QString base = Rtl::Trim(FBaseFilter);
        FilterView(base);
        // Sorting follows filtering, because it works on the rows the filter left. ApplySearch
        // comes after both, since it sets visibility on the nodes these steps produce.
        if (!FSortFieldName.isEmpty() && FSortApplied)
            Resort(base);
        // Typing on in the search box shows the same rows again: the nodes stay.
        AfterRowsChanged(true, true);
    }
    ApplySearch();
}

bool TkvtVTAdapter::NodesBuiltFromShownRows() const
{
    const TBuiltNodes &built = FBuiltNodes;
    // Compares what the nodes depend on with what was noted when they were built; one difference
    // means they must be built anew. The root count catches top-level nodes added or removed
    // since. The row list is compared last, under the lock, once the cheap checks have passed.
    if (!built.Valid || !FTree || !FDataList || !IsParentListMode() || built.ListChanges != FListChanges ||
        built.FilterExpression != FFilterExpression || built.BaseParentFilter != FBaseParentFilter ||
        built.ShowEmptyParents != FShowEmptyParents || built.AutoExpandAll != FAutoExpandAll ||
        built.RootCount != FTree->RootNodeCount())
        return false;
    const Threading::TReadGuard read(FDataList->Lock());
    return ShownRecNos() == built.RecNos;
}

void TkvtVTAdapter::ResetBuiltNodes()
{
    TreeGrid::TVirtualTreeGrid &tree = *FTree;
    tree.BeginUpdate();
    tree.ClearSelection();
    tree.SetFocusedNode(nullptr);
    // Cleared along with selection and focus, so that no earlier node is taken for the previous
    // one.
    FPreviousNode = nullptr;
    ForEachExistingNode(nullptr, [&](TTreeNode *ANode) {
        // Puts the kept nodes back to how a fresh build would show them: rows hidden by a search
        // reappear, check marks go, and branches collapse unless everything is to be expanded.
        tree.SetVisible(ANode, true);
        tree.SetCheckState(ANode, TreeGrid::TCheckState::UncheckedNormal);
        if (!FAutoExpandAll)
            tree.SetExpanded(ANode, false);
    });
    if (FAutoExpandAll)
        tree.FullExpand();
    tree.SetOffsetX(0);
    tree.SetOffsetY(0);
    tree.EndUpdate();
}

// ---------------------------------------------------------------------------------------------
// Selecting the first row

bool TkvtVTAdapter::SelectFirstDataRecord()
{
    if (!FTree || FTree->RootNodeCount() == 0)
        return false;
    if (IsParentListMode()) {
        // Takes the first row inside a group, passing over empty groups and rows that stand
        // outside any group. With group A empty and group B holding rows 4 and 5, row 4 is
        // selected.
        for (TTreeNode *group = FTree->GetFirstChild(nullptr); group; group = FTree->GetNextSibling(group))
            if (NodeData(group)->ParentFlag != 0)
                if (TTreeNode *child = FTree->GetFirstChild(group)) {
                    SelectNode(child);
                    return true;
                }
        return false;
    }
    TTreeNode *first = FTree->GetFirst();
    // Only the very first node is tried; if it has no data record, nothing is selected.
    if (!GetRecordFromNode(first))
        return false;
    SelectNode(first);
    return true;
}
