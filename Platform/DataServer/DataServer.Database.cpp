#include "Platform/DataServer/DataServer.Database.h"

#include "Platform/DataServer/DataServer.Accounts.h"
#include "Platform/DataServer/DataServer.ChangeLog_p.h"
#include "Platform/DataServer/DataServer.Database_p.h"
#include "Platform/DataServer/DataServer.Firebird_p.h"
#include "Platform/DataServer/DataServer.Firms.h"
#include "Platform/DataServer/DataServer.Provisioning_p.h"
#include "Platform/DataServer/DataServer.Rights_p.h"
#include "Platform/DataServer/DataServer.ServedMark.h"
#include "Platform/DataServer/DataServer.SqlText.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QRegularExpression>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

Q_LOGGING_CATEGORY(lcDatabase, "velmora.dataserver.database")

namespace DataServer {

namespace {

using TClock = std::chrono::steady_clock;

const QString kCreatingSuffix = QStringLiteral(".creating.fdb");
const QString kDatabaseSuffix = QStringLiteral(".fdb");

// Firebird's own administrator name; the embedded engine takes it without a password.
const QByteArray kEmbeddedAdmin = QByteArrayLiteral("SYSDBA");

QByteArray AccountUser(const QString &code)
{
    return ("DB" + code.toUpper()).toUtf8();
}

// A firm database as it tells of itself (DataServer.ServedMark.h): how far its committed change
// log has come, when it was made, and whether it holds the mark (any when empty); none for a
// database without the change log.
std::optional<TCopyState> CopyState(TDatabase &database, const QString &mark)
{
    Json::Value params = Json::Value::Array();
    params.Add(Provisioning::kChangeLogSequence.toString());
    if (database.Maintain(QStringLiteral("SELECT 1 FROM RDB$GENERATORS WHERE RDB$GENERATOR_NAME = ?"), &params).Rows.Count() == 0)
        return std::nullopt;
    // The versions are what committed transactions wrote; the log's sequence also counts rows of
    // transactions still running, which a crash takes back.
    const QString position = QStringLiteral("SELECT (SELECT COALESCE(MAX(LAST_VERSION), 0) FROM LOG_TABLE_VERSION) AS LOG_POSITION, "
                                            "CAST(MON$CREATION_DATE AS VARCHAR(32)) AS CREATED");
    params = Json::Value::Array();
    params.Add(mark);
    const TQueryResult result =
        mark.isEmpty() ? database.Maintain(position + QStringLiteral(", 1 AS HOLDS FROM MON$DATABASE"), nullptr)
                       : database.Maintain(position + QStringLiteral(", (SELECT COUNT(*) FROM %1 WHERE MARK = ?) AS HOLDS FROM MON$DATABASE")
                                                          .arg(kServedMarksTable),
                                           &params);
    if (result.Rows.Count() == 0)
        return std::nullopt;
    const Json::Value &row = result.Rows[0];
    return TCopyState{row.Find("LOG_POSITION")->AsInt64(), row.Find("CREATED")->AsString().trimmed(),
                      row.Find("HOLDS")->AsInt64() > 0};
}

// Writes into the database that the server serves it from now on under mark.
void WriteMarkRow(TDatabase &database, const TServedMark &mark)
{
    Json::Value params = Json::Value::Array();
    params.Add(mark.Mark);
    params.Add(mark.Epoch);
    params.Add(mark.LogPosition);
    database.Maintain(QStringLiteral("INSERT INTO %1 (ID, MARK, EPOCH, LOG_POSITION) SELECT COALESCE(MAX(ID), 0) + 1, ?, ?, ? FROM %1")
                          .arg(kServedMarksTable),
                      &params);
}

bool IsEmbedded(const TServerOptions &options)
{
    return options.FirebirdServer.isEmpty();
}

// Milliseconds as whole seconds, rounded up, at least one.
int CeilSeconds(int ms)
{
    return std::max(1, (ms + 999) / 1000);
}

// How long attaching to a Firebird server may wait for its first answer: the run-time limit. The
// embedded engine takes no such limit (0).
int ConnectTimeoutSeconds(const TServerOptions &options)
{
    return IsEmbedded(options) ? 0 : CeilSeconds(options.MaxRunTimeMs);
}

Fb::TLogin AdminLogin(const TServerOptions &options)
{
    return IsEmbedded(options)
        ? Fb::TLogin{kEmbeddedAdmin, {}}
        : Fb::TLogin{options.Credentials.FirebirdAdminUser.toUtf8(), options.Credentials.FirebirdAdminPassword.toUtf8(), {},
                     ConnectTimeoutSeconds(options)};
}

// A database file of the data folder as the engine is to open it.
QByteArray DatabasePath(const TServerOptions &options, const QString &fileName)
{
    if (IsEmbedded(options))
        return QFile::encodeName(QDir(options.DataDir).absoluteFilePath(fileName));
    return (options.FirebirdServer + u':' + options.DataDir + u'/' + fileName).toUtf8();
}

// Whose fault an engine's refusal is: the engine's own trouble is the server's, anything else
// the engine raised is about the statement.
TStatementFault EngineErrorFault(const Fb::EFirebirdError &e)
{
    return e.EngineFault() ? TStatementFault::Server : TStatementFault::Statement;
}

void CheckStatementText(const QString &sql)
{
    if (const std::optional<QString> refusal = ClientStatementRefusal(sql))
        throw EStatementError(*refusal, TStatementFault::Statement);
}

const QString kNeutralErrorText = QStringLiteral("the database reported an error about its files; the server's log has the details");
const QString kUnreachableSeeLog = QStringLiteral("the database server cannot be reached; the data server's log has the details");

// How long a call may still wait for a Firebird server after its cancel at its limit before its
// connection is closed. The embedded engine runs in this process and answers every cancel: its
// calls are never aborted.
constexpr int kAbortGraceMs = 5000;

// The deadline of the call whose copy check this thread runs: the check's own calls end by then.
thread_local std::optional<std::chrono::steady_clock::time_point> tServedDeadline;

} // namespace

// Engine messages about files name paths of the server's machine (and tell whether a file
// exists); replies carry a neutral text instead.
QString Detail::ClientErrorText(const QString &engineText)
{
    // An absolute path after a blank, a quote, a bracket or "=", a database file, or the security
    // database the engine names by its file.
    static const QRegularExpression filePath(QStringLiteral(R"((^|[\s'"(=])(/|[A-Za-z]:\\)[^\s'"]*[/\\])"));
    if (engineText.contains(u".fdb", Qt::CaseInsensitive) || engineText.contains(u"I/O error", Qt::CaseInsensitive)
        || engineText.contains(u"security database", Qt::CaseInsensitive)
        || engineText.contains(u"security3", Qt::CaseInsensitive) || engineText.contains(filePath)) {
        qCWarning(lcDatabase).noquote() << "engine error:" << engineText;
        return kNeutralErrorText;
    }
    return engineText;
}

namespace {

// The logged-in user of the transaction, for the triggers. A transaction kept for one caller
// after another has the values of an unbound caller cleared, not left from the one before.
void SetUserContext(Fb::IAttachment *attachment, Fb::ITransaction *transaction, const TUserContext &user, bool kept = false)
{
    if (!user.Bound && !kept)
        return;
    static const QString sql = QStringLiteral("SELECT RDB$SET_CONTEXT('USER_TRANSACTION', '%1', ?), "
                                              "RDB$SET_CONTEXT('USER_TRANSACTION', '%2', ?), "
                                              "RDB$SET_CONTEXT('USER_TRANSACTION', '%3', ?) FROM RDB$DATABASE")
                                   .arg(Provisioning::kUserIdContext, Provisioning::kRoleIdContext, Provisioning::kSessionContext);
    Json::Value params = Json::Value::Array();
    params.Add(user.Bound ? Json::Value(QString::number(user.UserId)) : Json::Value());
    params.Add(user.Bound ? Json::Value(QString::number(user.RoleId)) : Json::Value());
    params.Add(!user.Bound || user.SessionKey.isEmpty() ? Json::Value() : Json::Value(user.SessionKey));
    Fb::TStatement statement(attachment, transaction, sql);
    statement.Run(&params, {});
}

bool SameContext(const TUserContext &a, const TUserContext &b)
{
    return a.Bound == b.Bound && a.UserId == b.UserId && a.RoleId == b.RoleId && a.SessionKey == b.SessionKey;
}

// The statement prepared; a row fetch by ids as its ranges where that reads the same rows.
std::unique_ptr<Fb::TStatement> Prepared(Fb::IAttachment *attachment, Fb::ITransaction *transaction, const QString &sql,
                                         const Json::Value *params)
{
    if (!params || params->Count() == 0) {
        if (const std::optional<TIdRunsStatement> runs = IdRunsStatement(sql)) {
            try {
                auto statement = std::make_unique<Fb::TStatement>(attachment, transaction, runs->Text);
                if (statement->GivesWholeNumberColumn(runs->Key))
                    return statement;
            } catch (const Fb::EFirebirdError &) {
                // The statement as sent tells what is wrong.
            }
        }
    }
    return std::make_unique<Fb::TStatement>(attachment, transaction, sql);
}

void CheckStatementKind(Fb::TStatementKind kind)
{
    if (!Fb::IsDataStatement(kind))
        throw EStatementError(
            QStringLiteral("statement refused: %1 statements are not accepted").arg(Fb::KindName(kind)),
            TStatementFault::Statement);
}

} // namespace

namespace Detail {

// Cancels statements that outlive their deadline. One thread for all databases; it sleeps until
// the nearest deadline. A call still running a grace after its cancel waits for a server that
// does not answer (stopped, swapping, cut off), which no cancel reaches: its connection is closed,
// which ends the call at once.
class TWatchdog {
public:
    enum class TOutcome { InTime, Cancelled, Aborted };

    TWatchdog() : FThread([this] { Loop(); }) {}

    ~TWatchdog()
    {
        {
            std::lock_guard lock(FMutex);
            FStopping = true;
        }
        FChanged.notify_all();
        FThread.join();
    }

    // graceMs: the connection is closed that long after an unanswered cancel (0: never).
    std::uint64_t Watch(Fb::IAttachment *attachment, int timeoutMs, int graceMs)
    {
        std::lock_guard lock(FMutex);
        const std::uint64_t id = ++FLastId;
        FEntries[id] = {TClock::now() + std::chrono::milliseconds(timeoutMs), attachment, TOutcome::InTime, graceMs};
        FChanged.notify_all();
        return id;
    }

    // What the deadline did to the call so far; it stays watched.
    TOutcome Outcome(std::uint64_t id)
    {
        std::lock_guard lock(FMutex);
        return FEntries.find(id)->second.Outcome;
    }

    // What the deadline did to the call.
    TOutcome Unwatch(std::uint64_t id)
    {
        std::lock_guard lock(FMutex);
        const auto found = FEntries.find(id);
        const TOutcome outcome = found->second.Outcome;
        FEntries.erase(found);
        return outcome;
    }

private:
    struct TEntry {
        TClock::time_point Deadline;
        Fb::IAttachment *Attachment;
        TOutcome Outcome;
        int GraceMs;
    };

    void Loop()
    {
        std::unique_lock lock(FMutex);
        while (!FStopping) {
            const auto now = TClock::now();
            auto nearest = TClock::time_point::max();
            for (auto &[id, entry] : FEntries) {
                if (entry.Outcome == TOutcome::Aborted || (entry.Outcome == TOutcome::Cancelled && entry.GraceMs <= 0))
                    continue;
                if (entry.Deadline <= now) {
                    // Under the lock, so the attachment cannot be handed back while it is cancelled.
                    if (entry.Outcome == TOutcome::InTime) {
                        Fb::CancelRunning(entry.Attachment);
                        entry.Outcome = TOutcome::Cancelled;
                        if (entry.GraceMs > 0) {
                            entry.Deadline = now + std::chrono::milliseconds(entry.GraceMs);
                            nearest = std::min(nearest, entry.Deadline);
                        }
                    } else {
                        qCWarning(lcDatabase) << "a call still waited for the database server" << entry.GraceMs
                                              << "ms after its cancel: its connection is closed";
                        Fb::AbortRunning(entry.Attachment);
                        entry.Outcome = TOutcome::Aborted;
                    }
                } else {
                    nearest = std::min(nearest, entry.Deadline);
                }
            }
            if (nearest == TClock::time_point::max())
                FChanged.wait(lock);
            else
                FChanged.wait_until(lock, nearest);
        }
    }

    std::mutex FMutex;
    std::condition_variable FChanged;
    std::map<std::uint64_t, TEntry> FEntries;
    std::uint64_t FLastId = 0;
    bool FStopping = false;
    std::thread FThread;
};

} // namespace Detail

namespace {

// Keeps an attachment under the watchdog until Finish, at the latest until it goes out of scope;
// it must not outlive the attachment.
class TWatch {
public:
    using TOutcome = Detail::TWatchdog::TOutcome;

    TWatch(Detail::TWatchdog &watchdog, Fb::IAttachment *attachment, int timeoutMs, int graceMs)
        : FWatchdog(watchdog), FId(watchdog.Watch(attachment, timeoutMs, graceMs))
    {
    }
    ~TWatch() { Finish(); }
    TWatch(const TWatch &) = delete;
    TWatch &operator=(const TWatch &) = delete;

    TOutcome Outcome() const { return FActive ? FWatchdog.Outcome(FId) : FOutcome; }

    // What the deadline did to the call; the same answer every time.
    TOutcome Finish()
    {
        if (FActive) {
            FActive = false;
            FOutcome = FWatchdog.Unwatch(FId);
        }
        return FOutcome;
    }

private:
    Detail::TWatchdog &FWatchdog;
    std::uint64_t FId;
    bool FActive = true;
    TOutcome FOutcome = TOutcome::InTime;
};

} // namespace

class TDatabase::TImpl {
public:
    // onServer: the database is reached through a Firebird server, not the embedded engine.
    TImpl(QString code, QByteArray path, Fb::TLogin login, int maxRunTimeMs, Detail::TWatchdog &watchdog, bool onServer)
        : FCode(std::move(code)), FPath(std::move(path)), FLogin(std::move(login)), FMaxRunTimeMs(maxRunTimeMs),
          FWatchdog(watchdog), FOnServer(onServer)
    {
    }

    ~TImpl() { Close(); }

    // Attaches once, so a wrong account or a missing file shows at start-up and the first
    // request finds an attachment waiting.
    void Open() { Return(Acquire(FMaxRunTimeMs)); }

    // onLost runs when a connection to the database was found broken (the Firebird server
    // restarted, or the database was shut down, perhaps to be replaced); beforeWork runs on a
    // fresh transaction before each call's work, and what it raises ends the call.
    void SetHooks(std::function<void()> onLost, std::function<void(const TUserContext &, TClock::time_point)> beforeWork)
    {
        FOnLost = std::move(onLost);
        FBeforeWork = std::move(beforeWork);
    }

    void Close()
    {
        std::lock_guard lock(FMutex);
        FIdle.clear();
    }

    // Runs work in a fresh transaction on a pooled attachment within the run-time limit. Work
    // that ran into a row another transaction changed and committed meanwhile (two writers of one
    // table meet at its change-log version) is rolled back and run again from the start, within the
    // same limit. Any other failure rolls back and retires the attachment, since a cancelled one may
    // still carry the cancel request.
    template <typename Work>
    auto Run(Fb::TIsolation isolation, const TUserContext &user, Work &&work)
    {
        return RunWithin(isolation, user, work, false);
    }

    // The same for work that only reads, in the read-only, read-committed transaction kept on the
    // attachment: such a transaction sees every commit as a fresh one does and holds back no
    // garbage collection, while starting one waits behind the writers' transactions, which the
    // polls of many workstations would otherwise queue for. Work whose connection broke runs once
    // more on a new attachment, as reading again changes nothing.
    template <typename Work>
    auto Read(const TUserContext &user, Work &&work)
    {
        return RunWithin(Fb::TIsolation::ReadCommitted, user, work, true);
    }

private:
    // A pooled attachment and the read-only transaction kept on it for Read, which ends first.
    struct TPooled {
        Fb::TAttachment Attachment;
        std::optional<Fb::TTransaction> Reader = {};
        // The caller whose context the reader holds.
        std::optional<TUserContext> ReaderUser = {};
    };

    // Work that may succeed when run again.
    struct TConflict {
        QString Message;
    };
    // The kept transaction's connection broke.
    struct TLostReader {
        QString Message;
    };

    // Writers that waited for the same row all meet the conflict when its holder commits, and they
    // take their turns to run again; one may meet a new writer again while it waits for the row.
    static constexpr int kConflictAttempts = 50;

    template <typename Work>
    auto RunWithin(Fb::TIsolation isolation, const TUserContext &user, Work &work, bool kept)
    {
        const Fb::TAccess access = kept || user.Access == TAccessMode::ReadOnly ? Fb::TAccess::ReadOnly
            : user.Access == TAccessMode::NoWait                                ? Fb::TAccess::ReadWriteNoWait
                                                                                : Fb::TAccess::ReadWrite;
        // A call's own limit, when it has one, and never past the call this one's work serves.
        const int limitMs = user.RunTimeMs > 0 ? std::min(user.RunTimeMs, FMaxRunTimeMs) : FMaxRunTimeMs;
        auto deadline = TClock::now() + std::chrono::milliseconds(limitMs);
        // The grace is the call's own, not cut by what is left of its limit: a server that answers
        // a late cancel slowly is not taken for one that answers nothing.
        const int graceMs = !FOnServer ? 0 : user.GraceMs > 0 ? std::min(user.GraceMs, kAbortGraceMs) : kAbortGraceMs;
        if (tServedDeadline)
            deadline = std::min(deadline, *tServedDeadline);
        std::unique_lock<std::timed_mutex> turn(FRetryTurn, std::defer_lock);
        bool conflicted = false;
        bool lost = false;
        for (int attempt = 1;; ++attempt) {
            // Writers that met a conflict run again one at a time, so that they do not all meet
            // the next one as well.
            if (conflicted && !turn.owns_lock() && !turn.try_lock_until(deadline))
                throw EStatementError(TimeLimitText(limitMs), TStatementFault::Server);
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now()).count();
            if (left <= 0)
                throw EStatementError(TimeLimitText(limitMs), TStatementFault::Server);
            try {
                return RunOnce(isolation, access, user, work, static_cast<int>(left), limitMs, graceMs, kept);
            } catch (const TConflict &conflict) {
                if (attempt == kConflictAttempts)
                    throw EStatementError(conflict.Message, TStatementFault::Statement);
                conflicted = true;
            } catch (const TLostReader &reader) {
                if (lost)
                    throw EDatabaseUnreachable(ConnectionLostText(reader.Message));
                lost = true;
                NoteLost();
                DropIdle();
            }
        }
    }

    template <typename Work>
    auto RunOnce(Fb::TIsolation isolation, Fb::TAccess access, const TUserContext &user, Work &work, int timeoutMs,
                 int limitMs, int graceMs, bool kept)
    {
        const auto deadline = TClock::now() + std::chrono::milliseconds(timeoutMs);
        // Every call on the attachment is watched, from the transaction's start to its end: a
        // server that stopped answering holds none of them longer than the limit and the grace.
        TPooled pooled = Acquire(timeoutMs);
        auto watch = std::make_unique<TWatch>(FWatchdog, pooled.Attachment.Get(), timeoutMs, graceMs);
        std::optional<Fb::TTransaction> fresh;
        // An attachment that is not handed back is let go while still watched: its rollback and its
        // detach wait for the server as well.
        struct TRetire {
            TPooled &Pooled;
            std::optional<Fb::TTransaction> &Fresh;
            std::unique_ptr<TWatch> &Watch;
            ~TRetire()
            {
                Fresh.reset();
                Pooled.Reader.reset();
                if (Pooled.Attachment.Get())
                    DetachWatched(Pooled.Attachment, Watch);
            }
        } retire{pooled, fresh, watch};
        if (!kept)
            Begin(pooled, watch, fresh, isolation, access, deadline, limitMs, graceMs);
        else if (!pooled.Reader) {
            Begin(pooled, watch, pooled.Reader, isolation, access, deadline, limitMs, graceMs);
            pooled.ReaderUser.reset();
        }
        Fb::ITransaction *transaction = kept ? pooled.Reader->Get() : fresh->Get();
        if (FBeforeWork)
            FBeforeWork(user, deadline);
        try {
            if (!kept) {
                SetUserContext(pooled.Attachment.Get(), transaction, user);
            } else if (!pooled.ReaderUser || !SameContext(*pooled.ReaderUser, user)) {
                pooled.ReaderUser.reset();
                SetUserContext(pooled.Attachment.Get(), transaction, user, true);
                pooled.ReaderUser = user;
            }
            auto result = work(pooled.Attachment.Get(), transaction);
            // A statement cancelled after its last row still fails: nothing it did is committed.
            if (watch->Outcome() != TWatch::TOutcome::InTime)
                throw EStatementError(TimeLimitText(limitMs), TStatementFault::Server);
            if (fresh) {
                fresh->Commit();
                fresh.reset();
            }
            // An attachment cancelled meanwhile may still carry the cancel request: it retires.
            if (watch->Finish() == TWatch::TOutcome::InTime)
                Return(std::move(pooled));
            return result;
        } catch (const Rtl::Exception &e) {
            ThrowPastDeadline(*watch, e, limitMs);
            if (dynamic_cast<const EStatementError *>(&e))
                throw;
            if (const auto *engine = dynamic_cast<const Fb::EFirebirdError *>(&e)) {
                if (engine->UpdateConflict() && fresh) {
                    // Nothing was cancelled: once the work is undone, the attachment serves the next
                    // attempt instead of a new one being made for it.
                    try {
                        fresh->Rollback();
                        if (watch->Finish() == TWatch::TOutcome::InTime)
                            Return(std::move(pooled));
                    } catch (const Fb::EFirebirdError &) {
                        // Retired.
                    }
                    throw TConflict{e.Message()};
                }
                if (engine->ConnectionLost() && kept)
                    throw TLostReader{e.Message()};
                if (engine->ConnectionLost())
                    throw EDatabaseUnreachable(ConnectionLostText(e.Message()));
                throw EStatementError(Detail::ClientErrorText(e.Message()), EngineErrorFault(*engine));
            }
            throw EStatementError(Detail::ClientErrorText(e.Message()));
        }
    }

    // A call that failed past its deadline failed for that: its statement was cancelled, or the
    // server did not answer even the cancel and the connection was closed under it.
    void ThrowPastDeadline(const TWatch &watch, const Rtl::Exception &e, int limitMs) const
    {
        switch (watch.Outcome()) {
        case TWatch::TOutcome::InTime: return;
        case TWatch::TOutcome::Cancelled: throw EStatementError(TimeLimitText(limitMs), TStatementFault::Server);
        case TWatch::TOutcome::Aborted:
            throw EDatabaseUnreachable(
                ConnectionLostText(QStringLiteral("no answer within %1 ms: %2").arg(limitMs).arg(e.Message())));
        }
    }

    // Starts the transaction. An idle attachment whose connection broke (the Firebird server
    // restarted) fails here, before any work was sent: every idle attachment dates from before the
    // break, so they all go and the work starts once more on a new attachment, watched in turn.
    void Begin(TPooled &pooled, std::unique_ptr<TWatch> &watch, std::optional<Fb::TTransaction> &transaction,
               Fb::TIsolation isolation, Fb::TAccess access, TClock::time_point deadline, int limitMs, int graceMs)
    {
        for (int attempt = 1;; ++attempt) {
            try {
                transaction.emplace(pooled.Attachment.Get(), isolation, LockTimeoutSeconds(), access);
                return;
            } catch (const Fb::EFirebirdError &e) {
                ThrowPastDeadline(*watch, e, limitMs);
                if (!e.ConnectionLost())
                    throw EStatementError(Detail::ClientErrorText(e.Message()), EngineErrorFault(e));
                if (attempt > 1)
                    throw EDatabaseUnreachable(ConnectionLostText(e.Message()));
                qCInfo(lcDatabase).noquote() << "connection to database" << FCode << "lost, attaching again:" << e.Message();
                NoteLost();
                DropIdle();
                // The kept transaction goes before its attachment, and the watch with it.
                pooled.Reader.reset();
                DetachWatched(pooled.Attachment, watch);
                watch.reset();
                const auto left = static_cast<int>(std::max<qint64>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now()).count(), 1));
                pooled = Acquire(left);
                watch = std::make_unique<TWatch>(FWatchdog, pooled.Attachment.Get(), left, graceMs);
            }
        }
    }

    // They date from before a connection was found broken: on a Firebird server each connection
    // is closed first, so that letting them go waits for no server that stopped answering.
    void DropIdle()
    {
        std::vector<TPooled> lost;
        {
            std::lock_guard lock(FMutex);
            lost.swap(FIdle);
        }
        if (FOnServer)
            for (TPooled &pooled : lost)
                Fb::AbortRunning(pooled.Attachment.Get());
    }

    // Detaches while the call is still watched, so that a detach the server does not answer is
    // ended as well; the interface stays valid until the watch ends, as the watchdog may still
    // reach it until then.
    static void DetachWatched(Fb::TAttachment &attachment, std::unique_ptr<TWatch> &watch)
    {
        Fb::IAttachment *held = attachment.Get();
        held->addRef();
        attachment.Detach();
        if (watch)
            watch->Finish();
        held->release();
    }

    QString ConnectionLostText(const QString &engineText) const
    {
        qCWarning(lcDatabase).noquote() << "database" << FCode << "cannot be reached:" << engineText;
        NoteLost();
        return kUnreachableSeeLog;
    }

    void NoteLost() const
    {
        if (FOnLost)
            FOnLost();
    }

    // A new attachment waits for the server's first answer within the time the call has left.
    TPooled Acquire(int timeoutMs)
    {
        {
            std::lock_guard lock(FMutex);
            if (!FIdle.empty()) {
                TPooled pooled = std::move(FIdle.back());
                FIdle.pop_back();
                return pooled;
            }
        }
        try {
            Fb::TLogin login = FLogin;
            if (login.ConnectTimeoutSeconds > 0)
                login.ConnectTimeoutSeconds = std::min(CeilSeconds(timeoutMs), login.ConnectTimeoutSeconds);
            return TPooled{Fb::TAttachment::Attach(FPath, login)};
        } catch (const Fb::EFirebirdError &e) {
            if (e.ConnectionLost())
                throw EDatabaseUnreachable(ConnectionLostText(e.Message()));
            qCWarning(lcDatabase).noquote() << "cannot open database" << FCode << ":" << e.Message();
            throw EStatementError(QStringLiteral("cannot open database %1").arg(FCode), TStatementFault::Server);
        }
    }

    void Return(TPooled pooled)
    {
        std::lock_guard lock(FMutex);
        FIdle.push_back(std::move(pooled));
    }

    int LockTimeoutSeconds() const { return std::max(1, (FMaxRunTimeMs + 999) / 1000); }

    // The call's own limit: the server's, or a shorter one the call was given.
    static QString TimeLimitText(int limitMs)
    {
        return QStringLiteral("the statement ran longer than %1 ms and was cancelled").arg(limitMs);
    }

    QString FCode;
    QByteArray FPath;
    Fb::TLogin FLogin;
    int FMaxRunTimeMs;
    Detail::TWatchdog &FWatchdog;
    std::mutex FMutex;
    std::vector<TPooled> FIdle;
    // Held by a writer running again after a conflict.
    std::timed_mutex FRetryTurn;
    std::function<void()> FOnLost;
    std::function<void(const TUserContext &, TClock::time_point)> FBeforeWork;
    const bool FOnServer;
};

TQueryResult Detail::TTransactionScope::Execute(const QString &sql, const Json::Value *params)
{
    Fb::TStatement statement(FAttachment, FTransaction, sql);
    Fb::TOutcome outcome = statement.Run(params, {0, -1, kMaxReplyRows, kMaxReplyBytes});
    return {std::move(outcome.Rows), outcome.RowsAffected};
}

EDatabaseReplaced::EDatabaseReplaced(qint64 epoch)
    : Rtl::Exception(QStringLiteral("the database was put back from another copy: read it again before saving")), FEpoch(epoch)
{
}

namespace {

// The copy check of this thread is running, or the change log's copy is being brought up to
// date: its own statements skip the check.
thread_local bool tCheckingCopy = false;

} // namespace

// Not in the file's unnamed namespace: the server's own scope below derives from it.
namespace Detail {
struct TCopyCheckSkipped {
    TCopyCheckSkipped() : Outer(std::exchange(tCheckingCopy, true)) {}
    ~TCopyCheckSkipped() { tCheckingCopy = Outer; }
    bool Outer;
};
} // namespace Detail

// The server's own work on what is served, which the copy check's statements must not wait for.
struct TDatabases::TCopyScope : Detail::TCopyCheckSkipped {};

TDatabase::TDatabase(std::unique_ptr<TImpl> impl, std::unique_ptr<TImpl> admin)
    : FImpl(std::move(impl)), FAdmin(std::move(admin))
{
    for (TImpl *pool : {FImpl.get(), FAdmin.get()})
        pool->SetHooks(
            [this] {
                FCopyCheckDue.store(true);
                // Another copy may be served from now on.
                if (FFeed)
                    FFeed->ForgetMarks();
            },
            [this](const TUserContext &user, TClock::time_point deadline) { BeforeWork(user, deadline); });
}

void TDatabase::SetServed(qint64 epoch, const QString &mark)
{
    {
        std::lock_guard lock(FMarkMutex);
        FMark = mark;
        FEpoch.store(epoch);
    }
    if (FFeed)
        FFeed->ForgetMarks();
}

QString TDatabase::Mark() const
{
    std::lock_guard lock(FMarkMutex);
    return FMark;
}

void TDatabase::SetCopyCheck(std::function<void(TDatabase &)> check)
{
    FCopyCheck = std::move(check);
}

void TDatabase::BeforeWork(const TUserContext &user, std::chrono::steady_clock::time_point deadline)
{
    if (FCopyCheckDue.load() && FCopyCheck && !tCheckingCopy) {
        // Every call waits for the one check, so none works on a copy not checked yet; none waits
        // past its own deadline for a check held up by a server that does not answer.
        std::unique_lock lock(FCopyCheckMutex, deadline);
        if (!lock.owns_lock()) {
            qCWarning(lcDatabase) << "a call waited its whole run-time limit for the check of a database whose connection broke";
            throw EDatabaseUnreachable(kUnreachableSeeLog);
        }
        if (FCopyCheckDue.exchange(false)) {
            // The check's own calls end by this call's deadline; the outer one is back after it.
            struct TServedDeadlineScope {
                std::optional<std::chrono::steady_clock::time_point> Outer;
                ~TServedDeadlineScope() { tServedDeadline = Outer; }
            } scope{std::exchange(tServedDeadline, deadline)};
            try {
                FCopyCheck(*this);
            } catch (...) {
                FCopyCheckDue.store(true);
                throw;
            }
        }
    }
    const qint64 epoch = Epoch();
    if (user.Access != TAccessMode::ReadOnly && user.EpochTold != 0 && epoch != 0 && user.EpochTold != epoch)
        throw EDatabaseReplaced(epoch);
}

TDatabase::~TDatabase() = default;

// A client's statement: one that only reads shares the reading transaction kept on its attachment
// (not while the routines, which a statement may call, are unknown).
template <typename Work>
auto TDatabase::RunStatement(const QString &sql, const TUserContext &user, Work &&work)
{
    CheckStatementText(sql);
    const QSet<QString> routines = user.Access == TAccessMode::ReadOnly ? Routines() : QSet<QString>();
    if (!routines.isEmpty() && QueryOnlyReads(sql, routines))
        return FImpl->Read(user, std::forward<Work>(work));
    auto result = FImpl->Run(Fb::TIsolation::ReadCommitted, user, std::forward<Work>(work));
    // A report of read marks leaves the change log as it was: the copy kept of it stays true.
    if (user.Access != TAccessMode::ReadOnly && !OnlyReportsReadMarks(sql))
        Written();
    return result;
}

void TDatabase::Written()
{
    if (FFeed)
        FFeed->NoteCommitted();
}

void TDatabase::RestartChangeFeed()
{
    if (FFeed)
        FFeed->Restart();
}

void TDatabase::KeepChangeFeed()
{
    FFeed = std::make_unique<TChangeFeed>([this](const QString &sql, const Json::Value *params) {
        // The copy's refresh runs inside the commit's bookkeeping, which the check's own
        // statements go through again: checked here it would wait for itself. The next call
        // checks the copy, and a replaced one restarts the change log's copy.
        const Detail::TCopyCheckSkipped skipped;
        TUserContext reader;
        reader.Access = TAccessMode::ReadOnly;
        return FAdmin->Read(reader, [&](Fb::IAttachment *attachment, Fb::ITransaction *transaction) {
            Fb::TStatement statement(attachment, transaction, sql);
            return std::move(statement.Run(params, {0, -1, kMaxReplyRows, kMaxReplyBytes}).Rows);
        });
    });
    FFeed->NoteCommitted();
}

std::optional<TFeedRows> TDatabase::PollAnswer(const QString &sql, const std::function<TUserContext()> &user)
{
    if (!FFeed)
        return std::nullopt;
    if (std::optional<TFeedRows> rows = FFeed->Answer(sql))
        return rows;
    const TUserContext context = user();
    const TChangeFeed::TRowRead read = [&](const QString &statement) { return std::move(Execute(statement, nullptr, context).Rows); };
    if (std::optional<TFeedRows> marks = FFeed->Marks(sql, context.UserId, read))
        return marks;
    return FFeed->Rows(sql, context.UserId, read);
}

std::optional<TFeedRows> TDatabase::PollAnswerFromMemory(const QString &sql, qint64 userId) const
{
    if (!FFeed)
        return std::nullopt;
    if (std::optional<TFeedRows> rows = FFeed->Answer(sql))
        return rows;
    if (std::optional<TFeedRows> marks = FFeed->KeptMarks(sql, userId))
        return marks;
    return FFeed->KeptRows(sql, userId);
}

TQueryResult TDatabase::Execute(const QString &sql, const Json::Value *params, const TUserContext &user)
{
    return RunStatement(sql, user, [&](Fb::IAttachment *attachment, Fb::ITransaction *transaction) {
        const std::unique_ptr<Fb::TStatement> statement = Prepared(attachment, transaction, sql, params);
        CheckStatementKind(statement->Kind());
        Fb::TOutcome outcome = statement->Run(params, {0, -1, kMaxReplyRows, kMaxReplyBytes});
        return TQueryResult{std::move(outcome.Rows), outcome.RowsAffected};
    });
}

TQueryText TDatabase::ExecuteText(const QString &sql, const Json::Value *params, const TUserContext &user)
{
    return RunStatement(sql, user, [&](Fb::IAttachment *attachment, Fb::ITransaction *transaction) {
        const std::unique_ptr<Fb::TStatement> statement = Prepared(attachment, transaction, sql, params);
        CheckStatementKind(statement->Kind());
        Fb::TRowWindow window{0, -1, kMaxReplyRows, kMaxReplyBytes};
        window.AsText = true;
        Fb::TOutcome outcome = statement->Run(params, window);
        return TQueryText{std::move(outcome.RowsText), outcome.RowsAffected};
    });
}

TQueryText TDatabase::ExecuteText(const QString &sql, const Json::Value *params, const TUserContext &user,
                                  ITextSink &sink)
{
    return RunStatement(sql, user, [&](Fb::IAttachment *attachment, Fb::ITransaction *transaction) {
        sink.Restart();
        const std::unique_ptr<Fb::TStatement> statement = Prepared(attachment, transaction, sql, params);
        CheckStatementKind(statement->Kind());
        Fb::TRowWindow window{0, -1, kMaxReplyRows, kMaxReplyBytes};
        window.AsText = true;
        window.TextSink = &sink;
        Fb::TOutcome outcome = statement->Run(params, window);
        return TQueryText{QByteArray(), outcome.RowsAffected};
    });
}

TPageResult TDatabase::ExecutePage(const QString &sql, const Json::Value *params, qint64 first, qint64 count,
                                   const TUserContext &user)
{
    CheckStatementText(sql);
    // One snapshot, so the count and the rows agree.
    return FImpl->Run(Fb::TIsolation::Snapshot, user, [&](Fb::IAttachment *attachment, Fb::ITransaction *transaction) {
        Fb::TStatement statement(attachment, transaction, sql);
        if (statement.Kind() != Fb::TStatementKind::Select)
            throw EStatementError(QStringLiteral("a paged query must be a SELECT"), TStatementFault::Statement);
        Fb::TOutcome outcome = statement.Run(params, {first, count, kMaxReplyRows, kMaxReplyBytes});
        return TPageResult{std::move(outcome.Rows), outcome.RowsAffected};
    });
}

std::vector<TQueryResult> TDatabase::ExecuteBatch(const QStringList &statements, const TUserContext &user,
                                                  const TBeforeBatchCommit &beforeCommit)
{
    int current = 0;
    try {
        for (; current < statements.size(); ++current)
            CheckStatementText(statements[current]);
        current = 0;
        auto outcome = FImpl->Run(Fb::TIsolation::ReadCommitted, user, [&](Fb::IAttachment *attachment, Fb::ITransaction *transaction) {
            std::vector<TQueryResult> results;
            results.reserve(statements.size());
            // The results of all statements share one budget.
            qint64 rows = 0;
            qsizetype bytes = 0;
            for (current = 0; current < statements.size(); ++current) {
                Fb::TStatement statement(attachment, transaction, statements[current]);
                CheckStatementKind(statement.Kind());
                Fb::TRowWindow window{0, -1, kMaxBatchReplyRows - rows, kMaxBatchReplyBytes - bytes};
                window.Whole = "the batch's results";
                window.Advice = "send fewer statements at once";
                Fb::TOutcome outcome = statement.Run(nullptr, window);
                rows += outcome.RowCount;
                bytes += outcome.RowsBytes;
                if (rows > kMaxBatchReplyRows || bytes > kMaxBatchReplyBytes)
                    throw EStatementError(QStringLiteral("the batch's results are longer than %1 bytes or %2 rows; "
                                                         "send fewer statements at once").arg(kMaxBatchReplyBytes).arg(kMaxBatchReplyRows));
                results.push_back({std::move(outcome.Rows), outcome.RowsAffected});
            }
            if (beforeCommit) {
                Detail::TTransactionScope scope(attachment, transaction);
                beforeCommit(scope, results);
            }
            return results;
        });
        Written();
        return outcome;
    } catch (const EStatementError &e) {
        // A failed commit belongs to no single statement.
        throw EBatchStatementError(current < statements.size() ? current : -1, e.Message(), e.Fault());
    }
}

TQueryText TDatabase::Run(const TUserContext &user,
                          const std::function<TQueryText(Detail::TTransactionScope &)> &work)
{
    TQueryText result = FImpl->Run(Fb::TIsolation::ReadCommitted, user, [&](Fb::IAttachment *attachment, Fb::ITransaction *transaction) {
        Detail::TTransactionScope scope(attachment, transaction);
        return work(scope);
    });
    if (user.Access != TAccessMode::ReadOnly)
        Written();
    return result;
}

TQueryResult TDatabase::Maintain(const QString &sql, const Json::Value *params)
{
    TQueryResult result = FAdmin->Run(Fb::TIsolation::ReadCommitted, TUserContext{}, [&](Fb::IAttachment *attachment, Fb::ITransaction *transaction) {
        Fb::TStatement statement(attachment, transaction, sql);
        Fb::TOutcome outcome = statement.Run(params, {0, -1, kMaxReplyRows, kMaxReplyBytes});
        return TQueryResult{std::move(outcome.Rows), outcome.RowsAffected};
    });
    // The served marks are read through here every few seconds, which also brings the change
    // log's copy up to writes made past this server (a Firebird server's own tools).
    Written();
    return result;
}

void TDatabase::MaintainTransaction(const std::function<void(TBatchTransaction &)> &work)
{
    FAdmin->Run(Fb::TIsolation::ReadCommitted, TUserContext{}, [&](Fb::IAttachment *attachment, Fb::ITransaction *transaction) {
        Detail::TTransactionScope scope(attachment, transaction);
        work(scope);
        return TQueryResult{};
    });
    Written();
}

QSet<QString> TDatabase::Routines()
{
    std::lock_guard lock(FRoutinesMutex);
    if (FRoutines)
        return *FRoutines;
    try {
        const TQueryResult result = Maintain(QStringLiteral(
            "SELECT TRIM(RDB$PROCEDURE_NAME) AS NAME FROM RDB$PROCEDURES UNION "
            "SELECT TRIM(RDB$FUNCTION_NAME) FROM RDB$FUNCTIONS UNION SELECT TRIM(RDB$PACKAGE_NAME) FROM RDB$PACKAGES"), nullptr);
        QSet<QString> names;
        for (qsizetype i = 0; i < result.Rows.Count(); ++i)
            if (const Json::Value *name = result.Rows[i].Find("NAME"); name && name->IsString())
                names.insert(name->AsString().toUpper());
        FRoutines = std::move(names);
        return *FRoutines;
    } catch (const Rtl::Exception &e) {
        qCWarning(lcDatabase).noquote() << "cannot read the routines of a database:" << e.Message();
        return {};
    }
}

QString TDatabase::ServerKey()
{
    std::lock_guard lock(FServerKeyMutex);
    if (FServerKey.isEmpty()) {
        const QString key = RandomHex(32);
        Json::Value params = Json::Value::Array();
        params.Add(key);
        Maintain(QStringLiteral("UPDATE OR INSERT INTO SERVER_KEYS (ID, SERVER_KEY) VALUES (1, ?) MATCHING (ID)"), &params);
        FServerKey = key;
    }
    return FServerKey;
}

namespace {

// The program name of a data server's presence on a Firebird server.
const QByteArray kPresenceProcess = QByteArrayLiteral("velmora-dataserver");

// What a new administrator needs to know when a start on a Firebird server fails.
QString ServerStartErrorText(const TServerOptions &options, const Rtl::Exception &e)
{
    const auto *engine = dynamic_cast<const Fb::EFirebirdError *>(&e);
    const QString text = e.Message();
    if (engine && engine->ConnectionLost())
        return QStringLiteral("cannot reach the Firebird server %1 (is it running? \"service firebird3.0 start\"; "
                              "a server on another machine listens where RemoteBindAddress in its firebird.conf "
                              "says): %2").arg(options.FirebirdServer, text);
    if (text.contains(u"user name and password are not defined"))
        return QStringLiteral("the Firebird server %1 refused the administrator's name or password "
                              "(firebird_admin_user and firebird_admin_password, or %2 and %3; the package keeps "
                              "SYSDBA's password in /etc/firebird/3.0/SYSDBA.password): %4")
            .arg(options.FirebirdServer, kFirebirdUserVariable.toString(), kFirebirdPasswordVariable.toString(), text);
    if (text.contains(u"is not allowed"))
        return QStringLiteral("the Firebird server %1 does not allow databases in %2 (DatabaseAccess in its "
                              "firebird.conf): %3").arg(options.FirebirdServer, options.DataDir, text);
    if (engine && engine->DatabaseMissing())
        return QStringLiteral("the Firebird server %1 cannot create or open the databases in %2: that folder must "
                              "exist on the server's machine and belong to its firebird account: %3")
            .arg(options.FirebirdServer, options.DataDir, text);
    return text;
}

} // namespace

// On a Firebird server, one data server per data folder: each holds an attachment to the system
// database under a program name of its own, and a server that finds another one there refuses to
// start. (The embedded engine holds the files alone.)
class Detail::TServerPresence {
public:
    TServerPresence(QByteArray path, const Fb::TLogin &admin, const TServerOptions &options)
        : FPath(std::move(path)), FLogin(Named(admin)), FAttachment(Attach())
    {
        const QStringList others = Others();
        if (!others.isEmpty())
            throw Rtl::Exception(QStringLiteral("another data server (%1) serves the data folder %2 of the Firebird "
                                                "server %3; stop it first")
                                     .arg(others.join(u", "), options.DataDir, options.FirebirdServer));
    }

    // Attaches again when the connection broke (the Firebird server restarted).
    void Renew()
    {
        std::lock_guard lock(FMutex);
        try {
            Fb::TTransaction transaction(FAttachment.Get(), Fb::TIsolation::ReadCommitted, kPresenceLockTimeoutSeconds);
            transaction.Commit();
        } catch (const Fb::EFirebirdError &e) {
            if (!e.ConnectionLost())
                return;
            try {
                FAttachment = Attach();
                const QStringList others = Others();
                if (!others.isEmpty())
                    qCCritical(lcDatabase).noquote() << "another data server serves the same data folder:" << others.join(u", ");
            } catch (const Fb::EFirebirdError &again) {
                qCWarning(lcDatabase).noquote() << "cannot renew the presence on the Firebird server:" << again.Message();
            }
        }
    }

private:
    static constexpr int kPresenceLockTimeoutSeconds = 10;

    static Fb::TLogin Named(Fb::TLogin login)
    {
        login.ProcessName = kPresenceProcess;
        return login;
    }

    Fb::TAttachment Attach() const { return Fb::TAttachment::Attach(FPath, FLogin); }

    // The other data servers attached to the system database, as "process PID at ADDRESS".
    QStringList Others() const
    {
        Fb::TTransaction transaction(FAttachment.Get(), Fb::TIsolation::ReadCommitted, kPresenceLockTimeoutSeconds);
        Fb::TStatement statement(FAttachment.Get(), transaction.Get(), QStringLiteral(
            "SELECT MON$REMOTE_PID, TRIM(MON$REMOTE_ADDRESS) FROM MON$ATTACHMENTS "
            "WHERE MON$REMOTE_PROCESS = ? AND MON$ATTACHMENT_ID <> CURRENT_CONNECTION"));
        Json::Value params = Json::Value::Array();
        params.Add(QString::fromLatin1(kPresenceProcess));
        const Json::Value rows = statement.Run(&params, {}).Rows;
        transaction.Commit();
        QStringList others;
        for (qsizetype i = 0; i < rows.Count(); ++i)
            others << QStringLiteral("process %1 at %2")
                          .arg(rows[i][0].IsNull() ? QStringLiteral("?") : QString::number(rows[i][0].AsInt64()),
                               rows[i][1].IsNull() ? QStringLiteral("?") : rows[i][1].AsString());
        return others;
    }

    QByteArray FPath;
    Fb::TLogin FLogin;
    std::mutex FMutex;
    Fb::TAttachment FAttachment;
};

TDatabases::TDatabases(const TServerOptions &options) : FOptions(options) {}

TDatabases::~TDatabases()
{
    Close();
}

bool TDatabases::Open(QString &error)
{
    const bool embedded = IsEmbedded(FOptions);
    const QDir dataDir(FOptions.DataDir);
    const Fb::TLogin admin = AdminLogin(FOptions);
    if (!embedded && admin.User.isEmpty()) {
        error = QStringLiteral("a Firebird server needs firebird_admin_user and firebird_admin_password (or %1, %2)")
                    .arg(kFirebirdUserVariable.toString(), kFirebirdPasswordVariable.toString());
        return false;
    }
    if (embedded) {
        if (!QDir().mkpath(dataDir.absolutePath())) {
            error = QStringLiteral("cannot create the data folder %1").arg(dataDir.absolutePath());
            return false;
        }
        // Left over by a start that was interrupted while creating a database.
        for (const QString &name : dataDir.entryList({u'*' + kCreatingSuffix}, QDir::Files))
            QFile::remove(dataDir.filePath(name));
    }

    auto pathOf = [&](const QString &fileName) { return DatabasePath(FOptions, fileName); };
    try {
        const QString systemCode = kSystemDbCode.toString();
        if (!Exists(systemCode))
            Create(systemCode, false);
        if (!embedded)
            FPresence = std::make_unique<Detail::TServerPresence>(pathOf(systemCode + kDatabaseSuffix), admin, FOptions);
        QStringList codes{systemCode};
        for (qint64 id : Provisioning::AccountIds(pathOf(systemCode + kDatabaseSuffix), admin)) {
            const QString code = NormalizeDbCode(QString::number(id));
            if (!IsValidDbCode(code)) {
                qCWarning(lcDatabase) << "skipping account" << id << ": its id makes no database code";
                continue;
            }
            if (!Exists(code))
                Create(code, true);
            codes << code;
        }

        FWatchdog = std::make_unique<Detail::TWatchdog>();
        for (const QString &code : codes)
            Attach(code);
    } catch (const Rtl::Exception &e) {
        Close();
        error = embedded ? e.Message() : ServerStartErrorText(FOptions, e);
        return false;
    }
    return true;
}

bool TDatabases::Exists(const QString &code) const
{
    if (IsEmbedded(FOptions))
        return QFile::exists(QDir(FOptions.DataDir).filePath(code + kDatabaseSuffix));
    try {
        Fb::TAttachment attachment =
            Fb::TAttachment::Attach(DatabasePath(FOptions, code + kDatabaseSuffix), AdminLogin(FOptions));
        if (!Provisioning::IsUnfinished(attachment.Get())) {
            attachment.Detach();
            return true;
        }
        qCWarning(lcDatabase).noquote() << "database" << code
                                        << "was left unfinished by an interrupted start; making it again";
        attachment.Drop();
        return false;
    } catch (const Fb::EFirebirdError &e) {
        if (e.DatabaseMissing())
            return false;
        throw;
    }
}

void TDatabases::Create(const QString &code, bool firm, const TNewFirm *newFirm) const
{
    const bool embedded = IsEmbedded(FOptions);
    const QDir dataDir(FOptions.DataDir);
    const QString scripts = firm ? QStringLiteral("firm") : QStringLiteral("comm");
    qCInfo(lcDatabase).noquote() << "creating database" << code << "from" << scripts;
    // Created under a temporary name, so a file with the final name is always complete.
    const QString target = embedded ? code + kCreatingSuffix : code + kDatabaseSuffix;
    Provisioning::TDatabaseSetup setup;
    setup.Kind = firm ? Provisioning::TDatabaseKind::Firm : Provisioning::TDatabaseKind::System;
    setup.ScriptFolder = QDir(FOptions.SqlDir).filePath(scripts);
    setup.Salt = FOptions.Credentials.LoginSalt;
    setup.AccountUser = AccountUser(code);
    setup.DemoSeed = FOptions.DemoSeed;
    setup.DemoScale = FOptions.DemoScale;
    if (newFirm) {
        setup.DemoScale = 0;
        setup.FirmName = newFirm->Name;
        // Trimmed, as the login window trims what the user types.
        setup.AdministratorPasswordHash =
            SaltedMd5(newFirm->AdministratorPassword.trimmed(), FOptions.Credentials.LoginSalt);
    }
    Provisioning::CreateDatabase(DatabasePath(FOptions, target), AdminLogin(FOptions), setup);
    if (embedded && !QFile::rename(dataDir.filePath(target), dataDir.filePath(code + kDatabaseSuffix)))
        throw Rtl::Exception(QStringLiteral("cannot rename %1 in %2").arg(target, dataDir.absolutePath()));
}

void TDatabases::Attach(const QString &code)
{
    const Fb::TLogin admin = AdminLogin(FOptions);
    const QByteArray path = DatabasePath(FOptions, code + kDatabaseSuffix);
    const QByteArray user = AccountUser(code);
    QByteArray password;
    if (!IsEmbedded(FOptions)) {
        password = GeneratePassword(code, FOptions.Credentials.CredentialsSecret).toUtf8();
        Provisioning::ProvisionServerAccount(path, admin, user, password);
    }
    auto impl =
        std::make_unique<TDatabase::TImpl>(code, path, Fb::TLogin{user, password, {}, ConnectTimeoutSeconds(FOptions)},
                                                FOptions.MaxRunTimeMs, *FWatchdog, !IsEmbedded(FOptions));
    impl->Open();
    // The administrator's attachment is made when upkeep first needs it.
    auto adminImpl = std::make_unique<TDatabase::TImpl>(code, path, admin, FOptions.MaxRunTimeMs, *FWatchdog, !IsEmbedded(FOptions));
    auto database = std::make_unique<TDatabase>(std::move(impl), std::move(adminImpl));
    ServeUnderEpoch(code, *database);
    const std::unique_lock lock(FDatabasesMutex);
    FDatabases[code] = std::move(database);
}

QString TDatabases::AddFirm(const TNewFirm &firm)
{
    const std::lock_guard adding(FAddMutex);
    if (const QString refusal = NewFirmRefusal(firm); !refusal.isEmpty())
        throw Rtl::Exception(refusal);
    TDatabase *system = Find(kSystemDbCode.toString());
    if (!system)
        throw Rtl::Exception(QStringLiteral("the system database is not open"));
    Json::Value hash = Json::Value::Array();
    hash.Add(SaltedMd5(AuthCodeKey(firm.AuthCode), FOptions.Credentials.LoginSalt));
    if (system->Maintain(QStringLiteral("SELECT ID FROM ACCOUNTS WHERE AUTH_HASH = ?"), &hash).Rows.Count() > 0)
        throw Rtl::Exception(
            QStringLiteral("another firm of this server has the authorization code %1").arg(firm.AuthCode));
    // The next account id whose database code no file or database has taken yet.
    qint64 id = system->Maintain(QStringLiteral("SELECT COALESCE(MAX(ID), 0) + 1 AS ID FROM ACCOUNTS"), nullptr)
                    .Rows[0][0]
                    .AsInt64();
    QString code = NormalizeDbCode(QString::number(id));
    while (Find(code) || Exists(code))
        code = NormalizeDbCode(QString::number(++id));
    if (!IsValidDbCode(code))
        throw Rtl::Exception(QStringLiteral("no database code is left for account %1").arg(id));
    Create(code, true, &firm);
    try {
        Attach(code);
        Json::Value account = Json::Value::Array();
        account.Add(id);
        account.Add(firm.Name);
        account.Add(hash[0]);
        system->MaintainTransaction([&](TBatchTransaction &transaction) {
            transaction.Execute(
                QStringLiteral("INSERT INTO ACCOUNTS (ID, FIRM_NAME, AUTH_HASH, IS_ACTIVE) VALUES (?, ?, ?, TRUE)"),
                &account);
        });
    } catch (const Rtl::Exception &) {
        // A database no account names would be taken for the next firm's.
        {
            const std::unique_lock lock(FDatabasesMutex);
            FDatabases.erase(code);
        }
        {
            const std::lock_guard lock(FServedMutex);
            FServed.erase(code);
            QFile::remove(ServedMarkPath(FOptions.DataDir, code));
        }
        try {
            Fb::TAttachment::Attach(DatabasePath(FOptions, code + kDatabaseSuffix), AdminLogin(FOptions)).Drop();
        } catch (const Rtl::Exception &) {
            // The original failure says more.
        }
        throw;
    }
    qCInfo(lcDatabase).noquote() << "added firm" << firm.Name << "as database" << code;
    return code;
}

bool TDatabases::Reachable() const
{
    TDatabase *system = Find(kSystemDbCode.toString());
    if (!system)
        return false;
    try {
        system->Maintain(QStringLiteral("SELECT 1 FROM RDB$DATABASE"), nullptr);
    } catch (const EStatementError &) {
        return false;
    }
    if (FPresence)
        FPresence->Renew();
    return true;
}

TDatabase *TDatabases::Find(const QString &code) const
{
    const std::shared_lock lock(FDatabasesMutex);
    const auto found = FDatabases.find(code);
    return found == FDatabases.end() ? nullptr : found->second.get();
}

QStringList TDatabases::Codes() const
{
    const std::shared_lock lock(FDatabasesMutex);
    QStringList codes;
    for (const auto &[code, database] : FDatabases)
        codes << code;
    return codes;
}

void TDatabases::ServeUnderEpoch(const QString &code, TDatabase &database) const
{
    const std::lock_guard lock(FServedMutex);
    const TCopyScope scope;
    const QString fileName = ServedMarkPath(FOptions.DataDir, code);
    const TServedMark recorded = ReadServedMark(fileName);
    const std::optional<TCopyState> state = CopyState(database, recorded.Mark);
    if (!state)
        return;
    if (IsReplaced(recorded, *state))
        qCWarning(lcDatabase).noquote() << "database" << code << "is not the copy last served (change log at" << state->LogPosition
                                        << "of" << recorded.LogPosition << (state->HoldsMark ? "" : ", without its mark")
                                        << "): served as a new epoch so that the clients read it again whole";
    Serve(code, database, NextServedMark(recorded, *state, NewServedMark()));
    database.KeepChangeFeed();
    database.SetCopyCheck([this, code](TDatabase &checked) { CheckCopy(code, checked); });
}

void TDatabases::Serve(const QString &code, TDatabase &database, const TServedMark &mark) const
{
    // Into the database first: a mark recorded beside it that it lacks tells another copy.
    WriteMarkRow(database, mark);
    const QString fileName = ServedMarkPath(FOptions.DataDir, code);
    QString error;
    if (!QDir().mkpath(FOptions.DataDir) || !WriteServedMark(fileName, mark, error))
        throw Rtl::Exception(QStringLiteral("cannot record what is served of database %1 in %2: %3")
                                 .arg(code, fileName, error));
    database.SetServed(mark.Epoch, mark.Mark);
    FServed[code] = mark;
}

void TDatabases::CheckCopy(const QString &code, TDatabase &database) const
{
    // A call's check waits for another check no longer than the call may take.
    std::unique_lock lock(FServedMutex, std::defer_lock);
    if (!tServedDeadline)
        lock.lock();
    else if (!lock.try_lock_until(*tServedDeadline))
        throw EDatabaseUnreachable(kUnreachableSeeLog);
    const TCopyScope scope;
    const auto served = FServed.find(code);
    if (served == FServed.end())
        return;
    const std::optional<TCopyState> state = CopyState(database, served->second.Mark);
    if (!state)
        return;
    if (IsReplaced(served->second, *state)) {
        TServedMark next = NextServedMark(served->second, *state, NewServedMark());
        qCWarning(lcDatabase).noquote() << "database" << code << "was replaced by another copy while served (change log at"
                                        << state->LogPosition << "of" << served->second.LogPosition
                                        << "): served as epoch" << next.Epoch << "so that the clients read it again whole";
        Serve(code, database, next);
        database.RestartChangeFeed();
        return;
    }
    if (state->LogPosition == served->second.LogPosition)
        return;
    TServedMark moved = served->second;
    moved.LogPosition = state->LogPosition;
    QString error;
    if (WriteServedMark(ServedMarkPath(FOptions.DataDir, code), moved, error))
        served->second = moved;
    else
        qCWarning(lcDatabase).noquote() << "cannot record what is served of database" << code << ":" << error;
}

void TDatabases::RecordServed() const
{
    const std::shared_lock databases(FDatabasesMutex);
    for (const auto &[code, database] : FDatabases) {
        if (database->Epoch() == 0)
            continue;
        try {
            CheckCopy(code, *database);
        } catch (const Rtl::Exception &e) {
            qCWarning(lcDatabase).noquote() << "cannot check the copy of database" << code << "served:" << e.Message();
        }
    }
}

void TDatabases::Close()
{
    RecordServed();
    FPresence.reset();
    const std::unique_lock lock(FDatabasesMutex);
    FDatabases.clear();
    FWatchdog.reset();
}

void RunOnSystemDatabase(const TServerOptions &options, const std::function<void(TBatchTransaction &)> &work)
{
    RunOnDatabase(options, kSystemDbCode.toString(), work);
}

void RunOnDatabase(const TServerOptions &options, const QString &code,
                   const std::function<void(TBatchTransaction &)> &work)
{
    const Fb::TLogin admin = AdminLogin(options);
    if (!IsEmbedded(options) && admin.User.isEmpty())
        throw Rtl::Exception(QStringLiteral("a Firebird server needs firebird_admin_user and firebird_admin_password"));
    const QString fileName = code + kDatabaseSuffix;
    if (IsEmbedded(options) && !QFile::exists(QDir(options.DataDir).filePath(fileName)))
        throw Rtl::Exception(code == kSystemDbCode
                                 ? QStringLiteral("there is no system database in %1").arg(options.DataDir)
                                 : QStringLiteral("there is no database %1 in %2").arg(code, options.DataDir));
    Fb::TAttachment attachment = Fb::TAttachment::Attach(DatabasePath(options, fileName), admin);
    {
        Fb::TTransaction transaction(attachment.Get(), Fb::TIsolation::Snapshot,
                                     std::max(1, (options.MaxRunTimeMs + 999) / 1000));
        Detail::TTransactionScope scope(attachment.Get(), transaction.Get());
        work(scope);
        transaction.Commit();
    }
    attachment.Detach();
}

void ShutdownDatabaseEngine()
{
    Fb::ShutdownEngine();
}

} // namespace DataServer
