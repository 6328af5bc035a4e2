/*
 * Exchanges heartbeats with the server on a background thread and queues the outcomes for event
 * handlers. THeartbeatManager keeps the settings and handlers and makes a new THeartbeatThread for
 * each start. That thread loops in Execute, where DoHeartbeat stores the latest answer under FLock
 * for the getters and announces changes through Notify. Stopping raises the stop flag, cancels the
 * wait, aborts the transfer and joins the thread; the manager sends the disconnect only after
 * that.
 */
#include "TovrinUtils/Components/kvtClient/kvtClient.Heartbeat.h"

#include "TovrinUtils/Components/kvtClient/kvtExceptionHandler.h"

#include "Platform/Rtl/Rtl.Strings.h"
#include "Platform/Threading/Threading.Clock.h"
#include "Platform/Threading/Threading.MainQueue.h"

#include <condition_variable>
#include <tuple>

namespace {

const QString kUnknownFailure = QStringLiteral("Unknown error");

// Waits on the stop event in real time.
class TEventTimer final : public IHeartbeatTimer {
public:
    void Wait(int AIntervalMs) override
    {
        std::unique_lock lock(FMutex);
        // The predicate makes a wait that begins after Cancel return at once and ignores spurious
        // wake-ups. FCancelled is never reset, so a cancelled timer stays cancelled.
        FChanged.wait_for(lock, std::chrono::milliseconds(qMax(0, AIntervalMs)), [this] { return FCancelled; });
    }

    void Cancel() override
    {
        {
            // Changing the flag under the mutex keeps a waiter from missing it between its check
            // and its sleep.
            std::lock_guard lock(FMutex);
            FCancelled = true;
        }
        FChanged.notify_all();
    }

private:
    std::mutex FMutex;
    std::condition_variable FChanged;
    bool FCancelled = false;
};

} // namespace

// ---- THeartbeatThread ----

THeartbeatThread::THeartbeatThread(TIndySQLClient *AClient, int AIntervalMs, const THeartbeatHooks &AHooks)
    : FClient(AClient), FClock(AHooks.Clock ? *AHooks.Clock : Threading::DefaultClock()),
      FTimer(AHooks.MakeTimer ? AHooks.MakeTimer() : std::make_unique<TEventTimer>()), FIntervalMs(AIntervalMs)
{
}

THeartbeatThread::~THeartbeatThread() { StopAndWait(); }

void THeartbeatThread::Start()
{
    // Only the first call starts a thread. StopAndWait sets the same flag, so a Start after it
    // does nothing.
    if (FStarted.exchange(true))
        return;
    FThread = std::thread([this] { Execute(); });
}

void THeartbeatThread::StopAndWait()
{
    // The flag goes up before the wait and the transfer are cut, so the loop sees it as soon as
    // either returns. Must not be called on the heartbeat thread, which cannot join itself.
    FStopRequested.store(true);
    FTimer->Cancel();
    FAbort.Abort();
    // A thread never started has nothing to run: it ends here.
    FStarted.store(true);
    if (FThread.joinable())
        FThread.join();
    // The results are cleared only after the join, when no running cycle can fill them again.
    FFinished.store(true);
    std::lock_guard guard(FLock);
    FOnlineUsers.clear();
    FOnlineCount = 0;
    FTotalOnline = 0;
    FConnected.store(false);
}

void THeartbeatThread::SendDisconnect()
{
    if (!FClient)
        return;
    TTransferAbort limit;
    // The disconnect gets an abort object of its own with a time limit, since the manager calls
    // this after StopAndWait has already raised FAbort.
    limit.SetTimeLimit(kDisconnectTimeLimitMs);
    TTransferAbortScope scope(limit);
    FClient->SendDisconnect();
}

void THeartbeatThread::ResetShutdownNotification()
{
    // DoHeartbeat sets this flag and does not clear it, so without a reset the shutdown event
    // comes once per thread object.
    std::lock_guard guard(FLock);
    FShutdownNotified = false;
}

void THeartbeatThread::ResetBroadcastMessage()
{
    std::lock_guard guard(FLock);
    // With the last text forgotten, the same broadcast is passed on again if the server still
    // sends it.
    FLastBroadcast.clear();
}

TOnlineUserList THeartbeatThread::GetOnlineUsers() const
{
    // The list is copied under the lock, so the caller can walk its copy while a cycle replaces
    // the original.
    std::lock_guard guard(FLock);
    return FOnlineUsers;
}

int THeartbeatThread::GetOnlineCount() const
{
    std::lock_guard guard(FLock);
    return FOnlineCount;
}

int THeartbeatThread::GetTotalOnline() const
{
    std::lock_guard guard(FLock);
    return FTotalOnline;
}

bool THeartbeatThread::IsUserOnline(const QString &AUserName) const
{
    std::lock_guard guard(FLock);
    for (const TOnlineUserInfo &user : FOnlineUsers)
        if (Rtl::SameText(user.UserName, AUserName))
            return true;
    return false;
}

QString THeartbeatThread::CustomData() const
{
    std::lock_guard guard(FLock);
    return FCustomData;
}

void THeartbeatThread::SetCustomData(const QString &AValue)
{
    // DoHeartbeat reads the value as a cycle begins, so a change made during an exchange goes out
    // with the next one.
    std::lock_guard guard(FLock);
    FCustomData = AValue;
}

QString THeartbeatThread::LastError() const
{
    std::lock_guard guard(FLock);
    return FLastError;
}

Rtl::TDateTime THeartbeatThread::LastHeartbeatTime() const
{
    std::lock_guard guard(FLock);
    return FLastHeartbeatTime;
}

THeartbeatEvents THeartbeatThread::Events() const
{
    std::lock_guard guard(FLock);
    return FEvents;
}

void THeartbeatThread::SetEvents(const THeartbeatEvents &AEvents)
{
    std::lock_guard guard(FLock);
    FEvents = AEvents;
}

void THeartbeatThread::SetOnHeartbeatResult(const TOnHeartbeatResult &AValue)
{
    std::lock_guard guard(FLock);
    FEvents.OnHeartbeatResult = AValue;
}

void THeartbeatThread::Execute()
{
    // Lets StopAndWait cut an exchange short.
    TTransferAbortScope scope(FAbort);
    // The first heartbeat goes out at once and the wait follows it. Without a client the loop only
    // waits.
    while (!FStopRequested.load()) {
        if (FClient) {
            // An exception that left the thread function would end the process, so each one
            // becomes an error event and the loop goes on.
            try {
                DoHeartbeat();
            } catch (const std::exception &e) {
                ReportCycleError(ExceptionMessage(e));
            } catch (...) {
                ReportCycleError(kUnknownFailure);
            }
        }
        if (FStopRequested.load())
            break;
        FTimer->Wait(FIntervalMs.load());
    }
}

void THeartbeatThread::ReportCycleError(const QString &AError)
{
    // After a stop request a failure may simply come from the abort, so it is not reported.
    if (FStopRequested.load())
        return;
    {
        std::lock_guard guard(FLock);
        FLastError = AError;
    }
    NotifyError(AError);
}

void THeartbeatThread::DoHeartbeat()
{
    // The custom data is copied before the exchange, so FLock is not held here while the network
    // is busy.
    const THeartbeatResult result = FClient->SendHeartbeat(CustomData());
    // A cycle that the stop cut short tells nothing.
    if (FStopRequested.load())
        return;
    if (!result.Success) {
        {
            std::lock_guard guard(FLock);
            FLastError = result.ErrorMessage;
        }
        // Only a change of state is announced: success, success, failure, failure, success gives
        // connected, disconnected, connected, with an error event for both failures.
        if (FConnected.exchange(false))
            NotifyDisconnected();
        NotifyError(result.ErrorMessage);
        return;
    }
    {
        std::lock_guard guard(FLock);
        FLastHeartbeatTime = Rtl::TDateTime::FromQDateTime(FClock.Now());
        FLastError.clear();
    }
    if (!FConnected.exchange(true))
        NotifyConnected();
    // Notify takes FLock itself, so what to announce is decided under the lock and announced after
    // its release.
    bool passShutdown = false;
    bool passBroadcast = false;
    {
        std::lock_guard guard(FLock);
        FOnlineCount = result.OnlineCount;
        FTotalOnline = result.TotalOnline;
        FOnlineUsers = result.OnlineUsers;
        if (result.ServerShuttingDown && !FShutdownNotified) {
            FShutdownNotified = true;
            passShutdown = true;
        }
        // Only the last text is remembered: A, A, B, A passes on A, B, A. An empty message in
        // between does not reset it.
        if (!result.BroadcastMessage.isEmpty() && result.BroadcastMessage != FLastBroadcast) {
            FLastBroadcast = result.BroadcastMessage;
            passBroadcast = true;
        }
    }
    NotifyOnlineUsersChanged(result.OnlineUsers);
    NotifyHeartbeatResult(result);
    if (passShutdown)
        NotifyServerShutdown(result.ServerMessage);
    if (passBroadcast)
        NotifyBroadcastMessage(result.BroadcastMessage);
    // Personal messages are not compared with earlier ones; each non-empty one is passed on.
    if (!result.PersonalMessage.isEmpty())
        NotifyPersonalMessage(result.PersonalMessage);
}

// Arguments are taken by value and moved into the queued call, which runs after the caller's own
// data may be gone. The first check spares queueing when nobody listens.
template <typename TEvent, typename... TArgs>
void THeartbeatThread::Notify(TEvent THeartbeatEvents::*AEvent, TArgs... AArgs)
{
    {
        std::lock_guard guard(FLock);
        if (!(FEvents.*AEvent))
            return;
    }
    Threading::Queue(this, [this, AEvent, args = std::make_tuple(std::move(AArgs)...)] {
        // The handler is read again at delivery, so one replaced or removed meanwhile is
        // respected. It is called outside the lock and may therefore use the getters and setters.
        TEvent handler;
        {
            std::lock_guard guard(FLock);
            handler = FEvents.*AEvent;
        }
        if (!handler)
            return;
        TExceptionHandler::RunLogged([&] {
            std::apply([&](const auto &...AValues) { handler(this, AValues...); }, args);
        });
    });
}

void THeartbeatThread::NotifyConnected() { Notify(&THeartbeatEvents::OnConnected); }
void THeartbeatThread::NotifyDisconnected() { Notify(&THeartbeatEvents::OnDisconnected); }
void THeartbeatThread::NotifyError(const QString &AError) { Notify(&THeartbeatEvents::OnError, AError); }

void THeartbeatThread::NotifyOnlineUsersChanged(const TOnlineUserList &AUsers)
{
    Notify(&THeartbeatEvents::OnOnlineUsersChanged, AUsers);
}

void THeartbeatThread::NotifyServerShutdown(const QString &AMessage)
{
    Notify(&THeartbeatEvents::OnServerShutdown, AMessage);
}

void THeartbeatThread::NotifyBroadcastMessage(const QString &AMessage)
{
    Notify(&THeartbeatEvents::OnBroadcastMessage, AMessage);
}

void THeartbeatThread::NotifyPersonalMessage(const QString &AMessage)
{
    Notify(&THeartbeatEvents::OnPersonalMessage, AMessage);
}

void THeartbeatThread::NotifyHeartbeatResult(const THeartbeatResult &AResult)
{
    Notify(&THeartbeatEvents::OnHeartbeatResult, AResult);
}

// ---- THeartbeatManager ----

THeartbeatManager::THeartbeatManager(const QString &ABaseUrl, const QString &AUserName, const QString &ADBIndex)
    : FOwnedClient(std::make_unique<TIndySQLClient>(ABaseUrl, AUserName, ADBIndex)), FClient(FOwnedClient.get()),
      FThread(std::make_unique<THeartbeatThread>(FClient, THeartbeatThread::kDefaultIntervalMs))
{
}

// Without ownership the caller must keep the client alive as long as the manager. The thread made
// here is never run, as Start replaces it.
THeartbeatManager::THeartbeatManager(TIndySQLClient *AClient, bool AOwnsClient)
    : FOwnedClient(AOwnsClient ? AClient : nullptr), FClient(AClient),
      FThread(std::make_unique<THeartbeatThread>(FClient, THeartbeatThread::kDefaultIntervalMs))
{
}

THeartbeatManager::~THeartbeatManager()
{
    if (IsActive()) {
        FThread->StopAndWait();
        FThread->SendDisconnect();
    }
    // The thread object goes before the members are destroyed, while an owned client it points to
    // still exists.
    FThread.reset();
}

void THeartbeatManager::SetOnHeartbeatResult(const TOnHeartbeatResult &AValue)
{
    // Kept here for later starts and handed to the present thread, so it takes effect without a
    // restart.
    FEvents.OnHeartbeatResult = AValue;
    if (FThread)
        FThread->SetOnHeartbeatResult(AValue);
}

bool THeartbeatManager::IsActive() const
{
    return FThread && FThread->IsStarted() && !FThread->IsFinished();
}

bool THeartbeatManager::IsConnected() const { return FThread && FThread->IsConnected(); }

TOnlineUserList THeartbeatManager::OnlineUsers() const { return FThread ? FThread->GetOnlineUsers() : TOnlineUserList(); }

int THeartbeatManager::OnlineCount() const { return FThread ? FThread->GetOnlineCount() : 0; }

int THeartbeatManager::TotalOnline() const { return FThread ? FThread->GetTotalOnline() : 0; }

void THeartbeatManager::Start()
{
    if (IsActive())
        return;
    // A thread runs once, so every start makes a new one with the settings of now.
    FThread = std::make_unique<THeartbeatThread>(FClient, FIntervalMs, FHooks);
    // Handlers must be in place before the thread runs, or the first cycle's events would find
    // none and be dropped.
    FThread->SetEvents(FEvents);
    FThread->Start();
}

void THeartbeatManager::Stop()
{
    if (!IsActive())
        return;
    // The thread is joined first so that no heartbeat of its own can follow the disconnect.
    FThread->StopAndWait();
    FThread->SendDisconnect();
    // The handler is copied into the queued call, and gets an empty list with a null sender, which
    // it must accept.
    if (const TOnOnlineUsersChanged handler = FEvents.OnOnlineUsersChanged)
        Threading::Queue(this, [handler] { handler(nullptr, TOnlineUserList()); });
}

void THeartbeatManager::ResetShutdownNotification()
{
    if (FThread)
        FThread->ResetShutdownNotification();
}

void THeartbeatManager::ResetBroadcastMessage()
{
    if (FThread)
        FThread->ResetBroadcastMessage();
}

bool THeartbeatManager::IsUserOnline(const QString &AUserName) const
{
    return FThread && FThread->IsUserOnline(AUserName);
}
