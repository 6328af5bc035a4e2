/*
 * Sends requests to the data server over libcurl and turns each reply into plain bytes or a typed
 * exception. ExecuteRequest is the way in: it may probe the server and refresh the token, then
 * calls DoRequest in a loop with back-off. DoRequest copies the settings under the client's lock,
 * has PerformExchange run the transfer without that lock, and passes the body to DecodeReply. The
 * libcurl callbacks report through one TTransferState per exchange, whose flags
 * RaiseTransportFailure turns into message texts. IsRetriableError later reads those texts, so
 * their wording is part of the control flow. A TTransferAbort reaches the exchanges and waits of a
 * thread through a thread-local pointer.
 */
#include "TovrinUtils/Components/kvtClient/kvtClient.IndyHttp.h"
#include "TovrinUtils/Components/kvtClient/kvtClient.IndyHttp_p.h"

#include "Platform/Json/Json.Parser.h"
#include "Platform/Rtl/Rtl.Inflate.h"
#include "Platform/Threading/Threading.Clock.h"

#include <QSysInfo>
#include <QUrl>

#include <curl/curl.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <thread>
#include <utility>

// The transport: one libcurl exchange per request with its own handle, the reply's inflating,
// the address checks, the retries with back-off and the health probe.

namespace kvtClient::IndyHttp {

namespace {

void GlobalCurlInit()
{
    // Exchanges start on several threads, and the global set-up must be finished before a handle
    // is made; call_once holds back the threads that come second until the first one is through.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Owns what one exchange allocates in libcurl, so a throw at any point after its creation still
// frees it. The header list has to live as long as the transfer, because CURLOPT_HTTPHEADER stores
// the pointer and does not copy the list.
struct TCurlHandle {
    CURL *Handle = curl_easy_init();
    curl_slist *Headers = nullptr;
    ~TCurlHandle()
    {
        curl_slist_free_all(Headers);
        curl_easy_cleanup(Handle);
    }
};

// What the callbacks of one exchange share.
struct TTransferState {
    THttpReply Reply;
    // Null when the thread has no TTransferAbortScope; the exchange then cannot be cut short from
    // outside.
    TTransferAbort *Abort = nullptr;
    bool Aborted = false;
    int MaxReplySize = 0;
    bool TooLarge = false;
    qint64 ReadTimeoutMs = 0;
    bool Connected = false;
    bool ReadTimedOut = false;
    // The byte counters seen at the last progress call; a difference from them is what counts as
    // activity.
    curl_off_t LastDown = 0;
    curl_off_t LastUp = 0;
    std::chrono::steady_clock::time_point LastActivity;
};

// Returning less than was offered makes libcurl stop the transfer with a general write error, so
// TooLarge records the real cause. The test comes before the append, so the body never grows past
// the limit: with a limit of 100 and 90 bytes held, a block of 10 is taken and one of 11 ends the
// exchange.
size_t WriteBody(char *AData, size_t ASize, size_t ACount, void *AState)
{
    auto *state = static_cast<TTransferState *>(AState);
    const size_t n = ASize * ACount;
    if (static_cast<qint64>(state->Reply.Body.size()) + static_cast<qint64>(n) > state->MaxReplySize) {
        state->TooLarge = true;
        return 0;
    }
    state->Reply.Body.append(AData, static_cast<qsizetype>(n));
    return n;
}

// Keeps the last status line: after a followed redirect the final reply's.
size_t ReadHeader(char *AData, size_t ASize, size_t ACount, void *AState)
{
    auto *state = static_cast<TTransferState *>(AState);
    const size_t n = ASize * ACount;
    // libcurl hands over one header line at a time, not zero-terminated and with its line end
    // still on it; hence the explicit length and the trimming.
    const QByteArray line = QByteArray(AData, static_cast<qsizetype>(n)).trimmed();
    if (line.startsWith("HTTP/"))
        state->Reply.StatusLine = QString::fromLatin1(line);
    return n;
}

// The connection stands (TCP and TLS): from here on silence counts against the read time-out.
int OnConnected(void *AState, char *, char *, int, int)
{
    auto *state = static_cast<TTransferState *>(AState);
    state->Connected = true;
    // Starting the idle clock here keeps the time spent on connecting out of the read time-out.
    state->LastActivity = std::chrono::steady_clock::now();
    return CURL_PREREQFUNC_OK;
}

// The read time-out is idle time, as a socket read would see it: any byte moved restarts it.
int OnProgress(void *AState, curl_off_t, curl_off_t ADownNow, curl_off_t, curl_off_t AUpNow)
{
    auto *state = static_cast<TTransferState *>(AState);
    // Tested before the connection check, so an abort also works while the connection is still
    // being made. A non-zero result makes libcurl end the transfer, and the flag set beside it
    // tells RaiseTransportFailure why.
    if (state->Abort && state->Abort->IsAborted()) {
        state->Aborted = true;
        return 1;
    }
    // Until then CURLOPT_CONNECTTIMEOUT_MS is the limit in force, and LastActivity holds no usable
    // time yet.
    if (!state->Connected)
        return 0;
    const auto now = std::chrono::steady_clock::now();
    // Compared for inequality, not growth, so a counter that starts again from a lower value
    // counts as activity too.
    if (ADownNow != state->LastDown || AUpNow != state->LastUp) {
        state->LastDown = ADownNow;
        state->LastUp = AUpNow;
        state->LastActivity = now;
        return 0;
    }
    const auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(now - state->LastActivity);
    // With a limit of 20000 ms, exactly 20000 ms of silence passes and 20001 ends the exchange.
    // The test runs only when libcurl calls back, so the end may come up to about a second late.
    if (idle.count() > state->ReadTimeoutMs) {
        state->ReadTimedOut = true;
        return 1;
    }
    return 0;
}

// Messages carry the phrases IsRetriableError looks for, one class of condition each.
[[noreturn]] void RaiseTransportFailure(CURLcode ACode, const char *AErrorBuffer, const TTransferState &AState)
{
    // The buffer was zeroed before the transfer, so an empty first character means libcurl left no
    // detail of its own.
    const QString detail = AErrorBuffer[0] ? QString::fromUtf8(AErrorBuffer)
                                           : QString::fromUtf8(curl_easy_strerror(ACode));
    // The flags go before the code: a transfer stopped by a callback returns a general code that
    // would otherwise fall into the default branch and lose its cause.
    if (AState.Aborted)
        throw EHttpTransportError(QString::fromLatin1(kTransferAbortedText));
    if (AState.ReadTimedOut)
        throw EHttpTransportError(QString::fromLatin1(kReadTimeoutText));
    // Two ways lead here: WriteBody refused a block, or libcurl saw from the announced length that
    // the reply exceeds the limit.
    if (AState.TooLarge || ACode == CURLE_FILESIZE_EXCEEDED)
        throw EHttpTransportError(QStringLiteral("Response too large: more than %1 bytes").arg(AState.MaxReplySize));
    switch (ACode) {
    case CURLE_COULDNT_CONNECT:
        throw EHttpTransportError(QString::fromLatin1(kCouldNotConnectText) + QStringLiteral(": ") + detail);
    // The connect limit is the only time-out handed to libcurl, so this code belongs to the
    // connecting phase; silence afterwards is reported through ReadTimedOut.
    case CURLE_OPERATION_TIMEDOUT:
        throw EHttpTransportError(QString::fromLatin1(kConnectTimeoutText) + QStringLiteral(": ") + detail);
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
        throw EHttpTransportError(QString::fromLatin1(kClosedText) + QStringLiteral(": ") + detail);
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
        throw EHttpTransportError(QString::fromLatin1(kSocketErrorText) + QStringLiteral(": ") + detail);
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_ENGINE_INITFAILED:
        throw EHttpTransportError(QString::fromLatin1(kTlsErrorText) + QStringLiteral(": ") + detail);
    default:
        throw EHttpTransportError(QString::fromLatin1(kTransportErrorText) + QStringLiteral(": ") + detail);
    }
}

} // namespace

// Runs one request on a fresh handle and blocks until it ends. A reply with any HTTP status is
// returned as a normal result for the caller to judge; an exception means that no complete reply
// came.
THttpReply PerformExchange(const THttpExchange &AExchange)
{
    GlobalCurlInit();
    TCurlHandle curl;
    if (!curl.Handle)
        throw EHttpTransportError(QStringLiteral("HTTP transport error: cannot create a client"));
    CURL *h = curl.Handle;

    TTransferState state;
    state.Abort = TTransferAbortScope::Current();
    // An abort set earlier, for instance during a back-off wait, ends the request before it opens
    // a connection.
    if (state.Abort && state.Abort->IsAborted())
        throw EHttpTransportError(QString::fromLatin1(kTransferAbortedText));
    state.MaxReplySize = AExchange.MaxReplySize;
    state.ReadTimeoutMs = AExchange.ReadTimeoutMs;
    char errorBuffer[CURL_ERROR_SIZE] = {};

    curl_easy_setopt(h, CURLOPT_URL, AExchange.Url.constData());
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
    // Stops libcurl from using signals for its time-outs, which would not work in a process with
    // several threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    // The data server is reached directly; a proxy from the environment would see the token.
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(AExchange.ConnectTimeoutMs));
    // Turns down a reply by its announced length before the body arrives; WriteBody covers replies
    // that announce none. Zero means no limit to libcurl, but WriteBody then still refuses a body
    // that is not empty.
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(AExchange.MaxReplySize));

    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, WriteBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &state);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, ReadHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &state);
    curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, OnConnected);
    curl_easy_setopt(h, CURLOPT_PREREQDATA, &state);
    // Progress calls are off by default; without this line neither aborts nor the read time-out
    // would take effect.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, OnProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &state);

    // The lowest version and the highest one occupy separate bits of the same option, so they are
    // joined with a bitwise or. Tls12Only sets both ends to 1.2, the other range lets the server
    // settle on 1.0 to 1.2.
    const long tlsVersion = AExchange.TlsRange == TTlsRange::Tls12Only
        ? (long(CURL_SSLVERSION_TLSv1_2) | long(CURL_SSLVERSION_MAX_TLSv1_2))
        : (long(CURL_SSLVERSION_TLSv1_0) | long(CURL_SSLVERSION_MAX_TLSv1_2));
    curl_easy_setopt(h, CURLOPT_SSLVERSION, tlsVersion);
    // The first option checks the certificate's chain against the trusted roots, the second that
    // the certificate was issued for the host in the URL; neither covers the other.
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    // An empty name leaves the option unset, so libcurl keeps its default roots.
    const QByteArray caFile = AExchange.CAFile.toLocal8Bit();
    if (!caFile.isEmpty())
        curl_easy_setopt(h, CURLOPT_CAINFO, caFile.constData());

    if (AExchange.FollowRedirects) {
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(h, CURLOPT_MAXREDIRS, static_cast<long>(kHealthProbeMaxRedirects));
        // A redirect never downgrades an https address to plain http.
        curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR,
                         AExchange.Url.startsWith("https") ? "https" : "http,https");
    } else {
        // A 3xx reply then comes back as it is, and DoRequest raises it as a status error; the
        // request with its token header is not repeated at another address.
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    }

    for (const QByteArray &header : AExchange.Headers)
        curl.Headers = curl_slist_append(curl.Headers, header.constData());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, curl.Headers);

    if (AExchange.Post) {
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        // The explicit size keeps libcurl from measuring the body as a zero-terminated string.
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(AExchange.Body.size()));
        // libcurl reads the body through this pointer without copying it, so AExchange must stay
        // unchanged until the transfer is over.
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, AExchange.Body.constData());
    } else {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    }

    // The callbacks run on this thread inside the call, which is why TTransferState needs no lock.
    const CURLcode code = curl_easy_perform(h);
    if (code != CURLE_OK)
        RaiseTransportFailure(code, errorBuffer, state);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    state.Reply.StatusCode = static_cast<int>(status);
    // Gives the status error a message even when no status line was caught, for example "HTTP
    // 404".
    if (state.Reply.StatusLine.isEmpty())
        state.Reply.StatusLine = QStringLiteral("HTTP %1").arg(status);
    return std::move(state.Reply);
}

// Recognises the two-byte zlib header: 0x78 stands for deflate with a 32 KB window, and the second
// byte goes with one of the usual compression levels. JSON text cannot be mistaken for it, since
// 0x78 is the letter "x", with which no JSON value begins. Anything shorter than two bytes counts
// as plain.
bool IsZlibData(const QByteArray &ABytes)
{
    if (ABytes.size() < 2 || static_cast<unsigned char>(ABytes[0]) != 0x78)
        return false;
    const auto second = static_cast<unsigned char>(ABytes[1]);
    return second == 0x01 || second == 0x5E || second == 0x9C || second == 0xDA;
}

namespace {

// The stream inflated step by step with zlib, which names what is wrong with a broken stream and
// grows its buffer to any size up to the limit.
QByteArray InflateZlibInSteps(const QByteArray &ABytes, int AMaxSize)
{
    // The zeroed structure makes zlib use its own default allocator.
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK)
        throw EHttpTransportError(QStringLiteral("Invalid compressed response: cannot start inflating"));
    // Declared only after inflateInit has succeeded; it releases the inflater on the normal return
    // and on each throw below.
    const struct TEnd {
        z_stream &Stream;
        ~TEnd() { inflateEnd(&Stream); }
    } end{stream};
    // zlib's interface wants a non-const pointer here but only reads the input.
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(ABytes.constData()));
    stream.avail_in = static_cast<uInt>(ABytes.size());
    // Inflated in place into a buffer that doubles, guessed from the packed size; one byte more
    // than the limit tells a reply that is too large.
    const qint64 limit = qint64(AMaxSize) + 1;
    QByteArray out(qsizetype(std::min<qint64>(limit, std::max<qint64>(qint64(ABytes.size()) * 8, kInflateChunkSize))),
                   Qt::Uninitialized);
    qsizetype produced = 0;
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        if (produced == out.size()) {
            if (produced >= AMaxSize)
                throw EHttpTransportError(QStringLiteral("Response too large: more than %1 bytes").arg(AMaxSize));
            // Doubled in 64 bits and capped at the limit, so the size can neither overflow nor run
            // past that one extra byte.
            out.resize(qsizetype(std::min<qint64>(limit, qint64(out.size()) * 2)));
        }
        // Set afresh on each round, because resize may have moved the buffer.
        stream.next_out = reinterpret_cast<Bytef *>(out.data() + produced);
        stream.avail_out = static_cast<uInt>(out.size() - produced);
        rc = inflate(&stream, Z_NO_FLUSH);
        produced = out.size() - qsizetype(stream.avail_out);
        if (rc != Z_OK && rc != Z_STREAM_END) {
            // Z_BUF_ERROR only says that no progress was possible. With the output full, the
            // stream needs more room and the loop goes on to enlarge it; with room left, the input
            // has run out before the end of the stream, which is reported as truncated data.
            if (rc == Z_BUF_ERROR && stream.avail_out == 0)
                continue;
            throw EHttpTransportError(QStringLiteral("Invalid compressed response: ") +
                                      (rc == Z_BUF_ERROR ? QStringLiteral("truncated data")
                                                         : QString::fromUtf8(stream.msg ? stream.msg : "data error")));
        }
    }
    // Catches a stream that ends exactly in the extra byte: with a limit of 100 it leaves the loop
    // with 101 bytes, without passing the check inside.
    if (produced > AMaxSize)
        throw EHttpTransportError(QStringLiteral("Response too large: more than %1 bytes").arg(AMaxSize));
    out.resize(produced);
    return out;
}

} // namespace

QByteArray InflateZlib(const QByteArray &ABytes, int AMaxSize)
{
    // Whole, else step by step, which words what is wrong with the stream.
    std::optional<QByteArray> out = Rtl::InflateZlibWhole(ABytes, AMaxSize, kInflateChunkSize);
    if (!out)
        return InflateZlibInSteps(ABytes, AMaxSize);
    // Gives back the spare capacity, so a reply kept for long holds no more memory than its text.
    out->squeeze();
    return *std::move(out);
}

// Decides by the bytes themselves and not by a reply header, so a server that ignores the offer of
// compression is handled as well. AMaxSize bounds the inflated size here; the received size was
// already bounded during the transfer. For a plain reply both sizes are equal.
TRawResponse DecodeReply(const QByteArray &ABytes, int AMaxSize)
{
    TRawResponse response;
    response.CompressedSize = static_cast<int>(ABytes.size());
    if (IsZlibData(ABytes)) {
        response.Body = InflateZlib(ABytes, AMaxSize);
        response.WasCompressed = true;
        response.OriginalSize = static_cast<int>(response.Body.size());
    } else {
        response.OriginalSize = response.CompressedSize;
        response.Body = ABytes;
    }
    return response;
}

// Joins base and endpoint with one slash, whether or not either brings its own: "host/" with
// "api/health" and "host" with "/api/health" give the same URL.
QByteArray BuildUrl(const QString &ABaseUrl, const QString &AEndpoint, const QString &AParams)
{
    QString url = ABaseUrl;
    while (url.endsWith(u'/'))
        url.chop(1);
    if (!AEndpoint.startsWith(u'/'))
        url += u'/';
    url += AEndpoint;
    QByteArray result = url.toUtf8();
    // "=" and "&" stay as they are because they separate the parameters; other reserved characters
    // are encoded, so "a=b c&d=1" becomes "a=b%20c&d=1". AParams must come unencoded, since a "%"
    // in it turns into "%25".
    if (!AParams.isEmpty())
        result += '?' + QUrl::toPercentEncoding(AParams, "=&");
    return result;
}

bool IsLoopbackHost(const QString &AHost)
{
    const QString host = AHost.toLower();
    if (host == u"localhost" || host == u"::1")
        return true;
    const QStringList parts = host.split(u'.');
    if (parts.size() != 4)
        return false;
    for (const QString &part : parts) {
        if (part.isEmpty() || part.size() > 3)
            return false;
        // Checked character by character because toInt would also accept a sign, as in "+1". A
        // name that merely begins with 127, such as "127.0.0.example", fails here.
        for (QChar c : part)
            if (c < u'0' || c > u'9')
                return false;
        if (part.toInt() > 255)
            return false;
    }
    return parts[0].toInt() == 127;
}

// Both the constructor and SetBaseUrl go through this check, so FBaseUrl holds only an accepted
// address. The scheme must be in lower case, which the "https" test in PerformExchange relies on.
// One closing slash is dropped here; BuildUrl removes any that remain.
QString CheckBaseUrl(const QString &ABaseUrl)
{
    if (ABaseUrl.isEmpty())
        throw Rtl::EArgumentException(QStringLiteral("BaseUrl cannot be empty"));
    const bool isHttps = ABaseUrl.startsWith(u"https://");
    if (!isHttps && !ABaseUrl.startsWith(u"http://"))
        throw Rtl::EArgumentException(
            QStringLiteral("Invalid BaseUrl: %1. Must start with http:// or https://").arg(ABaseUrl));
    // Without TLS the password and the token would cross the network in clear text.
    if (!isHttps && !IsLoopbackHost(QUrl(ABaseUrl).host()))
        throw Rtl::EArgumentException(
            QStringLiteral("Invalid BaseUrl: %1. Plain http:// is allowed only for a loopback address").arg(ABaseUrl));
    QString url = ABaseUrl;
    if (url.endsWith(u'/'))
        url.chop(1);
    return url;
}

namespace {

// Base times two to the power attempt - 1 in 32-bit integers, wrap-around included: a product
// that wraps negative makes the delay fall back to the base.
int BackoffBase(int AAttempt, int ABaseDelayMs)
{
    // Keeps the shift within what a 64-bit value allows; an attempt of 0 or less is treated like
    // the first.
    const int shift = qBound(0, AAttempt - 1, 62);
    // With a base of 1000, attempt 3 gives 4000 and attempt 22 gives 2097152000. Attempt 23 would
    // give 4194304000, which does not fit and wraps to -100663296.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::int64_t>(ABaseDelayMs) << shift));
}

} // namespace

// Half of the grown delay, the upper end of the random draw; for base 1000 and attempt 3 it is
// 2000. A wrapped, negative base gives 0, because the draw needs a range that is not negative.
int BackoffMaxJitter(int AAttempt, int ABaseDelayMs)
{
    return qMax(0, BackoffBase(AAttempt, ABaseDelayMs) / 2);
}

// Takes a quarter off the grown delay and adds the draw of up to a half, so the wait spreads
// evenly by a quarter to either side. For base 1000 and attempt 3 that is 4000 - 1000 + 0..2000,
// so 3000 to 5000 ms. At attempt 23 the sum is negative and the plain 1000 is used.
int BackoffDelay(int AAttempt, int ABaseDelayMs, int ARandom)
{
    const int d = BackoffBase(AAttempt, ABaseDelayMs);
    const auto delay = static_cast<std::int32_t>(
        static_cast<std::uint32_t>(static_cast<std::int64_t>(d) + ARandom - d / 4));
    return delay < 0 ? ABaseDelayMs : delay;
}

} // namespace kvtClient::IndyHttp

using namespace kvtClient::IndyHttp;

namespace {

// One pointer per thread, so a scope on one thread leaves the exchanges of the others alone.
thread_local TTransferAbort *CurrentAbort = nullptr;

// Taken from the steady clock, so setting the system time does not move a deadline.
qint64 SteadyNowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

int DrawUniform(int AMaxInclusive)
{
    // Seeded once from the clock when the program starts.
    static std::mt19937 generator(static_cast<std::mt19937::result_type>(
        std::chrono::system_clock::now().time_since_epoch().count()));
    // The generator is shared by the threads that back off, and drawing a number changes its
    // state.
    static std::mutex lock;
    std::lock_guard guard(lock);
    return std::uniform_int_distribution<int>(0, AMaxInclusive)(generator);
}

// The comparison is case-sensitive; IsRetriableError lowers the text first, so the phrases must be
// written in lower case.
bool ContainsAny(const QString &AText, std::initializer_list<const char16_t *> APhrases)
{
    for (const char16_t *phrase : APhrases)
        if (AText.contains(QStringView(phrase)))
            return true;
    return false;
}

// The reason the data server gave in the body of a failed reply ("error"), empty without one.
QString ReplyReason(const THttpReply &AReply)
{
    Json::Value body;
    // A true result of TryParse is taken as a failure here. A body that is not JSON, such as a
    // proxy's HTML page, simply gives no reason.
    if (Json::TryParse(AReply.Body, body) || !body.IsObject())
        return QString();
    const Json::Value *error = body.Find("error");
    return error && error->IsString() ? error->AsString().trimmed() : QString();
}

} // namespace

void TTransferAbort::Abort()
{
    {
        // The flag is atomic, yet it is set under the mutex: otherwise it could change between
        // Sleep's test of it and the start of its wait, and the notification would be lost.
        std::lock_guard lock(FMutex);
        FAborted.store(true);
    }
    FChanged.notify_all();
}

void TTransferAbort::SetTimeLimit(int AMilliseconds)
{
    // The limit is turned into a point in time, so it covers all exchanges and waits together and
    // does not start again with each one. A negative value counts as 0 and aborts at once; a later
    // call replaces the deadline.
    FDeadlineNs.store(SteadyNowNs() + qint64(qMax(0, AMilliseconds)) * 1000000);
}

bool TTransferAbort::IsAborted() const
{
    // Takes no lock, so the progress callback can ask often. Without a time limit the deadline is
    // the largest 64-bit value and is not reached.
    return FAborted.load() || SteadyNowNs() >= FDeadlineNs.load();
}

bool TTransferAbort::Sleep(int AMilliseconds)
{
    // Waits until the earlier of the two ends. The deadline is read once, so a limit set during
    // the wait does not shorten it.
    const qint64 untilNs = qMin(FDeadlineNs.load(), SteadyNowNs() + qint64(qMax(0, AMilliseconds)) * 1000000);
    std::unique_lock lock(FMutex);
    FChanged.wait_until(lock, std::chrono::steady_clock::time_point(std::chrono::nanoseconds(untilNs)),
                        [this] { return FAborted.load(); });
    // Asked again after the wait, because reaching the deadline counts as an abort although
    // FAborted is still false.
    return IsAborted();
}

// Scopes nest: each remembers the one before it and puts it back at its end. A scope must
// therefore end on the thread that made it, in reverse order, and AAbort must outlive it.
TTransferAbortScope::TTransferAbortScope(TTransferAbort &AAbort) : FPrevious(CurrentAbort)
{
    CurrentAbort = &AAbort;
}

TTransferAbortScope::~TTransferAbortScope() { CurrentAbort = FPrevious; }

TTransferAbort *TTransferAbortScope::Current() { return CurrentAbort; }

EHttpStatusError::EHttpStatusError(int AErrorCode, const QString &AStatusLine)
    : Rtl::Exception(AStatusLine), FErrorCode(AErrorCode)
{
}

TIndySQLClient::TIndySQLClient(const QString &ABaseUrl, const QString &AUserName, const QString &ADBIndex)
    : FBaseUrl(CheckBaseUrl(ABaseUrl)), FUserName(AUserName), FDBIndex(ADBIndex),
      FAppVersion(QStringLiteral("1.0"))
{
    FWorkstation = qEnvironmentVariable("COMPUTERNAME");
    // Linux has no COMPUTERNAME; the host name names the workstation there.
    if (FWorkstation.isEmpty())
        FWorkstation = QSysInfo::machineHostName();
}

TIndySQLClient::~TIndySQLClient() = default;

// A setting is copied, then moved in: exchanges on other threads may still hold the old text, and
// its last reference then goes in inlined code, where ThreadSanitizer sees the count (a copy
// assignment drops it inside Qt, which is not instrumented, and the free reports as a race).
#define KVT_LOCKED_PROPERTY(Type, ParamType, Name, Field)                                          \
    Type TIndySQLClient::Name() const                                                              \
    {                                                                                              \
        std::lock_guard guard(FLock);                                                              \
        return Field;                                                                              \
    }                                                                                              \
    void TIndySQLClient::Set##Name(ParamType AValue)                                               \
    {                                                                                              \
        Type value = AValue;                                                                       \
        std::lock_guard guard(FLock);                                                              \
        Field = std::move(value);                                                                  \
    }

QString TIndySQLClient::BaseUrl() const
{
    std::lock_guard guard(FLock);
    return FBaseUrl;
}

void TIndySQLClient::SetBaseUrl(const QString &AValue)
{
    // Checked before the lock is taken: a refused address throws and leaves the old one in place.
    QString checked = CheckBaseUrl(AValue);
    std::lock_guard guard(FLock);
    FBaseUrl = std::move(checked);
}

// Each line produces a getter and a setter that takes any value; BaseUrl and MaxReplySize are
// written out because their setters check what they get.
KVT_LOCKED_PROPERTY(QString, const QString &, UserName, FUserName)
KVT_LOCKED_PROPERTY(QString, const QString &, DBIndex, FDBIndex)
KVT_LOCKED_PROPERTY(QString, const QString &, Workstation, FWorkstation)
KVT_LOCKED_PROPERTY(QString, const QString &, AppVersion, FAppVersion)
KVT_LOCKED_PROPERTY(int, int, ConnectTimeout, FConnectTimeout)
KVT_LOCKED_PROPERTY(int, int, ReadTimeout, FReadTimeout)
KVT_LOCKED_PROPERTY(bool, bool, UseCompression, FUseCompression)
KVT_LOCKED_PROPERTY(bool, bool, AutoRefreshToken, FAutoRefreshToken)
KVT_LOCKED_PROPERTY(int, int, UserID, FUserID)
KVT_LOCKED_PROPERTY(QString, const QString &, CAFile, FCAFile)

#undef KVT_LOCKED_PROPERTY

int TIndySQLClient::MaxReplySize() const
{
    std::lock_guard guard(FLock);
    return FMaxReplySize;
}

void TIndySQLClient::SetMaxReplySize(int AValue)
{
    if (AValue < 0)
        throw Rtl::EArgumentOutOfRangeException(QStringLiteral("MaxReplySize cannot be negative"));
    std::lock_guard guard(FLock);
    FMaxReplySize = AValue;
}

QString TIndySQLClient::AuthToken() const
{
    std::lock_guard guard(FLock);
    return FAuthToken;
}

// Locked on its own, so this answer and a separate AuthToken call may fall on different sides of a
// login or logout.
bool TIndySQLClient::IsAuthenticated() const
{
    std::lock_guard guard(FLock);
    return FIsAuthenticated;
}

TAuthUserInfo TIndySQLClient::AuthUser() const
{
    std::lock_guard guard(FLock);
    return FAuthUser;
}

void TIndySQLClient::SetHooks(TTransportHooks AHooks)
{
    std::lock_guard guard(FLock);
    FHooks = std::move(AHooks);
}

Threading::IClock &TIndySQLClient::Clock() const
{
    std::lock_guard guard(FLock);
    // The reference is used after the lock is released and the client does not own the clock, so a
    // clock given in the hooks must outlive its use.
    return FHooks.Clock ? *FHooks.Clock : Threading::DefaultClock();
}

TRawResponse TIndySQLClient::ExecuteRequest(const TRequestOptions &AOptions)
{
    // The probe and the token refresh stand before the loop: they run once per logical request,
    // and an exception from either goes straight to the caller without a retry.
    if (AOptions.CheckAvailable)
        CheckServerAvailable(ConnectTimeout());
    // The refresh request is left out, or sending it would first ask for another refresh.
    if (AOptions.UseAuth && AOptions.Endpoint != QLatin1String(kRefreshEndpoint) && IsAuthenticated())
        EnsureTokenFresh();
    // MaxRetries counts the repeats after the first try: 3 allows four attempts, 0 or less allows
    // one.
    const int attempts = AOptions.MaxRetries >= 1 ? AOptions.MaxRetries + 1 : 1;
    for (int attempt = 1;; ++attempt) {
        try {
            return DoRequest(AOptions);
        } catch (const std::exception &e) {
            if (attempt >= attempts || !IsRetriableError(e, AOptions.Idempotent))
                throw;
        }
        // If an abort ends this wait early, the loop still goes round once more, and
        // PerformExchange then raises the abort before connecting.
        BackoffSleep(attempt, AOptions.RetryBaseDelayMs);
    }
}

TRawResponse TIndySQLClient::DoRequest(const TRequestOptions &AOptions)
{
    THttpExchange exchange;
    QString baseUrl;
    QString token;
    bool compress = false;
    {
        // One lock around the whole copy gives the exchange settings that belong together, and it
        // is released before the network is touched, so a slow server does not block the other
        // threads.
        std::lock_guard guard(FLock);
        baseUrl = FBaseUrl;
        exchange.ConnectTimeoutMs = AOptions.ConnectTimeout > 0 ? AOptions.ConnectTimeout : FConnectTimeout;
        exchange.ReadTimeoutMs = AOptions.ReadTimeout > 0 ? AOptions.ReadTimeout : FReadTimeout;
        exchange.CAFile = FCAFile;
        exchange.MaxReplySize = FMaxReplySize;
        compress = FUseCompression;
        if (AOptions.UseAuth)
            token = FAuthToken;
    }
    const bool post = AOptions.Verb == THttpVerb::hvPost;
    exchange.Url = BuildUrl(baseUrl, AOptions.Endpoint, post ? QString() : AOptions.Params);
    exchange.Post = post;
    exchange.TlsRange = TTlsRange::Tls12Only;
    // The empty "Expect:" removes the header libcurl adds to larger posts by itself, which would
    // make it wait for an interim reply before sending the body.
    exchange.Headers << "Accept: application/json" << "Expect:";
    if (post) {
        exchange.Headers << "Content-Type: application/json; charset=utf-8";
        exchange.Body = AOptions.Body.toUtf8();
    }
    // Sent as an ordinary header, so libcurl does not inflate the reply itself; DecodeReply does
    // that and can report both sizes.
    if (compress)
        exchange.Headers << "Accept-Encoding: deflate, identity";
    if (!token.isEmpty())
        exchange.Headers << "X-Auth-Token: " + token.toUtf8();

    const THttpReply reply = PerformExchange(exchange);
    if (reply.StatusCode < 200 || reply.StatusCode > 299) {
        // The server's own words follow its status line, so its callers can tell why.
        const QString reason = ReplyReason(reply);
        throw EHttpStatusError(reply.StatusCode, reason.isEmpty() ? reply.StatusLine : reply.StatusLine + QStringLiteral(": ") + reason);
    }
    return DecodeReply(reply.Body, exchange.MaxReplySize);
}

// Asks the health endpoint without a token. ATimeoutMs serves as connect and as read limit, so a
// probe may take longer than one ATimeoutMs in total.
bool TIndySQLClient::CheckServerAvailable(int ATimeoutMs)
{
    THttpExchange exchange;
    {
        std::lock_guard guard(FLock);
        exchange.Url = BuildUrl(FBaseUrl, QStringLiteral("api/health"), QString());
        exchange.CAFile = FCAFile;
        exchange.MaxReplySize = FMaxReplySize;
    }
    exchange.ConnectTimeoutMs = ATimeoutMs;
    exchange.ReadTimeoutMs = ATimeoutMs;
    exchange.TlsRange = TTlsRange::Tls10To12;
    exchange.FollowRedirects = true;
    exchange.Headers << "Accept: application/json";

    THttpReply reply;
    try {
        reply = PerformExchange(exchange);
    } catch (const Rtl::Exception &e) {
        // Keeps the transport's text behind the new prefix, so a caller can still find the cause
        // in it.
        throw EServerNotAvailable(QString::fromLatin1(kNotAvailableText) + QStringLiteral(": ") + e.Message());
    }
    const int code = reply.StatusCode;
    // Only 200 counts as healthy; another success code such as 204 is reported as an error just
    // below.
    if (code == 200)
        return true;
    if (code >= 200 && code <= 299)
        throw EServerNotAvailable((QString::fromLatin1(kNotAvailableText) + QStringLiteral(": Server error (%1)")).arg(code));
    if (code == 503) {
        // The server's own reason when it gives one (its database unreachable, its memory short,
        // its shutdown); a 503 without one is taken for a server shutting down.
        const QString reason = ReplyReason(reply);
        // Tested before the general reason, because it gets a different prefix: kNotAvailableText
        // makes IsTransportErrorText accept the message, as it does for a server that was not
        // reached.
        if (IsDatabaseUnreachableText(reason))
            throw EServerNotAvailable(QString::fromLatin1(kNotAvailableText) + QStringLiteral(": ") + reason);
        if (!reason.isEmpty())
            throw EServerNotAvailable(QString::fromLatin1(kCannotTakeRequestText) + QStringLiteral(": ") + reason);
        throw EServerNotAvailable(QStringLiteral("Server is shutting down. Please try again later."));
    }
    if (code >= 500 && code <= 599)
        throw EServerNotAvailable(QStringLiteral("Server error (%1)").arg(code));
    // What is left is mainly 4xx, for instance a 404 from a server without this endpoint.
    throw EServerNotAvailable(QString::fromLatin1(kNotAvailableText) + QStringLiteral(" (connection error)"));
}

bool IsTransportErrorText(const QString &AText)
{
    for (const char *phrase : {kTransferAbortedText, kCouldNotConnectText, kConnectTimeoutText, kReadTimeoutText, kClosedText,
                               kSocketErrorText, kTlsErrorText, kTransportErrorText, kNotAvailableText})
        if (AText.contains(QLatin1String(phrase)))
            return true;
    return false;
}

bool IsDatabaseUnreachableText(const QString &AText)
{
    return AText.contains(QLatin1String(kDatabaseUnreachableText));
}

bool IsServerBusyText(const QString &AText)
{
    return AText.contains(QLatin1String(kShortOfMemoryText));
}

// Sorts failures by whether the server may already have carried out the request. If it may have,
// only a request marked idempotent is repeated, since a second run could apply a change twice.
bool TIndySQLClient::IsRetriableError(const std::exception &E, bool AIdempotent)
{
    if (const auto *status = dynamic_cast<const EHttpStatusError *>(&E)) {
        const int code = status->ErrorCode();
        // A 503 says the request was not taken, so a repeat is allowed for any request. A
        // gateway's 502 or 504 can arrive after the server behind it has done the work.
        return code == 503 || (AIdempotent && (code == 502 || code == 504));
    }
    const auto *rtl = dynamic_cast<const Rtl::Exception *>(&E);
    const QString message = (rtl ? rtl->Message() : QString::fromUtf8(E.what())).toLower();
    // No connection was made, so nothing was sent. This group must come first: "socket error #
    // 10061" also contains "socket error" from the next group and would then need an idempotent
    // request.
    if (ContainsAny(message, {u"connection refused", u"could not connect", u"socket error # 10061",
                              u"connect timeout", u"connection timeout"}))
        return true;
    if (ContainsAny(message, {u"read timeout", u"connection closed gracefully", u"socket error"}))
        return AIdempotent;
    // Anything else ends the retries, among it "Transfer aborted", which matches none of the
    // phrases.
    return false;
}

void TIndySQLClient::BackoffSleep(int AAttempt, int ABaseDelayMs)
{
    // The hooks are copied so that they run without the lock: a hook may then call the client
    // itself, and other threads are not held up during the wait.
    std::function<void(int)> sleep;
    std::function<int(int)> random;
    {
        std::lock_guard guard(FLock);
        sleep = FHooks.Sleep;
        random = FHooks.Random;
    }
    const int maxJitter = BackoffMaxJitter(AAttempt, ABaseDelayMs);
    const int r = random ? random(maxJitter) : DrawUniform(maxJitter);
    const int delay = BackoffDelay(AAttempt, ABaseDelayMs, r);
    // A sleep hook takes precedence, so tests need not wait. Next comes the wait an abort can cut
    // short, and a plain sleep is left for threads without an abort scope.
    if (sleep)
        sleep(delay);
    else if (TTransferAbort *abort = TTransferAbortScope::Current())
        abort->Sleep(delay);
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
}
