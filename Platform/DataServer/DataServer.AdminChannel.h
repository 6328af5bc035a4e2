#pragma once

#include "Platform/DataServer/DataServer.LocalChannel.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

// The administrator's messages to a firm's users while the data server runs: `dataserver message`
// connects to a local socket in the data folder that only the server's own account may open, and
// the server adds the message to the firm database itself, with the text as a parameter. The
// heartbeats then deliver it (a personal message once, the newest broadcast to everyone).
// `dataserver add-firm` hands its firm to the server through the same socket (DataServer.Firms.h).

namespace DataServer {

class TDatabases;

// The socket's file in the data folder.
inline constexpr char kAdminSocketName[] = "admin.sock";
// The messages' column width.
inline constexpr int kMaxAdminMessageLength = 2000;
// A request line longer than this is refused unread.
inline constexpr int kMaxAdminRequestBytes = 64 * 1024;

struct TAdminMessage {
    // The firm's account code; empty: the only firm database of the folder.
    QString DbCode;
    // A user's name as HB_USERS holds it; empty for a broadcast.
    QString To;
    bool All = false;
    QString Text;
};

QString AdminSocketPath(const QString &dataDir);

// `dataserver message --data DIR [--db CODE] (--to NAME | --all) TEXT`.
std::optional<TAdminMessage> ParseMessageCommandLine(const QStringList &arguments, QString &dataDir, QString &error);
QString MessageUsageText();
// Hands the message to the server running on dataDir; empty when it was added, else why not.
QString SendAdminMessage(const QString &dataDir, const TAdminMessage &message, int timeoutMs = 10000);

// Adds the message to its firm database; empty when it was added, else the reason (a user or
// database that does not exist).
QString DeliverAdminMessage(TDatabases &databases, const TAdminMessage &message);
// The server's end of the socket: each message it is handed is delivered and answered; a firm to
// add is added through runner, off the server's thread, and answered with its database code.
std::unique_ptr<TLocalChannel> MakeAdminChannel(TDatabases &databases, TChannelRunner runner);

} // namespace DataServer
