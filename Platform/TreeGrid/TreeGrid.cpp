/*
 * Keeps a tree whose nodes are created on demand and translates between nodes and flat row
 * numbers. A child slot stays null until the node is asked for; Child then creates it, and
 * InitNode lets the owner's handler set it up. Nodes carry the number of rows their children take,
 * and RowsChanged passes differences up towards the root, so NodeAtRow and RowOf can work from
 * these counts instead of visiting the whole tree. TGridPrivate holds the state, while
 * TVirtualTreeGrid checks arguments, often reads null as the root, and forwards. Structural
 * changes end in StructureChanged, which refreshes at once or, inside BeginUpdate and EndUpdate,
 * waits for FlushLayout.
 */
#include "Platform/TreeGrid/TreeGrid.h"

#include "Platform/Rtl/Rtl.Exceptions.h"
#include "Platform/TreeGrid/TreeGrid_p.h"

#include <QMetaObject>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionButton>

#include <algorithm>
#include <cstring>
#include <new>

namespace TreeGrid {
namespace Detail {

namespace {
// Up to this many selected nodes are put in tree order by comparing their paths; more are
// collected by one walk over the existing nodes.
constexpr size_t SortSelectionBySearchLimit = 64;

// Lists the child indexes from the root down to the node. Compared lexicographically, such paths
// give tree order: {2} sorts before its child {2, 1}, and both sort before {3}. The root itself
// gives an empty path.
std::vector<quint32> PathOf(const TTreeNode *node)
{
    std::vector<quint32> path;
    for (; node->Parent; node = node->Parent)
        path.push_back(node->Index);
    std::reverse(path.begin(), path.end());
    return path;
}

// Adds a node before its descendants, which is the same order that sorting by path gives. Empty
// slots are skipped, since a node that was never created cannot be selected.
void CollectSelected(const TTreeNode *node, std::vector<TTreeNode *> &out)
{
    for (TTreeNode *child : node->Children) {
        if (!child)
            continue;
        if (child->Has(TTreeNode::SelectedFlag))
            out.push_back(child);
        CollectSelected(child, out);
    }
}
} // namespace

TGridPrivate::TGridPrivate(TVirtualTreeGrid &grid) : q(grid), Header(*this)
{
    // The root is marked initialised and expanded from the start, so InitNode returns at once for
    // it and the owner's OnInitNode is not called for it.
    Root = NewNode(nullptr, 0);
    Root->States = TTreeNode::Initialized | TTreeNode::ExpandedFlag | TTreeNode::ChildrenInitialized;
    const QPalette palette = grid.palette();
    Colors.BackgroundColor = palette.color(QPalette::Base);
    Colors.FocusedSelectionColor = palette.color(QPalette::Highlight);
    Colors.UnfocusedSelectionColor = palette.color(QPalette::Button);
    Colors.SelectionTextColor = palette.color(QPalette::HighlightedText);
    Colors.GridLineColor = palette.color(QPalette::Midlight);
    Colors.DropMarkColor = palette.color(QPalette::Highlight);
}

// Frees only the root. The other nodes must be gone by now; the grid's destructor sees to that,
// because freeing them calls the owner's OnFreeNode.
TGridPrivate::~TGridPrivate()
{
    Q_ASSERT(Root->Children.empty());
    DestroyNode(Root);
}

// One block holds the node and, from NodeDataOffset on, the owner's DataSize bytes. Those bytes
// are only zeroed; no constructor runs for them. The node is not entered in the parent's Children,
// which is left to the caller.
TTreeNode *TGridPrivate::NewNode(TTreeNode *parent, quint32 index)
{
    void *memory = ::operator new(NodeDataOffset + size_t(DataSize));
    auto *node = new (memory) TTreeNode;
    std::memset(DataOf(node), 0, size_t(DataSize));
    node->Parent = parent;
    node->Index = index;
    return node;
}

void TGridPrivate::DestroyNode(TTreeNode *node)
{
    // The node was built by placement new in raw memory, so its destructor is run by hand and the
    // block is given back separately.
    node->~TTreeNode();
    ::operator delete(static_cast<void *>(node));
}

// Works from the leaves up, so OnFreeNode sees a node whose children are already gone. The
// parent's slot and row counts are left alone and must be put right by the caller. focusLost is
// only ever set to true, so one flag can gather the result of several calls.
void TGridPrivate::FreeSubtree(TTreeNode *node, bool &focusLost)
{
    for (TTreeNode *child : node->Children)
        if (child)
            FreeSubtree(child, focusLost);
    node->Children.clear();
    NodeGoingAway(node, focusLost);
    // The owner hears only of nodes that were initialised; one that was merely created holds
    // nothing the owner was asked to fill in.
    if (node->Has(TTreeNode::Initialized) && q.OnFreeNode)
        q.OnFreeNode(node);
    DestroyNode(node);
}

// Drops the grid's own references to a node about to be freed. A lost focus is only reported
// through focusLost, because the tree is half taken apart here and no focus handler should see it
// in that state.
void TGridPrivate::NodeGoingAway(TTreeNode *node, bool &focusLost)
{
    if (node->Has(TTreeNode::SelectedFlag)) {
        // Erased directly and not through Select, which would ask for a repaint and so look up the
        // node's row while the counts no longer match the children.
        Selection.erase(node);
        SortedSelectionValid = false;
    }
    if (node == FocusedNode) {
        FocusedNode = nullptr;
        focusLost = true;
    }
    if (node == AnchorNode)
        AnchorNode = nullptr;
    if (node == HotNode)
        HotNode = nullptr;
    if (node == PressNode) {
        PressNode = nullptr;
        DragCandidate = false;
        DeferredSelectOnly = false;
    }
    if (node == EditedNode)
        StopEditing();
    if (node == DropTarget) {
        DropTarget = nullptr;
        DropMode = TDropMode::Nowhere;
    }
    if (Drag)
        std::erase(Drag->Nodes, node);
}

// Creates the node in its empty slot on the first request and returns the same node afterwards.
// The owner is not asked here; callers that need a set-up node go through Initialised.
TTreeNode *TGridPrivate::Child(TTreeNode *parent, quint32 index)
{
    Q_ASSERT(index < parent->Children.size());
    TTreeNode *&slot = parent->Children[index];
    if (!slot)
        slot = NewNode(parent, index); // a fresh node is one row, like the empty slot it fills
    return slot;
}

// Lets null pass through, so that lookups which may find nothing can be wrapped directly.
TTreeNode *TGridPrivate::Initialised(TTreeNode *node)
{
    if (node)
        InitNode(node);
    return node;
}

void TGridPrivate::InitNode(TTreeNode *node)
{
    if (node->Has(TTreeNode::Initialized))
        return;
    // Marked first: the owner's handler may walk the tree and reach this node again.
    node->Set(TTreeNode::Initialized, true);
    TInitialStates states;
    if (q.OnInitNode)
        q.OnInitNode(node->Parent, node, states);
    // The children flag has to be set before Expand runs, as Expand gives up on a node that has
    // neither the flag nor any children.
    if (states.testFlag(TInitialState::HasChildren))
        node->Set(TTreeNode::HasChildrenFlag, true);
    if (states.testFlag(TInitialState::Expanded))
        Expand(node);
}

// Tells whether the node has child slots, asking the owner for their number if need be.
// ChildrenInitialized keeps the owner from being asked twice; SetHasChildren clears it to allow
// another question.
bool TGridPrivate::InitChildren(TTreeNode *node)
{
    if (!node->Children.empty())
        return true;
    if (!node->Has(TTreeNode::HasChildrenFlag) || node->Has(TTreeNode::ChildrenInitialized))
        return false;
    node->Set(TTreeNode::ChildrenInitialized, true);
    quint32 count = 0;
    if (q.OnInitChildren)
        q.OnInitChildren(node, count);
    // The promise of children came to nothing, so the flag is dropped and the row repainted
    // without it.
    if (count == 0) {
        node->Set(TTreeNode::HasChildrenFlag, false);
        q.InvalidateNode(node);
        return false;
    }
    // This only makes empty slots; the child nodes themselves are still not created.
    SetChildCount(node, count);
    return true;
}

// An expanded node with three plain children counts 4, the same node collapsed counts 1, and
// hidden it counts 0. ChildRows stays correct while the node is collapsed, so expanding it needs
// no recount.
int TGridPrivate::SubtreeRows(const TTreeNode *node)
{
    if (node->Has(TTreeNode::Hidden))
        return 0;
    return 1 + (node->Has(TTreeNode::ExpandedFlag) ? node->ChildRows : 0);
}

// Call this after the node's state has changed, with the SubtreeRows value read before the change.
// The difference climbs until the root is reached or an ancestor's own count stays the same, as it
// does for a collapsed or hidden one.
void TGridPrivate::RowsChanged(TTreeNode *node, int oldRows)
{
    while (node != Root) {
        const int newRows = SubtreeRows(node);
        if (newRows == oldRows)
            return;
        TTreeNode *parent = node->Parent;
        // NonUnitChildren counts the children that take up anything other than exactly one row,
        // hidden ones included. Going from 1 to 4 rows adds one, from 4 to 1 removes one, and from
        // 4 to 6 changes nothing.
        if ((oldRows == 1) != (newRows == 1))
            parent->NonUnitChildren += newRows == 1 ? -1 : 1;
        Q_ASSERT(parent->NonUnitChildren >= 0);
        parent->RowPrefixValid = false;
        // The parent's old count must be read before ChildRows is adjusted, or the next round
        // would see no difference and stop.
        const int parentOld = SubtreeRows(parent);
        parent->ChildRows += newRows - oldRows;
        Q_ASSERT(parent->ChildRows >= 0);
        node = parent;
        oldRows = parentOld;
    }
}

// Entry i holds the rows taken by the children before i, and one extra entry at the end holds the
// total. Children of 1, 4, 0 and 1 rows give 0, 1, 5, 5, 6. The table is rebuilt only when needed,
// so a series of changes costs one rebuild.
void TGridPrivate::EnsurePrefix(TTreeNode *parent)
{
    if (parent->RowPrefixValid)
        return;
    const size_t count = parent->Children.size();
    parent->RowPrefix.resize(count + 1);
    int sum = 0;
    for (size_t i = 0; i < count; ++i) {
        parent->RowPrefix[i] = sum;
        sum += SlotRows(parent->Children[i]);
    }
    parent->RowPrefix[count] = sum;
    Q_ASSERT(sum == parent->ChildRows);
    parent->RowPrefixValid = true;
}

int TGridPrivate::RowsBefore(TTreeNode *parent, quint32 index)
{
    Q_ASSERT(index <= parent->Children.size());
    // When each child takes exactly one row, the index is already the answer, so a long flat list
    // needs no table at all.
    if (parent->NonUnitChildren == 0)
        return int(index);
    EnsurePrefix(parent);
    return parent->RowPrefix[index];
}

// Walks down from the root, with row always counted from the first child of the current parent.
// Nodes on the way are created but not initialised. The row must be from 0 to TotalRows() - 1.
TTreeNode *TGridPrivate::NodeAtRow(int row)
{
    Q_ASSERT(row >= 0 && row < TotalRows());
    TTreeNode *parent = Root;
    for (;;) {
        quint32 index;
        int before;
        if (parent->NonUnitChildren == 0) {
            index = quint32(row);
            before = row;
        } else {
            EnsurePrefix(parent);
            const auto &prefix = parent->RowPrefix;
            // The entry before the first one greater than row belongs to the child that covers it.
            // With 0, 1, 5, 5, 6 and row 5, the search stops at entry 4, so the index is 3; child
            // 2, which takes no rows, is passed over.
            const auto it = std::upper_bound(prefix.begin(), prefix.end(), row);
            index = quint32(it - prefix.begin() - 1);
            before = prefix[index];
        }
        Q_ASSERT(index < parent->Children.size());
        TTreeNode *node = Child(parent, index);
        row -= before;
        if (row == 0)
            return node;
        // With the same table, row 3 falls in child 1, leaving 2; taking off that child's own row
        // leaves 1, its second child.
        --row; // below the node's own row: among its children
        parent = node;
    }
}

// Looks only at hidden and collapsed nodes along the path to the root. The scroll position plays
// no part, and null and the root count as not visible.
bool TGridPrivate::IsFullyVisible(const TTreeNode *node) const
{
    if (!node || node == Root)
        return false;
    for (const TTreeNode *n = node; n != Root; n = n->Parent) {
        if (n->Has(TTreeNode::Hidden))
            return false;
        if (n->Parent != Root && !n->Parent->Has(TTreeNode::ExpandedFlag))
            return false;
    }
    return true;
}

// The reverse of NodeAtRow, giving -1 for null, the root and any node without a row. Each level
// adds the rows of earlier siblings and one for the parent's own row; the root has none. The
// second child of the root's third child, with single rows before it, gets 1 + 1 + 2 = 4.
int TGridPrivate::RowOf(TTreeNode *node)
{
    if (!IsFullyVisible(node))
        return -1;
    int row = 0;
    for (TTreeNode *n = node; n != Root; n = n->Parent) {
        row += RowsBefore(n->Parent, n->Index);
        if (n->Parent != Root)
            ++row;
    }
    return row;
}

// A node does not count as its own ancestor, and a null node has none.
bool TGridPrivate::IsAncestor(const TTreeNode *ancestor, const TTreeNode *node) const
{
    for (const TTreeNode *n = node ? node->Parent : nullptr; n; n = n->Parent)
        if (n == ancestor)
            return true;
    return false;
}

// Nodes directly below the root are level 0; null and the root itself give -1.
int TGridPrivate::NodeLevel(const TTreeNode *node) const
{
    int level = -1;
    for (const TTreeNode *n = node; n && n != Root; n = n->Parent)
        ++level;
    return level;
}

// The slot's node is freed before this call and can no longer be asked, so the caller passes the
// number of rows it took up.
void TGridPrivate::RemoveSlot(TTreeNode *parent, quint32 index, int rows)
{
    const int parentOld = SubtreeRows(parent);
    parent->Children.erase(parent->Children.begin() + index);
    // Later siblings move down by one, and RowOf relies on Index matching the slot. Empty slots
    // need nothing, as Child sets the index when it fills them.
    for (size_t i = index; i < parent->Children.size(); ++i)
        if (TTreeNode *child = parent->Children[i])
            child->Index = quint32(i);
    parent->ChildRows -= rows;
    if (rows != 1)
        --parent->NonUnitChildren;
    parent->RowPrefixValid = false;
    // A node that lost its last child also loses its expanded state. This comes before
    // RowsChanged, so that the new count passed upwards is final.
    if (parent->Children.empty() && parent != Root) {
        parent->Set(TTreeNode::HasChildrenFlag, false);
        parent->Set(TTreeNode::ExpandedFlag, false);
    }
    RowsChanged(parent, parentOld);
}

void TGridPrivate::SetChildCount(TTreeNode *node, quint32 count)
{
    const quint32 old = quint32(node->Children.size());
    if (count == old)
        return;
    if (count == 0) {
        // DeleteChildrenOf already refreshes the layout, so the call at the end of this method is
        // skipped.
        DeleteChildrenOf(node);
        return;
    }
    if (count < old) {
        bool focusLost = false;
        // Children go from the end, which leaves RemoveSlot no siblings to renumber.
        while (node->Children.size() > count) {
            const quint32 last = quint32(node->Children.size() - 1);
            TTreeNode *child = node->Children[last];
            const int rows = SlotRows(child);
            if (child)
                FreeSubtree(child, focusLost);
            RemoveSlot(node, last, rows);
        }
        if (focusLost)
            RaiseFocusChanged();
    } else {
        const int oldRows = SubtreeRows(node);
        node->Children.resize(count, nullptr);
        // Each new empty slot is one row, so ChildRows grows by the number of slots and
        // NonUnitChildren stays as it is.
        node->ChildRows += int(count - old);
        node->RowPrefixValid = false;
        node->Set(TTreeNode::HasChildrenFlag, true);
        node->Set(TTreeNode::ChildrenInitialized, true);
        RowsChanged(node, oldRows);
    }
    StructureChanged();
}

// Resets the parent's counts in one go instead of slot by slot. For the root, RowsChanged does
// nothing, since the root has no row to report upwards.
void TGridPrivate::DeleteChildrenOf(TTreeNode *node)
{
    bool focusLost = false;
    const int oldRows = SubtreeRows(node);
    for (TTreeNode *child : node->Children)
        if (child)
            FreeSubtree(child, focusLost);
    node->Children.clear();
    node->RowPrefix.clear();
    node->RowPrefixValid = false;
    node->ChildRows = 0;
    node->NonUnitChildren = 0;
    if (node != Root) {
        node->Set(TTreeNode::HasChildrenFlag, false);
        node->Set(TTreeNode::ExpandedFlag, false);
    }
    RowsChanged(node, oldRows);
    if (focusLost)
        RaiseFocusChanged();
    StructureChanged();
}

void TGridPrivate::DeleteNode(TTreeNode *node)
{
    Q_ASSERT(node && node != Root);
    bool focusLost = false;
    // Parent, index and row count are read first, because FreeSubtree releases the node they come
    // from.
    TTreeNode *parent = node->Parent;
    const quint32 index = node->Index;
    const int rows = SubtreeRows(node);
    FreeSubtree(node, focusLost);
    RemoveSlot(parent, index, rows);
    // The focus handler runs only once the counts are right again, since it may well walk the
    // tree.
    if (focusLost)
        RaiseFocusChanged();
    StructureChanged();
}

// A node with nothing to show stays collapsed. The node is initialised first, because that is when
// the owner says whether there are children, and it may even expand the node itself.
void TGridPrivate::Expand(TTreeNode *node)
{
    if (node == Root || node->Has(TTreeNode::ExpandedFlag))
        return;
    InitNode(node);
    if (node->Has(TTreeNode::ExpandedFlag))
        return; // its initialisation expanded it
    if (!node->Has(TTreeNode::HasChildrenFlag) && node->Children.empty())
        return;
    bool allowed = true;
    if (q.OnExpanding)
        q.OnExpanding(node, allowed);
    // The owner is asked for the child count only after OnExpanding has allowed the expansion.
    if (!allowed || !InitChildren(node))
        return;
    // Read after InitChildren: the new slots have raised ChildRows, but the node still counts as
    // one row until the flag is set.
    const int oldRows = SubtreeRows(node);
    node->Set(TTreeNode::ExpandedFlag, true);
    RowsChanged(node, oldRows);
    StructureChanged();
    if (q.OnExpanded)
        q.OnExpanded(node);
}

// The children stay allocated and keep their own expanded state, so expanding the node again
// brings back the same view below it.
void TGridPrivate::Collapse(TTreeNode *node)
{
    if (node == Root || !node->Has(TTreeNode::ExpandedFlag))
        return;
    bool allowed = true;
    if (q.OnCollapsing)
        q.OnCollapsing(node, allowed);
    if (!allowed)
        return;
    const int oldRows = SubtreeRows(node);
    node->Set(TTreeNode::ExpandedFlag, false);
    RowsChanged(node, oldRows);
    // Rows that went out of sight leave the selection, so no operation acts on rows the user cannot see.
    std::vector<TTreeNode *> hidden;
    // Gathered into a list first, because Select erases from Selection and must not do so while
    // this loop runs over it.
    for (TTreeNode *selected : Selection)
        if (IsAncestor(node, selected))
            hidden.push_back(selected);
    for (TTreeNode *selected : hidden)
        Select(selected, false);
    // Focus moves up to the collapsed node unless OnFocusChanging refuses, in which case it stays
    // on a node that has no row.
    if (FocusedNode && IsAncestor(node, FocusedNode))
        ChangeFocus(node, FocusedColumn);
    StructureChanged();
    if (q.OnCollapsed)
        q.OnCollapsed(node);
}

// Creates and initialises each child it passes, so a large virtual tree becomes real nodes in
// memory. A node whose expansion was refused is still walked if it already has child slots. The
// size is read afresh each round, as handlers may change it.
void TGridPrivate::FullExpand(TTreeNode *node)
{
    if (node != Root)
        Expand(node);
    for (quint32 i = 0; i < node->Children.size(); ++i) {
        TTreeNode *child = Initialised(Child(node, i));
        if (child->Has(TTreeNode::HasChildrenFlag) || !child->Children.empty())
            FullExpand(child);
    }
}

void TGridPrivate::StructureChanged()
{
    if (UpdateCount > 0) {
        LayoutPending = true;
        return;
    }
    UpdateScrollBars();
    q.viewport()->update();
    PlaceEditor();
}

void TGridPrivate::FlushLayout()
{
    // Unlike StructureChanged, this also repaints the header and footer strips, which may have
    // changed during the batch.
    LayoutPending = false;
    UpdateScrollBars();
    q.viewport()->update();
    HeaderArea->update();
    FooterArea->update();
    PlaceEditor();
}

// --- Selection and focus ---

void TGridPrivate::Select(TTreeNode *node, bool value)
{
    // The flag answers whether one node is selected and the set gives the count and the list, so
    // both must change together.
    if (node->Has(TTreeNode::SelectedFlag) == value)
        return;
    // Single selection clears the old node before the new one is marked; the other way round, the
    // new one would be cleared as well.
    if (value && !IsMultiSelect())
        ClearSelection();
    node->Set(TTreeNode::SelectedFlag, value);
    if (value)
        Selection.insert(node);
    else
        Selection.erase(node);
    SortedSelectionValid = false;
    q.InvalidateNode(node);
}

void TGridPrivate::SelectOnly(TTreeNode *node)
{
    if (Selection.size() == 1 && node->Has(TTreeNode::SelectedFlag))
        return;
    ClearSelection();
    Select(node, true);
}

// Covers the rows between both nodes, whichever comes first: from row 7 to row 3 selects 3 to 7.
// If the start has no row, for instance because it is null or below a collapsed node, the range
// shrinks to the target. If the target has none, nothing changes.
void TGridPrivate::SelectRange(TTreeNode *from, TTreeNode *to, bool keepOthers)
{
    int first = RowOf(from);
    int last = RowOf(to);
    if (first < 0)
        first = last;
    if (last < 0)
        return;
    if (first > last)
        std::swap(first, last);
    if (!keepOthers)
        ClearSelection();
    for (int row = first; row <= last; ++row)
        Select(Initialised(NodeAtRow(row)), true);
}

void TGridPrivate::ClearSelection()
{
    if (Selection.empty())
        return;
    // The flags are reset directly and the viewport repainted once, which saves a row lookup for
    // each node.
    for (TTreeNode *node : Selection)
        node->Set(TTreeNode::SelectedFlag, false);
    Selection.clear();
    SortedSelection.clear();
    // An empty list is trivially in order, so the cache can be marked valid.
    SortedSelectionValid = true;
    q.viewport()->update();
}

// Gives the selection in tree order from a cache that is rebuilt only after a change. The caller
// gets its own copy and may change the selection while going through it.
std::vector<TTreeNode *> TGridPrivate::SortedSelected() const
{
    if (SortedSelectionValid)
        return SortedSelection;
    SortedSelection.clear();
    // Sorting by path costs work only for the selected nodes and their depth, whereas the walk
    // passes over each existing node, however few are selected.
    if (Selection.size() <= SortSelectionBySearchLimit) {
        std::vector<std::pair<std::vector<quint32>, TTreeNode *>> keyed;
        keyed.reserve(Selection.size());
        for (TTreeNode *node : Selection)
            keyed.emplace_back(PathOf(node), node);
        std::sort(keyed.begin(), keyed.end(),
                  [](const auto &a, const auto &b) { return a.first < b.first; });
        for (const auto &entry : keyed)
            SortedSelection.push_back(entry.second);
    } else {
        SortedSelection.reserve(Selection.size());
        CollectSelected(Root, SortedSelection);
    }
    Q_ASSERT(SortedSelection.size() == Selection.size());
    SortedSelectionValid = true;
    return SortedSelection;
}

// Returns false only when OnFocusChanging refuses; asking for the focus already held counts as
// success. A null node takes the focus away. The node is initialised before the handler runs, so
// the handler sees it set up.
bool TGridPrivate::ChangeFocus(TTreeNode *node, int column)
{
    if (node == FocusedNode && column == FocusedColumn)
        return true;
    if (node)
        InitNode(node);
    bool allowed = true;
    if (q.OnFocusChanging)
        q.OnFocusChanging(FocusedNode, node, FocusedColumn, column, allowed);
    if (!allowed)
        return false;
    TTreeNode *old = FocusedNode;
    FocusedNode = node;
    FocusedColumn = column;
    if (old)
        q.InvalidateNode(old);
    if (node)
        q.InvalidateNode(node);
    RaiseFocusChanged();
    return true;
}

void TGridPrivate::RaiseFocusChanged()
{
    if (!Destroying && q.OnFocusChanged)
        q.OnFocusChanged(FocusedNode, FocusedColumn);
}

// The hot node is recorded even without the HotTrack option, because HotNode reports it; the
// option decides only about repainting.
void TGridPrivate::SetHotNode(TTreeNode *node)
{
    if (node == HotNode)
        return;
    TTreeNode *old = HotNode;
    HotNode = node;
    if (!PaintOptions.testFlag(TPaintOption::HotTrack))
        return;
    if (old)
        q.InvalidateNode(old);
    if (node)
        q.InvalidateNode(node);
}

void TGridPrivate::ToggleCheck(TTreeNode *node)
{
    if (node->CheckKind != TCheckType::CheckBox)
        return;
    // A mixed box becomes checked, just like an unchecked one.
    TCheckState state = node->Check == TCheckState::CheckedNormal ? TCheckState::UncheckedNormal
                                                                  : TCheckState::CheckedNormal;
    bool allowed = true;
    if (q.OnChecking)
        q.OnChecking(node, state, allowed);
    if (!allowed)
        return;
    node->Check = state;
    q.InvalidateNode(node);
    if (q.OnChecked)
        q.OnChecked(node);
}

// Keeps stored column indexes in line with the remaining columns. After column 2 is deleted, a
// stored 2 becomes NoColumn, 4 becomes 3 and 1 stays.
void TGridPrivate::ColumnDeleted(int index)
{
    auto shift = [index](int &column) {
        if (column == index)
            column = NoColumn;
        else if (column > index)
            --column;
    };
    shift(Header.FSortColumn);
    shift(Header.FAutoSizeIndex);
    // The main column does not go through shift, so deleting it leaves its index as it is and does
    // not turn it into NoColumn.
    if (Header.FMainColumn > index)
        --Header.FMainColumn;
    shift(FocusedColumn);
    shift(PressColumn);
    shift(HeaderHoverColumn);
    shift(HeaderDownColumn);
    shift(TrackColumn);
    // A header drag cannot go on once the column being dragged is gone.
    HeaderDragging = HeaderDragging && HeaderDownColumn != NoColumn;
}

} // namespace Detail

// --- TVirtualTreeGrid ---

using Detail::TGridPrivate;

TVirtualTreeGrid::TVirtualTreeGrid(QWidget *parent)
    : QAbstractScrollArea(parent), d(std::make_unique<TGridPrivate>(*this))
{
    setFocusPolicy(Qt::StrongFocus);
    // Without tracking, Qt sends move events only while a button is held.
    viewport()->setMouseTracking(true);
    // Every pixel of the viewport is painted by PaintRows.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    // Both strips must exist before any layout is done, since code such as FlushLayout uses them
    // without a null check.
    d->HeaderArea = new Detail::THeaderArea(*d, this);
    d->FooterArea = new Detail::TFooterArea(*d, this);
    d->UpdateGeometries();
    d->ColumnsChanged();
}

// Takes things down in order: drag, strips, editor, then nodes. Destroying is set first so that no
// focus event reaches the owner on the way.
TVirtualTreeGrid::~TVirtualTreeGrid()
{
    d->Destroying = true;
    if (d->Drag)
        d->EndDrag(false, Qt::NoModifier, QPoint());
    // The strips refer to d; they must not outlive it while the base class tears children down.
    delete d->HeaderArea;
    d->HeaderArea = nullptr;
    delete d->FooterArea;
    d->FooterArea = nullptr;
    if (d->Editor) {
        d->StopEditing();
        delete d->Editor;
        d->Editor = nullptr;
    }
    // The result is deliberately not used, as no focus change is announced during destruction.
    bool focusLost = false;
    for (TTreeNode *child : d->Root->Children)
        if (child)
            d->FreeSubtree(child, focusLost);
    // Empties the slots, which hold freed nodes by now; the destructor of TGridPrivate expects the
    // root to have no children.
    d->Root->Children.clear();
}

TTreeNode *TVirtualTreeGrid::RootNode() const { return d->Root; }

int TVirtualTreeGrid::NodeDataSize() const { return d->DataSize; }

// Negative sizes count as 0. Node data lies in the same block as the node and cannot grow later,
// so the size must be set before the first node exists.
void TVirtualTreeGrid::SetNodeDataSize(int size)
{
    size = std::max(0, size);
    if (size == d->DataSize)
        return;
    if (!d->Root->Children.empty())
        throw Rtl::EInvalidOperation(QStringLiteral("The tree grid cannot change its node data size while it has nodes"));
    d->DataSize = size;
}

// The root is not accepted, because its block was allocated in the constructor and does not follow
// a later SetNodeDataSize.
void *TVirtualTreeGrid::NodeData(TTreeNode *node) const
{
    Q_ASSERT(node && node != d->Root);
    return Detail::DataOf(node);
}

quint32 TVirtualTreeGrid::RootNodeCount() const { return quint32(d->Root->Children.size()); }

void TVirtualTreeGrid::SetRootNodeCount(quint32 count) { d->SetChildCount(d->Root, count); }

quint32 TVirtualTreeGrid::ChildCount(TTreeNode *node) const
{
    return quint32((node ? node : d->Root)->Children.size());
}

void TVirtualTreeGrid::SetChildCount(TTreeNode *node, quint32 count)
{
    node = node ? node : d->Root;
    // The node gets its OnInitNode call before its children are set, so the states given there
    // cannot arrive late.
    if (node != d->Root)
        d->InitNode(node);
    d->SetChildCount(node, count);
}

// The new node counts as initialised, so OnInitNode is not called for it and the caller fills in
// its data; OnFreeNode is still called at the end. The parent is not expanded by this.
TTreeNode *TVirtualTreeGrid::AddChild(TTreeNode *parent)
{
    parent = parent ? parent : d->Root;
    d->InitNode(parent);
    // Read after InitNode, which may have expanded the parent and so changed its row count.
    const int oldRows = TGridPrivate::SubtreeRows(parent);
    TTreeNode *node = d->NewNode(parent, quint32(parent->Children.size()));
    node->Set(TTreeNode::Initialized, true);
    parent->Children.push_back(node);
    // The new node is visible and collapsed, hence one row, and NonUnitChildren needs no change.
    parent->ChildRows += 1;
    parent->RowPrefixValid = false;
    if (parent != d->Root) {
        parent->Set(TTreeNode::HasChildrenFlag, true);
        parent->Set(TTreeNode::ChildrenInitialized, true);
    }
    d->RowsChanged(parent, oldRows);
    d->StructureChanged();
    return node;
}

void TVirtualTreeGrid::DeleteNode(TTreeNode *node)
{
    if (!node)
        return;
    if (node == d->Root)
        Clear();
    else
        d->DeleteNode(node);
}

void TVirtualTreeGrid::DeleteChildren(TTreeNode *node) { d->DeleteChildrenOf(node ? node : d->Root); }

void TVirtualTreeGrid::Clear()
{
    // The batch puts off the refresh until both scroll positions are back at 0.
    BeginUpdate();
    d->DeleteChildrenOf(d->Root);
    verticalScrollBar()->setValue(0);
    horizontalScrollBar()->setValue(0);
    EndUpdate();
}

void TVirtualTreeGrid::BeginUpdate() { ++d->UpdateCount; }

void TVirtualTreeGrid::EndUpdate()
{
    Q_ASSERT(d->UpdateCount > 0);
    // Pairs may be nested: after two BeginUpdate calls, only the second EndUpdate refreshes the
    // layout.
    if (d->UpdateCount > 0 && --d->UpdateCount == 0)
        d->FlushLayout();
}

bool TVirtualTreeGrid::IsUpdating() const { return d->UpdateCount > 0; }

// For a top-level node this returns the root, not null, so a walk upwards has to stop at RootNode.
TTreeNode *TVirtualTreeGrid::NodeParent(TTreeNode *node) const { return node ? node->Parent : nullptr; }

quint32 TVirtualTreeGrid::NodeIndex(TTreeNode *node) const { return node ? node->Index : 0; }

int TVirtualTreeGrid::NodeLevel(TTreeNode *node) const { return d->NodeLevel(node); }

bool TVirtualTreeGrid::IsInitialized(TTreeNode *node) const
{
    return node && node->Has(TTreeNode::Initialized);
}

// Can be true while ChildCount is still 0, since the owner may announce children before giving
// their number.
bool TVirtualTreeGrid::HasChildren(TTreeNode *node) const
{
    return node && (node->Has(TTreeNode::HasChildrenFlag) || !node->Children.empty());
}

// Passing false deletes existing children. Passing true to a node that already has some leaves
// them as they are.
void TVirtualTreeGrid::SetHasChildren(TTreeNode *node, bool value)
{
    if (!node || node == d->Root)
        return;
    if (!value) {
        if (!node->Children.empty())
            d->DeleteChildrenOf(node);
        node->Set(TTreeNode::HasChildrenFlag, false);
    } else if (node->Children.empty()) {
        // Ask the owner again at the next expansion.
        node->Set(TTreeNode::HasChildrenFlag, true);
        node->Set(TTreeNode::ChildrenInitialized, false);
    }
    InvalidateNode(node);
}

bool TVirtualTreeGrid::Expanded(TTreeNode *node) const
{
    // The root carries the expanded flag internally but is reported as not expanded.
    return node && node != d->Root && node->Has(TTreeNode::ExpandedFlag);
}

void TVirtualTreeGrid::SetExpanded(TTreeNode *node, bool value)
{
    if (!node || node == d->Root)
        return;
    if (value)
        d->Expand(node);
    else
        d->Collapse(node);
}

void TVirtualTreeGrid::FullExpand(TTreeNode *node)
{
    BeginUpdate();
    d->FullExpand(node ? node : d->Root);
    EndUpdate();
}

// Looks at the node's own hidden flag only; FullyVisible also takes the ancestors into account.
bool TVirtualTreeGrid::IsVisible(TTreeNode *node) const { return node && !node->Has(TTreeNode::Hidden); }

void TVirtualTreeGrid::SetVisible(TTreeNode *node, bool value)
{
    if (!node || node == d->Root || node->Has(TTreeNode::Hidden) == !value)
        return;
    // Hiding an expanded node with three plain children takes its count from 4 to 0. Selection and
    // focus are not touched, so a hidden node may keep both.
    const int oldRows = TGridPrivate::SubtreeRows(node);
    node->Set(TTreeNode::Hidden, !value);
    d->RowsChanged(node, oldRows);
    d->StructureChanged();
}

bool TVirtualTreeGrid::FullyVisible(TTreeNode *node) const { return d->IsFullyVisible(node); }

TTreeNode *TVirtualTreeGrid::GetFirst() const { return GetFirstChild(nullptr); }

// Goes through the nodes parent first, hidden ones and those below collapsed nodes included. Nodes
// are created and initialised as they are reached, but a node whose children have not been counted
// yet is passed like a leaf. Starting from the root gives its first child.
TTreeNode *TVirtualTreeGrid::GetNext(TTreeNode *node) const
{
    if (!node)
        return nullptr;
    if (!node->Children.empty())
        return d->Initialised(d->Child(node, 0));
    // Without children to enter, climbs until some ancestor, or the node itself, has a later
    // sibling.
    for (TTreeNode *n = node; n != d->Root; n = n->Parent) {
        TTreeNode *parent = n->Parent;
        if (n->Index + 1 < parent->Children.size())
            return d->Initialised(d->Child(parent, n->Index + 1));
    }
    return nullptr;
}

TTreeNode *TVirtualTreeGrid::GetFirstChild(TTreeNode *node) const
{
    return d->Initialised(GetFirstChildNoInit(node));
}

TTreeNode *TVirtualTreeGrid::GetNextSibling(TTreeNode *node) const
{
    return d->Initialised(GetNextSiblingNoInit(node));
}

TTreeNode *TVirtualTreeGrid::GetPreviousSibling(TTreeNode *node) const
{
    if (!node || node == d->Root || node->Index == 0)
        return nullptr;
    return d->Initialised(d->Child(node->Parent, node->Index - 1));
}

// The node may still be created here; it is only the owner's OnInitNode that is left out.
TTreeNode *TVirtualTreeGrid::GetFirstChildNoInit(TTreeNode *node) const
{
    node = node ? node : d->Root;
    return node->Children.empty() ? nullptr : d->Child(node, 0);
}

TTreeNode *TVirtualTreeGrid::GetNextSiblingNoInit(TTreeNode *node) const
{
    if (!node || node == d->Root || node->Index + 1 >= node->Parent->Children.size())
        return nullptr;
    return d->Child(node->Parent, node->Index + 1);
}

TTreeNode *TVirtualTreeGrid::GetChild(TTreeNode *parent, quint32 index) const
{
    parent = parent ? parent : d->Root;
    return index < parent->Children.size() ? d->Initialised(d->Child(parent, index)) : nullptr;
}

// Never creates a node, so null can mean an index out of range or a child nobody has asked for
// yet.
TTreeNode *TVirtualTreeGrid::ExistingChild(TTreeNode *parent, quint32 index) const
{
    parent = parent ? parent : d->Root;
    return index < parent->Children.size() ? parent->Children[index] : nullptr;
}

TTreeNode *TVirtualTreeGrid::GetFirstVisible() const
{
    return d->TotalRows() > 0 ? d->Initialised(d->NodeAtRow(0)) : nullptr;
}

TTreeNode *TVirtualTreeGrid::GetNextVisible(TTreeNode *node) const
{
    // RowOf gives -1 for null and for nodes without a row, so these have no next node either.
    // Visible here means having a row, even one scrolled out of view.
    const int row = d->RowOf(node);
    if (row < 0 || row + 1 >= d->TotalRows())
        return nullptr;
    return d->Initialised(d->NodeAtRow(row + 1));
}

TTreeNode *TVirtualTreeGrid::GetPreviousVisible(TTreeNode *node) const
{
    const int row = d->RowOf(node);
    if (row <= 0)
        return nullptr;
    return d->Initialised(d->NodeAtRow(row - 1));
}

TTreeNode *TVirtualTreeGrid::GetLastVisible() const
{
    const int rows = d->TotalRows();
    return rows > 0 ? d->Initialised(d->NodeAtRow(rows - 1)) : nullptr;
}

int TVirtualTreeGrid::VisibleCount() const { return d->TotalRows(); }

TCheckType TVirtualTreeGrid::CheckType(TTreeNode *node) const { return node ? node->CheckKind : TCheckType::None; }

void TVirtualTreeGrid::SetCheckType(TTreeNode *node, TCheckType type)
{
    if (!node || node == d->Root || node->CheckKind == type)
        return;
    node->CheckKind = type;
    InvalidateNode(node);
}

TCheckState TVirtualTreeGrid::CheckState(TTreeNode *node) const
{
    return node ? node->Check : TCheckState::UncheckedNormal;
}

// Sets the state without calling OnChecking or OnChecked, which belong to ToggleCheck.
void TVirtualTreeGrid::SetCheckState(TTreeNode *node, TCheckState state)
{
    if (!node || node == d->Root || node->Check == state)
        return;
    node->Check = state;
    InvalidateNode(node);
}

bool TVirtualTreeGrid::Selected(TTreeNode *node) const { return node && node->Has(TTreeNode::SelectedFlag); }

void TVirtualTreeGrid::SetSelected(TTreeNode *node, bool value)
{
    if (node && node != d->Root)
        d->Select(node, value);
}

void TVirtualTreeGrid::ClearSelection() { d->ClearSelection(); }

// Reaches nodes through GetNext, so hidden nodes and known children of collapsed nodes are
// selected too, and untouched nodes get created and initialised.
void TVirtualTreeGrid::SelectAll()
{
    if (!d->IsMultiSelect())
        return;
    for (TTreeNode *node = GetFirst(); node; node = GetNext(node))
        d->Select(node, true);
}

int TVirtualTreeGrid::SelectedCount() const { return int(d->Selection.size()); }

std::vector<TTreeNode *> TVirtualTreeGrid::SelectedNodes() const { return d->SortedSelected(); }

TTreeNode *TVirtualTreeGrid::GetFirstSelected() const
{
    if (d->Selection.empty())
        return nullptr;
    // A single selected node needs no sorting, so the ordered list is not built for it.
    if (d->Selection.size() == 1)
        return *d->Selection.begin();
    return d->SortedSelected().front();
}

TTreeNode *TVirtualTreeGrid::FocusedNode() const { return d->FocusedNode; }

int TVirtualTreeGrid::FocusedColumn() const { return d->FocusedColumn; }

bool TVirtualTreeGrid::SetFocusedNode(TTreeNode *node)
{
    // The root cannot hold the focus; asking for it clears the focus.
    if (node == d->Root)
        node = nullptr;
    return d->ChangeFocus(node, d->FocusedColumn);
}

bool TVirtualTreeGrid::SetFocusedColumn(int column)
{
    if (column < NoColumn || column >= d->Header.Columns().Count())
        return false;
    return d->ChangeFocus(d->FocusedNode, column);
}

TTreeNode *TVirtualTreeGrid::HotNode() const { return d->HotNode; }

THitInfo TVirtualTreeGrid::GetHitTestInfoAt(const QPoint &pos) const { return d->HitTest(pos); }

TTreeNode *TVirtualTreeGrid::GetNodeAt(const QPoint &pos) const { return d->Initialised(d->NodeAtY(pos.y())); }

// The rectangle is in viewport coordinates and may lie outside the visible part. Row 10 at 20
// pixels a row, scrolled by 150, starts at 200 - 150 = 50. A node without a row gives an empty
// rectangle.
QRect TVirtualTreeGrid::GetDisplayRect(TTreeNode *node, int column) const
{
    const int row = d->RowOf(node);
    if (row < 0)
        return QRect();
    const QRect span = d->ColumnSpan(column);
    return QRect(span.left(), row * d->RowHeight - OffsetY(), span.width(), d->RowHeight);
}

TTreeNode *TVirtualTreeGrid::TopNode() const { return d->Initialised(d->NodeAtY(0)); }

bool TVirtualTreeGrid::ScrollIntoView(TTreeNode *node, bool center) { return d->ScrollIntoView(node, center); }

int TVirtualTreeGrid::OffsetX() const { return horizontalScrollBar()->value(); }

void TVirtualTreeGrid::SetOffsetX(int offset)
{
    // setValue clamps to the scroll bar's range, which can be out of date inside a batch, so the
    // range is refreshed first.
    d->UpdateScrollBars();
    horizontalScrollBar()->setValue(offset);
}

int TVirtualTreeGrid::OffsetY() const { return verticalScrollBar()->value(); }

void TVirtualTreeGrid::SetOffsetY(int offset)
{
    d->UpdateScrollBars();
    verticalScrollBar()->setValue(offset);
}

void TVirtualTreeGrid::InvalidateNode(TTreeNode *node)
{
    // A node without a row has an invalid rectangle, so callers may pass any node without checking
    // that it can be seen.
    const QRect rect = GetDisplayRect(node, NoColumn);
    if (rect.isValid())
        viewport()->update(rect);
}

TPaintOptions TVirtualTreeGrid::PaintOptions() const { return d->PaintOptions; }

void TVirtualTreeGrid::SetPaintOptions(TPaintOptions options)
{
    d->PaintOptions = options;
    viewport()->update();
}

TSelectionOptions TVirtualTreeGrid::SelectionOptions() const { return d->SelectionOptions; }

void TVirtualTreeGrid::SetSelectionOptions(TSelectionOptions options)
{
    const bool wasMulti = d->IsMultiSelect();
    d->SelectionOptions = options;
    // When multiple selection is switched off, the first node in tree order stays selected. It has
    // to be looked up before the selection is cleared.
    if (wasMulti && !d->IsMultiSelect() && d->Selection.size() > 1) {
        TTreeNode *keep = GetFirstSelected();
        d->ClearSelection();
        d->Select(keep, true);
    }
    viewport()->update();
}

TMiscOptions TVirtualTreeGrid::MiscOptions() const { return d->MiscOptions; }

void TVirtualTreeGrid::SetMiscOptions(TMiscOptions options)
{
    d->MiscOptions = options;
    viewport()->update();
}

TScrollBars TVirtualTreeGrid::ScrollBars() const { return d->ScrollBars; }

void TVirtualTreeGrid::SetScrollBars(TScrollBars bars)
{
    d->ScrollBars = bars;
    const bool horizontal = bars == TScrollBars::Horizontal || bars == TScrollBars::Both;
    const bool vertical = bars == TScrollBars::Vertical || bars == TScrollBars::Both;
    setHorizontalScrollBarPolicy(horizontal ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(vertical ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
}

int TVirtualTreeGrid::DefaultNodeHeight() const { return d->RowHeight; }

void TVirtualTreeGrid::SetDefaultNodeHeight(int height)
{
    // At least one pixel, since with a height of 0 all rows would start at the same position.
    height = std::max(1, height);
    if (height == d->RowHeight)
        return;
    d->RowHeight = height;
    d->StructureChanged();
}

int TVirtualTreeGrid::Indent() const { return d->Indent; }

void TVirtualTreeGrid::SetIndent(int indent)
{
    d->Indent = std::max(0, indent);
    viewport()->update();
}

int TVirtualTreeGrid::Margin() const { return d->Margin; }

void TVirtualTreeGrid::SetMargin(int margin)
{
    d->Margin = std::max(0, margin);
    viewport()->update();
}

int TVirtualTreeGrid::TextMargin() const { return d->TextMargin; }

void TVirtualTreeGrid::SetTextMargin(int margin)
{
    d->TextMargin = std::max(0, margin);
    viewport()->update();
}

const TTreeColors &TVirtualTreeGrid::Colors() const { return d->Colors; }

void TVirtualTreeGrid::SetColors(const TTreeColors &colors)
{
    d->Colors = colors;
    viewport()->update();
}

const TImageList *TVirtualTreeGrid::Images() const { return d->Images; }

void TVirtualTreeGrid::SetImages(const TImageList *images)
{
    // Only the pointer is stored, so the list has to stay alive for as long as the grid may paint
    // with it.
    d->Images = images;
    viewport()->update();
}

QSize TVirtualTreeGrid::CheckImageSize() const
{
    return QSize(style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, this),
                 style()->pixelMetric(QStyle::PM_IndicatorHeight, nullptr, this));
}

void TVirtualTreeGrid::PaintCheckBox(QPainter &painter, const QRect &rect, TCheckState state) const
{
    QStyleOptionButton option;
    option.rect = rect;
    option.palette = palette();
    option.state = QStyle::State_Enabled;
    switch (state) {
    case TCheckState::UncheckedNormal: option.state |= QStyle::State_Off; break;
    case TCheckState::CheckedNormal: option.state |= QStyle::State_On; break;
    case TCheckState::MixedNormal: option.state |= QStyle::State_NoChange; break;
    }
    style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &option, &painter, this);
}

TTreeHeader &TVirtualTreeGrid::Header() { return d->Header; }

const TTreeHeader &TVirtualTreeGrid::Header() const { return d->Header; }

TDragMode TVirtualTreeGrid::DragMode() const { return d->DragMode; }

void TVirtualTreeGrid::SetDragMode(TDragMode mode) { d->DragMode = mode; }

bool TVirtualTreeGrid::IsDragging() const { return d->Drag != nullptr; }

// Returns a copy, which does not follow later changes to the drag; without a drag it is empty.
std::vector<TTreeNode *> TVirtualTreeGrid::DraggedNodes() const
{
    return d->Drag ? d->Drag->Nodes : std::vector<TTreeNode *>();
}

TTreeNode *TVirtualTreeGrid::DropTargetNode() const { return d->DropTarget; }

int TVirtualTreeGrid::FooterHeight() const { return d->FooterHeight; }

void TVirtualTreeGrid::SetFooterHeight(int height)
{
    height = std::max(0, height);
    if (height == d->FooterHeight)
        return;
    d->FooterHeight = height;
    d->UpdateGeometries();
}

QRect TVirtualTreeGrid::FooterRect() const { return d->FooterHeight > 0 ? d->FooterArea->geometry() : QRect(); }

void TVirtualTreeGrid::InvalidateFooter() { d->FooterArea->update(); }

// The call runs later from the event loop, never inside PostCall itself. Because the grid is the
// context object, Qt drops the call if the grid is destroyed first.
void TVirtualTreeGrid::PostCall(std::function<void()> call)
{
    QMetaObject::invokeMethod(this, std::move(call), Qt::QueuedConnection);
}

} // namespace TreeGrid
