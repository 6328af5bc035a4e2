#pragma once

// Creating databases from the scripts and giving their accounts exactly the rights they need.

#include "Platform/DataServer/DataServer.Firebird_p.h"

#include <QList>
#include <QString>

namespace DataServer::Provisioning {

// A name in double quotes and a text in single quotes, inner quotes doubled.
QString QuotedName(const QString &name);
QString QuotedText(const QString &text);

// Objects the account gets no right to: the log readers' marks and the kept batch replies, which
// it reaches through procedures only, and the pruning procedures, which the server runs as admin.
bool IsServerObject(const QString &kind, const QString &name);

// Scripts write @SALTED_MD5('text') where the demo data needs a salted hash (authorization codes,
// user passwords), so the salt stays a setting of the server and out of the scripts.
QString ExpandSaltedMd5(const QString &script, const QString &salt);

// Creates the database at path and runs every *.sql file of scriptFolder in name order as admin,
// sets up the change log, then grants the account user DML rights on every table and view but
// only SELECT on the change log, EXECUTE on every procedure, function and package, and USAGE on
// every sequence but the log's and on every exception, none of it on the server's own objects
// (IsServerObject): nothing else, so the account can neither
// change the schema or the change log nor read another database. Raises Rtl::Exception naming the
// script and line that failed.
void CreateDatabase(const QByteArray &path, const Fb::TLogin &admin, const QString &scriptFolder,
                    const QString &salt, const QByteArray &accountUser);

// The ids of the system database's ACCOUNTS table, in order.
QList<qint64> AccountIds(const QByteArray &path, const Fb::TLogin &admin);

// On a Firebird server: creates the account user, or sets its password when it exists.
void ProvisionServerAccount(const QByteArray &path, const Fb::TLogin &admin, const QByteArray &user,
                            const QByteArray &password);

} // namespace DataServer::Provisioning
