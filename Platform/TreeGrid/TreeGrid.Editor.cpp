// The grid's in-place cell editor: the line edit over the cell, starting, committing and cancelling
// an edit, and TVirtualTreeGrid's editing calls.

#include "Platform/TreeGrid/TreeGrid_p.h"

#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>

namespace TreeGrid::Detail {

namespace {
bool IsEditorKey(const QKeyEvent *event)
{
    const int key = event->key();
    return key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape;
}
} // namespace

TCellEditor::TCellEditor(TGridPrivate &grid, QWidget *parent) : QLineEdit(parent), FGrid(grid)
{
    setFrame(false);
    hide();
}

bool TCellEditor::event(QEvent *event)
{
    if (event->type() == QEvent::ShortcutOverride && IsEditorKey(static_cast<QKeyEvent *>(event))) {
        event->accept();
        return true;
    }
    return QLineEdit::event(event);
}

void TCellEditor::keyPressEvent(QKeyEvent *event)
{
    if (!IsEditorKey(event)) {
        QLineEdit::keyPressEvent(event);
        return;
    }
    FGrid.EndEdit(event->key() != Qt::Key_Escape);
}

void TCellEditor::focusOutEvent(QFocusEvent *event)
{
    QLineEdit::focusOutEvent(event);
    // The editor's own context menu takes the focus for a moment; anything else ends the edit.
    if (event->reason() != Qt::PopupFocusReason && FGrid.EditedNode)
        FGrid.EndEdit(true);
}

bool TGridPrivate::BeginEdit(TTreeNode *node, int column)
{
    if (!node || node == Root || Destroying)
        return false;
    if (column == NoColumn)
        column = MainColumn();
    if (column != NoColumn && (column >= Header.FColumns.Count() || !Header.FColumns[column].Visible()))
        return false;
    if (EditedNode) {
        // The commit may rebuild the tree, and node with it: this call opens nothing more.
        EndEdit(true);
        return false;
    }
    InitNode(node);
    if (!ScrollIntoView(node, false))
        return false;
    bool allowed = true;
    if (q.OnEditing)
        q.OnEditing(node, column, allowed);
    // The handler may have rebuilt the tree and taken the node with it.
    if (!allowed || !IsFullyVisible(node))
        return false;
    ScrollColumnIntoView(column);
    QString text;
    if (q.OnGetText)
        q.OnGetText(node, column, text);
    if (!Editor)
        Editor = new TCellEditor(*this, q.viewport());
    EditedNode = node;
    EditedColumn = column;
    EditOriginal = text;
    Editor->setFont(q.font());
    Editor->setText(text);
    Editor->selectAll();
    PlaceEditor();
    Editor->show();
    Editor->setFocus(Qt::OtherFocusReason);
    return true;
}

void TGridPrivate::EndEdit(bool commit)
{
    if (!EditedNode)
        return;
    TTreeNode *node = EditedNode;
    const int column = EditedColumn;
    const QString text = Editor->text();
    StopEditing();
    q.InvalidateNode(node);
    if (commit && text != EditOriginal && q.OnNewText)
        q.OnNewText(node, column, text);
}

void TGridPrivate::StopEditing()
{
    EditedNode = nullptr;
    EditedColumn = NoColumn;
    // The grid takes the focus back before the editor hides, so it does not wander off.
    if (Editor->hasFocus() && !Destroying)
        q.setFocus(Qt::OtherFocusReason);
    Editor->hide();
}

void TGridPrivate::PlaceEditor()
{
    if (!EditedNode)
        return;
    const QRect cell = q.GetDisplayRect(EditedNode, EditedColumn);
    if (!cell.isValid()) {
        EndEdit(false);
        return;
    }
    const TCellLayout layout = LayoutCell(EditedNode, EditedColumn, cell, ContentRectOf(EditedNode, EditedColumn, cell));
    const int left = layout.Text.isValid() ? layout.Text.left() : layout.Content.left();
    Editor->setGeometry(QRect(QPoint(left, cell.top()), cell.bottomRight()));
}

} // namespace TreeGrid::Detail

namespace TreeGrid {

bool TVirtualTreeGrid::EditNode(TTreeNode *node, int column) { return d->BeginEdit(node, column); }
bool TVirtualTreeGrid::IsEditing() const { return d->EditedNode != nullptr; }
TTreeNode *TVirtualTreeGrid::EditingNode() const { return d->EditedNode; }
int TVirtualTreeGrid::EditingColumn() const { return d->EditedColumn; }
QLineEdit *TVirtualTreeGrid::Editor() const { return d->EditedNode ? d->Editor : nullptr; }
void TVirtualTreeGrid::EndEditNode() { d->EndEdit(true); }
void TVirtualTreeGrid::CancelEditNode() { d->EndEdit(false); }

} // namespace TreeGrid
