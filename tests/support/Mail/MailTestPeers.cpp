/*
 * Runs mail servers as child processes of the test program and reads back from disk what they
 * received. Each peer works in a temporary folder of its own and takes its certificate from
 * Certificates(). The SMTP script leaves JSON files there, Dovecot leaves maildirs. Lines on a
 * child's output tell when a server is ready or has stored something, and tests read the files
 * after that. Setup errors go through Fail as exceptions carrying the reason. One Dovecot serves
 * the whole program, from a slot that a GoogleTest environment empties after the last test.
 */
#include "support/Mail/MailTestPeers.h"

#include "TovrinUtils/Components/kvtClient/kvtClient.IndyHttp.TestCa.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

namespace MailTest {

namespace {

const QString kPython = QStringLiteral("/usr/bin/python3");
const QString kDovecot = QStringLiteral("/usr/sbin/dovecot");

QString SupportFile(const char *AName) { return QStringLiteral(VELMORA_MAIL_SUPPORT_DIR "/") + QLatin1String(AName); }

// Being noreturn, it can end a function that returns a value, as in TPeerProcess::Start.
[[noreturn]] void Fail(const QString &AWhat) { throw std::runtime_error(AWhat.toStdString()); }

void WriteFile(const QString &APath, const QByteArray &AContent)
{
    QFile file(APath);
    if (!file.open(QIODevice::WriteOnly) || file.write(AContent) != AContent.size())
        Fail(QStringLiteral("cannot write %1").arg(APath));
}

QJsonObject ReadJson(const QString &APath)
{
    QFile file(APath);
    if (!file.open(QIODevice::ReadOnly))
        Fail(QStringLiteral("cannot read %1").arg(APath));
    // Content that is not a JSON object gives an empty object, so its fields later read as empty
    // strings, empty lists and false.
    return QJsonDocument::fromJson(file.readAll()).object();
}

QStringList Strings(const QJsonValue &AValue)
{
    QStringList list;
    for (const QJsonValue &v : AValue.toArray())
        list.append(v.toString());
    return list;
}

// Full paths, sorted by file name as text, which sets the order of Messages() and Sessions(). A
// folder without matches gives an empty list.
QStringList JsonFiles(const QString &ADir, const QString &APattern)
{
    QStringList files = QDir(ADir).entryList({APattern}, QDir::Files, QDir::Name);
    for (QString &file : files)
        file = QDir(ADir).filePath(file);
    return files;
}

// Stops the shared Dovecot while the application object still exists.
class TPeersEnvironment : public ::testing::Environment {
public:
    // RUN_ALL_TESTS calls this after the last test, so before main returns. Left to static
    // destruction, the peer would outlive the application object.
    void TearDown() override { SharedDovecotSlot().reset(); }
    static std::unique_ptr<TDovecotPeer> &SharedDovecotSlot()
    {
        static std::unique_ptr<TDovecotPeer> peer;
        return peer;
    }
};

::testing::Environment *const GPeersEnvironment = ::testing::AddGlobalTestEnvironment(new TPeersEnvironment);

} // namespace

const TCertificates &Certificates()
{
    // Static, because the folder is deleted with its object: as a local of the lambda it would
    // take the certificate files with it before a server could read them.
    static QTemporaryDir dir;
    // The lambda runs once. If it throws, the static stays uninitialised and the next call tries
    // again.
    static const TCertificates certificates = [] {
        if (!dir.isValid())
            Fail(QStringLiteral("no temporary folder for the certificates"));
        const IndyHttpTest::TTestCertificates made =
            IndyHttpTest::MakeTestCertificates(dir.path(), QStringLiteral("mail"), {QStringLiteral("IP:127.0.0.1")});
        // Dovecot's unprivileged processes read the certificate too.
        QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther |
                                              QFile::ExeOther | QFile::ReadGroup | QFile::ExeGroup);
        return TCertificates{made.CAFile, made.ServerCertFile, made.ServerKeyFile};
    }();
    return certificates;
}

namespace {

// APort is in host byte order. Port 0 lets the system pick a free one, which BoundPort then reads
// back.
sockaddr_in LoopbackAddress(int APort)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(quint16(APort));
    return address;
}

int BoundPort(int ASocket)
{
    sockaddr_in address{};
    socklen_t length = sizeof(address);
    getsockname(ASocket, reinterpret_cast<sockaddr *>(&address), &length);
    return ntohs(address.sin_port);
}

// True as soon as a server listens on the port, even before it accepts. The connection is closed
// at once, without a byte sent.
bool CanConnect(int APort)
{
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = LoopbackAddress(APort);
    const bool ok = ::connect(s, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) == 0;
    ::close(s);
    return ok;
}

} // namespace

TImapConfig DovecotImapConfig(const QString &AUser, const QString &ASentFolder)
{
    TImapConfig config;
    config.Enabled = true;
    config.Host = QStringLiteral("127.0.0.1");
    // The first call starts Dovecot here, so building a config can take as long as that start and
    // can throw its reason.
    config.Port = TDovecotPeer::Shared().ImapsPort();
    config.Username = AUser;
    config.Password = QString::fromLatin1(TDovecotPeer::kPassword);
    config.UseSSL = true;
    config.SentFolder = ASentFolder;
    config.CAFile = Certificates().CAFile;
    return config;
}

int FreeLoopbackPort()
{
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = LoopbackAddress(0);
    if (s < 0 || ::bind(s, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) != 0)
        Fail(QStringLiteral("no free loopback port"));
    // The port is read while the socket is still bound. After the close nothing holds it, so the
    // caller needs to bind it soon.
    const int port = BoundPort(s);
    ::close(s);
    return port;
}

TSilentListener::TSilentListener()
{
    FSocket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const sockaddr_in address = LoopbackAddress(0);
    if (FSocket < 0 || ::bind(FSocket, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) != 0 ||
        ::listen(FSocket, 8) != 0)
        Fail(QStringLiteral("cannot listen on a loopback port"));
    FPort = BoundPort(FSocket);
}

TSilentListener::~TSilentListener() { ::close(FSocket); }

bool TSilentListener::HadConnection()
{
    // A connection waiting in the backlog makes a listening socket readable. With a timeout of 0
    // the poll returns at once, and as nothing is accepted, asking does not use the connection up.
    pollfd p{FSocket, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
}

// ---- TPeerProcess ----

TPeerProcess::~TPeerProcess() { Stop(); }

QString TPeerProcess::Start(const QString &AProgram, const QStringList &AArguments, const QByteArray &AReadyMarker)
{
    // Checked first so that a missing package is reported with the way to install it.
    if (!QFileInfo(AProgram).isExecutable())
        Fail(QStringLiteral("%1 is missing: run scripts/install-deps").arg(AProgram));
    if (!FProcess.Start(AProgram, AArguments))
        Fail(QStringLiteral("%1 did not start: %2").arg(AProgram, FProcess.Error()));
    QByteArray line;
    if (FProcess.WaitForLine(AReadyMarker, kPeerStartTimeoutMs, &line))
        return QString::fromUtf8(line.trimmed());
    // A child that did not get ready is not left running; its output goes into the reason
    // afterwards.
    Stop();
    Fail(QStringLiteral("%1 did not get ready; its output:\n%2").arg(AProgram, Output()));
}

bool TPeerProcess::WaitForLine(const QByteArray &AMarker, int ATimeoutMs)
{
    return FProcess.WaitForLine(AMarker, ATimeoutMs);
}

// ---- TSmtpPeer ----

TSmtpPeer::TSmtpPeer(const TOptions &AOptions)
{
    if (!FDir.isValid())
        Fail(QStringLiteral("no temporary folder for the SMTP server"));
    const TCertificates &certs = Certificates();
    QStringList args{SupportFile("MailTestSmtpServer.py"), QStringLiteral("--out"), FDir.path(), QStringLiteral("--mode")};
    args << (AOptions.Mode == TSmtpMode::Plain ? QStringLiteral("plain")
             : AOptions.Mode == TSmtpMode::StartTls ? QStringLiteral("starttls")
                                                     : QStringLiteral("implicit"));
    // Passed in all three modes, plain included.
    args << QStringLiteral("--cert") << certs.CertFile << QStringLiteral("--key") << certs.KeyFile;
    if (!AOptions.User.isEmpty())
        args << QStringLiteral("--user") << AOptions.User << QStringLiteral("--password") << AOptions.Password;
    for (const QString &address : AOptions.Rejected)
        args << QStringLiteral("--reject") << address;
    // Kept without the port, which Start adds, so that a restart repeats the same options with the
    // port then known.
    FArguments = args;
    Start();
}

// FProcess is declared after FDir and so is destroyed first: the server stops before its folder is
// removed.
TSmtpPeer::~TSmtpPeer() = default;

void TSmtpPeer::Stop()
{
    if (FProcess)
        FProcess->Stop();
    // An empty FProcess marks the peer as stopped: Start launches a new server, and the two waits
    // go by the files alone.
    FProcess.reset();
}

void TSmtpPeer::Start()
{
    if (FProcess)
        return;
    QStringList args = FArguments;
    // FPort is 0 on the first start and the port the server reported on later ones, which is how a
    // restart returns to the same address.
    args << QStringLiteral("--port") << QString::number(FPort);
    FProcess = std::make_unique<TPeerProcess>();
    const QString ready = FProcess->Start(kPython, args, "READY ");
    // The port is the second word of the ready line: "READY 40123" gives 40123.
    FPort = ready.section(u' ', 1, 1).toInt();
    // The new server tells only what comes from now on.
    FMessagesSeen = int(JsonFiles(FDir.path(), QStringLiteral("message-*.json")).size());
    // With 2 session files left from before a stop, WaitForSessions(3) then waits for one new
    // line.
    FSessionsSeen = int(JsonFiles(FDir.path(), QStringLiteral("session-*.json")).size());
}

bool TSmtpPeer::WaitForMessages(int ACount)
{
    // ACount is a total, not an addition: with 2 seen, 3 waits for one line and 2 returns at once.
    // The counter moves only after a line was found, so a failed wait can be repeated. The timeout
    // starts anew for each line. If no line comes or the server is stopped, the number of files
    // decides.
    for (; FMessagesSeen < ACount; ++FMessagesSeen)
        if (!FProcess || !FProcess->WaitForLine("MESSAGE "))
            return int(JsonFiles(FDir.path(), QStringLiteral("message-*.json")).size()) >= ACount;
    return true;
}

bool TSmtpPeer::WaitForSessions(int ACount)
{
    for (; FSessionsSeen < ACount; ++FSessionsSeen)
        if (!FProcess || !FProcess->WaitForLine("SESSION "))
            return int(JsonFiles(FDir.path(), QStringLiteral("session-*.json")).size()) >= ACount;
    return true;
}

QList<TReceivedMail> TSmtpPeer::Messages() const
{
    QList<TReceivedMail> mails;
    // Reads the files anew on each call and does not depend on the counters, so it also works
    // while the server is stopped. It does not wait; WaitForMessages comes first.
    for (const QString &file : JsonFiles(FDir.path(), QStringLiteral("message-*.json"))) {
        const QJsonObject o = ReadJson(file);
        mails.append({o[QStringLiteral("mail_from")].toString(), Strings(o[QStringLiteral("rcpt_tos")]),
                      QByteArray::fromBase64(o[QStringLiteral("data")].toString().toLatin1()),
                      o[QStringLiteral("tls")].toBool(), o[QStringLiteral("auth_user")].toString(),
                      Strings(o[QStringLiteral("verbs")])});
    }
    return mails;
}

QList<TSmtpSession> TSmtpPeer::Sessions() const
{
    QList<TSmtpSession> sessions;
    for (const QString &file : JsonFiles(FDir.path(), QStringLiteral("session-*.json"))) {
        const QJsonObject o = ReadJson(file);
        sessions.append({Strings(o[QStringLiteral("verbs")]), o[QStringLiteral("auth_user")].toString()});
    }
    return sessions;
}

// ---- TDovecotPeer ----

TDovecotPeer &TDovecotPeer::Shared()
{
    // A Dovecot that did not start is not tried again by every test.
    static QString failure;
    std::unique_ptr<TDovecotPeer> &slot = TPeersEnvironment::SharedDovecotSlot();
    if (!slot && failure.isEmpty()) {
        try {
            // The constructor is private, so std::make_unique could not call it.
            slot.reset(new TDovecotPeer);
        } catch (const std::exception &e) {
            failure = QString::fromUtf8(e.what());
        }
    }
    // A failed start and the calls after it end here with the same reason.
    if (!slot)
        Fail(failure);
    return *slot;
}

TDovecotPeer::TDovecotPeer()
{
    if (!FDir.isValid())
        Fail(QStringLiteral("no temporary folder for Dovecot"));
    const QString root = FDir.path();
    // Dovecot's own users must reach the sockets and the mail below this folder.
    QFile::setPermissions(root, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther |
                                    QFile::ExeOther | QFile::ReadGroup | QFile::ExeGroup);
    const bool asRoot = geteuid() == 0;
    // getpwuid and getpwnam may return the same static storage. The name is therefore copied into
    // internalUser before getpwnam runs, and another such call before the config is built could
    // change the ids in mailOwner.
    const passwd *me = getpwuid(geteuid());
    if (!me)
        Fail(QStringLiteral("the current user has no name"));
    // As root, Dovecot runs its parts as its own users and refuses uid 0 for mail.
    const QString internalUser = asRoot ? QStringLiteral("dovecot") : QString::fromLocal8Bit(me->pw_name);
    // Without root, Dovecot cannot switch users, so all its parts run as the current one.
    const QString loginUser = asRoot ? QStringLiteral("dovenull") : internalUser;
    const passwd *mailOwner = getpwnam(internalUser.toLocal8Bit().constData());
    if (!mailOwner)
        Fail(QStringLiteral("user %1 is missing: install dovecot-imapd (scripts/install-deps)").arg(internalUser));

    // Folder names are given as they appear on disk, hence the encoded form of the Cyrillic one.
    const QList<QPair<QString, QList<QByteArray>>> users{
        {kUserPlain, {"Sent"}}, {kUserCapitals, {"Sent Box"}}, {kUserCyrillic, {kWireSentCyrillic}}, {kUserInboxOnly, {}},
        {kUserAddress, {"Sent"}}};
    QByteArray passwd;
    for (const auto &[user, folders] : users) {
        // A line reads "alice:{PLAIN}", the password and empty fields. The uid, gid and home left
        // empty come from default_fields in the config.
        passwd += user.toUtf8() + ":{PLAIN}" + kPassword + "::::::\n";
        // Maildir folders lie beside the inbox with a leading dot, as in mail/maria/.Sent Box/cur.
        for (const QByteArray &folder : folders)
            for (const char *sub : {"cur", "new", "tmp"})
                QDir().mkpath(root + QStringLiteral("/mail/") + user + QStringLiteral("/.") + QString::fromLatin1(folder) + u'/' + QLatin1String(sub));
        // The user's own folder is the INBOX. This also creates it for the user who has no other
        // mailbox.
        QDir().mkpath(root + QStringLiteral("/mail/") + user + QStringLiteral("/cur"));
    }
    WriteFile(root + QStringLiteral("/passwd"), passwd);
    // The iterator yields what lies below mail but not mail itself, which gets its owner
    // separately. This matters as root, where the folders just made belong to root and the mail
    // user could not write to them.
    for (const auto &entry : std::filesystem::recursive_directory_iterator((root + QStringLiteral("/mail")).toStdString()))
        ::chown(entry.path().c_str(), mailOwner->pw_uid, mailOwner->pw_gid);
    ::chown((root + QStringLiteral("/mail")).toLocal8Bit().constData(), mailOwner->pw_uid, mailOwner->pw_gid);

    // Picked here because the config needs a fixed number, and late so that the port stays unheld
    // only briefly.
    FPort = FreeLoopbackPort();
    const TCertificates &certs = Certificates();
    // One arg call with all values replaces the markers in a single pass, so a percent sign inside
    // a path is not expanded again. %u has no digit and stays for Dovecot, which puts the user
    // name there. first_valid_uid is set to the mail owner, whose uid may lie below Dovecot's
    // default limit. Port 0 turns the unencrypted listener off, and the empty chroot settings let
    // the services start without root.
    const QString config = QStringLiteral(R"(base_dir = %1/run
state_dir = %1/state
log_path = /dev/stderr
protocols = imap
listen = 127.0.0.1
ssl = required
ssl_cert = <%2
ssl_key = <%3
ssl_min_protocol = TLSv1.2
auth_mechanisms = plain login
auth_failure_delay = 0
first_valid_uid = %4
default_internal_user = %5
default_internal_group = %5
default_login_user = %6
passdb {
  driver = passwd-file
  args = %1/passwd
}
userdb {
  driver = passwd-file
  args = %1/passwd
  default_fields = uid=%4 gid=%7 home=%1/mail/%u
}
mail_location = maildir:%1/mail/%u
namespace inbox {
  inbox = yes
  separator = /
}
service imap-login {
  chroot =
  inet_listener imap {
    port = 0
  }
  inet_listener imaps {
    address = 127.0.0.1
    port = %8
    ssl = yes
  }
}
service anvil {
  chroot =
}
)")
                               .arg(root, certs.CertFile, certs.KeyFile, QString::number(mailOwner->pw_uid), internalUser,
                                    loginUser, QString::number(mailOwner->pw_gid), QString::number(FPort));
    WriteFile(root + QStringLiteral("/dovecot.conf"), config.toUtf8());
    QDir().mkpath(root + QStringLiteral("/state"));
    // -F keeps Dovecot in the foreground, so the child is the server itself and can be stopped.
    // The empty marker matches whatever line comes first.
    FProcess.Start(kDovecot, {QStringLiteral("-F"), QStringLiteral("-c"), root + QStringLiteral("/dovecot.conf")},
                   "");
    // The master listens before it reports its start, or soon after with another line.
    const QDeadlineTimer deadline(kPeerStartTimeoutMs);
    // Each further line prompts another connection attempt. One deadline covers the whole loop, so
    // a chatty server that never listens still fails.
    while (!CanConnect(FPort))
        if (!FProcess.WaitForLine("", int(deadline.remainingTime())))
            Fail(QStringLiteral("Dovecot does not listen on %1; its output:\n%2").arg(FPort).arg(FProcess.Output()));
}

// As with the SMTP peer, the process member goes first and the folder after it.
TDovecotPeer::~TDovecotPeer() = default;

QList<TStoredMail> TDovecotPeer::Folder(const QString &AUser, const QString &AWireName) const
{
    QList<TStoredMail> mails;
    // For "alice" and "Sent" this is mail/alice/.Sent. INBOX has no dotted folder and cannot be
    // read this way. A missing folder gives an empty list.
    const QString folder = FDir.path() + QStringLiteral("/mail/") + AUser + QStringLiteral("/.") + AWireName;
    for (const char *sub : {"new", "cur"}) {
        const QDir dir(folder + u'/' + QLatin1String(sub));
        for (const QString &name : dir.entryList(QDir::Files, QDir::Name)) {
            QFile file(dir.filePath(name));
            // Dovecot can rename a file between the listing and the opening, for instance when it
            // moves from new to cur; such a file is left out.
            if (!file.open(QIODevice::ReadOnly))
                continue;
            // Maildir keeps the flags in the name (":2,S" is \Seen) and the lines with LF alone.
            const QString flags = name.section(QStringLiteral(":2,"), 1);
            // Going to LF first keeps existing CRLF pairs from gaining a second CR: "a\r\nb\n"
            // becomes "a\nb\n" and then "a\r\nb\r\n".
            const QByteArray content = file.readAll().replace("\r\n", "\n").replace("\n", "\r\n");
            mails.append({content, flags.contains(u'S')});
        }
    }
    return mails;
}

} // namespace MailTest
