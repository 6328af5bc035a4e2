#pragma once

#include <QObject>

#include <deque>
#include <functional>
#include <mutex>

class QEvent;

namespace Threading {

// Runs calls handed over from any thread on the thread this object lives on, in the order they
// came. The calls travel under a lock of our own, and the event that wakes the thread is claimed
// under it before anything reads it: Qt's event queue locks inside uninstrumented Qt, so
// ThreadSanitizer would not see a hand-off made through it alone.
class TCallQueue final : public QObject {
public:
    explicit TCallQueue(QObject *parent = nullptr);
    // Calls still waiting are dropped; a caller blocked in Call is released.
    ~TCallQueue() override;

    // Any thread: the call runs when this object's event loop gets to it.
    void Post(std::function<void()> call);
    // From another thread: posts the call and waits until it ran, rethrowing what it threw; false
    // when the queue was destroyed first. On this object's own thread the call runs at once.
    bool Call(const std::function<void()> &call);

    bool event(QEvent *e) override;

private:
    std::mutex FMutex;
    std::deque<std::function<void()>> FCalls;
    const QEvent *FPosted = nullptr;
};

} // namespace Threading
