#pragma once

#include "Platform/DataServer/DataServer.BatchReplies.h"
#include "Platform/DataServer/DataServer.Database.h"
#include "Platform/DataServer/DataServer.Http.h"
#include "Platform/DataServer/DataServer.LoginThrottle.h"
#include "Platform/DataServer/DataServer.Sessions.h"
#include "Platform/DataServer/DataServer.Settings.h"

// The endpoints of the data server. Every reply is a JSON object with "success"; a request the
// server understood but refused, or a statement that failed, gets status 200 with "success"
// false and a short "error" text. Status 503 means the server is shutting down, or that the
// database server cannot be reached (the "error" says which; the heartbeat too fails so).
//
//   GET  /api/health            status only: 200, 503 while shutting down or while the database
//                               engine cannot be reached
//   POST /api/auth/login        {"login","password"} -> "token", "user"
//   POST /api/auth/logout       token -> the session and all its tokens end
//   POST /api/auth/refresh      token -> a new "token" of the same session, "user"
//   POST /api/query, /api/poll  {"sql","db","user","userId","params"} -> "rowsAffected", "executionTimeMs", "data"
//   POST /api/query/paged       as /api/query with "page", "pageSize" -> also "pagination"
//   POST /api/batch             {"db","user","userId","statements","batchId"} -> "totalStatements", "totalTimeMs", "results";
//                               every reply also says "maxStatements" and "maxBodyBytes", the most
//                               statements and request bytes one batch may hold
//   POST /api/order-bundle      {"db","orderIds","sortDir"} -> "data": the nine arrays below the orders
//   POST /api/bkdocs-bundle     {"db","stDate","endDate",...} -> "data": the documents of the period and their positions
//   POST /api/heartbeat         token, {"user","db","workstation","appVersion","customData"} -> presence, the online
//                               list, the newest row of SERVER_BROADCASTS in every reply, and the logged-in user's
//                               oldest undelivered SERVER_MESSAGES row, once
//   POST /api/disconnect        token, {"user","db","workstation"} -> the session's workstation goes offline
//   GET  /api/online?db=CODE    the online list; IP addresses only for a token of that database
//
// Requests that name a database ("db") must carry the token ("X-Auth-Token") of a login to that
// same database. Two statements of /api/query are the server's own: "SELECT * FROM
// PRC_GET_ACC_INFO_2(hash, user id)", which on RESULT "OK" binds that user to the session (every
// later transaction of the session carries the user; a firm database takes no write without one,
// and once bound the session's heartbeats speak only for that user), and "SELECT O_RESULT FROM
// SP_WO_BATCH_SAVE(?)" (DataServer.BatchSave.h). Neither may appear in any other statement.
//
// "batchId" (optional): a text of 1 to 200 characters that the client makes unique for one batch.
// The reply of a committed batch is kept under it (each user of a login keeps the newest
// kBatchRepliesKeptPerUser replies for kBatchReplyLifetimeMs), written into the firm database by the batch's own
// transaction, and the same statements sent again under the same id get that reply without
// running again, also after the server restarted; other statements under a kept id are refused,
// and so is a resend by another user of the login than the one who sent the batch (or by a
// session without a user), which runs nothing.
// Without the member every batch runs.
//
// A batch that failed at a statement was rolled back whole; "results" then holds that statement's
// "index", "error" and, where the engine's error tells it, "fault": "statement" when the
// statement itself was refused (a constraint, a trigger's refusal, a row gone or locked, its text
// or values), "server" when the database could not do the work for reasons of its own (its files
// or their space, its memory, the connection to it, the run-time limit), which sending the batch
// without that statement would not mend.
namespace DataServer {

// The longest "batchId" accepted.
inline constexpr qsizetype kMaxBatchIdLength = 200;

// A page holds at most this many rows.
inline constexpr qint64 kMaxPageSize = 1000;
// Longest text of a heartbeat member.
inline constexpr qsizetype kMaxHeartbeatFieldLength = 200;

// The peer as the online list and the log show it: IPv4 peers without their IPv6 mapping.
QString AddressText(const QHostAddress &address);

// Where a request is answered: at once on the server's thread, on a statement worker, on the
// workers of the polling clients' statements, or on the small pool that serves heartbeats
// whatever the statements do.
enum class TWorkKind { Immediate, Statements, Polls, Heartbeat };

class TApi {
public:
    TApi(TDatabases &databases, const TCredentials &credentials, TSessions &sessions, TPresence &presence,
         TBatchReplies &batchReplies, int batchRepliesKeptPerUser = kBatchRepliesKeptPerUser);

    static TWorkKind WorkKindOf(const THttpRequest &request);
    // True when the path is one of the endpoints above.
    static bool IsEndpoint(const QByteArray &path);
    // True for a request to api/auth/login.
    static bool IsLogin(const THttpRequest &request);

    // The login attempt a request makes (a database login or a password check), for the throttle;
    // none for other requests and for requests too malformed to be checked at all.
    std::optional<TLoginAttempt> LoginAttemptOf(const THttpRequest &request) const;

    // Never throws: every failure becomes a reply. attempt: the request's login attempt, whose
    // outcome is set here.
    THttpResponse Handle(const THttpRequest &request, bool shuttingDown, TLoginAttempt *attempt = nullptr) const;
    // The reply Handle gives when it needs nothing but what the server keeps in memory (a poll the
    // kept change log answers); nothing when only the database can answer.
    std::optional<THttpResponse> HandleFromMemory(const THttpRequest &request) const;

private:
    TDatabases &FDatabases;
    const TCredentials &FCredentials;
    TSessions &FSessions;
    TPresence &FPresence;
    TBatchReplies &FBatchReplies;
    int FBatchRepliesKeptPerUser;
};

} // namespace DataServer
