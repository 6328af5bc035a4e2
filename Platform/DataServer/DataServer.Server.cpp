/*
 * Takes HTTP requests on the server's thread, has worker pools answer them, and sends the replies
 * from the server's thread again. A request passes Dispatch, which may delay or refuse a login,
 * then Serve, which answers it at once or queues it, then RunOnWorker, whose reply comes back
 * through the Replies queue and frees a place for the next waiting request. Running requests and
 * shares are counted on the server's thread alone, so those counts need no lock. Shutdown has two
 * steps: BeginShutdown turns new work away, and Stop takes everything down once the grace period
 * is over and no counted request is left.
 */
#include "Platform/DataServer/DataServer.Server.h"

#include "Platform/DataServer/DataServer.MemoryBudget.h"
#include "Platform/Json/Json.Writer.h"

#include "Platform/DataServer/DataServer.Accounts.h"
#include "Platform/DataServer/DataServer.AdminChannel.h"
#include "Platform/DataServer/DataServer.Api.h"
#include "Platform/DataServer/DataServer.Database.h"
#include "Platform/DataServer/DataServer.LocalChannel.h"
#include "Platform/DataServer/DataServer.Publishing.h"
#include "Platform/DataServer/DataServer.Sessions.h"
#include "Platform/DataServer/DataServer.ServedMark.h"
#include "Platform/DataServer/DataServer.Upkeep.h"
#include "Platform/Threading/Threading.CallQueue.h"
#include "Platform/Threading/Threading.Stopwatch.h"
#include "Platform/Threading/Threading.ThreadPool.h"

#include <QLoggingCategory>
#include <QTimer>

#include <atomic>

#include <deque>
#include <map>

Q_LOGGING_CATEGORY(lcServer, "velmora.dataserver")

namespace DataServer {

using namespace Qt::StringLiterals;

// Holds what the server runs on. Members are built in the order they are declared here, and the
// constructor relies on that: Databases is made from Options, and Api from Databases, Sessions,
// Presence and BatchReplies, so each has to stay below what it is given.
class TServer::TImpl {
public:
    explicit TImpl(TServerOptions options)
        : Options(std::move(options)), Databases(Options), Sessions(Options.SessionLimits),
          Throttle(Options.LoginLimits), LogLimiter(Options.LogLimits), Api(Databases, Options.Credentials, Sessions, Presence, BatchReplies, Options.BatchRepliesKeptPerUser)
    {
    }

    TServerOptions Options;
    TDatabases Databases;
    TSessions Sessions;
    TPresence Presence;
    TBatchReplies BatchReplies;
    TLoginThrottle Throttle;
    TLogLimiter LogLimiter;
    TApi Api;
    std::unique_ptr<THttpServer> Http;
    // The administrator's messages (`dataserver message`).
    std::unique_ptr<TLocalChannel> Admin;
    // The three pools exist from Start to Stop. Their work reaches back into this object, so they
    // have to be gone before the databases close.
    std::unique_ptr<Threading::TThreadPool> Workers;
    std::unique_ptr<Threading::TThreadPool> PollWorkers;
    std::unique_ptr<Threading::TThreadPool> HeartbeatWorkers;
    // The statements each session (or, without one, each address) runs on the workers, and those
    // waiting for its share.
    struct TShare {
        // Requests of this share handed to a pool and not yet answered, at most
        // kStatementWorkersPerSession; a poll handed on to the statement workers keeps its place.
        int Running = 0;
        std::deque<TServer::TWork> Waiting;
    };
    // Used on the server's thread only, by Serve and EndShare, hence without a lock. An entry is
    // made by the first request of a share and erased when its last one ends.
    std::map<QString, TShare> Shares;
    QTimer GraceTimer;
    QTimer UpkeepTimer;
    QTimer ServedTimer;
    // A recording of what is served is running on the workers.
    std::atomic<bool> Recording{false};
    QTimer LogTimer;
    // Carries the workers' replies to the server's thread.
    Threading::TCallQueue *Replies = nullptr;
    // publish-update's way in while the embedded engine holds the files.
    std::unique_ptr<TLocalChannel> Publications;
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
    // Work on the pools holds a plain pointer to this server, so it has to end while FImpl still
    // exists.
    Stop();
}

// Brings the parts up in the order they depend on each other: listener, databases, administrator's
// channel, pools, timers, publications. A failure to listen or to open the databases drops the
// listener and returns false with error set; a local channel that cannot listen costs a warning
// and the server runs without it.
bool TServer::Start(QString &error)
{
    const TServerOptions &options = FImpl->Options;
    for (const QString &warning : options.StartWarnings)
        qCWarning(lcServer).noquote() << warning;
    // Listening first refuses a wrong address before any database work; connections that arrive
    // meanwhile wait until the event loop runs, when the databases are open.
    FImpl->Http = std::make_unique<THttpServer>(
        [this](THttpRequest request, THttpResponder responder) { Dispatch(std::move(request), std::move(responder)); });
    // Requests of logged-in users on their way keep their places when slow peers fill an address.
    FImpl->Http->SetTrusted([this](const THttpRequest &request) {
        const QByteArray token = request.Header("x-auth-token");
        if (token.isEmpty())
            return QString();
        const std::optional<TSession> session = FImpl->Sessions.Find(QString::fromLatin1(token));
        return session && session->User.Bound ? QString::number(session->Id) : QString();
    });
    FImpl->Http->SetRefusalDrainMs(options.RefusalDrainMs);
    // A login is never refused for want of room: its body is small and counts against nothing.
    FImpl->Http->SetBudgetExempt([](const THttpRequest &request) { return TApi::IsLogin(request); });
    FImpl->Http->SetBudgets(options.MemoryBudgetBytes, options.MaxBufferedRequestBytesPerAddress);
    // A logged-in user's requests share the user's part of the memory budget, from every session.
    FImpl->Http->SetParty([this](const THttpRequest &request) {
        const QByteArray token = request.Header("x-auth-token");
        if (token.isEmpty())
            return QString();
        const std::optional<TSession> session = FImpl->Sessions.Find(QString::fromLatin1(token));
        // Named by database and user, not by session: user 7 of database A gives "A/7" from
        // however many sessions, while user 7 of database B counts apart.
        return session && session->User.Bound ? session->DbCode + u'/' + QString::number(session->User.UserId) : QString();
    });
    FImpl->Http->SetConnectionsPerAddress(options.ConnectionsPerAddress);
    if (!FImpl->Http->Listen(options.ListenAddress, options.Port, options.TlsCertFile, options.TlsKeyFile, error)) {
        FImpl->Http.reset();
        return false;
    }
    if (!FImpl->Databases.Open(error)) {
        FImpl->Http.reset();
        return false;
    }
    // The runner looks the workers up when it is called, so the channel can be made before the
    // pool is.
    FImpl->Admin = MakeAdminChannel(FImpl->Databases, WorkerRunner());
    if (QString adminError; !FImpl->Admin->Listen(AdminSocketPath(options.DataDir), adminError)) {
        qCWarning(lcServer).noquote() << "no administrator's messages:" << adminError;
        FImpl->Admin.reset();
    }
    FImpl->Workers = std::make_unique<Threading::TThreadPool>(0, kWorkerThreads, Threading::TThreadPool::kDefaultIdleRetireMs,
                                                             kWorkerStackBytes);
    FImpl->PollWorkers = std::make_unique<Threading::TThreadPool>(0, kPollThreads, Threading::TThreadPool::kDefaultIdleRetireMs,
                                                                 kWorkerStackBytes);
    FImpl->HeartbeatWorkers = std::make_unique<Threading::TThreadPool>(
        0, kHeartbeatThreads, Threading::TThreadPool::kDefaultIdleRetireMs, kWorkerStackBytes);
    connect(&FImpl->UpkeepTimer, &QTimer::timeout, this, [this] { StartUpkeep(); });
    FImpl->UpkeepTimer.start(kUpkeepIntervalMs);
    connect(&FImpl->ServedTimer, &QTimer::timeout, this, [this] {
        // The order matters: the flag is set only when a recording really follows. A tick that
        // comes while one still runs is dropped, so slow databases do not pile recordings up on
        // the statement workers.
        if (FShuttingDown || FImpl->Recording.exchange(true))
            return;
        FImpl->Workers->Run([this] {
            FImpl->Databases.RecordServed();
            FImpl->Recording = false;
        });
    });
    FImpl->ServedTimer.start(kServedMarkIntervalMs);
    connect(&FImpl->LogTimer, &QTimer::timeout, this, [this] { LogHeldBack(false); });
    // At least 100 ms, so that a very short window, or one of 0, does not keep the event loop busy
    // with this timer.
    FImpl->LogTimer.start(static_cast<int>(std::max<qint64>(100, FImpl->Options.LogLimits.WindowMs)));
    // The timer first fires after a whole interval, so one round is started here.
    StartUpkeep();
    ListenForPublications();
    qCInfo(lcServer).noquote() << "serving databases" << FImpl->Databases.Codes().join(u", ") << "on" << BaseUrl();
    return true;
}

quint16 TServer::Port() const
{
    // 0 before a successful Start and again after Stop, as the listener is gone then.
    return FImpl->Http ? FImpl->Http->Port() : 0;
}

QString TServer::BaseUrl() const
{
    const QHostAddress &address = FImpl->Options.ListenAddress;
    // An IPv6 address has colons of its own; the brackets part it from the port.
    const QString host = address.protocol() == QAbstractSocket::IPv6Protocol ? u'[' + address.toString() + u']'
                                                                              : address.toString();
    return QStringLiteral("%1://%2:%3").arg(FImpl->Options.UsesTls() ? u"https" : u"http", host).arg(Port());
}

// Only sets the flag and starts the grace timer; listener, pools and databases stay up, so
// requests already taken are still answered. A second call changes nothing and does not start the
// grace period anew.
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
    // Set before anything is taken down, so that a further call, from StopWhenIdle or the
    // destructor, returns at once.
    FStopped = true;
    FShuttingDown = true;
    FImpl->GraceTimer.stop();
    FImpl->UpkeepTimer.stop();
    FImpl->ServedTimer.stop();
    FImpl->LogTimer.stop();
    FImpl->Http->Close();
    FImpl->Publications.reset();
    // Waits for the statements still running; their answers have nowhere to go any more.
    // The polls' workers first: they may still hand a poll on to the statement workers.
    FImpl->PollWorkers.reset();
    FImpl->Workers.reset();
    FImpl->HeartbeatWorkers.reset();
    FImpl->Admin.reset();
    // Only after the pools are gone: statements, upkeep and recordings all work on the databases.
    FImpl->Databases.Close();
    // Closed above, but kept until here, because workers ask it for the memory budget while they
    // finish.
    FImpl->Http.reset();
    // After the workers have ended, so that lines held back by their last requests are reported
    // too.
    LogHeldBack(true);
    qCInfo(lcServer) << "stopped";
    emit Stopped();
}

// Sends logins through the throttle and everything else straight to Serve. Admit gives one of
// three answers: no value refuses the attempt, 0 serves it now, a number above 0 serves it after
// that many milliseconds. An admitted attempt goes along with its request and is given back by
// FinishAttempt; a refused one is not.
void TServer::Dispatch(THttpRequest request, THttpResponder responder)
{
    std::optional<TLoginAttempt> attempt = FImpl->Api.LoginAttemptOf(request);
    if (!attempt) {
        Serve(std::move(request), responder, nullptr);
        return;
    }
    const std::optional<qint64> waitMs = FImpl->Throttle.Admit(*attempt);
    if (!waitMs) {
        // The kind is the target's part before the first colon, "user" for "user:42", so that
        // trying many targets from one address still fills one window of the log.
        LogLimited(QtWarningMsg, attempt->Address, QStringLiteral("refused ") + attempt->Target.section(u':', 0, 0),
                   u"refused, too many waiting attempts: "_s + attempt->Description);
        THttpResponse response;
        response.Body = R"({"success":false,"error":"too many login attempts at once; try again later"})";
        responder.Send(std::move(response));
        return;
    }
    // Shared, because the timer's callback, the queued work and the worker's closure hand the same
    // attempt on.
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

// Answers on the server's thread what needs no worker, and everything during shutdown; the rest is
// counted and given to a pool. The attempt is null for requests that are no login.
void TServer::Serve(THttpRequest request, THttpResponder responder, std::shared_ptr<TLoginAttempt> attempt)
{
    const bool shuttingDown = FShuttingDown;
    const auto stopwatch = Threading::TStopwatch::StartNew();
    // Lines of one address, status and endpoint (any unknown path counting as one) are limited
    // together, so that varying the path writes no more.
    const QString address = AddressText(request.PeerAddress);
    const QString endpoint = TApi::IsEndpoint(request.Path) ? QString::fromLatin1(request.Path) : QStringLiteral("(other)");
    // Takes copies of what the line needs, since the request is moved away before the answer
    // exists. The time runs from Serve, so it includes waiting for a share or a worker, but not a
    // login's delay in Dispatch.
    auto log = [this, address, endpoint, method = PeerText(request.Method), path = PeerText(request.Path),
                stopwatch](const THttpResponse &response) {
        // Joined, never put through arg: the peer's text may hold markers of its own.
        LogLimited(QtInfoMsg, address, u"request "_s + QString::number(response.Status) + u' ' + endpoint,
                   method + u' ' + path + u' ' + QString::number(response.Status) + u' '
                       + QString::number(stopwatch.ElapsedMilliseconds()) + u" ms from "_s + address);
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
    // Counted before it is queued, so requests waiting for their share also hold back
    // StopWhenIdle. Each is taken off again by one call of Finished.
    ++FRunning;
    TWork work{std::move(request), responder, attempt, log, kind == TWorkKind::Polls ? FImpl->PollWorkers.get() : FImpl->Workers.get()};
    if (kind == TWorkKind::Heartbeat) {
        // An empty share means that no place is taken and none given back. The pool is named here,
        // as the one set in work is for statements.
        RunOnWorker(*FImpl->HeartbeatWorkers, QString(), std::move(work));
        return;
    }
    // A session's statements beyond its share wait for its own to end, holding no worker.
    const QString share = ShareOf(work.Request);
    TImpl::TShare &state = FImpl->Shares[share];
    // With 32 workers a share has 8 places: the ninth request of a session waits here, and
    // EndShare starts it when one of the eight is answered. Polls take places of the same share,
    // though they start on another pool.
    if (state.Running >= kStatementWorkersPerSession) {
        state.Waiting.push_back(std::move(work));
        return;
    }
    ++state.Running;
    Threading::TThreadPool &pool = *work.Pool;
    RunOnWorker(pool, share, std::move(work));
}

bool TServer::AdmitsMemory(const THttpRequest &request) const
{
    // A request without a party has no account to hold it to and is admitted.
    return request.Party.isEmpty() || FImpl->Http->Memory().Admits(request.Party);
}

THttpResponse TServer::ShortOfMemory()
{
    THttpResponse response;
    response.Status = 503;
    Json::Value body = Json::Value::Object();
    body.Add("success", false);
    body.Add("error", kShortOfMemoryError.toString());
    response.Body = Json::Write(body);
    return response;
}

// Names the share as "session:12" or by the peer's address; the prefixes keep the two kinds apart
// in one map. A token that finds no session counts for its address, so invented tokens gain no
// share of their own.
QString TServer::ShareOf(const THttpRequest &request)
{
    const QByteArray token = request.Header("x-auth-token");
    if (!token.isEmpty())
        if (const std::optional<TSession> session = FImpl->Sessions.Find(QString::fromLatin1(token)))
            return QStringLiteral("session:%1").arg(session->Id);
    return QStringLiteral("address:") + AddressText(request.PeerAddress);
}

// Runs the request on a pool thread and posts the reply to the server's thread. A poll that memory
// cannot answer passes through here twice, still as one running request with one place in its
// share, because the first pass returns before anything is finished.
void TServer::RunOnWorker(Threading::TThreadPool &pool, const QString &share, TWork work)
{
    // The polls' workers answer what memory answers and hand the rest on to the statement workers.
    const bool fromMemory = &pool == FImpl->PollWorkers.get();
    // The responder moves on into the reply, so the worker keeps no copy of its QPointer: the
    // connection's end drops that pointer's count inside uninstrumented Qt.
    pool.Run([this, share, request = std::move(work.Request), responder = work.Responder, log = work.Log,
              attempt = work.Attempt, fromMemory]() mutable {
        THttpResponse response;
        // Asked when the worker begins, not when the request was queued, so it goes by the memory
        // in use at that moment.
        if (AdmitsMemory(request)) {
            std::optional<THttpResponse> answer;
            {
                const TMemoryMeter meter(FImpl->Http->Memory(), request.Party);
                answer = fromMemory ? FImpl->Api.HandleFromMemory(request) : FImpl->Api.Handle(request, false, attempt.get());
            }
            if (!answer) {
                Threading::TThreadPool &workers = *FImpl->Workers;
                RunOnWorker(workers, share, TWork{std::move(request), std::move(responder), std::move(attempt), std::move(log), &workers});
                return;
            }
            response = std::move(*answer);
        } else {
            response = ShortOfMemory();
        }
        if (attempt)
            FinishAttempt(*attempt);
        // Done on the worker, so that the thread serving the connections spends no time on it.
        EncodeForSending(response, request.Header("accept-encoding"));
        // The order inside matters. The line is logged before the response is moved away, and
        // Finished comes last, as it may stop the server and close the listener.
        FImpl->Replies->Post([this, share, response = std::move(response), responder = std::move(responder), log]() mutable {
            log(response);
            responder.Send(std::move(response));
            if (!share.isEmpty())
                EndShare(share);
            Finished();
        });
    });
}

// Gives up the place of an answered request, or passes it to the one waiting longest in the same
// share.
void TServer::EndShare(const QString &share)
{
    const auto found = FImpl->Shares.find(share);
    if (found == FImpl->Shares.end())
        return;
    TImpl::TShare &state = found->second;
    if (state.Waiting.empty()) {
        if (--state.Running <= 0)
            FImpl->Shares.erase(found);
        return;
    }
    TWork next = std::move(state.Waiting.front());
    state.Waiting.pop_front();
    if (FShuttingDown) {
        // As Serve answers while stopping.
        --state.Running;
        THttpResponse response = FImpl->Api.Handle(next.Request, true, next.Attempt.get());
        if (next.Attempt)
            FinishAttempt(*next.Attempt);
        next.Log(response);
        next.Responder.Send(std::move(response));
        Finished();
        EndShare(share);
        return;
    }
    // The place passes on directly, so Running is left alone: 8 running and 3 waiting become 8
    // running and 2 waiting.
    Threading::TThreadPool &pool = *next.Pool;
    RunOnWorker(pool, share, std::move(next));
}

// Gives the attempt back to the throttle and logs how it ended: one that got no answer is logged
// without a limit, a failed one within the limits, a successful one not at all.
void TServer::FinishAttempt(const TLoginAttempt &attempt)
{
    FImpl->Throttle.Finish(attempt);
    if (!attempt.Unanswered.isEmpty())
        qCWarning(lcServer).noquote() << "unanswered" << attempt.Description << ":" << attempt.Unanswered;
    else if (!attempt.Succeeded)
        LogLimited(QtWarningMsg, attempt.Address, QStringLiteral("failed ") + attempt.Target.section(u':', 0, 0),
                   u"failed "_s + attempt.Description);
}

void TServer::LogLimited(QtMsgType type, const QString &address, const QString &kind, const QString &line)
{
    // A line the log leaves out counts nothing.
    if ((type == QtInfoMsg && !lcServer().isInfoEnabled()) || (type == QtWarningMsg && !lcServer().isWarningEnabled()))
        return;
    // The limit goes by address and kind together, so one peer's lines do not use up another's
    // window, nor one kind those of another.
    if (!FImpl->LogLimiter.Admit(address + u'\n' + kind, line))
        return;
    if (type == QtInfoMsg)
        qCInfo(lcServer).noquote() << line;
    else
        qCWarning(lcServer).noquote() << line;
}

// Reports how many similar lines the limiter kept out of the log. The timer calls it with false,
// Stop with true.
void TServer::LogHeldBack(bool flush)
{
    for (const TLogLimiter::THeldBack &held : FImpl->LogLimiter.TakeHeldBack(flush))
        qCWarning(lcServer).noquote() << held.Count << "more lines like" << ('"' + held.FirstLine + '"') << "not written";
}

void TServer::StartUpkeep()
{
    if (FShuttingDown)
        return;
    // Takes a statement worker but is not counted in FRunning, so it does not delay the end of the
    // grace period; Stop still waits for it when it destroys the pool.
    FImpl->Workers->Run([this] { RunUpkeep(FImpl->Databases); });
}

void TServer::ListenForPublications()
{
    const QString path = PublishSocketPath(FImpl->Options);
    // An empty path means that this server takes no publications, and no channel is made.
    if (path.isEmpty())
        return;
    FImpl->Publications = MakePublishChannel(
        [this](const TPublication &APublication) {
            TDatabase *system = FImpl->Databases.Find(kSystemDbCode.toString());
            if (!system)
                throw Rtl::Exception(QStringLiteral("the system database is not open"));
            if (const QString refusal = FirmReleaseRefusal(APublication.Manifest.Release, FImpl->Databases);
                !refusal.isEmpty())
                throw Rtl::Exception(refusal);
            int id = 0;
            system->MaintainTransaction([&](TBatchTransaction &ATransaction) { id = WritePublication(ATransaction, APublication); });
            qCInfo(lcServer).noquote() << "published update" << APublication.Version << "build"
                                       << APublication.Manifest.Build << "as APPLICATION" << id;
            return id;
        },
        WorkerRunner());
    QString error;
    if (!FImpl->Publications->Listen(path, error)) {
        qCWarning(lcServer).noquote() << error << "(publish-update needs the server stopped)";
        FImpl->Publications.reset();
    }
}

// The work runs on a statement worker and the continuation on the server's thread. Neither counts
// in FRunning; Stop waits for the work by destroying the pool.
TChannelRunner TServer::WorkerRunner()
{
    return [this](std::function<void()> AWork, std::function<void()> AThen) {
        FImpl->Workers->Run([this, work = std::move(AWork), then = std::move(AThen)]() mutable {
            work();
            FImpl->Replies->Post(std::move(then));
        });
    };
}

void TServer::Finished()
{
    --FRunning;
    StopWhenIdle();
}

// Asked when the grace period ends and after each finished request, so whichever comes last stops
// the server. Requests still running after the grace period are waited for, not cut off.
void TServer::StopWhenIdle()
{
    if (FShuttingDown && FGraceOver && FRunning == 0)
        Stop();
}

} // namespace DataServer
