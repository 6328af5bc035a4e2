#include "support/BenchReport.h"
#include "support/WidgetBench.h"

#include "TovrinUtils/Components/kvtControls/kvtBaseForm.Overlay.h"
#include "TovrinUtils/Components/kvtControls/kvtLabel.h"
#include "TovrinUtils/Components/kvtControls/kvtManager.h"
#include "TovrinUtils/Components/kvtControls/kvtToast.h"

#include "Platform/TreeGrid/TreeGrid.h"
#include "Platform/Widgets/Widgets.Timers.h"

#include "tests/support/ManualTimers.h"

#include <QGraphicsDropShadowEffect>
#include <QLabel>

#include <benchmark/benchmark.h>

#include <memory>

// One animation step of each animated control, painted: toasts, the busy overlay over a large
// grid, and a label's scrolling text with a blurred shadow against a QLabel with Qt's drop shadow
// effect moved the same way. The controls' timers are ticked by hand, so a step is exactly one
// tick followed by the paint it causes.
namespace {

using bench::HasWidgets;
using bench::ShowExposed;

// Installs hand-ticked timers for the controls made while it lives.
struct TManualTimerScope {
    TManualTimerScope() : Previous(Widgets::SetTimerFactory(Timers.Factory())) {}
    ~TManualTimerScope() { Widgets::SetTimerFactory(Previous); }
    TestSupport::TManualTimers Timers;
    Threading::TTimerFactory Previous;
};

// Runs the paints the last step asked for.
void Paint()
{
    QCoreApplication::processEvents();
}

constexpr int kToastTicks = 8;

// Five toasts of the client's look: four that have entered glide to their new places while the
// fifth enters; one iteration is the whole entrance, reported per tick.
void BM_ToastTick(benchmark::State &state)
{
    if (!HasWidgets(state))
        return;
    SetClientLook(TkvtManager::Default());
    TManualTimerScope timers;
    TkvtToastEngine engine;
    for (auto _ : state) {
        state.PauseTiming();
        engine.CloseAll();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        for (int i = 0; i < 4; ++i)
            engine.ShowToast(QStringLiteral("Заказ %1 сохранён на сервере").arg(i), TkvtToastType::ttSuccess);
        for (int i = 0; i < kToastTicks; ++i)
            engine.AnimationTick();
        engine.ShowToast(QStringLiteral("Сервер не ответил вовремя"), TkvtToastType::ttError);
        Paint();
        state.ResumeTiming();
        for (int i = 0; i < kToastTicks; ++i) {
            engine.AnimationTick();
            Paint();
        }
    }
    engine.CloseAll();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
VELMORA_BENCH_PER_ITEM("toast_tick", "BM_ToastTick", kToastTicks, bench::Unit::Milliseconds);

// A spinner step of an overlay over a 1920 x 1080 form whose client area is a 10,000-row grid.
void BM_OverlayTick(benchmark::State &state)
{
    if (!HasWidgets(state))
        return;
    TManualTimerScope timers;
    QWidget form;
    form.resize(1920, 1080);
    auto *caption = new QWidget(&form);
    caption->setGeometry(0, 0, 1920, 40);
    auto *grid = new TreeGrid::TVirtualTreeGrid(&form);
    grid->setGeometry(0, 40, 1920, 1040);
    for (int c = 0; c < 6; ++c)
        grid->Header().Columns().Add().SetWidth(300);
    grid->Header().SetOptions(grid->Header().Options() | TreeGrid::THeaderOption::Visible);
    grid->OnGetText = [&](TreeGrid::TTreeNode *node, int column, QString &text) {
        text = QStringLiteral("Заказ %1, колонка %2").arg(grid->NodeIndex(node)).arg(column);
    };
    grid->SetRootNodeCount(10000);
    if (!ShowExposed(form)) {
        state.SkipWithError("the form's window was never exposed");
        return;
    }
    TkvtFormOverlay overlay(&form);
    overlay.SetCaptionExclusion(caption);
    overlay.ShowOverlay(&form, QStringLiteral("Загрузка заказов…"));
    for (int i = 0; i < 10; ++i)
        timers.Timers.FireAll();
    Paint();
    for (auto _ : state) {
        timers.Timers.FireAll();
        Paint();
    }
}
VELMORA_BENCH_COMPARE("overlay_tick", "BM_OverlayTick", "", "", bench::Unit::Milliseconds);

constexpr int kLabelWidth = 400;
constexpr int kLabelHeight = 40;
const QString kMarqueeText = QStringLiteral("Номер заказа 2024-0157 готов к выдаче");

// A scrolling step of a 400 x 40 label with a shadow of blur 20.
void BM_LabelShadow(benchmark::State &state)
{
    if (!HasWidgets(state))
        return;
    TManualTimerScope timers;
    QWidget window;
    window.resize(kLabelWidth, kLabelHeight);
    auto *label = new TkvtLabel(&window);
    label->setGeometry(0, 0, kLabelWidth, kLabelHeight);
    label->SetCaption(kMarqueeText);
    label->Font().SetSize(14);
    label->Shadow().SetEnabled(true);
    label->Shadow().SetBlur(20);
    label->Marquee().SetDelay(0);
    label->Marquee().SetStyle(TMarqueeStyle::msContinuous);
    label->StartMarquee();
    if (!ShowExposed(window)) {
        state.SkipWithError("the label's window was never exposed");
        return;
    }
    for (auto _ : state) {
        timers.Timers.FireAll();
        window.repaint();
    }
}

// The same text in a QLabel with a drop shadow effect of blur 20, moved a pixel a step.
void BM_QLabelDropShadow(benchmark::State &state)
{
    if (!HasWidgets(state))
        return;
    QWidget window;
    window.resize(kLabelWidth, kLabelHeight);
    auto *label = new QLabel(kMarqueeText, &window);
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setPixelSize(19);
    label->setFont(font);
    label->adjustSize();
    auto *effect = new QGraphicsDropShadowEffect(label);
    effect->setBlurRadius(20);
    effect->setOffset(2, 2);
    label->setGraphicsEffect(effect);
    if (!ShowExposed(window)) {
        state.SkipWithError("the label's window was never exposed");
        return;
    }
    int x = kLabelWidth;
    for (auto _ : state) {
        if (--x < -label->width())
            x = kLabelWidth;
        label->move(x, (kLabelHeight - label->height()) / 2);
        window.repaint();
    }
}
VELMORA_BENCH_COMPARE("label_shadow", "BM_LabelShadow", "qdropshadow", "BM_QLabelDropShadow",
                      bench::Unit::Milliseconds);

} // namespace

BENCHMARK(BM_ToastTick)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OverlayTick)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LabelShadow)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QLabelDropShadow)->Unit(benchmark::kMillisecond);
