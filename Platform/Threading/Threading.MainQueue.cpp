/*
 * Carries calls from other threads to the main thread through one locked list in TMainQueue.
 * Appending a call posts a dispatch event to TDispatcher, whose event handler runs a round of the
 * calls pending at that time. Synchronize adds a shared request on which the caller sleeps until
 * its call has run or been dropped. A main thread blocked in WaitOnMainThread gets no events, so a
 * separate wake flag rouses it to serve those requests alone. User code and captured objects are
 * run and destroyed outside the queue's lock, because they may queue again.
 */
#include "Platform/Threading/Threading.MainQueue.h"
#include "Platform/Threading/Threading.MainQueue_p.h"

#include "Platform/Rtl/Rtl.Exceptions.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QThread>
#include <QtDebug>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

namespace Threading {

namespace {

// The worker's side of a Synchronize call: it sleeps here until the main thread is done.
struct TSyncRequest {
    std::mutex Mutex;
    std::condition_variable Done;
    bool Finished = false;
    std::exception_ptr Error;

    // A null error means the call ran without throwing or was dropped; the waiting caller cannot
    // tell which. Setting the flag under the lock keeps a finish that comes before the wait from
    // being missed.
    void Finish(std::exception_ptr error)
    {
        std::lock_guard lock(Mutex);
        Error = std::move(error);
        Finished = true;
        Done.notify_one();
    }
};

struct TPendingCall {
    quint64 Seq = 0;
    QPointer<QObject> Owner;
    // Tells a call made without an owner, which must run, from one whose owner has died; Owner is
    // null in both cases.
    bool HasOwner = false;
    std::function<void()> Call;
    std::shared_ptr<TSyncRequest> Sync;

    bool OwnerGone() const { return HasOwner && Owner.isNull(); }
    bool IsOwnedBy(const QObject *owner) const { return HasOwner && Owner.data() == owner; }
};

void WriteQueuedException(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const Rtl::Exception &e) {
        qWarning("A queued call failed: %s", qUtf8Printable(e.Message()));
    } catch (const std::exception &e) {
        qWarning("A queued call failed: %s", e.what());
    } catch (...) {
        qWarning("A queued call failed with an exception of unknown type");
    }
}

QEvent::Type DispatchEventType()
{
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

class TDispatcher;

class TMainQueue {
public:
    void Append(QObject *owner, std::function<void()> call, std::shared_ptr<TSyncRequest> sync);
    bool RunRound();
    void RunSynchronizeRequests();
    void Remove(QObject *owner);
    TQueuedExceptionHandler SetHandler(TQueuedExceptionHandler handler);

    void AttachDispatcher(TDispatcher *dispatcher);
    void DetachDispatcher(TDispatcher *dispatcher);
    // True when e is the dispatch event this queue posted; it is claimed under the queue's lock
    // before anyone reads it, since another thread made it.
    bool ClaimDispatchEvent(const QEvent *e);

    void Wake();
    bool WaitForWake(const Detail::TDeadline &deadline);

private:
    // Takes out the calls that match, keeping the order of the rest.
    template <typename Match> std::deque<TPendingCall> Extract(Match match);
    // The caller must hold FMutex.
    void PostDispatchLocked();
    void Execute(TPendingCall &pending);
    void HandleException(std::exception_ptr error);

    static void Drop(TPendingCall &pending);

    std::mutex FMutex;
    std::deque<TPendingCall> FCalls;
    quint64 FLastSeq = 0;
    TDispatcher *FDispatcher = nullptr;
    // The dispatch event still on its way, or null; compared by address only.
    const QEvent *FPostedDispatch = nullptr;
    TQueuedExceptionHandler FHandler = &WriteQueuedException;

    // Guards only FWoken, apart from the lock on the calls.
    std::mutex FWakeMutex;
    std::condition_variable FWakeCond;
    bool FWoken = false;
};

// Pool threads may queue while the process exits, so the queue is never destroyed.
TMainQueue &TheQueue()
{
    static TMainQueue *queue = new TMainQueue;
    return *queue;
}

// Lives on the main thread as a child of the application; each dispatch event it receives
// runs one round of pending calls.
class TDispatcher final : public QObject {
public:
    explicit TDispatcher(QObject *parent) : QObject(parent) {}
    ~TDispatcher() override { TheQueue().DetachDispatcher(this); }

    bool event(QEvent *e) override
    {
        if (!TheQueue().ClaimDispatchEvent(e))
            return QObject::event(e);
        TheQueue().RunRound();
        return true;
    }
};

void TMainQueue::Append(QObject *owner, std::function<void()> call,
                        std::shared_ptr<TSyncRequest> sync)
{
    Q_ASSERT_X(call, "Threading::Queue", "empty call");
    // Only a Synchronize request wakes a blocked main thread; plain calls wait for its event loop.
    const bool wakeMain = sync != nullptr;
    {
        std::lock_guard lock(FMutex);
        FCalls.push_back(TPendingCall{++FLastSeq, QPointer<QObject>(owner), owner != nullptr,
                                      std::move(call), std::move(sync)});
        PostDispatchLocked();
    }
    if (wakeMain)
        Wake();
}

void TMainQueue::PostDispatchLocked()
{
    // One event serves any number of calls: three appended before the main thread gets to it share
    // a single event. Without a dispatcher the calls simply stay in the list until
    // AttachDispatcher posts for them.
    if (!FDispatcher || FPostedDispatch)
        return;
    auto *event = new QEvent(DispatchEventType());
    FPostedDispatch = event;
    QCoreApplication::postEvent(FDispatcher, event);
}

bool TMainQueue::RunRound()
{
    quint64 last;
    {
        std::lock_guard lock(FMutex);
        // Bounds the round, so calls that queue further calls cannot keep it going forever. With
        // calls 4 and 5 pending, last is 5; if call 4 queues number 6, the loop stops in front of
        // 6.
        last = FLastSeq;
    }
    bool ran = false;
    for (;;) {
        // Taken one at a time, so a running call can still remove later ones through
        // RemoveQueuedCalls. The lock is released before the call runs.
        TPendingCall pending;
        {
            std::lock_guard lock(FMutex);
            if (FCalls.empty() || FCalls.front().Seq > last)
                break;
            pending = std::move(FCalls.front());
            FCalls.pop_front();
        }
        if (pending.OwnerGone()) {
            Drop(pending);
            continue;
        }
        Execute(pending);
        ran = true;
    }
    return ran;
}

// Takes FMutex itself, so it must not be called with the lock held. The match is evaluated before
// the entry is moved, and the taken calls keep their order too.
template <typename Match> std::deque<TPendingCall> TMainQueue::Extract(Match match)
{
    std::deque<TPendingCall> taken, kept;
    std::lock_guard lock(FMutex);
    for (TPendingCall &pending : FCalls)
        (match(pending) ? taken : kept).push_back(std::move(pending));
    FCalls.swap(kept);
    return taken;
}

// Lets requests overtake plain calls: with plain A, request B and plain C pending, B runs here
// while A and C stay for a later round.
void TMainQueue::RunSynchronizeRequests()
{
    // Destroying the calls may queue again, so they go outside the lock.
    std::deque<TPendingCall> requests = Extract([](const TPendingCall &p) { return p.Sync != nullptr; });
    for (TPendingCall &pending : requests) {
        // Checked just before each call, since an earlier one may have destroyed this owner.
        if (pending.OwnerGone())
            Drop(pending);
        else
            Execute(pending);
    }
}

void TMainQueue::Remove(QObject *owner)
{
    std::deque<TPendingCall> dropped = Extract([owner](const TPendingCall &p) { return p.IsOwnedBy(owner); });
    for (TPendingCall &pending : dropped)
        Drop(pending);
}

void TMainQueue::Drop(TPendingCall &pending)
{
    // Cleared before the caller is released, for the same reason as in Execute.
    pending.Call = nullptr;
    if (pending.Sync)
        pending.Sync->Finish(nullptr);
}

// Lets no exception from the call through: a Synchronize caller receives it in its request, and
// for other calls it goes to the handler.
void TMainQueue::Execute(TPendingCall &pending)
{
    std::exception_ptr error;
    try {
        pending.Call();
    } catch (...) {
        error = std::current_exception();
    }
    // The captures go before a Synchronize caller resumes: they may refer to its stack.
    pending.Call = nullptr;
    if (pending.Sync)
        pending.Sync->Finish(std::move(error));
    else if (error)
        HandleException(std::move(error));
}

void TMainQueue::HandleException(std::exception_ptr error)
{
    TQueuedExceptionHandler handler;
    {
        std::lock_guard lock(FMutex);
        // Copied, so the handler runs without the lock and may itself queue calls or replace the
        // handler.
        handler = FHandler;
    }
    try {
        handler(error);
    } catch (...) {
        qWarning("The handler of queued-call exceptions raised an exception itself");
    }
}

TQueuedExceptionHandler TMainQueue::SetHandler(TQueuedExceptionHandler handler)
{
    if (!handler)
        handler = &WriteQueuedException;
    std::lock_guard lock(FMutex);
    std::swap(FHandler, handler);
    return handler;
}

void TMainQueue::AttachDispatcher(TDispatcher *dispatcher)
{
    std::lock_guard lock(FMutex);
    FDispatcher = dispatcher;
    // An event posted to an earlier dispatcher would never reach this one; keeping its address
    // would block further posts.
    FPostedDispatch = nullptr;
    // Covers calls queued before the application existed.
    if (!FCalls.empty())
        PostDispatchLocked();
}

void TMainQueue::DetachDispatcher(TDispatcher *dispatcher)
{
    std::lock_guard lock(FMutex);
    // A dispatcher that has already been replaced must not detach its successor. Pending calls
    // stay in the list.
    if (FDispatcher != dispatcher)
        return;
    FDispatcher = nullptr;
    FPostedDispatch = nullptr;
}

bool TMainQueue::ClaimDispatchEvent(const QEvent *e)
{
    std::lock_guard lock(FMutex);
    if (!FPostedDispatch || e != FPostedDispatch)
        return false;
    // Cleared before the round starts, so a call appended during it posts a fresh event.
    FPostedDispatch = nullptr;
    return true;
}

void TMainQueue::Wake()
{
    {
        std::lock_guard lock(FWakeMutex);
        // The flag outlasts the notification, so a wake that comes before the main thread sleeps
        // is not lost.
        FWoken = true;
    }
    FWakeCond.notify_all();
}

// Returns false only when the deadline passed without a wake. Several wakes before one wait count
// as one, so the caller must check everything again after each return.
bool TMainQueue::WaitForWake(const Detail::TDeadline &deadline)
{
    std::unique_lock lock(FWakeMutex);
    const auto woken = [this] { return FWoken; };
    if (deadline)
        FWakeCond.wait_until(lock, *deadline, woken);
    else
        FWakeCond.wait(lock, woken);
    const bool wasWoken = FWoken;
    FWoken = false;
    return wasWoken;
}

// Runs inside the application's constructor, on the main thread.
void StartDispatching() { TheQueue().AttachDispatcher(new TDispatcher(QCoreApplication::instance())); }

} // namespace

Q_COREAPP_STARTUP_FUNCTION(StartDispatching)

bool IsMainThread()
{
    const QCoreApplication *app = QCoreApplication::instance();
    // False while no application exists, so Queue then appends even on the thread that will later
    // create it.
    return app && app->thread() == QThread::currentThread();
}

void Queue(QObject *owner, std::function<void()> call)
{
    if (IsMainThread()) {
        call();
        return;
    }
    TheQueue().Append(owner, std::move(call), nullptr);
}

void ForceQueue(QObject *owner, std::function<void()> call)
{
    TheQueue().Append(owner, std::move(call), nullptr);
}

void Synchronize(QObject *owner, std::function<void()> call)
{
    if (IsMainThread()) {
        call();
        return;
    }
    // Without this check the caller would sleep with nobody to release it.
    if (!QCoreApplication::instance())
        throw Rtl::EInvalidOperation(
            QStringLiteral("Synchronize needs a running application: no main thread would run the call"));
    auto request = std::make_shared<TSyncRequest>();
    TheQueue().Append(owner, std::move(call), request);
    std::exception_ptr error;
    {
        std::unique_lock lock(request->Mutex);
        request->Done.wait(lock, [&] { return request->Finished; });
        // Taken out, so the request, which the main thread may free last, no longer shares it.
        error = std::move(request->Error);
    }
    if (error)
        std::rethrow_exception(std::move(error));
}

bool ProcessPendingCalls()
{
    Q_ASSERT_X(IsMainThread(), "Threading::ProcessPendingCalls", "called off the main thread");
    // Leaves a posted dispatch event in place; it may later find nothing left to run.
    return TheQueue().RunRound();
}

void RemoveQueuedCalls(QObject *owner)
{
    Q_ASSERT_X(owner, "Threading::RemoveQueuedCalls", "calls without an owner cannot be removed");
    TheQueue().Remove(owner);
}

TQueuedExceptionHandler SetQueuedExceptionHandler(TQueuedExceptionHandler handler)
{
    return TheQueue().SetHandler(std::move(handler));
}

namespace Detail {

TDeadline DeadlineAfter(int timeoutMs)
{
    // A negative timeout means waiting without limit; 0 gives a deadline of now, so only a wake
    // already recorded counts.
    if (timeoutMs < 0)
        return std::nullopt;
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
}

// Serves Synchronize requests while it waits, since the thread being waited for may itself be
// blocked in one. Whoever makes finished() true must do so before calling WakeMainThread, or the
// wait can sleep through the change.
bool WaitOnMainThread(const std::function<bool()> &finished, const TDeadline &deadline)
{
    Q_ASSERT_X(IsMainThread(), "Threading::WaitOnMainThread", "called off the main thread");
    TMainQueue &queue = TheQueue();
    for (;;) {
        queue.RunSynchronizeRequests();
        if (finished())
            return true;
        if (!queue.WaitForWake(deadline))
            return finished();
    }
}

void WakeMainThread() { TheQueue().Wake(); }

} // namespace Detail

} // namespace Threading
