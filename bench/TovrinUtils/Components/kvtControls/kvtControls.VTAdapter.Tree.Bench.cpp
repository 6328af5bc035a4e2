/*
 * Times the grid adapter in an exposed window: each benchmark fills TkvtDataList tables in memory,
 * binds them to a grid through TkvtVTAdapter and measures repaints, a delta or a search. The two
 * paint benchmarks share MakePaintRows and MakeImages, so the adapter and the QTreeView peer draw
 * the same data. Where a quick search is involved, a replacement timer factory lets the benchmark
 * fire the search by calling tick, and the former factory is put back once grid and adapter are
 * gone. A failed check on the setup or the result ends in SkipWithError. The macros at the end
 * pair results by benchmark name.
 */
#include "support/BenchReport.h"
#include "support/BenchTimer.h"
#include "support/WidgetBench.h"

#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/Threading/Threading.Timer.h"
#include "Platform/TreeGrid/TreeGrid.h"
#include "Platform/Widgets/Widgets.ImageList.h"
#include "Platform/Widgets/Widgets.Timers.h"

#include <benchmark/benchmark.h>

#include <QAbstractTableModel>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QTreeView>

#include <memory>

// Drawing, refresh and tree search of the grid adapter:
// - grid_paint: one full paint of 40 rows x 10 columns with a search highlight in every text
//   cell, an image column and a check column, against a tree view whose delegate draws the same
//   (background, the highlighted text, the image, the check box);
// - grid_delta_refresh: a 1,000-row change applied to a 50,000-row grid with 500 selected rows,
//   to the repainted grid (ours only);
// - grid_tree_search: a search on 50,000 rows in 2,000 groups from the timer's tick to the
//   repainted tree (ours only).
namespace {

using bench::HasWidgets;
using bench::TBenchTimer;
using bench::ShowExposed;

// Both paint views take their size from these: 90 * (8 + 2) + 4 = 904 pixels wide and 20 * 40 + 30
// = 830 high, which gives the ten columns their 900 pixels and forty 20-pixel rows their 800.
constexpr int kPaintRows = 40;
constexpr int kTextColumns = 8;
constexpr int kRowHeight = 20;
constexpr int kColumnWidth = 90;
constexpr int kDeltaRows = 50'000;
constexpr int kDeltaChanged = 1'000;
constexpr int kDeltaSelected = 500;
constexpr int kTreeRows = 50'000;
constexpr int kTreeGroups = 2'000;
// Used by the adapter's quick search and by TPaintDelegate alike, so both sides mark the same
// letters. MakePaintRows must keep this text in its cells, because the delegate splits each text
// at the match.
const QString kHighlight = QStringLiteral("ab");

QString TextField(int AColumn) { return QStringLiteral("T%1").arg(AColumn); }

// Row 3, for example, gets ID 4, T5 = "cell ab 3 5", IMG 1 and DONE true. IMG alternates between 0
// and 1 because MakeImages supplies two pictures, and DONE is true in every third row, so both box
// states get drawn.
std::unique_ptr<TkvtDataList> MakePaintRows()
{
    auto list = std::make_unique<TkvtDataList>();
    for (int row = 0; row < kPaintRows; ++row) {
        TkvtDataRecord *record = list->Add();
        record->SetField(QStringLiteral("ID"), TFieldValue(qint64(row + 1)));
        for (int c = 0; c < kTextColumns; ++c)
            record->SetField(TextField(c), TFieldValue(QStringLiteral("cell ab %1 %2").arg(row).arg(c)));
        record->SetField(QStringLiteral("IMG"), TFieldValue(qint64(row % 2)));
        record->SetField(QStringLiteral("DONE"), TFieldValue(row % 3 == 0));
    }
    return list;
}

// The order of the colours matters: IMG holds the position in this list, so 0 draws red and 1
// draws blue.
std::unique_ptr<Widgets::TImageList> MakeImages()
{
    auto images = std::make_unique<Widgets::TImageList>(16, 16);
    for (const QColor color : {QColor(Qt::red), QColor(Qt::blue)}) {
        QPixmap pixmap(16, 16);
        pixmap.fill(color);
        images->Add(pixmap);
    }
    return images;
}

void BM_GridPaint(benchmark::State &state)
{
    if (!HasWidgets(state))
        return;
    // Empty until a TBenchTimer fills it through the pointer it receives, so it can be called only
    // after the adapter has started a search. Declared ahead of the grid and adapter to outlive
    // the timers that point to it.
    std::function<void()> tick;
    const Threading::TTimerFactory previous =
        Widgets::SetTimerFactory([&tick] { return std::make_unique<TBenchTimer>(&tick); });
    const auto rows = MakePaintRows();
    const auto images = MakeImages();
    {
        // The inner scope destroys the adapter and then the grid before the timer factory is
        // restored, while the rows and images handed over as pointers still exist.
        TreeGrid::TVirtualTreeGrid grid;
        grid.resize(kColumnWidth * (kTextColumns + 2) + 4, kRowHeight * kPaintRows + 30);
        TkvtVTAdapter adapter;
        adapter.SetRowHeight(kRowHeight);
        adapter.SetTree(&grid);
        adapter.SetImages(images.get());
        for (int c = 0; c < kTextColumns; ++c)
            adapter.AddColumn(TextField(c), TextField(c), QString(), kColumnWidth);
        adapter.AddImageColumn(QStringLiteral("Img"), QStringLiteral("IMG"), kColumnWidth).SetImagePosition(TImagePosition::ipCenter);
        adapter.AddColumn(QStringLiteral("Done"), QStringLiteral("DONE"), QString(), kColumnWidth).SetCheckBox();
        adapter.SetDataList(rows.get());
        // The search text the cells highlight; the filter lets every row through.
        adapter.QuickSearch(TextField(0), kHighlight);
        // Runs the pending search by hand, so no real delay is waited out and the highlight is in
        // place before the first timed repaint.
        tick();
        if (!ShowExposed(grid) || int(grid.RootNodeCount()) != kPaintRows) {
            state.SkipWithError("the grid does not show the rows");
        } else {
            // repaint() paints inside the call; update() would only queue a paint event, and the
            // loop would time almost nothing.
            for (auto _ : state)
                grid.viewport()->repaint();
        }
    }
    Widgets::SetTimerFactory(previous);
}

// The peer: a model over the same table, and a delegate that draws what the adapter draws.
class TPaintModel final : public QAbstractTableModel {
public:
    explicit TPaintModel(TkvtDataList &AList) : FList(AList) {}
    // Zero for a valid parent keeps the model flat, with no children under any row.
    int rowCount(const QModelIndex &AParent) const override { return AParent.isValid() ? 0 : FList.Count(); }
    int columnCount(const QModelIndex &) const override { return kTextColumns + 2; }
    // Columns 0 to 7 give text, 8 the image number and 9 the flag, in the order in which
    // BM_GridPaint adds its columns. Other roles get an empty QVariant, which leaves fonts and
    // colours to the view.
    QVariant data(const QModelIndex &AIndex, int ARole) const override
    {
        if (ARole != Qt::DisplayRole)
            return {};
        const TkvtDataRecord *record = FList.GetItem(AIndex.row());
        if (AIndex.column() < kTextColumns)
            return record->GetField(TextField(AIndex.column())).AsString();
        if (AIndex.column() == kTextColumns)
            return record->GetField(QStringLiteral("IMG")).AsInt64();
        return record->GetField(QStringLiteral("DONE")).AsBoolean();
    }

private:
    TkvtDataList &FList;
};

// Draws each cell without calling the base class: background first, then the image, the check box
// or the text. It keeps only a reference to the image list, which must outlive it.
class TPaintDelegate final : public QStyledItemDelegate {
public:
    explicit TPaintDelegate(const Widgets::TImageList &AImages) : FImages(AImages) {}
    void paint(QPainter *APainter, const QStyleOptionViewItem &AOption, const QModelIndex &AIndex) const override
    {
        const QRect cell = AOption.rect;
        APainter->fillRect(cell, AOption.state.testFlag(QStyle::State_Selected) ? AOption.palette.highlight()
                                                                                 : AOption.palette.base());
        const QVariant value = AIndex.data();
        if (AIndex.column() == kTextColumns) {
            // Centres the image: in a 90-pixel column a 16-pixel picture starts (90 - 16) / 2 = 37
            // pixels from the left.
            FImages.Draw(*APainter, cell.left() + (cell.width() - FImages.Width()) / 2,
                         cell.top() + (cell.height() - FImages.Height()) / 2, int(value.toLongLong()));
            return;
        }
        if (AIndex.column() == kTextColumns + 1) {
            QStyleOptionButton box;
            // Thirteen pixels starting six before the centre leave six on either side of it.
            box.rect = QRect(cell.center() - QPoint(6, 6), QSize(13, 13));
            box.state = QStyle::State_Enabled | (value.toBool() ? QStyle::State_On : QStyle::State_Off);
            AOption.widget->style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &box, APainter, AOption.widget);
            return;
        }
        const QString text = value.toString();
        const QFontMetrics metrics(AOption.font);
        // Counts on finding a match. For "cell ab 3 5" the position is 5, which splits the text
        // into "cell ", "ab" and " 3 5", drawn one after another with x moved on by the measured
        // widths.
        const qsizetype at = text.indexOf(kHighlight, 0, Qt::CaseInsensitive);
        const int top = cell.top() + (cell.height() - metrics.height()) / 2;
        const int baseline = top + metrics.ascent();
        int x = cell.left() + 2;
        const QString before = text.left(at);
        const QString match = text.mid(at, kHighlight.size());
        APainter->drawText(x, baseline, before);
        x += metrics.horizontalAdvance(before);
        const int width = metrics.horizontalAdvance(match);
        // The marker is filled before the match is drawn, or it would cover the letters.
        APainter->fillRect(QRect(x, top, width, metrics.height()), QColor(0xFF, 0xFF, 0x96));
        APainter->drawText(x, baseline, match);
        APainter->drawText(x + width, baseline, text.mid(at + kHighlight.size()));
    }

private:
    const Widgets::TImageList &FImages;
};

void BM_QTreeViewPaint(benchmark::State &state)
{
    if (!HasWidgets(state))
        return;
    const auto rows = MakePaintRows();
    const auto images = MakeImages();
    QTreeView view;
    view.setUniformRowHeights(true);
    view.setRootIsDecorated(false);
    TPaintModel model(*rows);
    TPaintDelegate delegate(*images);
    // Neither setModel nor setItemDelegate takes ownership, so both objects can live on the stack.
    view.setModel(&model);
    view.setItemDelegate(&delegate);
    for (int c = 0; c < model.columnCount({}); ++c)
        view.setColumnWidth(c, kColumnWidth);
    view.resize(kColumnWidth * (kTextColumns + 2) + 4, kRowHeight * kPaintRows + 30);
    if (!ShowExposed(view)) {
        state.SkipWithError("the tree view's window was never exposed");
        return;
    }
    for (auto _ : state)
        view.viewport()->repaint();
}

void BM_GridDeltaRefresh(benchmark::State &state)
{
    if (!HasWidgets(state))
        return;
    TkvtDataList list;
    for (int i = 1; i <= kDeltaRows; ++i)
        list.Add({QStringLiteral("ID"), QStringLiteral("NAME"), QStringLiteral("PRICE")},
                 {qint64(i), QStringLiteral("Заказ %1").arg(i), double(i % 1000)});
    // Holds the new versions of the changed records. The IDs are multiples of 37 up to 37,000, so
    // each one exists among the 50,000 rows and none repeats.
    TkvtDataList server;
    for (int i = 1; i <= kDeltaChanged; ++i)
        server.Add({QStringLiteral("ID"), QStringLiteral("NAME"), QStringLiteral("PRICE")},
                   {qint64(i * 37), QStringLiteral("изменён %1").arg(i), 1.0});
    TkvtChangeDelta delta;
    for (int i = 1; i <= kDeltaChanged; ++i)
        delta.Items.append(TkvtChangeItem{qint64(i * 37), TkvtChangeType::dctUpdate, {QStringLiteral("PRICE")}});
    // Finds the new record for an ID from the delta; it returns a pointer into server, which
    // therefore has to live through the loop.
    const auto provider = [&server](qint64 AID) -> const TkvtDataRecord * {
        return server.FindByFieldFast(QStringLiteral("ID"), TFieldValue(AID));
    };
    TreeGrid::TVirtualTreeGrid grid;
    grid.resize(900, 600);
    TkvtVTAdapter adapter;
    adapter.SetMultiSelect(true);
    adapter.SetTree(&grid);
    adapter.AddColumn(QStringLiteral("Name"), QStringLiteral("NAME"));
    adapter.AddColumn(QStringLiteral("Price"), QStringLiteral("PRICE"));
    adapter.SetDataList(&list);
    // Sorts by the very column the delta changes, so a refresh also has to deal with rows whose
    // place in the order may shift.
    adapter.SetSort(QStringLiteral("PRICE"), TSortDirection::asdAscending);
    // Picks nodes 0, 97, 194 and so on up to 499 * 97 = 48,403, which stays within the 50,000
    // rows.
    for (int i = 0; i < kDeltaSelected; ++i)
        grid.SetSelected(grid.GetChild(nullptr, quint32(i * 97)), true);
    if (!ShowExposed(grid)) {
        state.SkipWithError("the grid's window was never exposed");
        return;
    }
    double price = 1.0;
    for (auto _ : state) {
        state.PauseTiming();
        // A new price in each round keeps the delta from writing a value the rows already hold.
        // The server's records are changed with the clock stopped.
        price += 1.0;
        for (TkvtDataRecord *record : server.GetAll())
            record->SetField(QStringLiteral("PRICE"), TFieldValue(price));
        state.ResumeTiming();
        adapter.ApplyDelta(delta, provider);
        grid.viewport()->repaint();
    }
    // Checked once after the loop: a refresh that dropped selected rows would have done different
    // work from the one meant to be measured.
    if (adapter.GetSelectedCount() != kDeltaSelected)
        state.SkipWithError("the selection was lost");
}

void BM_GridTreeSearch(benchmark::State &state)
{
    if (!HasWidgets(state))
        return;
    std::function<void()> tick;
    const Threading::TTimerFactory previous =
        Widgets::SetTimerFactory([&tick] { return std::make_unique<TBenchTimer>(&tick); });
    TkvtDataList groups;
    for (int g = 1; g <= kTreeGroups; ++g)
        groups.Add({QStringLiteral("ID"), QStringLiteral("NAME")}, {qint64(g), QStringLiteral("Группа %1").arg(g)});
    // GROUP_ID runs from 1 to 2,000, which gives each group 25 rows. The multiplication scatters
    // the numbers in the names: row 1 gets 7919 and row 13 gets 102,947 % 100,000 = 2947.
    TkvtDataList rows;
    for (int i = 1; i <= kTreeRows; ++i)
        rows.Add({QStringLiteral("ID"), QStringLiteral("NAME"), QStringLiteral("GROUP_ID")},
                 {qint64(i), QStringLiteral("Материал %1").arg(i * 7919 % 100'000), qint64(1 + i % kTreeGroups)});
    const QString values[2] = {QStringLiteral("123"), QStringLiteral("77")};
    {
        TreeGrid::TVirtualTreeGrid grid;
        grid.resize(600, 600);
        TkvtVTAdapter adapter;
        adapter.SetTree(&grid);
        adapter.AddColumn(QStringLiteral("Name"), QStringLiteral("NAME"));
        adapter.SetParentIDFieldName(QStringLiteral("GROUP_ID"));
        adapter.SetParentKeyFieldName(QStringLiteral("ID"));
        adapter.SetParentDisplayFieldName(QStringLiteral("NAME"));
        adapter.SetParentDataList(&groups);
        adapter.SetUseTreeMode(true);
        adapter.SetDataList(&rows);
        if (!ShowExposed(grid) || int(grid.RootNodeCount()) != kTreeGroups) {
            state.SkipWithError("the tree does not show the groups");
        } else {
            qint64 turn = 0;
            for (auto _ : state) {
                state.PauseTiming();
                // Alternating two texts makes each search differ from the one before. Only the
                // request is made here, untimed; the work starts with tick below.
                adapter.QuickSearch(QStringLiteral("NAME"), values[turn++ % 2]);
                state.ResumeTiming();
                tick();
                grid.viewport()->repaint();
            }
            // Looks at the last search only; an empty tree would have made the repaint trivial.
            if (grid.VisibleCount() == 0)
                state.SkipWithError("the search found nothing");
        }
    }
    Widgets::SetTimerFactory(previous);
}

} // namespace

BENCHMARK(BM_GridPaint)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QTreeViewPaint)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GridDeltaRefresh)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GridTreeSearch)->Unit(benchmark::kMillisecond);

// The strings must match the names of the registered functions exactly, and the unit is the one
// given at registration.
VELMORA_BENCH_COMPARE("grid_paint", "BM_GridPaint", "qtreeview", "BM_QTreeViewPaint", bench::Unit::Milliseconds);
VELMORA_BENCH_COMPARE("grid_delta_refresh", "BM_GridDeltaRefresh", "", "", bench::Unit::Milliseconds);
VELMORA_BENCH_COMPARE("grid_tree_search", "BM_GridTreeSearch", "", "", bench::Unit::Milliseconds);
