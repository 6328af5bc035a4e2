#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <chrono>
#include <ostream>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

// A scripted HTTP(S) peer on an ephemeral loopback port. Each connection's request is read and
// recorded, then the test's handler decides what the peer does: answer, stall, close mid-body,
// write slowly. Connections are served one after another on the peer's own thread.
namespace IndyHttpTest {

// Every wait of the peer ends after this, so a broken test fails instead of hanging.
inline constexpr std::chrono::milliseconds kPeerWaitLimit{30000};

struct TPeerRequest {
    QByteArray Method;
    QByteArray Target;
    std::vector<std::pair<QByteArray, QByteArray>> Headers;
    QByteArray Body;

    // The value of the first header of that name (case-insensitive); empty when absent.
    QByteArray Header(QByteArrayView AName) const;
    bool HasHeader(QByteArrayView AName) const;
};

class TPeerConnection {
public:
    virtual ~TPeerConnection() = default;
    virtual const TPeerRequest &Request() const = 0;
    // Index of this connection, from 0.
    virtual int Index() const = 0;
    virtual void Write(QByteArrayView ABytes) = 0;
    // Writes ABytes in APieces parts with APause between them.
    virtual void WriteSlowly(QByteArrayView ABytes, int APieces, std::chrono::milliseconds APause) = 0;
    // Answers nothing until the client gives up and closes (or the wait limit passes).
    virtual void WaitForClientClose() = 0;
};

struct TPeerTls {
    QString CertFile;
    QString KeyFile;
    int MinVersion = 0;   // OpenSSL protocol version constants; 0 leaves OpenSSL's default
    int MaxVersion = 0;
};

class TScriptedPeer {
public:
    using THandler = std::function<void(TPeerConnection &)>;

    explicit TScriptedPeer(THandler AHandler, const TPeerTls *ATls = nullptr);
    ~TScriptedPeer();

    quint16 Port() const;
    // "http://127.0.0.1:<port>" or "https://127.0.0.1:<port>".
    QString Url() const;
    std::vector<TPeerRequest> Requests() const;
    // Connections whose TLS handshake failed, as when the client refuses the certificate.
    int FailedHandshakes() const;

private:
    struct TState;
    std::unique_ptr<TState> FState;
};

// A complete HTTP/1.1 reply with Content-Length and "Connection: close".
QByteArray HttpReply(int AStatus, QByteArrayView ABody, QByteArrayView AExtraHeaders = {});
QByteArray ZlibCompress(QByteArrayView ABytes);
// A loopback port on which nothing listens, so connecting is refused.
quint16 RefusingPort();

} // namespace IndyHttpTest

// Readable QString values in test failures.
inline void PrintTo(const QString &AText, std::ostream *AStream) { *AStream << '"' << AText.toStdString() << '"'; }
