#include "support/BenchReport.h"
#include "support/WidgetBench.h"

#include "Platform/TreeGrid/TreeGrid.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QHeaderView>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTreeView>
#include <QWindow>

#include <array>
#include <memory>
#include <vector>

// Showing 100,000 rows of three columns and scrolling through them a page at a time, one full
// paint of the viewport per page: the tree grid against a tree view over a standard item model
// holding the same texts. Both data sources are built once, outside the timing; both views get
// the same size, columns and row height, so they paint the same rows on the same pages. The scroll
// bars are hidden in both: repainting them on every page costs the same for both views and would
// only hide the difference in painting the rows.
namespace {

using bench::HasWidgets;
using bench::ShowExposed;

constexpr int RowCount = 100000;
constexpr int ColumnCount = 3;
constexpr int ViewWidth = 800;
constexpr int ViewHeight = 600;
constexpr int ColumnWidths[ColumnCount] = {300, 200, 200};

using TRow = std::array<QString, ColumnCount>;

const std::vector<TRow> &Rows()
{
    static const std::vector<TRow> rows = [] {
        std::vector<TRow> result(RowCount);
        for (int i = 0; i < RowCount; ++i)
            result[size_t(i)] = {QStringLiteral("Order %1 for customer %2").arg(i).arg(i % 977),
                                 QString::number(i * 37 % 100000), QStringLiteral("%1.%2.2024").arg(1 + i % 28).arg(1 + i % 12)};
        return result;
    }();
    return rows;
}

QStandardItemModel &Model()
{
    static const std::unique_ptr<QStandardItemModel> model = [] {
        auto result = std::make_unique<QStandardItemModel>(RowCount, ColumnCount);
        const auto &rows = Rows();
        for (int i = 0; i < RowCount; ++i)
            for (int c = 0; c < ColumnCount; ++c)
                result->setItem(i, c, new QStandardItem(rows[size_t(i)][size_t(c)]));
        return result;
    }();
    return *model;
}

void SetUpTreeView(QTreeView &view)
{
    view.setUniformRowHeights(true);
    view.setRootIsDecorated(false);
    view.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    view.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view.setModel(&Model());
    for (int c = 0; c < ColumnCount; ++c)
        view.setColumnWidth(c, ColumnWidths[c]);
    view.resize(ViewWidth, ViewHeight);
}

struct TTreeViewMetrics {
    int RowHeight;
    int HeaderHeight;
};

// The row and header heights the tree view chooses; the grid takes the same.
TTreeViewMetrics TreeViewMetrics()
{
    static const TTreeViewMetrics metrics = [] {
        QTreeView view;
        SetUpTreeView(view);
        view.show();
        return TTreeViewMetrics{view.sizeHintForRow(0), view.header()->sizeHint().height()};
    }();
    return metrics;
}

// One repaint per page from the top to the bottom; returns the number of pages painted.
int ScrollThrough(QAbstractScrollArea &view)
{
    QScrollBar *bar = view.verticalScrollBar();
    const int page = view.viewport()->height();
    int pages = 0;
    for (int offset = 0;; offset += page) {
        bar->setValue(offset);
        view.viewport()->repaint();
        ++pages;
        if (offset >= bar->maximum())
            break;
    }
    return pages;
}

void BM_TreeGridScroll(benchmark::State &state)
{
    if (!HasWidgets(state))
        return;
    const auto &rows = Rows();
    const TTreeViewMetrics metrics = TreeViewMetrics();
    int pages = 0;
    qint64 texts = 0;
    for (auto _ : state) {
        TreeGrid::TVirtualTreeGrid grid;
        TreeGrid::TTreeColumns &columns = grid.Header().Columns();
        for (int width : ColumnWidths)
            columns.Add().SetWidth(width);
        grid.Header().SetOptions(grid.Header().Options() | TreeGrid::THeaderOption::Visible);
        grid.Header().SetHeight(metrics.HeaderHeight);
        grid.SetPaintOptions({});
        grid.SetScrollBars(TreeGrid::TScrollBars::None);
        grid.SetDefaultNodeHeight(metrics.RowHeight);
        grid.OnGetText = [&](TreeGrid::TTreeNode *node, int column, QString &text) {
            text = rows[grid.NodeIndex(node)][size_t(column)];
            ++texts;
        };
        grid.SetRootNodeCount(RowCount);
        grid.resize(ViewWidth, ViewHeight);
        if (!ShowExposed(grid)) {
            state.SkipWithError("the grid's window was never exposed");
            return;
        }
        pages = ScrollThrough(grid);
    }
    state.counters["pages"] = pages;
    state.counters["texts"] = benchmark::Counter(double(texts), benchmark::Counter::kAvgIterations);
}

void BM_QTreeViewScroll(benchmark::State &state)
{
    if (!HasWidgets(state))
        return;
    Model();
    int pages = 0;
    for (auto _ : state) {
        QTreeView view;
        SetUpTreeView(view);
        if (!ShowExposed(view)) {
            state.SkipWithError("the tree view's window was never exposed");
            return;
        }
        pages = ScrollThrough(view);
    }
    state.counters["pages"] = pages;
}

} // namespace

BENCHMARK(BM_TreeGridScroll)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QTreeViewScroll)->Unit(benchmark::kMillisecond);

VELMORA_BENCH_COMPARE("treegrid_scroll", "BM_TreeGridScroll", "qtreeview", "BM_QTreeViewScroll",
                      bench::Unit::Milliseconds);
