/*
 * Runs a small HTTP or HTTPS server on the loopback interface whose replies come from a handler
 * passed in by the test. One background thread takes connections in turn: it accepts, does the TLS
 * handshake if configured, reads a single request, records it and calls the handler, after which
 * the connection closes. The test's thread and the serving thread share the recorded requests
 * under a mutex and a handshake counter that is atomic. A byte written to a pipe on destruction
 * wakes the socket waits so the thread can be joined. Free functions at the end build replies,
 * compressed bodies and a port that refuses connections.
 */
#include "kvtClient.IndyHttp.TestPeer.h"

#include <QList>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <zlib.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace IndyHttpTest {

namespace {

// Requests of a test are small; a peer that reads more has met a broken client.
constexpr qsizetype kMaxRequestBytes = 16 * 1024 * 1024;

int Elapsed(std::chrono::steady_clock::time_point AStart)
{
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - AStart).count());
}

// Waits until AFd is readable or the stop pipe fires; false on stop or the wait limit.
bool WaitReadable(int AFd, int AStopFd, std::chrono::milliseconds ALimit)
{
    const auto start = std::chrono::steady_clock::now();
    while (Elapsed(start) < ALimit.count()) {
        pollfd fds[2] = {{AFd, POLLIN, 0}, {AStopFd, POLLIN, 0}};
        const int rc = ::poll(fds, 2, static_cast<int>(ALimit.count()) - Elapsed(start));
        // A signal cut the wait short; the next pass asks for the time left, so 300 ms into a 1000
        // ms limit it polls for 700.
        if (rc < 0 && errno == EINTR)
            continue;
        // Stop wins over pending data. The byte in the pipe is not read, so it stays readable and
        // ends later waits too.
        if (rc <= 0 || (fds[1].revents & POLLIN))
            return false;
        // Hangup and error count as readable as well, so that the following read reports them.
        if (fds[0].revents)
            return true;
    }
    return false;
}

// Owns the socket and the SSL object, but merely borrows the stop descriptor, which belongs to the
// peer's state.
class TConnection final : public TPeerConnection {
public:
    TConnection(int AFd, SSL *ASsl, int AStopFd, int AIndex) : FFd(AFd), FSsl(ASsl), FStopFd(AStopFd), FIndex(AIndex) {}

    ~TConnection() override
    {
        if (FSsl) {
            // Sends the TLS close notice while the socket is still open; SSL_free does not close a
            // descriptor given through SSL_set_fd.
            SSL_shutdown(FSsl);
            SSL_free(FSsl);
        }
        ::close(FFd);
    }

    // Collects bytes until the head and the announced body are complete. False means the client
    // closed, a wait ended, the head was malformed or the size limit was passed.
    bool ReadRequest()
    {
        QByteArray data;
        qsizetype headerEnd = -1;
        qsizetype contentLength = 0;
        while (true) {
            if (headerEnd < 0) {
                headerEnd = data.indexOf("\r\n\r\n");
                if (headerEnd >= 0 && !ParseHead(data.left(headerEnd), contentLength))
                    return false;
            }
            // The 4 is the blank line's "\r\n\r\n": with the head ending at 40 and a
            // Content-Length of 5, the request is complete at 49 bytes. Bytes beyond that are
            // dropped.
            if (headerEnd >= 0 && data.size() >= headerEnd + 4 + contentLength) {
                FRequest.Body = data.mid(headerEnd + 4, contentLength);
                return true;
            }
            char buffer[16384];
            const int n = Receive(buffer, sizeof buffer);
            if (n <= 0 || data.size() + n > kMaxRequestBytes)
                return false;
            data.append(buffer, n);
        }
    }

    const TPeerRequest &Request() const override { return FRequest; }
    int Index() const override { return FIndex; }

    void Write(QByteArrayView ABytes) override
    {
        qsizetype sent = 0;
        while (sent < ABytes.size()) {
            // Either call may take part of the data, hence the loop. MSG_NOSIGNAL turns a plain
            // send to a closed socket into an error instead of SIGPIPE.
            const int n = FSsl ? SSL_write(FSsl, ABytes.data() + sent, static_cast<int>(ABytes.size() - sent))
                               : static_cast<int>(::send(FFd, ABytes.data() + sent, ABytes.size() - sent, MSG_NOSIGNAL));
            // A failed write ends quietly; the handler is not told that the client has gone.
            if (n <= 0)
                return;
            sent += n;
        }
    }

    void WriteSlowly(QByteArrayView ABytes, int APieces, std::chrono::milliseconds APause) override
    {
        // Rounds up, so 10 bytes in 3 pieces go out as 4, 4 and 2. Short data may need fewer
        // pieces than asked: 4 bytes in 3 become 2 and 2. APieces must not be zero.
        const qsizetype piece = qMax<qsizetype>(1, (ABytes.size() + APieces - 1) / APieces);
        for (qsizetype at = 0; at < ABytes.size(); at += piece) {
            if (at > 0)
                std::this_thread::sleep_for(APause);
            Write(ABytes.sliced(at, qMin(piece, ABytes.size() - at)));
        }
    }

    // Discards whatever still arrives until the client closes, the peer is stopped or a wait runs
    // out; new data starts a new wait.
    void WaitForClientClose() override
    {
        char buffer[256];
        while (WaitReadable(FFd, FStopFd, kPeerWaitLimit)) {
            if (Receive(buffer, sizeof buffer) <= 0)
                return;
        }
    }

private:
    int Receive(char *ABuffer, int ASize)
    {
        if (!FSsl && !WaitReadable(FFd, FStopFd, kPeerWaitLimit))
            return -1;
        if (FSsl) {
            // Decrypted bytes may already sit inside OpenSSL, where poll cannot see them, so the
            // socket is waited on just when none are pending.
            if (SSL_pending(FSsl) == 0 && !WaitReadable(FFd, FStopFd, kPeerWaitLimit))
                return -1;
            return SSL_read(FSsl, ABuffer, ASize);
        }
        return static_cast<int>(::recv(FFd, ABuffer, ASize, 0));
    }

    bool ParseHead(const QByteArray &AHead, qsizetype &AContentLength)
    {
        const QList<QByteArray> lines = AHead.split('\n');
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        if (requestLine.size() < 2)
            return false;
        FRequest.Method = requestLine[0];
        FRequest.Target = requestLine[1];
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            // Splits at the first colon, so a value such as host:port keeps its own. Lines without
            // a name before the colon are skipped.
            const qsizetype colon = line.indexOf(':');
            if (colon > 0)
                FRequest.Headers.emplace_back(line.left(colon).trimmed(), line.mid(colon + 1).trimmed());
        }
        // A missing or non-numeric Content-Length converts to 0, which makes the body empty.
        AContentLength = FRequest.Header("Content-Length").toLongLong();
        return AContentLength >= 0 && AContentLength <= kMaxRequestBytes;
    }

    int FFd;
    SSL *FSsl;
    int FStopFd;
    int FIndex;
    TPeerRequest FRequest;
};

} // namespace

// Returns the first match. An absent header and an empty one look alike here; HasHeader tells them
// apart.
QByteArray TPeerRequest::Header(QByteArrayView AName) const
{
    for (const auto &[name, value] : Headers)
        if (name.compare(AName, Qt::CaseInsensitive) == 0)
            return value;
    return {};
}

bool TPeerRequest::HasHeader(QByteArrayView AName) const
{
    for (const auto &header : Headers)
        if (header.first.compare(AName, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// Lock guards Requests. The handler, descriptors, port and TLS context are set before the thread
// starts and are read without it.
struct TScriptedPeer::TState {
    THandler Handler;
    int ListenFd = -1;
    int StopPipe[2] = {-1, -1};
    quint16 Port = 0;
    SSL_CTX *Tls = nullptr;
    mutable std::mutex Lock;
    std::vector<TPeerRequest> Requests;
    std::atomic<int> FailedHandshakes{0};
    std::thread Thread;

    void Serve()
    {
        // The index counts attempts, not served requests: after one failed handshake the next
        // connection has index 1.
        for (int index = 0;; ++index) {
            if (!WaitReadable(ListenFd, StopPipe[0], std::chrono::hours(1)))
                return;
            const int fd = ::accept(ListenFd, nullptr, nullptr);
            if (fd < 0)
                continue;
            // Bounds a TLS handshake that the client never completes.
            const timeval limit{static_cast<time_t>(kPeerWaitLimit.count() / 1000), 0};
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
            SSL *ssl = nullptr;
            if (Tls) {
                ssl = SSL_new(Tls);
                SSL_set_fd(ssl, fd);
                if (SSL_accept(ssl) != 1) {
                    ++FailedHandshakes;
                    // OpenSSL's error queue is per thread, and leftovers could confuse the next
                    // connection's calls.
                    ERR_clear_error();
                    SSL_free(ssl);
                    ::close(fd);
                    continue;
                }
            }
            // From here the connection object closes both handles at the end of the pass, also on
            // continue.
            TConnection connection(fd, ssl, StopPipe[0], index);
            if (!connection.ReadRequest())
                continue;
            {
                // Recorded before the handler replies, so a test that has its reply finds the
                // request. The lock is released first, so the handler itself may call Requests().
                std::lock_guard guard(Lock);
                Requests.push_back(connection.Request());
            }
            Handler(connection);
        }
    }
};

TScriptedPeer::TScriptedPeer(THandler AHandler, const TPeerTls *ATls) : FState(std::make_unique<TState>())
{
    FState->Handler = std::move(AHandler);
    if (::pipe(FState->StopPipe) != 0)
        throw std::runtime_error("peer: pipe");
    FState->ListenFd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port was left at zero, so bind picks a free one and getsockname reads it back.
    socklen_t length = sizeof address;
    if (::bind(FState->ListenFd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
        || ::listen(FState->ListenFd, 16) != 0
        || ::getsockname(FState->ListenFd, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        throw std::runtime_error("peer: listen");
    FState->Port = ntohs(address.sin_port);
    if (ATls) {
        FState->Tls = SSL_CTX_new(TLS_server_method());
        if (!FState->Tls
            || SSL_CTX_use_certificate_chain_file(FState->Tls, ATls->CertFile.toLocal8Bit().constData()) != 1
            || SSL_CTX_use_PrivateKey_file(FState->Tls, ATls->KeyFile.toLocal8Bit().constData(), SSL_FILETYPE_PEM) != 1)
            throw std::runtime_error("peer: TLS setup");
        if (ATls->MinVersion)
            SSL_CTX_set_min_proto_version(FState->Tls, ATls->MinVersion);
        if (ATls->MaxVersion)
            SSL_CTX_set_max_proto_version(FState->Tls, ATls->MaxVersion);
    }
    // Started last, because Serve uses the fields set above at once.
    FState->Thread = std::thread([state = FState.get()] { state->Serve(); });
}

TScriptedPeer::~TScriptedPeer()
{
    const char stop = 1;
    // Order matters: wake the thread, join it, then close what it was using. The join also waits
    // for a running handler to return.
    [[maybe_unused]] const auto written = ::write(FState->StopPipe[1], &stop, 1);
    FState->Thread.join();
    ::close(FState->ListenFd);
    ::close(FState->StopPipe[0]);
    ::close(FState->StopPipe[1]);
    if (FState->Tls)
        SSL_CTX_free(FState->Tls);
}

quint16 TScriptedPeer::Port() const { return FState->Port; }

QString TScriptedPeer::Url() const
{
    return QStringLiteral("%1://127.0.0.1:%2").arg(FState->Tls ? u"https" : u"http").arg(FState->Port);
}

std::vector<TPeerRequest> TScriptedPeer::Requests() const
{
    // Copies under the lock, as the serving thread may be appending.
    std::lock_guard guard(FState->Lock);
    return FState->Requests;
}

int TScriptedPeer::FailedHandshakes() const { return FState->FailedHandshakes.load(); }

// AExtraHeaders must be whole lines, each ending in "\r\n", since the blank line that ends the
// head follows directly. Content-Length counts ABody as given, so a compressed body is measured
// compressed.
QByteArray HttpReply(int AStatus, QByteArrayView ABody, QByteArrayView AExtraHeaders)
{
    QByteArray reply = "HTTP/1.1 " + QByteArray::number(AStatus) + (AStatus < 300 ? " OK" : " Scripted") + "\r\n";
    reply += "Content-Type: application/json\r\nConnection: close\r\n";
    reply += "Content-Length: " + QByteArray::number(ABody.size()) + "\r\n";
    reply += AExtraHeaders.toByteArray();
    reply += "\r\n";
    reply += ABody.toByteArray();
    return reply;
}

QByteArray ZlibCompress(QByteArrayView ABytes)
{
    // Worst-case size for the buffer; compress2 then overwrites it with the real length, to which
    // the result is cut.
    uLongf size = compressBound(static_cast<uLong>(ABytes.size()));
    QByteArray out(static_cast<qsizetype>(size), Qt::Uninitialized);
    if (compress2(reinterpret_cast<Bytef *>(out.data()), &size, reinterpret_cast<const Bytef *>(ABytes.data()),
                  static_cast<uLong>(ABytes.size()), Z_DEFAULT_COMPRESSION) != Z_OK)
        throw std::runtime_error("zlib compress");
    out.resize(static_cast<qsizetype>(size));
    return out;
}

// Binds to a free port without listening and closes it again, so connecting is refused as long as
// no other socket takes that port.
quint16 RefusingPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

} // namespace IndyHttpTest
