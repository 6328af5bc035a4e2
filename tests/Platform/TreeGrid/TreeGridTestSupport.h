#pragma once

#include "Platform/TreeGrid/TreeGrid.h"

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <gtest/gtest.h>

#include <vector>

// Synthetic input and rendering for the tree grid tests: events go through QApplication::sendEvent,
// pictures come from rendering the widget, nothing waits for the clock.
namespace TreeGridTest {

using namespace TreeGrid;

template <class Flags, class Flag>
Flags Without(Flags flags, Flag flag)
{
    flags.setFlag(flag, false);
    return flags;
}

inline void SendMouse(QWidget *target, QEvent::Type type, const QPoint &pos, Qt::MouseButton button,
                      Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
                      const QPoint *globalPos = nullptr)
{
    const QPoint global = globalPos ? *globalPos : target->mapToGlobal(pos);
    QMouseEvent event(type, QPointF(pos), QPointF(global), button, buttons, modifiers);
    QApplication::sendEvent(target, &event);
}

inline void Press(QWidget *target, const QPoint &pos, Qt::MouseButton button = Qt::LeftButton,
                  Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    SendMouse(target, QEvent::MouseButtonPress, pos, button, button, modifiers);
}

inline void Release(QWidget *target, const QPoint &pos, Qt::MouseButton button = Qt::LeftButton,
                    Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    SendMouse(target, QEvent::MouseButtonRelease, pos, button, Qt::NoButton, modifiers);
}

inline void Move(QWidget *target, const QPoint &pos, Qt::MouseButtons buttons = Qt::NoButton,
                 Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    SendMouse(target, QEvent::MouseMove, pos, Qt::NoButton, buttons, modifiers);
}

inline void Click(QWidget *target, const QPoint &pos, Qt::MouseButton button = Qt::LeftButton,
                  Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    Press(target, pos, button, modifiers);
    Release(target, pos, button, modifiers);
}

inline void DoubleClick(QWidget *target, const QPoint &pos)
{
    Click(target, pos);
    SendMouse(target, QEvent::MouseButtonDblClick, pos, Qt::LeftButton, Qt::LeftButton);
    Release(target, pos);
}

inline void Key(QWidget *target, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QKeyEvent press(QEvent::KeyPress, key, modifiers);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers);
    QApplication::sendEvent(target, &release);
}

// The viewport as painted now.
inline QImage RenderViewport(TVirtualTreeGrid &grid)
{
    QImage image(grid.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::magenta);
    grid.viewport()->render(&image);
    return image;
}

// The header strip sits right above the viewport and shares its x axis.
inline QWidget *HeaderStrip(TVirtualTreeGrid &grid)
{
    const QRect viewport = grid.viewport()->geometry();
    return grid.childAt(viewport.left() + 1, viewport.top() - 1);
}

// A grid shown offscreen with a node data area holding one int, and helpers to address rows.
class TGridFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        Grid.resize(400, 300);
        Grid.SetNodeDataSize(sizeof(int));
        Grid.show();
    }

    int RowHeight() const { return Grid.DefaultNodeHeight(); }
    // A point in the middle of the label area of a visible row.
    QPoint RowPoint(int row, int x = 120) const { return QPoint(x, row * RowHeight() + RowHeight() / 2 - Grid.OffsetY()); }
    TTreeNode *RootAt(quint32 index) const
    {
        TTreeNode *node = Grid.GetFirstChild(nullptr);
        for (quint32 i = 0; node && i < index; ++i)
            node = Grid.GetNextSibling(node);
        return node;
    }
    std::vector<int> SelectedIndexes() const
    {
        std::vector<int> indexes;
        for (TTreeNode *node : Grid.SelectedNodes())
            indexes.push_back(int(Grid.NodeIndex(node)));
        return indexes;
    }
    int FocusedIndex() const { return Grid.FocusedNode() ? int(Grid.NodeIndex(Grid.FocusedNode())) : -1; }
    QWidget *Viewport() { return Grid.viewport(); }

    TVirtualTreeGrid Grid;
};

} // namespace TreeGridTest
