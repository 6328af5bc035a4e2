#pragma once

#include "Platform/Rtl/Rtl.Exceptions.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QObject;

// The user's IMAP mailbox: testing the login, listing the mailboxes for the settings page, and
// storing a read copy of every sent mail in the sent folder. Every call opens its own connection.

struct TImapConfig {
    bool Enabled = false;
    QString Host;
    int Port = 0;
    QString Username;
    QString Password;
    // TLS from the first byte. Without it nothing logs in: LOGIN would carry the password in clear.
    bool UseSSL = false;
    QString SentFolder;
    // PEM file of the roots trusted for TLS; empty means the system's store.
    QString CAFile;
};

// What stopped a mail connection, for the text a user is shown: the server not reached (name,
// connection, time-out), no TLS with it (a failed handshake, no STARTTLS), its certificate not
// verified, the login refused, a command refused, the message itself not one to send (its
// error's text says why), anything else.
enum class TMailFailure { None, Unreachable, Tls, Certificate, Authentication, Refused, Message, Other };

struct TMailTestResult {
    bool Success = false;
    QString ErrorMsg;
    QString ServerGreeting;
    TMailFailure Failure = TMailFailure::None;
};

using TMailTestCallback = std::function<void(const TMailTestResult &AResult)>;
// The list is the callback's to read only; it is gone when the callback returns.
using TMailFoldersCallback = std::function<void(const TMailTestResult &AResult, const QStringList &AFolders)>;

// What a mail connection fails with; the error texts of the results show the class name.
class EMailError : public Rtl::Exception {
public:
    explicit EMailError(const QString &AMessage, TMailFailure AFailure = TMailFailure::Other)
        : Exception(AMessage), FFailure(AFailure)
    {
    }
    TMailFailure Failure() const { return FFailure; }

private:
    TMailFailure FFailure;
};
// Resolving, connecting, TLS (a certificate that does not verify, no STARTTLS), time-outs, a
// connection that drops.
class EMailConnectionError : public EMailError {
public:
    using EMailError::EMailError;
};
// The server refused the user name and password.
class EMailAuthenticationError : public EMailError {
public:
    explicit EMailAuthenticationError(const QString &AMessage) : EMailError(AMessage, TMailFailure::Authentication) {}
};
// The server refused a command (a recipient, the message, an append).
class EMailServerError : public EMailError {
public:
    explicit EMailServerError(const QString &AMessage) : EMailError(AMessage, TMailFailure::Refused) {}
};

namespace kvtClient::Mail::Detail {
class TMailSession;
struct TImapState;
}

// One logged-in IMAP connection over TLS; it connects and logs in with its first command
// (AUTHENTICATE PLAIN where the server offers it, else LOGIN).
class TImapClient {
public:
    static constexpr int kConnectTimeoutMs = 30000;
    static constexpr int kReadTimeoutMs = 60000;

    ~TImapClient();
    TImapClient(const TImapClient &) = delete;
    TImapClient &operator=(const TImapClient &) = delete;

    // Connects and logs in and stops there, for the connection test: the client serves no further
    // command afterwards. False when the server refused the login.
    bool ConnectAndLogin();
    // Every mailbox of the account, decoded from the wire's modified UTF-7.
    QStringList ListMailBoxes();
    // Stores AMessage in AMailbox flagged \Seen.
    void AppendMessage(const QString &AMailbox, const QByteArray &AMessage);
    void SelectMailBox(const QString &AMailbox);
    // The text of the server's latest status reply, without its tag and status word.
    QString LastReplyText() const;
    bool IsLoggedIn() const;

    // Run ImapTestConnection and ImapGetFolders on the shared pool; the callback runs on the main
    // thread, dropped once AOwner (when given) is destroyed.
    static void TestConnectionAsync(const TImapConfig &AConfig, TMailTestCallback AOnComplete,
                                    QObject *AOwner = nullptr);
    static void GetFoldersAsync(const TImapConfig &AConfig, TMailFoldersCallback AOnComplete,
                                QObject *AOwner = nullptr);

private:
    friend std::unique_ptr<TImapClient> CreateImapClient(const TImapConfig &AConfig);
    TImapClient(std::unique_ptr<kvtClient::Mail::Detail::TMailSession> ASession,
                std::shared_ptr<kvtClient::Mail::Detail::TImapState> AState);
    [[noreturn]] void RaiseFailure(int ACurlCode) const;

    std::unique_ptr<kvtClient::Mail::Detail::TMailSession> FSession;
    std::shared_ptr<kvtClient::Mail::Detail::TImapState> FState;
};

// Raises EMailConnectionError for a configuration without TLS.
std::unique_ptr<TImapClient> CreateImapClient(const TImapConfig &AConfig);
TMailTestResult ImapTestConnection(const TImapConfig &AConfig);
// AFolders may be nullptr; it is emptied first and filled on success.
TMailTestResult ImapGetFolders(const TImapConfig &AConfig, QStringList *AFolders);
// Stores the built message in the sent folder (chosen by ChooseSentFolder); raises on failure.
void AppendToSentFolder(const TImapConfig &AConfig, const QByteArray &AMessage);

// Used when the configured sent folder is not listed, in this order.
QStringList SentFolderFallbackNames();
// The listed name equal to AConfigured, else the first listed name (in the server's order) equal
// to a fallback name, else AConfigured; only Latin letters compare without case.
QString ChooseSentFolder(const QStringList &AListed, const QString &AConfigured);

// Mailbox names on the wire (RFC 3501, 5.1.3).
QByteArray EncodeModifiedUtf7(const QString &AName);
struct TUtf7DecodeResult {
    bool Ok = false;
    QString Text;
    int ErrorPosition = -1;   // byte offset of the defect
    QString Error;
};
TUtf7DecodeResult DecodeModifiedUtf7(const QByteArray &AWire);
