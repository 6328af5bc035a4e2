#pragma once

#include "Platform/DataServer/DataServer.ChangeFeed.h"
#include "Platform/DataServer/DataServer.ServedMark.h"
#include "Platform/DataServer/DataServer.Settings.h"
#include "Platform/Json/Json.Value.h"
#include "Platform/Rtl/Rtl.Exceptions.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <vector>

// The databases behind the data server and how client statements run in them.
namespace DataServer {

// A reply never carries more rows than this; a query that yields more fails and asks to be
// narrowed rather than being cut short silently.
inline constexpr qint64 kMaxReplyRows = 100000;
// A reply's rows never take more than this many bytes of JSON text, for the same reason.
inline constexpr qsizetype kMaxReplyBytes = 128 * 1024 * 1024;
// A batch runs at most this many statements (api/batch refuses more before running any), and all
// its results together stay within these bounds, so that one batch holds a bounded amount of
// memory (the README gives it for eight at once). A batch past them is refused whole and nothing
// of it stays.
inline constexpr int kMaxBatchStatements = 20000;
inline constexpr qint64 kMaxBatchReplyRows = 100000;
inline constexpr qsizetype kMaxBatchReplyBytes = 16 * 1024 * 1024;
// A text parameter longer than this (in UTF-8 bytes) binds only to a blob column: the engine's
// longest VARCHAR.
inline constexpr qsizetype kMaxTextParameterBytes = 32765;

// Whose fault a failed statement is: its own (the engine refused it: a constraint, a trigger's
// refusal, a row gone or locked, its text or values), the database server's (its files or their
// space, its memory, the connection to it, the run-time limit), which sending the statement again
// or without it does not mend, or not told.
enum class TStatementFault { Unknown, Statement, Server };

// A statement was refused, failed or ran out of time; Message() is short and fit for a reply.
class EStatementError : public Rtl::Exception {
public:
    explicit EStatementError(const QString &message, TStatementFault fault = TStatementFault::Unknown)
        : Rtl::Exception(message), FFault(fault)
    {
    }
    TStatementFault Fault() const { return FFault; }

private:
    TStatementFault FFault;
};

// The database server cannot be reached (it is down, or the connection to it broke): the work
// did not run, or its outcome went with the connection.
class EDatabaseUnreachable : public EStatementError {
public:
    explicit EDatabaseUnreachable(const QString &message) : EStatementError(message, TStatementFault::Server) {}
};

// One statement of a batch failed and the whole batch was rolled back.
class EBatchStatementError : public EStatementError {
public:
    EBatchStatementError(int index, const QString &message, TStatementFault fault = TStatementFault::Unknown)
        : EStatementError(message, fault), FIndex(index)
    {
    }
    // Position of the failed statement, from 0; -1 when the statements ran and the commit failed.
    int Index() const { return FIndex; }

private:
    int FIndex;
};

// A write of a session that was told another epoch than the one served: its client holds rows of
// another copy of the database, which it reads again before it writes. Not an EStatementError:
// it passes through the handlers to the reply, which tells the epoch.
class EDatabaseReplaced : public Rtl::Exception {
public:
    explicit EDatabaseReplaced(qint64 epoch);
    qint64 Epoch() const { return FEpoch; }

private:
    qint64 FEpoch;
};

struct TQueryResult {
    Json::Value Rows = Json::Value::Array();
    qint64 RowsAffected = 0;
};

// A query's rows as one JSON array text, for replies that pass them on unchanged.
struct TQueryText {
    QByteArray Rows = QByteArrayLiteral("[]");
    qint64 RowsAffected = 0;
};

// Takes a query's rows as JSON text piece by piece while they are read, so that a large result
// need not be held whole. Restart drops what came so far: the statement runs again from the start.
class ITextSink {
public:
    virtual ~ITextSink() = default;
    virtual void Restart() = 0;
    virtual void Write(QByteArrayView text) = 0;
};

struct TPageResult {
    Json::Value Rows = Json::Value::Array();
    qint64 TotalRows = 0;
};

// How a call's transaction meets rows: ReadWrite waits up to the lock time-out for rows that other
// transactions hold, NoWait fails at once on such a row, ReadOnly writes nothing and locks nothing.
enum class TAccessMode { ReadWrite, NoWait, ReadOnly };

// The user a session logged in as. Every transaction of a bound session carries the user in its
// context, which the firm databases' triggers require for any write.
struct TUserContext {
    bool Bound = false;
    qint64 UserId = 0;
    int RoleId = -1;
    // Chosen per call, not kept with the session.
    TAccessMode Access = TAccessMode::ReadWrite;
    // The session's own key (32 hex digits), which what belongs to the session is kept under (the
    // readers' marks). Empty outside a session.
    QString SessionKey;
    // The epoch the session's replies told it last (0: none yet): a session that holds another
    // copy of the database than the one served writes nothing into it (EDatabaseReplaced).
    qint64 EpochTold = 0;
    // Chosen per call as well: a limit shorter than the server's run-time limit (0: that limit), for
    // a call whose caller waits less, and how long such a call waits for a Firebird server to
    // answer its cancel before its connection is closed (0: the server's grace, 5 s).
    int RunTimeMs = 0;
    int GraceMs = 0;
};

namespace Detail {
class TWatchdog;
class TServerPresence;
// One running transaction, for work that is more than single statements (DataServer.Database_p.h).
class TTransactionScope;
}

// Further statements in the transaction of a batch, after the batch's own statements and before
// its commit: what they write commits or rolls back with the batch.
class TBatchTransaction {
public:
    virtual ~TBatchTransaction() = default;
    // Statements of the server's own, not a client's: they are not checked for their kind.
    virtual TQueryResult Execute(const QString &sql, const Json::Value *params) = 0;
};

// Runs last in a batch's transaction with the statements' results; raising rolls the batch back.
using TBeforeBatchCommit = std::function<void(TBatchTransaction &transaction, std::vector<TQueryResult> &results)>;

// One database, open to the statements of its own account only. Every call runs in a
// transaction of its own that is committed when the call succeeds and rolled back otherwise, and
// is cancelled when it runs longer than the server's run-time limit. Safe from several threads.
//
// Statements are accepted when they pass ClientStatementRefusal (DataServer.SqlText.h), are a
// single query, DML statement or procedure call (the kind the engine reports after preparing), and
// bind exactly one JSON value to each "?" marker. Engine messages that name files are replaced by
// a neutral text (the server's log keeps them).
class TDatabase {
public:
    class TImpl;
    // admin: the same database as its administrator, for the server's own upkeep.
    TDatabase(std::unique_ptr<TImpl> impl, std::unique_ptr<TImpl> admin);
    ~TDatabase();

    // One statement. Rows of a query; for other statements the row a RETURNING clause or a
    // procedure gives, if any. params: an array, or nullptr for none.
    TQueryResult Execute(const QString &sql, const Json::Value *params, const TUserContext &user);
    // The same, with the rows as JSON text: a large result costs no value per cell.
    TQueryText ExecuteText(const QString &sql, const Json::Value *params, const TUserContext &user);
    // The same with the rows handed to sink as they are read; the result's Rows stay empty.
    TQueryText ExecuteText(const QString &sql, const Json::Value *params, const TUserContext &user, ITextSink &sink);
    // The rows [first, first + count) of a query, and how many rows the whole query yields.
    TPageResult ExecutePage(const QString &sql, const Json::Value *params, qint64 first, qint64 count,
                            const TUserContext &user);
    // All statements in one transaction, in order, then beforeCommit (when given); the first
    // failure rolls back all of them and raises EBatchStatementError.
    std::vector<TQueryResult> ExecuteBatch(const QStringList &statements, const TUserContext &user,
                                           const TBeforeBatchCommit &beforeCommit = {});
    // Work of the server's own in one transaction within the run-time limit, committed when it
    // returns; it raises EStatementError to roll back. What it returns is passed on (Rows as JSON
    // text of the work's choice).
    TQueryText Run(const TUserContext &user, const std::function<TQueryText(Detail::TTransactionScope &)> &work);
    // A statement of the server's own upkeep (pruning), run as the database's administrator in a
    // transaction of its own. Never for a client's text.
    TQueryResult Maintain(const QString &sql, const Json::Value *params);
    // Work of the server's own as the database's administrator, in one transaction committed when
    // it returns and rolled back when it raises. Never for a client's text.
    void MaintainTransaction(const std::function<void(TBatchTransaction &)> &work);
    // The running server's key of a firm database (64 hex digits), which its triggers take as
    // proof that the server itself writes (SERVER_KEYS): random, made and stored as the
    // administrator on first use. Never sent to a client. Raises EStatementError when it cannot
    // be stored.
    QString ServerKey();
    // The names of the database's procedures, functions and packages in upper case, read once as
    // the administrator (QueryOnlyReads, DataServer.SqlText.h). Empty, so that nothing counts as
    // only reading, while they cannot be read.
    QSet<QString> Routines();
    // The epoch the database is served under and the mark of the copy (DataServer.ServedMark.h);
    // 0 and empty for one without a change log. Set when the database is opened, and again when
    // another copy was put back under the running server.
    qint64 Epoch() const { return FEpoch.load(); }
    QString Mark() const;
    void SetServed(qint64 epoch, const QString &mark);
    // Runs once before the next call's work whenever a connection to the database was found
    // broken: it checks that the database is still the copy served. What it raises ends that call,
    // and it runs again before the next one.
    void SetCopyCheck(std::function<void(TDatabase &)> check);
    // Keeps the newest part of the change log in memory from now on, brought up to date after
    // every call that may have written (DataServer.ChangeFeed.h). For a database with a change log.
    void KeepChangeFeed();
    // Reads that copy again from the database, which is another copy now.
    void RestartChangeFeed();
    // The rows of a poll's statement from that copy, when it can answer it; a poll's fetch of
    // logged rows by id, and its read of the served marks, also from what is kept there, or read
    // for the user and kept. Raises EStatementError as Execute does.
    std::optional<TFeedRows> PollAnswer(const QString &sql, const std::function<TUserContext()> &user);
    // The same answer when the kept copy alone gives it, without the engine; nothing otherwise.
    std::optional<TFeedRows> PollAnswerFromMemory(const QString &sql, qint64 userId) const;

private:
    template <typename Work>
    auto RunStatement(const QString &sql, const TUserContext &user, Work &&work);
    // After a call that may have written, once it committed.
    void Written();
    // Before the work of every call on a fresh transaction: the copy check when one is due (waited
    // for until deadline at most), and the refusal of a write by a session told another epoch
    // (EDatabaseReplaced).
    void BeforeWork(const TUserContext &user, std::chrono::steady_clock::time_point deadline);

    std::atomic<qint64> FEpoch{0};
    mutable std::mutex FMarkMutex;
    QString FMark;
    std::atomic<bool> FCopyCheckDue{false};
    std::timed_mutex FCopyCheckMutex;
    std::function<void(TDatabase &)> FCopyCheck;
    std::unique_ptr<TChangeFeed> FFeed;
    std::unique_ptr<TImpl> FImpl;
    std::unique_ptr<TImpl> FAdmin;
    std::mutex FServerKeyMutex;
    QString FServerKey;
    std::mutex FRoutinesMutex;
    std::optional<QSet<QString>> FRoutines;
};

// A firm a data folder gains (dataserver add-firm): the authorization code its users type (dashes
// allowed), its name, and the password of its administrator, its only user at first.
struct TNewFirm {
    QString AuthCode;
    QString Name;
    QString AdministratorPassword;
};

// The system database and the firm databases of a data folder (or of a Firebird server).
// Opening creates every database that is missing from the scripts, in name order: "comm" for the
// system database, "firm" for each account listed in the system database's ACCOUNTS table.
class TDatabases {
public:
    explicit TDatabases(const TServerOptions &options);
    ~TDatabases();
    TDatabases(const TDatabases &) = delete;
    TDatabases &operator=(const TDatabases &) = delete;

    bool Open(QString &error);
    // Adds a firm to the open databases, served at once: its database (the scripts' handbooks
    // without the demo shop, the administrator alone with the given password) and then its
    // account in ACCOUNTS. Returns the firm's database code; raises Rtl::Exception with the
    // reason (a code another firm has, a database that cannot be made), leaving nothing of it.
    // Any thread; one addition at a time.
    QString AddFirm(const TNewFirm &firm);
    // nullptr for a code that names no open database.
    TDatabase *Find(const QString &code) const;
    // True when the system database answers a statement; false while the engine (a Firebird
    // server) cannot be reached. May wait as long as reaching the server takes.
    bool Reachable() const;
    QStringList Codes() const;
    // Checks that every firm database is still the copy served, serving another one under a new
    // epoch, and records beside it how far its committed change log has come, so that a copy put
    // back later is told as older (DataServer.ServedMark.h); a file is written only when its
    // database's log moved. A failure is logged. Any thread.
    void RecordServed() const;
    // Detaches from every database (recording what was served); no call may be running.
    void Close();

private:
    struct TCopyScope;

    // Gives an opened firm database the epoch it is served under and records it beside it.
    void ServeUnderEpoch(const QString &code, TDatabase &database) const;
    // Whether the database of a code exists whole (one an interrupted start left unfinished is
    // dropped); creates it from the scripts when it does not, a new firm's as AddFirm says.
    bool Exists(const QString &code) const;
    void Create(const QString &code, bool firm, const TNewFirm *newFirm = nullptr) const;
    // Opens an existing database for its account (a Firebird server's user made or updated
    // first) and serves it.
    void Attach(const QString &code);
    // Serves the database under mark from now on: the mark written into it and beside it.
    void Serve(const QString &code, TDatabase &database, const TServedMark &mark) const;
    // The database is still the copy served (else another epoch begins), and how far its log came.
    void CheckCopy(const QString &code, TDatabase &database) const;

    TServerOptions FOptions;
    std::unique_ptr<Detail::TWatchdog> FWatchdog;
    // Find and Codes read it on any thread while AddFirm may add to it.
    mutable std::shared_mutex FDatabasesMutex;
    std::mutex FAddMutex;
    std::map<QString, std::unique_ptr<TDatabase>> FDatabases;
    std::unique_ptr<Detail::TServerPresence> FPresence;
    mutable std::timed_mutex FServedMutex;
    // What was last recorded of each database.
    mutable std::map<QString, TServedMark> FServed;
};

// Runs work on the existing system database as its administrator, in one transaction committed
// when work returns and rolled back when it raises. For the server's own tools, which run while no
// server has the database open (the embedded engine holds its files alone); never for a client's text.
void RunOnSystemDatabase(const TServerOptions &options, const std::function<void(TBatchTransaction &)> &work);
// The same on the existing database of a code (COMM or a firm's).
void RunOnDatabase(const TServerOptions &options, const QString &code,
                   const std::function<void(TBatchTransaction &)> &work);

// Lets the embedded engine go at process end; no database may be used afterwards.
void ShutdownDatabaseEngine();

} // namespace DataServer
