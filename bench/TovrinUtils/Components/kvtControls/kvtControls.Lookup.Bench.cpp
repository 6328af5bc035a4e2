/*
 * Times the type-ahead filter of TkvtLookupComboBox and, for comparison, that of a Qt proxy model.
 * Both benchmarks fill their rows from the same Name and Code generators and advance a counter
 * through the characters of kTyped, one per iteration. When the counter wraps to zero, an untimed
 * step empties the filter, so the next round narrows the full set again. After the loop both look
 * at the filtered rows and turn the run into an error if none are left.
 */
#include "support/BenchReport.h"
#include "support/WidgetBench.h"

#include "TovrinUtils/Components/kvtControls/kvtLookupComboBox.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/Threading/Threading.MainQueue.h"

#include <QListView>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>

#include <benchmark/benchmark.h>

#include <array>
#include <memory>

// Typing five characters into a combo over a handbook of 100,000 rows searched in two fields, each
// keystroke followed by the repaint of the list it filters, against a case-insensitive
// QSortFilterProxyModel over a QStandardItemModel of the same rows (both columns searched) under
// a QListView. One iteration is one keystroke; the field is emptied (untimed) before the first.
namespace {

using bench::HasWidgets;
using bench::ShowExposed;

constexpr int kRows = 100000;
const QString kTyped = QStringLiteral("мелов");

// The result depends on the index alone, so both benchmarks hold equal rows. The kind changes on
// each row and the finish after eight, so index 9 gives kind 1, finish 1 and a weight of 89. Of 48
// consecutive rows eight carry the first finish, the one that contains kTyped.
QString Name(int AIndex)
{
    static const std::array<const char *, 8> kinds = {"Бумага", "Картон", "Плёнка", "Бланк",
                                                       "Наклейка", "Конверт", "Визитка", "Буклет"};
    static const std::array<const char *, 6> finishes = {"мелованная", "офсетная", "матовая",
                                                          "глянцевая", "дизайнерская", "крафт"};
    return QStringLiteral("%1 %2 %3 г/м²")
        .arg(QString::fromUtf8(kinds[size_t(AIndex) % kinds.size()]),
             QString::fromUtf8(finishes[size_t(AIndex / 8) % finishes.size()]))
        .arg(80 + AIndex % 300);
}

QString Code(int AIndex) { return QStringLiteral("АРТ-%1").arg(AIndex, 6, 10, QLatin1Char('0')); }

// Runs the queued calls first and the deferred deletions second, so that objects those calls
// release with deleteLater go in the same pass instead of waiting for an event loop.
void Settle()
{
    Threading::ProcessPendingCalls();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void BM_LookupFilter(benchmark::State &state)
{
    if (!HasWidgets(state))
        return;
    TkvtDataList table;
    table.BeginBatchInsert();
    const int id = table.EnsureField(QStringLiteral("ID"));
    const int name = table.EnsureField(QStringLiteral("NAME"));
    const int code = table.EnsureField(QStringLiteral("CODE"));
    for (int i = 0; i < kRows; ++i) {
        TkvtDataRecord *record = table.AddFast();
        record->SetFieldByIndex(id, TFieldValue(i + 1));
        record->SetFieldByIndex(name, TFieldValue(Name(i)));
        record->SetFieldByIndex(code, TFieldValue(Code(i)));
    }
    table.EndBatchInsert();

    QWidget window;
    window.setGeometry(20, 20, 400, 120);
    auto *combo = new TkvtLookupComboBox(&window);
    combo->SetBounds(10, 10, 300, 30);
    combo->SetupLookup(&table, QStringLiteral("NAME"), QStringLiteral("ID"));
    combo->SetSearchFieldName(QStringLiteral("NAME;CODE"));
    if (!ShowExposed(window)) {
        state.SkipWithError("the combo's window was never exposed");
        return;
    }
    combo->SetFocus();
    int typed = 0;
    for (auto _ : state) {
        if (typed == 0) {
            state.PauseTiming();
            combo->CloseUp();
            combo->Clear();
            Settle();
            state.ResumeTiming();
        }
        combo->HandleKeyPress(kTyped[typed]);
        if (TkvtLookupDropDownForm *list = combo->DropDownForm())
            list->repaint();
        typed = (typed + 1) % int(kTyped.size());
    }
    // DroppedDown is tested first, so the form is dereferenced only while the list is open.
    if (!combo->DroppedDown() || combo->DropDownForm()->FilteredRecords().empty())
        state.SkipWithError("the typing did not reach the list");
    // The list is closed and the queued work done while the table and the window still exist; both
    // are locals that go at the end of the function.
    combo->CloseUp();
    Settle();
}

void BM_ProxyFilter(benchmark::State &state)
{
    if (!HasWidgets(state))
        return;
    QStandardItemModel model(kRows, 2);
    for (int i = 0; i < kRows; ++i) {
        model.setItem(i, 0, new QStandardItem(Name(i)));
        model.setItem(i, 1, new QStandardItem(Code(i)));
    }
    QSortFilterProxyModel proxy;
    proxy.setSourceModel(&model);
    proxy.setFilterCaseSensitivity(Qt::CaseInsensitive);
    // Key column -1 makes the proxy test all columns of a row, matching the two search fields of
    // the combo.
    proxy.setFilterKeyColumn(-1);
    QListView view;
    view.setUniformItemSizes(true);
    view.setModel(&proxy);
    view.setGeometry(20, 60, 300, 200);
    if (!ShowExposed(view)) {
        state.SkipWithError("the list view was never exposed");
        return;
    }
    int typed = 0;
    for (auto _ : state) {
        if (typed == 0) {
            state.PauseTiming();
            proxy.setFilterFixedString(QString());
            view.repaint();
            state.ResumeTiming();
        }
        // The proxy takes the whole prefix, not one key: typed 0 sets one character, typed 4 all
        // five.
        proxy.setFilterFixedString(kTyped.left(typed + 1));
        view.repaint();
        typed = (typed + 1) % int(kTyped.size());
    }
    if (proxy.rowCount() == 0)
        state.SkipWithError("the filter matched nothing");
}

VELMORA_BENCH_COMPARE("lookup_filter", "BM_LookupFilter", "qsortfilterproxy", "BM_ProxyFilter",
                      bench::Unit::Milliseconds);

} // namespace

BENCHMARK(BM_LookupFilter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProxyFilter)->Unit(benchmark::kMillisecond);
