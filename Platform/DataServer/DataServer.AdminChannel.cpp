/*
 * Carries an administrator's message from the command line to a row in a firm database. On the
 * sending side ParseMessageCommandLine fills a TAdminMessage and SendAdminMessage puts it as a
 * JSON object on the local socket; on the server's side the handler from MakeAdminChannel reads
 * the same members back and gives them to DeliverAdminMessage. Errors travel as texts, and an
 * empty one means success. The same handler also takes requests for a new firm, which it hands to
 * the runner instead of working on them itself.
 */
#include "Platform/DataServer/DataServer.AdminChannel.h"

#include "Platform/DataServer/DataServer.Accounts.h"
#include "Platform/DataServer/DataServer.Database.h"
#include "Platform/DataServer/DataServer.Firms.h"
#include "Platform/DataServer/DataServer.LocalChannel.h"
#include "Platform/DataServer/DataServer.Rights_p.h"

#include <QDir>
#include <QLoggingCategory>

namespace DataServer {

namespace {

Q_LOGGING_CATEGORY(lcAdmin, "velmora.dataserver.admin")

// The one firm database named by code, or by the folder when it holds only one.
TDatabase *FirmDatabase(const TDatabases &databases, const QString &code, QString &used, QString &error)
{
    if (code.isEmpty()) {
        QStringList firms = databases.Codes();
        // The system database is no firm, so a folder with COMM and 0001 counts as one firm and
        // needs no code.
        firms.removeAll(kSystemDbCode.toString());
        if (firms.size() != 1) {
            error = QStringLiteral("the folder holds %1 firm databases: name one with --db").arg(firms.size());
            return nullptr;
        }
        used = firms.first();
    } else
        used = NormalizeDbCode(code);
    // Checked after normalising, so "7" finds 0007, while "comm" becomes COMM and is refused like
    // an unknown firm.
    TDatabase *database = used == kSystemDbCode || !IsValidDbCode(used) ? nullptr : databases.Find(used);
    if (!database)
        error = QStringLiteral("no firm database %1").arg(code.isEmpty() ? used : code);
    return database;
}

} // namespace

QString AdminSocketPath(const QString &dataDir) { return QDir(dataDir).absoluteFilePath(QLatin1String(kAdminSocketName)); }

// Sorts the arguments into options and free texts, then checks the whole. dataDir is written while
// reading, so it may be set even when the result is nullopt; error is filled on each such return.
std::optional<TAdminMessage> ParseMessageCommandLine(const QStringList &arguments, QString &dataDir, QString &error)
{
    TAdminMessage message;
    QStringList texts;
    bool options = true;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &name = arguments[i];
        // After a bare -- each argument is text, so a message may itself begin with two dashes.
        if (options && name == u"--") {
            options = false;
            continue;
        }
        if (!options || !name.startsWith(u"--")) {
            texts << name;
            continue;
        }
        if (name == u"--all") {
            message.All = true;
            continue;
        }
        if (i + 1 >= arguments.size()) {
            error = QStringLiteral("%1 needs a value").arg(name);
            return std::nullopt;
        }
        // The next argument is taken as the value whatever it looks like, and the step of i keeps
        // it out of the texts.
        const QString &value = arguments[++i];
        if (name == u"--data")
            dataDir = value;
        else if (name == u"--db")
            message.DbCode = value;
        else if (name == u"--to")
            message.To = value;
        else {
            error = QStringLiteral("unknown option %1").arg(name);
            return std::nullopt;
        }
    }
    if (dataDir.isEmpty()) {
        error = QStringLiteral("--data is required");
        return std::nullopt;
    }
    // Equal sides mean that both or neither were given: --all with --to gives true == true, and no
    // receiver gives false == false.
    if (message.All == !message.To.isEmpty()) {
        error = QStringLiteral("give either --to NAME or --all");
        return std::nullopt;
    }
    // An unquoted message of several words arrives as several arguments and is refused, not
    // joined.
    if (texts.size() != 1 || texts.first().trimmed().isEmpty()) {
        error = QStringLiteral("give the message as one argument");
        return std::nullopt;
    }
    message.Text = texts.first();
    return message;
}

QString MessageUsageText()
{
    return QStringLiteral(
               "usage: dataserver message --data DIR [--db CODE] (--to NAME | --all) [--] TEXT\n"
               "Hands a message to the data server running on DIR, which adds it to the firm database CODE\n"
               "(without --db: the folder's only firm database). --to NAME: a personal message for the user of\n"
               "that name, delivered once; --all: the broadcast every user is shown. At most %1 characters.\n")
        .arg(kMaxAdminMessageLength);
}

QString SendAdminMessage(const QString &dataDir, const TAdminMessage &message, int timeoutMs)
{
    // The member names must match those the handler in MakeAdminChannel reads.
    Json::Value request = Json::Value::Object();
    request.Add("db", message.DbCode);
    request.Add("to", message.To);
    request.Add("all", message.All);
    request.Add("text", message.Text);
    Json::Value reply;
    QString error;
    CallLocalChannel(AdminSocketPath(dataDir), request, timeoutMs, timeoutMs, reply, error);
    return error;
}

// The handler holds databases by reference, so they must outlive the channel.
std::unique_ptr<TLocalChannel> MakeAdminChannel(TDatabases &databases, TChannelRunner runner)
{
    return std::make_unique<TLocalChannel>(
        kMaxAdminRequestBytes, [&databases, runner](const Json::Value &request, const TLocalChannel::TAnswer &answer) {
            if (std::optional<TNewFirm> firm = NewFirmOfRequest(request)) {
                // Shared by the two functions given to runner: the first fills in the code or the
                // error, the second answers with them. It lives on the heap because this handler
                // may return before they have run.
                auto result = std::make_shared<std::pair<QString, QString>>();
                runner(
                    [&databases, firm = std::move(*firm), result] {
                        try {
                            result->first = databases.AddFirm(firm);
                        } catch (const Rtl::Exception &e) {
                            // Kept as the answer's text, so the sender learns the reason and the
                            // exception does not leave the runner's job.
                            result->second = e.Message();
                            qCWarning(lcAdmin).noquote() << "cannot add the firm" << firm.Name << ":" << e.Message();
                        }
                    },
                    [answer, result] { answer(AddFirmReply(result->first, result->second)); });
                return;
            }
            TAdminMessage message;
            message.DbCode = TextMember(request, "db");
            message.To = TextMember(request, "to");
            message.All = FlagMember(request, "all");
            message.Text = TextMember(request, "text");
            answer(LocalReply(DeliverAdminMessage(databases, message)));
        });
}

// Checks the message again, since a request on the socket need not come from
// ParseMessageCommandLine, then finds the firm, its administrator and, for a personal message, the
// receiver before it inserts a row.
QString DeliverAdminMessage(TDatabases &databases, const TAdminMessage &message)
{
    if (message.Text.trimmed().isEmpty())
        return QStringLiteral("the message is empty");
    if (message.Text.size() > kMaxAdminMessageLength)
        return QStringLiteral("the message is longer than %1 characters").arg(kMaxAdminMessageLength);
    if (message.All == !message.To.isEmpty())
        return QStringLiteral("a message goes either to one user or to all");
    QString code;
    QString error;
    TDatabase *database = FirmDatabase(databases, message.DbCode, code, error);
    if (!database)
        return error;
    try {
        // Written as the firm's first administrator, whom the rights triggers let write.
        Json::Value role = Json::Value::Array();
        role.Add(qint64(Provisioning::kAdministratorRole));
        // Takes the lowest ID among the administrators not deleted; without one nothing is
        // written.
        const TQueryResult admins = database->Maintain(
            QStringLiteral("SELECT FIRST 1 ID FROM HB_USERS WHERE ROLE_ID = ? AND DELETED = FALSE ORDER BY ID"), &role);
        const Json::Value *admin = admins.Rows.IsArray() && admins.Rows.Count() == 1 ? admins.Rows[0].Find("ID") : nullptr;
        if (!admin)
            return QStringLiteral("database %1 has no administrator to send the message as").arg(code);
        TUserContext sender;
        sender.Bound = true;
        sender.UserId = admin->AsInt64();
        sender.RoleId = Provisioning::kAdministratorRole;
        if (message.All) {
            Json::Value params = Json::Value::Array();
            params.Add(message.Text);
            database->Execute(QStringLiteral("INSERT INTO SERVER_BROADCASTS (MESSAGE_TEXT) VALUES (?)"), &params, sender);
            qCInfo(lcAdmin).noquote() << "broadcast added to" << code;
            return QString();
        }
        Json::Value name = Json::Value::Array();
        name.Add(message.To);
        // Looked up before the insert, so a mistyped name is reported to the sender instead of
        // being stored for nobody.
        const TQueryResult users = database->Maintain(
            QStringLiteral("SELECT COUNT(*) AS USERS FROM HB_USERS WHERE NAME = ? AND DELETED = FALSE"), &name);
        const Json::Value *count = users.Rows.IsArray() && users.Rows.Count() == 1 ? users.Rows[0].Find("USERS") : nullptr;
        if (!count || count->AsInt64() == 0)
            return QStringLiteral("database %1 has no user named \"%2\"").arg(code, message.To);
        Json::Value params = Json::Value::Array();
        params.Add(message.To);
        params.Add(message.Text);
        database->Execute(QStringLiteral("INSERT INTO SERVER_MESSAGES (USER_NAME, MESSAGE_TEXT) VALUES (?, ?)"), &params, sender);
        qCInfo(lcAdmin).noquote() << "personal message added to" << code;
        return QString();
    } catch (const EStatementError &e) {
        // A refused statement becomes the sender's answer, with the database's own reason in it.
        qCWarning(lcAdmin).noquote() << "cannot add the message to" << code << ":" << e.Message();
        return QStringLiteral("the database refused the message: %1").arg(e.Message());
    }
}

} // namespace DataServer
