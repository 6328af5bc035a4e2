/*
 * Exercises a worker pool, its task handles and a parallel loop under real concurrency, then
 * checks how they behave when the main thread is the one waiting. Tests that need a known state
 * park workers on a gate, use a counter to learn that the tasks have really started, inspect the
 * pool and then open the gate. Some calls that take no time-out run on a separate test thread or
 * under a watchdog, so a deadlock ends as a failure or a stopped process, not as a hang.
 */
#include "Platform/Threading/Threading.ThreadPool.h"

#include "Platform/Rtl/Rtl.Exceptions.h"
#include "Platform/Threading/Threading.MainQueue.h"
#include "Threading.TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <memory>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Threading;
using ThreadingTest::kWaitMs;
using ThreadingTest::TCounter;
using ThreadingTest::TGate;
using ThreadingTest::TTestThread;
using ThreadingTest::TWatchdog;

namespace {

// Blocks until the gate opens; a gate that never opens fails the task instead of hanging it.
void Hold(TGate &gate)
{
    // The exception leaves through the task body, so it resurfaces in the test from TTask::Wait.
    if (!gate.Wait())
        throw std::runtime_error("gate not opened");
}

// Waits with a time-out until the pool has shrunk to `count` workers.
bool WaitForWorkerCount(const TThreadPool &pool, int count)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    // Workers retire on their own schedule, so the count is polled; only an exact match ends the
    // loop early.
    while (pool.WorkerCount() != count) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

} // namespace

TEST(ThreadPool, RunsAtMostMaxWorkersAtOnce_TheNextTaskWaits)
{
    constexpr int kMax = 16;
    TThreadPool pool(0, kMax);
    TGate release;
    TCounter started;
    std::atomic<int> running{0};
    std::atomic<int> peak{0};
    std::vector<TTask> tasks;
    // The bound is inclusive: indexes 0 to 16 make 17 tasks for 16 workers, leaving exactly one in
    // the queue.
    for (int i = 0; i <= kMax; ++i)
        tasks.push_back(pool.Run([&] {
            const int now = ++running;
            int seen = peak.load();
            // Raises the peak to this task's count without a lock. A failed exchange reloads seen,
            // so the loop ends once the peak is at least now: with now 5 and a peak of 3 it stores
            // 5, but if another task stored 6 meanwhile it stops.
            while (now > seen && !peak.compare_exchange_weak(seen, now)) {
            }
            started.Add();
            Hold(release);
            --running;
        }));

    // Sixteen starts prove that every worker is held at the gate, which makes the checks below
    // stable.
    ASSERT_TRUE(started.WaitFor(kMax));
    EXPECT_EQ(pool.WorkerCount(), kMax);
    EXPECT_EQ(tasks[kMax].Status(), TTaskStatus::Created) << "the 17th task must wait for a free worker";
    EXPECT_EQ(started.Value(), kMax);

    release.Open();
    for (const TTask &task : tasks)
        ASSERT_TRUE(task.Wait(kWaitMs));
    EXPECT_EQ(peak, kMax);
    EXPECT_EQ(started.Value(), kMax + 1);
}

TEST(ThreadPool, WaitingTasksStartInFifoOrder)
{
    // One worker means the tasks run one after another, so the plain vector needs no lock.
    TThreadPool pool(1, 1);
    TGate release;
    TCounter blockerStarted;
    std::vector<int> order;
    const TTask blocker = pool.Run([&] {
        blockerStarted.Add();
        Hold(release);
    });
    // With the worker known to be held, the 20 tasks below must all queue up before the first of
    // them can run.
    ASSERT_TRUE(blockerStarted.WaitFor(1));
    std::vector<TTask> tasks;
    for (int i = 0; i < 20; ++i)
        tasks.push_back(pool.Run([&order, i] { order.push_back(i); }));
    release.Open();
    // Under first-in, first-out order the last task finishes after the others, so waiting for it
    // alone covers all 20.
    ASSERT_TRUE(tasks.back().Wait(kWaitMs));
    std::vector<int> expected(20);
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(order, expected);
}

TEST(ThreadPool, Task_StatusFollowsItsLifecycle)
{
    TThreadPool pool(1, 1);
    TGate release;
    TCounter started;
    const TTask first = pool.Run([&] {
        started.Add();
        Hold(release);
    });
    // The only worker is taken by the first task, so this one stays in the Created state until the
    // gate opens.
    const TTask second = pool.Run([] {});
    ASSERT_TRUE(started.WaitFor(1));
    EXPECT_EQ(first.Status(), TTaskStatus::Running);
    EXPECT_EQ(second.Status(), TTaskStatus::Created);
    EXPECT_FALSE(first.IsFinished());
    // A zero time-out turns Wait into a poll that returns false at once.
    EXPECT_FALSE(first.Wait(0)) << "a running task is not finished";

    release.Open();
    // The second task can start only after the first has left the single worker, so its end
    // implies that both are finished.
    ASSERT_TRUE(second.Wait(kWaitMs));
    EXPECT_TRUE(first.IsFinished());
    EXPECT_EQ(first.Status(), TTaskStatus::Completed);
    EXPECT_EQ(second.Status(), TTaskStatus::Completed);
}

TEST(ThreadPool, Task_WaitRethrowsTheTasksException)
{
    struct TCase {
        const char *Name;
        std::function<void()> Throw;
        std::string Message;
    };
    const std::vector<TCase> cases = {
        {"RtlException", [] { throw Rtl::EInvalidOperation(QStringLiteral("no paper")); }, "no paper"},
        {"StdException", [] { throw std::runtime_error("socket closed"); }, "socket closed"},
    };
    TThreadPool pool(0, 2);
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        const TTask task = pool.Run(c.Throw);
        const TTask copy = task;
        // Copies of a handle refer to the same task, and waiting does not use up the exception:
        // each handle must throw it again.
        for (const TTask &handle : {task, copy}) {
            try {
                handle.Wait(kWaitMs);
                // Reached when Wait returns at all, whether with true or with a time-out's false.
                ADD_FAILURE() << "Wait did not rethrow";
            } catch (const std::exception &e) {
                EXPECT_EQ(std::string(e.what()), c.Message);
            }
        }
        EXPECT_EQ(task.Status(), TTaskStatus::Exception);
        EXPECT_TRUE(task.IsFinished());
    }
    EXPECT_TRUE(pool.Run([] {}).Wait(kWaitMs)) << "a failed task leaves its worker usable";
}

TEST(ThreadPool, IdleWorkersAboveMinRetire)
{
    // At least 1 and at most 4 workers, with an idle time of 1 ms so that surplus workers retire
    // quickly.
    TThreadPool pool(1, 4, 1);
    TGate release;
    TCounter started;
    std::vector<TTask> tasks;
    for (int i = 0; i < 4; ++i)
        tasks.push_back(pool.Run([&] {
            started.Add();
            Hold(release);
        }));
    // Four tasks held at once force the pool up to its maximum, so there are three workers to
    // retire later.
    ASSERT_TRUE(started.WaitFor(4));
    EXPECT_EQ(pool.WorkerCount(), 4);
    release.Open();
    for (const TTask &task : tasks)
        ASSERT_TRUE(task.Wait(kWaitMs));
    EXPECT_TRUE(WaitForWorkerCount(pool, 1));
    EXPECT_TRUE(pool.Run([] {}).Wait(kWaitMs)) << "the pool still runs tasks after workers retired";
}

TEST(ThreadPool, Destructor_WaitsForRunningAndQueuedTasks)
{
    // Lives outside the pool's block, so it outlasts the workers and can be read after the
    // destructor returns.
    std::atomic<int> finished{0};
    {
        TThreadPool pool(0, 2);
        // The handles are dropped at once; a task must run even when nobody keeps its handle. With
        // two workers, many of the 50 are likely still queued when the block ends.
        for (int i = 0; i < 50; ++i)
            pool.Run([&] { ++finished; });
    }
    EXPECT_EQ(finished, 50);
}

TEST(ThreadPool, RejectsImpossibleSizes)
{
    struct TCase {
        const char *Name;
        int Min, Max, IdleMs;
    };
    for (const TCase &c : std::vector<TCase>{{"NoWorkers", 0, 0, 10},
                                             {"NegativeMin", -1, 4, 10},
                                             {"MinAboveMax", 5, 4, 10},
                                             {"NegativeIdle", 0, 4, -1}}) {
        SCOPED_TRACE(c.Name);
        EXPECT_THROW(TThreadPool(c.Min, c.Max, c.IdleMs), Rtl::EArgumentOutOfRangeException);
    }
    // The boundary that must be accepted: minimum equal to maximum, and no idle time.
    EXPECT_NO_THROW(TThreadPool(1, 1, 0));
}

TEST(ThreadPool, Default_HasAtLeastFourWorkers)
{
    EXPECT_GE(TThreadPool::Default().MaxWorkers(), 4);
    EXPECT_TRUE(TThreadPool::Default().Run([] {}).Wait(kWaitMs));
}

TEST(ParallelFor, VisitsEveryIndexExactlyOnce)
{
    struct TCase {
        const char *Name;
        qint64 Low, High;
    };
    // A range ending here catches a loop that steps past its last index, since adding 1 to the
    // largest value overflows.
    constexpr qint64 kMax = std::numeric_limits<qint64>::max();
    const std::vector<TCase> cases = {
        {"HighBelowLowIsEmpty", 5, 4},
        {"SingleIndex", 7, 7},
        {"FewerThanWorkers", -1, 1},
        {"AcrossZero", -500, 499},
        {"ManyChunks", 0, 99999},
        {"EndsAtTheLargestIndex", kMax - 1000, kMax},
    };
    TThreadPool pool(0, 8);
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        // Both ends are inclusive: -500 to 499 gives 999 + 1 = 1000 visits, while 5 to 4 is empty
        // and gives 0.
        const qint64 count = c.High < c.Low ? 0 : c.High - c.Low + 1;
        std::vector<std::atomic<int>> visits(static_cast<size_t>(count));
        std::atomic<bool> outOfRange{false};
        ParallelFor(
            c.Low, c.High,
            [&](qint64 i) {
                // A stray index is only flagged, because using it would write outside the vector.
                if (i < c.Low || i > c.High)
                    outOfRange = true;
                else
                    ++visits[static_cast<size_t>(i - c.Low)];
            },
            pool);
        EXPECT_FALSE(outOfRange);
        // Requiring exactly 1 catches skipped and repeated indexes alike. For the empty range this
        // holds trivially, so there the flag above does the checking.
        EXPECT_TRUE(std::all_of(visits.begin(), visits.end(), [](const std::atomic<int> &v) { return v == 1; }));
    }
}

TEST(ParallelFor, RethrowsTheFirstExceptionAfterAllWorkersStopped)
{
    TThreadPool pool(0, 8);
    std::atomic<int> inFlight{0};
    std::atomic<int> thrown{0};
    try {
        ParallelFor(
            0, 99999,
            [&](qint64 i) {
                ++inFlight;
                // The destructor lowers the count on a normal return and during unwinding, so a
                // throwing iteration is also counted as left.
                struct TLeave {
                    std::atomic<int> &Count;
                    ~TLeave() { --Count; }
                } leave{inFlight};
                // True for 999, 1999 and so on up to 99999, which is 100 throwing indexes in the
                // whole range.
                if (i % 1000 == 999) {
                    ++thrown;
                    throw Rtl::EInvalidOperation(QStringLiteral("row %1 is locked").arg(i));
                }
            },
            pool);
        ADD_FAILURE() << "ParallelFor did not rethrow";
    } catch (const Rtl::EInvalidOperation &e) {
        // The iterations capture this test's locals, so none may still run once the exception
        // reaches the caller.
        EXPECT_EQ(inFlight, 0) << "an iteration was still running when ParallelFor returned";
        EXPECT_TRUE(e.Message().startsWith(QStringLiteral("row "))) << e.Message().toStdString();
    }
    EXPECT_GE(thrown, 1);
    // All 100 throws would mean the whole range was handed out despite the failures.
    EXPECT_LT(thrown, 100) << "chunks kept being handed out after the first exception";
}

TEST(ParallelFor, FromTheOnlyBusyWorker_RunsInline)
{
    TThreadPool pool(1, 1);
    std::atomic<qint64> sum{0};
    // The outer task occupies the only worker, so helpers queued by the inner loop could not start
    // until it ends. The loop must do all the work on the calling thread; the sum is 1000 * 1001 /
    // 2 = 500500.
    const TTask task = pool.Run([&] { ParallelFor(1, 1000, [&](qint64 i) { sum += i; }, pool); });
    ASSERT_TRUE(task.Wait(kWaitMs)) << "a nested ParallelFor waited for helpers that cannot start";
    EXPECT_EQ(sum, 500500);
}

TEST(ParallelFor, NestedOnPoolThreads_CompletesWithExactTotals)
{
    TThreadPool pool(2, 2);
    std::atomic<qint64> total{0};
    // ParallelFor takes no time-out, so it runs on its own thread and the test waits for that
    // thread with a limit.
    TTestThread caller([&] {
        ParallelFor(
            0, 15, [&](qint64) { ParallelFor(1, 100, [&](qint64 j) { total += j; }, pool); }, pool);
    });
    ASSERT_TRUE(caller.WaitFinished()) << "nested ParallelFor deadlocked";
    // Each of the 16 outer iterations adds 100 * 101 / 2 = 5050.
    EXPECT_EQ(total, 16 * 5050);
}

TEST(MainThreadWait, TaskWait_RunsSynchronizeRequestsButNotQueuedCalls)
{
    TThreadPool pool(0, 2);
    // Plain bools suffice, as both are written by calls that run on the main thread.
    bool queuedRan = false;
    bool synchronizedOnMain = false;
    const TTask task = pool.Run([&] {
        // Queued ahead of the Synchronize request, so the wait has to pass over it and not simply
        // take calls in order.
        Queue(nullptr, [&] { queuedRan = true; });
        Synchronize(nullptr, [&] { synchronizedOnMain = IsMainThread(); });
    });
    ASSERT_TRUE(task.Wait(kWaitMs)) << "the main thread's wait starved a Synchronize call";
    EXPECT_TRUE(synchronizedOnMain);
    EXPECT_FALSE(queuedRan) << "queued calls wait for the event loop";
    // Runs the queued call by hand, in place of the event loop, while the local it captures still
    // exists.
    EXPECT_TRUE(ProcessPendingCalls());
    EXPECT_TRUE(queuedRan);
}

TEST(MainThreadWait, ParallelForOnMain_RunsItsHelpersSynchronizeRequests)
{
    // Declared before the pool and so destroyed after it, which keeps the pool's destructor
    // covered too.
    TWatchdog watchdog;
    TThreadPool pool(0, 4);
    int onMain = 0;
    // Helpers block in Synchronize until the main thread serves them, so the loop must do that
    // while it waits. The counter needs no atomic because each increment runs on the main thread.
    ParallelFor(0, 63, [&](qint64) { Synchronize(nullptr, [&] { ++onMain; }); }, pool);
    EXPECT_EQ(onMain, 64);
}

TEST(MainThreadWait, PoolDestructorOnMain_RunsSynchronizeRequests)
{
    TWatchdog watchdog;
    int onMain = 0;
    {
        // Leaving this block makes the main thread wait for workers that are themselves waiting
        // for it; the destructor must run their requests to get out.
        TThreadPool pool(0, 4);
        for (int i = 0; i < 8; ++i)
            pool.Run([&] { Synchronize(nullptr, [&] { ++onMain; }); });
    }
    EXPECT_EQ(onMain, 8);
}
