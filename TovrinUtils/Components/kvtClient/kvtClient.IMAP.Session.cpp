// TMailSession: the libcurl handle of one SMTP or IMAP exchange, its settings, callbacks and trace
// with the password scrubbed, and the failure texts both protocols raise.

#include "TovrinUtils/Components/kvtClient/kvtClient.IMAP_p.h"

#include "TovrinUtils/Components/kvtClient/kvtExceptionHandler.h"

#include <QRegularExpression>
#include <QUrl>

#include <sys/socket.h>

#include <cstring>

namespace kvtClient::Mail::Detail {

namespace {

constexpr int kMillisecondsPerSecond = 1000;

// libcurl takes these limits in whole seconds, so the value is rounded up: 1500 ms gives (1500 +
// 999) / 1000 = 2. Rounding down would turn 900 ms into 0, which libcurl does not treat as a short
// limit.
long CeilSeconds(int AMilliseconds)
{
    return (AMilliseconds + kMillisecondsPerSecond - 1) / kMillisecondsPerSecond;
}

// IMAP commands start with a tag; the verb is the word after it.
bool HasTag(const QByteArray &AScheme) { return AScheme.startsWith("imap"); }

} // namespace

TMailSession::TMailSession(TSessionSettings ASettings) : FSettings(std::move(ASettings))
{
    FHandle = curl_easy_init();
    if (!FHandle)
        throw EMailConnectionError(QStringLiteral("The mail connection could not be set up"));
    FUrlBase = FSettings.Scheme + "://" + QUrl::toAce(FSettings.Host) + ':' + QByteArray::number(FSettings.Port);
    if (FUrlBase.contains("://:"))
        throw EMailConnectionError(QStringLiteral("The mail server's host name is not valid: \"%1\"").arg(FSettings.Host),
                                   TMailFailure::Unreachable);
    ApplySettings();
    // Gives the handle a usable URL from the start; ConnectAndLogin performs without setting a
    // path itself.
    SetPath("/");
}

TMailSession::~TMailSession() { curl_easy_cleanup(FHandle); }

// These options stay on the handle through each Perform, while path, upload and custom request
// change between transfers. The handle keeps raw pointers to this object and its error buffer, so
// the session must stay at one address.
void TMailSession::ApplySettings()
{
    CURL *h = FHandle;
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, FErrorBuffer);
    // libcurl calls the debug function only in verbose mode. Without it the IMAP state would see
    // neither commands nor replies and could not tell whether the login worked.
    curl_easy_setopt(h, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, &TMailSession::DebugCallback);
    curl_easy_setopt(h, CURLOPT_DEBUGDATA, this);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &TMailSession::WriteCallback);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(h, CURLOPT_READFUNCTION, &TMailSession::ReadCallback);
    curl_easy_setopt(h, CURLOPT_READDATA, this);
    // Progress is off by default in libcurl, and ProgressCallback would not be called.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &TMailSession::ProgressCallback);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, &TMailSession::OpenSocketCallback);
    curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, this);

    if (FSettings.ConnectTimeoutMs > 0)
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, long(FSettings.ConnectTimeoutMs));
    if (FSettings.ReadTimeoutMs > 0) {
        // A reply that does not come, and a transfer that stands still, both end the connection.
        curl_easy_setopt(h, CURLOPT_SERVER_RESPONSE_TIMEOUT, CeilSeconds(FSettings.ReadTimeoutMs));
        // Less than one byte per second over the whole period counts as standing still and ends
        // the transfer with CURLE_OPERATION_TIMEDOUT.
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, CeilSeconds(FSettings.ReadTimeoutMs));
    }

    if (FSettings.Tls != TTlsMode::None) {
        // Lower and upper bound are both TLS 1.2, so a server that offers only other versions
        // fails the handshake.
        curl_easy_setopt(h, CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2) | long(CURL_SSLVERSION_MAX_TLSv1_2));
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
        // The value 2 demands that the certificate names this host; VERIFYPEER alone checks just
        // the chain of issuers.
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
        if (!FSettings.CAFile.isEmpty())
            curl_easy_setopt(h, CURLOPT_CAINFO, FSettings.CAFile.toLocal8Bit().constData());
    }
    // Without STARTTLS demanded, a plain connection stays plain; demanded, its absence fails.
    curl_easy_setopt(h, CURLOPT_USE_SSL, long(FSettings.Tls == TTlsMode::StartTls ? CURLUSESSL_ALL : CURLUSESSL_NONE));

    if (!FSettings.Username.isEmpty()) {
        // libcurl copies string options, so the temporary UTF-8 buffers may go once the call
        // returns.
        curl_easy_setopt(h, CURLOPT_USERNAME, FSettings.Username.toUtf8().constData());
        curl_easy_setopt(h, CURLOPT_PASSWORD, FSettings.Password.toUtf8().constData());
    }
}

void TMailSession::SetPath(const QByteArray &APath)
{
    curl_easy_setopt(FHandle, CURLOPT_URL, (FUrlBase + APath).constData());
}

// Prepares the next Perform only, which switches the upload off again. The size is given
// beforehand because IMAP APPEND announces the length of the message before its bytes.
void TMailSession::SetUpload(QByteArray AData)
{
    FUpload = std::move(AData);
    FUploadPos = 0;
    FUploading = true;
    curl_easy_setopt(FHandle, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(FHandle, CURLOPT_INFILESIZE_LARGE, curl_off_t(FUpload.size()));
}

CURLcode TMailSession::Perform()
{
    FBody.clear();
    // Half a line left over from an earlier transfer must not be joined to the first reply of this
    // one.
    FPendingIn.clear();
    FErrorBuffer[0] = '\0';
    FUploadDone = false;
    // -1 differs from each real byte count, so a first report of 0 bytes is still passed on.
    FLastProgress = -1;
    const CURLcode code = curl_easy_perform(FHandle);
    // Were upload mode left on, the next listing over this handle would be run as another upload.
    if (FUploading) {
        FUploading = false;
        FUpload.clear();
        curl_easy_setopt(FHandle, CURLOPT_UPLOAD, 0L);
    }
    return code;
}

// Prefers the detailed text in the error buffer, which Perform empties beforehand, and falls back
// to libcurl's general text for the code.
QString TMailSession::FailureText(CURLcode ACode) const
{
    QString text = QString::fromUtf8(FErrorBuffer).trimmed();
    if (text.isEmpty())
        text = QString::fromUtf8(curl_easy_strerror(ACode));
    if (ACode == CURLE_USE_SSL_FAILED)
        text = QStringLiteral("The server does not offer STARTTLS (%1)").arg(text);
    return Scrub(text);
}

QString TMailSession::Scrub(const QString &AText) const
{
    return ScrubSecret(AText, FSettings.Username, FSettings.Password);
}

int TMailSession::DebugCallback(CURL *, curl_infotype AType, char *AData, size_t ASize, void *ASelf)
{
    auto *self = static_cast<TMailSession *>(ASelf);
    if (AType == CURLINFO_HEADER_OUT) {
        self->TraceOut(QByteArray(AData, qsizetype(ASize)));
        return 0;
    }
    if (AType != CURLINFO_HEADER_IN)
        return 0;
    // Replies may arrive split or several at once; lines are handed on whole.
    self->FPendingIn.append(AData, qsizetype(ASize));
    // For example "A1 OK\r\n* LI" hands on "A1 OK" and keeps "* LI" until the rest of that line
    // arrives.
    for (qsizetype end; (end = self->FPendingIn.indexOf('\n')) >= 0;) {
        QByteArray line = self->FPendingIn.left(end);
        self->FPendingIn.remove(0, end + 1);
        if (line.endsWith('\r'))
            line.chop(1);
        if (self->FEvents.ReplyReceived)
            self->FEvents.ReplyReceived(line);
    }
    return 0;
}

// Passes on the verb without its arguments, so "A002 LOGIN user secret" is reported as "LOGIN". An
// IMAP line of a single word, such as a SASL response, has no word at index 1 and is not reported.
void TMailSession::TraceOut(const QByteArray &ALine)
{
    if (!FEvents.CommandSent)
        return;
    QList<QByteArray> words = ALine.trimmed().split(' ');
    const qsizetype index = HasTag(FSettings.Scheme) ? 1 : 0;
    if (words.size() > index)
        FEvents.CommandSent(words[index].toUpper());
}

size_t TMailSession::WriteCallback(char *AData, size_t ASize, size_t ACount, void *ASelf)
{
    auto *self = static_cast<TMailSession *>(ASelf);
    self->FBody.append(AData, qsizetype(ASize * ACount));
    // Returning fewer bytes than were offered would make libcurl abort the transfer.
    return ASize * ACount;
}

// Hands over the next slice, at most what the buffer holds; a return of 0 tells libcurl that the
// data has ended.
size_t TMailSession::ReadCallback(char *ABuffer, size_t ASize, size_t ACount, void *ASelf)
{
    auto *self = static_cast<TMailSession *>(ASelf);
    const qsizetype left = self->FUpload.size() - self->FUploadPos;
    const qsizetype n = std::min<qsizetype>(left, qsizetype(ASize * ACount));
    if (n > 0) {
        std::memcpy(ABuffer, self->FUpload.constData() + self->FUploadPos, size_t(n));
        self->FUploadPos += n;
    }
    // The end is told once every byte is handed over; curl may not ask again after the last.
    if (self->FUploadPos == self->FUpload.size() && !self->FUploadDone) {
        // Keeps UploadFinished to one call per Perform. An empty upload reports it on the first
        // read.
        self->FUploadDone = true;
        if (self->FEvents.UploadFinished)
            self->FEvents.UploadFinished();
    }
    return size_t(n);
}

// libcurl calls this often, also when nothing has moved, so unchanged counts are dropped. A result
// other than 0 would abort the transfer.
int TMailSession::ProgressCallback(void *ASelf, curl_off_t, curl_off_t, curl_off_t ATotal, curl_off_t ANow)
{
    auto *self = static_cast<TMailSession *>(ASelf);
    if (!self->FUploading || self->FUploadDone || ANow == self->FLastProgress)
        return 0;
    self->FLastProgress = ANow;
    if (self->FEvents.UploadProgress)
        self->FEvents.UploadProgress(qint64(ANow), qint64(ATotal));
    return 0;
}

// Runs when libcurl is about to try an address, so Connecting may fire several times for one host
// and not at all when an open connection is reused. A failed socket() gives -1, which libcurl
// knows as CURL_SOCKET_BAD.
curl_socket_t TMailSession::OpenSocketCallback(void *ASelf, curlsocktype, struct curl_sockaddr *AAddress)
{
    auto *self = static_cast<TMailSession *>(ASelf);
    if (self->FEvents.Connecting)
        self->FEvents.Connecting();
    return socket(AAddress->family, AAddress->socktype, AAddress->protocol);
}

QString ScrubSecret(const QString &AText, const QString &AUser, const QString &APassword)
{
    // Replacing an empty string would put the mask between all the characters.
    if (APassword.isEmpty())
        return AText;
    QString text = AText;
    // AUTH PLAIN carries "\0user\0password", AUTH LOGIN the password alone, both in base64.
    const QByteArray password = APassword.toUtf8();
    // The leading zero byte is built by count, because a "\0" literal would be taken as an empty
    // string.
    const QByteArray plain = QByteArray(1, '\0') + AUser.toUtf8() + '\0' + password;
    const QString mask = QStringLiteral("***");
    // The longer form goes first. For user "u" and password "p" it is "AHUAcA==", which ends in
    // the password's own "cA=="; the other order would leave "AHUA***".
    for (const QByteArray &form : {plain.toBase64(), password.toBase64()})
        text.replace(QString::fromLatin1(form), mask);
    // A long password is masked even inside a word. A short one is masked only where it stands
    // alone, or a one-letter password would blot out that letter throughout the text.
    if (APassword.size() >= kMinScrubbedSubstringLength) {
        text.replace(APassword, mask);
        return text;
    }
    // The double negatives accept a delimiter or the edge of the text on either side: a short
    // password "ab" is masked in "(ab)" but not in "cab".
    const QRegularExpression word(QStringLiteral("(?<![^\\s\"'<>()\\[\\]])%1(?![^\\s\"'<>()\\[\\]])")
                                      .arg(QRegularExpression::escape(APassword)));
    text.replace(word, mask);
    return text;
}

TMailFailure ConnectionFailure(CURLcode ACode)
{
    switch (ACode) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    // libcurl has one code for time-outs, so a transfer that stalls after connecting also counts
    // as unreachable.
    case CURLE_OPERATION_TIMEDOUT: return TMailFailure::Unreachable;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_USE_SSL_FAILED:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_ENGINE_INITFAILED: return TMailFailure::Tls;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH: return TMailFailure::Certificate;
    default: return TMailFailure::Other;
    }
}

// Throws on each path, which callers without a return after it rely on. Login denial is tested
// first, because a refused login can also set AServerRefused.
void RaiseFailure(const TMailSession &ASession, CURLcode ACode, bool AServerRefused, const QString &AServerReply)
{
    QString text = ASession.FailureText(ACode);
    const QString reply = ASession.Scrub(AServerReply);
    // The reply is added only when the server said no; after a lost connection it would belong to
    // an earlier command.
    if ((AServerRefused || ACode == CURLE_LOGIN_DENIED) && !reply.isEmpty())
        text += QStringLiteral(": ") + reply;
    if (ACode == CURLE_LOGIN_DENIED)
        throw EMailAuthenticationError(text);
    if (AServerRefused)
        throw EMailServerError(text);
    throw EMailConnectionError(text, ConnectionFailure(ACode));
}

// Rethrows to get the type back, so AError must not be null; callers pass std::current_exception()
// from inside a handler.
QString ErrorText(std::exception_ptr AError)
{
    try {
        std::rethrow_exception(AError);
    } catch (const std::exception &e) {
        return ExceptionClassName(e) + QStringLiteral(": ") + ExceptionMessage(e);
    } catch (...) {
        return QStringLiteral("Exception: an error of unknown type");
    }
}

TMailFailure FailureOf(std::exception_ptr AError)
{
    try {
        std::rethrow_exception(AError);
    } catch (const EMailError &e) {
        return e.Failure();
    } catch (...) {
        return TMailFailure::Other;
    }
}

TMailTestResult FailedResult(std::exception_ptr AError)
{
    TMailTestResult result;
    result.ErrorMsg = ErrorText(AError);
    result.Failure = FailureOf(AError);
    return result;
}

} // namespace kvtClient::Mail::Detail
