/*
 * Supplies real and hand-driven time behind one interface, with a process-wide default that falls
 * back to the system clock. The default is a bare atomic pointer, so whoever installs a clock
 * keeps ownership and must keep it alive while it is in use.
 */
#include "Platform/Threading/Threading.Clock.h"

#include <chrono>

namespace Threading {

namespace {

SystemClock &TheSystemClock()
{
    static SystemClock clock;
    return clock;
}

std::atomic<IClock *> gDefaultClock{nullptr};

} // namespace

qint64 SystemClock::MonotonicMs() const
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

QDateTime SystemClock::Now() const { return QDateTime::currentDateTime(); }

ManualClock::ManualClock(qint64 monotonicMs, const QDateTime &now)
    : FMonotonicMs(monotonicMs), FNow(now)
{
}

qint64 ManualClock::MonotonicMs() const { return FMonotonicMs.load(std::memory_order_acquire); }

QDateTime ManualClock::Now() const
{
    std::lock_guard lock(FNowMutex);
    return FNow;
}

void ManualClock::Advance(qint64 ms)
{
    Q_ASSERT_X(ms >= 0, "ManualClock::Advance", "time only moves forward");
    // Held across both changes so that concurrent advances and SetNow do not interleave;
    // MonotonicMs reads without it.
    std::lock_guard lock(FNowMutex);
    FMonotonicMs.fetch_add(ms, std::memory_order_acq_rel);
    FNow = FNow.addMSecs(ms);
}

void ManualClock::SetNow(const QDateTime &now)
{
    std::lock_guard lock(FNowMutex);
    FNow = now;
}

IClock &DefaultClock()
{
    IClock *clock = gDefaultClock.load(std::memory_order_acquire);
    return clock ? *clock : TheSystemClock();
}

IClock *SetDefaultClock(IClock *clock)
{
    IClock *previous = gDefaultClock.exchange(clock, std::memory_order_acq_rel);
    // Never null: with nothing installed before, the caller gets the system clock.
    return previous ? previous : &TheSystemClock();
}

} // namespace Threading
