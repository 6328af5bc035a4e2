#pragma once

#include <QObject>

#include <deque>
#include <functional>
#include <mutex>

class QSocketNotifier;

namespace Threading {

// Runs calls handed over from any thread on the thread this object lives on, in the order they
// came. The calls travel under a lock of our own and the thread is woken through an event file
// of its own that its event loop watches; nothing of Qt's is touched from the other thread.
// Qt's posted-event queue locks inside uninstrumented Qt, so ThreadSanitizer would report a
// hand-off made through it.
class TCallQueue final : public QObject {
public:
    explicit TCallQueue(QObject *parent = nullptr);
    // Calls still waiting, and those after the one that destroyed the queue, are dropped; a
    // caller blocked in Call is released.
    ~TCallQueue() override;

    // Any thread: the call runs when this object's event loop gets to it.
    void Post(std::function<void()> call);
    // From another thread: posts the call and waits until it ran, rethrowing what it threw; false
    // when the queue was destroyed first. On this object's own thread the call runs at once.
    bool Call(const std::function<void()> &call);

private:
    void RunPending();

    std::mutex FMutex;
    std::deque<std::function<void()>> FCalls;
    bool FWakePending = false;
    int FWakeFd = -1;
    QSocketNotifier *FWakeNotifier = nullptr;
    // Set while RunPending runs, so that a call destroying the queue stops the round.
    bool *FDestroyed = nullptr;
};

} // namespace Threading
