/*
 * Gives callers one SQL client object with both blocking and asynchronous calls, all going through
 * a single TIndySQLClient that is created on first need. The settings and that client sit in a
 * TCore guarded by its Lock and shared with the pool jobs. An asynchronous call is counted when
 * posted, runs on a pool worker, and its reply or error text is wrapped in a completion that the
 * main thread delivers. Blocking calls use the same client on the caller's thread. The heartbeat
 * manager holds a plain pointer to the client, so it has to be stopped before the client is
 * released.
 */
#include "TovrinUtils/Components/kvtClient/kvtClient.Rest.h"
#include "TovrinUtils/Components/kvtClient/kvtClient.Rest_p.h"

#include "TovrinUtils/Components/kvtClient/kvtExceptionHandler.h"

#include "Platform/Rtl/Rtl.Strings.h"
#include "Platform/Threading/Threading.MainQueue.h"
#include "Platform/Threading/Threading.ThreadPool.h"

#include <QSysInfo>

namespace kvtClient::Rest::Detail {

namespace {

// Completions that still hold a reply. Atomic, because a worker raises the count and the main
// thread lowers it.
std::atomic<int> LiveReplies{0};
// Covers a call from its posting until its completion is destroyed, so jobs waiting in the pool
// and answers waiting in the main queue both count.
std::atomic<int> CallsInFlight{0};

// One result on its way to the main thread. The reply is counted while it lives.
class TCompletion {
public:
    TCompletion(TOnSQLResult AOnResult, std::optional<Json::Value> AReply, QString AError)
        : FOnResult(std::move(AOnResult)), FReply(std::move(AReply)), FError(std::move(AError))
    {
        // A call that threw, or was turned away on closing, may bring only an error text; it then
        // adds nothing here, and Release subtracts nothing.
        if (FReply)
            ++LiveReplies;
    }
    // Every completion ends one call counted when it was posted.
    ~TCompletion()
    {
        // Released before the call is counted off, so that once CallsInFlight is down to 0 no
        // completion still holds a reply or a callback.
        Release();
        --CallsInFlight;
    }
    // A copy would lower CallsInFlight a second time for the same posted call.
    TCompletion(const TCompletion &) = delete;
    TCompletion &operator=(const TCompletion &) = delete;

    void Deliver()
    {
        // Frees the reply and the callback on every way out of Deliver, instead of leaving them
        // until the queue drops its lambda.
        struct TReleaseAfter {
            TCompletion &Completion;
            ~TReleaseAfter() { Completion.Release(); }
        } release{*this};
        // The callback gets a pointer into this completion, or nullptr when there is no reply. The
        // pointer is good only until the callback returns; what is needed later must be copied.
        if (FOnResult)
            TExceptionHandler::RunLogged([this] { FOnResult(FReply ? &*FReply : nullptr, FError); });
    }

private:
    // Normally runs twice, after delivery and again from the destructor. Resetting FReply makes
    // the second run skip the count, so a reply is subtracted once.
    void Release()
    {
        if (FReply) {
            FReply.reset();
            --LiveReplies;
        }
        // Also lets go of whatever the callback captured.
        FOnResult = nullptr;
    }

    TOnSQLResult FOnResult;
    std::optional<Json::Value> FReply;
    QString FError;
};

} // namespace

// The lock makes two workers that arrive together share one client. It covers the creation only:
// calls on the returned reference run without it.
TIndySQLClient &TCore::EnsureClient()
{
    std::lock_guard guard(Lock);
    if (!Client) {
        // Built in a local and stored last, so an exception from one of the setters leaves Client
        // empty and the next call tries again. The settings are handed over only here.
        auto client = std::make_unique<TIndySQLClient>(BaseUrl, UserName, DBIndex);
        client->SetWorkstation(Workstation);
        client->SetAppVersion(AppVersion);
        client->SetCAFile(CAFile);
        Client = std::move(client);
    }
    return *Client;
}

// Creates nothing, so asking about the state does not bring a client into being; the result is
// null until something has called EnsureClient.
TIndySQLClient *TCore::ClientOrNull() const
{
    std::lock_guard guard(Lock);
    return Client.get();
}

void QueueCompletion(TOnSQLResult AOnResult, std::optional<Json::Value> AReply, const QString &AError)
{
    // TCompletion cannot be copied; sharing it lets the queued lambda be copied while the
    // destructor, and with it the count, runs once.
    auto completion = std::make_shared<TCompletion>(std::move(AOnResult), std::move(AReply), AError);
    // No owner: a queued completion uses only what it holds, so it runs even after its client is gone.
    Threading::Queue(nullptr, [completion] { completion->Deliver(); });
}

int LiveReplyCount() { return LiveReplies.load(); }

// Call it before the job goes to the pool, once for each QueueCompletion that will follow. Counted
// afterwards, a quick worker could lower the number first and take it below zero.
void CountCallPosted() { ++CallsInFlight; }

int CallsInFlightCount() { return CallsInFlight.load(); }

} // namespace kvtClient::Rest::Detail

using kvtClient::Rest::Detail::TCore;
using kvtClient::Rest::Detail::QueueCompletion;
using kvtClient::Rest::Detail::CountCallPosted;

namespace {

const QString kUnknownFailure = QStringLiteral("Unknown error");

QString DefaultWorkstation()
{
    QString name = qEnvironmentVariable("COMPUTERNAME");
    // Linux has no COMPUTERNAME; the host name names the workstation there, as in the transport.
    return name.isEmpty() ? QSysInfo::machineHostName() : name;
}

// Puts a paged result into the JSON form of a reply. A failure carries only "success" and "error",
// so readers must check "success" before looking for "data" or "pagination".
Json::Value PagedReply(TPagedQueryResult &&AResult)
{
    if (!AResult.Success) {
        Json::Value failure = Json::Value::Object();
        failure.Add("success", false);
        failure.Add("error", AResult.ErrorMessage);
        return failure;
    }
    Json::Value reply = Json::Value::Object();
    reply.Add("success", true);
    reply.Add("rowsAffected", AResult.RowsAffected);
    reply.Add("executionTimeMs", AResult.ExecutionTimeMs);
    Json::Value pagination = Json::Value::Object();
    pagination.Add("page", AResult.Page);
    pagination.Add("pageSize", AResult.PageSize);
    pagination.Add("totalRows", AResult.TotalRows);
    pagination.Add("totalPages", AResult.TotalPages);
    pagination.Add("hasNext", AResult.HasNext);
    pagination.Add("hasPrev", AResult.HasPrev);
    reply.Add("pagination", std::move(pagination));
    // The rows are moved out, not copied, which leaves AResult without usable data. A result
    // without rows still gets an empty array.
    reply.Add("data", AResult.Data ? std::move(*AResult.Data) : Json::Value::Array());
    AResult.FreeData();
    return reply;
}

} // namespace

// Only stores settings and sets up the pool; the client is made by the first call that needs it,
// which leaves time to change the settings.
TSQLRestClient::TSQLRestClient(const QString &ABaseUrl, const QString &AUserName, const QString &ADBIndex)
    : FCore(std::make_shared<TCore>()), FPool(std::make_unique<Threading::TThreadPool>(kMinWorkers, kMaxWorkers))
{
    FCore->BaseUrl = ABaseUrl;
    FCore->UserName = AUserName;
    FCore->DBIndex = ADBIndex;
    FCore->Workstation = DefaultWorkstation();
    FCore->AppVersion = QStringLiteral("1.0");
}

TSQLRestClient::~TSQLRestClient()
{
    // Comes first because the manager uses the client. If the heartbeat was running, this still
    // calls the owner's online-users and heartbeat-status handlers, from inside the destructor.
    StopHeartbeat();
    // Logs out on the client directly, so FOnAuthStatusChanged is not raised here.
    if (TIndySQLClient *client = FCore->ClientOrNull(); client && client->IsAuthenticated())
        client->Logout();
    // Calls that have not started see this and end without going to the server.
    FCore->Closing.store(true);
    // The pool goes before the client, since its jobs work on the client by reference.
    FPool.reset();
    std::lock_guard guard(FCore->Lock);
    FCore->Client.reset();
}

// Makes a getter and a setter that work on the core under its lock. The setter does not pass the
// value to a client that already exists, so these settings belong before the first call. UserName
// is written out below because it does pass it on.
#define KVT_CORE_SETTING(Name, Field)                                                              \
    QString TSQLRestClient::Name() const                                                           \
    {                                                                                              \
        std::lock_guard guard(FCore->Lock);                                                        \
        return FCore->Field;                                                                       \
    }                                                                                              \
    void TSQLRestClient::Set##Name(const QString &AValue)                                          \
    {                                                                                              \
        std::lock_guard guard(FCore->Lock);                                                        \
        FCore->Field = AValue;                                                                     \
    }

KVT_CORE_SETTING(BaseUrl, BaseUrl)
KVT_CORE_SETTING(DBIndex, DBIndex)
KVT_CORE_SETTING(Workstation, Workstation)
KVT_CORE_SETTING(AppVersion, AppVersion)
KVT_CORE_SETTING(CAFile, CAFile)

#undef KVT_CORE_SETTING

QString TSQLRestClient::UserName() const
{
    std::lock_guard guard(FCore->Lock);
    return FCore->UserName;
}

void TSQLRestClient::SetUserName(const QString &AValue)
{
    std::lock_guard guard(FCore->Lock);
    if (FCore->UserName == AValue)
        return;
    FCore->UserName = AValue;
    // Done under the same lock as the change: a client being created at that moment is either
    // built with the new name or told of it here.
    if (FCore->Client)
        FCore->Client->SetUserName(AValue);
}

// A borrowed pointer: the core owns the client and drops it in the destructor. The state queries
// below go through it and give false, 0 or an empty value while there is no client.
TIndySQLClient *TSQLRestClient::Client() const { return FCore->ClientOrNull(); }

bool TSQLRestClient::IsAuthenticated() const
{
    const TIndySQLClient *client = Client();
    return client && client->IsAuthenticated();
}

TAuthUserInfo TSQLRestClient::AuthUser() const
{
    const TIndySQLClient *client = Client();
    return client ? client->AuthUser() : TAuthUserInfo();
}

QString TSQLRestClient::AuthToken() const
{
    const TIndySQLClient *client = Client();
    return client ? client->AuthToken() : QString();
}

int TSQLRestClient::UserID() const
{
    const TIndySQLClient *client = Client();
    return client ? client->UserID() : 0;
}

// The id is kept by the client and not by the core, so this creates the client and thereby hands
// over the settings as they are now.
void TSQLRestClient::SetUserID(int AValue) { EnsureClient().SetUserID(AValue); }

// This and the next three read the manager, which exists only between StartHeartbeat and
// StopHeartbeat; outside that time they give false or 0.
bool TSQLRestClient::IsHeartbeatActive() const { return FHeartbeat && FHeartbeat->IsActive(); }

bool TSQLRestClient::IsConnected() const { return FHeartbeat && FHeartbeat->IsConnected(); }

int TSQLRestClient::OnlineCount() const { return FHeartbeat ? FHeartbeat->OnlineCount() : 0; }

int TSQLRestClient::TotalOnline() const { return FHeartbeat ? FHeartbeat->TotalOnline() : 0; }

int TSQLRestClient::CallsInFlight() { return kvtClient::Rest::Detail::CallsInFlightCount(); }

TIndySQLClient &TSQLRestClient::EnsureClient() { return FCore->EnsureClient(); }

// ---- Synchronous operations ----

TAuthResult TSQLRestClient::Login(const QString &ALogin, const QString &APassword)
{
    TIndySQLClient &client = EnsureClient();
    // Read before the login changes it: the event marks the step from logged out to logged in, so
    // a second login on a live session raises none.
    const bool wasAuthenticated = client.IsAuthenticated();
    TAuthResult result = client.Login(ALogin, APassword);
    if (result.Success && !wasAuthenticated && FOnAuthStatusChanged)
        FOnAuthStatusChanged(this, true);
    return result;
}

void TSQLRestClient::Logout()
{
    TIndySQLClient *client = Client();
    if (!client)
        return;
    const bool wasAuthenticated = client->IsAuthenticated();
    // Stopped while the client is still logged in. Its handlers therefore run before the
    // authentication event below.
    StopHeartbeat();
    client->Logout();
    if (wasAuthenticated && FOnAuthStatusChanged)
        FOnAuthStatusChanged(this, false);
}

TAuthResult TSQLRestClient::RefreshToken()
{
    TAuthResult result = EnsureClient().RefreshToken();
    // Unlike Login and Logout, this does not compare with the earlier state: each failed refresh
    // reports false, even when several follow one another.
    if (!result.Success && FOnAuthStatusChanged)
        FOnAuthStatusChanged(this, false);
    return result;
}

bool TSQLRestClient::IsTokenValid() const
{
    const TIndySQLClient *client = Client();
    return client && client->IsTokenValid();
}

Json::Value TSQLRestClient::ExecuteSQL(const QString &ASQL) { return ExecuteSQL(ASQL, TSQLParams()); }

Json::Value TSQLRestClient::ExecuteSQL(const QString &ASQL, const TSQLParams &AParams)
{
    return EnsureClient().ExecuteSQLAsJSON(ASQL, AParams);
}

bool TSQLRestClient::ExecuteTestSQL()
{
    try {
        const Json::Value reply = ExecuteSQL(QStringLiteral("SELECT 1 FROM RDB$DATABASE"));
        const Json::Value *success = reply.Find("success");
        // A reply without "success", or with one that is not a boolean, counts as a failed test,
        // just as an exception does.
        return success && success->IsBool() && success->AsBool();
    } catch (...) {
        return false;
    }
}

THeartbeatResult TSQLRestClient::FetchOnlineUsers(const QString &ADbCode)
{
    return EnsureClient().GetOnlineUsers(ADbCode);
}

void TSQLRestClient::LoadFieldDefaults(const std::vector<TkvtDataList *> &ATables)
{
    TkvtDataListLoader::LoadFieldDefaultsForTables(&EnsureClient(), ATables);
}

// ---- Asynchronous operations ----

namespace {

// Runs one call on the calling worker and queues its answer.
template <typename Work>
void RunCall(TCore &ACore, const Work &AWork, TOnSQLResult AOnResult)
{
    // Every path ends in the one QueueCompletion below, which balances the count made at posting.
    // A reply whose "success" is false is still passed as a reply with an empty error text, so
    // callbacks must check both.
    std::optional<Json::Value> reply;
    QString error;
    // Looked at once, before the call; a call already under way is not interrupted. The callback
    // of a refused call still runs, with the error text.
    if (ACore.Closing.load()) {
        error = QString::fromLatin1(kvtClient::Rest::Detail::kClientDestroyedText);
    } else {
        try {
            reply = AWork(ACore.EnsureClient());
        } catch (const std::exception &e) {
            error = ExceptionMessage(e);
        } catch (...) {
            error = kUnknownFailure;
        }
    }
    QueueCompletion(std::move(AOnResult), std::move(reply), error);
}

} // namespace

void TSQLRestClient::Post(TWork AWork, TOnSQLResult AOnResult)
{
    CountCallPosted();
    // The job holds the core and not this object, so the core lasts until the job is done. The
    // callback may run after this client is destroyed and must not count on it.
    FPool->Run([core = FCore, work = std::move(AWork), onResult = std::move(AOnResult)] {
        RunCall(*core, work, onResult);
    });
}

void TSQLRestClient::ExecuteSQLSequenceAsync(const QStringList &AStatements, std::vector<TOnSQLResult> AOnResults)
{
    // Q_ASSERT is compiled out of release builds, so the caller must bring one callback per
    // statement: the loop below indexes AOnResults by statement.
    Q_ASSERT(AStatements.size() == qsizetype(AOnResults.size()));
    // All are counted before the job starts: three statements add 3 at once, and each finished
    // completion takes off 1.
    for (qsizetype i = 0; i < AStatements.size(); ++i)
        CountCallPosted();
    // One job on one worker keeps the statements in order. A failure does not stop the rest: if
    // the second of three throws, the third is still sent and all three callbacks are queued.
    FPool->Run([core = FCore, AStatements, onResults = std::move(AOnResults)]() mutable {
        for (qsizetype i = 0; i < AStatements.size(); ++i) {
            const QString &sql = AStatements[i];
            RunCall(*core, [&sql](TIndySQLClient &AClient) { return AClient.ExecuteSQLAsJSON(sql, TSQLParams()); },
                    std::move(onResults[size_t(i)]));
        }
    });
}

void TSQLRestClient::ExecuteSQLAsync(const QString &ASQL, TOnSQLResult AOnResult)
{
    ExecuteSQLAsync(ASQL, TSQLParams(), std::move(AOnResult));
}

void TSQLRestClient::ExecuteSQLAsync(const QString &ASQL, const TSQLParams &AParams, TOnSQLResult AOnResult)
{
    Post([ASQL, AParams](TIndySQLClient &AClient) { return AClient.ExecuteSQLAsJSON(ASQL, AParams); },
         std::move(AOnResult));
}

void TSQLRestClient::ExecuteSQLSilentAsync(const QString &ASQL, TOnSQLResult AOnResult)
{
    ExecuteSQLSilentAsync(ASQL, TSQLParams(), std::move(AOnResult));
}

void TSQLRestClient::ExecuteSQLSilentAsync(const QString &ASQL, const TSQLParams &AParams, TOnSQLResult AOnResult)
{
    // Differs from ExecuteSQLAsync only in the server path; counting, errors and delivery are the
    // same.
    Post([ASQL, AParams](TIndySQLClient &AClient) {
        return AClient.ExecuteSQLAsJSON(ASQL, AParams, QStringLiteral("/api/poll"));
    }, std::move(AOnResult));
}

void TSQLRestClient::ExecuteSQLAsyncBatch(const QStringList &AStatements, TOnSQLResult AOnResult)
{
    Post([AStatements](TIndySQLClient &AClient) { return AClient.ExecuteSQLBatchAsJSON(AStatements); },
         std::move(AOnResult));
}

void TSQLRestClient::ExecuteSQLAsyncBatch(const QStringList &AStatements, const QString &ABatchId, TOnSQLResult AOnResult)
{
    // The id is passed on as given and not stored here, so a caller that sends a batch again under
    // the same id has to keep it.
    Post([AStatements, ABatchId](TIndySQLClient &AClient) { return AClient.ExecuteSQLBatchAsJSON(AStatements, ABatchId); },
         std::move(AOnResult));
}

void TSQLRestClient::ExecutePagedSQLAsync(const QString &ASQL, int APage, int APageSize, TOnSQLResult AOnResult)
{
    PostPaged(ASQL, TSQLParams(), APage, APageSize, std::move(AOnResult));
}

void TSQLRestClient::ExecutePagedSQLAsync(const QString &ASQL, const TSQLParams &AParams, int APage, int APageSize,
                                          TOnSQLResult AOnResult)
{
    PostPaged(ASQL, AParams, APage, APageSize, std::move(AOnResult));
}

void TSQLRestClient::PostPaged(const QString &ASQL, const TSQLParams &AParams, int APage, int APageSize,
                               TOnSQLResult AOnResult)
{
    // Does not go through Post, because a failed paged call gives its callback both a reply object
    // and an error text. The callback thus gets a reply object on success and failure alike, where
    // RunCall may pass nullptr.
    CountCallPosted();
    FPool->Run([core = FCore, ASQL, AParams, APage, APageSize, onResult = std::move(AOnResult)] {
        QString error;
        if (core->Closing.load()) {
            error = QString::fromLatin1(kvtClient::Rest::Detail::kClientDestroyedText);
        } else {
            try {
                TPagedQueryResult result = core->EnsureClient().ExecutePagedSQL(ASQL, APage, APageSize, AParams);
                // Taken before the result is moved into PagedReply.
                if (!result.Success)
                    error = result.ErrorMessage;
                QueueCompletion(onResult, PagedReply(std::move(result)), error);
                // Without this return the failure answer below would be queued too, answering the
                // call twice and lowering the count twice.
                return;
            } catch (const std::exception &e) {
                error = ExceptionMessage(e);
            } catch (...) {
                error = kUnknownFailure;
            }
        }
        // Failures of the paged call come in both forms.
        Json::Value failure = Json::Value::Object();
        failure.Add("success", false);
        failure.Add("error", error);
        QueueCompletion(onResult, std::move(failure), error);
    });
}

void TSQLRestClient::ExecuteOrderBundleAsync(const QString &AOrderIDs, const QString &ASortDir, TOnSQLResult AOnResult)
{
    Post([AOrderIDs, ASortDir](TIndySQLClient &AClient) { return AClient.ExecuteOrderBundle(AOrderIDs, ASortDir); },
         std::move(AOnResult));
}

void TSQLRestClient::ExecuteBkDocsBundleAsync(Rtl::TDateTime AStDate, Rtl::TDateTime AEndDate, int AStatusID,
                                              int AManagerID, int AOurCompID, const QString &ASearch,
                                              TOnSQLResult AOnResult)
{
    // The copy capture holds the arguments themselves, ASearch included, since the caller's are
    // gone when the job runs. Using a member in here would also capture this, which the job may
    // outlive.
    Post([=](TIndySQLClient &AClient) {
        return AClient.ExecuteBkDocsBundle(AStDate, AEndDate, AStatusID, AManagerID, AOurCompID, ASearch);
    }, std::move(AOnResult));
}

// ---- Heartbeat ----

void TSQLRestClient::StartHeartbeat()
{
    if (FHeartbeatEnabled)
        return;
    TIndySQLClient &client = EnsureClient();
    FHeartbeat = std::make_unique<THeartbeatManager>(&client, false);
    // Interval, hooks and handlers are all in place before Start, so the first beat already finds
    // them.
    FHeartbeat->SetIntervalMs(FHeartbeatInterval);
    FHeartbeat->SetHooks(FHeartbeatHooks);
    ConnectManagerEvents();
    FHeartbeat->Start();
    // Set last: if Start throws, the flag stays false and a later StartHeartbeat builds a new
    // manager.
    FHeartbeatEnabled = true;
}

void TSQLRestClient::ConnectManagerEvents()
{
    // These handlers look up the FOn... member when the event comes, so one assigned after the
    // start works too. They pass this client as the sender in place of the manager.
    FHeartbeat->SetOnOnlineUsersChanged([this](QObject *, const TOnlineUserList &AUsers) {
        if (FOnOnlineUsersChanged)
            FOnOnlineUsersChanged(this, AUsers);
    });
    FHeartbeat->SetOnConnected([this](QObject *) {
        if (FOnHeartbeatStatusChanged)
            FOnHeartbeatStatusChanged(this, true);
    });
    FHeartbeat->SetOnDisconnected([this](QObject *) {
        if (FOnHeartbeatStatusChanged)
            FOnHeartbeatStatusChanged(this, false);
    });
    FHeartbeat->SetOnError([this](QObject *, const QString &AError) {
        if (FOnHeartbeatError)
            FOnHeartbeatError(this, AError);
    });
    FHeartbeat->SetOnServerShutdown([this](QObject *, const QString &AMessage) {
        if (FOnServerShutdown)
            FOnServerShutdown(this, AMessage);
    });
    FHeartbeat->SetOnBroadcastMessage([this](QObject *, const QString &AMessage) {
        if (FOnBroadcastMessage)
            FOnBroadcastMessage(this, AMessage);
    });
    FHeartbeat->SetOnPersonalMessage([this](QObject *, const QString &AMessage) {
        if (FOnPersonalMessage)
            FOnPersonalMessage(this, AMessage);
    });
    FHeartbeat->SetOnHeartbeatResult([this](QObject *, const THeartbeatResult &AResult) {
        // A failed beat is not a tick; it gets no call from here.
        if (AResult.Success && FOnHeartbeatTick)
            FOnHeartbeatTick(this);
    });
}

void TSQLRestClient::StopHeartbeat()
{
    // Makes a repeated stop harmless: a Logout followed by the destructor announces the end once.
    if (!FHeartbeatEnabled)
        return;
    FHeartbeat->Stop();
    // The manager is gone and the flag cleared before the handlers run, so a handler that asks
    // sees the heartbeat as inactive.
    FHeartbeat.reset();
    FHeartbeatEnabled = false;
    // The empty list lets listeners clear the users they were last given.
    if (FOnOnlineUsersChanged)
        FOnOnlineUsersChanged(this, TOnlineUserList());
    if (FOnHeartbeatStatusChanged)
        FOnHeartbeatStatusChanged(this, false);
}

bool TSQLRestClient::IsUserOnline(const QString &AUserName) const
{
    return FHeartbeat && FHeartbeat->IsUserOnline(AUserName);
}

TOnlineUserInfo TSQLRestClient::GetUserInfo(const QString &AUserName) const
{
    // Searches a copy of the list and ignores case, as SameText does; the first match wins. An
    // unknown name, or no heartbeat, gives a default-made record, not an error.
    for (const TOnlineUserInfo &user : GetOnlineUsers())
        if (Rtl::SameText(user.UserName, AUserName))
            return user;
    return TOnlineUserInfo();
}

void TSQLRestClient::ResetBroadcastMessage()
{
    if (FHeartbeat)
        FHeartbeat->ResetBroadcastMessage();
}

TOnlineUserList TSQLRestClient::GetOnlineUsers() const
{
    return FHeartbeat ? FHeartbeat->OnlineUsers() : TOnlineUserList();
}
