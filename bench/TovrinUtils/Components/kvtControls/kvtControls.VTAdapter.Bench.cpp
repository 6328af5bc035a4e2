/*
 * Compares the grid adapter with a Qt tree view on binding, searching and sorting the same kind of
 * table. MakeOrders and MakeHandbook generate the tables; TAdapterGrid joins a grid and its
 * adapter, while TOrdersModel gives the tree view the same cells, with a proxy on top for
 * filtering or sorting. Row height is measured on a tree view and passed to the grid, so both
 * paint about the same number of rows. The benchmarks prepare data and views first, require an
 * exposed window, repaint synchronously inside the loop and check the outcome afterwards.
 */
#include "support/BenchReport.h"
#include "support/BenchTimer.h"
#include "support/WidgetBench.h"

#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.View.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/Rtl/Rtl.FloatFormat.h"
#include "Platform/TreeGrid/TreeGrid.h"
#include "Platform/Widgets/Widgets.Timers.h"

#include <benchmark/benchmark.h>

#include <QAbstractTableModel>
#include <QHash>
#include <QSortFilterProxyModel>
#include <QTreeView>

#include <memory>
#include <vector>

// The grid adapter over a table against a tree view over an item model that reads the same table
// (texts, the price format and two lookups answered from the table's records, as the adapter
// answers them):
// - grid_refresh: binding 100,000 rows of 8 columns (2 lookups) and the first paint, against the
//   model's reset and the first paint;
// - grid_search: a quick search over 3 fields of 50,000 rows from the timer's tick to the
//   repainted grid (full-text indexes), against a sort-filter proxy's contains-filter and repaint;
// - grid_sort: a header click on 100,000 rows without an index, against the proxy's sort and
//   repaint; grid_sort_btree: the same click with a B-tree index on the field.
// Both views have the same size, columns and row height; tables are built once, outside the timing.
namespace {

using bench::HasWidgets;
using bench::TBenchTimer;
using bench::ShowExposed;

constexpr int kRefreshRows = 100'000;
constexpr int kSearchRows = 50'000;
constexpr int kSortRows = 100'000;
constexpr int kStatuses = 12;
constexpr int kManagers = 40;
constexpr int kViewWidth = 900;
constexpr int kViewHeight = 600;
constexpr int kRowHeight = 18;
// The eight columns of the refresh take 880 of the 900 pixels, so they fit side by side and the
// lookup columns at the end are painted too.
constexpr int kColumnWidth = 110;

const QString kPriceFormat = QStringLiteral("#,##0.00");
const QStringList kFields = {QStringLiteral("ID"),    QStringLiteral("NAME"),      QStringLiteral("CUSTOMER"),
                             QStringLiteral("NOTE"),  QStringLiteral("PRICE"),     QStringLiteral("QTY"),
                             QStringLiteral("STATUS_ID"), QStringLiteral("MANAGER_ID")};
// These three are positions in kFields and must change with its order.
constexpr int kPriceColumn = 4;
constexpr int kStatusColumn = 6;
constexpr int kManagerColumn = 7;
// The fields a search reads.
const QStringList kSearchFields = {QStringLiteral("NAME"), QStringLiteral("CUSTOMER"), QStringLiteral("NOTE")};
// Two values in turn, so every search filters anew.
const QString kSearchValues[2] = {QStringLiteral("1234"), QStringLiteral("777")};

// Orders: ID, NAME, CUSTOMER, NOTE, PRICE, QTY, STATUS_ID, MANAGER_ID.
std::unique_ptr<TkvtDataList> MakeOrders(int ARows)
{
    auto list = std::make_unique<TkvtDataList>();
    std::vector<int> columns;
    // The indexes are collected in the order of kFields, so columns[4] below is PRICE, and rows
    // are written without finding a field by name.
    for (const QString &field : kFields)
        columns.push_back(list->EnsureField(field));
    list->BeginBatchInsert();
    for (int i = 0; i < ARows; ++i) {
        TkvtDataRecord *record = list->AddFast();
        record->SetFieldByIndex(columns[0], qint64(i + 1));
        record->SetFieldByIndex(columns[1], QStringLiteral("Заказ %1 визитки").arg(i + 1));
        // The multiplier shares no factor with 50,000, so the numbers are scattered and repeat
        // only after 50,000 rows. Row index 7 gives 55,433 and thus 5433. The largest product,
        // about 792 million, still fits in an int.
        record->SetFieldByIndex(columns[2], QStringLiteral("ООО Печатный двор %1").arg(i * 7919 % 50'000));
        record->SetFieldByIndex(columns[3], QStringLiteral("доставка до %1:00").arg(9 + i % 10));
        // Prices lie between 0 and 24,999.75 in steps of a quarter and do not follow the row
        // order, which leaves the sort real work. Index 3000 gives 111,000, then 11,000, then
        // 2750.
        record->SetFieldByIndex(columns[4], (i * 37 % 100'000) / 4.0);
        record->SetFieldByIndex(columns[5], qint64(i * 13 % 500));
        // Both foreign keys start at 1, as the IDs of MakeHandbook do, so with handbooks of
        // kStatuses and kManagers rows each key finds its name.
        record->SetFieldByIndex(columns[6], qint64(1 + i % kStatuses));
        record->SetFieldByIndex(columns[7], qint64(1 + i % kManagers));
    }
    list->EndBatchInsert();
    return list;
}

// Rows are numbered from 1 to ARows and named with the prefix and that number, so the name for a
// key can be told from the key.
std::unique_ptr<TkvtDataList> MakeHandbook(int ARows, const QString &APrefix)
{
    auto list = std::make_unique<TkvtDataList>();
    const int id = list->EnsureField(QStringLiteral("ID"));
    const int name = list->EnsureField(QStringLiteral("NAME"));
    list->BeginBatchInsert();
    for (int i = 1; i <= ARows; ++i) {
        TkvtDataRecord *record = list->AddFast();
        record->SetFieldByIndex(id, qint64(i));
        record->SetFieldByIndex(name, APrefix + QString::number(i));
    }
    list->EndBatchInsert();
    return list;
}

// The peer's model: every cell read from the table when the view asks, the lookups through hashes
// built at each reset (the adapter builds its lookup caches anew after each invalidation).
class TOrdersModel final : public QAbstractTableModel {
public:
    // The tables are not owned and must outlive the model. A null handbook is allowed and leaves
    // its name hash empty.
    TOrdersModel(TkvtDataList &AOrders, TkvtDataList *AStatuses, TkvtDataList *AManagers,
                 const QStringList &AFields = kFields)
        : FOrders(AOrders), FStatuses(AStatuses), FManagers(AManagers), FFields(AFields)
    {
        Rebuild();
    }
    void Reset()
    {
        // The rebuild has to stay between these two calls: they tell attached views and proxies to
        // drop indexes that refer to the old rows.
        beginResetModel();
        Rebuild();
        endResetModel();
    }
    // The model is a flat table, so a valid parent, meaning a cell, has no children.
    int rowCount(const QModelIndex &AParent) const override { return AParent.isValid() ? 0 : int(FRecords.size()); }
    int columnCount(const QModelIndex &AParent) const override { return AParent.isValid() ? 0 : int(FFields.size()); }
    // The row is a source row and must be in range; there is no check.
    const TkvtDataRecord *Record(int ARow) const { return FRecords[size_t(ARow)]; }
    QVariant data(const QModelIndex &AIndex, int ARole) const override
    {
        // Other roles, such as fonts and colours, get an empty value, so they cost no table
        // access.
        if (ARole != Qt::DisplayRole)
            return {};
        const TkvtDataRecord *record = FRecords[size_t(AIndex.row())];
        const TFieldValue value = record->GetField(FFields[AIndex.column()]);
        // The column constants below are positions in kFields, so a model over another list of
        // fields returns plain text for its cells.
        if (FFields != kFields)
            return value.AsString();
        switch (AIndex.column()) {
        case kPriceColumn: return Rtl::FormatFloat(kPriceFormat, value.AsFloat());
        // Keys are compared as text, in the form AsString gives them both here and in Names. An
        // unknown key yields an empty string.
        case kStatusColumn: return FStatusNames.value(value.AsString());
        case kManagerColumn: return FManagerNames.value(value.AsString());
        default: return value.AsString();
        }
    }
    QVariant headerData(int ASection, Qt::Orientation AOrientation, int ARole) const override
    {
        if (AOrientation == Qt::Horizontal && ARole == Qt::DisplayRole)
            return FFields.value(ASection);
        return {};
    }

private:
    static QHash<QString, QString> Names(TkvtDataList *AList)
    {
        QHash<QString, QString> names;
        // If an ID occurs twice, the later record replaces the earlier one in the hash.
        if (AList)
            for (const TkvtDataRecord *record : AList->GetAll())
                names.insert(record->GetField(QStringLiteral("ID")).AsString(),
                             record->GetField(QStringLiteral("NAME")).AsString());
        return names;
    }
    // Takes a new snapshot of record pointers and names. Cell values are not copied, so data()
    // reads them live. Once a view is attached, call it only through Reset.
    void Rebuild()
    {
        FRecords = FOrders.GetAll();
        FStatusNames = Names(FStatuses);
        FManagerNames = Names(FManagers);
    }

    TkvtDataList &FOrders;
    TkvtDataList *FStatuses;
    TkvtDataList *FManagers;
    QStringList FFields;
    // These pointers are owned by the table, so they hold only as long as their records stay in
    // it.
    std::vector<TkvtDataRecord *> FRecords;
    QHash<QString, QString> FStatusNames;
    QHash<QString, QString> FManagerNames;
};

// The sort key of the proxy: the price as a number, as the adapter compares it.
class TNumericSortProxy final : public QSortFilterProxyModel {
public:
    // The model passed here must also be set as the source model, because lessThan uses source
    // rows to fetch records from it.
    explicit TNumericSortProxy(const TOrdersModel &AModel) : FModel(AModel) {}

protected:
    // Prices are compared as numbers because the model shows them as formatted text, where
    // 1,000.00 would come before 200.00. The other columns keep Qt's own comparison.
    bool lessThan(const QModelIndex &ALeft, const QModelIndex &ARight) const override
    {
        if (ALeft.column() != kPriceColumn)
            return QSortFilterProxyModel::lessThan(ALeft, ARight);
        return Price(ALeft.row()) < Price(ARight.row());
    }

private:
    double Price(int ARow) const { return FModel.Record(ARow)->GetField(QStringLiteral("PRICE")).AsFloat(); }
    const TOrdersModel &FModel;
};

void SetUpTreeView(QTreeView &AView)
{
    // With uniform heights the view measures one row and applies the result to the rest, instead
    // of measuring 100,000.
    AView.setUniformRowHeights(true);
    AView.setRootIsDecorated(false);
    AView.resize(kViewWidth, kViewHeight);
}

// Call it after setModel, since the number of columns is read from the view's model.
void SizeTreeViewColumns(QTreeView &AView)
{
    for (int c = 0; c < AView.model()->columnCount(); ++c)
        AView.setColumnWidth(c, kColumnWidth);
}

// The row height the tree view paints AOrders with; the grid takes the same.
int TreeViewRowHeight(TkvtDataList &AOrders)
{
    QTreeView probe;
    SetUpTreeView(probe);
    TOrdersModel model(AOrders, nullptr, nullptr);
    probe.setModel(&model);
    // The probe is not shown; it only asks for the size hint of the first row. The hint is not
    // positive when there is no row to measure, and then kRowHeight is used.
    const int height = probe.sizeHintForRow(0);
    return height > 0 ? height : kRowHeight;
}

// The orders of the refresh and the two handbooks its lookup columns read.
struct TRefreshTables {
    // The three members are built when the struct is created, outside the timed loops. Handbook
    // sizes equal the divisors used in MakeOrders, so no order refers to a missing row.
    std::unique_ptr<TkvtDataList> Orders = MakeOrders(kRefreshRows);
    std::unique_ptr<TkvtDataList> Statuses = MakeHandbook(kStatuses, QStringLiteral("Статус "));
    std::unique_ptr<TkvtDataList> Managers = MakeHandbook(kManagers, QStringLiteral("Менеджер "));
};

// An adapter with one column per field over a shown grid, bound to nothing yet.
struct TAdapterGrid {
    // The grid is declared before the adapter and is therefore destroyed after it, so the adapter
    // does not outlive the tree it was given.
    TreeGrid::TVirtualTreeGrid Grid;
    TkvtVTAdapter Adapter;

    explicit TAdapterGrid(int ARowHeight)
    {
        Grid.resize(kViewWidth, kViewHeight);
        Adapter.SetRowHeight(ARowHeight);
        Adapter.SetTree(&Grid);
    }
    // Columns are added in the order of AFields, which is why callers may use positions in that
    // list to index Columns().
    void AddColumns(const QStringList &AFields)
    {
        for (const QString &field : AFields)
            Adapter.AddColumn(field, field, QString(), kColumnWidth);
    }
};

void BM_GridRefresh(benchmark::State &state)
{
    if (!HasWidgets(state))
        return;
    const TRefreshTables tables;
    TAdapterGrid view(TreeViewRowHeight(*tables.Orders));
    view.AddColumns(kFields);
    view.Adapter.Columns()[kPriceColumn].SetFormat(kPriceFormat);
    view.Adapter.Columns()[kStatusColumn].SetLookup(tables.Statuses.get(), QStringLiteral("ID"), QStringLiteral("NAME"));
    view.Adapter.Columns()[kManagerColumn].SetLookup(tables.Managers.get(), QStringLiteral("ID"), QStringLiteral("NAME"));
    if (!ShowExposed(view.Grid)) {
        state.SkipWithError("the grid's window was never exposed");
        return;
    }
    for (auto _ : state) {
        // Unbinding first makes the binding below a real change of table instead of a repeat. With
        // the lookup caches dropped as well, an iteration pays for building them again, as Reset
        // does in the model.
        view.Adapter.SetDataList(nullptr);
        view.Adapter.InvalidateAllLookupCaches();
        view.Adapter.SetDataList(tables.Orders.get());
        view.Grid.viewport()->repaint();
    }
    // The row count proves the binding, and the built cache proves that painting reached a lookup
    // column.
    if (int(view.Grid.RootNodeCount()) != kRefreshRows ||
        !view.Adapter.Columns()[kStatusColumn].LookupCacheBuilt())
        state.SkipWithError("the grid does not show the table");
}

void BM_QTreeViewRefresh(benchmark::State &state)
{
    if (!HasWidgets(state))
        return;
    const TRefreshTables tables;
    QTreeView view;
    SetUpTreeView(view);
    // The handbooks are passed to the model, so its Reset rebuilds both name hashes within the
    // timed step.
    TOrdersModel model(*tables.Orders, tables.Statuses.get(), tables.Managers.get());
    view.setModel(&model);
    SizeTreeViewColumns(view);
    if (!ShowExposed(view)) {
        state.SkipWithError("the tree view's window was never exposed");
        return;
    }
    for (auto _ : state) {
        model.Reset();
        view.viewport()->repaint();
    }
    if (model.rowCount({}) != kRefreshRows)
        state.SkipWithError("the tree view does not show the table");
}

void BM_GridSearch(benchmark::State &state)
{
    if (!HasWidgets(state))
        return;
    // The bench timer gets the address of this function object and stores its handler there, so
    // calling tick() fires the timer at once, without a real delay. It is declared before the view
    // so that it outlives the timers created for it.
    std::function<void()> tick;
    // The factory has to be replaced before the adapter is created, and the previous one is put
    // back at the end. There is no return in between, so that also happens when the window is not
    // exposed.
    const Threading::TTimerFactory previous =
        Widgets::SetTimerFactory([&tick] { return std::make_unique<TBenchTimer>(&tick); });
    const auto orders = MakeOrders(kSearchRows);
    // The indexes are built here, before the loop, so their cost is not part of the search time.
    for (const QString &field : kSearchFields)
        orders->CreateFTSIndex(field);
    {
        // The inner block destroys the adapter and its timer before the former factory returns and
        // before tick goes out of scope.
        TAdapterGrid view(TreeViewRowHeight(*orders));
        view.AddColumns(kSearchFields);
        view.Adapter.SetSearchFields(kSearchFields.join(u';'));
        view.Adapter.SetDataList(orders.get());
        int searches = 0;
        view.Adapter.OnSearchComplete = [&searches](QObject *) { ++searches; };
        if (!ShowExposed(view.Grid)) {
            state.SkipWithError("the grid's window was never exposed");
        } else {
            qint64 turn = 0;
            for (auto _ : state) {
                state.PauseTiming();
                // This only requests the search; the filtering runs when the timer fires, so the
                // request stays outside the timing.
                view.Adapter.QuickSearchMulti(kSearchFields, kSearchValues[turn++ % 2]);
                state.ResumeTiming();
                tick();
                view.Grid.viewport()->repaint();
            }
            // The count is saved before the two extra searches below, which would raise it above
            // the number of iterations.
            const int searched = searches;
            // Each value is searched once more, untimed, to report its number of rows. The proxy
            // benchmark publishes the same two counters, so the hits of both sides can be
            // compared.
            for (int value = 0; value < 2; ++value) {
                view.Adapter.QuickSearchMulti(kSearchFields, kSearchValues[value]);
                tick();
                state.counters[value == 0 ? "rows1" : "rows2"] = double(view.Grid.RootNodeCount());
            }
            if (searched != int(state.iterations()) || view.Grid.RootNodeCount() == 0)
                state.SkipWithError("the searches found nothing");
        }
    }
    Widgets::SetTimerFactory(previous);
}

void BM_ProxySearch(benchmark::State &state)
{
    if (!HasWidgets(state))
        return;
    const auto orders = MakeOrders(kSearchRows);
    // The three searched fields only, as in the grid.
    TOrdersModel model(*orders, nullptr, nullptr, kSearchFields);
    QSortFilterProxyModel proxy;
    proxy.setSourceModel(&model);
    proxy.setFilterKeyColumn(-1);
    proxy.setFilterCaseSensitivity(Qt::CaseInsensitive);
    QTreeView view;
    SetUpTreeView(view);
    view.setModel(&proxy);
    SizeTreeViewColumns(view);
    if (!ShowExposed(view)) {
        state.SkipWithError("the tree view's window was never exposed");
        return;
    }
    qint64 turn = 0;
    for (auto _ : state) {
        // The value alternates, so the filter set here differs from that of the iteration before.
        // Filtering happens within this call, and the repaint then shows its result.
        proxy.setFilterFixedString(kSearchValues[turn++ % 2]);
        view.viewport()->repaint();
    }
    for (int value = 0; value < 2; ++value) {
        proxy.setFilterFixedString(kSearchValues[value]);
        state.counters[value == 0 ? "rows1" : "rows2"] = double(proxy.rowCount());
    }
    if (proxy.rowCount() == 0)
        state.SkipWithError("the proxy found nothing");
}

// A header click on the PRICE column, in turn descending and ascending.
void ClickPriceHeader(TreeGrid::TVirtualTreeGrid &AGrid, int APriceColumn)
{
    // The grid's click handler is called directly with a filled-in hit, so no mouse event or hit
    // test adds to the time.
    TreeGrid::THeaderHitInfo hit;
    hit.Column = APriceColumn;
    hit.Button = Qt::LeftButton;
    hit.HitPosition = TreeGrid::THeaderHitPosition::OnColumn;
    AGrid.OnHeaderClick(hit);
}

// Both grid sorts share this body and differ only in the index on PRICE, which is created before
// the timing starts.
void GridSort(benchmark::State &state, bool AWithBTree)
{
    if (!HasWidgets(state))
        return;
    const auto orders = MakeOrders(kSortRows);
    if (AWithBTree)
        orders->CreateBTreeIndex(QStringLiteral("PRICE"));
    const QStringList fields = {QStringLiteral("ID"), QStringLiteral("NAME"), QStringLiteral("PRICE")};
    TAdapterGrid view(TreeViewRowHeight(*orders));
    view.AddColumns(fields);
    view.Adapter.SetDataList(orders.get());
    if (!ShowExposed(view.Grid)) {
        state.SkipWithError("the grid's window was never exposed");
        return;
    }
    for (auto _ : state) {
        // The position is looked up in the same list that built the columns; here PRICE is 2, not
        // kPriceColumn.
        ClickPriceHeader(view.Grid, int(fields.indexOf(QStringLiteral("PRICE"))));
        view.Grid.viewport()->repaint();
    }
    // The view must still hold all rows, and the adapter must name PRICE as its sort field, which
    // shows that the clicks arrived.
    const QList<qint32> order = view.Adapter.View()->ToAllRecNoArray();
    if (order.size() != kSortRows || view.Adapter.SortFieldName() != QStringLiteral("PRICE"))
        state.SkipWithError("the click did not sort the rows");
}

void BM_GridSort(benchmark::State &state) { GridSort(state, false); }
void BM_GridSortBTree(benchmark::State &state) { GridSort(state, true); }

void BM_ProxySort(benchmark::State &state)
{
    if (!HasWidgets(state))
        return;
    const auto orders = MakeOrders(kSortRows);
    TOrdersModel model(*orders, nullptr, nullptr);
    TNumericSortProxy proxy(model);
    proxy.setSourceModel(&model);
    QTreeView view;
    SetUpTreeView(view);
    view.setModel(&proxy);
    // The model keeps its eight columns because the price format and the sort key depend on
    // positions in kFields. Hiding all but ID, NAME and PRICE leaves the columns that the grid
    // shows.
    for (int c = 0; c < model.columnCount({}); ++c)
        view.setColumnHidden(c, c != 0 && c != 1 && c != kPriceColumn);
    SizeTreeViewColumns(view);
    if (!ShowExposed(view)) {
        state.SkipWithError("the tree view's window was never exposed");
        return;
    }
    qint64 turn = 0;
    for (auto _ : state) {
        // Even turns sort descending and odd ones ascending, starting with descending, so an
        // iteration has to reorder the rows left by the one before.
        proxy.sort(kPriceColumn, turn++ % 2 == 0 ? Qt::DescendingOrder : Qt::AscendingOrder);
        view.viewport()->repaint();
    }
    if (proxy.rowCount() != kSortRows)
        state.SkipWithError("the proxy lost rows");
}

} // namespace

BENCHMARK(BM_GridRefresh)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QTreeViewRefresh)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GridSearch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProxySearch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GridSort)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GridSortBTree)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProxySort)->Unit(benchmark::kMillisecond);

// The benchmarks are named here by strings, which must match the functions registered above;
// renaming one means changing both places.
VELMORA_BENCH_COMPARE("grid_refresh", "BM_GridRefresh", "qtreeview", "BM_QTreeViewRefresh", bench::Unit::Milliseconds);
VELMORA_BENCH_COMPARE("grid_search", "BM_GridSearch", "qsortfilterproxy", "BM_ProxySearch", bench::Unit::Milliseconds);
VELMORA_BENCH_COMPARE("grid_sort", "BM_GridSort", "qsortfilterproxy", "BM_ProxySort", bench::Unit::Milliseconds);
VELMORA_BENCH_COMPARE("grid_sort_btree", "BM_GridSortBTree", "", "", bench::Unit::Milliseconds);
