#include "Platform/Threading/Threading.Stopwatch.h"

#include <gtest/gtest.h>

#include <chrono>

using Threading::TStopwatch;

namespace {

// Spins until the watch shows more than `after` nanoseconds; false if the monotonic clock did not
// move within a generous bound.
bool WaitUntilElapsedExceeds(const TStopwatch &watch, qint64 after)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (watch.ElapsedNanoseconds() <= after)
        if (std::chrono::steady_clock::now() > deadline)
            return false;
    return true;
}

// Spins until the monotonic clock has moved at all, so a frozen reading can be told from a slow one.
void LetClockMove()
{
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() == start) {
    }
}

} // namespace

TEST(Stopwatch, StartNew_RunsAndAccumulates)
{
    const TStopwatch watch = TStopwatch::StartNew();
    EXPECT_TRUE(watch.IsRunning());
    EXPECT_TRUE(WaitUntilElapsedExceeds(watch, 0));
}

TEST(Stopwatch, Stop_FreezesElapsed)
{
    TStopwatch watch = TStopwatch::StartNew();
    ASSERT_TRUE(WaitUntilElapsedExceeds(watch, 0));
    watch.Stop();
    const qint64 frozen = watch.ElapsedNanoseconds();
    LetClockMove();
    EXPECT_FALSE(watch.IsRunning());
    EXPECT_EQ(watch.ElapsedNanoseconds(), frozen);
    EXPECT_EQ(watch.ElapsedMilliseconds(), frozen / 1000000);
}

TEST(Stopwatch, StartAfterStop_AddsToEarlierTime)
{
    TStopwatch watch = TStopwatch::StartNew();
    ASSERT_TRUE(WaitUntilElapsedExceeds(watch, 0));
    watch.Stop();
    const qint64 first = watch.ElapsedNanoseconds();
    watch.Start();
    EXPECT_TRUE(WaitUntilElapsedExceeds(watch, first));
}

TEST(Stopwatch, StartWhileRunning_DoesNotRestart)
{
    TStopwatch watch = TStopwatch::StartNew();
    ASSERT_TRUE(WaitUntilElapsedExceeds(watch, 0));
    const qint64 before = watch.ElapsedNanoseconds();
    watch.Start();
    EXPECT_GE(watch.ElapsedNanoseconds(), before);
}

TEST(Stopwatch, Reset_ZeroesAndStops)
{
    TStopwatch watch = TStopwatch::StartNew();
    ASSERT_TRUE(WaitUntilElapsedExceeds(watch, 0));
    watch.Reset();
    EXPECT_FALSE(watch.IsRunning());
    EXPECT_EQ(watch.ElapsedNanoseconds(), 0);
    EXPECT_EQ(watch.ElapsedMilliseconds(), 0);
}
