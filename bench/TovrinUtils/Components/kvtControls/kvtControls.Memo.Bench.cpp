/*
 * Measures how fast TkvtMemo loads and edits a large wrapped text, with QPlainTextEdit doing the
 * same work beside it. MemoText supplies one shared string, while TOurs and TPeer each build a
 * window with an editor of equal size and font, whose Make must succeed before the editor is used.
 * SendKey then delivers keys synchronously, and an explicit repaint after a step puts its painting
 * inside the measured time. The load pair times whole cycles; the keystroke pair restores the text
 * and caret with the clock paused.
 */
#include "support/BenchReport.h"
#include "support/WidgetBench.h"

#include "TovrinUtils/Components/kvtControls/kvtCore.h"
#include "TovrinUtils/Components/kvtControls/kvtMemo.h"

#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QTextBlock>

#include <benchmark/benchmark.h>

// A 1 MB Russian text (about 20,000 lines of 10 to 200 characters) in a 600 × 400 memo with word
// wrap, against a QPlainTextEdit of the same font and size taking the same steps:
// - memo_load: set the text, paint, go to the end (Ctrl+End), paint;
// - memo_keystroke: 200 characters typed in the middle of the text, each with its repaint.
namespace {

using bench::HasWidgets;
using bench::ShowExposed;

constexpr int kTypedCharacters = 200;
const QSize kMemoSize(600, 400);
const Widgets::TFont kFont(QStringLiteral("Segoe UI"), 9);

const QString &MemoText()
{
    // Built on the first call and kept for the process, so the benchmarks share one string. The
    // fixed seed makes the text the same in each run, which keeps results comparable.
    static const QString text = [] {
        const QStringList words = {QStringLiteral("заказ"), QStringLiteral("печать"), QStringLiteral("визитки"),
                                   QStringLiteral("клиент"), QStringLiteral("бумага"), QStringLiteral("срочно"),
                                   QStringLiteral("макет"), QStringLiteral("ламинация"), QStringLiteral("доставка"),
                                   QStringLiteral("и"), QStringLiteral("на"), QStringLiteral("тираж")};
        QRandomGenerator random(7);
        QString result;
        // The size counts UTF-16 units of two bytes, so 524,288 of them make 1 MB. The loop ends
        // after a complete line and may overshoot by most of one.
        while (result.size() < 1024 * 1024 / 2) {
            // bounded(191) yields 0 to 190, which gives lengths of 10 to 200.
            const int length = 10 + int(random.bounded(191));
            QString line;
            // Words are added until the line is long enough and the surplus is cut below, so the
            // last word may be a fragment but the length is exact.
            while (line.size() < length)
                line += words[int(random.bounded(qsizetype(words.size())))] + u' ';
            result += line.left(length) + QStringLiteral("\r\n");
        }
        return result;
    }();
    return text;
}

// sendEvent handles the event before it returns and does not take ownership, so both events can
// live on the stack and the caller may repaint at once.
void SendKey(QWidget *ATarget, int AKey, Qt::KeyboardModifiers AModifiers, const QString &AText)
{
    QKeyEvent press(QEvent::KeyPress, AKey, AModifiers, AText);
    QApplication::sendEvent(ATarget, &press);
    QKeyEvent release(QEvent::KeyRelease, AKey, AModifiers, AText);
    QApplication::sendEvent(ATarget, &release);
}

// Window owns Memo as its child and deletes it, so the raw pointer needs no cleanup. After a false
// result from Make the memo exists but has no focus.
struct TOurs {
    QWidget Window;
    TkvtMemo *Memo = nullptr;
    bool Make()
    {
        Window.resize(kMemoSize + QSize(20, 20));
        Memo = new TkvtMemo(&Window);
        // The peer has no label, so the caption is emptied to keep the two windows alike.
        Memo->Label().SetCaption(QString());
        Memo->setGeometry(10, 10, kMemoSize.width(), kMemoSize.height());
        Memo->SetFont(kFont);
        if (!ShowExposed(Window))
            return false;
        // The benchmarks send their keys to Window, not to the memo, so the memo depends on
        // holding the focus to receive them.
        Memo->SetFocus();
        return true;
    }
};

struct TPeer {
    QWidget Window;
    QPlainTextEdit *Edit = nullptr;
    bool Make()
    {
        Window.resize(kMemoSize + QSize(20, 20));
        Edit = new QPlainTextEdit(&Window);
        Edit->setGeometry(10, 10, kMemoSize.width(), kMemoSize.height());
        // The peer's font is derived from the same kFont, since another font would wrap the text
        // into a different number of rows.
        Edit->setFont(kFont.ToQFont());
        Edit->setLineWrapMode(QPlainTextEdit::WidgetWidth);
        if (!ShowExposed(Window))
            return false;
        Edit->setFocus();
        return true;
    }
};

void BM_MemoLoad(benchmark::State &state)
{
    if (!HasWidgets(state))
        return;
    TOurs ours;
    if (!ours.Make()) {
        state.SkipWithError("the memo's window was never exposed");
        return;
    }
    for (auto _ : state) {
        ours.Memo->SetText(MemoText());
        ours.Memo->repaint();
        SendKey(&ours.Window, Qt::Key_End, Qt::ControlModifier, QString());
        ours.Memo->repaint();
    }
    // A text this long cannot fit in the window, so a scroll position of zero after Ctrl+End means
    // that the key was lost.
    if (ours.Memo->ScrollPos() == 0)
        state.SkipWithError("Ctrl+End did not reach the memo");
}

void BM_PlainTextEditLoad(benchmark::State &state)
{
    if (!HasWidgets(state))
        return;
    TPeer peer;
    if (!peer.Make()) {
        state.SkipWithError("the peer's window was never exposed");
        return;
    }
    for (auto _ : state) {
        peer.Edit->setPlainText(MemoText());
        // A scroll area draws its content on the viewport, so that is the widget to repaint.
        peer.Edit->viewport()->repaint();
        SendKey(peer.Edit, Qt::Key_End, Qt::ControlModifier, QString());
        peer.Edit->viewport()->repaint();
    }
    if (peer.Edit->verticalScrollBar()->value() == 0)
        state.SkipWithError("Ctrl+End did not reach the peer");
}

void BM_MemoKeystroke(benchmark::State &state)
{
    if (!HasWidgets(state))
        return;
    TOurs ours;
    if (!ours.Make()) {
        state.SkipWithError("the memo's window was never exposed");
        return;
    }
    qsizetype typed = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Loading the text anew keeps an iteration from starting with the characters typed by the
        // one before.
        ours.Memo->SetText(MemoText());
        // The target is given as a logical line and column and converted to a visual position,
        // because word wrap makes the two differ.
        ours.Memo->SetCaret(ours.Memo->LogicalToVisual(ours.Memo->Lines().Count() / 2, 5), false);
        ours.Memo->ScrollToCaret();
        ours.Memo->repaint();
        const qsizetype before = ours.Memo->Text().size();
        state.ResumeTiming();
        // The clock covers the whole series, so the reported time is for 200 keys and their
        // repaints, not for one.
        for (int i = 0; i < kTypedCharacters; ++i) {
            SendKey(&ours.Window, Qt::Key_W, Qt::NoModifier, QStringLiteral("ш"));
            ours.Memo->repaint();
        }
        state.PauseTiming();
        // Measured while paused, since Text() on a document of this size would add to the time.
        // The check after the loop sees the value of the last iteration.
        typed = ours.Memo->Text().size() - before;
        state.ResumeTiming();
    }
    if (typed != kTypedCharacters)
        state.SkipWithError("the keys did not reach the memo");
}

void BM_PlainTextEditKeystroke(benchmark::State &state)
{
    if (!HasWidgets(state))
        return;
    TPeer peer;
    if (!peer.Make()) {
        state.SkipWithError("the peer's window was never exposed");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        peer.Edit->setPlainText(MemoText());
        QTextCursor cursor(peer.Edit->document()->findBlockByNumber(peer.Edit->document()->blockCount() / 2));
        // Generated lines have at least 10 characters, so five steps to the right stay inside the
        // middle block.
        cursor.movePosition(QTextCursor::Right, QTextCursor::MoveAnchor, 5);
        peer.Edit->setTextCursor(cursor);
        peer.Edit->ensureCursorVisible();
        peer.Edit->viewport()->repaint();
        state.ResumeTiming();
        for (int i = 0; i < kTypedCharacters; ++i) {
            SendKey(peer.Edit, Qt::Key_W, Qt::NoModifier, QStringLiteral("ш"));
            peer.Edit->viewport()->repaint();
        }
    }
}

VELMORA_BENCH_COMPARE("memo_load", "BM_MemoLoad", "qplaintextedit", "BM_PlainTextEditLoad", bench::Unit::Milliseconds);
VELMORA_BENCH_COMPARE("memo_keystroke", "BM_MemoKeystroke", "qplaintextedit", "BM_PlainTextEditKeystroke",
                      bench::Unit::Milliseconds);

} // namespace

BENCHMARK(BM_MemoLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainTextEditLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemoKeystroke)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainTextEditKeystroke)->Unit(benchmark::kMillisecond);
