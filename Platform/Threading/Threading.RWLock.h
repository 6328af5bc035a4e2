#pragma once

#include <QtGlobal>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace Threading {

// The table lock. Re-entrant on one thread in every combination: read in read, write in write,
// read in write, and write in read, which upgrades. A waiting writer keeps out new readers, except
// threads that already hold a read, so writers are not starved and readers cannot self-deadlock.
// Only the main thread upgrades: it waits for the other readers to leave and goes ahead of waiting
// writers; on any other thread an upgrade raises Rtl::EInvalidOperation. After the upgrade's
// EndWrite the thread holds its read again. Uncontended, each call is one atomic operation.
class TReadWriteLock {
public:
    TReadWriteLock() = default;
    ~TReadWriteLock();
    TReadWriteLock(const TReadWriteLock &) = delete;
    TReadWriteLock &operator=(const TReadWriteLock &) = delete;

    void BeginRead();
    void EndRead();
    void BeginWrite();
    void EndWrite();

    // True when the current thread may read: it holds a read or the write.
    bool IsReadHeldByCurrentThread() const;
    bool IsWriteHeldByCurrentThread() const;

private:
    void WaitToRead();
    void WaitToWrite(bool upgrade);
    void WakeWaiters();

    // Readers, writer flag, upgrade flag, waiting writers and sleeping threads in one word, so that
    // every change is one atomic operation; see the source for the layout.
    std::atomic<quint64> FState{0};
    // The writing thread's token; each thread compares it only with its own.
    std::atomic<const void *> FWriter{nullptr};
    // Touched only by the writing thread.
    int FWriteDepth = 0;
    std::mutex FSleepMutex;
    std::condition_variable FChanged;
};

class TReadGuard {
public:
    explicit TReadGuard(TReadWriteLock &lock) : FLock(lock) { FLock.BeginRead(); }
    ~TReadGuard() { FLock.EndRead(); }
    TReadGuard(const TReadGuard &) = delete;
    TReadGuard &operator=(const TReadGuard &) = delete;

private:
    TReadWriteLock &FLock;
};

class TWriteGuard {
public:
    explicit TWriteGuard(TReadWriteLock &lock) : FLock(lock) { FLock.BeginWrite(); }
    ~TWriteGuard() { FLock.EndWrite(); }
    TWriteGuard(const TWriteGuard &) = delete;
    TWriteGuard &operator=(const TWriteGuard &) = delete;

private:
    TReadWriteLock &FLock;
};

} // namespace Threading
