#pragma once

#include "kvtClient.IndyHttp.TestPeer.h"

#include <QByteArray>
#include <QString>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

// A loopback HTTP peer that serves every connection on a thread of its own and holds each one,
// request read, until the test releases it: so a test sees how many exchanges run at once and
// decides the order in which they end.
namespace RestTest {

using IndyHttpTest::TPeerRequest;

class THoldingPeer {
public:
    // The complete reply (status line, headers, body) for the connection with this index.
    using TReply = std::function<QByteArray(const TPeerRequest &ARequest, int AIndex)>;

    explicit THoldingPeer(TReply AReply);
    // Releases every connection and waits for them.
    ~THoldingPeer();
    THoldingPeer(const THoldingPeer &) = delete;
    THoldingPeer &operator=(const THoldingPeer &) = delete;

    QString Url() const;

    // Requests read, in arrival order; a connection's index is its position here.
    std::vector<TPeerRequest> Requests() const;
    // Connections whose request was read and whose reply is not begun yet.
    int Held() const;
    // The most connections held at one time.
    int PeakHeld() const;
    // How many replies had been begun when connection AIndex arrived.
    int AnsweredBefore(int AIndex) const;

    // Every wait gives up after IndyHttpTest::kPeerWaitLimit; false then.
    bool WaitForHeld(int ACount) const;
    bool WaitForRequests(int ACount) const;
    bool WaitForAnswered(int ACount) const;

    void Release(int AIndex);
    // This connection and every later one answer at once.
    void ReleaseAll();

private:
    void AcceptLoop();
    void Serve(int AFd);

    TReply FReply;
    int FListenFd = -1;
    int FStopPipe[2] = {-1, -1};
    quint16 FPort = 0;

    mutable std::mutex FMutex;
    mutable std::condition_variable FChanged;
    std::vector<TPeerRequest> FRequests;
    std::vector<int> FAnsweredBefore;
    std::set<int> FReleased;
    bool FReleaseAll = false;
    int FHeld = 0;
    int FPeakHeld = 0;
    int FAnswered = 0;
    std::vector<std::thread> FConnections;
    std::thread FAcceptor;
};

} // namespace RestTest
