#pragma once

#include <functional>
#include <thread>

namespace Threading {

// A thread running an event loop of its own, for objects that must live away from the main
// thread (a server the tests talk to with blocking sockets). Work reaches it through a call queue,
// so ThreadSanitizer sees every hand-off.
class TLoopThread {
public:
    // Returns once the loop is ready for calls.
    TLoopThread();
    // Ends the loop and joins the thread; what the calls left on it must be gone by then.
    ~TLoopThread();
    TLoopThread(const TLoopThread &) = delete;
    TLoopThread &operator=(const TLoopThread &) = delete;

    // Runs the call on the thread and waits for it, rethrowing what it threw.
    void Call(const std::function<void()> &call);

private:
    struct TLoop;

    std::thread FThread;
    // Lives on FThread from the constructor's end until the destructor.
    TLoop *FLoop = nullptr;
};

} // namespace Threading
