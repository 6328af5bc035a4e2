#pragma once

#include <exception>
#include <functional>

class QObject;

// The main thread owns every form and table; other threads hand work to it through this queue,
// which the Qt event loop drains. An owner ties a call to a QObject: the call is dropped once the
// owner is destroyed or its calls are removed. A nullptr owner means the call always runs.
namespace Threading {

bool IsMainThread();

// On the main thread runs the call at once; elsewhere appends it and returns without waiting.
void Queue(QObject *owner, std::function<void()> call);
// Always appends, so on the main thread the call runs after the current message.
void ForceQueue(QObject *owner, std::function<void()> call);
// On the main thread runs the call at once; elsewhere appends it and blocks until the main thread
// has run it, rethrowing its exception here. A call dropped with its owner releases the caller
// without running.
void Synchronize(QObject *owner, std::function<void()> call);

// Main thread only: runs, in order, the calls pending at this moment; calls queued meanwhile wait
// for the next round. Returns whether any call ran.
bool ProcessPendingCalls();
// Drops the pending calls of owner.
void RemoveQueuedCalls(QObject *owner);

// Receives what escapes a queued call, on the main thread; the default writes it with qWarning.
using TQueuedExceptionHandler = std::function<void(std::exception_ptr)>;
// Returns the previous handler; an empty handler restores the default.
TQueuedExceptionHandler SetQueuedExceptionHandler(TQueuedExceptionHandler handler);

} // namespace Threading
