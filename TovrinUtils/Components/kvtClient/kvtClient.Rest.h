#pragma once

#include "TovrinUtils/Components/kvtClient/kvtClient.Heartbeat.h"
#include "TovrinUtils/Components/kvtClient/kvtClient.IndyHttp.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class TkvtDataList;
namespace Threading {
class TThreadPool;
}
namespace kvtClient::Rest::Detail {
struct TCore;
}

// The asynchronous SQL client of one server connection: it owns the transport, runs every
// asynchronous call on a pool of its own and hands each result to the main thread; a few
// synchronous operations serve the places that must wait (login, logout at exit).

// The end of an asynchronous call, on the main thread: the reply object, or nullptr when the
// work failed before it had one, and an error text. The object belongs to the client and is
// freed when the closure returns; read it, never keep it.
using TOnSQLResult = std::function<void(const Json::Value *AResult, const QString &AError)>;
using TOnHeartbeatStatusChanged = std::function<void(QObject *Sender, bool AConnected)>;
using TOnAuthStatusChanged = std::function<void(QObject *Sender, bool AAuthenticated)>;
using TNotifyEvent = std::function<void(QObject *Sender)>;

// Main thread only: properties, events and every operation belong to it.
class TSQLRestClient : public QObject {
public:
    static constexpr int kMinWorkers = 4;
    static constexpr int kMaxWorkers = 16;
    static constexpr int kDefaultHeartbeatInterval = 10000;

    // The address is checked when the transport is made, on the first operation.
    explicit TSQLRestClient(const QString &ABaseUrl, const QString &AUserName = QString(),
                            const QString &ADBIndex = QString());
    // Stops the heartbeat, logs out when authenticated, lets the running calls finish (calls
    // still waiting for a worker end with an error text instead), and frees the transport.
    ~TSQLRestClient() override;

    // BaseUrl, DBIndex, Workstation, AppVersion and CAFile reach the transport when it is made.
    QString BaseUrl() const;
    void SetBaseUrl(const QString &AValue);
    QString UserName() const;
    void SetUserName(const QString &AValue);
    QString DBIndex() const;
    void SetDBIndex(const QString &AValue);
    QString Workstation() const;
    void SetWorkstation(const QString &AValue);
    QString AppVersion() const;
    void SetAppVersion(const QString &AValue);
    // PEM file of the roots trusted for https; empty means the system's store.
    QString CAFile() const;
    void SetCAFile(const QString &AValue);
    // nullptr until the first operation.
    TIndySQLClient *Client() const;
    bool IsAuthenticated() const;
    TAuthUserInfo AuthUser() const;
    QString AuthToken() const;
    int UserID() const;
    // Makes the transport when there is none.
    void SetUserID(int AValue);
    int HeartbeatInterval() const { return FHeartbeatInterval; }
    void SetHeartbeatInterval(int AValue) { FHeartbeatInterval = AValue; }
    // Given to the heartbeat manager that StartHeartbeat makes.
    void SetHeartbeatHooks(const THeartbeatHooks &AHooks) { FHeartbeatHooks = AHooks; }
    bool HeartbeatEnabled() const { return FHeartbeatEnabled; }
    bool IsHeartbeatActive() const;
    bool IsConnected() const;
    TOnlineUserList OnlineUsers() const { return GetOnlineUsers(); }
    int OnlineCount() const;
    int TotalOnline() const;

    // Events, raised on the main thread; one that is not assigned is not raised.
    const TOnOnlineUsersChanged &OnOnlineUsersChanged() const { return FOnOnlineUsersChanged; }
    void SetOnOnlineUsersChanged(TOnOnlineUsersChanged AValue) { FOnOnlineUsersChanged = std::move(AValue); }
    const TOnHeartbeatStatusChanged &OnHeartbeatStatusChanged() const { return FOnHeartbeatStatusChanged; }
    void SetOnHeartbeatStatusChanged(TOnHeartbeatStatusChanged AValue) { FOnHeartbeatStatusChanged = std::move(AValue); }
    const TOnHeartbeatError &OnHeartbeatError() const { return FOnHeartbeatError; }
    void SetOnHeartbeatError(TOnHeartbeatError AValue) { FOnHeartbeatError = std::move(AValue); }
    const TOnAuthStatusChanged &OnAuthStatusChanged() const { return FOnAuthStatusChanged; }
    void SetOnAuthStatusChanged(TOnAuthStatusChanged AValue) { FOnAuthStatusChanged = std::move(AValue); }
    const TOnServerShutdown &OnServerShutdown() const { return FOnServerShutdown; }
    void SetOnServerShutdown(TOnServerShutdown AValue) { FOnServerShutdown = std::move(AValue); }
    const TOnBroadcastMessage &OnBroadcastMessage() const { return FOnBroadcastMessage; }
    void SetOnBroadcastMessage(TOnBroadcastMessage AValue) { FOnBroadcastMessage = std::move(AValue); }
    const TOnPersonalMessage &OnPersonalMessage() const { return FOnPersonalMessage; }
    void SetOnPersonalMessage(TOnPersonalMessage AValue) { FOnPersonalMessage = std::move(AValue); }
    const TNotifyEvent &OnHeartbeatTick() const { return FOnHeartbeatTick; }
    void SetOnHeartbeatTick(TNotifyEvent AValue) { FOnHeartbeatTick = std::move(AValue); }

    // Synchronous: they block the calling thread for the exchange.
    TAuthResult Login(const QString &ALogin, const QString &APassword);
    void Logout();
    TAuthResult RefreshToken();
    bool IsTokenValid() const;
    // The reply object of the protocol, the caller's.
    Json::Value ExecuteSQL(const QString &ASQL);
    Json::Value ExecuteSQL(const QString &ASQL, const TSQLParams &AParams);
    // Any failure gives false.
    bool ExecuteTestSQL();
    THeartbeatResult FetchOnlineUsers(const QString &ADbCode);
    void LoadFieldDefaults(const std::vector<TkvtDataList *> &ATables);

    // Asynchronous: they return at once; AOnResult (which may be empty) runs later on the main
    // thread. Values from users or the server go in AParams, never into the SQL text.
    void ExecuteSQLAsync(const QString &ASQL, TOnSQLResult AOnResult);
    void ExecuteSQLAsync(const QString &ASQL, const TSQLParams &AParams, TOnSQLResult AOnResult);
    // The statements one after another on one worker, each answer to its own callback (one per
    // statement) as soon as it is in: the server reads the next while the caller takes the last.
    void ExecuteSQLSequenceAsync(const QStringList &AStatements, std::vector<TOnSQLResult> AOnResults);
    // On "/api/poll".
    void ExecuteSQLSilentAsync(const QString &ASQL, TOnSQLResult AOnResult);
    void ExecuteSQLSilentAsync(const QString &ASQL, const TSQLParams &AParams, TOnSQLResult AOnResult);
    void ExecuteSQLAsyncBatch(const QStringList &AStatements, TOnSQLResult AOnResult);
    // Sent with "batchId": a repeated call of the same batch and id is answered without running again.
    void ExecuteSQLAsyncBatch(const QStringList &AStatements, const QString &ABatchId, TOnSQLResult AOnResult);
    // A failure arrives both in the object and as the error text; "data" is [] when the reply had none.
    void ExecutePagedSQLAsync(const QString &ASQL, int APage, int APageSize, TOnSQLResult AOnResult);
    void ExecutePagedSQLAsync(const QString &ASQL, const TSQLParams &AParams, int APage, int APageSize,
                              TOnSQLResult AOnResult);
    void ExecuteOrderBundleAsync(const QString &AOrderIDs, const QString &ASortDir, TOnSQLResult AOnResult);
    void ExecuteBkDocsBundleAsync(Rtl::TDateTime AStDate, Rtl::TDateTime AEndDate, int AStatusID, int AManagerID,
                                  int AOurCompID, const QString &ASearch, TOnSQLResult AOnResult);

    // Asynchronous calls of every client of the process whose callback has not yet run (any thread).
    static int CallsInFlight();

    void StartHeartbeat();
    // Stops and frees the manager (with its disconnect), then raises OnOnlineUsersChanged with an
    // empty list and OnHeartbeatStatusChanged(false) directly.
    void StopHeartbeat();
    bool IsUserOnline(const QString &AUserName) const;
    // An empty record when the user is not online; names compare ignoring the case of A to Z.
    TOnlineUserInfo GetUserInfo(const QString &AUserName) const;
    void ResetBroadcastMessage();
    TOnlineUserList GetOnlineUsers() const;

private:
    using TWork = std::function<Json::Value(TIndySQLClient &AClient)>;

    TIndySQLClient &EnsureClient();
    // Runs AWork on a worker; what it raises becomes the error text with no reply object.
    void Post(TWork AWork, TOnSQLResult AOnResult);
    void PostPaged(const QString &ASQL, const TSQLParams &AParams, int APage, int APageSize, TOnSQLResult AOnResult);
    void ConnectManagerEvents();

    std::shared_ptr<kvtClient::Rest::Detail::TCore> FCore;
    std::unique_ptr<Threading::TThreadPool> FPool;
    std::unique_ptr<THeartbeatManager> FHeartbeat;
    int FHeartbeatInterval = kDefaultHeartbeatInterval;
    bool FHeartbeatEnabled = false;
    THeartbeatHooks FHeartbeatHooks;
    TOnOnlineUsersChanged FOnOnlineUsersChanged;
    TOnHeartbeatStatusChanged FOnHeartbeatStatusChanged;
    TOnHeartbeatError FOnHeartbeatError;
    TOnAuthStatusChanged FOnAuthStatusChanged;
    TOnServerShutdown FOnServerShutdown;
    TOnBroadcastMessage FOnBroadcastMessage;
    TOnPersonalMessage FOnPersonalMessage;
    TNotifyEvent FOnHeartbeatTick;
};
