#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

#include <functional>

namespace bench {

// Runs the event loop until ADone holds, sleeping between events as the program's own loop does;
// false after ALimitMs. processEvents with a time limit never waits for an event, so a loop of it
// keeps a core busy that the program under test would have had. A fine tick wakes the loop for a
// condition that changes without an event.
inline bool PumpUntil(const std::function<bool()> &ADone, int ALimitMs)
{
    QDeadlineTimer deadline(ALimitMs);
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.start(1);
    while (!ADone()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

} // namespace bench
