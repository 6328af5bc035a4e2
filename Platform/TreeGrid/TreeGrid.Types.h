#pragma once

#include <QColor>
#include <QFlags>
#include <QPoint>
#include <QRect>
#include <QtGlobal>

class QPainter;

// Enumerations, flags and small records of the tree grid (TreeGrid.h).
namespace TreeGrid {

// A node of the tree grid. Opaque: every question about a node goes through its grid.
class TTreeNode;

// Column index meaning "no column": the whole row, or a grid without columns.
inline constexpr int NoColumn = -1;

// States the owner may give a node while it is initialised (OnInitNode).
enum class TInitialState : quint8 {
    HasChildren = 0x01, // shows an expand button; the children are asked for on first expansion
    Expanded = 0x02,
};
Q_DECLARE_FLAGS(TInitialStates, TInitialState)

enum class TCheckType : quint8 { None, CheckBox };
enum class TCheckState : quint8 { UncheckedNormal, CheckedNormal, MixedNormal };

enum class TPaintOption : quint8 {
    HotTrack = 0x01, // the row under the mouse is painted in Colors().HotColor
    ShowButtons = 0x02,
    ShowRoot = 0x04, // top-level nodes are indented one step and get buttons too
    ShowHorzGridLines = 0x08,
    ShowVertGridLines = 0x10,
};
Q_DECLARE_FLAGS(TPaintOptions, TPaintOption)

enum class TSelectionOption : quint8 {
    FullRowSelect = 0x01,
    MultiSelect = 0x02,
};
Q_DECLARE_FLAGS(TSelectionOptions, TSelectionOption)

enum class TMiscOption : quint8 {
    AcceptDrop = 0x01,
    CheckSupport = 0x02,
    ToggleOnDblClick = 0x04,
    Editable = 0x08, // F2 edits the focused cell in place
};
Q_DECLARE_FLAGS(TMiscOptions, TMiscOption)

enum class TScrollBars : quint8 { None, Horizontal, Vertical, Both };

// Automatic: a left-button drag on a row starts dragging the selected rows (OnDragAllowed may veto).
enum class TDragMode : quint8 { Manual, Automatic };

// Where a hit lies inside a row. OnItem is set for every point on a row; at most one of the
// others tells the part of the cell.
enum class THitPosition : quint8 {
    OnItem = 0x01,
    OnItemIndent = 0x02,
    OnItemButton = 0x04,
    OnItemCheckbox = 0x08,
    OnItemIcon = 0x10,
    OnItemLabel = 0x20,
};
Q_DECLARE_FLAGS(THitPositions, THitPosition)

struct THitInfo {
    TTreeNode *HitNode = nullptr;
    int HitColumn = NoColumn;
    THitPositions HitPositions; // empty: nowhere (no row under the point)
};

enum class TImageKind : quint8 { Normal, Selected };

enum class TDropMode : quint8 { Nowhere, Above, OnNode, Below };
enum class TDragState : quint8 { Enter, Move, Leave };
enum class TDropEffect : quint8 { Copy, Move };

enum class TSortDirection : quint8 { Ascending, Descending };
enum class TAlignment : quint8 { Left, Center, Right };

enum class THeaderOption : quint8 {
    AutoResize = 0x01, // the column Header().AutoSizeIndex() fills what the others leave of the width
    ColumnResize = 0x02,
    Drag = 0x04, // the user may move columns by dragging their header cells
    OwnerDraw = 0x08, // OnHeaderDrawQueryElements / OnAdvancedHeaderDraw take part in header painting
    ShowSortGlyphs = 0x10,
    Visible = 0x20,
};
Q_DECLARE_FLAGS(THeaderOptions, THeaderOption)

enum class TColumnOption : quint8 {
    AllowClick = 0x01,
    Draggable = 0x02,
    Resizable = 0x04,
    Visible = 0x08,
};
Q_DECLARE_FLAGS(TColumnOptions, TColumnOption)

enum class THeaderHitPosition : quint8 { Nowhere, OnColumn };

struct THeaderHitInfo {
    int Column = NoColumn;
    Qt::MouseButton Button = Qt::NoButton;
    Qt::KeyboardModifiers Shift;
    QPoint Pos; // header coordinates
    THeaderHitPosition HitPosition = THeaderHitPosition::Nowhere;
};

// Parts of a header cell; an owner that claims a part paints it itself.
enum class THeaderPaintElement : quint8 {
    Background = 0x01,
    DropMark = 0x02,
    HeaderGlyph = 0x04, // the column's image
    SortGlyph = 0x08,
    Text = 0x10,
};
Q_DECLARE_FLAGS(THeaderPaintElements, THeaderPaintElement)

struct THeaderPaintInfo {
    QPainter *Painter = nullptr;
    int Column = NoColumn; // NoColumn: the header area right of the last column
    int Position = -1;
    QRect PaintRectangle; // header coordinates
    bool IsHoverIndex = false;
    bool IsDownIndex = false;
};

struct TTreeColors {
    QColor BackgroundColor;
    QColor FocusedSelectionColor;
    QColor UnfocusedSelectionColor;
    QColor SelectionTextColor;
    QColor HotColor; // background of the hot row; invalid: hot rows are not marked
    QColor GridLineColor;
    QColor DropMarkColor;
};

} // namespace TreeGrid

Q_DECLARE_OPERATORS_FOR_FLAGS(TreeGrid::TInitialStates)
Q_DECLARE_OPERATORS_FOR_FLAGS(TreeGrid::TPaintOptions)
Q_DECLARE_OPERATORS_FOR_FLAGS(TreeGrid::TSelectionOptions)
Q_DECLARE_OPERATORS_FOR_FLAGS(TreeGrid::TMiscOptions)
Q_DECLARE_OPERATORS_FOR_FLAGS(TreeGrid::THitPositions)
Q_DECLARE_OPERATORS_FOR_FLAGS(TreeGrid::THeaderOptions)
Q_DECLARE_OPERATORS_FOR_FLAGS(TreeGrid::TColumnOptions)
Q_DECLARE_OPERATORS_FOR_FLAGS(TreeGrid::THeaderPaintElements)
