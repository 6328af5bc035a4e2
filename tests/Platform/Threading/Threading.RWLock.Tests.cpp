/*
 * Checks a read/write lock that one thread may take again while holding it, and that lets the main
 * thread alone turn a read into a write. Scripts of one-letter steps are played on one thread or
 * on two in turn, and after each step the lock's own answers are compared with counts kept by the
 * test. Other tests use gates to set up a certain meeting of threads, or let many threads compete
 * and look for half-done writes and starved writers. Where the main thread itself may block, a
 * watchdog guards the test.
 */
#include "Platform/Threading/Threading.RWLock.h"

#include "Platform/Rtl/Rtl.Exceptions.h"
#include "Threading.TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

using namespace Threading;
using ThreadingTest::TCounter;
using ThreadingTest::TGate;
using ThreadingTest::TTestThread;
using ThreadingTest::TWatchdog;

namespace {

// A sequence of lock calls: R/W begin a read/write, r/w end one.
struct TReentranceCase {
    const char *Name;
    std::string Steps;
    // Set where a write begins while the thread holds just a read, as in "RW". Off the main thread
    // that raises instead of being granted.
    bool NeedsMainThread;
};

const std::vector<TReentranceCase> &ReentranceCases()
{
    static const std::vector<TReentranceCase> cases = {
        {"ReadInRead", "RRrr", false},
        {"WriteInWrite", "WWww", false},
        {"ReadInWrite", "WRrw", false},
        {"ReadInWrite_WriteEndsFirst", "WRwr", false},
        {"WriteInRead", "RWwr", true},
        {"WriteInReadTwice", "RWwWwr", true},
        {"DeepMix", "RRWRWwrwrr", true},
    };
    return cases;
}

// Plays the steps and checks after each one what the thread holds; returns the failures.
std::vector<std::string> PlaySteps(TReadWriteLock &lock, const std::string &steps)
{
    std::vector<std::string> failures;
    int reads = 0, writes = 0;
    for (size_t i = 0; i < steps.size(); ++i) {
        switch (steps[i]) {
        case 'R': lock.BeginRead(); ++reads; break;
        case 'r': lock.EndRead(); --reads; break;
        case 'W': lock.BeginWrite(); ++writes; break;
        case 'w': lock.EndWrite(); --writes; break;
        }
        // A write counts as a read too. In "WRwr" both answers are true after R; after w the write
        // is gone and one read is left, so read stays true and write turns false; after the last r
        // both are false.
        if (lock.IsReadHeldByCurrentThread() != (reads > 0 || writes > 0)
            || lock.IsWriteHeldByCurrentThread() != (writes > 0))
            failures.push_back("wrong holds after step " + std::to_string(i) + " '" + steps[i] + "'");
    }
    return failures;
}

// A worker thread that runs one call at a time for the test, which waits for each to finish.
class TStepThread {
public:
    TStepThread()
        : FThread([this] {
              // The mutex is held while a call runs and given up only inside the wait, so calls
              // can't overlap and the tester can't change FCall under a running one.
              std::unique_lock lock(FMutex);
              for (;;) {
                  // A filled FCall doubles as the sign that there is work. It is looked at before
                  // leaving, so a call handed over together with the stop would still run.
                  FChanged.wait(lock, [this] { return FStop || FCall; });
                  if (!FCall)
                      return;
                  FCall();
                  // Clearing it tells Run that the call has returned, so this must come after the
                  // call and before the notification.
                  FCall = nullptr;
                  FChanged.notify_all();
              }
          })
    {
    }
    ~TStepThread()
    {
        {
            // Setting the flag under the mutex keeps the worker from missing it between testing
            // its condition and going to sleep.
            std::lock_guard lock(FMutex);
            FStop = true;
        }
        FChanged.notify_all();
    }

    // Hands the call over and waits until FCall is empty again. The caller may then read what the
    // call wrote without a lock of its own, and the call may refer to the caller's locals.
    bool Run(std::function<void()> call)
    {
        std::unique_lock lock(FMutex);
        FCall = std::move(call);
        FChanged.notify_all();
        return FChanged.wait_for(lock, std::chrono::milliseconds(ThreadingTest::kWaitMs), [this] { return !FCall; });
    }

private:
    std::mutex FMutex;
    // Used in both directions, for "there is a call" and for "the call is done", so each waiter
    // tests its own condition.
    std::condition_variable FChanged;
    std::function<void()> FCall;
    bool FStop = false;
    // Last, so that it starts after the members it uses.
    TTestThread FThread;
};

// Two threads taking turns on one lock: "m" steps run on the main thread, "t" steps on a worker.
// R/r begin/end a read, W/w begin/end a write, U is a write that must raise (an upgrade off the
// main thread). After each step both threads must hold exactly what they took.
std::vector<std::string> PlayTwoThreads(TReadWriteLock &lock, const std::string &steps)
{
    std::vector<std::string> failures;
    TStepThread worker;
    // Index 0 is the main thread and 1 the worker. These counts are what the script says each
    // thread holds, kept apart from the lock.
    int reads[2] = {0, 0}, writes[2] = {0, 0};
    std::istringstream in(steps);
    std::string step;
    for (int i = 0; in >> step; ++i) {
        const int who = step[0] == 'm' ? 0 : 1;
        const char op = step[1];
        bool raised = false;
        const auto play = [&] {
            switch (op) {
            case 'R': lock.BeginRead(); break;
            case 'r': lock.EndRead(); break;
            case 'W': lock.BeginWrite(); break;
            case 'w': lock.EndWrite(); break;
            case 'U':
                try {
                    // Goes through none of the counts, since a refused upgrade must change
                    // nothing. With "tR tU" the worker's counts stay at one read and no write, and
                    // the look after the step must agree.
                    lock.BeginWrite();
                } catch (const Rtl::EInvalidOperation &) {
                    raised = true;
                }
                break;
            }
        };
        if (who == 0)
            play();
        else if (!worker.Run(play))
            return {"step " + std::to_string(i) + " '" + step + "' did not finish"};
        reads[who] += op == 'R' ? 1 : op == 'r' ? -1 : 0;
        writes[who] += op == 'W' ? 1 : op == 'w' ? -1 : 0;
        if (op == 'U' && !raised)
            failures.push_back("step " + std::to_string(i) + " '" + step + "' did not raise");
        // Both threads are asked after every step, not just the one that moved, because a step of
        // one must not disturb what the lock has noted for the other. Each must ask for itself, as
        // the answers concern the calling thread.
        for (int t = 0; t < 2; ++t) {
            bool read = false, write = false;
            const auto look = [&] {
                read = lock.IsReadHeldByCurrentThread();
                write = lock.IsWriteHeldByCurrentThread();
            };
            if (t == 0)
                look();
            else
                worker.Run(look);
            if (read != (reads[t] > 0 || writes[t] > 0) || write != (writes[t] > 0))
                failures.push_back(std::string(t == 0 ? "main" : "worker") + " holds the wrong things after step "
                                   + std::to_string(i) + " '" + step + "'");
        }
    }
    return failures;
}

// The lock is free again when another thread can write and then read.
bool IsFreeForOtherThreads(TReadWriteLock &lock)
{
    // The write gets in only if no other thread holds a read or a write. The read after it shows
    // that the write was given back as well.
    TTestThread other([&] {
        { TWriteGuard write(lock); }
        TReadGuard read(lock);
    });
    return other.WaitFinished();
}

} // namespace

TEST(ReadWriteLock, Reentrance_OnTheMainThread)
{
    // The locking runs on the test's own thread, where no timed wait can notice that a call never
    // returns.
    TWatchdog watchdog;
    for (const TReentranceCase &c : ReentranceCases()) {
        SCOPED_TRACE(c.Name);
        TReadWriteLock lock;
        EXPECT_EQ(PlaySteps(lock, c.Steps), std::vector<std::string>{});
        EXPECT_TRUE(IsFreeForOtherThreads(lock));
    }
}

TEST(ReadWriteLock, Reentrance_OnAWorkerThread)
{
    for (const TReentranceCase &c : ReentranceCases()) {
        // An upgrade would raise here, and PlaySteps does not catch it.
        if (c.NeedsMainThread)
            continue;
        SCOPED_TRACE(c.Name);
        TReadWriteLock lock;
        std::vector<std::string> failures;
        TTestThread worker([&] { failures = PlaySteps(lock, c.Steps); });
        ASSERT_TRUE(worker.WaitFinished());
        EXPECT_EQ(failures, std::vector<std::string>{});
        EXPECT_TRUE(IsFreeForOtherThreads(lock));
    }
}

// Two readers of one lock: either may leave first and come back while the other reads, and the
// read-then-write rules hold whichever of them read first.
TEST(ReadWriteLock, TwoReaders_ReenterAndLeaveInAnyOrder)
{
    TWatchdog watchdog;
    // Steps run strictly one after another, so a script must not contain one that waits for the
    // other thread: main upgrades only after the worker has ended its reads. In "mR tR tU tr mr tW
    // tR tr tw" the worker's upgrade is refused while it reads; once both have left, its plain
    // write is granted, and a read nested in that write comes and goes.
    const std::vector<std::pair<const char *, std::string>> cases = {
        {"SecondReaderReenters", "mR tR tR mR tr mr tr mr"},
        {"FirstLeavesFirst", "mR tR mr tR tr mR tr mr"},
        {"SecondComesBackAfterTheFirstLeft", "tR mR tr mR tR mr tr mr"},
        {"SecondReentersAfterTheFirstLeft_ThenUpgrades", "tR mR tr mR mW mw mr mr tR tr"},
        {"WorkerFirst_MainUpgradesAfterItLeft", "tR mR tr mW mR mr mw mr tR tr"},
        {"MainFirst_MainUpgradesAfterTheWorkerLeft", "mR tR tr mW mw mr"},
        {"WorkerSecond_CannotUpgrade", "mR tR tU tr mr tW tR tr tw"},
        {"WorkerFirst_CannotUpgrade", "tR mR tU mr tU tr"},
        {"WriterReadsThenAnotherReads", "tW tR tw mR mr tr mR mr"},
    };
    for (const auto &[name, steps] : cases) {
        SCOPED_TRACE(name);
        TReadWriteLock lock;
        EXPECT_EQ(PlayTwoThreads(lock, steps), std::vector<std::string>{});
        EXPECT_TRUE(IsFreeForOtherThreads(lock));
    }
}

TEST(ReadWriteLock, ReentrantRead_GetsInPastAWaitingWriter)
{
    TReadWriteLock lock;
    TGate readerHolds, writerAboutToWait;
    std::atomic<bool> writerIn{false};
    bool reenteredBeforeWriter = false;
    TTestThread reader([&] {
        TReadGuard outer(lock);
        readerHolds.Open();
        writerAboutToWait.Wait();
        // The writer may already be waiting; this thread holds a read, so it must not queue up
        // behind the writer, which waits for it.
        TReadGuard inner(lock);
        // The outer read is still held, so the writer can't have got in. The flag being set here
        // would mean that the lock admitted a writer beside a reader.
        reenteredBeforeWriter = !writerIn;
    });
    TTestThread writer([&] {
        readerHolds.Wait();
        // Opened before asking for the write, because the thread can no longer signal once it
        // waits. The inner read may thus come shortly before or after the writer queues up, and it
        // has to succeed in both cases.
        writerAboutToWait.Open();
        TWriteGuard write(lock);
        writerIn = true;
    });
    ASSERT_TRUE(reader.WaitFinished());
    ASSERT_TRUE(writer.WaitFinished());
    EXPECT_TRUE(reenteredBeforeWriter);
}

TEST(ReadWriteLock, Upgrade_OnTheMainThread_WaitsForTheOtherReaders)
{
    TWatchdog watchdog;
    for (const bool mainReadsFirst : {true, false}) {
        SCOPED_TRACE(mainReadsFirst ? "main reads first" : "the other reader reads first");
        TReadWriteLock lock;
        TGate readerHolds, mainUpgrades;
        int readerLeft = 0;
        if (mainReadsFirst)
            lock.BeginRead();
        TTestThread reader([&] {
            lock.BeginRead();
            readerHolds.Open();
            mainUpgrades.Wait();
            // Written before the read ends. If the upgrade truly waits for that end, the main
            // thread sees 1, and the plain int needs no further protection.
            readerLeft = 1;
            lock.EndRead();
        });
        // The other read must be in place before the upgrade starts, or there would be nothing to
        // wait for.
        ASSERT_TRUE(readerHolds.Wait());
        if (!mainReadsFirst)
            lock.BeginRead();
        mainUpgrades.Open();
        lock.BeginWrite();
        EXPECT_EQ(readerLeft, 1) << "the upgrade got in while another reader held the lock";
        EXPECT_TRUE(lock.IsWriteHeldByCurrentThread());
        // Ends the write alone; the read taken before the upgrade is still there and needs its own
        // EndRead.
        lock.EndWrite();

        EXPECT_TRUE(lock.IsReadHeldByCurrentThread()) << "after the upgrade the main thread reads again";
        EXPECT_FALSE(lock.IsWriteHeldByCurrentThread());
        lock.EndRead();
        ASSERT_TRUE(reader.WaitFinished());
        EXPECT_TRUE(IsFreeForOtherThreads(lock));
    }
}

TEST(ReadWriteLock, Upgrade_OnTheMainThread_GoesAheadOfAWaitingWriter)
{
    TWatchdog watchdog;
    TReadWriteLock lock;
    TGate writerAboutToWait;
    int mark = 0;
    int markSeenByWriter = -1;
    lock.BeginRead();
    TTestThread writer([&] {
        writerAboutToWait.Open();
        TWriteGuard write(lock);
        // Records which write came first: 1 means that the main thread's write was over, 0 would
        // mean that the writer passed it, and -1 that it never got in.
        markSeenByWriter = mark;
    });
    ASSERT_TRUE(writerAboutToWait.Wait());
    // A writer that went ahead would wait for our read while we wait for it: the watchdog fires.
    lock.BeginWrite();
    mark = 1;
    lock.EndWrite();
    // The waiting writer can get in only now: after the upgrade the main thread was a reader
    // again.
    lock.EndRead();
    ASSERT_TRUE(writer.WaitFinished());
    EXPECT_EQ(markSeenByWriter, 1);
}

TEST(ReadWriteLock, Upgrade_OffTheMainThread_RaisesAndKeepsTheRead)
{
    TReadWriteLock lock;
    std::string message;
    // The first two start as the opposite of what is expected, so they can't pass without having
    // been set by the worker.
    bool stillReads = false, writes = true, writesAfterEndRead = false;
    TTestThread worker([&] {
        lock.BeginRead();
        try {
            lock.BeginWrite();
        } catch (const Rtl::EInvalidOperation &e) {
            message = e.Message().toStdString();
        }
        stillReads = lock.IsReadHeldByCurrentThread();
        writes = lock.IsWriteHeldByCurrentThread();
        // The read has to end before the next write; otherwise that would be an upgrade again and
        // raise.
        lock.EndRead();
        TWriteGuard write(lock);
        writesAfterEndRead = lock.IsWriteHeldByCurrentThread();
    });
    ASSERT_TRUE(worker.WaitFinished());
    EXPECT_NE(message.find("only the main thread"), std::string::npos) << message;
    EXPECT_TRUE(stillReads);
    EXPECT_FALSE(writes);
    EXPECT_TRUE(writesAfterEndRead) << "a fresh write from the same thread is fine";
    EXPECT_TRUE(IsFreeForOtherThreads(lock));
}

// Writers keep two counters equal under the write; readers must never see them differ.
TEST(ReadWriteLock, Contention_ReadersSeeOnlyWholeWrites_TotalsExact)
{
    constexpr int kWriters = 3, kWrites = 3000, kReaders = 4, kReads = 6000;
    TReadWriteLock lock;
    long first = 0, second = 0;
    std::atomic<int> torn{0}, wentBack{0};
    {
        std::vector<std::unique_ptr<TTestThread>> threads;
        for (int w = 0; w < kWriters; ++w)
            threads.push_back(std::make_unique<TTestThread>([&, w] {
                for (int i = 0; i < kWrites; ++i) {
                    TWriteGuard write(lock);
                    ++first;
                    // Every third write takes nested locks between the two increments, at a
                    // different i for each writer: 0, 3, 6 for writer 0 and 2, 5, 8 for writer 1.
                    // If ending a nested guard released the outer write, a reader could see first
                    // at 5 and second still at 4.
                    if ((i + w) % 3 == 0) {
                        TWriteGuard nested(lock);
                        TReadGuard readInWrite(lock);
                    }
                    ++second;
                }
            }));
        for (int r = 0; r < kReaders; ++r)
            threads.push_back(std::make_unique<TTestThread>([&, r] {
                long last = 0;
                for (int i = 0; i < kReads; ++i) {
                    TReadGuard read(lock);
                    if (first != second)
                        ++torn;
                    // The total only grows, so a reader that finds less than in its previous read
                    // was shown old data.
                    if (first < last)
                        ++wentBack;
                    last = first;
                    if ((i + r) % 4 == 0) {
                        // A nested read must work while writers are waiting, and the outer read
                        // must keep them out, so the counters still have to match.
                        TReadGuard nested(lock);
                        if (first != second)
                            ++torn;
                    }
                }
            }));
        for (const auto &thread : threads)
            ASSERT_TRUE(thread->WaitFinished());
    }
    EXPECT_EQ(torn, 0);
    EXPECT_EQ(wentBack, 0);
    // 3 writers with 3000 writes each make 9000; an increment lost to two writers at once would
    // leave less.
    EXPECT_EQ(first, long(kWriters) * kWrites);
    EXPECT_EQ(second, long(kWriters) * kWrites);
}

TEST(ReadWriteLock, Writer_GetsInWhileReadersKeepStreaming)
{
    constexpr int kReaders = 4;
    // Each read does some work, so the reads overlap and a lock that lets new readers pass a
    // waiting writer almost never reaches zero readers.
    constexpr int kWorkPerRead = 2000;
    // Bounds the readers; a lock that starves the writer lets them run out before it gets in.
    constexpr int kMaxReadsEach = 200000;
    TReadWriteLock lock;
    long guarded = 0;
    TCounter streaming;
    TGate writerGo;
    std::atomic<bool> writerDone{false};
    std::atomic<int> readersRanOut{0};
    bool readersStillStreaming = false;
    TTestThread writer([&] {
        writerGo.Wait();
        TWriteGuard write(lock);
        // Looked at while holding the write: zero means that no reader had reached its limit, so
        // the writer got in among active readers and not because they had gone.
        readersStillStreaming = readersRanOut == 0;
        ++guarded;
        writerDone = true;
    });
    std::vector<std::unique_ptr<TTestThread>> readers;
    for (int r = 0; r < kReaders; ++r)
        readers.push_back(std::make_unique<TTestThread>([&] {
            // Volatile keeps the compiler from removing the work loop, which is what makes the
            // reads long enough to overlap.
            volatile long sink = 0;
            for (int i = 0; !writerDone; ++i) {
                if (i == kMaxReadsEach) {
                    ++readersRanOut;
                    return;
                }
                TReadGuard read(lock);
                // Counted while the read is held. The writer is let go once every reader has come
                // this far, so it meets a running stream and not a free lock.
                if (i == 0)
                    streaming.Add();
                for (int k = 0; k < kWorkPerRead; ++k)
                    sink = sink + guarded;
            }
        }));
    ASSERT_TRUE(streaming.WaitFor(kReaders));
    writerGo.Open();
    ASSERT_TRUE(writer.WaitFinished());
    EXPECT_TRUE(readersStillStreaming) << "the writer got in only after the readers ran out";
    for (const auto &reader : readers)
        ASSERT_TRUE(reader->WaitFinished());
    EXPECT_EQ(guarded, 1);
}

TEST(ReadWriteLock, UnbalancedEnd_IsAnAssertInDebugBuilds)
{
    // This style runs the death test in a freshly started copy of the program instead of a bare
    // fork, which is unreliable in a process that has run threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // In a build with NDEBUG the macro just runs the statement and expects no death, so the
    // message is checked in debug builds alone.
    EXPECT_DEBUG_DEATH(
        {
            TReadWriteLock lock;
            lock.EndRead();
        },
        "holds no read");
    EXPECT_DEBUG_DEATH(
        {
            TReadWriteLock lock;
            lock.EndWrite();
        },
        "does not hold the write");
}
