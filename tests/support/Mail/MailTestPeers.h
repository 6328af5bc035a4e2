#pragma once

#include "TovrinUtils/Components/kvtClient/kvtClient.IMAP.h"
#include "tests/support/ChildProcess.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// Real mail servers for the mail tests, started by the tests on free loopback ports with
// throw-away certificates: Dovecot for IMAP and a recording SMTP server. A peer that cannot
// start fails the test with the reason.
namespace MailTest {

inline constexpr int kPeerStartTimeoutMs = 20000;
inline constexpr int kPeerWaitTimeoutMs = 20000;

// The throw-away CA and the server certificate for 127.0.0.1, made once per test program.
struct TCertificates {
    QString CAFile;
    QString CertFile;
    QString KeyFile;
};
const TCertificates &Certificates();

// A child process that prints a marker line once it is ready; its output is kept for reasons.
class TPeerProcess {
public:
    ~TPeerProcess();
    // Returns the first output line that starts with AReadyMarker; throws with the output otherwise.
    QString Start(const QString &AProgram, const QStringList &AArguments, const QByteArray &AReadyMarker);
    // Waits for a line that starts with AMarker, past the lines already consumed.
    bool WaitForLine(const QByteArray &AMarker, int ATimeoutMs = kPeerWaitTimeoutMs);
    QString Output() const { return QString::fromUtf8(FProcess.Output()); }
    void Stop() { FProcess.Stop(kPeerWaitTimeoutMs); }

private:
    TestSupport::TChildProcess FProcess;
};

enum class TSmtpMode { Plain, StartTls, Implicit };

struct TReceivedMail {
    QString MailFrom;
    QStringList Recipients;
    QByteArray Data;
    bool Tls = false;
    QString AuthUser;
    QStringList Verbs;
};

struct TSmtpSession {
    QStringList Verbs;
    QString AuthUser;
};

class TSmtpPeer {
public:
    struct TOptions {
        TSmtpMode Mode = TSmtpMode::StartTls;
        QString User;
        QString Password;
        QStringList Rejected;
    };
    explicit TSmtpPeer(const TOptions &AOptions);
    ~TSmtpPeer();

    int Port() const { return FPort; }
    // The server stopped, as a mail server that goes down: its port refuses connections until
    // Start brings it back on the same port, keeping what it received.
    void Stop();
    void Start();
    // Waits until the server has stored ACount messages in all.
    bool WaitForMessages(int ACount);
    bool WaitForSessions(int ACount);
    QList<TReceivedMail> Messages() const;
    QList<TSmtpSession> Sessions() const;
    QString Output() const { return FProcess ? FProcess->Output() : QStringLiteral("(stopped)"); }

private:
    QTemporaryDir FDir;
    QStringList FArguments;
    std::unique_ptr<TPeerProcess> FProcess;
    int FPort = 0;
    int FMessagesSeen = 0;
    int FSessionsSeen = 0;
};

// One stored message of a maildir folder and whether it carries \Seen.
struct TStoredMail {
    QByteArray Content;
    bool Seen = false;
};

// Dovecot with a few users, each with its own mailboxes, listening for IMAPS on 127.0.0.1.
class TDovecotPeer {
public:
    static constexpr const char *kPassword = "imap-secret";

    // Started on first use and stopped when the test program ends.
    static TDovecotPeer &Shared();
    ~TDovecotPeer();

    int ImapsPort() const { return FPort; }
    // AUser's messages in the mailbox whose on-disk (modified UTF-7) name is AWireName.
    QList<TStoredMail> Folder(const QString &AUser, const QString &AWireName) const;

private:
    TDovecotPeer();

    QTemporaryDir FDir;
    TPeerProcess FProcess;
    int FPort = 0;
};

// IMAPS settings of AUser on the shared Dovecot, trusting the test CA.
TImapConfig DovecotImapConfig(const QString &AUser, const QString &ASentFolder = QStringLiteral("Sent"));

// Users of the shared Dovecot and the mailboxes they have besides INBOX (wire names).
inline const QString kUserPlain = QStringLiteral("alice");        // Sent
inline const QString kUserCapitals = QStringLiteral("maria");     // "Sent Box"
inline const QString kUserCyrillic = QStringLiteral("ivan");      // Отправленные
inline const QString kUserInboxOnly = QStringLiteral("olga");     // nothing else
// A mailbox whose login is its address, as the shop's mailbox is.
inline const QString kUserAddress = QStringLiteral("shop@print.test");   // Sent
inline const QByteArray kWireSentCyrillic = "&BB4EQgQ,BEAEMAQyBDsENQQ9BD0ESwQ1-";

// A loopback port nobody listened on a moment ago.
int FreeLoopbackPort();

// A socket listening on a loopback port that never accepts: connections complete in its backlog
// and then hear nothing, like a stalled server.
class TSilentListener {
public:
    TSilentListener();
    ~TSilentListener();
    int Port() const { return FPort; }
    // Whether a client has connected so far.
    bool HadConnection();

private:
    int FSocket = -1;
    int FPort = 0;
};

} // namespace MailTest
