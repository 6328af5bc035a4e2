#include "Platform/Threading/Threading.CallQueue.h"

#include <QSocketNotifier>
#include <QThread>

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>

namespace Threading {

namespace {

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

TCallQueue::TCallQueue(QObject *parent) : QObject(parent)
{
    FWakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (FWakeFd < 0)
        qFatal("TCallQueue: no event file for the wake-ups: %s", std::strerror(errno));
    FWakeNotifier = new QSocketNotifier(FWakeFd, QSocketNotifier::Read, this);
    connect(FWakeNotifier, &QSocketNotifier::activated, this, [this] { RunPending(); });
}

TCallQueue::~TCallQueue()
{
    if (FDestroyed)
        *FDestroyed = true;
    delete FWakeNotifier;
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(FMutex);
        dropped.swap(FCalls);
        ::close(FWakeFd);
        FWakeFd = -1;
    }
}

void TCallQueue::Post(std::function<void()> call)
{
    std::lock_guard lock(FMutex);
    FCalls.push_back(std::move(call));
    if (FWakePending)
        return;
    FWakePending = true;
    const quint64 one = 1;
    // The counter only overflows past 2^64 - 2 wake-ups that nobody read.
    [[maybe_unused]] const ssize_t written = ::write(FWakeFd, &one, sizeof one);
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
    std::exception_ptr error;
    bool ran = false;
    {
        std::unique_lock lock(wait->Mutex);
        wait->Done.wait(lock, [&] { return wait->Released; });
        // Taken out, so the wait, which the queue's thread may free last, no longer shares it.
        error = std::move(wait->Error);
        ran = wait->Ran;
    }
    if (error)
        std::rethrow_exception(std::move(error));
    return ran;
}

void TCallQueue::RunPending()
{
    std::deque<std::function<void()>> calls;
    {
        std::lock_guard lock(FMutex);
        quint64 count = 0;
        [[maybe_unused]] const ssize_t read = ::read(FWakeFd, &count, sizeof count);
        FWakePending = false;
        calls.swap(FCalls);
    }
    bool destroyed = false;
    FDestroyed = &destroyed;
    for (std::function<void()> &call : calls) {
        if (destroyed)
            break;
        call();
        // The captures go before a waiting caller resumes: they may refer to its stack.
        call = nullptr;
    }
    if (!destroyed)
        FDestroyed = nullptr;
}

} // namespace Threading
