#include "Platform/DataServer/DataServer.Firms.h"

#include "Platform/DataServer/DataServer.Accounts.h"
#include "Platform/DataServer/DataServer.AdminChannel.h"
#include "Platform/DataServer/DataServer.LocalChannel.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <algorithm>

namespace DataServer {

namespace {

// Making a firm's database takes a few seconds; the tool waits that long for the server's answer.
constexpr int kConnectWaitMs = 2000;
constexpr int kAnswerWaitMs = 300000;
const QString kCommand = QStringLiteral("add-firm");

bool IsCodeCharacter(QChar c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}

// The first line of the file ("-": the standard input).
bool ReadFirstLine(const QString &fileName, QString &line)
{
    QFile file(fileName);
    if (!(fileName == u"-" ? file.open(stdin, QIODevice::ReadOnly) : file.open(QIODevice::ReadOnly)))
        return false;
    line = QString::fromUtf8(file.readLine()).remove(u'\n').remove(u'\r');
    return file.error() == QFileDevice::NoError;
}

} // namespace

QString NewFirmRefusal(const TNewFirm &firm)
{
    const QString key = AuthCodeKey(firm.AuthCode);
    if (key.size() < kMinAuthCodeLength || key.size() > kMaxAuthCodeLength ||
        !std::all_of(key.begin(), key.end(), IsCodeCharacter) || firm.AuthCode.trimmed().startsWith(u'-') ||
        firm.AuthCode.trimmed().endsWith(u'-'))
        return QStringLiteral("the authorization code must be %1 to %2 letters or digits, dashes between them allowed")
            .arg(kMinAuthCodeLength)
            .arg(kMaxAuthCodeLength);
    if (firm.Name.trimmed().isEmpty() || firm.Name.size() > kMaxFirmNameLength)
        return QStringLiteral("the firm's name must be 1 to %1 characters").arg(kMaxFirmNameLength);
    if (firm.AdministratorPassword.trimmed().size() < kMinAdministratorPasswordLength)
        return QStringLiteral("the administrator's password must have at least %1 characters")
            .arg(kMinAdministratorPasswordLength);
    return QString();
}

QString RandomAuthCode()
{
    QString code;
    for (int i = 0; i < 12; ++i) {
        if (i > 0 && i % 4 == 0)
            code += u'-';
        code += QChar(u'0' + QRandomGenerator::system()->bounded(10));
    }
    return code;
}

std::optional<TNewFirm> ParseAddFirmCommandLine(const QStringList &arguments, const QProcessEnvironment &environment,
                                                TServerOptions &server, bool &codeMade, QString &error)
{
    TNewFirm firm;
    QStringList serverArguments;
    QString passwordFile;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &name = arguments[i];
        if (i + 1 >= arguments.size()) {
            error = QStringLiteral("%1 needs a value").arg(name);
            return std::nullopt;
        }
        const QString &value = arguments[++i];
        if (name == u"--data" || name == u"--firebird-server" || name == u"--settings")
            serverArguments << name << value;
        else if (name == u"--code")
            firm.AuthCode = value;
        else if (name == u"--name")
            firm.Name = value;
        else if (name == u"--admin-password-file")
            passwordFile = value;
        else {
            error = QStringLiteral("unknown option %1").arg(name);
            return std::nullopt;
        }
    }
    if (firm.Name.isEmpty() || passwordFile.isEmpty()) {
        error = QStringLiteral("--name and --admin-password-file are required");
        return std::nullopt;
    }
    if (!ReadFirstLine(passwordFile, firm.AdministratorPassword)) {
        error = QStringLiteral("cannot read the password file %1").arg(passwordFile);
        return std::nullopt;
    }
    codeMade = firm.AuthCode.isEmpty();
    if (codeMade)
        firm.AuthCode = RandomAuthCode();
    if (error = NewFirmRefusal(firm); !error.isEmpty())
        return std::nullopt;
    const auto options = ParseCommandLine(serverArguments, environment, error);
    if (!options)
        return std::nullopt;
    server = *options;
    return firm;
}

QString AddFirmUsageText()
{
    return QStringLiteral(
               "usage: dataserver add-firm --data DIR [--firebird-server HOST] [--settings FILE]\n"
               "                  --name NAME --admin-password-file FILE [--code CODE]\n"
               "Adds a firm to the data folder: an account in the system database that the authorization code\n"
               "CODE opens (%1 to %2 letters or digits, dashes between them allowed; without --code a random\n"
               "one is made and printed) and a database of its own, empty but for the scripts' handbooks,\n"
               "whose only user is its administrator, \"Администратор\", with the password on the first line\n"
               "of FILE (\"-\": the standard input; at least %3 characters). A data server running on the folder\n"
               "serves the firm at once; otherwise the firm is served from the next start. The settings are\n"
               "those the server runs with (--settings, --firebird-server).\n")
        .arg(kMinAuthCodeLength)
        .arg(kMaxAuthCodeLength)
        .arg(kMinAdministratorPasswordLength);
}

Json::Value AddFirmRequest(const TNewFirm &firm)
{
    Json::Value request = Json::Value::Object();
    request.Add("command", kCommand);
    request.Add("code", firm.AuthCode);
    request.Add("name", firm.Name);
    request.Add("password", firm.AdministratorPassword);
    return request;
}

std::optional<TNewFirm> NewFirmOfRequest(const Json::Value &request)
{
    if (TextMember(request, "command") != kCommand)
        return std::nullopt;
    return TNewFirm{TextMember(request, "code"), TextMember(request, "name"), TextMember(request, "password")};
}

Json::Value AddFirmReply(const QString &code, const QString &error)
{
    Json::Value reply = LocalReply(error);
    if (error.isEmpty())
        reply.Add("db", code);
    return reply;
}

QString AddFirm(const TServerOptions &server, const TNewFirm &firm, QString &error)
{
    Json::Value reply;
    switch (CallLocalChannel(AdminSocketPath(server.DataDir), AddFirmRequest(firm), kConnectWaitMs, kAnswerWaitMs,
                             reply, error)) {
    case TLocalCall::Answered: return TextMember(reply, "db");
    case TLocalCall::Failed: return QString();
    case TLocalCall::NoServer: error.clear(); break;
    }
    // No server on the folder: the tool opens its databases itself, which it finds made by a
    // server's first start.
    if (server.FirebirdServer.isEmpty() && !QFile::exists(QDir(server.DataDir).filePath(QStringLiteral("COMM.fdb")))) {
        error = QStringLiteral("there is no system database in %1: start the data server on the folder once first")
                    .arg(server.DataDir);
        return QString();
    }
    TDatabases databases(server);
    if (!databases.Open(error))
        return QString();
    try {
        const QString code = databases.AddFirm(firm);
        databases.Close();
        return code;
    } catch (const Rtl::Exception &e) {
        error = e.Message();
        return QString();
    }
}

} // namespace DataServer
