#pragma once

#include "Platform/TreeGrid/TreeGrid.Header.h"
#include "Platform/TreeGrid/TreeGrid.Types.h"

#include <QAbstractScrollArea>

class QLineEdit;

#include <functional>
#include <memory>
#include <vector>

namespace TreeGrid {

namespace Detail {
class TGridPrivate;
}

// The tree grid: a scroll area that shows a tree of nodes as rows under a header of columns,
// with an optional footer strip under the rows. It holds no values: every node carries only a
// data area of NodeDataSize() bytes that its owner fills, and texts, images, fonts and colours
// are asked of the owner through the events below while rows are painted.
//
// Nodes are created lazily. Setting a child count makes that many slots without creating them;
// a node comes into being when something reaches it (painting, walking, hit testing) and is
// initialised once, through OnInitNode, before its first use. A node given the HasChildren state
// asks OnInitChildren for its child count when it is first expanded.
//
// All rows have DefaultNodeHeight(). The root is never shown; top-level nodes are its children.
// Coordinates are device-independent pixels; node positions are viewport coordinates unless a
// function says otherwise. Events are single std::function members: an outside manager may read
// one, keep it, install its own and call the kept one from there.
class TVirtualTreeGrid : public QAbstractScrollArea {
    Q_OBJECT

public:
    explicit TVirtualTreeGrid(QWidget *parent = nullptr);
    ~TVirtualTreeGrid() override;

    // --- Nodes ---
    TTreeNode *RootNode() const;
    int NodeDataSize() const;
    // Only while the tree has no nodes (Rtl::EInvalidOperation otherwise); a new node's area is zeroed.
    void SetNodeDataSize(int size);
    void *NodeData(TTreeNode *node) const;
    template <class T>
    T *GetNodeData(TTreeNode *node) const
    {
        Q_ASSERT(sizeof(T) <= size_t(NodeDataSize()));
        return static_cast<T *>(NodeData(node));
    }

    quint32 RootNodeCount() const;
    void SetRootNodeCount(quint32 count);
    quint32 ChildCount(TTreeNode *node) const;
    // Makes the children count of node (nullptr: the root) exactly count; new ones are uninitialised
    // slots, surplus ones are deleted from the end.
    void SetChildCount(TTreeNode *node, quint32 count);
    // Appends an initialised child to parent (nullptr: the root); no OnInitNode is raised for it.
    TTreeNode *AddChild(TTreeNode *parent);
    void DeleteNode(TTreeNode *node);
    void DeleteChildren(TTreeNode *node);
    void Clear();

    // Nest; while any is open the grid neither lays out nor repaints.
    void BeginUpdate();
    void EndUpdate();
    bool IsUpdating() const;

    TTreeNode *NodeParent(TTreeNode *node) const; // RootNode() for a top-level node
    quint32 NodeIndex(TTreeNode *node) const; // among its siblings
    int NodeLevel(TTreeNode *node) const; // 0 for a top-level node
    bool IsInitialized(TTreeNode *node) const;

    bool HasChildren(TTreeNode *node) const; // the HasChildren state or existing children
    void SetHasChildren(TTreeNode *node, bool value);
    bool Expanded(TTreeNode *node) const;
    void SetExpanded(TTreeNode *node, bool value);
    void FullExpand(TTreeNode *node = nullptr); // node and everything below it; nullptr: the whole tree
    bool IsVisible(TTreeNode *node) const; // not hidden; a hidden node hides its subtree
    void SetVisible(TTreeNode *node, bool value);
    bool FullyVisible(TTreeNode *node) const; // visible with every parent expanded: it has a row

    // --- Walking; every node returned is initialised, except by the NoInit variants ---
    // Tree order: a node, then its existing children; children not yet asked for are not created.
    TTreeNode *GetFirst() const;
    TTreeNode *GetNext(TTreeNode *node) const;
    TTreeNode *GetFirstChild(TTreeNode *node) const; // nullptr: of the root
    TTreeNode *GetNextSibling(TTreeNode *node) const;
    TTreeNode *GetPreviousSibling(TTreeNode *node) const;
    TTreeNode *GetFirstChildNoInit(TTreeNode *node) const;
    TTreeNode *GetNextSiblingNoInit(TTreeNode *node) const;
    // The child at index of parent (nullptr: the root), created and initialised on the way;
    // nullptr when index is out of range. Reaches one node without walking its siblings.
    TTreeNode *GetChild(TTreeNode *parent, quint32 index) const;
    // The child at index only when it exists already (initialised or not); creates nothing.
    TTreeNode *ExistingChild(TTreeNode *parent, quint32 index) const;
    // Visible order, the order of the rows. Node must have a row, else nullptr.
    TTreeNode *GetFirstVisible() const;
    TTreeNode *GetNextVisible(TTreeNode *node) const;
    TTreeNode *GetPreviousVisible(TTreeNode *node) const;
    TTreeNode *GetLastVisible() const;
    int VisibleCount() const; // number of rows

    // --- Check boxes (shown with TMiscOption::CheckSupport) ---
    TCheckType CheckType(TTreeNode *node) const;
    void SetCheckType(TTreeNode *node, TCheckType type);
    TCheckState CheckState(TTreeNode *node) const;
    void SetCheckState(TTreeNode *node, TCheckState state); // raises no events; a click or Space does

    // --- Selection and focus ---
    bool Selected(TTreeNode *node) const;
    // Without MultiSelect, selecting a node deselects the others. Never moves the focus.
    void SetSelected(TTreeNode *node, bool value);
    void ClearSelection();
    void SelectAll(); // every existing node; only with MultiSelect
    int SelectedCount() const;
    std::vector<TTreeNode *> SelectedNodes() const; // in tree order
    TTreeNode *GetFirstSelected() const; // first in tree order

    TTreeNode *FocusedNode() const;
    int FocusedColumn() const;
    // Both raise OnFocusChanging (which may refuse) and OnFocusChanged; they return whether the focus moved.
    bool SetFocusedNode(TTreeNode *node);
    bool SetFocusedColumn(int column);

    TTreeNode *HotNode() const; // the node under the mouse

    // --- Geometry, hit testing and scrolling ---
    THitInfo GetHitTestInfoAt(const QPoint &pos) const;
    TTreeNode *GetNodeAt(const QPoint &pos) const;
    // The cell of node in column (NoColumn: the whole row) in viewport coordinates; empty when the
    // node has no row.
    QRect GetDisplayRect(TTreeNode *node, int column) const;
    TTreeNode *TopNode() const; // the node of the first row in the viewport
    // Expands the collapsed parents of node and scrolls it into the viewport unless it is in full
    // view already, into its middle when center is set; false when the node is hidden.
    bool ScrollIntoView(TTreeNode *node, bool center);
    int OffsetX() const; // horizontal scroll position, 0 .. content width - viewport width
    void SetOffsetX(int offset);
    int OffsetY() const; // vertical scroll position, 0 .. rows x row height - viewport height
    void SetOffsetY(int offset);
    void InvalidateNode(TTreeNode *node);

    // --- Options and appearance ---
    TPaintOptions PaintOptions() const; // initially ShowButtons | ShowRoot
    void SetPaintOptions(TPaintOptions options);
    TSelectionOptions SelectionOptions() const;
    void SetSelectionOptions(TSelectionOptions options);
    TMiscOptions MiscOptions() const; // initially ToggleOnDblClick
    void SetMiscOptions(TMiscOptions options);
    TScrollBars ScrollBars() const;
    void SetScrollBars(TScrollBars bars);

    int DefaultNodeHeight() const; // initially 18
    void SetDefaultNodeHeight(int height);
    int Indent() const; // width of one level, initially 18
    void SetIndent(int indent);
    int Margin() const; // between a cell's edges and its content, initially 4
    void SetMargin(int margin);
    int TextMargin() const; // between the text and what surrounds it, initially 4
    void SetTextMargin(int margin);
    const TTreeColors &Colors() const;
    void SetColors(const TTreeColors &colors);
    const TImageList *Images() const;
    void SetImages(const TImageList *images);

    // The check box the grid paints, for owners that draw one in a cell of their own.
    QSize CheckImageSize() const;
    void PaintCheckBox(QPainter &painter, const QRect &rect, TCheckState state) const;

    TTreeHeader &Header();
    const TTreeHeader &Header() const;

    // --- Dragging rows ---
    TDragMode DragMode() const;
    void SetDragMode(TDragMode mode);
    bool IsDragging() const; // this grid is the source of a drag under way
    std::vector<TTreeNode *> DraggedNodes() const; // of the drag under way, nullptr-free
    TTreeNode *DropTargetNode() const; // while a drag hovers over this grid

    // --- Editing a cell in place ---
    // Opens an editor over the cell of node in column (NoColumn: the main column) holding the cell's
    // text; OnEditing may refuse. Enter commits, Escape cancels, and the editor losing the focus
    // commits. Editing ends without a commit when the node goes away or loses its row. Asked while
    // another cell is being edited, it commits that edit and opens nothing.
    bool EditNode(TTreeNode *node, int column);
    bool IsEditing() const;
    TTreeNode *EditingNode() const;
    int EditingColumn() const;
    QLineEdit *Editor() const; // while editing, else nullptr
    // Closes the editor; a text that differs from the cell's raises OnNewText.
    void EndEditNode();
    void CancelEditNode();

    // --- Footer: a strip under the rows, painted by OnPaintFooter; 0 hides it ---
    int FooterHeight() const;
    void SetFooterHeight(int height);
    // The strip in grid coordinates. It shares the viewport's x axis: a column's cell spans
    // Left() - OffsetX() .. + Width() in both.
    QRect FooterRect() const;
    void InvalidateFooter();

    // Runs call on the main thread after the current event; dropped when the grid goes away first.
    void PostCall(std::function<void()> call);

    // --- Events ---
    // parent is RootNode() for a top-level node.
    std::function<void(TTreeNode *parent, TTreeNode *node, TInitialStates &states)> OnInitNode;
    std::function<void(TTreeNode *node, quint32 &childCount)> OnInitChildren;
    std::function<void(TTreeNode *node)> OnFreeNode; // initialised nodes only; the data area is still there
    std::function<void(TTreeNode *node, bool &allowed)> OnExpanding;
    std::function<void(TTreeNode *node)> OnExpanded;
    std::function<void(TTreeNode *node, bool &allowed)> OnCollapsing;
    std::function<void(TTreeNode *node)> OnCollapsed;
    std::function<void(TTreeNode *node, TCheckState &newState, bool &allowed)> OnChecking;
    std::function<void(TTreeNode *node)> OnChecked;
    std::function<void(TTreeNode *oldNode, TTreeNode *newNode, int oldColumn, int newColumn, bool &allowed)>
        OnFocusChanging;
    std::function<void(TTreeNode *node, int column)> OnFocusChanged;

    // Cells, in painting order. Before: after the grid filled the cell's background (selection,
    // hot row); contentRect is where indentation ends and check box, image and text go, and may be
    // narrowed. PaintText: set the painter's font and pen for the text. DrawText: clear
    // defaultDraw to draw the text yourself in textRect. After: on top of everything.
    std::function<void(TTreeNode *node, int column, QString &text)> OnGetText;
    // Editing: whether the cell may be edited (allowed starts true), and the text a commit gave it.
    std::function<void(TTreeNode *node, int column, bool &allowed)> OnEditing;
    std::function<void(TTreeNode *node, int column, const QString &text)> OnNewText;
    std::function<void(TTreeNode *node, TImageKind kind, int column, bool &ghosted, int &imageIndex)>
        OnGetImageIndex;
    std::function<void(QPainter &painter, TTreeNode *node, int column, const QRect &cellRect, QRect &contentRect)>
        OnBeforeCellPaint;
    std::function<void(QPainter &painter, TTreeNode *node, int column)> OnPaintText;
    std::function<void(QPainter &painter, TTreeNode *node, int column, const QString &text, const QRect &textRect,
                       bool &defaultDraw)>
        OnDrawText;
    std::function<void(QPainter &painter, TTreeNode *node, int column, const QRect &cellRect,
                       const QRect &contentRect)>
        OnAfterCellPaint;

    // Mouse on rows; pos in viewport coordinates. OnClick follows a left press and release
    // without a drag; handled false lets the context menu event travel on to the parent.
    std::function<void(const THitInfo &hit)> OnClick;
    std::function<void(const THitInfo &hit)> OnDblClick;
    std::function<void(Qt::MouseButton button, Qt::KeyboardModifiers shift, const QPoint &pos)> OnMouseUp;
    std::function<void(const QPoint &pos, bool &handled)> OnContextPopup;
    std::function<void()> OnResize; // the viewport changed its size

    // Header. OnColumnResize tells of a width the user set (at the end of a drag or by a
    // double click on a column border); OnColumnWidthTracking follows every step of the drag.
    std::function<void(const THeaderHitInfo &hit)> OnHeaderClick;
    std::function<void(int column)> OnColumnResize;
    std::function<void(int column)> OnColumnWidthTracking;
    std::function<void(int column)> OnAfterColumnWidthTracking;
    std::function<void(int column, bool &allowed)> OnColumnWidthDblClickResize;
    std::function<void(int column, bool visible)> OnColumnVisibilityChanged;
    std::function<void(int column, int oldPosition)> OnHeaderDragged; // the user moved a column
    // With THeaderOption::OwnerDraw: the owner claims parts of a header cell, the grid paints the
    // rest, then OnAdvancedHeaderDraw paints the claimed parts.
    std::function<void(const THeaderPaintInfo &info, THeaderPaintElements &elements)> OnHeaderDrawQueryElements;
    std::function<void(const THeaderPaintInfo &info, THeaderPaintElements elements)> OnAdvancedHeaderDraw;

    // Dragging rows between grids of this process. The source asks OnDragAllowed; the target
    // (with TMiscOption::AcceptDrop) answers OnDragOver, whose accept starts false and effect
    // starts as Copy while Ctrl is held, else Move; an accepted release raises OnDragDrop there.
    std::function<void(TTreeNode *node, int column, bool &allowed)> OnDragAllowed;
    std::function<void(TVirtualTreeGrid *source, Qt::KeyboardModifiers shift, TDragState state, const QPoint &pos,
                       TDropMode mode, TDropEffect &effect, bool &accept)>
        OnDragOver;
    std::function<void(TVirtualTreeGrid *source, const std::vector<TTreeNode *> &nodes, Qt::KeyboardModifiers shift,
                       const QPoint &pos, TDropMode mode, TDropEffect effect)>
        OnDragDrop;

    std::function<void(QPainter &painter, const QRect &rect)> OnPaintFooter; // rect in footer coordinates

protected:
    void changeEvent(QEvent *event) override;
    bool viewportEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    friend class Detail::TGridPrivate;
    std::unique_ptr<Detail::TGridPrivate> d;
};

} // namespace TreeGrid
