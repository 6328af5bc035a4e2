#pragma once

// Who may write what in a firm database. The server puts the user a session logged in as into
// every transaction's context; the triggers made here refuse any write without that user, changes
// of the company settings and of other users' accounts by anybody but an administrator, and a
// user's changes of the own account beyond the personal options; a row's author (AUTHOR_ID) is the
// session's user on insert and stays on update. Clients cannot set the context
// themselves: the server refuses RDB$SET_CONTEXT and EXECUTE STATEMENT in their statements.

#include "Platform/DataServer/DataServer.Firebird_p.h"

#include <QString>
#include <QStringList>

namespace DataServer::Provisioning {

// Names of the transaction context variables (namespace USER_TRANSACTION) that carry the logged-in
// user's id and role id.
inline constexpr QStringView kUserIdContext = u"VELMORA_USER_ID";
inline constexpr QStringView kRoleIdContext = u"VELMORA_ROLE_ID";
// The key of the session a transaction runs for (TUserContext::SessionKey).
inline constexpr QStringView kSessionContext = u"VELMORA_SESSION";
// The role that may change the company settings and the staff accounts.
inline constexpr int kAdministratorRole = 0;

// The trigger that guards one table; columns are its stored columns in order.
QStringList RightsStatements(const QString &table, const QStringList &columns);

// Guards every table of the database but the change log and the private tables. Runs as the
// database's administrator after the change log is installed.
void InstallRights(Fb::IAttachment *attachment);

} // namespace DataServer::Provisioning
