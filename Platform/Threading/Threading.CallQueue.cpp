#include "Platform/Threading/Threading.CallQueue.h"

#include <QCoreApplication>
#include <QEvent>
#include <QThread>

#include <condition_variable>
#include <exception>
#include <memory>

namespace Threading {

namespace {

QEvent::Type WakeEventType()
{
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

// Where a Call waits. The call posted for it owns a release, which lets the caller go when the
// call is destroyed, whether it ran or was dropped with the queue.
struct TCallWait {
    std::mutex Mutex;
    std::condition_variable Done;
    bool Released = false;
    bool Ran = false;
    std::exception_ptr Error;
};

class TRelease {
public:
    explicit TRelease(std::shared_ptr<TCallWait> wait) : FWait(std::move(wait)) {}
    TRelease(const TRelease &) = delete;
    TRelease &operator=(const TRelease &) = delete;
    ~TRelease()
    {
        std::lock_guard lock(FWait->Mutex);
        FWait->Released = true;
        FWait->Done.notify_one();
    }

    void Finished(std::exception_ptr error)
    {
        std::lock_guard lock(FWait->Mutex);
        FWait->Ran = true;
        FWait->Error = std::move(error);
    }

private:
    std::shared_ptr<TCallWait> FWait;
};

} // namespace

TCallQueue::TCallQueue(QObject *parent) : QObject(parent) {}

TCallQueue::~TCallQueue()
{
    // A wake-up still posted is deleted with this object; the lock orders that after its post.
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(FMutex);
        dropped.swap(FCalls);
    }
}

void TCallQueue::Post(std::function<void()> call)
{
    std::lock_guard lock(FMutex);
    FCalls.push_back(std::move(call));
    if (FPosted)
        return;
    auto *wake = new QEvent(WakeEventType());
    FPosted = wake;
    QCoreApplication::postEvent(this, wake);
}

bool TCallQueue::Call(const std::function<void()> &call)
{
    if (QThread::currentThread() == thread()) {
        call();
        return true;
    }
    auto wait = std::make_shared<TCallWait>();
    auto release = std::make_shared<TRelease>(wait);
    Post([&call, release = std::move(release)] {
        std::exception_ptr error;
        try {
            call();
        } catch (...) {
            error = std::current_exception();
        }
        release->Finished(std::move(error));
    });
    std::unique_lock lock(wait->Mutex);
    wait->Done.wait(lock, [&] { return wait->Released; });
    if (wait->Error)
        std::rethrow_exception(wait->Error);
    return wait->Ran;
}

bool TCallQueue::event(QEvent *e)
{
    std::deque<std::function<void()>> calls;
    {
        std::lock_guard lock(FMutex);
        if (e != FPosted)
            return QObject::event(e);
        FPosted = nullptr;
        calls.swap(FCalls);
    }
    for (std::function<void()> &call : calls) {
        call();
        // The captures go before a waiting caller resumes: they may refer to its stack.
        call = nullptr;
    }
    return true;
}

} // namespace Threading
