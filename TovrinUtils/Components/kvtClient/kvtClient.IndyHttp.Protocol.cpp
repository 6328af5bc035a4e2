/*
 * Turns each client call into a JSON request body, passes it to ExecuteRequest and reads the reply
 * text into a result record. An SQL operation copies the session fields through Identity, builds
 * its body, sends it with PostOptions and TryExecuteRequest, and lets the matching reader fill the
 * result. Success starts out false and is set only after the reply says so; otherwise ErrorMessage
 * tells why. Login and RefreshToken write the session back through StoreAuthentication, and
 * ClearAuth ends it; these fields are shared and guarded by FLock. The bundle and AsJSON
 * operations return a JSON object with "success" and "error" instead of a record.
 */
#include "TovrinUtils/Components/kvtClient/kvtClient.IndyHttp.h"
#include "TovrinUtils/Components/kvtClient/kvtClient.IndyHttp_p.h"

#include "Platform/Json/Json.Parser.h"
#include "Platform/Json/Json.Writer.h"
#include "Platform/Rtl/Rtl.Strings.h"
#include "Platform/Threading/Threading.Clock.h"

#include <algorithm>
#include <cmath>
#include <limits>

// The protocol on top of the transport: request bodies, reply readers, the records they fill and
// the operations of TIndySQLClient that combine them.

namespace kvtClient::IndyHttp {

namespace {

// Escaping everything beyond ASCII is what lets PostOptions turn the bytes into a QString with
// fromLatin1 and lose nothing. Without AsciiOnly, a Cyrillic letter would be two UTF-8 bytes there
// and become two wrong characters.
QByteArray WriteBody(const Json::Value &AObject)
{
    return Json::Write(AObject, Json::WriteOption::AsciiOnly);
}

// Date-times travel in one fixed layout whatever the desktop's format: the server reads it, and a
// display format with a decimal comma would be ambiguous.
const Rtl::TFormatSettings &WireFormat()
{
    // Built once on first use and shared from then on. Code that needs another layout has to copy
    // it first, as TryReadDateTime does.
    static const Rtl::TFormatSettings settings = [] {
        Rtl::TFormatSettings s = Rtl::TFormatSettings::Invariant();
        s.DateSeparator = u'-';
        s.TimeSeparator = u':';
        s.ShortDateFormat = QStringLiteral("yyyy-mm-dd");
        s.LongTimeFormat = QStringLiteral("hh:nn:ss");
        return s;
    }();
    return settings;
}

} // namespace

// Maps one SQL parameter to the JSON kind that keeps its value: empty and null become JSON null,
// integers and floats become numbers, dates become text in the wire layout, and any other type
// goes as its string form. AIndex serves the error text only.
Json::Value ParamToJson(const Rtl::TVariant &AValue, int AIndex)
{
    using Rtl::TVarType;
    switch (AValue.VarType()) {
    case TVarType::varEmpty:
    case TVarType::varNull: return Json::Value();
    case TVarType::varBoolean: return Json::Value(AValue.ToBool());
    case TVarType::varSmallint:
    case TVarType::varInteger:
    case TVarType::varShortInt:
    case TVarType::varByte:
    case TVarType::varWord:
    case TVarType::varLongWord:
    case TVarType::varInt64: return Json::Value(AValue.ToInt64());
    // Written from its decimal text, because the upper half of the unsigned range does not fit
    // ToInt64: 18446744073709551615 is above the signed limit of 9223372036854775807.
    case TVarType::varUInt64: return Json::Value::Number(AValue.ToString().toLatin1());
    case TVarType::varSingle:
    case TVarType::varDouble:
    case TVarType::varCurrency: {
        const double value = AValue.ToDouble();
        // JSON has no notation for NaN or infinity. The exception leaves through QueryBody or
        // PagedQueryBody, and ExecuteSQL and ExecutePagedSQL turn it into ErrorMessage before
        // anything is sent.
        if (!std::isfinite(value))
            throw Rtl::EConvertError(QStringLiteral("Parameter %1 is not a finite number").arg(AIndex));
        return Json::Value(value);
    }
    case TVarType::varDate:
        // The layout has no fraction of a second, so a parameter with milliseconds reaches the
        // server without them.
        return Json::Value(Rtl::FormatDateTime(QStringLiteral("yyyy-mm-dd hh:nn:ss"), AValue.ToDateTime(), WireFormat()));
    default: return Json::Value(AValue.ToString());
    }
}

namespace {

void AddIdentityUserId(Json::Value &ABody, const TIdentity &AIdentity)
{
    if (AIdentity.UserID >= 0)
        ABody.Add("userId", AIdentity.UserID);
}

// Shared part of the plain and the paged query, so both describe the statement and its sender in
// the same way. The caller passes an object already created and may add members of its own
// afterwards.
void AddQueryMembers(Json::Value &ABody, const TIdentity &AIdentity, const QString &ASQL, const TSQLParams &AParams)
{
    ABody.Add("sql", ASQL);
    ABody.Add("user", AIdentity.UserName);
    ABody.Add("db", AIdentity.DBIndex);
    AddIdentityUserId(ABody, AIdentity);
    // A statement without parameters has no "params" member at all, rather than an empty array.
    if (AParams.empty())
        return;
    Json::Value params = Json::Value::Array();
    // Array order is parameter order. The index handed on counts from 1, so a bad first parameter
    // is reported as "Parameter 1".
    for (std::size_t i = 0; i < AParams.size(); ++i)
        params.Add(ParamToJson(AParams[i], static_cast<int>(i) + 1));
    ABody.Add("params", std::move(params));
}

} // namespace

QByteArray LoginBody(const QString &ALogin, const QString &APassword)
{
    Json::Value body = Json::Value::Object();
    body.Add("login", ALogin);
    body.Add("password", APassword);
    return WriteBody(body);
}

// Gives an object without members, for logout and refresh, which have nothing to say beyond the
// authentication PostJSON is asked to use.
QByteArray EmptyBody() { return WriteBody(Json::Value::Object()); }

QByteArray QueryBody(const TIdentity &AIdentity, const QString &ASQL, const TSQLParams &AParams)
{
    Json::Value body = Json::Value::Object();
    AddQueryMembers(body, AIdentity, ASQL, AParams);
    return WriteBody(body);
}

QByteArray PagedQueryBody(const TIdentity &AIdentity, const QString &ASQL, const TSQLParams &AParams,
                          int APage, int APageSize)
{
    Json::Value body = Json::Value::Object();
    AddQueryMembers(body, AIdentity, ASQL, AParams);
    body.Add("page", APage);
    body.Add("pageSize", APageSize);
    return WriteBody(body);
}

// Puts the statements into one array in the order given. Unlike the query bodies it has no place
// for parameters, so the values must already stand in the statement texts.
QByteArray BatchBody(const TIdentity &AIdentity, const QStringList &AStatements, const QString &ABatchId)
{
    Json::Value body = Json::Value::Object();
    body.Add("db", AIdentity.DBIndex);
    body.Add("user", AIdentity.UserName);
    AddIdentityUserId(body, AIdentity);
    Json::Value statements = Json::Value::Array();
    for (const QString &statement : AStatements)
        statements.Add(statement);
    body.Add("statements", std::move(statements));
    // The member is left out for an unnamed batch. ExecuteBatch tests the same emptiness to decide
    // whether the request is idempotent, so the two conditions must stay in step.
    if (!ABatchId.isEmpty())
        body.Add("batchId", ABatchId);
    return WriteBody(body);
}

QByteArray OrderBundleBody(const TIdentity &AIdentity, const QString &AOrderIDs, const QString &ASortDir)
{
    Json::Value body = Json::Value::Object();
    body.Add("db", AIdentity.DBIndex);
    body.Add("user", AIdentity.UserName);
    AddIdentityUserId(body, AIdentity);
    body.Add("orderIds", AOrderIDs);
    body.Add("sortDir", ASortDir);
    return WriteBody(body);
}

// The period goes as two dates without a time of day: a TDateTime of 5 March 2024 14:30 is sent as
// "2024-03-05". The ids and the search text are passed on unchanged, zero and empty values
// included.
QByteArray BkDocsBundleBody(const TIdentity &AIdentity, Rtl::TDateTime AStDate, Rtl::TDateTime AEndDate,
                            int AStatusID, int AManagerID, int AOurCompID, const QString &ASearch)
{
    const QString dateFormat = QStringLiteral("yyyy-mm-dd");
    Json::Value body = Json::Value::Object();
    body.Add("db", AIdentity.DBIndex);
    body.Add("user", AIdentity.UserName);
    AddIdentityUserId(body, AIdentity);
    body.Add("stDate", Rtl::FormatDateTime(dateFormat, AStDate, WireFormat()));
    body.Add("endDate", Rtl::FormatDateTime(dateFormat, AEndDate, WireFormat()));
    body.Add("statusId", AStatusID);
    body.Add("managerId", AManagerID);
    body.Add("ourCompId", AOurCompID);
    body.Add("search", ASearch);
    return WriteBody(body);
}

QByteArray HeartbeatBody(const TIdentity &AIdentity, const QString &ACustomData)
{
    Json::Value body = Json::Value::Object();
    body.Add("user", AIdentity.UserName);
    body.Add("db", AIdentity.DBIndex);
    body.Add("workstation", AIdentity.Workstation);
    // Optional members are omitted when empty, whereas user, db and workstation are sent in every
    // heartbeat.
    if (!AIdentity.AppVersion.isEmpty())
        body.Add("appVersion", AIdentity.AppVersion);
    if (!ACustomData.isEmpty())
        body.Add("customData", ACustomData);
    return WriteBody(body);
}

// Names the client by the same three members that HeartbeatBody sends: user, db and workstation. A
// change to one of the two bodies should be weighed against the other.
QByteArray DisconnectBody(const TIdentity &AIdentity)
{
    Json::Value body = Json::Value::Object();
    body.Add("user", AIdentity.UserName);
    body.Add("db", AIdentity.DBIndex);
    body.Add("workstation", AIdentity.Workstation);
    return WriteBody(body);
}

namespace {

// Texts the readers put into ErrorMessage themselves. The last one stands in when a refusal has no
// "error" member or a null one; an empty string sent by the server is kept as it is.
const QString kEmptyResponse = QStringLiteral("Empty response");
const QString kInvalidJsonResponse = QStringLiteral("Invalid JSON response");
const QString kUnknownError = QStringLiteral("Unknown error");

// The reply as an object, or the failure text when there is none to read.
std::optional<Json::Value> ParseReply(const TReplyText &AText, QString &AError)
{
    const QByteArray &utf8 = AText.Utf8();
    // An empty body gets its own message, so that a reply without content can be told from one
    // that is not readable.
    if (utf8.isEmpty()) {
        AError = kEmptyResponse;
        return std::nullopt;
    }
    Json::Value reply;
    // The bytes are parsed as they came; bytes that are no UTF-8 are read as U+FFFD, as before.
    const bool failed = Json::TryParse(utf8, reply) && Json::TryParse(QStringView(QString::fromUtf8(utf8)), reply);
    if (failed || !reply.IsObject()) {
        AError = kInvalidJsonResponse;
        return std::nullopt;
    }
    return reply;
}

// Only a JSON boolean true counts. A missing member, the string "true" or the number 1 is taken as
// a refusal.
bool IsSuccess(const Json::Value &AReply)
{
    const Json::Value *success = AReply.Find("success");
    return success && success->IsBool() && success->AsBool();
}

// Text of a member: strings as they are, other scalars as written, containers as JSON; null and
// absent members have no text.
std::optional<QString> MemberText(const Json::Value &AObject, QLatin1StringView AName)
{
    const Json::Value *value = AObject.Find(AName);
    if (!value || value->IsNull())
        return std::nullopt;
    switch (value->Kind()) {
    case Json::ValueKind::String: return value->AsString();
    // The digits are taken as the server wrote them, with no detour through double, so long
    // identifiers keep every digit.
    case Json::ValueKind::Number: return QString::fromLatin1(value->NumberText());
    case Json::ValueKind::Bool: return QString::fromLatin1(value->AsBool() ? "true" : "false");
    default: return QString::fromUtf8(Json::Write(*value));
    }
}

// For callers that need not tell an absent or null member from an empty string. Where that
// difference matters, as with the "error" fallback, MemberText is used directly.
QString TextMember(const Json::Value &AObject, QLatin1StringView AName)
{
    return MemberText(AObject, AName).value_or(QString());
}

// Reads an integer leniently: a number, or a string holding one such as "42". Absent members,
// other kinds and unreadable text give ADefault, so a reply with an odd member is still accepted.
qint64 Int64Member(const Json::Value &AObject, QLatin1StringView AName, qint64 ADefault)
{
    const Json::Value *value = AObject.Find(AName);
    if (!value)
        return ADefault;
    if (value->IsNumber()) {
        std::int64_t i = 0;
        if (value->TryGetInt64(i))
            return i;
        double d = 0;
        // Numbers that TryGetInt64 does not take are cut toward zero, so 12.7 gives 12. The bounds
        // lie just inside the 64-bit range of about 9.223e18, since converting a double outside
        // that range is undefined in C++.
        if (value->TryGetDouble(d) && d > -9.2e18 && d < 9.2e18)
            return static_cast<qint64>(d);
        return ADefault;
    }
    if (value->IsString()) {
        qint64 i = 0;
        return Rtl::TryStrToInt64(value->AsString(), i) ? i : ADefault;
    }
    return ADefault;
}

int IntMember(const Json::Value &AObject, QLatin1StringView AName, int ADefault)
{
    // Values beyond int are pinned to its limits instead of wrapping: 3000000000 becomes
    // 2147483647, where a bare cast would give a negative count.
    return static_cast<int>(std::clamp<qint64>(Int64Member(AObject, AName, ADefault),
                                               std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// Strings and numbers are not converted here; anything but a real JSON boolean gives the default.
bool BoolMember(const Json::Value &AObject, QLatin1StringView AName, bool ADefault)
{
    const Json::Value *value = AObject.Find(AName);
    return value && value->IsBool() ? value->AsBool() : ADefault;
}

// Moves the first member of that name out of the reply, which is ours to take apart.
std::optional<Json::Value> TakeArrayMember(Json::Value &AObject, QLatin1StringView AName)
{
    for (qsizetype i = 0; i < AObject.Count(); ++i) {
        if (AObject.NameAt(i) != AName)
            continue;
        // The search ends at the first member of that name even if it is no array, so a null
        // "data" yields no value. Taking the array out spares a copy of what may be a large row
        // set, but the member is gone from the reply afterwards.
        if (!AObject.At(i).IsArray())
            return std::nullopt;
        return AObject.Take(i);
    }
    return std::nullopt;
}

bool TryReadDateTime(const QString &AText, const QString &ADateFormat, QChar ADateSeparator, Rtl::TDateTime &AValue)
{
    // Works on a copy, because WireFormat returns the shared settings. The time layout stays
    // hh:nn:ss for every date layout tried.
    Rtl::TFormatSettings settings = WireFormat();
    settings.ShortDateFormat = ADateFormat;
    settings.DateSeparator = ADateSeparator;
    return Rtl::TryStrToDateTime(AText, AValue, settings);
}

// Reads the date-times of the online list and the expiry of a refreshed token. The ISO separator T
// is swapped for a space to match the wire layout, so "2024-03-05T14:30:00" is read as "2024-03-05
// 14:30:00". Text that does not fit gives a default TDateTime, not an error.
Rtl::TDateTime ReadServerDateTime(const QString &AText)
{
    QString text = AText;
    const qsizetype t = text.indexOf(u'T');
    if (t >= 0)
        text[t] = u' ';
    Rtl::TDateTime value;
    return TryReadDateTime(text, QStringLiteral("yyyy-mm-dd"), u'-', value) ? value : Rtl::TDateTime();
}

void ReadAffectedAndTime(const Json::Value &AReply, QLatin1StringView ARowsName, QLatin1StringView ATimeName,
                         TSQLClientResult &AResult)
{
    // The present values serve as defaults, so a member missing from the reply leaves its field
    // unchanged. The names are parameters because a batch reports the number of statements where a
    // query reports rows.
    AResult.RowsAffected = IntMember(AReply, ARowsName, AResult.RowsAffected);
    AResult.ExecutionTimeMs = Int64Member(AReply, ATimeName, AResult.ExecutionTimeMs);
}

// Reads the members common to a query and a paged query; returns the reply for further reading.
std::optional<Json::Value> ReadQueryCommon(const TReplyText &AText, TSQLClientResult &AResult)
{
    // ParseReply writes straight into ErrorMessage, so the early return already leaves a complete
    // failure behind.
    std::optional<Json::Value> reply = ParseReply(AText, AResult.ErrorMessage);
    if (!reply)
        return std::nullopt;
    // A refusal tells the epoch too when the server serves another copy than the caller was told.
    AResult.Epoch = Int64Member(*reply, QLatin1StringView("epoch"), 0);
    if (!IsSuccess(*reply)) {
        AResult.ErrorMessage = MemberText(*reply, QLatin1StringView("error")).value_or(kUnknownError);
        return std::nullopt;
    }
    AResult.Success = true;
    ReadAffectedAndTime(*reply, QLatin1StringView("rowsAffected"), QLatin1StringView("executionTimeMs"), AResult);
    AResult.Mark = TextMember(*reply, QLatin1StringView("mark"));
    // Rows are moved into the result, after which the returned reply no longer has its "data"
    // member. Later readers, such as the one for "pagination", must not look for it there.
    AResult.Data = TakeArrayMember(*reply, QLatin1StringView("data"));
    return reply;
}

// Fills the record from a reply already known to be successful. Without AWithTotals the totals and
// the server messages keep the values they had, as the online list request does not read them.
void ReadPresenceReply(const Json::Value &AReply, bool AWithTotals, THeartbeatResult &AResult)
{
    AResult.OnlineCount = IntMember(AReply, QLatin1StringView("onlineCount"), 0);
    if (AWithTotals) {
        AResult.TotalOnline = IntMember(AReply, QLatin1StringView("totalOnline"), 0);
        AResult.ServerShuttingDown = BoolMember(AReply, QLatin1StringView("serverShuttingDown"), false);
        AResult.ServerMessage = TextMember(AReply, QLatin1StringView("serverMessage"));
        AResult.BroadcastMessage = TextMember(AReply, QLatin1StringView("broadcastMessage"));
        AResult.PersonalMessage = TextMember(AReply, QLatin1StringView("personalMessage"));
    }
    const Json::Value *users = AReply.Find("onlineUsers");
    // An empty array is a valid answer, but a missing one is not. The exception is not turned into
    // ErrorMessage here; it passes through SendHeartbeat and GetOnlineUsers to their caller.
    if (!users || !users->IsArray())
        throw EProtocolError(QStringLiteral("Invalid server reply: \"onlineUsers\" is missing"));
    AResult.OnlineUsers = ReadOnlineUsers(*users);
}

void ReadPresence(const TReplyText &AText, bool AWithTotals, THeartbeatResult &AResult)
{
    std::optional<Json::Value> reply = ParseReply(AText, AResult.ErrorMessage);
    if (!reply)
        return;
    if (!IsSuccess(*reply)) {
        AResult.ErrorMessage = MemberText(*reply, QLatin1StringView("error")).value_or(kUnknownError);
        return;
    }
    // Success is set only after the users have been read, so the record is not marked successful
    // when the list is missing.
    ReadPresenceReply(*reply, AWithTotals, AResult);
    AResult.Success = true;
}

} // namespace

void ReadQueryReply(const TReplyText &AText, TSQLClientResult &AResult)
{
    ReadQueryCommon(AText, AResult);
}

// Reads the common members first and then the paging block. When the request failed or
// "pagination" is absent, Page and PageSize keep what ExecutePagedSQL put there, which is the page
// asked for.
void ReadPagedQueryReply(const TReplyText &AText, TPagedQueryResult &AResult)
{
    const std::optional<Json::Value> reply = ReadQueryCommon(AText, AResult);
    if (!reply)
        return;
    const Json::Value *pagination = reply->Find("pagination");
    if (!pagination || !pagination->IsObject())
        return;
    // These defaults apply only when the block exists but lacks the member; they then replace the
    // requested page and size.
    AResult.Page = IntMember(*pagination, QLatin1StringView("page"), 1);
    AResult.PageSize = IntMember(*pagination, QLatin1StringView("pageSize"), 50);
    AResult.TotalRows = IntMember(*pagination, QLatin1StringView("totalRows"), 0);
    AResult.TotalPages = IntMember(*pagination, QLatin1StringView("totalPages"), 0);
    AResult.HasNext = BoolMember(*pagination, QLatin1StringView("hasNext"), false);
    AResult.HasPrev = BoolMember(*pagination, QLatin1StringView("hasPrev"), false);
}

// Handles three outcomes: success, a refusal before the batch ran, and a batch that ran and was
// rolled back. The last is recognised by "totalStatements" in a failed reply, and only then does a
// failed result carry Data.
void ReadBatchReply(const TReplyText &AText, TSQLClientResult &AResult)
{
    std::optional<Json::Value> reply = ParseReply(AText, AResult.ErrorMessage);
    if (!reply)
        return;
    // The limits are read before the outcome is known, so they are available on a refusal too,
    // where the caller may need them to split the batch.
    AResult.MaxStatements = IntMember(*reply, QLatin1StringView("maxStatements"), 0);
    AResult.MaxBodyBytes = Int64Member(*reply, QLatin1StringView("maxBodyBytes"), 0);
    if (IsSuccess(*reply)) {
        AResult.Success = true;
        ReadAffectedAndTime(*reply, QLatin1StringView("totalStatements"), QLatin1StringView("totalTimeMs"), AResult);
        AResult.Data = TakeArrayMember(*reply, QLatin1StringView("results"));
        return;
    }
    // A refusal tells the epoch when the server serves another copy than the caller was told.
    AResult.Epoch = Int64Member(*reply, QLatin1StringView("epoch"), 0);
    AResult.ErrorMessage = TextMember(*reply, QLatin1StringView("error"));
    const Json::Value *results = reply->Find("results");
    if (!results || !results->IsArray())
        return;
    // Without an overall error the message is put together from the failed items, for example "[2]
    // Duplicate key; [5] Table unknown". An item without an "index" is given its position in the
    // array, counted from 0.
    if (AResult.ErrorMessage.isEmpty()) {
        QStringList failures;
        for (qsizetype i = 0; i < results->Count(); ++i) {
            const Json::Value &item = results->At(i);
            if (!item.IsObject())
                continue;
            // Only items that plainly say false and bring an "error" member are listed; successful
            // and incomplete ones are passed over.
            const Json::Value *success = item.Find("success");
            if (!success || !success->IsBool() || success->AsBool() || !item.Contains("error"))
                continue;
            failures << QStringLiteral("[%1] %2").arg(Int64Member(item, QLatin1StringView("index"), i))
                                                .arg(TextMember(item, QLatin1StringView("error")));
        }
        AResult.ErrorMessage = failures.join(QStringLiteral("; "));
    }
    // The server ran the batch and rolled it back: which statement failed goes along.
    if (reply->Contains("totalStatements")) {
        ReadAffectedAndTime(*reply, QLatin1StringView("totalStatements"), QLatin1StringView("totalTimeMs"), AResult);
        // This must come after the loop above, because it moves the array out of the reply and
        // "results" points into it.
        AResult.Data = TakeArrayMember(*reply, QLatin1StringView("results"));
    }
}

// The return value is not success: true means the server answered and refused. RefreshToken ends
// the session on that alone, while an empty or unreadable reply returns false and leaves the
// session as it is.
bool ReadAuthReply(const TReplyText &AText, bool ARefresh, TAuthResult &AResult)
{
    std::optional<Json::Value> reply = ParseReply(AText, AResult.ErrorMessage);
    if (!reply)
        return false;
    if (!IsSuccess(*reply)) {
        AResult.ErrorMessage = MemberText(*reply, QLatin1StringView("error"))
                                   .value_or(ARefresh ? QStringLiteral("Refresh failed") : QStringLiteral("Login failed"));
        return true;
    }
    AResult.Success = true;
    AResult.Token = TextMember(*reply, QLatin1StringView("token"));
    const QString expiresAt = TextMember(*reply, QLatin1StringView("expiresAt"));
    // A login expiry may come in several date layouts, a refresh expiry in one, hence the two
    // readers.
    AResult.ExpiresAt = ARefresh ? ReadRefreshExpiry(expiresAt) : ReadLoginExpiry(expiresAt);
    const Json::Value *user = reply->Find("user");
    if (user && user->IsObject())
        AResult.User.LoadFromJSON(user);
    return false;
}

void ReadHeartbeatReply(const TReplyText &AText, THeartbeatResult &AResult) { ReadPresence(AText, true, AResult); }

void ReadOnlineUsersReply(const TReplyText &AText, THeartbeatResult &AResult) { ReadPresence(AText, false, AResult); }

bool ReadDisconnectReply(const TReplyText &AText)
{
    QString ignored;
    const std::optional<Json::Value> reply = ParseReply(AText, ignored);
    return reply && IsSuccess(*reply);
}

// The failure form shared by the bundle and AsJSON operations, so their callers can test "success"
// in the same way whether the server or this client reports the error.
Json::Value FailureObject(const QString &AError)
{
    Json::Value object = Json::Value::Object();
    object.Add("success", false);
    object.Add("error", AError);
    return object;
}

void AddBatchLimits(const TSQLClientResult &AResult, Json::Value &AObject)
{
    // Zero stands for a limit the server did not give, so the member is omitted rather than shown
    // as a limit of 0.
    if (AResult.MaxStatements > 0)
        AObject.Add("maxStatements", AResult.MaxStatements);
    if (AResult.MaxBodyBytes > 0)
        AObject.Add("maxBodyBytes", AResult.MaxBodyBytes);
}

// Consumes the result: the rows are moved into the object, not copied, and Data is reset on both
// paths. A failure carries only the error and, if known, the epoch; ExecuteSQLBatchAsJSON
// therefore builds its own failure object to keep the limits and the statement results.
Json::Value ResultToJSON(TSQLClientResult &&AResult)
{
    if (!AResult.Success) {
        AResult.Data.reset();
        Json::Value failure = FailureObject(AResult.ErrorMessage);
        if (AResult.Epoch > 0)
            failure.Add("epoch", AResult.Epoch);
        return failure;
    }
    Json::Value object = Json::Value::Object();
    object.Add("success", true);
    if (!AResult.Mark.isEmpty())
        object.Add("mark", AResult.Mark);
    object.Add("rowsAffected", AResult.RowsAffected);
    object.Add("executionTimeMs", AResult.ExecutionTimeMs);
    if (AResult.Epoch > 0)
        object.Add("epoch", AResult.Epoch);
    AddBatchLimits(AResult, object);
    // "data" is present in every successful object, as null when the reply had no array.
    object.Add("data", AResult.Data ? std::move(*AResult.Data) : Json::Value());
    AResult.Data.reset();
    return object;
}

// Passes the server's object through whole, including one that reports a refusal. Only an empty or
// unreadable reply is replaced by a failure object.
Json::Value ReadBundleReply(const TReplyText &AText)
{
    QString error;
    std::optional<Json::Value> reply = ParseReply(AText, error);
    return reply ? std::move(*reply) : FailureObject(error);
}

TOnlineUserList ReadOnlineUsers(const Json::Value &AArray)
{
    TOnlineUserList users;
    for (qsizetype i = 0; i < AArray.Count(); ++i) {
        const Json::Value &item = AArray.At(i);
        // Entries that are no objects are skipped, so the list can be shorter than the array.
        // Within an entry, missing members become empty text or 0 and do not drop the user.
        if (!item.IsObject())
            continue;
        TOnlineUserInfo user;
        user.UserID = TextMember(item, QLatin1StringView("userId"));
        user.UserName = TextMember(item, QLatin1StringView("userName"));
        user.DbCode = TextMember(item, QLatin1StringView("dbCode"));
        user.Workstation = TextMember(item, QLatin1StringView("workstation"));
        user.IPAddress = TextMember(item, QLatin1StringView("ipAddress"));
        user.OnlineSeconds = IntMember(item, QLatin1StringView("onlineSeconds"), 0);
        user.AppVersion = TextMember(item, QLatin1StringView("appVersion"));
        user.LastSeen = ReadServerDateTime(TextMember(item, QLatin1StringView("lastSeen")));
        user.ConnectedAt = ReadServerDateTime(TextMember(item, QLatin1StringView("connectedAt")));
        users.push_back(std::move(user));
    }
    return users;
}

// Tries three layouts in turn, and the separator keeps them apart: "03.04.2025" is 3 April, while
// "03/04/2025" is 4 March. If none fits, a default TDateTime is returned and the login still
// succeeds.
Rtl::TDateTime ReadLoginExpiry(const QString &AText)
{
    const QString text = QString(AText).replace(u'T', u' ');
    Rtl::TDateTime value;
    if (TryReadDateTime(text, QStringLiteral("yyyy-mm-dd"), u'-', value)
        || TryReadDateTime(text, QStringLiteral("dd.mm.yyyy"), u'.', value)
        || TryReadDateTime(text, QStringLiteral("mm/dd/yyyy"), u'/', value))
        return value;
    return Rtl::TDateTime();
}

Rtl::TDateTime ReadRefreshExpiry(const QString &AText) { return ReadServerDateTime(AText); }

} // namespace kvtClient::IndyHttp

using namespace kvtClient::IndyHttp;

// Assigning a fresh object also resets the inherited result fields, and new fields are covered
// without a change here.
void TPagedQueryResult::Clear() { *this = TPagedQueryResult(); }

// Releases the rows but keeps the counts and page numbers, for a caller that is done with the data
// only.
void TPagedQueryResult::FreeData() { Data.reset(); }

void TAuthUserInfo::Clear() { *this = TAuthUserInfo(); }

void TAuthUserInfo::LoadFromJSON(const Json::Value *AJSON)
{
    // Clearing first means that a null pointer or a non-object leaves an empty user, never the
    // remains of the previous one.
    Clear();
    if (!AJSON || !AJSON->IsObject())
        return;
    UserID = IntMember(*AJSON, QLatin1StringView("userId"), 0);
    Login = TextMember(*AJSON, QLatin1StringView("login"));
    DisplayName = TextMember(*AJSON, QLatin1StringView("displayName"));
    Email = TextMember(*AJSON, QLatin1StringView("email"));
    Roles = TextMember(*AJSON, QLatin1StringView("roles"));
    IsActive = BoolMember(*AJSON, QLatin1StringView("isActive"), false);
}

// Ignores case and looks for the role anywhere in the text. This works for a plain string as well
// as for an array, because TextMember stores an array as its JSON text.
bool TAuthUserInfo::HasRole(const QString &ARole) const { return Roles.toLower().contains(ARole.toLower()); }

bool TAuthUserInfo::IsAdmin() const { return HasRole(QStringLiteral("admin")); }

bool TAuthUserInfo::IsReadOnly() const { return HasRole(QStringLiteral("readonly")); }

void TAuthResult::Clear() { *this = TAuthResult(); }

// Hours appear only when there are any: 125 seconds give "2:05" and 3725 seconds give "1:02:05".
// Minutes are padded only behind hours.
QString TOnlineUserInfo::OnlineTimeStr() const
{
    const int h = OnlineSeconds / 3600;
    const int m = (OnlineSeconds % 3600) / 60;
    const int s = OnlineSeconds % 60;
    if (h <= 0)
        return QString::asprintf("%d:%02d", m, s);
    return QString::asprintf("%d:%02d:%02d", h, m, s);
}

void THeartbeatResult::Clear() { *this = THeartbeatResult(); }

namespace {

// Retry counts and base delays for TRequestOptions, in milliseconds where the name ends in Ms. The
// two presence timeouts apply to the heartbeat and the online list; other requests here keep the
// defaults of TRequestOptions.
constexpr int kAuthRetries = 1;
constexpr int kAuthRetryBaseMs = 500;
constexpr int kQueryRetries = 2;
constexpr int kQueryRetryBaseMs = 500;
constexpr int kPresenceRetryBaseMs = 300;
constexpr int kHeartbeatRetries = 1;
constexpr int kOnlineUsersRetries = 2;
constexpr int kGetQueryRetries = 2;
constexpr int kPresenceConnectTimeoutMs = 5000;
constexpr int kPresenceReadTimeoutMs = 8000;

TRequestOptions PostOptions(const QString &AEndpoint, const QByteArray &ABody, int ARetries, int ABaseDelayMs,
                            bool AIdempotent)
{
    TRequestOptions options;
    options.Verb = THttpVerb::hvPost;
    options.Endpoint = AEndpoint;
    // Lossless because the bodies come from WriteBody and hold ASCII only. A body built another
    // way has to keep to that.
    options.Body = QString::fromLatin1(ABody);
    options.UseAuth = true;
    options.MaxRetries = ARetries;
    options.RetryBaseDelayMs = ABaseDelayMs;
    options.Idempotent = AIdempotent;
    return options;
}

// An Rtl::Exception holds its text as a QString, which is used directly; for other exceptions
// what() is decoded as UTF-8.
QString ExceptionText(const std::exception &E)
{
    const auto *rtl = dynamic_cast<const Rtl::Exception *>(&E);
    return rtl ? rtl->Message() : QString::fromUtf8(E.what());
}

QString HttpErrorText(const std::exception &E) { return QStringLiteral("HTTP Error: ") + ExceptionText(E); }

// A template, so that it serves the plain and the paged result alike. The sizes are taken before
// the reply is read and so are known even when the server refuses.
template <typename TResult>
void TakeSizes(const TRawResponse &AResponse, TResult &AResult)
{
    AResult.OriginalSize = AResponse.OriginalSize;
    AResult.CompressedSize = AResponse.CompressedSize;
    AResult.WasCompressed = AResponse.WasCompressed;
}

} // namespace

// Installs a token obtained elsewhere. An empty token marks the session as not authenticated, but
// the stored user and user id are not touched; ClearAuth resets those.
void TIndySQLClient::SetAuthToken(const QString &AToken, Rtl::TDateTime AExpiry)
{
    std::lock_guard guard(FLock);
    FAuthToken = AToken;
    FTokenExpiry = AExpiry;
    FIsAuthenticated = !AToken.isEmpty();
}

void TIndySQLClient::ClearAuth()
{
    std::lock_guard guard(FLock);
    FAuthToken.clear();
    FTokenExpiry = Rtl::TDateTime();
    FIsAuthenticated = false;
    FAuthUser.Clear();
    FUserID = 0;
}

bool TIndySQLClient::IsTokenValid() const
{
    const Rtl::TDateTime now = Rtl::TDateTime::FromQDateTime(Clock().Now());
    std::lock_guard guard(FLock);
    // An expiry of 0 stands for an unknown one, and such a token counts as valid until it is
    // replaced or cleared. EnsureTokenFresh follows the same rule and does not refresh it.
    return FIsAuthenticated && !FAuthToken.isEmpty() && (FTokenExpiry.Value() == 0 || FTokenExpiry > now);
}

TAuthUserInfo TIndySQLClient::GetCurrentUser() const { return AuthUser(); }

// Refreshes the token shortly before it runs out. The decision is made under FLock, but the lock
// is released before RefreshToken, which talks to the server and takes FLock again to store or
// clear the session.
void TIndySQLClient::EnsureTokenFresh()
{
    const Rtl::TDateTime now = Rtl::TDateTime::FromQDateTime(Clock().Now());
    bool due = false;
    {
        std::lock_guard guard(FLock);
        if (!FAutoRefreshToken || !FIsAuthenticated)
            return;
        // A TDateTime counts in days, so the seconds are divided by 86400. If the lead were 300
        // seconds, that would be about 0.0035 days, and a token expiring at 12:00 would be due
        // after 11:55.
        const double aheadDays = double(kTokenRefreshAheadSeconds) / (Rtl::kSecsPerMin * Rtl::kMinsPerHour * Rtl::kHoursPerDay);
        due = FTokenExpiry.Value() > 0 && now > FTokenExpiry - aheadDays;
    }
    if (due)
        RefreshToken();
}

// Replaces token, expiry and user under one lock, so that Identity and IsTokenValid cannot see a
// new token next to an old expiry or user.
void TIndySQLClient::StoreAuthentication(const TAuthResult &AResult)
{
    std::lock_guard guard(FLock);
    FAuthToken = AResult.Token;
    FTokenExpiry = AResult.ExpiresAt;
    FIsAuthenticated = !AResult.Token.isEmpty();
    FAuthUser = AResult.User;
    FUserID = AResult.User.UserID;
    // A user name already set takes precedence; the login only fills an empty one.
    if (FUserName.isEmpty())
        FUserName = AResult.User.Login;
}

// Copies the fields under one lock, so a request body is built from a consistent set even if
// another thread logs in meanwhile. The initialisers follow the member order of TIdentity and must
// change with it.
TIdentity TIndySQLClient::Identity() const
{
    std::lock_guard guard(FLock);
    return TIdentity{FUserName, FDBIndex, FWorkstation, FAppVersion, FUserID};
}

// Turns any standard exception of the request into an error text and no value. Callers pass the
// ErrorMessage of their result, so they can return it at once when there is no response.
std::optional<TRawResponse> TIndySQLClient::TryExecuteRequest(const TRequestOptions &AOptions, QString &AError)
{
    try {
        return ExecuteRequest(AOptions);
    } catch (const std::exception &e) {
        AError = HttpErrorText(e);
        return std::nullopt;
    }
}

QString TIndySQLClient::PostJSON(const QString &AEndpoint, const QByteArray &ABody, bool AUseAuth)
{
    // Sent as not idempotent, and exceptions are left to the caller. Login, Logout, RefreshToken
    // and SendDisconnect each catch them in their own way.
    TRequestOptions options = PostOptions(AEndpoint, ABody, kAuthRetries, kAuthRetryBaseMs, false);
    options.UseAuth = AUseAuth;
    options.CheckAvailable = true;
    return QString::fromUtf8(ExecuteRequest(options).Body);
}

QString TIndySQLClient::GetJSON(const QString &AEndpoint, const QString &AParams, bool AUseAuth)
{
    TRequestOptions options;
    options.Verb = THttpVerb::hvGet;
    options.Endpoint = AEndpoint;
    options.Params = AParams;
    options.UseAuth = AUseAuth;
    options.MaxRetries = kGetQueryRetries;
    options.RetryBaseDelayMs = kPresenceRetryBaseMs;
    options.Idempotent = true;
    return QString::fromUtf8(ExecuteRequest(options).Body);
}

// Sends the credentials without authentication and stores the session only on success. A failed
// login leaves an existing session alone, which is why the return value of ReadAuthReply is not
// used here.
TAuthResult TIndySQLClient::Login(const QString &ALogin, const QString &APassword)
{
    TAuthResult result;
    QString text;
    try {
        text = PostJSON(QString::fromLatin1(kLoginEndpoint), LoginBody(ALogin, APassword), false);
    } catch (const std::exception &e) {
        result.ErrorMessage = HttpErrorText(e);
        return result;
    }
    ReadAuthReply(text, false, result);
    if (result.Success)
        StoreAuthentication(result);
    return result;
}

void TIndySQLClient::Logout()
{
    if (!IsAuthenticated())
        return;
    try {
        PostJSON(QStringLiteral("api/auth/logout"), EmptyBody(), true);
    } catch (const std::exception &) {
        // The session ends on this side whatever the server made of the request.
    }
    // Comes after the request, which still needs the token that this call removes.
    ClearAuth();
}

TAuthResult TIndySQLClient::RefreshToken()
{
    TAuthResult result;
    if (!IsAuthenticated()) {
        result.ErrorMessage = QStringLiteral("Not authenticated");
        return result;
    }
    QString text;
    try {
        text = PostJSON(QString::fromLatin1(kRefreshEndpoint), EmptyBody(), true);
    } catch (const std::exception &e) {
        // A request that fails in transit says nothing about the token, so the session is kept and
        // a later attempt can still succeed.
        result.ErrorMessage = HttpErrorText(e);
        return result;
    }
    if (ReadAuthReply(text, true, result))
        ClearAuth();
    else if (result.Success)
        StoreAuthentication(result);
    return result;
}

TSQLClientResult TIndySQLClient::ExecuteSQL(const QString &ASQL, const TSQLParams &AParams, const QString &AEndpoint)
{
    TSQLClientResult result;
    QByteArray body;
    try {
        body = QueryBody(Identity(), ASQL, AParams);
    } catch (const Rtl::Exception &e) {
        // A parameter that cannot be sent is reported without the "HTTP Error: " prefix, since no
        // request was made.
        result.ErrorMessage = e.Message();
        return result;
    }
    const std::optional<TRawResponse> response =
        TryExecuteRequest(PostOptions(AEndpoint, body, kQueryRetries, kQueryRetryBaseMs, false), result.ErrorMessage);
    if (!response)
        return result;
    TakeSizes(*response, result);
    ReadQueryReply(response->Body, result);
    return result;
}

TPagedQueryResult TIndySQLClient::ExecutePagedSQL(const QString &ASQL, int APage, int APageSize,
                                                  const TSQLParams &AParams)
{
    TPagedQueryResult result;
    // Preset with the request, so that a failed result, or a reply without "pagination", still
    // tells which page was asked for.
    result.Page = APage;
    result.PageSize = APageSize;
    QByteArray body;
    try {
        body = PagedQueryBody(Identity(), ASQL, AParams, APage, APageSize);
    } catch (const Rtl::Exception &e) {
        result.ErrorMessage = e.Message();
        return result;
    }
    const std::optional<TRawResponse> response = TryExecuteRequest(
        PostOptions(QStringLiteral("api/query/paged"), body, kQueryRetries, kQueryRetryBaseMs, true), result.ErrorMessage);
    if (!response)
        return result;
    TakeSizes(*response, result);
    ReadPagedQueryReply(response->Body, result);
    return result;
}

TSQLClientResult TIndySQLClient::ExecuteBatch(const QStringList &AStatements, const QString &ABatchId)
{
    TSQLClientResult result;
    // An empty batch is answered here and never reaches the server.
    if (AStatements.isEmpty()) {
        result.ErrorMessage = QStringLiteral("No statements to execute");
        return result;
    }
    // A named batch runs once on the server however often it is sent, so it may be retried.
    const std::optional<TRawResponse> response =
        TryExecuteRequest(PostOptions(QStringLiteral("api/batch"), BatchBody(Identity(), AStatements, ABatchId),
                                      kQueryRetries, kQueryRetryBaseMs, !ABatchId.isEmpty()),
                          result.ErrorMessage);
    if (!response)
        return result;
    TakeSizes(*response, result);
    ReadBatchReply(response->Body, result);
    return result;
}

// Returns the server's object as it came. Building the body, sending and reading all sit in one
// try, so each standard exception ends up as a failure object rather than reaching the caller.
Json::Value TIndySQLClient::ExecuteOrderBundle(const QString &AOrderIDs, const QString &ASortDir)
{
    try {
        const QByteArray body = OrderBundleBody(Identity(), AOrderIDs, ASortDir);
        return ReadBundleReply(ExecuteRequest(PostOptions(QStringLiteral("api/order-bundle"), body, kQueryRetries,
                                                          kQueryRetryBaseMs, true)).Body);
    } catch (const std::exception &e) {
        return FailureObject(HttpErrorText(e));
    }
}

Json::Value TIndySQLClient::ExecuteBkDocsBundle(Rtl::TDateTime AStDate, Rtl::TDateTime AEndDate, int AStatusID,
                                                int AManagerID, int AOurCompID, const QString &ASearch)
{
    try {
        const QByteArray body = BkDocsBundleBody(Identity(), AStDate, AEndDate, AStatusID, AManagerID, AOurCompID, ASearch);
        return ReadBundleReply(ExecuteRequest(PostOptions(QStringLiteral("api/bkdocs-bundle"), body, kQueryRetries,
                                                          kQueryRetryBaseMs, true)).Body);
    } catch (const std::exception &e) {
        return FailureObject(HttpErrorText(e));
    }
}

// Uses its own timeouts, one retry and a shorter base delay, so a slow server holds up the
// periodic call less than a query would. A request that fails is reported in the result, not
// thrown.
THeartbeatResult TIndySQLClient::SendHeartbeat(const QString &ACustomData)
{
    THeartbeatResult result;
    TRequestOptions options = PostOptions(QStringLiteral("api/heartbeat"), HeartbeatBody(Identity(), ACustomData),
                                          kHeartbeatRetries, kPresenceRetryBaseMs, true);
    options.ConnectTimeout = kPresenceConnectTimeoutMs;
    options.ReadTimeout = kPresenceReadTimeoutMs;
    const std::optional<TRawResponse> response = TryExecuteRequest(options, result.ErrorMessage);
    if (response)
        ReadHeartbeatReply(response->Body, result);
    return result;
}

// True only if the server confirmed it. Transport errors, an unreadable reply and a refusal all
// give false without a reason, so a closing client has nothing to handle.
bool TIndySQLClient::SendDisconnect()
{
    try {
        return ReadDisconnectReply(PostJSON(QStringLiteral("api/disconnect"), DisconnectBody(Identity()), true));
    } catch (const std::exception &) {
        return false;
    }
}

// Fills the same record as the heartbeat, but only the count and the user list; the totals and
// messages stay at their initial values.
THeartbeatResult TIndySQLClient::GetOnlineUsers(const QString &ADbCode)
{
    THeartbeatResult result;
    TRequestOptions options;
    options.Verb = THttpVerb::hvGet;
    options.Endpoint = QStringLiteral("api/online");
    options.Params = QStringLiteral("db=") + ADbCode;
    options.UseAuth = true;
    options.MaxRetries = kOnlineUsersRetries;
    options.RetryBaseDelayMs = kPresenceRetryBaseMs;
    options.Idempotent = true;
    options.ConnectTimeout = kPresenceConnectTimeoutMs;
    options.ReadTimeout = kPresenceReadTimeoutMs;
    const std::optional<TRawResponse> response = TryExecuteRequest(options, result.ErrorMessage);
    if (response)
        ReadOnlineUsersReply(response->Body, result);
    return result;
}

QString TIndySQLClient::ExecuteGetQuery(const QString &AEndpoint, const QString &AParams)
{
    return GetJSON(AEndpoint, AParams, true);
}

Json::Value TIndySQLClient::ExecuteSQLAsJSON(const QString &ASQL, const TSQLParams &AParams, const QString &AEndpoint)
{
    return ResultToJSON(ExecuteSQL(ASQL, AParams, AEndpoint));
}

Json::Value TIndySQLClient::ExecuteSQLBatchAsJSON(const QStringList &AStatements, const QString &ABatchId)
{
    // Success can use the common conversion. A failure is assembled below because ResultToJSON
    // would discard the limits and the per-statement results.
    TSQLClientResult result = ExecuteBatch(AStatements, ABatchId);
    if (result.Success)
        return ResultToJSON(std::move(result));
    Json::Value object = FailureObject(result.ErrorMessage);
    AddBatchLimits(result, object);
    if (result.Epoch > 0)
        object.Add("epoch", result.Epoch);
    // A rolled-back batch keeps the server's account of it, so the caller knows it ran.
    if (result.Data) {
        // RowsAffected holds the statement count here, as ReadBatchReply filled it from
        // "totalStatements".
        object.Add("totalStatements", result.RowsAffected);
        object.Add("results", std::move(*result.Data));
    }
    return object;
}

// Checks the whole path of request, session and database with a statement that changes nothing.
// RDB$DATABASE is a system table with one row, so the query needs no table of the application. The
// reason for a failure is not passed on.
bool TIndySQLClient::ExecuteTestSQL()
{
    return ExecuteSQL(QStringLiteral("SELECT 1 FROM RDB$DATABASE")).Success;
}
