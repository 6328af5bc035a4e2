#pragma once

#include <functional>
#include <memory>

// A repeating timer whose ticks run on the main thread, behind an interface so that whatever
// waits on intervals can be driven tick by tick in tests.
namespace Threading {

class ITimer {
public:
    virtual ~ITimer() = default;
    // (Re)starts: AOnTick runs on the main thread about every AIntervalMs until Stop. The timer may
    // be destroyed from inside its own tick.
    virtual void Start(int AIntervalMs, std::function<void()> AOnTick) = 0;
    virtual void Stop() = 0;
    virtual bool IsActive() const = 0;
};

using TTimerFactory = std::function<std::unique_ptr<ITimer>()>;

// A QTimer of the main thread. Main thread only.
std::unique_ptr<ITimer> CreateMainThreadTimer();

} // namespace Threading
