/*
 * Sends mails one after another on a background worker and tries failed ones again. Enqueue writes
 * a mail to the store, if there is one, and appends it to FItems; Execute takes the first mail
 * that is due and hands it to SendItem, which finishes it or puts it back. FLock guards the list,
 * the settings, the handlers and the flags, and is released before a handler or the settings
 * source runs, since those run on the main thread and may call back into the queue. The functions
 * at the end manage one queue for the whole process.
 */
#include "TovrinUtils/Components/kvtClient/kvtClient.MailQueue.h"
#include "TovrinUtils/Components/kvtClient/kvtClient.IMAP_p.h"
#include "TovrinUtils/Components/kvtClient/kvtClient.MailQueue_p.h"
#include "TovrinUtils/Components/kvtClient/kvtExceptionHandler.h"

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
const QString kLogHeld = QStringLiteral("Письмо ждёт следующей попытки (через %1 мин.): %2");
const QString kLogRefused = QStringLiteral("Письмо не будет отправлено: %1 (%2)");
const QString kLogStored = QStringLiteral("Письмо из прошлого запуска в очереди: ");
const QString kLogNotStored = QStringLiteral("Письмо не сохранено для отправки после перезапуска: %1 (%2)");
const QString kLogStoreProblem = QStringLiteral("Хранилище писем: %1");

constexpr int kMillisecondsPerSecond = 1000;
constexpr int kMillisecondsPerMinute = 60000;

using Clock = std::chrono::steady_clock;

// A failure that waiting cannot mend: the server refused the mail, or it is no mail to send.
bool RefusedForGood(TMailFailure AFailure)
{
    // Asked only after the attempts have run out, so even a refused mail goes through its full
    // round of attempts first.
    return AFailure == TMailFailure::Refused || AFailure == TMailFailure::Message;
}

// Needs a non-null exception pointer. Something thrown that is not a std::exception gives an empty
// text.
QString MessageOf(std::exception_ptr AError)
{
    try {
        std::rethrow_exception(AError);
    } catch (const std::exception &e) {
        return ExceptionMessage(e);
    } catch (...) {
        return QString();
    }
}

std::unique_ptr<TMailQueue> &ProcessQueue()
{
    // Holds null until StartMailQueue fills it, and again after StopMailQueue.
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
    // The worker has to end before FGuard goes, because its calls to the main thread pass FGuard
    // along.
    Stop();
    FGuard.reset();
}

void TMailQueue::SetSettingsSource(TMailQueueSettingsSource ASource)
{
    std::lock_guard lock(FLock);
    FSettingsSource = std::move(ASource);
}

// Queues the mails left by an earlier run and returns how many there were. Call it once per
// folder: a second call would load and queue the same mails again.
int TMailQueue::UseStore(const QString &AFolder)
{
    auto store = std::make_unique<TMailQueueStore>(AFolder);
    if (!store->Valid()) {
        DoLog(kLogStoreProblem.arg(QStringLiteral("cannot make %1").arg(AFolder)));
        return 0;
    }
    QStringList problems;
    // Loaded before the store is put into FStore, so no Enqueue can be saving into it through this
    // queue meanwhile.
    std::vector<std::unique_ptr<TMailQueueItem>> kept = store->Load(problems);
    for (const QString &problem : problems)
        DoLog(kLogStoreProblem.arg(problem));
    const int count = int(kept.size());
    // The subjects are copied because the worker may take the items as soon as the lock is
    // released, and logging waits until then because DoLog takes FLock itself.
    QStringList subjects;
    {
        std::lock_guard lock(FLock);
        FStore = std::move(store);
        for (std::unique_ptr<TMailQueueItem> &item : kept) {
            subjects << item->Subject;
            FItems.push_back({std::move(item), Clock::now()});
        }
        // Keeps a signal that is already set, even when the store was empty.
        FSignal = FSignal || count > 0;
    }
    FWake.notify_all();
    for (const QString &subject : subjects)
        DoLog(kLogStored + subject);
    return count;
}

// Does nothing while a worker exists, and works again after Stop. FWorker is used without FLock,
// so Start and Stop must not overlap.
void TMailQueue::Start()
{
    if (FWorker)
        return;
    {
        std::lock_guard lock(FLock);
        // Cleared before the worker runs; a flag left from an earlier Stop would end it at once.
        FStopEvent = false;
    }
    FWorker = FWorkerPool->Run([this] { Execute(); });
}

// Lets a send in progress finish, but cuts short the pause before a retry. ReportUnsent comes
// after the wait because the worker may still put its mail back into FItems. A second call finds
// no worker and normally an empty list.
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

// Takes ownership; a null item is ignored. A mail that cannot be stored is still queued, with its
// StoreId cleared, and then lives in memory only. Saving happens under FLock, so copying large
// attachments holds up the other users of the queue.
void TMailQueue::Enqueue(std::unique_ptr<TMailQueueItem> AItem)
{
    if (!AItem)
        return;
    AItem->EnqueuedAt = Rtl::TDateTime::FromQDateTime(Threading::DefaultClock().Now());
    AItem->Attempts = 0;
    const QString subject = AItem->Subject;
    QString notStored;
    {
        std::lock_guard lock(FLock);
        // Written before it is queued: a mail the worker holds is on disk already.
        if (FStore && !FStore->Save(*AItem, notStored))
            AItem->StoreId.clear();
        FItems.push_back({std::move(AItem), Clock::now()});
        // Set under the lock, so a worker between its scan and its wait still sees it and does not
        // sleep past the new mail.
        FSignal = true;
    }
    if (!notStored.isEmpty()) {
        if (TExceptionHandler *log = TExceptionHandler::Instance())
            log->LogHandledFailure(kLogNotStored.arg(subject, notStored), notStored);
        DoLog(kLogNotStored.arg(subject, notStored));
    }
    FWake.notify_all();
    DoLog(kLogQueued + subject);
}

// Leaves out the mail the worker holds, which Waiting adds: with two mails queued and one being
// sent, Count gives 2 and Waiting 3.
int TMailQueue::Count() const
{
    std::lock_guard lock(FLock);
    return int(FItems.size());
}

int TMailQueue::Waiting() const
{
    std::lock_guard lock(FLock);
    return int(FItems.size()) + (FInFlight ? 1 : 0);
}

// Takes effect at the next attempt, since an attempt under way works with its own copy.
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

// Returns a copy, so the caller can invoke the handler after the lock is released and a handler
// may replace itself.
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
        // The longest sleep; the scan below shortens it to the time left until the nearest held
        // mail.
        auto wait = std::chrono::milliseconds(kIdleWaitMs);
        {
            std::lock_guard lock(FLock);
            if (FStopEvent)
                return;
            // The first mail that is due; a mail held back for later lets the others by.
            const Clock::time_point now = Clock::now();
            // Rounding up matters: 0.4 ms left becomes 1 ms, where rounding down would give 0 and
            // make the worker spin until the mail is due. The steady clock keeps changes of the
            // system time out of this.
            for (auto entry = FItems.begin(); entry != FItems.end(); ++entry) {
                if (entry->NotBefore <= now) {
                    item = std::move(entry->Item);
                    FItems.erase(entry);
                    // Set in the same locked step that removes the entry, so Waiting never misses
                    // the mail. The loop must end here, as the erase invalidates its iterator.
                    FInFlight = true;
                    break;
                }
                wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(entry->NotBefore - now));
            }
        }
        if (item) {
            try {
                SendItem(std::move(item));
            } catch (...) {
                // A handler's error ends that mail only; the worker goes on.
            }
            // Cleared for every outcome, including an exception. The loop then scans again without
            // sleeping, so mails that are due follow one another directly.
            std::lock_guard lock(FLock);
            FInFlight = false;
            continue;
        }
        std::unique_lock lock(FLock);
        // A signal or a timeout both lead to a new scan.
        FWake.wait_for(lock, wait, [this] { return FSignal || FStopEvent; });
        if (FStopEvent)
            return;
        FSignal = false;
    }
}

// The stored settings are the starting values, which the source, if set, may overwrite. It is
// called without FLock because Synchronize waits for the main thread, and that thread may itself
// be waiting for FLock.
void TMailQueue::AttemptSettings(TSmtpConfig &ASmtpCfg, TImapConfig &AImapCfg, bool &ASaveToSent)
{
    TMailQueueSettingsSource source;
    {
        std::lock_guard lock(FLock);
        ASmtpCfg = FSmtpCfg;
        AImapCfg = FImapCfg;
        ASaveToSent = FSaveToSent;
        source = FSettingsSource;
    }
    if (source)
        Threading::Synchronize(FGuard.get(), [&] { source(ASmtpCfg, AImapCfg, ASaveToSent); });
}

// Does nothing on disk for a mail without a StoreId.
void TMailQueue::Forget(const TMailQueueItem &AItem)
{
    std::lock_guard lock(FLock);
    if (FStore)
        FStore->Remove(AItem);
}

// Owns the mail until it is settled. A sent mail is destroyed on return; a failed one goes back to
// the list while attempts are left. After the last attempt, a stored mail that was not refused is
// held for a later round, and any other is dropped.
void TMailQueue::SendItem(std::unique_ptr<TMailQueueItem> AItem)
{
    TSmtpConfig smtp;
    TImapConfig imap;
    bool saveToSent = false;
    AttemptSettings(smtp, imap, saveToSent);
    // Read once, so that the log and the decision below agree. With a limit of 3, attempts 1 and 2
    // lead to a retry and attempt 3 to giving up.
    const int maxAttempts = FMaxAttempts;
    ++AItem->Attempts;
    DoLog(kLogAttempt.arg(AItem->Attempts).arg(maxAttempts).arg(AItem->Subject));

    QString errorText, copyError;
    bool sent = false;
    try {
        // Returning at all means the mail went out; a non-empty result tells only that the copy
        // was not saved.
        copyError = TAsyncSmtpSender::SendSync(smtp, imap, saveToSent, *AItem);
        sent = true;
    } catch (...) {
        errorText = ErrorText(std::current_exception());
        // Decides, once the attempts are used up, whether the mail is held or dropped.
        AItem->Failure = kvtClient::Mail::Detail::FailureOf(std::current_exception());
        AItem->FailureMessage = MessageOf(std::current_exception());
    }

    if (sent) {
        // Gone from the store first: a mail that went out is never sent again after a restart.
        Forget(*AItem);
        {
            // Cleared before the handler runs, so a handler that asks Waiting does not count the
            // mail just sent.
            std::lock_guard lock(FLock);
            FInFlight = false;
        }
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
        // The pause blocks the worker, so no other mail goes out during it, and only a stop ends
        // it early; a new mail does not.
        const bool stopped = FWake.wait_for(lock, std::chrono::milliseconds(delayMs), [this] { return FStopEvent; });
        // Goes to the end of the list, so other mails that are due get their turn first. After a
        // stop it is put back as well, for ReportUnsent to find.
        FItems.push_back({std::move(AItem), Clock::now()});
        if (!stopped)
            FSignal = true;
        return;
    }
    DoLog(kLogGivenUp.arg(maxAttempts).arg(AItem->Subject, errorText));
    const bool kept = !AItem->StoreId.isEmpty();
    // A mail that waits for a later attempt is reported once, when it first runs out of attempts.
    const bool report = !AItem->FailureReported || RefusedForGood(AItem->Failure) || !kept;
    // The flag reaches the disk before the handler is called, so a restart in between does not
    // report the mail twice. The lock ends with this block, before DoItemFailed, which needs it to
    // read the handler.
    if (kept && !RefusedForGood(AItem->Failure)) {
        AItem->FailureReported = true;
        QString error;
        std::lock_guard lock(FLock);
        if (FStore)
            FStore->Update(*AItem, error);
    } else
        Forget(*AItem);
    if (report) {
        try {
            DoItemFailed(*AItem, errorText);
        } catch (...) {
            // The mail is reported; what the handler did changes nothing of what follows.
        }
    }
    // The mail ends here and is destroyed on return. The extra log line is for a stored mail,
    // which would otherwise have been tried again.
    if (!kept || RefusedForGood(AItem->Failure)) {
        if (kept)
            DoLog(kLogRefused.arg(AItem->Subject, errorText));
        return;
    }
    const int heldMs = FHeldRetryDelayMs;
    // Whole minutes, rounded down: 600000 ms is logged as 10 and 90000 ms as 1.
    DoLog(kLogHeld.arg(heldMs / kMillisecondsPerMinute).arg(AItem->Subject));
    // The later round gets the full number of attempts again.
    AItem->Attempts = 0;
    {
        std::lock_guard lock(FLock);
        // No signal is needed: the worker itself runs this and scans the list again as soon as
        // SendItem returns.
        FItems.push_back({std::move(AItem), Clock::now() + std::chrono::milliseconds(heldMs)});
    }
}

// Runs once the worker has ended. The list is swapped out under the lock so that the handlers run
// without it. Stored mails leave memory here without a report, and their folders stay untouched.
void TMailQueue::ReportUnsent()
{
    std::deque<TEntry> queued;
    {
        std::lock_guard lock(FLock);
        queued.swap(FItems);
    }
    // A kept mail waits in the store for the next start; only one kept nowhere is lost here.
    std::vector<std::unique_ptr<TMailQueueItem>> unsent;
    for (TEntry &entry : queued)
        if (entry.Item->StoreId.isEmpty())
            unsent.push_back(std::move(entry.Item));
    for (std::unique_ptr<TMailQueueItem> &item : unsent) {
        DoLog(kQueueStopped + QStringLiteral(": ") + item->Subject);
        try {
            DoItemFailed(*item, kQueueStopped);
        } catch (...) {
            // The mail is reported; its handler's error changes nothing about that.
        }
    }
}

// Does not wait for the handler. OnLog takes FLock, so callers log after releasing it. The handler
// is read again when the call runs, so one cleared in the meantime is not called.
void TMailQueue::DoLog(const QString &AMsg)
{
    if (!OnLog())
        return;
    Threading::Queue(FGuard.get(), [this, AMsg] {
        if (const TMailQueueLogEvent log = OnLog())
            log(this, AMsg);
    });
}

// Capturing the item by reference relies on Synchronize returning only after the handler has run.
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

// While a queue exists, a further call changes nothing and its settings are ignored. The static
// makes the exit routine register once, however often the queue is stopped and started.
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
    // Stopped before the reset, so that handlers told of unsent mails can still reach the queue
    // through MailQueue; reset clears the pointer before it destroys the object. The exit routine
    // may call this again and then finds nothing.
    queue->Stop();
    queue.reset();
}

// Null before StartMailQueue and after StopMailQueue. The caller does not own the pointer and must
// not keep it past the stop.
TMailQueue *MailQueue() { return ProcessQueue().get(); }
