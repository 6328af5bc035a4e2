/*
 * Checks the hand-driven clock, the real one and the process-wide default that code reads time
 * through. The manual clock keeps a monotonic count and a wall time: advancing moves both by the
 * same amount, while setting the time moves the wall time alone. The default can be swapped for a
 * manual clock and must be given back, because it is shared by the whole process.
 */
#include "Platform/Threading/Threading.Clock.h"

#include "Threading.TestSupport.h"

#include <gtest/gtest.h>

using namespace Threading;

namespace {

// 45 seconds later is past 02:00 on a night when Central European clocks jump to 03:00, so the sum
// must count elapsed time, not clock digits.
const QDateTime kStart(QDate(2024, 3, 31), QTime(1, 59, 30));

} // namespace

TEST(ManualClock, Advance_MovesMonotonicAndWallClock)
{
    ManualClock clock(1000, kStart);
    clock.Advance(45000);
    EXPECT_EQ(clock.MonotonicMs(), 46000);
    EXPECT_EQ(clock.Now(), kStart.addSecs(45));
}

TEST(ManualClock, SetNow_MovesOnlyWallClock)
{
    ManualClock clock(1000, kStart);
    const QDateTime earlier = kStart.addDays(-1);
    clock.SetNow(earlier);
    EXPECT_EQ(clock.Now(), earlier);
    EXPECT_EQ(clock.MonotonicMs(), 1000);
}

TEST(ManualClock, ReadsStayConsistentWhileAnotherThreadAdvances)
{
    constexpr int kSteps = 2000;
    ManualClock clock(0, kStart);
    ThreadingTest::TTestThread advancer([&] {
        for (int i = 0; i < kSteps; ++i)
            clock.Advance(1);
    });
    qint64 last = 0;
    bool monotonic = true;
    while (!advancer.WaitFinished(0)) {
        const qint64 now = clock.MonotonicMs();
        monotonic = monotonic && now >= last;
        last = now;
        // The result is not needed; the call makes wall-clock reads overlap with Advance too.
        clock.Now();
    }
    EXPECT_TRUE(monotonic);
    EXPECT_EQ(clock.MonotonicMs(), kSteps);
    EXPECT_EQ(clock.Now(), kStart.addMSecs(kSteps));
}

TEST(SystemClock, MonotonicNeverGoesBack)
{
    SystemClock clock;
    qint64 last = clock.MonotonicMs();
    for (int i = 0; i < 10000; ++i) {
        const qint64 now = clock.MonotonicMs();
        ASSERT_GE(now, last);
        last = now;
    }
    EXPECT_TRUE(clock.Now().isValid());
}

TEST(DefaultClock, IsTheSystemClockUntilReplaced)
{
    EXPECT_NE(dynamic_cast<SystemClock *>(&DefaultClock()), nullptr);

    ManualClock manual(500, kStart);
    IClock *previous = SetDefaultClock(&manual);
    EXPECT_NE(dynamic_cast<SystemClock *>(previous), nullptr);
    EXPECT_EQ(&DefaultClock(), &manual);
    EXPECT_EQ(DefaultClock().MonotonicMs(), 500);

    // Null brings the system clock back. This has to happen before the test returns, since manual
    // is a local object.
    EXPECT_EQ(SetDefaultClock(nullptr), &manual);
    EXPECT_EQ(&DefaultClock(), previous);
}
