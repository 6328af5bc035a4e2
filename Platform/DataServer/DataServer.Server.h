#pragma once

#include "Platform/DataServer/DataServer.Http.h"
#include "Platform/DataServer/DataServer.LocalChannel.h"
#include "Platform/DataServer/DataServer.LoginThrottle.h"
#include "Platform/DataServer/DataServer.Settings.h"

#include <QObject>
#include <QString>

#include <functional>

#include <memory>

// The data server as one object: databases, sessions, presence and the HTTP listener, started and
// stopped together. Lives on the thread whose event loop serves the connections.
namespace Threading {
class TThreadPool;
}

namespace DataServer {

// Statements of this many requests run at the same time; further requests wait their turn. Most
// of a statement's time under load is spent waiting for pages that commits write, not on a
// processor, so there are many more workers than processors.
inline constexpr int kWorkerThreads = 32;
// Of those, one session's (or one address's without a session) at most: its further statements
// wait for its own, so that it never keeps another user's statements waiting.
inline constexpr int kStatementWorkersPerSession = kWorkerThreads / 4;
// The polling clients' statements have workers of their own, which answer from what the server
// keeps in memory (the change log's newest part, rows read before) and hand the rest on to the
// statement workers: a poll that needs no database never waits behind saves for a worker.
inline constexpr int kPollThreads = 4;
// Heartbeats have workers of their own, so they are answered however long statements run.
inline constexpr int kHeartbeatThreads = 4;
// The stack of a worker: the engine's parser recurses on the statements that the statement
// limits of DataServer.SqlText.h admit, well within this.
inline constexpr qsizetype kWorkerStackBytes = 16 * 1024 * 1024;

class TServer : public QObject {
    Q_OBJECT

public:
    explicit TServer(TServerOptions options, QObject *parent = nullptr);
    ~TServer() override;

    // Opens (and on first start creates) the databases, then listens. When it returns true the
    // server answers at once.
    bool Start(QString &error);
    quint16 Port() const;
    // "http://127.0.0.1:8085" or "https://...", the address clients use.
    QString BaseUrl() const;

    bool IsShuttingDown() const { return FShuttingDown; }
    // Takes no new work: health answers 503, other requests 503, heartbeats go on with
    // "serverShuttingDown". Once the grace period has passed and the running requests are
    // answered, the server stops.
    void BeginShutdown();
    // Stops at once: waits for running statements, then closes every connection and database.
    // Everything committed stays committed.
    void Stop();

signals:
    void Stopped();

private:
    class TImpl;
    void Dispatch(THttpRequest request, THttpResponder responder);
    void Serve(THttpRequest request, THttpResponder responder, std::shared_ptr<TLoginAttempt> attempt);
    // A request on its way to a worker.
    struct TWork {
        THttpRequest Request;
        THttpResponder Responder;
        std::shared_ptr<TLoginAttempt> Attempt;
        std::function<void(const THttpResponse &)> Log;
        // The workers it runs on.
        Threading::TThreadPool *Pool = nullptr;
    };
    // Whether the request's party and the memory budget have room for it to be served now; the
    // reply that says they have not (503, with Retry-After).
    bool AdmitsMemory(const THttpRequest &request) const;
    static THttpResponse ShortOfMemory();
    // Whose share of the statement workers a request takes: its session's, or its address's.
    QString ShareOf(const THttpRequest &request);
    void RunOnWorker(Threading::TThreadPool &pool, const QString &share, TWork work);
    // One statement of the share ended: the next one waiting for it runs.
    void EndShare(const QString &share);
    void FinishAttempt(const TLoginAttempt &attempt);
    // Writes a line about what a peer did unless lines of that kind from its address have filled
    // their window (DataServer.LogLimits.h).
    void LogLimited(QtMsgType type, const QString &address, const QString &kind, const QString &line);
    void LogHeldBack(bool flush);
    void Finished();
    // Prunes the databases on a worker (DataServer.Upkeep).
    void StartUpkeep();
    // The socket through which publish-update hands its publications (embedded engine only).
    void ListenForPublications();
    // Runs work of the local channels on the statement workers, its answer back on this thread.
    TChannelRunner WorkerRunner();
    void StopWhenIdle();

    std::unique_ptr<TImpl> FImpl;
    bool FShuttingDown = false;
    bool FGraceOver = false;
    bool FStopped = false;
    int FRunning = 0;
};

} // namespace DataServer
