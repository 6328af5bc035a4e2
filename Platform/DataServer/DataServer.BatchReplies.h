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
#include <stdexcept>

// Replies of batches sent with a "batchId", kept for a while: a client whose reply was lost after
// the server committed its batch sends the batch again under the same id and gets the first
// reply, instead of the rows being written twice. The reply is written into the firm database by
// the batch's own transaction (KeepReply), so it is there exactly when the batch committed, also
// after a crash and restart; the memory in RAM answers repeats at once and lets a repeat that
// arrives while its batch runs wait for it. Safe to use from several threads.
namespace DataServer {

class TBatchTransaction;
class TDatabase;

// At most this many replies of each owner are kept in RAM, the newest ones; it only answers repeats
// sooner, the firm database keeps each user's own.
inline constexpr int kBatchRepliesKept = 1000;
// Each user (of a login) keeps this many replies in the firm database, the newest ones: a new reply
// makes room among its user's own only, so nobody's batches push another user's replies out
// before their time.
inline constexpr int kBatchRepliesKeptPerUser = 1000;
// A reply is kept this long after its batch committed.
inline constexpr qint64 kBatchReplyLifetimeMs = 15 * 60 * 1000;
// The replies kept in RAM take at most this many bytes together (past that the owner who holds the
// most gives up its oldest); a longer reply is not kept.
inline constexpr qsizetype kBatchReplyBytesKept = 64 * 1024 * 1024;
// A repeat waits this long at most for its batch still running: the batch's own calls are bounded
// by the run-time limit, and the client gives up on a reply not much later.
inline constexpr qint64 kBatchRepeatWaitMs = 10 * 1000;

// A repeat gave up waiting for its batch, which still runs: nothing ran for it, and the batch's
// reply answers a later repeat.
class EBatchStillRunning : public std::runtime_error {
public:
    EBatchStillRunning() : std::runtime_error("the batch sent earlier under this batchId is still running; send it again later") {}
};

struct TBatchOutcome {
    THttpResponse Response;
    // Only committed batches are kept; one that failed changed nothing and runs again when sent again.
    bool Committed = false;
};

// A reply as its firm database keeps it.
struct TKeptReply {
    QByteArray Fingerprint;
    THttpResponse Response;
};

// The key of a batch of a login in its firm database. The user is not part of it: a batch id
// names one batch whoever sends it again, and the fingerprint says whose it is (OwnedFingerprint).
QString KeptReplyKey(const QString &login, const QString &batchId);
// The fingerprint a batch is kept under: its statements' hash (SHA-256, cut to 24 bytes) and the
// user who sent it, in 32 bytes.
QByteArray OwnedFingerprint(qint64 userId, const QByteArray &statementsHash);
// The user of an OwnedFingerprint; -1 for any other text.
qint64 FingerprintOwner(const QByteArray &fingerprint);
// Whose kept replies share one budget: a login's user.
QString ReplyOwnerKey(const QString &login, qint64 userId);
// The kept reply under key, if any. Raises EStatementError when the database cannot be read.
std::optional<TKeptReply> FindKeptReply(TDatabase &database, const QString &key);
// Writes the reply in the batch's transaction of database, owned by owner (ReplyOwnerKey), and
// drops that owner's replies beyond the newest keptPerUser; a reply longer than
// kBatchReplyBytesKept is not kept (the batch then runs again when sent again, as it would after
// the reply expired). The account cannot keep a reply itself: the reply goes in through the inbox
// with the server's key (TDatabase::ServerKey).
void KeepReply(TDatabase &database, TBatchTransaction &transaction, const QString &key, const QString &owner,
               const QByteArray &fingerprint, const THttpResponse &response, int keptPerUser = kBatchRepliesKeptPerUser);
// The server's upkeep: drops kept replies older than kBatchReplyLifetimeMs. Returns how many went.
qint64 PruneKeptReplies(TDatabase &database);

class TBatchReplies {
public:
    explicit TBatchReplies(const Threading::IClock &clock = Threading::DefaultClock(), int maxCount = kBatchRepliesKept,
                           qint64 lifetimeMs = kBatchReplyLifetimeMs, qsizetype maxBytes = kBatchReplyBytesKept,
                           qint64 repeatWaitMs = kBatchRepeatWaitMs);

    // The reply to the batch under key whose statements have this fingerprint. A key whose reply
    // is kept in RAM gets that reply; a key whose batch is running waits for it (at most
    // repeatWaitMs, else EBatchStillRunning) and then gets its reply, or goes on as below when that
    // one did not commit. Otherwise `findKept` (when given)
    // is asked for the reply the database kept, and only when there is none the batch runs
    // (`run`, which keeps its reply itself). None when the key is kept or running for a batch of
    // another fingerprint. Exceptions of `findKept` and `run` pass to the caller and keep nothing.
    // The reply counts against its owner's share (ReplyOwnerKey): another owner's replies never
    // push it out.
    std::optional<THttpResponse> Answer(const QString &key, const QByteArray &fingerprint,
                                        const std::function<TBatchOutcome()> &run,
                                        const std::function<std::optional<TKeptReply>()> &findKept = {},
                                        const QString &owner = {});

    // Replies kept now.
    int Count() const;
    // The fingerprint of the batch kept or running under key, if any.
    std::optional<QByteArray> FingerprintOf(const QString &key) const;

private:
    struct TEntry {
        QByteArray Fingerprint;
        QString Owner;
        bool Running = true;
        THttpResponse Response;
        qint64 KeptAtMs = 0;
        quint64 Order = 0;
    };
    // One owner's kept replies, oldest first, and their bytes.
    struct TOwner {
        std::map<quint64, QString> Order;
        qsizetype Bytes = 0;
    };

    // Under the lock: the entry of a running batch becomes a kept reply.
    void Keep(std::map<QString, TEntry>::iterator entry, const THttpResponse &response);
    void Forget(std::map<QString, TEntry>::iterator entry);
    void Trim();

    const Threading::IClock &FClock;
    const int FMaxCount;
    const qint64 FLifetimeMs;
    const qsizetype FMaxBytes;
    const qint64 FRepeatWaitMs;
    mutable std::mutex FMutex;
    std::condition_variable FFinished;
    std::map<QString, TEntry> FEntries;
    // Kept replies, oldest first.
    std::map<quint64, QString> FKeptOrder;
    std::map<QString, TOwner> FOwners;
    qsizetype FKeptBytes = 0;
    quint64 FLastOrder = 0;
};

} // namespace DataServer
