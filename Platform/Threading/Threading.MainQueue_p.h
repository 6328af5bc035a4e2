#pragma once

#include <chrono>
#include <functional>
#include <optional>

// How the main thread blocks without starving the workers that synchronize with it.
namespace Threading::Detail {

using TDeadline = std::optional<std::chrono::steady_clock::time_point>;

TDeadline DeadlineAfter(int timeoutMs);

// Main thread only: runs pending Synchronize requests until finished() holds or the deadline
// passes; returns finished(). Whoever makes finished() true calls WakeMainThread afterwards.
bool WaitOnMainThread(const std::function<bool()> &finished, const TDeadline &deadline);
void WakeMainThread();

} // namespace Threading::Detail
