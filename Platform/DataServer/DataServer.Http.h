#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QHostAddress>
#include <QList>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

// The HTTP/1.1 side of the data server: requests with a Content-Length body, keep-alive, TLS,
// deflate-compressed replies. Requests are read on the thread that owns the server and handed
// to one handler; the handler may answer later, from that same thread.
namespace DataServer {

class TMemoryBudget;

// A request head longer than this is refused (431) before it is read further.
inline constexpr qsizetype kMaxRequestHeaderBytes = 16 * 1024;
// A body longer than this is refused (413) from its Content-Length, before any of it is read.
inline constexpr qsizetype kMaxRequestBodyBytes = 16 * 1024 * 1024;
// A request must arrive whole within this time after its first byte (408 otherwise), so a peer
// that stalls cannot hold a connection.
inline constexpr int kRequestArrivalTimeoutMs = 30000;
// A kept-alive connection with no request for this long is closed.
inline constexpr int kIdleConnectionTimeoutMs = 60000;
// A refused request's connection reads and drops what the peer still sends for this long at most.
inline constexpr int kRefusalDrainMs = 10000;
// Replies longer than this are compressed when the request accepts deflate.
inline constexpr qsizetype kCompressionThresholdBytes = 1024;
// The request bodies held at once count against the server's memory budget
// (DataServer.MemoryBudget.h), from their first byte until their reply is written, together with the
// working state of the requests being served and the replies not yet read: a request whose body
// would go past its party's share or the budget (or, for a peer not logged in, past its address's
// budget below) is refused (503) and its connection closed, so half-sent or queued bodies cannot
// fill the memory; a request that has arrived while its party or the budget is full is answered
// 503 with Retry-After. A body counts with the bytes that have arrived of it, and with at most
// kHeadBookingBytes as soon as its head has: a head that announces a large body books no more than
// that until the body comes.
inline constexpr qsizetype kHeadBookingBytes = 64 * 1024;
// The request bodies of one address held at once by peers not logged in: such a body counts
// against its address before it counts against the server, so one address never takes the whole
// budget. A logged-in user's bodies count against that user's share instead, wherever they come from.
inline constexpr qsizetype kMaxBufferedRequestBytesPerAddress = 48 * 1024 * 1024;
// A request that the server exempts from the budgets (THttpServer::SetBudgetExempt: the login)
// has a body of at most this; it is never refused for want of room.
inline constexpr qsizetype kMaxExemptBodyBytes = 64 * 1024;
// Connections from one address (unless set otherwise: SetConnectionsPerAddress), and in all. A newcomer past a cap takes the place of the
// connection that has waited longest for a request (idle, or its request still arriving), once
// that one has waited kSlowPeerMs and unless it is receiving a trusted request
// (THttpServer::SetTrusted); when there is none such it is answered 503 (which clients retry) and
// closed. An idle connection gives way whoever holds it.
inline constexpr int kMaxConnectionsPerAddress = 32;
inline constexpr int kMaxConnections = 1024;
// Connections the system completes before the server takes them: a shop's workstations that all
// connect at one moment wait in this queue instead of having their openings dropped and sent
// again a second later (the listener's default of 50 is far below kMaxConnections).
inline constexpr int kListenBacklog = kMaxConnections;
// A request that is still on its way after this long is a slow peer's: sooner, it is a client's
// that has just connected, and cutting it would lose a request the client already sent.
inline constexpr int kSlowPeerMs = 2000;
// Requests of one trusted session that keep their connections' places at once: as many as a
// working client has on their way together; its further ones are treated like anyone's.
inline constexpr int kMaxTrustedConnectionsPerSession = 4;

// Raises the process's soft limit of open descriptors to its hard limit, so the connections the
// caps above admit, the database files and the engine's own descriptors all fit. The soft limit
// it ends with.
quint64 RaiseDescriptorLimit();
// A reply is handed to the socket in pieces of this size as the peer reads it.
inline constexpr qsizetype kReplyChunkBytes = 256 * 1024;
// A peer that reads nothing of a reply for this long is disconnected.
inline constexpr int kReplyWriteTimeoutMs = 30000;

struct THttpHeader {
    QByteArray Name;
    QByteArray Value;
};

struct THttpRequest {
    QByteArray Method;
    QByteArray Path;
    QByteArray Query;
    // Names in lower case, values trimmed.
    QList<THttpHeader> Headers;
    QByteArray Body;
    QHostAddress PeerAddress;
    // Tells the server's connections apart; never 0.
    quint64 ConnectionId = 0;
    // Whom the request's memory counts against (TMemoryBudget): its user, else its address.
    QString Party;

    // The first header of that (lower-case) name; empty when absent.
    QByteArray Header(QByteArrayView lowerCaseName) const;
};

struct THttpResponse {
    int Status = 200;
    QByteArray ContentType = QByteArrayLiteral("application/json; charset=utf-8");
    QByteArray Body;
    // Set when Body is already compressed (EncodeForSending); empty otherwise.
    QByteArray ContentEncoding;
};

// The reply channel of one request. Send it once, on the server's thread; a request whose
// connection has gone meanwhile is answered into nothing.
class THttpResponder {
public:
    void Send(THttpResponse response) const;

private:
    friend class THttpServer;
    THttpResponder(QObject *connection, quint64 requestId) : FConnection(connection), FRequestId(requestId) {}

    QPointer<QObject> FConnection;
    quint64 FRequestId;
};

using THttpHandler = std::function<void(THttpRequest request, THttpResponder responder)>;

class THttpServer {
public:
    explicit THttpServer(THttpHandler handler);
    ~THttpServer();
    // Tells from a request's head which session it comes from when that session's requests keep
    // their connections' places while they arrive (the data server: a logged-in user's session);
    // empty for none. Called on the server's thread.
    void SetTrusted(std::function<QString(const THttpRequest &)> trusted);
    // The drain of a refused request's connection; kRefusalDrainMs unless set.
    void SetRefusalDrainMs(int milliseconds);
    // Tells from a request's head that its body, at most kMaxExemptBodyBytes, counts against no
    // budget (the data server: the login). Called on the server's thread.
    void SetBudgetExempt(std::function<bool(const THttpRequest &)> exempt);
    // The memory budget of the server and the body budget of one address
    // (kDefaultMemoryBudgetBytes and kMaxBufferedRequestBytesPerAddress unless set).
    void SetBudgets(qsizetype memoryBytes, qsizetype addressBodyBytes);
    // Tells from a request's head which logged-in user it comes from (empty for none): that user's
    // requests share one part of the memory budget. Called on the server's thread.
    void SetParty(std::function<QString(const THttpRequest &)> party);
    // The memory budget the connections book in; a worker asks it before it serves a request.
    TMemoryBudget &Memory();
    // The connections one address may hold; kMaxConnectionsPerAddress unless set.
    void SetConnectionsPerAddress(int connections);
    THttpServer(const THttpServer &) = delete;
    THttpServer &operator=(const THttpServer &) = delete;

    // Plain HTTP only on a loopback address; with a certificate and key (PEM files) HTTPS with
    // TLS 1.2 on any address. Port 0 picks a free port.
    bool Listen(const QHostAddress &address, quint16 port, const QString &certFile, const QString &keyFile,
                QString &error);
    quint16 Port() const;
    // Stops accepting and drops every connection, answered or not.
    void Close();

private:
    friend class THttpResponder;
    class TImpl;
    std::unique_ptr<TImpl> FImpl;
};

// True when an Accept-Encoding header lists deflate without "q=0".
bool AcceptsDeflate(QByteArrayView acceptEncoding);
// A reply of this length is compressed for a request with that Accept-Encoding.
bool ShouldCompress(qsizetype replyBytes, QByteArrayView acceptEncoding);
// The zlib stream (RFC 1950: header, deflate data, checksum) of data.
QByteArray CompressZlib(const QByteArray &data);
// Compresses the body as the request's Accept-Encoding allows, on the thread that made it, so the
// thread that serves the connections does not.
void EncodeForSending(THttpResponse &response, QByteArrayView acceptEncoding);

} // namespace DataServer
