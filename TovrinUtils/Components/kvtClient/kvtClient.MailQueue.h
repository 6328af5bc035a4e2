#pragma once

#include "Platform/Threading/Threading.ThreadPool.h"
#include "TovrinUtils/Components/kvtClient/kvtClient.SMTP.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class QObject;

class TMailQueueStore;

// Mails sent in the background, one after another, each tried a bounded number of times with a
// pause before every retry. One worker sends; the queue's handlers run on the main thread. With a
// store folder every queued mail is kept on disk until it has gone out, so a mail waiting when the
// program ends is sent after the next start; a mail that failed every attempt for a reason time
// can mend (the server not reached, a refused login) is reported once and tried again later.
class TMailQueue {
public:
    static constexpr int kDefaultMaxAttempts = 3;
    static constexpr int kDefaultRetryDelayMs = 10000;
    // After its attempts a mail the server did not refuse for good waits this long for the next.
    static constexpr int kDefaultHeldRetryDelayMs = 300000;
    // The idle worker looks at the queue at least this often.
    static constexpr int kIdleWaitMs = 1000;

    using TMailQueueItemEvent = std::function<void(TMailQueue *Sender, TMailQueueItem &AItem, const QString &AErrorMsg)>;
    using TMailQueueLogEvent = std::function<void(TMailQueue *Sender, const QString &AMsg)>;
    // The settings of one attempt, asked on the main thread right before it.
    using TMailQueueSettingsSource = std::function<void(TSmtpConfig &ASmtpCfg, TImapConfig &AImapCfg, bool &ASaveToSent)>;

    TMailQueue(const TSmtpConfig &ASmtpCfg, const TImapConfig &AImapCfg, bool ASaveToSent);
    // Stop, which reports what is still queued.
    ~TMailQueue();
    TMailQueue(const TMailQueue &) = delete;
    TMailQueue &operator=(const TMailQueue &) = delete;

    void Start();
    // Ends the worker without waiting out a retry pause. Mails still queued stay in the store;
    // those it does not keep are handed to OnItemFailed and freed. On the main thread it keeps
    // running the worker's hand-offs while it waits.
    void Stop();
    // Takes ownership; nullptr does nothing. With a store, the mail and copies of its attachments
    // are written there first.
    void Enqueue(std::unique_ptr<TMailQueueItem> AItem);
    // Queued mails; the one being sent is not counted.
    int Count() const;
    // Every mail not yet gone out: queued, being sent or waiting for its next attempt.
    int Waiting() const;
    void UpdateSmtpConfig(const TSmtpConfig &ASmtpCfg);
    void UpdateImapConfig(const TImapConfig &AImapCfg, bool ASaveToSent);
    // Where each attempt takes its settings from, so that a mail queued under old settings goes
    // out under the current ones; empty: the settings given by the constructor and the Update
    // calls.
    void SetSettingsSource(TMailQueueSettingsSource ASource);
    // Keeps the queue's mails in AFolder and queues those an earlier run left there; returns how
    // many. A folder that cannot be made keeps nothing and says so in the log.
    int UseStore(const QString &AFolder);

    int MaxAttempts() const { return FMaxAttempts; }
    void SetMaxAttempts(int AValue) { FMaxAttempts = AValue; }
    int RetryDelayMs() const { return FRetryDelayMs; }
    void SetRetryDelayMs(int AValue) { FRetryDelayMs = AValue; }
    int HeldRetryDelayMs() const { return FHeldRetryDelayMs; }
    void SetHeldRetryDelayMs(int AValue) { FHeldRetryDelayMs = AValue; }

    TMailQueueItemEvent OnItemSent() const;
    void SetOnItemSent(TMailQueueItemEvent AValue);
    TMailQueueItemEvent OnItemFailed() const;
    void SetOnItemFailed(TMailQueueItemEvent AValue);
    TMailQueueLogEvent OnLog() const;
    void SetOnLog(TMailQueueLogEvent AValue);

private:
    // A queued mail and the moment before which it is not tried.
    struct TEntry {
        std::unique_ptr<TMailQueueItem> Item;
        std::chrono::steady_clock::time_point NotBefore;
    };

    void Execute();
    void SendItem(std::unique_ptr<TMailQueueItem> AItem);
    // The settings for the next attempt.
    void AttemptSettings(TSmtpConfig &ASmtpCfg, TImapConfig &AImapCfg, bool &ASaveToSent);
    // The mail has gone out or is given up for good: it leaves the store.
    void Forget(const TMailQueueItem &AItem);
    void DoLog(const QString &AMsg);
    void DoItemSent(TMailQueueItem &AItem);
    void DoItemFailed(TMailQueueItem &AItem, const QString &AErrorMsg);
    void ReportUnsent();

    mutable std::mutex FLock;
    std::condition_variable FWake;
    std::deque<TEntry> FItems;
    // The mail the worker holds: being sent or between its attempts.
    bool FInFlight = false;
    bool FSignal = false;
    bool FStopEvent = false;
    TSmtpConfig FSmtpCfg;
    TImapConfig FImapCfg;
    bool FSaveToSent = false;
    std::atomic<int> FMaxAttempts = kDefaultMaxAttempts;
    std::atomic<int> FRetryDelayMs = kDefaultRetryDelayMs;
    std::atomic<int> FHeldRetryDelayMs = kDefaultHeldRetryDelayMs;
    TMailQueueSettingsSource FSettingsSource;
    std::unique_ptr<TMailQueueStore> FStore;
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
