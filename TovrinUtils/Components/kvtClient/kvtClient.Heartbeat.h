#pragma once

#include "TovrinUtils/Components/kvtClient/kvtClient.IndyHttp.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace Threading {
class IClock;
}

// The heartbeat: a thread of its own tells the data server every IntervalMs that this
// workstation is connected, and learns who is online, whether the server is shutting down and
// which broadcast or personal message waits. Notifications run on the main thread, in the order
// they were queued, and never reach an object that has been destroyed.

using TOnHeartbeatResult = std::function<void(QObject *Sender, const THeartbeatResult &AResult)>;
using TOnOnlineUsersChanged = std::function<void(QObject *Sender, const TOnlineUserList &AUsers)>;
using TOnHeartbeatError = std::function<void(QObject *Sender, const QString &AError)>;
using TOnHeartbeatConnected = std::function<void(QObject *Sender)>;
using TOnHeartbeatDisconnected = std::function<void(QObject *Sender)>;
using TOnServerShutdown = std::function<void(QObject *Sender, const QString &AMessage)>;
using TOnBroadcastMessage = std::function<void(QObject *Sender, const QString &AMessage)>;
using TOnPersonalMessage = std::function<void(QObject *Sender, const QString &AMessage)>;

// The pause between two heartbeats; tests replace it to run the cycles one at a time.
class IHeartbeatTimer {
public:
    virtual ~IHeartbeatTimer() = default;
    // Blocks the heartbeat thread for AIntervalMs, or less once Cancel has been called.
    virtual void Wait(int AIntervalMs) = 0;
    // From any thread: ends the current wait and every later one at once.
    virtual void Cancel() = 0;
};

struct THeartbeatHooks {
    Threading::IClock *Clock = nullptr;                        // nullptr: the process's default clock
    std::function<std::unique_ptr<IHeartbeatTimer>()> MakeTimer; // empty: waits in real time
};

// The events of a thread or a manager, copied from the manager into each thread it starts.
struct THeartbeatEvents {
    TOnHeartbeatResult OnHeartbeatResult;
    TOnOnlineUsersChanged OnOnlineUsersChanged;
    TOnHeartbeatError OnError;
    TOnHeartbeatConnected OnConnected;
    TOnHeartbeatDisconnected OnDisconnected;
    TOnServerShutdown OnServerShutdown;
    TOnBroadcastMessage OnBroadcastMessage;
    TOnPersonalMessage OnPersonalMessage;
};

// Runs once: created idle, started, and stopped for good by StopAndWait. Owned by the main
// thread; the transport is not owned and must outlive it.
class THeartbeatThread : public QObject {
public:
    static constexpr int kDefaultIntervalMs = 10000;
    // The disconnect after a stop gives up after this long, so stopping never hangs on a server
    // that cannot be reached.
    static constexpr int kDisconnectTimeLimitMs = 3000;

    THeartbeatThread(TIndySQLClient *AClient, int AIntervalMs, const THeartbeatHooks &AHooks = {});
    // StopAndWait.
    ~THeartbeatThread() override;

    TIndySQLClient *Client() const { return FClient; }
    // The first heartbeat goes out at once; a second call, or one after StopAndWait, does nothing.
    void Start();
    bool IsStarted() const { return FStarted.load(); }
    bool IsFinished() const { return FFinished.load(); }
    // Ends the wait at once and aborts an exchange in flight (see TTransferAbort), waits for the
    // thread to end, then forgets the online list silently.
    void StopAndWait();
    // The transport's disconnect within kDisconnectTimeLimitMs; failures are ignored.
    void SendDisconnect();
    // A later shutdown flag is passed on again.
    void ResetShutdownNotification();
    // The last broadcast is forgotten, so the same text is passed on again.
    void ResetBroadcastMessage();

    TOnlineUserList GetOnlineUsers() const;
    int GetOnlineCount() const;
    int GetTotalOnline() const;
    // Names compare ignoring the case of A to Z.
    bool IsUserOnline(const QString &AUserName) const;

    QString CustomData() const;
    void SetCustomData(const QString &AValue);
    QString LastError() const;
    bool IsConnected() const { return FConnected.load(); }
    Rtl::TDateTime LastHeartbeatTime() const;
    int IntervalMs() const { return FIntervalMs.load(); }
    void SetIntervalMs(int AValue) { FIntervalMs.store(AValue); }

    // Events are read when a notification is queued and again when it runs.
    THeartbeatEvents Events() const;
    void SetEvents(const THeartbeatEvents &AEvents);
    void SetOnHeartbeatResult(const TOnHeartbeatResult &AValue);

private:
    void Execute();
    void DoHeartbeat();
    void NotifyConnected();
    void NotifyDisconnected();
    void NotifyError(const QString &AError);
    void NotifyOnlineUsersChanged(const TOnlineUserList &AUsers);
    void NotifyServerShutdown(const QString &AMessage);
    void NotifyBroadcastMessage(const QString &AMessage);
    void NotifyPersonalMessage(const QString &AMessage);
    void NotifyHeartbeatResult(const THeartbeatResult &AResult);
    // Queues AEvent with the arguments when it is assigned now; it runs only while this object lives.
    template <typename TEvent, typename... TArgs> void Notify(TEvent THeartbeatEvents::*AEvent, TArgs... AArgs);
    void ReportCycleError(const QString &AError);

    TIndySQLClient *const FClient;
    Threading::IClock &FClock;
    std::unique_ptr<IHeartbeatTimer> FTimer;
    TTransferAbort FAbort;
    std::thread FThread;
    std::atomic<bool> FStarted{false};
    std::atomic<bool> FFinished{false};
    std::atomic<bool> FStopRequested{false};
    std::atomic<bool> FConnected{false};
    std::atomic<int> FIntervalMs;

    mutable std::mutex FLock;
    QString FCustomData;
    TOnlineUserList FOnlineUsers;
    int FOnlineCount = 0;
    int FTotalOnline = 0;
    QString FLastError;
    Rtl::TDateTime FLastHeartbeatTime;
    bool FShutdownNotified = false;
    QString FLastBroadcast;
    THeartbeatEvents FEvents;
};

// Owns the heartbeat thread and starts and stops it; a stopped thread is replaced by a new one on
// the next Start. Main thread only.
class THeartbeatManager : public QObject {
public:
    // Over a transport of its own, which may raise the address errors of TIndySQLClient.
    THeartbeatManager(const QString &ABaseUrl, const QString &AUserName, const QString &ADBIndex);
    THeartbeatManager(TIndySQLClient *AClient, bool AOwnsClient);
    // Stops a running thread with its disconnect; frees the transport when owned.
    ~THeartbeatManager() override;

    TIndySQLClient *Client() const { return FClient; }
    THeartbeatThread *Thread() const { return FThread.get(); }
    int IntervalMs() const { return FIntervalMs; }
    void SetIntervalMs(int AValue) { FIntervalMs = AValue; }
    // Given to every thread the manager makes from then on.
    void SetHooks(const THeartbeatHooks &AHooks) { FHooks = AHooks; }

    const THeartbeatEvents &Events() const { return FEvents; }
    void SetOnServerShutdown(const TOnServerShutdown &AValue) { FEvents.OnServerShutdown = AValue; }
    void SetOnOnlineUsersChanged(const TOnOnlineUsersChanged &AValue) { FEvents.OnOnlineUsersChanged = AValue; }
    void SetOnError(const TOnHeartbeatError &AValue) { FEvents.OnError = AValue; }
    void SetOnConnected(const TOnHeartbeatConnected &AValue) { FEvents.OnConnected = AValue; }
    void SetOnDisconnected(const TOnHeartbeatDisconnected &AValue) { FEvents.OnDisconnected = AValue; }
    void SetOnBroadcastMessage(const TOnBroadcastMessage &AValue) { FEvents.OnBroadcastMessage = AValue; }
    void SetOnPersonalMessage(const TOnPersonalMessage &AValue) { FEvents.OnPersonalMessage = AValue; }
    // Also reaches the thread running now.
    void SetOnHeartbeatResult(const TOnHeartbeatResult &AValue);

    // A thread exists, has been started and has not ended.
    bool IsActive() const;
    bool IsConnected() const;
    TOnlineUserList OnlineUsers() const;
    int OnlineCount() const;
    int TotalOnline() const;

    void Start();
    // A running thread: StopAndWait, the disconnect, then OnOnlineUsersChanged with no Sender and
    // an empty list.
    void Stop();
    void ResetShutdownNotification();
    void ResetBroadcastMessage();
    bool IsUserOnline(const QString &AUserName) const;

private:
    // Set when the manager owns the transport.
    std::unique_ptr<TIndySQLClient> FOwnedClient;
    TIndySQLClient *FClient;
    std::unique_ptr<THeartbeatThread> FThread;
    int FIntervalMs = THeartbeatThread::kDefaultIntervalMs;
    THeartbeatHooks FHooks;
    THeartbeatEvents FEvents;
};
