/*
 * Answers a repeated batch with the reply of its first run. Answer looks in the map in RAM, then
 * asks the database through findKept, and only then runs the batch; the entry it puts in the map
 * meanwhile makes other threads with the same key wait. The free functions make the keys and
 * fingerprints and carry replies to and from the database as compressed Base64 text. Entries,
 * keeping order, owner shares and byte totals describe the same replies, so they change together
 * under one mutex.
 */
#include "Platform/DataServer/DataServer.BatchReplies.h"

#include "Platform/DataServer/DataServer.Database.h"

#include <QCryptographicHash>

#include <algorithm>
#include <chrono>

namespace DataServer {

namespace {

// Replies are mostly alike per-statement results; compressed they take a tenth of the room.
constexpr int kKeptReplyCompression = 1;
// Where the user's id begins in an owned fingerprint (which fits the kept replies' 64 hex digits).
constexpr int kOwnerOffset = 24;

} // namespace

QString KeptReplyKey(const QString &login, const QString &batchId)
{
    // The line break keeps the two parts apart: "ab" with "c" and "a" with "bc" give different
    // keys.
    return QString::fromLatin1(
        QCryptographicHash::hash((login + u'\n' + batchId).toUtf8(), QCryptographicHash::Sha256).toHex());
}

QByteArray OwnedFingerprint(qint64 userId, const QByteArray &statementsHash)
{
    // A shorter hash is filled up with zero bytes, so the user's id begins at byte 24 in either
    // case; FingerprintOwner reads it from there.
    QByteArray owned = statementsHash.left(kOwnerOffset).leftJustified(kOwnerOffset, '\0');
    // High byte first: user 258 ends in the bytes 01 02.
    for (int shift = 56; shift >= 0; shift -= 8)
        owned.append(char((quint64(userId) >> shift) & 0xFF));
    return owned;
}

qint64 FingerprintOwner(const QByteArray &fingerprint)
{
    if (fingerprint.size() != kOwnerOffset + 8)
        return -1;
    quint64 user = 0;
    // The cast to quint8 matters where char is signed: a byte such as 0xFF would otherwise widen
    // to all ones and spoil the bytes already read.
    for (int i = kOwnerOffset; i < fingerprint.size(); ++i)
        user = (user << 8) | quint8(fingerprint[i]);
    return qint64(user);
}

QString ReplyOwnerKey(const QString &login, qint64 userId)
{
    return QString::fromLatin1(
        QCryptographicHash::hash((login + u'\n' + QString::number(userId)).toUtf8(), QCryptographicHash::Sha256).toHex());
}

std::optional<TKeptReply> FindKeptReply(TDatabase &database, const QString &key)
{
    Json::Value params = Json::Value::Array();
    params.Add(key);
    // As the administrator: the firm account may not run it.
    const TQueryResult found = database.Maintain(QStringLiteral("SELECT FINGERPRINT, REPLY FROM BATCH_REPLY_FIND(?)"), &params);
    if (found.Rows.Count() == 0)
        return std::nullopt;
    const Json::Value &row = found.Rows[0];
    TKeptReply kept;
    kept.Fingerprint = QByteArray::fromHex(row.Find("FINGERPRINT")->AsString().trimmed().toLatin1());
    // Undoes KeepReply's steps in reverse: Base64 first, then the compression.
    kept.Response.Body = qUncompress(QByteArray::fromBase64(row.Find("REPLY")->AsString().toLatin1()));
    // qUncompress returns an empty array for damaged data. Throwing here, instead of reporting no
    // reply, stops Answer before it would run the batch a second time.
    if (kept.Response.Body.isEmpty())
        throw EStatementError(QStringLiteral("the kept reply of a batch cannot be read"));
    return kept;
}

void KeepReply(TDatabase &database, TBatchTransaction &transaction, const QString &key, const QString &owner,
               const QByteArray &fingerprint, const THttpResponse &response, int keptPerUser)
{
    if (response.Body.size() > kBatchReplyBytesKept)
        return;
    Json::Value params = Json::Value::Array();
    // Bound by position: this order must follow the column list of the INSERT.
    params.Add(database.ServerKey());
    params.Add(key);
    params.Add(owner);
    params.Add(QString::fromLatin1(fingerprint.toHex()));
    params.Add(QString::fromLatin1(qCompress(response.Body, kKeptReplyCompression).toBase64()));
    params.Add(keptPerUser);
    transaction.Execute(QStringLiteral("INSERT INTO BATCH_REPLY_INBOX (SERVER_KEY, BATCH_KEY, OWNER_KEY, FINGERPRINT, "
                                       "REPLY, KEEP_COUNT) VALUES (?, ?, ?, ?, ?, ?)"),
                        &params);
}

qint64 PruneKeptReplies(TDatabase &database)
{
    Json::Value params = Json::Value::Array();
    // Milliseconds to seconds: 900000 becomes 900.
    params.Add(kBatchReplyLifetimeMs / 1000);
    const TQueryResult pruned = database.Maintain(QStringLiteral("SELECT PRUNED FROM BATCH_REPLY_PRUNE(?)"), &params);
    return pruned.Rows.Count() > 0 ? pruned.Rows[0].Find("PRUNED")->AsInt64() : 0;
}

TBatchReplies::TBatchReplies(const Threading::IClock &clock, int maxCount, qint64 lifetimeMs, qsizetype maxBytes,
                             qint64 repeatWaitMs)
    : FClock(clock), FMaxCount(maxCount), FLifetimeMs(lifetimeMs), FMaxBytes(maxBytes), FRepeatWaitMs(repeatWaitMs)
{
}

std::optional<THttpResponse> TBatchReplies::Answer(const QString &key, const QByteArray &fingerprint,
                                                   const std::function<TBatchOutcome()> &run,
                                                   const std::function<std::optional<TKeptReply>()> &findKept,
                                                   const QString &owner)
{
    std::unique_lock lock(FMutex);
    // Real time: the wait ends however the kept replies' clock runs.
    const auto waitEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(FRepeatWaitMs);
    for (;;) {
        // Trimming comes before the search, so an expired reply is not found, and no iterator is
        // held while entries go.
        Trim();
        const auto found = FEntries.find(key);
        if (found == FEntries.end())
            break;
        if (found->second.Fingerprint != fingerprint)
            return std::nullopt;
        if (!found->second.Running)
            return found->second.Response;
        // Tested after the map was looked at, so a reply that arrives right at the deadline is
        // still returned.
        if (std::chrono::steady_clock::now() >= waitEnd)
            throw EBatchStillRunning();
        // FFinished serves every key, so a wake-up may concern another batch; the loop looks again
        // and waits on towards the same deadline.
        FFinished.wait_until(lock, waitEnd);
    }
    // A new entry has Running set and so claims the key. It must be in the map before the lock is
    // released, or two callers could both run the batch.
    TEntry &running = FEntries[key];
    running.Fingerprint = fingerprint;
    running.Owner = owner;
    lock.unlock();

    // Leaves the lock held; it is released when Answer returns or throws. A running entry is in no
    // order and no byte total, so a plain erase is enough.
    auto forget = [&] {
        lock.lock();
        FEntries.erase(key);
        FFinished.notify_all();
    };
    std::optional<TKeptReply> kept;
    TBatchOutcome outcome;
    try {
        if (findKept)
            kept = findKept();
        if (!kept)
            outcome = run();
    } catch (...) {
        forget();
        throw;
    }
    if (kept && kept->Fingerprint != fingerprint) {
        forget();
        return std::nullopt;
    }
    if (kept) {
        // Treated like a batch just committed, so the next repeat is answered from RAM.
        outcome.Response = std::move(kept->Response);
        outcome.Committed = true;
    }

    lock.lock();
    // Still present: Trim and Keep choose what to drop from the kept orders, where a running entry
    // does not appear.
    const auto entry = FEntries.find(key);
    if (outcome.Committed && outcome.Response.Body.size() <= FMaxBytes)
        Keep(entry, outcome.Response);
    else
        FEntries.erase(entry);
    FFinished.notify_all();
    return std::move(outcome.Response);
}

std::optional<QByteArray> TBatchReplies::FingerprintOf(const QString &key) const
{
    std::lock_guard lock(FMutex);
    const auto found = FEntries.find(key);
    if (found == FEntries.end())
        return std::nullopt;
    return found->second.Fingerprint;
}

int TBatchReplies::Count() const
{
    std::lock_guard lock(FMutex);
    return static_cast<int>(FKeptOrder.size());
}

void TBatchReplies::Keep(std::map<QString, TEntry>::iterator entry, const THttpResponse &response)
{
    entry->second.Running = false;
    entry->second.Response = response;
    entry->second.KeptAtMs = FClock.MonotonicMs();
    // Numbers are given under the lock and only grow, so the lowest one in each order map is the
    // oldest reply.
    entry->second.Order = ++FLastOrder;
    FKeptOrder[entry->second.Order] = entry->first;
    FKeptBytes += response.Body.size();
    TOwner &owner = FOwners[entry->second.Owner];
    owner.Order[entry->second.Order] = entry->first;
    owner.Bytes += response.Body.size();
    // A new reply makes room among its owner's own.
    while (static_cast<qsizetype>(owner.Order.size()) > FMaxCount)
        Forget(FEntries.find(owner.Order.begin()->second));
    // This may drop even the reply just kept, so entry must not be used afterwards.
    Trim();
}

// For kept entries only: a running one has no place in the orders and no counted bytes. The entry
// itself goes last, as the steps before read from it.
void TBatchReplies::Forget(std::map<QString, TEntry>::iterator entry)
{
    const qsizetype bytes = entry->second.Response.Body.size();
    FKeptBytes -= bytes;
    FKeptOrder.erase(entry->second.Order);
    const auto owner = FOwners.find(entry->second.Owner);
    owner->second.Order.erase(entry->second.Order);
    owner->second.Bytes -= bytes;
    // An owner without replies must go, since Trim takes the first reply of the heaviest owner
    // without asking whether there is one.
    if (owner->second.Order.empty())
        FOwners.erase(owner);
    FEntries.erase(entry);
}

void TBatchReplies::Trim()
{
    const qint64 now = FClock.MonotonicMs();
    while (!FKeptOrder.empty()) {
        const auto oldest = FEntries.find(FKeptOrder.begin()->second);
        // The replies come in order of age, so the first one young enough ends the search. With a
        // lifetime of 900000 ms, a reply kept at 0 goes at 900000.
        if (now - oldest->second.KeptAtMs < FLifetimeMs)
            break;
        Forget(oldest);
    }
    // Past the bytes, the owner who holds the most gives up its oldest.
    while (FKeptBytes > FMaxBytes) {
        // With a limit of 64 MB, an owner holding 50 and another holding 20, the first gives up
        // its oldest replies until the total fits.
        const auto heaviest = std::max_element(FOwners.begin(), FOwners.end(), [](const auto &a, const auto &b) {
            return a.second.Bytes < b.second.Bytes;
        });
        Forget(FEntries.find(heaviest->second.Order.begin()->second));
    }
}

} // namespace DataServer
