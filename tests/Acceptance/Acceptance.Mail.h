#pragma once

// The shop's mailbox as the mail scenarios set it up: an SMTP peer that takes the mailbox's login,
// the shared IMAP peer for the copy in Sent, and the peers' own certificate authority trusted by
// the client while the mailbox lives.

#include "Acceptance.Orders.h"

#include "support/Mail/MailTestPeers.h"

#include <QString>

#include <functional>
#include <optional>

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
    // The administrator, logged in, fills the shop's mailbox in with the two peers and saves.
    void FillIn(TUser &AUser);

private:
    MailTest::TSmtpPeer FSmtp;
    MailTest::TDovecotPeer &FImap;
};

// From the scenario's thread: "Отправить" in the mail form and its success awaited, then the mail
// form and the print forms window closed; what the SMTP peer got once it has a message.
QList<MailTest::TReceivedMail> SendAndClose(TUser &AUser, MailTest::TSmtpPeer &ASmtp);
// The service section's common settings, card "НАСТРОЙКИ ПОЧТЫ" (from the scenario's thread).
void OpenMailboxSettings(TUser &AUser);

// What the administrator types into the shop's mailbox for mail servers on this machine: the
// peers' login, APassword, the folder "Sent", SMTP and IMAP on the given ports.
struct TMailboxTyped {
    int SmtpPort = 0;
    int ImapPort = 0;
    QString Password = QString::fromLatin1(MailTest::TDovecotPeer::kPassword);
    // "Заказ выполнен" mails the order's contact.
    bool ReadyTrigger = false;
};
// From the scenario's thread, the administrator logged in: "НАСТРОЙКИ ПОЧТЫ" opened, every field
// retyped, the trigger ticked when asked, "Сохранить" and the program's "Настройки сохранены".
void FillInTheMailbox(TUser &AUser, const TMailboxTyped &AMailbox);

// A mail scenario whose manager's part checks what the peers got: the program runs once in a
// process, and the peers serve the test's own.
class TMailScenario : public TOrderScenario {
protected:
    void TearDown() override;
    // The peers, made in the test's own process; nullptr in a process that plays another part.
    TTestMailbox *Mailbox();
    // AManager plays in the test's own process and logs in once the administrator, in a client
    // of his own, has filled the shop's mailbox in on screen with the peers' ports.
    void PlayOnceTheMailboxIsFilledIn(const std::function<void(TUser &)> &AManager);

private:
    QString PortsFile() const;
    std::optional<TTestMailbox> FMailbox;
};

} // namespace Acceptance
