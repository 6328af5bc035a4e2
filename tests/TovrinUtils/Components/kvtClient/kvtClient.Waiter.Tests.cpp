/*
 * Tests how a wait on data lists ends: by all of them loading, or by its timeout, with one closure
 * called in either case. A manual clock and manual timers replace the real ones through static
 * hooks, so time moves only when a test advances it and the waiter looks only when timers are
 * fired. The fixture counts closure calls, and its teardown checks after each test that no timer
 * is left alive.
 */
#include "TovrinUtils/Components/kvtClient/kvtClient.Waiter.h"

#include "TovrinUtils/Components/kvtDataList/kvtDataList.h"

#include "Platform/Threading/Threading.Clock.h"

#include "support/ManualTimers.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using TestSupport::TManualTimers;

class Waiter : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The hooks are static and outlive the fixture, so the previous set is kept for TearDown;
        // otherwise later waits would use pointers to a destroyed clock.
        FPrevious = TDataListWaiter::SetHooks({&FClock, FTimers.Factory()});
        FLoadedA.SetIsLoaded(true);
    }
    void TearDown() override
    {
        TDataListWaiter::SetHooks(FPrevious);
        EXPECT_EQ(FTimers.Alive(), 0) << "a finished wait left its timer";
    }

    void Wait(const std::vector<TkvtDataList *> &ALists, quint32 ATimeoutMs)
    {
        TDataListWaiter::WaitFor(ALists, [this] { ++FAllLoaded; }, [this] { ++FTimedOut; }, ATimeoutMs);
    }

    // Advances the clock, then lets every timer tick once.
    void Tick(qint64 AMs)
    {
        FClock.Advance(AMs);
        FTimers.FireAll();
    }

    Threading::ManualClock FClock{1000};
    TManualTimers FTimers;
    TDataListWaiter::THooks FPrevious;
    TkvtDataList FLoadedA;
    TkvtDataList FPending;
    int FAllLoaded = 0;
    int FTimedOut = 0;
};

TEST_F(Waiter, NoTablesCallsAllLoadedBeforeReturning)
{
    Wait({}, 20000);
    EXPECT_EQ(FAllLoaded, 1);
    EXPECT_EQ(FTimers.Created(), 0);
}

TEST_F(Waiter, TablesAlreadyLoadedCallAllLoadedBeforeReturningWithoutATimer)
{
    TkvtDataList loadedB;
    loadedB.SetIsLoaded(true);
    Wait({&FLoadedA, &loadedB}, 20000);
    EXPECT_EQ(FAllLoaded, 1);
    EXPECT_EQ(FTimedOut, 0);
    EXPECT_EQ(FTimers.Created(), 0);
}

TEST_F(Waiter, LastTableLoadingEndsTheWaitAtTheNextTick)
{
    Wait({&FLoadedA, &FPending}, 20000);
    EXPECT_EQ(FTimers.LastIntervalMs(), TDataListWaiter::kCheckIntervalMs);
    Tick(50);
    EXPECT_EQ(FAllLoaded, 0);
    FPending.SetIsLoaded(true);
    EXPECT_EQ(FAllLoaded, 0) << "only a tick looks";
    Tick(50);
    EXPECT_EQ(FAllLoaded, 1);
    // Goes far past the 20000 ms limit to show that a wait ended by loading does not time out as
    // well.
    Tick(50000);
    EXPECT_EQ(FAllLoaded, 1);
    EXPECT_EQ(FTimedOut, 0);
}

TEST_F(Waiter, TimeOutIsCalledOnceAndALaterLoadChangesNothing)
{
    Wait({&FPending}, 20000);
    Tick(19999);
    EXPECT_EQ(FTimedOut, 0);
    Tick(1);
    EXPECT_EQ(FTimedOut, 1);
    FPending.SetIsLoaded(true);
    Tick(50);
    EXPECT_EQ(FTimedOut, 1);
    EXPECT_EQ(FAllLoaded, 0);
}

TEST_F(Waiter, TableLoadedAtTheTimeOutTickEndsAsLoaded)
{
    Wait({&FPending}, 100);
    // At the next tick both conditions hold, loaded and 100 ms elapsed; loaded must win.
    FPending.SetIsLoaded(true);
    Tick(100);
    EXPECT_EQ(FAllLoaded, 1);
    EXPECT_EQ(FTimedOut, 0);
}

TEST_F(Waiter, TimeOutAcrossTheWrapOfTheTickCountIsMeasuredCorrectly)
{
    // Puts the clock 100 ms before 2^32, so the 200 ms wait crosses the 32-bit wrap: the checks
    // fall at 150, 199 and 200 ms elapsed.
    FClock.Advance((qint64(1) << 32) - 100 - FClock.MonotonicMs());
    Wait({&FPending}, 200);
    Tick(150);
    EXPECT_EQ(FTimedOut, 0);
    Tick(49);
    EXPECT_EQ(FTimedOut, 0);
    Tick(1);
    EXPECT_EQ(FTimedOut, 1);
}

TEST_F(Waiter, DestroyedTableCountsAsNotLoaded)
{
    auto table = std::make_unique<TkvtDataList>();
    Wait({table.get()}, 100);
    // Loaded before it is destroyed, so only the destruction can make it count as not loaded.
    table->SetIsLoaded(true);
    table.reset();
    Tick(50);
    EXPECT_EQ(FAllLoaded, 0);
    Tick(50);
    EXPECT_EQ(FTimedOut, 1);
}

TEST_F(Waiter, MissingClosuresStillEndTheWait)
{
    TDataListWaiter::WaitFor({&FPending}, nullptr, nullptr, 10);
    Tick(10);
    EXPECT_EQ(FTimers.Created(), 1);
}

TEST_F(Waiter, ClosureThatRaisesLeavesNoWaiterBehind)
{
    TDataListWaiter::WaitFor({&FPending}, nullptr, [] { throw std::runtime_error("timeout handler"); }, 10);
    FClock.Advance(10);
    // The exception passes through the tick to the caller; TearDown then checks that the timer is
    // gone regardless.
    EXPECT_THROW(FTimers.FireAll(), std::runtime_error);
}

} // namespace
