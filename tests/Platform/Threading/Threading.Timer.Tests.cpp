/*
 * Checks that a main-thread timer ticks there and can be stopped or destroyed from its own
 * callback, with the event loop pumped by the test.
 */
#include "Platform/Threading/Threading.Timer.h"

#include "Platform/Threading/Threading.MainQueue.h"
#include "Threading.TestSupport.h"

#include <gtest/gtest.h>

#include <memory>

using namespace Threading;
using ThreadingTest::PumpMainUntil;

namespace {

TEST(MainThreadTimer, TicksOnTheMainThreadUntilStopped)
{
    std::unique_ptr<ITimer> timer = CreateMainThreadTimer();
    int ticks = 0;
    bool offMain = false;
    timer->Start(1, [&] {
        offMain |= !IsMainThread();
        // Stopping inside the third tick also ends the pump below, and the exact count shows that
        // no fourth tick follows.
        if (++ticks == 3)
            timer->Stop();
    });
    EXPECT_TRUE(timer->IsActive());
    ASSERT_TRUE(PumpMainUntil([&] { return !timer->IsActive(); }));
    EXPECT_EQ(ticks, 3);
    EXPECT_FALSE(offMain);
}

TEST(MainThreadTimer, MayBeDestroyedInsideItsOwnTick)
{
    std::unique_ptr<ITimer> timer = CreateMainThreadTimer();
    int ticks = 0;
    timer->Start(1, [&] {
        ++ticks;
        // Comes last, so the callback touches nothing once the timer is gone.
        timer.reset();
    });
    ASSERT_TRUE(PumpMainUntil([&] { return !timer; }));
    // Pending events of the destroyed timer must not reach it.
    QCoreApplication::processEvents();
    EXPECT_EQ(ticks, 1);
}

} // namespace
