/*
 * Runs tasks on a bounded set of pthreads and splits index ranges over them. A task's body goes
 * from Run into a TTaskState, which the queued job and the returned TTask share; Post queues the
 * job and wakes or starts a worker, and Execute records the outcome that Wait later returns or
 * rethrows. ParallelFor posts helpers that claim chunks from one counter beside the caller. Waits
 * for finished tasks, departing workers and active helpers go through TCondition, whose state must
 * be changed and announced under its Mutex.
 */
#include "Platform/Threading/Threading.ThreadPool.h"

#include "Platform/Rtl/Rtl.Exceptions.h"
#include "Platform/Threading/Threading.MainQueue.h"
#include "Platform/Threading/Threading.MainQueue_p.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <limits>
#include <list>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include <pthread.h>
#include <vector>

namespace Threading {

namespace Detail {

// State guarded by Mutex that any thread may wait on; the main thread keeps running Synchronize
// requests while it waits, so a worker that synchronizes with it cannot deadlock it.
class TCondition {
public:
    std::mutex Mutex;

    // Call with Mutex held, after changing the state, so the waiter cannot destroy us meanwhile.
    void NotifyAll()
    {
        FChanged.notify_all();
        if (FMainWaiting.load())
            WakeMainThread();
    }

    template <typename Ready> bool Wait(Ready ready, const TDeadline &deadline)
    {
        // Ready runs with Mutex held on both paths, so it must not lock Mutex itself. The main
        // thread locks for each look and lets go in between, since notifiers need Mutex while it
        // serves requests.
        if (IsMainThread()) {
            // Set before the first look at the state, so a notifier that changes it later sees it.
            FMainWaiting.store(true);
            return WaitOnMainThread(
                [&] {
                    std::lock_guard lock(Mutex);
                    return ready();
                },
                deadline);
        }
        std::unique_lock lock(Mutex);
        if (!deadline) {
            FChanged.wait(lock, ready);
            return true;
        }
        return FChanged.wait_until(lock, *deadline, ready);
    }

private:
    std::condition_variable FChanged;
    std::atomic<bool> FMainWaiting{false};
};

class TTaskState {
public:
    explicit TTaskState(std::function<void()> body) : FBody(std::move(body)) {}

    // Runs on the worker that took the task from the queue.
    void Execute()
    {
        {
            std::lock_guard lock(Cond.Mutex);
            Status = TTaskStatus::Running;
        }
        std::exception_ptr error;
        try {
            FBody();
        } catch (...) {
            error = std::current_exception();
        }
        // The body's captures are destroyed before the task counts as finished, so a caller back
        // from Wait no longer shares them with the worker.
        FBody = nullptr;
        std::lock_guard lock(Cond.Mutex);
        Status = error ? TTaskStatus::Exception : TTaskStatus::Completed;
        Error = std::move(error);
        Cond.NotifyAll();
    }

    bool IsFinishedLocked() const
    {
        return Status == TTaskStatus::Completed || Status == TTaskStatus::Exception;
    }

    TCondition Cond;
    TTaskStatus Status = TTaskStatus::Created;
    std::exception_ptr Error;

private:
    std::function<void()> FBody;
};

} // namespace Detail

using Detail::TCondition;
using Detail::TTaskState;

TTask::TTask(std::shared_ptr<TTaskState> state) : FState(std::move(state)) {}

bool TTask::Wait(int timeoutMs) const
{
    if (!FState->Cond.Wait([this] { return FState->IsFinishedLocked(); }, Detail::DeadlineAfter(timeoutMs)))
        return false;
    // Copied, not moved: further calls and other handles to the task rethrow the same exception.
    std::exception_ptr error;
    {
        std::lock_guard lock(FState->Cond.Mutex);
        error = FState->Error;
    }
    if (error)
        std::rethrow_exception(error);
    return true;
}

TTaskStatus TTask::Status() const
{
    std::lock_guard lock(FState->Cond.Mutex);
    return FState->Status;
}

bool TTask::IsFinished() const
{
    std::lock_guard lock(FState->Cond.Mutex);
    return FState->IsFinishedLocked();
}

// A joinable thread with a stack of a chosen size, which std::thread cannot give.
class TWorkerThread {
public:
    TWorkerThread() = default;
    TWorkerThread(std::function<void()> body, qsizetype stackBytes)
    {
        // Owned here until the thread exists: if pthread_create fails, the throw below frees the
        // body. After success Start owns it and may already have freed it, so nothing may throw
        // before release().
        auto owned = std::make_unique<std::function<void()>>(std::move(body));
        pthread_attr_t attributes;
        pthread_attr_init(&attributes);
        if (stackBytes > 0)
            pthread_attr_setstacksize(&attributes, static_cast<size_t>(stackBytes));
        const int error = pthread_create(&FThread, &attributes, &TWorkerThread::Start, owned.get());
        pthread_attr_destroy(&attributes);
        if (error != 0)
            throw std::system_error(error, std::generic_category(), "cannot start a pool thread");
        owned.release();
        FJoinable = true;
    }
    TWorkerThread(TWorkerThread &&other) noexcept : FThread(other.FThread), FJoinable(std::exchange(other.FJoinable, false)) {}
    TWorkerThread &operator=(TWorkerThread &&other) noexcept
    {
        Q_ASSERT(!FJoinable);
        FThread = other.FThread;
        FJoinable = std::exchange(other.FJoinable, false);
        return *this;
    }
    ~TWorkerThread() { Q_ASSERT(!FJoinable); }

    void join()
    {
        if (std::exchange(FJoinable, false))
            pthread_join(FThread, nullptr);
    }

private:
    static void *Start(void *argument)
    {
        std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()> *>(argument));
        (*body)();
        return nullptr;
    }

    pthread_t FThread{};
    bool FJoinable = false;
};

// FCond.Mutex guards the queue, the counters and the thread list. FWork wakes idle workers for
// jobs or shutdown; FCond tells the destructor that a worker has left.
class TThreadPool::TImpl {
public:
    TImpl(int minWorkers, int maxWorkers, int idleRetireMs, qsizetype stackBytes)
        : FMin(minWorkers), FMax(maxWorkers), FIdleRetire(idleRetireMs), FStackBytes(stackBytes)
    {
    }

    ~TImpl()
    {
        {
            std::lock_guard lock(FCond.Mutex);
            FStopping = true;
            FWork.notify_all();
        }
        // Workers look at the queue before FStopping, so queued jobs still run. Waiting here
        // first, not in join, lets the main thread serve the jobs' Synchronize requests; join then
        // covers each thread's last release of the mutex.
        FCond.Wait([this] { return FWorkers == 0; }, std::nullopt);
        Q_ASSERT(FJobs.empty());
        for (TWorkerThread &thread : FThreads)
            thread.join();
    }

    void Post(std::function<void()> job)
    {
        JoinRetired();
        std::lock_guard lock(FCond.Mutex);
        FJobs.push_back(std::move(job));
        // A worker that was woken but has not yet taken its job still counts as idle while that
        // job is still queued, so the two sides match. With one idle worker, a first job gives 1 >
        // 1 and wakes it; a second posted before it reacts gives 2 > 1 and starts another, unless
        // FMax is reached.
        if (FJobs.size() > static_cast<size_t>(FIdle) && FWorkers < FMax)
            SpawnLocked();
        else
            FWork.notify_one();
    }

    int WorkerCount()
    {
        std::lock_guard lock(FCond.Mutex);
        return FWorkers;
    }

    const int FMin;
    const int FMax;

private:
    using TThreadSlot = std::list<TWorkerThread>::iterator;

    void SpawnLocked()
    {
        ++FWorkers;
        ++FIdle;
        // The slot comes first because the worker needs it to retire. The new thread stops at the
        // mutex, which the caller holds, until the slot is assigned.
        const TThreadSlot slot = FThreads.emplace(FThreads.end());
        try {
            *slot = TWorkerThread([this, slot] { WorkerLoop(slot); }, FStackBytes);
        } catch (...) {
            // Takes back the job as well: the mutex has been held since the push, so the last job
            // is the new one, and a caller that gets the exception knows it will not run.
            --FWorkers;
            --FIdle;
            FThreads.erase(slot);
            FJobs.pop_back();
            throw;
        }
    }

    void WorkerLoop(TThreadSlot self)
    {
        std::unique_lock lock(FCond.Mutex);
        for (;;) {
            if (!FJobs.empty()) {
                std::function<void()> job = std::move(FJobs.front());
                FJobs.pop_front();
                --FIdle;
                lock.unlock();
                job();
                // Destroyed while unlocked, since destructors of captured objects may post to this
                // pool and so lock the mutex again.
                job = nullptr;
                lock.lock();
                ++FIdle;
                continue;
            }
            if (FStopping)
                break;
            if (FWorkers <= FMin) {
                FWork.wait(lock);
                continue;
            }
            // Checked again after a time-out because the mutex was free meanwhile. With FMin 2 and
            // three workers, two may time out together: the first leaves two, so the second finds
            // 2 > 2 false and stays.
            if (FWork.wait_for(lock, FIdleRetire) == std::cv_status::timeout && FJobs.empty()
                && FWorkers > FMin)
                break;
        }
        --FWorkers;
        --FIdle;
        FRetired.push_back(self);
        FCond.NotifyAll();
    }

    // A retired worker cannot join itself; the next Post or the destructor does.
    void JoinRetired()
    {
        std::vector<TWorkerThread> retired;
        {
            std::lock_guard lock(FCond.Mutex);
            for (TThreadSlot slot : FRetired) {
                // Moved out, so that the destructor does not join it again and the joins below do
                // not hold up the pool.
                retired.push_back(std::move(*slot));
                FThreads.erase(slot);
            }
            FRetired.clear();
        }
        for (TWorkerThread &thread : retired)
            thread.join();
    }

    const std::chrono::milliseconds FIdleRetire;
    const qsizetype FStackBytes;
    TCondition FCond;
    std::condition_variable FWork;
    std::deque<std::function<void()>> FJobs;
    int FWorkers = 0;
    int FIdle = 0;
    bool FStopping = false;
    // A list, because workers keep iterators to their slots while others are added and erased.
    std::list<TWorkerThread> FThreads;
    std::vector<TThreadSlot> FRetired;
};

TThreadPool::TThreadPool(int minWorkers, int maxWorkers, int idleRetireMs, qsizetype stackBytes)
{
    if (maxWorkers < 1 || minWorkers < 0 || minWorkers > maxWorkers || idleRetireMs < 0 || stackBytes < 0)
        throw Rtl::EArgumentOutOfRangeException(
            QStringLiteral("TThreadPool needs 0 <= minWorkers <= maxWorkers, 1 <= maxWorkers and "
                           "idleRetireMs >= 0 (got %1, %2, %3)")
                .arg(minWorkers)
                .arg(maxWorkers)
                .arg(idleRetireMs));
    FImpl = std::make_unique<TImpl>(minWorkers, maxWorkers, idleRetireMs, stackBytes);
}

TThreadPool::~TThreadPool() = default;

TThreadPool &TThreadPool::Default()
{
    constexpr int kAtLeast = 4;
    // hardware_concurrency may return 0 when it cannot tell, which also ends up as 4; 16 cores
    // give 16.
    static TThreadPool pool(0, std::max(kAtLeast, static_cast<int>(std::thread::hardware_concurrency())));
    return pool;
}

TTask TThreadPool::Run(std::function<void()> body)
{
    Q_ASSERT_X(body, "TThreadPool::Run", "empty task");
    auto state = std::make_shared<TTaskState>(std::move(body));
    // The job holds its own reference, so the task runs even if the caller drops the handle.
    FImpl->Post([state] { state->Execute(); });
    return TTask(std::move(state));
}

int TThreadPool::MinWorkers() const { return FImpl->FMin; }

int TThreadPool::MaxWorkers() const { return FImpl->FMax; }

int TThreadPool::WorkerCount() const { return FImpl->WorkerCount(); }

namespace {

// Enough chunks per participant to even out uneven iterations without contending on the counter.
constexpr quint64 kChunksPerParticipant = 4;

// One ParallelFor run, shared by the caller and its helper tasks. Offsets count from Low.
class TParallelFor {
public:
    TParallelFor(qint64 low, quint64 lastOffset, quint64 chunk, const std::function<void(qint64)> &body)
        : FLow(low), FLastOffset(lastOffset), FChunk(chunk), FBody(body)
    {
    }

    // A helper that starts after the caller has finished must not touch the body.
    bool Enter()
    {
        // Check and count are one step under the mutex: CloseAndWait either sees this helper in
        // FActive or has shut it out.
        std::lock_guard lock(FCond.Mutex);
        if (FClosed)
            return false;
        ++FActive;
        return true;
    }

    void Leave()
    {
        std::lock_guard lock(FCond.Mutex);
        if (--FActive == 0)
            FCond.NotifyAll();
    }

    void RunChunks()
    {
        while (!FStopped.load(std::memory_order_relaxed)) {
            // Each fetch_add claims a separate chunk. With FLastOffset 9 and FChunk 4 the claims
            // start at 0, 4 and 8, covering 0-3, 4-7 and 8-9; a claim of 12 ends the loop.
            const quint64 first = FNext.fetch_add(FChunk, std::memory_order_relaxed);
            if (first > FLastOffset)
                return;
            const quint64 last = std::min(FLastOffset, first + FChunk - 1);
            try {
                // Unsigned addition wraps to the right value for a negative FLow: -5 with offset 7
                // gives 2.
                for (quint64 offset = first; offset <= last; ++offset)
                    FBody(static_cast<qint64>(static_cast<quint64>(FLow) + offset));
            } catch (...) {
                std::lock_guard lock(FCond.Mutex);
                if (!FError)
                    FError = std::current_exception();
                FStopped.store(true, std::memory_order_relaxed);
                return;
            }
        }
    }

    // The caller's end: no helper may join any more; waits for those still running.
    void CloseAndWait()
    {
        {
            std::lock_guard lock(FCond.Mutex);
            FClosed = true;
            --FActive;
        }
        // Helpers still queued are not waited for; they find FClosed set when they run. That lets
        // a pool thread finish a ParallelFor while all workers are busy.
        FCond.Wait([this] { return FActive == 0; }, std::nullopt);
        // Taken out, so a late helper that frees this state last does not free the exception.
        if (std::exception_ptr error = std::move(FError))
            std::rethrow_exception(std::move(error));
    }

private:
    const qint64 FLow;
    const quint64 FLastOffset;
    const quint64 FChunk;
    // Refers to ParallelFor's parameter, so it is valid only until that call returns.
    const std::function<void(qint64)> &FBody;
    std::atomic<quint64> FNext{0};
    std::atomic<bool> FStopped{false};
    TCondition FCond;
    // Starts at 1 for the caller, so it cannot reach zero before CloseAndWait.
    int FActive = 1;
    bool FClosed = false;
    std::exception_ptr FError;
};

} // namespace

void ParallelFor(qint64 low, qint64 high, std::function<void(qint64)> body, TThreadPool &pool)
{
    if (high < low)
        return;
    // Unsigned, so that a wide range across zero cannot overflow: -5 to 4 gives 9, for ten
    // iterations.
    const quint64 lastOffset = static_cast<quint64>(high) - static_cast<quint64>(low);
    Q_ASSERT_X(lastOffset < static_cast<quint64>(std::numeric_limits<qint64>::max()),
               "Threading::ParallelFor", "more iterations than qint64 counts");
    const quint64 helpers = std::min(static_cast<quint64>(pool.MaxWorkers()), lastOffset);
    // 1000 iterations with 4 helpers give 1000 / (5 * 4) = 50 per chunk; 10 iterations give 0,
    // raised to 1.
    const quint64 chunk = std::max<quint64>(1, (lastOffset + 1) / ((helpers + 1) * kChunksPerParticipant));
    auto loop = std::make_shared<TParallelFor>(low, lastOffset, chunk, body);
    for (quint64 i = 0; i < helpers; ++i) {
        try {
            // Each helper shares ownership of loop, since it may start after ParallelFor has
            // returned.
            pool.Run([loop] {
                if (!loop->Enter())
                    return;
                loop->RunChunks();
                loop->Leave();
            });
        } catch (const std::system_error &) {
            // No thread for another helper: the ones already posted and the caller share the work.
            break;
        }
    }
    loop->RunChunks();
    loop->CloseAndWait();
}

} // namespace Threading
