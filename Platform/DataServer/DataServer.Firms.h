#pragma once

#include "Platform/DataServer/DataServer.Database.h"
#include "Platform/DataServer/DataServer.Settings.h"
#include "Platform/Json/Json.Value.h"

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// Adding a firm to a data folder, so that one data server holds several (`dataserver add-firm`):
// an account in the system database, with the authorization code its users type, and a database
// of its own. While a server runs on the folder the tool hands the firm to it through the
// administrator's socket (DataServer.AdminChannel.h) and the server serves it at once; otherwise
// the tool opens the databases itself.
namespace DataServer {

// An authorization code is letters and digits, dashes between them allowed; without the dashes
// at least this many and at most that many characters.
inline constexpr int kMinAuthCodeLength = 8;
inline constexpr int kMaxAuthCodeLength = 32;
// The firm's administrator's first password, trimmed as the login trims it.
inline constexpr int kMinAdministratorPasswordLength = 6;
// The ACCOUNTS table's column.
inline constexpr int kMaxFirmNameLength = 200;

// Why the firm cannot be added as given; empty when it can.
QString NewFirmRefusal(const TNewFirm &firm);
// Twelve random digits in groups of four ("4831-2290-7765").
QString RandomAuthCode();

// `dataserver add-firm --data DIR [--firebird-server HOST] [--settings FILE] --name NAME
// --admin-password-file FILE [--code CODE]` (after the subcommand); FILE "-" is the standard
// input. Without --code a random one is made (codeMade). The folder options go to server.
std::optional<TNewFirm> ParseAddFirmCommandLine(const QStringList &arguments, const QProcessEnvironment &environment,
                                                TServerOptions &server, bool &codeMade, QString &error);
QString AddFirmUsageText();

// Adds the firm to the folder; its database code, or empty with error set and nothing added.
QString AddFirm(const TServerOptions &server, const TNewFirm &firm, QString &error);

// The request the tool sends to the running server, and the firm it names (none when it is not
// an add-firm request).
Json::Value AddFirmRequest(const TNewFirm &firm);
std::optional<TNewFirm> NewFirmOfRequest(const Json::Value &request);
// The server's answer: the database code, or the reason.
Json::Value AddFirmReply(const QString &code, const QString &error);

} // namespace DataServer
