/*
 * Builds a list of records, shows it in a tree through TkvtVTAdapter and binds edits, check boxes
 * and memos to its fields, then times selecting one ID after another. The list of field names ties
 * the parts together: the code that fills the records and the code that binds the controls both
 * walk it with a running index, so their loops must keep the same order. Showing the window and
 * selecting the first row happen before timing starts. The first text edit is read at the end to
 * prove that the bindings worked.
 */
#include "support/BenchReport.h"
#include "support/WidgetBench.h"

#include "TovrinUtils/Components/kvtControls/kvtCheckBox.h"
#include "TovrinUtils/Components/kvtControls/kvtEdit.h"
#include "TovrinUtils/Components/kvtControls/kvtMemo.h"
#include "TovrinUtils/Components/kvtControls/kvtVTAdapter.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/TreeGrid/TreeGrid.h"

#include <benchmark/benchmark.h>

#include <QApplication>

// binding_row_move: the current row of a grid over 1,000 rows moves to the next row, and the 20
// controls bound to it (12 text edits, 4 number edits, 2 check boxes, 2 memos) show the new row;
// timed from the move to the controls updated and the window repainted. Ours only.
namespace {

using bench::HasWidgets;
using bench::ShowExposed;

constexpr int kRows = 1000;
constexpr int kTextEdits = 12;
constexpr int kNumberEdits = 4;
constexpr int kCheckBoxes = 2;
constexpr int kMemos = 2;

void BM_BindingRowMove(benchmark::State &state)
{
    if (!HasWidgets(state))
        return;
    // Index 0 is ID, 1 to 12 the texts, 13 to 16 the prices, 17 and 18 the flags, 19 and 20 the
    // notes.
    QStringList fields{QStringLiteral("ID")};
    for (int i = 0; i < kTextEdits; ++i)
        fields << QStringLiteral("TEXT_%1").arg(i);
    for (int i = 0; i < kNumberEdits; ++i)
        fields << QStringLiteral("PRICE_%1").arg(i);
    for (int i = 0; i < kCheckBoxes; ++i)
        fields << QStringLiteral("FLAG_%1").arg(i);
    for (int i = 0; i < kMemos; ++i)
        fields << QStringLiteral("NOTE_%1").arg(i);

    // Declared before the adapter, which is given a pointer to it, so the list is destroyed after
    // the adapter.
    TkvtDataList list;
    for (int row = 1; row <= kRows; ++row) {
        TkvtDataRecord *record = list.Add();
        int field = 0;
        record->SetField(fields[field++], TFieldValue(qint64(row)));
        for (int i = 0; i < kTextEdits; ++i)
            record->SetField(fields[field++], TFieldValue(QStringLiteral("row %1 text %2").arg(row).arg(i)));
        for (int i = 0; i < kNumberEdits; ++i)
            record->SetField(fields[field++], TFieldValue(row * 1.25 + i));
        // Row 3 gives false and true, row 4 true and false, so both check boxes change on each
        // move, including the wrap from row 1000 to row 1. The other values contain the row number
        // and change as well.
        for (int i = 0; i < kCheckBoxes; ++i)
            record->SetField(fields[field++], TFieldValue((row + i) % 2 == 0));
        for (int i = 0; i < kMemos; ++i)
            record->SetField(fields[field++],
                             TFieldValue(QStringLiteral("row %1\r\nnote %2\r\nthird line").arg(row).arg(i)));
    }

    QWidget window;
    window.resize(1200, 800);
    Widgets::TComponent form;
    auto *tree = new TreeGrid::TVirtualTreeGrid(&window);
    tree->setGeometry(0, 0, 500, 800);
    TkvtVTAdapter adapter;
    adapter.SetTree(tree);
    adapter.AddColumn(QStringLiteral("ID"), QStringLiteral("ID"));
    adapter.AddColumn(QStringLiteral("Text"), QStringLiteral("TEXT_0"));
    adapter.SetDataList(&list);
    // Starts past ID, which has a grid column but no bound control.
    int field = 1;
    const auto place = [&](QWidget *AControl, int AIndex) {
        // Two columns to the right of the tree: index 5 lands at x = 520 + 330 = 850 and y = 10 +
        // 2 * 70 = 150. The last index, 19, ends at y = 700, inside the window.
        AControl->setGeometry(520 + AIndex % 2 * 330, 10 + AIndex / 2 * 70, 320, 60);
        adapter.AddBinding(AControl, fields[field++]);
    };
    int index = 0;
    auto *first = new TkvtEdit(&window, &form);
    place(first, index++);
    for (int i = 1; i < kTextEdits; ++i)
        place(new TkvtEdit(&window, &form), index++);
    for (int i = 0; i < kNumberEdits; ++i) {
        auto *edit = new TkvtEdit(&window, &form);
        edit->NumberSettings().SetInputMode(TkvtInputMode::imFloat);
        place(edit, index++);
    }
    for (int i = 0; i < kCheckBoxes; ++i)
        place(new TkvtCheckBox(&window, &form), index++);
    for (int i = 0; i < kMemos; ++i)
        place(new TkvtMemo(&window, &form), index++);
    if (!ShowExposed(window)) {
        state.SkipWithError("the window was never exposed");
        return;
    }
    // Puts the first selection and the paints still pending outside the timed loop.
    adapter.SelectByID(1);
    QApplication::processEvents();

    qint64 id = 1;
    for (auto _ : state) {
        // Goes from 1 to 2 and from 1000 back to 1, so an iteration never selects the row that is
        // already current.
        id = id % kRows + 1;
        adapter.SelectByID(id);
        // Runs the queued updates and paints within the iteration; without it only the selection
        // call would be timed.
        QApplication::processEvents();
    }
    if (first->Text() != QStringLiteral("row %1 text 0").arg(id))
        state.SkipWithError("the bound controls did not follow the grid");
}

} // namespace

BENCHMARK(BM_BindingRowMove)->Unit(benchmark::kMillisecond);

VELMORA_BENCH_COMPARE("binding_row_move", "BM_BindingRowMove", "", "", bench::Unit::Milliseconds);
