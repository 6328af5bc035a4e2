#pragma once

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCoreApplication>
#include <QWidget>
#include <QWindow>

// Helpers of the widget benchmarks.
namespace bench {

// A window paints only once the platform has exposed it; that comes through the event queue.
inline bool ShowExposed(QWidget &AWindow)
{
    constexpr int MaxEventRounds = 1000;
    AWindow.show();
    for (int round = 0; round < MaxEventRounds; ++round) {
        if (AWindow.windowHandle() && AWindow.windowHandle()->isExposed())
            return true;
        QCoreApplication::processEvents();
    }
    return false;
}

// False (and the benchmark skipped) when the main made no QApplication.
inline bool HasWidgets(benchmark::State &state)
{
    if (qobject_cast<QApplication *>(QCoreApplication::instance()))
        return true;
    state.SkipWithError("a widget benchmark needs a QApplication; the benchmark main made only a QCoreApplication");
    return false;
}

} // namespace bench
