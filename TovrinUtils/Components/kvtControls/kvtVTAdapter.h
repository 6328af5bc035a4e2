#pragma once

#include "TovrinUtils/Components/kvtControls/kvtControlBindings.h"
#include "TovrinUtils/Components/kvtControls/kvtEdit.h"
#include "TovrinUtils/Components/kvtControls/kvtManager.Settings.h"
#include "TovrinUtils/Components/kvtControls/kvtPaginator.h"
#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.FlexColumns.h"
#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.Footers.h"
#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.Settings.h"
#include "TovrinUtils/Components/kvtDataList/kvtCore.Types.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/TreeGrid/TreeGrid.h"
#include "Platform/Widgets/Widgets.Component.h"
#include "Platform/Widgets/Widgets.Fonts.h"
#include "Platform/Widgets/Widgets.ImageList.h"

#include <QHash>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class TkvtDataListView;
class TFilterExpression;
class TkvtSmartPanel;

namespace Threading {
class ITimer;
}

// The grid adapter: shows one table in one tree grid and keeps the two in step. The grid holds no
// values: each node carries the RecNo of the row it shows, and every cell text is read from the
// table when the grid asks. The adapter decides which rows are shown and in which order (base
// filter, filter expression, quick search from a search edit, sort by header click or by code,
// paging on the client or through the server) on a view of the table, and rebuilds the nodes from
// that view keeping the current row by its key. It is the footers' data provider and drives a
// paginator. Main thread only.

enum class THeaderImagePosition { hipLeft, hipRight };
enum class TImagePosition { ipLeft, ipRight, ipCenter, ipOnly };

struct TVTPageInfo {
    qint32 PageNumber = 0;
    qint32 PageSize = 0;
    qint32 TotalRecords = 0;
    qint32 TotalPages = 0;
};

class TkvtVTAdapter;
class TDataListVTreeColumns;

// A grid column bound to a field: how its cells read (a field, a text field, a lookup into another
// table, a format, the row number) and how it looks. Setters store the value and return the column
// for chained calls; they do not rebuild the grid's header (AddColumn, RebuildTreeColumns and
// SyncTreeColumns do), except Visible, which shows or hides the header column at once.
class TDataListVTreeColumn {
public:
    ~TDataListVTreeColumn();
    TDataListVTreeColumn(const TDataListVTreeColumn &) = delete;
    TDataListVTreeColumn &operator=(const TDataListVTreeColumn &) = delete;

    // The adapter whose columns these are, or nullptr.
    TkvtVTAdapter *OwnerAdapter() const;
    int Index() const;

    const QString &FieldName() const { return FFieldName; }
    TDataListVTreeColumn &SetFieldName(const QString &AValue);
    // "group|column": the header shows the part after the first "|"; the group part is drawn above.
    const QString &Caption() const { return FCaption; }
    TDataListVTreeColumn &SetCaption(const QString &AValue);
    int Width() const { return FWidth; }
    TDataListVTreeColumn &SetWidth(int AValue);
    TkvtTextAlignment Alignment() const { return FAlignment; }
    TDataListVTreeColumn &SetAlignment(TkvtTextAlignment AValue);
    // A number or date-time format of the run-time library ("#,##0.00", "dd.mm.yyyy hh:nn").
    const QString &Format() const { return FFormat; }
    TDataListVTreeColumn &SetFormat(const QString &AValue);
    bool Visible() const { return FVisible; }
    TDataListVTreeColumn &SetVisible(bool AValue);
    // The field to sort by instead of FieldName.
    const QString &SortField() const { return FSortField; }
    TDataListVTreeColumn &SetSortField(const QString &AValue);
    // The text of a key missing from the lookup table.
    const QString &LookupDefaultValue() const { return FLookupDefaultValue; }
    TDataListVTreeColumn &SetLookupDefault(const QString &AValue);
    int HeaderImageIndex() const { return FHeaderImageIndex; }
    THeaderImagePosition HeaderImagePosition() const { return FHeaderImagePosition; }
    TDataListVTreeColumn &SetHeaderImage(int AImageIndex, THeaderImagePosition APosition);
    bool IsImageColumn() const { return FIsImageColumn; }
    const QString &ImageFieldName() const { return FImageFieldName; }
    // An integer field holding an image index; a name makes this an image column.
    TDataListVTreeColumn &SetImage(const QString &AImageFieldName);
    // Its own image list; nullptr: the adapter's Images.
    Widgets::TImageList *ImageList() const { return FImageList; }
    TDataListVTreeColumn &SetImageList(Widgets::TImageList *AImageList);
    TImagePosition ImagePosition() const { return FImagePosition; }
    // ipOnly also hides the text.
    TDataListVTreeColumn &SetImagePosition(TImagePosition APosition);
    bool ShowText() const { return FShowText; }
    TDataListVTreeColumn &SetShowText(bool AValue);
    TDataListVTreeColumn &SetHideText() { return SetShowText(false); }
    const QString &TextFieldName() const { return FTextFieldName; }
    // A name also shows the text and turns ipOnly into ipLeft.
    TDataListVTreeColumn &SetTextField(const QString &AFieldName);
    bool IsRowNumber() const { return FIsRowNumber; }
    TDataListVTreeColumn &SetRowNumber(bool AValue);
    bool IsCheckColumn() const { return FIsCheckColumn; }
    // A Boolean field drawn as a check box: no text, centred.
    TDataListVTreeColumn &SetCheckBox();

    // Sort marks: make this column's sort field the adapter's, ascending or descending, and show
    // it on the header; the rows are not sorted.
    TDataListVTreeColumn &SetSortUp();
    TDataListVTreeColumn &SetSortDown();

    // Lookup: the cell shows ADisplayField of the lookup table's record whose AKeyField equals the
    // cell's value. The texts are cached; any change of the lookup table clears the cache and
    // repaints the grid.
    TDataListVTreeColumn &SetLookup(TkvtDataList *ALookupList, const QString &AKeyField, const QString &ADisplayField);
    TDataListVTreeColumn &ClearLookup();
    TkvtDataList *LookupList() const { return FLookupList; }
    const QString &LookupKeyField() const { return FLookupKeyField; }
    const QString &LookupDisplayField() const { return FLookupDisplayField; }
    bool LookupCacheBuilt() const { return FLookupCacheBuilt; }
    bool IsLookup() const;
    // The lookup text of AKey (LookupDefaultValue for a null, empty or unknown key); for a column
    // that is no lookup, the key as text. A cache that fails to build leaves every key at the
    // default; it is tried again once per paint of the grid (at every call without a grid).
    QString GetLookupValue(const TFieldValue &AKey);
    void InvalidateLookupCache();
    // TextFieldName when set, else FieldName.
    const QString &GetEffectiveTextFieldName() const;

    // Every property but the lookup table.
    void Assign(const TDataListVTreeColumn &ASource);
    // The caption, else the field name.
    QString DisplayName() const;

private:
    friend class TDataListVTreeColumns;
    friend class TkvtVTAdapter;
    explicit TDataListVTreeColumn(TDataListVTreeColumns &ACollection);

    // Unsubscribes from the lookup table's observable (unless it is gone) and forgets it.
    void DropLookupSubscription();
    // The lookup table went away: nothing of it is kept.
    void ForgetLookupList();
    void BuildLookupCache();
    void RepaintOwnerTree() const;

    TDataListVTreeColumns &FCollection;
    QString FFieldName;
    QString FCaption;
    int FWidth = 100;
    TkvtTextAlignment FAlignment = TkvtTextAlignment::dtaLeft;
    QString FFormat;
    bool FVisible = true;
    QString FSortField;
    QString FLookupDefaultValue;
    int FHeaderImageIndex = -1;
    THeaderImagePosition FHeaderImagePosition = THeaderImagePosition::hipLeft;
    bool FIsImageColumn = false;
    QString FImageFieldName;
    QPointer<Widgets::TImageList> FImageList;
    TImagePosition FImagePosition = TImagePosition::ipLeft;
    bool FShowText = true;
    QString FTextFieldName;
    bool FIsRowNumber = false;
    bool FIsCheckColumn = false;

    QPointer<TkvtDataList> FLookupList;
    QMetaObject::Connection FLookupListGone;
    QString FLookupKeyField;
    QString FLookupDisplayField;
    qint64 FLookupSubscription = 0;
    // Key text -> display text.
    QHash<QString, QString> FLookupCache;
    bool FLookupCacheBuilt = false;
    bool FLookupBuildFailed = false;
    quint64 FLookupFailedInPaint = 0;
};

class TDataListVTreeColumns {
public:
    explicit TDataListVTreeColumns(TkvtVTAdapter *AOwner = nullptr) : FOwner(AOwner) {}
    ~TDataListVTreeColumns();
    TDataListVTreeColumns(const TDataListVTreeColumns &) = delete;
    TDataListVTreeColumns &operator=(const TDataListVTreeColumns &) = delete;

    TkvtVTAdapter *Owner() const { return FOwner; }
    TDataListVTreeColumn &Add();
    TDataListVTreeColumn &Insert(int AIndex);
    int Count() const { return int(FItems.size()); }
    TDataListVTreeColumn &GetItem(int AIndex) const { return *FItems[size_t(AIndex)]; }
    TDataListVTreeColumn &operator[](int AIndex) const { return GetItem(AIndex); }
    // Assigns AValue into the column at that index.
    void SetItem(int AIndex, const TDataListVTreeColumn &AValue) { GetItem(AIndex).Assign(AValue); }
    // -1 when absent.
    int IndexOf(const TDataListVTreeColumn *AColumn) const;
    void Delete(int AIndex);
    void Clear();
    // A copy of every column of the source (no lookup tables).
    void Assign(const TDataListVTreeColumns &ASource);

private:
    TkvtVTAdapter *FOwner;
    std::vector<std::unique_ptr<TDataListVTreeColumn>> FItems;
};

// The header's look; the adapter applies every change to its grid.
class TkvtHeaderSettings final : public TkvtSettings {
    struct TValues {
        TColor BorderColor = Widgets::clBtnShadow;
        int BorderWidth = 1;
        TColor Color = Widgets::clBtnFace;
        int Height = 20;
        TColor SortGlyphColor = Widgets::RGBColor(0x808080);
    } F;

public:
    TkvtHeaderSettings();
    KVT_SETTING(TColor, BorderColor)
    KVT_SETTING(int, BorderWidth)
    KVT_SETTING(TColor, Color)
    KVT_SETTING(int, Height)
    KVT_SETTING(TColor, SortGlyphColor)
    Widgets::TFont &Font() { return FFont; }
    const Widgets::TFont &Font() const { return FFont; }
    void SetFont(const Widgets::TFont &AValue) { FFont.Assign(AValue); }
    Widgets::TImageList *Images() const { return FImages; }
    void SetImages(Widgets::TImageList *AValue);
    void Assign(const TkvtSettings &ASource) override;
    const char *ClassName() const override { return "TkvtHeaderSettings"; }

private:
    Widgets::TFont FFont;
    QPointer<Widgets::TImageList> FImages;
};

// Rows flagged deleted by a Boolean field.
class TDeletedRecordsSettings final : public TkvtSettings {
    struct TValues {
        bool Enabled = false;
        QString FieldName = QStringLiteral("DELETED");
        TColor BackgroundColor = Widgets::RGBColor(0xFFE0E0);
    } F;

public:
    TDeletedRecordsSettings();
    KVT_SETTING(bool, Enabled)
    KVT_SETTING(QString, FieldName)
    KVT_SETTING(TColor, BackgroundColor)
    Widgets::TFont &Font() { return FFont; }
    const Widgets::TFont &Font() const { return FFont; }
    void SetFont(const Widgets::TFont &AValue) { FFont.Assign(AValue); }
    // Enabled, a record, a field name, and the record's field holds True.
    bool IsDeleted(const TkvtDataRecord *ARec) const;
    void Assign(const TkvtSettings &ASource) override;
    const char *ClassName() const override { return "TDeletedRecordsSettings"; }

private:
    Widgets::TFont FFont;
};

// Rows not saved yet: their key is a negative temporary id.
class TkvtNewRecords final : public TkvtSettings {
    struct TValues {
        bool Enabled = false;
    } F;

public:
    TkvtNewRecords();
    KVT_SETTING(bool, Enabled)
    Widgets::TFont &Font() { return FFont; }
    const Widgets::TFont &Font() const { return FFont; }
    void SetFont(const Widgets::TFont &AValue) { FFont.Assign(AValue); }
    void Assign(const TkvtSettings &ASource) override;
    const char *ClassName() const override { return "TkvtNewRecords"; }

private:
    Widgets::TFont FFont;
};

class TRootNodes;

// A fixed row above the table's rows ("all", "none", a group header). Any change rebuilds the grid.
class TRootNode {
public:
    const QString &Caption() const { return FCaption; }
    void SetCaption(const QString &AValue);
    int ImageIndex() const { return FImageIndex; }
    void SetImageIndex(int AValue);
    qintptr Tag() const { return FTag; }
    void SetTag(qintptr AValue);
    void *Data() const { return FData; }
    void SetData(void *AValue) { FData = AValue; }
    // The grid's node that shows it; nullptr until the grid is rebuilt.
    TreeGrid::TTreeNode *Node() const { return FNode; }
    int Index() const;

private:
    friend class TRootNodes;
    friend class TkvtVTAdapter;
    explicit TRootNode(TRootNodes &ACollection) : FCollection(ACollection) {}
    void Changed();

    TRootNodes &FCollection;
    QString FCaption = QStringLiteral("New Item");
    int FImageIndex = -1;
    qintptr FTag = 0;
    void *FData = nullptr;
    TreeGrid::TTreeNode *FNode = nullptr;
};

class TRootNodes {
public:
    explicit TRootNodes(TkvtVTAdapter *AOwner = nullptr) : FOwner(AOwner) {}
    TRootNodes(const TRootNodes &) = delete;
    TRootNodes &operator=(const TRootNodes &) = delete;

    TkvtVTAdapter *Owner() const { return FOwner; }
    TRootNode &Add();
    TRootNode &Insert(int AIndex);
    int Count() const { return int(FItems.size()); }
    TRootNode &Items(int AIndex) const { return *FItems[size_t(AIndex)]; }
    int IndexOf(const TRootNode *AItem) const;
    void Delete(int AIndex);
    void Clear();
    void Assign(const TRootNodes &ASource);
    // The first whose caption equals ACaption ignoring case, or nullptr.
    TRootNode *FindByCaption(const QString &ACaption) const;
    // The one shown as ANode, or nullptr.
    TRootNode *FindByNode(const TreeGrid::TTreeNode *ANode) const;

private:
    friend class TRootNode;
    void Changed();

    TkvtVTAdapter *FOwner;
    std::vector<std::unique_ptr<TRootNode>> FItems;
};

// Events. Column arguments are indexes into Columns. An event with Handled is called with it false;
// set to true, it makes the adapter skip its own work for that call.
using TDLVTreeFocusChangingEvent =
    std::function<void(TkvtVTAdapter *Sender, TkvtDataRecord *OldRecord, TkvtDataRecord *NewRecord,
                       TreeGrid::TTreeNode *OldNode, TreeGrid::TTreeNode *NewNode, bool &Allowed, bool &Handled)>;
using TDLVTreeNodeEvent = std::function<void(TkvtVTAdapter *Sender, TkvtDataRecord *ARecord,
                                             TreeGrid::TTreeNode *Node, int Column, bool &Handled)>;
using TDLVTreeNodeClickEvent =
    std::function<void(TkvtVTAdapter *Sender, Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y)>;
using TDLVTreeGetCellTextEvent = std::function<void(TkvtVTAdapter *Sender, TkvtDataRecord *ARecord,
                                                    TreeGrid::TTreeNode *Node, int Column, QString &CellText,
                                                    bool &Handled)>;
using TDLVTreeInitNodeEvent =
    std::function<void(TkvtVTAdapter *Sender, TkvtDataRecord *ARecord, TreeGrid::TTreeNode *ParentNode,
                       TreeGrid::TTreeNode *Node, TreeGrid::TInitialStates &InitialStates, bool &Handled)>;
using TDLVTreeInitChildrenEvent = std::function<void(TkvtVTAdapter *Sender, TkvtDataRecord *ARecord,
                                                     TreeGrid::TTreeNode *Node, quint32 &ChildCount, bool &Handled)>;
using TDLVTreeHeaderClickEvent =
    std::function<void(TkvtVTAdapter *Sender, const TreeGrid::THeaderHitInfo &HitInfo, bool &Handled)>;
using TDLVTreeAdapterEvent = std::function<void(TkvtVTAdapter *Sender)>;
using TDLVTreePageEvent = std::function<void(QObject *Sender, int APage)>;
// Drawing. Column is the data column (the tree column for OnGetImageIndex); ARecord is nullptr
// for root and group nodes.
using TDLVTreeDrawTextEvent =
    std::function<void(TkvtVTAdapter *Sender, TkvtDataRecord *ARecord, QPainter &TargetCanvas,
                       TreeGrid::TTreeNode *Node, int Column, const QString &Text, const QRect &CellRect, bool &Handled)>;
using TDLVTreePaintTextEvent = std::function<void(TkvtVTAdapter *Sender, TkvtDataRecord *ARecord, QPainter &TargetCanvas,
                                                  TreeGrid::TTreeNode *Node, int Column, bool &Handled)>;
using TDLVTreeCellPaintEvent =
    std::function<void(TkvtVTAdapter *Sender, TkvtDataRecord *ARecord, QPainter &TargetCanvas,
                       TreeGrid::TTreeNode *Node, int Column, const QRect &CellRect, QRect &ContentRect, bool &Handled)>;
using TDLVTreeGetImageIndexEvent =
    std::function<void(TkvtVTAdapter *Sender, TkvtDataRecord *ARecord, TreeGrid::TTreeNode *Node,
                       TreeGrid::TImageKind Kind, int Column, bool &Ghosted, int &ImageIndex, bool &Handled)>;
// Tree mode: whether a group of the parent list passes BaseParentFilter / matches the search text.
using TDLVTreeParentPassesBaseFilterEvent =
    std::function<void(TkvtVTAdapter *Sender, TkvtDataRecord *ParentRecord, const QString &BaseParentFilter,
                       bool &Passes, bool &Handled)>;
using TDLVTreeParentMatchesFilterEvent =
    std::function<void(TkvtVTAdapter *Sender, TkvtDataRecord *ParentRecord, const QString &FilterText,
                       bool &Matches, bool &Handled)>;

// Editing in a cell: Column is the data column. A handled OnSetCellText stores nothing itself;
// OnNeedsFullRefresh asks whether the new text moves rows (filter, sort, tree).
using TDLVTreeSetCellTextEvent =
    std::function<void(TkvtVTAdapter *Sender, TkvtDataRecord *ARecord, TreeGrid::TTreeNode *Node, int Column,
                       const QString &NewText, bool &Handled)>;
using TDLVTreeNeedsFullRefreshEvent =
    std::function<void(TkvtVTAdapter *Sender, TkvtDataRecord *ARecord, int Column, const QString &FieldName,
                       const QString &NewText, bool &NeedsFullRefresh)>;

enum class TkvtDragDropMode { ddmMove, ddmCopy };

// Rows dragged from one grid adapter onto another.
struct TkvtDragInfo {
    TkvtVTAdapter *SourceAdapter = nullptr;
    std::vector<TkvtDataRecord *> SourceRecords;
    TkvtVTAdapter *TargetAdapter = nullptr;
    // The row under the drop point; nullptr for none or a root node.
    TkvtDataRecord *TargetRecord = nullptr;
    TreeGrid::TDropMode DropMode = TreeGrid::TDropMode::Nowhere;
    TkvtDragDropMode DragMode = TkvtDragDropMode::ddmMove;
};

using TkvtDragAllowedEvent = std::function<void(TkvtVTAdapter *Sender, TkvtDataRecord *ARecord,
                                                TreeGrid::TTreeNode *Node, int Column, bool &Allowed, bool &Handled)>;
using TkvtDragOverEvent =
    std::function<void(TkvtVTAdapter *Sender, TkvtVTAdapter *SourceAdapter, TkvtDataRecord *ATargetRecord,
                       Qt::KeyboardModifiers Shift, const QPoint &Pt, TreeGrid::TDropMode Mode, bool &Accept,
                       bool &Handled)>;
using TkvtDragDropEvent = std::function<void(TkvtVTAdapter *Sender, const TkvtDragInfo &DragInfo, bool &Handled)>;

// The server row of an id, for deltas (nullptr: gone).
using TkvtVTRecordProvider = std::function<const TkvtDataRecord *(qint64 AID)>;

class TkvtVTAdapter : public QObject,
                      public Widgets::TComponent,
                      public IkvtFooterDataProvider,
                      public IkvtBindingOwner {
    Q_OBJECT

public:
    // The node data area: the RecNo (0 = none) and a flag of rows of a parent table.
    static constexpr int kNodeDataSize = 8;
    static constexpr int kMinRowHeight = 10;
    static constexpr int kDefaultServerPageSize = 50;
    // What a server page size of 0 or less stands for in record-to-page arithmetic.
    static constexpr int kFallbackServerPageSize = 150;

    explicit TkvtVTAdapter(QObject *AParent = nullptr, Widgets::TComponent *AOwner = nullptr);
    ~TkvtVTAdapter() override;

    // The adapter that has hooked ATree, or nullptr (one process-wide map under one lock).
    static TkvtVTAdapter *GetAdapterForTree(const TreeGrid::TVirtualTreeGrid *ATree);

    // ---- Binding ----
    TkvtDataList *DataList() const { return FDataList; }
    // A new list gets a new view (filter applied again, page 1) and, with a grid, new nodes.
    void SetDataList(TkvtDataList *AValue);
    TreeGrid::TVirtualTreeGrid *Tree() const { return FTree; }
    // Hooks the grid's events, appearance, footers and flexible columns; the nodes follow at the
    // next rebuild.
    void SetTree(TreeGrid::TVirtualTreeGrid *AValue);
    TkvtPaginator *Paginator() const { return FPaginator; }
    void SetPaginator(TkvtPaginator *AValue);
    TDataListVTreeColumns &Columns() { return FColumns; }
    const TDataListVTreeColumns &Columns() const { return FColumns; }
    void SetColumns(const TDataListVTreeColumns &AValue) { FColumns.Assign(AValue); }
    // ANDed to every filter, e.g. "DELETED = False".
    const QString &BaseFilter() const { return FBaseFilter; }
    void SetBaseFilter(const QString &AValue);
    // The Int64 key field.
    const QString &KeyFieldName() const { return FKeyFieldName; }
    void SetKeyFieldName(const QString &AValue) { FKeyFieldName = AValue; }

    // ---- Tree mode ----
    // A header-less hierarchy: rows under their parent row (ParentIDFieldName holds the parent's
    // key), or, with a parent list, rows under the group whose ParentKeyFieldName equals their
    // parent id. The hierarchy is built at the next RefreshTree.
    bool UseTreeMode() const { return FUseTreeMode; }
    void SetUseTreeMode(bool AValue);
    const QString &ParentIDFieldName() const { return FParentIDFieldName; }
    void SetParentIDFieldName(const QString &AValue);
    TkvtDataList *ParentDataList() const { return FParentDataList; }
    void SetParentDataList(TkvtDataList *AValue);
    const QString &ParentKeyFieldName() const { return FParentKeyFieldName; }
    void SetParentKeyFieldName(const QString &AValue);
    const QString &ParentDisplayFieldName() const { return FParentDisplayFieldName; }
    void SetParentDisplayFieldName(const QString &AValue);
    // A filter on the groups, e.g. "DELETED = False"; one that does not compile lets every group pass.
    const QString &BaseParentFilter() const { return FBaseParentFilter; }
    void SetBaseParentFilter(const QString &AValue);
    // Groups without shown rows are shown too.
    bool ShowEmptyParents() const { return FShowEmptyParents; }
    void SetShowEmptyParents(bool AValue) { FShowEmptyParents = AValue; }
    int NodeFolderImageIndex() const { return FNodeFolderImageIndex; }
    void SetNodeFolderImageIndex(int AValue) { FNodeFolderImageIndex = AValue; }
    int NodeFolderOpenImageIndex() const { return FNodeFolderOpenImageIndex; }
    void SetNodeFolderOpenImageIndex(int AValue) { FNodeFolderOpenImageIndex = AValue; }
    int NodeItemImageIndex() const { return FNodeItemImageIndex; }
    void SetNodeItemImageIndex(int AValue) { FNodeItemImageIndex = AValue; }
    // Tree mode with a parent list and all three parent field names.
    bool IsParentListMode() const;
    // The search text of a single-field filter expression, shown as groups of matching names.
    const QString &ParentSearchText() const { return FParentSearchText; }

    // The parent list's record of a group node; nullptr for any other node.
    TkvtDataRecord *GetParentRecordFromNode(TreeGrid::TTreeNode *Node) const;
    // The first selected node's group record or data record.
    TkvtDataRecord *CurrentNodeRecord() const;
    // The first group whose key is AID becomes the only selected node; 0 does nothing.
    void SelectParentByID(qint64 AID);
    // Appends a record; a parent id it already holds becomes 0. The grid follows the list's change.
    TkvtDataRecord *AddRecord();
    // Appends a child of AParentNode's record (the root AddRecord for none), expands the parent
    // and selects the new row.
    TkvtDataRecord *AddRecord(TreeGrid::TTreeNode *AParentNode);
    TkvtDataRecord *AddChildToSelected();
    // Appends a group to the parent list; nullptr without one.
    TkvtDataRecord *AddParentRecord();
    // Expanded rows remembered and expanded again by key, nested ones included.
    void SaveExpandedState();
    void RestoreExpandedState();
    // Hides the rows that do not match the search text, expanding the parents of matches.
    void ApplySearch();
    // Whether any child of AParentNode (nullptr: the root) stays visible.
    bool ApplySearchRecursive(TreeGrid::TTreeNode *AParentNode, const QString &ASearchLower);
    bool MatchesSearch(const TkvtDataRecord *ARec, const QString &ASearchLower) const;
    // The first data row (in parent-list mode the first child of the first group that has one).
    bool SelectFirstDataRecord();

    // ---- Refresh ----
    // After the application changed the list itself: filter, sort and nodes again, keeping the
    // page and the current row.
    void RefreshAfterExternalChange();
    // A polled delta merged into the list; the list's change then refreshes the grid.
    void ApplyDelta(const TkvtChangeDelta &ADelta, const TkvtVTRecordProvider &ARecordDataProvider);
    void RefreshFromList();
    void ReloadFromList();
    // OnReloadData, then ReloadFromList.
    void ReloadData();
    void RefreshAndSelect(qint32 ARecNo);
    // The refresh held back while a bound control had the focus.
    void FinishEditSort();
    bool SortPendingAfterEdit() const { return FSortPendingAfterEdit; }
    // Bound controls that have the focus; while any has, changes of the list do not move rows.
    int FocusedBoundControls() const { return FFocusedBoundControls; }
    void SetFocusedBoundControls(int AValue) { FFocusedBoundControls = std::max(AValue, 0); }
    void SaveFocusAndScroll();
    void RestoreFocusAndScroll();
    void InvalidateRecord(const TkvtDataRecord *ARecord);
    void InvalidateRecordByID(qint64 AID);

    // ---- Rows ----
    // The selected rows (in tree mode with everything below them) leave the list.
    void DeleteSelected();
    // A saved row loses its tracked changes; a new one (key 0 or below) is deleted once the event
    // loop turns, so a focus handler may revert the row it is leaving.
    void RevertRecord(qint32 ARecNo);
    void RevertCurrentRecord();
    qint32 PendingDeleteRecNo() const { return FPendingDeleteRecNo; }
    void UndoLastChange();
    void UndoSelectedRecordChanges();
    void AcceptSelectedRecordChanges();
    void AcceptAllChanges();

    // ---- Selection and locate ----
    void SelectNodeByRecNo(qint32 ARecNo);
    void SelectRecord(const TkvtDataRecord *ARecord);
    bool Locate(qint64 AID);
    // The first row whose field is not null and equals AValue.
    bool Locate(const QString &AFieldName, const TFieldValue &AValue);
    bool Locate(const QStringList &AFieldNames, const QList<TFieldValue> &AValues);
    bool SelectFirstRootNode();
    void SelectAll();
    void ClearSelection();
    void InvertSelection();

    // ---- Editing in a cell (F2 on the focused cell) ----
    bool Editable() const { return FEditable; }
    void SetEditable(bool AValue);

    // ---- Dragging rows between adapters ----
    bool DragEnabled() const { return FDragEnabled; }
    void SetDragEnabled(bool AValue);
    bool DropEnabled() const { return FDropEnabled; }
    void SetDropEnabled(bool AValue);
    TkvtDragDropMode DragDropMode() const { return FDragDropMode; }
    void SetDragDropMode(TkvtDragDropMode AValue) { FDragDropMode = AValue; }

    // ---- Look ----
    // Values below kMinRowHeight are ignored.
    int RowHeight() const { return FRowHeight; }
    void SetRowHeight(int AValue);
    TColor HotTrackColor() const { return FHotTrackColor; }
    void SetHotTrackColor(TColor AValue);
    // clNone keeps the text colour.
    TColor HotTrackTextColor() const { return FHotTrackTextColor; }
    void SetHotTrackTextColor(TColor AValue);
    TColor SelectionColor() const { return FSelectionColor; }
    void SetSelectionColor(TColor AValue);
    TColor SelectionTextColor() const { return FSelectionTextColor; }
    void SetSelectionTextColor(TColor AValue);
    TColor UnfocusedSelectionColor() const { return FUnfocusedSelectionColor; }
    void SetUnfocusedSelectionColor(TColor AValue);
    TColor UnfocusedSelectionTextColor() const { return FUnfocusedSelectionTextColor; }
    void SetUnfocusedSelectionTextColor(TColor AValue);
    // Every node expanded after each rebuild.
    bool AutoExpandAll() const { return FAutoExpandAll; }
    void SetAutoExpandAll(bool AValue) { FAutoExpandAll = AValue; }
    bool MultiSelect() const { return FMultiSelect; }
    void SetMultiSelect(bool AValue);
    Widgets::TFont &Font() { return FFont; }
    void SetFont(const Widgets::TFont &AValue) { FFont.Assign(AValue); }
    TkvtHeaderSettings &Header() { return FHeader; }
    void SetHeader(const TkvtHeaderSettings &AValue) { FHeader.Assign(AValue); }
    Widgets::TImageList *Images() const { return FImages; }
    void SetImages(Widgets::TImageList *AValue);
    TRootNodes &RootNodes() { return FRootNodes; }
    void SetRootNodes(const TRootNodes &AValue) { FRootNodes.Assign(AValue); }
    TDeletedRecordsSettings &DeletedRecords() { return FDeletedRecords; }
    TkvtNewRecords &NewRecords() { return FNewRecords; }
    void SetNewRecords(const TkvtNewRecords &AValue) { FNewRecords.Assign(AValue); }
    bool SearchHighlight() const { return FSearchHighlight; }
    void SetSearchHighlight(bool AValue);
    TColor SearchHighlightColor() const { return FSearchHighlightColor; }
    void SetSearchHighlightColor(TColor AValue);
    TkvtFooterSettings &Footer() { return FFooter; }
    void SetFooter(const TkvtFooterSettings &AValue) { FFooter.Assign(AValue); }
    TkvtFlexColumnsSettings &FlexColumns() { return FFlexColumns; }
    void SetFlexColumns(const TkvtFlexColumnsSettings &AValue) { FFlexColumns.Assign(AValue); }

    // Forwarders to Header.
    TColor HeaderColor() const { return FHeader.Color(); }
    void SetHeaderColor(TColor AValue) { FHeader.SetColor(AValue); }
    int HeaderHeight() const { return FHeader.Height(); }
    void SetHeaderHeight(int AValue) { FHeader.SetHeight(AValue); }
    TColor HeaderBorderColor() const { return FHeader.BorderColor(); }
    void SetHeaderBorderColor(TColor AValue) { FHeader.SetBorderColor(AValue); }
    int HeaderBorderWidth() const { return FHeader.BorderWidth(); }
    void SetHeaderBorderWidth(int AValue) { FHeader.SetBorderWidth(AValue); }
    Widgets::TImageList *HeaderImages() const { return FHeader.Images(); }
    void SetHeaderImages(Widgets::TImageList *AValue) { FHeader.SetImages(AValue); }
    TColor SortGlyphColor() const { return FHeader.SortGlyphColor(); }
    void SetSortGlyphColor(TColor AValue) { FHeader.SetSortGlyphColor(AValue); }
    Widgets::TFont &HeaderFont() { return FHeader.Font(); }

    // ---- State ----
    // nullptr while no list is bound.
    TkvtDataListView *View() const { return FView.get(); }
    int ColumnCount() const { return FColumns.Count(); }
    const QString &SortFieldName() const { return FSortFieldName; }
    TSortDirection SortDirection() const { return FSortDirection; }
    int CurrentPage() const { return FCurrentPage; }
    int TotalRecords() const { return FTotalRecords; }
    int TotalPages() const { return FTotalPages; }
    int ServerCurrentPage() const { return FServerCurrentPage; }
    int ServerTotalRecords() const { return FServerTotalRecords; }
    int ServerTotalPages() const { return FServerTotalPages; }
    // The last expression given by ApplyFilter, a search or ApplyFilterAndSort.
    const QString &FilterExpression() const { return FFilterExpression; }
    // The trimmed text last searched (what the cells highlight).
    const QString &SearchText() const { return FSearchText; }
    // The selection is being restored; focus changes are not passed on meanwhile.
    bool IsRestoring() const { return FRestoring; }

    // Change notifications of the list are dropped from BeginUpdate to EndUpdate (one flag).
    void BeginUpdate() { FIgnoreDataChanges = true; }
    void EndUpdate() { FIgnoreDataChanges = false; }

    // ---- Columns ----
    TDataListVTreeColumn &AddColumn(const QString &ACaption, const QString &AFieldName,
                                    const QString &ASortField = QString(), int AWidth = 100,
                                    TkvtTextAlignment AAlignment = TkvtTextAlignment::dtaLeft);
    // Right-aligned row numbers; the header is rebuilt by the next AddColumn or RebuildTreeColumns.
    TDataListVTreeColumn &AddRowNumberColumn(const QString &ACaption, int AWidth = 50);
    TDataListVTreeColumn &AddImageColumn(const QString &ACaption, const QString &AImageFieldName, int AWidth = 24);
    void ClearColumns();
    // One column per field definition of the list, sized, aligned and formatted by its type.
    void CreateColumnsFromFieldDefs();
    TDataListVTreeColumn *GetColumnByFieldName(const QString &AFieldName) const;
    std::vector<TDataListVTreeColumn *> GetColumnsArray() const;
    // The grid's header columns made anew from Columns.
    void RebuildTreeColumns();
    // The header columns brought to the number of Columns and updated in place.
    void SyncTreeColumns();
    void InvalidateAllLookupCaches();
    void RefreshLookupCache(const QString &AFieldName);

    // ---- Nodes and records ----
    // nullptr for a root node, a node of no record, a record gone, or without a list.
    TkvtDataRecord *GetRecordFromNode(TreeGrid::TTreeNode *Node) const;
    TkvtDataRecord *GetRecordFromNodeFast(TreeGrid::TTreeNode *Node) const;
    bool IsRootNodeNode(const TreeGrid::TTreeNode *Node) const { return FRootNodes.FindByNode(Node) != nullptr; }
    TRootNode *GetRootNode(const TreeGrid::TTreeNode *Node) const { return FRootNodes.FindByNode(Node); }
    // The record of the first selected node: what footers and frames treat as current.
    TkvtDataRecord *CurrentRecord() const;
    std::vector<TkvtDataRecord *> CurrentRecords() const;
    // Keys of the selected rows; 0 keys are skipped.
    QList<qint64> GetSelectedIDs() const;
    int GetSelectedCount() const;
    // The first node (in tree order) that shows ARecord.
    TreeGrid::TTreeNode *GetNodeFromRecord(const TkvtDataRecord *ARecord) const;
    // The key of a record (0 for none or a null key); raises when KeyFieldName is empty.
    qint64 GetRecordKey(const TkvtDataRecord *ARecord) const;
    // Rebuilds every node from the view; the current row stays current (by key).
    void RefreshTree();
    // The first row whose key is AID becomes the only selected one, focused and centred; 0 does nothing.
    void SelectByID(qint64 AID);

    // ---- Filter ----
    void ApplyFilter(const QString &AFilterExpression);
    // Filters the view again with the current expression (and sorts again); the nodes stay.
    void ReapplyCurrentFilter();
    // Hides the rows the filter lets through now but ARecNos does not name (the matches of a
    // search, say). Refreshes of the list keep it, and rows added later show; ApplyFilter (and so
    // ClearSearch) ends it.
    void NarrowTo(const std::vector<qint32> &ARecNos);
    // NarrowTo over the rows the view holds now, without filtering again: for a view just
    // filtered (a narrowed one is filtered again).
    void NarrowShownTo(const std::vector<qint32> &ARecNos);
    bool Narrowed() const { return FNarrowed; }
    void ApplyFilterAndSort(const QString &AFilterExpression, const QString &ASortExpression);
    // Empties the view; filter expression and base filter stay.
    void ClearFilterAndSort();

    // ---- Search ----
    TkvtEdit *SearchEdit() const { return FSearchEdit; }
    // The edit's OnChange becomes the adapter's search; the previous edit lets go of it.
    void SetSearchEdit(TkvtEdit *AValue);
    // ";"-separated; none: the first column's field.
    const QString &SearchFields() const { return FSearchFields; }
    void SetSearchFields(const QString &AValue);
    const QStringList &SearchFieldList() const { return FSearchFieldList; }
    int SearchDelay() const { return FSearchDelay; }
    void SetSearchDelay(int AValue);
    int MinSearchLength() const { return FMinSearchLength; }
    void SetMinSearchLength(int AValue) { FMinSearchLength = AValue; }
    // The search edit only repaints; the application filters.
    bool UseServerSearch() const { return FUseServerSearch; }
    void SetUseServerSearch(bool AValue) { FUseServerSearch = AValue; }
    // Search one field / several fields SearchDelay ms after the last call.
    void QuickSearch(const QString &AFieldName, const QString &ASearchValue);
    void QuickSearchMulti(const QStringList &AFieldNames, const QString &ASearchValue);
    // Several fields at once, through their full-text indexes, narrowed by the base filter.
    void ApplyFilterMultiFTS(const QStringList &AFieldNames, const QString &ASearchValue);
    void ClearSearch();
    Threading::ITimer *GetSearchTimer();

    // ---- Sort ----
    void SetSort(const QString &AFieldName, TSortDirection ADirection);
    void ClearSort() { SetSort(QString(), TSortDirection::asdNone); }
    TServerSortRequest GetCurrentSort() const;
    void UpdateHeaderSortGlyph();

    // ---- Paging ----
    int PageSize() const { return FPageSize; }
    void SetPageSize(int AValue);
    bool PaginationEnabled() const { return FPaginationEnabled; }
    void SetPaginationEnabled(bool AValue) { FPaginationEnabled = AValue; }
    // The list holds one page; other pages and orders are asked of the application. Keep
    // PageSize and ServerPageSize equal.
    bool UseServerPagination() const { return FUseServerPagination; }
    void SetUseServerPagination(bool AValue) { FUseServerPagination = AValue; }
    int ServerPageSize() const { return FServerPageSize; }
    void SetServerPageSize(int AValue) { FServerPageSize = AValue; }
    void EnablePagination(int APageSize);
    void DisablePagination();
    void SetPage(int APageNumber);
    void FirstPage() { SetPage(1); }
    void LastPage();
    void NextPage();
    void PriorPage();
    void RefreshPage();
    TVTPageInfo GetPageInfo() const;
    // After a server page was loaded (page 1, the page size and zero totals after a failed load).
    // Until the next page comes, the total follows the rows added to or removed from the loaded
    // page meanwhile (new rows, deletes, other users' rows brought by polling).
    void SetServerPagination(int AServerPage, int AServerPageSize, int ATotalRecords, int ATotalPages);
    int GetServerPageForRecord(int ARecordIndex);
    bool IsRecordInLoadedRange(int ARecordIndex);

    // ---- Settings on the server ----
    // The layout of the grid now (without a grid: of Columns) and the sort.
    TTreeSettings CollectTreeSettings() const;
    // Widths, positions, visibility and the sort, with a grid and non-empty settings only; fields
    // without a column are skipped, and a sort field that no column sorts by is ignored.
    // OnUserSettingsChanged is not raised meanwhile.
    void ApplyTreeSettings(const TTreeSettings &ASettings);
    bool ApplyingSettings() const { return FApplyingSettings; }
    // The statements for the procedures, with the key (the component name) and the user id
    // (null or empty: the settings shared by all users) written into the text. A user id must be
    // an integer: anything else raises Rtl::EVariantTypeCastError.
    QStringList GenerateSaveSettingsSQL(const Rtl::TVariant &AUserID) const;
    QString GenerateLoadSettingsSQL(const Rtl::TVariant &AUserID) const;
    QString GenerateDeleteSettingsSQL(const Rtl::TVariant &AUserID) const;
    // The save with every value as a parameter.
    TTreeSettingsStatement GenerateSaveSettingsStatement(const Rtl::TVariant &AUserID) const;
    // The rows of a US_TREE_LOAD result; no rows give empty settings.
    TTreeSettings ParseSettingsFromData(const TkvtDataList *AData) const;

    // ---- Bound controls ----
    // Controls that show and edit fields of the current row; they follow every move of it.
    TkvtControlBindings &Bindings() { return FBindings; }
    void SetBindings(const TkvtControlBindings &AValue) { FBindings.Assign(AValue); }
    bool AutoPostChanges() const { return FAutoPostChanges; }
    void SetAutoPostChanges(bool AValue) { FAutoPostChanges = AValue; }
    // The panel whose controls are bound by their field names (nested panels too); further
    // panels add theirs. Setting it rebuilds the bindings unless loading.
    TkvtSmartPanel *SmartPanel() const;
    void SetSmartPanel(TkvtSmartPanel *AValue);
    void AddSmartPanel(TkvtSmartPanel *APanel);
    void RemoveSmartPanel(TkvtSmartPanel *APanel);
    void ClearSmartPanels();
    int SmartPanelCount() const;
    // Bindings made anew from the panels; nothing without a panel or a list.
    void SyncBindingsFromSmartPanel();
    TkvtControlBinding *AddBinding(QWidget *AControl, const QString &AFieldName);
    // Every bound control shows ARec (nullptr: CurrentRecord).
    void UpdateAllBindings(TkvtDataRecord *ARec = nullptr);
    void RefreshBindings() { UpdateAllBindings(nullptr); }
    void PostBindings();
    void ApplyFieldDefsToBindings();
    // Writes the field, shows it in its bound control and raises OnFieldPost when it changed.
    void FieldPostValue(TkvtDataRecord *ARec, const QString &AFieldName, const TFieldValue &ANewValue);
    // The current record by the list's field definitions; valid without a list or a current row.
    TValidationResult ValidateBindings() const;
    // False with "FIELD: message" lines in AErrors: each erring bound edit is marked invalid and
    // the first one takes the focus.
    bool ValidateAndHighlight(QString &AErrors);
    bool ValidateRecordAndHighlight(TkvtDataRecord *ARecord, QString &AErrors);
    void ResetAllValidation();
    void ClearBindingsUndoHistory();
    // Every bound edit undoes its edits, at most kMaxRevertSteps each.
    void RevertBindings();
    static constexpr int kMaxRevertSteps = 1000;
    // Password edits with UseEncryption store through OnEncryptField and show through
    // OnDecryptField; other controls get no transforms.
    void ApplyCryptoToBinding(TkvtControlBinding *ABinding) override;
    void ApplyCryptoToAllBindings();
    QString DoEncryptField(const QString &AFieldName, const QString &APlain);
    QString DoDecryptField(const QString &AFieldName, const QString &ACipher);

    // ---- IkvtBindingOwner ----
    TkvtDataRecord *GetCurrentRecord() const override { return CurrentRecord(); }
    bool IsUpdatingBindings() const override { return FUpdatingBindings; }
    bool IsRefreshing() const override { return FRefreshing; }
    bool IsIgnoringDataChanged() const override { return FIgnoreDataChanges; }
    // The adapter never navigates; a data navigator does.
    bool IsNavigating() const override { return false; }
    bool IsHandlingDataChanged() const override { return FHandlingDataChange; }
    bool GetAutoPostChanges() const override { return FAutoPostChanges; }
    void DoFieldPost(TkvtDataRecord *ARec, const QString &AFieldName, const TFieldValue &AOldValue,
                     const TFieldValue &ANewValue) override;
    Widgets::TNotifyEvent GetControlChangeHandler() override;
    Widgets::TNotifyEvent GetControlEnterHandler() override;
    Widgets::TNotifyEvent GetControlExitHandler() override;
    TkvtCalendarDateEvent GetDateChangeHandler() override;

    // ---- IkvtFooterDataProvider ----
    TkvtDataList *GetDataList() const override { return FDataList; }
    TreeGrid::TVirtualTreeGrid *GetTree() const override { return FTree; }
    Widgets::TComponent *GetOwnerComponent() const override;
    TkvtFooterRecords GetRecordsForScope(TkvtFooterScope AScope) override;

    // ---- Events ----
    TDLVTreeFocusChangingEvent OnFocusChanging;
    TDLVTreeNodeEvent OnFocusChanged;
    TDLVTreeNodeEvent OnClick;
    TDLVTreeNodeEvent OnDblClick;
    TDLVTreeNodeClickEvent OnNodeClick;
    TDLVTreeGetCellTextEvent OnGetCellText;
    TDLVTreeInitNodeEvent OnInitNode;
    TDLVTreeInitChildrenEvent OnInitChildren;
    TDLVTreeHeaderClickEvent OnHeaderClick;
    // The user changed the layout or the sort.
    TDLVTreeAdapterEvent OnUserSettingsChanged;
    Widgets::TNotifyEvent OnSearchComplete;
    // After a page chosen on the paginator; Sender is the paginator.
    TDLVTreePageEvent OnPageChanged;
    // With server paging, instead of changing the page or the sort locally.
    TDLVTreePageEvent OnRequestServerPage;
    TOnRequestServerSortEvent OnRequestServerSort;
    TDLVTreeParentPassesBaseFilterEvent OnParentPassesBaseFilter;
    TDLVTreeDrawTextEvent OnDrawText;
    Widgets::TNotifyEvent OnReloadData;
    TDLVTreeSetCellTextEvent OnSetCellText;
    TDLVTreeNeedsFullRefreshEvent OnNeedsFullRefresh;
    TkvtDragAllowedEvent OnDragAllowed;
    TkvtDragOverEvent OnDragOver;
    TkvtDragDropEvent OnDragDrop;
    TDLVTreePaintTextEvent OnPaintText;
    TDLVTreeCellPaintEvent OnBeforeCellPaint;
    TDLVTreeCellPaintEvent OnAfterCellPaint;
    TDLVTreeGetImageIndexEvent OnGetImageIndex;
    TDLVTreeParentMatchesFilterEvent OnParentMatchesFilter;
    TkvtBindingFieldPostEvent OnFieldPost;
    TkvtFieldCryptEvent OnEncryptField;
    TkvtFieldCryptEvent OnDecryptField;

protected:
    void DoLoaded() override;
    bool eventFilter(QObject *AWatched, QEvent *AEvent) override;

private:
    friend class TDataListVTreeColumn;
    friend class TRootNodes;

    // kvtVTAdapter.cpp: binding and hooking
    void ListGone();
    void TreeGone(QObject *ATree);
    void UnhookTree(bool ATreeAlive);
    void InstallTreeEvents();
    // kvtVTAdapter.Bindings.cpp: the bound controls show ARec (nullptr: CurrentRecord); with
    // AUnfocusedOnly the focused one keeps what is typed in it.
    void UpdateBindings(TkvtDataRecord *ARec, bool AUnfocusedOnly);
    void UninstallTreeEvents();
    void ApplyAppearance();
    void ApplyColors();
    void HeaderChanged();
    void RootNodesChanged();
    void ColumnVisibilityChanged(const TDataListVTreeColumn &AColumn);
    void SetSortMark(const QString &AFieldName, TSortDirection ADirection);
    void SearchEditChanged(QObject *Sender);
    void PaginatorPageChanged(QObject *Sender, int APage);
    void DataChanged(QObject *Sender);
    void RepaintTree() const;
    void InvalidateFooters();
    // After a change the user made to the layout or the sort; not while settings are applied,
    // while loading or being destroyed.
    void UserSettingsChanged();
    quint64 PaintCycle() const { return FPaintCycle; }

    // kvtVTAdapter.Nodes.cpp: the node model and the grid's questions
    struct TNodeData;
    TNodeData *NodeData(TreeGrid::TTreeNode *Node) const;
    void FillRootRecNos();
    // RefreshTree, on the nodes there are when AKeepNodes (ResetBuiltNodes) or on new ones.
    void RefreshNodes(bool AKeepNodes);
    void BuildNodes();
    // The rows the view shows in its order, or every row when it decides nothing.
    std::vector<qint32> ShownRecNos() const;
    // Every data node in tree order: all rows of a flat grid (created on the way), the existing
    // nodes of a tree.
    void ForEachDataNode(const std::function<void(TreeGrid::TTreeNode *, qint32 ARecNo)> &AVisit) const;
    // The data nodes whose RecNo AMatches, in tree order; a flat grid makes only those.
    void ForEachDataNodeWhere(const std::function<bool(qint32 ARecNo)> &AMatches,
                              const std::function<void(TreeGrid::TTreeNode *)> &AVisit) const;
    // Whether the view decides what is shown: it shows a record or a filter is set.
    bool ViewHasContent() const;
    // Visits the data rows in tree order (their place after the root nodes, their RecNo) without
    // creating nodes; returns the row at which AVisit returned true, or -1.
    int ForEachDataRow(const std::function<bool(int ARow, qint32 ARecNo)> &AVisit) const;
    // The node of a data row, created when needed; nullptr for -1.
    TreeGrid::TTreeNode *DataRowNode(int ARow) const;
    TreeGrid::TTreeNode *FindDataNode(const std::function<bool(qint32 ARecNo)> &AMatches) const;
    void TreeInitNode(TreeGrid::TTreeNode *AParent, TreeGrid::TTreeNode *ANode, TreeGrid::TInitialStates &AStates);
    void TreeInitChildren(TreeGrid::TTreeNode *ANode, quint32 &AChildCount);
    void TreeGetText(TreeGrid::TTreeNode *ANode, int ATreeColumn, QString &AText);
    QString FormatCell(const TDataListVTreeColumn &AColumn, const TFieldValue &AValue) const;
    void TreeFocusChanging(TreeGrid::TTreeNode *AOldNode, TreeGrid::TTreeNode *ANewNode, bool &AAllowed);
    void TreeFocusChanged(TreeGrid::TTreeNode *ANode, int ATreeColumn);
    void TreeClick(const TreeGrid::THitInfo &AHit, bool ADouble);
    void TreeMouseUp(Qt::MouseButton AButton, Qt::KeyboardModifiers AShift, const QPoint &APos);
    bool ShowCellToolTip(const QPoint &APos, const QPoint &AGlobalPos);
    int DataColumnOf(int ATreeColumn) const;
    void SelectNode(TreeGrid::TTreeNode *ANode);

    // kvtVTAdapter.Tree.cpp: tree mode
    void ApplyTreeModeLook();
    void ApplyTreeModeColumns();
    void FillChildrenCache(const std::vector<qint32> &ARecNos);
    const std::vector<qint32> *CachedChildren(qint64 AParentID) const;
    qint64 ParentIDOf(const TkvtDataRecord *ARecord) const;
    void BuildParentListNodes(const std::vector<qint32> &AShownRecNos);
    bool ParentPassesBaseFilter(TkvtDataRecord *AParentRecord);
    bool ParentMatchesSearch(TkvtDataRecord *AParentRecord);
    void ParentListGone();
    // The view's last filter and sort again, the page, the nodes and the paginator.
    void RebuildViewAndTree();
    // Every node whose parent's children exist, in tree order; initialises them.
    void ForEachExistingNode(TreeGrid::TTreeNode *AParent, const std::function<void(TreeGrid::TTreeNode *)> &AVisit) const;
    // The search timer in tree mode: the base filter alone, then the rows hidden by the search.
    void ApplyTreeSearchFilter();
    // Whether the nodes were built from what the view shows now, with nothing changed since.
    bool NodesBuiltFromShownRows() const;
    // The built nodes put back as a rebuild leaves them: shown, unchecked, collapsed (or all
    // expanded), nothing selected, at the top.
    void ResetBuiltNodes();
    bool SubtreeMatches(qint64 AKey, const QString &ASearchLower);
    bool RecordMatchesOnce(const TkvtDataRecord *ARecord, const QString &ASearchLower);
    QString SearchDisplayText(const TkvtDataRecord *ARecord, const QString &AFieldName) const;

    // kvtVTAdapter.Paint.cpp: header, cells, images and check boxes
    void TreeHeaderDraw(const TreeGrid::THeaderPaintInfo &AInfo, TreeGrid::THeaderPaintElements AElements);
    void TreeBeforeCellPaint(QPainter &APainter, TreeGrid::TTreeNode *ANode, int ATreeColumn, const QRect &ACell,
                             QRect &AContent);
    void TreePaintText(QPainter &APainter, TreeGrid::TTreeNode *ANode, int ATreeColumn);
    void TreeDrawText(QPainter &APainter, TreeGrid::TTreeNode *ANode, int ATreeColumn, const QString &AText,
                      const QRect &ATextRect, bool &ADefaultDraw);
    void TreeGetImageIndex(TreeGrid::TTreeNode *ANode, TreeGrid::TImageKind AKind, int ATreeColumn, bool &AGhosted,
                           int &AImageIndex);
    void TreeAfterCellPaint(QPainter &APainter, TreeGrid::TTreeNode *ANode, int ATreeColumn, const QRect &ACell);
    // The column's own image list, else Images; nullptr for none.
    Widgets::TImageList *ImagesOf(const TDataListVTreeColumn &AColumn) const;
    // Whether a column's field image is painted after the cell (not given to the grid as its image).
    bool PaintsFieldImage(const TDataListVTreeColumn &AColumn) const;
    // The group part of the data column behind a tree column ("" for none).
    QString GroupPartOfTreeColumn(int ATreeColumn) const;
    bool IsDeletedNode(TreeGrid::TTreeNode *ANode, const TkvtDataRecord *ARecord) const;

    // kvtVTAdapter.Editing.cpp: refresh, rows and dragging
    void DeletePendingRecord();
    // Runs AChange on the list with its change notifications dropped; the caller refreshes once.
    void ChangeListQuietly(const std::function<void()> &AChange);
    // The data column a cell edit may change, or -1 (row numbers, check boxes, lookups).
    int EditableDataColumn(TreeGrid::TTreeNode *ANode, int ATreeColumn) const;
    void TreeEditing(TreeGrid::TTreeNode *ANode, int ATreeColumn, bool &AAllowed);
    void TreeNewText(TreeGrid::TTreeNode *ANode, int ATreeColumn, const QString &AText);
    void TreeDragAllowed(TreeGrid::TTreeNode *ANode, int ATreeColumn, bool &AAllowed);
    void TreeDragOver(TreeGrid::TVirtualTreeGrid *ASource, Qt::KeyboardModifiers AShift, const QPoint &APos,
                      TreeGrid::TDropMode AMode, TreeGrid::TDropEffect &AEffect, bool &AAccept);
    void TreeDragDrop(TreeGrid::TVirtualTreeGrid *ASource, Qt::KeyboardModifiers AShift, const QPoint &APos,
                      TreeGrid::TDropMode AMode);
    TkvtDataRecord *DataRecordAt(const QPoint &APos) const;

    // kvtVTAdapter.Bindings.cpp: bound controls
    void ControlChanged(QObject *Sender);
    void ControlEntered(QObject *Sender);
    void ControlExited(QObject *Sender);
    void CalendarDateChanged(QObject *Sender, Rtl::TDateTime ADate);
    // Unless loading: bindings from the panels, and with a list the current row shown.
    void PanelsChanged(bool AApplyFieldDefs);
    void ForEachBoundEdit(const std::function<void(TkvtEdit *)> &AVisit) const;

    // kvtVTAdapter.Search.cpp: which rows, in which order, on which page
    QString ComposedFilter() const;
    void FilterView(const QString &AComposedFilter);
    // AKeepShown: the view holds fewer rows than the filter lets through, and keeps to them.
    void Resort(const QString &AComposedFilter, bool AKeepShown = false);
    // The filtered view without the narrowed-out rows, sorted again when it was sorted.
    void SortNarrowedView(const QString &AComposedFilter);
    void EnsureView();
    void UpdatePageState();
    // The rows the filters let through, or all of the list's when nothing filters them.
    qint64 LoadedRowCount() const;
    // Held while the filters change: the rows the new filters hide or show are no rows added to or
    // removed from the server's page, so the total under server paging stays as it was.
    class TFilterChange
    {
    public:
        explicit TFilterChange(TkvtVTAdapter &AAdapter);
        ~TFilterChange();
        TFilterChange(const TFilterChange &) = delete;
        TFilterChange &operator=(const TFilterChange &) = delete;

    private:
        TkvtVTAdapter &FAdapter;
        bool FOutermost;
    };
    // The page's rows as the filters now let them through, moved by the rows added or removed since.
    void RebaseServerPageRows();
    void ApplyPageWhenPaging();
    void ApplyClientPage();
    void UpdatePaginator();
    // AMayReuseNodes: a parent-list tree built from the very rows shown now keeps its nodes.
    void AfterRowsChanged(bool AApplyPageAlways, bool AMayReuseNodes = false);
    // The search is over once the text is empty: the filter expression goes, the base filter stays.
    void SearchCleared();
    void StartQuickSearch(const QStringList &AFieldNames, const QString &ASearchValue, bool AMultiField);
    void RestartSearchTimer();
    void SearchTimerFired();
    void ShowNoMatch();
    void TreeHeaderClick(const TreeGrid::THeaderHitInfo &AHit);
    void RaiseSearchComplete();
    bool ListIndexing() const;

    QPointer<TkvtDataList> FDataList;
    QMetaObject::Connection FDataListGone;
    QPointer<TreeGrid::TVirtualTreeGrid> FTree;
    QPointer<QWidget> FViewport;
    QMetaObject::Connection FTreeGone;
    QPointer<TkvtPaginator> FPaginator;
    QPointer<TkvtEdit> FSearchEdit;
    QPointer<Widgets::TImageList> FImages;
    QMetaObject::Connection FImagesGone;
    TDataListVTreeColumns FColumns{this};
    TRootNodes FRootNodes{this};
    TkvtHeaderSettings FHeader;
    TDeletedRecordsSettings FDeletedRecords;
    TkvtNewRecords FNewRecords;
    Widgets::TFont FFont;
    std::unique_ptr<TkvtDataListView> FView;

    QString FBaseFilter;
    QString FKeyFieldName = QStringLiteral("ID");
    int FRowHeight = 18;
    TColor FHotTrackColor = Widgets::RGBColor(0xE0F0FF);
    TColor FHotTrackTextColor = Widgets::clBlack;
    TColor FSelectionColor = Widgets::clHighlight;
    TColor FSelectionTextColor = Widgets::clHighlightText;
    TColor FUnfocusedSelectionColor = Widgets::clBtnFace;
    TColor FUnfocusedSelectionTextColor = Widgets::clWindowText;
    bool FAutoExpandAll = false;
    bool FMultiSelect = false;
    bool FSearchHighlight = true;
    TColor FSearchHighlightColor = Widgets::RGBColor(0xFFFF96);

    // Node model
    std::vector<qint32> FRootRecNos;
    std::vector<int> FTreeColumnMap;
    bool FIgnoreDataChanges = false;
    bool FRefreshing = false;
    bool FHandlingDataChange = false;
    bool FRestoring = false;
    bool FTreeEventsInstalled = false;
    bool FDestroying = false;
    bool FApplyingSettings = false;
    TreeGrid::TTreeNode *FPreviousNode = nullptr;
    TkvtDataRecord *FPreviousRecord = nullptr;
    quint64 FPaintCycle = 0;

    // Tree mode
    bool FUseTreeMode = false;
    QString FParentIDFieldName = QStringLiteral("ParentID");
    QPointer<TkvtDataList> FParentDataList;
    QMetaObject::Connection FParentDataListGone;
    QString FParentKeyFieldName;
    QString FParentDisplayFieldName;
    QString FBaseParentFilter;
    bool FShowEmptyParents = true;
    int FNodeFolderImageIndex = -1;
    int FNodeFolderOpenImageIndex = -1;
    int FNodeItemImageIndex = -1;
    // Parent id -> its children's RecNos in view order.
    std::unordered_map<qint64, std::vector<qint32>> FChildrenCache;
    // Group key text -> its node (parent-list mode).
    QHash<QString, TreeGrid::TTreeNode *> FParentNodeCache;
    std::unique_ptr<TFilterExpression> FCompiledParentFilter;
    QString FCompiledParentFilterText;
    bool FParentFilterCompiled = false;
    QString FParentSearchText;
    std::unordered_set<qint64> FExpandedIDs;
    qint32 FLastCreatedRecNo = 0;
    qint32 FLastCreatedParentRecNo = 0;
    // What the parent-list nodes were last built from. ListChanges counts the change
    // notifications of both lists, so any change since the build is seen.
    struct TBuiltNodes {
        std::vector<qint32> RecNos;
        QString FilterExpression;
        QString BaseParentFilter;
        bool ShowEmptyParents = true;
        bool AutoExpandAll = false;
        quint32 RootCount = 0;
        quint64 ListChanges = 0;
        bool Valid = false;
    } FBuiltNodes;
    quint64 FListChanges = 0;
    // One search's answers: RecNo -> own match, key -> match somewhere below.
    std::unordered_map<qint32, bool> FSearchRecordMatches;
    std::unordered_map<qint64, bool> FSearchSubtreeMatches;

    // Refresh and rows
    int FFocusedBoundControls = 0;
    bool FSortPendingAfterEdit = false;
    qint32 FPendingDeleteRecNo = 0;
    qint64 FLastFocusedKey = 0;
    qint64 FLastTopKey = 0;
    bool FEditable = false;
    bool FDragEnabled = false;
    bool FDropEnabled = false;
    TkvtDragDropMode FDragDropMode = TkvtDragDropMode::ddmMove;

    // Sort
    QString FSortFieldName;
    TSortDirection FSortDirection = TSortDirection::asdNone;
    bool FSortApplied = false;
    bool FSortByBTree = false;

    // Paging
    int FPageSize = 0;
    bool FPaginationEnabled = false;
    bool FUseServerPagination = false;
    int FCurrentPage = 1;
    int FTotalRecords = 0;
    int FTotalPages = 1;
    int FFilteredCount = 0;
    int FServerPageSize = kDefaultServerPageSize;
    int FServerCurrentPage = 1;
    int FServerTotalRecords = 0;
    int FServerTotalPages = 1;
    // The rows the filters let through of the page as the server sent it.
    int FServerPageRows = 0;
    // While the filters change: the rows added to the page less those removed since it came.
    std::optional<qint64> FRowsMovedSincePage;
    int FPendingClientPage = 0;

    // Search
    QString FFilterExpression;
    bool FNarrowed = false;
    std::unordered_set<qint32> FNarrowedOut;
    QString FSearchFields;
    QStringList FSearchFieldList;
    int FSearchDelay = 300;
    int FMinSearchLength = 1;
    bool FUseServerSearch = false;
    QString FSearchText;
    QString FPendingField;
    QStringList FPendingFields;
    QString FPendingValue;
    bool FMultiFieldMode = false;
    std::unique_ptr<Threading::ITimer> FSearchTimer;

    TkvtFooterSettings FFooter{this};
    TkvtFlexColumnsSettings FFlexColumns;

    // Bound controls
    TkvtControlBindings FBindings{this};
    bool FAutoPostChanges = true;
    bool FUpdatingBindings = false;
    // The bindings of a panel's controls go with the controls.
    TkvtSmartPanelList FSmartPanels{this};
};
