#pragma once

#include "TovrinUtils/Components/kvtClient/kvtClient.IMAP.h"

#include <QByteArray>
#include <QString>

#include <curl/curl.h>

#include <exception>
#include <functional>

// The libcurl session under both mail protocols, and what SMTP shares with IMAP.
namespace kvtClient::Mail::Detail {

enum class TTlsMode { None, Implicit, StartTls };

struct TSessionSettings {
    QByteArray Scheme;   // "smtp", "smtps", "imaps"
    QString Host;
    int Port = 0;
    QString Username;    // empty: no authentication
    QString Password;
    TTlsMode Tls = TTlsMode::None;
    QString CAFile;
    int ConnectTimeoutMs = 0;
    int ReadTimeoutMs = 0;
};

// What the protocol trace tells the session's owner. Commands come as their verb only, so
// neither a LOGIN line nor an AUTH exchange ever leaves the session.
struct TSessionEvents {
    std::function<void()> Connecting;
    std::function<void(const QByteArray &AVerb)> CommandSent;
    // One server line without its line break.
    std::function<void(const QByteArray &ALine)> ReplyReceived;
    std::function<void(qint64 ASent, qint64 ATotal)> UploadProgress;
    std::function<void()> UploadFinished;
};

// One curl easy handle: consecutive transfers on it reuse the logged-in connection.
class TMailSession {
public:
    explicit TMailSession(TSessionSettings ASettings);
    ~TMailSession();
    TMailSession(const TMailSession &) = delete;
    TMailSession &operator=(const TMailSession &) = delete;

    CURL *Handle() const { return FHandle; }
    const TSessionSettings &Settings() const { return FSettings; }
    TSessionEvents &Events() { return FEvents; }

    // APath is already percent-encoded; it follows the host and port.
    void SetPath(const QByteArray &APath);
    // The next transfer sends AData (a message, an append) instead of receiving.
    void SetUpload(QByteArray AData);
    // Runs one transfer and returns curl's code; the received data is in Body().
    CURLcode Perform();
    const QByteArray &Body() const { return FBody; }
    // curl's description of the last failure, without the password.
    QString FailureText(CURLcode ACode) const;
    // The password, also as it travels in base64, replaced by "***".
    QString Scrub(const QString &AText) const;

private:
    static int DebugCallback(CURL *, curl_infotype AType, char *AData, size_t ASize, void *ASelf);
    static size_t WriteCallback(char *AData, size_t ASize, size_t ACount, void *ASelf);
    static size_t ReadCallback(char *ABuffer, size_t ASize, size_t ACount, void *ASelf);
    static int ProgressCallback(void *ASelf, curl_off_t, curl_off_t, curl_off_t ATotal, curl_off_t ANow);
    static curl_socket_t OpenSocketCallback(void *ASelf, curlsocktype, struct curl_sockaddr *AAddress);
    void ApplySettings();
    void TraceOut(const QByteArray &ALine);

    TSessionSettings FSettings;
    TSessionEvents FEvents;
    CURL *FHandle = nullptr;
    QByteArray FUrlBase;
    QByteArray FBody;
    QByteArray FUpload;
    qsizetype FUploadPos = 0;
    bool FUploading = false;
    bool FUploadDone = false;
    qint64 FLastProgress = -1;
    QByteArray FPendingIn;
    char FErrorBuffer[CURL_ERROR_SIZE] = {};
};

// Passwords this short are replaced only where they stand as a word of their own, so a one-letter
// password does not blank every such letter of a message.
inline constexpr int kMinScrubbedSubstringLength = 4;
QString ScrubSecret(const QString &AText, const QString &AUser, const QString &APassword);

// Raises the error class that ACode and the server's refusal call for.
[[noreturn]] void RaiseFailure(const TMailSession &ASession, CURLcode ACode, bool AServerRefused,
                               const QString &AServerReply);

// "class name: message", as results and logs show an error.
QString ErrorText(std::exception_ptr AError);
// What stopped the connection an error tells of; Other for an error not of this library.
TMailFailure FailureOf(std::exception_ptr AError);
// A test's result for the error: not successful, its text and its kind.
TMailTestResult FailedResult(std::exception_ptr AError);

// Runs a connection test on the pool and hands its result to the main thread; an owner that is
// destroyed meanwhile receives nothing.
void RunMailTestAsync(std::function<TMailTestResult()> ATest, TMailTestCallback AOnComplete, QObject *AOwner);

// Every LIST reply of ABody as (decoded name, name as on the wire).
struct TListedMailbox {
    QString Name;
    QByteArray Wire;
};
QList<TListedMailbox> ParseListReplies(const QByteArray &ABody);

} // namespace kvtClient::Mail::Detail
