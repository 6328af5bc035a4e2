#pragma once

// The inner workings of the transport and of the protocol that tests drive one at a time: the HTTP exchange
// itself, the request bodies and the reply readers. Nothing here is for other units.

#include "TovrinUtils/Components/kvtClient/kvtClient.HttpExchange.h"
#include "TovrinUtils/Components/kvtClient/kvtClient.IndyHttp.h"
#include "TovrinUtils/Components/kvtDataList/kvtCore.Types.h"

#include <QByteArray>
#include <QList>
#include <QString>

class TkvtFieldDef;

namespace kvtClient::IndyHttp {

// Inflating reads the zlib stream in steps of this many bytes.
inline constexpr int kInflateChunkSize = 8192;
// The token is refreshed once fewer than this many seconds are left before its expiry.
inline constexpr int kTokenRefreshAheadSeconds = 300;
// The health probe follows at most this many redirects.
inline constexpr int kHealthProbeMaxRedirects = 15;

// The failure of an exchange ended by its thread's TTransferAbort.
inline constexpr char kTransferAbortedText[] = "Transfer aborted";
// How each failure below HTTP begins; IsTransportErrorText looks for them.
inline constexpr char kCouldNotConnectText[] = "Could not connect to the server";
inline constexpr char kConnectTimeoutText[] = "Connect timeout";
inline constexpr char kReadTimeoutText[] = "Read timeout";
inline constexpr char kClosedText[] = "Connection closed gracefully";
inline constexpr char kSocketErrorText[] = "Socket error";
inline constexpr char kTlsErrorText[] = "TLS error";
inline constexpr char kTransportErrorText[] = "HTTP transport error";
inline constexpr char kNotAvailableText[] = "Server is not available";
// The data server's words, in a reply's "error", for a database server it cannot reach.
inline constexpr char kDatabaseUnreachableText[] = "the database server cannot be reached";
// The data server's words for a request its memory budget has no room for.
inline constexpr char kShortOfMemoryText[] = "the server is short of memory";
// The health probe's 503 that carries the server's own reason.
inline constexpr char kCannotTakeRequestText[] = "Server cannot take the request now";

inline constexpr char kLoginEndpoint[] = "api/auth/login";
// The refresh request sends the token it has without checking its freshness first.
inline constexpr char kRefreshEndpoint[] = "api/auth/refresh";

// The zlib test of the reply's first two bytes, whatever the headers say.
bool IsZlibData(const QByteArray &ABytes);
// Inflates a whole zlib stream; a broken or oversized stream raises EHttpTransportError.
QByteArray InflateZlib(const QByteArray &ABytes, int AMaxSize);
// Inflates when the bytes are zlib data and decodes them as UTF-8.
TRawResponse DecodeReply(const QByteArray &ABytes, int AMaxSize);

// BaseUrl without its trailing "/", the endpoint, and for a GET the percent-encoded query.
QByteArray BuildUrl(const QString &ABaseUrl, const QString &AEndpoint, const QString &AParams);
// The constructor's checks; returns the address without one trailing "/".
QString CheckBaseUrl(const QString &ABaseUrl);
bool IsLoopbackHost(const QString &AHost);

// The back-off delay of one attempt for a given draw r from 0 to MaxJitter inclusive.
int BackoffDelay(int AAttempt, int ABaseDelayMs, int ARandom);
int BackoffMaxJitter(int AAttempt, int ABaseDelayMs);

// What every body carries about the sender, taken from the transport once per request.
struct TIdentity {
    QString UserName;
    QString DBIndex;
    QString Workstation;
    QString AppVersion;
    int UserID = -1;
};

// One statement parameter as JSON; AIndex (from 1) names it in the EConvertError of a value that
// JSON cannot carry.
Json::Value ParamToJson(const Rtl::TVariant &AValue, int AIndex);

// Request bodies: ASCII JSON text, members in the protocol's order.
QByteArray LoginBody(const QString &ALogin, const QString &APassword);
QByteArray EmptyBody();
QByteArray QueryBody(const TIdentity &AIdentity, const QString &ASQL, const TSQLParams &AParams);
QByteArray PagedQueryBody(const TIdentity &AIdentity, const QString &ASQL, const TSQLParams &AParams,
                          int APage, int APageSize);
// ABatchId, when not empty, is sent as "batchId".
QByteArray BatchBody(const TIdentity &AIdentity, const QStringList &AStatements, const QString &ABatchId = QString());
QByteArray OrderBundleBody(const TIdentity &AIdentity, const QString &AOrderIDs, const QString &ASortDir);
QByteArray BkDocsBundleBody(const TIdentity &AIdentity, Rtl::TDateTime AStDate, Rtl::TDateTime AEndDate,
                            int AStatusID, int AManagerID, int AOurCompID, const QString &ASearch);
QByteArray HeartbeatBody(const TIdentity &AIdentity, const QString &ACustomData);
QByteArray DisconnectBody(const TIdentity &AIdentity);

// A reply's text: its UTF-8 bytes as received, or a text made here (tests, the login steps).
class TReplyText {
public:
    TReplyText(const QByteArray &AUtf8) : FUtf8(AUtf8) {}
    TReplyText(const QString &AText) : FUtf8(AText.toUtf8()) {}
    const QByteArray &Utf8() const { return FUtf8; }

private:
    QByteArray FUtf8;
};

// Reply readers: the reply text after a successful exchange; they never raise, except the
// heartbeat and online-users readers for a successful reply without "onlineUsers".
void ReadQueryReply(const TReplyText &AText, TSQLClientResult &AResult);
void ReadPagedQueryReply(const TReplyText &AText, TPagedQueryResult &AResult);
void ReadBatchReply(const TReplyText &AText, TSQLClientResult &AResult);
// Returns true when the reply parsed to an object whose "success" is not true (a refusal).
bool ReadAuthReply(const TReplyText &AText, bool ARefresh, TAuthResult &AResult);
void ReadHeartbeatReply(const TReplyText &AText, THeartbeatResult &AResult);
void ReadOnlineUsersReply(const TReplyText &AText, THeartbeatResult &AResult);
bool ReadDisconnectReply(const TReplyText &AText);
Json::Value ReadBundleReply(const TReplyText &AText);

// {"success": false, "error": AError}, as the operations that return objects report failures.
Json::Value FailureObject(const QString &AError);
// The reply object of ExecuteSQLAsJSON and ExecuteSQLBatchAsJSON; the rows move, not copy.
Json::Value ResultToJSON(TSQLClientResult &&AResult);
// "maxStatements" and "maxBodyBytes" of a batch reply, into the object made of it, where it told them.
void AddBatchLimits(const TSQLClientResult &AResult, Json::Value &AObject);

TOnlineUserList ReadOnlineUsers(const Json::Value &AArray);
Rtl::TDateTime ReadLoginExpiry(const QString &AText);
Rtl::TDateTime ReadRefreshExpiry(const QString &AText);

// The loader's reading of the server's system tables. AFieldType is RDB$FIELD_TYPE, AFieldScale
// RDB$FIELD_SCALE; a negative scale makes a scaled numeric, a float.
TThSafeFieldType FieldTypeOfColumn(int AFieldType, int AFieldScale);
// Applies the text of RDB$DEFAULT_SOURCE to the definition by its type; a text that gives no
// default for that type leaves the definition as it was.
void ApplyDefaultSource(TkvtFieldDef &ADef, const QString &ASource);

} // namespace kvtClient::IndyHttp
