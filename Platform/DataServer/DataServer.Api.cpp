#include "Platform/DataServer/DataServer.Api.h"

#include "Platform/DataServer/DataServer.Accounts.h"
#include "Platform/DataServer/DataServer.BatchSave.h"
#include "Platform/DataServer/DataServer.Bundles.h"
#include "Platform/DataServer/DataServer.Deflate.h"
#include "Platform/DataServer/DataServer.Rights_p.h"
#include "Platform/DataServer/DataServer.LogLimits.h"
#include "Platform/DataServer/DataServer.SqlText.h"
#include "Platform/Json/Json.Parser.h"
#include "Platform/Json/Json.Writer.h"
#include "Platform/Threading/Threading.Stopwatch.h"

#include <QCryptographicHash>
#include <QHash>
#include <QLoggingCategory>
#include <QSet>
#include <QUrlQuery>

#include <algorithm>
#include <limits>

Q_LOGGING_CATEGORY(lcApi, "velmora.dataserver.api")

namespace DataServer {

using namespace Qt::StringLiterals;

namespace {

const QString kShuttingDownText = QStringLiteral("the server is shutting down");
const QString kUnreachableText = QStringLiteral("the database server cannot be reached");
// The heartbeat's reads end, even on a database server that answers nothing, with their cancel's
// grace and before the client stops waiting for the heartbeat (8 s): it then tells the database
// cannot be reached rather than leave the client to think the data server is gone.
constexpr int kHeartbeatRunTimeMs = 2500;
constexpr int kHeartbeatGraceMs = 2500;
const QString kPasswordCheck = QStringLiteral("PRC_GET_ACC_INFO_2");
const QString kFirmLookup = QStringLiteral("PRC_GET_FIRM_INFO_2");
const QString kBatchSave = QStringLiteral("SP_WO_BATCH_SAVE");
// Procedures the server runs in the forms it recognises only, each on its own.
const QString kRecognisedProcedures[] = {kPasswordCheck, kFirmLookup, kBatchSave};
// Objects of the server's own that no client statement may name: the kept batch replies (a
// client could otherwise answer another user's batch that never ran). The account has no right
// to run the procedures either, and its inserts into the inbox want the server's key; the
// upkeep's procedures it may not run at all.
constexpr QStringView kServerProcedures[] = {u"BATCH_REPLY_KEEP", u"BATCH_REPLY_FIND", u"BATCH_REPLY_INBOX"};

// What a firm session reads before a user has logged in on it: the handbooks the login form and
// the start-up load, the database's version, and RDB$DATABASE for the connection test.
const QSet<QString> kReadBeforeLogin{
    u"RDB$DATABASE"_s,         u"DB_VERSION"_s,           u"HB_ST_ALGORITHMS"_s,        u"HB_ST_USERS_ROLES"_s,
    u"HB_ST_UNITS"_s,          u"HB_ST_ORDERS_STATUSES"_s, u"HB_ST_VAT_VALUES"_s,       u"HB_ST_WORK_TYPES"_s,
    u"HB_ST_COMPONENT_TYPES"_s, u"HB_ST_ICONS"_s,          u"HB_COMMON_SETTINGS"_s,      u"HB_MAIL_HTML_TEMPL"_s,
    u"HB_ST_CURRENCIES"_s,     u"HB_DELIVERY"_s,          u"HB_PRINTAREA"_s,            u"HB_LAYOUTS"_s,
    u"HB_ST_DEVICE_TYPES"_s,   u"HB_ST_COLORS"_s,         u"HB_STORAGE_FOLDERS"_s,      u"HB_STORAGE"_s,
    u"HB_PRODUCTION_FOLDERS"_s, u"HB_PRODUCTION"_s,       u"HB_PRODUCTION_FORM"_s,      u"HB_PRODUCTION_COMP"_s,
    u"HB_PRODUCTION_COMP_MAT"_s, u"HB_PRODUCTION_COMP_PREPR"_s, u"HB_PRODUCTION_COMP_POSTP"_s,
    u"HB_PRODUCTION_COMP_SUBCO"_s, u"HB_FORMATS"_s,       u"HB_DEVICES"_s,              u"HB_ADDWORKS_FOLDERS"_s,
    u"HB_ADDWORKS"_s,          u"HB_COMMON_BIND"_s,       u"HB_USERS"_s,                u"HB_WAREHOUSES"_s,
    u"HB_TAGS"_s,              u"HB_DISCOUNTS"_s,
    // The versions of those tables as the login loads them, which polling after it goes on from.
    u"LOG_TABLE_VERSION"_s,
};

// Columns of those tables that wait for the login all the same: the shared mailbox's login and
// password. A read before it names none of them and does not select "*".
const QHash<QString, QSet<QString>> kWithheldBeforeLogin{
    {u"HB_COMMON_SETTINGS"_s, {u"MAIL_LOGIN"_s, u"MAIL_PASS"_s}},
};

// True when the body may name a throttled procedure: its name in ASCII letters of any case (the
// only folding that recognises it, RecognisedCall), or a JSON escape that could spell it. Read on
// the thread that serves the connections, so it only scans; a statement it misses that is a
// throttled call after all is refused (THandler::Query).
bool MayNameThrottledProcedure(const QByteArray &body)
{
    if (body.contains("\\u"))
        return true;
    auto containsFolded = [&](QByteArrayView name) {
        return std::search(body.begin(), body.end(), name.begin(), name.end(), [](char a, char b) {
                   return (a >= 'a' && a <= 'z' ? char(a - 'a' + 'A') : a) == b;
               }) != body.end();
    };
    return containsFolded("GET_ACC_INFO_2") || containsFolded("GET_FIRM_INFO_2");
}

// The failure that ends a handler early, with the text the reply carries.
struct TRefusal {
    QString Message;
};

// The call of one of the server's recognised procedures that a query's statement is, or none: the
// one reading of a statement that both the throttle and the handler act on.
std::optional<TProcedureCall> RecognisedCall(const QString &sql)
{
    std::optional<TProcedureCall> call = ParseProcedureCall(sql);
    if (!call || std::find(std::begin(kRecognisedProcedures), std::end(kRecognisedProcedures), call->Procedure)
                     == std::end(kRecognisedProcedures))
        return std::nullopt;
    return call;
}

// The values of a recognised call's arguments: its literals, and for its markers the request's
// parameters in order.
std::vector<Json::Value> CallArguments(const TProcedureCall &call, const Json::Value *params, qsizetype count)
{
    if (call.Arguments.size() != count)
        throw TRefusal{QStringLiteral("%1 takes %2 arguments").arg(call.Procedure).arg(count)};
    std::vector<Json::Value> values;
    qsizetype marker = 0;
    for (const TCallArgument &argument : call.Arguments) {
        switch (argument.Kind) {
        case TCallArgument::TKind::Integer: values.emplace_back(argument.Integer); break;
        case TCallArgument::TKind::Text: values.emplace_back(argument.Text); break;
        case TCallArgument::TKind::Marker:
            if (!params || marker >= params->Count())
                throw TRefusal{QStringLiteral("the statement has more parameter markers than values")};
            values.push_back(params->At(marker++));
            break;
        }
    }
    if (params && marker != params->Count())
        throw TRefusal{QStringLiteral("the statement has %1 parameter markers but %2 values were given")
                           .arg(marker).arg(params->Count())};
    return values;
}

// The hash and the user id of a password check's arguments. The user id is an integer written as
// one, so that the throttle keys it by the value the engine checks ("2.0" and "2e0" are refused).
std::pair<QString, qint64> PasswordCheckArguments(const std::vector<Json::Value> &arguments)
{
    std::int64_t user = 0;
    if (!arguments[0].IsString() || !arguments[1].IsNumber() || !arguments[1].TryGetInt64(user))
        throw TRefusal{QStringLiteral("%1 takes a password hash and a user id (an integer)").arg(kPasswordCheck)};
    return {arguments[0].AsString(), user};
}

// A reply the handlers fill member by member; "success" always comes first.
class TReply {
public:
    explicit TReply(bool success) { FBody.Add("success", success); }

    TReply &Add(QAnyStringView name, Json::Value value)
    {
        FBody.Add(name, std::move(value));
        return *this;
    }

    // What one api/batch call may hold, which every batch reply tells, so that the client
    // splits a larger save.
    TReply &AddBatchLimits()
    {
        return Add("maxStatements", static_cast<qint64>(kMaxBatchStatements))
            .Add("maxBodyBytes", static_cast<qint64>(kMaxRequestBodyBytes));
    }

    THttpResponse Response(int status = 200) const
    {
        THttpResponse response;
        response.Status = status;
        response.Body = Json::Write(FBody);
        return response;
    }

    // The reply with one more member, last, whose value is JSON text already written.
    THttpResponse Response(QLatin1StringView name, const QByteArray &jsonText) const
    {
        THttpResponse response;
        response.Body = OpenLastMember(name);
        response.Body += jsonText;
        response.Body += '}';
        return response;
    }

    // The reply's text up to where the value of one more member, last, begins.
    QByteArray OpenLastMember(QLatin1StringView name) const
    {
        QByteArray text = Json::Write(FBody);
        text.chop(1);
        text += ",\"";
        text += name.data();
        text += "\":";
        return text;
    }

private:
    Json::Value FBody = Json::Value::Object();
};

THttpResponse Failure(const QString &message, int status = 200)
{
    return TReply(false).Add("error", message).Response(status);
}

// A statement's failure as its reply: 503 when the database server cannot be reached, so that the
// client tells its user so and tries again later.
THttpResponse StatementFailure(const EStatementError &error)
{
    return Failure(error.Message(), dynamic_cast<const EDatabaseUnreachable *>(&error) ? 503 : 200);
}

// A query's rows as they are read: kept plain while short, deflated from the compression
// threshold on, so that a large reply never stands in memory whole and uncompressed; the pieces
// are deflated on other threads while the rows are still being read. The client inflates the
// same text as from a reply compressed whole.
class TStreamedRows final : public ITextSink {
public:
    void Restart() override
    {
        FPlain.clear();
        FRows.reset();
    }

    void Write(QByteArrayView text) override
    {
        if (FRows) {
            FRows->Write(text);
            return;
        }
        FPlain += text;
        if (FPlain.size() > kCompressionThresholdBytes) {
            FRows = std::make_unique<TDeflateStream>();
            FRows->Write(FPlain);
            FPlain.clear();
        }
    }

    // The reply with the rows as its last member, "data".
    THttpResponse Response(const TReply &head)
    {
        const QLatin1StringView name("data");
        if (!FRows)
            return head.Response(name, FPlain);
        TDeflatePiece first;
        first.Write(head.OpenLastMember(name));
        first.Finish();
        std::vector<const TDeflatePiece *> pieces{&first};
        for (const TDeflatePiece *rows : FRows->Finish())
            pieces.push_back(rows);
        TDeflatePiece last;
        last.Write("}");
        last.Finish();
        pieces.push_back(&last);
        THttpResponse response;
        response.Body = JoinZlib(pieces);
        response.ContentEncoding = "deflate";
        return response;
    }

private:
    QByteArray FPlain;
    std::unique_ptr<TDeflateStream> FRows;
};

// Reads the members of a request body, refusing a missing required member or a member of the
// wrong kind.
class TMembers {
public:
    explicit TMembers(const Json::Value &object) : FObject(object) {}

    QString String(QStringView name, bool required) const
    {
        const Json::Value *value = Find(name, Json::ValueKind::String, "a string", required);
        return value ? value->AsString() : QString();
    }

    QString ShortString(QStringView name, bool required, qsizetype maxLength) const
    {
        QString text = String(name, required);
        if (text.size() > maxLength)
            throw TRefusal{QStringLiteral("member \"%1\" is longer than %2 characters").arg(name).arg(maxLength)};
        return text;
    }

    std::optional<qint64> Integer(QStringView name, bool required) const
    {
        const Json::Value *value = Find(name, Json::ValueKind::Number, "an integer", required);
        if (!value)
            return std::nullopt;
        std::int64_t result = 0;
        if (!value->TryGetInt64(result))
            throw TRefusal{QStringLiteral("member \"%1\" must be an integer").arg(name)};
        return result;
    }

    const Json::Value *Array(QStringView name, bool required) const
    {
        return Find(name, Json::ValueKind::Array, "an array", required);
    }

private:
    const Json::Value *Find(QStringView name, Json::ValueKind kind, const char *kindName, bool required) const
    {
        const Json::Value *value = FObject.Find(name);
        if (!value || (value->IsNull() && !required)) {
            if (required)
                throw TRefusal{QStringLiteral("member \"%1\" is missing").arg(name)};
            return nullptr;
        }
        if (value->Kind() != kind)
            throw TRefusal{QStringLiteral("member \"%1\" must be %2").arg(name, QLatin1String(kindName))};
        return value;
    }

    const Json::Value &FObject;
};

Json::Value ParseBody(const QByteArray &body)
{
    Json::Value root;
    if (const auto error = Json::TryParse(body, root))
        throw TRefusal{QStringLiteral("malformed JSON: %1 at line %2, column %3").arg(error->Reason).arg(error->Line).arg(error->Column)};
    if (!root.IsObject())
        throw TRefusal{QStringLiteral("the request body must be a JSON object")};
    return root;
}

Json::Value UserObject(const TSession &session)
{
    Json::Value user = Json::Value::Object();
    user.Add("userId", 0);
    user.Add("login", session.Login);
    user.Add("displayName", session.Login);
    user.Add("email", "");
    user.Add("roles", "");
    user.Add("isActive", true);
    return user;
}

QString DateTimeText(const QDateTime &value)
{
    return value.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
}

Json::Value OnlineUsers(const QList<TOnlineUser> &users)
{
    Json::Value list = Json::Value::Array();
    for (const TOnlineUser &user : users) {
        Json::Value item = Json::Value::Object();
        item.Add("userName", user.UserName);
        item.Add("dbCode", user.DbCode);
        item.Add("workstation", user.Workstation);
        item.Add("ipAddress", user.IpAddress);
        item.Add("appVersion", user.AppVersion);
        item.Add("connectedAt", DateTimeText(user.ConnectedAt));
        item.Add("lastSeen", DateTimeText(user.LastSeen));
        item.Add("onlineSeconds", user.OnlineSeconds);
        list.Add(std::move(item));
    }
    return list;
}

enum class TEndpoint {
    Health,
    Login,
    Logout,
    Refresh,
    Query,
    PagedQuery,
    Batch,
    OrderBundle,
    DocumentsBundle,
    Heartbeat,
    Disconnect,
    Online,
};

struct TRoute {
    QByteArrayView Path;
    QByteArrayView Method;
    TEndpoint Endpoint;
};

constexpr TRoute kRoutes[] = {
    {"/api/health", "GET", TEndpoint::Health},
    {"/api/auth/login", "POST", TEndpoint::Login},
    {"/api/auth/logout", "POST", TEndpoint::Logout},
    {"/api/auth/refresh", "POST", TEndpoint::Refresh},
    {"/api/query", "POST", TEndpoint::Query},
    {"/api/poll", "POST", TEndpoint::Query},
    {"/api/query/paged", "POST", TEndpoint::PagedQuery},
    {"/api/batch", "POST", TEndpoint::Batch},
    {"/api/order-bundle", "POST", TEndpoint::OrderBundle},
    {"/api/bkdocs-bundle", "POST", TEndpoint::DocumentsBundle},
    {"/api/heartbeat", "POST", TEndpoint::Heartbeat},
    {"/api/disconnect", "POST", TEndpoint::Disconnect},
    {"/api/online", "GET", TEndpoint::Online},
};

const TRoute *FindRoute(const QByteArray &path)
{
    for (const TRoute &route : kRoutes) {
        if (route.Path == path)
            return &route;
    }
    return nullptr;
}

// A request that only the database can answer, met while answering from memory.
struct TNeedsDatabase {};

class THandler {
public:
    // memoryOnly: raises TNeedsDatabase where the answer would need the database.
    THandler(TDatabases &databases, const TCredentials &credentials, TSessions &sessions, TPresence &presence,
             TBatchReplies &batchReplies, int batchRepliesKeptPerUser, const THttpRequest &request, bool shuttingDown,
             TLoginAttempt *attempt, bool memoryOnly = false)
        : FDatabases(databases), FCredentials(credentials), FSessions(sessions), FPresence(presence),
          FBatchReplies(batchReplies), FBatchRepliesKeptPerUser(batchRepliesKeptPerUser), FRequest(request),
          FShuttingDown(shuttingDown), FAttempt(attempt), FMemoryOnly(memoryOnly)
    {
    }

    THttpResponse Handle(TEndpoint endpoint)
    {
        try {
            return HandleEndpoint(endpoint);
        } catch (const EDatabaseReplaced &e) {
            // Told now, the session writes again once its client has read the copy served.
            if (const std::optional<TSession> session = FSessions.Find(QString::fromLatin1(FRequest.Header("x-auth-token"))))
                FSessions.TellEpoch(session->Id, e.Epoch());
            return TReply(false).Add("error", e.Message()).Add("epoch", e.Epoch()).Response();
        }
    }

private:
    THttpResponse HandleEndpoint(TEndpoint endpoint)
    {
        if (FMemoryOnly && endpoint != TEndpoint::Query)
            throw TNeedsDatabase{};
        switch (endpoint) {
        case TEndpoint::Health: return Health();
        case TEndpoint::Login: return Login();
        case TEndpoint::Logout: return Logout();
        case TEndpoint::Refresh: return Refresh();
        case TEndpoint::Query: return Query();
        case TEndpoint::PagedQuery: return PagedQuery();
        case TEndpoint::Batch: return Batch();
        case TEndpoint::OrderBundle: return OrderBundleReply();
        case TEndpoint::DocumentsBundle: return DocumentsBundleReply();
        case TEndpoint::Heartbeat: return Heartbeat();
        case TEndpoint::Disconnect: return Disconnect();
        case TEndpoint::Online: return Online();
        }
        return Failure(QStringLiteral("unknown endpoint"), 404);
    }

    THttpResponse Health() const
    {
        if (FShuttingDown)
            return Failure(kShuttingDownText, 503);
        if (!FDatabases.Reachable())
            return Failure(kUnreachableText, 503);
        return TReply(true).Add("status", "ok").Response();
    }

    THttpResponse Login() const
    {
        const Json::Value body = ParseBody(FRequest.Body);
        const TMembers members(body);
        const QString login = members.String(u"login", true);
        const QString password = members.String(u"password", true);
        const std::optional<QString> code = DbCodeOfLogin(login);
        // One answer for an unknown login and a wrong password, so neither can be probed.
        if (!code || !ConstantTimeEquals(password, GeneratePassword(*code, FCredentials.CredentialsSecret)))
            return Failure(QStringLiteral("invalid login or password"));
        if (!FDatabases.Find(*code))
            return Failure(QStringLiteral("database %1 does not exist").arg(*code));
        // A token would open nothing while the engine cannot be reached; the client tries again.
        if (!FDatabases.Reachable()) {
            if (FAttempt)
                FAttempt->Unanswered = kUnreachableText;
            return Failure(kUnreachableText, 503);
        }
        if (FAttempt)
            FAttempt->Succeeded = true;
        // The session as opened: a cap may end it before another look could find it.
        TSession session;
        const QString token = FSessions.Open(login, *code, &session);
        if (token.isEmpty())
            return Failure(QStringLiteral("too many sessions are open and all are in use; try again later"), 503);
        qCInfo(lcApi).noquote() << "login" << PeerText(login) << "from" << AddressText(FRequest.PeerAddress);
        return TReply(true).Add("token", token).Add("user", UserObject(session)).Response();
    }

    THttpResponse Logout() const
    {
        const QByteArray token = RequireToken();
        if (!FSessions.Close(QString::fromLatin1(token)))
            return Failure(QStringLiteral("invalid token"));
        return TReply(true).Response();
    }

    THttpResponse Refresh() const
    {
        const QByteArray token = RequireToken();
        const QString old = QString::fromLatin1(token);
        const std::optional<TSession> session = FSessions.Find(old);
        const std::optional<QString> fresh = FSessions.Refresh(old);
        if (!session || !fresh)
            return Failure(QStringLiteral("invalid token"));
        return TReply(true).Add("token", *fresh).Add("user", UserObject(*session)).Response();
    }

    THttpResponse Query() const
    {
        const Json::Value body = ParseBody(FRequest.Body);
        const TMembers members(body);
        const TSession session = BoundSession(members);
        TDatabase &database = DatabaseOf(session);
        const QString sql = RequireSql(members);
        const Json::Value *params = members.Array(u"params", false);
        ReadIdentity(members);
        const std::optional<TProcedureCall> call = RecognisedCall(sql);
        const bool poll = FRequest.Path == "/api/poll" && (!params || params->Count() == 0);
        if (FMemoryOnly && (call || !poll))
            throw TNeedsDatabase{};
        if (call && call->Procedure != kBatchSave && !FAttempt) {
            if (call->Procedure == kPasswordCheck)
                PasswordCheckArguments(CallArguments(*call, params, 2));
            qCWarning(lcApi).noquote() << "refused an unthrottled call of" << call->Procedure << "from"
                                       << AddressText(FRequest.PeerAddress);
            throw TRefusal{QStringLiteral("statement refused: %1 is called only in the form the server recognises")
                               .arg(call->Procedure)};
        }
        if (call && call->Procedure == kPasswordCheck)
            return PasswordCheck(session, database, *call, params);
        RequireReadBeforeLogin(session, sql);
        RefusePersonalMessages(session, sql);
        if (call) {
            if (call->Procedure == kFirmLookup)
                return FirmLookup(session, database, *call, params);
            if (call->Procedure == kBatchSave)
                return BatchSave(session, database, *call, params);
        }
        RefuseServerProcedures(sql);
        const auto stopwatch = Threading::TStopwatch::StartNew();
        try {
            if (FMemoryOnly) {
                const std::optional<TFeedRows> rows = database.PollAnswerFromMemory(sql, ContextOf(session).UserId);
                if (!rows)
                    throw TNeedsDatabase{};
                return QueryReply(session, database, rows->Count, stopwatch.ElapsedMilliseconds()).Response(QLatin1StringView("data"), rows->Text);
            }
            if (poll)
                if (const std::optional<TFeedRows> rows = database.PollAnswer(sql, [&] { return ContextOf(session, database, sql); }))
                    return QueryReply(session, database, rows->Count, stopwatch.ElapsedMilliseconds())
                        .Response(QLatin1StringView("data"), rows->Text);
            if (AcceptsDeflate(FRequest.Header("accept-encoding"))) {
                TStreamedRows rows;
                const TQueryText result = database.ExecuteText(sql, params, ContextOf(session, database, sql), rows);
                return rows.Response(QueryReply(session, database, result.RowsAffected, stopwatch.ElapsedMilliseconds()));
            }
            const TQueryText result = database.ExecuteText(sql, params, ContextOf(session, database, sql));
            return QueryReply(session, database, result.RowsAffected, stopwatch.ElapsedMilliseconds())
                .Response(QLatin1StringView("data"), result.Rows);
        } catch (const EStatementError &e) {
            return StatementFailure(e);
        }
    }

    // The head of a query's reply; "epoch" and "mark" tell the clients which copy of the database
    // answers (DataServer.ServedMark.h), and the session is told that epoch.
    TReply QueryReply(const TSession &session, const TDatabase &database, qint64 rowsAffected, qint64 elapsedMs) const
    {
        TReply reply(true);
        reply.Add("rowsAffected", rowsAffected).Add("executionTimeMs", elapsedMs);
        if (const qint64 epoch = database.Epoch(); epoch > 0) {
            reply.Add("epoch", epoch).Add("mark", database.Mark());
            if (session.User.EpochTold != epoch)
                FSessions.TellEpoch(session.Id, epoch);
        }
        return reply;
    }

    THttpResponse PagedQuery() const
    {
        const Json::Value body = ParseBody(FRequest.Body);
        const TMembers members(body);
        const TSession session = BoundSession(members);
        TDatabase &database = DatabaseOf(session);
        const QString sql = RequireSql(members);
        RequireReadBeforeLogin(session, sql);
        RefuseServerProcedures(sql);
        RefusePersonalMessages(session, sql);
        const Json::Value *params = members.Array(u"params", false);
        ReadIdentity(members);
        const qint64 page = *members.Integer(u"page", true);
        const qint64 pageSize = *members.Integer(u"pageSize", true);
        if (pageSize < 1 || pageSize > kMaxPageSize)
            throw TRefusal{QStringLiteral("pageSize must be 1 to %1").arg(kMaxPageSize)};
        if (page < 1 || page - 1 > std::numeric_limits<qint64>::max() / pageSize)
            throw TRefusal{QStringLiteral("page must be 1 or more")};
        const auto stopwatch = Threading::TStopwatch::StartNew();
        try {
            TPageResult result = database.ExecutePage(sql, params, (page - 1) * pageSize, pageSize, ContextOf(session, database, sql));
            const qint64 totalPages = (result.TotalRows + pageSize - 1) / pageSize;
            const qint64 rows = result.Rows.Count();
            Json::Value pagination = Json::Value::Object();
            pagination.Add("page", page);
            pagination.Add("pageSize", pageSize);
            pagination.Add("totalRows", result.TotalRows);
            pagination.Add("totalPages", totalPages);
            pagination.Add("hasNext", page < totalPages);
            pagination.Add("hasPrev", page > 1);
            return TReply(true)
                .Add("rowsAffected", rows)
                .Add("executionTimeMs", stopwatch.ElapsedMilliseconds())
                .Add("data", std::move(result.Rows))
                .Add("pagination", std::move(pagination))
                .Response();
        } catch (const EStatementError &e) {
            return StatementFailure(e);
        }
    }

    THttpResponse Batch() const
    {
        const Json::Value body = ParseBody(FRequest.Body);
        const TMembers members(body);
        const TSession session = BoundSession(members);
        TDatabase &database = DatabaseOf(session);
        RequireUserOfFirm(session);
        ReadIdentity(members);
        const Json::Value &list = *members.Array(u"statements", true);
        if (list.Count() == 0)
            throw TRefusal{QStringLiteral("member \"statements\" holds no statement")};
        if (list.Count() > kMaxBatchStatements)
            return TReply(false)
                .Add("error",
                     QStringLiteral("a batch runs at most %1 statements; this one has %2: send them in several batches")
                         .arg(kMaxBatchStatements)
                         .arg(list.Count()))
                .AddBatchLimits()
                .Response();
        QStringList statements;
        for (qsizetype i = 0; i < list.Count(); ++i) {
            if (!list[i].IsString() || list[i].AsString().trimmed().isEmpty())
                throw TRefusal{QStringLiteral("statement %1 must be a non-empty string").arg(i)};
            statements << list[i].AsString();
            RefuseServerProcedures(statements.last());
            RefusePersonalMessages(session, statements.last());
        }
        const bool hasBatchId = body.Find(u"batchId") && !body.Find(u"batchId")->IsNull();
        const QString batchId = members.String(u"batchId", false);
        if (!hasBatchId)
            return RunBatch(database, statements, session.User).Response;
        if (batchId.isEmpty() || batchId.size() > kMaxBatchIdLength)
            throw TRefusal{QStringLiteral("member \"batchId\" must have 1 to %1 characters").arg(kMaxBatchIdLength)};
        const QString key = BatchKey(session, batchId);
        const QString keptKey = KeptReplyKey(session.Login, batchId);
        const QByteArray fingerprint = OwnedFingerprint(session.User.UserId, Fingerprint(statements));
        // The system database keeps no replies: its batches' replies are kept in RAM only.
        const bool keptInDatabase = session.DbCode != kSystemDbCode;
        const std::optional<THttpResponse> response = FBatchReplies.Answer(
            key, fingerprint,
            [&] {
                if (!keptInDatabase)
                    return RunBatch(database, statements, session.User);
                return RunBatch(database, statements, session.User, [&](TBatchTransaction &transaction, const THttpResponse &reply) {
                    KeepReply(database, transaction, keptKey, ReplyOwnerKey(session.Login, session.User.UserId), fingerprint, reply,
                              FBatchRepliesKeptPerUser);
                });
            },
            keptInDatabase ? std::function<std::optional<TKeptReply>()>([&] { return FindKeptReply(database, keptKey); })
                           : std::function<std::optional<TKeptReply>()>(),
            ReplyOwnerKey(session.Login, session.User.UserId));
        if (!response)
            throw ReusedBatchId(session, database, key, keptKey, batchId,
                                QStringLiteral("batchId %1 was already used for other statements").arg(batchId));
        return *response;
    }

    // The key of a batch id among the replies kept in RAM. The login is part of it, so one
    // database account never sees another's replies; the user is not: a batch id names one batch
    // of the login whoever sends it, and its fingerprint names the user who sent it.
    static QString BatchKey(const TSession &session, const QString &batchId)
    {
        return session.DbCode + u'\n' + session.Login + u'\n' + batchId;
    }

    // The refusal of a batch id that is kept or running for another batch. A resend by another
    // user than the one who sent it, or by a session without a user, runs nothing: the first
    // attempt may have committed, and only its own user settles it.
    TRefusal ReusedBatchId(const TSession &session, TDatabase &database, const QString &key, const QString &keptKey,
                           const QString &batchId, const QString &otherStatements) const
    {
        std::optional<QByteArray> fingerprint = FBatchReplies.FingerprintOf(key);
        try {
            if (!fingerprint)
                if (const std::optional<TKeptReply> kept = FindKeptReply(database, keptKey))
                    fingerprint = kept->Fingerprint;
        } catch (const EStatementError &) {
        }
        if (fingerprint && FingerprintOwner(*fingerprint) != session.User.UserId)
            return TRefusal{QStringLiteral("batchId %1 belongs to a batch of another user: it is not run again, "
                                           "and only the user who sent it can send it again")
                                .arg(batchId)};
        return TRefusal{otherStatements};
    }

    static QByteArray Fingerprint(const QStringList &statements)
    {
        QCryptographicHash hash(QCryptographicHash::Sha256);
        for (const QString &statement : statements) {
            const QByteArray text = statement.toUtf8();
            hash.addData(QByteArray::number(text.size()) + ':');
            hash.addData(text);
        }
        return hash.result();
    }

    // Keeps the reply of a batch that is about to commit, in its own transaction.
    using TKeepReply = std::function<void(TBatchTransaction &transaction, const THttpResponse &reply)>;

    static THttpResponse BatchReply(std::vector<TQueryResult> &results, const Threading::TStopwatch &stopwatch)
    {
        Json::Value items = Json::Value::Array();
        for (std::size_t i = 0; i < results.size(); ++i) {
            Json::Value item = Json::Value::Object();
            item.Add("index", static_cast<qint64>(i));
            item.Add("success", true);
            item.Add("rowsAffected", results[i].RowsAffected);
            item.Add("data", std::move(results[i].Rows));
            items.Add(std::move(item));
        }
        return TReply(true)
            .Add("totalStatements", static_cast<qint64>(results.size()))
            .Add("totalTimeMs", stopwatch.ElapsedMilliseconds())
            .AddBatchLimits()
            .Add("results", std::move(items))
            .Response();
    }

    static TBatchOutcome RunBatch(TDatabase &database, const QStringList &statements, const TUserContext &user,
                                  const TKeepReply &keep = {})
    {
        const auto stopwatch = Threading::TStopwatch::StartNew();
        try {
            if (!keep) {
                std::vector<TQueryResult> results = database.ExecuteBatch(statements, user);
                return {BatchReply(results, stopwatch), true};
            }
            // The reply is made before the commit, so the transaction that commits the rows
            // commits the reply that tells of them.
            THttpResponse reply;
            database.ExecuteBatch(statements, user, [&](TBatchTransaction &transaction, std::vector<TQueryResult> &results) {
                reply = BatchReply(results, stopwatch);
                keep(transaction, reply);
            });
            return {std::move(reply), true};
        } catch (const EBatchStatementError &e) {
            Json::Value items = Json::Value::Array();
            QString message = e.Message();
            if (e.Index() >= 0) {
                Json::Value item = Json::Value::Object();
                item.Add("index", e.Index());
                item.Add("success", false);
                item.Add("error", e.Message());
                if (e.Fault() != TStatementFault::Unknown)
                    item.Add("fault", e.Fault() == TStatementFault::Server ? "server" : "statement");
                items.Add(std::move(item));
                message = QStringLiteral("[%1] %2").arg(e.Index()).arg(e.Message());
            }
            return {TReply(false)
                        .Add("error", message)
                        .Add("totalStatements", statements.size())
                        .AddBatchLimits()
                        .Add("results", std::move(items))
                        .Response(),
                    false};
        }
    }

    // The authorization code lookup of the system database, run by the server with the code's hash
    // as a parameter; a code that names no account is a failed attempt for the throttle.
    THttpResponse FirmLookup(const TSession &session, TDatabase &database, const TProcedureCall &call,
                             const Json::Value *params) const
    {
        const std::vector<Json::Value> arguments = CallArguments(call, params, 1);
        if (!arguments[0].IsString())
            throw TRefusal{QStringLiteral("%1 takes the hash of an authorization code").arg(kFirmLookup)};
        const auto stopwatch = Threading::TStopwatch::StartNew();
        TQueryResult result;
        try {
            result = RunProcedure(database, session, kFirmLookup, arguments);
        } catch (const EStatementError &e) {
            return StatementFailure(e);
        }
        if (result.Rows.Count() > 0 && FAttempt)
            FAttempt->Succeeded = true;
        return ProcedureReply(result, call, stopwatch);
    }

    // A recognised procedure with its arguments bound as parameters.
    static TQueryResult RunProcedure(TDatabase &database, const TSession &session, const QString &procedure,
                                     const std::vector<Json::Value> &arguments)
    {
        Json::Value bound = Json::Value::Array();
        QStringList markers;
        for (const Json::Value &argument : arguments) {
            bound.Add(argument);
            markers << QStringLiteral("?");
        }
        return database.Execute(QStringLiteral("SELECT * FROM %1(%2)").arg(procedure, markers.join(u", ")), &bound,
                                ContextOf(session));
    }

    static THttpResponse ProcedureReply(const TQueryResult &result, const TProcedureCall &call,
                                        const Threading::TStopwatch &stopwatch)
    {
        Json::Value rows = Json::Value::Array();
        for (qsizetype i = 0; i < result.Rows.Count(); ++i)
            rows.Add(Project(result.Rows[i], call.Columns));
        return TReply(true)
            .Add("rowsAffected", rows.Count())
            .Add("executionTimeMs", stopwatch.ElapsedMilliseconds())
            .Add("data", std::move(rows))
            .Response();
    }

    // The password check, run by the server with the hash and the user id as parameters: a right
    // password binds the user to the session.
    THttpResponse PasswordCheck(const TSession &session, TDatabase &database, const TProcedureCall &call,
                                const Json::Value *params) const
    {
        const std::vector<Json::Value> arguments = CallArguments(call, params, 2);
        PasswordCheckArguments(arguments);
        const auto stopwatch = Threading::TStopwatch::StartNew();
        TQueryResult result;
        try {
            result = RunProcedure(database, session, kPasswordCheck, arguments);
        } catch (const EStatementError &e) {
            // The check did not run (the engine cannot be reached, or time ran out): no answer
            // about the password either way.
            if (FAttempt)
                FAttempt->Unanswered = e.Message();
            return StatementFailure(e);
        }
        if (result.Rows.Count() > 0) {
            const Json::Value &row = result.Rows[0];
            if (FAttempt)
                FAttempt->Succeeded = true;
            if (row.Find("RESULT")->AsString() == u"OK") {
                TUserContext user;
                user.Bound = true;
                user.UserId = row.Find("USER_ID")->AsInt64();
                user.RoleId = static_cast<int>(row.Find("ROLE_ID")->AsInt64());
                const QString name = row.Find("USER_NAME")->AsString();
                FSessions.BindUser(QString::fromLatin1(RequireToken()), user, name, OnlineName(database, session, name, user.RoleId));
            }
        }
        return ProcedureReply(result, call, stopwatch);
    }

    // The user as the online list names them: the name and, in brackets, the role's name, as the
    // client shows them; the name alone when the role cannot be read.
    static QString OnlineName(TDatabase &database, const TSession &session, const QString &name, int roleId)
    {
        Json::Value params = Json::Value::Array();
        params.Add(roleId);
        TUserContext context = session.User;
        context.Access = TAccessMode::ReadOnly;
        try {
            const TQueryResult role = database.Execute(QStringLiteral("SELECT NAME FROM HB_ST_USERS_ROLES WHERE ID = ?"), &params, context);
            if (role.Rows.Count() > 0 && role.Rows[0].Find("NAME") && role.Rows[0].Find("NAME")->IsString())
                return QStringLiteral("%1 (%2)").arg(name.trimmed(), role.Rows[0].Find("NAME")->AsString().trimmed());
        } catch (const EStatementError &e) {
            qCWarning(lcApi).noquote() << "cannot read the role of" << name << ":" << e.Message();
        }
        return name.trimmed();
    }

    // The batch save text of SP_WO_BATCH_SAVE, run by the server in one transaction; a batch
    // with a "B|" id that committed is answered again from its kept reply.
    THttpResponse BatchSave(const TSession &session, TDatabase &database, const TProcedureCall &call,
                            const Json::Value *params) const
    {
        const std::vector<Json::Value> arguments = CallArguments(call, params, 1);
        if (!arguments[0].IsString())
            throw TRefusal{QStringLiteral("%1 takes the batch text").arg(kBatchSave)};
        for (const QString &column : call.Columns) {
            if (column != u"*" && column != u"O_RESULT")
                throw TRefusal{QStringLiteral("%1 gives only O_RESULT").arg(kBatchSave)};
        }
        const QString text = arguments[0].AsString();
        QString error;
        const std::optional<TBatchText> batch = ParseBatchText(text, error);
        if (!batch)
            return Failure(error);
        auto run = [&](const TKeepReply &keep) -> TBatchOutcome {
            const auto stopwatch = Threading::TStopwatch::StartNew();
            try {
                // The reply is made before the commit, so the transaction that commits the rows
                // commits the reply that tells of them.
                THttpResponse reply;
                RunBatchSave(database, session.User, *batch, [&](TBatchTransaction &transaction, const QString &answer) {
                    Json::Value row = Json::Value::Object();
                    row.Add("O_RESULT", answer);
                    Json::Value rows = Json::Value::Array();
                    rows.Add(std::move(row));
                    reply = TReply(true)
                                .Add("rowsAffected", 1)
                                .Add("executionTimeMs", stopwatch.ElapsedMilliseconds())
                                .Add("data", std::move(rows))
                                .Response();
                    if (keep)
                        keep(transaction, reply);
                });
                return {std::move(reply), true};
            } catch (const EStatementError &e) {
                return {StatementFailure(e), false};
            }
        };
        if (batch->BatchId.isEmpty())
            return run({}).Response;
        const QString key = BatchKey(session, batch->BatchId);
        const QString keptKey = KeptReplyKey(session.Login, batch->BatchId);
        const QByteArray fingerprint =
            OwnedFingerprint(session.User.UserId, QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256));
        const std::optional<THttpResponse> response = FBatchReplies.Answer(
            key, fingerprint,
            [&] {
                return run([&](TBatchTransaction &transaction, const THttpResponse &reply) {
                    KeepReply(database, transaction, keptKey, ReplyOwnerKey(session.Login, session.User.UserId), fingerprint, reply,
                              FBatchRepliesKeptPerUser);
                });
            },
            [&] { return FindKeptReply(database, keptKey); }, ReplyOwnerKey(session.Login, session.User.UserId));
        if (!response)
            throw ReusedBatchId(session, database, key, keptKey, batch->BatchId,
                                QStringLiteral("batch id %1 was already used for another batch").arg(batch->BatchId));
        return *response;
    }

    static Json::Value Project(const Json::Value &row, const QStringList &columns)
    {
        if (columns == QStringList{QStringLiteral("*")})
            return row;
        Json::Value projected = Json::Value::Object();
        for (const QString &column : columns) {
            const Json::Value *value = row.Find(column);
            if (!value)
                throw TRefusal{QStringLiteral("column %1 is unknown").arg(column)};
            projected.Add(column, *value);
        }
        return projected;
    }

    // The server's own procedures run only in the forms it recognises, so a password cannot be
    // guessed past the throttle inside another statement or a batch. Names are found however they
    // are written (any case, quoted).
    // Personal messages reach their users through the heartbeat; a statement reads or writes
    // them only for an administrator.
    static void RefusePersonalMessages(const TSession &session, const QString &sql)
    {
        if (session.User.Bound && session.User.RoleId == Provisioning::kAdministratorRole)
            return;
        if (Identifiers(sql).contains(u"SERVER_MESSAGES"_s))
            throw TRefusal{QStringLiteral("statement refused: SERVER_MESSAGES is read through the heartbeat only")};
    }

    void RefuseServerProcedures(const QString &sql) const
    {
        const QStringList names = Identifiers(sql);
        for (const QString &name : kRecognisedProcedures) {
            if (!names.contains(name))
                continue;
            if (name != kBatchSave)
                qCWarning(lcApi).noquote() << "refused a statement naming" << name << "from" << AddressText(FRequest.PeerAddress);
            throw TRefusal{QStringLiteral("statement refused: %1 is called only as \"SELECT ... FROM %1(...)\" on its own")
                               .arg(name)};
        }
        for (QStringView name : kServerProcedures) {
            if (names.contains(name))
                throw TRefusal{QStringLiteral("statement refused: %1 is the server's own").arg(name)};
        }
    }

    THttpResponse OrderBundleReply() const
    {
        const Json::Value body = ParseBody(FRequest.Body);
        const TMembers members(body);
        const TSession session = BoundSession(members);
        TDatabase &database = DatabaseOf(session);
        RequireUserOfFirm(session);
        ReadIdentity(members);
        QString error;
        const std::optional<QList<qint64>> ids = ParseIdList(members.String(u"orderIds", true), kMaxBundleOrderIds, error);
        if (!ids)
            throw TRefusal{error};
        const QString direction = members.String(u"sortDir", false).trimmed().toUpper();
        if (!direction.isEmpty() && direction != u"ASC" && direction != u"DESC")
            throw TRefusal{QStringLiteral("member \"sortDir\" must be ASC or DESC")};
        try {
            return TReply(true).Response(QLatin1StringView("data"), OrderBundle(database, session.User, *ids, direction == u"ASC"));
        } catch (const EStatementError &e) {
            return StatementFailure(e);
        }
    }

    THttpResponse DocumentsBundleReply() const
    {
        const Json::Value body = ParseBody(FRequest.Body);
        const TMembers members(body);
        const TSession session = BoundSession(members);
        TDatabase &database = DatabaseOf(session);
        RequireUserOfFirm(session);
        ReadIdentity(members);
        auto date = [&](QStringView name) {
            const QString text = members.String(name, true);
            const QDate day = QDate::fromString(text, Qt::ISODate);
            // The parser reads past a date's end; only the date itself is one.
            if (!day.isValid() || day.toString(Qt::ISODate) != text)
                throw TRefusal{QStringLiteral("member \"%1\" must be a date yyyy-mm-dd").arg(name)};
            return day;
        };
        const QDate start = date(u"stDate");
        const QDate end = date(u"endDate");
        members.Integer(u"statusId", false);
        members.Integer(u"managerId", false);
        members.Integer(u"ourCompId", false);
        members.String(u"search", false);
        try {
            return TReply(true).Response(QLatin1StringView("data"), DocumentsBundle(database, session.User, start, end));
        } catch (const EStatementError &e) {
            return StatementFailure(e);
        }
    }

    THttpResponse Heartbeat() const
    {
        const Json::Value body = ParseBody(FRequest.Body);
        const TMembers members(body);
        const TSession session = BoundSession(members);
        const QString user = members.ShortString(u"user", true, kMaxHeartbeatFieldLength);
        const QString workstation = members.ShortString(u"workstation", false, kMaxHeartbeatFieldLength);
        const QString appVersion = members.ShortString(u"appVersion", false, kMaxHeartbeatFieldLength);
        members.ShortString(u"customData", false, kMaxHeartbeatFieldLength);
        RequireOwnName(session, user);
        // Only a logged-in user is online; a session before its login learns of the server's state
        // and its broadcast, and sees nobody.
        QList<TOnlineUser> online;
        if (session.User.Bound) {
            // Under the name the server knows, whatever suffix the client added.
            FPresence.Beat(session.Id, session.DbCode, session.OnlineName, workstation, appVersion, AddressText(FRequest.PeerAddress));
            online = FPresence.Online(session.DbCode);
        }
        QString broadcast;
        QString personal;
        // A database that cannot be reached fails the heartbeat, so the client tells its user.
        try {
            if (TDatabase *database = FDatabases.Find(session.DbCode)) {
                // Both reads share the heartbeat's limit; the message waits for a later one when the
                // first read used it up.
                const auto stopwatch = Threading::TStopwatch::StartNew();
                broadcast = CurrentBroadcast(*database, session.User);
                const int left = kHeartbeatRunTimeMs - static_cast<int>(stopwatch.ElapsedMilliseconds());
                if (session.User.Bound && left > 0)
                    personal = TakePersonalMessage(*database, session.UserName, session.User, left);
            }
        } catch (const EDatabaseUnreachable &e) {
            return StatementFailure(e);
        }
        return TReply(true)
            .Add("onlineCount", online.size())
            .Add("totalOnline", session.User.Bound ? FPresence.TotalOnline() : 0)
            .Add("serverShuttingDown", FShuttingDown)
            .Add("serverMessage", FShuttingDown ? kShuttingDownText : QString())
            .Add("broadcastMessage", broadcast)
            .Add("personalMessage", personal)
            .Add("onlineUsers", OnlineUsers(online))
            .Response();
    }

    // The messages are extras of the heartbeat: when they cannot be read, presence goes on without them.
    static QString CurrentBroadcast(TDatabase &database, TUserContext user)
    {
        user.Access = TAccessMode::ReadOnly;
        user.RunTimeMs = kHeartbeatRunTimeMs;
        user.GraceMs = kHeartbeatGraceMs;
        try {
            const TQueryResult result = database.Execute(
                QStringLiteral("SELECT FIRST 1 MESSAGE_TEXT FROM SERVER_BROADCASTS ORDER BY ID DESC"), nullptr, user);
            return MessageText(result.Rows);
        } catch (const EDatabaseUnreachable &) {
            throw;
        } catch (const EStatementError &e) {
            qCWarning(lcApi).noquote() << "cannot read the broadcast:" << e.Message();
            return QString();
        }
    }

    // The oldest message for the user that nobody has received, marked delivered in the same
    // statement; of two heartbeats racing for it, one gets it and the other fails to update it. A
    // message row another transaction holds fails at once and waits for a later heartbeat, so a
    // heartbeat never waits for other transactions' locks.
    static QString TakePersonalMessage(TDatabase &database, const QString &user, TUserContext context, int runTimeMs)
    {
        // The server's own mark of delivery, written whichever copy the client holds.
        context.EpochTold = 0;
        context.RunTimeMs = runTimeMs;
        context.GraceMs = kHeartbeatGraceMs;
        Json::Value params = Json::Value::Array();
        params.Add(user);
        try {
            // Most heartbeats find none: they look first, in a reading transaction, and so write
            // nothing (every write a workstation makes every few seconds is a commit the disk waits for).
            context.Access = TAccessMode::ReadOnly;
            if (database.Execute(QStringLiteral("SELECT FIRST 1 ID FROM SERVER_MESSAGES WHERE USER_NAME = ? AND DELIVERED_AT IS NULL"),
                                 &params, context).Rows.Count() == 0)
                return QString();
            context.Access = TAccessMode::NoWait;
            const TQueryResult result = database.Execute(
                QStringLiteral("UPDATE SERVER_MESSAGES SET DELIVERED_AT = CURRENT_TIMESTAMP "
                               "WHERE DELIVERED_AT IS NULL AND ID = (SELECT MIN(ID) FROM SERVER_MESSAGES "
                               "WHERE USER_NAME = ? AND DELIVERED_AT IS NULL) RETURNING MESSAGE_TEXT"),
                &params, context);
            return MessageText(result.Rows);
        } catch (const EDatabaseUnreachable &) {
            throw;
        } catch (const EStatementError &e) {
            qCWarning(lcApi).noquote() << "cannot deliver a personal message:" << e.Message();
            return QString();
        }
    }

    static QString MessageText(const Json::Value &rows)
    {
        if (!rows.IsArray() || rows.Count() == 0 || !rows[0].IsObject())
            return QString();
        const Json::Value *text = rows[0].Find("MESSAGE_TEXT");
        return text && text->IsString() ? text->AsString() : QString();
    }

    THttpResponse Disconnect() const
    {
        const Json::Value body = ParseBody(FRequest.Body);
        const TMembers members(body);
        const TSession session = BoundSession(members);
        const QString user = members.ShortString(u"user", true, kMaxHeartbeatFieldLength);
        const QString workstation = members.ShortString(u"workstation", false, kMaxHeartbeatFieldLength);
        RequireOwnName(session, user);
        if (!FPresence.Leave(session.Id, session.DbCode, session.User.Bound ? session.OnlineName : user, workstation))
            throw TRefusal{QStringLiteral("this session has no such workstation online")};
        return TReply(true).Response();
    }

    THttpResponse Online() const
    {
        const QString code = QUrlQuery(QString::fromUtf8(FRequest.Query)).queryItemValue(QStringLiteral("db"));
        if (!IsValidDbCode(code) || !FDatabases.Find(code))
            throw TRefusal{QStringLiteral("query parameter db must name a database")};
        // Who is online, and from where, is for the logged-in users of that database.
        const std::optional<TSession> session = FSessions.Find(QString::fromLatin1(RequireToken()));
        if (!session)
            throw TRefusal{QStringLiteral("invalid token")};
        if (session->DbCode != code)
            throw TRefusal{QStringLiteral("the token belongs to another database")};
        if (!session->User.Bound)
            throw TRefusal{QStringLiteral("the online list needs a logged-in user")};
        const QList<TOnlineUser> online = FPresence.Online(code);
        return TReply(true).Add("onlineCount", online.size()).Add("onlineUsers", OnlineUsers(online)).Response();
    }

    QByteArray RequireToken() const
    {
        const QByteArray token = FRequest.Header("x-auth-token");
        if (token.isEmpty())
            throw TRefusal{QStringLiteral("authentication required: send the token of a login in X-Auth-Token")};
        return token;
    }

    // The session of the request's token, which must belong to the body's "db".
    TSession BoundSession(const TMembers &members) const
    {
        const QByteArray token = RequireToken();
        const std::optional<TSession> session = FSessions.Find(QString::fromLatin1(token));
        if (!session)
            throw TRefusal{QStringLiteral("invalid token")};
        const QString db = members.String(u"db", true);
        if (db != session->DbCode)
            throw TRefusal{QStringLiteral("the token belongs to another database")};
        return *session;
    }

    // Once a session has a logged-in user it speaks for that user only: the heartbeat's name is
    // the user's name, optionally followed by " (role)".
    static void RequireOwnName(const TSession &session, const QString &user)
    {
        if (!session.User.Bound)
            return;
        const qsizetype suffix = user.indexOf(QStringLiteral(" ("));
        const QString name = (suffix < 0 ? user : user.left(suffix)).trimmed();
        if (name.compare(session.UserName.trimmed(), Qt::CaseInsensitive) != 0)
            throw TRefusal{QStringLiteral("this session speaks for %1 only").arg(session.UserName)};
    }

    // A firm session without a logged-in user reads what the login needs and nothing else, with
    // plain queries (DataServer.SqlText.h, PlainTableRead): it moves no sequence, takes no number,
    // keeps no reply and locks no row. The system database has no users; its account's rights
    // are its bounds.
    static bool BeforeLogin(const TSession &session) { return !session.User.Bound && session.DbCode != kSystemDbCode; }

    static void RequireReadBeforeLogin(const TSession &session, const QString &sql)
    {
        if (!BeforeLogin(session))
            return;
        bool allColumns = false;
        const std::optional<QString> table = PlainTableRead(sql, &allColumns);
        if (!table || !kReadBeforeLogin.contains(*table))
            throw TRefusal{QStringLiteral("statement refused: until a user has logged in, the session only reads what the login needs")};
        const auto withheld = kWithheldBeforeLogin.constFind(*table);
        if (withheld == kWithheldBeforeLogin.constEnd())
            return;
        const QStringList names = Identifiers(sql);
        if (allColumns || std::any_of(names.begin(), names.end(), [&](const QString &name) { return withheld->contains(name); })) {
            QStringList columns(withheld->begin(), withheld->end());
            columns.sort();
            throw TRefusal{QStringLiteral("statement refused: until a user has logged in, the session reads %1 without %2")
                               .arg(*table, columns.join(QStringLiteral(", ")))};
        }
    }

    static void RequireUserOfFirm(const TSession &session)
    {
        if (BeforeLogin(session))
            throw TRefusal{QStringLiteral("refused: a user must log in first")};
    }

    // The session's user, in transactions that write nothing before a user has logged in.
    static TUserContext ContextOf(const TSession &session)
    {
        TUserContext context = session.User;
        if (BeforeLogin(session))
            context.Access = TAccessMode::ReadOnly;
        return context;
    }

    // The same for a client's statement: one that can only read runs read-only, so that the
    // polls of many workstations cost the database no write each.
    static TUserContext ContextOf(const TSession &session, TDatabase &database, const QString &sql)
    {
        TUserContext context = ContextOf(session);
        if (context.Access == TAccessMode::ReadWrite && QueryOnlyReads(sql, database.Routines()))
            context.Access = TAccessMode::ReadOnly;
        return context;
    }

    TDatabase &DatabaseOf(const TSession &session) const
    {
        TDatabase *database = FDatabases.Find(session.DbCode);
        if (!database)
            throw TRefusal{QStringLiteral("database %1 is not open").arg(session.DbCode)};
        return *database;
    }

    static QString RequireSql(const TMembers &members)
    {
        const QString sql = members.String(u"sql", true);
        if (sql.trimmed().isEmpty())
            throw TRefusal{QStringLiteral("member \"sql\" is empty")};
        return sql;
    }

    // The client sends who it is with every statement; the server acts for the session, so the
    // members are only checked for their kinds.
    static void ReadIdentity(const TMembers &members)
    {
        members.String(u"user", false);
        members.Integer(u"userId", false);
    }

    TDatabases &FDatabases;
    const TCredentials &FCredentials;
    TSessions &FSessions;
    TPresence &FPresence;
    TBatchReplies &FBatchReplies;
    int FBatchRepliesKeptPerUser;
    const THttpRequest &FRequest;
    bool FShuttingDown;
    TLoginAttempt *FAttempt;
    bool FMemoryOnly;
};

} // namespace

TApi::TApi(TDatabases &databases, const TCredentials &credentials, TSessions &sessions, TPresence &presence,
           TBatchReplies &batchReplies, int batchRepliesKeptPerUser)
    : FDatabases(databases), FCredentials(credentials), FSessions(sessions), FPresence(presence),
      FBatchReplies(batchReplies), FBatchRepliesKeptPerUser(batchRepliesKeptPerUser)
{
}

QString AddressText(const QHostAddress &address)
{
    bool isIpv4 = false;
    const quint32 ipv4 = address.toIPv4Address(&isIpv4);
    return isIpv4 ? QHostAddress(ipv4).toString() : address.toString();
}

bool TApi::IsEndpoint(const QByteArray &path)
{
    return FindRoute(path) != nullptr;
}

bool TApi::IsLogin(const THttpRequest &request)
{
    const TRoute *route = FindRoute(request.Path);
    return route && route->Method == request.Method && route->Endpoint == TEndpoint::Login;
}

TWorkKind TApi::WorkKindOf(const THttpRequest &request)
{
    const TRoute *route = FindRoute(request.Path);
    if (!route || route->Method != request.Method)
        return TWorkKind::Immediate;
    switch (route->Endpoint) {
    case TEndpoint::Query: return request.Path == "/api/poll" ? TWorkKind::Polls : TWorkKind::Statements;
    case TEndpoint::PagedQuery:
    case TEndpoint::Batch:
    case TEndpoint::OrderBundle:
    case TEndpoint::DocumentsBundle: return TWorkKind::Statements;
    // Health and the login ask the database engine, which may take as long as reaching a Firebird
    // server does.
    case TEndpoint::Heartbeat:
    case TEndpoint::Login:
    case TEndpoint::Health: return TWorkKind::Heartbeat;
    default: return TWorkKind::Immediate;
    }
}

std::optional<TLoginAttempt> TApi::LoginAttemptOf(const THttpRequest &request) const
{
    const TRoute *route = FindRoute(request.Path);
    if (!route || route->Method != request.Method)
        return std::nullopt;
    const QString address = AddressText(request.PeerAddress);
    try {
        if (route->Endpoint == TEndpoint::Login) {
            const Json::Value body = ParseBody(request.Body);
            const QString login = TMembers(body).String(u"login", true);
            // A login that names no database is one target, so a peer cannot fill the throttle with names.
            // The database login's password is derived from the credentials secret and cannot be
            // guessed, so its failures count per address: strangers elsewhere slow no workstation.
            const QString target = DbCodeOfLogin(login) ? login.toLower() : QStringLiteral("?");
            return TLoginAttempt{u"login:"_s + target + u'@' + address, address,
                                 u"login "_s + PeerText(login) + u" from "_s + address};
        }
        if (route->Endpoint != TEndpoint::Query || !MayNameThrottledProcedure(request.Body))
            return std::nullopt;
        const Json::Value body = ParseBody(request.Body);
        const TMembers members(body);
        const std::optional<TProcedureCall> call = RecognisedCall(members.String(u"sql", true));
        if (call && call->Procedure == kFirmLookup)
            return TLoginAttempt{QStringLiteral("code:") + address, address,
                                 QStringLiteral("authorization code lookup from %1").arg(address)};
        if (!call || call->Procedure != kPasswordCheck)
            return std::nullopt;
        const QString user = QString::number(PasswordCheckArguments(CallArguments(*call, members.Array(u"params", false), 2)).second);
        const QString db = members.String(u"db", true);
        return TLoginAttempt{QStringLiteral("user:%1:%2").arg(IsValidDbCode(db) ? db.toLower() : QStringLiteral("?"), user), address,
                             u"password check of user "_s + user + u" of database "_s + PeerText(db) + u" from "_s + address};
    } catch (const TRefusal &) {
        return std::nullopt;
    }
}

std::optional<THttpResponse> TApi::HandleFromMemory(const THttpRequest &request) const
{
    const TRoute *route = FindRoute(request.Path);
    if (!route || route->Method != request.Method)
        return std::nullopt;
    try {
        THandler handler(FDatabases, FCredentials, FSessions, FPresence, FBatchReplies, FBatchRepliesKeptPerUser, request,
                         false, nullptr, true);
        return handler.Handle(route->Endpoint);
    } catch (const TNeedsDatabase &) {
        return std::nullopt;
    } catch (const TRefusal &refusal) {
        return Failure(refusal.Message);
    } catch (const std::exception &) {
        // Answered as the database's road answers it.
        return std::nullopt;
    }
}

THttpResponse TApi::Handle(const THttpRequest &request, bool shuttingDown, TLoginAttempt *attempt) const
{
    const TRoute *route = FindRoute(request.Path);
    if (!route)
        return Failure(QStringLiteral("unknown endpoint %1").arg(QString::fromUtf8(request.Path)), 404);
    if (route->Method != request.Method)
        return Failure(QStringLiteral("%1 takes %2").arg(QString::fromUtf8(request.Path), QString::fromLatin1(route->Method.toByteArray())), 405);
    // Heartbeats go on while stopping, so the clients learn of it; health tells it by its status.
    const bool answeredWhileStopping = route->Endpoint == TEndpoint::Health || route->Endpoint == TEndpoint::Heartbeat
        || route->Endpoint == TEndpoint::Disconnect || route->Endpoint == TEndpoint::Online;
    if (shuttingDown && !answeredWhileStopping)
        return Failure(kShuttingDownText, 503);
    try {
        THandler handler(FDatabases, FCredentials, FSessions, FPresence, FBatchReplies, FBatchRepliesKeptPerUser, request,
                         shuttingDown, attempt);
        return handler.Handle(route->Endpoint);
    } catch (const TRefusal &refusal) {
        return Failure(refusal.Message);
    } catch (const EDatabaseUnreachable &e) {
        return StatementFailure(e);
    } catch (const EBatchStillRunning &e) {
        // Its outcome is not known yet: the client sends it again later under the same id.
        return Failure(QString::fromLatin1(e.what()), 503);
    } catch (const std::exception &e) {
        qCWarning(lcApi).noquote() << "internal error on" << PeerText(request.Path) << ":" << e.what();
        return Failure(QStringLiteral("internal server error"), 500);
    }
}

} // namespace DataServer
