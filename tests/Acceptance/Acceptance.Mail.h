#pragma once

// The shop's mailbox as the mail scenarios set it up: an SMTP peer that takes the mailbox's login,
// the shared IMAP peer for the copy in Sent, and the peers' own certificate authority trusted by
// the client while the mailbox lives.

#include "support/Mail/MailTestPeers.h"

#include <QString>

namespace Acceptance {

class TTestMailbox {
public:
    // The SMTP peer speaks AMode; its login is the shop mailbox's.
    explicit TTestMailbox(MailTest::TSmtpMode AMode = MailTest::TSmtpMode::Implicit);
    ~TTestMailbox();
    TTestMailbox(const TTestMailbox &) = delete;
    TTestMailbox &operator=(const TTestMailbox &) = delete;

    MailTest::TSmtpPeer &Smtp() { return FSmtp; }
    MailTest::TDovecotPeer &Imap() { return FImap; }
    // The statement that points the company settings at the two peers (ServerRows runs it).
    QString SettingsStatement() const;

private:
    MailTest::TSmtpPeer FSmtp;
    MailTest::TDovecotPeer &FImap;
};

class TUser;
// From the scenario's thread: "Отправить" in the mail form and its success awaited, then the mail
// form and the print forms window closed; what the SMTP peer got once it has a message.
QList<MailTest::TReceivedMail> SendAndClose(TUser &AUser, MailTest::TSmtpPeer &ASmtp);
// The service section's common settings, card "НАСТРОЙКИ ПОЧТЫ" (from the scenario's thread).
void OpenMailboxSettings(TUser &AUser);

// The statement that points the shop's mailbox (company settings) at mail servers on this
// machine: the peers' login and password scrambled as the service section keeps them, SMTP and
// IMAP over TLS on the given ports.
QString MailboxSettingsStatement(int ASmtpPort, int AImapPort);

} // namespace Acceptance
