/*
 * Adds up the time of separate runs: Start marks a moment on a steady clock, Stop banks the time
 * since then, and readings include a run still in progress.
 */
#include "Platform/Threading/Threading.Stopwatch.h"

namespace Threading {

TStopwatch TStopwatch::StartNew()
{
    TStopwatch watch;
    watch.Start();
    return watch;
}

void TStopwatch::Start()
{
    // A second Start keeps the first mark, so time already running is not lost.
    if (FRunning)
        return;
    FStartedAt = TClock::now();
    FRunning = true;
}

void TStopwatch::Stop()
{
    if (!FRunning)
        return;
    FAccumulated += TClock::now() - FStartedAt;
    FRunning = false;
}

void TStopwatch::Reset()
{
    FAccumulated = std::chrono::nanoseconds{0};
    FRunning = false;
}

std::chrono::nanoseconds TStopwatch::Elapsed() const
{
    return FRunning ? FAccumulated + (TClock::now() - FStartedAt) : FAccumulated;
}

qint64 TStopwatch::ElapsedMilliseconds() const
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Elapsed()).count();
}

qint64 TStopwatch::ElapsedNanoseconds() const { return Elapsed().count(); }

} // namespace Threading
