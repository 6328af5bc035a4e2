#pragma once

#include "Platform/DataServer/DataServer.Http.h"
#include "Platform/Threading/Threading.Clock.h"

#include <QByteArray>
#include <QString>

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

// Replies of batches sent with a "batchId", kept for a while: a client whose reply was lost after
// the server committed its batch sends the batch again under the same id and gets the first
// reply, instead of the rows being written twice. Safe to use from several threads.
namespace DataServer {

// At most this many replies are kept, the newest ones.
inline constexpr int kBatchRepliesKept = 1000;
// A reply is kept this long after its batch committed.
inline constexpr qint64 kBatchReplyLifetimeMs = 15 * 60 * 1000;
// The kept replies take at most this many bytes together; a longer reply is not kept.
inline constexpr qsizetype kBatchReplyBytesKept = 64 * 1024 * 1024;

struct TBatchOutcome {
    THttpResponse Response;
    // Only committed batches are kept; one that failed changed nothing and runs again when sent again.
    bool Committed = false;
};

class TBatchReplies {
public:
    explicit TBatchReplies(const Threading::IClock &clock = Threading::DefaultClock(), int maxCount = kBatchRepliesKept,
                           qint64 lifetimeMs = kBatchReplyLifetimeMs, qsizetype maxBytes = kBatchReplyBytesKept);

    // The reply to the batch under key whose statements have this fingerprint. A key seen for
    // the first time (or again after its reply was dropped) runs `run`; a key whose reply is kept
    // gets that reply; a key whose batch is running waits for it and then gets its reply, or runs
    // the batch itself when that one did not commit. None when the key is kept or running for a
    // batch of another fingerprint. Exceptions of `run` pass to the caller and keep nothing.
    std::optional<THttpResponse> Answer(const QString &key, const QByteArray &fingerprint,
                                        const std::function<TBatchOutcome()> &run);

    // Replies kept now.
    int Count() const;

private:
    struct TEntry {
        QByteArray Fingerprint;
        bool Running = true;
        THttpResponse Response;
        qint64 KeptAtMs = 0;
        quint64 Order = 0;
    };

    void Forget(std::map<QString, TEntry>::iterator entry);
    void Trim();

    const Threading::IClock &FClock;
    const int FMaxCount;
    const qint64 FLifetimeMs;
    const qsizetype FMaxBytes;
    mutable std::mutex FMutex;
    std::condition_variable FFinished;
    std::map<QString, TEntry> FEntries;
    // Kept replies, oldest first.
    std::map<quint64, QString> FKeptOrder;
    qsizetype FKeptBytes = 0;
    quint64 FLastOrder = 0;
};

} // namespace DataServer
