#pragma once

// The change log the clients poll: LOG_SQL holds one row per insert, update and delete of a
// logged table, LOG_TABLE_VERSION the id of each table's newest row. The logged tables are the
// ones the scripts list in LOG_TABLE_VERSION; their triggers are made here from their columns.

#include "Platform/DataServer/DataServer.Firebird_p.h"

#include <QString>
#include <QStringList>

namespace DataServer::Provisioning {

// Written by triggers only; the account may read them and nothing more.
bool IsChangeLogTable(const QString &name);
// The sequence of LOG_SQL's ids, which only its trigger uses.
inline constexpr QStringView kChangeLogSequence = u"GEN_LOG_SQL_ID";

// The engine's limit on the length of a name, in bytes.
inline constexpr qsizetype kMaxNameBytes = 31;

// The statements that make one table log its changes, in the order they must run: its id
// sequence (unless it exists), the sequence moved past the table's highest id, the two triggers
// and their grants. columns: every column of the table in order, the key column "ID" among them.
// Raises Rtl::Exception when a name the statements need would be too long.
QStringList ChangeLogStatements(const QString &table, const QStringList &columns, bool sequenceExists);

// Gives every table listed in LOG_TABLE_VERSION its logging triggers, drops the listed names that
// name no table, and sets every version to the log's current position. Runs as the database's
// administrator right after the scripts; does nothing in a database without the change log.
// Returns the names that were dropped.
QStringList InstallChangeLog(Fb::IAttachment *attachment);

} // namespace DataServer::Provisioning
