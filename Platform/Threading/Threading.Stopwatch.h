#pragma once

#include <QtGlobal>

#include <chrono>

namespace Threading {

// Measures elapsed time on the monotonic clock; wall-clock changes never move it.
class TStopwatch {
public:
    static TStopwatch StartNew();

    void Start();
    void Stop();
    void Reset();
    bool IsRunning() const { return FRunning; }

    qint64 ElapsedMilliseconds() const;
    qint64 ElapsedNanoseconds() const;

private:
    using TClock = std::chrono::steady_clock;

    std::chrono::nanoseconds Elapsed() const;

    TClock::time_point FStartedAt{};
    std::chrono::nanoseconds FAccumulated{0};
    bool FRunning = false;
};

} // namespace Threading
