#pragma once

#include <QtGlobal>

#include <functional>
#include <memory>

// Pool threads do the blocking work; the main thread waits for them without starving their
// Synchronize calls.
namespace Threading {

enum class TTaskStatus { Created, Running, Completed, Exception };

namespace Detail {
class TTaskState;
}

// A shared handle to one task of a pool; copies refer to the same task.
class TTask {
public:
    // True once the task has finished; rethrows the task's exception. A negative time-out waits
    // for good. On the main thread the wait keeps running Synchronize requests.
    bool Wait(int timeoutMs = -1) const;
    TTaskStatus Status() const;
    bool IsFinished() const;

private:
    friend class TThreadPool;
    explicit TTask(std::shared_ptr<Detail::TTaskState> state);

    std::shared_ptr<Detail::TTaskState> FState;
};

// Workers start on demand up to maxWorkers; idle workers above minWorkers retire after
// idleRetireMs. Tasks beyond maxWorkers wait in FIFO order. The destructor waits for running and
// queued tasks. stackBytes: the stack of each worker, 0 for the system's default.
class TThreadPool {
public:
    static constexpr int kDefaultIdleRetireMs = 30000;

    TThreadPool(int minWorkers, int maxWorkers, int idleRetireMs = kDefaultIdleRetireMs, qsizetype stackBytes = 0);
    ~TThreadPool();
    TThreadPool(const TThreadPool &) = delete;
    TThreadPool &operator=(const TThreadPool &) = delete;

    // Process-wide; up to as many workers as the machine has cores, at least four.
    static TThreadPool &Default();

    TTask Run(std::function<void()> body);

    int MinWorkers() const;
    int MaxWorkers() const;
    // Workers alive now, busy or idle.
    int WorkerCount() const;

private:
    class TImpl;
    std::unique_ptr<TImpl> FImpl;
};

// Runs body(i) for every i from low to high, both included (nothing when high < low), in chunks
// on the pool's workers and the calling thread, and returns when every iteration has finished.
// The first exception stops the handing out of chunks and is rethrown once all workers have
// stopped. Safe to nest from pool threads: a caller whose helpers cannot start does the work alone.
void ParallelFor(qint64 low, qint64 high, std::function<void(qint64)> body,
                 TThreadPool &pool = TThreadPool::Default());

} // namespace Threading
