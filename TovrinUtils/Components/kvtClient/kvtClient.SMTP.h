#pragma once

#include "Platform/Rtl/Rtl.DateTime.h"
#include "TovrinUtils/Components/kvtClient/kvtClient.IMAP.h"

#include <QByteArray>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QObject;

// Outgoing mail: one message built here (UTF-8 headers as encoded words, HTML with a plain-text
// alternative, attachments), sent over SMTP with implicit TLS or STARTTLS, and then copied to the
// IMAP sent folder. The bytes sent are the bytes stored.

struct TSmtpConfig {
    static constexpr int kDefaultConnectTimeoutMs = 30000;
    static constexpr int kDefaultReadTimeoutMs = 60000;

    QString Host;
    int Port = 0;
    // Empty: no authentication.
    QString Username;
    QString Password;
    // TLS from the first byte; wins over UseTLS.
    bool UseSSL = false;
    // STARTTLS before authentication; a server that does not offer it fails the connection.
    bool UseTLS = false;
    // Milliseconds; 0 or less takes the defaults above.
    int ConnectTimeout = kDefaultConnectTimeoutMs;
    int ReadTimeout = kDefaultReadTimeoutMs;
    // PEM file of the roots trusted for TLS; empty means the system's store.
    QString CAFile;
};

struct TMailData {
    QString FromAddress;
    QString FromName;
    // Entries separated by "," or ";", each an address or a name with an address in "<>".
    QString ToList;
    QString CC;
    QString BCC;
    QString Subject;
    QString HtmlBody;
    QString PlainBody;
    QStringList Attachments;
};

// One mail as the application hands it to the queue; the queue owns it from Enqueue on.
class TMailQueueItem {
public:
    QString FromAddr;
    QString FromName;
    QStringList ToAddrs;
    QStringList CcAddrs;
    QStringList BccAddrs;
    QString Subject;
    QString HtmlBody;
    QString PlainBody;
    QStringList Attachments;
    Rtl::TDateTime EnqueuedAt;
    int Attempts = 0;
    // What stopped the last attempt that failed and its error's message, set by the queue.
    TMailFailure Failure = TMailFailure::None;
    QString FailureMessage;
    // Set by the queue: the mail's place in its store (empty while it is kept nowhere), and
    // whether its failure has been handed to OnItemFailed.
    QString StoreId;
    bool FailureReported = false;
    // The caller's, carried unchanged.
    int OrderID = 0;
    QString Tag;

    QString ToAddrsAsStr() const;
    QString CcAddrsAsStr() const;
    QString BccAddrsAsStr() const;
};

// The message cannot be built: an address that is not one, a line break in a header field, an
// attachment whose file is missing, no recipient at all.
class EMailMessageError : public EMailError {
public:
    explicit EMailMessageError(const QString &AMessage) : EMailError(AMessage, TMailFailure::Message) {}
};

// The addresses of an address list, each checked and in its ASCII form, one entry each; raises
// EMailMessageError naming AFieldCaption and the bad entry (a line break anywhere included).
QStringList MailAddressList(const QString &AList, const QString &AFieldCaption);

// A built message: the envelope and the bytes that go to the server and to the sent folder.
struct TMailMessage {
    QString EnvelopeFrom;
    QStringList Recipients;   // To, CC and BCC; BCC appears in no header
    QString MessageID;
    QByteArray Content;
};

// A one-shot sending thread for the interactive send: progress and completion reach the main
// thread while the thread waits.
class TAsyncSmtpSender {
public:
    using TSmtpProgressEvent = std::function<void(TAsyncSmtpSender *Sender, int APercent, const QString &AStatusText)>;
    using TSmtpCompleteEvent = std::function<void(TAsyncSmtpSender *Sender, bool ASuccess, const QString &AErrorMsg)>;

    TAsyncSmtpSender(const TSmtpConfig &AConfig, const TImapConfig &AImapCfg, const TMailData &AMail);
    ~TAsyncSmtpSender();
    TAsyncSmtpSender(const TAsyncSmtpSender &) = delete;
    TAsyncSmtpSender &operator=(const TAsyncSmtpSender &) = delete;

    TSmtpProgressEvent OnProgress() const { return FOnProgress; }
    void SetOnProgress(TSmtpProgressEvent AValue) { FOnProgress = std::move(AValue); }
    TSmtpCompleteEvent OnComplete() const { return FOnComplete; }
    void SetOnComplete(TSmtpCompleteEvent AValue) { FOnComplete = std::move(AValue); }
    // Once the owner is destroyed, the events are dropped instead of run.
    void SetOwner(QObject *AOwner);

    // What stopped a send that failed, for OnComplete to read; None after a success.
    TMailFailure Failure() const { return FFailure; }

    // Runs the sender on its own thread, which frees it after OnComplete.
    static void Start(std::unique_ptr<TAsyncSmtpSender> ASender);

    static TMailData MailDataFromItem(const TMailQueueItem &AItem);
    static TMailMessage BuildMessageFromData(const TMailData &AMail);
    // Blocking send on the caller's thread; raises when the mail did not go out. A copy to the
    // sent folder that fails after the send does not raise (the customer has the mail): its error
    // text is returned, empty when the copy was stored or not asked for.
    static QString SendSync(const TSmtpConfig &ASmtpCfg, const TImapConfig &AImapCfg, bool ASaveToSent,
                            const TMailQueueItem &AItem);
    // Connects and authenticates without sending; never raises.
    static TMailTestResult TestConnection(const TSmtpConfig &ASmtpCfg);
    static void TestConnectionAsync(const TSmtpConfig &ASmtpCfg, TMailTestCallback AOnComplete,
                                    QObject *AOwner = nullptr);

    // "<yyyymmddhhnnss.guid@domain>", the domain after the sender's first "@", else "localhost".
    static QString MakeMessageID(const QString &AFromAddress);
    // Bytes so far as a percentage of AMax, ties to even, at most 99 until the transfer ends.
    static int TransferPercent(qint64 ACurrent, qint64 AMax);

private:
    void Execute();
    void Progress(int APercent, const QString &AStatusText);
    void Complete();

    TSmtpConfig FConfig;
    TImapConfig FImapCfg;
    TMailData FMail;
    TSmtpProgressEvent FOnProgress;
    TSmtpCompleteEvent FOnComplete;
    int FPercent = 0;
    QString FStatusText;
    bool FSuccess = false;
    QString FErrorMsg;
    TMailFailure FFailure = TMailFailure::None;
    qint64 FWorkMax = 0;
    qint64 FWorkCurrent = 0;
    qint64 FTotalSize = 0;
    bool FOwned = false;
    QPointer<QObject> FOwner;
};
