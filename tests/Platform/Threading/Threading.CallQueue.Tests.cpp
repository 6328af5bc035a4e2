#include "Platform/Threading/Threading.CallQueue.h"

#include "Threading.TestSupport.h"

#include <gtest/gtest.h>

#include <QThread>

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

using Threading::TCallQueue;
using ThreadingTest::PumpMainUntil;
using ThreadingTest::TTestThread;

// The calls touch plain data of the main thread only; under ThreadSanitizer a call run elsewhere,
// or data handed over without the queue's ordering, is reported.
TEST(CallQueue, CallsFromManyThreadsRunOnItsThreadInTheOrderEachThreadPostedThem)
{
    constexpr int kThreads = 4;
    constexpr int kCalls = 200;
    TCallQueue queue;
    std::vector<std::vector<int>> seen(kThreads);
    int offThread = 0;
    int total = 0;
    {
        std::vector<std::unique_ptr<TTestThread>> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.push_back(std::make_unique<TTestThread>([&, t] {
                for (int i = 0; i < kCalls; ++i) {
                    queue.Post([&, t, i] {
                        offThread += QThread::currentThread() != queue.thread();
                        seen[t].push_back(i);
                        ++total;
                    });
                }
            }));
        }
        ASSERT_TRUE(PumpMainUntil([&] { return total == kThreads * kCalls; }));
    }
    EXPECT_EQ(offThread, 0);
    for (const std::vector<int> &calls : seen) {
        ASSERT_EQ(calls.size(), static_cast<size_t>(kCalls));
        for (int i = 0; i < kCalls; ++i)
            EXPECT_EQ(calls[i], i);
    }
}

TEST(CallQueue, CallWaitsUntilTheCallRanAndRethrowsWhatItThrew)
{
    TCallQueue queue;
    int value = 0;
    bool ranAtOnce = false;
    EXPECT_TRUE(queue.Call([&] { ranAtOnce = true; }));
    EXPECT_TRUE(ranAtOnce);

    bool ran = false;
    int seenByCaller = 0;
    std::string error;
    TTestThread caller([&] {
        ran = queue.Call([&] { value = 42; });
        // Read without a lock: the call's writes reach the caller through the queue.
        seenByCaller = value;
        try {
            queue.Call([] { throw std::runtime_error("refused"); });
        } catch (const std::runtime_error &e) {
            error = e.what();
        }
    });
    ASSERT_TRUE(PumpMainUntil([&] { return caller.WaitFinished(0); }));
    EXPECT_TRUE(ran);
    EXPECT_EQ(seenByCaller, 42);
    EXPECT_EQ(error, "refused");
}

// A call's captures may refer to what the queue's owner holds, so none runs once the queue is gone.
TEST(CallQueue, DestroyedQueueDropsTheCallsStillWaitingAndFreesTheirCaptures)
{
    auto queue = std::make_unique<TCallQueue>();
    auto token = std::make_shared<int>(0);
    bool ran = false;
    queue->Post([&ran, token] { ran = true; });
    queue.reset();
    EXPECT_FALSE(ran);
    EXPECT_EQ(token.use_count(), 1);

    // The same when a call of the round destroys the queue: the calls after it are dropped.
    queue = std::make_unique<TCallQueue>();
    queue->Post([&queue] { queue.reset(); });
    queue->Post([&ran, token] { ran = true; });
    ASSERT_TRUE(PumpMainUntil([&] { return !queue; }));
    EXPECT_FALSE(ran);
    EXPECT_EQ(token.use_count(), 1);
}
