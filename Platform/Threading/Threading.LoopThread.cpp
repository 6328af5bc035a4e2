/*
 * Runs an event loop on a thread whose stack holds both the loop and its call queue, reached
 * through FLoop.
 */
#include "Platform/Threading/Threading.LoopThread.h"

#include "Platform/Threading/Threading.CallQueue.h"

#include <QEventLoop>

#include <condition_variable>
#include <mutex>

namespace Threading {

struct TLoopThread::TLoop {
    // Declared first, so the queue is destroyed before the loop.
    QEventLoop Loop;
    TCallQueue Calls;
};

TLoopThread::TLoopThread()
{
    std::mutex mutex;
    std::condition_variable ready;
    FThread = std::thread([&, this] {
        TLoop loop;
        {
            std::lock_guard lock(mutex);
            FLoop = &loop;
            ready.notify_one();
        }
        loop.Loop.exec();
    });
    std::unique_lock lock(mutex);
    ready.wait(lock, [this] { return FLoop != nullptr; });
}

TLoopThread::~TLoopThread()
{
    // Queued behind earlier calls, so those run before the loop quits.
    FLoop->Calls.Post([loop = &FLoop->Loop] { loop->quit(); });
    FThread.join();
}

void TLoopThread::Call(const std::function<void()> &call)
{
    FLoop->Calls.Call(call);
}

} // namespace Threading
