#pragma once

#include "Platform/DataServer/DataServer.BatchReplies.h"
#include "Platform/DataServer/DataServer.Database.h"
#include "Platform/DataServer/DataServer.Http.h"
#include "Platform/DataServer/DataServer.Sessions.h"
#include "Platform/DataServer/DataServer.Settings.h"

// The endpoints of the data server. Every reply is a JSON object with "success"; a request the
// server understood but refused, or a statement that failed, gets status 200 with "success"
// false and a short "error" text. Status 503 means the server is shutting down.
//
//   GET  /api/health            status only: 200, 503 while shutting down
//   POST /api/auth/login        {"login","password"} -> "token", "user"
//   POST /api/auth/logout       token -> the session and all its tokens end
//   POST /api/auth/refresh      token -> a new "token" of the same session, "user"
//   POST /api/query, /api/poll  {"sql","db","user","userId","params"} -> "rowsAffected", "executionTimeMs", "data"
//   POST /api/query/paged       as /api/query with "page", "pageSize" -> also "pagination"
//   POST /api/batch             {"db","user","userId","statements","batchId"} -> "totalStatements", "totalTimeMs", "results"
//   POST /api/order-bundle, /api/bkdocs-bundle   not implemented yet
//   POST /api/heartbeat         token, {"user","db","workstation","appVersion","customData"} -> presence, the online
//                               list, the newest row of SERVER_BROADCASTS in every reply, and the user's oldest
//                               undelivered SERVER_MESSAGES row, once
//   POST /api/disconnect        token, {"user","db","workstation"} -> the workstation goes offline
//   GET  /api/online?db=CODE    the online list; IP addresses only for a token of that database
//
// Requests that name a database ("db") must carry the token ("X-Auth-Token") of a login to that
// same database.
//
// "batchId" (optional): a text of 1 to 200 characters that the client makes unique for one batch.
// The reply of a committed batch is kept under it (for the login, at most kBatchRepliesKept
// replies for kBatchReplyLifetimeMs), written into the firm database by the batch's own
// transaction, and the same statements sent again under the same id get that reply without
// running again, also after the server restarted; other statements under a kept id are refused.
// Without the member every batch runs.
namespace DataServer {

// The longest "batchId" accepted.
inline constexpr qsizetype kMaxBatchIdLength = 200;

// A page holds at most this many rows.
inline constexpr qint64 kMaxPageSize = 1000;

class TApi {
public:
    TApi(TDatabases &databases, const TCredentials &credentials, TSessions &sessions, TPresence &presence,
         TBatchReplies &batchReplies);

    // True for the requests that run statements; they may take long and are answered from a
    // worker thread, the others at once.
    static bool RunsStatements(const THttpRequest &request);

    // Never throws: every failure becomes a reply.
    THttpResponse Handle(const THttpRequest &request, bool shuttingDown) const;

private:
    TDatabases &FDatabases;
    const TCredentials &FCredentials;
    TSessions &FSessions;
    TPresence &FPresence;
    TBatchReplies &FBatchReplies;
};

} // namespace DataServer
