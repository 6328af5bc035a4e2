/*
 * Checks how calls reach the main thread: posted with Queue or ForceQueue, or waited for with
 * Synchronize. Workers post calls, and the test, itself on the main thread, runs them either one
 * round at a time through ProcessPendingCalls or by pumping the event loop. Further tests cover
 * calls dropped with their owner and exceptions, which go to a handler for queued calls but back
 * to the caller for synchronized ones. Queue and handler are shared by the process, so the fixture
 * empties the one and resets the other.
 */
#include "Platform/Threading/Threading.MainQueue.h"

#include "Platform/Rtl/Rtl.Exceptions.h"
#include "Threading.TestSupport.h"

#include <gtest/gtest.h>

#include <QObject>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

using namespace Threading;
using ThreadingTest::PumpMainUntil;
using ThreadingTest::TTestThread;

namespace {

// Every test starts and ends with an empty queue and the default exception handler.
class MainQueue : public ::testing::Test {
protected:
    void SetUp() override { Drain(); }
    void TearDown() override
    {
        Drain();
        // Handlers set by the tests capture the fixture or locals of a test, so none may stay
        // installed after the test ends. Null selects the default handler again.
        SetQueuedExceptionHandler(nullptr);
    }

    // One round leaves the calls queued during it for the next, so a single ProcessPendingCalls
    // may not be enough. The loop goes on until a round finds nothing.
    static void Drain()
    {
        while (ProcessPendingCalls()) {
        }
    }

    // Collects what reaches the queued-exception handler as "type: message".
    void CaptureQueuedExceptions()
    {
        // The handler runs during a round on the main thread, the same thread that reads FHandled,
        // so the vector needs no lock.
        SetQueuedExceptionHandler([this](std::exception_ptr error) { FHandled.push_back(Describe(error)); });
    }

    // An exception_ptr can't be inspected directly, so it is rethrown and sorted by type. The Rtl
    // type is tried first, so that its text comes from Message() whichever bases it has. A type
    // not listed here would leave this function as an exception.
    static std::string Describe(std::exception_ptr error)
    {
        try {
            std::rethrow_exception(error);
        } catch (const Rtl::EInvalidOperation &e) {
            return "EInvalidOperation: " + e.Message().toStdString();
        } catch (const std::exception &e) {
            return std::string("std::exception: ") + e.what();
        } catch (int code) {
            return "int: " + std::to_string(code);
        }
    }

    std::vector<std::string> FHandled;
};

// One kind of exception with the text Describe must give for it. Running a test over the whole
// table shows that the type survives the hand-over, not just the message.
struct TThrower {
    const char *Name;
    std::function<void()> Throw;
    std::string Expected;
};

const std::vector<TThrower> &Throwers()
{
    static const std::vector<TThrower> throwers = {
        {"RtlException", [] { throw Rtl::EInvalidOperation(QStringLiteral("table is read-only")); },
         "EInvalidOperation: table is read-only"},
        {"StdException", [] { throw std::runtime_error("disk full"); }, "std::exception: disk full"},
        {"NonStdException", [] { throw 42; }, "int: 42"},
    };
    return throwers;
}

// Installs a Qt message handler that keeps the warnings, and restores the previous one.
class TWarningCapture {
public:
    TWarningCapture() { FPrevious = qInstallMessageHandler(&TWarningCapture::Handle); }
    ~TWarningCapture()
    {
        // The previous handler goes back first, so nothing more is collected; clearing the list
        // then lets the next capture count from zero.
        qInstallMessageHandler(FPrevious);
        Warnings().clear();
    }

    // Qt takes a plain function pointer with no room for an object, so the list has to be static.
    // Two captures alive at once would share it.
    static std::vector<std::string> &Warnings()
    {
        static std::vector<std::string> warnings;
        return warnings;
    }

private:
    static void Handle(QtMsgType type, const QMessageLogContext &, const QString &message)
    {
        if (type == QtWarningMsg)
            Warnings().push_back(message.toStdString());
    }

    QtMessageHandler FPrevious;
};

} // namespace

TEST_F(MainQueue, IsMainThread_OnlyOnTheApplicationThread)
{
    EXPECT_TRUE(IsMainThread());
    // Starts as true, so the check below passes only if the worker really stored its answer.
    std::atomic<bool> onWorker{true};
    TTestThread worker([&] { onWorker = IsMainThread(); });
    ASSERT_TRUE(worker.WaitFinished());
    EXPECT_FALSE(onWorker);
}

TEST_F(MainQueue, Queue_FromWorkers_RunsOnMainInOrderPerProducer)
{
    constexpr int kCalls = 200;
    // No lock is needed: the workers just post the calls, and the calls that touch this run on the
    // main thread.
    std::vector<std::pair<int, int>> ran;
    bool allOnMain = true;
    auto produce = [&](int producer) {
        for (int i = 0; i < kCalls; ++i)
            Queue(nullptr, [&, producer, i] {
                allOnMain = allOnMain && IsMainThread();
                ran.emplace_back(producer, i);
            });
    };
    {
        // Waits without pumping the event loop, so both workers have posted everything and nothing
        // has had a chance to run yet.
        TTestThread first([&] { produce(0); });
        TTestThread second([&] { produce(1); });
        ASSERT_TRUE(first.WaitFinished());
        ASSERT_TRUE(second.WaitFinished());
    }
    EXPECT_TRUE(ran.empty()) << "a queued call ran before the main thread processed the queue";

    EXPECT_TRUE(ProcessPendingCalls());
    ASSERT_EQ(ran.size(), 2u * kCalls);
    int next[2] = {0, 0};
    // The order between the two producers is free, but each one's numbers must count up from 0.
    // For example (0,0), (1,0), (0,1) passes, while (0,1) before (0,0) fails because next[0] is
    // still 0.
    for (const auto &[producer, i] : ran)
        ASSERT_EQ(i, next[producer]++) << "producer " << producer;
    EXPECT_TRUE(allOnMain);
    EXPECT_FALSE(ProcessPendingCalls());
}

TEST_F(MainQueue, Queue_OnMainThread_RunsAtOnce)
{
    bool ran = false;
    Queue(nullptr, [&] { ran = true; });
    EXPECT_TRUE(ran);
    // The call ran directly and was not queued as well, so there is nothing to process.
    EXPECT_FALSE(ProcessPendingCalls());
}

TEST_F(MainQueue, ForceQueue_OnMainThread_RunsAfterTheCurrentMessage)
{
    std::vector<int> order;
    // Pushes 2 although it is posted first: the call must wait even on the main thread, so the
    // line after it gets to push 1 before it.
    ForceQueue(nullptr, [&] { order.push_back(2); });
    order.push_back(1);
    EXPECT_TRUE(ProcessPendingCalls());
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST_F(MainQueue, ProcessPendingCalls_LeavesCallsQueuedMeanwhileForTheNextRound)
{
    std::vector<std::string> order;
    ForceQueue(nullptr, [&] {
        order.push_back("first");
        // Queued while a round is running, so it belongs to the next one. If it joined the current
        // round, a call that keeps requeueing itself would never let the round end.
        ForceQueue(nullptr, [&] { order.push_back("queued by first"); });
    });
    ForceQueue(nullptr, [&] { order.push_back("second"); });

    EXPECT_TRUE(ProcessPendingCalls());
    EXPECT_EQ(order, (std::vector<std::string>{"first", "second"}));
    EXPECT_TRUE(ProcessPendingCalls());
    EXPECT_EQ(order.back(), "queued by first");
    EXPECT_FALSE(ProcessPendingCalls());
}

TEST_F(MainQueue, EventLoop_RunsQueueAndSynchronizeInArrivalOrder)
{
    std::vector<std::string> order;
    std::atomic<bool> done{false};
    TTestThread worker([&] {
        Queue(nullptr, [&] { order.push_back("queue 1"); });
        Queue(nullptr, [&] { order.push_back("queue 2"); });
        // Blocks the worker until the main thread has run it. As the two queued calls arrived
        // earlier, done becoming true also means that they have run.
        Synchronize(nullptr, [&] { order.push_back("synchronize"); });
        done = true;
    });
    ASSERT_TRUE(PumpMainUntil([&] { return done.load(); }));
    EXPECT_EQ(order, (std::vector<std::string>{"queue 1", "queue 2", "synchronize"}));
}

TEST_F(MainQueue, DestroyedOwner_ItsCallsAreDropped)
{
    auto doomed = std::make_unique<QObject>();
    QObject survivor;
    std::vector<std::string> ran;
    {
        TTestThread worker([&] {
            Queue(doomed.get(), [&] { ran.push_back("doomed 1"); });
            Queue(&survivor, [&] { ran.push_back("survivor"); });
            Queue(doomed.get(), [&] { ran.push_back("doomed 2"); });
            Queue(nullptr, [&] { ran.push_back("no owner"); });
        });
        // Once the worker has finished, its four calls are in the queue, and the owner is
        // destroyed while its two are still waiting.
        ASSERT_TRUE(worker.WaitFinished());
    }
    doomed.reset();
    EXPECT_TRUE(ProcessPendingCalls());
    EXPECT_EQ(ran, (std::vector<std::string>{"survivor", "no owner"}));
}

TEST_F(MainQueue, OwnerDestroyedByAnEarlierCall_LaterCallsInTheRoundAreDropped)
{
    QObject *owner = new QObject;
    std::vector<std::string> ran;
    // The owner dies in the middle of the round. Whether an owner still lives must therefore be
    // looked up before each call, not once when the round starts.
    ForceQueue(nullptr, [&] { delete owner; });
    ForceQueue(owner, [&] { ran.push_back("owned"); });
    ForceQueue(nullptr, [&] { ran.push_back("no owner"); });
    EXPECT_TRUE(ProcessPendingCalls());
    EXPECT_EQ(ran, (std::vector<std::string>{"no owner"}));
}

TEST_F(MainQueue, RemoveQueuedCalls_DropsOnlyThatOwnersCalls)
{
    QObject removed, kept;
    std::vector<std::string> ran;
    ForceQueue(&removed, [&] { ran.push_back("removed 1"); });
    ForceQueue(&kept, [&] { ran.push_back("kept"); });
    // Removal from inside the round reaches the calls of that same round: "removed 1" has already
    // run, "removed 2" is dropped, and the calls of other owners or of none still run.
    ForceQueue(nullptr, [&] { RemoveQueuedCalls(&removed); });
    ForceQueue(&removed, [&] { ran.push_back("removed 2"); });
    ForceQueue(nullptr, [&] { ran.push_back("no owner"); });
    EXPECT_TRUE(ProcessPendingCalls());
    EXPECT_EQ(ran, (std::vector<std::string>{"removed 1", "kept", "no owner"}));

    ForceQueue(&removed, [&] { ran.push_back("removed 3"); });
    RemoveQueuedCalls(&removed);
    // A removed call leaves nothing behind that counts as work, so the round reports that it was
    // empty.
    EXPECT_FALSE(ProcessPendingCalls());
}

TEST_F(MainQueue, QueuedException_IsCaughtAndHandedToTheHandler)
{
    for (const TThrower &thrower : Throwers()) {
        SCOPED_TRACE(thrower.Name);
        FHandled.clear();
        CaptureQueuedExceptions();
        std::atomic<bool> laterRan{false};
        TTestThread worker([&] {
            Queue(nullptr, thrower.Throw);
            // Comes after the throwing call, so its running shows that the exception did not end
            // the processing. It also tells the pump below when to stop.
            Queue(nullptr, [&] { laterRan = true; });
        });
        ASSERT_TRUE(worker.WaitFinished());
        // Through the real event loop: nothing may unwind out of processEvents.
        ASSERT_TRUE(PumpMainUntil([&] { return laterRan.load(); }));
        EXPECT_EQ(FHandled, std::vector<std::string>{thrower.Expected});
    }
}

TEST_F(MainQueue, DefaultExceptionHandler_WritesTheMessageAsWarning)
{
    TWarningCapture capture;
    ForceQueue(nullptr, [] { throw Rtl::EInvalidOperation(QStringLiteral("printer offline")); });
    EXPECT_TRUE(ProcessPendingCalls());
    ASSERT_EQ(TWarningCapture::Warnings().size(), 1u);
    EXPECT_NE(TWarningCapture::Warnings()[0].find("printer offline"), std::string::npos);
}

TEST_F(MainQueue, SetQueuedExceptionHandler_ReturnsThePreviousOne)
{
    TWarningCapture capture;
    int firstCalls = 0;
    const TQueuedExceptionHandler original = SetQueuedExceptionHandler([&](std::exception_ptr) { ++firstCalls; });
    // Puts the default back and gets the counting handler in return, which proves that the setter
    // hands over the handler itself and not a copy of the default.
    const TQueuedExceptionHandler first = SetQueuedExceptionHandler(original);
    ASSERT_TRUE(first);

    ForceQueue(nullptr, [] { throw std::runtime_error("after restore"); });
    ProcessPendingCalls();
    EXPECT_EQ(firstCalls, 0);
    EXPECT_EQ(TWarningCapture::Warnings().size(), 1u) << "the restored default writes a warning";

    // The returned handler must still work when installed again. It counts into a local of this
    // test, which is still alive here.
    SetQueuedExceptionHandler(first);
    ForceQueue(nullptr, [] { throw std::runtime_error("with first"); });
    ProcessPendingCalls();
    EXPECT_EQ(firstCalls, 1);
}

TEST_F(MainQueue, ExceptionFromTheHandlerItself_DoesNotEscape)
{
    TWarningCapture capture;
    // Throws out of the handler itself. The round must catch this as well, leave one warning and
    // go on to the next call.
    SetQueuedExceptionHandler([](std::exception_ptr error) { std::rethrow_exception(error); });
    bool laterRan = false;
    ForceQueue(nullptr, [] { throw std::runtime_error("first"); });
    ForceQueue(nullptr, [&] { laterRan = true; });
    EXPECT_TRUE(ProcessPendingCalls());
    EXPECT_TRUE(laterRan);
    EXPECT_EQ(TWarningCapture::Warnings().size(), 1u);
}

TEST_F(MainQueue, Synchronize_FromWorker_ReturnsAfterTheMainThreadRanIt)
{
    int value = 0;
    bool ranOnMain = false;
    std::atomic<int> seenByWorker{-1};
    std::atomic<bool> done{false};
    TTestThread worker([&] {
        Synchronize(nullptr, [&] {
            value = 42;
            ranOnMain = IsMainThread();
        });
        // A plain int written on the main thread is read here without a lock; that is in order
        // because Synchronize returns after the call has finished.
        seenByWorker = value;
        done = true;
    });
    ASSERT_TRUE(PumpMainUntil([&] { return done.load(); }));
    EXPECT_EQ(seenByWorker, 42);
    EXPECT_TRUE(ranOnMain);
}

TEST_F(MainQueue, Synchronize_RethrowsTheCallsExceptionInTheCaller)
{
    for (const TThrower &thrower : Throwers()) {
        SCOPED_TRACE(thrower.Name);
        FHandled.clear();
        CaptureQueuedExceptions();
        std::string caught;
        std::atomic<bool> done{false};
        TTestThread worker([&] {
            try {
                // The exception is thrown on the main thread and must appear here, on the worker,
                // with its type intact.
                Synchronize(nullptr, thrower.Throw);
            } catch (...) {
                caught = Describe(std::current_exception());
            }
            done = true;
        });
        ASSERT_TRUE(PumpMainUntil([&] { return done.load(); }));
        ASSERT_TRUE(worker.WaitFinished());
        EXPECT_EQ(caught, thrower.Expected);
        EXPECT_TRUE(FHandled.empty()) << "a Synchronize exception belongs to its caller, not the handler";
    }
}

TEST_F(MainQueue, Synchronize_OnMainThread_RunsAtOnceAndThrowsDirectly)
{
    bool ran = false;
    Synchronize(nullptr, [&] { ran = true; });
    EXPECT_TRUE(ran);
    EXPECT_THROW(Synchronize(nullptr, [] { throw Rtl::EAbort(QStringLiteral("cancelled")); }), Rtl::EAbort);
}

TEST_F(MainQueue, RemoveQueuedCalls_ReleasesASynchronizeCallerWithoutRunningIt)
{
    QObject owner;
    bool ran = false;
    std::atomic<bool> done{false};
    TTestThread worker([&] {
        Synchronize(&owner, [&] { ran = true; });
        done = true;
    });
    // The main thread runs nothing here; it removes the request as soon as it is pending.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ThreadingTest::kWaitMs);
    // The moment when the request gets into the queue is unknown, and a removal before it finds
    // nothing, so the removal is repeated until the worker gets on. The deadline keeps a caller
    // that is never released from looping here forever.
    while (!done && std::chrono::steady_clock::now() < deadline)
        RemoveQueuedCalls(&owner);
    ASSERT_TRUE(worker.WaitFinished());
    EXPECT_FALSE(ran);
}
