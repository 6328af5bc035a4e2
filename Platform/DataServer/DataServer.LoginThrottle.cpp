#include "Platform/DataServer/DataServer.LoginThrottle.h"

#include <algorithm>

namespace DataServer {

TLoginThrottle::TLoginThrottle(TLoginLimits limits, const Threading::IClock &clock) : FLimits(limits), FClock(clock) {}

qint64 TLoginThrottle::DelayAfter(int failures, int freeFailures) const
{
    if (failures < freeFailures)
        return 0;
    const int doublings = std::min(failures - freeFailures, 30);
    return std::min(kMaxLoginDelayMs, FLimits.FirstDelayMs << doublings);
}

std::array<TLoginThrottle::TKey, 2> TLoginThrottle::KeysOf(const TLoginAttempt &attempt) const
{
    return {TKey{QStringLiteral("target:") + attempt.Connection + u'\n' + attempt.Target, FLimits.FreeTargetFailures},
            TKey{QStringLiteral("address:") + attempt.Address, FLimits.FreeAddressFailures}};
}

std::optional<qint64> TLoginThrottle::Admit(const TLoginAttempt &attempt)
{
    std::lock_guard lock(FMutex);
    const qint64 now = FClock.MonotonicMs();
    Forget(now);
    const std::array<TKey, 2> keys = KeysOf(attempt);
    qint64 start = now;
    for (const TKey &key : keys) {
        const TKeyState &state = FKeys[key.Name];
        if (state.Waiting >= kMaxWaitingLoginAttempts)
            return std::nullopt;
        if (state.Failures >= key.FreeFailures)
            start = std::max(start, state.NextFreeMs);
    }
    // The attempts of a slowed key run one delay apart, however many arrive together.
    for (const TKey &key : keys) {
        TKeyState &state = FKeys[key.Name];
        ++state.Waiting;
        if (state.Failures >= key.FreeFailures)
            state.NextFreeMs = start + DelayAfter(state.Failures, key.FreeFailures);
    }
    return start - now;
}

void TLoginThrottle::Finish(const TLoginAttempt &attempt)
{
    std::lock_guard lock(FMutex);
    const qint64 now = FClock.MonotonicMs();
    const std::array<TKey, 2> keys = KeysOf(attempt);
    for (size_t i = 0; i < keys.size(); ++i) {
        TKeyState &state = FKeys[keys[i].Name];
        state.Waiting = std::max(0, state.Waiting - 1);
        if (!attempt.Unanswered.isEmpty())
            continue;
        if (attempt.Succeeded) {
            if (i == 0) {
                state.Failures = 0;
                state.NextFreeMs = 0;
            }
        } else {
            ++state.Failures;
            state.LastFailureMs = now;
            state.NextFreeMs = std::max(state.NextFreeMs, now + DelayAfter(state.Failures, keys[i].FreeFailures));
        }
    }
}

qint64 TLoginThrottle::DelayOf(const TKey &key) const
{
    std::lock_guard lock(FMutex);
    const auto found = FKeys.find(key.Name);
    if (found == FKeys.end() || found->second.Failures < key.FreeFailures)
        return 0;
    return std::max<qint64>(0, found->second.NextFreeMs - FClock.MonotonicMs());
}

qint64 TLoginThrottle::TargetDelay(const QString &target) const
{
    return DelayOf(KeysOf(TLoginAttempt{target, {}, {}, false})[0]);
}

qint64 TLoginThrottle::AddressDelay(const QString &address) const
{
    return DelayOf(KeysOf(TLoginAttempt{{}, address, {}, false})[1]);
}

void TLoginThrottle::Forget(qint64 nowMs)
{
    std::erase_if(FKeys, [nowMs](const auto &item) {
        const TKeyState &state = item.second;
        return state.Waiting == 0 && (state.Failures == 0 || nowMs - state.LastFailureMs >= kLoginFailureMemoryMs);
    });
    while (static_cast<int>(FKeys.size()) > kMaxLoginKeys) {
        const auto oldest = std::min_element(FKeys.begin(), FKeys.end(), [](const auto &a, const auto &b) {
            return a.second.LastFailureMs < b.second.LastFailureMs;
        });
        FKeys.erase(oldest);
    }
}

} // namespace DataServer
