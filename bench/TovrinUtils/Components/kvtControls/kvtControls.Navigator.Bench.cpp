#include "support/BenchReport.h"
#include "support/WidgetBench.h"

#include "TovrinUtils/Components/kvtControls/kvtCheckBox.h"
#include "TovrinUtils/Components/kvtControls/kvtDataNavigator.h"
#include "TovrinUtils/Components/kvtControls/kvtEdit.h"
#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QKeyEvent>

// binding_keystroke: one keystroke (a letter and a Backspace in turn) into an edit bound through a
// data navigator over 50,000 rows, delivered through the application to the focused edit: the
// edit posts into the current record, the table's change rebuilds the navigator's view (the base
// filter over every row) and finds the record again, the bound controls are shown again, and
// they repaint. Ours only; one frame (16.7 ms) is the budget.
namespace {

using bench::HasWidgets;
using bench::ShowExposed;

constexpr int kRows = 50000;
constexpr int kOtherEdits = 6;

void BM_BindingKeystroke(benchmark::State &state)
{
    if (!HasWidgets(state))
        return;
    const QStringList fields{QStringLiteral("ID"), QStringLiteral("NAME"), QStringLiteral("PRICE"),
                             QStringLiteral("QTY"), QStringLiteral("NOTE"), QStringLiteral("DELETED")};
    TkvtDataList list;
    list.BeginBatchInsert();
    for (int row = 1; row <= kRows; ++row) {
        TkvtDataRecord *record = list.AddFast();
        record->LoadField(fields[0], TFieldValue(qint64(row)));
        record->LoadField(fields[1], TFieldValue(QStringLiteral("Заказ %1, визитки 90×50").arg(row)));
        record->LoadField(fields[2], TFieldValue(row * 1.25));
        record->LoadField(fields[3], TFieldValue(qint64(row % 100)));
        record->LoadField(fields[4], TFieldValue(QStringLiteral("примечание %1").arg(row)));
        record->LoadField(fields[5], TFieldValue(row % 10 == 0));
    }
    list.EndBatchInsert();

    QWidget window;
    window.resize(700, 400);
    Widgets::TComponent form;
    TkvtDataNavigator navigator(&window, &form);
    navigator.SetBaseFilter(QStringLiteral("DELETED = False"));
    auto *name = new TkvtEdit(&window, &form);
    name->setGeometry(10, 10, 330, 30);
    navigator.AddBinding(name, QStringLiteral("NAME"));
    for (int i = 0; i < kOtherEdits; ++i) {
        auto *edit = new TkvtEdit(&window, &form);
        edit->setGeometry(10 + (i + 1) % 2 * 340, 10 + (i + 1) / 2 * 40, 330, 30);
        navigator.AddBinding(edit, fields[size_t(2 + i % 3)]);
    }
    auto *deleted = new TkvtCheckBox(&window, &form);
    deleted->setGeometry(10, 200, 200, 30);
    navigator.AddBinding(deleted, QStringLiteral("DELETED"));
    navigator.SetDataList(&list);
    if (!ShowExposed(window)) {
        state.SkipWithError("the window was never exposed");
        return;
    }
    navigator.MoveTo(kRows / 3);
    name->SetFocus();
    name->SetCaretPos(name->Text().size());
    QApplication::processEvents();
    const QString before = name->Text();
    const qint32 recNo = navigator.CurrentRecord()->RecNo();

    bool letter = true;
    for (auto _ : state) {
        QKeyEvent press(QEvent::KeyPress, letter ? Qt::Key_W : Qt::Key_Backspace, Qt::NoModifier,
                        letter ? QStringLiteral("ш") : QStringLiteral("\b"));
        QApplication::sendEvent(&window, &press);
        QKeyEvent release(QEvent::KeyRelease, letter ? Qt::Key_W : Qt::Key_Backspace, Qt::NoModifier);
        QApplication::sendEvent(&window, &release);
        window.repaint();
        letter = !letter;
    }
    const QString stored = list.FindByRecNo(recNo)->GetField(QStringLiteral("NAME")).AsString();
    if (stored != name->Text() || (stored != before && stored != before + QStringLiteral("ш")))
        state.SkipWithError("the keys did not reach the record through the binding");
}

} // namespace

BENCHMARK(BM_BindingKeystroke)->Unit(benchmark::kMillisecond);

VELMORA_BENCH_COMPARE("binding_keystroke", "BM_BindingKeystroke", "", "", bench::Unit::Milliseconds);
