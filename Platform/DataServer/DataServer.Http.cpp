#include "Platform/DataServer/DataServer.Http.h"

#include "Platform/DataServer/DataServer.Deflate.h"
#include "Platform/DataServer/DataServer.MemoryBudget.h"

#include "Platform/Json/Json.Value.h"
#include "Platform/Json/Json.Writer.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSslCertificate>
#include <QSslCipher>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/resource.h>

#include <map>
#include <set>

namespace DataServer {

namespace {

// The socket stops reading from the network beyond this while a request is being answered, so a
// peer that sends ahead is slowed by TCP instead of filling memory.
constexpr qint64 kSocketReadBufferBytes = 64 * 1024;
// After refusing a request the server reads and drops what the peer still sends, so a peer that
// writes its whole request before reading gets to read the refusal instead of a reset connection:
// the declared body of a refused request, else up to this much, and it closes the drain's time
// (kRefusalDrainMs) after the refusal at the latest, however the peer keeps sending.
constexpr qint64 kMaxRefusalDrainBytes = 2 * kMaxRequestBodyBytes;
// A connection over the caps gets its refusal and this long to read it before it is cut.
constexpr int kRefusedConnectionCloseMs = 2000;

// The refusal of a connection over the caps, written before the connection is closed.
// A 503's header: when to try again.
const QByteArray kRetryAfter = "Retry-After: 1\r\n";

const QByteArray kTooManyConnections = [] {
    const QByteArray body = R"({"success":false,"error":"too many connections, try later"})";
    return "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json; charset=utf-8\r\nConnection: close\r\n" + kRetryAfter
           + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}();

QByteArray ReasonPhrase(int status)
{
    switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 413: return "Payload Too Large";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    default: return "Status";
    }
}

QByteArray ErrorBody(const QString &message)
{
    Json::Value body = Json::Value::Object();
    body.Add("success", false);
    body.Add("error", message);
    return Json::Write(body);
}

bool ReadWhole(const QString &fileName, const char *option, const char *what, QByteArray &bytes, QString &error)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("cannot read the %1 file %2 (%3): %4")
                    .arg(QLatin1String(what), fileName, QLatin1String(option), file.errorString());
        return false;
    }
    bytes = file.readAll();
    return true;
}

// A passphrase would be asked on the terminal: the server has none to give.
int NoPassphrase(char *, int, int, void *) { return -1; }

// The server's certificate chain and its key, each checked so that a start with files that
// cannot serve TLS fails saying why, instead of listening while every handshake fails.
bool LoadTlsIdentity(const QString &certFile, const QString &keyFile, QList<QSslCertificate> &chain, QSslKey &key,
                     QString &error)
{
    QByteArray certPem;
    QByteArray keyPem;
    if (!ReadWhole(certFile, "--tls-cert", "certificate", certPem, error) ||
        !ReadWhole(keyFile, "--tls-key", "key", keyPem, error))
        return false;
    chain = QSslCertificate::fromData(certPem, QSsl::Pem);
    BIO *certBio = BIO_new_mem_buf(certPem.constData(), int(certPem.size()));
    X509 *leaf = certBio ? PEM_read_bio_X509(certBio, nullptr, NoPassphrase, nullptr) : nullptr;
    BIO_free(certBio);
    // What failed to parse is told here; nothing of it stays for the TLS connections later.
    ERR_clear_error();
    if (chain.isEmpty() || !leaf) {
        X509_free(leaf);
        error = QStringLiteral("%1 (--tls-cert) holds no PEM certificate (a \"-----BEGIN CERTIFICATE-----\" block)")
                    .arg(certFile);
        return false;
    }
    BIO *keyBio = BIO_new_mem_buf(keyPem.constData(), int(keyPem.size()));
    EVP_PKEY *privateKey = keyBio ? PEM_read_bio_PrivateKey(keyBio, nullptr, NoPassphrase, nullptr) : nullptr;
    BIO_free(keyBio);
    ERR_clear_error();
    const auto done = [&](bool ok) {
        EVP_PKEY_free(privateKey);
        X509_free(leaf);
        return ok;
    };
    if (!privateKey) {
        error =
            keyPem.contains("ENCRYPTED")
                ? QStringLiteral(
                      "the key in %1 (--tls-key) is protected by a passphrase, which the server cannot give: write "
                      "it without one (openssl pkey -in %1 -out NEW.key) and keep that file readable by the server's "
                      "account only")
                      .arg(keyFile)
                : QStringLiteral("%1 (--tls-key) holds no PEM private key (a \"-----BEGIN PRIVATE KEY-----\" block)")
                      .arg(keyFile);
        return done(false);
    }
    const int type = EVP_PKEY_base_id(privateKey);
    if (type != EVP_PKEY_RSA && type != EVP_PKEY_EC) {
        const QString name = type == EVP_PKEY_ED25519 ? QStringLiteral("an Ed25519")
                             : type == EVP_PKEY_ED448 ? QStringLiteral("an Ed448")
                                                      : QStringLiteral("a %1").arg(QLatin1String(OBJ_nid2sn(type)));
        error = QStringLiteral(
                    "the key in %1 (--tls-key) is %2 key; the server serves TLS with an RSA or an EC (P-256) key "
                    "only: make one (openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "
                    "server.key) and a certificate for it")
                    .arg(keyFile, name);
        return done(false);
    }
    if (X509_check_private_key(leaf, privateKey) != 1) {
        ERR_clear_error();
        error =
            QStringLiteral("the key in %1 (--tls-key) is not the key of the certificate in %2 (--tls-cert): give the "
                           "key the certificate was made for (the first certificate of the file is the server's)")
                .arg(keyFile, certFile);
        return done(false);
    }
    key = QSslKey(keyPem, type == EVP_PKEY_RSA ? QSsl::Rsa : QSsl::Ec, QSsl::Pem, QSsl::PrivateKey);
    if (key.isNull()) {
        error = QStringLiteral("the key in %1 (--tls-key) cannot be used for TLS").arg(keyFile);
        return done(false);
    }
    return done(true);
}

} // namespace

QByteArray THttpRequest::Header(QByteArrayView lowerCaseName) const
{
    for (const THttpHeader &header : Headers) {
        if (header.Name == lowerCaseName)
            return header.Value;
    }
    return {};
}

bool AcceptsDeflate(QByteArrayView acceptEncoding)
{
    for (QByteArrayView item : QByteArray(acceptEncoding.toByteArray()).split(',')) {
        const QList<QByteArray> parts = item.toByteArray().split(';');
        if (parts.first().trimmed().toLower() != "deflate")
            continue;
        for (qsizetype i = 1; i < parts.size(); ++i) {
            const QByteArray parameter = parts[i].trimmed().toLower();
            if (parameter.startsWith("q=") && parameter.mid(2).toDouble() <= 0)
                return false;
        }
        return true;
    }
    return false;
}

bool ShouldCompress(qsizetype replyBytes, QByteArrayView acceptEncoding)
{
    return replyBytes > kCompressionThresholdBytes && AcceptsDeflate(acceptEncoding);
}

// The fastest level: replies of many megabytes go over a local network, where the time to
// compress costs more than the bytes it saves.
QByteArray CompressZlib(const QByteArray &data)
{
    TDeflatePiece piece;
    piece.Write(data);
    piece.Finish();
    return JoinZlib({&piece});
}

void EncodeForSending(THttpResponse &response, QByteArrayView acceptEncoding)
{
    if (response.ContentEncoding.isEmpty() && ShouldCompress(response.Body.size(), acceptEncoding)) {
        response.Body = CompressZlib(response.Body);
        response.ContentEncoding = "deflate";
    }
}

class THttpServer::TImpl {
public:
    class TConnection;
    class TListener;

    explicit TImpl(THttpHandler handler) : FHandler(std::move(handler)) {}
    ~TImpl();

    void Accept(qintptr descriptor);
    void Forget(TConnection *connection);
    // The connection that has waited longest for a request that is not a trusted one, from that
    // address (or any when empty); nullptr when every connection is busy or trusted.
    TConnection *SlowestUntrusted(const QString &address) const;

    // Reserves room for more request body bytes: a stranger's (no user's party) in its address's
    // budget first, then every body in the party's share of the memory budget; none and a
    // refusal's reason when either is full.
    std::optional<QString> Reserve(const QString &address, const QString &party, qsizetype bytes)
    {
        const bool stranger = party == AddressParty(address);
        qsizetype &ofAddress = FBufferedPerAddress[address];
        if (stranger && ofAddress + bytes > FMaxBufferedBytesPerAddress) {
            if (ofAddress == 0)
                FBufferedPerAddress.erase(address);
            return QStringLiteral("this address holds too many request bodies; send again later");
        }
        if (!FMemory.TryBook(party, bytes)) {
            if (ofAddress == 0)
                FBufferedPerAddress.erase(address);
            return FMemory.UsedBy(party) + bytes > FMemory.Limit() / kMemoryBudgetPartyShareDivisor
                       ? QStringLiteral("this sender holds too many request bodies and replies; send again later")
                       : QStringLiteral("the server holds too many request bodies and replies; send again later");
        }
        if (stranger)
            ofAddress += bytes;
        else if (ofAddress == 0)
            FBufferedPerAddress.erase(address);
        return std::nullopt;
    }
    void Release(const QString &address, const QString &party, qsizetype bytes)
    {
        FMemory.Release(party, bytes);
        if (party != AddressParty(address))
            return;
        const auto found = FBufferedPerAddress.find(address);
        if (found != FBufferedPerAddress.end() && (found->second -= bytes) <= 0)
            FBufferedPerAddress.erase(found);
    }
    static QString AddressParty(const QString &address) { return QStringLiteral("address ") + address; }
    // The party a request books memory for: its user's, else its address's.
    QString PartyOf(const THttpRequest &request, const QString &address) const
    {
        const QString user = FParty ? FParty(request) : QString();
        return user.isEmpty() ? AddressParty(address) : QStringLiteral("user ") + user;
    }

    THttpHandler FHandler;
    std::function<QString(const THttpRequest &)> FTrusted;
    std::map<QString, int> FTrustedPerSession;
    std::function<bool(const THttpRequest &)> FBudgetExempt;
    std::function<QString(const THttpRequest &)> FParty;
    int FRefusalDrainMs = kRefusalDrainMs;
    TMemoryBudget FMemory;
    qsizetype FMaxBufferedBytesPerAddress = kMaxBufferedRequestBytesPerAddress;
    int FConnectionsPerAddressCap = kMaxConnectionsPerAddress;
    std::unique_ptr<TListener> FListener;
    std::optional<QSslConfiguration> FTls;
    std::set<TConnection *> FConnections;
    std::map<QString, int> FConnectionsPerAddress;
    std::map<QString, qsizetype> FBufferedPerAddress;
    quint64 FLastRequestId = 0;
    quint64 FLastConnectionId = 0;
};

class THttpServer::TImpl::TListener : public QTcpServer {
public:
    explicit TListener(TImpl &server) : FServer(server) {}

protected:
    void incomingConnection(qintptr descriptor) override { FServer.Accept(descriptor); }

private:
    TImpl &FServer;
};

// One client connection: reads one request at a time, hands it to the handler and writes the
// reply before it reads the next one.
class THttpServer::TImpl::TConnection : public QObject {
public:
    TConnection(TImpl &server, QTcpSocket *socket) : FServer(server), FSocket(socket), FId(++server.FLastConnectionId)
    {
        FClock.start();
        socket->setParent(this);
        socket->setReadBufferSize(kSocketReadBufferBytes);
        // A reply leaves in pieces (its head, then its body); waiting for the peer to acknowledge
        // one piece before sending the next would hold each reply for the peer's delayed ack.
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        FTimer.setSingleShot(true);
        QObject::connect(&FTimer, &QTimer::timeout, this, [this] { OnTimeout(); });
        QObject::connect(socket, &QTcpSocket::readyRead, this, [this] { Process(); });
        QObject::connect(socket, &QTcpSocket::bytesWritten, this, [this] { WriteMore(); });
        QObject::connect(socket, &QTcpSocket::disconnected, this, [this] { Drop(); });
        QObject::connect(socket, &QAbstractSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
            // A peer that does not speak TLS gets nothing but the closed connection.
            if (error == QAbstractSocket::SslHandshakeFailedError)
                FSocket->abort();
            if (FSocket->state() != QAbstractSocket::ConnectedState)
                Drop();
        });
        FTimer.start(kRequestArrivalTimeoutMs);
    }

    ~TConnection() override
    {
        QObject::disconnect(FSocket, nullptr, this, nullptr);
        ReleaseBody();
        ReleaseReply();
        ReleaseTrust();
    }

    QHostAddress PeerAddress() const { return FPeerAddress; }
    void SetPeerAddress(const QHostAddress &address)
    {
        FPeerAddress = address;
        FPeerAddressText = address.toString();
    }

    // Draining a refused request, or waiting for a request (idle between requests, or its head or
    // body still arriving) for kSlowPeerMs, unless the body arriving is a trusted request's: such a
    // connection gives its place up to a newcomer when its address or the server is full.
    bool Evictable() const
    {
        if (FState == TState::Draining)
            return true;
        if (FState == TState::Body && !FTrustKey.isEmpty())
            return false;
        return (FState == TState::Head || FState == TState::Body) && WaitedMs() >= kSlowPeerMs;
    }
    // How long it has been waiting so.
    qint64 WaitedMs() const { return FClock.elapsed() - FWaitingSinceMs; }

    void Evict()
    {
        FSocket->abort();
        Drop();
    }

    void Answer(quint64 requestId, THttpResponse response)
    {
        Q_ASSERT(QThread::currentThread() == thread());
        if (FState != TState::Busy || requestId != FRequestId)
            return;
        ReleaseBody();
        FState = TState::Writing;
        Write(std::move(response), FAcceptEncoding);
    }

    void Drop()
    {
        if (FDropped)
            return;
        FDropped = true;
        ReleaseBody();
        ReleaseReply();
        ReleaseTrust();
        FServer.Forget(this);
        deleteLater();
    }

private:
    enum class TState { Head, Body, Busy, Writing, Draining, Closing };

    // A dropped connection holds nothing and may be deleted after the server is gone, so it no
    // longer touches the server.
    void ReleaseBody()
    {
        if (FReservedBytes > 0)
            FServer.Release(FPeerAddressText, FParty, FReservedBytes);
        FReservedBytes = 0;
        if (FWorkingBytes > 0)
            FServer.FMemory.Release(FParty, FWorkingBytes);
        FWorkingBytes = 0;
    }

    // A reply counts against the party's memory until the peer has read it.
    void BookReply(qsizetype bytes)
    {
        ReleaseReply();
        if (FParty.isEmpty())
            FParty = TImpl::AddressParty(FPeerAddressText);
        FServer.FMemory.Book(FParty, bytes);
        FReplyBytes = bytes;
    }
    void ReleaseReply()
    {
        if (FReplyBytes > 0)
            FServer.FMemory.Release(FParty, FReplyBytes);
        FReplyBytes = 0;
    }

    // A request that has arrived starts when its party is within its share of the memory budget
    // and the budget has room for its working state; otherwise it is answered 503 with
    // Retry-After, and the connection stays open for the retry.
    bool Admit()
    {
        // A party that holds nothing else can always run a request of the largest body.
        const qsizetype share = FServer.FMemory.Limit() / kMemoryBudgetPartyShareDivisor;
        const qsizetype working = FExempt ? 0
                                          : std::min(FRequest.Body.size() * kRequestWorkingStateFactor,
                                                     std::max<qsizetype>(share - FReservedBytes - 1, 0));
        if (FExempt || (FServer.FMemory.Admits(FParty) && FServer.FMemory.TryBook(FParty, working))) {
            FWorkingBytes = working;
            return true;
        }
        ReleaseBody();
        ReleaseTrust();
        FRequest = {};
        THttpResponse response;
        response.Status = 503;
        response.Body = ErrorBody(kShortOfMemoryError.toString());
        FState = TState::Writing;
        Write(std::move(response), {});
        return false;
    }

    void ReleaseTrust()
    {
        if (FTrustKey.isEmpty())
            return;
        const auto found = FServer.FTrustedPerSession.find(FTrustKey);
        if (found != FServer.FTrustedPerSession.end() && --found->second <= 0)
            FServer.FTrustedPerSession.erase(found);
        FTrustKey.clear();
    }

    // The request keeps its connection's place while it arrives when its session is trusted and
    // has no more requests doing so than a working client.
    void TakeTrust()
    {
        ReleaseTrust();
        const QString key = FServer.FTrusted ? FServer.FTrusted(FRequest) : QString();
        if (key.isEmpty())
            return;
        int &count = FServer.FTrustedPerSession[key];
        if (count >= kMaxTrustedConnectionsPerSession)
            return;
        ++count;
        FTrustKey = key;
    }

    // Hands the socket the next piece of the reply when it has written the last one; once all is
    // written the connection reads its next request, or closes.
    void WriteMore()
    {
        if (!FWritePending)
            return;
        if (FSocket->bytesToWrite() < kReplyChunkBytes && FOutgoingAt < FOutgoing.size()) {
            const qsizetype length = std::min(kReplyChunkBytes, FOutgoing.size() - FOutgoingAt);
            FSocket->write(FOutgoing.constData() + FOutgoingAt, length);
            FOutgoingAt += length;
        }
        if (FState == TState::Writing || FState == TState::Closing)
            FTimer.start(kReplyWriteTimeoutMs);
        if (FOutgoingAt < FOutgoing.size())
            return;
        FOutgoing.clear();
        FOutgoingAt = 0;
        FWritePending = false;
        ReleaseReply();
        if (FState != TState::Writing)
            return;
        if (!FKeepAlive) {
            Close();
            return;
        }
        FState = TState::Head;
        FWaitingSinceMs = FClock.elapsed();
        FTimer.start(FBuffer.isEmpty() ? kIdleConnectionTimeoutMs : kRequestArrivalTimeoutMs);
        Process();
    }

    void Process()
    {
        if (FState == TState::Draining) {
            Drain();
            return;
        }
        if (FState == TState::Busy || FState == TState::Writing || FState == TState::Closing)
            return;
        const bool wasEmpty = FBuffer.isEmpty();
        FBuffer += FSocket->readAll();
        if (wasEmpty && !FBuffer.isEmpty() && FState == TState::Head)
            FTimer.start(kRequestArrivalTimeoutMs);
        if (FState == TState::Head && !ReadHead())
            return;
        if (FState == TState::Body && !BookArrived())
            return;
        if (FState == TState::Body && FBuffer.size() >= FBodyLength) {
            FRequest.Body = FBuffer.left(FBodyLength);
            FBuffer.remove(0, FBodyLength);
            Dispatch();
        }
    }

    // True when the head is complete and valid; then the body is read next.
    bool ReadHead()
    {
        const qsizetype end = FBuffer.indexOf("\r\n\r\n");
        if (end < 0) {
            // The terminator may still be on its way after a head of exactly the limit.
            if (FBuffer.size() >= kMaxRequestHeaderBytes + 4)
                Fail(431, QStringLiteral("the request head is longer than %1 bytes").arg(kMaxRequestHeaderBytes));
            return false;
        }
        if (end > kMaxRequestHeaderBytes) {
            Fail(431, QStringLiteral("the request head is longer than %1 bytes").arg(kMaxRequestHeaderBytes));
            return false;
        }
        const QList<QByteArray> lines = FBuffer.left(end).split('\n');
        FBuffer.remove(0, end + 4);

        FRequest = {};
        FRequest.PeerAddress = FSocket->peerAddress();
        FRequest.ConnectionId = FId;
        const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
        if (requestLine.size() != 3 || !requestLine[1].startsWith('/')) {
            Fail(400, QStringLiteral("malformed request line"));
            return false;
        }
        const QByteArray version = requestLine[2];
        if (version != "HTTP/1.1" && version != "HTTP/1.0") {
            Fail(505, QStringLiteral("only HTTP/1.0 and HTTP/1.1 are served"));
            return false;
        }
        FRequest.Method = requestLine[0];
        const qsizetype question = requestLine[1].indexOf('?');
        FRequest.Path = question < 0 ? requestLine[1] : requestLine[1].left(question);
        FRequest.Query = question < 0 ? QByteArray() : requestLine[1].mid(question + 1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon <= 0) {
                Fail(400, QStringLiteral("malformed header line"));
                return false;
            }
            FRequest.Headers.append({lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed()});
        }

        const QByteArray connection = FRequest.Header("connection").toLower();
        FKeepAlive = version == "HTTP/1.1" ? !connection.contains("close") : connection.contains("keep-alive");
        FAcceptEncoding = FRequest.Header("accept-encoding");
        if (!FRequest.Header("transfer-encoding").isEmpty()) {
            Fail(501, QStringLiteral("request bodies must come with a Content-Length"));
            return false;
        }
        FBodyLength = 0;
        const QByteArray length = FRequest.Header("content-length");
        // Lengths that differ leave the end of the body, and so the next request, in doubt.
        for (const THttpHeader &header : FRequest.Headers) {
            if (header.Name == "content-length" && header.Value != length) {
                Fail(400, QStringLiteral("the request has Content-Length headers that differ"));
                return false;
            }
        }
        if (!length.isEmpty()) {
            bool ok = false;
            FBodyLength = length.toLongLong(&ok);
            if (!ok || FBodyLength < 0 || !std::all_of(length.begin(), length.end(), [](char c) { return c >= '0' && c <= '9'; })) {
                Fail(400, QStringLiteral("invalid Content-Length"));
                return false;
            }
        }
        if (FBodyLength > kMaxRequestBodyBytes) {
            // A peer that asked to continue first sends no body.
            const bool bodyComing = FRequest.Header("expect").toLower() != "100-continue";
            Fail(413, QStringLiteral("the request body is longer than %1 bytes").arg(kMaxRequestBodyBytes),
                 bodyComing ? FBodyLength : 0);
            return false;
        }
        TakeTrust();
        FParty = FServer.PartyOf(FRequest, FPeerAddressText);
        FRequest.Party = FParty;
        FExempt = FServer.FBudgetExempt && FServer.FBudgetExempt(FRequest);
        if (FExempt && FBodyLength > kMaxExemptBodyBytes) {
            Fail(413, QStringLiteral("the request body is longer than %1 bytes").arg(kMaxExemptBodyBytes), FBodyLength);
            return false;
        }
        if (!Book(std::min<qsizetype>(FBodyLength, kHeadBookingBytes)))
            return false;
        if (FRequest.Header("expect").toLower() == "100-continue")
            FSocket->write("HTTP/1.1 100 Continue\r\n\r\n");
        FState = TState::Body;
        return true;
    }

    // Books room for the body bytes that have arrived, so that only what peers actually sent
    // counts against the server's budget. False after refusing the request.
    bool BookArrived() { return Book(std::min<qsizetype>(FBuffer.size(), FBodyLength)); }

    // Makes the connection's booking at least `bytes`.
    bool Book(qsizetype bytes)
    {
        if (FExempt || bytes <= FReservedBytes)
            return true;
        if (const std::optional<QString> refusal = FServer.Reserve(FPeerAddressText, FParty, bytes - FReservedBytes)) {
            Fail(503, *refusal, 0, false);
            return false;
        }
        FReservedBytes = bytes;
        return true;
    }

    void Dispatch()
    {
        if (!Admit())
            return;
        ReleaseTrust();
        FState = TState::Busy;
        FTimer.stop();
        FRequestId = ++FServer.FLastRequestId;
        FServer.FHandler(std::move(FRequest), THttpResponder(this, FRequestId));
    }

    // Answers a request the server could not read and then closes, since the rest of the stream
    // cannot be trusted to start a new request. declaredBody: the bytes the peer announced it
    // still sends (the body of a refused request), 0 when unknown. A refusal for want of room
    // closes without reading more (drain false).
    void Fail(int status, const QString &message, qint64 declaredBody = 0, bool drain = true)
    {
        FKeepAlive = false;
        ReleaseBody();
        ReleaseTrust();
        THttpResponse response;
        response.Status = status;
        response.Body = ErrorBody(message);
        Write(std::move(response), {});
        FState = TState::Draining;
        const bool toEnd = declaredBody > 0 && declaredBody <= kMaxRefusalDrainBytes;
        FDrainLeft = drain ? (toEnd ? declaredBody : kMaxRefusalDrainBytes) - FBuffer.size() : 0;
        FBuffer.clear();
        // One deadline for the whole drain: bytes that keep coming do not extend it.
        FTimer.start(FServer.FRefusalDrainMs);
        Drain();
    }

    // Drops what arrived; closes once the declared body is read or the bound is reached.
    void Drain()
    {
        FDrainLeft -= FSocket->readAll().size();
        if (FDrainLeft <= 0)
            Close();
    }

    void OnTimeout()
    {
        if (FState == TState::Busy)
            return;
        // A peer that does not read what it is sent holds only its connection, and only for a while.
        if (FState == TState::Writing || FState == TState::Closing) {
            FSocket->abort();
            Drop();
            return;
        }
        if (FState == TState::Draining || (FState == TState::Head && FBuffer.isEmpty()))
            Close();
        else
            Fail(408, QStringLiteral("the request did not arrive within %1 ms").arg(kRequestArrivalTimeoutMs));
    }

    void Write(THttpResponse response, const QByteArray &acceptEncoding)
    {
        EncodeForSending(response, acceptEncoding);
        QByteArray head = "HTTP/1.1 " + QByteArray::number(response.Status) + ' ' + ReasonPhrase(response.Status) + "\r\n";
        head += "Content-Type: " + response.ContentType + "\r\n";
        if (!response.ContentEncoding.isEmpty())
            head += "Content-Encoding: " + response.ContentEncoding + "\r\n";
        head += "Content-Length: " + QByteArray::number(response.Body.size()) + "\r\n";
        head += FKeepAlive ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
        if (response.Status == 503)
            head += kRetryAfter;
        head += "\r\n";
        FSocket->write(head);
        BookReply(response.Body.size());
        FOutgoing = std::move(response.Body);
        FOutgoingAt = 0;
        FWritePending = true;
        FTimer.start(kReplyWriteTimeoutMs);
        WriteMore();
    }

    void Close()
    {
        FState = TState::Closing;
        FTimer.start(kReplyWriteTimeoutMs);
        FSocket->disconnectFromHost();
        if (FSocket->state() == QAbstractSocket::UnconnectedState)
            Drop();
    }

    TImpl &FServer;
    QTcpSocket *FSocket;
    const quint64 FId;
    QTimer FTimer;
    TState FState = TState::Head;
    QByteArray FBuffer;
    THttpRequest FRequest;
    qsizetype FBodyLength = 0;
    qint64 FDrainLeft = 0;
    bool FKeepAlive = true;
    QByteArray FAcceptEncoding;
    quint64 FRequestId = 0;
    bool FDropped = false;
    qsizetype FReservedBytes = 0;
    // The party the request books memory for, its working state's and its reply's booking.
    QString FParty;
    qsizetype FWorkingBytes = 0;
    qsizetype FReplyBytes = 0;
    QByteArray FOutgoing;
    qsizetype FOutgoingAt = 0;
    bool FWritePending = false;
    QHostAddress FPeerAddress;
    QString FPeerAddressText;
    // The request is exempt from the body budgets (THttpServer::SetBudgetExempt).
    bool FExempt = false;
    // The session of the trusted request arriving (THttpServer::SetTrusted); empty for none.
    QString FTrustKey;
    QElapsedTimer FClock;
    qint64 FWaitingSinceMs = 0;
};

THttpServer::TImpl::TConnection *THttpServer::TImpl::SlowestUntrusted(const QString &address) const
{
    TConnection *slowest = nullptr;
    qint64 slowestWaitedMs = -1;
    for (TConnection *connection : FConnections) {
        if (!connection->Evictable() || (!address.isEmpty() && connection->PeerAddress().toString() != address))
            continue;
        const qint64 waitedMs = connection->WaitedMs();
        if (waitedMs > slowestWaitedMs) {
            slowest = connection;
            slowestWaitedMs = waitedMs;
        }
    }
    return slowest;
}

void THttpServer::TImpl::Forget(TConnection *connection)
{
    if (FConnections.erase(connection) == 0)
        return;
    const auto count = FConnectionsPerAddress.find(connection->PeerAddress().toString());
    if (count != FConnectionsPerAddress.end() && --count->second <= 0)
        FConnectionsPerAddress.erase(count);
}

THttpServer::TImpl::~TImpl()
{
    for (TConnection *connection : std::set<TConnection *>(FConnections))
        delete connection;
}

void THttpServer::TImpl::Accept(qintptr descriptor)
{
    QTcpSocket *socket = FTls ? new QSslSocket : new QTcpSocket;
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    if (!FTls && !socket->peerAddress().isLoopback()) {
        // Plain HTTP carries passwords and tokens in the clear; only this machine may use it.
        socket->abort();
        delete socket;
        return;
    }
    const QHostAddress address = socket->peerAddress();
    // A full address or server makes room by closing the connection that has waited longest for a
    // request of no trusted session: slow peers cannot keep the others out.
    const QString addressText = address.toString();
    if (FConnectionsPerAddress[addressText] >= FConnectionsPerAddressCap) {
        if (TConnection *slowest = SlowestUntrusted(addressText))
            slowest->Evict();
    }
    if (static_cast<int>(FConnections.size()) >= kMaxConnections) {
        if (TConnection *slowest = SlowestUntrusted(QString()))
            slowest->Evict();
    }
    if (FConnectionsPerAddress[addressText] >= FConnectionsPerAddressCap
        || static_cast<int>(FConnections.size()) >= kMaxConnections) {
        socket->setParent(FListener.get());
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        QTimer::singleShot(kRefusedConnectionCloseMs, socket, &QTcpSocket::abort);
        if (FTls) {
            socket->disconnectFromHost();
            return;
        }
        // The peer closes once it has read the refusal. What it sent meanwhile is read and
        // dropped: a close with unread bytes would reset the connection, and the peer would see
        // the reset instead of the refusal it may retry.
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] { socket->readAll(); });
        socket->write(kTooManyConnections);
        return;
    }
    auto *connection = new TConnection(*this, socket);
    connection->SetPeerAddress(address);
    ++FConnectionsPerAddress[address.toString()];
    FConnections.insert(connection);
    if (FTls) {
        auto *tls = static_cast<QSslSocket *>(socket);
        tls->setSslConfiguration(*FTls);
        tls->startServerEncryption();
    }
}

void THttpResponder::Send(THttpResponse response) const
{
    if (auto *connection = static_cast<THttpServer::TImpl::TConnection *>(FConnection.data()))
        connection->Answer(FRequestId, std::move(response));
}

THttpServer::THttpServer(THttpHandler handler) : FImpl(std::make_unique<TImpl>(std::move(handler))) {}

void THttpServer::SetTrusted(std::function<QString(const THttpRequest &)> trusted)
{
    FImpl->FTrusted = std::move(trusted);
}

void THttpServer::SetRefusalDrainMs(int milliseconds)
{
    FImpl->FRefusalDrainMs = milliseconds;
}

void THttpServer::SetBudgetExempt(std::function<bool(const THttpRequest &)> exempt)
{
    FImpl->FBudgetExempt = std::move(exempt);
}

void THttpServer::SetBudgets(qsizetype memoryBytes, qsizetype addressBodyBytes)
{
    FImpl->FMemory.SetLimit(memoryBytes);
    FImpl->FMaxBufferedBytesPerAddress = addressBodyBytes;
}

TMemoryBudget &THttpServer::Memory()
{
    return FImpl->FMemory;
}

void THttpServer::SetParty(std::function<QString(const THttpRequest &)> party)
{
    FImpl->FParty = std::move(party);
}

void THttpServer::SetConnectionsPerAddress(int connections)
{
    FImpl->FConnectionsPerAddressCap = connections;
}

THttpServer::~THttpServer() = default;

bool THttpServer::Listen(const QHostAddress &address, quint16 port, const QString &certFile, const QString &keyFile,
                         QString &error)
{
    if (certFile.isEmpty()) {
        if (!address.isLoopback()) {
            error = QStringLiteral("plain HTTP is served on loopback addresses only; %1 needs --tls-cert and --tls-key")
                        .arg(address.toString());
            return false;
        }
    } else {
        if (!QSslSocket::supportsSsl()) {
            error = QStringLiteral("TLS is not available: %1").arg(QSslSocket::sslLibraryVersionString());
            return false;
        }
        QList<QSslCertificate> chain;
        QSslKey key;
        if (!LoadTlsIdentity(certFile, keyFile, chain, key, error))
            return false;
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setLocalCertificateChain(chain);
        tls.setPrivateKey(key);
        tls.setProtocol(QSsl::TlsV1_2);
        tls.setPeerVerifyMode(QSslSocket::VerifyNone);
        // Ephemeral key exchanges only, so that a recorded session stays secret should the key
        // become known later.
        QList<QSslCipher> ciphers;
        for (const QSslCipher &cipher : tls.ciphers()) {
            if (cipher.keyExchangeMethod().startsWith(u"ECDH") || cipher.keyExchangeMethod().startsWith(u"DH"))
                ciphers << cipher;
        }
        tls.setCiphers(ciphers);
        FImpl->FTls = tls;
    }
    FImpl->FListener = std::make_unique<TImpl::TListener>(*FImpl);
    FImpl->FListener->setListenBacklogSize(kListenBacklog);
    if (!FImpl->FListener->listen(address, port)) {
        error = QStringLiteral("cannot listen on %1:%2: %3").arg(address.toString()).arg(port).arg(FImpl->FListener->errorString());
        FImpl->FListener.reset();
        return false;
    }
    return true;
}

quint16 THttpServer::Port() const
{
    return FImpl->FListener ? FImpl->FListener->serverPort() : 0;
}

void THttpServer::Close()
{
    FImpl->FListener.reset();
    for (TImpl::TConnection *connection : std::set<TImpl::TConnection *>(FImpl->FConnections))
        delete connection;
    FImpl->FConnections.clear();
    FImpl->FConnectionsPerAddress.clear();
}

quint64 RaiseDescriptorLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 0;
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
    }
    return static_cast<quint64>(limit.rlim_cur);
}

} // namespace DataServer
