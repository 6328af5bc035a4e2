#pragma once

// Creating databases from the scripts and giving their accounts exactly the rights they need.

#include "Platform/DataServer/DataServer.Firebird_p.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

namespace DataServer::Provisioning {

// The system database (its account's rights come from its scripts) or a firm database (the
// account gets rights on every table but the private ones, the polled tables log their changes,
// every write needs a logged-in user, and a demo shop may be generated).
enum class TDatabaseKind { System, Firm };

struct TDatabaseSetup {
    TDatabaseKind Kind = TDatabaseKind::Firm;
    QString ScriptFolder;
    QString Salt;
    QByteArray AccountUser;
    quint32 DemoSeed = 0;
    // 0: no generated demo data.
    int DemoScale = 0;
    // A firm added to the folder (dataserver add-firm) when set: its administrator (user 1) is its
    // only user, with this salted password hash, the scripts' other users neither listed nor let
    // in, and the company settings send mail as FirmName.
    QString AdministratorPasswordHash;
    QString FirmName;
};

// Tables of a firm database that the account may not touch at all: their procedures and triggers
// read and write them (the log readers' marks and the kept batch replies among them). They get
// no rights trigger either: what writes them checks the user where it must.
bool IsPrivateTable(const QString &name);

// Tables of a firm database that the account may read and never write: the change log, which
// triggers write, and the served marks, which the server writes (DataServer.ServedMark.h).
// They get no rights trigger either.
bool IsReadOnlyTable(const QString &name);

// The table through which a batch's transaction hands its reply to be kept: the account may only
// insert into it, and its trigger refuses an insert without the running server's key.
inline constexpr QStringView kBatchReplyInbox = u"BATCH_REPLY_INBOX";

// A name in double quotes and a text in single quotes, inner quotes doubled.
QString QuotedName(const QString &name);
QString QuotedText(const QString &text);

// Reads a variable of the running transaction's context.
QString Context(QStringView name);

// Objects the account gets no right to: the private tables, the pruning procedures and the
// lookup of kept batch replies, which the server runs as admin, and the keeping of a reply, which
// only the inbox's trigger runs.
bool IsServerObject(const QString &kind, const QString &name);

// Scripts write @SALTED_MD5('text') where the demo data needs a salted hash (authorization codes,
// user passwords), so the salt stays a setting of the server and out of the scripts, and
// @ACCOUNT_USER for the database's account in their grants.
QString ExpandSaltedMd5(const QString &script, const QString &salt);
QString ExpandAccountUser(const QString &script, const QByteArray &accountUser);

// Expands every @COLUMNS(TABLE, PATTERN[, SKIPPED ...]) of a statement: the table's stored
// columns in order, but the skipped ones (blank-separated), each written as PATTERN with "$"
// replaced by the column name, joined by ", ". columnsOf gives a table's stored columns; an
// unknown table, or a macro that lists no column, raises Rtl::Exception.
QString ExpandColumnMacros(const QString &statement, const std::function<QStringList(const QString &)> &columnsOf);

// The stored (not computed) columns of a table in position order; empty for an unknown table.
QStringList StoredColumns(Fb::IAttachment *attachment, Fb::ITransaction *transaction, const QString &table);

// Creates the database at path and runs every *.sql file of the script folder in name order as
// admin. A firm database then gets its demo shop, its change log and its rights triggers, and
// the account user DML rights on every table and view but the private ones, only SELECT on the
// read-only tables, only INSERT on the reply inbox, EXECUTE on every procedure, function and package,
// and USAGE on every sequence but the log's and on every exception, none of it on the server's own
// objects (IsServerObject): nothing else, so the account can neither change the schema
// or the change log nor read another database. Raises Rtl::Exception naming the script and line
// that failed.
// Until its last step the database is marked unfinished (IsUnfinished), so one left behind by an
// interrupted start is known where it cannot be made under a temporary name (on a Firebird server).
void CreateDatabase(const QByteArray &path, const Fb::TLogin &admin, const TDatabaseSetup &setup);

// True for a database whose creation did not end: it still bears the mark, or has no table at all.
bool IsUnfinished(Fb::IAttachment *attachment);

// The ids of the system database's ACCOUNTS table, in order.
QList<qint64> AccountIds(const QByteArray &path, const Fb::TLogin &admin);

// On a Firebird server: creates the account user, or sets its password when it exists.
void ProvisionServerAccount(const QByteArray &path, const Fb::TLogin &admin, const QByteArray &user,
                            const QByteArray &password);

} // namespace DataServer::Provisioning
