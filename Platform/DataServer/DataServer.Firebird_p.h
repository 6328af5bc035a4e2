#pragma once

// The engine's interfaces behind small owners, for the database units of the data server only.

#include "Platform/Json/Json.Value.h"
#include "Platform/Rtl/Rtl.Exceptions.h"

#include <firebird/Interface.h>

#include <QByteArray>
#include <QString>

#include <memory>
#include <vector>

namespace DataServer {
class ITextSink;
}

namespace DataServer::Fb {

using Firebird::IAttachment;
using Firebird::ITransaction;

// Every engine failure, with the engine's message on one line. DatabaseMissing() tells that the
// database file could not be opened, which at start-up means it is still to be created.
// UpdateConflict() tells that a row this transaction wanted to change was changed by another
// transaction that committed meanwhile: the work may succeed when run again from the start.
// ConnectionLost() tells that the Firebird server could not be reached or the connection to it
// broke (the server stopped, is stopping or restarted). EngineFault() tells that the engine could not do the
// work for reasons of its own rather than the statement's: its files (an I/O error, a full disk),
// its memory or temporary space, the connection to it, a shutdown or an internal check.
class EFirebirdError : public Rtl::Exception {
public:
    EFirebirdError(const QString &message, bool databaseMissing, bool updateConflict = false,
                   bool connectionLost = false, bool engineFault = false);
    bool DatabaseMissing() const { return FDatabaseMissing; }
    bool UpdateConflict() const { return FUpdateConflict; }
    bool ConnectionLost() const { return FConnectionLost; }
    bool EngineFault() const { return FEngineFault || FConnectionLost; }

private:
    bool FDatabaseMissing;
    bool FUpdateConflict;
    bool FConnectionLost;
    bool FEngineFault;
};

// A status vector whose errors are thrown as EFirebirdError.
class TStatus final : public Firebird::BaseStatusWrapper<TStatus> {
public:
    TStatus();
    ~TStatus();
    TStatus(const TStatus &) = delete;
    TStatus &operator=(const TStatus &) = delete;

    static void checkException(TStatus *status);
};

Firebird::IMaster *Master();
Firebird::IUtil *Util();
// The process-wide dispatcher: it opens files with the embedded engine and "host:path" names on a
// Firebird server.
Firebird::IProvider *Provider();

// Whom to attach as, in which character set.
struct TLogin {
    QByteArray User;
    QByteArray Password;
    // The program name the server shows for the attachment (MON$REMOTE_PROCESS); empty: the
    // client library's default.
    QByteArray ProcessName = {};
    // On a Firebird server: how long attaching waits for the server's first answer (0: the
    // client library's default, minutes). The embedded engine takes no such limit.
    int ConnectTimeoutSeconds = 0;
};

// Reference-counted interfaces are released, the others disposed.
template <typename T>
struct TReleaser {
    void operator()(T *object) const
    {
        if constexpr (requires { object->release(); })
            object->release();
        else
            object->dispose();
    }
};
template <typename T>
using TRef = std::unique_ptr<T, TReleaser<T>>;

// An attachment that is detached when its owner lets go of it.
class TAttachment {
public:
    static TAttachment Attach(const QByteArray &path, const TLogin &login);
    // A new database writes without waiting for the disk until EnableForcedWrites: it is thrown
    // away when its creation fails, and a crash part-way leaves it unused.
    static TAttachment Create(const QByteArray &path, const TLogin &login);
    // Makes every later write of the database wait for the disk (the engine's default).
    static void EnableForcedWrites(const QByteArray &path, const TLogin &login);
    TAttachment(TAttachment &&other) noexcept;
    TAttachment &operator=(TAttachment &&other) noexcept;
    ~TAttachment();

    Firebird::IAttachment *Get() const { return FAttachment; }
    // Detaches, and gives the handle up when detaching fails so nothing is left behind.
    void Detach();
    void Drop();

private:
    explicit TAttachment(Firebird::IAttachment *attachment) : FAttachment(attachment) {}
    Firebird::IAttachment *FAttachment = nullptr;
};

enum class TIsolation { ReadCommitted, Snapshot };

// How a transaction meets rows that other transactions hold: it waits up to its lock time-out,
// or fails at once; a read-only one writes nothing and takes no row lock.
enum class TAccess { ReadWrite, ReadWriteNoWait, ReadOnly };

// A transaction that rolls back unless it was committed.
class TTransaction {
public:
    TTransaction(Firebird::IAttachment *attachment, TIsolation isolation, int lockTimeoutSeconds,
                 TAccess access = TAccess::ReadWrite);
    ~TTransaction();
    TTransaction(const TTransaction &) = delete;
    TTransaction &operator=(const TTransaction &) = delete;
    TTransaction(TTransaction &&other) noexcept;
    // Rolls back the transaction this one held, unless it was committed.
    TTransaction &operator=(TTransaction &&other) noexcept;

    Firebird::ITransaction *Get() const { return FTransaction; }
    void Commit();
    // Makes what was done so far visible to later statements of the same transaction, as scripts
    // need after creating a table.
    void CommitRetaining();
    void Rollback();

private:
    Firebird::ITransaction *FTransaction = nullptr;
};

// Kinds the engine reports for a prepared statement (isc_info_sql_stmt_*).
enum class TStatementKind {
    Select,
    Insert,
    Update,
    Delete,
    Ddl,
    BlobSegment,
    ExecuteProcedure,
    TransactionControl,
    SelectForUpdate,
    SetGenerator,
    Savepoint,
    Unknown,
};

// True for the kinds a client may run: queries, DML and procedure calls.
bool IsDataStatement(TStatementKind kind);
QString KindName(TStatementKind kind);

// What one statement gave: its rows (an array of objects named after the columns) and the number
// of rows it touched.
struct TOutcome {
    Json::Value Rows = Json::Value::Array();
    // With TRowWindow::AsText: the kept rows as one JSON array text, and how many they are.
    QByteArray RowsText;
    qint64 RowCount = 0;
    // The length of the kept rows' JSON text.
    qsizetype RowsBytes = 0;
    // For a query: every row it yielded, kept or not.
    qint64 RowsAffected = 0;
};

// Which rows of a result to keep: rows [First, First + Count) are kept and the others only counted.
struct TRowWindow {
    qint64 First = 0;
    qint64 Count = -1;
    // More kept rows than this, or a row text longer than MaxBytes, fail the statement instead of
    // growing the reply.
    qint64 MaxRows = -1;
    qsizetype MaxBytes = -1;
    // The rows as JSON text in TOutcome::RowsText instead of values in TOutcome::Rows.
    bool AsText = false;
    // With AsText: the text goes here in pieces as the rows are read, and RowsText stays empty.
    ITextSink *TextSink = nullptr;
    // What the refusals past MaxRows and MaxBytes name, and what they advise.
    const char *Whole = "the result";
    const char *Advice = "narrow the query";
};

// A prepared statement with its parameters bound from JSON values.
class TStatement {
public:
    TStatement(Firebird::IAttachment *attachment, Firebird::ITransaction *transaction, const QString &sql);
    ~TStatement();
    TStatement(const TStatement &) = delete;
    TStatement &operator=(const TStatement &) = delete;

    TStatementKind Kind() const { return FKind; }
    // True when the statement gives a column of this name (compared without case) that holds
    // whole numbers: a SMALLINT, INTEGER or BIGINT with no scale.
    bool GivesWholeNumberColumn(const QString &name) const;
    // params: an array with one value per "?" marker, or nullptr for none.
    TOutcome Run(const Json::Value *params, const TRowWindow &window);
    // Runs a statement without parameters and discards what it gives, as scripts do.
    void RunScriptStatement();

private:
    Firebird::IAttachment *FAttachment;
    Firebird::ITransaction *FTransaction;
    TRef<Firebird::IStatement> FStatement;
    TStatementKind FKind = TStatementKind::Unknown;
};

// Cancels the statement running on an attachment; safe from any thread while it runs.
void CancelRunning(Firebird::IAttachment *attachment);
// Closes the attachment's connection to a Firebird server, so that a call waiting for a server
// that does not answer fails at once as a lost connection; the attachment is of no further use.
// Safe from any thread while a call runs.
void AbortRunning(Firebird::IAttachment *attachment);

// Returns the engine's resources at process end; no attachment may be used afterwards.
void ShutdownEngine();

} // namespace DataServer::Fb
