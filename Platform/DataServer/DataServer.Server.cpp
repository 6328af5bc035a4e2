#include "Platform/DataServer/DataServer.Server.h"

#include "Platform/DataServer/DataServer.Api.h"
#include "Platform/DataServer/DataServer.Database.h"
#include "Platform/DataServer/DataServer.Sessions.h"
#include "Platform/DataServer/DataServer.Upkeep.h"
#include "Platform/Threading/Threading.CallQueue.h"
#include "Platform/Threading/Threading.Stopwatch.h"
#include "Platform/Threading/Threading.ThreadPool.h"

#include <QLoggingCategory>
#include <QTimer>

Q_LOGGING_CATEGORY(lcServer, "velmora.dataserver")

namespace DataServer {

class TServer::TImpl {
public:
    explicit TImpl(TServerOptions options)
        : Options(std::move(options)), Databases(Options),
          Throttle(Options.LoginLimits), Api(Databases, Options.Credentials, Sessions, Presence, BatchReplies, Options.BatchRepliesKeptPerUser)
    {
    }

    TServerOptions Options;
    TDatabases Databases;
    TSessions Sessions;
    TPresence Presence;
    TBatchReplies BatchReplies;
    TLoginThrottle Throttle;
    TApi Api;
    std::unique_ptr<THttpServer> Http;
    std::unique_ptr<Threading::TThreadPool> Workers;
    std::unique_ptr<Threading::TThreadPool> HeartbeatWorkers;
    QTimer GraceTimer;
    QTimer UpkeepTimer;
    // Carries the workers' replies to the server's thread.
    Threading::TCallQueue *Replies = nullptr;
};

TServer::TServer(TServerOptions options, QObject *parent)
    : QObject(parent), FImpl(std::make_unique<TImpl>(std::move(options)))
{
    // A child, so it moves with the server to the thread that serves the connections.
    FImpl->Replies = new Threading::TCallQueue(this);
    FImpl->GraceTimer.setSingleShot(true);
    connect(&FImpl->GraceTimer, &QTimer::timeout, this, [this] {
        FGraceOver = true;
        StopWhenIdle();
    });
}

TServer::~TServer()
{
    Stop();
}

bool TServer::Start(QString &error)
{
    const TServerOptions &options = FImpl->Options;
    // Listening first refuses a wrong address before any database work; connections that arrive
    // meanwhile wait until the event loop runs, when the databases are open.
    FImpl->Http = std::make_unique<THttpServer>(
        [this](THttpRequest request, THttpResponder responder) { Dispatch(std::move(request), std::move(responder)); });
    // Connections of logged-in users keep their places when slow peers fill an address.
    FImpl->Http->SetTrusted([this](const THttpRequest &request) {
        const QByteArray token = request.Header("x-auth-token");
        if (token.isEmpty())
            return false;
        const std::optional<TSession> session = FImpl->Sessions.Find(QString::fromLatin1(token));
        return session && session->User.Bound;
    });
    FImpl->Http->SetRefusalDrainMs(options.RefusalDrainMs);
    FImpl->Http->SetConnectionsPerAddress(options.ConnectionsPerAddress);
    if (!FImpl->Http->Listen(options.ListenAddress, options.Port, options.TlsCertFile, options.TlsKeyFile, error)) {
        FImpl->Http.reset();
        return false;
    }
    if (!FImpl->Databases.Open(error)) {
        FImpl->Http.reset();
        return false;
    }
    FImpl->Workers = std::make_unique<Threading::TThreadPool>(0, kWorkerThreads, Threading::TThreadPool::kDefaultIdleRetireMs,
                                                             kWorkerStackBytes);
    FImpl->HeartbeatWorkers = std::make_unique<Threading::TThreadPool>(
        0, kHeartbeatThreads, Threading::TThreadPool::kDefaultIdleRetireMs, kWorkerStackBytes);
    connect(&FImpl->UpkeepTimer, &QTimer::timeout, this, [this] { StartUpkeep(); });
    FImpl->UpkeepTimer.start(kUpkeepIntervalMs);
    StartUpkeep();
    qCInfo(lcServer).noquote() << "serving databases" << FImpl->Databases.Codes().join(u", ") << "on" << BaseUrl();
    return true;
}

quint16 TServer::Port() const
{
    return FImpl->Http ? FImpl->Http->Port() : 0;
}

QString TServer::BaseUrl() const
{
    const QHostAddress &address = FImpl->Options.ListenAddress;
    const QString host = address.protocol() == QAbstractSocket::IPv6Protocol ? u'[' + address.toString() + u']'
                                                                              : address.toString();
    return QStringLiteral("%1://%2:%3").arg(FImpl->Options.UsesTls() ? u"https" : u"http", host).arg(Port());
}

void TServer::BeginShutdown()
{
    if (FShuttingDown || FStopped)
        return;
    FShuttingDown = true;
    qCInfo(lcServer) << "shutting down";
    FImpl->GraceTimer.start(FImpl->Options.ShutdownGraceMs);
}

void TServer::Stop()
{
    // A server that never started has nothing to stop.
    if (FStopped || !FImpl->Http)
        return;
    FStopped = true;
    FShuttingDown = true;
    FImpl->GraceTimer.stop();
    FImpl->UpkeepTimer.stop();
    FImpl->Http->Close();
    // Waits for the statements still running; their answers have nowhere to go any more.
    FImpl->Workers.reset();
    FImpl->HeartbeatWorkers.reset();
    FImpl->Databases.Close();
    FImpl->Http.reset();
    qCInfo(lcServer) << "stopped";
    emit Stopped();
}

void TServer::Dispatch(THttpRequest request, THttpResponder responder)
{
    std::optional<TLoginAttempt> attempt = FImpl->Api.LoginAttemptOf(request);
    if (!attempt) {
        Serve(std::move(request), responder, nullptr);
        return;
    }
    const std::optional<qint64> waitMs = FImpl->Throttle.Admit(*attempt);
    if (!waitMs) {
        qCWarning(lcServer).noquote() << "refused, too many waiting attempts:" << attempt->Description;
        THttpResponse response;
        response.Body = R"({"success":false,"error":"too many login attempts at once; try again later"})";
        responder.Send(std::move(response));
        return;
    }
    auto admitted = std::make_shared<TLoginAttempt>(std::move(*attempt));
    if (*waitMs == 0) {
        Serve(std::move(request), responder, std::move(admitted));
        return;
    }
    // The attempt waits without holding a worker.
    QTimer::singleShot(std::chrono::milliseconds(*waitMs), this,
                       [this, request = std::move(request), responder, admitted]() mutable {
                           Serve(std::move(request), responder, std::move(admitted));
                       });
}

void TServer::Serve(THttpRequest request, THttpResponder responder, std::shared_ptr<TLoginAttempt> attempt)
{
    const bool shuttingDown = FShuttingDown;
    const auto stopwatch = Threading::TStopwatch::StartNew();
    auto log = [method = request.Method, path = request.Path, stopwatch](const THttpResponse &response) {
        qCInfo(lcServer).noquote() << method << path << response.Status << stopwatch.ElapsedMilliseconds() << "ms";
    };
    const TWorkKind kind = TApi::WorkKindOf(request);
    if (kind == TWorkKind::Immediate || shuttingDown) {
        THttpResponse response = FImpl->Api.Handle(request, shuttingDown, attempt.get());
        if (attempt)
            FinishAttempt(*attempt);
        log(response);
        responder.Send(std::move(response));
        return;
    }
    ++FRunning;
    Threading::TThreadPool &pool = kind == TWorkKind::Heartbeat ? *FImpl->HeartbeatWorkers : *FImpl->Workers;
    // The responder moves on into the reply, so the worker keeps no copy of its QPointer: the
    // connection's end drops that pointer's count inside uninstrumented Qt.
    pool.Run([this, request = std::move(request), responder, log, attempt]() mutable {
        THttpResponse response = FImpl->Api.Handle(request, false, attempt.get());
        if (attempt)
            FinishAttempt(*attempt);
        EncodeForSending(response, request.Header("accept-encoding"));
        FImpl->Replies->Post([this, response = std::move(response), responder = std::move(responder), log]() mutable {
            log(response);
            responder.Send(std::move(response));
            Finished();
        });
    });
}

void TServer::FinishAttempt(const TLoginAttempt &attempt)
{
    FImpl->Throttle.Finish(attempt);
    if (!attempt.Unanswered.isEmpty())
        qCWarning(lcServer).noquote() << "unanswered" << attempt.Description << ":" << attempt.Unanswered;
    else if (!attempt.Succeeded)
        qCWarning(lcServer).noquote() << "failed" << attempt.Description;
}

void TServer::StartUpkeep()
{
    if (FShuttingDown)
        return;
    FImpl->Workers->Run([this] { RunUpkeep(FImpl->Databases); });
}

void TServer::Finished()
{
    --FRunning;
    StopWhenIdle();
}

void TServer::StopWhenIdle()
{
    if (FShuttingDown && FGraceOver && FRunning == 0)
        Stop();
}

} // namespace DataServer
