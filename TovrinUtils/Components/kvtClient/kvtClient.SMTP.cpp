/*
 * Sends one mail over SMTP through a curl session, then stores a copy in the IMAP sent folder when
 * that is asked for. Execute runs this on a detached thread and hands progress and the outcome to
 * the main thread, SendSync does it on the caller's thread, and TestConnection stops after logging
 * in. The two sending paths build the message first and share SendMessage, which turns curl's
 * command, reply and upload events into observer calls. An error travels as an exception up to
 * Execute or TestConnection, which turn it into a result, while SendSync lets it through to its
 * caller.
 */
#include "TovrinUtils/Components/kvtClient/kvtClient.SMTP.h"
#include "TovrinUtils/Components/kvtClient/kvtClient.IMAP_p.h"
#include "TovrinUtils/Components/kvtClient/kvtClient.SMTP_p.h"
#include "TovrinUtils/Components/kvtClient/kvtExceptionHandler.h"

#include "Platform/Rtl/Rtl.Math.h"
#include "Platform/Threading/Threading.MainQueue.h"
#include "Platform/Threading/Threading.ThreadPool.h"

#include <QRegularExpression>
#include <QSysInfo>
#include <QtDebug>

#include <thread>

using namespace kvtClient::Mail::Detail;

namespace {

constexpr int kPercentDone = 100;
// The highest figure TransferPercent returns, so 100 is left for the end of the transfer and the
// steps after it.
constexpr int kPercentBeforeEnd = 99;

const QString kStatusBuilding = QStringLiteral("Формирование сообщения...");
const QString kStatusConnectingSmtp = QStringLiteral("Подключение к SMTP-серверу...");
const QString kStatusAuthenticating = QStringLiteral("Аутентификация...");
const QString kStatusSending = QStringLiteral("Отправка сообщения...");
const QString kStatusSavingCopy = QStringLiteral("Сохранение копии в \"Отправленные\"...");
const QString kStatusDone = QStringLiteral("Готово");
// The next five come from SendMessage through the observer's Status and carry no percentage of
// their own.
const QString kStatusResolving = QStringLiteral("Поиск сервера...");
const QString kStatusConnecting = QStringLiteral("Подключение к серверу...");
const QString kStatusConnected = QStringLiteral("Соединение установлено");
const QString kStatusDisconnecting = QStringLiteral("Отключение...");
const QString kStatusDisconnected = QStringLiteral("Отключено");
const QString kStatusTransferBegins = QStringLiteral("Начинаем отправку...");
const QString kStatusTransferProgress = QStringLiteral("Отправлено %1 из %2 байт");
const QString kStatusTransferEnds = QStringLiteral("Передача завершена");

// What the progress of one SMTP exchange reports; every member may stay empty.
struct TSmtpObserver {
    std::function<void(const QString &AStatus)> Status;
    std::function<void()> Authenticating;
    std::function<void()> Sending;
    std::function<void()> TransferBegins;
    std::function<void(qint64 ASent, qint64 ATotal)> TransferProgress;
    std::function<void()> TransferEnds;
};

// The replies of one SMTP exchange: the greeting, the latest reply and whether it refused.
struct TSmtpReplies {
    QString Greeting;
    QString Last;
    bool Refused = false;
    QString Pending;
    // curl says QUIT within the transfer that failed; the goodbye says nothing about the failure.
    bool Quitting = false;

    void OnCommand(const QByteArray &AVerb) { Quitting = Quitting || AVerb == "QUIT"; }

    // Takes one line of a server reply and gathers lines until the reply is complete. "250-a" then
    // "250 b" leaves Last as "250-a 250 b"; until the second line arrives, Last still holds the
    // previous reply.
    void OnLine(const QByteArray &ALine)
    {
        // Without this, a "221" goodbye after a "550" would replace Last and clear Refused, and
        // the failure would be reported without its cause.
        if (Quitting)
            return;
        // "250-..." continues a reply, "250 ..." ends it.
        const QString line = QString::fromUtf8(ALine);
        Pending += (Pending.isEmpty() ? QString() : QStringLiteral(" ")) + line;
        if (line.size() >= 4 && line[3] == u'-')
            return;
        Last = Pending;
        Pending.clear();
        // The code stands in the first three characters: 250 or 354 is no refusal, 450 or 550 is.
        // Text that is no number converts to 0 and counts as not refused.
        Refused = Last.left(3).toInt() >= 400;
        if (Greeting.isEmpty())
            Greeting = Last.mid(4);
    }
};

// The machine name goes to the server as the greeting domain, so it must look like a host name. A
// name such as "my_pc" or one in Cyrillic fails the pattern and gives "localhost"; one that passes
// is pure ASCII, so toLatin1 loses nothing.
QByteArray EhloDomain()
{
    static const QRegularExpression hostName(QStringLiteral("^[A-Za-z0-9]([A-Za-z0-9.-]*[A-Za-z0-9])?$"));
    const QString name = QSysInfo::machineHostName();
    return hostName.match(name).hasMatch() ? name.toLatin1() : QByteArray("localhost");
}

// Translates the SMTP settings into a session that is set up but not yet connected. Sending and
// the connection test both start here, so they use the same TLS mode, credentials and time-outs.
std::unique_ptr<TMailSession> NewSmtpSession(const TSmtpConfig &AConfig)
{
    TSessionSettings settings;
    settings.Scheme = AConfig.UseSSL ? "smtps" : "smtp";
    settings.Tls = AConfig.UseSSL ? TTlsMode::Implicit : AConfig.UseTLS ? TTlsMode::StartTls : TTlsMode::None;
    settings.Host = AConfig.Host;
    settings.Port = AConfig.Port;
    settings.Username = AConfig.Username;
    settings.Password = AConfig.Password;
    settings.CAFile = AConfig.CAFile;
    settings.ConnectTimeoutMs = AConfig.ConnectTimeout > 0 ? AConfig.ConnectTimeout : TSmtpConfig::kDefaultConnectTimeoutMs;
    settings.ReadTimeoutMs = AConfig.ReadTimeout > 0 ? AConfig.ReadTimeout : TSmtpConfig::kDefaultReadTimeoutMs;
    auto session = std::make_unique<TMailSession>(std::move(settings));
    // The path of an SMTP address names the domain curl greets with.
    session->SetPath("/" + EhloDomain());
    return session;
}

// One SMTP exchange: connect, STARTTLS when asked, authenticate when a user is set, send.
void SendMessage(const TSmtpConfig &AConfig, const TMailMessage &AMessage, const TSmtpObserver &AObserver)
{
    std::unique_ptr<TMailSession> session = NewSmtpSession(AConfig);
    TSmtpReplies replies;
    const auto status = [&AObserver](const QString &AText) {
        if (AObserver.Status)
            AObserver.Status(AText);
    };
    TSessionEvents &events = session->Events();
    events.Connecting = [&] { status(kStatusConnecting); };
    events.ReplyReceived = [&](const QByteArray &ALine) {
        // Must be worked out before OnLine changes the replies. Last stays empty during a greeting
        // of several lines, so the connected status waits for the final one. Last is tested too
        // because a greeting with a code and no text leaves Greeting empty.
        const bool first = replies.Greeting.isEmpty() && replies.Last.isEmpty();
        replies.OnLine(ALine);
        if (first && !replies.Last.isEmpty())
            status(kStatusConnected);
    };
    // The verbs curl sends mark the phases: AUTH for the login, MAIL for the envelope, DATA for
    // the content. Without a user name there is no AUTH, and that phase is not reported.
    events.CommandSent = [&](const QByteArray &AVerb) {
        replies.OnCommand(AVerb);
        if (AVerb == "AUTH" && AObserver.Authenticating)
            AObserver.Authenticating();
        else if (AVerb == "MAIL" && AObserver.Sending)
            AObserver.Sending();
        else if (AVerb == "DATA" && AObserver.TransferBegins)
            AObserver.TransferBegins();
    };
    events.UploadProgress = AObserver.TransferProgress;
    events.UploadFinished = AObserver.TransferEnds;

    const QByteArray from = "<" + AMessage.EnvelopeFrom.toLatin1() + ">";
    curl_easy_setopt(session->Handle(), CURLOPT_MAIL_FROM, from.constData());
    // curl does not copy the recipient list, so it has to stay alive until Perform returns.
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> recipients(nullptr, &curl_slist_free_all);
    for (const QString &address : AMessage.Recipients)
        recipients.reset(curl_slist_append(recipients.release(), ("<" + address.toLatin1() + ">").constData()));
    curl_easy_setopt(session->Handle(), CURLOPT_MAIL_RCPT, recipients.get());
    session->SetUpload(AMessage.Content);

    status(kStatusResolving);
    const CURLcode code = session->Perform();
    // The error is kept instead of thrown at once, so the closing statuses are reported after a
    // failure too. RaiseFailure reads the session and therefore has to run before the reset.
    std::exception_ptr failure;
    if (code != CURLE_OK) {
        try {
            RaiseFailure(*session, code, replies.Refused, replies.Last);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    status(kStatusDisconnecting);
    // Closed here and not at the end of the scope, so that the disconnected status follows the
    // actual close.
    session.reset();
    status(kStatusDisconnected);
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace

TAsyncSmtpSender::TAsyncSmtpSender(const TSmtpConfig &AConfig, const TImapConfig &AImapCfg, const TMailData &AMail)
    : FConfig(AConfig), FImapCfg(AImapCfg), FMail(AMail)
{
}

TAsyncSmtpSender::~TAsyncSmtpSender() = default;

// A QPointer is null both when no owner was set and when the owner has been destroyed. FOwned
// tells the two apart: without an owner the events run, with a destroyed one they are dropped.
void TAsyncSmtpSender::SetOwner(QObject *AOwner)
{
    FOwned = AOwner != nullptr;
    FOwner = AOwner;
}

// The thread's closure owns the sender and destroys it once Execute has returned. Nobody joins the
// thread, so the caller must not keep a pointer to the sender beyond its completion event.
void TAsyncSmtpSender::Start(std::unique_ptr<TAsyncSmtpSender> ASender)
{
    std::thread([sender = std::move(ASender)] { sender->Execute(); }).detach();
}

// Remembers the percentage and text even without a handler, because later status texts reuse
// FPercent. A handler that throws is logged and does not stop the send.
void TAsyncSmtpSender::Progress(int APercent, const QString &AStatusText)
{
    FPercent = APercent;
    FStatusText = AStatusText;
    if (!FOnProgress)
        return;
    // Progress runs inside curl's callbacks, which nothing may unwind through.
    try {
        Threading::Synchronize(nullptr, [this, APercent, AStatusText] {
            // Tested inside the closure, on the main thread right before the call, since the owner
            // may go away while the closure waits its turn.
            if (!FOwned || !FOwner.isNull())
                FOnProgress(this, APercent, AStatusText);
        });
    } catch (...) {
        qWarning("The progress handler of a mail send failed: %s", qUtf8Printable(ErrorText(std::current_exception())));
    }
}

// Runs last on the sending thread, outside Execute's try block. An exception that left it would
// end the process, so it is logged instead. The sender still exists during the handler, which can
// therefore read Failure().
void TAsyncSmtpSender::Complete()
{
    if (!FOnComplete)
        return;
    try {
        Threading::Synchronize(nullptr, [this] {
            if (!FOwned || !FOwner.isNull())
                FOnComplete(this, FSuccess, FErrorMsg);
        });
    } catch (...) {
        qWarning("The completion handler of a mail send failed: %s", qUtf8Printable(ErrorText(std::current_exception())));
    }
}

void TAsyncSmtpSender::Execute()
{
    FSuccess = false;
    FErrorMsg.clear();
    FFailure = TMailFailure::None;
    try {
        Progress(0, kStatusBuilding);
        const TMailMessage message = BuildMessageFromData(FMail);
        FTotalSize = message.Content.size();

        TSmtpObserver observer;
        // Connection statuses keep the last percentage: a disconnect after a finished upload shows
        // 100, one after a failure at 40 shows 40.
        observer.Status = [this](const QString &AText) { Progress(FPercent, AText); };
        observer.Authenticating = [this] { Progress(0, kStatusAuthenticating); };
        observer.Sending = [this] { Progress(0, kStatusSending); };
        observer.TransferBegins = [this] {
            // The message size serves as the total until curl reports one above zero.
            FWorkMax = FTotalSize;
            FWorkCurrent = 0;
            Progress(0, kStatusTransferBegins);
        };
        observer.TransferProgress = [this](qint64 ASent, qint64 ATotal) {
            if (ATotal > 0)
                FWorkMax = ATotal;
            FWorkCurrent = ASent;
            Progress(TransferPercent(FWorkCurrent, FWorkMax), kStatusTransferProgress.arg(FWorkCurrent).arg(FWorkMax));
        };
        observer.TransferEnds = [this] { Progress(kPercentDone, kStatusTransferEnds); };

        Progress(0, kStatusConnectingSmtp);
        SendMessage(FConfig, message, observer);

        // Reached only when SendMessage has returned without an error. The inner try keeps a
        // failed copy from turning a sent mail into a failed one, which could lead to it being
        // sent twice.
        if (FImapCfg.Enabled) {
            Progress(kPercentDone, kStatusSavingCopy);
            try {
                AppendToSentFolder(FImapCfg, message.Content);
            } catch (...) {
                // The customer has the mail; only our copy is missing.
                qWarning("The copy of a sent mail was not stored: %s", qUtf8Printable(ErrorText(std::current_exception())));
            }
        }
        FSuccess = true;
        Progress(kPercentDone, kStatusDone);
    } catch (const std::exception &e) {
        FSuccess = false;
        FErrorMsg = ExceptionMessage(e);
        FFailure = FailureOf(std::current_exception());
    } catch (...) {
        FSuccess = false;
        FErrorMsg = QStringLiteral("an error of unknown type");
        FFailure = TMailFailure::Other;
    }
    // Reached after success and after failure alike, once the result fields have their final
    // values.
    Complete();
}

QString TAsyncSmtpSender::SendSync(const TSmtpConfig &ASmtpCfg, const TImapConfig &AImapCfg, bool ASaveToSent,
                                   const TMailQueueItem &AItem)
{
    const TMailMessage message = BuildMessageFromData(MailDataFromItem(AItem));
    // An observer with empty members: nothing is reported, and errors in building or sending go
    // straight to the caller.
    SendMessage(ASmtpCfg, message, TSmtpObserver());
    if (!ASaveToSent || !AImapCfg.Enabled)
        return QString();
    try {
        AppendToSentFolder(AImapCfg, message.Content);
    } catch (...) {
        return ErrorText(std::current_exception());
    }
    return QString();
}

TMailTestResult TAsyncSmtpSender::TestConnection(const TSmtpConfig &ASmtpCfg)
{
    TMailTestResult result;
    try {
        std::unique_ptr<TMailSession> session = NewSmtpSession(ASmtpCfg);
        TSmtpReplies replies;
        session->Events().ReplyReceived = [&replies](const QByteArray &ALine) { replies.OnLine(ALine); };
        session->Events().CommandSent = [&replies](const QByteArray &AVerb) { replies.OnCommand(AVerb); };
        // Connecting alone runs the greeting, STARTTLS and the authentication.
        curl_easy_setopt(session->Handle(), CURLOPT_CONNECT_ONLY, 1L);
        const CURLcode code = session->Perform();
        if (code != CURLE_OK)
            RaiseFailure(*session, code, replies.Refused, replies.Last);
        // Success needs more than a good return code: curl must also still hold an open socket for
        // the connection.
        curl_socket_t socket = CURL_SOCKET_BAD;
        curl_easy_getinfo(session->Handle(), CURLINFO_ACTIVESOCKET, &socket);
        result.Success = socket != CURL_SOCKET_BAD;
        result.ServerGreeting = session->Scrub(replies.Greeting);
    } catch (...) {
        result = FailedResult(std::current_exception());
    }
    return result;
}

void TAsyncSmtpSender::TestConnectionAsync(const TSmtpConfig &ASmtpCfg, TMailTestCallback AOnComplete, QObject *AOwner)
{
    // The settings are copied into the closure because the caller's object may be gone when the
    // test runs.
    RunMailTestAsync([ASmtpCfg] { return TestConnection(ASmtpCfg); }, std::move(AOnComplete), AOwner);
}

// 1000 of 3000 bytes gives 33; 999 of 1000 rounds to 100 and is held at 99. An unknown total gives
// 0, which also avoids a division by zero. Multiplying as double keeps large sizes from
// overflowing.
int TAsyncSmtpSender::TransferPercent(qint64 ACurrent, qint64 AMax)
{
    if (AMax <= 0)
        return 0;
    const qint64 percent = Rtl::Round(double(ACurrent) * kPercentDone / double(AMax));
    return int(std::clamp<qint64>(percent, 0, kPercentBeforeEnd));
}
