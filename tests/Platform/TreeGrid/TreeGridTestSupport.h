#pragma once

#include "Platform/TreeGrid/TreeGrid.h"

#include "support/WidgetInput.h"

#include <QImage>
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

using TestSupport::Click;
using TestSupport::DoubleClick;
using TestSupport::Key;
using TestSupport::Move;
using TestSupport::Press;
using TestSupport::Release;
using TestSupport::SendMouse;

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
