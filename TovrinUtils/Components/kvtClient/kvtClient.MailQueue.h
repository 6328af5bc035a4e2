#pragma once

#include "Platform/Threading/Threading.ThreadPool.h"
#include "TovrinUtils/Components/kvtClient/kvtClient.SMTP.h"

#include <QString>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class QObject;

// Mails sent in the background, one after another, each tried a bounded number of times with a
// pause before every retry. One worker sends; the queue's handlers run on the main thread.
class TMailQueue {
public:
    static constexpr int kDefaultMaxAttempts = 3;
    static constexpr int kDefaultRetryDelayMs = 10000;
    // The idle worker looks at the queue at least this often.
    static constexpr int kIdleWaitMs = 1000;

    using TMailQueueItemEvent = std::function<void(TMailQueue *Sender, TMailQueueItem &AItem, const QString &AErrorMsg)>;
    using TMailQueueLogEvent = std::function<void(TMailQueue *Sender, const QString &AMsg)>;

    TMailQueue(const TSmtpConfig &ASmtpCfg, const TImapConfig &AImapCfg, bool ASaveToSent);
    // Stop, which reports what is still queued.
    ~TMailQueue();
    TMailQueue(const TMailQueue &) = delete;
    TMailQueue &operator=(const TMailQueue &) = delete;

    void Start();
    // Ends the worker without waiting out a retry pause, then hands every mail still queued to
    // OnItemFailed and frees it. On the main thread it keeps running the worker's hand-offs while
    // it waits.
    void Stop();
    // Takes ownership; nullptr does nothing.
    void Enqueue(std::unique_ptr<TMailQueueItem> AItem);
    // Queued mails; the one being sent is not counted.
    int Count() const;
    void UpdateSmtpConfig(const TSmtpConfig &ASmtpCfg);
    void UpdateImapConfig(const TImapConfig &AImapCfg, bool ASaveToSent);

    int MaxAttempts() const { return FMaxAttempts; }
    void SetMaxAttempts(int AValue) { FMaxAttempts = AValue; }
    int RetryDelayMs() const { return FRetryDelayMs; }
    void SetRetryDelayMs(int AValue) { FRetryDelayMs = AValue; }

    TMailQueueItemEvent OnItemSent() const;
    void SetOnItemSent(TMailQueueItemEvent AValue);
    TMailQueueItemEvent OnItemFailed() const;
    void SetOnItemFailed(TMailQueueItemEvent AValue);
    TMailQueueLogEvent OnLog() const;
    void SetOnLog(TMailQueueLogEvent AValue);

private:
    void Execute();
    void SendItem(std::unique_ptr<TMailQueueItem> AItem);
    void DoLog(const QString &AMsg);
    void DoItemSent(TMailQueueItem &AItem);
    void DoItemFailed(TMailQueueItem &AItem, const QString &AErrorMsg);
    void ReportUnsent();

    mutable std::mutex FLock;
    std::condition_variable FWake;
    std::deque<std::unique_ptr<TMailQueueItem>> FItems;
    bool FSignal = false;
    bool FStopEvent = false;
    TSmtpConfig FSmtpCfg;
    TImapConfig FImapCfg;
    bool FSaveToSent = false;
    std::atomic<int> FMaxAttempts = kDefaultMaxAttempts;
    std::atomic<int> FRetryDelayMs = kDefaultRetryDelayMs;
    TMailQueueItemEvent FOnItemSent;
    TMailQueueItemEvent FOnItemFailed;
    TMailQueueLogEvent FOnLog;
    // Hand-offs to the main thread are tied to it, so none outlives the queue.
    std::unique_ptr<QObject> FGuard;
    std::unique_ptr<Threading::TThreadPool> FWorkerPool;
    std::optional<Threading::TTask> FWorker;
};

// The process-wide queue: the first call creates and starts it, later calls leave it as it is.
void StartMailQueue(const TSmtpConfig &ASmtpCfg, const TImapConfig &AImapCfg, bool ASaveToSent);
void StopMailQueue();
// nullptr until StartMailQueue.
TMailQueue *MailQueue();
