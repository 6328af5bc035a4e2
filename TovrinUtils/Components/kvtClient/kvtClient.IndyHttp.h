#pragma once

#include "Platform/Json/Json.Value.h"
#include "Platform/Rtl/Rtl.DateTime.h"
#include "Platform/Rtl/Rtl.Exceptions.h"
#include "Platform/Rtl/Rtl.Variant.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <limits>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

class TkvtDataList;
namespace Threading {
class IClock;
}
namespace kvtClient::IndyHttp {
struct TIdentity;
}

// The data-server client's transport and protocol: one HTTP(S) exchange per request, JSON bodies,
// the token header, compressed replies, retries with back-off, and the records the replies fill.

// A reply status outside 200..299; the message is the reply's status line, followed by the
// server's reason ("error" of its body) when it gave one.
class EHttpStatusError : public Rtl::Exception {
public:
    EHttpStatusError(int AErrorCode, const QString &AStatusLine);
    int ErrorCode() const noexcept { return FErrorCode; }

private:
    int FErrorCode;
};

// The exchange failed below HTTP: connection, time-out, TLS, or a reply that cannot be read.
class EHttpTransportError : public Rtl::Exception {
public:
    using Exception::Exception;
};

// The health probe found the server unavailable.
class EServerNotAvailable : public Rtl::Exception {
public:
    using Exception::Exception;
};

// Whether an error text of this client tells that the server was not reached or did not answer
// (a refused connection, a time-out, a TLS failure, an aborted exchange), wherever the text was
// passed on with a prefix of its own.
bool IsTransportErrorText(const QString &AText);

// Whether an error text of this client carries the data server's words for a database server it
// cannot reach: the server answers, its database does not. Such a text may also count as a
// transport error (the health probe's "Server is not available"); this is the finer reading.
bool IsDatabaseUnreachableText(const QString &AText);

// Whether an error text of this client carries the data server's words for a request it had no
// memory for: the server answers and is busy, and the same request may be sent again later.
bool IsServerBusyText(const QString &AText);

// The server answered successfully but without a member the protocol requires.
class EProtocolError : public Rtl::Exception {
public:
    using Exception::Exception;
};

// Parameters of a statement, bound in order to its "?" marks.
using TSQLParams = std::vector<Rtl::TVariant>;

struct TSQLClientResult {
    bool Success = false;
    QString ErrorMessage;
    int RowsAffected = 0;
    qint64 ExecutionTimeMs = 0;
    // The epoch of the database copy that answered; 0 when the reply told none.
    qint64 Epoch = 0;
    // What one batch of that server may hold: statements, and bytes of its request body; 0 when
    // the reply told none.
    int MaxStatements = 0;
    qint64 MaxBodyBytes = 0;
    std::optional<Json::Value> Data;
    int OriginalSize = 0;
    int CompressedSize = 0;
    bool WasCompressed = false;
    // The mark of the database copy that answered; empty when the reply told none.
    QString Mark;
};

struct TPagedQueryResult : TSQLClientResult {
    int Page = 1;
    int PageSize = 50;
    int TotalRows = 0;
    int TotalPages = 0;
    bool HasNext = false;
    bool HasPrev = false;

    void Clear();
    void FreeData();
};

struct TAuthUserInfo {
    int UserID = 0;
    QString Login;
    QString DisplayName;
    QString Email;
    QString Roles;
    bool IsActive = false;

    void Clear();
    // A null pointer only clears the record.
    void LoadFromJSON(const Json::Value *AJSON);
    // A substring test on the roles text, so "admin" also matches "superadmin".
    bool HasRole(const QString &ARole) const;
    bool IsAdmin() const;
    bool IsReadOnly() const;
};

struct TAuthResult {
    bool Success = false;
    QString ErrorMessage;
    QString Token;
    Rtl::TDateTime ExpiresAt;
    TAuthUserInfo User;

    void Clear();
};

struct TOnlineUserInfo {
    QString UserID;
    QString UserName;
    QString DbCode;
    QString Workstation;
    QString IPAddress;
    Rtl::TDateTime LastSeen;
    Rtl::TDateTime ConnectedAt;
    int OnlineSeconds = 0;
    QString AppVersion;

    // "m:ss" below an hour, "h:mm:ss" from an hour on.
    QString OnlineTimeStr() const;
};

using TOnlineUserList = std::vector<TOnlineUserInfo>;

struct THeartbeatResult {
    bool Success = false;
    QString ErrorMessage;
    int OnlineCount = 0;
    int TotalOnline = 0;
    TOnlineUserList OnlineUsers;
    bool ServerShuttingDown = false;
    QString ServerMessage;
    QString BroadcastMessage;
    QString PersonalMessage;

    void Clear();
};

enum class THttpVerb { hvGet, hvPost };

// The options of one logical request; zero time-outs mean the transport's own.
struct TRequestOptions {
    THttpVerb Verb = THttpVerb::hvGet;
    QString Endpoint;
    QString Params;
    QString Body;
    bool UseAuth = false;
    bool CheckAvailable = false;
    int ConnectTimeout = 0;
    int ReadTimeout = 0;
    int MaxRetries = 0;
    int RetryBaseDelayMs = 0;
    bool Idempotent = false;
};

struct TRawResponse {
    QByteArray Body;   // the reply's UTF-8 text, inflated
    int CompressedSize = 0;
    int OriginalSize = 0;
    bool WasCompressed = false;
};

// Seams for tests: the clock that judges the token's expiry, and the back-off's sleep and draw.
struct TTransportHooks {
    Threading::IClock *Clock = nullptr;               // nullptr: the process's default clock
    std::function<void(int AMilliseconds)> Sleep;     // empty: block the calling thread
    std::function<int(int AMaxInclusive)> Random;     // empty: the process's seeded generator
};

// Lets another thread cut short the exchanges of one thread. While a TTransferAbortScope names
// an abort on a thread, each exchange there checks it in its progress callback, which libcurl
// calls at least once a second, and an aborted exchange raises EHttpTransportError "Transfer
// aborted"; back-off waits end at once. Once set, an abort stays set.
class TTransferAbort {
public:
    void Abort();
    // Aborts by itself once AMilliseconds have passed from now.
    void SetTimeLimit(int AMilliseconds);
    bool IsAborted() const;
    // Blocks up to AMilliseconds; returns early, with true, when the abort comes.
    bool Sleep(int AMilliseconds);

private:
    std::atomic<bool> FAborted{false};
    std::atomic<qint64> FDeadlineNs{std::numeric_limits<qint64>::max()};
    std::mutex FMutex;
    std::condition_variable FChanged;
};

class TTransferAbortScope {
public:
    explicit TTransferAbortScope(TTransferAbort &AAbort);
    ~TTransferAbortScope();
    TTransferAbortScope(const TTransferAbortScope &) = delete;
    TTransferAbortScope &operator=(const TTransferAbortScope &) = delete;

    // The abort of the innermost scope on the calling thread; nullptr outside one.
    static TTransferAbort *Current();

private:
    TTransferAbort *FPrevious;
};

// Shared by pool workers, the heartbeat thread and the main thread: every setting and the token
// are read and written under one lock, and each exchange takes its own copy of them.
class TIndySQLClient {
public:
    static constexpr int kDefaultConnectTimeout = 7000;
    static constexpr int kDefaultReadTimeout = 20000;
    // Replies are counted in 32-bit sizes; this bounds both the received and the inflated bytes.
    static constexpr int kDefaultMaxReplySize = 256 * 1024 * 1024;

    TIndySQLClient(const QString &ABaseUrl, const QString &AUserName, const QString &ADBIndex);
    ~TIndySQLClient();
    TIndySQLClient(const TIndySQLClient &) = delete;
    TIndySQLClient &operator=(const TIndySQLClient &) = delete;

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
    int ConnectTimeout() const;
    void SetConnectTimeout(int AValue);
    int ReadTimeout() const;
    void SetReadTimeout(int AValue);
    bool UseCompression() const;
    void SetUseCompression(bool AValue);
    bool AutoRefreshToken() const;
    void SetAutoRefreshToken(bool AValue);
    int UserID() const;
    void SetUserID(int AValue);
    // PEM file of the roots trusted for https; empty means the system's store.
    QString CAFile() const;
    void SetCAFile(const QString &AValue);
    int MaxReplySize() const;
    void SetMaxReplySize(int AValue);

    QString AuthToken() const;
    bool IsAuthenticated() const;
    TAuthUserInfo AuthUser() const;

    void SetHooks(TTransportHooks AHooks);

    TRawResponse ExecuteRequest(const TRequestOptions &AOptions);
    TRawResponse DoRequest(const TRequestOptions &AOptions);
    // True or an EServerNotAvailable, never false.
    bool CheckServerAvailable(int ATimeoutMs);
    static bool IsRetriableError(const std::exception &E, bool AIdempotent);
    void BackoffSleep(int AAttempt, int ABaseDelayMs);

    void SetAuthToken(const QString &AToken, Rtl::TDateTime AExpiry);
    void ClearAuth();
    bool IsTokenValid() const;
    TAuthUserInfo GetCurrentUser() const;
    void EnsureTokenFresh();

    TAuthResult Login(const QString &ALogin, const QString &APassword);
    void Logout();
    TAuthResult RefreshToken();
    TSQLClientResult ExecuteSQL(const QString &ASQL, const TSQLParams &AParams = {},
                                const QString &AEndpoint = QStringLiteral("api/query"));
    TPagedQueryResult ExecutePagedSQL(const QString &ASQL, int APage, int APageSize,
                                      const TSQLParams &AParams = {});
    // ABatchId, when not empty, names the batch: the server runs it once however often it comes.
    // A batch the server ran and rolled back fails with its "results" (the failed statement's
    // index and error) in Data and its statement count in RowsAffected.
    TSQLClientResult ExecuteBatch(const QStringList &AStatements, const QString &ABatchId = QString());
    Json::Value ExecuteOrderBundle(const QString &AOrderIDs, const QString &ASortDir);
    Json::Value ExecuteBkDocsBundle(Rtl::TDateTime AStDate, Rtl::TDateTime AEndDate, int AStatusID,
                                    int AManagerID, int AOurCompID, const QString &ASearch);
    THeartbeatResult SendHeartbeat(const QString &ACustomData);
    bool SendDisconnect();
    THeartbeatResult GetOnlineUsers(const QString &ADbCode);
    QString ExecuteGetQuery(const QString &AEndpoint, const QString &AParams);

    Json::Value ExecuteSQLAsJSON(const QString &ASQL, const TSQLParams &AParams = {},
                                 const QString &AEndpoint = QStringLiteral("api/query"));
    Json::Value ExecuteSQLBatchAsJSON(const QStringList &AStatements, const QString &ABatchId = QString());
    bool ExecuteTestSQL();

private:
    // The exchange, or nothing with AError set to the failure's text as the replies report it.
    std::optional<TRawResponse> TryExecuteRequest(const TRequestOptions &AOptions, QString &AError);
    QString PostJSON(const QString &AEndpoint, const QByteArray &ABody, bool AUseAuth);
    QString GetJSON(const QString &AEndpoint, const QString &AParams, bool AUseAuth);
    void StoreAuthentication(const TAuthResult &AResult);
    kvtClient::IndyHttp::TIdentity Identity() const;
    Threading::IClock &Clock() const;

    mutable std::mutex FLock;
    QString FBaseUrl;
    QString FUserName;
    QString FDBIndex;
    QString FWorkstation;
    QString FAppVersion;
    int FConnectTimeout = kDefaultConnectTimeout;
    int FReadTimeout = kDefaultReadTimeout;
    bool FUseCompression = true;
    bool FAutoRefreshToken = true;
    int FUserID = 0;
    QString FCAFile;
    int FMaxReplySize = kDefaultMaxReplySize;
    QString FAuthToken;
    Rtl::TDateTime FTokenExpiry;
    bool FIsAuthenticated = false;
    TAuthUserInfo FAuthUser;
    TTransportHooks FHooks;
};

// Fills tables over a transport, on the calling thread: one page of rows, and the field types,
// required flags and defaults of tables as the server's system tables declare them, so that new
// rows get the defaults the database would give.
class TkvtDataListLoader {
public:
    TkvtDataListLoader() = delete;

    // Replaces the table's rows with the page; a failed query raises "Server error: " with its
    // text and leaves the table as it was.
    static void LoadPagedFromServer(TkvtDataList *ADataList, TIndySQLClient *AClient, const QString &ASQL, int APage,
                                    int APageSize, int &ATotalRows, int &ATotalPages);
    static void LoadPagedFromServer(TkvtDataList *ADataList, TIndySQLClient *AClient, const QString &ASQL,
                                    const TSQLParams &AParams, int APage, int APageSize, int &ATotalRows,
                                    int &ATotalPages);
    // Gives the table ATableName when it has no table name, then reads its field definitions.
    static void LoadFieldDefaultsFromServer(TkvtDataList *ADataList, TIndySQLClient *AClient, const QString &ATableName);
    // One query for all the tables; tables without a name are skipped, and a failed query changes
    // nothing further.
    static void LoadFieldDefaultsForTables(TIndySQLClient *AClient, const std::vector<TkvtDataList *> &ATables);
};
