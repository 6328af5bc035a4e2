#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

// Waiting helpers for the threading tests: every wait has a time-out, none sleeps.
namespace ThreadingTest {

// Long enough for a loaded machine under a sanitizer; a passing test never waits this long.
constexpr int kWaitMs = 20000;

// A count that threads raise and others wait on.
class TCounter {
public:
    void Add(int n = 1)
    {
        std::lock_guard lock(FMutex);
        FValue += n;
        FChanged.notify_all();
    }

    bool WaitFor(int atLeast, int timeoutMs = kWaitMs)
    {
        std::unique_lock lock(FMutex);
        return FChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return FValue >= atLeast; });
    }

    int Value()
    {
        std::lock_guard lock(FMutex);
        return FValue;
    }

private:
    std::mutex FMutex;
    std::condition_variable FChanged;
    int FValue = 0;
};

// A one-shot gate: Open releases every present and future waiter.
class TGate {
public:
    void Open() { FOpened.Add(); }
    bool Wait(int timeoutMs = kWaitMs) { return FOpened.WaitFor(1, timeoutMs); }

private:
    TCounter FOpened;
};

// Runs the main thread's event loop until done() holds; false on time-out.
inline bool PumpMainUntil(const std::function<bool()> &done, int timeoutMs = kWaitMs)
{
    // The timer only bounds each blocking pass of the loop so the deadline is noticed.
    QTimer tick;
    tick.start(20);
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// A thread that the test joins with a time-out. One still running at the end of the test is
// stuck: the process stops, since the thread may still touch the test's objects.
class TTestThread {
public:
    explicit TTestThread(std::function<void()> body)
        : FThread([this, body = std::move(body)] {
              body();
              FFinished.Open();
          })
    {
    }

    ~TTestThread()
    {
        if (!FFinished.Wait())
            qFatal("a test thread did not finish within %d ms", kWaitMs);
        FThread.join();
    }

    bool WaitFinished(int timeoutMs = kWaitMs) { return FFinished.Wait(timeoutMs); }

private:
    TGate FFinished;
    std::thread FThread;
};

// Stops the process when the main thread stays blocked, for tests whose main thread waits in a
// call that has no time-out of its own.
class TWatchdog {
public:
    TWatchdog()
        : FThread([this] {
              if (!FDismissed.Wait())
                  qFatal("the test's main thread stayed blocked for %d ms", kWaitMs);
          })
    {
    }

    ~TWatchdog()
    {
        FDismissed.Open();
        FThread.join();
    }

private:
    TGate FDismissed;
    std::thread FThread;
};

} // namespace ThreadingTest
