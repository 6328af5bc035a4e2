#include "TovrinUtils/Components/kvtClient/kvtClient.MailQueue.h"
#include "TovrinUtils/Components/kvtClient/kvtClient.IMAP_p.h"

#include "Platform/Threading/Threading.Clock.h"
#include "Platform/Threading/Threading.MainQueue.h"

#include <QCoreApplication>
#include <QObject>

#include <chrono>

namespace {

using kvtClient::Mail::Detail::ErrorText;

const QString kLogQueued = QStringLiteral("Письмо добавлено в очередь: ");
const QString kLogAttempt = QStringLiteral("Попытка %1/%2 отправки: %3");
const QString kLogSent = QStringLiteral("Отправлено: ");
const QString kLogCopyFailed = QStringLiteral("Копия не сохранена в \"Отправленные\": ");
const QString kLogRetry = QStringLiteral("Ошибка отправки (%1). Ретрай через %2 сек.");
const QString kLogGivenUp = QStringLiteral("Не удалось отправить после %1 попыток: %2 (%3)");
const QString kQueueStopped = QStringLiteral("Очередь остановлена, письмо не отправлено");

constexpr int kMillisecondsPerSecond = 1000;

std::unique_ptr<TMailQueue> &ProcessQueue()
{
    static std::unique_ptr<TMailQueue> queue;
    return queue;
}

} // namespace

TMailQueue::TMailQueue(const TSmtpConfig &ASmtpCfg, const TImapConfig &AImapCfg, bool ASaveToSent)
    : FSmtpCfg(ASmtpCfg), FImapCfg(AImapCfg), FSaveToSent(ASaveToSent), FGuard(std::make_unique<QObject>()),
      FWorkerPool(std::make_unique<Threading::TThreadPool>(0, 1))
{
}

TMailQueue::~TMailQueue()
{
    Stop();
    FGuard.reset();
}

void TMailQueue::Start()
{
    if (FWorker)
        return;
    {
        std::lock_guard lock(FLock);
        FStopEvent = false;
    }
    FWorker = FWorkerPool->Run([this] { Execute(); });
}

void TMailQueue::Stop()
{
    if (FWorker) {
        {
            std::lock_guard lock(FLock);
            FStopEvent = true;
            FSignal = true;
        }
        FWake.notify_all();
        // On the main thread this wait runs the worker's Synchronize calls, so neither waits for
        // the other.
        FWorker->Wait();
        FWorker.reset();
    }
    ReportUnsent();
}

void TMailQueue::Enqueue(std::unique_ptr<TMailQueueItem> AItem)
{
    if (!AItem)
        return;
    AItem->EnqueuedAt = Rtl::TDateTime::FromQDateTime(Threading::DefaultClock().Now());
    AItem->Attempts = 0;
    const QString subject = AItem->Subject;
    {
        std::lock_guard lock(FLock);
        FItems.push_back(std::move(AItem));
        FSignal = true;
    }
    FWake.notify_all();
    DoLog(kLogQueued + subject);
}

int TMailQueue::Count() const
{
    std::lock_guard lock(FLock);
    return int(FItems.size());
}

void TMailQueue::UpdateSmtpConfig(const TSmtpConfig &ASmtpCfg)
{
    std::lock_guard lock(FLock);
    FSmtpCfg = ASmtpCfg;
}

void TMailQueue::UpdateImapConfig(const TImapConfig &AImapCfg, bool ASaveToSent)
{
    std::lock_guard lock(FLock);
    FImapCfg = AImapCfg;
    FSaveToSent = ASaveToSent;
}

TMailQueue::TMailQueueItemEvent TMailQueue::OnItemSent() const
{
    std::lock_guard lock(FLock);
    return FOnItemSent;
}

void TMailQueue::SetOnItemSent(TMailQueueItemEvent AValue)
{
    std::lock_guard lock(FLock);
    FOnItemSent = std::move(AValue);
}

TMailQueue::TMailQueueItemEvent TMailQueue::OnItemFailed() const
{
    std::lock_guard lock(FLock);
    return FOnItemFailed;
}

void TMailQueue::SetOnItemFailed(TMailQueueItemEvent AValue)
{
    std::lock_guard lock(FLock);
    FOnItemFailed = std::move(AValue);
}

TMailQueue::TMailQueueLogEvent TMailQueue::OnLog() const
{
    std::lock_guard lock(FLock);
    return FOnLog;
}

void TMailQueue::SetOnLog(TMailQueueLogEvent AValue)
{
    std::lock_guard lock(FLock);
    FOnLog = std::move(AValue);
}

void TMailQueue::Execute()
{
    for (;;) {
        std::unique_ptr<TMailQueueItem> item;
        {
            std::lock_guard lock(FLock);
            if (FStopEvent)
                return;
            if (!FItems.empty()) {
                item = std::move(FItems.front());
                FItems.pop_front();
            }
        }
        if (item) {
            try {
                SendItem(std::move(item));
            } catch (...) {
                // A handler's error ends that mail only; the worker goes on.
            }
            continue;
        }
        std::unique_lock lock(FLock);
        FWake.wait_for(lock, std::chrono::milliseconds(kIdleWaitMs), [this] { return FSignal || FStopEvent; });
        if (FStopEvent)
            return;
        FSignal = false;
    }
}

void TMailQueue::SendItem(std::unique_ptr<TMailQueueItem> AItem)
{
    TSmtpConfig smtp;
    TImapConfig imap;
    bool saveToSent;
    {
        std::lock_guard lock(FLock);
        smtp = FSmtpCfg;
        imap = FImapCfg;
        saveToSent = FSaveToSent;
    }
    const int maxAttempts = FMaxAttempts;
    ++AItem->Attempts;
    DoLog(kLogAttempt.arg(AItem->Attempts).arg(maxAttempts).arg(AItem->Subject));

    QString errorText, copyError;
    bool sent = false;
    try {
        copyError = TAsyncSmtpSender::SendSync(smtp, imap, saveToSent, *AItem);
        sent = true;
    } catch (...) {
        errorText = ErrorText(std::current_exception());
        AItem->Failure = kvtClient::Mail::Detail::FailureOf(std::current_exception());
    }

    if (sent) {
        DoLog(kLogSent + AItem->Subject);
        // The customer has the mail: a missing copy is told, never a reason to send again.
        if (!copyError.isEmpty())
            DoLog(kLogCopyFailed + copyError);
        DoItemSent(*AItem);
        return;
    }
    if (AItem->Attempts < maxAttempts) {
        const int delayMs = FRetryDelayMs;
        DoLog(kLogRetry.arg(errorText).arg(delayMs / kMillisecondsPerSecond));
        std::unique_lock lock(FLock);
        const bool stopped = FWake.wait_for(lock, std::chrono::milliseconds(delayMs), [this] { return FStopEvent; });
        FItems.push_back(std::move(AItem));
        if (!stopped)
            FSignal = true;
        return;
    }
    DoLog(kLogGivenUp.arg(maxAttempts).arg(AItem->Subject, errorText));
    DoItemFailed(*AItem, errorText);
}

void TMailQueue::ReportUnsent()
{
    std::deque<std::unique_ptr<TMailQueueItem>> unsent;
    {
        std::lock_guard lock(FLock);
        unsent.swap(FItems);
    }
    for (std::unique_ptr<TMailQueueItem> &item : unsent) {
        DoLog(kQueueStopped + QStringLiteral(": ") + item->Subject);
        try {
            DoItemFailed(*item, kQueueStopped);
        } catch (...) {
            // The mail is reported; its handler's error changes nothing about that.
        }
    }
}

void TMailQueue::DoLog(const QString &AMsg)
{
    if (!OnLog())
        return;
    Threading::Queue(FGuard.get(), [this, AMsg] {
        if (const TMailQueueLogEvent log = OnLog())
            log(this, AMsg);
    });
}

void TMailQueue::DoItemSent(TMailQueueItem &AItem)
{
    Threading::Synchronize(FGuard.get(), [this, &AItem] {
        if (const TMailQueueItemEvent handler = OnItemSent())
            handler(this, AItem, QString());
    });
}

void TMailQueue::DoItemFailed(TMailQueueItem &AItem, const QString &AErrorMsg)
{
    Threading::Synchronize(FGuard.get(), [this, &AItem, AErrorMsg] {
        if (const TMailQueueItemEvent handler = OnItemFailed())
            handler(this, AItem, AErrorMsg);
    });
}

void StartMailQueue(const TSmtpConfig &ASmtpCfg, const TImapConfig &AImapCfg, bool ASaveToSent)
{
    std::unique_ptr<TMailQueue> &queue = ProcessQueue();
    if (queue)
        return;
    queue = std::make_unique<TMailQueue>(ASmtpCfg, AImapCfg, ASaveToSent);
    queue->Start();
    // Stopped while the application still runs the hand-offs, not among the static destructors.
    static const bool stopsWithApplication = (qAddPostRoutine(&StopMailQueue), true);
    Q_UNUSED(stopsWithApplication);
}

void StopMailQueue()
{
    std::unique_ptr<TMailQueue> &queue = ProcessQueue();
    if (!queue)
        return;
    queue->Stop();
    queue.reset();
}

TMailQueue *MailQueue() { return ProcessQueue().get(); }
