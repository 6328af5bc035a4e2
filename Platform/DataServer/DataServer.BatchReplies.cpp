#include "Platform/DataServer/DataServer.BatchReplies.h"

namespace DataServer {

TBatchReplies::TBatchReplies(const Threading::IClock &clock, int maxCount, qint64 lifetimeMs, qsizetype maxBytes)
    : FClock(clock), FMaxCount(maxCount), FLifetimeMs(lifetimeMs), FMaxBytes(maxBytes)
{
}

std::optional<THttpResponse> TBatchReplies::Answer(const QString &key, const QByteArray &fingerprint,
                                                   const std::function<TBatchOutcome()> &run)
{
    std::unique_lock lock(FMutex);
    for (;;) {
        Trim();
        const auto found = FEntries.find(key);
        if (found == FEntries.end())
            break;
        if (found->second.Fingerprint != fingerprint)
            return std::nullopt;
        if (!found->second.Running)
            return found->second.Response;
        FFinished.wait(lock);
    }
    FEntries[key].Fingerprint = fingerprint;
    lock.unlock();

    TBatchOutcome outcome;
    try {
        outcome = run();
    } catch (...) {
        lock.lock();
        FEntries.erase(key);
        FFinished.notify_all();
        throw;
    }

    lock.lock();
    const auto entry = FEntries.find(key);
    if (outcome.Committed && outcome.Response.Body.size() <= FMaxBytes) {
        entry->second.Running = false;
        entry->second.Response = outcome.Response;
        entry->second.KeptAtMs = FClock.MonotonicMs();
        entry->second.Order = ++FLastOrder;
        FKeptOrder[entry->second.Order] = key;
        FKeptBytes += outcome.Response.Body.size();
        Trim();
    } else {
        FEntries.erase(entry);
    }
    FFinished.notify_all();
    return std::move(outcome.Response);
}

int TBatchReplies::Count() const
{
    std::lock_guard lock(FMutex);
    return static_cast<int>(FKeptOrder.size());
}

void TBatchReplies::Forget(std::map<QString, TEntry>::iterator entry)
{
    FKeptBytes -= entry->second.Response.Body.size();
    FKeptOrder.erase(entry->second.Order);
    FEntries.erase(entry);
}

void TBatchReplies::Trim()
{
    const qint64 now = FClock.MonotonicMs();
    while (!FKeptOrder.empty()) {
        const auto oldest = FEntries.find(FKeptOrder.begin()->second);
        const bool expired = now - oldest->second.KeptAtMs >= FLifetimeMs;
        if (!expired && static_cast<qsizetype>(FKeptOrder.size()) <= FMaxCount && FKeptBytes <= FMaxBytes)
            break;
        Forget(oldest);
    }
}

} // namespace DataServer
