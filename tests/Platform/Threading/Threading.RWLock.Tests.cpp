#include "Platform/Threading/Threading.RWLock.h"

#include "Platform/Rtl/Rtl.Exceptions.h"
#include "Threading.TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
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
        if (lock.IsReadHeldByCurrentThread() != (reads > 0 || writes > 0)
            || lock.IsWriteHeldByCurrentThread() != (writes > 0))
            failures.push_back("wrong holds after step " + std::to_string(i) + " '" + steps[i] + "'");
    }
    return failures;
}

// The lock is free again when another thread can write and then read.
bool IsFreeForOtherThreads(TReadWriteLock &lock)
{
    TTestThread other([&] {
        { TWriteGuard write(lock); }
        TReadGuard read(lock);
    });
    return other.WaitFinished();
}

} // namespace

TEST(ReadWriteLock, Reentrance_OnTheMainThread)
{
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
        reenteredBeforeWriter = !writerIn;
    });
    TTestThread writer([&] {
        readerHolds.Wait();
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
    TReadWriteLock lock;
    TGate readerHolds, mainUpgrades;
    int readerLeft = 0;
    lock.BeginRead();
    TTestThread reader([&] {
        lock.BeginRead();
        readerHolds.Open();
        mainUpgrades.Wait();
        readerLeft = 1;
        lock.EndRead();
    });
    ASSERT_TRUE(readerHolds.Wait());
    mainUpgrades.Open();
    lock.BeginWrite();
    EXPECT_EQ(readerLeft, 1) << "the upgrade got in while another reader held the lock";
    EXPECT_TRUE(lock.IsWriteHeldByCurrentThread());
    lock.EndWrite();

    EXPECT_TRUE(lock.IsReadHeldByCurrentThread()) << "after the upgrade the main thread reads again";
    EXPECT_FALSE(lock.IsWriteHeldByCurrentThread());
    lock.EndRead();
    EXPECT_TRUE(IsFreeForOtherThreads(lock));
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
        markSeenByWriter = mark;
    });
    ASSERT_TRUE(writerAboutToWait.Wait());
    // A writer that went ahead would wait for our read while we wait for it: the watchdog fires.
    lock.BeginWrite();
    mark = 1;
    lock.EndWrite();
    lock.EndRead();
    ASSERT_TRUE(writer.WaitFinished());
    EXPECT_EQ(markSeenByWriter, 1);
}

TEST(ReadWriteLock, Upgrade_OffTheMainThread_RaisesAndKeepsTheRead)
{
    TReadWriteLock lock;
    std::string message;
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
                    if (first < last)
                        ++wentBack;
                    last = first;
                    if ((i + r) % 4 == 0) {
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
        readersStillStreaming = readersRanOut == 0;
        ++guarded;
        writerDone = true;
    });
    std::vector<std::unique_ptr<TTestThread>> readers;
    for (int r = 0; r < kReaders; ++r)
        readers.push_back(std::make_unique<TTestThread>([&] {
            volatile long sink = 0;
            for (int i = 0; !writerDone; ++i) {
                if (i == kMaxReadsEach) {
                    ++readersRanOut;
                    return;
                }
                TReadGuard read(lock);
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
    GTEST_FLAG_SET(death_test_style, "threadsafe");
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
