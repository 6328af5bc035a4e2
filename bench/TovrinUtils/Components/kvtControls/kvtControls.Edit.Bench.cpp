#include "support/BenchReport.h"
#include "support/WidgetBench.h"

#include "TovrinUtils/Components/kvtControls/kvtCore.h"
#include "TovrinUtils/Components/kvtControls/kvtEdit.h"

#include <QKeyEvent>
#include <QLineEdit>

#include <benchmark/benchmark.h>

#include <memory>

// Typing into a 200-character field: 1,000 keystrokes, a letter and a Backspace in turn, each
// delivered through the application (so through the focus manager's filter for ours) and each
// followed by its repaint, against a QLineEdit of the same size, font and text taking the same
// keys.
namespace {

using bench::HasWidgets;
using bench::ShowExposed;

constexpr int kKeystrokes = 1000;
constexpr int kFieldLength = 200;
const QSize kFieldSize(400, 30);
const Widgets::TFont kFont(QStringLiteral("Segoe UI"), 10);

QString FieldText()
{
    QString text;
    while (text.size() < kFieldLength)
        text += QStringLiteral("Заказ №2024-0157, визитки 90×50 ");
    return text.left(kFieldLength);
}

// The keys go to ATarget (the window for ours, the focused line edit for the peer), then APaint
// repaints the field.
template <class TPaint>
void Keystrokes(QWidget *ATarget, TPaint APaint)
{
    for (int i = 0; i < kKeystrokes; ++i) {
        const bool letter = i % 2 == 0;
        QKeyEvent press(QEvent::KeyPress, letter ? Qt::Key_W : Qt::Key_Backspace, Qt::NoModifier,
                        letter ? QStringLiteral("ш") : QStringLiteral("\b"));
        QApplication::sendEvent(ATarget, &press);
        QKeyEvent release(QEvent::KeyRelease, letter ? Qt::Key_W : Qt::Key_Backspace, Qt::NoModifier);
        QApplication::sendEvent(ATarget, &release);
        APaint();
    }
}

void BM_EditKeystroke(benchmark::State &state)
{
    if (!HasWidgets(state))
        return;
    QWidget window;
    window.resize(kFieldSize + QSize(20, 20));
    auto *edit = new TkvtEdit(&window);
    edit->SetBounds(10, 10, kFieldSize.width(), kFieldSize.height());
    edit->SetFont(kFont);
    edit->SetText(FieldText());
    if (!ShowExposed(window)) {
        state.SkipWithError("the edit's window was never exposed");
        return;
    }
    edit->SetFocus();
    edit->SetCaretPos(kFieldLength);
    for (auto _ : state)
        Keystrokes(&window, [edit] { edit->repaint(); });
    if (edit->Text().size() != kFieldLength)
        state.SkipWithError("the keys did not reach the edit");
}

void BM_QLineEditKeystroke(benchmark::State &state)
{
    if (!HasWidgets(state))
        return;
    QWidget window;
    window.resize(kFieldSize + QSize(20, 20));
    auto *edit = new QLineEdit(&window);
    edit->setGeometry(10, 10, kFieldSize.width(), kFieldSize.height());
    edit->setFont(kFont.ToQFont());
    edit->setText(FieldText());
    if (!ShowExposed(window)) {
        state.SkipWithError("the line edit's window was never exposed");
        return;
    }
    edit->setFocus();
    edit->end(false);
    for (auto _ : state)
        Keystrokes(edit, [edit] { edit->repaint(); });
    if (edit->text().size() != kFieldLength)
        state.SkipWithError("the keys did not reach the line edit");
}

VELMORA_BENCH_COMPARE("edit_keystroke", "BM_EditKeystroke", "qlineedit", "BM_QLineEditKeystroke",
                      bench::Unit::Milliseconds);

} // namespace

BENCHMARK(BM_EditKeystroke)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QLineEditKeystroke)->Unit(benchmark::kMillisecond);
