/*
 * Joins one table to one tree grid and keeps them in step. Setters attach the list, grid, search
 * edit, paginator and images, releasing the previous object before taking the new one; the grid's
 * events are then routed to the adapter's Tree handlers. A change of the list arrives in
 * DataChanged, which filters, pages and rebuilds the nodes, then restores selection, focus and
 * scroll by record key. While the component is loading, SetDataList and SetTree only store and
 * hook, and DoLoaded does the remaining work once the properties are known.
 */
#include "TovrinUtils/Components/kvtControls/kvtVTAdapter_p.h"

#include "TovrinUtils/Components/kvtControls/kvtEdit.h"
#include "TovrinUtils/Components/kvtControls/kvtPaginator.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.Filter.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.View.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/Rtl/Rtl.Exceptions.h"
#include "Platform/TreeGrid/TreeGrid.h"
#include "Platform/Widgets/Widgets.EventChain.h"

#include <QEvent>
#include <QHelpEvent>
#include <QScopeGuard>
#include <QToolTip>

#include <mutex>
#include <unordered_map>
#include <unordered_set>

using namespace kvtVTAdapterDetail;
using TreeGrid::TTreeNode;

namespace {

// Which adapter hooked which grid: a drop asks it of the grid a drag came from.
class TAdapterRegistry {
public:
    // A second Put for the same grid replaces the stored adapter, so a grid maps to one adapter at
    // a time.
    void Put(const void *ATree, TkvtVTAdapter *AAdapter)
    {
        const std::lock_guard lock(FLock);
        FMap[ATree] = AAdapter;
    }
    // The pointer serves as a key and is not dereferenced, so a grid in the middle of its
    // destruction can be removed too. An unknown grid is ignored.
    void Remove(const void *ATree)
    {
        const std::lock_guard lock(FLock);
        FMap.erase(ATree);
    }
    TkvtVTAdapter *Find(const void *ATree)
    {
        const std::lock_guard lock(FLock);
        const auto found = FMap.find(ATree);
        return found == FMap.end() ? nullptr : found->second;
    }

private:
    std::mutex FLock;
    std::unordered_map<const void *, TkvtVTAdapter *> FMap;
};

// Never destroyed: an adapter that outlives the statics still unhooks safely.
TAdapterRegistry &Registry()
{
    static TAdapterRegistry *const registry = new TAdapterRegistry;
    return *registry;
}

} // namespace

TkvtVTAdapter::TkvtVTAdapter(QObject *AParent, Widgets::TComponent *AOwner) : QObject(AParent), TComponent(AOwner)
{
    // The font can change before a grid is bound; SetTree then hands the stored font to the grid,
    // so nothing is lost here.
    FFont.OnChange = [this] {
        if (FTree) {
            FTree->setFont(FFont.ToQFont());
            RepaintTree();
        }
    };
    FHeader.OnChange = [this](TkvtSettings *) { HeaderChanged(); };
    FDeletedRecords.OnChange = [this](TkvtSettings *) { RepaintTree(); };
    FNewRecords.OnChange = [this](TkvtSettings *) { RepaintTree(); };
    // Both managers exist from here until the destructor destroys them. SetTree and UnhookTree
    // rely on that and call them without a null check.
    FFooter.CreateManager(this);
    FFlexColumns.CreateManager();
}

TkvtVTAdapter::~TkvtVTAdapter()
{
    // Set before anything is released: from now on DataChanged and RootNodesChanged do no work and
    // GetOwnerComponent returns nullptr, so callbacks set off by the teardown find nothing to
    // rebuild.
    FDestroying = true;
    if (FSearchTimer)
        FSearchTimer->Stop();
    // The bound controls get their own events back.
    FBindings.Clear();
    FSmartPanels.Detach();
    // FDataList is a QPointer, so a list destroyed earlier reads as null and is not touched. The
    // subscription is found by the pair of object and method, which must match the one passed to
    // Subscribe.
    if (FDataList)
        FDataList->Observers().Unsubscribe(TkvtDataChangeEvent(this, &TkvtVTAdapter::DataChanged));
    // As the connection's context, the adapter would end it only in ~QObject, after members such
    // as FView are destroyed, so it is cut by hand while they still exist.
    QObject::disconnect(FDataListGone);
    if (FParentDataList)
        FParentDataList->Observers().Unsubscribe(TkvtDataChangeEvent(this, &TkvtVTAdapter::DataChanged));
    QObject::disconnect(FParentDataListGone);
    // Must run before the managers are destroyed below, because it calls Detach on both of them.
    if (FTree)
        UnhookTree(true);
    if (FPaginator)
        Widgets::UnchainHandler(FPaginator->OnPageChange, this);
    if (FSearchEdit)
        Widgets::UnchainHandler(FSearchEdit->OnChange, this);
    QObject::disconnect(FImagesGone);
    FFooter.DestroyManager();
    FFlexColumns.DestroyManager();
    FColumns.Clear();
    FView.reset();
}

TkvtVTAdapter *TkvtVTAdapter::GetAdapterForTree(const TreeGrid::TVirtualTreeGrid *ATree)
{
    return ATree ? Registry().Find(ATree) : nullptr;
}

// Gives nullptr as soon as the destructor has begun. The const_cast is needed because a const
// method of the interface hands out a component that can be changed.
Widgets::TComponent *TkvtVTAdapter::GetOwnerComponent() const
{
    return FDestroying ? nullptr : const_cast<TkvtVTAdapter *>(this);
}

// ---------------------------------------------------------------------------------------------
// Binding

void TkvtVTAdapter::SetDataList(TkvtDataList *AValue)
{
    // Subscriptions and footers are switched at once; bindings and the view wait for DoLoaded when
    // the component is still loading. Setting the same list again does nothing, so it does not
    // reset the page or the filter.
    if (AValue == FDataList)
        return;
    FSortApplied = false;
    if (FDataList)
        FDataList->Observers().Unsubscribe(TkvtDataChangeEvent(this, &TkvtVTAdapter::DataChanged));
    QObject::disconnect(FDataListGone);
    FDataList = AValue;
    if (FFooter.Columns().Count() > 0) {
        FFooter.Columns().InvalidateAllExpressions();
        InvalidateFooters();
    }
    if (AValue) {
        AValue->Observers().Subscribe(TkvtDataChangeEvent(this, &TkvtVTAdapter::DataChanged));
        // The view refers to the list, so it has to go when the list does. Qt clears QPointers
        // before it emits destroyed, so FDataList is already null when ListGone runs.
        FDataListGone = connect(AValue, &QObject::destroyed, this, [this] { ListGone(); });
    }
    if (IsLoading())
        return;
    if (SmartPanelCount() > 0)
        SyncBindingsFromSmartPanel();
    if (AValue)
        ApplyFieldDefsToBindings();
    // The old view and the row numbers taken from it belong to the previous list, so both go
    // before a view on the new list is made.
    FView.reset();
    FRootRecNos.clear();
    if (AValue) {
        FView = std::make_unique<TkvtDataListView>(AValue);
        // ApplyFilter does the whole refresh, hence the early return. While the list is indexing
        // it is not called, and the steps below show the grid without it.
        if (!ListIndexing()) {
            // Page 1, the page state, the nodes and the paginator come with the filter.
            ApplyFilter(FFilterExpression);
            return;
        }
    }
    // Reached without a list or while the list is indexing. The nodes are rebuilt even for a null
    // list, so rows of the previous one do not stay in the grid.
    FCurrentPage = 1;
    UpdatePageState();
    if (FTree)
        RefreshTree();
    UpdatePaginator();
}

// Drops what pointed into the list: the view, the row numbers and the record last focused. The
// nodes stay, but without a list they resolve to no record, so a repaint is enough.
void TkvtVTAdapter::ListGone()
{
    FView.reset();
    FRootRecNos.clear();
    FPreviousRecord = nullptr;
    RepaintTree();
}

void TkvtVTAdapter::SetTree(TreeGrid::TVirtualTreeGrid *AValue)
{
    if (AValue == FTree)
        return;
    if (FTree)
        UnhookTree(true);
    FTree = AValue;
    if (!AValue)
        return;
    Registry().Put(AValue, this);
    FTreeGone = connect(AValue, &QObject::destroyed, this, [this](QObject *ATree) { TreeGone(ATree); });
    FViewport = AValue->viewport();
    // Two filters are needed because a scroll area gets Resize itself while its viewport gets
    // Paint and ToolTip; eventFilter tells them apart by the watched object.
    AValue->installEventFilter(this);
    FViewport->installEventFilter(this);
    // A node's data area must hold the 8 bytes of kNodeDataSize. The grid is emptied first so that
    // no node keeps an area of the old size.
    if (AValue->NodeDataSize() != kNodeDataSize) {
        AValue->Clear();
        AValue->SetNodeDataSize(kNodeDataSize);
    }
    AValue->setFont(FFont.ToQFont());
    ApplyColors();
    FFooter.Manager()->Attach();
    FFlexColumns.Manager()->Attach(AValue);
    AValue->SetMargin(3);
    AValue->SetTextMargin(3);
    // During loading the header, columns and colours may still change, so events and appearance
    // are left to DoLoaded.
    if (IsLoading())
        return;
    InstallTreeEvents();
    ApplyAppearance();
}

// With ATreeAlive false the grid is being destroyed: its handlers, event filters and registry
// entry are left alone here, but the adapter's own state is cleared just the same.
void TkvtVTAdapter::UnhookTree(bool ATreeAlive)
{
    if (ATreeAlive && FTree) {
        UninstallTreeEvents();
        FTree->removeEventFilter(this);
        if (FViewport)
            FViewport->removeEventFilter(this);
        Registry().Remove(FTree.data());
    }
    FFooter.Manager()->Detach(ATreeAlive);
    FFlexColumns.Manager()->Detach(ATreeAlive);
    QObject::disconnect(FTreeGone);
    FTree = nullptr;
    FViewport = nullptr;
    // UninstallTreeEvents clears this flag only for a living grid. Left true after a grid was
    // destroyed, it would make InstallTreeEvents return at once for the next grid, which would
    // then stay without handlers.
    FTreeEventsInstalled = false;
    // The record of what the nodes were built from describes the old grid; kept valid, it could
    // let a rebuild reuse nodes the new grid does not have.
    FBuiltNodes.Valid = false;
    FPendingDeleteRecNo = 0;
    FPreviousNode = nullptr;
    // The nodes belong to the old grid, so these pointers would dangle. RefreshTree gives the root
    // nodes new ones.
    for (int i = 0; i < FRootNodes.Count(); ++i)
        FRootNodes.Items(i).FNode = nullptr;
}

// Runs from the destroyed signal, when only the address is of use. It matches the key SetTree
// stored as long as QObject is the grid's first base, since both are compared as plain addresses.
void TkvtVTAdapter::TreeGone(QObject *ATree)
{
    // The grid is gone already: nothing of it may be touched.
    Registry().Remove(ATree);
    UnhookTree(false);
}

void TkvtVTAdapter::InstallTreeEvents()
{
    // Repeated calls do nothing, so SetTree and DoLoaded can both ask for it without chaining a
    // handler twice.
    if (FTreeEventsInstalled || !FTree)
        return;
    TreeGrid::TVirtualTreeGrid &tree = *FTree;
    if (tree.NodeDataSize() != kNodeDataSize) {
        tree.Clear();
        tree.SetNodeDataSize(kNodeDataSize);
    }
    // Handlers set from here on capture the adapter, so each has its counterpart in
    // UninstallTreeEvents. One added only here would still be called after the adapter is gone.
    tree.OnInitNode = [this](TTreeNode *AParent, TTreeNode *ANode, TreeGrid::TInitialStates &AStates) {
        TreeInitNode(AParent, ANode, AStates);
    };
    tree.OnInitChildren = [this](TTreeNode *ANode, quint32 &ACount) { TreeInitChildren(ANode, ACount); };
    tree.OnGetText = [this](TTreeNode *ANode, int AColumn, QString &AText) { TreeGetText(ANode, AColumn, AText); };
    tree.OnHeaderClick = [this](const TreeGrid::THeaderHitInfo &AHit) { TreeHeaderClick(AHit); };
    tree.OnHeaderDrawQueryElements = [](const TreeGrid::THeaderPaintInfo &, TreeGrid::THeaderPaintElements &AElements) {
        using TreeGrid::THeaderPaintElement;
        // The five header parts named here are asked for, and TreeHeaderDraw receives them through
        // OnAdvancedHeaderDraw; the OwnerDraw header option set below goes with it.
        AElements = THeaderPaintElement::Background | THeaderPaintElement::DropMark | THeaderPaintElement::HeaderGlyph |
                    THeaderPaintElement::SortGlyph | THeaderPaintElement::Text;
    };
    tree.OnAdvancedHeaderDraw = [this](const TreeGrid::THeaderPaintInfo &AInfo,
                                       TreeGrid::THeaderPaintElements AElements) { TreeHeaderDraw(AInfo, AElements); };
    tree.OnBeforeCellPaint = [this](QPainter &APainter, TTreeNode *ANode, int AColumn, const QRect &ACell,
                                    QRect &AContent) { TreeBeforeCellPaint(APainter, ANode, AColumn, ACell, AContent); };
    tree.OnPaintText = [this](QPainter &APainter, TTreeNode *ANode, int AColumn) {
        TreePaintText(APainter, ANode, AColumn);
    };
    tree.OnDrawText = [this](QPainter &APainter, TTreeNode *ANode, int AColumn, const QString &AText,
                             const QRect &ARect, bool &ADefault) {
        TreeDrawText(APainter, ANode, AColumn, AText, ARect, ADefault);
    };
    tree.OnGetImageIndex = [this](TTreeNode *ANode, TreeGrid::TImageKind AKind, int AColumn, bool &AGhosted,
                                  int &AIndex) { TreeGetImageIndex(ANode, AKind, AColumn, AGhosted, AIndex); };
    tree.OnDragAllowed = [this](TTreeNode *ANode, int AColumn, bool &AAllowed) {
        TreeDragAllowed(ANode, AColumn, AAllowed);
    };
    tree.OnDragOver = [this](TreeGrid::TVirtualTreeGrid *ASource, Qt::KeyboardModifiers AShift, TreeGrid::TDragState,
                             const QPoint &APos, TreeGrid::TDropMode AMode, TreeGrid::TDropEffect &AEffect,
                             bool &AAccept) { TreeDragOver(ASource, AShift, APos, AMode, AEffect, AAccept); };
    tree.OnDragDrop = [this](TreeGrid::TVirtualTreeGrid *ASource, const std::vector<TTreeNode *> &,
                             Qt::KeyboardModifiers AShift, const QPoint &APos, TreeGrid::TDropMode AMode,
                             TreeGrid::TDropEffect) { TreeDragDrop(ASource, AShift, APos, AMode); };
    tree.OnEditing = [this](TTreeNode *ANode, int AColumn, bool &AAllowed) { TreeEditing(ANode, AColumn, AAllowed); };
    tree.OnNewText = [this](TTreeNode *ANode, int AColumn, const QString &AText) { TreeNewText(ANode, AColumn, AText); };
    // Drag, drop and edit flags may have been set before there was a grid; they are only stored
    // then and take effect here.
    tree.SetDragMode(FDragEnabled ? TreeGrid::TDragMode::Automatic : TreeGrid::TDragMode::Manual);
    TreeGrid::TMiscOptions misc = tree.MiscOptions();
    misc.setFlag(TreeGrid::TMiscOption::AcceptDrop, FDropEnabled);
    misc.setFlag(TreeGrid::TMiscOption::Editable, FEditable);
    tree.SetMiscOptions(misc);
    tree.OnAfterCellPaint = [this](QPainter &APainter, TTreeNode *ANode, int AColumn, const QRect &ACell,
                                   const QRect &) { TreeAfterCellPaint(APainter, ANode, AColumn, ACell); };
    // Captures the adapter and is copied into the handlers below, since this local variable ends
    // with the method.
    const auto layoutChanged = [this] {
        InvalidateFooters();
        UserSettingsChanged();
    };
    // The flexible columns listen to these two as well.
    Widgets::ChainHandler(tree.OnColumnResize, this, [layoutChanged](int) { layoutChanged(); });
    // While a width is being dragged only the footers follow. The change of settings is reported
    // from OnColumnResize, not at every step.
    Widgets::ChainHandler(tree.OnColumnWidthTracking, this, [this](int) { InvalidateFooters(); });
    tree.OnColumnWidthDblClickResize = [layoutChanged](int, bool &) { layoutChanged(); };
    tree.OnColumnVisibilityChanged = [layoutChanged](int, bool) { layoutChanged(); };
    tree.OnHeaderDragged = [layoutChanged](int, int) { layoutChanged(); };
    tree.OnFocusChanging = [this](TTreeNode *AOld, TTreeNode *ANew, int, int, bool &AAllowed) {
        TreeFocusChanging(AOld, ANew, AAllowed);
    };
    tree.OnFocusChanged = [this](TTreeNode *ANode, int AColumn) { TreeFocusChanged(ANode, AColumn); };
    tree.OnClick = [this](const TreeGrid::THitInfo &AHit) { TreeClick(AHit, false); };
    tree.OnDblClick = [this](const TreeGrid::THitInfo &AHit) { TreeClick(AHit, true); };
    Widgets::ChainHandler(tree.OnMouseUp, this,
                          [this](Qt::MouseButton AButton, Qt::KeyboardModifiers AShift, const QPoint &APos) {
                              TreeMouseUp(AButton, AShift, APos);
                          });

    // Only the flags named here are changed; the grid's other selection options stay as they were
    // set.
    TreeGrid::TSelectionOptions selection = tree.SelectionOptions() | TreeGrid::TSelectionOption::FullRowSelect;
    selection.setFlag(TreeGrid::TSelectionOption::MultiSelect, FMultiSelect);
    tree.SetSelectionOptions(selection);
    TreeGrid::THeaderOptions header = tree.Header().Options();
    header.setFlag(TreeGrid::THeaderOption::AutoResize, false);
    header |= TreeGrid::THeaderOption::ColumnResize | TreeGrid::THeaderOption::OwnerDraw |
              TreeGrid::THeaderOption::ShowSortGlyphs;
    // Tree mode has no header, so the flag follows FUseTreeMode at the moment of hooking.
    header.setFlag(TreeGrid::THeaderOption::Visible, !FUseTreeMode);
    tree.Header().SetOptions(header);
    tree.Header().SetHeight(FHeader.Height());
    tree.SetDefaultNodeHeight(FRowHeight);
    ApplyColors();
    // Set last, because UninstallTreeEvents takes it as the sign that the handlers above are in
    // place.
    FTreeEventsInstalled = true;
}

void TkvtVTAdapter::UninstallTreeEvents()
{
    if (!FTreeEventsInstalled || !FTree)
        return;
    TreeGrid::TVirtualTreeGrid &tree = *FTree;
    tree.OnInitNode = nullptr;
    tree.OnInitChildren = nullptr;
    tree.OnGetText = nullptr;
    tree.OnHeaderClick = nullptr;
    tree.OnHeaderDrawQueryElements = nullptr;
    tree.OnAdvancedHeaderDraw = nullptr;
    tree.OnBeforeCellPaint = nullptr;
    tree.OnPaintText = nullptr;
    tree.OnDrawText = nullptr;
    tree.OnGetImageIndex = nullptr;
    tree.OnAfterCellPaint = nullptr;
    tree.OnEditing = nullptr;
    tree.OnNewText = nullptr;
    tree.OnDragAllowed = nullptr;
    tree.OnDragOver = nullptr;
    tree.OnDragDrop = nullptr;
    // The flexible columns also listen here, so only the adapter's own handler is taken out.
    // Assigning nullptr, as for the others, would drop theirs too.
    Widgets::UnchainHandler(tree.OnColumnResize, this);
    Widgets::UnchainHandler(tree.OnColumnWidthTracking, this);
    tree.OnColumnWidthDblClickResize = nullptr;
    tree.OnColumnVisibilityChanged = nullptr;
    tree.OnHeaderDragged = nullptr;
    tree.OnFocusChanging = nullptr;
    tree.OnFocusChanged = nullptr;
    tree.OnClick = nullptr;
    tree.OnDblClick = nullptr;
    Widgets::UnchainHandler(tree.OnMouseUp, this);
    FTreeEventsInstalled = false;
}

void TkvtVTAdapter::DoLoaded()
{
    // The key is how the current and selected rows are found again after a rebuild, and
    // GetRecordKey raises without it, so loading stops here instead of failing later at the first
    // refresh.
    if (FKeyFieldName.isEmpty())
        throw Rtl::Exception(QStringLiteral("TkvtVTAdapter (%1): не задано KeyFieldName.").arg(objectName()));
    if (FTree) {
        // Events come before ApplyFilter below, since new nodes get their RecNo and their texts
        // through these handlers.
        InstallTreeEvents();
        if (FColumns.Count() > 0)
            RebuildTreeColumns();
    }
    if (SmartPanelCount() > 0)
        SyncBindingsFromSmartPanel();
    if (FDataList)
        ApplyFieldDefsToBindings();
    if (FDataList) {
        if (FTree && FTree->NodeDataSize() != kNodeDataSize) {
            FTree->Clear();
            FTree->SetNodeDataSize(kNodeDataSize);
        }
        // Makes up for what SetDataList skipped while loading: the view first, then the filter,
        // which fills it and builds the nodes.
        FView = std::make_unique<TkvtDataListView>(FDataList.data());
        ApplyFilter(FFilterExpression);
        if (FTree)
            FTree->SetDefaultNodeHeight(FRowHeight);
        UpdatePaginator();
    }
    if (FTree)
        ApplyAppearance();
}

// ---------------------------------------------------------------------------------------------
// Look

void TkvtVTAdapter::ApplyAppearance()
{
    if (!FTree)
        return;
    TreeGrid::TVirtualTreeGrid &tree = *FTree;
    tree.setFont(FFont.ToQFont());
    if (FHeader.Height() > 0)
        tree.Header().SetHeight(FHeader.Height());
    if (FRowHeight > 0)
        tree.SetDefaultNodeHeight(FRowHeight);
    ApplyColors();
    tree.SetPaintOptions(tree.PaintOptions() | TreeGrid::TPaintOption::HotTrack);
    tree.SetSelectionOptions(tree.SelectionOptions() | TreeGrid::TSelectionOption::FullRowSelect);
    tree.SetImages(FUseTreeMode ? FImages.data() : nullptr);
    if (FUseTreeMode && FTreeEventsInstalled)
        ApplyTreeModeLook();
}

void TkvtVTAdapter::ApplyColors()
{
    if (!FTree)
        return;
    // Colours are resolved against the grid's own palette, so system colours such as clHighlight
    // follow it.
    const QPalette palette = FTree->palette();
    TreeGrid::TTreeColors colors = FTree->Colors();
    colors.FocusedSelectionColor = Widgets::ColorToQColor(FSelectionColor, palette);
    colors.UnfocusedSelectionColor = Widgets::ColorToQColor(FUnfocusedSelectionColor, palette);
    colors.SelectionTextColor = Widgets::ColorToQColor(FSelectionTextColor, palette);
    // clNone becomes an invalid QColor, meaning no hot colour. The other colours are converted as
    // they are.
    colors.HotColor = FHotTrackColor == Widgets::clNone ? QColor() : Widgets::ColorToQColor(FHotTrackColor, palette);
    FTree->SetColors(colors);
}

void TkvtVTAdapter::SetRowHeight(int AValue)
{
    // Too small a value is ignored, not raised to the minimum: with kMinRowHeight at 10, setting 9
    // leaves the present height and 10 is taken.
    if (AValue < kMinRowHeight || AValue == FRowHeight)
        return;
    FRowHeight = AValue;
    if (FTree && FTree->DefaultNodeHeight() != AValue) {
        FTree->BeginUpdate();
        FTree->SetDefaultNodeHeight(AValue);
        FTree->EndUpdate();
    }
}

namespace {

// Stores the value and tells whether it differed, so a setter given the same value again causes no
// repaint.
template <class T>
bool StoreChanged(T &AField, const T &AValue)
{
    if (AField == AValue)
        return false;
    AField = AValue;
    return true;
}

} // namespace

void TkvtVTAdapter::SetHotTrackColor(TColor AValue)
{
    if (StoreChanged(FHotTrackColor, AValue)) {
        ApplyColors();
        RepaintTree();
    }
}

void TkvtVTAdapter::SetSelectionColor(TColor AValue)
{
    if (StoreChanged(FSelectionColor, AValue)) {
        ApplyColors();
        RepaintTree();
    }
}

void TkvtVTAdapter::SetSelectionTextColor(TColor AValue)
{
    if (StoreChanged(FSelectionTextColor, AValue)) {
        ApplyColors();
        RepaintTree();
    }
}

void TkvtVTAdapter::SetUnfocusedSelectionColor(TColor AValue)
{
    if (StoreChanged(FUnfocusedSelectionColor, AValue)) {
        ApplyColors();
        RepaintTree();
    }
}

void TkvtVTAdapter::SetHotTrackTextColor(TColor AValue)
{
    // This colour is not among those ApplyColors hands to the grid, so a repaint alone brings it
    // in.
    if (StoreChanged(FHotTrackTextColor, AValue))
        RepaintTree();
}

void TkvtVTAdapter::SetUnfocusedSelectionTextColor(TColor AValue)
{
    if (StoreChanged(FUnfocusedSelectionTextColor, AValue))
        RepaintTree();
}

void TkvtVTAdapter::SetSearchHighlight(bool AValue)
{
    if (StoreChanged(FSearchHighlight, AValue))
        RepaintTree();
}

void TkvtVTAdapter::SetSearchHighlightColor(TColor AValue)
{
    if (StoreChanged(FSearchHighlightColor, AValue))
        RepaintTree();
}

void TkvtVTAdapter::SetMultiSelect(bool AValue)
{
    // The order of the test matters: StoreChanged runs first, so the value is kept even without a
    // grid and InstallTreeEvents applies it later.
    if (!StoreChanged(FMultiSelect, AValue) || !FTree)
        return;
    TreeGrid::TSelectionOptions options = FTree->SelectionOptions();
    options.setFlag(TreeGrid::TSelectionOption::MultiSelect, AValue);
    FTree->SetSelectionOptions(options);
}

void TkvtVTAdapter::SetImages(Widgets::TImageList *AValue)
{
    if (AValue == FImages)
        return;
    QObject::disconnect(FImagesGone);
    FImages = AValue;
    if (AValue)
        FImagesGone = connect(AValue, &QObject::destroyed, this, [this](QObject *AList) {
            // The grid keeps a plain pointer to its images.
            if (FTree && static_cast<const QObject *>(FTree->Images()) == AList)
                FTree->SetImages(nullptr);
        });
    if (FTree) {
        FTree->SetImages(AValue);
        RepaintTree();
    }
}

void TkvtVTAdapter::HeaderChanged()
{
    if (!FTree)
        return;
    if (FHeader.Height() > 0)
        FTree->Header().SetHeight(FHeader.Height());
    FTree->Header().Invalidate();
}

void TkvtVTAdapter::RootNodesChanged()
{
    // Root nodes filled while loading cause no rebuild one by one; the nodes are built after that.
    if (!IsLoading() && FTree && !FDestroying)
        RefreshTree();
}

// Only schedules a paint. Qt merges pending updates, so several setters in a row cost one repaint.
void TkvtVTAdapter::RepaintTree() const
{
    if (FTree)
        FTree->viewport()->update();
}

void TkvtVTAdapter::InvalidateFooters()
{
    if (FFooter.Manager())
        FFooter.Manager()->Invalidate();
}

// ---------------------------------------------------------------------------------------------
// Search edit and paginator

void TkvtVTAdapter::SetSearchEdit(TkvtEdit *AValue)
{
    if (AValue == FSearchEdit)
        return;
    // The handler was registered with this adapter as its owner, which is how the right one is
    // found and removed from the old edit.
    if (FSearchEdit)
        Widgets::UnchainHandler(FSearchEdit->OnChange, this);
    FSearchEdit = AValue;
    if (AValue)
        Widgets::ReplaceHandler(AValue->OnChange, this, [this](QObject *Sender) { SearchEditChanged(Sender); });
}

void TkvtVTAdapter::SetPaginator(TkvtPaginator *AValue)
{
    if (AValue == FPaginator)
        return;
    if (FPaginator)
        Widgets::UnchainHandler(FPaginator->OnPageChange, this);
    FPaginator = AValue;
    if (!AValue)
        return;
    Widgets::ReplaceHandler(AValue->OnPageChange, this,
                            [this](QObject *Sender, int APage) { PaginatorPageChanged(Sender, APage); });
    // A paginator attached late shows the present page and totals at once, without waiting for the
    // next change.
    UpdatePaginator();
}

void TkvtVTAdapter::PaginatorPageChanged(QObject *Sender, int APage)
{
    // While the list is indexing a page choice is dropped entirely: the page stays and the
    // application is not told.
    if (ListIndexing())
        return;
    SetPage(APage);
    if (OnPageChanged)
        OnPageChanged(Sender, APage);
}

// ---------------------------------------------------------------------------------------------
// The grid's window: paints, tool-tips and size

bool TkvtVTAdapter::eventFilter(QObject *AWatched, QEvent *AEvent)
{
    if (AWatched == FViewport && FViewport) {
        if (AEvent->type() == QEvent::Paint) {
            // Numbers the paints, so that a column can tell whether its failed lookup build was
            // already tried in this one.
            ++FPaintCycle;
        } else if (AEvent->type() == QEvent::ToolTip) {
            const auto *help = static_cast<QHelpEvent *>(AEvent);
            if (!ShowCellToolTip(help->pos(), help->globalPos())) {
                QToolTip::hideText();
                AEvent->ignore();
            }
            // Handled in both cases, so the grid does not add a tool-tip of its own where the
            // adapter has none to show.
            return true;
        }
    } else if (AEvent->type() == QEvent::Resize && AWatched == FTree && FTree && FFooter.Manager()) {
        // The kind is asked before the grid: a grid being destroyed still sends its focus out.
        FFooter.Manager()->InvalidateControl();
    }
    return QObject::eventFilter(AWatched, AEvent);
}

// ---------------------------------------------------------------------------------------------
// Changes of the list

void TkvtVTAdapter::DataChanged(QObject *)
{
    // Counted before the early returns: a notification dropped under BeginUpdate still marks the
    // built nodes as outdated, so they are not reused.
    ++FListChanges;
    // Nothing is queued for a dropped change; whoever set the flag has to refresh afterwards.
    // FHandlingDataChange keeps a change made by a handler during this refresh from starting
    // another one inside it.
    if (FIgnoreDataChanges || FRefreshing || FHandlingDataChange || FDestroying || !FTree)
        return;
    // Rows stay where they are while the user types in a bound control; leaving it refreshes.
    // The other bound controls show at once what came in for the row, the focused one keeps
    // what is typed in it: a field shown stale would be edited and saved over the newer value.
    if (FFocusedBoundControls > 0) {
        FSortPendingAfterEdit = true;
        UpdateBindings(nullptr, true);
        return;
    }
    FHandlingDataChange = true;
    // Resets the flags on the early return below and when a handler throws. Left set,
    // FHandlingDataChange would block all later refreshes.
    const auto handled = qScopeGuard([this] {
        FHandlingDataChange = false;
        FRestoring = false;
    });
    // Goes before filtering, so that virtual fields are computed again from the changed rows.
    if (FDataList)
        FDataList->VirtualFields().InvalidateAllCaches();
    // Nodes do not survive the rebuild and a record may be gone after the change, so keys are
    // remembered, not pointers.
    const qint64 currentKey = GetRecordKey(CurrentRecord());
    const QList<qint64> selectedKeys = GetSelectedIDs();
    const int scroll = FTree->OffsetY();
    // The list now holds the page asked of the server.
    const bool pageArrived = FUseServerPagination && FPendingClientPage > 0;
    // The answer is kept in pageArrived because the pending page is cleared here and asked about
    // again below. With page 3 pending, FCurrentPage becomes 3 and FPendingClientPage 0, so the
    // next change counts as an ordinary one.
    if (pageArrived) {
        FCurrentPage = FPendingClientPage;
        FPendingClientPage = 0;
    }
    ReapplyCurrentFilter();
    // What a page being loaded brings is no change to the server's total.
    if (FUseServerPagination && (pageArrived || (FDataList && FDataList->Count() == 0)))
        FServerPageRows = int(LoadedRowCount());
    // The order matters: the filtered rows give the page counts, the counts decide which rows make
    // up the page, the nodes are built from that page, and the paginator shows the outcome.
    UpdatePageState();
    ApplyClientPage();
    RefreshTree();
    UpdatePaginator();
    // The rebuild can run handlers of the application, which may unbind or destroy the grid, so it
    // is checked again.
    if (!FTree)
        return;

    // From here to the reset below, focus moves are the adapter's own and are not passed on as if
    // the user had chosen another row.
    FRestoring = true;
    FTree->ClearSelection();
    FTree->SetFocusedNode(nullptr);
    if (!selectedKeys.isEmpty() && FDataList) {
        // A set keeps the test per row cheap, since the whole shown list is walked, not just the
        // selected rows.
        const std::unordered_set<qint64> keys(selectedKeys.begin(), selectedKeys.end());
        FTree->BeginUpdate();
        ForEachDataNodeWhere(
            [&](qint32 ARecNo) {
                // Key 0 stands for no record or a null key, so such rows are not selected again;
                // several of them would be indistinguishable.
                const qint64 key = GetRecordKey(FDataList->FindByRecNo(ARecNo));
                return key != 0 && keys.count(key) > 0;
            },
            [&](TTreeNode *ANode) { FTree->SetSelected(ANode, true); });
        FTree->EndUpdate();
    }
    if (currentKey != 0 && FDataList) {
        // A row that was deleted, filtered out or moved to another page is not found, and the grid
        // is then left without a focused node.
        if (TTreeNode *node = FindDataNode(
                [&](qint32 ARecNo) { return GetRecordKey(FDataList->FindByRecNo(ARecNo)) == currentKey; })) {
            FTree->SetFocusedNode(node);
            FTree->SetSelected(node, true);
        }
    }
    FRestoring = false;
    // Comes last, because selecting and focusing a node can scroll the grid; this puts the user's
    // position back.
    FTree->SetOffsetY(scroll);
}
