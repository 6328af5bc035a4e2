#include "Platform/Threading/Threading.RWLock.h"

#include "Platform/Rtl/Rtl.Exceptions.h"
#include "Platform/Threading/Threading.MainQueue.h"

#include <algorithm>
#include <vector>

namespace Threading {

namespace {

// FState layout, low bits first:
//   readers   24 bits  threads holding a read (each once, however deep it re-entered)
//   writer     1 bit   a thread holds the write
//   upgrade    1 bit   the main thread waits to turn its read into the write
//   writers   18 bits  threads waiting to write
//   sleepers  20 bits  threads asleep on FChanged, so a release knows whether to wake anyone
constexpr quint64 kReaderUnit = 1;
constexpr quint64 kReaderMask = (quint64(1) << 24) - 1;
constexpr quint64 kWriterActive = quint64(1) << 24;
constexpr quint64 kUpgradePending = quint64(1) << 25;
constexpr quint64 kWaitingWriterUnit = quint64(1) << 26;
constexpr quint64 kWaitingWriterMask = ((quint64(1) << 18) - 1) << 26;
constexpr quint64 kSleeperUnit = quint64(1) << 44;
constexpr quint64 kSleeperMask = ((quint64(1) << 20) - 1) << 44;

quint64 Readers(quint64 state) { return state & kReaderMask; }

bool CanEnterRead(quint64 state)
{
    return (state & (kWriterActive | kUpgradePending | kWaitingWriterMask)) == 0;
}

// An upgrading thread counts among the readers itself, and the upgrade flag is its own.
bool CanEnterWrite(quint64 state, bool upgrade)
{
    if (upgrade)
        return Readers(state) == 1 && (state & kWriterActive) == 0;
    return Readers(state) == 0 && (state & (kWriterActive | kUpgradePending)) == 0;
}

// The reads this thread holds, per lock. A thread rarely holds more than a couple of locks at once,
// so a linear scan beats any map.
struct TReadHold {
    const TReadWriteLock *Lock;
    int Depth;
};

thread_local std::vector<TReadHold> tReadHolds;
thread_local char tThreadToken;

const void *CurrentThreadToken() { return &tThreadToken; }

TReadHold *FindReadHold(const TReadWriteLock *lock)
{
    for (TReadHold &hold : tReadHolds)
        if (hold.Lock == lock)
            return &hold;
    return nullptr;
}

void RemoveReadHold(TReadHold *hold)
{
    *hold = tReadHolds.back();
    tReadHolds.pop_back();
}

} // namespace

TReadWriteLock::~TReadWriteLock()
{
    Q_ASSERT_X(FState.load(std::memory_order_relaxed) == 0, "TReadWriteLock", "destroyed while held");
}

void TReadWriteLock::BeginRead()
{
    if (TReadHold *hold = FindReadHold(this)) {
        ++hold->Depth;
        return;
    }
    if (FWriter.load(std::memory_order_relaxed) == CurrentThreadToken()) {
        // The writer reads its own data; it still counts as a reader, so that an EndWrite before
        // the EndRead leaves it holding the read.
        FState.fetch_add(kReaderUnit, std::memory_order_relaxed);
    } else {
        quint64 state = FState.load(std::memory_order_relaxed);
        bool entered = false;
        while (!entered && CanEnterRead(state))
            entered = FState.compare_exchange_weak(state, state + kReaderUnit, std::memory_order_acquire,
                                                   std::memory_order_relaxed);
        if (!entered)
            WaitToRead();
    }
    Q_ASSERT_X(Readers(FState.load(std::memory_order_relaxed)) != 0, "TReadWriteLock", "reader count overflow");
    tReadHolds.push_back({this, 1});
}

void TReadWriteLock::EndRead()
{
    TReadHold *hold = FindReadHold(this);
    Q_ASSERT_X(hold, "TReadWriteLock::EndRead", "the current thread holds no read");
    if (!hold)
        return;
    if (--hold->Depth > 0)
        return;
    RemoveReadHold(hold);
    const quint64 before = FState.fetch_sub(kReaderUnit, std::memory_order_release);
    if (before & kSleeperMask)
        WakeWaiters();
}

void TReadWriteLock::BeginWrite()
{
    const void *me = CurrentThreadToken();
    if (FWriter.load(std::memory_order_relaxed) == me) {
        ++FWriteDepth;
        return;
    }
    const bool upgrade = FindReadHold(this) != nullptr;
    if (upgrade && !IsMainThread())
        throw Rtl::EInvalidOperation(QStringLiteral(
            "TReadWriteLock: only the main thread may turn a read into a write; this thread must "
            "end its read before it begins to write"));
    quint64 state = FState.load(std::memory_order_relaxed);
    bool entered = false;
    while (!entered && CanEnterWrite(state, upgrade))
        entered = FState.compare_exchange_weak(state, state | kWriterActive, std::memory_order_acquire,
                                               std::memory_order_relaxed);
    if (!entered)
        WaitToWrite(upgrade);
    FWriter.store(me, std::memory_order_relaxed);
    FWriteDepth = 1;
}

void TReadWriteLock::EndWrite()
{
    Q_ASSERT_X(FWriter.load(std::memory_order_relaxed) == CurrentThreadToken(), "TReadWriteLock::EndWrite",
               "the current thread does not hold the write");
    if (FWriter.load(std::memory_order_relaxed) != CurrentThreadToken())
        return;
    if (--FWriteDepth > 0)
        return;
    FWriter.store(nullptr, std::memory_order_relaxed);
    const quint64 before = FState.fetch_sub(kWriterActive, std::memory_order_release);
    if (before & kSleeperMask)
        WakeWaiters();
}

bool TReadWriteLock::IsReadHeldByCurrentThread() const
{
    return FindReadHold(this) != nullptr || IsWriteHeldByCurrentThread();
}

bool TReadWriteLock::IsWriteHeldByCurrentThread() const
{
    return FWriter.load(std::memory_order_relaxed) == CurrentThreadToken();
}

// A sleeper registers under FSleepMutex before its last look at the state, and a release that
// sees a sleeper notifies under FSleepMutex, so no wake-up falls between the two.
void TReadWriteLock::WaitToRead()
{
    std::unique_lock lock(FSleepMutex);
    quint64 state = FState.fetch_add(kSleeperUnit, std::memory_order_relaxed) + kSleeperUnit;
    Q_ASSERT_X(state & kSleeperMask, "TReadWriteLock", "sleeper count overflow");
    for (;;) {
        if (CanEnterRead(state)) {
            if (FState.compare_exchange_weak(state, state + kReaderUnit - kSleeperUnit, std::memory_order_acquire,
                                             std::memory_order_relaxed))
                return;
            continue;
        }
        FChanged.wait(lock);
        state = FState.load(std::memory_order_relaxed);
    }
}

void TReadWriteLock::WaitToWrite(bool upgrade)
{
    std::unique_lock lock(FSleepMutex);
    // A waiting writer keeps new readers out; a pending upgrade keeps out new readers and writers.
    const quint64 mark = upgrade ? kUpgradePending : kWaitingWriterUnit;
    quint64 state = FState.fetch_add(mark + kSleeperUnit, std::memory_order_relaxed) + mark + kSleeperUnit;
    Q_ASSERT_X(upgrade ? (state & kUpgradePending) != 0 : (state & kWaitingWriterMask) != 0, "TReadWriteLock",
               "waiting writer count overflow");
    for (;;) {
        if (CanEnterWrite(state, upgrade)) {
            if (FState.compare_exchange_weak(state, state - mark - kSleeperUnit + kWriterActive,
                                             std::memory_order_acquire, std::memory_order_relaxed))
                return;
            continue;
        }
        FChanged.wait(lock);
        state = FState.load(std::memory_order_relaxed);
    }
}

// Notifying under the mutex keeps a woken thread from destroying the lock before we are done.
void TReadWriteLock::WakeWaiters()
{
    std::lock_guard lock(FSleepMutex);
    FChanged.notify_all();
}

} // namespace Threading
