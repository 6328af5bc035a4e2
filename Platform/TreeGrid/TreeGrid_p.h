#pragma once

#include "Platform/TreeGrid/TreeGrid.h"

#include <QFontMetrics>
#include <QLineEdit>
#include <QPointer>
#include <QWidget>

#include <cstddef>
#include <memory>
#include <optional>
#include <unordered_set>
#include <vector>

namespace TreeGrid {

// A node and, right behind it in the same allocation, the owner's data area.
// Rows: a node that is not hidden takes one row, plus the rows of its children while expanded.
// ChildRows sums the children's rows; an empty child slot (a node not created yet) is one row.
class TTreeNode {
public:
    enum State : quint16 {
        Initialized = 0x01,
        HasChildrenFlag = 0x02,
        ChildrenInitialized = 0x04,
        ExpandedFlag = 0x08,
        SelectedFlag = 0x10,
        Hidden = 0x20,
    };

    bool Has(State state) const { return (States & state) != 0; }
    void Set(State state, bool on) { States = on ? quint16(States | state) : quint16(States & ~state); }

    TTreeNode *Parent = nullptr;
    std::vector<TTreeNode *> Children; // owned; nullptr is a slot whose node does not exist yet
    // RowPrefix[i]: rows of the children before child i, RowPrefix[count]: all of them.
    // Only kept while some child is not exactly one row (NonUnitChildren > 0); otherwise child i
    // sits i rows below the parent's row.
    std::vector<int> RowPrefix;
    int ChildRows = 0;
    int NonUnitChildren = 0;
    quint32 Index = 0;
    quint16 States = 0;
    TCheckState Check = TCheckState::UncheckedNormal;
    TCheckType CheckKind = TCheckType::None;
    bool RowPrefixValid = false;
};

namespace Detail {

inline constexpr std::size_t NodeDataOffset =
    (sizeof(TTreeNode) + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) * alignof(std::max_align_t);

inline void *DataOf(TTreeNode *node) { return reinterpret_cast<unsigned char *>(node) + NodeDataOffset; }

class TGridPrivate;

class THeaderArea : public QWidget {
public:
    explicit THeaderArea(TGridPrivate &grid, QWidget *parent);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    TGridPrivate &FGrid;
};

class TFooterArea : public QWidget {
public:
    explicit TFooterArea(TGridPrivate &grid, QWidget *parent);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    TGridPrivate &FGrid;
};

// The in-place editor of a cell. It takes Qt's focus like the grid; Enter, Return and Escape are
// its own even where a window shortcut uses them.
class TCellEditor : public QLineEdit {
public:
    TCellEditor(TGridPrivate &grid, QWidget *parent);

protected:
    bool event(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    TGridPrivate &FGrid;
};

// Where the parts of one cell go, in viewport coordinates. Empty rectangles are absent parts.
struct TCellLayout {
    QRect Cell;
    QRect Content;
    QRect Button;
    QRect CheckBox;
    QRect Image;
    QRect Text;
    int ImageIndex = -1;
    bool Ghosted = false;
};

// Widths of texts from cached per-character advances, so that a text that surely fits its cell is
// drawn without being measured first. Kerning and ligatures only narrow a line, so the sum of the
// advances bounds its width.
class TAdvanceCache {
public:
    void Reset(const QFont &font);
    bool IsFor(const QFont &font) const { return FMetrics && FFont == font; }
    // The sum of the advances of text, or a negative value when it has a character out of range.
    qreal Estimate(const QString &text);

private:
    static constexpr char16_t Range = 0x0500; // Latin, Greek and Cyrillic
    QFont FFont;
    std::optional<QFontMetricsF> FMetrics;
    std::vector<float> FAdvances; // negative: not measured yet
};

// The source side of a drag of rows.
struct TDragSession {
    std::vector<TTreeNode *> Nodes;
    QPointer<TVirtualTreeGrid> Target;
    bool Accepted = false;
    TDropEffect Effect = TDropEffect::Move;
};

class TGridPrivate {
public:
    explicit TGridPrivate(TVirtualTreeGrid &grid);
    ~TGridPrivate();

    TVirtualTreeGrid &q;
    TTreeHeader Header;
    THeaderArea *HeaderArea = nullptr;
    TFooterArea *FooterArea = nullptr;

    // Nodes and rows
    TTreeNode *Root = nullptr;
    int DataSize = 0;
    int UpdateCount = 0;
    bool LayoutPending = false;
    bool Destroying = false;

    TTreeNode *NewNode(TTreeNode *parent, quint32 index);
    void DestroyNode(TTreeNode *node);
    void FreeSubtree(TTreeNode *node, bool &focusLost);
    void NodeGoingAway(TTreeNode *node, bool &focusLost);
    TTreeNode *Child(TTreeNode *parent, quint32 index);
    TTreeNode *Initialised(TTreeNode *node);
    void InitNode(TTreeNode *node);
    bool InitChildren(TTreeNode *node);
    static int SubtreeRows(const TTreeNode *node);
    static int SlotRows(const TTreeNode *slot) { return slot ? SubtreeRows(slot) : 1; }
    // After something changed the rows of node's subtree, which were oldRows.
    void RowsChanged(TTreeNode *node, int oldRows);
    void EnsurePrefix(TTreeNode *parent);
    int RowsBefore(TTreeNode *parent, quint32 index);
    int TotalRows() const { return Root->ChildRows; }
    TTreeNode *NodeAtRow(int row);
    TTreeNode *NodeAtY(int y);
    int RowOf(TTreeNode *node);
    bool IsFullyVisible(const TTreeNode *node) const;
    bool IsAncestor(const TTreeNode *ancestor, const TTreeNode *node) const;
    int NodeLevel(const TTreeNode *node) const;
    void RemoveSlot(TTreeNode *parent, quint32 index, int rows);
    void SetChildCount(TTreeNode *node, quint32 count);
    void DeleteChildrenOf(TTreeNode *node);
    void DeleteNode(TTreeNode *node);
    void Expand(TTreeNode *node);
    void Collapse(TTreeNode *node);
    void FullExpand(TTreeNode *node);
    void StructureChanged();
    void FlushLayout();

    // Selection and focus
    std::unordered_set<TTreeNode *> Selection;
    mutable std::vector<TTreeNode *> SortedSelection;
    mutable bool SortedSelectionValid = true;
    TTreeNode *FocusedNode = nullptr;
    int FocusedColumn = NoColumn;
    TTreeNode *AnchorNode = nullptr;
    TTreeNode *HotNode = nullptr;

    void Select(TTreeNode *node, bool value);
    void SelectOnly(TTreeNode *node);
    void SelectRange(TTreeNode *from, TTreeNode *to, bool keepOthers);
    void ClearSelection();
    std::vector<TTreeNode *> SortedSelected() const;
    bool ChangeFocus(TTreeNode *node, int column);
    void RaiseFocusChanged();
    void SetHotNode(TTreeNode *node);
    void ToggleCheck(TTreeNode *node);
    bool IsMultiSelect() const { return SelectionOptions.testFlag(TSelectionOption::MultiSelect); }

    // Options and appearance
    TPaintOptions PaintOptions = TPaintOption::ShowButtons | TPaintOption::ShowRoot;
    TSelectionOptions SelectionOptions;
    TMiscOptions MiscOptions = TMiscOption::ToggleOnDblClick;
    TScrollBars ScrollBars = TScrollBars::Both;
    TDragMode DragMode = TDragMode::Manual;
    int RowHeight = 18;
    int Indent = 18;
    int Margin = 4;
    int TextMargin = 4;
    int FooterHeight = 0;
    TTreeColors Colors;
    const TImageList *Images = nullptr;
    TAdvanceCache Advances;

    // Layout and painting
    int MainColumn() const;
    QRect ColumnSpan(int column) const; // x range in viewport coordinates, one row high at y 0
    int IndentSlots(const TTreeNode *node) const;
    QRect ContentRectOf(TTreeNode *node, int column, const QRect &cell) const;
    TCellLayout LayoutCell(TTreeNode *node, int column, const QRect &cell, const QRect &content);
    THitInfo HitTest(const QPoint &pos);
    bool ScrollIntoView(TTreeNode *node, bool center);
    void ScrollColumnIntoView(int column);
    void UpdateScrollBars();
    void UpdateGeometries();
    void PlaceStrips();
    void ColumnsChanged();
    void ColumnDeleted(int index);
    void ColumnVisibilityChanged(int column, bool visible);
    void InvalidateHeader();
    void PaintRows(QPainter &painter, const QRect &rect);
    void PaintRow(QPainter &painter, TTreeNode *node, int top, const QRect &rect, const QFontMetrics &metrics);
    void PaintText(QPainter &painter, TTreeNode *node, int column, const QRect &textRect,
                   const QFontMetrics &baseMetrics);
    void DrawLine(QPainter &painter, const QFontMetrics &metrics, const QRect &rect, const QString &text,
                  TAlignment alignment, TAdvanceCache *advances);
    void PaintButton(QPainter &painter, const QRect &rect, bool expanded) const;
    void PaintDropMark(QPainter &painter);
    void PaintHeader(QPainter &painter, const QRect &rect);
    void PaintHeaderCell(QPainter &painter, int column, int position, const QRect &cell);
    void PaintFooter(QPainter &painter, const QRect &rect);
    int MaxContentWidth(int column);

    // Editing a cell
    TCellEditor *Editor = nullptr; // made on the first edit
    TTreeNode *EditedNode = nullptr;
    int EditedColumn = NoColumn;
    QString EditOriginal;

    bool BeginEdit(TTreeNode *node, int column);
    void EndEdit(bool commit);
    void StopEditing(); // closes the editor and raises nothing
    void PlaceEditor();

    // Mouse on rows
    QPoint PressPos;
    TTreeNode *PressNode = nullptr;
    int PressColumn = NoColumn;
    bool PressOnRows = false;
    bool DeferredSelectOnly = false;
    bool DragCandidate = false;

    void MousePress(QMouseEvent *event);
    void MouseMove(QMouseEvent *event);
    void MouseRelease(QMouseEvent *event);
    void MouseDoubleClick(QMouseEvent *event);
    bool KeyPress(QKeyEvent *event);
    int NextVisibleColumn(int column, int step) const;
    void MoveFocusTo(TTreeNode *node, Qt::KeyboardModifiers modifiers);

    // Header interaction
    int HeaderHoverColumn = NoColumn;
    int HeaderDownColumn = NoColumn;
    Qt::MouseButton HeaderDownButton = Qt::NoButton;
    QPoint HeaderDownPos;
    int TrackColumn = NoColumn;
    int TrackStartX = 0;
    int TrackStartWidth = 0;
    bool HeaderDragging = false;
    int HeaderDropPosition = -1;

    int DividerAt(int headerX) const;
    int HeaderDropPositionAt(int headerX) const;
    void HeaderPress(QMouseEvent *event);
    void HeaderMove(QMouseEvent *event);
    void HeaderRelease(QMouseEvent *event);
    void HeaderDoubleClick(QMouseEvent *event);
    void HeaderLeave();

    // Dragging rows: the source keeps the session, the target its drop mark.
    std::unique_ptr<TDragSession> Drag;
    QPointer<TVirtualTreeGrid> DragOverSource;
    TTreeNode *DropTarget = nullptr;
    TDropMode DropMode = TDropMode::Nowhere;
    bool DropAccepted = false;

    void BeginDrag();
    void DragMove(const QPoint &globalPos, Qt::KeyboardModifiers modifiers);
    void EndDrag(bool drop, Qt::KeyboardModifiers modifiers, const QPoint &globalPos);
    bool DragOver(TVirtualTreeGrid *source, Qt::KeyboardModifiers modifiers, TDragState state, const QPoint &pos,
                  TDropEffect &effect);
    void DragLeave(TVirtualTreeGrid *source, Qt::KeyboardModifiers modifiers);
    static TVirtualTreeGrid *DropGridAt(const QPoint &globalPos);
};

} // namespace Detail
} // namespace TreeGrid
