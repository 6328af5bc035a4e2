/*
 * Runs a small HTTP server on the loopback address whose replies wait for the test's word. An
 * acceptor thread gives each connection a serving thread, which reads the request, records it,
 * waits to be released, and then builds and sends the reply. The test and these threads meet only
 * in the counters and lists guarded by FMutex, and FChanged is notified whenever one of them
 * changes in a way a waiter may depend on. A byte in the stop pipe ends the acceptor, after which
 * the serving threads can be joined.
 */
#include "kvtClient.Rest.TestPeer.h"

#include <QList>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace RestTest {

namespace {

// Reads one request: the head up to the empty line, then Content-Length bytes of body.
bool ReadRequest(int AFd, TPeerRequest &ARequest)
{
    QByteArray data;
    qsizetype headEnd = -1;
    qsizetype length = 0;
    for (;;) {
        // The whole buffer is searched again after each read, so an empty line split across two
        // reads is still found. Once it is found the head is not parsed again, which would add
        // every header twice.
        if (headEnd < 0 && (headEnd = data.indexOf("\r\n\r\n")) >= 0) {
            const QList<QByteArray> lines = data.left(headEnd).split('\n');
            const QList<QByteArray> start = lines.value(0).trimmed().split(' ');
            ARequest.Method = start.value(0);
            ARequest.Target = start.value(1);
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const qsizetype colon = lines[i].indexOf(':');
                if (colon > 0)
                    ARequest.Headers.emplace_back(lines[i].left(colon).trimmed(), lines[i].mid(colon + 1).trimmed());
            }
            // A missing or unreadable length gives 0, and the request then ends with its head.
            length = ARequest.Header("Content-Length").toLongLong();
        }
        // The 4 is the length of the empty line's separator: with headEnd at 100 and a length of
        // 20, the request is complete at 124 bytes.
        if (headEnd >= 0 && data.size() >= headEnd + 4 + length) {
            ARequest.Body = data.mid(headEnd + 4, length);
            return true;
        }
        pollfd fd{AFd, POLLIN, 0};
        // The limit applies to each wait for data, not to the request as a whole.
        if (::poll(&fd, 1, static_cast<int>(IndyHttpTest::kPeerWaitLimit.count())) <= 0)
            return false;
        char buffer[16384];
        const ssize_t n = ::recv(AFd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return false;
        data.append(buffer, n);
    }
}

} // namespace

THoldingPeer::THoldingPeer(TReply AReply) : FReply(std::move(AReply))
{
    FListenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // The port was left at 0, so bind picks a free one and getsockname reads it back for Url.
    if (FListenFd < 0 || ::bind(FListenFd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
        || ::listen(FListenFd, 64) != 0 || ::getsockname(FListenFd, reinterpret_cast<sockaddr *>(&address), &size) != 0
        || ::pipe2(FStopPipe, O_CLOEXEC) != 0)
        throw std::runtime_error("the holding peer cannot listen");
    FPort = ntohs(address.sin_port);
    FAcceptor = std::thread([this] { AcceptLoop(); });
}

THoldingPeer::~THoldingPeer()
{
    ReleaseAll();
    const char stop = 1;
    [[maybe_unused]] const ssize_t written = ::write(FStopPipe[1], &stop, 1);
    // The acceptor must have ended before the loop below, because it is the thread that adds to
    // FConnections.
    FAcceptor.join();
    for (std::thread &connection : FConnections)
        connection.join();
    ::close(FListenFd);
    ::close(FStopPipe[0]);
    ::close(FStopPipe[1]);
}

QString THoldingPeer::Url() const { return QStringLiteral("http://127.0.0.1:%1").arg(FPort); }

void THoldingPeer::AcceptLoop()
{
    for (;;) {
        pollfd fds[2] = {{FListenFd, POLLIN, 0}, {FStopPipe[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0)
            continue;
        // Checked before the listener, so a stop wins over a connection that is also waiting.
        if (fds[1].revents & POLLIN)
            return;
        const int fd = ::accept4(FListenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        std::lock_guard lock(FMutex);
        FConnections.emplace_back([this, fd] { Serve(fd); });
    }
}

void THoldingPeer::Serve(int AFd)
{
    TPeerRequest request;
    // An incomplete request gets no index and is not recorded, so it does not shift the numbering
    // of the others.
    if (!ReadRequest(AFd, request)) {
        ::close(AFd);
        return;
    }
    int index = 0;
    {
        std::unique_lock lock(FMutex);
        // The index is taken and both lists grow under one lock, which keeps positions equal to
        // indexes. If two replies had begun when the third request came, AnsweredBefore(2) gives
        // 2.
        index = static_cast<int>(FRequests.size());
        FRequests.push_back(request);
        FAnsweredBefore.push_back(FAnswered);
        FPeakHeld = qMax(FPeakHeld, ++FHeld);
        FChanged.notify_all();
        // A release given before the connection arrived is found at once. When the limit runs out
        // the reply goes out all the same.
        FChanged.wait_for(lock, IndyHttpTest::kPeerWaitLimit, [&] { return FReleaseAll || FReleased.count(index) > 0; });
    }
    // Called without the lock, so it may run on several threads at once.
    const QByteArray reply = FReply(request, index);
    // Counted as answered before a byte goes out: the client may send its next request as soon as
    // it has the reply, before this thread runs again.
    {
        std::lock_guard lock(FMutex);
        --FHeld;
        ++FAnswered;
        FChanged.notify_all();
    }
    for (qsizetype sent = 0; sent < reply.size();) {
        // One send may take only part of the reply. MSG_NOSIGNAL turns a client that has hung up
        // into an error here instead of a signal that would end the process.
        const ssize_t n = ::send(AFd, reply.constData() + sent, size_t(reply.size() - sent), MSG_NOSIGNAL);
        if (n <= 0)
            break;
        sent += n;
    }
    ::shutdown(AFd, SHUT_WR);
    ::close(AFd);
}

std::vector<TPeerRequest> THoldingPeer::Requests() const
{
    std::lock_guard lock(FMutex);
    return FRequests;
}

int THoldingPeer::Held() const
{
    std::lock_guard lock(FMutex);
    return FHeld;
}

int THoldingPeer::PeakHeld() const
{
    std::lock_guard lock(FMutex);
    return FPeakHeld;
}

int THoldingPeer::AnsweredBefore(int AIndex) const
{
    std::lock_guard lock(FMutex);
    // Throws std::out_of_range if that connection has not arrived yet.
    return FAnsweredBefore.at(size_t(AIndex));
}

bool THoldingPeer::WaitForHeld(int ACount) const
{
    std::unique_lock lock(FMutex);
    // FHeld falls again as replies begin, so this needs ACount connections held at the same
    // moment, whereas WaitForRequests counts all that ever came.
    return FChanged.wait_for(lock, IndyHttpTest::kPeerWaitLimit, [&] { return FHeld >= ACount; });
}

bool THoldingPeer::WaitForRequests(int ACount) const
{
    std::unique_lock lock(FMutex);
    return FChanged.wait_for(lock, IndyHttpTest::kPeerWaitLimit, [&] { return int(FRequests.size()) >= ACount; });
}

bool THoldingPeer::WaitForAnswered(int ACount) const
{
    std::unique_lock lock(FMutex);
    // True means that the replies have been begun, not that the client has received them.
    return FChanged.wait_for(lock, IndyHttpTest::kPeerWaitLimit, [&] { return FAnswered >= ACount; });
}

void THoldingPeer::Release(int AIndex)
{
    std::lock_guard lock(FMutex);
    FReleased.insert(AIndex);
    FChanged.notify_all();
}

void THoldingPeer::ReleaseAll()
{
    std::lock_guard lock(FMutex);
    FReleaseAll = true;
    FChanged.notify_all();
}

} // namespace RestTest
